// The memo and picture buttons: a memo or picture element shown not in
// place but behind a button that opens the field in its own window (the
// memo window or the picture window). TLmxDBMemoButton and
// TLmxDBImageButton are push buttons on a form; TLmxMemoGridButton and
// TLmxImageGridButton are a grid column's text cell with an edit button.
//
// Each control has at most one window: a second click brings it to the
// front. Closing the window remembers its bounds, and the next window
// opens there. The memo button's window belongs to the main window and may
// outlive the button; the button unhooks itself from it when it goes, so
// the window never reaches a button that is gone.
#pragma once

#include <QtCore/QPointer>
#include <array>
#include <memory>
#include <string>

#include "app/forms/controls/button.h"
#include "app/forms/controls/editor_windows.h"
#include "app/forms/controls/inspectable.h"
#include "app/forms/controls/mask_control.h"
#include "platform/ui/widgets/buttons.h"
#include "platform/ui/widgets/editor_style.h"

namespace cvd::controls {

// What a button hands the window it opens.
struct TEditorWindowRequest {
  bool Memo = true;
  bool AllowExport = true;
  bool Formatting = false;
  std::string DataField;
  db::TDataSource* DataSource = nullptr;
  // The window's owner (it goes with it).
  QWidget* Owner = nullptr;
};

// The one window of a control and the bounds it was closed with.
class TEditorWindowSlot {
 public:
  TEditorWindowSlot() = default;
  // Unhooks a window that outlives the slot.
  ~TEditorWindowSlot();
  TEditorWindowSlot(const TEditorWindowSlot&) = delete;
  TEditorWindowSlot& operator=(const TEditorWindowSlot&) = delete;

  // The open window, or a new one placed at the remembered bounds.
  TLmxEditorWindow& Open(TLmxControls& unit, const TEditorWindowRequest& request);
  TLmxEditorWindow* Window() const { return window_; }
  // Left, top, right, bottom; left -1: nothing remembered.
  std::array<int, 4> Bounds{-1, 0, 0, 0};

 private:
  QPointer<TLmxEditorWindow> window_;
};

// ===== the form buttons =======================================================

class TLmxDBEditorButton : public TLmxButton {
 public:
  bool AllowExport = true;
  // Memo button only.
  bool Formatting = false;
  const std::string& DataField() const { return dataField_; }
  void SetDataField(const std::string& name) {
    if (name != dataField_) dataField_ = name;
  }
  TEditorWindowSlot& Slot() { return slot_; }
  // The click: the window, opened or brought to the front.
  void OpenEditor();

  std::unique_ptr<forms::TLmxMaskElement> CreateElement() override;
  void ReadProperties(const forms::TLmxMaskElement& element) override;
  void WriteProperties(forms::TLmxMaskElement& element) override;
  std::string GetDataField() override { return dataField_; }
  void SetDataSource(db::TDataSource* source) override { source_ = source; }
  std::string GetQualifiedDataField() override;

 protected:
  TLmxDBEditorButton(const TControlCreateArgs& args, bool memo);

 private:
  bool memo_;
  db::TDataSource* source_ = nullptr;
  std::string dataField_;
  // The element as read, so that what the button does not show comes back.
  std::unique_ptr<forms::TLmxMaskElement> element_;
  TEditorWindowSlot slot_;
};

class TLmxDBMemoButton : public TLmxDBEditorButton {
 public:
  explicit TLmxDBMemoButton(const TControlCreateArgs& args) : TLmxDBEditorButton(args, true) {}
  std::string ClassName() const override { return "TLmxDBMemoButton"; }
};

class TLmxDBImageButton : public TLmxDBEditorButton {
 public:
  explicit TLmxDBImageButton(const TControlCreateArgs& args) : TLmxDBEditorButton(args, false) {}
  std::string ClassName() const override { return "TLmxDBImageButton"; }
};

// ===== the grid buttons =======================================================

class TLmxEditorGridButton : public ui::TButtonEdit, public ILmxMaskControl, public TLmxInspectableControl {
 public:
  ~TLmxEditorGridButton() override;

  bool AllowExport = true;
  bool Formatting = false;
  const std::string& DataField() const { return dataField_; }
  TEditorWindowSlot& Slot() { return slot_; }
  // The edit button: the window for the current record. A grid's cell
  // editor opens the window of its column's control, which outlives it.
  void OpenEditor();

  QWidget& Widget() override { return *this; }
  TLmxMaskControlImpl& MaskImpl() override { return impl_; }
  std::unique_ptr<forms::TLmxMaskElement> CreateElement() override;
  void ReadProperties(const forms::TLmxMaskElement& element) override;
  void WriteProperties(forms::TLmxMaskElement& element) override;
  std::string GetElementType() override { return memo_ ? "MemoGridButton" : "ImageGridButton"; }
  TLmxFrameType GetFrameType() override;
  void SetFrameType(TLmxFrameType value) override;
  std::string GetDataField() override { return dataField_; }
  std::string GetQualifiedDataField() override;
  // A script object of a grid button (the data window makes none) has no
  // members of its own.
  void InvokeMember(uint16_t, uint16_t, int16_t& resultCode, TUserStack&) override { resultCode = 0; }

  TLmxInspectableImpl& InspectableImpl() override { return inspectable_; }
  TPublishedProperties& Published() override { return published_; }

 protected:
  TLmxEditorGridButton(const TControlCreateArgs& args, bool memo);

 private:
  // The grid column control this cell editor stands for; itself outside
  // a grid's cell.
  TLmxEditorGridButton& ColumnControl();

  bool memo_;
  TLmxMaskControlImpl impl_;
  TLmxInspectableImpl inspectable_;
  TPublishedProperties published_;
  ui::TEditorStyle style_;
  std::string dataField_;
  std::unique_ptr<forms::TLmxMaskElement> kept_;
  TEditorWindowSlot slot_;
};

class TLmxMemoGridButton : public TLmxEditorGridButton {
 public:
  explicit TLmxMemoGridButton(const TControlCreateArgs& args) : TLmxEditorGridButton(args, true) {}
  std::string ClassName() const override { return "TLmxMemoGridButton"; }
};

class TLmxImageGridButton : public TLmxEditorGridButton {
 public:
  explicit TLmxImageGridButton(const TControlCreateArgs& args) : TLmxEditorGridButton(args, false) {}
  std::string ClassName() const override { return "TLmxImageGridButton"; }
};

// The data source of the grid or window that holds Control (the grid's
// when a grid comes first on the way up).
db::TDataSource* GridOrWindowDataSource(QWidget& control);

}  // namespace cvd::controls

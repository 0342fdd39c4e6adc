// The image control of a form: TLmxImage shows a blob column of the
// window's table through a blob provider (a picture, or a placeholder for
// a sound or content it cannot show), or a logo embedded in the form or
// linked from a picture file. Bound to a field it has a context menu that
// cuts, copies, pastes, deletes, loads, saves, plays and stretches the
// content; the clipboard, the dialogs and the sound go through the unit's
// services. Metafiles and damaged pictures show a message picture.
#pragma once

#include <QtWidgets/QFrame>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/forms/controls/field_control.h"
#include "app/forms/controls/image_commands.h"
#include "app/forms/controls/inspectable.h"
#include "app/forms/controls/mask_control.h"
#include "platform/image/picture.h"
#include "platform/ui/widgets/editor_style.h"

class QMenu;

namespace cvd::data {
class TCvdBlobProvider;
}
namespace cvd::ui {
class IUiClock;
}

namespace cvd::controls {

struct TControlCreateArgs;

enum TImageShowMode : int { ismNormal, ismProportional, ismStretch };

class TLmxImage : public QFrame, public TLmxFieldControl, public TLmxInspectableControl {
 public:
  explicit TLmxImage(const TControlCreateArgs& args);
  ~TLmxImage() override;

  data::TCvdBlobProvider& Provider() { return *provider_; }
  // What is shown.
  const image::TPicture& Picture() const { return picture_; }
  // A logo's picture from bytes of any kind.
  void SetPictureBytes(std::vector<uint8_t> bytes);
  // Shows a picture another control decoded (the full-screen view).
  void ShowPicture(const image::TPicture& picture);
  // No picture any more, neither embedded nor linked.
  void ClearPicture();
  // Whether the picture stands in the middle of the control.
  void SetCentered(bool value);
  // The full-screen picture window over this picture and the data set of
  // the provider's data source, shown modally. Clock: the slide show's
  // (Qt's timers when null).
  void ShowFullscreen(ui::IUiClock* clock = nullptr);

  // --- published
  bool AllowExport() const { return allowExport_; }
  void SetAllowExport(bool value) { allowExport_ = value; }
  TLmxActionType ActionType() const { return actionType_; }
  void SetActionType(TLmxActionType value) { actionType_ = value; }
  void SetDataField(const std::string& name);
  const std::string& FileName() const { return fileName_; }
  void SetFileName(const std::string& name);
  TImageShowMode ShowMode() const { return stretch_ ? ismStretch : ismNormal; }
  void SetShowMode(int value) { stretch_ = value != 0; update(); }
  bool Embedded() const { return embedded_; }
  // Whether the logo is stored in the form (true) or read from FileName.
  void SetEmbedded(bool value) { embedded_ = value; }

  // --- the context menu and its commands
  TImageState State() const;
  // The menu while bound to a field; null otherwise.
  QMenu* ContextMenu() const { return menu_.get(); }
  // Refreshes the enabled and ticked states (the update handler).
  void UpdateActions();
  void Execute(TImageCommand command);
  // The load command with a file already chosen: embedded, or linked.
  // False when the file is no known picture or cannot be read.
  bool LoadFile(const std::string& fileName, bool embed);
  bool SaveFile(const std::string& fileName);
  // Asks whether a chosen file is embedded (true) or linked (false);
  // nothing when cancelled. The picture option dialog by default.
  std::function<std::optional<bool>()> AskEmbed;
  // Shows the blob information window over the provider (the database
  // tools' window, which lives above the controls); nothing when unset.
  std::function<void(data::TCvdBlobProvider&)> ShowInfo;

  // --- ILmxMaskControl
  QWidget& Widget() override { return *this; }
  std::string ClassName() const override { return "TLmxImage"; }
  TLmxMaskControlImpl& MaskImpl() override { return impl_; }
  ILmxMaskControl* Clone(QObject* owner) override;
  std::unique_ptr<forms::TLmxMaskElement> CreateElement() override;
  void ReadProperties(const forms::TLmxMaskElement& element) override;
  void WriteProperties(forms::TLmxMaskElement& element) override;
  std::string GetElementType() override { return "Image"; }
  TLmxFrameType GetFrameType() override { return frame_; }
  void SetFrameType(TLmxFrameType value) override;
  // The column is reached through the blob provider, not a field binding.
  void SetDataSource(db::TDataSource* source) override;
  std::string GetQualifiedDataField() override;
  // An image has no automatic entry.
  std::string GetAutoEntry() override { return {}; }
  void SetAutoEntry(const std::string&) override {}
  std::string GetOnClickAction() override { return onClick_; }
  void SetOnClickAction(const std::string& value) override;
  void InvokeMember(uint16_t operation, uint16_t memberId, int16_t& resultCode, TUserStack& frame) override;

  // --- ILmxInspectable
  TLmxInspectableImpl& InspectableImpl() override { return inspectable_; }
  TPublishedProperties& Published() override { return published_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void Publish();
  void BuildMenu();
  void Copy();
  void Paste();
  void Delete();
  void Load();
  void Save();
  void Play();
  // Stores Bytes into the field, embedded.
  void StoreBytes(const std::vector<uint8_t>& bytes);
  void UpdateRecord() override;
  bool EditsItself() const;

  TLmxMaskControlImpl impl_;
  TLmxInspectableImpl inspectable_;
  TPublishedProperties published_;
  std::unique_ptr<data::TCvdBlobProvider> provider_;
  image::TPicture picture_;
  std::unique_ptr<QMenu> menu_;
  std::unique_ptr<forms::TLmxMaskElement> kept_;
  TLmxFrameType frame_ = ftStandard;
  bool embedded_ = false;
  bool stretch_ = false;
  bool centered_ = false;
  bool allowExport_ = true;
  std::string fileName_;
  std::string onClick_;
  TLmxActionType actionType_ = atMacro;
};

}  // namespace cvd::controls

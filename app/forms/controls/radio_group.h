// The radio group of a selection element: TLmxRadioGroup and its bound
// twin TLmxDBRadioGroup. One button per value, each with a caption that may
// differ from the stored value; bound to an enumeration column its buttons
// are the column's values. A click stores the chosen value at once.
#pragma once

#include <QtWidgets/QGroupBox>
#include <QtWidgets/QRadioButton>
#include <memory>
#include <string>
#include <vector>

#include "app/base/qt_owner.h"
#include "app/forms/controls/data_control.h"
#include "app/forms/controls/inspectable.h"
#include "platform/ui/widgets/editor_style.h"

class QButtonGroup;
class QGridLayout;


namespace cvd::controls {

struct TControlCreateArgs;

// Captions from an element's display text, split at each CR LF (a caption
// keeps its commas and quotes); the values themselves when the counts
// differ.
std::vector<std::string> RadioCaptions(const std::string& displayText, const std::vector<std::string>& values);

class TLmxRadioGroup : public QGroupBox, public TLmxDataControl, public TLmxInspectableControl {
 public:
  explicit TLmxRadioGroup(const TControlCreateArgs& args);
  ~TLmxRadioGroup() override;

  std::string Caption() const;
  void SetCaption(const std::string& caption);
  void SetDataField(const std::string& name);
  int Columns() const { return columns_; }
  void SetColumns(int value);

  // The buttons.
  void ClearButtons();
  void AddButton(const std::string& caption, const std::string& value);
  int ButtonCount() const { return static_cast<int>(values_.size()); }
  QRadioButton* Button(int index) const;
  const std::vector<std::string>& Values() const { return values_; }
  std::vector<std::string> Captions() const;
  // -1: none chosen.
  int ItemIndex() const;
  void SetItemIndex(int index);
  // The choice as the user makes it: the bound twin stores the value.
  void ChooseByUser(int index);

  // --- ILmxMaskControl
  QWidget& Widget() override { return *this; }
  std::string ClassName() const override { return Bound() ? "TLmxDBRadioGroup" : "TLmxRadioGroup"; }
  TLmxMaskControlImpl& MaskImpl() override { return impl_; }
  std::unique_ptr<forms::TLmxMaskElement> CreateElement() override;
  void ReadProperties(const forms::TLmxMaskElement& element) override;
  void WriteProperties(forms::TLmxMaskElement& element) override;
  std::string GetElementType() override { return "RadioGroup"; }
  TLmxFrameType GetFrameType() override;
  void SetFrameType(TLmxFrameType value) override;
  bool GetLmxEnabled() override { return !ReadOnly(); }
  void SetLmxEnabled(bool value) override { SetReadOnlyOption(!value); }
  void InvokeMember(uint16_t operation, uint16_t memberId, int16_t& resultCode, TUserStack& frame) override;

  TLmxInspectableImpl& InspectableImpl() override { return inspectable_; }
  TPublishedProperties& Published() override { return published_; }

 protected:
  TLmxRadioGroup(const TControlCreateArgs& args, bool bound);

 private:
  void Layout();
  void ShowValue(const std::string& value);

  TLmxMaskControlImpl impl_;
  TLmxInspectableImpl inspectable_;
  TPublishedProperties published_;
  ui::TEditorStyle style_;
  QButtonGroup* group_;
  QGridLayout* grid_;
  std::vector<std::string> values_;
  // The buttons go with their values, not when the group box goes.
  std::vector<app::TQtOwner<QRadioButton>> buttons_;
  int columns_ = 1;
  int shownIndex_ = -1;
  // The element's display text and the captions made of it, so that
  // unchanged buttons write the text back as read.
  std::string readDisplayText_;
  std::vector<std::string> readCaptions_;
};

class TLmxDBRadioGroup : public TLmxRadioGroup {
 public:
  explicit TLmxDBRadioGroup(const TControlCreateArgs& args) : TLmxRadioGroup(args, true) {}
};

}  // namespace cvd::controls

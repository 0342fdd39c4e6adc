// The text controls of a form: TLmxLabel shows a label element (a fixed
// caption), TLmxFormulaLabel an expression element (the value of a formula
// that the data window computes for the current record) and
// TLmxReferenceLabel a reference element (a formula label whose click runs
// a procedure or opens a link), and at run time an invisible button.
//
// Heights follow the line count: N lines of the font's text height plus 8
// (a label) or 6 (formula and reference labels), the lines alone inside a
// grid; a line count of 0 leaves the height alone.
#pragma once

#include <QtWidgets/QLabel>
#include <cstdint>
#include <functional>
#include <string>

#include "app/forms/controls/inspectable.h"
#include "app/forms/controls/label_text.h"
#include "app/forms/controls/mask_control.h"
#include "platform/ui/widgets/editor_style.h"

namespace cvd::db {
class TVariant;
}
namespace cvd::scripting {
class TCvdMelloModule;
}
namespace cvd::ui {
class IShell;
}

namespace cvd::controls {

struct TControlCreateArgs;

class TLmxLabel : public QLabel, public ILmxMaskControl, public TLmxInspectableControl {
 public:
  explicit TLmxLabel(const TControlCreateArgs& args);
  ~TLmxLabel() override;

  // --- published
  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment value);
  // Windows-1252, as the element holds it.
  std::string Caption() const;
  void SetCaption(const std::string& caption);
  uint8_t LineCount() const { return lineCount_; }
  void SetLineCount(uint8_t value);

  // The height of the line count (see the file's comment), applied again.
  void AdjustHeight();

  // --- ILmxMaskControl
  QWidget& Widget() override { return *this; }
  std::string ClassName() const override { return "TLmxLabel"; }
  TLmxMaskControlImpl& MaskImpl() override { return impl_; }
  std::unique_ptr<forms::TLmxMaskElement> CreateElement() override;
  void ReadProperties(const forms::TLmxMaskElement& element) override;
  void WriteProperties(forms::TLmxMaskElement& element) override;
  std::string GetElementType() override { return "Label"; }
  TLmxFrameType GetFrameType() override;
  void SetFrameType(TLmxFrameType value) override;
  void SetFont(const QFont& font) override;
  void SetColor(TColor color) override;
  void InvokeMember(uint16_t operation, uint16_t memberId, int16_t& resultCode, TUserStack& frame) override;

  // --- ILmxInspectable
  TLmxInspectableImpl& InspectableImpl() override { return inspectable_; }
  TPublishedProperties& Published() override { return published_; }

 protected:
  // The lines the height counts, and what is added to them.
  virtual int HeightLines() const { return lineCount_; }
  virtual TLabelKind HeightKind() const { return TLabelKind::Plain; }
  // Members of this class and its bases from 8 on; false when none.
  virtual bool InvokeOwnMember(uint16_t operation, uint16_t memberId, TUserStack& frame);
  // The shared reading of text elements: font number, alignment, colour.
  void ReadTextLook(const forms::TLmxMaskElement& element, uint8_t alignment);
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

  TLmxMaskControlImpl impl_;
  TLmxInspectableImpl inspectable_;
  TPublishedProperties published_;
  ui::TEditorStyle style_;
  // Kept as read, so that the element comes back as it was.
  uint16_t displayKind_ = 0;

 private:
  TAlignment alignment_ = taLeftJustify;
  uint8_t lineCount_ = 1;
};

class TLmxFormulaLabel : public TLmxLabel {
 public:
  explicit TLmxFormulaLabel(const TControlCreateArgs& args);

  // --- published
  const std::string& Formula() const { return formula_; }
  // A changed formula is shown as the caption until its value comes.
  void SetFormula(const std::string& formula);
  uint8_t LineCount() const { return number_.LineCount(); }
  void SetLineCount(uint8_t value);
  uint8_t DecNum() const { return number_.DecNum(); }
  void SetDecNum(uint8_t value);
  uint16_t DisplayKind() const { return number_.DisplayKind(); }

  // The display text of a computed value, and the caption set to it.
  std::string FormatValue(const db::TVariant& value) const;
  void ShowValue(const db::TVariant& value);

  std::string ClassName() const override { return "TLmxFormulaLabel"; }
  std::unique_ptr<forms::TLmxMaskElement> CreateElement() override;
  void ReadProperties(const forms::TLmxMaskElement& element) override;
  void WriteProperties(forms::TLmxMaskElement& element) override;
  std::string GetElementType() override { return "CalcLabel"; }

 protected:
  int HeightLines() const override { return number_.LineCount(); }
  TLabelKind HeightKind() const override { return TLabelKind::Formula; }
  bool InvokeOwnMember(uint16_t operation, uint16_t memberId, TUserStack& frame) override;
  void ReadFormula(const forms::TLmxMaskElement& element);

  std::string formula_;
  TFormulaNumber number_;
};

class TLmxReferenceLabel : public TLmxFormulaLabel {
 public:
  explicit TLmxReferenceLabel(const TControlCreateArgs& args);

  // --- published
  TLmxActionType ActionType() const { return actionType_; }
  void SetActionType(TLmxActionType value) { actionType_ = value; }
  const std::string& CaptionFormula() const { return formula_; }
  void SetCaptionFormula(const std::string& formula) { SetFormula(formula); }
  const std::string& OnClickAction() const { return onClickAction_; }
  std::string GetOnClickAction() override { return onClickAction_; }
  void SetOnClickAction(const std::string& action) override { onClickAction_ = action; }

  std::string ClassName() const override { return "TLmxReferenceLabel"; }
  std::unique_ptr<forms::TLmxMaskElement> CreateElement() override;
  // A reference element, or a button element shown as a link text.
  void ReadProperties(const forms::TLmxMaskElement& element) override;
  void WriteProperties(forms::TLmxMaskElement& element) override;
  std::string GetElementType() override { return "Reference"; }

 protected:
  bool InvokeOwnMember(uint16_t operation, uint16_t memberId, TUserStack& frame) override;

 private:
  std::string onClickAction_;
  TLmxActionType actionType_ = atMacro;
};

// Computes a formula label's value through the form's module for the
// current record and shows it; a label without a formula keeps its
// caption. The module's errors reach the caller.
void ComputeFormula(TLmxFormulaLabel& label, scripting::TCvdMelloModule& module, int32_t objectHandle = 0);

// What a click on a reference label does: its action as a procedure of the
// form's module (RunProcedure), or as a link opened by the desktop through
// Shell with that one argument. A link holding a control character, or an
// empty action, is refused. False when nothing was run or opened.
bool RunClickAction(const TLmxReferenceLabel& label, ui::IShell& shell,
                    const std::function<void(const std::string& procedure)>& runProcedure);

}  // namespace cvd::controls

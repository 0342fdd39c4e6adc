// The labels: construction, look and height, reading and writing their
// elements, script members, and what their values and clicks do.
#include "app/forms/controls/labels.h"

#include <QtGui/QFontMetrics>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QAbstractItemView>

#include "app/forms/controls/control_factory.h"
#include "app/forms/controls/controls_unit.h"
#include "app/forms/controls/published_texts.h"
#include "app/model/form/mask_element.h"
#include "engine/language/objects/user_stack.h"
#include "modules/scripting/scripting.h"
#include "platform/db/variant.h"
#include "platform/os/text_codec.h"
#include "platform/ui/core/shell.h"

namespace cvd::controls {

namespace {

// The engine's clBlue (0x00BBGGRR) and clBtnFace.
constexpr TColor kDisabledLabelColor = 0xFF0000;
constexpr TColor kButtonFace = 0xFF00000F;

// The value a script assigns arrives in entry 2 of the frame, while a result goes back through
// entry 0. The wide text is turned into bytes because captions, formulas and actions are held that
// way here.
std::string ReadText(const TUserStack& frame) {
  return os::WideToAnsi(WideBufferText(frame.Entries[2].Text));
}

// The wide string is a temporary that lives until this call returns, so its pointer must not be
// kept beyond it.
void WriteText(TUserStack& frame, const std::string& text) {
  SetWideBuffer(frame.Entries[0].Text, os::AnsiToWide(text).c_str());
}

}  // namespace

// ===== TLmxLabel =================================================================

TLmxLabel::TLmxLabel(const TControlCreateArgs& args)
    : QLabel(args.Parent), impl_(*this, args.Unit), inspectable_(*this, *this) {
  impl_.SetOwner(args.Owner);
  PublishCommonProperties(published_, *this);
  // The accessors capture this. That holds because published_ is a member of the label and a
  // QLabel can't be copied or moved.
  published_.Add("Alignment", [this] { return AlignmentText(alignment_); },
                 [this](const std::string& v) { SetAlignment(AlignmentFromText(v)); });
  // SetCaption alone leaves the height as it is, which is why the inspector gets the Relayout hook
  // as well.
  published_.Add("Caption", [this] { return Caption(); }, [this](const std::string& v) { SetCaption(v); });
  // A caption edited in the inspector may need more or fewer lines.
  inspectable_.Hooks.Relayout = [this] { AdjustHeight(); };
  published_.Add("LineCount", [this] { return std::to_string(LineCount()); },
                 [this](const std::string& v) { SetLineCount(ByteFromText(v)); });
  // Transparency has no field of its own; it is read from whether the element colour is the
  // parent's. Setting it to false on a label that is already opaque changes nothing, so its own
  // colour survives.
  published_.Add("Transparent", [this] { return BooleanText(impl_.ParentColor()); },
                 [this](const std::string& v) {
                   // Opaque, a label takes the button face it stood on.
                   if (BooleanFromText(v)) impl_.SetElementColor(kElementParentColor);
                   else if (impl_.ParentColor()) SetColor(kButtonFace);
                 });
  // The label and impl_ work on the same style object from here on.
  impl_.SetEditorStyle(&style_);
  // The caption is plain text: no accelerator character, no markup.
  setTextFormat(Qt::PlainText);
  // Vertical centring is set once here; SetAlignment later swaps just the horizontal part.
  setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // In a constructor this reaches TLmxLabel's own version, whatever class is being built.
  SetFrameType(ftNone);
}

TLmxLabel::~TLmxLabel() = default;

// The mask keeps the vertical bits of the present alignment. From left and vertically centred, the
// left bit goes and AlignVCenter stays next to the new horizontal one.
void TLmxLabel::SetAlignment(TAlignment value) {
  alignment_ = value;
  setAlignment(HorizontalAlignment(value) | (alignment() & Qt::AlignVertical_Mask));
}

// The widget's text is the one place the caption is kept, so it is converted on every read.
std::string TLmxLabel::Caption() const { return ToAnsiText(text()); }

void TLmxLabel::SetCaption(const std::string& caption) { setText(FromAnsiText(caption)); }

// Wrapping is off for exactly one line. A count of 0 turns it on and leaves the height alone.
void TLmxLabel::SetLineCount(uint8_t value) {
  if (value == lineCount_) return;
  lineCount_ = value;
  setWordWrap(value != 1);
  AdjustHeight();
}

void TLmxLabel::AdjustHeight() {
  // A widget in an item view is a child of the view's viewport, so the view itself is two levels
  // up. A missing grandparent is fine: qobject_cast gives null for null.
  const QWidget* parent = parentWidget();
  // A label drawn in a grid's cell keeps the grid's row height for its lines.
  const bool inGrid = parent != nullptr && qobject_cast<const QAbstractItemView*>(parent->parentWidget()) != nullptr;
  // Lines and kind come from virtual methods, so a formula label counts by its own number. With a
  // text height of 16, two lines give 40 for a plain label, 38 for a formula label and 32 in a
  // grid.
  const std::optional<int> height = LabelHeight(HeightLines(), QFontMetrics(font()).height(), HeightKind(), inGrid);
  if (height && *height != this->height()) resize(width(), *height);
}

TLmxFrameType TLmxLabel::GetFrameType() { return GetEditFrameType(style_); }

void TLmxLabel::SetFrameType(TLmxFrameType value) {
  SetEditFrameType(style_, value);
  style_.Apply(*this);
}

// The font goes first, because AdjustHeight measures the font the widget has at that moment.
void TLmxLabel::SetFont(const QFont& font) {
  setFont(font);
  AdjustHeight();
}

void TLmxLabel::SetColor(TColor color) {
  impl_.SetColor(color);
  style_.SetColor(ui::TEditorState::Disabled, ColorToQColor(kDisabledLabelColor));
  style_.Apply(*this);
}

// The type made here has to be the one ReadProperties casts to; the derived labels override both
// as a pair.
std::unique_ptr<forms::TLmxMaskElement> TLmxLabel::CreateElement() {
  return std::make_unique<forms::TLmxLabelElement>();
}

// The alignment is a parameter because it is read from the label and expression elements, not
// through the common element type.
void TLmxLabel::ReadTextLook(const forms::TLmxMaskElement& element, uint8_t alignment) {
  displayKind_ = element.DisplayKind;
  impl_.FontNo = element.FontNumber;
  SetAlignment(ElementAlignmentToAlignment(alignment));
  bool parentColor = false;
  const TColor color = ElementColorToColor(element.Color, parentColor);
  // The element's own colour value is handed on unconverted, so that WriteProperties can give it
  // back through ElementColor.
  if (parentColor) impl_.SetElementColor(element.Color);
  else SetColor(color);
}

// The cast to a reference throws std::bad_cast for another kind of element, before anything has
// changed.
void TLmxLabel::ReadProperties(const forms::TLmxMaskElement& element) {
  const auto& label = dynamic_cast<const forms::TLmxLabelElement&>(element);
  SetLineCount(label.LineCount);
  ReadCommonProperties(*this, label);
  SetCaption(label.Caption);
  ReadTextLook(label, label.Alignment);
  // SetLineCount returns early for an unchanged count, such as the initial 1, so the height is
  // settled here once the other properties are in.
  AdjustHeight();
}

void TLmxLabel::WriteProperties(forms::TLmxMaskElement& element) {
  WriteCommonProperties(element, *this);
  element.DisplayKind = displayKind_;
  element.FontNumber = impl_.FontNo;
  element.Color = impl_.ElementColor();
  // An element of another type keeps the common values written above and is otherwise left alone.
  if (auto* label = dynamic_cast<forms::TLmxLabelElement*>(&element)) {
    label->Caption = Caption();
    label->Alignment = AlignmentToElementAlignment(alignment_);
    label->LineCount = lineCount_;
  }
}

// Member 8 is the caption. An operation that is neither read nor write does nothing but still
// counts as handled.
bool TLmxLabel::InvokeOwnMember(uint16_t operation, uint16_t memberId, TUserStack& frame) {
  if (memberId != 8) return false;
  if (operation == kMemberRead) WriteText(frame, Caption());
  else if (operation == kMemberWrite) SetCaption(ReadText(frame));
  return true;
}

// Ids up to 7 are common to the controls; from 8 on the virtual InvokeOwnMember decides. The
// result code starts at 0 and only the common call can change it.
void TLmxLabel::InvokeMember(uint16_t operation, uint16_t memberId, int16_t& resultCode, TUserStack& frame) {
  resultCode = 0;
  if (memberId <= 7) {
    InvokeCommonMember(*this, operation, memberId, resultCode, frame);
    return;
  }
  InvokeOwnMember(operation, memberId, frame);
}

void TLmxLabel::mouseReleaseEvent(QMouseEvent* event) {
  QLabel::mouseReleaseEvent(event);
  // Qt sends the release to the widget that took the press, even with the pointer elsewhere. The
  // position test lets the user cancel a click by dragging off the label.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && impl_.OnClick)
    impl_.OnClick(*this);
}

void TLmxLabel::mouseDoubleClickEvent(QMouseEvent* event) {
  QLabel::mouseDoubleClickEvent(event);
  // Qt delivers a release before and after the double click, so OnClick runs for both of them
  // around this call.
  if (event->button() == Qt::LeftButton && impl_.OnDblClick) impl_.OnDblClick(*this);
}

// ===== TLmxFormulaLabel ==========================================================

TLmxFormulaLabel::TLmxFormulaLabel(const TControlCreateArgs& args) : TLmxLabel(args) {
  // Published again because LineCount is not virtual: the base's accessors would reach the plain
  // label's own count instead of number_.
  published_.Add("LineCount", [this] { return std::to_string(LineCount()); },
                 [this](const std::string& v) { SetLineCount(ByteFromText(v)); });
  published_.Add("DecNum", [this] { return std::to_string(DecNum()); },
                 [this](const std::string& v) { SetDecNum(ByteFromText(v)); });
  published_.Add("Formula", [this] { return formula_; }, [this](const std::string& v) { SetFormula(v); });
}

// An unchanged formula returns early, which keeps a computed value on display.
void TLmxFormulaLabel::SetFormula(const std::string& formula) {
  if (formula == formula_) return;
  formula_ = formula;
  SetCaption(formula);
}

// There is no test for an equal value: LineCount() also gives 1 while the number means decimals,
// and setting 1 must still switch it to lines.
void TLmxFormulaLabel::SetLineCount(uint8_t value) {
  number_.SetLineCount(value);
  setWordWrap(true);
  AdjustHeight();
}

// Replaces a line count: after three lines, setting 2 decimals makes LineCount() 1, and at a text
// height of 16 the label becomes 22 high.
void TLmxFormulaLabel::SetDecNum(uint8_t value) {
  number_.SetDecNum(value);
  setWordWrap(false);
  AdjustHeight();
}

std::string TLmxFormulaLabel::FormatValue(const db::TVariant& value) const {
  // Qualified because the member of the same name hides the free function.
  return controls::FormatValue(value, number_.DecNum());
}

void TLmxFormulaLabel::ShowValue(const db::TVariant& value) { SetCaption(FormatValue(value)); }

std::unique_ptr<forms::TLmxMaskElement> TLmxFormulaLabel::CreateElement() {
  return std::make_unique<forms::TLmxExpressionElement>();
}

void TLmxFormulaLabel::ReadFormula(const forms::TLmxMaskElement& element) {
  const auto& expression = dynamic_cast<const forms::TLmxExpressionElement&>(element);
  ReadCommonProperties(*this, expression);
  ReadTextLook(expression, expression.Alignment);
  // Format and number go in together: 1 with 3 means three lines and no decimals, 6 with 2 means
  // one line and two decimals.
  number_.Assign(expression.ResultFormat, expression.LineCount);
  // Assigned directly, since SetFormula would skip an unchanged formula and leave an old value as
  // the caption.
  formula_ = expression.Formula;
  setWordWrap(number_.WordWrap());
  SetCaption(formula_);
}

void TLmxFormulaLabel::ReadProperties(const forms::TLmxMaskElement& element) {
  ReadFormula(element);
  AdjustHeight();
}

// The caption is not written, as it may hold a computed value; the formula is what the element
// stores.
void TLmxFormulaLabel::WriteProperties(forms::TLmxMaskElement& element) {
  WriteCommonProperties(element, *this);
  element.DisplayKind = displayKind_;
  element.FontNumber = impl_.FontNo;
  element.Color = impl_.ElementColor();
  if (auto* expression = dynamic_cast<forms::TLmxExpressionElement*>(&element)) {
    expression->Alignment = AlignmentToElementAlignment(Alignment());
    expression->FormulaKind = formula_.empty() ? 0 : 1;
    expression->Formula = formula_;
    expression->ResultFormat = number_.DisplayKind();
    // The raw number, because LineCount() would turn a number of decimals into 1.
    expression->LineCount = number_.Number();
  }
}

bool TLmxFormulaLabel::InvokeOwnMember(uint16_t operation, uint16_t memberId, TUserStack& frame) {
  if (memberId != 12) return TLmxLabel::InvokeOwnMember(operation, memberId, frame);
  if (operation == kMemberRead) WriteText(frame, formula_);
  else if (operation == kMemberWrite) SetFormula(ReadText(frame));
  return true;
}

void ComputeFormula(TLmxFormulaLabel& label, scripting::TCvdMelloModule& module, int32_t objectHandle) {
  if (label.Formula().empty()) return;
  db::TVariant value;
  module.Evaluate(objectHandle, os::AnsiToWide(label.Formula()), value);
  // Comes last, so an exception from Evaluate leaves the caption as it was.
  label.ShowValue(value);
}

// ===== TLmxReferenceLabel ========================================================

TLmxReferenceLabel::TLmxReferenceLabel(const TControlCreateArgs& args) : TLmxFormulaLabel(args) {
  published_.Add("ActionType", [this] { return ActionTypeText(actionType_); },
                 [this](const std::string& v) { actionType_ = ActionTypeFromText(v); });
  // A second name for the formula that the base publishes as Formula.
  published_.Add("CaptionFormula", [this] { return formula_; }, [this](const std::string& v) { SetFormula(v); });
  published_.Add("OnClickAction", [this] { return onClickAction_; },
                 [this](const std::string& v) { onClickAction_ = v; });
  // No lines: the height stays as placed.
  number_.SetLineCount(0);
  setCursor(Qt::PointingHandCursor);
}

std::unique_ptr<forms::TLmxMaskElement> TLmxReferenceLabel::CreateElement() {
  return std::make_unique<forms::TLmxReferenceElement>();
}

void TLmxReferenceLabel::ReadProperties(const forms::TLmxMaskElement& element) {
  // The pointer cast tests for a button element without throwing; other types go on to the cast
  // below, which throws unless it is a reference element.
  if (const auto* button = dynamic_cast<const forms::TLmxMacroField*>(&element)) {
    // Repeated from the constructor, as an earlier read may have set a line count.
    number_.SetLineCount(0);
    ReadCommonProperties(*this, *button);
    impl_.FontNo = button->FontNumber;
    setVisible(true);
    SetFrameType(ftNone);
    impl_.SetElementColor(kElementParentColor);
    SetCaption(button->Caption);
    onClickAction_ = button->Action.Text;
    actionType_ = atMacro;
    return;
  }
  const auto& reference = dynamic_cast<const forms::TLmxReferenceElement&>(element);
  ReadFormula(reference);
  AdjustHeight();
  onClickAction_ = reference.Action.Text;
  // Any kind but 2 reads as a macro. Kind 0 with an empty text therefore becomes atMacro and is
  // written back as 0.
  actionType_ = reference.Action.Kind == 2 ? atUrl : atMacro;
}

void TLmxReferenceLabel::WriteProperties(forms::TLmxMaskElement& element) {
  TLmxFormulaLabel::WriteProperties(element);
  if (auto* reference = dynamic_cast<forms::TLmxReferenceElement*>(&element)) {
    reference->Action.Text = onClickAction_;
    // No action stays none rather than an empty procedure to run.
    reference->Action.Kind = actionType_ == atUrl ? 2 : onClickAction_.empty() ? 0 : 1;
  }
}

bool TLmxReferenceLabel::InvokeOwnMember(uint16_t operation, uint16_t memberId, TUserStack& frame) {
  std::string* text = nullptr;
  // A copy, so that a write can be told apart by address and sent through SetCaptionFormula, which
  // updates the caption too; the action text is written in place.
  std::string formula = formula_;
  if (memberId == 8 || memberId == 12) text = &formula;
  else if (memberId == 13) text = &onClickAction_;
  // Ids other than 8, 12 and 13 end here and are not passed to the base class.
  if (text == nullptr) return false;
  if (operation == kMemberRead) {
    WriteText(frame, *text);
  } else if (operation == kMemberWrite) {
    if (text == &formula) SetCaptionFormula(ReadText(frame));
    else *text = ReadText(frame);
  }
  return true;
}

bool RunClickAction(const TLmxReferenceLabel& label, ui::IShell& shell,
                    const std::function<void(const std::string& procedure)>& runProcedure) {
  const std::string& action = label.OnClickAction();
  if (action.empty()) return false;
  if (label.ActionType() == atMacro) {
    if (!runProcedure) return false;
    runProcedure(action);
    return true;
  }
  // A link is handed over as one argument and never through a shell; a
  // control character could still smuggle a second line or an option in.
  for (unsigned char c : action) {
    // The loop variable is unsigned for this test: as a signed char, a letter like 0xE4 would be
    // negative and be refused. A tab or line feed is refused, a blank passes.
    if (c < 0x20 || c == 0x7F) return false;
  }
  return shell.Open(FromAnsiText(action));
}

}  // namespace cvd::controls

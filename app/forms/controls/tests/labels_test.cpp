// The labels as controls: heights from line counts and fonts, the formula
// label's shared number and value texts, the reference label's formula,
// action kind and clicks (a link only ever reaches the shell's Open, as one
// argument), the invisible button shown as a link, and their script
// members.
#include <gtest/gtest.h>

#include <QtGui/QFontMetrics>
#include <QtTest/QTest>
#include <QtWidgets/QWidget>
#include <memory>
#include <string>
#include <vector>

#include "app/forms/controls/control_factory.h"
#include "app/forms/controls/controls_unit.h"
#include "app/forms/controls/labels.h"
#include "app/forms/controls/tests/control_doubles.h"
#include "app/model/form/mask_element.h"
#include "engine/language/objects/user_stack.h"
#include "platform/db/variant.h"
#include "platform/os/text_codec.h"
#include "platform/ui/testing/fakes.h"

namespace cvd::controls {
namespace {

// Controls are built through the same factory that forms use, so a test covers the choice of class
// as well as the reading of the element.
struct LabelFixture : testing::TUnitFixture {
  template <typename T>
  T* Create(const forms::TLmxMaskElement& element) {
    // The factory returns the interface, and the cast gives null when it built another class.
    // EXPECT rather than ASSERT is used because the function returns a value, so after a failure
    // the caller goes on with that null.
    auto* control = dynamic_cast<T*>(CreateMaskControl(element, Context()));
    EXPECT_NE(control, nullptr);
    return control;
  }
  // For tests that construct a control themselves instead of asking the factory. The window is
  // owner and parent, as Qt parent it also deletes the control.
  TControlCreateArgs Args() {
    TControlCreateArgs a{unit};
    a.Owner = &window;
    a.Parent = &window;
    return a;
  }
};

// Expected heights are computed from the widget's own font, so they hold whichever fonts the
// machine has.
int TextHeight(const QWidget& w) { return QFontMetrics(w.font()).height(); }

// Script member calls: a read leaves the text in entry 0, a write takes it
// from entry 2.
struct TMemberCall {
  TUserStack frame;
  // The texts in the entries are raw buffers; setting them to null releases them when the call
  // object goes, also after a failed check.
  ~TMemberCall() {
    SetWideBuffer(frame.Entries[0].Text, nullptr);
    SetWideBuffer(frame.Entries[2].Text, nullptr);
  }
  std::string Read(ILmxMaskControl& c, uint16_t member) {
    // Starting at -1 makes the 0 below prove that InvokeMember set the result itself.
    int16_t result = -1;
    c.InvokeMember(kMemberRead, member, result, frame);
    EXPECT_EQ(result, 0);
    // An entry without a buffer counts as an empty text; otherwise the wide text is turned into
    // the one-byte text that the elements use.
    return frame.Entries[0].Text ? os::WideToAnsi(WideBufferText(frame.Entries[0].Text)) : std::string();
  }
  void Write(ILmxMaskControl& c, uint16_t member, const std::u16string& text) {
    SetWideBuffer(frame.Entries[2].Text, text.c_str());
    int16_t result = -1;
    c.InvokeMember(kMemberWrite, member, result, frame);
    EXPECT_EQ(result, 0);
  }
};

TEST_F(LabelFixture, HeightsFollowTheLineCountAndTheFont) {
  forms::TLmxLabelElement e;
  e.Caption = "Kunde";
  e.LineCount = 2;
  auto* label = Create<TLmxLabel>(e);
  // Two text lines plus 8 for the plain label's frame; more than one line also turns on word wrap.
  EXPECT_EQ(label->height(), 2 * TextHeight(*label) + 8);
  EXPECT_TRUE(label->wordWrap());

  forms::TLmxExpressionElement x;
  x.LineCount = 2;
  // The kind makes the LineCount of 2 mean lines; with kDisplayDecimals the same field would mean
  // two decimals.
  x.ResultFormat = kDisplayLines;
  auto* formula = Create<TLmxFormulaLabel>(x);
  EXPECT_EQ(formula->height(), 2 * TextHeight(*formula) + 6);

  // A bigger font makes the lines higher.
  QFont big = label->font();
  big.setPixelSize(30);
  label->SetFont(big);
  // SetFont recomputes the height by itself, without a call to AdjustHeight.
  EXPECT_EQ(label->height(), 2 * QFontMetrics(big).height() + 8);
  label->SetLineCount(1);
  EXPECT_EQ(label->height(), QFontMetrics(big).height() + 8);
  EXPECT_FALSE(label->wordWrap());

  // Line count 0 leaves the height as placed.
  label->SetLineCount(0);
  label->resize(label->width(), 77);
  // With zero lines there is no computed height, so an explicit adjustment must leave the 77 set
  // by resize alone.
  label->AdjustHeight();
  EXPECT_EQ(label->height(), 77);
}

TEST_F(LabelFixture, FormulaLabelSharesLinesAndDecimalsAndFormatsValues) {
  forms::TLmxExpressionElement x;
  x.Formula = "Preis * Menge";
  x.FormulaKind = 1;
  x.ResultFormat = kDisplayDecimals;
  // Under kDisplayDecimals this field carries the decimals, so the label reports DecNum 2 and a
  // LineCount of 1.
  x.LineCount = 2;
  auto* label = Create<TLmxFormulaLabel>(x);
  EXPECT_EQ(label->Caption(), "Preis * Menge");
  EXPECT_EQ(label->DecNum(), 2);
  EXPECT_EQ(label->LineCount(), 1);
  EXPECT_FALSE(label->wordWrap());

  // Until a value arrives the caption shows the formula; ShowValue replaces the caption and leaves
  // the formula as it was.
  label->ShowValue(db::TVariant(3.14159));
  EXPECT_EQ(label->Caption(), "3.14");
  label->ShowValue(db::TVariant::Null());
  EXPECT_EQ(label->Caption(), "");

  // Switching to lines drops the two decimals, so the same 3.14159 now shows as "3".
  label->SetLineCount(1);
  EXPECT_EQ(label->DisplayKind(), kDisplayLines);
  EXPECT_EQ(label->DecNum(), 0);
  label->ShowValue(db::TVariant(3.14159));
  EXPECT_EQ(label->Caption(), "3");

  forms::TLmxExpressionElement back;
  // The element must get the formula back, not the "3" on display; saving the caption would lose
  // the formula.
  label->WriteProperties(back);
  EXPECT_EQ(back.ResultFormat, kDisplayLines);
  EXPECT_EQ(back.LineCount, 1);
  EXPECT_EQ(back.FormulaKind, 1);
  EXPECT_EQ(back.Formula, "Preis * Menge");

  // The formula kind follows the text: without a formula it is written as 0, although 1 was read.
  label->SetFormula("");
  label->WriteProperties(back);
  EXPECT_EQ(back.FormulaKind, 0);
}

// On this label Formula, CaptionFormula and Caption are three ways to one text, so setting either
// formula must change the others too.
TEST_F(LabelFixture, ReferenceLabelsFormulaIsItsCaptionFormulaAndUrlKindRoundTrips) {
  forms::TLmxReferenceElement r;
  r.Formula = "\"Hilfe\"";
  r.FormulaKind = 1;
  // Action kind 1 becomes atMacro and kind 2 becomes atUrl; the second half of the test checks the
  // way back.
  r.Action = {1, "ZeigeHilfe"};
  auto* label = Create<TLmxReferenceLabel>(r);
  EXPECT_EQ(label->ActionType(), atMacro);
  EXPECT_EQ(label->CaptionFormula(), "\"Hilfe\"");
  EXPECT_EQ(label->cursor().shape(), Qt::PointingHandCursor);

  label->SetCaptionFormula("Name");
  EXPECT_EQ(label->Formula(), "Name");
  EXPECT_EQ(label->Caption(), "Name");
  label->SetFormula("Ort");
  EXPECT_EQ(label->CaptionFormula(), "Ort");

  label->SetActionType(atUrl);
  label->SetOnClickAction("https://example.org/hilfe");
  forms::TLmxReferenceElement saved;
  label->WriteProperties(saved);
  EXPECT_EQ(saved.Action.Kind, 2);
  EXPECT_EQ(saved.Action.Text, "https://example.org/hilfe");
  // A label made from the saved element shows that the written kind 2 is also read as a link
  // again.
  auto* again = Create<TLmxReferenceLabel>(saved);
  EXPECT_EQ(again->ActionType(), atUrl);
  EXPECT_EQ(again->GetOnClickAction(), "https://example.org/hilfe");
}

TEST_F(LabelFixture, ClicksRunTheProcedureOrOpenTheLinkAsOneArgument) {
  ui::testing::FakeShell shell;
  std::vector<std::string> ran;
  // Collects the procedure names, so a click that takes the wrong path shows up in this list or in
  // the shell's.
  auto run = [&](const std::string& procedure) { ran.push_back(procedure); };

  forms::TLmxReferenceElement r;
  r.Action = {1, "Buchen"};
  auto* label = Create<TLmxReferenceLabel>(r);
  EXPECT_TRUE(RunClickAction(*label, shell, run));
  EXPECT_EQ(ran, std::vector<std::string>{"Buchen"});
  EXPECT_TRUE(shell.Opened.isEmpty());

  label->SetActionType(atUrl);
  // Blanks, semicolons and $( ) mean something to a command shell. The address must arrive in
  // Opened unchanged as one entry, and Runs must stay empty, so no command line is built from it.
  label->SetOnClickAction("https://example.org/a b?x=1;y=$(rm -rf ~)");
  EXPECT_TRUE(RunClickAction(*label, shell, run));
  ASSERT_EQ(shell.Opened.size(), 1);
  EXPECT_EQ(shell.Opened[0], "https://example.org/a b?x=1;y=$(rm -rf ~)");
  EXPECT_TRUE(shell.Runs.empty());

  // A line break, a tab, the delete character and an empty text are each refused: RunClickAction
  // returns false and calls neither the shell nor the procedure.
  for (const char* bad : {"https://example.org/\n--help", "file:///x\ty", "a\x7F", ""}) {
    label->SetOnClickAction(bad);
    EXPECT_FALSE(RunClickAction(*label, shell, run)) << bad;
  }
  // The counts from before the loop still stand, so the refused texts left no trace in either
  // list.
  EXPECT_EQ(shell.Opened.size(), 1);
  EXPECT_EQ(ran.size(), 1u);
}

// A macro button with Visible 0 is turned into a reference label that can be seen and clicked;
// hiding it as the flag suggests would take its action out of reach.
TEST_F(LabelFixture, AnInvisibleButtonIsATransparentFramelessLinkThatRunsItsAction) {
  forms::TLmxMacroField m;
  m.Name = "Drucken";
  m.Visible = 0;
  m.Action = {1, "DruckeAlles"};
  // A frame style other than none, so the ftNone below shows that the element's frame is dropped.
  m.FrameStyle = 3;
  window.show();
  auto* label = Create<TLmxReferenceLabel>(m);
  EXPECT_FALSE(label->isHidden());
  EXPECT_EQ(label->GetFrameType(), ftNone);
  EXPECT_EQ(label->MaskImpl().ElementColor(), kElementParentColor);
  EXPECT_EQ(label->ActionType(), atMacro);

  int clicks = 0;
  label->SetOnClick([&](ILmxMaskControl& sender) {
    // The cast gives the address of the label's interface part, which may differ from that of the
    // widget and is what the handler receives.
    EXPECT_EQ(&sender, static_cast<ILmxMaskControl*>(label));
    ++clicks;
  });
  // A real mouse click raises the event; running the action is a separate call to RunClickAction.
  QTest::mouseClick(label, Qt::LeftButton);
  EXPECT_EQ(clicks, 1);
  ui::testing::FakeShell shell;
  std::string ran;
  EXPECT_TRUE(RunClickAction(*label, shell, [&](const std::string& p) { ran = p; }));
  EXPECT_EQ(ran, "DruckeAlles");

  // Read directly, too, the button's element shows the same way.
  auto* direct = new TLmxReferenceLabel(Args());
  // Bypasses the factory, so the conversion has to happen in ReadProperties itself.
  direct->ReadProperties(m);
  EXPECT_FALSE(direct->isHidden());
  EXPECT_EQ(direct->GetOnClickAction(), "DruckeAlles");
  EXPECT_EQ(direct->GetFrameType(), ftNone);
}

TEST_F(LabelFixture, ScriptMembersReadAndWriteCaptionFormulaAndAction) {
  forms::TLmxLabelElement e;
  e.Caption = "Alt";
  auto* label = Create<TLmxLabel>(e);
  TMemberCall call;
  // Member 8 is the caption, 12 a formula label's formula and 13 a reference label's click action.
  EXPECT_EQ(call.Read(*label, 8), "Alt");
  call.Write(*label, 8, u"Neu");
  EXPECT_EQ(label->Caption(), "Neu");
  EXPECT_EQ(call.Read(*label, 7), "");  // the hint, a common member

  forms::TLmxExpressionElement x;
  x.Formula = "A + B";
  auto* calc = Create<TLmxFormulaLabel>(x);
  EXPECT_EQ(call.Read(*calc, 12), "A + B");
  // Writing the formula also replaces the caption, because no value is on show.
  call.Write(*calc, 12, u"A - B");
  EXPECT_EQ(calc->Formula(), "A - B");
  EXPECT_EQ(calc->Caption(), "A - B");

  forms::TLmxReferenceElement r;
  r.Formula = "Titel";
  r.Action = {1, "Los"};
  auto* ref = Create<TLmxReferenceLabel>(r);
  EXPECT_EQ(call.Read(*ref, 8), "Titel");
  EXPECT_EQ(call.Read(*ref, 13), "Los");
  // On a reference label member 8 leads to the caption formula, so the write must change more than
  // the displayed text.
  call.Write(*ref, 8, u"Untertitel");
  call.Write(*ref, 13, u"Weiter");
  EXPECT_EQ(ref->CaptionFormula(), "Untertitel");
  EXPECT_EQ(ref->GetOnClickAction(), "Weiter");

  // Member 0 hands over the pending error text once.
  unit.PendingError = u"Fehler";
  EXPECT_EQ(call.Read(*ref, 0), "Fehler");
  // The first read cleared the text, so a script cannot see the same error twice.
  EXPECT_EQ(call.Read(*ref, 0), "");
  // Other operations than read and write change nothing.
  int16_t result = -1;
  // Operation 100 is neither read nor write. It still reports 0, and the action set before stays.
  ref->InvokeMember(100, 13, result, call.frame);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ref->GetOnClickAction(), "Weiter");
}

TEST_F(LabelFixture, LabelsRoundTripAlignmentColourAndCaption) {
  forms::TLmxLabelElement e;
  // The literal is split because a hex escape takes in every hex digit that follows, and "e" is
  // one: "\xDFe" would be read as a single escape.
  e.Caption = "Gr\xFC\xDF" "e";
  e.Alignment = 1;
  e.Color = kElementParentColor;
  e.LineCount = 1;
  auto* label = Create<TLmxLabel>(e);
  EXPECT_EQ(label->Alignment(), taCenter);
  // The caption's one-byte characters are decoded for display, and writing the element must give
  // the same bytes back.
  EXPECT_EQ(label->text(), QString::fromUtf8("Grüße"));
  forms::TLmxLabelElement back;
  label->WriteProperties(back);
  EXPECT_EQ(back.Caption, e.Caption);
  EXPECT_EQ(back.Alignment, 1);
  EXPECT_EQ(back.Color, kElementParentColor);

  label->SetColor(0x00FF00);
  // Disabled, a label is drawn in blue.
  const QString css = label->styleSheet();
  // The colour is searched from the disabled rule onwards, so that a background of the enabled
  // rule before it cannot satisfy the check.
  const qsizetype disabled = css.indexOf(QStringLiteral("QLabel:disabled"));
  ASSERT_NE(disabled, -1) << css.toStdString();
  EXPECT_NE(css.indexOf(QStringLiteral("background-color: #0000ff"), disabled), -1) << css.toStdString();
  label->SetAlignment(taRightJustify);
  label->WriteProperties(back);
  EXPECT_EQ(back.Color, 0x00FF00u);
  // The element's numbers match 1 to centred and 2 to right-justified.
  EXPECT_EQ(back.Alignment, 2);
  EXPECT_EQ(label->GetElementType(), "Label");
  EXPECT_EQ(label->GetFrameType(), ftStandard);  // from the element's frame style 1
}

}  // namespace
}  // namespace cvd::controls

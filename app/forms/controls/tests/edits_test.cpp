// The edit control without a data set: the multi-line inner window and its
// caret on Up and Down, heights, password echo and the edit mask, the
// validity texts folded into the element's one kind, the auto-number
// element's read-only edit, Clone and the script member Text.
#include <gtest/gtest.h>

#include <QtGui/QFontMetrics>
#include <QtGui/QShortcut>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>
#include <memory>
#include <string>
#include <vector>

#include "app/forms/controls/control_factory.h"
#include "app/forms/controls/controls_unit.h"
#include "app/forms/controls/edits.h"
#include "app/forms/controls/inner_edit.h"
#include "app/forms/controls/tests/control_doubles.h"
#include "app/model/form/mask_element.h"
#include "engine/language/objects/user_stack.h"

namespace cvd::controls {
namespace {

// Edits are made through the factory from an element, so each test also covers how the element is
// read.
struct EditFixture : testing::TUnitFixture {
  TLmxEdit* Create(const forms::TLmxMaskElement& element) {
    auto* edit = dynamic_cast<TLmxEdit*>(CreateMaskControl(element, Context()));
    // An ASSERT would need a function returning void, so a wrong class is reported here and null
    // is returned.
    EXPECT_NE(edit, nullptr);
    return edit;
  }
  // The line count decides at creation whether the edit is single-line or multi-line. A temporary
  // element is enough for Create, as the edit does not need it afterwards.
  static std::unique_ptr<forms::TLmxInputField> Input(uint8_t lines = 1) {
    auto e = std::make_unique<forms::TLmxInputField>();
    e->Name = "Eingabe";
    e->LineCount = lines;
    return e;
  }
};

// The height is worked out from the control's font and the application's font as they are now, so
// the tests hold for whatever fonts the platform supplies and after a font change.
int Expected(int lines, const QWidget& w) {
  return EditHeight(lines, QFontMetrics(w.font()).height(), QFontMetrics(QApplication::font()).height());
}

TEST_F(EditFixture, AMultiLineEditMovesItsCaretByColumnAndKeepsUpAndDownFromShortcuts) {
  TLmxEdit* edit = Create(*Input(3));
  ASSERT_TRUE(edit->MultiLine());
  EXPECT_EQ(edit->height(), Expected(3, *edit));
  TLmxScrollableInnerEdit* inner = edit->InnerEdit();
  ASSERT_NE(inner, nullptr);

  // The window's shortcuts compete with the edit for Up and Down. The counter must stay 0 through
  // all the key clicks below.
  int shortcuts = 0;
  auto* down = new QShortcut(QKeySequence(Qt::Key_Down), &window);
  auto* up = new QShortcut(QKeySequence(Qt::Key_Up), &window);
  QObject::connect(down, &QShortcut::activated, [&] { ++shortcuts; });
  QObject::connect(up, &QShortcut::activated, [&] { ++shortcuts; });
  window.resize(400, 300);
  window.show();
  // Window shortcuts fire only in the active window; without this, a count of 0 would prove
  // nothing.
  QApplication::setActiveWindow(&window);
  edit->setFocus();
  // Focus given to the edit has to pass to its inner window, which is where the keys are sent.
  ASSERT_TRUE(inner->hasFocus());

  // The control's text has two characters per line break, but the document counts one position for
  // it. So "xy" starts at 8, not at 9.
  edit->SetControlText(QStringLiteral("abcdefg\r\nxy\r\n0123456789"));
  EXPECT_EQ(edit->ControlText(), QStringLiteral("abcdefg\r\nxy\r\n0123456789"));
  // Lines: "abcdefg" 0..7, "xy" 8..10, "0123456789" 11..21 in the document.
  inner->SetCaretPosition(5);
  QTest::keyClick(inner, Qt::Key_Down);
  // Column 5 is past the end of "xy", so the caret stops at 8 + 2 = 10.
  EXPECT_EQ(inner->CaretPosition(), 10);  // the short line's end
  QTest::keyClick(inner, Qt::Key_Down);
  // The column is counted anew from where the caret stands: 10 - 8 = 2, then 11 + 2 = 13. Had the
  // first column 5 been remembered, the caret would be at 16.
  EXPECT_EQ(inner->CaretPosition(), 13);  // column 2 of the last line
  QTest::keyClick(inner, Qt::Key_Down);
  EXPECT_EQ(inner->CaretPosition(), 13);  // the last line stays
  inner->SetCaretPosition(20);
  // From column 9 of the last line, Up stops at the end of "xy", 10, and the next Up goes to
  // column 2 of the first line.
  QTest::keyClick(inner, Qt::Key_Up);
  EXPECT_EQ(inner->CaretPosition(), 10);
  QTest::keyClick(inner, Qt::Key_Up);
  EXPECT_EQ(inner->CaretPosition(), 2);
  QTest::keyClick(inner, Qt::Key_Up);
  EXPECT_EQ(inner->CaretPosition(), 2);  // the first line stays
  EXPECT_FALSE(inner->textCursor().hasSelection());
  EXPECT_EQ(shortcuts, 0);

  // Up on the second line below an empty first line: the start.
  edit->SetControlText(QStringLiteral("\r\nabc"));
  inner->SetCaretPosition(3);
  // The empty line is position 0 and "abc" starts at 1, so 3 is column 2. The line above has no
  // columns, which leaves 0.
  QTest::keyClick(inner, Qt::Key_Up);
  EXPECT_EQ(inner->CaretPosition(), 0);
}

TEST_F(EditFixture, SingleLineEditsShowTheirPatternPasswordAndHeight) {
  auto e = Input(1);
  // Kind 4 makes the pattern the rule; the whole text, with the parts after the semicolons,
  // becomes the edit mask.
  e->ValidityKind = 4;
  e->Pattern = "00.00;1;_";
  e->Password = 1;
  e->Alignment = 2;
  TLmxEdit* edit = Create(*e);
  EXPECT_FALSE(edit->MultiLine());
  EXPECT_EQ(edit->height(), Expected(1, *edit));
  EXPECT_EQ(edit->EditMask(), QStringLiteral("00.00;1;_"));
  EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
  // The element's alignment 2 is right-justified in the edit.
  EXPECT_EQ(edit->Alignment(), taRightJustify);
  EXPECT_EQ(edit->GetFrameType(), ftStandard);

  edit->SetPassword(false);
  EXPECT_EQ(edit->echoMode(), QLineEdit::Normal);
  // A new font must change the height at once. Expected measures the edit's font again, so the
  // check follows the 28 pixels.
  QFont big = edit->font();
  big.setPixelSize(28);
  edit->SetFont(big);
  EXPECT_EQ(edit->height(), Expected(1, *edit));
  // A later line count changes the height, not the kind of edit.
  edit->SetLineCount(2);
  EXPECT_FALSE(edit->MultiLine());
  EXPECT_EQ(edit->height(), Expected(2, *edit));
}

TEST_F(EditFixture, ValidityTextsAreFoldedIntoOneKindWhenWritten) {
  TLmxEdit* edit = Create(*Input());
  std::unique_ptr<forms::TLmxInputField> fresh;
  // Each write goes to a new element, so nothing from an earlier write can pass for a result.
  // out() reads that same element and needs a write() before it.
  auto write = [&] {
    fresh = std::make_unique<forms::TLmxInputField>();
    edit->WriteProperties(*fresh);
    return fresh->ValidityKind;
  };
  auto out = [&]() -> forms::TLmxInputField& { return *fresh; };
  edit->SetMinValue("1");
  EXPECT_EQ(write(), 1);
  EXPECT_EQ(out().IntMin, 1);
  // A bound with no text is written as the marker for no bound, not as 0.
  EXPECT_EQ(out().IntMax, forms::kNoIntegerBound);

  // The number bound is kept: a number range, not an integer one.
  edit->SetMaxValue("2.5");
  // The minimum is still "1", but "2.5" is no integer, so both bounds move to the number fields
  // and the kind goes from 1 to 2.
  EXPECT_EQ(write(), 2);
  EXPECT_EQ(out().NumMin, 1.0);
  EXPECT_EQ(out().NumMax, 2.5);

  // Range texts that are no numbers leave the pattern as the rule.
  edit->SetMinValue("abc");
  edit->SetMaxValue("");
  edit->SetPattern("000");
  EXPECT_EQ(write(), 4);
  EXPECT_EQ(out().Pattern, "000");

  edit->SetConstraint("Betrag > 0");
  edit->SetErrorMessage("Betrag fehlt");
  edit->SetMinValue("1");
  // The minimum "1" and the pattern "000" are both still set; the constraint takes precedence over
  // them, giving kind 3.
  EXPECT_EQ(write(), 3);
  EXPECT_EQ(out().Constraint, "Betrag > 0");
  EXPECT_EQ(out().ErrorMessage, "Betrag fehlt");

  // Read back: 1.5 and no upper bound.
  auto number = Input();
  number->ValidityKind = 2;
  // NumMax keeps its default, which has to come back as an empty text and not as a number.
  number->NumMin = 1.5;
  TLmxEdit* again = Create(*number);
  EXPECT_EQ(again->GetMinValue(), "1.5");
  EXPECT_EQ(again->GetMaxValue(), "");
}

TEST_F(EditFixture, EveryTextPropertyRoundTripsThroughTheElement) {
  auto owned = Input(1);
  forms::TLmxInputField& e = *owned;
  e.EnableNewOnly = 1;
  e.EnableCondition = "Neu";
  e.SetAutoEntry("Heute()");
  e.Preset = "42";
  // An event is a number with an action name, and the two are compared as one value below. OnClick
  // is left unset and must read as an empty name.
  e.OnChange = {1, "Geaendert"};
  e.OnDblClick = {1, "Doppelt"};
  e.OnEnter = {1, "Rein"};
  e.OnExit = {1, "Raus"};
  e.FocusColor = 0x00C0FFFF;
  e.Comment = "bleibt";
  TLmxEdit* edit = Create(e);
  EXPECT_TRUE(edit->GetEnableNewOnly());
  EXPECT_EQ(edit->GetAutoEntry(), "Heute()");
  EXPECT_EQ(edit->GetOnExitAction(), "Raus");
  EXPECT_EQ(edit->GetOnClickAction(), "");
  // The target starts blank, so the values set above can reach it only through the edit.
  forms::TLmxInputField back;
  edit->WriteProperties(back);
  EXPECT_EQ(back.EnableCondition, "Neu");
  EXPECT_EQ(back.AutoEntryKind, 1);
  EXPECT_EQ(back.AutoEntry, "Heute()");
  EXPECT_EQ(back.Preset, "42");
  EXPECT_EQ(back.OnChange, e.OnChange);
  EXPECT_EQ(back.OnDblClick, e.OnDblClick);
  EXPECT_EQ(back.OnEnter, e.OnEnter);
  EXPECT_EQ(back.OnExit, e.OnExit);
  EXPECT_EQ(back.FocusColor, 0x00C0FFFFu);
  // The comment has no part in how the edit behaves, but must not be lost when a form is read and
  // written.
  EXPECT_EQ(back.Comment, "bleibt");
  edit->SetAutoEntry("");
  // This writes over the element that already holds kind 1, so an emptied auto entry has to reset
  // the kind to 0, not merely leave it alone.
  edit->WriteProperties(back);
  EXPECT_EQ(back.AutoEntryKind, 0);
}

TEST_F(EditFixture, AnAutoNumberElementGivesAReadOnlyEditWrittenBackReadOnly) {
  forms::TLmxAutoNoField e;
  e.Name = "Nummer";
  // The element itself does not ask for read-only; the lock comes from its being an auto-number
  // field, and it is written back as 1.
  e.ReadOnly = 0;
  TLmxEdit* edit = Create(e);
  EXPECT_EQ(edit->ClassName(), "TLmxDBEdit");
  EXPECT_FALSE(edit->GetLmxEnabled());
  auto back = edit->CreateElement();
  edit->WriteProperties(*back);
  // CreateElement gives the auto-number type again, not a plain input field, so the field keeps
  // its nature when saved.
  EXPECT_EQ(back->ElementType(), 8);
  EXPECT_EQ(dynamic_cast<forms::TLmxInputField&>(*back).ReadOnly, 1);

  auto plain = Input();
  plain->ReadOnly = 1;
  TLmxEdit* locked = Create(*plain);
  EXPECT_FALSE(locked->GetLmxEnabled());
  EXPECT_TRUE(locked->isReadOnly());
  // For a plain input field the lock is only a state: enabling the edit lifts the read-only flag
  // that the element set.
  locked->SetLmxEnabled(true);
  EXPECT_FALSE(locked->isReadOnly());
}

TEST_F(EditFixture, CloneKeepsClassAndLinesAndTheScriptMemberTextSetsTheText) {
  TLmxEdit* edit = Create(*Input(4));
  edit->SetPattern("");
  edit->SetControlText(QStringLiteral("erste\r\nzweite"));
  // The clone is given its parent here and belongs to that window, so the test does not delete it.
  auto* clone = dynamic_cast<TLmxEdit*>(edit->Clone(&window));
  ASSERT_NE(clone, nullptr);
  EXPECT_TRUE(clone->MultiLine());
  EXPECT_EQ(clone->ClassName(), "TLmxEdit");
  EXPECT_EQ(clone->parentWidget(), &window);
  EXPECT_EQ(clone->LineCount(), 4);

  TUserStack frame;
  // Starting from -1 shows that the 0 below was set by the call.
  int16_t result = -1;
  edit->InvokeMember(kMemberRead, 8, result, frame);
  EXPECT_EQ(result, 0);
  // A read of member 8, Text, leaves the text in entry 0, while a write takes the new one from
  // entry 2.
  EXPECT_EQ(WideBufferText(frame.Entries[0].Text), u"erste\r\nzweite");
  SetWideBuffer(frame.Entries[2].Text, u"neu");
  edit->InvokeMember(kMemberWrite, 8, result, frame);
  EXPECT_EQ(edit->ControlText(), QStringLiteral("neu"));
  // Entry 0 was filled by the read and entry 2 by the test; both are set back to null before the
  // frame goes out of scope.
  SetWideBuffer(frame.Entries[0].Text, nullptr);
  SetWideBuffer(frame.Entries[2].Text, nullptr);
  EXPECT_EQ(edit->GetElementType(), "Edit");
}

}  // namespace
}  // namespace cvd::controls

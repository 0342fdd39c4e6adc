// The mask engine against a table of masks, keystrokes and the texts they
// must give, then the edit field that uses it.
#include <gtest/gtest.h>

#include <QtGui/QKeyEvent>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <string>
#include <vector>

#include "platform/ui/widgets/mask_edit.h"
#include "platform/ui/widgets/mask_engine.h"

namespace {

using cvd::ui::TMaskEditState;
using cvd::ui::TMaskEngine;

// Types Keys from position 0: '\b' is Backspace, '\x7f' Delete; a refused
// key leaves everything as it was.
TMaskEditState TypeKeys(const TMaskEngine& engine, const std::string& keys) {
  TMaskEditState state{engine.EmptyEditText(), 0};
  for (char key : keys) {
    if (key == '\b') {
      state = engine.Backspace(state);
    } else if (key == '\x7f') {
      state = engine.Delete(state, 1);
    } else if (auto typed = engine.Type(state, key)) {
      state = *typed;
    }
    EXPECT_TRUE(engine.IsConsistent(state.Text)) << state.Text;
  }
  return state;
}

struct TMaskRow {
  const char* mask;
  const char* keys;
  const char* edit;  // the edit text after the keys
  const char* text;  // the stored text
  int missing;       // first required blank position, -1 when complete
};

TEST(MaskEngine, TypingGivesTheEditAndStoredTexts) {
  const TMaskRow cases[] = {
      // A German date: the '/' is the locale's '.', literals stored.
      {"!99/99/0000;1;_", "", "__.__.____", "  .  .    ", 6},
      {"!99/99/0000;1;_", "24122026", "24.12.2026", "24.12.2026", -1},
      {"!99/99/0000;1;_", "2412", "24.12.____", "24.12.    ", 6},
      // The cursor already passed the separator; letters are refused.
      {"!99/99/0000;1;_", "12.03.2x026", "12.03.2026", "12.03.2026", -1},
      // Case conversion: two upper, then two lower.
      {">LL<ll", "aBcD", "ABcd", "ABcd", -1},
      {">LL<ll", "a1b", "AB__", "AB  ", -1},
      {">LL<>ll", "abCD", "ABCD", "ABCD", -1},
      // Escaped literals are no mask characters.
      {"\\A\\9-00;1;_", "42", "A9-42", "A9-42", -1},
      {"\\A\\9-00;1;_", "4", "A9-4_", "A9-4 ", 4},
      // Stored without literals; blank shown as '*'.
      {"(999) 000-0000;0;*", "0301234567", "(030) 123-4567", "0301234567", -1},
      {"(999) 000-0000;0;*", "030", "(030) ***-****", "030       ", 6},
      // A required letter refuses digits and signs; # takes signs.
      {"L#9", "1a-5", "a-5", "a-5", -1},
      // Backspace blanks the previous input position, over literals.
      {"00:00;1;_", "1234\b\b", "12:__", "12:  ", 3},
      {"00:00;1;_", "1234\b\b\b", "1_:__", "1 :  ", 1},
      // Delete blanks at the cursor, which stays.
      {"00-00;1;_", "12\x7f", "12-__", "12-  ", 3},
      // Umlauts are letters of the code page and change case.
      {">L<L", "\xe4\xc4", "\xc4\xe4", "\xc4\xe4", -1},
      // A space clears an optional position and is refused by a required one.
      {"9 0", "  5", "_ 5", "  5", -1},
      {"0", " ", "_", " ", 0},
      // No mask: nothing is a position.
      {"", "abc", "", "", -1},
  };
  for (const TMaskRow& c : cases) {
    const TMaskEngine engine(c.mask);
    const TMaskEditState state = TypeKeys(engine, c.keys);
    EXPECT_EQ(state.Text, c.edit) << c.mask << " / " << c.keys;
    EXPECT_EQ(engine.Text(state.Text), c.text) << c.mask << " / " << c.keys;
    EXPECT_EQ(engine.FirstMissing(state.Text), c.missing) << c.mask << " / " << c.keys;
    EXPECT_EQ(engine.IsComplete(state.Text), c.missing < 0) << c.mask;
  }
}

TEST(MaskEngine, ReadsTheTailAndTheLocale) {
  const TMaskEngine english("99/99:99", {'/', ':'});
  EXPECT_EQ(english.EmptyEditText(), "__/__:__");
  const TMaskEngine german("99/99:99");
  EXPECT_EQ(german.EmptyEditText(), "__.__:__");
  EXPECT_TRUE(german.SaveLiterals());
  EXPECT_EQ(german.Blank(), '_');
  const TMaskEngine no_save("000;0");
  EXPECT_FALSE(no_save.SaveLiterals());
  EXPECT_EQ(no_save.Blank(), '_');
  const TMaskEngine blank("000;1; ");
  EXPECT_EQ(blank.EmptyEditText(), "   ");
  // An escaped semicolon is a literal of the mask, not the tail.
  const TMaskEngine escaped("0\\;0;0;#");
  EXPECT_EQ(escaped.EmptyEditText(), "#;#");
  EXPECT_FALSE(escaped.SaveLiterals());
  // Only the empty body is no mask; ";0;" keeps nothing to edit.
  EXPECT_TRUE(TMaskEngine(";0;").Empty());
  EXPECT_TRUE(TMaskEngine("!").Empty());
  // Without a mask any text is a consistent edit text and stays as it is.
  const TMaskEngine none("");
  EXPECT_TRUE(none.IsConsistent("frei"));
  EXPECT_EQ(none.Conform("frei"), "frei");
  EXPECT_EQ(none.EditTextOf("frei"), "frei");
  EXPECT_EQ(none.Text("frei"), "frei");
}

TEST(MaskEngine, StoredTextsComeBackAsEditTexts) {
  const TMaskEngine date("!99/99/0000;1;_");
  EXPECT_EQ(date.EditTextOf("01.02.2003"), "01.02.2003");
  EXPECT_EQ(date.EditTextOf(" 1.02.2003"), "_1.02.2003");
  EXPECT_EQ(date.EditTextOf("01.02"), "01.02.____");
  // Without literals: the value fills the positions in order, or from the
  // right when the mask has '!'.
  EXPECT_EQ(TMaskEngine("999-999;0;_").EditTextOf("12"), "12_-___");
  EXPECT_EQ(TMaskEngine("!999-999;0;_").EditTextOf("12"), "___-_12");
  EXPECT_EQ(TMaskEngine("!999-999;0;_").EditTextOf("123456"), "123-456");
  // Characters a position refuses stay blank.
  EXPECT_EQ(TMaskEngine("00;0;_").EditTextOf("x5"), "_5");
}

TEST(MaskEngine, ConformKeepsAConsistentTextAndRepairsAnyOther) {
  const TMaskEngine phone(">LL-000;1;_");
  EXPECT_EQ(phone.Conform("AB-123"), "AB-123");
  EXPECT_EQ(phone.Conform("ab123"), "AB-123");
  EXPECT_EQ(phone.Conform("a?b-1x2"), "AB-12_");
  EXPECT_EQ(phone.Conform("AB-1234567"), "AB-123");
  EXPECT_EQ(phone.Conform(""), "__-___");
  EXPECT_FALSE(phone.IsConsistent("ab-123"));
  EXPECT_FALSE(phone.IsConsistent("AB-12"));
  EXPECT_FALSE(phone.IsConsistent("AB:123"));
  // Typing a literal where the cursor stands on it steps over it.
  const auto stepped = phone.Type({"AB-___", 2}, '-');
  ASSERT_TRUE(stepped);
  EXPECT_EQ(stepped->Cursor, 3u);
  EXPECT_EQ(stepped->Text, "AB-___");
}

TEST(MaskEdit, TypingPastingAndStoredText) {
  cvd::ui::TMaskEdit edit;
  edit.SetEditMask(QStringLiteral("!99/99/0000;1;_"));
  EXPECT_EQ(edit.EditText(), QStringLiteral("__.__.____"));
  edit.setFocus();
  QTest::keyClicks(&edit, QStringLiteral("3112"));
  EXPECT_EQ(edit.EditText(), QStringLiteral("31.12.____"));
  EXPECT_FALSE(edit.IsComplete());
  EXPECT_FALSE(edit.hasAcceptableInput());
  QTest::keyClicks(&edit, QStringLiteral("x1999"));
  EXPECT_EQ(edit.Text(), QStringLiteral("31.12.1999"));
  EXPECT_TRUE(edit.hasAcceptableInput());
  QTest::keyClick(&edit, Qt::Key_Backspace);
  EXPECT_EQ(edit.EditText(), QStringLiteral("31.12.199_"));
  // Text set from outside (a paste, a program) is conformed to the mask.
  edit.selectAll();
  edit.insert(QStringLiteral("0102abc2003"));
  EXPECT_EQ(edit.EditText(), QStringLiteral("01.02.2003"));
  // Selected positions are blanked by the next key.
  edit.setSelection(0, 2);
  QTest::keyClick(&edit, Qt::Key_Delete);
  EXPECT_EQ(edit.EditText(), QStringLiteral("__.02.2003"));
  // Without a mask the field is an ordinary edit.
  edit.SetEditMask(QString());
  edit.SetText(QStringLiteral("frei"));
  EXPECT_EQ(edit.Text(), QStringLiteral("frei"));
}

// The engine's bytes are Windows-1252: the euro sign, typographic quotes and
// the letters of 0x80..0x9F are characters the mask takes and stores as
// their one byte.
TEST(MaskEdit, CharactersOfWindows1252BeyondLatin1) {
  cvd::ui::TMaskEdit edit;
  edit.SetEditMask(QStringLiteral("CCLL;1;_"));
  edit.setFocus();
  // QTest types ASCII only: the presses carry their text themselves.
  for (const QChar ch : QString::fromUtf8("€„ŠŽ")) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
    QApplication::sendEvent(&edit, &press);
  }
  EXPECT_EQ(edit.Text(), QString::fromUtf8("€„ŠŽ"));
  EXPECT_EQ(cvd::ui::TMaskEdit::ToBytes(edit.Text()), "\x80\x84\x8A\x8E");
  EXPECT_TRUE(edit.IsComplete());
  edit.SetText(cvd::ui::TMaskEdit::FromBytes("\x93\x94\x9C\x9F"));
  EXPECT_EQ(edit.EditText(), QString::fromUtf8("“”œŸ"));
}

}  // namespace

/*
 * Tests how key texts, such as "Name,-Datum" or "(Upper(Name))", become key descriptions and
 * packed index fields. The fixture opens one table for each of the levels 3, 4 and 5 and registers
 * them under handles 1 to 3. A test gives the coder a text and a handle, then compares the entries
 * it wrote, or the code and message it reported, with expected values. The type of an expression
 * key comes from the value that the trial evaluator is set to answer. The description, the fields
 * and that answer are shared within a test, so each check must follow its own compile. The last
 * test sends random input to the fuzz body, which keeps a session of its own and aborts on a wrong
 * answer.
 */
#include "engine/language/compiler/key_fields.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/schema/index_fields.h"
#include "engine/foundation/testing/test_scale.h"
#include "engine/language/testing/key_text_coder.h"
#include "engine/storage/record/column_defs.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/testing/table/relation_doubles.h"

namespace cvd {
// Defined beside the fuzz target and declared by hand here, so the signature must stay the same in
// both places.
int FuzzKeyFields(const uint8_t* data, size_t size);

// Found by gtest beside the type.
void PrintTo(const TCvdKeyDescriptionEntry& e, std::ostream* os) {
  *os << "{" << e.Relation << "," << e.Column << "," << e.Width << "," << int{e.Type} << "}";
}
}  // namespace cvd

namespace cvd::test {
namespace {

// The same columns in a table of each level: handle = level - 2.
enum : uint16_t { kKeyName = 1, kKeyDay, kKeyNr, kKeyNote, kKeyBig };
constexpr uint16_t kLevel3 = 1, kLevel4 = 2, kLevel5 = 3;

// Answers the same value and error for whatever code it is given, so a test picks the type of an
// expression key by setting the answer and need not run the expression.
class TKeyTrial final : public TCvdTrialEvaluator {
 public:
  int16_t TrialEvaluate(std::string_view, TMelloType, TCvdVariant& value) override {
    value = answer;
    return error;
  }
  TCvdVariant answer;
  int16_t error = 0;
};

class KeyFields : public ::testing::Test, protected TDoublesEnvironment {
 protected:
  // The columns must be added in the order of the kKey constants, because the tests use those as
  // column numbers. Registering level 3 as handle 1, 4 as 2 and 5 as 3 also puts the table of a
  // handle at index handle - 1 of relations.
  KeyFields() {
    coder.TrialEvaluator = &trial;
    SetVariantString(trial.answer, u"x", false);
    int16_t error = 0;
    const uint16_t module = store.AddModule("keys.mod", "/prg/keys.mod", error, kModulePlain);
    store.SetCurrentModule(module);
    store.AddVisibleModule(module);
    for (uint16_t level = 3; level <= 5; ++level) {
      auto r = std::make_unique<TMemoryRelation>(*services, level,
                                                 "Keys" + std::to_string(level) + ".dat");
      r->AddColumnPrototype(std::make_unique<TCvdStringColumnDef>("Name", 40, 0u, ctString));
      r->AddColumnPrototype(std::make_unique<TCvdColumnDef>("Datum", 0u, ctDate));
      r->AddColumnPrototype(std::make_unique<TCvdColumnDef>("Nr", 0u, ctLongInt));
      r->AddColumnPrototype(std::make_unique<TCvdColumnDef>("Notiz", 0u, ctMemo));
      r->AddColumnPrototype(std::make_unique<TCvdStringColumnDef>("Breit", 255, 0u, ctString));
      r->Open(false);
      session->Register(static_cast<uint16_t>(level - 2), *r);
      relations.push_back(std::move(r));
    }
  }
  // The tables were built on the services of the base class, so they go first, while the services
  // and the session still exist.
  ~KeyFields() override { relations.clear(); }

  // The context holds the key's own table and no other. The result stays in description until the
  // next call.
  int16_t Parse(std::string_view text, uint16_t handle = kLevel4) {
    TCvdRelationSet context{};
    IncludeHandle(context, handle);
    return coder.ParseKeyFields(text, handle, context, description);
  }
  // Entries count from 1 and end at the first one with column 0, or after 256 when the list is
  // full. For an expression key this gives one entry: the second is empty, and the loop stops
  // before the key's text, which lies behind it.
  std::vector<TCvdKeyDescriptionEntry> Entries() const {
    std::vector<TCvdKeyDescriptionEntry> out;
    for (int i = 1; i <= 256 && KeyDescriptionEntry(description, i).Column != 0; ++i) {
      out.push_back(KeyDescriptionEntry(description, i));
    }
    return out;
  }
  // Reads the level 4 table, the one at index 1, so widths compared with this belong to handle 2.
  int32_t Size(uint16_t column) { return relations[1]->GetColumnDef(column).Size(); }
  std::string Repeat(std::string_view field, int n) {
    std::string text(field);
    for (int i = 1; i < n; ++i) text += "," + std::string(field);
    return text;
  }

  // The store stands before the coder because the coder's initializer takes it, and members are
  // built in the order of their declaration.
  TCvdLanguageVariables store{services->Stack(), services->Sorter()};
  TKeyTextCoder coder{*services, store};
  TKeyTrial trial;
  std::vector<std::unique_ptr<TMemoryRelation>> relations;
  TCvdKeyDescription description{};
  TCvdIndexFields fields{};
};

TEST_F(KeyFields, ColumnListsGiveEntriesWithWidthsAndDirections) {
  ASSERT_EQ(Size(kKeyName), 41);
  const int32_t day = Size(kKeyDay), nr = Size(kKeyNr);
  struct Case {
    const char* text;
    std::vector<TCvdKeyDescriptionEntry> expected;
  };
  // A width counts characters and the entry holds one more, so Name:10 gives 11. Width 0, or one
  // of 40 and above, gives the whole column, 41. A number column keeps its own size whatever width
  // is written, as Nr:3 shows. A minus sets bit 0x8000 in the column, while a plus and blanks
  // leave no trace.
  const Case cases[] = {
      {"Name,-Datum", {{kLevel4, kKeyName, 41, ctString}, {kLevel4, kKeyDay | 0x8000, uint16_t(day), ctDate}}},
      {"Name:10", {{kLevel4, kKeyName, 11, ctString}}},
      {"Name:1", {{kLevel4, kKeyName, 2, ctString}}},
      {"Name:0", {{kLevel4, kKeyName, 41, ctString}}},
      {"Name:50", {{kLevel4, kKeyName, 41, ctString}}},
      {"Name:40", {{kLevel4, kKeyName, 41, ctString}}},
      {" +Nr:3 , -Name:5 ", {{kLevel4, kKeyNr, uint16_t(nr), ctLongInt}, {kLevel4, kKeyName | 0x8000, 6, ctString}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_EQ(Parse(c.text), 0) << services->GetErrorMessage();
    EXPECT_EQ(Entries(), c.expected);
    // The packed form keeps column field, width and type of each entry.
    ASSERT_EQ(coder.CompileIndexFields(c.text, kLevel4, fields), 0);
    for (size_t i = 0; i < c.expected.size(); ++i) {
      const int e = static_cast<int>(i + 1);
      EXPECT_EQ(index_fields::RawColumn(fields, e), c.expected[i].Column);
      EXPECT_EQ(index_fields::Length(fields, e), c.expected[i].Width);
      EXPECT_EQ(index_fields::TypeCode(fields, e), c.expected[i].Type);
    }
    // The entry after the last field has column 0, which ends the list.
    EXPECT_EQ(index_fields::RawColumn(fields, static_cast<int>(c.expected.size()) + 1), 0);
  }
}

TEST_F(KeyFields, VariablesAsFieldsAndAsWidths) {
  const int count = store.DeclareVariable("vNr", false, mtInteger);
  const int text = store.DeclareVariable("vText", false, mtString);
  const int real = store.DeclareVariable("vReal", false, mtFloat);
  const int width = store.DeclareVariable("vWidth", false, mtInteger);
  TCvdVariant nine;
  SetVariantInteger(nine, false, 9);
  // The width is taken from the variable's value while the key compiles, so the value must be set
  // before Parse: 9 gives the entry width 10.
  ASSERT_EQ(store.SetVariableValue(static_cast<uint16_t>(width), nine), 0);
  ASSERT_EQ(Parse("vNr, -vText:20, vReal:3, vText, Name:vWidth"), 0) << services->GetErrorMessage();
  // A variable's entry has relation 0 and its number with bit 0x4000 set; a minus adds 0x8000. A
  // string variable without a width takes 256, with :20 it takes 21, and the float stays at 8 in
  // spite of its :3.
  const std::vector<TCvdKeyDescriptionEntry> expected = {
      {0, uint16_t(count | 0x4000), 8, ctLargeInt},
      {0, uint16_t(text | 0x4000 | 0x8000), 21, ctWideString},
      {0, uint16_t(real | 0x4000), 8, ctFloat},
      {0, uint16_t(text | 0x4000), 256, ctWideString},
      {kLevel4, kKeyName, 10, ctString},
  };
  EXPECT_EQ(Entries(), expected);
}

TEST_F(KeyFields, ExpressionKeysByLevel) {
  ASSERT_EQ(Parse("(Upper(Name))"), 0) << services->GetErrorMessage();
  EXPECT_EQ(Entries(), (std::vector<TCvdKeyDescriptionEntry>{{0, 0xFFFF, 256, ctWideString}}));
  EXPECT_EQ(KeyDescriptionEntry(description, 2).Width, 0);
  // The two entries before the text fill bytes 0 to 15. Byte 16 holds the length and the text
  // starts at byte 17, without the outer brackets.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&description[17]), description[16]),
            "Upper(Name)");

  ASSERT_EQ(Parse("(Upper(Name):10)"), 0);
  EXPECT_EQ(KeyDescriptionEntry(description, 1).Width, 11);

  // At level 5 an expression has to begin with '@', and the message names the missing sign. The
  // sign then stays part of the stored text.
  EXPECT_EQ(Parse("(Upper(Name))", kLevel5), -kErrExpected);
  EXPECT_NE(services->GetErrorMessage().find('@'), std::string::npos) << services->GetErrorMessage();
  ASSERT_EQ(Parse("(@Upper(Name))", kLevel5), 0) << services->GetErrorMessage();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&description[17]), description[16]),
            "@Upper(Name)");

  // Every value type but a text is an 8-byte key.
  SetVariantInteger(trial.answer, false, 5);
  // The :30 has no effect here, since the trial answers a number.
  ASSERT_EQ(Parse("(Nr * 2:30)"), 0);
  EXPECT_EQ(Entries(), (std::vector<TCvdKeyDescriptionEntry>{{0, 0xFFFF, 8, ctLargeInt}}));
  SetVariantDate(trial.answer, 1000);
  ASSERT_EQ(Parse("(Datum)"), 0);
  EXPECT_EQ(Entries(), (std::vector<TCvdKeyDescriptionEntry>{{0, 0xFFFF, 8, ctDate}}));

  // The trial's error stands, reported with the key text.
  trial.error = -kErrTypeMismatch;
  EXPECT_EQ(Parse("(Nr + Name)"), -kErrTypeMismatch);
  EXPECT_NE(services->GetErrorMessage().find("(Nr + Name)"), std::string::npos);
}

TEST_F(KeyFields, PackedExpressionForms) {
  const std::string text = "(Upper(Name) + Upper(Name) + Upper(Name) + 1)";  // 43 inside
  ASSERT_EQ(coder.CompileIndexFields(text, kLevel3, fields), 0);
  std::vector<uint8_t> head(fields.begin(), fields.begin() + 11);
  // A packed entry takes 5 bytes: column, width with the low byte first (0, 1 is 256), and type.
  // The five zeros are the empty second entry, and byte 10 is the text's length.
  EXPECT_EQ(head, (std::vector<uint8_t>{0xFF, 0xFF, 0, 1, ctWideString, 0, 0, 0, 0, 0, 43}));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&fields[11]), 43), text.substr(1, 43));
  // The text fills bytes 11 to 53, as 11 + 43 = 54, so this is the first byte behind it.
  EXPECT_EQ(fields[54], 0);
  // Links and cursors of tables below level 4 keep 40 characters.
  EXPECT_EQ(coder.CompileShortKeyFields(text, kLevel3, fields), -kErrExpressionTooLong);
  ASSERT_EQ(coder.CompileShortKeyFields(text, kLevel4, fields), 0);
  EXPECT_EQ(fields[10], 43);

  // The text between the brackets is below 256 characters.
  EXPECT_EQ(Parse("(Name + \"" + std::string(250, 'x') + "\")"), -kErrExpressionTooLong);
}

TEST_F(KeyFields, ErrorsCarryTheirArguments) {
  struct Case {
    std::string text;
    int16_t rc;
    std::string argument;
  };
  const Case cases[] = {
      {"", -kErrIncompleteExpression, ""},
      {"   ", -kErrIncompleteExpression, ""},
      {"Notiz", -kErrWrongColumnType, "Notiz"},
      {"Name,", -kErrBadIndexDefinition, "Name,"},
      {"()", -kErrBadIndexDefinition, "()"},
      {"Name + 1", -kErrBadIndexDefinition, "Name + 1"},
      {"5", -kErrBadIndexDefinition, "5"},
      {Repeat("Nr", 257), -kErrIndexTooDeep, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    // Clears what the case before left, so the code and message checked below come from this text.
    services->ClearError();
    EXPECT_EQ(Parse(c.text), c.rc);
    EXPECT_EQ(services->ErrorCode(), c.rc);
    if (!c.argument.empty()) {
      EXPECT_NE(services->GetErrorMessage().find(c.argument), std::string::npos)
          << services->GetErrorMessage();
    }
  }
  // A name the compiler does not know keeps the compiler's own report.
  services->ClearError();
  // The count shows that the unknown name costs one compile, and the last check that the reported
  // code is the one returned.
  const int before = coder.compiles;
  const int16_t rc = Parse("Gibtsnicht");
  EXPECT_LT(rc, 0);
  EXPECT_EQ(coder.compiles, before + 1);
  EXPECT_EQ(services->ErrorCode(), rc);
}

TEST_F(KeyFields, FieldCountsAndKeyLengthsByForm) {
  const std::string eleven = Repeat("Nr", 11);
  // Eleven fields fit the index form, while the short form takes ten at most.
  EXPECT_EQ(coder.CompileIndexFields(eleven, kLevel4, fields), 0);
  EXPECT_EQ(index_fields::FieldsCount(fields, 255), 11);
  EXPECT_EQ(coder.CompileShortKeyFields(eleven, kLevel4, fields), -kErrIndexTooDeep);
  EXPECT_EQ(coder.CompileShortKeyFields(Repeat("Nr", 10), kLevel4, fields), 0);

  EXPECT_EQ(coder.CompileIndexFields(Repeat("Nr", 256), kLevel4, fields), 0);
  EXPECT_EQ(index_fields::FieldsCount(fields, 255), 256);

  // Below level 4 a key holds 512 bytes.
  EXPECT_EQ(coder.CompileIndexFields("Breit,Breit", kLevel3, fields), 0);
  // Two Breit fields of 256 bytes fill the 512 exactly, so the 41 bytes of Name go over. Level 4
  // accepts the same text in the next line.
  EXPECT_EQ(coder.CompileIndexFields("Breit,Breit,Name", kLevel3, fields), -kErrKeyTooLong);
  EXPECT_EQ(coder.CompileIndexFields("Breit,Breit,Name", kLevel4, fields), 0);
  // At 256 bytes a field this gives 127 fields, 32512 bytes. One more makes 32768, over the limit
  // of 32767, with the field count still far below 256, so the length alone causes the error.
  const int fit = 32767 / Size(kKeyBig);
  EXPECT_EQ(coder.CompileIndexFields(Repeat("Breit", fit), kLevel4, fields), 0);
  EXPECT_EQ(coder.CompileIndexFields(Repeat("Breit", fit + 1), kLevel4, fields), -kErrKeyTooLong);
}

// Random key texts over the tables' names and the key grammar's symbols,
// and random code behind them: the sanitizer build catches any read past
// the code, and the fuzz body checks the answers.
TEST(KeyFieldsFuzz, RandomTextsAndCode) {
  const int rounds = 4000 * testing_support::TestScale();
  // The fixed seed gives the same inputs on each run, so a failure can be repeated.
  std::mt19937 rng(43);
  const char* words[] = {"Name", "Datum", "Nr", "Notiz", "v", "s", "o", "Upper", "(", ")", "@",
                         ":", "10", "255", "0", ",", "-", "+", " ", "'x'", "*", "\xB9", "\xFF",
                         "D", "C", "\x01"};
  for (int i = 0; i < rounds; ++i) {
    // This byte chooses the table, the form and the kind of input. For example, 133 gives handle 2
    // (133 % 3 = 1), the bare description (44 % 3 = 2) and, with its high bit set, the rest as
    // code instead of text.
    std::string input(1, static_cast<char>(rng() % 256));
    // Between 0 and 11 words follow, so an empty key text occurs too.
    const size_t count = rng() % 12;
    for (size_t w = 0; w < count; ++w) input += words[rng() % std::size(words)];
    FuzzKeyFields(reinterpret_cast<const uint8_t*>(input.data()), input.size());
  }
}

}  // namespace
}  // namespace cvd::test

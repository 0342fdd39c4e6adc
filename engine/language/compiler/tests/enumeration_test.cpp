/*
 * Drains TCvdMemberIterator and compares the entries with expected lists, in order. Given a class
 * id, the iterator walks that class's members; given 0, it walks the store's procedures, then the
 * reserved words, then the members of global classes. The tests prepare the symbol store or
 * register script classes first and build the iterator afterwards. The session with its store is
 * new for each test, but registered classes would stay behind, so the fixture unregisters them by
 * name.
 */
#include "engine/language/compiler/enumeration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/language/compiler/tests/compiler_fixture.h"
#include "engine/language/testing/script_class_doubles.h"
#include "engine/language/values/mello_types.h"
#include "engine/language/values/word_table.h"
#include "platform/os/text_codec.h"

namespace cvd {
namespace {

struct TEnumEntry {
  std::string name, signature, description;
  bool operator==(const TEnumEntry&) const = default;
};

std::vector<TEnumEntry> EnumerateAll(TCvdMemberIterator& it) {
  std::vector<TEnumEntry> out;
  while (it.Next()) out.push_back({it.Name, it.Signature, it.Description});
  return out;
}

// A result of 0 stands for no result type, so the signature ends after its bracket. The third
// field of a parameter entry sets its prefix: 0 gives none, 1 gives "out", 2 gives "var".
TMemberAttributes EnumMember(std::string name, std::string alt, TMelloType result,
                             std::vector<TMelloSignatureEntry> parameters, std::string help = {}) {
  TMemberAttributes m = ::cvd::testing::ScriptMember(std::move(name), std::move(alt), result);
  for (auto& p : parameters) m.Signature.push_back(p);
  m.Description = std::move(help);
  return m;
}

class MemberIterator : public ::testing::Test, public test::TCompilerSession {
 protected:
  void TearDown() override {
    for (const char* name : {"EnumKonto", ":EnumGlobal"}) UnregisterObjectClass(name);
  }
};

TEST_F(MemberIterator, ClassMembersComeTwiceGermanNameFirst) {
  const int32_t id = ::cvd::testing::RegisterScriptClass(
      "EnumKonto",
      {EnumMember("Deposit", "Einzahlen", mtFloat, {{"amount", mtFloat, 0, 0}, {"note", mtString, 2, 0}},
                  "Puts money in"),
       EnumMember("Owner", "", 0, {}), EnumMember("Close", "Schliessen", mtInteger,
                                                  {{"reason", mtString, 1, 0}})});
  // Checked before the cast to 16 bits below, which would turn a negative result into some other
  // id.
  ASSERT_GE(id, 1000);
  TCvdMemberIterator it(1, static_cast<uint16_t>(id), &store);
  // The signature is built from the first name in both entries. Owner has no second name and still
  // yields an entry with an empty one.
  const std::vector<TEnumEntry> expected = {
      {"Einzahlen", "Deposit(amount: Real; var note: String): Real", "Puts money in"},
      {"Deposit", "Deposit(amount: Real; var note: String): Real", "Puts money in"},
      {"", "Owner()", "No description available"},
      {"Owner", "Owner()", "No description available"},
      {"Schliessen", "Close(out reason: String): Integer", "No description available"},
      {"Close", "Close(out reason: String): Integer", "No description available"},
  };
  EXPECT_EQ(EnumerateAll(it), expected);
  EXPECT_FALSE(it.Next());

  TCvdMemberIterator any(1, kAnyObjectClassId, &store);
  EXPECT_FALSE(any.Next());
}

TEST_F(MemberIterator, WholeLanguageListsProceduresWordsThenGlobalClasses) {
  int16_t error = 0;
  store.AddProcedure("Nichts", error);
  TCvdMelloProc* counted = store.AddProcedure("Zaehlen", error);
  counted->ResultType = mtInteger;
  TCvdMelloProc* full = store.AddProcedure("Rechnen", error);
  AddDeclaration(full->Declarations, "x", {}, {}, 1, kDeclScalar, mtInteger);
  AddDeclaration(full->Declarations, "y", {}, {}, 0, kDeclScalar, mtString);
  AddDeclaration(full->Declarations, "lokal", {}, {}, 0, kDeclScalar, mtFloat);
  // The first two declarations are the parameters; "lokal" is the third, so it must stay out of
  // the signature.
  full->ParameterCount = 2;
  full->ResultType = mtFloat;
  const int32_t global = ::cvd::testing::RegisterScriptClass(
      ":EnumGlobal", {EnumMember("Beep", "Piep", 0, {}), EnumMember("Now", "Jetzt", mtTimeStamp, {})});
  ASSERT_GE(global, 1000);

  TCvdMemberIterator it(1, 0, &store);
  const std::vector<TEnumEntry> all = EnumerateAll(it);
  // A lower bound, since other global classes may be registered too; for the same reason the four
  // members are searched for as one run further down.
  ASSERT_GE(all.size(), 3u + kResWordCount + 4u);
  const std::string user = "Benutzerdefinierte Funktion";
  EXPECT_EQ(all[0], (TEnumEntry{"Nichts", os::Utf8ToAnsi("*Weder Parameter noch Rückgabewert*"), user}));
  EXPECT_EQ(all[1], (TEnumEntry{"Zaehlen", ": Integer", user}));
  EXPECT_EQ(all[2], (TEnumEntry{"Rechnen", "(var x: Integer; y: String): Real", user}));
  for (int i = 1; i <= kResWordCount; ++i) {
    const TCvdResWord& word = ResWord(i);
    // Word numbers start at 1 and three procedures come first, so word 1 is at index 3.
    ASSERT_EQ(all[static_cast<size_t>(2 + i)], (TEnumEntry{word.Name, word.Parameters, word.Help}))
        << i;
  }
  const std::vector<TEnumEntry> globals(all.begin() + 3 + kResWordCount, all.end());
  const std::vector<TEnumEntry> ours = {
      {"Piep", "Beep()", "No description available"},
      {"Beep", "Beep()", "No description available"},
      {"Jetzt", "Now(): DateTime", "No description available"},
      {"Now", "Now(): DateTime", "No description available"},
  };
  EXPECT_NE(std::search(globals.begin(), globals.end(), ours.begin(), ours.end()), globals.end());
  EXPECT_EQ(it.Current, TCvdMemberIterator::kFinished);
  EXPECT_FALSE(it.Next());
}

}  // namespace
}  // namespace cvd

// The external-calls section of compiled program files: its exact bytes,
// round trips, damaged sections and the copy on the block stack.
#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/containers/scratch_stack.h"
#include "engine/foundation/files/ram_file.h"
#include "engine/language/external/external_calls.h"
#include "engine/language/external/tests/external_fixture.h"
#include "engine/language/external/tests/fuzz_external_sections.h"
#include "engine/language/objects/user_stack.h"

namespace cvd::test {
namespace {

// Little-endian helpers that spell a section out by hand.
std::string SectionU16(uint16_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
// Low half first: 100000 is 0x000186A0 and becomes A0 86 01 00.
std::string SectionU32(uint32_t v) { return SectionU16(v & 0xFFFF) + SectionU16(v >> 16); }
// A 16-bit length and then the characters without a terminator, so "beta" takes 6 bytes.
std::string SectionString16(const std::string& s) {
  return SectionU16(static_cast<uint16_t>(s.size())) + s;
}

// Entry 0 of the signature is the result, so even a procedure without parameters passes one entry;
// minArgs counts parameters only.
TMemberAttributes SectionMember(const std::string& name, std::vector<TMelloSignatureEntry> signature,
                                int32_t minArgs) {
  TMemberAttributes a;
  a.Name = name;
  a.Signature = std::move(signature);
  a.MinArgs = minArgs;
  return a;
}
TMelloSignatureEntry SectionEntry(TMelloType type, uint8_t mode = 0) {
  TMelloSignatureEntry e;
  e.Type = type;
  e.Mode = mode;
  return e;
}

// EXPECT_EQ because the fatal ASSERT macros cannot be used in a function that returns a value.
std::string Saved(const TCvdExternalCalls& calls) {
  TCvdRamFile file;
  EXPECT_EQ(calls.SaveToStream(file), 0);
  return file.Buffer;
}
// Hands the answer back unchecked, since the tests of damaged sections expect -2.
int16_t Load(TCvdExternalCalls& calls, const std::string& bytes) {
  TCvdRamFile file;
  file.Buffer = bytes;
  return calls.LoadFromStream(file);
}

// Two libraries, three procedures, one of them without library.
void SectionSample(TCvdExternalCalls& calls) {
  // AddFunction answers 1 for each of the three, so 1 means success and not the id. Ids follow the
  // order of declaration: beta 1, Alpha 2, gamma 3.
  ASSERT_EQ(calls.AddFunction(SectionMember("beta", {SectionEntry(mtInteger), SectionEntry(mtString, 2)}, 1),
                              "lib", {tntI2, tntLPStr}),
            1);
  ASSERT_EQ(calls.AddFunction(SectionMember("Alpha", {SectionEntry(0)}, 0), "", {}), 1);
  ASSERT_EQ(calls.AddFunction(
                SectionMember("gamma", {SectionEntry(mtFloat), SectionEntry(mtFloat, 2)}, 0), "other", {tntR4}),
            1);
}

TEST(ExternalSections, BytesAreExact) {
  TCvdExternalCalls calls;
  SectionSample(calls);
  // The single characters are appended as one byte each, zeros included. Alpha has no library, so
  // it adds nothing to the library table and its index is written as -1.
  const std::string expected =
      // names, sorted without regard to case, each with its id
      SectionU32(3) + SectionString16("Alpha") + SectionU16(2) + SectionString16("beta") + SectionU16(1) +
      SectionString16("gamma") + SectionU16(3) +
      // procedures in id order: name, entries {mode, type}, MinArgs, kinds, library
      SectionU32(3) +
      SectionString16("beta") + SectionU16(2) + '\0' + SectionU16(1) + '\2' + SectionU16(3) +
      SectionU16(1) + '\2' + '\x0B' + SectionU32(0) +
      SectionString16("Alpha") + SectionU16(1) + '\0' + SectionU16(0) + SectionU16(0) + '\0' +
      SectionU32(0xFFFFFFFF) +
      // a kind not given takes the type's default (R4 for the result, R8 after)
      SectionString16("gamma") + SectionU16(2) + '\0' + SectionU16(2) + '\2' + SectionU16(2) +
      SectionU16(0) + '\x05' + '\x06' + SectionU32(1) +
      // libraries, handles written as 0
      SectionU32(2) + SectionString16("lib") + SectionU32(0) + SectionString16("other") + SectionU32(0);
  EXPECT_EQ(Saved(calls), expected);

  // Loading keeps ids, types, modes, kinds and libraries: the same bytes.
  TCvdExternalCalls loaded;
  ASSERT_EQ(Load(loaded, expected), 0);
  EXPECT_EQ(Saved(loaded), expected);
  const TCvdExternalFunction* beta = loaded.Function(1);
  ASSERT_NE(beta, nullptr);
  EXPECT_EQ(beta->Attributes.Name, "beta");
  EXPECT_EQ(beta->Attributes.Signature[1].Mode, 2);
  EXPECT_EQ(beta->Attributes.Signature[1].Type, mtString);
  EXPECT_EQ(beta->Attributes.MinArgs, 1);
  EXPECT_EQ(beta->Kinds, (std::vector<uint8_t>{tntI2, tntLPStr}));
  EXPECT_EQ(loaded.Function(2)->LibIndex, -1);
  // Library indices count from 0 while procedure ids count from 1, so "other" is 1 and gamma is 3.
  EXPECT_EQ(loaded.Function(3)->LibIndex, 1);
  EXPECT_EQ(loaded.FindExternalCall("ALPHA"), 2);
  EXPECT_EQ(loaded.Libraries()[1].Name, "other");
}

TEST(ExternalSections, DamagedSectionsAreRefusedAndChangeNothing) {
  TCvdExternalCalls sample;
  SectionSample(sample);
  const std::string good = Saved(sample);
  // The name table is the 4-byte count plus 9, 8 and 9 bytes, so the procedures start at 30.
  // Another 22 bytes of count, name, entries, MinArgs and kinds put beta's library index at 52.
  // Both offsets depend on SectionSample and move when its names or signatures change.
  const size_t functions = 4 + (2 + 5 + 2) + (2 + 4 + 2) + (2 + 5 + 2);
  const size_t firstLibIndex = functions + 4 + 2 + 4 + 2 + 1 + 2 + 1 + 2 + 2 + 2;
  struct Case {
    const char* What;
    size_t At;
    std::string Bytes;
  };
  // Each case breaks one field. Offset 11 is Alpha's id, 40 is beta's entry count, and 23 is the
  // text of "gamma", where "ALPHA" collides with "Alpha" because names ignore case.
  const Case cases[] = {
      {"id 0", 4 + 2 + 5, SectionU16(0)},
      {"id beyond the procedures", 4 + 2 + 5, SectionU16(4)},
      {"a name twice", 23, "ALPHA"},
      {"library index beyond the libraries", firstLibIndex, SectionU32(2)},
      {"library index below -1", firstLibIndex, SectionU32(0xFFFFFFFE)},
      {"no result entry", functions + 4 + 2 + 4, SectionU16(0)},
      {"name count beyond the bytes", 0, SectionU32(100000)},
      {"procedure count beyond the bytes", functions, SectionU32(0x7FFFFFFF)},
      {"name longer than the bytes", 4, SectionU16(0xFFFF)},
  };
  for (const Case& c : cases) {
    std::string bad = good;
    // Replaces as many bytes as it writes, so the rest of the section stays where it was.
    bad.replace(c.At, c.Bytes.size(), c.Bytes);
    TCvdExternalCalls calls;
    // Something must already be declared, or a load that cleared the object before failing would
    // go unnoticed.
    ASSERT_EQ(calls.AddFunction(SectionMember("kept", {SectionEntry(0)}, 0), "k", {}), 1);
    const std::string before = Saved(calls);
    EXPECT_EQ(Load(calls, bad), -2) << c.What;
    EXPECT_EQ(Saved(calls), before) << c.What;
    // The fuzz body aborts the process when one of its own checks fails, so a failure here ends
    // the whole test run.
    FuzzExternalSections(reinterpret_cast<const uint8_t*>(bad.data()), bad.size());
  }
  // Every cut of a good section is refused; the whole one loads.
  for (size_t n = 0; n < good.size(); ++n) {
    TCvdExternalCalls calls;
    // n = 0 is the empty section, which is refused as well.
    EXPECT_EQ(Load(calls, good.substr(0, n)), -2) << n;
  }
  FuzzExternalSections(reinterpret_cast<const uint8_t*>(good.data()), good.size());
}

TEST_F(ExternalTest, LoadedDeclarationsResolveAgainOnFirstUse) {
  ASSERT_EQ(Declare("echo_i2", {mtInteger, false, tntI2}, {{mtInteger, false, tntI2}}), 1);
  // Uses the procedure before saving, so the bytes come from a declaration that has already been
  // resolved.
  EXPECT_EQ(Value(u"echo_i2(-1)").AsInteger(), -1);
  const std::string bytes = Saved(calls);
  calls.Clear();
  EXPECT_EQ(calls.FunctionCount(), 0);
  ASSERT_EQ(Load(calls, bytes), 0);
  EXPECT_EQ(calls.Function(1)->Address, nullptr);
  // This call has to find the address anew. It also shows that the 16-bit kind survived the round
  // trip: 70000 - 65536 = 4464.
  EXPECT_EQ(Value(u"echo_i2(70000)").AsInteger(), 4464);
}

TEST(ExternalSections, TheBlockStackKeepsDeclarationsAroundANestedRun) {
  TCvdExternalCalls calls;
  SectionSample(calls);
  const std::string outer = Saved(calls);
  TCvdStack stack;
  ASSERT_EQ(calls.SaveToStack(stack), 0);
  EXPECT_EQ(stack.BlockCount(), 1u);
  calls.Clear();
  ASSERT_EQ(calls.AddFunction(SectionMember("inner", {SectionEntry(0)}, 0), "x", {}), 1);
  // Takes the block off the stack and replaces the present declarations instead of adding to them,
  // so "inner" is gone afterwards.
  ASSERT_EQ(calls.LoadFromStack(stack), 0);
  EXPECT_EQ(stack.BlockCount(), 0u);
  EXPECT_EQ(Saved(calls), outer);
  EXPECT_EQ(calls.FindExternalCall("inner"), -1);
  // With no block left the load answers -2.
  EXPECT_EQ(calls.LoadFromStack(stack), -2);
}

}  // namespace
}  // namespace cvd::test

// The store's sections in compiled program files and the stacking of its
// tables: round trips, a fixture written by hand from the layout, damaged
// sections, and the store left as it was around loads and nested compiles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/containers/scratch_stack.h"
#include "engine/foundation/containers/sorter.h"
#include "engine/foundation/files/ram_file.h"
#include "engine/language/symbols/symbol_store.h"
#include "engine/language/symbols/tests/fuzz_symbol_sections.h"
#include "engine/language/values/mello_types.h"

namespace cvd {
namespace {

// Little-endian bytes written by hand, independent of the store's codec.
struct Bytes {
  std::string b;
  Bytes& u8(uint8_t v) {
    b.push_back(static_cast<char>(v));
    return *this;
  }
  // Low byte first, so u16(300) appends 0x2C and then 0x01. The chained calls run left to right,
  // which is what fixes the byte order.
  Bytes& u16(uint16_t v) { return u8(v & 0xFF).u8(v >> 8); }
  // Built from two u16 halves with the low one first: u32(4711) is 0x1267 and comes out as 67 12
  // 00 00.
  Bytes& u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
  Bytes& f64(double x) {
    uint64_t bits;
    // Copies the bit pattern instead of converting the number. The shifts below then work on an
    // integer, so the bytes come out the same whatever the byte order of the host.
    std::memcpy(&bits, &x, 8);
    return u32(static_cast<uint32_t>(bits)).u32(static_cast<uint32_t>(bits >> 32));
  }
  Bytes& str(std::string_view s) {
    // A string is a four-byte length followed by its raw bytes without a terminator: str("a")
    // takes five bytes, str("") just the four zero bytes of the length.
    u32(static_cast<uint32_t>(s.size()));
    b.append(s);
    return *this;
  }
  Bytes& zeros(size_t n) {
    b.append(n, '\0');
    return *this;
  }
};

// One stack and one sorter serve every store a test makes. The sorter is built on the stack, so
// the stack has to be declared first; the stores are locals of the tests and are gone before
// either of them.
struct SectionFixture : ::testing::Test {
  TCvdStack stack;
  TCvdSorter sorter{stack};

  std::unique_ptr<TCvdLanguageVariables> NewStore() {
    return std::make_unique<TCvdLanguageVariables>(stack, sorter);
  }
  // Writes the three sections one behind the other into a single file, in the order the loads read
  // them back. A difference between two stores in anything a section carries shows as a difference
  // between two strings.
  static std::string SaveAll(const TCvdLanguageVariables& s) {
    TCvdRamFile file;
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function returning
    // a string does not allow.
    EXPECT_EQ(s.SaveModules(file), 0);
    EXPECT_EQ(s.SaveVariables(file), 0);
    EXPECT_EQ(s.SaveProcedures(file), 0);
    return file.Buffer;
  }
  static TCvdRamFile FileOf(std::string bytes) {
    TCvdRamFile file;
    file.Buffer = std::move(bytes);
    return file;
  }
  // The number has to name an existing variable, as the pointer is used directly.
  static TCvdVariant ValueOf(TCvdLanguageVariables& s, uint16_t n) {
    TCvdVariant v;
    s.GetVariable(n)->GetValue(v);
    return v;
  }
};

// A store with something of every kind.
void Populate(TCvdLanguageVariables& s) {
  int16_t error = 0;
  // The order of the calls below fixes the numbers the tests rely on. The modules become 1 and 2.
  // A new store already holds one variable, so "i" becomes 2, the six constants 3 to 8, "arr" 9,
  // "ref" 10, the statistic 11, "def" 12 and "byref" 13. New entries belong at the end, or those
  // numbers must be adjusted.
  const uint16_t a = s.AddModule("kunden.mod", "/prg/kunden.mod", error, kModulePlain);
  const uint16_t b = s.AddModule("Liste.job", "/prg/Liste.job", error, kModuleJob);
  TCvdArrayHeader h;
  h.DimensionCount = 2;
  // Bounds are the highest index and count from 0, so 2 and 3 mean 3 * 4 = 12 elements; at 8 bytes
  // each that gives the byte size of 96.
  h.Bounds[0] = 2;
  h.Bounds[1] = 3;
  h.ElementSize = 8;
  h.ByteSize = 96;
  TCvdDefinition def{};
  // Neighbouring bytes differ, so a definition that is shifted or cut on its way through a file
  // does not compare equal. The cast keeps the product modulo 256.
  for (size_t i = 0; i < def.size(); ++i) def[i] = static_cast<uint8_t>(i * 7);
  s.BeginModule(a);
  AddDeclaration(s.GetModule(a)->Declarations, "z\xE4hler", {}, {}, 0, kDeclScalar, mtInteger);
  AddDeclaration(s.GetModule(a)->Declarations, "tab", h, {}, 1, kDeclArray, mtFloat);
  s.DeclareVariable("i", false, mtInteger);
  TCvdVariant v;
  // Too large for 32 bits, so a save that kept just the low half would be noticed.
  SetVariantInteger(v, false, -123456789012LL);
  s.DeclareConstant("KI", v);
  SetVariantFloat(v, false, mtFloat, 0.19);
  s.DeclareConstant("KR", v);
  SetVariantString(v, u"Grüße", false);
  s.DeclareConstant("KS", v);
  SetVariantTime(v, 123'456'789);
  s.DeclareConstant("KT", v);
  SetVariantDate(v, 738'000);
  s.DeclareConstant("KD", v);
  SetVariantTimeStamp(v, {20240229, 3'600'000});
  s.DeclareConstant("KTS", v);
  s.DeclareArray("arr", false, h, mtFloat);
  s.DeclareArray("ref", true, h, mtFloat);
  // The length is passed along so that the name is exactly these three raw bytes; statistic names
  // are bytes, not text.
  s.DeclareStatistic(std::string("\xE3\x07\x01", 3), mtFloat, def);
  s.DeclareDefined("def", def, std::string("\xC8\x05\x28\xCF\x21\x29", 6));
  s.DeclareVariable("byref", true, mtString);
  TCvdMelloProc* p = s.AddProcedure("Summe", error);
  p->SetStrictTypes(true);
  p->CodePosition = 4711;
  // The list gets three declarations, but two of them are parameters. The signature covers those
  // two, and the statistic behind them still has to survive the round trip.
  p->ParameterCount = 2;
  p->ResultType = mtFloat;
  AddDeclaration(p->Declarations, "x", {}, {}, 0, kDeclScalar, mtInteger);
  AddDeclaration(p->Declarations, "werte", h, {}, 1, kDeclArray, mtFloat);
  AddDeclaration(p->Declarations, std::string("\xE3\x01", 2), {}, def, 0, kDeclStatistic, mtFloat);
  TCvdReportBlock report;
  // The head and the two blocks get different patterns, so a load that mixes them up or reads one
  // at a wrong offset fails the comparison.
  report.Head.fill(0x5A);
  SetVariantInteger(report.Value, false, 42);
  std::array<uint8_t, kBlockBSize> blockB;
  blockB.fill(0xB1);
  std::array<uint8_t, kBlockCSize> blockC;
  for (size_t i = 0; i < blockC.size(); ++i) blockC[i] = static_cast<uint8_t>(i);
  s.EndModule(report, blockB, blockC);
  s.BeginModule(b);
  s.AddProcedure("Druck", error);
  // The second module ends with a text as its report value. A text is held by reference and is not
  // written, so after a load the type tag is there and the text is empty.
  SetVariantString(report.Value, u"gone", false);
  s.EndModule(report, blockB, blockC);
}

// Saves a full store, loads it into a new one and saves that again. Equal bytes alone would not
// reveal something that both saves leave out, so the fields are compared one by one as well.
TEST_F(SectionFixture, SaveLoadSaveGivesTheSameBytesAndTheSameStore) {
  auto original = NewStore();
  Populate(*original);
  const std::string bytes = SaveAll(*original);

  auto loaded = NewStore();
  TCvdRamFile file = FileOf(bytes);
  ASSERT_EQ(loaded->LoadModules(file), 0);
  ASSERT_EQ(loaded->LoadVariables(file), 0);
  ASSERT_EQ(loaded->LoadProcedures(file), 0);
  // The three loads together have consumed the file to its last byte, so no section leaves a
  // remainder that the next one would misread.
  EXPECT_EQ(file.Position, bytes.size());
  EXPECT_EQ(SaveAll(*loaded), bytes);

  ASSERT_EQ(loaded->ModuleCount(), 2);
  for (uint16_t m = 1; m <= 2; ++m) {
    const TCvdModuleRec& want = *original->GetModule(m);
    const TCvdModuleRec& got = *loaded->GetModule(m);
    EXPECT_EQ(got.Name, want.Name);
    EXPECT_EQ(got.Path, want.Path);
    EXPECT_EQ(got.Kind, want.Kind);
    // The state is compared with a constant and not with the original: a module that comes from a
    // file counts as compiled.
    EXPECT_EQ(got.State, kModuleCompiled);
    EXPECT_EQ(got.Report.Head, want.Report.Head);
    EXPECT_EQ(got.BlockB, want.BlockB);
    EXPECT_EQ(got.BlockC, want.BlockC);
    ASSERT_EQ(got.Declarations.size(), want.Declarations.size());
    for (size_t i = 0; i < got.Declarations.size(); ++i) {
      EXPECT_EQ(got.Declarations[i].Name, want.Declarations[i].Name);
      EXPECT_EQ(got.Declarations[i].ArrayHeader, want.Declarations[i].ArrayHeader);
    }
  }
  EXPECT_EQ(loaded->GetModule(1)->Report.Value.AsInteger(), 42);
  EXPECT_EQ(loaded->GetModule(2)->Report.Value.ValueType(), mtString) << "the tag is kept";
  EXPECT_EQ(loaded->GetModule(2)->Report.Value.Text(), u"") << "but no text travels";

  ASSERT_EQ(loaded->HighestVariableNo(), original->HighestVariableNo());
  for (uint16_t n = 1; n <= loaded->HighestVariableNo(); ++n) {
    const TCvdVariable& want = *original->GetVariable(n);
    const TCvdVariable& got = *loaded->GetVariable(n);
    EXPECT_EQ(got.Name, want.Name) << n;
    EXPECT_EQ(got.Type, want.Type) << want.Name;
    EXPECT_EQ(got.Module, want.Module) << want.Name;
    EXPECT_EQ(got.Flags, want.Flags) << want.Name;
    EXPECT_EQ(TCvdLanguageVariables::VariableKind(&got), TCvdLanguageVariables::VariableKind(&want));
    EXPECT_EQ(loaded->GetVariableDefinition(n), original->GetVariableDefinition(n));
    // Values are compared for read-only variables; for the others the declaration is what has to
    // match. Data, extra part and text are checked separately because each type uses a different
    // one of them.
    if (want.IsReadOnly()) {
      const TCvdVariant w = ValueOf(*original, n), g = ValueOf(*loaded, n);
      EXPECT_EQ(g.ValueType(), w.ValueType()) << want.Name;
      EXPECT_EQ(g.Data(), w.Data()) << want.Name;
      EXPECT_EQ(g.Extra(), w.Extra()) << want.Name;
      EXPECT_EQ(g.Text(), w.Text()) << want.Name;
    }
  }
  // Numbers 9 to 12 come from the order in Populate. The casts also prove that the load made
  // objects of the right class, not just variables with the right kind word.
  EXPECT_EQ(dynamic_cast<TCvdDefVariable*>(loaded->GetVariable(12))->Code(), "\xC8\x05\x28\xCF\x21\x29");
  EXPECT_EQ(dynamic_cast<TCvdArrayVariable*>(loaded->GetVariable(9))->Header().ByteSize, 96);
  // An array passed by reference has no elements of its own, and loading must not allocate any.
  EXPECT_EQ(dynamic_cast<TCvdArrayVariable*>(loaded->GetVariable(10))->Storage(), nullptr);
  EXPECT_EQ(dynamic_cast<TCvdStatisticFunction*>(loaded->GetVariable(11))->Values.size(), 2u);

  ASSERT_EQ(loaded->ProcedureCount(), 2);
  const TCvdMelloProc& p = *loaded->GetProcedure(1);
  EXPECT_EQ(p.Name, "Summe");
  EXPECT_TRUE(p.GetStrictTypes());
  EXPECT_EQ(p.Module, 1);
  EXPECT_EQ(p.CodePosition, 4711u);
  EXPECT_EQ(p.ResultType, mtFloat);
  // "I" stands for the integer x and "A" for the array werte. The third declaration lies beyond
  // the parameter count of 2 and adds nothing.
  EXPECT_EQ(loaded->ProcedureParamSignature(1), "IA");
  EXPECT_EQ(p.Declarations[2].Definition, original->GetProcedure(1)->Declarations[2].Definition);
  EXPECT_EQ(loaded->GetProcedure(2)->Module, 2);
}

// Guards the layout itself. A round trip would still succeed if save and load changed together,
// whereas these bytes do not follow the store's code and would stop matching.
TEST_F(SectionFixture, AHandWrittenFixtureLoadsWithItsNamesNumbersAndValues) {
  Bytes f;
  // Module section: one module with one declaration.
  f.u16(1).str("kunden.mod").str("C:\\prg\\kunden.mod").u8(0);
  // 48 bytes: a 24-byte head, the type tag at 24, the value at 32 with its low half first, and
  // zeros from 40 on.
  f.zeros(24).u16(mtInteger).zeros(2).u32(0).u32(77).u32(0).zeros(8);  // report block
  f.zeros(kBlockBSize).zeros(kBlockCSize);
  // One declaration, then a zero word where the length of the next name would stand. That empty
  // name ends the list; a module without declarations has just this word.
  f.str("z\xE4hler").u16(mtInteger).u16(kDeclScalar).u8(0).zeros(32).u32(0);
  // Variable section: a Real constant and a Date array.
  f.u16(2);
  // Kind, flags, name, type and a one-byte module number, then the 32 bytes of the definition.
  // Being read-only, the constant carries its value at the end.
  f.u16(kDeclScalar).u8(kVarReadOnly).str("MwSt").u16(mtFloat).u8(1).zeros(32).f64(0.19);
  f.u16(kDeclArray).u8(kVarArray).str("Tage").u16(mtDate).u8(1);
  // An array has its header in place of the definition: ten bounds of four bytes, of which the
  // first is 6, then the element size, the byte size and the number of dimensions with three bytes
  // of padding. Bound 6 means 7 elements, and 7 * 4 = 28.
  f.u32(6).zeros(36).u32(4).u32(28).u8(1).zeros(3);
  // Procedure section: one procedure with one parameter.
  f.u16(1).str("Summe").u16(1).u8(1).u32(1234).u16(1).u16(mtInteger);
  // The parameter list has the same form as the declarations of a module and ends with an empty
  // name too.
  f.str("a").u16(mtInteger).u16(kDeclScalar).u8(0).zeros(32).u32(0);

  auto s = NewStore();
  TCvdRamFile file = FileOf(f.b);
  ASSERT_EQ(s->LoadModules(file), 0);
  ASSERT_EQ(s->LoadVariables(file), 0);
  ASSERT_EQ(s->LoadProcedures(file), 0);
  EXPECT_EQ(file.Position, f.b.size());

  // Found although case and extension differ: names are compared without regard to case, and
  // ".mod" is supplied when no extension is given.
  EXPECT_EQ(s->FindModuleByFileName("KUNDEN"), 1);
  EXPECT_EQ(s->GetModule(1)->Declarations.at(0).Name, "z\xE4hler");
  EXPECT_EQ(s->GetModule(1)->Report.Value.AsInteger(), 77);
  // Needed before the lookups below, as variables of a module that is not in the visible list are
  // not found.
  s->AddVisibleModule(1);
  // Number 1, which the built-in variable had in the new store: loading replaces the variables
  // instead of adding to them.
  EXPECT_EQ(s->FindVariable("MwSt"), 1);
  EXPECT_EQ(s->FindVariable("kunden.Tage"), 2);
  EXPECT_EQ(ValueOf(*s, 1).AsFloat(), 0.19);
  EXPECT_TRUE(s->IsReadOnly(1));
  EXPECT_EQ(s->GetArrayBound(2, 1), 6);
  EXPECT_EQ(s->GetArrayElementCount(2), 7);
  auto* tage = dynamic_cast<TCvdArrayVariable*>(s->GetVariable(2));
  TCvdVariant day;
  SetVariantDate(day, 739'000);
  // Index 6 is the last valid one for this bound. That the element can be set shows that the load
  // gave the array its storage, though the file holds no elements.
  EXPECT_EQ(tage->SetElement(std::vector<int32_t>{6}, day), 0);
  EXPECT_EQ(s->FindProcedure("Summe"), 1);
  EXPECT_EQ(s->ProcedureParamSignature(1), "I");
  EXPECT_EQ(s->GetProcedure(1)->CodePosition, 1234u);
  // Saved again, the fixture comes back byte for byte.
  EXPECT_EQ(SaveAll(*s), f.b);
}

// Each load has to be all or nothing: it may replace the tables once the whole section has been
// read, but a failure halfway must not show in the store.
TEST_F(SectionFixture, DamagedSectionsFailAndLeaveTheStoreAsItWas) {
  auto source = NewStore();
  Populate(*source);
  TCvdRamFile sections;
  ASSERT_EQ(source->SaveModules(sections), 0);
  // The position after each save marks where its section ends. The sections can then be cut apart
  // and damaged one at a time, without an earlier one failing first.
  const size_t moduleEnd = sections.Position;
  ASSERT_EQ(source->SaveVariables(sections), 0);
  const size_t variableEnd = sections.Position;
  ASSERT_EQ(source->SaveProcedures(sections), 0);
  const std::string all = sections.Buffer;
  const std::string modules = all.substr(0, moduleEnd);
  const std::string variables = all.substr(moduleEnd, variableEnd - moduleEnd);
  const std::string procedures = all.substr(variableEnd);

  auto target = NewStore();
  Populate(*target);
  const std::string before = SaveAll(*target);
  using TLoad = int16_t (TCvdLanguageVariables::*)(TCvdRamFile&);
  const std::pair<std::string, TLoad> cases[] = {{modules, &TCvdLanguageVariables::LoadModules},
                                                  {variables, &TCvdLanguageVariables::LoadVariables},
                                                  {procedures, &TCvdLanguageVariables::LoadProcedures}};
  for (const auto& [section, load] : cases) {
    // Tries every length from the empty file to one byte short, so the end of the file falls into
    // each field once.
    for (size_t cut = 0; cut < section.size(); ++cut) {
      TCvdRamFile file = FileOf(section.substr(0, cut));
      ASSERT_EQ(((*target).*load)(file), -kErrReadFailed) << "cut at " << cut;
    }
  }
  // Counts beyond the limits, unknown kinds and types nothing can hold.
  const std::string bad[][2] = {
      {"variables 8193", Bytes().u16(8193).zeros(8193 * 60).b},
      {"modules 501", Bytes().u16(501).zeros(501 * 700).b},
      {"kind 5", Bytes().u16(1).u16(5).u8(0).str("x").u16(1).u8(0).zeros(32).b},
      {"type 9", Bytes().u16(1).u16(1).u8(0).str("x").u16(9).u8(0).zeros(32).b},
      {"read-only blob", Bytes().u16(1).u16(1).u8(16).str("x").u16(1000).u8(0).zeros(32).b},
      {"11 dimensions", Bytes().u16(1).u16(2).u8(2).str("x").u16(1).u8(0).zeros(44).u32(0).u8(11).zeros(3).b},
      {"name longer than the rest", Bytes().u16(1).u16(1).u8(0).u32(1u << 31).zeros(40).b},
  };
  // The names decide which load is called: those starting with "modules" go to the module section,
  // the rest to the variables. The entries with a count too large are padded with zeros, so that
  // the limit is tested and not the end of the file.
  for (const auto& [what, bytes] : bad) {
    TCvdRamFile file = FileOf(bytes);
    const int16_t rc = what.rfind("modules", 0) == 0 ? target->LoadModules(file) : target->LoadVariables(file);
    EXPECT_EQ(rc, -kErrReadFailed) << what;
  }
  // One procedure more than the limit of 5000, again with enough bytes behind the count.
  TCvdRamFile procs = FileOf(Bytes().u16(5001).zeros(5001 * 30).b);
  EXPECT_EQ(target->LoadProcedures(procs), -kErrReadFailed);
  // One comparison after all the failures is enough: whatever any of them had left behind would
  // still be in the store.
  EXPECT_EQ(SaveAll(*target), before);
  EXPECT_TRUE(target->IsConsistent());
}

TEST_F(SectionFixture, ASaveBeyondTheRamFileCapFailsAndSaysSo) {
  auto s = NewStore();
  Populate(*s);
  TCvdRamFile file;
  // Leaves room for 100 bytes. The module section is longer than that, as the report blocks of the
  // two modules alone take 96 and the names and paths come on top.
  file.Position = static_cast<size_t>(kMaxRamFileSize) - 100;
  EXPECT_EQ(s->SaveModules(file), -kErrWriteFailed);
  EXPECT_EQ(file.Result, 2);
  EXPECT_LE(file.Buffer.size(), static_cast<size_t>(kMaxRamFileSize));
}

// A module number takes one byte in the variable section. Cut to a byte, 300 would become 44 and
// quietly name another module, so the save has to refuse.
TEST_F(SectionFixture, ModuleNumbersBeyondOneByteAreNotSaved) {
  Bytes f;
  f.u16(300);
  // The smallest record there is: a name, an empty path, a zero kind, the fixed blocks as zeros
  // and the empty name that ends the declarations.
  for (int i = 0; i < 300; ++i) f.str("m" + std::to_string(i)).str("").u8(0).zeros(48 + 36 + 540).u32(0);
  auto s = NewStore();
  TCvdRamFile file = FileOf(f.b);
  ASSERT_EQ(s->LoadModules(file), 0) << "the section allows 500 modules";
  TCvdRamFile out;
  EXPECT_EQ(s->SaveModules(out), -kErrOutOfMemory);
  s->SetCurrentModule(300);
  s->DeclareVariable("x", false, mtInteger);
  // This save is refused for the module number of the single variable "x", independently of the
  // module section above.
  EXPECT_EQ(s->SaveVariables(out), -kErrOutOfMemory);
}

TEST(ReportBlock, ValuesAreStoredByTagAndNeverAsAddresses) {
  TCvdVariant blob, list, text, number, stamp, object, null;
  SetVariantBlob(blob, "abc", 3, false);
  SetVariantList(list);
  AppendToVariantList(list, 9);
  // Long enough that the characters lie outside the string object, where a plain copy of the
  // object would take an address along.
  SetVariantString(text, u"lang genug f\u00FCr den Heap, ganz sicher", false);
  SetVariantFloat(number, false, mtFloat, -2.75);
  SetVariantTimeStamp(stamp, {20240229, 1234});
  SetVariantObject(object, 1003, 77, false);
  SetVariantNull(null);
  for (const TCvdVariant* v : {&blob, &list, &text, &number, &stamp, &object, &null}) {
    TCvdReportBlock block;
    block.Head.fill(0xC3);
    block.Value = *v;
    std::array<uint8_t, kReportBlockSize> bytes;
    // Filled with a non-zero pattern first, so any byte that the encoder leaves unwritten fails
    // the checks for zero.
    bytes.fill(0xEE);
    EncodeReportBlock(block, bytes);
    const TMelloType tag = v->ValueType();
    EXPECT_EQ(bytes[24] | bytes[25] << 8, tag);
    EXPECT_EQ(bytes[26], 0);
    EXPECT_TRUE(std::all_of(bytes.begin() + 40, bytes.end(), [](uint8_t b) { return b == 0; })) << tag;
    const bool byReference = tag == mtString || tag == mtList || tag == mtBlob;
    if (byReference) {
      // For text, list and blob everything behind the tag is zero: neither an address nor a length
      // gets into the file, and equal blocks give equal bytes.
      EXPECT_TRUE(std::all_of(bytes.begin() + 26, bytes.end(), [](uint8_t b) { return b == 0; })) << tag;
    }
    const TCvdReportBlock back = DecodeReportBlock(bytes);
    EXPECT_EQ(back.Head, block.Head);
    EXPECT_EQ(back.Value.ValueType(), tag);
    if (!byReference) {
      EXPECT_EQ(back.Value.Extra(), v->Extra()) << tag;
      EXPECT_EQ(back.Value.Data(), v->Data()) << tag;
    } else {
      // Decoding such a tag has to give an empty value of that type that can be used like any
      // other.
      EXPECT_EQ(back.Value.Text(), u"") << tag;
      EXPECT_TRUE(back.Value.ListItems().empty()) << tag;
    }
  }
}

// ---- state stacking ------------------------------------------------------------------------

// Everything a caller can see of a store, for before/after comparisons.
struct Snapshot {
  uint16_t highest, localBase, mark, current, moduleCount, procedureCount, systemCount;
  int32_t savedLocalBase;
  bool moduleOnly;
  std::vector<uint16_t> visible;
  // Addresses, not contents: after a pop the very same objects must be back in their slots, since
  // callers may still hold pointers to them.
  std::vector<const void*> variables, modules, procedures;
  std::vector<uint8_t> moduleStates;
  // Shows a block that was pushed and not popped again, which no table of the store would reveal.
  size_t stackBlocks;
  bool operator==(const Snapshot&) const = default;
};

Snapshot Take(const TCvdLanguageVariables& s, const TCvdStack& stack) {
  // The values follow the order of the fields. The four empty lists are variables, modules,
  // procedures and module states, filled below; a new field in the structure needs its place here
  // too.
  Snapshot x{s.HighestVariableNo(), s.LocalBase(), s.Mark(), s.CurrentModule(), s.ModuleCount(),
             s.ProcedureCount(), s.SystemVariableCount(), s.SavedLocalBase(), s.ModuleOnly(),
             s.VisibleModules(), {}, {}, {}, {}, stack.BlockCount()};
  for (uint16_t n = 1; n <= s.HighestVariableNo(); ++n) x.variables.push_back(s.GetVariableObject(n));
  for (uint16_t m = 1; m <= s.ModuleCount(); ++m) {
    x.modules.push_back(s.GetModule(m));
    x.moduleStates.push_back(s.GetModule(m)->State);
  }
  for (uint16_t p = 1; p <= s.ProcedureCount(); ++p) x.procedures.push_back(s.GetProcedure(p));
  return x;
}

TEST_F(SectionFixture, VariableStateComesBackUnderTheSameNumbers) {
  auto s = NewStore();
  int freed = 0;
  s->OnFreeObject = [&](int32_t) { ++freed; };
  for (int i = 2; i <= 100; ++i) s->DeclareVariable("v" + std::to_string(i), false, mtInteger);
  // Mark, local scope and mark again, so that both the local base and the mark hold real numbers
  // when the state is pushed and a pop that forgets one of them is noticed.
  s->SetMark(0);
  s->EnterLocalScope();
  s->SetMark(0);
  const Snapshot before = Take(*s, stack);
  s->PushVariableState();
  EXPECT_EQ(s->HighestVariableNo(), 0);
  EXPECT_EQ(s->LocalBase(), kNoNumber);
  EXPECT_EQ(s->Mark(), kNoNumber);
  for (int i = 0; i < 5; ++i) s->DeclareVariable("o" + std::to_string(i), false, mtObject);
  s->PopVariableState();
  EXPECT_EQ(freed, 5) << "the variables made in between are freed";
  EXPECT_TRUE(Take(*s, stack) == before);
  // The hook refers to a local counter that is destroyed before the store, so it is taken off
  // first.
  s->OnFreeObject = nullptr;
}

TEST_F(SectionFixture, NestedCompileLeavesTheStoreAsItWas) {
  auto s = NewStore();
  Populate(*s);
  int16_t error = 0;
  // Gets number 3, behind the two modules of Populate. It is left open in the middle of a
  // procedure, with a mark, a parameter and a local scope, because that is the state a nested
  // compile interrupts.
  const uint16_t outer = s->AddModule("outer.mod", "", error, 0);
  s->BeginModule(outer);
  s->AddVisibleModule(1);
  s->DeclareVariable("o1", false, mtInteger);
  s->SetMark(outer);
  s->DeclareVariable("param", false, mtInteger);
  s->EnterLocalScope();
  const Snapshot before = Take(*s, stack);
  int freed = 0;
  s->OnFreeObject = [&](int32_t) { ++freed; };

  s->BeginNestedCompile();
  // The inner compile starts with empty tables, so its modules and procedures are numbered from 1
  // without touching the outer ones.
  EXPECT_EQ(s->ModuleCount(), 0);
  EXPECT_EQ(s->ProcedureCount(), 0);
  const uint16_t inner = s->AddModule("inner.mod", "", error, 0);
  s->BeginModule(inner);
  for (int i = 0; i < 3; ++i) s->DeclareVariable("n" + std::to_string(i), false, mtObject);
  ASSERT_NE(s->AddProcedure("P", error), nullptr);
  s->EndModule({}, {}, {});
  s->EndNestedCompile();

  EXPECT_EQ(freed, 3);
  EXPECT_TRUE(Take(*s, stack) == before);
  // The inner EndModule marked its own module as compiled; the outer one is still being compiled.
  EXPECT_EQ(s->GetModule(outer)->State, kModuleCompiling);
  s->OnFreeObject = nullptr;
}

TEST_F(SectionFixture, AFailedLoadBetweenPushAndPopRestoresEverything) {
  auto s = NewStore();
  Populate(*s);
  const Snapshot before = Take(*s, stack);
  const std::string bytes = SaveAll(*s);
  s->PushModuleState();
  s->PushVariableState();
  // Three bytes are missing at the very end, so modules and variables load and the procedures
  // fail. The pops then have to discard a store that is half filled.
  TCvdRamFile file = FileOf(bytes.substr(0, bytes.size() - 3));
  ASSERT_EQ(s->LoadModules(file), 0);
  ASSERT_EQ(s->LoadVariables(file), 0);
  ASSERT_EQ(s->LoadProcedures(file), -kErrReadFailed);
  // The states are popped in reverse order of the pushes, since both lie on the same stack.
  s->PopVariableState();
  s->PopModuleState();
  EXPECT_TRUE(Take(*s, stack) == before);
  EXPECT_EQ(SaveAll(*s), bytes);
}

TEST_F(SectionFixture, FuzzBodyTakesSeedsAndDamagedInput) {
  auto s = NewStore();
  Populate(*s);
  const std::string bytes = SaveAll(*s);
  EXPECT_EQ(FuzzSymbolSections(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
  std::string damaged = bytes;
  // The damage adds up, as each round changes one more byte and keeps the earlier ones. The first
  // round turns the module count from 2 into 2 ^ 0x5A = 88. A fault aborts the process, so the
  // return value is 0 for good and bad input alike.
  for (size_t i = 0; i < damaged.size(); i += 37) {
    damaged[i] = static_cast<char>(damaged[i] ^ 0x5A);
    EXPECT_EQ(FuzzSymbolSections(reinterpret_cast<const uint8_t*>(damaged.data()), damaged.size()), 0);
  }
}

}  // namespace
}  // namespace cvd

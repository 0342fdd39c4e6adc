// The miscellaneous group run from compiled text (hand-built code for the
// codes no name reaches): string kernels, rounding, bits, arrays, notes,
// objects, program text through the run hook, the in-memory text, the
// print position and the dBase import hook.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/testing/temp_directory.h"
#include "engine/foundation/time/date_time.h"
#include "engine/language/interpreter/calls.h"
#include "engine/language/io/clipboard.h"
#include "engine/language/objects/exception_class.h"
#include "engine/language/io/mello_file.h"
#include "engine/language/io/ram_text.h"
#include "engine/language/routines/misc_kernels.h"
#include "engine/language/routines/misc_routines.h"
#include "engine/language/routines/tests/routine_fixture.h"
#include "engine/language/values/byte_code.h"
#include "engine/language/values/mello_types.h"
#include "platform/os/path.h"
#include "platform/os/text_codec.h"

namespace cvd::test {
namespace {

class MiscRoutines : public RoutineTest {
 protected:
  // Bound is the highest index, counted from 0, so there is one element more than its number. Bits
  // are packed eight to a byte and rounded up: bound 11 means 12 bits, and (11 + 8) / 8 gives 2
  // bytes. An Integer vector with bound 4 takes 5 * 8 = 40 bytes.
  uint16_t DeclareVector(const char* name, TMelloType type, int32_t bound, int32_t elementSize) {
    TCvdArrayHeader h;
    h.DimensionCount = 1;
    h.Bounds[0] = bound;
    h.ElementSize = elementSize;
    h.ByteSize = type == mtBit ? (bound + 8) / 8 : (bound + 1) * elementSize;
    // Names of the main program's module are the ones a compile finds.
    if (!s.Variables()->IsModuleVisible(0)) s.Variables()->AddVisibleModule(0);
    return static_cast<uint16_t>(s.Variables()->DeclareArray(name, false, h, type));
  }
  // Group 207, Code, then Arguments as they stand in code.
  static std::string Misc(uint8_t code, const std::string& arguments = {}) {
    // The braces build the string from two characters, so a code of 0 stays in it as a byte
    // instead of ending it.
    return std::string{'\xCF', static_cast<char>(code)} + arguments;
  }
  static std::string Text(std::u16string_view text) {
    std::string c;
    (void)AppendStringLiteral(c, text);
    return c;
  }
  std::u16string ErrorText() const { return s.ErrorText(); }
};

// The text compiler takes a text as far as it can; a whole-code evaluation
// of what it wrote is one expression, and anything after it is error 45.
TEST_F(MiscRoutines, CompiledTextsWithMoreThanOneExpressionAreRefusedWhole) {
  // Rows that succeed carry no rest, and the error text is then not looked at.
  struct {
    const char16_t* text;
    uint16_t error;
    const char16_t* rest;  // the error's argument: what was left over
  } cases[] = {
      {u"1 2", kErrTextNotAllowed, u"2"},
      {u"1 + 2)", kErrTextNotAllowed, u")"},
      {u"(1 + 2))", kErrTextNotAllowed, u")"},
      {u"Upper('a') 'b'", kErrTextNotAllowed, u"'b'"},
      {u"(1 + 2)", 0, nullptr},
      {u"Upper('a') + 'b'", 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::u16string(c.text)));
    TCvdVariant v;
    EXPECT_EQ(s.EvaluateDefault(0, Compiled(c.text), v), c.error);
    if (c.rest != nullptr) {
      EXPECT_EQ(ErrorText(), c.rest);
    }
  }
}

// Lengths and counts below zero count as zero, and a length beyond the text takes all of it.
// FillStr repeats its filler from the start and cuts it to fit: two places and three of "xyx" make
// five. Exchange goes from left to right and does not look again at what it inserted, so "aaa"
// becomes "ba". HexStr takes the low 32 bits, and its width is a minimum: 4294967296 + 26 leaves
// 26, which is 1A.
TEST_F(MiscRoutines, StringKernelsOfTheGroup) {
  ExpectTexts({
      {u"FillStr('ab', 'xy', 5)", u"abxyx"},
      {u"FillStr('abcdef', 'x', 3)", u"abc"},
      {u"FillStr('abcdef', '', 3)", u"abcdef"},
      {u"FillStr('abc')", u"abc"},
      {u"FillStr('ab', 'xy', -4)", u""},
      {u"NTimes('ab', 3)", u"ababab"},
      {u"XMal('ab', 0)", u""},
      {u"NTimes('', 5)", u""},
      {u"NTimes('ab', -2)", u""},
      {u"LeftStr('abcdef', 2)", u"ab"},
      {u"Links('abc', 10)", u"abc"},
      {u"LeftStr('abc', -1)", u""},
      {u"RightStr('abcdef', 2)", u"ef"},
      {u"Rechts('abc', 0)", u""},
      {u"Rechts('abc', 9)", u"abc"},
      {u"Exchange('a-b-c', '-', '--')", u"a--b--c"},
      {u"Exchange('aaa', 'aa', 'b')", u"ba"},
      {u"Exchange('abc', '', 'x')", u"abc"},
      {u"HexStr(255, 4)", u"00FF"},
      {u"HexStr(255)", u"FF"},
      {u"HexStr(0)", u"0"},
      {u"HexStr(-1, 2)", u"FFFFFFFF"},
      {u"HexStr(4294967296 + 26, 1)", u"1A"},
      {u"ToHtml('<ä & b>')", u"&lt;&auml; &amp; b&gt;"},
      {u"ToHtml('<ä>', '<>')", u"<&auml;>"},
  });
  // The bound of built texts is an error, not a process out of memory.
  EXPECT_EQ(Run(u"NTimes('abc', 4611686018427387904)"), kErrOutOfMemory);
  // The padding width is bounded like the repeat count above, although the number itself needs a
  // single digit.
  EXPECT_EQ(Run(u"HexStr(1, 9000000000)"), kErrOutOfMemory);
}

// The second argument is a minimum width, so "3,14" may be longer than 1. After the decimals come
// the thousands separator, the filler and the decimal sign, which is a comma by default. The
// filler goes in front of the minus sign: -5 at width 5 gives three stars and then "-5".
TEST_F(MiscRoutines, StrFormatsNumbersWithItsOptions) {
  ExpectTexts({
      {u"Str(3.14159, 1, 2)", u"3,14"},
      {u"Str(42)", u"42"},
      {u"Str(42, 6)", u"    42"},
      {u"Str(1234567.891, 1, 2, '.')", u"1.234.567,89"},
      {u"Str(-5, 5, 0, '', '*')", u"***-5"},
      {u"Str(2.5, 1, 1, '', ' ', '.')", u"2.5"},
  });
  // A text is no number: error 44 names both types.
  EXPECT_EQ(Run(u"Str('x' + 'y')"), kErrTypeMismatch);
  // The type that was given stands first, the one that was wanted second.
  EXPECT_EQ(ErrorText(), u"String->Real");
}

TEST_F(MiscRoutines, RoundHalvesAsTheRulesSay) {
  const std::pair<std::u16string, double> reals[] = {
      {u"Round(2.345, 2)", 2.35}, {u"Round(-2.345, 2)", -2.35}, {u"Round(1.005, 2)", 1.01},
      {u"Round(2.344, 2)", 2.34}, {u"Round(7, 3)", 7.0}, {u"Round(0.125, 2)", 0.13},
      {u"Round(2.5, 400)", 2.5},
  };
  for (const auto& [text, expected] : reals) {
    // Asking for decimals keeps the result a Float even when the number is whole, as with 7. Value
    // leaves its result in the fixture's value, which the next check reads.
    EXPECT_EQ(Value(text).ValueType(), mtFloat) << os::WideToAnsi(text);
    EXPECT_DOUBLE_EQ(value.AsFloat(), expected) << os::WideToAnsi(text);
  }
  const std::pair<std::u16string, int64_t> integers[] = {
      {u"Round(2.5, 0)", 2},  {u"Round(3.5, 0)", 4}, {u"Round(-2.5)", -2},
      {u"Round(2.51)", 3},    {u"Round(-0.4)", 0},   {u"Round(1000000000000000.5)", 1000000000000000},
  };
  for (const auto& [text, expected] : integers) {
    // Without decimals the result changes type to Integer, which is why results too large for 64
    // bits are errors below.
    EXPECT_EQ(Value(text).ValueType(), mtInteger) << os::WideToAnsi(text);
    EXPECT_EQ(value.AsInteger(), expected) << os::WideToAnsi(text);
  }
  EXPECT_EQ(Run(u"Round(1000000000000000000000.0)"), kErrOutOfRange);
  // A negative count of decimals is held to the same range: -1e19 lies below the smallest 64-bit
  // integer, about -9.22e18.
  EXPECT_EQ(Run(u"Round(-10000000000000000000.0, -1)"), kErrOutOfRange);
}

// TestBit sees the low 32 bits and takes its position modulo 32, while the logical and shift
// functions work on all 64 bits. Shifting by 64 or by a negative count gives 0, and a shift
// without a count moves by one. BitAndNot clears in the first number what the second has set: 1100
// without 1010 leaves 0100, which is 4.
TEST_F(MiscRoutines, BitsOfIntegers) {
  const std::pair<std::u16string, int64_t> cases[] = {
      {u"TestBit(2, 33)", 1},                 // bit 33 and 31 is bit 1
      {u"TestBit(2, 1)", 1},
      {u"TestBit(2, 0)", 0},
      {u"TestBit(8589934592, 1)", 0},         // bit 33 of the number lies past the low 32
      {u"TestBit(8589934592 + 1, 32)", 1},    // position 32 is bit 0
      {u"TestBit(-1, 31)", 1},
      {u"BitAnd(12, 10)", 8},
      {u"BitAndNot(12, 10)", 4},
      {u"BitOr(12, 10)", 14},
      {u"BitXor(12, 10)", 6},
      {u"BitNot(0)", -1},
      {u"BitShl(1)", 2},
      {u"BitShl(1, 62)", int64_t{1} << 62},
      {u"BitShl(1, 64)", 0},
      {u"BitShr(-1, 60)", 15},                // zeros come in from the left
      {u"BitShr(-1, 64)", 0},
      {u"BitShr(256, -1)", 0},
      {u"BitOr(BitShl(1, 40), 1)", (int64_t{1} << 40) | 1},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(IntegerOf(text), expected) << os::WideToAnsi(text);
  }
}

TEST_F(MiscRoutines, BitArraysCombineThroughTheRoutines) {
  const uint16_t a = DeclareVector("A", mtBit, 11, 1), b = DeclareVector("B", mtBit, 11, 1);
  // This is a reference to the live buffer, so the checks below see what the routines write
  // without fetching it again.
  std::vector<uint8_t>& bitsA = *s.Variables()->GetArrayBuffer(a);
  *s.Variables()->GetArrayBuffer(b) = {0b0000'1111, 0b0000'0001};
  bitsA = {0b1010'1010, 0b0000'0011};
  // The result goes into the first array and the function itself answers 0. In the low byte
  // 10101010 and 00001111 leave 00001010.
  EXPECT_EQ(IntegerOf(u"BitAnd(A, B)"), 0);
  EXPECT_EQ(bitsA, (std::vector<uint8_t>{0b0000'1010, 0b0000'0001}));
  // Each call works on what the one before left in A: 00001010 or 00001111 gives 00001111, and
  // BitAndNot then clears all that B has set.
  EXPECT_EQ(IntegerOf(u"BitOr(A, B)"), 0);
  EXPECT_EQ(bitsA, (std::vector<uint8_t>{0b0000'1111, 0b0000'0001}));
  EXPECT_EQ(IntegerOf(u"BitAndNot(A, B)"), 0);
  EXPECT_EQ(bitsA, (std::vector<uint8_t>{0, 0}));
  // The type probe changes nothing.
  bitsA = {0xFF, 0x0F};
  EXPECT_EQ(Run(u"BitAnd(A, B)", 0), 0);
  EXPECT_EQ(bitsA, (std::vector<uint8_t>{0xFF, 0x0F}));
  // An Integer array is no Bit array.
  DeclareVector("I", mtInteger, 3, 8);
  EXPECT_EQ(Run(u"BitAnd(A, I)"), kErrTypeMismatch);
  // The slot letters: save into a slot, restore from it; the count of set
  // bits comes back as a negative status in the error field.
  auto slot = [&](uint8_t code, int64_t argument) {
    // The argument list is built by hand: the array as a variable element with its number, one
    // further byte, a comma and the integer argument. The result is cast to a signed 16-bit number
    // because the error field is unsigned: 65533 there reads as -3.
    std::string c = "(";
    AppendWordElement(c, TCvdCodeKind::kArrayVariable, a);
    c += std::string(1, '\x01') + ",";
    AppendIntegerLiteral(c, argument);
    return static_cast<int16_t>(RunCode(Misc(code, c + ")")));
  };
  bitsA = {0b0000'0111, 0};
  EXPECT_EQ(slot(76, 21), -3);
  // A is emptied so that the three bits found after the restore must have come out of the slot.
  bitsA = {0, 0};
  EXPECT_EQ(slot(78, 0), 0);
  EXPECT_EQ(slot(77, 5), -3);  // 21 mod 16
  EXPECT_EQ(bitsA[0], 0b0000'0111);
}

TEST_F(MiscRoutines, ArraysBoundsSizesSortsAndSearches) {
  DeclareVector("A", mtInteger, 4, 8);
  // The first argument is the dimension, counted from 1, and the answer is the highest index, not
  // the number of elements.
  EXPECT_EQ(IntegerOf(u"High(1, A)"), 4);
  for (const char16_t* text : {u"High(0, A)", u"High(11, A)"}) {
    EXPECT_EQ(Run(text), kErrBadParameter) << os::WideToAnsi(text);
    EXPECT_EQ(ErrorText(), u"Dimension");
  }
  EXPECT_EQ(Run(u"High(1, 5)"), kErrArrayExpected);
  EXPECT_EQ(Run(u"Redim(A, 9)"), 0);
  EXPECT_EQ(IntegerOf(u"High(1, A)"), 9);
  EXPECT_EQ(Run(u"Redim(A, 20)", 0), 0);  // the probe leaves the array alone
  // Still 9: had the probe resized the array, this would be 20.
  EXPECT_EQ(IntegerOf(u"High(1, A)"), 9);
  EXPECT_EQ(Run(u"A[3] := 7"), 0);
  // The answer says whether the value was found, not where: 7 stands at index 3 and the result is
  // 1.
  EXPECT_EQ(IntegerOf(u"InArray(7, A)"), 1);
  // A Float is compared by value with the Integer elements, whereas a text is refused even if it
  // reads as a number.
  EXPECT_EQ(IntegerOf(u"InArray(7.0, A)"), 1);
  EXPECT_EQ(IntegerOf(u"InArray(8, A)"), 0);
  EXPECT_EQ(Run(u"InArray('7', A)"), kErrTypeMismatch);
  EXPECT_EQ(ErrorText(), u"String -> Integer");
  EXPECT_EQ(Run(u"ClrArray(A)"), 0);
  EXPECT_EQ(IntegerOf(u"InArray(7, A)"), 0);

  DeclareVector("S", mtString, 3, 4);
  for (const char16_t* text : {u"S[0] := 'kiwi'", u"S[1] := 'apfel'", u"S[2] := 'birne'"}) {
    ASSERT_EQ(Run(text), 0);
  }
  EXPECT_EQ(IntegerOf(u"InArray('apfel', S)"), 1);
  // The 2 is the last index to sort, not a count. Sorting two elements would leave kiwi at index 1
  // and birne at index 2; the order checked below needs all three.
  EXPECT_EQ(IntegerOf(u"StrSort(S, 2)"), 0);
  ExpectTexts({{u"S[0]", u"apfel"}, {u"S[1]", u"birne"}, {u"S[2]", u"kiwi"}});
  EXPECT_EQ(Run(u"StrSort(A, 2)"), kErrTypeMismatch);
  EXPECT_EQ(ErrorText(), u"Integer->String");
}

TEST_F(MiscRoutines, NotesKeepTheirText) {
  EXPECT_EQ(TextOf(u"Note('x')"), u"x");
  EXPECT_EQ(TextOf(u"Note"), u"x");
  EXPECT_EQ(TextOf(u"Note"), u"x");
  const std::u16string longText(300, u'n');
  // The call hands back the whole text, but 255 characters are kept for the next reading, so 300
  // go in and 255 come out.
  EXPECT_EQ(Value(u"Note('" + longText + u"')").Text(), longText);
  EXPECT_EQ(TextOf(u"Note"), longText.substr(0, 255));
  // Code 72 hands its text out once.
  ASSERT_EQ(RunCode(Misc(72, "(" + Text(u"einmal") + ")")), 0);
  EXPECT_EQ(value.Text(), u"einmal");
  ASSERT_EQ(RunCode(Misc(72)), 0);
  EXPECT_EQ(value.Text(), u"einmal");
  ASSERT_EQ(RunCode(Misc(72)), 0);
  EXPECT_EQ(value.Text(), u"");
  // Code 72 keeps its text apart from Note, so the calls above have not disturbed it.
  EXPECT_EQ(TextOf(u"Note"), longText.substr(0, 255));
}

TEST_F(MiscRoutines, CodesWithoutARoutineGiveNoValueAndNoError) {
  for (const uint8_t code : {0, 4, 200, 255}) {
    EXPECT_EQ(RunCode(Misc(code)), 0) << int{code};
  }
  // A code that has a routine does give a value through the same hand-built form, so the quiet
  // results above are not a fault of the form.
  ASSERT_EQ(RunCode(Misc(24)), 0);
  EXPECT_GT(value.AsInteger(), 0);
}

// An automation object that merely counts its references. It starts at 0 and does not delete
// itself at 0, so it can live on the stack or inside the factory and its count can be read after
// the last release.
class TCountingAutomation final : public ICvdAutomationObject {
 public:
  uint32_t AddRef() override { return ++references; }
  uint32_t Release() override { return --references; }
  int32_t DispId(std::u16string_view, int32_t& id) override {
    id = 1;
    return 0;
  }
  int32_t Invoke(int32_t, TCvdOleInvokeKind, std::span<const TCvdVariant>, TCvdOleResult&) override {
    return 0;
  }
  std::u16string Message(int32_t) override { return {}; }
  std::atomic<uint32_t> references{0};
};

class TOneClassFactory final : public ICvdAutomationFactory {
 public:
  ICvdAutomationObject* Create(std::u16string_view progId) override {
    if (progId != u"Word.Application") return nullptr;
    // The caller receives a reference of its own, which the variant holding the object gives back
    // when it is cleared.
    object.AddRef();
    return &object;
  }
  TCountingAutomation object;
};

TEST_F(MiscRoutines, ValuesAndObjects) {
  EXPECT_EQ(IntegerOf(u"IsUndef(Null)"), 1);
  EXPECT_EQ(IntegerOf(u"IsUndef(0)"), 0);
  EXPECT_EQ(IntegerOf(u"IsUndef"), 0);
  EXPECT_EQ(IntegerOf(u"Calc(2 * 21)"), 42);
  EXPECT_EQ(TextOf(u"Wert('a' + 'b')"), u"ab");
  EXPECT_EQ(IntegerOf(u"Assigned(Null)"), 0);
  EXPECT_EQ(Run(u"Assigned(5)"), kErrTypeMismatch);
  EXPECT_EQ(ErrorText(), u"Integer->Object");
  EXPECT_EQ(Run(u"Assigned(5)", 0), 0);  // the probe is quiet outside strict types

  // The class has to be registered before CreateObject can find it by name. The lookup ignores
  // case, as 'exception' further down shows.
  const TMelloType exception = RegisterExceptionClass();
  ASSERT_NE(exception, 0);
  EXPECT_EQ(Value(u"CreateObject('Exception')").ValueType(), exception);
  EXPECT_NE(value.ObjectId(), 0);
  EXPECT_EQ(IntegerOf(u"Assigned(CreateObject('exception'))"), 1);
  EXPECT_EQ(Run(u"CreateObject('NoSuchClass')"), kErrUnknownClass);
  EXPECT_EQ(ErrorText(), u"NoSuchClass");
  // Nothing registered: no automation object can be made.
  EXPECT_EQ(Run(u"CreateOleObject('Word.Application')"), kErrUnknownClass);
  // The probe needs no factory: it answers with the type alone, and nothing is created.
  EXPECT_EQ(Run(u"CreateOleObject('Word.Application')", 0), 0);
  EXPECT_EQ(value.ValueType(), mtOleObject);
  TOneClassFactory factory;
  s.Registry().SetAutomationFactory(&factory);
  EXPECT_EQ(Run(u"CreateOleObject('Word.Application')"), 0);
  EXPECT_EQ(value.Disp(), &factory.object);
  EXPECT_EQ(factory.object.references, 1u);
  EXPECT_EQ(Run(u"CreateOleObject('Excel.Application')"), kErrUnknownClass);
  // The variant has to let go of the object before the factory, which contains it, leaves scope.
  ClearVariant(value);
  EXPECT_EQ(factory.object.references, 0u);
  // The registry was given the address of a local variable, so it is taken back before the test
  // ends.
  s.Registry().SetAutomationFactory(nullptr);
}

TEST_F(MiscRoutines, GuidsDatesAndTimes) {
  const std::u16string guid = TextOf(u"NewGuid");
  // Braces, hyphens after 8, 4, 4 and 4 digits, version 4, variant 1.
  const std::string form = "{########-####-4###-V###-############}";
  ASSERT_EQ(guid.size(), form.size());
  for (size_t i = 0; i < form.size(); ++i) {
    const char c = static_cast<char>(guid[i]);
    // Letters count as digits in upper case alone.
    const bool hex = std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F');
    if (form[i] == '#') EXPECT_TRUE(hex) << i;
    else if (form[i] == 'V') EXPECT_TRUE(c == '8' || c == '9' || c == 'A' || c == 'B') << c;
    else EXPECT_EQ(c, form[i]) << i;
  }
  EXPECT_NE(TextOf(u"NewGuid"), guid);
  ASSERT_EQ(Run(u"NewGuid", 0), 0);
  EXPECT_EQ(value.Text(), u"{00000000-0000-0000-0000-000000000000}");

  const TCvdDayNumber before = DateToDayNumber(Today());
  ASSERT_EQ(Value(u"Today").ValueType(), mtDate);
  EXPECT_GE(value.AsInteger(), before);
  // Midnight may pass between the two readings of the clock, so the following day is accepted too.
  EXPECT_LE(value.AsInteger(), before + 1);
  ASSERT_EQ(Value(u"Now").ValueType(), mtTime);
  EXPECT_GE(value.AsTicks(), 0);
  EXPECT_LT(value.AsTicks(), 24 * 3600 * kTicksPerSecond);
}

TEST_F(MiscRoutines, ProgramTextReachesTheRunHook) {
  std::vector<std::u16string> runs;
  // The hook notes each text and answers 7, a number that shows below where its answer is passed
  // on. It refers to the local runs and is taken out again at the end of the test.
  s.OnRunProgram = [&](std::u16string_view text) {
    runs.emplace_back(text);
    return int16_t{7};
  };
  DeclareVector("P", mtString, 3, 4);
  ASSERT_EQ(Run(u"P[0] := 'x := 1'"), 0);
  ASSERT_EQ(Run(u"P[1] := 'y := 2'"), 0);
  EXPECT_EQ(IntegerOf(u"ExecProg(P)"), 0);  // the array's run answers 0 whatever the hook says
  ASSERT_EQ(runs.size(), 1u);
  // Each filled element becomes a line ending in CR LF. The array has four elements, and the two
  // empty ones add nothing.
  EXPECT_EQ(runs[0], u"x := 1\r\ny := 2\r\n");

  testing_support::TTempDirectory dir;
  const std::string file = os::EngineName(dir.Native("prog.txt"));
  {
    // The inner block closes the stream, so the text is on disk before ExecProg reads the file.
    // Binary mode keeps the line ends as written.
    std::ofstream out(dir.Native() + "/prog.txt", std::ios::binary);
    out << "a := 1\r\nb := 2\r\n";
  }
  EXPECT_EQ(IntegerOf(u"ExecProg('" + os::AnsiToWide(file) + u"')"), 7);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[1], u"a := 1\r\nb := 2\r\n");
  // A missing file is reported as the function's value; the evaluation itself does not fail.
  EXPECT_EQ(IntegerOf(u"ExecProg('" + os::AnsiToWide(os::EngineName(dir.Native("fehlt.txt"))) + u"')"),
            kErrFileNotFound);
  Texts().Text.RamTextRewrite();
  Texts().Text.RamTextWriteLn(u"c := 3");
  // The name RAMTEXT selects the in-memory text instead of a file, and the hook's answer comes
  // through as it does for files.
  EXPECT_EQ(IntegerOf(u"ExecProg('RAMTEXT', 0)"), 7);
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[2], u"c := 3\r\n");
  // The probe runs nothing; an array of another type runs nothing.
  EXPECT_EQ(Run(u"ExecProg(P)", 0), 0);
  DeclareVector("N", mtInteger, 3, 8);
  EXPECT_EQ(Run(u"ExecProg(N)"), kErrTypeMismatch);
  EXPECT_EQ(ErrorText(), u"<unknown> -> String[]");
  EXPECT_EQ(runs.size(), 3u);
  // Without a runner nothing runs.
  s.OnRunProgram = nullptr;
  EXPECT_EQ(IntegerOf(u"ExecProg('RAMTEXT')"), kErrNotSupported);
}

TEST_F(MiscRoutines, InMemoryTextClipboardAndHandles) {
  Texts().Text.RamTextRewrite();
  Texts().Text.RamTextWrite(u"Hallo NAME, hallo NAME");
  // One call replaces the first occurrence and leaves the second for the next call. The answer is
  // 0 when something was replaced and 1 when the text was not found.
  EXPECT_EQ(IntegerOf(u"Subst('NAME', 'Welt')"), 0);
  EXPECT_EQ(Texts().Text.Text(), u"Hallo Welt, hallo NAME");
  // With 1 as third argument the new text is escaped for HTML before it goes in.
  EXPECT_EQ(IntegerOf(u"Subst('NAME', '<b>', 1)"), 0);
  EXPECT_EQ(Texts().Text.Text(), u"Hallo Welt, hallo &lt;b&gt;");
  EXPECT_EQ(IntegerOf(u"Subst('fehlt', 'x')"), 1);
  EXPECT_EQ(IntegerOf(u"Subst('Welt', 'x')"), 0);
  EXPECT_EQ(IntegerOf(u"Subst('x', 'y')"), 0);
  EXPECT_EQ(Run(u"Subst('Hallo', 'Tag')", 0), 0);  // the probe changes nothing
  EXPECT_EQ(Texts().Text.Text(), u"Hallo y, hallo &lt;b&gt;");
  // A relation handle that names nothing.
  EXPECT_EQ(IntegerOf(u"Subst('Hallo', 99, 1)"), -2);

  EXPECT_EQ(IntegerOf(u"Text2Clip"), 0);
  std::u16string clip;
  ASSERT_TRUE(s.Registry().Clipboard().getUnicodeText(clip));
  EXPECT_EQ(clip, u"Hallo y, hallo &lt;b&gt;");
  ASSERT_TRUE(s.Registry().Clipboard().setUnicodeText(u"vom Klemmbrett"));
  // The clipboard's text takes the place of the whole in-memory text; nothing is appended.
  EXPECT_EQ(IntegerOf(u"Clip2Text"), 0);
  EXPECT_EQ(Texts().Text.Text(), u"vom Klemmbrett");
  EXPECT_EQ(IntegerOf(u"NHandles"), Texts().Files.FreeHandleCount());
}

TEST_F(MiscRoutines, PrintPositionGoesThroughItsHooks) {
  // Without hooks the functions answer 0 and raise no error.
  EXPECT_EQ(IntegerOf(u"GotoXY(3, 4)"), 0);
  EXPECT_EQ(IntegerOf(u"WhereX"), 0);
  int64_t x = 0, y = 0;
  // The position lives in the two locals, so the checks can see whether the hook ran. Its answer 1
  // becomes the value of GotoXY.
  s.Registry().SetPrintPositionHooks({[&](int64_t nx, int64_t ny) {
                                        x = nx;
                                        y = ny;
                                        return int16_t{1};
                                      },
                                      [&] { return static_cast<int16_t>(x); },
                                      [&] { return static_cast<int16_t>(y); }});
  EXPECT_EQ(IntegerOf(u"GotoXY(3, 4)"), 1);
  EXPECT_EQ(IntegerOf(u"WhereX"), 3);
  EXPECT_EQ(IntegerOf(u"WhereY"), 4);
  EXPECT_EQ(Run(u"GotoXY(7, 8)", 0), 0);
  // The probe answers 1 without calling the hook: x keeps the 3 of the call before.
  EXPECT_EQ(value.AsInteger(), 1);
  EXPECT_EQ(x, 3);
  // The hooks refer to x and y, so they are removed before these leave scope.
  s.Registry().SetPrintPositionHooks({});
}

TEST_F(MiscRoutines, DbfToDatCallsTheImportHook) {
  EXPECT_EQ(Run(u"DbfToDat('a.dbf', 'a.dat')"), kErrNotSupported);
  std::string seen;
  TCvdDBaseHooks hooks;
  hooks.ImportDBaseFile = [&](TCvdSessionHandle, std::string_view dbf, std::string_view dat) {
    seen = std::string(dbf) + ">" + std::string(dat);
    // A failing import answers -1, which the routine turns into kErrorAlreadyRecorded.
    return static_cast<int16_t>(dbf == "gut.dbf" ? 0 : -1);
  };
  s.Registry().SetDBaseHooks(hooks);
  EXPECT_EQ(IntegerOf(u"DbfToDat('gut.dbf', 'gut.dat')"), 0);
  EXPECT_EQ(seen, "gut.dbf>gut.dat");
  EXPECT_EQ(Run(u"DbfToDat('schlecht.dbf', 'x.dat')"), kErrorAlreadyRecorded);
  // Emptied so that a call of the hook during the probe would leave a trace.
  seen.clear();
  EXPECT_EQ(Run(u"DbfToDat('gut.dbf', 'gut.dat')", 0), 0);
  EXPECT_TRUE(seen.empty());
  s.Registry().SetDBaseHooks({});
}

// File facts are 0 without a session, while number, name and private directory come from the
// services object.
TEST_F(MiscRoutines, SessionFactsWithoutASession) {
  EXPECT_EQ(IntegerOf(u"FileNo"), 0);
  EXPECT_EQ(IntegerOf(u"MaxFile"), 0);
  EXPECT_EQ(IntegerOf(u"FindTable('Kunden')"), 0);
  EXPECT_EQ(IntegerOf(u"UserNo"), services_->SessionId);
  services_->SessionName = "Platz 3";
  EXPECT_EQ(TextOf(u"NetId"), u"Platz 3");
  EXPECT_EQ(Run(u"NetId", 0), 0);
  EXPECT_EQ(value.Text(), u"");
  EXPECT_EQ(TextOf(u"PrivDir"), os::AnsiToWide(services_->TempPath()));
  EXPECT_EQ(IntegerOf(u"Halt"), 1);
}

}  // namespace
}  // namespace cvd::test

namespace cvd::test {
namespace {

TEST(MiscKernels, VariantToOleFollowsTheComponentModel) {
  TCvdVariant v;
  SetVariantInteger(v, false, 7);
  EXPECT_EQ(VariantToOle(v).Kind, kOleInt32);
  // 2147483648 is the first number past the signed 32-bit range, so the result widens to 64 bits.
  SetVariantInteger(v, false, int64_t{1} << 31);
  TCvdOleResult ole = VariantToOle(v);
  EXPECT_EQ(ole.Kind, kOleInt64);
  EXPECT_EQ(ole.Integer, int64_t{1} << 31);
  SetVariantFloat(v, false, mtFloat, 2.5);
  EXPECT_EQ(VariantToOle(v).Kind, kOleDouble);
  SetVariantString(v, u"\u03A9", false);
  EXPECT_EQ(VariantToOle(v).Text, u"\u03A9");
  SetVariantNull(v);
  EXPECT_EQ(VariantToOle(v).Kind, kOleNull);
  ClearVariant(v);
  EXPECT_EQ(VariantToOle(v).Kind, kOleEmpty);
  // Serial day numbers of the component model: 1 January 2000 is 36526.
  SetVariantDate(v, DateToDayNumber(EncodeDatePacked(2000, 1, 1)));
  ole = VariantToOle(v);
  EXPECT_EQ(ole.Kind, kOleDate);
  EXPECT_DOUBLE_EQ(ole.Real, 36526.0);
  TCvdTimeStamp ts;
  // Day 0 of the serial numbers is 30 December 1899, so this date is day 1. The time is in
  // milliseconds: six hours are a quarter of a day, which makes 1.25.
  ts.Date = EncodeDatePacked(1899, 12, 31);
  ts.Time = 6 * 3600 * 1000;
  SetVariantTimeStamp(v, ts);
  EXPECT_DOUBLE_EQ(VariantToOle(v).Real, 1.25);
  // A time alone is counted in ticks and becomes the fraction of a day, with no whole days in
  // front.
  SetVariantTime(v, 12 * 3600 * kTicksPerSecond);
  EXPECT_DOUBLE_EQ(VariantToOle(v).Real, 0.5);
  // An object of the language itself has no counterpart here and is passed as empty.
  SetVariantObject(v, mtObject, 3, false);
  EXPECT_EQ(VariantToOle(v).Kind, kOleEmpty);
  // The receiver takes over one reference of its own.
  TCountingAutomation automation;
  SetVariantOleObject(v, &automation, false);
  ole = VariantToOle(v);
  EXPECT_EQ(ole.Kind, kOleDispatch);
  // One reference belongs to the variant and one to the result. Each has to be given back
  // separately before the count returns to 0.
  EXPECT_EQ(automation.references, 2u);
  ole.Dispatch->Release();
  ClearVariant(v);
  EXPECT_EQ(automation.references, 0u);
}

}  // namespace
}  // namespace cvd::test

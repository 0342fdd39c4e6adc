// CvdCode: hand-written golden byte strings walked element by element, the
// writers against them, prefixes and random bytes that must walk cleanly or
// answer 41, and the writers' limits.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine/language/values/byte_code.h"

namespace cvd {

// The fuzz target's body (fuzz_byte_code_walker.cpp).
int FuzzByteCodeWalker(const uint8_t* data, size_t size);

namespace {

// T = table handle 1, columns a = 2, b = 3; variables x = 4, y = 5, n = 6.
std::string Bytes(std::initializer_list<int> bytes) {
  // Taking ints lets characters and values above 127 stand in one list, and push_back keeps the
  // zero bytes at which a C string would end.
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

// One expected stop of the walker: the kind byte, the length including that byte and its operands,
// and the nesting depth, left at 0 for elements outside any nested code.
struct TStep {
  int kind;
  size_t length;
  int depth = 0;
};

struct TGolden {
  const char* name;
  std::string code;
  std::vector<TStep> steps;
};

// The order matters: other tests pick entries by index. Words are stored low byte first, and a
// skip counts the bytes after its own three: 0xFC, 7, 0 covers a column (4), an operator (1) and a
// small integer (2). In a Choice the count of parts is followed by the 1-based starts of the
// second and later parts and then the length of the whole list, 15, or 16 with the closing zero
// byte of the text form.
std::vector<TGolden> Goldens() {
  return {
      {"a + b * 2",
       Bytes({0xB9, 1, 2, 0, '+', 0xB9, 1, 3, 0, '*', 'D', 2}),
       {{0xB9, 4}, {'+', 1}, {0xB9, 4}, {'*', 1}, {'D', 2}}},
      {"Name = 'x', Age > 30 \\ Vip",
       Bytes({0xB9, 1, 2, 0,    0x82, 'A', 1,    0,    'x', 0, ',',  0xFC, 7, 0, 0xB9,
              1,    3, 0, 0x85, 'D',  30,  '\\', 0xFC, 4,   0, 0xB9, 1,    4, 0}),
       {{0xB9, 4},
        {0x82, 1},
        {'A', 5},
        {',', 1},
        {0xFC, 3},
        {0xB9, 4},
        {0x85, 1},
        {'D', 2},
        {'\\', 1},
        {0xFC, 3},
        {0xB9, 4}}},
      {"Upper(Name)",
       Bytes({0xC9, 3, '(', 0xB9, 1, 2, 0, ')'}),
       {{0xC9, 2}, {'(', 1}, {0xB9, 4}, {')', 1}}},
      {"x := y + 1",
       Bytes({0xFF, 4, 0, 0xFD, 0xFF, 5, 0, '+', 'D', 1}),
       {{0xFF, 3}, {0xFD, 1}, {0xFF, 3}, {'+', 1}, {'D', 2}}},
      {"k in [1, 2]",
       Bytes({0xB9, 1, 2, 0, 0x8A, 0xE0, 5, 0, 0, 0, 'D', 1, ',', 'D', 2}),
       {{0xB9, 4}, {0x8A, 1}, {0xE0, 10}, {'D', 2, 1}, {',', 1, 1}, {'D', 2, 1}}},
      {"Choice(n, 'a', 'b'), token compiler",
       Bytes({0xD5, 3,   0, 5, 0,   11, 0,   15,  0, 0xFF, 6,   0,
              ',',  'A', 1, 0, 'a', 0,  ',', 'A', 1, 0,    'b', 0}),
       {{0xD5, 9}, {0xFF, 3}, {',', 1}, {'A', 5}, {',', 1}, {'A', 5}}},
      {"Choice(n, 'a', 'b'), text compiler",
       Bytes({0xD5, 3, 0, 5,   0, 11,  0,   16, 0, 0xFF, 6, 0,   ',',
              'A',  1, 0, 'a', 0, ',', 'A', 1,  0, 'b',  0, 0x00}),
       {{0xD5, 9}, {0xFF, 3}, {',', 1}, {'A', 5}, {',', 1}, {'A', 5}, {0x00, 1}}},
      {"255", Bytes({'D', 255}), {{'D', 2}}},
      {"256", Bytes({'C', 0x00, 0x01}), {{'C', 3}}},
      {"65536", Bytes({'B', 0, 0, 1, 0, 0, 0, 0, 0}), {{'B', 9}}},
      {"-1", Bytes({'B', 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), {{'B', 9}}},
      {"''", Bytes({'A', 0, 0}), {{'A', 3}}},
      {"two-step link path", Bytes({0xFE, 2, 1, 5, 0, 2, 1, 0, 3, 7, 0}), {{0xFE, 11}}},
  };
}

// Collects every element until Next stops answering a positive value, and hands that last answer
// back in rc, so a caller can tell a clean end (0) from code cut short (-41).
std::vector<TStep> Walk(std::string_view code, int16_t& rc) {
  std::vector<TStep> steps;
  TCvdElementWalker walker(code);
  TCvdCodeElement e;
  size_t expected = 1;
  while ((rc = walker.Next(e)) > 0) {
    // Positions are 1-based, and the outer elements must follow one another without a gap. Nested
    // ones are left out because the length of their container already covers them: the 10 bytes of
    // a value list include the items reported after it at depth 1.
    if (e.Depth == 0) {
      EXPECT_EQ(e.Position, expected);
      expected = e.Position + e.Length;
    }
    steps.push_back({e.Kind, e.Length, e.Depth});
  }
  return steps;
}

TEST(ByteCode, GoldenStringsWalkElementByElement) {
  for (const TGolden& golden : Goldens()) {
    SCOPED_TRACE(golden.name);
    int16_t rc;
    const std::vector<TStep> steps = Walk(golden.code, rc);
    EXPECT_EQ(rc, 0);
    // Has to be an ASSERT, since the loop indexes both lists by the same i.
    ASSERT_EQ(steps.size(), golden.steps.size());
    for (size_t i = 0; i < steps.size(); ++i) {
      EXPECT_EQ(steps[i].kind, golden.steps[i].kind) << i;
      EXPECT_EQ(steps[i].length, golden.steps[i].length) << i;
      EXPECT_EQ(steps[i].depth, golden.steps[i].depth) << i;
    }
  }
}

TEST(ByteCode, DecodedElementsCarryTheirOperands) {
  // x := $T.b + 'x' + 300, then a value list whose item is decoded inside it.
  const std::string code = Bytes({0xFF, 4, 0, 0xFD, 0xB9, 1, 3, 0, '+', 'A', 1, 0, 'x', 0, '+',
                                  'C', 0x2C, 0x01, 0x8A, 0xE0, 2, 0, 0, 0, 'D', 7});
  TCvdElementDecoder decoder(code);
  TCvdDecodedElement d;
  std::vector<TCvdDecodedElement> all;
  int16_t rc;
  while ((rc = decoder.Next(d)) > 0) all.push_back(d);
  EXPECT_EQ(rc, 0);
  // Nine elements at the outer level and, as the last, the item 7 inside the value list.
  ASSERT_EQ(all.size(), 10u);
  EXPECT_EQ(all[0].Operands.Integer, 4);
  EXPECT_EQ(all[2].Operands.Table, 1);
  EXPECT_EQ(all[2].Operands.Column, 3);
  EXPECT_EQ(all[4].Operands.Text, u"x");
  // The bytes 0x2C, 0x01 are 44 + 256 = 300.
  EXPECT_EQ(all[6].Operands.Integer, 300);
  EXPECT_EQ(all[9].Element.Depth, 1);
  EXPECT_EQ(all[9].Operands.Integer, 7);

  // One element alone: the interpreter's reading of the same bytes.
  TCvdDecodedElement alone;
  // Takes the 1-based position the decoder reported, so 0 lies before the code and size() + 1 just
  // past it.
  ASSERT_TRUE(DecodeElementAt(code, all[6].Element.Position, alone));
  EXPECT_EQ(alone.Operands.Integer, 300);
  EXPECT_EQ(alone.Element.Length, 3u);
  // Outside the code, or an element cut short, decodes to nothing.
  EXPECT_FALSE(DecodeElementAt(code, 0, alone));
  EXPECT_FALSE(DecodeElementAt(code, code.size() + 1, alone));
  // Position 10 is the string literal; with 11 bytes left only the first half of its length word
  // is there.
  EXPECT_FALSE(DecodeElementAt(code.substr(0, 11), 10, alone));
}

TEST(ByteCode, WritersProduceTheGoldenStrings) {
  const auto goldens = Goldens();
  std::string code;
  // The writer picks the shortest form: one byte up to 255, two bytes for 256, and eight for
  // 65536. Negative numbers take the eight-byte form too.
  AppendIntegerLiteral(code, 255);
  EXPECT_EQ(code, goldens[7].code);
  code.clear();
  AppendIntegerLiteral(code, 256);
  EXPECT_EQ(code, goldens[8].code);
  code.clear();
  AppendIntegerLiteral(code, 65536);
  EXPECT_EQ(code, goldens[9].code);
  code.clear();
  AppendIntegerLiteral(code, -1);
  EXPECT_EQ(code, goldens[10].code);
  code.clear();
  ASSERT_EQ(AppendStringLiteral(code, u""), 0);
  EXPECT_EQ(code, goldens[11].code);

  // Name = 'x', Age > 30 \ Vip with the skip lengths filled in afterwards.
  code.clear();
  AppendColumnRef(code, 1, 2);
  code.push_back('\x82');
  ASSERT_EQ(AppendStringLiteral(code, u"x"), 0);
  code.push_back(',');
  // BeginSkip leaves room for a length not yet known, and its result goes to EndSkip, which fills
  // it in once the condition is written. The comma is appended before, so it stays outside the 7
  // bytes counted.
  size_t skip = BeginSkip(code);
  AppendColumnRef(code, 1, 3);
  code.push_back('\x85');
  AppendIntegerLiteral(code, 30);
  ASSERT_EQ(EndSkip(code, skip), 0);
  code.push_back('\\');
  skip = BeginSkip(code);
  AppendColumnRef(code, 1, 4);
  ASSERT_EQ(EndSkip(code, skip), 0);
  EXPECT_EQ(code, goldens[1].code);

  // x := y + 1 and Upper(Name).
  code.clear();
  AppendWordElement(code, TCvdCodeKind::kVariable, 4);
  code.push_back('\xFD');
  AppendWordElement(code, TCvdCodeKind::kVariable, 5);
  code.push_back('+');
  AppendIntegerLiteral(code, 1);
  EXPECT_EQ(code, goldens[3].code);
  code.clear();
  AppendRoutine(code, 0xC9, 3);
  code.push_back('(');
  AppendColumnRef(code, 1, 2);
  code.push_back(')');
  EXPECT_EQ(code, goldens[2].code);

  // k in [1, 2].
  std::string list;
  // The items are encoded on their own first, because the list stores their total length, here 5
  // bytes, in front of them.
  AppendIntegerLiteral(list, 1);
  list.push_back(',');
  AppendIntegerLiteral(list, 2);
  code.clear();
  AppendColumnRef(code, 1, 2);
  code.push_back('\x8A');
  AppendValueList(code, list);
  EXPECT_EQ(code, goldens[4].code);

  // Both Choice forms.
  std::string n, a, b;
  AppendWordElement(n, TCvdCodeKind::kVariable, 6);
  ASSERT_EQ(AppendStringLiteral(a, u"a"), 0);
  ASSERT_EQ(AppendStringLiteral(b, u"b"), 0);
  // These are views into n, a and b, which must stay alive and unchanged until both forms are
  // written.
  const std::string_view parts[] = {n, a, b};
  code.clear();
  ASSERT_EQ(AppendChoice(code, parts, false), 0);
  EXPECT_EQ(code, goldens[5].code);
  code.clear();
  // True selects the text form: the same parts with a closing zero byte, which raises the last
  // length word from 15 to 16.
  ASSERT_EQ(AppendChoice(code, parts, true), 0);
  EXPECT_EQ(code, goldens[6].code);
}

TEST(ByteCode, SteppingOverAWholeChoiceLandsOnTheNextElement) {
  const auto goldens = Goldens();
  for (int form : {5, 6}) {
    const std::string code = goldens[form].code + Bytes({'D', 9});
    size_t next = 0;
    // Offsets are 0-based here, unlike the positions of DecodeElementAt. The step covers the
    // header and all the parts, so it lands on the appended two-byte integer.
    ASSERT_EQ(StepOverElement(code, 0, code.size(), next), 0);
    EXPECT_EQ(static_cast<uint8_t>(code[next]), 'D') << form;
    EXPECT_EQ(next, code.size() - 2);
    // Cut short, the list no longer fits.
    EXPECT_EQ(StepOverElement(code, 0, code.size() - 3, next), -41);
  }
}

// Every kind byte at least once, nested codes included.
std::string EveryKind() {
  // Code that only has to walk, not to make sense. Adding a kind to kElementKinds means adding it
  // here as well, or EveryKindByteWalksCleanly fails.
  std::string code;
  AppendIntegerLiteral(code, 1);
  // One, 300 and -5 bring in the three lengths of integer literal.
  AppendIntegerLiteral(code, 300);
  AppendIntegerLiteral(code, -5);
  AppendRealLiteral(code, 1.5);
  (void)AppendStringLiteral(code, u"text");
  code += Bytes({'^', 1,   2, 3, 4, 5, 6, 7, 8, '_', 0x21, 0xA4, 0x0F,
                 0,   '`', 1, 2, 3, 4, 5, 6, 7, 8,   '?',  'E',  1});
  AppendColumnRef(code, 1, 2);
  code += Bytes({0xFE, 1, 1, 2, 0, 2, 3, 0});
  for (uint8_t kind : {0xFF, 0xB5, 0xDF, 0xE7, 0xE8, 0xB6, 0xB7, 0xBA}) {
    AppendWordElement(code, CodeKindOf(kind), 7);
  }
  code += Bytes({0xFB, 4, 0, 2, '[', 'D', 1, ',', 'D', 2, ']'});
  (void)AppendStringLiteral(code, u"Name", TCvdCodeKind::kOleMember);
  code += Bytes({'H', 3, 'a', 'b', 'c'});
  for (const char* op : {"+", "-", "*", "/", "(", ")", ",", "\\", "~", ".", "!", "}",
                         ":", ";", "F", "G", "Y", "Z", "I", "J",  "K", "L", "X"}) {
    code += op;
  }
  for (int op = 0x7F; op <= 0x88; ++op) code.push_back(static_cast<char>(op));
  code += Bytes({0x8A, 0x99, 0x9A, 0xD3, 0xD6, 0xFD});
  for (int group = 0xC8; group <= 0xD1; ++group)
    AppendRoutine(code, static_cast<uint8_t>(group), 1);
  AppendValueList(code, Bytes({'D', 1, ',', 'D', 2}));
  TCvdRelationSet set{};
  set[0] = 0x02;
  for (uint8_t kind : {0xD8, 0xD9, 0xDA, 0xDB, 0xDE}) {
    (void)AppendRecordSetRoutine(code, CodeKindOf(kind), set, Bytes({0xB9, 1, 2, 0, 0x82, 'D', 3}));
  }
  code.push_back('G');
  (void)AppendShortNested(code, TCvdCodeKind::kPrint, Bytes({0xB9, 1, 2, 0}));
  (void)AppendShortNested(code, TCvdCodeKind::kFields, Bytes({0xB9, 1, 2, 0}));
  code.push_back('\xD7');
  (void)AppendShortNested(code, TCvdCodeKind::kNLoopBody, Bytes({0xFF, 4, 0, 0xFD, 'D', 1}));
  // The zero byte is pushed as a character; as a one-character string, like the operators above,
  // it would append nothing.
  code.push_back('\0');
  code.push_back('\xDC');
  code.push_back('(');
  (void)AppendStringLiteral(code, u"Modul");
  code += Bytes({0xFF, 4, 0, ')'});
  std::string n, a;
  AppendWordElement(n, TCvdCodeKind::kVariable, 6);
  (void)AppendStringLiteral(a, u"a");
  const std::string_view parts[] = {n, a};
  (void)AppendChoice(code, parts, true);
  code.push_back(',');
  // Shows the pairing again at the very end of the code: the skip must reach exactly to the last
  // byte.
  const size_t skip = BeginSkip(code);
  AppendIntegerLiteral(code, 1);
  (void)EndSkip(code, skip);
  return code;
}

TEST(ByteCode, EveryKindByteWalksCleanly) {
  const std::string code = EveryKind();
  int16_t rc;
  const auto steps = Walk(code, rc);
  EXPECT_EQ(rc, 0);
  std::vector<bool> seen(256);
  for (const TStep& step : steps) seen[step.kind] = true;
  // Goes through the table of kinds, not the string, so a kind that EveryKind leaves out is
  // reported by its byte.
  for (const TCvdElementKind& kind : kElementKinds) {
    EXPECT_TRUE(seen[CodeByte(kind.Kind)]) << std::hex << int{CodeByte(kind.Kind)};
  }
}

// Every prefix of every golden string, and of the every-kind string, walks
// cleanly or answers 41; the sanitizer build catches any read past the end
// (each prefix is a fresh heap copy of exactly its length).
TEST(ByteCode, EveryPrefixWalksOrAnswersIncomplete) {
  std::vector<std::string> codes;
  for (const TGolden& golden : Goldens()) codes.push_back(golden.code);
  codes.push_back(EveryKind());
  for (const std::string& code : codes) {
    // Runs from the empty prefix to the whole code. Which answer is right depends on the cut: "a +
    // b * 2" is clean after 4 or 5 bytes but incomplete after 2.
    for (size_t n = 0; n <= code.size(); ++n) {
      const std::string prefix = code.substr(0, n);
      const int16_t rc = CheckCode(prefix);
      EXPECT_TRUE(rc == 0 || rc == -41) << n;
      EXPECT_EQ(FuzzByteCodeWalker(reinterpret_cast<const uint8_t*>(prefix.data()), n), 0);
    }
  }
  // A length that runs past its nested code's end is caught even when the
  // whole code is long enough.
  EXPECT_EQ(CheckCode(Bytes({0xD2, 2, 'A', 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})), -41);
  // The skip claims 9 bytes where 2 are left.
  EXPECT_EQ(CheckCode(Bytes({'\\', 0xFC, 9, 0, 'D', 1})), -41);
  // The last length word gives the list 3 bytes, but the second part is said to start at 9.
  EXPECT_EQ(CheckCode(Bytes({0xD5, 2, 0, 9, 0, 3, 0, 'D', 1, ','})), -41);
}

TEST(ByteCode, RandomBytesWalkOrAnswerIncomplete) {
  const char* scaleText = std::getenv("CVD_TEST_SCALE");
  // Text that is not a number, zero and negative values all give a scale of 1.
  const int scale = scaleText ? std::max(1, std::atoi(scaleText)) : 1;
  const int count = 10'000 * scale;  // CVD_TEST_SCALE=10: the full 100 000
  // A fixed seed gives the same byte strings on every run, so a failure can be repeated.
  std::mt19937 random(116);
  // Bytes biased toward kinds with lengths, so that nesting happens.
  const uint8_t kinds[] = {0xE0, 0xD2, 0xD8, 0xD5, 0xFC, 'A', 0xFE, 'H', 'D', ','};
  int clean = 0;
  for (int i = 0; i < count; ++i) {
    std::string code(random() % 64, '\0');
    for (char& c : code) {
      // A third of the bytes come from the list of kinds, the others are 0 to 7. Such small
      // lengths have a chance of fitting into at most 63 bytes; lengths over the full range would
      // nearly all run past the end.
      c = static_cast<char>(random() % 3 == 0 ? kinds[random() % std::size(kinds)] : random() % 8);
    }
    const int16_t rc = CheckCode(code);
    ASSERT_TRUE(rc == 0 || rc == -41);
    clean += rc == 0;
    ASSERT_EQ(FuzzByteCodeWalker(reinterpret_cast<const uint8_t*>(code.data()), code.size()), 0);
  }
  // Both outcomes must occur, or the loop would have tested only one side.
  EXPECT_GT(clean, 0);
  EXPECT_LT(clean, count);
}

TEST(ByteCode, WritersRefuseWhatTheFormatCannotHold) {
  std::string code = "x";
  // One unit too long for a 16-bit length. A nested code has a one-byte length, so 256 is refused,
  // and a Choice takes at most 100 parts.
  EXPECT_EQ(AppendStringLiteral(code, std::u16string(65536, u'a')), -60);
  EXPECT_EQ(AppendStringLiteral(code, std::u16string(65536, u'a'), TCvdCodeKind::kOleMember), -60);
  EXPECT_EQ(AppendShortNested(code, TCvdCodeKind::kPrint, std::string(256, ',')), -60);
  EXPECT_EQ(AppendRecordSetRoutine(code, TCvdCodeKind::kSel, TCvdRelationSet{}, std::string(256, ',')), -60);
  std::vector<std::string_view> many(101, "D");
  EXPECT_EQ(AppendChoice(code, many, false), -60);
  // All the refused writers must leave the code as it was, without a half-written element.
  EXPECT_EQ(code, "x");
  const size_t skip = BeginSkip(code);
  code.append(65536, ',');
  EXPECT_EQ(EndSkip(code, skip), -60);

  // And take what just fits.
  code.clear();
  EXPECT_EQ(AppendStringLiteral(code, std::u16string(65535, u'a')), 0);
  EXPECT_EQ(AppendShortNested(code, TCvdCodeKind::kFields, std::string(255, ',')), 0);
  many.resize(100);
  // The text form matters for the check at the end: each bare 'D' takes the byte after it as its
  // operand, a comma or, for the last one, the closing zero.
  EXPECT_EQ(AppendChoice(code, many, true), 0);
  const size_t skip2 = BeginSkip(code);
  // Pads until exactly 65535 bytes stand between skip2 and the end. The code is already longer
  // than 65535 here, so the unsigned subtraction wraps, and adding skip2 brings it back to the
  // right count.
  code.append(65535 - code.size() + skip2, ',');
  EXPECT_EQ(EndSkip(code, skip2), 0);
  // Elements at their limits must also be readable, not just accepted by the writers.
  EXPECT_EQ(CheckCode(code), 0);
}

}  // namespace
}  // namespace cvd

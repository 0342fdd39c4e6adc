// The code vocabulary: every kind pinned to the byte stored programs hold,
// bytes shared only where the format gives one byte two roles, the kinds
// that are words agreeing with the run-time word table, and the properties
// against what the element walker does.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "engine/language/values/byte_code.h"
#include "engine/language/values/code_elements.h"
#include "engine/language/values/word_table.h"

namespace cvd {
namespace {

using K = TCvdCodeKind;

// Holds the one-byte code vocabulary against a hand-written list of kinds and bytes, so that a
// changed enum value cannot pass by agreeing with itself. The first two tests walk that list: one
// takes kinds to bytes and back, the other counts how often a byte occurs and compares the result
// with the element table. The rest hold the same kinds against the run-time word table, the
// element walker and the property functions. The tests share nothing but constant lists, so their
// order does not matter. A new element needs its row in the list, or the coverage check fails.
struct TPinnedKind {
  K Kind;
  int Byte;
};

// Written from the format's description, not from the enum: a renumbered
// kind fails here.
constexpr TPinnedKind kPinnedKinds[] = {
    {K::kEnd, 0x00},           {K::kBang, 0x21},            {K::kOpenBracket, 0x28},
    {K::kCloseBracket, 0x29},  {K::kMultiply, 0x2A},        {K::kPlus, 0x2B},
    {K::kAnd, 0x2C},           {K::kSeparator, 0x2C},       {K::kMinus, 0x2D},
    {K::kDot, 0x2E},           {K::kDivide, 0x2F},          {K::kWidth, 0x3A},
    {K::kDecimals, 0x3B},      {K::kNull, 0x3F},            {K::kRealLiteral, 0x40},
    {K::kStringLiteral, 0x41}, {K::kIntegerLiteral, 0x42},  {K::kWordLiteral, 0x43},
    {K::kByteLiteral, 0x44},   {K::kTableValue, 0x45},      {K::kPrintWidth, 0x46},
    {K::kSetSuffix, 0x47},     {K::kAtName, 0x48},          {K::kHLine, 0x49},
    {K::kVLine, 0x4A},         {K::kEndVLine, 0x4B},        {K::kVMark, 0x4C},
    {K::kCenterForm, 0x58},    {K::kLeftForm, 0x59},        {K::kRightForm, 0x5A},
    {K::kOpenIndex, 0x5B},     {K::kOr, 0x5C},              {K::kCloseIndex, 0x5D},
    {K::kTimeLiteral, 0x5E},   {K::kDateLiteral, 0x5F},     {K::kDateTimeLiteral, 0x60},
    {K::kCloseBrace, 0x7D},    {K::kNot, 0x7E},             {K::kFrom, 0x7F},
    {K::kLess, 0x80},          {K::kLessEqual, 0x81},       {K::kUpTo, 0x81},
    {K::kEqual, 0x82},         {K::kNotEqual, 0x83},        {K::kGreaterEqual, 0x84},
    {K::kGreater, 0x85},       {K::kHas, 0x86},             {K::kLike, 0x87},
    {K::kSimilar, 0x88},       {K::kIn, 0x8A},              {K::kMod, 0x99},
    {K::kDiv, 0x9A},           {K::kScalarVariable, 0xB5},  {K::kProperty, 0xB6},
    {K::kMethod, 0xB7},        {K::kOleMember, 0xB8},       {K::kColumn, 0xB9},
    {K::kTypeCast, 0xBA},      {K::kDateRoutine, 0xC8},     {K::kStringRoutine, 0xC9},
    {K::kMathRoutine, 0xCA},   {K::kTableRoutine, 0xCB},    {K::kTextFileRoutine, 0xCC},
    {K::kGroup205, 0xCD},      {K::kPositionRoutine, 0xCE}, {K::kMiscRoutine, 0xCF},
    {K::kGroup208, 0xD0},      {K::kFontRoutine, 0xD1},     {K::kPrint, 0xD2},
    {K::kAllColumns, 0xD3},    {K::kChoice, 0xD5},          {K::kChoiceCheck, 0xD6},
    {K::kNLoop, 0xD7},         {K::kSel, 0xD8},             {K::kLink, 0xD9},
    {K::kExists, 0xDA},        {K::kCountRecs, 0xDB},       {K::kExecMacro, 0xDC},
    {K::kFields, 0xDD},        {K::kLinkSum, 0xDE},         {K::kProcedureCall, 0xDF},
    {K::kValueList, 0xE0},     {K::kAggregateGroup, 0xE3},  {K::kExternalCall, 0xE7},
    {K::kClassFunction, 0xE8}, {K::kUserAggregate, 0xEC},   {K::kNLoopBody, 0xFA},
    {K::kArrayVariable, 0xFB}, {K::kSkip, 0xFC},            {K::kAssign, 0xFD},
    {K::kLinkPath, 0xFE},      {K::kVariable, 0xFF},
};

// The bytes the format gives two roles, each named twice on purpose.
const std::set<int> kTwoRoleBytes = {0x2C, 0x81};

// Shared bytes make this stricter than it looks: CodeKindOf(0x2C) has to equal both kAnd and
// kSeparator, and CodeKindOf(0x81) both kLessEqual and kUpTo. That holds only while the two names
// of such a byte are one enum value.
TEST(CodeElements, EveryKindRoundTripsThroughItsByte) {
  for (const TPinnedKind& pinned : kPinnedKinds) {
    const uint8_t byte = CodeByte(pinned.Kind);
    EXPECT_EQ(byte, pinned.Byte);
    EXPECT_EQ(CodeKindOf(byte), pinned.Kind) << std::hex << pinned.Byte;
    // CodeChar gives the byte as a char, which is negative from 0x80 on where char is signed. The
    // way back must still find the kind, for instance kVariable at 0xFF.
    EXPECT_EQ(CodeKindOf(CodeChar(pinned.Kind)), pinned.Kind) << std::hex << pinned.Byte;
    const TCvdElementKind* element = ElementKindOf(byte);
    // 0xE3 and 0xEC are known kinds without a row in the element table, so CodeKindOf finds them
    // while ElementKindOf answers null.
    if (pinned.Kind == K::kAggregateGroup || pinned.Kind == K::kUserAggregate) {
      EXPECT_EQ(element, nullptr) << "a name's first byte is no element";
    } else {
      // ASSERT ends the test here, because the next line dereferences the pointer.
      ASSERT_NE(element, nullptr) << std::hex << pinned.Byte;
      EXPECT_EQ(element->Kind, pinned.Kind);
    }
  }
}

TEST(CodeElements, NoTwoKindsShareAByteUnlessTheFormatSaysSo) {
  std::map<int, int> names;
  for (const TPinnedKind& pinned : kPinnedKinds) ++names[pinned.Byte];
  for (const auto& [byte, count] : names) {
    // The 92 rows give 90 different bytes: 0x2C and 0x81 must come up twice and the others once,
    // so an accidental clash and a lost second role both fail.
    EXPECT_EQ(count, kTwoRoleBytes.count(byte) ? 2 : 1) << std::hex << byte;
  }
  // The element table holds each byte once, and the pinned list covers it.
  std::set<int> tableBytes;
  for (const TCvdElementKind& kind : kElementKinds) {
    EXPECT_TRUE(tableBytes.insert(CodeByte(kind.Kind)).second) << std::hex << int{CodeByte(kind.Kind)};
    EXPECT_TRUE(names.count(CodeByte(kind.Kind))) << std::hex << int{CodeByte(kind.Kind)};
  }
  // 90 pinned bytes less two leave 88 element rows. As the loop above has shown that the table
  // holds no unpinned byte, exactly two pinned bytes lack a row; the round-trip test says which
  // two.
  EXPECT_EQ(tableBytes.size() + 2, names.size());  // plus the two name bytes
  for (int byte = 0; byte < 256; ++byte) {
    // Bytes outside the vocabulary, such as 0x01, must get null as well, so the lookup is tried
    // for all 256 values.
    EXPECT_EQ(ElementKindOf(static_cast<uint8_t>(byte)) != nullptr, tableBytes.count(byte) == 1);
  }
}

// The kinds that are words take their bytes from the rows at compile time;
// the run-time table (sorted, Windows-1252) must find the same identities.
TEST(CodeElements, WordKindsAgreeWithTheWordTable) {
  const struct {
    const char* name;
    K kind;
  } words[] = {{"and", K::kAnd},         {"oder", K::kOr},          {"nicht", K::kNot},
               {"von", K::kFrom},        {"Kleiner", K::kLess},     {"bis", K::kUpTo},
               {"ist", K::kEqual},       {"ungleich", K::kNotEqual}, {"Ab", K::kGreaterEqual},
               {"Greater", K::kGreater}, {"Hat", K::kHas},          {"wie", K::kLike},
               {"similar", K::kSimilar}, {"in", K::kIn},            {"Mod", K::kMod},
               {"Div", K::kDiv},         {"HL", K::kHLine},         {"R_Form", K::kRightForm},
               {"Print", K::kPrint},     {"Alles", K::kAllColumns}, {"XWert", K::kChoice},
               {"NLoop", K::kNLoop},     {"Sel", K::kSel},          {"LoopRecs", K::kLink},
               {"Sub", K::kExists},      {"LinkCount", K::kCountRecs},
               {"ExecMacro", K::kExecMacro}, {"Fields", K::kFields}, {"SumRecs", K::kLinkSum},
               {"Default", K::kProcedureCall}};
  for (const auto& word : words) {
    // The start value 0xFF differs from the expected group 0, so a lookup that reports success
    // without setting the group fails.
    uint8_t group = 0xFF, code = 0;
    ASSERT_TRUE(FindResWord(word.name, group, code)) << word.name;
    EXPECT_EQ(group, 0) << word.name;
    EXPECT_EQ(code, CodeByte(word.kind)) << word.name;
  }
  uint8_t group = 0, code = 0;
  ASSERT_TRUE(FindResWord("Sum", group, code));
  // For Sum the group holds the byte of a kind, 0xE3, where the words above have group 0 and carry
  // their byte in code.
  EXPECT_EQ(group, CodeByte(K::kAggregateGroup));
  // Every routine the table names sits in a routine group's byte.
  for (int number = 1; number <= ResWordCount(); ++number) {
    // Word numbers start at 1, so the loop runs up to and including ResWordCount().
    const TCvdResWord& word = ResWord(number);
    // Group 0 marks words that are elements themselves, and the aggregate group is covered by Sum
    // above. What remains must satisfy IsRoutineGroup, so a word added with a group outside the
    // routine bytes fails here.
    if (word.Group == 0 || word.Group == CodeByte(K::kAggregateGroup)) continue;
    EXPECT_TRUE(IsRoutineGroup(CodeKindOf(word.Group))) << word.Name;
  }
}

// A kind with a fixed operand size steps over exactly that many bytes.
TEST(CodeElements, FixedOperandSizeIsWhatTheWalkerStepsOver) {
  int fixed = 0;
  for (const TCvdElementKind& kind : kElementKinds) {
    const int size = FixedOperandSize(kind.Kind);
    if (size < 0) continue;
    ++fixed;
    // The smallest complete element: the kind's byte and as many zero bytes as the size says. For
    // size 3 that makes 4 bytes; the walker must stop at offset 4, and with the limit at 3 it must
    // answer -41. Offsets count from 0 here, unlike the positions of the operand readers.
    std::string code(1, CodeChar(kind.Kind));
    code.append(static_cast<size_t>(size), '\0');
    size_t next = 0;
    ASSERT_EQ(StepOverElement(code, 0, code.size(), next), 0) << kind.Meaning;
    EXPECT_EQ(next, code.size()) << kind.Meaning;
    // Without operands, one byte less would leave no element to step over, so size 0 is left out.
    if (size > 0) {
      EXPECT_EQ(StepOverElement(code, 0, code.size() - 1, next), -41) << kind.Meaning;
    }
  }
  // Kinds without a fixed size are skipped above, so a FixedOperandSize that answered -1 too often
  // would pass unnoticed without this lower bound.
  EXPECT_GT(fixed, 70);
  for (K nested : {K::kStringLiteral, K::kLinkPath, K::kValueList, K::kSel, K::kPrint,
                   K::kChoice, K::kAtName, K::kOleMember}) {
    // -1 stands for no fixed size and has to be tested before the value is used as a length.
    EXPECT_EQ(FixedOperandSize(nested), -1) << int{CodeByte(nested)};
  }
}

TEST(CodeElements, OperatorsAndTheirPrecedence) {
  using P = TCvdPrecedence;
  const struct {
    K kind;
    P precedence;
  } cases[] = {{K::kOr, P::kOr},         {K::kAnd, P::kAnd},         {K::kLess, P::kRelation},
               {K::kUpTo, P::kRelation}, {K::kFrom, P::kRelation},   {K::kIn, P::kRelation},
               {K::kLike, P::kRelation}, {K::kSimilar, P::kRelation}, {K::kPlus, P::kSum},
               {K::kMinus, P::kSum},     {K::kMultiply, P::kProduct}, {K::kDivide, P::kProduct},
               {K::kMod, P::kProduct},   {K::kDiv, P::kProduct},     {K::kNot, P::kNone},
               {K::kAssign, P::kNone},   {K::kColumn, P::kNone},     {K::kTypeCast, P::kNone}};
  for (const auto& c : cases) {
    EXPECT_EQ(PrecedenceOf(c.kind), c.precedence) << int{CodeByte(c.kind)};
    // Having a precedence and being a binary operator must go together. kAssign and kNot both have
    // kNone, so neither counts as binary, though kNot is an operator.
    EXPECT_EQ(IsBinaryOperator(c.kind), c.precedence != P::kNone) << int{CodeByte(c.kind)};
  }
  EXPECT_TRUE(IsOperator(K::kNot));
  EXPECT_FALSE(IsOperator(K::kOpenBracket));
  EXPECT_TRUE(IsComparison(K::kLess) && IsComparison(K::kSimilar));
  // kFrom and kIn bind like the comparisons, at kRelation, and still are none, so the precedence
  // cannot stand in for IsComparison.
  EXPECT_FALSE(IsComparison(K::kFrom) || IsComparison(K::kIn));
  for (K k : {K::kSel, K::kLink, K::kExists, K::kCountRecs, K::kLinkSum})
    EXPECT_TRUE(IsRecordSetRoutine(k));
  EXPECT_FALSE(IsRecordSetRoutine(K::kExecMacro));
  EXPECT_TRUE(IsLiteral(K::kDateTimeLiteral));
  EXPECT_FALSE(IsLiteral(K::kNull));
}

}  // namespace
}  // namespace cvd

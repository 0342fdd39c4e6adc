// The member call stack: buffers and counted arrays, the builder's pushes
// and pops, its capacity, and a whole call into a native member that reads
// and writes every kind of entry.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "engine/language/testing/object_doubles.h"

namespace cvd::testing {
namespace {

TEST(UserStack, WideBuffersAndCountedArrays) {
  char16_t* buffer = nullptr;
  SetWideBuffer(buffer, u"Hallo", 1023);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(WideBufferText(buffer), u"Hallo");
  // The whole block is there to be written (the sanitizer build checks it).
  buffer[1023] = 0;
  SetWideBuffer(buffer, nullptr);
  EXPECT_EQ(buffer, nullptr);

  void* block = nullptr;
  EXPECT_EQ(CountedArrayLength(block), 0);
  AllocCountedArray(block, kStackInteger, 3);
  EXPECT_EQ(CountedArrayLength(block), 3);
  AllocCountedArray(block, 99, 3);
  EXPECT_EQ(block, nullptr);
  AllocCountedArray(block, kStackReal, -1);
  EXPECT_EQ(block, nullptr);
  AllocCountedArray(block, kStackString, 2);
  EXPECT_EQ(CountedArrayLength(block), 2);
  FreeCountedArray(block);
  EXPECT_EQ(block, nullptr);
  AllocCountedArray(block, kStackInteger, 1);
  std::memcpy(block, "abcdefgh", 8);
  EXPECT_EQ(CountedBufferToString(block), "a");
  FreeCountedArray(block);
}

TEST(UserStack, PushesAndPops) {
  TUserStackBuilder b;
  b.Init();
  EXPECT_EQ(b.PushStringSlot(), 0);
  EXPECT_EQ(b.Stack().Entries[0].Text, nullptr);
  EXPECT_EQ(b.PushString(u""), 0);
  ASSERT_NE(b.Stack().Entries[1].Text, nullptr);
  EXPECT_EQ(b.Stack().Entries[1].Text[0], 0);
  EXPECT_EQ(b.Stack().Entries[1].Mode, kStackModeValue);
  b.PushObject(-2);
  EXPECT_EQ(b.Stack().Entries[2].Integer, -2);
  b.PushVarReal(4, 2.5);
  EXPECT_EQ(b.Stack().Entries[3].Mode, 3);
  b.PushVarInteger(5, 7);
  TCvdVariant v;
  int32_t tag = 0;
  v = b.PopTaggedVariant(tag);
  EXPECT_EQ(tag, 5);
  EXPECT_EQ(v.ValueType(), mtInteger);
  EXPECT_EQ(v.AsInteger(), 7);
  v = b.PopVariant();
  EXPECT_EQ(v.ValueType(), mtFloat);
  EXPECT_EQ(v.AsFloat(), 2.5);
  EXPECT_EQ(b.PopHandle(), -2);
  EXPECT_EQ(b.PopString(), u"");
  EXPECT_EQ(b.PopString(), u"");  // no buffer
  EXPECT_EQ(b.Count(), 0);
  // Pops on an empty stack answer zeros.
  EXPECT_EQ(b.PopInteger(), 0);
  EXPECT_EQ(b.PopString(), u"");
  EXPECT_EQ(b.PopVariant().ValueType(), mtEmpty);
}

TEST(UserStack, CapacityIsRefusedNotOverrun) {
  TUserStackBuilder b;
  EXPECT_EQ(b.PushInteger(1), -60);  // not initialised
  b.Init();
  for (int i = 0; i < kUserStackCapacity; ++i) ASSERT_EQ(b.PushString(u"x"), 0);
  EXPECT_EQ(b.PushInteger(1), -60);
  EXPECT_EQ(b.PushString(u"y"), -60);
  EXPECT_EQ(b.PushVarString(1, u"y"), -60);
  const int64_t one = 1;
  EXPECT_EQ(b.PushIntegerArray(&one, 1), -60);
  EXPECT_EQ(b.Count(), kUserStackCapacity);
  b.Init();  // clears the old stack (the sanitizer build checks nothing leaks)
  EXPECT_EQ(b.Count(), 0);
}

TEST(UserStack, ArraysAndTheirHighBounds) {
  TUserStackBuilder b;
  b.Init();
  const std::array<double, 2> reals{1.5, 2.5};
  b.PushRealArray(reals.data(), 2);
  std::array<int32_t, 3> bounds{9, 9, 9};
  b.GetArrayHigh(bounds);
  EXPECT_EQ(bounds, (std::array<int32_t, 3>{1, 0, 0}));
  const std::array<int64_t, 3> ints{1, 2, 3};
  b.PushVarIntegerArray(11, ints.data(), 3);
  // The callee changes the elements in place.
  static_cast<int64_t*>(b.Stack().Entries[1].Array)[2] = 30;
  std::array<int64_t, 3> back{};
  int32_t tag = 0;
  EXPECT_EQ(b.PopTaggedIntegerArray(tag, back.data(), 3), 3);
  EXPECT_EQ(tag, 11);
  EXPECT_EQ(back, (std::array<int64_t, 3>{1, 2, 30}));
  // A caller's block smaller than the array gets what fits.
  std::array<double, 1> one{};
  EXPECT_EQ(b.PopRealArray(one.data(), 1), 2);
  EXPECT_EQ(one[0], 1.5);
  b.PushInteger(1);
  b.GetArrayHigh(bounds);
  EXPECT_EQ(bounds[0], 0);
  // A String array a callee made is released with its element buffers.
  b.PushEmpty();
  TUserStackEntry& e = b.Stack().Entries[1];
  e.Kind = kStackString;
  e.Mode = 7;
  AllocCountedArray(e.Array, kStackString, 2);
  SetWideBuffer(static_cast<char16_t**>(e.Array)[0], u"a");
  SetWideBuffer(static_cast<char16_t**>(e.Array)[1], u"bc");
  b.GetArrayHigh(bounds);
  EXPECT_EQ(bounds[0], 1);
  b.Clear();
}

// A native member Mix(i: Integer; r: Real; s: String; var v: String;
// var a: Integer[]): String.
int16_t Mix(TMelloObject&, uint16_t member, TUserStack& stack, bool, bool) {
  if (member != 1 || stack.Count != 7) return -7;
  const int64_t i = stack.Entries[2].Integer;
  const double r = stack.Entries[3].Real;
  const std::u16string s = WideBufferText(stack.Entries[4].Text);
  std::u16string v = WideBufferText(stack.Entries[5].Text);
  v += std::u16string(2000, u'+');  // more than the 1024 the caller gave
  SetWideBuffer(stack.Entries[5].Text, v.c_str());
  auto* a = static_cast<int64_t*>(stack.Entries[6].Array);
  for (int32_t k = 0; k < CountedArrayLength(a); ++k) a[k] *= i;
  const std::u16string result = s + u"/" + std::u16string(1, static_cast<char16_t>(u'0' + r));
  SetWideBuffer(stack.Entries[0].Text, result.c_str());
  return 0;
}

class CallThroughTheStack : public RegistryTest {};

TEST_F(CallThroughTheStack, EveryKindRoundTrips) {
  const ScriptFunctionDecl decl =
      Decl(1, "Mix", "i: Integer; r: Real; s: String; var v: String; var a: Integer[]", "String");
  std::vector<TMemberAttributes> members;
  ASSERT_EQ(BuildMemberTable({&decl, 1}, members), 0);
  ASSERT_EQ(members[0].Signature.size(), 6u);
  const int32_t cls = Register("Calc", members, "", Mix);
  TTestSolver solver(3);
  const uint16_t handle = solver.CreateObject(static_cast<TMelloType>(cls));

  TUserStackBuilder b;
  b.Init();
  b.PushStringSlot();
  b.PushObject(handle);
  b.PushInteger(3);
  b.PushReal(4.0);
  b.PushString(u"Text");
  b.PushVarString(21, u"v");
  const std::array<int64_t, 3> a{1, 2, 3};
  b.PushVarIntegerArray(22, a.data(), 3);
  ASSERT_EQ(solver.InvokeMember(handle, 1, true, b.Stack()), 0);

  std::array<int64_t, 3> back{};
  int32_t tag = 0;
  b.PopTaggedIntegerArray(tag, back.data(), 3);
  EXPECT_EQ(tag, 22);
  EXPECT_EQ(back, (std::array<int64_t, 3>{3, 6, 9}));
  EXPECT_EQ(b.TopTag(), 21);
  EXPECT_EQ(b.PopString(), u"v" + std::u16string(2000, u'+'));
  b.Pop();
  b.Pop();
  b.Pop();
  EXPECT_EQ(b.PopHandle(), handle);
  EXPECT_EQ(b.PopString(), u"Text/4");
  EXPECT_EQ(b.Count(), 0);
}

}  // namespace
}  // namespace cvd::testing

// External procedures called from compiled script text: every way a value
// travels, results, faults and missing procedures.
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/testing/test_scale.h"
#include "engine/language/compiler/code_listing.h"
#include "engine/language/external/tests/external_fixture.h"
#include "platform/os/text_codec.h"

namespace cvd::test {
namespace {

using P = TExternalParam;
// Parameters by value that name no C type, so they are expected to travel as the defaults, I4 and
// R8.
constexpr P kInt{mtInteger};
constexpr P kReal{mtFloat};

// Each argument is narrowed on the way in and the result widened on the way out, so values outside
// the C type's range show both steps: 40000 as I2 comes back as 40000 - 65536 = -25536.
TEST_F(ExternalTest, IntegerKindsTravelByValueAndComeBackWidened) {
  struct Case {
    const char* Function;
    uint8_t Kind;
    const char16_t* Argument;
    int64_t Expected;
  };
  // The argument is cut to the C type, the result widened by its sign.
  const Case cases[] = {
      {"echo_i1", tntI1, u"-1", -1},
      {"echo_i1", tntI1, u"200", -56},
      {"echo_u1", tntU1, u"-1", 255},
      {"echo_u1", tntU1, u"300", 44},
      {"echo_i2", tntI2, u"-1", -1},
      {"echo_i2", tntI2, u"40000", -25536},
      {"echo_u2", tntU2, u"-1", 65535},
      {"echo_i4", tntI4, u"-1", -1},
      {"echo_i4", tntI4, u"2147483648", -2147483648LL},
      {"echo_u4", tntU4, u"-1", 4294967295LL},
      {"echo_i8", tntI8, u"-1", -1},
      {"echo_i8", tntI8, u"1099511627781", 1099511627781LL},
      {"echo_u8", tntU8, u"1099511627781", 1099511627781LL},
      {"echo_u8", tntU8, u"-1", -1},
  };
  // The answer is dropped because several names occur twice in the table. The second declaration
  // answers 0 and leaves the first, identical one in place.
  for (const Case& c : cases) {
    (void)Declare(c.Function, {mtInteger, false, c.Kind}, {{mtInteger, false, c.Kind}});
  }
  for (const Case& c : cases) {
    const std::u16string text = os::AnsiToWide(c.Function) + u"(" + c.Argument + u")";
    EXPECT_EQ(Value(text).AsInteger(), c.Expected) << ::testing::PrintToString(text);
  }
}

// A 32-bit -1 can reach the wider result slot as 4294967295. Adding one in the script shows that
// the whole 64-bit value is -1 and not merely its low half.
TEST_F(ExternalTest, MinusOneInTheIntegerRegisterIsMinusOne) {
  ASSERT_EQ(Declare("minus_one", kInt, {}), 1);
  EXPECT_EQ(Value(u"minus_one").AsInteger(), -1);
  EXPECT_EQ(Value(u"minus_one + 1").AsInteger(), 0);
}

TEST_F(ExternalTest, RealsTravelAsFloatOrDouble) {
  ASSERT_EQ(Declare("echo_r8", kReal, {kReal}), 1);
  ASSERT_EQ(Declare("echo_r4", {mtFloat, false, tntR4}, {{mtFloat, false, tntR4}}), 1);
  // With no parameters, CallForeign hands libffi null type and value arrays, so this declaration
  // covers that path as well.
  ASSERT_EQ(Declare("third_r4", {mtFloat, false, tntR4}, {}), 1);
  // Exact equality is right here, because a double passes through without any conversion.
  EXPECT_EQ(Value(u"echo_r8(0.1)").AsFloat(), 0.1);
  // A float argument holds what a float can hold of it, no more.
  EXPECT_EQ(Value(u"echo_r4(0.1)").AsFloat(), static_cast<double>(0.1f));
  EXPECT_NE(value.AsFloat(), 0.1);
  EXPECT_EQ(Value(u"third_r4").AsFloat(), static_cast<double>(1.0f / 3.0f));
}

// Here the procedure gets a pointer and the new value is read back through it, so a wrong width
// would show up as a missing wrap or a wrong sign.
TEST_F(ExternalTest, VariablesPassTheAddressOfTheirCType) {
  struct Case {
    const char* Function;
    uint8_t Kind;
    int64_t Initial;
    int64_t Expected;
  };
  // The procedure adds one to a value of its own width.
  const Case cases[] = {
      {"inc_i1", tntI1, 127, -128},   {"inc_i1", tntI1, 300, 45},
      {"inc_u1", tntU1, 255, 0},      {"inc_i2", tntI2, -1, 0},
      {"inc_u2", tntU2, 65535, 0},    {"inc_i4", tntI4, 2147483647, -2147483648LL},
      {"inc_u4", tntU4, -1, 0},       {"inc_i8", tntI8, 4294967295LL, 4294967296LL},
      {"inc_u8", tntU8, -1, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    (void)Declare(c.Function, {}, {{mtInteger, true, c.Kind}});
    TCvdVariant initial;
    SetVariantInteger(initial, false, c.Initial);
    // A fresh variable for each case (v1, v2 and so on) keeps one case's result from being the
    // next one's input.
    const std::string name = "v" + std::to_string(++n);
    const uint16_t v = Variable(name, mtInteger, initial);
    const std::u16string text = os::AnsiToWide(std::string(c.Function) + "(" + name + ")");
    ASSERT_EQ(Run(text), 0) << ::testing::PrintToString(text);
    EXPECT_EQ(Get(v).AsInteger(), c.Expected) << ::testing::PrintToString(text);
  }

  ASSERT_EQ(Declare("half_r4", {}, {{mtFloat, true, tntR4}}), 1);
  ASSERT_EQ(Declare("half_r8", {}, {{mtFloat, true, tntR8}}), 1);
  TCvdVariant initial;
  SetVariantFloat(initial, false, mtFloat, 0.2);
  const uint16_t x = Variable("x", mtFloat, initial);
  const uint16_t y = Variable("y", mtFloat, initial);
  ASSERT_EQ(Run(u"half_r4(x)"), 0);
  ASSERT_EQ(Run(u"half_r8(y)"), 0);
  // The R4 variable is rounded to float before it is halved, so the result equals the float
  // computation widened to double and not 0.1.
  EXPECT_EQ(Get(x).AsFloat(), static_cast<double>(0.2f / 2));
  // Halving a double changes only its exponent, so 0.2 / 2 is exactly the double 0.1.
  EXPECT_EQ(Get(y).AsFloat(), 0.1);
}

TEST_F(ExternalTest, ArgumentsBeyondTheRegistersArriveInOrder) {
  ASSERT_EQ(Declare("weigh_integers", {mtInteger, false, tntI8},
                    {{mtInteger, false, tntI8}, kInt, {mtInteger, false, tntI2},
                     {mtInteger, false, tntI1}, {mtInteger, false, tntU1},
                     {mtInteger, false, tntU2}, {mtInteger, false, tntU4},
                     {mtInteger, false, tntU8}, {mtInteger, false, tntI8}, kInt}),
            1);
  // Each argument is weighted by its position, so swapped or shifted arguments change the sum. The
  // three -1 for U1, U2 and U4 arrive as 255, 65535 and 4294967295, which gives 30065165565 in
  // all.
  const int64_t expected = -1 * 1 + -2 * 2 + -3 * 3 + -4 * 4 + 255 * 5 + 65535 * 6 +
                           4294967295LL * 7 + 8 * 8 + 9 * 9 + -10 * 10;
  EXPECT_EQ(Value(u"weigh_integers(-1, -2, -3, -4, -1, -1, -1, 8, 9, -10)").AsInteger(), expected);

  const P r4{mtFloat, false, tntR4};
  // Ten reals exceed the eight floating-point registers of the common 64-bit calling conventions,
  // and float alternates with double so that both widths also travel on the stack.
  ASSERT_EQ(Declare("weigh_reals", kReal, {kReal, r4, kReal, r4, kReal, r4, kReal, r4, kReal, r4}), 1);
  double reals = 0;
  for (int i = 1; i <= 10; ++i) {
    // Values ending in .5 are exact in a float too, so the casts lose nothing and the sum is
    // 412.5.
    const double x = i + 0.5;
    reals += (i % 2 == 0 ? static_cast<double>(static_cast<float>(x)) : x) * i;
  }
  EXPECT_DOUBLE_EQ(
      Value(u"weigh_reals(1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5, 9.5, 10.5)").AsFloat(), reals);

  ASSERT_EQ(Declare("mixed", kReal,
                    {kInt, kReal, {mtString, false, tntLPStr}, r4, {mtString, false, tntLPWStr},
                     {mtInteger, false, tntI8}}),
            1);
  // Each term has a decimal place of its own, so the total of 720558 shows which argument went
  // astray: 0.5 adds 5, the three letters of 'abc' add 300, and the two of 'Ωx' add 20000.
  EXPECT_EQ(Value(u"mixed(3, 0.5, 'abc', 0.25, 'Ωx', 7)").AsFloat(),
            3 + 5 + 300 + 250 + 20000 + 700000);
}

TEST_F(ExternalTest, TextsTravelAsEightBitOrWideBuffers) {
  const P lpstr{mtString, false, tntLPStr};
  const P lpwstr{mtString, false, tntLPWStr};
  ASSERT_EQ(Declare("ansi_length", kInt, {lpstr}), 1);
  ASSERT_EQ(Declare("ansi_first", kInt, {lpstr}), 1);
  ASSERT_EQ(Declare("wide_length", kInt, {lpwstr}), 1);
  ASSERT_EQ(Declare("wide_first", kInt, {{mtString}}), 1);  // the default: wide
  EXPECT_EQ(Value(u"ansi_length('Grüße')").AsInteger(), 5);
  EXPECT_EQ(Value(u"ansi_first('Äpfel')").AsInteger(), 0xC4);  // Windows-1252
  // Longer than the 255 characters every 8-bit copy has room for, so this takes the branch where
  // the buffer grows with the text, to 301 bytes.
  EXPECT_EQ(Value(u"ansi_length('" + std::u16string(300, u'x') + u"')").AsInteger(), 300);
  // An empty text still arrives as a valid, zero-terminated buffer.
  EXPECT_EQ(Value(u"ansi_length('')").AsInteger(), 0);
  // The length counts UTF-16 units, and the Ω would have no place in the 8-bit code page.
  EXPECT_EQ(Value(u"wide_length('Grüße Ω')").AsInteger(), 7);
  EXPECT_EQ(Value(u"wide_first('Ωmega')").AsInteger(), 0x3A9);

  // Variables receive what the procedure wrote, as wide text.
  ASSERT_EQ(Declare("ansi_write", {}, {{mtString, true, tntLPStr}}), 1);
  ASSERT_EQ(Declare("wide_write", {}, {{mtString, true, tntLPWStr}}), 1);
  TCvdVariant initial;
  // Three characters, shorter than what the procedures write. The 8-bit copy has room for the
  // eleven of the new text because it never has fewer than 256 bytes.
  SetVariantString(initial, u"alt", false);
  const uint16_t a = Variable("a", mtString, initial);
  const uint16_t w = Variable("w", mtString, initial);
  ASSERT_EQ(Run(u"ansi_write(a)"), 0);
  ASSERT_EQ(Run(u"wide_write(w)"), 0);
  // This text went through the 8-bit copy and was converted back to wide text, umlauts included.
  EXPECT_EQ(Get(a).Text(), u"Grüße aus C");
  // This one was written straight into the buffer of the stack entry, so the Ω survives.
  EXPECT_EQ(Get(w).Text(), u"Grüße Ω");
}

// One faulting procedure shuts out the whole library: after it, even the harmless echo_i4 is
// refused with the same error until the libraries are unloaded.
TEST_F(ExternalTest, FaultsAnswer118AndTheLibraryIsNotCalledAgainUntilUnloaded) {
  ASSERT_EQ(Declare("echo_i4", kInt, {kInt}), 1);
  ASSERT_EQ(Declare("fault_segv", kInt, {}), 1);
  ASSERT_EQ(Declare("fault_throw", kInt, {}), 1);
  ASSERT_EQ(Declare("fault_fpe", kInt, {}), 1);
  const char16_t* faults[] = {u"fault_segv", u"fault_throw",
#if defined(__x86_64__) || defined(__i386__)
                              u"fault_fpe",  // integer division by zero traps here only
#endif
  };
  for (const char16_t* fault : faults) {
    // Run at the start of every round to show that the unload of the round before has made the
    // library callable again.
    EXPECT_EQ(Value(u"echo_i4(7)").AsInteger(), 7);
    EXPECT_EQ(Run(fault), kErrExternalProcFailed) << ::testing::PrintToString(fault);
    // The error text names the procedure that failed, as the script wrote it.
    EXPECT_EQ(s.ErrorText(), fault);
    // Whatever the library's state now is, it is not trusted again.
    EXPECT_EQ(Run(u"echo_i4(7)"), kErrExternalProcFailed);
    // Lifts the fault mark. Without it the echo at the top of the next round would be refused.
    calls.UnloadLibraries();
  }
  EXPECT_EQ(Value(u"echo_i4(8)").AsInteger(), 8);
}

// Sessions on two threads: the faults of one are caught on its own thread
// while the other's calls go on undisturbed.
TEST(ExternalGuard, FaultsOfOneThreadLeaveAnotherThreadsCallsAlone) {
  // Neither thread touches the other's objects. Each has its own TCvdExternalCalls, since that
  // class does no locking, and only the two atomic counters are shared.
  const int rounds = 200 * testing_support::TestScale();
  const std::string probe = os::EngineName(ProbeLibraryPath());
  std::atomic<int> faults{0};
  std::atomic<int> echoes{0};
  std::thread faulting([&] {
    TCvdExternalCalls calls;
    // Leaving early keeps the counter at 0, so a failed declaration shows up in the comparison
    // after the joins.
    if (DeclareIntegerProcedure(calls, "fault_segv", probe) != 1) return;
    for (int i = 0; i < rounds; ++i) {
      int64_t result = 0;
      if (CallIntegerProcedure(calls, 0, result) == -1) ++faults;
      // Unloading in each round makes the next call load the library and really fault again,
      // instead of being turned away by the mark of the first fault.
      calls.UnloadLibraries();
    }
  });
  std::thread echoing([&] {
    TCvdExternalCalls calls;
    if (DeclareIntegerProcedure(calls, "echo_i4", probe) != 1) return;
    for (int i = 0; i < rounds; ++i) {
      int64_t result = 0;
      // Comparing with i, which differs in every round, also catches a call that reports success
      // but brings back a stale result.
      if (CallIntegerProcedure(calls, i, result) == 0 && result == i) ++echoes;
    }
  });
  // Both threads use locals of this test by reference, so they have to end before the counters are
  // read and the locals go.
  faulting.join();
  echoing.join();
  EXPECT_EQ(faults.load(), rounds);
  EXPECT_EQ(echoes.load(), rounds);
}

TEST_F(ExternalTest, MissingLibraryOrEntryAnswers119AndIsTriedAgain) {
  // Three ways to find nothing: a library file that is absent, a loadable library without the
  // entry point, and a declaration with no library at all.
  ASSERT_EQ(Declare("echo_i4", kInt, {kInt}, "/nonexistent/libnothing.so"), 1);
  ASSERT_EQ(Declare("no_such_entry", kInt, {}), 1);
  ASSERT_EQ(Declare("unbound", kInt, {}, ""), 1);
  EXPECT_EQ(Run(u"echo_i4(1)"), kErrExternalProcNotFound);
  EXPECT_EQ(s.ErrorText(), u"echo_i4");
  EXPECT_EQ(Run(u"no_such_entry"), kErrExternalProcNotFound);
  EXPECT_EQ(s.ErrorText(), u"no_such_entry");
  EXPECT_EQ(Run(u"unbound"), kErrExternalProcNotFound);
  // A declaration of the probe's own name from a missing library stays
  // missing; one declared later from the probe binds on its first call.
  ASSERT_EQ(Declare("ECHO_I4", kInt, {kInt}), 0);  // names ignore case
  // A name of its own is needed here, because the declaration of echo_i4 stays tied to the missing
  // library.
  ASSERT_EQ(Declare("echo_i2", kInt, {{mtInteger, false, tntI2}}), 1);
  EXPECT_EQ(Value(u"echo_i2(5)").AsInteger(), 5);
  EXPECT_EQ(Run(u"echo_i4(1)"), kErrExternalProcNotFound);
}

TEST_F(ExternalTest, ADeclarationThatCannotBePassedAnswers118) {
  // An Integer parameter said to travel as a text: nothing is called.
  ASSERT_EQ(Declare("echo_i4", kInt, {{mtInteger, false, tntLPStr}}), 1);
  EXPECT_EQ(Run(u"echo_i4(1)"), kErrExternalProcFailed);
  // Here the parameter is fine and the result is not: an I4 cannot fill a Real slot. CallForeign
  // notices this after preparing the arguments but still before the call.
  ASSERT_EQ(Declare("echo_r8", {mtFloat, false, tntI4}, {kReal}), 1);
  EXPECT_EQ(Run(u"echo_r8(1.5)"), kErrExternalProcFailed);
}

TEST_F(ExternalTest, ProceduresOfOneLibraryShareItsRecordAndOneLoad) {
  ASSERT_EQ(Declare("echo_i4", kInt, {kInt}), 1);
  ASSERT_EQ(Declare("echo_i8", {mtInteger, false, tntI8}, {{mtInteger, false, tntI8}}), 1);
  // The second declaration reuses the library record of the first, so both carry index 0.
  ASSERT_EQ(calls.Libraries().size(), 1u);
  EXPECT_EQ(calls.Function(1)->LibIndex, 0);
  EXPECT_EQ(calls.Function(2)->LibIndex, 0);
  // Declaring loads nothing; addresses stay null until the first call.
  EXPECT_EQ(calls.Function(2)->Address, nullptr);
  // Loads are compared with a starting count, so loads made earlier do not matter.
  const int before = ProbeLoads();
  EXPECT_EQ(Value(u"echo_i4(1) + echo_i8(2) + echo_i4(3)").AsInteger(), 6);
  EXPECT_EQ(ProbeLoads(), before + 1);
  // The first call bound every procedure of the library.
  EXPECT_NE(calls.Function(2)->Address, nullptr);
  // Unloading clears the addresses but keeps the declarations, so the next call loads the library
  // a second time and binds it anew.
  calls.UnloadLibraries();
  EXPECT_EQ(calls.Function(1)->Address, nullptr);
  EXPECT_EQ(Value(u"echo_i8(2)").AsInteger(), 2);
  EXPECT_EQ(ProbeLoads(), before + 2);
}

TEST_F(ExternalTest, DeclarationsAreFoundByNameAndListed) {
  ASSERT_EQ(Declare("Echo_I4", kInt, {kInt}), 1);
  int32_t id = 0;
  TMemberAttributes a;
  ASSERT_TRUE(calls.FindFunction("ECHO_i4", id, a));
  // Ids start at 1, being the position plus one.
  EXPECT_EQ(id, 1);
  EXPECT_EQ(a.Name, "Echo_I4");
  // Only a whole name matches, and "echo" is merely the beginning of a declared one.
  EXPECT_FALSE(calls.FindFunction("echo", id, a));
  EXPECT_EQ(calls.FindExternalCall("echo_i4"), 1);
  EXPECT_EQ(calls.FindExternalCall("other"), -1);

  const std::string code = Compiled(u"echo_i4(2)");
  EXPECT_EQ(static_cast<uint8_t>(code[0]), 0xE7);
  TCvdSessionListingNames names(*services_);
  std::string text;
  uint16_t position = 0;
  ASSERT_EQ(CodeToText(names, 0, code, 1, 0, position, text), 0);
  // The script wrote echo_i4, but the listing shows the declared spelling, because the name is
  // looked up from the call's id.
  EXPECT_EQ(text.substr(0, 7), "Echo_I4");
}

TEST(ExternalKinds, NamesAndTheTypesTheyFit) {
  struct Case {
    const char* Name;
    TCvdNativeType Kind;
  };
  const Case names[] = {{"I1", tntI1},         {"i2", tntI2},     {"I4", tntI4},   {"i8", tntI8},
                        {"R4", tntR4},         {"r8", tntR8},     {"U1", tntU1},   {"u2", tntU2},
                        {"U4", tntU4},         {"U8", tntU8},     {"lpstr", tntLPStr},
                        {"LpWStr", tntLPWStr}, {"I16", tntNone},  {"", tntNone}, {"LP", tntNone}};
  // Case does not matter, but the whole name must match: I16, LP and the empty name all give
  // tntNone.
  for (const Case& c : names) EXPECT_EQ(NativeTypeFromName(c.Name), c.Kind) << c.Name;

  // The loop relies on the kinds being consecutive from tntI1 to tntLPWStr. Whatever is neither
  // real nor text among them must be an integer type.
  for (uint8_t kind = tntI1; kind <= tntLPWStr; ++kind) {
    const bool real = kind == tntR4 || kind == tntR8;
    const bool text = kind == tntLPStr || kind == tntLPWStr;
    EXPECT_EQ(NativeTypeAllowed(mtInteger, kind), !real && !text) << int{kind};
    EXPECT_EQ(NativeTypeAllowed(mtFloat, kind), real) << int{kind};
    EXPECT_EQ(NativeTypeAllowed(mtString, kind), text) << int{kind};
    // A date fits no C type at all, which is also why its default is tntNone.
    EXPECT_FALSE(NativeTypeAllowed(mtDate, kind));
  }
  // These defaults have to agree with the ones KindFor uses in foreign_call.cpp when a declaration
  // names no type.
  EXPECT_EQ(DefaultNativeType(mtInteger), tntI4);
  EXPECT_EQ(DefaultNativeType(mtFloat), tntR8);
  EXPECT_EQ(DefaultNativeType(mtString), tntLPWStr);
  EXPECT_EQ(DefaultNativeType(mtDate), tntNone);
}

}  // namespace
}  // namespace cvd::test

/*
 * Checks the engine's error codes, the status and result types, and the guarded call against each
 * other. Compile-time assertions first fix which conversions exist. The tests then compare the
 * error list with the message catalogue, follow a code through TCvdStatus and TCvdResult, and
 * throw through GuardedCall to see which code comes out and what the recorder is handed. One sign
 * rule links the parts: codes are positive, while plain integer results carry a failure as the
 * negated code, so 88 travels as -88.
 */
#include "engine/foundation/base/engine_result.h"

#include <gtest/gtest.h>

#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/base/precondition.h"

namespace cvd {
namespace {

// A number is not a code: the interfaces that take the type refuse one.
static_assert(!std::is_convertible_v<int, TCvdErrc>);
static_assert(!std::is_convertible_v<int, TCvdStatus>);
static_assert(!std::is_constructible_v<TCvdStatus, int>);
// A bare code does not turn into a result by itself. It is wrapped in a TCvdStatus first, as the
// tests below do.
static_assert(!std::is_convertible_v<TCvdErrc, TCvdResult<int16_t>>);
static_assert(std::is_same_v<std::underlying_type_t<TCvdErrc>, int16_t>);
// The old names stay numbers, so the engine's int results keep compiling.
static_assert(kErrTableNotFound == 88 && CodeOf(TCvdErrc::TableNotFound) == 88);
static_assert(kErrOrderByColumn == 188 && kErrOpenFailed == 1);
// ErrcOf takes the negated form that integer results carry, and 0 maps to None.
static_assert(ErrcOf(-kErrDamaged) == TCvdErrc::Damaged && ErrcOf(0) == TCvdErrc::None);
static_assert(kErrorAlreadyRecorded == CodeOf(TCvdErrc::AlreadyRecorded));

// Holds the enum value, number constant and text of one list entry side by side, so the test can
// compare them with each other and with the catalogue.
struct TListedCode {
  TCvdErrc Code;
  int Number;
  const char* Text;
};

// The macro pastes each entry's name into both TCvdErrc::name and kErr##name, so TableNotFound
// becomes {TCvdErrc::TableNotFound, kErrTableNotFound, text}. An entry that lacks either constant
// stops the build.
constexpr TListedCode kListedCodes[] = {
#define CVD_TEST_LISTED(name, code, text) {TCvdErrc::name, kErr##name, text},
    CVD_ENGINE_ERRORS(CVD_TEST_LISTED)
#undef CVD_TEST_LISTED
};

TEST(EngineErrorList, EnumConstantsAndCatalogueComeFromTheOneList) {
  std::set<int> seen;
  for (const TListedCode& listed : kListedCodes) {
    EXPECT_EQ(CodeOf(listed.Code), listed.Number);
    // The second member of insert's result is false when the number was in the set already, which
    // exposes two names sharing one code.
    EXPECT_TRUE(seen.insert(listed.Number).second) << "code " << listed.Number << " twice";
    EXPECT_GE(listed.Number, 1);
    EXPECT_LE(listed.Number, kEngineMessageCount);
    EXPECT_EQ(EngineMessage(listed.Number), listed.Text) << "code " << listed.Number;
  }
  // Every code with a text is listed: the catalogue holds nothing else.
  for (int code = 1; code <= kEngineMessageCount; ++code) {
    if (!EngineMessage(code).empty()) {
      EXPECT_TRUE(seen.count(code)) << "code " << code;
    }
  }
  // 188 codes, 13 of them unused.
  EXPECT_EQ(seen.size(), 175u);
  // OutOfBounds is listed with an empty text. The loop above skips codes without text, so its
  // presence in the list needs a check of its own.
  EXPECT_TRUE(seen.count(kErrOutOfBounds));
  EXPECT_EQ(EngineMessage(kErrOutOfBounds), "");
}

TEST(EngineStatus, CarriesItsCodeArgumentAndMessage) {
  const TCvdStatus ok;
  EXPECT_TRUE(ok.Ok());
  EXPECT_EQ(ok.Result(), 0);
  EXPECT_EQ(ok.Message(), "");

  const TCvdStatus missing(TCvdErrc::TableNotFound, "Kunden");
  EXPECT_FALSE(missing);
  EXPECT_TRUE(missing == TCvdErrc::TableNotFound);
  // Result negates the code, while Message puts the argument into the catalogue text.
  EXPECT_EQ(missing.Result(), -88);
  EXPECT_EQ(missing.Message(), "Tabelle \"Kunden\" nicht gefunden");

  // A positive result is a value and not a code, so 5 reads as success.
  EXPECT_TRUE(TCvdStatus::FromResult(5).Ok());
  EXPECT_TRUE(TCvdStatus::FromResult(-kErrRecordLocked) == TCvdErrc::RecordLocked);
  // FromFailure takes the positive code, where FromResult takes the negated one.
  EXPECT_TRUE(TCvdStatus::FromFailure({kErrDamaged, "a.dat"}) == TCvdErrc::Damaged);
}

TEST(EngineResult, HoldsAValueOrTheFailure) {
  TCvdResult<int16_t> handle = int16_t{7};
  ASSERT_TRUE(handle);
  EXPECT_EQ(*handle, 7);
  EXPECT_TRUE(handle.Status().Ok());
  EXPECT_EQ(ResultOf(handle), 7);
  // Asking for the side that is not there breaks a precondition instead of giving a default. The
  // cast to void marks the result as unused on purpose.
  EXPECT_THROW((void)handle.Error(), EhvPreconditionFailed);

  TCvdResult<int16_t> failed = TCvdStatus(TCvdErrc::FileNotFound, "x.dat");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.Error() == TCvdErrc::FileNotFound);
  EXPECT_EQ(failed.Error().Argument(), "x.dat");
  EXPECT_EQ(ResultOf(failed), -kErrFileNotFound);
  // ValueOr is the way to read a failed result without raising.
  EXPECT_EQ(failed.ValueOr(-1), -1);
  EXPECT_THROW((void)failed.Value(), EhvPreconditionFailed);

  TCvdResult<std::string> text = std::string("abc");
  EXPECT_EQ(text->size(), 3u);
  // A failure without a code is a programming error, not a success.
  EXPECT_THROW((void)TCvdResult<int>(TCvdStatus()), EhvPreconditionFailed);
}

// Each exception a guarded entry point can meet, and the code it answers
// and records.
struct TGuardCase {
  const char* Name;
  // A lambda without captures converts to this plain function pointer, so each row can carry its
  // own throw statement.
  void (*Throw)();
  TCvdErrc Expected;
};

// Allocation failures, engine errors and file failures keep a code of their own. Broken
// preconditions, logic errors, thrown values that are no exception and engine errors with code 0
// all answer Internal, while a std::runtime_error answers Exception.
const TGuardCase kGuardCases[] = {
    {"out of memory", [] { throw std::bad_alloc(); }, TCvdErrc::OutOfMemory},
    {"engine error", [] { RaiseEngineError(kErrTableLocked, std::string_view("t")); },
     TCvdErrc::TableLocked},
    {"file layer", [] { throw ECvdFileFailure("disk"); }, TCvdErrc::ReadFailed},
    {"precondition", [] { Precondition(false, "broken"); }, TCvdErrc::Internal},
    {"logic error", [] { throw std::out_of_range("index"); }, TCvdErrc::Internal},
    {"other exception", [] { throw std::runtime_error("odd"); }, TCvdErrc::Exception},
    {"not an exception", [] { throw 42; }, TCvdErrc::Internal},
    {"engine error without code", [] { throw ECvdEngine(0, u""); }, TCvdErrc::Internal},
};

TEST(EngineGuard, EveryExceptionAnswersAndIsRecordedThroughTheOneRoutine) {
  for (const TGuardCase& c : kGuardCases) {
    std::vector<TCvdErrc> recorded;
    // The recorder comes first and the body second. The body's return 1 is not reached, because
    // each row throws before it.
    const TCvdResult<int16_t> r = GuardedCall([&](TCvdStatus& s) { recorded.push_back(s.Code()); },
                                              [&]() -> int16_t {
                                                c.Throw();
                                                return 1;
                                              });
    ASSERT_FALSE(r) << c.Name;
    EXPECT_TRUE(r.Error() == c.Expected) << c.Name;
    // Exactly one record is expected per failure. The assertion also stops the test before
    // recorded[0] would read an empty vector.
    ASSERT_EQ(recorded.size(), 1u) << c.Name;
    EXPECT_EQ(recorded[0], c.Expected) << c.Name;
  }
}

TEST(EngineGuard, AnswersWhatTheCallAnswersAndRecordsNothing) {
  int records = 0;
  const auto record = [&](TCvdStatus&) { ++records; };
  // A negative value that the body returns itself is passed on as the answer. Since nothing was
  // thrown, the recorder is not called.
  const TCvdResult<int16_t> value = GuardedCall(record, [] { return int16_t{-kErrRecordLocked}; });
  EXPECT_EQ(ResultOf(value), -kErrRecordLocked);
  // A body that returns nothing gives a TCvdStatus, which is a success when nothing is thrown.
  const TCvdStatus none = GuardedCall(record, [] {});
  EXPECT_TRUE(none.Ok());
  const TCvdStatus own = GuardedCall(record, [] { return TCvdStatus(TCvdErrc::Timeout); });
  EXPECT_TRUE(own == TCvdErrc::Timeout);
  const TCvdResult<int> passed =
      GuardedCall(record, []() -> TCvdResult<int> { return TCvdStatus(TCvdErrc::NoConnection); });
  EXPECT_TRUE(passed.Error() == TCvdErrc::NoConnection);
  EXPECT_EQ(records, 0);
}

TEST(EngineGuard, TheRecorderMayNameAFailureRecordedBefore) {
  // The recorder gets the failure by reference, so what it assigns becomes the answer:
  // AlreadyRecorded goes in and NotUnique with the argument "k" comes out.
  const TCvdStatus s = GuardedCall(
      [](TCvdStatus& failure) {
        if (failure == TCvdErrc::AlreadyRecorded) failure = TCvdStatus(TCvdErrc::NotUnique, "k");
      },
      [] { RaiseEngineError(kErrorAlreadyRecorded); });
  EXPECT_TRUE(s == TCvdErrc::NotUnique);
  EXPECT_EQ(s.Argument(), "k");
  // A recorder that fails itself leaves the answer its code.
  const TCvdStatus lost = GuardedCall([](TCvdStatus&) { throw std::bad_alloc(); },
                                      [] { RaiseEngineError(kErrDamaged); });
  EXPECT_TRUE(lost == TCvdErrc::Damaged);
  EXPECT_TRUE(GuardedCall(TCvdNoRecord{}, [] { throw std::bad_alloc(); }) == TCvdErrc::OutOfMemory);
}

}  // namespace
}  // namespace cvd

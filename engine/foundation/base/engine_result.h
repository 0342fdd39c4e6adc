// How a public operation answers: a status (a code and its argument text), a
// result (a value or a status), and the one guard that turns whatever an
// operation throws into its status through CurrentFailure and records it.
//
// The engine's int16_t results (a negated code) stay where they are; the
// entry points answer through these, and ResultOf gives their callers the
// number they have always seen.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/base/precondition.h"

namespace cvd {

class TCvdStatus {
 public:
  // Success.
  TCvdStatus() noexcept = default;
  // A code, never a bare number: TCvdStatus(88) does not compile.
  explicit TCvdStatus(TCvdErrc code, std::string argument = {})
      : code_(code), argument_(std::move(argument)) {}

  static TCvdStatus FromFailure(const TCvdFailure& failure) {
    return TCvdStatus(ErrcOf(failure.Code), failure.Argument);
  }
  // The status of an engine result: success for 0 and above, else the
  // negated code it holds.
  static TCvdStatus FromResult(int result, std::string argument = {}) {
    return result < 0 ? TCvdStatus(ErrcOf(result), std::move(argument)) : TCvdStatus();
  }

  bool Ok() const noexcept { return code_ == TCvdErrc::None; }
  explicit operator bool() const noexcept { return Ok(); }
  TCvdErrc Code() const noexcept { return code_; }
  // Windows-1252; the "%s" of the code's text.
  const std::string& Argument() const noexcept { return argument_; }
  // As an engine result: 0, or the code negated.
  int16_t Result() const noexcept { return static_cast<int16_t>(-CodeOf(code_)); }
  // The catalogue text with the argument in place; empty on success.
  std::string Message() const { return FormatEngineMessage(CodeOf(code_), argument_); }

  friend bool operator==(const TCvdStatus& status, TCvdErrc code) noexcept {
    return status.code_ == code;
  }

 private:
  TCvdErrc code_ = TCvdErrc::None;
  std::string argument_;
};

// The status of the exception being handled (the engine's one mapping, see
// CurrentFailure). Call it only inside a handler.
inline TCvdStatus CurrentStatus(int fileFailure = 0) {
  return TCvdStatus::FromFailure(CurrentFailure(fileFailure));
}

// A value or the status of the failure that took its place; a small stand-in
// for std::expected, which the compiler does not have yet.
template <class T>
class TCvdResult {
  static_assert(!std::is_same_v<T, TCvdStatus> && !std::is_void_v<T>,
                "an operation without a value answers a TCvdStatus");

 public:
  using ValueType = T;

  TCvdResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  // A failure; success has a value instead.
  TCvdResult(TCvdStatus failure) : state_(std::in_place_index<1>, std::move(failure)) {
    Precondition(!std::get<1>(state_).Ok(), "a failed result needs a code");
  }

  bool HasValue() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return HasValue(); }

  T& Value() & {
    Precondition(HasValue(), "a failed result has no value");
    return std::get<0>(state_);
  }
  const T& Value() const& {
    Precondition(HasValue(), "a failed result has no value");
    return std::get<0>(state_);
  }
  T& operator*() & { return Value(); }
  const T& operator*() const& { return Value(); }
  T* operator->() { return &Value(); }
  const T* operator->() const { return &Value(); }
  T ValueOr(T otherwise) const { return HasValue() ? std::get<0>(state_) : std::move(otherwise); }

  // Success for a value, else the failure.
  TCvdStatus Status() const { return HasValue() ? TCvdStatus() : std::get<1>(state_); }
  const TCvdStatus& Error() const {
    Precondition(!HasValue(), "a result with a value has no error");
    return std::get<1>(state_);
  }

 private:
  std::variant<T, TCvdStatus> state_;
};

// The number an engine result has always been: the value, or the code
// negated (for the callers that still take int results).
template <class T>
requires std::is_integral_v<T> T ResultOf(const TCvdResult<T>& result) {
  return result ? *result : static_cast<T>(result.Error().Result());
}
inline int16_t ResultOf(const TCvdStatus& status) { return status.Result(); }

namespace detail {
template <class R>
struct TCvdGuarded {
  using Type = TCvdResult<R>;
};
template <>
struct TCvdGuarded<void> {
  using Type = TCvdStatus;
};
template <>
struct TCvdGuarded<TCvdStatus> {
  using Type = TCvdStatus;
};
template <class T>
struct TCvdGuarded<TCvdResult<T>> {
  using Type = TCvdResult<T>;
};
}  // namespace detail

// Fn's answer: a value becomes TCvdResult<value>, nothing or a status a
// TCvdStatus, a result stays as it is.
template <class Fn>
using TCvdGuardedResult = typename detail::TCvdGuarded<std::invoke_result_t<Fn&>>::Type;

// The one guard of an entry point: runs Fn; whatever it throws becomes its
// status through CurrentFailure (so a lack of memory answers out of memory
// and a broken precondition an internal error, everywhere alike), which
// Record(TCvdStatus&) keeps as the session's or statement's last error
// before the status is answered. Record may replace the status, e.g. a
// failure already recorded (TCvdErrc::AlreadyRecorded) by the one it found.
// Nothing is recorded for what Fn answers itself: it records its own.
template <class Record, class Fn>
TCvdGuardedResult<Fn> GuardedCall(Record&& record, Fn&& fn) noexcept {
  TCvdStatus failure;
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<Fn&>>) {
      fn();
      return TCvdStatus();
    } else {
      return fn();
    }
  } catch (...) {
    failure = CurrentStatus();
  }
  // An exception that carries no code still fails the call.
  if (failure.Ok()) failure = TCvdStatus(TCvdErrc::Internal);
  try {
    record(failure);
  } catch (...) {
    // No room to record it: the answer is what recording met, unless the
    // failure still has its own code to answer.
    if (failure == TCvdErrc::AlreadyRecorded) failure = CurrentStatus();
  }
  return failure;
}

// A guard that only answers: for entry points whose failure has no place to
// be recorded other than their answer.
struct TCvdNoRecord {
  void operator()(TCvdStatus&) const noexcept {}
};

}  // namespace cvd

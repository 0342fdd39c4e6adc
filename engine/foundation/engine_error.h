// The engine's exception and error-code helpers.
//
// Every engine failure has a code 1..188 (see the message catalogue). Inside
// the engine a failure that ends an operation throws ECvdEngine; API-level
// functions catch it and answer the negated code.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace cvd {

// Marks an error that the caller has already recorded in its services context.
inline constexpr int kErrorAlreadyRecorded = 9999;

class ECvdEngine : public std::runtime_error {
 public:
  // Message: "Code = <Code>, Description = <Description>" (Description as
  // Windows-1252).
  ECvdEngine(int16_t code, std::u16string description);

  int16_t ErrorCode() const noexcept { return errorCode_; }
  const std::u16string& Description() const noexcept { return description_; }

 private:
  int16_t errorCode_;
  std::u16string description_;
};

[[noreturn]] void RaiseEngineError(int code, std::u16string_view description = {});
// 8-bit (Windows-1252) description.
[[noreturn]] void RaiseEngineError(int code, std::string_view description);

// The error part of a result: Result when negative, else 0.
constexpr int ErrorCodeOf(int result) noexcept { return result < 0 ? result : 0; }

}  // namespace cvd

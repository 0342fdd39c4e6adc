// The engine's exception, its error-code helpers and the German message
// catalogue of the error codes.
//
// Every engine failure has a code 1..188 (see the message catalogue). Inside
// the engine a failure that ends an operation throws ECvdEngine; API-level
// functions catch it and answer the negated code.
#pragma once

#include <cstddef>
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

// ---------------------------------------------------------------------------
// Message catalogue
//
// One German text (Windows-1252, at most 255 bytes) per engine error code
// 1..kEngineMessageCount; some codes have none. The table is process-wide and
// is loaded on first use; reads are thread-safe at any time.
// ---------------------------------------------------------------------------

inline constexpr int kEngineMessageCount = 188;
inline constexpr size_t kEngineMessageMaxLength = 255;

// The catalogue text of Code; empty for a code without text and for a code
// outside 1..kEngineMessageCount.
std::string EngineMessage(int code);

// Stores a copy of Text (cut to kEngineMessageMaxLength bytes) as the text of
// Code; a code outside 1..kEngineMessageCount is ignored. Meant for loading.
void SetEngineMessage(int code, std::string_view text);

// Fills the table from the built-in German texts (every entry is replaced).
void LoadEngineMessages();

// Empties every entry; EngineMessage answers "" until the next load.
void FreeEngineMessages();

// Text with its first "%s" replaced by Argument. Nothing else in Text is
// interpreted, so catalogue texts never reach a printf-style formatter.
std::string SubstituteArgument(std::string_view text, std::string_view argument);

// The user-facing message of an error: the catalogue text of Code with
// Argument in place of its "%s"; empty when the code has no text.
std::string FormatEngineMessage(int code, std::string_view argument);

}  // namespace cvd

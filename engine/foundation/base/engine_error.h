// The engine's exception root, the routine that turns any exception into an
// engine code, the error-code helpers and the German message catalogue of
// the error codes.
//
// Every engine failure has a code 1..188 (named in engine_error_codes.h).
// Inside the engine a failure that ends an operation throws ECvdEngine or a
// class under it; the operations that answer codes catch what comes and
// turn it into a code through CurrentFailure, in one way everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "engine/foundation/base/engine_error_codes.h"

namespace cvd {

class ECvdEngine : public std::runtime_error {
 public:
  // Message: "Code = <Code>, Description = <Description>" (Description as
  // Windows-1252).
  ECvdEngine(int16_t code, std::u16string description);

  int16_t ErrorCode() const noexcept { return errorCode_; }
  const std::u16string& Description() const noexcept { return description_; }

 protected:
  // For the classes under the root whose message is a text of their own;
  // Argument is Windows-1252.
  ECvdEngine(int16_t code, std::string_view argument, const std::string& message);

 private:
  int16_t errorCode_;
  std::u16string description_;
};

// A failure whose message is a text of its own (what() and the description
// are Text, Windows-1252) rather than the catalogue's form.
class ECvdEngineText : public ECvdEngine {
 public:
  ECvdEngineText(int16_t code, const std::string& text) : ECvdEngine(code, text, text) {}
};

// A failure of the file layer (page cache, file streams, OS files, compound
// files). It carries read failed (or write failed where the thrower knows it
// was writing); an operation that catches it answers the failure of what it
// was doing (see CurrentFailure). Message and description: Message
// (Windows-1252).
class ECvdFileFailure : public ECvdEngine {
 public:
  explicit ECvdFileFailure(const std::string& message, int16_t code = kErrReadFailed);
};

// The code and argument text of a failure, as a services context records it.
struct TCvdFailure {
  int16_t Code = 0;        // positive
  std::string Argument;    // Windows-1252
  bool FileLayer = false;  // Code is the caller's FileFailure; Argument the layer's text
};

// Turns the exception being handled into its code. Call it only inside a
// handler. The one mapping of the engine:
//   ECvdFileFailure            FileFailure when it is not 0, else its own code
//   ECvdEngine (and the rest   its code and description; a broken
//     of its classes)          precondition answers kErrInternal
//   std::bad_alloc             kErrOutOfMemory
//   std::logic_error           kErrInternal (a programming error)
//   another std::exception     FileFailure when it is not 0 (the standard
//                              library's failures below a file operation),
//                              else kErrException; its text as argument
//   anything else              kErrInternal
// so that neither a lack of memory nor a programming error is ever reported
// as a read or write failure.
TCvdFailure CurrentFailure(int fileFailure = 0);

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

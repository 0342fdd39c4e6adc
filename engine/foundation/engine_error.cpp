/*
 * Turns a code and a description into a thrown ECvdEngine, narrowing the code to 16 bits and
 * widening 8-bit descriptions first.
 */
#include "engine/foundation/engine_error.h"

#include "platform/os/text_codec.h"

namespace cvd {

namespace {

std::string FormatEngineErrorMessage(int16_t code, const std::u16string& description) {
  return "Code = " + std::to_string(code) + ", Description = " + os::WideToAnsi(description);
}

}  // namespace

// Bases are initialised before members, so the message is formatted while description still holds
// its text, ahead of the move.
ECvdEngine::ECvdEngine(int16_t code, std::u16string description)
    : std::runtime_error(FormatEngineErrorMessage(code, description)),
      errorCode_(code),
      description_(std::move(description)) {}

void RaiseEngineError(int code, std::u16string_view description) {
  throw ECvdEngine(static_cast<int16_t>(code), std::u16string(description));
}

void RaiseEngineError(int code, std::string_view description) {
  throw ECvdEngine(static_cast<int16_t>(code), os::AnsiToWide(description));
}

}  // namespace cvd

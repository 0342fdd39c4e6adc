// The engine's exception, the error-code helpers and the message catalogue
// (its texts come from the list in engine_error_codes.h).
#include "engine/foundation/base/engine_error.h"

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/base/precondition.h"

#include <array>
#include <mutex>
#include <new>
#include <shared_mutex>

#include "platform/os/text_codec.h"

namespace cvd {

namespace {

// Builds the engine's exceptions, sorts a caught exception into a code with its argument, and
// keeps the table of message texts. The catalogue functions all go through one shared table, which
// fills itself from CVD_ENGINE_ERRORS when it is first asked for. FormatEngineMessage joins the
// two halves: it takes a code's text from the table and puts a failure's argument in place of the
// placeholder.
std::string FormatEngineErrorMessage(int16_t code, const std::u16string& description) {
  return "Code = " + std::to_string(code) + ", Description = " + os::WideToAnsi(description);
}

// ---------------------------------------------------------------------------
// Built-in catalogue: the texts of the one list of codes; a code with an
// empty text has none.
// ---------------------------------------------------------------------------

struct TEngineMessageSource {
  int code;
  const char* text;
};

constexpr TEngineMessageSource kEngineMessageSource[] = {
#define CVD_ENGINE_MESSAGE(name, code, text) {code, text},
    CVD_ENGINE_ERRORS(CVD_ENGINE_MESSAGE)
#undef CVD_ENGINE_MESSAGE
};

// The process-wide table. Entry 0 is unused so that codes index directly.
// The shared mutex lets readers run in parallel; only loading and freeing
// take it exclusively.
class TEngineMessageTable {
 public:
  TEngineMessageTable() { Load(); }

  std::string Get(int code) const {
    if (code < 1 || code > kEngineMessageCount) return {};
    // The text is copied while the lock is held, so a later Set or Free cannot change what the
    // caller received.
    std::shared_lock lock(mutex_);
    return texts_[code];
  }

  void Set(int code, std::string_view text) {
    if (code < 1 || code > kEngineMessageCount) return;
    std::unique_lock lock(mutex_);
    texts_[code] = std::string(text.substr(0, kEngineMessageMaxLength));
  }

  void Load() {
    // Clearing first also drops texts that SetEngineMessage gave to codes without a built-in one.
    // Free and Set each take the lock themselves, and std::shared_mutex is not re-entrant, so Load
    // must not hold it around them.
    Free();
    for (const auto& source : kEngineMessageSource) {
      if (*source.text != '\0') Set(source.code, source.text);
    }
  }

  void Free() {
    std::unique_lock lock(mutex_);
    // Swapping with a temporary gives up the string's memory, which clear() would normally keep.
    for (auto& text : texts_) std::string().swap(text);
  }

 private:
  mutable std::shared_mutex mutex_;
  std::array<std::string, kEngineMessageCount + 1> texts_;
};

TEngineMessageTable& EngineMessageTable() {
  // A function-local static is constructed by the first caller, and threads arriving meanwhile
  // wait until it is loaded.
  static TEngineMessageTable table;
  return table;
}

}  // namespace

// The base class is initialised first, so the message is formatted while description is still
// whole; only then is it moved into the member.
ECvdEngine::ECvdEngine(int16_t code, std::u16string description)
    : std::runtime_error(FormatEngineErrorMessage(code, description)),
      errorCode_(code),
      description_(std::move(description)) {}

ECvdEngine::ECvdEngine(int16_t code, std::string_view argument, const std::string& message)
    : std::runtime_error(message), errorCode_(code), description_(os::AnsiToWide(argument)) {}

ECvdFileFailure::ECvdFileFailure(const std::string& message, int16_t code)
    : ECvdEngine(code, message, message) {}

EhvPreconditionFailed::EhvPreconditionFailed(const std::string& message)
    : ECvdEngine(kErrInternal, message, message) {}

TCvdFailure CurrentFailure(int fileFailure) {
  const auto failure = [](int code, std::string argument, bool fileLayer = false) {
    return TCvdFailure{static_cast<int16_t>(code), std::move(argument), fileLayer};
  };
  try {
    // Rethrows the exception in flight so that the handlers can sort it by type; with none in
    // flight this calls std::terminate. Derived classes must stand before their bases:
    // ECvdFileFailure is also an ECvdEngine, and both are std::exception.
    throw;
  } catch (const ECvdFileFailure& e) {
    if (fileFailure != 0) return failure(fileFailure, e.what(), true);
    return failure(e.ErrorCode(), e.what());
  } catch (const ECvdEngine& e) {
    return failure(e.ErrorCode(), os::WideToAnsi(e.Description()));
  } catch (const std::bad_alloc&) {
    // Stands ahead of the std::exception handler so that fileFailure cannot replace it:
    // CurrentFailure(kErrWriteFailed) answers 99 for a lack of memory, not 3.
    return failure(kErrOutOfMemory, "");
  } catch (const std::logic_error& e) {
    return failure(kErrInternal, e.what());
  } catch (const std::exception& e) {
    if (fileFailure != 0) return failure(fileFailure, e.what(), true);
    return failure(kErrException, e.what());
  } catch (...) {
    return failure(kErrInternal, "");
  }
}

void RaiseEngineError(int code, std::u16string_view description) {
  throw ECvdEngine(static_cast<int16_t>(code), std::u16string(description));
}

void RaiseEngineError(int code, std::string_view description) {
  throw ECvdEngine(static_cast<int16_t>(code), os::AnsiToWide(description));
}

std::string EngineMessage(int code) { return EngineMessageTable().Get(code); }

void SetEngineMessage(int code, std::string_view text) { EngineMessageTable().Set(code, text); }

void LoadEngineMessages() { EngineMessageTable().Load(); }

void FreeEngineMessages() { EngineMessageTable().Free(); }

std::string SubstituteArgument(std::string_view text, std::string_view argument) {
  const size_t at = text.find("%s");
  // Only this first match counts, and the argument is not searched again, so a "%s" inside the
  // argument stays as it is.
  if (at == std::string_view::npos) return std::string(text);
  std::string result;
  result.reserve(text.size() + argument.size());
  // at + 2 skips the two characters of the placeholder. With "Modul", the text "Unbekannter
  // Bezeichner "%s"" becomes "Unbekannter Bezeichner "Modul"".
  result.append(text.substr(0, at)).append(argument).append(text.substr(at + 2));
  return result;
}

std::string FormatEngineMessage(int code, std::string_view argument) {
  return SubstituteArgument(EngineMessage(code), argument);
}

}  // namespace cvd

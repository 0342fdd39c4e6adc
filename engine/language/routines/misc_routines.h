// The miscellaneous routines of the engine language (group 207, byte 0xCF):
// value tests, string helpers, bit operations, array maintenance, session
// facts, memo and blob columns, running program text, the in-memory text
// and the clipboard, the print position, today and now. One dispatcher
// reads the routine's code and its arguments; the work is done by the
// kernels of misc_kernels.h and blob_kernels.h.
//
// Besides the solver's own hooks, the group reaches four outside parties,
// each absent until the layer that offers it registers it: the print
// position (the job print output, for its lifetime), the memo-to-HTML
// writer (the module layer), automation objects and sound. Without them
// GotoXY, WhereX and WhereY answer 0, Memo2Html answers 187,
// CreateOleObject fails with error 132 and PlaySound answers -2.
//
// Thread-safety: registration is process-wide and may happen while other
// sessions run; each call takes a copy of the hook under a lock.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "engine/foundation/session/variant.h"

namespace cvd {

class TCvdCoreSolver;
class ICvdAutomationObject;

inline constexpr uint8_t kMiscRoutineGroup = 0xCF;

struct TCvdPrintPositionHooks {
  std::function<int16_t(int64_t x, int64_t y)> GotoXY;
  std::function<int16_t()> WhereX;
  std::function<int16_t()> WhereY;
};
// Empty functions uninstall.
void RegisterPrintPositionHooks(TCvdPrintPositionHooks hooks);

// (relation handle, column, file name, base URL, first picture, default
// picture, back picture, an empty text) -> 16-bit result.
using TCvdMemoToHtmlHook =
    std::function<int16_t(uint16_t handle, uint16_t column, std::u16string_view fileName,
                          std::u16string_view baseUrl, std::u16string_view firstPicture,
                          std::u16string_view defaultPicture, std::u16string_view backPicture,
                          std::u16string_view empty)>;
void RegisterMemoToHtmlHook(TCvdMemoToHtmlHook hook);

// Creates automation objects by their programmatic identifier.
class ICvdAutomationFactory {
 public:
  virtual ~ICvdAutomationFactory() = default;
  // A new object holding one reference for the caller, or nullptr when no
  // class of that identifier can be created.
  virtual ICvdAutomationObject* Create(std::u16string_view progId) = 0;
};
// nullptr: none. The caller keeps it alive while it is installed.
void RegisterAutomationFactory(ICvdAutomationFactory* factory);

// Plays sounds synchronously.
class ICvdSoundPlayer {
 public:
  virtual ~ICvdSoundPlayer() = default;
  // True when the sound played.
  virtual bool PlayFile(std::string_view fileName) = 0;
  virtual bool PlayData(std::string_view waveData) = 0;
};
// nullptr: none. The caller keeps it alive while it is installed.
void RegisterSoundPlayer(ICvdSoundPlayer* player);

// The dispatcher of the group, entered after the routine's code byte. A
// code no routine has leaves Value as it is and sets no error.
void RoutinesMisc(TCvdCoreSolver& solver, uint8_t code, TCvdVariant& value);

// Enters RoutinesMisc for every code of group 207.
void RegisterMiscRoutines();

}  // namespace cvd

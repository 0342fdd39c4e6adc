// The language's texts of one session: its numbered text files and its
// in-memory text ("RAMTEXT"). The session's services own them, so the file
// numbers of one session (a server's client) never reach the files of
// another, and the files close when the session ends.
#pragma once

#include <memory>

#include "engine/foundation/session/language_seam.h"
#include "engine/language/io/mello_file.h"
#include "engine/language/io/ram_text.h"

namespace cvd {

class TCvdServices;

class TCvdLanguageTexts final : public TCvdSessionTexts {
 public:
  TCvdLanguageTexts() = default;
  TCvdLanguageTexts(const TCvdLanguageTexts&) = delete;
  TCvdLanguageTexts& operator=(const TCvdLanguageTexts&) = delete;

  TCvdRamText& RamText() override { return Text; }

  TCvdMemoryText Text;
  TCvdMelloFiles Files{Text};
};

// Services' texts; made here when the session has none of this language's
// (a factory of a lower layer's tests makes none).
TCvdLanguageTexts& LanguageTexts(TCvdServices& services);

}  // namespace cvd

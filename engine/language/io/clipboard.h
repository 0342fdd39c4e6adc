// The clipboard as the language sees it: Unicode text in and out. The
// desktop layer gives an engine the system clipboard (the language's
// registry holds it); without one a process-wide in-memory clipboard
// stands in, so scripts and tests behave alike without a window system.
//
// Thread-safety: the in-process default guards its text with a mutex.
#pragma once

#include <string>
#include <string_view>

namespace cvd {

class TCvdClipboard {
 public:
  virtual ~TCvdClipboard() = default;
  // True and the clipboard's Unicode text, or false when it holds none (or
  // cannot be opened).
  virtual bool getUnicodeText(std::u16string& text) = 0;
  // True when the clipboard took the text.
  virtual bool setUnicodeText(std::u16string_view text) = 0;
};

// The in-process default.
TCvdClipboard& ProcessClipboard();

}  // namespace cvd

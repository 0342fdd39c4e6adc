// CGI output of the language: texts through a replaceable output hook
// (standard output unless a host installs its own), plain, with a line end,
// or HTML-encoded; and the input and environment hooks a host replaces
// together with it.
//
// Thread-safety: hooks are installed at start-up; the writers may be called
// from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cvd {

struct TCvdCgiHooks {
  // Writes a zero-terminated 8-bit (Windows-1252) text.
  void (*Output)(const char* text) = nullptr;
  // Reads up to Count characters into Buffer; answers the count read.
  int32_t (*Input)(char* buffer, int32_t count) = nullptr;
  // Copies the value of environment variable Name (zero-terminated) into
  // Buffer of Size bytes (zero-terminated, cut to fit); false when unset.
  bool (*Environment)(const char* name, char* buffer, int32_t size) = nullptr;
};

// The defaults: standard output, standard input, the process environment
// through a 255-byte buffer.
TCvdCgiHooks DefaultCgiHooks();
TCvdCgiHooks CgiHooks();
// A hook left null keeps its default.
void SetCgiHooks(const TCvdCgiHooks& hooks);

// S (at most 255 characters) through the output hook.
void CgiWrite(std::string_view s);
// S, then CR LF.
void CgiWriteLn(std::string_view s);
// Each character of S in its HTML form.
void CgiWriteHtml(std::string_view s);

}  // namespace cvd

// CGI output: the hooks with their defaults and the three writers.
#include "engine/language/io/cgi.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "engine/foundation/text/text_forms.h"

namespace cvd {
namespace {

// Sends CGI text through three replaceable function pointers that default to stdout, stdin and the
// process environment. The writers go through Output, which cuts a text at 255 bytes or its first
// zero byte and hands a terminated copy to the current hook. CgiHooks copies the table under
// hooksMutex, so a hook runs with no lock held here.
constexpr size_t kShortText = 255;

void StandardOutput(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

int32_t StandardInput(char* buffer, int32_t count) {
  if (count <= 0) return 0;
  return static_cast<int32_t>(std::fread(buffer, 1, static_cast<size_t>(count), stdin));
}

bool ProcessEnvironment(const char* name, char* buffer, int32_t size) {
  if (size <= 0) return false;
  const char* value = std::getenv(name);
  if (!value) {
    buffer[0] = '\0';
    return false;
  }
  // One byte is kept for the terminator: with size 4, HELLO is cut to HEL.
  const size_t room = static_cast<size_t>(size) - 1;
  const size_t n = std::min(std::strlen(value), room);
  std::memcpy(buffer, value, n);
  buffer[n] = '\0';
  return true;
}

std::mutex hooksMutex;
TCvdCgiHooks hooks = DefaultCgiHooks();

void Output(std::string_view s) {
  // Hooks take zero-terminated texts, so a text is cut at a zero byte.
  const std::string text(s.substr(0, std::min(s.find('\0'), kShortText)));
  CgiHooks().Output(text.c_str());
}

}  // namespace

TCvdCgiHooks DefaultCgiHooks() { return {StandardOutput, StandardInput, ProcessEnvironment}; }

TCvdCgiHooks CgiHooks() {
  std::scoped_lock lock(hooksMutex);
  return hooks;
}

void SetCgiHooks(const TCvdCgiHooks& replacement) {
  const TCvdCgiHooks defaults = DefaultCgiHooks();
  std::scoped_lock lock(hooksMutex);
  hooks.Output = replacement.Output ? replacement.Output : defaults.Output;
  hooks.Input = replacement.Input ? replacement.Input : defaults.Input;
  hooks.Environment = replacement.Environment ? replacement.Environment : defaults.Environment;
}

void CgiWrite(std::string_view s) { Output(s); }

void CgiWriteLn(std::string_view s) {
  Output(s);
  // A separate call, so that a text of 255 bytes still gets its line end.
  Output("\r\n");
}

void CgiWriteHtml(std::string_view s) {
  // The limit counts input characters; the encoded output may be longer, since each form is sent
  // by itself.
  for (const char c : s.substr(0, kShortText)) Output(HtmlEntity(static_cast<unsigned char>(c)));
}

}  // namespace cvd

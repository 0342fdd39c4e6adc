// The routines the stream formats of the application's own files share:
// strings with a 16-bit length, NUL-padded fixed strings, raw 50-byte blocks
// (the font blocks of the form stream), the component-name generator with
// German umlaut transliteration, the test of icon files, and the warning
// of a save whose new name is not confirmed.
//
// Strings carry bytes (Windows-1252), not characters. Every reader checks
// its length against the bytes left and raises ELmxStreamError on a short
// stream, never reading past it.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/base/stream/lmx_stream.h"

namespace cvd::app {

// A file that cannot be opened or read whole.
class ELmxFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr size_t kMaxAnsiString16 = 0xFFFF;

// u16 length N, then N bytes.
std::string ReadAnsiString16(TLmxReadStream& stream);
// The length as u16, then the bytes. A string longer than 65535 bytes
// raises ELmxStreamError: a wrapped length would put the stream out of step.
void WriteAnsiString16(TLmxWriteStream& stream, std::string_view s);

// Length + 1 bytes; the text ends at the first zero byte and has at most
// Length characters (the last byte of the field is its terminator, so a
// field without any zero byte reads as it would be written back).
std::string ReadFixedString(TLmxReadStream& stream, size_t length);
// Exactly Length + 1 bytes: at most the first Length characters of S, then
// zeros.
void WriteFixedString(TLmxWriteStream& stream, std::string_view s, size_t length);

using TBlock50 = std::array<uint8_t, 50>;
TBlock50 ReadBlock50(TLmxReadStream& stream);
void WriteBlock50(TLmxWriteStream& stream, const TBlock50& block);

// An identifier built from a display name: ä ö ü Ä Ö Ü become ae oe ue Ae
// Oe Ue (Windows-1252 letters), a first character that is no letter or '_'
// gets a '_' before it, and every later character that is no letter, digit
// or '_' becomes '_'.
std::string NameToIdentifier(std::string_view name);

// True for an icon file with one 32 x 32 image of 16 colours. Only bytes 4
// (image count, low byte), 6, 7 (width, height) and 8 (colours) are looked
// at; bytes shorter than that 9-byte header are no such icon.
bool IsStandardIcon(std::span<const uint8_t> bytes);
// The same test on a file; ELmxFileError when it cannot be read.
bool IsStandardIconFile(const std::string& fileName);

// The warning of a save that put the new file in place but whose folder
// sync failed (os::TReplaced without NameDurable): What names the file
// ("Das Projekt Kasse", "Die Datei a.cfg"); Error is os::GetLastError()
// after the save.
std::string NameNotDurableText(const std::string& what, int32_t error);

}  // namespace cvd::app

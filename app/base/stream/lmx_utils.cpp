// Stream strings, fixed strings and font blocks; identifiers from display
// names; the icon test.
#include "app/base/stream/lmx_utils.h"

#include <algorithm>
#include <vector>

#include "platform/os/file.h"
#include "platform/os/os_error.h"

namespace cvd::app {

// ----- strings and blocks ---------------------------------------------------

std::string ReadAnsiString16(TLmxReadStream& stream) {
  // Kept from before the length is read, so the error points at the start of the whole string, not
  // at its text.
  const size_t start = stream.Position();
  const uint16_t n = stream.U16();
  if (n > stream.Left())
    throw ELmxStreamError("Lesefehler: Text von " + std::to_string(n) + " Bytes an Stelle " +
                              std::to_string(start) + ", " + std::to_string(stream.Left()) +
                              " vorhanden",
                          start);
  const auto bytes = stream.Take(n);
  return std::string(bytes.begin(), bytes.end());
}

void WriteAnsiString16(TLmxWriteStream& stream, std::string_view s) {
  // Checked before anything is appended, so a refused string leaves the buffer as it was.
  if (s.size() > kMaxAnsiString16)
    throw ELmxStreamError("Text von " + std::to_string(s.size()) +
                              " Bytes ist zu lang zum Speichern (h\xF6" "chstens 65535)",
                          stream.Size());
  stream.U16(static_cast<uint16_t>(s.size()));
  stream.Put({reinterpret_cast<const uint8_t*>(s.data()), s.size()});
}

std::string ReadFixedString(TLmxReadStream& stream, size_t length) {
  // The whole field is consumed however short the text is: with length 10, "abc" still moves the
  // stream on by 11 bytes.
  const auto field = stream.Take(length + 1);
  const auto text = field.first(length);
  // When no zero is found, end is the end of the text part and all length characters are returned.
  const auto end = std::find(text.begin(), text.end(), uint8_t{0});
  return std::string(text.begin(), end);
}

void WriteFixedString(TLmxWriteStream& stream, std::string_view s, size_t length) {
  std::vector<uint8_t> field(length + 1, 0);
  // The field is one byte longer than n can be, so a zero remains at the end: "Kasse" with length
  // 4 is stored as "Kass" and one zero.
  const size_t n = std::min(length, s.size());
  std::copy_n(s.begin(), n, field.begin());
  stream.Put(field);
}

TBlock50 ReadBlock50(TLmxReadStream& stream) {
  TBlock50 block;
  const auto bytes = stream.Take(block.size());
  std::copy(bytes.begin(), bytes.end(), block.begin());
  return block;
}

void WriteBlock50(TLmxWriteStream& stream, const TBlock50& block) { stream.Put(block); }

// ----- identifiers ----------------------------------------------------------

namespace {

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

std::string NameToIdentifier(std::string_view name) {
  if (name.empty()) return {};
  // The transliteration runs before the character check, so "ß" alone is
  // left for the check to turn into "_".
  std::string s;
  for (const char c : name) {
    // Where char is signed, 0xE4 would be negative and match no case without this cast.
    switch (static_cast<uint8_t>(c)) {
      case 0xE4: s += "ae"; break;
      case 0xF6: s += "oe"; break;
      case 0xFC: s += "ue"; break;
      case 0xC4: s += "Ae"; break;
      case 0xD6: s += "Oe"; break;
      case 0xDC: s += "Ue"; break;
      default: s += c;
    }
  }
  // The prefix moves the first character to the second place, where the
  // character check below reaches it.
  std::string result = (IsAsciiLetter(s[0]) || s[0] == '_') ? s : "_" + s;
  // Index 0 is already a letter or '_', so checking starts at 1. "2. Öl" becomes "2. Oel", then
  // "_2. Oel", and finally "_2__Oel". Different names can meet in one result, as "a b" and "a-b"
  // both give "a_b", so uniqueness is not given here.
  for (size_t i = 1; i < result.size(); ++i) {
    const char c = result[i];
    if (!(IsAsciiLetter(c) || (c >= '0' && c <= '9') || c == '_')) result[i] = '_';
  }
  return result;
}

// ----- icons ----------------------------------------------------------------

bool IsStandardIcon(std::span<const uint8_t> bytes) {
  // Index 8 is the highest one read below, hence at least 9 bytes.
  if (bytes.size() < 9) return false;
  return bytes[4] == 1 && bytes[6] == 32 && bytes[7] == 32 && bytes[8] == 16;
}

bool IsStandardIconFile(const std::string& fileName) {
  const os::THandle h = os::FileOpen(fileName, os::kAccessRead, os::kDenyNone);
  if (h == os::kInvalidHandle)
    throw ELmxFileError("Die Datei " + fileName + " kann nicht ge\xF6" "ffnet werden (Fehler " +
                        std::to_string(os::GetLastError()) + ")");
  uint8_t header[9] = {};
  const int32_t got = os::FileRead(h, header, 0, sizeof header);
  // Closed before the result is tested, so the handle is released on the raising path as well.
  os::FileClose(h);
  if (got < 0)
    throw ELmxFileError("Die Datei " + fileName + " kann nicht gelesen werden");
  // Only the bytes really read are passed on, so a file shorter than the header answers false
  // instead of raising.
  return IsStandardIcon(std::span<const uint8_t>(header, static_cast<size_t>(got)));
}

std::string NameNotDurableText(const std::string& what, int32_t error) {
  // The literals are broken after the hex escapes because an escape takes in every hex digit that
  // follows: unbroken, the "b" of "bersteht" would become part of \xFC.
  return what +
         " ist gespeichert, aber es ist nicht best\xE4" "tigt, dass der neue Name einen Stromausfall \xFC" "bersteht: "
         "das Verzeichnis lie\xDF" " sich nicht sichern (Fehler " + std::to_string(error) + ").";
}

}  // namespace cvd::app

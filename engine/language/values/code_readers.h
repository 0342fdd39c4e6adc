// Readers of literals and references in CvdCode, and the small writers the
// compilers fill code with. Positions are 1-based byte positions; each
// reader moves the position past what it read. Every reader checks the
// bytes it reads against the end of the code: too few give error 41 with
// the value 0 and the position unchanged. The byte layouts are those of
// byte_code.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cvd {

// A tagged integer: 'D' u8, 'C' u16 (unsigned), 'B' i64. Another tag gives
// error 55.
int64_t ReadIntegerLiteral(std::string_view code, size_t& position, int16_t& error);
double ReadDoubleFromCode(std::string_view code, size_t& position, int16_t& error);
int32_t ReadInt32FromCode(std::string_view code, size_t& position, int16_t& error);
int64_t ReadInt64FromCode(std::string_view code, size_t& position, int16_t& error);
// A u32 length, then that many bytes.
std::string ReadString32FromCode(std::string_view code, size_t& position, int16_t& error);
// A length byte, then that many bytes.
std::string ReadShortStringFromCode(std::string_view code, size_t& position, int16_t& error);
// A u16 count, then that many UTF-16 units.
std::u16string ReadWideStringFromCode(std::string_view code, size_t& position, int16_t& error);
uint16_t ReadWordFromCode(std::string_view code, size_t& position, int16_t& error);
uint8_t ReadByteFromCode(std::string_view code, size_t& position, int16_t& error);
// Position designates the byte before the reference (its kind byte): the
// handle byte and the u16 column follow; Position moves 4 bytes on, to the
// byte after the column number.
void ReadColumnRef(std::string_view code, size_t& position, uint8_t& handle, uint16_t& column,
                   int16_t& error);
// Position designates the byte before a count byte n; the (n + 1) x 3
// bytes after the count are copied out and Position moves (n + 1) x 3 + 2
// on, to the byte after them.
void ReadByteTriples(std::string_view code, size_t& position, uint8_t& n,
                     std::vector<uint8_t>& entries, int16_t& error);

// The operands of one element decoded by its kind: the one reading of an
// element that the interpreter's decoder builds its tree from and the
// lister renders, so that both see the same literal, reference and number.
struct TCvdElementOperands {
  // Integer literals; the byte or word of a table value, variable, member,
  // procedure or external call; a time literal's ticks; a date literal and
  // a date-time literal's date.
  int64_t Integer = 0;
  // A date-time literal's milliseconds.
  int64_t Second = 0;
  double Real = 0;
  // A string literal, an OLE member's name.
  std::u16string Text;
  // A column reference.
  uint8_t Table = 0;
  uint16_t Column = 0;
};

// The operands of the element whose kind byte stands at Position (1-based)
// into Out, Position moved past them; kinds without operands this reader
// covers leave Out and Position as they were. Errors as the readers above.
void ReadElementOperands(std::string_view code, size_t& position, TCvdElementOperands& out,
                         int16_t& error);

// Lengthens Code by the 4 bytes of Value.
void AppendInt32(std::string& code, int32_t value);
// Overwrites the 4 bytes at Position (1-based); false when they are not all
// inside Code.
bool PutInt32At(std::string& code, int32_t value, size_t position);
// A u32 length and the text's bytes.
void AppendString32(std::string& code, std::string_view text);

}  // namespace cvd

// Readers and writers of CvdCode operands, little-endian, checked against
// the end of the code.
#include "engine/language/values/code_readers.h"

#include <bit>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/language/values/code_elements.h"

namespace cvd {

namespace {


// True when Count bytes start at the 1-based Position.
bool Fits(std::string_view code, size_t position, size_t count) {
  // The subtraction runs only after Position is known to be inside the code, so it cannot wrap,
  // and comparing Count with what is left avoids the overflow that Position + Count could have.
  // With 5 bytes and Position 4, a Count of 2 fits and 3 does not. Position one past the end fails
  // even for Count 0.
  return position >= 1 && position <= code.size() && count <= code.size() - (position - 1);
}

// Takes a 0-based index and checks nothing, so callers run Fits first. Works from the last byte
// down: 34 12 gives 0x12, then 0x1234. The cast to uint8_t keeps bytes from 0x80 up from being
// sign-extended into the higher bits.
uint64_t LittleEndian(std::string_view code, size_t index0, size_t count) {
  uint64_t v = 0;
  for (size_t i = count; i-- > 0;) v = v << 8 | static_cast<uint8_t>(code[index0 + i]);
  return v;
}

// Reads Count bytes at Position into V and moves on; error 41 otherwise.
bool ReadFixed(std::string_view code, size_t& position, size_t count, uint64_t& v, int16_t& error) {
  if (!Fits(code, position, count)) {
    error = kErrIncompleteExpression;
    // The integer readers below cast V without looking at the result, so this zero is what gives
    // them the value 0 on failure.
    v = 0;
    return false;
  }
  v = LittleEndian(code, position - 1, count);
  position += count;
  error = 0;
  return true;
}

}  // namespace

// Fills only the fields that belong to the kind; the others keep what Out held before, so a reused
// Out can carry values of an earlier element.
void ReadElementOperands(std::string_view code, size_t& position, TCvdElementOperands& out,
                         int16_t& error) {
  error = 0;
  if (position < 1 || position > code.size()) {
    error = kErrIncompleteExpression;
    return;
  }
  const TCvdCodeKind kind = CodeKindOf(code[position - 1]);
  // A working position just past the kind byte. Position itself takes it over only when every
  // operand was read, so after an error it still stands on the kind byte.
  size_t at = position + 1;
  switch (kind) {
    case TCvdCodeKind::kByteLiteral:
    case TCvdCodeKind::kWordLiteral:
    case TCvdCodeKind::kIntegerLiteral: {
      // The kind byte is also the literal's tag, so the reader must start on it and not behind it.
      // The column case below starts there for the same reason.
      size_t literal = position;
      out.Integer = ReadIntegerLiteral(code, literal, error);
      if (error == 0) position = literal;
      return;
    }
    case TCvdCodeKind::kRealLiteral: out.Real = ReadDoubleFromCode(code, at, error); break;
    case TCvdCodeKind::kStringLiteral:
    case TCvdCodeKind::kOleMember: out.Text = ReadWideStringFromCode(code, at, error); break;
    case TCvdCodeKind::kTimeLiteral: out.Integer = ReadInt64FromCode(code, at, error); break;
    case TCvdCodeKind::kDateLiteral: out.Integer = ReadInt32FromCode(code, at, error); break;
    case TCvdCodeKind::kDateTimeLiteral:
      out.Integer = ReadInt32FromCode(code, at, error);
      // If only the second number is cut off, Integer already holds the date while Position stays
      // on the kind byte.
      if (error == 0) out.Second = ReadInt32FromCode(code, at, error);
      break;
    case TCvdCodeKind::kTableValue: out.Integer = ReadByteFromCode(code, at, error); break;
    case TCvdCodeKind::kColumn: {
      size_t ref = position;
      ReadColumnRef(code, ref, out.Table, out.Column, error);
      if (error == 0) position = ref;
      return;
    }
    case TCvdCodeKind::kVariable:
    case TCvdCodeKind::kScalarVariable:
    case TCvdCodeKind::kArrayVariable:
    case TCvdCodeKind::kProperty:
    case TCvdCodeKind::kMethod:
    case TCvdCodeKind::kClassFunction:
    case TCvdCodeKind::kExternalCall:
    case TCvdCodeKind::kProcedureCall: out.Integer = ReadWordFromCode(code, at, error); break;
    // Error is 0 here too; the caller can tell this case only by Position, which has not moved,
    // and must step over the element itself.
    default: return;
  }
  if (error == 0) position = at;
}

int64_t ReadIntegerLiteral(std::string_view code, size_t& position, int16_t& error) {
  if (!Fits(code, position, 1)) {
    error = kErrIncompleteExpression;
    return 0;
  }
  size_t width;
  switch (code[position - 1]) {
    case 'D': width = 1; break;
    case 'C': width = 2; break;
    case 'B': width = 8; break;
    default: error = kErrNumberExpected; return 0;
  }
  if (!Fits(code, position, 1 + width)) {
    error = kErrIncompleteExpression;
    return 0;
  }
  // Position, used as a 0-based index, is the byte after the tag. For 'C' 34 12 at Position 1 this
  // reads indexes 1 and 2, gives 4660 and moves Position to 4. Only 'B' can yield a negative
  // number, as the narrower widths are zero-extended.
  const uint64_t v = LittleEndian(code, position, width);
  position += 1 + width;
  error = 0;
  return static_cast<int64_t>(v);
}

double ReadDoubleFromCode(std::string_view code, size_t& position, int16_t& error) {
  uint64_t v;
  return ReadFixed(code, position, 8, v, error) ? std::bit_cast<double>(v) : 0.0;
}

int32_t ReadInt32FromCode(std::string_view code, size_t& position, int16_t& error) {
  uint64_t v;
  ReadFixed(code, position, 4, v, error);
  // Narrowing through uint32_t keeps the bit pattern, so FF FF FF FF comes out as -1.
  return static_cast<int32_t>(static_cast<uint32_t>(v));
}

int64_t ReadInt64FromCode(std::string_view code, size_t& position, int16_t& error) {
  uint64_t v;
  ReadFixed(code, position, 8, v, error);
  return static_cast<int64_t>(v);
}

uint16_t ReadWordFromCode(std::string_view code, size_t& position, int16_t& error) {
  uint64_t v;
  ReadFixed(code, position, 2, v, error);
  return static_cast<uint16_t>(v);
}

uint8_t ReadByteFromCode(std::string_view code, size_t& position, int16_t& error) {
  uint64_t v;
  ReadFixed(code, position, 1, v, error);
  return static_cast<uint8_t>(v);
}

std::string ReadString32FromCode(std::string_view code, size_t& position, int16_t& error) {
  uint64_t n;
  // Reads on a copy, so that a length without its full text leaves Position on the length.
  size_t p = position;
  if (!ReadFixed(code, p, 4, n, error)) return {};
  // An empty string may end the code: P is then one past the last byte, which Fits refuses, so a
  // length of 0 skips the test. The substr below accepts that start and gives an empty string.
  if (n > 0 && !Fits(code, p, n)) {
    error = kErrIncompleteExpression;
    return {};
  }
  position = p + n;
  return std::string(code.substr(p - 1, n));
}

std::string ReadShortStringFromCode(std::string_view code, size_t& position, int16_t& error) {
  uint64_t n;
  size_t p = position;
  if (!ReadFixed(code, p, 1, n, error)) return {};
  if (n > 0 && !Fits(code, p, n)) {
    error = kErrIncompleteExpression;
    return {};
  }
  position = p + n;
  return std::string(code.substr(p - 1, n));
}

std::u16string ReadWideStringFromCode(std::string_view code, size_t& position, int16_t& error) {
  uint64_t n;
  size_t p = position;
  if (!ReadFixed(code, p, 2, n, error)) return {};
  // N counts units, not bytes. Three units need 2 + 6 bytes and move Position 8 on.
  if (n > 0 && !Fits(code, p, 2 * n)) {
    error = kErrIncompleteExpression;
    return {};
  }
  std::u16string text(n, u'\0');
  for (size_t i = 0; i < n; ++i) {
    text[i] = static_cast<char16_t>(LittleEndian(code, p - 1 + 2 * i, 2));
  }
  position = p + 2 * n;
  return text;
}

void ReadColumnRef(std::string_view code, size_t& position, uint8_t& handle, uint16_t& column,
                   int16_t& error) {
  handle = 0;
  column = 0;
  // The kind byte itself is not tested, only the three bytes after it. With Position 1 the handle
  // is at index 1, the column at indexes 2 and 3, and Position ends at 5.
  if (!Fits(code, position + 1, 3)) {
    error = kErrIncompleteExpression;
    return;
  }
  handle = static_cast<uint8_t>(code[position]);
  column = static_cast<uint16_t>(LittleEndian(code, position + 1, 2));
  position += 4;
  error = 0;
}

void ReadByteTriples(std::string_view code, size_t& position, uint8_t& n,
                     std::vector<uint8_t>& entries, int16_t& error) {
  n = 0;
  entries.clear();
  if (!Fits(code, position + 1, 1)) {
    error = kErrIncompleteExpression;
    return;
  }
  const uint8_t count = static_cast<uint8_t>(code[position]);
  // The count is one less than the number of triples: 0 still means 3 bytes, and 2 means 9 bytes
  // with Position moving 11 on. Widening to size_t comes before the addition, so 255 gives 768.
  const size_t bytes = (size_t{count} + 1) * 3;
  if (!Fits(code, position + 2, bytes)) {
    error = kErrIncompleteExpression;
    return;
  }
  n = count;
  entries.assign(code.begin() + static_cast<ptrdiff_t>(position + 1),
                 code.begin() + static_cast<ptrdiff_t>(position + 1 + bytes));
  position += bytes + 2;
  error = 0;
}

void AppendInt32(std::string& code, int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  // Lowest byte first, the order LittleEndian reads: 0x01020304 is appended as 04 03 02 01.
  for (int shift = 0; shift < 32; shift += 8) code.push_back(static_cast<char>(v >> shift));
}

bool PutInt32At(std::string& code, int32_t value, size_t position) {
  // Testing all 4 bytes before the first write means a refused call changes nothing.
  if (!Fits(code, position, 4)) return false;
  const auto v = static_cast<uint32_t>(value);
  for (size_t i = 0; i < 4; ++i) code[position - 1 + i] = static_cast<char>(v >> (8 * i));
  return true;
}

void AppendString32(std::string& code, std::string_view text) {
  AppendInt32(code, static_cast<int32_t>(text.size()));
  code += text;
}

}  // namespace cvd

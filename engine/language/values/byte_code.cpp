// The element walker and the element writers of CvdCode.
//
//   ---- reading one element ----   lengths checked against a limit
//   ---- walking ----
//   ---- writers ----
#include "engine/language/values/byte_code.h"

#include <bit>
#include <cstring>

#include "engine/foundation/base/engine_error_codes.h"

namespace cvd {

namespace {

// One code stands for every malformed length here, so callers can tell that an element does not
// fit but not which of its parts ran over.
constexpr int16_t kIncompleteExpression = -kErrIncompleteExpression;
constexpr size_t kRelationSetSize = 32;

// ============================================================================
// reading one element
// ============================================================================

uint8_t ByteAt(std::string_view code, size_t i) { return static_cast<uint8_t>(code[i]); }
// The low byte comes first, whatever the host's byte order: 2C 01 reads as 300. There is no bounds
// check, so the caller must already know that both bytes exist.
uint16_t WordAt(std::string_view code, size_t i) {
  return static_cast<uint16_t>(ByteAt(code, i) | ByteAt(code, i + 1) << 8);
}
uint32_t DwordAt(std::string_view code, size_t i) {
  return static_cast<uint32_t>(WordAt(code, i)) | static_cast<uint32_t>(WordAt(code, i + 2)) << 16;
}

// The element at Index0 within the first Limit bytes: its step-over length
// and the bytes of nested code at its tail. A Choice counts its header only.
// -41 when an operand or a stored length runs past Limit.
int16_t ReadElement(std::string_view code, size_t index0, size_t limit, size_t& length,
                    size_t& nested) {
  const size_t room = limit - index0;  // REQUIRES: index0 < limit
  nested = 0;
  length = 1;
  // Bytes of the fixed part that must be there before its count is read.
  auto need = [&](size_t n) { return n <= room; };
  // Fixed-size layouts only set their length and leave the bounds test to the common check after
  // the switch. Layouts that store a count must call need first, because reading the count would
  // otherwise pass the limit.
  switch (OperandLayoutOf(ByteAt(code, index0))) {
    case TCvdOperandLayout::kNone: length = 1; break;
    case TCvdOperandLayout::kByte:
    case TCvdOperandLayout::kRoutine: length = 2; break;
    case TCvdOperandLayout::kWord:
    case TCvdOperandLayout::kSkip: length = 3; break;
    case TCvdOperandLayout::kColumnRef:
    case TCvdOperandLayout::kArrayRef: length = 4; break;
    case TCvdOperandLayout::kInt32: length = 5; break;
    case TCvdOperandLayout::kEightBytes: length = 9; break;
    case TCvdOperandLayout::kWideText:
      if (!need(3)) return kIncompleteExpression;
      length = 3 + 2 * size_t{WordAt(code, index0 + 1)};
      break;
    case TCvdOperandLayout::kShortName:
      if (!need(2)) return kIncompleteExpression;
      length = 2 + size_t{ByteAt(code, index0 + 1)};
      break;
    case TCvdOperandLayout::kLinkPath:
      if (!need(2)) return kIncompleteExpression;
      // The stored byte is one less than the number of three-byte steps, so 0 still means one step
      // and a length of 5, and 2 gives 2 + 3 * 3 = 11.
      length = 2 + 3 * (size_t{ByteAt(code, index0 + 1)} + 1);
      break;
    case TCvdOperandLayout::kValueList:
      if (!need(5)) return kIncompleteExpression;
      nested = DwordAt(code, index0 + 1);
      length = 5 + nested;
      break;
    case TCvdOperandLayout::kRecordSet:
      if (!need(2 + kRelationSetSize)) return kIncompleteExpression;
      // The length byte follows the kind byte and the 32 set bytes, at offset 33, which is why 34
      // bytes must be present before it is read.
      nested = ByteAt(code, index0 + 1 + kRelationSetSize);
      length = 2 + kRelationSetSize + nested;
      break;
    case TCvdOperandLayout::kShortNested:
      if (!need(2)) return kIncompleteExpression;
      nested = ByteAt(code, index0 + 1);
      length = 2 + nested;
      break;
    case TCvdOperandLayout::kChoice: {
      if (!need(3)) return kIncompleteExpression;
      const size_t n = WordAt(code, index0 + 1);
      length = 3 + 2 * n;
      if (!need(length)) return kIncompleteExpression;
      // The entries point into the list code; the last one past it.
      const size_t listLength = n == 0 ? 0 : WordAt(code, index0 + 1 + 2 * n);
      // The header is known to fit by now, so room - length cannot wrap below zero. The same order
      // matters for the skip check at the end.
      if (listLength > room - length) return kIncompleteExpression;
      // Entries before the last are offsets into the list, so each must stay within its length;
      // their order is not checked. nested stays 0, so a walker goes on into the list at the same
      // depth.
      for (size_t i = 1; i < n; ++i) {
        if (WordAt(code, index0 + 1 + 2 * i) > listLength) return kIncompleteExpression;
      }
      break;
    }
  }
  if (!need(length)) return kIncompleteExpression;
  // A skip's length covers only its own three bytes, but the distance it stores must also land
  // within the limit. The code it jumps over is still walked as ordinary elements.
  if (ByteAt(code, index0) == CodeByte(TCvdCodeKind::kSkip) && WordAt(code, index0 + 1) > room - length) return kIncompleteExpression;
  return 0;
}

// ============================================================================
// writers
// ============================================================================

void PutByte(std::string& code, uint8_t b) { code.push_back(static_cast<char>(b)); }
void PutWord(std::string& code, uint16_t w) {
  PutByte(code, static_cast<uint8_t>(w));
  PutByte(code, static_cast<uint8_t>(w >> 8));
}
void PutDword(std::string& code, uint32_t d) {
  PutWord(code, static_cast<uint16_t>(d));
  PutWord(code, static_cast<uint16_t>(d >> 16));
}
void PutQword(std::string& code, uint64_t q) {
  PutDword(code, static_cast<uint32_t>(q));
  PutDword(code, static_cast<uint32_t>(q >> 32));
}

}  // namespace

// ============================================================================
// walking
// ============================================================================

int16_t TCvdElementWalker::Next(TCvdCodeElement& e) {
  // Failure is sticky: pos_ stays on the broken element, and further calls give the same error
  // instead of resuming at a guessed place.
  if (failed_) return kIncompleteExpression;
  while (!ends_.empty() && pos_ == ends_.back()) ends_.pop_back();
  // The innermost open nested code sets the limit, so an inner element cannot reach into the bytes
  // after its parent. Several levels may end at the same byte, hence the loop that closes them
  // first.
  const size_t limit = ends_.empty() ? code_.size() : ends_.back();
  if (pos_ >= limit) return 0;
  size_t length, nested;
  if (ReadElement(code_, pos_, limit, length, nested) != 0) {
    failed_ = true;
    return kIncompleteExpression;
  }
  e.Kind = ByteAt(code_, pos_);
  e.Position = pos_ + 1;
  e.Length = length;
  e.NestedLength = nested;
  e.Depth = static_cast<int>(ends_.size());
  if (nested > 0) {
    // Into the nested code, which ends where its element ends.
    ends_.push_back(pos_ + length);
    // Only the header is passed, so the next call returns the first nested element. With a length
    // of 6 and 4 nested bytes at index 10, the end is 16 and the walk goes on at 12. Empty nested
    // code opens no level.
    pos_ += length - nested;
  } else {
    pos_ += length;
  }
  return 1;
}

// Position counts from 1. The limit is the end of the whole code, not of any enclosing nested
// code, and Depth is reported as 0 because nothing was walked. When only the operands fail, the
// result is false but Element and OperandError are filled in.
bool DecodeElementAt(std::string_view code, size_t position, TCvdDecodedElement& out) {
  if (position < 1 || position > code.size()) return false;
  size_t length, nested;
  if (ReadElement(code, position - 1, code.size(), length, nested) != 0) return false;
  out.Element.Kind = ByteAt(code, position - 1);
  out.Element.Position = position;
  out.Element.Length = length;
  out.Element.NestedLength = nested;
  out.Element.Depth = 0;
  out.Operands = TCvdElementOperands{};
  size_t at = position;
  ReadElementOperands(code, at, out.Operands, out.OperandError);
  return out.OperandError == 0;
}

// The result is the walker's alone. An operand failure is left in OperandError and does not stop
// the walk, so callers must look at both.
int16_t TCvdElementDecoder::Next(TCvdDecodedElement& e) {
  const int16_t rc = walker_.Next(e.Element);
  if (rc <= 0) return rc;
  e.Operands = TCvdElementOperands{};
  size_t at = e.Element.Position;
  ReadElementOperands(code_, at, e.Operands, e.OperandError);
  return rc;
}

// Empty code passes with 0. Only lengths are checked, through nested code as well; operands are
// not decoded.
int16_t CheckCode(std::string_view code) {
  TCvdElementWalker walker(code);
  TCvdCodeElement e;
  int16_t rc;
  while ((rc = walker.Next(e)) > 0) {
  }
  return rc;
}

// Nested code is stepped over whole. On failure next is left unchanged.
int16_t StepOverElement(std::string_view code, size_t index0, size_t limit, size_t& next) {
  if (limit > code.size() || index0 >= limit) return kIncompleteExpression;
  size_t length, nested;
  if (ReadElement(code, index0, limit, length, nested) != 0) return kIncompleteExpression;
  if (ByteAt(code, index0) == CodeByte(TCvdCodeKind::kChoice)) {
    const size_t n = WordAt(code, index0 + 1);
    // ReadElement counts only a Choice's header, so the list is added from the last entry, already
    // checked against the limit. Two expressions and a last entry of 9 give 7 + 9 = 16 bytes.
    if (n > 0) length += WordAt(code, index0 + 1 + 2 * n);
  }
  next = index0 + length;
  return 0;
}

// ============================================================================
// writers
// ============================================================================

void AppendIntegerLiteral(std::string& code, int64_t value) {
  // The shortest form that holds the value is chosen: 200 takes two bytes, 300 three. Negative
  // values have no short form, so -1 takes nine.
  if (value >= 0 && value <= 255) {
    PutByte(code, CodeByte(TCvdCodeKind::kByteLiteral));
    PutByte(code, static_cast<uint8_t>(value));
  } else if (value >= 256 && value <= 65535) {
    PutByte(code, CodeByte(TCvdCodeKind::kWordLiteral));
    PutWord(code, static_cast<uint16_t>(value));
  } else {
    PutByte(code, CodeByte(TCvdCodeKind::kIntegerLiteral));
    PutQword(code, static_cast<uint64_t>(value));
  }
}

void AppendRealLiteral(std::string& code, double value) {
  PutByte(code, CodeByte(TCvdCodeKind::kRealLiteral));
  PutQword(code, std::bit_cast<uint64_t>(value));
}

// The limit and the stored count are in UTF-16 units, so a surrogate pair counts as two. The check
// comes before any write, leaving code unchanged on failure.
int16_t AppendStringLiteral(std::string& code, std::u16string_view text, TCvdCodeKind kind) {
  if (text.size() > kMaxStringUnits) return -kErrExpressionTooLong;
  PutByte(code, CodeByte(kind));
  PutWord(code, static_cast<uint16_t>(text.size()));
  for (char16_t c : text) PutWord(code, static_cast<uint16_t>(c));
  return 0;
}

void AppendColumnRef(std::string& code, uint8_t table, uint16_t column) {
  PutByte(code, CodeByte(TCvdCodeKind::kColumn));
  PutByte(code, table);
  PutWord(code, column);
}

void AppendWordElement(std::string& code, TCvdCodeKind kind, uint16_t value) {
  PutByte(code, CodeByte(kind));
  PutWord(code, value);
}

void AppendRoutine(std::string& code, uint8_t group, uint8_t routineCode) {
  PutByte(code, group);
  PutByte(code, routineCode);
}

// The length must fit one byte. nested must not be a view into code, since appending may move the
// buffer it points to.
int16_t AppendShortNested(std::string& code, TCvdCodeKind kind, std::string_view nested) {
  if (nested.size() > kMaxShortNested) return -kErrExpressionTooLong;
  PutByte(code, CodeByte(kind));
  PutByte(code, static_cast<uint8_t>(nested.size()));
  code += nested;
  return 0;
}

int16_t AppendRecordSetRoutine(std::string& code, TCvdCodeKind kind, const TCvdRelationSet& set,
                               std::string_view nested) {
  if (nested.size() > kMaxShortNested) return -kErrExpressionTooLong;
  PutByte(code, CodeByte(kind));
  code.append(reinterpret_cast<const char*>(set.data()), set.size());
  PutByte(code, static_cast<uint8_t>(nested.size()));
  code += nested;
  return 0;
}

void AppendValueList(std::string& code, std::string_view nested) {
  PutByte(code, CodeByte(TCvdCodeKind::kValueList));
  PutDword(code, static_cast<uint32_t>(nested.size()));
  code += nested;
}

// Writes a zero distance as a placeholder and returns the offset just behind it, which EndSkip
// needs. An offset stays valid when the string grows; a pointer might not.
size_t BeginSkip(std::string& code) {
  PutByte(code, CodeByte(TCvdCodeKind::kSkip));
  PutWord(code, 0);
  return code.size();
}

// Fills in the distance once the skipped code has been appended. Nothing before afterSkip may be
// inserted or removed in between. On failure the placeholder stays zero and the appended code
// remains.
int16_t EndSkip(std::string& code, size_t afterSkip) {
  const size_t length = code.size() - afterSkip;
  if (length > kMaxSkipLength) return -kErrExpressionTooLong;
  code[afterSkip - 2] = static_cast<char>(length & 0xFF);
  code[afterSkip - 1] = static_cast<char>(length >> 8);
  return 0;
}

// The list is built apart and code is touched only after the size checks, so a failure leaves it
// unchanged.
int16_t AppendChoice(std::string& code, std::span<const std::string_view> expressions,
                     bool textCompilerForm) {
  const size_t n = expressions.size();
  if (n > kMaxChoiceExpressions) return -kErrExpressionTooLong;
  std::string list;
  std::vector<uint16_t> entries;
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) {
      list.push_back(CodeChar(TCvdCodeKind::kSeparator));
      // Entries are one-based starts of the second and later expressions; the first needs none.
      // Expressions of 3, 4 and 2 bytes give 5 and 10, then a closing entry of 11, or 12 when the
      // end byte is counted.
      entries.push_back(static_cast<uint16_t>(list.size() + 1));
    }
    list += expressions[i];
    if (list.size() + 1 > 65535) return -kErrExpressionTooLong;
  }
  const size_t toNext = list.size() + (textCompilerForm ? 1 : 0);
  if (toNext > 65535) return -kErrExpressionTooLong;
  entries.push_back(static_cast<uint16_t>(toNext));
  PutByte(code, CodeByte(TCvdCodeKind::kChoice));
  PutWord(code, static_cast<uint16_t>(n));
  // With no expressions the closing entry is dropped, since readers take a count of 0 to mean that
  // no entries follow.
  if (n > 0) {
    for (uint16_t entry : entries) PutWord(code, entry);
  }
  code += list;
  if (textCompilerForm) PutByte(code, CodeByte(TCvdCodeKind::kEnd));
  return 0;
}

}  // namespace cvd

// Key texts into key descriptions and their packed forms (key_fields.h).
#include "engine/language/compiler/key_fields.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/schema/index_fields.h"
#include "engine/language/compiler/expression_compiler.h"
#include "engine/language/symbols/variable_objects.h"
#include "engine/storage/record/column_defs.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/record/value_types.h"
#include "engine/storage/relation/index_keys.h"
#include "engine/storage/relation/relation.h"
#include "platform/os/text_codec.h"

namespace cvd {

namespace {

// Low byte first whatever the host's byte order; GetWord reads words back the same way, so 0x0102
// is stored as 02 01.
void PutWord(TCvdKeyDescription& d, size_t at, uint16_t w) {
  d[at] = static_cast<uint8_t>(w);
  d[at + 1] = static_cast<uint8_t>(w >> 8);
}

uint16_t GetWord(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Entries count from 1. Each holds the relation, column and width as words at offsets 0, 2 and 4,
// the type at 6 and a zero byte at 7; KeyDescriptionEntry must read the same layout.
void PutEntry(TCvdKeyDescription& d, int i, const TCvdKeyDescriptionEntry& e) {
  const size_t at = static_cast<size_t>(i - 1) * kKeyDescriptionEntrySize;
  PutWord(d, at, e.Relation);
  PutWord(d, at + 2, e.Column);
  PutWord(d, at + 4, e.Width);
  d[at + 6] = e.Type;
  d[at + 7] = 0;
}

// Blanks around a key text carry no meaning: an index dialog may leave them.
std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  // A text of blanks alone comes back empty, which ParseKeyFields refuses as an incomplete
  // expression.
  return s;
}

// The relation's limits by its level: below 4 the old, smaller index headers.
struct TKeyLimits {
  // Upper bound for the sum of the field widths of one key.
  int32_t MaxLength;
  // Longest expression text, in characters, that the short form takes.
  int ShortExpression;
};
// A null relation gets the limits of the newer levels.
TKeyLimits LimitsOf(TCvdRelation* relation) {
  const bool old = relation != nullptr && relation->GetLevel() < 4;
  return {old ? 512 : 32767, old ? kMaxShortKeyExpressionOld : kMaxKeyExpression};
}

// A description packed in the index form (256 entries, the expression
// text's 256 bytes) or the short form (10 entries, the text's characters).
int16_t PackKey(const TCvdKeyDescription& d, TCvdIndexFields& fields, TCvdRelation* relation,
                std::string_view text, TCvdServices& services, bool shortForm) {
  ClearIndexFields(fields);
  const int maxFields = shortForm ? kShortIndexFieldCount : kIndexFieldCount;
  auto fail = [&](int code) {
    services.SetError(code, text);
    return static_cast<int16_t>(-code);
  };
  const TKeyLimits limits = LimitsOf(relation);
  // The first entry decides the kind of key: an expression key has this one entry, and its text
  // lies apart at kKeyDescriptionTextOffset behind a length byte.
  const TCvdKeyDescriptionEntry first = KeyDescriptionEntry(d, 1);
  if (first.Column == index_fields::kExpressionColumn) {
    const uint8_t length = d[kKeyDescriptionTextOffset];
    if (shortForm && length > limits.ShortExpression) return fail(kErrExpressionTooLong);
    index_fields::SetEntry(fields, 1, first.Column, first.Width, first.Type);
    // The short form ends with the text's characters; the full form keeps
    // all 256 bytes, which are zero past them.
    const size_t bytes = shortForm ? size_t{length} + 1 : 256;
    // The text follows the first 10 bytes of the packed form, length byte first: 12 characters
    // take 13 bytes in the short form.
    std::memcpy(fields.data() + 10, d.data() + kKeyDescriptionTextOffset, bytes);
    return 0;
  }
  int32_t total = 0;
  for (int i = 1; i <= kIndexFieldCount; ++i) {
    const TCvdKeyDescriptionEntry e = KeyDescriptionEntry(d, i);
    // Column 0 ends the list. ParseKeyFields zeroes the description first, so the entry after the
    // last field reads as 0.
    if (e.Column == 0) break;
    // Tested after the end mark, so a key with exactly maxFields fields still passes and only one
    // more fails.
    if (i > maxFields) return fail(kErrIndexTooDeep);
    // Column goes over with its descending and variable bits; the entry's relation is not packed.
    index_fields::SetEntry(fields, i, e.Column, e.Width, e.Type);
    total += e.Width;
  }
  // Three fields of 200 bytes add up to 600: too long for a relation below level 4 (512), accepted
  // from level 4 on.
  if (total > limits.MaxLength) return fail(kErrKeyTooLong);
  return 0;
}

}  // namespace

TCvdKeyDescriptionEntry KeyDescriptionEntry(const TCvdKeyDescription& description, int i) {
  const uint8_t* p = description.data() + static_cast<size_t>(i - 1) * kKeyDescriptionEntrySize;
  return {GetWord(p), GetWord(p + 2), GetWord(p + 4), p[6]};
}

// A text in brackets is one expression, compiled and evaluated once to learn its type. Any other
// text is a field list: it is compiled as a whole and its byte code is then read back field by
// field into entries. On an error the description may hold the entries written so far, so only a
// result of 0 makes it usable.
int16_t TCvdCoreCoder::ParseKeyFields(std::string_view text, uint16_t relationHandle,
                                      const TCvdRelationSet& context,
                                      TCvdKeyDescription& description) {
  description.fill(0);
  const std::string_view key = TrimBlanks(text);
  auto fail = [&](int code, std::string_view argument) {
    services_.SetError(code, argument);
    return static_cast<int16_t>(-code);
  };
  if (key.empty()) return fail(kErrIncompleteExpression, "");
  TCvdRelation* relation = RelationOf(relationHandle);

  // Definitions met while compiling a key do not widen the relations a
  // defined variable depends on.
  auto compile = [&](std::string_view source, std::string& code) {
    // Saved and put back around the compile, with no return in between, so a failed compile
    // restores the setting too.
    const uint8_t merge = MergeDefinitionRelations;
    MergeDefinitionRelations = 0;
    TCvdRelationSet used{};
    uint16_t position = 1;
    const int16_t rc = CompileText(0, relationHandle, context, code, used,
                                   os::AnsiToWide(source), position);
    MergeDefinitionRelations = merge;
    return rc;
  };

  if (key.front() == '(') {
    // The size test keeps a lone '(' from wrapping the length below zero; it yields an empty inner
    // text, refused on the next line.
    std::string_view inner = key.substr(1, key.size() >= 2 ? key.size() - 2 : 0);
    if (inner.empty() || key.back() != ')') return fail(kErrBadIndexDefinition, text);
    // Taken before the '@' is dropped: the description keeps the text with its '@', while the
    // compiler gets it without.
    const std::string_view stored = inner;
    if (relation != nullptr && relation->GetLevel() >= 5) {
      if (inner.front() != '@') return fail(kErrExpected, "@");
      inner.remove_prefix(1);
    }
    std::string code;
    // Returned without fail, because the text compiler has already reported its own errors.
    if (const int16_t rc = compile(inner, code); rc < 0) return rc;
    TCvdVariant value;
    int16_t rc = 0;
    if (TrialEvaluator != nullptr) {
      // Only the type of the value is used below; the value itself does not enter the key.
      rc = TrialEvaluator->TrialEvaluate(code, 0, value);
    } else if (variables_.OnEvaluate) {
      uint16_t level = 0;
      rc = variables_.OnEvaluate(code, 0, value, level);
    }
    if (rc < 0) return fail(-rc, text);
    // The length must fit the single byte in front of the text, so 255 characters is the most, a
    // leading '@' included.
    if (stored.size() >= 256) return fail(kErrExpressionTooLong, text);
    const int16_t type = MelloTypeToColumnType(value.ValueType());
    // A key needs a value the index can order: no object, list or NULL.
    if (type < 0) return fail(kErrBadIndexDefinition, text);
    uint16_t width = 0;
    const size_t n = code.size();
    // A width written at the end of the expression shows as the last three code bytes: ':', 'D'
    // and a number n, meaning n + 1. A last byte of 29 gives width 30.
    if (n >= 3 && code[n - 3] == ':' && code[n - 2] == 'D') {
      width = static_cast<uint16_t>(static_cast<uint8_t>(code[n - 1]) + 1);
    }
    // Values other than texts take 8 bytes even when a width was written; a text without a width
    // takes 256.
    if (type != ctWideString) width = 8;
    if (type == ctWideString && width == 0) width = 256;
    PutEntry(description, 1,
             {0, index_fields::kExpressionColumn, width, static_cast<uint8_t>(type)});
    description[kKeyDescriptionTextOffset] = static_cast<uint8_t>(stored.size());
    std::memcpy(description.data() + kKeyDescriptionTextOffset + 1, stored.data(), stored.size());
    return 0;
  }

  std::string code;
  if (const int16_t rc = compile(key, code); rc < 0) return rc;
  size_t p = 0;  // 0-based within code
  auto word = [&](size_t at) { return GetWord(reinterpret_cast<const uint8_t*>(code.data() + at)); };
  // ':' and a number n: the width n + 1; 0 without one; -1 for a malformed one.
  auto optionalWidth = [&]() -> int32_t {
    // Without a width p stays put, so the caller goes on at the separator or the end.
    if (p >= code.size() || CodeKindOf(code[p]) != TCvdCodeKind::kWidth) return 0;
    if (p + 1 >= code.size()) return -1;
    const TCvdCodeKind kind = CodeKindOf(code[p + 1]);
    if (kind == TCvdCodeKind::kByteLiteral && p + 2 < code.size()) {
      p += 3;
      // p has already moved past the number, hence the look back: a byte of 19 gives width 20.
      return static_cast<uint8_t>(code[p - 1]) + 1;
    }
    if (kind == TCvdCodeKind::kWordLiteral && p + 3 < code.size()) {
      p += 4;
      return word(p - 2) + 1;
    }
    if (kind == TCvdCodeKind::kVariable && p + 3 < code.size()) {
      // The variable is evaluated now and its value fixed in the description, so a later change of
      // the variable does not alter this key. Integers from 0 to 32766 are accepted, giving widths
      // 1 to 32767.
      const uint16_t number = word(p + 2);
      p += 4;
      TCvdVariant value;
      uint16_t level = 0;
      if (variables_.EvaluateVariable(number, 0, value, level) < 0) return -1;
      if (value.ValueType() != mtInteger) return -1;
      const int64_t n = value.AsInteger();
      return n < 0 || n >= 32767 ? -1 : static_cast<int32_t>(n + 1);
    }
    return -1;
  };

  // The test for entry 1 sends empty code through the loop once, where it fails instead of passing
  // as a key without fields.
  for (int entry = 1; p < code.size() || entry == 1; ++entry) {
    bool descending = false;
    if (p < code.size() && (CodeKindOf(code[p]) == TCvdCodeKind::kMinus ||
                            CodeKindOf(code[p]) == TCvdCodeKind::kPlus)) {
      // The sign is consumed here; '+' only states the ascending default.
      descending = CodeKindOf(code[p++]) == TCvdCodeKind::kMinus;
    }
    // Catches a sign with no field behind it, and empty code.
    if (p >= code.size()) return fail(kErrBadIndexDefinition, text);
    const TCvdCodeKind kind = CodeKindOf(code[p]);
    TCvdKeyDescriptionEntry e;
    if (kind == TCvdCodeKind::kVariable && p + 2 < code.size()) {
      const uint16_t number = word(p + 1);
      p += 3;
      const int32_t width = optionalWidth();
      if (width < 0) return fail(kErrBadIndexDefinition, text);
      std::string name;
      TMelloType valueType = 0;
      // A local's number has no room beside the flag bits of the field.
      if (number >= kKeyVariableBit ||
          !variables_.GetVariableNameAndType(number, name, valueType)) {
        return fail(kErrBadIndexDefinition, text);
      }
      const int16_t type = MelloTypeToColumnType(valueType);
      if (type < 0) return fail(kErrWrongColumnType, name);
      // Without a width a variable field gets what its values need: 8
      // bytes for numbers and times, 256 for a text.
      int32_t keyWidth = width;
      // A float ignores a written width. For a text, a width number of 19 gives 20 bytes and none
      // gives 256.
      if (type == ctFloat) keyWidth = 8;
      if (keyWidth == 0) keyWidth = type == ctWideString ? 256 : 8;
      // Relation 0 with the variable bit set tells a variable from a column, which is why both
      // kinds of number must stay below that bit.
      e = {0, static_cast<uint16_t>(number | kKeyVariableBit), static_cast<uint16_t>(keyWidth),
           static_cast<uint8_t>(type)};
    } else if (kind == TCvdCodeKind::kColumn && p + 3 < code.size()) {
      const auto table = static_cast<uint8_t>(code[p + 1]);
      const uint16_t column = word(p + 2);
      p += 4;
      const int32_t width = optionalWidth();
      if (width < 0) return fail(kErrBadIndexDefinition, text);
      TCvdRelation* owner = RelationOf(table);
      // Column numbers start at 1; the range is checked before GetColumnDef is asked for the
      // definition.
      if (owner == nullptr || column < 1 || column > owner->ColumnCount() ||
          column >= kKeyVariableBit) {
        return fail(kErrBadIndexDefinition, text);
      }
      const TCvdColumnDef& def = owner->GetColumnDef(column);
      if (!IsIndexableType(def.Type())) return fail(kErrWrongColumnType, def.Name());
      int32_t keyWidth = def.Size();
      // A width can only shorten a text column: for size 40, a width of 20 gives 20, while 1 or 60
      // leaves 40. Other column types keep their full size.
      if ((def.Type() == ctString || def.Type() == ctWideString) && width >= 2 &&
          width <= def.Size()) {
        keyWidth = width;
      }
      e = {table, column, static_cast<uint16_t>(keyWidth), static_cast<uint8_t>(def.Type())};
    } else {
      return fail(kErrBadIndexDefinition, text);
    }
    // Must come before PutEntry, so that no entry past the last one is written.
    if (entry > kIndexFieldCount) return fail(kErrIndexTooDeep, text);
    // The direction travels inside Column, so a reader has to mask this bit off to get the column
    // or variable number.
    if (descending) e.Column |= kKeyDescendingBit;
    PutEntry(description, entry, e);
    if (p < code.size()) {
      // Fields are separated by commas; a comma must lead to a field.
      if (CodeKindOf(code[p]) != TCvdCodeKind::kSeparator || p + 1 >= code.size())
        return fail(kErrBadIndexDefinition, text);
      ++p;
    }
  }
  return 0;
}

int16_t TCvdCoreCoder::CompileIndexFields(std::string_view text, uint16_t relationHandle,
                                          TCvdIndexFields& fields) {
  return CompileKeyFields(text, relationHandle, fields, false);
}

int16_t TCvdCoreCoder::CompileShortKeyFields(std::string_view text, uint16_t relationHandle,
                                             TCvdIndexFields& fields) {
  return CompileKeyFields(text, relationHandle, fields, true);
}

int16_t TCvdCoreCoder::CompileKeyFields(std::string_view text, uint16_t relationHandle,
                                        TCvdIndexFields& fields, bool shortForm) {
  // PackKey clears the fields again, but a text that fails to parse never gets there, and this
  // leaves the caller with empty fields.
  ClearIndexFields(fields);
  TCvdRelationSet context{};
  // The key's own relation is the only one in the context.
  IncludeHandle(context, relationHandle);
  TCvdKeyDescription description;
  if (const int16_t rc = ParseKeyFields(text, relationHandle, context, description); rc < 0) {
    return rc;
  }
  return PackKey(description, fields, RelationOf(relationHandle), text, services_, shortForm);
}

}  // namespace cvd

// Index keys of a relation: the column-list form of an index field text,
// the checks and the text form of a field list, and the key of a record and
// the order of two keys.
//
// Key layout: u32 record number (little-endian), then one part per entry of
// the field list, each exactly the entry's length; bytes not written are 0.
//   level 4 and above: a part of a column whose type and size equal the
//     entry's is the column's bytes with the null indicator; any other part
//     is the value converted to the entry's type and encoded into the part
//     (with the column's null indicator);
//   below level 4: the column's bytes without the null indicator, or the
//     converted value in the newest encoding, cut to the part.
//
// The comparison is prepared once per field list (TCvdKeyComparer): every
// part's offset, size, type, direction and null rule are worked out when the
// index is opened, never per comparison. Stored counts inside a part are
// clamped to the part, so a damaged index orders oddly but reads nothing
// outside its key.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/schema/index_fields.h"
#include "engine/foundation/session/variant.h"
#include "engine/storage/btree/btree.h"

namespace cvd {

class TCvdRelation;
class TCvdServices;

// False for Memo, Blob, Relation and WideMemo.
bool IsIndexableType(uint16_t type) noexcept;

// -1, 0 or 1: the order of one key part A against B (see the file comment).
// NullByte: the part ends in a null indicator; Size: the column's byte size;
// Length: the part's length. Services gives the session's collation.
int16_t CompareFieldValues(const TCvdServices& services, int16_t level, const uint8_t* a,
                           const uint8_t* b, bool nullByte, int32_t size, int32_t length,
                           uint16_t type);

// Equality of one key part as the searches see it: texts by the session's
// collation (its compare flags without bit 0), others byte by byte.
bool FieldValuesEqual(const TCvdServices& services, int16_t level, const uint8_t* a,
                      const uint8_t* b, bool nullByte, uint16_t type, int32_t length);

// The order of the keys of one index, prepared from its field list.
//
// The comparison is chosen once, when the comparer is made: a key whose
// first part is a number (integers, dates, times, doubles; either
// direction; with a null indicator from level 4) or a short text compares
// that part in straight-line code and walks the remaining parts only when
// it ties; every other key walks its parts. Both give exactly
// CompareFieldValues' order.
class TCvdKeyComparer {
 public:
  // Relation gives the columns' sizes and null indicators, the level and the
  // session; it must outlive the comparer.
  TCvdKeyComparer(TCvdRelation& relation, const TCvdIndexFields& fields);

  // True when Key1 sorts before Key2; clears Unique when all parts are
  // equal (the record numbers then decide).
  bool Less(const uint8_t* key1, const uint8_t* key2, bool& unique) const {
    uint8_t flag = 1;
    const bool less = compare_(const_cast<TCvdKeyComparer*>(this), key1, key2, &flag);
    if (flag == 0) unique = false;
    return less;
  }
  // All parts equal by FieldValuesEqual and Found's record number not 0.
  bool Match(const uint8_t* searchKey, const uint8_t* foundKey) const;
  int32_t KeySize() const noexcept { return keySize_; }
  const TCvdIndexFields& Fields() const noexcept { return fields_; }
  // True when Fields describes the same key as the comparer's list: the
  // bytes that the list's entries (or its expression) occupy are equal.
  bool SameFields(const TCvdIndexFields& fields) const noexcept;

  // The index-file callback form of Less for this comparer's list; its
  // parameter is the comparer.
  TCvdKeyCompare Callback() const noexcept { return compare_; }
  // True when Callback orders by a lead 32-bit integer first, ascending and
  // without a null indicator (TCvdBTree::SetCompare's Int32Lead).
  bool HasPlainInt32Lead() const noexcept;
  // The same order through the general part walk; Param is a
  // TCvdKeyComparer.
  static bool Compare(void* param, const uint8_t* x, const uint8_t* y, uint8_t* flag);

  // A build's sort key: when HasOrderPrefix, OrderPrefix(A) < OrderPrefix(B)
  // means A sorts before B, and equal prefixes leave the order to Less. The
  // prefix is the first part's value (with its null rule and direction)
  // when that part is an integer of at most 64 bits.
  bool HasOrderPrefix() const noexcept { return prefix_ != TPrefix::None; }
  uint64_t OrderPrefix(const uint8_t* key) const noexcept;

 private:
  // How a part's values are ordered, worked out from its type, length,
  // column size and the level when the comparer is made; the order is
  // exactly CompareFieldValues'.
  enum class TOrder : uint8_t {
    None,  // every value equal
    Byte,
    Int16,
    Int32,
    TimeStamp,
    Int64,
    Double,
    Real48,
    Guid,
    OemText,
    ShortText,
    LongText,
    WideText,
  };
  enum class TPrefix : uint8_t { None, Byte, Int16, Int32, Int64 };
  struct TPart {
    int32_t offset;
    int32_t length;
    int32_t size;
    uint16_t type;
    bool nullByte;
    bool descending;
    bool expression;
    TOrder order;
    int32_t valueBytes;  // the bytes before a null indicator (level 4 on)
    int32_t nullAt;      // level 4 on: the null indicator that sorts NULL first; -1 none
    int32_t tieAt;       // below level 4: the byte that orders equal values; -1 none
  };
  void Prepare(TPart& part) const;
  void ChooseCompare();
  int ComparePart(const TPart& part, const uint8_t* a, const uint8_t* b) const;
  // The parts from First on, then the record numbers.
  bool LessFrom(size_t first, const uint8_t* key1, const uint8_t* key2, uint8_t* flag) const;
  template <TOrder O, bool Null, bool Descending>
  static bool CompareLead(void* param, const uint8_t* x, const uint8_t* y, uint8_t* flag);
  template <TOrder O>
  void ChooseLead(const TPart& lead);

  const TCvdServices& services_;
  int16_t level_;
  TCvdIndexFields fields_;
  size_t usedBytes_ = 0;
  int32_t keySize_ = 4;
  std::vector<TPart> parts_;
  TCvdKeyCompare compare_ = &Compare;
  // The first part's null indicator (-1 none) and direction, for the
  // straight-line comparison and the build prefix.
  TPrefix prefix_ = TPrefix::None;
  int32_t leadNullAt_ = -1;
  int32_t leadValueBytes_ = 0;
  bool leadDescending_ = false;
};

// A part that the key's inserter fills (a 0xFFFF entry after the first,
// such as a keyword link's category): no record holds its value, so only
// the stored key knows it.
struct TCvdFilledKeyPart {
  int32_t offset;  // in the key, record number included
  int32_t length;
};
// The filled parts of a field list of at most MaxEntries entries.
std::vector<TCvdFilledKeyPart> FilledKeyParts(const TCvdIndexFields& fields, int maxEntries);

// The key builder of one index: the field list and, for an expression
// index, its code compiled once when the builder is made.
class TCvdKeyBuilder {
 public:
  // Relation must outlive the builder.
  TCvdKeyBuilder(TCvdRelation& relation, const TCvdIndexFields& fields);
  // Writes RecordNo and every part of Record's key into Key (KeySize bytes).
  void Build(const uint8_t* record, uint8_t* key, int32_t recordNo);
  int32_t KeySize() const noexcept { return keySize_; }
  const TCvdIndexFields& Fields() const noexcept { return fields_; }
  // As TCvdKeyComparer::SameFields.
  bool SameFields(const TCvdIndexFields& fields) const noexcept;
  // 0, or the compile error of the expression (its part then stays zero).
  int16_t CompileResult() const noexcept { return compileResult_; }
  // The parts of FilledKeyParts: Build leaves them zero.
  const std::vector<TCvdFilledKeyPart>& FilledParts() const noexcept { return filled_; }

 private:
  void BuildNew(const uint8_t* record, uint8_t* key);
  void BuildOld(const uint8_t* record, uint8_t* key);
  // The value of a variable or expression part, or of a column of another
  // type; false leaves the part zero.
  bool PartValue(const uint8_t* record, int entry, TCvdVariant& value);
  // A link reference part: the record's Column-th 32-bit word, the linked
  // record's AutoInc value.
  int32_t LinkReference(const uint8_t* record, int column);

  // A part that is a column's bytes unchanged (level 4 on, same type and
  // size): the common key is nothing but these copies.
  struct TCopy {
    int32_t from;  // the column's offset in the record
    int32_t to;    // the part's offset in the key
    int32_t length;
  };

  TCvdRelation& relation_;
  TCvdIndexFields fields_;
  size_t usedBytes_ = 0;
  int32_t keySize_ = 4;
  int32_t entries_ = 0;
  // Every part is a copy (when the caret option is off or no part is text).
  bool copiesOnly_ = false;
  bool copiesText_ = false;
  std::vector<TCopy> copies_;
  std::vector<TCvdFilledKeyPart> filled_;
  std::string code_;
  int16_t compileResult_ = 0;
};

}  // namespace cvd

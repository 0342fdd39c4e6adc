// The dictionary table of a full-text index as the index sees it: the
// operations the index needs on the accessor of that table, and nothing else.
// The table's first column holds the keyword; it has an AutoInc column (the
// keyword's id) and an index on the keyword column.
//
// The table accessor implements this; tests use an in-memory double.
#pragma once

#include <cstdint>
#include <string>

namespace cvd {

class TCvdFulltextDictionary {
 public:
  virtual ~TCvdFulltextDictionary() = default;

  // Number of the index on the keyword column, 0 when the table has none.
  virtual uint8_t KeywordIndex() = 0;
  // The keyword column: a UTF-16 (WideString) column or an 8-bit one, and its
  // length in characters.
  virtual bool KeywordIsWide() = 0;
  virtual int32_t KeywordLength() = 0;

  // Orders the records by index Index (also the order of the search and
  // range operations below).
  virtual void SetOrder(uint8_t index) = 0;
  // Positions on the first key at or after the key built from Keyword (in a
  // zeroed record buffer); true when there is one and its keyword fields
  // equal those of the search key.
  virtual bool FindKey(const std::u16string& keyword) = 0;
  // The next key; true while its keyword fields still equal the search key's.
  virtual bool NextKey() = 0;

  // Limits the current order to the keys from {Low, LowRecord} up to
  // {High, HighRecord}, both included.
  virtual void SetRange(const std::u16string& low, int32_t lowRecord, const std::u16string& high,
                        int32_t highRecord) = 0;
  // The first / next record inside the range; false when there is none.
  virtual bool FirstInRange() = 0;
  virtual bool NextInRange() = 0;

  // The current record.
  virtual std::u16string Keyword() = 0;
  virtual int32_t RecordNumber() = 0;
  virtual int32_t AutoIncValue() = 0;

  // Appends a record with Keyword in column 1 and positions on it (its
  // AutoInc column gives the new id). Throws ECvdEngine on failure.
  virtual void AppendKeyword(const std::u16string& keyword) = 0;
  // Deletes every record.
  virtual void DeleteAll() = 0;

  // The table's write lock: 0 or a negative engine error.
  virtual int BeginWrite() = 0;
  virtual int EndWrite() = 0;
};

}  // namespace cvd

// TCvdFulltextIndex: a full-text index of a table. It maps the words of
// chosen columns to the records holding them; the words themselves live in a
// dictionary table (reached through TCvdFulltextDictionary) and the index
// file keeps one key {record, keyword id, count} per (keyword, record) pair.
// Record changes collect in a keyword buffer and reach the file in one Flush.
//
// Index file (".ift"): a B-tree with page size 4096 and key size 10 at the
// table's level. Little-endian.
//   Key:    OFFSET SIZE
//           0      4   record number (signed)
//           4      4   keyword id: the dictionary record's AutoInc value (signed)
//           8      2   count of occurrences in the record (signed, >= 1)
//   Keys are ordered by keyword id, then record number; the count takes no
//   part, so a (keyword, record) pair occurs once.
//   Header, from offset 0 of the B-tree's owner area (n columns, name length m):
//           0      2   n
//           2      2n  indexed column numbers, u16 each, in index order
//           2+2n   2   m
//           4+2n   m   dictionary table name, 8-bit, no terminator
//           4+2n+m 2   flags: bit 0 UpdateDictionary, the rest 0
//
// States: closed (created) -> CreateFile / Open -> open -> Close -> closed.
// While open, AddRecord / RemoveRecord fill the buffer and Flush empties it
// into the file; Commit writes the header. Not thread-safe: the owning table
// serializes its users.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/foundation/schema/index_fields.h"
#include "engine/storage/btree/btree.h"
#include "engine/storage/fulltext/fulltext_dictionary.h"

namespace cvd {

class TCvdFulltextResult;

namespace CvdFTIndex {

inline constexpr int32_t kPageSize = 4096;
inline constexpr uint16_t kKeySize = 10;
inline constexpr int kRecordAt = 0;
inline constexpr int kKeywordIdAt = 4;
inline constexpr int kCountAt = 8;

// The characters that separate words, the same in 8-bit and UTF-16 text.
bool IsDelimiter(char16_t c);
// From Start (1-based) skips delimiters, then moves Stop past the word; true
// when a word was found (it is Text[Start .. Stop - 1]).
bool FindWord(std::string_view text, int32_t& start, int32_t& stop);
bool FindWordW(std::u16string_view text, int32_t& start, int32_t& stop);

// The B-tree's less-than: by keyword id, then record number.
bool CompareKeys(void* param, const uint8_t* a, const uint8_t* b, uint8_t* flag);

struct TKey {
  int32_t Record = 0;
  int32_t KeywordId = 0;
  int16_t Count = 0;
  friend bool operator==(const TKey&, const TKey&) = default;
};
void EncodeKey(const TKey& key, uint8_t* bytes);
// In line: a search decodes every key it reads.
inline TKey DecodeKey(const uint8_t* bytes) {
  auto load = [bytes](int at, int size) {
    uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = value << 8 | bytes[at + i];
    return value;
  };
  return {static_cast<int32_t>(load(kRecordAt, 4)), static_cast<int32_t>(load(kKeywordIdAt, 4)),
          static_cast<int16_t>(load(kCountAt, 2))};
}

struct THeader {
  std::vector<uint16_t> Columns;
  std::string DictionaryName;
  bool UpdateDictionary = true;
};
std::vector<uint8_t> EncodeHeader(const THeader& header);
// False when the bytes up to Limit cannot hold what the counts promise.
bool DecodeHeader(const uint8_t* data, size_t limit, THeader& header);

}  // namespace CvdFTIndex

// One column's text of a record fed to the index; either text may be empty.
struct TCvdFulltextValue {
  uint16_t Column = 0;
  std::string Text;
  std::u16string WideText;
};

// Pending changes of one index: per distinct word (engine collation, without
// regard to case, "ß" as one "s") a chain of {record, delta} items, newest
// first. Each record's words are fed one record at a time, so a chain holds
// one item per record in a row.
//
// Invariants: every node's Head is -1 or an index into Changes; following
// Next from a Head visits strictly smaller indexes and ends at -1.
class TKeywordBuffer {
 public:
  struct TChange {
    int32_t Record;
    int16_t Delta;
    int32_t Next;  // index of the node's previous item, -1 none
  };
  struct TNode {
    int32_t Generation = 0;
    int32_t Head = -1;
  };

  TKeywordBuffer();
  void Add(std::string_view word, int32_t record, int16_t delta);
  void AddWide(std::u16string_view word, int32_t record, int16_t delta);
  // Rewrites Node's chain in place so that each record has one item with
  // the sum of its deltas (records ascending from the head).
  void Consolidate(TNode& node);
  // Drops the change chains of nodes whose Generation exceeds the argument.
  void DiscardChanges(int32_t generation);
  void Clear();
  bool IsEmpty() const { return words_.empty() && wideWords_.empty(); }
  int32_t ChangeCount() const { return changeCount_; }
  const std::vector<TChange>& Changes() const { return changes_; }

  struct AnsiLess {
    bool operator()(const std::string& a, const std::string& b) const;
  };
  struct WideLess {
    bool operator()(const std::u16string& a, const std::u16string& b) const;
  };
  std::map<std::string, TNode, AnsiLess>& Words() { return words_; }
  std::map<std::u16string, TNode, WideLess>& WideWords() { return wideWords_; }

 private:
  void Record(TNode& node, bool isNew, int32_t record, int16_t delta);

  // Texts hash and compare by their units here, so that a view finds its
  // spelling without a copy.
  template <class View>
  struct TSpellingHash {
    using is_transparent = void;
    size_t operator()(View text) const { return std::hash<View>{}(text); }
  };
  template <class View>
  struct TSpellingEqual {
    using is_transparent = void;
    bool operator()(View a, View b) const { return a == b; }
  };
  template <class Text, class View>
  using TSpellings =
      std::unordered_map<Text, TNode*, TSpellingHash<View>, TSpellingEqual<View>>;

  std::map<std::string, TNode, AnsiLess> words_;
  std::map<std::u16string, TNode, WideLess> wideWords_;
  // Each spelling met since the last Clear, with the node its word went to:
  // a text repeats its words in the same spelling far more often than not,
  // and byte-equal words are collation-equal, so only a spelling met for
  // the first time walks the collated map. Map nodes do not move, and
  // nodes leave the maps only in Clear, which empties these too.
  TSpellings<std::string, std::string_view> spellings_;
  TSpellings<std::u16string, std::u16string_view> wideSpellings_;
  std::vector<TChange> changes_;
  int32_t changeCount_ = 0;
  // Consolidate's room, kept between nodes.
  std::vector<int32_t> slots_;
  std::vector<std::pair<int32_t, int32_t>> items_;
};

class TCvdFulltextIndex {
 public:
  // Closed, with its B-tree over Storage (owned). Node pages pass through
  // Encryption (the table's, not owned) when there is one.
  TCvdFulltextIndex(std::string name, std::unique_ptr<TCvdClientStorage> storage,
                    TCvdEncryption* encryption = nullptr);
  ~TCvdFulltextIndex();
  TCvdFulltextIndex(const TCvdFulltextIndex&) = delete;
  TCvdFulltextIndex& operator=(const TCvdFulltextIndex&) = delete;

  const std::string& Name() const { return name_; }

  // Creates FileName; raises the B-tree's engine error on failure.
  void CreateFile();
  // Opens FileName; raises the B-tree's error (or "damaged" for a bad
  // header) with the file name as text and stays closed.
  void Open();
  void Close();
  bool IsOpen() const { return isOpen_; }
  // Writes the header and the changed pages; a failed write raises.
  void Commit();
  // Writes the header into the pages and leaves them to whoever flushes the
  // storage (a table's flush group, which writes them with the table's
  // other files in one step); a failure the tree kept raises.
  void StageCommit();
  void DiscardBuffers();
  void FlushBuffers();
  void ClearKeys();
  void ClearDictionary();

  void SetColumns(std::vector<uint16_t> columns) { columns_ = std::move(columns); }
  const std::vector<uint16_t>& Columns() const { return columns_; }
  int ColumnCount() const { return static_cast<int>(columns_.size()); }
  bool IsIndexedColumn(uint16_t column) const;
  void SetLevel(int16_t level) { keys_->SetLevel(level); }
  uint16_t KeySize() const { return CvdFTIndex::kKeySize; }
  int32_t PendingChanges() const { return buffer_.ChangeCount(); }
  void ClearPending() { buffer_.Clear(); }
  void SetRecordMark(int32_t mark) { recordMark_ = mark; }
  void DiscardChanges(int32_t generation) { buffer_.DiscardChanges(generation); }

  // Takes the dictionary over; refuses one without an index on its keyword
  // column (the dictionary is then freed).
  void SetDictionary(std::unique_ptr<TCvdFulltextDictionary> dictionary);
  TCvdFulltextDictionary* Dictionary() const { return dictionary_.get(); }
  bool WideDictionary() const { return wideDictionary_; }

  void AddRecord(const std::vector<TCvdFulltextValue>& values, int32_t record);
  void RemoveRecord(const std::vector<TCvdFulltextValue>& values, int32_t record);
  // Writes the buffer into the file under the dictionary's write lock: the
  // lock's failure is returned before anything is written (the buffer keeps
  // its changes); else EndWrite's result. A B-tree failure raises its engine
  // error; the changes not yet written stay in the buffer.
  int16_t Flush();

  // The id of the next dictionary keyword matching Pattern ("*", "?", no
  // regard to case), 0 when none is left; Word and Position carry the scan's
  // place (empty and 0 to start). An empty pattern matches nothing.
  int32_t NextMatchingKeyword(const std::u16string& pattern, std::u16string& word,
                              int32_t& position);
  // Parses and evaluates Condition into Result.
  void Search(const std::u16string& condition, TCvdFulltextResult& result);

  // Key walks of the searches: 0 found, 1 none; a damaged file raises.
  int FindKeyAtLeast(uint8_t* key) { return CheckTree(keys_->FindAtLeast(key)); }
  int NextKey(uint8_t* key) { return CheckTree(keys_->Next(key)); }
  // NextKey for a run of keys: up to Room of them into Keys (see
  // TCvdBTree::NextKeys).
  int NextKeys(uint8_t* key, uint8_t* keys, int room, int& count) {
    return CheckTree(keys_->NextKeys(key, keys, room, count));
  }

  TCvdBTree& Keys() { return *keys_; }
  // The key after its record number: {column 1, length 4, type 9} (keyword
  // id) and {column 2, length 2, type 2} (count).
  const TCvdIndexFields& KeyFields() const { return keyFields_; }
  TKeywordBuffer& Buffer() { return buffer_; }

  std::string FileName;
  bool ReadOnly = false;
  bool Exclusive = false;
  std::string Fields;
  std::string DictionaryName;
  bool UpdateDictionary = true;

 private:
  void Feed(const std::vector<TCvdFulltextValue>& values, int32_t record, int16_t delta);
  void WriteHeader();
  // Raises the B-tree's error when Result says it failed.
  int CheckTree(int result);
  // Finds the node's word in the dictionary (appending it when allowed);
  // the keyword id or 0 when the word stays unknown.
  int32_t KeywordIdOf(const std::u16string& word);
  void ApplyChanges(TKeywordBuffer::TNode& node, int32_t id);

  std::string name_;
  std::unique_ptr<TCvdBTree> keys_;
  std::unique_ptr<TCvdFulltextDictionary> dictionary_;
  TKeywordBuffer buffer_;
  TCvdIndexFields keyFields_{};
  std::vector<uint16_t> columns_;
  bool isOpen_ = false;
  bool wideDictionary_ = false;
  uint8_t keywordIndex_ = 0;
  int32_t recordMark_ = 0;
};

}  // namespace cvd

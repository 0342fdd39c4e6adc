// TCvdTableFullTextList: the full-text indexes of one table (level 4 and
// above), numbered from 1. It creates, opens, builds, drops and searches
// them and is the table's full-text list (ICvdTableFullText): the table's
// record operations feed it, its flush writes it, its index-name list
// stores its names ("<index>.ift").
//
// Files: the table's directory, the table name + "!" + index name + ".ift",
// on the file system of the table's data file and in the table's flush
// group, so that an index file and the records it indexes change in one
// atomic step. The dictionary table is another table: its keywords are
// written (its own write bracket ends) before the index keys that name
// them, so a crash may leave unused keywords, never keys of lost ones.
//
// Thread-safety: the table's session thread calls everything. The table's
// unlock thread may flush the table between two brackets and then asks for
// the open files (Storages): every change of the list or of an index's open
// state happens inside a write bracket or the table section.
//
// An engine makes the tables of its sessions use this list by listing a
// TCvdTableFullTextFactory of NewTableFullTextList among its parts. The operations below keep the names
// the table's callers know them by (FullTextOf gives a table's list).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/containers/bit_array.h"
#include "engine/storage/fulltext/fulltext_index.h"
#include "engine/storage/fulltext/keyword_links.h"
#include "engine/storage/relation/stored_table.h"
#include "engine/storage/table/table_fulltext.h"

namespace cvd {

class TCvdRelation;
class TCvdTableRelation;

// Progress of a build: (records done, record count).
using TCvdFullTextProgress = std::function<void(int32_t done, int32_t count)>;

// The keyword-link search that serves tables below level 4
// (CvdFullText::SearchFullText unless the engine lists another in a
// TCvdKeywordLinkSearchPart):
// marks the records of Table matching Text in Result (bit record - 1)
// through Dictionary and the relation tables LinkTables (process-wide
// handles, 0 for none) and answers the number of marks or a negated code.
// Operators empty: the default ones.
inline constexpr int kKeywordLinkTableSlots = CvdFullText::kLinkTableSlots;
using TCvdKeywordLinkSearch = int32_t (*)(
    TCvdRelation& table, TCvdRelation& dictionary, std::u16string_view text, TCvdBitArray& result,
    uint16_t categoryMask, const std::array<uint16_t, kKeywordLinkTableSlots>& linkTables,
    std::u16string_view operators, std::string_view wordChars);

// A part of an engine: the keyword-link search its tables use in place of
// the keyword links' own (nullptr keeps that one).
struct TCvdKeywordLinkSearchPart {
  TCvdKeywordLinkSearch Search = nullptr;
};

// A new TCvdTableFullTextList of Table: the factory an engine lists.
std::unique_ptr<ICvdTableFullText> NewTableFullTextList(TCvdTableRelation& table);

class TCvdTableFullTextList final : public ICvdTableFullText {
 public:
  // A rebuild writes its keyword buffer once this many changes wait.
  static constexpr int32_t kBuildFlushLimit = 100000;
  static constexpr int32_t kProgressStep = 1000;

  explicit TCvdTableFullTextList(TCvdTableRelation& table);
  ~TCvdTableFullTextList() override;

  int32_t FullTextIndexCount() const { return static_cast<int32_t>(indexes_.size()); }
  // nullptr outside 1..count or for an empty entry.
  TCvdFulltextIndex* GetFullTextIndex(int32_t number);
  int16_t FindFullTextIndex(std::string_view name);
  int32_t AddFullTextIndex(std::string_view name);
  bool OpenFullTextIndex(int32_t number);
  int16_t LoadFullTextIndex(int32_t number);
  int16_t OpenFullTextDictionary(int32_t number);
  int16_t SetFullTextColumns(int32_t number);
  // 0, or -18 / -32 with the failing step's session error set.
  int16_t CreateFullTextIndex(std::string_view name, std::string_view columns,
                              const TCvdFullTextProgress& callback,
                              std::string_view dictionaryTable);
  // The new index's number, or a negated engine error.
  int16_t NewFullTextIndex(std::string_view name, std::string_view columns,
                           const TCvdFullTextProgress& callback, std::string_view dictionaryTable);
  int16_t BuildFullTextIndex(int32_t number, const TCvdFullTextProgress& callback);
  int16_t RebuildFullTextIndexes();
  int16_t DropFullTextIndex(int32_t number);
  void AddFullTextWords(const uint8_t* buffer, const TCvdBlobDataList& values, int32_t recordNo);
  void RemoveFullTextWords(const uint8_t* buffer, const TCvdBlobDataList& values, int32_t recordNo);
  int16_t FlushFullTextIndexes();
  void DiscardFullTextChanges();
  int16_t CollectFullTextValues(const uint8_t* buffer, std::vector<TCvdFulltextValue>& list);
  int16_t FullTextSearch(std::u16string_view indexName, std::u16string_view condition, int reserved,
                         uint16_t mode, TCvdFulltextResult& result);

  // ---- ICvdTableFullText ----
  int32_t Count() override { return FullTextIndexCount(); }
  int16_t Find(std::string_view name) override { return FindFullTextIndex(name); }
  void Add(std::string_view name) override { AddFullTextIndex(name); }
  std::vector<std::string> Names() override;
  bool CoversColumn(int column) override;
  void AddWords(const uint8_t* buffer, const TCvdBlobDataList& values, int32_t recordNo) override {
    AddFullTextWords(buffer, values, recordNo);
  }
  void RemoveWords(const uint8_t* buffer, const TCvdBlobDataList& values,
                   int32_t recordNo) override {
    RemoveFullTextWords(buffer, values, recordNo);
  }
  int16_t Flush() override { return FlushFullTextIndexes(); }
  void Discard() override { DiscardFullTextChanges(); }
  int16_t Rebuild() override { return RebuildFullTextIndexes(); }
  void Storages(std::vector<TCvdClientStorage*>& storages) override;
  void DiscardBuffers() override;
  void ReloadFiles() override;
  void ReopenFiles() override;
  void Free() override;
  int16_t Search(std::u16string_view indexName, std::u16string_view condition, int option,
                 uint16_t mode, TCvdFulltextResult& result) override {
    return FullTextSearch(indexName, condition, option, mode, result);
  }

 private:
  int16_t Fail(int code, std::string_view text);
  // The session's handle of the table, opening it when needed: the handle
  // or 0 / a negated engine error.
  int16_t DictionaryHandle(std::string_view name);
  // Feeds the index the values of a record's columns and of its memo and
  // blob contents with Delta.
  void Feed(TCvdFulltextIndex& index, const std::vector<TCvdFulltextValue>& values,
            const TCvdBlobDataList& blobs, int32_t recordNo, bool add);
  int16_t SearchBelowLevelFour(std::u16string_view indexName, std::u16string_view condition,
                               uint16_t mode, TCvdFulltextResult& result);

  TCvdTableRelation& table_;
  std::vector<std::unique_ptr<TCvdFulltextIndex>> indexes_;
};

// The table's list; nullptr when the full-text hooks are not registered.
TCvdTableFullTextList* FullTextOf(ICvdStoredTable& table);

}  // namespace cvd

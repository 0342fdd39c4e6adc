// Keyword links (see the header). Divisions:
//   column values   reading the compiled column list and scanning its values
//   keyword table   the direct layout, loading, lookup and rewriting of K
//   link keys       keys of L's keyword index and their bottom-up writing
//   build           BuildLinks and IndexRecord
//   search          the condition parser, patterns and SearchFullText
#include "engine/storage/fulltext/keyword_links.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/foundation/base/buffer_codec.h"
#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/containers/bit_array.h"
#include "engine/foundation/containers/run_sorter.h"
#include "engine/foundation/session/services.h"
#include "engine/foundation/session/text_chunks.h"
#include "engine/foundation/text/char_case.h"
#include "engine/foundation/text/collation.h"
#include "engine/foundation/text/number_text.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/btree/index_file.h"
#include "engine/storage/record/column_defs.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/relation/language_access.h"
#include "engine/storage/relation/relation.h"
#include "engine/storage/relation/relation_list.h"
#include "engine/storage/relation/session_context.h"
#include "engine/storage/relation/stored_table.h"
#include "platform/os/text_codec.h"

namespace cvd {
namespace CvdFullText {

namespace {

constexpr uint8_t kColumnEntry = 185;
constexpr uint8_t kChainEntry = 254;
constexpr char kEntrySeparator = ',';
constexpr int32_t kDefaultFlushBytes = 1000000;
constexpr int32_t kFileChunkLimit = 128;
constexpr int kMaxNesting = 1000;

// A failure that ends a build or an update: the negated engine error code.
struct TLinkFailure {
  int32_t Code;
};

[[noreturn]] void Fail(TCvdServices& services, int code, std::string_view text) {
  services.SetError(code, text);
  throw TLinkFailure{-code};
}

bool HasCountColumn(TCvdRelation& dictionary) {
  return dictionary.ColumnCount() >= 3 && dictionary.ColumnType(2) == ctSmallInt;
}

// The slot of K's ID index when it leads with the keyword column; -1 else.
int16_t KeywordSlot(TCvdRelation& dictionary) {
  const int16_t slot = dictionary.IdIndexSlot();
  if (slot < 0) return -1;
  TCvdIndexFile* index = dictionary.GetIndex(slot);
  if (index == nullptr || index_fields::FieldColumn(index->Fields(), 1) != 1) return -1;
  return slot;
}

// The slot of a relation table's index of logical number Logical: the
// slots after the system indexes, a table's slots beginning at 1.
int16_t LogicalSlot(TCvdRelation& relation, int logical) {
  const int highest = std::max({0, int{relation.RecordNoIndexSlot()}, int{relation.IdIndexSlot()},
                                int{relation.PrimaryIndexSlot()}});
  return static_cast<int16_t>(highest + logical);
}

// An index opened without comparing its key count with the record count:
// in bulk mode the keys stand for records that were never written.
TCvdIndexFile* OpenIndex(TCvdRelation& relation, int16_t slot) {
  if (slot < 0 || !relation.EnsureIndexOpen(slot, false)) return nullptr;
  return relation.GetIndex(slot);
}

// ==== column values =========================================================

// Reads the compiled column lists of one table's records and feeds the
// values' words to a scanner.
class TValueScanner {
 public:
  TValueScanner(TCvdServices& services, TCvdRelation& table, TFullTextScanner& scanner,
                bool readFiles)
      : services_(services), table_(table), scanner_(scanner), readFiles_(readFiles) {}

  // Scans the columns of Code for the record in Buffer (number RecordNo,
  // AutoInc value Source) into Tree. PositionTable: the solver's accessor
  // of the table must first be moved to RecordNo for a link chain.
  void ScanList(std::string_view code, TFullTextWordTree& tree, const uint8_t* buffer,
                int32_t recordNo, int32_t source, bool positionTable) {
    size_t p = 0;
    auto byte = [&](size_t at) { return static_cast<uint8_t>(code[at]); };
    auto word = [&](size_t at) { return static_cast<uint16_t>(byte(at) | (byte(at + 1) << 8)); };
    while (p < code.size()) {
      if (byte(p) == kColumnEntry) {
        if (code.size() - p < 4) BadList();
        const uint8_t handle = byte(p + 1);
        const uint16_t column = word(p + 2);
        p += 4;
        if (handle == table_.Handle()) {
          ScanValue(table_, buffer, column, tree, source, recordNo);
        } else {
          TCvdAccessor& other = AccessorOf(handle);
          ScanValue(other.GetRelation(), other.GetRecordBuffer(), column, tree, source, recordNo);
        }
      } else if (byte(p) == kChainEntry) {
        if (code.size() - p < 2) BadList();
        const int steps = byte(p + 1);
        const size_t chain = static_cast<size_t>(steps + 1) * 3;
        if (code.size() - p - 2 < chain + 3) BadList();
        const std::string_view stepBytes = code.substr(p + 2, chain);
        const uint8_t handle = byte(p + 2 + chain);
        const uint16_t column = word(p + 3 + chain);
        p += 2 + chain + 3;
        FollowChain(stepBytes, steps, handle, column, tree, recordNo, source, positionTable);
      } else {
        BadList();
      }
      if (p == code.size()) break;
      if (code[p] != kEntrySeparator) BadList();
      ++p;
    }
  }

 private:
  [[noreturn]] void BadList() { Fail(services_, kErrBadCondition, "column list"); }

  TCvdAccessor& AccessorOf(uint8_t handle) {
    TCvdStorageSolver* solver = StorageSolver(services_);
    TCvdAccessor* accessor = solver != nullptr ? solver->AccessorOfHandle(handle) : nullptr;
    if (accessor == nullptr) Fail(services_, kErrTableNotFound, "#" + std::to_string(handle));
    return *accessor;
  }

  // The reached table's accessor (and the source table's, when it was
  // moved) are put back where they were, also when the chain fails.
  void FollowChain(std::string_view steps, int stepCount, uint8_t handle, uint16_t column,
                   TFullTextWordTree& tree, int32_t recordNo, int32_t source, bool positionTable) {
    TCvdStorageSolver* solver = StorageSolver(services_);
    if (solver == nullptr) Fail(services_, kErrBadCondition, "link chain");
    TCvdAccessor& reached = AccessorOf(handle);
    TCvdAccessor* own =
        positionTable ? &AccessorOf(static_cast<uint8_t>(table_.Handle())) : nullptr;
    if (own == &reached) own = nullptr;
    reached.SavePosition();
    if (own != nullptr) own->SavePosition();
    int32_t result = 0;
    try {
      if (positionTable) {
        TCvdAccessor& start = own != nullptr ? *own : reached;
        result = start.GotoRecord(recordNo);
      }
      if (result >= 0) result = solver->FollowLinkChain(steps, stepCount);
      if (result >= 0 && reached.LoadRecord() >= 0) {
        ScanValue(reached.GetRelation(), reached.GetRecordBuffer(), column, tree, source, recordNo);
      }
    } catch (...) {
      if (own != nullptr) own->RestorePosition();
      reached.RestorePosition();
      throw;
    }
    if (own != nullptr) own->RestorePosition();
    reached.RestorePosition();
    if (result < 0) throw TLinkFailure{result};
  }

  void ScanChunks(const TCvdTextChunkList& chunks, TFullTextWordTree& tree, int32_t source,
                  int32_t recordNo) {
    for (size_t i = 0; i < chunks.size(); ++i) {
      // Only a line cut inside a word lets the word run on.
      const bool final = chunks[i].Kind != tckCut || i + 1 == chunks.size();
      scanner_.ScanTextA(tree, chunks[i].Text, final, source, recordNo);
    }
  }

  void ScanValue(TCvdRelation& relation, const uint8_t* buffer, uint16_t column,
                 TFullTextWordTree& tree, int32_t source, int32_t recordNo) {
    if (column < 1 || column > relation.ColumnCount()) {
      Fail(services_, 83, "#" + std::to_string(column));
    }
    switch (relation.ColumnType(column)) {
      case ctString: {
        std::string text;
        relation.GetStringValue(buffer, column, text);
        if (readFiles_ && text.starts_with('#')) {
          const std::string path = ResolveFileValue(services_.DatabaseDirectory(), text.substr(1));
          if (!path.empty()) {
            TCvdTextChunkList chunks;
            // A file that cannot be read gives what was read, like an empty value.
            (void)ReadTextChunks(services_.RamText(), path, chunks, 0,
                                 kFileChunkLimit);
            ScanChunks(chunks, tree, source, recordNo);
            return;
          }
        }
        scanner_.ScanTextA(tree, text, true, source, recordNo);
        return;
      }
      case ctMemo: {
        std::string text;
        if (const int16_t r = relation.ReadMemoOf(buffer, column, text, false, -1); r < 0) {
          throw TLinkFailure{r};
        }
        ScanChunks(TextToChunks(text), tree, source, recordNo);
        return;
      }
      case ctWideString: {
        std::u16string text;
        relation.GetWideStringValue(buffer, column, text);
        scanner_.ScanText(tree, text, true, source, recordNo);
        return;
      }
      case ctWideMemo: {
        std::u16string text;
        if (const int16_t r = relation.ReadWideMemoOf(buffer, column, text); r < 0) {
          throw TLinkFailure{r};
        }
        scanner_.ScanText(tree, text, true, source, recordNo);
        return;
      }
      default: {
        std::u16string text;
        relation.GetValueWideText(buffer, column, text);
        scanner_.ScanText(tree, text, true, source, recordNo);
        return;
      }
    }
  }

  TCvdServices& services_;
  TCvdRelation& table_;
  TFullTextScanner& scanner_;
  bool readFiles_;
};

// ==== keyword table =========================================================

std::u16string KeywordOf(TCvdRelation& dictionary, const uint8_t* record) {
  std::u16string word;
  dictionary.GetValueWideText(record, 1, word);
  return word;
}

void PutKeyword(TCvdRelation& dictionary, uint8_t* record, std::u16string_view word) {
  if (dictionary.ColumnType(1) == ctWideString) {
    const size_t length = static_cast<size_t>(dictionary.ColumnSize(1)) / 2;
    dictionary.PutWideStringValue(record, 1, false, word.substr(0, length));
  } else {
    std::string text = os::WideToAnsi(word);
    if (text.size() > static_cast<size_t>(dictionary.ColumnSize(1))) {
      text.resize(static_cast<size_t>(dictionary.ColumnSize(1)));
    }
    dictionary.PutStringValue(record, 1, false, text);
  }
}

// A record buffer to read a key or a keyword into. Not InitRecord: that
// draws a value from K's AutoInc counter, and lookups must not move it.
void BlankRecord(std::vector<uint8_t>& record) { std::fill(record.begin(), record.end(), 0); }

// Loads K's keywords into Tree as nodes that are no occurrences.
void LoadKeywords(TCvdRelation& dictionary, TFullTextScanner& scanner, TFullTextWordTree& tree) {
  const bool counts = HasCountColumn(dictionary);
  std::vector<uint8_t> record(dictionary.GetRecordSize());
  auto add = [&] {
    int32_t id = 0;
    dictionary.GetAutoIncValue(record.data(), id);
    int16_t count = 0;
    if (counts) dictionary.GetSmallIntValue(record.data(), 2, count);
    scanner.AddWord(tree, KeywordOf(dictionary, record.data()), false, id, count);
  };
  if (IsDirectIdLayout(dictionary)) {
    TCvdIndexFile* index = OpenIndex(dictionary, dictionary.IdIndexSlot());
    if (index == nullptr) throw TLinkFailure{-kErrIndexMissing};
    std::vector<uint8_t> key(index->KeySize());
    for (int r = index->FirstKey(key.data()); r == 0; r = index->NextKey(key.data())) {
      BlankRecord(record);
      dictionary.KeyToRecord(dictionary.IdIndexSlot(), key.data(), record.data());
      add();
    }
    return;
  }
  // Bisection order of the record numbers: each range's middle first.
  std::vector<std::pair<int32_t, int32_t>> ranges{{1, dictionary.GetRecordCount()}};
  while (!ranges.empty()) {
    const auto [low, high] = ranges.back();
    ranges.pop_back();
    if (low > high) continue;
    const int32_t middle = low + (high - low) / 2;
    if (const int16_t r = dictionary.ReadRecord(middle, record.data()); r < 0) {
      throw TLinkFailure{r};
    }
    add();
    ranges.push_back({middle + 1, high});
    ranges.push_back({low, middle - 1});
  }
}

// ==== link keys =============================================================

// The keys of one whole index, gathered in the engine's sorter (in runs on
// disk beyond the table's build memory) and written into the emptied tree
// bottom-up in key order, committed once: a crash leaves the old tree or
// the new one, and the nodes come out as full as an index build makes them.
class TSortedKeys {
 public:
  TSortedKeys(TCvdRelation& relation, TCvdIndexFile& index)
      : index_(index),
        comparer_(relation.KeyComparerOf(index)),
        sorter_(
            index.KeySize(), relation.IndexBuildMemory(),
            [this](const uint8_t* a, const uint8_t* b) {
              bool unique = true;
              return comparer_.Less(a, b, unique);
            },
            comparer_.HasOrderPrefix() ? TCvdRunSorter::TPrefix([this](const uint8_t* key) {
              return comparer_.OrderPrefix(key);
            })
                                       : nullptr) {}

  // Room for the next key, filled by the caller before the next call.
  uint8_t* Append() { return sorter_.Append(); }

  // The index holds exactly the appended keys afterwards; false when the
  // build or its commit failed.
  bool Write() {
    sorter_.Sort();
    const size_t size = index_.KeySize();
    const int r = index_.BuildKeys(
        sorter_.Count(),
        [&](uint8_t* key) {
          const uint8_t* next = sorter_.Next();
          if (next == nullptr) return false;
          std::memcpy(key, next, size);
          return true;
        },
        true);
    return r == 0 && index_.Commit() == 0;
  }

 private:
  TCvdIndexFile& index_;
  TCvdKeyComparer& comparer_;
  TCvdRunSorter sorter_;
};

// Keys of L's keyword index (logical number 2): made from link values, and
// gathered for one bottom-up write of the whole index.
class TLinkKeys {
 public:
  explicit TLinkKeys(TCvdRelation& links) : links_(links) {
    slot_ = LogicalSlot(links, 2);
    index_ = OpenIndex(links, slot_);
    if (index_ == nullptr) Fail(links.Services(), kErrIndexMissing, "#2");
    const TCvdIndexFields& fields = index_->Fields();
    if (index_fields::Length(fields, 1) != 4 || index_fields::Length(fields, 2) != 4) {
      Fail(links.Services(), kErrBadIndexDefinition, index_->Name());
    }
    keySize_ = index_->KeySize();
    categoryAt_ = index_fields::Length(fields, 3) >= 2 ? 12 : -1;
    record_.resize(links.GetRecordSize());
  }

  TCvdIndexFile& Index() { return *index_; }
  size_t KeySize() const { return keySize_; }
  bool HasCategory() const { return categoryAt_ > 0; }

  // The key of link {Source, Keyword} numbered LinkNo: the key L's own key
  // builder makes of that row, and the category, which L's rows do not hold.
  void Make(uint8_t* key, int32_t linkNo, int32_t keyword, int32_t source, int16_t category) {
    links_.InitRecord(record_.data());
    links_.PutLinkValue(record_.data(), 1, false, source);
    links_.PutLinkValue(record_.data(), 2, false, keyword);
    links_.KeyBuilderOf(*index_).Build(record_.data(), key, linkNo);
    if (categoryAt_ > 0)
      ThvMemory::WriteSmallInt(key, static_cast<size_t>(categoryAt_),
                               static_cast<uint16_t>(category));
  }

  void Add(int32_t linkNo, int32_t keyword, int32_t source, int16_t category) {
    if (!gathered_) gathered_ = std::make_unique<TSortedKeys>(links_, *index_);
    Make(gathered_->Append(), linkNo, keyword, source, category);
  }

  // True when keys were added since the last Write.
  bool Gathering() const { return gathered_ != nullptr; }

  // Every key added so far becomes the whole index, committed; the
  // gathering starts afresh.
  void Write() {
    if (!gathered_) gathered_ = std::make_unique<TSortedKeys>(links_, *index_);
    const bool written = gathered_->Write();
    gathered_.reset();
    if (!written) Fail(links_.Services(), kErrIndexInsert, index_->Name());
  }

  int16_t CategoryOf(const uint8_t* key) const {
    return categoryAt_ > 0 ? static_cast<int16_t>(
                                 ThvMemory::ReadSmallInt(key, static_cast<size_t>(categoryAt_)))
                           : 0;
  }

 private:
  TCvdRelation& links_;
  int16_t slot_ = -1;
  TCvdIndexFile* index_ = nullptr;
  size_t keySize_ = 0;
  int32_t categoryAt_ = -1;
  std::vector<uint8_t> record_;
  std::unique_ptr<TSortedKeys> gathered_;
};

// ==== build =================================================================

// The locks of a build or an update, taken in the order K, L, T and given
// back in reverse.
class TLinkLocks {
 public:
  TLinkLocks(TCvdRelation& dictionary, TCvdRelation& links, TCvdRelation& table)
      : dictionary_(dictionary), links_(links), table_(table) {}
  ~TLinkLocks() { Release(); }
  bool Take() {
    if (dictionary_.BeginWrite() != 0) return false;
    taken_ = 1;
    if (links_.BeginWrite() != 0) return false;
    taken_ = 2;
    if (table_.BeginRead() != 0) return false;
    taken_ = 3;
    return true;
  }
  void Release() {
    if (taken_ >= 3) table_.EndRead();
    if (taken_ >= 2) links_.EndWrite();
    if (taken_ >= 1) dictionary_.EndWrite();
    taken_ = 0;
  }

 private:
  TCvdRelation& dictionary_;
  TCvdRelation& links_;
  TCvdRelation& table_;
  int taken_ = 0;
};

class TLinkBuild {
 public:
  TLinkBuild(TCvdServices& services, TCvdRelation& table, TCvdRelation& links,
             TCvdRelation& dictionary, const TKeywordLinkSettings& settings)
      : services_(services),
        table_(table),
        links_(links),
        dictionary_(dictionary),
        settings_(settings),
        values_(services, table, scanner_, settings.ReadFileValues),
        excluder_(services, table, excludeScanner_, settings.ReadFileValues) {
    scanner_.SetMaxFrequency(settings.MaxFrequency);
    scanner_.Options = settings.Options;
    scanner_.StopWords = settings.StopWords;
    scanner_.WordChars = settings.WordChars;
    scanner_.HasCountColumn = HasCountColumn(dictionary);
    if (settings.CategoryColumn > 0 && settings.CategoryColumn <= table.ColumnCount() &&
        table.ColumnType(settings.CategoryColumn) == ctSmallInt) {
      scanner_.CategoryColumn = settings.CategoryColumn;
    }
    bulk_ = (settings.Options & kBulkMode) != 0;
    rewriteOnly_ = (settings.Options & kRewriteKeywordsOnly) != 0;
    scanner_.AppendKeywords = !(bulk_ && !rewriteOnly_ && IsDirectIdLayout(dictionary));
    // Exclusions collect every word of their columns, known or not.
    excludeScanner_.Options = settings.Options & ~kKnownKeywordsOnly;
    excludeScanner_.StopWords = settings.StopWords;
    excludeScanner_.WordChars = settings.WordChars;
    flushBytes_ = settings.FlushBytes > 0 ? settings.FlushBytes : kDefaultFlushBytes;
  }

  int32_t Run() {
    if ((settings_.Options & kKeepKeywords) != 0) {
      scanner_.NextId = std::max(dictionary_.GetNextAutoInc(), 1);
      LoadKeywords(dictionary_, scanner_, tree_);
    } else {
      scanner_.NextId = 1;
    }
    if (!rewriteOnly_) {
      if (const int32_t r = links_.DeleteAll(); r < 0) throw TLinkFailure{r};
      if (ICvdStoredTable* table = links_.StoredTable(); table != nullptr) {
        const int16_t slot = LogicalSlot(links_, 2);
        if (const int16_t r = table->ConfigureRelationTableIndex(slot, scanner_.CategoryColumn);
            r != 0) {
          throw TLinkFailure{r < 0 ? r : static_cast<int32_t>(-r)};
        }
      }
      keys_ = std::make_unique<TLinkKeys>(links_);
      try {
        Scan();
      } catch (...) {
        // The links of the flushes before the failure stay, as the rows of
        // an append build do; the failure is the answer either way.
        if (bulk_ && keys_->Gathering()) {
          try {
            keys_->Write();
          } catch (...) {
          }
        }
        throw;
      }
    }
    if (scanner_.Changed || rewriteOnly_) RewriteKeywords();
    if (!rewriteOnly_ && !bulk_) IndexAppendedLinks();
    links_.Flush(true);
    dictionary_.Flush(true);
    Progress(total_);
    return bulk_ || rewriteOnly_ ? 0 : links_.GetRecordCount();
  }

 private:
  void Progress(int32_t done) {
    if (settings_.Progress) settings_.Progress(done, total_);
  }

  void Scan() {
    const int32_t count = table_.GetRecordCount();
    const int32_t interval = ProgressInterval(count);
    total_ = count + 2 * interval;
    Progress(0);
    std::vector<uint8_t> record(table_.GetRecordSize());
    for (int32_t recordNo = 1; recordNo <= count; ++recordNo) {
      if (const int16_t r = table_.ReadRecord(recordNo, record.data()); r < 0) {
        throw TLinkFailure{r};
      }
      int32_t source = 0;
      table_.GetAutoIncValue(record.data(), source);
      int16_t category = 0;
      if (scanner_.CategoryColumn > 0) {
        table_.GetSmallIntValue(record.data(), scanner_.CategoryColumn, category);
      }
      scanner_.Category = category;
      TFullTextWordTree excluded;
      if (!settings_.ExcludeCode.empty()) {
        excluder_.ScanList(settings_.ExcludeCode, excluded, record.data(), recordNo, source, true);
      }
      scanner_.ExcludedWords = excluded.IsEmpty() ? nullptr : &excluded;
      try {
        values_.ScanList(settings_.ColumnCode, tree_, record.data(), recordNo, source, true);
      } catch (...) {
        scanner_.ExcludedWords = nullptr;
        throw;
      }
      scanner_.ExcludedWords = nullptr;
      if (scanner_.BufferedBytes > flushBytes_) WriteLinks();
      if (recordNo % interval == 0) Progress(recordNo);
    }
    Progress(count);
    WriteLinks();
    if (bulk_) keys_->Write();
    Progress(total_ - interval);
  }

  // Every node below MaxFrequency gives one link per occurrence, newest
  // first, in word order.
  void WriteLinks() {
    const int32_t first = links_.GetRecordCount() + 1;
    int32_t linkNo = first;
    std::vector<uint8_t> record(links_.GetRecordSize());
    std::vector<TFullTextWordNode*> path;
    for (TFullTextWordNode* node = tree_.Root(); node != nullptr || !path.empty();) {
      while (node != nullptr) {
        path.push_back(node);
        node = node->Left.get();
      }
      node = path.back();
      path.pop_back();
      if (node->Count < scanner_.MaxFrequency) {
        for (const TFullTextOccurrence& o : node->Occurrences) {
          if (bulk_) {
            keys_->Add(linkNo++, node->Id, o.Source, static_cast<int16_t>(o.Category));
            continue;
          }
          links_.InitRecord(record.data());
          links_.PutLinkValue(record.data(), 1, false, o.Source);
          links_.PutLinkValue(record.data(), 2, false, node->Id);
          const int32_t appended = links_.AppendRecord(record.data());
          if (appended < 0) throw TLinkFailure{appended};
          keys_->Add(appended, node->Id, o.Source, static_cast<int16_t>(o.Category));
        }
      }
      node->Occurrences.clear();
      node = node->Right.get();
    }
    scanner_.BufferedBytes = 0;
  }

  // K is emptied and takes the tree's words below MaxFrequency in word
  // order: as records, or in K's bulk mode as keys of its ID index only.
  void RewriteKeywords() {
    if (const int32_t r = dictionary_.DeleteAll(); r < 0) throw TLinkFailure{r};
    const bool counts = HasCountColumn(dictionary_);
    const size_t size = dictionary_.GetRecordSize();
    std::vector<uint8_t> records;
    int32_t written = 0;
    for (const TFullTextWordNode* node : tree_.InOrder()) {
      if (node->Count >= scanner_.MaxFrequency) continue;
      std::vector<uint8_t> record(size);
      dictionary_.InitRecord(record.data());
      PutKeyword(dictionary_, record.data(), node->Word);
      if (counts) {
        dictionary_.PutSmallIntValue(record.data(), 2, false, static_cast<int16_t>(node->Count));
      }
      dictionary_.PutAutoIncValue(record.data(), node->Id);
      if (scanner_.AppendKeywords) {
        if (const int32_t r = dictionary_.AppendRecord(record.data()); r < 0) throw TLinkFailure{r};
      } else {
        records.insert(records.end(), record.begin(), record.end());
      }
      ++written;
    }
    if (!scanner_.AppendKeywords) InsertKeywordKeys(records, written);
    // Only now: every record above drew a value from the counter before its
    // own id was put in.
    if (ICvdStoredTable* table = dictionary_.StoredTable(); table != nullptr) {
      table->SetNextAutoInc(scanner_.NextId);
    }
  }

  // K's bulk mode: the ID-index keys of Count keyword records (laid out one
  // after another in Records) instead of the records.
  void InsertKeywordKeys(const std::vector<uint8_t>& records, int32_t count) {
    TCvdIndexFile* index = OpenIndex(dictionary_, dictionary_.IdIndexSlot());
    if (index == nullptr) Fail(services_, kErrIndexMissing, "sys_Id");
    TCvdKeyBuilder& builder = dictionary_.KeyBuilderOf(*index);
    const size_t size = dictionary_.GetRecordSize();
    TSortedKeys keys(dictionary_, *index);
    for (int32_t i = 0; i < count; ++i) {
      builder.Build(&records[static_cast<size_t>(i) * size], keys.Append(), i + 1);
    }
    if (!keys.Write()) Fail(services_, kErrIndexInsert, index->Name());
  }

  // The appended rows entered their keys one by one (and without their
  // categories): the keyword index is written again from the keys gathered
  // beside the appends, so that it is the same file a bulk build writes.
  void IndexAppendedLinks() {
    TCvdIndexFile& index = keys_->Index();
    // Committing the empty tree cuts the file, so no page keeps bytes of
    // the keys the appends entered.
    index.Clear();
    if (index.Commit() != 0) Fail(services_, kErrIndexInsert, index.Name());
    keys_->Write();
  }

  TCvdServices& services_;
  TCvdRelation& table_;
  TCvdRelation& links_;
  TCvdRelation& dictionary_;
  const TKeywordLinkSettings& settings_;
  TFullTextScanner scanner_;
  TFullTextScanner excludeScanner_;
  TValueScanner values_;
  TValueScanner excluder_;
  TFullTextWordTree tree_;
  std::unique_ptr<TLinkKeys> keys_;
  bool bulk_ = false;
  bool rewriteOnly_ = false;
  int32_t flushBytes_ = kDefaultFlushBytes;
  int32_t total_ = 0;
};

// Called inside the handler of the failure.
int32_t FailureCode(const std::exception&, TCvdServices& services) {
  const TCvdFailure caught = CurrentFailure();
  if (caught.Code != kErrException) return -static_cast<int32_t>(caught.Code);
  return services.ErrorCode() < 0 ? services.ErrorCode() : -kErrBadCondition;
}

}  // namespace

// ==== public: build =========================================================

bool IsDirectIdLayout(TCvdRelation& dictionary) {
  const int16_t slot = KeywordSlot(dictionary);
  if (slot < 0 || !dictionary.HasAutoIncColumn()) return false;
  const TCvdIndexFields& fields = dictionary.GetIndex(slot)->Fields();
  // Over the whole column: its bytes, null indicator included, so that a
  // key carries the keyword unchanged.
  return index_fields::Length(fields, 1) == dictionary.ColumnSize(1) &&
         index_fields::TypeCode(fields, 2) == ctAutoInc &&
         index_fields::FieldColumn(fields, 2) == dictionary.AutoIncColumn() &&
         index_fields::FieldColumn(fields, 3) == 0;
}

int32_t BuildLinks(TCvdServices& session, TCvdRelation& table, TCvdRelation& links,
                   TCvdRelation& dictionary, const TKeywordLinkSettings& settings) {
  TLinkLocks locks(dictionary, links, table);
  if (!locks.Take()) {
    locks.Release();
    session.SetError(kErrTableLocked, "");
    return -kErrTableLocked;
  }
  try {
    TLinkBuild build(session, table, links, dictionary, settings);
    return build.Run();
  } catch (const TLinkFailure& failure) {
    return failure.Code;
  } catch (const std::exception& e) {
    return FailureCode(e, session);
  }
}

TCreateLinksResult CreateLinks(TCvdServices& session, TCvdRelation& table,
                               std::string_view relationColumnName, std::u16string_view columnText,
                               TKeywordLinkSettings settings) {
  TCreateLinksResult answer;
  const int16_t column = table.ColumnNoByName(relationColumnName);
  const auto* def =
      column > 0 ? dynamic_cast<const TCvdAdlColumnDef*>(&table.GetColumnDef(column)) : nullptr;
  if (def == nullptr || def->Type() != ctRelation) {
    session.SetError(kErrColumnNotFound, relationColumnName);
    answer.Result = -83;
    return answer;
  }
  TCvdSessionContext* context = SessionContextOf(session);
  TCvdRelation* links = context != nullptr ? context->RelationOf(def->FirstLinkHandle()) : nullptr;
  TCvdRelation* dictionary =
      context != nullptr ? context->RelationOf(def->SecondLinkHandle()) : nullptr;
  if (links == nullptr || dictionary == nullptr || !links->IsOpen() || !dictionary->IsOpen()) {
    session.SetError(kErrTableNotFound, relationColumnName);
    answer.Result = -kErrTableNotFound;
    return answer;
  }
  TCvdCoder* coder = session.Coder();
  if (coder == nullptr) {
    session.SetError(kErrBadCondition, relationColumnName);
    answer.Result = -kErrBadCondition;
    return answer;
  }
  std::string code;
  TCvdRelationSet used{};
  if (const int16_t r = coder->Compile(0, table.Handle(), code, used, columnText); r < 0) {
    answer.Result = r;
    return answer;
  }
  settings.ColumnCode = code;
  settings.ExcludeCode = {};
  settings.CategoryColumn = 0;
  answer.Result = BuildLinks(session, table, *links, *dictionary, settings);
  answer.KeywordCount = dictionary->GetRecordCount();
  answer.RecordCount = table.GetRecordCount();
  return answer;
}

int32_t FindOrAddKeyword(TCvdRelation& dictionary, std::u16string_view word, uint16_t options) {
  const int16_t slot = KeywordSlot(dictionary);
  TCvdIndexFile* index = OpenIndex(dictionary, slot);
  if (index == nullptr || !dictionary.HasAutoIncColumn()) return -kErrIndexMissing;
  const bool counts = HasCountColumn(dictionary);
  std::vector<uint8_t> record(dictionary.GetRecordSize());
  std::vector<uint8_t> key(index->KeySize());
  PutKeyword(dictionary, record.data(), word);
  const std::u16string wanted = KeywordOf(dictionary, record.data());
  dictionary.KeyBuilderOf(*index).Build(record.data(), key.data(), 0);
  dictionary.MakeRangeKey(key.data(), slot, false, 1);
  for (int r = index->FindKey(key.data()); r == 0; r = index->NextKey(key.data())) {
    std::vector<uint8_t> found(record.size());
    dictionary.KeyToRecord(slot, key.data(), found.data());
    if (CompareWideText(KeywordOf(dictionary, found.data()), wanted) != 0) break;
    const int32_t recordNo = ThvMemory::ReadInteger(key.data(), 0);
    if (recordNo >= 1 && recordNo <= dictionary.GetRecordCount()) {
      if (const int16_t read = dictionary.ReadRecord(recordNo, found.data()); read < 0) return read;
    }
    int32_t id = 0;
    dictionary.GetAutoIncValue(found.data(), id);
    if (counts && (options & kKnownKeywordsOnly) == 0 && recordNo >= 1 &&
        recordNo <= dictionary.GetRecordCount()) {
      std::vector<uint8_t> changed = found;
      int16_t count = 0;
      dictionary.GetSmallIntValue(found.data(), 2, count);
      dictionary.PutSmallIntValue(changed.data(), 2, false, static_cast<int16_t>(count + 1));
      if (const int16_t m = dictionary.ModifyRecord(changed.data(), found.data(), recordNo);
          m < 0) {
        return m;
      }
    }
    return id;
  }
  if ((options & kKnownKeywordsOnly) != 0) return 0;
  // The new record's defaults; a table's InitRecord draws its id as well.
  dictionary.InitRecord(record.data());
  PutKeyword(dictionary, record.data(), word);
  if (counts) dictionary.PutSmallIntValue(record.data(), 2, false, 1);
  int32_t drawn = 0;
  dictionary.GetAutoIncValue(record.data(), drawn);
  if (drawn == 0) {
    if (const int16_t r = dictionary.AssignAutoInc(record.data()); r < 0) return r;
  }
  const int32_t appended = dictionary.AppendRecord(record.data());
  if (appended < 0) return appended;
  int32_t id = 0;
  dictionary.GetAutoIncValue(record.data(), id);
  return id;
}

int16_t IndexRecord(TCvdAccessor& accessor, TCvdRelation& dictionary, TCvdRelation& links,
                    const TKeywordLinkSettings& settings) {
  TCvdRelation& table = accessor.GetRelation();
  TCvdServices& services = accessor.GetServices();
  TLinkLocks locks(dictionary, links, table);
  if (!locks.Take()) {
    locks.Release();
    services.SetError(kErrTableLocked, "");
    return static_cast<int16_t>(-kErrTableLocked);
  }
  try {
    TFullTextScanner scanner;
    scanner.Options = settings.Options & ~kKnownKeywordsOnly;
    scanner.StopWords = settings.StopWords;
    scanner.WordChars = settings.WordChars;
    TValueScanner values(services, table, scanner, settings.ReadFileValues);
    const uint8_t* buffer = accessor.GetRecordBuffer();
    int32_t source = 0;
    table.GetAutoIncValue(buffer, source);
    int16_t category = 0;
    if (settings.CategoryColumn > 0 && settings.CategoryColumn <= table.ColumnCount() &&
        table.ColumnType(settings.CategoryColumn) == ctSmallInt) {
      table.GetSmallIntValue(buffer, settings.CategoryColumn, category);
    }
    TFullTextWordTree words;
    values.ScanList(settings.ColumnCode, words, buffer, accessor.RecordNo(), source, false);
    std::vector<int32_t> ids;
    for (const TFullTextWordNode* node : words.InOrder()) {
      const int32_t id = FindOrAddKeyword(dictionary, node->Word, settings.Options);
      if (id < 0) return static_cast<int16_t>(id);
      if (id > 0 && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    }
    TLinkKeys keys(links);
    TCvdIndexFile& index = keys.Index();
    std::vector<uint8_t> key(keys.KeySize());
    std::vector<uint8_t> record(links.GetRecordSize());
    const bool bulk = (settings.Options & kBulkMode) != 0;
    for (const int32_t id : ids) {
      if (bulk) {
        keys.Make(key.data(), index.ReadKeyCount(), id, source, category);
        const int r = index.InsertKey(key.data());
        if (r != 0 && r != 1) Fail(services, 4, index.Name());
        continue;
      }
      links.InitRecord(record.data());
      links.PutLinkValue(record.data(), 1, false, source);
      links.PutLinkValue(record.data(), 2, false, id);
      const int32_t appended = links.AppendRecord(record.data());
      if (appended < 0) return static_cast<int16_t>(appended);
      if (!keys.HasCategory()) continue;
      // The append entered the key without the category, which only the
      // source record knows.
      links.KeyBuilderOf(index).Build(record.data(), key.data(), appended);
      index.DeleteKey(key.data());
      keys.Make(key.data(), appended, id, source, category);
      const int r = index.InsertKey(key.data());
      if (r != 0 && r != 1) Fail(services, 4, index.Name());
    }
    if (bulk && index.Commit() != 0) Fail(services, 4, index.Name());
    return 0;
  } catch (const TLinkFailure& failure) {
    return static_cast<int16_t>(failure.Code);
  } catch (const std::exception& e) {
    return static_cast<int16_t>(FailureCode(e, services));
  }
}

// ==== search ================================================================

std::string ResolveFileValue(std::string_view directory, std::string_view name) {
  if (name.empty()) return {};
  std::string text(name);
  std::replace(text.begin(), text.end(), '\\', '/');
  std::string upper = text;
  for (char& c : upper) c = static_cast<char>(UpCaseChar(static_cast<unsigned char>(c)));
  if (upper == kRamTextName) return text;
  if (text.front() == '/' || text.find(':') != std::string::npos) return {};
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = std::min(text.find('/', start), text.size());
    if (text.compare(start, end - start, "..") == 0) return {};
    start = end + 1;
  }
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 32) return {};
  }
  std::string path(directory);
  if (path.empty()) return {};
  if (path.back() != '/' && path.back() != '\\') path += '/';
  return path + text;
}

bool MatchesPattern(std::u16string_view pattern, std::u16string_view word) {
  // Iterative matching with one back-track point for the last "*".
  size_t p = 0, w = 0, star = std::u16string_view::npos, mark = 0;
  while (w < word.size()) {
    if (p < pattern.size() && pattern[p] == u'*') {
      star = p++;
      mark = w;
    } else if (p < pattern.size() &&
               (pattern[p] == u'?' || UpCaseWideChar(pattern[p]) == UpCaseWideChar(word[w]))) {
      ++p;
      ++w;
    } else if (star != std::u16string_view::npos) {
      p = star + 1;
      w = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
}

namespace {

class TConditionParser {
 public:
  TConditionParser(std::u16string_view text, std::u16string_view operators,
                   std::string_view wordChars, std::vector<TConditionStep>& steps)
      : text_(text), steps_(steps) {
    if (operators.size() >= 3) {
      and_ = operators[0];
      or_ = operators[1];
      not_ = operators[2];
    }
    scanner_.WordChars = std::string(wordChars.substr(0, 255));
  }

  int32_t Run() {
    if (!Expression(0)) return kMissingParenthesis;
    Skip();
    return pos_ < text_.size() ? kTextAfterCondition : 0;
  }

 private:
  void Skip() {
    while (pos_ < text_.size() && (text_[pos_] == u' ' || text_[pos_] == u'\t')) ++pos_;
  }
  bool At(char16_t c) {
    Skip();
    return pos_ < text_.size() && text_[pos_] == c;
  }
  bool IsWordChar(char16_t c) const {
    if (c == and_ || c == or_ || c == not_ || c == u'(' || c == u')') return false;
    return c == u'*' || c == u'?' || scanner_.IsWordCharW(c);
  }

  bool Expression(int depth) {
    if (!Term(depth)) return false;
    while (At(or_)) {
      ++pos_;
      if (!Term(depth)) return false;
      steps_.push_back({TConditionStep::kOr, {}});
    }
    return true;
  }

  bool Term(int depth) {
    if (!Factor(depth)) return false;
    for (;;) {
      TConditionStep::TKind kind;
      if (At(and_)) {
        ++pos_;
        kind = TConditionStep::kAnd;
        if (At(not_)) {
          ++pos_;
          kind = TConditionStep::kNot;
        }
      } else if (At(not_)) {
        ++pos_;
        kind = TConditionStep::kNot;
      } else {
        return true;
      }
      if (!Factor(depth)) return false;
      steps_.push_back({kind, {}});
    }
  }

  bool Factor(int depth) {
    if (At(u'(')) {
      if (depth >= kMaxNesting) return false;
      ++pos_;
      if (!Expression(depth + 1)) return false;
      if (!At(u')')) return false;
      ++pos_;
      return true;
    }
    Skip();
    const size_t start = pos_;
    while (pos_ < text_.size() && IsWordChar(text_[pos_])) ++pos_;
    steps_.push_back({TConditionStep::kWord, std::u16string(text_.substr(start, pos_ - start))});
    return true;
  }

  std::u16string_view text_;
  std::vector<TConditionStep>& steps_;
  size_t pos_ = 0;
  char16_t and_ = u',';
  char16_t or_ = u'+';
  char16_t not_ = u'-';
  TFullTextScanner scanner_;
};

using TBits = std::vector<uint8_t>;

// Searches K and the link tables for one word.
class TWordSearch {
 public:
  TWordSearch(TCvdRelation& table, TCvdRelation& dictionary, std::vector<TLinkKeys*> links,
              uint16_t mask, size_t resultSize)
      : table_(table),
        dictionary_(dictionary),
        links_(std::move(links)),
        mask_(mask),
        size_(resultSize) {}

  TBits Find(const std::u16string& pattern) {
    TBits bits(size_, 0);
    if (pattern.empty()) return bits;
    const int16_t slot = KeywordSlot(dictionary_);
    TCvdIndexFile* index = OpenIndex(dictionary_, slot);
    if (index == nullptr) Fail(dictionary_.Services(), kErrIndexMissing, "sys_Id");
    const bool direct = IsDirectIdLayout(dictionary_);
    const size_t cut = std::min(pattern.find_first_of(u"*?"), pattern.size());
    const std::u16string prefix = pattern.substr(0, cut);
    std::vector<uint8_t> record(dictionary_.GetRecordSize());
    std::vector<uint8_t> key(index->KeySize());
    PutKeyword(dictionary_, record.data(), prefix);
    const std::u16string stored = KeywordOf(dictionary_, record.data());
    dictionary_.KeyBuilderOf(*index).Build(record.data(), key.data(), 0);
    dictionary_.MakeRangeKey(key.data(), slot, false, 1);
    for (int r = index->FindKey(key.data()); r == 0; r = index->NextKey(key.data())) {
      BlankRecord(record);
      const int32_t recordNo = ThvMemory::ReadInteger(key.data(), 0);
      if (direct) {
        dictionary_.KeyToRecord(slot, key.data(), record.data());
      } else if (dictionary_.ReadRecord(recordNo, record.data()) < 0) {
        continue;
      }
      const std::u16string word = KeywordOf(dictionary_, record.data());
      if (CompareWideText(word.substr(0, stored.size()), stored) > 0) break;
      if (!MatchesPattern(pattern, word)) continue;
      int32_t id = 0;
      dictionary_.GetAutoIncValue(record.data(), id);
      for (TLinkKeys* links : links_) Mark(*links, id, bits);
    }
    return bits;
  }

 private:
  void Mark(TLinkKeys& links, int32_t id, TBits& bits) {
    TCvdIndexFile& index = links.Index();
    std::vector<uint8_t> key(links.KeySize());
    // Link keys order their parts as signed numbers.
    links.Make(key.data(), 0, id, INT32_MIN, INT16_MIN);
    for (int r = index.FindKey(key.data()); r == 0; r = index.NextKey(key.data())) {
      if (ThvMemory::ReadInteger(key.data(), 4) != id) break;
      const int16_t category = links.CategoryOf(key.data());
      if (mask_ != 0 && (mask_ & static_cast<uint16_t>(category)) == 0) continue;
      const int32_t recordNo = table_.RecordNoOfAutoInc(ThvMemory::ReadInteger(key.data(), 8));
      if (recordNo >= 1 && static_cast<size_t>(recordNo) <= size_) bits[recordNo - 1] = 1;
    }
  }

  TCvdRelation& table_;
  TCvdRelation& dictionary_;
  std::vector<TLinkKeys*> links_;
  uint16_t mask_;
  size_t size_;
};

}  // namespace

int32_t ParseCondition(std::u16string_view text, std::u16string_view operators,
                       std::string_view wordChars, std::vector<TConditionStep>& steps) {
  steps.clear();
  return TConditionParser(text, operators, wordChars, steps).Run();
}

int32_t SearchFullText(TCvdRelation& table, TCvdRelation& dictionary, std::u16string_view text,
                       TCvdBitArray& result, uint16_t categoryMask,
                       const std::array<uint16_t, kLinkTableSlots>& linkTables,
                       std::u16string_view operators, std::string_view wordChars) {
  TCvdServices& services = table.Services();
  if (!dictionary.HasAutoIncColumn()) return kNoKeywordAutoInc;
  std::vector<TCvdRelation*> linkRelations;
  for (const uint16_t handle : linkTables) {
    if (handle == 0) continue;
    TCvdRelation* links =
        TRelationList::Instance().GetRelation(static_cast<TCvdTableHandle>(handle));
    if (links == nullptr || !links->IsOpen() || !links->IsRelationTable())
      return kNotARelationTable;
    linkRelations.push_back(links);
  }
  std::vector<TConditionStep> steps;
  if (const int32_t r = ParseCondition(text, operators, wordChars, steps); r < 0) return r;

  std::vector<TCvdRelation*> locked;
  auto unlock = [&] {
    for (auto it = locked.rbegin(); it != locked.rend(); ++it) (*it)->EndRead();
    locked.clear();
  };
  for (TCvdRelation* relation : [&] {
         std::vector<TCvdRelation*> all{&dictionary, &table};
         all.insert(all.end(), linkRelations.begin(), linkRelations.end());
         return all;
       }()) {
    if (relation->BeginRead() != 0) {
      unlock();
      services.SetError(kErrTableLocked, "");
      return -kErrTableLocked;
    }
    locked.push_back(relation);
  }
  int32_t answer = 0;
  try {
    std::vector<std::unique_ptr<TLinkKeys>> keys;
    std::vector<TLinkKeys*> keyPointers;
    for (TCvdRelation* links : linkRelations) {
      keys.push_back(std::make_unique<TLinkKeys>(*links));
      keyPointers.push_back(keys.back().get());
    }
    const size_t size = result.Size();
    TWordSearch search(table, dictionary, keyPointers, categoryMask, size);
    std::vector<TBits> stack;
    for (const TConditionStep& step : steps) {
      if (step.Kind == TConditionStep::kWord) {
        stack.push_back(search.Find(step.Word));
        continue;
      }
      TBits right = std::move(stack.back());
      stack.pop_back();
      TBits& left = stack.back();
      for (size_t i = 0; i < size; ++i) {
        switch (step.Kind) {
          case TConditionStep::kAnd: left[i] = left[i] & right[i]; break;
          case TConditionStep::kOr: left[i] = left[i] | right[i]; break;
          case TConditionStep::kNot: left[i] = left[i] & !right[i]; break;
          case TConditionStep::kWord: break;
        }
      }
    }
    if (!stack.empty()) {
      for (size_t i = 0; i < size; ++i) {
        if (stack.back()[i] == 0) continue;
        result.Include(static_cast<int64_t>(i));
        ++answer;
      }
    }
  } catch (const TLinkFailure& failure) {
    answer = failure.Code;
  } catch (const std::exception& e) {
    answer = FailureCode(e, services);
  }
  unlock();
  return answer;
}

}  // namespace CvdFullText
}  // namespace cvd

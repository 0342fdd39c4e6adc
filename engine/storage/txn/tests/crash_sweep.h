// The table of the crash-point sweeps: a level-4 data file, two index files
// over it, a memo and a blob file, flushed together by one flush group, with
// the three workloads that the in-process sweep and the killed peer process
// both drive, and the checks an opener runs on what it finds.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/foundation/schema/index_fields.h"
#include "engine/storage/btree/index_file.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/tablefile/blob_file.h"
#include "engine/storage/tablefile/data_file.h"
#include "engine/storage/testing/btree_test_keys.h"
#include "engine/storage/txn/table_journal.h"
#include "platform/os/random.h"

namespace cvd::sweep {

enum class TWorkload { Table, IndexOnly, MemoBlob };

inline const char* WorkloadName(TWorkload w) {
  switch (w) {
    case TWorkload::Table: return "table";
    case TWorkload::IndexOnly: return "index";
    case TWorkload::MemoBlob: return "memoblob";
  }
  return "?";
}

inline const std::vector<std::string>& FileNames() {
  static const std::vector<std::string> names = {"t.dat", "t.i01", "t.i02", "t.mmo", "t.blb"};
  return names;
}
inline const char* kJournal = "t.jnl";
constexpr int32_t kFieldLength = 200;  // long keys: few per node, many splits
constexpr int32_t kTextSize = 95;

// The check blocks of a data file's header are random: every run draws the
// same ones, so that runs can be compared byte for byte.
class TReplayedRandom final : public os::TRandomSource {
 public:
  TReplayedRandom() { os::SetRandomSource(this); }
  ~TReplayedRandom() override { os::SetRandomSource(nullptr); }
  void Fill(void* buffer, size_t size) override {
    auto* p = static_cast<uint8_t*>(buffer);
    for (size_t i = 0; i < size; ++i) p[i] = static_cast<uint8_t>(rng_() >> 24);
  }

 private:
  std::mt19937 rng_{12345};
};

// The files of one table, opened through one file system.
class TTable {
 public:
  TTable(ThvFileSystem& fs, TCvdPageManager& manager) : fs_(fs), manager_(manager) {}

  // Creates every file empty.
  void Create() {
    data_ = NewData();
    data_->SetLevel(4);
    data_->SetSecurityLevel(TCvdEncryptionMethod::temNone);
    if (data_->AddColumn("Text", ctString, kTextSize, 0, "", "") != 0)
      throw std::runtime_error("column");
    if (data_->CreateFile(keys_, foreign_) != 0) throw std::runtime_error("create data");
    data_->Close();
    for (int i = 0; i < 2; ++i) {
      auto index = NewIndex(i);
      if (index->CreateIndex(4096) != 0) throw std::runtime_error("create index");
      index->Commit();
      index->Close();
    }
    auto memo = std::make_unique<TCvdMemoFile>(Storage("t.mmo"));
    memo->SetLevel(4);
    if (memo->CreateFile() != 0) throw std::runtime_error("create memo");
    memo->Flush();
    memo->Close();
    auto blob = std::make_unique<TCvdBlobFile>(Storage("t.blb"));
    blob->SetBlockSize(512);
    if (blob->CreateFile() != 0) throw std::runtime_error("create blob");
    blob->Flush();
    blob->Close();
  }

  // Opens every file; an empty text when all is well, else what failed.
  std::string Open() {
    Close();
    data_ = NewData();
    try {
      if (data_->Open(false, true, keys_, foreign_) != 0) return "data open";
    } catch (const std::exception& e) {
      return std::string("data open: ") + e.what();
    }
    if (data_->RecordCountClamped()) return "data record count ahead of the records";
    for (int i = 0; i < 2; ++i) {
      indexes_[i] = NewIndex(i);
      if (indexes_[i]->Open() != 0) return "index open";
    }
    memo_ = std::make_unique<TCvdMemoFile>(Storage("t.mmo"));
    if (memo_->Open(false, true) != 0) return "memo open";
    blob_ = std::make_unique<TCvdBlobFile>(Storage("t.blb"));
    if (blob_->Open(false, true) != 0) return "blob open";
    group_ = std::make_unique<TCvdFlushGroup>(fs_, kJournal);
    group_->Add(data_->Storage());
    for (auto& index : indexes_) group_->Add(index->Tree().Storage());
    group_->Add(memo_->Storage());
    group_->Add(blob_->Storage());
    return {};
  }

  void Close() {
    group_.reset();
    blob_.reset();
    memo_.reset();
    for (auto& index : indexes_) index.reset();
    data_.reset();
  }

  // The structure checks an opener runs: every index in order with one key
  // per record, every record's memo and blob readable, the chains clean.
  std::string Check(TWorkload workload) {
    if (!data_ || !indexes_[0] || !indexes_[1] || !memo_ || !blob_) return "not open";
    for (int i = 0; i < 2; ++i) {
      int32_t keys = 0, errors = 0;
      indexes_[i]->Tree().CheckOrder(keys, errors);
      if (errors != 0) return "index order";
      if (workload == TWorkload::Table && keys != data_->GetRecordCount()) return "index keys";
    }
    if (!data_->IsConsistent()) return "data file";
    if (memo_->CheckChains() != 0) return "memo chains";
    if (!memo_->IsConsistent() || !blob_->IsConsistent()) return "block files";
    if (workload != TWorkload::IndexOnly) {
      for (int32_t n = 1; n <= data_->GetRecordCount(); ++n) {
        std::vector<uint8_t> record(data_->RecordSize());
        if (data_->ReadRecord(n, record.data()) != 0) return "record";
        std::string value;
        if (memo_->ReadValue(MemoOf(record), value) < 0) return "memo value";
        if (blob_->ReadValue(BlobOf(record), value) < 0) return "blob value";
      }
    }
    return {};
  }

  // One write bracket of the workload, flushed through the group.
  void Round(TWorkload workload, int round) {
    std::mt19937 rng(static_cast<uint32_t>(1000 * static_cast<int>(workload) + round));
    switch (workload) {
      case TWorkload::Table: TableRound(rng); break;
      case TWorkload::IndexOnly: IndexRound(rng); break;
      case TWorkload::MemoBlob: MemoBlobRound(rng); break;
    }
    group_->Flush();
  }

 private:
  std::unique_ptr<TCvdClientStorage> Storage(const std::string& name) {
    auto storage = std::make_unique<TCvdClientStorage>(manager_, 1, fs_);
    storage->SetFileName(std::u16string(name.begin(), name.end()));
    return storage;
  }

  std::unique_ptr<TCvdDataFile1> NewData() {
    return std::make_unique<TCvdDataFile1>(Storage("t.dat"), [](uint16_t, const std::string&) {});
  }

  std::unique_ptr<TCvdIndexFile> NewIndex(int i) {
    auto index = std::make_unique<TCvdIndexFile>(Storage(i == 0 ? "t.i01" : "t.i02"), nullptr);
    index->SetLevel(4);
    index->SetName(i == 0 ? "A" : "B");
    index->SetFileName(i == 0 ? "t.i01" : "t.i02");
    index->OnCompare = &test::CompareIndexKeys;
    TCvdIndexFields fields{};
    index_fields::SetEntry(fields, 1, 1, kFieldLength, 1);
    index->SetFields(fields);
    return index;
  }

  static int32_t Read32(const std::vector<uint8_t>& r, size_t at) {
    int32_t v;
    std::memcpy(&v, r.data() + at, 4);
    return v;
  }
  // Record text: a length byte, then value, memo chain, blob chain.
  static int32_t ValueOf(const std::vector<uint8_t>& r) { return Read32(r, 1); }
  static int32_t MemoOf(const std::vector<uint8_t>& r) { return Read32(r, 5); }
  static int32_t BlobOf(const std::vector<uint8_t>& r) { return Read32(r, 9); }

  std::vector<uint8_t> Key(int32_t recordNo, int i, int32_t value) {
    std::vector<uint8_t> key(4 + kFieldLength, static_cast<uint8_t>('a' + i));
    std::memcpy(key.data(), &recordNo, 4);
    // Big-endian so that byte order is value order; the second index orders
    // by the value's reverse.
    const uint32_t v = i == 0 ? static_cast<uint32_t>(value) : ~static_cast<uint32_t>(value);
    for (int b = 0; b < 4; ++b) key[4 + b] = static_cast<uint8_t>(v >> (24 - 8 * b));
    return key;
  }

  void Keys(int32_t recordNo, int32_t value, bool insert) {
    for (int i = 0; i < 2; ++i) {
      std::vector<uint8_t> key = Key(recordNo, i, value);
      if (insert ? indexes_[i]->InsertKey(key.data()) : indexes_[i]->DeleteKey(key.data()))
        throw std::runtime_error("index key");
    }
  }

  static std::string Text(std::mt19937& rng, int32_t min, int32_t max) {
    std::string text(static_cast<size_t>(min + static_cast<int32_t>(rng() % uint32_t(max - min))),
                     'x');
    for (auto& c : text) c = static_cast<char>('a' + rng() % 26);
    return text;
  }

  std::vector<uint8_t> NewRecord(std::mt19937& rng, int32_t value) {
    std::vector<uint8_t> r(data_->RecordSize(), 0);
    r[0] = kTextSize;
    const int32_t memo = memo_->WriteValue(0, Text(rng, 10, 900));
    const int32_t blob = blob_->WriteValue(0, Text(rng, 1, 3000));
    if (memo <= 0 || blob <= 0) throw std::runtime_error("chain");
    std::memcpy(r.data() + 1, &value, 4);
    std::memcpy(r.data() + 5, &memo, 4);
    std::memcpy(r.data() + 9, &blob, 4);
    return r;
  }

  std::vector<uint8_t> ReadAt(int32_t n) {
    std::vector<uint8_t> r(data_->RecordSize());
    if (data_->ReadRecord(n, r.data()) != 0) throw std::runtime_error("read");
    return r;
  }

  void TableRound(std::mt19937& rng) {
    for (int a = 0; a < 4; ++a) {  // appends
      const auto value = static_cast<int32_t>(rng() % 100000);
      std::vector<uint8_t> r = NewRecord(rng, value);
      if (data_->AppendRecord(r.data()) < 0) throw std::runtime_error("append");
      Keys(data_->GetRecordCount(), value, true);
    }
    const int32_t count = data_->GetRecordCount();
    for (int m = 0; m < 2; ++m) {  // modifies: new value, new chains, old freed
      const auto n = static_cast<int32_t>(1 + rng() % static_cast<uint32_t>(count));
      std::vector<uint8_t> old = ReadAt(n);
      const auto value = static_cast<int32_t>(rng() % 100000);
      std::vector<uint8_t> r = NewRecord(rng, value);
      Keys(n, ValueOf(old), false);
      if (data_->WriteRecord(n, r.data()) < 0) throw std::runtime_error("write");
      Keys(n, value, true);
      memo_->DeleteChain(MemoOf(old));
      blob_->DeleteChain(BlobOf(old));
    }
    {  // delete: the last record moves into the gap
      const auto n = static_cast<int32_t>(1 + rng() % static_cast<uint32_t>(count));
      std::vector<uint8_t> gone = ReadAt(n), last = ReadAt(count);
      Keys(n, ValueOf(gone), false);
      if (n != count) {
        Keys(count, ValueOf(last), false);
        if (data_->WriteRecord(n, last.data()) < 0) throw std::runtime_error("write");
        Keys(n, ValueOf(last), true);
      }
      if (data_->RemoveLastRecord() < 0) throw std::runtime_error("remove");
      memo_->DeleteChain(MemoOf(gone));
      blob_->DeleteChain(BlobOf(gone));
    }
  }

  void IndexRound(std::mt19937& rng) {
    // Record numbers stand for themselves here: keys come and go by number.
    for (int k = 0; k < 30; ++k) {
      const auto n = static_cast<int32_t>(1 + rng() % 400);
      if (live_.count(n)) {
        Keys(n, live_[n], false);
        live_.erase(n);
      } else {
        live_[n] = static_cast<int32_t>(rng() % 1000);
        Keys(n, live_[n], true);
      }
    }
  }

  void MemoBlobRound(std::mt19937& rng) {
    // Values rewritten: a new chain first, then the old one freed.
    for (int k = 0; k < 6; ++k) {
      const size_t slot = rng() % 8;
      if (memos_.size() < 8) {
        memos_.push_back(memo_->WriteValue(0, Text(rng, 10, 2000)));
        blobs_.push_back(blob_->WriteValue(0, Text(rng, 1, 5000)));
        continue;
      }
      const int32_t memo = memo_->WriteValue(0, Text(rng, 10, 2000));
      memo_->DeleteChain(memos_[slot]);
      memos_[slot] = memo;
      const int32_t blob = blob_->WriteValue(0, Text(rng, 1, 5000));
      blob_->DeleteChain(blobs_[slot]);
      blobs_[slot] = blob;
    }
  }

  ThvFileSystem& fs_;
  TCvdPageManager& manager_;
  TCvdNamedDefs keys_;
  TCvdNamedDefs foreign_;
  std::unique_ptr<TCvdDataFile1> data_;
  std::unique_ptr<TCvdIndexFile> indexes_[2];
  std::unique_ptr<TCvdMemoFile> memo_;
  std::unique_ptr<TCvdBlobFile> blob_;
  std::unique_ptr<TCvdFlushGroup> group_;
  // What the index and memo/blob workloads keep between rounds of one run.
  std::map<int32_t, int32_t> live_;
  std::vector<int32_t> memos_, blobs_;
};

}  // namespace cvd::sweep

// Search keys from outside texts: any value text, separator and record
// number made into the key of an index, copied back into a record, and
// widened into range keys. No write may leave the key or the record, and a
// key may not sort outside a range it bounds on both sides.
#include <array>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/session/services.h"
#include "engine/storage/btree/index_file.h"
#include "engine/storage/cache/client_storage.h"
#include "engine/storage/cache/page_manager.h"
#include "engine/storage/record/column_defs.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/relation/relation.h"
#include "engine/storage/testing/memory_file_system.h"
#include "engine/storage/testing/table/stub_relation.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace cvd;

// Columns laid out one after another, indexes in memory files.
class TKeyedRelation final : public test::TStubRelation {
 public:
  // Builds one fixed seven-column layout for the given level. The level decides only whether the
  // columns can hold NULL, so each level has its own record size and needs its own relation.
  TKeyedRelation(TCvdServices& services, uint16_t level)
      : test::TStubRelation(services), level_(level) {
    // From level 4 on every column carries a null indicator and may be NULL; at levels 1 to 3 the
    // flags are 0.
    const uint32_t n = level >= 4 ? kcfNullIndicator | kcfNullable : 0;
    std::vector<std::unique_ptr<TCvdColumnDef>> defs;
    defs.push_back(std::make_unique<TCvdStringColumnDef>("Name", 12, n, ctString));
    defs.push_back(std::make_unique<TCvdColumnDef>("Nr", n, ctLongInt));
    defs.push_back(std::make_unique<TCvdColumnDef>("D", n, ctDate));
    defs.push_back(std::make_unique<TCvdTimeColumnDef>("T", 4, n, ctTime));
    defs.push_back(std::make_unique<TCvdNumberColumnDef>("F", 2, n, ctFloat));
    defs.push_back(std::make_unique<TCvdStringColumnDef>("W", 6, n, ctWideString));
    defs.push_back(std::make_unique<TCvdColumnDef>("Z", n, ctTimeStamp));
    uint32_t offset = 0;
    // Columns are packed without gaps: each starts where the sizes before it end. The size has to
    // be read before the move, which leaves def null.
    for (auto& def : defs) {
      def->SetOffset(offset);
      offset += def->Size();
      Columns().Add(std::move(def));
    }
    // The final offset is the sum of all column sizes, and so the record length that GetRecordSize
    // reports and InitRecord clears.
    size_ = static_cast<uint16_t>(offset);
    UpdateColumnInfo();
    SetAccessMode(kamRights);
    slots_.resize(static_cast<size_t>(IndexSlotCount()));
  }
  // Members are destroyed in reverse order, so pages_ and files_ go before slots_. Closing the
  // indexes in the destructor's body happens while both still exist.
  ~TKeyedRelation() override {
    for (auto& index : slots_) {
      if (index) index->Close();
    }
  }
  bool IsOpen() override { return true; }
  void GetDirectory(uint8_t, std::string& dir) override { dir.clear(); }
  ThvFileSystem* GetFileSystem(uint8_t) override { return &files_; }
  int16_t FindFullTextIndex(std::string_view) override { return -1; }
  int32_t GetIndexPageSize() override { return 1024; }
  int16_t LockTable() override { return 0; }
  int16_t UnlockTable() override { return 0; }
  bool IsReadOnly() override { return false; }
  void GetFileName(std::string& name) override { name = "Keys.dat"; }
  void GetName(std::string& name) override { name = "Keys"; }
  uint16_t GetLevel() override { return level_; }
  uint16_t GetRecordSize() override { return size_; }
  // The relation reports no records, and FirstRecordNo and NextRecordNo answer 0 to match; the
  // target needs the indexes for their key layouts, not for entries.
  int32_t GetRecordCount() override { return 0; }
  bool IsQueryResult() override { return false; }
  // Gives null both for a number outside the slots and for a slot that holds no index.
  TCvdIndexFile* GetIndex(int16_t indexNo) override {
    if (indexNo < 0 || indexNo >= static_cast<int16_t>(slots_.size())) return nullptr;
    return slots_[static_cast<size_t>(indexNo)].get();
  }
  // Puts a closed-over storage of its own, numbered from 1, behind each index and replaces
  // whatever the slot held. indexNo must lie within slots_, which the constructor sizes once.
  void SetupIndex(int16_t indexNo, std::string_view name) override {
    auto index = std::make_unique<TCvdIndexFile>(
        std::make_unique<TCvdClientStorage>(pages_, indexNo + 1, files_));
    index->SetLevel(static_cast<int16_t>(level_));
    index->SetName(std::string(name));
    std::string file;
    GetIndexFileName(name, file);
    index->SetFileName(file);
    slots_[static_cast<size_t>(indexNo)] = std::move(index);
  }
  void RemoveIndex(int16_t indexNo) override { slots_[static_cast<size_t>(indexNo)].reset(); }
  int16_t FindColumn(std::string_view name) override { return FindColumnNo(name); }
  int32_t FirstRecordNo() override { return 0; }
  int32_t NextRecordNo(int32_t) override { return 0; }
  int16_t InitRecord(uint8_t* buffer) override {
    std::memset(buffer, 0, size_);
    return 0;
  }
  int16_t BeginRead() override { return 0; }
  int16_t EndRead() override { return 0; }
  int16_t BeginWrite() override { return 0; }
  int16_t EndWrite() override { return 0; }

 private:
  uint16_t level_;
  uint16_t size_ = 0;
  std::vector<std::unique_ptr<TCvdIndexFile>> slots_;
  test::TMemoryFileSystem files_;
  TCvdPageManager pages_;
};

constexpr size_t kGuard = 32;
constexpr uint8_t kGuardByte = 0x5A;

// The index numbers are kept as CreateIndexByText returned them, not assumed to be 0, 1 and 2.
struct TSetup {
  std::unique_ptr<TKeyedRelation> relation;
  std::array<int16_t, 3> indexes{};
};

// Builds the relation on the first input that asks for its level and reuses it afterwards. The
// level is the array position itself, so levels 1 to 5 need six entries and entry 0 stays empty.
TSetup& SetupOf(TCvdServices& services, uint16_t level) {
  static std::array<TSetup, 6> setups;
  TSetup& setup = setups[level];
  if (!setup.relation) {
    setup.relation = std::make_unique<TKeyedRelation>(services, level);
    // Together the three definitions use all seven columns, with plain, '-' and ':' parts mixed.
    const char* texts[] = {"Name, -Nr, D", "T, F, -W:3", "Z, Name:4, Nr"};
    for (size_t i = 0; i < setup.indexes.size(); ++i) {
      setup.indexes[i] =
          setup.relation->CreateIndexByText("I" + std::to_string(i), texts[i], nullptr, 0, false);
      if (setup.indexes[i] < 0) fuzz::Broken("index not created");
    }
  }
  return setup;
}

// The buffer must hold kGuard bytes, the inner bytes, then kGuard bytes again. With inner 10, the
// loop compares bytes 0 to 31 and 42 to 73.
bool GuardsIntact(const std::vector<uint8_t>& buffer, size_t inner) {
  for (size_t i = 0; i < kGuard; ++i) {
    if (buffer[i] != kGuardByte || buffer[kGuard + inner + i] != kGuardByte) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Static because the relations kept by SetupOf are built on it; being constructed before them,
  // it is also destroyed after them.
  static TCvdServices services(1);
  fuzz::TFuzzInput input(data, size);
  const auto level = static_cast<uint16_t>(1 + input.Byte() % 5);
  TSetup& setup = SetupOf(services, level);
  TKeyedRelation& relation = *setup.relation;
  const int16_t index = setup.indexes[input.Byte() % setup.indexes.size()];
  const char separator = static_cast<char>(input.Byte());
  const uint8_t mode = input.Byte();
  const int32_t recNos[] = {0, 1, INT32_MAX, 17};
  // The mode byte serves twice: its low two bits pick the record number, bits 3 and 4 the field.
  // Mode 26 gives INT32_MAX and field 3.
  const int32_t recNo = recNos[mode % 4];
  const int16_t fromField = static_cast<int16_t>((mode >> 3) % 4);
  const std::vector<uint8_t> rest = input.Rest();
  // Two bytes make one UTF-16 unit and an odd last byte is dropped, so 5 bytes give 2 units.
  // Nothing checks surrogates, so unpaired ones reach the key maker too.
  std::u16string text(rest.size() / 2, u'\0');
  if (!text.empty()) std::memcpy(text.data(), rest.data(), text.size() * 2);

  const size_t keySize = relation.GetIndex(index)->KeySize();
  // The key sits between two guards, which is why every call gets data() + kGuard.
  std::vector<uint8_t> key(keySize + 2 * kGuard, kGuardByte);
  relation.MakeSearchKey(index, text, key.data() + kGuard, separator, recNo);
  if (!GuardsIntact(key, keySize)) fuzz::Broken("search key written outside the key");
  const size_t recordSize = relation.GetRecordSize();
  std::vector<uint8_t> record(recordSize + 2 * kGuard, kGuardByte);
  relation.KeyToRecord(index, key.data() + kGuard, record.data() + kGuard);
  if (!GuardsIntact(record, recordSize)) fuzz::Broken("key copied outside the record");
  // Widening works in place, so each bound gets its own copy, guards included, and key stays as
  // made for the last check.
  std::vector<uint8_t> low(key);
  std::vector<uint8_t> high(key);
  relation.MakeRangeKey(low.data() + kGuard, index, false, fromField);
  relation.MakeRangeKey(high.data() + kGuard, index, true, fromField);
  if (!GuardsIntact(low, keySize) || !GuardsIntact(high, keySize)) {
    fuzz::Broken("range key written outside the key");
  }
  // With the same key as value and as both bounds, the comparison must find it inside, whatever
  // its columns hold. The widened low and high are checked only for stray writes.
  if (relation.KeyOutOfRange(index, key.data() + kGuard, key.data() + kGuard,
                             key.data() + kGuard)) {
    fuzz::Broken("a key outside the range it bounds");
  }
  return 0;
}

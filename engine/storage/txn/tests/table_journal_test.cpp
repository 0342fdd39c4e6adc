// Flush groups and their journal: the order in which journal and pages reach
// the disk, recovery of hot, torn, empty and busy journals, rolled-back cuts,
// and every crash point of a two-file flush (torn writes and power loss too).
#include "engine/storage/txn/table_journal.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>

#include "engine/foundation/testing/sweep_points.h"
#include "engine/storage/testing/crash_file_system.h"
#include "engine/storage/testing/memory_file_system.h"
#include "platform/os/text_codec.h"

namespace cvd {
namespace {

using TKind = test::TFsEvent::TKind;
using TFiles = std::map<std::string, std::vector<uint8_t>>;

constexpr const char* kJournal = "t.jnl";

// Two files of a table on an in-memory disk seen through a crash-point file
// system, with their client storages and a group over them.
struct TGroupFixture {
  TGroupFixture() : crash(memory) {
    for (const char* name : {"t.dat", "t.x01"}) {
      auto& bytes = memory.Contents(Create(name));
      bytes.assign(3 * 8192, 0);
      for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i / 8192 + 1);
    }
    Open();
  }

  std::string Create(const char* name) {
    memory.CloseFile(memory.CreateFile(name));
    return name;
  }

  void Open() {
    group = std::make_unique<TCvdFlushGroup>(crash, kJournal);
    for (const char16_t* name : {u"t.dat", u"t.x01"}) {
      auto client = std::make_unique<TCvdClientStorage>(manager, 1, crash);
      client->SetFileName(name);
      client->Open(false, false);
      group->Add(*client);
      clients.push_back(std::move(client));
    }
  }

  void Close() {
    group.reset();
    clients.clear();
  }

  // Overwrites page 1 of both files and appends page 3 to the first.
  void Change(uint8_t value) {
    for (auto& client : clients) {
      client->MainSite().GotoPage(1);
      client->MainSite().WriteWord(10, value);
    }
    clients[0]->MainSite().GotoNewPage(3);
    clients[0]->MainSite().WriteWord(0, value);
  }

  TFiles Files() {
    return {{"t.dat", memory.Contents("t.dat")}, {"t.x01", memory.Contents("t.x01")}};
  }

  test::TMemoryFileSystem memory;
  test::TCrashFileSystem crash;
  TCvdPageManager manager;
  std::vector<std::unique_ptr<TCvdClientStorage>> clients;
  std::unique_ptr<TCvdFlushGroup> group;
};

struct TDurabilityScope {
  explicit TDurabilityScope(TCvdDurability d) { SetTableDurability(d); }
  ~TDurabilityScope() { SetTableDurability(TCvdDurability::Full); }
};

// After the crash at change N: the group closed, the power lost when asked,
// the journal recovered; the files must be as before the bracket or as after
// its flush, with no journal left. Answers 1 for after, 0 otherwise.
int RecoverAfterCrash(TGroupFixture& f, bool powerLoss, const TFiles& before, const TFiles& after,
                      int64_t n, int variant) {
  f.Close();
  if (powerLoss) f.crash.PowerLoss();
  f.crash.Revive();
  RecoverTableJournal(f.crash, kJournal);
  const TFiles now = f.Files();
  EXPECT_TRUE(now == before || now == after) << "crash at " << n << " variant " << variant;
  EXPECT_FALSE(f.memory.Exists(kJournal));
  return now == after ? 1 : 0;
}

TEST(FlushGroup, JournalThenPagesThenRetiredWithSyncsBetween) {
  for (TCvdDurability durability : {TCvdDurability::Full, TCvdDurability::Off}) {
    TDurabilityScope scope(durability);
    TGroupFixture f;
    f.Change(7);
    f.crash.ClearEvents();
    f.group->Flush();
    const bool full = durability == TCvdDurability::Full;
    std::vector<std::pair<TKind, std::string>> expected = {
        {TKind::Create, "T.JNL"},
        {TKind::Write, "T.JNL"},  // header
        {TKind::Write, "T.JNL"},  // old page 1 of t.dat
        {TKind::Write, "T.JNL"},  // old page 1 of t.x01
    };
    if (full) expected.push_back({TKind::Sync, "T.JNL"});
    expected.insert(expected.end(), {{TKind::Write, "T.DAT"},
                                     {TKind::Write, "T.DAT"},  // appended page 3
                                     {TKind::Write, "T.X01"}});
    if (full) expected.insert(expected.end(), {{TKind::Sync, "T.DAT"}, {TKind::Sync, "T.X01"}});
    expected.push_back({TKind::SetSize, "T.JNL"});
    if (full) expected.push_back({TKind::Sync, "T.JNL"});
    expected.push_back({TKind::Delete, "T.JNL"});
    std::vector<std::pair<TKind, std::string>> seen;
    for (auto& e : f.crash.Events()) seen.emplace_back(e.Kind, e.Name);
    EXPECT_EQ(seen, expected) << (full ? "full" : "off");
    EXPECT_FALSE(f.memory.Exists(kJournal));
    EXPECT_EQ(f.memory.Contents("t.dat").size(), 4u * 8192);
    EXPECT_EQ(f.memory.Contents("t.x01")[8192 + 10], 7);
    // Nothing changed: nothing written, no journal.
    f.crash.ClearEvents();
    f.group->Flush();
    EXPECT_TRUE(f.crash.Events().empty());
  }
}

TEST(FlushGroup, RecoveryOfHotTornEmptyAndBusyJournals) {
  TGroupFixture f;
  const TFiles before = f.Files();
  f.Change(9);
  // Stop right after the pages went in place: the journal is hot.
  f.crash.CrashAt(7);  // create, 3 journal writes, 3 page writes: the first
  EXPECT_THROW(f.group->Flush(), test::TCrashPoint);  // page write of t.x01
  f.Close();
  f.crash.Revive();
  EXPECT_TRUE(f.memory.Exists(kJournal));
  EXPECT_NE(f.Files(), before);
  const std::vector<uint8_t> hot = f.memory.Contents(kJournal);

  // Busy while another handle (a live writer) holds the writer's lock.
  int32_t writer = f.memory.OpenFile(kJournal, fmOpenReadWrite | fmShareDenyNone);
  ASSERT_EQ(f.memory.LockRange(writer, true, int64_t{1} << 40, (int64_t{1} << 40) + 1), 1);
  EXPECT_EQ(RecoverTableJournal(f.crash, kJournal), TCvdJournalRecovery::Busy);
  f.memory.CloseFile(writer);

  EXPECT_EQ(RecoverTableJournal(f.crash, kJournal), TCvdJournalRecovery::RolledBack);
  EXPECT_EQ(f.Files(), before);
  EXPECT_FALSE(f.memory.Exists(kJournal));
  EXPECT_EQ(RecoverTableJournal(f.crash, kJournal), TCvdJournalRecovery::None);

  // Torn: any byte missing or changed, and the files stay as they are.
  for (size_t cut : {size_t{3}, hot.size() / 2, hot.size() - 1}) {
    f.memory.Contents(f.Create(kJournal)).assign(hot.begin(), hot.begin() + long(cut));
    EXPECT_EQ(RecoverTableJournal(f.crash, kJournal), TCvdJournalRecovery::Torn) << cut;
    EXPECT_FALSE(f.memory.Exists(kJournal));
  }
  for (size_t at : {size_t{9}, size_t{30}, hot.size() - 1}) {
    std::vector<uint8_t> bad = hot;
    bad[at] ^= 0x40;
    f.memory.Contents(f.Create(kJournal)) = bad;
    EXPECT_EQ(RecoverTableJournal(f.crash, kJournal), TCvdJournalRecovery::Torn) << at;
  }
  EXPECT_EQ(f.Files(), before);
  f.Create(kJournal);  // empty: retired
  EXPECT_EQ(RecoverTableJournal(f.crash, kJournal), TCvdJournalRecovery::None);
  EXPECT_FALSE(f.memory.Exists(kJournal));
}

TEST(FlushGroup, CutRolledBackAndLeftoverJournalMetByTheNextFlush) {
  TGroupFixture f;
  const TFiles before = f.Files();
  f.clients[0]->SetPageCount(1);
  f.clients[1]->MainSite().GotoPage(2);
  f.clients[1]->MainSite().WriteWord(0, 5);
  // Journal: create, header, 2 tiles the cut removes, 1 page; the cut; then
  // the crash at the page write of t.x01.
  f.crash.CrashAt(7);
  EXPECT_THROW(f.group->Flush(), test::TCrashPoint);
  f.Close();
  f.crash.Revive();
  EXPECT_EQ(f.memory.Contents("t.dat").size(), 8192u);
  f.Open();
  // The next flush finds the dead writer's journal: rolled back, and the
  // flush refused because its cache saw the cut file.
  f.clients[1]->MainSite().GotoPage(0);
  f.clients[1]->MainSite().WriteWord(0, 3);
  EXPECT_THROW(f.group->Flush(), ECvdPageManager);
  EXPECT_EQ(f.Files(), before);
  EXPECT_FALSE(f.memory.Exists(kJournal));
  for (auto& client : f.clients) client->Reload();
  f.clients[1]->MainSite().GotoPage(0);
  f.clients[1]->MainSite().WriteWord(0, 3);
  f.group->Flush();
  TFiles expected = before;
  expected["t.x01"][0] = 3;
  expected["t.x01"][1] = 0;
  EXPECT_EQ(f.Files(), expected);
}

// A write that fails (a full disk) after the journal became valid: the
// writer rolls its files back at once through its own exclusive handles.
TEST(FlushGroup, FailedWriteRollsBackAtOnce) {
  TGroupFixture f;
  const TFiles before = f.Files();
  f.Close();
  f.group = std::make_unique<TCvdFlushGroup>(f.crash, kJournal);
  for (const char16_t* name : {u"t.dat", u"t.x01"}) {
    auto client = std::make_unique<TCvdClientStorage>(f.manager, 1, f.crash);
    client->SetFileName(name);
    client->Open(false, true);
    f.group->Add(*client);
    f.clients.push_back(std::move(client));
  }
  f.Change(6);
  f.memory.FailWriteAfter(6);  // 3 journal writes, 2 pages, then the third page
  EXPECT_THROW(f.group->Flush(), ECvdPageManager);
  EXPECT_EQ(f.Files(), before);
  EXPECT_FALSE(f.memory.Exists(kJournal));
}

// CRC-32 one bit at a time: the reference the journal's table-driven
// checksum must match.
uint32_t BitwiseCrc32(uint32_t crc, const std::vector<uint8_t>& bytes) {
  crc = ~crc;
  for (uint8_t byte : bytes) {
    crc ^= byte;
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
  }
  return ~crc;
}

TEST(FlushGroup, RecordChecksumIsTheCrc32OfHeadAndData) {
  ASSERT_EQ(BitwiseCrc32(0, {'1', '2', '3', '4', '5', '6', '7', '8', '9'}), 0xCBF43926u);
  std::mt19937 rng(9);
  for (size_t size : {0, 1, 7, 8, 9, 15, 16, 17, 100, 4096, 4099}) {
    for (uint32_t nonce : {0u, 77u, 0xFFFFFFFFu}) {
      TCvdJournalImage::TRecord record{2, 8192 * 5 + 16, std::vector<uint8_t>(size)};
      for (uint8_t& b : record.Data) b = static_cast<uint8_t>(rng());
      const std::vector<uint8_t> bytes = EncodeJournalRecord(nonce, record);
      ASSERT_EQ(bytes.size(), 20 + size);
      std::vector<uint8_t> covered(bytes.begin(), bytes.begin() + 16);
      covered.insert(covered.end(), record.Data.begin(), record.Data.end());
      const uint32_t stored = uint32_t{bytes[16]} | uint32_t{bytes[17]} << 8 |
                              uint32_t{bytes[18]} << 16 | uint32_t{bytes[19]} << 24;
      EXPECT_EQ(stored, BitwiseCrc32(nonce, covered)) << size << " " << nonce;
    }
  }
}

TEST(FlushGroup, DecodeRefusesDamage) {
  TCvdJournalImage image;
  image.Nonce = 77;
  image.Files = {{"a.dat", 8192}, {"b", 0}};
  TCvdJournalImage::TRecord record{1, 16, {1, 2, 3}};
  std::vector<uint8_t> bytes = EncodeJournalHeader(image, 1);
  const std::vector<uint8_t> tail = EncodeJournalRecord(image.Nonce, record);
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  TCvdJournalImage back;
  ASSERT_TRUE(DecodeTableJournal(bytes.data(), bytes.size(), back));
  EXPECT_EQ(back.Files.size(), 2u);
  EXPECT_EQ(back.Files[0].Name, "a.dat");
  EXPECT_EQ(back.Files[0].OldSize, 8192);
  ASSERT_EQ(back.Records.size(), 1u);
  EXPECT_EQ(back.Records[0].Position, 16);
  EXPECT_EQ(back.Records[0].Data, record.Data);
  // Counts that promise more than the bytes hold.
  for (size_t at : {size_t{12}, size_t{16}}) {
    std::vector<uint8_t> bad = bytes;
    bad[at + 3] = 0x7F;
    EXPECT_FALSE(DecodeTableJournal(bad.data(), bad.size(), back)) << at;
  }
  EXPECT_FALSE(DecodeTableJournal(bytes.data(), 10, back));
  // Every shorter prefix is torn; random damage never reads past the end
  // (the sanitizers watch) and is caught by a checksum or a bound.
  for (size_t size = 0; size < bytes.size(); ++size) {
    std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + long(size));
    EXPECT_FALSE(DecodeTableJournal(prefix.data(), prefix.size(), back)) << size;
  }
  std::mt19937 rng(3);
  for (int i = 0; i < 2000; ++i) {
    std::vector<uint8_t> bad = bytes;
    bad[rng() % bad.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
    EXPECT_FALSE(DecodeTableJournal(bad.data(), bad.size(), back)) << i;
  }
  EXPECT_EQ(TableJournalName("c:\\db\\Kunde.dat"), "c:\\db\\Kunde.jnl");
  EXPECT_EQ(TableJournalName("Kunde.rel", true), "Kunde.rjn");
}

// A journal is outside input: one that names a file anywhere but beside
// itself is refused before anything is written.
TEST(FlushGroup, RecoveryWritesOnlyBesideTheJournal) {
  for (const char* name : {"../t.dat", "/t.dat", "sub/t.dat", "c:t.dat", ""}) {
    TGroupFixture f;
    f.Close();
    const TFiles before = f.Files();
    TCvdJournalImage image;
    image.Nonce = 5;
    image.Files = {{name, 0}};
    TCvdJournalImage::TRecord record{0, 0, std::vector<uint8_t>(16, 0xEE)};
    std::vector<uint8_t> bytes = EncodeJournalHeader(image, 1);
    const std::vector<uint8_t> tail = EncodeJournalRecord(image.Nonce, record);
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    f.memory.Contents(f.Create(kJournal)) = bytes;
    EXPECT_THROW(RecoverTableJournal(f.memory, kJournal), ECvdPageManager) << name;
    EXPECT_EQ(f.Files(), before) << name;
  }
}

// Every crash point of the group's flush, whole and torn, with and without a
// power loss: after recovery both files are as before the flush or as after
// it, never a mix.
TEST(FlushGroup, EveryCrashPointLeavesBeforeOrAfter) {
  TFiles before, after;
  int64_t changes = 0;
  {
    TGroupFixture f;
    before = f.Files();
    f.Change(4);
    const int64_t start = f.crash.ChangeCount();
    f.group->Flush();
    changes = f.crash.ChangeCount() - start;
    after = f.Files();
  }
  int outcomes[2] = {0, 0};
  for (int64_t n = 1; n <= changes; ++n) {
    for (int variant = 0; variant < 8; ++variant) {
      // Dead: the writer does not notice its death and runs to the end of
      // its flush, none of whose later changes reach the disk.
      const bool torn = variant & 1, powerLoss = variant & 2, dead = variant & 4;
      TGroupFixture f;
      f.crash.TrackPowerLoss(powerLoss);
      f.Change(4);
      f.crash.CrashAt(n, torn, dead ? test::TCrashKind::Dead : test::TCrashKind::Throw);
      if (dead) {
        try {
          f.group->Flush();
        } catch (const ECvdPageManager&) {
          // A dead file system hands out no new file: the journal's create.
        }
        EXPECT_TRUE(f.crash.Crashed());
      } else {
        EXPECT_THROW(f.group->Flush(), test::TCrashPoint);
      }
      outcomes[RecoverAfterCrash(f, powerLoss, before, after, n, variant)]++;
    }
  }
  EXPECT_GT(outcomes[0], 0);
  EXPECT_GT(outcomes[1], 0);
}

TEST(FlushGroup, LaterSegmentsJoinWhileWholeAndKeepTheFirstOldSize) {
  TCvdJournalImage first;
  first.Nonce = 1;
  first.Files = {{"t.dat", 3 * 8192}, {"t.x01", 8192}};
  std::vector<uint8_t> bytes = EncodeJournalHeader(first, 1);
  auto append = [](std::vector<uint8_t>& to, const std::vector<uint8_t>& more) {
    to.insert(to.end(), more.begin(), more.end());
  };
  append(bytes, EncodeJournalRecord(1, {1, 0, std::vector<uint8_t>(8, 0x11)}));
  const size_t firstEnd = bytes.size();
  TCvdJournalImage second;
  second.Nonce = 2;
  second.Files = {{"t.mmo", 100}, {"t.x01", 4 * 8192}};
  append(bytes, EncodeJournalHeader(second, 2));
  append(bytes, EncodeJournalRecord(2, {1, 8192, std::vector<uint8_t>(4, 0x22)}));
  append(bytes, EncodeJournalRecord(2, {0, 0, std::vector<uint8_t>(4, 0x33)}));

  TCvdJournalImage image;
  ASSERT_TRUE(DecodeTableJournal(bytes.data(), bytes.size(), image));
  ASSERT_EQ(image.Files.size(), 3u);
  EXPECT_EQ(image.Files[1].Name, "t.x01");
  EXPECT_EQ(image.Files[1].OldSize, 8192);  // the first segment's
  EXPECT_EQ(image.Files[2].Name, "t.mmo");
  ASSERT_EQ(image.Records.size(), 3u);
  EXPECT_EQ(image.Records[1].File, 1u);  // t.x01 of the second segment
  EXPECT_EQ(image.Records[2].File, 2u);  // t.mmo

  // A torn second segment ends the journal: the first alone counts.
  for (size_t cut : {firstEnd + 5, bytes.size() - 1}) {
    ASSERT_TRUE(DecodeTableJournal(bytes.data(), cut, image)) << cut;
    EXPECT_EQ(image.Files.size(), 2u);
    EXPECT_EQ(image.Records.size(), 1u);
  }
  // A damaged first segment makes the whole journal torn.
  bytes[20] ^= 1;
  EXPECT_FALSE(DecodeTableJournal(bytes.data(), bytes.size(), image));
}

// A bracket larger than the cache (two tiles) under a group: its changed
// pages go back early through the journal, one segment per write-back.
// Page 0 of t.x01 is changed again after it went back early.
void BigBracket(TGroupFixture& f, uint8_t value) {
  for (int p = 0; p < 3; ++p) {
    for (auto& client : f.clients) {
      client->MainSite().GotoPage(p);
      client->MainSite().WriteWord(100 + 2 * p, value);
    }
  }
  f.clients[0]->MainSite().GotoNewPage(3);
  f.clients[0]->MainSite().WriteWord(0, value);
  f.clients[1]->MainSite().GotoPage(0);
  f.clients[1]->MainSite().WriteWord(300, value);
}

// A bracket that grows both files by ten pages past their old size under a
// cache of two tiles, then changes page 1 of each: most rounds of early
// write-back hold appended pages only.
void GrowingBracket(TGroupFixture& f, uint8_t value) {
  for (int p = 3; p < 13; ++p) {
    for (auto& client : f.clients) {
      client->MainSite().GotoNewPage(p);
      client->MainSite().WriteWord(100, value);
    }
  }
  for (auto& client : f.clients) {
    client->MainSite().GotoPage(1);
    client->MainSite().WriteWord(200, value);
  }
}

TEST(FlushGroup, EarlyRoundsJournalBothFilesInOneSegmentAndAppendedPagesInNone) {
  TGroupFixture f;
  f.manager.AddCacheLimit(16);
  f.crash.ClearEvents();
  GrowingBracket(f, 9);
  f.group->Flush();
  // Every write in place comes after a journal sync; a journal sync is only
  // paid for a segment that names a file first or holds old bytes: at most
  // one for each file's old size, the one of the pages 1 (their old bytes),
  // and the retiring, where a segment per round and file would pay for
  // every one of the twenty appended pages' rounds.
  bool journalSynced = false;
  int journalSyncs = 0;
  int written = 0;
  for (auto& e : f.crash.Events()) {
    if (e.Kind == TKind::Sync && e.Name == "T.JNL") {
      journalSynced = true;
      ++journalSyncs;
    }
    if (e.Kind == TKind::Write && e.Name != "T.JNL") {
      EXPECT_TRUE(journalSynced) << e.Name << " " << e.Position;
      ++written;
    }
  }
  EXPECT_GE(written, 22);
  EXPECT_LE(journalSyncs, 4);
  EXPECT_FALSE(f.memory.Exists(kJournal));
  for (const char* name : {"t.dat", "t.x01"}) {
    const auto& bytes = f.memory.Contents(name);
    ASSERT_EQ(bytes.size(), 13u * 8192) << name;
    EXPECT_EQ(bytes[12 * 8192 + 100], 9) << name;
    EXPECT_EQ(bytes[8192 + 200], 9) << name;
  }
}

TEST(FlushGroup, EarlyWriteBackGoesThroughTheJournalAndStaysHotUntilTheFlush) {
  TGroupFixture f;
  const TFiles before = f.Files();
  f.manager.AddCacheLimit(16);
  f.crash.ClearEvents();
  BigBracket(f, 5);
  // Pages reached their files before the flush, each after a synced journal
  // segment holding its old bytes.
  bool journalSynced = false;
  int early = 0;
  for (auto& e : f.crash.Events()) {
    if (e.Kind == TKind::Sync && e.Name == "T.JNL") journalSynced = true;
    if (e.Kind == TKind::Write && e.Name != "T.JNL") {
      EXPECT_TRUE(journalSynced) << e.Name << " " << e.Position;
      ++early;
    }
  }
  EXPECT_GT(early, 0);
  EXPECT_NE(f.Files(), before);
  EXPECT_TRUE(f.memory.Exists(kJournal));
  EXPECT_TRUE(f.manager.IsConsistent());
  // Pinned: the two main sites' pages.
  EXPECT_LE(f.manager.CacheSize(), 16 * 1024 + 2 * 8192);

  // The journal as it stands rolls everything back.
  {
    test::TMemoryFileSystem copy;
    for (const char* name : {"t.dat", "t.x01"}) {
      copy.CloseFile(copy.CreateFile(name));
      copy.Contents(name) = f.memory.Contents(name);
    }
    copy.CloseFile(copy.CreateFile(kJournal));
    copy.Contents(kJournal) = f.memory.Contents(kJournal);
    EXPECT_EQ(RecoverTableJournal(copy, kJournal), TCvdJournalRecovery::RolledBack);
    EXPECT_EQ(copy.Contents("t.dat"), before.at("t.dat"));
    EXPECT_EQ(copy.Contents("t.x01"), before.at("t.x01"));
  }

  f.group->Flush();
  EXPECT_FALSE(f.memory.Exists(kJournal));
  const auto& dat = f.memory.Contents("t.dat");
  const auto& x01 = f.memory.Contents("t.x01");
  ASSERT_EQ(dat.size(), 4u * 8192);
  for (int p = 0; p < 3; ++p) {
    EXPECT_EQ(dat[p * 8192 + 100 + 2 * p], 5) << p;
    EXPECT_EQ(x01[p * 8192 + 100 + 2 * p], 5) << p;
  }
  EXPECT_EQ(x01[300], 5);
  EXPECT_EQ(dat[3 * 8192], 5);
  EXPECT_TRUE(f.manager.IsConsistent());
}

TEST(FlushGroup, DiscardRollsEarlyWritesBackAndOffKeepsThemInMemory) {
  {
    TGroupFixture f;
    const TFiles before = f.Files();
    f.manager.AddCacheLimit(16);
    BigBracket(f, 6);
    ASSERT_NE(f.Files(), before);
    f.group->Discard();
    EXPECT_EQ(f.Files(), before);
    EXPECT_FALSE(f.memory.Exists(kJournal));
    // The cache reads the files afresh: no page of the bracket is left.
    f.clients[1]->MainSite().GotoPage(0);
    EXPECT_EQ(f.clients[1]->MainSite().ReadWord(300), 1u + 256u);
    f.group->Flush();
    EXPECT_EQ(f.Files(), before);
  }
  {
    // Off (a transaction whose log is not synced yet): nothing is written
    // before the flush, whatever the limit.
    TGroupFixture f;
    const TFiles before = f.Files();
    f.manager.AddCacheLimit(16);
    f.group->SetEarlyWriteBack(false);
    BigBracket(f, 6);
    EXPECT_EQ(f.Files(), before);
    EXPECT_FALSE(f.memory.Exists(kJournal));
    f.group->Discard();
    EXPECT_EQ(f.Files(), before);
  }
}

// Every crash point of a bracket written back early and then flushed, whole
// and torn, with and without a power loss: after recovery both files are as
// before the bracket or as after its flush. By default the crashes are at
// the first and last few changes, at the first of every phase (each kind
// of change to each file, before and after that file's sync: the early
// pages, the journal, the flush) and at a stride through the rest whose
// offset moves from run to run; at CVD_TEST_SCALE >= 10 at every change.
TEST(FlushGroup, EveryCrashPointOfAnEarlyWrittenBracketLeavesBeforeOrAfter) {
  for (auto* bracket : {&BigBracket, &GrowingBracket}) {
    TFiles before, after;
    int64_t changes = 0;
    std::vector<int64_t> points;
    {
      TGroupFixture f;
      f.manager.AddCacheLimit(16);
      before = f.Files();
      const int64_t start = f.crash.ChangeCount();
      const size_t firstEvent = f.crash.Events().size();
      bracket(f, 4);
      f.group->Flush();
      changes = f.crash.ChangeCount() - start;
      after = f.Files();
      const std::vector<std::string> phases = f.crash.ChangePhases(firstEvent);
      ASSERT_EQ(int64_t(phases.size()), changes);
      const auto sweep = testing_support::SweepPoints(1, changes, phases);
      EXPECT_EQ(sweep.PhasesVisited, sweep.Phases);
      points = sweep.Points;
    }
    int outcomes[2] = {0, 0};
    for (const int64_t n : points) {
      for (int variant = 0; variant < 8; ++variant) {
        const bool torn = variant & 1, powerLoss = variant & 2, dead = variant & 4;
        TGroupFixture f;
        f.manager.AddCacheLimit(16);
        f.crash.TrackPowerLoss(powerLoss);
        f.crash.CrashAt(n, torn, dead ? test::TCrashKind::Dead : test::TCrashKind::Throw);
        try {
          bracket(f, 4);
          f.group->Flush();
        } catch (const std::exception&) {
          // The crash itself, or what the writer meets after it.
        }
        EXPECT_TRUE(f.crash.Crashed()) << n;
        outcomes[RecoverAfterCrash(f, powerLoss, before, after, n, variant)]++;
      }
    }
    EXPECT_GT(outcomes[0], 0);
    EXPECT_GT(outcomes[1], 0);
  }
}

}  // namespace
}  // namespace cvd

namespace cvd {
namespace {

// Two tables of one folder, each a one-file flush group, flushed under one
// super-journal and kept hot, as a commit over several tables does before
// its commit point.
struct TTwoTables {
  TTwoTables() {
    for (const char* name : {"a.dat", "b.dat"}) {
      memory.CloseFile(memory.CreateFile(name));
      memory.Contents(name).assign(2 * 8192, 1);
    }
    for (const char* name : {"a", "b"}) {
      auto group = std::make_unique<TCvdFlushGroup>(memory, std::string(name) + ".jnl");
      auto client = std::make_unique<TCvdClientStorage>(manager, 1, memory);
      client->SetFileName(os::AnsiToWide(std::string(name) + ".dat"));
      client->Open(false, false);
      group->Add(*client);
      groups.push_back(std::move(group));
      clients.push_back(std::move(client));
    }
    before = Files();
  }
  // Both flushed with their journals naming Super, hot.
  void FlushHot(TCvdSuperJournal& super) {
    super.Write({"a.jnl", "b.jnl"});
    for (size_t i = 0; i < clients.size(); ++i) {
      clients[i]->MainSite().GotoPage(1);
      clients[i]->MainSite().WriteWord(10, 9);
      groups[i]->SetSuperJournal(super.Name());
      groups[i]->Flush();
    }
    after = Files();
  }
  // The writer gone: its handles and locks go.
  void Die() {
    groups.clear();
    clients.clear();
  }
  TFiles Files() { return {{"a.dat", memory.Contents("a.dat")}, {"b.dat", memory.Contents("b.dat")}}; }
  // The in-memory disk has no folder to search: the one name asked about.
  std::vector<std::string> SuperJournals(const std::string& name) {
    if (memory.Exists(name)) return {name};
    return {};
  }

  test::TMemoryFileSystem memory;
  TCvdPageManager manager;
  std::vector<std::unique_ptr<TCvdClientStorage>> clients;
  std::vector<std::unique_ptr<TCvdFlushGroup>> groups;
  TFiles before, after;
};

TEST(SuperJournal, HotJournalsRollBackWhileItLivesAndStayOnceItIsGone) {
  {
    // Dead before the commit point: each table rolls back on its own, and
    // the super-journal goes with the last hot journal that names it.
    TTwoTables t;
    auto super = std::make_unique<TCvdSuperJournal>(t.memory, "");
    t.FlushHot(*super);
    ASSERT_NE(t.after, t.before);
    const std::string name = super->Name();
    // Busy while its writer lives: no rollback, no removal.
    RemoveSuperJournalIfDone(t.memory, name);
    EXPECT_EQ(t.SuperJournals(name), std::vector<std::string>{name});
    super.reset();
    t.Die();
    EXPECT_EQ(RecoverTableJournal(t.memory, "a.jnl"), TCvdJournalRecovery::RolledBack);
    EXPECT_EQ(t.memory.Contents("a.dat"), t.before.at("a.dat"));
    // b.jnl is still hot under it: the super-journal must stay.
    EXPECT_EQ(t.SuperJournals(name), std::vector<std::string>{name});
    RemoveSuperJournalIfDone(t.memory, name);
    EXPECT_EQ(t.SuperJournals(name), std::vector<std::string>{name});
    EXPECT_EQ(RecoverTableJournal(t.memory, "b.jnl"), TCvdJournalRecovery::RolledBack);
    EXPECT_EQ(t.Files(), t.before);
    EXPECT_TRUE(t.SuperJournals(name).empty());
  }
  for (bool emptiedOnly : {false, true}) {
    // Dead after the commit point (the super-journal deleted, or emptied
    // only): the flushes stay and the journals go.
    TTwoTables t;
    TCvdSuperJournal super(t.memory, "");
    t.FlushHot(super);
    const std::string name = super.Name();
    super.Commit();
    if (emptiedOnly) t.memory.CloseFile(t.memory.CreateFile(name));
    t.Die();
    for (const char* journal : {"a.jnl", "b.jnl"}) {
      EXPECT_EQ(RecoverTableJournal(t.memory, journal), TCvdJournalRecovery::Committed) << journal;
      EXPECT_FALSE(t.memory.Exists(journal));
    }
    EXPECT_EQ(t.Files(), t.after) << emptiedOnly;
    EXPECT_TRUE(t.SuperJournals(name).empty()) << emptiedOnly;
  }
}

TEST(SuperJournal, ALeftoverWithNoHotJournalIsRemovedAndDamageIsRefused) {
  TTwoTables t;
  std::string stale;
  {
    // Dead before any table flushed.
    TCvdSuperJournal super(t.memory, "");
    super.Write({"a.jnl", "b.jnl"});
    stale = super.Name();
  }
  ASSERT_EQ(t.SuperJournals(stale).size(), 1u);
  RemoveSuperJournalIfDone(t.memory, stale);
  EXPECT_TRUE(t.SuperJournals(stale).empty());

  // A journal naming a super-journal elsewhere is damage, not a path.
  TCvdSuperJournal super(t.memory, "");
  t.FlushHot(super);
  t.Die();
  std::vector<uint8_t>& bytes = t.memory.Contents("a.jnl");
  TCvdJournalImage image;
  ASSERT_TRUE(DecodeTableJournal(bytes.data(), bytes.size(), image));
  EXPECT_EQ(image.SuperJournal, super.Name());
  image.SuperJournal = "../" + super.Name();
  std::vector<uint8_t> forged = EncodeJournalHeader(image, 0);
  t.memory.CloseFile(t.memory.CreateFile("c.jnl"));
  t.memory.Contents("c.jnl") = forged;
  EXPECT_THROW(RecoverTableJournal(t.memory, "c.jnl"), ECvdPageManager);
}

}  // namespace
}  // namespace cvd

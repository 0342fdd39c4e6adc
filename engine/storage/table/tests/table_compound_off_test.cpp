// Two tables in one compound file at durability Off, where a bracket's
// write group ends without a commit and the lock thread commits later: a
// flush of one table that fails takes back its own bracket only. The other
// table's bracket, reported before, stays in the file that its cache
// matches, and its later brackets land on top of it.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/foundation/compound/compound_file_intf.h"
#include "engine/foundation/testing/file_system_wrapper.h"
#include "engine/foundation/testing/temp_directory.h"
#include "engine/storage/cache/page_manager.h"
#include "engine/storage/table/table_relation.h"
#include "engine/storage/testing/table/record_workload.h"
#include "engine/storage/testing/table/table_session.h"
#include "engine/storage/txn/lock_file.h"

namespace cvd::test {
namespace {

using testing_support::TTempDirectory;

constexpr const char* kOffCompound = "Daten.cvd";

class TableCompoundOff : public ::testing::Test {
 public:
  TableCompoundOff() {
    savedLocks_ = DefaultLockTimings();
    TCvdLockTimings timings;
    timings.RetryInterval = 2;
    timings.MaxTries = 500;
    SetDefaultLockTimings(timings);
    savedCompound_ = CompoundTimings();
    TCompoundTimings compound = savedCompound_;
    // The lock thread stays out of the way: nothing but the brackets and
    // the close commits.
    compound.IdleReleaseMs = 600000;
    SetCompoundTimings(compound);
    SetTableDurability(TCvdDurability::Off);
  }
  ~TableCompoundOff() override {
    SetTableDurability(TCvdDurability::Full);
    SetDefaultLockTimings(savedLocks_);
    SetCompoundTimings(savedCompound_);
  }

 private:
  TCvdLockTimings savedLocks_;
  TCompoundTimings savedCompound_;
};

std::vector<std::string> OffNamesOf(TCvdTableRelation& table) {
  TWorkTable rows;
  std::string problem;
  EXPECT_TRUE(ReadWorkTable(table, rows, problem)) << problem;
  std::vector<std::string> names;
  for (const TWorkRow& row : rows) names.push_back(row.Name);
  return names;
}

// What a fresh session finds in Table: its names; Problems gets the table's
// check and every index's key count ("" when sound).
std::vector<std::string> OffReopened(const TTempDirectory& directory, const std::string& tableName,
                                     std::string& problems) {
  TTableSession reader(directory.EngineName(), 333);
  reader.UseCompoundFile(directory.EngineName() + "\\" + kOffCompound);
  TCvdTableRelation* table = reader.Open(tableName);
  if (table == nullptr) {
    problems = "does not open: " + reader.Services().ErrorText();
    return {};
  }
  std::vector<std::string> names = OffNamesOf(*table);
  for (const std::string& line : CheckReport(reader, *table)) problems += line + "; ";
  for (int16_t slot = 1; slot <= table->GetLastIndexNo(); ++slot) {
    if (!table->EnsureIndexOpen(slot, false)) {
      problems += "index " + std::to_string(slot) + " does not open; ";
    } else if (table->GetIndex(slot)->ReadKeyCount() != table->GetRecordCount()) {
      problems += "index " + std::to_string(slot) + " misses keys; ";
    }
  }
  reader.Drop(*table);
  return names;
}

// The session's database files: the compound file, whose N-th write from
// arming fails as a full disk would.
class TOffFailingWrites final : public testing_support::ThvFileSystemWrapper {
 public:
  explicit TOffFailingWrites(ThvFileSystem& inner) : ThvFileSystemWrapper(inner) {}
  int32_t WriteFile(int32_t handle, const void* buffer, int64_t position,
                    int32_t count) override {
    if (FailAt > 0 && ++Writes == FailAt) {
      Failed = true;
      SetLastError(112);
      return -1;
    }
    return ThvFileSystemWrapper::WriteFile(handle, buffer, position, count);
  }
  void Arm(int64_t failAt) {
    FailAt = failAt;
    Writes = 0;
    Failed = false;
  }
  int64_t FailAt = 0;
  int64_t Writes = 0;
  bool Failed = false;
};

// Artikel (X) appends X1 and its bracket ends; Kunden (Y) appends Y1 with
// a long memo and a blob, and its flush fails at each of its writes in
// turn; X appends X2. A fresh session finds X with X1 and X2, Y as before,
// and both tables' checks find nothing.
TEST_F(TableCompoundOff, AFailedFlushTakesBackNoOtherTablesBracket) {
  TTempDirectory templateDir;
  {
    TTableSession session(templateDir.EngineName(), 111);
    session.UseCompoundFile(templateDir.EngineName() + "\\" + kOffCompound);
    for (const char* name : {"Artikel.dat", "Kunden.dat"}) {
      ASSERT_EQ(CreateRecoveryTable(session, name, 5), 0) << session.Services().ErrorText();
      TCvdTableRelation* table = session.Open(name);
      ASSERT_NE(table, nullptr) << session.Services().ErrorText();
      for (const char* row : {"A", "B"}) {
        ASSERT_GT(AppendRecoveryRecord(*table, row, std::string("Notiz ") + row, "Bild", u"W"), 0);
      }
      session.Drop(*table);
    }
  }
  const std::vector<std::string> before{"A", "B"};
  int64_t writes = 0;
  for (int64_t failAt = 1;; ++failAt) {
    TTempDirectory place;
    for (const auto& entry : std::filesystem::directory_iterator(templateDir.Native())) {
      std::filesystem::copy_file(entry.path(), place.Native() + "/" + entry.path().filename().string());
    }
    const std::string where = "write " + std::to_string(failAt);
    bool failed = false;
    {
      TTableSession writer(place.EngineName(), 222);
      auto compound = std::make_unique<ThvCompoundFileIntf>();
      compound->FileName = place.EngineName() + "\\" + kOffCompound;
      compound->Open();
      auto failing = std::make_unique<TOffFailingWrites>(*compound);
      TOffFailingWrites* fault = failing.get();
      ThvCompoundFileIntf* inner = compound.release();
      writer.Services().SetDatabaseFileSystem(
          ThvFileSystemRef(failing.release(), [inner](ThvFileSystem* f) {
            delete f;
            inner->Close();
            delete inner;
          }));
      writer.Services().SetCompoundDatabase(true);
      TCvdTableRelation* x = writer.Open("Artikel.dat");
      ASSERT_NE(x, nullptr) << writer.Services().ErrorText();
      TCvdTableRelation* y = writer.Open("Kunden.dat");
      ASSERT_NE(y, nullptr) << writer.Services().ErrorText();

      ASSERT_EQ(x->BeginWrite(), 0);
      ASSERT_EQ(AppendRecoveryRecord(*x, "X1", "Notiz X1", "Bild X1", u"X"), 3) << where;
      ASSERT_EQ(x->EndWrite(), 0) << where;

      ASSERT_EQ(y->BeginWrite(), 0);
      ASSERT_EQ(AppendRecoveryRecord(*y, "Y1", std::string(3000, 'y'), std::string(9000, 'b'),
                                     u"Y"),
                3)
          << where;
      fault->Arm(failAt);
      const int32_t result = y->EndWrite();
      failed = fault->Failed;
      fault->Arm(0);
      if (!failed) {
        writes = failAt - 1;
        ASSERT_EQ(result, 0) << where;
        writer.Drop(*y);
        writer.Drop(*x);
        break;
      }
      EXPECT_NE(result, 0) << where << ": the failure was not answered";
      EXPECT_EQ(OffNamesOf(*y), before) << where << ": Y's own view";

      EXPECT_EQ(AppendRecoveryRecord(*x, "X2", "Notiz X2", "Bild X2", u"X"), 4) << where;
      writer.Drop(*y);
      writer.Drop(*x);
    }
    std::string problems;
    EXPECT_EQ(OffReopened(place, "Artikel.dat", problems),
              (std::vector<std::string>{"A", "B", "X1", "X2"}))
        << where;
    EXPECT_EQ(problems, "") << where << ": Artikel";
    problems.clear();
    EXPECT_EQ(OffReopened(place, "Kunden.dat", problems), before) << where;
    EXPECT_EQ(problems, "") << where << ": Kunden";
    if (HasFailure()) break;
  }
  EXPECT_GT(writes, 2) << "Y's flush wrote too little to sweep";
  std::printf("[ figures  ] a failure at each of Y's flush's %lld writes\n",
              static_cast<long long>(writes));
}

}  // namespace
}  // namespace cvd::test

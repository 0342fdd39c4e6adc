// Temporary indexes that the session's link model makes live in the
// session's own directory: never beside the table, never in the table's
// index list or its journal, gone with the model's need or the database;
// and another session's writes reach them all the same.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/session/core/link_model.h"
#include "engine/session/core/tests/session_fixture.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/btree/index_file.h"
#include "engine/storage/table/table_relation.h"
#include "platform/os/directory.h"
#include "platform/os/text_codec.h"

namespace cvd::test {
namespace {

bool Exists(const std::string& engineName) {
  struct stat info {};
  return ::stat(os::NativePath(engineName).c_str(), &info) == 0;
}

// The names in a directory that look like an index of the table.
std::vector<std::string> IndexFilesIn(const std::string& engineDirectory) {
  std::vector<os::TDirEntry> entries;
  std::vector<std::string> found;
  if (!os::ListDirectory(os::NativePath(engineDirectory), entries)) return found;
  for (const os::TDirEntry& e : entries) {
    if (e.Name.find(".ind") != std::string::npos) found.push_back(e.Name);
  }
  return found;
}

class PrivateIndex : public TSessionFixture {
 protected:
  void SetUp() override {
    TSessionFixture::SetUp();
    CreateTable("Customers.dat", {{"Nr", ctLongInt, 0}, {"Name", ctString, 20}});
    CreateTable("Orders.dat", {{"Nr", ctLongInt, 0}, {"Name", ctString, 20}});
    customers = Open("Customers.dat");
    orders = Open("Orders.dat");
    ASSERT_GT(customers, 0);
    ASSERT_GT(orders, 0);
    for (int32_t n = 1; n <= 20; ++n) ASSERT_GT(Append(orders, n % 4, "o"), 0);
    ASSERT_GT(Append(customers, 3, "c"), 0);
  }
  // A temporary link from Orders[Nr] to Customers[Nr], whose Orders side
  // has no index: the model makes one. Its slot.
  int16_t LinkOrders() {
    TCvdAdlModel& model = session_->AdlModel();
    EXPECT_EQ(model.AddTemporaryLink(u"$Orders[Nr]=$Customers[Nr]"), 0);
    model.SetPrimary(static_cast<uint16_t>(customers));
    EXPECT_EQ(model.GetMaster(static_cast<uint16_t>(orders)), customers);
    return model.GetDetailIndexNo(static_cast<uint16_t>(orders));
  }
  TCvdTableRelation& Table(int16_t h) {
    return *session_->TableOf(h);
  }
  // How many records of Orders the index finds under Nr.
  int32_t OrdersWith(int16_t indexNo, int nr) {
    TCvdAccessor accessor(session_->Services(), "Count", orders);
    accessor.SetOrder(TCvdAccessor::kOrderIndex, static_cast<uint8_t>(indexNo));
    const std::u16string key = os::AnsiToWide(std::to_string(nr));
    EXPECT_EQ(accessor.SetRangeText(static_cast<uint8_t>(indexNo), key, ',', key), 0);
    return accessor.RecordCount();
  }

  int16_t customers = 0;
  int16_t orders = 0;
};

TEST_F(PrivateIndex, TheModelsIndexLivesInThePrivateDirectoryServesAndGoes) {
  TCvdTableRelation& table = Table(orders);
  const int16_t before = table.GetLastIndexNo();
  const int16_t indexNo = LinkOrders();
  ASSERT_GT(indexNo, before);
  const std::string name = table.GetIndex(indexNo)->Name();
  EXPECT_EQ(table.ClassifyIndexName(name), 2);
  const std::string privateDir = session_->PrivateDirectory();
  ASSERT_FALSE(privateDir.empty());
  const std::string file = table.GetIndex(indexNo)->FileName();
  EXPECT_EQ(file.rfind(privateDir, 0), 0u) << file;
  EXPECT_TRUE(Exists(file));
  EXPECT_TRUE(IndexFilesIn(dir_.EngineName()).empty()) << "nothing beside the table";
  // Not in the list other sessions read.
  for (const std::string& listed : table.DataFile().IndexNames()) EXPECT_NE(listed, name);
  EXPECT_EQ(OrdersWith(indexNo, 3), 5);
  // A record of this session's own reaches it through its write bracket.
  ASSERT_GT(Append(orders, 3, "new"), 0);
  EXPECT_EQ(OrdersWith(indexNo, 3), 6);

  session_->AdlModel().RemoveTemporaryLinks();
  EXPECT_LT(table.FindIndex(name), 0);
  EXPECT_FALSE(Exists(file));
}

TEST_F(PrivateIndex, TheDatabaseCloseTakesTheDirectoryAndAnIndexLeftInIt) {
  const int16_t indexNo = LinkOrders();
  ASSERT_GT(indexNo, 0);
  const std::string file = Table(orders).GetIndex(indexNo)->FileName();
  const std::string privateDir = session_->PrivateDirectory();
  ASSERT_TRUE(Exists(file));
  session_->CloseDatabase();
  EXPECT_FALSE(Exists(file));
  EXPECT_FALSE(Exists(privateDir));
  EXPECT_TRUE(IndexFilesIn(dir_.EngineName()).empty());
}

// A second session writes the table: it neither sees nor needs the first
// session's index, its records reach the first session's index at its next
// bracket, and the table it leaves behind opens whole in a third session.
TEST_F(PrivateIndex, AnotherSessionsWritesReachTheIndexAndTheTableStaysWhole) {
  const int16_t indexNo = LinkOrders();
  ASSERT_GT(indexNo, 0);
  ASSERT_EQ(OrdersWith(indexNo, 3), 5);

  // The locks this session keeps after its brackets go first.
  session_->ReleaseIdleLocks(0xFFFFFFFF);
  {
    TTableSession other(dir_.EngineName(), 7780);
    TCvdTableRelation* theirs = other.Open("Orders.dat");
    ASSERT_NE(theirs, nullptr) << other.Services().ErrorText();
    EXPECT_EQ(theirs->GetLastIndexNo(), Table(orders).GetLastIndexNo() - 1);
    std::vector<uint8_t> record(theirs->GetRecordSize());
    for (int n = 0; n < 3; ++n) {
      theirs->InitRecord(record.data());
      theirs->PutIntegerValue(record.data(), 1, false, 3);
      ASSERT_EQ(theirs->BeginWrite(), 0) << other.Services().ErrorText();
      ASSERT_GT(theirs->AppendRecord(record.data()), 0) << other.Services().ErrorText();
      theirs->EndWrite();
    }
  }
  EXPECT_EQ(OrdersWith(indexNo, 3), 8);
  ASSERT_GT(Append(orders, 3, "mine"), 0);
  EXPECT_EQ(OrdersWith(indexNo, 3), 9);
  EXPECT_TRUE(IndexFilesIn(dir_.EngineName()).empty());

  session_->ReleaseIdleLocks(0xFFFFFFFF);
  TTableSession reader(dir_.EngineName(), 7790);
  TCvdTableRelation* table = reader.Open("Orders.dat");
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->GetRecordCount(), 24);
  EXPECT_EQ(table->GetLastIndexNo(), Table(orders).GetLastIndexNo() - 1);
}

}  // namespace
}  // namespace cvd::test

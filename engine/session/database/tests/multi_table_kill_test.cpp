// Peer processes run session transactions over two and over three tables of
// a database (a folder, a compound file) and are killed at random moments:
// every table of a transaction holds the same unit afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

#include "engine/foundation/testing/child_process.h"
#include "engine/foundation/testing/test_scale.h"
#include "engine/session/database/tests/database_fixture.h"

namespace cvd::test {
namespace {

class KilledTransactions : public TNoDatabaseFixture, public ::testing::WithParamInterface<int> {
 protected:
  std::string Path() const {
    return GetParam() == kCompoundDatabase ? dir_.EngineName() + "\\Einheiten.cvdd"
                                           : dir_.EngineName() + "\\Einheiten";
  }
  // Each table's "Nr of record 1/record count", the database opened and
  // closed again.
  std::vector<std::string> Units(const std::vector<std::string>& names) {
    std::vector<std::string> units;
    if (OpenAt(Path()) != 0) return {"open: " + session_->Services().ErrorText()};
    for (const std::string& name : names) {
      const int16_t h = Open(name);
      if (h < 0) {
        units.push_back("open " + name + ": " + session_->Services().ErrorText());
        continue;
      }
      TCvdRelation& r = Rel(h);
      std::vector<uint8_t> record(r.GetRecordSize());
      int32_t unit = -1;
      int32_t count = -1;
      if (r.BeginRead() == 0) {
        count = r.GetRecordCount();
        if (count > 0 && r.ReadRecord(1, record.data()) == 0)
          r.GetIntegerValue(record.data(), 1, unit);
        r.EndRead();
      }
      units.push_back(std::to_string(unit) + "/" + std::to_string(count));
    }
    CloseDatabase(*session_);
    return units;
  }
};

TEST_P(KilledTransactions, LeaveEveryTableOfATransactionAtOneUnit) {
  ASSERT_EQ(CreateDatabase(*session_, GetParam(), Path(), false, 1, u""), 0)
      << session_->Services().ErrorText();
  ASSERT_EQ(OpenAt(Path()), 0) << session_->Services().ErrorText();
  const std::vector<std::string> all = {"Konto", "Buchung", "Beleg", "Saldo", "Notiz"};
  for (const std::string& name : all) {
    ASSERT_EQ(Create(name, {Field("Nr", ctLongInt), Field("Name", ctString, 20)}), 0) << name;
    const int16_t h = Open(name);
    ASSERT_GT(h, 0) << session_->Services().ErrorText();
    ASSERT_EQ(Append(h, 0, "alt"), 1);
  }
  CloseDatabase(*session_);

  std::mt19937 random(57);
  for (const size_t kind : {size_t{2}, size_t{3}}) {
    // The two-table kind takes the first two tables, the three-table kind
    // the other three.
    const std::vector<std::string> names(all.begin() + (kind == 2 ? 0 : 2),
                                         all.begin() + (kind == 2 ? 2 : 5));
    const int kills = 3 * testing_support::TestScale();
    int mismatches = 0;
    int progressed = 0;
    std::string last = "0/1";
    for (int round = 0; round < kills; ++round) {
      {
        testing_support::TChildProcess peer(CVD_DATABASE_PEER_PATH);
        peer.WriteLine("open " + Path());
        ASSERT_EQ(peer.ReadLine(), "0");
        std::string handles;
        for (const std::string& name : names) {
          peer.WriteLine("table " + name);
          const std::string h = peer.ReadLine();
          ASSERT_GT(std::stoi(h), 0) << name;
          handles += " " + h;
        }
        peer.WriteLine("units " + std::to_string(1000 * (round + 1)) + " 100000" + handles);
        std::this_thread::sleep_for(std::chrono::milliseconds(30 + random() % 250));
        peer.Kill();
      }
      const std::vector<std::string> units = Units(names);
      const bool same = units.size() == names.size() &&
                        std::all_of(units.begin(), units.end(),
                                    [&](const std::string& u) { return u == units.front(); });
      EXPECT_TRUE(same) << "round " << round << ": " << units.front() << " / " << units.back();
      mismatches += same ? 0 : 1;
      progressed += units.front() != last ? 1 : 0;
      last = units.front();
    }
    EXPECT_GT(progressed, 0);
    std::printf("[ figures  ] %s, %zu tables: %d kills, %d mismatches, %d with progress\n",
                GetParam() == kCompoundDatabase ? "compound" : "directory", kind, kills,
                mismatches, progressed);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, KilledTransactions, ::testing::Values(0, kCompoundDatabase),
                         [](const auto& info) {
                           return std::string(info.param == 0 ? "Directory" : "CompoundFile");
                         });

}  // namespace
}  // namespace cvd::test

// Peer processes run session transactions over two and over three tables of
// a database (a folder, a compound file), through record operations or
// through SQL statements, and are killed at random moments: every table of
// a transaction holds the same unit afterwards, the one before the
// transaction that ran or the one it wrote, never an older one.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <tuple>

#include "engine/foundation/testing/child_process.h"
#include "engine/foundation/testing/test_scale.h"
#include "engine/session/database/tests/database_fixture.h"

namespace cvd::test {
namespace {

// The database kind (0 a folder, or kCompoundDatabase) and whether the
// peer writes by SQL statements rather than record operations.
class KilledTransactions : public TNoDatabaseFixture,
                           public ::testing::WithParamInterface<std::tuple<int, bool>> {
 protected:
  int Kind() const { return std::get<0>(GetParam()); }
  bool BySql() const { return std::get<1>(GetParam()); }
  std::string Path() const {
    return Kind() == kCompoundDatabase ? dir_.EngineName() + "\\Einheiten.cvdd"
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
  ASSERT_EQ(CreateDatabase(*session_, Kind(), Path(), false, 1, u""), 0)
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
    int lastUnit = 0;
    for (int round = 0; round < kills; ++round) {
      const int from = 1000 * (round + 1);
      constexpr int kUnitsPerRound = 100000;
      {
        testing_support::TChildProcess peer(CVD_DATABASE_PEER_PATH);
        peer.WriteLine("open " + Path());
        ASSERT_EQ(peer.ReadLine(), "0");
        std::string tables;
        if (BySql()) {
          std::string list;
          for (const std::string& name : names) list += " " + name;
          peer.WriteLine("prepare" + list);
          ASSERT_EQ(peer.ReadLine(), "0");
        } else {
          for (const std::string& name : names) {
            peer.WriteLine("table " + name);
            const std::string h = peer.ReadLine();
            ASSERT_GT(std::stoi(h), 0) << name;
            tables += " " + h;
          }
        }
        peer.WriteLine((BySql() ? "sql " : "units ") + std::to_string(from) + " " +
                       std::to_string(kUnitsPerRound) + tables);
        // Most kills come a random while after the round's first commit, so
        // every round gets somewhere however loaded the machine is; every
        // third comes blind, possibly before anything was committed.
        if (round % 3 != 2) {
          ASSERT_EQ(peer.ReadLine(), "committed");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 250));
        peer.Kill();
      }
      const std::vector<std::string> units = Units(names);
      const bool same = units.size() == names.size() &&
                        std::all_of(units.begin(), units.end(),
                                    [&](const std::string& u) { return u == units.front(); });
      // Before the round's transaction ran (the last seen), or one of its.
      const int unit = std::atoi(units.front().c_str());
      const bool known = unit == lastUnit || (unit >= from && unit < from + kUnitsPerRound);
      EXPECT_TRUE(same && known) << "round " << round << " (from " << from << ", last "
                                 << lastUnit << "): " << units.front() << " / " << units.back();
      mismatches += same && known ? 0 : 1;
      if (known) lastUnit = unit;
      progressed += units.front() != last ? 1 : 0;
      last = units.front();
    }
    EXPECT_GT(progressed, 0);
    std::printf("[ figures  ] %s, %s, %zu tables: %d kills, %d mismatches, %d with progress\n",
                Kind() == kCompoundDatabase ? "compound" : "directory",
                BySql() ? "sql" : "records", kind, kills, mismatches, progressed);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, KilledTransactions,
                         ::testing::Combine(::testing::Values(0, kCompoundDatabase),
                                            ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param) == 0 ? "Directory"
                                                                           : "CompoundFile") +
                                  (std::get<1>(info.param) ? "Sql" : "Records");
                         });

}  // namespace
}  // namespace cvd::test

// A cursor that stays right while another process changes its table: a
// filtered, index-ordered cursor with marks in this process, the other
// session in a process of its own (posix_spawn) appending, modifying and
// deleting records. After each round of changes the cursor synchronises, and
// its view, its marks and its current record must equal a model recomputed
// from the table.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <set>

#include "engine/foundation/testing/child_process.h"
#include "engine/foundation/testing/test_scale.h"
#include "engine/storage/access/tests/cursor_fixture.h"
#include "platform/os/clock.h"

namespace cvd::test {
namespace {

using TC = TCvdCursor;

class CursorTwoProcesses : public CursorOnTable {
 protected:
  // What the session's unlock thread does between two calls: the levels
  // kept by the brackets go back, so that the other process may write.
  void Idle() { table->DelayedUnlock(os::TickCount() + 1000); }
  int Peer(const std::string& line) {
    Idle();
    peer.WriteLine(line);
    const std::string reply = peer.ReadLine();
    return reply.empty() ? -99999 : std::stoi(reply);
  }

  // The table as this test believes it to be: (Name, Nr) by record number
  // - 1, changed exactly as the table renumbers (the last record moves
  // into a deleted number).
  struct TRow {
    std::string Name;
    int32_t Nr;
  };
  std::vector<TRow> model;

  void CheckModelAgainstTable() {
    ASSERT_EQ(table->GetRecordCount(), static_cast<int32_t>(model.size()));
    for (size_t i = 0; i < model.size(); ++i) {
      const auto r = static_cast<int32_t>(i + 1);
      ASSERT_EQ(NameOf(r), model[i].Name) << r;
      ASSERT_EQ(NrOf(r), model[i].Nr) << r;
    }
  }
  // The names of the records meeting Nr >= Low in key order of ByNr (equal
  // keys by record number), optionally only those in Names.
  std::vector<std::string> Ordered(int32_t low, const std::set<std::string>* names) {
    std::vector<std::pair<std::pair<int32_t, int32_t>, std::string>> rows;
    for (size_t i = 0; i < model.size(); ++i) {
      if (model[i].Nr < low) continue;
      if (names != nullptr && names->count(model[i].Name) == 0) continue;
      rows.push_back({{model[i].Nr, static_cast<int32_t>(i + 1)}, model[i].Name});
    }
    std::sort(rows.begin(), rows.end());
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row.second);
    return out;
  }
  std::vector<std::string> NamesOf(const std::vector<int32_t>& recordNos) {
    std::vector<std::string> names;
    for (int32_t r : recordNos) names.push_back(NameOf(r));
    return names;
  }
  int32_t RecordOfName(const std::string& name) {
    for (size_t i = 0; i < model.size(); ++i) {
      if (model[i].Name == name) return static_cast<int32_t>(i + 1);
    }
    return 0;
  }

  testing_support::TChildProcess peer{CVD_ACCESS_PEER_PATH};
};

TEST_F(CursorTwoProcesses, AFilteredOrderedMarkedCursorFollowsTheOtherProcesssChanges) {
  std::mt19937 random(2181);
  int named = 0;
  auto newName = [&] { return "R" + std::to_string(++named); };
  for (int i = 0; i < 60; ++i) {
    model.push_back({newName(), static_cast<int32_t>(random() % 300)});
    Insert(model.back().Nr, model.back().Name);
  }
  TCvdCursor& c = OpenOn("Beobachter");
  ASSERT_EQ(c.SetOrderIndex("ByNr"), kApiOk);
  ASSERT_EQ(c.SetFilter(u"Nr >= 100", TC::kMarkAdd), kApiOk);
  ASSERT_EQ(c.SetFilterActive(true), kApiOk);
  ASSERT_EQ(NamesOf(Live(c.Accessor().Marks())), Ordered(100, nullptr));
  ASSERT_GT(c.MarkByCondition(u"Nr <= 200", TC::kMarkAdd, nullptr), 0);
  std::set<std::string> marked;
  for (const std::string& name : NamesOf(Live(c.Marks()))) marked.insert(name);
  // The cursor stands on a record that the other process leaves alone.
  const std::string standOn = Ordered(100, nullptr)[3];
  ASSERT_EQ(c.GotoRecord(RecordOfName(standOn)), RecordOfName(standOn));

  ASSERT_EQ(Peer("session " + dir.EngineName()), 0);
  ASSERT_EQ(Peer("open Kunden.dat"), 0);
  const int rounds = 3 * testing_support::TestScale();
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (int i = 0; i < 8; ++i) {
      model.push_back({newName(), static_cast<int32_t>(random() % 300)});
      ASSERT_EQ(Peer("new"), 0);
      ASSERT_EQ(Peer("setnr " + std::to_string(model.back().Nr)), 0);
      ASSERT_EQ(Peer("setname " + model.back().Name), 0);
      ASSERT_EQ(Peer("post"), 0);
    }
    auto pick = [&] {
      int32_t r = 0;
      do {
        r = static_cast<int32_t>(random() % model.size()) + 1;
      } while (model[size_t(r - 1)].Name == standOn);
      return r;
    };
    for (int i = 0; i < 6; ++i) {
      const int32_t r = pick();
      model[size_t(r - 1)].Nr = static_cast<int32_t>(random() % 300);
      ASSERT_EQ(Peer("goto " + std::to_string(r)), 0);
      ASSERT_EQ(Peer("edit"), 0);
      ASSERT_EQ(Peer("setnr " + std::to_string(model[size_t(r - 1)].Nr)), 0);
      ASSERT_EQ(Peer("post"), 0);
    }
    for (int i = 0; i < 5; ++i) {
      const int32_t r = pick();
      ASSERT_EQ(Peer("goto " + std::to_string(r)), 0);
      ASSERT_EQ(Peer("delete"), 0);
      marked.erase(model[size_t(r - 1)].Name);
      model[size_t(r - 1)] = model.back();
      model.pop_back();
    }

    EXPECT_EQ(c.Synchronize(true), 1);
    CheckModelAgainstTable();
    EXPECT_EQ(NameOf(c.GetRecordNo()), standOn) << "the current record";
    EXPECT_EQ(NamesOf(Live(c.Accessor().Marks())), Ordered(100, nullptr)) << "the view";
    EXPECT_EQ(NamesOf(Live(c.Marks())), Ordered(INT32_MIN, &marked)) << "the marks";
    EXPECT_EQ(NamesOf(View(c)), Ordered(100, nullptr)) << "walked";
    ASSERT_EQ(c.GotoRecord(RecordOfName(standOn)), RecordOfName(standOn));
    EXPECT_TRUE(c.IsConsistent());
  }
}

}  // namespace
}  // namespace cvd::test

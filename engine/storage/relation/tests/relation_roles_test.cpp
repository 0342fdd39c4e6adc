// The relation as an aggregate of roles: what a relation lacking a role
// answers for each of that role's operations, and wrappers that share their
// target's roles or replace one operation of one.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/storage/relation/forwarding_relation.h"
#include "engine/storage/relation/fulltext_result.h"
#include "engine/storage/testing/table/relation_doubles.h"

namespace cvd::test {
namespace {

// Records and columns only: one record of four bytes, no other role.
class TSourceOnlyRelation final : public TCvdRelation,
                                  public ICvdRecordSource,
                                  public ICvdRelationSchema {
 public:
  explicit TSourceOnlyRelation(TCvdServices& services) : TCvdRelation(services) {
    // The roles not named here stay null, and that is what makes the relation answer for them as
    // absent.
    SetRoles({.Source = this, .Schema = this});
  }
  bool IsOpen() override { return true; }
  bool IsReadOnly() override { return true; }
  bool IsExclusive() override { return false; }
  bool IsQueryResult() override { return false; }
  void GetFileName(std::string& name) override { name = "only.dat"; }
  void GetName(std::string& name) override { name = "only"; }
  void GetFullPath(std::string& path) override { path.clear(); }
  int16_t DoOpen(bool) override { return 0; }

  uint16_t GetRecordSize() override { return 4; }
  // The single record has number 1, so it is first and last at once, and 0 from the next and prior
  // calls means there is no further one.
  int32_t GetRecordCount() override { return 1; }
  int32_t FirstRecordNo() override { return 1; }
  int32_t NextRecordNo(int32_t) override { return 0; }
  int32_t PriorRecordNo(int32_t) override { return 0; }
  int32_t LastRecordNo() override { return 1; }
  int16_t ReadRecord(int32_t, uint8_t* buffer) override {
    // The 7 marks that a read through the base class really arrived here.
    buffer[0] = 7;
    return 0;
  }
  int16_t InitRecord(uint8_t* buffer) override {
    buffer[0] = 0;
    return 0;
  }

  uint16_t GetLevel() override { return 5; }
  int32_t GetCheckCount() override { return 0; }
  // With a count of 0 no number is valid. The exception is deliberately of another type than
  // ECvdEngine, so it cannot pass for the answer of an absent role.
  TCvdCheckDef& GetCheck(int32_t) override { throw std::out_of_range("check"); }
  int32_t GetForeignKeyCount() override { return 0; }
  TCvdEngineForeignKeyDef& GetForeignKey(int32_t) override { throw std::out_of_range("key"); }
  int16_t FindColumn(std::string_view) override { return 0; }
  int16_t GetColumnOrigin(int16_t, std::string& table, std::string& column) override {
    table.clear();
    column.clear();
    return 0;
  }
  void GetIdIndexFields(TCvdIndexFields& fields) override { fields = {}; }
};

// One operation of an absent role: Run calls it and answers what it
// answered as a number; Raises: it must raise ECvdEngine 117 instead.
struct TAbsentCase {
  const char* operation;
  bool raises;
  // Compared only when raises is false; the raising cases just carry a 0 here.
  int64_t answer;
  // Takes the base class, so each call goes through the relation's own forwarding and not straight
  // to a role.
  std::function<int64_t(TCvdRelation&)> run;
};

std::vector<TAbsentCase> AbsentRoleCases() {
  // Static, because the lambdas capture nothing and run only after this function has returned;
  // locals would be gone by then.
  static uint8_t buffer[16];
  static std::string text;
  static std::u16string wide;
  static TCvdFulltextResult found("ft", u"word", 0);
  return {
      // record store
      {"AppendRecord", true, 0, [](TCvdRelation& r) { return r.AppendRecord(buffer); }},
      {"ModifyRecord", true, 0, [](TCvdRelation& r) { return r.ModifyRecord(buffer, buffer, 1); }},
      {"DeleteRecord", true, 0, [](TCvdRelation& r) { return r.DeleteRecord(buffer, 1); }},
      {"DeleteAll", true, 0, [](TCvdRelation& r) { return r.DeleteAll(); }},
      {"ValidateRecord", true, 0, [](TCvdRelation& r) { return r.ValidateRecord(buffer, 0xFF); }},
      // AutoInc values
      {"AssignAutoInc", true, 0, [](TCvdRelation& r) { return r.AssignAutoInc(buffer); }},
      {"AdjustAutoInc", true, 0, [](TCvdRelation& r) { return r.AdjustAutoInc(buffer); }},
      {"ReleaseAutoInc", false, 0,
       [](TCvdRelation& r) {
         // Operations without a result answer a fixed 0, so that one signature serves the whole
         // table.
         r.ReleaseAutoInc(5);
         return int64_t{0};
       }},
      {"GetNextAutoInc", false, 0, [](TCvdRelation& r) { return r.GetNextAutoInc(); }},
      // indexes
      {"GetFirstIndexNo", false, 0, [](TCvdRelation& r) { return r.GetFirstIndexNo(); }},
      {"GetLastIndexNo", false, -1, [](TCvdRelation& r) { return r.GetLastIndexNo(); }},
      {"GetIndex", false, 0,
       [](TCvdRelation& r) { return int64_t{r.GetIndex(0) == nullptr ? 0 : 1}; }},
      {"AddIndex", true, 0, [](TCvdRelation& r) { return r.AddIndex("i"); }},
      {"SetupIndex", true, 0,
       [](TCvdRelation& r) {
         // Where a void operation has to raise, the return after it is not reached; arriving there
         // is reported as a failure by the test.
         r.SetupIndex(1, "i");
         return int64_t{0};
       }},
      {"RemoveIndex", true, 0,
       [](TCvdRelation& r) {
         r.RemoveIndex(1);
         return int64_t{0};
       }},
      {"IndexListChanged", false, 0,
       [](TCvdRelation& r) {
         r.IndexListChanged();
         return int64_t{0};
       }},
      {"IndexRemoved", false, 0,
       [](TCvdRelation& r) {
         // Unlike RemoveIndex above, this one must pass quietly when there are no indexes.
         r.IndexRemoved(1);
         return int64_t{0};
       }},
      {"GetIndexPageSize", false, 100000, [](TCvdRelation& r) { return r.GetIndexPageSize(); }},
      {"CheckIndexes", false, 0, [](TCvdRelation& r) { return r.CheckIndexes(r); }},
      {"FindFullTextIndex", false, 0, [](TCvdRelation& r) { return r.FindFullTextIndex("ft"); }},
      {"FullTextSearch", true, 0,
       [](TCvdRelation& r) { return r.FullTextSearch(u"ft", u"word", 0, 0, found); }},
      {"GetIdText", true, 0, [](TCvdRelation& r) { return r.GetIdText(1, wide); }},
      // memos and blobs
      {"GetBlobSize", false, 0, [](TCvdRelation& r) { return r.GetBlobSize(1, 1); }},
      {"GetMemoSize", false, 0, [](TCvdRelation& r) { return r.GetMemoSize(1, 1); }},
      {"GetBlobType", false, 0, [](TCvdRelation& r) { return r.GetBlobType(1, 1); }},
      {"ReadMemo", true, 0, [](TCvdRelation& r) { return r.ReadMemo(1, 1, text, false, 10); }},
      {"ReadBlob", true, 0, [](TCvdRelation& r) { return r.ReadBlob(1, 1, text); }},
      {"ReadWideMemo", true, 0, [](TCvdRelation& r) { return r.ReadWideMemo(1, 1, wide); }},
      {"WriteMemo", true, 0, [](TCvdRelation& r) { return r.WriteMemo(buffer, 1, "m"); }},
      {"WriteBlob", true, 0, [](TCvdRelation& r) { return r.WriteBlob(buffer, 1, "b"); }},
      {"WriteWideMemo", true, 0, [](TCvdRelation& r) { return r.WriteWideMemo(buffer, 1, u"w"); }},
      // brackets and locks
      {"RefreshIfChanged", false, 0, [](TCvdRelation& r) { return int64_t{r.RefreshIfChanged()}; }},
      {"TryBeginWrite", true, 0, [](TCvdRelation& r) { return r.TryBeginWrite(); }},
      {"LockTable", true, 0, [](TCvdRelation& r) { return r.LockTable(); }},
      {"UnlockTable", true, 0, [](TCvdRelation& r) { return r.UnlockTable(); }},
      {"LockRecord", true, 0, [](TCvdRelation& r) { return r.LockRecord(1, nullptr); }},
      {"MoveRecordLock", true, 0,
       [](TCvdRelation& r) {
         r.MoveRecordLock(1, 2);
         return int64_t{0};
       }},
      {"UnlockRecord", true, 0,
       [](TCvdRelation& r) {
         r.UnlockRecord(1);
         return int64_t{0};
       }},
      {"ReadLockCount", false, 0, [](TCvdRelation& r) { return r.ReadLockCount(); }},
      {"WriteLockCount", false, 0, [](TCvdRelation& r) { return r.WriteLockCount(); }},
      {"BeginRead", true, 0, [](TCvdRelation& r) { return r.BeginRead(); }},
      {"BeginWrite", true, 0, [](TCvdRelation& r) { return r.BeginWrite(); }},
      {"EndRead", true, 0, [](TCvdRelation& r) { return r.EndRead(); }},
      {"EndWrite", true, 0, [](TCvdRelation& r) { return r.EndWrite(); }},
      {"Flush", true, 0, [](TCvdRelation& r) { return r.Flush(true); }},
      // shared files
      {"GetLockInfo", true, 0, [](TCvdRelation& r) { return r.GetLockInfo(); }},
      {"TryBeginRead", true, 0, [](TCvdRelation& r) { return r.TryBeginRead(); }},
      {"Reload", true, 0,
       [](TCvdRelation& r) {
         // Passes plain numbers, as the call has to raise before they could matter.
         r.Reload(0, 0, 1);
         return int64_t{0};
       }},
      {"DiscardBuffers", true, 0, [](TCvdRelation& r) { return r.DiscardBuffers(); }},
  };
}

TEST(RelationRoles, ARelationWithoutARoleAnswersTheAbsentRoleContract) {
  TCvdServices services(1);
  TSourceOnlyRelation relation(services);
  // Optional roles are handed out as pointers, where null means absent. Source and Schema come as
  // references below, so a relation has to bring those two along.
  EXPECT_EQ(relation.Store(), nullptr);
  EXPECT_EQ(relation.AutoIncValues(), nullptr);
  EXPECT_EQ(relation.Indexes(), nullptr);
  EXPECT_EQ(relation.Blobs(), nullptr);
  EXPECT_EQ(relation.Locking(), nullptr);
  EXPECT_EQ(relation.SharedFiles(), nullptr);
  EXPECT_EQ(&relation.Source(), static_cast<ICvdRecordSource*>(&relation));
  EXPECT_EQ(&relation.Schema(), static_cast<ICvdRelationSchema*>(&relation));

  TCvdRelation& base = relation;
  for (const TAbsentCase& c : AbsentRoleCases()) {
    SCOPED_TRACE(c.operation);
    // A raising case may leave its error code behind, and the next neutral case expects to find 0.
    services.ClearError();
    if (c.raises) {
      try {
        c.run(base);
        // Records the failure without leaving the loop, so the remaining operations are still
        // tried.
        ADD_FAILURE() << "answered instead of raising";
      } catch (const ECvdEngine& e) {
        // Only ECvdEngine is caught: an exception of any other type ends the test as a failure.
        EXPECT_EQ(e.ErrorCode(), kErrLevelUnsupported);
      }
    } else {
      // The neutral answers are not all zero: the last index number is -1, so a loop from the
      // first number 0 up to it does not run at all.
      EXPECT_EQ(c.run(base), c.answer);
      EXPECT_EQ(services.ErrorCode(), 0) << "a neutral answer records nothing";
    }
  }
  // The index file name is still the one the file would have.
  std::string fileName;
  // Needs no index role, since it is put together from names alone: the relation name "only", an
  // exclamation mark, the index name and .ind.
  base.GetIndexFileName("i", fileName);
  EXPECT_EQ(fileName, "only!i.ind");
  // The roles it has answer through the relation.
  uint8_t record[4] = {};
  // The buffer starts out zeroed, so the 7 checked next can only come from the relation's
  // ReadRecord.
  EXPECT_EQ(base.ReadRecord(1, record), 0);
  EXPECT_EQ(record[0], 7);
  EXPECT_EQ(base.GetLevel(), 5);
}

// A wrapper that shares every role of its target.
class TSharingWrapper final : public TCvdForwardingRelation {
 public:
  using TCvdForwardingRelation::TCvdForwardingRelation;
};

// A wrapper whose brackets are the target's but counts the read brackets
// it opens.
class TCountingWrapper final : public TCvdForwardingRelation {
 public:
  // Takes a copy of the target's role table, replaces the one entry for locking and installs the
  // result. The other entries keep pointing at the target's own objects, so the target must
  // outlive the wrapper.
  TCountingWrapper(TCvdServices& services, TCvdRelation& target)
      : TCvdForwardingRelation(services, target), locking_(target, readsBegun) {
    TCvdRelationRoles roles = target.Roles();
    // Points at a member of this very wrapper, so the entry is valid only as long as the wrapper
    // lives.
    roles.Locking = &locking_;
    SetRoles(roles);
  }
  // Declared ahead of locking_, which is given a reference to it, so the counter is already set to
  // 0 when locking_ is built.
  int readsBegun = 0;

 private:
  class TLocking final : public TCvdForwardingLocking {
   public:
    // Both the forwarding base and the counter refer to objects owned elsewhere; nothing is
    // copied.
    TLocking(TCvdRelation& target, int& count) : TCvdForwardingLocking(target), count_(count) {}
    int16_t BeginRead() override {
      // Counted before the call is passed on, so a bracket that the target refuses would count as
      // well.
      ++count_;
      return TCvdForwardingLocking::BeginRead();
    }

   private:
    // A reference, so the total lives in the wrapper itself, where the tests read it.
    int& count_;
  };
  TLocking locking_;
};

class RelationWrapper : public ::testing::Test {
 protected:
  // Leaves the target open with one record in it. The check on Open is an EXPECT because the
  // ASSERT forms return from the function, which a constructor does not allow.
  RelationWrapper() : services(1), target(services, 5, "Ziel.dat") {
    target.AddColumnPrototype(std::make_unique<TCvdColumnDef>("Nr", 0u, ctLongInt));
    target.SetAccessMode(kamInsert | kamModify | kamDelete);
    EXPECT_EQ(target.Open(false), 0);
    std::vector<uint8_t> record(target.GetRecordSize(), 0);
    // A mark the tests look for when they read record 1 through a wrapper.
    record[1] = 42;
    // Put straight into the double's record list, so the setup does not depend on AppendRecord or
    // a write bracket.
    target.Records().push_back(record);
  }
  TCvdServices services;
  TMemoryRelation target;
};

TEST_F(RelationWrapper, SharesEveryRoleOfItsTarget) {
  TSharingWrapper wrapper(services, target);
  // Compared pointer by pointer: sharing means the very same role objects, not equal ones.
  const TCvdRelationRoles& mine = wrapper.Roles();
  const TCvdRelationRoles& theirs = target.Roles();
  EXPECT_EQ(mine.Source, theirs.Source);
  EXPECT_EQ(mine.Schema, theirs.Schema);
  EXPECT_EQ(mine.Store, theirs.Store);
  EXPECT_EQ(mine.AutoInc, theirs.AutoInc);
  EXPECT_EQ(mine.Indexes, theirs.Indexes);
  EXPECT_EQ(mine.Blobs, theirs.Blobs);
  EXPECT_EQ(mine.Locking, theirs.Locking);
  EXPECT_EQ(mine.SharedFiles, theirs.SharedFiles);
  EXPECT_EQ(&wrapper.Target(), &target);

  // The wrapper has to be opened although its target is open already, because it builds a column
  // list of its own.
  ASSERT_EQ(wrapper.Open(false), 0);
  EXPECT_EQ(wrapper.ColumnCount(), 1);
  // Same number of columns but different objects, so a definition taken from the wrapper is not
  // the target's.
  EXPECT_NE(&wrapper.GetColumnDef(1), &target.GetColumnDef(1)) << "its own copy";
  std::vector<uint8_t> record(wrapper.GetRecordSize());
  EXPECT_EQ(wrapper.ReadRecord(1, record.data()), 0);
  EXPECT_EQ(record[1], 42);
  EXPECT_EQ(wrapper.BeginRead(), 0);
  // The bracket was opened through the wrapper and is counted at the target: there is one lock
  // state, not two.
  EXPECT_EQ(target.ReadLockCount(), 1);
  EXPECT_EQ(wrapper.EndRead(), 0);
  // Identity questions go to the target.
  std::string name;
  // The wrapper was given no file name; the answer comes from the target's "Ziel.dat".
  wrapper.GetFileName(name);
  EXPECT_EQ(name, "Ziel.dat");
  EXPECT_TRUE(wrapper.IsOpen());
}

TEST_F(RelationWrapper, OverridingOneOperationOfOneRoleChangesOnlyThat) {
  TCountingWrapper wrapper(services, target);
  // Locking is the one role that differs; the role entries compared next are still the target's.
  EXPECT_NE(wrapper.Locking(), target.Locking());
  EXPECT_EQ(wrapper.Roles().Source, target.Roles().Source);
  EXPECT_EQ(wrapper.Roles().Store, target.Roles().Store);

  // The call runs through the replaced role, which counts it and then opens the target's bracket.
  // That is why the wrapper's counter and the target's lock count both show 1.
  EXPECT_EQ(wrapper.BeginRead(), 0);
  EXPECT_EQ(wrapper.readsBegun, 1);
  EXPECT_EQ(target.ReadLockCount(), 1) << "still the target's bracket";
  // ReadLockCount is not overridden in the replaced role, so it is answered by the target.
  EXPECT_EQ(wrapper.ReadLockCount(), 1);
  EXPECT_EQ(wrapper.EndRead(), 0);
  EXPECT_EQ(target.ReadLockCount(), 0);
  // Write brackets pass through the inherited forwarding and must leave the read counter at 1.
  EXPECT_EQ(wrapper.BeginWrite(), 0);
  EXPECT_EQ(wrapper.EndWrite(), 0);
  EXPECT_EQ(wrapper.readsBegun, 1);
  // Reading through the target directly is not counted.
  EXPECT_EQ(target.BeginRead(), 0);
  // Closes the bracket opened on the target just above, so the test ends with none left open.
  EXPECT_EQ(target.EndRead(), 0);
  EXPECT_EQ(wrapper.readsBegun, 1);
}

TEST_F(RelationWrapper, AForwardingRoleOverARelationLackingItKeepsTheAbsentAnswers) {
  TSourceOnlyRelation bare(services);
  // The forwarding role is used on its own here, without a wrapper around it, over a relation
  // whose Indexes() is null. It must not follow that null pointer but give the relation's answers
  // for an absent role.
  TCvdForwardingIndexes indexes(bare);
  EXPECT_EQ(indexes.GetIndex(0), nullptr);
  EXPECT_EQ(indexes.GetLastIndexNo(), -1);
  try {
    // Changing operations keep raising through the forwarder, while the two queries above stay
    // neutral.
    indexes.SetupIndex(0, "i");
    ADD_FAILURE() << "answered instead of raising";
  } catch (const ECvdEngine& e) {
    EXPECT_EQ(e.ErrorCode(), kErrLevelUnsupported);
  }
}

}  // namespace
}  // namespace cvd::test

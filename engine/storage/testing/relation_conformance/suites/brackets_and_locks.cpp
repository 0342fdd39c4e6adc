// The brackets-and-locks suite (see relation_conformance.h for the contract).
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/storage/testing/relation_conformance/relation_conformance.h"

namespace cvd::test {
namespace {

// An observer that edits one record (0: none), as an accessor in edit
// state does.
class TEditingObserver final : public ICvdRelationObserver {
 public:
  void GetObserverName(std::string& name) override { name = "Bearbeiter"; }
  void RecordMoved(int32_t, int32_t) override {}
  void RecordChanged(int32_t) override {}
  void RecordsRefreshed() override {}
  void AllRecordsDeleted() override {}
  void CanRemoveIndex(int8_t, bool&) override {}
  void IndexRemoved(int8_t) override {}
  bool IsEditingRecord(int32_t recordNo) override { return editing != 0 && recordNo == editing; }

  int32_t editing = 0;
};

}  // namespace

TEST_P(BracketsAndLocksConformance, BracketsNestAndAreCounted) {
  TCvdRelation& r = Make(NumbersAndNames());
  const uint16_t reads = r.ReadLockCount(), writes = r.WriteLockCount();
  ASSERT_EQ(r.BeginRead(), 0);
  ASSERT_EQ(r.BeginRead(), 0);
  EXPECT_EQ(r.ReadLockCount(), reads + 2);
  ASSERT_EQ(r.BeginWrite(), 0);
  EXPECT_EQ(r.WriteLockCount(), writes + 1);
  EXPECT_EQ(r.EndWrite(), 0);
  EXPECT_EQ(r.WriteLockCount(), writes);
  EXPECT_EQ(r.EndRead(), 0);
  EXPECT_EQ(r.EndRead(), 0);
  EXPECT_EQ(r.ReadLockCount(), reads);
  EXPECT_EQ(r.LockTable(), 0);
  EXPECT_EQ(r.UnlockTable(), 0);
  EXPECT_EQ(r.Flush(false), 0);
}

TEST_P(BracketsAndLocksConformance, ARecordAnotherEditsIsRefusedUntilItIsDone) {
  TCvdRelation& r = Make(NumbersAndNames());
  TEditingObserver editor, other;
  r.AddObserver(&editor);
  r.AddObserver(&other);
  ASSERT_EQ(r.LockRecord(2, &editor), 0);
  editor.editing = 2;
  EXPECT_EQ(r.LockRecord(2, &other), -kErrRecordLocked);
  editor.editing = 0;
  r.UnlockRecord(2);
  EXPECT_EQ(r.LockRecord(2, &other), 0);
  r.UnlockRecord(2);
  r.RemoveObserver(&other);
  r.RemoveObserver(&editor);
}

// A relation that this suite runs on declares the role, so that code asking
// for it finds it.
TEST_P(BracketsAndLocksConformance, TheRelationDeclaresTheRole) {
  EXPECT_NE(Make(NumbersAndNames()).Locking(), nullptr);
}

}  // namespace cvd::test

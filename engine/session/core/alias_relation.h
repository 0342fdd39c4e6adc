// TCvdVirtualRelation: an alias relation, a second name and handle for a
// relation already open in the session. Accessors on it move on their own,
// while every record, index, blob, memo and lock is the target's: each data
// operation goes to the target unchanged. The alias keeps for itself its
// name, its open state, a copy of the target's column definitions, its work
// record and its own observers. Its roles are the target's own objects,
// but for the index role: that one forwards every operation to the target
// except IndexRemoved, which the alias answers itself with nothing. An
// index removal is stored and told by the relation that removed the index;
// the alias's observers hear of the target's through the observer link.
//
// From construction to destruction its observer link is registered on the
// target, open or not, so that what the target tells its observers (moved
// and changed records, removed indexes, edit checks) reaches the accessors
// on the alias as well.
//
// Ownership: the target is not owned; the session owns both and closes the
// alias before the target (the target refuses to close while an alias
// names it).
#pragma once

#include <string>

#include "engine/storage/relation/forwarding_relation.h"

namespace cvd {

class TCvdVirtualRelation final : public TCvdForwardingRelation {
 public:
  // Closed and without columns; the observer link is registered on Target.
  TCvdVirtualRelation(TCvdServices& services, TCvdRelation& target, std::string name);
  ~TCvdVirtualRelation() override;

  // "VirtualRelation_" and the relation's name.
  void GetObserverName(std::string& name);

  // ---- answered by the alias itself ------------------------------------------
  bool IsOpen() override { return open_; }
  void GetFileName(std::string& name) override { name = aliasName_; }
  void GetName(std::string& name) override { name = aliasName_; }
  // Copies the target's columns when it has none, its access mode and
  // AutoInc column; sizes the work record. Always 0.
  int16_t DoOpen(bool tolerant) override;
  int16_t Close() override;

 private:
  // The alias as an observer of its target: what the target tells it goes
  // to every observer of the alias, in the order they registered. A member
  // of its own because the observer's IndexRemoved is not the relation's.
  class TObserverLink final : public ICvdRelationObserver {
   public:
    explicit TObserverLink(TCvdVirtualRelation& owner) : owner_(owner) {}
    void GetObserverName(std::string& name) override { owner_.GetObserverName(name); }
    void RecordMoved(int32_t recordNo, int32_t movedFromNo) override;
    void RecordChanged(int32_t recordNo) override;
    void RecordsRefreshed() override;
    void AllRecordsDeleted() override;
    void CanRemoveIndex(int8_t indexNo, bool& allowed) override;
    void IndexRemoved(int8_t indexNo) override;
    bool IsEditingRecord(int32_t recordNo) override;

   private:
    template <class F>
    void Each(F send);
    TCvdVirtualRelation& owner_;
  };

  // The target's index role but for IndexRemoved.
  class TIndexes final : public TCvdForwardingIndexes {
   public:
    using TCvdForwardingIndexes::TCvdForwardingIndexes;
    void IndexRemoved(int8_t) override {}
  };

  TIndexes indexes_;
  std::string aliasName_;
  bool open_ = false;
  TObserverLink link_{*this};
};

}  // namespace cvd

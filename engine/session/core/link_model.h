// TCvdAdlModel: the session's link model. For every relation open in a
// session it decides which other relation is its master and through which
// columns the two are joined, starting from one primary relation. Query
// plans join along it, cursors fill a new detail record's key columns from
// it, read sets grow by master chains, and the module compiler adds
// temporary links for one compilation.
//
// Links come from explicit link entries (texts "$T1[F1]=$T2[F2]", kept in
// the order of addition, temporary ones always last) and from the tables'
// own Link and Relation columns (their run-time targets, resolved by the
// session). Rebuild computes the link tree from scratch:
//
//   1. Entries whose one side is in the tree link the other side under it
//      (the last entry first, so a later entry wins a table).
//   2. The primary's own Link columns pull in their targets (kind 3) and its
//      Relation columns their relation table (kind 2) and target (kind 3),
//      depth-first, the targets waiting on the session's stack; a relation
//      table as primary follows its Link columns first.
//   3. Alias relations wait until then, so they never take the place of
//      their target.
//   4. Entries again, then back links: relations whose indexed Link column
//      points at the primary (then at any tree member) hang under it.
//   5. Entries a last time; the relation set is closed under masters.
//
// Invariants (IsConsistent):
//   1. Temporary entries are the last TemporaryCount of 1..LinkCount.
//   2. Every relation of the tree except the primary has a master in the
//      tree, and following masters from it reaches the primary (no cycle).
//   3. A relation outside the tree has master 0 and kind 0.
//
// The queries answer for the state of the last rebuild: opening or closing
// a relation does not rebuild.
//
// Temporary indexes that a link needs on its detail side are made through
// the relation and dropped again when the last entry that needed them goes.
//
// Thread-safety: the session's thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/schema/index_fields.h"
#include "engine/foundation/schema/relation_set.h"
#include "engine/storage/relation/link_seams.h"

namespace cvd {

class TCvdRelation;
class TCvdServices;
class TCvdSessionContext;
class TCvdStack;

class TCvdAdlModel final : public TCvdLinkModel {
 public:
  static constexpr uint16_t kMaxLinks = 254;
  // How a relation hangs under its master.
  enum TLinkKind : uint8_t {
    klkNone = 0,
    klkEntry = 1,       // an explicit link entry; link index: the entry
    klkOwnLink = 2,     // the relation's own Link column; link index: that column
    klkMasterLink = 3,  // the master's Link column; link index: that column
  };

  // The session is not owned and outlives the model.
  explicit TCvdAdlModel(TCvdSessionContext& session);
  ~TCvdAdlModel() override;
  TCvdAdlModel(const TCvdAdlModel&) = delete;
  TCvdAdlModel& operator=(const TCvdAdlModel&) = delete;

  // ---- link entries ----------------------------------------------------------
  // Compiles a link text into an entry: 0, or a negated engine error with
  // nothing added (99 full, 54 no "=", -2 no "[" (not recorded), 58 an
  // unknown table, the coder's errors, 146 field lists of different length
  // or incompatible types). CheckOnly discards the entry after the checks;
  // otherwise it is appended and the tree rebuilt.
  int16_t AddLink(std::u16string_view text, bool checkOnly);
  // AddLink without CheckOnly, counted as temporary when it was added.
  int16_t AddTemporaryLink(std::u16string_view text) override;
  uint16_t GetTemporaryCount() const noexcept { return temporaryCount_; }
  // Removes the last temporary entries down to the kept mark (0 outside
  // RemoveTemporaryLinksTo). No rebuild: the caller sets the primary next.
  void RemoveTemporaryLinks() override;
  // Removes temporary entries until Keep of them remain.
  void RemoveTemporaryLinksTo(uint16_t keep);
  // Every entry goes, temporary ones included. No rebuild.
  void ClearLinks();
  // The entries naming Handle on either side go (the temporary count stays
  // as it is); then Rebuild.
  void RemoveRelationLinks(uint16_t handle);
  // The entries with a side no longer open go; each takes one off the
  // temporary count while it is above 0. No rebuild.
  void RemoveLinksOfClosedRelations();
  uint16_t LinkCount() const noexcept { return static_cast<uint16_t>(links_.size()); }

  // ---- the tree ----------------------------------------------------------------
  void SetPrimary(uint16_t handle);
  uint16_t Primary() const noexcept { return primary_; }
  // The relations of a compilation or evaluation; each rebuild adds their
  // master chains.
  void SetRelationSet(const TCvdRelationSet& set);
  const TCvdRelationSet& RelationSet() const noexcept { return relationSet_; }
  // The relations in the tree after the last rebuild.
  const TCvdRelationSet& TreeSet() const noexcept { return treeSet_; }
  // Recomputes the tree from the primary, the entries and the open
  // relations' link columns: 0.
  int16_t Rebuild();

  // ---- queries -----------------------------------------------------------------
  // 0 for the primary, a relation outside the tree and a handle beyond the
  // relations of the last rebuild.
  uint16_t GetMaster(uint16_t handle) const noexcept;
  uint8_t GetLinkKind(uint16_t handle) const noexcept;
  uint16_t GetLinkIndex(uint16_t handle) const noexcept;
  // The two keys of the relation's link to its master, as short index field
  // lists (entry i of the detail key pairs with entry i of the master key);
  // all zero without a link.
  void GetDetailKey(uint16_t handle, TCvdIndexFields& key);
  void GetMasterKey(uint16_t handle, TCvdIndexFields& key);
  // The relation's index that serves its detail key; -1 without a link or
  // index.
  int16_t GetDetailIndexNo(uint16_t handle);
  // Entry Index (1..LinkCount) as "$%s[%s]=$%s[%s]"; empty otherwise.
  void GetLinkText(uint16_t index, std::string& text);
  // The field text of the detail key on the relation (of the master key on
  // the master): 1; 0 (empty text) when Master is not the relation's
  // master; -95 when the detail's index cannot be opened.
  int16_t GetDetailLinkText(uint16_t handle, uint16_t master, std::string& text);
  int16_t GetMasterLinkText(uint16_t handle, uint16_t master, std::string& text);
  // Column types that may be joined, in both directions.
  static bool TypesCompatible(uint16_t typeA, uint16_t typeB) noexcept;

  // ---- TCvdLinkModel --------------------------------------------------------------
  uint16_t PrimaryTable() const override { return primary_; }
  void SetPrimaryTable(uint16_t table) override { SetPrimary(table); }
  uint16_t MasterOf(uint16_t table) override { return GetMaster(table); }
  bool LinkColumns(uint16_t table, TCvdLinkColumns& tableColumns,
                   TCvdLinkColumns& masterColumns) override;
  bool LinkKeys(uint16_t table, TCvdIndexFields& tableKey, TCvdIndexFields& masterKey) override;

  // The invariants above; for tests.
  bool IsConsistent() const;

 private:
  struct TLinkEntry {
    bool Pending = false;
    uint16_t HandleA = 0;
    uint16_t HandleB = 0;
    TCvdIndexFields KeyA{};
    TCvdIndexFields KeyB{};
  };
  struct TRelationRecord {
    uint16_t Master = 0;
    uint8_t Kind = klkNone;
    uint16_t LinkIndex = 0;
  };
  // A temporary index this model made: on which relation, and its name.
  struct TMadeIndex {
    uint16_t Handle = 0;
    TCvdRelation* Relation = nullptr;
    std::string Name;
  };

  TCvdServices* Services() const;
  TCvdStack& WorkStack() const;
  TCvdRelation* ReadyRelation(uint16_t handle) const;
  int16_t CompileSide(int side, std::u16string_view text, uint16_t& handle, TCvdIndexFields& key);
  // The index of Relation over Key (a prefix match), a temporary one made
  // when none exists: its slot, or -1.
  int16_t IndexForKey(uint16_t handle, const TCvdIndexFields& key);
  // Frees the entries for which Drop answers true, keeping the order of the
  // others; the number freed.
  template <class TDrop>
  int RemoveEntries(TDrop drop);
  // Drops the temporary indexes made here that no remaining entry uses.
  void DropUnusedIndexes();

  bool NoCandidatesLeft() const noexcept;
  void MoveToTree(uint16_t detail, uint16_t master, uint8_t kind, uint16_t linkIndex);
  void LinkExplicitEntries();
  bool TryLinkEntry(uint16_t entry, uint16_t detail, uint16_t master, const TCvdIndexFields& key);
  void LinkForwardLinks(uint16_t handle);
  void LinkRelationColumns(uint16_t handle);
  void LinkBackLinks(bool anyTreeMember);
  // A target waits on the session's stack, one 2-byte block each.
  void Remember(uint16_t target);
  // Follows the remembered targets (the last Count blocks on the stack),
  // newest first.
  void FollowRemembered(int count);
  const TRelationRecord* RecordOf(uint16_t handle) const noexcept;
  // The field list of the relation's index over its AutoInc column.
  void AutoIncKey(TCvdRelation& relation, TCvdIndexFields& key);

  TCvdSessionContext& session_;
  uint16_t primary_ = 0;
  TCvdRelationSet relationSet_{};
  std::vector<std::unique_ptr<TLinkEntry>> links_;
  uint16_t temporaryCount_ = 0;
  uint16_t keptMark_ = 0;
  std::vector<TRelationRecord> records_;
  TCvdRelationSet treeSet_{};
  // Work sets of a rebuild.
  TCvdRelationSet candidates_{};
  TCvdRelationSet aliases_{};
  std::vector<TMadeIndex> madeIndexes_;
};

}  // namespace cvd

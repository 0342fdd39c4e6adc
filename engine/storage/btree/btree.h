// The on-disk B-tree under index files and full-text indexes: fixed-size keys
// in fixed-size nodes, one node per logical page of a client storage, page 0 a
// header with an owner area, the root always page 1. Ordering comes from a
// comparison callback; keys are unique under it.
//
// Two widths by table level: levels 1-3 use 16-bit page numbers and header
// fields, levels 4-5 32-bit page numbers and a header with a magic number.
// Layouts are in btree.cpp.
//
// Results of the key operations: 0 done/found, 1 not found/nothing there/
// already present, 2 failure with ErrorCode() set (1 damaged node, 2 missing
// or damaged file or read failure, 3 write failure, 98 bad geometry, 171 node
// count at its maximum — the tree is then unchanged).
//
// Damaged files answer 1 or 2, never a crash or an endless walk: Open checks
// the header, the root and the free-list head; every operation checks the
// nodes it meets (counts, a page met twice on one path, free-list links);
// Next and Prior must move strictly on; CheckOrder and KeyOrdinal refuse a
// node reached twice.
//
// Inserting after a search: a search that misses its key leaves its place
// (the leaf and the entry positions on the way down). The next Insert takes
// that place instead of searching again when the storage's change stamp is
// unchanged since and its key lies strictly between the place's neighbours
// at every level: exactly where a search for it would end, with the same
// comparisons of those neighbours. A unique check's search for (parts, 0)
// followed by the insert of (parts, record) costs one descent.
//
// Appending: a search that ended right of every key at every level (a key
// above all others, as ascending record numbers and counters give) makes
// the next search compare its key with each node's last key first; only
// where that key is not below the new one does the node bisect. The hint
// is never trusted: it saves comparisons, not checks.
//
// Stepping: a search or step that answers a key leaves the path as a cursor
// on it; Next and Prior handed that same key (byte for byte) start from the
// cursor instead of searching from the root. The cursor holds only while the
// storage's change stamp is unchanged: this tree's Insert, Delete and Clear,
// another tree on the same file, and pages dropped or re-read (a reload after
// another process's change) all move the stamp on, and the step falls back
// to a search from the root.
//
// Not thread-safe: one tree is used by one thread at a time under the owning
// table's lock.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/cache/client_storage.h"

namespace cvd {

// True when key X sorts strictly before key Y. Flag points at the tree's
// comparison flag (the owner's comparison may clear it).
using TCvdKeyCompare = bool (*)(void* param, const uint8_t* x, const uint8_t* y, uint8_t* flag);

class TCvdBTree {
 public:
  static constexpr uint32_t kMagic = 0x00E537AF;
  static constexpr int kMaxDepth = 30;

  // Takes ownership of the (closed) client storage.
  explicit TCvdBTree(std::unique_ptr<TCvdClientStorage> storage);
  ~TCvdBTree();
  TCvdBTree(const TCvdBTree&) = delete;
  TCvdBTree& operator=(const TCvdBTree&) = delete;

  void SetLevel(int16_t level) { level_ = level; }
  int16_t Level() const { return level_; }
  uint16_t ErrorCode() const { return errorCode_; }
  TCvdClientStorage& Storage() { return *storage_; }
  // Node pages (1 onward) pass through Encryption between cache and file.
  // Set before CreateNew/Open; not owned.
  void SetEncryption(TCvdEncryption* encryption) { storage_->SetEncryption(encryption, 1); }

  // Creates the file with an empty tree; failure leaves ErrorCode() != 0.
  void CreateNew(const std::string& fileName, int32_t nodeSize, uint16_t keySize);
  // 0 or the negated ErrorCode (the tree is closed again on failure).
  int Open(const std::string& fileName, bool readOnly, bool exclusive);
  void Close();
  bool IsOpen() const { return storage_->IsOpen() && headerSite_ != nullptr; }

  // Int32Lead: Compare orders keys first by a signed 32-bit little-endian
  // value right after the record number, ascending and without a null
  // indicator, and looks further (which may clear the compare flag) only
  // when those values are equal. A search then compares unequal values
  // itself, without the call.
  void SetCompare(void* param, TCvdKeyCompare compare, bool int32Lead = false) {
    compareParam_ = param;
    compare_ = compare;
    int32Lead_ = int32Lead;
  }
  uint8_t& CompareFlag() { return compareFlag_; }

  int Search(const uint8_t* key, int32_t& page, int& depth, int& position);
  int Insert(const uint8_t* key);
  int Delete(const uint8_t* key);
  // The nodes Delete(OldKey) then Insert(NewKey) would leave, done by
  // rewriting OldKey's leaf entry in place: 0 done; 1 with the tree
  // unchanged when OldKey is absent or the two operations would do more
  // than close and reopen that one slot (OldKey in an inner node, a leaf at
  // MinEntries, NewKey not strictly between OldKey's neighbours, or a
  // neighbour whose parts equal NewKey's while CompareFlag is set); 2
  // failure, the tree unchanged. CompareFlag is as the caller set it.
  // REQUIRES: the tree is ordered (its answers assume the neighbours bound
  // every path).
  int Replace(const uint8_t* oldKey, const uint8_t* newKey);
  // REQUIRES: the tree is not empty (Height() > 0).
  int First(uint8_t* key);
  int Last(uint8_t* key);
  int Next(uint8_t* key);
  int Prior(uint8_t* key);
  int FindAtLeast(uint8_t* key);
  // Next, then on through the keys after that one in the same leaf: up to
  // Room keys (Room >= 1), each what Next would answer, copied one after
  // the other to Keys; Key becomes the last of them and the cursor stands
  // on it. 0 with Count >= 1 keys; Next's 1 or 2 with Count 0. A key that
  // does not follow its predecessor strictly ends the run before it, so
  // the Next that meets it answers the damage.
  int NextKeys(uint8_t* key, uint8_t* keys, int room, int& count);
  // 0 with the stored key that equals Key (under the comparison) copied over
  // Key, so parts outside the order (a count) can be read; 1 when absent.
  int Find(uint8_t* key);
  // For owners that insert ascending runs of keys, each after a Find of it,
  // and whose comparison leaves the compare flag alone (off by default):
  // an Insert that put its key into a leaf with room leaves the slot after
  // that key as a place (see "Inserting after a search"), and Find answers
  // a key that belongs exactly there from the place, without a descent,
  // keeping the place for the Insert that follows.
  void SetPlaceAfterInserts(bool on) { placeAfterInserts_ = on; }

  // Empties the tree and fills it with Count keys that Next copies into its
  // argument in strictly ascending order, bottom-up: leaves and the levels
  // above in key order, each node about nine tenths full (never below
  // MinEntries), the root page 1. 0 done; 1 when Next answered false (the
  // tree is left empty); 2 failure with ErrorCode() (171 when the nodes
  // would pass the node-count limit, checked before a node is written;
  // 1 when the keys are not ascending), the tree then empty.
  int Build(int64_t count, const std::function<bool(uint8_t* key)>& next);
  // Empties the tree; the pages stay in the file until Commit.
  void Clear();
  // Writes back and cuts the file to the header and node pages.
  void Commit();
  // Gives up the pages past the nodes, so that the owner's next flush cuts
  // the file (Commit without its writes).
  void CutToNodes();
  void DiscardChanges();
  void Reload();
  void Reopen();

  int32_t Height();
  int32_t NodeCount();
  int32_t FreeHead();
  int32_t NodeSize() const { return nodeSize_; }
  uint16_t KeySize() const { return keySize_; }
  int32_t MinEntries() const { return minEntries_; }
  int32_t MaxEntries() const { return maxEntries_; }
  // Owner area of page 0 (from byte 14 at levels 1-3, 30 at levels 4-5).
  void ReadOwnerData(int32_t at, void* buffer, int32_t count);
  void WriteOwnerData(int32_t at, const void* buffer, int32_t count);
  int32_t OwnerDataOffset() const { return wide_ ? 30 : 14; }

  void CheckOrder(int32_t& keyCount, int32_t& orderErrors);
  int32_t KeyOrdinal(const uint8_t* key);
  int32_t NodeSizeFor(uint16_t keySize) const;
  int64_t MaxKeyCount() const;
  int64_t SizeInBytes() const { return storage_->SizeInBytes(); }
  // Free-list length, walked (for tests); -1 with ErrorCode() set when damaged.
  int32_t FreeListLength();
  // What inserts did to full nodes since the tree object was made (for
  // tests): entries shared with the left or right sibling, splits of two
  // nodes into three by level above the leaves (0 the leaves), and splits
  // of the root.
  struct TInsertCounts {
    int64_t SharedLeft = 0;
    int64_t SharedRight = 0;
    std::array<int64_t, kMaxDepth + 1> Splits{};
    int64_t RootSplits = 0;
    // Inserts that took the place the search before them left.
    int64_t Placed = 0;
  };
  const TInsertCounts& InsertCounts() const { return insertCounts_; }
  // The tree's shape, walked: nodes and entries by depth (index 0 the
  // root), free nodes, and the first broken rule, empty when none: every
  // leaf at depth Height, every node but the root within MinEntries ..
  // MaxEntries, an inner root with a separator, keys strictly ascending in
  // order (so separators bound their subtrees), each node reached once, and
  // from level 3 on the tree and the free list together holding every node.
  struct TShape {
    std::string Fault;
    std::vector<int64_t> Nodes;
    std::vector<int64_t> Entries;
    int32_t FreeNodes = 0;
  };
  TShape Shape();

 private:
  struct PathEntry {
    int32_t Page = 0;
    int Position = 0;  // entries sorting before the key / index of the equal one
    std::unique_ptr<TCvdStoragePageSite> Site;
  };

  // Offsets of the level's width (all but the narrow free head).
  void SetLayout();
  // ---- node access ----
  int32_t ChildOf(const uint8_t* node, int index) const;  // 0 = P0
  void SetChild(uint8_t* node, int index, int32_t page) const;
  int Count(const uint8_t* node) const;
  void SetCount(uint8_t* node, int count) const;
  uint8_t* EntryAt(uint8_t* node, int i) const {
    return node + entriesOffset_ + (i - 1) * entrySize_;
  }
  const uint8_t* KeyAt(const uint8_t* node, int i) const {
    return node + entriesOffset_ + (i - 1) * entrySize_ + pageWidth_;
  }
  int32_t LoadPage(const uint8_t* entry) const;
  void StorePage(uint8_t* entry, int32_t page) const;
  void EntryToWork(const uint8_t* entry, uint8_t* work) const;
  void WorkToEntry(const uint8_t* work, uint8_t* entry) const;
  bool Less(const uint8_t* x, const uint8_t* y) {
    return compare_(compareParam_, x, y, &compareFlag_);
  }
  static int32_t LeadOf(const uint8_t* key) {
    const uint8_t* p = key + 4;
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                (static_cast<uint32_t>(p[2]) << 16) |
                                (static_cast<uint32_t>(p[3]) << 24));
  }
  // Less for a key whose lead value is Lead, the search key's read once.
  bool LessLead(const uint8_t* x, int32_t xLead, const uint8_t* y, int32_t yLead) {
    if (xLead != yLead) return xLead < yLead;
    return Less(x, y);
  }
  int Bisect(const uint8_t* node, int count, const uint8_t* key, bool& exact);

  // ---- paths and pages ----
  TCvdStoragePageSite& SiteAt(int depth);
  uint8_t* LoadNode(int depth, int32_t page);  // throws on a damaged node
  // LoadNode to read only: a running savepoint does not note the page.
  const uint8_t* ViewNode(int depth, int32_t page);
  // LoadNode for the whole-tree walks: a page met twice is damage.
  uint8_t* VisitNode(int depth, int32_t page, std::vector<bool>& seen);
  // The free node's link to the next free node, range-checked.
  int32_t NextFree(const uint8_t* node, int32_t page);
  int32_t WalkFreeList();
  void ClearPath();
  int32_t HeaderValue(int offset) const;
  void SetHeaderValue(int offset, int32_t value);
  int32_t AllocateNode(int32_t nodeCountLimit);
  void FreeNode(uint8_t* node, int32_t page);
  int32_t NodeCountLimit() const { return wide_ ? 1073741822 : 32766; }
  int32_t MaxNodeSize() const { return wide_ ? 16777216 : 16384; }
  bool HasFreeList() const { return level_ >= 3; }

  // Puts keyA_ in at Position of the node at Depth, sharing with a sibling
  // or splitting upwards as needed.
  int InsertAt(int depth, int position);
  void SplitRoot(int position);
  void Redistribute(int depth, int sep, bool nodeIsLeft, int position, int32_t newPage);
  // Runs an operation; a damaged node or a failed page access answers 2.
  template <class Body>
  int Guarded(Body body);
  // Loads the path from Depth down to the leaf through P0 (leftmost) or the
  // last entry's page; answers the leaf.
  uint8_t* DescendToLeaf(int depth, int32_t page, bool leftmost);
  // From a leaf at Depth: the nearest ancestor entry after (Forward) or
  // before the path's position, copied to Key; answers the ancestor's depth
  // (its Position then names the entry), 0 when there is none.
  int Climb(int depth, uint8_t* key, bool forward);
  // ---- cursor ----
  void SetCursor(int depth, int position);
  void DropCursor() { cursorValid_ = false; }
  // After a change of the nodes: every cursor on the storage is stale.
  void TreeChanged();
  // True, with the key's place, when the cursor stands on Key.
  bool CursorAt(const uint8_t* key, int& depth, int& position);
  int Step(uint8_t* key, bool forward);
  int Fail(uint16_t code);
  // ---- the place of the last search that missed ----
  // True, with the path restored to the place and Depth and Position
  // naming the leaf slot, when Key belongs at the place (see the file
  // comment); the place is used up either way.
  bool TakePlace(const uint8_t* key, int& depth, int& position);
  // The checks of TakePlace alone: the place stays as it is.
  bool PlaceFits(const uint8_t* key);
  int32_t CountLess(int depth, int32_t page, const uint8_t* key, std::vector<bool>& seen);
  void WalkShape(int depth, int32_t page, TShape& shape, bool& havePrior, std::vector<bool>& seen);
  void WalkOrder(int depth, int32_t page, int32_t& keyCount, int32_t& orderErrors, bool& havePrior,
                 std::vector<bool>& seen);

  std::unique_ptr<TCvdClientStorage> storage_;
  std::unique_ptr<TCvdStoragePageSite> headerSite_;
  int16_t level_ = 4;
  bool wide_ = true;
  uint16_t errorCode_ = 0;
  int32_t nodeSize_ = 0;
  uint16_t keySize_ = 0;
  int32_t entrySize_ = 0;
  int32_t minEntries_ = 0;
  int32_t maxEntries_ = 0;
  int heightOffset_ = 14;
  int nodeCountOffset_ = 16;
  int freeHeadOffset_ = 24;
  int countOffset_ = 4;
  int entriesOffset_ = 6;
  int pageWidth_ = 4;
  uint8_t compareFlag_ = 1;
  bool int32Lead_ = false;
  void* compareParam_ = nullptr;
  TCvdKeyCompare compare_ = nullptr;
  std::vector<uint8_t> keyA_, keyB_, keyC_;
  std::vector<uint8_t> scratch_;
  TInsertCounts insertCounts_;
  // Path entry kSiblingSlot holds a sibling read beside the path (an insert
  // sharing entries with it); its page counts as met for the checks.
  static constexpr int kSiblingSlot = kMaxDepth + 1;
  std::array<PathEntry, kMaxDepth + 2> path_;
  int pathDepth_ = 0;  // depth of the deepest node of the current path
  // The cursor: the last key answered is entry path_[cursorDepth_].Position
  // of the node there; above it each Position is the child taken. Valid
  // while cursorValid_ and the storage's change stamp is cursorStamp_.
  bool cursorValid_ = false;
  int cursorDepth_ = 0;
  uint64_t cursorStamp_ = 0;
  // The place of the last search that missed: pages and positions from
  // the root (index 1) down to the leaf at Depth, under Stamp.
  struct TPlace {
    bool Valid = false;
    int Depth = 0;
    uint64_t Stamp = 0;
    std::array<int32_t, kMaxDepth + 1> Pages{};
    std::array<int, kMaxDepth + 1> Positions{};
    // Set when Find answered CheckedKey from the place (places after
    // inserts): the Insert of that key need not check it again.
    bool Checked = false;
    std::array<uint8_t, 64> CheckedKey{};
  };
  TPlace place_;
  // The last search missed right of every key at every level (see the file
  // comment).
  bool rightEdge_ = false;
  bool placeAfterInserts_ = false;
  // Set by InsertAt: the key went into the leaf, which had room.
  bool plainLeafInsert_ = false;
};

}  // namespace cvd

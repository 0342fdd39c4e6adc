// The B-tree: header and node layouts, search, insert with splits, delete with
// borrow and merge, the free list of nodes, in-order walks.
//
// Byte order little-endian throughout.
//
// Header page 0, levels 1-3:            Header page 0, levels 4-5:
//   OFFSET SIZE                           OFFSET SIZE
//   0      2  node size                   0      4  magic 0x00E537AF
//   2      2  key size                    4      2  table level
//   4      2  entry size = key + 2        6      4  node size
//   6      2  height (0 = empty)          10     2  key size
//   8      2  node count                  12     2  entry size = key + 4
//   10     2  minimum entries             14     2  height
//   12     2  maximum entries             16     4  node count
//   14     .. owner data                  20     2  minimum entries
//   NS-2   2  free head (level 3 only)    22     2  maximum entries
//                                         24     4  free head
//                                         28     2  reserved
//                                         30     .. owner data
// Node page n >= 1: P0 (2 or 4 bytes: subtree left of entry 1, 0 in a leaf),
// count (2 bytes), then entries of {page (2 or 4), key}. A free node holds
// minus the next free page in P0 and count 0.
//
// Invariants (CheckOrder verifies the order): every node but the root holds
// MinEntries .. MaxEntries entries; all leaves lie at depth Height; the root
// is page 1; node pages 1 .. NodeCount are either in the tree, on the free
// list (level >= 3) or abandoned (levels 1-2).
#include "engine/storage/btree/btree.h"

#include <cfenv>
#include <cmath>
#include <cstring>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/storage/cache/page_codec.h"
#include "platform/os/text_codec.h"

namespace cvd {

using namespace storage_codec;

namespace {

// Thrown inside an operation when a node is damaged or a limit is reached;
// the operation answers 2 with the code.
struct TreeFailure {
  uint16_t Code;
};

}  // namespace

TCvdBTree::TCvdBTree(std::unique_ptr<TCvdClientStorage> storage) : storage_(std::move(storage)) {}

TCvdBTree::~TCvdBTree() { Close(); }

int TCvdBTree::Fail(uint16_t code) {
  errorCode_ = code;
  return 2;
}

// ===================== node access =====================

int32_t TCvdBTree::ChildOf(const uint8_t* node, int index) const {
  const uint8_t* p = index == 0 ? node : node + entriesOffset_ + (index - 1) * entrySize_;
  return wide_ ? LoadI32(p) : LoadI16(p);
}

void TCvdBTree::SetChild(uint8_t* node, int index, int32_t page) const {
  uint8_t* p = index == 0 ? node : node + entriesOffset_ + (index - 1) * entrySize_;
  if (wide_) {
    StoreI32(p, page);
  } else {
    StoreU16(p, static_cast<uint16_t>(page));
  }
}

int TCvdBTree::Count(const uint8_t* node) const { return LoadU16(node + countOffset_); }

void TCvdBTree::SetCount(uint8_t* node, int count) const {
  StoreU16(node + countOffset_, static_cast<uint16_t>(count));
}

// Work keys are {4-byte page, key}; narrow entries hold a 2-byte page.
void TCvdBTree::EntryToWork(const uint8_t* entry, uint8_t* work) const {
  StoreI32(work, wide_ ? LoadI32(entry) : LoadI16(entry));
  std::memcpy(work + 4, entry + pageWidth_, keySize_);
}

void TCvdBTree::WorkToEntry(const uint8_t* work, uint8_t* entry) const {
  if (wide_) {
    std::memcpy(entry, work, 4);
  } else {
    StoreU16(entry, static_cast<uint16_t>(LoadI32(work)));
  }
  std::memcpy(entry + pageWidth_, work + 4, keySize_);
}

int TCvdBTree::Bisect(const uint8_t* node, int count, const uint8_t* key, bool& exact) {
  exact = false;
  if (count == 0) return 0;
  int lo = 1;
  int hi = count;
  // Set once the loop found Key at or before slot Hi: that comparison need
  // not be made again (its effect on the compare flag is made already).
  bool atOrBefore = false;
  while (hi > lo) {
    int mid = (lo + hi) / 2;
    if (Less(KeyAt(node, mid), key)) {
      lo = mid + 1;
    } else {
      hi = mid;
      atOrBefore = true;
    }
  }
  if (Less(key, KeyAt(node, hi))) return hi - 1;
  exact = atOrBefore || !Less(KeyAt(node, hi), key);
  return hi;
}

// ===================== header and path =====================

int32_t TCvdBTree::HeaderValue(int offset) const {
  if (!headerSite_) throw TreeFailure{2};
  const uint8_t* h = headerSite_->Data();
  if (!wide_ || offset == heightOffset_) return LoadU16(h + offset);
  return LoadI32(h + offset);
}

void TCvdBTree::SetHeaderValue(int offset, int32_t value) {
  if (!headerSite_) throw TreeFailure{2};
  uint8_t* h = headerSite_->Data();
  if (!wide_ || offset == heightOffset_) {
    StoreU16(h + offset, static_cast<uint16_t>(value));
  } else {
    StoreI32(h + offset, value);
  }
  headerSite_->Changed();
}

int32_t TCvdBTree::Height() { return IsOpen() ? HeaderValue(heightOffset_) : 0; }
int32_t TCvdBTree::NodeCount() { return IsOpen() ? HeaderValue(nodeCountOffset_) : 0; }
int32_t TCvdBTree::FreeHead() {
  return IsOpen() && HasFreeList() ? HeaderValue(freeHeadOffset_) : 0;
}

TCvdStoragePageSite& TCvdBTree::SiteAt(int depth) {
  auto& site = path_[static_cast<size_t>(depth)].Site;
  if (!site) site = storage_->NewSite();
  return *site;
}

uint8_t* TCvdBTree::LoadNode(int depth, int32_t page) {
  if (depth > kMaxDepth) throw TreeFailure{1};
  if (page < 1 || page > HeaderValue(nodeCountOffset_)) throw TreeFailure{2};
  // A page met twice on one root-to-leaf path (a child pointing back to an
  // ancestor, a sibling or free node that is on the path) would let two
  // sites edit one node: the tree is damaged.
  const int above = depth > 0 ? depth - 1 : pathDepth_;
  for (int d = 1; d <= above; ++d) {
    if (path_[static_cast<size_t>(d)].Page == page) throw TreeFailure{1};
  }
  TCvdStoragePageSite& site = SiteAt(depth);
  site.GotoPage(page);
  uint8_t* node = site.Data();
  if (Count(node) > maxEntries_) throw TreeFailure{1};
  // A node above the leaves holds at least one separator in a sound tree.
  if (depth >= 1 && depth < HeaderValue(heightOffset_) && Count(node) < 1) throw TreeFailure{1};
  path_[static_cast<size_t>(depth)].Page = page;
  if (depth > 0) pathDepth_ = depth;
  return node;
}

uint8_t* TCvdBTree::VisitNode(int depth, int32_t page, std::vector<bool>& seen) {
  uint8_t* node = LoadNode(depth, page);
  // Shared subtrees would make the walks exponential.
  if (seen[static_cast<size_t>(page)]) throw TreeFailure{1};
  seen[static_cast<size_t>(page)] = true;
  return node;
}

int32_t TCvdBTree::NextFree(const uint8_t* node, int32_t page) {
  const int32_t link = ChildOf(node, 0);
  // Checked before it is negated: INT32_MIN has no positive counterpart. The
  // root (page 1) is never free.
  if (link > 0 || link == -1 || link < -HeaderValue(nodeCountOffset_) || link == -page) {
    throw TreeFailure{1};
  }
  return -link;
}

void TCvdBTree::ClearPath() {
  cursorValid_ = false;
  for (auto& entry : path_) {
    if (entry.Site) entry.Site->LeavePage();
    entry.Page = 0;
    entry.Position = 0;
  }
  pathDepth_ = 0;
}

void TCvdBTree::SetCursor(int depth, int position) {
  path_[static_cast<size_t>(depth)].Position = position;
  cursorDepth_ = depth;
  cursorStamp_ = storage_->ChangeStamp();
  cursorValid_ = true;
}

void TCvdBTree::TreeChanged() {
  cursorValid_ = false;
  if (storage_->IsOpen()) storage_->NoteChange();
}

bool TCvdBTree::CursorAt(const uint8_t* key, int& depth, int& position) {
  if (!cursorValid_ || !IsOpen() || storage_->ChangeStamp() != cursorStamp_) return false;
  PathEntry& entry = path_[static_cast<size_t>(cursorDepth_)];
  if (!entry.Site || entry.Site->PageNo() != entry.Page) return false;
  const uint8_t* node = entry.Site->Data();
  if (entry.Position < 1 || entry.Position > Count(node)) return false;
  if (std::memcmp(KeyAt(node, entry.Position), key, keySize_) != 0) return false;
  depth = cursorDepth_;
  position = entry.Position;
  return true;
}

int32_t TCvdBTree::AllocateNode(int32_t nodeCountLimit) {
  int32_t nodeCount = HeaderValue(nodeCountOffset_);
  int32_t head = HasFreeList() ? HeaderValue(freeHeadOffset_) : 0;
  if (head != 0) {
    uint8_t* node = LoadNode(0, head);
    int32_t next = NextFree(node, head);
    SetHeaderValue(freeHeadOffset_, next);
    return head;
  }
  if (nodeCount >= nodeCountLimit) throw TreeFailure{171};
  SetHeaderValue(nodeCountOffset_, nodeCount + 1);
  SiteAt(0).GotoNewPage(nodeCount + 1);
  return nodeCount + 1;
}

void TCvdBTree::FreeNode(uint8_t* node, int32_t page) {
  SetCount(node, 0);
  if (!HasFreeList()) {
    SetChild(node, 0, 0);
    return;  // levels 1 and 2 abandon the node
  }
  SetChild(node, 0, -HeaderValue(freeHeadOffset_));
  SetHeaderValue(freeHeadOffset_, page);
}

int32_t TCvdBTree::WalkFreeList() {
  int32_t length = 0;
  const int32_t nodeCount = NodeCount();
  // The path may still name nodes freed since: they are not searched here.
  ClearPath();
  for (int32_t p = FreeHead(); p != 0; ++length) {
    if (length > nodeCount) throw TreeFailure{1};  // a cycle
    p = NextFree(LoadNode(0, p), p);
  }
  return length;
}

int32_t TCvdBTree::FreeListLength() {
  int32_t length = -1;
  Guarded([&] {
    length = WalkFreeList();
    return 0;
  });
  return length;
}

// ===================== create, open, close =====================

void TCvdBTree::SetLayout() {
  wide_ = level_ >= 4;
  pageWidth_ = wide_ ? 4 : 2;
  countOffset_ = wide_ ? 4 : 2;
  entriesOffset_ = wide_ ? 6 : 4;
  heightOffset_ = wide_ ? 14 : 6;
  nodeCountOffset_ = wide_ ? 16 : 8;
}

void TCvdBTree::CreateNew(const std::string& fileName, int32_t nodeSize, uint16_t keySize) {
  Close();
  errorCode_ = 0;
  cursorValid_ = false;
  keySize_ = keySize;
  if (level_ < 1 || level_ > 5) {
    errorCode_ = kErrBadIndexDefinition;
    return;
  }
  SetLayout();
  entrySize_ = keySize + pageWidth_;
  const int32_t tileSize = storage_->FileSystem().GetTileSize();
  if (nodeSize < 256 || nodeSize > MaxNodeSize() || keySize == 0 ||
      (tileSize % nodeSize != 0 && nodeSize % tileSize != 0)) {
    errorCode_ = kErrBadIndexDefinition;
    return;
  }
  minEntries_ = ((nodeSize - entriesOffset_) / entrySize_) / 2;
  maxEntries_ = 2 * minEntries_;
  if (minEntries_ < 1) {
    errorCode_ = kErrBadIndexDefinition;
    return;
  }
  nodeSize_ = nodeSize;
  freeHeadOffset_ = wide_ ? 24 : nodeSize - 2;
  try {
    storage_->SetFileName(os::AnsiToWide(fileName));
    storage_->SetPageSize(nodeSize);
    storage_->CreateNew();
    storage_->SetPageCount(1);
    headerSite_ = storage_->NewSite();
    headerSite_->GotoPage(0);
    uint8_t* h = headerSite_->Data();
    if (wide_) {
      StoreU32(h, kMagic);
      StoreU16(h + 4, static_cast<uint16_t>(level_));
      StoreI32(h + 6, nodeSize);
      StoreU16(h + 10, keySize);
      StoreU16(h + 12, static_cast<uint16_t>(entrySize_));
      StoreU16(h + 14, 0);
      StoreI32(h + 16, 0);
      StoreU16(h + 20, static_cast<uint16_t>(minEntries_));
      StoreU16(h + 22, static_cast<uint16_t>(maxEntries_));
      StoreI32(h + 24, 0);
    } else {
      StoreU16(h, static_cast<uint16_t>(nodeSize));
      StoreU16(h + 2, keySize);
      StoreU16(h + 4, static_cast<uint16_t>(entrySize_));
      StoreU16(h + 6, 0);
      StoreU16(h + 8, 0);
      StoreU16(h + 10, static_cast<uint16_t>(minEntries_));
      StoreU16(h + 12, static_cast<uint16_t>(maxEntries_));
      StoreU16(h + nodeSize - 2, 0);
    }
    headerSite_->Changed();
    storage_->NoteChange();
  } catch (const std::exception&) {
    headerSite_.reset();
    storage_->Close();
    errorCode_ = CurrentFailure(kErrWriteFailed).Code;
    return;
  }
  keyA_.assign(4u + keySize, 0);
  keyB_.assign(4u + keySize, 0);
  keyC_.assign(4u + keySize, 0);
}

int TCvdBTree::Open(const std::string& fileName, bool readOnly, bool exclusive) {
  Close();
  errorCode_ = 0;
  SetLayout();
  if (level_ < 1 || level_ > 5 || !storage_->FileSystem().FileExists(fileName)) {
    errorCode_ = kErrReadFailed;
    return -kErrReadFailed;
  }
  try {
    storage_->SetFileName(os::AnsiToWide(fileName));
    storage_->Open(readOnly, exclusive);
    headerSite_ = storage_->NewSite();
    if (storage_->PageSize() < 32) throw TreeFailure{2};
    headerSite_->GotoPage(0);
    const uint8_t* h = headerSite_->Data();
    int32_t nodeSize;
    int32_t entrySize;
    if (wide_) {
      if (LoadU32(h) != kMagic || LoadU16(h + 4) != static_cast<uint16_t>(level_))
        throw TreeFailure{2};
      nodeSize = LoadI32(h + 6);
      keySize_ = LoadU16(h + 10);
      entrySize = LoadU16(h + 12);
      minEntries_ = LoadU16(h + 20);
      maxEntries_ = LoadU16(h + 22);
    } else {
      nodeSize = LoadU16(h);
      keySize_ = LoadU16(h + 2);
      entrySize = LoadU16(h + 4);
      minEntries_ = LoadU16(h + 10);
      maxEntries_ = LoadU16(h + 12);
    }
    const int32_t tileSize = storage_->Storage().TileSize;
    if (nodeSize < 256 || nodeSize > MaxNodeSize() ||
        (tileSize % nodeSize != 0 && nodeSize % tileSize != 0) || keySize_ == 0 ||
        entrySize != keySize_ + pageWidth_ || minEntries_ < 1 || maxEntries_ != 2 * minEntries_ ||
        entriesOffset_ + static_cast<int64_t>(maxEntries_) * entrySize > nodeSize) {
      throw TreeFailure{2};
    }
    nodeSize_ = nodeSize;
    entrySize_ = entrySize;
    freeHeadOffset_ = wide_ ? 24 : nodeSize - 2;
    storage_->SetPageSize(nodeSize);
    headerSite_->GotoPage(0);
    int32_t height = HeaderValue(heightOffset_);
    int32_t nodeCount = HeaderValue(nodeCountOffset_);
    int32_t freeHead = HasFreeList() ? HeaderValue(freeHeadOffset_) : 0;
    if (height > kMaxDepth || nodeCount < 0 || nodeCount > NodeCountLimit() || freeHead < 0 ||
        freeHead > nodeCount || (height > 0 && nodeCount == 0)) {
      throw TreeFailure{2};
    }
    if (nodeCount != 0 && storage_->PageCount() < nodeCount + 1) throw TreeFailure{2};
    // What can be checked without a walk: the root and the free-list head.
    if (height > 0) {
      const uint8_t* root = LoadNode(1, 1);
      if (height > 1 && Count(root) < 1) throw TreeFailure{1};
    }
    if (freeHead != 0) NextFree(LoadNode(0, freeHead), freeHead);
    ClearPath();
  } catch (const TreeFailure& failure) {
    errorCode_ = failure.Code;
  } catch (const std::exception&) {
    errorCode_ = CurrentFailure(kErrReadFailed).Code;
  }
  if (errorCode_ != 0) {
    ClearPath();
    uint16_t code = errorCode_;
    Close();
    errorCode_ = code;
    return -code;
  }
  keyA_.assign(4u + keySize_, 0);
  keyB_.assign(4u + keySize_, 0);
  keyC_.assign(4u + keySize_, 0);
  return 0;
}

void TCvdBTree::Close() {
  cursorValid_ = false;
  for (auto& entry : path_) {
    entry.Site.reset();
    entry.Page = 0;
  }
  headerSite_.reset();
  storage_->Close();
  keyA_.clear();
  keyB_.clear();
  keyC_.clear();
  errorCode_ = 0;
}

// ===================== search =====================

template <class Body>
int TCvdBTree::Guarded(Body body) {
  try {
    return body();
  } catch (const TreeFailure& failure) {
    return Fail(failure.Code);
  } catch (const std::exception&) {
    return Fail(CurrentFailure(kErrReadFailed).Code);
  }
}

int TCvdBTree::Search(const uint8_t* key, int32_t& page, int& depth, int& position) {
  errorCode_ = 0;
  cursorValid_ = false;
  return Guarded([&] {
    int32_t height = HeaderValue(heightOffset_);
    if (height > kMaxDepth) throw TreeFailure{2};
    int d = 1;
    int32_t p = 1;
    for (;;) {
      if (d > height) {
        depth = d - 1;
        page = depth > 0 ? path_[static_cast<size_t>(depth)].Page : 0;
        position = depth > 0 ? path_[static_cast<size_t>(depth)].Position : 0;
        return 1;
      }
      uint8_t* node = LoadNode(d, p);
      bool exact;
      int pos = Bisect(node, Count(node), key, exact);
      path_[static_cast<size_t>(d)].Position = pos;
      if (exact) {
        page = p;
        depth = d;
        position = pos;
        SetCursor(d, pos);
        return 0;
      }
      p = ChildOf(node, pos);
      ++d;
    }
  });
}

// ===================== insert =====================

int TCvdBTree::Insert(const uint8_t* key) {
  errorCode_ = 0;
  const int result = Guarded([&] {
    StoreI32(keyA_.data(), 0);
    std::memcpy(keyA_.data() + 4, key, keySize_);
    if (HeaderValue(heightOffset_) == 0) {
      TCvdStoragePageSite& root = SiteAt(1);
      root.GotoNewPage(1);
      uint8_t* node = root.Data();
      SetChild(node, 0, 0);
      SetCount(node, 1);
      WorkToEntry(keyA_.data(), EntryAt(node, 1));
      root.Changed();
      path_[1].Page = 1;
      SetHeaderValue(heightOffset_, 1);
      SetHeaderValue(nodeCountOffset_, 1);
      return 0;
    }
    int32_t page;
    int depth;
    int position;
    int found = Search(key, page, depth, position);
    if (found != 1) return found == 0 ? 1 : 2;
    // Reserve every node the split path will need before changing anything,
    // so that the node-count limit never leaves a half-done split.
    int32_t needed = 0;
    for (int d = depth; d >= 1; --d) {
      if (Count(SiteAt(d).Data()) < maxEntries_) break;
      needed += d == 1 ? 2 : 1;
    }
    if (needed > 0) {
      int32_t spare = NodeCountLimit() - HeaderValue(nodeCountOffset_);
      if (spare < needed) {
        const int32_t freeNodes = WalkFreeList();
        if (Search(key, page, depth, position) != 1) return 2;
        if (spare + freeNodes < needed) return Fail(kErrCapacity);
      }
    }
    return InsertAt(depth, position);
  });
  // Already present: nothing changed. A failure may have changed a node.
  if (result != 1) TreeChanged();
  return result;
}

int TCvdBTree::InsertAt(int depth, int position) {
  const int m = minEntries_;
  for (int d = depth;; --d) {
    TCvdStoragePageSite& site = SiteAt(d);
    uint8_t* node = site.Data();
    site.Changed();
    int n = Count(node);
    if (n < maxEntries_) {
      std::memmove(EntryAt(node, position + 2), EntryAt(node, position + 1),
                   static_cast<size_t>((n - position) * entrySize_));
      WorkToEntry(keyA_.data(), EntryAt(node, position + 1));
      SetCount(node, n + 1);
      return 0;
    }
    // Split: the 2m + 1 entries in order; the one at m + 1 goes up. The new
    // node is taken first, so a damaged free list leaves this node whole.
    int32_t q = AllocateNode(NodeCountLimit());
    scratch_.resize(static_cast<size_t>((2 * m + 1) * entrySize_));
    uint8_t* s = scratch_.data();
    const auto es = static_cast<size_t>(entrySize_);
    std::memcpy(s, EntryAt(node, 1), static_cast<size_t>(position) * es);
    WorkToEntry(keyA_.data(), s + static_cast<size_t>(position) * es);
    std::memcpy(s + static_cast<size_t>(position + 1) * es, EntryAt(node, position + 1),
                static_cast<size_t>(2 * m - position) * es);
    EntryToWork(s + static_cast<size_t>(m) * es, keyB_.data());
    std::memcpy(EntryAt(node, 1), s, static_cast<size_t>(m) * es);
    SetCount(node, m);
    TCvdStoragePageSite& right = SiteAt(0);
    uint8_t* rightNode = right.Data();
    right.Changed();
    SetChild(rightNode, 0, LoadI32(keyB_.data()));
    std::memcpy(EntryAt(rightNode, 1), s + static_cast<size_t>(m + 1) * es,
                static_cast<size_t>(m) * es);
    SetCount(rightNode, m);
    StoreI32(keyB_.data(), q);
    std::swap(keyA_, keyB_);
    if (d == 1) {
      int32_t r = AllocateNode(NodeCountLimit());
      TCvdStoragePageSite& copy = SiteAt(0);
      uint8_t* root = SiteAt(1).Data();
      std::memcpy(copy.Data(), root, static_cast<size_t>(nodeSize_));
      copy.Changed();
      SetChild(root, 0, r);
      SetCount(root, 1);
      WorkToEntry(keyA_.data(), EntryAt(root, 1));
      SiteAt(1).Changed();
      SetHeaderValue(heightOffset_, HeaderValue(heightOffset_) + 1);
      return 0;
    }
    position = path_[static_cast<size_t>(d - 1)].Position;
  }
}

// ===================== delete =====================

int TCvdBTree::Delete(const uint8_t* key) {
  errorCode_ = 0;
  const int result = Guarded([&] {
    int32_t page;
    int d;
    int position;
    int found = Search(key, page, d, position);
    if (found != 0) return found;
    const int32_t height = HeaderValue(heightOffset_);
    uint8_t* node = SiteAt(d).Data();
    SiteAt(d).Changed();
    if (d < height) {
      // Take the successor's key from the leftmost leaf of the right subtree.
      path_[static_cast<size_t>(d)].Position = position;
      uint8_t* leaf = DescendToLeaf(d + 1, ChildOf(node, position), true);
      if (Count(leaf) < 1) throw TreeFailure{1};
      std::memcpy(EntryAt(node, position) + pageWidth_, KeyAt(leaf, 1), keySize_);
      node = leaf;
      d = height;
      position = 1;
      SiteAt(d).Changed();
    }
    int n = Count(node);
    std::memmove(EntryAt(node, position), EntryAt(node, position + 1),
                 static_cast<size_t>((n - position) * entrySize_));
    SetCount(node, n - 1);

    while (d > 1 && Count(node) < minEntries_) {
      TCvdStoragePageSite& parentSite = SiteAt(d - 1);
      uint8_t* parent = parentSite.Data();
      // A parent without a separator has no sibling to merge with.
      if (Count(parent) < 1) throw TreeFailure{1};
      const int j = path_[static_cast<size_t>(d - 1)].Position;
      const int sep = j > 0 ? j : 1;
      const int32_t siblingPage = j > 0 ? ChildOf(parent, j - 1) : ChildOf(parent, 1);
      const int32_t nodePage = path_[static_cast<size_t>(d)].Page;
      uint8_t* sibling = LoadNode(0, siblingPage);
      SiteAt(0).Changed();
      parentSite.Changed();
      SiteAt(d).Changed();
      const int cn = Count(node);
      const int cs = Count(sibling);
      if (cn + cs < maxEntries_) {
        uint8_t* left = j > 0 ? sibling : node;
        uint8_t* right = j > 0 ? node : sibling;
        const int32_t leftPage = j > 0 ? siblingPage : nodePage;
        const int32_t rightPage = j > 0 ? nodePage : siblingPage;
        const int cl = Count(left);
        const int cr = Count(right);
        uint8_t* at = EntryAt(left, cl + 1);
        SetChild(left, cl + 1, ChildOf(right, 0));
        std::memcpy(at + pageWidth_, KeyAt(parent, sep), keySize_);
        std::memcpy(EntryAt(left, cl + 2), EntryAt(right, 1), static_cast<size_t>(cr * entrySize_));
        SetCount(left, cl + 1 + cr);
        FreeNode(right, rightPage);
        const int cf = Count(parent);
        std::memmove(EntryAt(parent, sep), EntryAt(parent, sep + 1),
                     static_cast<size_t>((cf - sep) * entrySize_));
        SetCount(parent, cf - 1);
        if (d - 1 == 1 && cf - 1 == 0) {
          // The root lost its last separator: its only child moves up.
          std::memcpy(parent, left, static_cast<size_t>(nodeSize_));
          FreeNode(left, leftPage);
          SetHeaderValue(heightOffset_, HeaderValue(heightOffset_) - 1);
          break;
        }
        node = parent;
        --d;
        continue;
      }
      if (j == 0) {
        // Borrow the first entry of the right sibling through the parent.
        uint8_t* at = EntryAt(node, cn + 1);
        SetChild(node, cn + 1, ChildOf(sibling, 0));
        std::memcpy(at + pageWidth_, KeyAt(parent, 1), keySize_);
        SetCount(node, cn + 1);
        std::memcpy(EntryAt(parent, 1) + pageWidth_, KeyAt(sibling, 1), keySize_);
        SetChild(sibling, 0, ChildOf(sibling, 1));
        std::memmove(EntryAt(sibling, 1), EntryAt(sibling, 2),
                     static_cast<size_t>((cs - 1) * entrySize_));
        SetCount(sibling, cs - 1);
      } else {
        // Borrow the last entry of the left sibling through the parent.
        std::memmove(EntryAt(node, 2), EntryAt(node, 1), static_cast<size_t>(cn * entrySize_));
        SetChild(node, 1, ChildOf(node, 0));
        std::memcpy(EntryAt(node, 1) + pageWidth_, KeyAt(parent, j), keySize_);
        SetCount(node, cn + 1);
        SetChild(node, 0, ChildOf(sibling, cs));
        std::memcpy(EntryAt(parent, j) + pageWidth_, KeyAt(sibling, cs), keySize_);
        SetCount(sibling, cs - 1);
      }
      break;
    }
    return 0;
  });
  if (result != 1) TreeChanged();
  return result;
}

// ===================== walks =====================

uint8_t* TCvdBTree::DescendToLeaf(int depth, int32_t page, bool leftmost) {
  const int32_t height = HeaderValue(heightOffset_);
  if (height > kMaxDepth) throw TreeFailure{1};
  uint8_t* node = nullptr;
  for (int d = depth; d <= height; ++d) {
    node = LoadNode(d, page);
    path_[static_cast<size_t>(d)].Position = leftmost ? 0 : Count(node);
    if (d < height) page = ChildOf(node, leftmost ? 0 : Count(node));
  }
  return node;
}

int TCvdBTree::Climb(int depth, uint8_t* key, bool forward) {
  for (int a = depth - 1; a >= 1; --a) {
    uint8_t* ancestor = SiteAt(a).Data();
    int entry = path_[static_cast<size_t>(a)].Position + (forward ? 1 : 0);
    if (entry >= 1 && entry <= Count(ancestor)) {
      std::memcpy(key, KeyAt(ancestor, entry), keySize_);
      path_[static_cast<size_t>(a)].Position = entry;
      return a;
    }
  }
  return 0;
}

int TCvdBTree::First(uint8_t* key) {
  errorCode_ = 0;
  cursorValid_ = false;
  return Guarded([&] {
    uint8_t* leaf = DescendToLeaf(1, 1, true);
    if (leaf == nullptr || Count(leaf) == 0) return 1;
    std::memcpy(key, KeyAt(leaf, 1), keySize_);
    SetCursor(HeaderValue(heightOffset_), 1);
    return 0;
  });
}

int TCvdBTree::Last(uint8_t* key) {
  errorCode_ = 0;
  cursorValid_ = false;
  return Guarded([&] {
    uint8_t* leaf = DescendToLeaf(1, 1, false);
    if (leaf == nullptr || Count(leaf) == 0) return 1;
    std::memcpy(key, KeyAt(leaf, Count(leaf)), keySize_);
    SetCursor(HeaderValue(heightOffset_), Count(leaf));
    return 0;
  });
}

int TCvdBTree::Next(uint8_t* key) { return Step(key, true); }

int TCvdBTree::Prior(uint8_t* key) { return Step(key, false); }

int TCvdBTree::Step(uint8_t* key, bool forward) {
  int32_t page;
  int d;
  int i;
  errorCode_ = 0;
  bool onCursor = false;
  Guarded([&] {
    onCursor = CursorAt(key, d, i);
    return 0;
  });
  if (!onCursor) {
    int found = Search(key, page, d, i);
    if (found != 0) return found;
  }
  cursorValid_ = false;
  return Guarded([&] {
    uint8_t* node = SiteAt(d).Data();
    uint8_t* before = keyB_.data() + 4;
    std::memcpy(before, key, keySize_);
    int r;
    int at;  // where the new key is: depth D, entry At
    const int32_t height = HeaderValue(heightOffset_);
    if (d < height) {
      // The nearest key of the subtree beside the key.
      path_[static_cast<size_t>(d)].Position = forward ? i : i - 1;
      uint8_t* leaf = DescendToLeaf(d + 1, ChildOf(node, forward ? i : i - 1), forward);
      if (Count(leaf) == 0) throw TreeFailure{1};
      d = height;
      at = forward ? 1 : Count(leaf);
      std::memcpy(key, KeyAt(leaf, at), keySize_);
      r = 0;
    } else if (forward ? i < Count(node) : i > 1) {
      at = forward ? i + 1 : i - 1;
      std::memcpy(key, KeyAt(node, at), keySize_);
      r = 0;
    } else {
      d = Climb(d, key, forward);
      at = d > 0 ? path_[static_cast<size_t>(d)].Position : 0;
      r = d > 0 ? 0 : 1;
    }
    // A step that does not move strictly on would let a walk run for ever.
    if (r == 0 && !(forward ? Less(before, key) : Less(key, before))) {
      std::memcpy(key, before, keySize_);
      throw TreeFailure{1};
    }
    if (r == 0) SetCursor(d, at);
    return r;
  });
}

int TCvdBTree::FindAtLeast(uint8_t* key) {
  int32_t page;
  int d;
  int position;
  int found = Search(key, page, d, position);
  if (found != 1) return found;
  return Guarded([&] {
    if (d < 1) return 1;
    uint8_t* node = SiteAt(d).Data();
    if (position < Count(node)) {
      std::memcpy(key, KeyAt(node, position + 1), keySize_);
      SetCursor(d, position + 1);
      return 0;
    }
    const int a = Climb(d, key, true);
    if (a == 0) return 1;
    SetCursor(a, path_[static_cast<size_t>(a)].Position);
    return 0;
  });
}

// ===================== whole-tree operations =====================

int TCvdBTree::Find(uint8_t* key) {
  int32_t page;
  int d;
  int position;
  int found = Search(key, page, d, position);
  if (found != 0) return found;
  return Guarded([&] {
    std::memcpy(key, KeyAt(SiteAt(d).Data(), position), keySize_);
    return 0;
  });
}

void TCvdBTree::Clear() {
  ClearPath();
  if (!IsOpen()) return;
  TreeChanged();
  SetHeaderValue(heightOffset_, 0);
  SetHeaderValue(nodeCountOffset_, 0);
  if (HasFreeList()) SetHeaderValue(freeHeadOffset_, 0);
}

void TCvdBTree::Commit() {
  if (!IsOpen() || storage_->IsReadOnly()) return;
  try {
    storage_->Flush();
    int32_t nodeCount = HeaderValue(nodeCountOffset_);
    if (errorCode_ == 0 && storage_->PageCount() != nodeCount + 1) {
      ClearPath();
      storage_->SetPageCount(nodeCount + 1);
      storage_->Flush();
    }
  } catch (const std::exception&) {
    errorCode_ = CurrentFailure(kErrWriteFailed).Code;
  }
}

void TCvdBTree::DiscardChanges() {
  TreeChanged();
  storage_->DiscardChanges();
}
void TCvdBTree::Reload() {
  TreeChanged();
  storage_->Reload();
}
void TCvdBTree::Reopen() { storage_->Reopen(); }

void TCvdBTree::ReadOwnerData(int32_t at, void* buffer, int32_t count) {
  headerSite_->Read(OwnerDataOffset() + at, buffer, count);
}

void TCvdBTree::WriteOwnerData(int32_t at, const void* buffer, int32_t count) {
  headerSite_->Write(buffer, count, OwnerDataOffset() + at);
}

int32_t TCvdBTree::CountLess(int depth, int32_t page, const uint8_t* key, std::vector<bool>& seen) {
  uint8_t* node = VisitNode(depth, page, seen);
  const bool leaf = depth >= HeaderValue(heightOffset_);
  const int n = Count(node);
  int32_t total = 0;
  for (int i = 1; i <= n; ++i) {
    if (key != nullptr && !Less(KeyAt(node, i), key)) {
      return total + (leaf ? 0 : CountLess(depth + 1, ChildOf(node, i - 1), key, seen));
    }
    total += 1 + (leaf ? 0 : CountLess(depth + 1, ChildOf(node, i - 1), nullptr, seen));
  }
  return total + (leaf ? 0 : CountLess(depth + 1, ChildOf(node, n), key, seen));
}

int32_t TCvdBTree::KeyOrdinal(const uint8_t* key) {
  errorCode_ = 0;
  cursorValid_ = false;
  int32_t ordinal = 0;
  Guarded([&] {
    int32_t nodeCount = HeaderValue(nodeCountOffset_);
    if (nodeCount == 0 || HeaderValue(heightOffset_) == 0) return 0;
    if (nodeCount > 1000) {
      uint8_t* root = LoadNode(1, 1);
      bool exact;
      int n = Count(root);
      int pos = n == 0 ? 0 : Bisect(root, n, key, exact);
      double estimate = n == 0 ? 0.0 : static_cast<double>(nodeCount) * 1.5 * minEntries_ * pos / n;
      ordinal = static_cast<int32_t>(std::nearbyint(estimate)) + 1;  // halves to even
      return 0;
    }
    std::vector<bool> seen(static_cast<size_t>(nodeCount) + 1);
    ordinal = CountLess(1, 1, key, seen) + 1;
    return 0;
  });
  return errorCode_ != 0 ? 0 : ordinal;
}

void TCvdBTree::WalkOrder(int depth, int32_t page, int32_t& keyCount, int32_t& orderErrors,
                          bool& havePrior, std::vector<bool>& seen) {
  uint8_t* node = VisitNode(depth, page, seen);
  const bool leaf = depth >= HeaderValue(heightOffset_);
  const int n = Count(node);
  for (int i = 1; i <= n; ++i) {
    if (!leaf) WalkOrder(depth + 1, ChildOf(node, i - 1), keyCount, orderErrors, havePrior, seen);
    const uint8_t* current = KeyAt(node, i);
    if (havePrior && !Less(keyC_.data(), current)) ++orderErrors;
    std::memcpy(keyC_.data(), current, keySize_);
    havePrior = true;
    ++keyCount;
  }
  if (!leaf) WalkOrder(depth + 1, ChildOf(node, n), keyCount, orderErrors, havePrior, seen);
}

void TCvdBTree::CheckOrder(int32_t& keyCount, int32_t& orderErrors) {
  keyCount = 0;
  orderErrors = 0;
  errorCode_ = 0;
  cursorValid_ = false;
  Guarded([&] {
    bool havePrior = false;
    std::vector<bool> seen(static_cast<size_t>(HeaderValue(nodeCountOffset_)) + 1);
    if (HeaderValue(heightOffset_) > 0) WalkOrder(1, 1, keyCount, orderErrors, havePrior, seen);
    return 0;
  });
}

int32_t TCvdBTree::NodeSizeFor(uint16_t keySize) const {
  const int32_t entry = keySize + (level_ >= 4 ? 4 : 2);
  const int32_t maxSize = level_ >= 4 ? 16777216 : 16384;
  int32_t size = 4096;
  while (size < entry + 8) size *= 2;
  while (size / entry + 1 < 40 && 2 * size <= maxSize) size *= 2;
  return size;
}

int64_t TCvdBTree::MaxKeyCount() const {
  if (level_ < 4) return static_cast<int64_t>(maxEntries_) * 65535;
  return std::min<int64_t>(static_cast<int64_t>(maxEntries_) * 2147483647LL, 2147483647LL);
}

}  // namespace cvd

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
#include <functional>
#include <algorithm>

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

int32_t TCvdBTree::LoadPage(const uint8_t* entry) const {
  return wide_ ? LoadI32(entry) : LoadI16(entry);
}

void TCvdBTree::StorePage(uint8_t* entry, int32_t page) const {
  if (wide_) {
    StoreI32(entry, page);
  } else {
    StoreU16(entry, static_cast<uint16_t>(page));
  }
}

int TCvdBTree::Bisect(const uint8_t* node, int count, const uint8_t* key, bool& exact) {
  exact = false;
  if (count == 0) return 0;
  int lo = 1;
  int hi = count;
  // Set once the loop found Key at or before slot Hi: that comparison need
  // not be made again (its effect on the compare flag is made already).
  bool atOrBefore = false;
  if (int32Lead_) {
    const int32_t lead = LeadOf(key);
    while (hi > lo) {
      const int mid = (lo + hi) / 2;
      const uint8_t* at = KeyAt(node, mid);
      if (LessLead(at, LeadOf(at), key, lead)) {
        lo = mid + 1;
      } else {
        hi = mid;
        atOrBefore = true;
      }
    }
    const uint8_t* at = KeyAt(node, hi);
    const int32_t atLead = LeadOf(at);
    if (LessLead(key, lead, at, atLead)) return hi - 1;
    exact = atOrBefore || !LessLead(at, atLead, key, lead);
    return hi;
  }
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

namespace {

// A header field: the height always 16 bits, the others 32 in wide trees.
inline int32_t HeaderField(const uint8_t* header, int offset, bool wide, int heightOffset) {
  if (!wide || offset == heightOffset) return LoadU16(header + offset);
  return LoadI32(header + offset);
}

}  // namespace

int32_t TCvdBTree::HeaderValue(int offset) const {
  if (!headerSite_) throw TreeFailure{2};
  return HeaderField(headerSite_->View(), offset, wide_, heightOffset_);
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
  ViewNode(depth, page);
  return SiteAt(depth).Data();
}

const uint8_t* TCvdBTree::ViewNode(int depth, int32_t page) {
  if (depth > kSiblingSlot) throw TreeFailure{1};
  // The header is read in place: every node of every search passes here.
  if (!headerSite_) throw TreeFailure{2};
  if (page < 1 || page > HeaderField(headerSite_->View(), nodeCountOffset_, wide_, heightOffset_))
    throw TreeFailure{2};
  // A page met twice on one root-to-leaf path (a child pointing back to an
  // ancestor, a sibling or free node that is on the path or is the sibling
  // held beside it) would let two sites edit one node: the tree is damaged.
  const bool beside = depth == 0 || depth == kSiblingSlot;
  const int above = beside ? pathDepth_ : depth - 1;
  for (int d = 1; d <= above; ++d) {
    if (path_[static_cast<size_t>(d)].Page == page) throw TreeFailure{1};
  }
  if (depth == 0 && path_[static_cast<size_t>(kSiblingSlot)].Page == page) throw TreeFailure{1};
  TCvdStoragePageSite& site = SiteAt(depth);
  site.GotoPage(page);
  const uint8_t* node = site.View();
  const int count = Count(node);
  if (count > maxEntries_) throw TreeFailure{1};
  // A node above the leaves holds at least one separator in a sound tree.
  if (depth >= 1 && count < 1 && depth < HeaderField(headerSite_->View(), heightOffset_, wide_, heightOffset_))
    throw TreeFailure{1};
  path_[static_cast<size_t>(depth)].Page = page;
  if (!beside) pathDepth_ = depth;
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
  place_.Valid = false;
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
  place_.Valid = false;
  if (storage_->IsOpen()) storage_->NoteChange();
}

bool TCvdBTree::CursorAt(const uint8_t* key, int& depth, int& position) {
  if (!cursorValid_ || !IsOpen() || storage_->ChangeStamp() != cursorStamp_) return false;
  PathEntry& entry = path_[static_cast<size_t>(cursorDepth_)];
  if (!entry.Site || entry.Site->PageNo() != entry.Page) return false;
  const uint8_t* node = entry.Site->View();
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
    errorCode_ = CurrentFailure().Code;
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
  place_.Valid = false;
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
  place_.Valid = false;
  // A sibling an earlier insert held is no longer beside the path.
  path_[static_cast<size_t>(kSiblingSlot)].Page = 0;
  return Guarded([&] {
    int32_t height = HeaderValue(heightOffset_);
    if (height > kMaxDepth) throw TreeFailure{2};
    int d = 1;
    int32_t p = 1;
    // Cleared at the first node where the key does not lie right of the
    // last entry; kept for the next search only when it never was. A
    // bisection that ends right of the last entry sets it for the levels
    // below.
    bool right = rightEdge_;
    rightEdge_ = false;
    for (;;) {
      if (d > height) {
        rightEdge_ = right;
        depth = d - 1;
        page = depth > 0 ? path_[static_cast<size_t>(depth)].Page : 0;
        position = depth > 0 ? path_[static_cast<size_t>(depth)].Position : 0;
        if (depth > 0) {
          for (int k = 1; k <= depth; ++k) {
            place_.Pages[static_cast<size_t>(k)] = path_[static_cast<size_t>(k)].Page;
            place_.Positions[static_cast<size_t>(k)] = path_[static_cast<size_t>(k)].Position;
          }
          place_.Depth = depth;
          place_.Stamp = storage_->ChangeStamp();
          place_.Valid = true;
          place_.Checked = false;
        }
        return 1;
      }
      const uint8_t* node = ViewNode(d, p);
      const int n = Count(node);
      bool exact = false;
      int pos = n;
      // Key above the last entry is where Bisect would end as well, and
      // Bisect compares that same pair on the way: the compare flag ends
      // as it would. A wrong guess leaves the flag to the bisection.
      const uint8_t flag = compareFlag_;
      if (!right || n == 0 || !Less(KeyAt(node, n), key)) {
        compareFlag_ = flag;
        pos = Bisect(node, n, key, exact);
        right = !exact && pos == n;
      }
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

bool TCvdBTree::TakePlace(const uint8_t* key, int& depth, int& position) {
  if (!place_.Valid) return false;
  // A Find that answered a key equal to Key in the order (its parts outside
  // the order, such as a count, may differ) from the place made the same
  // checks under the same stamp.
  bool fits = place_.Checked && storage_->ChangeStamp() == place_.Stamp &&
              !Less(place_.CheckedKey.data(), key) && !Less(key, place_.CheckedKey.data());
  // Walks since (First, a step) may have moved the path's sites elsewhere.
  for (int d = 1; fits && d <= place_.Depth; ++d) {
    const PathEntry& entry = path_[static_cast<size_t>(d)];
    const int32_t p = place_.Pages[static_cast<size_t>(d)];
    fits = entry.Page == p && entry.Site && entry.Site->PageNo() == p;
  }
  if (!fits) {
    try {
      fits = PlaceFits(key);
    } catch (...) {
      place_.Valid = false;
      throw;
    }
  }
  place_.Valid = false;
  place_.Checked = false;
  if (!fits) return false;
  const int height = place_.Depth;
  for (int d = 1; d <= height; ++d) {
    path_[static_cast<size_t>(d)].Position = place_.Positions[static_cast<size_t>(d)];
  }
  pathDepth_ = height;
  cursorValid_ = false;
  path_[static_cast<size_t>(kSiblingSlot)].Page = 0;
  depth = height;
  position = place_.Positions[static_cast<size_t>(height)];
  return true;
}

bool TCvdBTree::PlaceFits(const uint8_t* key) {
  if (!place_.Valid) return false;
  // An unchanged stamp means unchanged nodes and header: the pages still
  // form the root-to-leaf path the search took.
  if (!IsOpen() || storage_->ChangeStamp() != place_.Stamp) return false;
  const int height = place_.Depth;
  if (HeaderValue(heightOffset_) != height || path_[1].Page != 1) return false;
  for (int d = 1; d <= height; ++d) {
    const PathEntry& entry = path_[static_cast<size_t>(d)];
    const int32_t p = place_.Pages[static_cast<size_t>(d)];
    if (entry.Page != p || !entry.Site || entry.Site->PageNo() != p) return false;
    const int at = place_.Positions[static_cast<size_t>(d)];
    if (at < 0 || at > Count(entry.Site->View())) return false;
  }
  // The comparisons below are the ones a search would make of the same
  // neighbours; a place given up leaves the flag to the search that follows.
  const uint8_t flag = compareFlag_;
  if (placeAfterInserts_) {
    // Its owner's comparison leaves the flag alone, so the nearest bound on
    // each side will do: every key under a node's child lies between the
    // node's entries beside that child, so in an ordered tree a neighbour
    // found low on the path lies inside every bound above it.
    bool needLeft = true;
    bool needRight = true;
    for (int d = height; d >= 1 && (needLeft || needRight); --d) {
      const uint8_t* node = path_[static_cast<size_t>(d)].Site->View();
      const int n = Count(node);
      const int at = place_.Positions[static_cast<size_t>(d)];
      if (needLeft && at >= 1) {
        if (!Less(KeyAt(node, at), key)) return false;
        needLeft = false;
      }
      if (needRight && at < n) {
        if (!Less(key, KeyAt(node, at + 1))) return false;
        needRight = false;
      }
    }
    return true;
  }
  for (int d = 1; d <= height; ++d) {
    const uint8_t* node = path_[static_cast<size_t>(d)].Site->View();
    const int n = Count(node);
    const int at = place_.Positions[static_cast<size_t>(d)];
    if ((at >= 1 && !Less(KeyAt(node, at), key)) || (at < n && !Less(key, KeyAt(node, at + 1)))) {
      compareFlag_ = flag;
      return false;
    }
  }
  return true;
}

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
    int found = 1;
    if (TakePlace(key, depth, position)) {
      ++insertCounts_.Placed;
    } else {
      found = Search(key, page, depth, position);
    }
    if (found != 1) return found == 0 ? 1 : 2;
    // Reserve every node the split path will need before changing anything,
    // so that the node-count limit never leaves a half-done split.
    int32_t needed = 0;
    for (int d = depth; d >= 1; --d) {
      if (Count(SiteAt(d).View()) < maxEntries_) break;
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
    plainLeafInsert_ = false;
    const int inserted = InsertAt(depth, position);
    path_[static_cast<size_t>(kSiblingSlot)].Page = 0;
    return inserted;
  });
  // Already present: nothing changed. A failure may have changed a node.
  if (result != 1) TreeChanged();
  if (result == 0 && placeAfterInserts_ && plainLeafInsert_) {
    // The path still leads to the leaf, which gained the key at Position
    // + 1 and nothing else: the next key of an ascending run belongs right
    // after it.
    const int height = pathDepth_;
    for (int d = 1; d <= height; ++d) {
      place_.Pages[static_cast<size_t>(d)] = path_[static_cast<size_t>(d)].Page;
      place_.Positions[static_cast<size_t>(d)] = path_[static_cast<size_t>(d)].Position;
    }
    ++place_.Positions[static_cast<size_t>(height)];
    place_.Depth = height;
    place_.Stamp = storage_->ChangeStamp();
    place_.Valid = true;
    place_.Checked = false;
  }
  return result;
}

int TCvdBTree::InsertAt(int depth, int position) {
  for (int d = depth;; --d) {
    TCvdStoragePageSite& site = SiteAt(d);
    const int n = Count(site.View());
    path_[static_cast<size_t>(kSiblingSlot)].Page = 0;
    if (n < maxEntries_) {
      plainLeafInsert_ = d == depth;
      // The count and the entries from Position on change, nothing else: a
      // running savepoint notes those bytes alone.
      (void)site.Writable(countOffset_, 2);
      uint8_t* node = site.Writable(entriesOffset_ + position * entrySize_,
                                    (n - position + 1) * entrySize_);
      site.Changed();
      std::memmove(EntryAt(node, position + 2), EntryAt(node, position + 1),
                   static_cast<size_t>((n - position) * entrySize_));
      WorkToEntry(keyA_.data(), EntryAt(node, position + 1));
      SetCount(node, n + 1);
      return 0;
    }
    if (d == 1) {
      SplitRoot(position);
      ++insertCounts_.RootSplits;
      return 0;
    }
    // A full node below the root first hands entries to a neighbour with
    // room: nodes stay fuller than halves, and the tree gains no node. The
    // left neighbour is asked first; the right one only when the left is
    // full or missing, so most inserts read one sibling at most.
    uint8_t* parent = SiteAt(d - 1).Data();
    const int j = path_[static_cast<size_t>(d - 1)].Position;
    const int parentCount = Count(parent);
    if (j > parentCount) throw TreeFailure{1};
    bool pairedLeft = false;
    if (j > 0) {
      pairedLeft = true;
      if (Count(LoadNode(kSiblingSlot, ChildOf(parent, j - 1))) < maxEntries_) {
        Redistribute(d, j, false, position, 0);
        ++insertCounts_.SharedLeft;
        return 0;
      }
    }
    if (j < parentCount) {
      pairedLeft = false;
      if (Count(LoadNode(kSiblingSlot, ChildOf(parent, j + 1))) < maxEntries_) {
        Redistribute(d, j + 1, true, position, 0);
        ++insertCounts_.SharedRight;
        return 0;
      }
    }
    // Both neighbours full: the node and the one last read become three
    // nodes about two thirds full, and one new separator goes up. The new
    // node is taken first, so a damaged free list leaves every node whole.
    const int32_t q = AllocateNode(NodeCountLimit());
    const int sep = pairedLeft ? j : j + 1;
    Redistribute(d, sep, !pairedLeft, position, q);
    ++insertCounts_.Splits[static_cast<size_t>(HeaderValue(heightOffset_) - d)];
    position = sep;
  }
}

// The root's split: the 2m + 1 entries in order, the one at m + 1 goes up;
// page 1 stays the root, its two halves move to new pages.
void TCvdBTree::SplitRoot(int position) {
  const int m = minEntries_;
  TCvdStoragePageSite& rootSite = SiteAt(1);
  uint8_t* node = rootSite.Data();
  const int32_t q = AllocateNode(NodeCountLimit());
  rootSite.Changed();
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
  const int32_t r = AllocateNode(NodeCountLimit());
  TCvdStoragePageSite& copy = SiteAt(0);
  std::memcpy(copy.Data(), node, static_cast<size_t>(nodeSize_));
  copy.Changed();
  SetChild(node, 0, r);
  SetCount(node, 1);
  WorkToEntry(keyA_.data(), EntryAt(node, 1));
  SetHeaderValue(heightOffset_, HeaderValue(heightOffset_) + 1);
}

// The full node at Depth and its sibling (loaded in the sibling slot) are
// the pair left and right of the parent's separator Sep; the node is the
// left one when NodeIsLeft. Their entries, the separator between them and
// keyA_ (at Position of the full node) are laid out again in key order:
// over the two nodes (NewPage 0) or over three with NewPage as the right
// one, whose separator is left in keyA_ for the parent. Each node gets an
// even share, so none falls below MinEntries.
void TCvdBTree::Redistribute(int depth, int sep, bool nodeIsLeft, int position, int32_t newPage) {
  TCvdStoragePageSite& nodeSite = SiteAt(depth);
  TCvdStoragePageSite& siblingSite = SiteAt(kSiblingSlot);
  TCvdStoragePageSite& parentSite = SiteAt(depth - 1);
  uint8_t* left = nodeIsLeft ? nodeSite.Data() : siblingSite.Data();
  uint8_t* right = nodeIsLeft ? siblingSite.Data() : nodeSite.Data();
  uint8_t* parent = parentSite.Data();
  const int cl = Count(left);
  const int cr = Count(right);
  const int total = cl + cr + 2;
  const auto es = static_cast<size_t>(entrySize_);
  scratch_.resize(static_cast<size_t>(total) * es);
  uint8_t* s = scratch_.data();
  // The pair in key order, the separator between them carrying the right
  // node's P0, and the new entry in its place.
  std::memcpy(s, EntryAt(left, 1), static_cast<size_t>(cl) * es);
  uint8_t* between = s + static_cast<size_t>(cl) * es;
  StorePage(between, ChildOf(right, 0));
  std::memcpy(between + pageWidth_, KeyAt(parent, sep), keySize_);
  std::memcpy(between + es, EntryAt(right, 1), static_cast<size_t>(cr) * es);
  const auto at = static_cast<size_t>(nodeIsLeft ? position : cl + 1 + position) * es;
  std::memmove(s + at + es, s + at, static_cast<size_t>(total - 1) * es - at);
  WorkToEntry(keyA_.data(), s + at);

  nodeSite.Changed();
  siblingSite.Changed();
  parentSite.Changed();
  const int entries = total - (newPage != 0 ? 2 : 1);
  const int nodes = newPage != 0 ? 3 : 2;
  const int a = entries / nodes;
  const int b = newPage != 0 ? (entries - a) / 2 : entries - a;
  // Left keeps its P0; the first separator goes to the parent in place of
  // the old one (still pointing at the right node).
  std::memcpy(EntryAt(left, 1), s, static_cast<size_t>(a) * es);
  SetCount(left, a);
  const uint8_t* first = s + static_cast<size_t>(a) * es;
  std::memcpy(EntryAt(parent, sep) + pageWidth_, first + pageWidth_, keySize_);
  SetChild(right, 0, LoadPage(first));
  std::memcpy(EntryAt(right, 1), first + es, static_cast<size_t>(b) * es);
  SetCount(right, b);
  if (newPage == 0) return;
  const int c = entries - a - b;
  const uint8_t* second = first + es + static_cast<size_t>(b) * es;
  TCvdStoragePageSite& newSite = SiteAt(0);
  uint8_t* added = newSite.Data();
  newSite.Changed();
  SetChild(added, 0, LoadPage(second));
  std::memcpy(EntryAt(added, 1), second + es, static_cast<size_t>(c) * es);
  SetCount(added, c);
  EntryToWork(second, keyA_.data());
  StoreI32(keyA_.data(), newPage);
}

// ===================== sorted build =====================

namespace {

// One level of a bottom-up build: how many nodes it takes and how many
// entries they hold between them (the keys of the level minus the
// separators that go up).
struct TLevelPlan {
  int64_t Nodes = 0;
  int64_t Entries = 0;
  int64_t Size(int64_t node) const {
    return Entries / Nodes + (node < Entries % Nodes ? 1 : 0);
  }
};

}  // namespace

int TCvdBTree::Build(int64_t count, const std::function<bool(uint8_t* key)>& next) {
  errorCode_ = 0;
  Clear();
  if (count <= 0) return 0;
  // Nodes about nine tenths full leave room for the inserts that follow a
  // build without an early split, and shares of one level differ by one
  // entry at most, so no node falls below MinEntries.
  const int64_t fill = std::max<int64_t>(minEntries_, maxEntries_ * 9 / 10);
  std::vector<TLevelPlan> plan;
  int64_t nodes = 0;
  for (int64_t keys = count;;) {
    TLevelPlan level;
    if (keys <= maxEntries_) {
      level = {1, keys};
    } else {
      int64_t c = (keys + 1 + fill) / (fill + 1);
      while (c > 2 && (keys - c + 1) / c < minEntries_) --c;
      level = {c, keys - c + 1};
    }
    plan.push_back(level);
    nodes += level.Nodes;
    if (level.Nodes == 1) break;
    keys = level.Nodes - 1;
  }
  const int height = static_cast<int>(plan.size());
  if (height > kMaxDepth || nodes > NodeCountLimit()) return Fail(kErrCapacity);
  const int result = Guarded([&] {
    // Level L (0 the leaves) is filled through the path site of depth
    // Height - L; the root, finished last, is page 1.
    struct TFilling {
      int64_t Node = -1;
      int Count = 0;
      int32_t Page = 0;
      int32_t FirstPage = 0;
    };
    std::vector<TFilling> filling(plan.size());
    int32_t nextPage = 2;
    SetHeaderValue(nodeCountOffset_, static_cast<int32_t>(nodes));
    auto start = [&](int l, int32_t p0) {
      TFilling& f = filling[static_cast<size_t>(l)];
      TCvdStoragePageSite& site = SiteAt(height - l);
      // The node left behind is finished: marked once more after its last
      // entry, wherever the cache took it meanwhile.
      if (f.Node >= 0) site.Changed();
      ++f.Node;
      f.Count = 0;
      f.Page = l == height - 1 ? 1 : nextPage++;
      if (f.Node == 0) f.FirstPage = f.Page;
      site.GotoNewPage(f.Page);
      SetChild(site.Data(), 0, p0);
      SetCount(site.Data(), 0);
      site.Changed();
    };
    // Work key format: {page right of the key, key}.
    auto push = [&](int l, const uint8_t* work) {
      for (;; ++l) {
        if (l >= height) throw TreeFailure{1};
        TFilling& f = filling[static_cast<size_t>(l)];
        const TLevelPlan& level = plan[static_cast<size_t>(l)];
        if (f.Node < 0) start(l, l == 0 ? 0 : filling[static_cast<size_t>(l - 1)].FirstPage);
        uint8_t* node = SiteAt(height - l).Data();
        if (f.Count < level.Size(f.Node)) {
          WorkToEntry(work, EntryAt(node, ++f.Count));
          SetCount(node, f.Count);
          return;
        }
        // The node is full as planned: the key separates it from the next
        // node of its level and goes up with that node's page.
        if (f.Node + 1 >= level.Nodes) throw TreeFailure{1};
        start(l, LoadI32(work));
        StoreI32(keyB_.data(), f.Page);
        std::memcpy(keyB_.data() + 4, work + 4, keySize_);
        std::memcpy(keyA_.data(), keyB_.data(), keyB_.size());
        work = keyA_.data();
      }
    };
    std::vector<uint8_t> before(keySize_);
    for (int64_t i = 0; i < count; ++i) {
      uint8_t* key = keyC_.data() + 4;
      if (!next(key)) {
        Clear();
        return 1;
      }
      // Strictly ascending, or the tree would not find its keys again. The
      // comparison meets every pair of neighbours, so whatever it notes of
      // equal parts (the owner's flag) comes out as for inserts.
      if (i > 0 && !Less(before.data(), key)) throw TreeFailure{1};
      std::memcpy(before.data(), key, keySize_);
      StoreI32(keyC_.data(), 0);
      push(0, keyC_.data());
    }
    for (int l = 0; l < height; ++l) {
      const TFilling& f = filling[static_cast<size_t>(l)];
      const TLevelPlan& level = plan[static_cast<size_t>(l)];
      if (f.Node != level.Nodes - 1 || f.Count != level.Size(f.Node)) throw TreeFailure{1};
      SiteAt(height - l).Changed();
    }
    SetHeaderValue(heightOffset_, height);
    return 0;
  });
  TreeChanged();
  if (result == 2) {
    const uint16_t code = errorCode_;
    ClearPath();
    try {
      Clear();
    } catch (const std::exception&) {
      // The tree is given up on the way out of a failure: its first code
      // is the answer, whatever the clearing meets.
    }
    errorCode_ = code;
  }
  return result;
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
    const uint8_t* ancestor = SiteAt(a).View();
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

int TCvdBTree::NextKeys(uint8_t* key, uint8_t* keys, int room, int& count) {
  count = 0;
  const int first = Step(key, true);
  if (first != 0) return first;
  std::memcpy(keys, key, keySize_);
  count = 1;
  // Step left the cursor on Key; on a leaf the keys after it are read from
  // the node in place, without a step's climb and cursor check per key.
  return Guarded([&] {
    if (cursorDepth_ != HeaderValue(heightOffset_)) return 0;
    PathEntry& entry = path_[static_cast<size_t>(cursorDepth_)];
    const uint8_t* node = entry.Site->View();
    const int n = Count(node);
    int at = entry.Position;
    const uint8_t* last = keys;
    while (count < room && at < n) {
      const uint8_t* next = KeyAt(node, at + 1);
      if (!Less(last, next)) break;
      uint8_t* to = keys + static_cast<size_t>(count) * keySize_;
      std::memcpy(to, next, keySize_);
      last = to;
      ++count;
      ++at;
    }
    std::memcpy(key, last, keySize_);
    SetCursor(cursorDepth_, at);
    return 0;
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
    const uint8_t* node = SiteAt(d).View();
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
  if (placeAfterInserts_ && place_.Valid) {
    errorCode_ = 0;
    bool fits = false;
    Guarded([&] {
      fits = PlaceFits(key);
      return 0;
    });
    if (fits) {
      // Strictly between two stored neighbours (or past the last): absent.
      cursorValid_ = false;
      if (keySize_ <= place_.CheckedKey.size()) {
        std::memcpy(place_.CheckedKey.data(), key, keySize_);
        place_.Checked = true;
      }
      return 1;
    }
  }
  int32_t page;
  int d;
  int position;
  int found = Search(key, page, d, position);
  if (found != 0) return found;
  return Guarded([&] {
    std::memcpy(key, KeyAt(SiteAt(d).View(), position), keySize_);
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

void TCvdBTree::CutToNodes() {
  if (!IsOpen() || storage_->IsReadOnly()) return;
  const int32_t nodeCount = HeaderValue(nodeCountOffset_);
  if (storage_->PageCount() == nodeCount + 1) return;
  ClearPath();
  storage_->SetPageCount(nodeCount + 1);
}

void TCvdBTree::DiscardChanges() {
  TreeChanged();
  storage_->DiscardChanges();
}
void TCvdBTree::Reload() {
  TreeChanged();
  storage_->Reload();
}
void TCvdBTree::Reopen() {
  place_.Valid = false;
  storage_->Reopen();
}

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

void TCvdBTree::WalkShape(int depth, int32_t page, TShape& shape, bool& havePrior,
                          std::vector<bool>& seen) {
  if (!shape.Fault.empty()) return;
  uint8_t* node = VisitNode(depth, page, seen);
  const int32_t height = HeaderValue(heightOffset_);
  const bool leaf = depth >= height;
  const int n = Count(node);
  const auto at = static_cast<size_t>(depth - 1);
  ++shape.Nodes[at];
  shape.Entries[at] += n;
  const std::string where = "page " + std::to_string(page) + " at depth " + std::to_string(depth);
  if (depth > 1 && (n < minEntries_ || n > maxEntries_)) {
    shape.Fault = where + " holds " + std::to_string(n) + " entries";
    return;
  }
  if (depth == 1 && !leaf && n < 1) {
    shape.Fault = "inner root without a separator";
    return;
  }
  if (leaf && ChildOf(node, 0) != 0) {
    shape.Fault = where + " is a leaf with a child";
    return;
  }
  for (int i = 0; i <= n; ++i) {
    if (i > 0) {
      const uint8_t* current = KeyAt(node, i);
      if (havePrior && !Less(keyC_.data(), current)) {
        shape.Fault = where + ": entry " + std::to_string(i) + " out of order";
        return;
      }
      std::memcpy(keyC_.data(), current, keySize_);
      havePrior = true;
    }
    if (!leaf) {
      WalkShape(depth + 1, ChildOf(node, i), shape, havePrior, seen);
      if (!shape.Fault.empty()) return;
    }
  }
}

TCvdBTree::TShape TCvdBTree::Shape() {
  TShape shape;
  errorCode_ = 0;
  cursorValid_ = false;
  Guarded([&] {
    const int32_t height = HeaderValue(heightOffset_);
    const int32_t nodeCount = HeaderValue(nodeCountOffset_);
    if (height > kMaxDepth) throw TreeFailure{1};
    shape.Nodes.assign(static_cast<size_t>(height), 0);
    shape.Entries.assign(static_cast<size_t>(height), 0);
    std::vector<bool> seen(static_cast<size_t>(nodeCount) + 1);
    bool havePrior = false;
    if (height > 0) WalkShape(1, 1, shape, havePrior, seen);
    if (!shape.Fault.empty()) return 0;
    shape.FreeNodes = WalkFreeList();
    int64_t nodes = shape.FreeNodes;
    for (int64_t count : shape.Nodes) nodes += count;
    if (HasFreeList() ? nodes != nodeCount : nodes > nodeCount) {
      shape.Fault = std::to_string(nodes) + " nodes in the tree and the free list, node count " +
                    std::to_string(nodeCount);
    }
    return 0;
  });
  if (errorCode_ != 0 && shape.Fault.empty()) {
    shape.Fault = "damaged (error " + std::to_string(errorCode_) + ")";
  }
  return shape;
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

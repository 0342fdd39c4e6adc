// Memo and blob files (layout and contracts in blob_file.h).
//
// Divisions: the shared block machinery (header, block transfer, chain
// writing, freeing, block map), then the memo file, then the blob file.
//
// Invariants of an open file that is not Damaged:
//   1. 1 <= FirstFree <= LastBlock + 1, and LastBlock <= file size / BlockSize;
//   2. the free list runs from FirstFree through blocks 1..LastBlock and ends
//      with the value LastBlock + 1;
//   3. every chain reachable from a record ends within LastBlock blocks.
// Every walk re-checks 3 as it goes and stops at the first block it meets a
// second time, so a damaged file costs at most one pass over its blocks.
#include "engine/storage/tablefile/blob_file.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "engine/foundation/base/buffer_codec.h"
#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/text/code_page.h"
#include "engine/storage/tablefile/blob_kind.h"

namespace cvd {

namespace {

constexpr int32_t kHeaderFirstFree = 0;
constexpr int32_t kHeaderLastBlock = 4;
constexpr int32_t kHeaderBlockSize = 8;
constexpr int32_t kHeaderBytes = 12;
constexpr int32_t kLinkOffset = 0;
constexpr int32_t kMemoPayload = 4;
constexpr int32_t kBlobLength = 4;
constexpr int32_t kEndOfChain = -1;
// Blocks live in the page cache's tiles: a block size must divide the tile or
// be a whole number of tiles, and hold the header.
constexpr int32_t kTileSize = 8192;
constexpr int32_t kMinBlockSize = 16;
constexpr int32_t kMaxBlockSize = 65536;
constexpr int16_t kFirstAnsiLevel = 2;
constexpr uint8_t kMemoEnd = 0;
constexpr uint8_t kMemoEof = 26;
constexpr uint8_t kCR = 13;
constexpr uint8_t kLF = 10;

}  // namespace

// ============================================================================
// Shared block machinery
// ============================================================================

TCvdBlockedBinaryFile::TCvdBlockedBinaryFile(std::unique_ptr<TCvdClientStorage> storage,
                                             bool fixedBlockSize, int32_t blockSize)
    : storage_(std::move(storage)),
      fixedBlockSize_(fixedBlockSize),
      blockSize_(blockSize),
      buffer_(static_cast<size_t>(blockSize), 0),
      spareBuffer_(static_cast<size_t>(blockSize), 0) {}

TCvdBlockedBinaryFile::~TCvdBlockedBinaryFile() { Close(); }

void TCvdBlockedBinaryFile::SetBlockSize(int32_t size) {
  if (fixedBlockSize_ || size < 1) return;
  blockSize_ = size;
  ResizeBuffers();
}

void TCvdBlockedBinaryFile::ResizeBuffers() {
  buffer_.assign(static_cast<size_t>(blockSize_), 0);
  spareBuffer_.assign(static_cast<size_t>(blockSize_), 0);
}

void TCvdBlockedBinaryFile::SetCipher(TCvdEncryption* cipher) { cipher_ = cipher; }

bool TCvdBlockedBinaryFile::IsUsableBlockSize(int32_t size) const noexcept {
  if (size < kMinBlockSize || size > kMaxBlockSize) return false;
  return kTileSize % size == 0 || size % kTileSize == 0;
}

int32_t TCvdBlockedBinaryFile::MarkDamaged() noexcept {
  damaged_ = true;
  return DamagedCode();
}

bool TCvdBlockedBinaryFile::CanFollow(int32_t link, TVisited& visited) const {
  return IsBlockInFile(link) && visited.insert(link).second;
}

int32_t TCvdBlockedBinaryFile::CreateFile() {
  if (!IsUsableBlockSize(blockSize_)) return -kErrWriteFailed;
  try {
    storage_->SetPageSize(blockSize_);
    storage_->CreateNew();
    firstFree_ = 1;
    lastBlock_ = 0;
    std::vector<uint8_t> header(static_cast<size_t>(blockSize_), 0);
    ThvMemory::WriteInteger(header.data(), kHeaderFirstFree, firstFree_);
    ThvMemory::WriteInteger(header.data(), kHeaderLastBlock, lastBlock_);
    ThvMemory::WriteInteger(header.data(), kHeaderBlockSize, blockSize_);
    auto site = storage_->NewSite();
    site->GotoNewPage(0);
    site->Write(header.data(), blockSize_, 0);
    site.reset();
    // The owner closes the file before opening it for use; a close drops
    // what was not written.
    storage_->Flush();
  } catch (const std::exception&) {
    return -CurrentFailure(kErrWriteFailed).Code;
  }
  return 0;
}

int32_t TCvdBlockedBinaryFile::Open(bool readOnly, bool exclusive) {
  damaged_ = false;
  badBlockSize_ = false;
  try {
    storage_->SetPageSize(blockSize_);
    storage_->Open(readOnly, exclusive);
    site_ = storage_->NewSite();
    if (ReadHeader() < 0) throw ECvdFileFailure("header", kErrReadFailed);
    const int64_t blocksInFile = storage_->SizeInBytes() / blockSize_;
    if (lastBlock_ < 0 || lastBlock_ > blocksInFile) damaged_ = true;
    if (firstFree_ < 1 || static_cast<int64_t>(firstFree_) > static_cast<int64_t>(lastBlock_) + 1) {
      damaged_ = true;
    }
    if (!damaged_ && !FreeListIsWhole()) damaged_ = true;
  } catch (const std::exception&) {
    site_.reset();
    if (storage_->IsOpen()) storage_->Close();
    return -CurrentFailure(kErrReadFailed).Code;
  }
  return 0;
}

// The work buffers stay: every block transfer of a closed file fails at the
// missing site, so nothing reads or writes them uninitialised.
void TCvdBlockedBinaryFile::Close() {
  site_.reset();
  if (storage_ != nullptr && storage_->IsOpen()) storage_->Close();
}

int32_t TCvdBlockedBinaryFile::ReadHeader() {
  if (site_ == nullptr) return -kErrReadFailed;
  try {
    site_->GotoPage(0);
    uint8_t header[kHeaderBytes];
    site_->Read(0, header, kHeaderBytes);
    firstFree_ = ThvMemory::ReadInteger(header, kHeaderFirstFree);
    lastBlock_ = ThvMemory::ReadInteger(header, kHeaderLastBlock);
    if (!fixedBlockSize_) {
      int32_t size = ThvMemory::ReadInteger(header, kHeaderBlockSize);
      if (size == 0) size = kDefaultBlobBlockSize;
      // A size the cache cannot tile would misplace every block: keep the
      // one we have and refuse writes.
      if (IsUsableBlockSize(size)) {
        blockSize_ = size;
      } else {
        damaged_ = true;
        badBlockSize_ = true;
      }
    }
    storage_->SetPageSize(blockSize_);
    if (buffer_.size() != static_cast<size_t>(blockSize_)) ResizeBuffers();
  } catch (const std::exception&) {
    return -CurrentFailure(kErrReadFailed).Code;
  }
  return 0;
}

int32_t TCvdBlockedBinaryFile::WriteHeaderChecked() {
  if (site_ == nullptr) return -kErrWriteFailed;
  try {
    site_->GotoPage(0);
    site_->WriteInteger(kHeaderFirstFree, firstFree_);
    site_->WriteInteger(kHeaderLastBlock, lastBlock_);
    site_->WriteInteger(kHeaderBlockSize, blockSize_);
  } catch (const std::exception&) {
    return -CurrentFailure(kErrWriteFailed).Code;
  }
  return 0;
}

void TCvdBlockedBinaryFile::WriteHeader() { (void)WriteHeaderChecked(); }

int32_t TCvdBlockedBinaryFile::ReadBlock(int32_t n, uint8_t* dest) {
  if (site_ == nullptr) return -kErrReadFailed;
  try {
    site_->GotoPage(n);
    site_->Read(0, dest, blockSize_);
  } catch (const std::exception&) {
    return -CurrentFailure(kErrReadFailed).Code;
  }
  if (cipher_ != nullptr) {
    cipher_->DecryptAt(dest, static_cast<uint32_t>(blockSize_), CipherFile(),
                       static_cast<uint64_t>(n) * static_cast<uint64_t>(blockSize_));
  }
  return 0;
}

int32_t TCvdBlockedBinaryFile::WriteBlock(int32_t n, uint8_t* src) {
  if (site_ == nullptr) return -kErrWriteFailed;
  // Enciphered in a copy: Src stays plain whatever happens.
  cipherBuffer_.assign(src, src + blockSize_);
  if (cipher_ != nullptr) {
    cipher_->EncryptAt(cipherBuffer_.data(), static_cast<uint32_t>(blockSize_), CipherFile(),
                       static_cast<uint64_t>(n) * static_cast<uint64_t>(blockSize_));
  }
  try {
    if (n > lastBlock_) {
      site_->GotoNewPage(n);
    } else {
      site_->GotoPage(n);
    }
    site_->Write(cipherBuffer_.data(), blockSize_, 0);
  } catch (const std::exception&) {
    return -CurrentFailure(kErrWriteFailed).Code;
  }
  return 0;
}

// Takes the head of the free list, or grows the file when the list is empty.
// A block taken from the list links to the next free block unless it is the
// chain's last, so the next call takes exactly the block this one names.
int32_t TCvdBlockedBinaryFile::WriteChainBlock(uint8_t* buf, bool isLast) {
  int32_t n = firstFree_;
  if (n > kMaxBlockNumber) return -kErrFileTooLarge;
  if (n < 1 || chainBlocks_.count(n) != 0) {
    firstFree_ = lastBlock_ + 1;
    return MarkDamaged();
  }
  if (n <= lastBlock_) {
    const int32_t r = ReadBlock(n, spareBuffer_.data());
    if (r < 0) return r;
    const int32_t nextFree = ThvMemory::ReadInteger(spareBuffer_.data(), kLinkOffset);
    if (nextFree < 1 || nextFree > lastBlock_ + 1) {
      firstFree_ = lastBlock_ + 1;
      return MarkDamaged();
    }
    ThvMemory::WriteInteger(buf, kLinkOffset, isLast ? kEndOfChain : nextFree);
    const int32_t w = WriteBlock(n, buf);
    if (w < 0) return w;
    firstFree_ = nextFree;
  } else {
    n = lastBlock_ + 1;
    if (n > kMaxBlockNumber) return -kErrFileTooLarge;
    ThvMemory::WriteInteger(buf, kLinkOffset, isLast ? kEndOfChain : lastBlock_ + 2);
    const int32_t w = WriteBlock(n, buf);
    if (w < 0) return w;
    lastBlock_ = n;
    firstFree_ = n + 1;
  }
  chainBlocks_.insert(n);
  return n;
}

// New chain first, old chain freed after the record no longer names it (by
// the caller, or here with Free): a failure on the way leaves the old value
// readable. The blocks a failed write took are a prefix of the free list
// followed by grown blocks, all still linked in list order, so putting
// FirstFree back returns them to the list.
int32_t TCvdBlockedBinaryFile::WriteValue(int32_t oldFirst, std::string_view value,
                                          TCvdOldChain old) {
  if (damaged_) return DamagedCode();
  int32_t newFirst = 0;
  if (!value.empty()) {
    const int32_t freeBefore = firstFree_;
    chainBlocks_.clear();
    newFirst = WriteChain(value);
    chainBlocks_.clear();
    if (newFirst < 0) {
      if (!damaged_) firstFree_ = freeBefore;
      (void)WriteHeaderChecked();
      return newFirst;
    }
  }
  const int32_t h = WriteHeaderChecked();
  if (h < 0) return h;
  // A broken old chain flags the file; the new value is stored all the same.
  if (old == TCvdOldChain::Free && oldFirst > 0) (void)DeleteChain(oldFirst);
  return newFirst;
}

int32_t TCvdBlockedBinaryFile::SpliceFreed(int32_t first, int32_t last) {
  ThvMemory::WriteInteger(buffer_.data(), kLinkOffset, firstFree_);
  const int32_t w = WriteBlock(last, buffer_.data());
  if (w < 0) return w;
  firstFree_ = first;
  return WriteHeaderChecked();
}

// Linked from the top down, so that each free block is written once and
// the list runs in ascending order. Blocks the file does not hold are given
// up: LastBlock comes down to what the file holds.
int32_t TCvdBlockedBinaryFile::RebuildFreeList(const std::vector<bool>& used) {
  if (site_ == nullptr) return kErrWriteFailed;
  if (badBlockSize_ || lastBlock_ < 0) return MarkDamaged();
  const int64_t held = SizeInBytes() / blockSize_ - 1;
  const auto last = static_cast<int32_t>(std::clamp<int64_t>(held, 0, lastBlock_));
  damaged_ = true;
  lastBlock_ = last;
  int32_t next = last + 1;
  for (int32_t n = last; n >= 1; --n) {
    if (static_cast<size_t>(n) <= used.size() && used[static_cast<size_t>(n - 1)]) continue;
    std::fill(spareBuffer_.begin(), spareBuffer_.end(), 0);
    ThvMemory::WriteInteger(spareBuffer_.data(), kLinkOffset, next);
    if (const int32_t w = WriteBlock(n, spareBuffer_.data()); w < 0) return w;
    next = n;
  }
  firstFree_ = next;
  if (const int32_t h = WriteHeaderChecked(); h < 0) return h;
  damaged_ = false;
  return 0;
}

int32_t TCvdBlockedBinaryFile::Clear() {
  if (site_ == nullptr) return -kErrWriteFailed;
  try {
    std::vector<uint8_t> header(static_cast<size_t>(blockSize_), 0);
    site_->GotoPage(0);
    site_->Write(header.data(), blockSize_, 0);
    storage_->SetPageCount(1);
  } catch (const std::exception&) {
    return -CurrentFailure(kErrWriteFailed).Code;
  }
  firstFree_ = 1;
  lastBlock_ = 0;
  return WriteHeaderChecked();
}

void TCvdBlockedBinaryFile::Flush() { storage_->Flush(); }

int32_t TCvdBlockedBinaryFile::DiscardChanges() {
  storage_->DiscardChanges();
  return ReadHeader();
}

int32_t TCvdBlockedBinaryFile::Reload() {
  storage_->Reload();
  return ReadHeader();
}

void TCvdBlockedBinaryFile::Reopen() { storage_->Reopen(); }

// A closed storage has no size to ask for.
int64_t TCvdBlockedBinaryFile::SizeInBytes() const {
  return site_ != nullptr ? storage_->SizeInBytes() : 0;
}

bool TCvdBlockedBinaryFile::IsConsistent() {
  if (damaged_ || site_ == nullptr) return false;
  if (firstFree_ < 1 || firstFree_ > lastBlock_ + 1) return false;
  if (lastBlock_ > SizeInBytes() / blockSize_) return false;
  return FreeListIsWhole();
}

// One pass over the free list: every link a block of the file met once, the
// list ending with LastBlock + 1.
bool TCvdBlockedBinaryFile::FreeListIsWhole() {
  std::vector<uint8_t> block(static_cast<size_t>(blockSize_));
  TVisited visited;
  int32_t n = firstFree_;
  while (n <= lastBlock_) {
    if (!CanFollow(n, visited) || ReadBlock(n, block.data()) < 0) return false;
    n = ThvMemory::ReadInteger(block.data(), kLinkOffset);
  }
  return n == lastBlock_ + 1;
}

int32_t TCvdBlockedBinaryFile::LoadBlockMap(std::vector<TCvdBlockMapEntry>& map, int32_t& count,
                                            int32_t& firstFree) {
  if (site_ == nullptr) {
    map.clear();
    count = 0;
    firstFree = firstFree_;
    return -kErrReadFailed;
  }
  const int64_t inFile = SizeInBytes() / blockSize_ - 1;
  count = static_cast<int32_t>(std::clamp<int64_t>(inFile, 0, std::max(lastBlock_, 0)));
  firstFree = firstFree_;
  map.assign(static_cast<size_t>(count), TCvdBlockMapEntry{});
  for (int32_t i = 1; i <= count; ++i) {
    const int32_t r = ReadBlock(i, buffer_.data());
    if (r < 0) {
      map.clear();
      return r;
    }
    TCvdBlockMapEntry& entry = map[static_cast<size_t>(i - 1)];
    entry.Link = ThvMemory::ReadInteger(buffer_.data(), kLinkOffset);
    DescribeBlock(entry);
  }
  return lastBlock_ > count ? 1 : 0;
}

// ============================================================================
// Memo file
// ============================================================================

namespace {

// Index of the payload's end byte (0 or 26), or the block size when the text
// goes on in the next block.
int32_t MemoEndIn(const uint8_t* block, int32_t blockSize) {
  for (int32_t i = kMemoPayload; i < blockSize; ++i) {
    if (block[i] == kMemoEnd || block[i] == kMemoEof) return i;
  }
  return blockSize;
}

}  // namespace

TCvdMemoFile::TCvdMemoFile(std::unique_ptr<TCvdClientStorage> storage)
    : TCvdBlockedBinaryFile(std::move(storage), true, kMemoBlockSize) {}

template <class TOnBlock>
int32_t TCvdMemoFile::Walk(int32_t first, TOnBlock onBlock) {
  if (!IsBlockInFile(first)) return MarkDamaged();
  int32_t block = first;
  TVisited visited{first};
  for (;;) {
    const int32_t r = ReadBlock(block, Buffer());
    if (r < 0) return r;
    const int32_t end = MemoEndIn(Buffer(), BlockSize());
    if (!onBlock(Buffer(), end)) return block;
    if (end < BlockSize()) return block;
    const int32_t link = ThvMemory::ReadInteger(Buffer(), kLinkOffset) & kMaxBlockNumber;
    if (!CanFollow(link, visited)) return MarkDamaged();
    block = link;
  }
}

int32_t TCvdMemoFile::ReadText(int32_t first, std::string& text, bool crAsSpace,
                               int32_t maxLength) {
  text.clear();
  if (first == 0) return 0;
  const auto limit = static_cast<size_t>(maxLength);
  const int32_t r = Walk(first, [&](const uint8_t* block, int32_t end) {
    for (int32_t i = kMemoPayload; i < end; ++i) {
      if (maxLength >= 0 && text.size() >= limit) return false;
      const uint8_t c = block[i];
      if (c == kLF) {
        text.push_back(' ');
      } else if (c == kCR) {
        text += crAsSpace ? " " : "\r\n";
      } else {
        text.push_back(static_cast<char>(c));
      }
    }
    return !(maxLength >= 0 && text.size() >= limit);
  });
  if (maxLength >= 0 && text.size() > limit) text.resize(text.size() - 2);
  if (Level() < kFirstAnsiLevel) OemToAnsiStr(text);
  return r < 0 ? r : 0;
}

int32_t TCvdMemoFile::ReadValue(int32_t first, std::string& value) {
  return ReadText(first, value, false, -1);
}

int32_t TCvdMemoFile::GetLength(int32_t first) {
  if (first == 0) return 0;
  int64_t length = 0;
  const int32_t r = Walk(first, [&](const uint8_t* block, int32_t end) {
    for (int32_t i = kMemoPayload; i < end; ++i) length += block[i] == kCR ? 2 : 1;
    return true;
  });
  if (r < 0) return r;
  return static_cast<int32_t>(std::min<int64_t>(length, INT32_MAX));
}

int32_t TCvdMemoFile::DeleteChain(int32_t first) {
  if (Damaged()) return DamagedCode();
  const int32_t last = Walk(first, [](const uint8_t*, int32_t) { return true; });
  if (last < 0) return last;
  return SpliceFreed(first, last);
}

int32_t TCvdMemoFile::CheckChains() {
  int32_t block = FirstFree();
  TVisited visited;
  while (block <= LastBlock()) {
    if (!CanFollow(block, visited)) return MarkDamaged();
    const int32_t r = ReadBlock(block, Buffer());
    if (r < 0) return r;
    block = ThvMemory::ReadInteger(Buffer(), kLinkOffset);
  }
  return 0;
}

void TCvdMemoFile::DescribeBlock(TCvdBlockMapEntry& entry) {
  entry.Info = -1;
  entry.EndsText = MemoEndIn(Buffer(), BlockSize()) < BlockSize() ? 1 : 0;
}

// LF and CR LF are stored as one CR; the text ends with a 0 byte, which gets
// a block of its own when the text fills its last block exactly. A 0 or 26
// inside the text ends it there: readers and DeleteChain stop at that byte,
// so blocks written after it could never be read or freed again.
int32_t TCvdMemoFile::WriteChain(std::string_view value) {
  uint8_t* buf = Buffer();
  const int32_t size = BlockSize();
  const bool oem = Level() < kFirstAnsiLevel;
  std::memset(buf, 0, static_cast<size_t>(size));
  int32_t pos = kMemoPayload;
  int32_t first = 0;
  auto put = [&](bool last) {
    const int32_t n = WriteChainBlock(buf, last);
    if (n < 0) return n;
    if (first == 0) first = n;
    std::memset(buf, 0, static_cast<size_t>(size));
    pos = kMemoPayload;
    return n;
  };
  for (size_t i = 0; i < value.size(); ++i) {
    auto c = static_cast<uint8_t>(value[i]);
    if (c == kCR) {
      if (i + 1 < value.size() && value[i + 1] == '\n') ++i;
    } else if (c == kLF) {
      c = kCR;
    } else if (oem) {
      c = AnsiToOemChar(c);
    }
    if (c == kMemoEnd || c == kMemoEof) break;
    buf[pos++] = c;
    if (pos == size) {
      const int32_t n = put(false);
      if (n < 0) return n;
    }
  }
  buf[pos] = kMemoEnd;
  const int32_t n = put(true);
  return n < 0 ? n : first;
}

// ============================================================================
// Blob file
// ============================================================================

TCvdBlobFile::TCvdBlobFile(std::unique_ptr<TCvdClientStorage> storage)
    : TCvdBlockedBinaryFile(std::move(storage), false, kDefaultBlobBlockSize) {}

int32_t TCvdBlobFile::ReadFirstBlock(int32_t first, int32_t& length) {
  length = 0;
  if (!IsBlockInFile(first)) return MarkDamaged();
  const int32_t r = ReadBlock(first, Buffer());
  if (r < 0) return r;
  length = ThvMemory::ReadInteger(Buffer(), kBlobLength);
  // No chain holds more than every block of the file could. The blocks the
  // file really holds count, not the header's last block: a damaged header
  // stays readable and must not size a huge allocation.
  const int64_t held = std::min<int64_t>(LastBlock(), SizeInBytes() / BlockSize() - 1);
  const int64_t capacity = static_cast<int64_t>(BlockSize() - kBlobFirstData) +
                           (held - 1) * (BlockSize() - kBlobNextData);
  if (length > capacity) return MarkDamaged();
  return 0;
}

int32_t TCvdBlobFile::ReadValue(int32_t first, std::string& value) {
  value.clear();
  if (first == 0) return 0;
  int32_t length = 0;
  int32_t r = ReadFirstBlock(first, length);
  if (r < 0) return r;
  if (length < 1) return 0;
  value.resize(static_cast<size_t>(length));
  int32_t copied = std::min(BlockSize() - kBlobFirstData, length);
  std::memcpy(value.data(), Buffer() + kBlobFirstData, static_cast<size_t>(copied));
  TVisited visited{first};
  while (copied < length) {
    const int32_t link = ThvMemory::ReadInteger(Buffer(), kLinkOffset);
    if (!CanFollow(link, visited)) {
      value.resize(static_cast<size_t>(copied));
      return MarkDamaged();
    }
    r = ReadBlock(link, Buffer());
    if (r < 0) {
      value.resize(static_cast<size_t>(copied));
      return r;
    }
    const int32_t n = std::min(BlockSize() - kBlobNextData, length - copied);
    std::memcpy(value.data() + copied, Buffer() + kBlobNextData, static_cast<size_t>(n));
    copied += n;
  }
  return 0;
}

int32_t TCvdBlobFile::DeleteChain(int32_t first) {
  if (Damaged()) return DamagedCode();
  int32_t length = 0;
  int32_t r = ReadFirstBlock(first, length);
  if (r < 0) return r;
  int64_t covered = BlockSize() - kBlobFirstData;
  int32_t block = first;
  TVisited visited{first};
  while (covered < length) {
    const int32_t link = ThvMemory::ReadInteger(Buffer(), kLinkOffset);
    if (!CanFollow(link, visited)) return MarkDamaged();
    r = ReadBlock(link, Buffer());
    if (r < 0) return r;
    covered += BlockSize() - kBlobNextData;
    block = link;
  }
  return SpliceFreed(first, block);
}

int32_t TCvdBlobFile::GetSize(int32_t first) {
  int32_t length = 0;
  if (ReadFirstBlock(first, length) < 0 || length < 0) return DamagedCode();
  return length;
}

int32_t TCvdBlobFile::GetType(int32_t first) {
  int32_t length = 0;
  const int32_t r = ReadFirstBlock(first, length);
  if (r < 0) return r;
  return length >= static_cast<int32_t>(kBlobKindBytes) ? DecodeBlobKind(Buffer() + kBlobFirstData)
                                                      : 0;
}

void TCvdBlobFile::DescribeBlock(TCvdBlockMapEntry& entry) {
  entry.Info = ThvMemory::ReadInteger(Buffer(), kBlobLength);
  entry.EndsText = 0;
}

int32_t TCvdBlobFile::WriteChain(std::string_view value) {
  if (value.size() > static_cast<size_t>(INT32_MAX)) return -kErrFileTooLarge;
  const auto length = static_cast<int32_t>(value.size());
  uint8_t* buf = Buffer();
  const int32_t size = BlockSize();
  std::memset(buf, 0, static_cast<size_t>(size));
  ThvMemory::WriteInteger(buf, kBlobLength, length);
  int32_t pos = kBlobFirstData;
  int32_t copied = 0;
  int32_t first = 0;
  for (;;) {
    const int32_t n = std::min(size - pos, length - copied);
    std::memcpy(buf + pos, value.data() + copied, static_cast<size_t>(n));
    copied += n;
    const bool last = copied == length;
    if (last) std::memset(buf + pos + n, 0, static_cast<size_t>(size - pos - n));
    const int32_t block = WriteChainBlock(buf, last);
    if (block < 0) return block;
    if (first == 0) first = block;
    if (last) return first;
    pos = kBlobNextData;
  }
}

}  // namespace cvd

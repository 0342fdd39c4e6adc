// Memo (".mmo") and blob (".blb") files: block files that hold the values a
// record only points to. TCvdBlockedBinaryFile keeps the machinery they share
// (header, block transfer through the table cipher, chains, free list, block
// map); TCvdMemoFile stores text in 256-byte blocks, TCvdBlobFile stores byte
// strings in blocks of the size chosen when the file was created.
//
// File layout (little-endian; block n at byte n * block size):
//   block 0, the header, never enciphered:
//     OFFSET SIZE DESCRIPTION
//     0      4    first free block (last block + 1 when the free list is empty)
//     4      4    last block: highest block number in use
//     8      4    block size (blob files; 0 stands for 4096; memo files: 256)
//   blocks 1 .. last block, each enciphered whole when the table has a cipher:
//     0      4    link: next block of the chain, -1 in a value's last block;
//                 in a free block the next free block
//     4      ...  payload
//   Memo payload: text bytes (CR for a line end; code page 850 below level 2),
//     ended by a 0 byte (a 26 byte ends it as well); the block holding the end
//     is the chain's last.
//   Blob payload: the first block holds the total length (i32) at 4 and data
//     from 8; every further block holds data from 4. A blob of length L uses
//     1 + ceil(max(0, L - (size - 8)) / (size - 4)) blocks.
//   Freed chains are put in front of the free list, which ends with last
//   block + 1; the file grows only when the list is empty.
//
// Example, a new memo file after writing "a\r\nb": header 02 00 00 00
// 01 00 00 00 00 01 00 00; block 1: FF FF FF FF 61 0D 62 00.
//
// Results: 0 or positive on success, negative engine error codes on failure:
// -2 read failure, -3 write failure, -112 memo damaged, -113 blob damaged,
// -156 file too large (a block number above 268435455).
//
// Damage: an impossible header (block size, last block, first free), a link
// outside 1 .. last block, a chain or free list that comes back to a block it
// has passed (a cycle), or a blob longer than the file could hold flag the
// file Damaged. A damaged file stays readable as
// far as its chains allow; writes and frees answer the damaged code.
//
// States: closed -> CreateFile -> Close -> Open -> reads and writes -> Close.
// Thread-safety: none; one table relation uses the file inside its locks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/crypto/table_encryption.h"
#include "engine/storage/cache/client_storage.h"

namespace cvd {

inline constexpr int32_t kMemoBlockSize = 256;
inline constexpr int32_t kDefaultBlobBlockSize = 4096;
inline constexpr int32_t kMaxBlockNumber = 0x0FFFFFFF;
// Where a blob's bytes begin in the first block of its chain (after the
// link and the length) and in every further block (after the link).
inline constexpr int32_t kBlobFirstData = 8;
inline constexpr int32_t kBlobNextData = 4;

// What WriteValue does with the chain of the value it replaces.
enum class TCvdOldChain { Keep, Free };

// One block of the block map that the table's integrity check works on.
struct TCvdBlockMapEntry {
  int32_t Info = 0;  // memo: -1; blob: bytes 4..7 (the length in a chain's first block)
  int32_t Link = 0;
  int32_t Mark = 0;  // for the checker
  int32_t State = 0;
  uint8_t EndsText = 0;  // memo: the payload holds a 0 or 26 byte
};

class TCvdBlockedBinaryFile {
 public:
  virtual ~TCvdBlockedBinaryFile();
  TCvdBlockedBinaryFile(const TCvdBlockedBinaryFile&) = delete;
  TCvdBlockedBinaryFile& operator=(const TCvdBlockedBinaryFile&) = delete;

  // Blob files only; a memo file keeps 256. Sizes below 1 are ignored; other
  // unusable sizes make CreateFile fail.
  void SetBlockSize(int32_t size);
  // Not owned; nullptr means no cipher.
  void SetCipher(TCvdEncryption* cipher);
  void SetLevel(int16_t level) noexcept { level_ = level; }

  // Creates the storage's file with an empty header (first free 1, last
  // block 0) and writes it through. The file stays open; Close before Open.
  // 0, or -3 when the file cannot be created or the block size is unusable.
  int32_t CreateFile();
  // 0, or -2 (the storage is then closed). A file with an impossible header
  // or a broken free list (walked once) opens Damaged; Damaged stays until
  // the next Open.
  int32_t Open(bool readOnly, bool exclusive);
  // Frees the site and closes the storage (unwritten changes are lost: Flush
  // first). Every transfer of a closed file fails with -2 or -3.
  void Close();
  bool IsOpen() const noexcept { return site_ != nullptr; }

  // Block N deciphered into Dest (BlockSize bytes). 0 or -2.
  int32_t ReadBlock(int32_t n, uint8_t* dest);
  // Src (BlockSize bytes) enciphered into block N (created when beyond the
  // last block); Src is left as it was. 0 or -3.
  int32_t WriteBlock(int32_t n, uint8_t* src);
  // Puts Buf as the next block of a chain (see blob_file.cpp). The block
  // number, or -156 / the damaged code.
  int32_t WriteChainBlock(uint8_t* buf, bool isLast);
  void WriteHeader();
  // WriteHeader with its outcome: 0 or -3.
  int32_t WriteHeaderChecked();
  // 0 or -2.
  int32_t ReadHeader();
  // Empties the file: header only. 0 or a negative code.
  int32_t Clear();

  void Flush();
  int32_t DiscardChanges();
  int32_t Reload();
  void Reopen();
  // 0 while the file is closed.
  int64_t SizeInBytes() const;

  // Entries for blocks 1 .. Count (Count: the blocks the file holds beyond
  // the header, at most LastBlock). 1 when the header names more blocks than
  // the file holds, else 0; a read failure (a closed file: -2) answers its
  // code and an empty map.
  int32_t LoadBlockMap(std::vector<TCvdBlockMapEntry>& map, int32_t& count, int32_t& firstFree);

  // Makes a new free list of every block of 1 .. LastBlock (at most the
  // blocks the file holds) that Used does not name (Used[i] stands for
  // block i + 1; blocks beyond it are free), linked in ascending order, and
  // clears Damaged. For the owner of a damaged file who has walked every
  // chain its records hold, whole and apart. 0, the damaged code when the
  // header is beyond repair (a block size the file cannot be read with),
  // or -3 (the file stays Damaged).
  int32_t RebuildFreeList(const std::vector<bool>& used);

  // The value of the chain starting at First (0: the empty value).
  virtual int32_t ReadValue(int32_t first, std::string& value) = 0;
  // Stores Value as a new chain. The chain at OldFirst (> 0) is left alone
  // unless Old is Free: a record still points at it until its owner has
  // rewritten the record, and only then may DeleteChain(OldFirst) give its
  // blocks away. With Free (for callers that hold no record) the old chain
  // is freed once the new one is complete. The new first block, 0 for an
  // empty value, or a negative code (nothing changed then).
  virtual int32_t WriteValue(int32_t oldFirst, std::string_view value,
                             TCvdOldChain old = TCvdOldChain::Keep);
  // Puts the chain at First in front of the free list.
  virtual int32_t DeleteChain(int32_t first) = 0;
  // Walks the free list (memo files); 0 or the damaged code.
  virtual int32_t CheckChains() = 0;

  // Invariants 1 and 2 of blob_file.cpp hold and the file is not Damaged;
  // walks the free list (for tests).
  bool IsConsistent();

  TCvdClientStorage& Storage() const noexcept { return *storage_; }
  int32_t BlockSize() const noexcept { return blockSize_; }
  int16_t Level() const noexcept { return level_; }
  int32_t FirstFree() const noexcept { return firstFree_; }
  int32_t LastBlock() const noexcept { return lastBlock_; }
  bool Damaged() const noexcept { return damaged_; }
  // -112 (memo) or -113 (blob).
  virtual int32_t DamagedCode() const noexcept = 0;

 protected:
  TCvdBlockedBinaryFile(std::unique_ptr<TCvdClientStorage> storage, bool fixedBlockSize,
                        int32_t blockSize);

  virtual void DescribeBlock(TCvdBlockMapEntry& entry) = 0;
  // Writes Value (not empty) as chain blocks; the first block or a negative
  // code.
  virtual int32_t WriteChain(std::string_view value) = 0;

  // Flags the file and answers the damaged code.
  int32_t MarkDamaged() noexcept;
  bool IsBlockInFile(int32_t n) const noexcept { return n >= 1 && n <= lastBlock_; }
  // The blocks one walk has visited.
  using TVisited = std::unordered_set<int32_t>;
  // Checks the next block of a walk: a block of the file that the walk has
  // not visited yet (so no walk takes more steps than the file has blocks).
  bool CanFollow(int32_t link, TVisited& visited) const;
  // Puts a walked chain (First .. Last, Last's block in Buffer) in front of
  // the free list.
  int32_t SpliceFreed(int32_t first, int32_t last);

  uint8_t* Buffer() noexcept { return buffer_.data(); }

 private:
  bool IsUsableBlockSize(int32_t size) const noexcept;
  bool FreeListIsWhole();
  // Blocks chain from an initial vector of their place (file and offset).
  TCvdCipherFile CipherFile() const noexcept {
    return fixedBlockSize_ ? TCvdCipherFile::Memo : TCvdCipherFile::Blob;
  }
  void ResizeBuffers();

  std::unique_ptr<TCvdClientStorage> storage_;
  std::unique_ptr<TCvdStoragePageSite> site_;
  TCvdEncryption* cipher_ = nullptr;
  bool fixedBlockSize_;
  int32_t blockSize_;
  int16_t level_ = 5;
  int32_t firstFree_ = 1;
  int32_t lastBlock_ = 0;
  bool damaged_ = false;
  // The header names a block size the blocks cannot be read with.
  bool badBlockSize_ = false;
  std::vector<uint8_t> buffer_;
  std::vector<uint8_t> spareBuffer_;
  std::vector<uint8_t> cipherBuffer_;
  // Blocks taken by the chain being written: a free list that hands out a
  // block twice is broken.
  TVisited chainBlocks_;
};

class TCvdMemoFile final : public TCvdBlockedBinaryFile {
 public:
  explicit TCvdMemoFile(std::unique_ptr<TCvdClientStorage> storage);

  int32_t ReadValue(int32_t first, std::string& value) override;
  int32_t DeleteChain(int32_t first) override;
  int32_t CheckChains() override;

  // The text of the chain: CR becomes CR LF (one blank with CRAsSpace), LF a
  // blank; at most MaxLength characters (negative: no limit), a CR LF that
  // would cross the limit dropped. A failed read answers its code with the
  // text read so far.
  int32_t ReadText(int32_t first, std::string& text, bool crAsSpace, int32_t maxLength);
  // The length ReadValue's text would have, or a negative code.
  int32_t GetLength(int32_t first);

 protected:
  void DescribeBlock(TCvdBlockMapEntry& entry) override;
  int32_t WriteChain(std::string_view value) override;
  int32_t DamagedCode() const noexcept override { return -kErrMemoDamaged; }

 private:
  // Walks the chain at First to its last block (left in Buffer); calls
  // OnBlock for each block read. The last block or a negative code.
  template <class TOnBlock>
  int32_t Walk(int32_t first, TOnBlock onBlock);
};

class TCvdBlobFile final : public TCvdBlockedBinaryFile {
 public:
  // Block size 4096 until SetBlockSize or the header says otherwise.
  explicit TCvdBlobFile(std::unique_ptr<TCvdClientStorage> storage);

  int32_t ReadValue(int32_t first, std::string& value) override;
  int32_t DeleteChain(int32_t first) override;
  int32_t CheckChains() override { return 0; }

  // The value's total length, or -113.
  int32_t GetSize(int32_t first);
  // The first two data bytes as a little-endian u16 when the value has at
  // least two bytes, else 0; or a negative code.
  int32_t GetType(int32_t first);

 protected:
  void DescribeBlock(TCvdBlockMapEntry& entry) override;
  int32_t WriteChain(std::string_view value) override;
  int32_t DamagedCode() const noexcept override { return -kErrBlobDamaged; }

 private:
  // Reads First into Buffer and its length, checked against what the file
  // can hold; 0 or a negative code.
  int32_t ReadFirstBlock(int32_t first, int32_t& length);
};

}  // namespace cvd

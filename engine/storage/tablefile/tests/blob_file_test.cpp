// Memo and blob files: hand-written golden bytes of new files, chains and the
// free list, line ends and code pages, per-block encryption, and damage
// (cycles, broken free lists, impossible headers) detected without hanging.
#include "engine/storage/tablefile/blob_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/foundation/base/buffer_codec.h"
#include "engine/foundation/crypto/table_encryption.h"
#include "engine/storage/testing/low_work_factors.h"
#include "engine/storage/testing/memory_file_system.h"
#include "engine/storage/testing/xor_cipher.h"

namespace cvd {
namespace {

using test::TXorCipher;

// Takes ints rather than bytes so that numbers such as 0xFF and characters such as 'a' can stand
// in one braced list without a narrowing error; each value is cut to its low eight bits.
std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> v;
  for (int x : values) v.push_back(static_cast<uint8_t>(x));
  return v;
}

// Fixture whose storages share one in-memory file system and one page manager. Files get fixed
// names, so a test that needs a second file of the same kind beside the first gives it a name of
// its own, as BrokenFreeListIsDamage does.
class BlockFileTest : public testing::Test {
 protected:
  std::unique_ptr<TCvdClientStorage> NewStorage(const std::string& name) {
    auto storage = std::make_unique<TCvdClientStorage>(*manager_, 1, fs_);
    // Widens the name character by character, which is right only for plain ASCII names.
    storage->SetFileName(std::u16string(name.begin(), name.end()));
    return storage;
  }

  // Level and cipher are set before CreateFile, and the file is then closed and opened again, so
  // every test starts from a header read back from the file instead of values left over from
  // creation. The cipher is passed as a bare pointer; tests declare it before the file, so it is
  // destroyed after it.
  std::unique_ptr<TCvdMemoFile> NewMemo(int16_t level = 5, TCvdEncryption* cipher = nullptr) {
    auto memo = std::make_unique<TCvdMemoFile>(NewStorage("t.mmo"));
    memo->SetLevel(level);
    memo->SetCipher(cipher);
    EXPECT_EQ(memo->CreateFile(), 0);
    memo->Close();
    EXPECT_EQ(memo->Open(false, true), 0);
    return memo;
  }

  // Works like NewMemo, except that the block size is chosen here and has to be set before
  // CreateFile, which writes it to bytes 8 to 11 of the header.
  std::unique_ptr<TCvdBlobFile> NewBlob(int32_t blockSize, TCvdEncryption* cipher = nullptr) {
    auto blob = std::make_unique<TCvdBlobFile>(NewStorage("t.blb"));
    blob->SetBlockSize(blockSize);
    blob->SetCipher(cipher);
    EXPECT_EQ(blob->CreateFile(), 0);
    blob->Close();
    EXPECT_EQ(blob->Open(false, true), 0);
    return blob;
  }

  // Opens a blob file whose bytes the test wrote itself.
  std::unique_ptr<TCvdBlobFile> OpenCrafted(const std::vector<uint8_t>& bytes) {
    // Creating and closing the file first makes an entry in the file system, whose contents are
    // then replaced as a whole. Open is expected to return 0 even when the header is impossible:
    // such damage shows in Damaged(), not in the result of Open.
    fs_.CloseFile(fs_.CreateFile("c.blb"));
    fs_.Contents("c.blb") = bytes;
    auto blob = std::make_unique<TCvdBlobFile>(NewStorage("c.blb"));
    EXPECT_EQ(blob->Open(false, true), 0);
    return blob;
  }

  // Looks at what has reached the file system, not at cached blocks, so callers Flush or Close the
  // file before they compare bytes.
  std::vector<uint8_t> FileBytes(const std::string& name, size_t from, size_t count) {
    const auto& data = fs_.Contents(name);
    EXPECT_GE(data.size(), from + count);
    return std::vector<uint8_t>(data.begin() + from, data.begin() + from + count);
  }

  static bool AllZero(const std::vector<uint8_t>& v) {
    return std::all_of(v.begin(), v.end(), [](uint8_t b) { return b == 0; });
  }

  // Declared before the page manager and therefore destroyed after it. Files made by a test are
  // locals and are gone before both.
  test::TMemoryFileSystem fs_;
  std::unique_ptr<TCvdPageManager> manager_ = std::make_unique<TCvdPageManager>();
};

// ---- Golden bytes, written from the layout ----------------------------------

TEST_F(BlockFileTest, NewMemoFileBytes) {
  auto memo = NewMemo();
  memo->Close();
  // first free 1, last block 0, block size 256; the rest of block 0 zero.
  EXPECT_EQ(FileBytes("t.mmo", 0, 12), Bytes({1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}));
  // 12 header bytes and 244 zeros make up exactly the 256 bytes of block 0, so block 1 starts at
  // byte 256.
  EXPECT_TRUE(AllZero(FileBytes("t.mmo", 12, 244)));

  ASSERT_EQ(memo->Open(false, true), 0);
  EXPECT_EQ(memo->WriteValue(0, "a\r\nb"), 1);
  memo->Flush();
  // With no freed blocks, the first free number is one past the last block: 2 after block 1 was
  // written. The list ends there, and the next write makes the file grow.
  EXPECT_EQ(FileBytes("t.mmo", 0, 12), Bytes({2, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0}));
  // Block 1: end-of-chain link, a CR b, then the terminating 0.
  EXPECT_EQ(FileBytes("t.mmo", 256, 8), Bytes({0xFF, 0xFF, 0xFF, 0xFF, 'a', 13, 'b', 0}));
}

TEST_F(BlockFileTest, NewBlobFileBytes) {
  auto blob = NewBlob(512);
  blob->Close();
  // The block size 512 is stored low byte first as 0, 2, 0, 0.
  EXPECT_EQ(FileBytes("t.blb", 0, 12), Bytes({1, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0}));
  EXPECT_TRUE(AllZero(FileBytes("t.blb", 12, 500)));

  ASSERT_EQ(blob->Open(false, true), 0);
  EXPECT_EQ(blob->WriteValue(0, "XYZ"), 1);
  blob->Flush();
  EXPECT_EQ(FileBytes("t.blb", 0, 12), Bytes({2, 0, 0, 0, 1, 0, 0, 0, 0, 2, 0, 0}));
  // Block 1: end-of-chain link, length 3, the data from byte 8.
  EXPECT_EQ(FileBytes("t.blb", 512, 12),
            Bytes({0xFF, 0xFF, 0xFF, 0xFF, 3, 0, 0, 0, 'X', 'Y', 'Z', 0}));
}

// ---- Memo texts ------------------------------------------------------------------

TEST_F(BlockFileTest, MemoChainLengthsAndLineEnds) {
  // A memo block of 256 bytes holds a 4-byte link and 252 bytes of text, and the terminating 0
  // counts as text. So 251 characters fill one block, 252 need a second one, and 600 plus the 0
  // byte are 601 bytes, more than 2 * 252 = 504, hence three blocks.
  auto memo = NewMemo();
  struct {
    std::string Written;
    std::string Read;
    int32_t Blocks;
  } cases[] = {
      {std::string(251, 'x'), std::string(251, 'x'), 1},
      {std::string(252, 'y'), std::string(252, 'y'), 2},  // the 0 byte needs block 2
      {std::string(600, 'z'), std::string(600, 'z'), 3},
      {"a\r\nb", "a\r\nb", 1},
      {"a\nb\rc", "a\r\nb\r\nc", 1},
      {"cut\x1Ahere", "cut", 1},
      {std::string("nul\0here", 8), "nul", 1},
      {"end" + std::string(1, '\x1A') + std::string(600, 't'), "end",
       1},  // nothing stored past the end
  };
  for (const auto& c : cases) {
    // Nothing is freed in this test, so each chain is taken from the end of the file and the
    // growth of LastBlock is the length of the chain.
    const int32_t lastBefore = memo->LastBlock();
    const int32_t first = memo->WriteValue(0, c.Written);
    ASSERT_GT(first, 0);
    EXPECT_EQ(memo->LastBlock() - lastBefore, c.Blocks) << c.Read;
    std::string back;
    EXPECT_EQ(memo->ReadValue(first, back), 0);
    EXPECT_EQ(back, c.Read);
    // The length is that of the text as read, not as stored: "a\nb\rc" is given with 5 characters
    // but counts 7, because each line end comes back as CR LF.
    EXPECT_EQ(memo->GetLength(first), static_cast<int32_t>(c.Read.size()));
  }
}

TEST_F(BlockFileTest, MemoReadTextOptions) {
  auto memo = NewMemo();
  const int32_t first = memo->WriteValue(0, "ab\r\ncd\nef");
  std::string text;
  // With the third argument true, each line end is read as one space; -1 sets no limit on the
  // length.
  EXPECT_EQ(memo->ReadText(first, text, true, -1), 0);
  EXPECT_EQ(text, "ab cd ef");
  struct {
    int32_t Max;
    const char* Text;
  } limits[] = {{0, ""},       {2, "ab"},       {3, "ab"},
                {4, "ab\r\n"}, {6, "ab\r\ncd"}, {100, "ab\r\ncd\r\nef"}};
  // The limit counts characters of the text as read, and a CR LF pair is never split: a limit of 3
  // would end between CR and LF, so only "ab" is returned, while 4 takes the whole pair.
  for (const auto& l : limits) {
    EXPECT_EQ(memo->ReadText(first, text, false, l.Max), 0);
    EXPECT_EQ(text, l.Text) << l.Max;
  }
  // Block number 0 stands for no value: it reads as an empty text of length 0 and is not an error.
  EXPECT_EQ(memo->ReadValue(0, text), 0);
  EXPECT_EQ(text, "");
  EXPECT_EQ(memo->GetLength(0), 0);
}

TEST_F(BlockFileTest, OldLevelMemoStoresCodePage850) {
  auto memo = NewMemo(1);
  // The literal is split before the last letter because a hex escape takes every hex digit that
  // follows, and 'e' is one. In code page 850 the bytes 0xFC and 0xDF become 0x81 and 0xE1;
  // reading turns them back.
  const int32_t first = memo->WriteValue(0,
                                         "Gr\xFC\xDF"
                                         "e");
  memo->Flush();
  // 256 + 4 skips the header block and the link of block 1.
  EXPECT_EQ(FileBytes("t.mmo", 256 + 4, 6), Bytes({'G', 'r', 0x81, 0xE1, 'e', 0}));
  std::string back;
  EXPECT_EQ(memo->ReadValue(first, back), 0);
  EXPECT_EQ(back,
            "Gr\xFC\xDF"
            "e");
}

// ---- Free list ---------------------------------------------------------------------

TEST_F(BlockFileTest, FreedChainIsReusedFromTheFront) {
  auto memo = NewMemo();
  const int32_t first = memo->WriteValue(0, std::string(600, 'a'));  // blocks 1, 2, 3
  ASSERT_EQ(first, 1);
  ASSERT_EQ(memo->LastBlock(), 3);
  // Freeing keeps the order of the chain and puts it at the head of the list: 1 -> 2 -> 3 -> 4,
  // where 4 is the first block the file does not have yet. The next value of 301 bytes with its 0
  // takes blocks 1 and 2.
  EXPECT_EQ(memo->DeleteChain(first), 0);
  EXPECT_EQ(memo->FirstFree(), 1);
  const int32_t second = memo->WriteValue(0, std::string(300, 'b'));  // two blocks
  EXPECT_EQ(second, 1);
  EXPECT_EQ(memo->FirstFree(), 3) << "the third freed block heads the list";
  EXPECT_EQ(memo->LastBlock(), 3);
  EXPECT_EQ(memo->CheckChains(), 0);
  std::string back;
  EXPECT_EQ(memo->ReadValue(second, back), 0);
  EXPECT_EQ(back, std::string(300, 'b'));
  // The list's end is where the file grows.
  EXPECT_EQ(memo->WriteValue(0, std::string(400, 'c')), 3);
  // 401 bytes need two blocks: block 3 is the last freed one, and block 4 is added at the end of
  // the file, so the first free number is again LastBlock + 1.
  EXPECT_EQ(memo->LastBlock(), 4);
  EXPECT_EQ(memo->FirstFree(), 5);
}

TEST_F(BlockFileTest, ReplacingWritesTheNewChainBeforeFreeingTheOld) {
  auto blob = NewBlob(512);
  // In blocks of 512 the first holds 504 data bytes after link and length, later ones 508 after
  // the link. 504 + 508 = 1012 is less than 1200, so a third block is needed.
  const int32_t old = blob->WriteValue(0, std::string(1200, 'o'));  // blocks 1..3
  ASSERT_EQ(old, 1);
  const int32_t replaced = blob->WriteValue(old, "new", TCvdOldChain::Free);
  EXPECT_EQ(replaced, 4) << "the old blocks were still in use while the new value was written";
  EXPECT_EQ(blob->FirstFree(), 1);
  std::string back;
  EXPECT_EQ(blob->ReadValue(replaced, back), 0);
  EXPECT_EQ(back, "new");
  // Replacing by an empty value makes no chain and returns 0, but the old chain is still freed:
  // block 4 now heads the list, in front of the blocks freed before.
  EXPECT_EQ(blob->WriteValue(replaced, "", TCvdOldChain::Free), 0);
  EXPECT_EQ(blob->FirstFree(), 4);
}

// By default the replaced chain stays whole until its record no longer names
// it: the record's owner frees it after rewriting the record.
TEST_F(BlockFileTest, ReplacingKeepsTheOldChainForTheCaller) {
  for (bool memoFile : {true, false}) {
    std::unique_ptr<TCvdBlockedBinaryFile> file;
    if (memoFile) {
      file = NewMemo();
    } else {
      file = NewBlob(512);
    }
    const std::string oldValue(1200, 'o');
    const int32_t old = file->WriteValue(0, oldValue);
    const int32_t lastBefore = file->LastBlock();
    const int32_t replaced = file->WriteValue(old, "new");
    ASSERT_GT(replaced, lastBefore);
    std::string back;
    EXPECT_EQ(file->ReadValue(old, back), 0) << memoFile;
    EXPECT_EQ(back, oldValue) << "a record that still names the old chain reads it whole";
    // A first free number of LastBlock + 1 means that the list holds no block inside the file, so
    // the old chain cannot be handed out to another value before its owner frees it.
    EXPECT_EQ(file->FirstFree(), file->LastBlock() + 1) << "nothing was freed";
    ASSERT_EQ(file->DeleteChain(old), 0);
    EXPECT_EQ(file->FirstFree(), old);
    EXPECT_TRUE(file->IsConsistent());
    EXPECT_EQ(file->ReadValue(replaced, back), 0);
    EXPECT_EQ(back, "new");
  }
}

TEST_F(BlockFileTest, FailedWriteLeavesTheFreeListWhole) {
  auto blob = NewBlob(8192);  // one block per tile, so each block is its own read
  const int32_t keep = blob->WriteValue(0, "keep");
  const int32_t gone = blob->WriteValue(0, std::string(20000, 'g'));  // blocks 2..4
  ASSERT_EQ(blob->DeleteChain(gone), 0);
  // The freed blocks have to be in the file and out of the cache before the read failure is set
  // up. The write learns the next free block from the link stored in the current one, and a link
  // still cached would need no read that could fail.
  blob->Flush();
  ASSERT_EQ(blob->Reload(), 0);
  fs_.FailReadAfter(2);  // block 2 reads, block 3 does not
  // A failed read gives -2, not the damage code -113: the file itself is in order, so it must stay
  // usable. The head of the free list may move only once the whole chain has been obtained;
  // otherwise block 2 would be lost.
  EXPECT_EQ(blob->WriteValue(0, std::string(20000, 'n')), -2);
  EXPECT_EQ(blob->FirstFree(), 2);
  EXPECT_FALSE(blob->Damaged());
  fs_.FailReadAfter(0);
  // The same value now gets blocks 2 to 4 and the file does not grow, which shows that the failed
  // attempt lost none of them.
  EXPECT_EQ(blob->WriteValue(0, std::string(20000, 'n')), 2);
  EXPECT_EQ(blob->LastBlock(), 4);
  std::string back;
  EXPECT_EQ(blob->ReadValue(keep, back), 0);
  EXPECT_EQ(back, "keep");
}

// ---- Blob values ---------------------------------------------------------------------

TEST_F(BlockFileTest, BlobLengthsAcrossBlockBoundaries) {
  // With blocks of 64 bytes the first holds 56 data bytes and each later one 60. For 5000 bytes,
  // 4944 remain after the first block; 4944 / 60 is 82.4, so 83 more blocks are needed, 84 in all.
  auto blob = NewBlob(64);
  struct {
    size_t Length;
    int32_t Blocks;
  } cases[] = {{1, 1}, {56, 1}, {57, 2}, {56 + 60, 2}, {56 + 61, 3}, {5000, 84}};
  uint8_t seed = 0;
  for (const auto& c : cases) {
    std::string value(c.Length, '\0');
    // The seed wraps at 256 and, as 37 is odd, runs through every byte value, zero included. A
    // blob must not end at a zero byte as a memo does. The seed carries on between cases, so the
    // values differ.
    for (auto& ch : value) ch = static_cast<char>(seed += 37);
    const int32_t lastBefore = blob->LastBlock();
    const int32_t first = blob->WriteValue(0, value);
    ASSERT_GT(first, 0);
    EXPECT_EQ(blob->LastBlock() - lastBefore, c.Blocks) << c.Length;
    std::string back;
    EXPECT_EQ(blob->ReadValue(first, back), 0);
    EXPECT_EQ(back, value);
    EXPECT_EQ(blob->GetSize(first), static_cast<int32_t>(c.Length));
  }
  EXPECT_EQ(blob->WriteValue(0, ""), 0) << "an empty blob is no chain";
  // The type is the first two data bytes read as a 16-bit word, low byte first: 'B' is 0x42 and
  // 'M' is 0x4D. A value shorter than two bytes has type 0.
  EXPECT_EQ(blob->GetType(blob->WriteValue(0, "BM....")), 0x4D42);
  EXPECT_EQ(blob->GetType(blob->WriteValue(0, "B")), 0);
}

TEST_F(BlockFileTest, BlockMapDescribesEveryBlock) {
  auto memo = NewMemo();
  const int32_t a = memo->WriteValue(0, std::string(300, 'a'));  // 1, 2
  memo->WriteValue(0, "b");                                      // 3
  ASSERT_EQ(memo->DeleteChain(a), 0);
  std::vector<TCvdBlockMapEntry> map;
  int32_t count = 0, firstFree = 0;
  EXPECT_EQ(memo->LoadBlockMap(map, count, firstFree), 0);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(firstFree, 1);
  // Entry n - 1 describes block n, since the header block has no entry.
  EXPECT_EQ(map[0].Link, 2);
  EXPECT_EQ(map[0].EndsText, 0);
  EXPECT_EQ(map[1].Link, 4) << "the freed chain leads to the old list end";
  // Freeing rewrites the link only. Block 2 keeps its old text with the 0 byte and is still marked
  // as ending a text, so EndsText alone does not tell that a block is in use.
  EXPECT_EQ(map[1].EndsText, 1);
  EXPECT_EQ(map[2].Link, -1);
  // Info carries the stored length of a blob in the chain's first block; memo blocks store no
  // length and give -1.
  EXPECT_EQ(map[2].Info, -1);

  auto blob = NewBlob(8192);
  blob->WriteValue(0, std::string(9000, 'x'));
  EXPECT_EQ(blob->LoadBlockMap(map, count, firstFree), 0);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(map[0].Info, 9000);
  EXPECT_EQ(map[0].Link, 2);
}

// The value takes four blocks, 8184 + 3 * 8188 bytes being the first sum to reach 30000. Clear
// must also shorten the file: after the flush only the header block of 8192 bytes is left, and
// numbering starts at 1 again.
TEST_F(BlockFileTest, ClearEmptiesTheFile) {
  auto blob = NewBlob(8192);
  blob->WriteValue(0, std::string(30000, 'x'));
  EXPECT_EQ(blob->Clear(), 0);
  EXPECT_EQ(blob->FirstFree(), 1);
  EXPECT_EQ(blob->LastBlock(), 0);
  blob->Flush();
  EXPECT_EQ(fs_.Contents("t.blb").size(), 8192u);
  EXPECT_EQ(blob->WriteValue(0, "again"), 1);
}

// ---- Encryption --------------------------------------------------------------------

TEST_F(BlockFileTest, EveryBlockIsEncipheredWholeAndTheHeaderNever) {
  TXorCipher cipher;
  auto memo = NewMemo(5, &cipher);
  const int32_t first = memo->WriteValue(0, std::string(300, 'q'));
  memo->Flush();
  EXPECT_EQ(FileBytes("t.mmo", 0, 12), Bytes({3, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, 0}));
  const auto block1 = FileBytes("t.mmo", 256, 256);
  // The key position counts from the start of the block, not of the file: byte 0 of block 1 and
  // byte 0 of block 2 both use Key(0). The text fills the first block up to byte 255 and leaves 48
  // characters for the second.
  EXPECT_EQ(block1[0], 2 ^ TXorCipher::Key(0)) << "the link is enciphered too";
  EXPECT_EQ(block1[4], 'q' ^ TXorCipher::Key(4));
  EXPECT_EQ(block1[255], 'q' ^ TXorCipher::Key(255));
  const auto block2 = FileBytes("t.mmo", 512, 8);
  EXPECT_EQ(block2[0], 0xFF ^ TXorCipher::Key(0));
  EXPECT_EQ(block2[4], 'q' ^ TXorCipher::Key(4));

  memo->Close();
  ASSERT_EQ(memo->Open(false, true), 0);
  std::string back;
  EXPECT_EQ(memo->ReadValue(first, back), 0);
  EXPECT_EQ(back, std::string(300, 'q'));
  // Freeing and reusing the chain has to decipher the stored links and encipher the changed ones;
  // getting block 1 again shows that the list was read correctly.
  EXPECT_EQ(memo->DeleteChain(first), 0);
  EXPECT_EQ(memo->WriteValue(0, "x"), 1);
}

TEST_F(BlockFileTest, TableCipherBlocksMatchTheCipherOfTheWholePlainBlock) {
  auto cipher = test::MakeTableCipher<TCvdRijndaelEncryption>(u"Geheim");
  auto blob = NewBlob(512, cipher.get());
  const std::string secret = "Kontostand 1234,56 EUR";
  ASSERT_EQ(blob->WriteValue(0, secret), 1);
  blob->Flush();
  // The plain block, written from the layout, enciphered as one buffer.
  std::vector<uint8_t> plain(512, 0);
  // Link -1 gives the four 0xFF bytes of a chain end, then come the length and the data from byte
  // 8. The rest stays zero, so the comparison also requires that the file fills the unused end of
  // a block with zeros before enciphering.
  ThvMemory::WriteInteger(plain.data(), 0, -1);
  ThvMemory::WriteInteger(plain.data(), 4, static_cast<int32_t>(secret.size()));
  std::copy(secret.begin(), secret.end(), plain.begin() + 8);
  // Block 1 chains from the initial vector of its place: the blob file, at
  // byte 512.
  auto reference = test::MakeTableCipher<TCvdRijndaelEncryption>(u"Geheim");
  // EncryptAt works in place, so plain holds the enciphered block from here on. A cipher object of
  // its own keeps the expected bytes independent of any state in the one the file used.
  reference->EncryptAt(plain.data(), 512, TCvdCipherFile::Blob, 512);
  EXPECT_EQ(FileBytes("t.blb", 512, 512), plain);
  const auto& file = fs_.Contents("t.blb");
  EXPECT_EQ(std::search(file.begin(), file.end(), secret.begin(), secret.end()), file.end());

  blob->Close();
  auto wrong = test::MakeTableCipher<TCvdRijndaelEncryption>(u"geheim");
  blob->SetCipher(wrong.get());
  // Opening succeeds even with the wrong password, because the header is not enciphered and is all
  // that is needed here: the free list starts past the last block.
  ASSERT_EQ(blob->Open(false, true), 0);
  std::string back;
  // The result is ignored on purpose: under the wrong key, link and length are arbitrary numbers,
  // so the read may fail or return rubbish. It only must not return the secret.
  blob->ReadValue(1, back);
  EXPECT_NE(back, secret);
}

// Equal values in different blocks: every block chains from its own place.
TEST_F(BlockFileTest, EqualValuesEncipherDifferently) {
  auto cipher = test::MakeTableCipher<TCvdRijndaelEncryption>(u"Geheim");
  auto memo = NewMemo(5, cipher.get());
  const std::string text(200, 'm');
  ASSERT_EQ(memo->WriteValue(0, text), 1);
  // 200 characters and the 0 byte fit in one block, so both plain blocks are the same in link,
  // text and padding, and only their place in the file can make the stored bytes differ.
  ASSERT_EQ(memo->WriteValue(0, text), 2);
  memo->Flush();
  EXPECT_NE(FileBytes("t.mmo", 256, 256), FileBytes("t.mmo", 512, 256));
  std::string back;
  ASSERT_EQ(memo->ReadValue(2, back), 0);
  EXPECT_EQ(back, text);
}

// ---- Damage ------------------------------------------------------------------------

TEST_F(BlockFileTest, CyclicMemoChainIsDamageNotALoop) {
  auto memo = NewMemo();
  const int32_t first = memo->WriteValue(0, std::string(300, 'c'));  // 1 -> 2
  // Block 2 loses its end byte and links back to block 1.
  std::vector<uint8_t> block(256, 'c');
  ThvMemory::WriteInteger(block.data(), 0, first);
  ASSERT_EQ(memo->WriteBlock(2, block.data()), 0);
  std::string back;
  EXPECT_EQ(memo->ReadValue(first, back), -112);
  // A chain cannot have more blocks than the file. With two blocks the walk has to stop after at
  // most 2 * 252 = 504 characters, however often the links lead back.
  EXPECT_LE(back.size(), 2u * 252u);
  EXPECT_TRUE(memo->Damaged());
  // Damage stays noted once it is found. The later calls return the same code, and WriteValue
  // refuses even a new value that has nothing to do with the broken chain.
  EXPECT_EQ(memo->GetLength(first), -112);
  EXPECT_EQ(memo->DeleteChain(first), -112);
  EXPECT_EQ(memo->WriteValue(0, "refused"), -112);
}

TEST_F(BlockFileTest, CyclicBlobChainIsDamageNotALoop) {
  auto blob = NewBlob(64);
  // Six blocks make the false length believable: they could hold 56 + 5 * 60 = 356 bytes, more
  // than the 200 claimed. A check of the length alone would pass, so the cycle must be found while
  // following the links.
  for (int i = 0; i < 6; ++i) blob->WriteValue(0, "v");  // blocks 1..6
  // Block 1 claims 200 bytes (four blocks) but links 1 -> 2 -> 1.
  std::vector<uint8_t> block(64, 0);
  ThvMemory::WriteInteger(block.data(), 0, 2);
  ThvMemory::WriteInteger(block.data(), 4, 200);
  ASSERT_EQ(blob->WriteBlock(1, block.data()), 0);
  ThvMemory::WriteInteger(block.data(), 0, 1);
  ASSERT_EQ(blob->WriteBlock(2, block.data()), 0);
  std::string back;
  EXPECT_EQ(blob->ReadValue(1, back), -113);
  EXPECT_TRUE(blob->Damaged());
  EXPECT_EQ(blob->DeleteChain(1), -113);
  EXPECT_EQ(blob->WriteValue(0, "refused"), -113);
}

TEST_F(BlockFileTest, ImpossibleBlobLengthIsDamage) {
  auto blob = NewBlob(64);
  blob->WriteValue(0, "v");
  std::vector<uint8_t> block(64, 0);
  ThvMemory::WriteInteger(block.data(), 0, -1);
  // One block of 64 can hold at most 56 data bytes, so the length can be refused against the size
  // of the file before any memory is reserved for it.
  ThvMemory::WriteInteger(block.data(), 4, 0x7FFFFFFF);
  ASSERT_EQ(blob->WriteBlock(1, block.data()), 0);
  std::string back;
  EXPECT_EQ(blob->ReadValue(1, back), -113) << "no 2 GB allocation for a one-block file";
  EXPECT_EQ(blob->GetSize(1), -113);
}

TEST_F(BlockFileTest, BlobLengthIsBoundedByTheBlocksTheFileHolds) {
  // The header claims every block number there is; the file holds two
  // blocks of 8192 and block 1 claims a 1 GB value.
  std::vector<uint8_t> bytes(2 * 8192, 0);
  // First free and last block agree with each other, so the header is wrong only when compared
  // with the file size. The limit for a length must come from the blocks really there: one block
  // after the header, at most 8184 bytes.
  ThvMemory::WriteInteger(bytes.data(), 0, kMaxBlockNumber + 1);
  ThvMemory::WriteInteger(bytes.data(), 4, kMaxBlockNumber);
  ThvMemory::WriteInteger(bytes.data(), 8, 8192);
  ThvMemory::WriteInteger(bytes.data(), 8192, 2);
  ThvMemory::WriteInteger(bytes.data(), 8192 + 4, 1 << 30);
  auto blob = OpenCrafted(bytes);
  EXPECT_TRUE(blob->Damaged());
  std::string back;
  EXPECT_EQ(blob->ReadValue(1, back), -113);
  EXPECT_TRUE(back.empty());
  EXPECT_EQ(blob->GetSize(1), -113);
}

TEST_F(BlockFileTest, BrokenFreeListIsDamage) {
  auto memo = NewMemo();
  const int32_t first = memo->WriteValue(0, std::string(600, 'f'));  // 1..3
  ASSERT_EQ(memo->DeleteChain(first), 0);                            // free 1 -> 2 -> 3 -> 4
  std::vector<uint8_t> block(256, 0);
  ThvMemory::WriteInteger(block.data(), 0, 1);  // 2 -> 1: a cycle in the free list
  ASSERT_EQ(memo->WriteBlock(2, block.data()), 0);
  // CheckChains follows the free list 1 -> 2 -> 1 and marks the file as damaged. The second file
  // below gets the same cycle without this check, so there the write itself has to notice it.
  EXPECT_EQ(memo->CheckChains(), -112);
  EXPECT_TRUE(memo->Damaged());

  auto other = std::make_unique<TCvdMemoFile>(NewStorage("u.mmo"));
  ASSERT_EQ(other->CreateFile(), 0);
  other->Close();
  ASSERT_EQ(other->Open(false, true), 0);
  const int32_t v = other->WriteValue(0, std::string(600, 'f'));
  ASSERT_EQ(other->DeleteChain(v), 0);
  ThvMemory::WriteInteger(block.data(), 0, 1);
  ASSERT_EQ(other->WriteBlock(2, block.data()), 0);
  // 701 bytes with the 0 need three blocks. The write takes 1 and 2, and the link of 2 then offers
  // block 1 again.
  EXPECT_EQ(other->WriteValue(0, std::string(700, 'w')), -112) << "block 1 would be taken twice";
  EXPECT_TRUE(other->Damaged());

  // Written so, the file opens damaged: its free list is walked at open.
  auto third = std::make_unique<TCvdMemoFile>(NewStorage("v.mmo"));
  ASSERT_EQ(third->CreateFile(), 0);
  third->Close();
  ASSERT_EQ(third->Open(false, true), 0);
  ASSERT_EQ(third->DeleteChain(third->WriteValue(0, std::string(600, 'f'))), 0);
  third->Flush();
  third->Close();
  ASSERT_EQ(third->Open(false, true), 0);
  EXPECT_FALSE(third->Damaged());
  // Changes the link of block 2, at byte 2 * 256, directly in the file. Nothing was changed
  // through the file object since it was opened, so Close has nothing to write over the edit, and
  // the next Open reads it.
  ThvMemory::WriteInteger(fs_.Contents("v.mmo").data(), 2 * 256, 1);
  third->Close();
  ASSERT_EQ(third->Open(false, true), 0);
  EXPECT_TRUE(third->Damaged());
  EXPECT_EQ(third->WriteValue(0, "refused"), -112);
}

// Builds a whole file of zeros with only the three header numbers set, in their stored order. A
// fileSize that does not fit lastBlock and blockSize gives the inconsistent files the tests below
// need.
std::vector<uint8_t> BlobHeader(int32_t firstFree, int32_t lastBlock, int32_t blockSize,
                                size_t fileSize) {
  std::vector<uint8_t> bytes(fileSize, 0);
  ThvMemory::WriteInteger(bytes.data(), 0, firstFree);
  ThvMemory::WriteInteger(bytes.data(), 4, lastBlock);
  ThvMemory::WriteInteger(bytes.data(), 8, blockSize);
  return bytes;
}

// A stored size of 0 means the default of 4096 and is no damage. An unusable size also makes
// BlockSize() return 4096, so that later arithmetic has a sensible number, but the file is marked
// as damaged and refuses writes.
TEST_F(BlockFileTest, HeaderBlockSizesAreCheckedBeforeUse) {
  struct {
    int32_t Stored;
    bool Damaged;
    int32_t Used;
  } cases[] = {
      {0, false, 4096},    {512, false, 512},  {16384, false, 16384},
      {70000, true, 4096}, {5000, true, 4096}, {-8192, true, 4096},
      {65768, true, 4096}, {8, true, 4096},    {65536, false, 65536},
  };
  for (const auto& c : cases) {
    auto blob = OpenCrafted(BlobHeader(1, 0, c.Stored, 65536));
    EXPECT_EQ(blob->Damaged(), c.Damaged) << c.Stored;
    EXPECT_EQ(blob->BlockSize(), c.Used) << c.Stored;
    // 5000 bytes make the block size matter: with 512 the value spans ten blocks, with the default
    // 4096 two, and with 16384 or 65536 one. The chain starts at block 1 in each accepted case.
    const int32_t written = blob->WriteValue(0, std::string(5000, 'w'));
    if (c.Damaged) {
      EXPECT_EQ(written, -113);
    } else {
      ASSERT_EQ(written, 1);
      std::string back;
      EXPECT_EQ(blob->ReadValue(written, back), 0);
      EXPECT_EQ(back.size(), 5000u);
    }
    blob.reset();
  }
}

// The number of blocks the file holds is its size divided by the block size, less one for the
// header. 8192 bytes with blocks of 8192 therefore hold none, and a last block of 3 is impossible.
TEST_F(BlockFileTest, HeaderBlockCountsAreChecked) {
  EXPECT_TRUE(OpenCrafted(BlobHeader(1, 3, 8192, 8192))->Damaged()) << "more blocks than the file";
  EXPECT_TRUE(OpenCrafted(BlobHeader(1, -1, 8192, 8192))->Damaged());
  EXPECT_TRUE(OpenCrafted(BlobHeader(0, 0, 8192, 8192))->Damaged()) << "free list into the header";
  EXPECT_FALSE(OpenCrafted(BlobHeader(2, 1, 8192, 16384))->Damaged());

  // One block short: open, but the block map reports it.
  auto blob = OpenCrafted(BlobHeader(3, 2, 8192, 16384));
  EXPECT_FALSE(blob->Damaged());
  std::vector<TCvdBlockMapEntry> map;
  int32_t count = 0, firstFree = 0;
  // The header counts two blocks, but 16384 bytes hold only the header and block 1. The positive
  // result 1 tells this apart from the negative error codes; the map covers the block present,
  // while firstFree is still the header's number.
  EXPECT_EQ(blob->LoadBlockMap(map, count, firstFree), 1);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(firstFree, 3);
}

// The owner names the blocks its chains hold; every other block becomes
// free, in ascending order, and the file takes writes again.
TEST_F(BlockFileTest, RebuiltFreeListHoldsEveryBlockNoChainHolds) {
  auto memo = NewMemo();
  const int32_t kept = memo->WriteValue(0, std::string(600, 'k'));  // 1..3
  const int32_t gone = memo->WriteValue(0, std::string(300, 'g'));  // 4..5
  const int32_t also = memo->WriteValue(0, "a");                    // 6
  // The steps below name blocks by number, so the layout is made certain first: 601 bytes take
  // three blocks, 301 take two, and the short text one.
  ASSERT_EQ(std::vector<int32_t>({kept, gone, also}), std::vector<int32_t>({1, 4, 6}));
  ASSERT_EQ(memo->DeleteChain(gone), 0);  // free 4 -> 5 -> 7
  std::vector<uint8_t> block(256, 0);
  ThvMemory::WriteInteger(block.data(), 0, 4);  // 5 -> 4: a cycle
  ASSERT_EQ(memo->WriteBlock(5, block.data()), 0);
  EXPECT_EQ(memo->CheckChains(), -112);
  ASSERT_TRUE(memo->Damaged());

  // Block 6's chain is no longer anybody's.
  const std::vector<bool> used{true, true, true, false, false, false};
  // Entry i of the list stands for block i + 1, so blocks 1 to 3 are kept and 4 to 6 become free.
  // The broken links are not used; the list is written anew as 4 -> 5 -> 6 -> 7.
  ASSERT_EQ(memo->RebuildFreeList(used), 0);
  EXPECT_TRUE(memo->IsConsistent());
  EXPECT_EQ(memo->FirstFree(), 4);
  std::vector<int32_t> list;
  // The step expression reads the link from the block the loop body has just loaded. The walk ends
  // at 7, the first number past the last block.
  for (int32_t n = memo->FirstFree(); n <= memo->LastBlock(); n = ThvMemory::ReadInteger(block.data(), 0)) {
    list.push_back(n);
    ASSERT_EQ(memo->ReadBlock(n, block.data()), 0);
  }
  EXPECT_EQ(list, std::vector<int32_t>({4, 5, 6}));
  std::string text;
  EXPECT_EQ(memo->ReadValue(kept, text), 0);
  EXPECT_EQ(text, std::string(600, 'k'));
  EXPECT_EQ(memo->WriteValue(0, std::string(700, 'n')), 4);  // 4, 5, 6
  EXPECT_EQ(memo->FirstFree(), 7);
  EXPECT_TRUE(memo->IsConsistent());

  // A header whose block size cannot be used stays beyond repair.
  auto blob = OpenCrafted(BlobHeader(1, 0, 5000, 65536));
  ASSERT_TRUE(blob->Damaged());
  // Without a usable block size it is not known where any block begins, so no list can be written
  // and the file stays damaged.
  EXPECT_EQ(blob->RebuildFreeList({}), -113);
  EXPECT_TRUE(blob->Damaged());
  blob.reset();
  // More blocks in the header than in the file: the list ends where the
  // file does.
  auto cut = OpenCrafted(BlobHeader(1, 5, 8192, 3 * 8192));
  ASSERT_TRUE(cut->Damaged());
  // An empty list means that no block is held by a chain. Three times 8192 bytes hold the header
  // and two blocks, so the last block is corrected from 5 to 2 and both blocks become free.
  ASSERT_EQ(cut->RebuildFreeList({}), 0);
  EXPECT_EQ(cut->LastBlock(), 2);
  EXPECT_TRUE(cut->IsConsistent());
}

TEST_F(BlockFileTest, UnreadableFilesFailToOpen) {
  auto blob = std::make_unique<TCvdBlobFile>(NewStorage("missing.blb"));
  EXPECT_EQ(blob->Open(false, true), -2);
  EXPECT_FALSE(blob->IsOpen());
  auto bad = std::make_unique<TCvdBlobFile>(NewStorage("bad.blb"));
  bad->SetBlockSize(1000);
  // A block size of 1000 is refused when the file is created, not in SetBlockSize, which reports
  // nothing.
  EXPECT_EQ(bad->CreateFile(), -3);
}

TEST_F(BlockFileTest, ClosedFilesRefuseEveryTransfer) {
  auto blob = std::make_unique<TCvdBlobFile>(NewStorage("closed.blb"));
  blob->SetBlockSize(16384);
  ASSERT_EQ(blob->CreateFile(), 0);  // created, but not opened for use
  blob->Close();
  EXPECT_EQ(blob->WriteValue(0, std::string(40000, 'x')), -3);
  std::string value;
  EXPECT_EQ(blob->ReadValue(1, value), -113) << "no block 1 in a file with none";
  uint8_t block[16384];
  // The buffer has the full block size set above, as ReadBlock transfers whole blocks.
  EXPECT_EQ(blob->ReadBlock(0, block), -2);
  EXPECT_EQ(blob->Clear(), -3);
  EXPECT_EQ(blob->SizeInBytes(), 0);
  // Map and count start with wrong contents on purpose: a failed LoadBlockMap must empty both, so
  // that a caller cannot go on with entries of an earlier call.
  std::vector<TCvdBlockMapEntry> map(3);
  int32_t count = 7, firstFree = 0;
  EXPECT_EQ(blob->LoadBlockMap(map, count, firstFree), -2);
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(count, 0);
  auto memo = std::make_unique<TCvdMemoFile>(NewStorage("closed.mmo"));
  EXPECT_EQ(memo->WriteValue(0, "text"), -3);
  EXPECT_EQ(memo->GetLength(1), -112);
}

}  // namespace
}  // namespace cvd

namespace cvd {
namespace {

// Random writes, replacements and deletions against a map of live values.
// After every step the file is consistent, and every block is in exactly one
// live chain or in the free list (nothing leaks, nothing is shared).
class BlockFileModel : public BlockFileTest, public testing::WithParamInterface<bool> {
 protected:
  std::unique_ptr<TCvdBlockedBinaryFile> MakeFile() {
    if (GetParam()) return NewMemo();
    return NewBlob(64);
  }

  // Blocks of the chain at First, from the block map.
  std::vector<int32_t> ChainOf(const std::vector<TCvdBlockMapEntry>& map, int32_t first,
                               int32_t blockSize) {
    // The two kinds end differently. A memo chain ends at the block that holds the 0 byte; a blob
    // chain ends when its blocks cover the length stored in the first. With blocks of 64 and 100
    // bytes, 56 is too little and 56 + 60 = 116 is enough, so two blocks.
    std::vector<int32_t> blocks;
    int32_t n = first;
    const bool memo = GetParam();
    int64_t covered = blockSize - 8;
    const int64_t length = memo ? 0 : map[static_cast<size_t>(first - 1)].Info;
    for (;;) {
      blocks.push_back(n);
      const TCvdBlockMapEntry& e = map[static_cast<size_t>(n - 1)];
      if (memo ? e.EndsText != 0 : covered >= length) break;
      covered += blockSize - 4;
      n = e.Link;
      // Stops at links outside the file and also at cycles, since a chain cannot have more blocks
      // than the map. ADD_FAILURE is used because the ASSERT macros need a function that returns
      // void.
      if (n < 1 || n > static_cast<int32_t>(map.size()) || blocks.size() > map.size()) {
        ADD_FAILURE() << "chain at " << first << " leaves the file";
        break;
      }
    }
    return blocks;
  }

  void ExpectEveryBlockOwnedOnce(TCvdBlockedBinaryFile& file,
                                 const std::map<int32_t, std::string>& live) {
    std::vector<TCvdBlockMapEntry> map;
    int32_t count = 0, firstFree = 0;
    ASSERT_EQ(file.LoadBlockMap(map, count, firstFree), 0);
    // Indexed by block number, hence one entry more than there are blocks; entry 0, the header, is
    // not checked. A count of 0 at the end is a lost block, 2 or more a block with several owners.
    std::vector<int> owners(static_cast<size_t>(count) + 1, 0);
    for (const auto& [first, value] : live) {
      for (int32_t b : ChainOf(map, first, file.BlockSize())) ++owners[static_cast<size_t>(b)];
    }
    for (int32_t n = firstFree; n <= count; n = map[static_cast<size_t>(n - 1)].Link) {
      ++owners[static_cast<size_t>(n)];
    }
    for (int32_t b = 1; b <= count; ++b)
      ASSERT_EQ(owners[static_cast<size_t>(b)], 1) << "block " << b;
  }
};

TEST_P(BlockFileModel, RandomOperationsKeepEveryValueAndEveryBlock) {
  auto file = MakeFile();
  std::map<int32_t, std::string> live;
  // The fixed seed makes each run do the same operations, so a failure reported for a step can be
  // repeated.
  std::mt19937 rng(12345);
  auto randomValue = [&] {
    std::string v(rng() % 700, '\0');
    // Letters only, because a memo would change line ends and cut the text at a 0 or 0x1A byte,
    // and the value read back would differ from the model.
    for (auto& c : v) c = static_cast<char>('a' + rng() % 26);  // no line ends, no end bytes
    return v;
  };
  for (int step = 0; step < 400; ++step) {
    const unsigned op = rng() % 3;
    if (op == 0 || live.empty()) {
      const std::string v = randomValue();
      const int32_t first = file->WriteValue(0, v);
      ASSERT_GE(first, 0);
      // A result of 0 means that no chain was made, as for an empty blob, so there is nothing to
      // remember in the model.
      if (first > 0) live[first] = v;
    } else {
      auto it = live.begin();
      std::advance(it, static_cast<long>(rng() % live.size()));
      const int32_t old = it->first;
      // Removed from the model before the operation, as both branches free the chain. When
      // replacing, the new value gets its own first block, which is entered afterwards.
      live.erase(it);
      if (op == 1) {
        ASSERT_EQ(file->DeleteChain(old), 0);
      } else {
        const std::string v = randomValue();
        const int32_t first = file->WriteValue(old, v, TCvdOldChain::Free);
        ASSERT_GE(first, 0);
        if (first > 0) live[first] = v;
      }
    }
    ASSERT_TRUE(file->IsConsistent()) << "step " << step;
    // The full ownership check reads the whole block map, so it runs only at every fiftieth step,
    // from 49 to 399, while IsConsistent runs after each one.
    if (step % 50 == 49) ExpectEveryBlockOwnedOnce(*file, live);
  }
  file->Flush();
  file->Close();
  // Reopening shows that the file on its own, without the state of the running object, holds every
  // live value and a complete free list.
  ASSERT_EQ(file->Open(false, true), 0);
  ASSERT_TRUE(file->IsConsistent());
  for (const auto& [first, value] : live) {
    std::string back;
    ASSERT_EQ(file->ReadValue(first, back), 0);
    ASSERT_EQ(back, value) << "value at " << first;
  }
  ExpectEveryBlockOwnedOnce(*file, live);
}

// Runs the model once for each kind of file; the name function makes the test names end in Memo or
// Blob instead of a number.
INSTANTIATE_TEST_SUITE_P(MemoAndBlob, BlockFileModel, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Memo") : std::string("Blob");
                         });

}  // namespace
}  // namespace cvd

/*
 * Pins the byte layout of compound files, so that a change to an encoder that would make existing
 * files unreadable fails here. Headers and directory entries are encoded into stack buffers,
 * checked at fixed offsets or decoded again, and then decoded from too few bytes. The remaining
 * tests check tile arithmetic, date packing and a new file against stored bytes.
 */
#include "engine/foundation/compound/compound_format.h"
#include "engine/foundation/base/buffer_codec.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace cvd {
namespace {

std::vector<uint8_t> ReadGolden(const std::string& name) {
  std::ifstream in(std::string(CVD_TEST_DATA_DIR) + "/" + name, std::ios::binary);
  // A file that cannot be opened yields an empty vector, which the caller's size assertion
  // catches.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(CompoundFormat, NewFileMatchesHandWrittenGolden) {
  std::vector<uint8_t> golden = ReadGolden("new_compound_file.bin");
  ASSERT_EQ(golden.size(), 8301u);
  EXPECT_EQ(NewCompoundFileBytes(), golden);
}

TEST(CompoundFormat, HeaderRoundTripAndTruncation) {
  ThvCompoundHeader h;
  h.TileCount = 1793;
  h.RootSize = 218;
  h.FreeHead = 5;
  // All bits set shows that the counter survives as unsigned.
  h.ChangeCounter = 0xFFFFFFFF;
  uint8_t bytes[kHeaderSize];
  h.Encode(bytes);
  ThvCompoundHeader d = ThvCompoundHeader::Decode(bytes, sizeof bytes);
  EXPECT_EQ(d.TileCount, 1793);
  EXPECT_EQ(d.RootSize, 218);
  EXPECT_EQ(d.FreeHead, 5);
  EXPECT_EQ(d.ChangeCounter, 0xFFFFFFFFu);
  EXPECT_THROW(ThvCompoundHeader::Decode(bytes, 27), EhvCompoundFileError);
}

TEST(CompoundFormat, DirectoryEntryLayoutAndNameLimit) {
  ThvDirectoryEntry e;
  e.Name = std::string(85, 'x');
  e.Attributes = kDirAttrDirectory;
  e.Size = 0x0102030405060708;
  e.Created = 1.5;
  e.Modified = 45000.25;
  e.FirstTile = 0x11223344;
  uint8_t bytes[kDirEntrySize];
  e.Encode(bytes);
  EXPECT_EQ(bytes[78], 'x');
  EXPECT_EQ(bytes[79], 0);  // cut to 79 characters, terminated
  EXPECT_EQ(bytes[80], 1);
  // Size is little-endian: its lowest byte, 0x08, comes first at 81 and its highest, 0x01, last at
  // 88.
  EXPECT_EQ(bytes[81], 0x08);
  EXPECT_EQ(bytes[88], 0x01);
  EXPECT_EQ(bytes[105], 0x44);
  EXPECT_EQ(bytes[108], 0x11);
  ThvDirectoryEntry d = ThvDirectoryEntry::Decode(bytes, sizeof bytes);
  EXPECT_EQ(d.Name, std::string(79, 'x'));
  EXPECT_TRUE(d.IsDirectory());
  EXPECT_EQ(d.Size, e.Size);
  EXPECT_EQ(d.Created, 1.5);
  EXPECT_EQ(d.Modified, 45000.25);
  EXPECT_EQ(d.FirstTile, 0x11223344);
  // FirstTile occupies bytes 105 to 108, so 108 bytes cut off its last one.
  EXPECT_THROW(ThvDirectoryEntry::Decode(bytes, 108), EhvCompoundFileError);

  // A name that fills all 80 bytes without terminator is read as 79.
  std::memset(bytes, 'y', 80);
  EXPECT_EQ(ThvDirectoryEntry::Decode(bytes, sizeof bytes).Name, std::string(79, 'y'));
  ThvDirectoryEntry::Freed().Encode(bytes);
  EXPECT_EQ(ThvMemory::ReadInteger(bytes, kDirFirstTileOffset), kNoTile);
}

TEST(CompoundFormat, FatEntryOfTile1792LiesInSecondFatTile) {
  // Dividing the byte offset by the tile size gives the index of the tile holding the entry.
  EXPECT_EQ(FatEntryOffset(1791) / kTileSize, 0);
  EXPECT_EQ(FatEntryOffset(1792) / kTileSize, 1);
  EXPECT_EQ(TilesForSize(8192), 1);
  EXPECT_EQ(TilesForSize(8193), 2);
  EXPECT_EQ(TilesForSize(0), 0);
}

TEST(CompoundFormat, PackedDateTime) {
  // 2024-02-29 13:45:30 = day 45351 since 1899-12-30.
  double value = 45351 + (13 * 3600 + 45 * 60 + 30) / 86400.0;
  uint32_t packed = CompoundDateTimeToPacked(value);
  EXPECT_EQ(packed >> 16, uint32_t((2024 - 1980) << 9 | 2 << 5 | 29));
  // Seconds are stored halved to fit five bits, so 30 becomes 15.
  EXPECT_EQ(packed & 0xFFFF, uint32_t(13 << 11 | 45 << 5 | 15));
  EXPECT_EQ(CompoundDateTimeToPacked(0), 0u);
  EXPECT_GT(CompoundNow(), 45000.0);
}

}  // namespace
}  // namespace cvd

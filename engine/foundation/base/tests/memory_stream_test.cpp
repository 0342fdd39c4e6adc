/*
 * Checks the memory stream, the string layouts written to streams and the output string buffers.
 * The stream tests follow size, capacity and position through writes, seeks and failures, and then
 * the handover of a block in both directions. The string tests compare written bytes with a
 * literal table, read them back and feed in damaged counts. In most of them the position matters:
 * after writing, it has to be set back before anything can be read.
 */
#include "engine/foundation/base/memory_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/foundation/base/byte_stream.h"
#include "engine/foundation/base/precondition.h"

namespace cvd {
namespace {

// Copies everything up to GetSize without moving the position, so a test can compare all bytes in
// the middle of its steps.
std::vector<uint8_t> Contents(ThvMemoryStream& stream) {
  return std::vector<uint8_t>(stream.Memory(), stream.Memory() + stream.GetSize());
}

TEST(MemoryStream, CapacityGrowsInWholePagesAndNeverShrinks) {
  ThvMemoryStream stream;
  EXPECT_EQ(stream.Capacity(), 0);
  const std::vector<uint8_t> data(4097, 'a');
  stream.WriteBuffer(data.data(), 1);
  EXPECT_EQ(stream.Capacity(), 4096);
  // One byte plus 4096 makes 4097, one more than a page holds, so the capacity goes to two pages.
  stream.WriteBuffer(data.data(), 4096);
  EXPECT_EQ(stream.Capacity(), 8192);
  EXPECT_EQ(stream.GetSize(), 4097);
  stream.SetSize(10);
  EXPECT_EQ(stream.Capacity(), 8192);
  EXPECT_EQ(stream.Position(), 10);  // pulled back to the new size
}

TEST(MemoryStream, ReadSeekAndWriteFollowPositionAndSize) {
  ThvMemoryStream stream;
  stream.WriteBuffer("abcdef", 6);
  // The end is at 6, so an offset of -2 gives position 4, and the Read of 8 bytes below finds just
  // 2. A short Read returns its count, whereas ReadBuffer raises.
  EXPECT_EQ(stream.Seek(-2, TSeekOrigin::soEnd), 4);
  char out[8] = {};
  EXPECT_EQ(stream.Read(out, 8), 2);
  EXPECT_STREQ(out, "ef");
  EXPECT_EQ(stream.Read(out, 8), 0);
  EXPECT_EQ(stream.Seek(-5, TSeekOrigin::soCurrent), 1);
  // The position is 1 here, so the two bytes replace "bc" and the size stays 6.
  stream.WriteBuffer("XY", 2);
  EXPECT_EQ(stream.GetSize(), 6);
  stream.SetPosition(0);
  stream.ReadBuffer(out, 6);
  EXPECT_EQ(std::string(out, 6), "aXYdef");
  EXPECT_THROW(stream.ReadBuffer(out, 1), EhvStreamReadError);
  EXPECT_THROW(stream.Seek(-1, TSeekOrigin::soBeginning), EhvStreamError);
  EXPECT_THROW(stream.SetSize(-1), EhvStreamError);
  // The failed calls above have left the position where the last full read put it.
  EXPECT_EQ(stream.Position(), 6);
}

TEST(MemoryStream, GapsLeftBySeekOrSetSizeAreZero) {
  ThvMemoryStream stream;
  std::vector<uint8_t> junk(100, 0xCC);
  stream.WriteBuffer(junk.data(), 100);
  stream.SetSize(2);  // bytes 2..99 of the block still hold 0xCC
  // The position may lie beyond the size. The write at 6 then has to clear bytes 2 to 5, or the
  // old 0xCC would show through.
  stream.Seek(6, TSeekOrigin::soBeginning);
  stream.WriteBuffer("z", 1);
  EXPECT_EQ(Contents(stream), (std::vector<uint8_t>{0xCC, 0xCC, 0, 0, 0, 0, 'z'}));
  // Shrinking to 3 cuts off the 'z' at index 6. After growing to 9 that byte has to read as 0
  // again.
  stream.SetSize(3);
  stream.SetSize(9);
  EXPECT_EQ(Contents(stream), (std::vector<uint8_t>{0xCC, 0xCC, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(MemoryStream, TakesOverAndDetachesABlock) {
  ThvMemBlock block = ThvMemory::GetMem(4, false);
  std::memcpy(block.get(), "wxyz", 4);
  // Kept to prove below that the block itself travels in and out of the stream, with no copy made.
  uint8_t* raw = block.get();
  ThvMemoryStream stream(std::move(block), 4);
  EXPECT_EQ(stream.GetSize(), 4);
  // A block taken over keeps its own size as capacity and is not rounded up to a page.
  EXPECT_EQ(stream.Capacity(), 4);
  char out[4];
  stream.ReadBuffer(out, 4);
  EXPECT_EQ(std::string(out, 4), "wxyz");
  ThvMemBlock back = stream.DetachMemory();
  EXPECT_EQ(back.get(), raw);
  EXPECT_EQ(stream.GetSize(), 0);
  EXPECT_EQ(stream.Capacity(), 0);
  EXPECT_EQ(stream.Position(), 0);
  EXPECT_EQ(stream.Memory(), nullptr);
}

TEST(StreamStrings, LayoutsAndRoundTrip) {
  ThvMemoryStream stream;
  WriteAnsiString16(stream, "ab");
  WriteAnsiString32(stream, "c");
  WriteWideString16(stream, u"\u20AC");
  WriteWideString32(stream, u"de");
  WriteFixedWideString16(stream, u"fg", 5);
  // Counts are stored low byte first and, for wide strings, count units and not bytes: u"de" has
  // the count 2 and takes four bytes. The fixed form pads to its width, so width 5 takes 2 + 10
  // bytes whatever the text.
  const std::vector<uint8_t> expected = {2,   0, 'a',  'b',                   // AnsiString16
                                         1,   0, 0,    0,    'c',             // AnsiString32
                                         1,   0, 0xAC, 0x20,                  // WideString16
                                         2,   0, 0,    0,    'd', 0, 'e', 0,  // WideString32
                                         2,   0, 'f',  0,    'g', 0, 0,   0,
                                         0,   0, 0,    0,  // FixedWideString16, width 5
                                         0xEE};
  // The end mark 0xEE shows later that the fixed-width reader consumed its padding and no more.
  stream.WriteBuffer(&expected.back(), 1);
  EXPECT_EQ(Contents(stream), expected);

  stream.SetPosition(0);
  EXPECT_EQ(ReadAnsiString16(stream), "ab");
  // Skips the AnsiString32 record, which is four count bytes and the one character.
  stream.Seek(5, TSeekOrigin::soCurrent);  // no 32-bit 8-bit reader
  EXPECT_EQ(ReadWideString16(stream), u"\u20AC");
  EXPECT_EQ(ReadWideString32(stream), u"de");
  EXPECT_EQ(ReadFixedWideString16(stream, 5), u"fg");
  EXPECT_EQ(stream.Position(), stream.GetSize() - 1);
}

TEST(StreamStrings, ShortAndOutsizedInputs) {
  ThvMemoryStream stream;
  // Read as a signed 32-bit count this is -1, which gives an empty string and no error.
  const uint8_t negative[] = {0xFF, 0xFF, 0xFF, 0xFF};
  stream.WriteBuffer(negative, 4);
  stream.SetPosition(0);
  EXPECT_EQ(ReadWideString32(stream), u"");

  // A count far beyond the stream's end fails cleanly instead of allocating.
  ThvMemoryStream huge;
  // Low byte first this is 0x7FFFFFFF, the largest positive count, with just two bytes behind it.
  const uint8_t count[] = {0xFF, 0xFF, 0xFF, 0x7F, 'a', 0};
  huge.WriteBuffer(count, sizeof count);
  huge.SetPosition(0);
  EXPECT_THROW(ReadWideString32(huge), EhvStreamReadError);

  ThvMemoryStream truncated;
  WriteAnsiString16(truncated, "abcdef");
  // The whole record is 2 + 6 bytes. Cut to 5, it still promises six characters but holds three.
  truncated.SetSize(5);
  truncated.SetPosition(0);
  EXPECT_THROW(ReadAnsiString16(truncated), EhvStreamReadError);

  ThvMemoryStream out;
  // 65536 is one more than a 16-bit count can hold. The check comes before any output, so the size
  // is still 0 after both failures, and 65535 still works.
  EXPECT_THROW(WriteAnsiString16(out, std::string(65536, 'x')), EhvPreconditionFailed);
  EXPECT_THROW(WriteFixedWideString16(out, u"abc", 2), EhvPreconditionFailed);
  EXPECT_EQ(out.GetSize(), 0);
  WriteAnsiString16(out, std::string(65535, 'x'));
  out.SetPosition(0);
  EXPECT_EQ(ReadAnsiString16(out).size(), 65535u);
}

TEST(OutString, TwoCallProtocol) {
  ThvOutString empty;
  EXPECT_EQ(empty.AsAnsiString(), "");
  EXPECT_EQ(empty.AsWideString(), u"");

  ThvOutString ansi;
  char* buffer = ansi.AnsiBuffer(10);
  // Six bytes go in, but the string ends at the zero after 0xFC, so "zz" is not part of it.
  std::memcpy(buffer, "ab\xFC\0zz", 6);
  EXPECT_EQ(ansi.AsAnsiString(), "ab\xFC");
  EXPECT_EQ(ansi.AsWideString(), u"ab\u00FC");
  ansi.AnsiBuffer(2);
  EXPECT_EQ(ansi.AsAnsiString(), "ab");  // kept where it fits

  ThvOutString wide;
  char16_t* units = wide.WideBuffer(5);
  // Just two of the five units are set. The string ends at the next unit because the buffer comes
  // zeroed.
  units[0] = u'\u20AC';
  units[1] = u'x';
  EXPECT_EQ(wide.AsWideString(), u"\u20ACx");
  // The euro sign becomes 0x80, its place in Windows code page 1252.
  EXPECT_EQ(wide.AsAnsiString(), "\x80x");
}

}  // namespace
}  // namespace cvd

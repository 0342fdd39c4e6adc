// RAM files: the write path with its cap and its failure that sticks, the
// save at close, strings, seeks, the stream over a file, loads at the cap,
// and the cutting of long lines.
#include "engine/foundation/files/ram_file.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "engine/foundation/testing/file_text.h"
#include "engine/foundation/testing/temp_directory.h"
#include "platform/os/file.h"
#include "platform/os/os_error.h"

namespace cvd {
namespace {

using testing_support::ReadFileText;
using testing_support::TTempDirectory;
using testing_support::WriteFileText;

TEST(RamFileWrite, WritesSeeksBackAndSavesEveryWrittenByte) {
  TTempDirectory dir;
  const std::string name = dir.EngineName() + "\\out.bin";
  TCvdRamFile file;
  RamFileCreate(file, name);
  // After a create the size is the cap, meaning the room available and not the bytes written.
  EXPECT_EQ(RamFileSize(file), kMaxRamFileSize);
  EXPECT_TRUE(file.Buffer.capacity() < 1'000'000);  // grows, not taken at once
  const uint32_t placeholder = 0;
  ASSERT_TRUE(RamFileWrite(file, &placeholder, 4));
  ASSERT_TRUE(RamFileWriteString(file, "Kunde"));
  ASSERT_TRUE(RamFileWriteString(file, ""));
  // Patching the header after the body must not lose the body.
  ASSERT_TRUE(RamFileSeek(file, 0));
  // The count is given because the bytes contain zeros.
  ASSERT_TRUE(RamFileWrite(file, "\x07\0\0\0", 4));
  // The position is 4 at this point, so the saved length has to come from the furthest byte
  // written: 4 for the header, 4 + 5 for "Kunde" and 4 for the empty string, 17 in all.
  EXPECT_EQ(RamFileClose(file, true), 0);
  EXPECT_FALSE(file.Loaded);

  const std::string bytes = ReadFileText(dir.Native("out.bin"));
  // A string is stored as a four-byte length, lowest byte first, followed by its characters. The
  // explicit 17 keeps std::string from stopping at the first zero.
  EXPECT_EQ(bytes, std::string("\x07\0\0\0" "\x05\0\0\0Kunde" "\0\0\0\0", 17));

  RamFileLoad(file, name);
  ASSERT_EQ(file.Result, 0);
  uint8_t head[4];
  std::string s = "x";
  ASSERT_TRUE(RamFileRead(file, head, 4));
  EXPECT_EQ(head[0], 7);
  ASSERT_TRUE(RamFileReadString(file, s));
  EXPECT_EQ(s, "Kunde");
  ASSERT_TRUE(RamFileReadString(file, s));
  EXPECT_EQ(s, "");
  EXPECT_TRUE(RamFileEof(file));
  // Reading at the end fails and sets Result, whereas RamFileEof merely asks.
  EXPECT_FALSE(RamFileRead(file, head, 1));
  EXPECT_EQ(file.Result, kRamFileOutOfBounds);
}

TEST(RamFileWrite, WritePastTheCapFailsStaysFailedAndIsNeverSaved) {
  TTempDirectory dir;
  const std::string name = dir.EngineName() + "\\prog.bin";
  WriteFileText(dir.Native("prog.bin"), "the good old file");
  TCvdRamFile file;
  RamFileCreate(file, name);
  ASSERT_TRUE(RamFileSeek(file, kMaxRamFileSize - 2));
  EXPECT_TRUE(RamFileWrite(file, "ab", 2));  // exactly up to the cap
  EXPECT_EQ(file.Result, 0);
  EXPECT_FALSE(RamFileWrite(file, "c", 1));
  EXPECT_EQ(file.Result, kRamFileOutOfBounds);
  // The refused write moved nothing; the position is still where the last good write ended.
  EXPECT_EQ(file.Position, static_cast<size_t>(kMaxRamFileSize));
  // Later steps that succeed do not wipe the failure out.
  ASSERT_TRUE(RamFileSeek(file, 0));
  EXPECT_TRUE(RamFileWrite(file, "x", 1));
  EXPECT_EQ(file.Result, kRamFileOutOfBounds);
  EXPECT_FALSE(RamFileSeek(file, kMaxRamFileSize + 1));
  // The refused seek leaves the position after the single "x".
  EXPECT_EQ(file.Position, 1u);
  // Saving was asked for, but the recorded failure wins: the close returns it and the old file is
  // not touched.
  EXPECT_EQ(RamFileClose(file, true), kRamFileOutOfBounds);
  EXPECT_EQ(ReadFileText(dir.Native("prog.bin")), "the good old file");

  // A string that would cross the cap leaves no length behind.
  RamFileCreate(file, name);
  // Six bytes remain, and "abc" needs 4 + 3 = 7. The length alone would fit, so the whole must be
  // checked before its first byte is written.
  ASSERT_TRUE(RamFileSeek(file, kMaxRamFileSize - 6));
  EXPECT_FALSE(RamFileWriteString(file, "abc"));
  EXPECT_EQ(file.Position, static_cast<size_t>(kMaxRamFileSize - 6));
  RamFileClose(file, false);
}

// Fault hook for the replace: answering true makes that step fail. Only the rename is hit, so the
// steps before it run normally.
bool FailTheRename(os::TReplaceStep step) { return step == os::TReplaceStep::Rename; }

TEST(RamFileWrite, SaveThatFailsBeforeTheRenameKeepsTheOldFileByteForByte) {
  TTempDirectory dir;
  // Holds a zero and a byte above ASCII, so a comparison that stopped early or changed characters
  // would show. The count of 15 carries the text past the zero.
  const std::string old("\x21\x01program\0\xFFtail", 15);
  WriteFileText(dir.Native("prog.prg"), old);
  TCvdRamFile file;
  RamFileCreate(file, dir.EngineName() + "\\prog.prg");
  ASSERT_TRUE(RamFileWriteString(file, "an entirely different program"));
  const os::TReplaceFaultHook previous = os::SetReplaceFaultHook(FailTheRename);
  const int32_t result = RamFileClose(file, true);
  // The hook is put back before any check, so a failing check cannot leave it set for later tests.
  os::SetReplaceFaultHook(previous);
  EXPECT_EQ(result, os::kErrorWriteFault);
  EXPECT_EQ(file.Result, os::kErrorWriteFault);
  EXPECT_EQ(ReadFileText(dir.Native("prog.prg")), old);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Native()),
                          std::filesystem::directory_iterator()),
            1);  // no temporary left behind

  // The callers that save whole texts go the same way.
  os::SetReplaceFaultHook(FailTheRename);
  const int32_t textResult = WriteWholeFile(dir.EngineName() + "\\prog.prg", "text");
  os::SetReplaceFaultHook(previous);
  EXPECT_EQ(textResult, os::kErrorWriteFault);
  EXPECT_EQ(ReadFileText(dir.Native("prog.prg")), old);
  // The same call succeeds once the hook is gone, which shows that the failure above came from the
  // hook alone.
  EXPECT_EQ(WriteWholeFile(dir.EngineName() + "\\prog.prg", "text"), 0);
  EXPECT_EQ(ReadFileText(dir.Native("prog.prg")), "text");
}

// A saved RAM file is a new file with the user's modes, or the old file's
// modes when it replaces one; a save whose folder sync failed happened.
TEST(RamFileWrite, SavesGetTheUsersModesAndKeepAReplacedFilesMode) {
  TTempDirectory dir;
  // A new file starts from 0666 less the mask: 022 leaves 0644 and 077 leaves 0600.
  for (const auto& [mask, want] : {std::pair<mode_t, unsigned>{022, 0644}, {077, 0600}}) {
    // The mask belongs to the whole process. Results are therefore collected first and asserted
    // only after it is restored, since an ASSERT leaves the test at once.
    const mode_t saved = ::umask(mask);
    // The second round must create the file afresh; replacing the one from the first round would
    // keep its 0644.
    std::filesystem::remove(dir.Native("new.txt"));
    TCvdRamFile file;
    RamFileCreate(file, dir.EngineName() + "\\new.txt");
    ASSERT_TRUE(RamFileWriteString(file, "x"));
    const int32_t made = RamFileClose(file, true);
    WriteFileText(dir.Native("kept.txt"), "old");
    // 0640 is neither of the modes a new file would get here, so finding it afterwards proves that
    // it came from the replaced file.
    std::filesystem::permissions(dir.Native("kept.txt"), std::filesystem::perms(0640));
    const int32_t replaced = WriteWholeFile(dir.EngineName() + "\\kept.txt", "new");
    ::umask(saved);
    ASSERT_EQ(made, 0);
    ASSERT_EQ(replaced, 0);
    EXPECT_EQ(static_cast<unsigned>(std::filesystem::status(dir.Native("new.txt")).permissions()), want);
    EXPECT_EQ(static_cast<unsigned>(std::filesystem::status(dir.Native("kept.txt")).permissions()), 0640u);
  }
  // Fails the step after the rename. The new contents are already under the name by then, so the
  // call has to report success.
  const os::TReplaceFaultHook previous =
      os::SetReplaceFaultHook([](os::TReplaceStep step) { return step == os::TReplaceStep::SyncFolder; });
  const int32_t late = WriteWholeFile(dir.EngineName() + "\\kept.txt", "newer");
  os::SetReplaceFaultHook(previous);
  EXPECT_EQ(late, 0);
  EXPECT_EQ(ReadFileText(dir.Native("kept.txt")), "newer");
}

TEST(RamFileRead, StringLengthBeyondTheBytesFailsWithoutTakingIt) {
  TCvdRamFile file;
  // The length field claims 0x7FFFFFFF bytes where three follow. It must be compared with what is
  // left before memory is taken for it.
  file.Buffer = std::string("\xFF\xFF\xFF\x7F" "abc", 7);
  file.Loaded = true;
  std::string s = "old";
  EXPECT_FALSE(RamFileReadString(file, s));
  EXPECT_EQ(s, "");
  EXPECT_EQ(file.Result, kRamFileOutOfBounds);
  // The four length bytes count as read although the string failed, and the old value of s is
  // gone.
  EXPECT_EQ(file.Position, 4u);
}

TEST(RamFileLoad, LoadsUpToTheCapExactly) {
  TTempDirectory dir;
  for (const int64_t size : {kMaxRamFileSize, kMaxRamFileSize + 1}) {
    WriteFileText(dir.Native("big.bin"), "");
    // Reaches the size without writing the contents out; the load looks at the length, not at what
    // the bytes are.
    std::filesystem::resize_file(dir.Native("big.bin"), static_cast<uintmax_t>(size));
    TCvdRamFile file;
    RamFileLoad(file, dir.EngineName() + "\\big.bin");
    // One byte over the cap is refused outright: nothing is loaded and the size is 0, not a
    // shortened file.
    EXPECT_EQ(file.Result, size == kMaxRamFileSize ? 0 : kRamFileTooLarge) << size;
    EXPECT_EQ(file.Loaded, size == kMaxRamFileSize) << size;
    EXPECT_EQ(RamFileSize(file), size == kMaxRamFileSize ? size : 0) << size;
  }
}

TEST(RamFileReadLine, CutsLongLinesAtTheirLastBlank) {
  TCvdRamFile file;
  file.Buffer = "hello world again";
  file.Loaded = true;
  std::string line;
  // Ten characters would be "hello worl", so the line ends at the blank before. That blank is
  // swallowed, and the next line starts with "world". The result 1 stands for a line with more to
  // come.
  EXPECT_EQ(RamFileReadLine(file, line, 10), 1);
  EXPECT_EQ(line, "hello");
  EXPECT_EQ(RamFileReadLine(file, line, 10), 1);
  EXPECT_EQ(line, "world");
  // The end of the block: nothing follows, so no line end is implied.
  EXPECT_EQ(RamFileReadLine(file, line, 10), 2);
  EXPECT_EQ(line, "again");
  EXPECT_TRUE(RamFileEof(file));
}

TEST(RamFileStream, MovesWholeCountsOrNothing) {
  TCvdRamFile file;
  RamFileCreate(file, "");
  TRamFileStream stream(file);
  WriteAnsiString32(stream, "abc");
  // Four bytes of length and three characters.
  EXPECT_EQ(stream.GetSize(), 7);
  // Seek returns the new position: 7 - 3 = 4 is the "a" of the text, and one further is the "b".
  EXPECT_EQ(stream.Seek(-3, TSeekOrigin::soEnd), 4);
  EXPECT_EQ(stream.Seek(1, TSeekOrigin::soCurrent), 5);
  char c = 0;
  stream.ReadBuffer(&c, 1);
  EXPECT_EQ(c, 'b');
  // Only one byte is left after the "b". The read throws without taking it, so the position stays
  // at 6, as the refused seek below confirms.
  EXPECT_THROW(stream.ReadBuffer(&c, 2), EhvStreamReadError);
  EXPECT_EQ(stream.Seek(kMaxRamFileSize + 1, TSeekOrigin::soBeginning), 6);  // refused
  // Cutting the file to 2 bytes also pulls the position back from 6, so it does not point past the
  // end.
  stream.SetSize(2);
  EXPECT_EQ(stream.GetSize(), 2);
  EXPECT_EQ(stream.Position(), 2);
  RamFileClose(file, false);
}

}  // namespace
}  // namespace cvd

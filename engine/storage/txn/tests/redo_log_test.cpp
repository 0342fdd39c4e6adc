// Transaction log: the byte layout against a hand-written file, the backward
// walk, logs cut by a crash, enciphered payloads and the exclusive file.
#include "engine/storage/txn/redo_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/crypto/table_encryption.h"
#include "engine/foundation/files/file_utils.h"
#include "engine/foundation/files/os_file_system.h"
#include "engine/foundation/testing/faulting_file_system.h"
#include "engine/foundation/testing/hex_bytes.h"
#include "engine/foundation/testing/temp_directory.h"
#include "engine/storage/testing/file_bytes.h"
#include "engine/storage/testing/low_work_factors.h"

namespace cvd {
namespace {

using test::Bytes;
using test::FromHex;
using test::ReadAll;
using test::WriteAll;

// One entry of each type, record size 4, written by hand from the layout:
// append of 7; modify of 2 with the old image "ABCD", the 8-bit value "abc"
// of column 2 and the wide value "hé" of column 3; delete of 5 with "WXYZ".
const char kGoldenLog[] =
    "B0C0D0E0 00000000"
    "00 07000000 05000000"
    "01 02000000 41424344 09000000"
    "03 02000000 616263 08000000"
    "04 03000000 6800E900 09000000"
    "02 05000000 5758595A 09000000";

class RedoLogTest : public ::testing::Test {
 protected:
  std::string TableName() const { return dir_.EngineName() + "\\orders.dat"; }
  std::string LogPath() const { return dir_.Native("orders.tra"); }

  testing_support::TTempDirectory dir_;
  ThvOSFileSystem fs_;
};

TEST_F(RedoLogTest, WritesTheHandWrittenLayout) {
  TCvdRedoLog log(fs_, 4, 3, false, TableName());
  EXPECT_EQ(log.FileName(), TableName().substr(0, TableName().size() - 4) + ".tra");
  ASSERT_EQ(log.Start(), 0);
  EXPECT_EQ(ReadAll(LogPath()).size(), 8u);
  ASSERT_EQ(log.LogAppend(7), 0);
  // Held in memory until flushed.
  EXPECT_EQ(ReadAll(LogPath()).size(), 8u);
  ASSERT_EQ(log.Flush(), 0);
  EXPECT_EQ(ReadAll(LogPath()).size(), 17u);
  ASSERT_EQ(log.LogModify(2, "ABCD", {{2, "abc", u""}, {0, "skipped", u""}, {3, "", u"h\u00E9"}}),
            0);
  ASSERT_EQ(log.LogDelete(5, "WXYZ", {}), 0);
  EXPECT_EQ(ReadAll(LogPath()).size(), 17u);
  ASSERT_EQ(log.Flush(), 0);
  EXPECT_EQ(test::ToHex(ReadAll(LogPath())), test::Upper(kGoldenLog));
}

// Entries go out together: when the held bytes reach the batch size, at
// Flush, before a backward walk and when the log is closed; the walk then
// finds every entry, whichever way it reached the file.
TEST_F(RedoLogTest, HeldEntriesReachTheFileInBatches) {
  const std::string image(1000, 'i');
  const int64_t entry = 5 + 1000 + 4;
  const int batch = static_cast<int>((kRedoBatchBytes + entry - 1) / entry);
  {
    TCvdRedoLog log(fs_, 1000, 1, false, TableName());
    ASSERT_EQ(log.Start(), 0);
    for (int i = 1; i < batch; ++i) ASSERT_EQ(log.LogDelete(i, image.data(), {}), 0);
    EXPECT_EQ(ReadAll(LogPath()).size(), 8u);
    ASSERT_EQ(log.LogDelete(batch, image.data(), {}), 0);
    EXPECT_EQ(static_cast<int64_t>(ReadAll(LogPath()).size()), 8 + batch * entry);
    ASSERT_EQ(log.LogAppend(batch + 1), 0);
    ASSERT_EQ(log.LogAppend(batch + 2), 0);
    // The walk back reads the file: what is held is written first.
    ASSERT_TRUE(log.ReadPrevious());
    EXPECT_EQ(log.EntryNumber(), batch + 2);
    EXPECT_EQ(static_cast<int64_t>(ReadAll(LogPath()).size()), 8 + batch * entry + 18);
    ASSERT_EQ(log.Finish(), 0);
  }
  {
    TCvdRedoLog log(fs_, 1000, 1, false, TableName());
    ASSERT_EQ(log.Start(), 0);
    ASSERT_EQ(log.LogAppend(3), 0);
  }
  // Closed with an entry held: it is in the file for the rollback.
  TCvdRedoLog log(fs_, 1000, 1, false, TableName());
  ASSERT_EQ(log.OpenExisting(), 0);
  ASSERT_TRUE(log.ReadPrevious());
  EXPECT_EQ(log.EntryType(), retAppend);
  EXPECT_EQ(log.EntryNumber(), 3);
  EXPECT_FALSE(log.ReadPrevious());
  ASSERT_EQ(log.Finish(), 0);
}

TEST_F(RedoLogTest, ReadsTheHandWrittenLogBackwards) {
  WriteAll(LogPath(), FromHex(kGoldenLog));
  TCvdRedoLog log(fs_, 4, 3, false, TableName());
  ASSERT_EQ(log.OpenExisting(), 0);
  EXPECT_EQ(log.Position(), static_cast<int64_t>(FromHex(kGoldenLog).size()));

  ASSERT_TRUE(log.ReadPrevious());
  EXPECT_EQ(log.EntryType(), retDelete);
  EXPECT_EQ(log.EntryNumber(), 5);
  EXPECT_EQ(std::string(log.RecordBuffer().begin(), log.RecordBuffer().end()), "WXYZ");
  EXPECT_TRUE(log.ColumnValues().empty());

  ASSERT_TRUE(log.ReadPrevious());
  EXPECT_EQ(log.EntryType(), retModify);
  EXPECT_EQ(log.EntryNumber(), 2);
  EXPECT_EQ(std::string(log.RecordBuffer().begin(), log.RecordBuffer().end()), "ABCD");
  ASSERT_EQ(log.ColumnValues().size(), 3u);
  EXPECT_EQ(log.ColumnValues()[0].ColumnNo, 0);
  EXPECT_EQ(log.ColumnValues()[1].ColumnNo, 2);
  EXPECT_EQ(log.ColumnValues()[1].Text, "abc");
  EXPECT_EQ(log.ColumnValues()[2].ColumnNo, 3);
  EXPECT_EQ(log.ColumnValues()[2].WideText, u"h\u00E9");

  ASSERT_TRUE(log.ReadPrevious());
  EXPECT_EQ(log.EntryType(), retAppend);
  EXPECT_EQ(log.EntryNumber(), 7);
  EXPECT_TRUE(log.ColumnValues().empty());  // the modify's values are not carried over

  EXPECT_FALSE(log.ReadPrevious());
  EXPECT_EQ(log.Position(), 8);
  EXPECT_EQ(log.Status(), 0);
}

TEST_F(RedoLogTest, EntrySizesAndAFreshLog) {
  TCvdRedoLog log(fs_, 100, 5, true, TableName());
  EXPECT_EQ(log.FileName().substr(log.FileName().size() - 4), ".rtr");
  ASSERT_EQ(log.Start(), 0);
  EXPECT_FALSE(log.ReadPrevious());  // a fresh log has nothing
  const std::string image(100, 'x');
  ASSERT_EQ(log.LogModify(3, image.data(), {{4, "abc", u""}}), 0);
  EXPECT_EQ(log.Position(), 8 + 109 + 12);
  ASSERT_TRUE(log.ReadPrevious());
  EXPECT_EQ(log.EntryType(), retModify);
  ASSERT_EQ(log.ColumnValues().size(), 4u);
  EXPECT_EQ(log.ColumnValues()[3].Text, "abc");
  EXPECT_EQ(log.ColumnValues()[3].WideText, u"");
  ASSERT_EQ(log.Finish(), 0);
  EXPECT_FALSE(std::filesystem::exists(dir_.Native("orders.rtr")));
}

TEST_F(RedoLogTest, RefusesAFileWithoutTheHeader) {
  for (const char* content : {"", "B0C0D0", "00000000 00000000", "B0C0D0E1 00000000"}) {
    WriteAll(LogPath(), FromHex(content));
    TCvdRedoLog log(fs_, 4, 3, false, TableName());
    EXPECT_EQ(log.OpenExisting(), -1) << content;
    EXPECT_EQ(log.Status(), 0) << content;
  }
}

// The entries of a log cut at any byte are read back up to the last entry
// that is complete; a tail of zeros (the file grew, the data never came)
// changes nothing.
TEST_F(RedoLogTest, ACutLogIsReadUpToItsLastCompleteEntry) {
  TCvdRedoLog writer(fs_, 6, 2, false, TableName());
  ASSERT_EQ(writer.Start(), 0);
  // Where the record entry of records 1 to 4 ends (its column entries follow).
  std::vector<int64_t> recordEnds;
  ASSERT_EQ(writer.LogAppend(1), 0);
  recordEnds.push_back(writer.Position());
  recordEnds.push_back(writer.Position() + 15);
  ASSERT_EQ(writer.LogModify(2, "image2", {{1, "first memo", u""}, {2, "", u"wide"}}), 0);
  recordEnds.push_back(writer.Position() + 15);
  ASSERT_EQ(writer.LogDelete(3, "image3", {{2, std::string(40, '\x05'), u""}}), 0);
  ASSERT_EQ(writer.LogAppend(4), 0);
  recordEnds.push_back(writer.Position());
  const Bytes full = ReadAll(LogPath());
  ASSERT_EQ(writer.Finish(), 0);

  for (int64_t cut = 8; cut <= static_cast<int64_t>(full.size()); ++cut) {
    for (bool zeroTail : {false, true}) {
      Bytes bytes(full.begin(), full.begin() + cut);
      if (zeroTail && cut < static_cast<int64_t>(full.size())) bytes.resize(full.size(), 0);
      WriteAll(LogPath(), bytes);
      // Zeros that happen to be the missing bytes complete the entry.
      int64_t same = cut;
      while (zeroTail && same < static_cast<int64_t>(full.size()) && full[same] == 0) ++same;
      std::vector<int32_t> expected;  // newest first
      for (size_t i = 0; i < recordEnds.size(); ++i) {
        if (recordEnds[i] <= same) expected.insert(expected.begin(), static_cast<int32_t>(i + 1));
      }
      TCvdRedoLog log(fs_, 6, 2, false, TableName());
      ASSERT_EQ(log.OpenExisting(), 0);
      std::vector<int32_t> read;
      while (log.ReadPrevious()) read.push_back(log.EntryNumber());
      EXPECT_EQ(log.Status(), 0);
      EXPECT_EQ(read, expected) << "cut at " << cut << (zeroTail ? " with zeros" : "");
    }
  }
}

TEST_F(RedoLogTest, EntriesOutOfBoundsEndTheLog) {
  // A column number beyond the column count, a wrong record size, an
  // unknown type and a column entry without a record entry before it.
  const char* tails[] = {
      "01 02000000 41424344 09000000 03 04000000 61 06000000",
      "01 02000000 414243 08000000",
      "07 02000000 05000000",
      "03 01000000 61 06000000",
  };
  for (const char* tail : tails) {
    WriteAll(LogPath(), FromHex(std::string("B0C0D0E0 00000000 00 09000000 05000000") + tail));
    TCvdRedoLog log(fs_, 4, 3, false, TableName());
    ASSERT_EQ(log.OpenExisting(), 0);
    ASSERT_TRUE(log.ReadPrevious()) << tail;
    if (log.EntryType() == retModify) {
      ASSERT_TRUE(log.ReadPrevious()) << tail;
    }
    EXPECT_EQ(log.EntryType(), retAppend) << tail;
    EXPECT_EQ(log.EntryNumber(), 9) << tail;
    EXPECT_FALSE(log.ReadPrevious()) << tail;
  }
}

TEST_F(RedoLogTest, TheLogOfAnEncipheredTableHoldsNoPlaintext) {
  auto cipherOwner = test::MakeTableCipher<TCvdRijndaelEncryption>(u"geheim");
  TCvdRijndaelEncryption& cipher = *cipherOwner;
  const std::string image = "CUSTOMER-SECRET-RECORD-IMAGE";
  const std::string memo = "the confidential memo text of the record";
  const std::u16string wide = u"WIDE-SECRET";
  {
    TCvdRedoLog log(fs_, static_cast<int32_t>(image.size()), 3, false, TableName(), &cipher);
    ASSERT_EQ(log.Start(), 0);
    ASSERT_EQ(log.LogDelete(4, image.data(), {{1, memo, u""}, {3, "", wide}}), 0);
  }
  const Bytes bytes = ReadAll(LogPath());
  const std::string text(bytes.begin(), bytes.end());
  for (const std::string& secret :
       {image.substr(0, 8), memo.substr(4, 12), std::string("W\0I\0D\0E\0", 8)}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
  EXPECT_EQ(bytes.size(), 8u + 9 + image.size() + 9 + memo.size() + 9 + 2 * wide.size());

  TCvdRedoLog log(fs_, static_cast<int32_t>(image.size()), 3, false, TableName(), &cipher);
  ASSERT_EQ(log.OpenExisting(), 0);
  ASSERT_TRUE(log.ReadPrevious());
  EXPECT_EQ(std::string(log.RecordBuffer().begin(), log.RecordBuffer().end()), image);
  EXPECT_EQ(log.ColumnValues()[0].Text, memo);
  EXPECT_EQ(log.ColumnValues()[2].WideText, wide);
}

// Two entries with the same image: each payload chains from its own place in
// the log, so the file does not show that they are equal.
TEST_F(RedoLogTest, EqualPayloadsEncipherDifferently) {
  auto cipher = test::MakeTableCipher<TCvdBlowfishEncryption>(u"geheim");
  const std::string image(64, 'R');
  {
    TCvdRedoLog log(fs_, 64, 1, false, TableName(), cipher.get());
    ASSERT_EQ(log.Start(), 0);
    ASSERT_EQ(log.LogModify(1, image.data(), {}), 0);
    ASSERT_EQ(log.LogModify(1, image.data(), {}), 0);
  }
  const Bytes bytes = ReadAll(LogPath());
  const size_t entry = 5 + 64 + 4;
  ASSERT_EQ(bytes.size(), 8 + 2 * entry);
  const Bytes first(bytes.begin() + 8 + 5, bytes.begin() + 8 + 5 + 64);
  const Bytes second(bytes.begin() + 8 + entry + 5, bytes.begin() + 8 + entry + 5 + 64);
  EXPECT_NE(first, second);
  TCvdRedoLog log(fs_, 64, 1, false, TableName(), cipher.get());
  ASSERT_EQ(log.OpenExisting(), 0);
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(log.ReadPrevious());
    EXPECT_EQ(std::string(log.RecordBuffer().begin(), log.RecordBuffer().end()), image);
  }
}

TEST_F(RedoLogTest, StartLeavesALogWithEntriesForItsRollback) {
  WriteAll(LogPath(), FromHex(kGoldenLog));
  {
    TCvdRedoLog log(fs_, 4, 3, false, TableName());
    EXPECT_EQ(log.Start(), -kErrTransactionRunning);
    EXPECT_EQ(log.Status(), kErrTransactionRunning);
  }
  EXPECT_EQ(test::ToHex(ReadAll(LogPath())), test::Upper(kGoldenLog));
  // A log cut at or before the end of its header holds nothing to undo.
  for (const char* content : {"", "B0C0", "B0C0D0E0 00000000"}) {
    WriteAll(LogPath(), FromHex(content));
    TCvdRedoLog log(fs_, 4, 3, false, TableName());
    EXPECT_EQ(log.Start(), 0) << content;
    EXPECT_EQ(ReadAll(LogPath()).size(), 8u) << content;
    ASSERT_EQ(log.Finish(), 0);
  }
}

TEST_F(RedoLogTest, ALiveLogCannotBeOpenedByAnotherSession) {
  TCvdRedoLog owner(fs_, 4, 3, false, TableName());
  ASSERT_EQ(owner.Start(), 0);
  ASSERT_EQ(owner.LogAppend(1), 0);
  TCvdRedoLog other(fs_, 4, 3, false, TableName());
  EXPECT_EQ(other.OpenExisting(), -1);
  EXPECT_EQ(other.Status(), 1);  // refused at the open, not for its content
  ASSERT_EQ(owner.Finish(), 0);
  EXPECT_FALSE(std::filesystem::exists(LogPath()));
}

// What the file system throws while the log looks at or empties its file is
// the log's answer: a lack of memory stays out of memory, a failure of the
// file answers the failure of what the log was doing.
TEST_F(RedoLogTest, AThrowingSizeCallAnswersTheCodeOfWhatWasThrown) {
  struct TThrown {
    const char* Name;
    void (*Throw)();
    int16_t ReadCode;   // while reading the log
    int16_t WriteCode;  // while emptying it
  };
  const TThrown thrown[] = {
      {"out of memory", [] { throw std::bad_alloc(); }, kErrOutOfMemory, kErrOutOfMemory},
      {"file failure", [] { throw EhvOSError("file size", 5); }, kErrReadFailed, kErrWriteFailed},
  };
  struct TStep {
    const char* Name;
    const char* Call;
    bool Writing;
    std::function<int16_t(TCvdRedoLog&)> Run;
  };
  const TStep steps[] = {
      {"open existing", "GetFileSize", false, [](TCvdRedoLog& log) { return log.OpenExisting(); }},
      {"start over a leftover", "GetFileSize", false,
       [](TCvdRedoLog& log) { return log.Start(); }},
      {"finish", "SetFileSize", true, [](TCvdRedoLog& log) { return log.Finish(); }},
  };
  for (const TStep& step : steps) {
    for (const TThrown& kind : thrown) {
      SCOPED_TRACE(std::string(step.Name) + ", " + kind.Name);
      {
        TCvdRedoLog writer(fs_, 4, 3, false, TableName());
        ASSERT_EQ(writer.Start(), 0);
        ASSERT_EQ(writer.LogAppend(7), 0);
      }
      testing_support::TFaultPlan plan;
      testing_support::TFaultingFileSystem faulting(fs_, plan);
      TCvdRedoLog log(faulting, 4, 3, false, TableName());
      plan.ThrowAt(1, kind.Throw, {step.Call});
      int16_t result = 0;
      EXPECT_NO_THROW(result = step.Run(log));
      EXPECT_TRUE(plan.Thrown());
      const int16_t code = step.Writing ? kind.WriteCode : kind.ReadCode;
      EXPECT_EQ(result, -code);
      EXPECT_EQ(log.Status(), code);
      // The entries are still there for the rollback.
      EXPECT_EQ(ReadAll(LogPath()).size(), 17u);
      std::filesystem::remove(LogPath());
    }
  }
}

}  // namespace
}  // namespace cvd

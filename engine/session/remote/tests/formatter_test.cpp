// The message fields byte for byte both ways, the cut and skip of over-long
// fields, short messages, and the command table with its handle forms.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "engine/session/remote/formatter.h"
#include "engine/session/remote/protocol.h"

namespace cvd::remote {
namespace {

using TBytes = std::vector<uint8_t>;

TCvdFormatter Request(TCommand command) {
  TCvdFormatter f;
  f.WriteWord(kRequestMarker);
  f.WriteWord(static_cast<uint16_t>(command));
  return f;
}

// Requests as they go on the wire, and read back field by field.
TEST(RemoteFormatter, GoldenRequestsBothWays) {
  {
    TCvdFormatter f = Request(TCommand::GetCheck);
    f.WriteWord(static_cast<uint16_t>(TableToServer(517, 1)));
    f.WriteWord(2);
    EXPECT_EQ(f.Bytes(), (TBytes{0x01, 0x00, 0xD6, 0x07, 0x05, 0x00, 0x02, 0x00}));
    TCvdFormatter r;
    r.StartReading(f.Bytes());
    EXPECT_EQ(r.ReadWord(), kRequestMarker);
    EXPECT_EQ(r.ReadWord(), 2006);
    EXPECT_EQ(r.ReadWord(), 5);
    EXPECT_EQ(r.ReadWord(), 2);
    EXPECT_EQ(r.Remaining(), 0u);
  }
  {
    TCvdFormatter f = Request(TCommand::Connect);
    f.WriteString("db");
    f.WriteWord(kProtocolVersion);
    f.WriteWord(kProtocolVersion);
    EXPECT_EQ(f.Bytes(), (TBytes{0x01, 0x00, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 'd', 'b', 0xBC,
                                 0x1B, 0xBC, 0x1B}));
    TCvdFormatter r;
    r.StartReading(f.Bytes());
    r.ReadWord();
    r.ReadWord();
    EXPECT_EQ(r.ReadString(), "db");
    EXPECT_EQ(r.ReadWord(), 7100);
  }
  {
    // OpenDatabase: sess, path, server password, password (empty), options.
    TCvdFormatter f = Request(TCommand::OpenDatabase);
    f.WriteWord(3);
    f.WriteString("x");
    f.WriteWideString(u"\u00e4b");
    f.WriteWideString(u"");
    f.WriteWord(4);
    EXPECT_EQ(f.Bytes(), (TBytes{0x01, 0x00, 0xE9, 0x03, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 'x',
                                 0x02, 0x00, 0x00, 0x00, 0xE4, 0x00, 'b', 0x00, 0x00, 0x00, 0x00,
                                 0x00, 0x04, 0x00}))
        << "an empty wide text is its count and nothing after it";
    TCvdFormatter r;
    r.StartReading(f.Bytes());
    r.ReadRaw(std::span<uint8_t>(TBytes(4).data(), 4));
    EXPECT_EQ(r.ReadWord(), 3);
    EXPECT_EQ(r.ReadString(), "x");
    EXPECT_EQ(r.ReadWideString(), u"\u00e4b");
    EXPECT_EQ(r.ReadWideString(), u"");
    EXPECT_EQ(r.ReadWord(), 4);
  }
  {
    // GetTableRecordCount's reply: an i32.
    TCvdFormatter f;
    f.WriteWord(kReplyMarker);
    f.WriteWord(static_cast<uint16_t>(TCommand::GetTableRecordCount));
    f.WriteInteger(-101);
    f.WriteZString("ab");
    f.WriteBlock(TBytes{9, 8});
    EXPECT_EQ(f.Bytes(), (TBytes{0x02, 0x00, 0xE9, 0x07, 0x9B, 0xFF, 0xFF, 0xFF, 'a', 'b', 0x00,
                                 0x02, 0x00, 0x00, 0x00, 9, 8}));
    TCvdFormatter r;
    r.StartReading(f.Bytes());
    r.ReadCardinal();
    EXPECT_EQ(r.ReadInteger(), -101);
    EXPECT_EQ(r.ReadZString(), "ab");
    EXPECT_EQ(r.ReadBlock(), (TBytes{9, 8}));
  }
}

// A field longer than the reader's Max is cut and skipped to its end; a
// shorter one fills what it has.
TEST(RemoteFormatter, OverLongFieldsAreCutAndTheNextFieldStillReads) {
  TCvdFormatter f;
  f.WriteString("abcd");
  f.WriteString("abcdefghijkl");
  f.WriteWideString(u"wxyz");
  f.WriteBlock(TBytes{1, 2, 3, 4, 5});
  f.WriteWord(0xBEEF);
  TCvdFormatter r;
  r.StartReading(f.Bytes());
  EXPECT_EQ(r.ReadString(10), "abcd");
  EXPECT_EQ(r.ReadString(10), "abcdefghij");
  EXPECT_EQ(r.ReadWideString(2), u"wx");
  uint8_t two[2] = {};
  EXPECT_EQ(r.ReadBlock(std::span<uint8_t>(two)), 2u);
  EXPECT_EQ(two[1], 2);
  EXPECT_EQ(r.ReadWord(), 0xBEEF);
}

// Every reader refuses a field the message does not hold, with the one
// message, and a count beyond the message sizes nothing.
TEST(RemoteFormatter, ShortMessagesAreRefusedWithTheMessage) {
  const TBytes cases[] = {
      {0x01},                          // u16
      {0x04, 0x00, 0x00, 0x00, 'a'},   // String of 4, 1 there
      {0xFF, 0xFF, 0xFF, 0xFF},        // a count near 4 GiB
      {0x01, 0x00, 0x00, 0x00, 0x41},  // WideString of 1 char, 1 byte there
      {'a', 'b'},                      // ZString without its zero
  };
  int n = 0;
  for (const TBytes& bytes : cases) {
    SCOPED_TRACE(n);
    TCvdFormatter r;
    r.StartReading(bytes);
    try {
      switch (n++) {
        case 0: r.ReadWord(); break;
        case 1: r.ReadString(); break;
        case 2: r.ReadBlock(); break;
        case 3: r.ReadWideString(); break;
        default: r.ReadZString(); break;
      }
      ADD_FAILURE() << "read past the message";
    } catch (const ECvdPipeMessage& e) {
      EXPECT_NE(std::string(e.what()).find(
                    "Pipe message does not contain the expected amount of information"),
                std::string::npos)
          << e.what();
    }
  }
  const TBytes word{0x01, 0x00};
  TCvdFormatter r;
  r.StartReading(word);
  r.ReadWord();
  EXPECT_THROW(r.ReadCardinal(), ECvdPipeMessage) << "nothing left";
}

TEST(RemoteProtocol, HandlesConvertBothWaysAndSmallValuesPass) {
  // Client session 3 on server session 1.
  EXPECT_EQ(TableToServer(517, 1), 5);
  EXPECT_EQ(TableToClient(5, 3), 517);
  EXPECT_EQ(CursorToClient(7, 3), 775);
  EXPECT_EQ(CursorToServer(775), 7);
  for (const int32_t small : {0, -1, -17, -105}) {
    EXPECT_EQ(TableToServer(small, 4), small);
    EXPECT_EQ(TableToClient(small, 4), small);
    EXPECT_EQ(CursorToClient(small, 4), small);
    EXPECT_EQ(CursorToServer(small), small);
  }
  EXPECT_EQ(TableInForm(517, 2, TTableHandleForm::LowByte), 5);
  EXPECT_EQ(TableInForm(517, 2, TTableHandleForm::Table), 261);
}

TEST(RemoteProtocol, TheCommandTableHoldsEachIdOnce) {
  std::set<uint16_t> ids;
  for (const TCommandRow& row : kCommandRows) {
    EXPECT_TRUE(ids.insert(static_cast<uint16_t>(row.Id)).second) << row.Call;
    EXPECT_EQ(FindCommand(static_cast<uint16_t>(row.Id)), &row);
  }
  EXPECT_EQ(FindCommand(4242), nullptr);
  for (const uint16_t lowByte : {2000, 2015})
    EXPECT_EQ(FindCommand(lowByte)->TableForm, TTableHandleForm::LowByte);
}

}  // namespace
}  // namespace cvd::remote

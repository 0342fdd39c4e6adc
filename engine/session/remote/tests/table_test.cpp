// The command table as both sides use it: every row is served, a request
// cut short is answered with the row's reply in its empty form, and a
// client's fields read back on the server as the client gave them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/session/remote/dispatcher.h"
#include "engine/session/remote/protocol.h"

namespace cvd::remote {
namespace {

// The bytes of a reply field in its empty form.
size_t EmptySize(char letter) { return letter == 'h' ? 2 : letter == 'r' ? 0 : 4; }

TEST(RemoteTable, EveryRowIsServedAndAShortRequestGetsTheRowsEmptyReply) {
  TServerConfig config;
  TCvdDispatcher dispatcher(config);
  for (const TCommandRow& row : kCommandRows) {
    if (row.Id == TCommand::Connect) continue;  // answered before any session
    const auto id = static_cast<uint16_t>(row.Id);
    const std::vector<uint8_t> request{kRequestMarker, 0, static_cast<uint8_t>(id),
                                       static_cast<uint8_t>(id >> 8)};
    bool close = false;
    const std::vector<uint8_t> reply = dispatcher.Handle(request, close);
    EXPECT_FALSE(close) << row.Call;
    ASSERT_GE(reply.size(), 6u) << row.Call;
    EXPECT_EQ(reply[0], kReplyMarker);
    EXPECT_EQ(reply[2] | (reply[3] << 8), id) << row.Call;
    EXPECT_EQ(static_cast<int16_t>(reply[4] | (reply[5] << 8)), kApiCommunicationError)
        << row.Call << ": not served, or not by its row";
    size_t size = 4;
    for (const char letter : row.ReplyShape) size += EmptySize(letter);
    EXPECT_EQ(reply.size(), size) << row.Call << " " << row.ReplyShape;
  }
}

TEST(RemoteTable, FieldsReadBackAsTheyWereWritten) {
  using TArgs = TLayout<TCommand::CreateTable>::Args;
  const std::vector<uint8_t> info(kTableInfoRecordSize + 5, 7);  // beyond the record: dropped
  std::vector<uint8_t> fields(2 * kFieldSpecSize);
  for (size_t i = 0; i < fields.size(); ++i) fields[i] = static_cast<uint8_t>(i);
  TCvdFormatter f;
  // The client writes its own session as the server's (3 here).
  TArgs::Write(f, 3, wire::kSelf, info, std::u16string_view(u"k\u00e4y"), fields,
               std::span<const uint8_t>(), std::span<const uint8_t>(), std::span<const uint8_t>());
  TCvdFormatter in;
  in.StartReading(f.Bytes());
  const auto [session, record, key, readFields, keys, checks, rules] = TArgs::Read(in);
  EXPECT_EQ(session, 3);
  EXPECT_EQ(std::vector<uint8_t>(record.begin(), record.end()),
            std::vector<uint8_t>(info.begin(), info.begin() + kTableInfoRecordSize));
  EXPECT_EQ(key, u"k\u00e4y");
  EXPECT_EQ(readFields, fields);
  EXPECT_TRUE(keys.empty() && checks.empty() && rules.empty());
  EXPECT_EQ(in.Remaining(), 0u);

  // A count of records beyond what the message holds reserves nothing.
  TCvdFormatter lying;
  lying.WriteWord(9);
  lying.WriteBlock(fields);
  in.StartReading(lying.Bytes());
  EXPECT_THROW(wire::Records<kFieldSpecSize>::Get(in), ECvdPipeMessage);

  // Handles: a client table goes in the server's numbering, a low-byte
  // table and a cursor as their low byte, a target as the client knows it.
  using TTables = TLayout<TCommand::GetMasterLinkFor>::Args;
  TCvdFormatter t;
  TTables::Write(t, 2, 517, 518, uint16_t{10}, uint16_t{20});
  EXPECT_EQ(t.Bytes(), (std::vector<uint8_t>{5, 1, 6, 1, 10, 0, 20, 0}));
  static_assert(TLayout<TCommand::GetTableInfo>::Args::Form() == TTableHandleForm::LowByte);
  static_assert(TLayout<TCommand::GetRelationColumn>::Args::Form() == TTableHandleForm::Table);
  static_assert(TLayout<TCommand::MoveBy>::Args::Form() == TTableHandleForm::None);
}

}  // namespace
}  // namespace cvd::remote

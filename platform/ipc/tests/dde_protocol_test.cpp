// The conversation's messages: what the reader refuses, and which commands
// name a procedure.
#include <gtest/gtest.h>

#include "platform/ipc/dde_protocol.h"

namespace cvd::ipc {
namespace {

// Takes ints so that a case can mix numbers and letters in one list; the cast keeps the low 8 bits
// of a value.
std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

TEST(DdeProtocol, RequestsRoundTrip) {
  // The Poke data holds a zero byte, so a text must travel by its counted length and not end at a
  // terminator. An Execute with an empty name passes the reader too; it is ProcedureOf that turns
  // an empty command down.
  for (const TDdeRequest& r : {TDdeRequest{TDdeKind::Initiate, "Kunden", {}}, TDdeRequest{TDdeKind::Execute, "", {}},
                               TDdeRequest{TDdeKind::Execute, "Neue_Rechnung\r\n", {}},
                               TDdeRequest{TDdeKind::Poke, "Name", std::string("a\0b", 3)},
                               TDdeRequest{TDdeKind::Request, "Name(Kunden)", {}}}) {
    std::optional<TDdeRequest> back = DecodeRequest(EncodeRequest(r));
    ASSERT_TRUE(back) << r.Name;
    EXPECT_EQ(back->Kind, r.Kind);
    EXPECT_EQ(back->Name, r.Name);
    EXPECT_EQ(back->Data, r.Data);
  }
  // A value travels in the reply to a Request; the reply to an Execute is its status byte alone.
  TDdeReply value{TDdeStatus::Ok, "Müller"};
  EXPECT_EQ(DecodeReply(TDdeKind::Request, EncodeReply(TDdeKind::Request, value))->Value, "Müller");
  EXPECT_EQ(DecodeReply(TDdeKind::Execute, EncodeReply(TDdeKind::Execute, {TDdeStatus::Refused, {}}))->Status,
            TDdeStatus::Refused);
}

TEST(DdeProtocol, TheReaderRefusesEveryBrokenRule) {
  // The name alone fills the limit, so the kind byte and the four length bytes put the message 5
  // bytes over it.
  std::vector<uint8_t> tooLong = EncodeRequest({TDdeKind::Execute, std::string(kMaxDdeMessage, 'a'), {}});
  struct TCase {
    const char* what;
    std::vector<uint8_t> message;
  } const cases[] = {
      {"empty", {}},
      {"unknown kind", Bytes({9, 1, 0, 0, 0, 'a'})},
      {"kind zero", Bytes({0, 1, 0, 0, 0, 'a'})},
      {"no length", Bytes({1, 1, 0})},
      {"length past the end", Bytes({1, 5, 0, 0, 0, 'a'})},
      {"huge length", Bytes({2, 0xff, 0xff, 0xff, 0xff, 'a'})},
      {"bytes after the last text", Bytes({1, 1, 0, 0, 0, 'a', 'b'})},
      {"empty topic", Bytes({1, 0, 0, 0, 0})},
      {"empty item", Bytes({4, 0, 0, 0, 0})},
      {"topic too long", EncodeRequest({TDdeKind::Initiate, std::string(kMaxNameLength + 1, 't'), {}})},
      {"poke without data", Bytes({3, 1, 0, 0, 0, 'a'})},
      {"message too long", tooLong},
  };
  for (const TCase& c : cases) EXPECT_FALSE(DecodeRequest(c.message)) << c.what;
  // Status 0 with a length of 9 and one byte of text, then a status that does not exist, then a
  // byte too many after an Execute's status.
  EXPECT_FALSE(DecodeReply(TDdeKind::Request, Bytes({0, 9, 0, 0, 0, 'x'})));
  EXPECT_FALSE(DecodeReply(TDdeKind::Execute, Bytes({7})));
  EXPECT_FALSE(DecodeReply(TDdeKind::Execute, Bytes({0, 0})));
}

// Line ends are dropped at the end of a command, several of them too, but refused inside it. 0xD7
// is the multiplication sign, which Windows-1252 puts among the accented letters, so a plain range
// check would let it in.
TEST(DdeProtocol, AnExecuteCommandNamesOneProcedureAndNothingElse) {
  struct TCase {
    std::string command;
    std::optional<std::string> procedure;
  } const cases[] = {
      {"Neue_Rechnung", "Neue_Rechnung"},
      {"Neue_Rechnung\r\n", "Neue_Rechnung"},
      {"_x1\r\n\r\n", "_x1"},
      {"Gr\xFC\xDF" "e", "Gr\xFC\xDF" "e"},  // Windows-1252 letters
      {"", std::nullopt},
      {"\r\n", std::nullopt},
      {"1abc", std::nullopt},
      {"Neue Rechnung", std::nullopt},
      {"Proc()", std::nullopt},
      {"A\r\nB", std::nullopt},
      {"Kunden.Name", std::nullopt},
      {"a;Halt", std::nullopt},
      {"a\xD7" "b", std::nullopt},
      {std::string(kMaxNameLength + 1, 'p'), std::nullopt},
  };
  for (const TCase& c : cases) EXPECT_EQ(ProcedureOf(c.command), c.procedure) << c.command;
}

}  // namespace
}  // namespace cvd::ipc

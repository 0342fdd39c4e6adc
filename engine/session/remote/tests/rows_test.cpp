// The cursor, mark, content and statement rows byte for byte: what the
// remote session sends for each call, and what it makes of a reply, over a
// scripted channel that answers each request with the next reply given.
// Client session 3 sits on server session 1 throughout, so client table
// 517 is the server's 5 and the server's cursor 7 is the client's 775.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/session/remote/channel.h"
#include "engine/session/remote/remote_session.h"

namespace cvd::remote {
namespace {

using TBytes = std::vector<uint8_t>;

// "01 00 ca 0b" to bytes.
TBytes Hex(const std::string& text) {
  // Two digits make one byte, the high digit first: for "ca", 'c' gives 12 and 'a' makes 12 * 16 +
  // 10 = 202. Spaces are skipped wherever they stand, and a lone last digit is dropped, so a
  // literal needs an even number of digits.
  TBytes bytes;
  unsigned value = 0;
  int digits = 0;
  for (const char c : text) {
    if (c == ' ') continue;
    value = value * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c))
                                                   ? c - '0'
                                                   : std::tolower(c) - 'a' + 10);
    // A byte goes out on its second digit, and both counters start again; without the reset, the
    // next byte would carry the digits of this one.
    if (++digits == 2) {
      bytes.push_back(static_cast<uint8_t>(value));
      value = 0;
      digits = 0;
    }
  }
  return bytes;
}

// Each byte becomes two lowercase digits and a space, also after the last one. That is three
// characters and the terminator, which is what b holds. Expected texts must pass through the same
// function to match the trailing space.
std::string ToHex(const TBytes& bytes) {
  std::string text;
  char b[4];
  for (const uint8_t v : bytes) {
    std::snprintf(b, sizeof b, "%02x ", v);
    text += b;
  }
  return text;
}

// Answers each request with marker 2, the request's command and the next
// scripted results; keeps every request.
class TScriptedChannel final : public IMessageChannel {
 public:
  // The channel keeps references to the caller's containers, so a test can queue replies and read
  // requests after the channel itself has been moved into the session. Both containers have to
  // exist for as long as the channel is used.
  TScriptedChannel(std::vector<TBytes>& sent, std::deque<TBytes>& results)
      : sent_(sent), results_(results) {}
  // The bytes are copied, because the span is only a view of the caller's buffer. The request is
  // recorded even after Close; just the returned value then says that sending failed.
  bool Send(std::span<const uint8_t> message) override {
    sent_.emplace_back(message.begin(), message.end());
    return open_;
  }
  // With no reply queued the answer is Timeout, so a request too many shows up as a failed call
  // instead of a hang. The size limit and the timeout are ignored. A Send must have come before,
  // since the header is taken from the last request.
  TReceive Receive(std::vector<uint8_t>& message, uint32_t, int) override {
    if (results_.empty()) return TReceive::Timeout;
    // Bytes 2 and 3 of a message are its command. A request "01 00 b8 0b" is thus answered with
    // "02 00 b8 0b" and the scripted bytes, and the replies in the tests leave this header out.
    message = {0x02, 0x00, sent_.back()[2], sent_.back()[3]};
    message.insert(message.end(), results_.front().begin(), results_.front().end());
    results_.pop_front();
    return TReceive::Ok;
  }
  bool IsOpen() const override { return open_; }
  void Close() override { open_ = false; }

 private:
  std::vector<TBytes>& sent_;
  std::deque<TBytes>& results_;
  bool open_ = true;
};

class RemoteRows : public ::testing::Test {
 protected:
  // The channel is attached in the body, when sent_ and results_ are already built. The handles
  // follow from the two session numbers: a client table is (3 - 1) * 256 + 5 = 517, a client
  // cursor 3 * 256 + 7 = 775.
  RemoteRows() : session_("db", "localhost", TRemoteSettings{}) {
    session_.Attach(std::make_unique<TScriptedChannel>(sent_, results_), 3, 1);
  }
  // Queues the part of a reply after its header. Replies are used in the order queued, one for
  // each request the session waits on.
  void Reply(const std::string& hex) { results_.push_back(Hex(hex)); }
  // Builds fresh texts on every call, so a result taken earlier does not see later requests.
  // Compare the entries with H(), not with bare literals.
  std::vector<std::string> Sent() const {
    std::vector<std::string> out;
    for (const TBytes& b : sent_) out.push_back(ToHex(b));
    return out;
  }
  // Sends a literal through Hex and back, so that its spacing and letter case do not matter in a
  // comparison with Sent().
  static std::string H(const std::string& hex) { return ToHex(Hex(hex)); }

  TCvdRemoteSession session_;
  std::vector<TBytes> sent_;
  std::deque<TBytes> results_;
};

// Request is the whole message with marker and command, while Reply is just what follows the
// header. Result is what the call must return to the client, after the session has converted any
// handle in it.
struct TRowCase {
  const char* Name;
  std::function<int32_t(TCvdRemoteSession&)> Call;
  const char* Request;
  const char* Reply;
  int32_t Result;
};

// One request and one reply per call: the bytes each way and the result.
TEST_F(RemoteRows, SingleRequestRowsBothWays) {
  // To read a row, take the first: 01 00 is the request marker, b8 0b the command 0x0bb8 = 3000,
  // 05 00 the server's table, 01 00 00 00 the text length and 63 the letter c. The reply 07 00
  // becomes 3 * 256 + 7 = 775. Numbers are little-endian, and the width of the result, two or four
  // bytes, depends on the command.
  const TRowCase cases[] = {
      {"OpenCursor converts the table out and the cursor back",
       [](TCvdRemoteSession& s) { return s.OpenCursor(517, "c"); },
       "01 00 b8 0b 05 00 01 00 00 00 63", "07 00", 775},
      {"CloseCursor sends the low byte",
       [](TCvdRemoteSession& s) { return s.CursorOp(TCvdCursorOp::CloseCursor, 775); },
       "01 00 b9 0b 07 00", "00 00", 0},
      {"GetRecordNo answers an i32",
       [](TCvdRemoteSession& s) { return s.CursorOp(TCvdCursorOp::GetRecordNo, 775); },
       "01 00 ce 0b 07 00", "10 27 00 00", 10000},
      {"GetCursorTable turns the server's table into the client's",
       [](TCvdRemoteSession& s) { return s.CursorOp(TCvdCursorOp::GetCursorTable, 775); },
       "01 00 ec 0b 07 00", "05 00", 517},
      {"a negative GetCursorTable passes unchanged",
       [](TCvdRemoteSession& s) { return s.CursorOp(TCvdCursorOp::GetCursorTable, 775); },
       "01 00 ec 0b 07 00", "9b ff", -101},
      {"GetAutoIncValue keeps 30054",
       [](TCvdRemoteSession& s) { return s.CursorOp(TCvdCursorOp::GetAutoIncValue, 775); },
       "01 00 66 75 07 00", "2a 00 00 00", 42},
      {"GetRecordSize answers an i16",
       [](TCvdRemoteSession& s) { return s.CursorOp(TCvdCursorOp::GetRecordSize, 775); },
       "01 00 0d 0c 07 00", "30 00", 48},
      {"MoveBy sends an i32 distance",
       [](TCvdRemoteSession& s) { return s.CursorValueOp(TCvdCursorValueOp::MoveBy, 775, -2); },
       "01 00 cd 0b 07 00 fe ff ff ff", "03 00 00 00", 3},
      {"GetColumnType sends a u16 column",
       [](TCvdRemoteSession& s) { return s.CursorValueOp(TCvdCursorValueOp::GetColumnType, 775, 3); },
       "01 00 16 0c 07 00 03 00", "10 00", 16},
      {"NewLinkedRecord sends the master's low byte",
       [](TCvdRemoteSession& s) {
         // The second value is a cursor too: 776 is 3 * 256 + 8, so 08 00 goes out and the
         // client's session number stays behind.
         return s.CursorValueOp(TCvdCursorValueOp::NewLinkedRecord, 775, 776);
       },
       "01 00 d4 0b 07 00 08 00", "00 00", 0},
      {"CompareRecords", [](TCvdRemoteSession& s) { return s.CompareRecords(775, "ix", 1, 2); },
       "01 00 d9 0b 07 00 02 00 00 00 69 78 01 00 00 00 02 00 00 00", "02 00", 2},
      {"SetIndex", [](TCvdRemoteSession& s) { return s.SetIndex(775, "n", 1); },
       "01 00 ea 0b 07 00 01 00 00 00 6e 01 00", "00 00", 0},
      {"SetFilter", [](TCvdRemoteSession& s) { return s.SetFilter(775, u"a", 16); },
       "01 00 25 0c 07 00 01 00 00 00 61 00 10 00", "d4 ff", -44},
      {"GetColumnNo", [](TCvdRemoteSession& s) { return s.GetColumnNo(775, "Nr"); },
       "01 00 fa 0b 07 00 02 00 00 00 4e 72", "01 00", 1},
      {"GetEnumValueIndex sends the value's length + 1 before it",
       [](TCvdRemoteSession& s) { return s.GetEnumValueIndex(775, 2, "ab"); },
       "01 00 12 0c 07 00 02 00 03 00 02 00 00 00 61 62", "02 00", 2},
      {"PutRecordBuffer sends the length and the image",
       [](TCvdRemoteSession& s) {
         // The length 2 appears twice in the request: once as an argument of its own and once as
         // the length in front of the Block's bytes.
         const uint8_t image[] = {1, 2};
         return s.PutRecordBuffer(775, image);
       },
       "01 00 10 0c 07 00 02 00 00 00 02 00 00 00 01 02", "00 00", 0},
      {"MarkRecords: the numbers as a Block, then their count",
       [](TCvdRemoteSession& s) {
         // The Block's length counts bytes, the number after it counts records: two int32 values
         // give 8 and then 2.
         const int32_t records[] = {3, 1};
         return s.MarkRecords(775, records);
       },
       "01 00 da 0b 07 00 08 00 00 00 03 00 00 00 01 00 00 00 02 00 00 00", "00 00", 0},
      {"MarkByCondition", [](TCvdRemoteSession& s) { return s.MarkByCondition(775, u"x", 1); },
       "01 00 cf 0b 07 00 01 00 00 00 78 00 01 00", "05 00 00 00", 5},
      {"LocateMarkedRecord", [](TCvdRemoteSession& s) { return s.LocateMarkedRecord(775, -1, 1); },
       "01 00 e2 0b 07 00 ff ff ff ff 01 00", "f5 ff ff ff", -11},
      {"SortMarks", [](TCvdRemoteSession& s) { return s.SortMarks(775, "k"); },
       "01 00 28 0c 07 00 01 00 00 00 6b", "00 00", 0},
      {"SetMarkOrder", [](TCvdRemoteSession& s) { return s.SetMarkOrder(775, "k"); },
       "01 00 24 0c 07 00 01 00 00 00 6b", "00 00", 0},
      {"FullTextSearch", [](TCvdRemoteSession& s) { return s.FullTextSearch(775, "f", u"w", 2); },
       "01 00 dd 0b 07 00 01 00 00 00 66 01 00 00 00 77 00 02 00", "03 00", 3},
      {"AssignColumns", [](TCvdRemoteSession& s) { return s.AssignColumns(775, "a:=1"); },
       "01 00 ef 0b 07 00 04 00 00 00 61 3a 3d 31", "f9 ff", -7},
      {"ReplaceValues", [](TCvdRemoteSession& s) { return s.ReplaceValues(775, "c", "a", 1); },
       "01 00 f0 0b 07 00 01 00 00 00 63 01 00 00 00 61 01 00", "00 00 00 00", 0},
      {"BeginBlobRead answers the size and the blob type",
       [](TCvdRemoteSession& s) {
         // The type comes back through a reference. It is folded into the result, -1 if it is
         // wrong, so that the table's single comparison covers both values.
         int16_t type = 0;
         const int32_t r = s.BeginBlobRead(775, 4, 0, type);
         return type == 9 ? r : -1;
       },
       "01 00 ac 0d 07 00 04 00 00 00 00 00", "10 27 00 00 09 00", 10000},
      {"FreeStatement sends the low byte",
       [](TCvdRemoteSession& s) { return s.FreeStatement(775); }, "01 00 aa 0f 07 00", "98 ff",
       -104},
  };
  // All rows share one session, so requests and replies left from the row before are cleared
  // first. The count is asserted before sent_[0] is read; a row that sends nothing ends the test
  // there, while a wrong result or wrong bytes let the next rows run.
  for (const TRowCase& c : cases) {
    sent_.clear();
    results_.clear();
    Reply(c.Reply);
    EXPECT_EQ(c.Call(session_), c.Result) << c.Name;
    ASSERT_EQ(sent_.size(), 1u) << c.Name;
    EXPECT_EQ(ToHex(sent_[0]), H(c.Request)) << c.Name;
  }
}

// Covers calls that hand data back through references and spans. The reply has the result first
// and the data after it, and the places start with known values so that an unwanted write can be
// seen.
TEST_F(RemoteRows, TextsAndRecordsComeBackIntoTheCallersPlaces) {
  std::string name;
  // A result of 0 in two bytes, the length 3 in four bytes, then the three letters.
  Reply("00 00 03 00 00 00 61 62 63");
  EXPECT_EQ(session_.GetIndexName(775, name), 0);
  EXPECT_EQ(name, "abc");
  // The caller names no length here, so the session sends 0x7fff = 32767.
  EXPECT_EQ(Sent().back(), H("01 00 c2 0b 07 00 ff 7f")) << "the buffer length goes along";

  // Filled with 0xEE so that a write of zeros would show too. The reply is -10 (0xfff6) with an
  // empty Block.
  TBytes field(568, 0xEE);
  Reply("f6 ff 00 00 00 00");
  EXPECT_EQ(session_.GetColumnDef(775, 99, field), -10);
  EXPECT_EQ(field, TBytes(568, 0xEE)) << "a failed call leaves the record as it was";

  // The reply brings three bytes for a place of four: they fill the front, and the fourth byte is
  // still 0. The request names the caller's four bytes, not the size of a record.
  TBytes image(4);
  Reply("00 00 03 00 00 00 0a 0b 0c");
  EXPECT_EQ(session_.GetRecordBuffer(775, image), 0);
  EXPECT_EQ(image, (TBytes{10, 11, 12, 0}));
  EXPECT_EQ(Sent().back(), H("01 00 0e 0c 07 00 04 00 00 00"));

  // The reply holds three marks, 3 * 4 = 12 bytes, and the caller has room for two. The result
  // stays 3, so a caller must not use it as the number of entries filled in.
  int32_t marks[2] = {};
  Reply("03 00 00 00 0c 00 00 00 05 00 00 00 06 00 00 00 07 00 00 00");
  EXPECT_EQ(session_.GetMarks(775, marks), 3) << "the live count, more than the caller took";
  EXPECT_EQ(marks[0], 5);
  EXPECT_EQ(marks[1], 6);

  // exact goes both ways. In this command it travels as a Block of one byte, 01 00 00 00 01 in the
  // request and 01 00 00 00 00 in the reply; FindKeyOfRecord sends and receives it as a two-byte
  // word.
  uint8_t exact = 1;
  Reply("04 00 00 00 01 00 00 00 00");
  EXPECT_EQ(session_.FindKey(775, "i", u"k", exact), 4);
  EXPECT_EQ(exact, 0);
  EXPECT_EQ(Sent().back(),
            H("01 00 f2 0b 07 00 01 00 00 00 69 01 00 00 00 6b 00 01 00 00 00 01"));

  // The four-byte result 9 is followed by a two-byte value for found.
  int16_t found = 0;
  Reply("09 00 00 00 02 00");
  EXPECT_EQ(session_.FindLinkedRecord(775, 3, u"k", found), 9);
  EXPECT_EQ(found, 2);

  // The length of a wide text counts characters, not bytes: 1 stands before the two bytes e4 00.
  std::u16string text;
  Reply("00 00 01 00 00 00 e4 00");
  EXPECT_EQ(session_.GetLinkDisplayText(775, 3, 12, text), 0);
  EXPECT_EQ(text, u"\u00e4");
  EXPECT_EQ(Sent().back(), H("01 00 2c 0c 07 00 03 00 0c 00 00 00 ff 7f"));
}

// A reply that ends too early must become an error code, not a value made from whatever was there.
// GetRecordNo needs four bytes and gets one.
TEST_F(RemoteRows, ShortOrMalformedRepliesAreCommunicationErrors) {
  Reply("07");
  EXPECT_EQ(session_.CursorOp(TCvdCursorOp::GetRecordNo, 775), kApiCommunicationError);
  int32_t marks[1];
  // The Block claims 8 bytes, but 4 follow, so the mark that did arrive is not accepted as a
  // result either.
  Reply("01 00 00 00 08 00 00 00 05 00 00 00");
  EXPECT_EQ(session_.GetMarks(775, marks), kApiCommunicationError)
      << "a Block longer than the reply";
  // The well-formed counterpart: the result, the length 10, a Block length of 10 and ten bytes, 2
  // + 4 + 4 + 10 = 20 in the reply.
  TBytes usage(10);
  Reply("00 00 0a 00 00 00 0a 00 00 00 00 00 00 00 00 00 00 00 00 00");
  EXPECT_EQ(session_.GetTableUsage(775, usage), 0);
}

// Ours: one request for a batch of records, its images and numbers back
// into the caller's places; a reply that does not fit them is refused.
TEST_F(RemoteRows, ABatchedReadIsOneRequestAndItsReplyMustFit) {
  // Room for two records of four bytes, and one number for each of them.
  TBytes images(8, 0xEE);
  std::array<int32_t, 2> numbers{};
  // Count 2, record size 4, a Block of 8 image bytes, then a Block of 8 bytes with the numbers 11
  // and 12.
  Reply("02 00 00 00 04 00 00 00 08 00 00 00 01 02 03 04 05 06 07 08 08 00 00 00 0b 00 00 00 0c 00 00 00");
  EXPECT_EQ(session_.ReadRecords(775, 3, 2, images, numbers), 2);
  // After the cursor come the second argument 3 as a word, the count 2, and the 8 bytes the caller
  // has room for.
  EXPECT_EQ(Sent().back(), H("01 00 30 0c 07 00 03 00 02 00 00 00 08 00 00 00"));
  EXPECT_EQ(images, (TBytes{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(numbers, (std::array<int32_t, 2>{11, 12}));

  // A negative count, -11, with two empty Blocks is a valid reply and is returned as it is. The
  // empty span given for the numbers is accepted, unlike one that is too short for the count.
  Reply("f5 ff ff ff 04 00 00 00 00 00 00 00 00 00 00 00");
  EXPECT_EQ(session_.ReadRecords(775, 1, 2, images, {}), kApiNoRecord);
  EXPECT_EQ(images, (TBytes{1, 2, 3, 4, 5, 6, 7, 8})) << "nothing read, nothing written";

  // Three records are asked for with room for two numbers. Comparing the number of requests before
  // and after shows that the check runs on the client.
  const size_t before = sent_.size();
  EXPECT_EQ(session_.ReadRecords(775, 1, 3, images, numbers), kApiBufferTooSmall);
  EXPECT_EQ(sent_.size(), before) << "too few numbers for the count: no request";

  // Each reply breaks one rule: the count may not exceed the 2 asked for, the images must be count
  // * size bytes (4 instead of 2 * 4 = 8), they must fit the caller's 8 bytes (2 * 8 = 16 do not),
  // and there must be a number for each record (4 bytes instead of 8).
  for (const char* reply : {
           // more records than asked
           "03 00 00 00 04 00 00 00 0c 00 00 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0c 00 00 00 01 00 00 00 "
           "02 00 00 00 03 00 00 00",
           // images shorter than the records
           "02 00 00 00 04 00 00 00 04 00 00 00 01 02 03 04 08 00 00 00 0b 00 00 00 0c 00 00 00",
           // images larger than the caller's place
           "02 00 00 00 08 00 00 00 10 00 00 00 01 02 03 04 05 06 07 08 01 02 03 04 05 06 07 08 08 00 00 00 "
           "0b 00 00 00 0c 00 00 00",
           // numbers missing
           "02 00 00 00 04 00 00 00 08 00 00 00 01 02 03 04 05 06 07 08 04 00 00 00 0b 00 00 00",
       }) {
    Reply(reply);
    EXPECT_EQ(session_.ReadRecords(775, 1, 2, images, numbers), kApiCommunicationError) << reply;
  }
}

// 3085 first, then as many bytes of the image as the server's record has.
TEST_F(RemoteRows, FindKeyOfRecordAsksTheRecordSizeFirst) {
  // The image has four bytes and the server's record three, so the last byte must not be sent.
  // 3085 is 0x0c0d, the GetRecordSize command.
  const uint8_t image[] = {1, 2, 3, 4};
  uint8_t exact = 0;
  Reply("03 00");
  Reply("06 00 00 00 01 00");
  EXPECT_EQ(session_.FindKeyOfRecord(775, "i", image, exact), 6);
  EXPECT_EQ(exact, 1);
  // The order matters, because the second request depends on the answer to the first. It carries
  // the index name, the size 3, a Block of three bytes and exact as a word of 0.
  EXPECT_EQ(Sent(), (std::vector<std::string>{
                        H("01 00 0d 0c 07 00"),
                        H("01 00 f3 0b 07 00 01 00 00 00 69 03 00 00 00 03 00 00 00 01 02 03 00 00"),
                    }));
  sent_.clear();
  // A single reply is queued. The error -101 must come back as the result and not be used as a
  // length for cutting the image.
  Reply("9b ff");
  EXPECT_EQ(session_.FindKeyOfRecord(775, "i", image, exact), -101);
  EXPECT_EQ(sent_.size(), 1u) << "a negative size ends the call";
}

// 10000 bytes are read as 4096 + 4096 + 1808. The last request asks for the rest, 0x0710 = 1808,
// and an end command closes the reading.
TEST_F(RemoteRows, ReadBlobAsksInPiecesOf4096ThenEnds) {
  TBytes content(10000);
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 7);
  // A piece in a reply is the two-byte result and then the bare bytes, with no length before them;
  // its size follows from the size of the message.
  for (size_t offset = 0; offset < content.size(); offset += 4096) {
    TBytes piece = {0, 0};
    piece.insert(piece.end(), content.begin() + static_cast<ptrdiff_t>(offset),
                 content.begin() + static_cast<ptrdiff_t>(std::min<size_t>(offset + 4096, 10000)));
    results_.push_back(piece);
  }
  // Answers the end command, the fourth and last request.
  Reply("00 00");
  TBytes buffer(10000);
  EXPECT_EQ(session_.ReadBlob(775, buffer), 0);
  EXPECT_EQ(buffer, content);
  // Each piece request carries its offset and its length, both in four bytes: 0, 4096 and 8192 as
  // offsets.
  EXPECT_EQ(Sent(), (std::vector<std::string>{
                        H("01 00 ad 0d 07 00 00 00 00 00 00 10 00 00"),
                        H("01 00 ad 0d 07 00 00 10 00 00 00 10 00 00"),
                        H("01 00 ad 0d 07 00 00 20 00 00 10 07 00 00"),
                        H("01 00 ae 0d 07 00"),
                    }));
  // A failing piece stops the reading; the end still goes.
  sent_.clear();
  // The first piece fails with -10. Two requests remain, that piece and the end, and the 0
  // answering the end must not replace the error.
  Reply("f6 ff");
  Reply("00 00");
  EXPECT_EQ(session_.ReadBlob(775, buffer), -10);
  EXPECT_EQ(sent_.size(), 2u);
}

// 70000 bytes go out as 32768 + 32768 + 4464. The begin command names column 4 and the full size,
// 0x00011170, before the first piece.
TEST_F(RemoteRows, WriteBlobSendsPiecesOf32768BetweenBeginAndEnd) {
  TBytes content(70000, 0x5A);
  // One reply each for the begin, the three pieces and the end.
  for (int i = 0; i < 5; ++i) Reply("00 00");
  EXPECT_EQ(session_.WriteBlob(775, 4, content), 0);
  ASSERT_EQ(sent_.size(), 5u);
  EXPECT_EQ(ToHex(sent_[0]), H("01 00 af 0d 07 00 04 00 70 11 01 00"));
  const size_t pieces[] = {32768, 32768, 4464};
  size_t offset = 0;
  for (int i = 0; i < 3; ++i) {
    const TBytes& p = sent_[1 + i];
    EXPECT_EQ(ToHex(TBytes(p.begin(), p.begin() + 6)), H("01 00 b0 0d 07 00"));
    // Three of the four offset bytes are compared, which is enough as the largest offset here is
    // 65536.
    EXPECT_EQ(p[6] | (p[7] << 8) | (p[8] << 16), static_cast<int>(offset));
    // In front of the content stand 14 bytes: 4 of header, 2 for the cursor, 4 for the offset and
    // 4 for the Block's length.
    EXPECT_EQ(p.size(), 14 + pieces[i]);
    offset += pieces[i];
  }
  EXPECT_EQ(ToHex(sent_[4]), H("01 00 b1 0d 07 00"));
  // A refused begin sends no piece, only the end.
  sent_.clear();
  // The begin is refused with -57 (0xffc7), and this is what the call returns, although the end is
  // answered with 0.
  Reply("c7 ff");
  Reply("00 00");
  EXPECT_EQ(session_.WriteBlob(775, 4, content), -57);
  EXPECT_EQ(sent_.size(), 2u);
}

// These commands take a list of cursors and return a code block of the size the caller allows;
// that size, 16, stands last in each request as 10 00 00 00.
TEST_F(RemoteRows, StatementsSendTheServersCursorsAndFillTheCodeBlock) {
  const int16_t cursors[] = {775, 776};
  TBytes code(16, 0xEE);
  // The Block has six bytes, and these go into code as they are, including the 02 00 00 00 they
  // begin with. The seventh byte keeps its 0xEE, so nothing is written past them.
  Reply("00 00 06 00 00 00 02 00 00 00 aa bb");
  EXPECT_EQ(session_.ExecuteStatements(2, cursors, code, u"x"), 0);
  // The order is the server's session 1, the first argument 2, the cursor count, the cursors 7 and
  // 8, the text and the size.
  EXPECT_EQ(Sent().back(), H("01 00 1a 04 01 00 02 00 02 00 00 00 07 00 08 00 01 00 00 00 78 00 "
                             "10 00 00 00"));
  EXPECT_EQ(TBytes(code.begin(), code.begin() + 7), (TBytes{2, 0, 0, 0, 0xAA, 0xBB, 0xEE}));

  Reply("d4 ff 00 00 00 00");
  EXPECT_EQ(session_.EvaluateExpression(cursors, 0, code, u"y"), -44);
  // Here the option 0 comes after the cursors, while ExecuteStatements puts its number before
  // them.
  EXPECT_EQ(Sent().back(), H("01 00 06 04 01 00 02 00 00 00 07 00 08 00 00 00 01 00 00 00 79 00 "
                             "10 00 00 00"));

  Reply("00 00 00 00 00 00");
  EXPECT_EQ(session_.ExecuteForCursor(775, code, u"z"), 0);
  // The cursor takes the place of the session, followed by a zero of four bytes, the text and the
  // size.
  EXPECT_EQ(Sent().back(),
            H("01 00 fd 0b 07 00 00 00 00 00 01 00 00 00 7a 00 10 00 00 00"));
}

// The table, index, relation-table, full-text, link, restructure,
// relation-cursor, master-cursor and export rows: the bytes each way and
// what the caller gets back.
TEST_F(RemoteRows, TableAndRelationRowsBothWays) {
  // The lambdas below fill these by reference and compare them on the spot, returning -1 for a
  // wrong content, because a row has just one number to check.
  std::string text, other;
  std::array<uint8_t, 4> record{};
  const TRowCase cases[] = {
      {"CreateIndex adds value A and value B",
       [](TCvdRemoteSession& s) { return s.CreateIndex(517, "ix", "Nr", 1, 4096, 0); },
       "01 00 dc 07 05 00 02 00 00 00 69 78 02 00 00 00 4e 72 01 00 00 10 00 00 00 00 00 00",
       "00 00", 0},
      {"DropIndex", [](TCvdRemoteSession& s) { return s.DropIndex(517, "ix"); },
       "01 00 dd 07 05 00 02 00 00 00 69 78", "f8 ff", -8},
      {"RebuildIndex of every index: an empty name and the flag",
       [](TCvdRemoteSession& s) { return s.RebuildIndex(517, "", true); },
       "01 00 e4 07 05 00 00 00 00 00 01 00", "00 00", 0},
      {"RebuildIndex of one index",
       [](TCvdRemoteSession& s) { return s.RebuildIndex(517, "ix", false); },
       "01 00 e4 07 05 00 02 00 00 00 69 78 00 00", "00 00", 0},
      {"GetIndexFields sends the buffer length and both options",
       [&](TCvdRemoteSession& s) {
         const int16_t r = s.GetIndexFields(517, "ix", 10, 1, 2, text);
         return text == "Nr" ? r : -1;
       },
       "01 00 db 07 05 00 02 00 00 00 69 78 0a 00 01 00 02 00", "01 00 02 00 00 00 4e 72", 1},
      {"GetIndexInfo fills the record",
       [&](TCvdRemoteSession& s) {
         const int16_t r = s.GetIndexInfo(517, "ix", record);
         return record[1] == 'x' ? r : -1;
       },
       "01 00 09 04 05 00 02 00 00 00 69 78", "00 00 02 00 00 00 69 78", 0},
      {"GetTableStatistics fills the record",
       [&](TCvdRemoteSession& s) {
         const int16_t r = s.GetTableStatistics(517, record);
         return record[0] == 3 ? r : -1;
       },
       "01 00 eb 07 05 00", "00 00 04 00 00 00 03 00 00 00", 0},
      {"GetRelationTableNames keeps the zeros of the list",
       [&](TCvdRemoteSession& s) {
         // The length 5 is given to std::string because a bare literal would end at its first
         // zero. The closing zeros belong to the list.
         const int16_t r = s.GetRelationTableNames(517, 63, text);
         return text == std::string("a\0b\0\0", 5) ? r : -1;
       },
       "01 00 da 07 05 00 3f 00", "00 00 05 00 00 00 61 00 62 00 00", 0},
      {"GetRelationColumn sends the target as the client knows it",
       [&](TCvdRemoteSession& s) {
         // The first table is converted to 5, the target is not: 06 02 is 0x0206 = 518, the
         // client's own number.
         const int16_t r = s.GetRelationColumn(517, 518, 63, text);
         return text == "G" ? r : -1;
       },
       "01 00 ea 07 05 00 06 02 3f 00", "00 00 01 00 00 00 47", 0},
      {"GetRelationTableFile", [&](TCvdRemoteSession& s) {
         const int16_t r = s.GetRelationTableFile(517, "G", 63, text);
         return text == "G.rel" ? r : -1;
       },
       "01 00 ee 07 05 00 01 00 00 00 47 3f 00", "00 00 05 00 00 00 47 2e 72 65 6c", 0},
      {"GetFullTextIndexCount", [](TCvdRemoteSession& s) { return s.GetFullTextIndexCount(517); },
       "01 00 d7 07 05 00", "02 00", 2},
      {"GetFullTextIndex", [&](TCvdRemoteSession& s) {
         const int16_t r = s.GetFullTextIndex(517, 1, record);
         return record[0] == 'V' ? r : -1;
       },
       "01 00 d8 07 05 00 01 00", "00 00 01 00 00 00 56", 0},
      {"CreateFullTextIndex",
       [](TCvdRemoteSession& s) { return s.CreateFullTextIndex(517, "v", "n", "w"); },
       "01 00 e7 07 05 00 01 00 00 00 76 01 00 00 00 6e 01 00 00 00 77", "00 00", 0},
      {"BuildFullTextIndex sends the record and takes it back",
       [&](TCvdRemoteSession& s) {
         // first(2) limits both directions: two bytes are sent, and the two that come back replace
         // them.
         record = {1, 2, 0, 0};
         const int16_t r = s.BuildFullTextIndex(517, std::span<uint8_t>(record).first(2));
         return record[0] == 7 && record[1] == 8 ? r : -1;
       },
       "01 00 e6 07 05 00 02 00 00 00 01 02", "00 00 02 00 00 00 07 08", 0},
      {"GetLinkInfo turns the master's table into the client's",
       [&](TCvdRemoteSession& s) {
         // The result is a table handle here, so 6 becomes (3 - 1) * 256 + 6 = 518.
         // GetMasterLinkFor has the same reply layout, but its 2 is returned unchanged.
         const int16_t r = s.GetLinkInfo(517, 10, 10, text, other);
         return text == "a" && other == "b" ? r : -1;
       },
       "01 00 d1 07 05 00 0a 00 0a 00", "06 00 01 00 00 00 61 01 00 00 00 62", 518},
      {"GetMasterLinkFor sends the primary in the server's numbering",
       [&](TCvdRemoteSession& s) { return s.GetMasterLinkFor(517, 518, 10, 10, text, other); },
       "01 00 e3 07 05 00 06 00 0a 00 0a 00", "02 00 01 00 00 00 61 01 00 00 00 62", 2},
      {"RestructureTable: the info, the key and four record lists",
       [](TCvdRemoteSession& s) {
         // Behind the one info byte stand twelve zeros: four for the length of the empty key and
         // eight for the four empty lists.
         const uint8_t info[] = {9};
         return s.RestructureTable(517, info, u"", {}, {}, {}, {});
       },
       "01 00 d4 07 05 00 01 00 00 00 09 00 00 00 00 00 00 00 00 00 00 00 00", "00 00", 0},
      {"SearchFullText sends the record and the option",
       [](TCvdRemoteSession& s) {
         const uint8_t search[] = {1, 2};
         return s.SearchFullText(775, search, 0);
       },
       "01 00 00 0c 07 00 02 00 00 00 01 02 00 00", "02 00 00 00", 2},
      {"OpenRelationCursor without an image asks no record size",
       [](TCvdRemoteSession& s) { return s.OpenRelationCursor(775, {}, "G"); },
       "01 00 fb 0b 07 00 00 00 00 00 00 00 00 00 01 00 00 00 47", "08 00", 776},
      {"SetRelationEntry",
       [](TCvdRemoteSession& s) { return s.SetRelationEntry(775, 1, 0, 5); },
       "01 00 fe 0b 07 00 01 00 00 00 00 00 00 00 05 00 00 00", "f1 ff", -15},
      {"SetMasterCursor sends both fields as ZStrings",
       [](TCvdRemoteSession& s) { return s.SetMasterCursor(775, 776, 0, "a", "b"); },
       "01 00 01 0c 07 00 08 00 00 00 00 00 61 00 62 00", "00 00", 0},
      {"ExportToCvdTable sends the mapping as a Block of 2n bytes",
       [](TCvdRemoteSession& s) {
         // The mapping is announced by its count, 2, and then by its bytes, 4; -1 travels as ff
         // ff.
         const int16_t mapping[] = {2, -1};
         return s.ExportToCvdTable(775, "f", mapping, "x");
       },
       "01 00 e3 0b 07 00 01 00 00 00 66 02 00 00 00 04 00 00 00 02 00 ff ff 01 00 00 00 78",
       "03 00 00 00", 3},
  };
  for (const TRowCase& c : cases) {
    sent_.clear();
    results_.clear();
    Reply(c.Reply);
    EXPECT_EQ(c.Call(session_), c.Result) << c.Name;
    ASSERT_EQ(sent_.size(), 1u) << c.Name;
    EXPECT_EQ(ToHex(sent_[0]), H(c.Request)) << c.Name;
  }
  // A target of another session is refused before anything is sent.
  sent_.clear();
  // 300 is 1 * 256 + 44, a table of client session 2, while 517 belongs to session 3.
  EXPECT_EQ(session_.GetRelationColumn(517, 300, 63, text), kApiInvalidRelation);
  EXPECT_TRUE(sent_.empty());
  // An empty list still ends with its zero; a failure leaves the record.
  Reply("00 00 00 00 00 00");
  EXPECT_EQ(session_.GetRelationTableNames(517, 63, text), 0);
  EXPECT_EQ(text, std::string(1, '\0'));
  // Filled with fives, so that the empty Block that comes with the -8 can be seen to change
  // nothing.
  record = {5, 5, 5, 5};
  Reply("f8 ff 00 00 00 00");
  EXPECT_EQ(session_.BuildFullTextIndex(517, record), -8);
  EXPECT_EQ(record[0], 5);
}

// The record size 2 is asked for first, and the third image byte is cut off. The new cursor 9
// comes back as 3 * 256 + 9 = 777.
TEST_F(RemoteRows, OpenRelationCursorSendsTheImageCutToTheRecordSize) {
  const uint8_t image[] = {1, 2, 3};
  Reply("02 00");
  Reply("09 00");
  EXPECT_EQ(session_.OpenRelationCursor(775, image, "G"), 777);
  ASSERT_EQ(sent_.size(), 2u);
  EXPECT_EQ(Sent()[0], H("01 00 0d 0c 07 00"));
  EXPECT_EQ(Sent()[1], H("01 00 fb 0b 07 00 02 00 00 00 02 00 00 00 01 02 01 00 00 00 47"));
  // A negative size ends the call with it.
  sent_.clear();
  Reply("9b ff");
  EXPECT_EQ(session_.OpenRelationCursor(775, image, "G"), -101);
  EXPECT_EQ(sent_.size(), 1u);
}

// The lambda that serves as callback captures nothing, so it needs a place outside the test to
// note its calls. The test clears it first, since it would keep its entries if the test were
// repeated in one process.
std::vector<std::array<int32_t, 4>> movedSeen;

// The callback stays with the client; after every request while one is
// set, the session takes the moves the server noted and calls it.
TEST_F(RemoteRows, RecordMovesAreTakenAfterEachRequestWhileACallbackIsSet) {
  movedSeen.clear();
  auto note = [](int32_t s, int32_t c, int32_t n, int32_t o) { movedSeen.push_back({s, c, n, o}); };
  // Setting the callback costs a single request: the taking of moves begins with the next call,
  // not with this one.
  Reply("00 00");
  EXPECT_EQ(session_.SetRecordMovedCallback(775, note), 0);
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(Sent()[0], H("01 00 2e 0c 07 00 01 00"));
  sent_.clear();
  Reply("00 00");
  // The second reply answers the taking: one move in a Block of 12 bytes, made of the server's
  // cursor 7 and the numbers 2 and 4.
  Reply("01 00 00 00 0c 00 00 00 07 00 00 00 02 00 00 00 04 00 00 00");
  EXPECT_EQ(session_.CursorOp(TCvdCursorOp::DeleteRecord, 776), 0);
  ASSERT_EQ(sent_.size(), 2u);
  EXPECT_EQ(Sent()[0], H("01 00 bd 0b 08 00"));
  EXPECT_EQ(Sent()[1], H("01 00 2f 0c 01 00"));
  ASSERT_EQ(movedSeen.size(), 1u);
  // The client's session 3 and cursor 775 are put in, and 2 and 4 pass as they came. The call was
  // made on cursor 776, so moves of other cursors are delivered as well.
  EXPECT_EQ(movedSeen[0], (std::array<int32_t, 4>{3, 775, 2, 4}));
  // A count that disagrees with its Block calls nothing.
  Reply("00 00");
  // Two moves would need 24 bytes and the Block has 12. The deletion itself succeeded, so its
  // result stays 0.
  Reply("02 00 00 00 0c 00 00 00 07 00 00 00 02 00 00 00 04 00 00 00");
  EXPECT_EQ(session_.CursorOp(TCvdCursorOp::DeleteRecord, 776), 0);
  EXPECT_EQ(movedSeen.size(), 1u);
  // Removed (its own request still takes what was noted): no more taking.
  sent_.clear();
  // Two replies are needed for the removal: one for the command and one for the taking, which
  // brings a count of 0 and an empty Block.
  Reply("00 00");
  Reply("00 00 00 00 00 00 00 00");
  EXPECT_EQ(session_.SetRecordMovedCallback(775, nullptr), 0);
  Reply("00 00");
  EXPECT_EQ(session_.CursorOp(TCvdCursorOp::DeleteRecord, 776), 0);
  // Three requests in total: the removal, its taking, and the deletion with nothing after it.
  ASSERT_EQ(sent_.size(), 3u);
  EXPECT_EQ(Sent()[0], H("01 00 2e 0c 07 00 00 00"));
  EXPECT_EQ(Sent()[2], H("01 00 bd 0b 08 00"));
}

}  // namespace
}  // namespace cvd::remote

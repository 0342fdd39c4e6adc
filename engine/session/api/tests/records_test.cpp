// The API's records against bytes written by hand from their layouts, and
// readers that stay inside each field when no terminator comes.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "engine/session/api/api_records.h"

namespace cvd::apitest {
namespace {

// An expected record, built byte by byte at offsets the test spells out. Bytes starts zeroed, so
// whatever a test leaves unwritten (terminators, padding, the tail of a text field) is expected to
// be zero in the encoder's output too.
template <size_t N>
struct TGolden {
  std::array<uint8_t, N> Bytes{};
  // Copies the characters without their terminator; the zeroed array supplies it.
  void Text(size_t at, const char* text) { std::memcpy(Bytes.data() + at, text, std::strlen(text)); }
  void Wide(size_t at, const char16_t* text) {
    for (size_t i = 0; text[i] != 0; ++i) U16(at + 2 * i, text[i]);
  }
  // Shifts rather than a memcpy of the value keep the expected bytes low byte first on any host:
  // U32 of 0x01020304 gives 04 03 02 01.
  void U16(size_t at, uint16_t v) {
    Bytes[at] = static_cast<uint8_t>(v);
    Bytes[at + 1] = static_cast<uint8_t>(v >> 8);
  }
  void U32(size_t at, uint32_t v) {
    for (size_t i = 0; i < 4; ++i) Bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }
};

TEST(ApiRecords, SessionSettingsGoldenBytes) {
  TCvdSessionSettings s{"Text A", "/tmp/privat", 0x01020304, "Kasse", "Text B", 30000};
  TGolden<kSessionSettingsSize> g;
  g.Text(0, "Text A");
  g.Text(257, "/tmp/privat");
  // The directory field takes 128 bytes from 257 and ends at 385; the number sits at the next
  // multiple of four, so 385 to 387 are padding.
  g.U32(388, 0x01020304);
  g.Text(392, "Kasse");
  g.Text(433, "Text B");
  g.U32(692, 30000);
  std::array<uint8_t, kSessionSettingsSize> r;
  // Filled with a non-zero byte so that the comparison also fails when the encoder skips padding
  // or the rest of a text field instead of zeroing it.
  r.fill(0xEE);
  EncodeSessionSettings(s, r);
  EXPECT_EQ(r, g.Bytes);
  EXPECT_EQ(DecodeSessionSettings(g.Bytes), s);
}

TEST(ApiRecords, SmallRecordsGoldenBytes) {
  TGolden<kDatabaseInfoSize> db;
  db.U16(0, 1);
  db.U16(2, 3);
  std::array<uint8_t, kDatabaseInfoSize> dbr{};
  EncodeDatabaseInfo({1, 3}, dbr);
  EXPECT_EQ(dbr, db.Bytes);

  // 70000 does not fit in 16 bits, so a record count cut to two bytes would show.
  TCvdTableStatistics st{70000, 12, 345, 17, 99, 1, 0};
  TGolden<kTableStatisticsSize> sg;
  sg.U32(0, 70000);
  sg.U16(4, 12);
  sg.U16(6, 345);
  sg.U32(8, 17);
  sg.U32(12, 99);
  sg.Bytes[16] = 1;
  std::array<uint8_t, kTableStatisticsSize> sr;
  sr.fill(0xEE);
  EncodeTableStatistics(st, sr);
  EXPECT_EQ(sr, sg.Bytes);
  EXPECT_EQ(DecodeTableStatistics(sg.Bytes), st);

  TCvdIndexInfo ii{"nach_name", 24, 5, 6, 0x0000000100000002ull, 4096};
  TGolden<kIndexInfoSize> ig;
  ig.Text(0, "nach_name");
  ig.U16(144, 24);
  ig.U16(146, 5);
  ig.U16(148, 6);
  // The 64-bit value is stored low half first: 0x0000000100000002 puts 2 at 152 and 1 at 156.
  ig.U32(152, 2);
  ig.U32(156, 1);
  ig.U32(160, 4096);
  std::array<uint8_t, kIndexInfoSize> ir;
  ir.fill(0xEE);
  EncodeIndexInfo(ii, ir);
  EXPECT_EQ(ir, ig.Bytes);
  EXPECT_EQ(DecodeIndexInfo(ig.Bytes), ii);

  TCvdFullTextIndexInfo fi{"volltext", "Name,Text", "Worte"};
  TGolden<kFullTextIndexInfoSize> fg;
  fg.Text(0, "volltext");
  fg.Text(41, "Name,Text");
  fg.Text(1065, "Worte");
  std::array<uint8_t, kFullTextIndexInfoSize> fr;
  fr.fill(0xEE);
  EncodeFullTextIndexInfo(fi, fr);
  EXPECT_EQ(fr, fg.Bytes);
  EXPECT_EQ(DecodeFullTextIndexInfo(fg.Bytes), fi);
}

TEST(ApiRecords, FullTextSpecGoldenBytes) {
  TCvdFullTextSpec s;
  s.WordTable = u"Worte";
  s.RelationColumn = u"Stichwort";
  s.IndexedFields = {u"Name", u"Text"};
  s.CharList = u"_0123456789";
  s.StopWordFile = u"stop.txt";
  s.Unread = 1;
  s.Column = u"Wort";
  s.ValueA = 3;
  s.ValueB = 40;
  s.Options = {1, 0, 1, 0, 1};
  s.Results = {7, 8, 9};
  TGolden<kFullTextSpecSize> g;
  g.Wide(0, u"Worte");
  g.Wide(90, u"Stichwort");
  g.Wide(172, u"Name");
  // Entries follow one another, each closed by a zero unit: "Name" takes five units, ten bytes, so
  // the next one starts at 172 + 10 = 182.
  g.Wide(182, u"Text");  // after "Name" and its zero
  g.Wide(684, u"_0123456789");
  g.Wide(1196, u"stop.txt");
  g.Bytes[1708] = 1;
  g.Wide(1710, u"Wort");
  g.U32(1792, 3);
  g.U32(1796, 40);
  // The five options take one byte each from 1800; the zeros at 1801 and 1803 are already there,
  // and 1805 to 1807 pad up to the results.
  g.Bytes[1800] = 1;
  g.Bytes[1802] = 1;
  g.Bytes[1804] = 1;
  g.U32(1808, 7);
  g.U32(1812, 8);
  g.U32(1816, 9);
  std::array<uint8_t, kFullTextSpecSize> r;
  r.fill(0xEE);
  EncodeFullTextSpec(s, r);
  EXPECT_EQ(r, g.Bytes);
  EXPECT_EQ(DecodeFullTextSpec(g.Bytes), s);
}

// Records of nothing but non-zero bytes: a field of N holds N - 1
// characters, as the definition records read theirs.
TEST(ApiRecords, TextsWithoutTerminatorsKeepTheirFieldsCharacters) {
  std::array<uint8_t, kSessionSettingsSize> ss;
  ss.fill('A');
  const TCvdSessionSettings s = DecodeSessionSettings(ss);
  EXPECT_EQ(s.TextA.size(), 256u);
  EXPECT_EQ(s.PrivateDirectory.size(), 127u);
  EXPECT_EQ(s.SessionName.size(), 40u);
  EXPECT_EQ(s.TextB.size(), 256u);
  std::array<uint8_t, kIndexInfoSize> ii;
  ii.fill('B');
  // The name field runs up to the number at 144, so 143 characters and a zero fit.
  EXPECT_EQ(DecodeIndexInfo(ii).Name.size(), 143u);
  std::array<uint8_t, kFullTextIndexInfoSize> fi;
  fi.fill('D');
  const TCvdFullTextIndexInfo info = DecodeFullTextIndexInfo(fi);
  EXPECT_EQ(info.Name.size(), 40u);
  EXPECT_EQ(info.Fields.size(), 1023u);
  EXPECT_EQ(info.WordTable.size(), 40u);
  std::array<uint8_t, kFullTextSpecSize> fs;
  fs.fill('C');
  const TCvdFullTextSpec f = DecodeFullTextSpec(fs);
  EXPECT_EQ(f.WordTable.size(), 44u);
  // Asserted rather than expected, because the next line indexes the first entry.
  ASSERT_EQ(f.IndexedFields.size(), 1u);
  EXPECT_EQ(f.IndexedFields[0].size(), 256u) << "a list, not a text: its entries fill the field";
  EXPECT_EQ(f.Column.size(), 40u);
  // Writers cut: a name of 60 characters keeps 40 and its zero.
  TCvdSessionSettings longName;
  // The name field spans 392 to 433, 41 bytes, so the cut must leave the last one zero and not run
  // into TextB.
  longName.SessionName = std::string(60, 'n');
  std::array<uint8_t, kSessionSettingsSize> out{};
  EncodeSessionSettings(longName, out);
  EXPECT_EQ(DecodeSessionSettings(out).SessionName, std::string(40, 'n'));
}

}  // namespace
}  // namespace cvd::apitest

// Definition records: field offsets, text cutting, round trips and records
// without terminators.
#include "engine/storage/record/definition_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <span>
#include <string_view>

#include "engine/foundation/base/buffer_codec.h"

namespace cvd {
namespace {

// Pins the byte layout of the fixed-size definition records for fields, keys, checks, integrity
// rules and table information. Encoders write a value into a caller's buffer and decoders rebuild
// it from one, and the tests check both against fixed offsets, against each other and against
// records laid out by hand. Buffers are often filled with junk first, so a byte that an encoder
// fails to write shows up. Texts too long for their field are cut to leave room for a terminator.
TEST(DefinitionRecords, FieldSpecOffsets) {
  TCvdFieldSpec fieldSpec;
  fieldSpec.ColumnNo = 0x0102;
  fieldSpec.Name = "Name";
  fieldSpec.Flags = 0x28;
  fieldSpec.DefaultText = "@1";
  fieldSpec.ExtraText = "a,b";
  fieldSpec.Type = 18;
  fieldSpec.Length = 40;
  fieldSpec.Offset = 0x1234;
  fieldSpec.Size = 83;
  std::array<uint8_t, kFieldSpecSize> r;
  r.fill(0xCC);
  EncodeFieldSpec(fieldSpec, r);
  // The column number is stored low byte first.
  EXPECT_EQ(r[0], 0x02);
  EXPECT_EQ(r[1], 0x01);
  EXPECT_EQ(ThvMemory::ReadPChar(r.data(), 2), "Name");
  // The name field runs from 2 to 42, 40 characters and a terminator, so the flags byte follows
  // directly at 43.
  EXPECT_EQ(r[43], 0x28);
  EXPECT_EQ(ThvMemory::ReadPChar(r.data(), 44), "@1");
  EXPECT_EQ(ThvMemory::ReadPChar(r.data(), 300), "a,b");
  EXPECT_EQ(ThvMemory::ReadSmallInt(r.data(), 556), 18);
  // The two bytes between type and length belong to no field, but they still have to be zeroed;
  // the 0xCC filling would show otherwise.
  EXPECT_EQ(ThvMemory::ReadSmallInt(r.data(), 558), 0);
  EXPECT_EQ(ThvMemory::ReadInteger(r.data(), 560), 40);
  EXPECT_EQ(ThvMemory::ReadSmallInt(r.data(), 564), 0x1234);
  EXPECT_EQ(ThvMemory::ReadSmallInt(r.data(), 566), 83);
  EXPECT_EQ(DecodeFieldSpec(r), fieldSpec);
}

TEST(DefinitionRecords, TextsAreCutAndUnterminatedFieldsStayInside) {
  TCvdFieldSpec fieldSpec;
  fieldSpec.Name = std::string(60, 'n');
  fieldSpec.DefaultText = std::string(400, 'd');
  // The array is left uninitialized on purpose of no check: the encoder has to write the
  // terminators itself.
  std::array<uint8_t, kFieldSpecSize> r;
  EncodeFieldSpec(fieldSpec, r);
  EXPECT_EQ(r[42], 0) << "the name's terminator";
  const TCvdFieldSpec back = DecodeFieldSpec(r);
  EXPECT_EQ(back.Name, std::string(40, 'n'));
  EXPECT_EQ(back.DefaultText, std::string(255, 'd'));

  // Without a single zero in the record, each text has to stop at its field's capacity, or the
  // name would run on into the flags and the default text.
  r.fill('x');
  const TCvdFieldSpec junk = DecodeFieldSpec(r);
  EXPECT_EQ(junk.Name.size(), 40u);
  EXPECT_EQ(junk.DefaultText.size(), 255u);
  EXPECT_EQ(junk.ExtraText.size(), 255u);
}

TEST(DefinitionRecords, OtherRecordsRoundTrip) {
  TCvdKeySpec key{true, "PK", "Nr,Name"};
  std::array<uint8_t, kKeySpecSize> k;
  EncodeKeySpec(key, k);
  EXPECT_EQ(k[0], 1);
  EXPECT_EQ(ThvMemory::ReadPChar(k.data(), 42), "Nr,Name");
  EXPECT_EQ(DecodeKeySpec(k), key);

  TCvdCheckSpec check{"Positiv", u"$Menge > 0 \u2713"};
  std::array<uint8_t, kCheckSpecSize> c;
  EncodeCheckSpec(check, c);
  EXPECT_EQ(ThvMemory::ReadPChar(c.data(), 2), "Positiv");
  // The offset counts 16-bit units here, so 22 is byte 44. The condition is stored wide, which
  // lets the check mark outside the 8-bit range survive.
  EXPECT_EQ(ThvMemory::ReadPWideChar(c.data(), 22), check.Condition);
  EXPECT_EQ(DecodeCheckSpec(c), check);
  check.Condition = std::u16string(300, u'c');
  EncodeCheckSpec(check, c);
  // The field holds 256 units from byte 44 to 556, one of them the terminator.
  EXPECT_EQ(DecodeCheckSpec(c).Condition.size(), 255u);

  TCvdIntegrityRuleSpec rule{"FK", std::string(50, 't'), "Nr", "KundeNr", 1, 3};
  std::array<uint8_t, kIntegrityRuleSpecSize> f;
  EncodeIntegrityRuleSpec(rule, f);
  EXPECT_EQ(ThvMemory::ReadPChar(f.data(), 86), "Nr");
  EXPECT_EQ(ThvMemory::ReadPChar(f.data(), 342), "KundeNr");
  EXPECT_EQ(ThvMemory::ReadSmallInt(f.data(), 600), 1);
  EXPECT_EQ(ThvMemory::ReadSmallInt(f.data(), 602), 3);
  // The table name field spans bytes 41 to 85, so 44 of the 50 characters come back; the expected
  // value is cut to match before comparing.
  rule.ReferencedTable.resize(44);
  EXPECT_EQ(DecodeIntegrityRuleSpec(f), rule);

  TCvdTableInfoRecord info{"kunden.dat", 5, "ANS", TCvdEncryptionMethod::temBlowfish, 100000};
  std::array<uint8_t, kTableInfoRecordSize> t;
  EncodeTableInfoRecord(info, t);
  EXPECT_EQ(ThvMemory::ReadSmallInt(t.data(), 256), 5);
  EXPECT_EQ(ThvMemory::ReadPChar(t.data(), 258), "ANS");
  // The encryption method takes a single byte, right after the 4 bytes of "ANS" and its
  // terminator.
  EXPECT_EQ(t[262], 5);
  EXPECT_EQ(ThvMemory::ReadInteger(t.data(), 264), 100000);
  EXPECT_EQ(DecodeTableInfoRecord(t), info);
}

// Records built byte by byte from the published layouts (not through the
// codec): encoding the values gives exactly these bytes, decoding them gives
// the values back.
template <size_t N>
struct TFixture {
  // Starts as zeros, so whatever a fixture does not set, terminators and gaps included, is
  // expected to be zero in the encoded record.
  std::array<uint8_t, N> bytes{};
  // Returns the object so that calls can be chained. The offset is not checked against N, so the
  // values have to fit.
  TFixture& At(size_t offset, std::initializer_list<uint8_t> values) {
    std::copy(values.begin(), values.end(), bytes.begin() + offset);
    return *this;
  }
  // Copies the characters only; the terminator is the zero already there.
  TFixture& Text(size_t offset, std::string_view text) {
    std::copy(text.begin(), text.end(), bytes.begin() + offset);
    return *this;
  }
};

// Encoding Value over a record of junk gives exactly Fixture's bytes, and
// decoding those gives Value back.
template <size_t N, class TValue, class TEncode, class TDecode>
void ExpectFixture(const TFixture<N>& fixture, const TValue& value, TEncode encode,
                   TDecode decode) {
  std::array<uint8_t, N> record;
  // Junk under the encoder makes the whole-array comparison catch bytes it leaves unwritten.
  record.fill(0xEE);
  encode(value, std::span<uint8_t, N>(record));
  EXPECT_EQ(record, fixture.bytes);
  EXPECT_EQ(decode(std::span<const uint8_t, N>(fixture.bytes)), value);
}

TEST(DefinitionRecords, EncodeAndDecodeMatchHandBuiltFixtures) {
  TFixture<568> field;
  // The length bytes 04 01 00 00 read as 4 + 1 * 256 = 260, which shows that it is a full 32-bit
  // field and not a byte.
  field.At(0, {0x03, 0x00}).Text(2, "Kunde").At(43, {0x05}).Text(44, "@Heute()")
      .Text(300, "Kunden").At(556, {10, 0}).At(560, {0x04, 0x01, 0x00, 0x00})
      .At(564, {0x21, 0x00}).At(566, {0x05, 0x00});
  ExpectFixture(field, TCvdFieldSpec{3, "Kunde", 5, "@Heute()", "Kunden", 10, 260, 0x21, 5},
                EncodeFieldSpec, DecodeFieldSpec);

  TFixture<298> key;
  key.At(0, {0}).Text(1, "UK_Name").Text(42, "Name,Ort");
  ExpectFixture(key, TCvdKeySpec{false, "UK_Name", "Name,Ort"}, EncodeKeySpec, DecodeKeySpec);

  TFixture<556> check;
  // Each character takes two bytes, low byte first: U+2713 is laid down as 13 27.
  check.Text(2, "Menge").At(44, {'M', 0, 0xE4, 0, '>', 0, '0', 0, 0x13, 0x27});
  ExpectFixture(check, TCvdCheckSpec{"Menge", u"M\u00e4>0\u2713"}, EncodeCheckSpec,
                DecodeCheckSpec);

  TFixture<604> rule;
  rule.Text(0, "FK_Kunde").Text(41, "Kunden").Text(86, "Nr").Text(342, "KundeNr")
      .At(600, {1, 0}).At(602, {3, 0});
  ExpectFixture(rule, TCvdIntegrityRuleSpec{"FK_Kunde", "Kunden", "Nr", "KundeNr", 1, 3},
                EncodeIntegrityRuleSpec, DecodeIntegrityRuleSpec);

  TFixture<268> info;
  // Bytes 40 42 0F 00 are 0x000F4240, which is 1000000.
  info.Text(0, "C:\\Daten\\Kunden.dat").At(256, {4, 0}).Text(258, "ANS").At(262, {2})
      .At(264, {0x40, 0x42, 0x0F, 0x00});
  ExpectFixture(info,
                TCvdTableInfoRecord{"C:\\Daten\\Kunden.dat", 4, "ANS",
                                    static_cast<TCvdEncryptionMethod>(2), 1000000},
                EncodeTableInfoRecord, DecodeTableInfoRecord);
}

}  // namespace
}  // namespace cvd

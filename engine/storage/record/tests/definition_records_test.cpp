// Definition records: field offsets, text cutting, round trips and records
// without terminators.
#include "engine/storage/record/definition_records.h"

#include <gtest/gtest.h>

#include <array>

#include "engine/foundation/base/buffer_codec.h"

namespace cvd {
namespace {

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
  EXPECT_EQ(r[0], 0x02);
  EXPECT_EQ(r[1], 0x01);
  EXPECT_EQ(ThvMemory::ReadPChar(r.data(), 2), "Name");
  EXPECT_EQ(r[43], 0x28);
  EXPECT_EQ(ThvMemory::ReadPChar(r.data(), 44), "@1");
  EXPECT_EQ(ThvMemory::ReadPChar(r.data(), 300), "a,b");
  EXPECT_EQ(ThvMemory::ReadSmallInt(r.data(), 556), 18);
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
  std::array<uint8_t, kFieldSpecSize> r;
  EncodeFieldSpec(fieldSpec, r);
  EXPECT_EQ(r[42], 0) << "the name's terminator";
  const TCvdFieldSpec back = DecodeFieldSpec(r);
  EXPECT_EQ(back.Name, std::string(40, 'n'));
  EXPECT_EQ(back.DefaultText, std::string(255, 'd'));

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
  EXPECT_EQ(ThvMemory::ReadPWideChar(c.data(), 22), check.Condition);
  EXPECT_EQ(DecodeCheckSpec(c), check);
  check.Condition = std::u16string(300, u'c');
  EncodeCheckSpec(check, c);
  EXPECT_EQ(DecodeCheckSpec(c).Condition.size(), 255u);

  TCvdIntegrityRuleSpec rule{"FK", std::string(50, 't'), "Nr", "KundeNr", 1, 3};
  std::array<uint8_t, kIntegrityRuleSpecSize> f;
  EncodeIntegrityRuleSpec(rule, f);
  EXPECT_EQ(ThvMemory::ReadPChar(f.data(), 86), "Nr");
  EXPECT_EQ(ThvMemory::ReadPChar(f.data(), 342), "KundeNr");
  EXPECT_EQ(ThvMemory::ReadSmallInt(f.data(), 600), 1);
  EXPECT_EQ(ThvMemory::ReadSmallInt(f.data(), 602), 3);
  rule.ReferencedTable.resize(44);
  EXPECT_EQ(DecodeIntegrityRuleSpec(f), rule);

  TCvdTableInfoRecord info{"kunden.dat", 5, "ANS", TCvdEncryptionMethod::temBlowfish, 100000};
  std::array<uint8_t, kTableInfoRecordSize> t;
  EncodeTableInfoRecord(info, t);
  EXPECT_EQ(ThvMemory::ReadSmallInt(t.data(), 256), 5);
  EXPECT_EQ(ThvMemory::ReadPChar(t.data(), 258), "ANS");
  EXPECT_EQ(t[262], 5);
  EXPECT_EQ(ThvMemory::ReadInteger(t.data(), 264), 100000);
  EXPECT_EQ(DecodeTableInfoRecord(t), info);
}

}  // namespace
}  // namespace cvd

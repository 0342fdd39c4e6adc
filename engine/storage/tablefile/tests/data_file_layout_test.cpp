// Byte layout of the data file's header at levels 4 and 5, written by hand
// field by field for one small table (a nullable String, a Float with a
// default, an AutoInc; one index name, one key, one check, one foreign key,
// no password) and compared with what the writer produces; the hand-written
// bytes (with the writer's random check block) are then read back. A second
// level-4 table covers the enumeration values, range bounds and Link target.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/testing/hex_bytes.h"
#include "engine/storage/record/column_defs.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/tablefile/data_file.h"
#include "engine/storage/testing/memory_file_system.h"

namespace cvd {
namespace {

// Appends little-endian fields; Pos() is the offset of the next one.
class TLayout {
 public:
  TLayout& U8(uint8_t v) {
    b_.push_back(v);
    return *this;
  }
  TLayout& U16(uint16_t v) { return U8(v & 0xFF).U8(v >> 8); }
  TLayout& U32(uint32_t v) { return U16(v & 0xFFFF).U16(v >> 16); }
  TLayout& Zeros(size_t n) {
    b_.insert(b_.end(), n, 0);
    return *this;
  }
  // A length byte, the characters, zeros up to Capacity characters.
  TLayout& Short(const std::string& s, size_t capacity) {
    U8(static_cast<uint8_t>(s.size()));
    b_.insert(b_.end(), s.begin(), s.end());
    return Zeros(capacity - s.size());
  }
  TLayout& Ansi16(const std::string& s) {
    U16(static_cast<uint16_t>(s.size()));
    b_.insert(b_.end(), s.begin(), s.end());
    return *this;
  }
  // ASCII text as UTF-16 units, padded with zero units to Capacity.
  TLayout& Wide16(const std::string& s, size_t capacity = 0) {
    U16(static_cast<uint16_t>(s.size()));
    for (char c : s) U16(static_cast<uint8_t>(c));
    return Zeros(2 * (capacity > s.size() ? capacity - s.size() : 0));
  }
  TLayout& Double(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return U32(static_cast<uint32_t>(bits)).U32(static_cast<uint32_t>(bits >> 32));
  }
  size_t Pos() const { return b_.size(); }
  test::Bytes& Bytes() { return b_; }

 private:
  test::Bytes b_;
};

constexpr uint32_t kMagic = 0xFF57AA64;
constexpr uint16_t kRecordSize = 12 + 8 + 4;
constexpr uint32_t kCapacity = 5000;

struct TExpected {
  test::Bytes Bytes;
  size_t CheckBlock = 0;  // offset of the check block's 80 bytes of characters
  size_t DataOffset = 0;
};

TExpected Level4Header() {
  TLayout h;
  h.U32(kMagic).U16(4).Short("DEU", 3).U32(0).U16(kRecordSize).U16(3).U32(kCapacity);
  EXPECT_EQ(h.Pos(), 22u);
  // Index names: count, then 50 slots of ShortString[44].
  h.U16(1).Short("NAME", 44).Zeros(49 * 45);
  EXPECT_EQ(h.Pos(), 2274u);
  // Descriptors: name, Size, type, flags with 128, by type a length.
  h.Ansi16("Name").U16(11).U8(ctString).U32(8 | 32 | 128);
  h.Ansi16("Preis").U16(7).U8(ctFloat).U32(128).U16(2);
  h.Ansi16("Nr").U16(3).U8(ctAutoInc).U32(128);
  EXPECT_EQ(h.Pos(), 2314u);
  h.Short("", 10);  // security field of a table without password
  TExpected e;
  h.U16(40);
  e.CheckBlock = h.Pos();
  h.Zeros(80);
  // Default texts: count, then column number and text.
  h.U16(1).U16(2).Wide16("1.5");
  // Candidate keys: count; primary, name, column references.
  h.U16(1).U8(1).Ansi16("PK").Ansi16("${Nr}");
  // Checks: count; name, condition.
  h.U16(1).Ansi16("CHK_PREIS").Wide16("$Preis>0");
  // Foreign keys: count; name, table, referenced columns, columns, OnUpdate
  // twice, OnDelete.
  h.U16(1).Ansi16("FK_KUNDE").Ansi16("Kunden").Wide16("$KName").Wide16("$Name");
  h.U8(3).U8(3).U8(1);
  // ID-index columns (column 1: 12 bytes, String), then the AutoInc counter.
  h.U16(1).U16(12).U8(ctString).Zeros(45);
  h.U32(5);
  e.DataOffset = h.Pos();
  EXPECT_EQ(e.DataOffset, 2567u);
  e.Bytes = std::move(h.Bytes());
  return e;
}

TExpected Level5Header() {
  TLayout h;
  h.U32(kMagic).U16(5).U8(static_cast<uint8_t>(TCvdEncryptionMethod::temNone));
  h.U32(0).U32(0).U32(5).U32(0);
  EXPECT_EQ(h.Pos(), 23u);
  // Index names: count, then 50 slots of a u16 count and 44 UTF-16 units.
  h.U16(1).Wide16("NAME", 44).Zeros(49 * 90);
  EXPECT_EQ(h.Pos(), 4525u);
  constexpr uint32_t kBodyLength = 16384 - 4529;  // D = 16384
  h.U32(kBodyLength);
  const size_t body = h.Pos();
  TExpected e;
  h.U16(40);
  e.CheckBlock = h.Pos();
  h.Zeros(80);
  h.Wide16("", 40);  // the scrambled empty security text
  h.Wide16("DEU").U32(kCapacity).U32(0).U16(kRecordSize).U16(0);
  h.Wide16("Name").U8(0);  // ID-index column names, then a reserved byte
  h.U16(3);
  // Columns: type, name, flags, bytes, default text, by type more.
  h.U8(ctString).Wide16("Name").U32(8 | 32).U16(12).Wide16("").Wide16("").U16(10);
  h.U8(ctFloat).Wide16("Preis").U32(0).U16(8).Wide16("1.5").U8(2);
  h.U8(ctAutoInc).Wide16("Nr").U32(0).U16(4).Wide16("");
  h.U16(1).U8(1).Wide16("PK").Wide16("Nr");
  h.U16(1).Wide16("CHK_PREIS").Wide16("$Preis>0").Wide16("");
  h.U16(1).Wide16("FK_KUNDE").Wide16("Name").Wide16("Kunden").Wide16("KName").U8(3).U8(1);
  EXPECT_EQ(h.Pos() - body, 378u);
  h.Zeros(body + kBodyLength - h.Pos());
  e.DataOffset = h.Pos();
  EXPECT_EQ(e.DataOffset, 16384u);
  e.Bytes = std::move(h.Bytes());
  return e;
}

class DataFileLayoutTest : public testing::TestWithParam<int16_t> {
 protected:
  std::unique_ptr<TCvdDataFile1> NewFile() {
    auto storage = std::make_unique<TCvdClientStorage>(manager_, 1, fs_);
    storage->SetFileName(u"t.dat");
    return std::make_unique<TCvdDataFile1>(std::move(storage), [](uint16_t, const std::string&) {});
  }

  void CreateTable(int16_t level) {
    auto file = NewFile();
    file->SetLevel(level);
    file->SetSecurityLevel(TCvdEncryptionMethod::temNone);
    file->SetCapacity(kCapacity);
    file->SetLanguageDriver("DEU");
    ASSERT_EQ(file->AddColumn("Name", ctString, 10, kcfNullable, "", ""), 0);
    ASSERT_EQ(file->AddColumn("Preis", ctFloat, 2, 0, "", "1.5"), 0);
    ASSERT_EQ(file->AddColumn("Nr", ctAutoInc, 5, 0, "", ""), 0);
    ASSERT_EQ(file->AddCheck("CHK_PREIS", u"$Preis>0"), 0);
    TCvdIndexFields id{};
    index_fields::SetEntry(id, 1, 1, 12, ctString);
    file->SetIdIndexColumns(id);
    file->IndexNames().push_back("NAME");
    TCvdNamedDefs keys;
    TCvdNamedDefs foreign;
    keys.Add(std::make_unique<TCvdCandidateKeyDef>("PK", "Nr", true));
    foreign.Add(TCvdEngineForeignKeyDef::CreateFromNames("FK_KUNDE", "Name", "Kunden", "KName",
                                                         TCvdEngineForeignKeyDef::kCascade,
                                                         TCvdEngineForeignKeyDef::kSetNull));
    ASSERT_EQ(file->CreateFile(keys, foreign), 0);
    ASSERT_EQ(file->Close(), 0);
  }

  test::TMemoryFileSystem fs_;
  TCvdPageManager manager_;
};

TExpected ExpectedHeader(int16_t level) { return level == 4 ? Level4Header() : Level5Header(); }

TEST_P(DataFileLayoutTest, WriterProducesTheHandWrittenHeader) {
  const int16_t level = GetParam();
  CreateTable(level);
  const TExpected expected = ExpectedHeader(level);
  test::Bytes written = fs_.Contents("t.dat");
  ASSERT_GE(written.size(), expected.DataOffset);
  written.resize(expected.DataOffset);

  // The check block is random letters with the implementation's own marks;
  // only its count and its letters are fixed.
  const size_t at = expected.CheckBlock;
  int letters = 0;
  std::vector<uint16_t> others;
  for (size_t i = 0; i < 80; i += 2) {
    const uint16_t unit = static_cast<uint16_t>(written[at + i] | written[at + i + 1] << 8);
    if (unit >= 'a' && unit <= 'z')
      ++letters;
    else
      others.push_back(unit);
  }
  if (level == 4) {
    // Two positions carry the record size and the column count.
    EXPECT_EQ(letters, 38);
    std::sort(others.begin(), others.end());
    EXPECT_EQ(others, (std::vector<uint16_t>{3, kRecordSize}));
  }
  std::memset(written.data() + at, 0, 80);

  for (size_t i = 0; i < expected.DataOffset; ++i) {
    ASSERT_EQ(written[i], expected.Bytes[i]) << "level " << level << ", offset " << i;
  }
}

TEST_P(DataFileLayoutTest, ReaderAcceptsTheHandWrittenHeader) {
  const int16_t level = GetParam();
  CreateTable(level);
  TExpected expected = ExpectedHeader(level);
  // The hand-written header with the writer's check block.
  std::memcpy(expected.Bytes.data() + expected.CheckBlock,
              fs_.Contents("t.dat").data() + expected.CheckBlock, 80);
  fs_.Contents("t.dat") = expected.Bytes;

  auto file = NewFile();
  TCvdNamedDefs keys;
  TCvdNamedDefs foreign;
  ASSERT_EQ(file->Open(false, true, keys, foreign), 0);
  EXPECT_EQ(file->Level(), level);
  EXPECT_EQ(file->DataOffset(), expected.DataOffset);
  EXPECT_EQ(file->GetRecordCount(), 0);
  EXPECT_EQ(file->RecordSize(), kRecordSize);
  EXPECT_EQ(file->Capacity(), kCapacity);
  EXPECT_EQ(file->LanguageDriver(), "DEU");
  EXPECT_EQ(file->SecurityLevel(), TCvdEncryptionMethod::temNone);
  EXPECT_EQ(file->IndexNames(), std::vector<std::string>{"NAME"});
  EXPECT_EQ(file->ReadAutoIncCounter(), 5);
  EXPECT_EQ(file->AutoIncColumn(), 3);

  const uint32_t full = level == 4 ? kcfFullFlags : 0;
  ASSERT_EQ(file->ColumnCount(), 3);
  const TColumnDefinition& name = file->GetColumnDefinition(1);
  EXPECT_EQ(name.Name, "Name");
  EXPECT_EQ(name.ColumnType, ctString);
  EXPECT_EQ(name.Size, 11);
  EXPECT_EQ(name.Flags, 8u | 32u | full);
  EXPECT_EQ(name.Length, 0);
  const TColumnDefinition& price = file->GetColumnDefinition(2);
  EXPECT_EQ(price.Name, "Preis");
  EXPECT_EQ(price.ColumnType, ctFloat);
  EXPECT_EQ(price.Size, 7);
  EXPECT_EQ(price.Length, 2);
  EXPECT_EQ(price.Flags, full);
  EXPECT_EQ(price.DefaultText, u"1.5");
  const TColumnDefinition& nr = file->GetColumnDefinition(3);
  EXPECT_EQ(nr.Name, "Nr");
  EXPECT_EQ(nr.ColumnType, ctAutoInc);
  EXPECT_EQ(nr.Size, 3);

  TCvdIndexFields id{};
  file->GetIdIndexColumns(id);
  EXPECT_EQ(index_fields::RawColumn(id, 1), 1);
  EXPECT_EQ(index_fields::Length(id, 1), 12);
  EXPECT_EQ(index_fields::TypeCode(id, 1), ctString);
  EXPECT_EQ(index_fields::RawColumn(id, 2), 0);

  ASSERT_EQ(file->Checks().size(), 1u);
  EXPECT_EQ(file->Checks()[0].Name, "CHK_PREIS");
  EXPECT_EQ(file->Checks()[0].Condition, u"$Preis>0");

  ASSERT_EQ(keys.Count(), 1);
  const auto& key = keys.ItemAs<TCvdCandidateKeyDef>(0);
  EXPECT_EQ(key.Name(), "PK");
  EXPECT_TRUE(key.Primary());
  EXPECT_EQ(key.ColumnNames(), u"Nr");
  ASSERT_EQ(foreign.Count(), 1);
  const auto& fk = foreign.ItemAs<TCvdEngineForeignKeyDef>(0);
  EXPECT_EQ(fk.Name(), "FK_KUNDE");
  EXPECT_EQ(fk.ReferencedTable(), "Kunden");
  EXPECT_EQ(fk.ColumnNames(), u"Name");
  EXPECT_EQ(fk.ReferencedColumnNames(), u"KName");
  EXPECT_EQ(fk.OnUpdate(), TCvdEngineForeignKeyDef::kCascade);
  EXPECT_EQ(fk.OnDelete(), TCvdEngineForeignKeyDef::kSetNull);
  file->Close();
}

// Level 4 with the sections the table above leaves empty: an Enum column's
// values, a range check's doubles, a Link column's target; no index names,
// no AutoInc column, so the header ends with the three empty key lists.
TEST(DataFileLayout, Level4EnumRangeAndLinkSections) {
  TLayout h;
  h.U32(kMagic).U16(4).Short("", 3).U32(0).U16(1 + 8 + 4).U16(3).U32(kDefaultCapacity);
  h.U16(0).Zeros(50 * 45);
  h.Ansi16("Farbe").U16(0).U8(ctEnum).U32(128).U16(2);
  h.Ansi16("Preis").U16(7).U8(ctFloat).U32(2 | 128).U16(2);
  h.Ansi16("Kunde").U16(3).U8(ctLink).U32(128).Ansi16("Kunden");
  h.Short("", 10).U16(40);
  const size_t checkBlock = h.Pos();
  h.Zeros(80);
  h.Short("rot", 20).Short("blau", 20);
  h.U16(0);                 // no default texts
  h.Double(1).Double(100);  // the range of column 2
  h.U16(0).U16(0).U16(0);   // keys, checks, foreign keys
  test::Bytes expected = std::move(h.Bytes());

  test::TMemoryFileSystem fs;
  TCvdPageManager manager;
  auto newFile = [&] {
    auto storage = std::make_unique<TCvdClientStorage>(manager, 1, fs);
    storage->SetFileName(u"t.dat");
    return std::make_unique<TCvdDataFile1>(std::move(storage), [](uint16_t, const std::string&) {});
  };
  {
    auto file = newFile();
    file->SetLevel(4);
    file->SetSecurityLevel(TCvdEncryptionMethod::temNone);
    ASSERT_EQ(file->AddColumn("Farbe", ctEnum, 0, 0, "rot,blau", ""), 0);
    ASSERT_EQ(file->AddColumn("Preis", ctFloat, 2, kcfRangeCheck, "", "1;100"), 0);
    ASSERT_EQ(file->AddColumn("Kunde", ctLink, 0, 0, "Kunden.dat", ""), 0);
    TCvdNamedDefs none;
    ASSERT_EQ(file->CreateFile(none, none), 0);
    EXPECT_EQ(file->DataOffset(), expected.size());
    file->Close();
  }
  test::Bytes written = fs.Contents("t.dat");
  ASSERT_GE(written.size(), expected.size());
  written.resize(expected.size());
  std::memcpy(expected.data() + checkBlock, written.data() + checkBlock, 80);
  EXPECT_EQ(test::ToHex(written.data(), written.size()),
            test::ToHex(expected.data(), expected.size()));

  fs.Contents("t.dat") = expected;
  auto file = newFile();
  TCvdNamedDefs keys;
  TCvdNamedDefs foreign;
  ASSERT_EQ(file->Open(false, true, keys, foreign), 0);
  EXPECT_EQ(file->DataOffset(), expected.size());
  EXPECT_EQ(file->Capacity(), kDefaultCapacity);
  EXPECT_EQ(file->LanguageDriver(), "");
  EXPECT_TRUE(file->IndexNames().empty());
  ASSERT_EQ(file->ColumnCount(), 3);
  EXPECT_EQ(file->GetColumnDefinition(1).EnumValues, u"rot\nblau");
  EXPECT_EQ(file->GetColumnDefinition(1).Length, 2);
  EXPECT_EQ(file->GetColumnDefinition(2).Flags, 2u | kcfFullFlags);
  EXPECT_EQ(file->RangeChecks(), (std::vector<TCvdRangeCheck>{{2, 1, 100}}));
  EXPECT_EQ(file->GetColumnDefinition(3).Target, "Kunden");
  EXPECT_EQ(keys.Count(), 0);
  EXPECT_EQ(foreign.Count(), 0);
  file->Close();
}

INSTANTIATE_TEST_SUITE_P(Levels, DataFileLayoutTest, testing::Values<int16_t>(4, 5),
                         [](const testing::TestParamInfo<int16_t>& info) {
                           return "Level" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace cvd

// Copies of a record of another table in three passes around the
// validation of defaults, key and field values, stored column bytes, the
// exchange and attachment of record buffers, and validation through the
// session's default accessor.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/foundation/base/buffer_codec.h"
#include "engine/foundation/base/precondition.h"
#include "engine/foundation/session/services.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/record/column_defs.h"
#include "engine/storage/testing/table/relation_doubles.h"

namespace cvd::test {
namespace {

// Source columns.
constexpr int kSrcNr = 1, kSrcPreis = 2, kSrcName = 3, kSrcNotiz = 4;
// Target columns.
constexpr int kCopyNr = 1, kPreis = 2, kSumme = 3, kKunde = 4, kNotiz = 5;
// What the target's validation computes into Summe.
constexpr int32_t kComputed = 99;

// Checks how values, stored column bytes and whole record buffers move between accessors and their
// relations, using two in-memory tables registered as 3 (source) and 4 (target). FillSource leaves
// a pending record on `from`; the copy tests open a new record on `to`, copy into it and compare
// what arrives. The target's validation hook notes its kind mask and the link value it finds, then
// writes 99 into Summe. Those marks show which values were copied before the validation and which
// after it.
class AccessorCopyTest : public ::testing::Test, protected TDoublesEnvironment {
 protected:
  AccessorCopyTest() {
    source = std::make_unique<TMemoryRelation>(*services, 4, "Quelle.dat");
    source->AddColumnPrototype(std::make_unique<TCvdColumnDef>("Nr", 0u, ctLongInt));
    source->AddColumnPrototype(std::make_unique<TCvdColumnDef>("Preis", 0u, ctFloat));
    source->AddColumnPrototype(std::make_unique<TCvdStringColumnDef>("Name", 20, 0u, ctString));
    source->AddColumnPrototype(std::make_unique<TCvdColumnDef>("Notiz", 0u, ctMemo));
    EXPECT_EQ(source->Open(false), 0);
    source->SetAccessMode(kamRights);
    // The number ties an accessor to its relation: `from` is made with 3 and `to` with 4, after
    // both relations are open and registered.
    session->Register(3, *source);

    target = std::make_unique<TMemoryRelation>(*services, 4, "Ziel.dat");
    target->AddColumnPrototype(std::make_unique<TCvdColumnDef>("Nr", 0u, ctLongInt));
    target->AddColumnPrototype(std::make_unique<TCvdColumnDef>("Preis", 0u, ctFloat));
    target->AddColumnPrototype(std::make_unique<TCvdColumnDef>("Summe", kcfComputed, ctLongInt));
    target->AddColumnPrototype(std::make_unique<TCvdColumnDef>("Kunde", 0u, ctLink));
    target->AddColumnPrototype(std::make_unique<TCvdColumnDef>("Notiz", 0u, ctMemo));
    EXPECT_EQ(target->Open(false), 0);
    target->SetAccessMode(kamRights);
    session->Register(4, *target);
    // The hook leaves its marks and the 99 in Summe before it answers, so they are there even when
    // validateResult is a failure. The test of a failing validation relies on that.
    target->onValidate = [this](uint8_t* buffer, uint8_t kindMask) -> int16_t {
      masks.push_back(kindMask);
      int32_t link = -1;
      target->GetLinkValue(buffer, kKunde, link);
      linkAtValidation.push_back(link);
      target->PutIntegerValue(buffer, kSumme, false, kComputed);
      return validateResult;
    };

    from = std::make_unique<TCvdAccessor>(*services, "Von", 3);
    to = std::make_unique<TCvdAccessor>(*services, "Nach", 4);
  }
  ~AccessorCopyTest() override {
    // The accessors go before the relations they stand on, so neither outlives its table.
    from.reset();
    to.reset();
    source.reset();
    target.reset();
  }

  // Builds the column map as 16-bit words: the pair count at offset 0, the source columns from
  // offset 2 and the target columns from offset 2002, with room for 1000 source entries in
  // between. The second pair (i = 1) thus has its source at 4 and its target at 2004. Unused
  // entries stay 0.
  static std::vector<uint8_t> Map(std::initializer_list<std::pair<int, int>> pairs) {
    std::vector<uint8_t> map(TCvdAccessor::kColumnMapSize, 0);
    ThvMemory::WriteSmallInt(map.data(), 0, static_cast<uint16_t>(pairs.size()));
    size_t i = 0;
    for (const auto& [s, t] : pairs) {
      ThvMemory::WriteSmallInt(map.data(), 2 + 2 * i, static_cast<uint16_t>(s));
      ThvMemory::WriteSmallInt(map.data(), 2 + 2 * (1000 + i), static_cast<uint16_t>(t));
      ++i;
    }
    return map;
  }

  // The record is not posted, so the copy tests read it from an insert still in progress. A failed
  // ASSERT here leaves only this helper; the calling test runs on.
  void FillSource() {
    ASSERT_EQ(from->NewRecord(), 0);
    ASSERT_EQ(from->SetAsString(kSrcNr, "42", false), 0);
    ASSERT_EQ(from->SetAsString(kSrcPreis, "2.5", false), 0);
    ASSERT_EQ(from->SetAsString(kSrcName, "7", false), 0);
    ASSERT_EQ(from->SetMemo(kSrcNotiz, "Hallo"), 0);
  }

  // Reads the pending record of `to` through the relation, so no conversion by the accessor can
  // hide a wrong stored value.
  int32_t TargetInt(int column) {
    int32_t value = 0;
    target->GetIntegerValue(to->GetRecordBuffer(), column, value);
    return value;
  }

  std::unique_ptr<TMemoryRelation> source;
  std::unique_ptr<TMemoryRelation> target;
  std::unique_ptr<TCvdAccessor> from;
  std::unique_ptr<TCvdAccessor> to;
  std::vector<uint8_t> masks;
  std::vector<int32_t> linkAtValidation;
  int16_t validateResult = 0;
};

TEST_F(AccessorCopyTest, CopyValuesFromCopiesAroundTheValidationOfDefaults) {
  FillSource();
  ASSERT_EQ(to->NewRecord(), 0);
  // NewRecord has already run the hook once; without clearing, its marks would be counted with
  // those of the copy.
  masks.clear();
  linkAtValidation.clear();
  // Source Nr goes to two targets: the plain column Nr and the computed column Summe, where the
  // hook's 99 competes with the copied 42. Name holds the text "7", which the Link column Kunde
  // takes as a key.
  const auto map = Map({{kSrcNr, kCopyNr},
                        {kSrcPreis, kPreis},
                        {kSrcNr, kSumme},
                        {kSrcName, kKunde},
                        {kSrcNotiz, kNotiz}});
  const int16_t answer = to->CopyValuesFrom(*from, map);

  // The key text reaches the Link column only after the validation: the
  // reference answer is that of setting the same text on a fresh record.
  ASSERT_EQ(masks, std::vector<uint8_t>{6});
  EXPECT_EQ(linkAtValidation, std::vector<int32_t>{0});
  // This accessor works on relation 4 as well, so its NewRecord runs the same hook. The marks of
  // the copy therefore have to be checked before this point.
  TCvdAccessor reference(*services, "Referenz", 4);
  ASSERT_EQ(reference.NewRecord(), 0);
  TCvdVariant text;
  SetVariantString(text, u"7", false);
  const int16_t expected = reference.SetValue(kKunde, text);
  // The expected answer is that of a direct SetValue and not a fixed code, so the test holds
  // whatever the key text resolves to.
  EXPECT_EQ(answer, expected);
  int32_t link = 0, referenceLink = 0;
  target->GetLinkValue(to->GetRecordBuffer(), kKunde, link);
  target->GetLinkValue(reference.GetRecordBuffer(), kKunde, referenceLink);
  EXPECT_EQ(link, referenceLink);

  EXPECT_EQ(TargetInt(kCopyNr), 42);
  EXPECT_EQ(TargetInt(kSumme), 42) << "the copied value wins over the computed one";
  double preis = 0;
  target->GetFloatValue(to->GetRecordBuffer(), kPreis, preis);
  // 2.5 has an exact binary form, so the comparison needs no tolerance.
  EXPECT_EQ(preis, 2.5);
  std::string memo;
  ASSERT_EQ(to->ReadMemo(kNotiz, memo, -1), 0);
  EXPECT_EQ(memo, "Hallo");
}

// A failure code from the validation comes back unchanged and ends the copy between the passes,
// without undoing what the first pass wrote. A malformed map is refused with -100.
TEST_F(AccessorCopyTest, CopyValuesFromStopsAtAFailingValidationOrMap) {
  FillSource();
  ASSERT_EQ(to->NewRecord(), 0);
  validateResult = -47;
  EXPECT_EQ(to->CopyValuesFrom(*from, Map({{kSrcNr, kCopyNr}, {kSrcNr, kSumme}})), -47);
  EXPECT_EQ(TargetInt(kCopyNr), 42) << "the first pass ran";
  EXPECT_EQ(TargetInt(kSumme), kComputed) << "the second pass did not";

  validateResult = 0;
  auto oversized = Map({});
  // The source list has 1000 entries before the target list begins, so 1001 is the smallest count
  // that does not fit.
  ThvMemory::WriteSmallInt(oversized.data(), 0, 1001);
  EXPECT_EQ(to->CopyValuesFrom(*from, oversized), -100);
  const auto map = Map({{kSrcNr, kCopyNr}});
  // The map must have its full size even if its count is small: one byte less is refused, although
  // the single pair lies well inside.
  EXPECT_EQ(to->CopyValuesFrom(*from, {map.data(), map.size() - 1}), -100);
}

TEST_F(AccessorCopyTest, GetKeyOrFieldValueAndColumnBytes) {
  FillSource();
  TCvdVariant value;
  // Outside index order every mode reads the field; Mode 3 answers 0.
  for (const uint16_t mode : {1, 2, 3}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(from->GetKeyOrFieldValue(mode, kSrcNr, value), mode == 3 ? 0 : 1);
    EXPECT_EQ(value.ValueType(), mtInteger);
    EXPECT_EQ(from->GetKeyOrFieldValue(mode, kSrcNotiz, value), mode == 3 ? 0 : 1);
    EXPECT_EQ(value.ValueType(), mtString) << "a memo becomes a string value";
  }

  // The buffer is longer than the stored value, and its 0xEE fill shows where the writing stopped.
  std::vector<uint8_t> bytes(8, 0xEE);
  int16_t present = -1;
  ASSERT_EQ(from->GetColumnBytes(kSrcNr, bytes, present), 0);
  EXPECT_EQ(present, 1);
  EXPECT_EQ(ThvMemory::ReadInteger(bytes.data(), 0), 42);
  // ColumnSize includes the null indicator byte where the column has one, but GetColumnBytes hands
  // out the value alone. A 5-byte column with an indicator would give 4 bytes.
  const size_t size =
      static_cast<size_t>(source->ColumnSize(kSrcNr)) - (source->HasNullIndicator(kSrcNr) ? 1 : 0);
  EXPECT_EQ(bytes[size], 0xEE) << "nothing past the stored bytes";
  ASSERT_EQ(from->SetAsString(kSrcNr, "", true), 0);
  ASSERT_EQ(from->GetColumnBytes(kSrcNr, bytes, present), 0);
  // Without an indicator the record has no way to mark the column as null, so it still counts as
  // present.
  EXPECT_EQ(present, source->HasNullIndicator(kSrcNr) ? 0 : 1);
  // One byte too few is refused as a whole; the untouched fill proves that no partial value was
  // written.
  std::vector<uint8_t> shortBuffer(size - 1, 0xEE);
  EXPECT_EQ(from->GetColumnBytes(kSrcNr, shortBuffer, present), -100);
  EXPECT_EQ(shortBuffer, std::vector<uint8_t>(size - 1, 0xEE));
}

TEST_F(AccessorCopyTest, ExchangeAndAttachRecordBuffers) {
  const size_t size = static_cast<size_t>(source->GetRecordSize());
  // Posts Nr 10 as record 1 and Nr 20 as record 2; the values that come back from the exchanges
  // below are recognised by these numbers.
  for (int i = 1; i <= 2; ++i) {
    ASSERT_EQ(from->NewRecord(), 0);
    ASSERT_EQ(from->SetAsString(kSrcNr, std::to_string(i * 10), false), 0);
    ASSERT_EQ(from->Post(), 0);
  }
  ASSERT_EQ(from->GotoRecord(1), 0);
  ASSERT_EQ(from->LoadRecord(), 0);
  int32_t nr = 0;

  // Browsing: RecordBuffer is swapped and counts as loaded.
  std::vector<uint8_t> image(size, 0);
  source->PutIntegerValue(image.data(), kSrcNr, false, 77);
  from->ExchangeRecordBuffer(image);
  EXPECT_TRUE(from->RecordLoaded());
  source->GetIntegerValue(from->GetRecordBuffer(), kSrcNr, nr);
  EXPECT_EQ(nr, 77);
  source->GetIntegerValue(image.data(), kSrcNr, nr);
  EXPECT_EQ(nr, 10) << "the previous buffer comes back";

  // Editing: EditBuffer is swapped, RecordBuffer stays.
  ASSERT_EQ(from->GotoRecord(2), 0);
  ASSERT_EQ(from->Edit(), 0);
  // `image` still holds the buffer returned by the first exchange; only its Nr is changed, to 55.
  source->PutIntegerValue(image.data(), kSrcNr, false, 55);
  from->ExchangeRecordBuffer(image);
  // While editing, GetRecordBuffer hands out the edited image. So 55 shows here, and the 20 that
  // Edit had loaded comes back in `image`.
  source->GetIntegerValue(from->GetRecordBuffer(), kSrcNr, nr);
  EXPECT_EQ(nr, 55);
  source->GetIntegerValue(image.data(), kSrcNr, nr);
  EXPECT_EQ(nr, 20);
  // Attaching while editing replaces the edited image.
  source->PutIntegerValue(image.data(), kSrcNr, false, 66);
  from->AttachRecordBuffer(image);
  source->GetIntegerValue(from->GetRecordBuffer(), kSrcNr, nr);
  EXPECT_EQ(nr, 66);
  from->Cancel();

  // Browsing: the same image keeps the record loaded, another one does not.
  ASSERT_EQ(from->GotoRecord(1), 0);
  std::vector<uint8_t> current(size);
  from->CopyRecordTo(current);
  from->AttachRecordBuffer(current);
  EXPECT_TRUE(from->RecordLoaded());
  source->PutIntegerValue(current.data(), kSrcNr, false, 88);
  // Both calls pass the same vector, so it is the changed content and not the address that makes
  // the record count as not loaded.
  from->AttachRecordBuffer(current);
  EXPECT_FALSE(from->RecordLoaded());

  std::vector<uint8_t> wrong(size + 1);
  // The size must match the record exactly; a wrong one throws and gives no error code.
  EXPECT_THROW(from->ExchangeRecordBuffer(wrong), EhvPreconditionFailed);
}

// Validation hands the caller's buffer to the relation and copies it into no
// accessor: the expressions see it through the evaluation's own exchange.
TEST_F(AccessorCopyTest, ValidationTakesTheBufferAndLeavesEveryAccessorAlone) {
  // The session's default accessor stands on the same relation that is validated, so a copy of the
  // buffer into it would show in its own record.
  TCvdAccessor defaultAccessor(*services, "Session_Default", 4);
  defaultAccessor.SetDefault(true);
  std::vector<int32_t> seen;
  std::vector<const uint8_t*> buffers;
  // Replaces the fixture's hook and keeps the address besides the value, because equal values
  // alone would not rule out a copy.
  target->onValidate = [&](uint8_t* buffer, uint8_t) -> int16_t {
    int32_t nr = 0;
    target->GetIntegerValue(buffer, kCopyNr, nr);
    seen.push_back(nr);
    buffers.push_back(buffer);
    return 0;
  };
  std::vector<uint8_t> buffer(static_cast<size_t>(target->GetRecordSize()), 0);
  target->PutIntegerValue(buffer.data(), kCopyNr, false, 5);
  ASSERT_EQ(defaultAccessor.NewRecord(), 0);
  // 3 differs from the 5 in the caller's buffer, so the two records cannot be mistaken for each
  // other.
  target->PutIntegerValue(defaultAccessor.GetRecordBuffer(), kCopyNr, false, 3);
  seen.clear();
  buffers.clear();

  EXPECT_EQ(ValidateRecord(*services, 4, buffer.data(), 6), 0);
  EXPECT_EQ(seen, std::vector<int32_t>{5});
  EXPECT_EQ(buffers, std::vector<const uint8_t*>{buffer.data()});
  int32_t own = 0;
  target->GetIntegerValue(defaultAccessor.GetRecordBuffer(), kCopyNr, own);
  EXPECT_EQ(own, 3);
  // The insert begun on the default accessor is still pending, so the validation changed neither
  // its record nor its state.
  EXPECT_EQ(defaultAccessor.State(), TCvdAccessor::kInsert);

  // An accessor's append validates its own buffer once.
  seen.clear();
  ASSERT_EQ(to->NewRecord(), 0);
  ASSERT_EQ(to->SetAsString(kCopyNr, "12", false), 0);
  ASSERT_EQ(to->Post(), 0);
  EXPECT_EQ(seen, (std::vector<int32_t>{0, 12}));  // the new record (7), then the append (6)
  EXPECT_EQ(ValidateRecord(*services, 9, buffer.data(), 6), -88) << "no relation under 9";
}

}  // namespace
}  // namespace cvd::test

// Typed column values: GetColumnData over every type and form at levels 1
// and 4, each cell with exactly the room it needs and one byte less, the
// range ends of each type, and SetColumnValue's rules through the solver
// double.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <variant>

#include "engine/foundation/base/buffer_codec.h"
#include "engine/foundation/text/code_page.h"
#include "engine/foundation/time/date_time.h"
#include "engine/storage/record/field_codec.h"
#include "engine/storage/record/field_variant.h"
#include "engine/storage/testing/table/relation_doubles.h"

namespace cvd::test {
namespace {

using namespace CvdFieldCodec;
using Bytes = std::vector<uint8_t>;

// Guard bytes fill every destination and reach 16 bytes past the size the call is told about, so a
// write beyond Size changes a byte that the test compares.
constexpr uint8_t kGuard = 0xA5;
constexpr size_t kGuardBytes = 16;

// A GUID and its brace text, written by hand: the first field and the two
// 16-bit fields are stored little-endian.
const TGuid kGuid = {0x78, 0x56, 0x34, 0x12, 0xBC, 0x9A, 0xF0, 0xDE,
                     0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
// The last eight bytes are printed in stored order, unlike the first three fields. The text is 38
// characters, so as zero-terminated or length-byte text it needs 39 bytes, and as counted UTF-16
// it needs 78.
constexpr std::string_view kGuidText = "{12345678-9ABC-DEF0-0123-456789ABCDEF}";

// Days since 30.12.1899, the OLE date, by the standard calendar.
double OleDays(int y, unsigned m, unsigned d) {
  using namespace std::chrono;
  // Subtracting two sys_days gives whole days, so leap years are counted by the library and not by
  // the code under test. 1 February 2001 gives 36923.
  return static_cast<double>(
      (sys_days{year{y} / month{m} / day{d}} - sys_days{year{1899} / December / day{30}}).count());
}

// The bytes of a value as the machine holds it in memory, to compare with what GetColumnData
// copies out. The type argument fixes the width: Raw<int32_t>(200) is four bytes, Raw<double>(200)
// eight.
template <typename T>
Bytes Raw(T v) {
  Bytes b(sizeof v);
  std::memcpy(b.data(), &v, sizeof v);
  return b;
}

// The forms a cell can have; each knows the room it needs and what a
// smaller buffer gets.
struct Refused {};  // -14 whatever the size
// Differs from Refused in that the call must succeed: Expected answers an empty byte list here,
// and nullopt for a refusal.
struct Nothing {};  // 0, nothing written
struct Fixed {      // exactly these bytes; less room: -14
  Bytes bytes;
};
// A small buffer is not an error as long as minSize is met. "Gruen" with 4 bytes of room becomes
// "Gru" and the zero. The Char column sets minSize to 2, so with one byte it is refused instead of
// giving an empty text.
struct Text8 {  // zero-terminated, cut to Size - 1; less than MinSize: -14
  std::string text;
  int32_t minSize = 1;
};
// The length byte holds the count after the cut, not the full length: "Gruen" with 4 bytes of room
// becomes 3, G, r, u.
struct Short {  // length byte, cut to Size - 1; less than MinSize: -14
  std::string text;
  int32_t minSize = 1;
};
// maxChars turns the room in bytes into the number of UTF-16 units that may be copied. It is a
// function because the column types follow different formulas, some of which leave bytes unused.
struct WideZ {  // zero-terminated UTF-16; MaxChars(Size); MinSize
  std::u16string text;
  int32_t (*maxChars)(int32_t);
  int32_t minSize;
};
// There is no minSize here, so for positive sizes a small room shortens the text, and the count in
// front tells how many units remain.
struct Counted {  // 16-bit count and UTF-16 units; MaxChars(Size)
  std::u16string text;
  int32_t (*maxChars)(int32_t);
};
using Form = std::variant<Refused, Nothing, Fixed, Text8, Short, WideZ, Counted>;

// For a room of 14 bytes this gives 5 units and for 13 it gives 4. Below 4 bytes the result is
// negative, so Expected clamps it to zero.
int32_t HalfMinusTwo(int32_t size) { return size / 2 - 2; }
// Takes off the two count bytes first: 78 bytes hold the 38 units of the GUID text, 77 hold only
// 37.
int32_t HalfOfRest(int32_t size) { return (size - 2) / 2; }
int32_t HalfOfOneLess(int32_t size) { return (size - 1) / 2; }
int32_t One(int32_t) { return 1; }

// Builds the expected UTF-16 bytes with the low byte first. The count in front is in units, not
// bytes, and does not include a terminator, so five units with a count take 12 bytes.
Bytes Wide(std::u16string_view t, bool counted, bool terminated) {
  Bytes b;
  if (counted) b = {static_cast<uint8_t>(t.size()), static_cast<uint8_t>(t.size() >> 8)};
  for (char16_t c : t) {
    b.push_back(static_cast<uint8_t>(c));
    b.push_back(static_cast<uint8_t>(c >> 8));
  }
  if (terminated) b.insert(b.end(), {0, 0});
  return b;
}

// The room a form needs.
int32_t Needed(const Form& f) {
  if (auto* x = std::get_if<Fixed>(&f)) return static_cast<int32_t>(x->bytes.size());
  // An empty text still needs one byte for its zero, or for its length byte in the Short form
  // below.
  if (auto* x = std::get_if<Text8>(&f))
    return std::max(static_cast<int32_t>(x->text.size() + 1), x->minSize);
  if (auto* x = std::get_if<Short>(&f))
    return std::max(static_cast<int32_t>(x->text.size() + 1), x->minSize);
  if (auto* x = std::get_if<WideZ>(&f)) {
    // Searches upward for the smallest room that takes the whole text, because the formulas round
    // and cannot simply be inverted. Both conditions count: for the five units of the wide string
    // the terminated text takes 12 bytes, but HalfMinusTwo allows five units only from 14 on.
    int32_t size = x->minSize;
    while (x->maxChars(size) < static_cast<int32_t>(x->text.size()) ||
           size < static_cast<int32_t>(x->text.size() + 1) * 2)
      ++size;
    return size;
  }
  if (auto* x = std::get_if<Counted>(&f)) {
    // Starts at 2, the size of the count itself. No separate test of the byte length is made; the
    // formula alone decides.
    int32_t size = 2;
    while (x->maxChars(size) < static_cast<int32_t>(x->text.size())) ++size;
    return size;
  }
  // Refused and Nothing do not depend on the room, so any positive size serves; the test then
  // tries 8 and 7.
  return 8;
}

// What Size bytes of room receive; nullopt for -14.
std::optional<Bytes> Expected(const Form& f, int32_t size) {
  if (std::holds_alternative<Refused>(f)) return std::nullopt;
  if (std::holds_alternative<Nothing>(f)) return Bytes{};
  if (auto* x = std::get_if<Fixed>(&f)) {
    if (size < static_cast<int32_t>(x->bytes.size()) || size <= 0) return std::nullopt;
    return x->bytes;
  }
  // Must come before the cuts below. They use size - 1 as a size_t, and a size of 0 would turn
  // that into a huge number and keep the whole text.
  if (size <= 0) return std::nullopt;
  if (auto* x = std::get_if<Text8>(&f)) {
    if (size < x->minSize) return std::nullopt;
    Bytes b(x->text.begin(), x->text.begin() + std::min<size_t>(x->text.size(), size - 1));
    b.push_back(0);
    return b;
  }
  if (auto* x = std::get_if<Short>(&f)) {
    if (size < x->minSize) return std::nullopt;
    // The shortened length goes into the length byte as well as into the copy, so both always
    // agree.
    const size_t n = std::min<size_t>(x->text.size(), size - 1);
    Bytes b{static_cast<uint8_t>(n)};
    b.insert(b.end(), x->text.begin(), x->text.begin() + n);
    return b;
  }
  if (auto* x = std::get_if<WideZ>(&f)) {
    if (size < x->minSize) return std::nullopt;
    // The clamp has to happen before the conversion to size_t: HalfMinusTwo(2) is -1, which would
    // otherwise become a huge count. Clamped, the result is just the terminator.
    const size_t n = std::min<size_t>(x->text.size(), std::max(0, x->maxChars(size)));
    return Wide(std::u16string_view(x->text).substr(0, n), false, true);
  }
  auto& c = std::get<Counted>(f);
  const size_t n = std::min<size_t>(c.text.size(), std::max(0, c.maxChars(size)));
  return Wide(std::u16string_view(c.text).substr(0, n), true, false);
}

// One relation with a column for each type code and one filled record, at the level given by the
// test parameter. Columns are numbered from 1, so type code t is column t + 1. Fill and the big
// table both count on that order, and a new column can therefore only go at the end.
class ColumnDataTest : public ::testing::TestWithParam<uint16_t> {
 protected:
  ColumnDataTest() : services(1), relation(services, GetParam(), "werte.dat") {
    const int level = GetParam();
    auto add = [&](std::unique_ptr<TCvdColumnDef> def) {
      // From level 4 on the columns are made nullable, which can change their layout. That is why
      // the tests ask the column definition for offset, size and null indicator and never write
      // them down.
      if (level >= 4) def->SetNullable(level);
      relation.AddColumnPrototype(std::move(def));
    };
    add(std::make_unique<TCvdStringColumnDef>("c0", 1, 0u, ctChar));
    add(std::make_unique<TCvdStringColumnDef>("c1", 20, 0u, ctString));
    add(std::make_unique<TCvdColumnDef>("c2", 0u, ctSmallInt));
    add(std::make_unique<TCvdNumberColumnDef>("c3", 2, 0u, ctFloat));
    add(std::make_unique<TCvdColumnDef>("c4", 0u, ctByte));
    add(std::make_unique<TCvdColumnDef>("c5", 0u, ctBoolean));
    add(std::make_unique<TCvdColumnDef>("c6", 0u, ctDate));
    add(std::make_unique<TCvdColumnDef>("c7", 0u, ctMemo));
    // The stored enum value counts from 1: Fill writes 2, and the text read back is "Gruen", the
    // second name.
    const std::vector<std::string> colours = {"Rot", "Gruen", "Blau"};
    add(std::make_unique<TCvdEnumColumnDef>("c8", &colours, 0u, ctEnum));
    add(std::make_unique<TCvdRecordIdColumnDef>("c9", "", 0u, ctAutoInc));
    add(std::make_unique<TCvdAdlColumnDef>("c10", "ziel", 0u, ctLink));
    add(std::make_unique<TCvdColumnDef>("c11", 0u, ctBlob));
    add(std::make_unique<TCvdAdlColumnDef>("c12", "rel", 0u, ctRelation));
    add(std::make_unique<TCvdTimeColumnDef>("c13", 4, 0u, ctTime));
    add(std::make_unique<TCvdColumnDef>("c14", 0u, ctFormPlaceholder14));
    add(std::make_unique<TCvdColumnDef>("c15", 0u, ctFormPlaceholder15));
    add(std::make_unique<TCvdColumnDef>("c16", 0u, ctLongInt));
    add(std::make_unique<TCvdColumnDef>("c17", 0u, ctTimeStamp));
    add(std::make_unique<TCvdStringColumnDef>("c18", 10, 0u, ctWideString));
    add(std::make_unique<TCvdColumnDef>("c19", 0u, ctWideMemo));
    add(std::make_unique<TCvdColumnDef>("c20", 0u, ctLargeInt));
    add(std::make_unique<TCvdColumnDef>("c21", 0u, ctGuid));
    EXPECT_EQ(relation.Open(false), 0);
    // The record can be sized only after Open. It starts as zeros, and Fill then writes at the
    // offsets of the opened relation, so the three steps must keep this order.
    record.assign(relation.GetRecordSize(), 0);
    Fill();
  }

  uint32_t Off(int c) { return relation.GetColumnDef(c).Offset(); }
  uint16_t Sz(int c) { return relation.GetColumnDef(c).Size(); }
  bool Nul(int c) { return relation.GetColumnDef(c).HasNullIndicator(); }
  int16_t Lvl() { return static_cast<int16_t>(GetParam()); }

  // Writes the values with the field codec directly and not through SetColumnValue, so the reading
  // tests don't depend on the setter. Columns 13, 15 and 16 (relation and the two placeholders)
  // stay zero. It is a separate void function because gtest's ASSERT macros can't be used in a
  // constructor.
  void Fill() {
    uint8_t* r = record.data();
    PutCharField(r, Off(1), Sz(1), false, '\xC4', Lvl(), Nul(1));  // Ä
    PutStringField(r, Off(2), Sz(2), false,
                   "Gr\xFC\xDF"
                   "e",
                   Lvl(), Nul(2));
    PutSmallIntField(r, Off(3), Sz(3), false, -1234, Lvl(), Nul(3));
    ASSERT_EQ(PutFloatField(r, Off(4), Sz(4), false, 12.5, Lvl(), Nul(4)), 0);
    PutByteField(r, Off(5), Sz(5), false, 200, Lvl(), Nul(5));
    PutByteField(r, Off(6), Sz(6), false, 1, Lvl(), Nul(6));
    PutIntegerField(r, Off(7), Sz(7), false, EncodeDatePacked(2001, 2, 1), Lvl(), Nul(7));
    PutIntegerField(r, Off(8), Sz(8), false, 7, Lvl(), Nul(8));
    PutByteField(r, Off(9), Sz(9), false, 2, Lvl(), Nul(9));
    PutIntegerField(r, Off(10), Sz(10), false, 42, Lvl(), Nul(10));
    PutLinkField(r, Off(11), false, 17);
    PutIntegerField(r, Off(12), Sz(12), false, 3, Lvl(), Nul(12));
    // 12:30:15.250 is 45,015,250 milliseconds since midnight, the number the integer form of this
    // column must give.
    PutTimeField(r, Off(14), Sz(14), false,
                 (12 * 3600 + 30 * 60 + 15) * kTicksPerSecond + 250 * kTicksPerMillisecond, Lvl(),
                 Nul(14));
    // Does not fit into 16 bits, so a reader that took only a SmallInt would be noticed.
    PutIntegerField(r, Off(17), Sz(17), false, -70000, Lvl(), Nul(17));
    // 43,200,000 milliseconds are twelve hours, so the double form of this column is the date's
    // day number plus 0.5.
    PutTimeStampField(r, Off(18), Sz(18), false,
                      TCvdTimeStamp{EncodeDatePacked(2001, 2, 1), 43'200'000}, Lvl(), Nul(18));
    PutWideStringField(r, Off(19), Sz(19), false, u"\u03A9mega", Lvl(), Nul(19));
    // Zero stands for a memo without a block: reading it succeeds but reports no value.
    PutIntegerField(r, Off(20), Sz(20), false, 0, Lvl(), Nul(20));
    // Needs more than 32 bits. The 32-bit form keeps the low half, 0x23456789, while the text
    // forms give the full number 4886718345.
    PutLargeIntField(r, Off(21), Sz(21), false, 0x123456789LL, Lvl(), Nul(21));
    PutGuidField(r, Off(22), Sz(22), false, kGuid, Lvl(), Nul(22));
  }

  // Declared before relation because members are built in this order and destroyed in reverse: the
  // relation is constructed with a reference to the services.
  TCvdServices services;
  TMemoryRelation relation;
  Bytes record;
};

// Runs through 22 types and 7 kinds, each with the room that Needed computes and with one byte
// less, and compares the outcome with Expected. For the enum text "Gruen" the sizes are 6 and 5,
// and the second gives "Grue" with its zero.
TEST_P(ColumnDataTest, EveryTypeInEveryForm) {
  // Below level 2 text is stored in the OEM code page and a float takes 6 bytes instead of 8. The
  // raw and numeric forms of the Char column therefore expect the converted byte, while its text
  // forms expect the ANSI character at both levels.
  const bool old = GetParam() < 2;
  const uint8_t storedA = old ? AnsiToOemChar(0xC4) : 0xC4;
  std::string storedText =
      "Gr\xFC\xDF"
      "e";
  if (old) AnsiToOemStr(storedText);
  // The stored bytes are taken from the record itself, so for these three types the raw kind is
  // checked as a plain copy. Whether they mean the right value is checked by the double and text
  // kinds in the same row.
  Bytes floatStored(record.begin() + Off(4), record.begin() + Off(4) + (old ? 6 : 8));
  Bytes timeStored(record.begin() + Off(14), record.begin() + Off(14) + Sz(14));
  Bytes stampStored(record.begin() + Off(18), record.begin() + Off(18) + 8);
  const int32_t packed = EncodeDatePacked(2001, 2, 1);
  const double ole = OleDays(2001, 2, 1);
  const Form X = Refused{};
  const std::u16string guidWide(kGuidText.begin(), kGuidText.end());
  const std::string stampText = "01.02.2001_12:00:00.000";

  // Rows: column types 0..21; columns: kinds 0..6.
  const std::vector<std::array<Form, 7>> table = {
      /* 0 Char */ {Fixed{{storedA}}, Fixed{Raw<int32_t>(storedA)}, Fixed{Raw<double>(storedA)},
                    Text8{"\xC4", 2}, Short{"\xC4", 2}, WideZ{u"\u00C4", One, 4}, X},
      /* 1 string */
      {Short{storedText}, X, X,
       Text8{"Gr\xFC\xDF"
             "e"},
       Short{"Gr\xFC\xDF"
             "e"},
       X, X},
      /* 2 SmallInt */
      {Fixed{Raw<int16_t>(-1234)}, Fixed{Raw<int32_t>(-1234)}, Fixed{Raw<double>(-1234)},
       Text8{"-1234"}, Short{"-1234"}, X, X},
      /* 3 Float */
      {Fixed{floatStored}, X, Fixed{Raw<double>(12.5)}, Text8{"12.500000000000000"}, Short{"12.50"},
       X, X},
      /* 4 Byte */
      {Fixed{{200}}, Fixed{Raw<int32_t>(200)}, Fixed{Raw<double>(200)}, Text8{"200"}, Short{"200"},
       X, X},
      /* 5 Boolean */
      {Fixed{{1}}, Fixed{Raw<int32_t>(1)}, Fixed{Raw<double>(1)}, Text8{"True"}, Short{"True"}, X,
       X},
      /* 6 Date */
      {Fixed{Raw<int32_t>(packed)}, Fixed{Raw<int32_t>(packed)}, Fixed{Raw<double>(ole)},
       Text8{"01.02.2001"}, Short{"01.02.2001"}, X, X},
      /* 7 Memo */
      {Fixed{Raw<int32_t>(7)}, Fixed{Raw<int32_t>(7)}, X, Text8{"Memo"}, Short{"Memo"}, X, X},
      /* 8 Enum */ {Fixed{{2}}, Fixed{Raw<int32_t>(2)}, X, Text8{"Gruen"}, Short{"Gruen"}, X, X},
      /* 9 AutoInc */
      {Fixed{Raw<int32_t>(42)}, Fixed{Raw<int32_t>(42)}, Fixed{Raw<double>(42)}, X, Short{"42"}, X,
       X},
      /* 10 Link */
      {Fixed{Raw<int32_t>(17)}, Fixed{Raw<int32_t>(17)}, X, Text8{"17"}, Short{"17"}, X, X},
      /* 11 Blob */
      {Fixed{Raw<int32_t>(3)}, Fixed{Raw<int32_t>(3)}, X, Text8{"(BLOB)"}, Short{"(BLOB)"}, X, X},
      /* 12 Relation */ {Nothing{}, X, X, Text8{""}, Short{""}, WideZ{u"", HalfOfOneLess, 2}, X},
      /* 13 Time */
      {Fixed{timeStored}, Fixed{Raw<int32_t>(45'015'250)},
       Fixed{Raw<double>((12 * 3600 + 30 * 60 + 15.25) / 86400.0)}, Text8{"12:30:15.250"},
       Short{"12:30:15.250"}, X, X},
      /* 14 */ {X, X, X, X, X, X, X},
      /* 15 */ {X, X, X, X, X, X, X},
      /* 16 LongInt */
      {Fixed{Raw<int32_t>(-70000)}, Fixed{Raw<int32_t>(-70000)}, X, Text8{"-70000"},
       Short{"-70000"}, X, X},
      /* 17 TimeStamp */
      {Fixed{stampStored}, X, Fixed{Raw<double>(ole + 0.5)}, Text8{stampText}, Short{stampText}, X,
       X},
      /* 18 WideString */
      {Counted{u"\u03A9mega", HalfMinusTwo}, X, X, Text8{"?mega"}, Short{"?mega"},
       WideZ{u"\u03A9mega", HalfMinusTwo, 2}, X},
      /* 19 WideMemo */
      {Fixed{Raw<int32_t>(0)}, Fixed{Raw<int32_t>(0)}, X, Text8{""}, Short{""}, X, X},
      /* 20 LargeInt */
      {Fixed{Raw<int64_t>(0x123456789LL)}, Fixed{Raw<int32_t>(0x23456789)}, X, Text8{"4886718345"},
       Short{"4886718345"}, X, Fixed{Raw<int64_t>(0x123456789LL)}},
      /* 21 GUID */
      {Fixed{Bytes(kGuid.begin(), kGuid.end())}, X, X, Text8{std::string(kGuidText)},
       Short{std::string(kGuidText)}, Counted{guidWide, HalfOfRest}, X},
  };
  ASSERT_EQ(table.size(), 22u);
  for (int type = 0; type < 22; ++type) {
    const int column = type + 1;
    // Relation and WideMemo columns succeed but report no value. For types 14 and 15 every kind is
    // refused, so their entry here is never compared.
    const uint32_t present = (type == 12 || type == 14 || type == 15 || type == 19) ? 0 : 1;
    for (uint16_t kind = 0; kind < 7; ++kind) {
      const Form& form = table[static_cast<size_t>(type)][kind];
      const int32_t need = Needed(form);
      for (int32_t size : {need, need - 1}) {
        Bytes dest(static_cast<size_t>(std::max(size, 0)) + kGuardBytes, kGuard);
        // 99 is neither of the two answers the call gives, so it shows whether a refused call left
        // the variable alone.
        uint32_t hasValue = 99;
        const int16_t result =
            relation.GetColumnData(record.data(), column, kind, dest.data(), size, hasValue);
        const std::optional<Bytes> expected = Expected(form, size);
        SCOPED_TRACE("type " + std::to_string(type) + " kind " + std::to_string(kind) + " size " +
                     std::to_string(size));
        // A refusal must have no side effects: the value flag and the whole buffer, including the
        // part inside the allowed room, stay as they were.
        if (!expected) {
          EXPECT_EQ(result, -14);
          EXPECT_EQ(hasValue, 99u);
          EXPECT_TRUE(std::all_of(dest.begin(), dest.end(), [](uint8_t b) { return b == kGuard; }));
          continue;
        }
        ASSERT_EQ(result, 0);
        EXPECT_EQ(hasValue, present);
        // Compares only the bytes the form defines. A successful result can be shorter than its
        // room: the wide string fills 12 of 14 bytes. What lies between its end and Size is left
        // open, and the guard is required only from Size on.
        EXPECT_EQ(Bytes(dest.begin(), dest.begin() + static_cast<ptrdiff_t>(expected->size())),
                  *expected);
        EXPECT_TRUE(std::all_of(dest.begin() + static_cast<ptrdiff_t>(std::max(size, 0)),
                                dest.end(), [](uint8_t b) { return b == kGuard; }));
      }
    }
  }
}

// Reads from a record of zeros, in which the date, blob and GUID columns hold no value. The call
// still answers 0 and writes an empty form; only hasValue tells the caller that nothing was there.
TEST_P(ColumnDataTest, NoValueForms) {
  Bytes empty(record.size(), 0);
  uint32_t hasValue = 99;
  // Starts at -1 so that the 0.0 expected below must really have been written.
  double d = -1;
  ASSERT_EQ(relation.GetColumnData(empty.data(), 7, kcdDouble, &d, 8, hasValue), 0);
  EXPECT_EQ(d, 0.0);  // no date
  EXPECT_EQ(hasValue, 0u);
  char text[8] = {};
  ASSERT_EQ(relation.GetColumnData(empty.data(), 12, kcdShortString, text, 8, hasValue), 0);
  // The first byte is the length, so the text starts at the second. An empty blob reads "(Blob)",
  // a filled one "(BLOB)" as in the table above.
  EXPECT_EQ(std::string(text + 1, static_cast<size_t>(text[0])), "(Blob)");
  EXPECT_EQ(hasValue, 0u);
  // Only level 4 has nullable columns here, so only there can a zero record mean a NULL GUID.
  // Eight bytes of room are enough because the text is empty.
  if (GetParam() >= 4) {
    ASSERT_EQ(relation.GetColumnData(empty.data(), 22, kcdText, text, 8, hasValue), 0);
    EXPECT_EQ(text[0], 0);  // a NULL GUID has no brace text
    EXPECT_EQ(hasValue, 0u);
  }
  // Zero and negative sizes are refused before anything is written, so v keeps its 5.
  int32_t v = 5;
  EXPECT_EQ(relation.GetColumnData(empty.data(), 3, kcdInt32, &v, 0, hasValue), -14);
  EXPECT_EQ(relation.GetColumnData(empty.data(), 3, kcdInt32, &v, -4, hasValue), -14);
  EXPECT_EQ(v, 5);
}

// The getters return whole strings instead of filling a buffer. The result is false where no text
// can be given: a wide memo without a block, or a column of a placeholder type.
TEST_P(ColumnDataTest, TextsOfTheGetters) {
  std::string text;
  EXPECT_TRUE(relation.GetValueText(record.data(), 6, text));
  EXPECT_EQ(text, "True");
  EXPECT_TRUE(relation.GetValueText(record.data(), 9, text));
  EXPECT_EQ(text, "Gruen");
  EXPECT_TRUE(relation.GetValueText(record.data(), 2, text));
  EXPECT_EQ(text,
            "Gr\xFC\xDF"
            "e");  // code page 850 below level 2, read back
  EXPECT_FALSE(relation.GetValueText(record.data(), 20, text));  // WideMemo without block
  EXPECT_TRUE(relation.GetValueText(record.data(), 22, text));
  EXPECT_EQ(text, kGuidText);
  std::u16string wide;
  EXPECT_TRUE(relation.GetValueWideText(record.data(), 19, wide));
  EXPECT_EQ(wide, u"\u03A9mega");
  EXPECT_FALSE(relation.GetValueWideText(record.data(), 15, wide));
}

// GetValue reads the integer and real columns itself: it answers what the
// general decoder answers, for a value and for an empty (NULL) record.
TEST_P(ColumnDataTest, GetValueAgreesWithTheGeneralDecoder) {
  Bytes empty(record.size(), 0);
  for (const Bytes* bytes : {&record, &empty}) {
    for (int c = 1; c <= relation.ColumnCount(); ++c) {
      const uint16_t type = static_cast<uint16_t>(relation.GetColumnDef(c).Type());
      // These columns are left out: the static decoder below gets only the record bytes and the
      // column's layout, and no relation.
      if (type == ctMemo || type == ctBlob || type == ctWideMemo || type == ctRelation) continue;
      // Both variants are new for each column, so no value of the column before can make them look
      // equal.
      TCvdVariant got;
      TCvdVariant want;
      relation.GetValue(bytes->data(), c, got);
      CvdRelation::GetFieldVariant(bytes->data(), type, Off(c), want, Sz(c), Nul(c), Lvl());
      // The types must agree before a value is read, since AsFloat and AsInteger are compared only
      // for the matching type. For the other types the comparison ends with the type.
      ASSERT_EQ(got.ValueType(), want.ValueType()) << "column " << c;
      if (want.ValueType() == mtFloat) {
        EXPECT_EQ(got.AsFloat(), want.AsFloat()) << "column " << c;
      }
      if (want.ValueType() == mtInteger) {
        EXPECT_EQ(got.AsInteger(), want.AsInteger()) << "column " << c;
      }
    }
  }
}

// Level 1 lies below the code page and float change at 2, and level 4 is the first one at which
// the fixture sets columns nullable, so the two together take both sides of each branch.
INSTANTIATE_TEST_SUITE_P(Levels, ColumnDataTest, ::testing::Values(1, 4),
                         [](const auto& info) { return "Level" + std::to_string(info.param); });

}  // namespace
}  // namespace cvd::test

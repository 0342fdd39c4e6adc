// Search keys and record lookups on in-memory relations with real index
// files: keys from value texts with their fill values, open-ended ranges,
// keys copied back into records, ID lookups, link resolution, relation
// links from text, link-reference key parts and index lookup by field list.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "engine/foundation/base/buffer_codec.h"
#include "engine/foundation/session/bookmark_list.h"
#include "engine/foundation/session/services.h"
#include "engine/foundation/time/date_time.h"
#include "engine/storage/btree/index_file.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/relation/relation_list.h"
#include "engine/storage/testing/table/relation_doubles.h"

namespace cvd::test {
namespace {

// Checks how a relation turns value texts, variants and records into index keys, and how links
// between tables are followed with the help of such keys. The base fixture opens in-memory tables
// and enters them in the shared relation list under session number and local handle, which is how
// one table reaches another that it links to. Two derived fixtures add a people table for the key
// tests and a customers table with two system indexes for the lookups. The tests build keys and
// read them back by column number or by byte offset, with the record number in the first four
// bytes. Columns and index entries count from 1, index slots from 0.
constexpr int kSession = 2;

// A session with the test language and a relation list entry per table.
class SessionFixture : public ::testing::Test, protected TDoublesEnvironment {
 protected:
  SessionFixture() : TDoublesEnvironment(kSession) {}
  ~SessionFixture() override {
    // The relation list was given plain pointers to objects owned by tables, so the entries are
    // taken out before tables.clear() destroys those objects. A handle that a test has cleared
    // itself, such as 5, is simply cleared once more.
    for (uint16_t local : registered) {
      TRelationList::Instance().ClearRelation(TRelationList::GlobalHandle(kSession, local));
    }
    tables.clear();
  }

  // An open table with the given columns at Level, known under Local.
  TMemoryRelation& Table(uint16_t local, const std::string& file,
                         std::vector<std::unique_ptr<TCvdColumnDef>> columns, uint16_t level = 4) {
    auto table = std::make_unique<TMemoryRelation>(*services, level, file);
    // The place in this list becomes the column number, from 1, by which the tests address the
    // column, so inserting a column in the middle shifts the numbers behind it.
    for (auto& c : columns) table->AddColumnPrototype(std::move(c));
    // EXPECT_EQ, because ASSERT_EQ needs a function returning void; after a failed Open the set-up
    // therefore still runs on.
    EXPECT_EQ(table->Open(false), 0);
    table->SetAccessMode(kamRights);
    table->maintainIndexes = true;
    session->Register(local, *table);
    // The address registered is that of the heap object. It stays the same when the unique_ptr
    // moves into tables and when that vector grows, so both this entry and the returned reference
    // hold until the fixture is destroyed.
    TRelationList::Instance().SetRelation(TRelationList::GlobalHandle(kSession, local),
                                          table.get());
    registered.push_back(local);
    tables.push_back(std::move(table));
    return *tables.back();
  }

  // What the session's link handling does once a table is open.
  static void Link(TMemoryRelation& table, int column, uint16_t first, uint16_t second) {
    // The handles are the local numbers given to Table(): 5, 0 points a Link column at the
    // customers, while 8, 5 gives a Relation column its link table first and the target second.
    // The cast is to a reference, so a column of another class throws std::bad_cast instead of
    // being skipped.
    dynamic_cast<TCvdAdlColumnDef&>(table.GetColumnDef(column)).SetLinkHandles(first, second, 0);
  }

  std::vector<std::unique_ptr<TMemoryRelation>> tables;
  std::vector<uint16_t> registered;
};

template <class... T>
std::vector<std::unique_ptr<TCvdColumnDef>> Columns(std::unique_ptr<T>... defs) {
  // A braced initializer would have to copy the unique_ptrs. The fold over the comma operator
  // moves them one by one from left to right, so the order of the arguments is the order of the
  // columns.
  std::vector<std::unique_ptr<TCvdColumnDef>> v;
  (v.push_back(std::move(defs)), ...);
  return v;
}

constexpr uint32_t kNullKey = kcfNullIndicator | kcfNullable;

// ---- search keys -------------------------------------------------------------------

class SearchKeyTest : public SessionFixture {
 protected:
  // Columns by number: 1 Name, 2 City, 3 L, 4 T, 5 D. They can all be NULL, so a bound left open
  // at the low end has a value below the smallest number or date.
  SearchKeyTest()
      : people(Table(3, "Leute.dat",
                     Columns(std::make_unique<TCvdStringColumnDef>("Name", 20, kNullKey, ctString),
                             std::make_unique<TCvdStringColumnDef>("City", 10, kNullKey, ctString),
                             std::make_unique<TCvdColumnDef>("L", kNullKey, ctLongInt),
                             std::make_unique<TCvdTimeColumnDef>("T", 4, kNullKey, ctTime),
                             std::make_unique<TCvdColumnDef>("D", kNullKey, ctDate)))) {
    byName = people.CreateIndexByText("ByName", "Name, City", nullptr, 0, false);
    EXPECT_GE(byName, 0);
  }
  // The 0xEE filling makes a part that was not written stand out. It also gives two keys the same
  // bytes wherever neither was written, which the comparison of whole keys in a later test relies
  // on.
  std::vector<uint8_t> Key(int16_t index) {
    return std::vector<uint8_t>(people.GetIndex(index)->KeySize(), 0xEE);
  }
  // Takes the column number, not the position in the index. Whatever is not a string comes back as
  // "<null>", which keeps a NULL part apart from an empty text.
  std::u16string Field(const std::vector<uint8_t>& key, int16_t index, int column) {
    TCvdVariant v;
    EXPECT_TRUE(people.GetKeyFieldValue(key.data(), index, v, column, 2));
    return v.ValueType() == mtString ? v.Text() : u"<null>";
  }

  TMemoryRelation& people;
  int16_t byName = -1;
};

// The record number also picks the fill for parts without a value: INT32_MAX gives the highest
// value, 0 the lowest. Brackets keep a separator inside a value, and one left open runs to the end
// of the text. Blanks after a separator and at the end are dropped, but those before the first
// value stay. Values beyond the last part are ignored, as Paris is.
TEST_F(SearchKeyTest, ValuesAreSplitTrimmedAndFilled) {
  struct TCase {
    const char16_t* text;
    int32_t recNo;
    const char16_t* name;
    const char16_t* city;  // nullptr: the highest string of the part
  } cases[] = {
      {u"Smith", INT32_MAX, u"Smith", nullptr},
      {u"Smith", 0, u"Smith", u""},
      {u"(Miller, Jr.), Boston", 0, u"Miller, Jr.", u"Boston"},
      {u"  Smith,   Boston  ", 0, u"  Smith", u"Boston"},
      {u"Smith, Boston, Paris", 0, u"Smith", u"Boston"},
      {u"(Open", 0, u"Open", u""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
    std::vector<uint8_t> key = Key(byName);
    ASSERT_EQ(people.MakeSearchKey(byName, c.text, key.data(), ',', c.recNo), 0);
    EXPECT_EQ(ThvMemory::ReadInteger(key.data(), 0), c.recNo);
    EXPECT_EQ(Field(key, byName, 1), c.name);
    if (c.city != nullptr) {
      EXPECT_EQ(Field(key, byName, 2), c.city);
    } else {
      // Ten characters because City is 10 wide: the fill takes up the whole part, so no shorter
      // city can sort behind it.
      EXPECT_EQ(Field(key, byName, 2), std::u16string(10, u'\x7F'));
    }
  }
  std::vector<uint8_t> key = Key(byName);
  // A slot without an index is answered with -28. MakeKeyFromValues has its own code for the same
  // case, -6.
  EXPECT_EQ(people.MakeSearchKey(40, u"x", key.data(), ',', 0), -28);
}

// Values are taken from the text for the first ten fields; the eleventh gets the fill even though
// the text has an 11 for it.
TEST_F(SearchKeyTest, FieldsAfterTheTenthAreFilledNotLeftOver) {
  std::vector<std::unique_ptr<TCvdColumnDef>> columns;
  for (int i = 1; i <= 11; ++i) {
    columns.push_back(std::make_unique<TCvdColumnDef>("N" + std::to_string(i), kNullKey, ctLongInt));
  }
  TMemoryRelation& wide = Table(9, "Elf.dat", std::move(columns));
  const int16_t index =
      wide.CreateIndexByText("All", "1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11", nullptr, 0, false);
  ASSERT_GE(index, 0);
  std::vector<uint8_t> key(wide.GetIndex(index)->KeySize());
  const std::u16string eleven = u"1,2,3,4,5,6,7,8,9,10,11";
  struct TCase {
    int32_t recNo;
    bool null;  // the eleventh field
    // One buffer serves the three rounds without being reset. If the eleventh part were skipped,
    // the second round would still find INT32_MAX from the first, and the third the NULL from the
    // second.
    int64_t value;
  } cases[] = {{INT32_MAX, false, INT32_MAX}, {0, true, 0}, {INT32_MAX, false, INT32_MAX}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.recNo);
    ASSERT_EQ(wide.MakeSearchKey(index, eleven, key.data(), ',', c.recNo), 0);
    TCvdVariant v;
    ASSERT_TRUE(wide.GetKeyFieldValue(key.data(), index, v, 10, 2));
    EXPECT_EQ(v.AsInteger(), 10);
    ASSERT_TRUE(wide.GetKeyFieldValue(key.data(), index, v, 11, 2));
    EXPECT_EQ(v.ValueType() == mtNull, c.null);
    if (!c.null) {
      EXPECT_EQ(v.AsInteger(), c.value);
    }
  }
}

TEST_F(SearchKeyTest, AValueThatDoesNotConvertEndsTheWalk) {
  const int16_t index = people.CreateIndexByText("ByNum", "Name, L, City", nullptr, 0, false);
  ASSERT_GE(index, 0);
  std::vector<uint8_t> key = Key(index);
  // The walk goes from part to part: A is written, abc does not convert to LongInt and ends it
  // with -55, and B is not reached. What was written before the error stays in the key, so a
  // caller must not use the buffer after a negative result.
  EXPECT_EQ(people.MakeSearchKey(index, u"A, abc, B", key.data(), ',', 0), -55);
  EXPECT_EQ(services->ErrorText(), "abc -> LongInt");
  EXPECT_EQ(Field(key, index, 1), u"A");
}

TEST_F(SearchKeyTest, OpenEndedRangesHoldTheTypesExtremes) {
  // Records whose second field lies beyond the fill texts of old: a time
  // after 23:59, a date after 3000, a NULL number.
  const int16_t byTime = people.CreateIndexByText("ByTime", "Name, T", nullptr, 0, false);
  // The minus makes D descending, so the bounds have to be right for a part whose order is
  // reversed as well.
  const int16_t byDate = people.CreateIndexByText("ByDate", "Name, -D", nullptr, 0, false);
  const int16_t byNumber = people.CreateIndexByText("ByNumber", "Name, L", nullptr, 0, false);
  ASSERT_GE(byTime, 0);
  ASSERT_GE(byDate, 0);
  ASSERT_GE(byNumber, 0);
  // The first three rows share the name A and carry extremes or NULL in the second field, so they
  // must lie inside the range for A. The last two have harmless second fields but names just
  // beside it: B follows A, and @ (0x40) comes right before A (0x41).
  struct TRow {
    const char* name;
    const char* time;
    const char* date;
    const char* number;
  } rows[] = {
      {"A", "23:59:30", "15.6.5000", ""}, {"A", "00:00", "1.1.0001", "-2147483648"},
      {"A", "", "", "2147483647"},        {"B", "12:00", "1.1.2000", "0"},
      {"@", "12:00", "1.1.2000", "0"},
  };
  std::vector<uint8_t> record(people.GetRecordSize());
  for (const TRow& r : rows) {
    people.InitRecord(record.data());
    ASSERT_EQ(people.SetColumnText(record.data(), 1, false, r.name), 0);
    ASSERT_EQ(people.SetColumnText(record.data(), 4, false, r.time), 0);
    ASSERT_EQ(people.SetColumnText(record.data(), 5, false, r.date), 0);
    ASSERT_EQ(people.SetColumnText(record.data(), 3, false, r.number), 0);
    people.AppendRecord(record.data());
  }
  for (int16_t index : {byTime, byDate, byNumber}) {
    SCOPED_TRACE(index);
    std::vector<uint8_t> lower;
    std::vector<uint8_t> upper;
    // Mode 2 reads the text as key values, mode 1, used in the next test, as a record number. The
    // third argument is true for the lower bound. With just A given, the second field is filled
    // with its lowest or highest value.
    EXPECT_EQ(people.ParseRangeBound(2, index, true, ',', lower, u"A"), 0);
    EXPECT_EQ(people.ParseRangeBound(2, index, false, ',', upper, u"A"), 0);
    std::vector<uint8_t> key(people.GetIndex(index)->KeySize());
    for (int32_t recordNo = 1; recordNo <= 5; ++recordNo) {
      SCOPED_TRACE(recordNo);
      people.ReadRecord(recordNo, record.data());
      people.BuildKey(record.data(), people.GetIndex(index)->Fields(), key.data(), recordNo);
      // The upper bound comes before the key and the lower bound after it; swapping them would
      // still compile. Records 1 to 3 are inside, 4 and 5 outside.
      EXPECT_EQ(people.KeyOutOfRange(index, upper.data(), key.data(), lower.data()), recordNo > 3);
      // A null bound leaves that side open, so with two of them no key is out of range.
      EXPECT_FALSE(people.KeyOutOfRange(index, nullptr, key.data(), nullptr));
    }
  }
}

TEST_F(SearchKeyTest, RangeKeysAndPhysicalBounds) {
  std::vector<uint8_t> key = Key(byName);
  ASSERT_EQ(people.MakeSearchKey(byName, u"Smith, Boston", key.data(), ',', 5), 0);
  // Keeps the first part and refills those behind it; Boston gives way to the highest string while
  // record number 5 stays. Here true means the high end, the opposite of ParseRangeBound, where
  // true asks for the lower bound.
  people.MakeRangeKey(key.data(), byName, true, 1);
  EXPECT_EQ(Field(key, byName, 1), u"Smith");
  EXPECT_EQ(Field(key, byName, 2), std::u16string(10, u'\x7F'));
  EXPECT_EQ(ThvMemory::ReadInteger(key.data(), 0), 5);
  people.MakeRangeKey(key.data(), byName, false, 1);
  // The low fill made here is NULL, whereas MakeSearchKey with record number 0 left a City that
  // reads back as an empty string.
  EXPECT_EQ(Field(key, byName, 2), u"<null>");

  std::vector<uint8_t> bound;
  // On a text that is no whole number the result is the offending character itself, a positive
  // value. Callers have to test for 0, not for a negative code.
  EXPECT_EQ(people.ParseRangeBound(1, byName, true, ',', bound, u"12.5"), '.');
  EXPECT_EQ(people.ParseRangeBound(1, byName, true, ',', bound, u"12"), 0);
  EXPECT_EQ(ThvMemory::ReadInteger(bound.data(), 0), 12);
}

TEST_F(SearchKeyTest, KeyToRecordNeverWritesBeyondAColumn) {
  // A part cut to 3 characters of a 20-character column, between two
  // columns whose bytes must stay.
  const int16_t index = people.CreateIndexByText("Short", "Name:3, L, D", nullptr, 0, false);
  ASSERT_GE(index, 0);
  std::vector<uint8_t> key = Key(index);
  ASSERT_EQ(people.MakeSearchKey(index, u"Abcdef, 42, 1.2.2003", key.data(), ',', 0), 0);
  // Bytes of 0xAB stand for a record with contents. Columns without a part in the key must still
  // show them afterwards, which the loops at the end check byte by byte.
  std::vector<uint8_t> record(people.GetRecordSize(), 0xAB);
  people.KeyToRecord(index, key.data(), record.data());
  // The name as far as the key holds it (a part of 4 bytes with its null
  // indicator holds 2 characters).
  std::string name;
  EXPECT_TRUE(people.GetStringValue(record.data(), 1, name));
  EXPECT_EQ(name, "Ab");
  int32_t value = 0;
  EXPECT_TRUE(people.GetIntegerValue(record.data(), 3, value));
  EXPECT_EQ(value, 42);
  EXPECT_TRUE(people.GetIntegerValue(record.data(), 5, value));
  // The text is day.month.year and the function takes year, month, day, so 1.2.2003 is the first
  // of February.
  EXPECT_EQ(value, EncodeDatePacked(2003, 2, 1));
  // City (column 2) and Time (column 4) were not in the key.
  const TCvdColumnDef& city = people.GetColumnDef(2);
  const TCvdColumnDef& time = people.GetColumnDef(4);
  for (uint32_t i = 0; i < city.Size(); ++i) EXPECT_EQ(record[city.Offset() + i], 0xAB);
  for (uint32_t i = 0; i < time.Size(); ++i) EXPECT_EQ(record[time.Offset() + i], 0xAB);
}

TEST_F(SearchKeyTest, KeysFromValuesAndExpressionKeysOfTheirType) {
  std::vector<TCvdVariant> values(2);
  SetVariantString(values[0], u"Smith", false);
  SetVariantString(values[1], u"Boston", false);
  std::vector<uint8_t> fromValues = Key(byName);
  std::vector<uint8_t> fromText = Key(byName);
  ASSERT_EQ(people.MakeKeyFromValues(byName, values, fromValues.data(), 7), 0);
  ASSERT_EQ(people.MakeSearchKey(byName, u"Smith,Boston", fromText.data(), ',', 7), 0);
  // Both ways must agree in every byte, record number included, because a key made one way is
  // compared with keys made the other way.
  EXPECT_EQ(fromValues, fromText);
  EXPECT_EQ(people.MakeKeyFromValues(44, values, fromValues.data(), 7), -6);
  EXPECT_EQ(services->ErrorText(), "#44");

  // Expression indexes of Float and LargeInt hold a number of their own
  // type whichever form the text spells.
  struct TCase {
    uint8_t type;
    const char16_t* text;
    double number;
  } cases[] = {{ctFloat, u"12", 12.0},
               {ctFloat, u"2.5", 2.5},
               {ctLargeInt, u"2.5", 2},
               {ctLargeInt, u"-40", -40}};
  auto& coder = dynamic_cast<TTestCoder&>(*services->Coder());
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.number);
    TCvdIndexFields fields;
    ClearIndexFields(fields);
    // An expression part has no column behind it, so its size of 8 and its type come from this
    // entry alone. The type decides how the text is stored: 12 becomes a double in a Float part,
    // and 2.5 becomes the integer 2 in a LargeInt part.
    index_fields::SetEntry(fields, 1, index_fields::kExpressionColumn, 8, c.type);
    fields[10] = 1;
    fields[11] = 'x';
    const std::string name = c.type == ctFloat ? "ExprF" : "ExprL";
    // Two cases share each type and thus each name, so the second one has to take the index made
    // by the first.
    int16_t index = people.FindIndex(name);
    if (index < 0) index = people.CreateIndex(name, fields, nullptr, 0, false);
    ASSERT_GE(index, 0);
    std::vector<uint8_t> key = Key(index);
    ASSERT_EQ(people.MakeSearchKey(index, c.text, key.data(), ',', 3), 0);
    if (c.type == ctFloat) {
      // The part starts at offset 4, right behind the record number.
      EXPECT_EQ(ThvMemory::ReadDouble(key.data(), 4), c.number);
    } else {
      EXPECT_EQ(ThvMemory::ReadInt64(key.data(), 4), static_cast<int64_t>(c.number));
    }
    // The expression is compiled once for the index, not once per key.
    std::vector<uint8_t> record(people.GetRecordSize(), 0);
    // This first lookup may still compile the expression, so the count is taken after it. The
    // three lookups that follow must leave it unchanged.
    people.FindRecordByKey(record.data(), index);
    const int compiled = coder.compiles;
    for (int i = 0; i < 3; ++i) people.FindRecordByKey(record.data(), index);
    EXPECT_EQ(coder.compiles, compiled);
  }
}

TEST_F(SearchKeyTest, SortRecordListOrdersByAKeyText) {
  std::vector<uint8_t> record(people.GetRecordSize());
  for (const char* name : {"Berta", "anton", "Carl", "Anton"}) {
    people.InitRecord(record.data());
    people.SetColumnText(record.data(), 1, false, name);
    people.AppendRecord(record.data());
  }
  TCvdBookmarkList list;
  for (int32_t n : {1, 2, 3, 4}) list.Add(n);
  // The minus sorts descending, hence the check for greater or equal on neighbours further down.
  // The order is tested with the session's own comparison instead of a fixed list, since the place
  // of anton beside Anton depends on the collation.
  ASSERT_EQ(people.SortRecordList("-Name", list), 0);
  std::vector<int32_t> order;
  for (int32_t i = 0; i < list.UsedCount(); ++i) order.push_back(list.GetItem(i));
  // The session's collation; equal keys by record number.
  std::vector<std::string> names;
  for (int32_t n : order) {
    people.ReadRecord(n, record.data());
    std::string s;
    people.GetStringValue(record.data(), 1, s);
    names.push_back(s);
  }
  for (size_t i = 1; i < names.size(); ++i) {
    EXPECT_GE(services->CompareShortStrings(names[i - 1], names[i], 0), 0);
  }
  // A text that cannot be compiled gives a negative result, and the list keeps its four entries.
  EXPECT_LT(people.SortRecordList("(", list), 0);
  EXPECT_EQ(list.UsedCount(), 4);
}

// ---- lookups and links ---------------------------------------------------------------------

class LookupTest : public SessionFixture {
 protected:
  LookupTest()
      : customers(
            Table(5, "Kunden.dat",
                  Columns(std::make_unique<TCvdRecordIdColumnDef>("Nr", "Code", 0u, ctAutoInc),
                          std::make_unique<TCvdStringColumnDef>("Code", 10, kNullKey, ctString)))) {
    // Both slots are set before records are added. One index covers the AutoInc number, the other
    // the Code that serves as ID text; a table without an ID index, such as the orders, answers
    // FindRecordById with -64.
    customers.SetRecordNoIndexSlot(
        static_cast<int8_t>(customers.CreateIndexByText("sys_Inr", "Nr", nullptr, 0, false)));
    customers.SetIdIndexSlot(
        static_cast<int8_t>(customers.CreateIndexByText("sys_Id", "Code", nullptr, 0, false)));
    EXPECT_GE(customers.RecordNoIndexSlot(), 0);
    EXPECT_GE(customers.IdIndexSlot(), 0);
    // B becomes record 1 and D record 2, with AutoInc values 1 and 2. The gap between them lets
    // the tests ask for C, and the next customer appended gets 3.
    for (const char* code : {"B", "D"}) Add(customers, code);
  }
  // Appends a record with Code; its AutoInc value is assigned.
  void Add(TMemoryRelation& table, const char* code) {
    std::vector<uint8_t> record(table.GetRecordSize());
    table.InitRecord(record.data());
    // ASSERT_EQ leaves this helper, not the test that called it, so after a failure the record is
    // missing and the test goes on.
    ASSERT_EQ(table.SetColumnText(record.data(), 2, false, code), 0);
    table.AppendRecord(record.data());
  }
  std::string CodeOf(int32_t recordNo) {
    std::vector<uint8_t> record(customers.GetRecordSize());
    customers.ReadRecord(recordNo, record.data());
    std::string s;
    customers.GetStringValue(record.data(), 2, s);
    return s;
  }
  // A table with a Link column to the customers.
  TMemoryRelation& Orders() {
    TMemoryRelation& orders =
        Table(6, "Auftrag.dat",
              Columns(std::make_unique<TCvdRecordIdColumnDef>("Nr", "", 0u, ctAutoInc),
                      std::make_unique<TCvdAdlColumnDef>("Kunde", "Kunden", 0u, ctLink)));
    // Handle 5 is the customers table; no link table is needed for a plain Link column, so the
    // second handle is 0.
    Link(orders, 2, 5, 0);
    return orders;
  }

  TMemoryRelation& customers;
};

TEST_F(LookupTest, FindRecordByIdTellsExactFollowingAndNone) {
  struct TCase {
    const char16_t* text;
    // 2 stands for an exact hit, 1 for the next record in ID order, 0 for none left. C lies
    // between B and D and gives record 2 with 1; E lies behind D and gives 0 with 0.
    uint16_t found;
    int32_t result;
  } cases[] = {{u"D", 2, 2}, {u"B", 2, 1}, {u"C", 1, 2}, {u"A", 1, 1}, {u"E", 0, 0}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.result);
    // Starts at 9, which is no valid answer, so a call that leaves it alone fails the test.
    uint16_t found = 9;
    EXPECT_EQ(customers.FindRecordById(c.text, found), c.result);
    EXPECT_EQ(found, c.found);
  }
  EXPECT_EQ(customers.RecordNoOfAutoInc(2), 2);
  // Both an unused number and 0 itself give 0, so 0 has to be read as no record.
  EXPECT_EQ(customers.RecordNoOfAutoInc(3), 0);
  EXPECT_EQ(customers.RecordNoOfAutoInc(0), 0);
  EXPECT_EQ(customers.AutoIncOfRecord(2), 2);
  std::u16string text;
  EXPECT_EQ(customers.GetIdText(2, text), 0);
  EXPECT_EQ(text, u"D");

  TMemoryRelation& orders = Orders();
  uint16_t found = 0;
  EXPECT_EQ(orders.FindRecordById(u"1", found), -64);
  EXPECT_EQ(services->ErrorCode(), -64);
  EXPECT_EQ(orders.AutoIncOfRecord(1), -19);  // no record 1 yet
}

TEST_F(LookupTest, ResolveLinkLinksExactIdsAndAppendsTheRest) {
  TMemoryRelation& orders = Orders();
  // The result is the AutoInc value to store in the link. An exact ID gives that of the existing
  // record; otherwise a customer is appended and its new value returned, so resolving the same
  // text twice adds one record.
  EXPECT_EQ(orders.ResolveLink(2, u"D"), 2);
  EXPECT_EQ(customers.GetRecordCount(), 2);
  // Between B and D: a new customer C, not D.
  EXPECT_EQ(orders.ResolveLink(2, u"C"), 3);
  EXPECT_EQ(customers.GetRecordCount(), 3);
  EXPECT_EQ(CodeOf(3), "C");
  EXPECT_EQ(orders.ResolveLink(2, u"C"), 3);
  EXPECT_EQ(customers.GetRecordCount(), 3);
  // An empty text links to nothing and appends nothing. A column that is no Link gives the same 0,
  // so the result does not tell the two apart.
  EXPECT_EQ(orders.ResolveLink(2, u""), 0);
  EXPECT_EQ(orders.ResolveLink(1, u"C"), 0);  // no Link column

  // The same through the column setters.
  std::vector<uint8_t> record(orders.GetRecordSize());
  TCvdVariant text;
  SetVariantString(text, u"F", false);
  // F is new and becomes customer 4, since C took 3 above; B is found as 1. A setter can thus add
  // a record to another table.
  ASSERT_EQ(orders.SetColumnValue(record.data(), 2, text), 0);
  int32_t id = 0;
  orders.GetLinkValue(record.data(), 2, id);
  EXPECT_EQ(id, 4);
  ASSERT_EQ(orders.PutColumnValue(record.data(), 2, tvkPChar, "B", false), 0);
  orders.GetLinkValue(record.data(), 2, id);
  EXPECT_EQ(id, 1);

  std::u16string name;
  EXPECT_EQ(orders.GetLinkText(2, 3, name), 0);
  EXPECT_EQ(name, u"C");
  EXPECT_EQ(orders.GetLinkText(1, 3, name), -162);
  // Takes just the list entry away; the table object lives on in tables. Links go through the
  // list, so the target now counts as closed and both calls report -88.
  TRelationList::Instance().ClearRelation(TRelationList::GlobalHandle(kSession, 5));
  EXPECT_EQ(orders.GetLinkText(2, 3, name), -88);
  EXPECT_EQ(orders.ResolveLink(2, u"C"), -88);
}

TEST_F(LookupTest, LinkFieldsOfSearchKeysTakeTheRecordAtOrAfterTheText) {
  TMemoryRelation& orders = Orders();
  const int16_t index = orders.CreateIndexByText("ByCustomer", "Nr, Kunde", nullptr, 0, false);
  ASSERT_GE(index, 0);
  std::vector<uint8_t> key(orders.GetIndex(index)->KeySize());
  ASSERT_EQ(orders.MakeSearchKey(index, u"1, C", key.data(), ',', 0), 0);
  // Offset 8 follows the record number and Nr, 4 bytes each, as neither column is nullable.
  // Building a search key only looks the text up: no customer C is appended, as ResolveLink would
  // do.
  EXPECT_EQ(ThvMemory::ReadInteger(key.data(), 8), 2);  // D, the first at or after C
  ASSERT_EQ(orders.MakeSearchKey(index, u"1, 7", key.data(), ',', 0), 0);
  // A number is taken as the link value itself, even though there is no customer 7.
  EXPECT_EQ(ThvMemory::ReadInteger(key.data(), 8), 7);
  EXPECT_EQ(customers.GetRecordCount(), 2);
}

TEST_F(LookupTest, RelationTextAppendsEachLinkOnceAndCreatesTargets) {
  auto first = std::make_unique<TCvdAdlColumnDef>("Von", "Artikel", 0u, ctLink);
  auto second = std::make_unique<TCvdAdlColumnDef>("Nach", "Kunden", 0u, ctLink);
  TMemoryRelation& links = Table(8, "Kunden.rel", Columns(std::move(first), std::move(second)));
  Link(links, 2, 5, 0);
  for (const char* text : {"1", "2", "2, 1", "1, 2"}) {
    // The names are made from the digits of the field list: "2, 1" has its second digit at
    // position 3 and gives L21, while "1" ends after one character, repeats it and gives L11.
    ASSERT_GE(links.CreateIndexByText(std::string("L") + text[0] + text[text[1] ? 3 : 0], text,
                                      nullptr, 0, false),
              0);
  }
  // Pins the slot order: the fourth index, in slot 3, must be the one over columns 1 and 2. In
  // slot 2 the second entry would be column 1.
  ASSERT_EQ(index_fields::RawColumn(links.GetIndex(3)->Fields(), 2), 2);
  TMemoryRelation& articles =
      Table(7, "Artikel.dat",
            Columns(std::make_unique<TCvdRecordIdColumnDef>("Nr", "", 0u, ctAutoInc),
                    std::make_unique<TCvdAdlColumnDef>("Kunden", "Kunden", 0u, ctRelation)));
  Link(articles, 2, 8, 5);
  std::vector<uint8_t> record(articles.GetRecordSize());
  articles.InitRecord(record.data());
  // The article is not appended to its table. The link rows need just its number, so 40 is put
  // into the record by hand.
  articles.PutAutoIncValue(record.data(), 40);
  // The first round creates customers A and E and one link row for each, although A is named
  // twice. The second must find both and leave the counts at 2 and 4.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(articles.PutColumnValue(record.data(), 2, tvkPChar, "  A / E / A ", false), 0);
    ASSERT_EQ(links.GetRecordCount(), 2);
    ASSERT_EQ(customers.GetRecordCount(), 4);
  }
  EXPECT_EQ(CodeOf(3), "A");
  EXPECT_EQ(CodeOf(4), "E");
  // An existing customer is linked, not created again.
  TCvdVariant text;
  // Empty entries between the slashes are passed over. Setting the column adds links and removes
  // none, so the rows for A and E are still there in the final comparison.
  SetVariantString(text, u"B/ /", false);
  ASSERT_EQ(articles.SetColumnValue(record.data(), 2, text), 0);
  EXPECT_EQ(customers.GetRecordCount(), 4);
  std::vector<uint8_t> row(links.GetRecordSize());
  std::vector<std::pair<int32_t, int32_t>> pairs;
  for (int32_t n = 1; n <= links.GetRecordCount(); ++n) {
    links.ReadRecord(n, row.data());
    pairs.emplace_back(ThvMemory::ReadInteger(row.data(), 0),
                       ThvMemory::ReadInteger(row.data(), 4));
  }
  EXPECT_EQ(pairs, (std::vector<std::pair<int32_t, int32_t>>{{40, 3}, {40, 4}, {40, 1}}));
}

// The part is the link value (the target's AutoInc value), whatever record
// holds it now and whether the target is open or not: a key built again
// from the same row is always the same key.
TEST_F(LookupTest, LinkReferencePartsHoldTheLinkValue) {
  auto first = std::make_unique<TCvdAdlColumnDef>("Von", "Artikel", 0u, ctLink);
  auto second = std::make_unique<TCvdAdlColumnDef>("Nach", "Kunden", 0u, ctLink);
  TMemoryRelation& links = Table(8, "Kunden.rel", Columns(std::move(first), std::move(second)));
  Link(links, 2, 5, 0);
  TCvdIndexFields fields;
  ClearIndexFields(fields);
  index_fields::SetEntry(fields, 1, 1, 4, ctLink);
  index_fields::SetEntry(fields, 2, 2, 4, ctIntegerKey);
  ASSERT_TRUE(links.ValidateIndexFields(fields));
  TCvdIndexFields outside = fields;
  // The table has two columns, so an entry for column 3 makes the whole field list invalid.
  index_fields::SetEntry(outside, 2, 3, 4, ctIntegerKey);
  EXPECT_FALSE(links.ValidateIndexFields(outside));

  std::vector<uint8_t> row(links.GetRecordSize());
  // 12 bytes: the record number and two link values of 4 bytes each.
  std::vector<uint8_t> key(12);
  // 1 and 2 belong to customers; 77, -5 and INT32_MAX belong to none and must still come through
  // unchanged.
  const int32_t targetIds[] = {2, 1, 77, -5, INT32_MAX};
  // The open round has to come first, because nothing enters the customers in the list again once
  // they are cleared.
  for (const bool open : {true, false}) {
    if (!open) TRelationList::Instance().ClearRelation(TRelationList::GlobalHandle(kSession, 5));
    for (const int32_t targetId : targetIds) {
      SCOPED_TRACE(std::to_string(targetId) + (open ? " open" : " closed"));
      ThvMemory::WriteInteger(row.data(), 0, 9);
      ThvMemory::WriteInteger(row.data(), 4, targetId);
      links.BuildKey(row.data(), fields, key.data(), 1);
      EXPECT_EQ(ThvMemory::ReadInteger(key.data(), 4), 9);
      EXPECT_EQ(ThvMemory::ReadInteger(key.data(), 8), targetId);
    }
  }
}

TEST_F(LookupTest, IndexesAreFoundByFieldListAndText) {
  const int16_t both = customers.CreateIndexByText("CodeNr", "Code, -Nr", nullptr, 0, false);
  ASSERT_GE(both, 0);
  // CodeNr starts with Code too, but an exact search takes the index that has no further fields.
  EXPECT_EQ(customers.FindIndexForText("Code", true), customers.IdIndexSlot());
  EXPECT_EQ(customers.FindIndexForText("Code, -Nr", false), both);
  // Direction and order of the fields both count: Nr is descending in the index, and an index on
  // Code first is no help for Nr first.
  EXPECT_EQ(customers.FindIndexForText("Code, Nr", false), -1);
  EXPECT_EQ(customers.FindIndexForText("Nr, Code", false), -1);

  TCvdIndexFields fields;
  ASSERT_EQ(customers.CompileIndexFieldsText("Code:4", fields), 0);
  // A shorter text part only on the index's last entry, and not exactly.
  EXPECT_EQ(customers.FindIndexForFields(fields, false, false), customers.IdIndexSlot());
  EXPECT_EQ(customers.FindIndexForFields(fields, true, false), -1);
  ASSERT_EQ(customers.CompileIndexFieldsText("Code", fields), 0);
  EXPECT_EQ(customers.FindIndexForShortFields(fields, false, false), customers.IdIndexSlot());
  ASSERT_EQ(customers.CompileIndexFieldsText("Nr, Code", fields), 0);
  EXPECT_EQ(customers.FindIndexForFields(fields, false, false), -1);
  // With the last argument true a missing index is created under a generated name, and from then
  // on an exact search finds it.
  const int16_t made = customers.FindIndexForFields(fields, false, true);
  ASSERT_GE(made, 0);
  EXPECT_EQ(customers.GetIndex(made)->Name(), "tmp001");
  EXPECT_EQ(customers.FindIndexForFields(fields, true, false), made);

  std::vector<uint8_t> key(customers.GetIndex(both)->KeySize());
  std::vector<uint8_t> record(customers.GetRecordSize());
  customers.ReadRecord(2, record.data());
  customers.BuildKey(record.data(), customers.GetIndex(both)->Fields(), key.data(), 2);
  TCvdVariant v;
  EXPECT_TRUE(customers.GetKeyFieldValue(key.data(), both, v, 2, 2));
  EXPECT_EQ(v.Text(), u"D");
  EXPECT_TRUE(customers.GetKeyFieldValue(key.data(), both, v, 1, 2));
  EXPECT_EQ(v.AsInteger(), 2);
  // Nr is the second part of the index. The last argument 2 reaches it, 1 does not.
  EXPECT_FALSE(customers.GetKeyFieldValue(key.data(), both, v, 1, 1));
  std::u16string text;
  customers.KeyText(record.data(), both, text);
  // The parts appear in index order, and the descending Nr is written without its minus.
  EXPECT_EQ(text, u"D, 2");
}

TEST_F(LookupTest, ColumnsTakeTheirLanguageTypesAndKeyTexts) {
  EXPECT_TRUE(customers.TypeSupportsOperator(ctLongInt, mtInteger));
  // Link and Enum columns take strings because a text can name their value, an ID or an enum name;
  // a LongInt column has no such names.
  EXPECT_TRUE(customers.TypeSupportsOperator(ctLink, mtString));
  EXPECT_TRUE(customers.TypeSupportsOperator(ctEnum, mtString));
  EXPECT_FALSE(customers.TypeSupportsOperator(ctLongInt, mtString));
}

}  // namespace
}  // namespace cvd::test

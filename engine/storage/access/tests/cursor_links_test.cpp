// Cursor links over real tables, joined by the nested-loop plan double
// through the test link model: "Kunden" (Nr, Name) is the master of
// "Auftraege" (KdNr, Text); "Personal" (Nr, Chef) links with itself.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/storage/access/tests/cursor_fixture.h"
#include "engine/storage/access/tests/link_doubles.h"
#include "engine/storage/testing/table/relation_doubles.h"

namespace cvd::test {
namespace {

constexpr int kKdNr = 1;
constexpr int kText = 2;
constexpr int kChef = 2;
// The detail column stands on the left and the master column on the right, each table name after a
// blank. The malformed texts further down leave out the "=" or the brackets of the master.
constexpr const char* kOrdersLink = " Auftraege[KdNr]= Kunden[Nr]";

// Fixture with two more tables and a link session that counts plans, pushed states and aliases, so
// that a test can check both the view of a link and what the link leaves behind.
class CursorLinks : public CursorOnTable {
 protected:
  void SetUp() override {
    CursorOnTable::SetUp();
    TCvdServices& services = session.Services();
    // Takes the place of the filter coder from the base; a test that sets a filter has to attach
    // that one again.
    services.AttachCoder(std::make_unique<TTestCoder>(services));
    ASSERT_EQ(session.Create("Auftraege.dat", {{"KdNr", ctLongInt, 0}, {"Text", ctString, 20}}), 0);
    orders = session.Open("Auftraege.dat");
    ASSERT_NE(orders, nullptr) << services.ErrorText();
    ASSERT_GT(orders->CreateIndex("ByText", "Text", nullptr, 0, false), 0);
    ASSERT_EQ(session.Create("Personal.dat", {{"Nr", ctLongInt, 0}, {"Chef", ctLongInt, 0}}), 0);
    staff = session.Open("Personal.dat");
    ASSERT_NE(staff, nullptr) << services.ErrorText();
    // Gives the orders a default accessor of their own, as the base does for "Kunden".
    ordersDefault = std::make_unique<TCvdAccessor>(services, "Session_Default", orders->Handle());
    ordersDefault->SetDefault(true);
    links = std::make_unique<TLinkSession>(session);
    InsertNumbered(1, 4);
    // Orders of customer 2: "c", "a", "b"; of 3: "x"; of 1: none.
    const std::pair<int, const char*> rows[] = {{2, "c"}, {3, "x"}, {2, "a"}, {2, "b"}};
    // Record numbers follow this order: customer 2 has the orders 1, 3 and 4, customer 3 has order
    // 2. The views below rely on it.
    for (const auto& [nr, text] : rows) AddOrder(nr, text);
    // 1 is the boss of 2 and 3, 3 of 4.
    const std::pair<int, int> people[] = {{1, 0}, {2, 1}, {3, 1}, {4, 3}};
    TCvdAccessor writeStaff(services, "W", staff->Handle());
    for (const auto& [nr, chef] : people) {
      ASSERT_EQ(writeStaff.NewRecord(), 0);
      staff->PutIntegerValue(writeStaff.GetRecordBuffer(), 1, false, nr);
      staff->PutIntegerValue(writeStaff.GetRecordBuffer(), kChef, false, chef);
      ASSERT_EQ(writeStaff.Post(), 0);
    }
  }
  // Cursors are closed first, then the link session and the default accessor go, and the base
  // comes last, while the session they all work on still exists.
  void TearDown() override {
    CloseSessionCursors(session.Services());
    links.reset();
    ordersDefault.reset();
    CursorOnTable::TearDown();
  }
  // Writes through a short-lived accessor of its own, so an open detail cursor learns of the new
  // order only by a Refresh.
  void AddOrder(int32_t nr, const std::string& text) {
    TCvdAccessor w(session.Services(), "W", orders->Handle());
    ASSERT_EQ(w.NewRecord(), 0);
    orders->PutIntegerValue(w.GetRecordBuffer(), kKdNr, false, nr);
    orders->PutStringValue(w.GetRecordBuffer(), kText, false, text);
    ASSERT_EQ(w.Post(), 0) << session.Services().ErrorText();
  }
  TCvdCursor& Open(const char* name, TCvdTableRelation* on) {
    const int16_t handle = OpenCursor(session.Services(), name, on->Handle());
    EXPECT_GT(handle, 0) << session.Services().ErrorText();
    return *CursorOf(static_cast<uint16_t>(handle));
  }
  // The model and the session as they were before any link.
  void ExpectCleanedUp(int openRelations) {
    EXPECT_EQ(links->model.TemporaryCount(), 0);
    EXPECT_EQ(links->model.PrimaryTable(), 0);
    EXPECT_EQ(links->livePlans, 0);
    EXPECT_EQ(links->pushedStates, 0);
    // The caller passes the number it took before linking; an alias left open would make it one
    // more.
    EXPECT_EQ(links->OpenRelations(), openRelations);
  }

  TCvdTableRelation* orders = nullptr;
  TCvdTableRelation* staff = nullptr;
  std::unique_ptr<TCvdAccessor> ordersDefault;
  std::unique_ptr<TLinkSession> links;
};

// Linking to customer 2 must select exactly the orders with KdNr 2, and the cursor must keep
// master, record and text for a later Refresh.
TEST_F(CursorLinks, ADetailCursorShowsTheRecordsOfItsMasterRecordAndKeepsTheLink) {
  TCvdCursor& master = Open("Kunden", table);
  TCvdCursor& detail = Open("Auftraege", orders);
  const int open = links->OpenRelations();
  ASSERT_EQ(master.GotoRecord(2), 2);
  EXPECT_EQ(detail.SetLink(master.CursorHandle(), 2, kOrdersLink, ""), 0)
      << session.Services().ErrorText();
  EXPECT_EQ(View(detail), (std::vector<int32_t>{1, 3, 4}));
  // The linked records are shown as a list of marks, not through an index.
  EXPECT_EQ(detail.Accessor().Order(), TCvdAccessor::kOrderMarked);
  EXPECT_EQ(detail.LinkMaster, master.CursorHandle());
  EXPECT_EQ(detail.LinkRecordNo, 2);
  EXPECT_EQ(detail.LinkText, kOrdersLink);
  EXPECT_EQ(detail.DetailOf, master.CursorHandle());
  EXPECT_EQ(links->model.added.back(), u" Auftraege[KdNr]= Kunden[Nr]");
  ExpectCleanedUp(open);

  // Refresh applies the kept link again and so sees a new order.
  AddOrder(2, "d");
  EXPECT_EQ(detail.Refresh(), 0);
  // The new order is record 5 and comes in only because the link is carried out anew.
  EXPECT_EQ(View(detail), (std::vector<int32_t>{1, 3, 4, 5}));
  // One plan for SetLink and one for the Refresh.
  EXPECT_EQ(links->plans, 2);
  EXPECT_TRUE(detail.IsConsistent());
}

TEST_F(CursorLinks, MasterRecordZeroGivesAnEmptyView) {
  TCvdCursor& master = Open("Kunden", table);
  TCvdCursor& detail = Open("Auftraege", orders);
  // Record 0 stands for no master record. The link still succeeds and is not an error; it just
  // selects nothing.
  EXPECT_EQ(detail.SetLink(master.CursorHandle(), 0, kOrdersLink, ""), 0);
  EXPECT_EQ(detail.First(), kApiNoRecord);
  EXPECT_TRUE(View(detail).empty());
  // A master record without details, too.
  EXPECT_EQ(detail.SetLink(master.CursorHandle(), 1, kOrdersLink, ""), 0);
  EXPECT_TRUE(View(detail).empty());
  ExpectCleanedUp(links->OpenRelations());
}

TEST_F(CursorLinks, AnOrderTextSortsTheDetailsAndAFailedOneIsTheAnswer) {
  TCvdCursor& master = Open("Kunden", table);
  TCvdCursor& detail = Open("Auftraege", orders);
  EXPECT_EQ(detail.SetLink(master.CursorHandle(), 2, kOrdersLink, "Text"), 0)
      << session.Services().ErrorText();
  // Records 1, 3 and 4 hold c, a and b, so sorting by Text gives 3, 4, 1.
  EXPECT_EQ(View(detail), (std::vector<int32_t>{3, 4, 1}));  // a, b, c
  EXPECT_EQ(detail.OrderFieldsText(), "Text");
  // The order text has an open bracket and fails. Its -25 is the answer of the whole call, and the
  // link to record 2 stays the kept one.
  EXPECT_EQ(detail.SetLink(master.CursorHandle(), 3, kOrdersLink, "(Text"), -25);
  EXPECT_EQ(detail.LinkRecordNo, 2) << "a failed link is not kept";
  ExpectCleanedUp(links->OpenRelations());
}

// With the same table on both sides the two column references could not be told apart, so the
// master side is opened a second time under an alias.
TEST_F(CursorLinks, ALinkOfATableWithItselfGoesThroughAnAliasThatIsClosedAgain) {
  TCvdCursor& boss = Open("Chef", staff);
  TCvdCursor& team = Open("Team", staff);
  const int open = links->OpenRelations();
  ASSERT_EQ(team.SetLink(boss.CursorHandle(), 1, " Personal[Chef]= Personal[Nr]", ""), 0)
      << session.Services().ErrorText();
  EXPECT_EQ(View(team), (std::vector<int32_t>{2, 3}));
  EXPECT_EQ(links->aliasesOpened, 1);
  ASSERT_FALSE(links->model.added.empty());
  // Only the master side is renamed; the detail side keeps the name of its table.
  EXPECT_EQ(links->model.added.back(), u" Personal[Chef]= Alias4711[Nr]");
  ExpectCleanedUp(open);
  EXPECT_EQ(team.SetLink(boss.CursorHandle(), 3, " Personal[Chef]= Personal[Nr]", ""), 0);
  EXPECT_EQ(View(team), (std::vector<int32_t>{4}));
  // Each link opens a new alias instead of using the earlier one again, and the check below shows
  // that it is closed too.
  EXPECT_EQ(links->aliasesOpened, 2);
  ExpectCleanedUp(open);
}

TEST_F(CursorLinks, WithTheFilterViewOnTheFilterIsMarkedAgainOverTheLinkedRecords) {
  TCvdCursor& master = Open("Kunden", table);
  TCvdCursor& detail = Open("Auftraege", orders);
  // The filter text needs the filter language, which SetUp of this fixture has replaced.
  session.Services().AttachCoder(std::make_unique<TFilterCoder>(session.Services()));
  ASSERT_EQ(detail.SetFilter(u"KdNr = 2", TCvdCursor::kMarkAdd), 0);
  ASSERT_EQ(detail.SetFilterActive(true), 0);
  ASSERT_EQ(View(detail), (std::vector<int32_t>{1, 3, 4}));
  // Customer 3 has only order 2, with KdNr 3, while the filter wants KdNr 2. The two conditions
  // exclude each other, so the empty view shows that both are applied.
  ASSERT_EQ(detail.SetLink(master.CursorHandle(), 3, kOrdersLink, ""), 0);
  EXPECT_TRUE(detail.FilterActive());
  EXPECT_TRUE(View(detail).empty()) << "no order of customer 3 has KdNr 2";
  EXPECT_TRUE(detail.IsConsistent());
}

TEST_F(CursorLinks, LinksRefuseMastersOfOtherSessionsAndMalformedTexts) {
  TCvdCursor& detail = Open("Auftraege", orders);
  TCvdCursor& master = Open("Kunden", table);
  EXPECT_EQ(detail.SetLink(master.CursorHandle(), 2, " Auftraege[KdNr] Kunden[Nr]", ""), -1);
  EXPECT_EQ(detail.SetLink(master.CursorHandle(), 2, " Auftraege[KdNr]= Kunden", ""), -2);
  // No cursor has the handle 250, so the call ends before any link is looked at.
  EXPECT_EQ(detail.SetLink(250, 2, kOrdersLink, ""), kApiInvalidCursor);

  testing_support::TTempDirectory otherDir;
  // A second session with a directory and number of its own, to get a master cursor that is open
  // but belongs elsewhere.
  TBareTableSession other{otherDir.EngineName(), 2184};
  ASSERT_EQ(other.Create("Andere.dat", {{"Nr", ctLongInt, 0}}), 0);
  TCvdTableRelation* foreign = other.Open("Andere.dat");
  ASSERT_NE(foreign, nullptr);
  const int16_t foreignCursor = OpenCursor(other.Services(), "Fremd", foreign->Handle());
  ASSERT_GT(foreignCursor, 0);
  EXPECT_EQ(detail.SetLink(static_cast<uint16_t>(foreignCursor), 1, kOrdersLink, ""), -16);
  EXPECT_EQ(session.Services().ErrorCode(), -16);
  // The error names both tables, the detail first.
  EXPECT_EQ(session.Services().ErrorText(), "Auftraege<->Andere");
  // The cursor of the second session must be closed before that session goes at the end of the
  // test; TearDown only handles the session of the fixture.
  CloseSessionCursors(other.Services());
  // None of the refused links was kept.
  EXPECT_EQ(detail.LinkMaster, 0);
  ExpectCleanedUp(links->OpenRelations());
}

TEST_F(CursorLinks, ARelationColumnLinkNeedsARelationColumn) {
  TCvdCursor& master = Open("Kunden", table);
  TCvdCursor& detail = Open("Auftraege", orders);
  // The empty brackets on the detail side ask for a link through a relation column, but Name is a
  // plain string column. The error text gives the column name without the "$".
  EXPECT_EQ(detail.SetLink(master.CursorHandle(), 2, " Auftraege[]= Kunden[$Name]", ""), -154);
  EXPECT_EQ(session.Services().ErrorCode(), -154);
  EXPECT_EQ(session.Services().ErrorText(), "Name");
  ExpectCleanedUp(links->OpenRelations());
}

TEST_F(CursorLinks, ARelationColumnLinkShowsTheTargetsOfTheMasterRecord) {
  TCvdServices& services = session.Services();
  // Leute[Hobbys] is a Relation column: HobbysRel (Quelle, Ziel) holds the
  // AutoInc values of Leute and Hobbys that it relates.
  {
    // Built step by step because the relation column also needs the name of its target table,
    // "Hobbys", which the short column lists of the other tables do not give.
    TCvdTableRelation& create = session.NewTable("Leute.dat", 0x10F);
    create.PrepareCreate(4);
    ASSERT_EQ(create.DataFile().AddColumn("Id", ctAutoInc, 0, 0, "", ""), 0);
    ASSERT_EQ(create.DataFile().AddColumn("Name", ctString, 20, 0, "", ""), 0);
    ASSERT_EQ(create.DataFile().AddColumn("Hobbys", ctRelation, 0, 0, "Hobbys", ""), 0);
    TCvdNamedDefs keys, foreignKeys;
    ASSERT_EQ(create.CreateFiles(keys, foreignKeys), 0) << services.ErrorText();
    // Closed after its creation, since the table is opened again by name below.
    create.Close();
  }
  ASSERT_EQ(session.Create("Hobbys.dat", {{"Id", ctAutoInc, 0}, {"Titel", ctString, 20}}), 0);
  ASSERT_EQ(session.Create("HobbysRel.dat", {{"Quelle", ctLongInt, 0}, {"Ziel", ctLongInt, 0}}), 0);
  TCvdTableRelation* people = session.Open("Leute.dat");
  TCvdTableRelation* hobbies = session.Open("Hobbys.dat");
  TCvdTableRelation* related = session.Open("HobbysRel.dat");
  ASSERT_TRUE(people != nullptr && hobbies != nullptr && related != nullptr)
      << services.ErrorText();
  auto* relationColumn = dynamic_cast<TCvdAdlColumnDef*>(&people->GetColumnDef(3));
  ASSERT_NE(relationColumn, nullptr);
  // Tells the column by hand which table holds the pairs and which one the targets; the link goes
  // from the master through the first to the second.
  relationColumn->SetLinkHandles(related->Handle(), hobbies->Handle(), 0);

  // A failing ASSERT inside the lambda leaves only the lambda, not the test.
  auto append = [&](TCvdTableRelation* t, int column, const std::string& value) {
    TCvdAccessor w(services, "W", t->Handle());
    ASSERT_EQ(w.NewRecord(), 0);
    ASSERT_EQ(w.SetAsString(column, value, false), 0);
    ASSERT_EQ(w.Post(), 0) << services.ErrorText();
  };
  for (const char* name : {"Ada", "Bo"}) append(people, 2, name);
  for (const char* title : {"Lesen", "Rudern", "Schach", "Tanz"}) append(hobbies, 2, title);
  // Bo (record 2) likes Tanz and Lesen, Ada Rudern.
  const std::pair<int32_t, int32_t> pairs[] = {{2, 4}, {1, 2}, {2, 1}};
  // The pairs are record numbers and are turned into AutoInc values here, because that is what the
  // relation table stores.
  for (const auto& [person, hobby] : pairs) {
    TCvdAccessor w(services, "W", related->Handle());
    ASSERT_EQ(w.NewRecord(), 0);
    related->PutIntegerValue(w.GetRecordBuffer(), 1, false, people->AutoIncOfRecord(person));
    related->PutIntegerValue(w.GetRecordBuffer(), 2, false, hobbies->AutoIncOfRecord(hobby));
    ASSERT_EQ(w.Post(), 0);
  }

  TCvdCursor& person = Open("Person", people);
  TCvdCursor& liked = Open("Hobbys", hobbies);
  const int open = links->OpenRelations();
  EXPECT_EQ(liked.SetLink(person.CursorHandle(), 2, " Hobbys[]= Leute[Hobbys]", ""), 0)
      << services.ErrorText();
  // Hobby 4 comes before 1: the view follows the order of the pairs in HobbysRel, where {2, 4} was
  // written before {2, 1}, and not the record order of Hobbys.
  EXPECT_EQ(View(liked), (std::vector<int32_t>{4, 1}));
  EXPECT_EQ(liked.DetailOf, 0) << "the master of Hobbys is the relation table";
  ASSERT_GE(links->model.added.size(), 2u);
  // One link text becomes two joins, from Leute to the relation table and from there to Hobbys.
  EXPECT_EQ(links->model.added[links->model.added.size() - 2], u" HobbysRel[Quelle]= Leute[Id]");
  EXPECT_EQ(links->model.added.back(), u" Hobbys[Id]= HobbysRel[Ziel]");
  EXPECT_EQ(liked.SetLink(person.CursorHandle(), 1, " Hobbys[]= Leute[Hobbys]", ""), 0);
  EXPECT_EQ(View(liked), (std::vector<int32_t>{2}));
  ExpectCleanedUp(open);
}

// A new record made through the detail cursor must already belong to the master record it is
// linked to, so that the user of the cursor need not fill KdNr.
TEST_F(CursorLinks, ANewDetailRecordTakesItsLinkColumnsFromTheMaster) {
  TCvdCursor& master = Open("Kunden", table);
  TCvdCursor& detail = Open("Auftraege", orders);
  ASSERT_EQ(master.GotoRecord(3), 3);
  ASSERT_EQ(detail.SetLink(master.CursorHandle(), 3, kOrdersLink, ""), 0);
  ASSERT_EQ(detail.NewDetailRecord(master.CursorHandle()), 0);
  int32_t nr = 0;
  // Read from the record buffer before the insert is posted, so the value can only come from
  // NewDetailRecord.
  orders->GetIntegerValue(detail.Accessor().GetRecordBuffer(), kKdNr, nr);
  EXPECT_EQ(nr, 3);
  ASSERT_GE(detail.PostInsert(), 0) << session.Services().ErrorText();
  EXPECT_EQ(orders->GetRecordCount(), 5);
  EXPECT_EQ(links->model.TemporaryCount(), 0);
  EXPECT_EQ(detail.Refresh(), 0);
  // Customer 3 had order 2; the new one is record 5 and shows up after the Refresh.
  EXPECT_EQ(View(detail), (std::vector<int32_t>{2, 5}));
  // Without the insert right no record is made.
  orders->SetAccessMode(0x0E);
  // The access mode 0x0E is 0x0F without its lowest bit. The call is refused before a record is
  // begun, which is why the accessor is still browsing below.
  EXPECT_EQ(detail.NewDetailRecord(master.CursorHandle()), kApiCannotWrite);
  orders->SetAccessMode(0x0F);
  EXPECT_EQ(detail.Accessor().State(), TCvdAccessor::kBrowse);
}

// Uses a bare session without the fixture, so no link session is ever built for it and SetLink has
// nothing to carry out a link with.
TEST(CursorLinksUnavailable, WithoutALinkModelALinkAnswersSixty) {
  testing_support::TTempDirectory dir;
  TBareTableSession bare{dir.EngineName(), 2185};
  ASSERT_EQ(bare.Create("T.dat", {{"Nr", ctLongInt, 0}}), 0);
  TCvdTableRelation* t = bare.Open("T.dat");
  ASSERT_NE(t, nullptr);
  const int16_t a = OpenCursor(bare.Services(), "A", t->Handle());
  const int16_t b = OpenCursor(bare.Services(), "B", t->Handle());
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  EXPECT_EQ(CursorOf(static_cast<uint16_t>(a))->SetLink(static_cast<uint16_t>(b), 1, "", ""),
            kApiSqlNotExecutable);
  // There is no TearDown of the fixture here, so the cursors have to be closed by hand before the
  // session goes.
  CloseSessionCursors(bare.Services());
}

}  // namespace
}  // namespace cvd::test

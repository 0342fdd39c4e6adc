// The link model over real level-4 and level-5 tables of a test session:
// masters, kinds, keys and link texts of the worked link trees (Link
// columns both ways, a Relation column, explicit entries), the order in
// which a rebuild visits them, the errors of AddLink, temporary entries and
// indexes, and a randomised check that a rebuild after each open or close
// gives the model that a fresh one computes.
#include "engine/session/core/link_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/containers/scratch_stack.h"
#include "engine/foundation/testing/temp_directory.h"
#include "engine/foundation/testing/test_scale.h"
#include "engine/storage/btree/index_file.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/access/cursor.h"
#include "engine/storage/access/cursor_table.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/table/table_relation.h"
#include "engine/storage/tablefile/data_file.h"
#include "engine/storage/testing/table/relation_doubles.h"
#include "engine/storage/testing/table/table_session.h"
#include "platform/os/text_codec.h"

namespace cvd::test {
namespace {

using TKey = std::vector<std::tuple<int, int, int>>;  // column, size, type

// Turns an index key into a list that compares and prints easily. Reading stops at the first
// column number 0 or after kShortIndexFieldCount fields, so a key over one Link column in second
// place gives the single tuple {2, 4, ctLink}.
TKey KeyOf(const TCvdIndexFields& fields) {
  TKey key;
  for (int i = 1; i <= kShortIndexFieldCount && index_fields::RawColumn(fields, i) != 0; ++i)
    key.emplace_back(index_fields::RawColumn(fields, i), index_fields::Length(fields, i),
                     index_fields::TypeCode(fields, i));
  return key;
}

// The common ground of the tests: a session in a temporary directory and a model built over it.
// The model is not attached to the session, so opening or closing a table does not rebuild it; a
// test calls SetPrimary, Rebuild or one of the removing methods before it looks at the result.
class LinkModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The setting does not belong to the session object, so it would outlast this test; TearDown
    // sets it to Full again for those that follow.
    SetTableDurability(TCvdDurability::Off);
    session = std::make_unique<TTableSession>(directory.EngineName(), 38);
    session->reuseHandles = true;
    session->Services().AttachCoder(std::make_unique<TTestCoder>(session->Services()));
    session->Services().AttachSolver(std::make_unique<TTestSolver>());
    model = std::make_unique<TCvdAdlModel>(*session);
  }
  // The model works on the session it was given by reference, so its links are cleared while the
  // session and its tables still exist, and the model goes before the session. The check for null
  // covers a SetUp that stopped early, since TearDown runs then too.
  void TearDown() override {
    if (model) model->ClearLinks();
    model.reset();
    session.reset();
    SetTableDurability(TCvdDurability::Full);
  }
  TCvdServices& Services() { return session->Services(); }

  // Creates (once) and opens a table; the session resolves its links.
  uint16_t Table(const std::string& name, const std::vector<TColumnDesc>& columns,
                 uint16_t level = 4) {
    // A name with a dot is taken as it is, so "Hobbies.rel" keeps its extension, while "Orders"
    // becomes "Orders.dat".
    const std::string file = name.find('.') == std::string::npos ? name + ".dat" : name;
    // On a later call for the same file the columns and the level are ignored and the table is
    // only opened. The randomised test relies on this: it reopens level-5 tables without naming
    // their level.
    if (!created_.count(file)) {
      EXPECT_EQ(session->Create(file, level, columns), 0) << Services().ErrorText();
      created_[file] = true;
    }
    TCvdTableRelation* table = session->Open(file);
    EXPECT_NE(table, nullptr) << Services().ErrorText();
    session->ResolveLinks();
    // 0 stands for no relation, so a failed open gives a handle that no table has.
    return table == nullptr ? 0 : table->Handle();
  }
  // Drops the table and resolves the remaining links, but tells the model nothing. Entries that
  // name the handle stay until RemoveRelationLinks or RemoveLinksOfClosedRelations is called.
  void Close(uint16_t handle) {
    session->Drop(*static_cast<TCvdTableRelation*>(session->RelationOf(handle)));
    session->ResolveLinks();
  }
  // The key on the side of relation h itself, the one its records are looked up by; MasterKey
  // gives the matching columns of its master. For Orders under Customers the pair is {2, 4,
  // ctLink} here and {1, 4, ctAutoInc} there.
  TKey DetailKey(uint16_t h) {
    TCvdIndexFields key;
    model->GetDetailKey(h, key);
    return KeyOf(key);
  }
  TKey MasterKey(uint16_t h) {
    TCvdIndexFields key;
    model->GetMasterKey(h, key);
    return KeyOf(key);
  }
  // Entries are numbered from 1; 0 and numbers past the last entry give an empty text.
  std::string LinkText(uint16_t index) {
    std::string text;
    model->GetLinkText(index, text);
    return text;
  }
  // Adds a permanent entry and checks the model's consistency whether the entry was accepted or
  // refused.
  int16_t Add(const std::u16string& text) {
    const int16_t r = model->AddLink(text, false);
    EXPECT_TRUE(model->IsConsistent());
    return r;
  }

  testing_support::TTempDirectory directory;
  std::unique_ptr<TTableSession> session;
  std::unique_ptr<TCvdAdlModel> model;

 private:
  std::map<std::string, bool> created_;
};

// Column numbers in the expected keys count from 1 in the order of a table's list. Where kNr
// stands first, column 1 is therefore the AutoInc column that Link columns of other tables refer
// to.
const TColumnDesc kNr{"Nr", ctAutoInc, 0, 0, ""};
const TColumnDesc kName{"Name", ctString, 20, 0, ""};
const TColumnDesc kKey{"Key", ctLongInt, 0, 0, ""};

// ---- Link columns ---------------------------------------------------------------

class OrdersAndCustomers : public LinkModelTest {
 protected:
  void SetUp() override {
    LinkModelTest::SetUp();
    customers = Table("Customers", {kNr, kName}, 5);
    orders = Table("Orders", {kNr, {"Customer", ctLink, 0, 0, "Customers.dat"}, kName});
  }
  uint16_t customers = 0, orders = 0;
};

TEST_F(OrdersAndCustomers, TheCustomersAsPrimaryTakeTheOrdersThroughTheirLinkColumn) {
  model->SetPrimary(customers);
  EXPECT_EQ(model->GetMaster(customers), 0);
  EXPECT_EQ(model->GetMaster(orders), customers);
  // An own link means that the Link column lies in the detail relation, so the link index is a
  // column number of Orders: 2, Customer.
  EXPECT_EQ(model->GetLinkKind(orders), TCvdAdlModel::klkOwnLink);
  EXPECT_EQ(model->GetLinkIndex(orders), 2);
  // Orders' index over Customer; Customers' index over their AutoInc column.
  EXPECT_EQ(DetailKey(orders), (TKey{{2, 4, ctLink}}));
  EXPECT_EQ(MasterKey(orders), (TKey{{1, 4, ctAutoInc}}));
  TCvdRelation& table = *session->RelationOf(orders);
  const int16_t indexNo = model->GetDetailIndexNo(orders);
  ASSERT_GE(indexNo, 0);
  // The index number is checked against the table too: the index it names must have exactly the
  // fields of the detail key.
  EXPECT_EQ(KeyOf(table.GetIndex(indexNo)->Fields()), DetailKey(orders));

  std::string text;
  EXPECT_EQ(model->GetDetailLinkText(orders, customers, text), 1);
  EXPECT_EQ(text, "Customer");
  EXPECT_EQ(model->GetMasterLinkText(orders, customers, text), 1);
  EXPECT_EQ(text, "Nr");
  // Orders are not their own master, so no columns are counted, and the text is emptied although
  // it still held "Nr" from the call before.
  EXPECT_EQ(model->GetDetailLinkText(orders, orders, text), 0);
  EXPECT_EQ(text, "");

  TCvdLinkColumns own{}, masters{};
  ASSERT_TRUE(model->LinkColumns(orders, own, masters));
  // The two arrays run in parallel: own[i] is joined to masters[i], and a 0 ends the list. Here
  // the only pair is Orders column 2 with Customers column 1.
  EXPECT_EQ(own[0], 2);
  EXPECT_EQ(masters[0], 1);
  EXPECT_EQ(own[1], 0);
  EXPECT_FALSE(model->LinkColumns(customers, own, masters)) << "the primary has no master";
  EXPECT_TRUE(model->IsConsistent());
}

TEST_F(OrdersAndCustomers, TheOrdersAsPrimaryTakeTheirCustomerThroughTheSameColumn) {
  model->SetPrimary(orders);
  EXPECT_EQ(model->GetMaster(orders), 0);
  EXPECT_EQ(model->GetMaster(customers), orders);
  // A master link is the same column seen from the other side: it lies in the master. The link
  // index 2 below is therefore a column of Orders, not of Customers, whose column 2 is Name.
  EXPECT_EQ(model->GetLinkKind(customers), TCvdAdlModel::klkMasterLink);
  EXPECT_EQ(model->GetLinkIndex(customers), 2);
  EXPECT_EQ(DetailKey(customers), (TKey{{1, 4, ctAutoInc}}));
  EXPECT_EQ(MasterKey(customers), (TKey{{2, 4, ctLink}}));
  EXPECT_GE(model->GetDetailIndexNo(customers), 0);
  std::string text;
  EXPECT_EQ(model->GetMasterLinkText(customers, orders, text), 1);
  EXPECT_EQ(text, "Customer");
}

TEST_F(OrdersAndCustomers, ARelationOpenedAfterTheLastRebuildHasNoMasterUntilTheNext) {
  model->SetPrimary(customers);
  // Table resolves the session's links for the new relation but leaves the model alone, so the
  // model still answers from its last rebuild.
  const uint16_t second = Table("Orders2", {kNr, {"Customer", ctLink, 0, 0, "Customers.dat"}});
  EXPECT_EQ(model->GetMaster(second), 0);
  EXPECT_EQ(model->GetLinkKind(second), TCvdAdlModel::klkNone);
  model->Rebuild();
  EXPECT_EQ(model->GetMaster(second), customers);
  // Without a primary nothing hangs anywhere.
  model->SetPrimary(0);
  EXPECT_EQ(model->GetMaster(orders), 0);
  EXPECT_TRUE(IsEmptyHandleSet(model->TreeSet()));
}

// The cursor reaches the model through the session's seam: a new order
// under a customer cursor takes the customer's AutoInc value into its Link
// column.
TEST_F(OrdersAndCustomers, ANewDetailRecordOfACursorTakesItsKeyThroughTheModel) {
  // The session gets a plain pointer to a model it does not own. It is set before the cursors need
  // it and cleared at the end, because TearDown destroys the model before the session.
  session->linkModel = model.get();
  TCvdTableRelation& customerTable = *static_cast<TCvdTableRelation*>(session->RelationOf(customers));
  {
    TCvdAccessor writer(Services(), "W", customers);
    for (const char* name : {"Ada", "Bo"}) {
      ASSERT_EQ(writer.NewRecord(), 0);
      customerTable.PutStringValue(writer.GetRecordBuffer(), 2, false, name);
      ASSERT_EQ(writer.Post(), 0) << Services().ErrorText();
    }
  }
  const int16_t master = OpenCursor(Services(), "Kunden", customers);
  const int16_t detail = OpenCursor(Services(), "Auftraege", orders);
  ASSERT_GT(master, 0);
  ASSERT_GT(detail, 0);
  // A cursor's GotoRecord answers the number of the record reached, here 2, whereas the accessor
  // calls above answer 0 for success.
  ASSERT_EQ(CursorOf(static_cast<uint16_t>(master))->GotoRecord(2), 2);
  TCvdCursor& orderCursor = *CursorOf(static_cast<uint16_t>(detail));
  ASSERT_EQ(orderCursor.NewDetailRecord(static_cast<uint16_t>(master)), 0);
  int32_t customer = 0;
  session->RelationOf(orders)->GetLinkValue(orderCursor.Accessor().GetRecordBuffer(), 2, customer);
  // The customer's number is read from the record instead of being assumed. Requiring it to be
  // above 0 keeps the comparison from passing with two empty values.
  int32_t masterNr = 0;
  TCvdCursor& customerCursor = *CursorOf(static_cast<uint16_t>(master));
  customerTable.GetIntegerValue(customerCursor.Accessor().GetRecordBuffer(), 1, masterNr);
  ASSERT_EQ(customerCursor.Accessor().RecordNo(), 2);
  EXPECT_GT(masterNr, 0);
  EXPECT_EQ(customer, masterNr);
  EXPECT_EQ(model->Primary(), 0) << "the cursor puts the primary back";
  // The cursors are closed while the model is still attached; only then is the pointer taken away.
  CloseSessionCursors(Services());
  session->linkModel = nullptr;
}

// Hobbies.rel joins People through its column 1 and HobbyList through its column 2. With People as
// primary this gives a chain: the relation table hangs under People by its own column 1, and
// HobbyList hangs under the relation table by that table's column 2, a master link.
TEST_F(LinkModelTest, ARelationColumnHangsItsRelationTableAndTargetUnderThePrimary) {
  const uint16_t people = Table("People", {kNr, kName, {"Hobbies", ctRelation, 0, 0, "Hobbies"}});
  const uint16_t hobbies = Table("HobbyList", {kNr, kName});
  const uint16_t related =
      Table("Hobbies.rel", {{"Person", ctLink, 0, 0, "People.dat"},
                            {"Hobby", ctLink, 0, 0, "HobbyList.dat"}});
  model->SetPrimary(people);
  EXPECT_EQ(model->GetMaster(related), people);
  EXPECT_EQ(model->GetLinkKind(related), TCvdAdlModel::klkOwnLink);
  EXPECT_EQ(model->GetLinkIndex(related), 1);
  EXPECT_EQ(model->GetMaster(hobbies), related);
  EXPECT_EQ(model->GetLinkKind(hobbies), TCvdAdlModel::klkMasterLink);
  EXPECT_EQ(model->GetLinkIndex(hobbies), 2);
  EXPECT_EQ(DetailKey(related), (TKey{{1, 4, ctLink}}));
  EXPECT_EQ(MasterKey(hobbies), (TKey{{2, 4, ctLink}}));

  // The relation table as primary follows its own Link columns.
  model->SetPrimary(related);
  EXPECT_EQ(model->GetMaster(people), related);
  // HobbyList keeps its master and its column, while People has changed from the root to a second
  // detail beside it.
  EXPECT_EQ(model->GetMaster(hobbies), related);
  EXPECT_EQ(model->GetLinkIndex(hobbies), 2);
  EXPECT_TRUE(model->IsConsistent());
}

// The visiting order decides masters: forward targets are followed newest
// first, back links to the primary come before back links to other tree
// members, and aliases wait until the primary's own columns are followed.
TEST_F(LinkModelTest, TheRebuildVisitsInItsFixedOrder) {
  const uint16_t z = Table("Z", {kNr, kKey});
  const uint16_t x = Table("X", {kNr, {"ToZ", ctLink, 0, 0, "Z.dat"}});
  const uint16_t y = Table("Y", {kNr, {"ToZ", ctLink, 0, 0, "Z.dat"}});
  const uint16_t p = Table("P", {kNr, {"ToX", ctLink, 0, 0, "X.dat"},
                                 {"ToY", ctLink, 0, 0, "Y.dat"}, kKey});
  // W points at Q (a tree member through P's entry) before it points at P.
  const uint16_t q = Table("Q", {kNr, kKey});
  const uint16_t w = Table("W", {kNr, {"ToQ", ctLink, 0, 0, "Q.dat"},
                                 {"ToP", ctLink, 0, 0, "P.dat"}});
  // With an index over Key on Q the entry below finds its detail index ready and needs no
  // temporary one.
  ASSERT_EQ(session->RelationOf(q)->CreateIndexByText("ByKey", "Key", nullptr, 0, false) > 0,
            true);
  ASSERT_EQ(Add(u"$Q[Key]=$P[Key]"), 0) << Services().ErrorText();
  model->SetPrimary(p);
  EXPECT_EQ(model->GetMaster(x), p);
  EXPECT_EQ(model->GetMaster(y), p);
  // X and Y both point at Z, and P names X first. Y is remembered after X and followed before it,
  // so Z goes to Y; following them in column order would give X.
  EXPECT_EQ(model->GetMaster(z), y) << "Y, remembered last, is followed first";
  EXPECT_EQ(model->GetMaster(q), p);
  EXPECT_EQ(model->GetLinkKind(q), TCvdAdlModel::klkEntry);
  EXPECT_EQ(model->GetMaster(w), p) << "a back link to the primary wins over one to Q";
  // Both Link columns of W lead into the tree: column 2 to Q and column 3 to P. Index 3 shows that
  // the later column was used because it reaches the primary.
  EXPECT_EQ(model->GetLinkIndex(w), 3);

  // An entry between Z and X waits while X is not in the tree, so Y's
  // column takes Z first; Z posing as an alias is held back from Y's column
  // and comes in through the entry instead.
  ASSERT_GT(session->RelationOf(z)->CreateIndexByText("ByKey", "Key", nullptr, 0, false), 0);
  ASSERT_EQ(Add(u"$Z[Key]=$X[Nr]"), 0) << Services().ErrorText();
  EXPECT_EQ(model->GetMaster(z), y);
  // Putting the handle into the set is all that makes Z count as an alias; the table itself is
  // unchanged. The model hears nothing of it, hence the explicit rebuild.
  session->aliases.insert(z);
  model->Rebuild();
  EXPECT_EQ(model->GetMaster(z), x);
  EXPECT_EQ(model->GetLinkKind(z), TCvdAdlModel::klkEntry);
  // For a link by entry the index is the number of the entry, not a column: $Z[Key]=$X[Nr] was the
  // second one added.
  EXPECT_EQ(model->GetLinkIndex(z), 2);
  EXPECT_TRUE(model->IsConsistent());
}

// ---- explicit entries -----------------------------------------------------------

class ThreeTables : public LinkModelTest {
 protected:
  // Three tables that are joined by explicit entries only, as none of them has a Link column. Each
  // has an index over Key, while Other has none, which the temporary index test makes use of.
  void SetUp() override {
    LinkModelTest::SetUp();
    a = Table("A", {kNr, kKey, {"Other", ctLongInt, 0, 0, ""}, {"Price", ctFloat, 0, 0, ""}}, 5);
    b = Table("B", {kNr, kKey, {"Other", ctLongInt, 0, 0, ""}, kName});
    c = Table("C", {kNr, kKey});
    for (uint16_t h : {a, b, c}) {
      TCvdRelation& r = *session->RelationOf(h);
      ASSERT_GT(r.CreateIndexByText("ByKey", "Key", nullptr, 0, false), 0) << Services().ErrorText();
    }
  }
  uint16_t a = 0, b = 0, c = 0;
};

// The side on which a table stands in the text does not decide its role. The same entry hangs B
// under A when A is primary and A under B when B is, and its text stays as it was written.
TEST_F(ThreeTables, AnEntryLinksTheSideOutsideTheTreeUnderTheOther) {
  ASSERT_EQ(Add(u"$A[Key]=$B[Key]"), 0) << Services().ErrorText();
  model->SetPrimary(a);
  EXPECT_EQ(model->GetMaster(b), a);
  EXPECT_EQ(model->GetLinkKind(b), TCvdAdlModel::klkEntry);
  EXPECT_EQ(model->GetLinkIndex(b), 1);
  EXPECT_EQ(DetailKey(b), (TKey{{2, 4, ctLongInt}}));
  model->SetPrimary(b);
  EXPECT_EQ(model->GetMaster(a), b);
  EXPECT_EQ(LinkText(1), "$A[Key]=$B[Key]");
  EXPECT_EQ(LinkText(2), "");
  EXPECT_EQ(LinkText(0), "");
  // An entry of two tables outside the tree waits for the one that brings
  // them in, even when it is visited first.
  ASSERT_EQ(Add(u"$C[Key]=$B[Key]"), 0);
  model->SetPrimary(a);
  // Entry 1 brings B in under A, and only then does entry 2 have a side in the tree and can hang C
  // under B.
  EXPECT_EQ(model->GetMaster(c), b);
  EXPECT_EQ(model->GetLinkIndex(c), 2);
}

TEST_F(ThreeTables, OfTwoEntriesForOneTableTheLaterWins) {
  ASSERT_EQ(Add(u"$B[Key]=$A[Key]"), 0);
  ASSERT_EQ(Add(u"$B[Key]=$A[Other]"), 0);
  model->SetPrimary(a);
  EXPECT_EQ(model->GetLinkIndex(b), 2);
  // Column 3 of A is Other, so the key comes from the second entry; the first would have given
  // column 2.
  EXPECT_EQ(MasterKey(b), (TKey{{3, 4, ctLongInt}}));
  EXPECT_EQ(LinkText(2), "$B[Key]=$A[Other]");
}

TEST_F(ThreeTables, AddLinkAnswersItsErrorsAndAddsNothing) {
  struct TCase {
    const char16_t* Text;
    int16_t Result;
    int ErrorCode;  // recorded, 0 for none
    const char* ErrorText;
  };
  // The malformed table reference in the second case is the one refusal that records no error: it
  // answers -2 and leaves the error code at 0.
  const TCase cases[] = {
      {u"$A[Key]$B[Key]", -kErrEqualsMissing, kErrEqualsMissing, "$A[Key]$B[Key]"},
      {u"$A Key=$B[Key]", -2, 0, ""},
      {u"$Nowhere[Key]=$B[Key]", -kErrBadTableName, kErrBadTableName, "Nowhere"},
      {u"$A[Key]=$Nowhere[Key]", -kErrBadTableName, kErrBadTableName, "Nowhere"},
      {u"$A[Missing]=$B[Key]", -kErrColumnNotFound, kErrColumnNotFound, "Missing"},
      {u"$A[Key, Other]=$B[Key]", -kErrIncompatibleJoin, kErrIncompatibleJoin,
       "$A[Key, Other]=$B[Key]"},
      {u"$A[Key]=$B[Key, Other]", -kErrIncompatibleJoin, kErrIncompatibleJoin,
       "$A[Key]=$B[Key, Other]"},
      {u"$A[Key]=$B[Name]", -kErrIncompatibleJoin, kErrIncompatibleJoin, "$A[Key]=$B[Name]"},
      // Float takes LongInt values, LongInt not Float ones: not joinable.
      {u"$A[Price]=$B[Key]", -kErrIncompatibleJoin, kErrIncompatibleJoin, "$A[Price]=$B[Key]"},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(os::WideToAnsi(t.Text));
    // Cleared for each case, so that one which records nothing is not measured against the error
    // of the case before.
    Services().ClearError();
    // A check alone must refuse with the same answer and the same recorded error as a real
    // attempt, and neither may leave an entry behind.
    for (bool checkOnly : {true, false}) {
      EXPECT_EQ(model->AddLink(t.Text, checkOnly), t.Result);
      EXPECT_EQ(model->LinkCount(), 0);
      // The services hold the code with its sign turned, so a recorded kErrColumnNotFound reads as
      // -kErrColumnNotFound.
      EXPECT_EQ(Services().ErrorCode(), t.ErrorCode == 0 ? 0 : -t.ErrorCode);
      if (t.ErrorCode != 0) {
        EXPECT_EQ(Services().ErrorText(), t.ErrorText);
      }
    }
  }
  // Columns are paired by position, Key with Other and Other with Key. All are LongInt, so the
  // join is accepted although the names differ.
  EXPECT_EQ(model->AddLink(u"$A[Key, Other]=$B[Other, Key]", true), 0);
  EXPECT_EQ(model->AddLink(u"$A[Key]=$C[Nr]", true), 0) << "LongInt joins AutoInc";
  EXPECT_EQ(model->LinkCount(), 0) << "a check adds nothing";
  EXPECT_TRUE(TCvdAdlModel::TypesCompatible(ctString, ctMemo));
  EXPECT_FALSE(TCvdAdlModel::TypesCompatible(ctFloat, ctLongInt));
  EXPECT_FALSE(TCvdAdlModel::TypesCompatible(ctLongInt, ctFloat));
}

TEST_F(ThreeTables, The255thEntryIsRefusedWithError99) {
  // The same text is accepted again and again: duplicates are not refused, and each takes up one
  // of the kMaxLinks places.
  for (int i = 0; i < TCvdAdlModel::kMaxLinks; ++i)
    ASSERT_EQ(model->AddLink(u"$A[Key]=$B[Key]", false), 0) << i;
  EXPECT_EQ(model->AddLink(u"$A[Key]=$C[Key]", false), -kErrOutOfMemory);
  // A full model refuses a mere check as well, although the check would add nothing.
  EXPECT_EQ(model->AddLink(u"$A[Key]=$C[Key]", true), -kErrOutOfMemory);
  EXPECT_EQ(Services().ErrorCode(), -kErrOutOfMemory);
  EXPECT_EQ(model->LinkCount(), TCvdAdlModel::kMaxLinks);
}

TEST_F(ThreeTables, TemporaryEntriesGoFromTheEndDownToTheKeptCount) {
  ASSERT_EQ(Add(u"$B[Key]=$A[Key]"), 0);
  for (const char16_t* text : {u"$C[Key]=$A[Key]", u"$C[Key]=$B[Key]", u"$B[Key]=$C[Key]",
                               u"$A[Key]=$C[Key]"}) {
    ASSERT_EQ(model->AddTemporaryLink(text), 0);
  }
  // A refused temporary entry does not raise the temporary count, which stays at the four added
  // above.
  EXPECT_EQ(model->AddTemporaryLink(u"$A[Key]=$Nowhere[Key]"), -kErrBadTableName);
  EXPECT_EQ(model->GetTemporaryCount(), 4);
  // The argument is the number of temporary entries to keep, not an entry number. Of the entries 1
  // to 5, with 1 permanent, the numbers 5 and 4 go, and $C[Key]=$B[Key] is left as entry 3.
  model->RemoveTemporaryLinksTo(2);
  EXPECT_EQ(model->GetTemporaryCount(), 2);
  EXPECT_EQ(model->LinkCount(), 3);
  EXPECT_EQ(LinkText(3), "$C[Key]=$B[Key]");
  model->RemoveTemporaryLinks();
  EXPECT_EQ(model->LinkCount(), 1);
  EXPECT_EQ(model->GetTemporaryCount(), 0);
  model->ClearLinks();
  EXPECT_EQ(model->LinkCount(), 0);
}

// Entries removed with their relation take the temporary count along only
// for the temporary ones among them, so the application's own entries never
// go as temporary ones later.
TEST_F(ThreeTables, RemovingARelationsEntriesKeepsPermanentAndTemporaryApart) {
  ASSERT_EQ(Add(u"$B[Key]=$A[Key]"), 0);
  ASSERT_EQ(Add(u"$C[Key]=$A[Key]"), 0);
  ASSERT_EQ(model->AddTemporaryLink(u"$C[Key]=$B[Key]"), 0);
  ASSERT_EQ(model->AddTemporaryLink(u"$A[Key]=$B[Key]"), 0);
  model->SetPrimary(a);
  // C appears in entry 2, a permanent one, and in entry 3, a temporary one. Both go, but the
  // temporary count falls only from 2 to 1. Entries 1 and 4 remain, so RemoveTemporaryLinks can
  // then take the last one without touching $B[Key]=$A[Key].
  model->RemoveRelationLinks(c);
  EXPECT_EQ(model->LinkCount(), 2);
  EXPECT_EQ(model->GetTemporaryCount(), 1);
  EXPECT_EQ(model->GetMaster(b), a);
  model->RemoveTemporaryLinks();
  ASSERT_EQ(model->LinkCount(), 1);
  EXPECT_EQ(LinkText(1), "$B[Key]=$A[Key]");

  ASSERT_EQ(model->AddTemporaryLink(u"$C[Key]=$B[Key]"), 0);
  Close(c);
  // Here the table is closed first and the model finds out by itself which entries name a relation
  // that is gone, instead of being told the handle.
  model->RemoveLinksOfClosedRelations();
  EXPECT_EQ(model->LinkCount(), 1);
  EXPECT_EQ(model->GetTemporaryCount(), 0);
  EXPECT_TRUE(model->IsConsistent());
}

// A detail side without an index gets a temporary one, which goes again
// with the last entry that needs it.
TEST_F(ThreeTables, ATemporaryIndexServesAnEntryAndGoesWithIt) {
  TCvdRelation& tableB = *session->RelationOf(b);
  // The last index number before the entry is added; a detail index above it must be a new one and
  // not one of the table's own.
  const int16_t slotsBefore = tableB.GetLastIndexNo();
  ASSERT_EQ(model->AddTemporaryLink(u"$B[Other]=$A[Key]"), 0);
  model->SetPrimary(a);
  ASSERT_EQ(model->GetMaster(b), a);
  const int16_t indexNo = model->GetDetailIndexNo(b);
  ASSERT_GT(indexNo, slotsBefore);
  const std::string name = tableB.GetIndex(indexNo)->Name();
  EXPECT_EQ(tableB.TempIndexNumber(name), 1);
  EXPECT_EQ(KeyOf(tableB.GetIndex(indexNo)->Fields()), (TKey{{3, 4, ctLongInt}}));
  std::string text;
  EXPECT_EQ(model->GetDetailLinkText(b, a, text), 1);
  EXPECT_EQ(text, "Other");
  model->SetPrimary(b);  // asks again: the same index serves
  model->SetPrimary(a);
  EXPECT_EQ(model->GetDetailIndexNo(b), indexNo);
  model->RemoveTemporaryLinks();
  // The index has to be gone from the table's list and, as the file check below shows, from the
  // database's file system too.
  EXPECT_LT(tableB.FindIndex(name), 0);
  std::string file;
  tableB.GetIndexFileName(name, file);
  EXPECT_FALSE(Services().DatabaseFileSystem()->FileExists(file));
}

// The set starts with C alone. C's master is B and B's master is A, so the rebuild adds both, and
// the set ends up equal to the tree. It is handed over before SetPrimary so that this rebuild
// already works on it.
TEST_F(ThreeTables, ARebuildClosesTheRelationSetUnderMasters) {
  ASSERT_EQ(Add(u"$B[Key]=$A[Key]"), 0);
  ASSERT_EQ(Add(u"$C[Key]=$B[Key]"), 0);
  TCvdRelationSet set{};
  IncludeHandle(set, c);
  model->SetRelationSet(set);
  model->SetPrimary(a);
  TCvdRelationSet expected{};
  for (uint16_t h : {a, b, c}) IncludeHandle(expected, h);
  EXPECT_EQ(model->RelationSet(), expected);
  EXPECT_EQ(model->TreeSet(), expected);
}

// ---- rebuild after changes against a rebuild from scratch -------------------------

TEST_F(LinkModelTest, ARebuildAfterEachHandleChangeMatchesOneFromScratch) {
  constexpr int kTables = 8;
  std::mt19937 random(38);
  // Eight tables, each with a Key index and Link columns to random others.
  std::vector<std::string> names;
  std::vector<std::vector<TColumnDesc>> columns(kTables);
  for (int t = 0; t < kTables; ++t) names.push_back("R" + std::to_string(t));
  for (int t = 0; t < kTables; ++t) {
    columns[t] = {kNr, kKey};
    const int links = static_cast<int>(random() % 3);
    for (int l = 0; l < links; ++l) {
      // The target may be the table itself or the same table twice, so self links and double links
      // take part as well.
      const int target = static_cast<int>(random() % kTables);
      columns[t].push_back({"L" + std::to_string(l), ctLink, 0,
                            static_cast<uint16_t>(random() % 4 == 0 ? kcfNotIndexedLink : 0u), names[target] + ".dat"});
    }
  }
  // Each table is created once with its index and closed again, so that the rounds start with no
  // table open and from then on only reopen the files.
  for (int t = 0; t < kTables; ++t) {
    const uint16_t h = Table(names[t], columns[t], t % 2 == 0 ? 4 : 5);
    ASSERT_GT(session->RelationOf(h)->CreateIndexByText("ByKey", "Key", nullptr, 0, false), 0);
    Close(h);
  }

  int linkedSeen[4] = {};  // relations seen with a master, by link kind
  // FindRelation answers a negative number for a table that is not open; the maximum turns it into
  // 0, which the callers read as closed.
  auto handleOf = [&](int t) { return static_cast<uint16_t>(std::max<int16_t>(0, session->FindRelation(names[t]))); };
  // An ASSERT inside the lambda leaves only the lambda, which is why the loops below also ask
  // HasFailure before they go on.
  auto compare = [&](TCvdAdlModel& changed) {
    TCvdAdlModel fresh(*session);
    // The entries are copied in their order, because the later of two entries wins and the link
    // index of an entry is its number.
    for (uint16_t i = 1; i <= changed.LinkCount(); ++i) {
      std::string text;
      changed.GetLinkText(i, text);
      ASSERT_EQ(fresh.AddLink(os::AnsiToWide(text), false), 0) << text;
    }
    // Both models are given the same small set afresh, made of the open ones among tables 0, 3 and
    // 6, because a rebuild widens the set by the masters.
    TCvdRelationSet set{};
    for (int t = 0; t < kTables; t += 3)
      if (handleOf(t) > 0) IncludeHandle(set, handleOf(t));
    changed.SetRelationSet(set);
    fresh.SetRelationSet(set);
    // The primary is set last, so that the fresh model's rebuild finds all entries and the
    // relation set in place.
    fresh.SetPrimary(changed.Primary());
    ASSERT_TRUE(changed.IsConsistent());
    EXPECT_EQ(changed.TreeSet(), fresh.TreeSet());
    EXPECT_EQ(changed.RelationSet(), fresh.RelationSet());
    for (uint16_t h = 1; h <= 12; ++h) {
      if (changed.GetMaster(h) != 0) ++linkedSeen[changed.GetLinkKind(h)];
      EXPECT_EQ(changed.GetMaster(h), fresh.GetMaster(h)) << h;
      EXPECT_EQ(changed.GetLinkKind(h), fresh.GetLinkKind(h)) << h;
      // The link index is compared only where a link exists; for a relation without a master it is
      // left open.
      if (changed.GetLinkKind(h) != TCvdAdlModel::klkNone) {
        EXPECT_EQ(changed.GetLinkIndex(h), fresh.GetLinkIndex(h)) << h;
      }
    }
    fresh.ClearLinks();
  };

  // 60 rounds of random changes by default, 60 more per step of CVD_TEST_SCALE.
  const int rounds = 60 * testing_support::TestScale();
  const TCvdStackMark stackTop = Services().Stack().Mark();
  for (int round = 0; round < rounds && !HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const int count = 2 + static_cast<int>(random() % 7);  // 2..8 tables take part
    std::vector<int> pool(kTables);
    for (int t = 0; t < kTables; ++t) pool[t] = t;
    std::shuffle(pool.begin(), pool.end(), random);
    pool.resize(static_cast<size_t>(count));
    for (int step = 0; step < 6 && !HasFailure(); ++step) {
      const int t = pool[random() % pool.size()];
      const uint16_t open = handleOf(t);
      if (open > 0) {
        Close(open);
        // The mark belongs to the handle, not to the table. If it stayed, the next table opened
        // under this handle would count as an alias.
        session->aliases.erase(open);
        model->RemoveRelationLinks(open);
      } else {
        const uint16_t h = Table(names[t], columns[t]);
        // About one opened table in five is marked as an alias, before the rebuild, so that the
        // rebuild already holds it back.
        if (random() % 5 == 0) session->aliases.insert(h);
        model->Rebuild();
      }
      // An entry between two open tables now and then, a new primary always.
      std::vector<uint16_t> opened;
      for (int u : pool)
        if (handleOf(u) > 0) opened.push_back(handleOf(u));
      if (opened.size() >= 2 && random() % 3 == 0) {
        // Detail and master are drawn independently and may be the same relation; AddLink must
        // accept such an entry as well.
        const uint16_t d = opened[random() % opened.size()];
        const uint16_t m = opened[random() % opened.size()];
        std::string dn = session->RelationOf(d)->Name(), mn = session->RelationOf(m)->Name();
        ASSERT_EQ(model->AddLink(os::AnsiToWide("$" + dn + "[Key]=$" + mn + "[Key]"), false), 0);
      }
      model->SetPrimary(opened.empty() ? 0 : opened[random() % opened.size()]);
      compare(*model);
    }
    for (int t = 0; t < kTables; ++t) {
      if (const uint16_t h = handleOf(t); h > 0) {
        Close(h);
        model->RemoveRelationLinks(h);
      }
    }
    session->aliases.clear();
    // Each entry names tables of this round, so closing them all and removing their links must
    // empty the model. The next round then starts without entries.
    EXPECT_EQ(model->LinkCount(), 0);
  }
  EXPECT_EQ(Services().Stack().Mark(), stackTop) << "the work list leaves the stack as it was";
  // The sequences reach every way of linking, so the comparison means
  // something.
  for (int kind = 1; kind <= 3; ++kind) EXPECT_GT(linkedSeen[kind], rounds / 10) << kind;
}

}  // namespace
}  // namespace cvd::test

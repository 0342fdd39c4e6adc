// The local session's handle table and lookups on real tables.
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <new>
#include <stdexcept>
#include <thread>

#include "engine/foundation/files/file_utils.h"
#include "engine/session/core/alias_relation.h"
#include "engine/session/core/tests/session_fixture.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/access/db_context.h"
#include "engine/storage/btree/index_file.h"
#include "engine/storage/relation/relation_list.h"
#include "engine/storage/table/table_relation.h"
#include "platform/os/clock.h"
#include "platform/os/file.h"
#include "platform/os/path.h"
#include "platform/os/temp_dir.h"

namespace cvd::test {
namespace {

// Adds nothing to TSessionFixture; the type exists to give these tests their own suite name. The
// plain TEST further down needs a different name, because GoogleTest refuses to mix TEST and
// TEST_F in one suite.
class LocalSession : public TSessionFixture {};

TEST_F(LocalSession, HandlesAreTakenLowestFirstWithTheirAccessorAndGlobalEntry) {
  for (const char* name : {"Kunden.dat", "Artikel.dat", "Lager.dat"}) CreatePlain(name);
  EXPECT_GT(session_->Services().SessionId, 0);
  ASSERT_EQ(Open("Kunden.dat"), 1);
  ASSERT_EQ(Open("Artikel.dat"), 2);
  ASSERT_EQ(Open("Lager.dat"), 3);
  // 0 and 255 lie just outside the usable range: handles run from 1 to 254, and 0 doubles as the
  // answer for "none" in lookups.
  EXPECT_EQ(session_->GetRelation(0), nullptr);
  EXPECT_EQ(session_->GetRelation(255), nullptr);
  EXPECT_EQ(session_->HighestHandle(), 3);
  EXPECT_EQ(session_->CountOpenRelations(), 3);
  // A global handle packs the session's handle and the local one: (session - 1) * 256 + local.
  // Local handle 2 is global 2 in session 1 and 514 in session 3; LocalHandleOf takes the session
  // part off again and gives 2 for both.
  EXPECT_EQ(session_->GetGlobalHandle(2), (handle_ - 1) * 256 + 2);
  EXPECT_EQ(TCvdLocalSession::LocalHandleOf(session_->GetGlobalHandle(2)), 2);
  EXPECT_EQ(TRelationList::Instance().GetRelation(session_->GetGlobalHandle(2)),
            session_->GetRelation(2));
  ASSERT_NE(session_->GetAccessor(2), nullptr);
  EXPECT_EQ(session_->GetAccessor(2)->Name(), "Session_Default");
  EXPECT_EQ(TCvdLocalSession::GetLocalSession(static_cast<TCvdSessionHandle>(handle_)), session_);
  // IsValidColumn is static and gets only a global handle, so it must find the relation through
  // that number. Columns count from 1: with two columns, 2 is the last valid one, and both 3 and 0
  // are refused.
  EXPECT_TRUE(TCvdLocalSession::IsValidColumn(session_->GetGlobalHandle(2), 2));
  EXPECT_FALSE(TCvdLocalSession::IsValidColumn(session_->GetGlobalHandle(2), 3));
  EXPECT_FALSE(TCvdLocalSession::IsValidColumn(session_->GetGlobalHandle(2), 0));

  // A freed handle is the next one given out, and leaves no trace behind.
  const TCvdTableHandle global = session_->GetGlobalHandle(2);
  ASSERT_EQ(session_->CloseRelation(2, true, true), 0);
  // The global handle was read before the close, so the process-wide list can still be asked about
  // the old entry once the local handle is free.
  EXPECT_EQ(TRelationList::Instance().GetRelation(global), nullptr);
  EXPECT_EQ(session_->GetAccessor(2), nullptr);
  EXPECT_EQ(session_->FindFreeHandle(), 2);
  EXPECT_EQ(Open("Artikel.dat"), 2);
  // Opening a table that is already open is refused with a negative code; it neither returns the
  // existing handle nor takes a second one.
  EXPECT_EQ(Open("Artikel.dat"), -kErrTableAlreadyOpen);
}

// What an open meets on the way (here the system-table hook) answers as
// its code through the session's guard and is the session's last error; an
// error recorded before it was raised keeps its own code and text.
// An engine whose language cannot make a session's symbol store.
class TStarvedLanguage final : public TCvdLanguageFactory {
 public:
  // The only part of this factory that fails. The other methods hand over to the null factory, so
  // a failed Open can be traced to this allocation alone.
  std::unique_ptr<TCvdVariables> CreateVariables(TCvdStack&, TCvdSorter&) override {
    throw std::bad_alloc();
  }
  std::unique_ptr<TExternalCalls> CreateExternalCalls() override {
    return NullLanguageFactory().CreateExternalCalls();
  }
  std::unique_ptr<TCvdCoder> CreateCoder(TCvdServices& services) override {
    return NullLanguageFactory().CreateCoder(services);
  }
  std::unique_ptr<TCvdSolver> CreateSolver(TCvdServices& services) override {
    return NullLanguageFactory().CreateSolver(services);
  }
  TCvdRamText& RamText() override { return NullLanguageFactory().RamText(); }
};

// Session::Open has to turn the exception into a negative code and leave the session closed. The
// language and the engine parts are declared before the session, so they are destroyed after it
// and any use during its destruction still finds them.
TEST(LocalSessionOpen, AnOpenThatRunsOutOfMemoryAnswersItsCodeAndStaysClosed) {
  TStarvedLanguage language;
  TCvdEngineParts engine;
  engine.Add<TCvdLanguageFactory>(language);
  TCvdLocalSession session;
  EXPECT_EQ(session.Open(TCvdSessionHandle{9}, engine), -kErrOutOfMemory);
  EXPECT_FALSE(session.IsOpen());
}

// Each fault is raised from inside the system-table hook, which OpenTableRelation reaches because
// the name starts with "sys_". The table holds positive codes, while the return value and
// ErrorCode() both carry them negated.
TEST_F(LocalSession, OpeningsAnswerWhateverTheyMeetAsItsCode) {
  struct TOpenFault {
    const char* What;
    // Receives the services so that a fault can record an error of its own before it throws, as
    // the last case does.
    std::function<void(TCvdServices&)> Raise;
    int Code;
    std::string Text;
  };
  const TOpenFault faults[] = {
      {"out of memory", [](TCvdServices&) { throw std::bad_alloc(); }, kErrOutOfMemory, ""},
      {"a programming error", [](TCvdServices&) { throw std::out_of_range("slot"); },
       kErrInternal, "slot"},
      {"an engine failure",
       [](TCvdServices&) { RaiseEngineError(kErrTableLocked, std::string_view("sys_x")); },
       kErrTableLocked, "sys_x"},
      {"recorded before",
       [](TCvdServices& services) {
         // SetError comes first and the raise only signals that an error is already there. The
         // answer must therefore be kErrNotUnique with text "k", not the code of the raise itself.
         services.SetError(kErrNotUnique, "k");
         RaiseEngineError(kErrorAlreadyRecorded);
       },
       kErrNotUnique, "k"},
  };
  for (const TOpenFault& fault : faults) {
    // Clears what the previous case left. Without this, an old code or text could show through and
    // make a case pass or fail for the wrong reason.
    session_->Services().ClearError();
    session_->SystemTableOpener = [&](TCvdLocalSession& s, std::string_view) -> int16_t {
      fault.Raise(s.Services());
      return 0;
    };
    EXPECT_EQ(session_->OpenTableRelation("sys_x", u"", 0, false, false, false), -fault.Code)
        << fault.What;
    EXPECT_EQ(session_->Services().ErrorCode(), -fault.Code) << fault.What;
    EXPECT_EQ(session_->Services().ErrorText(), fault.Text) << fault.What;
    // A failed open must give back whatever it took on the way, so no case may leave a relation in
    // the handle table.
    EXPECT_EQ(session_->CountOpenRelations(), 0) << fault.What;
  }
  // The hook captures locals of this test by reference and the session outlives the test body, so
  // the hook is removed before those locals go.
  session_->SystemTableOpener = nullptr;
}

TEST_F(LocalSession, FindsRelationsByNameDirectoryAndRelationTableName) {
  CreatePlain("Kunden.dat");
  CreatePlain("Rechnung.rel");
  TTempDirectory elsewhere;
  CreateIn(elsewhere, "Fremd.dat", {{"Nr", ctLongInt}});
  ASSERT_EQ(Open("Kunden.dat"), 1);
  ASSERT_EQ(Open("Rechnung.rel"), 2);
  const std::string fremd = elsewhere.EngineName() + "\\Fremd.dat";
  ASSERT_EQ(Open(fremd), 3);

  const std::string here = dir_.EngineName() + "\\";
  // A name without a directory matches in any directory, ignoring case and with or without the
  // extension. A name with a directory must match that too: Fremd is open from elsewhere, so
  // "Fremd" gives 3 while the same file name under the session's own directory gives 0.
  struct Case {
    std::string name;
    int16_t handle;
  } cases[] = {
      {"Kunden", 1},
      {"KUNDEN.DAT", 1},
      {here + "Kunden.dat", 1},
      {elsewhere.EngineName() + "\\Kunden.dat", 0},  // the same name elsewhere
      {"Fremd", 3},
      {here + "Fremd.dat", 0},
      {fremd, 3},
      {"Rechnung", 2},  // a relation table by its bare name
      {"Rechnung.rel", 2},
      {"Lager", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(session_->FindRelation(c.name), c.handle) << c.name;

  // SameRelationName drops directory and extension but compares case exactly, unlike FindRelation,
  // which accepts "KUNDEN.DAT" for Kunden.
  EXPECT_TRUE(session_->SameRelationName(here + "Kunden.dat", "Kunden"));
  EXPECT_FALSE(session_->SameRelationName("Kunden", "kunden"));
  // The system prefix is recognised behind a directory and in any case, but it must be complete:
  // "sy_" is not enough.
  EXPECT_TRUE(session_->IsSystemTableName(here + "SYS_UserTables.dat"));
  EXPECT_FALSE(session_->IsSystemTableName("sy_Tabelle"));
  // A name no open relation uses comes back unchanged. A taken one is extended at its end, so
  // "Kunden" remains the prefix and the result matches nothing that is open.
  EXPECT_EQ(session_->MakeUniqueRelationName("Kopie"), "Kopie");
  const std::string unique = session_->MakeUniqueRelationName("Kunden");
  EXPECT_NE(unique, "Kunden");
  EXPECT_EQ(unique.rfind("Kunden", 0), 0u);
  EXPECT_EQ(session_->FindRelation(unique), 0);
}

// A Link column whose target is "@" points at the table that owns it, so it is resolved as soon as
// that table is open. A link to another table is resolved and released as that table opens and
// closes, while the owner stays open throughout.
TEST_F(LocalSession, LinkColumnWithSelfTargetLinksToItsOwnTable) {
  CreatePlain("Kunden.dat");
  CreateTable("Personal.dat", {{"Nr", ctLongInt, 0}, {"Chef", ctLink, 0, "@"},
                               {"Kunde", ctLink, 0, "Kunden"}});
  ASSERT_EQ(Open("Personal.dat"), 1);
  TCvdRelation& personal = *session_->GetRelation(1);
  auto& chef = dynamic_cast<TCvdAdlColumnDef&>(personal.GetColumnDef(2));
  auto& kunde = dynamic_cast<TCvdAdlColumnDef&>(personal.GetColumnDef(3));
  EXPECT_EQ(chef.FirstLinkHandle(), 1);
  // The table keeps an index over each Link column; the link uses it.
  const auto firstKeyColumn = [&](uint8_t slot) {
    return index_fields::FieldColumn(personal.GetIndex(slot)->Fields(), 1);
  };
  // 255 stands for "no index". The check is an ASSERT because the value is used as an index slot
  // on the next line.
  ASSERT_NE(chef.LinkIndex(), 255);
  EXPECT_EQ(firstKeyColumn(chef.LinkIndex()), 2);
  EXPECT_EQ(kunde.FirstLinkHandle(), 0);  // its table is not open yet
  EXPECT_EQ(kunde.LinkIndex(), 255);
  ASSERT_EQ(Open("Kunden.dat"), 2);
  EXPECT_EQ(kunde.FirstLinkHandle(), 2);
  ASSERT_NE(kunde.LinkIndex(), 255);
  EXPECT_EQ(firstKeyColumn(kunde.LinkIndex()), 3);
  ASSERT_EQ(session_->CloseRelation(2, true, true), 0);
  // Closing the target resets the link to 0, so the column does not keep a handle that another
  // table may take next.
  EXPECT_EQ(kunde.FirstLinkHandle(), 0);
}

TEST_F(LocalSession, AliasKeepsItsTargetOpenUntilItIsClosed) {
  CreatePlain("Kunden.dat");
  CreatePlain("Personal.dat");
  ASSERT_EQ(Open("Kunden.dat"), 1);
  ASSERT_EQ(Open("Personal.dat"), 2);
  // Frees handle 1 so that the alias lands below its target. Closing from the highest handle down
  // would then meet the target while the alias still holds it, and CloseRelationSet has to cope
  // with that order.
  ASSERT_EQ(session_->CloseRelation(1, true, true), 0);
  // The alias takes handle 1, below its target.
  ASSERT_EQ(session_->OpenVirtualRelation("Chefs", *session_->GetRelation(2)), 1);

  session_->Services().ClearError();
  // The refusal reports the table's bare name as its error text and leaves the relation open and
  // usable, so a caller can retry once the alias is gone.
  EXPECT_EQ(session_->CloseRelation(2, true, true), -kErrTableStillUsed);
  EXPECT_EQ(session_->Services().ErrorCode(), -kErrTableStillUsed);
  EXPECT_EQ(session_->Services().ErrorText(), "Personal");
  EXPECT_TRUE(session_->IsRelationReady(2));

  // A second accessor holds a relation as well.
  {
    // Lives only in this block. Its hold on handle 1 has to end before CloseRelationSet runs, or
    // the alias, and with it the target, would still count as in use.
    TCvdAccessor extra(session_->Services(), "Extra", 1);
    EXPECT_EQ(session_->CanCloseRelation(1), -kErrTableStillUsed);
  }
  TCvdRelationSet all;
  FillHandleSet(all);
  session_->CloseRelationSet(all);
  EXPECT_EQ(session_->HighestHandle(), 0);
  EXPECT_EQ(session_->CountOpenRelations(), 0);
}

// Fills all 254 handles and then adds one more relation. Handle 1 is held by the aliases that
// point to it and the aliases by extra accessors, which leaves the temporary table at handle 2 as
// the only one that can give way.
TEST_F(LocalSession, TheLastFreeHandleIsWonFromAnUnusedTemporaryTableOnly) {
  CreatePlain("Kunden.dat");
  ASSERT_EQ(Open("Kunden.dat"), 1);
  TCvdRelation& kunden = *session_->GetRelation(1);
  const int16_t temp = session_->CreateTempTable("Sortierung", {{"Nr", ctLongInt, 0, 0, ""}});
  ASSERT_EQ(temp, 2);
  const std::string tempFile = os::NativePath(session_->TableOf(temp)->FileName());
  const std::string privateDir = tempFile.substr(0, tempFile.rfind('/'));
  struct stat info {};
  ASSERT_EQ(::stat(privateDir.c_str(), &info), 0);
  // The mask removes the file type bits, leaving the permissions; 0700 means that only the owner
  // may list, enter or change the directory.
  EXPECT_EQ(info.st_mode & 0777, 0700u) << "temporary tables live in a private directory";
  EXPECT_EQ(privateDir.rfind(os::PrivateTempDirectory() + "/CvdSession", 0), 0u) << privateDir;
  ASSERT_EQ(::stat(tempFile.c_str(), &info), 0);

  // Every other handle: an alias in use (an accessor besides its default one).
  std::vector<std::unique_ptr<TCvdAccessor>> users;
  for (int n = 3; n <= 254; ++n) {
    const int16_t h = session_->OpenVirtualRelation("Sicht" + std::to_string(n), kunden);
    ASSERT_EQ(h, n);
    // The vector owns the accessors and so keeps each alias in use; clearing it later makes all of
    // them unused at once.
    users.push_back(std::make_unique<TCvdAccessor>(session_->Services(), "Nutzer", h));
  }
  // FindFreeHandle only looks and answers 0 when the table is full. Making room is left to
  // AddRelation, which drops the temporary table below.
  EXPECT_EQ(session_->FindFreeHandle(), 0);

  // Built and opened by hand instead of through OpenVirtualRelation, so that AddRelation alone is
  // tested. Ownership passes to the session with the move.
  auto alias = std::make_unique<TCvdVirtualRelation>(session_->Services(), kunden, "Neu");
  ASSERT_EQ(alias->Open(false), 0);
  EXPECT_EQ(session_->AddRelation(std::move(alias)), temp);
  EXPECT_NE(::stat(tempFile.c_str(), &info), 0) << "the dropped table's files are gone";

  // Now nothing may go: the 255th relation is refused.
  users.push_back(std::make_unique<TCvdAccessor>(session_->Services(), "Nutzer", temp));
  auto another = std::make_unique<TCvdVirtualRelation>(session_->Services(), kunden, "Zuviel");
  ASSERT_EQ(another->Open(false), 0);
  session_->Services().ClearError();
  EXPECT_EQ(session_->AddRelation(std::move(another)), -kErrTooManyTables);
  EXPECT_EQ(session_->Services().ErrorCode(), -kErrTooManyTables);
  EXPECT_EQ(session_->HighestHandle(), 254);
  // With the extra accessors gone, the aliases are unused and one can make room for the next
  // temporary table. Which one goes is left open, hence the check for any positive handle.
  users.clear();
  // A second temporary table lives in the same directory, which goes with
  // the database.
  const int16_t second = session_->CreateTempTable("Zwei", {{"Nr", ctLongInt, 0, 0, ""}});
  ASSERT_GT(second, 0);
  session_->CloseDatabase();
  EXPECT_NE(::stat(privateDir.c_str(), &info), 0);
}

// The same full table, but without a temporary relation to drop. Handle 100 is the only alias
// without an extra accessor, so its slot must be the one reused.
TEST_F(LocalSession, UnusedRelationsGiveWayWhenNoTemporaryOneIs) {
  CreatePlain("Kunden.dat");
  ASSERT_EQ(Open("Kunden.dat"), 1);
  TCvdRelation& kunden = *session_->GetRelation(1);
  std::vector<std::unique_ptr<TCvdAccessor>> users;
  for (int n = 2; n <= 254; ++n) {
    const int16_t h = session_->OpenVirtualRelation("Sicht" + std::to_string(n), kunden);
    ASSERT_EQ(h, n);
    // All but handle 100 are in use.
    if (n != 100) users.push_back(std::make_unique<TCvdAccessor>(session_->Services(), "N", h));
  }
  auto alias = std::make_unique<TCvdVirtualRelation>(session_->Services(), kunden, "Neu");
  ASSERT_EQ(alias->Open(false), 0);
  EXPECT_EQ(session_->AddRelation(std::move(alias)), 100);
  // The target of the aliases was never a candidate.
  EXPECT_TRUE(session_->IsRelationReady(1));
  // The accessors were built on the session's services, so they are released while the session is
  // still open.
  users.clear();
}

// The session knows its tables by the type it made them with: TableOf
// answers them, closed or open, for as long as they hold their handle, and
// nothing for an alias, a free handle or a table handed as a plain relation.
TEST_F(LocalSession, TableOfAnswersTheTablesTheSessionHoldsAndNothingElse) {
  for (const char* name : {"Kunden.dat", "Artikel.dat"}) CreatePlain(name);
  ASSERT_EQ(Open("Kunden.dat"), 1);
  TCvdRelation& kunden = *session_->GetRelation(1);
  EXPECT_EQ(session_->TableOf(1), &kunden);
  EXPECT_EQ(kunden.StoredTable(), session_->TableOf(1));
  const int16_t alias = session_->OpenVirtualRelation("Sicht", kunden);
  ASSERT_EQ(alias, 2);
  EXPECT_EQ(session_->TableOf(alias), nullptr);
  EXPECT_EQ(session_->GetRelation(alias)->StoredTable(), nullptr);
  // Covers both sides of the range as well as free handles within it. 256 matters because cutting
  // it to one byte would turn it into 0.
  for (int free : {-1, 0, 3, 254, 255, 256}) EXPECT_EQ(session_->TableOf(free), nullptr) << free;

  // A table made outside the session is one once it is handed over with
  // its type.
  auto owned = std::make_unique<TCvdTableRelation>(session_->Services());
  // The reference is taken before the pointer is moved away, so the object's address can still be
  // compared once the session owns it.
  TCvdTableRelation& artikel = *owned;
  artikel.SetFileName("Artikel.dat");
  artikel.SetAccessMode(0x0F);
  ASSERT_EQ(artikel.Open(false), 0);
  const int16_t h = session_->AddRelation(std::move(owned));
  ASSERT_EQ(h, 3);
  EXPECT_EQ(session_->TableOf(h), &artikel);
  // Handed as a plain relation, it is none.
  std::unique_ptr<TCvdRelation> plain = std::make_unique<TCvdTableRelation>(session_->Services());
  // SetRelation places the table at a handle the caller chooses. The pointer's static type is the
  // base class, so the session never learns that this is a table, although the object is the same
  // kind as the one above.
  session_->SetRelation(4, std::move(plain));
  EXPECT_EQ(session_->TableOf(4), nullptr);
  session_->ReleaseHandle(4);

  // It goes with its handle, not with its files.
  ASSERT_EQ(session_->CloseRelation(alias, false, true), 0);
  ASSERT_EQ(session_->CloseRelation(h, false, true), 0);
  EXPECT_EQ(session_->TableOf(h), nullptr);
  // The last argument decides whether the handle is freed. With true, as for h above, TableOf
  // answers null afterwards; with false the table is closed but keeps its slot until
  // ReleaseHandle, so the kunden reference remains valid for the next checks.
  ASSERT_EQ(session_->CloseRelation(1, false, false), 0);
  EXPECT_FALSE(kunden.IsOpen());
  EXPECT_EQ(session_->TableOf(1), &kunden);
  session_->ReleaseHandle(1);
  EXPECT_EQ(session_->TableOf(1), nullptr);
}

TEST_F(LocalSession, ColumnPairsFollowTheValueClasses) {
  CreateTable("A.dat", {{"Int", ctLongInt, 0}, {"Text", ctString, 20}, {"Datum", ctDate, 0},
                        {"Zeit", ctTimeStamp, 0}, {"Zahl", ctFloat, 0}, {"Bild", ctBlob, 0},
                        {"Id", ctAutoInc, 0}});
  CreateTable("B.dat", {{"Text", ctString, 20}, {"Int", ctSmallInt, 0}, {"Memo", ctMemo, 0},
                        {"Datum", ctTimeStamp, 0}, {"Zeit", ctTime, 0}, {"Bild", ctBlob, 0},
                        {"Id", ctAutoInc, 0}, {"Zahl", ctBlob, 0}});
  ASSERT_EQ(Open("A.dat"), 1);
  ASSERT_EQ(Open("B.dat"), 2);
  // a is a column number in A.dat and b one in B.dat, both counted from 1. The direction is from a
  // to b: {5, 4} asks whether A's Zahl, a float, can go into B's Datum, a time stamp.
  struct Case {
    int a, b;
    bool compatible;
  } cases[] = {
      {1, 2, true},   // integer -> integer
      {2, 3, true},   // text -> memo
      {1, 1, true},   // integer -> text
      {6, 1, false},  // blob -> text
      {2, 2, true},   // text -> integer
      {4, 5, true},   // time stamp -> time
      {3, 4, true},   // date -> time stamp
      {5, 2, true},   // float -> integer
      {1, 6, false},  // integer -> blob
      {5, 4, false},  // float -> time stamp
  };
  for (const Case& c : cases)
    EXPECT_EQ(session_->ColumnsCompatible(1, c.a, c.b, 2), c.compatible) << c.a << "->" << c.b;

  std::vector<int16_t> list;
  // The list holds the number of pairs at 0, the first table's columns from 1 on and the second
  // table's from 1001 on. Pairs are matched by name: B's second column, Int, is A's first, so
  // list[2] is 1 and list[1002] is 2. Memo has no partner in A and is left out.
  session_->MatchColumns(1, 2, list, false);
  // B's order: Text, Int, Datum, Zeit, Bild; Id only with AutoInc; Zahl is
  // a blob in B and a float in A.
  ASSERT_EQ(list[0], 5);
  EXPECT_EQ((std::vector<int16_t>{list[1], list[2], list[3], list[4], list[5]}),
            (std::vector<int16_t>{2, 1, 3, 4, 6}));
  EXPECT_EQ((std::vector<int16_t>{list[1001], list[1002], list[1003], list[1004], list[1005]}),
            (std::vector<int16_t>{1, 2, 4, 5, 6}));
  session_->MatchColumns(1, 2, list, true);
  // The last argument admits AutoInc columns, which adds the Id pair to the five found before.
  EXPECT_EQ(list[0], 6);

  TCvdRelationSet set;
  HandleSetOf(2, set);
  int16_t h = 0, column = 0;
  EXPECT_TRUE(session_->FindColumnInRelations("Memo", set, h, column));
  EXPECT_EQ(std::make_pair(h, column), std::make_pair(int16_t{2}, int16_t{3}));
  // Only relations in the set are searched, so a qualified name fails while its table is missing
  // from the set, even though A.dat is open.
  EXPECT_FALSE(session_->FindColumnInRelations("A.Int", set, h, column));
  IncludeHandle(set, 1);
  // Both tables now have a column Int; the bare name settles on handle 1, and a table prefix, as
  // in "B.Int", is needed to reach the other.
  EXPECT_TRUE(session_->FindColumnInRelations("Int", set, h, column));
  EXPECT_EQ(std::make_pair(h, column), std::make_pair(int16_t{1}, int16_t{1}));
  EXPECT_TRUE(session_->FindColumnInRelations("B.Int", set, h, column));
  EXPECT_EQ(std::make_pair(h, column), std::make_pair(int16_t{2}, int16_t{2}));
}

TEST_F(LocalSession, LinkKeySidesCompileAgainstOpenTables) {
  CreatePlain("Kunden.dat");
  CreateTable("Rechnung.dat", {{"Kunde", ctLongInt, 0}, {"Betrag", ctFloat, 0}});
  ASSERT_EQ(Open("Kunden.dat"), 1);
  ASSERT_EQ(Open("Rechnung.dat"), 2);
  TCvdIndexFields fields{};
  int16_t h = 0;
  const std::u16string text = u"$Rechnung[Kunde]=$Kunden[Nr]";
  // The first argument picks the side of the equation, 1 for left and 2 for right. h receives the
  // handle of the table named there and fields its key columns: the left side gives Rechnung,
  // handle 2, column 1, and the right side gives Kunden, handle 1.
  EXPECT_EQ(session_->CompileLinkKey(1, text, h, fields), 0);
  EXPECT_EQ(h, 2);
  EXPECT_EQ(index_fields::FieldColumn(fields, 1), 1);
  EXPECT_EQ(session_->CompileLinkKey(2, text, h, fields), 0);
  EXPECT_EQ(h, 1);
  // The equals sign is required even when only the left side is asked for and that side is
  // complete.
  EXPECT_EQ(session_->CompileLinkKey(1, u"$Rechnung[Kunde]", h, fields), -kErrEqualsMissing);
  // The tables must already be open: Lager is not opened on demand but reported by its bare name,
  // without the "$".
  EXPECT_EQ(session_->CompileLinkKey(2, u"$Rechnung[Kunde]=$Lager[Nr]", h, fields),
            -kErrBadTableName);
  EXPECT_EQ(session_->Services().ErrorText(), "Lager");
}

TEST_F(LocalSession, UserBreakIsReadOnceAndMaySetFromAnotherThread) {
  EXPECT_FALSE(session_->UserBreakPressed());
  std::thread interfaceThread([this] { session_->RequestUserBreak(); });
  // Joining before the read makes sure the request has been made, so the result does not depend on
  // timing.
  interfaceThread.join();
  // Reading the flag also clears it, so one request is answered once; the second read must already
  // be false.
  EXPECT_TRUE(session_->UserBreakPressed());
  EXPECT_FALSE(session_->UserBreakPressed());
  session_->SetUserBreak(true);
  // Through the base class, the call must reach the same flag that was set on the session.
  EXPECT_TRUE(static_cast<TCvdSessionContext*>(session_)->UserBreakPressed());
}

TEST_F(LocalSession, SessionContextSeamReachesTheRealSession) {
  CreatePlain("Kunden.dat");
  TCvdSessionContext* context = SessionContextOf(session_->Services());
  ASSERT_EQ(context, session_);
  EXPECT_EQ(context->FindOrOpenTable("Lager", 0x0F, ""), -kErrFileNotFound);
  const int16_t h = context->FindOrOpenTable("Kunden", 0x0F, "");
  ASSERT_EQ(h, 1);
  // Finds the open table and returns its handle. A second plain open would have answered
  // kErrTableAlreadyOpen.
  EXPECT_EQ(context->FindOrOpenTable("Kunden.dat", 0x0F, ""), h);
  EXPECT_EQ(context->RelationOf(1), session_->GetRelation(1));

  std::string aliasName;
  // The session picks the alias name itself and returns it through aliasName; the test relies only
  // on its prefix and on FindRelation knowing it.
  const int16_t alias = context->OpenAliasRelation(1, aliasName);
  ASSERT_EQ(alias, 2);
  EXPECT_EQ(aliasName.rfind("Alias", 0), 0u);
  EXPECT_EQ(context->FindRelation(aliasName), alias);
  context->CloseAliasRelation(static_cast<uint16_t>(alias));
  EXPECT_FALSE(context->IsRelationOpen(2));
  EXPECT_NE(context->LinkModel(), nullptr);

  // The default context's state: accessors back on their records.
  ASSERT_GE(Append(1, 1, "eins"), 1);
  ASSERT_GE(Append(1, 2, "zwei"), 1);
  TCvdAccessor& a = *session_->GetAccessor(1);
  ASSERT_EQ(a.GotoRecord(1), 0);
  // Saves the accessors' positions, here record 1. The move to record 2 that follows is undone by
  // the pop, so a caller can move the default accessors about and leave no trace.
  context->PushDefaultContextState();
  ASSERT_EQ(a.GotoRecord(2), 0);
  context->PopDefaultContextState();
  EXPECT_EQ(a.RecordNo(), 1);
}

}  // namespace
}  // namespace cvd::test

namespace cvd::test {
namespace {

TEST_F(LocalSession, CatalogIsSearchedByNameWhenItIsOpen) {
  CreateTable("sys_UserTables.dat", {{"Name", ctString, 44}, {"FileName", ctString, 80}});
  ASSERT_EQ(Open("sys_UserTables.dat"), 1);
  TCvdRelation& catalog = *session_->GetRelation(1);
  // One buffer of the table's record size serves all three appends; only the name column is
  // rewritten between them.
  std::vector<uint8_t> record(catalog.GetRecordSize());
  catalog.InitRecord(record.data());
  ASSERT_EQ(catalog.BeginWrite(), 0);
  for (const char* name : {"Artikel", "Kunden", "Personal"}) {
    catalog.PutStringValue(record.data(), 1, false, name);
    ASSERT_GT(catalog.AppendRecord(record.data()), 0);
  }
  catalog.EndWrite();

  // The table is open and filled, yet the lookup says no: HasCatalog decides whether it is
  // consulted at all.
  EXPECT_FALSE(session_->IsInCatalog("Kunden")) << "no catalog until the session says so";
  EXPECT_EQ(session_->GetDatabaseEncryption(), 1);
  session_->HasCatalog = true;
  EXPECT_TRUE(session_->IsInCatalog("KUNDEN"));
  // A hit leaves the catalog's default accessor on the record found. Kunden was appended second,
  // so it stands on record 2, and the search ignored the case of "KUNDEN".
  EXPECT_EQ(session_->GetAccessor(1)->RecordNo(), 2);
  EXPECT_FALSE(session_->IsInCatalog("Lager"));
  EXPECT_EQ(session_->GetDatabaseEncryption(), 1);
  // Unused "sys_" tables stay when unused relations are swept.
  session_->CloseUnusedRelations(false, false);
  EXPECT_TRUE(session_->IsRelationReady(1));
}

}  // namespace
}  // namespace cvd::test

namespace cvd::test {
namespace {

// Kunden has a Relation column Bestellt to Artikel through Bestellt.rel.
class RelationColumns : public TSessionFixture {
 protected:
  // The base class has to run first, since the directory and the session used here come from it.
  // The tables are only created, not opened, so each test chooses its own order of opening.
  void SetUp() override {
    TSessionFixture::SetUp();
    CreatePlain("Artikel.dat");
    CreateTable("Kunden.dat", {{"Nr", ctLongInt}, {"Bestellt", ctRelation, 0, "Artikel"}});
    CreateTable("Bestellt.rel", {{"Kunde", ctLink, 0, "Kunden"}, {"Artikel", ctLink, 0, "Artikel"}});
  }
  // Works only while Kunden.dat holds handle 1. The column is looked up anew on each call, and the
  // cast throws if it has another type.
  TCvdAdlColumnDef& Bestellt() {
    return dynamic_cast<TCvdAdlColumnDef&>(session_->GetRelation(1)->GetColumnDef(2));
  }
};

// For a Relation column the first link is the relation table and the second the table at its far
// end. Opening Kunden brings in Bestellt.rel at handle 2, but not Artikel, so the second link
// stays 0 until Artikel is opened and then becomes 3.
TEST_F(RelationColumns, OpenWithTheOwnerAndCloseWithIt) {
  ASSERT_EQ(Open("Kunden.dat"), 1);
  ASSERT_EQ(session_->FindRelation("Bestellt"), 2) << "opened with its owner";
  EXPECT_TRUE(session_->GetRelation(2)->IsRelationTable());
  EXPECT_EQ(Bestellt().FirstLinkHandle(), 2);
  EXPECT_EQ(Bestellt().SecondLinkHandle(), 0);  // Artikel is not open
  ASSERT_EQ(Open("Artikel.dat"), 3);
  EXPECT_EQ(Bestellt().SecondLinkHandle(), 3);

  // The relation table is in use while its owner is open.
  EXPECT_EQ(session_->CanCloseRelation(2), -kErrTableStillUsed);
  EXPECT_EQ(session_->CloseRelation(2, true, true), -kErrTableStillUsed);
  ASSERT_EQ(session_->CloseRelation(1, true, true), 0);
  EXPECT_EQ(session_->GetRelation(2), nullptr) << "closed with its owner";
  EXPECT_TRUE(session_->IsRelationReady(3));
}

TEST_F(RelationColumns, AnOwnerWhoseRelationTableCannotOpenIsNotOpenedEither) {
  ASSERT_EQ(Open("Artikel.dat"), 1);
  ASSERT_TRUE(os::FileDelete(dir_.Native("Bestellt.rel")));
  EXPECT_EQ(Open("Kunden.dat"), -kErrFileNotFound);
  // The owner's own handle must be taken back as well: only Artikel is left, and handle 2 is free
  // for the next open.
  EXPECT_EQ(session_->HighestHandle(), 1);
  EXPECT_EQ(session_->FindFreeHandle(), 2);
}

}  // namespace
}  // namespace cvd::test

namespace cvd::test {
namespace {

// What the unlock thread does, beside a client that opens, reads, writes
// and closes tables: the handle table is only ever seen whole.
TEST_F(LocalSession, UnlockRoundsRunBesideTheClient) {
  for (const char* name : {"T1.dat", "T2.dat", "T3.dat"}) CreatePlain(name);
  std::atomic<bool> done{false};
  std::thread unlockThread([&] {
    // The flag is atomic because one thread reads it while the other sets it. The yield gives the
    // client a chance to run between rounds.
    while (!done.load()) {
      session_->ReleaseIdleLocks(os::TickCount() + 1000);
      std::this_thread::yield();
    }
  });
  const int rounds = 20;
  for (int round = 0; round < rounds; ++round) {
    for (const char* name : {"T1.dat", "T2.dat", "T3.dat"}) {
      const int16_t h = Open(name);
      ASSERT_GT(h, 0) << name;
      ASSERT_GT(Append(h, round, name), 0);
      TCvdRelationSet set;
      HandleSetOf(h, set);
      ASSERT_EQ(session_->BeginReadSet(set), 0);
      // Each round adds one record to each table, and the files outlast the close. The count is
      // therefore 1 in round 0 and 20 in round 19; any other number means a lost or doubled
      // append.
      EXPECT_EQ(session_->GetRelation(h)->GetRecordCount(), round + 1);
      ASSERT_EQ(session_->EndReadSet(set), 0);
    }
    // Frees all three handles, so every round takes 1 to 3 again and the unlock thread keeps
    // meeting slots that are being filled and emptied.
    for (int16_t h = 3; h >= 1; --h) ASSERT_EQ(session_->CloseRelation(h, true, true), 0);
  }
  // Must come before the join, since the unlock thread loops until it sees the flag.
  done = true;
  unlockThread.join();
}

}  // namespace
}  // namespace cvd::test

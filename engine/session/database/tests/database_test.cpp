/*
 * Creates, opens and closes databases on one session and checks the result codes, the session's
 * state and the files left on disk. Most tests go the same way: CreateDatabase on a closed
 * session, table files made by a second session, OpenAt, OpenAndRegisterTable, then a close and
 * another open to see what lasted. Where a database has a catalog, its two tables stand under
 * handles 1 and 2, and the tests read them there. A plain directory without catalog and a compound
 * file are opened as well. The last test repeats a creation with a crash one file operation later
 * in each round.
 */
#include <fstream>
#include <iterator>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/compound/compound_file_intf.h"
#include "engine/foundation/files/os_file_system.h"
#include "engine/language/compiler/expression_compiler.h"
#include "engine/language/interpreter/core_solver.h"
#include "engine/language/runtime/language_runtime.h"
#include "engine/language/symbols/symbol_store.h"
#include "engine/session/database/table_maker.h"
#include "engine/session/database/tests/database_fixture.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/cache/page_manager.h"
#include "engine/storage/table/table_relation.h"
#include "engine/storage/tablefile/data_file.h"
#include "engine/storage/testing/crash_file_system.h"
#include "engine/storage/testing/low_work_factors.h"
#include "platform/os/directory.h"
#include "platform/os/path.h"
#include "platform/os/text_codec.h"

namespace cvd::test {
namespace {

// Binary mode keeps every byte as it is on disk. A file that cannot be opened gives an empty
// string and no error, so a caller comparing two files also has to check that there was something
// to compare.
std::string ReadAll(const std::string& native) {
  std::ifstream in(native, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the whole content. The stream is flushed and closed when it goes out of scope, so the
// bytes are in the file before the caller opens the database on it.
void WriteAll(const std::string& native, const std::string& bytes) {
  std::ofstream out(native, std::ios::binary | std::ios::trunc);
  out << bytes;
}

TEST(ControlFileName, TakesTheDirectorysLastNameWithItsExtensionReplaced) {
  struct Case {
    const char* Directory;
    const char* Expected;
  };
  // The last extension alone is replaced: "a.b.c" gives "a.b.cvdd", and "my.base" gives "my.cvdd".
  // A trailing backslash is not doubled, and the name is joined with a backslash even when the
  // directory is written with slashes.
  for (const Case& c : {Case{"C:\\Daten\\Shop", "C:\\Daten\\Shop\\Shop.cvdd"},
                        Case{"C:\\Daten\\Shop\\", "C:\\Daten\\Shop\\Shop.cvdd"},
                        Case{"\\srv\\my.base", "\\srv\\my.base\\my.cvdd"},
                        Case{"/tmp/a.b.c", "/tmp/a.b.c\\a.b.cvdd"}}) {
    EXPECT_EQ(ControlFileName(c.Directory), c.Expected) << c.Directory;
  }
}

class DatabaseOpen : public TNoDatabaseFixture {
 protected:
  // A database with catalog in the test directory, open, with the tables
  // Kunden (key KundenKey) and Artikel made and registered.
  void OpenRegisteredShop(std::u16string_view kundenKey) {
    // The creation has to come before OpenAt, since CreateDatabase refuses a session with an open
    // database. A failed ASSERT leaves this helper but not the test, which is why callers wrap it
    // in ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(CreateDatabase(*session_, 0, dir_.EngineName(), true, 1, u""), 0);
    CreatePlain("Kunden.dat");
    CreatePlain("Artikel.dat");
    ASSERT_EQ(OpenAt(dir_.EngineName()), 0);
    // The table files exist already; it is this call that enters them in the catalog. Kunden goes
    // first, and tests that read the list rely on the order Kunden, Artikel.
    ASSERT_GT(OpenAndRegisterTable(*session_, "Kunden", kundenKey, 0x0F), 0);
    ASSERT_GT(OpenAndRegisterTable(*session_, "Artikel", u"", 0x0F), 0);
  }
};

TEST_F(DatabaseOpen, DirectoryGetsItsControlFileByteForByteAndOnlyOnce) {
  ASSERT_EQ(OpenAt(dir_.EngineName()), 0) << session_->Services().ErrorText();
  EXPECT_TRUE(session_->IsOpen());
  const std::string control = os::NativePath(ControlFileName(dir_.EngineName()));
  EXPECT_EQ(ReadAll(control), ReadAll(std::string(CVD_TEST_DATA_DIR) + "/Golden.cvdd"));
  // Two unreadable files would both read as empty strings and compare equal, so the size is
  // checked by itself.
  EXPECT_EQ(ReadAll(control).size(), 58u);
  EXPECT_EQ(CloseDatabase(*session_), 0);
  EXPECT_FALSE(session_->IsOpen());

  // The engine never reads it back, and an existing one is left alone.
  WriteAll(control, "kept");
  ASSERT_EQ(OpenAt(dir_.EngineName()), 0);
  EXPECT_EQ(ReadAll(control), "kept");
}

TEST_F(DatabaseOpen, ControlFileStandsForItsDirectory) {
  // This first open puts the control file in place that the second open is given as its path.
  ASSERT_EQ(OpenAt(dir_.EngineName()), 0);
  CloseDatabase(*session_);
  CreatePlain("Kunden.dat");
  ASSERT_EQ(OpenAt(ControlFileName(dir_.EngineName())), 0);
  // DatabasePath goes in as the name of the .cvdd file and comes out as the directory. The
  // extension alone does not make a compound database: that one is recognised as a file of its own
  // kind.
  EXPECT_EQ(session_->DatabasePath, dir_.EngineName());
  EXPECT_FALSE(session_->IsCompoundDatabase());
  EXPECT_GT(Open("Kunden"), 0) << session_->Services().ErrorText();
}

TEST_F(DatabaseOpen, MissingPlaceAnswers37AndSetsNothingUp) {
  const std::string missing = dir_.EngineName() + "\\fehlt";
  EXPECT_EQ(OpenAt(missing), -37);
  EXPECT_EQ(session_->Services().ErrorCode(), -37);
  EXPECT_EQ(session_->Services().ErrorText(), missing);
  // A failed open has to leave the session as it was. SetUp detached solver and coder, so a coder
  // found here could come from nowhere but the failed open.
  EXPECT_FALSE(session_->IsOpen());
  EXPECT_EQ(session_->Services().Coder(), nullptr);
  EXPECT_EQ(session_->OpenDatabaseState(), nullptr);
}

TEST_F(DatabaseOpen, AControlFileThatCannotBeWrittenIsNoFailure) {
  CreatePlain("Kunden.dat");
  // A directory in its place: the create fails whoever runs the test.
  const std::string control = os::NativePath(ControlFileName(dir_.EngineName()));
  ASSERT_TRUE(os::DirectoryCreate(control));
  ASSERT_EQ(OpenAt(dir_.EngineName()), 0);
  EXPECT_TRUE(os::IsDirectory(control));
  EXPECT_GT(Open("Kunden"), 0);
}

TEST_F(DatabaseOpen, CloseWithoutDatabaseChangesNothing) {
  // The limit belongs to the page manager that GetPageManager hands to everyone, so the tests
  // compare with the value read at the start and not with a fixed number.
  const int64_t limit = GetPageManager().CacheLimit();
  EXPECT_EQ(CloseDatabase(*session_), 0);
  EXPECT_EQ(GetPageManager().CacheLimit(), limit);
  EXPECT_FALSE(session_->IsOpen());
}

TEST_F(DatabaseOpen, CacheShareIsAddedAndGivenBackWithoutGoingBelowZero) {
  const int64_t limit = GetPageManager().CacheLimit();
  session_->CacheSizeKB = 64;
  ASSERT_EQ(OpenAt(dir_.EngineName()), 0);
  // CacheSizeKB counts in units of 1024 bytes while CacheLimit answers in bytes: a share of 64
  // raises the limit by 65536.
  EXPECT_EQ(GetPageManager().CacheLimit(), limit + 64 * 1024);
  CloseDatabase(*session_);
  EXPECT_EQ(GetPageManager().CacheLimit(), limit);

  // Another client lowers the limit meanwhile: the share cannot be given
  // back whole, and the limit stops at 0.
  ASSERT_EQ(OpenAt(dir_.EngineName()), 0);
  // With a starting limit of L whole KB, the open makes it L + 64, and taking L + 32 away leaves
  // 32. The close then wants 64 back, which would give -32, and the limit stops at 0.
  GetPageManager().RemoveCacheLimit(static_cast<int32_t>(limit / 1024) + 32);
  CloseDatabase(*session_);
  EXPECT_EQ(GetPageManager().CacheLimit(), 0);
  // The limit now stands at 0, so adding the starting value again leaves the shared page manager
  // as this test found it.
  GetPageManager().AddCacheLimit(static_cast<int32_t>(limit / 1024));
}

TEST_F(DatabaseOpen, TheLanguageComesFromTheFactoryAndGoesWithTheClose) {
  int coders = 0, solvers = 0, attached = 0;
  TCvdDatabaseLanguage language;
  language.CreateCoder = [&](TCvdLocalSession& s) {
    ++coders;
    return factory_.CreateCoder(s.Services());
  };
  language.CreateSolver = [&](TCvdLocalSession& s) {
    ++solvers;
    return factory_.CreateSolver(s.Services());
  };
  // The solver must be attached to the session before this callback runs, because attaching the
  // variables may need it. The check inside the callback pins that order.
  language.AttachVariables = [&](TCvdLocalSession& s) {
    EXPECT_NE(s.Services().Solver(), nullptr);
    ++attached;
  };
  engine_.Parts().Add(language);
  // The results are stored first and checked after the Remove. An ASSERT that returned early in
  // between would leave callbacks registered that refer to this test's local counters.
  const int16_t r = OpenAt(dir_.EngineName());
  const bool withLanguage = session_->GetCoder() != nullptr && session_->GetSolver() != nullptr;
  CloseDatabase(*session_);
  const bool released = session_->GetCoder() == nullptr && session_->GetSolver() == nullptr;
  engine_.Parts().Remove<TCvdDatabaseLanguage>();
  EXPECT_EQ(r, 0);
  EXPECT_TRUE(withLanguage);
  EXPECT_TRUE(released);
  EXPECT_EQ(coders, 1);
  EXPECT_EQ(solvers, 1);
  EXPECT_EQ(attached, 1);
}

using DatabaseCreate = TNoDatabaseFixture;

// The refusal is raised inside and answered by the entry point's guard:
// nothing passes on to the caller, and the session keeps the error.
TEST_F(DatabaseCreate, RefusesASessionWithADatabaseOpen) {
  ASSERT_EQ(OpenAt(dir_.EngineName()), 0);
  EXPECT_EQ(CreateDatabase(*session_, 0, dir_.EngineName() + "\\neu", false, 1, u""),
            -kErrException);
  EXPECT_EQ(session_->Services().ErrorCode(), -kErrException);
  EXPECT_EQ(session_->Services().ErrorText(), "Session must not be open to create a new database.");
  // The refusal has to come before any work on disk, so the directory asked for does not exist
  // afterwards.
  EXPECT_FALSE(os::IsDirectory(os::NativePath(dir_.EngineName() + "\\neu")));
}

TEST_F(DatabaseCreate, DirectoryWithItsParents) {
  // Neither a nor b exists yet; the creation has to make them on the way to Shop.
  const std::string path = dir_.EngineName() + "\\a\\b\\Shop";
  EXPECT_EQ(CreateDatabase(*session_, 0, path, false, 1, u""), 0);
  EXPECT_TRUE(os::IsDirectory(os::NativePath(path)));
  // An existing directory is no failure for a directory database.
  EXPECT_EQ(CreateDatabase(*session_, 0, path, false, 1, u""), 0);
  // Creating a database does not open it. That is also why the second creation above could run on
  // the same session without being refused.
  EXPECT_FALSE(session_->IsOpen());
}

TEST_F(DatabaseCreate, CompoundFileGetsItsExtensionAndRefusesWhatExists) {
  const std::string path = dir_.EngineName() + "\\sub\\Lager";
  // Kind 1 makes a compound file. The name is given without extension and sub does not exist yet:
  // the creation adds ".cvdd" and makes the parent directory.
  ASSERT_EQ(CreateDatabase(*session_, 1, path, false, 1, u""), 0);
  EXPECT_TRUE(os::IsRegularFile(os::NativePath(path + ".cvdd")));
  EXPECT_TRUE(ThvCompoundFileIntf::IsCompoundFile(path + ".cvdd"));
  // Again, as a file and as a directory of the same name: -54, untouched.
  EXPECT_EQ(CreateDatabase(*session_, 1, path, false, 1, u""), -54);
  ASSERT_TRUE(os::DirectoryCreate(os::NativePath(dir_.EngineName() + "\\Ordner.cvdd")));
  EXPECT_EQ(CreateDatabase(*session_, 1, dir_.EngineName() + "\\Ordner", false, 1, u""), -54);
  // A name that already has the extension must not get it twice: "Ordner.cvdd.cvdd" does not
  // exist, so the creation would succeed where -54 is expected.
  EXPECT_EQ(CreateDatabase(*session_, 1, dir_.EngineName() + "\\Ordner.cvdd", false, 1, u""), -54);

  ASSERT_EQ(OpenAt(path + ".cvdd"), 0) << session_->Services().ErrorText();
  EXPECT_TRUE(session_->IsCompoundDatabase());
  // For a compound database the directory is the one that holds the file, while tables live inside
  // the file. Their paths therefore start at its root, as "\Artikel.dat".
  EXPECT_EQ(session_->Services().DatabaseDirectory(), dir_.EngineName() + "\\sub");
  EXPECT_EQ(ExpandTablePath(*session_, "Artikel"), "\\Artikel.dat");
  // Nothing beside the compound file: no control file for it.
  std::vector<os::TDirEntry> entries;
  ASSERT_TRUE(os::ListDirectory(os::NativePath(dir_.EngineName() + "\\sub"), entries));
  for (const os::TDirEntry& e : entries)
    EXPECT_EQ(e.Name.find(".cvdd") != std::string::npos, true) << e.Name;
}

TEST_F(DatabaseCreate, CompoundFileThatCannotBeOpenedAnswers37) {
  const std::string path = dir_.EngineName() + "\\Kaputt.cvdd";
  ASSERT_EQ(CreateDatabase(*session_, 1, path, false, 1, u""), 0);
  // The magic stays, the rest goes.
  const std::string head = ReadAll(os::NativePath(path)).substr(0, 16);
  WriteAll(os::NativePath(path), head);
  ASSERT_TRUE(ThvCompoundFileIntf::IsCompoundFile(path));
  EXPECT_EQ(OpenAt(path), -37);
  EXPECT_EQ(session_->Services().ErrorCode(), -37);
  EXPECT_FALSE(session_->IsOpen());
  EXPECT_EQ(session_->Services().Coder(), nullptr);
}

// ---- the catalog ------------------------------------------------------------------

class DatabaseCatalog : public TNoDatabaseFixture, public ::testing::WithParamInterface<int> {
 protected:
  // The compound path carries its extension from the start, so the same string serves the
  // creation, which would otherwise add it, and the open, which needs the real file name.
  std::string Path() const {
    return GetParam() == kCompoundDatabase ? dir_.EngineName() + "\\Katalog.cvdd"
                                           : dir_.EngineName() + "\\Katalog";
  }
};

TEST_P(DatabaseCatalog, CreatedWithTheDatabaseAndOpenedUnderHandlesOneAndTwo) {
  ASSERT_EQ(CreateDatabase(*session_, GetParam(), Path(), true, 1, u""), 0)
      << session_->Services().ErrorText();
  EXPECT_FALSE(session_->IsOpen());
  ASSERT_EQ(OpenAt(Path()), 0) << session_->Services().ErrorText();
  EXPECT_TRUE(session_->HasCatalog);
  // The numbers 1 and 2 are a fixed rule: other tests read the catalog through them and expect
  // tables opened from the catalog to have handles above 2.
  ASSERT_NE(session_->GetRelation(1), nullptr);
  ASSERT_NE(session_->GetRelation(2), nullptr);
  EXPECT_EQ(session_->GetRelation(1)->Name(), "sys_UserTables");
  EXPECT_EQ(session_->GetRelation(2)->Name(), "sys_UserColumns");
  const auto& tables = *session_->TableOf(1);
  EXPECT_EQ(tables.DataFile().Capacity(), 1000u);
  EXPECT_EQ(session_->TableOf(2)->DataFile().Capacity(),
            10000u);
  // The catalog does not list its own two tables, so a new database shows an empty list although
  // both files exist.
  std::vector<std::string> names;
  ListTables(*session_, names);
  EXPECT_TRUE(names.empty());
}

INSTANTIATE_TEST_SUITE_P(Kinds, DatabaseCatalog, ::testing::Values(0, kCompoundDatabase),
                         [](const auto& info) {
                           // GoogleTest needs a distinct suffix of letters, digits and underscores
                           // for each instance; these also tell in the test's output which kind
                           // failed.
                           return std::string(info.param == 0 ? "Directory" : "CompoundFile");
                         });

TEST_F(DatabaseOpen, RegisteredTablesOpenWithTheDatabase) {
  ASSERT_NO_FATAL_FAILURE(OpenRegisteredShop(u"geheim"));
  // Registering again adds nothing.
  session_->CloseRelation(session_->FindRelation("Kunden"), false, true);
  ASSERT_GT(OpenAndRegisterTable(*session_, "Kunden", u"", 0x0F), 0);
  std::vector<std::string> names;
  ListTables(*session_, names);
  EXPECT_EQ(names, (std::vector<std::string>{"Kunden", "Artikel"}));
  TCvdRelation& tables = *session_->GetRelation(1);
  TCvdAccessor* rows = session_->GetAccessor(1);
  ASSERT_EQ(rows->First(), 0);
  // The catalog is in clear: the key stays out of it.
  std::u16string key;
  // A null value and an empty string both count as no key. The row read is the first one, Kunden,
  // which was registered with the key.
  EXPECT_FALSE(tables.GetWideStringValue(rows->GetRecordBuffer(), 3, key) && !key.empty());
  // Two tables with two columns each, Nr and Name, make four rows. The second registration of
  // Kunden must not have raised this to six.
  EXPECT_EQ(session_->GetRelation(2)->GetRecordCount(), 4);
  CloseDatabase(*session_);

  ASSERT_EQ(OpenAt(dir_.EngineName()), 0);
  EXPECT_GT(session_->FindRelation("Kunden"), 2);
  EXPECT_GT(session_->FindRelation("Artikel"), 2);

  // Renamed in both tables, dropped from both.
  UpdateCatalogName(*session_, "KUNDEN", "Kundschaft");
  ListTables(*session_, names);
  EXPECT_EQ(names, (std::vector<std::string>{"Kundschaft", "Artikel"}));
  RemoveFromCatalog(*session_, "Kundschaft");
  ListTables(*session_, names);
  EXPECT_EQ(names, (std::vector<std::string>{"Artikel"}));
  // The two column rows of the renamed table are gone and Artikel's two remain. Had the rename
  // missed this table, the removal under the new name would have left four.
  EXPECT_EQ(session_->GetRelation(2)->GetRecordCount(), 2);
}

// Dropping and renaming a table keep the catalog in step; a drop that
// fails keeps the entry.
TEST_F(DatabaseOpen, DropAndRenameKeepTheCatalogInStep) {
  ASSERT_NO_FATAL_FAILURE(OpenRegisteredShop(u""));
  // Counts the rows of sys_UserColumns, handle 2, whose first column is exactly this table name.
  // First and Next answer 0 as long as there is a record. Asking for the old and the new name
  // shows whether a rename reached every column row.
  const auto columnsOf = [&](const std::string& table) {
    int n = 0;
    TCvdAccessor rows(session_->Services(), "Test_Temp", 2);
    for (int16_t r = rows.First(); r == 0; r = rows.Next()) {
      std::string name;
      rows.GetRelation().GetValueText(rows.GetRecordBuffer(), 1, name);
      n += name == table ? 1 : 0;
    }
    return n;
  };
  std::vector<std::string> names;

  // The table is open in shared mode: the rename closes and reopens it.
  ASSERT_EQ(RenameTable(*session_, "Kunden", "Kundschaft", u""), 0)
      << session_->Services().ErrorText();
  ListTables(*session_, names);
  EXPECT_EQ(names, (std::vector<std::string>{"Kundschaft", "Artikel"}));
  EXPECT_EQ(columnsOf("Kundschaft"), 2);
  EXPECT_EQ(columnsOf("Kunden"), 0);

  // Another program holds Artikel open: the drop fails and the entry stays.
  {
    // The block limits the life of the other session, so it is gone before the database is closed
    // and opened again further down.
    TTableSession other(dir_.EngineName(), 9200);
    ASSERT_NE(other.Open("Artikel.dat"), nullptr);
    EXPECT_LT(DeleteTable(*session_, "Artikel", u"", TCvdRelationTableMode::All, {}, -1), 0);
  }
  ListTables(*session_, names);
  EXPECT_EQ(names, (std::vector<std::string>{"Kundschaft", "Artikel"}));

  ASSERT_EQ(DeleteTable(*session_, "Kundschaft", u"", TCvdRelationTableMode::All, {}, -1), 0)
      << session_->Services().ErrorText();
  ListTables(*session_, names);
  EXPECT_EQ(names, (std::vector<std::string>{"Artikel"}));
  EXPECT_EQ(columnsOf("Kundschaft"), 0);
  EXPECT_EQ(columnsOf("Artikel"), 2);
  CloseDatabase(*session_);
  // What opens with the database is what the catalog now lists.
  ASSERT_EQ(OpenAt(dir_.EngineName()), 0);
  // FindRelation answers 0 for a name that is not open. Artikel's handle lies above 2 because the
  // catalog holds the first two.
  EXPECT_EQ(session_->FindRelation("Kundschaft"), 0);
  EXPECT_GT(session_->FindRelation("Artikel"), 2);
}

// Counts the calls of AnswerPassword, which has no parameter to carry state of its own. The first
// call answers with a wrong key and the second with the right one, so the table opens only if the
// engine asks again.
int passwordQuestions = 0;
int32_t AnswerPassword(uint16_t, const char* table, char16_t* buffer) {
  ++passwordQuestions;
  EXPECT_STREQ(table, "Geheim");
  const std::u16string answer = passwordQuestions == 1 ? u"falsch" : u"pw#1";
  std::copy(answer.begin(), answer.end(), buffer);
  return 0;
}

// A catalog in clear keeps no table keys: the client's callback gives the
// key of an enciphered table when the database opens it.
TEST_F(DatabaseOpen, KeysOfACatalogInClearComeFromThePasswordCallback) {
  ASSERT_EQ(CreateDatabase(*session_, 0, dir_.EngineName(), true, 1, u""), 0);
  ASSERT_EQ(OpenAt(dir_.EngineName()), 0);
  ASSERT_EQ(cvd::CreateTable(*session_, "Geheim", "*", 5, u"pw#1", 5, 1000,
                             std::vector<TCvdFieldSpec>{ColumnSpec("Nr", ctLongInt)}, nullptr,
                             nullptr, nullptr, false, nullptr),
            0)
      << session_->Services().ErrorText();
  ASSERT_GT(OpenAndRegisterTable(*session_, "Geheim", u"pw#1", 0x0F), 0);
  CloseDatabase(*session_);
  const std::string catalog = ReadAll(dir_.Native("sys_UserTables.dat"));
  // The catalog's own columns hold random letters, so the key carries a
  // character no such column has.
  EXPECT_EQ(catalog.find(std::string("p\0w\0#\0" "1\0", 8)), std::string::npos);

  // No callback is set yet. The table stays closed for want of its key, but the open of the
  // database itself succeeds.
  ASSERT_EQ(OpenAt(dir_.EngineName()), 0);
  EXPECT_EQ(session_->FindRelation("Geheim"), 0);
  CloseDatabase(*session_);

  session_->Services().PasswordCallback = AnswerPassword;
  ASSERT_EQ(OpenAt(dir_.EngineName()), 0);
  EXPECT_GT(session_->FindRelation("Geheim"), 0);
  // One wrong answer and one right one. The open before this asked nothing, since no callback was
  // set then.
  EXPECT_EQ(passwordQuestions, 2);
}

TEST_F(DatabaseOpen, AnEncipheredCatalogKeepsTheKeysOfItsTables) {
  ASSERT_EQ(CreateDatabase(*session_, 0, dir_.EngineName(), true, 5, u"kat"), 0)
      << session_->Services().ErrorText();
  // The key has to be on the session before the open, which reads the catalog with it. It stays
  // there, so the second open below needs no new assignment.
  session_->Password = u"kat";
  ASSERT_EQ(OpenAt(dir_.EngineName()), 0) << session_->Services().ErrorText();
  ASSERT_TRUE(session_->HasCatalog);
  ASSERT_EQ(cvd::CreateTable(*session_, "Geheim", "*", 5, u"pw", 5, 1000,
                             std::vector<TCvdFieldSpec>{ColumnSpec("Nr", ctLongInt)}, nullptr,
                             nullptr, nullptr, false, nullptr),
            0);
  ASSERT_GT(OpenAndRegisterTable(*session_, "Geheim", u"pw", 0x0F), 0);
  CloseDatabase(*session_);
  // No password callback is set in this test, so the key that opens Geheim can come from nowhere
  // but the enciphered catalog.
  ASSERT_EQ(OpenAt(dir_.EngineName()), 0);
  EXPECT_GT(session_->FindRelation("Geheim"), 0);
  CloseDatabase(*session_);
  // Without the catalog's key, no catalog.
  session_->Password = u"falsch";
  // A catalog that cannot be read fails the whole open, whereas a listed table that cannot be
  // opened is passed over.
  EXPECT_LT(OpenAt(dir_.EngineName()), 0);
  EXPECT_FALSE(session_->IsOpen());
}

TEST_F(DatabaseOpen, ACatalogListingATableThatIsGoneStillOpens) {
  ASSERT_EQ(CreateDatabase(*session_, 0, dir_.EngineName(), true, 1, u""), 0);
  CreatePlain("Kunden.dat");
  ASSERT_EQ(OpenAt(dir_.EngineName()), 0);
  ASSERT_GT(OpenAndRegisterTable(*session_, "Kunden", u"", 0x0F), 0);
  CloseDatabase(*session_);
  ASSERT_TRUE(os::FileDelete(dir_.Native("Kunden.dat")));
  ASSERT_EQ(OpenAt(dir_.EngineName()), 0);
  EXPECT_TRUE(session_->HasCatalog);
  // The entry leads to no file and the table is left out; the catalog itself still counts as
  // present.
  EXPECT_EQ(session_->FindRelation("Kunden"), 0);
}

TEST_F(DatabaseOpen, OneCatalogFileAloneIsNoCatalog) {
  ASSERT_EQ(CreateDatabase(*session_, 0, dir_.EngineName(), true, 1, u""), 0);
  ASSERT_TRUE(os::FileDelete(dir_.Native("sys_UserColumns.dat")));
  // Half a catalog counts as none: the open succeeds like that of a plain directory, and handle 1
  // stays free.
  ASSERT_EQ(OpenAt(dir_.EngineName()), 0);
  EXPECT_FALSE(session_->HasCatalog);
  EXPECT_EQ(session_->GetRelation(1), nullptr);
}

TEST_F(DatabaseOpen, ACatalogThatCannotBeOpenedFailsTheOpen) {
  ASSERT_EQ(CreateDatabase(*session_, 0, dir_.EngineName(), true, 1, u""), 0);
  // Both catalog files are still there, so the database counts as one with a catalog. The
  // unreadable table must then fail the open and not be treated as a missing catalog.
  WriteAll(dir_.Native("sys_UserTables.dat"), "kein Tabellenkopf");
  EXPECT_LT(OpenAt(dir_.EngineName()), 0);
  EXPECT_FALSE(session_->IsOpen());
  EXPECT_FALSE(session_->HasCatalog);
  EXPECT_EQ(session_->GetRelation(1), nullptr);
}

TEST_F(DatabaseOpen, WithoutCatalogTheTablesAreTheFilesAndTheViewsShowThem) {
  CreatePlain("Kunden.dat");
  CreatePlain("Artikel.dat");
  ASSERT_EQ(OpenAt(dir_.EngineName()), 0);
  std::vector<std::string> names;
  ListTables(*session_, names);
  // Without a catalog the names come from the files in the directory, whose order is not fixed.
  // The tests with a catalog compare without sorting.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Artikel", "Kunden"}));
  EXPECT_TRUE(TableFileExists(*session_, "Kunden"));
  EXPECT_FALSE(TableFileExists(*session_, "Fehlt"));

  const int16_t tables = OpenSystemView(*session_, "sys_UserTables");
  ASSERT_GT(tables, 0) << session_->Services().ErrorText();
  EXPECT_EQ(session_->GetRelation(tables)->GetRecordCount(), 2);
  const int16_t columns = OpenSystemView(*session_, "sys_UserColumns");
  ASSERT_GT(columns, 0) << session_->Services().ErrorText();
  // Building a view closes the one before.
  EXPECT_EQ(session_->GetRelation(tables) == nullptr || tables == columns, true);
  EXPECT_EQ(session_->GetRelation(columns)->GetRecordCount(), 4);
  // The tables opened for the view are closed again.
  EXPECT_EQ(session_->FindRelation("Kunden"), 0);
  EXPECT_EQ(OpenSystemView(*session_, "sys_Anderes"), -37);

  // A table open of a view's name builds the view; another "sys_" name
  // without a file is a missing table.
  const int16_t viaOpen = session_->OpenTableRelation("sys_UserTables", u"", 0, false, false, false);
  ASSERT_GT(viaOpen, 0) << session_->Services().ErrorText();
  // Temporary tells a view built for this call from a table opened from its file.
  EXPECT_TRUE(session_->GetRelation(viaOpen)->Temporary());
  EXPECT_EQ(session_->GetRelation(viaOpen)->GetRecordCount(), 2);
  const int16_t constraints =
      session_->OpenTableRelation("SYS_UserReferentialConstraints", u"", 0, false, false, false);
  ASSERT_GT(constraints, 0) << session_->Services().ErrorText();
  EXPECT_EQ(session_->GetRelation(constraints)->GetRecordCount(), 0);
  EXPECT_EQ(session_->OpenTableRelation("sys_Anderes", u"", 0, false, false, false), -37);
}

// A table file that carries a view's name is opened as the table it is.
TEST_F(DatabaseOpen, ATableFileOfAViewsNameIsOpenedAsItIs) {
  CreatePlain("sys_UserTables.dat");
  CreatePlain("Kunden.dat");
  ASSERT_EQ(OpenAt(dir_.EngineName()), 0);
  // One file with a catalog table's name does not make a catalog, so the name is not taken by
  // handle 1 and the open below has to choose between file and view.
  ASSERT_FALSE(session_->HasCatalog);
  const int16_t h = session_->OpenTableRelation("sys_UserTables", u"", 0, false, false, false);
  ASSERT_GT(h, 0) << session_->Services().ErrorText();
  EXPECT_FALSE(session_->GetRelation(h)->Temporary());
  // The file has no records, while a view would at least have listed Kunden.
  EXPECT_EQ(session_->GetRelation(h)->GetRecordCount(), 0);
}

// A session of an engine with the runtime language: its database open makes
// the real symbol store, compiler and interpreter.
TEST(DatabaseLanguageOfTheProduct, AnOpenOnTheRuntimeLanguageGetsTheRealLanguage) {
  // The order of declaration matters: locals are destroyed in reverse, so the factory outlives the
  // engine that was built on it.
  TCvdRuntimeLanguageFactory language;
  testing::TSessionTestEngine engine(language);
  testing_support::TTempDirectory dir;
  auto owned = std::make_unique<TCvdLocalSession>();
  TCvdLocalSession& session = *owned;
  // The list takes over the session, and the reference stays valid until Remove(handle). What is
  // needed from the session is therefore read before that call.
  const int handle = Sessions().Add(std::move(owned));
  ASSERT_GT(handle, 0);
  ASSERT_EQ(session.Open(static_cast<TCvdSessionHandle>(handle), engine.Parts()), 0);
  session.DatabasePath = dir.EngineName();
  const int16_t r = OpenDatabase(session);
  // The pointer belongs to the open database's language, which the close releases. Everything
  // asked of it is turned into a bool before CloseDatabase.
  auto* variables = session.Services().LanguagePart<TCvdLanguageVariables>();
  const bool real = variables != nullptr &&
                    session.Services().LanguagePart<TCvdCoreCoder>() != nullptr &&
                    session.Services().LanguagePart<TCvdCoreSolver>() != nullptr;
  const bool systemVariables = variables != nullptr && variables->FindSystemVariable("Fehler") != 0;
  // The store evaluates its defined variables through that interpreter.
  const bool tied = variables != nullptr && static_cast<bool>(variables->OnEvaluate);
  CloseDatabase(session);
  const bool released = session.GetCoder() == nullptr && session.GetSolver() == nullptr;
  Sessions().Remove(handle);
  EXPECT_EQ(r, 0);
  EXPECT_TRUE(real);
  EXPECT_TRUE(systemVariables);
  EXPECT_TRUE(tied);
  EXPECT_TRUE(released);
}

}  // namespace
}  // namespace cvd::test

namespace cvd::test {
namespace {

// A crash at any file operation of a database's creation leaves a database
// that opens, either without catalog (as before) or with the whole of it
// (as after), and a second creation completes it.
TEST_F(DatabaseCreate, CrashAtAnyStepOfTheCatalogLeavesBeforeOrAfter) {
  // The number of the file operation at which the crash comes. If a creation took 40 operations,
  // rounds 1 to 40 would crash, and round 41 would run through and end the loop.
  int64_t point = 1;
  int befores = 0;
  for (;; ++point) {
    ASSERT_LT(point, 500) << "the creation never completed";
    // Each round gets a directory of its own, so what one crash leaves behind cannot help or
    // hinder the next.
    const std::string path = dir_.EngineName() + "\\db" + std::to_string(point);
    ASSERT_TRUE(os::DirectoryCreate(os::NativePath(path)));
    // The open takes the file system registered under the database's name.
    ThvOSFileSystem target;
    target.SetRootDirectory(path);
    auto owned = std::make_unique<TCrashFileSystem>(target);
    // The reference is taken before the pointer is moved into the page manager, because owned is
    // empty after that.
    TCrashFileSystem& crash = *owned;
    crash.CrashAt(point);
    TCvdPageManager& pages = GetPageManager();
    pages.RegisterFileSystem(os::AnsiToWide(path), std::move(owned));
    // Shows that the name really leads to the crashing file system; otherwise each creation would
    // succeed and the test would prove nothing. The matching release comes after Crashed has been
    // read and before the database is opened again.
    ASSERT_EQ(pages.AcquireFileSystem(os::AnsiToWide(path)), &crash);
    const int16_t created = CreateDatabase(*session_, 0, path, true, 1, u"");
    const bool crashed = crash.Crashed();
    pages.ReleaseFileSystem(&crash);
    ASSERT_FALSE(session_->IsOpen());
    if (!crashed) {
      EXPECT_EQ(created, 0);
    } else {
      EXPECT_LT(created, 0) << point;
    }

    ASSERT_EQ(OpenAt(path), 0) << point << ": " << session_->Services().ErrorText();
    const bool complete = session_->HasCatalog;
    if (complete) {
      EXPECT_EQ(session_->GetRelation(1)->Name(), "sys_UserTables") << point;
      EXPECT_EQ(session_->GetRelation(2)->Name(), "sys_UserColumns") << point;
    } else {
      ++befores;
      EXPECT_EQ(session_->GetRelation(1), nullptr) << point;
    }
    CloseDatabase(*session_);
    if (!complete) {
      // The second creation runs over whatever the crash left, possibly a single catalog file, and
      // must neither refuse it nor stop at it.
      ASSERT_EQ(CreateDatabase(*session_, 0, path, true, 1, u""), 0)
          << point << ": " << session_->Services().ErrorText();
      ASSERT_EQ(OpenAt(path), 0);
      EXPECT_TRUE(session_->HasCatalog) << point;
      CloseDatabase(*session_);
    }
    if (!crashed) break;
  }
  // Guards against a loop that ends too early: there must have been at least two rounds with a
  // crash, and at least one of them must have left a database without catalog.
  EXPECT_GT(point, 2);
  EXPECT_GT(befores, 0);
}

}  // namespace
}  // namespace cvd::test

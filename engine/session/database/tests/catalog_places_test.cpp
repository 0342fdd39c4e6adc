// Where the catalog's tables are: a table of the database by its name
// relative to the database directory, so that a copy or a move of the
// directory opens its own tables; a table opened from outside the
// database is not adopted, though an older catalog's entry by its
// absolute name still opens it. An older catalog that named every table absolutely opens
// the copy's own tables all the same, and never takes a table that lives
// outside any database for one of them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/foundation/testing/temp_directory.h"
#include "engine/session/database/tests/database_fixture.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/table/table_relation.h"
#include "platform/os/path.h"
#include "platform/os/text_codec.h"

namespace cvd::test {
namespace {

namespace fs = std::filesystem;

class CatalogPlaces : public TNoDatabaseFixture {
 protected:
  // A database with catalog in dir_ listing Kunden (inside, one row) and
  // Fern (outside_, one row); closed again.
  void MakeShop() {
    ASSERT_EQ(CreateDatabase(*session_, 0, dir_.EngineName(), true, kNoEncryption, u""), 0);
    CreatePlain("Kunden.dat");
    TTableSession maker(outside_.EngineName(), 7950);
    ASSERT_EQ(maker.Create("Fern.dat", 4, {{"Nr", ctLongInt, 0, 0, ""}, {"Name", ctString, 20, 0, ""}}),
              0);
    ASSERT_EQ(OpenAt(dir_.EngineName()), 0) << session_->Services().ErrorText();
    const int16_t kunden = OpenAndRegisterTable(*session_, "Kunden", u"", 0x0F);
    const int16_t fern = OpenAndRegisterTable(*session_, FernPath(), u"", 0x0F);
    ASSERT_GT(kunden, 0);
    ASSERT_GT(fern, 0) << session_->Services().ErrorText();
    ASSERT_GT(Append(kunden, 1, "Huber"), 0);
    ASSERT_GT(Append(fern, 1, "Fern"), 0);
    ASSERT_NO_FATAL_FAILURE(AddOutsideEntry());
  }
  // Opened from outside, a table is used but not adopted; an older
  // catalog holds such a table by its absolute name all the same.
  void AddOutsideEntry() {
    ASSERT_EQ(CatalogEntries(), std::vector<std::string>{"Kunden|Kunden.dat"});
    TCvdAccessor rows(session_->Services(), "CatalogPlaces_Add", 1);
    ASSERT_EQ(rows.NewRecord(), 0);
    ASSERT_EQ(rows.SetAsWideString(1, u"Fern", false), 0);
    ASSERT_EQ(rows.SetAsWideString(2, os::AnsiToWide(FernPath()), false), 0);
    ASSERT_EQ(rows.Post(), 0);
  }
  std::string FernPath() const { return outside_.EngineName() + "\\Fern.dat"; }

  // The catalog's table list: "Name|FileName".
  std::vector<std::string> CatalogEntries() {
    std::vector<std::string> entries;
    TCvdAccessor rows(session_->Services(), "CatalogPlaces_Read", 1);
    for (int16_t r = rows.First(); r == 0; r = rows.Next()) {
      std::u16string name, file;
      rows.GetRelation().GetWideStringValue(rows.GetRecordBuffer(), 1, name);
      rows.GetRelation().GetWideStringValue(rows.GetRecordBuffer(), 2, file);
      entries.push_back(os::WideToAnsi(name) + "|" + os::WideToAnsi(file));
    }
    return entries;
  }
  // What a catalog written before names were kept relative holds: every
  // table of the database by its absolute name.
  void MakeCatalogAbsolute() {
    TCvdAccessor rows(session_->Services(), "CatalogPlaces_Write", 1);
    for (int16_t r = rows.First(); r == 0; r = rows.Next()) {
      std::u16string file;
      rows.GetRelation().GetWideStringValue(rows.GetRecordBuffer(), 2, file);
      if (IsAbsolutePath(os::WideToAnsi(file))) continue;
      ASSERT_EQ(rows.Edit(), 0);
      ASSERT_EQ(rows.SetAsWideString(2, os::AnsiToWide(dir_.EngineName()) + u"\\" + file, false), 0);
      ASSERT_EQ(rows.Post(), 0);
    }
  }
  // The directory the open table Name lives in.
  fs::path PlaceOf(const std::string& name) {
    TCvdTableRelation* table = session_->TableOf(session_->FindRelation(name));
    if (table == nullptr) return {};
    return fs::weakly_canonical(fs::path(os::NativePath(table->WorkDirectory())));
  }
  // Copies the closed database dir_ to To.
  static void CopyDatabase(const std::string& from, const std::string& to) {
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }
  // Opens the database at Directory, writes a row into its Kunden and
  // checks that the row went there and Fern stayed outside.
  void WriteThroughCopy(const std::string& directory, const std::string& engineName) {
    ASSERT_EQ(OpenAt(engineName), 0) << session_->Services().ErrorText();
    const int16_t kunden = session_->FindRelation("Kunden");
    ASSERT_GT(kunden, 0);
    EXPECT_EQ(PlaceOf("Kunden"), fs::weakly_canonical(directory));
    EXPECT_EQ(PlaceOf("Fern"), fs::weakly_canonical(outside_.Native()));
    ASSERT_GT(Append(kunden, 2, "Maier"), 0);
    EXPECT_EQ(Rows(kunden), (std::vector<std::string>{"1|Huber", "2|Maier"}));
    CloseDatabase(*session_);
  }

  TTempDirectory outside_;
  TTempDirectory copies_;
};

TEST_F(CatalogPlaces, ACopyOfTheDatabaseWritesIntoItsOwnTablesOnly) {
  ASSERT_NO_FATAL_FAILURE(MakeShop());
  EXPECT_EQ(CatalogEntries(), (std::vector<std::string>{"Kunden|Kunden.dat", "Fern|" + FernPath()}));
  CloseDatabase(*session_);

  const std::string copy = copies_.Native("Kopie");
  CopyDatabase(dir_.Native(), copy);
  ASSERT_NO_FATAL_FAILURE(WriteThroughCopy(copy, os::EngineName(copy)));

  // The original is as it was.
  ASSERT_EQ(OpenAt(dir_.EngineName()), 0);
  const int16_t kunden = session_->FindRelation("Kunden");
  ASSERT_GT(kunden, 0);
  EXPECT_EQ(PlaceOf("Kunden"), fs::weakly_canonical(dir_.Native()));
  EXPECT_EQ(Rows(kunden), std::vector<std::string>{"1|Huber"});
}

TEST_F(CatalogPlaces, AnOlderCatalogWithAbsoluteNamesOpensTheCopysOwnTables) {
  ASSERT_NO_FATAL_FAILURE(MakeShop());
  ASSERT_NO_FATAL_FAILURE(MakeCatalogAbsolute());
  EXPECT_EQ(CatalogEntries(), (std::vector<std::string>{"Kunden|" + dir_.EngineName() + "\\Kunden.dat",
                                                         "Fern|" + FernPath()}));
  CloseDatabase(*session_);
  // A file of the outside table's name inside the database does not make
  // the outside table the database's own.
  fs::copy_file(outside_.Native("Fern.dat"), dir_.Native("Fern.dat"));

  // A copy beside an original that is still there: the original's
  // directory holds a catalog, so its tables are the copy's own.
  const std::string copy = copies_.Native("Kopie");
  CopyDatabase(dir_.Native(), copy);
  ASSERT_NO_FATAL_FAILURE(WriteThroughCopy(copy, os::EngineName(copy)));
  ASSERT_EQ(OpenAt(dir_.EngineName()), 0);
  EXPECT_EQ(Rows(session_->FindRelation("Kunden")), std::vector<std::string>{"1|Huber"});
  CloseDatabase(*session_);

  // A database moved away: the names of its catalog lead nowhere.
  const std::string moved = copies_.Native("Verschoben");
  fs::rename(dir_.Native(), moved);
  ASSERT_NO_FATAL_FAILURE(WriteThroughCopy(moved, os::EngineName(moved)));
}

}  // namespace
}  // namespace cvd::test

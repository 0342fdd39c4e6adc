// The batch move wizard's parts over real tables and files: the file type,
// the column mapping and its mapping lines, the export preview, and
// transfers whose files python3's csv and dbfread read back and whose
// imports give the same records.
#include "data/tools/batch_move_wizard.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "data/components/testing/components_testing.h"
#include "platform/os/path.h"

namespace cvd::tools {
namespace {

using data::testing::Column;

std::string Python(const std::string& script, const std::string& arg) {
  // Debian's interpreter: the readers are Debian packages.
  std::string command = "/usr/bin/python3 -c '" + script + "' '" + arg + "' 2>&1";
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n = 0;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

TEST(BatchMoveWizardText, TheFileTypeFollowsTheExtension) {
  struct TCase {
    const char* Name;
    int Type;
  };
  for (TCase c : {TCase{"a.txt", 0}, TCase{"A.DBF", 1}, TCase{"x\\y.Xml", 2}, TCase{"t.dat", 3}, TCase{"t.csv", 0},
                  TCase{"ohne", 0}, TCase{"ord.ner\\datei", 0}})
    EXPECT_EQ(FileTypeFromName(c.Name), c.Type) << c.Name;
}

TEST(BatchMoveWizardText, ColumnsAreMappedByNameByPositionOrOneByOne) {
  TColumnMapping m;
  m.SetColumns({"Nr", "Name", "Betrag"}, {"NAME", "NR", "X"});
  m.AutoAssign(true);
  EXPECT_EQ(m.Lines(), (std::vector<std::string>{"Nr=NR", "Name=NAME", "Betrag"}));
  EXPECT_EQ(m.Sources(), (std::vector<std::string>{"X"}));
  EXPECT_EQ(m.Mappings(true, false, {}), (std::vector<std::string>{"Nr=$2", "Name=$1"}));
  EXPECT_EQ(m.Mappings(false, false, {}), (std::vector<std::string>{"Nr=NR", "Name=NAME"}));
  // New numbers: the AutoInc column takes none from the source.
  EXPECT_EQ(m.Mappings(true, true, {"nr"}), (std::vector<std::string>{"Name=$1"}));
  m.AutoAssign(false);
  EXPECT_EQ(m.Lines(), (std::vector<std::string>{"Nr=NAME", "Name=NR", "Betrag=X"}));
  m.UnassignAll();
  EXPECT_EQ(m.Sources(), (std::vector<std::string>{"NAME", "NR", "X"}));
  m.SelectedLine = 1;
  m.SelectedSource = 2;
  m.Assign();
  EXPECT_EQ(m.Lines()[1], "Name=X");
  EXPECT_EQ(m.SelectedLine, 2);
  m.SelectedLine = 1;
  m.SelectedSource = 0;
  m.Assign();  // the line's earlier source returns to its place
  EXPECT_EQ(m.Lines()[1], "Name=NAME");
  EXPECT_EQ(m.Sources(), (std::vector<std::string>{"NR", "X"}));
  m.UnassignAll();
  m.AssignAll();
  EXPECT_EQ(m.Lines(), (std::vector<std::string>{"Nr=NAME", "Name=NR", "Betrag=X"}));
  TColumnMapping positional;
  positional.SetColumns({"A", "B"}, {"Spalte #2 (x)", "Column1"});
  positional.AutoAssign(false);
  EXPECT_EQ(positional.Mappings(true, false, {}), (std::vector<std::string>{"A=$2", "B=$2"}));
}

class BatchMoveWizardTest : public data::testing::TComponentsTest {
 protected:
  void SetUp() override {
    TComponentsTest::SetUp();
    for (const char* name : {"Kunden", "Kopie"})
      MakeTable({name, 5,
                 {Column("Nr", ctAutoInc), Column("Name", ctString, 20, data::kCvdFlagNullable),
                  Column("Betrag", ctLongInt, 0, data::kCvdFlagNullable)},
                 {}});
    kunden = Table("Kunden");
    kunden->Open();
    for (int i = 1; i <= 25; ++i) kunden->AppendRecord({db::TVariant(), "K\xFCnde " + std::to_string(i), i * 10});
  }
  void TearDown() override {
    kunden.reset();
    TComponentsTest::TearDown();
  }
  std::unique_ptr<data::TCvdTable> Table(const std::string& name) {
    auto t = std::make_unique<data::TCvdTable>();
    t->SetDatabaseName(DatabaseName());
    t->SetTableName(name);
    return t;
  }
  std::string File(const std::string& name) { return dir.EngineName() + "\\" + name; }
  static std::vector<std::string> Rows(data::TCvdTable& t) {
    std::vector<std::string> rows;
    for (t.First(); !t.Eof(); t.Next())
      rows.push_back(t.FieldByName("Name").AsString() + "|" + t.FieldByName("Betrag").AsString());
    return rows;
  }
  std::unique_ptr<data::TCvdTable> kunden;
};

TEST_F(BatchMoveWizardTest, ThePreviewShowsTenRecordsAndSaysWhenMoreFollow) {
  const auto lines = ExportPreview(*kunden, true, '"', ';');
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[0], "\"Nr\";\"Name\";\"Betrag\"");
  EXPECT_EQ(lines[1], "\"1\";\"K\xFCnde 1\";\"10\"");
  EXPECT_EQ(lines[11], "<<< ----- >>>");
  auto ten = Table("Kopie");
  ten->Open();
  for (int i = 1; i <= 10; ++i) ten->AppendRecord({db::TVariant(), "x", i});
  const auto plain = ExportPreview(*ten, false, '\0', '\0');
  ASSERT_EQ(plain.size(), 10u);
  EXPECT_EQ(plain[0], "1x1");
}

TEST_F(BatchMoveWizardTest, TextAndDBaseFilesGoOutAndComeBackTheSame) {
  const auto want = Rows(*kunden);
  std::int32_t moved = 0;
  for (const char* name : {"kunden.txt", "kunden.dbf"}) {
    SCOPED_TRACE(name);
    TTransferSettings out;
    out.Import = false;
    out.FileName = File(name);
    out.FileType = FileTypeFromName(name);
    const auto result = StartTransfer(*kunden, out, {}, moved);
    ASSERT_EQ(result[0], "Der Import/Export wurde erfolgreich abgeschlossen.") << result.back();
    EXPECT_EQ(result[1], "25 Datens\xE4tze wurden \xFC" "bertragen.");
  }
  // Independent readers see the rows.
  const std::string csv = Python(
      "import csv,sys\n"
      "rows=list(csv.reader(open(sys.argv[1],encoding=\"cp1252\",newline=\"\"),delimiter=\";\",quotechar=\"\\\"\"))\n"
      "print(len(rows)); print(rows[0]); print(rows[3][1])",
      os::NativePath(File("kunden.txt")));
  EXPECT_EQ(csv, "26\n['Nr', 'Name', 'Betrag']\nK\xC3\xBCnde 3\n");
  const std::string dbf = Python(
      "import dbfread,sys\n"
      "rows=list(dbfread.DBF(sys.argv[1],encoding=\"cp1252\"))\n"
      "print(len(rows)); print(rows[24][\"NAME\"])",
      os::NativePath(File("kunden.dbf")));
  if (dbf.find("No module named") == std::string::npos) {
    EXPECT_EQ(dbf, "25\nK\xC3\xBCnde 25\n");
  }

  // Each file imported into the empty copy by the names of its columns.
  for (const char* name : {"kunden.txt", "kunden.dbf"}) {
    SCOPED_TRACE(name);
    auto copy = Table("Kopie");
    const int type = FileTypeFromName(name);
    TColumnMapping mapping;
    mapping.SetColumns({"Nr", "Name", "Betrag"}, FileSourceColumns(type, File(name), '"', ';', true, data::tcsAnsi));
    ASSERT_EQ(mapping.Sources().size(), 3u);
    mapping.AutoAssign(true);
    TTransferSettings in;
    in.FileName = File(name);
    in.FileType = type;
    in.Mode = wmCopy;  // empties the copy first
    const auto result = StartTransfer(*copy, in, mapping.Mappings(true, true, {"Nr"}), moved);
    ASSERT_EQ(result[0], "Der Import/Export wurde erfolgreich abgeschlossen.") << result.back();
    EXPECT_EQ(moved, 25);
    EXPECT_EQ(Rows(*copy), want);
    copy->Last();
    EXPECT_EQ(copy->FieldByName("Nr").AsInteger(), 25) << "numbered afresh in the emptied table";
  }

  // A failing transfer is reported, not raised.
  TTransferSettings bad;
  bad.FileName = File("fehlt.txt");
  const auto failed = StartTransfer(*kunden, bad, {"Name=$2"}, moved);
  EXPECT_EQ(failed[0], "Beim Import/Export ist ein Fehler aufgetreten:");
  EXPECT_EQ(kunden->RecordCount(), 25);
}

}  // namespace
}  // namespace cvd::tools

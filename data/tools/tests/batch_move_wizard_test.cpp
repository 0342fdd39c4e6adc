// The import/export wizard over real tables and files: a CSV file and a
// dBase file imported page by page, the table exported to both and read
// back by Python's csv module and dbfread; the pages, the previews, the
// mapping rules and the overwrite question.
#include "data/tools/batch_move_wizard.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "data/components/testing/components_testing.h"
#include "platform/os/path.h"

namespace cvd::tools {
namespace {

using data::TCvdTable;
using data::testing::Column;
constexpr uint8_t kBmNullable = data::kCvdFlagNullable;

// The script and the argument reach the shell inside single quotes, so neither may hold a single
// quote; the scripts below use double quotes for that reason. Standard error is merged into the
// result, so a Python traceback appears in the text of the failing comparison. If popen fails the
// result is empty.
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

// Plays the wizard's user: it keeps the questions and messages for the test to look at and gives
// Answer to whatever is asked. A test that wants a No must set Answer before the call that raises
// the question.
class TBmwHost : public IBatchMoveWizardHost {
 public:
  std::vector<std::string> Questions, Messages;
  bool Answer = true;
  bool AskYesNo(const std::string& text, const std::string& caption) override {
    Questions.push_back(caption + ": " + text);
    return Answer;
  }
  void ShowMessage(const std::string& text) override { Messages.push_back(text); }
};

// The fixture's files and tables lie in the same temporary directory, which is what lets a test
// open an exported engine file as a table of the database.
class BatchMoveWizardTest : public data::testing::TComponentsTest {
 protected:
  // Kunden: Id AutoInc, Name String 20, Ort String 20, Nr LongInt.
  std::unique_ptr<TCvdTable> Customers(const std::string& name, int rows) {
    MakeTable({name, 5,
               {Column("Id", ctAutoInc), Column("Name", ctString, 20, kBmNullable),
                Column("Ort", ctString, 20, kBmNullable), Column("Nr", ctLongInt, 0, kBmNullable)},
               {}});
    auto t = std::make_unique<TCvdTable>();
    t->SetDatabaseName(DatabaseName());
    t->SetTableName(name);
    t->Open();
    // The empty variant leaves Id to the engine's AutoInc numbering. With rows = 2 the records are
    // "Name 1", "Ort 1", 1 and "Name 2", "Ort 2", 2; with 0 the table stays empty. It is handed
    // back closed.
    for (int i = 1; i <= rows; ++i)
      t->AppendRecord({db::TVariant(), "Name " + std::to_string(i), "Ort " + std::to_string(i), i});
    t->Close();
    return t;
  }
  std::string File(const std::string& name) { return dir.EngineName() + "\\" + name; }
  // The engine's name uses a backslash; ofstream and Python need the platform's form of the same
  // path.
  std::string Native(const std::string& name) { return os::NativePath(File(name)); }
  void Write(const std::string& name, const std::string& text) {
    // Binary mode keeps the "\r\n" of the test data as written.
    std::ofstream(Native(name), std::ios::binary) << text;
  }
  // Name|Ort|Nr of every record.
  static std::string Rows(TCvdTable& t) {
    // The state found here decides whether the table is closed again at the end, so a closed table
    // comes back closed. An open one stays open, but its cursor is left behind the last record. Id
    // is left out on purpose: copies with new AutoInc numbers still compare equal.
    const bool active = t.Active();
    if (!active) t.Open();
    std::string out;
    for (t.First(); !t.Eof(); t.Next())
      out += (out.empty() ? "" : "#") + t.FieldByName("Name").AsString() + "|" + t.FieldByName("Ort").AsString() + "|" +
             t.FieldByName("Nr").AsString();
    if (!active) t.Close();
    return out;
  }
  // Through the pages of an import up to the transfer.
  void Import(TBatchMoveWizard& w, const std::string& file) {
    w.SetDirection(0);
    w.Show();
    w.SetFileName(File(file));
    // A failing ASSERT leaves this helper but not the test that called it, so the test's later
    // checks run on and may fail as well.
    ASSERT_TRUE(w.NextEnabled);
    w.Next();
    // A dBase or engine table file has no text page and is on the mapping page after one Next; a
    // text file needs a second one.
    if (w.Page == TBmwPage::TextFormat) w.Next();
    ASSERT_EQ(w.Page, TBmwPage::Mapping);
  }
  TBmwHost host;
};

TEST_F(BatchMoveWizardTest, ACsvFileIsImportedByNameAndExportedForPythonsCsv) {
  auto t = Customers("Kunden", 0);
  // The file's column order, Nr, Name, Ort, differs from the table's on purpose: an assignment by
  // position would put Nr into the wrong column and show in the checks below. The umlauts are
  // single bytes of code page 1252.
  Write("in.txt", "\"Nr\";\"Name\";\"Ort\"\r\n\"7\";\"M\xFCller\";\"K\xF6ln\"\r\n\"8\";\"Schmidt\";\"Bonn\"\r\n");
  TBatchMoveWizard w(host);
  w.SetDataSet(*t);
  Import(w, "in.txt");
  EXPECT_TRUE(w.SameNameEnabled);
  EXPECT_EQ(w.SourceNames(), (std::vector<std::string>{"Nr", "Name", "Ort"}));
  EXPECT_EQ(w.TargetLines, (std::vector<std::string>{"Id", "Name", "Ort", "Nr"}));
  w.AutoAssign();
  // Id keeps its bare name because the file has no column called that; an assigned line reads
  // target=source.
  EXPECT_EQ(w.TargetLines, (std::vector<std::string>{"Id", "Name=Name", "Ort=Ort", "Nr=Nr"}));
  EXPECT_FALSE(w.AssignEnabled());
  w.Next();
  ASSERT_EQ(w.Page, TBmwPage::Mode);
  EXPECT_FALSE(w.IndexEnabled());
  w.Next();
  ASSERT_EQ(w.Page, TBmwPage::Transfer);
  EXPECT_EQ(w.NextCaption, "Transfer");
  // On the transfer page Next does not turn a page but runs the transfer, and its outcome goes
  // into ResultLines.
  w.Next();
  ASSERT_EQ(w.ResultLines.size(), 2u);
  EXPECT_EQ(w.ResultLines[0], "Der Import/Export wurde erfolgreich abgeschlossen.") << w.ResultLines[1];
  // The literal is split because "b" is a hex digit: written in one piece, the escape would
  // swallow it.
  EXPECT_EQ(w.ResultLines[1], "2 Datens\xE4tze wurden \xFC" "bertragen.");
  // Columns of a text file are mapped by their number in the file, counted from 1. Nr stands first
  // there and becomes $1, Name $2 and Ort $3, while the list itself follows the order of the
  // table's columns.
  EXPECT_EQ(w.BatchMove().Mappings(), (std::vector<std::string>{"Name=$2", "Ort=$3", "Nr=$1"}));
  EXPECT_EQ(w.CancelCaption, "Schlie\xDF" "en");
  EXPECT_FALSE(w.NextEnabled);
  EXPECT_EQ(Rows(*t), "M\xFCller|K\xF6ln|7#Schmidt|Bonn|8");

  // Exported again, with a preview of what the file will hold.
  TBatchMoveWizard e(host);
  e.SetDataSet(*t);
  e.SetDirection(1);
  e.Show();
  e.SetFileName(File("out.csv"));
  EXPECT_EQ(e.FileType, 0);
  // Must agree with the delimiter given to Python's reader below.
  e.SeparatorText = ",";
  e.Next();
  ASSERT_EQ(e.Page, TBmwPage::TextFormat);
  // The names and the two records; with so few records no closing mark is added.
  ASSERT_EQ(e.ExportPreview.size(), 3u);
  EXPECT_EQ(e.ExportPreview[0], "\"Id\",\"Name\",\"Ort\",\"Nr\"");
  e.Next();
  ASSERT_EQ(e.Page, TBmwPage::Transfer) << "no mapping and mode pages for an export";
  e.Next();
  ASSERT_EQ(e.ResultLines[0], "Der Import/Export wurde erfolgreich abgeschlossen.") << e.ResultLines[1];
  // An independent reader checks the file. The newline="" leaves the line ends to the csv module,
  // and r[1:] drops the Id column from each row.
  const std::string csv = Python(
      "import csv,sys\n"
      "rows=list(csv.reader(open(sys.argv[1],encoding=\"cp1252\",newline=\"\"),delimiter=\",\"))\n"
      "print(\"#\".join(\"|\".join(r[1:]) for r in rows))",
      Native("out.csv"));
  // The file is decoded from code page 1252 and printed as UTF-8, so the single byte FC comes back
  // here as the pair C3 BC. The last line end is from Python's print.
  EXPECT_EQ(csv, "Name|Ort|Nr#M\xC3\xBCller|K\xC3\xB6ln|7#Schmidt|Bonn|8\n");
}

TEST_F(BatchMoveWizardTest, ADBaseFileIsExportedForDbfreadAndImportedByPosition) {
  auto t = Customers("Kunden", 3);
  TBatchMoveWizard e(host);
  e.SetDataSet(*t);
  e.SetDirection(1);
  e.Show();
  e.SetFileName(File("KUNDEN.DBF"));
  EXPECT_EQ(e.FileType, 1) << "a capital extension";
  e.Next();
  ASSERT_EQ(e.Page, TBmwPage::Transfer) << "no text page for a dBase export";
  e.Next();
  ASSERT_EQ(e.ResultLines[0], "Der Import/Export wurde erfolgreich abgeschlossen.") << e.ResultLines[1];
  // The values of a dbfread record come in field order, so cutting off the first one removes Id,
  // as with the CSV file.
  const std::string dbf = Python(
      "import dbfread,sys\n"
      "print(\"#\".join(\"|\".join(str(v) for v in list(r.values())[1:]) for r in dbfread.DBF(sys.argv[1],encoding=\"cp1252\")))",
      Native("KUNDEN.DBF"));
  EXPECT_EQ(dbf, "Name 1|Ort 1|1#Name 2|Ort 2|2#Name 3|Ort 3|3\n");

  // Into a second table, by position, with new numbers.
  auto copy = Customers("Kopie", 1);
  TBatchMoveWizard w(host);
  w.SetDataSet(*copy);
  Import(w, "KUNDEN.DBF");
  EXPECT_EQ(w.SourceNames().size(), 4u);
  // Names would match here too, so assignment by position has to be chosen explicitly.
  w.SameNameChosen = false;
  w.AutoAssign();
  // By position even Id is given a source column on the page. The mapping handed to the transfer
  // leaves it out again, which the count of three after the transfer shows.
  EXPECT_EQ(w.TargetLines[0].substr(0, 3), "Id=");
  w.Next();
  w.ModeIndex = 1;  // replace the contents
  w.Next();
  w.Next();
  ASSERT_EQ(w.ResultLines[0], "Der Import/Export wurde erfolgreich abgeschlossen.") << w.ResultLines[1];
  EXPECT_EQ(w.BatchMove().Mappings().size(), 3u) << "the AutoInc column keeps its new numbers";
  // Kopie began with its own "Name 1|Ort 1|1". Had the transfer appended without emptying, there
  // would be four records here and that one would appear twice.
  EXPECT_EQ(Rows(*copy), "Name 1|Ort 1|1#Name 2|Ort 2|2#Name 3|Ort 3|3") << "emptied, then appended";
}

TEST_F(BatchMoveWizardTest, ATextFileWithoutNamesIsMappedByPosition) {
  auto t = Customers("Kunden", 0);
  Write("plain.txt", "\"Meier\";\"Ulm\";\"5\"\r\n");
  TBatchMoveWizard w(host);
  w.SetDataSet(*t);
  // Set before the file is chosen, so that its first line is read as data and not as column names.
  w.ColumnNamesChecked = false;
  Import(w, "plain.txt");
  EXPECT_FALSE(w.SameNameEnabled);
  EXPECT_FALSE(w.SameNameChosen);
  ASSERT_EQ(w.SourceList.size(), 3u);
  // "<" on the second target line, then "<<" from the top.
  w.TargetSelected = 1;
  w.SourceSelected = 0;
  w.Assign();
  // Assign moves the selection on to the next target line, 1 to 2, and takes the source column out
  // of the list, 3 to 2. The loop further down depends on both.
  EXPECT_EQ(w.TargetSelected, 2);
  EXPECT_EQ(w.SourceList.size(), 2u);
  w.Unassign();  // line 2 holds nothing: nothing happens
  w.TargetSelected = 1;
  w.Unassign();
  EXPECT_EQ(w.TargetLines[1], "Name");
  // The column that was released is back among the sources.
  EXPECT_EQ(w.SourceList.size(), 3u);
  w.AssignAll();
  EXPECT_TRUE(w.SourceList.empty());
  // "<<" begins at the first target line, so Id takes a column; the "=" stands at 2, just behind
  // the two letters of "Id".
  EXPECT_EQ(w.TargetLines[0].find('='), 2u);
  w.UnassignAll();
  EXPECT_EQ(w.TargetLines, (std::vector<std::string>{"Id", "Name", "Ort", "Nr"}));
  // Name, Ort, Nr take the three columns in turn.
  w.TargetSelected = 1;
  // Index 0 is right on every pass: the assigned column has left the list, so the next one has
  // moved up, and the target selection advances by itself.
  for (int i = 0; i < 3; ++i) {
    w.SourceSelected = 0;
    w.Assign();
  }
  // Three steps: to the mode page, to the transfer page, and the transfer itself.
  w.Next();
  w.Next();
  w.Next();
  ASSERT_EQ(w.ResultLines[0], "Der Import/Export wurde erfolgreich abgeschlossen.") << w.ResultLines[1];
  EXPECT_EQ(w.BatchMove().Mappings(), (std::vector<std::string>{"Name=$1", "Ort=$2", "Nr=$3"}));
  EXPECT_EQ(Rows(*t), "Meier|Ulm|5");
}

TEST_F(BatchMoveWizardTest, PagesPreviewsAndTheOverwriteQuestion) {
  auto t = Customers("Kunden", 25);
  TBatchMoveWizard w(host);
  w.SetDataSet(*t);
  EXPECT_EQ(w.ExportAllCaption, "Die gesamte Tabelle, 25 Datens\xE4tze");
  EXPECT_FALSE(w.ExportFilteredEnabled);
  w.SetDirection(2);
  w.Show();
  // A direction of 2 starts the wizard as an export, as the value 1 does in the other tests.
  EXPECT_FALSE(w.ImportChosen);
  EXPECT_FALSE(w.PrevEnabled);
  EXPECT_FALSE(w.NextEnabled) << "no file yet";
  w.SetFileName(File("x.abc"));
  EXPECT_EQ(w.FileType, 0) << "any other extension is text";
  w.SetFileName(File("x.xml"));
  EXPECT_EQ(w.FileType, 2);
  // The text format page belongs to text files; for an XML export it is hidden.
  EXPECT_FALSE(w.PageVisible(TBmwPage::TextFormat));
  // An existing file is asked for once; after No the transfer stays hidden.
  Write("da.txt", "x\r\n");
  // Set beforehand, because the question is asked inside SetFileName when the file exists.
  host.Answer = false;
  w.SetFileName(File("da.txt"));
  EXPECT_FALSE(w.NextEnabled);
  ASSERT_FALSE(host.Questions.empty());
  EXPECT_NE(host.Questions.back().find("existiert bereits. \xDC" "berschreiben?"), std::string::npos);
  host.Answer = true;
  // Cleared so that the count below covers the questions asked after the refusal and nothing
  // earlier.
  host.Questions.clear();
  // A refusal is not remembered as an agreement: naming the same file again asks again.
  w.SetFileName(File("da.txt"));
  EXPECT_TRUE(w.NextEnabled);
  w.UpdatePages();
  w.UpdatePages();
  EXPECT_EQ(host.Questions.size(), 1u) << "agreed once, not asked again";
  w.Next();
  ASSERT_EQ(w.Page, TBmwPage::TextFormat);
  ASSERT_EQ(w.ExportPreview.size(), 12u) << "names, 10 records, the mark";
  EXPECT_EQ(w.ExportPreview.back(), "<<< ----- >>>");
  w.Prev();
  EXPECT_EQ(w.Page, TBmwPage::DataSource);

  // An XML file cannot be imported.
  w.ChooseImport(true);
  Write("daten.xml", "<x/>");
  w.SetFileName(File("daten.xml"));
  w.UpdateColumnLists();
  EXPECT_EQ(host.Messages.back(), "Import-Format nicht unterst\xFCtzt");
  EXPECT_TRUE(w.SourceList.empty());
}

TEST_F(BatchMoveWizardTest, TenRecordsShowNoMarkAndTheIndexListNamesTheIndexes) {
  auto t = Customers("Kunden", 10);
  t->AddIndex("NachName", "Name", 0);
  TBatchMoveWizard w(host);
  w.SetDataSet(*t);
  w.SetDirection(1);
  w.Show();
  w.SetFileName(File("zehn.txt"));
  w.Next();
  // Ten records just fit into the preview: 1 line of names and 10 records. The 25 records of the
  // test before give 12 lines, the last being the mark.
  EXPECT_EQ(w.ExportPreview.size(), 11u);
  EXPECT_NE(w.ExportPreview.back(), "<<< ----- >>>");
  ASSERT_FALSE(w.IndexLines.empty());
  // An index is listed as its fields followed by its name in brackets.
  EXPECT_NE(std::find(w.IndexLines.begin(), w.IndexLines.end(), "Name (NachName)"), w.IndexLines.end());
  // The index choice depends on the mode: it is off in the mode the wizard starts with and on in
  // this one.
  w.ModeIndex = 2;
  EXPECT_TRUE(w.IndexEnabled());
}

TEST_F(BatchMoveWizardTest, AnEngineTableFileIsWrittenAndReadByName) {
  auto t = Customers("Kunden", 3);
  TBatchMoveWizard e(host);
  e.SetDataSet(*t);
  e.SetDirection(1);
  e.Show();
  e.SetFileName(File("kopie.dat"));
  EXPECT_EQ(e.FileType, 3);
  e.Next();
  ASSERT_EQ(e.Page, TBmwPage::Transfer);
  e.Next();
  ASSERT_EQ(e.ResultLines[0], "Der Import/Export wurde erfolgreich abgeschlossen.") << e.ResultLines[1];
  auto copy = std::make_unique<TCvdTable>();
  copy->SetDatabaseName(DatabaseName());
  // The exported file is opened as a table of the same database, by its name without the
  // extension.
  copy->SetTableName("kopie");
  EXPECT_EQ(Rows(*copy), Rows(*t));

  // Back into a third table, the columns taken by name.
  auto third = Customers("Dritte", 0);
  TBatchMoveWizard w(host);
  w.SetDataSet(*third);
  Import(w, "kopie.dat");
  EXPECT_EQ(w.SourceNames(), (std::vector<std::string>{"Id", "Name", "Ort", "Nr"}));
  w.AutoAssign();
  w.Next();
  w.Next();
  w.Next();
  ASSERT_EQ(w.ResultLines[0], "Der Import/Export wurde erfolgreich abgeschlossen.") << w.ResultLines[1];
  // An engine table's columns are mapped by name, where a text file's would be numbers such as $2.
  EXPECT_EQ(w.BatchMove().Mappings(), (std::vector<std::string>{"Name=Name", "Ort=Ort", "Nr=Nr"}));
  EXPECT_EQ(Rows(*third), Rows(*t));
}

TEST_F(BatchMoveWizardTest, NumberedColumnsShowTheirFirstValueAndMapByNumber) {
  auto t = Customers("Kunden", 0);
  Write("spalten.txt", "\"Spalte1\";\"Spalte2\"\r\n\"Ulm\";\"Meier\"\r\n");
  TBatchMoveWizard w(host);
  w.SetDataSet(*t);
  Import(w, "spalten.txt");
  // The header's "Spalte1" is replaced by the column's number and, in brackets, its value in the
  // first record, so that the user can tell the columns apart.
  EXPECT_EQ(w.SourceNames(), (std::vector<std::string>{"Spalte #1 (Ulm)", "Spalte #2 (Meier)"}));
  w.TargetSelected = 1;  // Name
  w.SourceSelected = 1;
  // After this the target selection stands on Ort and one source is left, so index 0 below means
  // column 1.
  w.Assign();
  w.SourceSelected = 0;  // Ort
  w.Assign();
  // Hands the assignments to the batch move without running a transfer.
  w.ApplyMappings();
  EXPECT_EQ(w.BatchMove().Mappings(), (std::vector<std::string>{"Name=$2", "Ort=$1"}));
}

TEST_F(BatchMoveWizardTest, AFilteredTableExportsItsFilteredRecords) {
  auto t = Customers("Kunden", 5);
  // Of the numbers 1 to 5 the filter leaves 4 and 5, hence the 2 in the caption and in the result.
  // The caption for the whole table still counts 5.
  t->SetFilter("Nr > 3");
  t->SetFiltered(true);
  t->Open();
  TBatchMoveWizard w(host);
  w.SetDataSet(*t);
  EXPECT_EQ(w.ExportAllCaption, "Die gesamte Tabelle, 5 Datens\xE4tze");
  EXPECT_EQ(w.ExportFilteredCaption, "Den eingestellten Filter verwenden, 2 Datens\xE4tze");
  EXPECT_TRUE(w.ExportFilteredEnabled);
  EXPECT_TRUE(w.ExportFilteredChecked);
  w.SetDirection(1);
  w.Show();
  w.SetFileName(File("gefiltert.txt"));
  w.Next();
  w.Next();
  ASSERT_EQ(w.Page, TBmwPage::Transfer);
  w.Next();
  ASSERT_EQ(w.ResultLines[0], "Der Import/Export wurde erfolgreich abgeschlossen.") << w.ResultLines[1];
  EXPECT_EQ(w.ResultLines[1], "2 Datens\xE4tze wurden \xFC" "bertragen.");
  EXPECT_TRUE(t->Filtered()) << "the host's table keeps its own state";
}

TEST_F(BatchMoveWizardTest, AFailedTransferIsListedAndTheTableKeepsItsRecords) {
  auto t = Customers("Kunden", 2);
  // Nr is a LongInt column and the file gives it a text, so the transfer has to fail on the value
  // although the mapping is valid.
  Write("falsch.txt", "\"Nr\"\r\n\"keine Zahl\"\r\n");
  TBatchMoveWizard w(host);
  w.SetDataSet(*t);
  Import(w, "falsch.txt");
  w.AutoAssign();
  w.Next();
  w.Next();
  w.Next();
  ASSERT_EQ(w.ResultLines.size(), 2u);
  EXPECT_EQ(w.ResultLines[0], "Beim Import/Export ist ein Fehler aufgetreten:");
  EXPECT_FALSE(w.ResultLines[1].empty());
  EXPECT_FALSE(w.NextEnabled);
  // The caption changes to "Schließen" after a success; after a failure it stays as it was.
  EXPECT_EQ(w.CancelCaption, "Abbrechen");
  EXPECT_EQ(Rows(*t), "Name 1|Ort 1|1#Name 2|Ort 2|2");
}

TEST(BatchMoveWizardTexts, EveryControlHasItsOneText) {
  // Texts are looked up by the control's name, so a name used twice would make the lookup
  // ambiguous. Starting at i + 1 compares each pair once.
  for (size_t i = 0; i < kBatchMoveWizardTexts.size(); ++i)
    for (size_t j = i + 1; j < kBatchMoveWizardTexts.size(); ++j)
      EXPECT_STRNE(kBatchMoveWizardTexts[i].Control, kBatchMoveWizardTexts[j].Control);
  EXPECT_STREQ(BatchMoveWizardText("Form"), "CorvoDB Import/Export Assistent");
  // The position in this list is the FileType number: 3 is what the .dat extension gave above.
  EXPECT_STREQ(kBatchMoveFileTypes[3], "CorvoDB Tabelle");
  EXPECT_STREQ(kBatchMoveModes[4], "\xDC" "bereinstimmende Dantens\xE4tze l\xF6schen");
}

}  // namespace
}  // namespace cvd::tools

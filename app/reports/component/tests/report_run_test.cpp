// Running a report over a real engine database: clones of the project's
// tables as report data sets, the primary table with its links, the record
// order and selection applied to the primary cursor, the report's events
// through the script module, the failure message of a run, and the picture
// view over blob fields.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "app/reports/component/hv_report.h"
#include "data/components/database.h"
#include "data/components/table.h"
#include "data/components/testing/components_testing.h"
#include "engine/foundation/testing/temp_directory.h"
#include "engine/session/api/cvd_eng.h"
#include "engine/storage/record/column_type.h"
#include "modules/application/module_application.h"
#include "modules/scripting/scripting.h"
#include "platform/db/data_link.h"
#include "platform/db/testing/mem_dataset.h"
#include "platform/image/picture_kind.h"

namespace cvd::reports {
namespace {

using cvd::data::TCvdTable;
using cvd::data::testing::Column;
using namespace cvd::report;

// Runs reports against a real database in a temporary directory, with a small engine double in
// place of the layout engine. The fixture creates two tables, an index, the scripting and a
// module; NewReport then binds a ThvReport and clones the tables, SetPrimaryTable chooses the main
// clone, and Run sets order and selection and prepares. The double collects the names and
// expression values it meets, and most tests compare these lists. Two tests at the end need no
// database: one for the reshaping of error texts, one for pictures from blob fields.
TCvdModuleApplication& RunApplication() {
  static TCvdModuleApplication application;
  return application;
}

// The engine double of these tests: walks the report's main data set
// once, a page per record, asking OnGetValue for every [expression] of
// the memos; a failure it is told to make goes to the error flag, and the
// end of the document runs in every case, as the report engine does.
class TWalkingEngine : public IfrReportEngine {
 public:
  struct TPages : TfrPreparedPages {
    int count = 0;
    int Count() const override { return count; }
  };
  // One entry for each record walked, in the order of the walk, which is how the tests see both
  // selection and sort order.
  std::vector<std::string> Names;
  std::vector<std::string> Values;
  // Empty means no failure. Otherwise the text is thrown after OnBeginDoc, so a failed run has
  // already begun its document.
  std::string FailWith;

  std::unique_ptr<TfrPreparedPages> Prepare(TfrReport& report) override {
    auto pages = std::make_unique<TPages>();
    try {
      if (report.OnBeginDoc) report.OnBeginDoc();
      if (!FailWith.empty()) throw std::runtime_error(FailWith);
      // A report without a main data set gives null here: no page is counted, but the memos are
      // still evaluated.
      auto* set = dynamic_cast<TfrDBDataSet*>(report.Dataset);
      if (set != nullptr) {
        set->Init();
        for (set->First(); !set->Eof(); set->Next()) {
          // The number is passed before it is counted up, so five records give 0 to 4. The script
          // test still finds 5 in Seite at the end, as the component counts from 1 for the script.
          if (report.OnBeginPage) report.OnBeginPage(pages->count);
          ++pages->count;
          Names.push_back(set->FindField("Name")->AsString());
        }
      }
      // The memos are evaluated once, after the walk and not per record, so an expression sees the
      // state that the last page left behind.
      for (const auto& page : report.Pages)
        for (const auto& view : page->Objects)
          for (const std::string& line : view->Memo) {
            // Only a line that is one bracketed expression counts; "Seite [PAGE#] von
            // [TotalPages]" is passed over. The length test comes first because front() and back()
            // need a character to read.
            if (line.size() < 2 || line.front() != '[' || line.back() != ']') continue;
            db::TVariant value;
            if (report.OnGetValue) report.OnGetValue(line.substr(1, line.size() - 2), value);
            // Tells a value nobody supplied apart from an empty string.
            Values.push_back(value.IsClear() ? "<leer>" : value.AsString());
          }
    } catch (const std::exception& e) {
      // The error is left in the report and not thrown on; ThvReport::Prepare turns the flag into
      // its own exception afterwards.
      report.ErrorFlag = true;
      report.ErrorText = e.what();
      pages.reset();
    }
    // Outside the try block, so a failed run ends its document as well.
    if (report.OnEndDoc) report.OnEndDoc();
    return pages;
  }
};

class ReportRun : public ::testing::Test {
 protected:
  // Each step builds on the one before: the open database gives the session, the session the
  // tables, and the module takes the scripting and the primary table. A failed ASSERT stops here
  // and skips the test body, but TearDown still runs.
  void SetUp() override {
    RunApplication();
    database_ = std::make_unique<data::TCvdDatabase>();
    database_->SetDatabaseName("ProjectDb");
    database_->SetLocation(dir_.EngineName());
    database_->SystemCatalog = true;
    database_->CreateDatabase();
    database_->Open();
    ASSERT_GT(database_->SessionHandle, 0);
    const int16_t session = static_cast<int16_t>(database_->SessionHandle);
    ASSERT_EQ(data::testing::CreateTable(session, {"KUNDEN", 5,
                                                   {Column("Nr", ctLongInt), Column("Name", ctString, 20),
                                                    Column("Ort", ctString, 20)},
                                                   {}}),
              0);
    ASSERT_EQ(data::testing::CreateTable(session, {"AUFTRAEGE", 5,
                                                   {Column("Nr", ctLongInt), Column("KundeNr", ctLongInt),
                                                    Column("Betrag", ctLongInt)},
                                                   {}}),
              0);
    kunden_ = ProjectTable("Kunden", "KUNDEN");
    // The names are deliberately out of alphabetical order. Record order gives Dora, Anna, Carl,
    // Bert, Emil and the index on Name gives Anna, Bert, Carl, Dora, Emil, so the tests can tell
    // which order was used.
    for (const auto& [nr, name, ort] : std::vector<std::tuple<int, std::string, std::string>>{
             {1, "Dora", "Berlin"}, {2, "Anna", "Hamburg"}, {3, "Carl", "Berlin"}, {4, "Bert", "Berlin"},
             {5, "Emil", "Bonn"}})
      kunden_->AppendRecord({nr, db::TVariant(name), db::TVariant(ort)});
    ASSERT_EQ(CvdEng::CreateIndex(kunden_->TableHandle, "nach_name", "Name", 0, 0, 0), 0);
    auftraege_ = ProjectTable("Auftraege", "AUFTRAEGE");
    for (const auto& [nr, kunde] : std::vector<std::pair<int, int>>{{1, 3}, {2, 1}, {3, 3}})
      auftraege_->AppendRecord({nr, kunde, 10 * nr});
    scripting_ = std::make_unique<scripting::TCvdMelloScripting>();
    scripting_->DatabaseName = "ProjectDb";
    scripting_->Open();
    ASSERT_GE(scripting_->RegisterMelloClass("Report", "", {}), 0);
    module_ = &project_->Own(std::make_unique<scripting::TCvdMelloModule>(project_.get()));
    module_->SetName("Modul");
    module_->Scripting = scripting_.get();
    module_->PrimaryTable = kunden_;
  }
  // Users go before what they use: the component before the owner of its report and clones, the
  // project with its tables and module before the scripting the module points to, and the database
  // last. The scripting may still be null when SetUp stopped early.
  void TearDown() override {
    hv_.reset();
    reportOwner_.reset();
    if (scripting_) scripting_->Close();
    project_.reset();
    scripting_.reset();
    database_.reset();
  }

  // The project owns the table, so the returned pointer is good until project_ is reset. The
  // component name and the table name are given separately, as "Kunden" and "KUNDEN".
  TCvdTable* ProjectTable(const std::string& component, const std::string& table) {
    auto t = std::make_unique<TCvdTable>(project_.get());
    t->SetName(component);
    t->SetDatabaseName("ProjectDb");
    t->SetTableName(table);
    TCvdTable& owned = project_->Own(std::move(t));
    owned.Open();
    return &owned;
  }

  // A report on the KUNDEN clone: a master data band and a memo.
  void NewReport(const std::vector<db::TComponent*>& tables = {}) {
    // The old component goes first, while the owner of its report and clones still exists.
    hv_.reset();
    reportOwner_ = std::make_unique<db::TComponent>();
    report_ = &reportOwner_->Own(std::make_unique<TfrReport>(reportOwner_.get()));
    hv_ = std::make_unique<ThvReport>();
    hv_->SetReport(report_);
    hv_->OnMessage = [this](const std::string& text, const std::string& caption) {
      // Caption and text are joined, so one comparison covers both. The list is not emptied when
      // another report is made within a test.
      messages_.push_back(caption + ": " + text);
    };
    // Without an argument both project tables are cloned, KUNDEN first, which makes its report
    // data set number 0.
    hv_->CreateDataSets(tables.empty() ? std::vector<db::TComponent*>{kunden_, auftraege_} : tables);
    TfrPage& page = report_->AddPage();
    auto& band = page.Add(std::make_unique<TfrBandView>());
    band.Name = "Band1";
    band.BandType = TfrBandType::btMasterData;
    band.SetBounds(0, 0, 500, 40);
  }

  // Order, selection and module are set before Prepare, which uses them. The caller must have
  // chosen the primary table already, as Run does not do so.
  std::vector<std::string> Run(const std::string& sortOrder, const std::string& selection) {
    hv_->SortOrder = sortOrder;
    hv_->Selection = selection;
    hv_->SetModule(module_);
    TWalkingEngine engine;
    report_->SetEngine(&engine);
    hv_->Prepare();
    // The engine is a local of this method, so the report must not keep its address after the
    // return.
    report_->SetEngine(nullptr);
    return engine.Names;
  }

  // Declared first and therefore destroyed last, so the directory outlives the database whose
  // files lie in it.
  testing_support::TTempDirectory dir_;
  std::unique_ptr<data::TCvdDatabase> database_;
  std::unique_ptr<db::TComponent> project_ = std::make_unique<db::TComponent>();
  TCvdTable* kunden_ = nullptr;
  TCvdTable* auftraege_ = nullptr;
  std::unique_ptr<scripting::TCvdMelloScripting> scripting_;
  scripting::TCvdMelloModule* module_ = nullptr;
  std::unique_ptr<db::TComponent> reportOwner_;
  TfrReport* report_ = nullptr;
  std::unique_ptr<ThvReport> hv_;
  std::vector<std::string> messages_;
};

using TNames = std::vector<std::string>;

TEST_F(ReportRun, ClonesAreNamedAfterTheirFilesAndFoundByTheReport) {
  auto spaced = std::make_unique<TCvdTable>();
  // The clone's name is the file name without folder and extension, with the space turned into an
  // underscore. The table name itself stays the full path.
  spaced->SetTableName("C:\\Daten\\Kunden Liste.dat");
  auto upper = std::make_unique<TCvdTable>();
  upper->SetTableName("kunden.DAT");
  db::TComponent notATable;
  NewReport({spaced.get(), kunden_, &notATable, upper.get()});

  ASSERT_EQ(hv_->Tables.size(), 3u) << "only table components get a clone";
  ASSERT_EQ(hv_->DataSources.size(), 3u);
  ASSERT_EQ(hv_->ReportDataSets.size(), 3u);
  EXPECT_EQ(hv_->Tables[0]->Name(), "Kunden_Liste");
  EXPECT_EQ(hv_->ReportDataSets[0]->Name(), "FR_Kunden_Liste");
  EXPECT_EQ(hv_->Tables[0]->TableName(), "C:\\Daten\\Kunden Liste.dat");
  EXPECT_EQ(hv_->Tables[1]->Name(), "KUNDEN");
  EXPECT_EQ(hv_->Tables[1]->DatabaseName(), "ProjectDb");
  EXPECT_EQ(hv_->Tables[2]->Name(), "") << "a second KUNDEN in another case keeps no name";
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(hv_->DataSources[i]->DataSet(), hv_->Tables[i]);
    EXPECT_EQ(hv_->ReportDataSets[i]->DataSource(), hv_->DataSources[i]);
    EXPECT_EQ(hv_->DataSourceOf(hv_->Tables[i]), hv_->DataSources[i]);
    EXPECT_EQ(hv_->Tables[i]->Owner(), reportOwner_.get());
  }
  // Tables[2] has the same table name in another case but was left without a component name.
  EXPECT_EQ(hv_->FindTable("kunden"), hv_->Tables[1]) << "the first of two names that differ in case";
  // The search accepts the name with its space and in another case, although the clone is called
  // Kunden_Liste.
  EXPECT_EQ(hv_->FindTable("KUNDEN LISTE"), hv_->Tables[0]);
  EXPECT_EQ(hv_->FindTable("Fehlt"), nullptr);
  EXPECT_EQ(report_->FindDataset("FR_KUNDEN"), hv_->ReportDataSets[1]);
  EXPECT_TRUE(hv_->UsesDataSet(hv_->Tables[2]));
  EXPECT_FALSE(hv_->UsesDataSet(kunden_));

  // Made again, the old clones go from the owner.
  const int before = reportOwner_->ComponentCount();
  hv_->CreateDataSets({kunden_});
  // Each clone brings a table, a data source and a report data set. Nine components go and three
  // come, which makes 6 fewer.
  EXPECT_EQ(reportOwner_->ComponentCount(), before - 6);
  // The owner going first leaves the component with holes, not dangling.
  reportOwner_.reset();
  EXPECT_EQ(hv_->Tables, std::vector<TCvdTable*>{nullptr});
  EXPECT_EQ(hv_->Report(), nullptr);
  hv_.reset();
}

TEST_F(ReportRun, PrimaryTableLinksTheClonesAndOpensThem) {
  // The relation is stored in the session before the report is made. SetPrimaryTable later derives
  // the links between the clones from it.
  ASSERT_EQ(CvdEng::SetLinks(database_->SessionHandle, u"$KUNDEN[Nr]=$AUFTRAEGE[KundeNr]"), 0);
  NewReport();
  hv_->SetModule(module_);
  hv_->SetPrimaryTable("kunden");
  // The streamed part is evaluated only when the expectation fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(messages_.empty()) << messages_.front();
  TCvdTable* kunden = hv_->FindTable("KUNDEN");
  TCvdTable* auftraege = hv_->FindTable("AUFTRAEGE");
  ASSERT_NE(kunden, nullptr);
  EXPECT_EQ(hv_->PrimaryDataSet(), kunden);
  // The module pointed to the project's own table until now. SetPrimaryTable moves it to the
  // clone, which needs the module to be set beforehand.
  EXPECT_EQ(module_->PrimaryTable, kunden);
  EXPECT_EQ(report_->Dataset, hv_->ReportDataSets[0]);
  // KUNDEN is the primary table and so the master: the other clone follows its data source, with
  // Nr on the master side and KundeNr on the detail side. The primary clone itself has no master.
  EXPECT_EQ(auftraege->MasterSource(), hv_->DataSourceOf(kunden));
  EXPECT_EQ(auftraege->MasterFields(), "Nr");
  EXPECT_EQ(auftraege->DetailFields(), "KundeNr");
  EXPECT_EQ(kunden->MasterSource(), nullptr);
  EXPECT_TRUE(kunden->Active());
  EXPECT_TRUE(auftraege->Active());
}

TEST_F(ReportRun, FailuresOfThePrimaryTableAndOfAnOpenAreShownAndTheRestGoesOn) {
  auto missing = std::make_unique<TCvdTable>();
  missing->SetDatabaseName("ProjectDb");
  missing->SetTableName("FEHLT");
  NewReport({missing.get(), kunden_});
  hv_->SetPrimaryTable("FEHLT");
  ASSERT_EQ(messages_.size(), 2u);
  EXPECT_EQ(messages_[0], "Fehler: Error while setting primary table for report - relation not found");
  // Only the beginning is compared, since rfind with position 0 looks for a prefix. What follows
  // the line break depends on the cause of the failure.
  EXPECT_EQ(messages_[1].rfind("Fehler: Beim \xD6" "ffnen der Tabelle FEHLT ist ein Fehler aufgetreten.\r\n", 0), 0u)
      << messages_[1];
  EXPECT_TRUE(hv_->FindTable("KUNDEN")->Active()) << "the next clone is still opened";
  EXPECT_EQ(hv_->PrimaryTableName, "FEHLT");
}

TEST_F(ReportRun, SortOrderAndSelectionDecideTheRecordsAndTheirOrder) {
  struct TCase {
    const char* sortOrder;
    const char* selection;
    std::vector<int32_t> marked;
    TNames names;
  };
  // "Nummer" and an empty order both give the record order, and an index name is found in any
  // case. With "Markierung" the records come in the order in which they were marked: 5, 2, 4
  // without record 5 from Bonn leaves Anna and Bert. Marking only record 2 from Hamburg and
  // selecting Berlin leaves nothing.
  const std::vector<TCase> cases = {
      {"", "", {}, {"Dora", "Anna", "Carl", "Bert", "Emil"}},
      {"Nummer", "", {}, {"Dora", "Anna", "Carl", "Bert", "Emil"}},
      {"nach_name", "", {}, {"Anna", "Bert", "Carl", "Dora", "Emil"}},
      {"NACH_NAME", "Ort = \"Berlin\"", {}, {"Bert", "Carl", "Dora"}},
      {"", "Ort = \"Berlin\"", {}, {"Dora", "Carl", "Bert"}},
      {"Markierung", "", {5, 2}, {"Emil", "Anna"}},
      {"Markierung", "Ort <> \"Bonn\"", {5, 2, 4}, {"Anna", "Bert"}},
      {"Markierung", "Ort = \"Berlin\"", {2}, {}},
  };
  for (const TCase& c : cases) {
    // New clones for each case, so no marks or order carry over from the one before.
    NewReport();
    hv_->SetPrimaryTable("KUNDEN");
    TCvdTable* primary = hv_->PrimaryDataSet();
    ASSERT_NE(primary, nullptr);
    if (!c.marked.empty()) {
      // The marks are set on the cursor of the clone the report walks, not on the project's table.
      ASSERT_EQ(CvdEng::MarkRecords(primary->CursorHandle, c.marked), 0);
    }
    EXPECT_EQ(Run(c.sortOrder, c.selection), c.names) << c.sortOrder << " / " << c.selection;
  }
}

// A report run again (a preview window reuses its clones) starts from the
// user's marks and order: a narrower selection, none, and "Nummer" with a
// selection each give exactly their records.
TEST_F(ReportRun, EachRunStartsFromTheUsersMarksAndOrder) {
  NewReport();
  hv_->SetPrimaryTable("KUNDEN");
  TCvdTable* primary = hv_->PrimaryDataSet();
  ASSERT_NE(primary, nullptr);
  const TNames all = {"Dora", "Anna", "Carl", "Bert", "Emil"};
  EXPECT_EQ(Run("", "Nr > 1"), (TNames{"Anna", "Carl", "Bert", "Emil"}));
  // The same clones are used again. If the selection of an earlier run stayed in force, the run
  // without a selection that follows could not show all five records.
  EXPECT_EQ(Run("", "Nr > 3"), (TNames{"Bert", "Emil"}));
  EXPECT_EQ(Run("", ""), all);
  EXPECT_EQ(Run("nach_name", "Ort = \"Berlin\""), (TNames{"Bert", "Carl", "Dora"}));
  EXPECT_EQ(Run("Nummer", "Ort = \"Berlin\""), (TNames{"Dora", "Carl", "Bert"}));
  EXPECT_EQ(Run("", ""), all);
  // The selections of the runs above leave no marks behind on the cursor.
  EXPECT_EQ(CvdEng::GetMarkCount(primary->CursorHandle), 0);

  // The marks the clone had before its first run stay from run to run.
  NewReport();
  hv_->SetPrimaryTable("KUNDEN");
  primary = hv_->PrimaryDataSet();
  ASSERT_EQ(CvdEng::MarkRecords(primary->CursorHandle, std::vector<int32_t>{5, 2, 4}), 0);
  // Of the marked records 5, 2 and 4 only Bert is from Berlin. The next run without a selection
  // shows all three again, in the order of marking, so the narrower run did not use the marks up.
  EXPECT_EQ(Run("Markierung", "Ort = \"Berlin\""), (TNames{"Bert"}));
  EXPECT_EQ(Run("Markierung", ""), (TNames{"Emil", "Anna", "Bert"}));
  EXPECT_EQ(Run("Markierung", "Ort <> \"Bonn\""), (TNames{"Anna", "Bert"}));
}

TEST_F(ReportRun, PrimaryTableOfTheModuleGivesTheOrderOfASelection) {
  NewReport();
  hv_->SetPrimaryTable("KUNDEN");
  TCvdTable* primary = hv_->PrimaryDataSet();
  primary->SetIndexName("nach_name");
  // SetPrimaryTable ran before this component had a module, so the module still points to the
  // project's table and is moved to the clone by hand.
  module_->PrimaryTable = primary;
  // The sort order is empty, yet the names come out sorted, because the index set on the primary
  // table decides. Without that index the same selection gives Dora, Carl, Bert.
  EXPECT_EQ(Run("", "Ort = \"Berlin\""), (TNames{"Bert", "Carl", "Dora"}));
}

TEST_F(ReportRun, BandsStretchAndBreakAndTotalPagesAsksForTwoPasses) {
  NewReport();
  TfrPage& page = report_->Page(0);
  struct TRow {
    TfrBandType type;
    bool grows;
  };
  const TRow rows[] = {{TfrBandType::btReportTitle, true},    {TfrBandType::btPageHeader, true},
                       {TfrBandType::btPageFooter, false},    {TfrBandType::btOverlay, false},
                       {TfrBandType::btColumnHeader, false},  {TfrBandType::btColumnFooter, false},
                       {TfrBandType::btGroupHeader, true},    {TfrBandType::btCrossHeader, true},
                       {TfrBandType::btCrossData, false},     {TfrBandType::btCrossFooter, false},
                       {TfrBandType::btChild, true}};
  std::vector<TfrBandView*> bands;
  for (const TRow& r : rows) {
    auto& band = page.Add(std::make_unique<TfrBandView>());
    band.BandType = r.type;
    // One flag is set beforehand to show that the run adds its bits and keeps what was there.
    band.Flags = flBandOnFirstPage;
    bands.push_back(&band);
  }
  auto& memo = page.Add(std::make_unique<TfrMemoView>());
  // The page total is known only after a complete pass, so this memo is what makes the run switch
  // DoublePass on. The flag is still off before the run.
  memo.Memo = {"Seite [PAGE#] von [TotalPages]"};
  hv_->SetPrimaryTable("KUNDEN");
  EXPECT_FALSE(report_->DoublePass);
  Run("", "");
  EXPECT_TRUE(report_->DoublePass);
  // Covers the bands added here; the master data band made by NewReport is not in the list.
  for (size_t i = 0; i < bands.size(); ++i)
    EXPECT_EQ(bands[i]->Flags, flBandOnFirstPage | (rows[i].grows ? flStretched | flBandBreaked : 0))
        << BandTypeName(rows[i].type);
}

TEST_F(ReportRun, EventsRunThroughTheModuleAndTheScriptObjectLivesForTheRun) {
  NewReport();
  TfrPage& page = report_->Page(0);
  auto& memo = page.Add(std::make_unique<TfrMemoView>());
  // Three kinds of expression: text, numbers, and a variable of the project's program that changes
  // from page to page.
  memo.Memo = {"[\"ab\" + \"c\"]", "[6 * 7]", "[Seite * 10]"};
  // The project's program holds the variable the pages count in.
  std::ofstream(dir_.Native("projekt.mod"), std::ios::binary) << "var Seite = 0\n";
  // The part is added, then the program is compiled to a file, then that file is loaded. The
  // source must be complete by now, which it is because the temporary stream above closes at the
  // end of its statement.
  scripting_->AddProgramPart("KUNDEN", "", dir_.EngineName() + "\\projekt.mod");
  scripting_->CompileProgram(dir_.EngineName() + "\\projekt.prg");
  scripting_->LoadProgram(dir_.EngineName() + "\\projekt.prg");
  module_->FileName = dir_.EngineName() + "\\projekt.mod";
  hv_->SetPrimaryTable("KUNDEN");
  hv_->SetModule(module_);
  TWalkingEngine engine;
  int32_t duringRun = -1;
  report_->SetEngine(&engine);
  // Keeps the callback that SetReport installed. The wrapper calls it first, since the script
  // object exists only afterwards, and then notes the id.
  auto begin = report_->OnBeginDoc;
  report_->OnBeginDoc = [&] {
    begin();
    duringRun = hv_->ScriptObjectId;
  };
  // Calls Prepare directly instead of Run, because Run returns only the names and this test needs
  // the values too.
  hv_->Prepare();
  EXPECT_EQ(engine.Values, (TNames{"abc", "42", "50"})) << "Seite is the last page's number, 5";
  EXPECT_EQ(engine.Names.size(), 5u) << "a page begun per record without a failure";
  ASSERT_GT(duringRun, 0);
  EXPECT_FALSE(scripting_->HoldsObject(duringRun)) << "removed when the document ends";
}

TEST_F(ReportRun, AFailedRunRaisesTheReshapedErrorAndClearsTheFlag) {
  NewReport();
  hv_->SetPrimaryTable("KUNDEN");
  hv_->SetModule(module_);
  TWalkingEngine engine;
  // Three lines separated by carriage returns. The last one moves to the front, the one before it
  // follows with "object" turned into "Element", and the first is dropped.
  engine.FailWith = "Bericht\rFehler im object Memo1\rAusdruck fehlt";
  report_->SetEngine(&engine);
  try {
    hv_->Prepare();
    FAIL() << "no error";
  } catch (const EReportRunError& e) {
    EXPECT_STREQ(e.what(), "Ausdruck fehlt\r\rFehler im Element Memo1");
  }
  // Cleared even though the run failed, so the error does not carry over into the next run.
  EXPECT_FALSE(report_->ErrorFlag);
}

TEST(ReportRunMessages, ErrorTextIsReshapedFromItsLastTwoLines) {
  struct TCase {
    const char* text;
    const char* message;
  };
  // A single line stays as it is. "Objekt" is not the word that gets replaced, while "Object" is,
  // whatever its case. A line break at the very end does not count as another line, and a carriage
  // return with line feed counts as one break.
  for (const TCase& c : {TCase{"Nur eine Zeile", "Nur eine Zeile"},
                         {"Das Objekt Memo1\rAusdruck", "Ausdruck\r\rDas Objekt Memo1"},
                         {"Fehler im OBJECT X, Object Y\r\nZeile 2\rletzte", "letzte\r\rZeile 2"},
                         {"in Object M\rletzte\r\n", "letzte\r\rin Element M"},
                         {"", ""}}) {
    EXPECT_EQ(ThvReport::RunErrorMessage(c.text), c.message) << c.text;
  }
}

// ----- pictures from blob fields ----------------------------------------------------

std::string ImageFixture(const std::string& name) {
  // A file that cannot be opened gives an empty string; the length check in the test below turns
  // that into a clear failure.
  std::ifstream in(std::string(CVD_TEST_DATA_DIR) + "/../../../../../platform/image/tests/data/" + name,
                   std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ReportPictureView, BlobsShowByTheirFormat) {
  db::TMemDataSet blobs;
  blobs.FieldDefs().Add("Bild", db::TFieldType::ftGraphic);
  blobs.Open();
  // The engine's blob head: a u16 marker, twice the media kind.
  auto stored = [](int kind, const std::string& content) {
    // The marker is stored low byte first: kind 6, for example, becomes 12, 0.
    return std::string{static_cast<char>(kind * 2), 0} + content;
  };
  struct TCase {
    const char* what;
    std::string bytes;
    bool null;
    int pictureKind;
    int imageKind;
    bool message;
  };
  // A GIF keeps its own image kind but is shown as a bitmap. PCX and sound data cannot be printed
  // and get a message, while a null field gets neither picture nor message.
  const std::vector<TCase> cases = {
      {"bitmap", stored(1, ImageFixture("p8.bmp")), false, pkBitmap, cvd::image::kKindBitmap, false},
      {"JPEG", stored(6, ImageFixture("grey.jpg")), false, pkJpeg, cvd::image::kKindJpeg, false},
      {"GIF", stored(5, ImageFixture("interlaced.gif")), false, pkBitmap, cvd::image::kKindGif, false},
      {"PCX", stored(2, ImageFixture("p8.pcx")), false, pkBitmap, cvd::image::kKindNone, true},
      {"sound", stored(3, "RIFF\x04xxxWAVE"), false, pkBitmap, cvd::image::kKindNone, true},
      {"null", "", true, pkBitmap, cvd::image::kKindNone, false},
  };
  for (const TCase& c : cases) {
    // A missing image file would leave just the 2 marker bytes, which this check catches before
    // the view is tested.
    ASSERT_TRUE(c.null || c.bytes.size() > 6) << c.what << ": fixture missing";
    blobs.Append();
    if (!c.null) blobs.FieldByName("Bild").SetAsString(c.bytes);
    blobs.Post();
    TLmxPictureView view;
    // A kind that no row expects, so GetBlob has to set it in every case, even for a null field.
    view.PictureKind = pkMetafile;
    view.GetBlob(blobs.FieldByName("Bild"));
    EXPECT_EQ(view.PictureKind, c.pictureKind) << c.what;
    EXPECT_EQ(view.Picture.Kind, c.imageKind) << c.what;
    EXPECT_EQ(!view.Picture.Message.empty(), c.message) << c.what;
    if (c.message) {
      EXPECT_EQ(view.Picture.Message, "Bildformat nicht druckbar");
      // The message comes with a picture of its own, so the view still has something to draw.
      EXPECT_GT(view.Picture.Raster.Width, 0);
    } else if (!c.null) {
      EXPECT_GT(view.Picture.Raster.Width, 0) << c.what << ": decoded";
    }
  }
}

}  // namespace
}  // namespace cvd::reports

// A whole report over real engine tables: customers grouped by town with
// their orders as a detail, a summary and "page N of M" in the footer,
// prepared by the engine and exported to text and HTML (byte goldens, the
// HTML through xmllint), to PDF (read back with poppler) and printed on the
// PDF printer. CVD_UPDATE_GOLDENS=1 writes the goldens afresh.
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "data/components/table.h"
#include "data/components/testing/components_testing.h"
#include "platform/db/data_link.h"
#include "platform/report/engine/engine.h"
#include "platform/report/export/html_export.h"
#include "platform/report/export/pdf_export.h"
#include "platform/report/export/printer_export.h"
#include "platform/report/export/text_export.h"

namespace cvd::report {
namespace {

using data::kCvdFlagNullable;
using data::testing::Column;

// Pins "now" so that the [DATE] in the page header always prints 29.02.2024 and the goldens stay
// the same from day to day. The value counts milliseconds since 1970 with the local time taken as
// if it were UTC.
class TFixedClock final : public TfrLocalClock {
 public:
  // 2024-02-29 13:05:09 local.
  int64_t LocalNowMs() override { return 1709211909000; }
};

// Binary, so line ends compare exactly; a file that cannot be opened yields its path in the text,
// which then shows up in the failed comparison.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return in ? s.str() : "<missing " + path + ">";
}

void ExpectGolden(const std::string& actual, const char* name) {
  const std::string path = std::string(CVD_TEST_DATA_DIR) + "/" + name;
  if (std::getenv("CVD_UPDATE_GOLDENS")) {
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  EXPECT_EQ(actual, ReadBytes(path)) << name;
}

// Requires exit code 0 and returns stdout followed by stderr, so comparing with "" also rejects
// warnings.
QString Tool(const char* program, const QStringList& args) {
  QProcess process;
  process.start(QString::fromUtf8(program), args);
  EXPECT_TRUE(process.waitForFinished(60000)) << program;
  EXPECT_EQ(process.exitCode(), 0)
      << program << ": " << process.readAllStandardError().toStdString();
  return QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
}

// Towns in order, five customers each; customer i has i % 4 orders.
constexpr const char* kTowns[] = {"Bonn", "Essen", "Kiel", "M\xFCnster", "Ulm"};
// Five towns of nine make customers 1 to 45, with 67 orders in all. The page count of 3 and the
// goldens depend on these numbers.
constexpr int kPerTown = 9;

class ReportTableTest : public data::testing::TComponentsTest {
 protected:
  void SetUp() override {
    TComponentsTest::SetUp();
    ASSERT_TRUE(dir_.isValid());
    MakeTable({"Kunden",
               5,
               {Column("Id", ctAutoInc), Column("Name", ctString, 20, kCvdFlagNullable),
                Column("Ort", ctString, 20, kCvdFlagNullable)},
               {}});
    MakeTable({"Auftraege",
               5,
               {Column("Id", ctAutoInc), Column("KundeNr", ctLongInt, 0, kCvdFlagNullable),
                Column("Artikel", ctString, 20, kCvdFlagNullable)},
               {}});
    customers_ = Table("Kunden", "Kunden");
    orders_ = Table("Auftraege", "Auftraege");
    customers_->Open();
    orders_->Open();
    // Mirrors the automatic Id: the records are appended with an empty Id and numbered by the
    // table from 1, and the orders below use this counter as their KundeNr. Appending customers in
    // another order would attach orders to the wrong ones.
    int id = 0;
    for (const char* town : kTowns) {
      for (int i = 0; i < kPerTown; ++i) {
        ++id;
        // Customers 3, 10, 17 and so on get umlauts and an ampersand, so that each export has
        // characters to convert or escape.
        const std::string name =
            (id % 7 == 3 ? "K\xF6hler & S\xF6hne " : "Kunde ") + std::to_string(id);
        customers_->AppendRecord({db::TVariant(), db::TVariant(name), db::TVariant(town)});
        // Customers 4, 8, 12 and so on get no orders, which covers a master row without details;
        // others get one to three.
        for (int o = 1; o <= id % 4; ++o) {
          orders_->AppendRecord({db::TVariant(), id,
                                 db::TVariant("Artikel " + std::to_string(id) + "/" +
                                              std::to_string(o) + (o == 2 ? " <neu>" : ""))});
        }
      }
    }
    // Linked only after filling. From here on orders_ shows just the rows whose KundeNr equals the
    // Id of the current customer, so moving in customers_ moves the detail along.
    customerSource_.SetDataSet(customers_.get());
    orders_->SetMasterSource(&customerSource_);
    orders_->SetMasterFields("Id");
    orders_->SetDetailFields("KundeNr");

    owner_.Own(std::make_unique<TfrDBDataSet>(&owner_)).SetName("FR_Kunden");
    // Components are addressed by position, so the two Own calls must keep their order. The names
    // given to them are what the bands use as DataSet.
    static_cast<TfrDBDataSet&>(owner_.Components(0)).SetDataSource(&customerSource_);
    owner_.Own(std::make_unique<TfrDBDataSet>(&owner_)).SetName("FR_Auftraege");
    static_cast<TfrDBDataSet&>(owner_.Components(1)).SetDataSet(orders_.get());
    BuildReport();
  }
  // Members would otherwise live until the fixture is destroyed, after the base's TearDown. The
  // report goes first since it reads the tables, then the detail table, then its master.
  void TearDown() override {
    report_.reset();
    orders_.reset();
    customers_.reset();
    TComponentsTest::TearDown();
  }

  // Returns a table that is still closed; the caller owns it and opens it once the table exists in
  // the database.
  std::unique_ptr<data::TCvdTable> Table(const std::string& name, const std::string& component) {
    auto t = std::make_unique<data::TCvdTable>();
    t->SetName(component);
    t->SetDatabaseName(DatabaseName());
    t->SetTableName(name);
    return t;
  }

  // A4 with 10 mm margins; every band 5 mm (18 units) high.
  void BuildReport() {
    report_ = std::make_unique<TfrReport>(&owner_);
    report_->Title = "Kundenliste";
    TfrPage& page = report_->AddPage();
    page.pgMargins = {36, 36, 36, 36};
    // Running top edge of the next band, starting at the 10 mm margin of 36 units.
    int y = 36;
    // Adds one band and its memos side by side, 300 units apart. All but the last are 290 wide;
    // the last fills up to the right margin at 720. For the master row, indented by 10, the memos
    // start at 46 and 346 and the second is 684 - 10 - 300 = 374 wide.
    const auto band = [&](TfrBandType type, int flags, const std::string& dataSet,
                          std::vector<std::string> memo, int indent = 0) -> TfrBandView& {
      auto b = std::make_unique<TfrBandView>();
      // Bands and memos draw on the same object count, so the numbers never repeat: Band0, Memo1,
      // Memo2, Band3.
      b->Name = "Band" + std::to_string(page.Objects.size());
      b->BandType = type;
      b->Flags = flags;
      b->DataSet = dataSet;
      b->SetBounds(36, y, 684, 18);
      TfrBandView& added = page.Add(std::move(b));
      for (size_t i = 0; i < memo.size(); ++i) {
        auto m = std::make_unique<TfrMemoView>();
        m->Name = "Memo" + std::to_string(page.Objects.size());
        // Nothing else ties a memo to its band here: it has the band's top and height, so both
        // must change together.
        m->SetBounds(36 + indent + static_cast<int>(i) * 300, y,
                     i + 1 < memo.size() ? 290 : 684 - indent - static_cast<int>(i) * 300, 18);
        m->Memo = {memo[i]};
        page.Add(std::move(m));
      }
      // 18 units of band and a gap of 12, so that no two bands overlap in the design.
      y += 30;
      return added;
    };
    band(TfrBandType::btPageHeader, flBandOnFirstPage, "", {"Kundenliste", "Stand [DATE]"});
    band(TfrBandType::btMasterHeader, 0, "", {"Kunde", "Ort"});
    // A group ends when the town changes, so each town must lie in one run of rows; SetUp appends
    // the customers town by town.
    band(TfrBandType::btGroupHeader, 0, "", {"Ort: [Kunden.Ort]"}).GroupCondition = "[Kunden.Ort]";
    band(TfrBandType::btMasterData, 0, "FR_Kunden", {"[LINE#]. [Kunden.Name]", "[Kunden.Ort]"}, 10);
    band(TfrBandType::btDetailData, 0, "FR_Auftraege", {"[LINE#]: [Auftraege.Artikel]"}, 40);
    band(TfrBandType::btGroupFooter, 0, "", {"Ende [Kunden.Ort]"});
    band(TfrBandType::btReportSummary, 0, "", {"Ende der Liste"});
    // The total is known only after all pages have been laid out, which is why the test expects
    // two passes.
    band(TfrBandType::btPageFooter, flBandOnFirstPage | flBandOnLastPage, "",
         {"Seite [PAGE#] von [TotalPages]"});
    report_->SetEngine(&engine_);
  }

  std::string PathOf(const char* name) const {
    return dir_.filePath(QString::fromUtf8(name)).toStdString();
  }

  QTemporaryDir dir_;
  std::unique_ptr<data::TCvdTable> customers_;
  std::unique_ptr<data::TCvdTable> orders_;
  db::TDataSource customerSource_;
  db::TComponent owner_;
  TFixedClock clock_;
  // Declared after clock_, whose address it takes, and before report_, which is given its address.
  TfrEngine engine_{std::make_shared<cvd::print::TFixedMetrics>(), &clock_};
  std::unique_ptr<TfrReport> report_;
};

TEST_F(ReportTableTest, MasterDetailWithGroupsPreparesAndExports) {
  ASSERT_TRUE(report_->PrepareReport()) << report_->ErrorText;
  const TPreparedReport* prepared = PreparedPagesOf(*report_);
  ASSERT_NE(prepared, nullptr);
  EXPECT_EQ(prepared->Passes, 2);
  ASSERT_EQ(prepared->Count(), 3);

  TTextExport text;
  report_->ExportTo(text, PathOf("liste.txt"));
  ExpectGolden(ReadBytes(PathOf("liste.txt")), "kundenliste.txt");

  THtmlExport html;
  report_->ExportTo(html, PathOf("liste.html"));
  ExpectGolden(ReadBytes(PathOf("liste.html")), "kundenliste.html");
  EXPECT_EQ(Tool("xmllint", {QStringLiteral("--html"), QStringLiteral("--noout"),
                             QString::fromStdString(PathOf("liste.html"))})
                .toStdString(),
            "");

  TPdfExport pdf;
  pdf.Resolution = 254;
  report_->ExportTo(pdf, PathOf("liste.pdf"));
  const QString pdfPath = QString::fromStdString(PathOf("liste.pdf"));
  const QString info = Tool("pdfinfo", {pdfPath});
  EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+3\\n"))))
      << info.toStdString();
  EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Title:\\s+Kundenliste\\n"))))
      << info.toStdString();
  // Spot checks on each page, in UTF-8 as pdftotext writes it, though the records hold single-byte
  // umlauts. "2: Artikel 2/2 <neu>" shows the detail line count running within one customer; the
  // last page must hold the end of the last group and the summary.
  const struct {
    int page;
    std::vector<const char*> lines;
  } expected[] = {
      {1,
       {"Kundenliste", "Stand 29.02.2024", "Ort: Bonn", "1. Kunde 1", "1: Artikel 1/1",
        "2: Artikel 2/2 <neu>", "3. K\xC3\xB6hler & S\xC3\xB6hne 3", "Ende Bonn", "Seite 1 von 3"}},
      {2, {"Kundenliste", "Seite 2 von 3"}},
      {3, {"Ende Ulm", "Ende der Liste", "Seite 3 von 3"}},
  };
  for (const auto& page : expected) {
    const QString layout =
        Tool("pdftotext",
             {QStringLiteral("-layout"), QStringLiteral("-f"), QString::number(page.page),
              QStringLiteral("-l"), QString::number(page.page), pdfPath, QStringLiteral("-")});
    for (const char* line : page.lines) {
      EXPECT_TRUE(layout.contains(QString::fromUtf8(line)))
          << "page " << page.page << ": " << line << "\n"
          << layout.toStdString();
    }
  }
}

TEST_F(ReportTableTest, PrintingTakesThePagesOfItsPageList) {
  ASSERT_TRUE(report_->PrepareReport()) << report_->ErrorText;
  setenv("CVD_PDF_DIR", dir_.path().toUtf8().constData(), 1);
  cvd::print::TPrinterStandIn printer;
  printer.SetPrinterName(cvd::print::TPrinterStandIn::kPdfPrinter);
  printer.SetPdfResolution(254);
  TfrPrinterOutput output(printer);
  report_->SetOutput(&output);
  // Of three prepared pages "2-" leaves pages 2 and 3, hence the two pages expected in the PDF.
  report_->PrintPreparedReport("2-", 1, false);
  unsetenv("CVD_PDF_DIR");
  const QString pdf = dir_.filePath(QStringLiteral("Kundenliste.pdf"));
  EXPECT_TRUE(
      Tool("pdfinfo", {pdf}).contains(QRegularExpression(QStringLiteral("Pages:\\s+2\\n"))));
  const QString first =
      Tool("pdftotext", {QStringLiteral("-l"), QStringLiteral("1"), pdf, QStringLiteral("-")});
  // The first printed page still reads "Seite 2 von 3": a selection prints the prepared pages as
  // they are and does not number them anew.
  EXPECT_TRUE(first.contains(QStringLiteral("Seite 2 von 3"))) << first.toStdString();
  EXPECT_THROW(output.ShowPreview(*report_), TExportError);

  // A report that was not prepared has nothing to export or print.
  TfrReport unprepared(&owner_);
  TTextExport text;
  EXPECT_THROW(unprepared.ExportTo(text, PathOf("leer.txt")), TExportError);
  EXPECT_THROW(output.Print(unprepared, "", 1, false), TExportError);
}

}  // namespace
}  // namespace cvd::report

// The sample's report "Kundenliste.ber", made through the report model and
// written by the report component: customers grouped by their category,
// each with its picture from the blob and its orders below it, a summary
// that counts the pages.
#include <memory>

#include "app/reports/component/hv_report.h"
#include "platform/report/model/report.h"
#include "tools/mksample/sample_internal.h"

namespace cvd::tools {

namespace {

using report::TfrBandType;
using report::TfrBandView;
using report::TfrMemoView;

// Report units: 3.6 to the millimetre; the bands stand one below the other.
TfrBandView& Band(report::TfrPage& page, const char* name, TfrBandType type, int top, int height) {
  auto& band = page.Add(std::make_unique<TfrBandView>());
  band.Name = name;
  band.BandType = type;
  band.SetBounds(0, top, 680, height);
  return band;
}

TfrMemoView& Memo(report::TfrPage& page, const char* name, int left, int top, int width, const char* text) {
  auto& memo = page.Add(std::make_unique<TfrMemoView>());
  memo.Name = name;
  memo.SetBounds(left, top, width, 18);
  memo.Memo = {text};
  return memo;
}

}  // namespace

void BuildSampleReports(const std::string& outDir) {
  db::TComponent owner;
  report::TfrReport& frReport = owner.Own(std::make_unique<report::TfrReport>(&owner));
  reports::ThvReport hv;
  hv.SetReport(&frReport);
  hv.PrimaryTableName = "KUNDEN";
  frReport.Title = "Kundenliste";
  report::TfrPage& page = frReport.AddPage();

  Band(page, "Titel", TfrBandType::btReportTitle, 20, 30);
  Memo(page, "TitelText", 20, 24, 400, "Kundenliste");
  Band(page, "Kopf", TfrBandType::btPageHeader, 60, 24);
  Memo(page, "KopfText", 20, 62, 400, "Kunden nach Kategorie");
  TfrBandView& group = Band(page, "Gruppe", TfrBandType::btGroupHeader, 100, 24);
  group.GroupCondition = "[KUNDEN.Kategorie]";
  Memo(page, "GruppeText", 20, 102, 400, "Kategorie: [KUNDEN.Kategorie]");
  TfrBandView& master = Band(page, "Kunde", TfrBandType::btMasterData, 140, 80);
  master.DataSet = "FR_KUNDEN";
  Memo(page, "KundeText", 20, 142, 400, "[KUNDEN.Name], [KUNDEN.Ort]");
  auto& picture = page.Add(std::make_unique<reports::TLmxPictureView>());
  picture.Name = "KundeBild";
  picture.SetBounds(560, 142, 100, 72);
  picture.Memo = {"[KUNDEN.Bild]"};
  TfrBandView& detail = Band(page, "Auftrag", TfrBandType::btDetailData, 240, 24);
  detail.DataSet = "FR_AUFTRAEGE";
  Memo(page, "AuftragText", 40, 242, 500, "Auftrag [AUFTRAEGE.Nr] vom [AUFTRAEGE.Datum]: [AUFTRAEGE.Betrag]");
  Band(page, "GruppeEnde", TfrBandType::btGroupFooter, 280, 24);
  Band(page, "Summe", TfrBandType::btReportSummary, 320, 24);
  Memo(page, "SummeText", 20, 322, 400, "Seiten: [TotalPages]");
  Band(page, "Fuss", TfrBandType::btPageFooter, 1000, 24);
  Memo(page, "FussText", 20, 1002, 400, "Seite [PAGE#]");

  // The groups follow the index of the category.
  hv.SortOrder = "ix_Kategorie";
  hv.SaveToFile(outDir + "/" + kSampleReportFile);
}

}  // namespace cvd::tools

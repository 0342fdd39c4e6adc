// The sample's project file and forms read back into their models, the
// build's determinism, and the program's refusal of a foreign folder.
// CVD_UPDATE_GOLDENS=1 writes the golden afresh.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/model/form/form_file.h"
#include "app/reports/component/hv_report.h"
#include "platform/report/model/report.h"
#include "app/model/project/project.h"
#include "app/model/project/project_file.h"
#include "tools/mksample/tests/sample_fixture.h"

namespace cvd::tools {
namespace {

using namespace cvd::forms;

// Text with every occurrence of Folder replaced by "<sample>".
std::string WithoutFolder(std::string text, const std::string& folder) {
  for (size_t at = text.find(folder); at != std::string::npos; at = text.find(folder, at)) {
    text.replace(at, folder.size(), "<sample>");
  }
  return text;
}

TEST(SampleProject, TheProjectFileReadsBackIntoTheExpectedModel) {
  const TBuiltSample& sample = BuiltSample();
  shell::TLmxProject project;
  shell::ReadProjectFile(project, sample.Path(kSampleProjectFile));
  const std::string dump = WithoutFolder(shell::DumpProject(project), sample.Folder());
  const std::string golden = std::string(CVD_TEST_DATA_DIR) + "/project.txt";
  if (std::getenv("CVD_UPDATE_GOLDENS")) {
    std::ofstream(golden, std::ios::binary) << dump;
    return;
  }
  EXPECT_EQ(dump, FileText(golden));

  // Every element's file is there, and KUNDEN's program module comes first.
  for (size_t i = 0; i < project.FamilyCount(); ++i) {
    const shell::TLmxProjectFamily& table = *project.GetFamily(i);
    EXPECT_TRUE(std::filesystem::exists(table.FileName)) << table.FileName;
    for (size_t j = 0; j < table.ElementCount(); ++j) {
      EXPECT_TRUE(std::filesystem::exists(table.GetElement(j)->FileName))
          << table.GetElement(j)->FileName;
    }
  }
  ASSERT_NE(project.FindFamily("KUNDEN"), nullptr);
  EXPECT_EQ(project.FindFamily("KUNDEN")->GetTableModule()->Name, "Kunden");
}

// The element of each kind the card form is to show, by the column it
// shows or by its name.
TEST(SampleForms, TheCardFormHasTwoPagesAndAnElementOfEveryKind) {
  TLmxMask card;
  ASSERT_EQ(ReadFormFile(card, BuiltSample().Path(kCardFormFile)), 59);
  ASSERT_EQ(card.PageCount(), 2u);
  std::map<std::string, int> typeOfField;
  for (const auto& element : card.GetPage(0)->Elements) {
    if (const auto* field = dynamic_cast<const TLmxMaskField*>(element.get())) {
      typeOfField[field->FieldName] = field->ElementType();
    }
  }
  EXPECT_EQ(typeOfField["Bild"], 2) << "image";
  EXPECT_EQ(typeOfField["Notiz"], 9) << "memo";
  for (const auto& element : card.GetPage(0)->Elements) {
    if (const auto* memo = dynamic_cast<const TLmxMemoField*>(element.get())) {
      EXPECT_EQ(memo->PlainText, 0) << "the RTF note is edited formatted";
    }
  }
  EXPECT_EQ(typeOfField["Kategorie"], 4) << "combo";
  EXPECT_EQ(typeOfField["Aktiv"], 3) << "check box";

  const struct {
    const char* Name;
    int Type;
  } second[] = {{"AuftraegeGrid", -1},  {"KategorieRadio", 4},
                {"GeaendertPicker", 7}, {"OrtLookup", 1},
                {"PositionenFeld", 10}, {"StatistikKnopf", -6},
                {"RabattFormel", -4},   {"AuftraegeVerweis", -10},
                {"Uhr", -13},           {"Trennlinie", -9},
                {"Rahmen", -2},         {"Logo", -5},
                {"LogoText", -3}};
  for (const auto& e : second) {
    const TLmxMaskElement* element = card.FindElement(e.Name);
    ASSERT_NE(element, nullptr) << e.Name;
    EXPECT_EQ(element->ElementType(), e.Type) << e.Name;
  }
  EXPECT_EQ(card.FindElement("KategorieRadio")->DisplayKind, 4) << "a radio group, not a combo";
  // Its three buttons side by side, with room for the group's frame.
  const auto* radio = static_cast<const TLmxInputField*>(card.FindElement("KategorieRadio"));
  EXPECT_EQ(radio->LineCount, 3);
  EXPECT_GE(radio->Bottom - radio->Top, 100);
  // Two form pages with their tabs and no table page; the timer in tenths.
  EXPECT_EQ(card.TablePage, -1);
  EXPECT_NE(card.ShowTabs, 0);
  EXPECT_EQ(static_cast<const TLmxTimerElement*>(card.FindElement("Uhr"))->Interval, 600u);
  EXPECT_EQ(static_cast<const TLmxInputField*>(card.FindElement("OrtLookup"))->EntryHelpKind,
            3);
  const auto* logo = static_cast<const TLmxLogoField*>(card.FindElement("Logo"));
  EXPECT_EQ(logo->PictureKind, kPictureEmbedded);
  EXPECT_EQ(logo->PictureBytes, SampleJpeg());
  // The reader found the picture's end: the label after it came through.
  const TLmxMaskPage& page = *card.GetPage(1);
  ASSERT_GE(page.ElementCount(), 2u);
  EXPECT_EQ(page.GetElement(page.ElementCount() - 2)->Name, "Logo");
  EXPECT_EQ(page.GetElement(page.ElementCount() - 1)->Name, "LogoText");
  const auto* grid = static_cast<const TLmxConnectionField*>(card.FindElement("AuftraegeGrid"));
  ASSERT_NE(grid->Form, nullptr);
  EXPECT_EQ(grid->LinkText, "AUFTRAEGE");
  EXPECT_NE(grid->Form->FindElement("BetragEdit"), nullptr);

  // The card's own menu: sub-menus only (nothing to click in the bar
  // itself), holding the standard record commands beside its macros.
  EXPECT_FALSE(card.MenuFilter.NoFilter);
  std::vector<std::string> tops;
  std::set<uint16_t> commands;
  std::set<std::string> macros;
  for (const auto& top : card.MenuFilter.Items) {
    tops.push_back(top->Name);
    const auto* sub = dynamic_cast<const TSubFilterItem*>(top.get());
    ASSERT_NE(sub, nullptr) << top->Name;
    for (const auto& item : sub->SubMenu->Items) {
      if (const auto* user = dynamic_cast<const TAdditionalFilterItem*>(item.get())) {
        EXPECT_FALSE(user->Name.empty());
        macros.insert(user->ActionText);
      } else {
        commands.insert(item->Kind);
      }
    }
  }
  EXPECT_EQ(tops, (std::vector<std::string>{"&Tabelle", "&Bearbeiten", "&Suchen", "&Ansicht", "A&usf\xFChren",
                                            "&Drucken", "&Fenster"}));
  // 10558: the placeholder of the table's jobs and reports.
  for (uint16_t id : {12002, 10570, 10510, 10511, 10512, 10522, 10523, 10524, 10525, 10526, 10527, 10546, 10547,
                      10558, 11999, 24365})
    EXPECT_TRUE(commands.count(id)) << id;
  EXPECT_EQ(macros, (std::set<std::string>{"Statistik", "Serienbrief", "Auftraege_anzeigen", "Kundenliste_Bericht",
                                           "Kundenliste_Job"}));
  // The tool bar: the record buttons, then the statistics; the keys keep
  // the record commands' shortcuts beside the statistics' own.
  EXPECT_FALSE(card.ToolbarFilter.NoFilter);
  ASSERT_FALSE(card.ToolbarFilter.Items.empty());
  EXPECT_EQ(card.ToolbarFilter.Items.front().CommandId, 12002);
  EXPECT_EQ(card.ToolbarFilter.Items.back().ActionText, "Statistik");
  EXPECT_FALSE(card.AccelFilter.NoFilter);
  std::set<uint16_t> keyed;
  for (const TAccelDef& accel : card.AccelFilter.Items) keyed.insert(accel.CommandId);
  // F8, F9, F11 and F12: marks, linked records and the information the
  // self-test reaches with SetKey.
  for (uint16_t id : {uint16_t{10525}, uint16_t{10526}, uint16_t{10510}, uint16_t{10511}, uint16_t{10522},
                      uint16_t{10516}, uint16_t{10556}, uint16_t{12011}, uint16_t{12012}, kUserCommand})
    EXPECT_TRUE(keyed.count(id)) << id;
  EXPECT_EQ(card.ValidityCondition, "Umsatz >= 0");
  EXPECT_EQ(card.OnOpen, "BeimOeffnen");
}

TEST(SampleForms, TheListFormShowsEveryColumnOfAuftraege) {
  TLmxMask list;
  ASSERT_EQ(ReadFormFile(list, BuiltSample().Path(kListFormFile)), 59);
  ASSERT_EQ(list.PageCount(), 1u);
  std::set<std::string> fields;
  for (const auto& element : list.GetPage(0)->Elements) {
    if (const auto* field = dynamic_cast<const TLmxMaskField*>(element.get()))
      fields.insert(field->FieldName);
  }
  for (const char* column : {"KdNr", "Kunde", "Positionen", "Datum", "Betrag", "Status"}) {
    EXPECT_EQ(fields.count(column), 1u) << column;
  }
}

// Nothing of the build depends on the clock, chance or the folder: a
// second build elsewhere writes the same project, form and text files.
TEST(SampleBuild, ASecondBuildWritesTheSameFilesByteForByte) {
  const TBuiltSample& first = BuiltSample();
  testing_support::TTempDirectory other;
  const std::string folder = other.Native("Beispiel");
  BuildSample(SampleApplication(), CVD_SAMPLE_SOURCE_DIR, folder);
  std::vector<std::string> files = {kSampleProjectFile, kCardFormFile, kListFormFile,
                                    kLinkedPictureFile};
  for (const auto* list : {&SampleModuleFiles(), &SampleJobFiles(), &SampleIncludeFiles()}) {
    files.insert(files.end(), list->begin(), list->end());
  }
  for (const std::string& file : files) {
    const std::string bytes = FileText(first.Path(file));
    EXPECT_FALSE(bytes.empty()) << file;
    EXPECT_TRUE(bytes == FileText(folder + "/" + file)) << file;
  }
  // The texts beside the project are Windows-1252.
  EXPECT_NE(FileText(first.Path("Kunden.mod"))
                .find("Projekt ge\xF6"
                      "ffnet"),
            std::string::npos);
}

int RunProgram(const std::string& out) {
  const std::string command = std::string("'") + CVD_MKSAMPLE_PROGRAM + "' '" +
                              CVD_SAMPLE_SOURCE_DIR + "' '" + out + "' 2>/dev/null";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SampleProgram, BuildsIntoAFreshFolderAndAgainOverItsOwnSample) {
  testing_support::TTempDirectory dir;
  const std::string out = dir.Native("Beispiel");
  ASSERT_EQ(RunProgram(out), 0);
  EXPECT_TRUE(std::filesystem::exists(out + "/" + kSampleProjectFile));
  ASSERT_EQ(RunProgram(out), 0) << "a folder holding a sample is made afresh";
  EXPECT_TRUE(std::filesystem::exists(out + "/" + kSampleProjectFile));
}

TEST(SampleProgram, RefusesAFolderThatHoldsSomethingElse) {
  testing_support::TTempDirectory dir;
  const std::string out = dir.Native("Fremd");
  std::filesystem::create_directories(out);
  std::ofstream(out + "/wichtig.txt") << "bleibt";
  EXPECT_EQ(RunProgram(out), 1);
  EXPECT_EQ(FileText(out + "/wichtig.txt"), "bleibt");
  EXPECT_FALSE(std::filesystem::exists(out + "/" + kSampleProjectFile));
  EXPECT_EQ(RunProgram(""), 1) << "no folder";
}

// The program is compiled against the runtime kernel's object model: the
// sample's program module calls ":LmxGlobal"'s functions, and a call of one
// the kernel does not have fails the build with the compiler's text.
TEST(SampleProgram, CompilesAgainstTheKernelsGlobalFunctionsAndFailsOnAnUnknownOne) {
  ASSERT_NE(FileText(std::string(CVD_SAMPLE_SOURCE_DIR) + "/Kunden.mod").find("OpenReport(\"KUNDEN.Kundenliste\")"),
            std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(BuiltSample().Path(kSampleProgramFile)));
  testing_support::TTempDirectory dir;
  const std::string source = dir.Native("quellen");
  std::filesystem::copy(CVD_SAMPLE_SOURCE_DIR, source);
  std::ofstream(source + "/Werkzeug.mod", std::ios::app) << "\nprocedure Fehlt\n OpenReportX(\"KUNDEN.Orte\")\nendproc\n";
  try {
    BuildSample(SampleApplication(), source, dir.Native("Beispiel"));
    ADD_FAILURE() << "built with an unknown function";
  } catch (const ESampleError& e) {
    const std::string text = e.what();
    EXPECT_NE(text.find("Das Programm l\xE4sst sich nicht \xFC" "bersetzen"), std::string::npos) << text;
    EXPECT_NE(text.find("OpenReportX"), std::string::npos) << text;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.Native("Beispiel/" + std::string(kSampleProgramFile))));
}

}  // namespace
}  // namespace cvd::tools

namespace cvd::tools {
namespace {

// The report reads back as written: a title, page bands, a group on the
// category around customers with their picture and their orders, and a
// summary that needs the page count.
TEST(SampleReport, KundenlisteReadsBackWithItsBandsPictureAndPageCount) {
  const TBuiltSample& sample = BuiltSample();
  db::TComponent owner;
  report::TfrReport& frReport = owner.Own(std::make_unique<report::TfrReport>(&owner));
  reports::ThvReport hv;
  hv.SetReport(&frReport);
  hv.LoadFromFile(sample.Path(kSampleReportFile));
  EXPECT_EQ(FileText(sample.Path(kSampleReportFile)).substr(0, 8), std::string("WCVDRP<\0", 8)) << "version 60";
  ASSERT_EQ(frReport.PageCount(), 1u);
  const report::TfrPage& page = frReport.Page(0);
  std::vector<std::string> bands;
  for (const report::TfrBandView* band : page.Bands())
    bands.push_back(report::BandTypeName(band->BandType) + (band->DataSet.empty() ? "" : " " + band->DataSet) +
                    (band->GroupCondition.empty() ? "" : " " + band->GroupCondition));
  EXPECT_EQ(bands, (std::vector<std::string>{"btReportTitle", "btPageHeader", "btGroupHeader [KUNDEN.Kategorie]",
                                             "btMasterData FR_KUNDEN", "btDetailData FR_AUFTRAEGE",
                                             "btGroupFooter", "btReportSummary", "btPageFooter"}));
  const report::TfrView* picture = page.FindObject("KundeBild");
  ASSERT_NE(picture, nullptr);
  EXPECT_NE(dynamic_cast<const reports::TLmxPictureView*>(picture), nullptr) << picture->ClassName();
  EXPECT_EQ(page.BandOf(*picture), page.FindObject("Kunde"));
  const report::TfrView* summary = page.FindObject("SummeText");
  ASSERT_NE(summary, nullptr);
  EXPECT_EQ(summary->Memo, std::vector<std::string>{"Seiten: [TotalPages]"});
}

}  // namespace
}  // namespace cvd::tools

namespace cvd::tools {
namespace {

// The report of the old format reads as version 43 and converts into bands:
// the header page, the group on the town and the data page.
TEST(SampleReport, TheLegacyReportConvertsIntoBands) {
  const TBuiltSample& sample = BuiltSample();
  db::TComponent owner;
  report::TfrReport& frReport = owner.Own(std::make_unique<report::TfrReport>(&owner));
  reports::ThvReport hv;
  hv.SetReport(&frReport);
  hv.LoadFromFile(sample.Path(kSampleLegacyReportFile));
  EXPECT_EQ(hv.LegacyName, "Orte");
  EXPECT_EQ(hv.SortOrder, "ix_Name");
  ASSERT_EQ(frReport.PageCount(), 1u);
  std::vector<std::string> bands;
  for (const report::TfrBandView* band : frReport.Page(0).Bands())
    bands.push_back(report::BandTypeName(band->BandType) +
                    (band->GroupCondition.empty() ? "" : " " + band->GroupCondition));
  EXPECT_EQ(bands, (std::vector<std::string>{"btPageHeader", "btGroupHeader [KUNDEN.Ort]", "btMasterData"}));
  const report::TfrView* name = frReport.Page(0).FindObject("Name");
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->Memo, std::vector<std::string>{"[KUNDEN.Name]"});
}

}  // namespace
}  // namespace cvd::tools

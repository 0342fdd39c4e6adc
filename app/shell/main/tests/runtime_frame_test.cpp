#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QRadioButton>

#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "app/shell/main/runtime_frame.h"
#include "app/forms/controls/mask_control.h"
#include "app/forms/controls/structure.h"
#include "data/components/table.h"
#include "engine/foundation/testing/temp_directory.h"
#include "engine/session/api/cvd_eng.h"
#include "modules/scripting/scripting.h"
#include "platform/odbc/testing/sqlite_dsn.h"
#include "platform/os/path.h"
#include "platform/os/text_codec.h"
#include "platform/ui/testing/fakes.h"

namespace cvd::shell {
namespace {

namespace fs = std::filesystem;

// The built sample opened by the runtime frame in user mode; scripts run as
// the project's table module runs them.
class RuntimeFrameScripts : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sample's self-test stays quiet.
    unsetenv("CVD_SELFTEST");
    fs::copy(CVD_SAMPLE_DIR, dir.Native("sample"), fs::copy_options::recursive);
    units = InitUnits(96);
    TFrameEnvironment env;
    env.ExecutablePath = dir.Native("sample/corvodb-runtime");
    env.AppDataFolder = dir.Native("cfg");
    frame = std::make_unique<TLmxRuntimeFrame>(TRuntimeFrameServices{*units, prompts, shell, clipboard}, env);
    frame->SetStartMode(2, true);
    ASSERT_TRUE(frame->OpenProject(dir.Native("sample/Beispiel/Beispiel.cvd"), TSecretText(), 0));
    ASSERT_NE(frame->Lifecycle().Project(), nullptr);
  }
  void TearDown() override { frame.reset(); }

  // Runs Statement in the program module of KUNDEN.
  void Run(const std::string& statement) {
    TLmxProjectLifecycle& life = frame->Lifecycle();
    const TLmxProjectFamily* kunden = life.Project()->FindFamily("KUNDEN");
    ASSERT_NE(kunden, nullptr);
    scripting::TCvdMelloModule module;
    module.Scripting = &life.Scripting();
    module.DatabaseName = life.ProjectDb().DatabaseName();
    module.FileName = os::EngineName(kunden->GetTableModule()->FileName);
    module.PrimaryTable = life.FindProjectTable("KUNDEN");
    module.EnsureProgram();
    for (const char* table : {"KUNDEN", "AUFTRAEGE", "ARTIKEL", "STICHWORTE"})
      if (data::TCvdTable* t = life.FindProjectTable(table); t != nullptr && t->CursorHandle > 0)
        module.AddCursorHandle(t->CursorHandle);
    frame->RunMacro(module, statement);
  }
  std::string OpenFormNames() {
    std::string names;
    for (int i = 0; i < frame->ChildCount(); ++i)
      if (auto* w = dynamic_cast<window::TLmxDataWindow*>(frame->Child(i)))
        names += os::WideToAnsi(w->ElementName.toStdU16String()) + ";";
    return names;
  }

  static std::string FileText(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  testing_support::TTempDirectory dir;
  ui::testing::ScriptedPromptService prompts;
  ui::testing::FakeShell shell;
  ui::testing::FakeClipboard clipboard;
  std::unique_ptr<TRuntimeUnits> units;
  std::unique_ptr<TLmxRuntimeFrame> frame;
};

TEST_F(RuntimeFrameScripts, OpenFormOpensTheFormsDataWindowAndFindDataWndFindsIt) {
  Run("OpenForm(\"KUNDEN.Kunden\")");
  ASSERT_EQ(OpenFormNames(), "KUNDEN.Kunden;");
  auto* w = dynamic_cast<window::TLmxDataWindow*>(frame->Child(0));
  ASSERT_NE(w, nullptr);
  // The frame's hooks are in the window.
  EXPECT_TRUE(static_cast<bool>(w->Hooks.OnRunMacro));
  EXPECT_TRUE(static_cast<bool>(w->Hooks.OnOpenLinkedForm));
  // The database tools.
  EXPECT_TRUE(w->Tools.ImportRecords && w->Tools.ExportRecords && w->Tools.ShowStatistics && w->Tools.ShowUsage &&
              w->Tools.ShowTableStructure);
  // The statistics window comes up modally over the window's table.
  QString shown;
  QTimer::singleShot(0, [&shown] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      shown = QString::fromLatin1(modal->metaObject()->className());
      modal->close();
    }
  });
  w->Tools.ShowStatistics(*w);
  EXPECT_FALSE(shown.isEmpty());
  const int32_t id = frame->FindDataWindow(*FindFormElement(*frame->Lifecycle().Project(), "KUNDEN.Kunden"), "");
  EXPECT_GT(id, 0);
  EXPECT_EQ(frame->DataWindowOf(id), w);

  // OpenForm with an open window activates it; a second window opens
  // otherwise.
  Run("ActivateForm(\"KUNDEN.Kunden\")");
  EXPECT_EQ(OpenFormNames(), "KUNDEN.Kunden;");
  Run("OpenForm(\"AUFTRAEGE.Auftraege\")");
  EXPECT_EQ(OpenFormNames(), "KUNDEN.Kunden;AUFTRAEGE.Auftraege;");
  EXPECT_EQ(prompts.Prompts(), std::vector<std::string>{});
}

TEST_F(RuntimeFrameScripts, TheControlsUseTheFramesDialogsClipboardAndSoundWhileItLives) {
  const controls::TLmxControls& unit = units->Controls;
  EXPECT_EQ(unit.Prompts, &prompts);
  EXPECT_EQ(unit.Clipboard, &clipboard);
  EXPECT_NE(unit.Sound, nullptr);
  frame.reset();
  EXPECT_EQ(unit.Prompts, nullptr);
  EXPECT_EQ(unit.Clipboard, nullptr);
  EXPECT_EQ(unit.Sound, nullptr);
}

// The sample's card: two form pages with their tabs, opened on the first;
// its radio group shows its three buttons side by side; the global
// functions past ":LmxGlobal"'s own reach the active window's methods, the
// record ones through the controller.
TEST_F(RuntimeFrameScripts, TheKundenCardShowsItsTabsAndTheGlobalFunctionsReachItsMethods) {
  frame->ShowFrame();
  Run("OpenForm(\"KUNDEN.Kunden\")");
  // The frame shown has opened the project's start forms already: the new
  // window is the active one.
  auto* w = dynamic_cast<window::TLmxDataWindow*>(frame->ActiveChild());
  ASSERT_NE(w, nullptr);
  ASSERT_NE(w->PageControl(), nullptr);
  EXPECT_TRUE(w->PageControl()->ShowTabs());
  EXPECT_EQ(w->PageControl()->ActivePage(), 0);
  EXPECT_EQ(w->TablePage, 0);
  controls::ILmxMaskControl* radio = w->FindControl("KategorieRadio");
  ASSERT_NE(radio, nullptr);
  w->PageControl()->SetActivePage(1);
  const QList<QRadioButton*> buttons = radio->Widget().findChildren<QRadioButton*>();
  ASSERT_EQ(buttons.size(), 3);
  for (int i = 0; i < buttons.size(); ++i) {
    EXPECT_TRUE(radio->Widget().rect().contains(buttons[i]->geometry())) << i;
    for (int j = i + 1; j < buttons.size(); ++j)
      EXPECT_FALSE(buttons[i]->geometry().intersects(buttons[j]->geometry())) << i << " " << j;
  }
  Run("ShowRec(3)");
  EXPECT_EQ(w->DataSet()->GetRecordNumber(), 3);
  Run("ViewFirstPage");
  EXPECT_EQ(w->PageControl()->ActivePage(), 0);
  Run("Weiterbl\xE4ttern");
  EXPECT_EQ(w->PageControl()->ActivePage(), 1);
  EXPECT_EQ(prompts.Prompts(), std::vector<std::string>{});
}

TEST_F(RuntimeFrameScripts, EndProgClosesTheFrameWritingItsSettings) {
  frame->ShowFrame();
  Run("OpenForm(\"KUNDEN.Kunden\")");
  ASSERT_TRUE(frame->isVisible());
  Run("EndProg");
  EXPECT_TRUE(frame->Lifecycle().EndProgram);
  for (int i = 0; i < 20 && frame->isVisible(); ++i) QCoreApplication::processEvents();
  EXPECT_FALSE(frame->isVisible());
  EXPECT_EQ(prompts.Prompts(), std::vector<std::string>{});
  // The frame writes its settings as it goes.
  const std::string settings = frame->SettingsFile();
  frame.reset();
  EXPECT_TRUE(fs::exists(settings)) << settings;
}

// The sample's job and report share the name "KUNDEN.Kundenliste": Run
// runs the job (here into a text file), OpenReport takes the report, and
// PrintDocument prints it on the PDF printer.
TEST_F(RuntimeFrameScripts, RunTakesTheJobAndOpenReportTheReportOfTheSameName) {
  const std::string out = dir.Native("out");
  fs::create_directories(out);
  setenv("CVD_PDF_DIR", out.c_str(), 1);
  Run("SetOutputFile(\"" + out + "/liste.txt\", 3)");
  Run("Run(\"KUNDEN.Kundenliste\", 1)");
  EXPECT_NE(FileText(out + "/liste.txt").find("Anna M\xFCller, Berlin:"), std::string::npos);
  Run("SetOutputFile(\"" + out + "/liste.html\", 4)");
  Run("Run(\"KUNDEN.Kundenliste\", 1)");
  EXPECT_NE(FileText(out + "/liste.html").find("<b>Rahmenvertrag</b>"), std::string::npos);
  EXPECT_FALSE(fs::exists(out + "/Kundenliste.pdf")) << "the job went to its file";
  // The format decides, not the name.
  Run("SetOutputFile(\"" + out + "/liste.dat\", 4)");
  Run("Run(\"KUNDEN.Kundenliste\", 1)");
  EXPECT_NE(FileText(out + "/liste.dat").find("<b>Rahmenvertrag</b>"), std::string::npos);
  Run("SetOutputFile(\"" + out + "/text.html\", 2)");
  Run("Run(\"KUNDEN.Kundenliste\", 1)");
  EXPECT_EQ(FileText(out + "/text.html").find("<html>"), std::string::npos);
  EXPECT_NE(FileText(out + "/text.html").find("Anna M\x81ller, Berlin:"), std::string::npos) << "DOS text";
  EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 4) << "no file left over";

  Run("SetOutputFile(\"\", 0)");
  Run("SetPrinter(\"CorvoDB PDF\")");
  Run("OpenReport(\"KUNDEN.Kundenliste\")");
  TLmxProjectReport* report = FindReportByCompleteName(*frame->Lifecycle().Project(), "kunden.KUNDENLISTE");
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(frame->ScriptHost().CurrentReport, report);
  Run("PrintDocument(1)");
  unsetenv("CVD_PDF_DIR");
  EXPECT_EQ(frame->ScriptHost().CurrentReport, nullptr);
  EXPECT_TRUE(fs::exists(out + "/Kundenliste.pdf"));
  EXPECT_EQ(prompts.Prompts(), std::vector<std::string>{});

  // The kinds apart: the job is found for running, not as a report.
  const TLmxProject& project = *frame->Lifecycle().Project();
  TLmxProjectElement* printable = FindPrintableByCompleteName(project, "KUNDEN.Kundenliste");
  ASSERT_NE(printable, nullptr);
  EXPECT_EQ(printable->Kind(), kKindJob);
  EXPECT_EQ(FindElementOfKind(project, "KUNDEN.Kundenliste", {kKindReport}), report);
  EXPECT_EQ(FindReportByCompleteName(project, "KUNDEN.Kunden"), nullptr);
  EXPECT_EQ(FindFormByCompleteName(project, "KUNDEN.Kundenliste"), nullptr);
}

// Run binds a job to the active data window's table: the form letter goes
// to the customers the window shows marked; without a data window to every
// customer.
TEST_F(RuntimeFrameScripts, RunBindsAJobToTheActiveDataWindowsTable) {
  const std::string out = dir.Native("briefe.txt");
  Run("SetOutputFile(\"" + out + "\", 3)");
  Run("Run(\"KUNDEN.Serienbrief\", 1)");
  auto letters = [&] {
    const std::string text = FileText(out);
    size_t n = 0;
    for (size_t at = text.find("Sehr geehrte"); at != std::string::npos; at = text.find("Sehr geehrte", at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(letters(), 40u);
  Run("OpenForm(\"KUNDEN.Kunden\")");
  auto* w = dynamic_cast<window::TLmxDataWindow*>(frame->Child(0));
  ASSERT_NE(w, nullptr);
  ASSERT_NE(w->DataSet(), nullptr);
  std::vector<int32_t> marked{3, 7};
  ASSERT_GE(CvdEng::MarkRecords(w->DataSet()->CursorHandle, marked), 0);
  ASSERT_GE(CvdEng::SetIndex(w->DataSet()->CursorHandle, "Markierung", 1), 0);
  Run("Run(\"KUNDEN.Serienbrief\", 1)");
  EXPECT_EQ(letters(), 2u);
  EXPECT_EQ(prompts.Prompts(), std::vector<std::string>{});
}

// A report that cannot be read says so in the report's failure box; the
// preview, which has no window yet, says that instead of printing.
TEST_F(RuntimeFrameScripts, AFailedReportAndThePreviewAreSaidInABox) {
  std::ofstream(dir.Native("sample/Beispiel/Kundenliste.ber"), std::ios::binary | std::ios::trunc) << "kaputt";
  prompts.Expect(ui::TModalResult::Ok);
  prompts.Expect(ui::TModalResult::Ok);
  Run("OpenReport(\"KUNDEN.Kundenliste\")");
  Run("PrintDocument(1)");
  Run("Run(\"KUNDEN.Serienbrief\", 2)");
  const std::vector<std::string> shown = prompts.Prompts();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].rfind("MessageBox Fehler: Fehler beim Ausf\xC3\xBChren des Berichts: \r\r", 0), 0u) << shown[0];
  EXPECT_EQ(shown[1], "MessageBox Information: Die Vorschau von 'KUNDEN.Serienbrief' ist in diesem Programm noch nicht "
                      "verf\xC3\xBCgbar");
}

// The sample's self-test in the frame, its question answered Yes by the
// scripted prompt service, its articles imported from a SQLite data source;
// EndProg sets the end of the program.
TEST_F(RuntimeFrameScripts, TheSamplesSelfTestRunsEveryStepWithTheScriptedAnswer) {
  odbc::testing::TSqliteDsn dsn("Beispielartikel");
  if (!dsn.Available()) GTEST_SKIP() << dsn.Problem();
  dsn.Exec("CREATE TABLE artikel (nr INTEGER, bezeichnung TEXT, preis REAL, bestand INTEGER)");
  dsn.Exec("INSERT INTO artikel VALUES (101, 'Winkel', 3.5, 12), (102, 'Haken', 0.25, 0)");
  const std::string out = dir.Native("out") + "/";
  fs::create_directories(out);
  setenv("CVD_SELFTEST", dir.Native("selbsttest.txt").c_str(), 1);
  setenv("CVD_SELFTEST_OUT", out.c_str(), 1);
  setenv("CVD_PDF_DIR", out.c_str(), 1);
  setenv("CVD_SELFTEST_DSN", dsn.Name().c_str(), 1);
  prompts.Expect(ui::TModalResult::Yes);
  Run("Selbsttest");
  for (const char* name : {"CVD_SELFTEST", "CVD_SELFTEST_OUT", "CVD_PDF_DIR", "CVD_SELFTEST_DSN"}) unsetenv(name);
  const std::string result = FileText(dir.Native("selbsttest.txt"));
  for (const std::string& line :
       {std::string("Formular KUNDEN.Kunden ge\xF6" "ffnet und gefunden: ok\r\n"), std::string("Meldung beantwortet: 6\r\n"),
        std::string("Job als Text: ok\r\n"), std::string("Job als HTML: ok\r\n"),
        std::string("Bericht gedruckt auf CorvoDB PDF: ok\r\n"),
        std::string("ODBC-Import: 2 Datens\xE4tze, ARTIKEL 31 -> 33\r\n"), std::string("done\r\n")})
    EXPECT_NE(result.find(line), std::string::npos) << line << "\n" << result;
  EXPECT_EQ(prompts.Prompts(), std::vector<std::string>{"MessageBox Selbsttest: Selbsttest: L\xC3\xA4uft alles?"});
  EXPECT_TRUE(frame->Lifecycle().EndProgram);
  EXPECT_TRUE(fs::exists(out + "Kundenliste.pdf"));
  EXPECT_EQ(dsn.Rows("SELECT COUNT(*) FROM artikel"), (std::vector<std::vector<std::string>>{{"2"}}));
}


// Linked records over the sample's customers and orders: the other
// table's form runs modally, answered here as a user would.
class RuntimeFrameLinks : public RuntimeFrameScripts {
 protected:
  void SetUp() override {
    // A frame closed by an earlier test asked the application to exit,
    // which makes every nested loop return at once until the application's
    // own loop ran again.
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
    RuntimeFrameScripts::SetUp();
  }
  window::TLmxDataWindow* OpenWindow(const std::string& form) {
    Run("OpenForm(\"" + form + "\")");
    for (int i = 0; i < frame->ChildCount(); ++i)
      if (auto* w = dynamic_cast<window::TLmxDataWindow*>(frame->Child(i));
          w != nullptr && os::WideToAnsi(w->ElementName.toStdU16String()) == form)
        return w;
    return nullptr;
  }
  // Answer runs once the first modal run other than Except's comes up.
  void AnswerRun(window::TLmxDataWindow* except, std::function<void(window::TLmxDataWindow&)> answer) {
    answerer = std::make_unique<QTimer>();
    answerer->setInterval(5);
    QObject::connect(answerer.get(), &QTimer::timeout, [this, except, answer] {
      for (int i = 0; i < frame->ChildCount(); ++i) {
        auto* w = dynamic_cast<window::TLmxDataWindow*>(frame->Child(i));
        if (w == nullptr || w == except || w->ModalState != 1) continue;
        answerer->stop();
        answer(*w);
        return;
      }
    });
    answerer->start();
  }
  std::unique_ptr<QTimer> answerer;
};

TEST_F(RuntimeFrameLinks, AnOrdersCustomerIsChosenInAModalRunOfTheCustomersForm) {
  window::TLmxDataWindow* orders = OpenWindow("AUFTRAEGE.Auftraege");
  ASSERT_NE(orders, nullptr);
  data::TCvdTable& table = *orders->DataSet();
  table.First();
  const int32_t before = table.FieldByName("Kunde").AsInteger();
  ASSERT_TRUE(orders->SetEditMode(true));
  int32_t startedOn = 0, chosen = 0, mode = -1;
  QString comment;
  AnswerRun(orders, [&](window::TLmxDataWindow& customers) {
    mode = customers.ModalMode;
    startedOn = customers.DataSet()->FieldByName("Nr").AsInteger();
    if (QWidget* panel = customers.ModalPanel())
      if (auto* label = panel->findChild<QLabel*>(QStringLiteral("ModalComment"))) comment = label->text();
    customers.DataSet()->Last();
    chosen = customers.DataSet()->FieldByName("Nr").AsInteger();
    customers.OkModal();
  });
  EXPECT_TRUE(orders->ChooseLinkRecord("Kunde", "", "", "", ""));
  // The run chose one record with Neu allowed and started on the order's
  // customer.
  EXPECT_EQ(mode, 2);
  EXPECT_EQ(startedOn, before);
  EXPECT_EQ(comment, QString::fromUtf8("Datensatz für 'Kunde' selektieren oder neu eingeben und übernehmen"));
  ASSERT_NE(chosen, before);
  EXPECT_EQ(table.FieldByName("Kunde").AsInteger(), chosen);
  ASSERT_TRUE(orders->SetEditMode(false));
  table.Refresh();
  table.First();
  EXPECT_EQ(table.FieldByName("Kunde").AsInteger(), chosen);

  // Abbrechen keeps the field.
  ASSERT_TRUE(orders->SetEditMode(true));
  AnswerRun(orders, [](window::TLmxDataWindow& customers) { customers.CancelModal(); });
  EXPECT_FALSE(orders->ChooseLinkRecord("Kunde", "", "", "", ""));
  EXPECT_EQ(table.FieldByName("Kunde").AsInteger(), chosen);
  orders->SetEditMode(false);
}

TEST_F(RuntimeFrameLinks, AnOrdersArticlesAreChosenThroughMarksAndTheRelatedOnesComeMarked) {
  window::TLmxDataWindow* orders = OpenWindow("AUFTRAEGE.Auftraege");
  ASSERT_NE(orders, nullptr);
  data::TCvdTable& table = *orders->DataSet();
  table.First();
  // ARTIKEL has no form: the frame's run is stood in for by marking the
  // second and third article.
  std::vector<int32_t> premarked;
  orders->Hooks.OnChooseRecords = [&](window::TLmxDataWindow&, const window::TLinkedFormRequest& request,
                                      std::vector<int32_t>& ids) {
    EXPECT_EQ(request.Mode, 3);
    EXPECT_EQ(request.Table, "ARTIKEL");
    premarked = request.Marked;
    ids = {2, 3};
    return true;
  };
  ASSERT_TRUE(orders->SetEditMode(true));
  std::string text;
  ASSERT_TRUE(orders->ChooseRelationRecords(text, "", "", "ARTIKEL", "", ""));
  EXPECT_EQ(text, "Schraube M6/" + [&] {
    data::TCvdTable* artikel = frame->Lifecycle().FindProjectTable("ARTIKEL");
    artikel->SetRecordNumber(3);
    return artikel->FieldByName("Bezeichnung").AsString();
  }());
  // Chosen again, the articles the text names come marked.
  ASSERT_TRUE(orders->ChooseRelationRecords(text, "", "", "ARTIKEL", "", ""));
  EXPECT_EQ(premarked, (std::vector<int32_t>{2, 3}));
  orders->SetEditMode(false);
}

TEST_F(RuntimeFrameLinks, AppendLinkedRecAndViewLinkedRecsRunTheOrdersFormLinkedToTheCustomer) {
  window::TLmxDataWindow* customers = OpenWindow("KUNDEN.Kunden");
  ASSERT_NE(customers, nullptr);
  customers->DataSet()->First();
  int mode = -1, shown = -1;
  AnswerRun(customers, [&](window::TLmxDataWindow& orders) {
    mode = orders.ModalMode;
    shown = orders.DataSet()->RecordCount();
    orders.OkModal();
  });
  customers->OpenLinkedTable("AUFTRAEGE", true, "", "");
  EXPECT_EQ(mode, 10);
  data::TCvdTable* all = frame->Lifecycle().FindProjectTable("AUFTRAEGE");
  all->Refresh();
  EXPECT_GT(shown, 0);
  EXPECT_LT(shown, all->RecordCount());
  std::vector<int32_t> ids;
  AnswerRun(customers, [&](window::TLmxDataWindow& orders) {
    mode = orders.ModalMode;
    orders.CancelModal();
  });
  EXPECT_EQ(customers->AddLinkedRecords("AUFTRAEGE", "", ids, 8, "", "", false), 0);
  EXPECT_EQ(mode, 8);
  // Without a table nothing is suitable.
  prompts.Expect(ui::TModalResult::Ok);
  EXPECT_EQ(customers->AddLinkedRecords("", "", ids, 9, "", "", false), 0);
  EXPECT_EQ(prompts.Prompts().back(),
            "MessageBox Information: Es sind keine geeigneten verkn\xC3\xBCpften Tabellen vorhanden.");
}

}  // namespace
}  // namespace cvd::shell

// The design tools as the program wires them, over the built sample in
// design mode, with no hook of a window set by the test: the module
// window's project search (letter case folded with umlauts), its run
// command through the procedure dialog (start, debug), the data window's
// macro chooser, the password dialogs of a protected project and table,
// the information box, the word at the cursor for help, the memo font of
// the settings file and the form modules of design mode.
#include <gtest/gtest.h>

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QTextBlock>
#include <QtGui/QTextDocument>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/forms/controls/controls_unit.h"
#include "app/source/job_form.h"
#include "app/source/module_form.h"
#include "app/source/source_editor.h"
#include "app/dialogs/info_dialog.h"
#include "app/dialogs/project_search_dialog.h"
#include "app/dialogs/small_dialogs.h"
#include "app/shell/main/runtime_frame.h"
#include "app/shell/main/tests/sample_frame_fixture.h"
#include "data/components/table.h"
#include "platform/os/ini_file.h"
#include "platform/os/text_codec.h"

namespace cvd::shell {
namespace {

// Answers each modal dialog of kind D the code under test shows, in the
// dialog's own loop.
template <class D>
class TModalAnswer {
 public:
  explicit TModalAnswer(std::function<void(D&)> answer) : answer_(std::move(answer)) {
    timer_.setInterval(2);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto* dialog = dynamic_cast<D*>(QApplication::activeModalWidget());
      if (dialog == nullptr || !dialog->isVisible()) return;
      ++answered;
      answer_(*dialog);
    });
    timer_.start();
  }
  int answered = 0;

 private:
  std::function<void(D&)> answer_;
  QTimer timer_;
};

// The frame's open project search dialogs (the dialog class has no meta
// object of its own, so findChild cannot tell it).
std::vector<TLmxProjectSearchDialog*> SearchDialogs(QObject& frame) {
  std::vector<TLmxProjectSearchDialog*> found;
  for (QDialog* d : frame.findChildren<QDialog*>())
    if (auto* search = dynamic_cast<TLmxProjectSearchDialog*>(d)) found.push_back(search);
  return found;
}

QString Latin1(const char* text) { return QString::fromStdU16String(os::AnsiToWide(text)); }

class DesignWiring : public TSampleFrameTest {
 protected:
  void SetUp() override {
    TakeLeftQuit();
    OpenSample(0, false);
    if (HasFatalFailure()) return;
    frame->show();
  }

  // "Anwendung übersetzen", enabled by the idle pass as the loop would.
  void Compile() {
    frame->Commands().UpdateActions();
    ASSERT_TRUE(frame->Action("ActFileApplicationCompile").Enabled());
    frame->Action("ActFileApplicationCompile").Execute();
    EXPECT_TRUE(frame->HintsEdit().toPlainText().contains(QStringLiteral("Compiliervorgang erfolgreich")))
        << frame->HintsEdit().toPlainText().toStdString();
  }
  std::string SampleFile(const char* name) { return dir.Native(std::string("sample/Beispiel/") + name); }
  void Append(const char* name, const std::string& ansi) {
    std::ofstream(SampleFile(name), std::ios::binary | std::ios::app) << ansi;
  }

  TLmxProjectElement* Module(const char* file) {
    const TLmxProject& project = *frame->Lifecycle().Project();
    for (size_t i = 0; i < project.FamilyCount(); ++i)
      for (size_t j = 0; j < project.GetFamily(i)->ElementCount(); ++j) {
        TLmxProjectElement* e = project.GetFamily(i)->GetElement(j);
        if (e->Kind() == kKindModule && e->FileName.find(file) != std::string::npos) return e;
      }
    return nullptr;
  }
  design::TLmxModuleForm* OpenModule(const char* file) {
    TLmxProjectElement* element = Module(file);
    if (element == nullptr) return nullptr;
    return dynamic_cast<design::TLmxModuleForm*>(frame->SourceWindows().Window(frame->OpenSourceElement(*element)));
  }
  static int LineOf(const design::TLmxModuleForm& window, const QString& text) {
    const QTextDocument& document = *window.SourceEditor->MemoEditor->document();
    for (QTextBlock b = document.begin(); b.isValid(); b = b.next())
      if (b.text() == text) return b.blockNumber();
    return -1;
  }
};

// "Im Projekt suchen" of a module window shows the project search dialog;
// ignoring case, "änderung" and "ÄNDERUNG" both find "Änderung" in another
// module, which opens with the hit selected; with case, only the same
// letters match.
TEST_F(DesignWiring, TheModuleWindowSearchesTheProjectWithUmlautsInEitherCase) {
  Append("Zaehler.mod", "\r\n.. \xC4nderung am Z\xE4hler\r\n");
  design::TLmxModuleForm* kunden = OpenModule("Kunden.mod");
  ASSERT_NE(kunden, nullptr);
  kunden->Action("ActSearchInProject")->Execute();
  ASSERT_EQ(SearchDialogs(*frame).size(), 1u);
  TLmxProjectSearchDialog* dialog = SearchDialogs(*frame)[0];
  EXPECT_TRUE(dialog->isVisible());
  auto* text = dialog->findChild<QLineEdit*>(QStringLiteral("SearchTextEdit"));
  auto* search = dialog->findChild<QPushButton*>(QStringLiteral("SearchButton"));
  auto* matchCase = dialog->findChild<QCheckBox*>(QStringLiteral("CaseSensitiveCheckBox"));
  ASSERT_TRUE(text && search && matchCase);
  for (const char* typed : {"\xE4nderung", "\xC4NDERUNG"}) {
    text->setText(Latin1(typed));
    search->click();
    auto* hit = dynamic_cast<design::TLmxModuleForm*>(frame->ActiveChild());
    ASSERT_NE(hit, nullptr) << typed;
    EXPECT_NE(hit, kunden);
    EXPECT_TRUE(hit->SourceEditor->FileName.ends_with("Zaehler.mod")) << hit->SourceEditor->FileName;
    EXPECT_EQ(hit->SourceEditor->MemoEditor->textCursor().selectedText(), Latin1("\xC4nderung")) << typed;
  }
  EXPECT_TRUE(prompts.Prompts().empty()) << prompts.Prompts().front();
  // With case, the lower-case umlaut finds nothing.
  matchCase->setChecked(true);
  text->setText(Latin1("\xE4nderung"));
  prompts.Expect(ui::TModalResult::Ok);
  search->click();
  EXPECT_EQ(prompts.Prompts(), std::vector<std::string>{"MessageBox Information: Text nicht gefunden."});
  // A second "Im Projekt suchen" shows the same dialog again.
  kunden->Action("ActSearchInProject")->Execute();
  EXPECT_EQ(SearchDialogs(*frame).size(), 1u);
  // The dialog walks the project it was made for: it goes with it.
  QPointer<TLmxProjectSearchDialog> gone(dialog);
  ASSERT_TRUE(frame->Lifecycle().CloseProject());
  EXPECT_TRUE(gone.isNull());
}

// F9 in a module window: the procedure dialog lists the module's macros
// (no procedure with parameters, no OnOpenProject) and offers "Debuggen"
// in design mode; "Starten" runs the chosen one, Cancel nothing.
TEST_F(DesignWiring, RunProcedureOfAModuleWindowGoesThroughTheProcedureDialog) {
  design::TLmxModuleForm* kunden = OpenModule("Kunden.mod");
  ASSERT_NE(kunden, nullptr);
  ui::TCodeEdit& edit = *kunden->SourceEditor->MemoEditor;
  QTextCursor end(edit.document());
  end.movePosition(QTextCursor::End);
  end.insertText(QStringLiteral("\nprocedure Probe\n Message(\"Probe l\u00e4uft\", \"Probe\", 0)\nendproc\n"));
  kunden->Save();
  Compile();
  ASSERT_TRUE(prompts.Prompts().empty()) << prompts.Prompts().front();

  QStringList listed;
  bool debugOffered = false;
  {
    TModalAnswer<TLmxProcedureDialog> answer([&](TLmxProcedureDialog& d) {
      for (int i = 0; i < d.ProcedureListBox->count(); ++i) listed << d.ProcedureListBox->item(i)->text();
      debugOffered = d.DebugButton->isVisible() && d.DebugButton->isEnabled();
      d.findChild<QPushButton*>(QStringLiteral("CancelButton"))->click();
    });
    kunden->Action("ActModuleRunProcedure")->Execute();
    EXPECT_EQ(answer.answered, 1);
  }
  EXPECT_EQ(listed, (QStringList{"Fernaufruf", "Probe", "Selbsttest"}));
  EXPECT_TRUE(debugOffered);
  EXPECT_TRUE(prompts.Prompts().empty()) << prompts.Prompts().front();

  prompts.Expect(ui::TModalResult::Ok);
  {
    TModalAnswer<TLmxProcedureDialog> answer([](TLmxProcedureDialog& d) {
      d.ProcedureListBox->setCurrentItem(d.ProcedureListBox->findItems(QStringLiteral("Probe"), Qt::MatchExactly)[0]);
      d.RunButton->click();
    });
    kunden->Action("ActModuleRunProcedure")->Execute();
  }
  EXPECT_EQ(prompts.Prompts(), std::vector<std::string>{"MessageBox Probe: Probe l\u00e4uft"});
  EXPECT_EQ(frame->SourceWindows().Debugger().State(), scripting::TMelloDebugState::mdsNone);
}

// A form's module without procedures says so; the form-context question
// comes first when the form's window is not open, and No leaves.
TEST_F(DesignWiring, RunProcedureOfAFormModuleAsksAsTheFrameDoes) {
  TLmxProjectForm* form = FindFormElement(*frame->Lifecycle().Project(), "KUNDEN.Kunden");
  ASSERT_NE(form, nullptr);
  ASSERT_TRUE(form->HasModule());
  std::ofstream(form->Module().FileName, std::ios::binary | std::ios::trunc) << ".. leer\r\n";
  Compile();
  // No procedure dialog is to come; one that did is cancelled.
  TModalAnswer<TLmxProcedureDialog> none([](TLmxProcedureDialog& d) { d.reject(); });
  form->Flags |= fuFormContext;
  prompts.Expect(ui::TModalResult::No);
  frame->Commands().RunModuleProcedure(form->Module());
  ASSERT_EQ(prompts.Prompts().size(), 1u);
  EXPECT_NE(prompts.Prompts()[0].find("FormularbezogeneMakros"), std::string::npos) << prompts.Prompts()[0];
  form->Flags &= static_cast<uint16_t>(~fuFormContext);
  prompts.Expect(ui::TModalResult::Ok);
  frame->Commands().RunModuleProcedure(form->Module());
  ASSERT_EQ(prompts.Prompts().size(), 2u);
  EXPECT_EQ(prompts.Prompts()[1],
            "MessageBox Information: Im Modul zu Formular \"Kunden\" sind noch keine Prozeduren enthalten.");
  EXPECT_EQ(none.answered, 0);
}

// "&Makro..." of a data window shows the procedure dialog over the
// window's module, without "Debuggen"; Cancel runs nothing.
TEST_F(DesignWiring, TheDataWindowsMacroCommandChoosesInTheProcedureDialog) {
  TLmxProjectForm* form = FindFormElement(*frame->Lifecycle().Project(), "KUNDEN.Kunden");
  ASSERT_NE(form, nullptr);
  frame->SetStartMode(2, false);
  window::TLmxDataWindow* w = frame->OpenFormElement(*form);
  ASSERT_NE(w, nullptr);
  QStringList listed;
  bool debugShown = true;
  {
    TModalAnswer<TLmxProcedureDialog> answer([&](TLmxProcedureDialog& d) {
      for (int i = 0; i < d.ProcedureListBox->count(); ++i) listed << d.ProcedureListBox->item(i)->text();
      debugShown = d.DebugButton->isVisible();
      d.reject();
    });
    w->Commands().Actions().Find("ActRunMacro")->Execute();
    EXPECT_EQ(answer.answered, 1);
  }
  // The window's module: its table's program module.
  EXPECT_EQ(listed, (QStringList{"Fernaufruf", "Selbsttest"}));
  EXPECT_FALSE(debugShown);
  EXPECT_TRUE(prompts.Prompts().empty()) << prompts.Prompts().front();
}

// A protected table joins the project through the password dialog, which
// asks password and key; with a master password the project's own
// dialog asks both too, and the key it is given decodes the tables' codes:
// the table opens without a question. Cancel leaves the project shut.
TEST_F(DesignWiring, ProtectedTablesOpenWithPasswordAndKey) {
  TLmxProjectLifecycle& life = frame->Lifecycle();
  {
    data::TCvdTable table;
    table.SetDatabaseName(life.ProjectDb().DatabaseName());
    table.SetTableName("GEHEIM");
    table.SetTableLevel(3);
    table.FieldDefsCvd().Add("Nr", data::TCvdDataType::dtAutoInc);
    table.FieldDefsCvd().Add("Text", data::TCvdDataType::dtString, false, 20);
    table.EncryptionMethod = TCvdEncryptionMethod::temClassic;
    table.Password = u"geheim;4711";
    table.CreateTable();
  }
  // Each question's comment; the answers in order.
  std::vector<std::string> asked;
  std::vector<std::pair<const char*, const char*>> answers;
  TModalAnswer<TLmxPasswordInputDialog> answer([&](TLmxPasswordInputDialog& d) {
    asked.push_back(os::WideToAnsi(d.CommentLabel->text().toStdU16String()));
    EXPECT_TRUE(d.PasswordEdit->text().isEmpty() && d.KeyEdit->text().isEmpty()) << "nothing offered again";
    EXPECT_EQ(d.PasswordEdit->echoMode(), QLineEdit::Password);
    if (answers.empty()) {
      d.reject();
      return;
    }
    d.PasswordEdit->setText(QString::fromLatin1(answers.front().first));
    d.KeyEdit->setText(QString::fromLatin1(answers.front().second));
    answers.erase(answers.begin());
    d.accept();
  });
  const std::string tableQuestion =
      "Die Tabelle GEHEIM ist gesch\xFCtzt. Bitte geben Sie Passwort und Schl\xFCssel ein.";
  answers = {{"geheim", "4711"}};
  ASSERT_TRUE(frame->ProjectWindow().Model().AddTableFile(SampleFile("GEHEIM.dat"), false));
  EXPECT_EQ(asked, std::vector<std::string>{tableQuestion});
  ASSERT_NE(life.FindProjectTable("GEHEIM"), nullptr);
  EXPECT_TRUE(life.FindProjectTable("GEHEIM")->Active());
  // The project keeps both for the next opening, as the table designer
  // leaves them.
  TLmxProjectFamily& geheim = *life.Project()->FindFamily("GEHEIM");
  geheim.SetPassword("geheim");
  geheim.SetTableCode(life.Project()->MasterKey, 4711);

  life.Project()->SetMasterPassword("Meister", 99);
  ASSERT_TRUE(frame->Commands().SaveProject());
  ASSERT_TRUE(life.CloseProject());
  const std::string projectQuestion =
      "Das Projekt ist gesch\xFCtzt. Bitte geben Sie Master-Passwort und Schl\xFCssel ein.";
  // A wrong master password is asked again; the letter case of the right
  // one does not matter; its key decodes the table's code, so the table
// opens.
  asked.clear();
  answers = {{"Lehrling", "99"}, {"meister", "99"}};
  ASSERT_TRUE(frame->OpenProject(SampleFile("Beispiel.cvd"), TSecretText(), 0));
  EXPECT_EQ(life.Project()->MasterKey, 99u);
  ASSERT_GE(asked.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(asked.begin(), asked.begin() + 2),
            (std::vector<std::string>{projectQuestion, projectQuestion}));
  EXPECT_NE(frame->OpenTableElement(*life.Project()->FindFamily("GEHEIM")), nullptr);
  // Cancel leaves the project shut.
  ASSERT_TRUE(life.CloseProject());
  asked.clear();
  EXPECT_FALSE(frame->OpenProject(SampleFile("Beispiel.cvd"), TSecretText(), 0));
  EXPECT_EQ(asked, std::vector<std::string>{projectQuestion});
  EXPECT_EQ(life.Project(), nullptr);
}

// The information box of design mode is the environment's dialog with its
// title; in a module window F1 looks up the word at the cursor.
TEST_F(DesignWiring, InformationBoxAndHelpWordOfDesignMode) {
  QString title;
  {
    TModalAnswer<TLmxInfoDlg> answer([&](TLmxInfoDlg& d) {
      for (QLabel* label : d.findChildren<QLabel*>())
        if (label->text().contains(QStringLiteral("CorvoDB Studio"))) title = label->text();
      d.accept();
    });
    frame->Action("ActHelpInfo").Execute();
    EXPECT_EQ(answer.answered, 1);
  }
  EXPECT_EQ(title, QString::fromLatin1(kStudioName));
  EXPECT_TRUE(prompts.Prompts().empty()) << prompts.Prompts().front();

  design::TLmxModuleForm* kunden = OpenModule("Kunden.mod");
  ASSERT_NE(kunden, nullptr);
  ui::TCodeEdit& edit = *kunden->SourceEditor->MemoEditor;
  const int line = LineOf(*kunden, QStringLiteral(" Fernaufrufe := Fernaufrufe + 1"));
  ASSERT_GE(line, 0);
  QTextCursor cursor(edit.document()->findBlockByNumber(line));
  cursor.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, 3);
  edit.setTextCursor(cursor);
  frame->ActivateChild(*kunden);
  EXPECT_EQ(frame->Commands().EditorWordAtCursor ? frame->Commands().EditorWordAtCursor() : std::string(),
            "Fernaufrufe");
}

// The memo font of the settings file is the memo windows' until a memo's
// font dialog chooses another, which the settings file then keeps.
TEST(DesignWiringSettings, TheMemoFontGoesBetweenTheSettingsFileAndTheMemoWindows) {
  testing_support::TTempDirectory dir;
  ui::testing::ScriptedPromptService prompts;
  ui::testing::FakeShell shell;
  ui::testing::FakeClipboard clipboard;
  std::unique_ptr<TRuntimeUnits> units = InitUnits(96);
  TFrameEnvironment env;
  env.ExecutablePath = dir.Native("prog/corvodb-runtime");
  env.AppDataFolder = dir.Native("cfg");
  const auto makeFrame = [&] {
    return std::make_unique<TLmxRuntimeFrame>(TRuntimeFrameServices{*units, prompts, shell, clipboard}, env);
  };
  std::string settings;
  {
    auto frame = makeFrame();
    settings = frame->SettingsFile();
  }
  {
    os::TIniFile ini(settings);
    ini.WriteString("Memos", "Font", "Courier New, 14");
    ini.UpdateFile();
  }
  {
    auto frame = makeFrame();
    EXPECT_EQ(units->Controls.SharedMemoFontName, "Courier New");
    EXPECT_EQ(units->Controls.SharedMemoFontSize, 14);
    // A memo's font dialog chose this one.
    units->Controls.SharedMemoFontName = "DejaVu Sans Mono";
    units->Controls.SharedMemoFontSize = 11;
  }
  os::TIniFile ini(settings);
  EXPECT_EQ(ini.ReadString("Memos", "Font", ""), "DejaVu Sans Mono,11");
}

// Opening a form's module that has no file makes the file first (design
// mode names the module when the project opens).
class DesignWiringFormModules : public DesignWiring {};

TEST_F(DesignWiringFormModules, AFormModuleWithoutFileGetsOneWhenOpened) {
  TLmxProjectForm* form = FindFormElement(*frame->Lifecycle().Project(), "KUNDEN.Kunden");
  ASSERT_NE(form, nullptr);
  EXPECT_FALSE(form->Module().Name.empty());
  form->Module().FileName.clear();
  const int32_t id = frame->OpenSourceElement(form->Module());
  ASSERT_NE(id, 0);
  EXPECT_TRUE(std::filesystem::exists(form->Module().FileName)) << form->Module().FileName;
  EXPECT_TRUE(form->Module().FileName.ends_with(".mod"));
  EXPECT_TRUE(frame->ProjectWindow().Model().Modified);
}

// The author's way through the module tools of design mode, each step by
// the frame's and the windows' own commands: a module edited and
// compiled, a breakpoint set, "Prozedur ausführen" with "Debuggen" in the
// procedure dialog, a pause at the breakpoint, a step, a reset; then
// "Im Projekt suchen" finds the new comment's umlaut word in either case,
// and a protected table joins the project with its password and key.
class DesignToolsScenario : public DesignWiring {};

TEST_F(DesignToolsScenario, ModuleDebuggingProjectSearchAndAProtectedTable) {
  design::TLmxModuleForm* kunden = OpenModule("Kunden.mod");
  ASSERT_NE(kunden, nullptr);
  ui::TCodeEdit& edit = *kunden->SourceEditor->MemoEditor;
  QTextCursor end(edit.document());
  end.movePosition(QTextCursor::End);
  end.insertText(QStringLiteral("\n.. \u00c4nderung: eine Probe\nprocedure Probe\n var n = 1\n n := n + 1\n"
                                " Message(\"Probe \" + Str(n), \"Probe\", 0)\nendproc\n"));
  ASSERT_TRUE(kunden->IsModified());
  Compile();
  ASSERT_TRUE(prompts.Prompts().empty()) << prompts.Prompts().front();
  EXPECT_FALSE(kunden->IsModified()) << "compiling saved the window's text";
  const int message = LineOf(*kunden, QStringLiteral(" Message(\"Probe \" + Str(n), \"Probe\", 0)"));
  ASSERT_GT(message, 0);
  kunden->SourceEditor->ToggleBreakpoint(message);

  TLmxDebugger& debugger = frame->SourceWindows().Debugger();
  std::vector<int> stops;
  QTimer driver;
  driver.setInterval(2);
  QObject::connect(&driver, &QTimer::timeout, [&] {
    if (!debugger.AwaitingCommand()) return;
    stops.push_back(debugger.PausedLine() - 1);
    static constexpr const char* kCommands[] = {"ActDebugContinue", "ActDebugStepOver", "ActDebugReset"};
    frame->Action(kCommands[std::min<size_t>(stops.size(), 3) - 1]).Execute();
  });
  driver.start();
  prompts.Expect(ui::TModalResult::Ok);
  {
    TModalAnswer<TLmxProcedureDialog> answer([](TLmxProcedureDialog& d) {
      d.ProcedureListBox->setCurrentItem(d.ProcedureListBox->findItems(QStringLiteral("Probe"), Qt::MatchExactly)[0]);
      d.DebugButton->click();
    });
    frame->ActivateChild(*kunden);
    kunden->Action("ActModuleRunProcedure")->Execute();
    EXPECT_EQ(answer.answered, 1);
  }
  driver.stop();
  // Paused at the procedure's first line, then at the breakpoint; the step
  // ran the message.
  EXPECT_EQ(stops, (std::vector<int>{message - 2, message, message + 1}));
  EXPECT_EQ(prompts.Prompts(), std::vector<std::string>{"MessageBox Probe: Probe 2"});
  EXPECT_EQ(debugger.State(), scripting::TMelloDebugState::mdsNone);
  EXPECT_EQ(edit.ActiveLine(), -1);

  kunden->Action("ActSearchInProject")->Execute();
  ASSERT_EQ(SearchDialogs(*frame).size(), 1u);
  TLmxProjectSearchDialog* search = SearchDialogs(*frame)[0];
  for (const char* typed : {"\xE4nderung", "\xC4NDERUNG"}) {
    search->findChild<QLineEdit*>(QStringLiteral("SearchTextEdit"))->setText(Latin1(typed));
    search->findChild<QPushButton*>(QStringLiteral("SearchButton"))->click();
    EXPECT_EQ(frame->ActiveChild(), kunden) << typed;
    EXPECT_EQ(edit.textCursor().selectedText(), Latin1("\xC4nderung")) << typed;
    EXPECT_EQ(edit.textCursor().blockNumber(), message - 4) << typed;
  }
  search->close();

  TLmxProjectLifecycle& life = frame->Lifecycle();
  {
    data::TCvdTable table;
    table.SetDatabaseName(life.ProjectDb().DatabaseName());
    table.SetTableName("GEHEIM");
    table.SetTableLevel(3);
    table.FieldDefsCvd().Add("Nr", data::TCvdDataType::dtAutoInc);
    table.EncryptionMethod = TCvdEncryptionMethod::temClassic;
    table.Password = u"geheim;4711";
    table.CreateTable();
  }
  TModalAnswer<TLmxPasswordInputDialog> password([](TLmxPasswordInputDialog& d) {
    d.PasswordEdit->setText(QStringLiteral("geheim"));
    d.KeyEdit->setText(QStringLiteral("4711"));
    d.accept();
  });
  ASSERT_TRUE(frame->ProjectWindow().Model().AddTableFile(SampleFile("GEHEIM.dat"), false));
  EXPECT_EQ(password.answered, 1);
  EXPECT_NE(frame->OpenTableElement(*life.Project()->FindFamily("GEHEIM")), nullptr);
  EXPECT_EQ(prompts.Prompts().size(), 1u);
}

}  // namespace
}  // namespace cvd::shell

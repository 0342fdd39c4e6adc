// The global script functions called from module code through the
// scripting session, over a real project folder: a directory database with
// a table, a project file with a form and a report, a compiled module, the
// platform's doubles for prompts, shell, clipboard and media, a DDE server
// of this user, and a host that records what the frame was asked.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/shell/project/project_file.h"
#include "app/shell/script/global_dispatch.h"
#include "data/components/testing/components_testing.h"
#include "engine/foundation/testing/temp_directory.h"
#include "engine/storage/record/column_type.h"
#include "modules/application/module_application.h"
#include "platform/ipc/dde_server.h"
#include "platform/ipc/testing/dde_testing.h"
#include "platform/os/path.h"
#include "platform/os/temp_dir.h"
#include "platform/os/text_codec.h"
#include "platform/ui/testing/fakes.h"

namespace cvd::shell {
namespace {

using ui::TModalResult;

TCvdModuleApplication& App() {
  static TCvdModuleApplication application;
  return application;
}

std::string Utf8(const std::string& ansi) { return QString::fromStdU16String(os::AnsiToWide(ansi)).toStdString(); }

ScriptFunctionDecl Method(int16_t number, const char* name, const char* result) {
  ScriptFunctionDecl d{};
  d.Number = number;
  std::strncpy(d.Name, name, sizeof d.Name - 1);
  std::strncpy(d.ResultType, result, sizeof d.ResultType - 1);
  return d;
}

// The project frame's part: no windows; the handlers are the script host's.
class ScriptFrame : public ILmxProjectFrame {
 public:
  TLmxScriptHost* Host = nullptr;
  std::function<bool()> Compile = [] { return false; };

  void LockPainting() override {}
  void UnlockPainting() override {}
  void ClearHints() override {}
  void Hint(const std::string&) override {}
  std::optional<TPasswordAndKey> AskPasswordAndKey(const std::string&) override { return std::nullopt; }
  std::optional<TSecretText> AskAdministratorPassword() override { return std::nullopt; }
  void ShowProject(TLmxProject*, data::TCvdDatabase*, const std::vector<const TLmxProjectFamily*>&, bool) override {}
  void ApplyModeLayout() override {}
  bool CompileApplication() override { return Compile(); }
  void CloseFrame() override {}
  bool CloseChildWindows(bool) override { return true; }
  bool AllowDataWindowsToClose() override { return true; }
  bool AskSaveProject() override { return true; }
  void UpdateCaption() override {}
  void UpdateDebuggerCommands() override {}
  void SetFieldListTables(const std::vector<data::TCvdTable*>&) override {}
  void AddToHistory(const std::string&) override {}
  void RestoreWindows(const TLmxUIConfiguration&) override {}
  void StoreWindows(TLmxUIConfiguration&) override {}
  void RegisterFormElementClasses(scripting::TCvdMelloScripting&) override {}
  std::vector<ScriptFunctionDecl> DataWindowDeclarations() override {
    return {Method(1201, "RecordCount", "Integer"), Method(1202, "Refresh", "")};
  }
  std::vector<ScriptFunctionDecl> GlobalDeclarations() override { return GlobalFunctionDeclarations(); }
  int32_t RegisterFormClass(TLmxProjectForm&, const std::string&) override { return 0; }
  scripting::TMelloCallEvent ElementHandler() override { return Host->ElementHandler(); }
  scripting::TMelloCallEvent TableHandler() override { return Host->TableHandler(); }
  scripting::TMelloCallEvent GlobalDispatcher() override { return Host->GlobalHandler(); }
  scripting::TMelloCallEvent ProjectHandler() override { return Host->ProjectHandler(); }
  void RunMacro(scripting::TCvdMelloModule&, const std::string&) override {}
};

// The frame's part of the script functions: each call a line.
class RecordingHost : public ILmxScriptHost {
 public:
  std::vector<std::string> Calls;
  int32_t WindowId = 0;          // what OpenForm and FindDataWindow answer
  bool DataWindowActive = false;  // whether a data window takes methods
  int DialogResult = 1;
  int PrintTarget = 2;
  std::string Printer = "CorvoDB PDF";

  void Repaint() override { Calls.push_back("Repaint"); }
  void SetFrameEnabled(bool enabled) override { Calls.push_back(enabled ? "Enable" : "Disable"); }
  int32_t OpenForm(TLmxProjectForm& form, bool activate) override {
    Calls.push_back((activate ? "ActivateForm " : "OpenForm ") + form.GetCompleteName());
    return WindowId;
  }
  int32_t FindDataWindow(const TLmxProjectForm& form, const std::string& element) override {
    Calls.push_back("FindDataWindow " + form.GetCompleteName() + " [" + element + "]");
    return WindowId;
  }
  int ExecDialog(TLmxProjectForm& form, int64_t recordNo) override {
    Calls.push_back("ExecDialog " + form.GetCompleteName() + " " + std::to_string(recordNo));
    if (DialogResult < 0) throw std::runtime_error("kaputt");
    return DialogResult;
  }
  bool CallActiveDataWindow(uint16_t method, TMelloCallFrame& frame, int16_t&) override {
    Calls.push_back("DataWindow " + std::to_string(method));
    if (!DataWindowActive) return false;
    frame.Entries[0].Kind = kStackInteger;
    frame.Entries[0].Integer = method;
    return true;
  }
  void RunElement(TLmxProjectElement& element, int mode) override {
    Calls.push_back("RunElement " + element.GetCompleteName() + " " + std::to_string(mode));
  }
  void ShowWait(const std::string& message) override { Calls.push_back("ShowWait " + message); }
  void HideWait() override { Calls.push_back("HideWait"); }
  void Trace(const std::string& line) override { Calls.push_back("Trace " + line); }
  void SendKeys(const std::u16string& keys) override { Calls.push_back("SendKeys " + os::WideToAnsi(keys)); }
  std::optional<TPasswordAndKey> AskMasterPassword() override {
    Calls.push_back("AskMasterPassword");
    if (MasterAnswers.empty()) return std::nullopt;
    auto answer = MasterAnswers.front();
    MasterAnswers.erase(MasterAnswers.begin());
    return answer;
  }
  int AskPrintTarget() override {
    Calls.push_back("AskPrintTarget");
    return PrintTarget;
  }
  void PrintReport(TLmxProjectReport& report, int target) override {
    Calls.push_back("PrintReport " + report.GetCompleteName() + " " + std::to_string(target));
  }
  std::vector<std::string> Printers() override { return {"CorvoDB PDF", "Laser"}; }
  std::string CurrentPrinter() override { return Printer; }
  void SetPrinter(const std::string& name, int format, int paper, int width, int length) override {
    if (!name.empty()) Printer = name;
    Calls.push_back("SetPrinter " + name + " " + std::to_string(format) + " " + std::to_string(paper) + " " +
                    std::to_string(width) + " " + std::to_string(length));
  }
  void StopProgram() override { Calls.push_back("StopProgram"); }

  std::vector<std::optional<TPasswordAndKey>> MasterAnswers;
};

class GlobalFunctions : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getcwd(cwd_, sizeof cwd_), nullptr);
    root = dir.Native();
    std::filesystem::create_directories(root + "/user");
    {
      data::TCvdDatabase database;
      database.SetDatabaseName("Setup");
      database.SetLocation(os::EngineName(root));
      database.CreateDatabase();
      database.Open();
      ASSERT_EQ(data::testing::CreateTable(database.SessionHandle,
                                           {"KUNDEN", 5, {data::testing::Column("Nr", ctLongInt),
                                                          data::testing::Column("Name", ctString, 20)}, {}}),
                0);
    }
    project.FileName = root + "/Test.cvd";
    project.Name = "Test";
    TLmxProjectFamily* family = project.AddFamily();
    family->Name = "KUNDEN";
    family->FileName = root + "/KUNDEN.dat";
    auto form = CreateElement(kKindForm);
    form->Name = "Karte";
    form->FileName = root + "/karte.frm";
    std::ofstream(form->FileName) << "";
    family->AddElement(std::move(form));
    auto report = CreateElement(kKindReport);
    report->Name = "Liste";
    report->FileName = root + "/liste.ber";
    std::ofstream(report->FileName) << "";
    family->AddElement(std::move(report));
    std::ofstream(root + "/kunden.mod", std::ios::binary) << kModule;
    auto moduleElement = CreateElement(kKindModule);
    moduleElement->Name = "Modul";
    moduleElement->FileName = root + "/kunden.mod";
    family->AddElement(std::move(moduleElement));
    project.SaveToFile();

    life = std::make_unique<TLmxProjectLifecycle>(frame, prompts);
    life->PerUserFolder = root + "/user";
    room = os::CreatePrivateSubdirectory("dde-");
    ASSERT_FALSE(room.empty());
    ddeFolder = room + "/sockets";
    host = std::make_unique<TLmxScriptHost>(
        *life, recorder, TLmxScriptHost::TServices{prompts, shell, clipboard, player}, ddeFolder);
    host->SetDataWindowDeclarations(frame.DataWindowDeclarations());
    frame.Host = host.get();
    frame.Compile = [&] {
      scripting::TCvdMelloScripting& s = life->Scripting();
      s.ClearProgramParts();
      const TLmxProjectFamily* f = life->Project()->FindFamily("KUNDEN");
      s.AddProgramPart(os::EngineName(f->FileName), "", os::EngineName(f->GetTableModule()->FileName));
      s.CompileProgram(os::EngineName(life->ProgramFile()));
      return true;
    };
    prompts.Expect(TModalResult::Yes);  // compile now?
    ASSERT_TRUE(life->OpenProject(project.FileName, TSecretText(), 0));
    prompts = {};
    module = std::make_unique<scripting::TCvdMelloModule>();
    module->Scripting = &life->Scripting();
    module->DatabaseName = "ProjectDb";
    module->FileName = os::EngineName(root + "/kunden.mod");
    module->PrimaryTable = life->ProjectTables()[0];
    module->AddCursorHandle(life->ProjectTables()[0]->CursorHandle);
  }
  void TearDown() override {
    module.reset();
    life.reset();
    host.reset();
    ::rmdir(ddeFolder.c_str());
    ::rmdir(room.c_str());
    ASSERT_EQ(chdir(cwd_), 0);
  }

  // Runs Statement; the engine error it raised, 0 when none.
  int Run(const std::u16string& statement) {
    try {
      module->RunStatementText(0, statement);
    } catch (const scripting::EMelloRuntime& e) {
      return e.ErrorCode;
    }
    return 0;
  }
  std::string Value(const std::string& wanted) {
    scripting::TCvdMelloScripting& s = life->Scripting();
    for (int i = 0; i < s.GetVariableCount(); ++i) {
      std::string name, value;
      s.GetVariable(i, name, value);
      if (name == wanted) return value;
    }
    return "<none>";
  }

  static constexpr const char* kModule =
      "var r = 0\nvar s = \"\"\nvar t = \"\"\n"
      "procedure Probe\n r := RGB(255, 0, 0)\nendproc\n";

  TCvdModuleApplication& app = App();
  testing_support::TTempDirectory dir;
  std::string root, room, ddeFolder;
  TLmxProject project;
  ScriptFrame frame;
  RecordingHost recorder;
  ui::testing::ScriptedPromptService prompts;
  ui::testing::FakeShell shell;
  ui::testing::FakeClipboard clipboard;
  ui::testing::FakeSoundPlayer player;
  std::unique_ptr<TLmxProjectLifecycle> life;
  std::unique_ptr<TLmxScriptHost> host;
  std::unique_ptr<scripting::TCvdMelloModule> module;

 private:
  char cwd_[4096] = {};
};

TEST_F(GlobalFunctions, Probe) {
  EXPECT_EQ(Run(u"r := RGB(255, 0, 0)"), 0);
  EXPECT_EQ(Value("r"), "255");
  EXPECT_EQ(Run(u"r := RGB(256, 0, 0)"), 0);
  EXPECT_EQ(Value("r"), "0");
}

}  // namespace
}  // namespace cvd::shell

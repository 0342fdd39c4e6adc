// Opening and closing a real project folder: a directory database with
// tables, a project file written by the project model, module files, and a
// frame that records every hook it is asked for.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/shell/lifecycle/project_lifecycle.h"
#include "app/shell/project/project_file.h"
#include "data/components/testing/components_testing.h"
#include "engine/foundation/testing/temp_directory.h"
#include "engine/storage/record/column_type.h"
#include "modules/application/module_application.h"
#include "platform/os/path.h"
#include "platform/os/text_codec.h"
#include "platform/ui/testing/fakes.h"

namespace cvd::shell {
namespace {

using ui::TModalResult;
using ui::testing::ScriptedPromptService;

TCvdModuleApplication& App() {
  static TCvdModuleApplication application;
  return application;
}

const std::string kMaster = "Geheim";
const std::string kAdmin = "Chef";

std::string Utf8(const std::string& ansi) { return QString::fromStdU16String(os::AnsiToWide(ansi)).toStdString(); }

// The frame's hooks, each call a line; the answers of the password dialogs
// come from queues.
class RecordingFrame : public ILmxProjectFrame {
 public:
  std::vector<std::string> Calls;
  std::vector<std::optional<TPasswordAndKey>> PasswordAnswers;
  std::vector<std::optional<TSecretText>> AdminAnswers;
  std::function<bool()> Compile = [] { return false; };
  std::function<void(scripting::TCvdMelloModule&, const std::string&)> Macro;
  bool ChildWindowsClose = true;

  void LockPainting() override { Calls.push_back("LockPainting"); }
  void UnlockPainting() override { Calls.push_back("UnlockPainting"); }
  void ClearHints() override { Calls.push_back("ClearHints"); }
  void Hint(const std::string& text) override { Calls.push_back("Hint " + text); }
  std::optional<TPasswordAndKey> AskPasswordAndKey(const std::string& prompt) override {
    Calls.push_back("AskPasswordAndKey " + prompt);
    if (PasswordAnswers.empty()) return std::nullopt;
    auto answer = PasswordAnswers.front();
    PasswordAnswers.erase(PasswordAnswers.begin());
    return answer;
  }
  std::optional<TSecretText> AskAdministratorPassword() override {
    Calls.push_back("AskAdministratorPassword");
    if (AdminAnswers.empty()) return std::nullopt;
    auto answer = AdminAnswers.front();
    AdminAnswers.erase(AdminAnswers.begin());
    return answer;
  }
  void ShowProject(TLmxProject* project, data::TCvdDatabase*, const std::vector<const TLmxProjectFamily*>& unavailable,
                   bool buildTree) override {
    std::string line = project == nullptr ? "ShowProject none" : "ShowProject " + project->Name;
    for (const TLmxProjectFamily* f : unavailable) line += " -" + f->Name;
    if (buildTree) line += " tree";
    Calls.push_back(line);
  }
  void ApplyModeLayout() override { Calls.push_back("ApplyModeLayout"); }
  bool CompileApplication() override {
    Calls.push_back("CompileApplication");
    return Compile();
  }
  void CloseFrame() override { Calls.push_back("CloseFrame"); }
  bool CloseChildWindows(bool keepProjectWindow) override {
    Calls.push_back(std::string("CloseChildWindows") + (keepProjectWindow ? " but the project window" : ""));
    return ChildWindowsClose;
  }
  bool AllowDataWindowsToClose() override {
    Calls.push_back("AllowDataWindowsToClose");
    return true;
  }
  bool AskSaveProject() override {
    Calls.push_back("AskSaveProject");
    return true;
  }
  void UpdateCaption() override { Calls.push_back("UpdateCaption"); }
  void UpdateDebuggerCommands() override { Calls.push_back("UpdateDebuggerCommands"); }
  void SetFieldListTables(const std::vector<data::TCvdTable*>& tables) override {
    Calls.push_back("SetFieldListTables " + std::to_string(tables.size()));
  }
  void AddToHistory(const std::string&) override { Calls.push_back("AddToHistory"); }
  void RestoreWindows(const TLmxUIConfiguration& config) override {
    Calls.push_back("RestoreWindows " + std::to_string(config.Count()));
  }
  void StoreWindows(TLmxUIConfiguration& config) override {
    Calls.push_back("StoreWindows");
    if (config.Count() == 0) {
      auto entry = TLmxUIConfiguration::CreateConfiguration(kDataWindowKind, 0);
      entry->ElementName = "KUNDEN.Karte";
      entry->OpenFlag = 1;
      config.MoveToFront(std::move(entry));
    }
  }
  void RegisterFormElementClasses(scripting::TCvdMelloScripting&) override {
    Calls.push_back("RegisterFormElementClasses");
  }
  std::vector<ScriptFunctionDecl> DataWindowDeclarations() override {
    Calls.push_back("DataWindowDeclarations");
    ScriptFunctionDecl d{};
    d.Number = 1201;
    std::strcpy(d.Name, "First");
    std::strcpy(d.ResultType, "Integer");
    return {d};
  }
  std::vector<ScriptFunctionDecl> GlobalDeclarations() override {
    Calls.push_back("GlobalDeclarations");
    ScriptFunctionDecl d{};
    d.Number = 1;
    std::strcpy(d.Name, "EndProg");
    return {d};
  }
  int32_t RegisterFormClass(TLmxProjectForm&, const std::string& className) override {
    Calls.push_back("RegisterFormClass " + className);
    return 1;
  }
  scripting::TMelloCallEvent ElementHandler() override { return Handler(); }
  scripting::TMelloCallEvent TableHandler() override { return Handler(); }
  scripting::TMelloCallEvent GlobalDispatcher() override { return Handler(); }
  scripting::TMelloCallEvent ProjectHandler() override { return Handler(); }
  void RunMacro(scripting::TCvdMelloModule& module, const std::string& procedure) override {
    Calls.push_back("RunMacro " + NameOf(os::NativePath(module.FileName)) + " " + procedure);
    if (Macro) Macro(module, procedure);
  }

  // The calls that start with Prefix.
  std::vector<std::string> Only(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& c : Calls)
      if (c.rfind(prefix, 0) == 0) out.push_back(c);
    return out;
  }

 private:
  static scripting::TMelloCallEvent Handler() {
    return [](uint16_t, uint16_t, bool, TMelloCallFrame&, int16_t&) {};
  }
};

std::string ReadAll(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool Writable(const std::string& file) {
  struct stat st {};
  return stat(file.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) != 0;
}

class ProjectLifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getcwd(cwd_, sizeof cwd_), nullptr);
    root = dir.Native();
    std::filesystem::create_directories(root + "/user");
    {
      data::TCvdDatabase database;
      database.SetDatabaseName("Setup");
      database.SetLocation(os::EngineName(root));
      database.SystemCatalog = true;
      database.CreateDatabase();
      database.Open();
      for (const char* name : {"KUNDEN", "ARTIKEL", "LAGER"})
        ASSERT_EQ(data::testing::CreateTable(database.SessionHandle,
                                             {name, 5, {data::testing::Column("Nr", ctLongInt),
                                                        data::testing::Column("Name", ctString, 20)}, {}}),
                  0);
    }
    project.FileName = root + "/Test.cvd";
    project.Name = "Test";
    for (const char* name : {"KUNDEN", "ARTIKEL", "LAGER"}) {
      TLmxProjectFamily* family = project.AddFamily();
      family->Name = name;
      family->FileName = TableFile(name);
    }
  }
  void TearDown() override {
    life.reset();
    ASSERT_EQ(chdir(cwd_), 0);
  }

  std::string TableFile(const std::string& name) const { return root + "/" + name + ".dat"; }
  void Save() { project.SaveToFile(); }
  TLmxProjectLifecycle& Life() {
    if (!life) {
      life = std::make_unique<TLmxProjectLifecycle>(frame, prompts);
      life->PerUserFolder = root + "/user";
    }
    return *life;
  }
  bool Open(const std::string& password = "", uint32_t key = 0) {
    return Life().OpenProject(project.FileName, TSecretText(password), key);
  }
  // Everything that was shown or hinted, as one text.
  std::string Shown() const {
    std::string all;
    for (const std::string& c : frame.Calls) all += c + "\n";
    for (const std::string& p : prompts.Prompts()) all += p + "\n";
    return all;
  }
  void AddModule(const std::string& table, const std::string& file, const std::string& text) {
    std::ofstream(root + "/" + file, std::ios::binary) << text;
    auto module = CreateElement(kKindModule);
    module->Name = "Modul";
    module->FileName = root + "/" + file;
    project.FindFamily(table)->AddElement(std::move(module));
  }

  // Before the components: they join the application's lists when made.
  TCvdModuleApplication& app = App();
  testing_support::TTempDirectory dir;
  std::string root;
  TLmxProject project;
  RecordingFrame frame;
  ScriptedPromptService prompts;
  std::unique_ptr<TLmxProjectLifecycle> life;

 private:
  char cwd_[4096] = {};
};

TEST_F(ProjectLifecycle, OpensInItsStepsAndClosesAgain) {
  Save();
  ASSERT_TRUE(Open());
  EXPECT_EQ(frame.Calls,
            (std::vector<std::string>{"LockPainting", "ClearHints", "Hint " + std::string("Projektdatei ge\xF6""ffnet:  ") + project.FileName,
                                      "Hint " + std::string("Datenbank ge\xF6""ffnet:  ") + root + "/",
                                      "Hint Registriere Objektmodell...", "RegisterFormElementClasses",
                                      "DataWindowDeclarations", "GlobalDeclarations", "Hint Objektmodell registriert",
                                      "ShowProject Test tree", "ApplyModeLayout",
                                      "Hint Laden der Konfigurationsdatei...", "SetFieldListTables 3",
                                      "UpdateDebuggerCommands", "AddToHistory", "UnlockPainting"}));
  EXPECT_TRUE(prompts.Prompts().empty());
  EXPECT_TRUE(Life().IsProjectOpen());
  EXPECT_TRUE(Life().ProjectDb().Connected());
  ASSERT_EQ(Life().ProjectTables().size(), 3u);
  for (data::TCvdTable* t : Life().ProjectTables()) EXPECT_TRUE(t->Active());
  EXPECT_EQ(Life().FindProjectTable("artikel"), Life().ProjectTables()[1]);
  EXPECT_EQ(Life().ProjectTables()[0]->Name(), "LmxFrame_KUNDEN");
  EXPECT_EQ(Life().ProjectDir, root + "/");
  EXPECT_EQ(std::filesystem::current_path().string() + "/", Life().ProjectDir);
  EXPECT_GT(Life().ElementClassId, 0);
  EXPECT_NE(Life().Project()->FindFamily("KUNDEN")->ObjectId, 0);

  frame.Calls.clear();
  ASSERT_TRUE(Life().CloseProject());
  EXPECT_EQ(frame.Calls, (std::vector<std::string>{"LockPainting", "AskSaveProject", "StoreWindows",
                                                   "AllowDataWindowsToClose",
                                                   "CloseChildWindows but the project window", "ShowProject none",
                                                   "ClearHints", "UnlockPainting"}));
  EXPECT_EQ(Life().Project(), nullptr);
  EXPECT_FALSE(Life().ObjectModelRegistered);
  EXPECT_FALSE(Life().ProjectDb().Connected());
  EXPECT_FALSE(Life().CloseCancelled);
  // The configuration went to the per-user folder and comes back on the
  // next opening.
  EXPECT_TRUE(FileExists(root + "/user/Test.cfg"));
  frame.Calls.clear();
  ASSERT_TRUE(Open());
  EXPECT_EQ(frame.Only("RestoreWindows"), std::vector<std::string>{"RestoreWindows 1"});
  EXPECT_EQ(frame.Only("Hint Konfig"), std::vector<std::string>{"Hint Konfigurationsdatei geladen."});
}

}  // namespace
}  // namespace cvd::shell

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
#include "app/model/project/project_file.h"
#include "data/components/testing/components_testing.h"
#include "engine/foundation/testing/temp_directory.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/record/definition_records.h"
#include "modules/application/module_application.h"
#include "platform/os/path.h"
#include "platform/os/text_codec.h"
#include "platform/ui/testing/fakes.h"

namespace cvd::shell {
namespace {

using ui::TModalResult;
using ui::testing::ScriptedPromptService;

// The static is built on the first call and lives until the program ends, so it outlasts the
// components of each test that calls this.
TCvdModuleApplication& App() {
  static TCvdModuleApplication application;
  return application;
}

// The two constants differ, so a search of the shown texts can tell which password slipped
// through. Tests also offer them in other letter cases to check where case matters.
const std::string kMaster = "Geheim";
const std::string kAdmin = "Chef";

// The prompt service records its texts as UTF-8, while the expected texts are spelled with ANSI
// bytes. The way goes over UTF-16: "Best\xE4tigen" comes out as "Best\xC3\xA4tigen". Lines in
// Calls are kept as the life cycle passes them, so those are compared without this conversion.
std::string Utf8(const std::string& ansi) { return QString::fromStdU16String(os::AnsiToWide(ansi)).toStdString(); }

// The frame's hooks, each call a line; the answers of the password dialogs
// come from queues.
class RecordingFrame : public ILmxProjectFrame {
 public:
  // One list for every recorded hook, so a test can compare the order between different hooks and
  // not just their number. Tests clear it before a second phase.
  std::vector<std::string> Calls;
  // Serves the master password and the table passwords alike, in the order of the dialogs. An
  // entry of nullopt stands for Cancel, and an empty queue answers the same way, so an unplanned
  // dialog ends as cancelled but still leaves its line in Calls.
  std::vector<std::optional<TPasswordAndKey>> PasswordAnswers;
  std::vector<std::optional<TSecretText>> AdminAnswers;
  // Compiling fails unless a test puts its own function here.
  std::function<bool()> Compile = [] { return false; };
  // Empty by default: RunMacro then records the call and runs nothing.
  std::function<void(scripting::TCvdMelloModule&, const std::string&)> Macro;
  bool ChildWindowsClose = true;

  void LockPainting() override { Calls.push_back("LockPainting"); }
  void UnlockPainting() override { Calls.push_back("UnlockPainting"); }
  void ClearHints() override { Calls.push_back("ClearHints"); }
  void Hint(const std::string& text) override { Calls.push_back("Hint " + text); }
  std::optional<TPasswordAndKey> AskPasswordAndKey(const std::string& prompt) override {
    Calls.push_back("AskPasswordAndKey " + prompt);
    if (PasswordAnswers.empty()) return std::nullopt;
    // The answer is copied out before the erase, which would leave a reference to the front
    // element pointing at something else or at nothing.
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
  // Packs the arguments into one line, so a single comparison covers them: project "Test" with the
  // unavailable table FEHLT in design mode gives "ShowProject Test -FEHLT tree", and a null
  // project gives "ShowProject none". The database pointer is left out of the line.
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
  // Only the number of entries is recorded, which is enough to tell that a stored configuration
  // came back.
  void RestoreWindows(const TLmxUIConfiguration& config) override {
    Calls.push_back("RestoreWindows " + std::to_string(config.Count()));
  }
  void StoreWindows(TLmxUIConfiguration& config) override {
    Calls.push_back("StoreWindows");
    // The entry is added to an empty configuration only, so closing several times does not pile up
    // windows. It gives the next opening something to restore, seen there as "RestoreWindows 1".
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
    // The empty braces initialise the fields that are not set below, so the declaration carries no
    // random bytes into the registration.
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
  // The same id for each form is enough here, because the life cycle keeps the ids in a map keyed
  // by the form and the test looks only at the size of that map.
  int32_t RegisterFormClass(TLmxProjectForm&, const std::string& className) override {
    Calls.push_back("RegisterFormClass " + className);
    return 1;
  }
  scripting::TMelloCallEvent ElementHandler() override { return Handler(); }
  scripting::TMelloCallEvent TableHandler() override { return Handler(); }
  scripting::TMelloCallEvent GlobalDispatcher() override { return Handler(); }
  scripting::TMelloCallEvent ProjectHandler() override { return Handler(); }
  void RunMacro(scripting::TCvdMelloModule& module, const std::string& procedure) override {
    // The module holds its name in the engine's spelling. Turning it into a native path and
    // keeping the last part makes the line independent of the temporary folder: "RunMacro
    // kunden.mod OnOpenProject".
    Calls.push_back("RunMacro " + NameOf(os::NativePath(module.FileName)) + " " + procedure);
    // The call is recorded first, so it stays in the list whatever the test's macro does.
    if (Macro) Macro(module, procedure);
  }

  // The calls that start with Prefix.
  std::vector<std::string> Only(const std::string& prefix) const {
    std::vector<std::string> out;
    // rfind with start position 0 can match at the very beginning only, so a prefix found in the
    // middle of a line does not count. The order of the calls is kept.
    for (const std::string& c : Calls)
      if (c.rfind(prefix, 0) == 0) out.push_back(c);
    return out;
  }

 private:
  // The object model needs handlers to register, but these do nothing when a script calls them.
  // Tests therefore check the registration and not the effect of host functions.
  static scripting::TMelloCallEvent Handler() {
    return [](uint16_t, uint16_t, bool, TMelloCallFrame&, int16_t&) {};
  }
};

std::string ReadAll(const std::string& file) {
  // Binary mode keeps the bytes as they are, so two readings can show that a file was not touched.
  // A file that cannot be opened reads as an empty string.
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool Writable(const std::string& file) {
  struct stat st {};
  // Looks at the owner's write bit instead of trying to write, so the answer is the same for an
  // account that may write regardless of the mode. A missing file counts as not writable.
  return stat(file.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) != 0;
}

class ProjectLifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder is noted before anything opens, because opening a project moves the whole process
    // into the project's folder. TearDown needs it to go back.
    ASSERT_NE(getcwd(cwd_, sizeof cwd_), nullptr);
    root = dir.Native();
    // A separate per-user folder lets a test see that the ".cfg" file goes there and not beside
    // the project file.
    std::filesystem::create_directories(root + "/user");
    {
      // The setup database lives in its own block, so its component is destroyed before a test
      // connects the life cycle's own database to the same folder.
      data::TCvdDatabase database;
      database.SetDatabaseName("Setup");
      database.SetLocation(os::EngineName(root));
      database.CreateDatabase();
      database.Open();
      // Three tables with two fields each, at table level 5. The families below take the same
      // names, so each family finds its ".dat" file.
      for (const char* name : {"KUNDEN", "ARTIKEL", "LAGER"})
        ASSERT_EQ(data::testing::CreateTable(database.SessionHandle,
                                             {name, 5, {data::testing::Column("Nr", ctLongInt),
                                                        data::testing::Column("Name", ctString, 20)}, {}}),
                  0);
    }
    project.FileName = root + "/Test.cvd";
    project.Name = "Test";
    // The order here becomes the order of ProjectTables: KUNDEN is index 0, ARTIKEL 1 and LAGER 2.
    // Tests that add a family get index 3.
    for (const char* name : {"KUNDEN", "ARTIKEL", "LAGER"}) {
      TLmxProjectFamily* family = project.AddFamily();
      family->Name = name;
      family->FileName = TableFile(name);
    }
  }
  void TearDown() override {
    // The life cycle goes first, while the frame, the prompts and the folder it uses still exist.
    // After that the process leaves the temporary folder, so the next test does not start inside
    // it.
    life.reset();
    ASSERT_EQ(chdir(cwd_), 0);
  }

  std::string TableFile(const std::string& name) const { return root + "/" + name + ".dat"; }
  // Tests must call this after changing the model, because the life cycle loads its own
  // TLmxProject from the file and sees nothing of the fixture's object.
  void Save() { project.SaveToFile(); }
  TLmxProjectLifecycle& Life() {
    // Built on first use and then kept, so the mode, CloseCancelled and the configuration carry
    // over from one opening to the next within a test. Where that matters the test sets them back.
    if (!life) {
      life = std::make_unique<TLmxProjectLifecycle>(frame, prompts);
      life->PerUserFolder = root + "/user";
    }
    return *life;
  }
  // Without arguments this opens as if no password had been given at the start. It follows
  // project.FileName, so a test can point it at another project file.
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
  // Writes the source and adds the element to the fixture's model; Save has to follow before an
  // opening sees it. The table must be one of the project's families, since the result of
  // FindFamily is used unchecked.
  void AddModule(const std::string& table, const std::string& file, const std::string& text) {
    std::ofstream(root + "/" + file, std::ios::binary) << text;
    auto module = CreateElement(kKindModule);
    module->Name = "Modul";
    module->FileName = root + "/" + file;
    project.FindFamily(table)->AddElement(std::move(module));
  }

  // Creates an encrypted table beside the others and appends its family. The key joins password
  // and table code with a semicolon, so "pw;7" is opened later with the password "pw" and the code
  // 7. The family is left without them: storing the two parts is up to the test.
  void AddProtectedTable(const std::string& name, const std::u16string& key) {
    data::TCvdDatabase database;
    database.SetDatabaseName("Setup");
    database.SetLocation(os::EngineName(root));
    database.Open();
    // The engine takes the table description and the field as encoded records of fixed size, so
    // both are filled through their encoders and not as structs.
    std::array<uint8_t, kTableInfoRecordSize> info{};
    TCvdTableInfoRecord record;
    record.FileName = name;
    record.Level = 5;
    record.LanguageDriver = "*";
    record.Capacity = 100;
    record.EncryptionMethod = TCvdEncryptionMethod::temBlowfish;
    EncodeTableInfoRecord(record, info);
    std::array<uint8_t, kFieldSpecSize> field{};
    EncodeFieldSpec(data::testing::Column("Nr", ctLongInt), field);
    ASSERT_EQ(CvdEng::CreateTable(database.SessionHandle, info.data(), key.c_str(), field, {}, {}, {}), 0);
    TLmxProjectFamily* family = project.AddFamily();
    family->Name = name;
    family->FileName = TableFile(name);
  }

  // Before the components: they join the application's lists when made.
  TCvdModuleApplication& app = App();
  testing_support::TTempDirectory dir;
  std::string root;
  // The test's own copy of the project, used to write the file. Changes the life cycle makes while
  // opening show up in Life().Project() and not here.
  TLmxProject project;
  RecordingFrame frame;
  ScriptedPromptService prompts;
  // Declared after the frame and the prompts, to which it holds references. Members are destroyed
  // in reverse order, so it would go before them even without the reset in TearDown.
  std::unique_ptr<TLmxProjectLifecycle> life;

 private:
  char cwd_[4096] = {};
};

// Compares the complete list of hooks, because the order is the point: painting stays locked from
// the first step to the last, and the object model is registered before the project window gets
// the project.
TEST_F(ProjectLifecycle, OpensInItsStepsAndClosesAgain) {
  // The blank in the name is there for the class name, which must come out as
  // "FormClass_KUNDEN_Karte_neu".
  auto form = CreateElement(kKindForm);
  form->Name = "Karte neu";
  form->FileName = root + "/karte.frm";
  // An empty file is enough for the element to be found on disk. Without it the opening would ask
  // whether to remove the element, and the test expects no prompt.
  std::ofstream(form->FileName) << "";
  project.FindFamily("KUNDEN")->AddElement(std::move(form));
  Save();
  ASSERT_TRUE(Open());
  // The literals are split after \xF6 because a hex escape swallows each hex digit that follows
  // it, and the "ff" of "ffnet" would be taken as part of the number.
  EXPECT_EQ(frame.Calls,
            (std::vector<std::string>{"LockPainting", "ClearHints", "Hint " + std::string("Projektdatei ge\xF6""ffnet:  ") + project.FileName,
                                      "Hint " + std::string("Datenbank ge\xF6""ffnet:  ") + root + "/",
                                      "Hint Registriere Objektmodell...", "RegisterFormElementClasses",
                                      "DataWindowDeclarations", "RegisterFormClass FormClass_KUNDEN_Karte_neu",
                                      "GlobalDeclarations", "Hint Objektmodell registriert",
                                      "ShowProject Test tree", "ApplyModeLayout",
                                      "Hint Laden der Konfigurationsdatei...", "SetFieldListTables 3",
                                      "UpdateDebuggerCommands", "AddToHistory", "UnlockPainting"}));
  EXPECT_TRUE(prompts.Prompts().empty());
  EXPECT_TRUE(Life().IsProjectOpen());
  EXPECT_TRUE(Life().ProjectDb().Connected());
  ASSERT_EQ(Life().ProjectTables().size(), 3u);
  for (data::TCvdTable* t : Life().ProjectTables()) EXPECT_TRUE(t->Active());
  // The name is given in lower case on purpose: the lookup ignores case and must answer the very
  // component that stands second in the list.
  EXPECT_EQ(Life().FindProjectTable("artikel"), Life().ProjectTables()[1]);
  EXPECT_EQ(Life().ProjectTables()[0]->Name(), "LmxFrame_KUNDEN");
  EXPECT_EQ(Life().ProjectDir, root + "/");
  // ProjectDir ends with a slash and the current path does not, so one is added before the two are
  // compared.
  EXPECT_EQ(std::filesystem::current_path().string() + "/", Life().ProjectDir);
  EXPECT_GT(Life().ElementClassId, 0);
  const TLmxProjectFamily& kunden = *Life().Project()->FindFamily("KUNDEN");
  // The ids are written into the loaded model. A value of zero would mean that the table or its
  // form element got no script object.
  EXPECT_NE(kunden.ObjectId, 0);
  EXPECT_NE(kunden.GetElement(0)->ObjectId, 0);
  EXPECT_EQ(Life().FormClassIds.size(), 1u);

  frame.Calls.clear();
  ASSERT_TRUE(Life().CloseProject());
  // The windows are stored before the child windows close, since afterwards there would be none
  // left to store. The project window loses its project instead of being closed.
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

TEST_F(ProjectLifecycle, MasterPasswordFromTheStartBlockOrTheDialog) {
  // The key 77 set here differs from the ones used for opening. The cases below show that the
  // password decides, while the key is taken over as it was given.
  project.SetMasterPassword(kMaster, 77);
  Save();
  const std::string before = ReadAll(project.FileName);
  // Dialogs counts how often the password is asked. Key is the master key expected in the loaded
  // project and is looked at only when Opens is true.
  struct TCase {
    const char* Name;
    std::string StartPassword;
    std::vector<std::optional<TPasswordAndKey>> Answers;
    bool Opens;
    size_t Dialogs;
    uint32_t Key;
  };
  const std::vector<TCase> cases = {
      // The start block's password is compared exactly: no dialog.
      {"exact", kMaster, {}, true, 0, 5},
      // Another letter case takes the dialog path, where case is ignored;
      // a wrong answer asks again; an unparsable key counts as 0.
      {"dialog", "geheim", {TPasswordAndKey{TSecretText("falsch"), "1"}, TPasswordAndKey{TSecretText("GEHEIM"), "12"}},
       true, 2, 12},
      {"bad key", "", {TPasswordAndKey{TSecretText("geheim"), "x1"}}, true, 1, 0},
      // Cancel leaves no project.
      {"cancel", "", {std::nullopt}, false, 1, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    frame.Calls.clear();
    frame.PasswordAnswers = c.Answers;
    // Each case passes 5 as the start key. It survives when no dialog is needed, whereas the
    // dialog's key replaces it: "12" gives 12, and "x1" gives 0 and not 5.
    EXPECT_EQ(Life().OpenProject(project.FileName, TSecretText(c.StartPassword), 5), c.Opens);
    EXPECT_EQ(frame.Only("AskPasswordAndKey").size(), c.Dialogs);
    if (c.Dialogs > 0) {
      EXPECT_EQ(frame.Only("AskPasswordAndKey")[0],
                "AskPasswordAndKey Das Projekt ist gesch\xFCtzt. Bitte geben Sie Master-Passwort und Schl\xFCssel ein.");
    }
    if (c.Opens) {
      EXPECT_EQ(Life().Project()->MasterKey, c.Key);
      // The cases share one life cycle, so an opened project must be closed before the next case
      // starts.
      ASSERT_TRUE(Life().CloseProject());
    } else {
      EXPECT_EQ(Life().Project(), nullptr);
      EXPECT_FALSE(Life().ProjectDb().Connected());
      // The painting lock has to be released on the way out of a cancelled opening too, or the
      // main window would stay frozen.
      EXPECT_EQ(frame.Calls.back(), "UnlockPainting");
    }
  }
  EXPECT_EQ(ReadAll(project.FileName), before);
  // No password reaches a hint or a message.
  const std::string shown = Shown();
  for (const char* secret : {"Geheim", "geheim", "GEHEIM", "falsch"}) EXPECT_EQ(shown.find(secret), std::string::npos);
}

TEST_F(ProjectLifecycle, AWrongAdministratorPasswordOpensForEndUsersOnly) {
  project.SetAdminPassword(kAdmin);
  Save();
  // The right one, in any letter case, keeps design mode.
  frame.AdminAnswers = {TSecretText("chef")};
  ASSERT_TRUE(Open());
  EXPECT_EQ(Life().Mode, kDesignMode);
  ASSERT_TRUE(Life().CloseProject());

  // A wrong one switches to multi-window user mode, started as by the
  // runtime; without a compiled program the project is then refused.
  frame.Calls.clear();
  frame.AdminAnswers = {TSecretText("Gast")};
  prompts.Expect(TModalResult::Ok);
  EXPECT_FALSE(Open());
  // The mode stays switched although the opening failed. The second attempt below relies on that:
  // it starts in user mode without setting it.
  EXPECT_EQ(Life().Mode, kMultiWindowMode);
  EXPECT_TRUE(Life().StartedByRuntime);
  EXPECT_EQ(prompts.Prompts().back(),
            Utf8("MessageBox Fehler: Die vorliegende Programmversion ist unvollst\xE4ndig und kann daher nicht "
                 "gestartet werden. Bitte wenden Sie sich an den Hersteller der Software."));
  EXPECT_EQ(frame.Only("CloseFrame").size(), 1u);
  EXPECT_EQ(Life().Project(), nullptr);
  // User mode asks for no administrator password.
  frame.Calls.clear();
  prompts.Expect(TModalResult::Ok);
  EXPECT_FALSE(Open());
  EXPECT_TRUE(frame.Only("AskAdministratorPassword").empty());
  EXPECT_EQ(Shown().find("Chef"), std::string::npos);
  EXPECT_EQ(Shown().find("Gast"), std::string::npos);
}

// The question comes per table until an answer ends it. In the case "cancel" KUNDEN gets No and
// ARTIKEL gets Cancel, LAGER is not asked about, and the project still opens with the three tables
// read-only.
TEST_F(ProjectLifecycle, ReadOnlyTablesAnswerYesNoAndAll) {
  Save();
  // This file belongs to no family and gets no question of its own. It becomes writable in the two
  // cases that contain a yes and stays read-only in the other two.
  std::ofstream(root + "/Beziehung.rel") << "r";
  struct TCase {
    const char* Name;
    std::vector<TModalResult> Answers;
    std::vector<bool> Writable;  // KUNDEN, ARTIKEL, LAGER
    bool RelWritable;
  };
  const std::vector<TCase> cases = {
      {"yes to all", {TModalResult::YesToAll}, {true, true, true}, true},
      {"each", {TModalResult::Yes, TModalResult::No, TModalResult::Yes}, {true, false, true}, true},
      {"no to all", {TModalResult::NoToAll}, {false, false, false}, false},
      {"cancel", {TModalResult::No, TModalResult::Cancel}, {false, false, false}, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The protection is set again in each round, because the case before may have removed it.
    for (const char* t : {"KUNDEN", "ARTIKEL", "LAGER"}) chmod(TableFile(t).c_str(), 0444);
    chmod((root + "/Beziehung.rel").c_str(), 0444);
    // The prompt list grows over the cases, so the number so far marks where this case begins,
    // both for the count and for the first question.
    const size_t asked = prompts.Prompts().size();
    for (TModalResult a : c.Answers) prompts.Expect(a);
    ASSERT_TRUE(Open());
    EXPECT_EQ(prompts.Prompts().size() - asked, c.Answers.size());
    EXPECT_EQ(prompts.AnswersLeft(), 0u);
    EXPECT_EQ(prompts.Prompts()[asked],
              Utf8("MessageBox Best\xE4tigen: Tabelle 'KUNDEN.dat' ist schreibgesch\xFCtzt - Schreibschutz jetzt entfernen?"));
    const char* names[] = {"KUNDEN", "ARTIKEL", "LAGER"};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(Writable(TableFile(names[i])), c.Writable[i]) << names[i];
      // A table left read-only must be opened through a read-only component, so the two flags are
      // opposites. Being active does not depend on the answer.
      EXPECT_EQ(Life().ProjectTables()[i]->ReadOnly(), !c.Writable[i]) << names[i];
      EXPECT_TRUE(Life().ProjectTables()[i]->Active());
    }
    EXPECT_EQ(Writable(root + "/Beziehung.rel"), c.RelWritable);
    ASSERT_TRUE(Life().CloseProject());
  }
}

TEST_F(ProjectLifecycle, AMissingOrDamagedProjectIsReportedAndChangesNothing) {
  // Missing: the box, nothing else.
  prompts.Expect(TModalResult::Ok);
  EXPECT_FALSE(Life().OpenProject(root + "/Fehlt.cvd", TSecretText(), 0));
  EXPECT_EQ(prompts.Prompts().back(), Utf8("MessageBox Fehler: Projekt kann nicht ge\xF6""ffnet werden:  " + root +
                                           "/Fehlt.cvd - Projektdatei existiert nicht"));
  // An empty list means the existence of the file is checked before the painting is locked and the
  // hints are cleared, so whatever was shown before stays on the screen.
  EXPECT_TRUE(frame.Calls.empty());
  EXPECT_FALSE(FileExists(root + "/Fehlt.cvd"));

  // Damaged: the reason after the file name, the windows closed, no
  // project, the file as it was.
  Save();
  std::string bytes = ReadAll(project.FileName);
  // Half of the bytes keep the beginning of a real project file, so the reading starts normally
  // and fails on the way.
  bytes.resize(bytes.size() / 2);
  std::ofstream(project.FileName, std::ios::binary | std::ios::trunc) << bytes;
  prompts.Expect(TModalResult::Ok);
  EXPECT_FALSE(Open());
  const std::string shown = prompts.Prompts().back();
  // Only the beginning is compared, up to the dash, because the reason after it comes from the
  // reader. The failing text is printed to make a mismatch readable.
  EXPECT_EQ(shown.rfind(Utf8("MessageBox Fehler: Projekt kann nicht ge\xF6""ffnet werden:  " + project.FileName + " - "), 0),
            0u)
      << shown;
  // Here the project window is closed with the others, unlike a normal closing in design mode,
  // which spares it.
  EXPECT_EQ(frame.Calls, (std::vector<std::string>{"LockPainting", "ClearHints", "CloseChildWindows",
                                                   "ShowProject none", "UpdateCaption", "UnlockPainting"}));
  EXPECT_EQ(Life().Project(), nullptr);
  EXPECT_EQ(ReadAll(project.FileName), bytes);
}

TEST_F(ProjectLifecycle, ATableThatDoesNotOpenIsSkippedAndMarked) {
  TLmxProjectFamily* missing = project.AddFamily();
  missing->Name = "FEHLT";
  missing->FileName = TableFile("FEHLT");
  Save();
  prompts.Expect(TModalResult::Ok);
  ASSERT_TRUE(Open());
  ASSERT_EQ(prompts.Prompts().size(), 1u);
  EXPECT_EQ(prompts.Prompts()[0].rfind(Utf8("MessageBox Fehler: Beim \xD6""ffnen der Tabelle FEHLT.dat ist ein Fehler aufgetreten.\r\n"), 0), 0u)
      << prompts.Prompts()[0];
  EXPECT_EQ(frame.Only("ShowProject"), std::vector<std::string>{"ShowProject Test -FEHLT tree"});
  // The component keeps its place in the list although it is not active. Without it the positions
  // of tables and families would no longer match.
  EXPECT_FALSE(Life().ProjectTables()[3]->Active());
  EXPECT_TRUE(Life().ProjectTables()[0]->Active());
  // Its class is not registered; the others are.
  EXPECT_EQ(Life().Project()->FindFamily("FEHLT")->ClassId, 0);
  EXPECT_NE(Life().Project()->FindFamily("LAGER")->ClassId, 0);
  // Trying to open a table that is missing must not create its file.
  EXPECT_FALSE(FileExists(TableFile("FEHLT")));
}

TEST_F(ProjectLifecycle, AMissingElementFileIsOfferedForRemoval) {
  // Two elements of one table, neither with a file on disk, so that one can be kept and the other
  // removed in the same opening.
  for (const char* name : {"Liste", "Karte"}) {
    auto report = CreateElement(kKindReport);
    report->Name = name;
    report->FileName = root + "/" + name + ".ber";
    project.FindFamily("KUNDEN")->AddElement(std::move(report));
  }
  Save();
  const std::string before = ReadAll(project.FileName);
  // Last to first: Karte kept, Liste removed.
  prompts.Expect(TModalResult::No);
  prompts.Expect(TModalResult::Yes);
  ASSERT_TRUE(Open());
  ASSERT_EQ(prompts.Prompts().size(), 2u);
  EXPECT_EQ(prompts.Prompts()[0],
            Utf8("MessageBox " + Life().ApplicationTitle + ": Datei '" + root +
                 "/Karte.ber' f\xFCr Projektelement 'Karte' konnte nicht gefunden werden!\r\nProjektelement aus dem "
                 "Projekt entfernen?"));
  EXPECT_EQ(frame.Only("Hint Projektelement"), std::vector<std::string>{"Hint Projektelement 'Liste' wurde aus dem Projekt entfernt."});
  const TLmxProjectFamily& kunden = *Life().Project()->FindFamily("KUNDEN");
  // Karte had index 1 and moves to 0 once Liste is gone. Since the check runs backwards, a removal
  // does not shift the elements still to be checked.
  ASSERT_EQ(kunden.ElementCount(), 1u);
  EXPECT_EQ(kunden.GetElement(0)->Name, "Karte");
  // The project file is not written by the opening.
  EXPECT_EQ(ReadAll(project.FileName), before);
}

TEST_F(ProjectLifecycle, ProgramCompiledOnTheQuestionAndProjectProceduresRunPerTable) {
  // KUNDEN and LAGER declare OnOpenProject and ARTIKEL does not, so the run over the tables must
  // pass over the one in the middle and go on.
  AddModule("KUNDEN", "kunden.mod", "var n = 0\nprocedure OnOpenProject\n n := n + 1\nendproc\n");
  AddModule("ARTIKEL", "artikel.mod", "procedure Sonst\nendproc\n");
  AddModule("LAGER", "lager.mod", "var m = 0\nprocedure OnOpenProject\n m := 2\nendproc\n");
  Save();
  // Stands in for the application's compile command and writes a real program file. It runs in the
  // middle of the opening, so it takes the families from Life().Project(), which is already loaded
  // then. The earlier parts are cleared first, or they would be compiled along.
  frame.Compile = [&] {
    scripting::TCvdMelloScripting& s = Life().Scripting();
    s.ClearProgramParts();
    for (const char* t : {"KUNDEN", "ARTIKEL", "LAGER"}) {
      const TLmxProjectFamily* f = Life().Project()->FindFamily(t);
      s.AddProgramPart(os::EngineName(f->FileName), "", os::EngineName(f->GetTableModule()->FileName));
    }
    s.CompileProgram(os::EngineName(Life().ProgramFile()));
    return true;
  };
  prompts.Expect(TModalResult::Yes);
  ASSERT_TRUE(Open());
  EXPECT_EQ(prompts.Prompts(),
            std::vector<std::string>{"MessageBox Best\xC3\xA4tigen: Das Projekt wurde noch nicht compiliert - jetzt compilieren?"});
  EXPECT_EQ(frame.Only("Hint Das Projekt"), std::vector<std::string>{"Hint Das Projekt wurde erfolgreich compiliert"});
  // An assertion that stops the test, because the later openings depend on this file to load
  // without a question.
  ASSERT_TRUE(FileExists(root + "/Test.prg"));

  frame.Macro = [](scripting::TCvdMelloModule& module, const std::string& procedure) {
    module.RunStatementText(0, os::AnsiToWide(procedure));
  };
  Life().RunProjectProcedure("OnOpenProject");
  EXPECT_EQ(frame.Only("RunMacro"),
            (std::vector<std::string>{"RunMacro kunden.mod OnOpenProject", "RunMacro lager.mod OnOpenProject"}));
  // EndProg in the first stops the loop over the tables.
  frame.Calls.clear();
  // The macro only sets the flag that the script function would set. LAGER, which also declares
  // the procedure, must then no longer get its turn.
  frame.Macro = [&](scripting::TCvdMelloModule&, const std::string&) { Life().EndProgram = true; };
  Life().RunProjectProcedure("OnOpenProject");
  EXPECT_EQ(frame.Only("RunMacro"), std::vector<std::string>{"RunMacro kunden.mod OnOpenProject"});
  // A name no module declares runs nothing.
  frame.Calls.clear();
  Life().RunProjectProcedure("onopenproject");
  EXPECT_TRUE(frame.Only("RunMacro").empty());

  // While a program is paused in the debugger the project stays open.
  {
    // The module is put together by hand around the open KUNDEN table, whose cursor handle is
    // valid only while the project is open.
    scripting::TCvdMelloModule module;
    module.Scripting = &Life().Scripting();
    module.DatabaseName = "ProjectDb";
    module.FileName = os::EngineName(root + "/kunden.mod");
    module.PrimaryTable = Life().ProjectTables()[0];
    module.AddCursorHandle(Life().ProjectTables()[0]->CursorHandle);
    // The results are collected in the callback and checked after the run. An empty list then
    // shows that the debugger never paused, which would otherwise go unnoticed.
    std::vector<bool> closed;
    Life().Scripting().OnDebugPaused = [&](scripting::TCvdMelloScripting&) {
      prompts.Expect(TModalResult::Ok);
      closed.push_back(Life().CloseProject());
    };
    // Replaces the debugger's waiting loop with an immediate continue, so the paused program runs
    // on without a user.
    Life().Scripting().OnDebugMessageLoop = [](scripting::TCvdMelloScripting& s) { s.DebugContinue(); };
    // Cleared first, so that the value checked below can only come from the refused closing.
    Life().CloseCancelled = false;
    Life().Scripting().DebugStatementText(0, u"OnOpenProject", &module);
    ASSERT_FALSE(closed.empty());
    EXPECT_FALSE(closed[0]);
    EXPECT_TRUE(Life().CloseCancelled);
    EXPECT_EQ(prompts.Prompts().back(),
              Utf8("MessageBox Best\xE4tigen: Der Debugger ist aktiv. Beenden Sie das Debuggen bevor sie das Projekt "
                   "schlie\xDF""en."));
    EXPECT_TRUE(Life().IsProjectOpen());
    // Both callbacks are taken off before the block ends, because the first holds a reference to
    // "closed", which goes with the block.
    Life().Scripting().OnDebugPaused = nullptr;
    Life().Scripting().OnDebugMessageLoop = nullptr;
  }
  ASSERT_TRUE(Life().CloseProject());

  // Loaded from its file the next time: no question. In user mode the
  // closing runs "OnCloseProject" and ends the frame.
  frame.Calls.clear();
  Life().Mode = kMultiWindowMode;
  ASSERT_TRUE(Open());
  EXPECT_EQ(frame.Only("Hint Programm"), std::vector<std::string>{"Hint Programm geladen:  " + root + "/Test.prg"});
  EXPECT_TRUE(Life().CloseProject());
  EXPECT_TRUE(Life().CloseCancelled);
  EXPECT_EQ(frame.Only("AskSaveProject").size(), 0u);
  EXPECT_NE(Life().Project(), nullptr);  // user mode keeps it loaded for the frame's own end
  Life().UnloadProject();

  // A wrong administrator password in design mode opens the compiled
  // project for end users; closing then unloads it and ends the frame.
  project.SetAdminPassword(kAdmin);
  Save();
  // The phase before left user mode, in which the administrator password is not asked for.
  Life().Mode = kDesignMode;
  Life().CloseCancelled = false;
  frame.AdminAnswers = {TSecretText("falsch")};
  ASSERT_TRUE(Open());
  EXPECT_EQ(Life().Mode, kMultiWindowMode);
  EXPECT_TRUE(Life().StartedByRuntime);
  EXPECT_TRUE(Life().CloseProject());
  EXPECT_TRUE(Life().CloseCancelled);
  // The mode is the same as in the phase before, yet here the project is gone. The difference is
  // StartedByRuntime, which the wrong password had set.
  EXPECT_EQ(Life().Project(), nullptr);
}

// The closing gives up at the refusing window and returns false with CloseCancelled set, so the
// caller can stop its own ending. The project and its object model stay in place.
TEST_F(ProjectLifecycle, AChildWindowThatRefusesKeepsTheProjectOpen) {
  Save();
  ASSERT_TRUE(Open());
  frame.ChildWindowsClose = false;
  EXPECT_FALSE(Life().CloseProject());
  EXPECT_TRUE(Life().CloseCancelled);
  EXPECT_TRUE(Life().IsProjectOpen());
}

TEST_F(ProjectLifecycle, ANewProjectTakesTheDatabasesTablesAndWritesItsLicence) {
  // The name has no extension and the file is written as "Neu.cvd". Further down "Leer.cvd" is
  // given with its extension and keeps it.
  const std::string file = root + "/neu/Neu";
  // The folder has to be there already: CreateProject does not make it, as the failing call into
  // "fehlt" shows at the end. It also differs from the database folder, so the project must
  // remember where its tables lie.
  std::filesystem::create_directories(root + "/neu");
  ASSERT_TRUE(Life().CreateProject(file, root, false));
  EXPECT_EQ(ReadAll(root + "/neu/Lizenz.rtf"),
            "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fnil\\fcharset0 Arial;}{\\f1\\fnil Arial;}}\r\n"
            "{\\colortbl ;\\red0\\green0\\blue0;}\r\n"
            "\\viewkind4\\uc1\\pard\\cf1\\lang1031\\fs32 Lizenzvereinbarung...\\f1\\fs20\\par}\r\n");
  TLmxProject created;
  ReadProjectFile(created, file + ".cvd");
  EXPECT_EQ(created.Name, "Neu");
  ASSERT_EQ(created.FamilyCount(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(created.GetFamily(i)->Flags, kAllTableRights);
  EXPECT_NE(created.FindFamily("KUNDEN"), nullptr);
  EXPECT_TRUE(prompts.Prompts().empty());

  // It opens.
  project.FileName = file + ".cvd";
  ASSERT_TRUE(Open());
  EXPECT_EQ(Life().ProjectTables().size(), 3u);
  for (data::TCvdTable* t : Life().ProjectTables()) EXPECT_TRUE(t->Active());

  // Without the tables; a folder that cannot be written is reported.
  ASSERT_TRUE(Life().CloseProject());
  // With true for the last argument the tables in the database folder are left out, and the
  // project has no families.
  ASSERT_TRUE(Life().CreateProject(root + "/neu/Leer.cvd", root, true));
  TLmxProject empty;
  ReadProjectFile(empty, root + "/neu/Leer.cvd");
  EXPECT_EQ(empty.FamilyCount(), 0u);
  prompts.Expect(TModalResult::Ok);
  EXPECT_FALSE(Life().CreateProject(root + "/fehlt/Neu.cvd", root, true));
  EXPECT_EQ(prompts.Prompts().back().rfind("MessageBox Fehler: Die Projektdatei kann nicht gespeichert werden.\r\n", 0), 0u);
}

TEST_F(ProjectLifecycle, ADatabaseThatDoesNotConnectEndsTheOpening) {
  // The location names a database that does not exist. The opening must stop there, before the
  // object model, and must not create the database either.
  project.SetDatabaseLocation(root + "/nirgends.cvdd");
  Save();
  const std::string before = ReadAll(project.FileName);
  prompts.Expect(TModalResult::Ok);
  EXPECT_FALSE(Open());
  ASSERT_EQ(prompts.Prompts().size(), 1u);
  EXPECT_EQ(prompts.Prompts()[0].rfind(Utf8("MessageBox Fehler: Beim \xD6""ffnen der Datenbank " +
                                            root + "/nirgends.cvdd" +
                                            " ist ein Fehler aufgetreten.\r\n"),
                                       0),
            0u)
      << prompts.Prompts()[0];
  EXPECT_EQ(Life().Project(), nullptr);
  EXPECT_TRUE(frame.Only("Hint Registriere").empty());
  EXPECT_EQ(frame.Calls.back(), "UnlockPainting");
  EXPECT_EQ(ReadAll(project.FileName), before);
  EXPECT_FALSE(FileExists(root + "/nirgends.cvdd"));
}

TEST_F(ProjectLifecycle, AProgramThatDoesNotLoad) {
  AddModule("KUNDEN", "kunden.mod", "procedure P\nendproc\n");
  Save();
  // A file that exists but holds no program. It leads to the message "veraltet", while a program
  // that is missing altogether leads to "unvollst\xE4ndig" in user mode.
  std::ofstream(root + "/Test.prg", std::ios::binary) << "kein Programm";
  // User mode: refused as out of date, the frame closes.
  Life().Mode = kSingleWindowMode;
  prompts.Expect(TModalResult::Ok);
  EXPECT_FALSE(Open());
  EXPECT_EQ(prompts.Prompts().back(),
            "MessageBox Fehler: Die vorliegende Programmversion ist veraltet und kann daher nicht gestartet werden. "
            "Bitte wenden Sie sich an den Hersteller der Software.");
  EXPECT_EQ(frame.Only("CloseFrame").size(), 1u);
  EXPECT_EQ(Life().Project(), nullptr);

  // Design mode: compiled again on OK, left as it is on Cancel; the
  // project opens either way.
  Life().Mode = kDesignMode;
  // Cancel and OK meet the same damaged file, because the compile function set here reports
  // success without writing a program.
  for (TModalResult answer : {TModalResult::Cancel, TModalResult::Ok}) {
    frame.Calls.clear();
    prompts.Expect(answer);
    frame.Compile = [] { return true; };
    EXPECT_TRUE(Open());
    EXPECT_EQ(prompts.Prompts().back(),
              Utf8("MessageBox Best\xE4tigen: Das Projekt wurde zuletzt nicht mit dieser Version der "
                   "Entwicklungsumgebung bearbeitet.\r\nDie Module und Datenbankjobs m\xFCssen daher neu compiliert "
                   "werden."));
    EXPECT_EQ(frame.Only("CompileApplication").size(), answer == TModalResult::Ok ? 1u : 0u);
    ASSERT_TRUE(Life().CloseProject());
  }
}

TEST_F(ProjectLifecycle, LinksTheSessionRefusesAreReportedAndTheProjectOpens) {
  project.LinkDefinitions = "kein Link";
  Save();
  prompts.Expect(TModalResult::Ok);
  EXPECT_TRUE(Open());
  ASSERT_EQ(prompts.Prompts().size(), 1u);
  const std::string& shown = prompts.Prompts()[0];
  // The reason comes from the session, so only its frame is checked: the caption in front, a full
  // stop at the end, and at least one character between them.
  EXPECT_EQ(shown.rfind("MessageBox Fehler: ", 0), 0u);
  EXPECT_EQ(shown.back(), '.');
  EXPECT_GT(shown.size(), std::string("MessageBox Fehler: .").size());
}

TEST_F(ProjectLifecycle, AProtectedTableOpensWithItsStoredKeyOrTheDialogs) {
  AddProtectedTable("GEHEIM", u"pw;7");
  // Table passwords are stored with a master password only; the codes
  // are combined with the master key.
  project.SetMasterPassword(kMaster, 3);
  TLmxProjectFamily& geheim = *project.FindFamily("GEHEIM");
  geheim.SetPassword("pw");
  // The code 7 is stored under the master key 3 and comes back only with the same key, so the
  // project has to be opened with 3 as well.
  geheim.SetTableCode(3, 7);
  Save();
  ASSERT_TRUE(Open(kMaster, 3));
  EXPECT_TRUE(Life().FindProjectTable("GEHEIM")->Active());
  EXPECT_TRUE(frame.Only("AskPasswordAndKey").empty()) << Shown();
  EXPECT_TRUE(prompts.Prompts().empty());
  ASSERT_TRUE(Life().CloseProject());

  // Not stored: the dialog asks; what it is given is kept in the family.
  geheim.SetPassword("");
  geheim.SetTableCode(3, 0);
  Save();
  frame.Calls.clear();
  // The key is typed as text. It opens the table and is then found as the number 7 when the family
  // is read with the master key 3.
  frame.PasswordAnswers = {TPasswordAndKey{TSecretText("pw"), "7"}};
  ASSERT_TRUE(Open(kMaster, 3));
  EXPECT_EQ(frame.Only("AskPasswordAndKey"),
            std::vector<std::string>{
                "AskPasswordAndKey Die Tabelle GEHEIM ist gesch\xFCtzt. Bitte geben Sie Passwort und Schl\xFCssel ein."});
  EXPECT_TRUE(Life().FindProjectTable("GEHEIM")->Active());
  const TLmxProjectFamily& kept = *Life().Project()->FindFamily("GEHEIM");
  EXPECT_EQ(kept.GetPassword().Text(), "pw");
  EXPECT_EQ(kept.GetTableCode(3), 7u);
  ASSERT_TRUE(Life().CloseProject());

  // Cancelled: the table is reported and skipped, the others open.
  frame.Calls.clear();
  // The password from the dialog before was kept in the loaded model only. Since the project file
  // was not written, this opening has to ask again and can be cancelled.
  frame.PasswordAnswers = {std::nullopt};
  prompts.Expect(TModalResult::Ok);
  ASSERT_TRUE(Open(kMaster, 3));
  EXPECT_FALSE(Life().FindProjectTable("GEHEIM")->Active());
  EXPECT_TRUE(Life().FindProjectTable("KUNDEN")->Active());
  EXPECT_EQ(prompts.Prompts().back().rfind(
                Utf8("MessageBox Fehler: Beim \xD6""ffnen der Tabelle GEHEIM.dat ist ein Fehler aufgetreten.\r\n"), 0),
            0u);
  EXPECT_EQ(Shown().find("pw;"), std::string::npos);
}

TEST_F(ProjectLifecycle, ADamagedConfigurationIsReportedAndTheProjectOpens) {
  Save();
  // The name and place are those the life cycle uses for its own configuration: the project's name
  // with ".cfg" in the per-user folder.
  std::ofstream(root + "/user/Test.cfg", std::ios::binary) << "XXXXXX\x13\0";
  prompts.Expect(TModalResult::Ok);
  ASSERT_TRUE(Open());
  EXPECT_EQ(prompts.Prompts(), std::vector<std::string>{"MessageBox Fehler: Die Projektkonfiguration kann nicht "
                                                        "geladen werden.\r\nWrong cfg file type."});
  // Nothing may be restored from a configuration that failed to load, but the project counts as
  // open all the same.
  EXPECT_TRUE(frame.Only("RestoreWindows").empty());
  EXPECT_TRUE(Life().IsProjectOpen());
}

TEST(TableFilePath, ByThePositionOfTheTable) {
  // The life cycle's components join the application's lists when made.
  App();
  ScriptedPromptService prompts;
  RecordingFrame frame;
  TLmxProjectLifecycle life(frame, prompts);
  TLmxProjectFamily family;
  // No such folder is needed: the path is only put together, and nothing is opened.
  family.FileName = "/daten/KUNDEN.dat";
  struct TCase {
    int16_t Position;
    std::string PrivateDir, SetupFolder, Expected;
  };
  // The local and the install position swap the folder and keep the file name. If their folder is
  // not set, they fall back to the family's own path. Position 7 is none of the three and yields
  // an empty path.
  for (const TCase& c : std::vector<TCase>{{tpProject, "/privat", "/setup", "/daten/KUNDEN.dat"},
                                           {tpLocal, "/privat", "/setup", "/privat/KUNDEN.dat"},
                                           {tpLocal, "", "/setup", "/daten/KUNDEN.dat"},
                                           {tpInstall, "/privat", "/setup", "/setup/KUNDEN.dat"},
                                           {tpInstall, "/privat", "", "/daten/KUNDEN.dat"},
                                           {7, "/privat", "/setup", ""}}) {
    family.Position = c.Position;
    life.Settings.PrivateDir = c.PrivateDir;
    life.Settings.SetupFolder = c.SetupFolder;
    EXPECT_EQ(life.TableFilePath(family), c.Expected) << c.Position;
  }
}

}  // namespace
}  // namespace cvd::shell

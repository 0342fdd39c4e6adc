// The frame's command rules and small decisions without widgets: every
// action's enable rule in design mode, the user modes and while debugging,
// the user mode's table menu, the sample folder, help, the information box
// and what compiling the application compiles.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "app/shell/frame/frame_commands.h"
#include "app/shell/frame/frame_tables.h"
#include "app/model/project/project.h"
#include "platform/os/temp_dir.h"

namespace cvd::shell {
namespace {

// The rules and the actions are two lists matched by index. The size is asserted first because the
// loop indexes both with the same counter. An unknown name must throw rather than answer with some
// default rule.
TEST(FrameCommandRules, EveryActionHasItsRuleInTheActionsOrder) {
  ASSERT_EQ(FrameCommandRules().size(), FrameActions().size());
  for (size_t i = 0; i < FrameActions().size(); ++i)
    EXPECT_STREQ(FrameCommandRules()[i].Name, FrameActions()[i].Name);
  EXPECT_THROW(FrameRuleOf("ActNichtDa"), std::out_of_range);
}

// The states the table runs through.
enum Col { Design, DesignProject, DesignPaused, DesignRunning, User1, User2, kCols };

// Turns a column into the input of the rules. DebugState is 3 while paused, 2 while running and 0
// otherwise. User2 is marked modified and User1 is not, so the table shows that saving stays
// disabled in user mode even with changes pending.
TFrameCommandState StateOf(Col c) {
  TFrameCommandState s;
  s.ProjectOpen = c != Design;
  s.ProjectPanelVisible = c == DesignProject || c == DesignPaused || c == DesignRunning;
  s.Mode = c == User1 ? 1 : c == User2 ? 2 : 0;
  s.DebugState = c == DesignPaused ? 3 : c == DesignRunning ? 2 : 0;
  // Off in the first column alone, which is why closing a window is disabled there and nowhere
  // else in design mode.
  s.ChildActive = c != Design;
  // The project window allows new elements while nothing is debugged.
  const bool changes = c == DesignProject;
  s.NewTable = s.NewForm = s.NewModule = s.NewJob = s.NewReport = changes;
  s.ProjectModified = c == DesignProject || c == User2;
  return s;
}

// Each row gives the expected mark for the six states from left to right. The row for
// ActDebugPause, "- - - E - -", says that it can be used while a program runs and in no other of
// these states.
TEST(FrameCommandRules, EachActionIsEnabledAndShownAsItsRuleSays) {
  // Per column: E enabled, - disabled, h hidden and disabled.
  const std::map<std::string, std::string> table = {
      // name                                 D   DP  DPa DR  U1  U2
      {"ActFileNewProject",                  "E   E   E   E   E   E"},
      {"ActFileOpenProject",                 "E   E   -   -   -   -"},
      {"ActFileOpenSampleProject",           "E   E   E   E   E   E"},
      {"ActFileNewTable",                    "-   E   -   -   -   -"},
      {"ActFileNewForm",                     "-   E   -   -   -   -"},
      {"ActFileNewFormEmpty",                "-   E   -   -   -   -"},
      {"ActFileNewModule",                   "-   E   -   -   -   -"},
      {"ActFileNewJob",                      "-   E   -   -   -   -"},
      {"ActFileNewReport",                   "-   E   -   -   -   -"},
      {"ActFileAddToProject",                "-   E   E   E   -   -"},
      {"ActFileRemoveFromProject",           "-   E   E   E   -   -"},
      {"ActFileRenameElement",               "-   -   -   -   -   -"},
      {"ActFileSave",                        "-   E   -   -   -   -"},
      {"ActFileSaveAll",                     "E   E   E   E   -   -"},
      {"ActFileClose",                       "E   E   E   E   E   E"},
      {"ActFileApplicationCompile",          "-   E   E   E   -   -"},
      {"ActFileApplicationTest",             "-   E   E   E   E   E"},
      {"ActFileApplicationCreateExecutable", "-   E   E   E   E   E"},
      {"ActFileSettings",                    "E   E   E   E   E   E"},
      {"ActFileSetupPrinter",                "E   E   E   E   E   E"},
      {"ActFileExit",                        "E   E   E   E   E   E"},
      {"ActEditEdit",                        "E   E   E   E   E   E"},
      {"ActWindowTileVertical",              "E   E   E   E   h   E"},
      {"ActWindowTileHorizontal",            "E   E   E   E   h   E"},
      {"ActWindowCascade",                   "E   E   E   E   h   E"},
      {"ActWindowMinimizeAll",               "E   E   E   E   h   E"},
      {"ActWindowArrange",                   "E   E   E   E   h   E"},
      {"ActWindowClose",                     "-   E   E   E   h   E"},
      {"ActWindowCloseAll",                  "-   E   E   E   E   E"},
      {"ActWindowProjectNavigatorAlign",     "-   E   E   E   -   -"},
      {"ActWindowProjectNavigatorToggle",    "-   E   E   E   E   E"},
      {"ActHelpContents",                    "E   E   E   E   E   E"},
      {"ActHelpInfo",                        "E   E   E   E   E   E"},
      {"ActDebugStepOver",                   "-   E   E   -   -   -"},
      {"ActDebugTraceInto",                  "-   E   E   -   -   -"},
      {"ActDebugPause",                      "-   -   -   E   -   -"},
      {"ActDebugReset",                      "-   -   E   -   -   -"},
      {"ActDebugEvaluate",                   "-   -   E   -   -   -"},
      {"ActDebugContinue",                   "-   -   E   -   -   -"},
  };
  // A command added without a row fails here, and so does a row entered twice, because the map
  // keeps just one of the two.
  ASSERT_EQ(table.size(), FrameActions().size());
  for (const auto& [name, row] : table) {
    std::string marks;
    // The blanks are padding for the reader and are dropped before counting. Exactly six marks
    // must remain, otherwise the loop below would index past the end of the string.
    for (char c : row)
      if (c != ' ') marks += c;
    ASSERT_EQ(marks.size(), static_cast<size_t>(kCols)) << name;
    for (int c = 0; c < kCols; ++c) {
      const TFrameCommandStatus status = FrameCommandStatus(FrameRuleOf(name), StateOf(static_cast<Col>(c)));
      // Hidden takes precedence over enabled in the mark. A status that is invisible yet enabled
      // would therefore still read as h and match, so the check below looks at Enabled separately.
      const char got = !status.Visible ? 'h' : status.Enabled ? 'E' : '-';
      EXPECT_EQ(got, marks[static_cast<size_t>(c)]) << name << " in column " << c;
      if (!status.Visible) {
        EXPECT_FALSE(status.Enabled) << name;
      }
    }
  }
  // Save follows a modified design window too.
  TFrameCommandState s;
  // The one field set on an otherwise default state: no project is marked modified, and Save is
  // still enabled. Changing the mode to 2 then switches it off again, so user mode outweighs the
  // modified window.
  s.ActiveDesignModified = true;
  EXPECT_TRUE(FrameCommandStatus(TFrameRule::Save, s).Enabled);
  s.Mode = 2;
  EXPECT_FALSE(FrameCommandStatus(TFrameRule::Save, s).Enabled);
}

// A project of three tables; the second has no user form.
struct ProjectFixture : ::testing::Test {
  TLmxProject project;
  // The form is filled before it is moved into the table, since the local pointer is empty
  // afterwards. The returned pointer is not owning; the table keeps the element. The cast down is
  // sound because the element just added is a form.
  TLmxProjectForm* AddForm(TLmxProjectFamily& family, const std::string& name, uint16_t flags) {
    auto form = std::make_unique<TLmxProjectForm>();
    form->Name = name;
    form->Flags = flags;
    return static_cast<TLmxProjectForm*>(family.AddElement(std::move(form)));
  }
  // The order of the tables is part of the tests: KUNDEN is first, ARTIKEL second, AUFTRAEGE
  // third. The last form carries two flags, so the user-mode flag has to be tested as a bit and
  // not by comparing the whole value.
  void SetUp() override {
    TLmxProjectFamily& kunden = *project.AddFamily();
    kunden.Name = "KUNDEN";
    AddForm(kunden, "Liste", 0);
    AddForm(kunden, "Karte", fuUserMode);
    TLmxProjectFamily& artikel = *project.AddFamily();
    artikel.Name = "ARTIKEL";
    AddForm(artikel, "Liste", 0);
    TLmxProjectFamily& auftraege = *project.AddFamily();
    auftraege.Name = "AUFTRAEGE";
    AddForm(auftraege, "Erfassung", fuUserMode | fuFormContext);
  }
};

using UserTableMenu = ProjectFixture;

// The tag is the table's position counted from 1, including tables that get no item. ARTIKEL is
// number 2 and has no user form, so the tags are 1 and 3 rather than 1 and 2. In KUNDEN the first
// form lacks the flag, and the item takes its caption from the second.
TEST_F(UserTableMenu, ATableWithoutUserFormHasNoItemAndAnItemFindsItsForm) {
  const std::vector<TUserTableItem> items = UserTableMenuItems(project);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].Caption, "Karte");
  EXPECT_EQ(items[0].Tag, 1);
  EXPECT_EQ(items[1].Caption, "Erfassung");
  EXPECT_EQ(items[1].Tag, 3);
  // The lookup ignores the mnemonic's ampersand and upper or lower case, as a menu may hand back
  // the caption with the mark in it.
  EXPECT_EQ(FindUserTableForm(project, 1, "&Karte"), project.GetFamily(0)->GetElement(1));
  EXPECT_EQ(FindUserTableForm(project, 1, "karte"), project.GetFamily(0)->GetElement(1));
  // The tag decides the table first: "Karte" is not found in table 3 although table 1 has it. 0
  // and 4 lie just outside the range 1 to 3 and must answer null instead of reading past the list.
  EXPECT_EQ(FindUserTableForm(project, 3, "Karte"), nullptr);
  EXPECT_EQ(FindUserTableForm(project, 0, "Karte"), nullptr);
  EXPECT_EQ(FindUserTableForm(project, 4, "Karte"), nullptr);
}

// A trailing slash on the documents folder must not be doubled. Without that folder the path is
// taken relative to the executable's, and the ".." is left in the text unresolved.
TEST(FrameProjects, SampleFolderAndHistoryFile) {
  EXPECT_EQ(SampleProjectFolder("/home/u/Dokumente", "/opt/cvd/bin"), "/home/u/Dokumente/CorvoDB Studio 4/Beispiele");
  EXPECT_EQ(SampleProjectFolder("/home/u/Dokumente/", "/opt/cvd/bin"), "/home/u/Dokumente/CorvoDB Studio 4/Beispiele");
  EXPECT_EQ(SampleProjectFolder("", "/opt/cvd/bin"), "/opt/cvd/bin/../Beispiele");
  // The cut is made at the first colon and blank, after the number. The second colon belongs to
  // the file name and has to survive.
  EXPECT_EQ(HistoryItemFile("&2: /daten/Projekt: Zwei.cvd"), "/daten/Projekt: Zwei.cvd");
}

// In design mode the word under the cursor decides: with one, keyword help opens; without one, the
// contents, even if a form is named. In the user modes the project's level decides: 0 gives
// nothing even with a word, 1 gives the contents, and 2 gives the form's own topic, "ctxFrm" plus
// its name, or the contents when there is no form.
TEST(FrameHelp, TheModeAndTheHelpLevelChooseWhatOpens) {
  struct Case {
    int mode, level;
    const char *word, *form;
    THelpChoice want;
  };
  const Case cases[] = {
      {0, 0, "Locate", "", {THelpKind::Keyword, "Locate"}},
      {0, 2, "", "Karte", {THelpKind::Contents, ""}},
      {2, 0, "Locate", "Karte", {THelpKind::None, ""}},
      {1, 1, "", "Karte", {THelpKind::Contents, ""}},
      {2, 2, "", "Karte", {THelpKind::Topic, "ctxFrmKarte"}},
      {1, 2, "", "", {THelpKind::Contents, ""}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ChooseHelp(c.mode, c.level, c.word, c.form), c.want) << c.mode << "/" << c.level;
}

TEST(FrameAbout, TheUserModesBoxNamesTitleVersionAndAuthors) {
  TLmxProject project;
  project.Name = "Kasse";
  project.Version = 3;
  project.Revision = 12;
  project.Authors = "A. Muster";
  const TAboutText about = UserModeAbout(project);
  // The expected caption is single-byte text like the captions of the commands. Version 3 is
  // written as "3.0", and the lines are parted by a carriage return and line feed.
  EXPECT_EQ(about.Caption, "\xDC" "ber Kasse");
  EXPECT_EQ(about.Text, "Kasse 3.0 Revision 12\r\nAutor(en): A. Muster");
}

// ---- compiling ----------------------------------------------------------------------------

struct CompilePlan : ProjectFixture {
  std::string dir;
  // Replaces the base fixture's SetUp without calling it, so the three sample tables are not added
  // and each test starts with an empty project.
  void SetUp() override {
    dir = os::CreatePrivateSubdirectory("plan");
    ASSERT_FALSE(dir.empty());
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  // Creates or overwrites a file and sets its time back by the given number of seconds; a negative
  // age puts it in the future. The stream is a temporary that closes at the end of its statement,
  // so the later write of its contents cannot undo the time set next.
  std::string Touch(const std::string& name, int ageSeconds) {
    const std::string path = dir + "/" + name;
    std::ofstream(path) << name;
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() -
                                               std::chrono::seconds(ageSeconds));
    return path;
  }
  // Like AddForm, but for any kind of element and with a file name. T must be the type created
  // here, as the reference is cast back to it.
  template <class T>
  T& Add(TLmxProjectFamily& family, const std::string& name, const std::string& file) {
    auto e = std::make_unique<T>();
    e->Name = name;
    e->FileName = file;
    return static_cast<T&>(*family.AddElement(std::move(e)));
  }
};

TEST_F(CompilePlan, PartsComeTableByTableAndOnlyANewerPartMakesItNeeded) {
  TLmxProjectFamily& kunden = *project.AddFamily();
  kunden.Name = "KUNDEN";
  kunden.FileName = dir + "/kunden.dat";
  TLmxProjectFamily& lager = *project.AddFamily();
  lager.Name = "LAGER";
  lager.FileName = dir + "/lager.dat";
  Add<TLmxProjectModule>(kunden, "Kunden", Touch("kunden.mod", 100));
  Add<TLmxProjectJob>(kunden, "Brief", Touch("brief.job", 100));
  // This file is never created, and the plan must cope with an element whose file is absent.
  Add<TLmxProjectJob>(kunden, "Fehlt", dir + "/fehlt.job");
  auto& plain = Add<TLmxProjectForm>(kunden, "Karte", dir + "/karte.frm");
  plain.Flags = 0;
  // A form has two files: its own and that of its module. The plan is about the module's.
  plain.Module().FileName = Touch("karte.mod", 100);
  auto& context = Add<TLmxProjectForm>(lager, "Liste", dir + "/liste.frm");
  context.Flags = fuFormContext;
  context.Module().FileName = Touch("liste.mod", 100);
  auto& without = Add<TLmxProjectForm>(lager, "Ohne", dir + "/ohne.frm");
  // A form without a module file contributes no part at all.
  without.Module().FileName.clear();
  Add<TLmxProjectReport>(lager, "Bericht", Touch("bericht.ber", 100));

  // Stands in for the real naming of form classes. It shows in the result for the form with
  // fuFormContext, while the plain form gets an empty class name.
  const auto classOf = [](const TLmxProjectForm& form) { return "FormClass_" + form.Name; };
  const std::string program = dir + "/Test.prg";
  TCompilePlan plan = PlanCompile(project, program, classOf);
  EXPECT_TRUE(plan.Needed) << "no program yet";
  EXPECT_EQ(plan.ProgramFile, program);
  // Parts follow the order of the tables and, within a table, that of its elements. Of the eight
  // elements three remain: the module, the plain form's module and the context form's module.
  EXPECT_EQ(plan.Parts, (std::vector<TProgramPart>{{kunden.FileName, "", dir + "/kunden.mod"},
                                                   {kunden.FileName, "", dir + "/karte.mod"},
                                                   {lager.FileName, "FormClass_Liste", dir + "/liste.mod"}}));
  // The program is now 50 seconds old and its parts 100, so nothing has to be compiled. Setting
  // one module to 10 seconds makes it newer than the program and the answer turns.
  Touch("Test.prg", 50);
  EXPECT_FALSE(PlanCompile(project, program, classOf).Needed) << "every part is older";
  Touch("liste.mod", 10);
  EXPECT_TRUE(PlanCompile(project, program, classOf).Needed) << "one part is newer";
  // With the program brought up to date, the report and the job are put 100 seconds into the
  // future. If either counted as a part, the plan would be needed again.
  Touch("Test.prg", 0);
  Touch("bericht.ber", -100);
  Touch("brief.job", -100);
  EXPECT_FALSE(PlanCompile(project, program, classOf).Needed) << "reports and jobs are no part of the program";
}

}  // namespace
}  // namespace cvd::shell

/*
 * Checks two things done to a project in memory: the entry and change of its passwords, and the
 * text search through its source files. CheckPasswords names the first rule that the entered
 * values break; ApplyPasswords changes the project and returns the messages to show. The search
 * tests write real files into a private folder, hang them into a project as form module, job and
 * table module, and call FindNext until it gives nothing. The search object keeps its place
 * between calls, so the order of calls within a test matters.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/model/project/project_dialogs.h"
#include "platform/os/temp_dir.h"

namespace cvd::shell {
namespace {

// Fills the dialog's six fields, each value beside its repetition. The admin fields default to
// empty, which ApplyPasswords takes as a wish to remove that password unless MasterOnly is set.
TPasswordsInput Entered(const char* m1, const char* m2, const char* k1, const char* k2, const char* a1 = "",
                        const char* a2 = "") {
  TPasswordsInput in;
  in.MasterPassword1 = TSecretText(m1);
  in.MasterPassword2 = TSecretText(m2);
  in.MasterKey1 = k1;
  in.MasterKey2 = k2;
  in.AdminPassword1 = TSecretText(a1);
  in.AdminPassword2 = TSecretText(a2);
  return in;
}

TEST(ProjectPasswords, ChecksInTheirOrder) {
  const std::string mismatch = "Die Inhalte der rot gekennzeichneten Felder stimmen nicht \xFC" "berein.";
  struct TCase {
    TPasswordsInput input;
    TPasswordLabels labels;
    std::string message;
  };
  // The first three rows also break a later rule, so the label reported proves the order: master
  // passwords, master keys, a key without a password, admin passwords. The last row shows that
  // passwords are compared with their letter case.
  TCase cases[] = {
      {Entered("a", "b", "1", "2", "x", "y"), TPasswordLabels::MasterPasswords, mismatch},
      {Entered("a", "a", "1", "2", "x", "y"), TPasswordLabels::MasterKeys, mismatch},
      {Entered("", "", "1", "1", "x", "y"), TPasswordLabels::MasterPasswords,
       "Um ein Projekt mit einem Master-Schl\xFCssel versehen zu k\xF6nnen, muss auch ein Master-Passwort vergeben "
       "werden."},
      {Entered("a", "a", "1", "1", "x", "y"), TPasswordLabels::AdminPasswords, mismatch},
      {Entered("a", "a", "", "", "x", "x"), TPasswordLabels::None, ""},
      {Entered("A", "a", "", "", "", ""), TPasswordLabels::MasterPasswords, mismatch},
  };
  for (auto& c : cases) {
    const TPasswordsCheck check = CheckPasswords(c.input);
    EXPECT_EQ(check.Ok, c.labels == TPasswordLabels::None);
    EXPECT_EQ(check.RedLabels, c.labels);
    EXPECT_EQ(check.Message, c.message);
  }
  TPasswordsInput masterOnly = Entered("a", "a", "", "", "x", "y");
  // With MasterOnly the differing admin fields x and y are not looked at.
  masterOnly.MasterOnly = true;
  EXPECT_TRUE(CheckPasswords(masterOnly).Ok);
  EXPECT_EQ(MasterKeyOf(""), 0u);
  EXPECT_EQ(MasterKeyOf("abc"), 0u);
  EXPECT_EQ(MasterKeyOf("4711"), 4711u);
  // A negative number wraps into the unsigned 32 bits, while text that is no number, or one too
  // large for 32 bits, gives key 0.
  EXPECT_EQ(MasterKeyOf("-1"), 0xFFFFFFFFu);
  EXPECT_EQ(MasterKeyOf("99999999999"), 0u);
}

TEST(ProjectPasswords, ApplyChangesOnlyWhatDiffersAndReKeys) {
  TLmxProject project;
  auto* family = project.AddFamily();
  // The code is set under key 0. A change of the master key must store it anew, so that reading
  // with the new key still gives 4711: under key 99 the stored value is 4711 xor 99 = 4612.
  family->SetTableCode(0, 4711);
  auto applied = ApplyPasswords(project, Entered("geheim", "geheim", "99", "99", "chef", "chef"));
  EXPECT_EQ(applied.Messages, (std::vector<std::string>{"Das Projekt ist nun durch das Administrator-Passwort gesperrt.",
                                                         "Das Master-Passwort wurde ge\xE4ndert."}));
  EXPECT_EQ(project.MasterKey, 99u);
  EXPECT_EQ(family->GetTableCode(99), 4711u);
  // The same again: nothing changes, nothing is said.
  applied = ApplyPasswords(project, Entered("geheim", "geheim", "99", "99", "chef", "chef"));
  EXPECT_TRUE(applied.Messages.empty());
  // A password without a key is taken with key 0.
  applied = ApplyPasswords(project, Entered("geheim", "geheim", "", "", "chef", "chef"));
  EXPECT_EQ(applied.Messages, std::vector<std::string>{"Das Master-Passwort wurde ge\xE4ndert."});
  EXPECT_EQ(project.MasterKey, 0u);
  EXPECT_EQ(family->GetTableCode(0), 4711u);
  // Empty fields remove both passwords; the admin message comes before the master message, as it
  // does when they are set.
  applied = ApplyPasswords(project, Entered("", "", "", "", "", ""));
  EXPECT_EQ(applied.Messages, (std::vector<std::string>{"Das Administrator-Passwort wurde aufgehoben.",
                                                         "Das Master-Passwort wurde aufgehoben."}));
  EXPECT_TRUE(project.GetMasterPassword().Empty());
  TPasswordsInput script = Entered("neu", "neu", "5", "5");
  script.MasterOnly = true;
  // The script leaves the admin fields empty. Without MasterOnly that would remove this password;
  // with it, only the master password changes and one message comes back.
  project.SetAdminPassword("bleibt");
  applied = ApplyPasswords(project, script);
  EXPECT_EQ(applied.Messages.size(), 1u);
  EXPECT_EQ(project.GetAdminPassword().Text(), "bleibt");
}

// Stands in for the source editor and records what the search asks of it, so that the selected
// place and the call to the front can be compared.
class TRecordingEditor : public ISourceEditor {
 public:
  void SelectText(int line, int column, int length) override {
    selections.push_back({line, column, length});
  }
  void BringToFront() override { ++fronts; }
  std::vector<std::array<int, 3>> selections;
  int fronts = 0;
};

class ProjectSearchTest : public ::testing::Test {
 protected:
  // The project has three tables: Kunden with a form's module and a job, one whose only module
  // file does not exist, and Artikel with a module of its own. The missing file in the middle
  // shows that the search goes on past it.
  void SetUp() override {
    dir_ = os::CreatePrivateSubdirectory("srch");
    ASSERT_FALSE(dir_.empty());
    auto* kunden = project_.AddFamily();
    kunden->Name = "Kunden";
    auto form = std::make_unique<TLmxProjectForm>();
    form->Name = "Adressen";
    form->Module().FileName = Write("formmodul.mod", "Proc Start\n  Zaehler := 1\nEndProc\n");
    kunden->AddElement(std::move(form));
    auto job = std::make_unique<TLmxProjectJob>();
    job->FileName = Write("liste.job", "..Liste\nZAEHLER zaehlerstand Zaehler\n");
    kunden->AddElement(std::move(job));
    auto* leer = project_.AddFamily();
    auto missing = std::make_unique<TLmxProjectModule>();
    missing->FileName = dir_ + "/fehlt.mod";
    leer->AddElement(std::move(missing));
    auto* artikel = project_.AddFamily();
    auto module = std::make_unique<TLmxProjectModule>();
    module->FileName = Write("artikel.mod", "Var Zaehler\n");
    artikel->AddElement(std::move(module));
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << text;
    return dir_ + "/" + name;
  }
  // Collects the remaining hits as file:line:column, counted from 0. It starts wherever the search
  // stands, so a search already under way gives only the rest.
  std::vector<std::string> Walk(TProjectSearch& search, const std::string& text) {
    std::vector<std::string> hits;
    while (auto hit = search.FindNext(text))
      hits.push_back(std::filesystem::path(hit->FileName).filename().string() + ":" + std::to_string(hit->Line) +
                     ":" + std::to_string(hit->Column));
    return hits;
  }
  std::string dir_;
  TLmxProject project_;
};

// Letter case is the engine's rule over Windows-1252, umlauts included,
// not only A-Z and not the process's locale; with matching case an umlaut
// of the other case is no hit.
TEST_F(ProjectSearchTest, IgnoringCaseFoldsUmlauts) {
  // Replaces the text that SetUp wrote for this file. In the second line the comment mark takes
  // columns 0 to 2 and the word 3 to 10, which puts the last word at column 12.
  Write("artikel.mod", "Var \xC4nderung\n// \xE4nderung \xD6L\n");
  struct TCase {
    const char* Text;
    bool CaseSensitive;
    std::vector<std::string> Hits;
  };
  const TCase cases[] = {
      {"\xE4nderung", false, {"artikel.mod:0:4", "artikel.mod:1:3"}},
      {"\xC4NDERUNG", false, {"artikel.mod:0:4", "artikel.mod:1:3"}},
      {"\xE4nderung", true, {"artikel.mod:1:3"}},
      {"\xF6l", false, {"artikel.mod:1:12"}},
      {"\xF6l", true, {}},
  };
  for (const TCase& c : cases) {
    TProjectSearch search(project_);
    search.Options.CaseSensitive = c.CaseSensitive;
    EXPECT_EQ(Walk(search, c.Text), c.Hits) << c.Text << " " << c.CaseSensitive;
  }
}

TEST_F(ProjectSearchTest, HitsInProjectOrderWithTheOptions) {
  TProjectSearch search(project_);
  TRecordingEditor editor;
  std::vector<std::string> opened;
  // Every opened file gets the same recorder, so the last selection is that of the latest hit.
  search.OnOpenSourceFile = [&](const std::string& file) {
    opened.push_back(file);
    return &editor;
  };
  auto first = search.FindNext("zaehler");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->FileName, dir_ + "/formmodul.mod");
  EXPECT_EQ(editor.selections.back(), (std::array<int, 3>{1, 2, 7}));
  EXPECT_EQ(editor.fronts, 1);
  // The first hit clears the option, and the next call therefore goes on from there instead of
  // finding the same place again.
  EXPECT_FALSE(search.Options.FromTheBeginning);
  // On from the hit: the job's three, then the module of the third table.
  EXPECT_EQ(Walk(search, "zaehler"), (std::vector<std::string>{"liste.job:1:0", "liste.job:1:8", "liste.job:1:21",
                                                                "artikel.mod:0:4"}));
  // After the last file: not found, and again, since the search does not
  // start over by itself.
  EXPECT_FALSE(search.FindNext("zaehler"));
  EXPECT_FALSE(search.FindNext("zaehler"));
  // Needed after the search has run out: it lets the next FindNext begin at the first file again.
  search.SearchTextChanged();
  search.Options.WholeWordsOnly = true;
  search.Options.CaseSensitive = true;
  // In the job's line the word at column 0 fails on letter case and the one at 8 is part of a
  // longer word, which leaves only column 21.
  EXPECT_EQ(Walk(search, "Zaehler"),
            (std::vector<std::string>{"formmodul.mod:1:2", "liste.job:1:21", "artikel.mod:0:4"}));
  search.Options = TSearchOptions{};
  // Switches off form modules and table modules alike. The fresh options assigned before it also
  // make the search start over.
  search.Options.Modules = false;
  EXPECT_EQ(Walk(search, "zaehler"), (std::vector<std::string>{"liste.job:1:0", "liste.job:1:8", "liste.job:1:21"}));
  search.Options = TSearchOptions{};
  search.Options.Jobs = false;
  EXPECT_EQ(Walk(search, "zaehler"), (std::vector<std::string>{"formmodul.mod:1:2", "artikel.mod:0:4"}));
  search.Options = TSearchOptions{};
  EXPECT_FALSE(search.FindNext("gibtsnicht"));
  // An unreadable file is passed over.
  search.ReadSource = [](const std::string& file, std::string& text) {
    if (file.ends_with("liste.job")) return false;
    text = "zaehler";
    return true;
  };
  EXPECT_EQ(Walk(search, "zaehler"), (std::vector<std::string>{"formmodul.mod:0:0", "artikel.mod:0:0"}));
}

}  // namespace
}  // namespace cvd::shell

// The project's dialogs, each shown offscreen and driven through its
// widgets; their logic is tested in app/model/project.
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>

#include <array>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "app/dialogs/info_dialog.h"
#include "app/dialogs/project_passwords_dialog.h"
#include "app/dialogs/project_search_dialog.h"
#include "platform/os/temp_dir.h"
#include "platform/ui/testing/fakes.h"

namespace cvd::shell {
namespace {

using ui::TModalResult;
using Strings = std::vector<std::string>;

template <class T>
T* Child(QWidget& parent, const char* name) {
  T* child = parent.findChild<T*>(QString::fromLatin1(name));
  // EXPECT and not ASSERT: gtest's ASSERT macros return without a value, which a function
  // returning a pointer cannot do.
  EXPECT_NE(child, nullptr) << name;
  return child;
}

// The same text serves the password, key and administrator pairs, so only the red labels tell
// which pair differed.
const std::string kMismatch = "MessageBox Fehler: Die Inhalte der rot gekennzeichneten Felder stimmen nicht überein.";

TEST(ProjectPasswordsDialog, RedLabelsInTheChecksOrderThenAppliesWhatChanged) {
  ui::testing::ScriptedPromptService prompts;
  TLmxProject project;
  project.SetAdminPassword("alt");
  TLmxProjectPasswordsDialog dialog(prompts);
  EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("Projekt-Passwörter"));
  dialog.show();
  auto* pages = Child<QTabWidget>(dialog, "PageControl");
  EXPECT_EQ(pages->count(), 2);
  EXPECT_EQ(pages->currentIndex(), 0);
  EXPECT_EQ(dialog.focusWidget(), Child<QLineEdit>(dialog, "MasterPasswordEdit1"));
  // Brings the edit's page to the front first, chosen by the "Admin" prefix of its name. The keys
  // add to what the edit holds, so it is cleared before; an empty text therefore leaves the edit
  // empty.
  const auto type = [&](const char* edit, const char* text) {
    auto* line = Child<QLineEdit>(dialog, edit);
    pages->setCurrentIndex(std::string_view(edit).starts_with("Admin") ? 1 : 0);
    line->clear();
    QTest::keyClicks(line, QString::fromUtf8(text));
  };
  // Collects the red labels in the fixed order of this list, so the expected lists must name them
  // in the same order.
  const auto red = [&]() {
    Strings names;
    for (const char* label : {"MasterPasswordLabel1", "MasterPasswordLabel2", "MasterKeyLabel1", "MasterKeyLabel2",
                              "AdminPasswordLabel1", "AdminPasswordLabel2"})
      if (Child<QLabel>(dialog, label)->palette().color(QPalette::WindowText) == QColor(Qt::red))
        names.push_back(label);
    return names;
  };
  auto* ok = Child<QPushButton>(dialog, "OkButton");
  EXPECT_EQ(Child<QLineEdit>(dialog, "MasterKeyEdit2")->displayText(), QString());
  EXPECT_EQ(Child<QLabel>(dialog, "MasterKeyLabel2")->text(), QString::fromUtf8("Schlüssel (Wiederholung)"));

  // Each failure keeps the dialog open with its two labels red; the next
  // OK first takes the red away.
  struct TStep {
    // The two entries of the master password, of the key and of the administrator password, then
    // the labels and the message that OK must give for them.
    const char *m1, *m2, *k1, *k2, *a1, *a2;
    Strings red;
    std::string message;
  };
  const std::string keyWithoutPassword =
      "MessageBox Fehler: Um ein Projekt mit einem Master-Schlüssel versehen zu können, muss auch ein "
      "Master-Passwort vergeben werden.";
  // Every row also holds the differing administrator entries "a" and "b", yet only the last row
  // reports them, which fixes the order of the checks: password pair, key pair, key without
  // password, administrator pair. Row 1 differs only in the case of one letter and hides the
  // differing keys 7 and 8. In row 3 both pairs agree, so the key 7 without a password is what
  // fails.
  const TStep steps[] = {
      {"geheim", "geheiM", "7", "8", "a", "b", {"MasterPasswordLabel1", "MasterPasswordLabel2"}, kMismatch},
      {"geheim", "geheim", "7", "8", "a", "b", {"MasterKeyLabel1", "MasterKeyLabel2"}, kMismatch},
      {"", "", "7", "7", "a", "b", {"MasterPasswordLabel1", "MasterPasswordLabel2"}, keyWithoutPassword},
      {"geheim", "geheim", "7", "7", "a", "b", {"AdminPasswordLabel1", "AdminPasswordLabel2"}, kMismatch},
  };
  for (const TStep& step : steps) {
    type("MasterPasswordEdit1", step.m1);
    type("MasterPasswordEdit2", step.m2);
    type("MasterKeyEdit1", step.k1);
    type("MasterKeyEdit2", step.k2);
    type("AdminPasswordEdit1", step.a1);
    type("AdminPasswordEdit2", step.a2);
    // One answer per step, because each step must raise exactly one box; the check of AnswersLeft
    // at the end of the test would show an answer that was not used.
    prompts.Expect(TModalResult::Ok);
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_EQ(red(), step.red) << step.message;
    // The prompts of the earlier steps are still in the list, so only the newest is compared.
    EXPECT_EQ(prompts.Prompts().back(), step.message);
    EXPECT_TRUE(dialog.isVisible());
  }
  // Six stars for the six letters of "geheim": only the display is masked, and GetMasterPassword
  // gives the plain text below.
  EXPECT_EQ(Child<QLineEdit>(dialog, "MasterPasswordEdit1")->displayText(), QString::fromLatin1("******"));

  // Mends the one pair that still differs; the other edits keep the values of the last step. No
  // answer is queued, since this OK must not raise a box.
  type("AdminPasswordEdit2", "a");
  QTest::mouseClick(ok, Qt::LeftButton);
  EXPECT_EQ(red(), Strings{});
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.GetMasterPassword(), QString::fromLatin1("geheim"));
  EXPECT_EQ(dialog.GetMasterKey(), 7u);
  EXPECT_EQ(dialog.GetAdminPassword(), QString::fromLatin1("a"));
  // Two answers, because both passwords change: the administrator's from "alt" to "a" and the
  // master password to "geheim".
  prompts.Expect(TModalResult::Ok);
  prompts.Expect(TModalResult::Ok);
  EXPECT_TRUE(ApplyProjectPasswords(project, dialog, prompts));
  // The list already holds the four failures, so only its last two entries are compared. The
  // administrator message comes before the master one, and the new key has no message among them.
  EXPECT_EQ(Strings(prompts.Prompts().end() - 2, prompts.Prompts().end()),
            (Strings{"MessageBox Information: Das Projekt ist nun durch das Administrator-Passwort gesperrt.",
                     "MessageBox Information: Das Master-Passwort wurde geändert."}));
  EXPECT_EQ(project.GetAdminPassword().Text(), "a");
  EXPECT_EQ(project.GetMasterPassword().Text(), "geheim");
  EXPECT_EQ(project.MasterKey, 7u);

  // Master-only: no administrator page, the edits empty again; the same
  // password and key change nothing and show nothing.
  dialog.MasterOnly = true;
  dialog.show();
  // The same tab widget loses its second page here and has it again after the next show without
  // MasterOnly, so the pointers fetched at the start must stay valid across shows.
  EXPECT_EQ(pages->count(), 1);
  EXPECT_EQ(Child<QLineEdit>(dialog, "MasterPasswordEdit1")->text(), QString());
  type("MasterPasswordEdit1", "geheim");
  type("MasterPasswordEdit2", "geheim");
  type("MasterKeyEdit1", "7");
  type("MasterKeyEdit2", "7");
  QTest::mouseClick(ok, Qt::LeftButton);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.GetAdminPassword(), QString());
  // Counted after OK and before applying, so that a message for unchanged values would be noticed.
  const size_t shown = prompts.Prompts().size();
  ApplyProjectPasswords(project, dialog, prompts);
  EXPECT_EQ(prompts.Prompts().size(), shown);
  // The dialog answers an empty administrator password in this mode; applying it must not clear
  // the one the project has.
  EXPECT_EQ(project.GetAdminPassword().Text(), "a");

  // Cancel closes at once, whatever the edits hold.
  dialog.MasterOnly = false;
  dialog.show();
  EXPECT_EQ(pages->count(), 2);
  // "x" without its repetition would fail the check on OK, so the unchanged prompt count shows
  // that Cancel skips the check.
  type("MasterPasswordEdit1", "x");
  QTest::mouseClick(Child<QPushButton>(dialog, "CancelButton"), Qt::LeftButton);
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
  EXPECT_EQ(prompts.Prompts().size(), shown);
  EXPECT_EQ(prompts.AnswersLeft(), 0u);
}

// Keeps each selection as line, column and length, the form in which the test compares the hits.
class TRecordingEditor : public ISourceEditor {
 public:
  void SelectText(int line, int column, int length) override { selections.push_back({line, column, length}); }
  void BringToFront() override {}
  std::vector<std::array<int, 3>> selections;
};

TEST(ProjectSearchDialog, FindsOnThroughTheFilesAndOpensEachHit) {
  const std::string dir = os::CreatePrivateSubdirectory("srchdlg");
  // With an empty directory name the files below would be written to the root, so the test stops
  // here.
  ASSERT_FALSE(dir.empty());
  // The stream is a temporary that closes at the end of its statement, so the file is complete
  // before the dialog reads it. Binary mode keeps the line ends as given.
  const auto write = [&](const char* name, const char* text) {
    std::ofstream(dir + "/" + name, std::ios::binary) << text;
    return dir + "/" + name;
  };
  TLmxProject project;
  auto* kunden = project.AddFamily();
  auto form = std::make_unique<TLmxProjectForm>();
  // The file name is set before the form is moved into the family, because the local pointer is
  // empty after the move.
  form->Module().FileName = write("formmodul.mod", "Proc Start\n  Zaehler := 1\nEndProc\n");
  kunden->AddElement(std::move(form));
  auto job = std::make_unique<TLmxProjectJob>();
  job->FileName = write("liste.job", "ZAEHLER\n");
  kunden->AddElement(std::move(job));

  ui::testing::ScriptedPromptService prompts;
  TLmxProjectSearchDialog dialog(project, prompts);
  TRecordingEditor editor;
  Strings opened;
  // Stands for the application that opens the file. Only the bare file name is kept, since the
  // directory differs from run to run.
  dialog.OnOpenSourceFile = [&](TLmxProjectSearchDialog& sender, const std::string& file) -> ISourceEditor* {
    EXPECT_EQ(&sender, &dialog);
    opened.push_back(std::filesystem::path(file).filename().string());
    return &editor;
  };
  dialog.show();
  EXPECT_EQ(dialog.windowTitle(), QString::fromLatin1("Suchen im Projekt"));
  EXPECT_TRUE(dialog.windowFlags() & Qt::WindowStaysOnTopHint);
  auto* search = Child<QPushButton>(dialog, "SearchButton");
  EXPECT_TRUE(search->isDefault());
  auto* fromStart = Child<QCheckBox>(dialog, "FromTheBeginningCheckBox");
  EXPECT_EQ(Child<QCheckBox>(dialog, "CaseSensitiveCheckBox")->text(),
            QString::fromUtf8("Groß-/Kleinschreibung berücksichtigen"));

  QTest::keyClicks(Child<QLineEdit>(dialog, "SearchTextEdit"), QString::fromLatin1("zaehler"));
  QTest::mouseClick(search, Qt::LeftButton);
  // The first hit takes the mark away by itself, so the second click goes on behind it instead of
  // finding it again.
  EXPECT_FALSE(fromStart->isChecked());
  QTest::mouseClick(search, Qt::LeftButton);
  EXPECT_EQ(opened, (Strings{"formmodul.mod", "liste.job"}));
  // Lines and columns count from 0: "Zaehler" stands in the module's second line after two blanks,
  // giving 1, 2 and the length 7, and the job's hit starts its file at 0, 0.
  EXPECT_EQ(editor.selections, (std::vector<std::array<int, 3>>{{1, 2, 7}, {0, 0, 7}}));
  // After the last file: not found, and again on the next click.
  prompts.Expect(TModalResult::Ok);
  prompts.Expect(TModalResult::Ok);
  QTest::mouseClick(search, Qt::LeftButton);
  QTest::mouseClick(search, Qt::LeftButton);
  EXPECT_EQ(prompts.Prompts(), (Strings{"MessageBox Information: Text nicht gefunden.",
                                        "MessageBox Information: Text nicht gefunden."}));

  // A changed text starts over; with case and without the jobs only the
  // module's hit is left.
  Child<QCheckBox>(dialog, "CaseSensitiveCheckBox")->setChecked(true);
  Child<QCheckBox>(dialog, "JobsCheckBox")->setChecked(false);
  QTest::keyClick(Child<QLineEdit>(dialog, "SearchTextEdit"), Qt::Key_Backspace);
  EXPECT_TRUE(fromStart->isChecked());
  // With case this text fits the module's "Zaehler" but not the job's "ZAEHLER".
  Child<QLineEdit>(dialog, "SearchTextEdit")->setText(QString::fromLatin1("Zaehler"));
  QTest::mouseClick(search, Qt::LeftButton);
  EXPECT_EQ(opened.back(), "formmodul.mod");
  prompts.Expect(TModalResult::Ok);
  QTest::mouseClick(search, Qt::LeftButton);
  // Two hits from the first search and one from this one; the last click opened nothing and gave
  // the third message instead.
  EXPECT_EQ(opened.size(), 3u);
  EXPECT_EQ(prompts.Prompts().size(), 3u);

  QTest::mouseClick(Child<QPushButton>(dialog, "CloseButton"), Qt::LeftButton);
  EXPECT_FALSE(dialog.isVisible());
  std::filesystem::remove_all(dir);
}

TEST(InfoDialog, TheLinkOpensItsCaptionThroughTheShell) {
  ui::testing::FakeShell shell;
  TLmxInfoDlg dialog(shell);
  dialog.SetTitle(QString::fromLatin1("CorvoDB Studio"));
  dialog.show();
  EXPECT_EQ(Child<QLabel>(dialog, "TitleLabel")->text(), QString::fromLatin1("CorvoDB Studio"));
  EXPECT_EQ(Child<QLabel>(dialog, "InfoLabel")->text(),
            QString::fromLatin1("Weitere Informationen und Downloads finden Sie unter:"));
  auto* link = Child<QLabel>(dialog, "LinkLabel");
  // The link is a plain label, so the underline and the hand cursor are what mark it as one.
  EXPECT_TRUE(link->font().underline());
  EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_EQ(dialog.palette().color(QPalette::Window), QColor(Qt::white));
  // Showing the dialog must not open anything; only the click below may.
  EXPECT_TRUE(shell.Opened.isEmpty());
  QTest::mouseClick(link, Qt::LeftButton);
  EXPECT_EQ(shell.Opened, QStringList{QString::fromLatin1(TLmxInfoDlg::kLinkAddress)});
  EXPECT_TRUE(shell.Runs.empty());
  QTest::mouseClick(Child<QPushButton>(dialog, "OkButton"), Qt::LeftButton);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

}  // namespace
}  // namespace cvd::shell

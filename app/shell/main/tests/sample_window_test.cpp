// The sample's customer form as a user works with it, in the process, with
// a scripted prompt service that records every box: the user-mode menu the
// form's filters build, a post refused by the form's validity rule and
// accepted once corrected, and a condition search and a full-text search
// with their counts. Each step writes one line; the lines equal the golden
// result file (the self-test of the form window, beside the kernel's own
// end-to-end self-test in tools/selftest).
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QPlainTextEdit>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/forms/controls/mask_control.h"
#include "app/forms/window/search_commands.h"
#include "app/shell/dialogs/search_dialogs.h"
#include "app/shell/main/runtime_frame.h"
#include "engine/foundation/testing/temp_directory.h"
#include "engine/session/api/api_records.h"
#include "engine/session/api/cvd_eng.h"
#include "platform/ui/testing/fakes.h"

namespace cvd::shell {
namespace {

namespace fs = std::filesystem;

std::string FileText(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string MenuText(const QString& text) { return text.toStdString(); }

class SampleWindowSteps : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("CVD_SELFTEST");
    fs::copy(CVD_SAMPLE_DIR, dir.Native("sample"), fs::copy_options::recursive);
    fs::create_directory(dir.Native("run"));
    fs::permissions(dir.Native("run"), fs::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", dir.Native("run").c_str(), 1);
    units = InitUnits(96);
    TFrameEnvironment env;
    env.ExecutablePath = dir.Native("sample/corvodb-runtime");
    env.AppDataFolder = dir.Native("cfg");
    frame = std::make_unique<TLmxRuntimeFrame>(TRuntimeFrameServices{*units, prompts, shell, clipboard}, env);
    frame->SetStartMode(2, true);
    ASSERT_TRUE(frame->OpenProject(dir.Native("sample/Beispiel/Beispiel.cvd"), TSecretText(), 0));
  }
  void TearDown() override {
    frame.reset();
    EXPECT_EQ(prompts.AnswersLeft(), 0u);
  }

  // The marks of the window's cursor, and what the engine marks for
  // Condition on a cursor of its own.
  int32_t Marks(window::TLmxDataWindow& w) { return CvdEng::GetMarkCount(w.DataSet()->CursorHandle); }
  int32_t EngineCount(window::TLmxDataWindow& w, const std::u16string& condition) {
    const int16_t c = CvdEng::OpenCursor(CvdEng::GetCursorTable(w.DataSet()->CursorHandle), "probe");
    const int32_t n = CvdEng::MarkByCondition(c, condition.c_str(), 1, nullptr);
    CvdEng::CloseCursor(c);
    return n;
  }
  int32_t EngineFullTextCount(window::TLmxDataWindow& w, const std::u16string& index, const std::u16string& words) {
    const int16_t c = CvdEng::OpenCursor(CvdEng::GetCursorTable(w.DataSet()->CursorHandle), "probe");
    TCvdFullTextSearch search;
    search.WordTable = index;
    search.SearchText = words;
    std::array<uint8_t, kFullTextSearchSize> request{};
    EncodeFullTextSearch(search, request);
    const int32_t r = CvdEng::SearchFullText(c, request, 0, 0);
    const int32_t n = r < 0 ? r : CvdEng::GetMarkCount(c);
    CvdEng::CloseCursor(c);
    return n;
  }

  testing_support::TTempDirectory dir;
  ui::testing::ScriptedPromptService prompts;
  ui::testing::FakeShell shell;
  ui::testing::FakeClipboard clipboard;
  std::unique_ptr<TRuntimeUnits> units;
  std::unique_ptr<TLmxRuntimeFrame> frame;
};

TEST_F(SampleWindowSteps, TheCustomerFormsMenusRulesAndSearches) {
  std::vector<std::string> lines;
  TLmxProjectForm* form = FindFormElement(*frame->Lifecycle().Project(), "KUNDEN.Kunden");
  ASSERT_NE(form, nullptr);
  window::TLmxDataWindow* w = frame->OpenFormElement(*form);
  ASSERT_NE(w, nullptr);

  // 1. The user-mode menu from the form's filters, as the frame shows it.
  for (QAction* top : frame->menuBar()->actions()) {
    std::string line = "Men\u00fc " + MenuText(top->text()) + ":";
    if (QMenu* menu = top->menu())
      for (QAction* item : menu->actions()) line += " " + (item->isSeparator() ? std::string("-") : MenuText(item->text()));
    lines.push_back(line);
  }

  data::TCvdTable& table = *w->DataSet();
  // 2. A negative turnover is refused with the form's own message; the
  // corrected record is posted.
  w->show();
  QApplication::setActiveWindow(w);
  auto type = [&](const char* control, const QString& text) {
    controls::ILmxMaskControl* edit = w->FindControl(control);
    ASSERT_NE(edit, nullptr) << control;
    QWidget* widget = &edit->Widget();
    widget->setFocus();
    if (auto* line = qobject_cast<QLineEdit*>(widget)) line->selectAll();
    QTest::keyClicks(widget, text);
  };
  const int before = table.RecordCount();
  ASSERT_TRUE(w->SetAppendMode(true));
  type("NameEdit", QStringLiteral("Selbsttest GmbH"));
  type("UmsatzEdit", QStringLiteral("-5"));
  prompts.Expect(ui::TModalResult::Ok);
  const bool refusedPosted = w->SetAppendMode(false);
  lines.push_back("Neuer Kunde mit Umsatz -5: " + std::string(refusedPosted ? "gespeichert" : "abgelehnt") +
                  ", Meldung: " + (prompts.Prompts().empty() ? std::string("keine") : prompts.Prompts().back()));
  type("UmsatzEdit", QStringLiteral("5"));
  const bool correctedPosted = w->SetAppendMode(false);
  lines.push_back("Umsatz korrigiert: " + std::string(correctedPosted ? "gespeichert" : "abgelehnt") + ", " +
                  std::to_string(table.RecordCount() - before) + " Datensatz mehr");

  // 3. The condition search marks what the engine finds and shows only
  // those records, also right after a new record changed the table.
  window::TLmxSearchCommands& searches = w->Searches();
  searches.RunModal = [](QDialog& dialog) {
    if (auto* d = dynamic_cast<TLmxByConditionDialog*>(&dialog)) {
      d->UseSearchConditionCheckBox->setChecked(true);
      d->SearchConditionMemo->setPlainText(QStringLiteral("Ort = \"Berlin\" oder Umsatz > 9000"));
      d->SetActionIndex(1);
      d->SwitchCheckBox->setChecked(true);
    }
    if (auto* d = dynamic_cast<TLmxFulltextSearchDialog*>(&dialog)) d->KeyWordEdit[0]->setText(QStringLiteral("Berlin"));
    return int(QDialog::Accepted);
  };
  searches.SearchByCondition();
  const int shown = table.RecordCount();
  w->Action("ActViewAllRecords").Execute();
  lines.push_back("Suche mit Bedingung: " + std::to_string(shown) + " gezeigt, " + std::to_string(Marks(*w)) +
                  " markiert, Maschine " +
                  std::to_string(EngineCount(*w, u"Ort = \"Berlin\" oder Umsatz > 9000")));

  // 4. The full-text search over the notes marks the engine's hits.
  prompts.Expect(ui::TModalResult::No);
  w->Action("ActSearchByKeyword").Execute();
  lines.push_back("Stichwortsuche Berlin: " + std::to_string(Marks(*w)) + " markiert, Maschine " +
                  std::to_string(EngineFullTextCount(*w, u"ft_Notiz", u"Berlin")) + ", Frage: " +
                  prompts.Prompts().back());

  std::string result;
  for (const std::string& line : lines) result += line + "\n";
  EXPECT_EQ(result, FileText(std::string(CVD_TEST_DATA_DIR) + "/window_selftest.golden")) << result;
}

}  // namespace
}  // namespace cvd::shell

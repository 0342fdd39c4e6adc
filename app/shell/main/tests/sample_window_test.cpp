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
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QPlainTextEdit>
#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/forms/controls/link_edits.h"
#include "app/forms/controls/mask_control.h"
#include "app/forms/window/search_commands.h"
#include "app/dialogs/search_dialogs.h"
#include "app/shell/main/runtime_frame.h"
#include "app/shell/main/tests/sample_frame_fixture.h"
#include "app/shell/main/window_menu_entries.h"
#include "engine/foundation/testing/temp_directory.h"
#include "engine/session/api/api_records.h"
#include "engine/session/api/cvd_eng.h"
#include "platform/ui/testing/fakes.h"

namespace cvd::shell {
namespace {

std::string FileText(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string MenuText(const QString& text) { return text.toStdString(); }

class SampleWindowSteps : public TSampleFrameTest {
 protected:
  void SetUp() override {
    UseOwnRuntimeFolder();
    OpenSample(2, true);
  }
  void TearDown() override {
    TSampleFrameTest::TearDown();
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

  // The card's record commands from its own menu move through the records.
  auto choose = [&](const std::string& menu, const std::string& item) {
    for (QAction* top : frame->menuBar()->actions())
      if (QMenu* sub = top->menu(); sub != nullptr && MenuText(top->text()) == menu)
        for (QAction* action : sub->actions())
          if (MenuText(action->text()) == item) {
            action->trigger();
            return true;
          }
    return false;
  };
  std::string moves = "Suchen im Men\u00fc der Karte:";
  for (const char* item : {"&Ende der Tabelle", "&Vorheriger Datensatz", "&Anfang der Tabelle",
                           "&N\u00e4chster Datensatz"})
    moves += " " + (choose("&Suchen", item) ? std::to_string(w->DataSet()->GetRecordNumber()) : std::string("fehlt"));
  lines.push_back(moves);

  data::TCvdTable& table = *w->DataSet();
  // 2. A negative turnover is refused with the form's own message; the
  // corrected record is posted.
  w->show();
  QApplication::setActiveWindow(w);
  auto type = [&](const char* control, const QString& text) {
    controls::ILmxMaskControl* edit = w->Form().FindControl(control);
    ASSERT_NE(edit, nullptr) << control;
    QWidget* widget = &edit->Widget();
    widget->setFocus();
    if (auto* line = qobject_cast<QLineEdit*>(widget)) line->selectAll();
    QTest::keyClicks(widget, text);
  };
  const int before = table.RecordCount();
  ASSERT_TRUE(w->Records().SetAppendMode(true));
  type("NameEdit", QStringLiteral("Selbsttest GmbH"));
  type("UmsatzEdit", QStringLiteral("-5"));
  prompts.Expect(ui::TModalResult::Ok);
  const bool refusedPosted = w->Records().SetAppendMode(false);
  lines.push_back("Neuer Kunde mit Umsatz -5: " + std::string(refusedPosted ? "gespeichert" : "abgelehnt") +
                  ", Meldung: " + (prompts.Prompts().empty() ? std::string("keine") : prompts.Prompts().back()));
  type("UmsatzEdit", QStringLiteral("5"));
  const bool correctedPosted = w->Records().SetAppendMode(false);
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
  w->Commands().Action("ActViewAllRecords").Execute();
  lines.push_back("Suche mit Bedingung: " + std::to_string(shown) + " gezeigt, " + std::to_string(Marks(*w)) +
                  " markiert, Maschine " +
                  std::to_string(EngineCount(*w, u"Ort = \"Berlin\" oder Umsatz > 9000")));

  // 4. The full-text search over the notes marks the engine's hits.
  prompts.Expect(ui::TModalResult::No);
  w->Commands().Action("ActSearchByKeyword").Execute();
  lines.push_back("Stichwortsuche Berlin: " + std::to_string(Marks(*w)) + " markiert, Maschine " +
                  std::to_string(EngineFullTextCount(*w, u"ft_Notiz", u"Berlin")) + ", Frage: " +
                  prompts.Prompts().back());

  std::string result;
  for (const std::string& line : lines) result += line + "\n";
  EXPECT_EQ(result, FileText(std::string(CVD_TEST_DATA_DIR) + "/window_selftest.golden")) << result;
}

// The merged menu bar as lines: each menu with its items, submenus nested.
void MenuLines(QMenu& menu, const std::string& indent, std::string& out) {
  for (QAction* item : menu.actions()) {
    out += indent + (item->isSeparator() ? std::string("-") : MenuText(item->text())) + "\n";
    if (QMenu* sub = item->menu()) MenuLines(*sub, indent + "  ", out);
  }
}

TEST_F(SampleWindowSteps, TheOrderFormsMenuShowsItsIndexesProceduresAndTables) {
  TLmxProjectForm* form = FindFormElement(*frame->Lifecycle().Project(), "AUFTRAEGE.Auftraege");
  ASSERT_NE(form, nullptr);
  window::TLmxDataWindow* w = frame->OpenFormElement(*form);
  ASSERT_NE(w, nullptr);
  std::string menu;
  for (QAction* top : frame->menuBar()->actions()) {
    menu += MenuText(top->text()) + "\n";
    if (QMenu* sub = top->menu()) MenuLines(*sub, "  ", menu);
  }
  EXPECT_EQ(menu, FileText(std::string(CVD_TEST_DATA_DIR) + "/order_form_menu.golden")) << menu;
  // The sort list names the same indexes as the menu, each told apart.
  std::vector<std::string> sortItems;
  const QComboBox* sortList = w->Commands().Resource().SortOrderComboBox;
  for (int i = 0; i < sortList->count(); ++i) sortItems.push_back(MenuText(sortList->itemText(i)));
  std::vector<std::string> distinct = sortItems;
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  EXPECT_EQ(distinct.size(), sortItems.size()) << ::testing::PrintToString(sortItems);
  EXPECT_EQ(sortItems.size(), 6u);

  // Ausführen → Summe walks the whole table and shows the sum.
  QAction* sum = nullptr;
  for (QAction* top : frame->menuBar()->actions())
    if (QMenu* sub = top->menu())
      for (QAction* item : sub->actions())
        if (item->text() == QStringLiteral("Summe")) sum = item;
  ASSERT_NE(sum, nullptr);
  prompts.Expect(ui::TModalResult::Ok);
  sum->trigger();
  ASSERT_FALSE(prompts.Prompts().empty());
  EXPECT_EQ(prompts.Prompts().back(), "MessageBox Summe: Summe der 80 Auftr\u00e4ge: 92.948,16 Euro netto");

  // The index entry searches in its index: the key dialog asks for the
  // index's fields.
  QAction* byCustomer = nullptr;
  for (QAction* top : frame->menuBar()->actions())
    if (QMenu* sub = top->menu())
      for (QAction* item : sub->actions())
        if (item->text().startsWith(QStringLiteral("Nach KdNr"))) byCustomer = item;
  ASSERT_NE(byCustomer, nullptr);
  prompts.Expect(std::optional<QString>());
  byCustomer->trigger();
  ASSERT_FALSE(prompts.Prompts().empty());
  EXPECT_NE(prompts.Prompts().back().find("Suchen nach KdNr"), std::string::npos) << prompts.Prompts().back();

  // The print menu lists the table's jobs and reports, each run by the
  // frame's runner: over the customers' family it has four.
  TLmxWindowMenuEntries entries;
  std::vector<std::string> run;
  entries.RunElement = [&run](TLmxProjectElement& element) { run.push_back(element.Name); };
  const ui::TMenuModel* merged = entries.MenuOf(*w, frame->Lifecycle().Project()->FindFamily("KUNDEN"));
  ASSERT_NE(merged, nullptr);
  std::vector<std::string> printed;
  for (const ui::TMenuItem& top : merged->Items)
    if (top.Caption == QStringLiteral("&Drucken") || (top.Action && top.Action->Caption() == QStringLiteral("&Drucken")))
      for (const ui::TMenuItem& item : top.Items) {
        printed.push_back(MenuText(item.Caption));
        item.Action->Execute();
      }
  EXPECT_EQ(printed, (std::vector<std::string>{"Serienbrief", "Kundenliste", "Kundenliste", "Orte"}));
  EXPECT_EQ(run, printed);
}

// A value typed into a lookup field must name a record of its lookup table;
// without one the chooser opens, and an unusable lookup is reported.
TEST_F(SampleWindowSteps, ALookupFieldTakesOnlyValuesOfItsTable) {
  TLmxProjectForm* form = FindFormElement(*frame->Lifecycle().Project(), "KUNDEN.Kunden");
  ASSERT_NE(form, nullptr);
  window::TLmxDataWindow* w = frame->OpenFormElement(*form);
  ASSERT_NE(w, nullptr);
  auto* lookup = dynamic_cast<controls::TLmxLookupTableEdit*>(w->Form().FindControl("OrtLookup"));
  ASSERT_NE(lookup, nullptr);
  ASSERT_TRUE(lookup->LookupTableMode());
  ASSERT_TRUE(w->Records().SetEditMode(true));
  int chooser = 0;
  QString chosen;
  lookup->OnLookup = [&](controls::ILmxMaskControl&) {
    ++chooser;
    if (!chosen.isEmpty()) lookup->setText(chosen);
  };
  auto leave = [&](const QString& text) {
    lookup->setText(text);
    lookup->setModified(true);
    return w->Rules().ControlCanLeave(*lookup);
  };
  // The field shows the customer's town and takes the towns of customers.
  EXPECT_EQ(lookup->text(), QStringLiteral("Berlin"));
  EXPECT_TRUE(leave(QStringLiteral("Berlin")));
  EXPECT_EQ(chooser, 0);
  EXPECT_FALSE(leave(QStringLiteral("Atlantis")));
  EXPECT_EQ(chooser, 1);
  chosen = QStringLiteral("M\u00fcnchen");
  EXPECT_TRUE(leave(QStringLiteral("Atlantis")));
  EXPECT_EQ(chooser, 2);
  EXPECT_EQ(lookup->text(), QStringLiteral("M\u00fcnchen"));
  chosen.clear();

  // Several key fields over the customers: the values separated by ",".
  lookup->SetLookupTable("KUNDEN");
  lookup->LookupColumns = "Name,Ort";
  EXPECT_TRUE(leave(QStringLiteral("Anna M\u00fcller,Berlin")));
  EXPECT_FALSE(leave(QStringLiteral("Anna M\u00fcller,M\u00fcnchen")));

  // Key fields the table lacks: the error is shown and the user stays.
  lookup->LookupColumns = "Farbe";
  prompts.Expect(ui::TModalResult::Ok);
  EXPECT_FALSE(leave(QStringLiteral("Rot")));
  ASSERT_FALSE(prompts.Prompts().empty());
  EXPECT_EQ(prompts.Prompts().back().rfind(
                "MessageBox Fehler: Beim Verlassen des Feldes OrtLookup ist ein Fehler aufgetreten. Bitte "
                "\u00fcberpr\u00fc"
                "fen Sie die Eigenschaften des LookupTable Elements.\r\n",
                0),
            0u)
      << prompts.Prompts().back();
  w->Records().CancelRecord(false);
}

}  // namespace
}  // namespace cvd::shell

// The report designer window: its action table and menus, moves, sizes and
// alignments in the designer's unit, the expression dialog after a memo is
// inserted, palette drops, the report options, runs that save first, the
// close question, the stored defaults, and a report built through the
// designer that equals the same report built through the model, saved,
// reloaded, prepared and printed to a PDF that pdftotext reads.
#include <gtest/gtest.h>

#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtCore/QDir>
#include <QtCore/QMimeData>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtGui/QTextCursor>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QTreeWidget>
#include <memory>
#include <string>

#include "app/reports/designer/report_designer.h"
#include "platform/os/user_registry.h"
#include "platform/print/canvas.h"
#include "platform/report/engine/engine.h"
#include "platform/report/export/pdf_export.h"
#include "platform/ui/design/inspector_grid.h"
#include "platform/ui/testing/fakes.h"

namespace cvd::reports {
namespace {

using namespace cvd::report;
using ui::TModalResult;
using ui::testing::ScriptedPromptService;

// Drives a live report form without a user. The tests built on the shared fixture answer modal
// dialogs through their own function, while save and file questions take their answers from a
// scripted queue. Input arrives as insertions, executed actions or synthetic mouse events, and the
// checks read the views, their widgets, the selection's adapters or the saved file. A test has to
// set the dialog answer and queue the prompts before the step that asks for them. Views picked by
// code are selected first, and the selection is rebuilt before an action runs on them.
QString Joined(const ui::TMenuItem& menu) {
  QStringList list;
  // Takes one menu level and does not descend into submenus, which is why the test joins Items[3]
  // and Items[4] separately. A separator has the caption "-", so its place in the menu is checked
  // as well.
  for (const ui::TMenuItem& item : menu.Items) list << item.Caption;
  return list.join('|');
}

TEST(ReportDesigner, ActionTableMenusAndToolBar) {
  ScriptedPromptService prompts;
  TLmxReportForm form(prompts);
  // Pins the size of the whole action table, so an added or removed action has to be reflected
  // here even if it appears in no menu.
  EXPECT_EQ(ReportDesignerActions().size(), 37u);
  EXPECT_EQ(form.Action("ActEditUndo")->Caption(), QStringLiteral("Rückgängig"));
  EXPECT_EQ(form.Action("ActEditUndo")->Hint(), QStringLiteral("Änderung zurücknehmen"));
  EXPECT_EQ(form.Action("ActPreview")->ShortCuts().at(0), QKeySequence(Qt::Key_F9));
  EXPECT_EQ(form.Action("ActPrint")->ShortCuts().at(0), QKeySequence(QStringLiteral("Shift+F9")));
  EXPECT_EQ(form.Action("ActMoveRight")->ShortCuts().at(0), QKeySequence(QStringLiteral("Ctrl+Right")));
  EXPECT_EQ(form.Action("ActHeightenElement")->ShortCuts().at(0), QKeySequence(QStringLiteral("Shift+Down")));
  EXPECT_EQ(form.Action("ActToolsDBFieldsPalette")->Hint(), QStringLiteral("Pallette mit Datenfeldern ein/ausblenden"));
  ASSERT_EQ(form.MainMenu.Items.size(), 2u);
  EXPECT_EQ(form.MainMenu.Items[0].Caption, QStringLiteral("&Bearbeiten"));
  EXPECT_EQ(Joined(form.MainMenu.Items[0]), QStringLiteral("Rückgängig|-|Ausschneiden|Kopieren|Einfügen|Löschen|-|"
                                                           "Alles auswählen|-|Neue Seite|Seite löschen"));
  EXPECT_EQ(Joined(form.MainMenu.Items[1]),
            QStringLiteral("&Vorschau|&Drucken...|-|&Ausrichten|&Grösse anpassen|-|Seiten-Eigenschaften...|"
                           "&Bericht-Eigenschaften...|-|Liste der &Datenfelder anzeigen|Editor-Einstellungen..."));
  EXPECT_EQ(Joined(form.MainMenu.Items[1].Items[3]),
            QStringLiteral("An der &linken Seite|An der &Oberkante|An der &rechten Seite|An der &Unterkante|-|"
                           "Horizontal ausrichten|Vertikal ausrichten|-|Horizontal zentrieren|Vertikal zentrieren"));
  EXPECT_EQ(Joined(form.MainMenu.Items[1].Items[4]),
            QStringLiteral("&Breitestes Feld|&Schmalstes Feld|&Höchstes Feld|&Niedrigstes Feld"));
  EXPECT_EQ(form.GetToolBar(), static_cast<QWidget*>(form.ToolBar));
  // isVisibleTo asks whether the bar would show if the form were shown. The form is not shown in
  // this test, so plain isVisible would be false whatever the bar's own state.
  EXPECT_FALSE(form.ToolBar->isVisibleTo(&form));
  // The object bar: no shape and no library picture, German hints.
  QStringList hints;
  // The action's data holds the number of the insert kind, which the mouse test compares with
  // kInsertBand to find its button. Pairing number and hint catches a button whose hint and kind
  // have come apart.
  for (QAction* a : form.Designer->ObjectBar()->actions()) hints << QString::number(a->data().toInt()) + "=" + a->toolTip();
  EXPECT_EQ(hints.join('|'), QStringLiteral("0=Feld einfügen|2=Band einfügen|3=Subreport einfügen|4=Linie einfügen|"
                                            "10=Formatiertes Memo einfügen|11=Bild"));
  EXPECT_EQ(form.WindowKind, 7);
  app::TLmxFormConfiguration config;
  // Storing with true as second argument has to leave DesignFlag at 1 in the configuration.
  form.StoreConfiguration(config, true);
  EXPECT_EQ(config.DesignFlag, 1);
}

// Holds one shown form with its scripted prompts and a temporary directory for its file. form_ is
// constructed with prompts_, so prompts_ has to stay declared before it.
class ReportFormTest : public ::testing::Test {
 protected:
  ReportFormTest() {
    // Takes the place of the modal loop, so no dialog waits for a user. The return value is the
    // dialog's outcome, true for accepted. A test that sets no answer_ therefore cancels whatever
    // opens, and modals_ still counts it.
    form_.RunModal = [this](QDialog& dialog) {
      ++modals_;
      return answer_ ? answer_(dialog) : false;
    };
    // Gives the report a file name in advance, so that a save has a target and asks for none. The
    // directory disappears with the fixture.
    form_.frReport->FileName = dir_.filePath("Kunden.ber").toStdString();
    form_.resize(900, 700);
    form_.show();
  }
  ScriptedPromptService prompts_;
  TLmxReportForm form_{prompts_};
  QTemporaryDir dir_;
  std::function<bool(QDialog&)> answer_;
  int modals_ = 0;
};

TEST_F(ReportFormTest, MovesSizesAndAlignsInTheDesignersUnit) {
  ThvReportDesigner& d = *form_.Designer;
  // All three lines start at the same point. Their real positions are set below, straight on the
  // views, before anything is selected.
  TfrView* a = d.InsertAt(kInsertLine, {0, 0});
  TfrView* b = d.InsertAt(kInsertLine, {0, 0});
  TfrView* c = d.InsertAt(kInsertLine, {0, 0});
  EXPECT_EQ(modals_, 0) << "a line opens no expression dialog";
  a->SetBounds(36, 0, 64, 1);   // right edge 100
  b->SetBounds(50, 0, 100, 1);  // 150
  c->SetBounds(70, 0, 50, 1);   // 120
  d.SelectObjects({a, b, c});
  d.RebuildSelection();
  // The target is the largest right edge of the selection, here b's 50 + 100 = 150. Widths stay,
  // so a moves to x = 86 and c to x = 100.
  form_.Action("ActAlignRight")->Execute();
  EXPECT_EQ(a->x + a->dx, 150);
  EXPECT_EQ(b->x + b->dx, 150);
  EXPECT_EQ(c->x + c->dx, 150);
  // QRect::right() is left + width - 1, so the 1 is added back to compare it with x + dx. This
  // also shows that the widget was moved along with its view.
  EXPECT_EQ(d.WidgetOf(c)->geometry().right() + 1, 150);
  // Takes the widest view as the measure: b is 100 wide, so a grows from 64 to 100.
  form_.Action("ActSizeWidthMax")->Execute();
  EXPECT_EQ(a->dx, 100);
  // The smallest x of the three is b's 50, and c goes there from further right.
  form_.Action("ActAlignLeft")->Execute();
  EXPECT_EQ(c->x, 50);

  // Report units, snapping on, grid 8: a step of 8; snapping off: 1.
  d.SelectObjects({a});
  d.RebuildSelection();
  a->x = 36;
  d.SetGridSize(8);
  d.SetGridAlign(true);
  // The step equals the grid size and is added to the old position, 36 + 8 = 44. The result is not
  // rounded to a multiple of 8, which would have given 40 or 48.
  EXPECT_TRUE(form_.MoveOrSizeSelection(Qt::Key_Right, Qt::ControlModifier));
  EXPECT_EQ(a->x, 44);
  d.SetGridAlign(false);
  form_.Action("ActMoveRight")->Execute();
  EXPECT_EQ(a->x, 45);
  // Millimetres, snapping off: 36 units (10 mm) to 11 mm, 40 units.
  a->x = 36;
  d.Unit = kUnitMillimetres;
  // The adapters of the selection are built with a unit, so the selection is rebuilt after Unit
  // changes and before the next action.
  d.RebuildSelection();
  // The step is one whole display unit: 36 units show as 10 mm, one more is 11 mm, and 11 * 3.6 =
  // 39.6 is stored as 40. Adding a rounded step of 4 gives the same here but would drift over
  // several moves.
  form_.Action("ActMoveRight")->Execute();
  EXPECT_EQ(a->x, 40);
  // Has to be read before the action runs, because the expected height is worked out from the old
  // one. A height of 1 shows as 0 mm, becomes 1 mm and is stored as 4 units, since 3.6 rounds up.
  const int height = a->dy;
  form_.Action("ActHeightenElement")->Execute();
  EXPECT_EQ(a->dy, FromDisplayUnit(ToDisplayUnit(height, kUnitMillimetres) + 1, kUnitMillimetres));
  // False tells the caller that the key is none of the move or size keys, so it was not used up.
  EXPECT_FALSE(form_.MoveOrSizeSelection(Qt::Key_Home, Qt::ControlModifier));
  EXPECT_TRUE(form_.IsModified());
}

TEST_F(ReportFormTest, AnInsertedMemoAsksForItsTextAndDropsLoseTheirQuotes) {
  // Recognises the dialog by its type, so another dialog opening here would be cancelled and the
  // text check below would fail.
  answer_ = [](QDialog& dialog) {
    auto* e = dynamic_cast<TLmxReportExpressionDialog*>(&dialog);
    if (e == nullptr) return false;
    EXPECT_EQ(e->windowTitle(), QStringLiteral("Ausdruck"));
    e->Memo->setPlainText(QStringLiteral("[KUNDEN.Name]"));
    return true;
  };
  TfrView* memo = form_.Designer->InsertAt(kInsertMemo, {40, 40});
  ASSERT_NE(memo, nullptr);
  EXPECT_EQ(modals_, 1);
  EXPECT_EQ(memo->Memo, std::vector<std::string>({"[KUNDEN.Name]"}));
  // A new view becomes the selection on insertion, without a call to SelectObjects.
  ASSERT_EQ(form_.Designer->Selection().size(), 1u);
  EXPECT_EQ(form_.Designer->Selection()[0]->Published().Get("ElementType"), "Text");

  // The dragged text is taken from the palette's FieldText. The mime data passed to Drop stays
  // empty and serves as a mere argument.
  form_.Designer->DataFieldsPalette()->FieldText = "[KUNDEN.\"Ort\"]";
  QMimeData data;
  ASSERT_TRUE(form_.Designer->Surface().Drop(form_.Designer->PageDesigner(), {40, 100}, data, nullptr));
  // New views are appended to the page, so the last object is the dropped one. Its text differs
  // from what answer_ writes, which shows that the drop did not take it from the dialog.
  const TfrView& dropped = *form_.frReport->Page(0).Objects.back();
  EXPECT_EQ(dropped.Memo, std::vector<std::string>({"[KUNDEN.Ort]"}));
  EXPECT_EQ(form_.Designer->Selection()[0]->Published().Get("DataField"), "[KUNDEN.Ort]");

  // Nothing selected: the page's adapter.
  form_.Action("ActEditDeselectAll")->Execute();
  // With no view chosen the selection still has one entry. The editor options test relies on this
  // when it reads Selection()[0] without selecting anything.
  ASSERT_EQ(form_.Designer->Selection().size(), 1u);
  EXPECT_NE(dynamic_cast<TfrPageAsInspectable*>(form_.Designer->Selection()[0].get()), nullptr);
}

// "Assistent" is enabled only with an assistant; its formula replaces the
// selection, in brackets in a memo's text, as it is in a condition; the
// selection goes to it without its brackets; Cancel changes nothing.
TEST(ReportExpressionDialog, TheAssistantsFormulaReplacesTheSelection) {
  TLmxReportExpressionDialog dialog;
  EXPECT_FALSE(dialog.AssistantButton->isEnabled());
  EXPECT_EQ(dialog.AssistantButton->text(), QStringLiteral("Assistent"));
  QStringList asked;
  // The blank in front and the line break behind are deliberate input: the expected results
  // contain neither, so the dialog has to trim the formula before inserting it.
  std::optional<QString> answer = QStringLiteral(" KUNDEN.Ort\n");
  // Captures answer by reference, so the reset further down changes what the assistant returns
  // without setting it again. An empty optional stands for Cancel.
  const auto assistant = [&](const QString& text) {
    asked << text;
    return answer;
  };
  // The first setPosition places the anchor and the second moves just the caret, which selects the
  // range between them. With from equal to to there is a caret and no selection.
  const auto select = [&](int from, int to) {
    QTextCursor cursor = dialog.Memo->textCursor();
    cursor.setPosition(from);
    cursor.setPosition(to, QTextCursor::KeepAnchor);
    dialog.Memo->setTextCursor(cursor);
  };
  struct Case {
    bool Bracketed;
    const char* Text;
    int From, To;
    const char* Asked;
    const char* Result;
  };
  // In the second row the selection 5 to 17 covers the 12 characters of "[KUNDEN.Plz]". The
  // assistant is asked for "KUNDEN.Plz", and the answer goes back in brackets with " x" left
  // behind it. In the last row, a condition, "[A]" is passed on with its brackets and replaced by
  // the bare formula.
  for (const Case& c : {Case{true, "Ort: ", 5, 5, "", "Ort: [KUNDEN.Ort]"},
                        Case{true, "Ort: [KUNDEN.Plz] x", 5, 17, "KUNDEN.Plz", "Ort: [KUNDEN.Ort] x"},
                        Case{false, "KUNDEN.Plz", 0, 10, "KUNDEN.Plz", "KUNDEN.Ort"},
                        Case{false, "[A]", 0, 3, "[A]", "KUNDEN.Ort"}}) {
    SCOPED_TRACE(c.Text);
    asked.clear();
    dialog.SetAssistant(assistant, c.Bracketed);
    EXPECT_TRUE(dialog.AssistantButton->isEnabled());
    dialog.SetExpression(c.Text);
    // Has to follow SetExpression, because the positions count characters of the text just set.
    select(c.From, c.To);
    dialog.AssistantButton->click();
    // Comparing the whole list also proves that one click asks exactly once. For the first row
    // that is one question with an empty text.
    EXPECT_EQ(asked, QStringList{QString::fromUtf8(c.Asked)});
    EXPECT_EQ(dialog.GetExpression(), c.Result);
  }
  answer.reset();
  dialog.SetExpression("Ort: ");
  dialog.AssistantButton->click();
  EXPECT_EQ(dialog.GetExpression(), "Ort: ");
  // A null assistant takes the feature away again and disables the button, as in a newly built
  // dialog.
  dialog.SetAssistant(nullptr, true);
  EXPECT_FALSE(dialog.AssistantButton->isEnabled());
}

// The designer offers its assistant in the data-field dialog with the
// report's module and primary table.
TEST_F(ReportFormTest, TheDataFieldDialogOffersTheDesignersAssistant) {
  // Starts as true so that the first insertion has to set it to false. If the dialog never opened,
  // the check below would fail.
  bool enabled = true;
  answer_ = [&](QDialog& dialog) {
    auto* e = dynamic_cast<TLmxReportExpressionDialog*>(&dialog);
    if (e == nullptr) return false;
    enabled = e->AssistantButton->isEnabled();
    e->Memo->setPlainText(QStringLiteral("Name "));
    QTextCursor end = e->Memo->textCursor();
    end.movePosition(QTextCursor::End);
    // The formula goes in at the caret, so the caret is put behind "Name " first. The expected
    // text "Name [KUNDEN.Name]" depends on it.
    e->Memo->setTextCursor(end);
    // QAbstractButton::click does nothing on a disabled button, so the same answer function serves
    // both insertions.
    e->AssistantButton->click();
    return true;
  };
  ASSERT_NE(form_.Designer->InsertAt(kInsertMemo, {40, 40}), nullptr);
  EXPECT_FALSE(enabled) << "no assistant, no button";

  int calls = 0;
  // Set after the first insertion and used by the second, so the designer looks the assistant up
  // when it opens the dialog and not just once at construction.
  form_.Designer->ExpressionAssistant = [&](scripting::TCvdMelloModule* module, data::TCvdTable* primary,
                                            const QString& text) -> std::optional<QString> {
    ++calls;
    EXPECT_EQ(module, form_.HvReport->Module());
    EXPECT_EQ(primary, form_.HvReport->PrimaryDataSet());
    // Nothing is selected in the memo, so the assistant gets an empty text even though the field
    // already holds "Name ".
    EXPECT_EQ(text, QString());
    return QStringLiteral("KUNDEN.Name");
  };
  TfrView* memo = form_.Designer->InsertAt(kInsertMemo, {40, 80});
  ASSERT_NE(memo, nullptr);
  EXPECT_TRUE(enabled);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(memo->Memo, std::vector<std::string>({"Name [KUNDEN.Name]"}));
}

TEST_F(ReportFormTest, ReportOptionsChooseSelectionAndSortOrder) {
  form_.HvReport->SortOrder = "Plz";  // no such index
  form_.HvReport->Selection = "Ort = 'Berlin'";
  // -2 means the answer function never ran, -1 that the list had no current entry and 0 that it
  // had one. Expecting -1 therefore also proves that the dialog opened.
  int selected = -2;
  answer_ = [&](QDialog& dialog) {
    auto* o = dynamic_cast<TLmxReportOptionsDialog*>(&dialog);
    EXPECT_EQ(o->windowTitle(), QStringLiteral("Bericht-Eigenschaften"));
    EXPECT_EQ(o->Memo->toPlainText(), QStringLiteral("Ort = 'Berlin'"));
    EXPECT_EQ(o->SortOrderList->topLevelItemCount(), 2);
    EXPECT_EQ(o->SortOrderList->topLevelItem(1)->text(1), QStringLiteral("Nur markierte Datensätze"));
    selected = o->SortOrderList->currentItem() == nullptr ? -1 : 0;
    o->Memo->setPlainText(QStringLiteral("Ort = 'München'"));
    // Choosing the second entry, the one for marked records, is stored as the sort order
    // "Markierung".
    o->SortOrderList->setCurrentItem(o->SortOrderList->topLevelItem(1));
    return true;
  };
  form_.Action("ActReportOptions")->Execute();
  EXPECT_EQ(selected, -1) << "no entry selected for an unknown sort order";
  // The dialog works with Unicode while the report keeps its texts in the ANSI code page, so the
  // umlaut is the single byte FC here.
  EXPECT_EQ(form_.HvReport->Selection, "Ort = 'M\xFCnchen'");
  EXPECT_EQ(form_.HvReport->SortOrder, "Markierung");
  EXPECT_TRUE(form_.IsModified());

  // Without a table the list still has its two fixed entries, so the one added here has index 2.
  // The lookup ignores case, an empty sort order means the first entry, and an unknown one gives
  // -1, which the dialog shows as no selection.
  std::vector<TSortOrderEntry> entries = SortOrderEntries(nullptr);
  entries.push_back({"Name", "Name;Vorname"});
  EXPECT_EQ(SortOrderIndex(entries, "name"), 2);
  EXPECT_EQ(SortOrderIndex(entries, ""), 0);
  EXPECT_EQ(SortOrderIndex(entries, "Plz"), -1);
}

TEST_F(ReportFormTest, RunsSaveFirstAndTheCloseQuestionSavesOrDiscards) {
  std::vector<std::string> runs;
  // Stands in for the actual run and records which kind was asked for, so the order of runs can be
  // compared at the end.
  form_.OnRunReport = [&](TLmxReportForm&, bool preview, bool debug) {
    runs.push_back(std::string(preview ? "preview" : "print") + (debug ? "+debug" : ""));
  };
  form_.Designer->InsertAt(kInsertLine, {10, 10});
  ASSERT_TRUE(form_.IsModified());
  // The answer No stops the run here, whereas in the close question further down No discards the
  // changes and lets the window go.
  prompts_.Expect(TModalResult::No);
  EXPECT_FALSE(form_.RunReport(true, false)) << "refusing to save cancels the run";
  EXPECT_TRUE(runs.empty());
  prompts_.Expect(TModalResult::Yes);
  form_.Action("ActPreview")->Execute();
  EXPECT_FALSE(form_.IsModified());
  EXPECT_TRUE(QFile::exists(dir_.filePath("Kunden.ber")));
  // The report was saved for the preview and not changed since, so neither this run nor the next
  // may ask. No answer is queued for them.
  form_.Action("ActPrint")->Execute();
  form_.Action("ActDebug")->Execute();
  EXPECT_EQ(runs, std::vector<std::string>({"preview", "print", "preview+debug"}));
  EXPECT_EQ(prompts_.AnswersLeft(), 0u);
  // Only the saved file is left: no temporary file beside it.
  EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files), QStringList({"Kunden.ber"}));

  // The name appears in the close question, which the last check looks for as "Kunden speichern?".
  form_.ElementName = QStringLiteral("Kunden");
  form_.Designer->InsertAt(kInsertLine, {10, 30});
  prompts_.Expect(TModalResult::Cancel);
  EXPECT_FALSE(form_.FormCloseQuery());
  prompts_.Expect(TModalResult::No);
  // No both allows the close and clears the modified state, so a second close query would have no
  // change to ask about.
  EXPECT_TRUE(form_.FormCloseQuery());
  EXPECT_FALSE(form_.IsModified());
  EXPECT_NE(prompts_.Prompts().back().find("Kunden speichern?"), std::string::npos);
}

TEST_F(ReportFormTest, EditorOptionsSetGridAndUnit) {
  answer_ = [](QDialog& dialog) {
    auto* o = dynamic_cast<TLmxEditorOptionsDialog*>(&dialog);
    EXPECT_EQ(o->windowTitle(), QStringLiteral("Berichteditor-Einstellungen"));
    // The dialog opens with the designer's current grid, which is 4 by default. The tests that
    // insert at odd positions count on that value.
    EXPECT_TRUE(o->Grid4->isChecked());
    // Checking one radio button unchecks its neighbours, so Grid4 needs no call of its own.
    o->Grid18->setChecked(true);
    o->SnapToGrid->setChecked(false);
    o->UnitMillimetres->setChecked(true);
    return true;
  };
  form_.Action("ActEditorOptions")->Execute();
  EXPECT_EQ(form_.Designer->GridSize(), 18);
  EXPECT_FALSE(form_.Designer->GridAlign());
  EXPECT_EQ(form_.Designer->Unit, kUnitMillimetres);
  // GetName takes the caption in and out: it starts as the property's name and the adapter
  // overwrites it with the German label. With nothing selected the page's adapter answers.
  std::string caption = "MarginTop";
  form_.Designer->Selection()[0]->GetName("MarginTop", caption);
  EXPECT_EQ(caption, "SeitenrandOben");
}

TEST_F(ReportFormTest, TheInspectorShowsTheSelectionAndStoresInTheUnit) {
  // Held by a pointer so that it can be destroyed before the form at the end of the test.
  auto inspector = std::make_unique<ui::TInspectorGrid>();
  form_.SetInspector(inspector.get());
  EXPECT_EQ(inspector->ValueText(QStringLiteral("Orientation")), QStringLiteral("Hochformat"));
  // Cancelling the expression dialog does not undo the insertion: both memos are used below.
  answer_ = [](QDialog&) { return false; };
  TfrView* a = form_.Designer->InsertAt(kInsertMemo, {36, 36});
  TfrView* b = form_.Designer->InsertAt(kInsertMemo, {36, 72});
  form_.Designer->Unit = kUnitMillimetres;
  form_.Designer->SelectObjects({a, b});
  form_.Designer->RebuildSelection();
  // The views were selected by code, so the form is told to pass the new selection on to the
  // inspector.
  form_.SelectionChanged();
  EXPECT_EQ(inspector->ValueText(QStringLiteral("Left")), QStringLiteral("10"));
  EXPECT_EQ(inspector->ValueText(QStringLiteral("Top")), QString()) << "the two differ";
  // One entry is written to both selected memos, converted on the way: 25 mm * 3.6 = 90 units.
  EXPECT_TRUE(inspector->SetValueText(QStringLiteral("Left"), QStringLiteral("25")));
  EXPECT_EQ(a->x, 90);
  EXPECT_EQ(b->x, 90);
  EXPECT_FALSE(inspector->SetValueText(QStringLiteral("Left"), QStringLiteral("weit")));
  // While the inspector's editor has the focus, delete acts on its text.
  auto* editor = new QLineEdit(inspector.get());
  editor->setText(QStringLiteral("1234"));
  // With the caret in front, deleting removes the 1, so "234" shows that the action acted on the
  // editor's text.
  editor->setCursorPosition(0);
  inspector->show();
  inspector->activateWindow();
  editor->setFocus();
  QApplication::processEvents();
  // An assertion and not a mere expectation: without the focus in the editor, the delete action
  // would be aimed at the selected memos instead.
  ASSERT_EQ(QApplication::focusWidget(), editor);
  form_.Action("ActEditDelete")->Execute();
  EXPECT_EQ(editor->text(), QStringLiteral("234"));
  EXPECT_EQ(form_.frReport->Page(0).Objects.size(), 2u) << "the report keeps its views";
  // Takes the focus out of the inspector before it is destroyed, so the editor inside it is not
  // the focus widget at that moment.
  form_.activateWindow();
  form_.setFocus();
  QApplication::processEvents();
  // The inspector may go first: the window forgets it.
  inspector.reset();
  // Both calls would normally update the inspector. They have to work after its destruction,
  // without reaching for the old pointer.
  form_.SelectionChanged();
  form_.ObjectModified();
}

void Mouse(QWidget* widget, QEvent::Type type, QPoint local, QPoint global) {
  // Follows Qt's rule for mouse events: the cause of a move is no button while the left one is
  // still reported as held, and after a release none is held.
  const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
  QMouseEvent event(type, QPointF(local), QPointF(global), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                    buttons, Qt::NoModifier);
  QApplication::sendEvent(widget, &event);
}

// With the mouse: the object bar's band, a click on the page, then a drag
// of the band; the view follows the widget and the inspector's selection
// follows the click.
TEST_F(ReportFormTest, TheMouseInsertsAndMovesThroughTheSurface) {
  QWidget* page = form_.Designer->PageDesigner();
  int changes = 0;
  // Keeps the handler the form installed and calls it from the counter, so that the form goes on
  // reacting to selection changes.
  const auto selectionChanged = form_.Designer->OnSelectionChanged;
  form_.Designer->OnSelectionChanged = [&] {
    ++changes;
    selectionChanged();
  };
  for (QAction* a : form_.Designer->ObjectBar()->actions())
    if (a->data().toInt() == kInsertBand) a->trigger();
  const QPoint origin = page->mapToGlobal(QPoint(0, 0));
  // A press at y = 201 gives a band at y = 200, the nearest line of the default grid of 4.
  Mouse(page, QEvent::MouseButtonPress, {50, 201}, origin + QPoint(50, 201));
  Mouse(page, QEvent::MouseButtonRelease, {50, 201}, origin + QPoint(50, 201));
  ASSERT_EQ(form_.frReport->Page(0).Objects.size(), 1u);
  TfrView& band = *form_.frReport->Page(0).Objects[0];
  EXPECT_EQ(band.y, 200);
  // Inserting by click has to report the new selection once, not once for the press and again for
  // the release.
  EXPECT_EQ(changes, 1);
  ASSERT_EQ(form_.Designer->Selection().size(), 1u);
  EXPECT_EQ(form_.Designer->Selection()[0]->Published().Get("ElementType"), "Band");

  QWidget* widget = form_.Designer->WidgetOf(&band);
  const QPoint start = widget->mapToGlobal(QPoint(100, 10));
  Mouse(widget, QEvent::MouseButtonPress, {100, 10}, start);
  // The offsets count from the start point and not from the previous step. 20 and then 40 move the
  // band from 200 to 240; added up as steps they would give 260.
  Mouse(widget, QEvent::MouseMove, {100, 30}, start + QPoint(0, 20));
  Mouse(widget, QEvent::MouseMove, {100, 50}, start + QPoint(0, 40));
  Mouse(widget, QEvent::MouseButtonRelease, {100, 50}, start + QPoint(0, 40));
  EXPECT_EQ(band.y, 240) << "the view follows the dragged widget";
  EXPECT_EQ(widget->y(), 240);
  form_.Action("ActEditUndo")->Execute();
  // Reads the object from the page again instead of through band, so the check does not depend on
  // undo keeping the same object.
  EXPECT_EQ(form_.frReport->Page(0).Objects[0]->y, 200) << "undo takes the move back";
}

TEST(ReportDesigner, DefaultsAreStoredUnderTheLibrarysKey) {
  QTemporaryDir dir;
  os::TUserRegistry registry(dir.filePath("registry.ini").toStdString());
  WriteReportDesignerDefaults(registry);
  const std::string key = "Software\\Halvorn\\CorvoDB Studio 4\\ReportDesigner\\Form\\ThvReportDesigner";
  int32_t position = 0;
  // Both start as the opposite of the expected value, so a read that leaves them untouched is
  // noticed.
  bool titles = false, gray = true;
  EXPECT_TRUE(registry.ReadInteger(key, "PagePosition", position));
  EXPECT_EQ(position, 3);
  EXPECT_TRUE(registry.ReadBool(key, "BandTitles", titles));
  EXPECT_TRUE(titles);
  EXPECT_TRUE(registry.ReadBool(key, "GrayButtons", gray));
  EXPECT_FALSE(gray);
  // The list is compared in order and in full, so a further default or another order of names has
  // to be entered here.
  EXPECT_EQ(registry.ValueNames(key), (std::vector<std::string>{"GrayButtons", "EditAfterInsert", "PagePosition",
                                                               "BandTitles", "LocalizedPropNames", "DisableUndo"}));
}

// ----- the designer and the model build the same report ------------------------------------

QString Tool(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  // False covers both a program that could not be started and one still running after 30 seconds.
  // The empty text then makes the caller's check fail.
  if (!process.waitForFinished(30000)) return {};
  return QString::fromUtf8(process.readAllStandardOutput());
}

std::string Prepared(ThvReport& hv, TfrReport& report, const std::string& pdf) {
  // The first argument turns units per millimetre into units per inch, 3.6 * 25.4 = 91.44. The
  // engine has to be attached before Prepare.
  TfrEngine engine(std::make_shared<print::TDeviceMetrics>(kUnitsPerMm * 25.4, 600, 600));
  report.SetEngine(&engine);
  hv.Prepare();
  TPdfExport().Export(report, pdf);
  const std::string dump = DumpReport(report) + "pages=" + std::to_string(report.Prepared()->Count());
  // The engine is a local object, so the report has to drop its pointer before this function
  // returns.
  report.SetEngine(nullptr);
  return dump;
}

TEST_F(ReportFormTest, AReportBuiltInTheDesignerEqualsTheSameReportBuiltThroughTheModel) {
  QImage image(8, 8, QImage::Format_RGB32);
  image.fill(Qt::red);
  const QString bmp = dir_.filePath("bild.bmp");
  ASSERT_TRUE(image.save(bmp, "BMP"));
  // The model's picture is built from these bytes, the same ones the picture editor loads, so that
  // both saved reports can match exactly.
  QFile bmpFile(bmp);
  ASSERT_TRUE(bmpFile.open(QIODevice::ReadOnly));
  const QByteArray bmpBytes = bmpFile.readAll();

  // Through the designer: a title band, a memo with an expression, a
  // picture, the two aligned left, a selection.
  ThvReportDesigner& d = *form_.Designer;
  // Answers the designer's question for the band type, which does not go through answer_.
  d.OnChooseBandType = [](TfrBandType& type) {
    type = TfrBandType::btReportTitle;
    return true;
  };
  answer_ = [](QDialog& dialog) {
    if (auto* e = dynamic_cast<TLmxReportExpressionDialog*>(&dialog)) {
      e->Memo->setPlainText(QStringLiteral("Seite [PAGE#] von [TOTALPAGES]"));
      return true;
    }
    if (auto* o = dynamic_cast<TLmxReportOptionsDialog*>(&dialog)) {
      o->Memo->setPlainText(QStringLiteral("Ort = 'Berlin'"));
      return true;
    }
    return false;
  };
  ASSERT_NE(d.InsertAt(kInsertBand, {10, 101}), nullptr);
  // Lies inside the title band, which reaches from 100 to 140, as does the picture at y = 112.
  TfrView* memo = d.InsertAt(kInsertMemo, {40, 108});
  ASSERT_NE(memo, nullptr);
  TfrView* picture = d.InsertAt(kInsertAddIn + 1, {201, 112});
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->ClassName(), "TLmxPictureView");
  // The prompt service also answers file choices: this entry is the path the picture editor
  // receives.
  prompts_.Expect(QStringList{bmp});
  bool enableDefault = true;
  // The picture was inserted last and is thus the selection, so its adapter is the first entry.
  ASSERT_TRUE(form_.Designer->Selection().at(0)->CallEditor("Picture", enableDefault));
  d.SelectObjects({memo, picture});
  d.RebuildSelection();
  // The picture was dropped at x = 201 and moves to the memo's 40, which is the x the model gives
  // it below.
  form_.Action("ActAlignLeft")->Execute();
  form_.Action("ActReportOptions")->Execute();
  prompts_.Expect(TModalResult::Yes);
  // The run saves first, and the file it leaves is what the rest of the test loads.
  ASSERT_TRUE(form_.RunReport(true, false));
  const std::string file = dir_.filePath("Kunden.ber").toStdString();

  // Through the model.
  db::TComponent owner;
  TfrReport& model = owner.Own(std::make_unique<TfrReport>(&owner));
  ThvReport hv;
  hv.SetReport(&model);
  TfrPage& page = model.AddPage();
  auto& band = page.Add(std::make_unique<TfrBandView>());
  // Has to equal the name the designer generates, because names are part of the saved bytes. The
  // same goes for Memo1 and Picture1.
  band.Name = "Band1";
  band.BandType = TfrBandType::btReportTitle;
  // Mirrors what the designer does with the insertion at {10, 101}: full page width from x = 0, y
  // on the grid at 100.
  band.SetBounds(0, 100, page.PageWidthUnits(), 40);
  auto& m = page.Add(std::make_unique<TfrMemoView>());
  m.Name = "Memo1";
  // 90 by 18 is the size a memo gets when inserted without dragging; the picture below has the
  // same.
  m.SetBounds(40, 108, 90, 18);
  m.Memo = {"Seite [PAGE#] von [TOTALPAGES]"};
  auto& p = page.Add(std::make_unique<TLmxPictureView>());
  p.Name = "Picture1";
  p.SetBounds(40, 112, 90, 18);
  p.Picture = image::TPicture::FromBytes(std::vector<uint8_t>(bmpBytes.begin(), bmpBytes.end()));
  hv.Selection = "Ort = 'Berlin'";
  const std::string modelFile = dir_.filePath("Modell.ber").toStdString();
  hv.SaveToFile(modelFile);

  // Reloaded in a new window and prepared, both equal.
  TLmxReportForm again(prompts_);
  again.LoadReport(file);
  EXPECT_FALSE(again.IsModified());
  EXPECT_EQ(again.HvReport->Selection, "Ort = 'Berlin'");
  db::TComponent owner2;
  TfrReport& reloaded = owner2.Own(std::make_unique<TfrReport>(&owner2));
  ThvReport hv2;
  hv2.SetReport(&reloaded);
  hv2.LoadFromFile(modelFile);
  // Both sides are loaded from their files and saved again, so this compares what survives a round
  // trip, down to the byte.
  EXPECT_EQ(again.HvReport->SaveToBytes(), hv2.SaveToBytes());
  const std::string pdf = dir_.filePath("Kunden.pdf").toStdString();
  const std::string designed = Prepared(*again.HvReport, *again.frReport, pdf);
  const std::string built = Prepared(hv2, reloaded, dir_.filePath("Modell.pdf").toStdString());
  EXPECT_EQ(designed, built);
  EXPECT_NE(designed.find("pages=1"), std::string::npos) << designed;
  // The final "-" makes pdftotext write to standard output, which is where Tool reads the text.
  const QString text = Tool(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), QString::fromStdString(pdf),
                                                          QStringLiteral("-")});
  // Both placeholders have to be resolved, [PAGE#] and [TOTALPAGES] to 1, and the text has to be
  // readable in the PDF.
  EXPECT_TRUE(text.contains(QStringLiteral("Seite 1 von 1"))) << text.toStdString();
}

}  // namespace
}  // namespace cvd::reports

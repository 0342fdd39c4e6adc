// The module and job windows' tool bars show pictures, not captions: each
// button's entry has the picture its command stands for, and its hint (the
// window's own one where it has one) as the tool tip.
#include <gtest/gtest.h>

#include <QtGui/QIcon>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QToolButton>

#include <map>
#include <string>

#include "app/source/job_form.h"
#include "app/source/module_form.h"
#include "platform/ui/testing/fakes.h"

namespace cvd::design {
namespace {

using ui::TToolPicture;

// Compares the tool bars of the module and job windows with tables written out in the tests. Each
// test builds its form and hands ExpectButtons the bar, the rows of the form's own picture table
// and a map of expected values keyed by the action's object name. For each button the helper
// checks the table row, the pixels of the icon and the tool tip. The loop finds buttons nobody
// expects, and the counts after it find those that are absent.
struct TExpected {
  TToolPicture Picture;
  const char* ToolTip;
};

// Renders the icon at 20 pixels, the size also given to PaintToolPicture, and converts it to one
// fixed format, so that a different storage format cannot make equal pictures compare unequal.
QImage Shown(const QAction& entry) {
  return entry.icon().pixmap(20, 20).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Every button of Bar in order: its entry's name, picture and tool tip.
void ExpectButtons(QToolBar& bar, std::span<const TSourceToolPicture> rows,
                   const std::map<std::string, TExpected>& expected) {
  bar.show();
  std::map<std::string, TToolPicture> table;
  // Of two rows with the same entry name the later one wins here; the comparison of rows.size() at
  // the end still notices the extra row.
  for (const TSourceToolPicture& row : rows) table[std::string(row.Entry)] = row.Picture;
  size_t buttons = 0;
  std::vector<QImage> seen;
  for (QAction* entry : bar.actions()) {
    // Separators are actions of the bar too, but have no picture and are not counted.
    if (entry->isSeparator()) continue;
    ++buttons;
    const std::string name = entry->objectName().toStdString();
    const auto want = expected.find(name);
    // A failed ASSERT returns from this helper at once, which keeps the end iterator from being
    // dereferenced below. It does not by itself stop the calling test.
    ASSERT_NE(want, expected.end()) << name;
    EXPECT_EQ(table[name], want->second.Picture) << name;
    ASSERT_FALSE(entry->icon().isNull()) << name;
    const QImage shown = Shown(*entry);
    EXPECT_EQ(shown, ui::PaintToolPicture(want->second.Picture, 20).convertToFormat(QImage::Format_ARGB32_Premultiplied))
        << name;
    // Each picture is compared with those of the buttons before it, so two commands that look
    // alike fail even if both match their own table row.
    for (const QImage& other : seen) EXPECT_NE(shown, other) << name;
    seen.push_back(shown);
    // widgetForAction returns a plain QWidget pointer; the cast gives null when the bar shows the
    // action with something other than a tool button.
    auto* button = qobject_cast<QToolButton*>(bar.widgetForAction(entry));
    ASSERT_NE(button, nullptr) << name;
    EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonIconOnly) << name;
    EXPECT_EQ(entry->toolTip(), QString::fromUtf8(want->second.ToolTip)) << name;
  }
  // Names found in the loop are all expected ones, so an equal count means that no button is
  // absent.
  EXPECT_EQ(buttons, expected.size());
  EXPECT_EQ(rows.size(), expected.size());
}

TEST(SourceToolPictures, ModuleWindowButtons) {
  ui::testing::ScriptedPromptService prompts;
  TLmxModuleForm form(prompts);
  // The map is looked up by name, so the order of these entries does not matter and the order of
  // buttons on the bar is not checked. A new button needs an entry here as well as a row in the
  // form's table.
  ExpectButtons(*form.ToolBar, ModuleToolPictures(),
                {
                    {"ActModulePrint", {TToolPicture::Print, "Modul drucken"}},
                    {"ActEditUndo", {TToolPicture::Undo, "Letzte Aktion rückgängig machen"}},
                    {"ActEditRedo", {TToolPicture::Redo, "letzte Aktion wiederherstellen"}},
                    {"ActEditCut", {TToolPicture::Cut, "Ausgewählten Bereich in die Zwischenablage verschieben"}},
                    {"ActEditCopy", {TToolPicture::Copy, "Ausgewählten Bereich in die Zwischenablage kopieren"}},
                    {"ActEditPaste", {TToolPicture::Paste, "Inhalt der Zwischenablage einfügen"}},
                    {"ActEditDelete", {TToolPicture::Delete, "Den ausgewählten Bereich löschen"}},
                    {"ActSearchFind", {TToolPicture::SearchByCondition, "Text suchen"}},
                    {"ActSearchFindNext", {TToolPicture::FindNext, "Text nochmals suchen"}},
                    {"ActSearchReplace", {TToolPicture::SearchReplace, "Text suchen und ersetzen"}},
                    {"ActModuleCompile", {TToolPicture::Compile, "Modul übersetzen"}},
                    {"ActModuleRunProcedure", {TToolPicture::RunProcedure, "Prozedur starten"}},
                });
}

// Ten of the eleven pictures also appear in the module window, but under other entry names and
// mostly with other tool tips, so the two expected tables cannot be merged.
TEST(SourceToolPictures, JobWindowButtons) {
  ui::testing::ScriptedPromptService prompts;
  TLmxJobForm form(prompts);
  ExpectButtons(*form.ToolBar, JobToolPictures(),
                {
                    {"EditUndoAct", {TToolPicture::Undo, "Letzte Aktion zurücknehmen"}},
                    {"EditRedoAct", {TToolPicture::Redo, "Letzte Aktion wiederherstellen"}},
                    {"EditCutAct", {TToolPicture::Cut, "Markierten Text ausschneiden"}},
                    {"EditCopyAct", {TToolPicture::Copy, "Markierten Text kopieren"}},
                    {"EditPasteAct", {TToolPicture::Paste, "Text einfügen"}},
                    {"EditDeleteAct", {TToolPicture::Delete, "Markierten Text löschen"}},
                    {"FindAct", {TToolPicture::SearchByCondition, "Text suchen"}},
                    {"FindNextAct", {TToolPicture::FindNext, "Weitersuchen"}},
                    {"ReplaceAct", {TToolPicture::SearchReplace, "Text Suchen und Ersetzen"}},
                    {"CompileButton", {TToolPicture::Compile, "Compiles the module"}},
                    {"PreviewAct", {TToolPicture::PrintPreview, "Datenbankjob in die Druckvorschau ausgeben"}},
                });
}

}  // namespace
}  // namespace cvd::design

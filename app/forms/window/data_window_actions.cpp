// The data window's actions wired to their commands and their states.
#include "app/forms/window/data_window.h"
#include "app/forms/window/data_window_parts.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QTableView>
#include <QtWidgets/QTextEdit>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>

#include "app/forms/window/calc_fields.h"
#include "app/forms/window/data_window_script.h"
#include "app/forms/controls/control_factory.h"
#include "app/forms/controls/data_grid.h"
#include "app/forms/controls/controls_unit.h"
#include "app/forms/controls/image.h"
#include "app/forms/controls/labels.h"
#include "app/forms/controls/link_edits.h"
#include "app/forms/controls/mask_control.h"
#include "app/forms/controls/structure.h"
#include "app/model/form/field_io.h"
#include "app/model/form/form_file.h"
#include "app/model/form/lmx_mask.h"
#include "app/model/form/mask_element.h"
#include "app/forms/window/menu_builder.h"
#include "app/forms/window/search_commands.h"
#include "app/forms/window/window_macros.h"
#include "app/forms/window/window_modes.h"
#include "data/components/database.h"
#include "data/components/table.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/language/objects/mello_pars.h"
#include "engine/language/objects/script_objects.h"
#include "engine/session/api/cvd_eng.h"
#include "modules/scripting/scripting.h"
#include "platform/db/fields.h"
#include "platform/os/text_codec.h"
#include "platform/ui/core/application.h"
#include "platform/ui/core/clipboard.h"
#include "platform/ui/core/modal_loop.h"
#include "platform/ui/core/fonts.h"
#include "platform/ui/core/prompt_service.h"
#include "platform/ui/dbaware/dataset_table_model.h"

namespace cvd::window {

// ----- actions ------------------------------------------------------------------

TDataWindowCommands::TDataWindowCommands(TLmxDataWindow& window)
    : w_(window),
      actions_(MakeRecordActions()),
      resource_(BuildDataWindowResource(window, actions_)) {
  // Design mode is the starting state: userMode_ is 0 and the shown tool bar and menu are the
  // NoUserMode ones. currentMenu_ points into resource_, so resource_ must stay in place as long
  // as the pointer is used. The initializers run in declaration order, which has actions_ ready
  // before the resource is built over it.
  actionList_ = actions_.List();
  currentToolBar_ = resource_.NoUserModeToolBar;
  currentMenu_ = &resource_.NoUserModeMenu;
  TLmxMenuBuilder::AssignMenuTags(resource_.NoUserModeMenu);
  TLmxMenuBuilder::AssignMenuTags(resource_.UserModeMenuStandard);
  TLmxMenuBuilder::AssignToolBarTags(resource_.UserModeToolBarStandardModel);
}

// The lambdas behind both connections capture this object, while their Qt context is the window
// and the focus signal comes from the application. Cutting them here keeps a late focus or
// selection change from calling into a destroyed object. Disconnecting a connection that was never
// made does nothing.
TDataWindowCommands::~TDataWindowCommands() {
  QObject::disconnect(focusWatch_);
  QObject::disconnect(editorSelection_);
}

// An unknown name throws std::logic_error instead of yielding null, so a misspelled name in
// WireActions shows up while the window is being wired, not when the command is first used.
cvd::ui::TUiAction& TDataWindowCommands::Action(std::string_view name) const {
  cvd::ui::TUiAction* action = actions_.Find(name);
  if (action == nullptr) throw std::logic_error("no action " + std::string(name));
  return *action;
}

// Wiring a name a second time replaces its earlier handler. The wrapper touches this object after
// the handler returns, so a handler must not destroy the window or its commands. If the handler
// throws, the states are not updated.
void TDataWindowCommands::On(const char* name, std::function<void()> handler) {
  // The enable states follow every command, as the idle pass would.
  Action(name).OnExecute = [this, handler = std::move(handler)](cvd::ui::TUiAction&) {
    handler();
    UpdateActions();
  };
}

void TDataWindowCommands::Information(const QString& text) {
  w_.env_.Prompts.MessageBox(text, QStringLiteral("Information"), ui::TMessageButtons::Ok,
                             ui::TMessageIcon::Information);
}

void TDataWindowCommands::ShowNotAvailable() {
  w_.env_.Prompts.MessageBox(QString::fromUtf8(kNotAvailableText), QString(),
                             ui::TMessageButtons::Ok, ui::TMessageIcon::None);
}

// An empty std::function stands for a tool the frame does not supply. Calling it would throw
// std::bad_function_call, so the user gets the notice instead.
void TDataWindowCommands::RunTool(const std::function<void(TLmxDataWindow&)>& tool) {
  if (!tool) {
    ShowNotAvailable();
    return;
  }
  tool(w_);
}

// Without a main form there is no receiver, and the message is dropped silently.
void TDataWindowCommands::Post(int message, std::intptr_t w, std::intptr_t l) {
  if (w_.env_.MainForm != nullptr)
    ui::TApplication::PostUserMessage(w_.env_.MainForm, message, w, l);
}

// Works directly on the text widget that has the keyboard focus, told apart by its Qt class. Which
// must be Copy, Cut, Delete, Paste or Undo, spelled exactly so; other text falls through all
// branches without effect.
void TDataWindowCommands::ClipboardCommand(const char* which) {
  const std::string command = which;
  QWidget* focus = QApplication::focusWidget();
  // The focus widget belongs to the whole application and may sit in another window, whose text
  // must not be changed from here.
  if (focus == nullptr || !w_.isAncestorOf(focus)) return;
  const bool editable = w_.State().EditMode || w_.State().AppendMode;
  auto* line = qobject_cast<QLineEdit*>(focus);
  auto* plain = qobject_cast<QPlainTextEdit*>(focus);
  auto* rich = qobject_cast<QTextEdit*>(focus);
  if (line == nullptr && plain == nullptr && rich == nullptr) return;
  // The three classes do not derive from one another, so exactly one of the pointers is set at
  // this point and the last branch may use rich unchecked.
  QString selected = line != nullptr    ? line->selectedText()
                     : plain != nullptr ? plain->textCursor().selectedText()
                                        : rich->textCursor().selectedText();
  // QTextCursor returns paragraph breaks as U+2029, not as line feeds. Two selected paragraphs "a"
  // and "b" therefore reach the clipboard as "a", CR LF, "b".
  selected.replace(QChar(0x2029), QStringLiteral("\r\n"));
  // QLineEdit::del removes the selection, but with nothing selected it removes the character right
  // of the cursor. Callers therefore check that the selection is not empty before they call this.
  auto clear = [&] {
    if (line != nullptr)
      line->del();
    else if (plain != nullptr)
      plain->textCursor().removeSelectedText();
    else
      rich->textCursor().removeSelectedText();
  };
  if (command == "Copy") {
    // With nothing selected the previous clipboard content stays.
    if (!selected.isEmpty()) w_.env_.Clipboard.SetText(selected);
  } else if (command == "Cut") {
    if (!editable || selected.isEmpty()) return;
    // The text goes to the clipboard before it is removed from the editor; if the clipboard call
    // throws, the editor still holds it.
    w_.env_.Clipboard.SetText(selected);
    clear();
  } else if (command == "Delete") {
    if (editable && !selected.isEmpty()) clear();
  } else if (command == "Paste") {
    if (!editable) return;
    // A dataset that is still browsing is put into edit state before the text changes, provided
    // AutoEdit is set. One already editing or inserting is left as it is.
    if (w_.dataSource_.AutoEdit && w_.dataSet_ && w_.dataSet_->State() == TDataSetState::dsBrowse)
      w_.dataSet_->Edit();
    const QString text = w_.env_.Clipboard.Text();
    // Each of these inserts at the cursor and replaces a selection if there is one.
    if (line != nullptr)
      line->insert(text);
    else if (plain != nullptr)
      plain->insertPlainText(text);
    else
      rich->insertPlainText(text);
  } else if (command == "Undo") {
    if (line != nullptr)
      line->undo();
    else if (plain != nullptr)
      plain->undo();
    else
      rich->undo();
  }
}

namespace {

// The text editor Focus is, with whether it has a selection.
struct TFocusedEditor {
  bool Editor = false;
  // True only together with Editor; the default value, both false, means that the focus is on no
  // text editor.
  bool Selection = false;
};
TFocusedEditor FocusedEditor(QWidget* focus) {
  if (auto* line = qobject_cast<QLineEdit*>(focus)) return {true, line->hasSelectedText()};
  if (auto* plain = qobject_cast<QPlainTextEdit*>(focus)) return {true, plain->textCursor().hasSelection()};
  if (auto* rich = qobject_cast<QTextEdit*>(focus)) return {true, rich->textCursor().hasSelection()};
  return {};
}

}  // namespace

// Copy needs just a selection, cut and delete need a selection and a record mode that allows
// editing, and paste needs such a mode and an editor. With text selected while neither edit nor
// append mode is on, only copy is enabled; in edit mode with a bare cursor, only paste is.
void TDataWindowCommands::UpdateClipboardCommands() {
  QWidget* focus = QApplication::focusWidget();
  // A focus outside this window counts as no editor, which disables all four commands.
  const TFocusedEditor editor =
      focus != nullptr && w_.isAncestorOf(focus) ? FocusedEditor(focus) : TFocusedEditor{};
  const bool editable = w_.State().EditMode || w_.State().AppendMode;
  Action("ActEditCopy").SetEnabled(editor.Selection);
  Action("ActEditCut").SetEnabled(editable && editor.Selection);
  Action("ActEditDelete").SetEnabled(editable && editor.Selection);
  Action("ActEditPaste").SetEnabled(editable && editor.Editor);
}

// Keeps at most one selection connection. The old one is cut first, even if the new focus is no
// editor of this window; otherwise each editor once visited would go on triggering updates.
void TDataWindowCommands::WatchEditor(QWidget* focus) {
  QObject::disconnect(editorSelection_);
  editorSelection_ = {};
  if (focus != nullptr && w_.isAncestorOf(focus)) {
    auto update = [this] { UpdateClipboardCommands(); };
    if (auto* line = qobject_cast<QLineEdit*>(focus))
      editorSelection_ = QObject::connect(line, &QLineEdit::selectionChanged, &w_, update);
    else if (auto* plain = qobject_cast<QPlainTextEdit*>(focus))
      editorSelection_ = QObject::connect(plain, &QPlainTextEdit::selectionChanged, &w_, update);
    else if (auto* rich = qobject_cast<QTextEdit*>(focus))
      editorSelection_ = QObject::connect(rich, &QTextEdit::selectionChanged, &w_, update);
  }
  // Moving the focus need not change any selection, so the states are computed here at once
  // instead of waiting for the new editor's signal.
  UpdateClipboardCommands();
}

// Must run once per object: a second call would overwrite focusWatch_, and the destructor could
// then no longer cut the first focus connection.
void TDataWindowCommands::WireActions() {
  focusWatch_ = QObject::connect(qApp, &QApplication::focusChanged, &w_,
                                 [this](QWidget*, QWidget* now) { WatchEditor(now); });
  // Sets the starting states, since focusChanged reports only later changes.
  UpdateClipboardCommands();
  // Records.
  // The commands keep one record mode at a time.
  On("ActEditAppendRecords", [this] { w_.Presenter().ToggleAppendMode(); });
  On("ActEditEditRecords", [this] { w_.Presenter().ToggleEditMode(); });
  On("ActEditCloneRecord", [this] { w_.Records().CloneRecord(); });
  On("ActEditAddLinkedRecords", [this] {
    // The focused link or relation field chooses its records itself.
    ILmxMaskControl* focused = controls::FindMaskControl(QApplication::focusWidget());
    auto* relation = dynamic_cast<controls::TLmxDBRelationEdit*>(focused);
    auto* lookup = dynamic_cast<controls::TLmxDBLookupTableEdit*>(focused);
    // Both casts give null for a null control, so a missing focus ends in the same message as a
    // focus in some other kind of field.
    if ((!w_.State().EditMode && !w_.State().AppendMode) ||
        (relation == nullptr && lookup == nullptr)) {
      Information(QString::fromUtf8("Um diesen Befehl ausführen zu können, muss der Editier- oder "
                                    "Neueingabemodus aktiviert sein.\r\nDer Eingabe-Cursor musss sich "
                                    "außerdem in einem Link- oder Relationsfeld befinden."));
      return;
    }
    if (relation != nullptr) relation->DoLookup();
    else lookup->PressButton();
  });
  On("ActEditUndoRecord", [this] {
    // In modal state 1 the record is cancelled first and the modal state ended after it.
    if (w_.State().ModalState == 1) {
      w_.Records().CancelRecord(false);
      w_.Modal().CancelModal();
    } else {
      w_.Records().CancelRecord(true);
    }
  });
  On("ActEditDeleteRecord", [this] {
    w_.records_->DeleteCurrent();
    // The wrapper made by On calls UpdateActions itself but not UpdateStatusBar, so commands that
    // change the set of records ask for the latter here.
    UpdateStatusBar();
    UpdateActions();
  });
  On("ActEditDeleteMarkedRecords", [this] {
    w_.records_->DeleteMarked();
    UpdateStatusBar();
    UpdateActions();
  });
  On("ActEditGetCachedValue", [this] { w_.records_->GetCachedValue(); });
  On("ActEditCopy", [this] { ClipboardCommand("Copy"); });
  On("ActEditCut", [this] { ClipboardCommand("Cut"); });
  On("ActEditDelete", [this] { ClipboardCommand("Delete"); });
  On("ActEditPaste", [this] { ClipboardCommand("Paste"); });
  On("ActEditUndo", [this] { ClipboardCommand("Undo"); });
  On("ActEditCopyFieldData", [this] {
    // Without the field list dialog every field is copied.
    if (!w_.dataSet_ || !w_.dataSet_->Active()) return;
    QStringList texts;
    if (w_.Frame.Tools.ChooseFields) {
      // No value returned means the choice was abandoned, and the clipboard stays as it was. An
      // empty list is a valid choice and puts empty text there.
      const std::optional<std::vector<std::string>> chosen = w_.Frame.Tools.ChooseFields(w_);
      if (!chosen) return;
      // Names the dataset does not know are skipped without leaving a blank line.
      for (const std::string& name : *chosen)
        if (db::TField* field = w_.dataSet_->FindField(name)) texts << FromAnsi(field->AsString());
    } else {
      for (int i = 0; i < w_.dataSet_->FieldCount(); ++i)
        texts << FromAnsi(w_.dataSet_->Fields()[i].AsString());
    }
    // One value per line, without field names: the values "Ann" and "Rom" become "Ann", CR LF,
    // "Rom".
    w_.env_.Clipboard.SetText(texts.join(QStringLiteral("\r\n")));
  });
  // Navigation and marks.
  On("ActSearchFirst", [this] { w_.records_->Navigate(gcFirst); });
  On("ActSearchPrevious", [this] { w_.records_->Navigate(gcPrior); });
  On("ActSearchNext", [this] { w_.records_->Navigate(gcNext); });
  On("ActSearchLast", [this] { w_.records_->Navigate(gcLast); });
  On("ActSearchRecordNo", [this] { w_.records_->SearchRecordNo(); });
  On("ActSearchByCondition", [this] { w_.searches_->SearchByCondition(); });
  On("ActSearchByKeyword", [this] { w_.searches_->SearchByKeyword(); });
  On("ActSearchFindNext", [this] { w_.searches_->FindNext(); });
  On("ActSearchRecordId", [this] { w_.searches_->SearchRecordId(); });
  On("ActSearchReplace", [this] { w_.searches_->SearchReplace(); });
  On("ActViewSortorder", [this] { w_.searches_->ChooseSortOrder(); });
  On("ActRunMacro", [this] { w_.macros_->RunMacroChosen(); });
  On("ActRunStopMacro", [this] { w_.macros_->StopMacro(); });
  On("ActSearchNextMarker", [this] { w_.controller_->GoMarker(mcNext); });
  On("ActSearchPrevMarker", [this] { w_.controller_->GoMarker(mcPrior); });
  On("ActSearchSwitchMark", [this] {
    // A grid over another table, from the focus up, marks its own record.
    for (QWidget* at = QApplication::focusWidget(); at != nullptr && at != &w_;
         at = at->parentWidget())
      if (TDataWindowGrids::TGridLink* grid = w_.Grids().LinkedGridAt(at)) {
        // The innermost linked grid around the focus wins, and the return keeps the window's own
        // controller from toggling its mark as well. That controller is used once the climb
        // reaches the window or runs out of parents.
        grid->Controller->ToggleMark();
        return;
      }
    w_.controller_->ToggleMark();
  });
  On("ActSearchRemoveMarks", [this] { w_.controller_->RemoveMarks(true); });
  On("ActSearchMarkDuplicates", [this] {
    w_.controller_->MarkDuplicates();
    // The dataset is refreshed before the grids, and both after marking, so that the grids are
    // redrawn from current data.
    if (w_.dataSet_ && w_.dataSet_->Active()) w_.dataSet_->Refresh();
    w_.Grids().RefreshGrids();
    UpdateStatusBar();
    UpdateMarkCheck();
  });
  On("ActViewMarkedOnly", [this] { w_.controller_->ShowMarkedOnly(); });
  // Pages.
  for (const char* name :
       {"ActViewFirstPage", "ActViewLastPage", "ActViewNextPage", "ActViewPrevPage", "ActViewForm"})
    On(name, [this, name] { w_.Pages().RunCommand(name); });
  On("ActViewAllRecords", [this] {
    w_.controller_->ShowAll();
    UpdateStatusBar();
    UpdateMarkCheck();
  });
  // Table tools.
  On("ActFileImportDataSets", [this] {
    RunTool(w_.Frame.Tools.ImportRecords);
    // RunTool has only shown the notice if the tool is absent, so the refresh is tied to the same
    // condition.
    if (w_.Frame.Tools.ImportRecords && w_.dataSet_ && w_.dataSet_->Active()) {
      w_.dataSet_->Refresh();
      UpdateStatusBar();
    }
  });
  // The tool is looked up when the command runs, not when it is wired, so the frame may supply or
  // change it after WireActions.
  On("ActFileExportDataSets", [this] { RunTool(w_.Frame.Tools.ExportRecords); });
  On("ActViewStatistics", [this] { RunTool(w_.Frame.Tools.ShowStatistics); });
  On("ActViewNetMonitor", [this] { RunTool(w_.Frame.Tools.ShowUsage); });
  On("ActViewTableStructure", [this] { RunTool(w_.Frame.Tools.ShowTableStructure); });
  // Answers with the notice in every case; no tool is consulted.
  On("ActViewLinks", [this] { ShowNotAvailable(); });
  On("ActViewLinkedRecords", [this] { w_.Links().ViewLinkedRecords(); });
  On("ActEditAppendLinkedRecords", [this] { w_.Links().AppendLinkedRecords(); });
  // The frame's services.
  On("ActFileSettings", [this] {
    // Unlike a table tool, an empty hook makes the command do nothing, without a message.
    if (w_.Frame.Hooks.OnShowSettings) w_.Frame.Hooks.OnShowSettings(w_);
  });
  On("ActFileSetupPrinter", [this] {
    if (w_.Frame.Hooks.OnSetupPrinter) w_.Frame.Hooks.OnSetupPrinter(w_);
  });
  On("ActHelpInfo", [this] {
    if (w_.Frame.Hooks.OnShowInfo) w_.Frame.Hooks.OnShowInfo(w_);
  });
  On("ActHelpInfoLMX", [this] {
    if (w_.Frame.Hooks.OnShowProductInfo) w_.Frame.Hooks.OnShowProductInfo(w_);
  });
  On("ActHelpContent", [this] { ApplicationHelp(ui::TApplication::THelpCommand::Contents); });
  On("ActHelpUsage", [this] { ApplicationHelp(ui::TApplication::THelpCommand::HelpOnHelp); });
  On("ActRunDial", [this] {
    // Dialing needs an active mask control and a hook, but the number itself comes from the
    // focused line edit. Any other focused widget leaves the text empty, and nothing is dialed.
    ILmxMaskControl* control = w_.Form().GetActiveMaskControl();
    if (control == nullptr || !w_.Frame.Hooks.OnDial) return;
    QString text;
    if (auto* line = qobject_cast<QLineEdit*>(QApplication::focusWidget())) text = line->text();
    if (!text.isEmpty()) w_.Frame.Hooks.OnDial(w_, controls::ToAnsiText(text));
  });
  // Window messages to the main form.
  On("ActWindowClose", [this] { Post(kMsgCloseWindow, reinterpret_cast<std::intptr_t>(&w_), 0); });
  On("ActWindowCloseAll", [this] { Post(kMsgCloseAllWindows, 0, 0); });
  On("ActWindowCascade", [this] { Post(kMsgMdiCascade, 0, 0); });
  // Both tile commands send the same message; the first parameter picks the direction, 0 for
  // vertical and 1 for horizontal.
  On("ActWindowTileVertical", [this] { Post(kMsgMdiTile, 0, 0); });
  On("ActWindowTileHorizontal", [this] { Post(kMsgMdiTile, 1, 0); });
  On("ActWindowArrangeIcons", [this] { Post(kMsgMdiIconArrange, 0, 0); });
  On("ActFileExit", [this] { Post(ui::kCloseMessage, 0, 0); });
}

}  // namespace cvd::window

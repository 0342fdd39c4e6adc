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

void TLmxDataWindow::On(const char* name, std::function<void()> handler) {
  // The enable states follow every command, as the idle pass would.
  Action(name).OnExecute = [this, handler = std::move(handler)](cvd::ui::TUiAction&) {
    handler();
    UpdateActions();
  };
}

void TLmxDataWindow::Information(const QString& text) {
  env_.Prompts.MessageBox(text, QStringLiteral("Information"), ui::TMessageButtons::Ok,
                          ui::TMessageIcon::Information);
}

void TLmxDataWindow::ShowNotAvailable() {
  env_.Prompts.MessageBox(QString::fromUtf8(kNotAvailableText), QString(), ui::TMessageButtons::Ok,
                          ui::TMessageIcon::None);
}

void TLmxDataWindow::RunTool(const std::function<void(TLmxDataWindow&)>& tool) {
  if (!tool) {
    ShowNotAvailable();
    return;
  }
  tool(*this);
}

void TLmxDataWindow::Post(int message, std::intptr_t w, std::intptr_t l) {
  if (env_.MainForm != nullptr) ui::TApplication::PostUserMessage(env_.MainForm, message, w, l);
}

void TLmxDataWindow::ClipboardCommand(const char* which) {
  const std::string command = which;
  QWidget* focus = QApplication::focusWidget();
  if (focus == nullptr || !isAncestorOf(focus)) return;
  const bool editable = EditMode() || AppendMode();
  auto* line = qobject_cast<QLineEdit*>(focus);
  auto* plain = qobject_cast<QPlainTextEdit*>(focus);
  auto* rich = qobject_cast<QTextEdit*>(focus);
  if (line == nullptr && plain == nullptr && rich == nullptr) return;
  QString selected = line != nullptr    ? line->selectedText()
                     : plain != nullptr ? plain->textCursor().selectedText()
                                        : rich->textCursor().selectedText();
  selected.replace(QChar(0x2029), QStringLiteral("\r\n"));
  auto clear = [&] {
    if (line != nullptr)
      line->del();
    else if (plain != nullptr)
      plain->textCursor().removeSelectedText();
    else
      rich->textCursor().removeSelectedText();
  };
  if (command == "Copy") {
    if (!selected.isEmpty()) env_.Clipboard.SetText(selected);
  } else if (command == "Cut") {
    if (!editable || selected.isEmpty()) return;
    env_.Clipboard.SetText(selected);
    clear();
  } else if (command == "Delete") {
    if (editable && !selected.isEmpty()) clear();
  } else if (command == "Paste") {
    if (!editable) return;
    if (dataSource_.AutoEdit && dataSet_ && dataSet_->State() == TDataSetState::dsBrowse)
      dataSet_->Edit();
    const QString text = env_.Clipboard.Text();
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
  bool Selection = false;
};
TFocusedEditor FocusedEditor(QWidget* focus) {
  if (auto* line = qobject_cast<QLineEdit*>(focus)) return {true, line->hasSelectedText()};
  if (auto* plain = qobject_cast<QPlainTextEdit*>(focus)) return {true, plain->textCursor().hasSelection()};
  if (auto* rich = qobject_cast<QTextEdit*>(focus)) return {true, rich->textCursor().hasSelection()};
  return {};
}

}  // namespace

void TLmxDataWindow::UpdateClipboardCommands() {
  QWidget* focus = QApplication::focusWidget();
  const TFocusedEditor editor = focus != nullptr && isAncestorOf(focus) ? FocusedEditor(focus) : TFocusedEditor{};
  const bool editable = EditMode() || AppendMode();
  Action("ActEditCopy").SetEnabled(editor.Selection);
  Action("ActEditCut").SetEnabled(editable && editor.Selection);
  Action("ActEditDelete").SetEnabled(editable && editor.Selection);
  Action("ActEditPaste").SetEnabled(editable && editor.Editor);
}

void TLmxDataWindow::WatchEditor(QWidget* focus) {
  QObject::disconnect(editorSelection_);
  editorSelection_ = {};
  if (focus != nullptr && isAncestorOf(focus)) {
    auto update = [this] { UpdateClipboardCommands(); };
    if (auto* line = qobject_cast<QLineEdit*>(focus))
      editorSelection_ = connect(line, &QLineEdit::selectionChanged, this, update);
    else if (auto* plain = qobject_cast<QPlainTextEdit*>(focus))
      editorSelection_ = connect(plain, &QPlainTextEdit::selectionChanged, this, update);
    else if (auto* rich = qobject_cast<QTextEdit*>(focus))
      editorSelection_ = connect(rich, &QTextEdit::selectionChanged, this, update);
  }
  UpdateClipboardCommands();
}

void TLmxDataWindow::WireActions() {
  focusWatch_ = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { WatchEditor(now); });
  UpdateClipboardCommands();
  // Records.
  // The commands keep one record mode at a time.
  On("ActEditAppendRecords", [this] { Presenter().ToggleAppendMode(); });
  On("ActEditEditRecords", [this] { Presenter().ToggleEditMode(); });
  On("ActEditCloneRecord", [this] { CloneRecord(); });
  On("ActEditAddLinkedRecords", [this] {
    // The focused link or relation field chooses its records itself.
    ILmxMaskControl* focused = controls::FindMaskControl(QApplication::focusWidget());
    auto* relation = dynamic_cast<controls::TLmxDBRelationEdit*>(focused);
    auto* lookup = dynamic_cast<controls::TLmxDBLookupTableEdit*>(focused);
    if ((!EditMode() && !AppendMode()) || (relation == nullptr && lookup == nullptr)) {
      Information(QString::fromUtf8("Um diesen Befehl ausführen zu können, muss der Editier- oder "
                                    "Neueingabemodus aktiviert sein.\r\nDer Eingabe-Cursor musss sich "
                                    "außerdem in einem Link- oder Relationsfeld befinden."));
      return;
    }
    if (relation != nullptr) relation->DoLookup();
    else lookup->PressButton();
  });
  On("ActEditUndoRecord", [this] {
    if (ModalState == 1) {
      CancelRecord(false);
      Modal().CancelModal();
    } else {
      CancelRecord(true);
    }
  });
  On("ActEditDeleteRecord", [this] {
    records_->DeleteCurrent();
    UpdateStatusBar();
    UpdateActions();
  });
  On("ActEditDeleteMarkedRecords", [this] {
    records_->DeleteMarked();
    UpdateStatusBar();
    UpdateActions();
  });
  On("ActEditGetCachedValue", [this] { records_->GetCachedValue(); });
  On("ActEditCopy", [this] { ClipboardCommand("Copy"); });
  On("ActEditCut", [this] { ClipboardCommand("Cut"); });
  On("ActEditDelete", [this] { ClipboardCommand("Delete"); });
  On("ActEditPaste", [this] { ClipboardCommand("Paste"); });
  On("ActEditUndo", [this] { ClipboardCommand("Undo"); });
  On("ActEditCopyFieldData", [this] {
    // Without the field list dialog every field is copied.
    if (!dataSet_ || !dataSet_->Active()) return;
    QStringList texts;
    if (Tools.ChooseFields) {
      const std::optional<std::vector<std::string>> chosen = Tools.ChooseFields(*this);
      if (!chosen) return;
      for (const std::string& name : *chosen)
        if (db::TField* field = dataSet_->FindField(name)) texts << FromAnsi(field->AsString());
    } else {
      for (int i = 0; i < dataSet_->FieldCount(); ++i)
        texts << FromAnsi(dataSet_->Fields()[i].AsString());
    }
    env_.Clipboard.SetText(texts.join(QStringLiteral("\r\n")));
  });
  // Navigation and marks.
  On("ActSearchFirst", [this] { records_->Navigate(gcFirst); });
  On("ActSearchPrevious", [this] { records_->Navigate(gcPrior); });
  On("ActSearchNext", [this] { records_->Navigate(gcNext); });
  On("ActSearchLast", [this] { records_->Navigate(gcLast); });
  On("ActSearchRecordNo", [this] { records_->SearchRecordNo(); });
  On("ActSearchByCondition", [this] { searches_->SearchByCondition(); });
  On("ActSearchByKeyword", [this] { searches_->SearchByKeyword(); });
  On("ActSearchFindNext", [this] { searches_->FindNext(); });
  On("ActSearchRecordId", [this] { searches_->SearchRecordId(); });
  On("ActSearchReplace", [this] { searches_->SearchReplace(); });
  On("ActViewSortorder", [this] { searches_->ChooseSortOrder(); });
  On("ActRunMacro", [this] { macros_->RunMacroChosen(); });
  On("ActRunStopMacro", [this] { macros_->StopMacro(); });
  On("ActSearchNextMarker", [this] { controller_->GoMarker(mcNext); });
  On("ActSearchPrevMarker", [this] { controller_->GoMarker(mcPrior); });
  On("ActSearchSwitchMark", [this] {
    // A grid over another table, from the focus up, marks its own record.
    for (QWidget* at = QApplication::focusWidget(); at != nullptr && at != this; at = at->parentWidget())
      for (auto& grid : Grids().grids_)
        if (grid->Controller && grid->DataSet != dataSet_.get() &&
            (at == grid->View || (grid->Control != nullptr && at == &grid->Control->Widget()))) {
          grid->Controller->ToggleMark();
          return;
        }
    controller_->ToggleMark();
  });
  On("ActSearchRemoveMarks", [this] { controller_->RemoveMarks(true); });
  On("ActSearchMarkDuplicates", [this] {
    controller_->MarkDuplicates();
    if (dataSet_ && dataSet_->Active()) dataSet_->Refresh();
    Grids().RefreshGrids();
    UpdateStatusBar();
    UpdateMarkCheck();
  });
  On("ActViewMarkedOnly", [this] { controller_->ShowMarkedOnly(); });
  // Pages.
  for (const char* name :
       {"ActViewFirstPage", "ActViewLastPage", "ActViewNextPage", "ActViewPrevPage", "ActViewForm"})
    On(name, [this, name] { pages_.RunCommand(name); });
  On("ActViewAllRecords", [this] {
    controller_->ShowAll();
    UpdateStatusBar();
    UpdateMarkCheck();
  });
  // Table tools.
  On("ActFileImportDataSets", [this] {
    RunTool(Tools.ImportRecords);
    if (Tools.ImportRecords && dataSet_ && dataSet_->Active()) {
      dataSet_->Refresh();
      UpdateStatusBar();
    }
  });
  On("ActFileExportDataSets", [this] { RunTool(Tools.ExportRecords); });
  On("ActViewStatistics", [this] { RunTool(Tools.ShowStatistics); });
  On("ActViewNetMonitor", [this] { RunTool(Tools.ShowUsage); });
  On("ActViewTableStructure", [this] { RunTool(Tools.ShowTableStructure); });
  On("ActViewLinks", [this] { ShowNotAvailable(); });
  On("ActViewLinkedRecords", [this] { Links().ViewLinkedRecords(); });
  On("ActEditAppendLinkedRecords", [this] { Links().AppendLinkedRecords(); });
  // The frame's services.
  On("ActFileSettings", [this] {
    if (Hooks.OnShowSettings) Hooks.OnShowSettings(*this);
  });
  On("ActFileSetupPrinter", [this] {
    if (Hooks.OnSetupPrinter) Hooks.OnSetupPrinter(*this);
  });
  On("ActHelpInfo", [this] {
    if (Hooks.OnShowInfo) Hooks.OnShowInfo(*this);
  });
  On("ActHelpInfoLMX", [this] {
    if (Hooks.OnShowProductInfo) Hooks.OnShowProductInfo(*this);
  });
  On("ActHelpContent", [this] { ApplicationHelp(ui::TApplication::THelpCommand::Contents); });
  On("ActHelpUsage", [this] { ApplicationHelp(ui::TApplication::THelpCommand::HelpOnHelp); });
  On("ActRunDial", [this] {
    ILmxMaskControl* control = Form().GetActiveMaskControl();
    if (control == nullptr || !Hooks.OnDial) return;
    QString text;
    if (auto* line = qobject_cast<QLineEdit*>(QApplication::focusWidget())) text = line->text();
    if (!text.isEmpty()) Hooks.OnDial(*this, controls::ToAnsiText(text));
  });
  // Window messages to the main form.
  On("ActWindowClose", [this] { Post(kMsgCloseWindow, reinterpret_cast<std::intptr_t>(this), 0); });
  On("ActWindowCloseAll", [this] { Post(kMsgCloseAllWindows, 0, 0); });
  On("ActWindowCascade", [this] { Post(kMsgMdiCascade, 0, 0); });
  On("ActWindowTileVertical", [this] { Post(kMsgMdiTile, 0, 0); });
  On("ActWindowTileHorizontal", [this] { Post(kMsgMdiTile, 1, 0); });
  On("ActWindowArrangeIcons", [this] { Post(kMsgMdiIconArrange, 0, 0); });
  On("ActFileExit", [this] { Post(ui::kCloseMessage, 0, 0); });
}

}  // namespace cvd::window

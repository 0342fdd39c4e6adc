// Every command a user can reach, tried in the running frame: the runtime
// frame over a copy of the built sample in each start mode (1 single
// window, 2 multi-window, 256 design), every window that mode opens (the
// forms' data windows, the tables' windows, the previews of the jobs and
// reports), and of each the actions of its own action table plus the
// frame's. Each enabled action is triggered once; a dialog it raises is
// cancelled, a question answered "no", a modal run of a data window
// cancelled. It must show something: a window or dialog, a box or a hint,
// a change of a window's or its data set's state, the clipboard, a file.
// An action that shows nothing fails with its mode, window and name,
// unless the table below says why it may do nothing there. Nothing may
// crash, hang past 10 s or leave a modal loop open.
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QAbstractItemDelegate>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtGui/QAction>
#include <QtCore/QRegularExpression>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMdiSubWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QTableView>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/forms/window/data_window.h"
#include "app/reports/preview/preview_windows.h"
#include "app/shell/main/runtime_frame.h"
#include "app/shell/script/element_windows.h"
#include "engine/foundation/testing/temp_directory.h"
#include "engine/session/api/cvd_eng.h"
#include "platform/ui/core/prompt_service.h"
#include "platform/ui/testing/fakes.h"

namespace cvd::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string Text(const QString& text) { return text.toStdString(); }

// Every box is recorded and answered as a user who wants nothing done
// would: a question "no", anything else cancel (a plain box Ok).
class TSweepPrompts : public ui::IPromptService {
 public:
  ui::TModalResult MessageBox(const QString& text, const QString& caption, ui::TMessageButtons buttons,
                              ui::TMessageIcon) override {
    Shown.push_back("[" + Text(caption) + "] " + Text(text));
    switch (buttons) {
      case ui::TMessageButtons::Ok: return ui::TModalResult::Ok;
      case ui::TMessageButtons::YesNo: return ui::TModalResult::No;
      case ui::TMessageButtons::YesNoCancel:
      case ui::TMessageButtons::YesNoAllCancel: return ui::TModalResult::No;
      default: return ui::TModalResult::Cancel;
    }
  }
  std::optional<QString> Input(const QString& caption, const QString&, const QString&, bool) override {
    Shown.push_back("Eingabe " + Text(caption));
    return std::nullopt;
  }
  QStringList OpenFiles(const ui::TFileDialogSpec& dialog, bool) override {
    Shown.push_back("Datei " + Text(dialog.Title));
    return {};
  }
  std::optional<QString> SaveFile(const ui::TFileDialogSpec& dialog) override {
    Shown.push_back("Speichern " + Text(dialog.Title));
    return std::nullopt;
  }
  std::optional<QString> ChooseFolder(const QString& caption, const QString&) override {
    Shown.push_back("Ordner " + Text(caption));
    return std::nullopt;
  }
  std::optional<ui::TLogFont> ChooseFont(const ui::TLogFont&, bool) override {
    Shown.push_back("Schrift");
    return std::nullopt;
  }
  std::optional<uint32_t> ChooseColor(uint32_t, std::array<uint32_t, 16>&) override {
    Shown.push_back("Farbe");
    return std::nullopt;
  }
  bool PrinterSetup(ui::TPrinterSettings&) override {
    Shown.push_back("Drucker");
    return false;
  }
  std::vector<std::string> Shown;
};

// The English words a German user must not read in a window, a dialog or
// a box the program shows: each found as a word of its own.
const char* const kEnglishWords[] = {"Cancel", "Help", "Description", "Password", "Table", "Tables", "Key",
                                     "Available", "Please", "enter", "Field", "Fields", "protected", "Close",
                                     "Yes", "Open", "Save", "File", "Error", "Warning", "Apply", "Print",
                                     "Preview", "Settings", "Options", "Select", "Delete", "Insert", "Search",
                                     "Find", "Replace", "Next", "Previous", "Back", "Finish", "Value", "Record",
                                     "Records", "Cannot", "cannot", "not", "invalid", "Invalid", "failed", "the"};

// Every text of Window a user reads: its title, labels, buttons, group
// boxes, headers, list and combo box items, tool tips and actions.
QStringList UserTexts(QWidget& window) {
  QStringList out{window.windowTitle(), window.toolTip()};
  for (QWidget* w : window.findChildren<QWidget*>()) {
    if (!w->isVisibleTo(&window)) continue;
    out << w->toolTip();
    if (auto* label = qobject_cast<QLabel*>(w)) out << label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(w)) out << button->text();
    if (auto* group = qobject_cast<QGroupBox*>(w)) out << group->title();
    if (auto* tabs = qobject_cast<QTabWidget*>(w))
      for (int i = 0; i < tabs->count(); ++i) out << tabs->tabText(i);
    if (auto* tree = qobject_cast<QTreeWidget*>(w))
      for (int i = 0; i < tree->columnCount(); ++i) out << tree->headerItem()->text(i);
    if (auto* table = qobject_cast<QTableWidget*>(w))
      for (int i = 0; i < table->columnCount(); ++i)
        if (table->horizontalHeaderItem(i) != nullptr) out << table->horizontalHeaderItem(i)->text();
    if (auto* combo = qobject_cast<QComboBox*>(w); combo != nullptr && !combo->isEditable())
      for (int i = 0; i < combo->count(); ++i) out << combo->itemText(i);
  }
  for (QAction* a : window.findChildren<QAction*>()) out << a->text();
  return out;
}

// English texts the program shows as they are meant: the placeholder box
// of a command without function, and the value hints of the table usage
// window.
const char* const kMeantEnglish[] = {"Function not implemented yet",
                                     "Number of sessions currenly using this table",
                                     "Number of read locks on the table, if -1 write lock exists",
                                     "Number of updates to the table since first session opened it",
                                     "Number of sessions waiting to lock the table",
                                     "Number of sessions waiting to upgrade lock"};

std::vector<std::string> EnglishIn(const QStringList& texts) {
  std::vector<std::string> found;
  for (QString text : texts) {
    for (const char* meant : kMeantEnglish) text.remove(QLatin1String(meant));
    for (const char* word : kEnglishWords)
      if (text.contains(QRegularExpression(QStringLiteral("\\b%1\\b").arg(QLatin1String(word)))))
        found.push_back(std::string(word) + " in \"" + text.toStdString() + "\"");
  }
  return found;
}

// Ends the process when one trigger takes longer than 10 s: a hang is
// named, not waited out by the test's time limit.
class TWatchdog {
 public:
  TWatchdog() : thread_([this] { Watch(); }) {}
  ~TWatchdog() {
    {
      std::lock_guard lock(mutex_);
      ending_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  void Begin(const std::string& what) {
    std::lock_guard lock(mutex_);
    what_ = what;
    ++generation_;
    changed_.notify_all();
  }
  void End() { Begin(std::string()); }

 private:
  void Watch() {
    std::unique_lock lock(mutex_);
    while (!ending_) {
      const uint64_t generation = generation_;
      const bool watching = !what_.empty();
      const bool changed = changed_.wait_for(lock, 10s, [&] { return ending_ || generation_ != generation; });
      if (!changed && watching) {
        std::fprintf(stderr, "hang: %s did not end within 10 s\n", what_.c_str());
        std::fflush(stderr);
        std::abort();
      }
    }
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string what_;
  uint64_t generation_ = 0;
  bool ending_ = false;
  std::thread thread_;
};

// The actions a window names in its own table, with their names.
using TNamedActions = std::vector<std::pair<std::string, ui::TUiAction*>>;
TNamedActions ActionsOf(app::TLmxStandardForm& window) {
  TNamedActions actions;
  if (auto* data = dynamic_cast<window::TLmxDataWindow*>(&window)) {
    for (const auto& action : data->Commands().Actions().Actions())
      actions.emplace_back(Text(action->QtAction()->objectName()), action.get());
  } else if (auto* preview = dynamic_cast<reports::TLmxPreviewFormBase*>(&window)) {
    std::set<std::string> seen;
    for (const auto table : {reports::JobPreviewActions(), reports::ReportPreviewActions()})
      for (const reports::TPreviewAction& row : table)
        if (ui::TUiAction* action = preview->Action(row.Name); action != nullptr && seen.insert(std::string(row.Name)).second)
          actions.emplace_back(std::string(row.Name), action);
  }
  return actions;
}

void UpdateActionsOf(app::TLmxStandardForm& window) {
  if (auto* data = dynamic_cast<window::TLmxDataWindow*>(&window))
    data->Commands().UpdateActions();
  else if (auto* preview = dynamic_cast<reports::TLmxPreviewFormBase*>(&window)) preview->UpdateActions();
}

// Where an action may show nothing: "mode/window kind/action" (a "*"
// part matches any) and why.
const std::map<std::string, std::string>& Allowed() {
  static const std::map<std::string, std::string> allowed = {
      // Commands the window has without a handler of their own.
      {"*/*/ActEditDesignForm", "the obsolete design command of a data window has no handler"},
      {"*/*/ActPrintFonts", "\"Schriftart...\" has no handler"},
      {"*/*/ActFileUserSettings", "\"Anwendereinstellungen\" has no handler"},
      {"*/*/ActWindowMinimize", "\"&Minimieren\" of a data window has no handler"},
      {"*/*/ActFileTableList", "the table list's place holder does nothing; the frame puts the tables there"},
      {"*/*/ActSearchIndexList", "the index list's place holder: its entries, one per index, search"},
      {"*/*/ActRunMacroList", "the macro list's place holder: its entries, one per procedure, run"},
      {"*/*/ActPrintJobList", "the job list's place holder: its entries, one per job and report, run"},
      // Commands that act on what the state of the sweep does not have.
      {"*/*/ActEditUndoRecord", "takes back a record's changes only in the edit and append modes"},
      {"*/*/ActRunStopMacro", "stops a running program; none runs between two commands"},
      {"*/*/ActSearchFindNext", "repeats the last search; the sweep made none"},
      {"*/*/ActSearchNextMarker", "goes to the next mark; there is none after the record"},
      {"*/*/ActSearchPrevMarker", "goes to the previous mark; there is none before the record"},
      {"*/*/ActViewFirstPage", "the form shows its first page already"},
      {"*/*/ActViewNextPage", "the form shows its last page already"},
      {"*/*/ActWindowArrangeIcons", "arranges minimized windows; none is minimized"},
      {"*/Rahmen/ActWindowArrange", "arranges minimized windows; none is minimized"},
      {"1/Rahmen/ActHelpContents", "the sample's project has no help level: user mode offers no help"},
      {"2/Rahmen/ActHelpContents", "the sample's project has no help level: user mode offers no help"},
      {"*/*/ActSearchMarkDuplicates", "marks the records that repeat the one before in the order; a table "
                                      "may have none"},
      {"*/Vorschau/FirstPageAct", "the preview shows its first page already"},
      {"*/Vorschau/ActionPageFirst", "the preview shows its first page already"},
  };
  return allowed;
}

std::string AllowedReason(int mode, const std::string& kind, const std::string& action) {
  for (const std::string& key : {std::to_string(mode) + "/" + kind + "/" + action, "*/" + kind + "/" + action,
                                 std::to_string(mode) + "/*/" + action, "*/*/" + action,
                                 std::to_string(mode) + "/" + kind + "/*"}) {
    const auto it = Allowed().find(key);
    if (it != Allowed().end()) return it->second;
  }
  return {};
}

class ActionSweep : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    unsetenv("CVD_SELFTEST");
    // A frame of an earlier run that ended the program left its quit
    // request: the main loop takes it.
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
    fs::create_directory(dir_.Native("run"));
    fs::permissions(dir_.Native("run"), fs::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", dir_.Native("run").c_str(), 1);
    // What the virtual PDF printer prints lands where the snapshot looks.
    fs::create_directory(dir_.Native("pdf"));
    setenv("CVD_PDF_DIR", dir_.Native("pdf").c_str(), 1);
    fs::copy(CVD_SAMPLE_DIR, dir_.Native("sample"), fs::copy_options::recursive);
    units_ = InitUnits(96);
    TFrameEnvironment env;
    env.ExecutablePath = dir_.Native("sample/corvodb-runtime");
    env.AppDataFolder = dir_.Native("cfg");
    frame_ = std::make_unique<TLmxRuntimeFrame>(TRuntimeFrameServices{*units_, prompts_, shell_, clipboard_}, env);
    frame_->HookApplication(*ui::TApplication::Instance());
    frame_->SetStartMode(static_cast<uint8_t>(GetParam() & 0xFF), true);
    ASSERT_TRUE(frame_->OpenProject(dir_.Native("sample/Beispiel/Beispiel.cvd"), TSecretText(), 0));
    frame_->ShowFrame();
    Pump();
    // Dialogs are answered by cancel, data windows' modal runs cancelled,
    // menus closed; each one counts as what its trigger showed.
    connect_ = std::make_unique<QTimer>();
    connect_->setInterval(20);
    QObject::connect(connect_.get(), &QTimer::timeout, [this] { AnswerModals(); });
    connect_->start();
  }
  void TearDown() override {
    connect_.reset();
    frame_.reset();
    unsetenv("CVD_PDF_DIR");
  }

  void AnswerModals() {
    if (QWidget* popup = QApplication::activePopupWidget()) {
      modalsSeen_.push_back("Men\u00fc " + Text(popup->objectName()));
      popup->close();
    }
    if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
      modalsSeen_.push_back("Dialog " + Text(dialog->objectName()) + " " + Text(dialog->windowTitle()));
      ReadTexts(*dialog);
      dialog->reject();
    }
    for (int i = 0; i < frame_->ChildCount(); ++i)
      if (auto* data = dynamic_cast<window::TLmxDataWindow*>(frame_->Child(i));
          data != nullptr && data->State().ModalState == 1) {
        modalsSeen_.push_back("Modaler Lauf " + Text(data->windowTitle()));
        data->Modal().CancelModal();
      }
  }

  static void Pump() {
    for (int i = 0; i < 3; ++i) {
      QCoreApplication::processEvents(QEventLoop::AllEvents);
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }

  // What a user could see of the program, as one text.
  std::string Snapshot() {
    std::ostringstream out;
    out << "frame " << Text(frame_->windowTitle()) << " visible " << frame_->isVisible() << " mode " << frame_->Mode
        << "\n";
    out << "status " << Text(frame_->FrameStatusBar().currentMessage()) << "\n";
    out << "hints " << Text(frame_->HintsEdit().toPlainText()) << "\n";
    out << "prompts " << prompts_.Shown.size() << " shell " << shell_.Opened.size() << " " << shell_.Runs.size()
        << " clipboard " << Text(clipboard_.Text()) << "\n";
    out << "project " << (frame_->Lifecycle().Project() != nullptr) << " modified "
        << frame_->ProjectWindow().Modified() << " panel " << frame_->ProjectTreePanel().isVisible() << " at "
        << frame_->ProjectTreePanel().mapTo(frame_.get(), QPoint()).x() << "\n";
    app::TLmxStandardForm* active = frame_->ActiveChild();
    out << "active " << (active == nullptr ? std::string("-") : Text(active->windowTitle())) << "\n";
    for (int i = 0; i < frame_->ChildCount(); ++i) {
      app::TLmxStandardForm* child = frame_->Child(i);
      if (child == nullptr) continue;
      out << "child " << Text(child->windowTitle()) << " kind " << child->WindowKind << " visible "
          << child->isVisible() << " enabled " << child->isEnabled() << " max " << child->Window()->isMaximized()
          << " min " << child->Window()->isMinimized() << " geometry " << child->Window()->x() << ","
          << child->Window()->y() << "," << child->Window()->width() << "," << child->Window()->height() << "\n";
      for (const auto& [name, action] : ActionsOf(*child))
        if (action->Checked()) out << "  checked " << name << "\n";
      if (auto* data = dynamic_cast<window::TLmxDataWindow*>(child)) {
        out << "  form " << data->State().FormView << " edit " << data->State().EditMode
            << " append " << data->State().AppendMode << "\n";
        if (data::TCvdTable* table = data->DataSet(); table != nullptr && table->Active()) {
          out << "  data state " << static_cast<int>(table->State()) << " rec " << table->GetRecordNumber()
              << " count " << table->RecordCount() << " filter " << table->Filtered() << table->Filter() << " index "
              << table->IndexName() << " marks " << CvdEng::GetMarkCount(table->CursorHandle) << "\n";
          for (int f = 0; f < table->FieldCount(); ++f) out << "  " << table->Fields()[f].AsString() << "\n";
        }
        if (QWidget* focus = QApplication::focusWidget()) {
          out << "  focus " << Text(focus->objectName());
          if (auto* line = qobject_cast<QLineEdit*>(focus)) out << " text " << Text(line->text());
          out << "\n";
        }
      }
      if (auto* preview = dynamic_cast<reports::TLmxPreviewFormBase*>(child))
        out << "  panels " << Text(preview->PanelText(0)) << "|" << Text(preview->PanelText(1)) << "|"
            << Text(preview->PanelText(2)) << " zoom " << Text(preview->ComboBoxZoom->currentText()) << "\n";
    }
    for (QWidget* top : QApplication::topLevelWidgets())
      if (top != frame_.get() && top->isVisible()) out << "window " << top->metaObject()->className() << " "
                                                        << Text(top->windowTitle()) << "\n";
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(dir_.Native(""), error))
      if (entry.is_regular_file(error))
        out << "file " << entry.path().string() << " " << entry.file_size(error) << " "
            << entry.last_write_time(error).time_since_epoch().count() << "\n";
    return out.str();
  }

  // What a dialog or window shows, read for English words; each window
  // class once.
  void ReadTexts(QWidget& window) {
    if (!textsRead_.insert(window.metaObject()->className() + Text(window.windowTitle())).second) return;
    for (const std::string& word : EnglishIn(UserTexts(window)))
      english_.insert(std::string(window.metaObject()->className()) + " \"" + Text(window.windowTitle()) + "\": " + word);
  }

  // Windows that opened beside the frame go again, so that the next
  // trigger starts as this one did.
  void CloseNewTopLevels(const std::set<QWidget*>& before) {
    for (QWidget* top : QApplication::topLevelWidgets())
      if (top != frame_.get() && top->isVisible() && !before.contains(top)) {
        ReadTexts(*top);
        top->close();
      }
    Pump();
  }

  // One trigger: false when it showed nothing.
  bool Trigger(ui::TUiAction& action, const std::string& what) {
    std::set<QWidget*> before;
    for (QWidget* top : QApplication::topLevelWidgets())
      if (top->isVisible()) before.insert(top);
    // A hint repeated is not shown twice: each trigger starts with none.
    frame_->ClearHints();
    const std::string was = Snapshot();
    modalsSeen_.clear();
    watchdog_.Begin(what);
    action.Execute();
    Pump();
    watchdog_.End();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << what << ": a modal loop stayed open";
    const bool effect = !modalsSeen_.empty() || Snapshot() != was;
    // CVD_SWEEP_SHOW=part of "mode/window/action": what the trigger changed.
    if (getenv("CVD_SWEEP_SHOW") != nullptr && what.find(getenv("CVD_SWEEP_SHOW")) != std::string::npos) {
      // A picture field's bytes hold zeros: shown, they would end the text.
      std::string now = Snapshot(), before = was;
      std::replace(now.begin(), now.end(), '\0', '?');
      std::replace(before.begin(), before.end(), '\0', '?');
      std::fprintf(stderr, "%s\n--- before\n%s--- after\n%s", what.c_str(), before.c_str(), now.c_str());
    }
    CloseNewTopLevels(before);
    return effect;
  }

  // Sweeps Window's own actions (Open makes it again when an action closed
  // it). The frame's actions are swept with the first window active.
  void Sweep(const std::string& kind, const std::function<app::TLmxStandardForm*()>& open) {
    QPointer<app::TLmxStandardForm> window = open();
    ASSERT_NE(window.data(), nullptr) << kind;
    std::vector<std::string> names;
    for (const auto& [name, action] : ActionsOf(*window)) names.push_back(name);
    // Those that close the window or the program come last.
    std::stable_partition(names.begin(), names.end(), [](const std::string& name) {
      return name != "ActFileExit" && name.find("Close") == std::string::npos;
    });
    for (const std::string& name : names) {
      if (name == "ActFileExit") continue;  // the frame's own "Beenden" is swept with the frame
      if (!window) window = open();
      ASSERT_NE(window.data(), nullptr) << kind;
      frame_->ActivateChild(*window);
      // Browsing, on a record in the middle: the way to either end is open.
      if (auto* data = dynamic_cast<window::TLmxDataWindow*>(window.data())) {
        if (data->State().AppendMode) data->Records().SetAppendMode(false);
        if (data->State().EditMode) data->Records().SetEditMode(false);
        if (data::TCvdTable* table = data->DataSet(); table != nullptr && table->Active() && table->RecordCount() > 2) {
          data->Commands().UpdateActions();
          data->Commands().Action("ActSearchFirst").Execute();
          data->Commands().UpdateActions();
          data->Commands().Action("ActSearchNext").Execute();
        }
      }
      // The edit commands are enabled by the focused editor and its
      // selection: the editor comes first.
      auto* data = dynamic_cast<window::TLmxDataWindow*>(window.data());
      const bool editing = data != nullptr && IsEditorCommand(name) && FocusEditor(*data, name);
      UpdateActionsOf(*window);
      Pump();
      ui::TUiAction* action = nullptr;
      for (const auto& [candidateName, candidate] : ActionsOf(*window))
        if (candidateName == name) action = candidate;
      if (action != nullptr && action->Enabled() && action->Visible()) {
        if (IsArrangeCommand(name)) ScatterChildren();
        Check(kind, name, *action);
      }
      // What an edit command changed in the record is not kept.
      if (editing && window) {
        CloseCellEditor();
        if (data::TCvdTable* table = data->DataSet(); table != nullptr && table->Active()) table->Cancel();
        data->Records().SetEditMode(false);
        Pump();
      }
    }
  }

  static bool IsEditorCommand(const std::string& name) {
    return name == "ActEditUndo" || name == "ActEditCut" || name == "ActEditCopy" || name == "ActEditPaste" ||
           name == "ActEditDelete" || name == "ActRunDial";
  }
  static bool IsArrangeCommand(const std::string& name) {
    return name == "ActWindowCascade" || name == "ActWindowTileVertical" || name == "ActWindowTileHorizontal";
  }

  // The edit commands act on the focused editor: a field of the record
  // with text, in edit mode, all of it selected, the clipboard holding
  // another text; for undo the field has a change to take back. False
  // when the window has no such field.
  bool FocusEditor(window::TLmxDataWindow& data, const std::string& name) {
    data.Records().SetEditMode(true);
    // A field is writable while its record is edited, as after a user's
    // first key.
    if (data::TCvdTable* table = data.DataSet(); table != nullptr && table->Active() && table->CanModify()) table->Edit();
    Pump();
    QLineEdit* editor = nullptr;
    for (QLineEdit* line : data.findChildren<QLineEdit*>())
      if (line->isVisible() && line->isEnabled() && !line->text().isEmpty() &&
          (!line->isReadOnly() || name == "ActEditCopy" || name == "ActRunDial")) {
        editor = line;
        break;
      }
    frame_->activateWindow();
    if (editor == nullptr) editor = OpenCellEditor(data, name);
    if (editor == nullptr) return false;
    editor->setFocus(Qt::OtherFocusReason);
    Pump();
    if (name == "ActEditUndo") {
      editor->end(false);
      editor->insert(QStringLiteral("Z"));
    }
    editor->selectAll();
    clipboard_.SetText(QStringLiteral("Zwischenablage"));
    return true;
  }

  // A window without a field of its own (a table's window) edits in its
  // grid: the cell editor of the first cell with text in the current row,
  // opened as a user's F2 does. Null when no cell takes a text editor.
  QLineEdit* OpenCellEditor(window::TLmxDataWindow& data, const std::string& name) {
    for (QTableView* view : data.findChildren<QTableView*>()) {
      if (!view->isVisible() || view->model() == nullptr) continue;
      const int row = std::max(0, view->currentIndex().row());
      for (int column = 0; column < view->model()->columnCount(); ++column) {
        const QModelIndex index = view->model()->index(row, column);
        if (view->isColumnHidden(column) || !(index.flags() & Qt::ItemIsEditable) ||
            index.data(Qt::EditRole).toString().isEmpty())
          continue;
        view->setFocus(Qt::OtherFocusReason);
        view->setCurrentIndex(index);
        view->edit(index);
        Pump();
        auto* line = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        if (line != nullptr && view->isAncestorOf(line) && !line->text().isEmpty() &&
            (!line->isReadOnly() || name == "ActEditCopy" || name == "ActRunDial")) {
          cellView_ = view;
          cellEditor_ = line;
          return line;
        }
        if (QWidget* other = QApplication::focusWidget(); other != nullptr && view->isAncestorOf(other) && other != view)
          QMetaObject::invokeMethod(view, "closeEditor", Q_ARG(QWidget*, other),
                                    Q_ARG(QAbstractItemDelegate::EndEditHint, QAbstractItemDelegate::RevertModelCache));
      }
    }
    return nullptr;
  }
  // The cell editor goes without writing what it holds.
  void CloseCellEditor() {
    if (cellView_ && cellEditor_)
      QMetaObject::invokeMethod(cellView_.data(), "closeEditor", Q_ARG(QWidget*, cellEditor_.data()),
                                Q_ARG(QAbstractItemDelegate::EndEditHint, QAbstractItemDelegate::RevertModelCache));
    cellView_ = nullptr;
    cellEditor_ = nullptr;
    Pump();
  }

  // Arranging shows on children that are not arranged: two children (a
  // second form's window opened when there is one) with odd places and
  // sizes of their own.
  void ScatterChildren() {
    if (frame_->ChildCount() < 2 && secondWindow_) {
      app::TLmxStandardForm* active = frame_->ActiveChild();
      secondWindow_();
      if (active != nullptr) frame_->ActivateChild(*active);
      Pump();
    }
    for (int i = 0; i < frame_->ChildCount(); ++i)
      if (app::TLmxStandardForm* child = frame_->Child(i); child != nullptr && child->Window() != nullptr) {
        child->Window()->showNormal();
        child->Window()->setGeometry(7 + 31 * i, 5 + 23 * i, 301 + 17 * i, 203 + 19 * i);
      }
    Pump();
  }

  void Check(const std::string& kind, const std::string& name, ui::TUiAction& action) {
    const std::string what = std::to_string(GetParam()) + "/" + kind + "/" + name;
    const std::string allowed = AllowedReason(GetParam(), kind.substr(0, kind.find(' ')), name);
    ++triggered_;
    try {
      if (Trigger(action, what)) return;
    } catch (const std::exception& e) {
      // In the program the application shows it as an error box.
      watchdog_.End();
      errorsShown_.push_back(what + ": " + e.what());
      return;
    }
    if (allowed.empty()) ADD_FAILURE() << what << " showed nothing";
  }

  void SweepFrame() {
    std::vector<std::string> names = frame_->ActionNames();
    std::stable_partition(names.begin(), names.end(), [](const std::string& name) {
      return name != "ActFileExit" && name.find("Close") == std::string::npos;
    });
    for (const std::string& name : names) {
      if (!frame_->isVisible() || frame_->Lifecycle().Project() == nullptr) break;
      Pump();
      ui::TUiAction& action = frame_->Action(name);
      if (!action.Enabled() || !action.Visible()) continue;
      if (IsArrangeCommand(name)) ScatterChildren();
      Check("Rahmen", name, action);
      // "Anwendung testen" left design mode for a test run; the way back a
      // user takes ends the program of a runtime start, so the sweep goes
      // back itself and the remaining commands are tried in design mode.
      if (GetParam() == 256 && frame_->Mode != kDesignMode) {
        frame_->Lifecycle().Mode = kDesignMode;
        ASSERT_TRUE(frame_->SetMode(kDesignMode)) << name;
        Pump();
      }
    }
  }

  testing_support::TTempDirectory dir_;
  TSweepPrompts prompts_;
  ui::testing::FakeShell shell_;
  ui::testing::FakeClipboard clipboard_;
  std::unique_ptr<TRuntimeUnits> units_;
  std::unique_ptr<TLmxRuntimeFrame> frame_;
  std::unique_ptr<QTimer> connect_;
  std::vector<std::string> modalsSeen_;
  std::vector<std::string> errorsShown_;
  // Opens a window other than the one swept (for the arrange commands).
  std::function<app::TLmxStandardForm*()> secondWindow_;
  // The grid cell editor an edit command works in.
  QPointer<QTableView> cellView_;
  QPointer<QWidget> cellEditor_;
  TWatchdog watchdog_;
  int triggered_ = 0;
  std::set<std::string> textsRead_;
  std::set<std::string> english_;
};

TEST_P(ActionSweep, EveryEnabledActionOfEveryWindowShowsSomething) {
  if (HasFatalFailure()) return;
  TLmxProject& project = *frame_->Lifecycle().Project();
  std::vector<std::pair<std::string, std::function<app::TLmxStandardForm*()>>> windows;
  for (size_t i = 0; i < project.FamilyCount(); ++i) {
    TLmxProjectFamily* family = project.GetFamily(i);
    for (size_t j = 0; j < family->ElementCount(); ++j) {
      TLmxProjectElement* element = family->GetElement(j);
      const std::string name = element->GetCompleteName();
      if (element->Kind() == kKindForm) {
        windows.emplace_back("Formular " + name, [this, name]() -> app::TLmxStandardForm* {
          TLmxProjectForm* form = FindFormElement(*frame_->Lifecycle().Project(), name);
          return form == nullptr ? nullptr : frame_->OpenFormElement(*form);
        });
      } else if (element->Kind() == kKindJob || element->Kind() == kKindReport) {
        windows.emplace_back("Vorschau " + name, [this, name]() -> app::TLmxStandardForm* {
          TLmxProjectElement* printable = FindPrintableByCompleteName(*frame_->Lifecycle().Project(), name);
          if (printable == nullptr) return nullptr;
          frame_->RunElement(*printable, ptPreview);
          Pump();
          return frame_->ActiveChild();
        });
      }
    }
    if (GetParam() == 256) {
      const std::string table = family->Name;
      windows.emplace_back("Tabelle " + table, [this, table]() -> app::TLmxStandardForm* {
        TLmxProjectFamily* f = frame_->Lifecycle().Project()->FindFamily(table);
        return f == nullptr ? nullptr : frame_->OpenTableElement(*f);
      });
    }
  }
  ASSERT_FALSE(windows.empty());
  for (const auto& [kind, open] : windows)
    if (kind.rfind("Formular ", 0) == 0 && kind != windows.front().first) {
      secondWindow_ = open;
      break;
    }
  for (const auto& [kind, open] : windows) {
    Sweep(kind, open);
    if (HasFatalFailure()) return;
  }
  // The frame's own commands, with a data window of the first form
  // active, "Beenden" last.
  windows.front().second();
  Pump();
  SweepFrame();
  EXPECT_GT(triggered_, 50);
  for (const std::string& error : errorsShown_) RecordProperty("error", error);
  // Every dialog, window and box the commands showed speaks German.
  for (const std::string& shown : prompts_.Shown)
    for (const std::string& word : EnglishIn({QString::fromStdString(shown)})) english_.insert("Meldung: " + word);
  for (const std::string& found : english_) ADD_FAILURE() << "English: " << found;
}

INSTANTIATE_TEST_SUITE_P(StartModes, ActionSweep, ::testing::Values(1, 2, 256),
                         [](const ::testing::TestParamInfo<int>& info) { return "Modus" + std::to_string(info.param); });

}  // namespace
}  // namespace cvd::shell

// TLmxDataWindow's modal runs: the window stays an MDI child, a panel with
// the comment and the mode's buttons comes below the form, the commands the
// mode does not need are locked, the frame disables the other windows, and
// the caller waits in a nested event loop until OK, Abbrechen or a script
// call ends the run.
//
// States (ModalState): 0 idle -> 1 running (ExecModal) -> 2 ended (OkModal,
// CancelModal) -> 0 idle (ExecModal, after its loop). One run per window.
#include <QtGui/QAction>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QVBoxLayout>
#include <memory>

#include "app/forms/window/data_window.h"
#include "app/forms/window/menu_builder.h"
#include "app/forms/window/modal_modes.h"
#include "app/forms/window/window_modes.h"
#include "app/model/form/lmx_mask.h"
#include "data/components/dataset.h"
#include "data/components/field_defs.h"
#include "data/components/table.h"
#include "platform/db/db_errors.h"
#include "platform/db/fields.h"
#include "platform/os/text_codec.h"
#include "platform/ui/core/application.h"
#include "platform/ui/core/update_lock.h"

namespace cvd::window {

namespace {

QString FromAnsi(std::string_view text) { return QString::fromStdU16String(os::AnsiToWide(text)); }

// The record the run chose: its AutoInc value when asked for, else its
// engine record number.
std::int32_t ChosenRecord(data::TCvdTable& table, bool wantAutoInc) {
  if (wantAutoInc) {
    data::TCvdFieldDefs& defs = table.FieldDefsCvd();
    for (int i = 0; i < defs.Count(); ++i)
      if (defs[i].DataTypeCvd() == TCvdDataType::dtAutoInc)
        return static_cast<std::int32_t>(table.FieldByName(defs[i].Name()).AsInteger());
    return table.CursorAutoIncValue();
  }
  return table.GetRecordNumber();
}

std::vector<std::int32_t> Marks(data::TCvdTable& table) { return table.MarkedRecords(); }

}  // namespace

// The panel, the loop and the private actions of one run; they live as
// long as the run.
struct TDataWindowModal::TModalRun {
  cvd::ui::TModalLoop Loop;
  // Goes with the run: the window shows it only while the run lasts.
  std::unique_ptr<QWidget> Panel;
  std::vector<std::unique_ptr<QAction>> Actions;
};

QWidget* TDataWindowModal::ModalPanel() const {
  return modalRun_ != nullptr ? modalRun_->Panel.get() : nullptr;
}

std::int32_t TDataWindowModal::ExecModal(const std::string& comment, int mode,
                                         std::vector<std::int32_t>& ids,
                                         const std::string& linkText, bool wantAutoInc) {
  ids.clear();
  if (w_.State().ModalState != 0 || mode < 0 || mode >= kModalModeCount) return 0;
  TModalRun run;
  const TModalButtons buttons = ModalButtonsOf(mode, w_.rights_);
  {
    const ui::TBusyCursor busy;
    const ui::TWindowUpdateLock lock;
    if (w_.records_) {
      if (w_.State().AppendMode) w_.Records().SetAppendMode(false);
      if (w_.State().EditMode) w_.Records().SetEditMode(false);
    }
    w_.Links().LinkText = linkText;
    struct TCommand {
      const char* Caption;
      const char* Name;
      bool Shown;
      void (TDataWindowModal::*Handler)();
    };
    const TCommand commands[] = {
        {"&Ok", "ModalOk", buttons.Ok, &TDataWindowModal::OkModal},
        {"Abbre&chen", "ModalCancel", buttons.Cancel, &TDataWindowModal::CancelModal},
        {"&Neu", "ModalNew", buttons.New, &TDataWindowModal::NewModalRecord},
    };
    for (const TCommand& command : commands) {
      auto action = std::make_unique<QAction>(QString::fromUtf8(command.Caption));
      action->setObjectName(QString::fromUtf8(command.Name));
      action->setVisible(command.Shown);
      auto handler = command.Handler;
      QObject::connect(action.get(), &QAction::triggered, &w_,
                       [this, handler] { (this->*handler)(); });
      run.Actions.push_back(std::move(action));
    }
    if (ShowPanel && !w_.embedded_) {
      // The buttons' own mnemonics are the run's keys while they show.
      run.Panel = std::make_unique<QWidget>(&w_);
      run.Panel->setObjectName(QStringLiteral("ModalPanel"));
      run.Panel->setFixedHeight(40);
      auto* outer = new QVBoxLayout(run.Panel.get());
      outer->setContentsMargins(0, 0, 0, 0);
      auto* box = new QGroupBox(run.Panel.get());
      box->setObjectName(QStringLiteral("ModalGroupBox"));
      box->setFlat(true);
      box->setAutoFillBackground(true);
      QPalette white = box->palette();
      white.setColor(QPalette::Window, Qt::white);
      box->setPalette(white);
      outer->addWidget(box);
      // From the right edge: OK at width - 90, Abbrechen at - 180, Neu at
      // - 270, each 80 x 26.
      auto* row = new QHBoxLayout(box);
      row->setContentsMargins(5, 5, 10, 5);
      row->setSpacing(10);
      auto* label = new QLabel(FromAnsi(comment), box);
      label->setObjectName(QStringLiteral("ModalComment"));
      label->setWordWrap(true);
      label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      row->addWidget(label, 1);
      for (int i = 2; i >= 0; --i) {
        QAction& action = *run.Actions[static_cast<size_t>(i)];
        if (!action.isVisible()) continue;
        auto* button = new QPushButton(action.text(), box);
        button->setObjectName(action.objectName() + QStringLiteral("Button"));
        button->setFixedSize(80, 26);
        button->setAutoDefault(false);
        QObject::connect(button, &QPushButton::clicked, &action, &QAction::trigger);
        row->addWidget(button, 0, Qt::AlignRight | Qt::AlignBottom);
      }
      auto* layout = static_cast<QVBoxLayout*>(w_.layout());
      layout->insertWidget(layout->indexOf(w_.Form().Area()) + 1, run.Panel.get());
    } else {
      // Without the panel only the keys (and scripts) end the run.
      const Qt::Key keys[] = {Qt::Key_O, Qt::Key_C, Qt::Key_N};
      for (size_t i = 0; i < run.Actions.size(); ++i) {
        QAction& action = *run.Actions[i];
        if (!action.isVisible()) continue;
        action.setShortcut(QKeySequence(Qt::AltModifier | keys[i]));
        action.setShortcutContext(Qt::WidgetWithChildrenShortcut);
        w_.addAction(&action);
      }
    }
  }
  ApplyModalRestrictions(mode, false);
  if (w_.Frame.Hooks.OnDisableOtherWindows) w_.Frame.Hooks.OnDisableOtherWindows(w_);

  w_.State().ModalState = 1;
  w_.State().ModalMode = static_cast<std::uint8_t>(mode);
  w_.State().ModalResultCode = 0;
  modalRun_ = &run;
  if (w_.records_) {
    if (ModalStartsAppending(mode)) w_.Records().SetAppendMode(true);
    if (ModalStartsEditing(mode)) w_.Records().SetEditMode(true);
  }
  // OK or Abbrechen may have come already (a script in the append mode's
  // enter procedure): the loop then returns at once.
  if (w_.State().ModalState == 1) run.Loop.Run();
  modalRun_ = nullptr;

  w_.State().ModalState = 0;
  {
    const ui::TBusyCursor busy;
    if (w_.Frame.Hooks.OnEnableOtherWindows) w_.Frame.Hooks.OnEnableOtherWindows(w_);
  }
  if (w_.State().ModalResultCode == kModalRunOk && mode >= 2) {
    w_.Commands().UpdateActions();
    w_.Rules().UpdateEnableStates();
    w_.Form().RecalcFormulas();
    if (w_.dataSet_ && w_.dataSet_->Active() && !w_.dataSet_->IsEmpty()) {
      if (ModalChoosesOne(mode)) ids.push_back(ChosenRecord(*w_.dataSet_, wantAutoInc));
      if (ModalChoosesMarks(mode)) ids = Marks(*w_.dataSet_);
    }
  } else if (w_.State().ModalResultCode != kModalRunOk && w_.dataSet_ && w_.dataSet_->Active()) {
    // The pending edit goes first, so that leaving the run's mode posts
    // nothing.
    w_.dataSet_->Cancel();
  }
  // The mode the run started ends with it.
  if (w_.records_ && ModalStartsAppending(mode) && w_.State().AppendMode)
    w_.Records().SetAppendMode(false);
  if (w_.records_ && ModalStartsEditing(mode) && w_.State().EditMode)
    w_.Records().SetEditMode(false);
  {
    const ui::TBusyCursor busy;
    const ui::TWindowUpdateLock lock;
    ApplyModalRestrictions(mode, true);
    for (auto& action : run.Actions) w_.removeAction(action.get());
    run.Panel.reset();
    w_.Links().LinkText.clear();
  }
  w_.Commands().UpdateActions();
  return w_.State().ModalResultCode;
}

// The presenter ends the run; the window ends its loop.
void TDataWindowModal::OkModal() {
  if (!w_.records_) {
    if (w_.State().ModalState != 1) return;
    w_.State().ModalState = 2;
    w_.State().ModalResultCode = kModalRunOk;
  } else if (!w_.Presenter().OkModal()) {
    return;
  }
  if (modalRun_ != nullptr) modalRun_->Loop.End(cvd::ui::TModalResult::Ok);
}

void TDataWindowModal::CancelModal() {
  if (!w_.records_) {
    if (w_.State().ModalState != 1) return;
    w_.State().ModalState = 2;
    w_.State().ModalResultCode = kModalRunCancelled;
  } else if (!w_.Presenter().CancelModal()) {
    return;
  }
  if (modalRun_ != nullptr) modalRun_->Loop.End(cvd::ui::TModalResult::Cancel);
}

void TDataWindowModal::NewModalRecord() {
  if (!w_.records_) return;
  const bool was = w_.State().AppendMode;
  if (!was && w_.State().EditMode && !w_.Records().SetEditMode(false)) return;
  if (!w_.Records().SetAppendMode(!was) || was || w_.Links().LinkText.empty() || !w_.dataSet_)
    return;
  if (w_.dataSet_->State() != db::TDataSetState::dsInsert) return;
  data::TCvdFieldDefs& defs = w_.dataSet_->FieldDefsCvd();
  for (int i = 0; i < defs.Count(); ++i) {
    if (defs[i].DataTypeCvd() != TCvdDataType::dtAutoInc) continue;
    for (const auto& [field, value] : LinkTextAssignments(defs[i].ExtraText, w_.Links().LinkText))
      if (db::TField* target = w_.dataSet_->FindField(field)) target->SetAsString(value);
  }
}

void TDataWindowModal::ApplyModalRestrictions(int mode, bool restore) {
  cvd::window::ApplyModalRestrictions(w_.Commands().Actions(), w_.rights_, mode, restore);
}

int TDataWindowModal::ShowAsDialog() {
  w_.Commands().currentMenu_ = nullptr;
  w_.Commands().Resource().MenuBar->hide();
  w_.Commands().currentToolBar_ = nullptr;
  w_.Commands().Resource().NoUserModeToolBar->hide();
  w_.Commands().Resource().UserModeToolBar->hide();
  w_.Commands().Resource().DataWndStatusBar->hide();
  TLmxMenuBuilder builder;
  builder.ActionList = &w_.Commands().actionList_;
  builder.UserActions = &w_.Commands().userActions_;
  builder.OnExecute = [this](cvd::ui::TUiAction& action) {
    if (w_.Frame.Hooks.OnUserAction)
      w_.Frame.Hooks.OnUserAction(w_, static_cast<app::ThvUserAction&>(action).ActionText);
  };
  builder.BuildAccelerators(w_.Form().Mask().AccelFilter);
  for (const auto& action : w_.Commands().userActions_) w_.addAction(action->QtAction());
  w_.setWindowFlags(Qt::Dialog);
  w_.state_.DialogMode = true;
  w_.RunOnOpen();
  w_.AttachDataSetEvents({});
  w_.Records().SetEditMode(true);
  ApplyModalRestrictions(6, false);
  w_.setWindowModality(Qt::ApplicationModal);
  w_.show();
  const cvd::ui::TModalResult result = dialogLoop_.Run();
  w_.hide();
  w_.state_.DialogMode = false;
  return static_cast<int>(result);
}

void TDataWindowModal::EndDialog(int modalResult) {
  if (dialogLoop_.Running()) dialogLoop_.End(static_cast<cvd::ui::TModalResult>(modalResult));
}

}  // namespace cvd::window

// A data window's menus and tool bars: the user modes' menus built from the
// form's filters, the window menu, the help commands and the states the
// presenter decides for the actions, the status bar and the sort box.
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

#include "app/forms/controls/control_factory.h"
#include "app/forms/controls/controls_unit.h"
#include "app/forms/controls/data_grid.h"
#include "app/forms/controls/image.h"
#include "app/forms/controls/labels.h"
#include "app/forms/controls/link_edits.h"
#include "app/forms/controls/mask_control.h"
#include "app/forms/controls/structure.h"
#include "app/forms/window/calc_fields.h"
#include "app/forms/window/data_window_script.h"
#include "app/forms/window/menu_builder.h"
#include "app/forms/window/search_commands.h"
#include "app/forms/window/window_macros.h"
#include "app/forms/window/window_modes.h"
#include "app/model/form/field_io.h"
#include "app/model/form/form_file.h"
#include "app/model/form/lmx_mask.h"
#include "app/model/form/mask_element.h"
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
#include "platform/ui/core/fonts.h"
#include "platform/ui/core/modal_loop.h"
#include "platform/ui/core/prompt_service.h"
#include "platform/ui/dbaware/dataset_table_model.h"

namespace cvd::window {

// Modes 1 and 2 show the menu and tool bar built from the form, any other value the built-in pair.
// The base class learns only whether the mode is non-zero, while userMode_ keeps the number: with
// 3 the base is told true, yet the built-in menu appears.
void TDataWindowCommands::SetUserMode(int mode) {
  w_.app::TLmxStandardForm::SetUserMode(mode != 0);
  userMode_ = mode;
  if (mode == 1 || mode == 2) {
    BuildUserModeMenu(mode);
    // An empty menu still shows its bar.
    if (resource_.UserModeMenu.Items.empty()) {
      cvd::ui::TMenuItem empty;
      empty.Enabled = false;
      resource_.UserModeMenu.Items.push_back(empty);
    }
    // currentMenu_ only points into resource_ and owns nothing. It is set after the build and the
    // placeholder, since Realize below reads the finished items.
    currentMenu_ = &resource_.UserModeMenu;
    resource_.MenuBar->setObjectName(QStringLiteral("UserModeMenu"));
    resource_.NoUserModeToolBar->hide();
    resource_.UserModeToolBar->setVisible(!resource_.UserModeToolBarModel.Buttons.empty());
    // Null when the form defines no buttons, so whoever uses currentToolBar_ must expect that.
    currentToolBar_ =
        resource_.UserModeToolBarModel.Buttons.empty() ? nullptr : resource_.UserModeToolBar;
    if (!w_.allowClose_) w_.setWindowFlag(Qt::WindowCloseButtonHint, false);
  } else {
    currentMenu_ = &resource_.NoUserModeMenu;
    resource_.MenuBar->setObjectName(QStringLiteral("NoUserModeMenu"));
    resource_.UserModeToolBar->hide();
    // An embedded window does not show this bar here, although currentToolBar_ still points to it.
    if (!w_.embedded_) resource_.NoUserModeToolBar->show();
    currentToolBar_ = resource_.NoUserModeToolBar;
  }
  currentMenu_->Realize(*resource_.MenuBar);
}

// Needs a current menu: TDataWindowModal::ShowAsDialog sets currentMenu_ to null, and this
// dereferences it unchecked.
void TDataWindowCommands::RealizeMenu() { currentMenu_->Realize(*resource_.MenuBar); }

// Runs the mask's three filters through one builder, so that menu, tool bar and accelerators share
// the same action list and user actions. Both modes get these, but only mode 1 also loses the
// window commands.
void TDataWindowCommands::BuildUserModeMenu(int mode) {
  if (mode != 1 && mode != 2) return;
  TLmxMenuBuilder builder;
  builder.ActionList = &actionList_;
  builder.UserActions = &userActions_;
  // The cast relies on the builder passing only ThvUserAction objects here. Without the frame's
  // hook the action does nothing.
  builder.OnExecute = [this](cvd::ui::TUiAction& action) {
    if (w_.Frame.Hooks.OnUserAction)
      w_.Frame.Hooks.OnUserAction(w_, static_cast<app::ThvUserAction&>(action).ActionText);
  };
  builder.BuildMainMenu(w_.Form().Mask().MenuFilter, resource_.UserModeMenu,
                        resource_.UserModeMenuStandard);
  builder.BuildToolBar(w_.Form().Mask().ToolbarFilter, resource_.UserModeToolBarModel,
                       resource_.UserModeToolBarStandardModel);
  // All three builds come before the loop below, so that a user action added by any of them is
  // attached to the window.
  builder.BuildAccelerators(w_.Form().Mask().AccelFilter);
  // The user actions' keys work inside the window.
  for (const auto& action : userActions_) w_.addAction(action->QtAction());
  if (mode == 1) {
    for (const char* name : {"ActWindowTileVertical", "ActWindowTileHorizontal", "ActWindowCascade",
                             "ActWindowArrangeIcons", "ActWindowCloseAll"}) {
      Action(name).SetEnabled(false);
      Action(name).SetVisible(false);
    }
    // Qt hides a top-level widget when its window flags change, so such a window has to be shown
    // again afterwards.
    w_.setWindowFlag(Qt::WindowMinMaxButtonsHint, false);
    w_.setWindowFlag(Qt::WindowCloseButtonHint, false);
  }
  // The buttons must be in place before the combo box, because addWidget appends at the end of the
  // bar.
  app::RealizeToolBar(resource_.UserModeToolBarModel, *resource_.UserModeToolBar);
  // The sort combo box goes right of the buttons when the form shows it.
  QComboBox* combo = resource_.SortOrderComboBox;
  if (w_.Form().Mask().ToolbarFlag != 0) {
    combo->setParent(resource_.UserModeToolBar);
    resource_.UserModeToolBar->addWidget(combo);
    // Qt hides a widget when its parent changes, hence the explicit show.
    combo->show();
  } else {
    // SetUserMode has hidden this bar by now, so the combo box stays out of sight in the user
    // modes.
    combo->setParent(resource_.NoUserModeToolBar);
    resource_.NoUserModeToolBar->addWidget(combo);
  }
}

// Searches the current menu depth first and returns the direct parent of the first item whose
// action tag lies in the window command range, or null. If top entry A holds submenu B and B holds
// the command, the result is B, not A. The pointer refers into the menu's own items, so don't keep
// it across a rebuild.
const cvd::ui::TMenuItem* TDataWindowCommands::WindowMenuItem() const {
  const cvd::ui::TMenuItem* found = nullptr;
  // A std::function, because the lambda has to call itself by name.
  std::function<bool(const cvd::ui::TMenuItem&)> walk = [&](const cvd::ui::TMenuItem& parent) {
    for (const cvd::ui::TMenuItem& item : parent.Items) {
      if (item.Action != nullptr && item.Action->Tag >= kFirstWindowMenuCommand &&
          item.Action->Tag <= kLastWindowMenuCommand) {
        found = &parent;
        return true;
      }
      if (walk(item)) return true;
    }
    return false;
  };
  for (const cvd::ui::TMenuItem& top : currentMenu_->Items)
    if (walk(top)) break;
  return found;
}

// Finds the realized menu by comparing captions, so the bar must have been realized from
// currentMenu_. Only entries directly on the bar are compared: a window menu nested in another one
// usually gives null, and of two equal captions the first wins.
QMenu* TDataWindowCommands::WindowMenu() const {
  const cvd::ui::TMenuItem* item = WindowMenuItem();
  if (item == nullptr) return nullptr;
  for (QAction* entry : resource_.MenuBar->actions())
    if (entry->menu() != nullptr && entry->text() == item->Caption) return entry->menu();
  return nullptr;
}

// With records the presenter decides from their facts; without them the record commands are
// switched off. ExecModal calls this after lifting its restrictions, so the states set here are
// the ones that remain.
void TDataWindowCommands::UpdateActions() {
  UpdateClipboardCommands();
  if (w_.records_) {
    w_.Presenter().UpdateCommands(w_.records_->Facts());
    return;
  }
  for (const char* name : {"ActEditEditRecords", "ActEditAppendRecords", "ActEditCloneRecord",
                           "ActEditDeleteRecord", "ActEditDeleteMarkedRecords"})
    Action(name).SetEnabled(false);
  // Depends on the append right alone, as the linked records go into another table.
  Action("ActEditAppendLinkedRecords").SetEnabled((w_.rights_ & frAppend) != 0);
}

// Text i belongs to panel i. A null panel is skipped, but StatusPanels needs at least as many
// entries as there are texts.
void TDataWindowCommands::UpdateStatusBar() {
  if (!w_.records_) return;
  const TStatusTexts texts = w_.records_->StatusTexts();
  for (size_t i = 0; i < texts.size(); ++i)
    if (resource_.StatusPanels[i] != nullptr) resource_.StatusPanels[i]->setText(texts[i]);
}

void TDataWindowCommands::UpdateMarkCheck() {
  if (w_.records_) Action("ActSearchSwitchMark").SetChecked(w_.records_->IsMarked());
}

// An index outside the list leaves the selection alone: with 3 entries 0 to 2 are taken, while -1
// and 3 are ignored.
void TDataWindowCommands::SetSortComboIndex(int item) {
  if (item >= 0 && item < resource_.SortOrderComboBox->count())
    resource_.SortOrderComboBox->setCurrentIndex(item);
}

// The message appears both when there is no application object and when it declines the command.
void TDataWindowCommands::ApplicationHelp(ui::TApplication::THelpCommand command) {
  ui::TApplication* application = ui::TApplication::Instance();
  if (application == nullptr || !application->HelpCommand(command)) ShowNotAvailable();
}

}  // namespace cvd::window

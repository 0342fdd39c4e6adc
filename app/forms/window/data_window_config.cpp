// The data window's stored configuration, its grid formats, menus and user modes.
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

// ----- window configuration -----------------------------------------------------


std::unique_ptr<app::TLmxFormConfiguration> TLmxDataWindow::CreateConfiguration() const {
  return std::make_unique<app::TLmxDataWindowState>();
}

void TLmxDataWindow::StoreConfiguration(app::TLmxFormConfiguration& config, bool openFlag) const {
  app::TLmxStandardForm::StoreConfiguration(config, openFlag);
  auto* state = dynamic_cast<app::TLmxDataWindowState*>(&config);
  if (state == nullptr) return;
  state->GridOwnerName = controls::ToAnsiText(ElementName);
  state->GridFormats = Grids().BuildGridFormatList();
  state->IndexName = dataSet_ ? dataSet_->IndexName() : std::string();
  state->PageIndex = pageControl_ != nullptr ? pageControl_->ActivePage() : -1;
}

void TLmxDataWindow::ApplyConfiguration(const app::TLmxFormConfiguration* config) {
  app::TLmxStandardForm::ApplyConfiguration(config);
  const auto* state = dynamic_cast<const app::TLmxDataWindowState*>(config);
  if (state == nullptr) return;
  if (!state->GridFormats.empty()) Grids().ApplyGridFormats(state->GridFormats);
  if (state->PageIndex >= 0 && pageControl_ != nullptr && state->PageIndex < pageControl_->PageCount())
    ShowPage(state->PageIndex + 1);
}




// ----- menus and modes --------------------------------------------------------

void TLmxDataWindow::SetUserMode(int mode) {
  app::TLmxStandardForm::SetUserMode(mode != 0);
  userMode_ = mode;
  if (mode == 1 || mode == 2) {
    BuildUserModeMenu(mode);
    // An empty menu still shows its bar.
    if (resource_.UserModeMenu.Items.empty()) {
      cvd::ui::TMenuItem empty;
      empty.Enabled = false;
      resource_.UserModeMenu.Items.push_back(empty);
    }
    currentMenu_ = &resource_.UserModeMenu;
    resource_.MenuBar->setObjectName(QStringLiteral("UserModeMenu"));
    resource_.NoUserModeToolBar->hide();
    resource_.UserModeToolBar->setVisible(!resource_.UserModeToolBarModel.Buttons.empty());
    currentToolBar_ = resource_.UserModeToolBarModel.Buttons.empty() ? nullptr
                                                                     : resource_.UserModeToolBar;
    if (!allowClose_) setWindowFlag(Qt::WindowCloseButtonHint, false);
  } else {
    currentMenu_ = &resource_.NoUserModeMenu;
    resource_.MenuBar->setObjectName(QStringLiteral("NoUserModeMenu"));
    resource_.UserModeToolBar->hide();
    if (!embedded_) resource_.NoUserModeToolBar->show();
    currentToolBar_ = resource_.NoUserModeToolBar;
  }
  currentMenu_->Realize(*resource_.MenuBar);
}

void TLmxDataWindow::RealizeMenu() { currentMenu_->Realize(*resource_.MenuBar); }

void TLmxDataWindow::BuildUserModeMenu(int mode) {
  if (mode != 1 && mode != 2) return;
  TLmxMenuBuilder builder;
  builder.ActionList = &actionList_;
  builder.UserActions = &userActions_;
  builder.OnExecute = [this](cvd::ui::TUiAction& action) {
    if (Hooks.OnUserAction)
      Hooks.OnUserAction(*this, static_cast<app::ThvUserAction&>(action).ActionText);
  };
  builder.BuildMainMenu(mask_->MenuFilter, resource_.UserModeMenu, resource_.UserModeMenuStandard);
  builder.BuildToolBar(mask_->ToolbarFilter, resource_.UserModeToolBarModel,
                       resource_.UserModeToolBarStandardModel);
  builder.BuildAccelerators(mask_->AccelFilter);
  // The user actions' keys work inside the window.
  for (const auto& action : userActions_) addAction(action->QtAction());
  if (mode == 1) {
    for (const char* name : {"ActWindowTileVertical", "ActWindowTileHorizontal", "ActWindowCascade",
                             "ActWindowArrangeIcons", "ActWindowCloseAll"}) {
      Action(name).SetEnabled(false);
      Action(name).SetVisible(false);
    }
    setWindowFlag(Qt::WindowMinMaxButtonsHint, false);
    setWindowFlag(Qt::WindowCloseButtonHint, false);
  }
  app::RealizeToolBar(resource_.UserModeToolBarModel, *resource_.UserModeToolBar);
  // The sort combo box goes right of the buttons when the form shows it.
  QComboBox* combo = resource_.SortOrderComboBox;
  if (mask_->ToolbarFlag != 0) {
    combo->setParent(resource_.UserModeToolBar);
    resource_.UserModeToolBar->addWidget(combo);
    combo->show();
  } else {
    combo->setParent(resource_.NoUserModeToolBar);
    resource_.NoUserModeToolBar->addWidget(combo);
  }
}

const cvd::ui::TMenuItem* TLmxDataWindow::WindowMenuItem() const {
  const cvd::ui::TMenuItem* found = nullptr;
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

QMenu* TLmxDataWindow::GetWindowMenu() const {
  const cvd::ui::TMenuItem* item = WindowMenuItem();
  if (item == nullptr) return nullptr;
  for (QAction* entry : resource_.MenuBar->actions())
    if (entry->menu() != nullptr && entry->text() == item->Caption) return entry->menu();
  return nullptr;
}


}  // namespace cvd::window

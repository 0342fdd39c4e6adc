// The data window's form resource, built in code: its three main menus, its
// three tool bars with the sort combo box, the navigation pop-up menu, the
// status bar with five panels and the tool bar picture list. The menus and
// tool bars are data (rows of action names); BuildDataWindowResource makes
// them over the window's actions. Component names become objectName.
#pragma once

#include <QtCore/QString>
#include <array>
#include <vector>

#include "app/base/menu_utils.h"
#include "app/forms/window/record_commands.h"
#include "platform/ui/core/actions.h"
#include "platform/ui/core/menu_model.h"

class QComboBox;
class QLabel;
class QMenu;
class QMenuBar;
class QStatusBar;
class QToolBar;
class QWidget;

namespace cvd::window {

// One item of a resource menu: an action's name, "-" for a separator, or a
// sub-menu's caption with its items.
struct TResourceItem {
  const char* Text;
  std::vector<TResourceItem> Items = {};
};

// A top-level menu of a main menu.
struct TResourceMenu {
  const char* Caption;
  int GroupIndex;
  std::vector<TResourceItem> Items;
};

// "-" separates groups of buttons.
using TResourceToolBar = std::vector<const char*>;

struct TStatusPanelRow {
  int Width;
  const char* Text;
  // What the panel shows, for the status bar's hint over it.
  const char* Hint;
};

std::vector<TResourceMenu> NoUserModeMenuRows();
std::vector<TResourceMenu> UserModeMenuStandardRows();
TResourceToolBar NoUserModeToolBarRows();
TResourceToolBar UserModeToolBarStandardRows();
std::vector<TResourceItem> PopupMenuNavigationRows();
std::array<TStatusPanelRow, 5> StatusPanelRows();

// A tool bar's rows as a model over Actions, its buttons stamped with their
// actions' command ids.
cvd::app::TToolBarModel MakeToolBarModel(const TDataWindowActions& actions,
                                         const TResourceToolBar& rows);

inline constexpr int kDataWindowClientWidth = 782;
inline constexpr int kDataWindowClientHeight = 469;
inline constexpr int kSortOrderComboBoxWidth = 145;
inline constexpr int kImageListSize = 20;

// The realized resource. The widgets are children of the window (the frame
// places the menu bar, the current tool bar and the status bar); the menu
// models keep pointers to the window's actions.
struct TDataWindowResource {
  cvd::ui::TMenuModel NoUserModeMenu;
  cvd::ui::TMenuModel UserModeMenuStandard;
  cvd::ui::TMenuModel UserModeMenu;  // filled from the form's menu filter later
  // Shows the form's menu; its objectName is the name of the menu shown.
  QMenuBar* MenuBar = nullptr;
  QToolBar* NoUserModeToolBar = nullptr;
  QToolBar* UserModeToolBarStandard = nullptr;
  QToolBar* UserModeToolBar = nullptr;
  // The user-mode tool bars as models: the standard one is the template,
  // the other is built from the form's tool bar filter and realized on
  // UserModeToolBar.
  cvd::app::TToolBarModel UserModeToolBarStandardModel;
  cvd::app::TToolBarModel UserModeToolBarModel;
  QComboBox* SortOrderComboBox = nullptr;
  QMenu* PopupMenuNavigation = nullptr;
  QStatusBar* DataWndStatusBar = nullptr;
  std::array<QLabel*, 5> StatusPanels{};
  cvd::ui::TImageList NoUserModeImageList{kImageListSize, kImageListSize};
};

// Builds the resource on Window over Actions (which outlive it): the menus
// as models with NoUserModeMenu realized on the menu bar, the tool bars
// (only NoUserModeToolBar shown) and the status bar; Window gets its client
// size and the actions, so their shortcuts work inside it.
TDataWindowResource BuildDataWindowResource(QWidget& window, const TDataWindowActions& actions);

}  // namespace cvd::window

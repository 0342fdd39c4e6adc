// The data window's menus, tool bars and status bar as rows, and their
// realization over the window's actions.
#include "app/forms/window/data_window_resource.h"

#include <QtGui/QAction>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QWidget>
#include <stdexcept>
#include <string>

#include "app/forms/window/data_window_pictures.h"

namespace cvd::window {

namespace {

// Both main menus take these rows, so a change here shows in both. A row is a separator ("-"), an
// action's name, or, when it has child rows, a sub-menu's caption.
std::vector<TResourceItem> EditItems() {
  return {{"ActEditUndo"},
          {"ActEditUndoRecord"},
          {"-"},
          {"ActEditCut"},
          {"ActEditCopy"},
          {"ActEditPaste"},
          {"ActEditDelete"},
          {"ActEditCopyFieldData"},
          {"-"},
          {"ActFileImportDataSets"},
          {"ActFileExportDataSets"},
          {"-"},
          {"ActEditAppendRecords"},
          {"ActEditCloneRecord"},
          {"-"},
          {"ActEditEditRecords"},
          {"ActEditDeleteRecord"},
          {"ActEditDeleteMarkedRecords"},
          {"-"},
          {"ActEditAddLinkedRecords"},
          {"ActEditAppendLinkedRecords"},
          {"ActEditGetCachedValue"}};
}

// The two main menus differ in the sub-menus' accelerators only.
std::vector<TResourceItem> SearchItems(const char* go_to_caption) {
  // The caption row has children, so its text is shown as it stands and not looked up as an
  // action. The callers pass string literals, whose text outlives the rows.
  return {{"ActSearchIndexList"},
          {"-"},
          {"ActSearchByCondition"},
          {"ActSearchByKeyword"},
          {"ActSearchReplace"},
          {"ActSearchFindNext"},
          {go_to_caption,
           {{"ActSearchFirst"},
            {"ActSearchPrevious"},
            {"ActSearchNext"},
            {"ActSearchLast"},
            {"ActSearchRecordId"},
            {"ActSearchRecordNo"},
            {"-"},
            {"ActSearchPrevMarker"},
            {"ActSearchNextMarker"}}},
          {"ActSearchMarkDuplicates"},
          {"-"},
          {"ActSearchSwitchMark"},
          {"ActSearchRemoveMarks"},
          {"ActSearchSortMarkedRecords"}};
}

// Used by both main menus like the search rows, with the caption of the page sub-menu passed in.
std::vector<TResourceItem> ViewItems(const char* page_caption) {
  return {{"ActViewForm"},
          {"ActViewSortorder"},
          {"ActViewMarkedOnly"},
          {"ActViewAllRecords"},
          {"ActViewLinkedRecords"},
          {page_caption,
           {{"ActViewFirstPage"}, {"ActViewPrevPage"}, {"ActViewNextPage"}, {"ActViewLastPage"}}},
          {"-"},
          {"ActViewStatistics"},
          {"ActViewNetMonitor"}};
}

bool IsSeparator(const char* text) { return std::string(text) == "-"; }

// Throws on an unknown name, so a misspelled row stops the building of the window instead of
// leaving a gap in a menu or bar.
cvd::ui::TUiAction& ActionOf(const TDataWindowActions& actions, const char* name) {
  cvd::ui::TUiAction* action = actions.Find(name);
  // The rows name only actions of the table; a miss is a fault of the rows.
  if (action == nullptr) throw std::logic_error(std::string("no data window action ") + name);
  return *action;
}

// Works down the rows by calling itself for sub-menus. The order of the tests matters: "-" is no
// action name, and a caption with children must not reach ActionOf, which would throw.
cvd::ui::TMenuItem MakeItem(const TDataWindowActions& actions, const TResourceItem& row) {
  cvd::ui::TMenuItem item;
  if (IsSeparator(row.Text)) {
    item.Caption = QStringLiteral("-");
  } else if (!row.Items.empty()) {
    item.Caption = QString::fromUtf8(row.Text);
    for (const TResourceItem& child : row.Items) item.Items.push_back(MakeItem(actions, child));
  } else {
    cvd::ui::TUiAction& action = ActionOf(actions, row.Text);
    // Caption and tag are taken as they are at this moment, while the item keeps a pointer to the
    // action. The actions must therefore outlive the menu model.
    item.Caption = action.Caption();
    item.Tag = action.Tag;
    item.Action = &action;
  }
  return item;
}

// A top row's text is used as a caption without an action lookup, even if its list of items were
// empty.
cvd::ui::TMenuModel MakeMenu(const TDataWindowActions& actions,
                             const std::vector<TResourceMenu>& rows) {
  cvd::ui::TMenuModel model;
  for (const TResourceMenu& row : rows) {
    cvd::ui::TMenuItem top;
    top.Caption = QString::fromUtf8(row.Caption);
    // The group index is carried along from the rows; for example "&Suchen" keeps its 3.
    top.GroupIndex = row.GroupIndex;
    for (const TResourceItem& child : row.Items) top.Items.push_back(MakeItem(actions, child));
    model.Items.push_back(std::move(top));
  }
  return model;
}

// Fills a Qt menu directly from the rows, without the model between that MakeMenu builds.
void FillMenu(QMenu& menu, const TDataWindowActions& actions,
              const std::vector<TResourceItem>& rows) {
  for (const TResourceItem& row : rows) {
    if (IsSeparator(row.Text)) {
      menu.addSeparator();
    } else if (!row.Items.empty()) {
      // addMenu creates the sub-menu as a child of this menu, so Qt deletes it together with its
      // parent.
      FillMenu(*menu.addMenu(QString::fromUtf8(row.Text)), actions, row.Items);
    } else {
      menu.addAction(ActionOf(actions, row.Text).EntryAction());
    }
  }
}

// The bar belongs to the window and comes back hidden, so the caller shows the one it wants to
// see. With no rows it is an empty bar to be filled later.
QToolBar* MakeToolBar(QWidget& window, const char* name, const TDataWindowActions& actions,
                      const TResourceToolBar& rows) {
  auto* bar = new QToolBar(&window);
  bar->setObjectName(QString::fromUtf8(name));
  bar->setIconSize(QSize(kImageListSize, kImageListSize));
  for (const char* row : rows) {
    if (IsSeparator(row)) {
      bar->addSeparator();
    } else {
      bar->addAction(ActionOf(actions, row).EntryAction());
    }
  }
  bar->hide();
  return bar;
}

}  // namespace

// The same rows as MakeToolBar, but as data for a bar built elsewhere. The result has no pictures
// yet: the image indexes need the list that the caller puts in Images.
cvd::app::TToolBarModel MakeToolBarModel(const TDataWindowActions& actions,
                                         const TResourceToolBar& rows) {
  cvd::app::TToolBarModel model;
  for (const char* row : rows) {
    cvd::app::TToolButtonModel button;
    if (IsSeparator(row)) {
      button.Style = cvd::app::TToolButtonStyle::Separator;
    } else {
      cvd::ui::TUiAction& action = ActionOf(actions, row);
      // The button points to the action and does not own it, so the model must not outlive the
      // actions.
      button.Action = &action;
      button.Tag = action.Tag;
      button.ImageIndex = action.ImageIndex();
    }
    model.Buttons.push_back(button);
  }
  return model;
}

// The number after each caption is its group index. Edit, search, view and run menus have 2, 3, 4
// and 5 here and in the user mode menu; keep the two in step.
std::vector<TResourceMenu> NoUserModeMenuRows() {
  return {
      {"&Bearbeiten", 2, EditItems()},
      {"&Suchen", 3, SearchItems("&Gehe zu")},
      {"&Ansicht", 4, ViewItems("&Seite")},
      {"A&usführen",
       5,
       {{"ActPrintJobList"}, {"-"}, {"ActRunMacro"}, {"ActRunStopMacro"}, {"-"}, {"ActRunDial"}}}};
}

// Holds the shared groups 2 to 5 between menus of its own: 1 in front, then 8, 50 and 51. The
// order of the rows is the order MakeMenu gives the menus.
std::vector<TResourceMenu> UserModeMenuStandardRows() {
  return {{"&Tabelle",
           1,
           {{"ActFileTableList"},
            {"-"},
            {"ActFileImportDataSets"},
            {"ActFileExportDataSets"},
            {"-"},
            {"ActFileSetupPrinter"},
            {"ActFileSettings"},
            {"-"},
            {"ActFileExit"}}},
          {"&Bearbeiten", 2, EditItems()},
          {"&Suchen", 3, SearchItems("Gehe zu")},
          {"&Ansicht", 4, ViewItems("Seite")},
          {"&Ausführen", 5, {{"ActRunDial"}, {"-"}, {"ActRunMacroList"}}},
          {"&Drucken", 8, {{"ActPrintJobList"}}},
          {"&Fenster", 50, {{"ActWindowClose"}, {"ActWindowCloseAll"}}},
          {"&Hilfe",
           51,
           {{"ActHelpContent"}, {"ActHelpUsage"}, {"-"}, {"ActHelpInfo"}, {"ActHelpInfoLMX"}}}};
}

// Also the middle part of the user mode's standard bar, so a button added here appears on both.
TResourceToolBar NoUserModeToolBarRows() {
  return {"ActEditCut",
          "ActEditCopy",
          "ActEditPaste",
          "ActEditAppendRecords",
          "ActEditEditRecords",
          "ActEditDeleteRecord",
          "-",
          "ActSearchByCondition",
          "ActSearchReplace",
          "ActSearchFindNext",
          "ActSearchFirst",
          "ActSearchPrevious",
          "ActSearchNext",
          "ActSearchLast",
          "ActSearchPrevMarker",
          "ActSearchNextMarker",
          "ActSearchSwitchMark",
          "ActSearchRemoveMarks",
          "ActViewPrevPage",
          "ActViewNextPage",
          "-",
          "ActViewForm",
          "ActViewSortorder",
          "ActViewMarkedOnly",
          "ActViewAllRecords"};
}

// Puts the exit button before and the help button behind the other bar's rows, set off by
// separators: 2 + 25 + 2 gives 29 rows. The loop copies pointers to string literals, so they stay
// valid when the temporary list is gone.
TResourceToolBar UserModeToolBarStandardRows() {
  TResourceToolBar rows{"ActFileExit", "-"};
  for (const char* row : NoUserModeToolBarRows()) rows.push_back(row);
  rows.push_back("-");
  rows.push_back("ActHelpContent");
  return rows;
}

// A flat list without sub-menus, which FillMenu turns into the popup menu.
std::vector<TResourceItem> PopupMenuNavigationRows() {
  return {{"ActEditUndoRecord"},
          {"ActEditDeleteRecord"},
          {"-"},
          {"ActSearchFirst"},
          {"ActSearchPrevious"},
          {"ActSearchNext"},
          {"ActSearchLast"},
          {"ActSearchPrevMarker"},
          {"ActSearchNextMarker"},
          {"-"},
          {"ActSearchSwitchMark"},
          {"ActSearchRemoveMarks"}};
}

// Width in pixels, first text and tool tip. A row's place is its index in StatusPanels, so
// reordering rows changes which label an index gives. Together the panels take 20 + 3 * 200 + 50 =
// 670 pixels, without spacing.
std::array<TStatusPanelRow, 5> StatusPanelRows() {
  return {{{20, "", "Aktueller Datensatz markiert (*)"},
           {200, "Sequenznummer",
            "Position des selektierten Datensatzes in Abhängigkeit zur eingestellten Sortierung"},
           {200, "Satznummer",
            "Physikalische Satznummer des selektierten Datensatzes (unabhängig von der "
            "eingestellten Sortierung)"},
           {200, "Datensätze", "Anzahl der angezeigten Datensätze"},
           {50, "Auswahl", "Ansicht - Alle oder Auswahl (nur markierte Datensätze)"}}};
}

// Needs the complete set of actions, as the rows look them up by name. The widgets made here are
// children of the window or of one another, so Qt deletes them with the window; the pointers in
// the result must not be used after that.
TDataWindowResource BuildDataWindowResource(QWidget& window, const TDataWindowActions& actions) {
  TDataWindowResource resource;
  window.resize(kDataWindowClientWidth, kDataWindowClientHeight);
  for (const auto& action : actions.Actions()) {
    // Hidden ones too: a hidden action has no menu entry, yet its keys work.
    window.addAction(action->QtAction());
  }

  // Both menus are built as models, but just this one is realized here, on the menu bar below. The
  // user mode's menu stays a model.
  resource.NoUserModeMenu = MakeMenu(actions, NoUserModeMenuRows());
  resource.UserModeMenuStandard = MakeMenu(actions, UserModeMenuStandardRows());
  resource.MenuBar = new QMenuBar(&window);
  resource.MenuBar->setObjectName(QStringLiteral("NoUserModeMenu"));
  resource.NoUserModeMenu.Realize(*resource.MenuBar);

  // Must come before the list is assigned to the standard bar's model further down, which would
  // otherwise receive it without pictures.
  GiveDataWindowPictures(actions, resource.NoUserModeImageList);
  resource.NoUserModeToolBar =
      MakeToolBar(window, "NoUserModeToolBar", actions, NoUserModeToolBarRows());
  // MakeToolBar hides what it builds. This bar alone is shown, and the two user mode bars stay
  // hidden.
  resource.NoUserModeToolBar->show();
  resource.UserModeToolBarStandard =
      MakeToolBar(window, "UserModeToolBarStandard", actions, UserModeToolBarStandardRows());
  // Starts without buttons, since no rows are given.
  resource.UserModeToolBar = MakeToolBar(window, "UserModeToolBar", actions, {});
  resource.UserModeToolBarStandardModel = MakeToolBarModel(actions, UserModeToolBarStandardRows());
  // The model's image indexes refer to this list, so it gets the same one that the actions' icons
  // come from.
  resource.UserModeToolBarStandardModel.Images = resource.NoUserModeImageList;

  // The bar must exist by now, as it is the parent of the box; addWidget then puts the box behind
  // the last button.
  resource.SortOrderComboBox = new QComboBox(resource.NoUserModeToolBar);
  resource.SortOrderComboBox->setObjectName(QStringLiteral("SortOrderComboBox"));
  resource.SortOrderComboBox->setEditable(false);
  resource.SortOrderComboBox->setFixedWidth(kSortOrderComboBoxWidth);
  resource.NoUserModeToolBar->addWidget(resource.SortOrderComboBox);

  resource.PopupMenuNavigation = new QMenu(&window);
  resource.PopupMenuNavigation->setObjectName(QStringLiteral("PopupMenuNavigation"));
  FillMenu(*resource.PopupMenuNavigation, actions, PopupMenuNavigationRows());

  resource.DataWndStatusBar = new QStatusBar(&window);
  resource.DataWndStatusBar->setObjectName(QStringLiteral("DataWndStatusBar"));
  resource.DataWndStatusBar->setSizeGripEnabled(false);
  const auto panels = StatusPanelRows();
  // One label for each row, stored under the row's index. Widgets added with addWidget can be
  // covered by a temporary status bar message, unlike permanent ones.
  for (size_t i = 0; i < panels.size(); ++i) {
    auto* panel = new QLabel(QString::fromUtf8(panels[i].Text), resource.DataWndStatusBar);
    panel->setFixedWidth(panels[i].Width);
    panel->setToolTip(QString::fromUtf8(panels[i].Hint));
    resource.DataWndStatusBar->addWidget(panel);
    resource.StatusPanels[i] = panel;
  }
  return resource;
}

}  // namespace cvd::window

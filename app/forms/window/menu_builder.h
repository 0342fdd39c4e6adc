// TLmxMenuBuilder: a form's menu, tool bar and accelerator filters made into
// the live main menu, tool bar and shortcuts of a data window in user mode.
// A filter in its no-filter state copies the window's standard menu or tool
// bar (the template) or keeps the designed shortcuts; otherwise the filter's
// entries are built. User commands become ThvUserAction actions, one per
// action text, shared by menu entries, buttons and accelerators.
//
// Entries that name a command without an action are skipped silently: the
// window simply shows no item or button for them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/base/menu_utils.h"
#include "app/model/form/menu_filter.h"
#include "platform/ui/core/actions.h"
#include "platform/ui/core/menu_model.h"

namespace cvd::window {

// The commands whose buttons stay down while their mode is on: append,
// edit, switch mark and form view.
inline constexpr int kStayDownCommands[] = {10510, 10511, 10516, 10541};

class TLmxMenuBuilder {
 public:
  // The action list searched and extended (not owned); null: none.
  cvd::ui::TActionList* ActionList = nullptr;
  // Keeps the user actions the builder creates (not owned); they go into
  // ActionList too.
  std::vector<std::unique_ptr<app::ThvUserAction>>* UserActions = nullptr;
  // Given to every user action the builder creates.
  cvd::ui::TUiAction::THandler OnExecute;

  void BuildMainMenu(const forms::TMenuFilter& filter, cvd::ui::TMenuModel& target,
                     cvd::ui::TMenuModel& templ);
  void BuildToolBar(const forms::TToolbarFilter& filter, app::TToolBarModel& target,
                    const app::TToolBarModel& templ);
  void BuildAccelerators(const forms::TAccelFilter& filter);

  // Stamp command ids into a designed menu or tool bar.
  static void AssignMenuTags(cvd::ui::TMenuModel& menu);
  static void AssignToolBarTags(app::TToolBarModel& toolBar);

  // The user action for Text, created (with Caption) when there is none;
  // null without an action list or a keeper.
  app::ThvUserAction* UserActionFor(const std::string& text, const QString& caption = {});

 private:
  void BuildItems(const forms::TMenuFilter& filter, std::vector<cvd::ui::TMenuItem>& into,
                  cvd::ui::TMenuModel& templ);
};

}  // namespace cvd::window

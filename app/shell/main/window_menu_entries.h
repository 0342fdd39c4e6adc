// The entries the frame puts at a data window's placeholder menu items while
// the window's menu stands in the frame's bar: the tables with a user form
// ("<Tabellenliste>"), a key search per index of the window's table
// ("<Indexliste>"), the procedures of the table's program module
// ("<Makroliste>") and the table's jobs and reports ("<Jobliste>").
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/ui/core/actions.h"
#include "platform/ui/core/menu_model.h"

namespace cvd::window {
class TLmxDataWindow;
}

namespace cvd::shell {

class TLmxProjectElement;
class TLmxProjectFamily;

class TLmxWindowMenuEntries {
 public:
  // The items in place of the table list.
  std::function<std::vector<ui::TMenuItem>()> TableItems;
  // Runs a job or report as the frame's print command does.
  std::function<void(TLmxProjectElement&)> RunElement;

  // Window's current menu with the entries at its placeholders (Family:
  // the window's table, null: no jobs or reports); kept until the next call.
  const ui::TMenuModel* MenuOf(window::TLmxDataWindow& window, TLmxProjectFamily* family);

 private:
  ui::TMenuItem Entry(const QString& caption, int tag, std::function<void()> run);
  void Expand(window::TLmxDataWindow& window, TLmxProjectFamily* family, std::vector<ui::TMenuItem>& items);

  ui::TMenuModel menu_;
  std::vector<std::unique_ptr<ui::TUiAction>> actions_;
};

}  // namespace cvd::shell

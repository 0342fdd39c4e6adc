/*
 * Copies the menu a data window shows and puts generated entries where its four placeholder items
 * stand. MenuOf starts a build and drops the last one, Expand walks the copied items and their
 * submenus, and Entry makes an action together with the item that points at it. The items hold
 * bare pointers into actions_, so a menu handed out earlier is no longer usable once the next
 * build begins.
 */
#include "app/shell/main/window_menu_entries.h"

#include <QtCore/QPointer>
#include <exception>
#include <string>

#include "app/forms/controls/controls_unit.h"
#include "app/forms/window/data_window.h"
#include "app/forms/window/search_commands.h"
#include "app/forms/window/window_macros.h"
#include "app/dialogs/small_dialog_model.h"
#include "app/model/project/project.h"
#include "modules/scripting/scripting.h"

namespace cvd::shell {

// The item gets a plain pointer while actions_ owns the action. Each action sits in its own
// allocation, so growth of the vector doesn't move it.
ui::TMenuItem TLmxWindowMenuEntries::Entry(const QString& caption, int tag, std::function<void()> run) {
  auto action = std::make_unique<ui::TUiAction>();
  action->Tag = tag;
  action->SetCaption(caption);
  action->OnExecute = [run = std::move(run)](ui::TUiAction&) { run(); };
  ui::TMenuItem item;
  item.Caption = action->Caption();
  item.Tag = tag;
  item.Action = action.get();
  actions_.push_back(std::move(action));
  return item;
}

// Placeholders are recognised by the address of their action, not by caption. The result goes into
// a second list because one placeholder may turn into no entries or many.
void TLmxWindowMenuEntries::Expand(window::TLmxDataWindow& window, TLmxProjectFamily* family,
                                   std::vector<ui::TMenuItem>& items) {
  ui::TUiAction* tables = &window.Commands().Action("ActFileTableList");
  ui::TUiAction* indexes = &window.Commands().Action("ActSearchIndexList");
  ui::TUiAction* macros = &window.Commands().Action("ActRunMacroList");
  ui::TUiAction* jobs = &window.Commands().Action("ActPrintJobList");
  // An entry's callback can outlive the window; the QPointer then reads null and the callback does
  // nothing.
  QPointer<window::TLmxDataWindow> w(&window);
  std::vector<ui::TMenuItem> expanded;
  for (ui::TMenuItem& item : items) {
    if (item.Action == tables) {
      if (TableItems)
        for (ui::TMenuItem& table : TableItems()) expanded.push_back(std::move(table));
    } else if (item.Action == indexes) {
      if (data::TCvdTable* table = window.DataSet()) {
        const std::vector<std::string> lines = window::FillIndexList(*table);
        for (size_t i = 0; i < lines.size(); ++i) {
          // Tags count from 1: the first index line, i = 0, gets tag 1, and SearchIndexList
          // receives that number.
          const int tag = static_cast<int>(i) + 1;
          expanded.push_back(Entry(controls::FromAnsiText("Nach " + lines[i] + "..."), tag, [w, tag] {
            if (w) w->Searches().SearchIndexList(tag);
          }));
        }
      }
    } else if (item.Action == macros) {
      std::vector<std::string> names;
      try {
        if (window.Module().Scripting != nullptr && !window.Module().FileName.empty())
          names = MacroProcedures(window.Module());
      } catch (const std::exception&) {
        // A module not compiled yet offers no procedures.
      }
      for (const std::string& name : names) {
        std::string caption = name;
        for (char& c : caption)
          if (c == '_') c = ' ';
        // The callback passes on the caption as shown, so a procedure A_B is requested as "A B".
        expanded.push_back(Entry(controls::FromAnsiText(caption), 0, [w, caption] {
          if (w) w->Macros().RunMacroListItem(caption);
        }));
      }
    } else if (item.Action == jobs) {
      if (family != nullptr)
        for (size_t i = 0; i < family->ElementCount(); ++i) {
          TLmxProjectElement* element = family->GetElement(i);
          if (dynamic_cast<TLmxProjectJob*>(element) == nullptr && dynamic_cast<TLmxProjectReport*>(element) == nullptr)
            continue;
          // The callback keeps the bare element pointer, so the project must not drop the element
          // while this menu is in use. RunElement is looked up only when the entry is chosen.
          expanded.push_back(Entry(controls::FromAnsiText(element->Name), 0, [this, element] {
            if (RunElement) RunElement(*element);
          }));
        }
    } else {
      // Submenus are expanded before the item moves, since the item takes its children along.
      Expand(window, family, item.Items);
      expanded.push_back(std::move(item));
    }
  }
  items = std::move(expanded);
}

const ui::TMenuModel* TLmxWindowMenuEntries::MenuOf(window::TLmxDataWindow& window, TLmxProjectFamily* family) {
  const ui::TMenuModel* current = window.Commands().CurrentMenu();
  if (current == nullptr) return nullptr;
  actions_.clear();
  menu_ = ui::TMenuModel();
  // Only the copy is expanded; the window's own menu keeps its placeholders for the next call.
  menu_.Items = current->Items;
  Expand(window, family, menu_.Items);
  return &menu_;
}

}  // namespace cvd::shell

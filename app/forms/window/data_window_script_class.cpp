// The form's script class: its elements' member declarations and the class
// registered over "DataWnd".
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

// Walks one page and appends to decls, which the recursive calls share, so the numbers run on into
// inner pages instead of starting again. Skipping an element also skips the pages inside it,
// because the recursion comes after the name check.
void TDataWindowScriptFace::CollectElementDecls(const forms::TLmxMaskPage& page,
                                                std::vector<ScriptFunctionDecl>& decls) {
  for (const auto& element : page.Elements) {
    const std::string& name = element->Name;
    if (!IsValidIdentifier(name)) {
      w_.env_.Prompts.MessageBox(
          FromAnsi("Im Formular '" + os::WideToAnsi(w_.windowTitle().toStdU16String()) +
                   "' kann das Formularelement '" + name +
                   "' nicht registriert werden, da es sich bei dem Namen um keinen g\xFCltigen "
                   "Bezeichner handelt.\n\rUm das Element in CorvoPL verwenden zu k\xF6nnen, muss "
                   "es umbenannt werden."),
          QStringLiteral("Information"), ui::TMessageButtons::Ok, ui::TMessageIcon::Information);
      continue;
    }
    ScriptFunctionDecl decl{};
    // Taken before the push, so the number is 1500 plus the entry's index. A page with A, then a
    // page control P holding B, then C gives A 1500, P 1501, B 1502 and C 1503. A skipped element
    // uses up no number. The cast to 16 bits holds for at most 31268 entries.
    decl.Number = static_cast<std::int16_t>(1500 + decls.size());
    // A longer name is cut to 40 bytes, and snprintf ends the text with a zero within the field.
    std::snprintf(decl.Name, sizeof decl.Name, "%.40s", name.c_str());
    ILmxMaskControl* control = w_.Form().FindControl(name);
    // An element for which the form finds no control is still declared, with the type "Control",
    // so it keeps its place in the numbering.
    const std::string type = control != nullptr ? control->GetElementType() : "Control";
    std::snprintf(decl.ResultType, sizeof decl.ResultType, "%.40s", type.c_str());
    std::snprintf(decl.Description, sizeof decl.Description, "%.255s",
                  ("Zugriff auf das Steuerelement " + name).c_str());
    decls.push_back(decl);
    if (const auto* pages = dynamic_cast<const forms::TLmxPageControlElement*>(element.get()))
      for (const auto& inner : pages->Pages) CollectElementDecls(*inner, decls);
  }
}

// Gathers the elements of all pages into one list before registering, so the form has a single run
// of numbers. A failure derived from std::exception ends in the message box below; the caller gets
// no result to test.
void TDataWindowScriptFace::RegisterFormClass() {
  try {
    std::vector<ScriptFunctionDecl> decls;
    for (size_t i = 0; i < w_.Form().Mask().PageCount(); ++i)
      CollectElementDecls(*w_.Form().Mask().GetPage(i), decls);
    // Thrown inside the try so that the handler below reports it. The check follows the
    // collecting, so messages about unusable element names appear even without a script
    // environment.
    if (w_.module_->Scripting == nullptr) throw std::runtime_error("Keine Skriptumgebung");
    w_.module_->Scripting->RegisterMelloClass(ObjectName, "DataWnd", decls);
  } catch (const std::exception& e) {
    w_.env_.Prompts.MessageBox(
        FromAnsi(std::string("Formularklasse kann nicht registriert werden. ") + e.what() + "."),
        QString(), ui::TMessageButtons::Ok, ui::TMessageIcon::Error);
  }
}

void TDataWindowScriptFace::PrepareModuleTables() {
  // The old handles go first, so a repeated call rebuilds the list instead of appending to it.
  w_.module_->ClearCursorHandles();
  std::vector<std::string> added;
  // Opens a closed table before reading its CursorHandle and leaves it open. The lower-cased base
  // name is kept for the comparison with the project tables below.
  auto add = [&](data::TCvdTable& table) {
    if (!table.Active()) table.Open();
    w_.module_->AddCursorHandle(static_cast<int16_t>(table.CursorHandle));
    added.push_back(Lower(BaseName(table.TableName())));
  };
  if (w_.dataSet_) add(*w_.dataSet_);
  // Linked tables are added without a name check, so one named like the window's own table still
  // gets its entry.
  for (auto& linked : w_.Grids().LinkedDataSets()) add(*linked);
  for (data::TCvdTable* table : w_.Frame.ProjectTables) {
    if (table == nullptr) continue;
    const std::string name = Lower(BaseName(table->TableName()));
    // The list grows with each add, so this passes over a project table already covered by the
    // window or its linked tables, and also a second project table of the same name. Case does not
    // matter: "KUNDEN" is skipped once "kunden" is in. A skipped table is not opened here.
    if (std::find(added.begin(), added.end(), name) != added.end()) continue;
    add(*table);
  }
}

}  // namespace cvd::window

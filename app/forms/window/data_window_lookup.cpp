// The check of a value typed into a lookup field: the lookup table must hold
// a record with those key values.
#include <QtWidgets/QLineEdit>
#include <exception>
#include <memory>
#include <string>

#include "app/forms/controls/controls_unit.h"
#include "app/forms/controls/link_edits.h"
#include "app/model/form/mask_element.h"
#include "app/forms/window/data_window.h"
#include "app/forms/window/form_rules.h"
#include "data/components/table.h"
#include "platform/ui/core/prompt_service.h"

namespace cvd::window {

namespace {

std::vector<std::string> SplitAt(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

// Whether Table holds a record whose Keys (separated by ",") equal the
// values of Text (separated by ",").
bool HasRecord(data::TCvdTable& table, const std::string& keys, const std::string& text) {
  std::string fields = keys;
  for (char& c : fields)
    if (c == ',') c = ';';
  const std::vector<std::string> values = SplitAt(text, ',');
  db::TVariant::TArray array(values.begin(), values.end());
  if (!table.Active()) table.Open();
  return array.size() == 1 ? table.Locate(fields, array.front(), 0) : table.Locate(fields, db::TVariant(array), 0);
}

}  // namespace

bool TDataWindowLinks::ValidateLookupControl(controls::ILmxMaskControl& control) {
  auto* lookup = dynamic_cast<controls::TLmxLookupTableEdit*>(&control);
  if (lookup == nullptr || !lookup->LookupTableMode() || !w_.Frame.Hooks.OnGetModuleTable)
    return true;
  try {
    std::unique_ptr<data::TCvdTable> table =
        w_.Frame.Hooks.OnGetModuleTable(w_, lookup->LookupTable());
    if (!table) return true;
    if (HasRecord(*table, lookup->LookupColumns, controls::ToAnsiText(lookup->text()))) return true;
    // The chooser may put a value of the table into the field; only that
    // one lets the user leave.
    lookup->PressButton();
    return HasRecord(*table, lookup->LookupColumns, controls::ToAnsiText(lookup->text()));
  } catch (const std::exception& e) {
    w_.env_.Prompts.MessageBox(
        controls::FromAnsiText(LookupErrorMessage(control.GetLmxName(), e.what())),
        QStringLiteral("Fehler"), ui::TMessageButtons::Ok, ui::TMessageIcon::None);
    return false;
  }
}

}  // namespace cvd::window

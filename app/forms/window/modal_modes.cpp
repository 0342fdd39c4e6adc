/*
 * Turns the number of a modal mode into its buttons, its kind of result and its starting state,
 * and pairs field names with link values. The functions work from their arguments alone and keep
 * no state. A mode number that no rule names shows OK alone, chooses nothing and starts in no
 * special mode.
 */
#include "app/forms/window/modal_modes.h"

#include "app/forms/window/record_presenter.h"

namespace cvd::window {

namespace {

// Empty parts are kept so that positions still match: "a;;b" gives three parts, but an empty text
// gives none.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  if (text.empty()) return parts;
  size_t from = 0;
  for (;;) {
    const size_t at = text.find(separator, from);
    parts.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) return parts;
    from = at + 1;
  }
}

}  // namespace

TModalButtons ModalButtonsOf(int mode, std::uint8_t rights) {
  TModalButtons buttons;
  switch (mode) {
    case 2:
    case 3:
      buttons.Cancel = true;
      buttons.New = (rights & frAppend) != 0;
      break;
    case 4:
    case 5:
    case 6:
    case 7:
    case 9: buttons.Cancel = true; break;
    default: break;
  }
  return buttons;
}

bool ModalChoosesOne(int mode) { return mode == 2 || mode == 4; }
bool ModalChoosesMarks(int mode) { return mode == 3 || mode == 5; }
bool ModalStartsAppending(int mode) { return mode == 8 || mode == 9; }
bool ModalStartsEditing(int mode) { return mode == 6 || mode == 7; }

std::vector<std::pair<std::string, std::string>> LinkTextAssignments(
    const std::string& indicationList, const std::string& linkText) {
  const std::vector<std::string> fields = Split(indicationList, ';');
  const std::vector<std::string> values = Split(linkText, ',');
  std::vector<std::pair<std::string, std::string>> out;
  // An empty field name still uses up its value: "Kunde;;Ort" with "17,x,Bonn" gives Kunde 17 and
  // Ort Bonn.
  for (size_t i = 0; i < fields.size() && i < values.size(); ++i)
    if (!fields[i].empty()) out.emplace_back(fields[i], values[i]);
  return out;
}

}  // namespace cvd::window

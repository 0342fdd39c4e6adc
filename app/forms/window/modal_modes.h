// The rules of a data window's modal run that need no widgets: which
// buttons each of the twelve modes shows, what the run hands back after OK,
// and how the link text of "Neu" fills the indication fields of a new
// record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/forms/window/presenter/window_rules.h"

namespace cvd::window {

inline constexpr int kModalModeCount = 12;

struct TModalButtons {
  bool Ok = true;
  bool Cancel = false;
  bool New = false;
};

// The buttons of Mode (0 to 11) for a window with Rights (frAppend ...).
TModalButtons ModalButtonsOf(int mode, std::uint8_t rights);
// Modes 2 and 4 hand back the chosen record, 3 and 5 the marked ones.
bool ModalChoosesOne(int mode);
bool ModalChoosesMarks(int mode);
// Modes 8 and 9 start in the append mode, 6 and 7 in the edit mode.
bool ModalStartsAppending(int mode);
bool ModalStartsEditing(int mode);

// The indication field names of an AutoInc column's indication list
// ("Kunde;Ort") paired with the values of LinkText ("17,Bonn"), as far as
// both go.
std::vector<std::pair<std::string, std::string>> LinkTextAssignments(
    const std::string& indicationList, const std::string& linkText);

}  // namespace cvd::window

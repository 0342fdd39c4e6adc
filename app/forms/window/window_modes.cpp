// The modal restrictions applied to the window's actions.
#include "app/forms/window/window_modes.h"

#include "app/forms/window/record_presenter.h"

namespace cvd::window {

namespace {

// A name without an action is passed over, so the list of locked actions may hold names this
// window lacks.
void Set(const TDataWindowActions& actions, const char* name, bool enabled) {
  if (cvd::ui::TUiAction* action = actions.Find(name)) action->SetEnabled(enabled);
}

}  // namespace

void ApplyModalRestrictions(const TDataWindowActions& actions, std::uint8_t rights, int mode,
                            bool restore) {
  if (restore) {
    // Mode plays no part in restoring: with frEdit as the only right, appending is disabled and
    // editing enabled.
    Set(actions, "ActEditAppendRecords", (rights & frAppend) != 0);
    Set(actions, "ActEditEditRecords", (rights & frEdit) != 0);
    for (const char* name : ModalLockedActions()) Set(actions, name, true);
    // Leaving here keeps the checked states as they are; only the enabled states are restored.
    return;
  }
  Set(actions, "ActEditAppendRecords", ModalAppendEnabled(rights, mode));
  Set(actions, "ActEditEditRecords", ModalEditEnabled(rights, mode));
  for (const char* name : ModalLockedActions()) Set(actions, name, !ModalLocksBrowsing(mode));
  if (ModalChecksAppend(mode)) actions.Find("ActEditAppendRecords")->SetChecked(true);
  if (ModalChecksEdit(mode)) actions.Find("ActEditEditRecords")->SetChecked(true);
}

}  // namespace cvd::window

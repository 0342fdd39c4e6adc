// The modal restrictions as a table, and the page moves.
#include "app/forms/window/window_modes.h"

#include "app/forms/window/record_presenter.h"

namespace cvd::window {

namespace {

constexpr const char* kLocked[] = {"ActSearchByCondition",
                                   "ActSearchByKeyword",
                                   "ActSearchReplace",
                                   "ActSearchFindNext",
                                   "ActSearchFirst",
                                   "ActSearchPrevious",
                                   "ActSearchNext",
                                   "ActSearchLast",
                                   "ActSearchRecordNo",
                                   "ActSearchRecordId",
                                   "ActSearchPrevMarker",
                                   "ActSearchNextMarker",
                                   "ActSearchMarkDuplicates",
                                   "ActSearchSwitchMark",
                                   "ActSearchRemoveMarks",
                                   "ActSearchSortMarkedRecords",
                                   "ActSearchIndexList",
                                   "ActViewSortorder",
                                   "ActViewMarkedOnly",
                                   "ActViewAllRecords",
                                   "ActViewLinkedRecords",
                                   "ActEditDeleteRecord",
                                   "ActEditDeleteMarkedRecords"};

void Set(const TDataWindowActions& actions, const char* name, bool enabled) {
  if (cvd::ui::TUiAction* action = actions.Find(name)) action->SetEnabled(enabled);
}

}  // namespace

std::span<const char* const> ModalLockedActions() { return kLocked; }

bool ModalLocksBrowsing(int mode) { return mode == 0 || mode == 6 || mode == 8; }

bool ModalAppendEnabled(std::uint8_t rights, int mode) {
  return (rights & frAppend) != 0 && ((mode >= 2 && mode <= 5) || (mode >= 8 && mode <= 10));
}

bool ModalEditEnabled(std::uint8_t rights, int mode) {
  return (rights & frEdit) != 0 && ((mode >= 2 && mode <= 7) || mode == 10);
}

bool ModalChecksAppend(int mode) { return mode == 8 || mode == 9; }
bool ModalChecksEdit(int mode) { return mode == 6 || mode == 7; }

void ApplyModalRestrictions(const TDataWindowActions& actions, std::uint8_t rights, int mode,
                            bool restore) {
  if (restore) {
    Set(actions, "ActEditAppendRecords", (rights & frAppend) != 0);
    Set(actions, "ActEditEditRecords", (rights & frEdit) != 0);
    for (const char* name : kLocked) Set(actions, name, true);
    return;
  }
  Set(actions, "ActEditAppendRecords", ModalAppendEnabled(rights, mode));
  Set(actions, "ActEditEditRecords", ModalEditEnabled(rights, mode));
  for (const char* name : kLocked) Set(actions, name, !ModalLocksBrowsing(mode));
  if (ModalChecksAppend(mode)) actions.Find("ActEditAppendRecords")->SetChecked(true);
  if (ModalChecksEdit(mode)) actions.Find("ActEditEditRecords")->SetChecked(true);
}

int PageTarget(int page, int active, int count, const std::function<bool(int index)>& enabled) {
  auto ok = [&](int index) { return index >= 0 && index < count && (!enabled || enabled(index)); };
  switch (page) {
    case kPageFirst:
      for (int i = 0; i < count; ++i)
        if (ok(i)) return i;
      return active;
    case kPagePrevious:
      for (int i = active - 1; i >= 0; --i)
        if (ok(i)) return i;
      return active;
    case kPageNext:
      for (int i = active + 1; i < count; ++i)
        if (ok(i)) return i;
      return active;
    case kPageLast:
      for (int i = count - 1; i >= 0; --i)
        if (ok(i)) return i;
      return active;
    case 0: return active;
    default: return ok(page - 1) ? page - 1 : active;
  }
}

}  // namespace cvd::window

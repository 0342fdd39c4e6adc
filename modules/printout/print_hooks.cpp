// Safe defaults of the print routines and an application's table.
#include "modules/printout/print_hooks.h"

#include <algorithm>
#include <mutex>

namespace cvd::printout {

// Gives print routines that can be called without a test for empty ones, and guards a host's table
// with one mutex. Routines the host has set are left alone; the gaps get defaults that draw
// nothing and report fixed sizes.
TPrintHooks CompleteHooks(TPrintHooks h) {
  if (!h.BeginDoc) h.BeginDoc = [] { return 0; };
  if (!h.EndDoc) h.EndDoc = [] { return 0; };
  if (!h.BeginPage) h.BeginPage = [] { return 0; };
  if (!h.EndPage) h.EndPage = [](int) { return 0; };
  if (!h.GetPageSize) h.GetPageSize = [](int& w, int& ht) { w = ht = kDefaultPageSize; };
  if (!h.SetFont) h.SetFont = [](const std::string&, int, bool, bool, bool) { return 0; };
  if (!h.SetBold) h.SetBold = [](bool) {};
  if (!h.SetItalic) h.SetItalic = [](bool) {};
  if (!h.TextOut) h.TextOut = [](int, int, std::u16string_view) {};
  if (!h.TextExtent) {
    h.TextExtent = [](std::u16string_view text, int length, int& w, int& ht) {
      // A length beyond the text is cut to it: for five characters, length 3 measures 30 wide,
      // while -1 or 9 measures 50.
      const size_t n = length < 0 ? text.size() : std::min<size_t>(text.size(), length);
      w = static_cast<int>(n) * kDefaultCellSize;
      ht = kDefaultCellSize;
    };
  }
  if (!h.GetResolution) h.GetResolution = [](int& x, int& y) { x = y = kDefaultResolution; };
  if (!h.MoveTo) h.MoveTo = [](int, int) {};
  if (!h.LineTo) h.LineTo = [](int, int) {};
  if (!h.DrawPicture) h.DrawPicture = [](const uint8_t*, int, uint8_t, int, int, int, int) { return 0; };
  return h;
}

void TPrintHookTable::Replace(TPrintHooks hooks) {
  std::lock_guard lock(mutex_);
  hooks_ = std::move(hooks);
}

void TPrintHookTable::Update(const std::function<void(TPrintHooks&)>& change) {
  std::lock_guard lock(mutex_);
  // Runs with the mutex held, so the change must not call back into this table: a std::mutex
  // cannot be locked twice by one thread.
  change(hooks_);
}

TPrintHooks TPrintHookTable::Copy() const {
  std::lock_guard lock(mutex_);
  return hooks_;
}

}  // namespace cvd::printout

// Safe defaults of the print routines and the process-wide table.
#include "modules/printout/print_hooks.h"

#include <algorithm>
#include <mutex>

namespace cvd::printout {

namespace {

std::mutex& HooksMutex() {
  static std::mutex m;
  return m;
}

TPrintHooks& Hooks() {
  static TPrintHooks hooks;
  return hooks;
}

}  // namespace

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

void SetProcessPrintHooks(TPrintHooks hooks) {
  std::lock_guard lock(HooksMutex());
  Hooks() = std::move(hooks);
}

void UpdateProcessPrintHooks(const std::function<void(TPrintHooks&)>& change) {
  std::lock_guard lock(HooksMutex());
  change(Hooks());
}

TPrintHooks ProcessPrintHooks() {
  std::lock_guard lock(HooksMutex());
  return Hooks();
}

}  // namespace cvd::printout

/*
 * Computes the grid's widget-free decisions from plain arguments; the functions keep no state and
 * can run in any order. The flag and look functions come in pairs, one for each direction. Column,
 * index and memo texts are compared through SameText, and PlanGridLayout finds the column of each
 * stored entry with FindGridColumnByName.
 */
#include "app/forms/controls/data_grid_logic.h"

#include <algorithm>
#include <cctype>

namespace cvd::controls {

namespace {

// The size test comes first because std::equal reads as many characters from b as a has. The
// unsigned char parameters keep bytes above 0x7F from reaching tolower as negative values.
bool SameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

}  // namespace

TDataGridFlags GridFlagsFromWord(uint16_t w) {
  TDataGridFlags f;
  f.ShowHeader = (w & 1) != 0;
  f.AllowScrolling = (w & 2) != 0;
  f.ShowIndicator = (w & 4) != 0;
  f.AllowFormat = (w & 8) != 0;
  f.AllowAppend = (w & 16) != 0;
  f.AllowEdit = (w & 32) != 0;
  f.AllowDelete = (w & 64) != 0;
  return f;
}

// Bits 7 to 15 come out clear, so a caller that must keep them has to add them itself. Header,
// indicator and editing alone give 1 + 4 + 32 = 37.
uint16_t GridFlagsToWord(const TDataGridFlags& f) {
  return static_cast<uint16_t>((f.ShowHeader ? 1 : 0) | (f.AllowScrolling ? 2 : 0) | (f.ShowIndicator ? 4 : 0) |
                               (f.AllowFormat ? 8 : 0) | (f.AllowAppend ? 16 : 0) | (f.AllowEdit ? 32 : 0) |
                               (f.AllowDelete ? 64 : 0));
}

TGridLook GridLookOf(TLmxFrameType frame) {
  switch (frame) {
    case ftFlat: return TGridLook::Flat;
    case ftUltraFlat: return TGridLook::UltraFlat;
    default: return TGridLook::Standard;
  }
}

TLmxFrameType FrameTypeOfLook(TGridLook look) {
  switch (look) {
    case TGridLook::Flat: return ftFlat;
    case TGridLook::UltraFlat: return ftUltraFlat;
    default: return ftStandard;
  }
}

std::string ColumnControlName(const std::string& gridName, const std::string& elementType, size_t index) {
  return gridName + elementType + std::to_string(index);
}

std::string MemoCellText(const std::string& text) {
  if (!SameText(text, "(BLOB)")) return text;
  return text == "(Blob)" ? "(Memo)" : "(MEMO)";
}

int MatchSortDescription(const std::vector<std::string>& descriptions, const std::string& sorting) {
  if (sorting.empty()) return -1;
  for (size_t i = 0; i < descriptions.size(); ++i)
    if (SameText(descriptions[i], sorting)) return static_cast<int>(i);
  return -1;
}

int FindGridColumnByName(const std::vector<std::string>& columns, const std::string& name) {
  for (size_t i = 0; i < columns.size(); ++i)
    if (SameText(columns[i], name)) return static_cast<int>(i);
  return -1;
}

TGridLayoutPlan PlanGridLayout(const std::vector<std::string>& columns, const std::vector<TStoredGridColumn>& stored) {
  TGridLayoutPlan plan;
  std::vector<bool> placed(columns.size(), false);
  for (const TStoredGridColumn& entry : stored) {
    const int j = FindGridColumnByName(columns, entry.Name);
    // The first stored entry for a column wins. Columns A, B, C with stored c:50, X:10, C:70, A:30
    // give Order 2, 0, 1 and Widths 50, 30, -1.
    if (j < 0 || placed[static_cast<size_t>(j)]) continue;
    placed[static_cast<size_t>(j)] = true;
    plan.Order.push_back(static_cast<size_t>(j));
    plan.Widths.push_back(entry.Width);
  }
  for (size_t j = 0; j < columns.size(); ++j) {
    if (placed[j]) continue;
    plan.Order.push_back(j);
    plan.Widths.push_back(-1);
  }
  return plan;
}

}  // namespace cvd::controls

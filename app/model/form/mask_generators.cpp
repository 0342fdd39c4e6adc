// The list and card forms generated from a table's columns. Positions are
// form units (1/240 inch).
#include <algorithm>

#include "app/model/form/lmx_mask.h"
#include "engine/foundation/schema/data_type.h"
#include "engine/foundation/schema/named_defs.h"

namespace cvd::forms {

namespace {

// List form.
constexpr int kListLabelWidth = 300;
// Units between a label's right edge and its field: the label spans 10 to 310, so the field starts
// at 314.
constexpr int kListGap = 4;
constexpr int kListFieldHeight = 50;
constexpr int kListLabelHeight = 40;
// Counted from the bottom of a field, not its top. The first field spans 10 to 60 and the next row
// starts at 121, so rows are 111 apart.
constexpr int kListRowAdvance = 61;
// Limits the column index, so skipped relation columns count too. A hundred rows end at 10 + 100 *
// 111 = 11110, which still fits the int16_t positions.
constexpr size_t kListColumnLimit = 100;
// Card form.
constexpr int kCardWidth = 640;
constexpr int kCardGap = 20;
// Counted from label top to label top, unlike the list form's advance.
constexpr int kCardRowAdvance = 120;
constexpr size_t kCardColumnsPerPage = 48;

int16_t I16(int v) { return static_cast<int16_t>(v); }

// The label and the field element of one column; the field raises for a
// column type without an element.
std::unique_ptr<TLmxLabelElement> MakeLabel(const TFormColumn& column, size_t index) {
  auto label = std::make_unique<TLmxLabelElement>();
  // The index is the column's place in the whole table, so label names stay distinct across the
  // sheets of a card form.
  label->Name = "Label" + std::to_string(index);
  label->Caption = column.Name;
  label->FrameStyle = 0;
  label->LineCount = 1;
  return label;
}

std::unique_ptr<TLmxMaskElement> MakeField(const TFormColumn& column, int type) {
  // The element is chosen from the stored type, while the settings below go by the type argument,
  // which the list form passes with bit 128 cleared.
  auto element = CreateMaskElement(DefaultElementType(column.Type));
  element->Name = column.Name + "Edit";
  if (auto* field = dynamic_cast<TLmxMaskField*>(element.get())) field->FieldName = column.Name;
  if (type == dtFloat) {
    if (auto* input = dynamic_cast<TLmxInputField*>(element.get()))
      input->LineCount = static_cast<uint8_t>(column.Precision);
  } else if (type == dtDate) {
    if (auto* picker = dynamic_cast<TLmxDateTimePickerField*>(element.get())) picker->TimePortion = 0;
  } else if (type == dtEnum) {
    if (auto* selection = dynamic_cast<TLmxSelectionField*>(element.get()))
      selection->Values = ParseCommaText(column.ValueList);
  }
  return element;
}

bool IsIntegerOrFloat(int type) {
  return type == dtInteger || type == dtSmallInt || type == dtByte || type == dtAutoInc ||
         type == dtLargeInt || type == dtFloat;
}

// Columns First..First+Count-1 on Page in Across columns of fields.
void PlaceCardColumns(TLmxMaskPage& page, const std::vector<TFormColumn>& columns, size_t first,
                      size_t count, int across) {
  // n is the place in the current row, counted from 1. Three across start at 25, 685 and 1345 and
  // end at 1985, inside a width of 2040; a fourth starts at 2005 and ends at 2645, inside 2680.
  int x = 25, y = 25, n = 1;
  for (size_t i = first; i < first + count && i < columns.size(); ++i) {
    const TFormColumn& column = columns[i];
    // The card form compares the types as stored, flag bit and all.
    auto field = MakeField(column, column.Type);
    auto label = MakeLabel(column, i);
    label->Left = I16(x);
    label->Right = I16(x + kCardWidth);
    label->Top = I16(y);
    field->Left = I16(x);
    field->Right = I16(x + kCardWidth);
    field->Top = I16(y + 50);
    // In the first row the field starts at 75 and ends at 135, ten units above the next label at
    // 145. Other types keep the bottom they were created with.
    if (column.Type == dtMemo || column.Type == dtBlob) field->Bottom = I16(field->Top + 60);
    page.AddElement(std::move(label));
    page.AddElement(std::move(field));
    if (n != across) {
      x += kCardWidth + kCardGap;
      ++n;
    } else {
      x = 25;
      y += kCardRowAdvance;
      n = 1;
    }
  }
}

// The lowest edge of the page's elements. A bottom above its top is the
// default bottom the card fields keep (they size themselves): it stands for
// a height below the top.
int LowestEdge(const TLmxMaskPage& page) {
  int lowest = 0;
  // A top of 75 with a bottom of 20 counts as 95; a top of 75 with a bottom of 135 counts as 135.
  for (const auto& e : page.Elements)
    lowest = std::max(lowest, e->Bottom >= e->Top ? int{e->Bottom} : e->Top + e->Bottom);
  return lowest;
}

}  // namespace

std::vector<TFormColumn> FormColumnsOf(const std::vector<TCvdColumnDescription>& columns) {
  std::vector<TFormColumn> result;
  for (const auto& c : columns) result.push_back({c.Name, c.DataType, 0, c.ValuesOrTarget});
  return result;
}

void TLmxMask::BuildTableMask(const std::vector<TFormColumn>* columns, bool twoPages) {
  InitDefaultFormats();
  TLmxMaskPage* labels = AddPage(std::make_unique<TLmxMaskPage>());
  labels->Width = 1100;
  labels->Height = 0;
  // With one page both pointers name the same page, so the loop places labels and fields without
  // asking which form it builds.
  TLmxMaskPage* fields = labels;
  if (twoPages) fields = AddPage(std::make_unique<TLmxMaskPage>());
  int y = 10;
  const int x = 10;
  // A null list gives a blank 1000 by 600 page. An empty list skips this and keeps 1100 by 0.
  if (!columns) {
    labels->Width = 1000;
    labels->Height = 600;
    return;
  }
  for (size_t i = 0; i < columns->size() && i < kListColumnLimit; ++i) {
    const TFormColumn& column = (*columns)[i];
    const int type = column.Type & ~128;
    // Skipped before y moves on, so a relation leaves no empty row, only a gap in the label
    // numbers.
    if (twoPages && type == dtRelation) continue;
    auto label = MakeLabel(column, i);
    auto field = MakeField(column, type);
    if (twoPages && IsIntegerOrFloat(type)) label->Alignment = 2;
    label->Left = I16(x);
    label->Right = I16(x + kListLabelWidth);
    label->Top = I16(y);
    label->Bottom = I16(y + kListLabelHeight);
    field->Left = I16(x + kListLabelWidth + kListGap);
    field->Right = I16(field->Left + kListLabelWidth);
    field->Top = I16(y);
    field->Bottom = I16(y + kListFieldHeight);
    // Must be read before the field is moved into its page, since the pointer is null afterwards.
    y = field->Bottom + kListRowAdvance;
    labels->AddElement(std::move(label));
    fields->AddElement(std::move(field));
    labels->Height = static_cast<uint16_t>(y);
    fields->Height = static_cast<uint16_t>(y);
  }
}

void TLmxMask::BuildCardMask(const std::vector<TFormColumn>* columns) {
  InitDefaultFormats();
  TLmxMaskPage* page = AddPage(std::make_unique<TLmxMaskPage>());
  page->Height = 800;
  page->Width = 1020;
  if (!columns) return;
  page->Height = 1560;
  // 27 columns make nine rows of three; 28 switch to four across and need seven rows.
  const bool wide = columns->size() > 27;
  page->Width = wide ? 2680 : 2040;
  const int across = wide ? 4 : 3;
  if (columns->size() <= kCardColumnsPerPage) {
    PlaceCardColumns(*page, *columns, 0, columns->size(), across);
    // The computed height replaces 1560 only when something was placed, so an empty list keeps it.
    if (!page->Elements.empty()) page->Height = static_cast<uint16_t>(LowestEdge(*page) + 25);
    // Each column adds two elements, so fewer than three means one column at most. It ends at 25 +
    // 640 = 665, inside 680.
    if (page->Elements.size() < 3) page->Width = 680;
    return;
  }
  auto control = std::make_unique<TLmxPageControlElement>();
  control->Name = "Register";
  control->WholePage = 1;
  // Rounds up: 49 and 96 columns give two sheets, 97 give three.
  const size_t pages = (columns->size() + kCardColumnsPerPage - 1) / kCardColumnsPerPage;
  for (size_t k = 0; k < pages; ++k) {
    auto sheet = std::make_unique<TLmxMaskPage>();
    sheet->Caption = "Seite " + std::to_string(k + 1);
    // The last sheet asks for a full 48 as well; PlaceCardColumns stops at the end of the list.
    PlaceCardColumns(*sheet, *columns, k * kCardColumnsPerPage, kCardColumnsPerPage, across);
    control->Pages.push_back(std::move(sheet));
  }
  page->AddElement(std::move(control));
}

}  // namespace cvd::forms

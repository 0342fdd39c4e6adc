// The generated list and card forms: their layout rules and goldens of
// their whole models (CVD_UPDATE_GOLDENS=1 rewrites the goldens).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "app/model/form/lmx_mask.h"
#include "engine/foundation/schema/data_type.h"

namespace cvd::forms {
namespace {

std::vector<TFormColumn> Columns(size_t n, int type = dtString) {
  std::vector<TFormColumn> columns;
  for (size_t i = 0; i < n; ++i) columns.push_back({"Feld" + std::to_string(i), type, 0, ""});
  return columns;
}

// Tests pick elements by position, so the order here matters: the relation gets no element, which
// moves the columns behind it down by one. The 128 added to the integer type checks that a flag
// bit does not hide the type beneath it.
std::vector<TFormColumn> MixedColumns() {
  return {{"Name", dtString, 0, ""},          {"Preis", dtFloat, 2, ""},
          {"Anzahl", dtInteger | 128, 0, ""}, {"Datum", dtDate, 0, ""},
          {"Farbe", dtEnum, 0, "rot,\"hell gr\xFCn\",blau"},
          {"Rel", dtRelation, 0, ""},         {"Notiz", dtMemo, 0, ""},
          {"Bild", dtBlob, 0, ""},            {"Aktiv", dtBoolean, 0, ""}};
}

// Dumps the whole model as text and compares it with the stored file, so a change anywhere in the
// dump shows up. A failing ASSERT leaves just this helper; the calling test runs on.
void ExpectGolden(const std::string& name, const TLmxMask& mask) {
  const std::string path = std::string(CVD_TEST_DATA_DIR) + "/generators/" + name + ".txt";
  const std::string dump = DumpMask(mask);
  // getenv returns a non-null pointer for an empty value or "0" as well, so setting the variable
  // at all rewrites the file and skips the comparison.
  if (std::getenv("CVD_UPDATE_GOLDENS")) {
    std::ofstream(path, std::ios::binary) << dump;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path;
  const std::string golden((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(dump, golden) << name;
}

TEST(ListFormGenerator, Goldens) {
  TLmxMask none;
  none.BuildTableMask(nullptr, false);
  ASSERT_EQ(none.PageCount(), 1u);
  EXPECT_EQ(none.GetPage(0)->Width, 1000);
  EXPECT_EQ(none.GetPage(0)->Height, 600);
  EXPECT_EQ(none.FormatCount(), 8u);
  ExpectGolden("list_none", none);

  const auto columns = MixedColumns();
  TLmxMask one;
  one.BuildTableMask(&columns, false);
  ExpectGolden("list_mixed", one);
  TLmxMask two;
  two.BuildTableMask(&columns, true);
  ExpectGolden("list_mixed_two_pages", two);
}

TEST(ListFormGenerator, RowsLimitAndTwoPages) {
  // 150 columns meet a limit of 100 rows. A row adds its label and then its field, so row k sits
  // at elements 2k and 2k + 1 and the page ends with 200 elements.
  const auto many = Columns(150);
  TLmxMask mask;
  mask.BuildTableMask(&many, false);
  const TLmxMaskPage& page = *mask.GetPage(0);
  ASSERT_EQ(page.ElementCount(), 200u);
  for (size_t k = 0; k < 100; ++k) {
    const TLmxMaskElement& label = *page.GetElement(2 * k);
    const TLmxMaskElement& field = *page.GetElement(2 * k + 1);
    // The row pitch is 111: row 0 starts at 10, row 1 at 121 and row 99 at 10999. The page height
    // of 11110 is one pitch below that last row.
    EXPECT_EQ(label.Top, 10 + 111 * static_cast<int>(k));
    EXPECT_EQ(label.Name, "Label" + std::to_string(k));
    EXPECT_EQ(field.Name, "Feld" + std::to_string(k) + "Edit");
    EXPECT_EQ(field.Left, 314);
    EXPECT_EQ(field.Bottom, field.Top + 50);
  }
  EXPECT_EQ(page.Height, 10 + 111 * 100);

  const auto columns = MixedColumns();
  TLmxMask two;
  two.BuildTableMask(&columns, true);
  ASSERT_EQ(two.PageCount(), 2u);
  const TLmxMaskPage& labels = *two.GetPage(0);
  const TLmxMaskPage& fields = *two.GetPage(1);
  // With two pages, element i of the first belongs to element i of the second, so counts, tops and
  // page heights must agree. Nine columns give eight elements on either page.
  ASSERT_EQ(labels.ElementCount(), columns.size() - 1);  // no relation
  ASSERT_EQ(fields.ElementCount(), labels.ElementCount());
  for (size_t i = 0; i < labels.ElementCount(); ++i)
    EXPECT_EQ(labels.GetElement(i)->Top, fields.GetElement(i)->Top);
  EXPECT_EQ(labels.Height, fields.Height);
  EXPECT_EQ(dynamic_cast<TLmxLabelElement*>(labels.GetElement(1))->Alignment, 2);  // float
  EXPECT_EQ(dynamic_cast<TLmxLabelElement*>(labels.GetElement(2))->Alignment, 2);  // integer, flagged
  EXPECT_EQ(dynamic_cast<TLmxLabelElement*>(labels.GetElement(0))->Alignment, 0);
  EXPECT_EQ(dynamic_cast<TLmxInputField*>(fields.GetElement(1))->LineCount, 2);
  EXPECT_EQ(dynamic_cast<TLmxDateTimePickerField*>(fields.GetElement(3))->TimePortion, 0);
  // The value list is split at commas, and an entry in quotes loses them.
  EXPECT_EQ(dynamic_cast<TLmxSelectionField*>(fields.GetElement(4))->Values,
            (std::vector<std::string>{"rot", "hell gr\xFCn", "blau"}));

  // A column without an element type stops the generator there.
  auto bad = Columns(3);
  // Column 0 has already added its label and field when column 1 throws, and nothing is rolled
  // back, which leaves two elements on the page.
  bad[1].Type = dtUnknown;
  TLmxMask stopped;
  EXPECT_THROW(stopped.BuildTableMask(&bad, false), EFormError);
  EXPECT_EQ(stopped.GetPage(0)->ElementCount(), 2u);
}

TEST(ListFormGenerator, ColumnsFromTheEnginesDescriptions) {
  std::vector<TCvdColumnDescription> defs(2);
  defs[0].Name = "Farbe";
  defs[0].DataType = dtEnum;
  defs[0].ValuesOrTarget = "rot,blau";
  defs[1].Name = "Nr";
  defs[1].DataType = dtAutoInc;
  const auto columns = FormColumnsOf(defs);
  TLmxMask mask;
  mask.BuildTableMask(&columns, false);
  auto* choice = dynamic_cast<TLmxSelectionField*>(mask.FindElement("FarbeEdit"));
  ASSERT_NE(choice, nullptr);
  EXPECT_EQ(choice->Values, (std::vector<std::string>{"rot", "blau"}));
  EXPECT_NE(dynamic_cast<TLmxAutoNoField*>(mask.FindElement("NrEdit")), nullptr);
}

TEST(CardFormGenerator, Goldens) {
  TLmxMask none;
  none.BuildCardMask(nullptr);
  EXPECT_EQ(none.GetPage(0)->Width, 1020);
  EXPECT_EQ(none.GetPage(0)->Height, 800);
  const auto one = Columns(1);
  TLmxMask single;
  single.BuildCardMask(&one);
  EXPECT_EQ(single.GetPage(0)->Width, 680);
  ExpectGolden("card_one", single);
  const auto columns = MixedColumns();
  TLmxMask mixed;
  mixed.BuildCardMask(&columns);
  ExpectGolden("card_mixed", mixed);
}

TEST(CardFormGenerator, PagesColumnsAndHeights) {
  // The counts 27 and 28 stand on either side of the switch from three fields across to four; 48
  // still fits on a plain page without a page control.
  const struct {
    size_t columns;
    int width;
    int across;
  } single[] = {{20, 2040, 3}, {27, 2040, 3}, {28, 2680, 4}, {30, 2680, 4}, {48, 2680, 4}};
  for (const auto& c : single) {
    const auto columns = Columns(c.columns);
    TLmxMask mask;
    mask.BuildCardMask(&columns);
    ASSERT_EQ(mask.PageCount(), 1u);
    const TLmxMaskPage& page = *mask.GetPage(0);
    EXPECT_EQ(page.Width, c.width) << c.columns;
    ASSERT_EQ(page.ElementCount(), 2 * c.columns);
    // Column k of the fields at 25 + 660 k; rows 120 apart.
    for (size_t i = 0; i < c.columns; ++i) {
      // The page is filled row by row. With three across, field 4 falls in column 1 of row 1, so
      // its label has Left 685 and Top 145, and the field itself starts at 195.
      const TLmxMaskElement& label = *page.GetElement(2 * i);
      EXPECT_EQ(label.Left, 25 + 660 * static_cast<int>(i % c.across));
      EXPECT_EQ(label.Top, 25 + 120 * static_cast<int>(i / c.across));
      EXPECT_EQ(page.GetElement(2 * i + 1)->Top, label.Top + 50);
    }
    // The lowest field's top plus its default height, and 25 below.
    const int lastTop = 25 + 120 * static_cast<int>((c.columns - 1) / c.across) + 50;
    EXPECT_EQ(page.Height, lastTop + 60 + 25) << c.columns;
  }
  // These counts need a page control with 48 columns to a tab: 60 leaves 12 for the second tab, or
  // 24 elements, and 96 fills both. Label numbers run on across the tabs, so the second starts at
  // Label48.
  for (const size_t n : {60u, 96u}) {
    const auto columns = Columns(n);
    TLmxMask mask;
    mask.BuildCardMask(&columns);
    const TLmxMaskPage& page = *mask.GetPage(0);
    EXPECT_EQ(page.Width, 2680);
    EXPECT_EQ(page.Height, 1560);
    ASSERT_EQ(page.ElementCount(), 1u);
    auto* control = dynamic_cast<TLmxPageControlElement*>(page.GetElement(0));
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->Name, "Register");
    EXPECT_EQ(control->WholePage, 1);
    ASSERT_EQ(control->Pages.size(), 2u);
    EXPECT_EQ(control->Pages[0]->Caption, "Seite 1");
    EXPECT_EQ(control->Pages[1]->Caption, "Seite 2");
    EXPECT_EQ(control->Pages[0]->ElementCount(), 96u);
    EXPECT_EQ(control->Pages[1]->ElementCount(), 2 * (n - 48));
    EXPECT_EQ(control->Pages[1]->GetElement(0)->Name, "Label48");
  }
  // A memo sets its field's bottom; the page ends below the lowest element
  // whichever comes last.
  std::vector<TFormColumn> memoFirst = {{"M", dtMemo, 0, ""}, {"A", dtString, 0, ""}};
  TLmxMask memo;
  memo.BuildCardMask(&memoFirst);
  EXPECT_EQ(memo.GetPage(0)->GetElement(1)->Bottom, 75 + 60);
  EXPECT_EQ(memo.GetPage(0)->Height, 75 + 60 + 25);
}

}  // namespace
}  // namespace cvd::forms

// The library's designer: objects inserted at a point, the widgets and the
// views kept in step, the centre alignments, delete, undo, copy and paste,
// pages, and a palette field dropped as a memo.
#include <gtest/gtest.h>

#include <QtWidgets/QApplication>

#include "platform/report/view/designer_form.h"

namespace cvd::report {
namespace {

// Runs one designer through a whole editing session on a single report: inserting, aligning,
// deleting, undoing, pasting, dropping a field and changing pages. The steps build on each other,
// so object counts, generated names and positions depend on everything done before. Changing or
// moving a step shifts the numbers expected further down.
TEST(DesignerForm, InsertsAlignsDeletesUndoesAndPastes) {
  TfrReport report;
  TfrDesignerForm designer;
  designer.resize(800, 600);
  designer.SetReport(&report);
  designer.show();
  ASSERT_EQ(report.PageCount(), 1u);
  int inserted = 0;
  designer.OnObjectInserted = [&](TfrView&) { ++inserted; };

  TfrView* band = designer.InsertAt(kInsertBand, {10, 101});
  ASSERT_NE(band, nullptr);
  EXPECT_EQ(BaseKindOf(*band), gtBand);
  EXPECT_EQ(band->x, 0);
  EXPECT_EQ(band->y, 100) << "on the grid of 4";
  EXPECT_EQ(band->dx, report.Page(0).PageWidthUnits());
  EXPECT_EQ(band->Name, "Band1");
  TfrView* a = designer.InsertAt(kInsertMemo, {40, 104});
  TfrView* b = designer.InsertAt(kInsertMemo, {200, 120});
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->Name, "Memo2");
  EXPECT_EQ(inserted, 3);
  EXPECT_TRUE(designer.GetModified());
  EXPECT_EQ(designer.SelectedObjects(), std::vector<TfrView*>({b}));
  EXPECT_EQ(designer.WidgetOf(b)->geometry(), QRect(200, 120, 90, 18));
  // No object has this tag, so nothing is inserted and the page still holds three objects.
  EXPECT_EQ(designer.InsertAt(99, {0, 0}), nullptr);

  designer.SelectObjects({a, b});
  // The common centre is (40 + 290) / 2 = 165, so both memos, 90 wide, land at x = 120.
  designer.Align2Click();  // horizontal centres: (40 .. 290) / 2 - 45
  EXPECT_EQ(a->x, b->x);
  EXPECT_EQ(designer.WidgetOf(a)->x(), a->x);
  designer.Align3Click();
  EXPECT_EQ(a->x, (report.Page(0).PageWidthUnits() - 90) / 2);
  designer.Align8Click();
  // The band starts at 100 and is 40 high, the memo 18: 100 + 11 = 111.
  EXPECT_EQ(a->y, 100 + (40 - 18) / 2);

  designer.SelectObjects({b});
  designer.Copy();
  designer.Delete();
  EXPECT_EQ(report.Page(0).Objects.size(), 2u);
  designer.Undo();
  EXPECT_EQ(report.Page(0).Objects.size(), 3u);
  // Views are looked up by name from here on, because the undo step holds views of its own and the
  // earlier pointers need not be on the page.
  ASSERT_NE(report.Page(0).FindObject("Memo2"), nullptr);
  designer.SelectObjects({report.Page(0).FindObject("Memo1")});
  designer.Align3Click();
  designer.Undo();
  ASSERT_EQ(designer.SelectedObjects().size(), 1u);
  EXPECT_EQ(designer.SelectedObjects()[0]->Name, "Memo1") << "the selection stays after an undo";
  designer.SelectObjects({report.Page(0).FindObject("Memo2")});
  designer.Paste();
  EXPECT_EQ(report.Page(0).Objects.size(), 4u);
  // The clipboard still holds Memo2 from the copy above; that name is back in use after the undo,
  // so the pasted memo gets the next free one.
  EXPECT_EQ(report.Page(0).Objects.back()->Name, "Memo3");
  EXPECT_EQ(designer.SelectedObjects().size(), 1u);

  // Set directly, standing for a drag from the palette.
  designer.DataFieldsPalette()->FieldText = "[KUNDEN.Name]";
  TfrView* field = designer.DropField({300, 110});
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->Memo, std::vector<std::string>({"[KUNDEN.Name]"}));

  designer.AddPage();
  EXPECT_EQ(report.PageCount(), 2u);
  EXPECT_EQ(designer.CurPage(), 1);
  EXPECT_TRUE(designer.SelectedObjects().empty());
  designer.DeletePage();
  EXPECT_EQ(report.PageCount(), 1u);
  designer.DeletePage();
  EXPECT_EQ(report.PageCount(), 1u) << "the last page stays";
  designer.SelectAll();
  // The band, Memo1, Memo2, the pasted Memo3 and the dropped field.
  EXPECT_EQ(designer.SelectedObjects().size(), 5u);
  EXPECT_TRUE(designer.Surface().IsConsistent());
}

}  // namespace
}  // namespace cvd::report

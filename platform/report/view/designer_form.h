// TfrDesignerForm: the report library's designer. It shows one page of a
// report as a sheet (one screen pixel per report unit) with its bands and
// views as widgets, and lets a design surface (TDesignSurface) select,
// move and size them; the views follow the widgets after every change and
// the widgets follow the views after RepaintPage.
//
// Inserting: the object bar's buttons (by tag: 0 memo, 1 picture, 2 band,
// 3 sub-report, 4 line, 10 + n the n-th add-in class) choose what the next
// click on the page inserts; InsertAt does the same for a point. A band
// takes the page's width and the height of a default band; other objects
// get a default size.
//
// Commands: cut, copy, paste, delete, undo (one step), select all, deselect
// all, new page, delete page, the four centre alignments (Align2Click …),
// and the data-fields palette whose dragged field text a drop on the page
// inserts as a memo.
//
// The designer's settings: the unit lengths show in (0 report units, 1 mm,
// 2 inches), the grid size in report units, whether the grid shows and
// whether moves snap to it. Modified is the designer's own flag unless a
// subclass keeps it elsewhere (GetModified/SetModified).
#pragma once

#include <QtWidgets/QWidget>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/report/model/report.h"
#include "platform/ui/design/design_surface.h"

class QComboBox;
class QListWidget;
class QScrollArea;
class QToolBar;
class QToolButton;

namespace cvd::report {

// Object bar tags.
inline constexpr int kInsertMemo = 0;
inline constexpr int kInsertPicture = 1;
inline constexpr int kInsertBand = 2;
inline constexpr int kInsertSubReport = 3;
inline constexpr int kInsertLine = 4;
inline constexpr int kInsertAddIn = 10;  // + the add-in's index
inline constexpr int kInsertNone = -1;

// The add-ins the object bar offers after the built-in objects.
struct TfrAddInObject {
  std::string ClassName;
  int Typ = gtAddIn;   // the base kind of the view (gtMemo, gtPicture, …)
  QString Hint;
};

// The library's palette of data fields: a data set list and its fields.
// Dragging a field sets FieldText ("[SET."Field"]") for the drop.
class TfrDataFieldsPalette : public QWidget {
 public:
  explicit TfrDataFieldsPalette(QWidget* parent = nullptr);
  QComboBox* DataSets;
  QListWidget* Fields;
  // The field text of the drag under way (or of the last one).
  std::string FieldText;
  // The field text of the field at Row of the current data set.
  std::string FieldTextOf(int row) const;
  std::function<void(const QString& dataSet)> OnDataSetChanged;
};

class TfrDesignerForm : public QWidget {
 public:
  explicit TfrDesignerForm(QWidget* parent = nullptr);
  ~TfrDesignerForm() override;

  // The report to design (not owned); shows its first page, adding one
  // when it has none.
  void SetReport(TfrReport* report);
  TfrReport* Report() const { return report_; }
  int CurPage() const { return curPage_; }
  void SetCurPage(int index);
  TfrPage* Page() const;

  // Settings.
  int Unit = 0;
  int GridSize() const { return gridSize_; }
  void SetGridSize(int size);
  bool ShowGrid() const { return showGrid_; }
  void SetShowGrid(bool show);
  bool GridAlign() const;  // snap to the grid
  void SetGridAlign(bool snap);

  virtual bool GetModified() const { return modified_; }
  virtual void SetModified(bool modified) { modified_ = modified; }

  // The add-in classes the object bar offers (tag kInsertAddIn + index).
  std::vector<TfrAddInObject> AddIns;
  void RebuildObjectBar();
  QToolBar* ObjectBar() const { return objectBar_; }
  void RemoveObjectButton(int tag);

  // The page as widgets, and the surface over them.
  QWidget* PageDesigner() const { return page_; }
  ui::TDesignSurface& Surface() const { return *surface_; }
  QWidget* WidgetOf(const TfrView* view) const;
  TfrView* ViewOf(const QWidget* widget) const;

  // Selection, in page order.
  std::vector<TfrView*> SelectedObjects() const;
  void SelectObjects(const std::vector<TfrView*>& views);
  // Puts the widgets where the views are and repaints them.
  void RepaintPage();
  // Recreates the widgets from the page's objects (selection kept by
  // object).
  void RebuildPage();

  // --- inserting
  int InsertTag = kInsertNone;
  void ObjectBarClick(int tag) { InsertTag = tag; }
  // Inserts what Tag says at Pos (page coordinates) as a click there
  // would: the object is selected, ObjectInserted runs, then the mouse-up
  // handler of the surface. Null for an unknown tag.
  TfrView* InsertAt(int tag, QPoint pos);
  std::function<void(TfrView& view)> OnObjectInserted;
  // Asked for the type of a band about to be inserted (the library's band
  // dialog); false cancels the insertion. Unset: a master data band.
  std::function<bool(TfrBandType& type)> OnChooseBandType;

  // --- commands
  void Cut();
  void Copy();
  void Paste();
  void Delete();
  void Undo();
  void SelectAll();
  void DeselectAll();
  void AddPage();
  void DeletePage();
  // Horizontal centres aligned, vertical centres aligned, centred across
  // the page's width, centred in the band's height.
  void Align2Click();
  void Align7Click();
  void Align3Click();
  void Align8Click();
  // Keeps the page as it is for the next Undo.
  void SaveUndo();
  // Called after every change to the report.
  void Modify();

  // --- the data-fields palette (the library keeps one)
  TfrDataFieldsPalette* DataFieldsPalette() const { return palette_; }
  void ShowDataFieldsPalette(bool show);
  bool DataFieldsPaletteShown() const;
  // A drop of the palette's field text at Pos (page coordinates): a memo
  // there with that text.
  TfrView* DropField(QPoint pos);

  // Unique name of a new object ("Memo3").
  std::string NewName(const std::string& prefix) const;

 protected:
  // The library's own handlers of the page designer's events; a subclass
  // may put its own in front of them (they stay callable).
  void LibraryMouseDown(ui::TDesignMouse& mouse);
  void LibraryMouseUp(ui::TDesignMouse& mouse);
  void LibraryDrop(const ui::TDesignDrop& drop);

 private:
  class TPageWidget;
  class TObjectWidget;
  std::unique_ptr<TfrView> NewObject(int tag) const;
  void SurfaceChanged();
  void ClearWidgets();

  TfrReport* report_ = nullptr;
  int curPage_ = 0;
  int gridSize_ = 4;
  bool showGrid_ = true;
  bool modified_ = false;
  QToolBar* objectBar_;
  QScrollArea* scroll_;
  QWidget* page_;
  std::unique_ptr<ui::TDesignSurface> surface_;
  std::map<const QWidget*, TfrView*> views_;
  std::vector<std::unique_ptr<TfrView>> clipboard_;
  // One step back: the page's objects as they were.
  std::vector<std::unique_ptr<TfrView>> undo_;
  int undoPage_ = -1;
  TfrDataFieldsPalette* palette_;
};

}  // namespace cvd::report

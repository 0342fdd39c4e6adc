/*
 * Shows one report page as a sheet with a child widget for each view and turns mouse, toolbar and
 * editing commands into changes of the page's objects. The page owns the views; views_ maps each
 * widget to its view, and the widgets only refer to them. RepaintPage carries bounds from views to
 * widgets, SurfaceChanged carries them back after the design surface has moved something. Commands
 * that add or remove objects save the undo snapshot first, change the page, then rebuild the
 * widgets and mark the report modified.
 */
#include "platform/report/view/designer_form.h"

#include <QtGui/QPainter>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "platform/os/text_codec.h"

namespace cvd::report {

namespace {

// Strings of the report model are ANSI, while Qt takes UTF-8 here.
QString Q(const std::string& ansi) { return QString::fromStdString(cvd::os::AnsiToUtf8(ansi)); }

// Red is the lowest byte: 0x0000FF gives (255, 0, 0). clNone would come out as white, so a fill is
// compared with it before the call.
QColor ColorOf(uint32_t bgr) {
  return QColor(static_cast<int>(bgr & 0xFF), static_cast<int>((bgr >> 8) & 0xFF), static_cast<int>((bgr >> 16) & 0xFF));
}

// Default sizes in report units, drawn as one pixel each: at 3.6 units per millimetre a memo of 90
// by 18 is 25 by 5 mm.
constexpr int kBandHeight = 40;
constexpr int kMemoWidth = 90;
constexpr int kMemoHeight = 18;

// NewName appends a number to these prefixes. Add-in tags end in the default case, but NewObject
// replaces their prefix.
const char* PrefixOf(int tag) {
  switch (tag) {
    case kInsertMemo:
      return "Memo";
    case kInsertPicture:
      return "Picture";
    case kInsertBand:
      return "Band";
    case kInsertSubReport:
      return "SubReport";
    case kInsertLine:
      return "Line";
    default:
      return "Object";
  }
}

}  // namespace

// ----- the sheet and the objects on it ---------------------------------------------

class TfrDesignerForm::TPageWidget : public QWidget {
 public:
  // paintEvent fills the whole sheet itself, so Qt need not paint a background. Without accepting
  // drops the sheet would get no drags from the field palette.
  explicit TPageWidget(TfrDesignerForm& form) : QWidget(nullptr), form_(form) {
    setAutoFillBackground(false);
    setAcceptDrops(true);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    const TfrPage* page = form_.Page();
    if (page == nullptr) return;
    // A step of 1, the smallest that SetGridSize allows, would cover the sheet with dots, so no
    // grid is drawn then.
    if (form_.ShowGrid() && form_.GridSize() > 1) {
      p.setPen(QColor(0xA0, 0xA0, 0xA0));
      const int step = form_.GridSize();
      for (int y = 0; y < height(); y += step)
        for (int x = 0; x < width(); x += step) p.drawPoint(x, y);
    }
    if (page->UseMargins) {
      p.setPen(QPen(QColor(0x80, 0x80, 0x80), 1, Qt::DotLine));
      const TfrMargins& m = page->pgMargins;
      // A one-pixel outline reaches one pixel beyond the given width, hence the -1. With a width
      // of 756 and margins of 36 the rectangle is 683 wide, its right edge falls on pixel 719, and
      // 36 pixels remain beside it.
      p.drawRect(m.Left, m.Top, width() - m.Left - m.Right - 1, height() - m.Top - m.Bottom - 1);
    }
  }

 private:
  TfrDesignerForm& form_;
};

// Paints straight from the view it refers to, so an update() is enough after a field has changed.
// The widget must not be painted once its view is destroyed.
class TfrDesignerForm::TObjectWidget : public QWidget {
 public:
  TObjectWidget(TfrView& view, QWidget* parent) : QWidget(parent), view_(view) {
    setObjectName(Q(view.Name));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // One pixel smaller, so that the right and bottom outlines fall inside the widget.
    const QRect r = rect().adjusted(0, 0, -1, -1);
    // The base kind, not Typ(), picks the drawing: an add-in view reports gtAddIn but is drawn as
    // the built-in class it derives from, which also makes the casts below valid.
    const int kind = BaseKindOf(view_);
    if (kind == gtBand) {
      const auto& band = static_cast<const TfrBandView&>(view_);
      p.fillRect(rect(), QColor(0xF4, 0xF4, 0xF4));
      p.setPen(QPen(QColor(0x90, 0x90, 0x90), 1, Qt::DashLine));
      p.drawRect(r);
      p.setPen(QColor(0x60, 0x60, 0x60));
      QFont font = p.font();
      font.setPointSize(7);
      p.setFont(font);
      // Drops the "bt" prefix: btMasterData is shown as MasterData.
      QString title = QString::fromLatin1(BandTypeName(band.BandType)).mid(2);
      if (!band.DataSet.empty()) title += QStringLiteral(": ") + Q(band.DataSet);
      p.drawText(r.adjusted(2, 1, -2, -1), Qt::AlignLeft | Qt::AlignTop, title);
      return;
    }
    if (view_.FillColor != clNone) p.fillRect(rect(), ColorOf(view_.FillColor));
    if (kind == gtLine) {
      p.setPen(QPen(ColorOf(view_.FrameColor), std::max(1.0, view_.FrameWidth)));
      // The longer side decides the direction, not FrameTyp; a new line of 90 by 1 is drawn
      // horizontally.
      if (view_.dx >= view_.dy)
        p.drawLine(0, height() / 2, width(), height() / 2);
      else
        p.drawLine(width() / 2, 0, width() / 2, height());
      return;
    }
    if (kind == gtPicture) {
      const auto& picture = static_cast<const TfrPictureView&>(view_);
      QImage image;
      // An empty picture and bytes that Qt cannot decode both leave the image null, which shows
      // the crossed box instead.
      if (!picture.Picture.Bytes.empty())
        image.loadFromData(picture.Picture.Bytes.data(), static_cast<int>(picture.Picture.Bytes.size()));
      if (!image.isNull())
        p.drawImage(rect(), image);
      else {
        p.setPen(QColor(0x80, 0x80, 0x80));
        p.drawLine(r.topLeft(), r.bottomRight());
        p.drawLine(r.topRight(), r.bottomLeft());
      }
    } else if (kind == gtMemo) {
      const auto& memo = static_cast<const TfrMemoView&>(view_);
      QFont font(Q(memo.Font.Name));
      // Integer arithmetic from left to right: 10 points give 960 / 72 = 13, then 130 / 11 = 11
      // pixels. Qt rejects a pixel size of 0, hence the lower bound.
      font.setPixelSize(std::max(1, memo.Font.Size * 96 / 72 * 10 / 11));
      font.setBold((memo.Font.Style & fsBold) != 0);
      font.setItalic((memo.Font.Style & fsItalic) != 0);
      p.setFont(font);
      p.setPen(ColorOf(memo.Font.Color));
      QStringList lines;
      for (const std::string& line : memo.Memo) lines << Q(line);
      int flags = Qt::TextWordWrap;
      const int h = memo.Alignment & frtaHorzMask;
      // Justified text (3) has no case of its own and is shown left-aligned.
      flags |= h == frtaRight ? Qt::AlignRight : h == frtaCenter ? Qt::AlignHCenter : Qt::AlignLeft;
      // Middle wins if both vertical bits are set. An alignment of 10 (8 + 2) centres the text in
      // both directions.
      flags |= (memo.Alignment & frtaMiddle)  ? Qt::AlignVCenter
               : (memo.Alignment & frtaDown) ? Qt::AlignBottom
                                             : Qt::AlignTop;
      p.drawText(r.adjusted(1, 0, -1, 0), flags, lines.join('\n'));
    } else {
      // Only sub-reports get here; bands and lines have returned above.
      p.setPen(QColor(0x80, 0x80, 0x80));
      p.drawText(r, Qt::AlignCenter, QStringLiteral("SubReport"));
    }
    // The dotted outline keeps a view without frame or fill visible on the sheet. Real frame lines
    // are drawn afterwards, over it.
    p.setPen(QPen(QColor(0xC0, 0xC0, 0xC0), 1, Qt::DotLine));
    p.drawRect(r);
    if (view_.FrameTyp != 0) {
      p.setPen(QPen(ColorOf(view_.FrameColor), std::max(1.0, view_.FrameWidth)));
      if (view_.FrameTyp & frbLeft) p.drawLine(r.topLeft(), r.bottomLeft());
      if (view_.FrameTyp & frbTop) p.drawLine(r.topLeft(), r.topRight());
      if (view_.FrameTyp & frbRight) p.drawLine(r.topRight(), r.bottomRight());
      if (view_.FrameTyp & frbBottom) p.drawLine(r.bottomLeft(), r.bottomRight());
    }
  }

 private:
  TfrView& view_;
};

// ----- the palette ---------------------------------------------------------------------

TfrDataFieldsPalette::TfrDataFieldsPalette(QWidget* parent) : QWidget(parent, Qt::Tool) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(2, 2, 2, 2);
  DataSets = new QComboBox(this);
  Fields = new QListWidget(this);
  Fields->setDragEnabled(true);
  layout->addWidget(DataSets);
  layout->addWidget(Fields, 1);
  connect(DataSets, &QComboBox::currentTextChanged, this, [this](const QString& name) {
    if (OnDataSetChanged) OnDataSetChanged(name);
  });
  // Taken on the press, before a drag can start, because the designer's drag and drop handlers
  // read FieldText rather than the dragged data.
  connect(Fields, &QListWidget::itemPressed, this,
          [this](QListWidgetItem* item) { FieldText = FieldTextOf(Fields->row(item)); });
  resize(180, 260);
}

// Field "Name" of data set "Orders" becomes [Orders."Name"], the bracketed form that memos
// evaluate. A row outside the list, such as -1 for no item, gives an empty text.
std::string TfrDataFieldsPalette::FieldTextOf(int row) const {
  if (row < 0 || row >= Fields->count()) return {};
  return "[" + cvd::os::Utf8ToAnsi(DataSets->currentText().toStdString()) + ".\"" +
         cvd::os::Utf8ToAnsi(Fields->item(row)->text().toStdString()) + "\"]";
}

// ----- the designer ------------------------------------------------------------------

TfrDesignerForm::TfrDesignerForm(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  objectBar_ = new QToolBar(this);
  objectBar_->setObjectName(QStringLiteral("ObjectBar"));
  layout->addWidget(objectBar_);
  scroll_ = new QScrollArea(this);
  scroll_->setBackgroundRole(QPalette::Dark);
  page_ = new TPageWidget(*this);
  page_->setObjectName(QStringLiteral("PageDesigner"));
  scroll_->setWidget(page_);
  layout->addWidget(scroll_, 1);
  surface_ = std::make_unique<ui::TDesignSurface>(*page_);
  surface_->GridStep = gridSize_;
  surface_->SnapToGrid = true;
  // The mouse handlers are reached through these callbacks; InsertAt calls the same ones, so
  // inserting from code and by mouse share one path.
  surface_->OnMouseDown = [this](ui::TDesignMouse& m) { LibraryMouseDown(m); };
  surface_->OnMouseUp = [this](ui::TDesignMouse& m) { LibraryMouseUp(m); };
  surface_->OnChange = [this] { SurfaceChanged(); };
  // Refuses drags until a field has been pressed in the palette. palette_ is read when the drag
  // arrives, so creating it further down is early enough.
  surface_->OnDragOver = [this](const ui::TDesignDrop&) { return !palette_->FieldText.empty(); };
  surface_->OnDrop = [this](const ui::TDesignDrop& d) { LibraryDrop(d); };
  // The sheet itself must not become selectable, or it could be moved and resized like an object.
  surface_->OnSelectControl = [this](QWidget* control, bool& allow) { allow = control != page_; };
  palette_ = new TfrDataFieldsPalette(this);
  palette_->setWindowTitle(QStringLiteral("Datenfelder"));
  palette_->hide();
  RebuildObjectBar();
  surface_->SetActive(true);
}

// The surface works on the sheet and its widgets, so it is destroyed first, while they still
// exist.
TfrDesignerForm::~TfrDesignerForm() {
  surface_.reset();
  ClearWidgets();
}

void TfrDesignerForm::RebuildObjectBar() {
  objectBar_->clear();
  auto add = [this](int tag, const QString& text, const QString& hint) {
    QAction* action = objectBar_->addAction(text, [this, tag] { ObjectBarClick(tag); });
    action->setToolTip(hint);
    action->setData(tag);
  };
  add(kInsertMemo, QStringLiteral("Text"), QStringLiteral("Insert rectangle object"));
  add(kInsertPicture, QStringLiteral("Picture"), QStringLiteral("Insert picture"));
  add(kInsertBand, QStringLiteral("Band"), QStringLiteral("Insert band"));
  add(kInsertSubReport, QStringLiteral("SubReport"), QStringLiteral("Insert subreport"));
  add(kInsertLine, QStringLiteral("Line"), QStringLiteral("Insert line"));
  // The tag carries the position in AddIns, and NewObject subtracts kInsertAddIn to find the entry
  // again. The bar has to be rebuilt when AddIns changes.
  for (size_t i = 0; i < AddIns.size(); ++i)
    add(kInsertAddIn + static_cast<int>(i), Q(AddIns[i].ClassName), AddIns[i].Hint);
}

void TfrDesignerForm::RemoveObjectButton(int tag) {
  // actions() returns a list of its own, so removing from the bar does not disturb the loop.
  // deleteLater allows for an action that is still handling its click.
  for (QAction* action : objectBar_->actions()) {
    if (action->data().toInt() == tag) {
      objectBar_->removeAction(action);
      action->deleteLater();
    }
  }
}

// The undo clones belong to the previous report and are dropped. A report without pages gets one,
// so that there is a sheet to edit.
void TfrDesignerForm::SetReport(TfrReport* report) {
  report_ = report;
  undo_.clear();
  if (report_ != nullptr && report_->PageCount() == 0) report_->AddPage();
  SetCurPage(0);
}

// Null without a report or with an index outside its pages; callers test for it before they touch
// the page.
TfrPage* TfrDesignerForm::Page() const {
  if (report_ == nullptr || curPage_ < 0 || static_cast<size_t>(curPage_) >= report_->PageCount()) return nullptr;
  return &report_->Page(static_cast<size_t>(curPage_));
}

// With three pages an index of 5 becomes 2. The inner max keeps the upper bound at 0 for a report
// without pages, as clamp needs bounds in order.
void TfrDesignerForm::SetCurPage(int index) {
  curPage_ = report_ == nullptr ? 0 : std::clamp(index, 0, std::max(0, static_cast<int>(report_->PageCount()) - 1));
  RebuildPage();
}

// The step is held twice, here for drawing and inserting and in the surface for dragging, so both
// are set together.
void TfrDesignerForm::SetGridSize(int size) {
  gridSize_ = std::max(1, size);
  surface_->GridStep = gridSize_;
  page_->update();
}

void TfrDesignerForm::SetShowGrid(bool show) {
  showGrid_ = show;
  page_->update();
}

bool TfrDesignerForm::GridAlign() const { return surface_->SnapToGrid; }
void TfrDesignerForm::SetGridAlign(bool snap) { surface_->SnapToGrid = snap; }

// The map is emptied before the first delete, so code that runs during the deletions finds no
// dying widget in it.
void TfrDesignerForm::ClearWidgets() {
  std::vector<QWidget*> widgets;
  for (const auto& [widget, view] : views_) widgets.push_back(const_cast<QWidget*>(widget));
  views_.clear();
  for (QWidget* w : widgets) delete w;
}

QWidget* TfrDesignerForm::WidgetOf(const TfrView* view) const {
  for (const auto& [widget, v] : views_)
    if (v == view) return const_cast<QWidget*>(widget);
  return nullptr;
}

TfrView* TfrDesignerForm::ViewOf(const QWidget* widget) const {
  const auto it = views_.find(widget);
  return it == views_.end() ? nullptr : it->second;
}

// Recreates the widgets after objects were added, removed or exchanged. The selection is read
// first, as it can only be asked through the old widgets.
void TfrDesignerForm::RebuildPage() {
  const std::vector<TfrView*> selected = SelectedObjects();
  surface_->ClearSelection();
  ClearWidgets();
  TfrPage* page = Page();
  if (page == nullptr) {
    page_->resize(100, 100);
    return;
  }
  page_->resize(std::max(1, page->PageWidthUnits()), std::max(1, page->PageHeightUnits()));
  // Bands first: the views lie above them.
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& object : page->Objects) {
      // Pass 0 takes only bands, pass 1 the rest; Qt stacks later siblings above earlier ones.
      if ((BaseKindOf(*object) == gtBand) != (pass == 0)) continue;
      auto* w = new TObjectWidget(*object, page_);
      views_[w] = object.get();
      // A child created under a visible parent stays hidden until it is shown.
      w->show();
    }
  }
  RepaintPage();
  std::vector<TfrView*> keep;
  // The remembered pointers are only compared, not followed, so views that were deleted or lie on
  // another page simply drop out.
  for (TfrView* v : selected)
    for (const auto& object : page->Objects)
      if (object.get() == v) keep.push_back(v);
  SelectObjects(keep);
}

void TfrDesignerForm::RepaintPage() {
  // A view with a zero side gets a widget one pixel wide or high so that it can be seen; the next
  // SurfaceChanged stores that 1 in the view.
  for (const auto& [widget, view] : views_)
    const_cast<QWidget*>(widget)->setGeometry(view->x, view->y, std::max(1, view->dx), std::max(1, view->dy));
  surface_->UpdateGrabs();
  for (const auto& [widget, view] : views_) const_cast<QWidget*>(widget)->update();
  page_->update();
}

// The result follows the page's object order, not the order of selecting, so copies keep their
// stacking.
std::vector<TfrView*> TfrDesignerForm::SelectedObjects() const {
  std::vector<TfrView*> selected;
  TfrPage* page = Page();
  if (page == nullptr) return selected;
  for (const auto& object : page->Objects) {
    const QWidget* w = WidgetOf(object.get());
    if (w != nullptr && surface_->IsSelected(w)) selected.push_back(object.get());
  }
  return selected;
}

void TfrDesignerForm::SelectObjects(const std::vector<TfrView*>& views) {
  std::vector<QWidget*> widgets;
  for (TfrView* v : views)
    if (QWidget* w = WidgetOf(v)) widgets.push_back(w);
  surface_->SelectControls(widgets);
}

// The callback does not say what moved, so the bounds of each widget are written back to its view.
void TfrDesignerForm::SurfaceChanged() {
  for (const auto& [widget, view] : views_) {
    const QRect g = widget->geometry();
    view->SetBounds(g.x(), g.y(), g.width(), g.height());
  }
  Modify();
}

// Repaints the objects but does not move their widgets; code that changes bounds must call
// RepaintPage or RebuildPage as well.
void TfrDesignerForm::Modify() {
  SetModified(true);
  for (const auto& [widget, view] : views_) const_cast<QWidget*>(widget)->update();
}

// Takes the lowest free number over all pages: with Memo1 and Memo3 in use the result is Memo2. An
// object must be on a page before its name counts as used.
std::string TfrDesignerForm::NewName(const std::string& prefix) const {
  for (int n = 1;; ++n) {
    const std::string name = prefix + std::to_string(n);
    bool used = false;
    if (report_ != nullptr)
      for (const auto& page : report_->Pages)
        if (page->FindObject(name) != nullptr) used = true;
    if (!used) return name;
  }
}

std::unique_ptr<TfrView> TfrDesignerForm::NewObject(int tag) const {
  std::unique_ptr<TfrView> view;
  std::string prefix = PrefixOf(tag);
  if (tag >= kInsertAddIn) {
    const size_t index = static_cast<size_t>(tag - kInsertAddIn);
    if (index >= AddIns.size() || report_ == nullptr) return nullptr;
    // The class registered with the report is tried first, then the built-in class of the add-in's
    // Typ. The latter is stamped with the add-in's class name, so the view still identifies itself
    // as the add-in.
    view = report_->CreateViewOfClass(AddIns[index].ClassName, gtAddIn);
    if (view == nullptr) view = CreateView(AddIns[index].Typ);
    if (view == nullptr) return nullptr;
    if (view->ClassName() != AddIns[index].ClassName) RestoreViewClass(*view, gtAddIn, AddIns[index].ClassName);
    prefix = BaseKindOf(*view) == gtPicture ? "Picture" : "Memo";
  } else {
    // The tag is used directly as object type, so the built-in insert tags have to equal the gt
    // constants.
    view = CreateView(tag);
  }
  if (view == nullptr) return nullptr;
  view->Name = NewName(prefix);
  return view;
}

void TfrDesignerForm::LibraryMouseDown(ui::TDesignMouse& mouse) {
  // Without a pending insert the press may begin a move or resize, so the page is saved before
  // anything changes.
  if (InsertTag == kInsertNone || mouse.Button != Qt::LeftButton || Page() == nullptr) {
    SaveUndo();
    return;
  }
  QPoint pos = mouse.Pos;
  // The position is relative to the pressed widget: (5, 3) on a memo at (100, 40) means (105, 43)
  // on the sheet.
  if (mouse.Control != nullptr && mouse.Control != page_) pos = mouse.Control->mapTo(page_, pos);
  const int tag = InsertTag;
  // Cleared before the exits below, so one click on the object bar inserts at most one object,
  // even if its creation fails or is cancelled.
  InsertTag = kInsertNone;
  std::unique_ptr<TfrView> view = NewObject(tag);
  mouse.Handled = true;
  if (view == nullptr) return;
  // Asked before SaveUndo, so cancelling leaves both the page and the earlier snapshot untouched.
  // Without a handler the band keeps its default, btMasterData.
  if (BaseKindOf(*view) == gtBand && OnChooseBandType) {
    TfrBandType type = TfrBandType::btMasterData;
    if (!OnChooseBandType(type)) return;
    static_cast<TfrBandView&>(*view).BandType = type;
  }
  SaveUndo();
  auto snap = [this](int v) { return GridAlign() ? ui::SnapToGrid(v, gridSize_) : v; };
  // A band spans the page from x 0 and only its top snaps to the grid. A line gets the top frame
  // line, which marks it as horizontal.
  if (BaseKindOf(*view) == gtBand)
    view->SetBounds(0, snap(pos.y()), Page()->PageWidthUnits(), kBandHeight);
  else if (BaseKindOf(*view) == gtLine)
    view->SetBounds(snap(pos.x()), snap(pos.y()), kMemoWidth, 1), view->FrameTyp = frbTop;
  else
    view->SetBounds(snap(pos.x()), snap(pos.y()), kMemoWidth, kMemoHeight);
  // The page holds its views by pointer, so this reference outlives the rebuild, which replaces
  // only widgets. OnObjectInserted comes last, when the view has its widget and is selected.
  TfrView& added = Page()->Add(std::move(view));
  RebuildPage();
  SelectObjects({&added});
  Modify();
  if (OnObjectInserted) OnObjectInserted(added);
}

void TfrDesignerForm::LibraryMouseUp(ui::TDesignMouse&) { RepaintPage(); }

void TfrDesignerForm::LibraryDrop(const ui::TDesignDrop& drop) {
  QPoint pos = drop.Pos;
  if (drop.Target != nullptr && drop.Target != page_) pos = drop.Target->mapTo(page_, pos);
  DropField(pos);
}

// Plays a left press and release on the sheet. An unchanged object count tells that nothing was
// inserted, for instance because the band type was cancelled; otherwise the new view is the last
// in the list.
TfrView* TfrDesignerForm::InsertAt(int tag, QPoint pos) {
  const size_t before = Page() != nullptr ? Page()->Objects.size() : 0;
  InsertTag = tag;
  ui::TDesignMouse mouse;
  mouse.Control = page_;
  mouse.Widget = page_;
  mouse.Button = Qt::LeftButton;
  mouse.Pos = pos;
  if (surface_->OnMouseDown) surface_->OnMouseDown(mouse);
  // The handler leaves the tag set when there is no page, so it is cleared here too.
  InsertTag = kInsertNone;
  if (Page() == nullptr || Page()->Objects.size() == before) return nullptr;
  TfrView* inserted = Page()->Objects.back().get();
  mouse.Control = WidgetOf(inserted);
  mouse.Pos = {};
  if (surface_->OnMouseUp) surface_->OnMouseUp(mouse);
  return inserted;
}

// The memo's top left corner lies exactly at the drop point; unlike a mouse insert, this does not
// snap to the grid.
TfrView* TfrDesignerForm::DropField(QPoint pos) {
  if (Page() == nullptr || palette_->FieldText.empty()) return nullptr;
  SaveUndo();
  auto memo = std::make_unique<TfrMemoView>();
  memo->Name = NewName("Memo");
  memo->SetBounds(pos.x(), pos.y(), kMemoWidth, kMemoHeight);
  memo->Memo = {palette_->FieldText};
  TfrView& added = Page()->Add(std::move(memo));
  RebuildPage();
  SelectObjects({&added});
  Modify();
  return &added;
}

// Holds a single snapshot of the current page, replacing the one before. It must be called before
// the change it is to take back.
void TfrDesignerForm::SaveUndo() {
  TfrPage* page = Page();
  if (page == nullptr) return;
  undo_.clear();
  for (const auto& object : page->Objects) undo_.push_back(object->Clone());
  undoPage_ = curPage_;
}

// The snapshot counts only for the page it was taken from, so after switching pages nothing
// happens.
void TfrDesignerForm::Undo() {
  TfrPage* page = Page();
  if (page == nullptr || undo_.empty() || undoPage_ != curPage_) return;
  // What was selected is selected again in the restored page.
  std::vector<std::string> names;
  // Names, not pointers, carry the selection over, because the restored views are clones at other
  // addresses.
  for (const TfrView* v : SelectedObjects()) names.push_back(v->Name);
  surface_->ClearSelection();
  // The swap puts the current state into undo_, so a second Undo brings the change back. It also
  // keeps the old views alive until RebuildPage has deleted the widgets that refer to them.
  std::swap(page->Objects, undo_);
  RebuildPage();
  std::vector<TfrView*> again;
  for (const std::string& name : names)
    if (TfrView* v = page->FindObject(name)) again.push_back(v);
  SelectObjects(again);
  Modify();
}

void TfrDesignerForm::Copy() {
  clipboard_.clear();
  // Clones keep the clipboard independent of later edits and deletions on the page.
  for (TfrView* v : SelectedObjects()) clipboard_.push_back(v->Clone());
}

void TfrDesignerForm::Delete() {
  TfrPage* page = Page();
  const std::vector<TfrView*> selected = SelectedObjects();
  if (page == nullptr || selected.empty()) return;
  SaveUndo();
  surface_->ClearSelection();
  // This destroys the views while their widgets still refer to them, so RebuildPage has to follow
  // before anything is painted.
  std::erase_if(page->Objects, [&](const std::unique_ptr<TfrView>& object) {
    return std::find(selected.begin(), selected.end(), object.get()) != selected.end();
  });
  RebuildPage();
  Modify();
}

void TfrDesignerForm::Cut() {
  // Copy comes first, since Delete destroys the selected views.
  Copy();
  Delete();
}

void TfrDesignerForm::Paste() {
  TfrPage* page = Page();
  if (page == nullptr || clipboard_.empty()) return;
  SaveUndo();
  std::vector<TfrView*> added;
  for (const auto& object : clipboard_) {
    // Cloned once more so that the clipboard can be pasted again.
    std::unique_ptr<TfrView> copy = object->Clone();
    const std::string prefix = BaseKindOf(*copy) == gtBand ? "Band" : BaseKindOf(*copy) == gtPicture ? "Picture"
                               : BaseKindOf(*copy) == gtLine ? "Line" : BaseKindOf(*copy) == gtSubReport ? "SubReport"
                                                                                                          : "Memo";
    // Each copy joins the page before the next name is sought, so two pasted memos get different
    // names. The shift of one grid step keeps a copy from hiding its original.
    copy->Name = NewName(prefix);
    copy->x += gridSize_;
    copy->y += gridSize_;
    added.push_back(&page->Add(std::move(copy)));
  }
  RebuildPage();
  SelectObjects(added);
  Modify();
}

void TfrDesignerForm::SelectAll() {
  std::vector<TfrView*> all;
  if (TfrPage* page = Page())
    for (const auto& object : page->Objects) all.push_back(object.get());
  SelectObjects(all);
}

void TfrDesignerForm::DeselectAll() { surface_->ClearSelection(); }

void TfrDesignerForm::AddPage() {
  if (report_ == nullptr) return;
  TfrPage& page = report_->AddPage();
  // curPage_ has not moved yet, so Page() is still the page shown before, whose paper the new one
  // takes over.
  if (TfrPage* current = Page()) page.ChangePaper(current->pgSize, current->pgWidth, current->pgHeight, current->pgOr);
  SetCurPage(static_cast<int>(report_->PageCount()) - 1);
  Modify();
}

// The last remaining page cannot be deleted. The widgets go before the page because they refer to
// its views, and the snapshot goes because its page index could now mean another page.
void TfrDesignerForm::DeletePage() {
  if (report_ == nullptr || report_->PageCount() < 2) return;
  surface_->ClearSelection();
  ClearWidgets();
  undo_.clear();
  report_->Pages.erase(report_->Pages.begin() + curPage_);
  // The same index now shows the following page; after deleting the last one, 2 of 0 to 2, it is
  // clamped to 1.
  SetCurPage(curPage_);
  Modify();
}

void TfrDesignerForm::Align2Click() {
  SaveUndo();
  // The surface moves widgets, not views; the views receive their new bounds through
  // SurfaceChanged.
  surface_->Align(ui::TAlignMode::Centre, ui::TAlignMode::None);
}

void TfrDesignerForm::Align7Click() {
  SaveUndo();
  surface_->Align(ui::TAlignMode::None, ui::TAlignMode::Centre);
}

void TfrDesignerForm::Align3Click() {
  TfrPage* page = Page();
  if (page == nullptr) return;
  SaveUndo();
  // Centres each view on the page width: at 756 units a memo 90 wide gets x = 333. Bands keep
  // their place.
  for (TfrView* v : SelectedObjects())
    if (BaseKindOf(*v) != gtBand) v->x = (page->PageWidthUnits() - v->dx) / 2;
  RepaintPage();
  Modify();
}

void TfrDesignerForm::Align8Click() {
  TfrPage* page = Page();
  if (page == nullptr) return;
  SaveUndo();
  for (TfrView* v : SelectedObjects()) {
    if (BaseKindOf(*v) == gtBand) continue;
    // Centres the view within its own band: in a band at 100 with height 40, a memo 18 high gets y
    // = 100 + 22 / 2 = 111. A view outside the bands stays where it is.
    if (const TfrBandView* band = page->BandOf(*v)) v->y = band->y + (band->dy - v->dy) / 2;
  }
  RepaintPage();
  Modify();
}

void TfrDesignerForm::ShowDataFieldsPalette(bool show) { palette_->setVisible(show); }

bool TfrDesignerForm::DataFieldsPaletteShown() const { return palette_->isVisible(); }

}  // namespace cvd::report

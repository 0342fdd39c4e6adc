// The element palettes: the kinds of form elements an author drags into a
// form editor, each entry a caption, a picture and an invisible prototype
// control the palette owns (the form editor clones it on a drop). The frame
// keeps a palette of the standard elements and one of the column fields of
// each table whose form is being designed.
#pragma once

#include <QtCore/QAbstractItemModel>
#include <QtGui/QIcon>
#include <QtWidgets/QWidget>

#include <string>
#include <vector>

#include "app/base/qt_owner.h"

class QListView;

namespace cvd::ui {
class TImageList;
}

namespace cvd::controls {

class ILmxMaskControl;
class TLmxControls;

// The palette's entries as its list shows them, as they were at the last
// rebuild: caption and picture; the entry's index under Qt::UserRole.
class TElementPaletteModel : public QAbstractListModel {
 public:
  struct TEntry {
    QString Caption;
    QIcon Picture;
  };
  explicit TElementPaletteModel(QObject* parent) : QAbstractListModel(parent) {}
  void SetEntries(std::vector<TEntry> entries);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  std::vector<TEntry> entries_;
};

class TLmxElementPalette : public QWidget {
 public:
  explicit TLmxElementPalette(QWidget* parent = nullptr);
  ~TLmxElementPalette() override;

  // The table whose fields the palette shows; empty for the standard one.
  std::string TableName;

  // Takes the prototype (hidden, parented to the palette).
  void AddItem(ILmxMaskControl* prototype, const std::string& caption, int imageIndex);
  // Frees the prototypes and empties the list.
  void Clear();
  void BeginUpdate() { locked_ = true; }
  void EndUpdate();
  void SetImages(const ui::TImageList* images);

  int Count() const { return static_cast<int>(captions_.size()); }
  const std::string& Caption(int index) const { return captions_.at(static_cast<size_t>(index)); }
  ILmxMaskControl* Prototype(int index) const { return prototypes_.at(static_cast<size_t>(index)); }
  int ImageIndex(int index) const { return images_.at(static_cast<size_t>(index)); }
  QListView& ListView() const { return *list_; }
  TElementPaletteModel& ListModel() const { return *model_; }
  // The prototype of the list view's selected item; null without one.
  ILmxMaskControl* SelectedPrototype() const;
  // How often the list view was built again.
  int Rebuilds() const { return rebuilds_; }

 private:
  void Rebuild();

  TElementPaletteModel* model_;
  QListView* list_;
  QWidget* holder_;
  const ui::TImageList* imageList_ = nullptr;
  std::vector<std::string> captions_;
  std::vector<ILmxMaskControl*> prototypes_;
  // The prototypes' widgets go when the palette is cleared.
  std::vector<app::TQtOwner<QWidget>> prototypeWidgets_;
  std::vector<int> images_;
  bool locked_ = false;
  int rebuilds_ = 0;
};

// An entry of the standard palette.
struct TStandardPaletteEntry {
  const char* ClassName;
  const char* Caption;  // cp1252
  int ImageIndex;
};
// The standard palette "Standard-Elemente", in its order.
const std::vector<TStandardPaletteEntry>& StandardPaletteEntries();
void FillStandardPalette(TLmxElementPalette& palette, TLmxControls& unit);

// A column of a table, by its name and engine type.
struct TPaletteColumn {
  std::string Name;
  int Type = 0;
};
// One entry per column that has a default element: caption the column's
// name, image the element type - 1; the palette is emptied first.
void FillTablePalette(TLmxElementPalette& palette, TLmxControls& unit, const std::string& tableName,
                      const std::vector<TPaletteColumn>& columns);

}  // namespace cvd::controls

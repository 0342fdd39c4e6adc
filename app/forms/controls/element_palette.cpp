/*
 * Keeps a list of draggable element kinds with a hidden prototype control behind the entries, and
 * fills it either from a fixed table or from the columns of a data table. Captions, prototypes and
 * image indexes lie in three parallel vectors; Rebuild turns captions and images into model
 * entries, and SelectedPrototype goes the other way, from the row number under Qt::UserRole to the
 * prototype. Both fill functions put Clear and their AddItem calls between BeginUpdate and
 * EndUpdate, so that a fill costs one rebuild.
 */
#include "app/forms/controls/element_palette.h"

#include <QtWidgets/QListView>
#include <QtWidgets/QVBoxLayout>

#include <memory>

#include "app/forms/controls/control_factory.h"
#include "app/forms/controls/controls_unit.h"
#include "app/forms/controls/mask_control.h"
#include "app/model/form/mask_element.h"
#include "platform/os/text_codec.h"
#include "platform/ui/core/actions.h"

namespace cvd::controls {

namespace {

// Captions arrive in the ANSI code page and are decoded here; fromStdString would take them for
// UTF-8 and garble a byte such as 0xE4.
QString PaletteText(const std::string& text) { return QString::fromStdU16String(os::AnsiToWide(text)); }

}  // namespace

void TElementPaletteModel::SetEntries(std::vector<TEntry> entries) {
  // The reset makes the view drop its current index, so SelectedPrototype returns null after a
  // rebuild until an item is picked again.
  beginResetModel();
  entries_ = std::move(entries);
  endResetModel();
}

int TElementPaletteModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

QVariant TElementPaletteModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || static_cast<size_t>(index.row()) >= entries_.size()) return {};
  const TEntry& entry = entries_[static_cast<size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole: return entry.Caption;
    case Qt::DecorationRole: return entry.Picture.isNull() ? QVariant() : QVariant(entry.Picture);
    case Qt::UserRole: return index.row();
    default: return {};
  }
}

Qt::ItemFlags TElementPaletteModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

TLmxElementPalette::TLmxElementPalette(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("ElementPalette"));
  resize(200, 100);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  model_ = new TElementPaletteModel(this);
  list_ = new QListView;
  list_->setObjectName(QStringLiteral("ListView"));
  list_->setModel(model_);
  // Small icons with their captions beside them, arranged from the top and
  // again whenever the palette is resized; captions are never wrapped.
  list_->setViewMode(QListView::IconMode);
  list_->setFlow(QListView::TopToBottom);
  list_->setWrapping(true);
  list_->setResizeMode(QListView::Adjust);
  list_->setMovement(QListView::Static);
  list_->setWordWrap(false);
  list_->setIconSize(QSize(16, 16));
  list_->setAutoFillBackground(true);
  list_->setBackgroundRole(QPalette::Button);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Has to follow setMovement: Static switches dragging off in QListView, and entries must be
  // draggable although the icons stay put.
  list_->setDragEnabled(true);
  list_->setDragDropMode(QAbstractItemView::DragOnly);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  layout->addWidget(list_);
  // The prototypes live here, never shown.
  holder_ = new QWidget(this);
  holder_->setObjectName(QStringLiteral("Prototypes"));
  holder_->hide();
}

TLmxElementPalette::~TLmxElementPalette() = default;

void TLmxElementPalette::AddItem(ILmxMaskControl* prototype, const std::string& caption, int imageIndex) {
  if (prototype != nullptr) {
    prototype->Widget().setParent(holder_);
    prototype->Widget().hide();
    prototypeWidgets_.emplace_back(&prototype->Widget());
  }
  // The three vectors grow together, also for a null prototype, so that one index serves them all;
  // such an entry is listed, but SelectedPrototype gives null for it.
  captions_.push_back(caption);
  prototypes_.push_back(prototype);
  images_.push_back(imageIndex);
  if (!locked_) Rebuild();
}

void TLmxElementPalette::Clear() {
  // The view is emptied before the prototypes go, so that no row refers to a freed control.
  model_->SetEntries({});
  prototypeWidgets_.clear();
  captions_.clear();
  prototypes_.clear();
  images_.clear();
}

void TLmxElementPalette::EndUpdate() {
  Rebuild();
  locked_ = false;
}

void TLmxElementPalette::SetImages(const ui::TImageList* images) {
  // The image list is not owned and is read again at each Rebuild, so it must outlive its use
  // here. Null shows captions without pictures and leaves the icon size as it was.
  imageList_ = images;
  if (images != nullptr) list_->setIconSize(QSize(images->Width(), images->Height()));
  Rebuild();
}

void TLmxElementPalette::Rebuild() {
  ++rebuilds_;
  std::vector<TElementPaletteModel::TEntry> entries;
  for (size_t i = 0; i < captions_.size(); ++i)
    entries.push_back({PaletteText(captions_[i]), imageList_ != nullptr ? imageList_->Icon(images_[i]) : QIcon()});
  model_->SetEntries(std::move(entries));
}

ILmxMaskControl* TLmxElementPalette::SelectedPrototype() const {
  const QModelIndex current = list_->currentIndex();
  if (!current.isValid()) return nullptr;
  // The row serves as an index into prototypes_ because Rebuild lists the entries in vector order.
  const size_t index = static_cast<size_t>(current.data(Qt::UserRole).toInt());
  return index < prototypes_.size() ? prototypes_[index] : nullptr;
}

const std::vector<TStandardPaletteEntry>& StandardPaletteEntries() {
  // Built once, on the first call. Entries may share a picture: 4 serves the button and both
  // editor buttons. The escape \xE4 ends before the s that follows it, which is no hex digit.
  static const std::vector<TStandardPaletteEntry> kEntries = {
      {"TLmxLabeledBevel", "Rahmen", 0},
      {"TLmxLabel", "Beschriftung", 1},
      {"TLmxDataGrid", "Tabelle", 3},
      {"TLmxButton", "Schalter", 4},
      {"TLmxLine", "Linie", 5},
      {"TLmxFormulaLabel", "Formel", 16},
      {"TLmxReferenceLabel", "Referenz", 18},
      {"TLmxPageControl", "Register", 7},
      {"TLmxTimer", "Zeitgeber", 6},
      {"TLmxDBEdit", "Eingabefeld", 8},
      {"TLmxImage", "Blob", 9},
      {"TLmxDBCheckBox", "Kontrollk\xE4stchen", 10},
      {"TLmxDBRadioGroup", "Optionsfeld", 11},
      {"TLmxDBComboBox", "Kombinationsfeld", 12},
      {"TLmxDBMemo", "Memo", 13},
      {"TLmxDBDateTimePicker", "Kalender", 14},
      {"TLmxDBLookupTableEdit", "Nachschlagefeld", 17},
      {"TLmxDBRelationEdit", "Relationsfeld", 8},
      {"TLmxDBMemoButton", "Memo Editor", 4},
      {"TLmxDBImageButton", "Blob Editor", 4},
  };
  return kEntries;
}

void FillStandardPalette(TLmxElementPalette& palette, TLmxControls& unit) {
  palette.BeginUpdate();
  palette.Clear();
  palette.TableName.clear();
  for (const TStandardPaletteEntry& entry : StandardPaletteEntries()) {
    TControlCreateArgs args{unit};
    // The palette is the widget's parent just for its creation; AddItem then moves it under the
    // hidden holder_.
    args.Owner = &palette;
    args.Parent = &palette;
    palette.AddItem(unit.Classes().Create(entry.ClassName, args), entry.Caption, entry.ImageIndex);
  }
  palette.EndUpdate();
}

void FillTablePalette(TLmxElementPalette& palette, TLmxControls& unit, const std::string& tableName,
                      const std::vector<TPaletteColumn>& columns) {
  palette.BeginUpdate();
  palette.Clear();
  palette.TableName = tableName;
  for (const TPaletteColumn& column : columns) {
    const int type = forms::DefaultElementType(column.Type);
    if (type == 0) continue;
    std::unique_ptr<forms::TLmxMaskElement> element = forms::CreateMaskElement(type);
    // An element that is no mask field has no column to name, hence the cast; its own name is set
    // either way.
    if (auto* field = dynamic_cast<forms::TLmxMaskField*>(element.get())) field->FieldName = column.Name;
    element->Name = column.Name;
    TCreateContext context{unit};
    context.Owner = &palette;
    context.Parent = &palette;
    context.Designing = true;
    palette.AddItem(CreateMaskControl(*element, context), column.Name, type - 1);
  }
  palette.EndUpdate();
}

}  // namespace cvd::controls

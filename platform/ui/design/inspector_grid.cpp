// The property inspector: its rows, the in-place editors by button type,
// and the refusal and editor paths.
#include "platform/ui/design/inspector_grid.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOption>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QSpinBox>
#include <algorithm>
#include <climits>

#include "platform/ui/core/prompt_service.h"
#include "platform/ui/widgets/buttons.h"

namespace cvd::ui {

// ----------------------------------------------------------------------------
// Rows

QStringList TInspectorModel::SortedProperties() const {
  if (source_ == nullptr) return {};
  QStringList properties = source_->Properties();
  // Rows are ordered by the caption shown, not by the property name. The sort is stable, so
  // properties with equal captions keep the source's order and Refresh does not see a change where
  // there is none.
  std::stable_sort(properties.begin(), properties.end(), [this](const QString& a, const QString& b) {
    return QString::compare(source_->Caption(a), source_->Caption(b), Qt::CaseInsensitive) < 0;
  });
  return properties;
}

void TInspectorModel::SetSource(IInspectorSource* source) {
  beginResetModel();
  source_ = source;
  properties_ = SortedProperties();
  lastRefusal_.clear();
  endResetModel();
}

// Brings the rows to the source's present list in three steps: drop what is gone, check the order
// of the rest, insert what is new. From A, B, D to A, C, D it removes row 1, finds A, D still in
// order, and inserts C at row 1.
void TInspectorModel::Refresh() {
  const QStringList target = SortedProperties();
  if (target != properties_) {
    // Rows come and go one by one rather than by a reset, which would
    // close the editor that is just committing the value behind the change.
    for (int row = static_cast<int>(properties_.size()) - 1; row >= 0; --row) {
      // The loop runs from the last row up, so a removal does not shift the rows still to be
      // visited.
      if (target.contains(properties_.at(row))) continue;
      beginRemoveRows({}, row, row);
      properties_.removeAt(row);
      endRemoveRows();
    }
    // The surviving rows in the order the target wants them.
    QStringList kept;
    for (const QString& property : target)
      if (properties_.contains(property)) kept << property;
    if (kept != properties_) {
      // A caption changed the order of the rows kept.
      beginResetModel();
      properties_ = target;
      endResetModel();
      return;
    }
    // The rows left are now in target order with only gaps between them, so one pass from the top
    // that inserts at each mismatch makes both lists equal.
    for (int row = 0; row < target.size(); ++row) {
      if (row < properties_.size() && properties_.at(row) == target.at(row)) continue;
      beginInsertRows({}, row, row);
      properties_.insert(row, target.at(row));
      endInsertRows();
    }
  }
  // Values can change while the rows stay the same, so both columns of the whole list are
  // announced. The reset above returns early because a reset makes views read everything again
  // anyway.
  if (!properties_.isEmpty()) Q_EMIT dataChanged(index(0, 0), index(static_cast<int>(properties_.size()) - 1, 1));
}

// Gives -1 for a property that has no row; the grid's methods test for that before they build an
// index.
int TInspectorModel::RowOf(const QString& property) const { return static_cast<int>(properties_.indexOf(property)); }

QString TInspectorModel::PropertyAt(int row) const {
  return row >= 0 && row < properties_.size() ? properties_.at(row) : QString();
}

int TInspectorModel::rowCount(const QModelIndex& parent) const {
  // The list is flat: only the invisible root has rows, as a tree view would otherwise ask each
  // row for children.
  return parent.isValid() ? 0 : static_cast<int>(properties_.size());
}

int TInspectorModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant TInspectorModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || source_ == nullptr || index.row() >= properties_.size()) return {};
  const QString& property = properties_.at(index.row());
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole: return index.column() == 0 ? source_->Caption(property) : source_->Value(property);
    // The tooltip gives the property's own name, which the caption may hide.
    case Qt::ToolTipRole: return index.column() == 0 ? property : QVariant();
    case PropertyRole: return property;
    // The roles from here on ignore the column; the delegate reads them to choose and paint the
    // editor.
    case ButtonTypeRole: return static_cast<int>(source_->ButtonType(property));
    case ReadOnlyRole: return source_->ReadOnly(property);
    case ValuesListRole: return source_->ValuesList(property);
    default: return {};
  }
}

Qt::ItemFlags TInspectorModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
  if (index.column() != 1 || source_ == nullptr) return flags;
  const QString& property = properties_.at(index.row());
  // A read-only value is still chosen from its list.
  const bool listed = source_->ButtonType(property) == TButtonType::btDropDown;
  // A listed property stays editable even when read-only, so that its combo box can open;
  // createEditor then makes that box a pure list without free text.
  if (!source_->ReadOnly(property) || listed) flags |= Qt::ItemIsEditable;
  return flags;
}

// Every edit ends here, whether from an in-place editor or from SetValueText. True means that the
// value was accepted or was already there; a refusal is kept in lastRefusal_ and reported through
// OnRefused.
bool TInspectorModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || index.column() != 1 || role != Qt::EditRole || source_ == nullptr) return false;
  if (!(flags(index) & Qt::ItemIsEditable)) return false;
  const QString property = properties_.at(index.row());
  const QString text = value.toString();
  // Closing an editor without a change must not store anything, so text equal to the shown value
  // never reaches the source.
  if (text == source_->Value(property)) return true;
  const TInspectorSetResult result = source_->SetValue(property, text);
  if (!result.Accepted()) {
    lastRefusal_ = result.Refusal();
    // The row shows the unchanged value again.
    Q_EMIT dataChanged(index, index);
    if (OnRefused) OnRefused(property, lastRefusal_);
    return false;
  }
  lastRefusal_.clear();
  // One value can change the values, captions or visibility of other properties, so the whole list
  // is compared again and not just this row.
  Refresh();
  return true;
}

// ----------------------------------------------------------------------------
// Editors

// Owned by the grid's member, not by Qt's parent chain.
TInspectorDelegate::TInspectorDelegate(TInspectorGrid& grid) : QStyledItemDelegate(nullptr), grid_(grid) {}

QWidget* TInspectorDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                          const QModelIndex& index) const {
  const auto button = static_cast<TButtonType>(index.data(TInspectorModel::ButtonTypeRole).toInt());
  const bool readOnly = index.data(TInspectorModel::ReadOnlyRole).toBool();
  const QString property = index.data(TInspectorModel::PropertyRole).toString();
  switch (button) {
    case TButtonType::btDropDown: {
      auto* combo = new QComboBox(parent);
      combo->setEditable(!readOnly);
      combo->addItems(index.data(TInspectorModel::ValuesListRole).toStringList());
      combo->setObjectName(QStringLiteral("InspectorComboBox"));
      return combo;
    }
    case TButtonType::btUpDown: {
      bool number = false;
      index.data(Qt::EditRole).toString().toInt(&number);
      // Text that is no whole number, such as an empty value or 1.5, gets the plain text editor
      // below. A spin box would show it as 0 and write that back.
      if (!number) break;
      auto* spin = new QSpinBox(parent);
      // A QSpinBox covers only 0 to 99 by default and would clamp a value of 250 to 99, then write
      // 99 back on closing.
      spin->setRange(INT_MIN, INT_MAX);
      spin->setReadOnly(readOnly);
      spin->setObjectName(QStringLiteral("InspectorSpinBox"));
      return spin;
    }
    case TButtonType::btDialog: {
      auto* edit = new TButtonEdit(parent);
      edit->setReadOnly(readOnly);
      edit->setObjectName(QStringLiteral("InspectorButtonEdit"));
      TInspectorGrid* grid = &grid_;
      // The edit then shows the editor's value, or it would write its old
      // text back when it closes.
      edit->OnButtonClick = [grid, property, edit] {
        if (grid->OpenEditor(property)) edit->setText(grid->ValueText(property));
      };
      return edit;
    }
    case TButtonType::btNone: break;
  }
  // Reached for btNone and for a btUpDown value that is not a number.
  QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
  editor->setObjectName(QStringLiteral("InspectorEdit"));
  return editor;
}

void TInspectorDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
  const QString value = index.data(Qt::EditRole).toString();
  if (auto* combo = qobject_cast<QComboBox*>(editor)) {
    // MatchFixedString ignores case, so a value of true finds an item True. The result is -1 when
    // the list lacks the value.
    const int at = combo->findText(value, Qt::MatchFixedString);
    if (combo->isEditable()) {
      // Free text is shown as it stands, even when the list does not contain it.
      combo->setEditText(value);
    } else {
      combo->setCurrentIndex(at);
    }
    return;
  }
  if (auto* spin = qobject_cast<QSpinBox*>(editor)) {
    spin->setValue(value.toInt());
    return;
  }
  if (auto* edit = qobject_cast<QLineEdit*>(editor)) {
    edit->setText(value);
    return;
  }
  QStyledItemDelegate::setEditorData(editor, index);
}

// Turns the editor's content back into text, a spin box at 7 into "7", and hands it to the model's
// setData. The result is not looked at here, since the model itself reports a refusal.
void TInspectorDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const {
  QString value;
  if (auto* combo = qobject_cast<QComboBox*>(editor))
    value = combo->isEditable() ? combo->currentText() : combo->itemText(combo->currentIndex());
  else if (auto* spin = qobject_cast<QSpinBox*>(editor))
    value = QString::number(spin->value());
  else if (auto* edit = qobject_cast<QLineEdit*>(editor))
    value = edit->text();
  else
    return QStyledItemDelegate::setModelData(editor, model, index);
  model->setData(index, value, Qt::EditRole);
}

// Draws the button of a drop-down or dialog property on the current row while no editor is open.
// It is only a picture: the real button belongs to the editor that createEditor makes.
void TInspectorDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
  QStyledItemDelegate::paint(painter, option, index);
  const auto button = static_cast<TButtonType>(index.data(TInspectorModel::ButtonTypeRole).toInt());
  if (index.column() != 1 || button == TButtonType::btNone || button == TButtonType::btUpDown) return;
  if (!(option.state & QStyle::State_HasFocus) && grid_.currentIndex().row() != index.row()) return;
  QStyleOptionButton face;
  // A square as high as the row, flush with the right edge. QRect::right() is the last pixel
  // inside, hence the +1: a cell from 100 to 179 with height 20 gives 179 - 20 + 1 = 160, so the
  // face covers 160 to 179.
  face.rect = QRect(option.rect.right() - option.rect.height() + 1, option.rect.top(), option.rect.height(),
                    option.rect.height());
  face.state = QStyle::State_Enabled | QStyle::State_Raised;
  QStyle* style = option.widget != nullptr ? option.widget->style() : QApplication::style();
  style->drawControl(QStyle::CE_PushButtonBevel, &face, painter, option.widget);
  if (button == TButtonType::btDropDown) {
    QStyleOption arrow;
    arrow.rect = face.rect.adjusted(3, 3, -3, -3);
    arrow.state = QStyle::State_Enabled;
    arrow.palette = option.palette;
    style->drawPrimitive(QStyle::PE_IndicatorArrowDown, &arrow, painter, option.widget);
  } else {
    // The painter is shared with the cells drawn next, so the changed pen must not outlast this
    // one.
    painter->save();
    painter->setPen(option.palette.color(QPalette::ButtonText));
    painter->drawText(face.rect, Qt::AlignCenter, QStringLiteral("…"));
    painter->restore();
  }
}

// ----------------------------------------------------------------------------
// The grid

TInspectorGrid::TInspectorGrid(QWidget* parent)
    : QTreeView(parent),
      model_(std::make_unique<TInspectorModel>()),
      delegate_(std::make_unique<TInspectorDelegate>(*this)) {
  // The view takes ownership of neither the model nor the delegate; the unique_ptr members keep
  // them.
  setModel(model_.get());
  setItemDelegate(delegate_.get());
  setRootIsDecorated(false);
  setUniformRowHeights(true);
  setAllColumnsShowFocus(true);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  // Double click is left out on purpose of these triggers, because mouseDoubleClickEvent decides
  // between the external editor and the in-place one.
  setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed |
                  QAbstractItemView::AnyKeyPressed);
  header()->hide();
  header()->setStretchLastSection(true);
  model_->OnRefused = [this](const QString& property, const QString& reason) { Refused(property, reason); };
}

TInspectorGrid::~TInspectorGrid() {
  // Members are destroyed before the QTreeView base, so the view lets go of the model and the
  // delegate while both still exist.
  setModel(nullptr);
  setItemDelegate(nullptr);
}

void TInspectorGrid::SetSource(IInspectorSource* source) {
  model_->SetSource(source);
  // Fits the caption column to the new rows; the value column stretches over the rest. Refresh
  // does not do this, so the width stays put while values are edited.
  resizeColumnToContents(0);
}

void TInspectorGrid::Refresh() { model_->Refresh(); }

QLineEdit* TInspectorGrid::FocusedTextEditor() const {
  QWidget* focus = QApplication::focusWidget();
  // In-place editors are children of the viewport, so focus elsewhere, even in another text field
  // of the window, does not count.
  if (focus == nullptr || !viewport()->isAncestorOf(focus)) return nullptr;
  if (auto* edit = qobject_cast<QLineEdit*>(focus)) return edit;
  // For a composite editor the line edit may be an inner child. A combo box without free text has
  // none, which gives null.
  return focus->findChild<QLineEdit*>();
}

QString TInspectorGrid::ValueText(const QString& property) const {
  const int row = model_->RowOf(property);
  return row < 0 ? QString() : model_->index(row, 1).data().toString();
}

bool TInspectorGrid::SetValueText(const QString& property, const QString& value) {
  const int row = model_->RowOf(property);
  if (row < 0) return false;
  // Takes the same path as typing, so a property whose flags forbid editing answers false, and a
  // refusal is reported the same way.
  return model_->setData(model_->index(row, 1), value, Qt::EditRole);
}

// Runs the source's own editor first. OnDefaultEditor gets its turn only when that changed nothing
// and left enableDefault true, so a source can suppress the default by clearing the flag. The rows
// are refreshed only after a change.
bool TInspectorGrid::OpenEditor(const QString& property) {
  IInspectorSource* source = model_->Source();
  if (source == nullptr || model_->RowOf(property) < 0) return false;
  bool enableDefault = true;
  bool changed = source->CallEditor(property, enableDefault);
  if (!changed && enableDefault && OnDefaultEditor) changed = OnDefaultEditor(property);
  if (changed) model_->Refresh();
  return changed;
}

void TInspectorGrid::mouseDoubleClickEvent(QMouseEvent* event) {
  const QModelIndex index = indexAt(event->position().toPoint());
  IInspectorSource* source = model_->Source();
  if (index.isValid() && index.column() == 1 && source != nullptr) {
    const QString property = model_->PropertyAt(index.row());
    // Asked before ReadOnly, so a read-only property with an external editor still opens it.
    if (source->ExternalEditorEnabled(property)) {
      OpenEditor(property);
      event->accept();
      return;
    }
    if (source->ReadOnly(property)) {
      // Accepted without passing it on, so a double click on a read-only value does nothing, even
      // for a list that other triggers can open.
      event->accept();
      return;
    }
    edit(index);
    event->accept();
    return;
  }
  QTreeView::mouseDoubleClickEvent(event);
}

// Runs inside the model's setData, after the row was told to show the old value again. The message
// box, when a prompt service is set, comes before the grid's own OnRefused.
void TInspectorGrid::Refused(const QString& property, const QString& reason) {
  if (prompts_ != nullptr)
    prompts_->MessageBox(reason, QStringLiteral("Fehler"), TMessageButtons::Ok, TMessageIcon::Error);
  if (OnRefused) OnRefused(property, reason);
}

}  // namespace cvd::ui

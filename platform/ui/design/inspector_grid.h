// TInspectorGrid: the property inspector, a two-column tree (caption,
// value) over one IInspectorSource.
//
// Rows are the source's properties sorted by caption (ignoring case). A
// value is edited in place with the editor its button type asks for: a
// drop-down of the source's values (typed into only when the row is not
// read-only), an up-down box, or a text with a button that runs the
// object's editor; a read-only row without a list is not edited in place.
// Every new value goes to the source's SetValue: an accepted value
// refreshes all rows (a value may change others, or which rows are shown);
// a refused one leaves the source as it was, the row shows the old value
// again and the reason goes to a message box captioned "Fehler" (through
// the prompt service, when one is given) and to OnRefused.
//
// A double click on a value runs the object's editor when it enables one;
// the editor's answer refreshes the rows. When the object leaves the
// default editor enabled and changed nothing, OnDefaultEditor runs (the
// form editor's font, colour and picture editors).
#pragma once

#include <QtCore/QAbstractTableModel>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QTreeView>
#include <functional>
#include <memory>

#include "platform/ui/design/inspector_source.h"

class QLineEdit;

namespace cvd::ui {

class IPromptService;
class TInspectorGrid;

// The rows of the grid; exposed for tests and the item-model checker.
class TInspectorModel : public QAbstractTableModel {
 public:
  static constexpr int PropertyRole = Qt::UserRole + 1;    // QString
  static constexpr int ButtonTypeRole = Qt::UserRole + 2;  // int (TButtonType)
  static constexpr int ReadOnlyRole = Qt::UserRole + 3;    // bool
  static constexpr int ValuesListRole = Qt::UserRole + 4;  // QStringList

  explicit TInspectorModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

  IInspectorSource* Source() const { return source_; }
  // REQUIRES: Source outlives the model or is replaced first.
  void SetSource(IInspectorSource* source);
  // Reads the rows again (after the object changed behind the grid).
  void Refresh();
  int RowOf(const QString& property) const;
  QString PropertyAt(int row) const;

  // The last refusal's reason; empty after an accepted value.
  const QString& LastRefusal() const { return lastRefusal_; }
  std::function<void(const QString& property, const QString& reason)> OnRefused;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  // Column 1 only: the source's SetValue.
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

 private:
  QStringList SortedProperties() const;

  IInspectorSource* source_ = nullptr;
  QStringList properties_;
  QString lastRefusal_;
};

class TInspectorDelegate : public QStyledItemDelegate {
 public:
  explicit TInspectorDelegate(TInspectorGrid& grid);

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void setEditorData(QWidget* editor, const QModelIndex& index) const override;
  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
  // The current row's value shows its button (an arrow for a list, an
  // ellipsis for an editor), so that a row's editor can be seen before it
  // is opened.
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  TInspectorGrid& grid_;
};

class TInspectorGrid : public QTreeView {
 public:
  explicit TInspectorGrid(QWidget* parent = nullptr);
  ~TInspectorGrid() override;

  IInspectorSource* Source() const { return model_->Source(); }
  void SetSource(IInspectorSource* source);
  void Refresh();
  TInspectorModel& Model() const { return *model_; }
  // Message boxes for refusals; null: none (OnRefused still runs).
  // REQUIRES: Prompts outlives the grid.
  void SetPromptService(IPromptService* prompts) { prompts_ = prompts; }

  // The row of Property, or -1; its value text as shown.
  int RowOf(const QString& property) const { return model_->RowOf(property); }
  QString ValueText(const QString& property) const;
  // Sets a value as typed into the row (the same path as the editor); true
  // when the source accepted it.
  bool SetValueText(const QString& property, const QString& value);
  // Runs the object's editor for Property (then the default editor when
  // the object leaves it enabled); true when a value changed.
  bool OpenEditor(const QString& property);
  // The text field of the in-place editor while that editor has the focus
  // (a line edit, an editable list's or a number field's); null otherwise.
  QLineEdit* FocusedTextEditor() const;

  std::function<void(const QString& property, const QString& reason)> OnRefused;
  // The inspector's own editor for a property the object does not edit
  // itself; true when a value changed.
  std::function<bool(const QString& property)> OnDefaultEditor;

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  void Refused(const QString& property, const QString& reason);

  std::unique_ptr<TInspectorModel> model_;
  std::unique_ptr<TInspectorDelegate> delegate_;
  IPromptService* prompts_ = nullptr;
};

}  // namespace cvd::ui

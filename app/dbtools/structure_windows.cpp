#include "app/dbtools/structure_windows.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QVBoxLayout>

#include "app/dbtools/tool_text.h"
#include "data/components/table.h"
#include "data/tools/data_model.h"
#include "platform/db/dataset.h"

namespace cvd::dbtools {

TLmxTableStructureForm::TLmxTableStructureForm(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName(QStringLiteral("LmxTableStructureForm"));
  setAttribute(Qt::WA_DeleteOnClose);
  ColumnsListView = new QTreeWidget(this);
  ColumnsListView->setObjectName(QStringLiteral("ColumnsListView"));
  ColumnsListView->setRootIsDecorated(false);
  ColumnsListView->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Beschreibung")});
  ColumnsListView->setColumnWidth(0, 120);
  ColumnsListView->setColumnWidth(1, 200);
  ColumnsListView->setToolTip(QString::fromUtf8(
      "Die Spalten der Datenbanktabelle mit ihrer Beschreibung; ein Doppelklick ändert sie."));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(ColumnsListView);
  resize(340, 260);
}

void TLmxTableStructureForm::SetDataSet(data::TCvdTable& table) {
  ColumnsListView->clear();
  for (const auto& [name, description] : tools::FrameColumns(table))
    new QTreeWidgetItem(ColumnsListView, {Q(name), Q(description)});
}

TLmxFieldListDialog::TLmxFieldListDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("LmxFieldListDialog"));
  setWindowTitle(QStringLiteral("Dialog"));
  setSizeGripEnabled(true);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Markieren Sie die gewünschten Felder"), this));
  FieldListBox = new QListWidget(this);
  FieldListBox->setObjectName(QStringLiteral("FieldListBox"));
  FieldListBox->setSelectionMode(QAbstractItemView::ExtendedSelection);
  layout->addWidget(FieldListBox);
  auto* buttons = new QHBoxLayout;
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  auto* cancel = new QPushButton(QStringLiteral("Abbrechen"), this);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  buttons->addStretch(1);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  resize(260, 300);
}

void TLmxFieldListDialog::SetDataSet(db::TDataSet* dataSet) {
  dataSet_ = dataSet;
  FieldListBox->clear();
  if (dataSet == nullptr) return;
  db::TFieldDefs& defs = dataSet->FieldDefs();
  defs.Update();
  for (int i = 0; i < defs.Count(); ++i) FieldListBox->addItem(Q(defs.Items(i).Name));
}

int TLmxFieldListDialog::SelectedCount() const {
  int count = 0;
  for (int i = 0; i < FieldListBox->count(); ++i)
    if (FieldListBox->item(i)->isSelected()) ++count;
  return count;
}

std::optional<QString> TLmxFieldListDialog::GetSelected(int n) const {
  if (n < 0) return std::nullopt;
  for (int i = 0; i < FieldListBox->count(); ++i) {
    if (!FieldListBox->item(i)->isSelected()) continue;
    if (n-- == 0) return FieldListBox->item(i)->text();
  }
  return std::nullopt;
}

}  // namespace cvd::dbtools

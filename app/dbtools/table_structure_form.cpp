/*
 * Shows a table's columns as name and description rows in a two-column list. The constructor
 * builds the empty list once; SetDataSet then fills it from tools::FrameColumns and may be called
 * again for another table. The rows hold converted copies of the texts, so the form keeps no
 * reference to the table.
 */
#include "app/dbtools/table_structure_form.h"

#include <QtWidgets/QHeaderView>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QVBoxLayout>

#include "data/components/table.h"
#include "data/tools/data_model.h"
#include "platform/os/text_codec.h"

namespace cvd::dbtools {

namespace {

QString Q(const std::string& ansi) { return QString::fromStdU16String(os::AnsiToWide(ansi)); }

}  // namespace

TLmxTableStructureForm::TLmxTableStructureForm(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("LmxTableStructureForm"));
  // Closing deletes the form, so it must be created with new and its pointer is dead after
  // close().
  setAttribute(Qt::WA_DeleteOnClose);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  list_ = new QTreeWidget;
  list_->setObjectName(QStringLiteral("ColumnsListView"));
  list_->setRootIsDecorated(false);
  list_->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Description")});
  list_->setColumnWidth(0, 120);
  list_->setColumnWidth(1, 200);
  list_->setToolTip(QStringLiteral(
      "The columns of the database table are described and can be modfied by double-clicking."));
  layout->addWidget(list_);
  resize(340, 300);
}

void TLmxTableStructureForm::SetDataSet(data::TCvdTable& table) {
  // Without this a second call would append its rows to the old ones.
  list_->clear();
  for (const auto& [name, description] : tools::FrameColumns(table))
    list_->addTopLevelItem(new QTreeWidgetItem(QStringList{Q(name), Q(description)}));
}

}  // namespace cvd::dbtools

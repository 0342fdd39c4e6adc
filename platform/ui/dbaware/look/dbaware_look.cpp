// Pictures of the data-aware seam: a grid over a data set in grid mode
// (marked records selected, the current record focused) and a small card of
// edits bound to the same record.
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QTableView>
#include <QtWidgets/QVBoxLayout>

#include "platform/db/testing/mem_dataset.h"
#include "platform/ui/dbaware/dataset_table_model.h"
#include "platform/ui/dbaware/field_binding.h"
#include "platform/ui/testing/look_book.h"

namespace cvd::ui::look {
namespace {

// The source keeps a pointer to ds, so the object must stay at one address; both scenes hold it
// through a unique_ptr. Declared after ds, the source is destroyed first.
struct TCustomers {
  db::TMemDataSet ds;
  db::TDataSource source;

  TCustomers() {
    ds.FieldDefs().Add("Nr", db::TFieldType::ftInteger);
    ds.FieldDefs().Add("Name", db::TFieldType::ftString, 30);
    ds.FieldDefs().Add("Ort", db::TFieldType::ftString, 20);
    ds.FieldDefs().Add("Umsatz", db::TFieldType::ftFloat);
    ds.Open();
    // The texts are Windows-1252 bytes. A literal is split after \xE4 where the next letter is a
    // hex digit (c, f), which the escape would otherwise swallow.
    const char* rows[][3] = {{"M\xFCller GmbH", "Hamburg", "12500.5"}, {"Schmidt & S\xF6hne", "K\xF6ln", "830"},
                             {"B\xE4""ckerei Weber", "M\xFCnchen", ""},   {"Fischer KG", "Bremen", "44010.25"},
                             {"Wagner Bau", "Stuttgart", "9800"},       {"Becker", "Dresden", "120"},
                             {"Hoffmann AG", "Leipzig", "77000"},       {"Sch\xE4""fer", "Kiel", "15"}};
    int nr = 0;
    // An empty third string becomes NULL, not 0, and never reaches std::stod, which would throw on
    // it. Record 3 is the one without an Umsatz.
    for (const auto& row : rows)
      ds.AppendRecord({++nr, row[0], row[1], *row[2] ? db::TVariant(std::stod(row[2])) : db::TVariant::Null()});
    ds.FieldByName("Umsatz").Alignment = db::TAlignment::taRightJustify;
    // Both scenes count their MoveBy(2) from here, which lands on Nr 3.
    ds.First();
    source.SetDataSet(&ds);
  }
};

TLookScene Grid() {
  TLookScene scene;
  TCustomers& data = scene.Hold(std::make_unique<TCustomers>());
  auto model = std::make_unique<TDataSetTableModel>();
  model->NullText = QStringLiteral("(leer)");
  auto view = std::make_unique<QTableView>();
  view->setSelectionBehavior(QAbstractItemView::SelectRows);
  view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 6);
  model->SetVisibleRows(6);
  model->SetDataSource(&data.source);
  view->setModel(model.get());
  // This has to follow setModel, which gives the view the selection model that is mirrored here.
  model->MirrorSelection(view->selectionModel());
  // Window rows count from 0, so rows 1 and 3 are Nr 2 and Nr 4. The move below makes Nr 3
  // current, an unmarked row between two marked ones.
  model->SelectRow(1, true);
  model->SelectRow(3, true);
  data.ds.MoveBy(2);
  view->resizeColumnsToContents();
  view->resize(view->horizontalHeader()->length() + view->verticalHeader()->width() + 4,
               view->verticalHeader()->length() + view->horizontalHeader()->height() + 4);
  view->setFocus();
  // setModel takes no ownership, so the scene has to keep the model.
  scene.Hold(std::move(model));
  scene.Widget = std::move(view);
  return scene;
}

// The bindings are declared after the data, so they are destroyed first and leave the source while
// it still exists.
struct TCard {
  TCustomers data;
  std::vector<std::unique_ptr<TFieldBinding>> bindings;
};

TLookScene Card() {
  TLookScene scene;
  TCard& card = scene.Hold(std::make_unique<TCard>());
  // Nr 3 has no Umsatz, so the last edit shows the NullText.
  card.data.ds.MoveBy(2);
  auto widget = std::make_unique<QWidget>();
  auto* form = new QFormLayout(widget.get());
  for (const char* field : {"Nr", "Name", "Ort", "Umsatz"}) {
    auto* edit = new QLineEdit;
    auto binding = TFieldBinding::ForLineEdit(*edit);
    binding->NullText = QStringLiteral("(leer)");
    binding->SetFieldName(field);
    binding->SetDataSource(&card.data.source);
    card.bindings.push_back(std::move(binding));
    // addRow gives the edit to the form's widget. The binding stays with the card and detaches
    // itself if the edit goes first.
    form->addRow(QString::fromLatin1(field) + QLatin1Char(':'), edit);
  }
  widget->resize(320, widget->sizeHint().height());
  scene.Widget = std::move(widget);
  return scene;
}

}  // namespace

void AddLooks_dbaware_look(TLookBook& book) {
  book.Add("dbaware_grid", Grid);
  book.Add("dbaware_card", Card);
}

}  // namespace cvd::ui::look

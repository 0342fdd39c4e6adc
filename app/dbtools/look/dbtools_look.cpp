// Pictures of the database tools: the table designer on a text, a float
// and a choice column and on its table page, its change list, the index
// manager, the index definition dialog, the usage monitor with two
// sessions, the statistics, the password prompt and the SQL editor with
// the rows of its statement.
#include <QtCore/QTimer>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QToolButton>

#include "app/dbtools/data_model_window.h"
#include "app/dbtools/fulltext_wizard_form.h"
#include "app/dbtools/index_windows.h"
#include "app/dbtools/info_windows.h"
#include "app/dbtools/sql_edit_form.h"
#include "app/dbtools/structure_windows.h"
#include "app/dbtools/table_designer_window.h"
#include "data/components/testing/components_testing.h"
#include "engine/foundation/testing/temp_directory.h"
#include "platform/ui/testing/fakes.h"
#include "platform/ui/testing/look_book.h"

namespace cvd::ui::look {
namespace {

using data::testing::Column;

// A database with KUNDEN (level 3) and ORTE (level 5) and their indexes.
struct TToolData {
  TCvdApplication& application = data::testing::Application();
  // Declared before the database and the table so that it is destroyed after them, while their
  // files are no longer in use.
  testing_support::TTempDirectory dir;
  std::unique_ptr<data::TCvdDatabase> database;
  std::unique_ptr<data::TCvdTable> table;
  testing::QuietPromptService prompts;

  // Both tables are created whatever the name; tableName just chooses which of them the table
  // member stands for. That table is left closed, and scenes that need rows open it themselves.
  explicit TToolData(const char* tableName = "KUNDEN") {
    database = std::make_unique<data::TCvdDatabase>();
    database->SetDatabaseName("Look");
    database->SetLocation(dir.EngineName());
    database->SystemCatalog = true;
    database->CreateDatabase();
    database->Open();
    const uint8_t n = data::kCvdFlagNullable;
    TCvdFieldSpec choice = Column("Stufe", ctEnum, 0, n);
    // The choice column takes its options from this comma-separated list, here three of them.
    choice.ExtraText = "Bronze,Silber,Gold";
    data::testing::CreateTable(database->SessionHandle,
                               {"KUNDEN", 3,
                                {Column("Nummer", ctAutoInc), Column("Name", ctString, 30, n), Column("Ort", ctString, 20, 0),
                                 Column("Umsatz", ctFloat, 2, n), choice, Column("Notiz", ctMemo, 0, n)},
                                {}});
    data::testing::CreateTable(database->SessionHandle,
                               {"ORTE", 5,
                                {Column("Id", ctAutoInc), Column("Ort", ctString, 30, n), Column("PLZ", ctString, 5, n),
                                 Column("Land", ctString, 20, n), Column("Beschreibung", ctMemo, 0, n)},
                                {}});
    table = std::make_unique<data::TCvdTable>();
    table->SetDatabaseName("Look");
    table->SetTableName(tableName);
    // The conversion to std::string makes this a comparison of the characters and not of two
    // pointers. The indexes are added for ORTE alone, so scenes on KUNDEN have none from here.
    if (std::string(tableName) == "ORTE") {
      table->AddIndex("NachOrt", "Ort", db::ixUnique, "");
      // The index definition scene loads this index by name, so a rename has to be made in
      // Definition too.
      table->AddIndex("NachLandOrt", "Land;Ort:10", 0, "Ort:10");
    }
  }
};

// Columns count from 0 in the order of the KUNDEN definition: 1 is Name, 3 is Umsatz and 4 is
// Stufe. Page is the tab index, 0 for the column pictures and 1 for the table page.
TLookScene Designer(int column, int page) {
  TLookScene scene;
  auto& data = scene.Hold(std::make_unique<TToolData>());
  auto window = std::make_unique<dbtools::TCvdTableDesignerWindow>(data.prompts);
  window->SetTable(*data.table);
  window->Designer().Select(column);
  window->SetNewTable(false);
  window->findChild<QTabWidget*>(QStringLiteral("PageControl"))->setCurrentIndex(page);
  scene.Widget = std::move(window);
  return scene;
}

// The list is written by hand, so this scene needs no database. The numbers match the positions in
// KUNDEN counted from 1, such as 5 for Stufe; a new column and the password entry have no position
// and leave it empty.
TLookScene Changes() {
  TLookScene scene;
  // The literal for "vergrößert" is split after its last escape because the following e is a hex
  // digit and would otherwise be read as part of it.
  std::vector<tools::TStructureChange> changes = {{"2", "Name umbenannt."},
                                                  {"3", "Ort vergr\xF6\xDF" "ert."},
                                                  {"5", "Stufe gel\xF6scht."},
                                                  {"", "Notiz2 neu."},
                                                  {"", "Passwort oder Schl\xFC" "ssel ge\xE4ndert."}};
  scene.Widget = std::make_unique<dbtools::TTableStructureDifferenceDlg>(changes);
  return scene;
}

// Uses ORTE because that is the table which TToolData gives indexes, so the manager has something
// to list.
TLookScene Manager() {
  TLookScene scene;
  auto& data = scene.Hold(std::make_unique<TToolData>("ORTE"));
  auto window = std::make_unique<dbtools::TIndexManagerFrm>(data.prompts);
  window->SetTable(*data.table);
  scene.Widget = std::move(window);
  return scene;
}

TLookScene Definition(int page) {
  TLookScene scene;
  auto& data = scene.Hold(std::make_unique<TToolData>("ORTE"));
  // The dialog receives the definition by reference, so the scene holds it next to the table it
  // describes.
  auto& definition = scene.Hold(std::make_unique<tools::TIndexDefinition>());
  definition.SetEditableStringLength(true);
  definition.SetTable(*data.table);
  // The table has to be set first, since the index is looked up by name in it.
  definition.LoadIndex("NachLandOrt");
  auto window = std::make_unique<dbtools::TIndexDefinitionDlg>(definition);
  window->ShowPage(page);
  scene.Widget = std::move(window);
  return scene;
}

TLookScene Usage() {
  TLookScene scene;
  auto& data = scene.Hold(std::make_unique<TToolData>("ORTE"));
  // A second session with the table open and a record being edited.
  auto& other = scene.Hold(std::make_unique<data::TCvdDatabase>());
  // A different database name with the same directory gives a second session on the same files,
  // which is what the monitor is meant to list beside the window's own.
  other.SetDatabaseName("Andere");
  other.SetLocation(data.dir.EngineName());
  other.Open();
  auto& second = scene.Hold(std::make_unique<data::TCvdTable>());
  second.SetDatabaseName("Andere");
  second.SetTableName("ORTE");
  second.Open();
  auto window = std::make_unique<dbtools::TCvdTableUsageForm>();
  window->SetTable(*data.table);
  window->SetMonitoring(true);
  // SetMonitoring starts the monitoring, and stopping the timer right afterwards keeps a later
  // tick from changing the rows while the picture is taken.
  window->Timer()->stop();
  scene.Widget = std::move(window);
  return scene;
}

TLookScene Statistics() {
  TLookScene scene;
  auto& data = scene.Hold(std::make_unique<TToolData>("ORTE"));
  // The table must be open for the append. The single record gives the statistics something to
  // count.
  data.table->Open();
  data.table->AppendRecord({db::TVariant(), db::TVariant("Bonn"), db::TVariant("53111"), db::TVariant("DE")});
  auto window = std::make_unique<dbtools::TCvdTableStatistikFrm>();
  window->SetTable(*data.table);
  scene.Widget = std::move(window);
  return scene;
}

// The image's information window over a picture of a few bytes kept in
// the table.
TLookScene BlobInformation() {
  TLookScene scene;
  auto& data = scene.Hold(std::make_unique<TToolData>());
  data::testing::CreateTable(data.database->SessionHandle,
                             {"BILDER", 5, {Column("Nr", ctLongInt, 0, data::kCvdFlagNullable),
                                            Column("Foto", ctBlob, 0, data::kCvdFlagNullable)}, {}});
  auto& table = scene.Hold(std::make_unique<data::TCvdTable>());
  table.SetDatabaseName("Look");
  table.SetTableName("BILDER");
  table.Open();
  // Gives a value for Nr alone, so Foto starts out empty and is filled through the provider below.
  table.AppendRecord({1});
  auto& source = scene.Hold(std::make_unique<db::TDataSource>());
  // The pieces form a path: the table feeds the source, the provider follows the source to the
  // field Foto, and the picture is attached to the provider. The scene holds each of them because
  // the window is given pointers to the provider and the source.
  source.SetDataSet(&table);
  auto& rules = scene.Hold(std::make_unique<data::TImageFormatRules>());
  auto& provider = scene.Hold(std::make_unique<data::TCvdBlobProvider>(rules));
  auto& picture = scene.Hold(std::make_unique<image::TPicture>());
  provider.SetDataSource(&source);
  provider.SetFieldName("Foto");
  provider.SetPicture(&picture);
  // The provider changes a field of the current record, so the table has to be in edit mode before
  // the load, and Post then stores the bytes.
  table.Edit();
  const std::vector<std::uint8_t> bytes = {'Z', 'Z', 'Z', 'Z', 0};
  db::TMemoryStream stream;
  stream.WriteBuffer(bytes.data(), bytes.size());
  provider.LoadFromStream(stream);
  table.Post();
  auto window = std::make_unique<dbtools::TCvdBlobInfoForm>();
  window->SetBlobProvider(&provider);
  // The window hooks into the source's events until it is destroyed, so the source has to live at
  // least as long as the window.
  window->SetDataSource(&source);
  window->resize(360, 220);
  scene.Widget = std::move(window);
  return scene;
}

TLookScene SqlEditor() {
  TLookScene scene;
  auto& data = scene.Hold(std::make_unique<TToolData>("ORTE"));
  data.table->Open();
  // The towns are appended out of order on purpose of the statement below: with ORDER BY Ort the
  // grid lists Aachen, Bonn, Celle.
  for (const char* o : {"Bonn", "Aachen", "Celle"})
    data.table->AppendRecord({db::TVariant(), db::TVariant(o), db::TVariant("12345"), db::TVariant("DE")});
  data.table->Close();
  // The form works on this model for as long as it lives, so the model is held by the scene and
  // not left as a local.
  auto& model = scene.Hold(std::make_unique<tools::TSQLEditModel>(
      "ORTE", tools::TSqlQuoting{"\"", nullptr}, tools::DatabaseFieldNames(*data.database),
      tools::DatabaseTableNames(*data.database)));
  auto window = std::make_unique<dbtools::TSQLEditForm>(model, data.prompts);
  // Has to come before RunStatement, which returns at once without a database. It also makes the
  // run button and the result grid visible.
  window->SetDatabase(data.database.get());
  window->SetSql("SELECT Ort, PLZ FROM ORTE ORDER BY Ort");
  // Shown before the run because RunStatement takes the number of rows to fetch from the height of
  // the grid, which the layout settles on showing. Showing also fills the table and field lists.
  window->show();
  window->RunStatement();
  scene.Widget = std::move(window);
  return scene;
}

TLookScene Wizard(bool columnsPage) {
  TLookScene scene;
  auto& data = scene.Hold(std::make_unique<TToolData>("KUNDEN"));
  auto window = std::make_unique<dbtools::TFxtPimbelForm>(data.prompts);
  window->Prepare(*data.table);
  auto* table = window->findChild<QLineEdit*>(QStringLiteral("TableSelectEdit"));
  table->setText(QStringLiteral("Worte"));
  // QLineEdit sends textEdited for user input but not for setText, so the signal is sent by hand
  // to make the form react as if the name had been typed.
  emit table->textEdited(table->text());
  // For the second picture the wizard moves on one page and presses the insert button there,
  // through the same slot and button a user would reach.
  if (columnsPage) {
    window->NextClicked();
    window->findChild<QToolButton*>(QStringLiteral("InsertBtn"))->click();
  }
  scene.Widget = std::move(window);
  return scene;
}

// KUNDEN, ORTE and a third table in the data model window.
struct TModelData : TToolData {
  // Separate from the inherited table member. Members of the derived struct are destroyed before
  // those of the base, so these tables are gone before their database is.
  std::vector<std::unique_ptr<data::TCvdTable>> tables;
  // The base constructor has already created KUNDEN and ORTE in an open database, so just the
  // third table is missing here.
  TModelData() {
    data::testing::CreateTable(database->SessionHandle,
                               {"AUFTRAEGE", 5,
                                {Column("Nr", ctAutoInc), Column("KundeNr", ctLongInt, 0, data::kCvdFlagNullable),
                                 Column("Datum", ctDate, 0, data::kCvdFlagNullable),
                                 Column("Betrag", ctFloat, 2, data::kCvdFlagNullable)},
                                {}});
    for (const char* name : {"KUNDEN", "ORTE", "AUFTRAEGE"}) {
      auto t = std::make_unique<data::TCvdTable>();
      t->SetDatabaseName("Look");
      t->SetTableName(name);
      t->Open();
      tables.push_back(std::move(t));
    }
    // Joins KundeNr in AUFTRAEGE to the key Nummer in KUNDEN. ORTE takes no part, so the model has
    // one linked pair and one table standing alone.
    database->SetLinks(u"$AUFTRAEGE[KundeNr]=$KUNDEN[Nummer]");
  }
  // Hands out borrowed pointers in the order KUNDEN, ORTE, AUFTRAEGE. They are valid as long as
  // this struct lives, which is why the scenes hold it.
  std::vector<data::TCvdTable*> List() {
    std::vector<data::TCvdTable*> out;
    for (auto& t : tables) out.push_back(t.get());
    return out;
  }
};

TLookScene DataModel() {
  TLookScene scene;
  auto& data = scene.Hold(std::make_unique<TModelData>());
  auto window = std::make_unique<dbtools::TDataModelFrm>(data.prompts);
  // Assigned before SetTables so that the window already knows the database, and with it the
  // links, when the tables arrive.
  window->Database = data.database.get();
  window->SetTables(data.List());
  window->resize(790, 500);
  window->show();
  scene.Widget = std::move(window);
  return scene;
}

TLookScene Links() {
  TLookScene scene;
  auto& data = scene.Hold(std::make_unique<TModelData>());
  // The session handle belongs to the held database, so the dialog must not be used after the
  // scene has let go of its data.
  auto dialog = std::make_unique<dbtools::TLmxTableLinkDialog>(data.database->SessionHandle, data.List(), data.prompts);
  dialog->show();
  scene.Widget = std::move(dialog);
  return scene;
}

TLookScene Structure() {
  TLookScene scene;
  auto& data = scene.Hold(std::make_unique<TToolData>());
  data.table->Open();
  auto form = std::make_unique<dbtools::TLmxTableStructureForm>();
  form->setAttribute(Qt::WA_DeleteOnClose, false);  // the scene owns it
  form->setWindowTitle(QStringLiteral("KUNDEN"));
  form->SetDataSet(*data.table);
  scene.Widget = std::move(form);
  return scene;
}

TLookScene FieldList() {
  TLookScene scene;
  auto& data = scene.Hold(std::make_unique<TToolData>());
  data.table->Open();
  auto dialog = std::make_unique<dbtools::TLmxFieldListDialog>();
  dialog->setWindowTitle(QStringLiteral("Feldinhalte kopieren"));
  dialog->SetDataSet(data.table.get());
  // SetDataSet must have filled the list by now, because item returns null for a row that does not
  // exist. Rows count from 0, so 4 needs at least five entries; KUNDEN has six columns.
  for (int row : {1, 2, 4}) dialog->FieldListBox->item(row)->setSelected(true);
  scene.Widget = std::move(dialog);
  return scene;
}

// Builds the dialog without calling Execute, which would show it modally and wait for an answer.
TLookScene Password() {
  TLookScene scene;
  scene.Widget = std::make_unique<dbtools::TCvdPasswordDlg>();
  return scene;
}

}  // namespace

// Scenes without parameters are passed as plain functions; the others are wrapped in lambdas that
// fix the column, page or flag. The entries are independent, since each scene builds its own data.
void AddLooks_dbtools_look(TLookBook& book) {
  book.Add("dbtools_designer_text_column", [] { return Designer(1, 0); });
  book.Add("dbtools_designer_float_column", [] { return Designer(3, 0); });
  book.Add("dbtools_designer_choice_column", [] { return Designer(4, 0); });
  book.Add("dbtools_designer_table_page", [] { return Designer(1, 1); });
  book.Add("dbtools_designer_changes", Changes);
  book.Add("dbtools_index_manager", Manager);
  book.Add("dbtools_index_definition_general", [] { return Definition(0); });
  book.Add("dbtools_index_definition_hierarchical", [] { return Definition(1); });
  book.Add("dbtools_table_usage", Usage);
  book.Add("dbtools_blob_info", BlobInformation);
  book.Add("dbtools_table_statistics", Statistics);
  book.Add("dbtools_password", Password);
  book.Add("dbtools_table_structure", Structure);
  book.Add("dbtools_field_list", FieldList);
  book.Add("dbtools_sql_editor", SqlEditor);
  book.Add("dbtools_data_model", DataModel);
  book.Add("dbtools_table_links", Links);
  book.Add("dbtools_fulltext_keyword_table", [] { return Wizard(false); });
  book.Add("dbtools_fulltext_columns", [] { return Wizard(true); });
}

}  // namespace cvd::ui::look

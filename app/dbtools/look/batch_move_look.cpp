// Pictures of the import/export wizard on its source, export preview,
// import preview, mapping, mode and result pages, over a KUNDEN table with
// a dozen rows and a small text file, and connected to an ODBC data source
// with its statement.
#include <QtWidgets/QPlainTextEdit>

#include <fstream>

#include "app/dbtools/batch_move_wizard_window.h"
#include "data/tools/odbc_source.h"
#include "data/components/testing/components_testing.h"
#include "engine/foundation/testing/temp_directory.h"
#include "platform/odbc/testing/sqlite_dsn.h"
#include "platform/os/path.h"
#include "platform/ui/testing/fakes.h"
#include "platform/ui/testing/look_book.h"

namespace cvd::ui::look {
namespace {

using data::testing::Column;

// Holds everything a wizard scene needs apart from the form itself. Members are destroyed in
// reverse order of declaration, so the table goes first, then the database, and the temporary
// directory with their files last. Keep dir above both when adding members.
struct TBatchMoveData {
  TCvdApplication& application = data::testing::Application();
  testing_support::TTempDirectory dir;
  std::unique_ptr<data::TCvdDatabase> database;
  std::unique_ptr<data::TCvdTable> table;
  testing::QuietPromptService prompts;

  TBatchMoveData() {
    database = std::make_unique<data::TCvdDatabase>();
    database->SetDatabaseName("BatchMoveLook");
    database->SetLocation(dir.EngineName());
    // The name, the location and the catalog setting have to be in place before CreateDatabase,
    // which works from them.
    database->SystemCatalog = true;
    database->CreateDatabase();
    database->Open();
    const uint8_t n = data::kCvdFlagNullable;
    data::testing::CreateTable(database->SessionHandle,
                               {"KUNDEN", 5,
                                {Column("Nummer", ctAutoInc), Column("Name", ctString, 30, n), Column("Ort", ctString, 20, n),
                                 Column("Umsatz", ctFloat, 2, n), Column("Notiz", ctMemo, 0, n)},
                                {}});
    table = std::make_unique<data::TCvdTable>();
    // The table gets no pointer to the database; the name is what ties the two together, so it
    // must match the one set above.
    table->SetDatabaseName("BatchMoveLook");
    table->SetTableName("KUNDEN");
    table->Open();
    const char* names[] = {"M\xFCller", "Schmidt", "Schneider", "Fischer", "Weber", "Meyer", "Wagner", "Becker",
                           "Schulz", "Hoffmann", "Koch", "Richter"};
    const char* towns[] = {"K\xF6ln", "Bonn", "Ulm", "Kiel"};
    int i = 0;
    for (const char* name : names) {
      // Values follow the column order. The first is left empty because Nummer is an
      // auto-increment column, and Notiz gets no value. The towns repeat after four rows: row 2 is
      // Schneider, Ulm, 301.5, and row 4 is Weber, Köln again, 502.5.
      table->AppendRecord({db::TVariant(), db::TVariant(name), db::TVariant(towns[i % 4]), db::TVariant(100.5 * (i + 1))});
      ++i;
    }
    table->Close();
  }
};

// 0 source, 1 export preview, 2 import preview, 3 mapping, 4 mode, 5 result.
TLookScene BatchMove(int step) {
  TLookScene scene;
  // The form is given the prompts and the table by reference, so the scene has to keep them after
  // this function returns.
  auto& data = scene.Hold(std::make_unique<TBatchMoveData>());
  const std::string file = data.dir.EngineName() + "\\kunden.txt";
  // The stream is a temporary and closes at the end of this statement, so the file is complete
  // before the wizard opens it. Binary mode keeps the line ends exactly as written.
  std::ofstream(os::NativePath(file), std::ios::binary)
      << "\"Name\";\"Ort\";\"Umsatz\"\r\n\"Lehmann\";\"Hamm\";\"12.5\"\r\n\"Kr\xFCger\";\"Jena\";\"99\"\r\n";
  auto form = std::make_unique<dbtools::TCvdBatchMoveWizardForm>(data.prompts);
  form->SetDataSet(*data.table);
  tools::TBatchMoveWizard& w = form->Wizard();
  // Steps 0 and 1 show an export, the later ones an import. Steps 1 and 2 both make one Next call
  // and differ just in direction and file.
  const bool import = step >= 2;
  form->SetDirection(import ? 0 : 2);
  // Showing selects the first page: the pages are walked once it is shown.
  form->show();
  w.SetFileName(import ? file : data.dir.EngineName() + "\\export.txt");
  if (step >= 1) w.Next();
  // The blocks add up: step 3 makes two Next calls, step 4 three and step 5 five, each block
  // starting from the page the previous one reached.
  if (step >= 3) {
    w.Next();
    w.AutoAssign();
  }
  if (step >= 4) {
    w.Next();
    w.ModeIndex = 3;
  }
  if (step >= 5) {
    w.Next();
    w.Next();
  }
  // The steps above drove the wizard object and not the form's buttons, so the form has to be
  // brought up to date before the picture.
  form->Refresh();
  scene.Widget = std::move(form);
  return scene;
}

TLookScene Odbc() {
  TLookScene scene;
  auto& data = scene.Hold(std::make_unique<TBatchMoveData>());
  auto& dsn = scene.Hold(std::make_unique<odbc::testing::TSqliteDsn>("Kunden"));
  dsn.Exec("CREATE TABLE kunden (name VARCHAR(30), ort VARCHAR(20));");
  // The callback answers the login in place of a dialog. It captures dsn by reference, which works
  // because the scene holds that object.
  auto source = std::make_unique<tools::TOdbcExternalSource>(
      [&dsn](tools::TOdbcLogin& login) {
        login.DataSourceName = dsn.Name();
        return true;
      },
      nullptr);
  auto form = std::make_unique<dbtools::TCvdBatchMoveWizardForm>(data.prompts, source.get());
  // The form already has the raw pointer. Moving the unique_ptr leaves the object at its address,
  // so that pointer stays valid.
  scene.Hold(std::move(source));
  form->SetDataSet(*data.table);
  form->SetDirection(0);
  form->show();
  tools::TBatchMoveWizard& w = form->Wizard();
  w.ChooseExternal(true);
  form->Refresh();
  form->findChild<QPlainTextEdit*>(QStringLiteral("SqlMemo"))
      ->setPlainText(QStringLiteral("SELECT name, ort FROM kunden ORDER BY name"));
  scene.Widget = std::move(form);
  return scene;
}

}  // namespace

// Adding an entry builds nothing yet; the database and window are made when the entry's function
// is called. The step numbers are those listed above BatchMove.
void AddLooks_batch_move_look(TLookBook& book) {
  book.Add("dbtools_batch_move_source", [] { return BatchMove(0); });
  book.Add("dbtools_batch_move_export_preview", [] { return BatchMove(1); });
  book.Add("dbtools_batch_move_import_preview", [] { return BatchMove(2); });
  book.Add("dbtools_batch_move_mapping", [] { return BatchMove(3); });
  book.Add("dbtools_batch_move_mode", [] { return BatchMove(4); });
  book.Add("dbtools_batch_move_result", [] { return BatchMove(5); });
  book.Add("dbtools_batch_move_odbc", Odbc);
}

}  // namespace cvd::ui::look

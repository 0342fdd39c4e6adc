// A project database over real engine tables for the search and small
// dialogs: customers, invoices that link to them, a table that links to
// itself and one with a relation column, each open as a table component,
// and a scripting session for module components.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "data/components/database.h"
#include "data/components/table.h"
#include "data/components/testing/components_testing.h"
#include "engine/foundation/testing/temp_directory.h"
#include "engine/storage/record/column_type.h"
#include "modules/application/module_application.h"
#include "modules/scripting/scripting.h"

namespace cvd::shell::testing {

// A column that may be empty.
inline constexpr uint8_t kNull = 32;

// The application of the test process, built as a program with modules
// builds it.
inline TCvdModuleApplication& App() {
  static TCvdModuleApplication application;
  return application;
}

class TableFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    database = std::make_unique<data::TCvdDatabase>();
    database->SetDatabaseName("ProjectDb");
    database->SetLocation(dir.EngineName());
    database->SystemCatalog = true;
    database->CreateDatabase();
    database->Open();
    ASSERT_GT(database->SessionHandle, 0);
    using data::testing::Column;
    TCvdFieldSpec kunde = Column("KUNDE", ctLink, 0, kNull);
    kunde.ExtraText = "kunden.dat";
    TCvdFieldSpec chef = Column("Chef", ctLink, 0, kNull);
    chef.ExtraText = "@";
    TCvdFieldSpec worte = Column("Worte", ctRelation, 0, kNull);
    worte.ExtraText = "kunden";
    Create("kunden", {Column("Nr", ctAutoInc), Column("Name", ctString, 20, kNull),
                      Column("Ort", ctString, 20, kNull)});
    Create("rechnung", {Column("Nr", ctAutoInc), kunde, Column("Betrag", ctFloat, 2, kNull)});
    Create("personal", {Column("Nr", ctAutoInc), Column("Name", ctString, 20, kNull), chef});
    Create("notizen", {Column("Nr", ctAutoInc), worte});
    kunden = Table("kunden", "Kunden");
    rechnung = Table("rechnung", "Rechnung");
    personal = Table("personal", "Personal");
    notizen = Table("notizen", "Notizen");
    for (const char* name : {"Maier", "Huber", "Berger"}) {
      kunden->AppendRecord({db::TVariant(), db::TVariant(name), db::TVariant("Bonn")});
    }
    kunden->First();
    scripting.DatabaseName = "ProjectDb";
    scripting.Open();
  }
  void TearDown() override {
    scripting.Close();
    form = std::make_unique<db::TComponent>();
    database.reset();
  }

  void Create(const std::string& name, const std::vector<TCvdFieldSpec>& columns) {
    ASSERT_EQ(data::testing::CreateTable(database->SessionHandle, {name, 5, columns, {}}), 0) << name;
  }
  data::TCvdTable* Table(const std::string& name, const std::string& component) {
    auto t = std::make_unique<data::TCvdTable>(form.get());
    t->SetName(component);
    t->SetDatabaseName("ProjectDb");
    t->SetTableName(name);
    data::TCvdTable& table = form->Own(std::move(t));
    table.Open();
    return &table;
  }
  // A module component of File (written with Text) over Table, its program
  // compiled and loaded.
  scripting::TCvdMelloModule& Module(const std::string& file, const std::string& text, data::TCvdTable* table) {
    std::ofstream(dir.Native(file), std::ios::binary) << text;
    scripting.AddProgramPart(table->TableName(), "", Path(file));
    scripting.CompileProgram(Path("projekt.prg"));
    scripting.LoadProgram(Path("projekt.prg"));
    auto m = std::make_unique<scripting::TCvdMelloModule>(form.get());
    m->SetName("Modul" + std::to_string(form->ComponentCount()));
    m->FileName = Path(file);
    m->PrimaryTable = table;
    m->Scripting = &scripting;
    m->AddCursorHandle(table->CursorHandle);
    return form->Own(std::move(m));
  }
  std::string Path(const std::string& name) const { return dir.EngineName() + "\\" + name; }

  // Before the components: they join the application's lists when made.
  TCvdModuleApplication& app = App();
  testing_support::TTempDirectory dir;
  std::unique_ptr<data::TCvdDatabase> database;
  std::unique_ptr<db::TComponent> form = std::make_unique<db::TComponent>();
  scripting::TCvdMelloScripting scripting;
  data::TCvdTable* kunden = nullptr;
  data::TCvdTable* rechnung = nullptr;
  data::TCvdTable* personal = nullptr;
  data::TCvdTable* notizen = nullptr;
};

}  // namespace cvd::shell::testing

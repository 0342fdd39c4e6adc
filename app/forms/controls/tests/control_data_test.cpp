// The controls over a real engine table: column types of the data set's
// fields, the factory's bad elements (a missing column, a column the
// control cannot show) made unbound with a message and nothing written,
// the data source of the enclosing window, element names that a column
// already has, and the edit's rows that depend on its column.
#include <gtest/gtest.h>

#include <QtWidgets/QWidget>
#include <memory>
#include <string>
#include <vector>

#include "app/forms/controls/control_factory.h"
#include "app/forms/controls/controls_unit.h"
#include "app/forms/controls/inspectable.h"
#include "app/forms/controls/tests/control_doubles.h"
#include "app/model/form/mask_element.h"
#include "data/components/table.h"
#include "data/components/testing/components_testing.h"
#include "engine/session/api/cvd_eng.h"
#include "engine/foundation/schema/data_type.h"
#include "engine/storage/record/column_type.h"
#include "platform/db/data_link.h"

namespace {

using namespace cvd::controls;
using cvd::controls::testing::TControlDouble;
using cvd::controls::testing::TWindowDouble;
using cvd::data::testing::Column;
namespace forms = cvd::forms;
constexpr uint8_t kNull = cvd::data::kCvdFlagNullable;

// Fixture with one Kunden record and columns of seven different types, so that each control class
// meets both columns it can show and columns it cannot. The factory gets the data source through
// Context(), while the control doubles get it from their own source member or from the window.
class ControlsOverATable : public cvd::data::testing::TComponentsTest {
 protected:
  void SetUp() override {
    // The scripts' tests of this program have an application of their own.
    cvd::data::testing::Application().MakeCurrent();
    TComponentsTest::SetUp();
    MakeTable({"Kunden",
               5,
               {Column("Id", cvd::ctAutoInc), Column("Name", cvd::ctString, 20, kNull),
                Column("Preis", cvd::ctFloat, 0, kNull), Column("Notiz", cvd::ctMemo, 0, kNull),
                Column("Foto", cvd::ctBlob, 0, kNull), Column("Seit", cvd::ctDate, 0, kNull),
                Column("Aktiv", cvd::ctBoolean, 0, kNull)},
               {}});
    table = std::make_unique<cvd::data::TCvdTable>();
    table->SetName("Tab");
    table->SetDatabaseName(DatabaseName());
    table->SetTableName("Kunden");
    table->Open();
    // Only Id, null so that the engine numbers it, and Name are given; the other five columns get
    // no value.
    table->AppendRecord({cvd::db::TVariant(), cvd::db::TVariant("Meier")});
    source.SetDataSet(table.get());
    InitControlsUnit(unit, 96);
    window.source = &source;
  }
  // The source lets go of the table before the table is destroyed, so it never points to a dead
  // data set.
  void TearDown() override {
    source.SetDataSet(nullptr);
    table.reset();
    TComponentsTest::TearDown();
  }
  // Each call gives a new context over the same fixture members. Messages therefore pile up in
  // errors until a test clears it.
  TCreateContext Context() {
    TCreateContext c{unit};
    c.Owner = &window;
    c.Parent = &window;
    c.DataSource = &source;
    c.Errors = &errors;
    return c;
  }

  std::unique_ptr<cvd::data::TCvdTable> table;
  cvd::db::TDataSource source;
  TLmxControls unit;
  // Declared after source and unit, and so destroyed before them: the controls it owns as child
  // widgets refer to both.
  TWindowDouble window;
  std::vector<std::string> errors;
};

// The table was made with ct column types, and the answer is the matching dt type. A column that
// does not exist, an empty name and a missing data set all give 0 instead of failing.
TEST_F(ControlsOverATable, FieldDataTypeAnswersTheColumnsEngineType) {
  EXPECT_EQ(FieldDataType(table.get(), "Name"), cvd::dtString);
  EXPECT_EQ(FieldDataType(table.get(), "Id"), cvd::dtAutoInc);
  EXPECT_EQ(FieldDataType(table.get(), "Preis"), cvd::dtFloat);
  EXPECT_EQ(FieldDataType(table.get(), "Notiz"), cvd::dtMemo);
  EXPECT_EQ(FieldDataType(table.get(), "Foto"), cvd::dtBlob);
  EXPECT_EQ(FieldDataType(table.get(), "Fehlt"), 0);
  EXPECT_EQ(FieldDataType(table.get(), ""), 0);
  EXPECT_EQ(FieldDataType(nullptr, "Name"), 0);
}

TEST_F(ControlsOverATable, BoundElementsGetTheirDataSourceAndTextColumnsMultiLineEdits) {
  // Record what the factory hands the edit class.
  std::vector<std::pair<bool, bool>> made;  // (data source given, multi-line)
  // Takes the place of the edit class in this unit: it notes the arguments, then lets the
  // placeholder factory build the control, so CreateMaskControl still gets a usable result.
  unit.Classes().Register("TLmxDBEdit", [&](const TControlCreateArgs& args) -> ILmxMaskControl* {
    made.emplace_back(args.DataSource == &source, args.MultiLine);
    return PlaceholderFactory("TLmxDBEdit")(args);
  });
  forms::TLmxInputField e;
  e.Name = "Name";
  e.FieldName = "Name";
  e.LineCount = 3;
  ASSERT_NE(CreateMaskControl(e, Context()), nullptr);
  e.FieldName = "Preis";
  ASSERT_NE(CreateMaskControl(e, Context()), nullptr);
  // The element asks for three lines both times. The string column Name gets a multi-line edit;
  // the float column Preis gets a single-line one, though LineCount is still 3.
  EXPECT_EQ(made, (std::vector<std::pair<bool, bool>>{{true, true}, {true, false}}));
  EXPECT_TRUE(errors.empty());
}

TEST_F(ControlsOverATable, AMissingOrUnfitColumnLeavesTheControlUnboundWithAMessageAndTheTableUntouched) {
  const int records = table->RecordCount();
  // Each row gives an element type, a column and the expected message. The first column is missing
  // from the table, the others exist with an unfit type. Fitness depends on the pair: Foto is
  // refused for type 1 but fits type 2 below, and Name the other way round.
  const struct {
    int type;
    const char* field;
    const char* message;
  } rows[] = {
      {1, "Fehlt", "Das Datenfeld 'Fehlt' des Formularelements 'Element' fehlt in der Tabelle; das Element ist "
                   "nicht an die Tabelle gebunden."},
      {1, "Foto", "Das Datenfeld 'Foto' des Formularelements 'Element' hat einen Typ, den dieses Element nicht "
                  "zeigen kann; das Element ist nicht an die Tabelle gebunden."},
      {2, "Name", "Das Datenfeld 'Name' des Formularelements 'Element' hat einen Typ, den dieses Element nicht "
                  "zeigen kann; das Element ist nicht an die Tabelle gebunden."},
      {7, "Preis", "Das Datenfeld 'Preis' des Formularelements 'Element' hat einen Typ, den dieses Element nicht "
                   "zeigen kann; das Element ist nicht an die Tabelle gebunden."},
      {9, "Foto", "Das Datenfeld 'Foto' des Formularelements 'Element' hat einen Typ, den dieses Element nicht "
                  "zeigen kann; das Element ist nicht an die Tabelle gebunden."},
      {10, "Name", "Das Datenfeld 'Name' des Formularelements 'Element' hat einen Typ, den dieses Element nicht "
                   "zeigen kann; das Element ist nicht an die Tabelle gebunden."},
  };
  for (const auto& r : rows) {
    // Cleared for each row, because exactly one message per element is expected.
    errors.clear();
    auto e = forms::CreateMaskElement(r.type);
    e->Name = "Element";
    // The cast to a reference throws if the element type has no field name, so a wrong type number
    // in the table above cannot pass unnoticed.
    dynamic_cast<forms::TLmxMaskField&>(*e).FieldName = r.field;
    std::vector<cvd::db::TDataSource*> bound;
    ILmxMaskControl* c = CreateMaskControl(*e, Context());
    // A bad column still yields a control, here a placeholder showing the element's name.
    ASSERT_NE(c, nullptr) << r.type << " " << r.field;
    auto* placeholder = dynamic_cast<TLmxPlaceholderControl*>(c);
    ASSERT_NE(placeholder, nullptr);
    EXPECT_EQ(placeholder->text(), "Element");
    ASSERT_EQ(errors.size(), 1u) << r.type << " " << r.field;
    EXPECT_EQ(errors[0], r.message);
    // Unbound, so writing it back gives the element it read.
    auto back = c->CreateElement();
    c->WriteProperties(*back);
    // The column name survives being unbound, so writing the form back does not lose it.
    EXPECT_EQ(dynamic_cast<forms::TLmxMaskField&>(*back).FieldName, r.field);
  }
  // Checked after all rows: no record was added, and the table was neither put into an edit state
  // nor marked as modified.
  EXPECT_EQ(table->RecordCount(), records);
  EXPECT_EQ(table->State(), cvd::db::TDataSetState::dsBrowse);
  EXPECT_FALSE(table->Modified());

  // Fitting columns bind without a message.
  errors.clear();
  const struct {
    int type;
    const char* field;
  } fitting[] = {{1, "Name"}, {2, "Foto"}, {3, "Aktiv"}, {7, "Seit"}, {9, "Notiz"}, {8, "Id"}};
  for (const auto& f : fitting) {
    auto e = forms::CreateMaskElement(f.type);
    dynamic_cast<forms::TLmxMaskField&>(*e).FieldName = f.field;
    EXPECT_NE(CreateMaskControl(*e, Context()), nullptr);
  }
  // errors.front() is evaluated only when the check fails, which means the vector is not empty
  // then.
  EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(ControlsOverATable, QualifiedFieldsAndIndexTextsComeFromTheTable) {
  // The prefix is the table name Kunden, not the component name Tab. Without a column or a source
  // the result is empty, with no stray point.
  EXPECT_EQ(QualifiedDataField(&source, "Name"), "Kunden.Name");
  EXPECT_EQ(QualifiedDataField(&source, ""), "");
  EXPECT_EQ(QualifiedDataField(nullptr, "Name"), "");

  table->Close();
  // The indexes are created through an engine handle of their own while the component is closed.
  // Opening it again lets IndexDefs pick them up.
  const int16_t handle = static_cast<int16_t>(database->OpenTableHandle(
      u"Kunden", u"", 0, database->TableOpenMode(false, 15, cvd::data::TCvdFlushMode::tfmDefault)));
  ASSERT_EQ(cvd::CvdEng::CreateIndex(handle, "nach_name", "Name", 0, 0, 0), 0) << LastError();
  ASSERT_EQ(cvd::CvdEng::CreateIndex(handle, "nach_datum", "Seit", 0, 0, 0), 0) << LastError();
  table->Open();
  const std::vector<std::string> texts = IndexDescriptions(*table);
  // There is one text per index definition, in the same order, so one position serves both lists
  // below.
  ASSERT_EQ(texts.size(), static_cast<size_t>(table->IndexDefs().Count()));
  for (int i = 0; i < table->IndexDefs().Count(); ++i) {
    const auto& def = table->IndexDefs().Items(i);
    if (def.Name == "nach_name") {
      // The text names the indexed column, not the index: nach_name is described as Name.
      EXPECT_EQ(texts[static_cast<size_t>(i)], "Name");
    } else if (def.Name == "nach_datum") {
      EXPECT_EQ(texts[static_cast<size_t>(i)], "Seit");
    }
  }
}

TEST_F(ControlsOverATable, ControlsFindTheDataSourceOfTheirWindow) {
  // The source is found by going up the parents, from inner through page to window. These widgets
  // are locals, so they are destroyed before the window, which then no longer has them as children
  // to delete.
  QWidget page(&window);
  QWidget inner(&page);
  EXPECT_EQ(FindDataSource(inner), &source);
  QWidget alone;
  EXPECT_EQ(FindDataSource(alone), nullptr);
}

TEST_F(ControlsOverATable, AnElementNameThatAColumnAlreadyHasIsRefused) {
  // Owned by window as its parent, so the test does not delete it. It gets no source of its own;
  // only the window has one.
  auto* c = new TControlDouble(unit, "TLmxEdit", &window, {"DataField"});
  c->SetLmxName("Feld");
  TInspectableSource inspector(*c);
  // Name is a column of the table, so the inspector answers with a refusal text and the control
  // keeps its former name Feld. Kundenname below is no column and is accepted.
  auto answer = inspector.SetValue("LmxName", "Name");
  ASSERT_FALSE(answer.Accepted());
  EXPECT_EQ(answer.Refusal(), "Es gibt bereits einen Bezeichner mit diesem Namen: 'Name'");
  EXPECT_EQ(c->GetLmxName(), "Feld");
  EXPECT_TRUE(inspector.SetValue("LmxName", "Kundenname").Accepted());
  EXPECT_EQ(c->GetLmxName(), "Kundenname");
}

TEST_F(ControlsOverATable, EditRowsFollowTheColumnTheEditIsBoundTo) {
  auto* edit = new TControlDouble(unit, "TLmxDBEdit", &window,
                                  {"DataField", "LineCount", "DecNum", "Constraint", "Pattern", "OnExitAction"});
  edit->source = &source;
  // The string column allows several lines but no decimals, the float column decimals but only one
  // line. The auto-number column locks all five properties.
  const struct {
    const char* field;
    bool lineCountReadOnly, decNumReadOnly, constraintReadOnly;
  } rows[] = {{"Name", false, true, false}, {"Preis", true, false, false}, {"Id", true, true, true}};
  for (const auto& r : rows) {
    // Only the column name changes between rows; the same edit has to answer anew from the type of
    // the current column.
    edit->values["DataField"] = r.field;
    EXPECT_EQ(edit->GetReadOnly("LineCount"), r.lineCountReadOnly) << r.field;
    EXPECT_EQ(edit->GetReadOnly("DecNum"), r.decNumReadOnly) << r.field;
    EXPECT_EQ(edit->GetReadOnly("Constraint"), r.constraintReadOnly) << r.field;
    // Pattern and OnExitAction are locked exactly when Constraint is, so they share its expected
    // value.
    EXPECT_EQ(edit->GetReadOnly("Pattern"), r.constraintReadOnly) << r.field;
    EXPECT_EQ(edit->GetReadOnly("OnExitAction"), r.constraintReadOnly) << r.field;
  }
  // The field lists: an edit offers every column but blobs, a date-time
  // picker dates, a memo texts.
  EXPECT_EQ(edit->GetValuesList("DataField"),
            (std::vector<std::string>{"Id", "Name", "Preis", "Notiz", "Seit", "Aktiv"}));
  auto* picker = new TControlDouble(unit, "TLmxDBDateTimePicker", &window, {"DataField"});
  picker->source = &source;
  EXPECT_EQ(picker->GetValuesList("DataField"), std::vector<std::string>{"Seit"});
  auto* memo = new TControlDouble(unit, "TLmxDBMemo", &window, {"DataField"});
  memo->source = &source;
  EXPECT_EQ(memo->GetValuesList("DataField"), (std::vector<std::string>{"Name", "Notiz"}));
  // Picture buttons list the blobs of the window's data set.
  auto* button = new TControlDouble(unit, "TLmxDBImageButton", &window, {"DataField"});
  // This button is given no source of its own, yet it lists Foto, the table's only blob column.
  EXPECT_EQ(button->GetValuesList("DataField"), std::vector<std::string>{"Foto"});
  EXPECT_TRUE(button->SetValue("DataField", "Foto"));
  EXPECT_EQ(button->values["DataField"], "Foto");
  // Unbound: no fields.
  auto* unbound = new TControlDouble(unit, "TLmxEdit", &window, {"DataField"});
  // The window has a data source here as well, but an unbound edit does not fall back on it for
  // its field list.
  EXPECT_TRUE(unbound->GetValuesList("DataField").empty());
}

}  // namespace

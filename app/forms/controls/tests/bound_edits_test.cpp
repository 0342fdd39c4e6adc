// Edits bound to a real engine table through TCvdTable and a field binding:
// what is typed and left reaches the table, an auto-number column refuses
// keys, a floating-point column shows its decimals and a time column its
// minutes, a text column takes several lines, and the today and now keys
// store the date or time at once.
#include <gtest/gtest.h>

#include <QtGui/QFontMetrics>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>
#include <memory>
#include <string>
#include <vector>

#include "app/forms/controls/control_factory.h"
#include "app/forms/controls/controls_unit.h"
#include "app/forms/controls/edits.h"
#include "app/forms/controls/inner_edit.h"
#include "app/model/form/mask_element.h"
#include "data/components/table.h"
#include "data/components/testing/components_testing.h"
#include "engine/language/objects/user_stack.h"
#include "platform/db/data_link.h"
#include "platform/db/fields.h"
#include "platform/ui/dbaware/field_binding.h"

namespace cvd::controls {
namespace {

using data::testing::Column;
using data::kCvdFlagNullable;

// Fixture that puts edits over a one-record KUNDEN table. The window owns the edits, and each edit
// is bound through the shared source to the component in table. Tests type into the edits, check
// the field's value in table, and after Post() read the record again through a second component,
// so the field buffer and the stored record are checked apart.
class BoundEdits : public data::testing::TComponentsTest {
 protected:
  void SetUp() override {
    TComponentsTest::SetUp();
    InitControlsUnit(unit, 96);
    MakeTable({"KUNDEN", 5,
               {Column("Id", ctAutoInc), Column("Name", ctString, 30, kCvdFlagNullable),
                Column("Notiz", ctString, 200, kCvdFlagNullable), Column("Preis", ctFloat, 0, kCvdFlagNullable),
                Column("Zeit", ctTime, 0, kCvdFlagNullable), Column("Datum", ctDate, 0, kCvdFlagNullable),
                Column("Stempel", ctTimeStamp, 0, kCvdFlagNullable), Column("Nr", ctLongInt, 0, kCvdFlagNullable)},
               {}});
    std::unique_ptr<data::TCvdTable> fill = Table();
    fill->Open();
    // Values follow the column order of MakeTable. The null for Id leaves the number to the
    // engine, which gives this first record 1. Zeit is null here and is set from text in an edit
    // of its own below.
    fill->AppendRecord({db::TVariant(), "Meier", "", 3.14159, db::TVariant(), db::TVariant(), db::TVariant(), 7});
    fill->Edit();
    fill->FieldByName("Zeit").SetAsString("12:34:56");
    fill->Post();
    fill->Close();
    table = Table();
    source.SetDataSet(table.get());
    table->Open();
    window.resize(600, 400);
  }
  // Order matters: the edits go while source and table still exist, then source drops its pointer
  // to the table before the table is destroyed. Only direct children are listed because deleting
  // one also deletes the widgets inside it, and a recursive list would then hold dangling
  // pointers.
  void TearDown() override {
    for (QWidget* child : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete child;
    source.SetDataSet(nullptr);
    table.reset();
    TComponentsTest::TearDown();
  }

  std::unique_ptr<data::TCvdTable> Table() {
    auto t = std::make_unique<data::TCvdTable>();
    t->SetDatabaseName("Test");
    t->SetTableName("KUNDEN");
    return t;
  }
  // Builds a mask element for the column and sends it through the factory, as a form would. The
  // element dies on return, while the control lives on as a child of window. The result is null if
  // the factory made some other class, so callers assert it before use.
  TLmxEdit* Edit(const std::string& field, uint8_t lines = 1, bool autoNumber = false) {
    std::unique_ptr<forms::TLmxInputField> e;
    if (autoNumber) e = std::make_unique<forms::TLmxAutoNoField>();
    else e = std::make_unique<forms::TLmxInputField>();
    e->Name = field;
    e->FieldName = field;
    e->LineCount = lines;
    // Stacks the edits without overlap: the third one gets Top 160 and Bottom 220.
    e->Top = static_cast<int16_t>(80 * edits_++);
    e->Bottom = static_cast<int16_t>(e->Top + 60);
    TCreateContext c{unit};
    c.Owner = &window;
    c.Parent = &window;
    c.DataSource = &source;
    c.Errors = &errors;
    auto* edit = dynamic_cast<TLmxEdit*>(CreateMaskControl(*e, c));
    EXPECT_NE(edit, nullptr) << field;
    return edit;
  }
  // Needed before any test that relies on setFocus(), since Qt delivers focus changes only within
  // a shown, active window.
  void Show() {
    window.show();
    QApplication::setActiveWindow(&window);
  }
  // A fresh component on the same table. Call it after Post(), so that it reads the stored record
  // and not the edit buffer of table.
  std::unique_ptr<data::TCvdTable> Reader() {
    std::unique_ptr<data::TCvdTable> reader = Table();
    reader->Open();
    return reader;
  }

  TLmxControls unit;
  std::unique_ptr<data::TCvdTable> table;
  db::TDataSource source;
  QWidget window;
  std::vector<std::string> errors;
  int edits_ = 0;
};

// A fixed clock for the today and now keys: 2026-03-07 09:05:04.
void FixedNow(TCvdTimeStamp& ts) {
  // The time part is milliseconds since midnight: 9 * 60 + 5 = 545 minutes, 32704 seconds,
  // 32704000 ms.
  EncodeTimeStamp(EncodeDatePacked(2026, 3, 7), ((9 * 60 + 5) * 60 + 4) * 1000, ts);
}

TEST_F(BoundEdits, TypedTextIsPostedOnLeavingAndAnAutoNumberColumnRefusesKeys) {
  TLmxEdit* name = Edit("Name");
  TLmxEdit* preis = Edit("Preis");
  TLmxEdit* id = Edit("Id", 1, true);
  ASSERT_TRUE(name && preis && id);
  EXPECT_EQ(name->ClassName(), "TLmxDBEdit");
  EXPECT_EQ(name->GetQualifiedDataField(), "KUNDEN.Name");
  Show();
  EXPECT_EQ(name->ControlText(), QStringLiteral("Meier"));

  name->setFocus();
  name->selectAll();
  QTest::keyClicks(name, QStringLiteral("Schmidt"));
  // Leaving name moves its text into the field. The table stays in dsEdit, so the record itself is
  // written only by the Post() further down.
  preis->setFocus();
  EXPECT_EQ(table->State(), db::TDataSetState::dsEdit);
  EXPECT_EQ(table->FieldByName("Name").AsString(), "Schmidt");
  preis->selectAll();
  // Typed with a point, although this column is displayed with a decimal comma. The value read
  // back is 2.5.
  QTest::keyClicks(preis, QStringLiteral("2.5"));
  id->setFocus();
  // The auto-number column is the engine's.
  id->selectAll();
  QTest::keyClicks(id, QStringLiteral("99"));
  // Everything was selected before typing, so accepted keys would have left 99 here.
  EXPECT_EQ(id->ControlText(), QStringLiteral("1"));
  name->setFocus();
  table->Post();

  std::unique_ptr<data::TCvdTable> reader = Reader();
  EXPECT_EQ(reader->FieldByName("Name").AsString(), "Schmidt");
  EXPECT_DOUBLE_EQ(reader->FieldByName("Preis").AsFloat(), 2.5);
  EXPECT_EQ(reader->FieldByName("Id").AsInteger(), 1);
  EXPECT_TRUE(errors.empty());
}

TEST_F(BoundEdits, FloatsShowTheirDecimalsTimesTheirMinutesAndTextTakesLines) {
  // Three lines are asked for on purpose: a float column has to bring the edit back to one.
  TLmxEdit* preis = Edit("Preis", 3);
  TLmxEdit* zeit = Edit("Zeit");
  TLmxEdit* notiz = Edit("Notiz", 3);
  TLmxEdit* nr = Edit("Nr", 3);
  ASSERT_TRUE(preis && zeit && notiz && nr);

  // One line and three decimals on the float column.
  EXPECT_FALSE(preis->MultiLine());
  EXPECT_EQ(preis->DecNum(), 3);
  EXPECT_EQ(preis->LineCount(), 1);
  // 3.14159 rounded to three decimals. The field's DisplayFormat is written with a point, the
  // shown text has a comma.
  EXPECT_EQ(preis->ControlText(), QStringLiteral("3,142"));
  // Changing the decimals rewrites the DisplayFormat of the bound field and refreshes the shown
  // text at once.
  preis->SetDecNum(2);
  EXPECT_EQ(preis->Binding()->Field()->DisplayFormat, "0.00");
  EXPECT_EQ(preis->ControlText(), QStringLiteral("3,14"));
  preis->SetDecNum(3);
  EXPECT_EQ(preis->Binding()->Field()->DisplayFormat, "0.000");
  // Text that is not a number passes through unformatted.
  EXPECT_EQ(preis->FormatDisplayText("abc"), "abc");

  // The stored value is 12:34:56; the seconds are left out of the display.
  EXPECT_EQ(zeit->ControlText(), QStringLiteral("12:34"));
  EXPECT_EQ(zeit->DecNum(), 0);

  // Lines on a text column, one line on an integer column.
  EXPECT_TRUE(notiz->MultiLine());
  EXPECT_EQ(notiz->LineCount(), 3);
  // The expected height is computed from the fonts in use, so the check does not depend on the
  // machine's fonts.
  EXPECT_EQ(notiz->height(), EditHeight(3, QFontMetrics(notiz->font()).height(),
                                        QFontMetrics(QApplication::font()).height()));
  EXPECT_FALSE(nr->MultiLine());
  EXPECT_EQ(nr->LineCount(), 1);

  Show();
  notiz->setFocus();
  // QTest sends keys to exactly the widget it is given, and a multi-line edit takes its typing in
  // the inner edit.
  QTest::keyClicks(notiz->InnerEdit(), QStringLiteral("erste"));
  QTest::keyClick(notiz->InnerEdit(), Qt::Key_Return);
  QTest::keyClicks(notiz->InnerEdit(), QStringLiteral("zweite"));
  nr->setFocus();
  table->Post();
  std::unique_ptr<data::TCvdTable> reader = Reader();
  // The Return key is stored as a carriage return and a line feed.
  EXPECT_EQ(reader->FieldByName("Notiz").AsString(), "erste\r\nzweite");
}

TEST_F(BoundEdits, TodayAndNowKeysStoreAtOnceWhereTheSourceEditsItself) {
  TLmxEdit* datum = Edit("Datum");
  TLmxEdit* zeit = Edit("Zeit");
  TLmxEdit* stempel = Edit("Stempel");
  ASSERT_TRUE(datum && zeit && stempel);
  // Replaces the clock of each edit, so the stored values can be compared with fixed texts.
  for (TLmxEdit* e : {datum, zeit, stempel}) e->Now = FixedNow;
  Show();

  datum->setFocus();
  QTest::keyClick(datum, Qt::Key_H);
  EXPECT_EQ(table->State(), db::TDataSetState::dsEdit);
  // Checked while datum still has the focus: the key stores by itself, without the edit being
  // left.
  EXPECT_EQ(table->FieldByName("Datum").AsString(), "2026-03-07");
  zeit->setFocus();
  QTest::keyClick(zeit, Qt::Key_N);
  EXPECT_EQ(table->FieldByName("Zeit").AsString(), "09:05:04");
  stempel->setFocus();
  QTest::keyClick(stempel, Qt::Key_T);
  EXPECT_EQ(table->FieldByName("Stempel").AsString(), "2026-03-07 09:05:04");
  datum->setFocus();
  table->Post();
  std::unique_ptr<data::TCvdTable> reader = Reader();
  EXPECT_EQ(reader->FieldByName("Datum").AsString(), "2026-03-07");
  // Zeit was left before Post() and still has its seconds, although a time column displays only
  // hours and minutes.
  EXPECT_EQ(reader->FieldByName("Zeit").AsString(), "09:05:04");

  // A comma is a point in a date, a comma in a time.
  datum->setFocus();
  // Moves the cursor to the end without selecting, so the next key is appended and does not
  // replace a selection.
  datum->end(false);
  QTest::keyClick(datum, Qt::Key_Comma);
  EXPECT_TRUE(datum->ControlText().endsWith(QLatin1Char('.'))) << datum->ControlText().toStdString();
  zeit->setFocus();
  zeit->end(false);
  QTest::keyClick(zeit, Qt::Key_Comma);
  EXPECT_TRUE(zeit->ControlText().endsWith(QLatin1Char(','))) << zeit->ControlText().toStdString();
  table->Cancel();

  // Without automatic editing, a record being edited takes H as a letter.
  source.AutoEdit = false;
  // With AutoEdit off the test opens the edit state itself.
  table->Edit();
  datum->setFocus();
  datum->end(false);
  QTest::keyClick(datum, Qt::Key_H);
  EXPECT_TRUE(datum->ControlText().endsWith(QLatin1Char('h'), Qt::CaseInsensitive))
      << datum->ControlText().toStdString();
  table->Cancel();

  // A record being inserted takes the keys without automatic editing, too.
  table->Append();
  datum->setFocus();
  // AutoEdit is still false here. Unlike H in the edited record above, the key stores the date
  // because the record is a new one.
  QTest::keyClick(datum, Qt::Key_T);
  EXPECT_EQ(table->FieldByName("Datum").AsString(), "2026-03-07");
  table->Cancel();
}

TEST_F(BoundEdits, TheScriptMemberTextStoresIntoTheField) {
  TLmxEdit* name = Edit("Name");
  ASSERT_NE(name, nullptr);
  TUserStack frame;
  // For a write, the new text is passed in entry 2; the read below answers in entry 0.
  SetWideBuffer(frame.Entries[2].Text, u"Huber");
  int16_t result = -1;
  // result starts at -1, so the 0 checked next must come from this call. The text reaches the
  // field without any change of focus.
  name->InvokeMember(kMemberWrite, 8, result, frame);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(table->FieldByName("Name").AsString(), "Huber");
  table->Post();
  EXPECT_EQ(Reader()->FieldByName("Name").AsString(), "Huber");
  name->InvokeMember(kMemberRead, 8, result, frame);
  EXPECT_EQ(WideBufferText(frame.Entries[0].Text), u"Huber");
  SetWideBuffer(frame.Entries[0].Text, nullptr);
  SetWideBuffer(frame.Entries[2].Text, nullptr);

  // No column name: nothing is shown, never the element's name.
  name->SetDataField("");
  name->SetLmxName("Kundenname");
  EXPECT_EQ(name->ControlText(), QString());
}

}  // namespace
}  // namespace cvd::controls

// The data controls bound to a real engine table with a column of every
// kind: each element of a generated card form comes back from its bound
// control as it was, and what the user or a script chooses in a check box,
// date-time picker, combo box or radio group reaches the table.
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QWidget>
#include <memory>
#include <string>
#include <vector>

#include "app/forms/controls/check_box.h"
#include "app/forms/controls/combo_box.h"
#include "app/forms/controls/control_factory.h"
#include "app/forms/controls/controls_unit.h"
#include "app/forms/controls/date_picker.h"
#include "app/forms/controls/radio_group.h"
#include "app/model/form/lmx_mask.h"
#include "app/model/form/mask_element.h"
#include "data/components/field_defs.h"
#include "data/components/table.h"
#include "data/components/testing/components_testing.h"
#include "engine/language/objects/user_stack.h"
#include "platform/db/data_link.h"
#include "platform/db/fields.h"

namespace cvd::controls {
namespace {

using data::kCvdFlagNullable;
using data::testing::Column;

// Two elements are compared by what SaveToStream writes, so anything an element does not write
// goes unnoticed by these comparisons.
std::vector<uint8_t> ElementBytes(const forms::TLmxMaskElement& e) {
  app::TLmxWriteStream out;
  e.SaveToStream(out);
  return out.Bytes();
}

// A fixed clock for the today and now keys: 2026-03-07 09:05:04.
void FixedMoment(TCvdTimeStamp& ts) { EncodeTimeStamp(EncodeDatePacked(2026, 3, 7), ((9 * 60 + 5) * 60 + 4) * 1000, ts); }

// Gives each test one open table with one record, a data source on it and a window that takes the
// controls. The controls share that source, so an edit made through one of them lands in the same
// record of `table`. What was posted is then read back through a second table from Reader().
class BoundControls : public data::testing::TComponentsTest {
 protected:
  void SetUp() override {
    TComponentsTest::SetUp();
    InitControlsUnit(unit, 96);
    const uint8_t n = kCvdFlagNullable;
    // The enumeration's values are one text parted by commas; the combo box and radio group tests
    // expect them in this order, so index 1 is "gruen" and index 2 is "blau".
    TCvdFieldSpec farbe = Column("Farbe", ctEnum, 0, n);
    farbe.ExtraText = "rot,gruen,blau";
    MakeTable({"KUNDEN", 5,
               {Column("Id", ctAutoInc), Column("Name", ctString, 30, n), Column("Aktiv", ctBoolean, 0, n), farbe,
                Column("Datum", ctDate, 0, n), Column("Stempel", ctTimeStamp, 0, n), Column("Zeit", ctTime, 0, n),
                Column("Nr", ctLongInt, 0, n), Column("Stufe", ctSmallInt, 0, n), Column("Preis", ctFloat, 2, n),
                Column("Notiz", ctMemo, 0, n), Column("Ort", ctWideString, 20, n), Column("Bild", ctBlob, 0, n),
                Column("Gross", ctLargeInt, 0, n), Column("Kennung", ctGuid, 0, n)},
               {}});
    // The record is written through a table of its own, which is closed before the test's table is
    // opened.
    std::unique_ptr<data::TCvdTable> fill = Table();
    fill->Open();
    // The values go in column order: null for the auto-increment Id, then the Name. The other
    // columns get none, and the tests count on that: Aktiv must start as null and the radio group
    // on Farbe without a choice.
    fill->AppendRecord({db::TVariant(), "Meier"});
    fill->Close();
    table = Table();
    source.SetDataSet(table.get());
    table->Open();
    window.resize(700, 500);
  }
  void TearDown() override {
    // The controls go first, while the source and the table they are bound to still exist. The
    // search takes direct children alone, because deleting a widget deletes its own children too;
    // a list with deeper widgets in it would hold pointers already freed.
    for (QWidget* child : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete child;
    // The source lets go of the table before the table is destroyed, and the base class comes
    // last, after the table is gone.
    source.SetDataSet(nullptr);
    table.reset();
    TComponentsTest::TearDown();
  }

  // The table comes back closed; the caller opens it.
  std::unique_ptr<data::TCvdTable> Table() {
    auto t = std::make_unique<data::TCvdTable>();
    t->SetDatabaseName("Test");
    t->SetTableName("KUNDEN");
    return t;
  }
  // A new table for each call, opened apart from `table`. The tests post before they call it, so a
  // value seen here has reached the engine and not just the edit buffer of the bound table.
  std::unique_ptr<data::TCvdTable> Reader() {
    std::unique_ptr<data::TCvdTable> reader = Table();
    reader->Open();
    return reader;
  }
  // Owner and parent are both the window, which is how TearDown finds the controls. SetUp must
  // have run, since the unit is initialised there.
  TCreateContext Context() {
    TCreateContext c{unit};
    c.Owner = &window;
    c.Parent = &window;
    c.DataSource = &source;
    c.Errors = &errors;
    return c;
  }
  // Changes the element before making the control from it: field name, name and place. A test that
  // later compares the written element with `e` therefore compares these too. If the control is of
  // another class than TControl, the expectation fails and null comes back, so callers check the
  // pointer before using it.
  template <class TControl>
  TControl* Make(forms::TLmxMaskElement& e, const std::string& field) {
    // Elements that are not fields have no field name, so for them `field` serves for the name
    // alone.
    if (auto* f = dynamic_cast<forms::TLmxMaskField*>(&e)) f->FieldName = field;
    e.Name = field + "Feld";
    // Controls are stacked without overlap: the first takes 0 to 60, the second 70 to 130, the
    // third 140 to 200.
    e.Top = static_cast<int16_t>(70 * made_++);
    e.Bottom = static_cast<int16_t>(e.Top + 60);
    e.Right = 600;
    auto* control = dynamic_cast<TControl*>(CreateMaskControl(e, Context()));
    EXPECT_NE(control, nullptr) << field;
    return control;
  }
  // Needed before simulated mouse, key and focus events: Qt gives a widget the keyboard focus only
  // in an active window.
  void Show() {
    window.show();
    QApplication::setActiveWindow(&window);
  }

  // Declared first and so destroyed last: the controls are made with a reference to it.
  TLmxControls unit;
  std::unique_ptr<data::TCvdTable> table;
  db::TDataSource source;
  QWidget window;
  std::vector<std::string> errors;
  // Counts the controls made so far and so gives the next one its place; googletest builds a new
  // fixture for each test, so it starts at 0 again.
  int made_ = 0;
};

// A script call's frame for text members; its texts go with it.
struct TScriptTextFrame {
  // Entry 2 carries the argument in, entry 0 the result out.
  TUserStack stack;
  explicit TScriptTextFrame(const char16_t* argument) { SetWideBuffer(stack.Entries[2].Text, argument); }
  // Entry 0 is cleared along with the argument, because the called member may have left a result
  // text there.
  ~TScriptTextFrame() {
    SetWideBuffer(stack.Entries[0].Text, nullptr);
    SetWideBuffer(stack.Entries[2].Text, nullptr);
  }
  // Returns a copy, which stays valid when the frame is gone.
  std::u16string Result() const { return WideBufferText(stack.Entries[0].Text); }
};

// Hands the result code to the caller, since some tests expect a refusal, such as -135 for a text
// that is no date. The code starts at 0, so a 0 means that no error was set.
int16_t ScriptWrite(ILmxMaskControl& c, uint16_t member, const char16_t* text) {
  TScriptTextFrame f(text);
  int16_t code = 0;
  c.InvokeMember(kMemberWrite, member, code, f.stack);
  return code;
}

// A read takes no argument, hence the null text. The result code is dropped; callers judge by the
// text.
std::u16string ScriptRead(ILmxMaskControl& c, uint16_t member) {
  TScriptTextFrame f(nullptr);
  int16_t code = 0;
  c.InvokeMember(kMemberRead, member, code, f.stack);
  return f.Result();
}

// The code starts at -1, so the expectation holds only if the member itself sets it to 0. A member
// that ignores the call fails the test.
void ScriptSet(ILmxMaskControl& c, uint16_t member, int64_t value) {
  TUserStack f;
  int16_t code = -1;
  f.Entries[2].Integer = value;
  c.InvokeMember(kMemberWrite, member, code, f);
  EXPECT_EQ(code, 0);
}

// The result code is not checked here; the number in entry 0 is what counts.
int64_t ScriptGet(ILmxMaskControl& c, uint16_t member) {
  TUserStack f;
  int16_t code = -1;
  c.InvokeMember(kMemberRead, member, code, f);
  return f.Entries[0].Integer;
}

// Takes the way a form takes: the table's columns are described, a card mask is built from them,
// each input element becomes a control, and the control writes a new element that must match the
// first byte for byte.
TEST_F(BoundControls, EveryElementOfACardFormComesBackFromItsBoundControl) {
  std::vector<forms::TFormColumn> columns;
  data::TCvdFieldDefs& defs = table->FieldDefsCvd();
  for (int i = 0; i < defs.Count(); ++i) {
    const int type = defs[i].DataTypeCvd();
    // The third value is 2 for a float column and 0 for the others; the last is the enumeration's
    // value text and stays empty for other types.
    columns.push_back({defs[i].Name(), type, type == dtFloat ? 2 : 0, type == dtEnum ? defs[i].ExtraText : ""});
  }
  forms::TLmxMask mask;
  mask.BuildCardMask(&columns);
  std::vector<std::string> classes;
  for (const auto& element : mask.Pages.front()->Elements) {
    auto* field = dynamic_cast<forms::TLmxInputField*>(element.get());
    // Elements of other kinds (labels, memos, pictures) have their own tests.
    if (field == nullptr || element->ElementType() == 1 || element->ElementType() == 8) continue;
    // These three are filled in because a property left at its default could get lost on the way
    // and the bytes would still agree.
    field->Preset = "Vorgabe";
    field->OnChange = {1, "Geaendert"};
    field->EnableCondition = "Aktiv";
    ILmxMaskControl* c = CreateMaskControl(*field, Context());
    ASSERT_NE(c, nullptr) << field->FieldName;
    classes.push_back(c->ClassName());
    // The qualified name joins the table's name and the column's, for example "KUNDEN.Aktiv".
    EXPECT_EQ(c->GetQualifiedDataField(), "KUNDEN." + field->FieldName);
    // A one-line editor's height follows its font.
    if (c->ClassName() != "TLmxDBRadioGroup" && c->ClassName() != "TLmxDBEdit")
      field->Bottom = static_cast<int16_t>(field->Top + unit.PixelsToUnitsY(c->Widget().height()));
    // CreateElement makes the new element and WriteProperties fills it from the control; a
    // property that ReadProperties or WriteProperties drops shows up as a difference in the bytes.
    auto back = c->CreateElement();
    c->WriteProperties(*back);
    EXPECT_EQ(ElementBytes(*back), ElementBytes(*field)) << c->ClassName() << " " << field->FieldName;
    // And once more through a clone, with the same binding.
    ILmxMaskControl* clone = c->Clone(&window);
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->ClassName(), c->ClassName());
    EXPECT_EQ(clone->GetQualifiedDataField(), c->GetQualifiedDataField());
  }
  // The enumeration's selection element shows as a combo box.
  EXPECT_EQ(classes,
            (std::vector<std::string>{"TLmxDBCheckBox", "TLmxDBComboBox", "TLmxDBDateTimePicker", "TLmxDBDateTimePicker"}));
  // Context() hands this list to the factory, so an entry means that a problem was reported while
  // a control was made.
  EXPECT_TRUE(errors.empty());
}

// Each change is seen at two stages: in the control while the edit is pending, and in a second
// table after Post.
TEST_F(BoundControls, ACheckBoxShowsNullUncheckedAndStoresWhatIsChosen) {
  forms::TLmxYesNoField e;
  e.DisplayText = "Kunde ist aktiv";
  auto* box = Make<TLmxCheckBox>(e, "Aktiv");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->ClassName(), "TLmxDBCheckBox");
  EXPECT_TRUE(table->FieldByName("Aktiv").IsNull());
  EXPECT_FALSE(box->isChecked());
  EXPECT_EQ(ScriptRead(*box, 8), u"Kunde ist aktiv");
  Show();
  // Without a point QTest clicks the centre of the widget, which can lie beyond the caption. So
  // the click goes near the left edge, at half height.
  QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
  EXPECT_TRUE(box->isChecked());
  EXPECT_EQ(ScriptGet(*box, 11), 1);
  table->Post();
  EXPECT_TRUE(Reader()->FieldByName("Aktiv").AsBoolean());

  // Only the lowest byte counts: 256 clears the box.
  ScriptSet(*box, 11, 256);
  EXPECT_FALSE(box->isChecked());
  table->Post();
  EXPECT_FALSE(Reader()->FieldByName("Aktiv").AsBoolean());
  // A cleared box stores false; the null the column started with does not come back.
  EXPECT_FALSE(Reader()->FieldByName("Aktiv").IsNull());
  // The lowest byte is 3, which is not zero, so the box is checked and reads back as 1, not as 3.
  // Cancel then returns it to the posted false.
  ScriptSet(*box, 11, 3);
  EXPECT_EQ(ScriptGet(*box, 11), 1);
  table->Cancel();
  EXPECT_FALSE(box->isChecked());

  // Through the inspector: any word but the two gives right alignment.
  EXPECT_TRUE(box->SetValue("Alignment", "Irgendwie"));
  EXPECT_EQ(box->Alignment(), taRightJustify);
  EXPECT_TRUE(box->SetValue("Alignment", "Zentriert"));
  EXPECT_EQ(box->Alignment(), taCenter);
}

TEST_F(BoundControls, ThePickerFollowsItsColumnAndTakesScriptTextsAndTheTodayAndNowKeys) {
  forms::TLmxDateTimePickerField d, s;
  // Both flags contradict their columns on purpose: the date column gets a time portion and the
  // time stamp none. That way it can be told whether the element or the column decided last.
  d.TimePortion = 1;
  s.TimePortion = 0;
  auto* datum = Make<TLmxDateTimePicker>(d, "Datum");
  auto* stempel = Make<TLmxDateTimePicker>(s, "Stempel");
  ASSERT_TRUE(datum && stempel);
  // The element's flag is read after the column; binding the column again
  // sets the kind from the column.
  EXPECT_TRUE(datum->TimePortion());
  EXPECT_FALSE(stempel->TimePortion());
  datum->SetDataField("Datum");
  stempel->SetDataField("Stempel");
  EXPECT_FALSE(datum->TimePortion());
  EXPECT_TRUE(stempel->TimePortion());
  // The H and J keys ask this function for the moment, so the expected texts can be fixed.
  datum->Now = FixedMoment;
  stempel->Now = FixedMoment;

  EXPECT_EQ(ScriptWrite(*datum, 8, u"24.12.2025"), 0);
  EXPECT_EQ(table->FieldByName("Datum").AsString(), "2025-12-24");
  EXPECT_TRUE(datum->isModified());
  // Looks for the year alone, which leaves the display format open.
  EXPECT_NE(ScriptRead(*datum, 8).find(u"2025"), std::u16string::npos);
  // No date-time: the error code, the pending text, the value kept.
  unit.PendingError.clear();
  EXPECT_EQ(ScriptWrite(*datum, 8, u"Weihnachten"), -135);
  EXPECT_EQ(unit.PendingError, u"\"Weihnachten\" ist kein g\u00fcltiger Zeitstempel");
  EXPECT_EQ(table->FieldByName("Datum").AsString(), "2025-12-24");
  EXPECT_EQ(ScriptRead(*datum, 0), u"\"Weihnachten\" ist kein g\u00fcltiger Zeitstempel");
  // An empty text is a valid entry and stores null, whereas the unreadable text before it left the
  // old value in place.
  EXPECT_EQ(ScriptWrite(*datum, 8, u""), 0);
  EXPECT_TRUE(table->FieldByName("Datum").IsNull());
  EXPECT_EQ(ScriptRead(*datum, 8), u"");
  table->Post();
  EXPECT_TRUE(Reader()->FieldByName("Datum").IsNull());

  Show();
  // J on a date column is typed as it is; H fills in today.
  datum->setFocus();
  QTest::keyClick(datum, Qt::Key_J);
  EXPECT_TRUE(table->FieldByName("Datum").IsNull());
  EXPECT_TRUE(datum->text().endsWith(QLatin1Char('j'), Qt::CaseInsensitive)) << datum->text().toStdString();
  // Takes away the "j" just typed, so that H meets an empty editor.
  datum->clear();
  QTest::keyClick(datum, Qt::Key_H);
  EXPECT_EQ(table->FieldByName("Datum").AsString(), "2026-03-07");
  stempel->setFocus();
  QTest::keyClick(stempel, Qt::Key_J);
  EXPECT_EQ(table->FieldByName("Stempel").AsString(), "2026-03-07 09:05:04");
  datum->setFocus();
  table->Post();
  std::unique_ptr<data::TCvdTable> reader = Reader();
  EXPECT_EQ(reader->FieldByName("Datum").AsString(), "2026-03-07");
  EXPECT_EQ(reader->FieldByName("Stempel").AsString(), "2026-03-07 09:05:04");

  // Without automatic editing and no record inserted, H is a letter.
  source.AutoEdit = false;
  // The record is being edited but was not inserted, and that is not enough: with AutoEdit off, H
  // still does not fill in today.
  table->Edit();
  datum->setFocus();
  // Puts the cursor at the end without a selection, so that the typed letter becomes the last one
  // and the check on the text's end can find it.
  datum->end(false);
  QTest::keyClick(datum, Qt::Key_H);
  EXPECT_TRUE(datum->text().endsWith(QLatin1Char('h'), Qt::CaseInsensitive)) << datum->text().toStdString();
  EXPECT_EQ(table->FieldByName("Datum").AsString(), "2026-03-07");
  table->Cancel();
}

TEST_F(BoundControls, ThePickersBoundsReadAsTextsAndItsButtonsGoTogether) {
  forms::TLmxDateTimePickerField e;
  auto* picker = Make<TLmxDateTimePicker>(e, "Datum");
  ASSERT_NE(picker, nullptr);
  EXPECT_EQ(picker->GetMinValue(), "");
  picker->SetMinValue("01.01.2020");
  EXPECT_NE(picker->GetMinValue().find("2020"), std::string::npos);
  // An empty text removes the bound. It is then held as 0 and reads as an empty text again.
  picker->SetMinValue("");
  EXPECT_EQ(picker->GetMinValue(), "");
  EXPECT_EQ(picker->MinDate(), 0);
  // A bad text throws here, through the property, while a script write of one returns an error
  // code.
  EXPECT_THROW(picker->SetMaxValue("Ostern"), ELmxPropertyError);
  // The now button is switched off first to show that asking for the today button only switches it
  // on again; switched off afterwards, it stays off.
  picker->SetShowNowButton(false);
  picker->SetShowTodayButtonOnly(true);
  EXPECT_TRUE(picker->ShowNowButton());
  picker->SetShowNowButton(false);
  EXPECT_FALSE(picker->ShowNowButton());

  // Bounds and buttons go back into the element.
  forms::TLmxDateTimePickerField bounded;
  // One bound has a fraction and one has none. The fraction must survive although the picker is
  // bound to a date column.
  bounded.Minimum = 43831.5;
  bounded.Maximum = 46000;
  bounded.ClearButton = 1;
  bounded.NowButton = 0;
  bounded.TimePortion = 0;
  auto* other = Make<TLmxDateTimePicker>(bounded, "Datum");
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->MinDate(), 43831.5);
  // The picker sets its own height, so the element is given the real one before the bytes are
  // compared.
  bounded.Bottom = static_cast<int16_t>(bounded.Top + unit.PixelsToUnitsY(other->height()));
  auto back = other->CreateElement();
  other->WriteProperties(*back);
  EXPECT_EQ(ElementBytes(*back), ElementBytes(bounded));
}

TEST_F(BoundControls, ThePickersDropDownFillsInTodayOrClearsTheField) {
  forms::TLmxDateTimePickerField e;
  e.ClearButton = 1;
  e.NowButton = 1;
  e.TimePortion = 0;
  auto* picker = Make<TLmxDateTimePicker>(e, "Datum");
  ASSERT_NE(picker, nullptr);
  picker->Now = FixedMoment;
  Show();
  picker->OpenDropDown();
  ASSERT_NE(picker->DropDown(), nullptr);
  auto* today = picker->DropDown()->findChild<QPushButton*>("TodayButton");
  ASSERT_NE(today, nullptr);
  EXPECT_NE(picker->DropDown()->findChild<QPushButton*>("NowButton"), nullptr);
  today->click();
  // Lets events still queued from the click run before the drop-down is opened a second time.
  QApplication::processEvents();
  EXPECT_EQ(table->FieldByName("Datum").AsString(), "2026-03-07");
  picker->OpenDropDown();
  ASSERT_NE(picker->DropDown(), nullptr);
  picker->DropDown()->findChild<QPushButton*>("ClearButton")->click();
  EXPECT_TRUE(table->FieldByName("Datum").IsNull());
  // Neither choice is posted; the pending edit is dropped before the table is closed.
  table->Cancel();
}

TEST_F(BoundControls, AComboBoxShowsItsColumnsValuesAndStoresWhatAScriptOrTheUserChooses) {
  forms::TLmxYesNoField yes;
  // This display kind makes a combo box of a yes/no element; left at its default, the same element
  // gives a check box.
  yes.DisplayKind = 1;
  auto* aktiv = Make<TLmxComboBox>(yes, "Aktiv");
  ASSERT_NE(aktiv, nullptr);
  EXPECT_EQ(aktiv->ClassName(), "TLmxDBComboBox");
  EXPECT_TRUE(aktiv->DisplayMode());
  // The element's empty texts show as the usual words.
  EXPECT_EQ(aktiv->ValueList().Lines, (std::vector<std::string>{"False=Nein", "True=Ja"}));
  // The script writes the shown text. The line "True=Ja" leads from it to the stored value, so the
  // column becomes true.
  EXPECT_EQ(ScriptWrite(*aktiv, 8, u"Ja"), 0);
  EXPECT_TRUE(table->FieldByName("Aktiv").AsBoolean());
  EXPECT_EQ(aktiv->currentText(), QStringLiteral("Ja"));
  // A text no line carries stores nothing.
  EXPECT_EQ(ScriptWrite(*aktiv, 8, u"Vielleicht"), 0);
  // The unknown text raised no error either: the code was 0 and the column keeps the true from
  // before.
  EXPECT_TRUE(table->FieldByName("Aktiv").AsBoolean());
  table->Post();
  EXPECT_TRUE(Reader()->FieldByName("Aktiv").AsBoolean());

  forms::TLmxInputField text;
  // This kind gives an additional list: the lines are suggestions, and the column takes other
  // texts as well.
  text.EntryHelpKind = 1;
  text.SetValueListText("Meier\r\nSchulz");
  auto* name = Make<TLmxComboBox>(text, "Name");
  ASSERT_NE(name, nullptr);
  EXPECT_FALSE(name->DisplayMode());
  EXPECT_EQ(name->ValueListMode(), vlmAdditional);
  // The string column clears the list the element had when it was bound;
  // the element's list is read afterwards.
  EXPECT_EQ(name->ValueList().Lines, (std::vector<std::string>{"Meier", "Schulz"}));
  // "Ja" is in neither line of this list and is stored as typed, unlike the unknown text written
  // to the yes/no combo box above.
  EXPECT_EQ(ScriptWrite(*name, 8, u"Ja"), 0);
  EXPECT_EQ(table->FieldByName("Name").AsString(), "Ja");
  // Both controls edit the same record, so the name is taken back here; otherwise it would be
  // posted together with the colour below.
  table->Cancel();

  forms::TLmxSelectionField farbe;
  auto* combo = Make<TLmxComboBox>(farbe, "Farbe");
  ASSERT_NE(combo, nullptr);
  // The field is named before the control has its data source: the
  // enumeration's values come with the data, as the window opens.
  const std::vector<std::string> colours{"rot=rot", "gruen=gruen", "blau=blau"};
  EXPECT_EQ(combo->ValueList().Lines, colours);
  EXPECT_EQ(combo->count(), 3);
  // Unbinding and binding again must build the same list from the column, this time with the data
  // source already there.
  combo->SetDataField("");
  combo->SetDataField("Farbe");
  EXPECT_EQ(combo->ValueList().Lines, (std::vector<std::string>{"rot=rot", "gruen=gruen", "blau=blau"}));
  Show();
  combo->setFocus();
  combo->setCurrentIndex(2);
  // Qt sends `activated` for a user's choice but not for setCurrentIndex, so the test sends it
  // itself. Index 2 is the third line, "blau".
  emit combo->activated(2);
  name->setFocus();
  EXPECT_EQ(table->FieldByName("Farbe").AsString(), "blau");
  table->Post();
  EXPECT_EQ(Reader()->FieldByName("Farbe").AsString(), "blau");
}

TEST_F(BoundControls, TheInspectorsValueListModeAndEmptyFieldResetTheList) {
  forms::TLmxSelectionField e;
  auto* combo = Make<TLmxComboBox>(e, "Farbe");
  ASSERT_NE(combo, nullptr);
  // Set beforehand so that its removal by the exclusive mode can be seen.
  combo->SetOnDblClickAction("Doppelt");
  // Any word but "Zusätzlich" gives the exclusive list and drops the
  // double-click action.
  EXPECT_TRUE(combo->SetValue("ValueListMode", "Irgendwas"));
  EXPECT_EQ(combo->ValueListMode(), vlmExclusive);
  EXPECT_EQ(combo->GetOnDblClickAction(), "");
  // The strings hold one byte per character, with E4 for the umlaut. The escape ends at the "t"
  // because that is no hex digit; a letter from a to f or a digit in that place would be read as
  // part of it.
  EXPECT_TRUE(combo->SetValue("ValueListMode", "Zus\xE4tzlich"));
  EXPECT_EQ(combo->ValueListMode(), vlmAdditional);
  EXPECT_TRUE(combo->DisplayMode());
  combo->SetValue("DataField", "");
  combo->Published().Set("DataField", "");
  EXPECT_FALSE(combo->DisplayMode());
  EXPECT_TRUE(combo->ValueList().Lines.empty());
  // The widget's own items must go along with the value list, or the user could still choose a
  // value of the former column.
  EXPECT_EQ(combo->count(), 0);
}

TEST_F(BoundControls, ExclusiveListsTranslateExactTextsOnly) {
  forms::TLmxInputField e;
  // This kind gives an exclusive list: the combo box cannot be edited and the texts are translated
  // both ways. With no field name the unbound class is made.
  e.EntryHelpKind = 2;
  e.SetValueListText("1=Eins\r\n2=Zwei");
  auto* combo = Make<TLmxComboBox>(e, "");
  ASSERT_NE(combo, nullptr);
  EXPECT_EQ(combo->ClassName(), "TLmxComboBox");
  EXPECT_EQ(combo->ValueListMode(), vlmExclusive);
  EXPECT_FALSE(combo->isEditable());
  EXPECT_EQ(combo->ValueList().DisplayOf("1"), "Eins");
  EXPECT_EQ(combo->ValueList().StoredOf("Eins"), "1");
  // The case differs, so no line matches and the text comes back unchanged.
  EXPECT_EQ(combo->ValueList().StoredOf("eins"), "eins");
  // A range of an integer and a number is written as a number range.
  combo->SetMinValue("1");
  combo->SetMaxValue("2.5");
  auto back = combo->CreateElement();
  combo->WriteProperties(*back);
  auto& input = dynamic_cast<forms::TLmxInputField&>(*back);
  EXPECT_EQ(input.ValidityKind, 2);
  EXPECT_EQ(input.EntryHelpKind, 2);
  EXPECT_EQ(input.ValueListText, "1=Eins\r\n2=Zwei");

  // Three values and two display texts: the values are shown.
  forms::TLmxSelectionField selection;
  // The values and the texts cannot be paired one to one, so each value serves as its own text.
  // The written element must nevertheless keep the two texts it was read with, which the byte
  // comparison below shows.
  selection.Values = {"A", "B", "C"};
  selection.SetValueListText("Eins\r\nZwei");
  auto* shown = Make<TLmxComboBox>(selection, "");
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->ValueList().Lines, (std::vector<std::string>{"A=A", "B=B", "C=C"}));
  auto again = shown->CreateElement();
  shown->WriteProperties(*again);
  selection.Bottom = static_cast<int16_t>(selection.Top + unit.PixelsToUnitsY(shown->height()));
  EXPECT_EQ(ElementBytes(*again), ElementBytes(selection));

  forms::TLmxInputField bad;
  // A kind that the combo box refuses. The control is made directly, so that the exception comes
  // straight from ReadProperties.
  bad.EntryHelpKind = 3;
  TControlCreateArgs args{unit};
  args.Parent = &window;
  // It lives on the stack although it has a parent. That works because it is destroyed at the end
  // of the test and leaves the window's children before TearDown deletes them.
  TLmxComboBox plain(args);
  EXPECT_THROW(plain.ReadProperties(bad), ELmxControlError);
}

TEST_F(BoundControls, ARadioGroupsButtonsComeFromItsEnumerationAndStoreTheChoice) {
  forms::TLmxSelectionField e;
  e.DisplayKind = 4;
  e.Values = {"rot", "gruen", "blau"};
  // The texts are parted by line breaks, so the comma in the second one belongs to its caption.
  e.SetValueListText("Rot\r\nGr\xFCn, hell\r\nBlau");
  e.LineCount = 2;
  auto* group = Make<TLmxRadioGroup>(e, "Farbe");
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->ClassName(), "TLmxDBRadioGroup");
  EXPECT_EQ(group->Captions(), (std::vector<std::string>{"Rot", "Gr\xFCn, hell", "Blau"}));
  EXPECT_EQ(group->Columns(), 2);
  // The column is null, which shows as -1, no button chosen.
  EXPECT_EQ(group->ItemIndex(), -1);

  Show();
  // Button 1 is the second one. The column receives the value "gruen", not the caption.
  QTest::mouseClick(group->Button(1), Qt::LeftButton);
  EXPECT_EQ(table->FieldByName("Farbe").AsString(), "gruen");
  // Script member 15 is the index counted from 0, so 2 chooses the third value, "blau".
  ScriptSet(*group, 15, 2);
  EXPECT_EQ(ScriptGet(*group, 15), 2);
  EXPECT_EQ(table->FieldByName("Farbe").AsString(), "blau");
  table->Post();
  EXPECT_EQ(Reader()->FieldByName("Farbe").AsString(), "blau");
  // Writing -1 takes the choice away and leaves no button checked; the Cancel below brings back
  // the posted "blau", index 2.
  ScriptSet(*group, 15, -1);
  EXPECT_EQ(ScriptGet(*group, 15), -1);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(group->Button(i)->isChecked());
  table->Cancel();
  EXPECT_EQ(ScriptGet(*group, 15), 2);

  auto back = group->CreateElement();
  group->WriteProperties(*back);
  // No height has to be adjusted here: a radio group keeps the height its element gives it.
  EXPECT_EQ(ElementBytes(*back), ElementBytes(e));

  // Bound anew: the enumeration's values; a text column has no buttons;
  // no field, no data source.
  group->SetDataField("Name");
  EXPECT_EQ(group->ButtonCount(), 0);
  group->SetDataField("Farbe");
  // The captions now come from the column's enumeration and replace those the element had given,
  // "Rot" becoming "rot".
  EXPECT_EQ(group->Captions(), (std::vector<std::string>{"rot", "gruen", "blau"}));
  group->SetDataField("");
  EXPECT_EQ(group->ButtonCount(), 0);
  EXPECT_EQ(group->Binding()->DataSource(), nullptr);
}

}  // namespace
}  // namespace cvd::controls

// The lookup edit and the relation edit over a real table with a link and
// a relation column: the lookup table the link column fixes, the value list
// modes, the element errors, the relation's lines and its script member.
#include <gtest/gtest.h>

#include <QtGui/QAction>
#include <QtTest/QTest>
#include <memory>

#include "app/forms/controls/control_factory.h"
#include "app/forms/controls/controls_unit.h"
#include "app/forms/controls/link_edits.h"
#include "app/model/form/mask_element.h"
#include "data/components/table.h"
#include "data/components/testing/components_testing.h"
#include "engine/language/objects/user_stack.h"
#include "platform/db/data_link.h"
#include "platform/db/fields.h"
#include "platform/ui/dbaware/field_binding.h"
#include "platform/ui/testing/fakes.h"

namespace cvd::controls {
namespace {

using data::kCvdFlagNullable;
using data::testing::Column;

// The column keeps the names joined by "/", the edit shows one on each line. The first table goes
// from value to lines, the second from lines to value.
TEST(RelationTexts, ValuesAndLinesConvertBothWays) {
  struct Case { const char* value; const char* lines; };
  const Case shown[] = {{"Meier/Huber/Schmid", "Meier\nHuber\nSchmid"}, {"Meier", "Meier"}, {"", ""}};
  for (const Case& c : shown) EXPECT_EQ(RelationValueToLines(QString::fromUtf8(c.value)), QString::fromUtf8(c.lines));
  // Here the second member is the input and the first the expected result.
  // "Meier\r\n\r\n\r\nHuber" must still give one "/", as an empty entry would be stored as a name
  // without text.
  const Case taken[] = {
      {"Meier/Huber", "Meier\nHuber"},
      {"Meier/Huber", "Meier\n\nHuber"},          // an empty line leaves no empty entry
      {"Meier/Huber", "Meier\r\n\r\n\r\nHuber"},  // nor do several
      {"Meier/Huber", "\nMeier\nHuber\n"},        // nor leading and trailing ones
      {"", "\n\n"},
  };
  for (const Case& c : taken) EXPECT_EQ(RelationLinesToValue(QString::fromUtf8(c.lines)), QString::fromUtf8(c.value)) << c.lines;
}

// Works on two real tables: KUNDEN holds the names, AUFTRAEGE points to them through a link and a
// relation column. After SetUp the orders table stands on its first record, which has both filled
// in; the second has Null in both.
class LinkEdits : public data::testing::TComponentsTest {
 protected:
  void SetUp() override {
    // The base class goes first on the way in and last on the way out, around everything that uses
    // its tables.
    TComponentsTest::SetUp();
    InitControlsUnit(unit, 96);
    unit.Prompts = &prompts;
    const uint8_t n = kCvdFlagNullable;
    TCvdFieldSpec id = Column("Id", ctAutoInc);
    // ExtraText depends on the column type: here it names the column Name, while in the link and
    // relation columns below it names the linked table.
    id.ExtraText = "Name";
    MakeTable({"KUNDEN", 5, {Column("Name", ctString, 20, n), id}, {}});
    TCvdFieldSpec link = Column("Kunde", ctLink, 0, n);
    link.ExtraText = "KUNDEN";
    TCvdFieldSpec rel = Column("Bearbeiter", ctRelation, 0, n);
    rel.ExtraText = "KUNDEN";
    MakeTable({"AUFTRAEGE", 5, {Column("Nr", ctAutoInc), Column("Ort", ctString, 20, n), link, rel}, {}});
    std::unique_ptr<data::TCvdTable> names = Table("KUNDEN");
    names->Open();
    for (const char* w : {"Meier", "Huber", "Schmid"}) names->AppendRecord({db::TVariant(w)});
    names->Close();
    std::unique_ptr<data::TCvdTable> fill = Table("AUFTRAEGE");
    fill->Open();
    // Nr is an auto-increment column, so its place in the record gets an empty variant.
    fill->AppendRecord({db::TVariant(), "Ulm", "Huber", "Meier/Huber/Schmid"});
    fill->AppendRecord({db::TVariant(), "Bonn", db::TVariant(), db::TVariant()});
    // The filling table is closed and a separate one is opened for the test, so the edits read
    // what was really stored.
    fill->Close();
    table = Table("AUFTRAEGE");
    source.SetDataSet(table.get());
    table->Open();
    window.resize(600, 400);
  }
  void TearDown() override {
    // The edits go before the source and table they are bound to. Direct children suffice, because
    // deleting a widget deletes its own children; a deep list would hold pointers already freed.
    for (QWidget* child : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete child;
    source.SetDataSet(nullptr);
    table.reset();
    TComponentsTest::TearDown();
  }
  // The table comes back closed; the caller opens it.
  std::unique_ptr<data::TCvdTable> Table(const char* name) {
    auto t = std::make_unique<data::TCvdTable>();
    t->SetDatabaseName("Test");
    t->SetTableName(name);
    return t;
  }
  // A null data source is allowed and gives a control without a data set.
  ILmxMaskControl* Make(const forms::TLmxMaskElement& e, db::TDataSource* data) {
    TCreateContext c{unit};
    c.Owner = &window;
    c.Parent = &window;
    c.DataSource = data;
    return CreateMaskControl(e, c);
  }
  // Returns null if the factory builds another class, which callers check before use.
  TLmxDBRelationEdit* Relation(uint8_t lineCount, db::TDataSource* data) {
    forms::TLmxRelationField e;
    e.Name = "Bearbeiter";
    e.FieldName = "Bearbeiter";
    e.LineCount = lineCount;
    e.LookupForm = "Kunden";
    e.Comment = "Wer";
    // The box is made large, so that a height set from the line count is not mistaken for the
    // placed one.
    e.Right = 600;
    e.Bottom = 300;
    return dynamic_cast<TLmxDBRelationEdit*>(Make(e, data));
  }
  static std::u16string Read(ILmxMaskControl& c) {
    TUserStack frame;
    int16_t result = 0;
    c.InvokeMember(kMemberRead, 8, result, frame);
    // The text is copied before the buffer is released in the next statement.
    std::u16string text = WideBufferText(frame.Entries[0].Text);
    SetWideBuffer(frame.Entries[0].Text, nullptr);
    return text;
  }
  // Member 8 again, with the text in entry 2; the buffer is released after the call.
  static void Write(ILmxMaskControl& c, const char16_t* text) {
    TUserStack frame;
    int16_t result = 0;
    SetWideBuffer(frame.Entries[2].Text, text);
    c.InvokeMember(kMemberWrite, 8, result, frame);
    SetWideBuffer(frame.Entries[2].Text, nullptr);
  }

  // Declared before the window, so it is destroyed after it.
  TLmxControls unit;
  ui::testing::ScriptedPromptService prompts;
  std::unique_ptr<data::TCvdTable> table;
  db::TDataSource source;
  QWidget window;
};

// The line count decides two things: the height of the box and whether it has a scroll bar. At 3
// the bar is off, at 2 it is on.
TEST_F(LinkEdits, TheRelationShowsALineEachAndTheScrollBarByLineCount) {
  TLmxDBRelationEdit* three = Relation(3, &source);
  ASSERT_NE(three, nullptr);
  EXPECT_EQ(three->toPlainText(), QStringLiteral("Meier\nHuber\nSchmid"));
  EXPECT_EQ(three->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  // The table name comes from the relation column's ExtraText, not from the element, which names
  // just the lookup form.
  EXPECT_EQ(three->LookupTable(), "KUNDEN");
  EXPECT_EQ(three->GetElementType(), "MultiLinkEdit");
  TLmxDBRelationEdit* two = Relation(2, &source);
  EXPECT_EQ(two->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  // A taller box for more lines.
  EXPECT_GT(three->height(), two->height());
  // A Null value shows nothing.
  table->Next();
  // The second record has Null here, and the edit follows the move without a call of its own.
  EXPECT_EQ(three->toPlainText(), QString());
  // Without a data set there is no linked table.
  EXPECT_EQ(Relation(3, nullptr)->LookupTable(), "");
}

TEST_F(LinkEdits, TypedLinesAndScriptTextsReachTheRelationColumn) {
  TLmxDBRelationEdit* edit = Relation(3, &source);
  ASSERT_NE(edit, nullptr);
  // An empty line typed between two names leaves a single "/".
  edit->setFocus();
  // The binding must be in edit mode before the text changes; Exit then carries the text to the
  // field, as leaving the control does.
  ASSERT_TRUE(edit->Binding()->BeginEdit());
  edit->setPlainText(QStringLiteral("Meier\n\nSchmid"));
  ASSERT_TRUE(edit->Binding()->Exit());
  // The text was "Meier", an empty line and "Schmid"; the field gets the two names with one "/"
  // between them.
  EXPECT_EQ(table->FieldByName("Bearbeiter").AsString(), "Meier/Schmid");
  table->Post();
  // Enter is the form's; Ctrl+Enter breaks the line.
  edit->moveCursor(QTextCursor::End);
  // A plain Return leaves the text as it is, while the one with Control adds a break at the
  // cursor, which was moved to the end.
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_EQ(edit->toPlainText(), QStringLiteral("Meier\n\nSchmid"));
  QTest::keyClick(edit, Qt::Key_Return, Qt::ControlModifier);
  EXPECT_EQ(edit->toPlainText(), QStringLiteral("Meier\n\nSchmid\n"));
  // Drops whatever the key presses changed, so the script read below starts from the posted
  // "Meier/Schmid".
  table->Cancel();
  // Script member 8: "/" both ways, and the record is being edited.
  EXPECT_EQ(Read(*edit), u"Meier/Schmid");
  Write(*edit, u"Huber/Schmid");
  EXPECT_EQ(edit->toPlainText(), QStringLiteral("Huber\nSchmid"));
  // No BeginEdit came before: the script write itself puts the record into edit state, and the
  // caller still has to post.
  EXPECT_EQ(table->State(), db::TDataSetState::dsEdit);
  EXPECT_EQ(table->FieldByName("Bearbeiter").AsString(), "Huber/Schmid");
  table->Post();
  // The lookup handler may change the text; the value follows it.
  edit->OnLookup = [](ILmxMaskControl& sender) {
    // The handler changes the editor's text alone. DoLookup takes that text to the field after the
    // handler returns, which the check on the field proves.
    dynamic_cast<TLmxDBRelationEdit&>(sender).setPlainText(QStringLiteral("Meier"));
  };
  edit->DoLookup();
  EXPECT_EQ(table->FieldByName("Bearbeiter").AsString(), "Meier");
  table->Cancel();
}

TEST_F(LinkEdits, TheRelationElementRoundTrips) {
  TLmxDBRelationEdit* edit = Relation(4, &source);
  ASSERT_NE(edit, nullptr);
  // CreateElement supplies an element of the type that fits the edit, and WriteProperties then
  // fills it. The order matters, because WriteProperties refuses an element of a wrong type.
  auto back = edit->CreateElement();
  edit->WriteProperties(*back);
  const auto& field = dynamic_cast<const forms::TLmxRelationField&>(*back);
  EXPECT_EQ(field.FieldName, "Bearbeiter");
  EXPECT_EQ(field.LineCount, 4);
  EXPECT_EQ(field.LookupForm, "Kunden");
  EXPECT_EQ(field.Comment, "Wer");
}

// When the bound column is a link, its own table wins over the element's. The element asks for
// "ANDERE", yet the edit reports "KUNDEN" from the column's ExtraText.
TEST_F(LinkEdits, ALinkColumnFixesTheLookupTable) {
  forms::TLmxLinkField e;
  e.Name = "Kunde";
  e.FieldName = "Kunde";
  e.LookupTable = "ANDERE";
  e.LookupForm = "Kundenliste";
  e.Right = 600;
  e.Bottom = 100;
  auto* edit = dynamic_cast<TLmxDBLookupTableEdit*>(Make(e, &source));
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->text(), QStringLiteral("Huber"));
  EXPECT_TRUE(edit->TableFixedByLink());
  EXPECT_EQ(edit->LookupTable(), "KUNDEN");
  // Setting another table has no effect while the link column fixes it.
  edit->SetLookupTable("ARTIKEL");
  EXPECT_EQ(edit->LookupTable(), "KUNDEN");
  EXPECT_EQ(edit->LookupFormName, "Kundenliste");
  auto back = edit->CreateElement();
  // Type 6 is the link field; the edit over an input element further down creates type 1 instead,
  // so the edit remembers which it was read from.
  ASSERT_EQ(back->ElementType(), 6);
  edit->WriteProperties(*back);
  // The table written back is the column's "KUNDEN" rather than the "ANDERE" that was read.
  EXPECT_EQ(dynamic_cast<forms::TLmxLinkField&>(*back).LookupTable, "KUNDEN");
  // Script member 8 writes the field.
  Write(*edit, u"Schmid");
  EXPECT_EQ(Read(*edit), u"Schmid");
  EXPECT_EQ(table->FieldByName("Kunde").AsString(), "Schmid");
  // The script write left the record in edit state; cancelling it leaves the stored record as it
  // was.
  table->Cancel();
}

// Ort is a plain string column, so nothing fixes the table and the one named in the element holds.
TEST_F(LinkEdits, AnInputElementKeepsItsLookupAndValueListMode) {
  forms::TLmxInputField e;
  e.Name = "Ort";
  e.FieldName = "Ort";
  e.SetLookupTable("KUNDEN");
  // Help kind 4 becomes vlmExclusive and must return as 4.
  e.EntryHelpKind = 4;
  e.LookupColumns = "Name";
  e.LookupIndex = "Name";
  e.LookupFilter = "Name <> ''";
  e.Comment = "Kunden";
  e.Right = 600;
  e.Bottom = 100;
  auto* edit = dynamic_cast<TLmxDBLookupTableEdit*>(Make(e, &source));
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->ValueListMode, vlmExclusive);
  EXPECT_FALSE(edit->TableFixedByLink());
  EXPECT_EQ(edit->LookupTable(), "KUNDEN");
  auto back = edit->CreateElement();
  ASSERT_EQ(back->ElementType(), 1);
  edit->WriteProperties(*back);
  const auto& input = dynamic_cast<const forms::TLmxInputField&>(*back);
  EXPECT_EQ(input.EntryHelpKind, 4);
  EXPECT_EQ(input.LookupTable, "KUNDEN");
  EXPECT_EQ(input.LookupColumns, "Name");
  EXPECT_EQ(input.LookupIndex, "Name");
  EXPECT_EQ(input.LookupFilter, "Name <> ''");
  EXPECT_EQ(input.Comment, "Kunden");
  // Exclusive: disabling takes the button only.
  const bool readOnly = edit->isReadOnly();
  edit->SetLmxEnabled(false);
  EXPECT_FALSE(edit->ButtonEnabled());
  // Compared with the state taken before, since an exclusive edit's text may already be read-only
  // and the check is that disabling does not change it.
  EXPECT_EQ(edit->isReadOnly(), readOnly);
  // Additional: the text too.
  edit->ValueListMode = vlmAdditional;
  edit->SetLmxEnabled(false);
  // In additional mode the value can also be typed, so disabling has to lock the binding, and
  // enabling has to free it again.
  EXPECT_TRUE(edit->Binding()->ReadOnly());
  edit->SetLmxEnabled(true);
  EXPECT_FALSE(edit->Binding()->ReadOnly());
  EXPECT_TRUE(edit->ButtonEnabled());
  // The button raises the lookup event with the control.
  ILmxMaskControl* sender = nullptr;
  edit->OnLookup = [&sender](ILmxMaskControl& s) { sender = &s; };
  // Triggering the action stands in for a click and must lead to the same OnLookup event that
  // DoLookup raises.
  edit->Button()->trigger();
  EXPECT_EQ(sender, edit);
}

// Read-only flag, preset and error text are each edit's own: the lookup
// edit keeps a preset but no validity, and its read-only state is
// LmxEnabled's, not the element's; the relation edit binds the element's
// read-only flag, has no preset, and keeps its error text apart from the
// element. What an edit does not take goes back into the element as read;
// its actions go back as procedures (kind 1), also one read as a link.
TEST_F(LinkEdits, ReadOnlyPresetAndErrorTextAreEachEditsOwn) {
  // Gives both elements the same values, so that differences in the results come from the edits.
  // The relation field can be passed here because it derives from the input field.
  auto guarded = [](forms::TLmxInputField& e) {
    e.ReadOnly = 1;
    e.Preset = "'Ulm'";
    e.ValidityKind = 3;
    e.Constraint = "Ort <> ''";
    e.ErrorMessage = "Ort fehlt";
    // Kind 2 is a link. Both edits are expected to write it back as kind 1 with the text
    // unchanged.
    e.OnChange = {2, "hilfe.htm"};
    e.Right = 600;
    e.Bottom = 100;
  };
  forms::TLmxInputField e;
  e.Name = "Ort";
  e.FieldName = "Ort";
  e.SetLookupTable("KUNDEN");
  e.EntryHelpKind = 3;
  guarded(e);
  auto* lookup = dynamic_cast<TLmxDBLookupTableEdit*>(Make(e, &source));
  ASSERT_NE(lookup, nullptr);
  // The element said read-only, yet the binding stays editable: on this edit LmxEnabled alone
  // governs that state.
  EXPECT_FALSE(lookup->Binding()->ReadOnly());
  EXPECT_EQ(lookup->GetPreset(), "'Ulm'");
  EXPECT_EQ(lookup->GetConstraint(), "");
  EXPECT_EQ(lookup->GetErrorMessage(), "");
  // The setters are accepted and do nothing, so the getters stay empty afterwards.
  lookup->SetErrorMessage("anders");
  lookup->SetConstraint("Ort = 'Bonn'");
  EXPECT_EQ(lookup->GetErrorMessage(), "");
  EXPECT_EQ(lookup->GetConstraint(), "");
  lookup->SetPreset("'Bonn'");
  EXPECT_EQ(lookup->Published().Get("Preset"), "'Bonn'");
  // A property the edit does not support is also missing from the published list, instead of
  // appearing there with an empty value.
  EXPECT_FALSE(lookup->Published().Has("ErrorMessage"));
  EXPECT_FALSE(lookup->Published().Has("Constraint"));
  lookup->SetLmxEnabled(false);
  EXPECT_TRUE(lookup->Binding()->ReadOnly());
  lookup->SetLmxEnabled(true);
  {
    auto back = lookup->CreateElement();
    lookup->WriteProperties(*back);
    const auto& input = dynamic_cast<const forms::TLmxInputField&>(*back);
    // ReadOnly is 1 again although the binding was never locked by it: the value was kept from
    // reading and passed through.
    EXPECT_EQ(input.ReadOnly, 1);
    // The preset is the edit's own, so the changed "'Bonn'" is written, whereas constraint and
    // error text keep what the element held.
    EXPECT_EQ(input.Preset, "'Bonn'");
    EXPECT_EQ(input.ValidityKind, 3);
    EXPECT_EQ(input.Constraint, "Ort <> ''");
    EXPECT_EQ(input.ErrorMessage, "Ort fehlt");
    EXPECT_EQ(input.OnChange, (forms::TLmxMaskAction{1, "hilfe.htm"}));
    // An action that was empty when read stays empty and does not turn into a procedure without a
    // name.
    EXPECT_EQ(input.OnExit, forms::TLmxMaskAction{});
  }

  forms::TLmxRelationField r;
  r.Name = "Bearbeiter";
  r.FieldName = "Bearbeiter";
  r.LineCount = 3;
  guarded(r);
  auto* relation = dynamic_cast<TLmxDBRelationEdit*>(Make(r, &source));
  ASSERT_NE(relation, nullptr);
  // Here the flag does reach the binding, unlike on the lookup edit above.
  EXPECT_TRUE(relation->Binding()->ReadOnly());
  EXPECT_EQ(relation->GetPreset(), "");
  // A relation has no preset, so the setter is without effect and the property is not published.
  relation->SetPreset("'Bonn'");
  EXPECT_EQ(relation->GetPreset(), "");
  EXPECT_FALSE(relation->Published().Has("Preset"));
  EXPECT_EQ(relation->GetConstraint(), "");
  EXPECT_EQ(relation->GetErrorMessage(), "");
  relation->SetErrorMessage("Bearbeiter fehlt");
  // The error text lives in the edit once it is set, but began empty: the element's "Ort fehlt"
  // was not taken over.
  EXPECT_EQ(relation->ErrorMessage, "Bearbeiter fehlt");
  EXPECT_EQ(relation->Published().Get("ErrorMessage"), "Bearbeiter fehlt");
  auto written = [relation] {
    auto back = relation->CreateElement();
    relation->WriteProperties(*back);
    // Ownership passes through release into the new pointer, typed as the input field so that the
    // callers can read its members.
    return std::unique_ptr<forms::TLmxInputField>(dynamic_cast<forms::TLmxInputField*>(back.release()));
  };
  {
    auto field = written();
    EXPECT_EQ(field->ReadOnly, 1);
    EXPECT_EQ(field->Preset, "'Ulm'");
    EXPECT_EQ(field->ValidityKind, 3);
    // The element's text comes back, not the "Bearbeiter fehlt" set on the edit, because the two
    // are kept apart.
    EXPECT_EQ(field->ErrorMessage, "Ort fehlt");
    EXPECT_EQ(field->OnChange, (forms::TLmxMaskAction{1, "hilfe.htm"}));
  }
  // The flag is written from the binding's present state, so unlocking the binding turns the 1
  // into a 0.
  relation->Binding()->SetReadOnly(false);
  EXPECT_EQ(written()->ReadOnly, 0);
}

TEST_F(LinkEdits, WrongElementsAreRefusedWithTheirTexts) {
  // The edit lives on the stack with the window as parent. It is destroyed at the end of the test,
  // before the window, and so leaves the window's list of children in time.
  TControlCreateArgs args{unit};
  args.Parent = &window;
  TLmxLookupTableEdit edit(args);
  forms::TLmxInputField listed;
  // Kinds 3 and 4 are read in the tests above; 2 is refused with an error that names the value
  // list mode.
  listed.EntryHelpKind = 2;
  try {
    edit.ReadProperties(listed);
    // Reached when nothing was thrown, which would otherwise let the test pass without checking
    // the text.
    ADD_FAILURE() << "read";
  } catch (const ELmxControlError& e) {
    EXPECT_STREQ(e.what(), "Ilegal value for ValueListMode in TLmxLookupTableEdit.ReadProperties");
  }
  // A memo field is not an element that this edit can read, so the refusal names the element and
  // not its mode.
  forms::TLmxMemoField memo;
  try {
    edit.ReadProperties(memo);
    ADD_FAILURE() << "read";
  } catch (const ELmxControlError& e) {
    EXPECT_STREQ(e.what(), "Illegal mask element for TLmxLookupTableEdit in method ReadProperties");
  }
  try {
    edit.WriteProperties(memo);
    ADD_FAILURE() << "write";
  } catch (const ELmxControlError& e) {
    EXPECT_STREQ(e.what(), "Illegal mask element for TLmxLookupTableEdit in method ReadProperties");
  }
}

}  // namespace
}  // namespace cvd::controls

// The form editor's property decisions: the edited properties, the macro
// list's order and prefixes, format numbers after the format list changed,
// radio group lines and the form and table list lines.
#include <gtest/gtest.h>

#include "app/forms/design_tools/property_editors.h"

namespace cvd::menuedit {
namespace {

TEST(PropertyEditors, OnlyTheSevenPropertiesByExactName) {
  for (const char* name : {"Font", "Color", "ColorFocused", "Picture", "Glyph", "ValueList", "DataGridColumns"})
    EXPECT_TRUE(FormEditorEditsProperty(QString::fromLatin1(name))) << name;
  for (const char* name : {"font", "COLOR", "Caption", "DataField", ""})
    EXPECT_FALSE(FormEditorEditsProperty(QString::fromLatin1(name))) << name;
}

// The prefix is the module's file name without directory and extension, whether the path uses
// backslashes or slashes.
TEST(PropertyEditors, MacroListSortedAndPrefixedWithTheModuleFileName) {
  EXPECT_EQ(MacroList({}), (QStringList{"", "<Neues Makro>", "<Formel-Assistent>"}));
  TFamilyProcedures other;
  other.Modules = {{"C:\\Projekt\\Lager.mod", {"Zuletzt", "Buchen"}}};
  TFamilyProcedures own;
  own.OwnFamily = true;
  // Procedures of the form's own module carry no prefix, unlike those of the family's other
  // modules.
  own.OwnModuleProcedures = {"Pruefen", "Anlegen"};
  own.Modules = {{"module/Kunden.mod", {"Drucken"}}};
  // The own family is passed last and still has to come out first.
  const QStringList list = MacroList({other, own});
  // Sorting works on the finished text inside a family: "Kunden.Drucken" falls between "Anlegen"
  // and "Pruefen", prefix included.
  EXPECT_EQ(list, (QStringList{"", "<Neues Makro>", "<Formel-Assistent>", "Anlegen", "Kunden.Drucken", "Pruefen",
                               "Lager.Buchen", "Lager.Zuletzt"}));
  // The menu editor's list drops the three fixed entries, the empty one among them, so a list of
  // nothing else becomes empty.
  EXPECT_EQ(MenuEditorMacros(list).first(), QStringLiteral("Anlegen"));
  EXPECT_TRUE(MenuEditorMacros(MacroList({})).isEmpty());
}

// Valid numbers run from 0 to Count - 1. With three formats, 3 and 7 both become 2, and with no
// format left the result is 0 rather than -1.
TEST(PropertyEditors, FormatNumbersBeyondTheCountTakeTheLast) {
  struct Case {
    int No;
    size_t Count;
    int Expected;
  };
  for (const Case& c : {Case{0, 3, 0}, Case{2, 3, 2}, Case{3, 3, 2}, Case{7, 3, 2}, Case{1, 1, 0}, Case{4, 0, 0}})
    EXPECT_EQ(FormatNumberAfterFormatListChange(c.No, c.Count), c.Expected) << c.No << "/" << c.Count;
}

TEST(PropertyEditors, RadioGroupLinesAndListLines) {
  // Each line serves as both halves of its pair, in the order of the lines.
  const auto items = RadioGroupItemsFromLines({"A", "B"});
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0], std::make_pair(QStringLiteral("A"), QStringLiteral("A")));
  EXPECT_EQ(items[1], std::make_pair(QStringLiteral("B"), QStringLiteral("B")));
  // A form line joins element name and bare file name with "=", while a table line is the bare
  // file name, its case kept.
  EXPECT_EQ(FormListLine(QStringLiteral("Karte"), QStringLiteral("C:\\P\\kunden1.frm")), QStringLiteral("Karte=kunden1"));
  EXPECT_EQ(TableListLine(QStringLiteral("daten/KUNDEN.dat")), QStringLiteral("KUNDEN"));
}

}  // namespace
}  // namespace cvd::menuedit

// The form model's operations: format slots, settings from text, the name
// searches and repairs, and copies.
#include <gtest/gtest.h>

#include "app/model/form/lmx_mask.h"
#include "engine/foundation/schema/data_type.h"

namespace cvd::forms {
namespace {

// Puts a new T with the given name on the page, which takes ownership. The returned pointer keeps
// the concrete type and stays good while the page holds the element.
template <typename T>
T* Add(TLmxMaskPage& page, const std::string& name) {
  auto e = std::make_unique<T>();
  e->Name = name;
  return static_cast<T*>(page.AddElement(std::move(e)));
}

TEST(LmxFormats, PointSizesDescriptionsAndSlotNames) {
  TLmxFormat f;
  EXPECT_EQ(f.Name, "Standard");
  EXPECT_EQ(f.Font.Height, -35);
  EXPECT_EQ(f.GetPointSize(), -10);
  // The pairs 10 to 35 and 24 to 85 fit 254 units to the inch: 24 * 254 / 72 is 84.67, rounded to
  // 85. The way back gives 24.09, so both directions have to round.
  f.SetPointSize(-24);
  EXPECT_EQ(f.Font.Height, -85);
  EXPECT_EQ(f.GetPointSize(), -24);

  f.SetPointSize(-10);
  f.Font.FaceName = "Arial";
  // 600 lies between two limits: the description already says fett, while IsBold is still false.
  // 700 satisfies both.
  f.Font.Weight = 600;
  f.Font.Italic = 1;
  f.Font.StrikeOut = 1;
  f.Color = 0x0000FF;
  EXPECT_FALSE(f.IsBold());
  EXPECT_EQ(f.GetDescription(), "Standard (Arial 10 pt, fett, kursiv, durchgestrichen, clRed)");
  f.Font.Weight = 700;
  f.Font.Italic = f.Font.StrikeOut = 0;
  f.Font.Underline = 1;
  f.Color = 0x123456;
  EXPECT_TRUE(f.IsBold());
  EXPECT_EQ(f.GetDescription(), "Standard (Arial 10 pt, fett, unterstrichen, $00123456)");

  // The literals are split after \xDC because the b and e that follow are hex digits and would be
  // read into the escape.
  const std::pair<int, std::string> names[] = {
      {0, "Standard"}, {1, "\xDC" "berschrift 1"}, {6, "\xDC" "berschrift 6"}, {7, "Flie\xDF" "text"},
      {8, "Liste 1"}, {11, "Liste 4"}, {12, "Schriftart 2"}, {13, "Schriftart 3"}};
  for (const auto& [n, name] : names) EXPECT_EQ(FormatSlotName(n), name) << n;
}

TEST(LmxFormats, DefaultSlotsAndTheLogFontCodec) {
  TLmxMask mask;
  mask.InitDefaultFormats();
  ASSERT_EQ(mask.FormatCount(), 8u);
  const int sizes[8] = {10, 24, 18, 14, 12, 10, 8, 8};
  for (size_t i = 0; i < 8; ++i) {
    const TLmxFormat& f = *mask.GetFormat(i);
    EXPECT_EQ(f.Number, i);
    EXPECT_EQ(f.Name, FormatSlotName(static_cast<int>(i)));
    EXPECT_EQ(f.Font.FaceName, "Arial");
    EXPECT_EQ(-f.GetPointSize(), sizes[i]);
    EXPECT_EQ(f.Font.Weight, (i >= 1 && i <= 6) ? 700 : 0);
  }
  TLogFont font = mask.GetFormat(1)->Font;
  font.Italic = 1;
  font.CharSet = 0xEE;
  font.PitchAndFamily = 0x22;
  // Height and weight are stored low byte first: -85 is 0xFFAB in 16 bits and gives AB FF, and 700
  // is 0x02BC and gives BC 02. Single bytes follow from offset 10; the face name starts at 18 and
  // ends with a zero.
  const app::TBlock50 block = font.Encode();
  EXPECT_EQ(block[0], 0xAB);  // -85
  EXPECT_EQ(block[1], 0xFF);
  EXPECT_EQ(block[8], 0xBC);  // 700
  EXPECT_EQ(block[9], 0x02);
  EXPECT_EQ(block[10], 1);
  EXPECT_EQ(block[13], 0xEE);
  EXPECT_EQ(block[17], 0x22);
  EXPECT_EQ(std::string(block.begin() + 18, block.begin() + 23), "Arial");
  EXPECT_EQ(block[23], 0);
  EXPECT_EQ(TLogFont::Decode(block), font);
}

TEST(LmxMaskSettings, SetMaskPropertyByName) {
  TLmxMask mask;
  for (int i = 0; i < 3; ++i) mask.AddPage(std::make_unique<TLmxMaskPage>());
  // Starting from 5 shows that the setting itself writes 0 and does not just leave a default in
  // place.
  mask.TabFormat = 5;
  mask.SetMaskProperty("TabFormat", "3");
  EXPECT_EQ(mask.TabFormat, 0);
  mask.SetMaskProperty("showtabs", "true");
  EXPECT_EQ(mask.ShowTabs, 0xFFFF);
  // Property names match in any letter case, but the text "ja" does not count as true and switches
  // the tabs off.
  mask.SetMaskProperty("SHOWTABS", "ja");
  EXPECT_EQ(mask.ShowTabs, 0);
  mask.SetMaskProperty("WIDTH", "2000");
  mask.SetMaskProperty("height", "700");
  for (const auto& p : mask.Pages) {
    EXPECT_EQ(p->Width, 2000);
    EXPECT_EQ(p->Height, 700);
  }
  mask.SetMaskProperty("TablePage", "-1");
  EXPECT_EQ(mask.TablePage, -1);
  // Text that is no number throws before anything is stored, so the earlier table page and page
  // widths survive.
  EXPECT_THROW(mask.SetMaskProperty("TABLEPAGE", "x1"), EFormError);
  EXPECT_THROW(mask.SetMaskProperty("WIDTH", ""), EFormError);
  EXPECT_EQ(mask.TablePage, -1);
  EXPECT_EQ(mask.GetPage(0)->Width, 2000);
  mask.SetMaskProperty("OnOpen", "Start()");
  mask.SetMaskProperty("ONAFTERLEAVE", "Ende()");
  mask.SetMaskProperty("ValidityCondition", "$Nr > 0");
  mask.SetMaskProperty("VALIDITYERRORMESSAGE", "Nummer fehlt");
  // An unknown property name is passed over without an exception.
  mask.SetMaskProperty("Farbe", "rot");
  EXPECT_EQ(mask.OnOpen, "Start()");
  EXPECT_EQ(mask.OnAfterLeave, "Ende()");
  EXPECT_EQ(mask.ValidityCondition, "$Nr > 0");
  EXPECT_EQ(mask.ValidityErrorMessage, "Nummer fehlt");
}

TEST(LmxMaskNames, FindElementReachesPageControlsAndSubForms) {
  TLmxMask mask;
  TLmxMaskPage& page = *mask.AddPage(std::make_unique<TLmxMaskPage>());
  Add<TLmxLabelElement>(page, "Kopf");
  auto* control = Add<TLmxPageControlElement>(page, "Register");
  control->Pages.push_back(std::make_unique<TLmxMaskPage>());
  control->Pages.push_back(std::make_unique<TLmxMaskPage>());
  auto* inTab = Add<TLmxInputField>(*control->Pages[1], "Strasse");
  // The connection field already has a form when it is created, so the test just adds a page to
  // it. The search has to descend into tabs and into such sub-forms.
  auto* sub = Add<TLmxConnectionField>(page, "Positionen");
  TLmxMaskPage& subPage = *sub->Form->AddPage(std::make_unique<TLmxMaskPage>());
  auto* inSub = Add<TLmxMemoField>(subPage, "Notiz");

  EXPECT_EQ(mask.FindElement("KOPF"), page.GetElement(0));
  EXPECT_EQ(mask.FindElement("strasse"), inTab);
  EXPECT_EQ(mask.FindElement("NOTIZ"), inSub);
  EXPECT_EQ(mask.FindElement("Nichts"), nullptr);
}

TEST(LmxMaskNames, UniqueAndNormalizedNames) {
  TLmxMask mask;
  TLmxMaskPage& page = *mask.AddPage(std::make_unique<TLmxMaskPage>());
  auto* first = Add<TLmxLabelElement>(page, "");
  auto* second = Add<TLmxLabelElement>(page, "");
  // The blank in this name becomes an underscore. For "Plz Ort" that would give a name already
  // taken, so it falls back to the type's base name and a number.
  auto* blank = Add<TLmxInputField>(page, "Kunden Nr");
  auto* taken = Add<TLmxInputField>(page, "Plz_Ort");
  auto* clash = Add<TLmxInputField>(page, "Plz Ort");
  auto* valid = Add<TLmxInputField>(page, "Ok_1");
  EXPECT_EQ(mask.UniqueElementName(*first), "Beschriftung1");
  mask.NormalizeElementNames();
  EXPECT_EQ(first->Name, "Beschriftung1");
  EXPECT_EQ(second->Name, "Beschriftung2");
  EXPECT_EQ(blank->Name, "Kunden_Nr");
  EXPECT_EQ(taken->Name, "Plz_Ort");
  EXPECT_EQ(clash->Name, "Alphanummerisch1");
  EXPECT_EQ(valid->Name, "Ok_1");
  auto* third = Add<TLmxLabelElement>(page, "");
  // With Beschriftung1 and Beschriftung2 in use after normalizing, the nameless third label is
  // offered the next free number.
  EXPECT_EQ(mask.UniqueElementName(*third), "Beschriftung3");
}

TEST(LmxMaskCopies, AssignMaskAndCloneCopyEverything) {
  TLmxMask source;
  source.InitDefaultFormats();
  source.SetCustomColor(3, 0x00ABCDEF);
  source.OnEnter = "Rein()";
  source.ShowTabs = 0xFFFF;
  source.MenuFilter.NoFilter = false;
  source.AccelFilter.NoFilter = false;
  source.AccelFilter.Items.push_back({5, 0x41, 8, ""});
  auto group = std::make_unique<TLmxGroupPage>();
  group->GroupText = "Gruppe";
  // Transient is not part of a copy: after AssignMask the group page has it empty, although the
  // two dumps are equal.
  group->Transient = "nie gespeichert";
  TLmxMaskPage& page = *source.AddPage(std::move(group));
  Add<TLmxLabelElement>(page, "L")->Caption = "Hallo";
  auto* picture = Add<TLmxPictureField>(page, "Bild");
  picture->ClickAction = {2, "http://x"};

  TLmxMask copy;
  // This page must be replaced and not added to: after the assignment the copy has one page, the
  // source's.
  copy.AddPage(std::make_unique<TLmxMaskPage>());
  copy.AssignMask(source);
  EXPECT_EQ(DumpMask(copy), DumpMask(source));
  EXPECT_EQ(copy.GetCustomColor(3), 0x00ABCDEFu);
  EXPECT_EQ(copy.PageCount(), 1u);
  EXPECT_EQ(static_cast<TLmxGroupPage*>(copy.GetPage(0))->Transient, "");

  const auto clone = picture->Clone();
  const auto* clonedPicture = dynamic_cast<TLmxPictureField*>(clone.get());
  ASSERT_NE(clonedPicture, nullptr);
  EXPECT_EQ(clonedPicture->Name, "Bild");
  EXPECT_EQ(clonedPicture->ClickAction, picture->ClickAction);
  TLmxLabelElement other;
  EXPECT_THROW(other.CopyFrom(*picture), EFormError);
}

TEST(LmxElementTypes, DefaultTypesBaseNamesAndLegacyPatterns) {
  // The 128 flag is ignored in the look-up, so a flagged memo still gives 9; dtUnknown and 20 have
  // no element type and give 0.
  const std::pair<int, int> defaults[] = {
      {dtString, 1},   {dtInteger, 1},  {dtSmallInt, 1}, {dtFloat, 1},      {dtByte, 1},
      {dtTime, 1},     {dtWideString, 1}, {dtLargeInt, 1}, {dtGuid, 1},     {dtBoolean, 3},
      {dtDate, 7},     {dtDateTime, 7}, {dtMemo, 9},     {dtWideMemo, 9},   {dtEnum, 4},
      {dtAutoInc, 8},  {dtLink, 6},     {dtBlob, 2},     {dtRelation, 10},  {dtUnknown, 0},
      {20, 0},         {dtMemo | 128, 9}, {dtBlob | 128, 2}};
  for (const auto& [column, element] : defaults) EXPECT_EQ(DefaultElementType(column), element) << column;
  EXPECT_EQ(ElementBaseName(-3), "Beschriftung");
  EXPECT_EQ(ElementBaseName(-15), "DatumZeit");
  EXPECT_EQ(ElementBaseName(5), "Radio");
  EXPECT_EQ(ElementBaseName(-7), "Subreport");
  for (int type = -16; type <= 10; ++type) {
    if (type == 0 || type == -7) continue;
    const auto e = CreateMaskElement(type);
    ASSERT_NE(e, nullptr) << type;
    // Two numbers create an element that reports another type: 5 gives one of type 4, and -15 one
    // of type 7. ElementType therefore need not equal the number asked for.
    EXPECT_EQ(e->ElementType(), type == 5 ? 4 : (type == -15 ? 7 : type));
  }

  // A semicolon makes the next character literal, and letters or digits that would act as pattern
  // signs are escaped, so L9 becomes \L\9. In "?@!" the three signs turn into L, C and >C<.
  const std::pair<const char*, const char*> patterns[] = {
      {"##.##", "00.00"},   {">", "\\>"},        {"&&", ">LL<"},     {";#", "\\#"},
      {"?@!", "LC>C<"},     {";!", "\\!"},       {"L9", "\\L\\9"}, {"a:b/c_", "\\a\\:b\\/\\c\\_"},
      {"\\", "\\\\"},     {";x", "\\x"}};
  for (const auto& [legacy, edit] : patterns) EXPECT_EQ(ConvertLegacyPattern(legacy), edit) << legacy;
}

}  // namespace
}  // namespace cvd::forms

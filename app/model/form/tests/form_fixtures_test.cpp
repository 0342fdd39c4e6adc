// The hand-encoded form files of every version 43 to 59 (written by
// data/make_frm.py from the stored layout, not by this library): each reads
// with the values its version rules give, writes as version 59 and reads
// back equal, and the version 59 form writes back byte for byte.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "app/model/form/form_file.h"

namespace cvd::forms {
namespace {

const std::string kDataDir = CVD_TEST_DATA_DIR;

std::vector<uint8_t> FixtureBytes(const std::string& name) {
  std::ifstream in(kDataDir + "/" + name, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

std::string FixturePath(int version) { return kDataDir + "/form_v" + std::to_string(version) + ".frm"; }

template <typename T>
T& Get(const TLmxMask& mask, const std::string& name) {
  auto* e = dynamic_cast<T*>(mask.FindElement(name));
  if (!e) throw std::runtime_error("no element " + name);
  return *e;
}

void CollectTypes(const TLmxMask& mask, std::set<int>& types) {
  for (const auto& page : mask.Pages)
    for (const auto& e : page->Elements) {
      types.insert(e->ElementType());
      for (TLmxMaskPage* inner : e->InnerPages())
        for (const auto& ie : inner->Elements) types.insert(ie->ElementType());
      if (e->InnerMask()) CollectTypes(*e->InnerMask(), types);
    }
}

TEST(FormFixtures, EveryVersionReadsAndRoundTripsThroughVersion59) {
  std::set<int> types;
  for (int v = 43; v <= 59; ++v) {
    SCOPED_TRACE(v);
    TLmxMask mask;
    ASSERT_EQ(ReadFormFile(mask, FixturePath(v)), v);
    CollectTypes(mask, types);
    const auto bytes = FormFileBytes(mask, FixturePath(v));
    TLmxMask again;
    EXPECT_EQ(ReadFormBytes(again, bytes, FixturePath(v)), 59);
    EXPECT_EQ(DumpMask(again), DumpMask(mask));
    if (v == 59) {
      EXPECT_EQ(bytes, FixtureBytes("form_v59.frm"));
    }

    // Reading the elements' part of the rules.
    EXPECT_EQ(mask.PageCount(), 3u);
    EXPECT_EQ(mask.GetPage(2)->Kind, 5);
    EXPECT_EQ(static_cast<TLmxGroupPage*>(mask.GetPage(1))->GroupText, "Gruppentext");
    EXPECT_EQ(mask.GridStep, 8 + v % 3);
    EXPECT_EQ(mask.ToolbarFlag, v >= 57 ? 0 : (v > 43 ? 1 : 0));
    EXPECT_EQ(mask.TablePage, -1);
    EXPECT_EQ(mask.OnAfterLeave, "Danach()");
    EXPECT_EQ(mask.MenuFilter.NoFilter, v % 2 == 0);
    EXPECT_EQ(Get<TLmxFormattedTextElement>(mask, "Fliesstext").Lines.size(), 2u);
    EXPECT_EQ(Get<TLmxFormattedTextElement>(mask, "Fliesstext").Lines[0].size(), 256u);
    EXPECT_EQ(Get<TLmxInputField>(mask, "Zahl").IntMin, kNoIntegerBound);
    EXPECT_EQ(Get<TLmxInputField>(mask, "Zahl").Comment, v >= 45 ? "Kommentar" : "");
    const auto& memo = Get<TLmxMemoField>(mask, "Notiz");
    EXPECT_EQ(memo.PlainText, v >= 46 ? 0 : 1);
    EXPECT_EQ(memo.WantReturns, v >= 55 ? 1 : 0);
    EXPECT_EQ(memo.FocusColor, v >= 55 ? 0x00C0FFC0u : 0x00FFFFFFu);
    EXPECT_EQ(Get<TLmxInputField>(mask, "Zahl").FocusColor, v >= 55 ? kClWindow : 0x00FFFFFFu);
    const auto& control = Get<TLmxPageControlElement>(mask, "Register");
    EXPECT_EQ(control.TabFlag, v >= 49 ? 0 : 0xFFFF);
    EXPECT_EQ(control.WholePage, v >= 56 ? 1 : 0);
    EXPECT_EQ(control.Kept, v >= 58 ? 0xDEADBEEFu : 0u);
    EXPECT_NE(mask.FindElement("Innen2"), nullptr);
    const auto& sub = Get<TLmxConnectionField>(mask, "Unterform");
    EXPECT_EQ(sub.SecondColor, v >= 48 ? kClBtnFace : kClWindow);
    EXPECT_EQ(sub.FormName, v >= 57 ? "PosForm" : "Form");
    EXPECT_EQ(sub.Action.Text, v >= 50 ? "Sub()" : "");
    EXPECT_NE(mask.FindElement("SubLabel"), nullptr);
    EXPECT_EQ(Get<TLmxTimerElement>(mask, "Uhr").Enabled, 1);
    EXPECT_EQ(Get<TLmxLineElement>(mask, "Strich").Direction, 2);
    // The names: a blank becomes "_" below version 59.
    EXPECT_NE(mask.FindElement("Kunden_Nr"), nullptr);
    EXPECT_EQ(mask.FindElement("Kunden Nr"), nullptr);
    // Aliases come back as the type their class holds.
    if (v < 59) {
      EXPECT_EQ(Get<TLmxSelectionField>(mask, "Funk").ElementType(), 4);
      EXPECT_EQ(Get<TLmxSelectionField>(mask, "Funk").DisplayKind, 4);
      EXPECT_EQ(Get<TLmxDateTimePickerField>(mask, "Alt").ElementType(), 7);
    }
    // Yes/no alignments of the oldest forms are mirrored.
    EXPECT_EQ(Get<TLmxYesNoField>(mask, "Aktiv").Alignment, v <= 43 ? 2 : 0);
    // The linked logo holds the full path in memory.
    EXPECT_EQ(Get<TLmxLogoField>(mask, "LogoLink").FileName, kDataDir + "/bilder/logo.bmp");
  }
  // Every element type but the one that is none (-7), and the two aliases
  // that read as 4 and 7.
  std::set<int> expected;
  for (int t = -16; t <= 10; ++t)
    if (t != 0 && t != -7 && t != -15 && t != 5) expected.insert(t);
  EXPECT_EQ(types, expected);
}

TEST(FormFixtures, LegacyPatternsOfVersion43) {
  TLmxMask mask;
  ReadFormFile(mask, FixturePath(43));
  const std::pair<const char*, const char*> cases[] = {
      {"Muster0", "00.00"}, {"Muster1", "\\>"}, {"Muster2", ">LL<"}, {"Muster3", "\\#"}};
  for (const auto& [name, mask_text] : cases)
    EXPECT_EQ(Get<TLmxInputField>(mask, name).Pattern, mask_text) << name;
  TLmxMask later;
  ReadFormFile(later, FixturePath(44));
  EXPECT_EQ(later.FindElement("Muster0"), nullptr);
}

TEST(FormFixtures, EmbeddedPicturesAreKeptVerbatimAndTheElementsAfterThemRead) {
  TLmxMask mask;
  ReadFormFile(mask, FixturePath(59));
  const std::pair<const char*, const char*> logos[] = {
      {"LogoGif", "logo.gif"}, {"LogoJpg", "logo.jpg"}, {"LogoWmf", "logo.wmf"},
      {"LogoEmf", "logo.emf"}, {"LogoBmp", "logo.bmp"}};
  for (const auto& [name, file] : logos) {
    const auto& logo = Get<TLmxLogoField>(mask, name);
    EXPECT_EQ(logo.PictureKind, kPictureEmbedded);
    EXPECT_EQ(logo.PictureBytes, FixtureBytes(file)) << name;
    EXPECT_EQ(logo.Action.Text, "http://logo");
  }
  // The element right after the last logo, and the rest of the page.
  const TLmxMaskPage& page = *mask.GetPage(0);
  size_t at = 0;
  while (page.GetElement(at)->Name != "LogoEmf") ++at;
  EXPECT_EQ(page.GetElement(at + 1)->Name, "LogoLeer");
  EXPECT_EQ(page.GetElement(at + 2)->Name, "Uhr");
  EXPECT_EQ(page.GetElement(page.ElementCount() - 1)->Name, "Unterform");

  TLmxMask old;
  ReadFormFile(old, FixturePath(53));
  EXPECT_EQ(Get<TLmxLogoField>(old, "LogoBmp").Format, "bmp");
  EXPECT_EQ(Get<TLmxLogoField>(old, "LogoBmp").PictureBytes, FixtureBytes("logo.bmp"));
}

}  // namespace
}  // namespace cvd::forms

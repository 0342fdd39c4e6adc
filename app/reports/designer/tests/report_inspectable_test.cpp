// The inspector's adapters of report objects: the unit conversion, the
// labels, value words and lists as tables, the filters of the band types,
// and the stores that have a twist (frame lines, the double line's fill,
// the data set prefix, the memo's alignment bits, the data field's lines).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/reports/designer/report_inspectable.h"
#include "platform/os/text_codec.h"

namespace cvd::reports {
namespace {

using namespace cvd::report;

// The inspector's side, through the one adapter it uses, in the report's
// own texts.
QString Q(const std::string& ansi) { return QString::fromStdString(os::AnsiToUtf8(ansi)); }
// The way back from the inspector's Unicode to the report's ANSI bytes, so expected texts can be
// written with single-byte escapes such as \xFC.
std::string A(const QString& text) { return os::Utf8ToAnsi(text.toStdString()); }
// Lists the properties as the inspector would, after the adapter's filter. Published().Names(),
// used for other views below, bypasses the inspector's side and gives the names straight from the
// adapter.
std::vector<std::string> Shown(ui::ILmxInspectable& o) {
  std::vector<std::string> names;
  for (const QString& name : ui::TInspectableSource(o).Properties()) names.push_back(A(name));
  return names;
}
std::string ShownValue(ui::ILmxInspectable& o, const std::string& p) { return A(ui::TInspectableSource(o).Value(Q(p))); }
std::string Label(ui::ILmxInspectable& o, const std::string& p) { return A(ui::TInspectableSource(o).Caption(Q(p))); }
// Asks whether the inspector would offer the property's own editor, such as the one for the font.
bool External(ui::ILmxInspectable& o, const std::string& p) {
  return ui::TInspectableSource(o).ExternalEditorEnabled(Q(p));
}
// Goes the way of a typed entry and reports whether it was accepted. It differs from calling
// SetValue on the adapter, which some tests do to reach value words directly.
bool Store(ui::ILmxInspectable& o, const std::string& p, const std::string& v) {
  return ui::TInspectableSource(o).SetValue(Q(p), Q(v)).Accepted();
}

// A minimal designer for the adapters to talk to. It counts change reports, offers two data set
// names without their prefix, and hands out a page that is null until a test sets one.
class TLink : public IfrDesignerLink {
 public:
  int modified = 0;
  TfrPage* page = nullptr;
  void ReportModified() override { ++modified; }
  std::vector<std::string> DataSetNames() const override { return {"ARTIKEL", "KUNDEN"}; }
  TfrPage* CurrentPage() const override { return page; }
};

TEST(ReportInspectable, UnitsConvertBothWaysRoundingHalvesToEven) {
  // One millimetre is 3.6 units and one inch 91.44. So 9 units are 2.5 mm and become 2, while 27
  // units are 7.5 mm and become 8: a half goes to the even neighbour. 91 units are 0.995 inch and
  // show as 1.
  struct {
    double Units;
    int Unit, Shown;
  } shown[] = {{36, kUnitMillimetres, 10}, {36, kUnitReport, 36},  {9, kUnitMillimetres, 2},  // 2.5 → 2
               {27, kUnitMillimetres, 8},  {1829, kUnitInches, 20}, {91, kUnitInches, 1},
               {-36, kUnitMillimetres, -10}, {2.5, kUnitReport, 2}};
  for (const auto& s : shown) EXPECT_EQ(ToDisplayUnit(s.Units, s.Unit), s.Shown) << s.Units << "/" << s.Unit;
  // The way back rounds as well: 11 mm are 39.6 units, stored as 40, and 10 inches are 914.4,
  // stored as 914. A value can thus change slightly on a round trip.
  struct {
    double Value;
    int Unit, Stored;
  } stored[] = {{25, kUnitMillimetres, 90}, {11, kUnitMillimetres, 40}, {1, kUnitInches, 91},
                {10, kUnitInches, 914},     {7, kUnitReport, 7},        {0, kUnitInches, 0}};
  for (const auto& s : stored) EXPECT_EQ(FromDisplayUnit(s.Value, s.Unit), s.Stored) << s.Value << "/" << s.Unit;
}

TEST(ReportInspectable, MemoPublishesItsPropertiesUnderGermanLabels) {
  TLink link;
  TfrMemoView memo;
  // In millimetres these bounds are 10, 20, 50 and 5, which is where the expected "10" for Left
  // and "50" for Width come from.
  memo.SetBounds(36, 72, 180, 18);
  TfrMemoViewAsInspectable a(link, memo, kUnitMillimetres);
  EXPECT_EQ(Shown(a), (std::vector<std::string>{"ElementType", "Name", "AlignInBand", "DataField", "DisplayFormat",
                                                 "FillColor", "FrameColor", "FrameWidth", "FrameLines", "FrameStyle",
                                                 "Left", "Top", "Width", "Height", "Alignment", "CanGrow",
                                                 "VAlignment", "Font"}));
  // Read-only refers to typing in the inspector: FrameStyle and Alignment are read-only here, yet
  // SetValue with a word from their list changes them. Tag and flBottom are in the table for their
  // labels, although neither is among the properties shown above.
  struct {
    const char* Property;
    const char* Label;
    TButtonType Button;
    bool ReadOnly, External;
  } rows[] = {
      {"ElementType", "ElementType", TButtonType::btNone, true, false},
      {"AlignInBand", "AusrichtungImBereich", TButtonType::btDropDown, false, false},
      {"DataField", "Formel", TButtonType::btDialog, true, true},
      {"DisplayFormat", "Format", TButtonType::btDialog, true, true},
      {"FillColor", "F\xFCllfarbe", TButtonType::btDialog, true, true},
      {"FrameColor", "Rahmenfarbe", TButtonType::btDialog, true, true},
      {"FrameWidth", "Rahmenbreite", TButtonType::btNone, false, false},
      {"FrameLines", "Rahmenlinien", TButtonType::btNone, false, false},
      {"FrameStyle", "Linienart", TButtonType::btDropDown, true, false},
      {"Left", "Links", TButtonType::btNone, false, false},
      {"Top", "Oben", TButtonType::btNone, false, false},
      {"Width", "Breite", TButtonType::btNone, false, false},
      {"Height", "H\xF6he", TButtonType::btNone, false, false},
      {"Alignment", "Textausrichtung", TButtonType::btDropDown, true, false},
      {"VAlignment", "VertikaleAusrichtung", TButtonType::btDropDown, true, false},
      {"CanGrow", "H\xF6heAnpassen", TButtonType::btNone, false, false},
      {"Font", "Schriftart", TButtonType::btDialog, false, true},
      {"flBottom", "Unten", TButtonType::btNone, false, false},
      {"Tag", "Tag", TButtonType::btNone, false, false},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(Label(a, r.Property), r.Label) << r.Property;
    EXPECT_EQ(a.GetButtonType(r.Property), r.Button) << r.Property;
    EXPECT_EQ(a.GetReadOnly(r.Property), r.ReadOnly) << r.Property;
    EXPECT_EQ(External(a, r.Property), r.External) << r.Property;
  }
  // Tag has a label and a button type but is kept out of the list by the filter.
  EXPECT_FALSE(a.Filter("Tag"));
  EXPECT_EQ(ShownValue(a, "ElementType"), "Text");
  EXPECT_EQ(ShownValue(a, "Left"), "10");
  EXPECT_EQ(ShownValue(a, "Width"), "50");
  EXPECT_EQ(ShownValue(a, "CanGrow"), "True");

  // The edge case of the unit: typing 25 mm stores 90 units.
  EXPECT_TRUE(Store(a, "Left", "25"));
  EXPECT_EQ(memo.x, 90);
  // An accepted entry reports the change to the designer once.
  EXPECT_EQ(link.modified, 1);
  // A text that is no number is refused and leaves the old position of 90 units in place.
  EXPECT_FALSE(Store(a, "Left", "zehn"));
  EXPECT_EQ(memo.x, 90);
  // ElementType is derived from the kind of view, so it cannot be stored even with a word that
  // names another kind.
  EXPECT_FALSE(Store(a, "ElementType", "Band"));
}

TEST(ReportInspectable, ViewAdaptersPublishTheirSetsAndLabels) {
  TLink link;
  TfrLineView line;
  TfrLineViewAsInspectable l(link, line, kUnitReport);
  EXPECT_EQ(l.Published().Names(), (std::vector<std::string>{"ElementType", "Name", "AlignInBand", "CanGrow",
                                                          "FrameColor", "FrameWidth", "FrameStyle", "Top", "Left",
                                                          "Width", "Height"}));
  // A line adapter relabels the frame properties it shares with the memo: FrameColor reads
  // "Rahmenfarbe" there and "Farbe" here.
  EXPECT_EQ(Label(l, "FrameColor"), "Farbe");
  EXPECT_EQ(Label(l, "FrameWidth"), "Dicke");
  EXPECT_EQ(ShownValue(l, "ElementType"), "Line");

  TfrSubReportView sub;
  TfrSubReportViewAsInspectable s(link, sub, kUnitReport);
  EXPECT_EQ(s.Published().Names(),
            (std::vector<std::string>{"ElementType", "Name", "AlignInBand", "Left", "Top", "Width", "Height"}));

  TfrMemoView rich;
  // Turns a plain memo object into an add-in view of the given class name. The C++ type stays
  // TfrMemoView, so the adapter cannot be chosen by that type alone.
  RestoreViewClass(rich, gtAddIn, "TfrRichView");
  // Picks the adapter that fits the view. The cast below checks the choice, since the returned
  // pointer does not tell which one it is.
  auto r = CreateViewAdapter(link, rich, kUnitReport);
  ASSERT_NE(dynamic_cast<TfrRichViewAsInspectable*>(r.get()), nullptr);
  EXPECT_EQ(r->GetElementType(), "FormatText");
  EXPECT_EQ(Label(*r, "CanGrow"), "H\xF6heAnpassen");

  TfrPictureView picture;
  auto p = CreateViewAdapter(link, picture, kUnitReport);
  ASSERT_NE(dynamic_cast<TfrPictureViewAsInspectable*>(p.get()), nullptr);
  EXPECT_EQ(Label(*p, "Picture"), "Bild");
  EXPECT_EQ(Label(*p, "ShowMode"), "Anzeige");
  EXPECT_EQ(ShownValue(*p, "Picture"), "(Leer)");
  // A single byte is no picture, but the shown word depends on whether there are bytes and not on
  // what they hold.
  picture.Picture.Bytes = {1};
  EXPECT_EQ(ShownValue(*p, "Picture"), "(Bild)");
  EXPECT_TRUE(p->GetReadOnly("Picture"));
  EXPECT_EQ(p->GetButtonType("Picture"), TButtonType::btDialog);

  // ShowMode over the stretched and keep-ratio flags.
  struct {
    // The literal with \xDF is split before "eAnpassen" because e is a hex digit and would
    // otherwise be read as part of the escape.
    const char* Label;
    int Flags;
  } modes[] = {{"Original", 0}, {"Gr\xF6\xDF" "eAnpassen", flStretched | flPictKeepRatio},
               {"SeitenAnpassen", flStretched}};
  // The rows build on each other. The second sets both flags, so the third has to clear
  // flPictKeepRatio again and not just set flStretched.
  for (const auto& m : modes) {
    EXPECT_TRUE(p->SetValue("ShowMode", m.Label));
    EXPECT_EQ(picture.Flags, m.Flags) << m.Label;
    EXPECT_EQ(ShownValue(*p, "ShowMode"), m.Label);
  }
  EXPECT_EQ(p->GetValuesList("ShowMode"), kShowModeLabels);
}

TEST(ReportInspectable, EnumerationsReadAsGermanWords) {
  TLink link;
  TfrMemoView memo;
  TfrMemoViewAsInspectable a(link, memo, kUnitReport);
  // The words are looked up by the stored number, 0 to 7, so the order of the labels is part of
  // the meaning: "Unten" is at index 5 and is stored as 5 below.
  for (int v = 0; v < 8; ++v) {
    memo.Align = v;
    EXPECT_EQ(ShownValue(a, "AlignInBand"), kAlignInBandLabels[static_cast<size_t>(v)]);
  }
  EXPECT_EQ(kAlignInBandLabels, (std::vector<std::string>{"Keine", "Links", "Rechts", "Zentriert", "Breite", "Unten",
                                                          "Oben", "Aufgelegt"}));
  EXPECT_TRUE(a.SetValue("AlignInBand", "Unten"));
  EXPECT_EQ(memo.Align, 5);
  // The return value does not tell whether the word was known: it is true here although Align
  // keeps its 5.
  EXPECT_TRUE(a.SetValue("AlignInBand", "irgendwo"));
  EXPECT_EQ(memo.Align, 5) << "another text changes nothing";

  EXPECT_EQ(a.GetValuesList("FrameStyle"), (std::vector<std::string>{"Linie", "Striche", "Punkte", "StrichPunkt",
                                                                     "StrichPunktPunkt", "DoppelLinie"}));
  EXPECT_TRUE(a.SetValue("FrameStyle", "Punkte"));
  EXPECT_EQ(memo.FrameStyle, 2);
  EXPECT_EQ(ShownValue(a, "FrameStyle"), "Punkte");
  // Unlike AlignInBand, an unknown word does not keep the old style but resets it to 0.
  EXPECT_TRUE(a.SetValue("FrameStyle", "Wellen"));
  EXPECT_EQ(memo.FrameStyle, 0) << "another text sets a plain line";

  // Horizontal alignment in bits 1 and 2, vertical in 8 and 16.
  struct {
    const char* Property;
    const char* Label;
    int Bits;
  } aligns[] = {{"Alignment", "Rechts", frtaRight},        {"Alignment", "Zentriert", frtaCenter},
                {"Alignment", "Links", 0},                 {"VAlignment", "Unten", frtaDown},
                {"VAlignment", "Zentriert", frtaMiddle},   {"VAlignment", "Oben", 0}};
  for (const auto& al : aligns) {
    // Refilled for each row with bits on both axes, so that setting one word has to clear the old
    // bits of its axis. From this start "Links" must leave no horizontal bit, while frtaMiddle and
    // frtaDown stay.
    memo.Alignment = frtaWidth | frtaMiddle | frtaDown;
    EXPECT_TRUE(a.SetValue(al.Property, al.Label));
    // Selects the bits of the axis under test; the complement is used two lines on to check that
    // the rest is unchanged.
    const int mask = std::string(al.Property) == "Alignment" ? frtaHorzMask : (frtaMiddle | frtaDown);
    EXPECT_EQ(memo.Alignment & mask, al.Bits) << al.Property << " " << al.Label;
    EXPECT_EQ(memo.Alignment & ~mask, (frtaWidth | frtaMiddle | frtaDown) & ~mask) << "the other axis stays";
  }
  memo.Alignment = frtaRight | frtaDown;
  EXPECT_EQ(ShownValue(a, "Alignment"), "Rechts");
  EXPECT_EQ(ShownValue(a, "VAlignment"), "Unten");
  // "Mitte" is not one of the words, the known one being "Zentriert". It falls back to left
  // alignment and is still reported as set.
  EXPECT_TRUE(a.SetValue("Alignment", "Mitte"));
  EXPECT_EQ(ShownValue(a, "Alignment"), "Links");
}

TEST(ReportInspectable, FrameLinesDataFieldAndTheDoubleLine) {
  TLink link;
  TfrMemoView memo;
  TfrMemoViewAsInspectable a(link, memo, kUnitMillimetres);
  // The entry uses the internal names, while the inspector shows the same set as "[Links,Unten]".
  // The mask is stored as a sum of bits, here 4 + 2.
  EXPECT_TRUE(Store(a, "FrameLines", "[flLeft,flBottom]"));
  EXPECT_EQ(memo.FrameTyp, frbLeft | frbBottom);
  EXPECT_EQ(memo.FrameTyp, 4 + 2);
  EXPECT_EQ(a.Published().Get("FrameLines"), "[flLeft,flBottom]");
  EXPECT_EQ(ShownValue(a, "FrameLines"), "[Links,Unten]");
  // One unknown name refuses the whole entry, and the mask keeps its earlier lines.
  EXPECT_FALSE(Store(a, "FrameLines", "[flDiagonal]"));
  EXPECT_EQ(memo.FrameTyp, frbLeft | frbBottom);

  // The frame width is converted like a position: 18 units / 3.6 are 5 mm.
  memo.FrameWidth = 18;
  EXPECT_EQ(ShownValue(a, "FrameWidth"), "5");

  memo.Memo = {"[KUNDEN.Name]", "[KUNDEN.Ort]"};
  // The lines of the memo are joined with CR LF for display, with none after the last.
  EXPECT_EQ(ShownValue(a, "DataField"), "[KUNDEN.Name]\r\n[KUNDEN.Ort]");
  // The way back splits at CR LF, and the line break at the end does not produce an empty third
  // line.
  a.SetDataField("Hallo\r\nWelt\r\n");
  EXPECT_EQ(memo.Memo, (std::vector<std::string>{"Hallo", "Welt"}));

  // Without fill and with a black frame, the double line brings a white
  // fill; once double, or with a fill or a coloured frame, it does not.
  struct {
    // In the first row all conditions hold and the fill becomes white. The second row starts from
    // style 5, the double line itself, and the other two each break one condition, so the fill
    // stays as it was.
    uint32_t Fill, Frame;
    int Style;
    uint32_t FillAfter;
  } doubles[] = {{clNone, clBlack, 0, clWhite},
                 {clNone, clBlack, 5, clNone},
                 {0xC0C0C0, clBlack, 0, 0xC0C0C0},
                 {clNone, 0x0000FF, 0, clNone}};
  for (const auto& d : doubles) {
    memo.FillColor = d.Fill;
    memo.FrameColor = d.Frame;
    memo.FrameStyle = d.Style;
    EXPECT_TRUE(a.SetValue("FrameStyle", "DoppelLinie"));
    EXPECT_EQ(memo.FillColor, d.FillAfter);
    EXPECT_EQ(memo.FrameStyle, 5);
  }

  // The editors: DataField and the colours raise their events.
  int calls = 0;
  // The handler reports through changed whether it altered something, and CallEditor returns true
  // after it set that.
  a.OnEditDataField = [&](TfrInspectable&, bool& changed) {
    ++calls;
    changed = true;
  };
  bool enableDefault = true;
  EXPECT_TRUE(a.CallEditor("DataField", enableDefault));
  // False tells the caller that the event has handled the edit. Where no handler is set, the flag
  // ends up as true again and CallEditor returns false.
  EXPECT_FALSE(enableDefault);
  EXPECT_FALSE(a.CallEditor("FillColor", enableDefault)) << "no editor set";
  EXPECT_FALSE(a.CallEditor("Font", enableDefault));
  EXPECT_TRUE(enableDefault);
  EXPECT_EQ(calls, 1);
}

TEST(ReportInspectable, BandsShowTheirTypeFilterByItAndStripTheDataSetPrefix) {
  TLink link;
  TfrPage page;
  // The list for ChildBand is drawn from the designer's current page, so the link needs one before
  // that list is asked for.
  link.page = &page;
  auto& band = page.Add(std::make_unique<TfrBandView>());
  auto& child = page.Add(std::make_unique<TfrBandView>());
  child.BandType = TfrBandType::btChild;
  child.Name = "Unter1";
  TfrBandViewAsInspectable a(link, band, kUnitMillimetres);

  // Indexed by the number of the band type, as is the table of filters below. A type inserted in
  // the middle of the enumeration shifts both.
  const char* labels[] = {"Report Titel (Prolog)", "ReportZusammenfassung (Epilog)", "Seitenkopf", "Seitenfuss",
                          "KopfbereichHauptdaten", "Hauptdaten", "FussbereichHauptdaten", "KopfbereichDetaildaten",
                          "Detaildaten", "FussbereichDetaildaten", "KopfbereichUnterdetaildaten", "Unterdetaildaten",
                          "FussbereichUnterdetaildaten", "\xDC" "berlagerterBereich", "Spaltenkopf", "Spaltenfuss",
                          "Gruppenkopf", "Gruppenfuss", "KopfbereichKreuzdaten", "Kreuzdaten",
                          "FussbereichKreuzdaten", "Unterformular", "Kein"};
  // Which of DataSet, ChildBand, GroupCondition, NewPageAfter each type shows.
  const char* shows[] = {"-c-n", "-c-n", "-c--", "----", "-c--", "dc-n", "-c-n", "-c--", "dc-n", "-c-n", "-c-n",
                         "dc-n", "-c-n", "-c--", "-c--", "-c--", "-cgn", "-c--", "-c--", "dc--", "-c--", "-c--",
                         "-c--"};
  // One adapter serves for all types, so it has to read the band's type at each call and not
  // remember it. Index 16, "Gruppenkopf", gives "-cgn" and is the one type that shows the group
  // condition; index 3, "Seitenfuss", shows none of the four.
  for (int t = 0; t < kBandTypeCount; ++t) {
    band.BandType = static_cast<TfrBandType>(t);
    EXPECT_EQ(ShownValue(a, "BandType"), labels[t]) << t;
    const std::string got = std::string(a.Filter("DataSet") ? "d" : "-") + (a.Filter("ChildBand") ? "c" : "-") +
                            (a.Filter("GroupCondition") ? "g" : "-") + (a.Filter("NewPageAfter") ? "n" : "-");
    EXPECT_EQ(got, shows[t]) << labels[t];
  }
  struct {
    const char* Property;
    const char* Label;
  } names[] = {{"BandType", "Bereichstyp"},      {"ChildBand", "Unterbereich"},
               {"Columns", "Spaltenzahl"},       {"ColumnGap", "Spaltenabstand"},
               {"ColumnWidth", "Spaltenbreite"}, {"DataSet", "Datenquelle"},
               {"GroupCondition", "Gruppierungsbedingung"}, {"NewPageAfter", "Seitenvorschub"},
               {"Height", "H\xF6he"}};
  // After the loop the band has the last type, "Kein", whose filter hides DataSet and
  // NewPageAfter. Labels, values and stores still work for them: the filter decides about the
  // listing alone.
  for (const auto& n : names) EXPECT_EQ(Label(a, n.Property), n.Label);
  EXPECT_TRUE(a.GetReadOnly("DataSet"));
  EXPECT_EQ(a.GetButtonType("DataSet"), TButtonType::btDropDown);
  EXPECT_EQ(a.GetButtonType("GroupCondition"), TButtonType::btDialog);

  // The stored name carries the prefix FR_, which is removed for display and put back on storing,
  // so "ARTIKEL" becomes "FR_ARTIKEL".
  band.DataSet = "FR_KUNDEN";
  EXPECT_EQ(ShownValue(a, "DataSet"), "KUNDEN");
  a.Published().Set("DataSet", "ARTIKEL");
  EXPECT_EQ(band.DataSet, "FR_ARTIKEL");
  EXPECT_EQ(a.GetValuesList("DataSet"), (std::vector<std::string>{"ARTIKEL", "KUNDEN"}));
  // Lists the page's bands of type btChild by name. The adapter's own band is on the same page but
  // has another type and is left out.
  EXPECT_EQ(a.GetValuesList("ChildBand"), (std::vector<std::string>{"Unter1"}));
  EXPECT_TRUE(Store(a, "ColumnGap", "5"));
  // 5 mm * 3.6 = 18 units.
  EXPECT_EQ(band.ColumnGap, 18);
  EXPECT_TRUE(Store(a, "NewPageAfter", "True"));
  // Masked, because Flags also has room for other bits that this property does not concern.
  EXPECT_EQ(band.Flags & flBandNewPageAfter, flBandNewPageAfter);
}

TEST(ReportInspectable, PageShowsMarginsPaperAndOrientation) {
  TLink link;
  TfrPage page;
  // The second value is the top margin and the fourth the bottom one: 72 / 3.6 = 20 mm and 18 /
  // 3.6 = 5 mm, as the table below expects.
  page.pgMargins = {36, 72, 36, 18};
  TfrPageAsInspectable a(link, page, kUnitMillimetres);
  EXPECT_EQ(Shown(a), (std::vector<std::string>{"ColumnGap", "Columns", "MarginBottom", "MarginLeft", "MarginRight",
                                                 "MarginTop", "Orientation", "PaperFormat", "MarginsAdjust"}));
  struct {
    const char* Property;
    const char* Label;
    const char* Value;
  } rows[] = {{"Columns", "Spaltenzahl", "1"},           {"ColumnGap", "Spaltenabstand", "0"},
              {"MarginBottom", "SeitenrandUnten", "5"},  {"MarginLeft", "SeitenrandLinks", "10"},
              {"MarginRight", "SeitenrandRechts", "10"}, {"MarginTop", "SeitenrandOben", "20"},
              {"Orientation", "Ausrichtung", "Hochformat"},
              {"MarginsAdjust", "Seitenr\xE4nderAnpassen", "False"}};
  for (const auto& r : rows) {
    EXPECT_EQ(Label(a, r.Property), r.Label);
    EXPECT_EQ(ShownValue(a, r.Property), r.Value) << r.Property;
  }
  // A page has no name to show, unlike the views, whose adapters list one.
  EXPECT_FALSE(a.Filter("Name"));
  EXPECT_EQ(a.GetButtonType("PaperFormat"), TButtonType::btDropDown);
  EXPECT_EQ(a.GetValuesList("Orientation"), (std::vector<std::string>{"Hochformat", "Querformat"}));
  EXPECT_EQ(a.GetValuesList("PaperFormat").size(), PaperList().size());
  const std::string a4 = a.Published().Get("PaperFormat");
  EXPECT_FALSE(a4.empty());

  EXPECT_TRUE(a.SetValue("Orientation", "Querformat"));
  EXPECT_EQ(page.pgOr, TPrinterOrientation::poLandscape);
  // The page refuses an unknown word with false, whereas AlignInBand on a memo accepts it without
  // effect.
  EXPECT_FALSE(a.SetValue("Orientation", "Schief"));
  EXPECT_TRUE(Store(a, "MarginTop", "25"));
  EXPECT_EQ(page.pgMargins.Top, 90);
  EXPECT_TRUE(Store(a, "MarginsAdjust", "True"));
  // MarginsAdjust is the reverse of UseMargins: "True" stores false, and the page's initial true
  // was shown as "False" above.
  EXPECT_FALSE(page.UseMargins);
  const std::string other = PaperList()[0].Name;
  EXPECT_TRUE(Store(a, "PaperFormat", other));
  EXPECT_EQ(page.pgSize, PaperList()[0].Code);
  // Accepted as an entry but without effect, so the return value alone does not show that a paper
  // was found.
  EXPECT_TRUE(Store(a, "PaperFormat", "Papyrus"));
  EXPECT_EQ(page.pgSize, PaperList()[0].Code) << "an unknown name keeps the paper";
  // A code that is not in the paper list is shown as an empty text; the stored number is not
  // replaced.
  page.pgSize = 4711;
  EXPECT_EQ(ShownValue(a, "PaperFormat"), "");
  bool enableDefault = false;
  // Orientation has no editor event, so the call returns false and sets the flag to true, which
  // was false before.
  EXPECT_FALSE(a.CallEditor("Orientation", enableDefault));
  EXPECT_TRUE(enableDefault);
}

}  // namespace
}  // namespace cvd::reports

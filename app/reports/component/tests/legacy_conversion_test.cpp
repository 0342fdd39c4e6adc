// Version-43 report files: the legacy layout is read field by field and
// converted into one page of bands and views.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "app/reports/component/hv_report.h"
#include "platform/db/data_link.h"
#include "platform/db/testing/mem_dataset.h"
#include "platform/image/picture_kind.h"
#include "platform/print/canvas.h"
#include "platform/report/engine/engine.h"

namespace cvd::reports {
namespace {

using namespace cvd::report;

// Loads hand-made version 43 files through ThvReport and compares the converted report with a text
// dump worked out in advance. The fixture class binds a fresh report for each test, and the tests
// then cover a full conversion, a background picture, damaged input and repeated loading. A second
// group calls the static mapping functions for paper, units, frames, alignment and picture modes
// directly, without a file. The last test runs a converted report on the real engine over an
// in-memory data set and looks for texts on the prepared pages.
std::vector<uint8_t> LegacyFixture(const std::string& name) {
  std::ifstream in(std::string(CVD_TEST_DATA_DIR) + "/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Worked out by hand from make_ber.py: margins 100/150 (0.1 mm) are 36/54
// units, bands start at the top margin and follow one unit apart, element
// boxes are rounded corner by corner. Bands start with the first- and
// last-page flags (48), which a page header gives up the first of.
constexpr const char* kConvertedFixture =
    "report title=\"\" doublePass=0\n"
    "page 0 paper=9 2970x2100 or=0 margins=36,54,36,54 columns=2 gap=18\n"
    "  TfrBandView typ=2 \"Band1\" (36,54,684,54) flags=32 frame=0/1/0 fill=1fffffff btPageHeader\n"
    "  TfrMemoView typ=0 \"Titel\" (36,54,360,36) flags=0 frame=2/1/0 fill=1fffffff"
    " font=Times New Roman/14/3/80/0 align=2\n"
    "    | Kundenliste\n"
    "  TfrBandView typ=2 \"Band3\" (36,109,684,36) flags=48 frame=0/1/0 fill=1fffffff btGroupHeader"
    " group=[KUNDEN.Ort]\n"
    "  TfrMemoView typ=0 \"Ort\" (36,109,288,29) flags=1 frame=15/1/0 fill=1fffffff font=Arial/10/0/0/0 align=1\n"
    "    | [KUNDEN.Ort]\n"
    "  TfrBandView typ=2 \"Band4\" (36,146,684,144) flags=50 frame=0/1/0 fill=1fffffff btMasterData\n"
    "  TfrMemoView typ=0 \"Name\" (36,146,180,18) flags=0 frame=0/1/1fffffff fill=c0c0c0 font=Arial/10/0/0/0"
    " align=0\n"
    "    | [KUNDEN.Name]\n"
    "  TfrMemoView typ=0 \"Nr\" (216,146,72,18) flags=0 frame=15/2/0 fill=1fffffff font=Arial/10/0/0/0 align=1\n"
    "    | [Kunden.Nr]\n"
    "  TfrMemoView typ=0 \"Notiz\" (36,168,324,50) flags=1 frame=2/2/0 fill=1fffffff font=Arial/10/0/0/0"
    " align=0\n"
    "    | [KUNDEN.Notiz]\n"
    "  TLmxPictureView typ=10 \"Foto\" (396,146,144,108) flags=5 frame=0/1/1fffffff fill=1fffffff"
    " pictureKind=0 picture=0B\n"
    "    | [KUNDEN.Bild]\n"
    "  TfrLineView typ=4 \"Quer\" (396,206,100,99) flags=0 frame=8/1/ff fill=1fffffff\n"
    "  TfrLineView typ=4 \"Hoch\" (612,146,36,108) flags=0 frame=4/2/ff000000 fill=1fffffff\n"
    "  TfrMemoView typ=0 \"Verweis\" (36,222,108,14) flags=1 frame=15/1/0 fill=1fffffff font=Arial/10/0/0/0"
    " align=2\n"
    "    | [Seite]\n"
    "  TfrMemoView typ=0 \"Text\" (36,240,216,43) flags=1 frame=0/1/1fffffff fill=1fffffff"
    " font=Arial/10/0/0/0 align=0\n"
    "    | Zeile 1\n"
    "    | Zeile 2\n"
    "  TfrMemoView typ=0 \"Kasten\" (288,218,72,65) flags=1 frame=15/1/0 fill=1fffffff font=Arial/10/0/0/0"
    " align=0\n"
    "  TLmxPictureView typ=10 \"Logo\" (630,146,72,36) flags=1 frame=0/1/1fffffff fill=1fffffff"
    " pictureKind=0 picture=62B\n"
    "  TfrMemoView typ=0 \"Art\" (630,200,72,18) flags=0 frame=0/1/1fffffff fill=1fffffff font=Arial/10/0/0/0"
    " align=2\n"
    "    | [KUNDEN.Art]\n"
    "  TfrBandView typ=2 \"Band5\" (36,291,684,29) flags=48 frame=0/1/0 fill=1fffffff btReportSummary\n"
    "  TfrMemoView typ=0 \"Schluss\" (36,291,216,22) flags=0 frame=0/1/1fffffff fill=1fffffff"
    " font=Arial/10/0/0/0 align=0\n"
    "    | Ende der Liste\n";

// Member order matters here: report_ is declared before hv_, so hv_ is destroyed first and can
// still take its callbacks off a living report.
class LegacyConversion : public ::testing::Test {
 protected:
  void SetUp() override {
    hv_.SetReport(&report_);
    // Set before loading, because the conversion writes this name in front of fields that carry no
    // table of their own, as in [KUNDEN.Name].
    hv_.PrimaryTableName = "KUNDEN";
  }
  TfrReport report_;
  ThvReport hv_;
};

TEST_F(LegacyConversion, HandMadeFixtureConvertsToTheExpectedModel) {
  hv_.LoadFromBytes(LegacyFixture("legacy_v43.ber"), "/berichte/alt.ber");
  // The whole model is compared as one string, so a change in any dumped position, flag, font or
  // memo line fails here.
  EXPECT_EQ(DumpReport(report_), kConvertedFixture);
  EXPECT_EQ(report_.FileName, "/berichte/alt.ber");

  // The legacy fields are kept as read.
  EXPECT_EQ(hv_.LegacyName, "Alt");
  EXPECT_EQ(hv_.LegacyWord1, 1);
  EXPECT_EQ(hv_.LegacyPaperWidth, 2970u);
  EXPECT_EQ(hv_.LegacyPaperHeight, 2100u);
  EXPECT_EQ(hv_.LegacyColumns, 2);
  EXPECT_EQ(hv_.SortOrder, "Name");
  EXPECT_EQ(hv_.Selection, "Ort = 'Berlin'");
  EXPECT_EQ(hv_.Color, 0x00FFFFFFu);
  ASSERT_EQ(hv_.Variables.size(), 2u);
  EXPECT_EQ(hv_.Variables[1].Name, "Zaehler");
  EXPECT_EQ(hv_.Variables[0].Flag, 1);
  EXPECT_TRUE(hv_.BackgroundPicture.Bytes.empty());
  // The layout as read has five pages, while the dump shows a single page with four bands: Band1,
  // Band3, Band4 and Band5.
  EXPECT_EQ(hv_.LegacyLayout.PageCount(), 5u);

  // The conversion happens once: saved, it is an ordinary report.
  const std::vector<uint8_t> saved = hv_.SaveToBytes();
  TfrReport again;
  ThvReport hv2;
  hv2.SetReport(&again);
  // SaveToBytes writes the current version number, so this load takes the ordinary path and not
  // the conversion. That is also why hv2 needs no primary table name: the field names are already
  // complete in the memos.
  hv2.LoadFromBytes(saved, "neu.ber");
  EXPECT_EQ(DumpReport(again), kConvertedFixture);
  EXPECT_EQ(hv2.SortOrder, "Name");
  EXPECT_EQ(hv2.SaveToBytes(), saved);
}

// The expected dump is the one of the file without a picture. If the reader took one byte too many
// or too few for the picture, the fields behind it would shift and the dump would differ.
TEST_F(LegacyConversion, BackgroundPictureIsReadAndNotPlaced) {
  hv_.LoadFromBytes(LegacyFixture("legacy_v43_background.ber"), "b.ber");
  EXPECT_EQ(hv_.BackgroundPicture.Kind, cvd::image::kKindBitmap);
  EXPECT_EQ(hv_.BackgroundPicture.Bytes.size(), 62u);
  EXPECT_EQ(DumpReport(report_), kConvertedFixture) << "the picture is not placed, and the fields after it read";
}

TEST_F(LegacyConversion, UnknownBackgroundKindStopsTheReading) {
  // A try block instead of EXPECT_THROW, because the text is compared as well as the type. FAIL
  // returns from the test, so a load that succeeds does not pass unnoticed.
  try {
    hv_.LoadFromBytes(LegacyFixture("legacy_v43_badpicture.ber"), "c.ber");
    FAIL();
  } catch (const EReportFileError& e) {
    EXPECT_STREQ(e.what(), "Hintergrundbild f\xFCr Bericht kann noch nicht erzeugt werden");
  }
  // LoadFromBytes clears the report again before it rethrows an error of the legacy branch.
  EXPECT_EQ(report_.PageCount(), 0u);
}

TEST_F(LegacyConversion, EveryTruncationIsAnErrorAndAnEmptyReport) {
  const std::vector<uint8_t> bytes = LegacyFixture("legacy_v43.ber");
  // Starts at 8, the bare header. For this version an empty body is an error, unlike versions 59
  // and 60, where the header alone opens as one empty page.
  for (size_t size = 8; size < bytes.size(); size += 1) {
    // Gives the report a page before each load, so the count of 0 below proves that the failed
    // load emptied it.
    report_.AddPage();
    // The base class is expected because the legacy branch rethrows whatever runtime error its
    // reading raised, not just EReportFileError.
    EXPECT_THROW(hv_.LoadFromBytes(std::span(bytes.data(), size), "t.ber"), std::runtime_error) << size;
    EXPECT_EQ(report_.PageCount(), 0u) << size;
  }
}

TEST_F(LegacyConversion, ReadingTwiceDoesNotKeepTheFirstPages) {
  hv_.LoadFromBytes(LegacyFixture("legacy_v43.ber"), "a.ber");
  hv_.LoadFromBytes(LegacyFixture("legacy_v43.ber"), "a.ber");
  // Layout pages appended to those of the first load would make this 10.
  EXPECT_EQ(hv_.LegacyLayout.PageCount(), 5u);
  EXPECT_EQ(DumpReport(report_), kConvertedFixture);
}

// ----- the mappings, as tables -------------------------------------------------

TEST(LegacyMappings, PaperTableHasTheSeventeenSizes) {
  struct TRow {
    int width, height, code;
  };
  // Width and height are in tenths of a millimetre. The order of the rows counts too, since the
  // table is compared index by index.
  const TRow expected[] = {
      {2970, 4200, 8},  {2100, 2970, 9},  {1480, 2100, 11}, {2500, 3540, 12}, {1820, 2570, 13}, {2150, 2750, 15},
      {1100, 2200, 27}, {1620, 2290, 28}, {3240, 4580, 29}, {2290, 3240, 30}, {1140, 1620, 31}, {1140, 2290, 32},
      {2500, 3530, 33}, {1760, 2500, 34}, {1760, 1250, 35}, {1100, 2300, 36}, {1000, 1480, 43},
  };
  const auto table = LegacyPaperTable();
  // An ASSERT, because the loop below indexes expected with the size of the table.
  ASSERT_EQ(table.size(), std::size(expected));
  for (size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].Width, expected[i].width) << i;
    EXPECT_EQ(table[i].Height, expected[i].height) << i;
    EXPECT_EQ(table[i].Code, expected[i].code) << i;
    // PaperCodeOf answers the position in PaperList() here, not the row of the legacy table.
    // Starting at -1 shows that it was set, and the check for 0 or more comes before the cast to
    // size_t, where a negative value would turn into a huge index.
    int index = -1;
    EXPECT_EQ(ThvReport::PaperCodeOf(expected[i].width, expected[i].height, index), expected[i].code);
    ASSERT_GE(index, 0);
    EXPECT_EQ(PaperList()[static_cast<size_t>(index)].Code, expected[i].code);
    EXPECT_EQ(ThvReport::PaperCodeOf(expected[i].height, expected[i].width, index), expected[i].code)
        << "either order";
  }
  int index = -1;
  // Sizes are told apart to the tenth of a millimetre: 2500 x 3530 gives 33, while 2500 x 3540 in
  // the table above gives 12.
  EXPECT_EQ(ThvReport::PaperCodeOf(2500, 3530, index), 33) << "not 42";
  EXPECT_EQ(ThvReport::PaperCodeOf(2970, 2100, index), 9);
  // A size that is in no row answers the custom code, and the index still points at a usable entry
  // of PaperList().
  EXPECT_EQ(ThvReport::PaperCodeOf(1234, 5678, index), kCustomPaper);
  EXPECT_EQ(PaperList()[static_cast<size_t>(index)].Code, kCustomPaper);
}

TEST(LegacyMappings, UnitsAreThreePointSixPerMillimetreRoundedHalfToEven) {
  struct TRow {
    double value;
    int units;
  };
  // 0.1 mm x 0.36: 12.5 -> 4.5 -> 4, 37.5 -> 13.5 -> 14, 1278 -> 460.08.
  for (const TRow& r : {TRow{0, 0}, {100, 36}, {150, 54}, {12.5, 4}, {37.5, 14}, {62.5, 22}, {1278, 460},
                        {333, 120}, {2970, 1069}, {-100, -36}}) {
    // The two halves that tell the rounding rules apart are 12.5 and 62.5: 62.5 x 0.36 is 22.5 and
    // gives 22, where rounding half up would give 23 and, for 12.5, 5. 37.5 gives 14 under both
    // rules. 2970 becomes 1069.2 and so 1069.
    EXPECT_EQ(ThvReport::LegacyUnits(r.value), r.units) << r.value;
  }
}

TEST(LegacyMappings, FramesFillsAlignmentsOrientationsAndPictureModes) {
  struct TFrameRow {
    int kind, lines;
    double width;
    uint32_t color;
  };
  // Kinds -1 and 0 draw no lines and take the colour clNone. 6 and 8 are the double-width forms of
  // 5 and 7. The values 9 and -5 get the same frame as 1, so an unexpected kind still gives a full
  // frame instead of an error.
  for (const TFrameRow& r : {TFrameRow{-1, 0, 1.0, clNone}, {0, 0, 1.0, clNone}, {1, 15, 1.0, clBlack},
                             {5, 15, 1.0, clBlack}, {6, 15, 2.0, clBlack}, {7, 2, 1.0, clBlack},
                             {8, 2, 2.0, clBlack}, {9, 15, 1.0, clBlack}, {-5, 15, 1.0, clBlack}}) {
    TfrMemoView memo;
    ThvReport::ApplyLegacyFrame(memo, 0x123456, r.kind);
    EXPECT_EQ(memo.FrameTyp, r.lines) << r.kind;
    EXPECT_EQ(memo.FrameWidth, r.width) << r.kind;
    EXPECT_EQ(memo.FrameColor, r.color) << r.kind;
    EXPECT_EQ(memo.FillColor, 0x123456u);
  }
  // Two exact values stand for no fill. A set high byte alone does not decide it: 0xFF00000F
  // further down passes through unchanged.
  for (const uint32_t none : {0xFF000000u, 0xFE000000u}) {
    TfrMemoView memo;
    ThvReport::ApplyLegacyFrame(memo, none, 0);
    EXPECT_EQ(memo.FillColor, clNone);
  }
  TfrMemoView system;
  ThvReport::ApplyLegacyFrame(system, 0xFF00000F, 0);
  EXPECT_EQ(system.FillColor, 0xFF00000Fu) << "other colours are used as they are";

  // The values 3 and -1 lie outside the three known alignments and fall back to left.
  const std::pair<int, int> alignments[] = {{0, frtaLeft}, {1, frtaCenter}, {2, frtaRight}, {3, frtaLeft},
                                            {-1, frtaLeft}};
  for (const auto& [legacy, memo] : alignments) EXPECT_EQ(ThvReport::LegacyAlignment(legacy), memo) << legacy;

  EXPECT_EQ(ThvReport::LegacyOrientation(2), TPrinterOrientation::poLandscape);
  for (const int other : {0, 1, 3}) EXPECT_EQ(ThvReport::LegacyOrientation(other), TPrinterOrientation::poPortrait);

  struct TModeRow {
    int mode, before, after;
  };
  // The starting flags are chosen so that cleared bits show as well as set ones. Mode 0 takes 5 to
  // 4, so bit 1 goes and bit 4 stays; mode 1 takes 0 to 5; mode 2 takes both 4 and 0 to 1; mode 3
  // leaves 4 alone.
  for (const TModeRow& r : {TModeRow{0, 5, 4}, {1, 0, 5}, {2, 4, 1}, {2, 0, 1}, {3, 4, 4}}) {
    TLmxPictureView view;
    view.Flags = r.before;
    ThvReport::ApplyLegacyPictureMode(view, r.mode);
    EXPECT_EQ(view.Flags, r.after) << r.mode << " from " << r.before;
  }
}

TEST_F(LegacyConversion, FieldsKeepTheirTableAndOthersTakeThePrimaryTable) {
  // Replaces the name given in SetUp and has to come before the load, since the conversion writes
  // it into the memos. "Name" had no table in the file and follows it; "Nr" names Kunden itself
  // and does not.
  hv_.PrimaryTableName = "AUFTRAEGE";
  hv_.LoadFromBytes(LegacyFixture("legacy_v43.ber"), "a.ber");
  TfrPage& page = report_.Page(0);
  EXPECT_EQ(page.FindObject("Name")->Memo, std::vector<std::string>{"[AUFTRAEGE.Name]"});
  EXPECT_EQ(page.FindObject("Nr")->Memo, std::vector<std::string>{"[Kunden.Nr]"});
  // Views of the band that holds them, the band view first.
  EXPECT_EQ(page.BandOf(*page.FindObject("Name")), page.FindObject("Band4"));
}

// The converted report runs on the report engine: its data band over the
// report's main data set, its fields found as "Table.Field" through the
// data set "FR_" + table, the page header kept off the first page and a
// new page after every record.
TEST(LegacyReportRun, ConvertedFixturePrepares) {
  // A clock that stands still, so the run does not depend on the time of day at which the test is
  // started.
  class TNoon final : public TfrLocalClock {
   public:
    int64_t LocalNowMs() override { return 1709208000000; }
  };
  // Declared before hv, so the report it owns is still there when hv is destroyed and unhooks its
  // callbacks.
  cvd::db::TComponent owner;
  auto& kunden = owner.Own(std::make_unique<cvd::db::TMemDataSet>(&owner));
  kunden.FieldDefs().Add("Nr", cvd::db::TFieldType::ftInteger);
  kunden.FieldDefs().Add("Name", cvd::db::TFieldType::ftString, 20);
  kunden.FieldDefs().Add("Ort", cvd::db::TFieldType::ftString, 20);
  kunden.Open();
  kunden.AppendRecord({1, "Dora", "Berlin"});
  kunden.AppendRecord({2, "Anna", "Hamburg"});
  auto& source = owner.Own(std::make_unique<cvd::db::TDataSource>(&owner));
  source.SetDataSet(&kunden);
  auto& set = owner.Own(std::make_unique<TfrDBDataSet>(&owner));
  set.SetName("FR_KUNDEN");
  set.SetDataSource(&source);
  auto& report = owner.Own(std::make_unique<TfrReport>(&owner));

  ThvReport hv;
  hv.SetReport(&report);
  hv.PrimaryTableName = "KUNDEN";
  hv.LoadFromBytes(LegacyFixture("legacy_v43.ber"), "alt.ber");
  // Set by hand because this test does not call SetPrimaryTable, which would choose the main data
  // set itself.
  report.Dataset = &set;
  TNoon clock;
  TfrEngine engine(std::make_shared<cvd::print::TFixedMetrics>(), &clock);
  report.SetEngine(&engine);
  hv.Prepare();
  const TPreparedReport* pages = PreparedPagesOf(report);
  ASSERT_NE(pages, nullptr);
  // Pages 0 and 1 are read by index right after this, so fewer than two has to end the test.
  ASSERT_GE(pages->Pages.size(), 2u);
  const std::string first = pages->Pages[0].Dump();
  const std::string second = pages->Pages[1].Dump();
  // Follows from the flags in the dump: Band1 has 32 where the other bands have 48, and the
  // missing 16 is the first-page flag.
  EXPECT_EQ(first.find("Kundenliste"), std::string::npos) << "no page header on the first page";
  EXPECT_NE(second.find("Kundenliste"), std::string::npos);
  EXPECT_NE(first.find("\"Dora\""), std::string::npos) << first;
  EXPECT_NE(first.find("\"Berlin\""), std::string::npos) << "the group header's condition";
  EXPECT_EQ(first.find("\"Anna\""), std::string::npos) << "a new page after each record";
  EXPECT_NE(second.find("\"Anna\""), std::string::npos) << second;
  // The last page is taken with back(), because the test fixes no exact number of pages, only that
  // there are at least two.
  EXPECT_NE(pages->Pages.back().Dump().find("Ende der Liste"), std::string::npos);
}

}  // namespace
}  // namespace cvd::reports

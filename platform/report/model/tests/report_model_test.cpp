// The report model: pages and papers, views, data sets over the platform's
// data sets, and the seams to an engine.
#include <gtest/gtest.h>

#include "platform/db/testing/mem_dataset.h"
#include "platform/report/model/report.h"

namespace cvd::report {
namespace {

using cvd::db::TFieldType;
using cvd::db::TMemDataSet;

// The loop checks that each entry's code finds the entry's own index. A code listed twice would
// fail it, because PaperIndexOf can return only one index per code. The custom entry has to stay
// last.
TEST(ReportPaper, ListHoldsEveryCodeOnceWithPortraitSizes) {
  const auto list = PaperList();
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list.back().Code, kCustomPaper);
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(PaperIndexOf(list[i].Code), static_cast<int>(i)) << list[i].Name;
  }
  // Sizes are in tenths of a millimetre, so code 9 with 2100 x 2970 is 210 x 297 mm. Code 35 is
  // wider than it is high, so nothing may assume that a listed width is the smaller side.
  struct TCase {
    int code, width, height;
  };
  for (const TCase& c : {TCase{8, 2970, 4200}, {9, 2100, 2970}, {11, 1480, 2100}, {33, 2500, 3530},
                         {35, 1760, 1250}, {43, 1000, 1480}, {1, 2159, 2794}}) {
    const int index = PaperIndexOf(c.code);
    ASSERT_GE(index, 0) << c.code;
    EXPECT_EQ(list[static_cast<size_t>(index)].Width, c.width) << c.code;
    EXPECT_EQ(list[static_cast<size_t>(index)].Height, c.height) << c.code;
  }
  // A code that is not in the list gives -1, which callers must check before they use the result
  // as an index.
  EXPECT_EQ(PaperIndexOf(42), -1);
}

TEST(ReportPaper, ChangePaperFillsThePrinterInformation) {
  TfrPage page;
  // For a listed code the size comes from the paper list and the two zeros passed here are
  // ignored. Landscape leaves pgWidth and pgHeight as listed and swaps the sides only in PrnInfo.
  page.ChangePaper(9, 0, 0, TPrinterOrientation::poLandscape);
  EXPECT_EQ(page.pgSize, 9);
  EXPECT_EQ(page.pgWidth, 2100);
  EXPECT_EQ(page.pgHeight, 2970);
  // 297 mm x 3.6 = 1069.2, 210 mm x 3.6 = 756.
  EXPECT_EQ(page.PrnInfo.Pgw, 1069);
  EXPECT_EQ(page.PrnInfo.Pgh, 756);

  // An unlisted code is not kept: the page falls back to kCustomPaper, and only then do the width
  // and height arguments count.
  page.ChangePaper(4711, 1234, 5678, TPrinterOrientation::poPortrait);
  EXPECT_EQ(page.pgSize, kCustomPaper);
  EXPECT_EQ(page.pgWidth, 1234);
  EXPECT_EQ(page.pgHeight, 5678);
}

// The cases that end in exactly one half tell the rounding modes apart. 4.5 goes to 4 and 22.5 to
// 22, where rounding half up would give 5 and 23, while 13.5 goes to 14 either way. -4.5 goes to
// -4, not -5.
TEST(ReportUnits, TenthsOfMillimetresRoundHalfToEven) {
  struct TCase {
    double tenths;
    int units;
  };
  // 1.25 mm = 4.5 units, 3.75 mm = 13.5, 6.25 mm = 22.5.
  for (const TCase& c : {TCase{0, 0}, {10, 4}, {100, 36}, {12.5, 4}, {37.5, 14}, {62.5, 22}, {-12.5, -4},
                         {2100, 756}}) {
    EXPECT_EQ(UnitsOfTenthsMm(c.tenths), c.units) << c.tenths;
  }
}

TEST(ReportViews, CloneCopiesEveryFieldAndTheClass) {
  TfrMemoView memo;
  memo.Name = "Memo1";
  memo.SetBounds(1, 2, 3, 4);
  memo.Flags = flStretched | flBandBreaked;
  memo.FrameTyp = frbBottom;
  memo.FrameWidth = 2.0;
  memo.FillColor = 0x123456;
  memo.Memo = {"[KUNDEN.Name]", "zweite"};
  memo.Font.Name = "Courier New";
  memo.Font.Style = fsBold | fsItalic;
  memo.Alignment = frtaCenter;
  const auto copy = memo.Clone();
  // This must stop the test on failure, because the static_cast below is valid only if the clone
  // really is a memo view.
  ASSERT_EQ(copy->Typ(), gtMemo);
  const auto& m = static_cast<const TfrMemoView&>(*copy);
  EXPECT_EQ(m.Name, "Memo1");
  EXPECT_EQ(m.dy, 4);
  EXPECT_EQ(m.Flags, memo.Flags);
  EXPECT_EQ(m.FrameWidth, 2.0);
  EXPECT_EQ(m.Memo, memo.Memo);
  EXPECT_EQ(m.Font, memo.Font);
  EXPECT_EQ(m.Alignment, frtaCenter);

  TfrPictureView picture;
  // RestoreViewClass gives an ordinary picture view the type and class name of an add-in. The
  // clone has to carry both over, while BaseKindOf still reports the built-in kind behind them,
  // gtPicture.
  RestoreViewClass(picture, gtAddIn, "TLmxPictureView");
  const auto pictureCopy = picture.Clone();
  EXPECT_EQ(pictureCopy->Typ(), gtAddIn);
  EXPECT_EQ(pictureCopy->ClassName(), "TLmxPictureView");
  EXPECT_EQ(BaseKindOf(*pictureCopy), gtPicture);
}

// Band types are stored in report streams as these numbers, so renumbering the enum would change
// the meaning of saved reports. Each case checks the number, the name and the way back from name
// to number.
TEST(ReportViews, BandTypesHaveTheirStoredNumbersAndNames) {
  struct TCase {
    TfrBandType type;
    int number;
    const char* name;
  };
  for (const TCase& c : {TCase{TfrBandType::btReportTitle, 0, "btReportTitle"},
                         {TfrBandType::btPageFooter, 3, "btPageFooter"},
                         {TfrBandType::btMasterData, 5, "btMasterData"},
                         {TfrBandType::btOverlay, 13, "btOverlay"},
                         {TfrBandType::btColumnHeader, 14, "btColumnHeader"},
                         {TfrBandType::btColumnFooter, 15, "btColumnFooter"},
                         {TfrBandType::btGroupHeader, 16, "btGroupHeader"},
                         {TfrBandType::btCrossData, 19, "btCrossData"},
                         {TfrBandType::btCrossFooter, 20, "btCrossFooter"},
                         {TfrBandType::btNone, 22, "btNone"}}) {
    EXPECT_EQ(static_cast<int>(c.type), c.number) << c.name;
    EXPECT_STREQ(BandTypeName(c.type), c.name);
    EXPECT_EQ(BandTypeOf(c.name), c.number);
  }
  // BandTypeOf returns an int rather than a TfrBandType, which leaves -1 free for an unknown name.
  EXPECT_EQ(BandTypeOf("btNothing"), -1);
}

TEST(ReportViews, ANewBandPrintsOnTheFirstAndTheLastPage) {
  // Otherwise a page footer drawn in the designer would be missing on the
  // first and the last page until its author found the flags.
  const TfrBandView band;
  // The mask limits the check to these two flags, so other default flags may change without
  // breaking the test.
  EXPECT_EQ(band.Flags & (flBandOnFirstPage | flBandOnLastPage), flBandOnFirstPage | flBandOnLastPage);
}

TEST(ReportPage, ViewsBelongToTheBandThatHoldsTheirTop) {
  TfrPage page;
  auto& title = page.Add(std::make_unique<TfrBandView>());
  title.BandType = TfrBandType::btReportTitle;
  // This band covers 10 up to 50, with the lower edge excluded. That is why the view with its top
  // at exactly 50 belongs to no band, while the memo at 65 falls into the second band, 60 up to
  // 80.
  title.SetBounds(0, 10, 500, 40);
  auto& data = page.Add(std::make_unique<TfrBandView>());
  data.Name = "Daten";
  data.SetBounds(0, 60, 500, 20);
  auto& memo = page.Add(std::make_unique<TfrMemoView>());
  memo.SetBounds(5, 65, 50, 10);
  auto& outside = page.Add(std::make_unique<TfrMemoView>());
  outside.SetBounds(5, 50, 50, 5);
  EXPECT_EQ(page.BandOf(memo), &data);
  EXPECT_EQ(page.BandOf(outside), nullptr);
  // A band is never placed inside a band, not even itself, although its own top lies within its
  // range.
  EXPECT_EQ(page.BandOf(data), nullptr);
  EXPECT_EQ(page.Bands().size(), 2u);
  // Objects are found by name without regard to case.
  EXPECT_EQ(page.FindObject("DATEN"), &data);
}

// The fixture links a report data set through a data source to a platform data set. All of them
// and the report belong to owner_, and that common owner is where the report looks up data sets by
// name.
class ReportDataSets : public ::testing::Test {
 protected:
  void SetUp() override {
    kunden_ = &owner_.Own(std::make_unique<TMemDataSet>(&owner_));
    kunden_->SetName("KUNDEN");
    kunden_->FieldDefs().Add("Name", TFieldType::ftString, 20);
    kunden_->FieldDefs().Add("Bild", TFieldType::ftGraphic);
    kunden_->Open();
    // Only Name gets a value, so Bild stays null in all three records. The picture test relies on
    // this for its second record.
    kunden_->AppendRecord({"Anna"});
    kunden_->AppendRecord({"Bert"});
    kunden_->AppendRecord({"Carla"});
    source_ = &owner_.Own(std::make_unique<cvd::db::TDataSource>(&owner_));
    source_->SetDataSet(kunden_);
    frSet_ = &owner_.Own(std::make_unique<TfrDBDataSet>(&owner_));
    frSet_->SetName("FR_KUNDEN");
    frSet_->SetDataSource(source_);
    report_ = &owner_.Own(std::make_unique<TfrReport>(&owner_));
  }

  // Moves through the report data set but reads the names from kunden_, so the result also proves
  // that the report side moves the platform data set's cursor.
  std::vector<std::string> Walk(TfrDataset& set) {
    std::vector<std::string> names;
    set.Init();
    for (set.First(); !set.Eof(); set.Next()) names.push_back(kunden_->FieldByName("Name").AsString());
    set.Exit();
    return names;
  }

  cvd::db::TComponent owner_;
  TMemDataSet* kunden_ = nullptr;
  cvd::db::TDataSource* source_ = nullptr;
  TfrDBDataSet* frSet_ = nullptr;
  TfrReport* report_ = nullptr;
};

TEST_F(ReportDataSets, WalkTheRangeOfTheDataSet) {
  EXPECT_EQ(Walk(*frSet_), (std::vector<std::string>{"Anna", "Bert", "Carla"}));
  frSet_->RangeEnd = TfrRangeEnd::reCount;
  // RangeEndCount stays 2 for the rest of the test, yet reCurrent yields one record and reLast
  // three: the count matters only with reCount.
  frSet_->RangeEndCount = 2;
  EXPECT_EQ(Walk(*frSet_), (std::vector<std::string>{"Anna", "Bert"}));
  frSet_->RangeEnd = TfrRangeEnd::reCurrent;
  EXPECT_EQ(Walk(*frSet_), (std::vector<std::string>{"Anna"}));

  kunden_->Close();
  frSet_->RangeEnd = TfrRangeEnd::reLast;
  EXPECT_EQ(Walk(*frSet_).size(), 3u) << "Init opens a closed data set";
}

TEST_F(ReportDataSets, ReportFindsDataSetsAndFieldsAmongItsOwnersComponents) {
  EXPECT_EQ(report_->FindDataset("fr_kunden"), frSet_);
  EXPECT_EQ(report_->FindDataset("KUNDEN"), nullptr) << "a platform data set is no report data set";
  // The part before the dot may name the report data set or, as in the next check, the platform
  // data set itself. Comparing addresses shows that the field object itself is returned, not a
  // copy.
  EXPECT_EQ(report_->FindDBField("FR_KUNDEN.Name"), &kunden_->FieldByName("Name"));
  EXPECT_EQ(report_->FindDBField("KUNDEN.Bild"), &kunden_->FieldByName("Bild"));
  // A missing field, a name without a dot and an unknown data set all give null rather than an
  // exception.
  EXPECT_EQ(report_->FindDBField("KUNDEN.Fehlt"), nullptr);
  EXPECT_EQ(report_->FindDBField("Name"), nullptr);
  EXPECT_EQ(report_->FindDBField("ANDERE.Name"), nullptr);
}

TEST_F(ReportDataSets, DataSetForgetsASourceThatGoes) {
  // Release takes the source away from owner_ first, so that reset destroys it exactly once. From
  // then on source_ dangles and must not be used.
  std::unique_ptr<cvd::db::TComponent> gone = owner_.Release(*source_);
  gone.reset();
  EXPECT_EQ(frSet_->DataSource(), nullptr);
  EXPECT_EQ(frSet_->GetDataSet(), nullptr);
  // Without a source the set reports its end at once, so a loop that tests Eof does not run.
  EXPECT_TRUE(frSet_->Eof());
}

TEST_F(ReportDataSets, PictureViewLoadsTheBlobOfTheCurrentRecord) {
  // A 1 x 1 bitmap, 24 bits.
  const std::vector<uint8_t> bmp = {'B', 'M', 58, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 1, 0,
                                    0,   0,   1,  0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0, 4,  0, 0, 0, 0, 0,
                                    0,   0,   0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0};
  // Puts the cursor on Anna's record, so that the later Next reaches Bert, whose Bild is null.
  kunden_->First();
  kunden_->Edit();
  // Building the string from iterators keeps the zero bytes. A conversion from a plain character
  // pointer would stop at the first one.
  kunden_->FieldByName("Bild").SetAsString(std::string(bmp.begin(), bmp.end()));
  kunden_->Post();
  TfrPictureView view;
  view.GetBlob(kunden_->FieldByName("Bild"));
  EXPECT_EQ(view.Picture.Bytes, bmp);
  EXPECT_EQ(view.Picture.Raster.Width, 1);
  kunden_->Next();
  // The same view is used again on purpose: the first record's picture must not remain when the
  // next record has none.
  view.GetBlob(kunden_->FieldByName("Bild"));
  EXPECT_TRUE(view.Picture.Bytes.empty()) << "a null blob clears the picture";
}

class TCountingEngine : public IfrReportEngine {
 public:
  struct TPages : TfrPreparedPages {
    int Count() const override { return 2; }
  };
  bool fail = false;
  std::unique_ptr<TfrPreparedPages> Prepare(TfrReport& report) override {
    if (report.OnBeginDoc) report.OnBeginDoc();
    if (fail) {
      report.ErrorFlag = true;
      report.ErrorText = "kaputt";
      return nullptr;
    }
    return std::make_unique<TPages>();
  }
};

TEST(ReportSeams, PrepareGoesThroughTheInstalledEngine) {
  TfrReport report;
  EXPECT_FALSE(report.PrepareReport()) << "no engine";
  EXPECT_TRUE(report.ErrorFlag);

  TCountingEngine engine;
  report.SetEngine(&engine);
  int begun = 0;
  report.OnBeginDoc = [&] { ++begun; };
  ASSERT_TRUE(report.PrepareReport());
  // The attempt without an engine set the flag and this engine never clears it, so PrepareReport
  // has to reset it itself.
  EXPECT_FALSE(report.ErrorFlag);
  EXPECT_EQ(begun, 1);
  ASSERT_NE(report.Prepared(), nullptr);
  EXPECT_EQ(report.Prepared()->Count(), 2);

  engine.fail = true;
  EXPECT_FALSE(report.PrepareReport());
  EXPECT_EQ(report.ErrorText, "kaputt");
  // A failed run also drops the pages of the earlier successful one, so stale pages cannot be
  // shown as the new result.
  EXPECT_EQ(report.Prepared(), nullptr);
}

}  // namespace
}  // namespace cvd::report

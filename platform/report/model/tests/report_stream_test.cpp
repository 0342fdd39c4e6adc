// The report stream: every object and setting round-trips byte for byte,
// and damaged streams are refused with an empty report.
#include <gtest/gtest.h>

#include "platform/db/stream.h"
#include "platform/report/model/report.h"

namespace cvd::report {
namespace {

// A report with one object of every class and every setting changed.
void FillReport(TfrReport& report) {
  // The title is 11 bytes long, and DamagedRecordsAreRefused finds its record by that length.
  // Changing the title means changing the search pattern there too.
  report.Title = "Kundenliste";
  report.DoublePass = true;
  TfrPage& page = report.AddPage();
  page.ChangePaper(9, 0, 0, TPrinterOrientation::poLandscape);
  page.pgMargins = {36, 37, 38, 39};
  page.ColCount = 2;
  page.ColGap = 18;
  page.UseMargins = false;
  auto& band = page.Add(std::make_unique<TfrBandView>());
  band.Name = "Band1";
  band.BandType = TfrBandType::btGroupHeader;
  band.GroupCondition = "[KUNDEN.Ort]";
  band.DataSet = "FR_KUNDEN";
  band.ChildBand = "Band2";
  band.Flags = flStretched | flBandBreaked;
  band.SetBounds(36, 37, 900, 40);
  band.Columns = 2;
  band.ColumnGap = 9;
  band.ColumnWidth = 300;
  auto& memo = page.Add(std::make_unique<TfrMemoView>());
  memo.Name = "Memo1";
  // The empty middle line checks that blank lines survive. The literal is split before the "e"
  // because a hex escape would otherwise take that letter as another digit.
  memo.Memo = {"Seite [PAGE#] von [TOTALPAGES]", "", "Gr\xFC\xDF" "e"};
  memo.Font = {"Times New Roman", 12, fsBold | fsUnderline, 0x0000FF, 1};
  memo.Alignment = frtaRight | frtaDown;
  memo.Format = 1;
  memo.FormatStr = "#,##0.00";
  memo.Align = 7;
  memo.FrameStyle = 5;
  memo.FrameTyp = frbBottom;
  memo.FrameWidth = 2.0;
  memo.FillColor = 0xC0C0C0;
  memo.Visible = false;
  auto& picture = page.Add(std::make_unique<TfrPictureView>());
  picture.PictureKind = pkJpeg;
  // These bytes are no real JPEG, so they come back unchanged only if the stream stores the raw
  // bytes without decoding them.
  picture.Picture.Bytes = {1, 2, 3};
  // This must remain the fourth object added, because the tests below reach it as Objects[3].
  auto& addIn = page.Add(std::make_unique<TfrPictureView>());
  RestoreViewClass(addIn, gtAddIn, "TLmxPictureView");
  addIn.Memo = {"[KUNDEN.Bild]"};
  auto& line = page.Add(std::make_unique<TfrLineView>());
  line.FrameTyp = frbTop;
  line.FrameColor = 0x00FF00;
  auto& sub = page.Add(std::make_unique<TfrSubReportView>());
  sub.SubPage = 1;
  // Page index 1 is the target of the sub-report above. Loading refuses a sub-report that points
  // past the last page, so the report needs this second page.
  report.AddPage();
}

TEST(ReportStream, EveryObjectRoundTripsByteForByte) {
  TfrReport report;
  FillReport(report);
  const std::vector<uint8_t> bytes = report.SaveToBytes();
  TfrReport again;
  again.LoadFromBytes(bytes);
  // Comparing bytes alone would miss a setting that is never written, since both streams would
  // lack it equally. The dump compares the loaded reports themselves.
  EXPECT_EQ(DumpReport(again), DumpReport(report));
  EXPECT_EQ(again.SaveToBytes(), bytes);
  const auto& addIn = *again.Page(0).Objects[3];
  EXPECT_EQ(addIn.Typ(), gtAddIn);
  EXPECT_EQ(addIn.ClassName(), "TLmxPictureView");

  // Through a stream, from its position to its end.
  cvd::db::TMemoryStream stream;
  // Two foreign bytes come before the report, so loading works only if it starts at the stream's
  // position and not at its beginning.
  stream.WriteBuffer("xy", 2);
  report.SaveToStream(stream);
  stream.SetPosition(2);
  TfrReport third;
  third.LoadFromStream(stream);
  EXPECT_EQ(DumpReport(third), DumpReport(report));
}

TEST(ReportStream, RegisteredClassesAreMadeByTheirFactory) {
  struct TMarked : TfrPictureView {
    TMarked() : TfrPictureView(gtAddIn, "TLmxPictureView") {}
  };
  TfrReport report;
  FillReport(report);
  const std::vector<uint8_t> bytes = report.SaveToBytes();
  TfrReport again;
  // The factory is looked up by the stored class name and must be registered before loading. The
  // saved bytes stay the same, since TMarked passes on the same type and class name.
  again.RegisterViewClass("TLmxPictureView", [] { return std::make_unique<TMarked>(); });
  again.LoadFromBytes(bytes);
  EXPECT_NE(dynamic_cast<TMarked*>(again.Page(0).Objects[3].get()), nullptr);
  EXPECT_EQ(again.SaveToBytes(), bytes);
}

TEST(ReportStream, EveryTruncationIsRefusedAndLeavesNoPages) {
  TfrReport report;
  FillReport(report);
  const std::vector<uint8_t> bytes = report.SaveToBytes();
  // Cutting inside a record breaks its length; cutting between top-level
  // records leaves a shorter but whole report, which reads.
  int refused = 0;
  for (size_t size = 0; size < bytes.size(); ++size) {
    TfrReport cut;
    // The report starts with a page, so a count of zero afterwards proves that the failed load
    // emptied it.
    cut.AddPage();
    try {
      cut.LoadFromBytes(std::span(bytes.data(), size));
    } catch (const EfrReportError& e) {
      ++refused;
      EXPECT_EQ(cut.PageCount(), 0u) << size;
      // The message uses a single-byte encoding, and the literal is split because "d" would be
      // read as part of the hex escape.
      EXPECT_NE(std::string(e.what()).find("besch\xE4" "digt"), std::string::npos);
    }
  }
  // At most five of the shortened lengths may load without an error; every other one has to be
  // refused.
  EXPECT_GT(refused, static_cast<int>(bytes.size()) - 6);
}

TEST(ReportStream, DamagedRecordsAreRefused) {
  TfrReport report;
  FillReport(report);
  const std::vector<uint8_t> good = report.SaveToBytes();
  // Offsets of interest found in the written bytes.
  auto find = [&](std::vector<uint8_t> needle) {
    // Gives the offset of the first match, so a pattern must be specific enough not to match
    // earlier bytes.
    return static_cast<size_t>(std::search(good.begin(), good.end(), needle.begin(), needle.end()) - good.begin());
  };
  struct TCase {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
  };
  // A record starts with a two-byte tag and a four-byte length, low byte first, so its content
  // begins at offset 6. The paper record holds 13 bytes, with the orientation in the last one, at
  // 6 + 12 = 18.
  const size_t bandType = find({0x30, 0x02, 4, 0, 0, 0});
  const size_t paper = find({0x01, 0x01, 13, 0, 0, 0});
  const size_t subPage = find({0x40, 0x02, 4, 0, 0, 0});
  const size_t title = find({0x01, 0x00, 11, 0, 0, 0});
  const size_t bandClass = find({0x01, 0x02, 19, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0});
  // Each case changes a single byte. Writing 0x7F at title + 5 hits the high byte of the length
  // and turns 11 into 0x7F00000B. Band type 23 is one past btNone, sub-report page 2 is one past
  // the last index, and 0x80 at subPage + 9 sets the sign bit.
  const std::vector<TCase> cases = {
      {"magic", [](auto& b) { b[0] = 'X'; }},
      {"format", [](auto& b) { b[4] = 2; }},
      {"unknown tag", [&](auto& b) { b[title] = 0x77; }},
      {"length past the end", [&](auto& b) { b[title + 5] = 0x7F; }},
      {"band type out of range", [&](auto& b) { b[bandType + 6] = 23; }},
      {"unlisted paper", [&](auto& b) { b[paper + 6] = 42; }},
      {"orientation", [&](auto& b) { b[paper + 18] = 2; }},
      {"sub-report page", [&](auto& b) { b[subPage + 6] = 2; }},
      {"negative sub-report page", [&](auto& b) { b[subPage + 9] = 0x80; }},
      {"band as a program's class", [&](auto& b) { b[bandClass + 6] = gtAddIn; }},
      {"type of another class", [&](auto& b) { b[bandClass + 6] = gtMemo; }},
  };
  for (const TCase& c : cases) {
    // Every case damages a fresh copy, so an error can come only from its own change.
    std::vector<uint8_t> bytes = good;
    c.damage(bytes);
    TfrReport damaged;
    EXPECT_THROW(damaged.LoadFromBytes(bytes), EfrReportError) << c.what;
    EXPECT_EQ(damaged.PageCount(), 0u) << c.what;
  }
}

}  // namespace
}  // namespace cvd::report

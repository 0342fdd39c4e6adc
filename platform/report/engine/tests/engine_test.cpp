// The engine's layout rules, each against a golden dump of the prepared
// pages laid out with TFixedMetrics (every character 10 x 10 report units),
// on small pages of 100 x 100 mm (360 x 360 units) so that page breaks come
// soon. CVD_UPDATE_GOLDENS=1 writes the goldens afresh (read them before
// you commit them).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/db/data_link.h"
#include "platform/db/fields.h"
#include "platform/db/testing/mem_dataset.h"
#include "platform/report/engine/engine.h"

namespace cvd::report {
namespace {

using cvd::db::TFieldType;
using cvd::db::TMemDataSet;
using cvd::db::TVariant;

// Checks the report engine from the outside: a test puts bands and memos on a small page, prepares
// the report, and compares the text dump of the pages with a stored file, mostly adding direct
// checks for the rule in question. The fixture owns the report, the engine and the data sets; a
// band finds its set by name, so the set may be made after the band but before preparing. Layouts
// can be worked out by hand because character sizes are fixed, and this clock keeps printed dates
// and times the same on every run. The last test calls the expression helpers directly, without a
// report.
class TFixedClock final : public TfrLocalClock {
 public:
  // 2024-02-29 13:05:09 local.
  int64_t LocalNowMs() override { return 1709211909000; }
};

std::string ReadBytes(const std::string& path) {
  // Binary mode keeps line ends as stored, so the comparison is byte for byte.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  // Copying through rdbuf leaves the state of the input stream alone, so this tells whether the
  // file could be opened; the marker text then shows the path in the failed comparison.
  return in ? s.str() : "<missing " + path + ">";
}

void ExpectGolden(const std::string& actual, const std::string& name) {
  const std::string path = std::string(CVD_TEST_DATA_DIR) + "/" + name + ".dump";
  // Only the presence of the variable counts, so even the value 0 rewrites the file, and the
  // comparison is skipped in that run.
  if (std::getenv("CVD_UPDATE_GOLDENS")) {
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  EXPECT_EQ(actual, ReadBytes(path)) << name;
}

// Callers include the quotes that the dump puts around a text, so that "Zeile 1" is not also found
// in "Zeile 10".
int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A report on a 100 x 100 mm page with 10 mm margins (36 units) and the
// helpers that put bands and memos on it.
class ReportEngineTest : public ::testing::Test {
 protected:
  ReportEngineTest()
      : report_(&owner_), engine_(std::make_shared<cvd::print::TFixedMetrics>(), &clock_) {
    page_ = &report_.AddPage();
    // The paper size is in tenths of a millimetre: 1000 is 100 mm or 360 units, and the margins
    // leave 288 units each way.
    page_->ChangePaper(kCustomPaper, 1000, 1000, TPrinterOrientation::poPortrait);
    page_->pgMargins = {36, 36, 36, 36};
    report_.SetEngine(&engine_);
  }

  // Every band starts at the left margin and spans the 288 printable units. Names are numbered by
  // the objects already on the page, memos included; a test that needs a certain name or width
  // sets it on the returned reference.
  TfrBandView& Band(TfrBandType type, int y, int dy, int flags = 0,
                    const std::string& dataSet = "") {
    auto band = std::make_unique<TfrBandView>();
    band->Name = "Band" + std::to_string(page_->Objects.size() + 1);
    band->BandType = type;
    band->SetBounds(36, y, 288, dy);
    band->Flags = flags;
    band->DataSet = dataSet;
    return page_->Add(std::move(band));
  }
  // A memo is not tied to a band by any call; tests place it by its coordinates within the height
  // of its band.
  TfrMemoView& Memo(int x, int y, int dx, int dy, std::vector<std::string> lines) {
    auto memo = std::make_unique<TfrMemoView>();
    memo->Name = "Memo" + std::to_string(page_->Objects.size() + 1);
    memo->SetBounds(x, y, dx, dy);
    memo->Memo = std::move(lines);
    return page_->Add(std::move(memo));
  }
  // A data set of Count records without data.
  TfrUserDataset& Rows(const std::string& name, int count) {
    auto* set = &owner_.Own(std::make_unique<TfrUserDataset>(&owner_));
    set->SetName(name);
    set->RangeEnd = TfrRangeEnd::reCount;
    set->RangeEndCount = count;
    return *set;
  }

  // Every page's dump, each after a line "== page N".
  std::string Prepare() {
    // A failed preparation is reported with the error text, but the helper goes on and returns a
    // marker, since a fatal assertion cannot be used in a function that returns a value.
    EXPECT_TRUE(report_.PrepareReport()) << report_.ErrorText;
    const TPreparedReport* pages = PreparedPagesOf(report_);
    if (!pages) return "<not prepared>";
    std::string out;
    for (size_t i = 0; i < pages->Pages.size(); ++i) {
      out += "== page " + std::to_string(i + 1) + "\n" + pages->Pages[i].Dump();
    }
    return out;
  }
  // -1 stands for "nothing prepared by this engine", which cannot be mistaken for a page count.
  int Pages() const { return PreparedPagesOf(report_) ? PreparedPagesOf(report_)->Count() : -1; }

  // The order of these members matters: the report is built on owner_ and the engine on clock_, so
  // both must be declared before their users and are destroyed after them.
  cvd::db::TComponent owner_;
  TfrReport report_;
  TFixedClock clock_;
  TfrEngine engine_;
  TfrPage* page_ = nullptr;
};

// Customers with their orders in memory: the detail follows the master
// through its link.
class ReportMasterDetailTest : public ReportEngineTest {
 protected:
  // Orders follow the customer whose Nr equals their Kunde. The master band's set reads through
  // the same source that orders_ is linked to, so stepping through the customers also selects the
  // orders. Customer 1 has two orders, 2 none, 3 one and 4 two.
  ReportMasterDetailTest() {
    customers_.FieldDefs().Add("Nr", TFieldType::ftInteger);
    customers_.FieldDefs().Add("Name", TFieldType::ftString, 20);
    customers_.FieldDefs().Add("Ort", TFieldType::ftString, 20);
    customers_.Open();
    customers_.AppendRecord({1, "Albers", "Bonn"});
    customers_.AppendRecord({2, "Brandt", "Bonn"});
    customers_.AppendRecord({3, "Claus", "Essen"});
    customers_.AppendRecord({4, "Dietz", "Kiel"});
    orders_.FieldDefs().Add("Kunde", TFieldType::ftInteger);
    orders_.FieldDefs().Add("Artikel", TFieldType::ftString, 20);
    orders_.Open();
    orders_.AppendRecord({1, "Tisch"});
    orders_.AppendRecord({1, "Stuhl"});
    orders_.AppendRecord({3, "Lampe"});
    orders_.AppendRecord({4, "Regal"});
    orders_.AppendRecord({4, "Sofa"});
    customerSource_.SetDataSet(&customers_);
    orders_.SetMasterSource(&customerSource_);
    orders_.SetMasterFields("Nr");
    orders_.DetailFields = "Kunde";
    auto* master = &owner_.Own(std::make_unique<TfrDBDataSet>(&owner_));
    master->SetName("FR_Kunden");
    master->SetDataSource(&customerSource_);
    auto* detail = &owner_.Own(std::make_unique<TfrDBDataSet>(&owner_));
    detail->SetName("FR_Auftraege");
    detail->SetDataSet(&orders_);
  }
  ~ReportMasterDetailTest() override {
    // customerSource_ is declared last and so destroyed first; orders_ must let go of it before
    // that.
    orders_.SetMasterSource(nullptr);
    orders_.Close();
    customers_.Close();
  }

  TMemDataSet customers_;
  TMemDataSet orders_;
  cvd::db::TDataSource customerSource_;
};

// ---------------------------------------------------------------- rules

TEST_F(ReportEngineTest, TitleBeforeAndSummaryAfterTheData) {
  Band(TfrBandType::btReportTitle, 36, 20);
  Memo(36, 36, 288, 20, {"Titel"});
  Band(TfrBandType::btMasterData, 80, 10, 0, "Zeilen");
  Memo(36, 80, 288, 10, {"Zeile [LINE#]"});
  Band(TfrBandType::btReportSummary, 120, 10);
  Memo(36, 120, 288, 10, {"Ende"});
  Rows("Zeilen", 3);
  const std::string dump = Prepare();
  ExpectGolden(dump, "title_summary");
  EXPECT_EQ(Pages(), 1);
  EXPECT_LT(dump.find("\"Titel\""), dump.find("\"Zeile 1\""));
  EXPECT_LT(dump.find("\"Zeile 3\""), dump.find("\"Ende\""));
}

TEST_F(ReportEngineTest, PageHeaderAndFooterFollowTheirPageFlags) {
  TfrBandView& header = Band(TfrBandType::btPageHeader, 36, 10);
  Memo(36, 36, 288, 10, {"Kopf [PAGE#]"});
  Band(TfrBandType::btMasterData, 60, 10, 0, "Zeilen");
  Memo(36, 60, 288, 10, {"Zeile [LINE#] auf [PAGE#]"});
  TfrBandView& footer = Band(TfrBandType::btPageFooter, 300, 10);
  Memo(36, 300, 288, 10, {"Fuss [PAGE#]"});
  // 40 rows take two pages under every flag combination: a page holds at most 28 rows with neither
  // header nor footer, and still 26 with both, which makes 52 on two pages.
  Rows("Zeilen", 40);
  // 360 - 2 x 36 margins - 10 header - 10 footer leaves 268 units: 26 rows
  // on a page with the header, 27 without.
  struct TCase {
    int headerFlags, footerFlags;
    const char* kopf;
    const char* fuss;
  };
  // The expected texts list the pages on which the band shows, joined by '|'. Flags of 0 keep a
  // header off page 1 only, so "Kopf 2" remains.
  const TCase cases[] = {
      // Page 2 is the last: a footer without the last-page flag is missing there.
      {0, 0, "Kopf 2", ""},
      {flBandOnFirstPage, flBandOnFirstPage | flBandOnLastPage, "Kopf 1|Kopf 2", "Fuss 1|Fuss 2"},
      {flBandOnFirstPage, flBandOnLastPage, "Kopf 1|Kopf 2", "Fuss 2"},
      {0, flBandOnFirstPage, "Kopf 2", "Fuss 1"},
  };
  for (const TCase& c : cases) {
    // The same report is prepared again for each case; only the flags change, and every run lays
    // the pages out anew.
    header.Flags = c.headerFlags;
    footer.Flags = c.footerFlags;
    const std::string dump = Prepare();
    std::string kopf, fuss;
    for (const char* which : {"Kopf 1", "Kopf 2"})
      if (dump.find(which) != std::string::npos)
        kopf += (kopf.empty() ? "" : "|") + std::string(which);
    for (const char* which : {"Fuss 1", "Fuss 2"})
      if (dump.find(which) != std::string::npos)
        fuss += (fuss.empty() ? "" : "|") + std::string(which);
    EXPECT_EQ(kopf, c.kopf) << c.headerFlags << "/" << c.footerFlags;
    EXPECT_EQ(fuss, c.fuss) << c.headerFlags << "/" << c.footerFlags;
    EXPECT_EQ(Pages(), 2);
  }
  header.Flags = flBandOnFirstPage;
  footer.Flags = flBandOnFirstPage | flBandOnLastPage;
  const std::string dump = Prepare();
  ExpectGolden(dump, "page_header_footer");
  // Drawn for page 1, moved to page 2, drawn again there.
  EXPECT_NE(dump.find("\"Zeile 27 auf 2\""), std::string::npos);
}

TEST_F(ReportMasterDetailTest, DetailBandsFollowTheirMasterRecord) {
  Band(TfrBandType::btMasterHeader, 36, 10);
  Memo(36, 36, 288, 10, {"Kunden"});
  Band(TfrBandType::btMasterData, 50, 10, 0, "FR_Kunden");
  // The set is named FR_Kunden, yet its fields are reached as Kunden.Name; the detail memo below
  // uses the full set name, so both spellings are covered.
  Memo(36, 50, 288, 10, {"[LINE#]. [Kunden.Name]"});
  Band(TfrBandType::btDetailHeader, 64, 10);
  Memo(56, 64, 268, 10, {"Auftraege:"});
  Band(TfrBandType::btDetailData, 78, 10, 0, "FR_Auftraege");
  Memo(56, 78, 268, 10, {"[LINE#] [FR_Auftraege.Artikel]"});
  Band(TfrBandType::btDetailFooter, 92, 10);
  Memo(56, 92, 268, 10, {"--"});
  Band(TfrBandType::btMasterFooter, 106, 10);
  Memo(36, 106, 288, 10, {"Ende Kunden"});
  const std::string dump = Prepare();
  ExpectGolden(dump, "master_detail");
  // Brandt has no orders: no detail header or footer under him.
  EXPECT_EQ(Count(dump, "\"Auftraege:\""), 3);
  EXPECT_LT(dump.find("\"2. Brandt\""), dump.find("\"3. Claus\""));
  // The first detail header after Brandt is the same one as the first after Claus, which proves
  // that none stands between them.
  EXPECT_EQ(dump.find("\"Auftraege:\"", dump.find("\"2. Brandt\"")),
            dump.find("\"Auftraege:\"", dump.find("\"3. Claus\"")));
  // Line numbers restart under each master: Sofa is the fifth order in the set but the second one
  // of Dietz.
  EXPECT_NE(dump.find("\"2 Sofa\""), std::string::npos);
}

TEST_F(ReportMasterDetailTest, GroupsBreakWhereTheirConditionChanges) {
  // The customers stand in the order Bonn, Bonn, Essen, Kiel. A group opens when the value changes
  // from one record to the next, so these neighbours give three groups.
  Band(TfrBandType::btGroupHeader, 36, 10).GroupCondition = "[Kunden.Ort]";
  Memo(36, 36, 288, 10, {"Ort [Kunden.Ort]"});
  Band(TfrBandType::btMasterData, 50, 10, 0, "FR_Kunden");
  Memo(46, 50, 278, 10, {"[Kunden.Name]"});
  Band(TfrBandType::btGroupFooter, 64, 10);
  Memo(36, 64, 288, 10, {"Ende [Kunden.Ort] nach [Kunden.Name]"});
  const std::string dump = Prepare();
  ExpectGolden(dump, "groups");
  EXPECT_EQ(Count(dump, "\"Ort "), 3);
  // The footer shows the group's last record, not the next group's first.
  EXPECT_NE(dump.find("\"Ende Bonn nach Brandt\""), std::string::npos);
  // Essen has a single customer, so its group opens and closes around one record.
  EXPECT_NE(dump.find("\"Ende Essen nach Claus\""), std::string::npos);
  // No change of value follows the last record; the end of the data has to close this group.
  EXPECT_NE(dump.find("\"Ende Kiel nach Dietz\""), std::string::npos);
  EXPECT_LT(dump.find("\"Ende Bonn nach Brandt\""), dump.find("\"Ort Essen\""));
}

TEST_F(ReportEngineTest, DataBandsFillOneColumnAfterTheOther) {
  page_->ColCount = 2;
  page_->ColGap = 18;
  Band(TfrBandType::btReportTitle, 36, 10);
  Memo(36, 36, 288, 10, {"Zwei Spalten"});
  TfrBandView& data = Band(TfrBandType::btMasterData, 50, 50, 0, "Zeilen");
  // Two columns share the 288 units less the gap of 18: (288 - 18) / 2 = 135 for each.
  data.dx = 135;
  Memo(36, 50, 135, 50, {"Satz [LINE#]"});
  Band(TfrBandType::btReportSummary, 110, 10);
  Memo(36, 110, 288, 10, {"Summe"});
  // Five records of 50 units fill 250 of the 278, and the 28 left hold no sixth. Records 11 to 13
  // therefore open page 2, where the summary follows them.
  Rows("Zeilen", 13);
  // 278 units below the title: 5 records a column, 10 a page.
  const std::string dump = Prepare();
  ExpectGolden(dump, "columns");
  EXPECT_EQ(Pages(), 2);
}

TEST_F(ReportEngineTest, StretchedMemosWrapAndGrowTheirBand) {
  Band(TfrBandType::btMasterData, 36, 20, flStretched, "Zeilen");
  // 100 units wide: 9 characters a line between the 2-unit pads.
  TfrMemoView& wrapped =
      Memo(36, 36, 100, 10,
           {"Ein langer Text bricht zwischen den Woertern um", "Donaudampfschifffahrt"});
  wrapped.FrameTyp = frbAll;
  TfrMemoView& fixed = Memo(150, 36, 100, 20, {"Ohne Dehnung wird abgeschnitten"});
  // The memo above stretches without any flag being set on it here, so a memo that must keep its
  // size needs its flags cleared.
  fixed.Flags = 0;
  fixed.FillColor = 0x00FFFF;  // yellow, as the model writes colours (BGR)
  TfrMemoView& right = Memo(254, 36, 70, 10, {"rechts"});
  right.Alignment = frtaRight;
  TfrMemoView& center = Memo(254, 46, 70, 10, {"mitte"});
  center.Alignment = frtaCenter;
  center.Flags = 0;
  Rows("Zeilen", 2);
  const std::string dump = Prepare();
  ExpectGolden(dump, "stretch");
  // Each piece appears once per record. Two words never share a line: "Ein langer" needs 100 units
  // where 96 are free. The 21 letters of the long word offer no blank to break at and are cut into
  // 9, 9 and 3.
  for (const char* line :
       {"\"Ein\"", "\"langer\"", "\"Text\"", "\"bricht\"", "\"zwischen\"", "\"den\"",
        "\"Woertern\"", "\"um\"", "\"Donaudamp\"", "\"fschifffa\"", "\"hrt\""})
    EXPECT_EQ(Count(dump, line), 2) << line;
}

TEST_F(ReportEngineTest, BreakingNewPagesAndChildBands) {
  // A band taller than the room left breaks between lines when it may.
  TfrBandView& tall =
      Band(TfrBandType::btMasterData, 36, 10, flStretched | flBandBreaked, "Zeilen");
  tall.ChildBand = "Kind";
  std::vector<std::string> lines;
  // The longest line has 14 characters, 140 units, so none wraps and the memo grows to exactly 20
  // lines of 10 units.
  for (int i = 1; i <= 20; ++i) lines.push_back("Zeile " + std::to_string(i) + " von [LINE#]");
  Memo(36, 36, 288, 10, lines);
  TfrBandView& child = Band(TfrBandType::btChild, 60, 10);
  // Replaces the numbered name given by the helper; the master band finds its child by this name.
  child.Name = "Kind";
  // The flag acts only when another band follows, so the child of record 2 leaves no empty third
  // page behind.
  child.Flags = flBandNewPageAfter;
  Memo(36, 60, 288, 10, {"Kind von [LINE#]"});
  Rows("Zeilen", 2);
  const std::string dump = Prepare();
  ExpectGolden(dump, "break_child_newpage");
  // 288 units a page: record 1 takes 200, its child 10, then a new page;
  // record 2 takes 200 and its child follows on the same page.
  EXPECT_EQ(Pages(), 2);
  EXPECT_NE(dump.find("\"Kind von 1\""), std::string::npos);
  EXPECT_GT(dump.find("\"Zeile 1 von 2\""), dump.find("== page 2"));

  // Without "may break", the band moves to the next page whole.
  tall.Flags = flStretched;
  // With the forced page change gone, only the lack of room can move record 2: it needs 200 units
  // and 78 are left.
  child.Flags = 0;
  Prepare();
  EXPECT_EQ(Pages(), 2);
  // With it, the second record starts under the first one's child.
  tall.Flags = flStretched | flBandBreaked;
  // Record 2 now splits: 7 lines on page 1, and the other 13 with its child on page 2.
  const std::string broken = Prepare();
  ExpectGolden(broken, "break_across_pages");
  EXPECT_EQ(Pages(), 2);
  EXPECT_LT(broken.find("\"Zeile 1 von 2\""), broken.find("== page 2"));
  // 78 units are left under the first record and its child: 7 lines.
  EXPECT_LT(broken.find("\"Zeile 7 von 2\""), broken.find("== page 2"));
  EXPECT_GT(broken.find("\"Zeile 8 von 2\""), broken.find("== page 2"));
}

// A 24-bit bitmap of 2 x 1 pixels, red and blue.
std::vector<uint8_t> TwoPixelBmp() {
  // 54 bytes of headers and one pixel row. Two pixels of 3 bytes make 6, and BMP rows are padded
  // to a multiple of 4, hence 8 and a total of 62.
  std::vector<uint8_t> b(62, 0);
  // BMP numbers are little-endian, so the lowest byte goes first.
  const auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  b[0] = 'B';
  b[1] = 'M';
  put32(2, 62);
  put32(10, 54);
  put32(14, 40);
  put32(18, 2);
  put32(22, 1);
  b[26] = 1;
  b[28] = 24;
  put32(34, 8);
  b[56] = 0xFF;  // pixel 1: B G R = 0 0 FF
  b[57] = 0xFF;  // pixel 2: B = FF
  return b;
}

TEST_F(ReportEngineTest, PicturesFromTheReportAndFromBlobFieldsAndLines) {
  TMemDataSet images;
  images.FieldDefs().Add("Nr", TFieldType::ftInteger);
  images.FieldDefs().Add("Bild", TFieldType::ftBlob);
  images.Open();
  images.AppendRecord({1, TVariant(TVariant::TBytes(TwoPixelBmp()))});
  // A null blob checks that a record without a picture does not stop the report.
  images.AppendRecord({2, TVariant::Null()});
  auto& set = owner_.Own(std::make_unique<TfrDBDataSet>(&owner_));
  set.SetName("FR_Bilder");
  set.SetDataSet(&images);

  Band(TfrBandType::btMasterData, 36, 40, 0, "FR_Bilder");
  auto stored = std::make_unique<TfrPictureView>();
  stored->SetBounds(36, 36, 36, 36);
  stored->Picture = cvd::image::TPicture::FromBytes(TwoPixelBmp());
  stored->FrameTyp = frbAll;
  page_->Add(std::move(stored));
  auto blob = std::make_unique<TfrPictureView>();
  blob->SetBounds(100, 36, 72, 36);
  // A picture view without a stored picture takes it from the field named in its memo text, again
  // for each record.
  blob->Memo = {"[Bilder.Bild]"};
  page_->Add(std::move(blob));
  auto across = std::make_unique<TfrLineView>();
  across->SetBounds(36, 74, 288, 0);
  // The line has no height, so the top side of its frame is all there is to draw; the vertical one
  // below uses width 0 and the left side in the same way.
  across->FrameTyp = frbTop;
  across->FrameWidth = 2;
  across->FrameColor = 0x0000FF;  // red (BGR)
  page_->Add(std::move(across));
  auto down = std::make_unique<TfrLineView>();
  down->SetBounds(200, 36, 0, 36);
  down->FrameTyp = frbLeft;
  page_->Add(std::move(down));
  const std::string dump = Prepare();
  ExpectGolden(dump, "pictures_lines");
  // The stored picture on every record; the blob's by record (an empty
  // one, which draws nothing, for the null blob).
  EXPECT_EQ(Count(dump, "Image 100 100 200 200 kind="), 1);
  // The dump counts tenths of a millimetre: x = 100 units / 3.6 is 27.8 mm, shown as 278, and the
  // right edge at 172 units becomes 478.
  EXPECT_EQ(Count(dump, "Image 278 100 478 200 kind="), 1);
  // The second record lies one band height lower: 36 + 40 = 76 units is 21.1 mm, shown as 211. The
  // empty picture still leaves an entry in the display list.
  EXPECT_EQ(Count(dump, "Image 278 211 478 311 kind=0 size=0x0 bytes=0"), 1);
  // The colour was set as 0x0000FF in BGR order and comes out as #ff0000, once for each of the two
  // records.
  EXPECT_EQ(Count(dump, "SetPen #ff0000 6 solid"), 2);
  images.Close();
}

TEST_F(ReportEngineTest, APageWithoutRoomStillEnds) {
  // The margins overlap: every band goes on a page of its own, an empty
  // band where it stands, and preparing ends.
  page_->pgMargins = {36, 200, 36, 200};
  Band(TfrBandType::btMasterData, 36, 10, 0, "Zeilen");
  Memo(36, 36, 288, 10, {"Zeile [LINE#]"});
  Rows("Zeilen", 3);
  Prepare();
  EXPECT_EQ(Pages(), 3);
  // A band of height 0 that may break has nothing to carry over, so it must neither loop nor open
  // a fourth page.
  TfrBandView& empty = Band(TfrBandType::btReportSummary, 60, 0, flBandBreaked);
  (void)empty;
  Prepare();
  EXPECT_EQ(Pages(), 3);
}

TEST_F(ReportEngineTest, TotalPagesInAnyCaseTakesASecondPass) {
  Band(TfrBandType::btMasterData, 36, 10, 0, "Zeilen");
  Memo(36, 36, 288, 10, {"Zeile [LINE#]"});
  TfrBandView& footer =
      Band(TfrBandType::btPageFooter, 300, 10, flBandOnFirstPage | flBandOnLastPage);
  (void)footer;
  // The blanks inside the brackets and the mixed case must not hide the name from the check that
  // decides on a second pass.
  TfrMemoView& numbers = Memo(36, 300, 288, 10, {"Seite [PAGE#] von [ totalPages ]"});
  // The footer leaves 278 units, 27 rows a page, so 60 rows end on page 3.
  Rows("Zeilen", 60);
  const std::string dump = Prepare();
  ExpectGolden(dump, "total_pages");
  EXPECT_EQ(PreparedPagesOf(report_)->Passes, 2);
  EXPECT_EQ(Pages(), 3);
  EXPECT_NE(dump.find("\"Seite 3 von 3\""), std::string::npos);
  // Without the page total in any memo, one pass is enough.
  numbers.Memo = {"Seite [PAGE#]"};
  Prepare();
  EXPECT_EQ(PreparedPagesOf(report_)->Passes, 1);
  // The report's own switch forces the second pass even though no memo asks for the total.
  report_.DoublePass = true;
  Prepare();
  EXPECT_EQ(PreparedPagesOf(report_)->Passes, 2);
}

TEST_F(ReportMasterDetailTest, BuiltInsAreTheEngineAndTheRestGoesToOnGetValue) {
  Band(TfrBandType::btMasterData, 36, 20, 0, "FR_Kunden");
  Memo(36, 36, 288, 10, {"[date] [Time] [LINE#]"});
  // The last piece has no closing bracket, so it prints as it stands and is never asked of the
  // event.
  Memo(36, 46, 288, 10, {"[Page#] [Preis] [Kunden.Ort] [Leer] [Kunden.Fehlt] [x"});
  std::vector<std::string> asked;
  report_.OnGetValue = [&](const std::string& name, TVariant& value) {
    asked.push_back(name);
    if (name == "Preis") value = TVariant(12.5);
    // A value set to Null prints as empty text, and so does Kunden.Fehlt, which names no field of
    // the set.
    if (name == "Leer") value = TVariant::Null();
    // Kunden.Ort stays unset: the field is looked up.
  };
  const std::string dump = Prepare();
  ExpectGolden(dump, "built_ins");
  EXPECT_NE(dump.find("\"29.02.2024 13:05:09 1\""), std::string::npos) << dump;
  EXPECT_NE(dump.find("\"29.02.2024 13:05:09 4\""), std::string::npos) << dump;
  // Leer and Kunden.Fehlt print nothing, which leaves the three blanks around them before "[x".
  // Two customers live in Bonn, so the line appears twice.
  EXPECT_EQ(Count(dump, "\"1 12.5 Bonn   [x\""), 2) << dump;
  EXPECT_EQ(Count(dump, "\"1 12.5 Kiel   [x\""), 1) << dump;
  // Four records with four expressions each: the built-ins never reach the event, and each other
  // expression is asked just once per record.
  ASSERT_EQ(asked.size(), 16u);
  EXPECT_EQ(asked[0], "Preis");
  EXPECT_EQ(asked[1], "Kunden.Ort");
  EXPECT_EQ(asked[2], "Leer");
  EXPECT_EQ(asked[3], "Kunden.Fehlt");
}

TEST_F(ReportEngineTest, EventsRunInOrderAndAFailureSetsTheErrorFlag) {
  Band(TfrBandType::btMasterData, 36, 100, 0, "Zeilen");
  Memo(36, 36, 288, 10, {"[Wert]"});
  Rows("Zeilen", 4);
  std::vector<std::string> events;
  report_.OnBeginDoc = [&] { events.push_back("BeginDoc"); };
  report_.OnEndDoc = [&] { events.push_back("EndDoc"); };
  report_.OnBeginPage = [&](int pageNo) {
    events.push_back("BeginPage " + std::to_string(pageNo));
  };
  int calls = 0;
  report_.OnGetValue = [&](const std::string&, TVariant& value) {
    // Fails in the middle of the run, after some records have been laid out, so the checks below
    // show that those pages are dropped and OnEndDoc still runs.
    if (++calls == 4) throw std::runtime_error("Wert nicht bekannt");
    value = TVariant("x");
  };
  EXPECT_FALSE(report_.PrepareReport());
  EXPECT_TRUE(report_.ErrorFlag);
  EXPECT_EQ(report_.ErrorText, "Wert nicht bekannt");
  EXPECT_EQ(report_.Prepared(), nullptr);
  // 100 units a record, 288 a page: the fourth record would open page 2.
  EXPECT_EQ(events, (std::vector<std::string>{"BeginDoc", "BeginPage 0", "BeginPage 1", "EndDoc"}));

  events.clear();
  // Starts the counter so low that the fourth-call failure is out of reach, which lets the same
  // report be prepared again after an error.
  calls = -100;
  EXPECT_TRUE(report_.PrepareReport());
  // Two records of 100 units fit into 288, so four records take two pages. The event counts pages
  // from 0, while [PAGE#] starts at 1.
  EXPECT_EQ(events, (std::vector<std::string>{"BeginDoc", "BeginPage 0", "BeginPage 1", "EndDoc"}));
}

TEST(ReportExpressions, MemoLinesSplitIntoTextAndExpressions) {
  // The unclosed bracket joins the blank before it, so the last two pieces of text form one
  // literal part, " [g".
  const auto parts = SplitMemoLine("a [b] c [d[e]f] [g");
  ASSERT_EQ(parts.size(), 5u);
  EXPECT_EQ(parts[0].Text, "a ");
  EXPECT_TRUE(parts[1].IsExpression);
  EXPECT_EQ(parts[1].Text, "b");
  EXPECT_EQ(parts[2].Text, " c ");
  EXPECT_EQ(parts[3].Text, "d[e]f");
  EXPECT_EQ(parts[4].Text, " [g");
  EXPECT_FALSE(parts[4].IsExpression);
  EXPECT_EQ(FormatDate(0), "01.01.1970");
  // One second before 1970 floors to day -1, leaving 86399000 ms of that day, which is 23:59:59.
  EXPECT_EQ(FormatTime(-1000), "23:59:59");
  EXPECT_EQ(FormatDate(-1000), "31.12.1969");
}

}  // namespace
}  // namespace cvd::report

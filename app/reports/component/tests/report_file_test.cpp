// The report file ".ber": header and versions, our own body round-trips,
// the versions we cannot read are refused, and saving replaces the old file
// only when the new one is complete.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>

#include <fstream>
#include <iterator>

#include "app/reports/component/hv_report.h"
#include "engine/foundation/testing/temp_directory.h"
#include "platform/os/file.h"

namespace cvd::reports {
namespace {

using namespace cvd::report;

// Checks how report files load, save and fail. Each test works on a ThvReport bound to a fresh
// report; Load turns a refused file into its error text, so accepted and refused inputs can stand
// in the same table. Round trips compare saved bytes with the fixture they were loaded from, which
// covers fields no test names. The save tests work in a temporary directory, where they check file
// modes and make single steps of the replacement fail to see that the old report survives.
std::vector<uint8_t> FileFixture(const std::string& name) {
  std::ifstream in(std::string(CVD_TEST_DATA_DIR) + "/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Writes the version low byte first, as LoadFromBytes reads it: 60 becomes 60, 0.
std::vector<uint8_t> Header(int version) {
  return {'W', 'C', 'V', 'D', 'R', 'P', static_cast<uint8_t>(version), static_cast<uint8_t>(version >> 8)};
}

class ReportFile : public ::testing::Test {
 protected:
  void SetUp() override { hv_.SetReport(&report_); }

  // Loads Bytes into the bound report, answering the error text ("" when
  // it loaded).
  std::string Load(const std::vector<uint8_t>& bytes) {
    try {
      // Only EReportFileError is turned into text. An error type of the stream or the report
      // library that got out of the load would fail the test instead of passing as a message.
      hv_.LoadFromBytes(bytes, "bericht.ber");
    } catch (const EReportFileError& e) {
      return e.what();
    }
    return "";
  }

  TfrReport report_;
  // Declared after report_ and so destroyed before it, while the report can still be unhooked.
  ThvReport hv_;
};

TEST_F(ReportFile, OwnVersionRoundTripsByteForByte) {
  const std::vector<uint8_t> bytes = FileFixture("report_v60.ber");
  ASSERT_EQ(Load(bytes), "");
  EXPECT_EQ(hv_.SortOrder, "Nummer");
  EXPECT_EQ(hv_.Selection, "Ort = 'Berlin'");
  EXPECT_EQ(report_.Title, "Kundenliste");
  EXPECT_TRUE(report_.DoublePass);
  ASSERT_EQ(report_.PageCount(), 1u);
  const TfrPage& page = report_.Page(0);
  ASSERT_EQ(page.Objects.size(), 4u);
  EXPECT_NE(dynamic_cast<TLmxPictureView*>(page.FindObject("Bild")), nullptr)
      << "the picture view class is registered with the bound report";
  EXPECT_EQ(page.FindObject("Seiten")->Memo, std::vector<std::string>{"Seite [PAGE#] von [TotalPages]"});
  EXPECT_EQ(hv_.SaveToBytes(), bytes) << "written in the writer's own order, it reads and writes back the same";
}

// A new report file has the user's modes under any umask; a saved-over
// one keeps its own.
TEST_F(ReportFile, NewReportsHaveTheUsersModesAndSavedOverOnesKeepTheirs) {
  // Masks off the file type and keeps the permission bits. A file that cannot be examined answers
  // 0, which matches none of the expected modes.
  auto mode = [](const std::string& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 0u;
  };
  ASSERT_EQ(Load(FileFixture("report_v60.ber")), "");
  cvd::testing_support::TTempDirectory dir;
  const std::string file = dir.Native("modes.ber");
  for (const auto& [umask, want] : {std::pair<mode_t, unsigned>{022, 0644}, {077, 0600}}) {
    // The second round would otherwise find the file of the first one and keep its 0640 instead of
    // creating a new file.
    std::remove(file.c_str());
    // The umask belongs to the whole process, so the former one is put back right after the save.
    // A new file asks for 0666, which gives 0644 under 022 and 0600 under 077.
    const mode_t saved = ::umask(umask);
    hv_.SaveToFile(file);
    ::umask(saved);
    EXPECT_EQ(mode(file), want);
    ::chmod(file.c_str(), 0640);
    // 0640 is neither of the two modes a new file gets here, so finding it afterwards shows that
    // it came from the replaced file.
    hv_.SaveToFile(file);
    EXPECT_EQ(mode(file), 0640u);
  }
}

// What the designer sets beyond the older fields reads and writes back.
TEST_F(ReportFile, DesignerSettingsRoundTripByteForByte) {
  const std::vector<uint8_t> bytes = FileFixture("report_v60_designer.ber");
  ASSERT_EQ(Load(bytes), "");
  const TfrPage& page = report_.Page(0);
  EXPECT_FALSE(page.UseMargins);
  const auto& band = static_cast<const TfrBandView&>(*page.FindObject("Band1"));
  EXPECT_EQ(band.Columns, 2);
  EXPECT_EQ(band.ColumnGap, 18);
  EXPECT_EQ(band.ColumnWidth, 500);
  const auto& memo = static_cast<const TfrMemoView&>(*page.FindObject("Memo1"));
  EXPECT_EQ(memo.Align, 2);
  EXPECT_EQ(memo.FrameStyle, 5);
  EXPECT_EQ(memo.Alignment, frtaRight | frtaDown);
  EXPECT_EQ(memo.Format, 1);
  EXPECT_EQ(memo.FormatStr, "#,##0.00");
  // Equal bytes also cover the settings that are not compared by name above.
  EXPECT_EQ(hv_.SaveToBytes(), bytes);
}

TEST_F(ReportFile, VersionsAndHeadersTable) {
  const std::string unknownType = "Unbekannter Typ der Bericht-Datei - Bericht kann nicht ge\xF6" "ffnet werden.";
  const std::string tooOld =
      "CorvoDB Studio kann Berichte von Lumexa 3 \xFC" "bernehmen, nicht jedoch von Vorversionen. Bitte \xF6" "ffnen, "
      "\xE4" "ndern und speichern Sie diesen Bericht mit LMX 3, bevor Sie ihn mit CorvoDB Studio bearbeiten.";
  struct TCase {
    const char* what;
    std::vector<uint8_t> bytes;
    std::string error;
    size_t pages;
  };
  // The four zeros would read as two empty strings, with one byte of body after them. The refusal
  // therefore has to come from the version number and not from a failed read.
  std::vector<uint8_t> v44 = Header(44);
  v44.insert(v44.end(), {0, 0, 0, 0, 'x'});
  std::vector<uint8_t> v59 = Header(59);
  v59.insert(v59.end(), {0, 0, 0, 0, 'x'});
  // The last column separates two kinds of outcome: an unrecognised file leaves no page at all,
  // while a refused version and an accepted empty report both leave one blank page.
  const std::vector<TCase> cases = {
      {"empty file", {}, unknownType, 0},
      {"other magic", {'W', 'C', 'V', 'D', 'M', 'S', 60, 0}, unknownType, 0},
      {"magic without version", {'W', 'C', 'V', 'D', 'R', 'P', 60}, unknownType, 0},
      {"version 42", Header(42), tooOld, 1},
      {"version 0", Header(0), tooOld, 1},
      {"version 44", v44, "Berichte der Version 44 k\xF6nnen nicht gelesen werden.", 1},
      {"version 55", Header(55), "Berichte der Version 55 k\xF6nnen nicht gelesen werden.", 1},
      {"version 56", Header(56), "Berichte der Version 56 k\xF6nnen nicht gelesen werden.", 1},
      {"version 59 with a body", v59, "Berichte der Version 59 k\xF6nnen nicht gelesen werden.", 1},
      {"a new report: version 59 alone", Header(59), "", 1},
      {"version 61", Header(61), "Berichte der Version 61 k\xF6nnen nicht gelesen werden.", 1},
      {"ends after the version", Header(60), "", 1},
  };
  for (const TCase& c : cases) {
    // Two pages beforehand, a count no case expects, so neither 0 nor 1 can be left over from an
    // earlier state.
    report_.AddPage();
    report_.AddPage();
    EXPECT_EQ(Load(c.bytes), c.error) << c.what;
    EXPECT_EQ(report_.PageCount(), c.pages) << c.what;
    for (const auto& page : report_.Pages) EXPECT_TRUE(page->Objects.empty()) << c.what;
  }
}

TEST_F(ReportFile, RefusedVersionKeepsSortOrderAndSelection) {
  hv_.SortOrder = "Markierung";
  hv_.Selection = "Betrag > 0";
  // The version is refused before the strings are read, so there is nothing that could replace the
  // two values.
  EXPECT_NE(Load(Header(50)), "");
  EXPECT_EQ(hv_.SortOrder, "Markierung");
  EXPECT_EQ(hv_.Selection, "Betrag > 0");
}

TEST_F(ReportFile, SavedWithoutAReportHoldsHeaderAndStrings) {
  ThvReport unbound;
  unbound.SortOrder = "Name";
  unbound.Selection = "";
  const std::vector<uint8_t> bytes = unbound.SaveToBytes();
  // After the 8 header bytes, 4, 0 is the length of "Name" and the closing 0, 0 is the length of
  // the empty selection: 16 bytes in all.
  const std::vector<uint8_t> expected = {'W', 'C', 'V', 'D', 'R', 'P', 60, 0, 4, 0, 'N', 'a', 'm', 'e', 0, 0};
  EXPECT_EQ(bytes, expected);
  ASSERT_EQ(Load(bytes), "");
  EXPECT_EQ(report_.PageCount(), 1u) << "nothing after the strings: one empty page";
  EXPECT_EQ(hv_.SortOrder, "Name");
}

TEST_F(ReportFile, DamagedBodiesAreRefusedWithAnEmptyReport) {
  const std::vector<uint8_t> good = FileFixture("report_v60.ber");
  // Cut anywhere after the header (but not right after the strings, which
  // is a report saved unbound) or with a byte changed in the stream's own
  // header.
  const size_t strings = 8 + 2 + 6 + 2 + 14;
  // Starts at 9 because the 8 header bytes alone are a valid empty report.
  for (size_t size = 9; size < good.size(); ++size) {
    // At 32 bytes, 8 of header, 2 + 6 for "Nummer" and 2 + 14 for the selection, the file ends
    // exactly behind the strings and is accepted.
    if (size == strings) continue;
    std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size));
    const std::string error = Load(cut);
    if (error.empty()) {
      // A cut between two whole records is a shorter report.
      continue;
    }
    EXPECT_EQ(report_.PageCount(), 0u) << size;
    EXPECT_NE(error.find("besch\xE4" "digt"), std::string::npos) << size << ": " << error;
  }
  std::vector<uint8_t> magic = good;
  // This is the first byte of the report's own stream. The file header and both strings still read
  // well, so the refusal comes from the report's loader and reaches Load as an EReportFileError.
  magic[strings] = 'X';
  EXPECT_NE(Load(magic), "");
  EXPECT_EQ(report_.PageCount(), 0u);
}

TEST_F(ReportFile, SaveReplacesTheFileOnlyWhenComplete) {
  cvd::testing_support::TTempDirectory dir;
  const std::string path = dir.Native("Kundenliste.ber");
  const std::vector<uint8_t> old = FileFixture("report_v60.ber");
  ASSERT_TRUE(os::FileReplace(path, old.data(), static_cast<int64_t>(old.size())));
  ASSERT_EQ(Load(old), "");
  report_.Title = "Neu";
  const std::vector<uint8_t> fresh = hv_.SaveToBytes();

  for (const os::TReplaceStep step : {os::TReplaceStep::CreateTemporary, os::TReplaceStep::Write,
                                      os::TReplaceStep::Sync, os::TReplaceStep::Rename}) {
    // Static, so that the lambda below can use it without a capture. A static is initialised only
    // once, hence the separate assignment on each pass.
    static os::TReplaceStep failing;
    failing = step;
    const auto previous = os::SetReplaceFaultHook([](os::TReplaceStep s) { return s == failing; });
    EXPECT_THROW(hv_.SaveToFile(path), EReportFileError) << static_cast<int>(step);
    // The hook is taken out before the file is read again, so that it affects only the save under
    // test.
    os::SetReplaceFaultHook(previous);
    // A second report and component, so that the title compared below comes from the disk and not
    // from memory, where it is already "Neu".
    TfrReport reread;
    ThvReport hv2;
    hv2.SetReport(&reread);
    hv2.LoadFromFile(path);
    EXPECT_EQ(reread.Title, "Kundenliste") << "the old report survives a failed save at step "
                                           << static_cast<int>(step);
    EXPECT_EQ(hv2.SaveToBytes(), old);
  }
  hv_.SaveToFile(path);
  TfrReport reread;
  ThvReport hv2;
  hv2.SetReport(&reread);
  hv2.LoadFromFile(path);
  EXPECT_EQ(reread.Title, "Neu");
  EXPECT_EQ(reread.FileName, path);
  EXPECT_EQ(hv2.SaveToBytes(), fresh);
}

TEST_F(ReportFile, MissingFileIsAnError) {
  report_.AddPage();
  // No bytes reach LoadFromBytes here; the page added above is removed by LoadFromFile itself.
  EXPECT_THROW(hv_.LoadFromFile("/nonexistent/folder/x.ber"), EReportFileError);
  EXPECT_EQ(report_.PageCount(), 0u);
}

}  // namespace
}  // namespace cvd::reports

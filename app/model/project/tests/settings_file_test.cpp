/*
 * Checks how the program's settings and window placement travel between memory and an INI file.
 * LoadSettings and SaveSettings or StoreSettings are run against files in a directory that the
 * fixture creates for each test and removes afterwards. Some tests write the INI text by hand to
 * fix how old keys, short positions and odd fonts are read; others save first and then read back
 * or compare bytes. The last ones look at the file system: folder rights, leftovers and what
 * remains after a save that fails.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/model/project/settings_file.h"
#include "platform/os/temp_dir.h"

namespace cvd::shell {
namespace {

// Binary mode keeps the CR LF line ends, so comparisons see the exact bytes. A file that cannot be
// opened gives an empty string.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// GoogleTest builds a new object for each test, so no settings file carries over. SetUp only
// chooses the file name; the file does not exist until a test writes it.
class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = os::CreatePrivateSubdirectory("ini");
    ASSERT_FALSE(dir_.empty());
    file_ = dir_ + "/corvodb-runtime.ini";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // The temporary stream replaces the old content and closes at the end of the statement, so an
  // INI object made afterwards sees the whole text.
  void Write(const std::string& text) { std::ofstream(file_, std::ios::binary) << text; }

  std::string dir_, file_;
};

// The table of sections, keys and defaults: an empty file reads the
// defaults, and a frame that changed nothing writes exactly these keys
// with these values (fonts without the blank after the comma).
TEST_F(SettingsFile, EveryKeyHasItsDefaultAndIsWrittenBack) {
  os::TIniFile empty(file_);
  TLmxSettings s;
  TFramePlacement placement{5, 6, 700, 500, false, true};
  // Maximized goes in as false and comes out true, so a missing WindowState means maximised. With
  // no Position the numbers passed in stay as they are.
  LoadSettings(empty, s, placement, true);
  EXPECT_TRUE(placement.Maximized);
  EXPECT_EQ(placement.Left, 5);
  EXPECT_EQ(placement.Width, 700);

  os::TIniFile written(dir_ + "/other.ini");
  StoreSettings(written, s, placement, true);
  // Counting what was really written also catches a key that the table does not list, which the
  // loop below would not notice.
  size_t keys = 0;
  for (const auto& section : written.ReadSections()) keys += written.ReadSection(section).size();
  // Position is not written while maximised.
  EXPECT_EQ(keys, SettingsKeys().size() - 1);
  for (const auto& key : SettingsKeys()) {
    SCOPED_TRACE(std::string(key.Section) + "." + key.Key);
    if (std::string(key.Key) == "Position") {
      EXPECT_FALSE(written.ValueExists(key.Section, key.Key));
      continue;
    }
    std::string expected = key.Default;
    // In "Courier New, 12" the comma is at index 11, so the character at index 12 is erased and
    // "Courier New,12" remains.
    if (const size_t blank = expected.find(", "); blank != std::string::npos) expected.erase(blank + 1, 1);
    // The marker text keeps a missing key apart from one whose default is empty.
    EXPECT_EQ(written.ReadString(key.Section, key.Key, "<missing>"), expected);
  }
}

TEST_F(SettingsFile, EveryValueRoundTrips) {
  TLmxSettings s;
  s.ProjectPanelRight = true;
  s.ProjectPanelWidth = 300;
  s.InspectorHeight = 180;
  s.JobFont = {"Liberation Mono", 9};
  s.EditorFont = {"Courier New", 14};
  s.MemoFont = {"Times New Roman", 11};
  s.TabWidth = 4;
  s.LogLevel = 3;
  s.ConnectionName = "Station7";
  s.PrivateDir = "/tmp/privat";
  s.SetupFolder = "/opt/setup";
  s.AdlInquiry = true;
  s.LockingTimeout = 5000;
  ASSERT_TRUE(SaveSettings(file_, s, {10, 20, 800, 600, false, true}, true));

  os::TIniFile ini(file_);
  TLmxSettings back;
  TFramePlacement placement;
  LoadSettings(ini, back, placement, true);
  EXPECT_EQ(back.ProjectPanelRight, true);
  EXPECT_EQ(back.ProjectPanelWidth, 300);
  EXPECT_EQ(back.InspectorHeight, 180);
  EXPECT_EQ(back.JobFont, s.JobFont);
  EXPECT_EQ(back.EditorFont, s.EditorFont);
  EXPECT_EQ(back.MemoFont, s.MemoFont);
  EXPECT_EQ(back.TabWidth, 4);
  EXPECT_EQ(back.LogLevel, 3);
  EXPECT_EQ(back.ConnectionName, "Station7");
  EXPECT_EQ(back.PrivateDir, "/tmp/privat");
  EXPECT_EQ(back.SetupFolder, "/opt/setup");
  EXPECT_TRUE(back.AdlInquiry);
  EXPECT_EQ(back.LockingTimeout, 5000);
  EXPECT_EQ(placement.Left, 10);
  EXPECT_EQ(placement.Height, 600);
  EXPECT_FALSE(placement.Maximized);

  // Without the project window the inspector height is neither read nor
  // written.
  TLmxSettings noWindow;
  // The file holds 180 for the inspector, so the 240 expected below can only be the default.
  LoadSettings(ini, noWindow, placement, false);
  EXPECT_EQ(noWindow.InspectorHeight, 240);
}

TEST_F(SettingsFile, AWrittenFileEqualsTheGolden) {
  TLmxSettings s;
  s.ProjectPanelWidth = 250;
  s.EditorFont = {"Liberation Mono", 11};
  s.LogLevel = 2;
  s.ConnectionName = "Kasse 1";
  s.PrivateDir = "/home/anna/privat";
  ASSERT_TRUE(SaveSettings(file_, s, {40, 30, 1024, 700, false, true}, true));
  // The comparison covers the order of the keys and the line ends as well as the values.
  EXPECT_EQ(Slurp(file_), Slurp(std::string(CVD_TEST_DATA_DIR) + "/settings/frame.ini"));
}

TEST_F(SettingsFile, TheLegacyPanelKeyGoesOnlyWhenItChoseTheRight) {
  // Only the exact spelling "right" counts. "Right" leaves the panel on the left and the old key
  // in the file.
  for (const char* value : {"right", "left", "Right"}) {
    SCOPED_TRACE(value);
    Write(std::string("[Start]\r\nProjectPanalAlign=") + value + "\r\n");
    os::TIniFile ini(file_);
    TLmxSettings s;
    TFramePlacement placement;
    LoadSettings(ini, s, placement, true);
    const bool right = std::string(value) == "right";
    EXPECT_EQ(s.ProjectPanelRight, right);
    // Gone from the file at once, not only at the next save.
    EXPECT_EQ(Slurp(file_).find("ProjectPanalAlign") == std::string::npos, right);
  }
  // The right key wins over the older one, which is then left alone.
  Write("[Start]\r\nProjectPanalAlign=right\r\nProjectPanelAlign=left\r\n");
  os::TIniFile ini(file_);
  TLmxSettings s;
  TFramePlacement placement;
  LoadSettings(ini, s, placement, true);
  EXPECT_FALSE(s.ProjectPanelRight);
  EXPECT_NE(Slurp(file_).find("ProjectPanalAlign"), std::string::npos);
}

TEST_F(SettingsFile, PositionFieldsApplyWhileTheyAreThere) {
  // Reading stops at the first field that is no number: "10,x,300,200" sets Left to 10 and leaves
  // the other three at 2, 640 and 480. Blanks around a number are accepted and a fifth number is
  // ignored.
  struct Case {
    const char* text;
    TFramePlacement expected;
  } cases[] = {
      {"10,20", {10, 20, 640, 480}},
      {"10,20,300,200", {10, 20, 300, 200}},
      {"10", {10, 2, 640, 480}},
      {"10,x,300,200", {10, 2, 640, 480}},
      {"", {1, 2, 640, 480}},
      {" 7 , 8 ,9,10,11", {7, 8, 9, 10}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // WindowState=0 is needed because a file without that key loads as maximised.
    Write(std::string("[Start]\r\nWindowState=0\r\nPosition=") + c.text + "\r\n");
    os::TIniFile ini(file_);
    TLmxSettings s;
    TFramePlacement placement{1, 2, 640, 480, false, true};
    LoadSettings(ini, s, placement, true);
    EXPECT_EQ(placement.Left, c.expected.Left);
    EXPECT_EQ(placement.Top, c.expected.Top);
    EXPECT_EQ(placement.Width, c.expected.Width);
    EXPECT_EQ(placement.Height, c.expected.Height);
    EXPECT_FALSE(placement.Maximized);
  }
}

TEST_F(SettingsFile, FontsReadBothFormsAndFallBackToTheDefaultSize) {
  // Name and size fall back separately: ",14" takes the name from the second argument,
  // "Arial,gross" takes the size.
  const TSettingsFont editor{"Courier New", 10};
  EXPECT_EQ(ParseSettingsFont("Courier New, 12", editor), (TSettingsFont{"Courier New", 12}));
  EXPECT_EQ(ParseSettingsFont("Arial,9", editor), (TSettingsFont{"Arial", 9}));
  EXPECT_EQ(ParseSettingsFont("Arial,gross", editor), (TSettingsFont{"Arial", 10}));
  EXPECT_EQ(ParseSettingsFont("Arial", editor), (TSettingsFont{"Arial", 10}));
  EXPECT_EQ(ParseSettingsFont(",14", editor), (TSettingsFont{"Courier New", 14}));
  EXPECT_EQ(ParseSettingsFont("Arial,8,bold", editor), (TSettingsFont{"Arial", 8}));

  Write("[Editor]\r\nFont=Courier New,zehn\r\n[Jobs]\r\nFont=Arial,x\r\n");
  os::TIniFile ini(file_);
  TLmxSettings s;
  TFramePlacement placement;
  LoadSettings(ini, s, placement, true);
  EXPECT_EQ(s.EditorFont, (TSettingsFont{"Courier New", 10}));
  // Each font has its own default size: the same kind of bad text gives 10 in the editor and 12
  // for jobs.
  EXPECT_EQ(s.JobFont, (TSettingsFont{"Arial", 12}));
}

TEST_F(SettingsFile, AMaximisedCloseKeepsTheLastNormalPlacement) {
  ASSERT_TRUE(SaveSettings(file_, {}, {10, 20, 800, 600, false, true}, true));
  // While maximised only the state is updated, so Position survives from the first save. That
  // works because a save keeps keys it does not write.
  ASSERT_TRUE(SaveSettings(file_, {}, {0, 0, 1920, 1080, true, false}, true));
  os::TIniFile ini(file_);
  EXPECT_EQ(ini.ReadString("Start", "Position", ""), "10,20,800,600");
  EXPECT_EQ(ini.ReadString("Start", "WindowState", ""), "1");
}

TEST_F(SettingsFile, TheFolderIsCreatedForTheUserAlone) {
  // None of the three levels exists yet. Saving must create them all, and each one, not just the
  // last, must be closed to group and others.
  const std::string folder = dir_ + "/cfg/Halvorn/CorvoDB Studio";
  const std::string file = SettingsFileName(folder, "/opt/corvo/corvodb-runtime");
  EXPECT_EQ(file, folder + "/corvodb-runtime.ini");
  ASSERT_TRUE(SaveSettings(file, {}, {}, true));
  for (const std::string& f : {dir_ + "/cfg", dir_ + "/cfg/Halvorn", folder}) {
    struct stat st {};
    ASSERT_EQ(::stat(f.c_str(), &st), 0) << f;
    // The mask removes the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0700u) << f;
  }
  // Nothing but the file is left in the folder (no temporary file).
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++entries;
  EXPECT_EQ(entries, 1u);
  // Without a per-user folder the file lies beside the executable.
  EXPECT_EQ(SettingsFileName("", "/opt/corvo/corvodb-runtime.exe"), "/opt/corvo/corvodb-runtime.ini");
}

TEST_F(SettingsFile, AFailedSaveLeavesTheOldFileWhole) {
  ASSERT_TRUE(SaveSettings(file_, {}, {10, 20, 800, 600, false, true}, true));
  const std::string before = Slurp(file_);
  // Without write permission on the directory no new file can be created or renamed in it, while
  // the old file stays readable.
  ASSERT_EQ(::chmod(dir_.c_str(), 0500), 0);
  TLmxSettings s;
  s.LogLevel = 4;
  // The result is kept and checked later, so the directory gets its rights back first and TearDown
  // can remove it.
  const bool saved = SaveSettings(file_, s, {1, 2, 3, 4, false, true}, true);
  ::chmod(dir_.c_str(), 0700);
  // Root is not held back by the directory's mode, so the save may succeed there. The old content
  // is compared only when the save reported failure.
  if (::geteuid() != 0) {
    EXPECT_FALSE(saved);
  }
  if (!saved) {
    EXPECT_EQ(Slurp(file_), before);
  }
}

}  // namespace
}  // namespace cvd::shell

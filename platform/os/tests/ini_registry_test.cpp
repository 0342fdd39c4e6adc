// INI files (reading what others wrote, the atomic save under injected
// failures), the user registry over one, and the XDG special folders.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/os/ini_file.h"
#include "platform/os/os_error.h"
#include "platform/os/special_folder.h"
#include "platform/os/user_registry.h"

namespace cvd::os {
namespace {

// Reads in binary, so CRLF and Windows-1252 bytes reach the comparison unchanged. A file that
// cannot be opened gives an empty string, the same as an empty file.
std::string SlurpIni(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary: it is flushed and closed at the end of the statement, so the next
// line may already open the file.
void SpitIni(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Sets environment variables for one test and restores them after it.
class TEnvScope {
 public:
  // Copies the old value before changing it, because setenv may invalidate the pointer getenv
  // gave. A null value removes the variable.
  void Set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Restores backwards, so that a variable set several times in one test ends at the value saved
  // first, the one from before the test.
  ~TEnvScope() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }

 private:
  // Nothing in the second member means the variable was unset, which is kept apart from set but
  // empty.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Each test gets a new directory of its own, so FileCount sees nothing but what that test and the
// code under it left there.
class IniFileTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a modifiable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/cvd-ini-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // Counts names starting with a dot and subdirectories too, so a temporary file left by a save
  // raises the count.
  size_t FileCount() const {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir_), {}));
  }

  std::string dir_;
};

// A file as the platform wrote it: CRLF, Windows-1252 umlauts, names in
// another letter case than the reader asks for.
TEST_F(IniFileTest, RoundTripsCrlfUmlautsAndLetterCase) {
  // Key and KEY are the same name to the reader; the second is there to be dropped.
  const std::string original =
      "[Start]\r\nPosition=10,20,300,400\r\nWindowState=1\r\n\r\n"
      "[\xC4nderungen]\r\nB\xFCro=M\xFCnchen \xDF\r\nKey=first\r\nKEY=second\r\n\r\n";
  SpitIni(Path("a.ini"), original);
  TIniFile ini(Path("a.ini"));
  EXPECT_EQ(ini.ReadString("START", "position", ""), "10,20,300,400");
  EXPECT_EQ(ini.ReadString("\xE4nderungen", "B\xDCRO", ""), "M\xFCnchen \xDF");
  // The first of two keys differing only in case wins; writing either
  // spelling changes that one entry, keeping its first spelling.
  EXPECT_EQ(ini.ReadString("\xC4NDERUNGEN", "key", ""), "first");
  // KEY does not appear as a third name: it was merged into Key when the file was read.
  EXPECT_EQ(ini.ReadSection("\xC4nderungen"), (std::vector<std::string>{"B\xFCro", "Key"}));
  // Nothing was written to the object yet, but the save still puts its own view on disk: the
  // expected text below lacks KEY=second.
  ASSERT_TRUE(ini.UpdateFile());
  EXPECT_EQ(SlurpIni(Path("a.ini")),
            "[Start]\r\nPosition=10,20,300,400\r\nWindowState=1\r\n\r\n"
            "[\xC4nderungen]\r\nB\xFCro=M\xFCnchen \xDF\r\nKey=first\r\n\r\n");
  // Neither spelling matches the file. The entry must be found ignoring case, umlaut included, and
  // the stored spellings must stay, as the reread shows.
  ASSERT_TRUE(ini.WriteString("\xE4NDERUNGEN", "kEY", "third"));
  ASSERT_TRUE(ini.UpdateFile());
  TIniFile again(Path("a.ini"));
  EXPECT_EQ(again.ReadSections(), (std::vector<std::string>{"Start", "\xC4nderungen"}));
  EXPECT_EQ(again.ReadString("\xC4nderungen", "Key", ""), "third");
  EXPECT_EQ(again.Text(), ini.Text());
  EXPECT_FALSE(again.Modified());
}

TEST_F(IniFileTest, ReadsOddLinesSafely) {
  std::string text = "stray=before any section\n[A]\nno equals sign here\r\n; comment\n";
  text += "long=" + std::string(1 << 20, 'x') + "\n";
  // The explicit length carries the text past its NUL: 6 characters, the NUL, "cd" and CRLF make
  // 11. The reader ends the value at the NUL and answers "ab".
  text += std::string("nul=ab\0cd\r\n", 11);
  // A carriage return alone ends no line. The blanks in "[ a ]" are trimmed and the name matches A
  // ignoring case, so "more" joins the first section instead of opening a third.
  text += "  spaced  =  value  \r\n=empty key\n[B]\rx=1\n[ a ]\nmore=2";  // no final line end
  TIniFile ini(Path("none.ini"));
  ini.SetText(text);
  EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(ini.ReadSection("A"), (std::vector<std::string>{"long", "nul", "spaced", "more"}));
  EXPECT_EQ(ini.ReadString("A", "long", "").size(), size_t{1} << 20);
  EXPECT_EQ(ini.ReadString("A", "nul", "?"), "ab");
  EXPECT_EQ(ini.ReadString("A", "spaced", "?"), "value");
  EXPECT_EQ(ini.ReadString("A", "more", "?"), "2");
  EXPECT_FALSE(ini.ValueExists("A", "stray"));
  EXPECT_TRUE(ini.SectionExists("b"));
  EXPECT_EQ(ini.ReadSection("B"), std::vector<std::string>{});  // "[B]\rx=1" is one line
}

TEST_F(IniFileTest, TypedValuesAndEdits) {
  TIniFile ini(Path("t.ini"));
  ini.SetText("[N]\nd=42\nneg=-2147483648\nbig=2147483648\nhex=0xFFFFFFFF\ndollar=$10\n"
              "text=12a\nempty=\nzero=0\n");
  // The default 7 is the value of no valid entry, so a 7 shows that the text was refused.
  // 2147483648 is one past INT32_MAX and refused, while 0xFFFFFFFF is taken as a 32-bit pattern
  // and gives -1; $10 is hexadecimal 16.
  struct Case {
    const char* key;
    int32_t expected;
  } cases[] = {{"d", 42}, {"neg", INT32_MIN}, {"big", 7}, {"hex", -1},  {"dollar", 16},
               {"text", 7}, {"empty", 7},    {"zero", 0}, {"missing", 7}};
  for (const auto& c : cases) EXPECT_EQ(ini.ReadInteger("N", c.key, 7), c.expected) << c.key;
  // A boolean is read as a number: 42 counts as true, 0 as false whatever the default, and "12a"
  // is no number, so the default decides.
  EXPECT_TRUE(ini.ReadBool("N", "d", false));
  EXPECT_FALSE(ini.ReadBool("N", "zero", true));
  EXPECT_TRUE(ini.ReadBool("N", "text", true));
  ASSERT_TRUE(ini.WriteBool("N", "flag", true));
  ASSERT_TRUE(ini.WriteInteger("M", "count", -5));
  EXPECT_EQ(ini.ReadString("N", "flag", ""), "1");
  EXPECT_EQ(ini.ReadInteger("m", "COUNT", 0), -5);
  ini.DeleteKey("n", "D");
  EXPECT_FALSE(ini.ValueExists("N", "d"));
  ini.EraseSection("n");
  EXPECT_FALSE(ini.SectionExists("N"));
  EXPECT_EQ(ini.ReadSections(), std::vector<std::string>{"M"});
  // What could not be read back is refused.
  EXPECT_FALSE(ini.WriteString("M", "a=b", "v"));
  // Each refused text would change its meaning on rereading: the bracket would end the section
  // name early, a line break would start a new line, a leading blank would be trimmed, and "[x"
  // would look like a section header.
  EXPECT_FALSE(ini.WriteString("M]", "a", "v"));
  EXPECT_FALSE(ini.WriteString("M", "a", "two\r\nlines"));
  EXPECT_FALSE(ini.WriteString("M", " a", "v"));
  EXPECT_FALSE(ini.WriteString("", "a", "v"));
  EXPECT_FALSE(ini.WriteString("M", "[x", "v"));
}

// A save that fails before the rename, at the write or at the flush, leaves
// the old file byte for byte and no temporary file beside it.
TEST_F(IniFileTest, FailedSaveLeavesTheOldFileWhole) {
  const std::string old = "[S]\r\nk=old\r\n\r\n";
  SpitIni(Path("s.ini"), old);
  // 0640 differs from the 0600 a new file gets, so the check after the good save can tell a kept
  // mode from a default one.
  ASSERT_EQ(::chmod(Path("s.ini").c_str(), 0640), 0);
  for (int failAt : {0, 1, 2}) {
    TIniFile ini(Path("s.ini"));
    // Far longer than the 4096 bytes one write below accepts, so with failAt 1 the first piece
    // lands and the second call fails.
    ASSERT_TRUE(ini.WriteString("S", "k", std::string(100000, 'n')));
    TIniSaveCalls calls;
    size_t written = 0;
    calls.Write = [&](int fd, const void* data, size_t count) -> long {
      // failAt 0: the first write fails; 1: a write after some bytes landed.
      if (failAt == 0 || (failAt == 1 && written > 0)) {
        errno = ENOSPC;
        return -1;
      }
      // Short writes are allowed by the system, so the save has to go on with the rest until
      // everything is written.
      size_t part = count > 4096 ? 4096 : count;
      long n = ::write(fd, data, part);
      if (n > 0) written += static_cast<size_t>(n);
      return n;
    };
    calls.Sync = [&](int fd) {
      if (failAt == 2) {
        errno = EIO;
        return false;
      }
      return ::fdatasync(fd) == 0;
    };
    ini.SetSaveCalls(calls);
    EXPECT_FALSE(ini.UpdateFile()) << failAt;
    // The error must outlive the cleanup of the temporary file: ENOSPC arrives as disk full, EIO
    // as the general failure.
    EXPECT_EQ(GetLastError(), failAt == 2 ? kErrorGenFailure : kErrorDiskFull) << failAt;
    EXPECT_EQ(SlurpIni(Path("s.ini")), old) << failAt;
    EXPECT_EQ(FileCount(), 1u) << failAt;
    // The change still counts as unsaved, so a later UpdateFile can try again.
    EXPECT_TRUE(ini.Modified());
  }
  TIniFile ini(Path("s.ini"));
  ASSERT_TRUE(ini.WriteString("S", "k", "new"));
  ASSERT_TRUE(ini.UpdateFile());
  EXPECT_EQ(SlurpIni(Path("s.ini")), "[S]\r\nk=new\r\n\r\n");
  struct stat st {};
  ASSERT_EQ(::stat(Path("s.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(FileCount(), 1u);
  // A new file is private to the user.
  TIniFile fresh(Path("fresh.ini"));
  ASSERT_TRUE(fresh.WriteInteger("A", "b", 1));
  ASSERT_TRUE(fresh.UpdateFile());
  ASSERT_EQ(::stat(Path("fresh.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(IniFileTest, UserRegistryKeepsKeysInTheConfigFolder) {
  TEnvScope env;
  // Points the registry at the test's directory, which also keeps it away from the real settings
  // of the user running the test.
  env.Set("XDG_CONFIG_HOME", dir_.c_str());
  const std::string key = "Software\\Halvorn\\CorvoDB Studio 4\\History";
  {
    // This object ends with the block, so the one created after it has to get everything from the
    // file.
    TUserRegistry registry;
    EXPECT_EQ(registry.FileName(), dir_ + "/Halvorn/CorvoDB Studio/registry.ini");
    EXPECT_FALSE(registry.KeyExists(key));
    int32_t max = 0;
    EXPECT_FALSE(registry.ReadInteger(key, "MaxHistory", max));
    ASSERT_TRUE(registry.WriteInteger(key, "MaxHistory", 10));
    ASSERT_TRUE(registry.WriteString(key, "CSApp1", "/home/u/a.cvd"));
    ASSERT_TRUE(registry.WriteString(key, "Broken", "ten"));
    // A key without values has nothing but its name to store; it must still exist after the
    // reload.
    ASSERT_TRUE(registry.CreateKey("Software\\Halvorn\\CorvoDB Studio 4\\ReportDesigner\\Form\\X"));
    ASSERT_TRUE(registry.WriteBool("Software\\Other", "Flag", true));
    ASSERT_TRUE(registry.Flush());
  }
  // The folders the registry made are the user's alone.
  for (const std::string& folder : {dir_ + "/Halvorn", dir_ + "/Halvorn/CorvoDB Studio"}) {
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0) << folder;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
  }
  TUserRegistry registry;
  // Letter case and a backslash at either end make no difference to a key's name.
  EXPECT_TRUE(registry.KeyExists("\\software\\halvorn\\corvodb studio 4\\history\\"));
  int32_t max = 0;
  EXPECT_TRUE(registry.ReadInteger(key, "maxhistory", max));
  EXPECT_EQ(max, 10);
  // Unlike the INI reader with its default, this answers false when the text "ten" is no number.
  EXPECT_FALSE(registry.ReadInteger(key, "Broken", max));
  std::string file;
  EXPECT_TRUE(registry.ReadString(key, "CSApp1", file));
  EXPECT_EQ(file, "/home/u/a.cvd");
  EXPECT_EQ(registry.ValueNames(key), (std::vector<std::string>{"MaxHistory", "CSApp1", "Broken"}));
  EXPECT_TRUE(registry.KeyExists("Software\\Halvorn\\CorvoDB Studio 4\\ReportDesigner\\Form\\X"));
  // Deleting a key takes the keys below it, and only those.
  registry.DeleteKey("Software\\Halvorn\\CorvoDB Studio 4");
  EXPECT_FALSE(registry.KeyExists(key));
  EXPECT_FALSE(registry.KeyExists("Software\\Halvorn\\CorvoDB Studio 4\\ReportDesigner\\Form\\X"));
  bool flag = false;
  EXPECT_TRUE(registry.ReadBool("Software\\Other", "Flag", flag));
  EXPECT_TRUE(flag);
}

TEST_F(IniFileTest, SpecialFoldersFollowXdg) {
  TEnvScope env;
  env.Set("HOME", dir_.c_str());
  // With the variable unset, the XDG default applies: .config below HOME.
  env.Set("XDG_CONFIG_HOME", nullptr);
  EXPECT_EQ(SpecialFolder(TSpecialFolder::AppData), dir_ + "/.config");
  // Neither user-dirs.dirs nor a Documents folder exists yet, so the home directory itself is the
  // answer.
  EXPECT_EQ(SpecialFolder(TSpecialFolder::Documents), dir_);
  std::filesystem::create_directories(dir_ + "/Documents");
  EXPECT_EQ(SpecialFolder(TSpecialFolder::Documents), dir_ + "/Documents");
  // The XDG rules demand an absolute path; a relative one counts as unset.
  env.Set("XDG_CONFIG_HOME", "relative/ignored");
  EXPECT_EQ(SpecialFolder(TSpecialFolder::AppData), dir_ + "/.config");
  env.Set("XDG_CONFIG_HOME", (dir_ + "/cfg/").c_str());
  EXPECT_EQ(SpecialFolder(TSpecialFolder::AppData), dir_ + "/cfg");
  std::filesystem::create_directories(dir_ + "/cfg");
  // Documents exists by now, so the answer below shows that the entry in this file goes before it.
  // Dokumente is never created: the configured folder is answered without having to exist.
  SpitIni(dir_ + "/cfg/user-dirs.dirs",
          "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
          "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
  EXPECT_EQ(SpecialFolder(TSpecialFolder::Documents), dir_ + "/Dokumente");
  SpitIni(dir_ + "/cfg/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"/srv/docs/\"\n");
  EXPECT_EQ(SpecialFolder(TSpecialFolder::Documents), "/srv/docs");
  EXPECT_EQ(PerUserFolder(), dir_ + "/cfg/Halvorn/CorvoDB Studio");
}

}  // namespace
}  // namespace cvd::os

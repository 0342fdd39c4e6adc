/*
 * Checks the list of last used project files as the registry keeps it: which entries a new list
 * takes over, in what order, and how many stay. The fixture gives each test a private folder with
 * its own registry file and tiny project files, because an entry counts only while its file
 * exists. A test changes a list with Add, or writes values by hand, and then builds another list
 * over the same registry to see what comes back.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/model/project/history.h"
#include "platform/os/temp_dir.h"

namespace cvd::shell {
namespace {

class History : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = os::CreatePrivateSubdirectory("hist");
    ASSERT_FALSE(dir_.empty());
    registryFile_ = dir_ + "/registry.ini";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string MakeProject(const std::string& name) {
    const std::string file = dir_ + "/" + name;
    std::ofstream(file) << "x";
    return file;
  }
  std::string dir_, registryFile_;
  const std::string key_ = std::string(kStudioRegistryKey) + "\\History";
};

TEST_F(History, AFirstAddCreatesTheKeyAndAReopenedListSkipsMissingFiles) {
  const std::string a = MakeProject("a.cvd");
  {
    os::TUserRegistry registry(registryFile_);
    TLmxHistory history(registry, kStudioRegistryKey);
    EXPECT_EQ(history.MaxHistory, 10);
    EXPECT_TRUE(history.Files().empty());
    // A file that does not exist is not taken, so the list is still empty afterwards.
    history.Add(dir_ + "/fehlt.cvd");
    EXPECT_TRUE(history.Files().empty());
    history.Add(a);
  }
  os::TUserRegistry registry(registryFile_);
  int32_t max = 0;
  std::string first;
  EXPECT_TRUE(registry.ReadInteger(key_, "MaxHistory", max));
  EXPECT_EQ(max, 10);
  EXPECT_TRUE(registry.ReadString(key_, "CSApp1", first));
  EXPECT_EQ(first, a);

  const std::string b = MakeProject("b.cvd");
  // The gap is made on purpose: value 2 names a missing file and value 3 an existing one. The new
  // list closes it, so b becomes entry 2 in the menu.
  registry.WriteString(key_, "CSApp2", dir_ + "/weg.cvd");
  registry.WriteString(key_, "CSApp3", b);
  registry.Flush();
  TLmxHistory history(registry, kStudioRegistryKey);
  EXPECT_EQ(history.Files(), (std::vector<std::string>{a, b}));
  EXPECT_EQ(history.MenuCaptions(), (std::vector<std::string>{"&1: " + a, "&2: " + b}));
  // Saving rewrites the key: the missing file's value is gone.
  history.Save();
  EXPECT_FALSE(registry.ValueExists(key_, "CSApp3"));
  std::string second;
  EXPECT_TRUE(registry.ReadString(key_, "CSApp2", second));
  EXPECT_EQ(second, b);
}

TEST_F(History, AddMovesToTheHeadAndKeepsAtMostMaxHistory) {
  os::TUserRegistry registry(registryFile_);
  TLmxHistory history(registry, kStudioRegistryKey);
  std::vector<std::string> files;
  for (int i = 0; i < 11; ++i) files.push_back(MakeProject("p" + std::to_string(i) + ".cvd"));
  for (const auto& f : files) history.Add(f);
  // Eleven adds against a maximum of ten: p0, the oldest, drops out, p10 is at the head and p1 at
  // the end.
  ASSERT_EQ(history.Files().size(), 10u);
  EXPECT_EQ(history.Files().front(), files[10]);
  EXPECT_EQ(history.Files().back(), files[1]);
  // The same file in other letters: one entry, the new spelling, at the head.
  std::filesystem::rename(files[5], dir_ + "/P5.CVD");
  history.Add(dir_ + "/P5.CVD");
  EXPECT_EQ(history.Files().size(), 10u);
  EXPECT_EQ(history.Files().front(), dir_ + "/P5.CVD");
  EXPECT_EQ(std::count_if(history.Files().begin(), history.Files().end(),
                          [&](const std::string& f) { return f == files[5]; }),
            0);

  // With 3 the stored list is cut while it is read, and an add pushes out its last entry. With 0
  // the list stays empty even after an add.
  for (int32_t max : {3, 0}) {
    registry.WriteInteger(key_, "MaxHistory", max);
    registry.Flush();
    TLmxHistory limited(registry, kStudioRegistryKey);
    EXPECT_EQ(limited.Files().size(), static_cast<size_t>(max));
    limited.Add(files[0]);
    EXPECT_EQ(limited.Files().size(), static_cast<size_t>(max));
    if (max > 0) {
      EXPECT_EQ(limited.Files().front(), files[0]);
    }
  }
  // A value that is no integer gives the default and reads nothing more.
  registry.WriteString(key_, "MaxHistory", "viele");
  // This file exists, so the empty list below comes from the unreadable maximum and not from a
  // missing file.
  registry.WriteString(key_, "CSApp1", files[0]);
  TLmxHistory fallback(registry, kStudioRegistryKey);
  EXPECT_EQ(fallback.MaxHistory, 10);
  EXPECT_TRUE(fallback.Files().empty());
  // A huge maximum reads only the values there are.
  registry.WriteInteger(key_, "MaxHistory", 0x7FFFFFFF);
  TLmxHistory huge(registry, kStudioRegistryKey);
  EXPECT_EQ(huge.Files(), std::vector<std::string>{files[0]});
}

}  // namespace
}  // namespace cvd::shell

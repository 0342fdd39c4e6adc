// Two processes writing one file: a writer whose cache missed the other
// process's appends (it did not reload) flushes its own change without
// cutting the file back to the length it remembers.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "engine/foundation/files/os_file_system.h"
#include "engine/foundation/testing/child_process.h"
#include "engine/foundation/testing/temp_directory.h"
#include "engine/storage/cache/client_storage.h"

namespace cvd {
namespace {

int32_t PageNumberAt(const std::vector<uint8_t>& bytes, size_t page) {
  int32_t value = -1;
  std::memcpy(&value, bytes.data() + page * 8192, 4);
  return value;
}

TEST(MissedReload, BothWritersKeepTheirPages) {
  testing_support::TTempDirectory dir;
  ThvOSFileSystem fs;
  TCvdPageManager manager;
  TCvdClientStorage stale(manager, 1, fs);
  const std::string name = dir.EngineName() + "\\t.dat";
  fs.CloseFile(fs.CreateFile(name));
  stale.SetFileName(std::u16string(name.begin(), name.end()));
  stale.Open(false, false);
  stale.MainSite().GotoNewPage(0);
  stale.MainSite().WriteInteger(0, 0);
  stale.FlushDurable();
  {
    testing_support::TChildProcess peer(CVD_SWEEP_PEER_PATH);
    peer.WriteLine("append " + name + " 100");
    ASSERT_EQ(peer.ReadLine(), "finished");
  }
  // This process still sees one page; it changes it and flushes.
  ASSERT_EQ(stale.PageCount(), 1);
  stale.MainSite().GotoPage(0);
  stale.MainSite().WriteInteger(4, 77);
  stale.FlushDurable();
  stale.Close();
  std::ifstream in(dir.Native("t.dat"), std::ios::binary);
  const std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
  ASSERT_EQ(bytes.size(), 101u * 8192);
  EXPECT_EQ(bytes[4], 77);
  for (size_t page = 1; page <= 100; ++page) EXPECT_EQ(PageNumberAt(bytes, page), int32_t(page));
}

}  // namespace
}  // namespace cvd

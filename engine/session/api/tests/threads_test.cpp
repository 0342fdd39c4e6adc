// Four threads, each on a session of its own, create, open, describe and
// drop tables at once: the API's process tables (sessions, relations,
// statements, the API's session state) are shared between them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "engine/session/api/cvd_eng.h"
#include "engine/session/api/tests/api_test_support.h"
#include "engine/storage/record/column_type.h"

namespace cvd::apitest {
namespace {

int ThreadRounds() {
  const char* scale = std::getenv("CVD_TEST_SCALE");
  const int factor = scale != nullptr ? std::max(1, std::atoi(scale)) : 1;
  return 3 * factor;
}

TEST(ApiThreads, FourSessionsMakeDescribeAndDropTablesAtOnce) {
  testing_support::TTempDirectory dir;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int n = 0; n < 4; ++n) {
    threads.emplace_back([&, n] {
      const std::string place = dir.EngineName() + "/db" + std::to_string(n);
      const int16_t s = CvdEng::OpenSession(place.c_str());
      if (s <= 0 || CvdEng::CreateDatabase(s, 0, place.c_str(), 1, 1, u"") != 0 ||
          CvdEng::OpenDatabase(s, place.c_str(), u"", u"", 0, 0) != 0) {
        ++failures;
        return;
      }
      for (int round = 0; round < ThreadRounds(); ++round) {
        TApiTableRecords r;
        SetInfo(r, "T" + std::to_string(round), 5);
        AppendField(r, ApiField("Nr", ctLongInt));
        AppendField(r, ApiField("Name", ctString, 20));
        AppendCheck(r, {"ck", u"[Nr] >= 0"});
        if (CreateApiTable(s, r) != 0) ++failures;
        const std::u16string name = u"T" + std::u16string(1, static_cast<char16_t>(u'0' + round % 10));
        const int16_t t = CvdEng::OpenTable(s, name.c_str(), u"", 0x0F, 0, 0);
        if (t <= 0 || (t >> 8) + 1 != s) {
          ++failures;
          continue;
        }
        std::array<uint8_t, kTableInfoRecordSize> info{};
        if (CvdEng::GetTableInfo(t, info.data()) != 0 || CvdEng::GetCheckCount(t) != 1 ||
            CvdEng::GetTableRecordCount(t) != 0)
          ++failures;
        if (CvdEng::CloseTable(t) != 0) ++failures;
        if (CvdEng::DeleteTable(s, name.c_str(), u"") != 0) ++failures;
      }
      if (CvdEng::CloseSession(s) != 0) ++failures;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace cvd::apitest

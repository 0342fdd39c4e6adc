// Writes of the index file stopped at the N-th write: reopened under a fresh
// page cache, the file either opens with its keys in order and answers
// searches, or is refused with an engine error; it never crashes a reader.
// (Whole-bracket atomicity is the table's rollback journal's task.)
#include <gtest/gtest.h>

#include "engine/foundation/base/engine_error.h"
#include "engine/storage/fulltext/tests/index_fixture.h"

namespace cvd {
namespace {

TEST(FulltextCrash, StoppedWritesLeaveAReadableOrRefusedFile) {
  bool completed = false;
  for (int32_t n = 1; n <= 40 && !completed; ++n) {
    test::FulltextFixture f;
    for (int32_t r = 1; r <= 300; ++r) f.Add(r, "Auto Motor Wort" + std::to_string(r % 97));
    f.Flush();
    f.index->Commit();
    f.index->FlushBuffers();
    for (int32_t r = 301; r <= 600; ++r) f.Add(r, "Haus Garten Wort" + std::to_string(r % 89));
    f.Flush();
    f.fs.FailWriteAfter(n);
    completed = true;
    try {
      f.index->Commit();
      f.index->FlushBuffers();
    } catch (const std::runtime_error&) {
      completed = false;
    }
    f.fs.FailWriteAfter(0);
    // The process dies here: what was not written is lost.
    f.index->Close();

    TCvdPageManager fresh;
    TCvdFulltextIndex reopened("Volltext", std::make_unique<TCvdClientStorage>(fresh, 1, f.fs));
    reopened.FileName = test::FulltextFixture::kFile;
    reopened.SetLevel(4);
    try {
      reopened.Open();
      reopened.SetDictionary(std::make_unique<test::TDictionaryProxy>(*f.dictionary));
      int32_t keys = 0;
      int32_t orderErrors = 0;
      reopened.Keys().CheckOrder(keys, orderErrors);
      TCvdFulltextResult result("Volltext", u"Auto", 600);
      reopened.Search(u"Auto+Haus*", result);
      if (reopened.Keys().ErrorCode() == 0) {
        EXPECT_EQ(orderErrors, 0) << n;
      }
      // Three words a record, each its own key.
      if (completed) {
        EXPECT_EQ(keys, 1800) << n;
      }
    } catch (const std::runtime_error& e) {
      EXPECT_FALSE(completed) << n << ": a completed write must reopen";
      (void)e;
    }
  }
  EXPECT_TRUE(completed) << "the writes stop failing once there are fewer than N";
}

}  // namespace
}  // namespace cvd

// Cursors through the handle API, over every session factory: the slots of
// the cursor table, bad handles, positioning, orders and filters, columns,
// record images and the insert, edit and delete cycle.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/session/api/cvd_eng.h"
#include "engine/session/api/tests/api_cursor_support.h"

namespace cvd::apitest {
namespace {

class ApiCursors : public TApiCursorTest {};

TEST_P(ApiCursors, SlotsGoLowestFirstAndTheLastFreeSlotIsTheTwoHundredFiftyFifth) {
  const int16_t t = MakeNames("Namen", 5, {"a", "b"});
  ASSERT_GT(t, 0);
  for (int i = 1; i <= 255; ++i) ASSERT_EQ(Open(t), i) << LastError();
  EXPECT_EQ(CvdEng::OpenCursor(t, "zuviel"), kApiNoMemory);
  ASSERT_EQ(CvdEng::CloseCursor(7), 0);
  EXPECT_EQ(CvdEng::GetCursorTable(7), kApiInvalidCursor);
  EXPECT_EQ(CvdEng::OpenCursor(t, "wieder"), 7);
  EXPECT_EQ(CvdEng::GetCursorTable(7), t);
  EXPECT_EQ(CvdEng::OpenCursor(t, "zuviel"), kApiNoMemory);
}

TEST_P(ApiCursors, BadHandlesAnswerTheirFamilysCode) {
  const int16_t t = MakeNames("Namen", 4, {"a"});
  ASSERT_GT(t, 0);
  const int16_t c = Open(t);
  ASSERT_GT(c, 0);
  // 256 and above name remote cursors: this session is local.
  for (const int32_t bad : {0, -1, -32768, c + 1, 255, 256, 300, 32767, 32768, 65536 + c}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(CvdEng::GetCursorTable(bad), kApiInvalidCursor);
    EXPECT_EQ(CvdEng::CloseCursor(bad), kApiInvalidCursor);
  }
  for (const int32_t bad : {0, -1, t + 1, 65536 + t}) {
    EXPECT_EQ(CvdEng::OpenCursor(bad, "x"), kApiInvalidRelation) << bad;
  }
  EXPECT_EQ(CvdEng::GetCursorTable(c), t);
}

TEST_P(ApiCursors, ClosingTheSessionClosesItsCursors) {
  const int16_t t = MakeNames("Namen", 5, {"a"});
  ASSERT_GT(t, 0);
  const int16_t c = Open(t);
  ASSERT_GT(c, 0);
  ASSERT_EQ(CvdEng::CloseSession(session_), 0);
  session_ = 0;
  EXPECT_EQ(CvdEng::GetCursorTable(c), kApiInvalidCursor);
  EXPECT_EQ(CvdEng::CloseCursor(c), kApiInvalidCursor);
  cursors_.clear();
}

INSTANTIATE_TEST_SUITE_P(Factories, ApiCursors, ::testing::ValuesIn(ApiSessionFactories()),
                         FactoryName);

}  // namespace
}  // namespace cvd::apitest

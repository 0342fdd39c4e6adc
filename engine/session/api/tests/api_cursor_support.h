// Test-only: a session of the factory with a small table of numbers and
// names at a chosen level, for the cursor, mark, blob and statement suites.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/session/api/cvd_eng.h"
#include "engine/session/api/tests/api_test_support.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/relation/relation.h"
#include "engine/storage/relation/relation_list.h"

namespace cvd::apitest {

class TApiCursorTest : public TApiSessionTest {
 protected:
  void TearDown() override {
    for (const int16_t c : cursors_) CvdEng::CloseCursor(c);
    TApiSessionTest::TearDown();
  }

  static TCvdRelation& RelationOf(int32_t table) {
    return *TRelationList::Instance().GetRelation(static_cast<TCvdTableHandle>(table));
  }

  // <Name> (Nr LongInt, Name String 20, Wert Float) at Level, with an index
  // "nach_name" on Name, opened, holding one record per name (Nr 1, 2, ...,
  // Wert Nr / 2). The table handle.
  int16_t MakeNames(const std::string& name, uint16_t level, const std::vector<std::string>& names) {
    TApiTableRecords r;
    SetInfo(r, name, level);
    AppendField(r, ApiField("Nr", ctLongInt));
    AppendField(r, ApiField("Name", ctString, 20));
    AppendField(r, ApiField("Wert", ctFloat));
    EXPECT_EQ(CreateApiTable(session_, r), 0) << LastError();
    const std::u16string wide(name.begin(), name.end());
    const int16_t t = CvdEng::OpenTable(session_, wide.c_str(), u"", 0x0F, 0, 0);
    EXPECT_GT(t, 0) << LastError();
    if (t <= 0) return t;
    EXPECT_EQ(CvdEng::CreateIndex(t, "nach_name", "Name", 0, 0, 0), 0) << LastError();
    TCvdRelation& rel = RelationOf(t);
    std::vector<uint8_t> record(rel.GetRecordSize());
    int32_t nr = 0;
    EXPECT_EQ(rel.BeginWrite(), 0);
    for (const std::string& n : names) {
      rel.InitRecord(record.data());
      rel.PutIntegerValue(record.data(), 1, false, ++nr);
      rel.PutStringValue(record.data(), 2, false, n);
      rel.PutFloatValue(record.data(), 3, false, nr / 2.0);
      EXPECT_GT(rel.AppendRecord(record.data()), 0) << LastError();
    }
    rel.EndWrite();
    return t;
  }

  // A cursor closed by TearDown.
  int16_t Open(int32_t table, const char* name = "test") {
    const int16_t c = CvdEng::OpenCursor(table, name);
    if (c > 0) cursors_.push_back(c);
    return c;
  }

  // The Name column of the cursor's current record.
  std::string NameOf(int16_t cursor) {
    std::vector<uint8_t> image(static_cast<size_t>(CvdEng::GetRecordSize(cursor)));
    if (CvdEng::GetRecordBuffer(cursor, image) != 0) return "?";
    std::string name;
    RelationOf(CvdEng::GetCursorTable(cursor)).GetStringValue(image.data(), 2, name);
    return name;
  }

  std::vector<int16_t> cursors_;
};

}  // namespace cvd::apitest

// Test-only: a session of the factory with a small table of numbers and
// names at a chosen level, for the cursor, mark, blob and statement suites.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/session/api/cvd_eng.h"
#include "engine/session/api/tests/api_test_support.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/record/definition_records.h"
#include "engine/storage/record/field_codec.h"
#include "engine/storage/relation/relation.h"
#include "engine/storage/relation/relation_list.h"

namespace cvd::apitest {

// A record image of a cursor with its column places as the handle API
// describes them (GetColumnDef, GetTableLevel): tests fill and read images
// the same way whether the table lies in this process or behind a server.
class TApiImage {
 public:
  explicit TApiImage(int32_t cursor) : level_(CvdEng::GetTableLevel(cursor)) {
    const int32_t size = CvdEng::GetRecordSize(cursor);
    Bytes.assign(static_cast<size_t>(std::max(size, 0)), 0);
    const int16_t count = CvdEng::GetColumnCount(cursor);
    for (int16_t column = 1; column <= count; ++column) {
      std::array<uint8_t, kFieldSpecSize> raw{};
      EXPECT_EQ(CvdEng::GetColumnDef(cursor, column, raw.data()), 0);
      columns_.push_back(DecodeFieldSpec(raw));
    }
  }
  // The cursor's current record (or its new one).
  bool Read(int32_t cursor) { return CvdEng::GetRecordBuffer(cursor, Bytes) == 0; }
  bool Write(int32_t cursor) const { return CvdEng::PutRecordBuffer(cursor, Bytes) == 0; }

  void PutString(int column, std::string_view value) {
    const TCvdFieldSpec& f = Column(column);
    CvdFieldCodec::PutStringField(Bytes.data(), f.Offset, f.Size, false, value, level_, Nullable(f));
  }
  void PutInteger(int column, int32_t value) {
    const TCvdFieldSpec& f = Column(column);
    CvdFieldCodec::PutIntegerField(Bytes.data(), f.Offset, f.Size, false, value, level_, Nullable(f));
  }
  void PutFloat(int column, double value) {
    const TCvdFieldSpec& f = Column(column);
    CvdFieldCodec::PutFloatField(Bytes.data(), f.Offset, f.Size, false, value, level_, Nullable(f));
  }
  std::string String(int column) const {
    const TCvdFieldSpec& f = Column(column);
    std::string value;
    CvdFieldCodec::GetStringField(Bytes.data(), f.Offset, f.Size, value, level_, Nullable(f));
    return value;
  }
  int32_t Integer(int column) const {
    const TCvdFieldSpec& f = Column(column);
    int32_t value = 0;
    CvdFieldCodec::GetIntegerField(Bytes.data(), f.Offset, f.Size, value, level_, Nullable(f));
    return value;
  }
  // The four bytes at the column's place as they are (a content's block).
  int32_t Block(int column) const {
    int32_t value = 0;
    std::memcpy(&value, Bytes.data() + Column(column).Offset, 4);
    return value;
  }
  int32_t Link(int column) const {
    const TCvdFieldSpec& f = Column(column);
    int32_t value = 0;
    CvdFieldCodec::GetLinkField(Bytes.data(), f.Offset, value, level_, Nullable(f));
    return value;
  }

  std::vector<uint8_t> Bytes;

 private:
  static bool Nullable(const TCvdFieldSpec& f) { return (f.Flags & 8) != 0; }
  const TCvdFieldSpec& Column(int column) const {
    static const TCvdFieldSpec none{};
    if (column < 1 || static_cast<size_t>(column) > columns_.size()) {
      ADD_FAILURE() << "no column " << column;
      return none;
    }
    return columns_[static_cast<size_t>(column) - 1];
  }
  int16_t level_;
  std::vector<TCvdFieldSpec> columns_;
};

// Appends one record through the handle API: values set by Fill on the
// cursor's new record. The record number, or the failing code.
template <typename TFill>
int32_t AppendThroughApi(int32_t cursor, TFill fill) {
  if (const int16_t code = CvdEng::NewRecord(cursor); code != 0) return code;
  TApiImage image(cursor);
  if (!image.Read(cursor)) return -1;
  fill(image);
  if (!image.Write(cursor)) return -1;
  if (const int16_t code = CvdEng::PostNewRecord(cursor); code != 0) return code;
  return CvdEng::GetRecordNo(cursor);
}

class TApiCursorTest : public TApiSessionTest {
 protected:
  void TearDown() override {
    for (const int16_t c : cursors_) CvdEng::CloseCursor(c);
    TApiSessionTest::TearDown();
  }

  // The session lives behind a server: the process has no relation of it.
  bool Remote() const { return GetParam().Name != "Local"; }
  // The handle of cursor slot Slot: a server's slots come back numbered
  // after the session.
  int32_t CursorOfSlot(int slot) const { return Remote() ? session_ * 256 + slot : slot; }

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
    // Filled through the API, so that a table behind a server fills alike.
    const int16_t c = CvdEng::OpenCursor(t, "fill");
    EXPECT_GT(c, 0) << LastError();
    int32_t nr = 0;
    for (const std::string& n : names) {
      ++nr;
      EXPECT_GT(AppendThroughApi(c, [&](TApiImage& image) {
        image.PutInteger(1, nr);
        image.PutString(2, n);
        image.PutFloat(3, nr / 2.0);
      }), 0) << LastError();
    }
    CvdEng::CloseCursor(c);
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
    TApiImage image(cursor);
    if (!image.Read(cursor)) return "?";
    return image.String(2);
  }

  std::vector<int16_t> cursors_;
};

}  // namespace cvd::apitest

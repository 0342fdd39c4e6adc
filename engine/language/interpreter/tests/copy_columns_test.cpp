// Copying the current record of one table into a new record of another by
// matching column names.
#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/language/interpreter/tests/orders_session.h"
#include "engine/storage/access/accessor.h"

namespace cvd::test {
namespace {

class CopyColumnsTest : public TOrdersSessionTest {
 protected:
  void SetUp() override {
    TOrdersSessionTest::SetUp();
    if (HasFatalFailure()) return;
    {
      TTableSession maker(dir_.EngineName(), 7802);
      // Nr is an AutoInc of its own; Discount matches by name and type;
      // CName matches although wider; Remark has no partner.
      ASSERT_EQ(maker.Create("Archive.dat", 4,
                             {{"Nr", ctAutoInc, 0, 0, ""},
                              {"Remark", ctString, 10, 0, ""},
                              {"Discount", ctFloat, 0, 0, ""},
                              {"CName", ctString, 30, 0, ""}}),
                0);
    }
    archive_ = session_->OpenTableRelation("Archive.dat", u"", 0x0F, true, false, false);
    ASSERT_GT(archive_, 0);
  }
  int16_t archive_ = 0;
};

TEST_F(CopyColumnsTest, NewRecordTakesTheMatchingColumnsAndNumbersItsOwnAutoInc) {
  TCvdAccessor* source = solver_->AccessorOfHandle(static_cast<uint16_t>(customers_));
  TCvdAccessor* target = solver_->AccessorOfHandle(static_cast<uint16_t>(archive_));
  ASSERT_NE(source, nullptr);
  ASSERT_NE(target, nullptr);
  for (int32_t recordNo : {3, 5}) {
    ASSERT_EQ(source->GotoRecord(recordNo), 0);
    ASSERT_GE(target->NewRecord(), 0);
    ASSERT_EQ(solver_->CopyRecordColumns(static_cast<uint16_t>(customers_),
                                         static_cast<uint16_t>(archive_)),
              0);
    ASSERT_GE(target->Post(), 0);
  }
  TCvdRelation& archive = *session_->GetRelation(archive_);
  ASSERT_EQ(archive.GetRecordCount(), 2);
  ASSERT_EQ(target->GotoRecord(2), 0);
  TCvdVariant value;
  ASSERT_GE(target->GetFieldValue(4, value), 0);
  EXPECT_EQ(value.Text(), u"Kunde 5");
  ASSERT_GE(target->GetFieldValue(3, value), 0);
  EXPECT_DOUBLE_EQ(value.AsFloat(), 5 * 0.125);
  ASSERT_GE(target->GetFieldValue(2, value), 0);
  EXPECT_EQ(value.Text(), u"");
  // The archive's own numbering, not the customer's number 5.
  ASSERT_GE(target->GetFieldValue(1, value), 0);
  EXPECT_EQ(value.AsInteger(), archive.AutoIncOfRecord(2));
  EXPECT_NE(value.AsInteger(), customerIds_[4]);
}

TEST_F(CopyColumnsTest, AHandleWithoutAccessorIsRefused) {
  EXPECT_EQ(solver_->CopyRecordColumns(200, static_cast<uint16_t>(archive_)), -kErrBadTableName);
  EXPECT_EQ(solver_->CopyRecordColumns(static_cast<uint16_t>(customers_), 0), -kErrBadTableName);
}

}  // namespace
}  // namespace cvd::test

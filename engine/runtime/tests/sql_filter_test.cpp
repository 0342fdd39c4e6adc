// A real engine's cursors take filters written in SQL: the engine lists the
// SQL processor's translator, so a session's cursor finds it on its own.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/session/session_list.h"
#include "engine/foundation/testing/temp_directory.h"
#include "engine/runtime/engine.h"
#include "engine/session/database/table_maker.h"
#include "engine/storage/access/cursor.h"
#include "engine/storage/access/cursor_table.h"
#include "engine/storage/access/sql_filter.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/record/definition_records.h"
#include "engine/storage/relation/relation.h"

namespace cvd {
namespace {

// A session of the process's list on Engine, its database in Directory;
// its cursors are closed before it goes.
class TFilterSession {
 public:
  // A constructor cannot return an error, so a failure is kept in opened_; the test must check
  // Opened() before it uses the session.
  TFilterSession(const TCvdEngineParts& engine, const std::string& directory) {
    auto owned = std::make_unique<TCvdLocalSession>();
    // The plain pointer is taken before the move, since owned is empty once the session list has
    // the object.
    session_ = owned.get();
    handle_ = Sessions().Add(std::move(owned));
    // Open needs the handle the list gave out, so it is tried only when Add succeeded.
    opened_ = handle_ > 0 && session_->Open(static_cast<TCvdSessionHandle>(handle_), engine) == 0;
    if (opened_) session_->AttachDatabaseDirectory(directory);
  }
  // The cursors are closed through the session's services, so this has to happen before Remove
  // ends the session. Remove depends on the handle alone, so a session that was listed but failed
  // to open is taken off the list too.
  ~TFilterSession() {
    if (opened_) CloseSessionCursors(session_->Services());
    if (handle_ > 0) Sessions().Remove(handle_);
  }
  TFilterSession(const TFilterSession&) = delete;
  TFilterSession& operator=(const TFilterSession&) = delete;

  bool Opened() const { return opened_; }
  TCvdLocalSession* operator->() { return session_; }

  // A table "Kunden" (Nr, Name) with the given names numbered from 1,
  // open; its handle or a negated error.
  int16_t MakeCustomers(const std::vector<std::string>& names) {
    TCvdFieldSpec nr;
    nr.Name = "Nr";
    nr.Type = ctLongInt;
    TCvdFieldSpec name;
    name.Name = "Name";
    name.Type = ctString;
    name.Length = 20;
    // The order here fixes the column numbers used below: Nr is column 1 and Name column 2.
    const std::vector<TCvdFieldSpec> columns{nr, name};
    if (const int16_t r = CreateTable(*session_, "Kunden", "*", kNoEncryption, u"", 5, 100000,
                                      columns, nullptr, nullptr, nullptr, true, nullptr);
        r < 0)
      return r;
    const int16_t handle =
        session_->OpenTableRelation(TableFileName("Kunden"), u"", 0x0F, true, false, false);
    if (handle < 0) return handle;
    TCvdRelation& table = *session_->GetRelation(handle);
    // One buffer serves all the records; InitRecord resets it each time, so nothing of the
    // previous row carries over.
    std::vector<uint8_t> record(table.GetRecordSize());
    int32_t number = 0;
    for (const std::string& n : names) {
      table.InitRecord(record.data());
      // Incremented before use, so the first name gets Nr 1 and Nr equals the record's place in
      // the list of names.
      table.PutIntegerValue(record.data(), 1, false, ++number);
      table.PutStringValue(record.data(), 2, false, n);
      if (const int32_t r = table.AppendRecord(record.data()); r < 0)
        return static_cast<int16_t>(r);
    }
    return handle;
  }

 private:
  TCvdLocalSession* session_ = nullptr;
  int handle_ = 0;
  bool opened_ = false;
};

// The vector is sized from LiveCount first, because CopyLiveTo fills the storage it is given.
std::vector<int32_t> LiveMarks(TCvdCursor& cursor) {
  std::vector<int32_t> live(static_cast<size_t>(cursor.Marks().LiveCount()));
  cursor.Marks().CopyLiveTo(live);
  return live;
}

TEST(EngineSqlFilters, ACursorOfARealEngineFiltersBySqlConditions) {
  // Destruction runs in reverse order of declaration: the session goes first, then its directory,
  // then the engine, which must outlive every session opened on it.
  TCvdEngine engine;
  EXPECT_NE(FindEnginePart<TCvdSqlFilterTranslator>(&engine.Parts()), nullptr);
  testing_support::TTempDirectory dir;
  TFilterSession session(engine.Parts(), dir.EngineName());
  ASSERT_TRUE(session.Opened());
  // These become records 1 to 5. "Meier" (1) and "meier" (4) differ only in case, and "O'Brien"
  // (2) brings a quote into the data.
  const int16_t table = session.MakeCustomers({"Meier", "O'Brien", "Schulz", "meier", "Lang"});
  ASSERT_GT(table, 0) << session->Services().ErrorText();
  const int16_t handle = OpenCursor(session->Services(), "Kunden", static_cast<uint16_t>(table));
  ASSERT_GT(handle, 0) << session->Services().ErrorText();
  TCvdCursor& cursor = *CursorOf(static_cast<uint16_t>(handle));

  // A doubled quote stands for one quote inside an SQL string, so the first condition meets record
  // 2; Nr > 4 adds record 5.
  const std::u16string sql = u"Name = 'O''Brien' OR Nr > 4";
  ASSERT_EQ(cursor.SetSqlFilter(&sql, TCvdCursor::kMarkAdd), 0) << session->Services().ErrorText();
  EXPECT_EQ(LiveMarks(cursor), (std::vector<int32_t>{2, 5}));
  // The marks were already there after SetSqlFilter; RecordCount is checked at 2 of the 5 records
  // once the filter is switched on.
  ASSERT_EQ(cursor.SetFilterActive(true), 0);
  EXPECT_EQ(cursor.RecordCount(), 2);
  ASSERT_EQ(cursor.SetFilterActive(false), 0);

  const std::u16string anyCase = u"Name = 'MEIER'";
  // Ignoring case, 'MEIER' meets records 1 and 4. Records 2 and 5 are no longer marked, so the new
  // filter replaces the earlier result even with kMarkAdd.
  ASSERT_EQ(cursor.SetSqlFilter(&anyCase, TCvdCursor::kMarkAdd | TCvdCursor::kCaseInsensitive), 0);
  EXPECT_EQ(LiveMarks(cursor), (std::vector<int32_t>{1, 4}));

  // The table has only Nr and Name, so Ort cannot be resolved. The call returns the negated error
  // code, and the session's error text holds just the identifier.
  const std::u16string unknown = u"Ort = 'Bonn'";
  EXPECT_EQ(cursor.SetSqlFilter(&unknown, TCvdCursor::kMarkAdd), -kErrUnknownIdentifier);
  EXPECT_EQ(session->Services().ErrorText(), "Ort");
}

}  // namespace
}  // namespace cvd

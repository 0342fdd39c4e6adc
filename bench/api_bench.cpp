// The handle API's cursors against the SQLite C API on the same table of
// 10^6 rows (an integer key, two strings, a float), both page caches held to
// the same bytes (cache_limits.h), in the same run:
//   PointRead  random GotoRecord + GetRecordBuffer, against a prepared
//              SELECT * ... WHERE rowid=? stepped once with its four columns
//              read; time per read.
//   Scan       FirstRecord, then MoveBy(1) + GetRecordBuffer to the end,
//              against a sqlite3_step loop reading the four columns; time
//              per whole scan.
//   Insert     10^5 rows into a new table with one index (on the key), in one
//              write bracket at durability Full, against INSERTs into a new
//              table with one index in one transaction at synchronous=FULL
//              (rollback journal); time per 10^5 rows, files made anew for
//              every iteration outside the timing.
//   Frame      the API scan against the same scan on the TCvdCursor behind
//              the handle (MoveBy + GetRecordImage), what the handle
//              routing, the cursor pin and the guard cost; and the scan in
//              batches of 1, 10 and 100 records per ReadRecords call.
// CVD_BENCH_ROWS overrides the row count (default 10^6).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "bench/cache_limits.h"
#include "engine/language/runtime/language_runtime.h"
#include "bench/api_database.h"
#include "engine/session/api/cvd_eng.h"
#include "engine/session/testing/session_engine.h"
#include "engine/storage/access/cursor.h"
#include "engine/storage/access/cursor_table.h"
#include "engine/storage/cache/page_manager.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/record/definition_records.h"
#include "engine/storage/relation/relation.h"
#include "engine/storage/relation/relation_list.h"
#include "platform/os/path.h"

namespace {

using namespace cvd;

constexpr int kInserts = 100'000;
// Also the iteration count of the point reads, so each run goes through the list of random records
// exactly once.
constexpr int kReads = 100'000;

// Text that atoi() turns into 0 or less falls back to the default: "250000" gives 250,000 rows,
// "abc" gives 1,000,000. The variable is read anew on each call, and the scans compare their
// counts with it, so it must not change during a run.
int32_t Rows() {
  const char* text = std::getenv("CVD_BENCH_ROWS");
  return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : 1'000'000;
}

// Differs for every row; even "Name 1000000" has only 12 characters, within the column's 20.
std::string TextA(int32_t i) { return "Name " + std::to_string(i); }
// Repeats after 977 rows: row 1000 gets "Ort 23".
std::string TextB(int32_t i) { return "Ort " + std::to_string(i % 977); }

void Exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string message = error != nullptr ? error : "?";
    sqlite3_free(error);
    throw std::runtime_error(std::string(sql) + ": " + message);
  }
}

// Holds the engine's table and the SQLite table, filled with the same rows, for the read
// benchmarks, and makes the short-lived tables for the insert benchmarks. The cursor and the
// connection stay open for the object's whole life.
class TApiBench {
 public:
  TApiBench() {
    table_ = MakeTable("Zeilen", false);
    TCvdRelation& relation = RelationOf(table_);
    std::vector<uint8_t> record(relation.GetRecordSize());
    const int32_t rows = Rows();
    constexpr int32_t kBatch = 10'000;
    // The inner loop advances i, which is why this one has no step. With 25,000 rows the write
    // brackets hold 10,000, 10,000 and 5,000 records.
    for (int32_t i = 1; i <= rows;) {
      relation.BeginWrite();
      for (int32_t n = 0; n < kBatch && i <= rows; ++n, ++i) Fill(relation, record.data(), i);
      relation.EndWrite();
    }
    // Opened after the load; its record count must equal the row count, or the scans would compare
    // unequal tables.
    cursor_ = CvdEng::OpenCursor(table_, "bench");
    if (cursor_ <= 0 || CvdEng::GetRecordCount(cursor_) != rows)
      throw std::runtime_error("table not filled");

    // The file lies in the folder of world_ and is removed along with it.
    const std::string path = (world_.Dir() / "rows.sqlite").string();
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("sqlite open");
    bench::SetSQLiteCache(db_, bench::CacheKilobytes());
    Exec(db_, "PRAGMA synchronous=FULL;");
    // INTEGER PRIMARY KEY makes k the rowid itself, so WHERE rowid=? finds the row whose key is k,
    // just as GotoRecord() finds a record by its number.
    Exec(db_, "CREATE TABLE t(k INTEGER PRIMARY KEY, a TEXT, b TEXT, f REAL);");
    Exec(db_, "BEGIN;");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db_, "INSERT INTO t VALUES(?,?,?,?);", -1, &insert, nullptr);
    for (int32_t i = 1; i <= rows; ++i) BindRow(insert, i);
    sqlite3_finalize(insert);
    Exec(db_, "COMMIT;");
  }
  ~TApiBench() {
    // Runs before the members are destroyed, so the file is closed when world_ removes the folder.
    sqlite3_close(db_);
  }

  // The relation behind a table handle of the API. The handle must belong to an open table, for
  // the result is dereferenced at once.
  static TCvdRelation& RelationOf(int16_t table) {
    return *TRelationList::Instance().GetRelation(static_cast<TCvdTableHandle>(table));
  }

  // Fills and appends one row. The buffer must hold GetRecordSize() bytes; it is initialized each
  // time, so nothing of the previous row remains. Columns count from 1. The values must match
  // those of BindRow(), or the two sides would store different data.
  static void Fill(TCvdRelation& relation, uint8_t* record, int32_t i) {
    relation.InitRecord(record);
    relation.PutIntegerValue(record, 1, false, i);
    relation.PutStringValue(record, 2, false, TextA(i));
    relation.PutStringValue(record, 3, false, TextB(i));
    // Halves are exact in binary floating point: row 3 stores 1.5 on both sides.
    relation.PutFloatValue(record, 4, false, i * 0.5);
    if (relation.AppendRecord(record) <= 0) throw std::runtime_error("append");
  }

  // Despite its name it also executes the insert and resets the statement, so it can be called
  // again straight away. The reset keeps the old bindings, which the next call overwrites; the
  // texts are copied because a and b end with the call.
  static void BindRow(sqlite3_stmt* insert, int32_t i) {
    const std::string a = TextA(i), b = TextB(i);
    sqlite3_bind_int(insert, 1, i);
    sqlite3_bind_text(insert, 2, a.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 3, b.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(insert, 4, i * 0.5);
    if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error("sqlite insert");
    sqlite3_reset(insert);
  }

  // Name (Nr LongInt, A String 20, B String 20, F Float) at level 5, open;
  // with an index on Nr when Indexed.
  int16_t MakeTable(const std::string& name, bool indexed) {
    TCvdTableInfoRecord info;
    info.FileName = name;
    info.Level = 5;
    info.LanguageDriver = "*";
    // Uses the row count of the big table for the insert tables too, though those receive only
    // kInserts rows.
    info.Capacity = static_cast<uint32_t>(Rows());
    std::array<uint8_t, kTableInfoRecordSize> infoRecord{};
    EncodeTableInfoRecord(info, infoRecord);
    // The field specs lie end to end in one buffer, each kFieldSpecSize bytes long, so four
    // columns give four times that size.
    std::vector<uint8_t> fields;
    for (const auto& [column, type, length] :
         {std::tuple{"Nr", uint16_t{ctLongInt}, 0}, std::tuple{"A", uint16_t{ctString}, 20},
          std::tuple{"B", uint16_t{ctString}, 20}, std::tuple{"F", uint16_t{ctFloat}, 2}}) {
      TCvdFieldSpec f;
      f.Name = column;
      f.Type = type;
      f.Length = length;
      std::array<uint8_t, kFieldSpecSize> b{};
      EncodeFieldSpec(f, b);
      fields.insert(fields.end(), b.begin(), b.end());
    }
    if (CvdEng::CreateTable(world_.Session(), infoRecord.data(), u"", fields, {}, {}, {}) != 0)
      throw std::runtime_error("no table " + name);
    // Widens char by char, which is right only for ASCII names such as "Zeilen" or "Neu0".
    const std::u16string wide(name.begin(), name.end());
    const int16_t table = CvdEng::OpenTable(world_.Session(), wide.c_str(), u"", 0x0F, 0, 0);
    if (table <= 0) throw std::runtime_error("table not open");
    // CreateIndex() needs the handle, so it follows the opening. The table is still empty here, so
    // later inserts have to maintain the index row by row.
    if (indexed && CvdEng::CreateIndex(table, "nach_nr", "Nr", 0, 0, 0) != 0)
      throw std::runtime_error("no index");
    return table;
  }

  // The table is closed before its files are deleted. No cursor on it should be open by then.
  void DropTable(int16_t table, const std::string& name) {
    CvdEng::CloseTable(table);
    const std::u16string wide(name.begin(), name.end());
    CvdEng::DeleteTable(world_.Session(), wide.c_str(), u"");
  }

  // Returns a new, empty database that the caller must close. A file left by the previous
  // iteration is removed first, because CREATE TABLE would fail on a table that already exists.
  sqlite3* OpenSQLite(const std::string& file) {
    const std::string path = (world_.Dir() / file).string();
    std::filesystem::remove(path);
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("sqlite open");
    bench::SetSQLiteCache(db, bench::CacheKilobytes());
    return db;
  }

  int16_t Cursor() const { return cursor_; }
  sqlite3* Db() const { return db_; }

 private:
  // Declared first, so it is constructed before the engine in world_ and destroyed after it.
  bench::TCacheLimit cacheLimit_{bench::CacheKilobytes()};
  bench::TApiDatabase world_{"cvd_bench_api"};
  int16_t table_ = 0;
  int16_t cursor_ = 0;
  sqlite3* db_ = nullptr;
};

// Built on the first call and shared by all benchmarks, so the tables are filled once per process.
// Each benchmark makes its first call before its loop or while timing is paused, so filling never
// counts as measured time.
TApiBench& Bench() {
  static TApiBench bench;
  return bench;
}

// The fixed seed makes both point-read benchmarks visit the same records in the same order. Both
// bounds are inclusive, and record numbers and rowids both start at 1.
std::vector<int32_t> RandomRecords() {
  std::mt19937 random(4711);
  std::uniform_int_distribution<int32_t> pick(1, Rows());
  std::vector<int32_t> records(kReads);
  for (int32_t& r : records) r = pick(random);
  return records;
}

// ---- point reads -----------------------------------------------------------------

void BM_ApiPointRead(benchmark::State& state) {
  const int16_t c = Bench().Cursor();
  const std::vector<int32_t> records = RandomRecords();
  std::vector<uint8_t> image(static_cast<size_t>(CvdEng::GetRecordSize(c)));
  size_t i = 0;
  for (auto _ : state) {
    const int32_t r = records[i++ % records.size()];
    // GotoRecord() returns the number of the record it reached, so any other value counts as a
    // failed read.
    if (CvdEng::GotoRecord(c, r) != r || CvdEng::GetRecordBuffer(c, image) != 0)
      state.SkipWithError("read failed");
    benchmark::DoNotOptimize(image.data());
  }
}

void BM_SQLitePointRead(benchmark::State& state) {
  sqlite3_stmt* select = nullptr;
  // Prepared once outside the loop, so parsing and planning are not part of the time per read.
  sqlite3_prepare_v2(Bench().Db(), "SELECT * FROM t WHERE rowid=?;", -1, &select, nullptr);
  const std::vector<int32_t> records = RandomRecords();
  size_t i = 0;
  for (auto _ : state) {
    sqlite3_bind_int(select, 1, records[i++ % records.size()]);
    if (sqlite3_step(select) != SQLITE_ROW) state.SkipWithError("read failed");
    // The columns are read one by one because a step alone does not hand over their values, while
    // the API side copies out the whole record image.
    benchmark::DoNotOptimize(sqlite3_column_int(select, 0));
    benchmark::DoNotOptimize(sqlite3_column_text(select, 1));
    benchmark::DoNotOptimize(sqlite3_column_text(select, 2));
    benchmark::DoNotOptimize(sqlite3_column_double(select, 3));
    // Ends the query so that the next pass can bind another rowid.
    sqlite3_reset(select);
  }
  sqlite3_finalize(select);
}

// ---- scans -------------------------------------------------------------------------

void BM_ApiScan(benchmark::State& state) {
  const int16_t c = Bench().Cursor();
  std::vector<uint8_t> image(static_cast<size_t>(CvdEng::GetRecordSize(c)));
  for (auto _ : state) {
    int32_t rows = 0;
    // A negative record number ends the loop, whether at the end of the table or on an error; the
    // row count below tells the two apart.
    for (int32_t r = CvdEng::FirstRecord(c); r >= 0; r = CvdEng::MoveBy(c, 1)) {
      if (CvdEng::GetRecordBuffer(c, image) != 0) break;
      benchmark::DoNotOptimize(image.data());
      ++rows;
    }
    if (rows != Rows()) state.SkipWithError("scan incomplete");
  }
}

// The same scan in batches of Arg records per ReadRecords call.
void BM_ApiBatchScan(benchmark::State& state) {
  const int16_t c = Bench().Cursor();
  const auto batch = static_cast<int32_t>(state.range(0));
  const auto size = static_cast<size_t>(CvdEng::GetRecordSize(c));
  // Room for a full batch: with Arg 100, the images of 100 records one after another, plus their
  // record numbers.
  std::vector<uint8_t> images(size * static_cast<size_t>(batch));
  std::vector<int32_t> numbers(static_cast<size_t>(batch));
  for (auto _ : state) {
    int32_t rows = 0;
    // The result is the number of records read, and the last batch may be short: 25 rows in
    // batches of 10 add up as 10 + 10 + 5. Zero or a negative result ends the scan.
    for (int32_t r = CvdEng::ReadRecords(c, CvdEng::kReadFirst, batch, images, numbers); r > 0;
         r = CvdEng::ReadRecords(c, CvdEng::kReadNext, batch, images, numbers)) {
      benchmark::DoNotOptimize(images.data());
      rows += r;
    }
    if (rows != Rows()) state.SkipWithError("scan incomplete");
  }
}

void BM_CursorScan(benchmark::State& state) {
  // The handle is resolved once, before the loop, so the scan calls the cursor directly. It is the
  // same cursor BM_ApiScan uses, and First() discards the position an earlier benchmark left.
  TCvdCursor& cursor = *CursorOf(static_cast<uint16_t>(Bench().Cursor()));
  std::vector<uint8_t> image(static_cast<size_t>(cursor.GetRecordSize()));
  for (auto _ : state) {
    int32_t rows = 0;
    for (int32_t r = cursor.First(); r >= 0; r = cursor.MoveBy(1)) {
      if (cursor.GetRecordImage(image) != 0) break;
      benchmark::DoNotOptimize(image.data());
      ++rows;
    }
    if (rows != Rows()) state.SkipWithError("scan incomplete");
  }
}

void BM_SQLiteScan(benchmark::State& state) {
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(Bench().Db(), "SELECT * FROM t;", -1, &select, nullptr);
  for (auto _ : state) {
    int32_t rows = 0;
    while (sqlite3_step(select) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_int(select, 0));
      benchmark::DoNotOptimize(sqlite3_column_text(select, 1));
      benchmark::DoNotOptimize(sqlite3_column_text(select, 2));
      benchmark::DoNotOptimize(sqlite3_column_double(select, 3));
      ++rows;
    }
    // Rewinds the finished statement so that the next iteration starts again at the first row.
    sqlite3_reset(select);
    if (rows != Rows()) state.SkipWithError("scan incomplete");
  }
  sqlite3_finalize(select);
}

// ---- inserts -----------------------------------------------------------------------

void BM_ApiInsert(benchmark::State& state) {
  // Set here rather than relied upon, so that the commit is as durable as SQLite's at
  // synchronous=FULL.
  SetTableDurability(TCvdDurability::Full);
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A new name for every iteration: Neu0, Neu1, Neu2.
    const std::string name = "Neu" + std::to_string(round++);
    const int16_t table = Bench().MakeTable(name, true);
    const int16_t c = CvdEng::OpenCursor(table, "insert");
    TCvdRelation& relation = TApiBench::RelationOf(table);
    std::vector<uint8_t> image(static_cast<size_t>(CvdEng::GetRecordSize(c)));
    state.ResumeTiming();
    // One write bracket around the inserts: one durable commit.
    relation.BeginWrite();
    for (int32_t i = 1; i <= kInserts; ++i) {
      // The order matters: NewRecord() starts the record, its image is copied out and filled
      // locally, PutRecordBuffer() hands it back, and PostNewRecord() stores it. The Put calls on
      // the relation change only the local image.
      if (CvdEng::NewRecord(c) != 0 || CvdEng::GetRecordBuffer(c, image) != 0) break;
      relation.PutIntegerValue(image.data(), 1, false, i);
      relation.PutStringValue(image.data(), 2, false, TextA(i));
      relation.PutStringValue(image.data(), 3, false, TextB(i));
      relation.PutFloatValue(image.data(), 4, false, i * 0.5);
      if (CvdEng::PutRecordBuffer(c, image) != 0 || CvdEng::PostNewRecord(c) != 0) {
        state.SkipWithError("insert failed");
        break;
      }
    }
    // Inside the timing, because the bracket's end belongs to the cost of the commit.
    relation.EndWrite();
    state.PauseTiming();
    // Also catches a loop that broke off at NewRecord() or GetRecordBuffer(), which reports no
    // error of its own.
    if (CvdEng::GetRecordCount(c) != kInserts) state.SkipWithError("rows missing");
    // The cursor is closed before the table under it is closed and deleted.
    CvdEng::CloseCursor(c);
    Bench().DropTable(table, name);
    state.ResumeTiming();
  }
}

void BM_SQLiteInsert(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    sqlite3* db = Bench().OpenSQLite("insert.sqlite");
    Exec(db, "PRAGMA journal_mode=DELETE;");
    Exec(db, "PRAGMA synchronous=FULL;");
    // Here k is a plain INTEGER, so t_k is a separate index that each insert must maintain, like
    // the index on Nr in the engine's table.
    Exec(db, "CREATE TABLE t(k INTEGER, a TEXT, b TEXT, f REAL);");
    Exec(db, "CREATE INDEX t_k ON t(k);");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?,?,?,?);", -1, &insert, nullptr);
    state.ResumeTiming();
    // Both BEGIN and COMMIT are timed, matching BeginWrite() and EndWrite() on the other side.
    Exec(db, "BEGIN;");
    for (int32_t i = 1; i <= kInserts; ++i) TApiBench::BindRow(insert, i);
    Exec(db, "COMMIT;");
    state.PauseTiming();
    // Finalized first, since sqlite3_close() refuses to close a connection that still has
    // statements.
    sqlite3_finalize(insert);
    sqlite3_close(db);
    state.ResumeTiming();
  }
}

// One iteration is one read, so the reported time is the time per read.
BENCHMARK(BM_ApiPointRead)->Iterations(kReads)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_SQLitePointRead)->Iterations(kReads)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_ApiScan)->Iterations(5)->Unit(benchmark::kMillisecond);
// Three runs, one for each batch size, to compare with BM_ApiScan, which makes two calls per
// record.
BENCHMARK(BM_ApiBatchScan)->Arg(1)->Arg(10)->Arg(100)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CursorScan)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLiteScan)->Iterations(5)->Unit(benchmark::kMillisecond);
// One iteration is a whole load of 100,000 rows: a reported 250 ms means 2.5 microseconds per row.
BENCHMARK(BM_ApiInsert)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLiteInsert)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// Walking a table through an accessor: 10^6 records of a table with an
// integer index (LongInt Nr at random, a 20-character name), read in index
// order and in physical order, each record's Nr and name taken from the
// record buffer. Peer in the same run: SQLite reading the same rows with
// ORDER BY on an indexed column and by rowid. Nobody syncs.
// Argument: the record count (default 10^6). Reports seconds and the ratios.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/foundation/files/os_file_system.h"
#include "engine/foundation/schema/named_defs.h"
#include "engine/foundation/session/services.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/cache/page_manager.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/relation/session_context.h"
#include "engine/storage/table/table_relation.h"
#include "engine/storage/tablefile/data_file.h"
#include "platform/os/path.h"

namespace {

using namespace cvd;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::filesystem::path TempDir() {
  auto dir =
      std::filesystem::temp_directory_path() / ("cvd_bench_accessor_" + std::to_string(getpid()));
  // Leftovers of an earlier run that had the same process id go first, so the tables are always
  // created in an empty folder.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

std::vector<int32_t> Numbers(int32_t count) {
  // The fixed seed gives both benchmarks the same keys in the same order, so their index walks
  // sort identical data.
  std::mt19937 random(7);
  std::vector<int32_t> numbers(static_cast<size_t>(count));
  // The remainder keeps keys within 0 to 99,999,999, which fits int32_t. Keys may repeat, so the
  // index on them cannot be a unique one.
  for (int32_t& n : numbers) n = static_cast<int32_t>(random() % 100000000);
  return numbers;
}

// One session with one table under handle 1.
class TBenchSession final : public TCvdSessionContext {
 public:
  // Wires the services to this object and to three file systems: two rooted in the bench directory
  // and handed over to services_, and plain_, which is only lent by address.
  explicit TBenchSession(const std::string& directory) : services_(TCvdSessionHandle{1}) {
    services_.SessionId = 42;
    services_.SessionName = "Bench";
    services_.SetDatabaseDirectory(directory);
    auto database = std::make_unique<ThvOSFileSystem>();
    database->SetRootDirectory(directory);
    services_.SetDatabaseFileSystem(
        ThvFileSystemRef(database.release(), [](ThvFileSystem* f) { delete f; }));
    auto files = std::make_unique<ThvOSFileSystem>();
    files->SetRootDirectory(directory);
    services_.SetDirectoryFileSystem(std::move(files));
    services_.SetOSFileSystem(&plain_);
    services_.SetSessionContext(this);
  }
  ~TBenchSession() override {
    // The table goes first because it was built on services_ and may still need the session
    // context while it closes. Left to member destruction, it would go only after the context had
    // been cleared.
    table_.reset();
    services_.SetSessionContext(nullptr);
  }
  TCvdServices& Services() { return services_; }
  // Replaces the table of the session, so a reference returned by an earlier call dangles
  // afterwards. The new relation is constructed before the old one is destroyed; the caller closes
  // the old one first.
  TCvdTableRelation& NewTable(uint16_t mode) {
    table_ = std::make_unique<TCvdTableRelation>(services_);
    table_->SetFileName("Bench.dat");
    table_->SetAccessMode(mode);
    table_->SetHandle(1);
    return *table_;
  }
  TCvdSessionHandle SessionHandle() const override { return services_.SessionHandle; }
  // Only handle 1 is known, the one NewTable() assigns. Before the first NewTable() call the
  // result is null.
  TCvdRelation* RelationOf(uint16_t h) override { return h == 1 ? table_.get() : nullptr; }
  bool IsRelationOpen(uint16_t h) override { return h == 1 && table_ && table_->IsOpen(); }
  int16_t FindRelation(std::string_view) override { return 0; }
  int16_t FindOrOpenTable(std::string_view, uint16_t, std::string_view) override {
    return -kErrTableNotFound;
  }
  int16_t BeginReadSet(const TCvdRelationSet&) override { return 0; }
  int16_t EndReadSet(const TCvdRelationSet&) override { return 0; }
  bool UserBreakPressed() override { return false; }
  uint8_t TransactionState() const override { return 0; }

 private:
  // Declared before services_, which holds its address, so it is destroyed later.
  ThvOSFileSystem plain_;
  TCvdServices services_;
  std::unique_ptr<TCvdTableRelation> table_;
};

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

// Decodes both columns of each record and adds them into a sum, so that the reads have a result
// the compiler must keep. A record with Nr 500 and the name "Name 7" adds 500 + 6 = 506. Any
// non-zero result of First() or Next() ends the walk.
int64_t Walk(TCvdAccessor& a, TCvdRelation& table) {
  int64_t sum = 0;
  std::string name;
  for (int16_t r = a.First(); r == 0; r = a.Next()) {
    const uint8_t* record = a.GetRecordBuffer();
    int32_t nr = 0;
    table.GetIntegerValue(record, 1, nr);
    table.GetStringValue(record, 2, name);
    sum += nr + static_cast<int64_t>(name.size());
  }
  return sum;
}

// Seconds of the last accessor run, kept for BM_Sqlite, which divides them by its own times. They
// stay 0 when only BM_Sqlite is run, and its ratios are then 0 too.
double g_cvdIndex = 0, g_cvdPhysical = 0;

void BM_CvdAccessor(benchmark::State& state) {
  const auto count = static_cast<int32_t>(state.range(0));
  // The setting names no table and outlasts this function, so it is put back to Full at the end.
  SetTableDurability(TCvdDurability::Off);
  for (auto _ : state) {
    const auto dir = TempDir();
    const std::vector<int32_t> numbers = Numbers(count);
    {
      // The inner block ends the session, and with it the table, before the directory is removed
      // below.
      TBenchSession session(os::EngineName(dir.string()));
      TCvdTableRelation& create = session.NewTable(0x10F);
      create.PrepareCreate(4);
      Check(create.DataFile().AddColumn("Nr", ctLongInt, 0, 0, "", "") >= 0, "column");
      Check(create.DataFile().AddColumn("Name", ctString, 20, 0, "", "") >= 0, "column");
      TCvdNamedDefs keys, foreignKeys;
      Check(create.CreateFiles(keys, foreignKeys) >= 0, "create");
      // The relation that created the files is closed and replaced by a new one, so the load and
      // the walks work on a table opened in the ordinary way.
      if (create.IsOpen()) create.Close();
      TCvdTableRelation& table = session.NewTable(0x10F);
      Check(table.Open(false) >= 0, "open");
      std::vector<uint8_t> record(table.GetRecordSize());
      Check(table.BeginWrite() >= 0, "write bracket");
      for (int32_t i = 0; i < count; ++i) {
        table.InitRecord(record.data());
        table.PutIntegerValue(record.data(), 1, false, numbers[size_t(i)]);
        // Record 1234 gets "Name 234"; the longest name has 8 characters and so fits the column of
        // 20.
        table.PutStringValue(record.data(), 2, false, "Name " + std::to_string(i % 1000));
        Check(table.AppendRecord(record.data()) > 0, "append");
      }
      Check(table.EndWrite() >= 0, "end write");
      // Built after the load, as on the SQLite side. The returned slot is what SetOrder() takes
      // below to choose this index.
      const int16_t slot = table.CreateIndex("ByNr", "Nr", nullptr, 0, false);
      Check(slot > 0, "index");

      TCvdAccessor a(session.Services(), "Bench", 1);
      // One read bracket spans both walks, so neither time includes opening or closing it.
      Check(table.BeginRead() >= 0, "read bracket");
      a.SetOrder(TCvdAccessor::kOrderIndex, static_cast<uint8_t>(slot));
      // The clock starts after SetOrder(), so only the walk itself is measured.
      auto start = Clock::now();
      benchmark::DoNotOptimize(Walk(a, table));
      g_cvdIndex = Seconds(start);
      a.SetOrder(TCvdAccessor::kOrderPhysical, 255);
      start = Clock::now();
      benchmark::DoNotOptimize(Walk(a, table));
      g_cvdPhysical = Seconds(start);
      table.EndRead();
    }
    std::filesystem::remove_all(dir);
    // Only the two walks count as the iteration's time; creating, loading and indexing do not.
    // Walks of 0.4 s and 0.1 s report 0.5 s.
    state.SetIterationTime(g_cvdIndex + g_cvdPhysical);
    state.counters["index_order_s"] = g_cvdIndex;
    state.counters["physical_order_s"] = g_cvdPhysical;
  }
  SetTableDurability(TCvdDurability::Full);
}

void Exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    // The message is copied before sqlite3_free() releases it, because SQLite allocated it and the
    // exception outlives it.
    std::string text = error ? error : "sqlite";
    sqlite3_free(error);
    throw std::runtime_error(text);
  }
}

// Returns the seconds needed to step through all rows of the query. Preparing and finalizing stay
// outside the timing, as the accessor's set-up does in the other benchmark.
double SqliteWalk(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  Check(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK, "prepare");
  const auto start = Clock::now();
  int64_t sum = 0;
  // Forms the same sum as Walk(): the number plus the byte length of the name. Reading both
  // columns makes SQLite fetch the name as well.
  while (sqlite3_step(statement) == SQLITE_ROW)
    sum += sqlite3_column_int(statement, 0) + sqlite3_column_bytes(statement, 1);
  benchmark::DoNotOptimize(sum);
  const double seconds = Seconds(start);
  sqlite3_finalize(statement);
  return seconds;
}

void BM_Sqlite(benchmark::State& state) {
  const auto count = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    const auto dir = TempDir();
    const std::vector<int32_t> numbers = Numbers(count);
    sqlite3* db = nullptr;
    Check(sqlite3_open((dir / "bench.db").c_str(), &db) == SQLITE_OK, "open");
    Exec(db, "PRAGMA synchronous=OFF; PRAGMA journal_mode=DELETE;");
    // Without INTEGER PRIMARY KEY, nr is an ordinary column and the rowid is separate. Rows get
    // ascending rowids as they are inserted, so rowid order is insertion order, the counterpart of
    // the physical walk.
    Exec(db, "CREATE TABLE t(nr INTEGER, name TEXT)");
    // One transaction holds all inserts; otherwise each would be committed on its own.
    Exec(db, "BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?)", -1, &insert, nullptr);
    for (int32_t i = 0; i < count; ++i) {
      const std::string name = "Name " + std::to_string(i % 1000);
      sqlite3_bind_int(insert, 1, numbers[size_t(i)]);
      // SQLITE_TRANSIENT makes SQLite copy the text, since name dies at the end of each pass while
      // the binding stays.
      sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(insert);
      // A statement must be reset before new values can be bound to it.
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Exec(db, "COMMIT");
    Exec(db, "CREATE INDEX t_nr ON t(nr)");
    // The index holds nr and the rowid but not the name, so a walk along it has to fetch each name
    // from the table.
    const double ordered = SqliteWalk(db, "SELECT nr, name FROM t ORDER BY nr");
    const double byRowid = SqliteWalk(db, "SELECT nr, name FROM t ORDER BY rowid");
    sqlite3_close(db);
    std::filesystem::remove_all(dir);
    state.SetIterationTime(ordered + byRowid);
    state.counters["index_order_s"] = ordered;
    state.counters["rowid_order_s"] = byRowid;
    // Above 1 the accessor is slower: 0.6 s against 0.3 s gives 2.
    state.counters["ratio_index"] = g_cvdIndex / ordered;
    state.counters["ratio_physical"] = g_cvdPhysical / byRowid;
  }
}

// Registered before BM_Sqlite, and benchmarks run in that order by default, so the times are there
// when the ratios are formed. UseManualTime() makes the reported time the one passed to
// SetIterationTime().
BENCHMARK(BM_CvdAccessor)->Arg(1000000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Sqlite)->Arg(1000000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();

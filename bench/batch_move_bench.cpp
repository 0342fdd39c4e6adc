// The batch move's per-field path against the engine's own text import, on
// the same rows (Nr, Name, Ort, Betrag, Notiz) in the same run:
//   Import     CvdEng::ImportFromText of the rows into a new table;
//   BatchMove  TCvdBatchMove in append mode from a data set over a filled
//              table into a table component over a new table, record by
//              record.
// Wall seconds, tables made anew for every iteration. The aim: the batch
// move within twice the import's time. CVD_BENCH_ROWS overrides the row
// count (default 10^5).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "data/application/application.h"
#include "data/components/batch_move.h"
#include "data/components/database.h"
#include "data/components/dataset.h"
#include "data/components/table.h"
#include "data/exchange/data_exchange.h"
#include "engine/foundation/testing/temp_directory.h"
#include "engine/language/runtime/language_runtime.h"
#include "engine/session/api/cvd_eng.h"
#include "engine/session/testing/session_engine.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/record/definition_records.h"
#include "platform/os/path.h"
#include "platform/os/text_codec.h"

namespace {

using namespace cvd;
using namespace cvd::data;

// Text that atoi cannot read as a positive number, such as "abc", "0" or "-5", falls back to
// 100000. The variable is read again on each call, and the fill and the checks after it rely on
// getting the same figure each time.
int32_t Rows() {
  const char* text = std::getenv("CVD_BENCH_ROWS");
  return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : 100'000;
}

// The clock's zero point is arbitrary, so only the difference of two calls means anything.
double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

class TTableSet : public TCvdDataSet {
 public:
  std::string TableName;
  // Closing has to happen here: once this destructor is done, virtual calls made by the base no
  // longer reach this class.
  ~TTableSet() override {
    MarkDestroying();
    if (Active()) Close();
  }

 protected:
  void CreateCursor() override {
    TCvdDatabase& database = GetDatabase();
    std::int32_t table = database.OpenTableHandle(os::AnsiToWide(TableName), u"", 0,
                                                  database.TableOpenMode(false, 15, TCvdFlushMode::tfmDefault));
    // A negative handle raises here, so OpenCursor only sees a table that did open.
    if (table < 0) throw std::runtime_error("table " + TableName);
    CursorHandle = CvdEng::OpenCursor(table, TableName.c_str());
  }
};

class TBatchBench {
 public:
  // The order matters: the database must be open before MakeTable uses its session handle, and the
  // text file must be complete before Import reads it.
  TBatchBench() {
    database_.SetDatabaseName("Bench");
    database_.SetLocation(dir_.EngineName());
    database_.CreateDatabase();
    database_.Open();
    file_ = dir_.EngineName() + "\\rows.txt";
    std::ofstream out(os::NativePath(file_), std::ios::binary);
    // Row 1234 becomes 1234;'Kunde 257';'Ort 55';234.34;'Zeile 1234', since 1234 % 977 = 257 and
    // 1234 % 131 = 55.
    for (int32_t i = 1; i <= Rows(); ++i)
      out << i << ";'Kunde " << i % 977 << "';'Ort " << i % 131 << "';" << i % 1000 << "." << i % 100 << ";'Zeile " << i
          << "'\r\n";
    // Without the close, the last rows could still sit in the stream's buffer when Import opens
    // the file.
    out.close();
    MakeTable("Quelle");
    // A short source would make the later moves look faster than they are, so the count must match
    // exactly.
    if (Import("Quelle") != Rows()) throw std::runtime_error("the source did not fill");
  }
  ~TBatchBench() { CvdEng::DeleteTable(database_.SessionHandle, u"Quelle", u""); }

  void MakeTable(const std::string& name) {
    std::array<uint8_t, kTableInfoRecordSize> info{};
    TCvdTableInfoRecord record;
    record.FileName = name;
    record.Level = 5;
    record.LanguageDriver = "*";
    record.EncryptionMethod = TCvdEncryptionMethod::temNone;
    // The cast comes before the doubling, so even the largest int32_t count doubles without
    // overflow; 100000 rows give 200000.
    record.Capacity = static_cast<uint32_t>(Rows()) * 2;
    EncodeTableInfoRecord(record, info);
    std::vector<uint8_t> fields;
    // Appends one encoded block of kFieldSpecSize bytes. The blocks lie in call order, which has
    // to match the order of the values in the text rows.
    auto add = [&](const char* n, uint16_t type, int32_t length) {
      TCvdFieldSpec f;
      f.Name = n;
      f.Type = type;
      f.Length = length;
      f.Flags = 32;
      std::array<uint8_t, kFieldSpecSize> b{};
      EncodeFieldSpec(f, b);
      fields.insert(fields.end(), b.begin(), b.end());
    };
    add("Nr", ctLongInt, 0);
    add("Name", ctString, 30);
    add("Ort", ctString, 30);
    add("Betrag", ctFloat, 2);
    add("Notiz", ctString, 40);
    if (CvdEng::CreateTable(database_.SessionHandle, info.data(), u"", fields, {}, {}, {}) != 0)
      throw std::runtime_error("create " + name);
  }

  // Returns the engine's result, which callers compare with Rows(). The data set opens and closes
  // within the call, so a caller's clock includes both.
  int32_t Import(const std::string& table) {
    TTableSet ds;
    ds.SetDatabaseName("Bench");
    ds.TableName = table;
    ds.Open();
    // The engine is given the address of the third element, so it sees 1 to 5 first, one entry per
    // column, with 5 and 0 lying just in front.
    std::vector<int16_t> map = {5, 0, 1, 2, 3, 4, 5};
    int32_t errors = 0;
    int32_t r = CvdEng::ImportFromText(ds.CursorHandle, file_.c_str(), 0, '\'', ';', 0, 0, map.data() + 2, "", 0, 0,
                                       nullptr, errors);
    return r;
  }

  int32_t Move(const std::string& table) {
    TTableSet source;
    TCvdTable target;
    source.SetName("Quelle");
    source.SetDatabaseName("Bench");
    source.TableName = "Quelle";
    source.Open();
    target.SetName("Ziel");
    target.SetDatabaseName("Bench");
    target.SetTableName(table);
    // Declared after both data sets, so it is destroyed before them and never points at one that
    // is gone.
    TCvdBatchMove move;
    move.SetCvdDataSet(&target);
    move.SetDataSet(&source);
    // In this direction the rows run from the plain data set into the table component, here from
    // Quelle into the given table.
    move.Direction = TBatchMoveDirection::bmdImport;
    move.Mode = TCvdBatchMode::tbmAppend;
    move.Execute();
    return move.MovedCount;
  }

  void Drop(const std::string& table) {
    // Tables still open on the database are closed before the delete, and the name must be free
    // again for the next iteration's MakeTable.
    database_.CloseTables();
    CvdEng::DeleteTable(database_.SessionHandle, os::AnsiToWide(table).c_str(), u"");
  }

  // Built on the first call and shared by both benchmarks, which call it ahead of their loops, so
  // filling the source is never timed.
  static TBatchBench& Get() {
    static TBatchBench bench;
    return bench;
  }

 private:
  // The engine with the data exchange and the data components' parts.
  TCvdApplication application_;
  // Declared before database_, so the folder outlives the database that lies in it.
  testing_support::TTempDirectory dir_;
  TCvdDatabase database_;
  std::string file_;
};

void BM_ImportFromText(benchmark::State& state) {
  TBatchBench& b = TBatchBench::Get();
  for (auto _ : state) {
    b.MakeTable("Ziel");
    double t = WallSeconds();
    // SkipWithError marks the run as failed but does not leave the loop body, so the table is
    // still dropped.
    if (b.Import("Ziel") != Rows()) state.SkipWithError("import failed");
    state.SetIterationTime(WallSeconds() - t);
    b.Drop("Ziel");
  }
  state.counters["rows"] = Rows();
}

void BM_BatchMoveAppend(benchmark::State& state) {
  TBatchBench& b = TBatchBench::Get();
  for (auto _ : state) {
    b.MakeTable("Ziel");
    // The clock covers the whole of Move, including opening the source and closing both data sets;
    // making and dropping the table stay outside.
    double t = WallSeconds();
    if (b.Move("Ziel") != Rows()) state.SkipWithError("move failed");
    state.SetIterationTime(WallSeconds() - t);
    b.Drop("Ziel");
  }
  state.counters["rows"] = Rows();
}

// Manual time makes the report use the seconds given to SetIterationTime instead of the loop's own
// clock.
BENCHMARK(BM_ImportFromText)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BatchMoveAppend)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();

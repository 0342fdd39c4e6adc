// Delimited text exchange against Python and SQLite on the same generated
// rows (Nr, Name, Ort, Betrag, Notiz; ';' between values, "'" around the
// texts, about 71 bytes a row), in the same run:
//   Parse   TTextFileParser reading every row, against Python's csv.reader
//           over the same file (/usr/bin/python3, spawned; its own
//           time.process_time around the loop); CPU seconds on both sides.
//   Import  CvdEng::ImportFromText into a new table with an index on Name at
//           durability Full, against the sqlite3 shell's .import into a new
//           table with an index on name at synchronous=FULL; wall seconds,
//           tables made anew for every iteration.
//   Export  CvdEng::ExportToText of the imported table, against the sqlite3
//           shell writing the same rows with .mode csv and .once; wall seconds.
// The shell's CSV reader knows only '"' as a quote, so it imports a copy of
// the file with '"' in place of "'" (same rows, same bytes).
// CVD_BENCH_ROWS overrides the row count (default 10^6); the files live in a
// directory of their own under the system's temporary directory, left there
// for a look when CVD_BENCH_KEEP is set.
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "data/exchange/data_exchange.h"
#include "data/exchange/text_parser.h"
#include "engine/foundation/files/os_file_system.h"
#include "engine/language/runtime/language_runtime.h"
#include "engine/session/api/cvd_eng.h"
#include "engine/session/testing/session_engine.h"
#include "engine/storage/cache/page_manager.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/record/definition_records.h"
#include "platform/os/path.h"

namespace {

using namespace cvd;

int32_t Rows() {
  const char* text = std::getenv("CVD_BENCH_ROWS");
  return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : 1'000'000;
}

double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Row I of the data with Quote around the texts; every 50th name holds a
// doubled quote and every 40th note a separator, so both readers take the
// quoted paths as well.
std::string Line(int32_t i, int32_t rows, char quote) {
  static const std::array<const char*, 8> names{"Meier",  "Schulz", "Huber", "Becker",
                                                "Wagner", "Krause", "Vogel", "Lorenz"};
  char buffer[160];
  const int32_t key = static_cast<int32_t>((static_cast<int64_t>(i) * 7919) % rows);
  const std::string q(1, quote);
  const std::string name = i % 50 == 0 ? "O" + q + q + "Neil" : names[static_cast<size_t>(i % 8)];
  const char* note = i % 40 == 0 ? "; offen" : " ok";
  const int n = std::snprintf(buffer, sizeof buffer, "%d;%cKunde %07d %s%c;%cOrt %d Markt%c;%d.%02d;%cZeile %d%s%c\r\n",
                              i, quote, key, name.c_str(), quote, quote, i % 977, quote,
                              (i % 100000) / 100, i % 100, quote, i, note, quote);
  return std::string(buffer, static_cast<size_t>(n));
}

void Run(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

class TExchangeBench {
 public:
  TExchangeBench() {
    dir_ = std::filesystem::temp_directory_path() /
           ("cvd_bench_exchange_" + std::to_string(getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "db");
    const int32_t rows = Rows();
    {
      std::ofstream ours(Path("rows.txt"), std::ios::binary);
      std::ofstream theirs(Path("rows.csv"), std::ios::binary);
      for (int32_t i = 1; i <= rows; ++i) {
        ours << Line(i, rows, '\'');
        theirs << Line(i, rows, '"');
      }
    }
    data_.Initialize(engine_.Parts(), language_.Registry());
    CvdEng::Initialize(engine_.Parts());
    place_ = os::EngineName((dir_ / "db").string());
    session_ = CvdEng::OpenSession(place_.c_str());
    if (session_ <= 0 || CvdEng::CreateDatabase(session_, 0, place_.c_str(), 1, 1, u"") != 0 ||
        CvdEng::OpenDatabase(session_, place_.c_str(), u"", u"", 0, 0) != 0)
      throw std::runtime_error("no database");
  }
  ~TExchangeBench() {
    for (const int16_t c : cursors_) CvdEng::CloseCursor(c);
    CvdEng::CloseSession(session_);
    CvdEng::Finalize();
    if (std::getenv("CVD_BENCH_KEEP") == nullptr) std::filesystem::remove_all(dir_);
  }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  std::string File(const std::string& name) const { return place_ + "\\" + name; }

  // A new table of the five columns with an index on Name, open, with a
  // cursor on it: the cursor.
  int16_t MakeTable(const std::string& name) {
    TCvdTableInfoRecord info;
    info.FileName = name;
    info.Level = 5;
    info.LanguageDriver.assign(1, '*');  // assign(const char*) trips g++ 12's -Wrestrict
    info.Capacity = static_cast<uint32_t>(Rows());
    std::array<uint8_t, kTableInfoRecordSize> infoRecord{};
    EncodeTableInfoRecord(info, infoRecord);
    std::vector<uint8_t> fields;
    struct TColumn {
      std::string Name;
      uint16_t Type;
      int32_t Length;
    };
    for (const TColumn& c : {TColumn{"Nr", ctLongInt, 0}, TColumn{"Name", ctString, 30},
                             TColumn{"Ort", ctString, 20}, TColumn{"Betrag", ctFloat, 2},
                             TColumn{"Notiz", ctString, 30}}) {
      TCvdFieldSpec f;
      f.Name = c.Name;
      f.Type = c.Type;
      f.Length = c.Length;
      std::array<uint8_t, kFieldSpecSize> b{};
      EncodeFieldSpec(f, b);
      fields.insert(fields.end(), b.begin(), b.end());
    }
    if (CvdEng::CreateTable(session_, infoRecord.data(), u"", fields, {}, {}, {}) != 0)
      throw std::runtime_error("no table " + name);
    const std::u16string wide(name.begin(), name.end());
    const int16_t table = CvdEng::OpenTable(session_, wide.c_str(), u"", 0x0F, 0, 0);
    if (table <= 0) throw std::runtime_error("table not open");
    if (CvdEng::CreateIndex(table, "nach_name", "Name", 0, 0, 0) != 0)
      throw std::runtime_error("no index");
    const int16_t cursor = CvdEng::OpenCursor(table, name.c_str());
    if (cursor <= 0) throw std::runtime_error("no cursor");
    cursors_.push_back(cursor);
    return cursor;
  }

  // The cursor of the last table an import filled; 0 before the first.
  int16_t Imported() const { return imported_; }
  void SetImported(int16_t cursor) { imported_ = cursor; }
  // The SQLite file of the last .import; empty before the first.
  const std::string& ImportedSQLite() const { return importedSQLite_; }
  void SetImportedSQLite(std::string path) { importedSQLite_ = std::move(path); }

 private:
  TCvdRuntimeLanguageFactory language_;
  testing::TSessionTestEngine engine_{language_};
  data::CvdData data_;
  std::filesystem::path dir_;
  std::string place_;
  int32_t session_ = 0;
  std::vector<int16_t> cursors_;
  int16_t imported_ = 0;
  std::string importedSQLite_;
};

TExchangeBench& Bench() {
  static TExchangeBench bench;
  return bench;
}

std::vector<int16_t> Identity(int n) {
  // A counted array: the count as 32 bits, then the column numbers.
  std::vector<int16_t> words(2 + static_cast<size_t>(n));
  words[0] = static_cast<int16_t>(n);
  words[1] = 0;
  for (int i = 0; i < n; ++i) words[2 + static_cast<size_t>(i)] = static_cast<int16_t>(i + 1);
  return words;
}

// ---- parsing -----------------------------------------------------------------------

void BM_TextParser(benchmark::State& state) {
  const std::string file = Bench().Path("rows.txt");
  ThvOSFileSystem fs;
  for (auto _ : state) {
    const double start = CpuSeconds();
    data::TTextFileParser parser(fs, false);
    parser.SetFileName(file);
    parser.SetSeparator(';');
    parser.SetQuote('\'');
    parser.Open();
    std::vector<std::string> row;
    int32_t rows = 0;
    for (int r; (r = parser.ReadRow(row)) != data::kRowEndOfFile;) {
      if (r != data::kRowRead || row.size() != 5) state.SkipWithError("bad row");
      ++rows;
    }
    parser.Close();
    state.SetIterationTime(CpuSeconds() - start);
    if (rows != Rows()) state.SkipWithError("rows missing");
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(std::filesystem::file_size(file)));
}

void BM_PythonCsvReader(benchmark::State& state) {
  const std::string file = Bench().Path("rows.txt");
  const std::string script = Bench().Path("read.py");
  std::ofstream(script) << "import csv, sys, time\n"
                           "start = time.process_time()\n"
                           "n = 0\n"
                           "with open(sys.argv[1], newline='', encoding='latin-1') as f:\n"
                           "    for row in csv.reader(f, delimiter=';', quotechar=\"'\"):\n"
                           "        if len(row) != 5: sys.exit('bad row')\n"
                           "        n += 1\n"
                           "print(time.process_time() - start, n)\n";
  for (auto _ : state) {
    FILE* out = popen(("/usr/bin/python3 " + script + " " + file).c_str(), "r");
    double seconds = 0;
    long rows = 0;
    const bool read = out != nullptr && std::fscanf(out, "%lf %ld", &seconds, &rows) == 2;
    if (out != nullptr) pclose(out);
    if (!read || rows != Rows()) {
      state.SkipWithError("python failed");
      break;
    }
    state.SetIterationTime(seconds);
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(std::filesystem::file_size(file)));
}

// ---- import ------------------------------------------------------------------------

void BM_ApiImportFromText(benchmark::State& state) {
  SetTableDurability(TCvdDurability::Full);
  const std::vector<int16_t> mapping = Identity(5);
  const std::string file = Bench().Path("rows.txt");
  int round = 0;
  for (auto _ : state) {
    const int16_t cursor = Bench().MakeTable("Import" + std::to_string(round++));
    int32_t errors = -1;
    const double start = WallSeconds();
    const int32_t rows = CvdEng::ImportFromText(cursor, file.c_str(), 0, '\'', ';', 0, 0,
                                                mapping.data() + 2, "", 0, 0, nullptr, errors);
    state.SetIterationTime(WallSeconds() - start);
    if (rows != Rows() || errors != 0) {
      state.SkipWithError("import failed");
      break;
    }
    Bench().SetImported(cursor);
  }
}

void BM_SQLiteImport(benchmark::State& state) {
  const std::string file = Bench().Path("rows.csv");
  int round = 0;
  for (auto _ : state) {
    const std::string db = Bench().Path("import" + std::to_string(round++) + ".sqlite");
    const std::string script = Bench().Path("import.sql");
    std::ofstream(script) << "PRAGMA synchronous=FULL;\n"
                             "CREATE TABLE t(nr INTEGER, name TEXT, ort TEXT, betrag REAL, notiz TEXT);\n"
                             "CREATE INDEX t_name ON t(name);\n"
                             ".mode csv\n"
                             ".separator ;\n"
                             ".import '" << file << "' t\n";
    const double start = WallSeconds();
    Run("sqlite3 -bail '" + db + "' < '" + script + "'");
    state.SetIterationTime(WallSeconds() - start);
    Bench().SetImportedSQLite(db);
  }
}

// ---- export ------------------------------------------------------------------------

void BM_ApiExportToText(benchmark::State& state) {
  const int16_t cursor = Bench().Imported();
  if (cursor == 0) {
    state.SkipWithError("nothing imported");
    return;
  }
  const std::vector<int16_t> mapping = Identity(5);
  const std::string file = Bench().Path("export.txt");
  for (auto _ : state) {
    const double start = WallSeconds();
    const int32_t rows =
        CvdEng::ExportToText(cursor, file.c_str(), '\'', ';', 0, 0, mapping.data() + 2, "", nullptr);
    state.SetIterationTime(WallSeconds() - start);
    if (rows != Rows()) {
      state.SkipWithError("export failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(std::filesystem::file_size(file)));
}

void BM_SQLiteExportCsv(benchmark::State& state) {
  const std::string db = Bench().ImportedSQLite();
  if (db.empty()) {
    state.SkipWithError("nothing imported");
    return;
  }
  const std::string file = Bench().Path("export.csv");
  const std::string script = Bench().Path("export.sql");
  std::ofstream(script) << ".mode csv\n"
                           ".separator ;\n"
                           ".once '" << file << "'\n"
                           "SELECT * FROM t;\n";
  for (auto _ : state) {
    const double start = WallSeconds();
    Run("sqlite3 -bail '" + db + "' < '" + script + "'");
    state.SetIterationTime(WallSeconds() - start);
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(std::filesystem::file_size(file)));
}

BENCHMARK(BM_TextParser)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PythonCsvReader)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApiImportFromText)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SQLiteImport)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ApiExportToText)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLiteExportCsv)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

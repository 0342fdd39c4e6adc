// Full-text index against SQLite FTS5 on the same documents in the same run:
// 100 000 generated documents of about 50 words (a skewed vocabulary of
// 20 000 words, so a few words are in most documents and most in few), then
// 1000 searches, half of one word and half of two words ANDed. Our index
// file goes through the OS file system in a temporary folder (each run
// removes its own) with 40 MB of cache, SQLite's cache holding the same
// bytes of pages; our dictionary is the in-memory stand-in of the tests (the
// table accessor is not there yet), so our figures leave out the dictionary
// table's own file work. SQLite uses its default tokenizer, the inserts in
// one transaction, no syncs (synchronous=OFF, journal_mode=OFF) on either
// side. Both sides must find the same number of hits for every search, or
// the run stops.
//
// FTS5 stores more than our index does: a copy of every document (its
// content table), each word's positions in each document (for phrase and
// NEAR queries and highlighting) and each document's word count (for bm25
// ranking). Our index keeps, per word, the records that hold it. Argument 0
// is FTS5 as created by default; 1 is FTS5 keeping what we keep
// (content='', detail=none, columnsize=0).
//
// Counters: index_s, search_ms (all 1000 searches), their CPU times
// (index_cpu_s, search_cpu_ms), hits (summed), file_MB.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_clock.h"
#include "bench/cache_limits.h"
#include "engine/foundation/files/os_file_system.h"
#include "engine/foundation/testing/temp_directory.h"
#include "engine/storage/fulltext/fulltext_index.h"
#include "engine/storage/testing/table/memory_dictionary.h"
#include "engine/storage/relation/fulltext_result.h"
#include "platform/os/text_codec.h"

namespace {

using namespace cvd;

constexpr int kDocuments = 100000;
constexpr int kWordsPerDocument = 50;
constexpr int kVocabulary = 20000;
constexpr int kSearches = 1000;
constexpr int32_t kCacheKilobytes = 40960;

struct TCorpus {
  std::vector<std::string> Words;
  std::vector<std::string> Documents;
  std::vector<std::string> Queries;  // "a" or "a b"
};

const TCorpus& Corpus() {
  static const TCorpus corpus = [] {
    TCorpus c;
    std::mt19937 random(4711);
    const char* syllables[] = {"ka",  "lo", "mi", "ter", "un", "sa",  "bo",  "rel",
                               "fin", "du", "pe", "vor", "na", "gri", "ste", "ol"};
    while (static_cast<int>(c.Words.size()) < kVocabulary) {
      std::string word;
      for (int parts = 2 + static_cast<int>(random() % 3); parts > 0; --parts)
        word += syllables[random() % 16];
      word += std::to_string(c.Words.size());
      c.Words.push_back(word);
    }
    // Zipf-like: word i with weight 1 / (i + 1).
    std::vector<double> weights(kVocabulary);
    for (int i = 0; i < kVocabulary; ++i) weights[static_cast<size_t>(i)] = 1.0 / (i + 1);
    std::discrete_distribution<int> pick(weights.begin(), weights.end());
    for (int d = 0; d < kDocuments; ++d) {
      std::string text;
      const int n = kWordsPerDocument - 5 + static_cast<int>(random() % 11);
      for (int w = 0; w < n; ++w) {
        if (w > 0) text += w % 9 == 0 ? ". " : " ";
        text += c.Words[static_cast<size_t>(pick(random))];
      }
      c.Documents.push_back(text);
    }
    for (int q = 0; q < kSearches; ++q) {
      std::string query = c.Words[static_cast<size_t>(pick(random))];
      if (q % 2 == 1) query += " " + c.Words[static_cast<size_t>(pick(random))];
      c.Queries.push_back(query);
    }
    return c;
  }();
  return corpus;
}

std::vector<int64_t>& HitCounts() {
  static std::vector<int64_t> counts;
  return counts;
}

void CheckHits(const std::vector<int64_t>& counts) {
  if (HitCounts().empty()) {
    HitCounts() = counts;
  } else if (HitCounts() != counts) {
    throw std::runtime_error("the two sides disagree on hit counts");
  }
}

void BM_CvdFulltext(benchmark::State& state) {
  const TCorpus& corpus = Corpus();
  for (auto _ : state) {
    testing_support::TTempDirectory folder;
    const std::string path = folder.Native("docs!body.ift");
    ThvOSFileSystem fs;
    TCvdPageManager manager;
    manager.AddCacheLimit(kCacheKilobytes);
    test::TMemoryDictionary dictionary(false, 40);
    TCvdFulltextIndex index("body", std::make_unique<TCvdClientStorage>(manager, 1, fs));
    index.FileName = path;
    index.SetLevel(4);
    index.SetColumns({1});
    index.CreateFile();
    index.SetDictionary(std::make_unique<test::TDictionaryProxy>(dictionary));

    bench::TPhaseClock clock;
    for (int d = 0; d < kDocuments; ++d) {
      index.AddRecord({{1, corpus.Documents[static_cast<size_t>(d)], u""}}, d + 1);
      if (index.PendingChanges() > 100000 && index.Flush() != 0) throw std::runtime_error("flush");
    }
    if (index.Flush() != 0) throw std::runtime_error("flush");
    index.Commit();
    index.FlushBuffers();
    clock.Stop(state, "index");

    std::vector<int64_t> counts;
    clock.Restart();
    for (const std::string& query : corpus.Queries) {
      TCvdFulltextResult result("body", u"", kDocuments);
      index.Search(os::AnsiToWide(query), result);
      counts.push_back(static_cast<int64_t>(result.Hits().CountSet()));
    }
    state.counters["search_ms"] = clock.WallSeconds() * 1000;
    state.counters["search_cpu_ms"] = clock.CpuSeconds() * 1000;
    int64_t total = 0;
    for (int64_t c : counts) total += c;
    state.counters["hits"] = static_cast<double>(total);
    state.counters["file_MB"] = static_cast<double>(index.Keys().SizeInBytes()) / 1e6;
    index.Close();
    CheckHits(counts);
  }
}

void Exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error != nullptr ? error : "?";
    sqlite3_free(error);
    throw std::runtime_error(message);
  }
}

void BM_SqliteFts5(benchmark::State& state) {
  const TCorpus& corpus = Corpus();
  for (auto _ : state) {
    testing_support::TTempDirectory folder;
    const std::string path = folder.Native("docs.db");
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("open");
    Exec(db, "PRAGMA synchronous=OFF; PRAGMA journal_mode=OFF;");
    bench::SetSQLiteCache(db, kCacheKilobytes);
    if (state.range(0) == 0) {
      Exec(db, "CREATE VIRTUAL TABLE docs USING fts5(body)");
    } else {
      Exec(db,
           "CREATE VIRTUAL TABLE docs USING fts5(body, content='', detail=none, columnsize=0)");
      state.SetLabel("content='', detail=none, columnsize=0");
    }

    bench::TPhaseClock clock;
    Exec(db, "BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO docs(rowid, body) VALUES(?, ?)", -1, &insert, nullptr);
    for (int d = 0; d < kDocuments; ++d) {
      sqlite3_bind_int(insert, 1, d + 1);
      const std::string& text = corpus.Documents[static_cast<size_t>(d)];
      sqlite3_bind_text(insert, 2, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
      if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error("insert");
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Exec(db, "COMMIT");
    clock.Stop(state, "index");

    std::vector<int64_t> counts;
    sqlite3_stmt* search = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM docs WHERE docs MATCH ?", -1, &search, nullptr);
    clock.Restart();
    for (const std::string& query : corpus.Queries) {
      sqlite3_bind_text(search, 1, query.data(), static_cast<int>(query.size()), SQLITE_STATIC);
      if (sqlite3_step(search) != SQLITE_ROW) throw std::runtime_error("search");
      counts.push_back(sqlite3_column_int64(search, 0));
      sqlite3_reset(search);
    }
    state.counters["search_ms"] = clock.WallSeconds() * 1000;
    state.counters["search_cpu_ms"] = clock.CpuSeconds() * 1000;
    sqlite3_finalize(search);
    int64_t total = 0;
    for (int64_t c : counts) total += c;
    state.counters["hits"] = static_cast<double>(total);
    sqlite3_close(db);
    state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
    CheckHits(counts);
  }
}

BENCHMARK(BM_CvdFulltext)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteFts5)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

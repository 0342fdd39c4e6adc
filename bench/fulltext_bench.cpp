// Full-text index against SQLite FTS5 on the same documents in the same run:
// 100 000 generated documents of about 50 words (a skewed vocabulary of
// 20 000 words, so a few words are in most documents and most in few), then
// 1000 searches, half of one word and half of two words ANDed. Our index
// file goes through the OS file system in a temporary folder (each run
// removes its own) with 40 MB of cache, SQLite's cache holding the same
// bytes of pages; our dictionary is a real table beside it (an 8-bit keyword
// column of 40 characters, an AutoInc id and an index on the keyword) on
// the same cache, so its file work counts as FTS5's term storage does.
// SQLite uses its default tokenizer, the inserts in one transaction, no
// syncs (synchronous=OFF, journal_mode=OFF; our tables at durability off)
// on either side. Both sides must find the same number of hits for every
// search, or the run stops.
//
// FTS5 stores more than our index does: a copy of every document (its
// content table), each word's positions in each document (for phrase and
// NEAR queries and highlighting) and each document's word count (for bm25
// ranking). Our index keeps, per word, the records that hold it. Argument 0
// is FTS5 as created by default; 1 is FTS5 keeping what we keep
// (content='', detail=none, columnsize=0).
//
// Counters: index_s, search_ms (all 1000 searches), their CPU times
// (index_cpu_s, search_cpu_ms), hits (summed), file_MB (ours: the index
// file and the dictionary table's files).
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
#include "engine/storage/access/accessor.h"
#include "engine/storage/cache/page_manager.h"
#include "engine/storage/fulltext/accessor_dictionary.h"
#include "engine/storage/fulltext/fulltext_index.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/relation/fulltext_result.h"
#include "engine/storage/testing/table/table_session.h"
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

// Each side's two timed steps are functions of their own, so that callgrind
// can count them alone (--toggle-collect='*CvdIndexDocuments*' and so on).
[[gnu::noinline]] void CvdIndexDocuments(TCvdFulltextIndex& index, const TCorpus& corpus) {
  for (int d = 0; d < kDocuments; ++d) {
    index.AddRecord({{1, corpus.Documents[static_cast<size_t>(d)], u""}}, d + 1);
    if (index.PendingChanges() > 100000 && index.Flush() != 0) throw std::runtime_error("flush");
  }
  if (index.Flush() != 0) throw std::runtime_error("flush");
  index.Commit();
  index.FlushBuffers();
}

[[gnu::noinline]] void CvdSearches(TCvdFulltextIndex& index, const TCorpus& corpus,
                                   std::vector<int64_t>& counts) {
  for (const std::string& query : corpus.Queries) {
    TCvdFulltextResult result("body", u"", kDocuments);
    index.Search(os::AnsiToWide(query), result);
    counts.push_back(static_cast<int64_t>(result.Hits().CountSet()));
  }
}

void BM_CvdFulltext(benchmark::State& state) {
  const TCorpus& corpus = Corpus();
  SetTableDurability(TCvdDurability::Off);
  for (auto _ : state) {
    testing_support::TTempDirectory folder;
    const std::string path = folder.Native("docs!body.ift");
    bench::TCacheLimit cache(kCacheKilobytes);
    test::TBareTableSession session(folder.EngineName(), 4711);
    if (session.Create("words.dat", {{"Wort", ctString, 40}, {"Id", ctAutoInc, 0}}) != 0)
      throw std::runtime_error("dictionary table");
    TCvdTableRelation* words = session.Open("words.dat");
    if (words == nullptr || words->CreateIndex("ByWort", "Wort", nullptr, 0, false) <= 0)
      throw std::runtime_error("dictionary index");
    ThvOSFileSystem fs;
    TCvdFulltextIndex index("body", std::make_unique<TCvdClientStorage>(GetPageManager(), 1, fs));
    index.FileName = path;
    index.DictionaryName = "words";
    index.SetLevel(4);
    index.SetColumns({1});
    index.CreateFile();
    index.SetDictionary(std::make_unique<TCvdAccessorDictionary>(
        std::make_unique<TCvdAccessor>(session.Services(), "words", words->Handle())));

    bench::TPhaseClock clock;
    CvdIndexDocuments(index, corpus);
    clock.Stop(state, "index");

    std::vector<int64_t> counts;
    clock.Restart();
    CvdSearches(index, corpus, counts);
    state.counters["search_ms"] = clock.WallSeconds() * 1000;
    state.counters["search_cpu_ms"] = clock.CpuSeconds() * 1000;
    int64_t total = 0;
    for (int64_t c : counts) total += c;
    state.counters["hits"] = static_cast<double>(total);
    index.Close();
    uintmax_t bytes = 0;
    for (const auto& file : std::filesystem::directory_iterator(folder.Native()))
      if (file.is_regular_file()) bytes += file.file_size();
    state.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
    CheckHits(counts);
  }
  SetTableDurability(TCvdDurability::Full);
}

void Exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error != nullptr ? error : "?";
    sqlite3_free(error);
    throw std::runtime_error(message);
  }
}

[[gnu::noinline]] void SqliteIndexDocuments(sqlite3* db, const TCorpus& corpus) {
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
}

[[gnu::noinline]] void SqliteSearches(sqlite3_stmt* search, const TCorpus& corpus,
                                      std::vector<int64_t>& counts) {
  for (const std::string& query : corpus.Queries) {
    sqlite3_bind_text(search, 1, query.data(), static_cast<int>(query.size()), SQLITE_STATIC);
    if (sqlite3_step(search) != SQLITE_ROW) throw std::runtime_error("search");
    counts.push_back(sqlite3_column_int64(search, 0));
    sqlite3_reset(search);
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
    SqliteIndexDocuments(db, corpus);
    clock.Stop(state, "index");

    std::vector<int64_t> counts;
    sqlite3_stmt* search = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM docs WHERE docs MATCH ?", -1, &search, nullptr);
    clock.Restart();
    SqliteSearches(search, corpus, counts);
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

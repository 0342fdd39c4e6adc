// Both sides' page caches held to the same bytes of pages. SQLite's own
// kilobyte form (a negative cache_size) also counts each page's header, so
// it would hold fewer pages than our limit of the same figure; a page count
// of its page size holds the same bytes.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "engine/storage/cache/page_manager.h"

namespace cvd::bench {

// 40 MB, or CVD_BENCH_CACHE_KB kilobytes.
inline int32_t CacheKilobytes() {
  const char* text = std::getenv("CVD_BENCH_CACHE_KB");
  return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : 40960;
}

inline void SetSQLiteCache(sqlite3* db, int64_t kilobytes) {
  sqlite3_stmt* query = nullptr;
  int64_t pageSize = 0;
  if (sqlite3_prepare_v2(db, "PRAGMA page_size;", -1, &query, nullptr) == SQLITE_OK &&
      sqlite3_step(query) == SQLITE_ROW) {
    pageSize = sqlite3_column_int64(query, 0);
  }
  sqlite3_finalize(query);
  if (pageSize <= 0) throw std::runtime_error("page size");
  const std::string pragma =
      "PRAGMA cache_size=" + std::to_string(kilobytes * 1024 / pageSize) + ";";
  if (sqlite3_exec(db, pragma.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    throw std::runtime_error(std::string("cache_size: ") + sqlite3_errmsg(db));
  }
}

// The process's page cache (the one tables live on) limited while this
// lives.
class TCacheLimit {
 public:
  explicit TCacheLimit(int32_t kilobytes) : kilobytes_(kilobytes) {
    GetPageManager().AddCacheLimit(kilobytes_);
  }
  ~TCacheLimit() { GetPageManager().RemoveCacheLimit(kilobytes_); }
  TCacheLimit(const TCacheLimit&) = delete;
  TCacheLimit& operator=(const TCacheLimit&) = delete;

 private:
  int32_t kilobytes_;
};

}  // namespace cvd::bench

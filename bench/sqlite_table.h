// The outside reference of the benchmarks that write records: one SQLite
// table of key and record, in WAL mode with every commit flushed, written in
// one transaction as the system writes its records in one.
#pragma once
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_util.h"

namespace bench {

class SqliteTable {
 public:
  SqliteTable(const std::string& path, const std::string& table) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) die("sqlite open failed");
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=FULL");
    exec("CREATE TABLE " + table + " (k BLOB PRIMARY KEY, v BLOB) WITHOUT ROWID");
    if (sqlite3_prepare_v2(db_, ("INSERT INTO " + table + " VALUES (?, ?)").c_str(), -1, &insert_, nullptr) !=
        SQLITE_OK)
      die("prepare");
  }
  ~SqliteTable() {
    sqlite3_finalize(insert_);
    sqlite3_close(db_);
  }
  SqliteTable(const SqliteTable&) = delete;
  SqliteTable& operator=(const SqliteTable&) = delete;

  void begin() { exec("BEGIN"); }
  void commit() { exec("COMMIT"); }
  // A record of `size` bytes that starts with its key, as the system's do.
  void put(const std::string& key, size_t size) {
    rec_.assign(size, 0);
    std::memcpy(rec_.data(), key.data(), std::min(key.size(), size));
    sqlite3_bind_blob(insert_, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    sqlite3_bind_blob(insert_, 2, rec_.data(), static_cast<int>(rec_.size()), SQLITE_STATIC);
    if (sqlite3_step(insert_) != SQLITE_DONE) die("sqlite insert");
    sqlite3_reset(insert_);
  }

 private:
  void exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) die(sql + ": " + (err ? err : "?"));
  }
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  std::vector<uint8_t> rec_;
};

}  // namespace bench

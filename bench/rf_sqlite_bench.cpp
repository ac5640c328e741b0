// The record file engine side by side with SQLite on one keyed workload, at
// equal durability: every commit is on disk when it returns. The engine runs
// at the database layer's integrity level (4: before-image journal, one
// atomic bracket per commit); SQLite runs in WAL mode with synchronous=FULL.
//
// Equal memory too: SQLite keeps its default page cache of 2000 KiB, the
// engine's block cache is set to 2000 blocks of 1 KiB. Equal logs: each
// side flushes its data file when its log passes about 4 MB (the engine's
// log at 4 MiB, SQLite's WAL at its default of 1,000 pages).
//
// A commit is one outermost update bracket of the engine (around the find,
// lock and change of each record in it) and one BEGIN..COMMIT of SQLite.
// Reads run outside both.
//
// Workload per record size (64 B, 2 KB, 16 KB) and per commit size:
//   insert in key order (half the records, even keys), insert at random
//   (the other half, odd keys), point reads at random, prefix scans of
//   10,000 key slots each (half the records at the default count, a tenth
//   with --full), updates at random, deletes at random (the point reads and
//   the updates at most 20,000 each; in commits of one record at least 2,000
//   updates, each record updated again in the same order when there are
//   fewer).
// Commits of 100 records run over the full record count; commits of one
// record pay one disk flush each on both sides (the journal's, the WAL's;
// the engine flushes its file too at each checkpoint of its log), so they
// run over a smaller count and are compared as rates.
//
//   bench/rf_sqlite_bench [--full] [records] [records for single commits] [directory] [seconds per phase]
// By default 20,000 records, 500 for single commits and 2.5 s a phase, so
// that the whole run stays within a few minutes; --full runs 100,000, 2,000
// and 30 s. The directory (default: a fresh one under the system's
// temporary directory) must be on the disk to measure; it is removed
// afterwards. A phase that passes its time stops there and is measured
// over what it did; the line says so.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "mora/rf/rf_block.h"
#include "mora/rf/rf_bracket.h"
#include "mora/rf/rf_file.h"
#include "mora/rf/rf_layout.h"
#include "mora/rf/rf_record.h"

namespace {

using namespace bench;

namespace fs = std::filesystem;

constexpr int kKeyLen = 10;         // "k" and nine digits
constexpr int kScanPrefixLen = 6;   // "k" and five digits: 10,000 key slots
constexpr int kScans = 50;
// Point reads and updates at random: every record read and half of them
// updated, but at most this many operations a phase. Neither changes the
// store's size, so their rate is steady long before that; at the full
// record count the run would otherwise spend most of its time there. The
// deletes, which shrink the store, take half the records whatever the count.
constexpr uint32_t kMostAtRandom = 20000;
// Updates in commits of one record: at least this many. Each side flushes
// its data file when its log fills (every 1,000 commits or so of 2 KB
// records; a new log file also grows in its first round), and a phase of a
// few hundred commits measures where those fall rather than the rate: this
// many take in each side's about twice.
constexpr uint32_t kLeastSingleUpdates = 2000;

std::string key_of(uint32_t n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "k%09u", n);
  return buf;
}

// The value of a record: its key number and a version spread over the size,
// eight bytes a step (it is made inside the timed phases, on both sides).
void fill_value(std::vector<uint8_t>& v, uint32_t n, uint32_t version) {
  uint64_t x = (uint64_t{n} << 32 | version) * 0x9E3779B97F4A7C15ull;
  for (size_t at = 0; at < v.size(); at += sizeof x) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    const uint64_t word = x ^ (x >> 29);
    std::memcpy(v.data() + at, &word, std::min(sizeof word, v.size() - at));
  }
}

uint64_t dir_bytes(const fs::path& dir, const std::string& stem) {
  uint64_t total = 0;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file() && e.path().filename().string().rfind(stem, 0) == 0) total += e.file_size();
  return total;
}

// One store under test: the operations of the workload, each on the record
// of key number n; begin/commit bracket a group of changes.
class Store {
 public:
  virtual ~Store() = default;
  virtual void begin() = 0;
  virtual void commit() = 0;
  virtual void insert(uint32_t n, const std::vector<uint8_t>& v) = 0;
  virtual void update(uint32_t n, const std::vector<uint8_t>& v) = 0;
  virtual void erase(uint32_t n, const std::vector<uint8_t>& v) = 0;
  virtual void read(uint32_t n, std::vector<uint8_t>& out) = 0;
  // Reads every record whose key starts with prefix; answers their count.
  virtual uint32_t scan(const std::string& prefix) = 0;
};

class EngineStore : public Store {
 public:
  EngineStore(const fs::path& path, size_t value_len) : value_len_(value_len), recbuf_(value_len + 4096) {
    static const KEYDESC keys[] = {{1, 2, nullptr}, {0, 0, nullptr}};
    int rc = dcreate(&c_, path.c_str(), recbuf_.data(), static_cast<int>(recbuf_.size()), 'S', kFmtNative, keys);
    if (rc != 0) die("engine create failed: " + std::to_string(rc));
    if (csetfile(&c_, 4) != 0) die("engine level 4 refused");
  }
  ~EngineStore() override { dclose(&c_); }

  void begin() override { check(updbeg(&c_), "updbeg"); }
  void commit() override { check(updend(&c_), "updend"); }
  void insert(uint32_t n, const std::vector<uint8_t>& v) override {
    Fields f(n, v);
    check(dadd(&c_, f.dl), "dadd");
  }
  void update(uint32_t n, const std::vector<uint8_t>& v) override {
    Fields f(n, v);
    check(find(n), "find for update");
    check(dlock(&c_), "dlock");  // a shared file changes a record only under its lock
    check(dupdate(&c_, f.dl), "dupdate");
    check(dunlock(&c_), "dunlock");
  }
  void erase(uint32_t n, const std::vector<uint8_t>& v) override {
    Fields f(n, v);
    check(find(n), "find for delete");
    check(dlock(&c_), "dlock");
    check(ddelete(&c_, f.dl), "ddelete");
  }
  void read(uint32_t n, std::vector<uint8_t>& out) override {
    check(find(n), "find");
    Fields f(out);
    f.dl[0].len = kKeyLen;
    f.dl[1].len = static_cast<int16_t>(out.size());
    check(dread(&c_, f.dl), "dread");
  }
  uint32_t scan(const std::string& prefix) override {
    std::vector<uint8_t> k = counted(prefix);
    int rc = dfind(&c_, 1, k.data(), 2, 3);
    uint32_t count = 0;
    std::vector<uint8_t> value(value_len_);
    while (rc == 0 || rc == TL_GREATER) {
      Fields f(value);
      f.dl[0].len = kKeyLen;
      f.dl[1].len = static_cast<int16_t>(value.size());
      check(dread(&c_, f.dl), "dread in scan");
      if (std::memcmp(f.key, prefix.data(), prefix.size()) != 0) break;
      ++count;
      rc = dseq(&c_, 1, 1);
    }
    return count;
  }

 private:
  // The record as the engine sees it: the key field and the value field.
  struct Fields {
    char key[kKeyLen + 1];
    datalist dl[3];
    Fields(uint32_t n, const std::vector<uint8_t>& v) : Fields(v) {
      std::memcpy(key, key_of(n).c_str(), kKeyLen + 1);
    }
    // For a read: the key comes from the record, so none is formatted (the
    // SQLite side formats none either).
    explicit Fields(const std::vector<uint8_t>& v) {
      dl[0] = {'B', 2, 'U', kKeyLen, 1, key};
      dl[1] = {'B', 'N', 'N', static_cast<int16_t>(v.size()), 0, const_cast<uint8_t*>(v.data())};
      dl[2] = {'E', 0, 0, 0, 0, nullptr};
    }
  };
  static std::vector<uint8_t> counted(const std::string& s) {
    std::vector<uint8_t> k{static_cast<uint8_t>(s.size())};
    k.insert(k.end(), s.begin(), s.end());
    return k;
  }
  int find(uint32_t n) {
    std::vector<uint8_t> k = counted(key_of(n));
    return dfind(&c_, 1, k.data(), 2, 1);
  }
  static void check(int rc, const char* what) {
    if (rc != 0) die(std::string("engine ") + what + " failed: " + std::to_string(rc));
  }

  size_t value_len_;
  std::vector<uint8_t> recbuf_;
  CFILE_PSP c_{};
};

class SqliteStore : public Store {
 public:
  explicit SqliteStore(const fs::path& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) die("sqlite open failed");
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=FULL");
    exec("CREATE TABLE kv(k TEXT PRIMARY KEY, v BLOB NOT NULL)");
    insert_ = prepare("INSERT INTO kv(k, v) VALUES(?1, ?2)");
    update_ = prepare("UPDATE kv SET v = ?2 WHERE k = ?1");
    erase_ = prepare("DELETE FROM kv WHERE k = ?1");
    read_ = prepare("SELECT v FROM kv WHERE k = ?1");
    scan_ = prepare("SELECT k, v FROM kv WHERE k >= ?1 AND k < ?2 ORDER BY k");
  }
  ~SqliteStore() override {
    for (sqlite3_stmt* s : {insert_, update_, erase_, read_, scan_}) sqlite3_finalize(s);
    sqlite3_close(db_);
  }

  void begin() override { exec("BEGIN"); }
  void commit() override { exec("COMMIT"); }
  void insert(uint32_t n, const std::vector<uint8_t>& v) override { change(insert_, n, &v); }
  void update(uint32_t n, const std::vector<uint8_t>& v) override { change(update_, n, &v); }
  void erase(uint32_t n, const std::vector<uint8_t>&) override { change(erase_, n, nullptr); }
  void read(uint32_t n, std::vector<uint8_t>& out) override {
    std::string k = key_of(n);
    sqlite3_bind_text(read_, 1, k.c_str(), kKeyLen, SQLITE_STATIC);
    if (sqlite3_step(read_) != SQLITE_ROW) die("sqlite read found nothing");
    size_t len = static_cast<size_t>(sqlite3_column_bytes(read_, 0));
    std::memcpy(out.data(), sqlite3_column_blob(read_, 0), std::min(len, out.size()));
    sqlite3_reset(read_);
  }
  uint32_t scan(const std::string& prefix) override {
    std::string end = prefix;
    ++end.back();
    sqlite3_bind_text(scan_, 1, prefix.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(scan_, 2, end.c_str(), -1, SQLITE_TRANSIENT);
    uint32_t count = 0;
    while (sqlite3_step(scan_) == SQLITE_ROW) {
      if (sqlite3_column_blob(scan_, 1) == nullptr) die("sqlite scan row without value");
      ++count;
    }
    sqlite3_reset(scan_);
    return count;
  }

 private:
  void exec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) die(std::string(sql) + ": " + (err ? err : "?"));
  }
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) die(std::string("prepare ") + sql);
    return s;
  }
  void change(sqlite3_stmt* s, uint32_t n, const std::vector<uint8_t>* v) {
    std::string k = key_of(n);
    sqlite3_bind_text(s, 1, k.c_str(), kKeyLen, SQLITE_STATIC);
    if (v) sqlite3_bind_blob(s, 2, v->data(), static_cast<int>(v->size()), SQLITE_STATIC);
    if (sqlite3_step(s) != SQLITE_DONE || sqlite3_changes(db_) != 1) die("sqlite change failed");
    sqlite3_reset(s);
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt *insert_, *update_, *erase_, *read_, *scan_;
};

struct Phase {
  std::string name;
  double ops_per_s;
  uint32_t done, asked;
};

// Seconds a phase may take; a slower phase stops after the commit that
// passes it and is measured over the operations it did.
double g_phase_budget_s = 2.5;

// Runs fn(i) for i in [0, count), changes in commits of `batch`, reads
// (batch 0) outside any.
Phase timed(std::string name, Store& s, uint32_t count, uint32_t batch, const std::function<void(uint32_t)>& fn) {
  auto t = Clock::now();
  auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - t).count(); };
  uint32_t done = 0;
  while (done < count && elapsed() < g_phase_budget_s) {
    uint32_t end = std::min(count, done + std::max(batch, 1u));
    if (batch > 0) s.begin();
    for (uint32_t j = done; j < end; ++j) fn(j);
    if (batch > 0) s.commit();
    done = end;
  }
  return {std::move(name), done / elapsed(), done, count};
}

// The whole workload on one store: records 0..count-1, changes in commits of `batch`.
// loaded_bytes: the store's files once every record is in.
std::vector<Phase> run_workload(Store& s, uint32_t count, uint32_t batch, size_t value_len,
                                const std::function<uint64_t()>& file_bytes, uint64_t* loaded_bytes) {
  std::mt19937 rng(42);
  std::vector<uint32_t> odd, all;
  for (uint32_t n = 1; n < count; n += 2) odd.push_back(n);
  std::shuffle(odd.begin(), odd.end(), rng);
  std::vector<uint8_t> v(value_len);
  std::vector<Phase> out;
  out.push_back(timed("insert in key order", s, (count + 1) / 2, batch, [&](uint32_t i) {
    fill_value(v, 2 * i, 0);
    s.insert(2 * i, v);
  }));
  out.push_back(timed("insert at random", s, static_cast<uint32_t>(odd.size()), batch, [&](uint32_t i) {
    fill_value(v, odd[i], 0);
    s.insert(odd[i], v);
  }));
  // Reads and changes below touch only the records that are in.
  all.clear();
  for (uint32_t i = 0; i < out[0].done; ++i) all.push_back(2 * i);
  all.insert(all.end(), odd.begin(), odd.begin() + out[1].done);
  *loaded_bytes = file_bytes();
  std::shuffle(all.begin(), all.end(), rng);
  const auto records = static_cast<uint32_t>(all.size());
  out.push_back(timed("point read", s, std::min(records, kMostAtRandom), 0, [&](uint32_t i) { s.read(all[i], v); }));
  uint32_t key_slots = 1;
  for (int d = kScanPrefixLen; d < kKeyLen; ++d) key_slots *= 10;
  uint32_t scanned = 0;
  Phase scans = timed("prefix scan (records)", s, kScans, 0, [&](uint32_t) {
    uint32_t first = static_cast<uint32_t>(rng() % std::max<uint32_t>(1, count)) / key_slots * key_slots;
    scanned += s.scan(key_of(first).substr(0, kScanPrefixLen));
  });
  scans.ops_per_s *= scans.done ? static_cast<double>(scanned) / scans.done : 0;
  out.push_back(scans);
  std::shuffle(all.begin(), all.end(), rng);
  uint32_t updates = std::min(records / 2, kMostAtRandom);
  if (batch == 1 && records > 0) updates = std::max(updates, kLeastSingleUpdates);
  out.push_back(timed("update at random", s, updates, batch, [&](uint32_t i) {
    fill_value(v, all[i % records], 1 + i / records);
    s.update(all[i % records], v);
  }));
  std::shuffle(all.begin(), all.end(), rng);
  out.push_back(timed("delete at random", s, records / 2, batch, [&](uint32_t i) {
    fill_value(v, all[i], 0);
    s.erase(all[i], v);
  }));
  return out;
}

void compare(const fs::path& dir, uint32_t count, uint32_t batch, size_t value_len) {
  fs::path engine_path = dir / "engine", sqlite_path = dir / "sqlite";
  std::vector<Phase> e, q;
  uint64_t engine_bytes = 0, sqlite_bytes = 0;
  {
    EngineStore engine(engine_path, value_len);
    e = run_workload(engine, count, batch, value_len, [&] { return dir_bytes(dir, "engine"); }, &engine_bytes);
  }
  {
    SqliteStore sqlite(sqlite_path);
    q = run_workload(sqlite, count, batch, value_len, [&] { return dir_bytes(dir, "sqlite"); }, &sqlite_bytes);
  }
  std::printf("\n%zu-byte records, %u records, commits of %u\n", value_len, count, batch);
  std::printf("  %-24s %14s %14s %8s\n", "operation", "engine ops/s", "sqlite ops/s", "ratio");
  for (size_t i = 0; i < e.size(); ++i) {
    std::printf("  %-24s %14.0f %14.0f %8.2f", e[i].name.c_str(), e[i].ops_per_s, q[i].ops_per_s,
                e[i].ops_per_s / q[i].ops_per_s);
    for (const Phase* p : {&e[i], &q[i]})
      if (p->done < p->asked) std::printf("  (%s: %u of %u in the time allowed)", p == &e[i] ? "engine" : "sqlite", p->done, p->asked);
    std::printf("\n");
  }
  std::printf("  files with every record in: engine %.1f MB, sqlite %.1f MB\n", engine_bytes / 1e6, sqlite_bytes / 1e6);
  for (const auto& e : fs::directory_iterator(dir)) fs::remove(e.path());
}

}  // namespace

int main(int argc, char** argv) {
  const bool full = argc > 1 && std::strcmp(argv[1], "--full") == 0;
  if (full) {
    --argc;
    ++argv;
  }
  uint32_t count = argc > 1 ? static_cast<uint32_t>(std::atol(argv[1])) : full ? 100000 : 20000;
  uint32_t single = argc > 2 ? static_cast<uint32_t>(std::atol(argv[2])) : full ? 2000 : 500;
  fs::path base = argc > 3 ? fs::path(argv[3]) : fs::temp_directory_path();
  g_phase_budget_s = argc > 4 ? std::atof(argv[4]) : full ? 30 : 2.5;
  fs::path dir = base / ("rf_sqlite_bench." + std::to_string(::getpid()));
  fs::create_directories(dir);
  if (bsetcache(2000) != 0) die("the block cache cannot be sized");
  std::printf("record file engine (level 4) against SQLite %s (WAL, synchronous=FULL) in %s\n", sqlite3_libversion(),
              dir.c_str());
  std::printf("ratio = engine rate / sqlite rate (above 1: the engine is faster)\n");
  std::printf("at random: every record read and half of them updated (at most %u operations a phase; in commits of one "
              "at least %u updates), half deleted\n",
              kMostAtRandom, kLeastSingleUpdates);
  for (size_t value_len : {size_t{64}, size_t{2048}, size_t{16384}}) {
    compare(dir, count, 100, value_len);
    compare(dir, single, 1, value_len);
  }
  fs::remove_all(dir);
  return 0;
}

// Catalog matching of the file services side by side with SQLite, on one
// catalog of many entries:
//   exact    fs_match_name of a name that is catalogued (the exact key)
//   miss     fs_match_name of a name that is not: the lookup misses the
//            exact key, allocates its list buffer (4 bytes per possible
//            catalog entry) and lists the catalog by the name
//   highest  fs_match_name of NAME.(H) over 1,000 versions of one name
//   list     fs_list_catalog of a wildcard pattern (about 1% of the catalog)
// SQLite holds the same entries (name, 2464-byte entry) in a table with an
// index on the name; its lookups are the same questions as indexed range
// scans: an equality lookup, a prefix range scan of the index that keeps the
// highest numeric version (then reads that entry), and a prefix range scan
// of the index that collects the names.
//
// The catalog cannot hold 100,000 entries: catalog numbers are 16-bit and
// the shared table keeps at most 65,536 slots. The default is 65,000.
//
//   bench/fs_match_bench [entries] [directory]
// The directory (default /dev/shm, else the system's temporary directory)
// holds the installation and the SQLite file; both are removed afterwards.
// Entry writes are not measured (vl_validate_bench prints the fill).
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "mora/co/glob.h"
#include "mora/co/croca.h"
#include "mora/co/task.h"
#include "mora/db/db_catalog.h"
#include "mora/db/kvxdb.h"
#include "mora/fs/kvxfs.h"

namespace {

using namespace bench;

namespace fs = std::filesystem;

constexpr int kVersions = 1000;
constexpr int kGroups = 100;  // APPnn: each about 1% of the catalog

// Entry i: the versions BENCH.PKG.<v> first, then APPnn.MODmmmmm.F.
std::string name_of(int i) {
  char buf[64];
  if (i < kVersions)
    std::snprintf(buf, sizeof buf, "BENCH.PKG.%d", i + 1);
  else
    std::snprintf(buf, sizeof buf, "APP%02d.MOD%05d.F", i % kGroups, i / kGroups);
  return buf;
}

cat_entry make_entry(CO_CTX ctx, const std::string& name) {
  cat_entry e;
  std::memset(&e, 0, sizeof e);
  if (co_dot_to_glob(ctx, &e.glob, name.c_str()) != 0) die("bad name " + name);
  e.subtree = DC_GLOB_NONE;
  e.token_kind[2] = FS_ATTR_AUTO | FS_ATTR_NUMERIC;
  std::snprintf(e.local_names[0], sizeof e.local_names[0], "$(REPOSITORY)/%s", name.c_str());
  return e;
}

double per_op_us(int n, const std::function<void()>& op) {
  auto start = Clock::now();
  for (int i = 0; i < n; ++i) op();
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / n;
}

class Sqlite {
 public:
  explicit Sqlite(const fs::path& file) {
    if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) die("sqlite open");
    exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
    // The name's index is apart from the rows: a range scan reads names only.
    exec("CREATE TABLE cat(name TEXT PRIMARY KEY, entry BLOB);");
  }
  ~Sqlite() { sqlite3_close(db_); }
  void exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db_));
  }
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db_));
    return s;
  }

 private:
  sqlite3* db_ = nullptr;
};

void bind_text(sqlite3_stmt* s, int i, const std::string& t) {
  sqlite3_bind_text(s, i, t.c_str(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 65000;
  fs::path base = memory_base(argc, argv, 2);
  if (n <= kVersions || n > 65000) die("entries: between 1001 and 65000");
  const fs::path dir = make_installation(base, "fs_match_bench", true);
  CO_CTX ctx = co_init_task("fsbench", 0, 1);

  Sqlite lite(dir / "ref.sqlite");
  sqlite3_stmt* ins = lite.prepare("INSERT INTO cat VALUES(?, ?)");
  std::printf("filling %d catalog entries ...\n", n);
  lite.exec("BEGIN");
  for (int i = 0; i < n; ++i) {
    std::string name = name_of(i);
    cat_entry e = make_entry(ctx, name);
    void* key = &e.glob;
    uint16_t rc = db_put(ctx, DB_CAT, 1, &key, &e, sizeof e);
    if (rc != 0 && rc != DBE_REPLACED) die("db_put " + std::to_string(rc) + " at " + name);
    bind_text(ins, 1, name);
    sqlite3_bind_blob(ins, 2, &e, sizeof e, SQLITE_TRANSIENT);
    if (sqlite3_step(ins) != SQLITE_DONE) die("sqlite insert");
    sqlite3_reset(ins);
  }
  lite.exec("COMMIT");
  sqlite3_finalize(ins);
  const auto* cntl = static_cast<const DBR_CNTL*>(co_croca(ctx, 3));
  std::printf("%u entries, room for %u: a lookup that misses the exact key allocates %u bytes\n",
              cntl->num_cats_actual, cntl->num_cats_allowed, cntl->num_cats_allowed * 4u);

  std::mt19937 rng(7);
  std::uniform_int_distribution<int> pick(0, n - 1);
  cat_entry out;
  std::vector<CAT_CNTL> items(cntl->num_cats_allowed);

  sqlite3_stmt* get = lite.prepare("SELECT entry FROM cat WHERE name = ?");
  sqlite3_stmt* range = lite.prepare("SELECT name FROM cat WHERE name >= ? AND name < ?");
  auto lite_get = [&](const std::string& name) {
    bind_text(get, 1, name);
    int rc = sqlite3_step(get);
    if (rc == SQLITE_ROW) std::memcpy(&out, sqlite3_column_blob(get, 0), sizeof out);
    sqlite3_reset(get);
    return rc == SQLITE_ROW;
  };
  auto lite_range = [&](const std::string& lo, const std::string& hi, const std::function<void(const char*)>& row) {
    bind_text(range, 1, lo);
    bind_text(range, 2, hi);
    while (sqlite3_step(range) == SQLITE_ROW) row(reinterpret_cast<const char*>(sqlite3_column_text(range, 0)));
    sqlite3_reset(range);
  };

  struct Row {
    const char* what;
    int ops;
    double fs_us, lite_us;
  };
  std::vector<Row> rows;

  // exact
  {
    std::vector<std::string> names;
    for (int i = 0; i < 20000; ++i) names.push_back(name_of(pick(rng)));
    size_t k = 0;
    double f = per_op_us(20000, [&] {
      dc_glob g;
      co_dot_to_glob(ctx, &g, names[k++ % names.size()].c_str());
      if (fs_match_name(ctx, &g, &out) != 0) die("exact lookup failed");
    });
    k = 0;
    double l = per_op_us(20000, [&] {
      if (!lite_get(names[k++ % names.size()])) die("sqlite exact failed");
    });
    rows.push_back({"exact", 20000, f, l});
  }
  // miss
  {
    int k = 0;
    double f = per_op_us(2000, [&] {
      dc_glob g;
      co_dot_to_glob(ctx, &g, ("APP07.NONE" + std::to_string(k++)).c_str());
      if (fs_match_name(ctx, &g, &out) != FS_RC_NO_MATCH) die("miss lookup matched");
    });
    k = 0;
    double l = per_op_us(2000, [&] {
      if (lite_get("APP07.NONE" + std::to_string(k++))) die("sqlite miss matched");
    });
    rows.push_back({"miss", 2000, f, l});
  }
  // highest of 1,000 versions
  {
    dc_glob g;
    co_dot_to_glob(ctx, &g, "BENCH.PKG.(H)");
    double f = per_op_us(500, [&] {
      if (fs_match_name(ctx, &g, &out) != 0) die("(H) lookup failed");
    });
    double l = per_op_us(500, [&] {
      long best = -1;
      std::string best_name;
      lite_range("BENCH.PKG.", "BENCH.PKG/", [&](const char* name) {
        long v = std::strtol(name + 10, nullptr, 10);
        if (v > best) best = v, best_name = name;
      });
      if (!lite_get(best_name)) die("sqlite (H) failed");
    });
    rows.push_back({"highest", 500, f, l});
  }
  // list of a wildcard pattern
  {
    dc_glob g;
    co_dot_to_glob(ctx, &g, "APP07.*");
    uint16_t listed = 0;
    double f = per_op_us(500, [&] {
      uint16_t count = 0, cursor = 0;
      if (fs_list_catalog(ctx, &g, items.data(), static_cast<uint32_t>(items.size() * sizeof(CAT_CNTL)), &count,
                          &cursor) != 0)
        die("list failed");
      listed = count;
    });
    size_t rows_seen = 0;
    double l = per_op_us(500, [&] {
      rows_seen = 0;
      lite_range("APP07.", "APP07/", [&](const char*) { ++rows_seen; });
    });
    if (rows_seen != listed) die("list counts differ");
    rows.push_back({"list", 500, f, l});
  }
  sqlite3_finalize(get);
  sqlite3_finalize(range);

  std::printf("%-8s %8s %14s %14s %8s\n", "lookup", "ops", "kvxfs us/op", "sqlite us/op", "ratio");
  for (const Row& r : rows) std::printf("%-8s %8d %14.2f %14.2f %8.2f\n", r.what, r.ops, r.fs_us, r.lite_us, r.fs_us / r.lite_us);
  coi_term_task(ctx, kTermNormal);
  fs::remove_all(dir);
  return 0;
}

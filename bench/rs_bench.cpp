// Report services side by side with the same database reads and writes done
// directly, over catalogs of 1,000 and 10,000 entries:
//   reboot      the reboot list of one target (rs_cm_reboot)
//   activate    an activate report on one target (rs_report: the whole
//               catalog, one CM status record per entry)
//   reset       an install report with the software-history-reset word
//               (rs_report: the state machine, then the whole catalog)
//   install     install reports applied one after the other (rs_report:
//               catalog match, record read and write, the family's levels,
//               the vector file written, flushed and read back)
// The direct reference of the walks lists the catalog with the all-files
// pattern and reads each entry and its CM status record; that of an install
// is its catalog match, record read and record write. Each line prints both
// figures and the ratio of the times (report services over direct: above 1
// is slower).
//
//   bench/rs_bench [directory]
// The directory (default /dev/shm, else the system's temporary directory)
// holds the installation; it is removed afterwards.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "mora/co/croca.h"
#include "mora/co/memory.h"
#include "mora/co/task.h"
#include "mora/co/vector.h"
#include "mora/db/db_catalog.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/kvxdb.h"
#include "mora/fs/kvxfs.h"
#include "mora/rs/rs_int.h"

namespace {

using namespace bench;
namespace fs = std::filesystem;

constexpr const char* kTarget = "ag1";
constexpr int kWaiting = 100;   // records in a state the walks act on
constexpr int kInstalls = 200;  // install reports timed per catalog size

std::string entry_name(int i) { return "APP" + std::to_string(i) + ".PKG.FIX.1.0"; }
std::string install_name(int size, int i) { return "INST" + std::to_string(size) + "N" + std::to_string(i) + ".P.REF.1.0"; }

dc_glob glob_of(CO_CTX ctx, const std::string& name) {
  dc_glob g;
  if (co_dot_to_glob(ctx, &g, name.c_str()) != 0) die("bad name " + name);
  return g;
}

void add_catalog(CO_CTX ctx, const std::string& name) {
  auto e = std::make_unique<cat_entry>();
  std::memset(e.get(), 0, sizeof *e);
  e->glob = glob_of(ctx, name);
  e->subtree = co_find_subtree(ctx, &e->glob);
  e->obj_type = CLASS_SOFTWARE;
  const dc_glob* key = &e->glob;
  uint16_t rc = db_put(ctx, DB_CAT, 0, &key, e.get(), sizeof *e);
  if (rc != 0 && rc != DBE_REPLACED) die("catalog " + name + ": " + std::to_string(rc));
}

void add_record(CO_CTX ctx, const std::string& name, uint8_t state) {
  dc_glob g = glob_of(ctx, name);
  RsCms r;
  rs_cms_new(ctx, kTarget, &g, state, &r);
  if (!rs_written(rs_cms_write(ctx, &r))) die("record " + name);
}

void add_target(CO_CTX ctx) {
  auto rec = std::make_unique<DB_TARGET_CONFIG>();
  std::memset(rec.get(), 0, sizeof *rec);
  std::strcpy(rec->fixed.target_name, kTarget);
  std::memcpy(rec->fixed.rr.rgn, "NET", 3);
  std::memcpy(rec->fixed.rr.ren, "AG1", 3);
  rec->fixed.type = DB_CLIENT | DB_TARGET_LOCAL;
  const char* key = rec->fixed.target_name;
  if (!rs_written(db_put(ctx, DB_TRG, 1, &key, rec.get(), sizeof *rec))) die("target");
}

// The entry buffer of a report (the longest queue record).
struct Entry {
  std::vector<uint8_t> buf = std::vector<uint8_t>(QE_MAX_LEN, 0);
  uint16_t len = QE_EMPTY_LEN;
  QUEUE_ENTRY* q() { return reinterpret_cast<QUEUE_ENTRY*>(buf.data()); }
};

// An entry of `type` for the target naming `name`, status 0.
std::unique_ptr<Entry> make_entry(CO_CTX ctx, uint16_t type, const std::string& name) {
  auto e = std::make_unique<Entry>();
  QUEUE_ENTRY* q = e->q();
  q->category = QE_REPORT;
  q->type = type;
  std::strcpy(q->destination, kTarget);
  std::strcpy(q->user, "bench");
  std::strcpy(q->originator, "ws1");
  q->status_date_time = {{2026, 1, 2}, {3, 4, 5, 0}};
  q->dc_names.fetch_kind = q->dc_names.stored_kind = q->dc_names.delete_kind = DC_NAME_NONE;
  dc_glob g = glob_of(ctx, name);
  std::memcpy(e->buf.data() + RS_PRIMARY_OFF, &g, sizeof g);
  e->buf[1928] = RS_LIST_END;
  const uint16_t removable = 16;
  std::memcpy(e->buf.data() + 2384, &removable, 2);  // effective state: active
  std::memcpy(e->buf.data() + 2396, &removable, 2);
  const uint16_t end[2] = {V_LAST_VECTOR, 0};
  std::memcpy(e->buf.data() + QE_FIXED_LEN, end, sizeof end);
  return e;
}

// The reads of a walk done directly: the catalog listed with the all-files
// pattern, each entry and its CM status record read.
void direct_walk(CO_CTX ctx, RsCatList& list) {
  const dc_glob every = rs_all_files();
  uint16_t count = 0, cursor = 0;
  check(fs_list_catalog(ctx, &every, list.data(), list.size(), &count, &cursor) == 0, "fs_list_catalog");
  uint8_t short_entry[DB_SHORT_CAT_LEN];
  for (uint16_t n = 0; n < count; ++n) {
    if (db_get_next(ctx, DB_CAT, list.data(), count, &cursor, short_entry, sizeof short_entry) != 0) continue;
    RsCms rec;
    rs_cms_read(ctx, kTarget, reinterpret_cast<const dc_glob*>(short_entry), &rec);
  }
}

double ms_per_call(int n, const std::function<void()>& call) {
  auto start = Clock::now();
  for (int i = 0; i < n; ++i) call();
  return seconds_since(start) * 1000.0 / n;
}

void row(const char* what, int size, double ours, double direct, const char* unit) {
  std::printf("%-9s %6d entries: report services %10.3f %s, direct %10.3f %s, ratio %6.2f\n", what, size, ours, unit,
              direct, unit, ours / direct);
}

void measure(CO_CTX ctx, RS_HANDLE* handle, const fs::path& dir, int size) {
  const int runs = size > 5000 ? 3 : 10;
  RsCatList list(ctx);
  togen tg{};
  tg.gen = 1;
  uint16_t result = 0;
  const std::string vec = (dir / "rsvec").string();

  auto reboot = make_entry(ctx, Q_REBOOT_COMP, entry_name(0));
  const double reboot_ms = ms_per_call(runs, [&] {
    RS_REBOOT_LIST* out = nullptr;
    rs_cm_reboot(ctx, reboot->q(), &out, nullptr, &result);
    check(result == 0 && out && out->count == kWaiting, "rs_cm_reboot");
    co_free_int(ctx, out, "rs_bench");
  });
  row("reboot", size, reboot_ms, ms_per_call(runs, [&] { direct_walk(ctx, list); }), "ms");

  const double activate_ms = ms_per_call(runs, [&] {
    auto act = make_entry(ctx, Q_ACTIVATE_RPT, entry_name(0));
    ++tg.token;
    rs_report(ctx, act->q(), &tg, vec.c_str(), nullptr, 0, &act->len, QE_MAX_LEN, handle, &result);
    check(result == 0, "activate report");
  });
  row("activate", size, activate_ms, ms_per_call(runs, [&] { direct_walk(ctx, list); }), "ms");

  const double reset_ms = ms_per_call(runs, [&] {
    auto inst = make_entry(ctx, Q_INSTALL_RPT, entry_name(0));
    inst->q()->history_reset = 1;
    ++tg.token;
    rs_report(ctx, inst->q(), &tg, vec.c_str(), nullptr, 0, &inst->len, QE_MAX_LEN, handle, &result);
    check(result == 0, "history reset report");
  });
  row("reset", size, reset_ms, ms_per_call(runs, [&] { direct_walk(ctx, list); }), "ms");

  for (int i = 0; i < kInstalls; ++i) add_record(ctx, install_name(size, i), CM_INSTALL_IP);
  int next = 0;
  const double install_ms = ms_per_call(kInstalls, [&] {
    auto inst = make_entry(ctx, Q_INSTALL_RPT, install_name(size, next++));
    ++tg.token;
    rs_report(ctx, inst->q(), &tg, vec.c_str(), nullptr, 0, &inst->len, QE_MAX_LEN, handle, &result);
    check(result == 0, "install report");
  });
  next = 0;
  auto cat = std::make_unique<cat_entry>();
  const double direct_ms = ms_per_call(kInstalls, [&] {
    dc_glob g = glob_of(ctx, install_name(size, next++));
    check(fs_match_name(ctx, &g, cat.get()) == 0, "fs_match_name");
    RsCms rec;
    check(rs_cms_read(ctx, kTarget, &g, &rec) == 0, "record read");
    rec.set_state(CM_I_R_ACTIVE);
    check(rs_written(rs_cms_write(ctx, &rec)), "record write");
  });
  std::printf("install   %6d entries: report services %10.1f reports/s, direct %10.1f reports/s, ratio %6.2f\n", size,
              1000.0 / install_ms, 1000.0 / direct_ms, install_ms / direct_ms);
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path base = memory_base(argc, argv, 1);
  const fs::path dir = make_installation(base, "rs_bench", true);
  CO_CTX ctx = co_init_task("rsbench", 0, 1);
  add_target(ctx);
  RS_HANDLE handle{};
  check(rs_open(ctx, &handle) == 0, "rs_open");
  int filled = 0;
  for (int size : {1000, 10000}) {
    std::printf("filling the catalog to %d entries ...\n", size);
    for (; filled < size - kInstalls; ++filled) add_catalog(ctx, entry_name(filled));
    for (int i = 0; i < kInstalls; ++i) add_catalog(ctx, install_name(size, i));
    filled += kInstalls;
    // The records the walks find: inactive levels and levels waiting for a
    // reboot, in both halves of the catalog.
    for (int i = 1; i <= kWaiting; ++i) add_record(ctx, entry_name(i), CM_I_R_REBOOT);
    for (int i = kWaiting + 1; i <= 2 * kWaiting; ++i) add_record(ctx, entry_name(i), CM_I_R_INACTIVE);
    add_record(ctx, entry_name(0), CM_INSTALL_IP);
    measure(ctx, &handle, dir, size);
  }
  rs_close(ctx, &handle);
  coi_term_task(ctx, kTermNormal);
  fs::remove_all(dir);
  return 0;
}

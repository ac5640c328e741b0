// The catalog at a server's sizes: its fill, its lookups and the validation
// that reads it most.
//
// vl_validate of an install request with six corequisites and every check
// flag on a server of 1,000 targets, against every tenth of them in turn,
// side by side with its floor: the keyed reads, through the database
// library, of exactly the records those checks need (the target's
// configuration, the seven catalog entries, the seven CM status records of
// the target). Each line prints both times per validation and their ratio
// (validation over floor: above 1 is slower), for a catalog of 10,000
// entries and one of 65,000; a second line leaves the history reset out,
// to show its share. Before the validations of each size, two more lines:
// the time the catalog took to fill to that size (entry by entry, each its
// own catalog write, from an empty catalog), and fs_match_name of a name
// that is not catalogued against one that is, in alternating rounds (the
// miss over the hit: above 1 is slower).
//
// The catalog cannot hold 100,000 entries: catalog numbers are 16-bit and
// the shared catalog table keeps at most 65,536 slots, so the larger
// catalog is the largest a server can have.
//
// Where the time goes beyond the floor: the seven change files are opened
// and their envelopes read; the CM status rule of an install lists the
// catalog once per component of the request and per target (the file
// filters' pattern lists); and the history reset, asked for by the main
// change file, reads the target's CM statuses (one record). The pattern
// lists grow with the catalog, the floor does not.
//
// The change files name no remote directories, prerequisites, conditions or
// dynamic sections, so those checks read the opened files and find nothing
// to do; the verify-CM check passes every request but a verify.
//
//   bench/vl_validate_bench [--full] [directory]
// Without --full only the 10,000-entry catalog is measured; --full adds the
// 65,000-entry one. The
// directory (default /dev/shm, else the system's temporary directory)
// holds the installation; it is removed afterwards.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "mora/cc/cc_format.h"
#include "mora/co/bytes.h"
#include "mora/co/glob.h"
#include "mora/co/task.h"
#include "mora/co/vector.h"
#include "mora/db/db_catalog.h"
#include "mora/db/db_cmstat.h"
#include "mora/db/db_rc.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/kvxdb.h"
#include "mora/fs/kvxfs.h"
#include "mora/vl/kvxvl.h"

namespace {

using namespace bench;
namespace fs = std::filesystem;

constexpr int kTargets = 1000;
constexpr int kStride = 10;  // validated against every tenth target
constexpr int kFiles = 7;  // the main file and six corequisites
constexpr uint16_t kRemovable = 16, kActiveArea = 32;

std::string target_name(int i) { return "ag" + std::to_string(i); }
std::string file_name(int i) { return i == 0 ? "ACME.MAIN.REF.1.0" : "ACME.CO" + std::to_string(i) + ".REF.1.0"; }
std::string filler_name(int i) { return "APP" + std::to_string(i) + ".PKG.FIX.1.0"; }

dc_glob glob_of(CO_CTX ctx, const std::string& name) {
  dc_glob g;
  if (co_dot_to_glob(ctx, &g, name.c_str()) != 0) die("bad name " + name);
  return g;
}

void put(CO_CTX ctx, int32_t db_id, uint16_t key_no, void* key, void* rec, uint32_t len, const std::string& what) {
  const uint16_t rc = db_put(ctx, db_id, key_no, key, rec, len);
  if (rc != 0 && rc != DBE_REPLACED) die(what + ": " + std::to_string(rc));
}

void add_target(CO_CTX ctx, const std::string& name, uint8_t type) {
  auto rec = std::make_unique<DB_TARGET_CONFIG>();
  std::memset(rec.get(), 0, sizeof *rec);
  co::bytes::field_put(rec->fixed.target_name, name);
  std::memcpy(rec->fixed.rr.rgn, "NET", 3);
  std::memcpy(rec->fixed.rr.ren, name.data(), std::min<size_t>(name.size(), 8));
  rec->fixed.type = type;
  const char* key = rec->fixed.target_name;
  put(ctx, DB_TRG, 1, &key, rec.get(), sizeof *rec, "target " + name);
}

void add_catalog(CO_CTX ctx, const std::string& name, const std::string& local = "") {
  auto e = std::make_unique<cat_entry>();
  std::memset(e.get(), 0, sizeof *e);
  e->glob = glob_of(ctx, name);
  e->subtree = co_find_subtree(ctx, &e->glob);
  e->obj_type = CLASS_SOFTWARE;
  co::bytes::field_put(e->local_names[0], local);
  const dc_glob* key = &e->glob;
  put(ctx, DB_CAT, 0, &key, e.get(), sizeof *e, "catalog " + name);
}

void add_cms(CO_CTX ctx, const std::string& target, const std::string& name, uint8_t status) {
  CM_STATUS rec{};
  co::bytes::field_put(rec.target, target);
  rec.glob = glob_of(ctx, name);
  rec.status = status;
  // The kind (fix, update, refresh) that the catalog gives the name.
  rec.data[CMS_KIND_OFF - offsetof(CM_STATUS, data)] =
      static_cast<uint8_t>(db_get_type(ctx, &rec.glob, co_find_subtree(ctx, &rec.glob)));
  CMS_KEY key{rec.target, &rec.glob};
  put(ctx, DB_CMS, 0, &key, &rec, sizeof rec, "CM status " + name);
}

// A change file of only its envelope, catalogued with its local name.
void add_change_file(CO_CTX ctx, const fs::path& dir, const std::string& name, uint32_t flags) {
  auto env = std::make_unique<CF_ENVELOPE>();
  std::memset(env.get(), 0, sizeof *env);
  std::memcpy(env->signature, CC_SIGNATURE, sizeof CC_SIGNATURE);
  env->majorvers = 2;
  env->cftype = 11;
  env->global_name = glob_of(ctx, name);
  env->flags = flags;
  std::vector<std::byte> image(CF_ENVELOPE_LEN);
  cc_encode_envelope(*env, image.data());
  const fs::path path = dir / (name + ".cf");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                               static_cast<std::streamsize>(image.size()));
  add_catalog(ctx, name, path.string());
}

// The install request in a buffer of the room the export checks may fill.
struct Install {
  std::vector<uint8_t> buf = std::vector<uint8_t>(VL_REQUEST_ROOM, 0);
  QUEUE_ENTRY* q() { return reinterpret_cast<QUEUE_ENTRY*>(buf.data()); }
};

std::unique_ptr<Install> make_install(CO_CTX ctx) {
  auto in = std::make_unique<Install>();
  QUEUE_ENTRY* q = in->q();
  q->category = QE_REQUEST;
  q->type = Q_INSTALL_REQ;
  q->local_origin = 1;
  co::bytes::field_put(q->req_id.user, "bench");
  co::bytes::field_put(q->user, "bench");
  co::bytes::field_put(q->originator, "ws1");
  co_init_glob(ctx, &q->dc_names.fetch_name);
  co_init_glob(ctx, &q->dc_names.delete_name);
  co_init_glob(ctx, &q->term_procedure);
  q->dc_names.stored_name.glob = glob_of(ctx, file_name(0));
  std::memset(q->type_data, 0xFF, 6 * sizeof(dc_glob));
  for (int i = 1; i < kFiles; ++i) {
    const dc_glob g = glob_of(ctx, file_name(i));
    std::memcpy(q->type_data + (i - 1) * sizeof g, &g, sizeof g);
  }
  co::bytes::store16le(q->type_data + VL_OPT_REMOVABILITY, kRemovable);
  co::bytes::store16le(q->type_data + VL_OPT_DISK_AREA, kActiveArea);
  co::bytes::store16le(in->buf.data() + QE_FIXED_LEN, V_LAST_VECTOR);
  return in;
}

constexpr uint32_t kFlags = VL_CHK_TARGETS | VL_CHK_TRGT_AK | VL_CHK_SRC_TRGT_AK | VL_CHK_DATA_AK |
                            VL_CHK_TRGT_TYPES | VL_CHK_FOCAL_PNT | VL_CHK_CM_GFN | VL_CHK_CATALOGED |
                            VL_CHK_COMPRESSED | VL_CHK_FILE_EXST | VL_CHK_FILE_SIGN | VL_CHK_FILE_CLSS |
                            VL_CHK_DATE_TIME | VL_CHK_SPCL_TKNS | VL_CHK_CF_FLAGS | VL_CHK_CM_STATUS |
                            VL_CHK_TRGT_AUTH | VL_CHK_CF_AUTH | VL_CHK_PREREQS | VL_CHK_RDIR | VL_CHK_HSTRY_RST |
                            VL_CHK_VERIFY_CM | VL_CHK_DYN_SECTION | VL_CHK_EXP_SRV_REPOS;

// One validation per sampled target, in turn: ms per validation.
double validate_all(CO_CTX ctx, Install& in, uint32_t flags, int stride = kStride, int n = kTargets) {
  const auto start = Clock::now();
  for (int t = 0; t < n; t += stride) {
    co::bytes::field_put(in.q()->destination, target_name(t));
    uint32_t sense = 0;
    dc_glob failing;
    const uint32_t rc = vl_validate(ctx, in.q(), &sense, &failing, flags, ~0u, ~0u, nullptr);
    if (rc != 0) {
      char text[80];
      die("vl_validate on " + target_name(t) + ": result " + std::to_string(rc) + ", sense " +
          std::to_string(sense) + ", file " + co_glob_to_dot(ctx, text, &failing));
    }
  }
  return seconds_since(start) * 1000.0 / ((n + stride - 1) / stride);
}

// The floor: the same records read by key, once each.
double floor_all(CO_CTX ctx, const std::vector<dc_glob>& files) {
  auto cfg = std::make_unique<DB_TARGET_CONFIG>();
  auto cat = std::make_unique<cat_entry>();
  const auto start = Clock::now();
  for (int t = 0; t < kTargets; t += kStride) {
    const std::string target = target_name(t);
    const char* key = target.c_str();
    check(db_get(ctx, DB_TRG, 1, &key, cfg.get(), sizeof *cfg) == 0, "target read");
    for (const dc_glob& g : files) {
      const dc_glob* cat_key = &g;
      check(db_get(ctx, DB_CAT, 0, &cat_key, cat.get(), sizeof *cat) == 0, "catalog read");
      CM_STATUS cms;
      CMS_KEY cms_key{key, &g};
      check(db_get(ctx, DB_CMS, 2, &cms_key, &cms, sizeof cms) == 0, "CM status read");
    }
  }
  return seconds_since(start) * 1000.0 / (kTargets / kStride);
}

// fs_match_name of count names, µs per lookup; each must answer `expect`.
double match_us(CO_CTX ctx, int count, std::string (*name)(int), uint16_t expect) {
  auto out = std::make_unique<cat_entry>();
  const auto start = Clock::now();
  for (int k = 0; k < count; ++k) {
    const dc_glob g = glob_of(ctx, name(k));
    const uint16_t rc = fs_match_name(ctx, &g, out.get());
    if (rc != expect) die("fs_match_name of " + name(k) + ": " + std::to_string(rc));
  }
  return seconds_since(start) * 1e6 / count;
}

constexpr int kLookups = 2000, kRounds = 5;
std::string hit_name(int k) { return filler_name(kFiles + (k * 7919) % (10000 - kFiles)); }
std::string miss_name(int k) { return "APP" + std::to_string(k) + ".PKG.FIX.9.9"; }

// A missed lookup against a hit, in alternating rounds.
void lookup_row(CO_CTX ctx, int size) {
  double hit = 0, miss = 0;
  for (int r = 0; r < kRounds; ++r) {
    hit += match_us(ctx, kLookups, hit_name, 0);
    miss += match_us(ctx, kLookups, miss_name, FS_RC_NO_MATCH);
  }
  std::printf("%-22s %5d entries: miss %9.2f us, hit %9.2f us, ratio %7.2f\n", "lookup", size, miss / kRounds,
              hit / kRounds, miss / hit);
}

void row(const char* what, int size, double ours, double floor, const VL_READ_COUNTS& reads) {
  const unsigned n = kTargets / kStride;
  std::printf("%-22s %5d entries: vl_validate %9.3f ms, floor %7.3f ms, ratio %7.1f"
              "  (reads per validation: %u target, %u catalog, %u CM status, %u change files)\n",
              what, size, ours, floor, ours / floor, reads.tgtcfg / n, reads.cat / n, reads.cms / n, reads.cf / n);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // progress shows while the catalog fills
  bool full = false;
  fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--full") full = true;
    else base = argv[i];
  }
  const std::vector<int> sizes = full ? std::vector<int>{10000, 65000} : std::vector<int>{10000};
  const fs::path dir = make_installation(base, "vl_validate_bench", true);
  // Room for the targets: a server serves 512 of its own by default.
  std::ofstream(dir / "qlon.cfg", std::ios::app) << "MAX TARGETS: 2000\nMAX LOCAL TARGETS: 2000\n";
  CO_CTX ctx = co_init_task("vlbench", 0, 1);
  add_target(ctx, "ws1", DB_SERVER | DB_TARGET_LOCAL);
  std::vector<dc_glob> files;
  for (int i = 0; i < kFiles; ++i) {
    add_change_file(ctx, dir, file_name(i), i == 0 ? CF_FLAG_SW_HISTORY_RESET : 0);
    files.push_back(glob_of(ctx, file_name(i)));
  }
  std::printf("defining %d targets with the CM status of the request's files ...\n", kTargets);
  for (int t = 0; t < kTargets; ++t) {
    add_target(ctx, target_name(t), DB_CLIENT | DB_TARGET_LOCAL);
    for (int i = 0; i < kFiles; ++i) add_cms(ctx, target_name(t), file_name(i), CMS_AUTHORISED | CM_DISTRIBUTED);
  }
  auto in = make_install(ctx);
  int filled = kFiles;
  double fill_seconds = 0;
  for (int size : sizes) {
    const auto fill_start = Clock::now();
    for (; filled < size; ++filled) add_catalog(ctx, filler_name(filled));
    fill_seconds += seconds_since(fill_start);
    std::printf("%-22s %5d entries: %9.2f s from empty\n", "fill", size, fill_seconds);
    lookup_row(ctx, size);
    validate_all(ctx, *in, kFlags, 1, 1);  // the shared tables loaded, the files cached
    const double floor = floor_all(ctx, files);
    vl_read_counts() = VL_READ_COUNTS{};
    const double ours = validate_all(ctx, *in, kFlags);
    row("every flag", size, ours, floor, vl_read_counts());
    vl_read_counts() = VL_READ_COUNTS{};
    const double no_reset = validate_all(ctx, *in, kFlags & ~VL_CHK_HSTRY_RST);
    row("but the history reset", size, no_reset, floor, vl_read_counts());
  }
  coi_term_task(ctx, kTermNormal);
  fs::remove_all(dir);
  return 0;
}

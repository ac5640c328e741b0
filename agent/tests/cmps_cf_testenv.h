// Fixture of the store, fetch and delete tests: the change-management
// process of cmps_testenv.h (its task made at first use, so that a test may
// make it in a child process instead) with its drives mapped into the test's sandbox
// (C: is <dir>/c, D: is <dir>/d), requests of the three kinds built field by
// field, a catalog of the server that answers 'QC' from a table (unless a
// test hands 'QC' to the real server), and the report of the last request
// read back from the 'PR' block.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "agent/cmps_cf.h"
#include "agent/tests/cmps_testenv.h"
#include "mora/co/compress.h"
#include "mora/co/glob.h"
#include "mora/co/trace.h"
#include "mora/co/uexit.h"
#include "platform/fault.h"

namespace cmps_test {

// The kill points 1..`points` of a run in the order a kill loop takes
// them: spread over the whole run first (every 8th, then every 4th, every
// 2nd, the rest), so that a loop its time budget cuts short on a loaded
// machine has still killed in each stage of the run.
inline std::vector<long> kill_order(long points) {
  std::vector<long> order;
  std::vector<bool> taken(static_cast<size_t>(std::max(points, 0L)) + 1, false);
  for (long stride : {8L, 4L, 2L, 1L})
    for (long at = 1; at <= points; at += stride)
      if (!taken[static_cast<size_t>(at)]) taken[static_cast<size_t>(at)] = true, order.push_back(at);
  return order;
}

// A catalog entry as the server holds it (2464 bytes).
struct Entry {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(CE_LEN, 0);
  Entry() = default;
  Entry(CO_CTX ctx, const std::string& dotted, const std::string& local, uint8_t comp_state = 0,
        uint16_t code_page = 0) {
    cat_entry_key key{};
    co_build_catent(ctx, dotted.c_str(), 0, &key);
    std::memcpy(bytes.data(), &key, sizeof key);
    std::memcpy(bytes.data() + CE_LOCAL_NAMES, local.data(), local.size());
    bytes[CE_COMP_STATE] = comp_state;
    bytes::store16le(bytes.data() + CE_CODE_PAGE, code_page);
  }
  Entry& type(uint32_t t) {
    bytes::store32le(bytes.data() + CE_OBJ_TYPE, t);
    return *this;
  }
  Entry& lzw() {
    bytes[CE_COMPRESS] = DC_COMP_NAMED;
    std::memcpy(bytes.data() + CE_COMPRESS + 4, DC_QLONLZW, sizeof DC_QLONLZW - 1);
    return *this;
  }
};

// A store, fetch or delete request: the request record with its request
// data (fetch_store_req) and names part (DC_NAMES).
struct FileReq : Req {
  FileReq(uint16_t type, uint16_t token) : Req(type, token) { delete_status(FS_NO_DELETE); }
  uint8_t* data() { return rec.data() + CMPS_RQ_DATA; }
  uint8_t* names() { return rec.data() + DC_NAMES_AT; }
  FileReq& glob(CO_CTX ctx, size_t at, const std::string& dotted) {
    dc_glob g;
    co_dot_to_glob(ctx, &g, dotted.c_str());
    std::memcpy(names() + at, &g, sizeof g);
    return *this;
  }
  FileReq& store(CO_CTX ctx, const std::string& dotted) { return glob(ctx, DN_STORE_FILE, dotted); }
  FileReq& fetch(CO_CTX ctx, const std::string& dotted) { return glob(ctx, DN_FETCH_FILE, dotted); }
  FileReq& remove(CO_CTX ctx, const std::string& dotted) {
    delete_status(0);
    return glob(ctx, DN_DELETE_FILE, dotted);
  }
  FileReq& delete_status(uint16_t v) {
    bytes::store16le(names() + DN_DELETE_STATUS, v);
    return *this;
  }
  FileReq& entry(const Entry& e) {
    std::memcpy(data() + FS_CAT_ENTRY, e.bytes.data(), CE_LEN);
    return *this;
  }
  FileReq& word(size_t at, uint16_t v) {
    bytes::store16le(data() + at, v);
    return *this;
  }
  FileReq& opt(size_t at, uint8_t v) {
    names()[at] = v;
    return *this;
  }
  FileReq& text(size_t at, const std::string& t) {
    std::memset(names() + at, 0, DN_NAME_LEN);
    std::memcpy(names() + at, t.data(), t.size());
    return *this;
  }
  FileReq& date(size_t at, uint16_t y, uint8_t m, uint8_t d) {
    bytes::store16le(names() + at, y);
    names()[at + 2] = m;
    names()[at + 3] = d;
    return *this;
  }
  FileReq& time(size_t at, uint8_t h, uint8_t m, uint8_t s) {
    names()[at] = h;
    names()[at + 1] = m;
    names()[at + 2] = s;
    return *this;
  }
  FileReq& uncatalogued() {
    set32(CMPS_RQ_FLAGS, QE_FLAGS_UNCATALOGED & 0x40);
    return *this;
  }
};

// What came back in the last report.
struct Outcome {
  std::string cm;  // "status sense1/sense2"
  uint16_t fs_failed = 0, failed_part = 0;
  uint16_t store_status = 0, delete_status = 0, fetch_status = 0;
  std::vector<uint8_t> block;
  const uint8_t* names() const { return block.data() + CMPS_RPT_REQ + DC_NAMES_AT; }
  const uint8_t* report() const { return block.data() + CMPS_RPT_REQ + CMPS_RQ_DATA; }
};

class CmpsFileTest : public CmpsTest {
 protected:
  static dc_compress lzw() {
    dc_compress d{};
    d.kind = DC_COMP_NAMED;
    std::memcpy(d.name, DC_QLONLZW, sizeof DC_QLONLZW - 1);
    return d;
  }
  void SetUp() override {
    CmpsTest::SetUp();
    if (IsSkipped()) return;
    for (const char* d : {"c", "d", "server", ".platform"}) fs::create_directories(dir() / d);
    msg_test::write_file(dir() / ".platform" / "platform.ini",
                         "[drives]\nC = " + (dir() / "c").string() + "\nD = " + (dir() / "d").string() + "\n");
  }

  // 'QC' answers from catalog_ by dotted name; 0x5005 for a name it lacks.
  void script_catalog() {
    peer().answer(rb_code('Q', 'C'), [this](std::span<uint8_t> b) {
      dc_glob g;
      std::memcpy(&g, b.data() + 28, sizeof g);
      char dotted[DC_GLOB_DOT_MAX + 8];
      co_glob_to_dot(ctx(), dotted, &g);
      auto it = catalog_.find(dotted);
      if (it == catalog_.end()) return uint16_t(0x5005);
      std::memcpy(b.data() + 104, it->second.bytes.data(), CE_LEN);
      return uint16_t(0);
    });
  }
  void catalogue(const std::string& dotted, const std::string& local, uint8_t comp_state = 0) {
    catalog_[dotted] = Entry(ctx(), dotted, local, comp_state);
  }

  // Runs one request in a session of its own: what came back (nothing when
  // `reported` is false: the link went before the report).
  Outcome run(const FileReq& req, bool reported = true) {
    if (!real_server_) script_catalog();
    requests_.push_back(req);
    const size_t before = reports().size();
    EXPECT_EQ(init(), 0);
    mobc_session(cm(), 0);
    shutdown_daca(cm(), 0);
    cp_exit(cm(), 0);
    const auto r = reports();
    Outcome o;
    if (r.size() == before) {
      if (reported) ADD_FAILURE() << "no report";
      return o;
    }
    if (!reported) ADD_FAILURE() << "a report came";
    return outcome_of(r.back());
  }
  // What a 'PR' block reports.
  static Outcome outcome_of(const std::vector<uint8_t>& block) {
    Outcome o;
    o.block = block;
    o.cm = cm_of(o.block);
    const uint8_t* rpt = o.report();
    o.fs_failed = bytes::load16le(rpt + RPT_FS_FAILED);
    o.failed_part = bytes::load16le(rpt + RPT_FAILED_PART);
    o.store_status = bytes::load16le(o.names() + DN_STORE_STATUS);
    o.delete_status = bytes::load16le(o.names() + DN_DELETE_STATUS);
    o.fetch_status = bytes::load16le(o.names() + DN_FETCH_STATUS);
    return o;
  }

  // The server's files, under <dir>/server: 'GF' reads them and 'PF' writes
  // them as the server's file functions do. `before_chunk` (may be empty)
  // runs before each chunk with its count from 1 (it may sleep: a slow
  // server); a code it returns answers the chunk instead (0x3005: the link
  // is lost).
  using ChunkHook = std::function<uint16_t(int)>;
  fs::path server_file(const std::string& name) const { return dir() / "server" / name; }
  void serve_files(ChunkHook before_chunk = {}) {
    auto chunks = std::make_shared<int>(0);
    auto pause = [chunks, before_chunk] { return before_chunk ? before_chunk(++*chunks) : uint16_t(0); };
    const fs::path root = dir() / "server";
    peer().answer(rb_code('G', 'F'), [root, pause](std::span<uint8_t> b) {
      if (uint16_t rc = pause()) return rc;
      const std::string name(reinterpret_cast<const char*>(b.data() + 28));
      const std::string file = msg_test::read_file(root / name);
      return rb_peer::answer_get_file(b, file);
    });
    peer().answer(rb_code('P', 'F'), [root, pause](std::span<uint8_t> b) {
      if (uint16_t rc = pause()) return rc;
      const fs::path path = root / std::string(reinterpret_cast<const char*>(b.data() + 28));
      const uint32_t at = bytes::load32le(b.data() + 376);
      const uint16_t n = bytes::load16le(b.data() + 380);
      // Written in place, so that a file of many pieces costs its bytes once.
      const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
      struct stat st {};
      const bool whole_new = (bytes::load16le(b.data() + RB_OFF_LIST_FLAGS) & 1) && at == 0;
      bool ok = fd >= 0 && (!whole_new || ::ftruncate(fd, 0) == 0) && ::fstat(fd, &st) == 0;
      const off_t offset = at == 0xFFFFFFFF ? st.st_size : off_t{at};  // all ones: append
      ok = ok && ::pwrite(fd, b.data() + 382, n, offset) == n && ::fstat(fd, &st) == 0;
      if (fd >= 0) ::close(fd);
      if (!ok) {
        ADD_FAILURE() << "the stand-in server could not write " << path;
        return kXport;
      }
      bytes::store32le(b.data() + 372, static_cast<uint32_t>(st.st_size));
      if (at != 0xFFFFFFFF) bytes::store32le(b.data() + 376, static_cast<uint32_t>(offset + n));
      return uint16_t(0);
    });
  }

  // Runs `req` in a child process that kills itself (SIGKILL) at its file
  // write `kill_at` (0: never), after `script` (may be empty) has set up the
  // child's server: a run that reports leaves its report block for
  // killed_run_block(), and every run the writes it counted for
  // killed_run_writes(). The child's exit code, or 128 + its signal.
  // `ops` and `mode` choose other points (renames, say) and a power cut.
  int run_killed_at(const FileReq& req, long kill_at, const std::function<void()>& script = {},
                    unsigned ops = plat::kFaultWrite, plat::FaultMode mode = plat::FaultMode::kill) {
    fs::remove(dir() / "report.out");
    fs::remove(dir() / "points.out");
    return msg_test::in_child([&] {
      if (script) script();
      plat::FaultPlan plan;
      plan.mode = mode;
      plan.at = kill_at > 0 ? kill_at : 1L << 40;
      plan.layers = plat::kFaultFiles;
      plan.ops = ops;
      plat::fault_arm(plan);
      const Outcome o = run(req, true);
      const long counted = plat::fault_points();
      plat::fault_disarm();
      msg_test::write_file(dir() / "points.out", std::to_string(counted));
      if (!o.block.empty()) msg_test::write_file(dir() / "report.out", std::string(o.block.begin(), o.block.end()));
      return 0;
    });
  }
  // The report block of the last run_killed_at that reported (empty: none).
  std::vector<uint8_t> killed_run_block() const {
    const std::string b = msg_test::read_file(dir() / "report.out");
    return {b.begin(), b.end()};
  }
  long killed_run_writes() const { return std::stol(msg_test::read_file(dir() / "points.out")); }

  // Leaves the request in progress in `state`, as a process stopped there
  // would: the next run of it resumes.
  void leave_in_state(const FileReq& req, uint16_t state, uint32_t checkpoint = 0) {
    EXPECT_EQ(init(), 0);
    RRS& r = w()->rrs;
    std::memset(&r, 0, sizeof r);
    bytes::store16le(r.togen, req.token);
    bytes::store32le(r.togen + 4, req.gen);
    r.reqtype = bytes::load16le(req.rec.data() + CMPS_RQ_TYPE);
    r.reqflags = bytes::load32le(req.rec.data() + CMPS_RQ_FLAGS);
    r.minst = state;
    std::memcpy(r.reqdata, req.rec.data() + CMPS_RQ_DATA, sizeof r.reqdata);
    bytes::store32le(r.reqdata + FS_CHECKPOINT, checkpoint);
    (r.reqtype == FETCH_REQ ? cf_init_ftch_rpt : cf_init_gen_rpt)(cm(), r.reqdata, r.report);
    cm_save_status(cm(), w()->process.rrs_path, &r);
    shutdown_daca(cm(), 0);
    cp_exit(cm(), 0);
  }

  // Traces the lines of `component` from level 3 (nothing else) into kvxtrc1.
  void trace_only(uint16_t component) {
    uint16_t masks[CO_TRC_MASKS], level;
    co_get_trclvl(ctx(), masks, &level);
    for (uint16_t& m : masks) m = CO_TRC_OFF;
    masks[component - 1] = 3;
    co_put_trclvl(ctx(), masks, level);
    co_set_signal(ctx(), CO_EV_TRC, 5);  // running tasks take the new masks
  }
  // Traces the store's and fetch's state changes.
  void trace_states() { trace_only(TRC_CM); }
  // The states entered, in order, as the trace shows them.
  std::vector<int> states_traced() const {
    std::vector<int> out;
    const std::string t = msg_test::read_file(dir() / "kvxtrc1");
    for (size_t at = t.find("minst "); at != std::string::npos; at = t.find("minst ", at + 1)) {
      const size_t arrow = t.find("-> ", at);
      if (arrow != std::string::npos) out.push_back(std::atoi(t.c_str() + arrow + 3));
    }
    return out;
  }
  std::vector<std::string> work_files() const {
    std::vector<std::string> out;
    for (const char* n : {"decmptmp", "transtmp", "comptmp"})
      if (fs::exists(work(n))) out.push_back(n);
    return out;
  }

  fs::path c(const std::string& rel) const { return dir() / "c" / rel; }
  void put(const fs::path& p, const std::string& text = "old") {
    fs::create_directories(p.parent_path());
    msg_test::write_file(p, text);
  }
  // Gives the file the local date and time 2020-05-17 10:20:30.
  static void stamp(const fs::path& p) {
    std::tm tm{};
    tm.tm_year = 120;
    tm.tm_mon = 4;
    tm.tm_mday = 17;
    tm.tm_hour = 10;
    tm.tm_min = 20;
    tm.tm_sec = 30;
    tm.tm_isdst = -1;
    const time_t t = std::mktime(&tm);
    struct utimbuf times{t, t};
    utime(p.c_str(), &times);
  }

  std::map<std::string, Entry> catalog_;
  bool real_server_ = false;  // 'QC' and the transfers reach the installation's own server
};

}  // namespace cmps_test

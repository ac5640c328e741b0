// Test fixture of the scheduler as a real process: a server installation
// made by kvxdbini (its own kvxcfg), target records, schedule and input
// queue records as the other programs leave them, the start, stop and kill
// of kvxschd, and views of its shared areas taken under the work-area lock
// by the test's task or a forked process. One scheduler test per process:
// ctest runs each test in its own.
#pragma once
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <tuple>

#include "mora/co/bytes.h"
#include "mora/co/cfg.h"
#include "mora/co/croca.h"
#include "mora/co/ident.h"
#include "mora/co/vector.h"
#include "mora/co/tests/msg_testenv.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/kvxdb.h"
#include "mora/sw/sh.h"
#include "mora/sw/sh_input.h"
#include "mora/sw/tests/sw_testenv.h"
#include "platform/process.h"
#include "platform/test_install.h"
#include "tests/support/short_passes.h"

namespace sh_sched {

namespace fs = std::filesystem;

inline bool wait_until(const std::function<bool()>& done, int seconds = 30) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

struct TargetRecord {
  std::string name;
  uint8_t type;
  uint8_t mode;
  uint8_t mob_status;
  bool window_stop;    // a stored connection-window close time
  std::string server;  // the server of a remote agent
  int dist_from_hour = -1;  // a distribution window of whole hours, or none
  int dist_to_hour = -1;
  uint16_t protocol = 0;    // how its agent is called, with the address and port
  std::string address = {};
  uint16_t port = 0;
  uint8_t held = 0;         // the held status byte
};

// The scheduler's view of the shared areas that must come back the same:
// every element, and per target its current request, flags and count.
struct Snapshot {
  std::vector<uint8_t> elements;
  std::vector<std::tuple<std::string, uint16_t, uint16_t, uint16_t>> targets;
  bool operator==(const Snapshot&) const = default;
};

class Sched : public ::testing::Test {
 protected:
  void SetUp() override {
    static bool used = false;
    if (used) GTEST_SKIP() << "one scheduler test per process: run through ctest";
    used = true;
    inst_ = std::make_unique<plat::TestInstall>();
  }
  void TearDown() override {
    if (sched_.pid() > 0) {
      sched_.terminate();
      int code = 0;
      sched_.wait(10000, code);
    }
    end_task();
    inst_.reset();
  }

  // qlon.cfg and the database; `extra` replaces or adds keyword lines,
  // `tail` follows them as it stands (keywords that repeat).
  void make_installation(const std::string& extra = "", const std::string& tail = "") {
    msg_test::write_file(dir() / "qlon.cfg",
                         msg_test::config("WORKSTATION NAME: SRV1\nFILE PATH: " + dir().string() +
                                          "/\nCONFIGURATION: SERVER_NO_COMMS\nSERVER: SRV1 TCP 127.0.0.1\n"
                                          "PROTOCOL: TCP 127.0.0.1\nTARGET ADDRESS: NET1\nTARGET MODE: PUSH\n"
                                          "MAX TARGETS: 1100\nMAX LOCAL TARGETS: 1050\nMAX SERVER TARGETS: 10\n"
                                          "MAX REQUESTS: 200\nMAX CONNECTIONS: 6\nMAX SERVER CONNS: 2\n" +
                                          extra) +
                             tail);
    ASSERT_EQ(std::system((std::string(std::getenv("KVX_BIN")) + "/kvxdbini > /dev/null 2>&1").c_str()), 0);
  }
  void start_task() { ctx_ = co_init_task("schedtest", 0, 1); }
  void end_task() {
    if (ctx_) coi_term_task(ctx_, 0);
    ctx_ = nullptr;
  }
  void put_target(const std::string& name, uint8_t type = DB_CLIENT | DB_TARGET_LOCAL, uint8_t mode = DB_TARGET_PUSH,
                  uint8_t mob_status = 0, bool window_stop = false, const std::string& server = "") {
    put_target(TargetRecord{name, type, mode, mob_status, window_stop, server});
  }
  void put_target(const TargetRecord& s) {
    auto r = std::make_unique<DB_TARGET_CONFIG>();
    std::memset(r.get(), 0, sizeof *r);
    co::bytes::field_put(r->fixed.target_name, s.name);
    co::bytes::field_put_padded(r->fixed.rr.rgn, "NET1", '\0');
    co::bytes::field_put_padded(r->fixed.rr.ren, s.name.substr(0, 8), '\0');
    r->fixed.type = s.type;
    r->fixed.mode = s.mode;
    r->fixed.os_code = 1;
    r->fixed.mob_status = s.mob_status;
    // The change-management period of a target added without -C: all day.
    r->fixed.windows[0].end = {23, 59, 59, 0};
    std::memset(&r->fixed.windows[1].end, 0xFF, sizeof r->fixed.windows[1].end);
    if (s.window_stop) r->fixed.windows[1].end = {18, 30, 0, 0};
    if (s.dist_from_hour >= 0) {
      r->fixed.windows[1].start = {static_cast<uint8_t>(s.dist_from_hour), 0, 0, 0};
      r->fixed.windows[1].end = {static_cast<uint8_t>(s.dist_to_hour), 0, 0, 0};
    }
    co::bytes::field_put(r->server_name, s.server);
    r->network_config.protocol = s.protocol;
    co::bytes::field_put(r->network_config.address, s.address);
    r->network_config.tcp_port = s.port;
    r->fixed.log[2] = s.held;
    const char* key = r->fixed.target_name;
    ASSERT_EQ(db_put(ctx_, DB_TRG, 1, &key, r.get(), sizeof *r), 0) << s.name;
  }
  void del_target(const std::string& name) {
    const char* key = name.c_str();
    ASSERT_EQ(db_del(ctx_, DB_TRG, 1, &key), 0);
  }
  // A record of the schedule queue, as the scheduler leaves them.
  QUEUE_ENTRY scheduled(const std::string& dest, uint16_t status, uint32_t request_no, uint16_t priority = 0) {
    QUEUE_ENTRY e{};
    co::bytes::field_put(e.req_id.user, "USER1");
    co::bytes::field_put(e.req_id.server, "SRV1");
    e.req_id.seq_no = request_no;
    co::bytes::field_put(e.destination, dest);
    co::bytes::field_put(e.originator, "SRV1");
    e.status = status;
    e.request_no = request_no;
    e.priority = priority;
    e.exec_time_wnd.notbef = {{0, 0, 0}, {0xFF, 0, 0, 0}};
    e.exec_time_wnd.notaft = {{0xFFFF, 0xFF, 0xFF}, {0xFF, 0, 0, 0}};
    e.category = 2;
    e.type = 1;
    return e;
  }
  void put_scheduled(const std::string& dest, uint16_t status, uint32_t request_no, uint16_t priority = 0) {
    put_scheduled(scheduled(dest, status, request_no, priority));
  }
  void put_scheduled(const QUEUE_ENTRY& e) {
    CO_QUEUE_REC* q = nullptr;
    ASSERT_EQ(co_open_secq(ctx_, "KVXSHSCH", &q, 128, 512, "DX"), 0);
    uint16_t recid = 0;
    EXPECT_EQ(co_put_secq(ctx_, q, &e, sizeof e, &recid, nullptr), 0);
    co_close_secq(ctx_, q);
  }

  // `program`: another copy of kvxschd (the one built by default).
  void start_sched(const std::string& program = "") {
    const size_t started = count_in_log("KVXSH001I");
    ASSERT_EQ(sched_.spawn(program.empty() ? std::string(std::getenv("KVX_BIN")) + "/kvxschd" : program, {}), 0);
    ASSERT_TRUE(wait_until([&] { return count_in_log("KVXSH001I") > started; })) << log();
  }
  int wait_sched(int seconds = 30) {
    int code = -1;
    return sched_.wait(seconds * 1000, code) == 0 ? code : -1;
  }
  int stop_sched(uint16_t value = 4) {
    co_set_signal(ctx_, EV_SHUT, value);
    return wait_sched();
  }
  void kill_sched() {
    sched_.terminate();
    wait_sched();
  }

  // The installation's platform.ini: the clock fixed at now_, the
  // scheduler's short pass (tests/support/short_passes.h), then `sections`;
  // replaced whole, so that a running scheduler never reads it half written.
  void platform_ini(const std::string& sections = "") {
    fs::create_directories(dir() / ".platform");
    ASSERT_TRUE(msg_test::hand_over_file(dir() / ".platform" / "platform.ini",
                                         "[clock]\nnow = " + std::to_string(now_) + "\n[scheduler]\npass ms = " +
                                             std::to_string(test_passes::kTestPassMs) + "\n" + sections));
  }
  // The scheduler's start in a forked process of its own (its queues, its
  // configuration and its schedule list loaded, as the program starts),
  // then `step`: the process's exit code (128 + the signal when killed).
  int as_scheduler(const std::function<int(CO_CTX)>& step) {
    return msg_test::in_child([&] {
      CO_CTX ctx = co_init_task("kvxschd", SH_TWS_SIZE, 1);
      if (!ctx) return 90;
      SH_TWS* tws = sh_tws(ctx);
      sw_sched_ctl(ctx)->running = SCHD_STARTING;
      tws->tcf = sw_tcf(ctx);
      tws->daca_cntl = sw_daca_cntl(ctx);
      if (sw_create(ctx, &tws->sw) != 0 || rs_open(ctx, &tws->rs) != 0) return 92;
      for (auto [name, q, mode] : {std::tuple{"KVXSHIPT", &tws->input_q, "FX"}, {"KVXNGAIN", &tws->nga_in_q, "F "},
                                   {"KVXRHIPT", &tws->rh_input_q, "F "}, {"KVXSHRDY", &tws->ready_q, "FX"}})
        if (co_open_secq(ctx, name, q, 128, 512, mode) != 0) return 93;
      sw_take_startup_lock(ctx, &tws->sw);
      if (sh_config(ctx, 1) != 0 || sr_init(ctx) != 0) return 94;
      sw_sched_ctl(ctx)->running = SCHD_LOADED;
      sw_unlock(ctx, &tws->sw);
      fs::create_directories(static_cast<BN_CFG*>(co_croca(ctx, 1))->work_area);
      return step(ctx);
    });
  }
  // The input step on the head of the input queue, as the main loop runs
  // it: false when the queue is empty.
  static bool input_step(CO_CTX ctx) {
    SH_TWS* tws = sh_tws(ctx);
    uint16_t len = SH_MAX_ENTRY, recid = 0;
    togen tg{};
    if (co_geth_secq(ctx, tws->input_q, tws->q_entry, &len, &recid, &tg, 0) != 0) return false;
    std::memset(tws->q_entry + len, 0, SH_MAX_ENTRY - len);
    if (!sh_guard_take(ctx, recid, len, &tg, sh_entry(ctx))) {
      sh_input(ctx, recid, len, &tg, sh_entry(ctx));
      sh_guard_done(ctx);
    }
    return true;
  }

  fs::path dir() const { return inst_->dir(); }
  std::string log() const { return msg_test::read_file(dir() / "kvxlog"); }
  size_t count_in_log(const std::string& text) const { return sw_test::count_in(log(), text); }
  SH_TCF* tcf() const { return sw_tcf(ctx_); }
  SCHED_CTL* sc() const { return sw_sched_ctl(ctx_); }
  TGT_CONFIG* find(const std::string& name) const {
    for (uint32_t i = 0; i < tcf()->max_tgt; ++i)
      if (name == sh_tgt(tcf(), i)->targetname) return sh_tgt(tcf(), i);
    return nullptr;
  }
  // Runs `body` with a handle of the test task, under the work-area lock.
  uint16_t under_lock(const std::function<void()>& body) {
    SW_HANDLE h{};
    uint16_t rc = sw_open(ctx_, &h);
    if (rc == 0 && (rc = sw_lock(ctx_, &h)) == 0) {
      body();
      sw_unlock(ctx_, &h);
    }
    if (h.access_sem != nullptr) sw_close(ctx_, &h);
    return rc;
  }
  // Runs `body` in a forked process with a task of its own: its result.
  int with_task(const std::function<int()>& body) {
    return msg_test::in_child([&] {
      start_task();
      int rc = body();
      end_task();
      return rc;
    });
  }
  // The snapshot as a forked process sees it, as text.
  std::string child_snapshot() {
    const fs::path file = dir() / "snapshot";
    fs::remove(file);
    with_task([&] {
      Snapshot s = snapshot();
      std::string text(s.elements.begin(), s.elements.end());
      for (const auto& [name, curr, flags, count] : s.targets)
        text += name + " " + std::to_string(curr) + " " + std::to_string(flags) + " " + std::to_string(count) + "\n";
      msg_test::write_file(file, text);
      return 0;
    });
    return msg_test::read_file(file);
  }
  Snapshot snapshot() {
    Snapshot s;
    under_lock([&] {
      auto* p = reinterpret_cast<const uint8_t*>(sr_elem(sc(), 0));
      s.elements.assign(p, p + sizeof(SR_LISTELT) * sc()->dim);
      for (uint32_t i = 0; i < tcf()->max_tgt; ++i) {
        const TGT_CONFIG& t = *sh_tgt(tcf(), i);
        s.targets.emplace_back(t.targetname, t.curr_req, t.status_flags, t.req_count);
      }
    });
    return s;
  }

  QUEUE_ENTRY inventory(const char* dest, uint32_t seq, uint16_t status = 1) {
    QUEUE_ENTRY e{};
    co::bytes::field_put(e.req_id.user, "USER1");
    co::bytes::field_put(e.req_id.server, "SRV1");
    e.req_id.seq_no = seq;
    std::strcpy(e.subreq_id, "");
    co::bytes::field_put(e.destination, dest);
    co::bytes::field_put(e.originator, "SRV1");
    e.status = status;
    e.local_origin = 1;
    e.category = QE_REQUEST;
    e.type = Q_RET_INV_REQ;
    e.exec_time_wnd.notbef = {{0, 0, 0}, {0xFF, 0, 0, 0}};
    e.exec_time_wnd.notaft = {{0xFFFF, 0xFF, 0xFF}, {0xFF, 0, 0, 0}};
    e.dc_names.data_ufid.file_id = QE_NO_UFID;
    e.dc_names.int_source_ufid.file_id = QE_NO_UFID;
    for (dc_glob* g : {&e.dc_names.fetch_name, &e.dc_names.stored_name.glob, &e.dc_names.delete_name})
      co_init_glob(ctx_, g);
    return e;
  }
  void put_input(QUEUE_ENTRY e) {
    std::vector<uint8_t> rec(QE_EMPTY_LEN, 0);
    std::memcpy(rec.data(), &e, sizeof e);
    co::bytes::store16le(rec.data() + QE_FIXED_LEN, CO_V_END);
    put_input(rec);
  }
  void put_input(const std::vector<uint8_t>& rec) {
    CO_QUEUE_REC* q = nullptr;
    ASSERT_EQ(co_open_secq(ctx_, "KVXSHIPT", &q, 128, 512, "F "), 0);
    uint16_t recid = 0;
    EXPECT_EQ(co_put_secq(ctx_, q, rec.data(), static_cast<uint16_t>(rec.size()), &recid, nullptr), 0);
    co_close_secq(ctx_, q);
  }
  std::vector<std::vector<uint8_t>> read_queue(const char* name) {
    std::vector<std::vector<uint8_t>> out;
    CO_QUEUE_REC* q = nullptr;
    if (co_open_secq(ctx_, name, &q, 128, 512, name == std::string("KVXSHSCH") ? "D " : "F ") != 0) return out;
    for (uint16_t recid = SECQ_START;;) {
      std::vector<uint8_t> buf(SH_MAX_ENTRY);
      uint16_t len = SH_MAX_ENTRY;
      if (co_getnxt_secq(ctx_, q, buf.data(), &len, &recid, nullptr) != 0) break;
      out.push_back(std::move(buf));
    }
    co_close_secq(ctx_, q);
    return out;
  }
  static const QUEUE_ENTRY& as_entry(const std::vector<uint8_t>& r) {
    return *reinterpret_cast<const QUEUE_ENTRY*>(r.data());
  }
  static uint32_t sense_of(const QUEUE_ENTRY& r) {
    return uint32_t{co::bytes::load16le(r.type_data + 4)} << 16 | co::bytes::load16le(r.type_data + 6);
  }

  std::unique_ptr<plat::TestInstall> inst_;
  int64_t now_ = 1'900'000'000;  // the fixed clock, once platform_ini wrote it
  CO_CTX ctx_ = nullptr;
  plat::Process sched_;
};

}  // namespace sh_sched

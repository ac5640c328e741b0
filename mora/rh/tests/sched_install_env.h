// Fixture of the tests that run the scheduler: a server installation of its
// own made by kvxdbini (SRV1 in network NET1, without communications), a
// task of the test process and a second one that looks at the scheduler's
// work area (a task opens a named semaphore once, and the session's task
// must keep its own), and kvxschd started when the test asks and stopped
// at the end; records of the schedule queue as the scheduler leaves them.
//
// Also the agents' side, for any installation of SRV1: a client target of
// NET1 whose agent proves its password, and an agent's session through the
// request-block API ('ON' as an agent, 'PW' with the target's password).
//
// One test per process: ctest runs each test in its own process.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "mora/co/bytes.h"
#include "mora/co/croca.h"
#include "mora/co/qentry.h"
#include "mora/co/secq.h"
#include "mora/co/userpwd.h"
#include "mora/co/vector.h"
#include "mora/co/tests/msg_testenv.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/kvxdb.h"
#include "mora/rh/rbh_server.h"
#include "mora/rh/rh_request.h"
#include "mora/sw/sw.h"
#include "platform/process.h"
#include "platform/test_install.h"
#include "tests/support/schedule_queue.h"
#include "tests/support/short_passes.h"

namespace sched_env {

inline constexpr const char* kAgentPwd = "agentpw1";

// kAgentPwd as a target record stores it. Its key derivation takes long:
// a test that writes many targets makes it once.
inline std::string stored_agent_pwd(CO_CTX ctx) {
  char pwd[16] = {};
  co::bytes::field_put(pwd, sizeof pwd, kAgentPwd);
  co_crypt_pwd(ctx, pwd);
  return std::string(pwd, sizeof pwd);
}

// A client target of this server (SRV1) at NET1, pushed to, its distribution
// window always open, whose agent proves kAgentPwd (`stored`, as
// stored_agent_pwd gives it); db_put's answer.
inline uint16_t put_agent_target(CO_CTX ctx, const std::string& name, const std::string& stored) {
  auto r = std::make_unique<DB_TARGET_CONFIG>();
  std::memset(r.get(), 0, sizeof *r);
  co::bytes::field_put(r->fixed.target_name, name);
  co::bytes::field_put_padded(r->fixed.rr.rgn, "NET1", '\0');
  co::bytes::field_put_padded(r->fixed.rr.ren, name.substr(0, 8), '\0');
  r->fixed.type = DB_CLIENT | DB_TARGET_LOCAL;
  r->fixed.mode = DB_TARGET_PUSH;
  r->fixed.os_code = 1;
  co::bytes::field_put(r->server_name, "SRV1");
  // Its change-management period all day, as a target added without -C.
  r->fixed.windows[0].end = {23, 59, 59, 0};
  std::memset(&r->fixed.windows[1].end, 0xFF, sizeof r->fixed.windows[1].end);
  std::memcpy(r->fixed.password, stored.data(), std::min(stored.size(), sizeof r->fixed.password));
  const char* key = r->fixed.target_name;
  return db_put(ctx, DB_TRG, 1, &key, r.get(), sizeof *r);
}
inline uint16_t put_agent_target(CO_CTX ctx, const std::string& name) {
  return put_agent_target(ctx, name, stored_agent_pwd(ctx));
}

// The session of `target`'s agent with SRV1 ('ON' as an agent, then 'PW'
// proving kAgentPwd); its handle, or 0 when either block is refused.
inline uint32_t open_agent_session(CO_CTX ctx, const char* target) {
  std::vector<uint8_t> on(RB_START_API_LEN, 0);
  co::bytes::store16le(on.data(), RB_START_API);
  co::bytes::store16le(on.data() + RB_OFF_LENGTH, RB_START_API_LEN);
  co::bytes::store32le(on.data() + RB_OFF_CONN_HANDLE, 7);
  co::bytes::field_put(reinterpret_cast<char*>(on.data() + RB_ON_TARGET), 64, target);
  co::bytes::field_put(reinterpret_cast<char*>(on.data() + RB_ON_SERVER), 64, "SRV1");
  co::bytes::store16le(on.data() + RB_ON_CLIENT_KIND, RB_CLIENT_AGENT);
  co::bytes::store32le(on.data() + RB_ON_VERSION, 2);
  co::bytes::store32le(on.data() + RB_ON_LEVEL, 2);
  if (rb_api_h(ctx, on.data()) != 0) return 0;
  const uint32_t handle = co::bytes::load32le(on.data() + RB_OFF_HANDLE);
  std::vector<uint8_t> pw(RB_CHECK_PWD_LEN, 0);
  co::bytes::store16le(pw.data(), RB_CHECK_PWD);
  co::bytes::store16le(pw.data() + RB_OFF_LENGTH, RB_CHECK_PWD_LEN);
  co::bytes::store32le(pw.data() + RB_OFF_HANDLE, handle);
  co::bytes::field_put(reinterpret_cast<char*>(pw.data() + RB_PW_USER_PWD), 16, RB_NOPW_FLG);
  co::bytes::field_put(reinterpret_cast<char*>(pw.data() + RB_PW_TARGET_PWD), 16, kAgentPwd);
  if (uint32_t key = co_tcb(ctx)->rbh_scramble_key) co_hyde_pwd(ctx, key, pw.data() + RB_PW_TARGET_PWD, 0);
  return rb_api_h(ctx, pw.data()) == 0 ? handle : 0;
}

// Plays the agent of `target` in a process of its own: its session, the
// connection server's part (the agent's task is active for the target),
// 'RR' takes its work and 'PR' hands in the report that `make` turns the
// work into. 0 when the work came and the report was taken, else the step
// that failed (10 the session, 12 the activation, 13 'RR', 14 'PR').
inline int play_agent(const char* target, const std::function<void(QUEUE_ENTRY&)>& make) {
  namespace bytes = co::bytes;
  return msg_test::in_child([&] {
    msg_test::Task t("agent");
    CO_CTX c = t.ctx();
    const uint32_t handle = open_agent_session(c, target);
    if (handle == 0) return 10;
    SW_HANDLE sw{};
    SW_TRG_ID id{};
    if (sw_open(c, &sw) != 0 || sw_activate_daca(c, &sw, target, &id, 0, 0) != 0) return 12;
    sw_close(c, &sw);
    std::vector<uint8_t> rr(29696, 0);
    bytes::store16le(rr.data(), RB_RCV_REQUEST);
    bytes::store16le(rr.data() + RB_OFF_LENGTH, static_cast<uint16_t>(rr.size()));
    bytes::store32le(rr.data() + RB_OFF_HANDLE, handle);
    bytes::store32le(rr.data() + RB_RR_TIMEOUT, 10);
    if (rb_api_h(c, rr.data()) != 0) return 13;
    std::vector<uint8_t> pr(RB_PR_ENTRY + QE_EMPTY_LEN, 0);
    bytes::store16le(pr.data(), RB_PUT_CM_REPORT);
    bytes::store16le(pr.data() + RB_OFF_LENGTH, static_cast<uint16_t>(pr.size()));
    bytes::store32le(pr.data() + RB_OFF_HANDLE, handle);
    auto* report = reinterpret_cast<QUEUE_ENTRY*>(pr.data() + RB_PR_ENTRY);
    std::memcpy(report, rr.data() + RB_RR_ENTRY, sizeof *report);
    report->category = QE_REPORT;
    report->unsolicited = 0;
    std::memset(report->type_data, 0, sizeof report->type_data);
    report->type_data[8] = 0xFF;  // no corequisites
    make(*report);
    bytes::store16le(pr.data() + RB_PR_ENTRY + QE_FIXED_LEN, V_LAST_VECTOR);
    return rb_api_h(c, pr.data()) == 0 ? 0 : 14;
  });
}

// Runs `look` on the scheduler's areas under the work-area lock, through a
// handle of `ctx` (a task that keeps no session of its own).
inline void under_sched_lock(CO_CTX ctx, const std::function<void(SCHED_CTL*, SW_HANDLE*)>& look) {
  SW_HANDLE sw{};
  ASSERT_EQ(sw_open(ctx, &sw), 0);
  if (sw_lock(ctx, &sw) == 0) {
    look(sw_sched_ctl(ctx), &sw);
    sw_unlock(ctx, &sw);
  }
  sw_close(ctx, &sw);
}

// The status part that leads a report's type data: status and sense.
inline void status_part(QUEUE_ENTRY& r, uint16_t status, uint32_t sense) {
  co::bytes::store16le(r.type_data, status);
  co::bytes::store16le(r.type_data + 4, static_cast<uint16_t>(sense >> 16));
  co::bytes::store16le(r.type_data + 6, static_cast<uint16_t>(sense));
}

inline bool wait_until(const std::function<bool()>& done, int seconds = 30) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

class SchedInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static bool used = false;
    if (used) GTEST_SKIP() << "one scheduler test per process: run through ctest";
    used = true;
    inst_ = std::make_unique<plat::TestInstall>();
    msg_test::write_file(dir() / "qlon.cfg",
                         msg_test::config("WORKSTATION NAME: SRV1\nFILE PATH: " + dir().string() +
                                          "/\nCONFIGURATION: SERVER_NO_COMMS\nSERVER: SRV1 TCP 127.0.0.1\n"
                                          "PROTOCOL: TCP 127.0.0.1\nTARGET ADDRESS: NET1\nTARGET MODE: PUSH\n" +
                                          cfg_lines()));
    ASSERT_EQ(std::system((bin() + "/kvxdbini > /dev/null 2>&1").c_str()), 0);
    ctx_ = co_init_task("schedtest", 0, 1);
    probe_ = co_init_task("swprobe", 0, 1);
  }
  void TearDown() override {
    if (sched_.pid() > 0) {
      co_set_signal(ctx_, EV_SHUT, 4);
      int code = 0;
      if (sched_.wait(20000, code) != 0) sched_.terminate();
    }
    if (probe_) coi_term_task(probe_, 0);
    if (ctx_) coi_term_task(ctx_, 0);
    inst_.reset();
  }
  // Base configuration lines besides the installation's own.
  virtual std::string cfg_lines() const { return ""; }

  static std::string bin() { return std::getenv("KVX_BIN"); }
  std::filesystem::path dir() const { return inst_->dir(); }
  std::string log() const { return msg_test::read_file(dir() / "kvxlog"); }

  // A request of the schedule queue as the scheduler leaves it for an
  // agent (status 2, due at any time), for its change file `stored_name`
  // when one is given (tests/support/schedule_queue.h).
  // `vectors`: a chain of vectors (without its end marker) behind the fixed part;
  // `status` 1: waiting in the schedule list instead; `connection`: the
  // server-to-server connection whose queue the work waits on.
  void put_scheduled(const std::string& dest, uint32_t seq, uint16_t type, const char* stored_name = nullptr,
                     const std::vector<uint8_t>& vectors = {}, uint16_t status = 2,
                     const std::string& connection = "") {
    const schedule_queue::Request r{.destination = dest, .seq = seq, .type = type, .stored_name = stored_name,
                                    .vectors = vectors, .status = status, .connection = connection};
    ASSERT_EQ(schedule_queue::put({schedule_queue::record(ctx_, r)}), 0);
  }

  void start_sched() {
    test_passes::short_passes(dir(), "scheduler");
    ASSERT_EQ(sched_.spawn(bin() + "/kvxschd", {}), 0);
    ASSERT_TRUE(wait_until([&] { return sw_sched_ctl(ctx_)->running == SCHD_RUNNING; })) << log();
  }

  std::unique_ptr<plat::TestInstall> inst_;
  CO_CTX ctx_ = nullptr;
  CO_CTX probe_ = nullptr;
  plat::Process sched_;
};

}  // namespace sched_env

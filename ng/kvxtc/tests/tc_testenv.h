// Test fixture of the transmission router: an installation of the test's
// own with a server database (own target NET1.SRV1), the records the router
// reads written through the record API (routes, connections, the SNA/DS
// configuration, targets), and two ways to run the router:
//   - in this process (start_in_process): the router's passes up to the
//     main loop, without the gateway tasks, for the tables of the route
//     lookup, the configuration and the recovery;
//   - as the real program from a program directory of the test's, where
//     the test driver is linked as kvxni and kvxno (the gateway stand-ins)
//     and kvxttx plays the gateway that injects distributions.
#pragma once
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/croca.h"
#include "mora/co/memory.h"
#include "mora/co/sema4.h"
#include "mora/co/tests/msg_testenv.h"
#include "mora/db/db_cfgwrite.h"
#include "mora/db/db_route.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/kvxdb.h"
#include "ng/common/tests/tu_testenv.h"
#include "ng/common/tu_check.h"
#include "ng/kvxtc/tc_router.h"
#include "platform/process.h"
#include "platform/test_install.h"
#include "tests/support/router_fixture.h"

namespace tc_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using router_fixture::connection;
using router_fixture::route;

// A destination as the secure list holds it: RGN, REN, DGN, DEN.
inline std::string dest(const std::string& rgn, const std::string& ren, const std::string& dgn = "") {
  std::string d(32, '\0');
  d.replace(0, std::min<size_t>(rgn.size(), 8), rgn.substr(0, 8));
  d.replace(8, std::min<size_t>(ren.size(), 8), ren.substr(0, 8));
  d.replace(16, std::min<size_t>(dgn.size(), 8), dgn.substr(0, 8));
  return d;
}

class RouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static bool used = false;
    if (used) GTEST_SKIP() << "one router test per process: run through ctest";
    used = true;
    inst_ = std::make_unique<plat::TestInstall>();
    msg_test::write_file(dir() / "qlon.cfg",
                         msg_test::config("WORKSTATION NAME: SRV1\nFILE PATH: " + dir().string() +
                                          "/\nCONFIGURATION: SERVER_NO_COMMS\nSERVER: SRV1 TCP 127.0.0.1\n"
                                          "PROTOCOL: TCP 127.0.0.1\nTARGET ADDRESS: NET1\nTARGET MODE: PUSH\n"
                                          "MESSAGE LOG LEVEL: D\n" + cfg_lines()));
    ::setenv("kvxcfg", dir().c_str(), 1);
    ASSERT_EQ(std::system((std::string(std::getenv("KVX_BIN")) + "/kvxdbini > /dev/null 2>&1").c_str()), 0);
    task_ = std::make_unique<msg_test::Task>("tctest", 1, TC_TWS_SIZE);
    set_snads({});
    set_routes(RTE_TCPIP, {});
  }
  void TearDown() override {
    router_.reset();
    gateway_.reset();
    if (router_proc_.pid() > 0) {
      router_proc_.terminate();
      int code = 0;
      router_proc_.wait(10000, code);
    }
    task_.reset();
    inst_.reset();
  }
  virtual std::string cfg_lines() const { return ""; }

  CO_CTX ctx() const { return task_->ctx(); }
  fs::path dir() const { return inst_->dir(); }
  std::string log() const { return msg_test::read_file(dir() / "kvxlog"); }
  size_t logged(const std::string& text) const { return tu_test::count_in(log(), text); }

  void set_routes(uint8_t protocol, const std::vector<DB_ROUTE>& routes) {
    ASSERT_EQ(router_fixture::put_routes(ctx(), protocol, routes), 0);
  }
  void put_conn(const DB_SNADS_CONN& c) { ASSERT_EQ(router_fixture::put_conn(ctx(), c), 0) << c.name; }
  void del_conn(const std::string& name) { db_del(ctx(), DB_SCN, 1, const_cast<char*>(name.c_str())); }
  void set_snads(const DB_SNADS_CFG& c) { ASSERT_EQ(router_fixture::put_snads(ctx(), c), 0); }
  // Two TCP/IP connections, CONN1 for NET2 and CONN2 for NET3, with the
  // SNA/DS settings the command tests use.
  void configure_two_connections() {
    put_conn(connection("CONN1"));
    put_conn(connection("CONN2"));
    set_routes(RTE_TCPIP, {route("NET2", "*", "CONN1"), route("NET3", "*", "CONN2")});
    set_snads({4, 0, 120, 300});
  }
  // A target of this server (local) or of the server SRV2 at NET2.SRV2
  // (remote; the server itself is put first).
  void put_target(const std::string& name, const std::string& rgn, const std::string& ren, bool remote) {
    ASSERT_EQ(router_fixture::put_target(ctx(), name, rgn, ren, remote), 0) << name;
  }

  // ---- the router in this process

  TC_TWS* w() const { return tc_tws(ctx()); }
  TU_TASK* t() const { return tu_task(ctx()); }
  MRXNGCTL* ctl() const { return t()->ctl; }

  // The router's start and first pass, without the gateway tasks.
  void start_in_process() { ASSERT_EQ(router_fixture::start(ctx()), 0) << log(); }
  // The router's start alone: MRXNGCTL made, no configuration read.
  void start_in_process_without_pass() { ASSERT_EQ(tc_router_start(ctx()), 0) << log(); }
  // One configuration pass: 0, or the code of the step that failed.
  uint16_t pass(uint16_t first, uint16_t* recovery = nullptr) {
    uint16_t needed = 0;
    if (uint16_t rc = tca_config_read(ctx(), first, &needed)) return rc;
    if (recovery) *recovery = needed;
    return tc_rebuild_pass(ctx(), first, needed);
  }
  // The segments' invariants, with both directions held.
  std::string check() const {
    tu_sem_take(ctx(), t()->dir_sems[0], "check");
    tu_sem_take(ctx(), t()->dir_sems[1], "check");
    std::string p = tu_check_segments(ctx());
    tu_sem_give(ctx(), t()->dir_sems[1], "check");
    tu_sem_give(ctx(), t()->dir_sems[0], "check");
    return p;
  }

  // ---- the real router

  fs::path programs() const { return dir() / "programs"; }
  // The program directory: the router, the gateway stand-ins, the libraries.
  void make_programs() { router_fixture::make_programs(programs()); }
  // Lines of the router's test settings ([router] of platform.ini).
  void router_settings(const std::string& lines) {
    std::ofstream(dir() / ".platform" / "platform.ini", std::ios::app) << "[router]\n" << lines;
  }
  void start_router(const std::string& program = "kvxtc") {
    if (!fs::exists(programs())) make_programs();
    router_fixture::short_passes(dir());
    router_code_ = -1;
    ASSERT_EQ(router_proc_.spawn((programs() / program).string(), {}), 0);
  }
  // The router's exit code (128 + signal), waiting at most `ms`; -1 while it runs.
  int router_end(int ms = 20000) {
    if (router_code_ >= 0) return router_code_;
    int code = 0;
    if (router_proc_.wait(ms, code) == 0) router_code_ = code;
    return router_code_;
  }
  // The control segment as the test sees it (attached once it exists).
  MRXNGCTL* shared_ctl() {
    if (seen_ctl_ == nullptr) seen_ctl_ = static_cast<MRXNGCTL*>(co_shmfind(ctx(), "MRXNGCTL"));
    return seen_ctl_;
  }
  // Waits (at most 60 s) until `done` holds.
  static bool until(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
    return router_fixture::until(done, limit);
  }
  bool routing() {
    return until([&] {
      MRXNGCTL* c = shared_ctl();
      return (c != nullptr && (c->status & TC_ST_ROUTING) != 0 && c->ng_exit_type == 0) || router_end(0) >= 0;
    }) && router_end(0) < 0;
  }
  // The driver's gateway role, attached once the router routes.
  tu_test::Role& gateway() {
    if (!gateway_) gateway_ = std::make_unique<tu_test::Role>("gateway", std::vector<std::string>{}, dir().string());
    return *gateway_;
  }
  // The references the NGA Out stand-in took off KVXNGOUQ.
  std::vector<std::string> nga_out_refs() const {
    std::vector<std::string> out;
    std::ifstream in(dir() / "ngout.refs");
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  std::unique_ptr<plat::TestInstall> inst_;
  std::unique_ptr<msg_test::Task> task_;
  plat::Process router_proc_;
  std::unique_ptr<tu_test::Role> router_;
  std::unique_ptr<tu_test::Role> gateway_;
  MRXNGCTL* seen_ctl_ = nullptr;
  int router_code_ = -1;
};

}  // namespace tc_test

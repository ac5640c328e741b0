// Fixture of the tests that run the scheduler: a server installation of its
// own made by kvxdbini (SRV1 in network NET1, without communications), a
// task of the test process and a second one that looks at the scheduler's
// work area (a task opens a named semaphore once, and the session's task
// must keep its own), and kvxschd started when the test asks and stopped
// at the end.
//
// One test per process: ctest runs each test in its own process.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "mora/co/croca.h"
#include "mora/co/tests/msg_testenv.h"
#include "mora/sw/sw.h"
#include "platform/process.h"
#include "platform/test_install.h"

namespace sched_env {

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

  void start_sched() {
    ASSERT_EQ(sched_.spawn(bin() + "/kvxschd", {}), 0);
    ASSERT_TRUE(wait_until([&] { return sw_sched_ctl(ctx_)->running == SCHD_RUNNING; })) << log();
  }

  std::unique_ptr<plat::TestInstall> inst_;
  CO_CTX ctx_ = nullptr;
  CO_CTX probe_ = nullptr;
  plat::Process sched_;
};

}  // namespace sched_env

// Test fixture of the work-queue library: an installation of the test's own,
// a task of the test process in the scheduler's task slot (so that the
// process counts as the live scheduler), the work area created through
// sw_create and the scheduler marked running; helpers that put targets into
// the target control table and elements into the schedule list, and that
// run a body in a forked process with a handle of its own.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "mora/co/tests/msg_testenv.h"
#include "mora/co/tests/secq_testenv.h"
#include "mora/sw/sw.h"

namespace sw_test {

// How often `text` stands in `log`.
inline size_t count_in(const std::string& log, const std::string& text) {
  size_t n = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
  return n;
}

inline const char* kConfig =
    "MAX TARGETS: 40\nMAX LOCAL TARGETS: 20\nMAX SERVER TARGETS: 4\nMAX REQUESTS: 30\n"
    "MAX CONNECTIONS: 2\nMAX SERVER CONNS: 1\nDACA RETRY TIME: 600\nMAX DIAL RETRIES: 3\n"
    "DIAL RETRY PERIOD: 5000\n";

class SwTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sw_create(ctx(), &sw_), 0);
    sched()->running = SCHD_RUNNING;
  }
  void TearDown() override {
    if (sw_.locked) sw_unlock(ctx(), &sw_);
    sched()->running = SCHD_STOPPED;
    sw_destroy(ctx(), &sw_, 1);
  }

  CO_CTX ctx() const { return task_.ctx(); }
  SCHED_CTL* sched() const { return sw_sched_ctl(ctx()); }
  SH_TCF* tcf() const { return sw_tcf(ctx()); }
  DACA_CNTL* daca() const { return sw_daca_cntl(ctx()); }
  std::filesystem::path dir() const { return inst_.dir(); }
  size_t count_in_log(const std::string& text) const { return count_in(inst_.log(), text); }

  // Appends a target to the table: its index.
  uint16_t add_target(const std::string& name, uint8_t type = SH_CLIENT, uint16_t flags = 0) {
    SH_TCF* t = tcf();
    TGT_CONFIG* e = sh_tgt(t, t->max_tgt);
    std::memset(e, 0, sizeof *e);
    std::strncpy(e->targetname, name.c_str(), sizeof e->targetname - 1);
    e->type = type;
    e->status_flags = flags;
    e->curr_req = SW_NONE;
    return static_cast<uint16_t>(t->max_tgt++);
  }
  TGT_CONFIG* target(uint16_t i) const { return sh_tgt(tcf(), i); }

  // Runs `body` in a forked process with a task and a handle of its own
  // (sw_open); its exit code, or 128 + signal.
  static int in_child(const std::function<int(CO_CTX, SW_HANDLE*)>& body) {
    return msg_test::in_child([&] { return with_handle(body); });
  }
  static pid_t start_child(const std::function<int(CO_CTX, SW_HANDLE*)>& body) {
    return msg_test::start_child([=] { return with_handle(body); });
  }
  static int with_handle(const std::function<int(CO_CTX, SW_HANDLE*)>& body) {
    msg_test::Task task("swuser");
    SW_HANDLE h{};
    if (sw_open(task.ctx(), &h) != 0) return 90;
    int rc = body(task.ctx(), &h);
    if (!h.locked) sw_close(task.ctx(), &h);
    return rc;
  }

  msg_test::Install inst_{kConfig};
  msg_test::Task task_{"kvxschd"};
  SW_HANDLE sw_{};
};

}  // namespace sw_test

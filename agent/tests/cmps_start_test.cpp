// Start-up and shutdown of the change-management process: the reboot
// decision, the disconnected-request status file, the search for the
// server and the stop conditions of the task entry.
#include <chrono>
#include <ctime>

#include "agent/tests/cmps_testenv.h"
#include "mora/co/start/start.h"
#include "platform/boot_time.h"
#include "platform/fault.h"
#include "platform/registry.h"

namespace cmps_test {
namespace {

using namespace std::chrono_literals;
constexpr const char* kKey = "SYSTEM\\CurrentControlSet\\Control\\Quillon\\LastRebootReport";

std::vector<uint8_t> system_time(std::chrono::system_clock::time_point t) {
  std::time_t s = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&s, &tm);
  std::vector<uint8_t> st(16, 0);
  const uint16_t f[8] = {uint16_t(tm.tm_year + 1900), uint16_t(tm.tm_mon + 1), uint16_t(tm.tm_wday),
                         uint16_t(tm.tm_mday), uint16_t(tm.tm_hour), uint16_t(tm.tm_min), uint16_t(tm.tm_sec), 0};
  for (int i = 0; i < 8; ++i) bytes::store16le(st.data() + 2 * i, f[i]);
  return st;
}

std::vector<uint8_t> registry_value() {
  plat::RegValue v;
  if (plat::reg_query_value(plat::kHiveLocalMachine, kKey, "", v) != 0) return {};
  return v.data;
}


// The reboot reports that start-up put on the report queue.
class CmpsStartTest : public CmpsTest {
 protected:
  void last_report(std::chrono::seconds ago) {
    ASSERT_EQ(plat::reg_create_key(plat::kHiveLocalMachine, kKey), 0);
    ASSERT_EQ(plat::set_boot_time(std::chrono::system_clock::now() - 600s), 0);
    const std::vector<uint8_t> st = ago.count() == 0 ? std::vector<uint8_t>{} : system_time(std::chrono::system_clock::now() - ago);
    ASSERT_EQ(plat::reg_set_value(plat::kHiveLocalMachine, kKey, "", plat::kRegBinary, st), 0);
  }
  size_t reboot_reports() {
    std::vector<uint8_t> buf(DACA_BLOCK_LEN);
    uint16_t recid = SECQ_START;
    size_t n = 0;
    for (;;) {
      uint16_t length = static_cast<uint16_t>(buf.size());
      const uint16_t rc = co_getnxt_secq(cm(), cmps_keep(cm()).crq, buf.data(), &length, &recid, nullptr);
      if (rc != 0 && rc != 259) return n;
      if (bytes::load16le(buf.data() + CMPS_RPT_REQ + CMPS_RQ_TYPE) == 31) ++n;
    }
  }
};

TEST_F(CmpsStartTest, RebootReportIsQueuedOnceAfterEachReboot) {
  struct Case {
    const char* name;
    std::chrono::seconds last_report_ago;  // 0: no value
    bool marker;
    size_t reports;
    bool value_changes;
  };
  const Case cases[] = {
      {"first start: time written, no report", 0s, false, 0, true},
      {"report older than the boot: sent", 3600s, false, 1, true},
      {"report after the boot: nothing", 60s, false, 0, false},
      {"a marker left by a failed send is honoured", 60s, true, 1, false},
  };
  const std::string marker = (dir() / "kvxipl").string();
  size_t queued = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(marker);
    last_report(c.last_report_ago);
    if (c.marker) msg_test::write_file(marker, "");
    const std::vector<uint8_t> before = registry_value();
    EXPECT_EQ(init(), 0);
    queued += c.reports;
    EXPECT_EQ(reboot_reports(), queued);
    EXPECT_EQ(registry_value() != before, c.value_changes);
    EXPECT_EQ(registry_value().size(), c.last_report_ago.count() == 0 || c.value_changes ? 16u : before.size());
    EXPECT_FALSE(fs::exists(marker));
    shutdown_daca(cm(), 0);
    cp_exit(cm(), 0);
  }
}

TEST_F(CmpsStartTest, AReportThatCannotBeQueuedEndsTheProcessAndKeepsTheMarkerForTheNextStart) {
  const std::string marker = (dir() / "kvxipl").string();
  last_report(60s);
  const int code = msg_test::in_child([&] {
    // A start that owes nothing makes the queues; the next one owes the
    // report (the marker) and its put fails.
    if (init() != 0) return 1;
    shutdown_daca(cm(), 0);
    cp_exit(cm(), 0);
    msg_test::write_file(marker, "");
    plat::FaultPlan plan;
    plan.mode = plat::FaultMode::fail;
    plan.layers = plat::kFaultQueues;
    plan.ops = plat::kFaultWrite;
    plat::fault_arm(plan);
    init();
    return 2;
  });
  EXPECT_EQ(code, CO_EXIT_FATAL);
  EXPECT_TRUE(logged("KVXCO083E")) << log();
  EXPECT_TRUE(fs::exists(marker));
  EXPECT_EQ(init(), 0);
  EXPECT_EQ(reboot_reports(), 1u);
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(CmpsStartTest, ShortDrsstatIsSetAsideAndAFreshRecordWritten) {
  msg_test::write_file(work("drsstat"), "12345");
  msg_test::write_file(work("drsstat.err"), "older");
  ASSERT_EQ(init(), 0);
  EXPECT_EQ(msg_test::read_file(work("drsstat.err")), "12345");
  EXPECT_EQ(msg_test::read_file(work("drsstat")), std::string(8, '\0'));
  EXPECT_TRUE(logged("KVXCM651E"));
  EXPECT_TRUE(logged("KVXCM644I"));
}

TEST_F(CmpsStartTest, AStatusFileThatCannotBeWrittenEndsTheProcessAsFailed) {
  const int code = msg_test::in_child([] {
    CO_CTX c = co_init_task("kvxcmps", DACA_TWS_SIZE, 1);
    DRS drs{};
    cm_save_dis_status(c, "/nonexistent-dir/drsstat", &drs);
    return 0;
  });
  EXPECT_EQ(code, CO_EXIT_FATAL);
  EXPECT_TRUE(logged("KVXCM650E"));
}

TEST_F(CmpsStartTest, AServerOfAnotherNameIsRefusedAndItsSessionClosed) {
  server_name_ = "intruder";
  CO_CTX c = cm();
  uint16_t first = 1;
  // A remote start ends; its session was closed at once.
  EXPECT_EQ(initialize_daca(c, 1, 0, &first), CMPS_END);
  EXPECT_TRUE(logged("KVXCM601E"));
  EXPECT_EQ(peer().count(RB_STOP_API), 1u);
  EXPECT_FALSE(cmps_session_open(c));
}

TEST_F(CmpsStartTest, NoServerWarnsOnceAndRetriesUntilTheStopSignal) {
  on_rc_ = kXport;
  CO_CTX c = cm();
  peer().answer(RB_START_API, [this, c](std::span<uint8_t>) {
    if (++on_calls_ == 4) co_set_signal(c, 2, 3);
    return kXport;
  });
  EXPECT_EQ(init(), CM_RC_SHUTDOWN);
  EXPECT_EQ(on_calls_, 4);
  EXPECT_EQ(count_in_log("KVXCM004W"), 1u);
}

// A server that refuses the target password answered: the agent says so,
// with the reason, once for each new reason, and not that no server
// answers; a search that also meets no server says that once as before.
TEST_F(CmpsStartTest, ARefusedTargetPasswordIsLoggedWithItsReasonNotAsNoServer) {
  struct Case {
    const char* name;
    std::vector<uint16_t> answers;  // of the 'ON' calls; the stop signal comes after the last
    size_t wrong, revoked, no_server;
  };
  const Case cases[] = {
      {"a wrong password, three times", {RB_RC_BAD_PWD, RB_RC_BAD_PWD, RB_RC_BAD_PWD}, 1, 0, 0},
      {"wrong, then revoked", {RB_RC_BAD_PWD, RB_RC_REVOKED, RB_RC_REVOKED}, 1, 1, 0},
      {"no server, then a wrong password", {kXport, RB_RC_BAD_PWD}, 1, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t logged_before = log().size();
    CO_CTX ctx = cm();
    on_calls_ = 0;
    peer().answer(RB_START_API, [this, ctx, &c](std::span<uint8_t>) {
      const uint16_t rc = c.answers[size_t(on_calls_)];
      if (size_t(++on_calls_) == c.answers.size()) co_set_signal(ctx, 2, 3);
      return rc;
    });
    EXPECT_EQ(locate_server(ctx, "", 0), CM_RC_SHUTDOWN);
    co_set_signal(ctx, 2, 0);
    const std::string logged = log().substr(logged_before);
    auto count = [&](const std::string& text) {
      size_t n = 0;
      for (size_t at = logged.find(text); at != std::string::npos; at = logged.find(text, at + 1)) ++n;
      return n;
    };
    EXPECT_EQ(count("KVXCM691E: The server srv1 refused the target password of "), c.wrong + c.revoked) << logged;
    EXPECT_EQ(count(": the password is wrong. The agent tries again every 60 seconds."), c.wrong) << logged;
    EXPECT_EQ(count(": the target's access is revoked after too many wrong passwords."), c.revoked) << logged;
    EXPECT_EQ(count("KVXCM004W"), c.no_server) << logged;
  }
}

TEST_F(CmpsStartTest, TaskEntryStopConditions) {
  CO_TASK_ENTRY entry{"kvxcmps", mrxcm, DACA_TWS_SIZE, nullptr};
  char prog[] = "kvxcmps", remote_arg[] = "LU6";
  char* argv[] = {prog, remote_arg, nullptr};
  CO_CTX c = cm();
  // A remote start that is told to restart its session ends instead.
  on_rc_ = CMPS_RESTART_DACA;
  EXPECT_EQ(mrxcm(c, &entry, 2, argv), 0);
  EXPECT_EQ(on_calls_, 1);
  // A local start whose server entry names no known protocol never looks.
  auto* cfg = static_cast<BN_CFG*>(co_croca(c, 1));
  for (uint16_t protocol : {5, 6}) {
    cfg->server[0].protocol = protocol;
    on_calls_ = 0;
    EXPECT_EQ(mrxcm(c, &entry, 1, argv), 0) << protocol;
    EXPECT_EQ(on_calls_, 0) << protocol;
  }
  cfg->server[0].protocol = 1;
  // A work area too small ends the program before anything else, with its code.
  CO_TASK_ENTRY small{"kvxcmps", mrxcm, DACA_TWS_SIZE - 1, nullptr};
  EXPECT_EQ(mrxcm(c, &small, 1, argv), CMPS_TWS_SMALL);
  EXPECT_EQ(on_calls_, 0);
  EXPECT_TRUE(logged("KVXCM023E"));
}

}  // namespace
}  // namespace cmps_test

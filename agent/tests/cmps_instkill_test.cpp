// The install killed (SIGKILL, the agent with its driver) at its writes in
// every state: starting (0), copying and calling drivers (1), backing out
// (2) and accepting (3). After the restart the request runs to the report a
// run without the kill gives. Every run is a child process of its own; every
// write a whole run makes is a kill point, taken spread over the run first
// within the loop's time budget (KVX_LONG_TESTS=1 gives it ten times as
// long).
#include <csignal>
#include <set>
#include <thread>

#include "agent/tests/cmps_install_testenv.h"
#include "platform/test_scale.h"

namespace cmps_test {
namespace {

constexpr size_t kReportBytes = 572;
constexpr std::chrono::seconds kBudget{120};

class CmpsInstKillTest : public CmpsInstallTest {
 protected:
  // Runs `req` in a child, killed at write `kill_at` (0: not killed).
  int run_child(const FileReq& req, long kill_at) {
    return run_killed_at(req, kill_at, [this] { script_cfs(); });
  }
  // The install report of the last run that reported ("" when none did).
  std::string report() const {
    const std::vector<uint8_t> block = killed_run_block();
    if (block.empty()) return "";
    return std::string(reinterpret_cast<const char*>(outcome_of(block).report()), kReportBytes);
  }

  // The state (minst) in the header of the request status file a kill left:
  // 0 when there is none yet (read raw: a damaged file is the restart's).
  uint16_t saved_state() const {
    const std::string rrs = fs::exists(work("rrstatus")) ? msg_test::read_file(work("rrstatus")) : "";
    return rrs.size() < 14 ? 0 : bytes::load16le(reinterpret_cast<const uint8_t*>(rrs.data()) + 12);
  }
  // The reference run, then a kill at each write and the restart; every
  // state of `states` is killed in.
  void kill_and_resume(const std::string& script, uint16_t removability, uint16_t accept,
                       const std::set<uint16_t>& states) {
    offer(TestCf("APP.MAIN"));
    offer(TestCf("APP.CO1"));
    driver_script(script);
    uint16_t token = 1;
    auto request = [&] {
      FileReq req = install(++token, "APP.MAIN", {"APP.CO1"});
      req.word(kRemovability, removability).word(kAutoAccept, accept);
      return req;
    };
    ASSERT_EQ(run_child(request(), 0), 0);
    const std::string reference = report();
    ASSERT_EQ(reference.size(), kReportBytes);
    const long writes = killed_run_writes();
    ASSERT_GT(writes, long(states.size()));
    const auto end = std::chrono::steady_clock::now() + plat::test_budget(kBudget);
    std::set<uint16_t> killed_in;
    for (long at : kill_order(writes)) {
      if (std::chrono::steady_clock::now() > end) break;
      SCOPED_TRACE("killed at write " + std::to_string(at) + " of " + std::to_string(writes));
      fs::remove(work("kvxtdrv.order"));
      for (int c = 0; c < 2; ++c) fs::remove(work("kvxtdrv.calls" + std::to_string(c)));
      const FileReq req = request();
      // The last points may lie past what this run of the request reaches
      // (a run after the first logs less).
      const int first = run_child(req, at);
      EXPECT_TRUE(first == 128 + SIGKILL || (first == 0 && killed_run_writes() < at)) << first;
      if (first == 128 + SIGKILL) {
        killed_in.insert(saved_state());
        ASSERT_EQ(run_child(req, 0), 0);
      }
      EXPECT_TRUE(report() == reference) << "the report after the restart is that of a run without the kill";
      // Backed out or accepted, no backup subdirectory stays.
      for (const auto& e : fs::directory_iterator(dir() / "backup"))
        EXPECT_NE(e.path().filename().string().rfind("BS", 0), 0u) << e.path();
    }
    for (uint16_t state : states) EXPECT_TRUE(killed_in.count(state)) << "killed in state " << state;
  }
};

TEST_F(CmpsInstKillTest, AnInstallAcceptedAtOnceReportsAsIfNeverKilled) {
  // minst 0, 1 (copies, driver calls with a recall) and 3 (the accept).
  kill_and_resume("@0#1 slot 2 3\n@0#2 slot 998 4\n@1 slot 998 4\n", 16, 16, {0, 1, 3});
}

TEST_F(CmpsInstKillTest, ABackedOutInstallReportsAsIfNeverKilled) {
  // minst 0, 1 and 2: the corequisite's driver fails and the install backs out.
  kill_and_resume("@0 slot 998 4\n@1 result 2 0838 0099\n@1 slot 999 4\n", 16, 0, {0, 1, 2});
}

TEST_F(CmpsInstKillTest, AnInstallKilledWhileItsDriverRunsIsFinishedAfterTheRestart) {
  offer(TestCf("APP.MAIN"));
  driver_script("pid\npause 200\nslot 998 4\n");
  const FileReq reference_req = install(1, "APP.MAIN");
  ASSERT_EQ(run_child(reference_req, 0), 0);
  const std::string reference = report();
  fs::remove(work("kvxtdrv.pid"));
  const FileReq req = install(2, "APP.MAIN");
  const int killed = msg_test::in_child([&] {
    script_cfs();
    std::thread([this] {
      msg_test::wait_file(work("kvxtdrv.pid"), 5);
      ::raise(SIGKILL);
    }).detach();
    run(req, false);
    return 0;
  });
  EXPECT_EQ(killed, 128 + SIGKILL);
  ASSERT_EQ(run_child(req, 0), 0);
  EXPECT_TRUE(report() == reference);
}

}  // namespace
}  // namespace cmps_test

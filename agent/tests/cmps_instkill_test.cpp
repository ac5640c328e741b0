// The install killed (SIGKILL, the agent with its driver) at its writes in
// every state: starting (0), copying and calling drivers (1), backing out
// (2) and accepting (3). After the restart the request runs to the report a
// run without the kill gives. Every run is a child process of its own; the
// kill points are a bounded sample of all the writes a whole run makes.
#include <csignal>
#include <thread>

#include "agent/tests/cmps_install_testenv.h"

namespace cmps_test {
namespace {

constexpr size_t kReportBytes = 572;
constexpr int kSamples = 8;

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

  // The reference run, then a kill at each sampled write and the restart.
  void kill_and_resume(const std::string& script, uint16_t removability, uint16_t accept) {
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
    ASSERT_GT(writes, kSamples);
    for (int i = 0; i < kSamples; ++i) {
      const long at = 1 + (writes - 1) * i / (kSamples - 1);
      SCOPED_TRACE("killed at write " + std::to_string(at) + " of " + std::to_string(writes));
      fs::remove(work("kvxtdrv.order"));
      for (int c = 0; c < 2; ++c) fs::remove(work("kvxtdrv.calls" + std::to_string(c)));
      const FileReq req = request();
      // The last points may lie past what a run of this request reaches.
      const int first = run_child(req, at);
      EXPECT_TRUE(first == 128 + SIGKILL || (first == 0 && at > writes - 4)) << first;
      if (first == 128 + SIGKILL) {
        ASSERT_EQ(run_child(req, 0), 0);
      }
      EXPECT_TRUE(report() == reference) << "the report after the restart is that of a run without the kill";
      // Backed out or accepted, no backup subdirectory stays.
      for (const auto& e : fs::directory_iterator(dir() / "backup"))
        EXPECT_NE(e.path().filename().string().rfind("BS", 0), 0u) << e.path();
    }
  }
};

TEST_F(CmpsInstKillTest, AnInstallAcceptedAtOnceReportsAsIfNeverKilled) {
  // minst 0, 1 (copies, driver calls with a recall) and 3 (the accept).
  kill_and_resume("@0#1 slot 2 3\n@0#2 slot 998 4\n@1 slot 998 4\n", 16, 16);
}

TEST_F(CmpsInstKillTest, ABackedOutInstallReportsAsIfNeverKilled) {
  // minst 0, 1 and 2: the corequisite's driver fails and the install backs out.
  kill_and_resume("@0 slot 998 4\n@1 result 2 0838 0099\n@1 slot 999 4\n", 16, 0);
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

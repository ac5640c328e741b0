// The service of a new installation, as kvxdbini registers it: the command
// line's START starts the server programs through it, STOP -K ends them
// and START starts them again; a START while they run is refused with its
// reason. The host's unit file (scripts/
// dispersa.service) passes systemd's own check and runs the installation
// through the machine launcher, whose SIGTERM is the same orderly stop.
//
// One test per process: ctest runs each test in its own process.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "mora/co/task.h"
#include "platform/process.h"
#include "platform/services.h"
#include "tests/road.h"
#include "tests/support/ports.h"
#include "tests/support/road_server.h"

namespace {

namespace fs = std::filesystem;
using road::has;
using road::Ran;
using road::wait_until;

constexpr const char* kServer = "SVCSRV";

class OwnService : public road_server::RoadServer {
 protected:
  OwnService()
      : RoadServer({kServer, "SVCNET", "SVCALL", "SVCCLI", "svc-pw1", "SVCNONE", "SVCLOW", "svc-low1"}) {}
  void TearDown() override {
    // What the service still runs goes down with it, as STOP -K would.
    plat::ServiceState state{};
    if (plat::service_query_status("Quillon", state) == 0 && state != plat::ServiceState::stopped) {
      plat::service_control_stop("Quillon");
      wait_until([] { return stopped(); }, 30);
    }
    RoadServer::TearDown();
  }
  static bool stopped() {
    plat::ServiceState state{};
    return plat::service_query_status("Quillon", state) == 0 && state == plat::ServiceState::stopped;
  }
  // Whether none of the server programs that the service starts runs any
  // more in the installation.
  static bool none_runs() {
    for (const char* task : {"kvxrhmn", "kvxrhpt", "kvxschd", "kvxcmps"})
      if (co_task_runs(task)) return false;
    return true;
  }
  // Whether each of them logged its orderly end on the termination request.
  bool each_ended() const {
    const std::string whole = log();
    for (const char* task : {"kvxrhmn", "kvxschd", "kvxcmps"})
      if (!has(whole, std::string("KVXCO103I: Task ") + task + " ended by interrupt or termination request 15."))
        return false;
    return true;
  }
  // Whether the server programs are up: the request handler, the scheduler
  // and the agent each logged its start `times` times.
  bool each_started(size_t times) const {
    const std::string whole = log();
    return road::count(whole, "KVXRQ001I") >= times && road::count(whole, "KVXSH001I") >= times &&
           road::count(whole, "KVXCM675I") >= times;
  }
  static bool machine_administrator() { return ::geteuid() == 0; }
};

TEST_F(OwnService, StartStopAndStartAgainRunTheServerProgramsThroughTheInstallationsService) {
  if (!machine_administrator()) GTEST_SKIP() << "START and STOP are the machine administrator's (uid 0)";
  const Ran start = qlon({"START"});
  ASSERT_EQ(start.rc, 0) << start.out << log();
  EXPECT_TRUE(has(start.out, "The server was started.")) << start.out;
  ASSERT_TRUE(wait_until([&] { return each_started(1); }, 60)) << log();

  const Ran again = qlon({"START"});
  EXPECT_NE(again.rc, 0) << again.out;
  EXPECT_FALSE(has(again.out, "The server was started.")) << again.out;
  EXPECT_TRUE(has(again.out, "KVXCL")) << "a refusal with its reason\n" << again.out;

  const Ran stop = qlon({"STOP", "-K"});
  ASSERT_EQ(stop.rc, 0) << stop.out << log();
  ASSERT_TRUE(wait_until([&] { return stopped() && none_runs(); }, 60)) << log();

  const Ran restart = qlon({"START"});
  ASSERT_EQ(restart.rc, 0) << restart.out << log();
  ASSERT_TRUE(wait_until([&] { return each_started(2); }, 60)) << log();
  ASSERT_EQ(qlon({"STOP", "-K"}).rc, 0) << log();
  EXPECT_TRUE(wait_until([&] { return stopped() && none_runs(); }, 60)) << log();
  // A program that crashed at its end (a segment view freed twice, a read
  // through a view of a segment going away) still stops the service; only
  // these say so.
  for (const char* crash : {"KVXCO023E", "KVXCO144E"}) EXPECT_FALSE(has(log(), crash)) << crash << "\n" << log();
}

// A second installation on a port another program holds: the scheduler
// ends at its start (its listener cannot be made), and START says so with
// the reason in words, on its answer and with a failing exit code, and
// takes down again what it started.
TEST_F(OwnService, AStartWhoseSchedulerCannotListenFailsWithTheReason) {
  if (!machine_administrator()) GTEST_SKIP() << "START and STOP are the machine administrator's (uid 0)";
  const int taken = test_ports::listener_at(static_cast<uint16_t>(std::stoi(own_port())));
  ASSERT_GE(taken, 0) << std::strerror(errno);
  const Ran start = qlon({"START"});
  ::close(taken);
  EXPECT_NE(start.rc, 0) << start.out;
  EXPECT_FALSE(has(start.out, "The server was started.")) << start.out;
  EXPECT_TRUE(has(start.out, "kvxschd ended at its start: KVXRX107E")) << start.out << log();
  EXPECT_TRUE(has(start.out, "Address already in use")) << start.out;
  EXPECT_TRUE(wait_until([&] { return stopped() && none_runs(); }, 60)) << log();
}

// The unit file with this installation and build in place of its two
// settings.
std::string unit_for(const fs::path& installation, const std::string& programs) {
  const std::string shipped = msg_test::read_file(KVX_UNIT_FILE);
  std::string unit = std::regex_replace(shipped, std::regex("\nEnvironment=kvxcfg=[^\n]*"),
                                        "\nEnvironment=kvxcfg=" + installation.string());
  return std::regex_replace(unit, std::regex("\nExecStart=[^\n]*/kvxmachine"),
                            "\nExecStart=" + programs + "/kvxmachine");
}

// The value of a setting of the unit, empty when it has none.
std::string setting(const std::string& unit, const std::string& key) {
  std::smatch m;
  return std::regex_search(unit, m, std::regex("\n" + key + "=([^\n]*)")) ? m[1].str() : "";
}

TEST_F(OwnService, TheUnitFilePassesSystemdsCheck) {
  if (!plat::find_program("systemd-analyze").size()) GTEST_SKIP() << "systemd-analyze is not installed";
  const fs::path unit = dir() / "dispersa.service";
  msg_test::write_file(unit, unit_for(dir(), bin()));
  ASSERT_EQ(run_tool("systemd-analyze verify " + unit.string()), 0) << msg_test::read_file(dir() / "tool.out");
  EXPECT_EQ(msg_test::read_file(dir() / "tool.out"), "") << "no warning either";
}

// Each server program stopped by a termination request ends through its own
// loop, as on the installation's STOP: exit 0, its end in the message log,
// its processing task gone with the request handler, and nothing left that
// the next start has to free, so that neither run logs a warning or error.
TEST_F(OwnService, EachServerProgramStoppedByATerminationRequestLeavesNothingForItsNextStart) {
  struct Case {
    const char* program;
    std::vector<const char*> tasks;  // what runs until it ends
  };
  // The agent first and the request handler last: none talks to one gone.
  const Case cases[] = {
      {"kvxcmps", {"kvxcmps"}}, {"kvxschd", {"kvxschd"}}, {"kvxrhmn", {"kvxrhmn", "kvxrhpt"}}};
  for (size_t run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const size_t from = log().size();
    road::Program programs[3];
    for (size_t i = 0; i < 3; ++i) ASSERT_EQ(programs[i].start(bin() + "/" + cases[2 - i].program), 0);
    ASSERT_TRUE(wait_until([&] { return each_started(run); }, 60)) << log();
    for (size_t i = 0; i < 3; ++i) {
      const Case& c = cases[i];
      SCOPED_TRACE(c.program);
      EXPECT_EQ(programs[2 - i].stop(), 0) << "ended by the request in order\n" << log();
      EXPECT_TRUE(has(log().substr(from), std::string("KVXCO103I: Task ") + c.program +
                                              " ended by interrupt or termination request 15."))
          << log();
      EXPECT_TRUE(wait_until([&] { return std::none_of(c.tasks.begin(), c.tasks.end(), co_task_runs); }, 10));
    }
    std::string noted;
    for (const std::string& line : road::warnings_and_errors(log().substr(from))) noted += line + "\n";
    EXPECT_EQ(noted, "") << log();
  }
}

// The launcher runs the installation as the unit starts it, and ends it
// as systemd stops the unit (SIGTERM to the launcher alone): every server
// program logs its orderly end, and the launcher ends with success.
TEST_F(OwnService, TheUnitsLauncherStartsTheServerProgramsAndItsStopEndsThemInOrder) {
  const std::string unit = unit_for(dir(), bin());
  ASSERT_EQ(setting(unit, "KillMode"), "mixed") << "the stop goes to the launcher alone";
  ASSERT_EQ(setting(unit, "Environment"), "kvxcfg=" + dir().string());
  plat::Process launcher;
  ASSERT_EQ(launcher.spawn(setting(unit, "ExecStart"), {}), 0);
  ASSERT_TRUE(wait_until([&] { return each_started(1); }, 60)) << log();
  ASSERT_EQ(::kill(launcher.pid(), SIGTERM), 0);
  int code = -1;
  ASSERT_EQ(launcher.wait(60000, code), 0) << log();
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(each_ended()) << log();
  EXPECT_TRUE(stopped() && none_runs());
}

// Whether a process runs the program `name` of the tree under `prefix`.
bool runs_from(const fs::path& prefix, const std::string& name) {
  std::error_code ec;
  const fs::path program = prefix / "bin" / name;
  for (auto it = fs::directory_iterator("/proc", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code link_ec;
    if (fs::read_symlink(it->path() / "exe", link_ec) == program) return true;
  }
  return false;
}

// The build installed into an empty prefix as the README says, and the
// unit's ExecStart in that tree: its launcher boots the installation that
// kvxdbini made from the build, the server programs that run are the
// installed tree's, and a user logs on to the server with the installed
// command line. The installation names no build's directory, so it
// survives the move of its programs.
TEST_F(OwnService, TheInstalledTreeRunsTheServerThroughTheUnitAndTakesALogon) {
  const fs::path prefix = dir() / "opt" / "dispersa";
  ASSERT_EQ(run_tool(std::string(KVX_CMAKE) + " --install " + KVX_BUILD_DIR + " --prefix " + prefix.string() +
                     " >/dev/null"),
            0)
      << msg_test::read_file(dir() / "tool.out");
  const std::string shipped = setting(msg_test::read_file(KVX_UNIT_FILE), "ExecStart");
  ASSERT_EQ(shipped, "/opt/dispersa/bin/kvxmachine") << "the unit runs the installed tree";
  plat::Process launcher;
  ASSERT_EQ(launcher.spawn((prefix / "bin" / "kvxmachine").string(), {}), 0);
  ASSERT_TRUE(wait_until([&] { return each_started(1); }, 60)) << log();
  for (const char* program : {"kvxsagnt", "kvxrhmn", "kvxschd", "kvxcmps"})
    EXPECT_TRUE(runs_from(prefix, program)) << program << " of the installed tree";

  const fs::path out = dir() / "svr.out";
  plat::Process qlon;
  int rc = -1;
  ASSERT_EQ(qlon.spawn((prefix / "bin" / "kvxqlonrun").string(), {out.string(), "SVR"}), 0);
  ASSERT_EQ(qlon.wait(120000, rc), 0);
  EXPECT_EQ(rc, 0) << msg_test::read_file(out) << log();
  EXPECT_TRUE(has(msg_test::read_file(out), std::string("Connected to the server ") + kServer + "."))
      << msg_test::read_file(out);

  ASSERT_EQ(::kill(launcher.pid(), SIGTERM), 0);
  int code = -1;
  ASSERT_EQ(launcher.wait(60000, code), 0) << log();
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(each_ended()) << log();
  EXPECT_TRUE(wait_until([] { return stopped() && none_runs(); }, 30));
}

}  // namespace

// The road of one install request through the system's real programs: a
// server installation whose own target is its agent; a change file built
// from a profile with BLD and catalogued with its stored file; INST through
// the command line's library entry (kvxqlonrun); the request handler main
// kvxrhmn with its processing task kvxrhpt, the scheduler kvxschd and the
// agent's change-management process kvxcmps running as processes of their
// own. The agent takes its work with 'RR', installs through kvxcmi and
// reports with 'PR'; the report passes the scheduler to the processing
// task, and LSCM shows the change file installed and active. A road that
// succeeds leaves no warning or error in the log, and work given while the
// agent waits for it is taken at once. Killed from outside, the request
// handler and its task start again and the install still completes once.
// A second installation on the host, an agent machine of the server, runs
// its own kvxcmps against it: install, inventory, verification, remove;
// once with the agent opening its session itself, once started by its
// service program for the server's call; and its own command line sends
// and retrieves files through the server's connection server. A snapshot
// package's update pass runs on the agent after its objects, and a machine
// recorded, installed on by hand and packaged by the snapshot passes is
// reproduced by its change file.
//
// One test per process: ctest runs each test in its own process.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mora/co/tests/msg_testenv.h"
#include "mora/db/db_rc.h"
#include "mora/db/db_trgtab.h"
#include "mora/sw/sw.h"
#include "platform/install.h"
#include "outside/kvxrb/kvxrb.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/shell/shell.h"
#include "platform/test_install.h"
#include "platform/test_scale.h"
#include "snapshot/tests/system_machine.h"
#include "tests/road.h"
#include "tests/support/agent_machine.h"
#include "tests/support/gui_workstation.h"
#include "tests/support/kill_loop.h"
#include "tests/support/program_dir.h"
#include "tests/support/rb_blocks.h"
#include "tests/support/test_clock.h"
#include "tests/support/road_server.h"

namespace {

namespace fs = std::filesystem;
using road::has;
using road::Program;
using road::Ran;
using road::wait_until;

constexpr const char* kServer = "ROADSRV";
constexpr const char* kCf = "ROAD.EDITOR.REF.1";
constexpr const char* kCliUser = "ROADCLI";
constexpr const char* kCliPwd = "road-pw1";
constexpr const char* kCatUser = "ROADCAT";

// What the kill loop's installs left of one request: the driver runs the
// agent started for it and the state each run that ended left in its slot
// (the test driver's KVXTCMI_RUNS and KVXTCMI_ENDS lines), and what LSCM
// says of its change file on the server.
struct InstallOutcome {
  uint32_t request = 0;              // its number
  int started = 0;                   // driver runs begun
  std::vector<std::string> ends;     // "<dsst> <dsact>" of each run that ended
  bool cm_installed = false;         // "INSTALLED REMOVABLY, ACTIVE", last request "Install Successful"
};

// The promises the outcome of `r` breaks, one line each: an install that
// ran to its end twice, a request whose driver never ran, a driver that
// ended otherwise than complete (998, no recall: 4) while the server's CM
// status shows the change file installed. A run that ended
// unseen (the agent killed in the moment after the driver's last save and
// before its line) leaves nothing to compare and breaks nothing.
std::vector<std::string> broken_promises(const InstallOutcome& r) {
  std::vector<std::string> broken;
  const std::string which = "request " + std::to_string(r.request) + ": ";
  if (r.ends.size() > 1) broken.push_back(which + "installed " + std::to_string(r.ends.size()) + " times");
  if (r.started == 0) broken.push_back(which + "its driver never ran");
  if (!r.cm_installed) broken.push_back(which + "the server's CM status does not show it installed");
  for (const std::string& end : r.ends)
    if (end != "998 4" && r.cm_installed)
      broken.push_back(which + "the agent ended it with " + end + " and the server shows it installed");
  return broken;
}

// The request numbers of the lines of a driver-run file (KVXTCMI_RUNS,
// KVXTCMI_ENDS: "<user> <server> <number> [<dsst> <dsact>]"), each with
// the rest of its line.
std::vector<std::pair<uint32_t, std::string>> driver_lines(const fs::path& file) {
  std::vector<std::pair<uint32_t, std::string>> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string user, server, rest;
    uint32_t number = 0;
    if (!(words >> user >> server >> number)) continue;
    std::getline(words >> std::ws, rest);
    lines.emplace_back(number, rest);
  }
  return lines;
}

class InstallRoad : public road_server::RoadServer {
 protected:
  InstallRoad()
      : RoadServer({kServer, "ROADNET", "ROADALL", kCliUser, kCliPwd, "ROADNONE", "ROADLOW", "road-low1"}) {}
  void SetUp() override {
    RoadServer::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(rb_blocks::put_user(ctx_, kCatUser, "", "ROADALL", 3, true, {}), 0);
  }
  void TearDown() override {
    RoadServer::TearDown();
    for (const char* v : {"KVXTCMI_RUNS", "KVXTCMI_ENDS"}) ::unsetenv(v);
  }

  // A change file of one file object, built from its profile with BLD into
  // the repository as `local` and catalogued on the server with its stored
  // file; the object lands on the agent as `target`.
  void build_one(const std::string& cf, const std::string& local, const std::string& content,
                 const std::string& target) {
    const fs::path src = dir() / "src";
    fs::create_directories(src);
    msg_test::write_file(src / (local + ".txt"), content);
    const fs::path prof = dir() / (local + ".prof");
    msg_test::write_file(prof, road::one_file_profile(cf, "A change file of the road", (repos() / local).string(),
                                                      (src / (local + ".txt")).string(), target));
    const Ran bld = qlon({"BLD", prof.string()});
    ASSERT_EQ(bld.rc, 0) << bld.out << log();
    ASSERT_TRUE(fs::exists(repos() / local)) << bld.out << log();
  }

  // The change file of the road.
  void build_and_catalogue() {
    const Ran svr = qlon({"SVR"});
    ASSERT_EQ(svr.rc, 0) << svr.out << log();
    build_one(kCf, "editor.cf", "the road's editor, version 1\n", "/opt/editor/editor.txt");
  }

  void send_to_own_target();

  // The request handler and the scheduler, and the agent started from
  // `programs` (a program directory with a driver missing or replaced).
  void start_agent_from(const test_support::ProgramDir& programs) {
    start_request_handler();
    if (HasFatalFailure()) return;
    const size_t before = scheduler_starts();
    ASSERT_EQ(sched_.start(bin() + "/kvxschd"), 0);
    ASSERT_EQ(agent_.start(programs.program("kvxcmps")), 0);
    ASSERT_NO_FATAL_FAILURE(await_scheduler(before));
  }

  // Whether LSCM shows `cf` installed on the server's own target.
  bool installed(const std::string& cf, Ran* lscm = nullptr) const {
    const Ran r = qlon({"LSCM", cf, "-W", kServer, "-L"});
    if (lscm) *lscm = r;
    return has(r.out, "Status: INSTALLED");
  }

  // Whether the last request of the road's change file on the server's own
  // target is one of `kind` ("Remove", "Uninstall") that has ended, within
  // 120 s; `lscm` gets what LSCM -L showed last.
  bool last_request_ended(const std::string& kind, Ran* lscm) const {
    return wait_until(
        [&] {
          *lscm = qlon({"LSCM", kCf, "-W", kServer, "-L"});
          return has(lscm->out, "Last request: " + kind) && !has(lscm->out, kind + " Requested");
        },
        120);
  }

  // Whether the server counts an agent session of `target` (its own
  // target unless named) as open.
  bool agent_session_open(const char* target = kServer) { return road_server::agent_session_open(ctx_, target); }

  // Whether the agent's session waits for work of `target`.
  bool agent_waits(const char* target = kServer) {
    SW_HANDLE work{};
    if (sw_open(ctx_, &work) != 0) return false;
    bool waits = false;
    if (sw_lock(ctx_, &work) == 0) {
      if (const TGT_CONFIG* t = sw_find_target(ctx_, &work, target)) waits = (t->status_flags & SH_TASK_WAITING) != 0;
      sw_unlock(ctx_, &work);
    }
    sw_close(ctx_, &work);
    return waits;
  }

  // A snapshot package as the post pass makes it: the modification file and
  // a registry difference as FILE_WITH_TOKENS objects in the package
  // directory C:\SHTBXPKG, and the POST-INSTALL line that runs snapupd on
  // them; built with BLD.
  void build_snapshot_package(const std::string& cf, const std::string& local, const std::string& mod) {
    const std::string env_key = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
    const fs::path src = dir() / ("src-" + local);
    fs::create_directories(src);
    msg_test::write_file(src / "SNAPUPD.MOD", mod);
    msg_test::write_file(src / "DELTAREG", "REGEDIT\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Acme]\nName=1=7\neditor\n"
                                           "Count=4=4\n0x0000002a\n\n[HKEY_LOCAL_MACHINE\\" + env_key +
                                           "]\nPATH=1=8\n;C:\\NEW\n\n");
    std::string profile = "CHANGE FILE TYPE: GEN\nGLOBAL NAME: " + cf + "\nDESCRIPTION: A snapshot package\n"
                          "LOCAL NAME: " + (repos() / local).string() + "\nDEFAULT TOKEN: PKG = C:\\SHTBXPKG\n"
                          "DEFAULT TOKEN: C = ,\n"
                          "POST-INSTALL: SNAPUPD.EXE /MOD:$(PKG)\\SNAPUPD.MOD /DRIVE:$(PKG)\n";
    for (const char* name : {"SNAPUPD.MOD", "DELTAREG"})
      profile += "OBJECT:\n  SOURCE NAME: " + (src / name).string() + "\n  TARGET NAME: $(PKG)\\" + name +
                 "\n  TYPE: FILE_WITH_TOKENS\n  ACTION: COPY\n";
    msg_test::write_file(dir() / (local + ".prof"), profile);
    const Ran bld = qlon({"BLD", (dir() / (local + ".prof")).string()});
    ASSERT_EQ(bld.rc, 0) << bld.out << log();
  }

};

TEST_F(InstallRoad, AnInstalledChangeFileEndsInstalledAndActiveOnTheServersOwnAgent) {
  build_and_catalogue();
  if (HasFatalFailure()) return;
  start_server_and_agent();
  if (HasFatalFailure()) return;

  const Ran svr = qlon({"SVR"});
  EXPECT_EQ(svr.rc, 0) << svr.out;
  EXPECT_TRUE(has(svr.out, std::string("Connected to the server ") + kServer + ".")) << svr.out;

  // The agent asks for work and waits for it; the install given meanwhile
  // wakes it: the agent does not sit out its whole wait (60 s).
  ASSERT_TRUE(wait_until([&] { return agent_waits(); }, 60)) << log();
  const auto given = std::chrono::steady_clock::now();

  // The request's id, line by line in its order.
  const Ran inst = qlon({"INST", kCf, "-W", kServer});
  ASSERT_EQ(inst.rc, 0) << inst.out << log();
  size_t at = 0;
  for (const std::string line : {"The request was accepted by the server.", "Request correlator: ROADSRV",
                                 "Request origin: ROADCLI", "Request number: 1", "Request sequence: 0"}) {
    at = inst.out.find(line, at);
    ASSERT_NE(at, std::string::npos) << line << "\n" << inst.out;
  }

  Ran lscm;
  ASSERT_TRUE(wait_until([&] { return installed(kCf, &lscm); }, 120)) << lscm.out << log();
  EXPECT_LT(std::chrono::steady_clock::now() - given, std::chrono::seconds(30)) << log();
  for (const char* line : {"Status: INSTALLED REMOVABLY, ACTIVE", "Last request: Install Successful",
                           "Submitted by: ROADCLI ROADSRV", "Changed: "})
    EXPECT_TRUE(has(lscm.out, line)) << line << "\n" << lscm.out;
  // The agent placed the change file's object on its drive, and the
  // request handler's processing task closed the request with the report.
  EXPECT_EQ(msg_test::read_file(sandbox() / "opt/editor/editor.txt"), "the road's editor, version 1\n") << log();
  EXPECT_TRUE(wait_until([&] { return has(log(), "KVXRQ147I"); }, 30)) << log();

  // The agent ends its session when it stops, and the whole road, from the
  // build to the stop, leaves no warning or error.
  EXPECT_TRUE(agent_session_open());
  agent_.stop();
  EXPECT_FALSE(agent_session_open()) << "the agent's session is ended with 'OF'";
  EXPECT_TRUE(has(log(), "KVXCM675I")) << "the drive table at the agent's start\n" << log();
  const std::string whole = log();
  EXPECT_EQ(whole.find("KVXRQ147I"), whole.rfind("KVXRQ147I")) << "one request completes once\n" << whole;
  const std::vector<std::string> bad = road::warnings_and_errors(log());
  std::string listed;
  for (const std::string& line : bad) listed += line + "\n";
  EXPECT_TRUE(bad.empty()) << listed;
  // The request type's text already ends in "request" ("install request"):
  // no line of the road says it twice.
  EXPECT_FALSE(has(whole, "request request")) << whole;
}

// Names with '*' or '?' are names like any other on the whole road: a tree
// holding star*dir/a.txt and q?.txt (the latter replacing a file of that
// name) is built, installed removably and removed, and the drive is as it
// was before, its neighbours whose names those would match as patterns
// (stardir, starXdir, q1.txt) untouched throughout.
TEST_F(InstallRoad, ATreeWhoseNamesHoldWildcardCharactersIsRemovedByThoseNames) {
  const Ran svr = qlon({"SVR"});
  ASSERT_EQ(svr.rc, 0) << svr.out << log();
  const fs::path src = dir() / "src-wild";
  fs::create_directories(src / "star*dir");
  msg_test::write_file(src / "star*dir" / "a.txt", "new star a\n");
  msg_test::write_file(src / "q?.txt", "new q\n");
  msg_test::write_file(dir() / "wild.prof",
                       "CHANGE FILE TYPE: GEN\nGLOBAL NAME: " + std::string(kCf) +
                           "\nDESCRIPTION: Names with wildcard characters\nLOCAL NAME: " +
                           (repos() / "wild.cf").string() + "\nOBJECT:\n  SOURCE NAME: " + src.string() +
                           "/*\n  TARGET NAME: /opt/wild/*\n  TYPE: FILE\n  ACTION: COPY\n"
                           "  INCLUDE SUBDIRS: YES\n");
  const Ran bld = qlon({"BLD", (dir() / "wild.prof").string()});
  ASSERT_EQ(bld.rc, 0) << bld.out << log();

  const fs::path drive = sandbox() / "opt" / "wild";
  for (const char* d : {"stardir", "starXdir"}) {
    fs::create_directories(drive / d);
    msg_test::write_file(drive / d / "a.txt", std::string(d) + " a\n");
  }
  msg_test::write_file(drive / "q1.txt", "q1\n");
  msg_test::write_file(drive / "q?.txt", "old q\n");
  // Older than its source, so that the copy replaces it.
  fs::last_write_time(drive / "q?.txt", fs::last_write_time(src / "q?.txt") - std::chrono::hours(1));
  const msg_test::Tree before = msg_test::tree_of(drive);

  start_server_and_agent();
  if (HasFatalFailure()) return;
  Ran lscm;
  ASSERT_EQ(qlon({"INST", kCf, "-W", kServer}).rc, 0) << log();
  ASSERT_TRUE(wait_until([&] { return installed(kCf, &lscm); }, 120)) << lscm.out << log();
  EXPECT_TRUE(has(lscm.out, "Status: INSTALLED REMOVABLY")) << lscm.out;
  msg_test::Tree installed_tree = before;
  installed_tree["star*dir"] = "<dir>";
  installed_tree["star*dir/a.txt"] = "new star a\n";
  installed_tree["q?.txt"] = "new q\n";
  EXPECT_EQ(msg_test::tree_of(drive), installed_tree) << log();

  ASSERT_EQ(qlon({"REM", kCf, "-W", kServer}).rc, 0) << log();
  ASSERT_TRUE(last_request_ended("Remove", &lscm)) << lscm.out << log();
  EXPECT_TRUE(has(lscm.out, "Last request: Remove Successful")) << lscm.out << log();
  EXPECT_EQ(msg_test::tree_of(drive), before) << log();
}

// A driver that cannot be started fails its request with the reason: the
// agent, started from a program directory that lacks the uninstall driver,
// installs a change file and is then asked to uninstall it. The request's
// report message names the driver that could not be started, and the CM
// status says that the uninstall failed, the level still installed.
TEST_F(InstallRoad, ADriverThatCannotBeStartedFailsItsRequestWithTheReason) {
  build_and_catalogue();
  if (HasFatalFailure()) return;
  const test_support::ProgramDir programs(test_support::ProgramDir::Missing{"kvxcmu"});
  start_agent_from(programs);
  if (HasFatalFailure()) return;
  const Ran inst = qlon({"INST", kCf, "-W", kServer});
  ASSERT_EQ(inst.rc, 0) << inst.out << log();
  ASSERT_TRUE(wait_until([&] { return installed(kCf); }, 120)) << log();

  const Ran uninst = qlon({"UNINST", "ROAD.EDITOR", "-W", kServer});
  ASSERT_EQ(uninst.rc, 0) << uninst.out << log();
  Ran lscm;
  ASSERT_TRUE(last_request_ended("Uninstall", &lscm)) << lscm.out << log();
  EXPECT_TRUE(has(lscm.out, "Last request: Uninstall Failed")) << lscm.out;
  EXPECT_TRUE(has(lscm.out, "Status: INSTALLED REMOVABLY, ACTIVE")) << lscm.out;
  const Ran target = qlon({"LSRQ", "2", "-W", kServer});
  EXPECT_TRUE(has(target.out, "Status . . . . . . . . . . . . . : FAILED")) << target.out;
  const size_t reason = target.out.find("Report message");
  ASSERT_NE(reason, std::string::npos) << target.out << log();
  const std::string shown = target.out.substr(reason, target.out.find('\n', reason) - reason);
  EXPECT_TRUE(has(shown, "KVXCM085E") && has(shown, "The uninstall driver kvxcmu could not be started")) << shown;
  // Where the uninstall's changes go is said of the request, not of an install.
  const std::string whole = log();
  const size_t asked = whole.find("KVXCM080I");
  ASSERT_NE(asked, std::string::npos) << whole;
  EXPECT_TRUE(has(whole.substr(asked), "KVXCM022I: The changes of the request go to the service area")) << whole;
}

// A driver that ran and failed is not reported as one that could not be
// started: the install driver, here the scripted one, writes a line to its
// standard error and ends with exit code 1; the request fails and its
// report message gives the exit code and that line.
TEST_F(InstallRoad, ADriverThatRanAndFailedGivesItsExitCodeAndWhatItWroteInTheRequest) {
  build_and_catalogue();
  if (HasFatalFailure()) return;
  test_support::ProgramDir programs;
  programs.replace("kvxcmi", "kvxtdrv");
  msg_test::write_file(dir() / "work" / "kvxtdrv.script", "stderr no room left for the editor\nexit 1\n");
  start_agent_from(programs);
  if (HasFatalFailure()) return;
  const Ran inst = qlon({"INST", kCf, "-W", kServer});
  ASSERT_EQ(inst.rc, 0) << inst.out << log();
  Ran listed;
  ASSERT_TRUE(wait_until(
      [&] {
        listed = qlon({"LSRQ", "1", "-W", kServer});
        return has(listed.out, "Status . . . . . . . . . . . . . : FAILED");
      },
      120))
      << listed.out << log();
  const size_t reason = listed.out.find("Report message");
  ASSERT_NE(reason, std::string::npos) << listed.out << log();
  const std::string shown = listed.out.substr(reason, listed.out.find('\n', reason) - reason);
  EXPECT_TRUE(has(shown, "KVXCM690E") && has(shown, "kvxcmi ran and ended with exit code 1")) << shown;
  EXPECT_TRUE(has(shown, "no room left for the editor")) << shown;
  EXPECT_FALSE(has(log(), "KVXCM044E")) << log();
}

// Files sent from the workstation and brought back through the road: a
// send is fetched from its source (the workstation, here the server's own
// agent, whose drive C: is the sandbox) and stored on its destinations.
// SENDF puts a file of no catalog entry on the agent under the name that
// -Y0 gives, and RTRVF brings it back equal to the workstation (fetched
// from the agent, then stored there).
TEST_F(InstallRoad, FilesSentToTheAgentComeBackEqual) {
  build_and_catalogue();
  if (HasFatalFailure()) return;
  start_server_and_agent();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(wait_until([&] { return agent_waits(); }, 60)) << log();

  const std::string text = "first line\nsecond line\n";
  fs::create_directories(sandbox() / "outbox");
  msg_test::write_file(sandbox() / "outbox/notes.txt", text);
  const Ran sendf = qlon({"SENDF", "/outbox/notes.txt", kServer, "-Y0", "/opt/sent/notes.txt"});
  ASSERT_EQ(sendf.rc, 0) << sendf.out << log();
  EXPECT_TRUE(has(sendf.out, "The request was accepted by the server.")) << sendf.out;
  const fs::path placed = sandbox() / "opt/sent/notes.txt";
  ASSERT_TRUE(wait_until([&] { return fs::exists(placed) && msg_test::read_file(placed) == text; }, 120))
      << testing::PrintToString(fs::exists(placed) ? msg_test::read_file(placed) : "(none)") << log();

  // The retrieved file comes to the workstation, here the same agent.
  const fs::path back = sandbox() / "inbox/back.txt";
  const Ran rtrvf = qlon({"RTRVF", "/opt/sent/notes.txt", kServer, "-Y", "/inbox/back.txt"});
  ASSERT_EQ(rtrvf.rc, 0) << rtrvf.out << log();
  ASSERT_TRUE(wait_until([&] { return fs::exists(back) && msg_test::read_file(back) == text; }, 120)) << log();
  EXPECT_TRUE(wait_until([&] { return road::count(log(), "KVXRQ147I") == 2; }, 30)) << log();
  // Each completes as what it was: the send as a send, not as the fetch
  // from the workstation that its transfer begins with.
  const std::string whole = log();
  const size_t sent = whole.find("KVXRQ147I: The send request completed successfully.");
  EXPECT_NE(sent, std::string::npos) << whole;
  EXPECT_NE(whole.find("KVXRQ147I: The retrieve request completed successfully.", sent), std::string::npos) << whole;
}

// An install submitted while the request handler runs and the scheduler
// does not is taken with its request id and a warning that names the
// scheduler (the command's code 519, whose low 8 bits kvxqlonrun exits
// with, not 0); once the scheduler starts, the request runs to its end.
TEST_F(InstallRoad, AnInstallWhileTheSchedulerDoesNotRunIsTakenWithAWarningAndRunsOnceItStarts) {
  build_and_catalogue();
  if (HasFatalFailure()) return;
  start_request_handler();
  if (HasFatalFailure()) return;
  const Ran inst = qlon({"INST", kCf, "-W", kServer});
  EXPECT_EQ(inst.rc, 519 & 0xFF) << inst.out << log();
  const size_t id = inst.out.find("The request was accepted by the server.");
  const size_t warning = inst.out.find("KVXCLD48W: The scheduler is not started on the server");
  ASSERT_NE(id, std::string::npos) << inst.out;
  ASSERT_NE(warning, std::string::npos) << inst.out;
  EXPECT_LT(id, warning) << "the request id first, then the warning";

  ASSERT_EQ(sched_.start(bin() + "/kvxschd"), 0);
  ASSERT_EQ(agent_.start(bin() + "/kvxcmps"), 0);
  EXPECT_TRUE(wait_until([&] { return installed(kCf); }, 120)) << log();
}

#ifdef KVX_TEST_FLAVOUR
// A request whose execution window passes before its target could be
// reached fails with the reason: LSRQ -L names the window that passed, and
// the sense code has its row in the sense-code table. The agent does not
// run; the clock is the installation's fixed clock, in GMT.
TEST_F(InstallRoad, ARequestWhoseWindowPassedFailsSayingSo) {
  ::setenv("TZ", "UTC0", 1);
  ::tzset();
  // The fixed clock starts at a whole minute near the real time, which
  // stamps the log: the report's message is looked up between the two.
  const int64_t start = static_cast<int64_t>(std::time(nullptr)) / 60 * 60;
  ASSERT_EQ(kvx_test::set_clock(dir(), start), 0);
  const time_t end = static_cast<time_t>(start + 300);
  std::tm at{};
  gmtime_r(&end, &at);
  char date[16], time_of_day[8];
  std::strftime(date, sizeof date, "%m/%d/%y", &at);
  std::strftime(time_of_day, sizeof time_of_day, "%H:%M", &at);
  build_and_catalogue();
  if (HasFatalFailure()) return;
  start_request_handler();
  if (HasFatalFailure()) return;
  test_passes::short_passes(dir(), "scheduler");
  const size_t before = scheduler_starts();
  ASSERT_EQ(sched_.start(bin() + "/kvxschd"), 0);
  await_scheduler(before);
  if (HasFatalFailure()) return;
  const Ran inst = qlon({"INST", kCf, "-W", kServer, "-DA", date, "-TA", time_of_day});
  ASSERT_EQ(inst.rc, 0) << inst.out << log();
  ASSERT_TRUE(wait_until([&] { return has(qlon({"LSRQ", "1"}).out, kServer); }, 60)) << log();
  ASSERT_EQ(kvx_test::set_clock(dir(), start + 600), 0);
  Ran listed;
  ASSERT_TRUE(wait_until([&] { return has((listed = qlon({"LSRQ", "1", "-W", kServer})).out, "FAILED"); }, 120))
      << listed.out << log();
  EXPECT_TRUE(has(listed.out, "SNA sense  . . . . . . . . . . . : 0838:0009")) << listed.out;
  EXPECT_TRUE(has(listed.out, "Error level  . . . . . . . . . . : 8")) << "the sense code's row\n" << listed.out;
  EXPECT_FALSE(has(log(), "KVXRQ022E")) << log();
  const size_t reason = listed.out.find("Report message");
  ASSERT_NE(reason, std::string::npos) << listed.out << log();
  const std::string shown = listed.out.substr(reason, listed.out.find('\n', reason) - reason);
  EXPECT_TRUE(has(shown, "KVXSH261E") && has(shown, "The install request is failed: its execution window passed"))
      << shown;
  ::unsetenv("TZ");
  ::tzset();
}
#endif

#ifdef KVX_TEST_FLAVOUR
// A command line on the server's machine in another zone than the server
// (the server 16 hours ahead): a request's submission and default schedule
// are the server's local time, not the command line's.
TEST_F(InstallRoad, ARequestsTimesAreTheServersLocalTimeWhateverTheCommandLinesZone) {
  const int64_t start = static_cast<int64_t>(std::time(nullptr)) / 60 * 60;
  ASSERT_EQ(kvx_test::set_clock(dir(), start), 0);
  build_and_catalogue();
  if (HasFatalFailure()) return;
  ::setenv("TZ", "<+14>-14", 1);
  start_request_handler();
  if (HasFatalFailure()) return;
  ::setenv("TZ", "<-02>2", 1);
  const Ran inst = qlon({"INST", kCf, "-W", kServer});
  ASSERT_EQ(inst.rc & 0xFF, 519 & 0xFF) << inst.out << log();
  const time_t server_local = static_cast<time_t>(start + 14 * 3600);
  std::tm at{};
  gmtime_r(&server_local, &at);
  char shown[32];
  std::strftime(shown, sizeof shown, "%m/%d/%y %H:%M:%S", &at);
  Ran listed;
  ASSERT_TRUE(wait_until([&] { return has((listed = qlon({"LSRQ", "1", "-L"})).out, "INSTALL"); }, 60))
      << listed.out << log();
  EXPECT_TRUE(has(listed.out, std::string("Date and time  . . . . . . . . . : ") + shown)) << shown << "\n"
                                                                                          << listed.out;
  EXPECT_TRUE(has(listed.out, std::string("Scheduled date and time  . . . . : ") + shown)) << shown << "\n"
                                                                                          << listed.out;
  ::unsetenv("TZ");
}
#endif

#ifdef KVX_TEST_FLAVOUR
// A command line on another machine (a client installation that records a
// zone 2 hours behind UTC and runs in it) talking over TCP/IP to a server
// 14 hours ahead: the recurrence UPDRQ -ST stops ends at the server's now,
// on the server's day, not on the command line's.
TEST_F(InstallRoad, ARemoteCommandLineStopsARecurrenceAtTheServersNowNotItsOwn) {
  constexpr int64_t kNow = 1781553600;  // 2026-06-15 20:00 UTC: 06/16/26 10:00 at the server
  constexpr const char* kWorkstation = "ROADWS";
  ASSERT_EQ(kvx_test::set_clock(dir(), kNow), 0);
  ::setenv("TZ", "<+14>-14", 1);
  start_server_and_agent();
  if (HasFatalFailure()) return;
  const Ran inv = qlon({"INV", "-W", kServer, "-D", "12/31/30", "-T", "09:30", "-RW", "1", "-ED", "12/31/35"});
  ASSERT_EQ(inv.rc, 0) << inv.out << log();
  const std::string ends = "Recursion ends . . . . . . . . . : ";
  ASSERT_TRUE(wait_until([&] { return has(qlon({"LSRQ", "1", "-A", "-L"}).out, ends + "12/31/35"); }, 30))
      << qlon({"LSRQ", "1", "-A", "-L"}).out << log();
  const Ran added = qlon({"ADDTG", kWorkstation, "-S", kWorkstation});
  ASSERT_EQ(added.rc, 0) << added.out << log();

  kvxtest::GuiWorkstation workstation;
  workstation.make(kWorkstation, kServer, "127.0.0.1", own_port());
  if (HasFatalFailure()) return;
  const std::string ini = kvx_test::platform_ini(workstation.dir()).string();
  ASSERT_EQ(kvx_test::set_clock(workstation.dir(), kNow), 0);
  ASSERT_EQ(plat::profile_set(ini, "server", "zone", "<-02>2"), 0);
  ASSERT_EQ(plat::profile_set(ini, "server", "zone from tz", "yes"), 0);
  ::setenv("TZ", "<-02>2", 1);
  Ran stopped;
  workstation.as_installation([&] { stopped = road::qlon(workstation.dir(), {"UPDRQ", "1", "-ST"}); });
  ::setenv("TZ", "<+14>-14", 1);
  ASSERT_EQ(stopped.rc, 0) << stopped.out << log() << workstation.log();
  Ran listed;
  EXPECT_TRUE(wait_until([&] { return has((listed = qlon({"LSRQ", "1", "-A", "-L"})).out, ends + "06/16/26"); }, 30))
      << listed.out << log();
  EXPECT_FALSE(has(listed.out, ends + "06/15/26")) << listed.out;
  ::unsetenv("TZ");
}
#endif

// LSRQ -Q on a real server: the requests taken while the request handler
// does not run wait on its input queue, and each is listed with its id,
// type, object, status and targets, and with -L its starting mode (a
// request submitted held starts manually) and its application; -RT keeps
// one type, and a status option does not go with -Q. Once the request
// handler has taken them the queues are empty, and LSRQ lists the requests
// from its database with the same type and starting mode.
TEST_F(InstallRoad, TheRequestHandlersQueuesListEachWaitingRequestAsItWasSubmitted) {
  build_and_catalogue();
  if (HasFatalFailure()) return;
  constexpr int kQueuedNoHandler = 333 & 0xFF;  // the low 8 bits kvxqlonrun exits with
  ASSERT_EQ(qlon({"INST", kCf, "-W", kServer}).rc, kQueuedNoHandler) << log();
  ASSERT_EQ(qlon({"SEND", kCf, kServer, "-Q"}).rc, kQueuedNoHandler) << log();

  const Ran both = qlon({"LSRQ", "-Q", "-L"});
  ASSERT_EQ(both.rc, 0) << both.out;
  const size_t send_at = both.out.find("Request identifier . . . . . . . : ROADSRV ROADCLI 2 0");
  ASSERT_NE(send_at, std::string::npos) << both.out;
  const std::string install = both.out.substr(0, send_at), send = both.out.substr(send_at);
  struct Entry {
    const std::string& shown;
    std::vector<std::string> lines;
  } const entries[] = {
      {install,
       {"Request identifier . . . . . . . : ROADSRV ROADCLI 1 0", "Request type . . . . . . . . . . : INSTALL",
        "Object name  . . . . . . . . . . : ROAD.EDITOR.REF.1", "Status . . . . . . . . . . . . . : NOT STARTED",
        "Targets  . . . . . . . . . . . . : ROADSRV", "Starting mode  . . . . . . . . . : AUTOMATIC",
        "Application identifier . . . . . : CLI"}},
      {send,
       {"Request type . . . . . . . . . . : SEND", "Object name  . . . . . . . . . . : ROAD.EDITOR.REF.1",
        "Targets  . . . . . . . . . . . . : ROADSRV", "Starting mode  . . . . . . . . . : MANUAL"}},
  };
  for (const Entry& e : entries)
    for (const std::string& line : e.lines) EXPECT_TRUE(has(e.shown, line + "\n")) << line << "\n" << both.out;

  const Ran sends = qlon({"LSRQ", "-Q", "-RT", "SEND"});
  EXPECT_TRUE(has(sends.out, "ROADSRV ROADCLI 2 0")) << sends.out;
  EXPECT_FALSE(has(sends.out, "ROADSRV ROADCLI 1 0")) << sends.out;
  const Ran refused = qlon({"LSRQ", "-Q", "-CS"});
  EXPECT_EQ(refused.rc, 481 & 0xFF) << refused.out;
  EXPECT_TRUE(has(refused.out, "KVXCLC81E")) << refused.out;

  start_request_handler();
  if (HasFatalFailure()) return;
  Ran queues;
  EXPECT_TRUE(wait_until(
      [&] {
        queues = qlon({"LSRQ", "-Q"});
        return has(queues.out, "No request waits in the request handler's queues.");
      },
      60))
      << queues.out << log();
  const Ran held = qlon({"LSRQ", "2", "-L"});
  EXPECT_TRUE(has(held.out, "Request type . . . . . . . . . . : SEND\n")) << held.out;
  EXPECT_TRUE(has(held.out, "Starting mode  . . . . . . . . . : MANUAL\n")) << held.out;
}

// A catalogued change file sent to the server's own target: the send
// fetches it from the workstation, the server's own agent, which reads it
// where the catalogue names it in the installation's repository (not on
// its drive C:), and stores it on the destination, the same agent. The send
// completes without an error, and the repository's own file keeps its
// bytes.
void InstallRoad::send_to_own_target() {
  build_and_catalogue();
  if (HasFatalFailure()) return;
  const std::string bytes = msg_test::read_file(repos() / "editor.cf");
  ASSERT_FALSE(bytes.empty());
  start_server_and_agent();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(wait_until([&] { return agent_waits(); }, 60)) << log();
  const Ran send = qlon({"SEND", kCf, kServer});
  ASSERT_EQ(send.rc, 0) << send.out << log();
  ASSERT_TRUE(wait_until([&] { return has(log(), "KVXRQ147I") || has(log(), "KVXRQ148I"); }, 120)) << log();
  const std::string whole = log();
  EXPECT_TRUE(has(whole, "KVXRQ147I: The send request completed successfully.")) << whole;
  for (const std::string& line : road::warnings_and_errors(whole))
    EXPECT_EQ(line.find("E: "), std::string::npos) << line;
  EXPECT_EQ(msg_test::read_file(repos() / "editor.cf"), bytes) << "the repository's file is what it was";
}

// With drive C: a sandbox the file lands there under its catalogue name.
TEST_F(InstallRoad, AChangeFileSentToTheServersOwnTargetArrivesOnItsDriveWithItsBytes) {
  send_to_own_target();
  if (HasFatalFailure()) return;
  const fs::path stored = repos() / "editor.cf";
  EXPECT_EQ(msg_test::read_file(sandbox() / stored.relative_path()), msg_test::read_file(stored)) << log();
}

// With drive C: at "/", as on a machine without a drive table, the store's
// name is the repository's own file: it is taken as stored, not refused as
// a file that exists already (089E:0001), and not received onto itself.
TEST_F(InstallRoad, AChangeFileSentToTheServersOwnTargetOnADriveAtTheRootIsTheStoredFileItself) {
  msg_test::write_file(dir() / ".platform" / "platform.ini", "[drives]\nC=/\n");
  send_to_own_target();
}

// The request handler killed from outside while an install goes: its
// processing task killed before the request comes (the main starts another
// at once), then the main itself killed while the request is on its way (its
// task dies with it) and started again. The request completes once, with
// its file's bytes, and the request handler never stops on its own.
TEST_F(InstallRoad, AnInstallCompletesOnceWhenTheRequestHandlerAndItsTaskAreKilled) {
  build_and_catalogue();
  if (HasFatalFailure()) return;
  start_server_and_agent();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(wait_until([&] { return agent_waits(); }, 60)) << log();

  const pid_t first_task = road::child_of(rhmn_.pid(), "kvxrhpt");
  ASSERT_GT(first_task, 0);
  ASSERT_EQ(::kill(first_task, SIGKILL), 0);
  pid_t task = -1;
  ASSERT_TRUE(wait_until(
      [&] {
        task = road::child_of(rhmn_.pid(), "kvxrhpt");
        return task > 0 && task != first_task;
      },
      10))
      << log();

  const Ran inst = qlon({"INST", kCf, "-W", kServer});
  ASSERT_EQ(inst.rc, 0) << inst.out << log();
  rhmn_.kill();
  EXPECT_TRUE(wait_until([&] { return road::ended(task); }, 1)) << "the task ends with its main";
  ASSERT_EQ(rhmn_.start(bin() + "/kvxrhmn"), 0);

  Ran lscm;
  ASSERT_TRUE(wait_until([&] { return installed(kCf, &lscm); }, 120)) << lscm.out << log();
  EXPECT_EQ(msg_test::read_file(sandbox() / "opt/editor/editor.txt"), "the road's editor, version 1\n") << log();
  EXPECT_TRUE(wait_until([&] { return has(log(), "KVXRQ147I"); }, 30)) << log();
  const std::string l = log();
  // Scheduled once and installed once on the agent.
  EXPECT_EQ(road::count(l, "KVXSH058I"), 1u) << l;
  EXPECT_EQ(road::count(l, "KVXCM051I"), 1u) << l;
  EXPECT_EQ(road::count(l, "KVXRQ211W"), 1u) << l;
  EXPECT_EQ(road::count(l, "KVXRQ004E"), 0u) << l;
  EXPECT_TRUE(rhmn_.running());
}

// An install whose entry the processing task cannot read (the test
// build's fault, for request 1): the request handler sets it aside after
// the task ended on it five times, says why, and goes on: the next install
// completes. LSRQ -Q lists the entry set aside, and DELRQ deletes it.
TEST_F(InstallRoad, AnInstallThatEndsTheProcessingTaskEveryTimeIsSetAsideListedAndDeleted) {
#ifndef KVX_TEST_FLAVOUR
  GTEST_SKIP() << "the fault KVX_RHPT_FAIL_READ is in the test build only";
#endif
  build_and_catalogue();
  if (HasFatalFailure()) return;
  build_one("ROAD.NEXT.REF.1", "next.cf", "the next one\n", "/opt/next/next.txt");
  if (HasFatalFailure()) return;
  ::setenv("KVX_RHPT_FAIL_READ", "1", 1);
  start_server_and_agent();
  ::unsetenv("KVX_RHPT_FAIL_READ");
  if (HasFatalFailure()) return;
  const Ran poison = qlon({"INST", kCf, "-W", kServer});
  ASSERT_EQ(poison.rc, 0) << poison.out << log();
  ASSERT_TRUE(has(poison.out, "Request number: 1")) << poison.out;
  ASSERT_TRUE(wait_until([&] { return has(log(), "KVXRQ215E"); }, 120)) << log();
  EXPECT_TRUE(has(log(), "(the last time: exit code ")) << log();
  EXPECT_TRUE(has(log(), "RELRQ 1 tries it again, DELRQ 1 deletes it.")) << log();

  const Ran next = qlon({"INST", "ROAD.NEXT.REF.1", "-W", kServer});
  ASSERT_EQ(next.rc, 0) << next.out << log();
  Ran lscm;
  EXPECT_TRUE(wait_until([&] { return installed("ROAD.NEXT.REF.1", &lscm); }, 120)) << lscm.out << log();
  EXPECT_EQ(msg_test::read_file(sandbox() / "opt/next/next.txt"), "the next one\n");

  const Ran queues = qlon({"LSRQ", "-Q"});
  EXPECT_TRUE(has(queues.out, "ROADSRV ROADCLI 1 0")) << queues.out;
  EXPECT_TRUE(has(queues.out, kCf)) << queues.out;
  EXPECT_TRUE(has(queues.out, ", set aside after 5 ends of the processing task in a row; see KVXRQ215E in the "
                                "message log"))
      << queues.out;
  const Ran del = qlon({"DELRQ", "1", "-F"});
  EXPECT_EQ(del.rc, 0) << del.out << log();
  EXPECT_TRUE(wait_until([&] { return has(log(), "KVXRQ217I"); }, 60)) << log();
  Ran after;
  EXPECT_TRUE(wait_until(
      [&] {
        after = qlon({"LSRQ", "-Q"});
        return has(after.out, "No request waits in the request handler's queues.");
      },
      30))
      << after.out;
  EXPECT_FALSE(installed(kCf)) << "never installed";
  const std::string l = log();
  EXPECT_EQ(road::count(l, "KVXRQ212E"), 0u) << l;
  EXPECT_TRUE(rhmn_.running()) << l;
}

// The road under kills: change files are installed one after another while
// a driver kills one of the road's four programs at a random moment and
// starts it again (the processing task is started again by its main). Every
// request the server took ends installed and active once, every file has
// its source's bytes, and no program ends on its own. The agent runs the
// install driver through the test driver, which counts each request's runs
// and notes the state each run that ended left in its slot: a request
// installed twice, or one whose driver ended otherwise than the server's
// CM status says, fails the loop.
TEST_F(InstallRoad, EveryAcceptedInstallEndsOnceWhileTheRoadsProgramsAreKilled) {
  constexpr int kFiles = 6;
  const Ran svr = qlon({"SVR"});
  ASSERT_EQ(svr.rc, 0) << svr.out << log();
  auto cf = [](int i) { return "ROAD.APP" + std::to_string(i) + ".REF.1"; };
  auto content = [](int i) { return "application " + std::to_string(i) + ", version 1\n"; };
  auto target = [](int i) { return "/opt/app" + std::to_string(i) + "/app.txt"; };
  for (int i = 0; i < kFiles; ++i) {
    build_one(cf(i), "app" + std::to_string(i) + ".cf", content(i), target(i));
    if (HasFatalFailure()) return;
  }
  test_support::ProgramDir programs;
  programs.replace("kvxcmi", "kvxtcmi");
  const fs::path runs = dir() / "driver.runs", ends = dir() / "driver.ends";
  ::setenv("KVXTCMI_RUNS", runs.c_str(), 1);
  ::setenv("KVXTCMI_ENDS", ends.c_str(), 1);
  const std::string agent = programs.program("kvxcmps");
  start_request_handler();
  if (HasFatalFailure()) return;
  ASSERT_EQ(sched_.start(bin() + "/kvxschd"), 0);
  ASSERT_EQ(agent_.start(agent), 0);

  kill_loop::KillLoop loop;
  using Clock = std::chrono::steady_clock;
  const int rounds = plat::test_rounds(50);
  const auto end = Clock::now() + plat::test_budget(std::chrono::seconds(90));
  int submitted = 0;
  std::vector<uint32_t> requests;  // of cf(i), in order
  const auto submit = [&] {
    // Taken, with a warning while a killed scheduler starts again.
    const Ran inst = qlon({"INST", cf(submitted), "-W", kServer});
    ASSERT_TRUE(inst.taken()) << inst.out << log();
    const size_t at = inst.out.find("Request number: ");
    ASSERT_NE(at, std::string::npos) << inst.out;
    requests.push_back(static_cast<uint32_t>(std::stoul(inst.out.substr(at + 16))));
    ++submitted;
  };
  for (int round = 0; round < rounds && Clock::now() < end; ++round) {
    if (round % 3 == 0 && submitted < kFiles) {
      submit();
      if (HasFatalFailure()) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(loop.pick(300, 2500)));
    // The processing task at any moment, however soon after its start: a
    // kill from outside is no failure of its start, and an element is set
    // aside only once it ended the task five times in a row.
    const pid_t task = road::child_of(rhmn_.pid(), "kvxrhpt");
    int which = loop.pick(0, 3);
    if (which == 3 && task <= 0) which = 0;
    switch (which) {
      case 0:
        rhmn_.kill();
        ASSERT_EQ(rhmn_.start(bin() + "/kvxrhmn"), 0);
        loop.killed("kvxrhmn");
        break;
      case 1:
        sched_.kill();
        ASSERT_EQ(sched_.start(bin() + "/kvxschd"), 0);
        loop.killed("kvxschd");
        break;
      case 2:
        agent_.kill();
        ASSERT_EQ(agent_.start(agent), 0);
        loop.killed("kvxcmps");
        break;
      default:
        ASSERT_EQ(::kill(task, SIGKILL), 0);
        loop.killed("kvxrhpt");
        break;
    }
  }
  while (submitted < kFiles) {
    submit();
    if (HasFatalFailure()) return;
  }
  loop.report();

  std::vector<InstallOutcome> outcomes;
  for (int i = 0; i < kFiles; ++i) {
    Ran lscm;
    ASSERT_TRUE(wait_until([&] { return installed(cf(i), &lscm); }, 240)) << cf(i) << "\n" << lscm.out << log();
    outcomes.push_back({requests[i], 0, {},
                        has(lscm.out, "Status: INSTALLED REMOVABLY, ACTIVE") &&
                            has(lscm.out, "Last request: Install Successful")});
    EXPECT_EQ(msg_test::read_file(sandbox() / target(i).substr(1)), content(i));
  }
  // The agent stops before the runs are counted: a run that began after
  // the last install was reported would still count.
  EXPECT_TRUE(agent_.running()) << "the agent ended on its own\n" << log();
  agent_.stop();
  for (InstallOutcome& o : outcomes) {
    for (const auto& [number, rest] : driver_lines(runs)) o.started += number == o.request;
    for (const auto& [number, rest] : driver_lines(ends))
      if (number == o.request) o.ends.push_back(rest);
    for (const std::string& broken : broken_promises(o))
      ADD_FAILURE() << broken << "\n" << msg_test::read_file(runs) << msg_test::read_file(ends);
  }
  const std::string l = log();
  EXPECT_EQ(road::count(l, "KVXRQ004E"), 0u) << l;
  EXPECT_EQ(road::count(l, "KVXRQ212E"), 0u) << l;
  EXPECT_EQ(road::count(l, "KVXRQ215E"), 0u) << l;
  for (Program* p : {&rhmn_, &sched_}) EXPECT_TRUE(p->running()) << "no program ended on its own\n" << l;
}

// The loop's oracle on outcomes made up to break each promise once, beside
// the outcome of a request done right once and one whose last run ended
// unseen.
TEST(InstallLoopOracle, EachBrokenPromiseIsNamedAndAWholeInstallBreaksNone) {
  const struct {
    const char* what;
    InstallOutcome outcome;
    std::vector<std::string> broken;
  } cases[] = {
      {"installed once", {3, 1, {"998 4"}, true}, {}},
      {"killed in its first run, installed by its second", {3, 2, {"998 4"}, true}, {}},
      {"its one run ended unseen", {3, 1, {}, true}, {}},
      {"an install done twice", {3, 2, {"998 4", "998 4"}, true}, {"request 3: installed 2 times"}},
      {"reported installed with no driver run", {3, 0, {}, true}, {"request 3: its driver never ran"}},
      {"the driver failed it, the server shows it installed",
       {3, 1, {"999 4"}, true},
       {"request 3: the agent ended it with 999 4 and the server shows it installed"}},
      {"never installed", {3, 1, {"998 4"}, false}, {"request 3: the server's CM status does not show it installed"}},
  };
  for (const auto& c : cases) EXPECT_EQ(broken_promises(c.outcome), c.broken) << c.what;
}

// A snapshot package on the road: its modification file and registry
// difference are objects with tokens of a change file whose POST-INSTALL
// line runs snapupd on the agent (whose drive C: is the sandbox, with its
// Windows directory and system files). The agent's token substitution
// leaves the tools' own path variables alone, snapupd edits the files and
// the registry, and LSCM shows the change file installed; a modification
// file that fails makes the install fail.
TEST_F(InstallRoad, ASnapshotPackagesUpdatePassRunsAfterItsObjectsArePlaced) {
  const Ran svr = qlon({"SVR"});
  ASSERT_EQ(svr.rc, 0) << svr.out << log();
  msg_test::write_file(dir() / ".platform" / "platform.ini",
                       "[drives]\nC=" + sandbox().string() + "\n[system]\nwindir=C:\\WINDOWS\n");
  fs::create_directories(sandbox() / "WINDOWS");
  msg_test::write_file(sandbox() / "CONFIG.SYS", "FILES=30\nDEVICE=C:\\DOS\\HIMEM.SYS\n");
  msg_test::write_file(sandbox() / "AUTOEXEC.BAT", "@ECHO OFF\nPATH C:\\DOS;C:\\WINDOWS\n");
  msg_test::write_file(sandbox() / "WINDOWS" / "NOTES.TXT", "first\nold line\n");
  const std::string env_key = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
  ASSERT_EQ(plat::reg_create_key(plat::kHiveLocalMachine, env_key), 0);
  ASSERT_EQ(plat::reg_set_string(plat::kHiveLocalMachine, env_key, "Path", "C:\\WINDOWS"), 0);
  const auto build = [&](const std::string& cf, const std::string& local, const std::string& mod) {
    build_snapshot_package(cf, local, mod);
  };
  build("ROAD.SNAP.REF.1", "snap.cf",
        "[CONFIG.SYS]\nInsertCommand(DEVICE,HIMEM.SYS,BOTTOM)\nDEVICE=$(WINDIR)\\HIMEM.SYS\n"
        "[AUTOEXEC.BAT]\nInsertToken(PATH,,RIGHT)\nC:\\TOOLS\n"
        "[$(WINDIR)\\NOTES.TXT]\nAddLine(BOTTOM)\nREM A$(COMMA)B IN $(WINDIR)\nDeleteLine()\nold line\n");
  if (HasFatalFailure()) return;
  build("ROAD.SNAPBAD.REF.1", "snapbad.cf",
        "[CONFIG.SYS]\nInsertCommand(DEVICE,HIMEM.SYS,BOTTOM)\nDEVICE=C:\\NEW\\EMM386.EXE\n");
  if (HasFatalFailure()) return;
  start_server_and_agent();
  if (HasFatalFailure()) return;

  const Ran inst = qlon({"INST", "ROAD.SNAP.REF.1", "-W", kServer});
  ASSERT_EQ(inst.rc, 0) << inst.out << log();
  Ran lscm;
  ASSERT_TRUE(wait_until([&] { return installed("ROAD.SNAP.REF.1", &lscm); }, 120)) << lscm.out << log();
  EXPECT_TRUE(has(lscm.out, "Last request: Install Successful")) << lscm.out;
  EXPECT_EQ(msg_test::read_file(sandbox() / "CONFIG.SYS"), "FILES=30\nDEVICE=C:\\WINDOWS\\HIMEM.SYS\n");
  EXPECT_EQ(msg_test::read_file(sandbox() / "CONFIG.QBK"), "FILES=30\nDEVICE=C:\\DOS\\HIMEM.SYS\n");
  EXPECT_EQ(msg_test::read_file(sandbox() / "AUTOEXEC.BAT"), "@ECHO OFF\nPATH C:\\DOS;C:\\WINDOWS;C:\\TOOLS\n");
  EXPECT_EQ(msg_test::read_file(sandbox() / "AUTOEXEC.QBK"), "@ECHO OFF\nPATH C:\\DOS;C:\\WINDOWS\n");
  EXPECT_EQ(msg_test::read_file(sandbox() / "WINDOWS" / "NOTES.TXT"), "first\nREM A,B IN C:\\WINDOWS\n");
  std::string text;
  EXPECT_EQ(plat::reg_query_string(plat::kHiveLocalMachine, "SOFTWARE\\Acme", "Name", text), 0);
  EXPECT_EQ(text, "editor");
  EXPECT_EQ(plat::reg_query_string(plat::kHiveLocalMachine, env_key, "PATH", text), 0);
  EXPECT_EQ(text, "C:\\WINDOWS;C:\\NEW");

  const Ran bad = qlon({"INST", "ROAD.SNAPBAD.REF.1", "-W", kServer});
  ASSERT_EQ(bad.rc, 0) << bad.out << log();
  ASSERT_TRUE(wait_until([&] {
    lscm = qlon({"LSCM", "ROAD.SNAPBAD.REF.1", "-W", kServer, "-L"});
    return has(lscm.out, "Last request: Install Failed");
  }, 120)) << lscm.out << log();
  EXPECT_FALSE(has(lscm.out, "Status: INSTALLED")) << lscm.out;
  EXPECT_EQ(msg_test::read_file(sandbox() / "CONFIG.SYS"), "FILES=30\nDEVICE=C:\\WINDOWS\\HIMEM.SYS\n")
      << "the failing statement changed nothing";
  // The agent runs its programs in its FILE PATH.
  const std::string updlog = msg_test::read_file(data() / "snapupd.log");
  EXPECT_TRUE(has(updlog, "(E) Syntax error in the .MOD file. The sub-command 'EMM386.EXE' does not match a valid command"))
      << updlog;
  EXPECT_TRUE(has(updlog, "(E) Shotbox failed returning 59")) << updlog;
}

// The same modification file of profile, group, shell and file statements
// as the update pass's own test, installed as a snapshot package on the
// server's own agent with Program Manager's stand-in running: the same
// machine.
TEST_F(InstallRoad, ASnapshotPackagesSystemStatementsGiveTheSameMachine) {
  const Ran svr = qlon({"SVR"});
  ASSERT_EQ(svr.rc, 0) << svr.out << log();
  const fs::path d = dir() / "d";
  fs::create_directories(d);
  msg_test::write_file(dir() / ".platform" / "platform.ini", snap_system::platform_ini(sandbox(), d));
  snap_system::lay_machine(sandbox());
  build_snapshot_package("ROAD.SNAPSYS.REF.1", "snapsys.cf", snap_system::kMod);
  if (HasFatalFailure()) return;
  progman_test::Running progman;
  ASSERT_TRUE(progman.ready());
  start_server_and_agent();
  if (HasFatalFailure()) return;
  const Ran inst = qlon({"INST", "ROAD.SNAPSYS.REF.1", "-W", kServer});
  ASSERT_EQ(inst.rc, 0) << inst.out << log();
  Ran lscm;
  ASSERT_TRUE(wait_until([&] { return installed("ROAD.SNAPSYS.REF.1", &lscm); }, 120))
      << lscm.out << log() << msg_test::read_file(data() / "snapupd.log");
  EXPECT_TRUE(has(lscm.out, "Last request: Install Successful")) << lscm.out;
  snap_system::expect_machine(sandbox(), d);
}

// Every registry key below `key` with its values, in a stable order; the
// road's own key (the agent's last reboot report) left out.
std::string hive_text(const std::string& key) {
  if (key == "SYSTEM\\CurrentControlSet\\Control\\Quillon") return "";
  std::string out = "[" + key + "]\n";
  std::vector<plat::RegValue> values;
  plat::reg_enum_values(plat::kHiveLocalMachine, key, values);
  std::vector<std::string> lines;
  for (const plat::RegValue& v : values)
    lines.push_back(v.name + "=" + std::to_string(v.type) + ":" + std::string(v.data.begin(), v.data.end()));
  std::sort(lines.begin(), lines.end());
  for (const std::string& l : lines) out += l + "\n";
  std::vector<std::string> subkeys;
  plat::reg_enum_keys(plat::kHiveLocalMachine, key, subkeys);
  std::sort(subkeys.begin(), subkeys.end());
  for (const std::string& sub : subkeys) out += hive_text(key + "\\" + sub);
  return out;
}

// The drive tree without the snapshot tools' own files: the product
// directory (work files, log, profile), the package directory (whose files
// the agent gives the target's values), the update pass's backups and the
// locks of its INI writes.
std::string drive_tree(const fs::path& c) {
  const auto ends = [](const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
  };
  return snap_system::tree(c, [&](const std::string& rel) {
    return rel == "QLON" || rel == "ACME.EDITOR.V1" || ends(rel, ".QBK") || ends(rel, ".lock");
  });
}

// The road of a machine packaged by the snapshot passes: snappre records
// the server's own machine (drive C: a sandbox, NT 4.0's shell folders), an
// install by hand changes files, INI files, CONFIG.SYS, AUTOEXEC.BAT, the
// registry and the desktop, and snappost writes the package, which BLD
// builds and catalogues. Put back to its state before the install, the
// machine takes the change file from INST on its own agent and then equals
// the state the install left. On NT 3.51 the desktop is Program Manager's:
// a group the install made comes back as the group of the same items.
class SnapshotRoad : public InstallRoad {
 protected:
  // The road over the shell's folders (NT 4.0), or over Program Manager's
  // groups (NT 3.51, its stand-in running), whose group "Acme" the install
  // by hand makes.
  void package_and_reproduce(bool program_manager) {
    const Ran svr = qlon({"SVR"});
    ASSERT_EQ(svr.rc, 0) << svr.out << log();
    const fs::path c = sandbox();
    msg_test::write_file(dir() / ".platform" / "platform.ini",
                         "[drives]\nC=" + c.string() + "\n[system]\nwindir=C:\\WINDOWS\n" +
                             (program_manager ? "windows=NT 3.51\n" : "") +
                         "[folders]\nDESKTOP=C:\\WINDOWS\\Desktop\nSTARTMNU=C:\\WINDOWS\\Start Menu\n");
    snap_system::put(c / "WINDOWS/WIN.INI", "[windows]\nload=CLOCK.EXE\nspooler=yes\n");
    snap_system::put(c / "WINDOWS/SYSTEM.INI", "[boot]\nshell=explorer.exe\n[386Enh]\ndevice=*vpicd\n");
    snap_system::put(c / "CONFIG.SYS", "FILES=30\nDEVICE=C:\\DOS\\HIMEM.SYS\n");
    snap_system::put(c / "AUTOEXEC.BAT", "@ECHO OFF\nPATH C:\\DOS;C:\\WINDOWS\n");
    fs::create_directories(c / "WINDOWS/Desktop");
    plat::shell::ShellLink clock;
    clock.target = "C:\\WINDOWS\\CLOCK.EXE";
    ASSERT_EQ(plat::shell::save_link((c / "WINDOWS/Desktop/Clock.lnk").string(), clock), 0);
    fs::create_directories(c / "WINDOWS/Start Menu/Programs");
    snap_system::put(c / "QLON/SYSLEVEL.SVC", "level");
    // The default configuration would leave out all of C: ($(PROD) is "C:").
    snap_system::put(c / "QLON/SHTBX.INI", "[FILESTOEXCLUDEINWINDOWSNT]\nC:\\QLON\n"
                                           "[FILESTOMONITORINWINDOWSNT]\n$(WINDIR)\\*.INI\nC:\\CONFIG.SYS\n"
                                           "C:\\AUTOEXEC.BAT\n");
    const std::string env_key = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
    ASSERT_EQ(plat::reg_create_key(plat::kHiveLocalMachine, env_key), 0);
    ASSERT_EQ(plat::reg_set_string(plat::kHiveLocalMachine, env_key, "PATH", "C:\\WINDOWS"), 0);
    // NT 3.51's Program Manager with the group it came with.
    std::optional<progman_test::Running> progman;
    if (program_manager) {
      snap_system::put(c / "WINDOWS/PROGMAN.INI", "[Settings]\nWindow=0 0 640 480 1\n");
      progman.emplace();
      ASSERT_TRUE(progman->ready());
      ASSERT_EQ(progman_test::execute("[CreateGroup(Main)][AddItem(C:\\WINDOWS\\CLOCK.EXE,Clock,,0,-1,-1,C:\\WINDOWS,0,0)]"),
                0);
    }
    const fs::path before = dir() / "before", hive = dir() / ".platform/registry/HKLM";
    fs::create_directories(before);
    fs::copy(c, before / "c", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::copy_file(hive, before / "HKLM");
    // The passes log beside themselves: copies of their own.
    fs::create_directories(dir() / "snapbin");
    for (const char* program : {"snappre", "snappost"}) fs::copy_file(bin() + "/" + program, dir() / "snapbin" / program);
    const auto run_pass = [&](const std::string& words) {
      return run_tool("cd " + (c / "QLON").string() + " && PATH=" + (c / "QLON").string() + ":$PATH " +
                      (dir() / "snapbin").string() + "/" + words);
    };
    const auto tool_log = [&] {
      return msg_test::read_file(dir() / "tool.out") + msg_test::read_file(dir() / "snapbin/SHTBX.LOG");
    };
    ASSERT_EQ(run_pass("snappre"), 0) << tool_log();

    // The install by hand.
    snap_system::put(c / "EDITOR/EDIT.EXE", "the editor\n");
    snap_system::put(c / "EDITOR/READ,ME.TXT", "read me\n");
    snap_system::put(c / "WINDOWS/NEW.INI", "[Editor]\nFont=Courier\n");
    snap_system::put(c / "WINDOWS/WIN.INI", "[windows]\nload=CLOCK.EXE EDIT.EXE\nspooler=yes\n\n[Editor]\nTabs=4\n");
    snap_system::put(c / "WINDOWS/SYSTEM.INI", "[boot]\nshell=explorer.exe\n[386Enh]\ndevice=EDIT.386\ndevice=*vpicd\n");
    snap_system::put(c / "AUTOEXEC.BAT", "SET EDITOR=C:\\EDITOR\n@ECHO OFF\nPATH C:\\DOS;C:\\WINDOWS;C:\\EDITOR\n");
    snap_system::put(c / "CONFIG.SYS", "FILES=30\nDEVICE=C:\\DOS\\HIMEM.SYS\nDEVICE=C:\\EDITOR\\EDIT.SYS\n");
    const std::string acme = "SOFTWARE\\Acme\\Editor";
    ASSERT_EQ(plat::reg_create_key(plat::kHiveLocalMachine, acme), 0);
    const auto bytes = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
    ASSERT_EQ(plat::reg_set_value(plat::kHiveLocalMachine, acme, "", plat::kRegSz, bytes(std::string("editor\0", 7))), 0);
    ASSERT_EQ(plat::reg_set_value(plat::kHiveLocalMachine, acme, "Home", plat::kRegExpandSz,
                                  bytes(std::string("%SystemRoot%\\EDITOR\0", 20))),
              0);
    ASSERT_EQ(plat::reg_set_value(plat::kHiveLocalMachine, acme, "Key", plat::kRegBinary, bytes("\x01\xab")), 0);
    ASSERT_EQ(plat::reg_set_value(plat::kHiveLocalMachine, acme, "Tabs", plat::kRegDword, bytes(std::string("\x04\0\0\0", 4))), 0);
    ASSERT_EQ(plat::reg_set_value(plat::kHiveLocalMachine, acme, "Files", plat::kRegMultiSz,
                                  bytes(std::string("a.txt\0b.txt\0\0", 13))),
              0);
    ASSERT_EQ(plat::reg_set_string(plat::kHiveLocalMachine, env_key, "PATH", "C:\\WINDOWS;C:\\EDITOR"), 0);
    if (program_manager) {
      ASSERT_EQ(progman_test::execute("[CreateGroup(Acme)][AddItem(C:\\EDITOR\\EDIT.EXE,Editor,,0,-1,-1,C:\\EDITOR,0,0)]"
                                      "[AddItem(C:\\EDITOR\\EDIT.EXE /R,Viewer,,0,-1,-1,C:\\EDITOR,0,0)]"
                                      "[AddItem(\"C:\\EDITOR\\READ,ME.TXT\",Read Me,,0,-1,-1,C:\\EDITOR,0,0)]"),
                0);
    } else {
      fs::create_directories(c / "WINDOWS/Start Menu/Programs/Acme");
      ASSERT_EQ(plat::shell::save_link((c / "WINDOWS/Start Menu/Programs/Acme/Editor.lnk").string(),
                                       {"C:\\EDITOR\\EDIT.EXE", "", "C:\\EDITOR", "Edits files", "C:\\EDITOR\\EDIT.EXE", 0, 0, 10}),
                0);
      fs::create_directories(c / "WINDOWS/Desktop/Editor Files");
    }

    ASSERT_EQ(run_pass("snappost /NAME:ACME.EDITOR.V1 /LEVEL:200 /VERSION:3 /PROFILE:C:\\\\QLON\\\\ACME.PRO"), 0)
        << tool_log();
    const std::string object = "\nOBJECT:\nSOURCE NAME:        ";
    const auto section = [&](const std::string& source, const std::string& target, const char* type) {
      return object + (c / source).string() + "\nTARGET NAME:        " + target + "\nTYPE:               " + type +
             "\nACTION:             COPY\n";
    };
    const std::string profile = msg_test::read_file(c / "QLON/ACME.PRO");
    const std::string mod = msg_test::read_file(c / "ACME.EDITOR.V1/SNAPUPD.MOD");
    if (program_manager) {
      EXPECT_TRUE(has(mod, "[PROGMAN.INI]\nCreateGroup(Acme)\nAddGroupItem(Acme,")) << mod;
      EXPECT_EQ(road::count(mod, "AddGroupItem(Acme,"), 3u) << mod;
    } else {
      EXPECT_EQ(profile,
              "GLOBAL NAME:      ACME.EDITOR.V1.REF.200.3\nDESCRIPTION:      ACME.EDITOR.V1\n"
              "CHANGE FILE TYPE: GEN\nCOMPRESSION TYPE: NONE\n\n"
              "POST-INSTALL:  SNAPUPD.EXE /MOD:$(EDITORV1)\\ACME.EDITOR.V1\\SNAPUPD.MOD /DRIVE:$(EDITORV1)\n\n"
              "DEFAULT TOKEN:  EDITORV1=C:\nDEFAULT TOKEN:  STARTMNU=C:\\WINDOWS\\Start Menu\n"
              "DEFAULT TOKEN:  DESKTOP=C:\\WINDOWS\\Desktop\nDEFAULT TOKEN:  WINSYSDIR=C:\\WINDOWS\\SYSTEM\n"
              "DEFAULT TOKEN:  WINDIR=C:\\WINDOWS\nDEFAULT TOKEN:  PROD=C:\nDEFAULT TOKEN:  BOOT=C:\n"
              "DEFAULT TOKEN:  C=,\n\n" +
                  section("EDITOR/EDIT.EXE", "$(PROD)\\EDITOR\\EDIT.EXE", "FILE") +
                  section("EDITOR/READ,ME.TXT", "$(PROD)\\EDITOR\\READ$(C)ME.TXT", "FILE") +
                  section("WINDOWS/NEW.INI", "$(WINDIR)\\NEW.INI", "FILE") +
                  section("ACME.EDITOR.V1/DELTAREG", "$(EDITORV1)\\ACME.EDITOR.V1\\DELTAREG", "FILE_WITH_TOKENS") +
                  section("ACME.EDITOR.V1/SNAPUPD.MOD", "$(EDITORV1)\\ACME.EDITOR.V1\\SNAPUPD.MOD", "FILE_WITH_TOKENS"))
        << mod;
    }
    const Ran bld = qlon({"BLD", (c / "QLON/ACME.PRO").string()});
    ASSERT_EQ(bld.rc, 0) << bld.out << log();
    const Ran ls = qlon({"LS", "ACME.EDITOR.V1.*"});
    EXPECT_TRUE(has(ls.out, "ACME.EDITOR.V1.REF.200.3")) << ls.out;

    const std::string kept_tree = drive_tree(c), kept_hive = hive_text("SOFTWARE") + hive_text("SYSTEM");
    const std::string kept_group = program_manager ? progman_test::request("Acme") : "";
    if (program_manager) {
      ASSERT_EQ(road::count(kept_group, "\r\n"), 4u) << "the group and its three items\n" << kept_group;
    }
    // Program Manager takes its groups from their files when it starts.
    if (progman) progman->stop();
    fs::remove_all(c);
    fs::copy(before / "c", c, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::copy_file(before / "HKLM", hive, fs::copy_options::overwrite_existing);
    ASSERT_NE(drive_tree(c), kept_tree);
    if (program_manager) {
      progman.reset();
      progman.emplace();
      ASSERT_TRUE(progman->ready());
    }

    start_server_and_agent();
    if (HasFatalFailure()) return;
    const Ran inst = qlon({"INST", "ACME.EDITOR.V1.REF.200.3", "-W", kServer});
    ASSERT_EQ(inst.rc, 0) << inst.out << log();
    Ran lscm;
    ASSERT_TRUE(wait_until([&] { return installed("ACME.EDITOR.V1.REF.200.3", &lscm); }, 120))
        << lscm.out << log() << msg_test::read_file(data() / "snapupd.log");
    EXPECT_EQ(drive_tree(c), kept_tree) << msg_test::read_file(data() / "snapupd.log");
    EXPECT_EQ(hive_text("SOFTWARE") + hive_text("SYSTEM"), kept_hive);
    if (program_manager) {
      EXPECT_EQ(progman_test::request("Acme"), kept_group);
    }
  }
};

TEST_F(SnapshotRoad, AMachinePackagedByTheSnapshotPassesIsReproducedByItsChangeFile) { package_and_reproduce(false); }

TEST_F(SnapshotRoad, ProgramManagersGroupsPackagedByTheSnapshotPassesAreReproduced) { package_and_reproduce(true); }

// The road to an agent machine: a second installation on the same host
// whose configuration is an agent's (CLIENT) with server ROADSRV as its
// first SERVER entry, set up as a user sets up a new agent machine (its
// target password and kvxdbini's record of itself, nothing of its
// server's). Its own kvxcmps opens its session with ROADSRV over TCP/IP,
// proven as target ROADAGT by its address, and takes an install, an
// inventory, a verification and a remove through the command line on the
// server.
class AgentMachineRoad : public InstallRoad {
 protected:
  static constexpr const char* kAgent = "ROADAGT";

  void SetUp() override {
    InstallRoad::SetUp();
    if (HasFatalFailure()) return;
    // The administrator of this road is a super user: it authorizes
    // change files for targets too.
    ASSERT_EQ(rb_blocks::put_profile(ctx_, "ROADALL", {3, 3, 7, 3, 3, 3, 0, 1, 1}), 0x2004) << "rewritten";
    // The agent's installation; the test process stays in the server's.
    machine_.make(kAgent, kServer, own_port(), dir());
  }
  void TearDown() override {
    service_.stop();
    remote_.stop();
    InstallRoad::TearDown();
    machine_.reset();
  }

  fs::path agent_dir() const { return machine_.dir(); }
  fs::path agent_data() const { return machine_.data(); }
  fs::path agent_sandbox() const { return machine_.sandbox(); }
  std::string agent_log() const { return machine_.log(); }
  std::string in_agent() const { return machine_.env(); }
  int start_agent() { return machine_.start_agent(remote_); }

  // A command on the agent's target; it succeeds.
  void run_on_agent(const std::vector<std::string>& words) {
    const Ran r = qlon(words);
    ASSERT_EQ(r.rc, 0) << r.out << log();
  }
  // A command of the agent machine's own command line, which reaches the
  // server through its connection server.
  Ran agent_qlon(const std::vector<std::string>& words) const {
    ::setenv("kvxcfg", agent_dir().c_str(), 1);
    Ran r = road::qlon(agent_dir(), words);
    ::setenv("kvxcfg", dir().c_str(), 1);
    return r;
  }
  // Waits until the agent's log holds `message` `n` times.
  bool agent_logged(const std::string& message, size_t n = 1) const {
    return wait_until([&] { return road::count(agent_log(), message) >= n; }, 120);
  }
  // Whether a TCP connection to `address`:`port` is taken (and closed again).
  static bool answers_at(const char* address, const std::string& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
    ::inet_pton(AF_INET, address, &in.sin_addr);
    const bool taken = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) == 0;
    if (fd >= 0) ::close(fd);
    return taken;
  }

  // A command on the agent's target, then LSCM -L of the change file until
  // it shows `shown` (what it showed last in `lscm`).
  void until_lscm_shows(const std::vector<std::string>& words, const std::string& shown, Ran* lscm) {
    run_on_agent(words);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(wait_until(
        [&] {
          *lscm = qlon({"LSCM", kCf, "-W", kAgent, "-L"});
          return has(lscm->out, shown);
        },
        120))
        << words[0] << "\n" << lscm->out << log() << agent_log();
  }

  // The change file installed on the agent machine through the command
  // line on the server, its inventory taken and its CM status verified,
  // then removed: LSCM follows, and the agent's drive changes and is
  // restored.
  void install_inventory_verify_remove() {
    run_on_agent({"AUTH", kCf, "-W", kAgent});
    Ran lscm;
    until_lscm_shows({"INST", kCf, "-W", kAgent}, "Status: INSTALLED", &lscm);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(has(lscm.out, "Last request: Install Successful")) << lscm.out;
    EXPECT_EQ(msg_test::read_file(agent_sandbox() / "opt/editor/editor.txt"), "the road's editor, version 1\n")
        << agent_log();
    EXPECT_FALSE(fs::exists(sandbox() / "opt/editor/editor.txt")) << "nothing lands on the server's own drive";

    run_on_agent({"INV", "-W", kAgent});
    EXPECT_TRUE(agent_logged("KVXCM152I")) << agent_log();
    run_on_agent({"VERCM", kCf, "-W", kAgent});
    EXPECT_TRUE(agent_logged("KVXCM501I")) << agent_log();

    run_on_agent({"REM", kCf, "-W", kAgent});
    ASSERT_TRUE(wait_until(
        [&] {
          lscm = qlon({"LSCM", kCf, "-W", kAgent, "-L"});
          return has(lscm.out, "Last request: Remove Successful");
        },
        120))
        << lscm.out << log() << agent_log();
    EXPECT_FALSE(fs::exists(agent_sandbox() / "opt/editor/editor.txt")) << "the remove restores the agent's drive";
  }

  // The server and an agent machine that it calls: nothing of the agent
  // runs but its service program kvxsagnt, which takes the calls at the
  // agent machine's loopback address, 127.0.0.2, and the server's TCP/IP
  // PORT; the target is defined with its host and its password.
  void start_server_calling_the_agent_machine() {
  build_and_catalogue();
  if (HasFatalFailure()) return;
  std::ofstream(agent_dir() / ".platform" / "platform.ini", std::ios::app)
      << "[kvxsagnt]\nlisten = 127.0.0.2:" << own_port() << "\n";
  ASSERT_EQ(service_.start("/usr/bin/env", {"kvxcfg=" + agent_dir().string(), bin() + "/kvxsagnt", "X"}), 0);
  ASSERT_TRUE(wait_until([&] { return answers_at("127.0.0.2", own_port()); }, 30)) << "the service takes calls";
  start_request_handler();
  if (HasFatalFailure()) return;
  run_on_agent({"ADDTG", kAgent, "-S", "AGTNET", "-M", "PUSH", "-TP", "TCP:127.0.0.2", "-X", "agent-pw"});
  if (HasFatalFailure()) return;
  // Past its start-up before a command submits: a request submitted
  // earlier is answered that the scheduler is not started (KVXCLD48W).
  const size_t before = scheduler_starts();
  ASSERT_EQ(sched_.start(bin() + "/kvxschd"), 0);
  ASSERT_NO_FATAL_FAILURE(await_scheduler(before));
  }

  // Stopping `program` (the agent, or the service that started it) ends the
  // agent's session on the server ('OF'; the server's wait for the agent's
  // 'RR' may have to run out first), and neither log holds a warning or an
  // error.
  void ends_its_session_when_stopped(Program& program) {
    const std::string ended = std::string("DACA session with client ") + kAgent + " has ended";
    const size_t ended_before = road::count(log(), ended);
    program.stop();
    EXPECT_TRUE(wait_until([&] { return road::count(log(), ended) > ended_before; }, 90)) << log() << agent_log();
    for (const std::string& l : {log(), agent_log()}) {
      std::string listed;
      for (const std::string& line : road::warnings_and_errors(l)) listed += line + "\n";
      EXPECT_TRUE(listed.empty()) << listed;
    }
  }

  road_server::AgentMachine machine_;
  Program remote_, service_;
};

TEST_F(AgentMachineRoad, TheAgentOfAnotherInstallationInstallsVerifiesAndRemovesWhatTheServerSends) {
  build_and_catalogue();
  if (HasFatalFailure()) return;
  start_request_handler();
  if (HasFatalFailure()) return;
  // The agent machine's target at the address its connections come from.
  run_on_agent({"ADDTG", kAgent, "-S", "AGTNET", "-M", "PUSH", "-TP", "TCP:127.0.0.1"});
  if (HasFatalFailure()) return;
  ASSERT_EQ(sched_.start(bin() + "/kvxschd"), 0);
  // The agent starts once the connection server listens: an agent that
  // finds no server searches again only a minute later (KVXCM004W).
  ASSERT_TRUE(wait_until([&] { return own_port_listening(); }, 60)) << log();
  ASSERT_EQ(start_agent(), 0);

  // The agent starts on a database that has no record of its server.
  ASSERT_TRUE(wait_until([&] { return has(agent_log(), "KVXCM653I"); }, 60)) << agent_log();
  EXPECT_FALSE(has(agent_log(), "KVXDB035E")) << agent_log();
  // Its session is open before work is given: a target with work and no
  // session would be called, and this one's address is the server's own.
  ASSERT_TRUE(wait_until([&] { return agent_session_open(kAgent); }, 60)) << log() << agent_log();

  install_inventory_verify_remove();
  if (HasFatalFailure()) return;

  // The server took the agent's session as the agent's (proven by its
  // address, no password asked), and the agent ends it with 'OF' when it
  // stops; neither side logged a warning or an error on the whole road.
  EXPECT_TRUE(has(log(), std::string("A session with client ") + kAgent + " (DACA) has started.")) << log();
  ends_its_session_when_stopped(remote_);
}

// The server calls the agent machine: nothing of the agent runs but its
// service program kvxsagnt, which takes the server's calls at its own
// loopback address (the agent machine's, 127.0.0.2) and the port that the
// server's TCP/IP PORT names, since ADDTG gives the target a host and no
// port. The call's 28-byte trigger makes the service start kvxcmps, which
// opens its session on the connection the server called on. The target
// password is given too: once the called session ends, the agent opens
// its next one itself, from the host's first loopback address, and proves
// itself with 'PW'.
TEST_F(AgentMachineRoad, TheServersCallStartsTheAgentMachinesAgentThroughItsServiceProgram) {
  start_server_calling_the_agent_machine();
  if (HasFatalFailure()) return;
  EXPECT_LT(road::child_of(service_.pid(), "kvxcmps"), 0) << "no agent runs before the server calls";

  install_inventory_verify_remove();
  if (HasFatalFailure()) return;

  // The agent that did the work is the service's child, started for the call.
  EXPECT_GT(road::child_of(service_.pid(), "kvxcmps"), 0) << agent_log();
  EXPECT_TRUE(has(log(), std::string("A session with client ") + kAgent + " (DACA) has started.")) << log();
  ends_its_session_when_stopped(service_);
}

// The transfers named from the agent machine's own command line, a client
// of the server through its connection server: SENDF of a file on the
// agent machine's drive to the agent machine under another name, RTRVF of
// it back beside it. The names are that machine's own, and both files
// come out with the bytes they went in with, as on the local road.
TEST_F(AgentMachineRoad, TransfersNamedOnTheAgentMachineComeBackEqualThroughTheConnectionServer) {
  start_request_handler();
  if (HasFatalFailure()) return;
  run_on_agent({"ADDTG", kAgent, "-S", "AGTNET", "-M", "PUSH", "-TP", "TCP:127.0.0.1"});
  if (HasFatalFailure()) return;
  ASSERT_EQ(sched_.start(bin() + "/kvxschd"), 0);
  ASSERT_EQ(start_agent(), 0);
  ASSERT_TRUE(wait_until([&] { return has(agent_log(), "KVXCM653I"); }, 60)) << agent_log();

  const std::string text = "first line\nsecond line\n";
  fs::create_directories(agent_sandbox() / "outbox");
  msg_test::write_file(agent_sandbox() / "outbox/notes.txt", text);
  const Ran svr = agent_qlon({"SVR"});
  ASSERT_EQ(svr.rc, 0) << svr.out << log();
  EXPECT_TRUE(has(svr.out, std::string("Connected to the server ") + kServer + ".")) << svr.out;
  const Ran sendf = agent_qlon({"SENDF", "/outbox/notes.txt", kAgent, "-Y0", "/opt/sent/notes.txt"});
  ASSERT_EQ(sendf.rc, 0) << sendf.out << log();
  EXPECT_TRUE(has(sendf.out, "The request was accepted by the server.")) << sendf.out;
  const fs::path placed = agent_sandbox() / "opt/sent/notes.txt";
  ASSERT_TRUE(wait_until([&] { return fs::exists(placed) && msg_test::read_file(placed) == text; }, 120))
      << log() << agent_log();

  const fs::path back = agent_sandbox() / "inbox/back.txt";
  const Ran rtrvf = agent_qlon({"RTRVF", "/opt/sent/notes.txt", kAgent, "-Y", "/inbox/back.txt"});
  ASSERT_EQ(rtrvf.rc, 0) << rtrvf.out << log();
  ASSERT_TRUE(wait_until([&] { return fs::exists(back) && msg_test::read_file(back) == text; }, 120))
      << log() << agent_log();
  EXPECT_TRUE(wait_until([&] { return road::count(log(), "KVXRQ147I") == 2; }, 30)) << log();
  EXPECT_FALSE(fs::exists(sandbox() / "opt/sent/notes.txt")) << "nothing lands on the server's own drive";
  EXPECT_TRUE(has(log(), std::string("A session with client ") + kAgent + " (CLI) has started.")) << log();
  for (const std::string& l : {log(), agent_log()}) {
    std::string listed;
    for (const std::string& line : road::warnings_and_errors(l)) listed += line + "\n";
    EXPECT_TRUE(listed.empty()) << listed;
  }
}


// Work given to the session of an agent that was killed while its 'RR'
// waited goes into a dead connection: the target is called again at the
// scheduler's next scan, not after its retry time, and the new agent that
// the call starts does the work.
TEST_F(AgentMachineRoad, WorkAnsweredToTheSessionOfAKilledAgentIsCalledAgainAtTheNextScan) {
  start_server_calling_the_agent_machine();
  if (HasFatalFailure()) return;
  run_on_agent({"INV", "-W", kAgent});
  ASSERT_TRUE(agent_logged("KVXCM152I")) << log() << agent_log();
  ASSERT_TRUE(wait_until([&] { return agent_waits(kAgent); }, 90)) << log() << agent_log();
  const pid_t agent = road::child_of(service_.pid(), "kvxcmps");
  ASSERT_GT(agent, 0) << agent_log();
  ASSERT_EQ(::kill(agent, SIGKILL), 0);
  ASSERT_TRUE(wait_until([&] { return !fs::exists("/proc/" + std::to_string(agent)); }, 10));
  run_on_agent({"INV", "-W", kAgent});
  EXPECT_TRUE(agent_logged("KVXCM152I", 2)) << log() << agent_log();
}

// A target whose calls all fail: nothing answers at its address
// (KVXRX100W), or its agent machine answers but no TLS session can be set
// up with it, the trust missing (KVXCO451E). Each call counts against the
// request it could not deliver; after MAX ATTEMPTS calls the request fails
// with the reason, which LSRQ -L shows in its report message, and LSCM -L
// shows the install not attempted and the change file available again
// instead of an installation in progress. Short retries: DACA RETRY TIME
// 1 s, MAX ATTEMPTS 2.
class UnreachableTargetRoad : public AgentMachineRoad {
 protected:
  UnreachableTargetRoad() { more_config_ = "DACA RETRY TIME: 1\nMAX ATTEMPTS: 2\n"; }

  // INST to the agent's target fails after two calls, each of which logged
  // `message` once; the report message shows it with `words`. With `late`,
  // a call may end with that message instead: under TLS 1.3 the calling
  // side's handshake ends before the called side has judged its
  // certificate, and a call that wrote its start trigger first learns of
  // the refusal only when it reads again (not yet mended); the first call
  // still names the refusal.
  void install_fails_after_two_calls(const std::string& message, const std::string& words,
                                     const std::string& late = "") {
    const Ran inst = qlon({"INST", kCf, "-W", kAgent});
    ASSERT_EQ(inst.rc, 0) << inst.out << log();
    const size_t number_at = inst.out.find("Request number: ");
    ASSERT_NE(number_at, std::string::npos) << inst.out;
    const std::string number = inst.out.substr(number_at + 16, inst.out.find('\n', number_at) - number_at - 16);
    Ran listed;
    ASSERT_TRUE(wait_until([&] { return has((listed = qlon({"LSRQ", number, "-W", kAgent})).out, "FAILED"); }, 120))
        << listed.out << log();
    // The lines whose message it is, not those that quote it.
    size_t calls = 0, named = 0;
    std::istringstream lines(log());
    for (std::string line; std::getline(lines, line);) {
      const size_t at = line.find("KVX");
      if (at == std::string::npos) continue;
      if (line.compare(at, 10, message + ":") == 0) ++calls, ++named;
      else if (!late.empty() && line.compare(at, 10, late + ":") == 0) ++calls;
    }
    EXPECT_EQ(calls, 2u) << "one call per attempt, no more\n" << log();
    EXPECT_GE(named, 1u) << log();
    const Ran lscm = qlon({"LSCM", kCf, "-W", kAgent, "-L"});
    EXPECT_TRUE(has(lscm.out, "Status: AVAILABLE") && has(lscm.out, "Last request: Install Not attempted")) << lscm.out;
    EXPECT_TRUE(has(listed.out, "Error level  . . . . . . . . . . : 8")) << "the sense code's row\n" << listed.out;
    EXPECT_FALSE(has(log(), "KVXRQ022E")) << log();
    const size_t reason = listed.out.find("Report message");
    ASSERT_NE(reason, std::string::npos) << listed.out << log();
    const std::string shown = listed.out.substr(reason, listed.out.find('\n', reason) - reason);
    EXPECT_TRUE(has(shown, "KVXSH341E") &&
                has(shown, std::string("target ") + kAgent + " could not be reached in 2 calls"))
        << shown;
    EXPECT_TRUE((has(shown, message) && has(shown, words)) || (!late.empty() && has(shown, late))) << shown;
  }
};

TEST_F(UnreachableTargetRoad, ARequestForATargetNothingAnswersFailsAfterItsCallsWithTheReason) {
  build_and_catalogue();
  if (HasFatalFailure()) return;
  start_request_handler();
  if (HasFatalFailure()) return;
  test_passes::short_passes(dir(), "scheduler");
  // Nothing listens at 127.0.0.3.
  run_on_agent({"ADDTG", kAgent, "-S", "AGTNET", "-M", "PUSH", "-TP", "TCP:127.0.0.3", "-X", "agent-pw"});
  if (HasFatalFailure()) return;
  const size_t before = scheduler_starts();
  ASSERT_EQ(sched_.start(bin() + "/kvxschd"), 0);
  ASSERT_NO_FATAL_FAILURE(await_scheduler(before));
  install_fails_after_two_calls("KVXRX100W", "nothing answers at its address");
}

TEST_F(UnreachableTargetRoad, ARequestForATargetWithoutTheTlsTrustFailsAfterItsCallsWithTheReason) {
  // The agent machine gets an identity of its own, which the server does
  // not trust.
  for (const char* f : {"own.pem", "own.key"}) fs::remove(agent_dir() / "tls" / f);
  ASSERT_EQ(std::system(("kvxcfg=" + agent_dir().string() + " " + bin() + "/kvxdbini >/dev/null 2>&1").c_str()), 0);
  test_passes::short_passes(dir(), "scheduler");
  start_server_calling_the_agent_machine();
  if (HasFatalFailure()) return;
  install_fails_after_two_calls("KVXCO451E", "No TLS session could be set up with 127.0.0.2", "KVXRX162W");
}

class IdleAgentMachineRoad : public AgentMachineRoad {
 protected:
  IdleAgentMachineRoad() { more_config_ = "DACA IDLE TIME: 10\n"; }
};

// An agent machine that the server calls, on a server that ends an idle
// agent's session after 10 s: once the called session ends, the agent
// opens its next session itself from the host's own address and proves its
// target with its password, so that the server never refuses it as
// unproven; its sessions are opened again after paced pauses, not in a
// loop; and an agent that is killed is reaped by the service at once.
TEST_F(IdleAgentMachineRoad, APushedAgentStaysProvenPacesItsSessionsAndIsReapedWhenKilled) {
  KVX_NEEDS_TEST_BUILD("short work wait of the agent ([agent] work wait seconds)");
  start_server_calling_the_agent_machine();
  if (HasFatalFailure()) return;
  Ran lscm;
  until_lscm_shows({"INST", kCf, "-W", kAgent}, "Status: INSTALLED", &lscm);
  if (HasFatalFailure()) return;

  // The called session ends idle; the agent's own sessions follow, each
  // proven, each ended idle again after 10 s.
  const std::string started = std::string("A session with client ") + kAgent + " (DACA) has started.";
  const size_t sessions_before = road::count(log(), started);
  ASSERT_TRUE(wait_until([&] { return road::count(log(), started) >= sessions_before + 2; }, 90))
      << log() << agent_log();
  std::this_thread::sleep_for(std::chrono::seconds(20));
  EXPECT_EQ(road::count(log(), "KVXRB138E"), 0u) << log();
  EXPECT_LE(road::count(log(), started), sessions_before + 6) << "sessions paced, not reopened in a loop\n" << log();
  EXPECT_LE(road::count(agent_log(), "KVXCM653I"), 12u) << agent_log();

  const pid_t agent = road::child_of(service_.pid(), "kvxcmps");
  ASSERT_GT(agent, 0) << agent_log();
  ASSERT_EQ(::kill(agent, SIGKILL), 0);
  // A zombie keeps its /proc entry until its parent reaps it.
  EXPECT_TRUE(wait_until([&] { return !fs::exists("/proc/" + std::to_string(agent)); }, 10))
      << "the killed agent is reaped, not left a zombie";
}

// The soak of a pushed agent machine: installs and removes one after the
// other, then an idle stretch in which the server ends the agent's idle
// sessions again and again (DACA IDLE TIME 10 s). The server's log stays
// small and no session is refused. The default run makes 2 rounds and
// 30 s idle; KVX_LONG_TESTS=1 makes 20 rounds and 10 minutes idle.
TEST_F(IdleAgentMachineRoad, InstallsRemovesAndIdleTimeLeaveASmallLogAndRefuseNoSession) {
  const bool long_run = plat::long_tests_factor() > 1;
  const int rounds = long_run ? 20 : 2;
  const auto idle = std::chrono::seconds(long_run ? 600 : 30);
  start_server_calling_the_agent_machine();
  if (HasFatalFailure()) return;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (const auto& [command, done] : {std::pair{"INST", "Last request: Install Successful"},
                                        std::pair{"REM", "Last request: Remove Successful"}}) {
      Ran lscm;
      until_lscm_shows({command, kCf, "-W", kAgent}, done, &lscm);
      if (HasFatalFailure()) return;
    }
  }
  std::this_thread::sleep_for(idle);
  const std::string server_log = log();
  EXPECT_LT(road::count(server_log, "\n"), 2000u) << "the server's log stays small";
  for (const char* refusal : {"KVXRB137E", "KVXRB138E", "KVXRX102W", "KVXRX162W", "KVXRX011W"})
    EXPECT_EQ(road::count(server_log, refusal), 0u) << refusal << "\n" << server_log;
  EXPECT_FALSE(fs::exists(agent_sandbox() / "opt/editor/editor.txt")) << "the last remove restored the drive";
}

}  // namespace

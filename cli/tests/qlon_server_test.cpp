// START and STOP on a live installation: real programs (the base
// library's task program under the system's program names) in its task
// array, the service "Quillon" with the real service program, and the
// command run in the test's command-line task.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cli/tests/qlon_testenv.h"
#include "mora/co/croca.h"
#include "mora/co/service.h"
#include "mora/co/tests/co_testenv.h"
#include "platform/services.h"

namespace {

using namespace qlon_test;

bool eventually(const std::function<bool()>& done, int seconds = 20) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

class QlonServerTest : public QlonTest {
 protected:
  void SetUp() override {
    QlonTest::SetUp();
    if (IsSkipped()) return;
    fs::create_directories(dir() / "bin");
    never_ = (dir() / "never").string();
  }
  void TearDown() override {
    // Whatever a test left running ends with it.
    if (!IsSkipped()) {
      plat::ServiceState s{};
      if (plat::service_query_status("Quillon", s) == 0 && s != plat::ServiceState::stopped)
        plat::service_control_stop("Quillon");
      eventually([] {
        plat::ServiceState s{};
        return plat::service_query_status("Quillon", s) != 0 || s == plat::ServiceState::stopped;
      });
    }
    programs_.clear();
    QlonTest::TearDown();
  }
  // The task program under a system program's name, in the installation.
  fs::path program(const std::string& name) {
    const fs::path link = dir() / "bin" / name;
    if (!fs::exists(link)) fs::create_symlink(co_test::taskprog(), link);
    return link;
  }
  // A running program that holds its slot and waits (`how`: "wait" for at
  // most 20 s, "waitlong" for at most 120 s).
  co_test::Proc& run_program(const std::string& name, const char* how = "wait") {
    programs_.emplace_back();
    programs_.back().start(program(name), {"info", how, never_}, dir(), static_cast<int>(programs_.size()));
    EXPECT_TRUE(programs_.back().wait_output("slot=")) << name << programs_.back().err();
    return programs_.back();
  }
  static bool running(co_test::Proc& p) { return p.wait(0).code == -1; }
  void register_service(const std::string& normal) {
    std::string ini = msg_test::read_file(dir() / ".platform" / "platform.ini");
    msg_test::write_file(dir() / ".platform" / "platform.ini", ini + "[kvxsagnt]\nnormal = " + normal + "\n");
    ASSERT_EQ(plat::service_create({"Quillon", bin("kvxsagnt") + " X", plat::StartType::demand}), 0);
  }
  static bool holds_slot(const std::string& name) {
    const CO_TASK_SLOT* slots = co_task_array();
    for (unsigned i = 0; i < croca->max_tasks; ++i)
      if (std::string(slots[i].name, strnlen(slots[i].name, sizeof slots[i].name)) == name) return true;
    return false;
  }
  static plat::ServiceState service_state() {
    plat::ServiceState s = plat::ServiceState::stopped;
    plat::service_query_status("Quillon", s);
    return s;
  }
  uint16_t command(std::vector<std::string> words) {
    mark_ = shown().size();
    const CLIM_HANDLER handler = words[0] == "START" ? cfp_start : cfp_stop;
    return run_handler(handler, "BOB", std::move(words));
  }
  std::string output() { return shown().substr(mark_); }

  std::string never_;
  std::deque<co_test::Proc> programs_;  // references to them stay valid
  size_t mark_ = 0;
};

TEST_F(QlonServerTest, StartRefusesWhileProgramsRunAndStopsNone) {
  co_test::Proc& sched = run_program("kvxschd");
  co_test::Proc& listener = run_program("kvxtcpl");
  register_service(program("kvxrhmn").string() + " info wait " + never_);
  // A stop was asked for, and the two have not ended yet.
  ASSERT_EQ(co_set_signal(ctx(), EV_SHUT, 3), 0);
  struct Case {
    std::vector<std::string> words;
    uint16_t rc;
  } const cases[] = {
      {{"START"}, 244},
      {{"START", "-Z"}, 59},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(command(c.words), c.rc) << output();
    EXPECT_TRUE(running(sched) && running(listener)) << "nothing was stopped";
    EXPECT_EQ(service_state(), plat::ServiceState::stopped) << "nothing was started";
  }
  EXPECT_EQ(command({"START"}), 244);
  const std::string out = output();
  const size_t first = out.find("KVXCL234E"), second = out.find("KVXCL233E");
  ASSERT_NE(first, std::string::npos) << out;
  ASSERT_NE(second, std::string::npos) << out;
  EXPECT_LT(first, second) << "the scheduler first";
  EXPECT_EQ(out.find("KVXCL232E"), std::string::npos);
}

TEST_F(QlonServerTest, StartRunsTheServiceUntilEachProgramHoldsItsSlotAndStopAllEndsIt) {
  register_service(program("kvxschd").string() + " info wait " + never_ + "; " + program("kvxrhmn").string() +
                   " info wait " + never_);
  ASSERT_EQ(command({"START"}), 0) << output();
  EXPECT_NE(output().find("The server was started."), std::string::npos) << output();
  EXPECT_TRUE(holds_slot("kvxschd") && holds_slot("kvxrhmn"));
  EXPECT_EQ(service_state(), plat::ServiceState::running);
  // A second START leaves the running system as it is, and says why.
  EXPECT_EQ(command({"START"}), 77) << output();
  EXPECT_NE(output().find("KVXCL065E: The server could not be started: the service Quillon runs already."),
            std::string::npos)
      << output();
  EXPECT_EQ(service_state(), plat::ServiceState::running);
  EXPECT_TRUE(holds_slot("kvxschd") && holds_slot("kvxrhmn"));
  ASSERT_EQ(command({"STOP", "-K"}), 0) << output();
  EXPECT_NE(output().find("The server is being stopped."), std::string::npos) << output();
  EXPECT_TRUE(eventually([] { return !holds_slot("kvxschd") && !holds_slot("kvxrhmn"); })) << "the task table empties";
  EXPECT_TRUE(eventually([] { return service_state() == plat::ServiceState::stopped; }));
  EXPECT_EQ(croca->signals[EV_SHUT - 1].state, 3) << "quiesce";
  // The same configuration comes back.
  ASSERT_EQ(command({"START"}), 0) << output();
  EXPECT_TRUE(holds_slot("kvxschd") && holds_slot("kvxrhmn"));
}

TEST_F(QlonServerTest, AStartThatFailsStopsOnlyWhatItStarted) {
  // It outlasts the start's own wait of 20 s for the slots.
  co_test::Proc& bystander = run_program("cotask", "waitlong");
  // A program that never takes a slot: the bound passes, and the service
  // this command started goes down again.
  register_service("/bin/sleep 300");
  EXPECT_EQ(command({"START"}), 77) << output();
  EXPECT_NE(output().find("KVXCL065E: The server could not be started: the programs sleep of [kvxsagnt] in "
                          "platform.ini did not start within 20 seconds"),
            std::string::npos)
      << output();
  EXPECT_TRUE(eventually([] { return service_state() == plat::ServiceState::stopped; }));
  EXPECT_TRUE(running(bystander));
  // An SNA protocol on a machine without an SNA node: nothing starts.
  config().protocol[0].protocol = CO_PROT_SNA;
  EXPECT_EQ(command({"START"}), 275) << output();
  EXPECT_NE(output().find("KVXCL308E"), std::string::npos) << output();
  EXPECT_EQ(service_state(), plat::ServiceState::stopped);
  config().protocol[0].protocol = 0;
}

TEST_F(QlonServerTest, ANamedStartConfigurationStartsItsOwnListElseTheNormalOne) {
  const std::string wait = " info wait " + never_;
  register_service(program("kvxrhmn").string() + wait);
  std::string ini = msg_test::read_file(dir() / ".platform" / "platform.ini");
  msg_test::write_file(dir() / ".platform" / "platform.ini",
                       ini + "COMMTCPIP = " + program("kvxschd").string() + wait + "\n");
  struct Case {
    const char* configuration;
    const char* started;
    const char* not_started;
  } const cases[] = {{"COMMTCPIP", "kvxschd", "kvxrhmn"}, {"NOCOMM", "kvxrhmn", "kvxschd"}};
  for (const Case& c : cases) {
    ASSERT_EQ(co_start_system(ctx(), c.configuration, 20000), 0) << c.configuration;
    EXPECT_TRUE(holds_slot(c.started)) << c.configuration;
    EXPECT_FALSE(holds_slot(c.not_started)) << c.configuration;
    // A second start leaves the running system alone.
    EXPECT_EQ(co_start_system(ctx(), c.configuration, 20000), CO_RC_NOT_STARTED);
    EXPECT_TRUE(holds_slot(c.started));
    ASSERT_EQ(plat::service_control_stop("Quillon"), 0);
    EXPECT_TRUE(eventually([&] { return !holds_slot(c.started) && service_state() == plat::ServiceState::stopped; }));
  }
}

TEST_F(QlonServerTest, WithoutTheServiceStartFailsAtOnce) {
  EXPECT_EQ(command({"START"}), 77) << output();
  EXPECT_NE(output().find("KVXCL065E: The server could not be started: the service Quillon is not registered "
                          "(kvxdbini registers it)."),
            std::string::npos)
      << output();
}

TEST_F(QlonServerTest, StopAloneEndsOnlyTheListenerAndAsksForQuiesce) {
  co_test::Proc& sched = run_program("kvxschd");
  co_test::Proc& listener = run_program("kvxtcpl");
  co_test::Proc& connections = run_program("kvxsrbx");
  ASSERT_EQ(command({"STOP"}), 0) << output();
  EXPECT_NE(listener.wait(20).code, -1) << "the listener ended";
  EXPECT_TRUE(running(sched) && running(connections));
  EXPECT_EQ(croca->signals[EV_SHUT - 1].state, 3);
  ASSERT_EQ(command({"STOP", "-X"}), 0) << output();
  EXPECT_NE(connections.wait(20).code, -1) << "the connection program ended";
  EXPECT_TRUE(running(sched));
  ASSERT_EQ(command({"STOP", "-K"}), 0) << output();
  EXPECT_NE(sched.wait(20).code, -1) << "every program ended";
}

// A user who is not the administrator changes nothing: the program runs as
// "nobody", in an installation of its own that it may use, beside this
// one's running listener and registered service.
TEST_F(QlonServerTest, OnlyTheAdministratorStartsOrStops) {
  co_test::Proc& listener = run_program("kvxtcpl");
  register_service(program("kvxrhmn").string() + " info wait " + never_);
  char own_dir[] = "/tmp/kvx-nobody-XXXXXX";
  ASSERT_NE(::mkdtemp(own_dir), nullptr);
  const fs::path own = own_dir;
  msg_test::write_file(own / "qlon.cfg", std::string(co_test::kBaseCfg));
  // The user's record names the server, so that the logon asks none.
  fs::create_directories(own / "uicfg");
  std::string record(65, '\0');
  record.replace(0, 3, "ws1");
  record[64] = 3;
  msg_test::write_file(own / "uicfg" / "BOB.cli", record);
  for (const fs::path& p : {own, own / "qlon.cfg", own / "uicfg", own / "uicfg" / "BOB.cli"})
    ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
  for (const char* word : {"START", "STOP"}) {
    const std::string out = (own / (std::string(word) + ".out")).string();
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(99);
      ::setenv("kvxcfg", own.c_str(), 1);
      ::setenv("KVXUSER", "BOB", 1);
      const std::string run = bin("kvxqlonrun");
      ::execl(run.c_str(), run.c_str(), out.c_str(), word, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 517 & 0xFF) << word;
    EXPECT_NE(msg_test::read_file(out).find("you are nobody"), std::string::npos) << msg_test::read_file(out);
    EXPECT_TRUE(running(listener)) << word;
    EXPECT_EQ(service_state(), plat::ServiceState::stopped) << word;
  }
  fs::remove_all(own);
}

}  // namespace

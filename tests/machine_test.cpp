// The machine launcher kvxmachine with real processes: it boots the
// installation (a new boot time, its automatic services started), and a
// restart that co_reboot asks for ends every process of the installation,
// a grandchild that its parent left behind too, but nothing else on the
// host, and boots again.
#include <gtest/gtest.h>
#include <signal.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/boot_time.h"
#include "platform/process.h"
#include "platform/restart.h"
#include "platform/services.h"
#include "mora/co/tests/msg_testenv.h"
#include "tests/support/ports.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

// Waits (bounded) until `done` holds.
template <class F>
bool eventually(F done) {
  for (int i = 0; i < 600; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

std::vector<pid_t> pids_in(const fs::path& file) {
  std::vector<pid_t> out;
  std::ifstream in(file);
  for (pid_t p; in >> p;) out.push_back(p);
  return out;
}

class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path bin = std::getenv("KVX_BIN");
    dir_ = inst_.dir().string();
    fs::create_directories(fs::path(dir_) / ".platform");
    // The service program starts a family: a script that leaves a
    // grandchild behind (its parent is gone at once) and waits.
    const fs::path family = fs::path(dir_) / "family.sh";
    std::ofstream(family) << "#!/bin/sh\n(sleep 120 >/dev/null 2>&1 </dev/null & echo $! >> " << pids()
                          << ")\necho $$ >> " << pids() << "\nexec sleep 120 >/dev/null 2>&1 </dev/null\n";
    fs::permissions(family, fs::perms::owner_all);
    std::ofstream(fs::path(dir_) / ".platform" / "platform.ini", std::ios::app)
        << "[kvxsagnt]\nnormal = " << family.string() << "\n";
    ASSERT_EQ(plat::service_create({"Quillon", (bin / "kvxsagnt").string() + " X", plat::StartType::automatic}), 0);
    ASSERT_EQ(plat::service_create({"Quillon (Act)", (bin / "kvxsagn1").string() + " D", plat::StartType::disabled}),
              0);
    machine_ = (bin / "kvxmachine").string();
  }
  void TearDown() override {
    if (launcher_ > 0) {
      ::kill(launcher_, SIGKILL);
      ::waitpid(launcher_, nullptr, 0);
    }
  }
  fs::path pids() const { return fs::path(dir_) / "pids"; }
  void start_launcher() {
    launcher_ = ::fork();
    if (launcher_ == 0) {
      ::execl(machine_.c_str(), machine_.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  plat::BootClock::time_point boot_time() {
    plat::BootClock::time_point t{};
    plat::boot_time(t);
    return t;
  }

  msg_test::Install inst_;
  std::string dir_;
  std::string machine_;
  pid_t launcher_ = -1;
};

TEST_F(MachineTest, ARestartEndsEveryProcessOfTheInstallationAndBootsAgain) {
  plat::Process host;  // a process of the host, outside the installation's machine
  ASSERT_EQ(host.spawn("sleep", {"120"}), 0);
  const auto before = plat::BootClock::now();
  start_launcher();
  ASSERT_TRUE(eventually([&] { return pids_in(pids()).size() == 2; })) << "the first boot starts the service";
  const auto first_boot = boot_time();
  EXPECT_GE(first_boot, before - 1ms);
  plat::ServiceState state{};
  pid_t service = 0;
  ASSERT_TRUE(eventually([&] {
    return plat::service_query_status("Quillon", state, &service) == 0 && state == plat::ServiceState::running;
  }));
  const std::vector<pid_t> first = pids_in(pids());
  std::this_thread::sleep_for(10ms);

  ASSERT_EQ(plat::request_restart("Automatic reboot triggered by QLon server", plat::kRestartReboot), 0);
  EXPECT_TRUE(eventually([&] { return !alive(first[0]) && !alive(first[1]) && !alive(service); }))
      << "the grandchild, the script and the service program end";
  ASSERT_TRUE(eventually([&] { return pids_in(pids()).size() == 4; })) << "the machine boots again";
  EXPECT_GT(boot_time(), first_boot) << "with a new boot time";
  EXPECT_TRUE(alive(host.pid())) << "nothing else on the host is touched";

  ::kill(launcher_, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(launcher_, &status, 0), launcher_);
  launcher_ = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (pid_t p : pids_in(pids())) EXPECT_FALSE(alive(p)) << p;
  EXPECT_TRUE(alive(host.pid()));
  host.terminate();
}

// The launcher's stop waits as long as a program's orderly end may take
// (the task skeleton's watchdog gives it 20 s): a service whose end takes
// 7 s ends by itself, its last line written, not killed on the way.
TEST_F(MachineTest, TheStopWaitsForAProgramWhoseOrderlyEndTakesSeconds) {
  const fs::path slow = fs::path(dir_) / "slow.sh", ended = fs::path(dir_) / "ended";
  std::ofstream(slow) << "#!/bin/sh\ntrap 'sleep 7; echo ended > " << ended.string()
                      << "; exit 0' TERM\necho $$ >> " << pids() << "\nwhile :; do sleep 0.1; done\n";
  fs::permissions(slow, fs::perms::owner_all);
  ASSERT_EQ(plat::service_create({"Slow end", slow.string(), plat::StartType::automatic}), 0);
  start_launcher();
  // The family's two and the slow one.
  ASSERT_TRUE(eventually([&] { return pids_in(pids()).size() == 3; })) << "the boot starts both services";
  ::kill(launcher_, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(launcher_, &status, 0), launcher_);
  launcher_ = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(msg_test::read_file(ended), "ended\n") << "the slow end was cut short";
  for (pid_t p : pids_in(pids())) EXPECT_FALSE(alive(p)) << p;
}

// The service program itself, from a program directory of the test's, in
// which "kvxcmps" is a script that records its start and waits.
class ServiceProgramTest : public MachineTest {
 protected:
  fs::path programs() const { return fs::path(dir_) / "programs"; }
  fs::path starts() const { return fs::path(dir_) / "starts"; }
  void SetUp() override {
    MachineTest::SetUp();
    fs::create_directories(programs());
    const fs::path bin = std::getenv("KVX_BIN");
    for (const char* p : {"kvxsagnt", "kvxsagn1"}) fs::create_hard_link(bin / p, programs() / p);
    // The libraries the service program finds beside itself.
    for (const auto& e : fs::directory_iterator(bin))
      if (e.path().filename().string().starts_with("lib")) fs::create_symlink(e.path(), programs() / e.path().filename());
    std::ofstream(programs() / "kvxcmps") << "#!/bin/sh\necho $$ >> " << starts()
                                          << "\nexec sleep 120 >/dev/null 2>&1 </dev/null\n";
    fs::permissions(programs() / "kvxcmps", fs::perms::owner_all);
  }
  // The service, taking calls at a port of this test's own.
  plat::Process& start_listening() {
    std::ofstream(fs::path(dir_) / ".platform" / "platform.ini", std::ios::app) << "listen = " << port_ << "\n";
    EXPECT_EQ(service_.spawn((programs() / "kvxsagnt").string(), {"X"}), 0);
    return service_;
  }
  // A test that stopped early leaves its service to this: left running, it
  // would hold ctest's output pipe open, and the whole run would wait on it.
  void TearDown() override {
    int code = -1;
    if (service_.pid() > 0 && service_.wait(0, code) == ETIMEDOUT) {
      service_.terminate();
      service_.wait(30000, code);
    }
    MachineTest::TearDown();
  }
  plat::Process service_;
  // A call of the agent's server: the socket, its trigger sent (-1: none).
  int call() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(port_);
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < 200; ++i) {
      if (::connect(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) == 0) {
        uint8_t header[28] = {'O', 'N', 0, 28};
        if (::send(fd, header, sizeof header, 0) == sizeof header) return fd;
        break;
      }
      std::this_thread::sleep_for(50ms);
    }
    ::close(fd);
    return -1;
  }
  static void end(plat::Process& service) {
    ::kill(service.pid(), SIGTERM);
    int code = -1;
    EXPECT_EQ(service.wait(30000, code), 0);
  }
  // The service's port, held from every other pick until it listens there.
  const test_ports::ReservedPort held_port_{test_ports::kLowRange};
  const uint16_t port_ = held_port_.port();
  size_t lines(const fs::path& file) const {
    std::ifstream in(file);
    size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }
};

TEST_F(ServiceProgramTest, ACallToAnAgentWhoseProcessIsNotRunningStartsItOnce) {
  plat::Process& service = start_listening();
  const int first = call();
  ASSERT_GE(first, 0);
  ASSERT_TRUE(eventually([&] { return lines(starts()) == 1; })) << "the call starts the agent's process";
  const int second = call();
  ASSERT_GE(second, 0);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(lines(starts()), 1u) << "not while it runs";
  ::close(first);
  ::close(second);
  end(service);
  EXPECT_FALSE(alive(pids_in(starts())[0])) << "the service ends what it started";
}

// An agent that the service did not start holds its slot in the task
// array: a call starts none; once it has ended, a call starts one.
TEST_F(ServiceProgramTest, AnAgentInTheTaskTableIsNotStartedAgain) {
  auto agent = std::make_unique<msg_test::Task>("kvxcmps");
  plat::Process& service = start_listening();
  const int first = call();
  ASSERT_GE(first, 0);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(lines(starts()), 0u) << "the agent of the task table takes the call";
  agent.reset();
  const int second = call();
  ASSERT_GE(second, 0);
  EXPECT_TRUE(eventually([&] { return lines(starts()) == 1; })) << "no agent now: one is started";
  ::close(first);
  ::close(second);
  end(service);
}

// A program of the service that stops it is the one restarting the
// machine: the stop ends the service's other programs and spares it.
TEST_F(ServiceProgramTest, TheStopSparesTheProgramThatSentItAndEndsTheOthers) {
  const fs::path sent = fs::path(dir_) / "stopper";
  std::ofstream(fs::path(dir_) / ".platform" / "platform.ini")
      << "[kvxsagnt]\nnormal = " << (programs() / "kvxcmps").string() << "; "
      << (fs::path(std::getenv("KVX_BIN")) / "kvxtstop").string() << " Quillon " << sent.string() << "\n";
  plat::Process& service = service_;
  ASSERT_EQ(service.spawn((programs() / "kvxsagnt").string(), {"X"}), 0);
  int code = -1;
  if (service.wait(30000, code) != 0) {
    service.terminate();
    FAIL() << "the stop control does not end the service";
  }
  ASSERT_TRUE(eventually([&] { return pids_in(sent).size() == 2; }));
  const pid_t stopper = pids_in(sent)[0];
  EXPECT_EQ(pids_in(sent)[1], 0) << "the stop control was accepted";
  ASSERT_EQ(lines(starts()), 1u);
  EXPECT_TRUE(eventually([&] { return !alive(pids_in(starts())[0]); })) << "the other program is ended";
  EXPECT_TRUE(alive(stopper)) << "the one that stopped the service goes on";
  ::kill(stopper, SIGKILL);
}

TEST_F(ServiceProgramTest, TheActivationBootRestartsIntoTheNormalBootOnceTheManagerEnds) {
  const fs::path manager = fs::path(dir_) / "manager.sh";
  std::ofstream(manager) << "#!/bin/sh\necho ran >> " << starts() << "\n";
  fs::permissions(manager, fs::perms::owner_all);
  std::ofstream(fs::path(dir_) / ".platform" / "platform.ini", std::ios::app)
      << "activation = " << manager.string() << "\n";
  const fs::path log = fs::path(dir_) / ".platform" / "restart.log";
  plat::Process& service = service_;
  ASSERT_EQ(service.spawn((programs() / "kvxsagn1").string(), {"A"}), 0);
  ASSERT_TRUE(eventually([&] { return lines(log) == 1; })) << "the restart is asked for";
  EXPECT_EQ(lines(starts()), 1u) << "after the manager ran";
  ::kill(service.pid(), SIGTERM);
  int code = -1;
  EXPECT_EQ(service.wait(30000, code), 0);
  EXPECT_EQ(lines(log), 1u);
}

}  // namespace

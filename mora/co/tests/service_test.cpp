// Start-up registration and stop across real processes: the activation
// switch of the services and of the start entries of a machine without
// services, the stop of all programs (through the running service, or
// program by program sparing the caller and ending only processes that are
// still the programs their slots name), the single stops, and the program
// groups still running after a stop signal.
//
// The test process is a "qlon" task of an installation of its own.
#include "mora/co/service.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "mora/co/co_rc.h"
#include "mora/co/croca.h"
#include "mora/co/tests/co_testenv.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "platform/winini.h"

namespace {

namespace fs = std::filesystem;
using co_test::Install;
using co_test::Proc;
using namespace std::chrono_literals;

// A test installation switches the process's installation when it is made:
// the other installation is made first, then the test's own.
struct QlonProcess {
  QlonProcess() {
    ::setenv("kvxcfg", install.dir().c_str(), 1);
    ctx = co_init_task("qlon", 64, 1);
  }
  ~QlonProcess() { coi_term_task(ctx, kTermNormal); }
  Install elsewhere;
  Install install;
  CO_CTX ctx = nullptr;
};

QlonProcess& qlon() {
  static QlonProcess p;
  return p;
}

bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit = 20s) {
  for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
    if (cond()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return cond();
}

std::string slot_name(unsigned i) {
  const CO_TASK_SLOT& s = co_task_array()[i];
  return std::string(s.name, strnlen(s.name, sizeof s.name));
}

// Ordinary slots that no task of the tests takes (the last one is never kept).
unsigned spare_slot(unsigned k) { return croca->max_tasks - 2 - k; }

unsigned slot_of(pid_t pid) {
  for (unsigned i = 0; i < croca->max_tasks; ++i)
    if (!slot_name(i).empty() && co_task_array()[i].pid == pid) return i;
  return ~0u;
}

// A slot as a task of `pid` named `name` leaves it behind (or as a thread
// task of that process holds it).
void put_slot(unsigned i, const char* name, pid_t pid) {
  co_req_croca_sema4();
  CO_TASK_SLOT& s = co_task_array()[i];
  ASSERT_TRUE(slot_name(i).empty()) << "slot " << i << " in use";
  std::memset(&s, 0, sizeof s);
  std::strncpy(s.name, name, sizeof s.name - 1);
  s.pid = pid;
  for (int g = 0; g < kSignals; ++g) s.sig_gen[g] = croca->signals[g].gen;
  ++croca->num_tasks;
  co_clear_croca_sema4();
}

// A process id that no process has any more.
pid_t gone_pid() {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

bool running(Proc& p) { return p.wait(0).code == -1; }
bool killed(Proc& p) { return p.wait(10).code == 128 + SIGKILL; }

class ServiceTest : public ::testing::Test {
 protected:
  // The installation is the process's, shared by every test: each starts
  // on a machine of its own, without the services, start entries,
  // registry and platform settings that the tests before it left.
  void SetUp() override {
    ctx_ = qlon().ctx;
    never_ = (dir() / "never").string();
    fs::remove_all(dir() / ".platform");
  }
  CO_CTX ctx() const { return ctx_; }
  Install& install() { return qlon().install; }
  fs::path dir() { return install().dir(); }
  // A program of this installation that shows its slot and then waits.
  Proc start(const std::string& name) {
    ::setenv("kvxcfg", dir().c_str(), 1);
    Proc p = install().start(name, {"info", "wait", never_});
    EXPECT_TRUE(p.wait_output("slot=")) << name << ": " << p.err();
    return p;
  }
  void write_platform_ini(const std::string& text) {
    fs::create_directories(dir() / ".platform");
    co_test::write_file(dir() / ".platform" / "platform.ini", text);
  }

  CO_CTX ctx_ = nullptr;
  std::string never_;
};

TEST_F(ServiceTest, StopAllSparesTheCallerAndEndsOnlyProcessesStillTheirPrograms) {
  Proc other_qlon = start("qlon");
  Proc rhmn = start("kvxrhmn");
  Proc tcpl = start("kvxtcpl");
  Proc bystander = start("cotask");
  // Another installation's program of a listed name.
  Proc foreign = qlon().elsewhere.start("kvxrhmn", {"info", "wait", never_});
  ASSERT_TRUE(foreign.wait_output("slot="));
  ::setenv("kvxcfg", dir().c_str(), 1);

  const unsigned self = co_tcb(ctx())->task_id;
  const unsigned bystander_slot = slot_of(bystander.pid());
  // Stale slots whose ids now name another program, a process of another
  // installation, and no process at all.
  put_slot(0, "kvxschd", bystander.pid());
  put_slot(3, "kvxtcp", foreign.pid());
  put_slot(6, "kvxni", gone_pid());

  co_stop_all(ctx());

  EXPECT_TRUE(killed(other_qlon)) << "a qlon of another process";
  EXPECT_TRUE(killed(rhmn));
  EXPECT_TRUE(killed(tcpl));
  EXPECT_TRUE(running(bystander)) << "named by a stale slot only";
  EXPECT_TRUE(running(foreign)) << "another installation's process";
  EXPECT_EQ(slot_name(self), "qlon") << "the caller keeps its slot";
  EXPECT_EQ(slot_name(bystander_slot), "cotask");
  for (unsigned i : {0u, 3u, 4u, 6u, 10u}) EXPECT_EQ(slot_name(i), "") << "slot " << i;
  EXPECT_EQ(slot_of(other_qlon.pid()), ~0u);
}

TEST_F(ServiceTest, StopAllStopsTheRunningServiceWhichEndsItsPrograms) {
  install().program("kvxrhmn");
  install().program("kvxtcpl");
  write_platform_ini("[kvxsagnt]\nnormal = " + (dir() / "bin/kvxrhmn").string() + " info wait " + never_ + "; " +
                     (dir() / "bin/kvxtcpl").string() + " info wait " + never_ + "\n");
  const char* bin = std::getenv("KVX_BIN");
  fs::path service_program = bin ? fs::path(bin) : co_test::taskprog().parent_path().parent_path() / "bin";
  ASSERT_EQ(plat::service_create({"Quillon", (service_program / "kvxsagnt.exe").string() + " X",
                                  plat::StartType::automatic}),
            0);
  ::setenv("kvxcfg", dir().c_str(), 1);
  // The service and its programs write to our standard output: a file for
  // the while, so that we see when both programs are idle (after "info"),
  // not in the middle of their start, where an end by signal could leave a
  // mutex they hold abandoned.
  const fs::path out = dir() / "service.out";
  int saved_stdout = dup(STDOUT_FILENO);
  int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(out_fd, STDOUT_FILENO);
  int started = plat::service_start("Quillon");
  dup2(saved_stdout, STDOUT_FILENO);
  close(saved_stdout);
  close(out_fd);
  ASSERT_EQ(started, 0);
  auto state = [] {
    plat::ServiceState s = plat::ServiceState::stopped;
    plat::service_query_status("Quillon", s);
    return s;
  };
  ASSERT_TRUE(eventually([&] { return state() == plat::ServiceState::running; }));
  ASSERT_TRUE(eventually([&] {
    std::string text = co_test::read_file(out);
    size_t first = text.find("slot=");
    return first != std::string::npos && text.find("slot=", first + 1) != std::string::npos;
  }));
  ASSERT_EQ(slot_name(10), "kvxrhmn");
  EXPECT_TRUE(slot_name(4) == "kvxtcpl" || slot_name(5) == "kvxtcpl");

  co_stop_all(ctx());
  EXPECT_TRUE(eventually([&] { return state() == plat::ServiceState::stopped; }));
  EXPECT_TRUE(eventually([] { return slot_name(10).empty() && slot_name(4).empty() && slot_name(5).empty(); }))
      << "the service ended its programs, and they their tasks";
  EXPECT_EQ(slot_name(co_tcb(ctx())->task_id), "qlon");
}

TEST_F(ServiceTest, SingleStopsEndTheirOwnProgramsOnly) {
  Proc rbx = start("kvxsrbx");
  Proc tcpl = start("kvxtcpl");
  Proc gui = start("qlongi");
  put_slot(spare_slot(0), "kvxrbas", rbx.pid());  // a listener thread task of the server
  put_slot(spare_slot(1), "kvxrbas", gone_pid());
  put_slot(spare_slot(2), "QLONGUI", gone_pid());

  co_stop_rbx(ctx());
  EXPECT_TRUE(killed(rbx));
  EXPECT_TRUE(running(tcpl));
  EXPECT_TRUE(running(gui));
  EXPECT_EQ(slot_of(rbx.pid()), ~0u);
  EXPECT_EQ(slot_name(spare_slot(1)), "");

  co_stop_tc(ctx());
  EXPECT_TRUE(killed(tcpl));
  EXPECT_TRUE(running(gui));

  co_stop_gui_cli(ctx());
  EXPECT_TRUE(killed(gui));
  EXPECT_EQ(slot_name(spare_slot(2)), "") << "names compared ignoring case";
  EXPECT_EQ(slot_name(co_tcb(ctx())->task_id), "qlon");
}

TEST_F(ServiceTest, CheckStoppedCountsTasksThatRanWhenTheStopWasSignalled) {
  uint16_t groups = 0xFFFF;
  put_slot(0, "kvxschd", getpid());
  put_slot(4, "kvxtcpl", getpid());
  put_slot(spare_slot(0), "kvxsts", getpid());
  put_slot(spare_slot(1), "cotask", getpid());
  EXPECT_EQ(co_check_stopped(ctx(), &groups), CO_OK);
  EXPECT_EQ(groups, 0);

  ASSERT_EQ(co_set_signal(ctx(), EV_SHUT, 4), CO_OK);
  put_slot(1, "kvxcmps", getpid());  // started after the signal
  EXPECT_EQ(co_check_stopped(ctx(), &groups), CO_RC_STILL_RUNNING);
  EXPECT_EQ(groups, CO_GRP_SCHED | CO_GRP_COMM | CO_GRP_STS);
}

// --- the activation switch ---

class BootupTest : public ServiceTest {
 protected:
  plat::ServiceConfig config(const char* name) {
    plat::ServiceConfig c;
    EXPECT_EQ(plat::service_query_config(name, c), 0);
    return c;
  }
  std::string run_line() {
    std::string run;
    plat::profile_get(plat::win_ini_path(), "windows", "run", run);
    return run;
  }
};

TEST_F(BootupTest, ServicesSwitchBetweenNormalAndActivation) {
  const std::string bin = (dir() / "bin").string();
  ASSERT_EQ(plat::service_create({"Quillon", bin + "/kvxsagnt.exe X", plat::StartType::automatic}), 0);
  ASSERT_EQ(plat::service_create({"Quillon (Act)", bin + "/kvxsagn1.exe -v D", plat::StartType::disabled}), 0);
  for (const char* program : {"kvxcmam", "kvxsagnt", "kvxinit", "libkvxcoact.so"}) {
    co_test::write_file(dir() / "bin" / program, std::string("image of ") + program);
    fs::permissions(dir() / "bin" / program, fs::perms::owner_all);
  }
  co_test::write_file(dir() / "kvxcomsg.cat", "catalog");

  ASSERT_EQ(co_dam_bootup(ctx(), 1, nullptr), CO_OK);
  EXPECT_EQ(config("Quillon").command_line, bin + "/kvxsagnt.exe D");
  EXPECT_EQ(config("Quillon").start_type, plat::StartType::disabled);
  EXPECT_EQ(config("Quillon (Act)").command_line, bin + "/kvxsagn1.exe -v A");
  EXPECT_EQ(config("Quillon (Act)").start_type, plat::StartType::automatic);
  EXPECT_EQ(co_test::read_file(dir() / "bin/kvxcmam1"), "image of kvxcmam");
  EXPECT_EQ(co_test::read_file(dir() / "bin/kvxsagn1"), "image of kvxsagnt");
  EXPECT_EQ(co_test::read_file(dir() / "bin/kvxinit1"), "image of kvxinit");
  EXPECT_EQ(co_test::read_file(dir() / "bin/libkvxcoac1.so"), "image of libkvxcoact.so");
  EXPECT_EQ(co_test::read_file(dir() / "kvxcoms1.cat"), "catalog");
  EXPECT_TRUE((fs::status(dir() / "bin/kvxsagn1").permissions() & fs::perms::owner_exec) != fs::perms::none);
  EXPECT_FALSE(fs::exists(dir() / "bin/kvxcmt1")) << "a missing program is passed over";

  ASSERT_EQ(co_dam_bootup(ctx(), 0, nullptr), CO_OK);
  EXPECT_EQ(config("Quillon").command_line, bin + "/kvxsagnt.exe X");
  EXPECT_EQ(config("Quillon").start_type, plat::StartType::automatic);
  EXPECT_EQ(config("Quillon (Act)").command_line, bin + "/kvxsagn1.exe -v D");
  EXPECT_EQ(config("Quillon (Act)").start_type, plat::StartType::disabled);
}

TEST_F(BootupTest, CommandLinesAreRewrittenInPlace) {
  struct Case {
    const char *registered, *expected;
  } cases[] = {
      {"/opt/qlon/bin/kvxsagnt.exe A", "/opt/qlon/bin/kvxsagn1.exe A"},
      {"/opt/qlon/bin/kvxsagnt.exe --trace 3 X", "/opt/qlon/bin/kvxsagn1.exe --trace 3 A"},
      {"kvxsagnt.exe X", "kvxsagn1.exe A"},
      {"C:\\QLON\\BIN\\KVXSAGNT.EXE X", "C:\\QLON\\BIN\\kvxsagn1.exe A"},
  };
  ASSERT_EQ(plat::service_create({"Svc", "x", plat::StartType::demand}), 0);
  for (const Case& c : cases) {
    ASSERT_EQ(plat::service_change_config("Svc", plat::StartType::demand, c.registered), 0);
    EXPECT_EQ(co_update_svc(ctx(), "Svc", "\\kvxsagn1.exe", 'A', CO_SVC_AUTO_START), CO_OK);
    EXPECT_EQ(config("Svc").command_line, c.expected);
  }
  EXPECT_EQ(co_update_svc(ctx(), "No such service", "\\kvxsagn1.exe", 'A', CO_SVC_AUTO_START), CO_RC_SVC_LOCKED);
}

TEST_F(BootupTest, MissingActivationServiceGivesItsCode) {
  ASSERT_EQ(plat::service_create({"Quillon", "/q/kvxsagnt.exe X", plat::StartType::automatic}), 0);
  EXPECT_EQ(co_dam_bootup(ctx(), 1, nullptr), CO_RC_SVC_LOCKED);
  EXPECT_EQ(config("Quillon").command_line, "/q/kvxsagnt.exe D") << "the first change is not undone";
}

TEST_F(BootupTest, UpdateWaitsForTheServiceDatabaseLock) {
  ASSERT_EQ(plat::service_create({"Quillon", "/q/kvxsagnt.exe X", plat::StartType::automatic}), 0);
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  pid_t holder = fork();
  if (holder == 0) {
    plat::ServiceDatabaseLock lock;
    char c = lock.try_lock() == 0 ? 1 : 0;
    (void)!write(gate[1], &c, 1);
    std::this_thread::sleep_for(1s);
    _exit(0);
  }
  char held = 0;
  ASSERT_EQ(read(gate[0], &held, 1), 1);
  ASSERT_EQ(held, 1);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(co_update_svc(ctx(), "Quillon", "\\kvxsagnt.exe", 'D', CO_SVC_DISABLED), CO_OK);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 4s) << "one retry after the lock was found held";
  EXPECT_EQ(config("Quillon").command_line, "/q/kvxsagnt.exe D");
  waitpid(holder, nullptr, 0);
  close(gate[0]);
  close(gate[1]);
}

TEST_F(BootupTest, MachineWithoutServicesUsesStartEntriesAndMarker) {
  const fs::path base = dir() / "qlonbase";
  fs::create_directories(base);
  const std::string init = (dir() / "bin/kvxinit1.exe").string();
  const std::string run_services = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunServices";
  struct Case {
    const char* windows;
    const char* run_before;
    const char* run_after;
    bool registry;
  } cases[] = {
      {"95", "kvxcmps.exe,notepad.exe", "notepad.exe", true},
      {"95", "KVXCMPS.EXE,kvxcmam1.exe,kvxinit1.exe", "", true},
      {"3.1", "kvxcmps.exe,notepad.exe", "kvxinit1.exe notepad.exe", false},
      {"3.1", "kvxinit1.exe notepad.exe", "kvxinit1.exe notepad.exe", false},
      {"3.1", "mykvxcmps.exe,clock.exe", "kvxinit1.exe mykvxcmps.exe,clock.exe", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.windows) + ": " + c.run_before);
    write_platform_ini(std::string("[system]\nwindows = ") + c.windows + "\n");
    fs::remove_all(dir() / ".platform/registry");
    ASSERT_EQ(plat::profile_set(plat::win_ini_path(), "windows", "run", c.run_before), 0);
    ::unsetenv("QLONBASE");
    EXPECT_EQ(co_dam_bootup(ctx(), 1, nullptr), CO_RC_START_ENTRY) << "no QLONBASE";
    ::setenv("QLONBASE", base.c_str(), 1);

    ASSERT_EQ(co_dam_bootup(ctx(), 1, nullptr), CO_OK);
    EXPECT_EQ(run_line(), c.run_after);
    EXPECT_TRUE(fs::exists(base / "kvxact"));
    std::string value;
    EXPECT_EQ(plat::reg_query_string(plat::kHiveLocalMachine, run_services, "Quillon", value), c.registry ? 0 : ENOENT);
    if (c.registry) {
      EXPECT_EQ(value, init);
    }

    ASSERT_EQ(co_dam_bootup(ctx(), 0, nullptr), CO_OK);
    EXPECT_FALSE(fs::exists(base / "kvxact"));
    EXPECT_EQ(run_line(), c.run_after) << "the start entries stay";
  }
  ::unsetenv("QLONBASE");
}

// The old copies in use or with other names: a program running from one, a
// process that maps the old library as the loader does, a hard link and a
// symbolic link to files outside. Each copy must be a new file.
TEST_F(BootupTest, CopiesAreNewFilesThatLeaveTheOldOnesInUseAndTheirOtherNamesAlone) {
  const fs::path bin = dir() / "bin";
  const std::string old_library(3 * 4096, 'O');
  for (const char* program : {"kvxcmt", "kvxsagnt", "kvxinit", "libkvxcoact.so"})
    co_test::write_file(bin / program, std::string("image of ") + program);
  // A program that needs none of this build's libraries, to run from there.
  fs::copy_file("/bin/sleep", bin / "kvxcmt1", fs::copy_options::overwrite_existing);
  co_test::write_file(bin / "libkvxcoac1.so", old_library);
  co_test::write_file(dir() / "agent.kept", "old agent");
  fs::remove(bin / "kvxsagn1");
  fs::create_hard_link(dir() / "agent.kept", bin / "kvxsagn1");
  co_test::write_file(dir() / "init.kept", "old init");
  fs::remove(bin / "kvxinit1");
  fs::create_symlink(dir() / "init.kept", bin / "kvxinit1");

  Proc program;
  program.start(bin / "kvxcmt1", {"600"}, dir(), 99);
  const fs::path exe = "/proc/" + std::to_string(program.pid()) + "/exe";
  ASSERT_TRUE(eventually([&] {
    std::error_code ec;
    return fs::read_symlink(exe, ec) == fs::canonical(bin / "kvxcmt1");
  }));
  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  pid_t mapper = fork();
  if (mapper == 0) {
    int fd = open((bin / "libkvxcoac1.so").c_str(), O_RDONLY);
    void* map = mmap(nullptr, old_library.size(), PROT_READ, MAP_PRIVATE, fd, 0);
    char c = map == MAP_FAILED ? 0 : 1;
    (void)!write(ready[1], &c, 1);
    (void)!read(go[0], &c, 1);
    _exit(map != MAP_FAILED && std::memcmp(map, old_library.data(), old_library.size()) == 0 ? 0 : 1);
  }
  char mapped = 0;
  ASSERT_EQ(read(ready[0], &mapped, 1), 1);
  ASSERT_EQ(mapped, 1);

  co_dam_bootup(ctx(), 1, nullptr);  // the copies come first, whatever the services answer
  char c = 1;
  ASSERT_EQ(write(go[1], &c, 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(mapper, &status, 0), mapper);
  for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);

  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the mapping of the old library kept its bytes";
  EXPECT_TRUE(running(program)) << "the program running from the old copy";
  struct Expected {
    fs::path file;
    const char* content;
  } expected[] = {
      {bin / "kvxcmt1", "image of kvxcmt"},       {bin / "libkvxcoac1.so", "image of libkvxcoact.so"},
      {bin / "kvxsagn1", "image of kvxsagnt"},    {bin / "kvxinit1", "image of kvxinit"},
      {dir() / "agent.kept", "old agent"},         {dir() / "init.kept", "old init"},
  };
  for (const Expected& e : expected) {
    EXPECT_FALSE(fs::is_symlink(e.file)) << e.file;
    // Compared whole, not printed: an old program's image is long.
    EXPECT_TRUE(co_test::read_file(e.file) == e.content) << e.file << " holds something else";
  }
  for (const char* name : {"kvxcmt", "kvxcmt1"}) fs::remove(bin / name);
}

// A source given as a link is copied as the file it names: the copy stays
// what it was when the source's file is replaced.
TEST_F(BootupTest, ASourceLinkIsCopiedAsItsFile) {
  const fs::path bin = dir() / "bin";
  co_test::write_file(dir() / "cmam.image", "first image");
  fs::remove(bin / "kvxcmam");
  fs::create_symlink(dir() / "cmam.image", bin / "kvxcmam");
  co_dam_bootup(ctx(), 1, nullptr);
  co_test::write_file(dir() / "cmam.image", "second image");
  EXPECT_FALSE(fs::is_symlink(bin / "kvxcmam1"));
  EXPECT_EQ(co_test::read_file(bin / "kvxcmam1"), "first image");
  fs::remove(bin / "kvxcmam");
}

}  // namespace

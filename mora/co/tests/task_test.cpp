// Tasks and the shared control area across real processes: creation of
// croca, slot choice and refusal, task ends of every kind, signals, threads
// and installations side by side.
#include "mora/co/task.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <cstdio>
#include <sstream>
#include <set>
#include <thread>
#include <vector>

#include "mora/co/croca.h"
#include "mora/co/log.h"
#include "mora/co/msg/task.h"
#include "mora/co/tests/co_testenv.h"
#include "platform/install.h"

namespace {

using co_test::Install;
using co_test::Proc;
using co_test::Result;
using testing::HasSubstr;
using testing::Not;

struct Info {
  unsigned slot = 0;
  long pid = 0, creator = 0, tasks = 0;
  std::string croca, tcb;
};

// The "info" lines of a run.
std::vector<Info> infos(const std::string& out) {
  std::vector<Info> v;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    size_t at = line.find("slot=");
    if (at == std::string::npos) continue;
    Info i;
    char area[64] = "", tcb[64] = "";
    if (std::sscanf(line.c_str() + at, "slot=%u pid=%ld creator=%ld tasks=%ld croca=%63s tcb=%63s", &i.slot, &i.pid,
                    &i.creator, &i.tasks, area, tcb) != 6)
      continue;
    i.croca = area;
    i.tcb = tcb;
    v.push_back(i);
  }
  return v;
}

// Slots of the task array that a process holds.
std::vector<unsigned> slots_of(pid_t pid) {
  std::vector<unsigned> v;
  CO_TASK_SLOT* slots = co_task_array();
  for (unsigned i = 0; i < croca->max_tasks; ++i)
    if (slots[i].name[0] != '\0' && slots[i].pid == pid) v.push_back(i);
  return v;
}

// The test process itself as a task: it keeps croca alive between the
// children and looks into it.
class TaskTest : public testing::Test {
 protected:
  void SetUp() override { ctx_ = co_init_task("cotest", 0, 1); }
  // Ended, so that the next test of a run in one process starts its own
  // installation's task.
  void TearDown() override { coi_term_task(ctx_, kTermNormal); }
  void touch(const std::string& name) { co_test::write_file(inst_.file(name), ""); }
  Install inst_;
  CO_CTX ctx_ = nullptr;
};

TEST(CrocaCreation, ProcessesStartingTogetherShareOneArea) {
  Install inst;
  std::vector<Proc> procs;
  for (int i = 0; i < 4; ++i) procs.push_back(inst.start("cotask", {"info", "wait", inst.file("go").string()}));
  for (Proc& p : procs) ASSERT_TRUE(p.wait_output("slot=")) << p.err();
  std::set<long> pids, creators;
  std::set<unsigned> used;
  for (Proc& p : procs) {
    Info i = infos(p.out()).at(0);
    pids.insert(i.pid);
    creators.insert(i.creator);
    used.insert(i.slot);
    EXPECT_GE(i.slot, kFirstFreeSlot);
  }
  ASSERT_EQ(creators.size(), 1u) << "exactly one process created croca";
  EXPECT_TRUE(pids.count(*creators.begin()));
  EXPECT_EQ(used.size(), 4u);
  co_test::hand_over_file(inst.file("go"), "");
  for (Proc& p : procs) EXPECT_EQ(p.wait().code, 0);
}

TEST(CrocaCreation, TwoInstallationsRunSideBySide) {
  Install a, b;
  Proc pa = a.start("kvxrhmn", {"info", "wait", a.file("go").string()});
  Proc pb = b.start("kvxrhmn", {"info", "wait", b.file("go").string()});
  ASSERT_TRUE(pa.wait_output("slot=")) << pa.err();
  ASSERT_TRUE(pb.wait_output("slot=")) << pb.err();
  Info ia = infos(pa.out()).at(0), ib = infos(pb.out()).at(0);
  EXPECT_EQ(ia.slot, 10u);
  EXPECT_EQ(ib.slot, 10u);
  EXPECT_EQ(ia.creator, ia.pid);
  EXPECT_EQ(ib.creator, ib.pid);
  co_test::hand_over_file(a.file("go"), "");
  co_test::hand_over_file(b.file("go"), "");
  EXPECT_EQ(pa.wait().code, 0);
  EXPECT_EQ(pb.wait().code, 0);
}

TEST(CrocaCreation, NamedObjectsArePrivateToTheInstallation) {
  Install inst;
  Result r = inst.run("cotask", {"info"});
  ASSERT_EQ(r.code, 0) << r.err;
  struct stat st {};
  ASSERT_EQ(stat(plat::run_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u) << "neither group nor others may reach the installation's objects";
}

TEST(CrocaCreation, AnEmptyKvxcfgEndsTheProcess) {
  Install inst;
  auto prog = inst.program("cotask");
  setenv("kvxcfg", "", 1);
  Proc p;
  p.start(prog, {"info"}, inst.dir(), 99);
  Result r = p.wait();
  EXPECT_EQ(r.code, CO_EXIT_FATAL);
  EXPECT_THAT(r.err, HasSubstr("KVXCO035E: Environment variable kvxcfg not set."));
}

TEST(CrocaCreation, ABadConfigurationEndsTheProcessWithItsMessage) {
  Install inst("WORKSTATION NAME: w\n");
  Result r = inst.run("cotask", {"info"});
  EXPECT_EQ(r.code, CO_EXIT_FATAL);
  EXPECT_THAT(r.err, HasSubstr("KVXCO044E: LOG FILE SIZE in base configuration file is not set."));
}

TEST_F(TaskTest, ASecondStartOfAFixedSlotProgramIsRefused) {
  Proc first = inst_.start("kvxrhmn", {"info", "wait", inst_.file("go").string()});
  ASSERT_TRUE(first.wait_output("slot=10 ")) << first.err();
  uint32_t tasks = croca->num_tasks;
  Result second = inst_.run("kvxrhmn", {"info"});
  EXPECT_EQ(second.code, CO_EXIT_FATAL);
  EXPECT_THAT(second.err, HasSubstr("KVXCO033E"));
  EXPECT_THAT(second.err, HasSubstr("kvxrhmn"));
  EXPECT_EQ(croca->num_tasks, tasks);
  EXPECT_EQ(slots_of(first.pid()), std::vector<unsigned>{10});
  touch("go");
  EXPECT_EQ(first.wait().code, 0);
}

TEST_F(TaskTest, TheListenerTakesSlotFourThenFiveThenIsRefused) {
  Proc a = inst_.start("kvxtcpl", {"info", "wait", inst_.file("go").string()});
  ASSERT_TRUE(a.wait_output("slot=4 ")) << a.err();
  Proc b = inst_.start("kvxtcpl", {"info", "wait", inst_.file("go").string()});
  ASSERT_TRUE(b.wait_output("slot=5 ")) << b.err();
  Result c = inst_.run("kvxtcpl", {"info"});
  EXPECT_EQ(c.code, CO_EXIT_FATAL);
  EXPECT_THAT(c.err, HasSubstr("KVXCO033E"));
  touch("go");
  EXPECT_EQ(a.wait().code, 0);
  EXPECT_EQ(b.wait().code, 0);
}

// A full array refuses the one task that finds no slot: a further task of
// a running process is refused alone (its process and its other tasks go
// on, and the slot given back takes the next one), a new process's first
// task ends that process.
TEST(TaskArray, AFullArrayRefusesTheTaskThatFindsNoSlotAndKeepsItsProcess) {
  Install inst(std::string(co_test::kBaseCfg) + "MAX USER INTERFACES: 1\nMAX CONNECTIONS: 1\n");
  const std::string out = inst.file("started").string();
  const std::string err = inst.file("refused").string();
  const std::filesystem::path go = inst.file("go");
  pid_t pid = fork();
  if (pid == 0) {
    freopen(err.c_str(), "w", stderr);
    co_init_task("filler", 0, 1);
    std::vector<CO_CTX> held;
    for (CO_CTX c; (c = co_init_task("filler", 0, 0)) != nullptr;) held.push_back(c);
    const size_t n_full = held.size();
    coi_term_task(held.back(), 0);
    const bool again = co_init_task("filler", 0, 0) != nullptr;
    co_test::hand_over_file(out, std::to_string(n_full) + (again ? " again" : " refused"));
    if (!co_test::wait_file(go, 60)) _exit(3);
    _exit(co_init_task("filler", 0, 0) == nullptr ? 0 : 4);
  }
  ASSERT_TRUE(co_test::wait_file(out, 60));
  // T = 1 + 1 + 127 = 129 slots: the process's own is 13, 14 to 127 are
  // the further tasks', 128 refuses.
  EXPECT_EQ(co_test::read_file(out), std::to_string(127u - kFirstFreeSlot) + " again");
  Result first = inst.run("cotask", {"info"});
  EXPECT_EQ(first.code, CO_EXIT_FATAL) << "a first task without a slot ends its own process";
  EXPECT_THAT(first.err, HasSubstr("KVXCO310E"));
  co_test::write_file(go, "");
  int st = 0;
  waitpid(pid, &st, 0);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0) << "the refused further task left its process running";
  std::string msg = co_test::read_file(err) + co_test::read_file(inst.file("kvxlog"));
  EXPECT_THAT(msg, HasSubstr("KVXCO310E"));
  EXPECT_THAT(msg, HasSubstr("128"));
}

// A flood of starts that a full array refuses (a burst of connections,
// each asking for a task) is one line in the log, not one per start.
TEST(TaskArray, StartsRefusedByAFullArrayLogOneLineNotOneEach) {
  Install inst(std::string(co_test::kBaseCfg) + "MAX USER INTERFACES: 1\nMAX CONNECTIONS: 1\n");
  const std::string out = inst.file("refused").string();
  pid_t pid = fork();
  if (pid == 0) {
    co_init_task("filler", 0, 1);
    while (co_init_task("filler", 0, 0) != nullptr) {
    }
    int n_refused = 1;
    for (int i = 0; i < 200; ++i) n_refused += co_init_task("filler", 0, 0) == nullptr ? 1 : 0;
    co_test::hand_over_file(out, std::to_string(n_refused));
    _exit(0);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(co_test::read_file(out), "201");
  const std::string log = co_test::read_file(inst.file("kvxlog"));
  size_t n_lines = 0;
  for (size_t at = log.find("KVXCO310E"); at != std::string::npos; at = log.find("KVXCO310E", at + 1)) ++n_lines;
  EXPECT_EQ(n_lines, 1u) << log;
}

TEST_F(TaskTest, ThreadTasksShareTheMappingAndHaveTheirOwnTcb) {
  Result r = inst_.run("cotask", {"info", "threads", "3"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<Info> v = infos(r.out);
  ASSERT_EQ(v.size(), 4u) << r.out;
  std::set<std::string> tcbs;
  std::set<unsigned> slots;
  for (const Info& i : v) {
    EXPECT_EQ(i.croca, v[0].croca);
    EXPECT_EQ(i.pid, v[0].pid);
    tcbs.insert(i.tcb);
    slots.insert(i.slot);
  }
  EXPECT_EQ(tcbs.size(), 4u);
  EXPECT_EQ(slots.size(), 4u);
  EXPECT_EQ(r.out.find("thread tasks still running"), std::string::npos);
  EXPECT_TRUE(slots_of(v[0].pid).empty());
}

TEST_F(TaskTest, EveryKindOfEndReleasesTheSlot) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string message;
  };
  const Case cases[] = {
      {{"info", "ret", "3"}, 3, "KVXCO016I"},
      {{"info", "exit", "4"}, 4, "KVXCO016I"},
      {{"info", "crash"}, 128 + SIGSEGV, "KVXCO023E"},
      {{"info", "abort"}, 128 + SIGABRT, "KVXCO137E"},
  };
  uint32_t tasks = croca->num_tasks;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    Result r = inst_.run("cotask", c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.message));
    ASSERT_EQ(infos(r.out).size(), 1u);
    EXPECT_TRUE(slots_of(infos(r.out)[0].pid).empty());
    EXPECT_EQ(croca->num_tasks, tasks);
  }
}

// SIGTERM and Ctrl-C at the terminal (SIGINT) are the same orderly stop:
// the task ends, says so on its terminal and in the message log, frees its
// slot and exits with success.
TEST_F(TaskTest, ATerminationRequestOrAnInterruptEndsTheTask) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    Proc p = inst_.start("cotask", {"info", "wait", inst_.file("never").string()});
    ASSERT_TRUE(p.wait_output("slot="));
    kill(p.pid(), sig);
    Result r = p.wait();
    EXPECT_EQ(r.code, 0) << "an orderly stop is a success";
    const std::string ended = "KVXCO103I: Task cotask ended by interrupt or termination request " +
                              std::to_string(sig == SIGTERM ? kTermTerminate : kTermInterrupt) + ".";
    EXPECT_THAT(r.err, HasSubstr(ended));
    EXPECT_THAT(co_test::read_file(inst_.file("kvxlog")), HasSubstr(ended));
    EXPECT_TRUE(slots_of(infos(r.out)[0].pid).empty());
  }
}

// A program whose loop takes termination requests ends through that loop,
// giving back its exclusive queue claim, so that its next start frees
// nothing. One whose loop does not get there still ends within the limit,
// as an end by the signal does (the claim is then freed at the next start,
// as after a kill), and a second request does not wait for the loop. A
// second request once the loop has ended leaves the end in order alone.
TEST_F(TaskTest, ATakenTerminationRequestEndsTheTaskThroughItsLoopOrWithinTheLimit) {
  struct Case {
    const char* name;
    std::vector<std::string> then;
    std::vector<int> signals;
    bool given_back;
    int max_seconds;
    const char* before_second = nullptr;  // the output the second request waits for
  };
  const Case cases[] = {
      {"the loop sees the request", {"untilstop"}, {SIGTERM}, true, 10},
      {"Ctrl-C at the terminal", {"untilstop"}, {SIGINT}, true, 10},
      {"the loop waits on a semaphore for work", {"semwait"}, {SIGTERM}, true, 10},
      {"the loop never checks", {"waitlong", inst_.file("never").string()}, {SIGTERM}, false, 40},
      {"a second request", {"waitlong", inst_.file("never").string()}, {SIGTERM, SIGTERM}, false, 10},
      {"a second request while the task ends", {"slowexit", "untilstop"}, {SIGTERM, SIGTERM}, true, 10, "ending"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string queue = "TQ" + std::to_string(&c - cases);
    std::vector<std::string> args{"info", "takestop", "fxq", queue};
    args.insert(args.end(), c.then.begin(), c.then.end());
    Proc p = inst_.start("cotask", args);
    ASSERT_TRUE(p.wait_output("fxq rc=0"));
    const auto asked = std::chrono::steady_clock::now();
    for (size_t k = 0; k < c.signals.size(); ++k) {
      if (k > 0 && c.before_second) {
        ASSERT_TRUE(p.wait_output(c.before_second));
      }
      kill(p.pid(), c.signals[k]);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    Result r = p.wait();
    const auto took = std::chrono::steady_clock::now() - asked;
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_LT(took, std::chrono::seconds(c.max_seconds));
    if (c.signals.size() == 1 && !c.given_back) {
      EXPECT_GE(took, std::chrono::seconds(15)) << "the loop had its time before the forced end";
    }
    EXPECT_EQ(r.out.find("stop seen") != std::string::npos, c.given_back) << r.out;
    const std::string ended = "KVXCO103I: Task cotask ended by interrupt or termination request " +
                              std::to_string(c.signals[0] == SIGTERM ? kTermTerminate : kTermInterrupt) + ".";
    EXPECT_THAT(r.err, HasSubstr(ended));
    EXPECT_THAT(co_test::read_file(inst_.file("kvxlog")), HasSubstr(ended));
    EXPECT_TRUE(slots_of(infos(r.out)[0].pid).empty());
    Result next = inst_.run("cotask", {"fxq", queue});
    EXPECT_THAT(next.out, HasSubstr("fxq rc=0"));
    EXPECT_EQ(next.err.find("KVXCO413W") != std::string::npos, !c.given_back) << next.err;
  }
}

// A program that ends with a failure says why on standard error, not only
// in the message log; one that succeeds says nothing there.
TEST_F(TaskTest, AFailedEndShowsTheLastErrorOnStandardError) {
  struct Case {
    std::vector<std::string> args;
    int code;
    bool shown;
  };
  const Case cases[] = {
      {{"logerr", "ret", "5"}, 5, true},
      {{"logerr", "immediate", "3"}, 3, true},
      {{"logerr", "ret", "0"}, 0, false},
      {{"ret", "6"}, 6, false},
  };
  for (const Case& c : cases) {
    std::string words;
    for (const std::string& w : c.args) words += w + " ";
    SCOPED_TRACE(words);
    Proc p = inst_.start("cotask", c.args);
    Result r = p.wait();
    EXPECT_EQ(r.code, c.code) << r.err;
    const std::string err = p.err();
    const std::string text = "KVXCO152E: A seventh exit routine of the task was not registered.";
    if (c.shown) {
      EXPECT_THAT(err, HasSubstr(text));
      EXPECT_EQ(err.find(text), err.rfind(text)) << "once: " << err;
    } else {
      EXPECT_THAT(err, Not(HasSubstr("E: "))) << err;
    }
  }
}

// The usage needs no installation: it is shown before the program looks for
// one, and the program ends with 0.
TEST(TaskStart, TheUsageNeedsNoInstallation) {
  Install inst;
  std::filesystem::remove(inst.file("qlon.cfg"));
  for (const char* word : {"-?", "--help"}) {
    SCOPED_TRACE(word);
    Proc p = inst.start("cotask", {word});
    Result r = p.wait();
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("usage: cotask"));
    EXPECT_THAT(r.err, Not(HasSubstr("KVXCO036E")));
  }
  // Without the word the missing installation is the reason it stops.
  Proc p = inst.start("cotask", {"info"});
  Result r = p.wait();
  EXPECT_NE(r.code, 0);
  EXPECT_THAT(p.err(), HasSubstr("KVXCO036E"));
}

TEST_F(TaskTest, ExitRoutinesRunOnceInReverseOrderWithTheType) {
  Result r = inst_.run("cotask", {"exitrtn", "ret", "0"});
  EXPECT_EQ(r.out, "exit B 0\nexit A 0\n");
  r = inst_.run("cotask", {"exitrtn", "crash"});
  EXPECT_EQ(r.out, "exit B 11\nexit A 11\n");
  r = inst_.run("qlon", {"exitrtn", "ret", "0"});
  EXPECT_EQ(r.out, "") << "the task qlon ends without its exit routines";
}

TEST_F(TaskTest, AKilledFixedSlotProgramStartsAgainAlone) {
  Proc p = inst_.start("kvxrhmn", {"info", "wait", inst_.file("never").string()});
  ASSERT_TRUE(p.wait_output("slot=10 "));
  pid_t dead = p.pid();
  kill(dead, SIGKILL);
  EXPECT_EQ(p.wait().code, 128 + SIGKILL);
  EXPECT_EQ(slots_of(dead), std::vector<unsigned>{10}) << "nothing runs at a SIGKILL";
  Result again = inst_.run("kvxrhmn", {"info"});
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_THAT(again.out, HasSubstr("slot=10 "));
  EXPECT_THAT(again.err, HasSubstr("KVXCO412W: Task kvxrhmn of process " + std::to_string(dead)));
  EXPECT_TRUE(slots_of(dead).empty());
}

// exit() while a thread task is inside its own end: the exit handler ends
// the main task and frees the process's other slots; the thread task's end
// that finishes afterwards frees nothing a second time.
TEST_F(TaskTest, ExitWhileAThreadTaskEndsEndsEachTaskOnce) {
  uint32_t tasks = croca->num_tasks;
  Result r = inst_.run("cotask", {"info", "exitmidend"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("ended"));
  ASSERT_EQ(infos(r.out).size(), 1u);
  EXPECT_TRUE(slots_of(infos(r.out)[0].pid).empty());
  EXPECT_EQ(croca->num_tasks, tasks);
}

TEST(TaskEnd, AFatalSignalEndsTheProcessEvenWithTheMutexHeld) {
  Install inst;
  auto start = std::chrono::steady_clock::now();
  Result r = inst.run("cotask", {"info", "lockcrash"}, 40);
  EXPECT_EQ(r.code, 128 + SIGSEGV) << r.err;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_THAT(r.err, HasSubstr("KVXCO023E"));
}

TEST(TaskEnd, AFatalSignalEndsTheProcessEvenWhenAnExitRoutineHangs) {
  Install inst;
  auto start = std::chrono::steady_clock::now();
  Result r = inst.run("cotask", {"hangexit", "crash"}, 40);
  EXPECT_EQ(r.code, 128 + SIGALRM) << "the watchdog ended it";
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_THAT(r.err, HasSubstr("KVXCO023E"));
}

TEST(TaskEnd, ImmediateExitTakesTheCodeAsSixteenBits) {
  Install inst;
  EXPECT_EQ(inst.run("cotask", {"immediate", "65537"}).code, 1);
  EXPECT_EQ(inst.run("cotask", {"immediate", "-1"}).code, 255);
}

TEST_F(TaskTest, SignalsPostedByOneProcessAreSeenByAnother) {
  Result before = inst_.run("cotask", {"post", "1", "7"});
  ASSERT_EQ(before.code, 0) << before.err;
  Proc reader = inst_.start("cotask", {"info", "wait", inst_.file("go1").string(), "get", "1", "get", "1", "wait",
                                       inst_.file("go2").string(), "get", "2", "get", "2"});
  Proc gui = inst_.start("qlongi", {"info", "wait", inst_.file("go2").string(), "get", "2", "get", "2"});
  ASSERT_TRUE(reader.wait_output("slot="));
  ASSERT_TRUE(gui.wait_output("slot="));
  ASSERT_EQ(inst_.run("cotask", {"post", "1", "5", "post", "1", "5"}).code, 0);
  touch("go1");
  ASSERT_TRUE(reader.wait_output("sig1=0"));
  ASSERT_EQ(inst_.run("cotask", {"post", "2", "4"}).code, 0);
  touch("go2");
  Result r = reader.wait();
  EXPECT_EQ(r.code, 0);
  EXPECT_THAT(r.out, HasSubstr("sig1=5 rc=0\nsig1=0 rc=0\nsig2=4 rc=0\nsig2=4 rc=0\n"));
  Result g = gui.wait();
  EXPECT_THAT(g.out, HasSubstr("sig2=4 rc=0\nsig2=0 rc=0\n"));
  Result bad = inst_.run("cotask", {"get", "6", "post", "0", "1"});
  EXPECT_THAT(bad.out, HasSubstr("sig6=0 rc=292"));
  EXPECT_THAT(bad.err, HasSubstr("KVXCO018E"));
}

TEST_F(TaskTest, TheStopValueMarksAPendingShutdown) {
  EXPECT_EQ(co_stop_value(ctx_), co_stop_word()->load());
  ASSERT_EQ(inst_.run("cotask", {"post", "2", "3"}).code, 0);
  EXPECT_NE(co_stop_value(ctx_), co_stop_word()->load());
  uint16_t value = 0;
  co_get_signal(ctx_, EV_SHUT, &value);
  EXPECT_EQ(value, 3);
  EXPECT_NE(co_stop_value(ctx_), co_stop_word()->load()) << "a shutdown stays pending";
}

// A task that its process starts while a stop is pending for the process
// sees that stop (the thread of a server that is stopping must end with
// it); a program started after the stop is a new start and runs.
TEST_F(TaskTest, ATaskStartedWhileItsProcessStopsSeesTheStop) {
  ASSERT_EQ(co_set_signal(ctx_, EV_SHUT, 4), CO_OK);
  CO_CTX later = co_init_task("later", 0, 0);
  uint16_t value = 0;
  EXPECT_EQ(co_get_signal(later, EV_SHUT, &value), CO_OK);
  EXPECT_EQ(value, 4);
  EXPECT_NE(co_stop_value(later), co_stop_word()->load()) << "its timed waits end at once";
  coi_term_task(later, kTermNormal);
  Result fresh = inst_.run("cotask", {"get", "2"});
  EXPECT_THAT(fresh.out, HasSubstr("sig2=0 rc=0"));
}

// The message log's records, each without its record mark.
std::vector<std::string> log_records(const std::string& log) {
  std::vector<std::string> records;
  std::istringstream in(log);
  for (std::string record; std::getline(in, record, '\x01');)
    if (!record.empty()) records.push_back(record);
  return records;
}

// A task without a slot of its own (co_init_task2) beside the process's
// task: its records carry what every task's carry, and its end is not the
// machine's last: the log goes on for the tasks that still run.
TEST_F(TaskTest, ASlotlessTaskLogsLikeAnyTaskAndItsEndKeepsTheLogGoing) {
  const uint32_t tasks = croca->num_tasks;
  CO_CTX slotless = co_init_task2("slotless", 0, 0);
  co_log2(slotless, KVXCO152E, nullptr, CO_MSG_LOG, nullptr, nullptr);
  co_log2(ctx_, KVXCO152E, nullptr, CO_MSG_LOG, nullptr, nullptr);
  coi_term_task(slotless, kTermNormal);
  EXPECT_EQ(croca->num_tasks, tasks);
  co_log2(ctx_, KVXCO018E, nullptr, CO_MSG_LOG, nullptr, "%hu", static_cast<uint16_t>(9));

  std::vector<std::string> seventh;
  const std::vector<std::string> records = log_records(co_test::read_file(inst_.file("kvxlog")));
  for (const std::string& r : records)
    if (r.find("KVXCO152E") != std::string::npos) seventh.push_back(r);
  ASSERT_EQ(seventh.size(), 2u);
  // Date and time, then the target and the process id: the same fields.
  constexpr size_t kStamp = 20, kFields = 33;
  EXPECT_EQ(seventh[0].substr(kStamp, kFields), seventh[1].substr(kStamp, kFields));
  EXPECT_EQ(seventh[0].substr(kStamp + kFields), seventh[1].substr(kStamp + kFields));
  ASSERT_FALSE(records.empty());
  EXPECT_THAT(records.back(), HasSubstr("KVXCO018E")) << "logged after the slotless task ended";
  for (const std::string& r : records) EXPECT_THAT(r, Not(HasSubstr("KVXCO149I")));
}

TEST_F(TaskTest, TheGenerationWrapsAfter9999) {
  co_req_croca_sema4();
  croca->signals[EV_CFG - 1].gen = 9998;
  co_clear_croca_sema4();
  uint16_t value = 0;
  co_get_signal(ctx_, EV_CFG, &value);  // catch up
  EXPECT_EQ(co_set_signal(ctx_, EV_CFG, 1), CO_OK);
  EXPECT_EQ(croca->signals[EV_CFG - 1].gen, 9999);
  EXPECT_EQ(co_set_signal(ctx_, EV_CFG, 5), CO_OK);
  EXPECT_EQ(croca->signals[EV_CFG - 1].gen, 0);
  EXPECT_EQ(co_get_signal(ctx_, EV_CFG, &value), CO_OK);
  EXPECT_EQ(value, 5);
  // Asking for the database signal itself always answers 0.
  co_set_signal(ctx_, CO_EV_DAS, 2);
  EXPECT_EQ(co_get_signal(ctx_, CO_EV_DAS, &value), CO_OK);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(co_set_signal(ctx_, 6, 1), CO_RC_BAD_SIGNAL);
}

// Exit routines of a task in this process: at most six, each once.
std::vector<int> g_called;
template <int N>
void routine(CO_CTX, int) {
  g_called.push_back(N);
}

TEST_F(TaskTest, ASeventhExitRoutineIsRefused) {
  CO_CTX ctx = co_init_task("second", 16, 0);
  for (CO_EXIT_ROUTINE r : {routine<1>, routine<2>, routine<1>, routine<3>, routine<4>, routine<5>, routine<6>,
                            routine<7>})
    co_reg_exit(ctx, r);
  EXPECT_THAT(co_test::read_file(inst_.file("kvxlog")), HasSubstr("KVXCO152E"));
  unsigned slot = co_tcb(ctx)->task_id;
  coi_term_task(ctx, 0);
  EXPECT_EQ(g_called, (std::vector<int>{6, 5, 4, 3, 2, 1}));
  EXPECT_EQ(co_task_array()[slot].name[0], '\0');
}

TEST_F(TaskTest, PartsOfTheArea) {
  char* base = reinterpret_cast<char*>(croca);
  for (int part : {0, 11, 21, 25}) EXPECT_EQ(co_croca(ctx_, part), nullptr) << part;
  EXPECT_EQ(co_croca(ctx_, 7), base);
  EXPECT_EQ(co_croca(ctx_, 1), base + 23732);
  EXPECT_EQ(co_croca(ctx_, 2), base + 25100);
  EXPECT_EQ(co_croca(ctx_, 23), base + 28372);
  EXPECT_EQ(co_croca(ctx_, 10), base + 23476);
  EXPECT_EQ(std::string(static_cast<char*>(co_croca(ctx_, 10))), inst_.dir().string() + "/");
  CrocaSizes sz = co_croca_sizes(croca->bn_cfg);
  EXPECT_EQ(croca->max_tasks, sz.T);
  EXPECT_EQ(croca->smcb[1].size, sz.bytes);
  EXPECT_EQ(*static_cast<uint16_t*>(co_croca(ctx_, 5)), sz.R);
  EXPECT_EQ(*static_cast<uint32_t*>(co_croca(ctx_, 24)), 8u);
  EXPECT_EQ(croca->toklst_offset + kTokenTableSize, sz.bytes);
  EXPECT_STREQ(co_sema4_table()[4].name, "CROCA");
  EXPECT_EQ(co_sema4_table()[4].use_count, 1);
  EXPECT_EQ(co_sema4_table()[0].locking_task, kSemNone);
  EXPECT_STREQ(croca->smcb[0].name, "DUMMY");
  EXPECT_EQ(co_tcb(ctx_)->task_id, kFirstFreeSlot);
}

TEST(CrocaSize, ParametersAndCaps) {
  BN_CFG cfg{};
  cfg.max_ui = 20;
  cfg.max_conn = 10;
  cfg.max_targets = 500;
  cfg.max_requests = 1000;
  cfg.max_local_targets = 200;
  cfg.max_server_tgts = 100;
  CrocaSizes s = co_croca_sizes(cfg);
  EXPECT_EQ(s.T, 157u);
  EXPECT_EQ(s.Q, 620u);
  EXPECT_EQ(s.S, 650u);
  EXPECT_EQ(s.R, 1000u);
  EXPECT_EQ(s.G, 300u);
  EXPECT_EQ(s.bytes, 810500u + 8164 + 54560 + 57200 + 104000 + 82800);
  cfg.max_local_targets = 450;
  EXPECT_EQ(co_croca_sizes(cfg).G, 500u);
  cfg.max_ui = 65000;
  cfg.max_conn = 408;
  EXPECT_EQ(co_croca_sizes(cfg).T, 65534u);
}

// A process runs installations one after the other, as a test program that
// makes one per test does: once its tasks of one have ended, its next task
// maps the next one and logs there. A forked child moves by naming the
// installation alone; while it runs a task of one, a task of another
// installation is refused.
TEST(TaskInstall, AProcessMovesToTheNextInstallationOnceItsTasksEnded) {
  {
    Install first;
    CO_CTX a = co_init_task("cotest", 0, 1);
    co_log2(a, KVXCO152E, nullptr, CO_MSG_LOG, nullptr, nullptr);
    coi_term_task(a, kTermNormal);
  }  // its directory and its named objects are gone
  Install second;
  CO_CTX b = co_init_task("cotest", 0, 1);
  EXPECT_EQ(std::string(static_cast<char*>(co_croca(b, 10))), second.dir().string() + "/");
  co_log2(b, KVXCO152E, nullptr, CO_MSG_LOG, nullptr, nullptr);
  EXPECT_THAT(co_test::read_file(second.file("kvxlog")), HasSubstr("KVXCO152E"));
  coi_term_task(b, kTermNormal);

  const std::filesystem::path third = second.dir() / "third";
  std::filesystem::create_directories(third);
  co_test::write_file(third / "qlon.cfg", std::string(co_test::kBaseCfg) + "MESSAGE LOG LEVEL: N\n");
  const std::filesystem::path err = second.file("child.err");
  const pid_t child = ::fork();
  if (child == 0) {
    const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::setenv("kvxcfg", third.c_str(), 1);
    co_init_task("cotest", 0, 1);
    ::setenv("kvxcfg", second.dir().c_str(), 1);
    co_init_task("cotest", 0, 1);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == CO_EXIT_FATAL) << status;
  EXPECT_THAT(co_test::read_file(third / "kvxlog"), HasSubstr(std::to_string(child)))
      << "the child's task start is logged in the installation it named";
  EXPECT_THAT(co_test::read_file(err), HasSubstr("KVXCO424E"));
  // The child's installation leaves its named objects' directory behind.
  ::setenv("kvxcfg", third.c_str(), 1);
  plat::install_reset();
  std::error_code ec;
  if (!plat::run_dir().empty()) std::filesystem::remove_all(plat::run_dir(), ec);
  ::setenv("kvxcfg", second.dir().c_str(), 1);
  plat::install_reset();
}

TEST(CrocaTrace, LevelsComeFromTheEnvironment) {
  Install inst;
  setenv("kvxitrc", "3", 1);
  setenv("kvxitrc_das", "x", 1);
  co_init_task("cotest", 0, 1);
  EXPECT_EQ(croca->trc_level, 3);
  EXPECT_EQ(croca->trc_mask[0], 3);
  EXPECT_EQ(croca->trc_mask[1], 6);
  EXPECT_EQ(croca->trc_mask[2], 3);
  EXPECT_EQ(croca->trc_mask[38], 3);
  EXPECT_EQ(croca->trc_mask[39], 0);
}

}  // namespace

// The two-server road under kills: sends made with A's command line go
// through A's request handler, scheduler, kvxni and router, A's sender and
// B's listener and receiver to B's kvxno, which catalogues each at B and
// makes B's request; B's scheduler hands it to B's own agent, which stores
// it, and the report goes back through B's kvxni to A. While the sends
// run, one of A's request handler, scheduler, router or sender, or B's
// listener, receiver, gateways, scheduler or agent is killed (SIGKILL) at a
// random moment; what the test started it starts again, the chain's own
// tasks are the router's to start again. Both servers' clocks move on
// meanwhile, so that the routers' timed checks run. At the end every
// accepted send is catalogued at B exactly once, stored with its bytes,
// its request completed at A and at B, and once both servers are asked to
// stop no process of theirs is left.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/test_scale.h"
#include "tests/support/cross_servers.h"
#include "tests/support/kill_loop.h"

namespace {

namespace fs = std::filesystem;

// What became of one send: at B, how often its name was catalogued and
// whether the stored file has the send's bytes; the status of its request
// at A, and of the requests at B that store it.
struct SendOutcome {
  std::string name;
  size_t catalogued = 0;
  bool bytes_right = false;
  std::vector<std::string> at_a, at_b;  // the statuses LSRQ shows
  size_t stored = 0;  // B's agent's successful stores of it
};

// The promises the outcome of send `s` breaks, one line each.
std::vector<std::string> broken_promises(const SendOutcome& s) {
  std::vector<std::string> broken;
  if (s.catalogued != 1) broken.push_back(s.name + ": catalogued at B " + std::to_string(s.catalogued) + " times");
  if (!s.bytes_right) broken.push_back(s.name + ": not stored at B with its bytes");
  if (s.at_a != std::vector<std::string>{"SUCCESSFUL"}) {
    std::string all;
    for (const std::string& st : s.at_a) all += " " + st;
    broken.push_back(s.name + ": its requests at A are" + (all.empty() ? " none" : all));
  }
  for (const std::string& st : s.at_b)
    if (st != "SUCCESSFUL") broken.push_back(s.name + ": a request at B is " + st);
  // A second delivery finds the name catalogued and goes on quietly: only
  // a second store at B shows it. (B's requests come from the network:
  // LSRQ at B lists them under no object name, so its log counts them.)
  if (s.stored != 1) broken.push_back(s.name + ": stored at B " + std::to_string(s.stored) + " times");
  return broken;
}

// The outcome check itself, on outcomes the loop must tell from a sound
// one: a send delivered twice (catalogued once, the second delivery taking
// the catalogued name, stored twice) and one never stored.
TEST(NgKillRoadPromises, ASendStoredTwiceOrNeverAtBBreaksAPromise) {
  const struct {
    const char* what;
    size_t stored;
    bool broken;
  } cases[] = {
      {"stored once", 1, false},
      {"delivered twice", 2, true},
      {"never stored", 0, true},
  };
  for (const auto& c : cases) {
    const SendOutcome o{"ACME.KILL.F0", 1, true, {"SUCCESSFUL"}, {}, c.stored};
    EXPECT_EQ(!broken_promises(o).empty(), c.broken) << c.what;
  }
}

// The statuses LSRQ lists for each object name, in its order.
std::map<std::string, std::vector<std::string>> statuses(const std::string& lsrq) {
  std::map<std::string, std::vector<std::string>> by_name;
  std::istringstream lines(lsrq);
  const std::string object = "Object name  . . . . . . . . . . : ", status = "Status . . . . . . . . . . . . . : ";
  std::string name;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(object, 0) == 0) name = line.substr(object.size());
    if (line.rfind(status, 0) == 0 && !name.empty()) by_name[name].push_back(line.substr(status.size()));
  }
  return by_name;
}

class NgKillRoad : public cross_servers::EndToEnd {
 protected:
  // `p`, a program of `s` that the test started, killed and started again.
  static void again(const tcp_servers::Server& s, plat::Process& p, const char* program) {
    p.terminate();
    int code = 0;
    p.wait(30'000, code);
    p = plat::Process();
    ASSERT_EQ(s.spawn(p, road::bin() + "/" + program), 0);
  }
  // A task of a server's chain killed once it runs (a sender or a receiver
  // runs only while a conversation lasts: ten seconds are given for one to
  // start): its name, or "" when it did not run.
  static std::string kill_task(const tcp_servers::Server& s, const char* task) {
    pid_t pid = -1;
    router_fixture::until([&] { return (pid = s.pid_of(task)) > 0; }, std::chrono::seconds(10));
    return pid > 0 && ::kill(pid, SIGKILL) == 0 ? task : "";
  }
  void move_clocks(uint32_t seconds) {
    now_ += seconds;
    a_.set_clock(now_);
    b_.set_clock(now_);
  }
  // One of the road's programs killed: what was killed.
  std::string kill_one(int which) {
    switch (which) {
      case 0: again(a_, a_rhmn_, "kvxrhmn"); return "A kvxrhmn";
      case 1: again(a_, a_sched_, "kvxschd"); return "A kvxschd";
      case 2: a_.kill_router(); return "A kvxtcp";
      case 3: return "A " + kill_task(a_, "kvxtcps");
      case 4: b_.kill_listener(); return "B kvxtcpl";
      case 5: return "B " + kill_task(b_, "kvxtcpr");
      case 6: return "B " + kill_task(b_, "kvxno");
      case 7: return "B " + kill_task(b_, "kvxni");
      case 8: again(b_, sched_, "kvxschd"); return "B kvxschd";
      default: again(b_, agent_, "kvxcmps"); return "B kvxcmps";
    }
  }
  // What became of the sends name(0) .. name(sends - 1), once the road has
  // run on unkilled until every one is completed at A (or, with
  // `failed_ends`, has ended either way), or for four minutes.
  std::vector<SendOutcome> outcomes(int sends, const std::function<std::string(int)>& name,
                                    const std::function<std::string(int)>& content, bool failed_ends = false) {
    using Clock = std::chrono::steady_clock;
    std::map<std::string, std::vector<std::string>> at_a;
    const auto all_done = [&] {
      at_a = statuses(qlon_at(a_, {"LSRQ"}).out);
      for (int i = 0; i < sends; ++i) {
        const std::vector<std::string>& st = at_a[name(i)];
        const bool failed = failed_ends && st == std::vector<std::string>{"FAILED"};
        if (st != std::vector<std::string>{"SUCCESSFUL"} && !failed) return false;
      }
      return true;
    };
    const auto settle_end = Clock::now() + std::chrono::seconds(240);
    while (!all_done() && Clock::now() < settle_end) {
      move_clocks(60);
      std::this_thread::sleep_for(std::chrono::seconds(3));
    }
    const auto at_b = statuses(qlon_at_b({"LSRQ"}).out);
    const std::string b_log = b_.log();
    std::vector<SendOutcome> out;
    for (int i = 0; i < sends; ++i)
      out.push_back({name(i), road::count(b_log, name(i) + " was catalogued"),
                     msg_test::read_file(b_.dir() / "sandbox" / (b_.dir() / "repos" / name(i)).relative_path()) ==
                         content(i),
                     at_a[name(i)], at_b.count(name(i)) ? at_b.at(name(i)) : std::vector<std::string>{},
                     // The agent's stores: B's scheduler, killed after it took a
                     // store's report in, takes the same report in again at its
                     // restart (its KVXSH049I twice), which stores nothing more.
                     road::count(b_log, "Store of " + name(i) + " succeeded.")});
    return out;
  }
  uint32_t now_ = tcp_servers::kStart;
};

TEST_F(NgKillRoad, EveryAcceptedSendIsCataloguedAtBOnceWithItsBytesWhileBothServersProgramsAreKilled) {
  // More sends, over more rounds, with KVX_LONG_TESTS.
  const int sends = plat::test_rounds(8);
  start_programs_at_a();
  start_request_handler();
  start_scheduler();
  start_agent();
  if (HasFatalFailure()) return;
  auto name = [](int i) { return "ACME.KILL.F" + std::to_string(i); };
  auto content = [](int i) { return "the send " + std::to_string(i) + " of the kill loop\n"; };
  for (int i = 0; i < sends; ++i) {
    const fs::path file = a_.dir() / ("send" + std::to_string(i) + ".dat");
    msg_test::write_file(file, content(i));
    const road::Ran cat = qlon_at(a_, {"CAT", name(i), file.string()});
    ASSERT_EQ(cat.rc, 0) << cat.out << a_.log();
  }
  fs::create_directories(b_.dir() / "work");

  kill_loop::KillLoop loop;
  using Clock = std::chrono::steady_clock;
  const int rounds = plat::test_rounds(24);
  const auto end = Clock::now() + plat::test_budget(std::chrono::seconds(100));
  int sent = 0;
  const auto send = [&] {
    const road::Ran r = qlon_at(a_, {"SEND", name(sent), "SRVB"});
    ASSERT_EQ(r.rc, 0) << r.out << a_.log();
    ASSERT_TRUE(road::has(r.out, "The request was accepted by the server.")) << r.out;
    ++sent;
  };
  for (int round = 0; round < rounds && Clock::now() < end; ++round) {
    // A sender or a receiver runs only while a send crosses: one is killed
    // in a round that sends, once it runs.
    int which = loop.pick(0, 9);
    const auto crosses = [](int w) { return w == 3 || w == 5; };
    while (crosses(which) && sent == sends) which = loop.pick(0, 9);
    if ((round % 3 == 0 || crosses(which)) && sent < sends) {
      send();
      if (HasFatalFailure()) return;
    }
    move_clocks(60);
    if (!crosses(which)) std::this_thread::sleep_for(std::chrono::milliseconds(loop.pick(300, 2500)));
    const std::string k = kill_one(which);
    if (HasFatalFailure()) return;
    if (k.back() != ' ') loop.killed(k);
  }
  while (sent < sends) {
    send();
    if (HasFatalFailure()) return;
  }
  loop.report();

  for (const SendOutcome& o : outcomes(sends, name, content))
    for (const std::string& broken : broken_promises(o)) ADD_FAILURE() << broken;
  const std::string b_log = b_.log();
  if (HasFailure()) std::cout << "A:\n" << a_.log() << "\nB:\n" << b_log << std::endl;

  // Asked to stop, both servers leave no process behind.
  stop_programs();
  a_.stop();
  b_.stop();
  std::vector<std::string> left;
  EXPECT_TRUE(router_fixture::until(
      [&] {
        left = a_.processes();
        const std::vector<std::string> at_b_left = b_.processes();
        left.insert(left.end(), at_b_left.begin(), at_b_left.end());
        return left.empty();
      },
      std::chrono::seconds(60)))
      << testing::PrintToString(left);
}

// The loop's check on a double delivery that the road really makes: B's
// gateway of the test build hands each send it receives to B's request
// handler twice. B's request handler refuses the second as a request it
// has already (KVXRQ054E), so the send is stored once, and the error
// report of the second ends the send failed at A: the loop's check names
// that broken promise. The test build alone has the switch.
class NgKillRoadTwice : public NgKillRoad {
 protected:
  // Set before B's chain starts: its gateway reads it once.
  void configure_more() override {
    NgKillRoad::configure_more();
    b_.set_platform_more("[drives]\nC=" + (b_.dir() / "sandbox").string() + "\n[gateway]\ndeliver twice = 1\n");
  }
};

TEST_F(NgKillRoadTwice, ASendThatBsGatewayDeliversTwiceBreaksAPromiseOfTheLoop) {
#ifndef KVX_TEST_FLAVOUR
  GTEST_SKIP() << "the gateway's [gateway] deliver twice is in the test build only";
#endif
  start_programs_at_a();
  start_request_handler();
  start_scheduler();
  start_agent();
  if (HasFatalFailure()) return;
  auto name = [](int) { return std::string("ACME.TWICE.F0"); };
  auto content = [](int) { return std::string("the send made twice\n"); };
  const fs::path file = a_.dir() / "twice.dat";
  msg_test::write_file(file, content(0));
  const road::Ran cat = qlon_at(a_, {"CAT", name(0), file.string()});
  ASSERT_EQ(cat.rc, 0) << cat.out << a_.log();
  fs::create_directories(b_.dir() / "work");
  const road::Ran r = qlon_at(a_, {"SEND", name(0), "SRVB"});
  ASSERT_EQ(r.rc, 0) << r.out << a_.log();
  const std::vector<SendOutcome> got = outcomes(1, name, content, true);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(b_.logged("A request was received: send request."), 2u) << "delivered twice\n" << b_.log();
  const std::vector<std::string> broken = broken_promises(got[0]);
  EXPECT_FALSE(broken.empty()) << "the loop's check misses a double delivery\n" << a_.log() << b_.log();
  std::cout << "broken: " << testing::PrintToString(broken) << std::endl;
}

// The loop's oracle on outcomes made up to break each promise once, beside
// a send that went right.
TEST(SendLoopOracle, EachBrokenPromiseIsNamedAndASendDoneRightBreaksNone) {
  const struct {
    const char* what;
    SendOutcome outcome;
    std::vector<std::string> broken;
  } cases[] = {
      {"done right", {"F1", 1, true, {"SUCCESSFUL"}, {"SUCCESSFUL"}, 1}, {}},
      {"a send catalogued twice", {"F1", 2, true, {"SUCCESSFUL"}, {"SUCCESSFUL"}, 1}, {"F1: catalogued at B 2 times"}},
      {"lost on the way", {"F1", 0, false, {"SUCCESSFUL"}, {}, 0},
       {"F1: catalogued at B 0 times", "F1: not stored at B with its bytes", "F1: stored at B 0 times"}},
      {"its report never back at A", {"F1", 1, true, {"IN PROGRESS"}, {"SUCCESSFUL"}, 1},
       {"F1: its requests at A are IN PROGRESS"}},
      {"sent twice from A", {"F1", 1, true, {"SUCCESSFUL", "SUCCESSFUL"}, {"SUCCESSFUL"}, 1},
       {"F1: its requests at A are SUCCESSFUL SUCCESSFUL"}},
      {"stuck at B", {"F1", 1, true, {"SUCCESSFUL"}, {"SUCCESSFUL", "WAITING"}, 1}, {"F1: a request at B is WAITING"}},
      {"stored twice at B", {"F1", 1, true, {"SUCCESSFUL"}, {"SUCCESSFUL"}, 2}, {"F1: stored at B 2 times"}},
  };
  for (const auto& c : cases) EXPECT_EQ(broken_promises(c.outcome), c.broken) << c.what;
}

}  // namespace

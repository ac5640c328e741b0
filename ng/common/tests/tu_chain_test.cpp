// The transmission chain with real processes: the driver's router, gateway,
// sender and receiver roles on one installation and one connection, both
// directions; the chain-wide shutdown; and the crash tests, which kill a
// sender or receiver at each write of its queues inside an operation and
// check that the router's restart rebuilds consistent segments from what
// the queues hold.
#include <algorithm>

#include "ng/common/tests/tu_testenv.h"
#include "tests/support/test_clock.h"
#include "platform/test_install.h"

namespace {

using tu_test::Role;

const std::vector<std::string> kConns{"CONNA"};

class TuChain : public ::testing::Test {
 protected:
  size_t logged(const std::string& text) const { return tu_test::count_in(inst_.log(), text); }
  void set_clock(int64_t now) { ASSERT_EQ(kvx_test::set_clock(inst_.dir(), now), 0); }
  std::unique_ptr<Role> role(const std::string& name) {
    auto r = std::make_unique<Role>(name, kConns);
    EXPECT_EQ(r->first(), "ready") << name;
    return r;
  }
  tu_test::ServerInstall inst_;
};

TEST_F(TuChain, RolesAssignReceiveAndPurgeMuIdsInBothDirections) {
  set_clock(1'800'000'000);
  auto router = role("router");
  auto gateway = role("gateway");
  auto sender = role("sender");
  auto receiver = role("receiver");
  sender->cmd("reset 0 0 1");
  for (int i = 1; i <= 3; ++i) {
    gateway->cmd("dist 240");
    router->cmd("route 0");
    const std::string work = sender->cmd("take 0");
    const std::string idx = work.substr(0, work.find(' '));
    EXPECT_EQ(sender->cmd("assign 0 " + idx).substr(0, 1), std::to_string(i));
  }
  EXPECT_EQ(sender->cmd("reg 0 0"), "next=4 flags=0 rows=1:2,2:2,3:2");
  EXPECT_EQ(logged("KVXTC019I"), 3u);
  receiver->cmd("reset 0 1 3");
  receiver->cmd("receive 0 5");
  EXPECT_EQ(receiver->cmd("reg 0 1"), "next=3 flags=0 rows=5:2");
  receiver->cmd("receive 0 3");
  EXPECT_EQ(receiver->cmd("reg 0 1"), "next=4 flags=0 rows=3:2,5:2");
  receiver->cmd("receive 0 4");
  EXPECT_EQ(receiver->cmd("reg 0 1"), "next=6 flags=0 rows=3:2,4:2,5:2");
  EXPECT_EQ(receiver->cmd("purge 0 4"), "next=6 flags=0 rows=3:2,5:2");
  EXPECT_EQ(receiver->cmd("purge 0 6"), "next=6 flags=0 rows=3:2,5:2");
  EXPECT_EQ(logged("KVXTC031W"), 1u);
  EXPECT_EQ(router->cmd("check"), "ok");
  // The eleventh lock of one connection and direction stops the process.
  for (int mu = 10; mu <= 20; ++mu) receiver->cmd("lock 0 " + std::to_string(mu));
  EXPECT_EQ(receiver->end(false), CO_EXIT_FATAL);
  EXPECT_EQ(logged("KVXCO005E"), 1u);
  // The router's restart rebuilds both registries from KVXTCMUI. The MU_IDs
  // that were in flight wait for the partner, each with a timer: the sent
  // ones in CQMU PENDING, the received ones, whose entries are not there,
  // TERMINATED.
  sender->end();
  gateway->end();
  EXPECT_EQ(router->end(), 0);
  router = role("router");
  EXPECT_EQ(router->cmd("check"), "ok");
  EXPECT_EQ(router->cmd("reg 0 0"), "next=4 flags=0 rows=1:8t,2:8t,3:8t");
  EXPECT_EQ(router->cmd("reg 0 1"), "next=6 flags=0 rows=3:10t,5:10t");
}

TEST_F(TuChain, ListsServePriorityOrderResendAndTimers) {
  KVX_NEEDS_TEST_BUILD("fixed clock ([clock] now)");
  set_clock(1'800'000'000);
  auto router = role("router");
  auto gateway = role("gateway");
  auto sender = role("sender");
  sender->cmd("reset 0 0 1");
  for (const char* p : {"8", "128", "240"}) {
    gateway->cmd(std::string("dist ") + p);
    router->cmd("route 0");
  }
  EXPECT_EQ(router->cmd("chains 0"), "0:1/1 2:1/1 17:1/1 timer=0 free=997");
  std::vector<std::string> order;
  for (int i = 0; i < 3; ++i) order.push_back(sender->cmd("take 0"));
  EXPECT_EQ(order[0].substr(order[0].rfind(' ') + 1), "0");
  EXPECT_EQ(order[1].substr(order[1].rfind(' ') + 1), "2");
  EXPECT_EQ(order[2].substr(order[2].rfind(' ') + 1), "17");
  EXPECT_EQ(sender->cmd("take 0"), "none");
  const std::string first = order[0].substr(0, order[0].find(' '));
  sender->cmd("assign 0 " + first);
  EXPECT_EQ(sender->cmd("resend 0 " + first), "0:1/1 2:1/0 17:1/0 timer=0 free=997");
  // Its MU_ID is still locked by the assignment: the entry waits for it.
  EXPECT_EQ(sender->cmd("take 0"), "none");
  sender->cmd("unlock 0 1");
  const std::string again = sender->cmd("take 0");  // index, element, ready state 3, chain 0
  EXPECT_EQ(again.substr(0, first.size() + 1), first + " ");
  EXPECT_EQ(again.substr(again.size() - 4), " 3 0");
  // A purge puts the entry on the timer chain; the router's timer pass makes
  // it ready again once the transmission time-out has passed.
  sender->cmd("event 0 1 410");
  EXPECT_EQ(sender->cmd("purge 0 1"), "next=2 flags=0 rows=");
  EXPECT_EQ(router->cmd("chains 0"), "0:1/0 2:1/0 17:1/0 timer=1 free=997");
  set_clock(1'800'000'061);
  router->cmd("timers");
  EXPECT_EQ(router->cmd("chains 0"), "0:1/1 2:1/0 17:1/0 timer=0 free=997");
  EXPECT_EQ(router->cmd("check"), "ok");
}

TEST_F(TuChain, RouterTimersQueueAControlMuForARowThatWaitedTooLong) {
  KVX_NEEDS_TEST_BUILD("fixed clock ([clock] now)");
  set_clock(1'800'000'000);
  auto router = role("router");
  auto gateway = role("gateway");
  auto sender = role("sender");
  sender->cmd("reset 0 0 1");
  gateway->cmd("dist 240");
  router->cmd("route 0");
  const std::string work = sender->cmd("take 0");
  sender->cmd("assign 0 " + work.substr(0, work.find(' ')));
  sender->cmd("unlock 0 1");
  EXPECT_EQ(sender->cmd("event 0 1 409"), "17");  // TRANSFER PENDING: its timer runs
  router->cmd("timers");
  EXPECT_EQ(sender->cmd("cmuread 0"), "empty");
  set_clock(1'800'000'060);
  router->cmd("timers");
  const std::string cmu = sender->cmd("cmuread 0");
  EXPECT_EQ(cmu.substr(cmu.find(' ') + 1), "code=5497 mu=1");
  const std::string idx = cmu.substr(0, cmu.find(' '));
  EXPECT_EQ(sender->cmd("cmuread 0"), "empty");
  sender->cmd("cmurelease 0 " + idx);
  EXPECT_EQ(sender->cmd("cmuread 0"), cmu);
  // One waiting control MU per row: the next pass adds none.
  set_clock(1'800'000'120);
  router->cmd("timers");
  EXPECT_EQ(sender->cmd("cmuread 0"), "empty");
  set_clock(1'800'000'130);
  sender->cmd("cmuremove 0 " + idx);  // the row's timer starts again from now
  set_clock(1'800'000'185);
  router->cmd("timers");
  EXPECT_EQ(sender->cmd("cmuread 0"), "empty");
  set_clock(1'800'000'190);
  router->cmd("timers");
  EXPECT_NE(sender->cmd("cmuread 0"), "empty");
  EXPECT_EQ(router->cmd("check"), "ok");
}

TEST_F(TuChain, AShutdownInOneRoleEndsTheOthersAtTheirNextCheck) {
  auto router = role("router");
  auto sender = role("sender");
  auto receiver = role("receiver");
  EXPECT_EQ(receiver->cmd("chk"), "alive");
  EXPECT_EQ(sender->cmd("shutdown"), "");
  EXPECT_EQ(sender->end(false), CO_EXIT_FATAL);
  EXPECT_EQ(logged("KVXTC047E"), 1u);
  EXPECT_EQ(receiver->cmd("chk"), "");
  EXPECT_EQ(receiver->end(false), CO_EXIT_FATAL);
  Role late("sender", kConns);
  EXPECT_EQ(late.first(), "");
  EXPECT_EQ(late.end(false), CO_EXIT_FATAL);
  EXPECT_EQ(logged("KVXTC073W"), 2u);
}

TEST_F(TuChain, ASecondRouterDoesNotStartWhileTheChainIsThere) {
  auto router = role("router");
  Role second("router", kConns);
  EXPECT_EQ(second.first(), "refused 1");
  EXPECT_EQ(logged("KVXTC142E"), 1u);
}

// Kills a sender or receiver at every write of its queues inside one
// operation (bounded), then restarts the router and checks what it rebuilt.
struct CrashCase {
  const char* name;
  const char* role;
  std::vector<std::string> setup;  // the role's commands before the armed one
  std::string op;
};

TEST_F(TuChain, AKilledRoleLeavesQueuesTheRouterRebuildsConsistently) {
  set_clock(1'800'000'000);
  const CrashCase cases[] = {
      {"tu_muid_assign", "sender", {"take 0"}, "assign 0 IDX"},
      {"tu_muid_update", "sender", {"take 0", "assign 0 IDX", "unlock 0 1"}, "event 0 1 413"},
      {"tu_muid_purge", "receiver", {"receive 0 1", "receive 0 3"}, "purge 0 3"},
      {"tu_sl_discard", "sender", {"take 0"}, "discard ELID"},
      {"tu_hold_tx", "sender", {}, "hold 0 2"},
  };
  // Each round kills the role at one more write; a cap keeps the loop short.
  constexpr long kMaxPoints = 40;
  for (const CrashCase& c : cases) {
    SCOPED_TRACE(c.name);
    long points = 0;
    for (long at = 0; at == 0 || at <= std::min(points, kMaxPoints); ++at) {
      SCOPED_TRACE(at);
      {
        auto router = role("router");
        auto gateway = role("gateway");
        router->cmd("reset 0 0 1");
        router->cmd("reset 0 1 1");
        const std::string elid = gateway->cmd("dist 240 1 obj");
        router->cmd("route 0");
        auto victim = role(c.role);
        std::string idx;
        for (const std::string& s : c.setup) {
          const std::string answer = victim->cmd(s == "assign 0 IDX" ? "assign 0 " + idx : s);
          if (s == "take 0") idx = answer.substr(0, answer.find(' '));
        }
        std::string op = c.op;
        if (op.find("IDX") != std::string::npos) op.replace(op.find("IDX"), 3, idx);
        if (op.find("ELID") != std::string::npos) op.replace(op.find("ELID"), 4, elid);
        // Round 0 counts the operation's writes; the others kill at one.
        victim->cmd("arm " + std::to_string(at == 0 ? 1'000'000 : at));
        const bool done = !victim->cmd(op).empty();
        if (at == 0) {
          ASSERT_TRUE(done);
          points = std::stol(victim->cmd("points"));
          ASSERT_GT(points, 0);
        } else {
          EXPECT_FALSE(done);
          EXPECT_EQ(victim->end(false), 128 + SIGKILL);
        }
        gateway->end();
        router->end();
      }
      auto rebuilt = role("router");
      EXPECT_EQ(rebuilt->cmd("check"), "ok");
      // An interrupted discard is finished by the rebuild.
      const std::string entries = rebuilt->cmd("entries");
      EXPECT_EQ(entries.substr(entries.find(' ')), " marked=0");
      rebuilt->end();
      // The next round starts from empty queues.
      std::filesystem::remove_all(inst_.dir() / "queue");
    }
  }
}

}  // namespace

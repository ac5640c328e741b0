// The receiver program's conversations against the scripted partner
// (tests/support/tcp_peer.h): started as the router starts it, it
// allocates, sends the control MUs queued for the connection and ends the
// idle conversation; its sending phase removes a unit only once sent, sends
// the termination CRMU once, stops between units; started by the listener
// kvxtcpl for a partner's conversation, it receives first, leaves a query
// on an MU_ID in use unanswered and ends idle, or refuses the partner while
// the chain stops or 100 tasks run.
#include <signal.h>

#include "mora/co/bytes.h"
#include "ng/common/tu_tcp_wire.h"
#include "ng/kvxtcpr/tests/tr_testenv.h"

namespace {

using namespace tu_tcp;
using tcp_peer::Bytes;
using tcp_peer::control;
using tcp_peer::init;
using tr_test::Counts;
using tr_test::eventually;
using tr_test::kOwn;
using tr_test::kPartner;
using tr_test::kTcp;

// A control MU of `n` bytes: a CRMU's head, then filler.
Bytes cmu(uint16_t n, uint8_t fill) {
  Bytes b(n, fill);
  co::bytes::store16be(b.data(), n);
  co::bytes::store16be(b.data() + 2, 0x157A);
  return b;
}

const Bytes kTermination = {0x00, 0x07, 0x15, 0x7A, 0x03, 0x01, 0x10};
// A query on MU_ID 7, instance 2.
const Bytes kCqmu = {0x00, 0x0E, 0x15, 0x79, 0x06, 0x03, 0, 0, 0, 7, 0x04, 0x06, 0, 2};

class TrConv : public tr_test::TrTest {
 protected:
  // The partner's side of a router-started receiver's allocation.
  void accept_allocation() {
    ASSERT_TRUE(peer_.take()) << inst_.log();
    ASSERT_EQ(peer_.read_init(), init(MSG_ALLOC, kOwn, kPartner, TU_RECEIVE)) << inst_.log();
  }
  // The records the receiver sends up to its turn (REVERSE), or to its end.
  std::vector<Bytes> records_to_turn(int* ended_with) {
    std::vector<Bytes> out;
    for (;;) {
      const Bytes head = peer_.read(2);
      if (head.size() != 2) return *ended_with = -1, out;
      if (head[0] == 0x80 && head[1] == 0) {
        const Bytes type = peer_.read(2);
        *ended_with = type.size() == 2 ? type[0] << 8 | type[1] : -1;
        return out;
      }
      const size_t length = (head[0] << 8 | head[1]) & 0x7FFF;
      Bytes unit = head;
      const Bytes rest = peer_.read(length - 2);
      unit.insert(unit.end(), rest.begin(), rest.end());
      out.push_back(unit);
    }
  }
  bool idle() const { return counts() == Counts{0, 0, 0}; }
  void drain() {
    uint8_t data[TU_CMU_MAX];
    uint16_t len = 0;
    int32_t index = -1;
    while (tu_cmuq_read(ctx(), kTcp, TU_RECEIVE, rcv(), &len, data, &index) == TU_CMUQ_DONE)
      tu_cmuq_remove(ctx(), kTcp, TU_RECEIVE, rcv(), 0, index);
  }
};

TEST_F(TrConv, ARouterStartedReceiverSendsItsQueuedControlMusInOrderAndEndsTheIdleConversation) {
  const std::vector<Bytes> units = {cmu(17, 1), cmu(31, 2), cmu(100, 3)};
  for (const Bytes& u : units) queue_cmu(u);
  plat::Process r;
  start_receiver(r);
  accept_allocation();
  peer_.send(init(MSG_ACCEPT, kPartner, kOwn, TU_SEND));
  int turn = 0;
  EXPECT_EQ(records_to_turn(&turn), units);
  EXPECT_EQ(turn, MSG_REVERSE) << "the queue is empty: the turn passes";
  peer_.send(control(MSG_REVERSE));
  EXPECT_EQ(peer_.read_control(), MSG_DEALLOC) << "nothing went either way since: the conversation ends";
  EXPECT_TRUE(peer_.closed());
  EXPECT_EQ(ended(r), 0);
  EXPECT_TRUE(queued().empty());
  EXPECT_TRUE(idle()) << counts();
  EXPECT_EQ(ctl()->conns[kTcp].rcv_alloc_hold, 0u);
  for (const char* m : {"KVXTC080I", "KVXTC121I", "KVXTC123I", "KVXTC082I"}) EXPECT_EQ(logged(m), 1u) << m;
  EXPECT_EQ(t()->ctl->slots[0].in_use, 0) << "the token slot is free again";
}

// One sending phase, what the partner does at its CHECK (after 4,096 bytes
// of control MUs) and what is left queued.
TEST_F(TrConv, ASendingPhaseRemovesEachUnitOnlyOnceItWasSent) {
  const struct Row {
    const char* what;
    size_t n_units;        // of 100 bytes each
    int16_t exit_type;     // set while the receiver allocates
    int check_answer;      // OK, ERROR, or -1: the partner closes
    size_t n_sent;         // units the partner sees
    int after;             // the control message after them, -1 none
    bool dealloc;          // the turn given back ends the idle conversation
    size_t n_left;         // units still queued
    const char* message;   // logged once, or null
  } rows[] = {
      {"nothing queued", 0, 0, MSG_OK, 0, MSG_REVERSE, true, 0, nullptr},
      {"a CHECK answered OK", 45, 0, MSG_OK, 45, MSG_REVERSE, true, 0, nullptr},
      {"a CHECK answered ERROR", 45, 0, MSG_ERROR, 41, MSG_REVERSE, false, 4,
       "KVXTC049I: The machine DS_RCV_SENDING ended on action 9 in state 6 with input 2"},
      {"the partner gone at the CHECK", 45, 0, -1, 41, -1, false, 4, nullptr},
      {"a stop before the first unit", 3, 2, MSG_OK, 0, -1, false, 3,
       "KVXTC049I: The machine DS_RCV_SENDING ended on action 9 in state 8 with input 43"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<Bytes> units;
    for (size_t i = 0; i < row.n_units; ++i) units.push_back(cmu(100, static_cast<uint8_t>(i)));
    for (const Bytes& u : units) queue_cmu(u);
    plat::Process r;
    start_receiver(r);
    accept_allocation();
    ctl()->tc_exit_type = row.exit_type;
    peer_.send(init(MSG_ACCEPT, kPartner, kOwn, TU_SEND));
    std::vector<Bytes> seen;
    int after = -1;
    for (;;) {
      int turn = 0;
      const std::vector<Bytes> part = records_to_turn(&turn);
      seen.insert(seen.end(), part.begin(), part.end());
      if (turn != MSG_CHECK) {
        after = turn;
        break;
      }
      if (row.check_answer < 0) break;
      peer_.send(control(static_cast<uint16_t>(row.check_answer)));
    }
    EXPECT_EQ(seen, std::vector<Bytes>(units.begin(), units.begin() + static_cast<long>(row.n_sent)));
    EXPECT_EQ(after, row.after);
    if (row.dealloc) {
      peer_.send(control(MSG_REVERSE));
      EXPECT_EQ(peer_.read_control(), MSG_DEALLOC);
    }
    if (row.check_answer >= 0) {
      EXPECT_TRUE(peer_.closed()) << inst_.log();
    }
    peer_.close();
    EXPECT_EQ(ended(r), 0);
    EXPECT_EQ(queued(), std::vector<Bytes>(units.end() - static_cast<long>(row.n_left), units.end()))
        << "the unit not sent is read first next time";
    if (row.message) {
      EXPECT_EQ(logged(row.message), 1u) << inst_.log();
    }
    EXPECT_TRUE(idle()) << counts();
    ctl()->tc_exit_type = 0;
    drain();
  }
}

TEST_F(TrConv, WhileTheRouterEndsItsWorkTheTerminationCrmuGoesOutOnceInTheTasksLife) {
  plat::Process r;
  start_receiver(r);
  accept_allocation();
  ctl()->tc_exit_type = 1;
  peer_.send(init(MSG_ACCEPT, kPartner, kOwn, TU_SEND));
  int turn = 0;
  EXPECT_EQ(records_to_turn(&turn), std::vector<Bytes>{kTermination});
  EXPECT_EQ(turn, MSG_REVERSE);
  peer_.send(control(MSG_REVERSE));
  EXPECT_EQ(records_to_turn(&turn), std::vector<Bytes>{}) << "not a second time";
  EXPECT_EQ(turn, MSG_DEALLOC);
  EXPECT_EQ(ended(r), 0);
  EXPECT_TRUE(idle()) << counts();
  ctl()->tc_exit_type = 0;
}

TEST_F(TrConv, ARefusedAllocationEndsTheManagerAndHoldsTheReceivingDirection) {
  plat::Process r;
  start_receiver(r);
  accept_allocation();
  peer_.send(init(MSG_REJECT, kPartner, kOwn, TU_SEND, 2));
  EXPECT_TRUE(peer_.closed());
  EXPECT_EQ(ended(r), 0);
  EXPECT_EQ(logged("KVXTC049I: The machine DS_RCV_MANAGER ended on action 5 in state 2 with input 28"), 1u)
      << inst_.log();
  EXPECT_NE(ctl()->conns[kTcp].rcv_alloc_hold, 0u);
  EXPECT_EQ(ctl()->conns[kTcp].send_alloc_hold, 0u);
  EXPECT_TRUE(idle()) << counts();
}

// The router's stop (TC exit flag 2) ends the receiving phase at its check
// before the next unit, and the conversation is dropped; its quiesce (1)
// does not stop the receiving, and the termination CRMU goes out in the
// next sending phase.
TEST_F(TrConv, AStopEndsTheReceivingPhaseBeforeTheNextUnitAndAQuiesceDoesNot) {
  // The unit: a query on an MU_ID that another task holds, which the
  // receiver leaves unanswered.
  ASSERT_EQ(tu_muid_lock(ctx(), kTcp, TU_RECEIVE, rcv(), 7, 0), 0);
  for (const int16_t exit_type : {2, 1}) {
    SCOPED_TRACE(exit_type);
    plat::Process r;
    start_receiver(r);
    accept_allocation();
    peer_.send(init(MSG_ACCEPT, kPartner, kOwn, TU_SEND));
    EXPECT_EQ(peer_.read_control(), MSG_REVERSE) << "nothing queued: the turn passes";
    ctl()->tc_exit_type = exit_type;  // the receiver waits for a unit now
    peer_.send(kCqmu);
    if (exit_type == 2) {
      EXPECT_TRUE(peer_.closed()) << "dropped without DEALLOC";
      EXPECT_EQ(logged("KVXTC049I: The machine DS_RCV_RECEIVING ended on action 5 in state 10 with input 43"), 1u)
          << inst_.log();
    } else {
      peer_.send(control(MSG_REVERSE));
      int turn = 0;
      EXPECT_EQ(records_to_turn(&turn), std::vector<Bytes>{kTermination});
      EXPECT_EQ(turn, MSG_REVERSE);
      peer_.send(control(MSG_REVERSE));
      EXPECT_EQ(peer_.read_control(), MSG_DEALLOC);
    }
    peer_.close();
    EXPECT_EQ(ended(r), 0);
    EXPECT_TRUE(idle()) << counts();
    ctl()->tc_exit_type = 0;
  }
  tu_muid_unlock(ctx(), kTcp, TU_RECEIVE, rcv(), 7);
}

// Started by the listener, the receiver takes the partner's conversation,
// receives first, answers the partner's ERROR, leaves a query on an MU_ID
// that another task holds unanswered, and ends as the partner or the idle
// turns end it.
TEST_F(TrConv, AListenerStartedReceiverAcceptsReceivesFirstAndLeavesAQueryOnAnMuIdInUseUnanswered) {
  start_listener();
  ASSERT_EQ(tu_muid_lock(ctx(), kTcp, TU_RECEIVE, rcv(), 7, 0), 0);
  const Bytes& cqmu = kCqmu;
  const struct Row {
    const char* what;
    bool unit;          // a unit and the partner's ERROR come first
    bool partner_ends;  // the partner deallocates; else two idle turns end it
  } rows[] = {
      {"a unit, then two idle turns", true, false},
      {"a unit, then the partner's end", true, true},
      {"the turn handed back at once, twice", false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto p = to_receiver();
    ASSERT_TRUE(p);
    p->send(init(MSG_ALLOC, kPartner, kOwn, TU_SEND));
    ASSERT_EQ(p->read_init(), init(MSG_ACCEPT, kOwn, kPartner, TU_RECEIVE)) << inst_.log();
    EXPECT_TRUE(eventually([&] { return counts() == Counts{1, 1, 1}; })) << counts();
    if (row.unit) {
      p->send(cqmu);
      p->send(control(MSG_ERROR));
      EXPECT_EQ(p->read_control(), MSG_OK) << "an ERROR while receiving is answered";
    }
    if (row.partner_ends) {
      p->send(control(MSG_DEALLOC));
    } else {
      p->send(control(MSG_REVERSE));
      EXPECT_EQ(p->read_control(), MSG_REVERSE) << "nothing queued: the turn comes back";
      p->send(control(MSG_REVERSE));
      EXPECT_EQ(p->read_control(), MSG_DEALLOC) << "the second idle turn ends it";
    }
    EXPECT_TRUE(p->closed());
    EXPECT_TRUE(eventually([&] { return idle(); })) << counts();
    EXPECT_TRUE(queued().empty()) << "no answer to the query";
  }
  tu_muid_unlock(ctx(), kTcp, TU_RECEIVE, rcv(), 7);
  EXPECT_EQ(logged("KVXTC119I"), 3u);
  EXPECT_EQ(logged("KVXTC082I"), 3u);
}

TEST_F(TrConv, AListenerStartedReceiverRefusesWithReasonOneWhileTheChainStopsOrAHundredTasksRun) {
  start_listener();
  const struct Row {
    const char* what;
    int16_t exit_type;
    uint16_t send_tasks;
    const char* message;
  } rows[] = {{"the chain stops", 1, 0, "KVXTC269W"},
              // The listener answers for the task it does not start.
              {"100 tasks run", 0, 100, "KVXTC303W: The TCP/IP listener refused 1 conversations"}};
  // An ALLOC to the listener, answered REJECT reason 1 and closed.
  auto refused = [&] {
    auto p = to_receiver();
    ASSERT_TRUE(p);
    p->send(init(MSG_ALLOC, kPartner, kOwn, TU_SEND));
    const Bytes answer = p->read_init();
    ASSERT_EQ(answer.size(), kInitLen) << inst_.log();
    EXPECT_EQ(co::bytes::load16be(answer.data() + INIT_TYPE), MSG_REJECT);
    EXPECT_EQ(co::bytes::load32be(answer.data() + INIT_REASON), 1u);
    EXPECT_TRUE(p->closed());
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ctl()->tc_exit_type = row.exit_type;
    ctl()->total_send_tasks = row.send_tasks;
    refused();
    EXPECT_TRUE(eventually([&] { return logged(row.message) == 1; })) << inst_.log();
    EXPECT_EQ(counts(), (Counts{0, 0, 0}));
  }
  // More refusals within the minute add no line: the next summary counts them.
  for (int i = 0; i < 4; ++i) refused();
  EXPECT_EQ(logged("KVXTC303W"), 1u) << inst_.log();
  ctl()->tc_exit_type = 0;
  // At 99 tasks the receiver is the hundredth.
  ctl()->total_send_tasks = 99;
  auto p = to_receiver();
  ASSERT_TRUE(p);
  p->send(init(MSG_ALLOC, kPartner, kOwn, TU_SEND));
  EXPECT_EQ(p->read_init(), init(MSG_ACCEPT, kOwn, kPartner, TU_RECEIVE)) << inst_.log();
  p->send(control(MSG_DEALLOC));
  EXPECT_TRUE(p->closed());
  EXPECT_TRUE(eventually([&] { return idle(); })) << counts();
  ctl()->total_send_tasks = 0;
}

// A signal ends the task through its exit routine, which tells the whole
// chain to stop; only a signal other than a termination request is logged.
TEST_F(TrConv, ASignalSetsTheShutdownFlagAndOnlyAnUnaskedOneIsLogged) {
  const struct Row {
    int signal;
    size_t logged;
  } rows[] = {{SIGTERM, 0}, {SIGILL, 1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.signal);
    const size_t seen = logged("KVXTC084E");
    plat::Process r;
    start_receiver(r);
    accept_allocation();  // and never answer it: the receiver waits
    ::kill(r.pid(), row.signal);
    ended(r);
    EXPECT_EQ(ctl()->shutdown, 1);
    EXPECT_EQ(logged("KVXTC084E"), seen + row.logged) << inst_.log();
    peer_.close();
    ctl()->shutdown = 0;
    ctl()->conns[kTcp].rcv_task_count = 0;
    ctl()->total_rcv_tasks = 0;
    for (TU_TOKEN_SLOT& slot : ctl()->slots) slot.in_use = 0;
  }
}

}  // namespace

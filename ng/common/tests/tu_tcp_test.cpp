// The conversation calls over TCP/IP against the scripted partner: each
// answer to an allocation, each ALLOC a listener-started task reads, the
// records of a conversation in both states, CHECK pacing, ERROR from either
// side, time-outs, and a connection's secret. The test process is the
// router; each task runs in a forked child, the partner on a thread.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "mora/co/bytes.h"
#include "mora/co/memory.h"
#include "mora/co/targetpw.h"
#include "ng/common/tests/tu_tcp_testenv.h"
#include "ng/common/tests/tu_testenv.h"
#include "ng/common/tu_tcp.h"
#include "ng/common/tu_tcp_wire.h"
#include "platform/install.h"
#include "platform/tests/plat_child.h"
#include "platform/winini.h"
#include "tests/support/tcp_peer.h"
#include "tests/support/test_clock.h"
#include "tests/support/tls_identity.h"

namespace {

// The fixture's names: the protocol's, the scripted partner's.
using namespace tu_tcp_test;
namespace fs = std::filesystem;

// The undisturbed course that the refusals below vary: the partner accepts, the task ends the
// conversation at once, and the next control message the partner reads must be DEALLOC.
TEST_F(TcpConvTest, AnAllocationSendsItsAllocAndIsSetUpByTheRightAccept) {
  Bytes alloc;
  // -2 matches no expected value, so a partner script that returns before its last read fails the
  // comparison below instead of passing by chance.
  int after_dealloc = -2;
  const int rc = with_peer(
      [&] {
        if (!peer_.take()) return;
        alloc = peer_.read_init();
        peer_.send(init(MSG_ACCEPT, dsu("NET2", "SRV2"), kOwn, 0));
        after_dealloc = peer_.read_control();
      },
      [&] { return allocating(CONNA, TU_RECEIVE, [](CO_CTX c) { return tu_dealloc_conv(c, TU_EV_IDLE_END); }); });
  EXPECT_EQ(rc, TU_EV_OK) << inst_.log();
  EXPECT_EQ(alloc, init(MSG_ALLOC, kOwn, dsu("NET2", "SRV2"), TU_RECEIVE));
  EXPECT_EQ(after_dealloc, MSG_DEALLOC);
  EXPECT_EQ(logged("KVXTC121I"), 1u);
  EXPECT_EQ(logged("KVXTC123I"), 1u);
  // A successful allocation leaves the direction without a hold; the refusals below expect kNow
  // here.
  EXPECT_EQ(rcv_hold(CONNA), 0u);
}

// Each answer that refuses the allocation: a clear message, the connection
// closed, and the direction held from the test clock's now.
TEST_F(TcpConvTest, EachRefusingAnswerIsAnAllocationFailureThatHoldsTheDirection) {
  struct Case {
    const char* what;
    Bytes answer;
    const char* message;
  };
  // Apart from its first word this is the ACCEPT that the test above takes, so only that word can
  // be the ground for the refusal.
  Bytes bad_word = init(MSG_ACCEPT, dsu("NET2", "SRV2"), kOwn, 0);
  bad_word[1] = 1;
  Bytes bad_tps = init(MSG_ACCEPT, dsu("NET2", "SRV2"), kOwn, 1);
  // An empty answer marks the partner that closes instead of answering; the script and the checks
  // below branch on it. REJECT carries its reason as the last argument of init(), and all four
  // reasons lead to the same message and the same event.
  const Case cases[] = {
      {"REJECT 1, the chain stops", init(MSG_REJECT, dsu("NET2", "SRV2"), "", 0, 1), "KVXTC246E"},
      {"REJECT 2, unknown DSU", init(MSG_REJECT, dsu("NET2", "SRV2"), "", 0, 2), "KVXTC246E"},
      {"REJECT 3, wrong address", init(MSG_REJECT, dsu("NET2", "SRV2"), "", 0, 3), "KVXTC246E"},
      {"REJECT 4, wrong TP names", init(MSG_REJECT, dsu("NET2", "SRV2"), "", 0, 4), "KVXTC246E"},
      {"an ACCEPT from another DSU", init(MSG_ACCEPT, dsu("NET9", "SRV9"), kOwn, 0), "KVXTC291E"},
      {"a bad first word", bad_word, "KVXTC241E"},
      {"an ALLOC for an answer", init(MSG_ALLOC, dsu("NET2", "SRV2"), kOwn, 0), "KVXTC241E"},
      {"the wrong TP names", bad_tps, "KVXTC245E"},
      {"the partner closes", {}, "KVXTC221E"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The case before left kNow here. Without the reset the check of the hold would pass even if
    // this case set none.
    t()->ctl->conns[CONNA].rcv_alloc_hold = 0;
    // Several cases share a message (the four REJECTs log KVXTC246E, two others KVXTC241E), so
    // what counts is the rise by one during the case, not the total.
    const size_t before = logged(c.message);
    bool closed = false;
    const int rc = with_peer(
        [&] {
          if (!peer_.take()) return;
          peer_.read_init();
          if (!c.answer.empty()) peer_.send(c.answer);
          // When the partner itself closes, there is no end of the task's left to observe, so the
          // check of `closed` is left out for that case.
          if (c.answer.empty()) peer_.close();
          else closed = peer_.closed();
        },
        [&] { return allocating(CONNA, TU_RECEIVE); });
    peer_.close();
    EXPECT_EQ(rc, TU_EV_ALLOC_FAILURE);
    EXPECT_EQ(logged(c.message), before + 1) << inst_.log();
    if (!c.answer.empty()) {
      EXPECT_TRUE(closed);
    }
    EXPECT_EQ(rcv_hold(CONNA), kNow) << "the hold is the test clock's now";
    EXPECT_EQ(send_hold(CONNA), 0u) << "only the task's direction is held";
  }
  // The count of KVXTC246E cannot tell one REJECT from another; the text must carry the partner's
  // reason as well.
  EXPECT_NE(inst_.log().find("with reason 4"), std::string::npos);
}

TEST_F(TcpConvTest, ASilentPartnerEndsTheAllocationAtTheConnectionsTimeOut) {
  const int rc = with_peer(
      [&] {
        if (peer_.take()) peer_.read_init();
        // 8000 is far beyond CONNT's two seconds, so the wait ends through the connection's own
        // time-out and not because the partner closed.
        peer_.read(1, 8000);  // stays silent until the task gives up
      },
      [&] { return allocating(CONNT, TU_SEND); });
  EXPECT_EQ(rc, TU_EV_ALLOC_FAILURE);
  EXPECT_EQ(logged("KVXTC219E"), 1u) << inst_.log();
  // This task allocates to send, so the hold falls on the send direction, where the refusals above
  // hold the receive direction.
  EXPECT_EQ(send_hold(CONNT), kNow);
}

TEST_F(TcpConvTest, AnUnknownServiceOrHostFailsTheAllocationBeforeAnyConnection) {
  // The installation's services go; its clock stays.
  ASSERT_EQ(plat::profile_delete_section(kvx_test::platform_ini(inst_.dir()).string(), "services"), 0);
  // No partner is started: without the services section the allocation has to fail before there is
  // anything to connect to.
  EXPECT_EQ(allocating(CONNA, TU_RECEIVE), TU_EV_ALLOC_FAILURE);
  EXPECT_EQ(logged("KVXTC211E"), 1u) << inst_.log();
  EXPECT_NE(inst_.log().find("Quillon-snd"), std::string::npos);
}

// What a task handed an incoming connection answers to each ALLOC.
TEST_F(TcpConvTest, EachAllocIsAcceptedOrRefusedWithItsReason) {
  struct Case {
    const char* what;
    Bytes alloc;
    int result;
    int answer_type;  // -1: none, the connection closed
    uint32_t reason;
    const char* message;
  };
  Bytes bad_word = init(MSG_ALLOC, dsu("NET2", "SRV2"), kOwn, 0);
  bad_word[0] = 0;
  std::string behind_nul = dsu("NET2", "SRV2");
  // NET2 fills bytes 0 to 3 and NULs follow it, so byte 6 is one that a comparison of C strings
  // would not reach. The 16 bytes of the field are compared whole, which makes this an unknown
  // DSU: REJECT with reason 2.
  behind_nul[6] = 'X';
  // A message that can be read as an ALLOC gets an answer, ACCEPT or REJECT; a wrong first word or
  // type gets none and the connection just closes. An ALLOC addressed to another DSU is only
  // warned about and still accepted. NET5.SRV5 belongs to two connections, and the log text shows
  // which of them was taken.
  const Case cases[] = {
      {"the right ALLOC", init(MSG_ALLOC, dsu("NET2", "SRV2"), kOwn, 0), TU_EV_OK, MSG_ACCEPT, 0, "KVXTC119I"},
      {"addressed to another DSU", init(MSG_ALLOC, dsu("NET2", "SRV2"), dsu("NETX", "SRVX"), 0), TU_EV_OK, MSG_ACCEPT,
       0, "KVXTC248W"},
      {"an unknown DSU", init(MSG_ALLOC, dsu("NET7", "SRV7"), kOwn, 0), TU_EV_NOT_ACCEPTED, MSG_REJECT, 2, "KVXTC243E"},
      {"a DSU that differs from the next DSU only behind its NUL", init(MSG_ALLOC, behind_nul, kOwn, 0),
       TU_EV_NOT_ACCEPTED, MSG_REJECT, 2, "KVXTC243E"},
      {"from another host's address", init(MSG_ALLOC, dsu("NET3", "SRV3"), kOwn, 0), TU_EV_NOT_ACCEPTED, MSG_REJECT, 3,
       "KVXTC244E"},
      {"the next DSU of two connections: the first in table order", init(MSG_ALLOC, dsu("NET5", "SRV5"), kOwn, 0), TU_EV_OK,
       MSG_ACCEPT, 0, "accepted for connection CONNC"},
      {"the wrong TP names", init(MSG_ALLOC, dsu("NET2", "SRV2"), kOwn, 1), TU_EV_NOT_ACCEPTED, MSG_REJECT, 4,
       "KVXTC245E"},
      {"a bad first word", bad_word, TU_EV_NOT_ACCEPTED, -1, 0, "KVXTC241E"},
      {"an ACCEPT for an ALLOC", init(MSG_ACCEPT, dsu("NET2", "SRV2"), kOwn, 0), TU_EV_NOT_ACCEPTED, -1, 0, "KVXTC241E"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = logged(c.message);
    Bytes answer;
    bool closed = false;
    const int rc = with_peer(
        [&] {
          // The peer's end is connected by the time the task starts.
          while (peer_.fd() < 0) std::this_thread::yield();
          peer_.send(c.alloc);
          answer = peer_.read_init(10000);
          closed = peer_.closed();
        },
        [&] { return accepting(TU_RECEIVE); });
    peer_.close();
    EXPECT_EQ(rc, c.result) << inst_.log();
    EXPECT_EQ(logged(c.message), before + 1);
    EXPECT_TRUE(closed) << "the task closes the connection when it ends";
    if (c.answer_type < 0) {
      EXPECT_TRUE(answer.empty());
      continue;
    }
    ASSERT_EQ(answer.size(), kInitLen);
    EXPECT_EQ(co::bytes::load16be(answer.data() + INIT_TYPE), c.answer_type);
    // Bytes 8 to 23 of an init message name its sender and bytes 24 to 39 its receiver. The task
    // names itself here even when the ALLOC was addressed to NETX.SRVX.
    EXPECT_EQ(std::string(answer.begin() + 8, answer.begin() + 24), kOwn);
    EXPECT_EQ(co::bytes::load32be(answer.data() + INIT_REASON), c.reason);
    // An ACCEPT returns the ALLOC's sender field as its receiver, byte for byte. A REJECT leaves
    // that field all NUL, whatever the ALLOC named.
    if (c.answer_type == MSG_ACCEPT) {
      EXPECT_EQ(std::string(answer.begin() + 24, answer.begin() + 40), std::string(c.alloc.begin() + 8, c.alloc.begin() + 24));
    }
    if (c.answer_type == MSG_REJECT) {
      EXPECT_EQ(std::string(answer.begin() + 24, answer.begin() + 40), std::string(16, '\0'));
    }
  }
}

// Until the ALLOC names its connection, a task waits as long as the largest
// TCP/IP TIME-OUT of all connections.
TEST_F(TcpConvTest, ASilentIncomingConversationEndsAtTheLargestTimeOut) {
  // Set before with_peer() starts the task: the task is a forked child and sees the control block
  // as it is at that moment. One second is well inside the partner's wait of 10000.
  t()->ctl->largest_tcp_timeout = 1;
  bool closed = false;
  const int rc = with_peer(
      [&] {
        while (peer_.fd() < 0) std::this_thread::yield();
        closed = peer_.closed(10000);
      },
      [&] { return accepting(TU_RECEIVE); });
  EXPECT_EQ(rc, TU_EV_NOT_ACCEPTED);
  EXPECT_TRUE(closed) << "closed within the largest time-out, well before CONNA's 30 s";
  EXPECT_EQ(logged("KVXTC219E"), 1u) << inst_.log();
}

TEST_F(TcpConvTest, ARefusingTaskAnswersTheAllocWithReasonOneOrClosesWithoutAWord) {
  // 1 has tu_reject_conv() send a REJECT before the connection goes, 0 has it close without an
  // answer.
  for (const uint16_t answer_flag : {1, 0}) {
    SCOPED_TRACE(answer_flag);
    Bytes answer;
    // pair() connects both ends at once, so the partner's script need not wait for fd() as the
    // accepting tests do. The ALLOC can be on its way before the task reads.
    const int fd = peer_.pair();
    with_peer(
        [&] {
          peer_.send(init(MSG_ALLOC, dsu("NET2", "SRV2"), kOwn, 0));
          answer = peer_.read_init(10000);
        },
        [&] {
          return task(TU_SEND, -1, fd, [&](CO_CTX c) {
            tu_reject_conv(c, answer_flag);
            return 0;
          });
        });
    peer_.close();
    // Nothing came back, so there are no fields to look at; the checks below are for the answered
    // case only.
    if (answer_flag == 0) {
      EXPECT_TRUE(answer.empty());
      continue;
    }
    ASSERT_EQ(answer.size(), kInitLen);
    EXPECT_EQ(co::bytes::load16be(answer.data() + INIT_TYPE), MSG_REJECT);
    EXPECT_EQ(co::bytes::load32be(answer.data() + INIT_REASON), 1u);
  }
}

// The records a receiving task reads, one call each, and what it answers.
TEST_F(TcpConvTest, EachRecordInReceiveStateGivesItsEventAndABadOneClosesTheConversation) {
  struct Case {
    const char* what;
    // One call of tu_rcv_buf_mgr() has to deal with all of these. A CHECK in front of a segment is
    // answered with OK inside the call and gives no event of its own; the call returns with the
    // segment behind it.
    Bytes records;
    int result;
    uint16_t length;   // of the segment received
    int answer;        // control message the task writes back, -1 none
    const char* message;
  };
  // Joins records into one send, so that the second may already be waiting in the stream while the
  // task handles the first.
  auto join = [](std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  // The second argument of segment() is the LL put in place of the true length. The high bit of LL
  // marks a continued segment and the other 15 bits are the length, which counts the two bytes of
  // LL itself. X'8009' & X'7FFF' is 9, a good segment; X'8001' & X'7FFF' is 1, less than LL alone
  // takes, and so a violation at place 10 just like LL 0 and LL 1.
  const Case cases[] = {
      {"a segment", segment(40), TU_EV_OK, 40, -1, nullptr},
      {"LL 2", segment(2), TU_EV_OK, 2, -1, nullptr},
      {"a continued segment", segment(9, 0x8009), TU_EV_OK, 9, -1, nullptr},
      {"CHECK, then a segment", join({control(MSG_CHECK), segment(12)}), TU_EV_OK, 12, MSG_OK, nullptr},
      {"ERROR", control(MSG_ERROR), TU_EV_PROGRAM_ERROR, 0, MSG_OK, nullptr},
      {"REVERSE", control(MSG_REVERSE), TU_EV_CHANGE_DIRECTION, 0, -1, nullptr},
      {"DEALLOC", control(MSG_DEALLOC), TU_EV_DEALLOC_NORMAL, 0, -1, "KVXTC160I"},
      {"LL 0", segment(2, 0), TU_EV_CONV_FAILURE, 0, -1, "KVXTC241E: Protocol violation at place 10"},
      {"LL 1", segment(2, 1), TU_EV_CONV_FAILURE, 0, -1, "KVXTC241E: Protocol violation at place 10"},
      {"LL X'8001'", segment(2, 0x8001), TU_EV_CONV_FAILURE, 0, -1, "KVXTC241E: Protocol violation at place 10"},
      {"an unknown control type", control(9), TU_EV_CONV_FAILURE, 0, -1, "KVXTC241E: Protocol violation at place 9"},
      {"OK unasked", control(MSG_OK), TU_EV_CONV_FAILURE, 0, -1, "KVXTC241E: Protocol violation at place 9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // message is null for the cases that expect no log line, so it is tested before each use, here
    // and after the run.
    const size_t before = c.message ? logged(c.message) : 0;
    int answer = -2;
    const int rc = with_peer(
        [&] {
          while (peer_.fd() < 0) std::this_thread::yield();
          peer_.send(init(MSG_ALLOC, dsu("NET2", "SRV2"), kOwn, 0));
          // The ACCEPT has to be taken off the stream first; what read_control() finds after it is
          // then the task's answer to the records.
          peer_.read_init();
          peer_.send(c.records);
          if (c.answer >= 0) answer = peer_.read_control();
          // Keeps the partner's end open while the task works, so that the result comes from the
          // records and not from a partner that has gone.
          peer_.read(1, 3000);
        },
        [&] {
          return accepting(TU_RECEIVE, [&](CO_CTX ctx) {
            // The task runs in a child and reports through its result alone, so each broken
            // condition has a number of its own, 95 to 98. A wrong rc in the log then tells which
            // check failed.
            const uint16_t r = tu_rcv_buf_mgr(ctx, TU_EV_RECEIVE);
            if (r == TU_EV_OK && tu_task(ctx)->conv_len != c.length) return 98;
            const bool reset = tu_task(ctx)->conv_state == CONV_RESET && tu_task(ctx)->conv_active == 0;
            // Tested both ways: a failure or a DEALLOC must leave the conversation reset and
            // inactive, and the other events, ERROR and REVERSE among them, must leave it
            // standing.
            if ((r == TU_EV_CONV_FAILURE || r == TU_EV_DEALLOC_NORMAL) != reset) return 97;
            // The partner's REVERSE hands over the right to send, so the task has to be in send
            // state by the time the event reaches its caller.
            if (r == TU_EV_CHANGE_DIRECTION && tu_task(ctx)->conv_state != CONV_SEND) return 96;
            if (r == TU_EV_CONV_FAILURE && tu_task(ctx)->sense != TU_SENSE_RESOURCE) return 95;
            return static_cast<int>(r);
          });
        });
    peer_.close();
    EXPECT_EQ(rc, c.result) << inst_.log();
    if (c.answer >= 0) {
      EXPECT_EQ(answer, c.answer);
    }
    if (c.message) {
      EXPECT_EQ(logged(c.message), before + 1);
    }
  }
}

TEST_F(TcpConvTest, ASendingSideChecksAfter4096BytesAtMostOnceASecondAndAnErrorAnswerTurnsIt) {
  struct Case {
    const char* what;
    // What the task finds before it sends: the bytes sent since the last CHECK and the second of
    // that CHECK, 0 if there was none.
    uint32_t byte_count, check_time;
    int check_answer;  // -1: no CHECK expected
    int result;
  };
  // The count is taken before the new segment: 4095 draws no CHECK although the 100 bytes to be
  // sent would bring it to 4195. At 5000 bytes the time decides: a check_time of kNow is still the
  // same second, so the CHECK waits, while kNow - 1 lies a second back and the CHECK goes out.
  const Case cases[] = {
      {"below 4096 bytes", 4095, 0, -1, TU_EV_OK},
      {"the first CHECK needs only the bytes", 4096, 0, MSG_OK, TU_EV_OK},
      {"a CHECK in the same second waits", 5000, kNow, -1, TU_EV_OK},
      {"a second on, the next CHECK", 5000, kNow - 1, MSG_OK, TU_EV_OK},
      {"ERROR to the CHECK: REVERSE, no data", 4096, 0, MSG_ERROR, TU_EV_PROGRAM_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int first = -2, after = -2;
    Bytes data;
    const int rc = with_peer(
        [&] {
          if (!peer_.take()) return;
          peer_.read_init();
          // The last argument is 1 where the allocations to receive take 0: which TP names are
          // right depends on the direction the task allocated for.
          peer_.send(init(MSG_ACCEPT, dsu("NET2", "SRV2"), kOwn, 1));
          if (c.check_answer >= 0) {
            first = peer_.read_control();
            peer_.send(control(static_cast<uint16_t>(c.check_answer)));
          }
          // An ERROR in answer to the CHECK takes the send right away from the task, so the next
          // thing on the stream is its REVERSE and the segment in its buffer stays unsent.
          if (c.result == TU_EV_OK) data = peer_.read_segment();
          else after = peer_.read_control();
        },
        [&] {
          return allocating(CONNA, TU_SEND, [&](CO_CTX ctx) {
            TU_TASK* t = tu_task(ctx);
            t->byte_count = c.byte_count;
            t->check_time = c.check_time;
            const Bytes s = segment(100);
            // The buffer takes the record with its LL in front, and conv_len counts those two
            // bytes too: 100 here for a segment of LL 100.
            std::memcpy(t->conv_buf, s.data(), s.size());
            t->conv_len = static_cast<uint16_t>(s.size());
            const uint16_t r = tu_send_conv_mgr(ctx, TU_EV_SEND);
            // An answered CHECK starts the count again, and the segment then adds its own length:
            // 0 + 100 = 100. Without the restart, the case with 4096 would end at 4196.
            if (c.check_answer == MSG_OK && (t->byte_count != 100 || t->check_time != kNow)) return 98;
            if (r == TU_EV_PROGRAM_ERROR && t->conv_state != CONV_RECEIVE) return 97;
            return static_cast<int>(r);
          });
        });
    peer_.close();
    EXPECT_EQ(rc, c.result) << inst_.log();
    if (c.check_answer >= 0) {
      EXPECT_EQ(first, MSG_CHECK);
    }
    if (c.result == TU_EV_OK) {
      EXPECT_EQ(data, segment(100));
    } else {
      EXPECT_EQ(after, MSG_REVERSE);
    }
  }
}

TEST_F(TcpConvTest, AnErrorReportedInReceiveStateWaitsForTheNextCheckAndTakesTheSendRight) {
  int written = -2;
  const int rc = with_peer(
      [&] {
        while (peer_.fd() < 0) std::this_thread::yield();
        peer_.send(init(MSG_ALLOC, dsu("NET2", "SRV2"), kOwn, 0));
        peer_.read_init();
        // Segments of 30 and 50 bytes come before the CHECK. The task has to read through both,
        // since the CHECK is the point at which it can report its error.
        Bytes records = segment(30);
        for (const Bytes& b : {segment(50), control(MSG_CHECK)}) records.insert(records.end(), b.begin(), b.end());
        peer_.send(records);
        written = peer_.read_control();
        // REVERSE is the answer that completes the report: it gives the task the right to send,
        // which the check of CONV_SEND below relies on.
        peer_.send(control(MSG_REVERSE));
        peer_.read(1, 3000);
      },
      [&] {
        return accepting(TU_RECEIVE, [](CO_CTX ctx) {
          const uint16_t r = tu_send_error(ctx);
          // 0 needs both the right event and the right state. Anything else is 100 plus the event,
          // so even TU_EV_OK with the wrong state cannot pass for success.
          return r == TU_EV_OK && tu_task(ctx)->conv_state == CONV_SEND ? 0 : 100 + r;
        });
      });
  EXPECT_EQ(rc, 0) << inst_.log();
  EXPECT_EQ(written, MSG_ERROR) << "the segments are passed over, the CHECK answered with ERROR";
}

TEST_F(TcpConvTest, AnErrorReportWhoseAnswerIsNotReverseIsAViolationAndOneThatTimesOutGives26) {
  for (const bool answers : {true, false}) {
    SCOPED_TRACE(answers);
    const size_t before = logged("KVXTC241E: Protocol violation at place 5");
    int written = -2;
    const int rc = with_peer(
        [&] {
          while (peer_.fd() < 0) std::this_thread::yield();
          // CONNT's partner: every wait of the task ends after two seconds.
          peer_.send(init(MSG_ALLOC, dsu("NET4", "SRV4"), kOwn, 0));
          peer_.read_init();
          peer_.send(control(MSG_CHECK));
          written = peer_.read_control();
          // After its ERROR the task waits for REVERSE. A second CHECK breaks that rule at once;
          // with no answer the task's own time-out ends the wait, which is why the read below may
          // last much longer than two seconds.
          if (answers) peer_.send(control(MSG_CHECK));
          peer_.read(1, 8000);
        },
        [&] { return accepting(TU_RECEIVE, [](CO_CTX ctx) { return static_cast<int>(tu_send_error(ctx)); }); });
    peer_.close();
    EXPECT_EQ(written, MSG_ERROR);
    EXPECT_EQ(rc, TU_EV_RESOURCE_FAILURE) << inst_.log();
    // Both runs return the same event, so only the log tells them apart: one more violation for
    // the wrong answer, none for the time-out.
    EXPECT_EQ(logged("KVXTC241E: Protocol violation at place 5"), before + (answers ? 1 : 0));
  }
}

// Where only a control message may come, a wrong one is a violation at its
// place: logged, and the conversation closed without a word.
TEST_F(TcpConvTest, AWrongAnswerWhereOnlyAControlMessageMayComeClosesTheConversationAtItsPlace) {
  struct Case {
    const char* what;
    bool check;   // the task checks before sending (else it reports an error in receive state)
    Bytes answer;
    int place;
  };
  // The four bytes of the first case would be a whole segment of LL 4 where data may come, but
  // after a CHECK only a control message may, hence place 6. REVERSE is a control message, but a
  // sending side takes only OK or ERROR: place 7. In receive state OK lies outside the accepted
  // types and gives place 8, while the CHECK of the test above is an accepted type and is refused
  // later, at place 5.
  const Case cases[] = {
      {"no control word after CHECK", true, {0x00, 0x04, 0x15, 0x79}, 6},
      {"REVERSE after CHECK", true, control(MSG_REVERSE), 7},
      {"OK after this side's ERROR in receive state", false, control(MSG_OK), 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string message = "KVXTC241E: Protocol violation at place " + std::to_string(c.place);
    const size_t before = logged(message);
    bool closed = false;
    const int rc = with_peer(
        [&] {
          if (c.check) {
            if (!peer_.take()) return;
            peer_.read_init();
            peer_.send(init(MSG_ACCEPT, dsu("NET2", "SRV2"), kOwn, 1));
          } else {
            while (peer_.fd() < 0) std::this_thread::yield();
            peer_.send(init(MSG_ALLOC, dsu("NET2", "SRV2"), kOwn, 0));
            peer_.read_init();
            peer_.send(control(MSG_CHECK));
          }
          peer_.read_control();  // the task's CHECK, or its ERROR
          peer_.send(c.answer);
          closed = peer_.closed();
        },
        [&] {
          if (!c.check) return accepting(TU_RECEIVE, [](CO_CTX ctx) { return static_cast<int>(tu_send_error(ctx)); });
          return allocating(CONNA, TU_SEND, [](CO_CTX ctx) {
            TU_TASK* t = tu_task(ctx);
            t->byte_count = 4096;
            const Bytes s = segment(10);
            std::memcpy(t->conv_buf, s.data(), s.size());
            t->conv_len = static_cast<uint16_t>(s.size());
            const uint16_t r = tu_send_conv_mgr(ctx, TU_EV_SEND);
            // The child's exit would close the socket anyway, so the partner's `closed` alone does
            // not show who closed it. A negative sock together with CONV_RESET shows that the call
            // itself did.
            return t->conv_state == CONV_RESET && t->sock < 0 ? static_cast<int>(r) : 99;
          });
        });
    peer_.close();
    // The event depends on the call that met the violation: sending reports a conversation
    // failure, tu_send_error() a resource failure.
    EXPECT_EQ(rc, c.check ? TU_EV_CONV_FAILURE : TU_EV_RESOURCE_FAILURE) << inst_.log();
    EXPECT_EQ(logged(message), before + 1);
    EXPECT_TRUE(closed);
  }
}

TEST_F(TcpConvTest, WithTheConnectionsSecretBothSidesProveItAndAPartnerWithoutItIsRefused) {
  ASSERT_EQ(co_set_conn_secret("CONNA", "both-sides-know"), 0);
  struct stat st {};
  ASSERT_EQ(::stat(co_conn_secret_path("CONNA").c_str(), &st), 0);
  // 077 picks the permission bits of group and others: mode 0600 leaves 0, while 0640 would leave
  // 040 and fail.
  EXPECT_EQ(st.st_mode & 077, 0u) << "kept private, as the target password";

  // Allocating: an ACCEPT that proves the secret for this ALLOC.
  Bytes alloc;
  int rc = with_peer(
      [&] {
        if (!peer_.take()) return;
        alloc = peer_.read_init();
        Bytes accept = init(MSG_ACCEPT, dsu("NET2", "SRV2"), kOwn, 0);
        const uint8_t nonce[kChallengeLen] = {4};
        // The proof is made over the ALLOC just read, so this ACCEPT cannot be prepared before the
        // task has sent it.
        put_accept_proof(accept.data(), "both-sides-know", alloc.data(), nonce, kNow);
        peer_.send(accept);
      },
      [&] { return allocating(CONNA, TU_RECEIVE); });
  peer_.close();
  EXPECT_EQ(rc, TU_EV_OK) << inst_.log();
  ASSERT_EQ(alloc.size(), kInitLen);
  // The task stamps its ALLOC with the system's time and not the test clock's, so the check needs
  // std::time() and allows 60 seconds between the two. The ACCEPT above can carry kNow because the
  // check of an ACCEPT's proof takes no time to compare with.
  EXPECT_TRUE(alloc_proof_right(alloc.data(), "both-sides-know", static_cast<uint32_t>(std::time(nullptr)), 60));

  // Allocating: a partner that does not prove it.
  rc = with_peer(
      [&] {
        if (!peer_.take()) return;
        peer_.read_init();
        // Right in its names, TP names and type, and accepted as such where the connection has no
        // secret; here the missing proof alone makes the allocation fail.
        peer_.send(init(MSG_ACCEPT, dsu("NET2", "SRV2"), kOwn, 0));
      },
      [&] { return allocating(CONNA, TU_RECEIVE); });
  peer_.close();
  EXPECT_EQ(rc, TU_EV_ALLOC_FAILURE);
  EXPECT_EQ(logged("KVXTC290E"), 1u);

  // Accepting: an ALLOC with the wrong secret, then with the right one.
  for (const char* secret : {"guessed", "both-sides-know"}) {
    SCOPED_TRACE(secret);
    Bytes answer;
    rc = with_peer(
        [&] {
          while (peer_.fd() < 0) std::this_thread::yield();
          Bytes a = init(MSG_ALLOC, dsu("NET2", "SRV2"), kOwn, 0);
          const uint8_t nonce[kChallengeLen] = {7};
          put_alloc_proof(a.data(), secret, nonce, static_cast<uint32_t>(std::time(nullptr)));
          peer_.send(a);
          answer = peer_.read_init();
          const bool accept = answer.size() == kInitLen && co::bytes::load16be(answer.data() + INIT_TYPE) == MSG_ACCEPT;
          // An ACCEPT whose proof does not hold is emptied, so that the size check below fails the
          // test. A REJECT is kept as it is, since its reason is looked at next.
          if (accept && !accept_proof_right(answer.data(), secret, a.data())) answer.clear();
        },
        [&] { return accepting(TU_RECEIVE); });
    peer_.close();
    ASSERT_EQ(answer.size(), kInitLen) << "an answer, and an ACCEPT that proves the secret";
    const bool right = std::strcmp(secret, "both-sides-know") == 0;
    EXPECT_EQ(rc, right ? TU_EV_OK : TU_EV_NOT_ACCEPTED);
    // A wrong secret is refused with reason 3, the same reason that a partner on another host's
    // address gets.
    EXPECT_EQ(co::bytes::load32be(answer.data() + INIT_REASON), right ? 0u : 3u);
  }
  EXPECT_EQ(inst_.log().find("both-sides-know"), std::string::npos) << "the secret is never logged";
}

// A proven ALLOC sets up one conversation: the same bytes again within the
// window (a recording replayed) are refused with reason 3, while a new
// ALLOC of the partner with its own challenge is taken. The test process
// keeps the proof record attached, as the listener does.
TEST_F(TcpConvTest, AProvenAllocReplayedWithinItsWindowIsRefused) {
  ASSERT_EQ(co_set_conn_secret("CONNA", "both-sides-know"), 0);
  ASSERT_NE(co_malloc(ctx(), sizeof(ProofTable), CO_SHRMEM, kProofSegment), nullptr);
  // The argument becomes the first byte of the challenge and the rest stays 0, so proven(7) and
  // proven(8) carry different proofs even when both are made within the same second.
  auto proven = [](uint8_t first_nonce_byte) {
    Bytes a = init(MSG_ALLOC, dsu("NET2", "SRV2"), kOwn, 0);
    const uint8_t nonce[kChallengeLen] = {first_nonce_byte};
    put_alloc_proof(a.data(), "both-sides-know", nonce, static_cast<uint32_t>(std::time(nullptr)));
    return a;
  };
  // Kept as bytes instead of being made again for each step: a second call could take a later
  // time, and the result would no longer be a recording.
  const Bytes recorded = proven(7);
  // This copy differs from the recording in one byte, so a comparison of whole messages would take
  // it for a new ALLOC. The refusal expected below requires the match to go by the proven part.
  Bytes replayed = recorded;
  replayed[kInitLen - 1] = 0x55;  // a byte that no answer covers
  const struct Step {
    const char* what;
    Bytes alloc;
    int result;
    uint32_t reason;
  } steps[] = {{"the partner's ALLOC", recorded, TU_EV_OK, 0},
               {"its recording", recorded, TU_EV_NOT_ACCEPTED, 3},
               {"its recording with an uncovered byte changed", replayed, TU_EV_NOT_ACCEPTED, 3},
               {"the partner's next ALLOC", proven(8), TU_EV_OK, 0}};
  // The order matters: the first step enters the proof, the next two are refused because it is
  // there, and the last shows that those refusals do not shut the partner out.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const Answered a = accepting_sent(step.alloc);
    EXPECT_EQ(a.result, step.result) << inst_.log();
    ASSERT_EQ(a.answer.size(), kInitLen);
    EXPECT_EQ(co::bytes::load32be(a.answer.data() + INIT_REASON), step.reason);
  }
  EXPECT_EQ(logged("KVXTC298E"), 2u) << inst_.log();
}

// An installation without the privilege of reserved ports allocates from
// ordinary ports of its address and says so once.
TEST_F(TcpConvTest, WithoutThePrivilegeConversationsStartFromOrdinaryPortsAndTheLogSaysSoOnce) {
  std::vector<uint16_t> ports;
  const int rc = with_peer(
      [&] {
        // One task allocates twice, so the partner takes two connections in turn and finishes the
        // first before it waits for the second.
        for (int i = 0; i < 2 && peer_.take(); ++i) {
          sockaddr_in from{};
          socklen_t len = sizeof from;
          ::getpeername(peer_.fd(), reinterpret_cast<sockaddr*>(&from), &len);
          ports.push_back(ntohs(from.sin_port));
          peer_.read_init();
          peer_.send(init(MSG_ACCEPT, dsu("NET2", "SRV2"), kOwn, 0));
          peer_.read_control();
          peer_.close();
        }
      },
      [&] {
        return task(TU_RECEIVE, -1, -1, [](CO_CTX c) {
          // Given up inside the task's own process, so the test process and the tests after this
          // one keep the privilege. 90 tells a failure to give it up from 91, a failed allocation.
          if (!plat::test::drop_bind_privilege()) return 90;
          tu_task(c)->conn = CONNA;
          for (int i = 0; i < 2; ++i) {
            if (tu_allocate_conv(c) != TU_EV_OK) return 91;
            tu_dealloc_conv(c, TU_EV_IDLE_END);
          }
          return 0;
        });
      });
  EXPECT_EQ(rc, 0) << inst_.log();
  ASSERT_EQ(ports.size(), 2u);
  // Ports up to 1023 are the reserved ones, so anything above shows that the task fell back to an
  // ordinary port.
  EXPECT_GT(ports[0], 1023);
  EXPECT_GT(ports[1], 1023);
  EXPECT_EQ(logged("KVXTC292W"), 1u);
}

// The plain protocol is a setting: under [tls] plain a side allocates to a
// partner that knows no TLS and logs the plain conversation once; without
// it a partner's plain ALLOC is closed unanswered.
TEST_F(TcpConvTest, ThePlainProtocolIsASettingAndEachPlainConversationIsLoggedOnce) {
  const std::filesystem::path ini = inst_.dir() / ".platform" / "platform.ini";
  const std::string settings = msg_test::read_file(ini);
  // The section is added behind the existing text, so the fixture's other settings stay in force;
  // the saved text is written back further down to take the section away again.
  msg_test::write_file(ini, settings + "[tls]\nplain = yes\n");
  Bytes alloc;
  int after = -2;
  const int rc = with_peer(
      [&] {
        if (!peer_.take()) return;
        alloc = peer_.read_init();
        peer_.send(init(MSG_ACCEPT, dsu("NET2", "SRV2"), kOwn, 0));
        after = peer_.read_control();
      },
      [&] { return allocating(CONNA, TU_RECEIVE, [](CO_CTX c) { return tu_dealloc_conv(c, TU_EV_IDLE_END); }); });
  peer_.close();
  EXPECT_EQ(rc, TU_EV_OK) << inst_.log();
  EXPECT_EQ(alloc, init(MSG_ALLOC, kOwn, dsu("NET2", "SRV2"), TU_RECEIVE)) << "the ALLOC in clear";
  EXPECT_EQ(after, MSG_DEALLOC);
  EXPECT_EQ(logged("KVXTC310W"), 1u) << inst_.log();

  msg_test::write_file(ini, settings);
  const int fd = peer_.pair();
  ASSERT_GE(fd, 0);
  const Bytes plain_alloc = init(MSG_ALLOC, dsu("NET2", "SRV2"), kOwn, 0);
  // The bare socket call puts the ALLOC on the connection in clear. The message fits the socket's
  // buffer, so it can be sent before any task reads it. MSG_NOSIGNAL turns a closed peer into an
  // error return instead of a SIGPIPE that would end the test process.
  ASSERT_EQ(::send(peer_.fd(), plain_alloc.data(), plain_alloc.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(plain_alloc.size()));
  EXPECT_EQ(task(TU_RECEIVE, -1, fd, [](CO_CTX c) { return static_cast<int>(tu_accept_conv(c)); }), TU_EV_NOT_ACCEPTED);
  uint8_t byte = 0;
  const ssize_t n = ::recv(peer_.fd(), &byte, 1, 0);
  // recv() gives 0 for an orderly close. TCP answers with a reset instead when a socket is closed
  // while received bytes are still unread, so ECONNRESET counts as closed too.
  EXPECT_TRUE(n == 0 || (n < 0 && errno == ECONNRESET)) << "closed without a word: " << n;
  peer_.close();
  EXPECT_EQ(logged("KVXTC311E"), 1u) << inst_.log();
  // Still the one line from the first half: the refused conversation must not be logged as a plain
  // one.
  EXPECT_EQ(logged("KVXTC310W"), 1u);
}


}  // namespace

// Under TLS a partner is the server that the connection's NEXT DSU names
// only with that server's own certificate, trusted for a server: one
// trusted for an agent machine, or another server's, proves membership
// only. Accepting, its ALLOC is refused with reason 3; allocating, no ALLOC
// goes to it. The partner is a process of an installation of its own,
// whose identity each case makes.
class TcpPartnerIdentity : public TcpConvTest {
 protected:
  // The partner's installation: an identity for `name`, trusting this one;
  // this installation's trusted.pem holding it under `label`.
  fs::path partner(const std::string& name, const std::string& label) {
    const fs::path dir = inst_.dir() / "partner";
    tls_identity::make_own(dir, name, inst_.dir());
    tls_identity::trust_only(inst_.dir(), tls_identity::entry(dir, label));
    return dir;
  }
  // `script` in a forked child of installation `dir`, its exit code.
  static pid_t as_partner(const fs::path& dir, const std::function<int()>& script) {
    const pid_t pid = ::fork();
    // The parent returns at once with the child's pid and has to collect it with wait_child(); a
    // failed fork comes back the same way, as -1.
    if (pid != 0) return pid;
    ::setenv("kvxcfg", dir.c_str(), 1);
    // The child inherits whatever the test process had already worked out about its own
    // installation. The reset has to come after setenv(), so that what is looked up next is found
    // under `dir`.
    plat::install_reset();
    // _Exit() ends the child without running exit handlers or static destructors or flushing
    // buffers copied from the test process. If the child returned instead, it would go on running
    // the rest of the test.
    std::_Exit(script());
  }
};

TEST_F(TcpPartnerIdentity, OnlyTheNextDsusOwnServerCertificateSetsUpAConversation) {
  struct Case {
    const char* what;
    const char* name;  // of the partner's certificate (CONNA's NEXT DSU is NET2.SRV2)
    const char* label;
    bool proven;
  };
  // Name and role must both be right: the first case has the name without the role, the second the
  // role without the name, the third neither, and only the last has both.
  const Case cases[] = {
      {"an agent machine's certificate", "SRV2", "role: agent machine", false},
      {"another server's certificate", "SRV3", "role: server", false},
      {"an unlabelled certificate of another name", "WS1", "", false},
      {"the next DSU's own, trusted for a server", "SRV2", "role: server", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path dir = partner(c.name, c.label);
    // A fatal assertion inside a helper leaves only the helper, so the test has to ask for it and
    // stop here itself.
    if (HasFatalFailure()) return;
    const size_t refusals = logged("KVXCO453E");

    // Accepting: the partner's ALLOC answered; its exit code 0 for an
    // ACCEPT, 10 + the reason of a REJECT, 1 for no answer.
    const int fd = peer_.pair();
    ASSERT_GE(fd, 0);
    const pid_t allocator = as_partner(dir, [&] {
      if (!peer_.send(init(MSG_ALLOC, dsu("NET2", "SRV2"), kOwn, 0))) return 1;
      const Bytes answer = peer_.read_init(10000);
      if (answer.size() != kInitLen) return 1;
      if (co::bytes::load16be(answer.data() + INIT_TYPE) == MSG_ACCEPT) return 0;
      return 10 + static_cast<int>(co::bytes::load32be(answer.data() + INIT_REASON));
    });
    // The task runs while the child is still talking to it; waiting for the child first would
    // leave its ALLOC without a reader.
    const int accepted = task(TU_RECEIVE, -1, fd, [](CO_CTX t) { return static_cast<int>(tu_accept_conv(t)); });
    peer_.close();
    // 13 is 10 + 3, a REJECT with reason 3 as the partner saw it.
    EXPECT_EQ(msg_test::wait_child(allocator), c.proven ? 0 : 13) << inst_.log();
    EXPECT_EQ(accepted, c.proven ? TU_EV_OK : TU_EV_NOT_ACCEPTED);

    // Allocating: whether the ALLOC reached the partner (it answers ACCEPT).
    const pid_t acceptor = as_partner(dir, [&] {
      // 2 keeps a connection that never came apart from 1, a connection that brought no whole
      // ALLOC. The refused cases must give 1: the task does connect, and turns the partner down
      // before its ALLOC goes out.
      if (!peer_.take()) return 2;
      const Bytes alloc = peer_.read_init(10000);
      if (alloc.size() != kInitLen) return 1;
      peer_.send(init(MSG_ACCEPT, dsu("NET2", "SRV2"), kOwn, 0));
      return 0;
    });
    const int allocated = allocating(CONNA, TU_RECEIVE);
    EXPECT_EQ(msg_test::wait_child(acceptor), c.proven ? 0 : 1) << inst_.log();
    EXPECT_EQ(allocated, c.proven ? TU_EV_OK : TU_EV_ALLOC_FAILURE) << inst_.log();
    // An unproven partner is refused twice in its case, once accepting and once allocating, so the
    // count rises by 2; a proven one adds nothing.
    EXPECT_EQ(logged("KVXCO453E"), refusals + (c.proven ? 0 : 2)) << inst_.log();
  }
  // Both refusals of the agent machine's case, and only those, carry this text: the certificate
  // has the right name and the wrong trust. The next check does the same for the wrong name.
  EXPECT_EQ(logged("is refused as a server named SRV2: the certificate of SRV2 is trusted in tls/trusted.pem for an "
                   "agent machine, not for a server."),
            2u)
      << inst_.log();
  EXPECT_EQ(logged("is refused as a server named SRV2: its certificate is that of SRV3, not of SRV2."), 2u);
}

// A partner server's certificate names it as it names itself, which is the
// target name this server gives it (of any length), not only the 8
// characters of its DSU's REN.
TEST_F(TcpPartnerIdentity, APartnerIsKnownByTheNameOfTheTargetItsNextDsuAddresses) {
  // BRANCHSERVER5 has 13 characters and so cannot stand in a DSU's 8. The ALLOC below names only
  // NET5.SRV5, and the link from there to the certificate's name is this target.
  ASSERT_EQ(router_fixture::put_target(ctx(), "BRANCHSERVER5", "NET5", "SRV5", false), 0) << inst_.log();
  const fs::path dir = partner("BRANCHSERVER5", "role: server");
  if (HasFatalFailure()) return;
  const int fd = peer_.pair();
  ASSERT_GE(fd, 0);
  const pid_t allocator = as_partner(dir, [&] {
    if (!peer_.send(init(MSG_ALLOC, dsu("NET5", "SRV5"), kOwn, 0))) return 1;
    const Bytes answer = peer_.read_init(10000);
    // 0 means an ACCEPT and nothing else; a REJECT and a missing answer both give 1, since this
    // test expects neither.
    return answer.size() == kInitLen && co::bytes::load16be(answer.data() + INIT_TYPE) == MSG_ACCEPT ? 0 : 1;
  });
  EXPECT_EQ(task(TU_RECEIVE, -1, fd, [](CO_CTX t) { return static_cast<int>(tu_accept_conv(t)); }), TU_EV_OK)
      << inst_.log();
  peer_.close();
  EXPECT_EQ(msg_test::wait_child(allocator), 0);
  EXPECT_EQ(logged("KVXCO453E"), 0u) << inst_.log();
}

// The real sender program beside a router of the test's own process and a
// scripted partner (tests/support/sna_peer.h): the start's refusals with
// the counts each leaves, and conversations that send the queued control
// MU, take the partner's CRMU and end idle, started by the router's
// arguments or by the partner's allocation to "SNAD007".
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "mora/co/date.h"
#include "mora/co/start/start.h"
#include "mora/co/tests/msg_testenv.h"
#include "ng/kvxtc/tc_router.h"
#include "mora/fs/tests/gs_streams.h"
#include "ng/common/tu_check.h"
#include "ng/kvxtc/tests/tc_testenv.h"
#include "ng/kvxts/tests/ts_reply_env.h"
#include "platform/cpic/cpic_wire.h"
#include "platform/winini.h"
#include "tests/support/ports.h"
#include "tests/support/sna_peer.h"
#include "tests/support/test_clock.h"
#include "platform/test_install.h"

// The router's modules that these tests call come with the program-start
// skeleton; the router's checks in this process start the real sender.
extern const CO_TASK_ENTRY co_task_table[] = {{"", nullptr, 0, nullptr}};
// The router's checks start senders under this name.
extern const CO_SPAWN_ENTRY co_spawn_table[] = {{"TC_SEND", "kvxts"}, {"", nullptr}};

namespace {

using namespace std::chrono_literals;
using ts_test::hex;
using ts_test::unhex;

constexpr uint16_t kAppc = 1;  // CONNB, over CPI-C; CONNA (0) is over TCP/IP

using tu_test::run_program;
using tu_test::start_program;
using tu_test::wait_program;

struct Counts {
  uint16_t conn_tasks, conn_convs, total;
  bool operator==(const Counts&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Counts& c) {
  return o << "{" << c.conn_tasks << " " << c.conn_convs << " " << c.total << "}";
}

class TsRun : public tu_test::TuTest {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(inst_.dir() / ".platform");
    ASSERT_TRUE(msg_test::hand_over_file(ini(), "[cpic]\nlu = NETA.LUA\n[cpic.lu]\nNETA.LUA = 127.0.0.1:" +
                                                      std::to_string(own_lu_port_) + "\nNETB.LUB = 127.0.0.1:" +
                                                      std::to_string(peer_.port()) +
                                                      "\n[cpic.side]\nDESTB = NETB.LUB MODEX SNAD008\n"
                                                      "[cpic.tp]\nSNAD007 = kvxts\n"));
    set_clock(now_);
    start_router({router_fixture::connection("CONNA"), router_fixture::connection_named("CONNB:DESTB")});
    // The registry of the connection has had its first reset.
    tu_muid_reset(ctx(), kAppc, TU_SEND, snd(), 0, nullptr);
    tu_muid_reg_flag(ctx(), kAppc, TU_SEND, snd(), 0, MU_REG_RESET_PENDING | MU_REG_RESYNCH_PENDING, nullptr);
  }
  // The installation's platform.ini: its CPI-C settings (SetUp), its test
  // clock, and the test build's kill point of the sender.
  std::string ini() const { return kvx_test::platform_ini(inst_.dir()).string(); }
  void set_clock(uint32_t now) {
    now_ = now;
    ASSERT_EQ(kvx_test::set_clock(inst_.dir(), now), 0);
  }
  // The sender killed at its `at`th write (with a seed, a power cut
  // there); 0: not killed.
  void kill_sender_at(int at, uint32_t seed = 0) const {
    ASSERT_EQ(at ? plat::profile_set(ini(), "sender", "kill at", std::to_string(at))
                 : plat::profile_delete_section(ini(), "sender"),
              0);
    if (at && seed) {
      ASSERT_EQ(plat::profile_set(ini(), "sender", "kill seed", std::to_string(seed)), 0);
    }
  }
  MRXNGCTL* ctl() const { return t()->ctl; }
  Counts counts(uint16_t conn = kAppc) const {
    return {ctl()->conns[conn].send_task_count, ctl()->conns[conn].send_conv_count, ctl()->total_send_tasks};
  }
  // What the router counts when it starts a sender for `conn`.
  void router_starts(uint16_t conn) {
    if (conn < ctl()->conns_in_use) ++ctl()->conns[conn].send_task_count;
    ++ctl()->total_send_tasks;
  }
  int sender(const std::vector<std::string>& args) { return run_program(inst_.dir(), "kvxts", args); }
  // Empties the connection's control-MU queue.
  void drain_cmus() {
    uint16_t len = 0;
    uint8_t data[TS_CMU_BUFFER];
    int32_t index = -1;
    while (tu_cmuq_read(ctx(), kAppc, TU_SEND, snd(), &len, data, &index) == TU_CMUQ_DONE)
      tu_cmuq_remove(ctx(), kAppc, TU_SEND, snd(), 0, index);
  }
  std::string log() const { return inst_.log(); }
  // Waits (at most 30 s) until `n` senders in all logged their end.
  void wait_for_senders_ended(size_t n) const {
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (tu_test::count_in(log(), "KVXTC082I") < n && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(50ms);
  }

  sna_peer::Peer peer_;
  const test_ports::ReservedPort own_lu_reserved_;  // held until the receiving side binds it
  const uint16_t own_lu_port_ = own_lu_reserved_.port();
  uint32_t now_ = 1'800'000'000;
};

TEST_F(TsRun, StartRefusalsGiveBackWhatTheRouterCounted) {
  const struct Row {
    const char* what;
    std::vector<std::string> args;
    uint16_t conn;        // the router counted it (start mode 1), or TU_NONE16
    int16_t exit_type;
    uint16_t total_before;
    bool slots_full;
    const char* message;
  } rows[] = {
      {"index past the table", {"AZ09", "00800"}, TU_NONE16, 0, 0, false, "KVXTC072E"},
      {"index past the connections", {"AZ09", "00005"}, 5, 0, 0, false, "KVXTC181E"},
      {"a TCP/IP connection", {"AZ09", "00000"}, 0, 0, 0, false, "KVXTC181E"},
      {"a quiesce under way", {"AZ09", "00001"}, kAppc, 1, 0, false, "KVXTC075W"},
      {"a quiesce under way, started by a partner", {}, TU_NONE16, 1, 0, false, "KVXTC269W"},
      {"100 tasks with this one", {"AZ09", "00001"}, kAppc, 0, 99, false, "KVXTC272E"},
      {"no token slot", {"AZ09", "00001"}, kAppc, 0, 0, true, "KVXTC183E"},
  };
  for (const Row& r : rows) {
    ctl()->tc_exit_type = r.exit_type;
    ctl()->total_send_tasks = r.total_before;
    for (TU_TOKEN_SLOT& s : ctl()->slots) s.in_use = r.slots_full ? 1 : 0;
    const Counts before = counts(), before_a = counts(0);
    if (r.conn != TU_NONE16) router_starts(r.conn);
    const size_t seen = tu_test::count_in(log(), r.message);
    EXPECT_EQ(sender(r.args), TS_RC_START_FAILED) << r.what;
    EXPECT_EQ(tu_test::count_in(log(), r.message), seen + 1) << r.what;
    EXPECT_EQ(counts(), before) << r.what;
    EXPECT_EQ(counts(0), before_a) << r.what;
    EXPECT_EQ(ctl()->shutdown, 0) << r.what;
  }
}

TEST(TsStart, WithoutTheTransmissionChainTheSenderEndsWithFifty) {
  tu_test::ServerInstall inst;
  EXPECT_EQ(run_program(inst.dir(), "kvxts", {"AZ09", "00001"}), TS_RC_START_FAILED);
  EXPECT_EQ(tu_test::count_in(inst.log(), "KVXTC130E"), 1u);
}

// The next record of the sender, as `record` in hex; the turn with it or not.
void expect_record(sna_peer::Peer& p, const std::string& record, bool with_turn, const std::string& what = "") {
  const plat::cpic::Frame f = p.next();
  ASSERT_EQ(f.type, plat::cpic::kFrameData) << what;
  EXPECT_EQ(hex(f.data.data(), f.data.size()), record) << what;
  EXPECT_EQ(sna_peer::check_structures(f.data), "") << what;
  EXPECT_EQ(f.flags & plat::cpic::kStatusMask, with_turn ? 1 : 0) << what << ": the turn comes with the last";
}

// The partner gives every empty turn back until the sender ends the
// conversation normally: the turns it gave back, or -1 when the sender did
// something else.
int ends_idle(sna_peer::Peer& p) {
  for (int turn = 0; turn < 3; ++turn) {
    const plat::cpic::Frame f = p.next();
    if (f.type == plat::cpic::kFrameEnd) {
      EXPECT_EQ(plat::cpic::frame_code(f), 18) << "a normal end";
      return turn;
    }
    if (f.type != plat::cpic::kFrameData || !f.data.empty()) {
      ADD_FAILURE() << "frame " << int(f.type) << " " << hex(f.data.data(), f.data.size()) << " at turn " << turn;
      return -1;
    }
    if (f.flags & plat::cpic::kDeallocAttached) return turn;
    p.send({}, 1);
  }
  return -1;
}

const char* kCrmu = "0011157A 030103 0603 00000007 0406 0002";  // MU_ID 7 received

// The partner's side of a conversation that brings one control MU: it
// answers the CQMU with a CRMU and the turn, takes the empty turn back,
// passes it again and sees the sender end normally.
// `first`: the records the sender sends before it gives the turn (one
// empty record: nothing); a partner that allocated has the turn first.
void partner_answers_one_cqmu(sna_peer::Peer& p, const std::vector<std::string>& first, bool partner_allocated) {
  for (size_t i = 0; !partner_allocated && i < first.size(); ++i)
    expect_record(p, first[i], i + 1 == first.size(), std::to_string(i));
  p.send(unhex(kCrmu), 1);
  EXPECT_EQ(ends_idle(p), 1) << "two idle turns, then the normal end";
}

TEST_F(TsRun, ARouterStartedSenderSendsTheQueuedCqmuTakesTheCrmuAndEndsIdle) {
  // The router's MU_ID timer queues a CQMU for the connection.
  tc_build_cqmu(ctx(), 7, 2);
  const TC_TWS* w = tc_tws(ctx());
  const std::string cqmu = "000E157906030000000704060002";
  ASSERT_EQ(hex(w->cmu_buffer, w->cmu_length), cqmu);
  ASSERT_EQ(tu_cmuq_write(ctx(), kAppc, TU_SEND, snd(), 0, w->cmu_length, w->cmu_buffer, -1), TU_CMUQ_DONE);
  const Counts before = counts();
  router_starts(kAppc);
  std::thread partner([&] {
    const auto r = peer_.answer(0);
    EXPECT_EQ(r.tp, "SNAD008");
    EXPECT_EQ(r.mode, "MODEX");
    partner_answers_one_cqmu(peer_, {cqmu}, false);
  });
  EXPECT_EQ(sender({"AZ09", "00001"}), 0) << log();
  partner.join();
  EXPECT_EQ(counts(), before);
  const std::string l = log();
  EXPECT_EQ(tu_test::count_in(l, "KVXTC121I"), 1u);  // allocated
  EXPECT_EQ(tu_test::count_in(l, "KVXTC053W"), 1u);  // the CRMU for an MU_ID never assigned holds
  EXPECT_EQ(tu_test::count_in(l, "KVXTC123I"), 1u);  // deallocated
  EXPECT_EQ(tu_test::count_in(l, "KVXTC080I"), 1u);
  EXPECT_EQ(tu_test::count_in(l, "KVXTC082I"), 1u);
  // The control MU left its queue once sent.
  uint16_t len = 0;
  uint8_t data[100];
  int32_t index = -1;
  EXPECT_EQ(tu_cmuq_read(ctx(), kAppc, TU_SEND, snd(), &len, data, &index), TU_CMUQ_EMPTY);
}

TEST_F(TsRun, TheRoutersCheckStartsASenderForTheCqmuOfAnMuIdThatWaitedTooLong) {
  KVX_NEEDS_TEST_BUILD("fixed clock ([clock] now)");
  // A distribution sent under MU_ID 1, its partner's answer overdue.
  ASSERT_EQ(tu_tx_add(ctx(), kAppc, snd(), 240, 7), 0);
  const int32_t tx = t()->tx->conn[kAppc].chain[tu_prty_idx(ctx(), 240)].last;
  int32_t mu_id = 0, row = -1;
  const togen tg{};
  tu_muid_assign(ctx(), kAppc, TU_SEND, snd(), tx, 7, &tg, &mu_id, &row);
  tu_muid_unlock(ctx(), kAppc, TU_SEND, snd(), mu_id);
  TU_MUID_ROW image{};
  image.state = MU_TRANSFER_PENDING;
  tu_muid_update(ctx(), kAppc, TU_SEND, snd(), mu_id, row, MU_UPD_STATE, &image);
  const Counts before = counts();
  const char* path = std::getenv("PATH");
  ::setenv("PATH", (std::string(std::getenv("KVX_BIN")) + ":" + (path ? path : "")).c_str(), 1);
  std::thread partner([&] {
    EXPECT_EQ(peer_.answer(0).tp, "SNAD008");
    partner_answers_one_cqmu(peer_, {"000E157906030000000104060001"}, false);
  });
  set_clock(now_ + ctl()->conns[kAppc].send_muid_timeout + 100);
  tc_timed_actions(ctx());
  partner.join();
  // The sender logs its end before it gives back its count of all senders:
  // both, not the line alone.
  const auto end = std::chrono::steady_clock::now() + 30s;
  while ((tu_test::count_in(log(), "KVXTC082I") == 0 || counts() != before) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(50ms);
  const std::string l = log();
  EXPECT_EQ(tu_test::count_in(l, "KVXTC121I"), 1u) << l;  // allocated
  EXPECT_EQ(tu_test::count_in(l, "KVXTC053W"), 1u);       // the CRMU (MU_ID 7, never assigned)
  EXPECT_EQ(tu_test::count_in(l, "KVXTC123I"), 1u);       // deallocated, idle
  EXPECT_EQ(counts(), before);
}

TEST_F(TsRun, AControlMuWhoseSendFailedStaysQueuedAndGoesFirstNextTime) {
  const std::string cqmu = "000E157906030000000704060002", prmu = "000A157E060300000007";
  for (const std::string& cmu : {cqmu, prmu})
    ASSERT_EQ(tu_cmuq_write(ctx(), kAppc, TU_SEND, snd(), 0, static_cast<uint16_t>(cmu.size() / 2), unhex(cmu).data(), -1),
              TU_CMUQ_DONE);
  const Counts before = counts();
  // The partner takes the conversation and ends it at once.
  router_starts(kAppc);
  std::thread gone([&] { peer_.answer_and_end(17); });
  EXPECT_EQ(sender({"AZ09", "00001"}), 0);
  gone.join();
  EXPECT_EQ(counts(), before);
  EXPECT_EQ(t()->cqs->head[kAppc][TU_SEND].count, 2);
  EXPECT_EQ(t()->cqs->head[kAppc][TU_SEND].unread, 2);
  // The next sender sends both, in their order.
  router_starts(kAppc);
  std::thread partner([&] {
    peer_.answer(0);
    partner_answers_one_cqmu(peer_, {cqmu, prmu}, false);
  });
  EXPECT_EQ(sender({"AZ09", "00001"}), 0);
  partner.join();
  EXPECT_EQ(counts(), before);
  EXPECT_EQ(t()->cqs->head[kAppc][TU_SEND].count, 0);
}

TEST_F(TsRun, APartnersQuiesceHoldsTheConnectionAndEndsTheConversationNormally) {
  const Counts before = counts();
  router_starts(kAppc);
  std::thread partner([&] {
    peer_.answer(0);
    EXPECT_EQ(peer_.next().type, plat::cpic::kFrameData);  // the turn, nothing sent
    peer_.send(unhex("0007157A 030110"), 1);               // the terminate indicator
    const plat::cpic::Frame f = peer_.next();
    EXPECT_EQ(f.type, plat::cpic::kFrameData);
    EXPECT_TRUE(f.flags & plat::cpic::kDeallocAttached) << "ended at once, normally";
  });
  EXPECT_EQ(sender({"AZ09", "00001"}), 0);
  partner.join();
  EXPECT_EQ(tu_test::count_in(log(), "KVXTC174W"), 1u);
  EXPECT_EQ(tu_enquire_tx(ctx(), kAppc, nullptr), TU_HOLD_TIMED);
  EXPECT_EQ(counts(), before);
}

// The partner's scripted answers to a router-started sender: what the
// sender logs, what stays queued, and that it ends with its counts given
// back. The REMU and the CRMUs name MU_ID 7, which this side never
// assigned: each holds the connection.
TEST_F(TsRun, ThePartnersScriptedAnswersEndTheConversationAsTheyMust) {
  const std::string cqmu = "000E157906030000000704060002", prmu = "000A157E060300000007";
  using sna_peer::Peer;
  const struct Row {
    const char* what;
    std::vector<std::string> queued;  // control MUs waiting at the start
    std::function<void(Peer&)> partner;
    std::vector<std::string> logged;  // once each
    const char* not_logged;
    uint16_t left_queued;
    bool allocations_held;
  } rows[] = {
      {"a REMU and its condition report",
       {},
       [](Peer& p) {
         p.answer(0);
         expect_record(p, "", true, "the turn, nothing sent");
         p.send(unhex("001D1577 030102 0603 00000007 0406 0002 0C16 0601D5C5E3F1 0402E2D9"), 0);
         p.send(unhex("000A1532 067D 08790002"), 1);
         EXPECT_EQ(ends_idle(p), 1);
       },
       {"KVXTC193I: A REMU with sense 08790002 came on connection CONNB for MU_ID 7, instance 2.",
        "KVXTC055W: Connection CONNB is held: the partner reports an error for MU_ID 7, which was never assigned.",
        "KVXTC123I"}, nullptr, 0, false},
      {"a CRMU of a receiver suspended inside the Agent Object",
       {},
       [](Peer& p) {
         p.answer(0);
         expect_record(p, "", true, "the turn, nothing sent");
         p.send(unhex("001F157A 030102 0603 00000007 0406 0002 04041573 0A05 00000000 000003E8"), 1);
         EXPECT_EQ(ends_idle(p), 1);
       },
       {"the partner reports state 3 for MU_ID 7", "KVXTC123I"}, nullptr, 0, false},
      {"a RAMU outside a resynchronisation",
       {},
       [](Peer& p) {
         p.answer(0);
         expect_record(p, "", true, "the turn, nothing sent");
         p.send(unhex("0015 1586 0603 00000007 0B09 07CC021D0C000000E9"), 1);
         EXPECT_EQ(ends_idle(p), 0);
       },
       {"KVXTC054W", "KVXTC123I"}, nullptr, 0, false},
      {"a Send_Error on the first control MU: it goes again in the next turn",
       {cqmu},
       [&](Peer& p) {
         p.answer_then(plat::cpic::kFrameError, 22);
         p.send(unhex(kCrmu), 1);
         expect_record(p, cqmu, true, "sent again");
         p.send({}, 1);
         EXPECT_EQ(ends_idle(p), 0);
       },
       {"KVXTC205I", "KVXTC053W", "KVXTC123I"}, nullptr, 0, false},
      {"a request to send while the sender sends",
       {cqmu},
       [](Peer& p) {
         p.answer_then(plat::cpic::kFrameRts);
         const plat::cpic::Frame f = p.next();
         EXPECT_EQ(f.type, plat::cpic::kFrameEnd);
         EXPECT_EQ(plat::cpic::frame_code(f), 17) << "an abnormal end";
       },
       {"KVXTC159E", "KVXTC049E"}, nullptr, 1, false},
      {"an abnormal end at the first of two records",
       {cqmu, prmu},
       [&](Peer& p) {
         p.answer(0);
         const auto got = p.abend_at_segment(1);
         ASSERT_EQ(got.size(), 1u);
         EXPECT_EQ(hex(got[0].data(), got[0].size()), cqmu);
       },
       {"KVXTC161E"}, "KVXTC123I", 0, true},
      {"a CRMU that comes with the partner's normal end",
       {cqmu},
       [&](Peer& p) {
         p.answer(0);
         expect_record(p, cqmu, true);
         p.send(unhex(kCrmu), 0, true);
         EXPECT_EQ(p.next().type, 0) << "nothing more from the sender";
       },
       {"KVXTC160I", "KVXTC053W"}, "KVXTC123I", 0, false},
  };
  for (const Row& r : rows) {
    drain_cmus();
    ctl()->conns[kAppc].send_alloc_hold = 0;
    for (const std::string& cmu : r.queued)
      ASSERT_EQ(tu_cmuq_write(ctx(), kAppc, TU_SEND, snd(), 0, static_cast<uint16_t>(cmu.size() / 2), unhex(cmu).data(), -1),
                TU_CMUQ_DONE);
    const Counts before = counts();
    const std::string log_before = log();
    router_starts(kAppc);
    std::thread partner([&] { r.partner(peer_); });
    EXPECT_EQ(sender({"AZ09", "00001"}), 0) << r.what;
    partner.join();
    const std::string l = log().substr(log_before.size());
    for (const std::string& m : r.logged) EXPECT_EQ(tu_test::count_in(l, m), 1u) << r.what << ": " << m << "\n" << l;
    if (r.not_logged) {
      EXPECT_EQ(tu_test::count_in(l, r.not_logged), 0u) << r.what;
    }
    EXPECT_EQ(t()->cqs->head[kAppc][TU_SEND].count, r.left_queued) << r.what;
    EXPECT_EQ(ctl()->conns[kAppc].send_alloc_hold != 0, r.allocations_held) << r.what;
    EXPECT_EQ(counts(), before) << r.what;
    EXPECT_EQ(ctl()->shutdown, 0) << r.what;
  }
}

// ---- distributions sent to the scripted partner

// The partner's side of a distribution MU: frames read until the sender
// gives the turn or ends, each data record stored. Send_Errors counted.
struct Taken {
  std::vector<std::vector<uint8_t>> records;
  std::vector<uint16_t> row_states;  // the MU_ID row's state as each record came
  size_t send_errors = 0;
  bool turn = false, ended = false;
};
Taken take_until_turn(sna_peer::Peer& p, sna_peer::ObjectStore* store, const std::function<uint16_t()>& row_state) {
  Taken got;
  for (;;) {
    plat::cpic::Frame f = p.next();
    if (f.type == plat::cpic::kFrameError) {
      ++got.send_errors;
      continue;
    }
    if (f.type != plat::cpic::kFrameData) {
      got.ended = true;
      return got;
    }
    if (!f.data.empty()) {
      got.row_states.push_back(row_state());
      if (store != nullptr && !store->complete()) {
        EXPECT_EQ(store->take(f.data), "");
      }
      got.records.push_back(std::move(f.data));
    }
    if (f.flags & plat::cpic::kDeallocAttached) {
      got.ended = true;
      return got;
    }
    if ((f.flags & plat::cpic::kStatusMask) == 1) {
      got.turn = true;
      return got;
    }
  }
}

// The whole conversation from the partner's side, every turn given back
// empty, until the sender ends it (at most eight turns).
Taken take_conversation(sna_peer::Peer& p) {
  Taken all;
  for (int turn = 0; turn < 8 && !all.ended; ++turn) {
    Taken got = take_until_turn(p, nullptr, [] { return uint16_t{0}; });
    for (auto& r : got.records) all.records.push_back(std::move(r));
    all.send_errors += got.send_errors;
    all.ended = got.ended;
    if (!all.ended) p.send({}, 1);
  }
  return all;
}

// The conversation from the partner's side (at most eight turns), each turn
// that carried a DTMU answered with the CRMU that reports MU_ID `mu_id`
// completed, and every DTMU expected under that MU_ID: how many came.
size_t complete_each_dtmu(sna_peer::Peer& p, uint32_t mu_id) {
  char crmu[40];
  std::snprintf(crmu, sizeof crmu, "0011157A030103 0603%08X04060001", static_cast<unsigned>(mu_id));
  size_t dtmus = 0;
  for (int turn = 0; turn < 8; ++turn) {
    const Taken got = take_until_turn(p, nullptr, [] { return uint16_t{0}; });
    bool completed = false;
    for (const auto& r : got.records) {
      if (r.size() < 14 || co::bytes::load16be(&r[2]) != MU_LLID_TPREFIX) continue;
      ++dtmus;
      EXPECT_EQ(co::bytes::load32be(&r[10]), mu_id) << "the DTMU's MU_ID";
      completed = true;
    }
    if (got.ended) break;
    p.send(completed ? unhex(crmu) : std::vector<uint8_t>{}, 1);
  }
  return dtmus;
}

class TsRunDist : public TsRun {
 protected:
  // A new distribution for CONNB on KVXNGSEQ and its transmission list,
  // with the objects given: its element id and transmission-list index.
  std::pair<uint16_t, int32_t> queue(const FS_UFID* agent, const FS_UFID* server, const FS_UFID* data,
                                     bool exception_reports = false) {
    std::vector<uint8_t> e = ts_test::distribution();
    if (exception_reports) e[SL_DIST_FLAGS] = 0x80;
    co::bytes::store32le(&e[SL_MUID], 0);
    std::memcpy(&e[SL_CONN], "CONNB", 5);  // as routing names it
    if (agent) ts_test::put_ufid(e, SL_AGENT_OBJ, *agent);
    if (server) ts_test::put_ufid(e, SL_SERVER_OBJ, *server), ts_test::put_ufid(e, SL_DATA_OBJ, *data);
    uint16_t elid = 0;
    togen tg{};
    tu_sl_add(ctx(), t()->sl_q, e.data(), static_cast<uint16_t>(e.size()), &elid, &tg);
    EXPECT_EQ(tu_tx_add(ctx(), kAppc, snd(), e[SL_PRIORITY], elid), 0);
    return {elid, t()->tx->conn[kAppc].chain[tu_prty_idx(ctx(), e[SL_PRIORITY])].last};
  }
  // A stored Server Object of `n` data bytes: its stream as the read gives it.
  gs_test::Bytes server_object(size_t n, FS_UFID& srv, FS_UFID& data) {
    GSI_TWS* gs = nullptr;
    EXPECT_EQ(gs_initiate_svr(ctx(), &gs), GS_RC_OK);
    for (FS_UFID* h : {&srv, &data}) EXPECT_EQ(db_ufid_get(ctx(), h, nullptr, nullptr, "SO", nullptr, nullptr, nullptr), 0);
    const gs_test::Object o = gs_test::request(n);
    EXPECT_EQ(gs_test::store_whole(ctx(), gs, srv, data, o.stream), GS_RC_OK);
    return o.stream;
  }
  const TU_TX_ENTRY& tx(int32_t index) const { return tu_tx_pool(t()->tx)[index]; }
  // Where the partner's ObjectStore writes what it received.
  std::filesystem::path partner_dir() const {
    const std::filesystem::path dir = inst_.dir() / "partner";
    std::filesystem::create_directories(dir);
    return dir;
  }
  const TU_MUID_ROW* row_of(int32_t tx_index) const {
    const int32_t row = tx(tx_index).muid_row;
    return row < 0 ? nullptr : &tu_muid_rows(t()->mus)[row];
  }
  uint16_t row_state(int32_t tx_index) const {
    const TU_MUID_ROW* r = row_of(tx_index);
    return r == nullptr ? 0 : r->state;
  }
  std::vector<uint8_t> entry(uint16_t elid) {
    std::vector<uint8_t> buf(SL_MAX_LEN);
    uint16_t len = SL_MAX_LEN;
    EXPECT_EQ(co_getelt_secq(ctx(), t()->sl_q, buf.data(), &len, elid, nullptr), 0);
    buf.resize(len);
    return buf;
  }
  int32_t mu_id_of(uint16_t elid) { return static_cast<int32_t>(co::bytes::load32le(&entry(elid)[SL_MUID])); }
  bool queued(uint16_t elid) {
    std::vector<uint8_t> buf(SL_MAX_LEN);
    uint16_t len = SL_MAX_LEN;
    return co_getelt_secq(ctx(), t()->sl_q, buf.data(), &len, elid, nullptr) == 0;
  }
  // Whether the router's input queue holds a reference to `elid`.
  bool to_route(uint16_t elid) {
    uint8_t ref[12];
    uint16_t id = SECQ_START;
    for (uint16_t len = sizeof ref; co_getnxt_secq(ctx(), t()->rtq_q, ref, &len, &id, nullptr) == 0; len = sizeof ref)
      if (co::bytes::load16le(ref) == elid) return true;
    return false;
  }
  // Senders (three at most) for what a restart left of `elid`, until it is
  // gone: an entry handed back to the router is routed onto the connection
  // again, one retried from the start waits out its transmission timer, a
  // MU_ID waiting for the partner's word gets the router's query
  // first. How many times the partner took it whole (`had` before).
  size_t finish(uint16_t elid, size_t had);
  // The first half of each of those senders: what the rebuild left of
  // `elid` made ready to go (routed again, its transmission timer run out
  // or the router's query queued); its MU_ID.
  void ready_again(uint16_t elid);
  bool sender_cut_at(int at, uint32_t seed);
  std::vector<std::string> cmus() const {
    std::vector<std::string> out;
    const TU_CMUQ_ENTRY* all = tu_cmuq_pool(t()->cqs);
    for (int32_t i = t()->cqs->head[kAppc][TU_SEND].first; i >= 0; i = all[i].next)
      out.push_back(hex(all[i].data, all[i].length));
    return out;
  }
};

TEST_F(TsRunDist, AMegabyteServerObjectGoesInSegmentsAndIsTransferPendingBeforeItsLastSegment) {
  FS_UFID srv{}, data{};
  const gs_test::Bytes stream = server_object(1 << 20, srv, data);
  const auto [elid, index] = queue(nullptr, &srv, &data);
  const Counts before = counts();
  const std::filesystem::path dir = partner_dir();
  sna_peer::ObjectStore store(dir);
  Taken got;
  router_starts(kAppc);
  std::thread partner([&] {
    peer_.answer(0);
    got = take_until_turn(peer_, &store, [&] { return row_state(index); });
    peer_.send({}, 1);
    EXPECT_GE(ends_idle(peer_), 0);
  });
  EXPECT_EQ(sender({"AZ09", "00001"}), 0) << log();
  partner.join();
  ASSERT_TRUE(store.complete());
  EXPECT_TRUE(msg_test::read_file(store.server_file()) == std::string(stream.begin(), stream.end()))
      << "the partner's object differs from the source";
  // Segments of at most 32,767 bytes, one read piece each; the MU_ID
  // TRANSFER PENDING when the last came, in transit before. The sample at
  // the first record holds under any load: the conversation's paced socket
  // and the partner's fixed read buffer keep the sender a few segments
  // ahead of the partner at most, far from its last.
  ASSERT_GT(got.records.size(), (1u << 20) / MU_SEGMENT_MAX);
  for (const auto& r : got.records) EXPECT_LE(r.size(), MU_SEGMENT_MAX);
  EXPECT_EQ(got.row_states.back(), MU_TRANSFER_PENDING);
  EXPECT_EQ(got.row_states.front(), MU_IN_TRANSIT);
  // Retained: the entry given back, not ready, under its MU_ID.
  EXPECT_EQ(tx(index).taken, 0);
  EXPECT_EQ(tx(index).ready, TC_TX_NOT_READY);
  EXPECT_EQ(tx(index).send_count, 1);
  const std::vector<uint8_t> e = entry(elid);
  ASSERT_NE(row_of(index), nullptr);
  EXPECT_EQ(static_cast<int32_t>(co::bytes::load32le(&e[SL_MUID])), row_of(index)->mu_id);
  EXPECT_EQ(co::bytes::load16le(&e[SL_MUID_LINK]), 2);
  EXPECT_EQ(row_of(index)->state, MU_TRANSFER_PENDING);
  EXPECT_NE(row_of(index)->timer_start, 0u) << "on the MU_ID timer chain";
  EXPECT_FALSE(tu_muid_chk_lock(ctx(), kAppc, TU_SEND, row_of(index)->mu_id));
  EXPECT_EQ(tu_test::count_in(log(), "KVXTC049E"), 0u);
  EXPECT_EQ(counts(), before);
  EXPECT_EQ(tu_check_segments(ctx()), "");
}

// Registers one use of a stored object, as the gateway does for the
// distribution that carries it.
void use(CO_CTX ctx, FS_UFID& h) {
  ASSERT_EQ(db_ufid_reg_use(ctx, &h, nullptr, nullptr), 0);
  ASSERT_EQ(db_ufid_add_use(ctx, &h, nullptr, nullptr), 0);
}

TEST_F(TsRunDist, ADistributionWithoutObjectsGoesInOneSegmentAlreadyTransferPending) {
  const auto [elid, index] = queue(nullptr, nullptr, nullptr);
  Taken got;
  router_starts(kAppc);
  std::thread partner([&] {
    peer_.answer(0);
    got = take_until_turn(peer_, nullptr, [&] { return row_state(index); });
    peer_.send({}, 1);
    EXPECT_GE(ends_idle(peer_), 0);
  });
  EXPECT_EQ(sender({"AZ09", "00001"}), 0) << log();
  partner.join();
  ASSERT_EQ(got.records.size(), 1u);
  const std::string record = hex(got.records[0].data(), got.records[0].size());
  EXPECT_EQ(record.substr(4, 4), "1570") << "a DTMU";
  EXPECT_EQ(record.substr(record.size() - 8), "0004157F") << "with its Suffix";
  EXPECT_EQ(got.row_states[0], MU_TRANSFER_PENDING);
  EXPECT_EQ(tx(index).taken, 0);
  EXPECT_GE(entry(elid).size(), SL_HDR_LEN);
}

TEST_F(TsRunDist, ACompletedReportDiscardsTheDistributionWithItsUsesAndTheSameReportAgainPurgesAgain) {
  FS_UFID agent = ts_test::stored_file(ctx(), "the agent object");
  FS_UFID srv{}, data{};
  server_object(100000, srv, data);
  use(ctx(), agent);
  use(ctx(), srv);
  const auto [elid, index] = queue(&agent, &srv, &data);
  const Counts before = counts();
  Taken sent, answered;
  int32_t mu_id = 0;
  router_starts(kAppc);
  std::thread partner([&] {
    peer_.answer(0);
    sent = take_until_turn(peer_, nullptr, [] { return uint16_t{0}; });
    mu_id = static_cast<int32_t>(co::bytes::load32le(&entry(elid)[SL_MUID]));
    char crmu[40];
    std::snprintf(crmu, sizeof crmu, "0011157A0301030603%08X04060001", static_cast<unsigned>(mu_id));
    peer_.send(unhex(crmu), 0);
    peer_.send(unhex(crmu), 1);
    answered = take_conversation(peer_);
  });
  EXPECT_EQ(sender({"AZ09", "00001"}), 0) << log();
  partner.join();
  char prmu[21];
  std::snprintf(prmu, sizeof prmu, "000A157E0603%08X", static_cast<unsigned>(mu_id));
  ASSERT_EQ(answered.records.size(), 2u);
  for (const auto& r : answered.records) EXPECT_EQ(hex(r.data(), r.size()), prmu);
  EXPECT_EQ(tu_test::count_in(log(), "KVXTC023I"), 2u) << "purged twice";
  // The distribution and its object uses are gone; KVXNGSEQ is empty.
  uint8_t buf[64];
  uint16_t id = SECQ_START, len = sizeof buf;
  EXPECT_EQ(co_getnxt_secq(ctx(), t()->sl_q, buf, &len, &id, nullptr), CO_RC_SECQ_EMPTY);
  EXPECT_NE(db_ufid_test_use(ctx(), &agent), 65018);
  EXPECT_NE(db_ufid_test_use(ctx(), &srv), 65018);
  EXPECT_EQ(tx(index).in_use, 0);
  EXPECT_TRUE(cmus().empty());
  EXPECT_EQ(counts(), before);
  EXPECT_EQ(tu_check_segments(ctx()), "");
}

// The partner's side of a conversation that brings a distribution: each
// DMU taken whole is counted and answered COMPLETED with the turn, every
// other turn given back, until the sender ends or is gone.
// A router's query (CQMU) is answered with what the partner holds: COMPLETED
// when it took the distribution whole (`had` before this conversation),
// TERMINATED when an SEMU ended the MU_ID (kept in `ended` from one
// conversation to the next), else not received.
size_t completes(sna_peer::Peer& p, const std::function<int32_t()>& mu_id, size_t had = 0,
                 std::set<int32_t>* ended = nullptr) {
  size_t whole = 0;
  bool asked = false;
  for (int frames = 0; frames < 1024; ++frames) {  // a DMU of a few megabytes whole
    const plat::cpic::Frame f = p.next();
    if (f.type != plat::cpic::kFrameData || (f.flags & plat::cpic::kDeallocAttached)) return whole;
    const std::string h = hex(f.data.data(), f.data.size());
    const bool last = h.size() >= 8 && h.substr(h.size() - 8) == "0004157F";
    if (last) ++whole;
    asked = asked || (h.size() >= 8 && h.substr(4, 4) == "1579");
    if (ended != nullptr && h.size() >= 8 && h.substr(4, 4) == "1578") ended->insert(mu_id());
    if ((f.flags & plat::cpic::kStatusMask) != 1) continue;
    if (last || asked) {
      const int state = last || had + whole > 0 ? 3 : ended != nullptr && ended->contains(mu_id()) ? 5 : 0;
      char crmu[40];
      std::snprintf(crmu, sizeof crmu, "0011157A03010%d0603%08X04060001", state, static_cast<unsigned>(mu_id()));
      p.send(unhex(crmu), 1);
      asked = false;
    } else {
      p.send({}, 1);
    }
  }
  return whole;
}

void TsRunDist::ready_again(uint16_t elid) {
  // The partner agreed on the registry as it stands (a resynchronisation
  // of its own is tested apart).
  tu_muid_reg_flag(ctx(), kAppc, TU_SEND, snd(), 0, MU_REG_RESET_PENDING | MU_REG_RESYNCH_PENDING, nullptr);
  const std::vector<uint8_t> e = entry(elid);
  const int32_t mu_id = static_cast<int32_t>(co::bytes::load32le(&e[SL_MUID]));
  if (co::bytes::load16le(&e[SL_MUID_LINK]) == 0) {
    EXPECT_EQ(mu_id, 0);
    if (to_route(elid)) {
      // Handed back by the rebuild before a sender took it: the router
      // routes it again, as at first.
      EXPECT_EQ(tu_tx_add(ctx(), kAppc, snd(), e[SL_PRIORITY], elid), 0);
    } else {
      // Retried from the start: its transmission timer makes it new again.
      tc_xmit_timers(ctx(), kAppc, now_ + ctl()->conns[kAppc].xmit_timeout);
    }
  }
  int32_t row = -1;
  if (mu_id != 0) tu_muid_find(ctx(), kAppc, TU_SEND, snd(), mu_id, &row);
  if (row >= 0 && tu_muid_rows(t()->mus)[row].state == MU_CQMU_PENDING) {
    tc_build_cqmu(ctx(), mu_id, tu_muid_rows(t()->mus)[row].instance);
    const TC_TWS* w = tc_tws(ctx());
    EXPECT_EQ(tu_cmuq_write(ctx(), kAppc, TU_SEND, snd(), 0, w->cmu_length, w->cmu_buffer, row), TU_CMUQ_DONE);
  }
}

size_t TsRunDist::finish(uint16_t elid, size_t had) {
  std::set<int32_t> ended;
  size_t again = 0;
  for (int run = 0; run < 3 && queued(elid); ++run) {
    SCOPED_TRACE(run);
    ready_again(elid);
    router_starts(kAppc);
    std::thread answers([&] {
      if (!peer_.answer(0).tp.empty()) again += completes(peer_, [&] { return mu_id_of(elid); }, had + again, &ended);
    });
    EXPECT_EQ(sender({"AZ09", "00001"}), 0) << log();
    answers.join();
  }
  return again;
}

// One round of the kill loops below: a distribution with an agent object
// queued, the sender killed at its `at`th queue write (a power cut with a
// seed) or run to its end, the router rebuilt from the queues, and what is
// left of the distribution finished: the partner took it whole exactly
// once, its entry and its use agree throughout. Whether the sender ran to
// its end unkilled.
bool TsRunDist::sender_cut_at(int at, uint32_t seed) {
  const std::vector<DB_SNADS_CONN> conns = {router_fixture::connection("CONNA"),
                                            router_fixture::connection_named("CONNB:DESTB")};
  FS_UFID agent = ts_test::stored_file(ctx(), "the agent object");
  use(ctx(), agent);
  const uint16_t elid = queue(&agent, nullptr, nullptr).first;
  kill_sender_at(at, seed);
  router_starts(kAppc);
  size_t whole = 0;
  std::thread partner([&] {
    if (!peer_.answer(0).tp.empty())
      whole = completes(peer_, [&] { return static_cast<int32_t>(co::bytes::load32le(&entry(elid)[SL_MUID])); });
  });
  const int rc = sender({"AZ09", "00001"});
  partner.join();
  const bool finished = rc == 0;
  if (!finished) {
    EXPECT_EQ(rc, 128 + SIGKILL);
  }
  EXPECT_LE(whole, 1u) << "the distribution reached the partner once at most";
  // The router's rebuild from the queues, after the sender's end.
  kill_sender_at(0);
  restart_router(conns);
  EXPECT_EQ(tu_check_segments(ctx()), "");
  std::vector<uint8_t> buf(SL_MAX_LEN);
  uint16_t len = SL_MAX_LEN;
  const bool kept = co_getelt_secq(ctx(), t()->sl_q, buf.data(), &len, elid, nullptr) == 0;
  // The entry and its use go together; a kept entry and its MU_ID row agree.
  EXPECT_EQ(db_ufid_test_use(ctx(), &agent) == 65018, kept);
  if (kept) {
    EXPECT_EQ(co::bytes::load16le(&buf[SL_DISCARD]), 0) << "an interrupted discard is finished by the rebuild";
    const int32_t mu_id = static_cast<int32_t>(co::bytes::load32le(&buf[SL_MUID]));
    if (mu_id != 0) {
      int32_t row = -1;
      tu_muid_find(ctx(), kAppc, TU_SEND, snd(), mu_id, &row);
      EXPECT_GE(row, 0) << "MU_ID " << mu_id;
      if (row < 0) return finished;
      EXPECT_EQ(tu_muid_rows(t()->mus)[row].sl_elid, elid);
      // Waiting for the partner's word on it, the router's query first.
      const uint16_t state = tu_muid_rows(t()->mus)[row].state;
      EXPECT_TRUE(state == MU_CQMU_PENDING || state == MU_TERMINATION_PENDING) << state;
      if (state == MU_CQMU_PENDING) {
        EXPECT_EQ(tu_muid_rows(t()->mus)[row].sense, 0x085C0000u);
      }
    }
    // The senders after the restart finish it: one the partner took whole
    // is not sent again, any other goes whole once more.
    const size_t again = finish(elid, whole);
    EXPECT_EQ(whole + again, 1u) << "the distribution reached the partner exactly once";
    EXPECT_FALSE(queued(elid)) << "finished";
    EXPECT_NE(db_ufid_test_use(ctx(), &agent), 65018);
    EXPECT_EQ(tu_check_segments(ctx()), "");
  } else {
    EXPECT_EQ(whole, 1u) << "only a distribution the partner took whole is gone";
  }
  // What is left goes before the next round.
  len = SL_MAX_LEN;
  if (co_getelt_secq(ctx(), t()->sl_q, buf.data(), &len, elid, nullptr) == 0) {
    const int32_t mu_id = static_cast<int32_t>(co::bytes::load32le(&buf[SL_MUID]));
    int32_t row = -1;
    if (mu_id != 0) tu_muid_find(ctx(), kAppc, TU_SEND, snd(), mu_id, &row);
    for (int32_t i = 0; i < t()->tx->pool.capacity; ++i)
      if (tu_tx_pool(t()->tx)[i].in_use && tu_tx_pool(t()->tx)[i].sl_elid == elid) tu_tx_remove(ctx(), kAppc, snd(), 0, i);
    if (row >= 0) tu_muid_purge(ctx(), kAppc, TU_SEND, snd(), 0, mu_id, row);
    t()->loaded_elid = TU_NONE16;
    tu_sl_discard(ctx(), elid, 0);
  }
  tu_cmuq_purge(ctx(), kAppc, TU_SEND, snd());
  return finished;
}

// Each round kills the sender at one more queue write (the MU_ID record's
// add and updates, the entry's rewrite, the discard's mark and delete, the
// purge); a cap keeps it short.
constexpr int kMaxCutRounds = 40;

TEST_F(TsRunDist, ASenderKilledAtEachQueueWriteLeavesEntryRecordAndUsesThatAgreeAfterTheRebuild) {
  bool finished = false;
  for (int at = 1; at <= kMaxCutRounds && !finished; ++at) {
    SCOPED_TRACE(at);
    finished = sender_cut_at(at, 0);
  }
  EXPECT_TRUE(finished) << "more queue writes than rounds";
}

// A power cut at each queue write of the sender's distribution, the writes
// it had not flushed kept or lost as the seed chooses (the MU_ID's TRANSFER
// PENDING among them, left to the next write of its record): after the
// rebuild the partner has it exactly once.
TEST_F(TsRunDist, APowerCutAtEachQueueWriteOfTheSenderLeavesTheDistributionWithThePartnerOnce) {
  for (uint32_t seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    bool finished = false;
    for (int at = 1; at <= kMaxCutRounds && !finished; ++at) {
      SCOPED_TRACE(at);
      finished = sender_cut_at(at, seed);
    }
    EXPECT_TRUE(finished) << "more queue writes than rounds";
  }
}

// The partner's side that refuses the distribution: a DMU taken whole, or
// the router's query, is answered with a REMU of retry action 1 (the
// sender terminates the distribution), every other turn given back, until
// the sender ends or is gone.
void refuses(sna_peer::Peer& p, const std::function<int32_t()>& mu_id) {
  for (int turn = 0; turn < 16; ++turn) {
    const Taken got = take_until_turn(p, nullptr, [] { return uint16_t{0}; });
    bool answer = false;
    for (const auto& r : got.records) {
      const std::string h = hex(r.data(), r.size());
      answer = answer || (h.size() >= 8 && (h.substr(h.size() - 8) == "0004157F" || h.substr(4, 4) == "1579"));
    }
    if (got.ended || !got.turn) return;
    if (!answer) {
      p.send({}, 1);
      continue;
    }
    char remu[80];
    std::snprintf(remu, sizeof remu, "001D1577 030101 0603 %08X 0406 0001 0C16 0601D5C5E3F1 0402E2D9",
                  static_cast<unsigned>(mu_id()));
    p.send(unhex(remu), 0);
    p.send(unhex("000A1532 067D 08A60001"), 1);
  }
}

TEST_F(TsRunDist, ASenderKilledAroundATerminationsReportLeavesExactlyOneReportAndNoDistribution) {
  const std::vector<DB_SNADS_CONN> conns = {router_fixture::connection("CONNA"),
                                            router_fixture::connection_named("CONNB:DESTB")};
  // The reports on KVXNGSEQ, and the router references to each on KVXNGRTQ.
  const auto reports = [&] {
    std::map<uint16_t, size_t> refs;
    std::vector<uint8_t> buf(SL_MAX_LEN);
    uint16_t id = SECQ_START;
    for (uint16_t len = SL_MAX_LEN; co_getnxt_secq(ctx(), t()->sl_q, buf.data(), &len, &id, nullptr) == 0;
         len = SL_MAX_LEN)
      if (len >= SL_HDR_LEN && co::bytes::load16le(&buf[SL_KIND]) == SL_KIND_REPORT) refs[id] = 0;
    uint8_t ref[12];
    id = SECQ_START;
    for (uint16_t len = sizeof ref; co_getnxt_secq(ctx(), t()->rtq_q, ref, &len, &id, nullptr) == 0; len = sizeof ref)
      if (refs.contains(co::bytes::load16le(ref))) ++refs[co::bytes::load16le(ref)];
    return refs;
  };
  // Each round kills the sender at one more queue write: the MU_ID record's
  // add and updates, the entry's rewrite, then the termination's disposition,
  // the report's add, the distribution's discard, the report's router
  // reference and the purge. A cap keeps it short.
  constexpr int kMaxRounds = 40;
  bool finished = false;
  for (int at = 1; at <= kMaxRounds && !finished; ++at) {
    SCOPED_TRACE(at);
    FS_UFID agent = ts_test::stored_file(ctx(), "the agent object");
    use(ctx(), agent);
    const uint16_t elid = queue(&agent, nullptr, nullptr, true).first;
    kill_sender_at(at);
    router_starts(kAppc);
    std::thread partner([&] {
      if (!peer_.answer(0).tp.empty()) refuses(peer_, [&] { return mu_id_of(elid); });
    });
    const int rc = sender({"AZ09", "00001"});
    partner.join();
    finished = rc == 0;
    if (!finished) {
      EXPECT_EQ(rc, 128 + SIGKILL);
    }
    kill_sender_at(0);
    restart_router(conns);
    EXPECT_EQ(tu_check_segments(ctx()), "");
    std::map<uint16_t, size_t> got = reports();
    EXPECT_LE(got.size(), 1u) << "one report at most after the rebuild";
    if (queued(elid)) {
      EXPECT_TRUE(got.empty()) << "a report while its distribution stands";
      // The next senders finish it: the partner refuses it again.
      for (int run = 0; run < 3 && queued(elid); ++run) {
        SCOPED_TRACE(run);
        ready_again(elid);
        router_starts(kAppc);
        std::thread again([&] {
          if (!peer_.answer(0).tp.empty()) refuses(peer_, [&] { return mu_id_of(elid); });
        });
        EXPECT_EQ(sender({"AZ09", "00001"}), 0) << log();
        again.join();
      }
      got = reports();
    }
    EXPECT_FALSE(queued(elid)) << "the distribution went with its report";
    EXPECT_NE(db_ufid_test_use(ctx(), &agent), 65018) << "its use went with it";
    ASSERT_EQ(got.size(), 1u) << "the report exists exactly once\n" << log();
    EXPECT_EQ(got.begin()->second, 1u) << "routed once";
    EXPECT_EQ(t()->mus->reg[kAppc][TU_SEND].head, -1) << "no MU_ID left";
    EXPECT_EQ(tu_check_segments(ctx()), "");
    // The report goes before the next round.
    t()->loaded_elid = TU_NONE16;
    tu_sl_discard(ctx(), got.begin()->first, 0);
    uint8_t ref[12];
    uint16_t id = SECQ_START;
    for (uint16_t len = sizeof ref; co_getnxt_secq(ctx(), t()->rtq_q, ref, &len, &id, nullptr) == 0; len = sizeof ref)
      co_delelt_secq(ctx(), t()->rtq_q, id);
    tu_cmuq_purge(ctx(), kAppc, TU_SEND, snd());
  }
  EXPECT_TRUE(finished) << "more queue writes than rounds";
}

TEST_F(TsRunDist, ThePartnerEndingInTheThirdSegmentLeavesTheMuIdRetryPendingWithItsSemu) {
  FS_UFID srv{}, data{};
  server_object(1 << 20, srv, data);
  const auto [elid, index] = queue(nullptr, &srv, &data);
  const Counts before = counts();
  router_starts(kAppc);
  std::thread partner([&] {
    peer_.answer(0);
    EXPECT_EQ(peer_.abend_at_segment(3).size(), 3u);
  });
  EXPECT_EQ(sender({"AZ09", "00001"}), 0) << log();
  partner.join();
  const TU_MUID_ROW* r = row_of(index);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->state, MU_RETRY_PENDING);
  EXPECT_EQ(r->sense, 0x10086048u);
  EXPECT_EQ(r->send_mark, 1) << "the conversation failed while it was sent";
  char semu[41];
  std::snprintf(semu, sizeof semu, "00141578067D100860480603%08X04060001", static_cast<unsigned>(r->mu_id));
  EXPECT_EQ(cmus(), std::vector<std::string>{semu});
  EXPECT_EQ(tx(index).taken, 0);
  EXPECT_GE(entry(elid).size(), SL_HDR_LEN) << "the distribution stays";
  EXPECT_FALSE(tu_muid_chk_lock(ctx(), kAppc, TU_SEND, r->mu_id));
  EXPECT_EQ(counts(), before);
  EXPECT_EQ(tu_check_segments(ctx()), "");
}

TEST_F(TsRunDist, AfterThePartnersAbendTheRoutersCqmuAndASuspendedReportResumeTheServerObjectWhereThePartnerStopped) {
  KVX_NEEDS_TEST_BUILD("fixed clock ([clock] now)");
  FS_UFID srv{}, data{};
  const gs_test::Bytes stream = server_object(1 << 20, srv, data);
  const auto [elid, index] = queue(nullptr, &srv, &data);
  const Counts before = counts();
  const std::filesystem::path dir = partner_dir();
  // The partner keeps the first two segments and ends abnormally in the third.
  router_starts(kAppc);
  std::thread abend([&] {
    peer_.answer(0);
    const auto got = peer_.abend_at_segment(3);
    ASSERT_EQ(got.size(), 3u);
    sna_peer::ObjectStore first(dir);
    for (size_t i = 0; i < 2; ++i) EXPECT_EQ(first.take(got[i]), "");
  });
  EXPECT_EQ(sender({"AZ09", "00001"}), 0) << log();
  abend.join();
  ASSERT_NE(row_of(index), nullptr);
  const int32_t mu_id = row_of(index)->mu_id;
  ASSERT_EQ(row_of(index)->state, MU_RETRY_PENDING);
  const uint32_t kept = static_cast<uint32_t>(std::filesystem::file_size(dir / "server.obj"));
  // The send MU_ID time-out passes with the SEMU still queued for the
  // MU_ID: the router's checks start a sender for it, and the partner
  // takes it and has nothing to say.
  const char* path = std::getenv("PATH");
  ::setenv("PATH", (std::string(std::getenv("KVX_BIN")) + ":" + (path ? path : "")).c_str(), 1);
  const uint32_t timeout = ctl()->conns[kAppc].send_muid_timeout;
  ctl()->conns[kAppc].send_alloc_hold = 0;  // the abend's hold on allocations is over
  Taken told, asked, resumed, answered;
  std::thread semu_taken([&] {
    EXPECT_EQ(peer_.answer(0).tp, "SNAD008");
    told = take_until_turn(peer_, nullptr, [] { return uint16_t{0}; });
    peer_.send({}, 1);
    EXPECT_GE(ends_idle(peer_), 0);
  });
  set_clock(now_ + timeout + 100);
  tc_timed_actions(ctx());
  semu_taken.join();
  wait_for_senders_ended(2);
  // The time-out passes again: the router queues a CQMU and starts a
  // sender; the partner reports the MU_ID suspended inside the Server
  // Object after the bytes it kept, the sender resumes it with a DCMU of
  // instance 2, the partner completes it.
  sna_peer::ObjectStore rest(dir);
  std::thread partner([&] {
    EXPECT_EQ(peer_.answer(0).tp, "SNAD008");
    asked = take_until_turn(peer_, nullptr, [] { return uint16_t{0}; });
    char crmu[80];
    std::snprintf(crmu, sizeof crmu, "001F157A0301020603%08X0406000104041574" "0A0500000000%08X",
                  static_cast<unsigned>(mu_id), kept);
    peer_.send(unhex(crmu), 1);
    resumed = take_until_turn(peer_, &rest, [&] { return row_state(index); });
    std::snprintf(crmu, sizeof crmu, "0011157A0301030603%08X04060002", static_cast<unsigned>(mu_id));
    peer_.send(unhex(crmu), 1);
    answered = take_conversation(peer_);
  });
  set_clock(now_ + timeout + 100);  // from the clock of the last check
  tc_timed_actions(ctx());
  partner.join();
  wait_for_senders_ended(3);
  char semu[41], cqmu[29], prmu[21];
  std::snprintf(semu, sizeof semu, "00141578067D100860480603%08X04060001", static_cast<unsigned>(mu_id));
  std::snprintf(cqmu, sizeof cqmu, "000E15790603%08X04060001", static_cast<unsigned>(mu_id));
  std::snprintf(prmu, sizeof prmu, "000A157E0603%08X", static_cast<unsigned>(mu_id));
  ASSERT_EQ(told.records.size(), 1u);
  EXPECT_EQ(hex(told.records[0].data(), told.records[0].size()), semu);
  ASSERT_EQ(asked.records.size(), 1u);
  EXPECT_EQ(hex(asked.records[0].data(), asked.records[0].size()), cqmu);
  // The DCMU: its prefix names instance 2, and the partner's object is the
  // source again, the kept bytes and what the DCMU brought joined.
  ASSERT_FALSE(resumed.records.empty());
  const std::vector<uint8_t>& first = resumed.records.front();
  EXPECT_EQ(co::bytes::load16be(&first[2]), MU_LLID_CPREFIX);
  EXPECT_NE(hex(first.data(), std::min<size_t>(first.size(), 40)).find("04060002"), std::string::npos);
  ASSERT_TRUE(rest.complete());
  EXPECT_TRUE(msg_test::read_file(rest.server_file()) == std::string(stream.begin(), stream.end()))
      << "the partner's object differs from the source";
  EXPECT_EQ(resumed.row_states.back(), MU_TRANSFER_PENDING);
  ASSERT_EQ(answered.records.size(), 1u);
  EXPECT_EQ(hex(answered.records[0].data(), answered.records[0].size()), prmu);
  EXPECT_EQ(tx(index).in_use, 0) << "discarded when completed";
  EXPECT_EQ(counts(), before);
  EXPECT_EQ(tu_check_segments(ctx()), "");
}

TEST_F(TsRunDist, AnUnreadableAgentObjectEndsTheDmuWithASendErrorAndTheMuIdTerminationPending) {
  FS_UFID agent{};  // registered, its file never written
  ASSERT_EQ(db_ufid_get(ctx(), &agent, nullptr, nullptr, "AO", nullptr, nullptr, nullptr), 0);
  const auto [elid, index] = queue(&agent, nullptr, nullptr);
  const Counts before = counts();
  Taken got;
  router_starts(kAppc);
  std::thread partner([&] {
    peer_.answer(0);
    got = take_conversation(peer_);
  });
  EXPECT_EQ(sender({"AZ09", "00001"}), 0) << log();
  partner.join();
  const TU_MUID_ROW* r = row_of(index);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->state, MU_TERMINATION_PENDING);
  EXPECT_EQ(got.send_errors, 1u);
  // The SEMU follows the Send_Error on the same conversation.
  ASSERT_FALSE(got.records.empty());
  char semu[41];
  std::snprintf(semu, sizeof semu, "00141578067D087900020603%08X04060001", static_cast<unsigned>(r->mu_id));
  EXPECT_EQ(hex(got.records.back().data(), got.records.back().size()), semu);
  EXPECT_TRUE(cmus().empty());
  EXPECT_EQ(tu_test::count_in(log(), "DS_SEND_DMU_ENCODE_EXCEPT ended on action 3 in state 3 with input 25"), 1u);
  EXPECT_EQ(tx(index).taken, 0);
  EXPECT_GE(entry(elid).size(), SL_HDR_LEN);
  EXPECT_EQ(counts(), before);
  EXPECT_EQ(tu_check_segments(ctx()), "");
}

TEST_F(TsRun, ACrmuWhoseMuIdAnotherTaskWorksOnIsDropped) {
  ASSERT_EQ(tu_muid_lock(ctx(), kAppc, TU_SEND, snd(), 7, 0), 0);  // the router's task holds MU_ID 7
  router_starts(kAppc);
  std::thread partner([&] {
    peer_.answer(0);
    partner_answers_one_cqmu(peer_, {""}, false);  // its CRMU names MU_ID 7
  });
  EXPECT_EQ(sender({"AZ09", "00001"}), 0);
  partner.join();
  EXPECT_EQ(tu_test::count_in(log(), "KVXTC053W"), 0u);  // its handler never ran
  tu_muid_unlock(ctx(), kAppc, TU_SEND, snd(), 7);
}

TEST_F(TsRun, AStopSignalStopsTheChainWithoutAMessageOfItsOwn) {
  router_starts(kAppc);
  const pid_t pid = start_program(inst_.dir(), "kvxts", {"AZ09", "00001"});
  ASSERT_FALSE(peer_.answer(0).tp.empty());
  ASSERT_EQ(peer_.next().type, plat::cpic::kFrameData);  // the sender waits for the partner's answer now
  ::kill(pid, SIGTERM);
  wait_program(pid);
  EXPECT_EQ(ctl()->shutdown, 1);
  EXPECT_EQ(tu_test::count_in(log(), "KVXTC084E"), 0u);
}

TEST_F(TsRun, APartnersAllocationStartsASenderThatReceivesFirstAndCountsItself) {
  const Counts before = counts();
  tu_test::Role attach("", {}, inst_.dir().string(), "kvxattach");
  ASSERT_EQ(peer_.allocate(own_lu_port_, {"NETB.LUB", "MODEX", "SNAD007"}), 0);
  partner_answers_one_cqmu(peer_, {""}, true);
  // The sender the attach side started ends by itself, its counts given back.
  const auto end = std::chrono::steady_clock::now() + 30s;
  while ((tu_test::count_in(log(), "KVXTC082I") == 0 || counts() != before) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(50ms);
  const std::string l = log();
  EXPECT_EQ(tu_test::count_in(l, "KVXTC119I"), 1u) << l;  // accepted for CONNB
  EXPECT_EQ(tu_test::count_in(l, "KVXTC080I"), 1u);       // counted itself after accepting
  EXPECT_EQ(tu_test::count_in(l, "KVXTC053W"), 1u);
  EXPECT_EQ(tu_test::count_in(l, "KVXTC082I"), 1u);
  EXPECT_EQ(counts(), before);
}

TEST_F(TsRun, BadControlMusEndTheConversationAbnormallyAndTheNextSenderRuns) {
  const struct Row {
    const char* what;
    std::vector<std::string> records;  // the last comes with the turn
    const char* message;
    size_t turn_ended;  // KVXTC049E: the receiving turn ended on the record
  } rows[] = {
      {"an unknown indicator", {"0007157A 030104"}, "KVXTC014E", 1},
      {"a length past the record", {"0008157A 030100"}, "KVXTC014E", 1},
      {"not a control MU", {"0004157F"}, "KVXTC014E", 1},
      {"an MU_ID without its instance", {"000D157A 030103 0603 00000007"}, "KVXTC013E", 1},
      {"a REMU whose condition report does not come", {"001D1577 030102 0603 00000007 0406 0002 0C16 0601D5C5E3F1 0402E2D9", ""},
       "KVXTC171E", 0},
  };
  for (const Row& r : rows) {
    const Counts before = counts();
    router_starts(kAppc);
    std::thread partner([&] {
      if (peer_.answer(0).tp.empty()) return ADD_FAILURE() << r.what << ": no allocation";
      const plat::cpic::Frame turn = peer_.next();
      EXPECT_EQ(turn.type, plat::cpic::kFrameData) << r.what;
      for (size_t i = 0; i < r.records.size(); ++i) peer_.send(unhex(r.records[i]), i + 1 == r.records.size() ? 1 : 0);
      const plat::cpic::Frame end = peer_.next();
      EXPECT_EQ(end.type, plat::cpic::kFrameEnd) << r.what;
      EXPECT_EQ(plat::cpic::frame_code(end), 17) << r.what << ": an abnormal end";
    });
    const size_t seen = tu_test::count_in(log(), r.message), ended = tu_test::count_in(log(), "KVXTC049E");
    EXPECT_EQ(sender({"AZ09", "00001"}), 0) << r.what;
    partner.join();
    EXPECT_EQ(tu_test::count_in(log(), r.message), seen + 1) << r.what;
    EXPECT_EQ(tu_test::count_in(log(), "KVXTC049E"), ended + r.turn_ended) << r.what;
    EXPECT_EQ(counts(), before) << r.what;
    EXPECT_EQ(ctl()->shutdown, 0) << r.what;
  }
  // The connection is not left blocked: the next sender runs its conversation.
  const Counts before = counts();
  router_starts(kAppc);
  std::thread partner([&] {
    peer_.answer(0);
    partner_answers_one_cqmu(peer_, {""}, false);
  });
  EXPECT_EQ(sender({"AZ09", "00001"}), 0);
  partner.join();
  EXPECT_EQ(counts(), before);
}

// The partner's records of a resynchronisation exchange.
std::vector<uint8_t> ramu(int32_t mu_id, const std::vector<uint8_t>& time) {
  std::vector<uint8_t> r = unhex("0000 1586 0603 00000000");
  co::bytes::store32be(&r[6], static_cast<uint32_t>(mu_id));
  r.push_back(static_cast<uint8_t>(time.size() + 2));
  r.push_back(9);
  r.insert(r.end(), time.begin(), time.end());
  co::bytes::store16be(&r[0], static_cast<uint16_t>(r.size()));
  return r;
}

// The RRMU the sender sent: its next MU_ID and its reset time (wire form).
std::pair<int32_t, std::vector<uint8_t>> rrmu_of(const plat::cpic::Frame& f) {
  if (f.data.size() < 14 || co::bytes::load16be(&f.data[2]) != MU_LLID_RRMU) return {-1, {}};
  return {static_cast<int32_t>(co::bytes::load32be(&f.data[6])),
          std::vector<uint8_t>(f.data.begin() + 12, f.data.begin() + 12 + (f.data[10] - 2))};
}

TEST_F(TsRun, AResynchronisationAskedForByTheRemuOfThePartnerAgreesOnAResetAndKeepsWhatThePartnerCompleted) {
  // Two distributions in transit, under MU_IDs 1 and 2.
  const ts_test::Flight done = ts_test::put_in_flight(ctx(), kAppc, MU_TRANSFER_PENDING);
  const ts_test::Flight again = ts_test::put_in_flight(ctx(), kAppc, MU_TRANSFER_PENDING);
  ASSERT_EQ(done.mu_id, 1);
  ASSERT_EQ(again.mu_id, 2);
  const Counts before = counts();
  router_starts(kAppc);
  std::thread partner([&] {
    peer_.answer(0);
    expect_record(peer_, "", true, "the turn, nothing sent");
    // The partner asks for a resynchronisation.
    peer_.send(unhex("001D1577 030102 0603 00000001 0406 0001 0C16 0601D5C5E3F1 0402E2D9"), 0);
    peer_.send(unhex("000A1532 067D 085D0005"), 1);
    plat::cpic::Frame f = peer_.next();
    const auto [next, time] = rrmu_of(f);
    ASSERT_EQ(next, 1) << hex(f.data.data(), f.data.size());
    EXPECT_EQ(f.flags & plat::cpic::kStatusMask, 1) << "the RRMU comes with the turn";
    // MU_ID 1 was completed here; the quiesce notice carries no MU_ID; the
    // RAMU is a hundredth late.
    peer_.send(unhex("0011157A 030103 0603 00000001 0406 0001"), 0);
    peer_.send(unhex("0007157A 030110"), 0);
    std::vector<uint8_t> late = time;
    ++late[7];
    peer_.send(ramu(1, late), 1);
    // The next exchange: the PRMU for MU_ID 1, then a new RRMU.
    expect_record(peer_, "000A157E060300000001", false, "the PRMU");
    f = peer_.next();
    const auto [next2, time2] = rrmu_of(f);
    ASSERT_EQ(next2, 1);
    // The zone is not compared: the RAMU in another zone matches.
    std::vector<uint8_t> zoned(time2.begin(), time2.begin() + 8);
    for (uint8_t b : {0x4E, 0x02, 0x00}) zoned.push_back(b);
    peer_.send(ramu(1, zoned), 1);
    // The distribution that was in transit goes again, as a new DTMU under
    // the first MU_ID of the new count; the partner completes it.
    const Taken dist = take_until_turn(peer_, nullptr, [] { return uint16_t{0}; });
    ASSERT_EQ(dist.records.size(), 1u);
    const std::vector<uint8_t>& d = dist.records[0];
    ASSERT_GE(d.size(), 14u);
    EXPECT_EQ(co::bytes::load16be(&d[2]), MU_LLID_TPREFIX);
    EXPECT_EQ(co::bytes::load32be(&d[10]), 1u) << "MU_ID";
    peer_.send(unhex("0011157A 030103 0603 00000001 0406 0001"), 1);
    const Taken rest = take_conversation(peer_);
    ASSERT_EQ(rest.records.size(), 1u);
    EXPECT_EQ(hex(rest.records[0].data(), rest.records[0].size()), "000A157E060300000001");
  });
  EXPECT_EQ(sender({"AZ09", "00001"}), 0) << log();
  partner.join();
  const std::string l = log();
  for (const char* m : {"KVXTC061W", "KVXTC060I", "KVXTC063W", "KVXTC173I", "KVXTC066I"})
    EXPECT_EQ(tu_test::count_in(l, m), 1u) << m << "\n" << l;
  EXPECT_EQ(tu_test::count_in(l, "KVXTC062I"), 2u);  // both MU_IDs purged
  EXPECT_EQ(counts(), before);
  // Each distribution reached the partner once: the one it had completed
  // before was discarded, not sent again; the registry counts on from 1.
  uint8_t buf[64];
  uint16_t id = SECQ_START, len = sizeof buf;
  EXPECT_EQ(co_getnxt_secq(ctx(), t()->sl_q, buf, &len, &id, nullptr), CO_RC_SECQ_EMPTY);
  EXPECT_EQ(tu_tx_pool(t()->tx)[again.tx].in_use, 0);
  const TU_MUID_REG& g = t()->mus->reg[kAppc][TU_SEND];
  EXPECT_EQ(g.next_mu_id, 2);
  EXPECT_EQ(g.flags, 0);
  EXPECT_EQ(g.head, -1);
  EXPECT_EQ(tu_check_segments(ctx()), "");
}

// The partner reports the MU_ID SUSPENDED with its restart point inside the
// destination list, which no DCMU can continue: the restart point is never
// taken. The MU_ID is purged and answered with a PRMU, and the
// distribution goes again from its start under the next MU_ID once its
// transmission timer has run out; no sender stops on it.
TEST_F(TsRunDist, ARestartPointInsideTheDestinationListIsRefusedAndTheDistributionGoesAgainFromItsStart) {
  const ts_test::Flight f = ts_test::put_in_flight(ctx(), kAppc, MU_TRANSFER_PENDING);
  ASSERT_EQ(f.mu_id, 1);
  tc_build_cqmu(ctx(), f.mu_id, 1);
  const TC_TWS* w = tc_tws(ctx());
  ASSERT_EQ(tu_cmuq_write(ctx(), kAppc, TU_SEND, snd(), 0, w->cmu_length, w->cmu_buffer, f.row), TU_CMUQ_DONE);
  router_starts(kAppc);
  std::thread partner([&] {
    peer_.answer(0);
    expect_record(peer_, "000E157906030000000104060001", true, "the CQMU");
    peer_.send(unhex("001F157A 030102 0603 00000001 0406 0001 0404 1572 0A05 00000000 00000005"), 1);
    const Taken rest = take_conversation(peer_);
    ASSERT_EQ(rest.records.size(), 1u);
    EXPECT_EQ(hex(rest.records[0].data(), rest.records[0].size()), "000A157E060300000001") << "the PRMU";
  });
  EXPECT_EQ(sender({"AZ09", "00001"}), 0) << log();
  partner.join();
  const std::vector<uint8_t> e = entry(f.elid);
  EXPECT_EQ(co::bytes::load16le(&e[SL_LAST_STRUCT]), 0) << "the restart point was not taken";
  EXPECT_EQ(co::bytes::load32le(&e[SL_MUID]), 0u) << "made new";
  // Its transmission timer made it ready as new: the next sender sends it
  // whole under MU_ID 2.
  tc_xmit_timers(ctx(), kAppc, now_ + ctl()->conns[kAppc].xmit_timeout + 1);
  router_starts(kAppc);
  size_t dtmus = 0;
  std::thread again([&] {
    peer_.answer(0);
    dtmus = complete_each_dtmu(peer_, 2);
  });
  EXPECT_EQ(sender({"AZ09", "00001"}), 0) << log();
  again.join();
  EXPECT_EQ(dtmus, 1u) << log();
  EXPECT_EQ(tu_test::count_in(log(), "KVXCO005E"), 0u) << log();
  EXPECT_EQ(tu_check_segments(ctx()), "");
}

TEST_F(TsRun, AResynchronisationWaitsUntilItsSenderIsTheConnectionsOnlyOne) {
  const Counts before = counts();
  router_starts(kAppc);
  ++ctl()->conns[kAppc].send_task_count;  // another sender of the connection runs
  std::atomic<bool> alone{false};
  std::thread partner([&] {
    peer_.answer(0);
    expect_record(peer_, "", true, "the turn, nothing sent");
    peer_.send(unhex("001D1577 030102 0603 00000001 0406 0001 0C16 0601D5C5E3F1 0402E2D9"), 0);
    peer_.send(unhex("000A1532 067D 085D0005"), 1);
    const plat::cpic::Frame f = peer_.next(30000);
    EXPECT_TRUE(alone) << "the RRMU came while another sender ran";
    const auto [next, time] = rrmu_of(f);
    ASSERT_EQ(next, 1);
    peer_.send(ramu(1, time), 1);
    EXPECT_GE(ends_idle(peer_), 0);
  });
  const pid_t pid = start_program(inst_.dir(), "kvxts", {"AZ09", "00001"});
  // The sender says it waits; the other sender ends.
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (tu_test::count_in(log(), "KVXTC059I") == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(50ms);
  alone = true;
  tu_sem_take(ctx(), snd(), "test");
  --ctl()->conns[kAppc].send_task_count;
  tu_sem_give(ctx(), snd(), "test");
  EXPECT_EQ(wait_program(pid), 0) << log();
  partner.join();
  EXPECT_NE(log().find("KVXTC059I: The MU_ID resynchronisation of connection CONNB waits for 1 other senders to end."),
            std::string::npos);
  EXPECT_EQ(tu_test::count_in(log(), "KVXTC066I"), 1u);
  EXPECT_EQ(counts(), before);
}

}  // namespace

namespace {

TEST_F(TsRun, AnExchangeCutShortLeavesTheOldMuIdsToTheNextSenderWhichDropsWhatThePartnerCompleted) {
  const std::vector<DB_SNADS_CONN> conns = {router_fixture::connection("CONNA"),
                                            router_fixture::connection_named("CONNB:DESTB")};
  const struct Way {
    const char* what;
    bool kill;             // the sender killed, else the partner ends the conversation abnormally
    uint16_t state_after;  // the kept MU_IDs' state when the next sender comes
  } ways[] = {
      {"the sender killed while it waits for the partner's answer", true, MU_CQMU_PENDING},
      {"the partner's abnormal end", false, MU_TRANSFER_PENDING},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.what);
    const ts_test::Flight done = ts_test::put_in_flight(ctx(), kAppc, MU_TRANSFER_PENDING);
    const ts_test::Flight again = ts_test::put_in_flight(ctx(), kAppc, MU_TRANSFER_PENDING);
    // The partner asks for a resynchronisation and takes the RRMU.
    router_starts(kAppc);
    std::thread partner([&] {
      peer_.answer(0);
      expect_record(peer_, "", true, "the turn, nothing sent");
      peer_.send(unhex("001D1577 030102 0603 00000001 0406 0001 0C16 0601D5C5E3F1 0402E2D9"), 0);
      peer_.send(unhex("000A1532 067D 085D0005"), 1);
      const plat::cpic::Frame f = peer_.next();
      EXPECT_EQ(rrmu_of(f).first, 1) << hex(f.data.data(), f.data.size());
      if (!way.kill) peer_.end(17);
    });
    const pid_t pid = start_program(inst_.dir(), "kvxts", {"AZ09", "00001"});
    partner.join();
    if (way.kill) {
      ::kill(pid, SIGKILL);
      EXPECT_EQ(wait_program(pid), 128 + SIGKILL);
      restart_router(conns);
    } else {
      EXPECT_EQ(wait_program(pid), 0) << log();
    }
    EXPECT_EQ(tu_check_segments(ctx()), "");
    // Both MU_IDs are kept with their distributions, waiting for the
    // partner's word, and the registry still waits for its agreement.
    for (const ts_test::Flight& f : {done, again}) {
      int32_t row = -1;
      tu_muid_find(ctx(), kAppc, TU_SEND, snd(), f.mu_id, &row);
      ASSERT_GE(row, 0) << "MU_ID " << f.mu_id;
      EXPECT_EQ(tu_muid_rows(t()->mus)[row].sl_elid, f.elid);
      EXPECT_EQ(tu_muid_rows(t()->mus)[row].state, way.state_after);
      EXPECT_NE(tu_muid_rows(t()->mus)[row].timer_start, 0u) << "on the MU_ID timer chain";
    }
    EXPECT_NE(t()->mus->reg[kAppc][TU_SEND].flags & MU_REG_RESYNCH_PENDING, 0);
    // The next sender resynchronises first; the partner had completed the
    // first distribution and agrees at once.
    router_starts(kAppc);
    size_t dtmus = 0;
    std::thread partner2([&] {
      peer_.answer(0);
      const auto [next, time] = rrmu_of(peer_.next());
      ASSERT_EQ(next, 1);
      char crmu[40];
      std::snprintf(crmu, sizeof crmu, "0011157A030103 0603%08X04060001", static_cast<unsigned>(done.mu_id));
      peer_.send(unhex(crmu), 0);
      peer_.send(ramu(1, time), 1);
      dtmus = complete_each_dtmu(peer_, 1);  // a new DTMU under the new count
    });
    EXPECT_EQ(sender({"AZ09", "00001"}), 0) << log();
    partner2.join();
    EXPECT_EQ(dtmus, 1u) << "only the distribution the partner had not completed goes again\n" << log();
    std::vector<uint8_t> buf(SL_MAX_LEN);
    uint16_t len = SL_MAX_LEN;
    EXPECT_NE(co_getelt_secq(ctx(), t()->sl_q, buf.data(), &len, done.elid, nullptr), 0) << "delivered, discarded";
    len = SL_MAX_LEN;
    EXPECT_NE(co_getelt_secq(ctx(), t()->sl_q, buf.data(), &len, again.elid, nullptr), 0) << "completed under its new MU_ID";
    EXPECT_EQ(t()->mus->reg[kAppc][TU_SEND].flags, 0);
    EXPECT_EQ(tu_check_segments(ctx()), "");
  }
}

}  // namespace

namespace {

// The real router (kvxtc, as a process) routes a distribution onto an APPC
// connection and its own checks start the real sender towards the scripted
// partner; the router is killed while the sender is inside the DMU.
class TsRouterKilled : public tc_test::RouterTest {
 protected:
  void SetUp() override {
    RouterTest::SetUp();
    if (IsSkipped()) return;
    // Timers of a second, so that the restarted router asks soon.
    DB_SNADS_CONN c = router_fixture::connection_named("CONNB:DESTB");
    c.send_muid_timeout = c.trans_timeout = 1;
    put_conn(c);
    set_routes(RTE_APPC, {router_fixture::route("NET2", "*", "CONNB")});
    set_snads({4, 0, 120, 300});
    make_programs();
    std::filesystem::create_hard_link(std::filesystem::path(std::getenv("KVX_BIN")) / "kvxts", programs() / "kvxts");
    std::ofstream(dir() / ".platform" / "platform.ini", std::ios::app)
        << "[cpic]\nlu = NETA.LUA\n[cpic.lu]\nNETA.LUA = 127.0.0.1:" << own_lu_.port()
        << "\nNETB.LUB = 127.0.0.1:" << peer_.port() << "\n[cpic.side]\nDESTB = NETB.LUB MODEX SNAD008\n";
  }
  void TearDown() override {
    router_.reset();
    RouterTest::TearDown();
  }
  void start() {
    router_ = std::make_unique<router_fixture::Process>(dir());
    ASSERT_TRUE(router_->start(ctx())) << log();
  }
  void kill_router() {
    ::kill(router_->pid(), SIGKILL);
    EXPECT_EQ(router_->ended(20000), 128 + SIGKILL);
    // Its gateway stand-ins end with it.
    EXPECT_TRUE(until([] { return !co_task_runs("kvxni") && !co_task_runs("kvxno"); }));
  }
  // The restarted router starts a sender at its periodic check, which it
  // runs at most once each 31 seconds of its clock: the installation's
  // fixed clock moves that far at once, so that the check (and the MU_ID
  // timers of a second with it) comes at the router's next pass.
  void next_check() {
    clock_ = (clock_ != 0 ? clock_ : co_time_now(ctx())) + 31;
    ASSERT_EQ(plat::profile_set((dir() / ".platform" / "platform.ini").string(), "clock", "now", std::to_string(clock_)), 0);
  }
  // The records of a secure queue.
  std::vector<std::vector<uint8_t>> records(const char* queue, uint16_t blk) {
    CO_QUEUE_REC* q = nullptr;
    EXPECT_EQ(co_open_secq(ctx(), queue, &q, 100, blk, "DX"), 0);
    std::vector<std::vector<uint8_t>> out;
    std::vector<uint8_t> buf(SL_MAX_LEN);
    uint16_t id = SECQ_START;
    for (uint16_t len = SL_MAX_LEN; co_getnxt_secq(ctx(), q, buf.data(), &len, &id, nullptr) == 0; len = SL_MAX_LEN)
      out.emplace_back(buf.begin(), buf.begin() + len);
    co_close_secq(ctx(), q);
    return out;
  }

  sna_peer::Peer peer_;
  const test_ports::ReservedPort own_lu_;  // the router's own LU, kept from other picks
  std::unique_ptr<router_fixture::Process> router_;
  int64_t clock_ = 0;
};

TEST_F(TsRouterKilled, ARouterKilledInsideADmuLeavesTheDistributionDeliveredOnceAndNothingBehind) {
  // A Server Object of four megabytes, more than the conversation's socket
  // holds, with the use the gateway gives it.
  GSI_TWS* gs = nullptr;
  ASSERT_EQ(gs_initiate_svr(ctx(), &gs), GS_RC_OK);
  FS_UFID srv{}, data{};
  for (FS_UFID* h : {&srv, &data}) ASSERT_EQ(db_ufid_get(ctx(), h, nullptr, nullptr, "SO", nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(gs_test::store_whole(ctx(), gs, srv, data, gs_test::request(4 << 20).stream), GS_RC_OK);
  use(ctx(), srv);
  start();
  const std::string own = router_fixture::own_dsu(ctx());
  std::vector<uint8_t> e = sl_test::distribution(240, false, own.data(), sl_test::destinations({"NET2.T0"}));
  ts_test::put_ufid(e, SL_SERVER_OBJ, srv);
  ts_test::put_ufid(e, SL_DATA_OBJ, data);
  ASSERT_EQ(router_fixture::hand_over(ctx(), {e}), 0);
  size_t whole = 0;
  std::thread side([&] {
    ASSERT_FALSE(peer_.answer(0, 60000).tp.empty()) << "the router's check started no sender";
    // The fresh registry is agreed on first.
    const auto [next, time] = rrmu_of(peer_.next());
    ASSERT_EQ(next, 1);
    peer_.send(ramu(1, time), 1);
    // Three segments of the DMU in, the router goes, and the sender it
    // started goes with it.
    size_t segments = 0;
    for (plat::cpic::Frame f = peer_.next(); f.type == plat::cpic::kFrameData; f = peer_.next()) {
      const std::string h = hex(f.data.data(), f.data.size());
      if (h.size() >= 8 && h.substr(h.size() - 8) == "0004157F") ++whole;
      if (!f.data.empty() && ++segments == 3) kill_router();
    }
  });
  side.join();
  ASSERT_FALSE(HasFatalFailure()) << log();
  ASSERT_TRUE(until([] { return !co_task_runs("kvxts"); })) << log();
  // The router starts again and rebuilds from the queues; its MU_ID timer
  // asks the partner, which answers for what it holds, until the
  // distribution is gone.
  start();
  const auto mu_id = [&] {
    const auto entries = records("KVXNGSEQ", 512);
    return entries.empty() ? 0 : static_cast<int32_t>(co::bytes::load32le(&entries[0][SL_MUID]));
  };
  size_t again = 0;
  std::set<int32_t> ended;  // the MU_IDs an SEMU ended, as the partner keeps them
  for (int conversation = 0; conversation < 6 && !records("KVXNGSEQ", 512).empty(); ++conversation) {
    SCOPED_TRACE(conversation);
    next_check();
    std::thread answers([&] {
      if (!peer_.answer(0, 30000).tp.empty()) again += completes(peer_, mu_id, whole + again, &ended);
    });
    answers.join();
    ASSERT_TRUE(until([] { return !co_task_runs("kvxts"); })) << log();
  }
  EXPECT_EQ(whole + again, 1u) << "the distribution reached the partner exactly once\n" << log();
  EXPECT_TRUE(records("KVXNGSEQ", 512).empty()) << "the distribution went";
  for (const auto& r : records("KVXTCMUI", 128)) {
    TU_MUI_REC rec{};
    ASSERT_TRUE(tu_mui_decode(r.data(), static_cast<uint16_t>(r.size()), &rec));
    EXPECT_EQ(rec.mu_id, 0) << "an MU_ID record left behind, state " << rec.state;
  }
  EXPECT_NE(db_ufid_test_use(ctx(), &srv), 65018) << "the Server Object's use was given back";
  for (const char* m : {"KVXTC142E", "KVXCO005E"}) EXPECT_EQ(logged(m), 0u) << m << "\n" << log();
}

}  // namespace

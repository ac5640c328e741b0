// Distribution MUs through the listener-started receiver, against the
// scripted partner: each MU's segments through the parser into the store,
// its suffix handing it to the router (a reference on KVXNGRTQ, the CRMU
// COMPLETED queued for the partner); a DTMU broken off in its Agent Object
// left SUSPENDED for the partner's DCMU, which continues the same file;
// a duplicate, a protocol error and a server other than this one answered
// as the partner must learn of them; and the refusals of a first segment.
#include <filesystem>

#include "mora/co/bytes.h"
#include "ng/common/tests/tu_hex.h"
#include "ng/common/tu_tcp_wire.h"
#include "ng/kvxtcpr/tests/tr_streams.h"
#include "ng/kvxtcpr/tests/tr_testenv.h"

namespace {

using namespace tu_tcp;
using tcp_peer::Bytes;
using tcp_peer::control;
using tcp_peer::init;
using tr_streams::Stream;
using tr_test::Counts;
using tr_test::eventually;
using tr_test::kOwn;
using tr_test::kPartner;
using tr_test::kTcp;
using tu_test::bytes_of;
using tu_test::hex;

Stream dtmu_with_agent_object(const Bytes& prefix, const Stream& agent) {
  Stream s = {prefix, tr_streams::command(), tr_streams::dest_list()};
  s.insert(s.end(), agent.begin(), agent.end());
  s.push_back(tr_streams::suffix());
  return s;
}

Bytes prefix_for(uint8_t mu_id, uint16_t id = TR_ID_TRANSPORT_PREFIX) {
  using namespace tr_streams;
  return segment(id, cat({lt(1, {0, 1}), lt(3, {0, 0, 0, mu_id}), lt(6, kInstance)}));
}

class TrRcvDmu : public tr_test::TrTest {
 protected:
  void SetUp() override {
    TrTest::SetUp();
    ASSERT_EQ(receive_registry_anew(1, kTcp), 0);
    std::filesystem::create_directories(inst_.dir() / "work");  // the installation's WORK AREA
    start_listener();
  }
  // The control MUs queued for the partner, as hex, taken off the queue.
  std::vector<std::string> answers() {
    std::vector<std::string> out;
    for (const Bytes& u : queued()) out.push_back(hex(u.data(), u.size()));
    uint8_t data[TU_CMU_MAX];
    uint16_t len = 0;
    int32_t index = -1;
    while (tu_cmuq_read(ctx(), kTcp, TU_RECEIVE, rcv(), &len, data, &index) == TU_CMUQ_DONE)
      tu_cmuq_remove(ctx(), kTcp, TU_RECEIVE, rcv(), 0, index);
    return out;
  }
  size_t references() const {
    size_t n = 0;
    uint8_t ref[32];
    uint16_t id = SECQ_START;
    for (uint16_t len = sizeof ref; co_getnxt_secq(ctx(), t()->rtq_q, ref, &len, &id, nullptr) == 0; len = sizeof ref)
      ++n;
    return n;
  }
  uint16_t state_of(int32_t mu_id) const {
    int32_t r = -1;
    tu_muid_find(ctx(), kTcp, TU_RECEIVE, rcv(), mu_id, &r);
    return r < 0 ? uint16_t{0} : tu_muid_rows(t()->mus)[r].state;
  }
  std::vector<std::string> agent_objects() const {
    std::vector<std::string> out;
    for (const auto& f : std::filesystem::directory_iterator(inst_.dir() / "work"))
      if (f.path().extension() == ".ago") out.push_back(msg_test::read_file(f.path().c_str()));
    return out;
  }
};

// A conversation's MU, as the partner sends it: its segments, then DEALLOC,
// or the connection closed without a word.
struct Sent {
  const char* what;
  Stream mu;
  bool broken_off;
  const char* answer;   // the control MU queued for the partner (a REMU: its retry action, then its report)
  int32_t mu_id;
  uint16_t state;       // the MU_ID's state afterwards
  bool handed_over;     // one more reference on KVXNGRTQ
};

TEST_F(TrRcvDmu, DistributionsAreStoredHandedOverAndAnsweredAndABrokenOffOneIsContinued) {
  const Stream agent = tr_streams::object(TR_ID_AGENT_OBJ, 2048, 3);
  const Stream first_third = {agent.front()};
  const Sent rows[] = {
      {"a DTMU broken off in its Agent Object: the conversation's failure, retry from the restart position",
       {prefix_for(7), tr_streams::command(), tr_streams::dest_list(), first_third}, true,
       "0027 1577 030103 0603 00000007 0406 0001 1616 0A01 D5C5E3C140404040 0A02 E2D9E5F140404040 000A 1532 067D 10086047",
       7, MU_SUSPENDED, false},
      {"its DCMU from the first byte, in the same file",
       {tr_streams::cont_prefix(), tr_streams::filled(TR_ID_AGENT_OBJ, 2048), tr_streams::suffix()}, false,
       "0011 157A 030103 0603 00000007 0406 0002", 7, MU_COMPLETED, true},
      {"the same MU_ID again: ERROR and a CRMU with its state", dtmu_with_agent_object(prefix_for(7), agent), false,
       "0011 157A 030103 0603 00000007 0406 0002", 7, MU_COMPLETED, false},
      {"an Agent Object before the destination list: the protocol error's REMU, not to be retried",
       {prefix_for(8), tr_streams::command(), tr_streams::filled(TR_ID_AGENT_OBJ, 10), tr_streams::suffix()}, false,
       "0027 1577 030101 0603 00000008 0406 0001 1616 0A01 D5C5E3C140404040 0A02 E2D9E5F140404040 000A 1532 067D 100B0001",
       8, MU_TERMINATED, false},
      {"a DRMU, its report held with its entry",
       {prefix_for(9, TR_ID_REPORT_PREFIX), tr_streams::report_command(), tr_streams::report_to(),
        tr_streams::report_info(),
        Bytes{0x00, 0x0E, 0x15, 0x32, 0x06, 0x7D, 0x08, 0x79, 0x00, 0x02, 0x06, 0x03, 0x24, 0xF0},
        tr_streams::suffix()},
       false, "0011 157A 030103 0603 00000009 0406 0001", 9, MU_COMPLETED, true},
  };
  for (const Sent& row : rows) {
    SCOPED_TRACE(row.what);
    const size_t refs = references();
    auto p = to_receiver();
    ASSERT_TRUE(p);
    p->send(init(MSG_ALLOC, kPartner, kOwn, TU_SEND));
    ASSERT_EQ(p->read_init(), init(MSG_ACCEPT, kOwn, kPartner, TU_RECEIVE)) << inst_.log();
    for (const Bytes& seg : row.mu) p->send(seg);
    if (row.broken_off) {
      p->close();
    } else {
      p->send(control(MSG_DEALLOC));
      EXPECT_TRUE(p->closed());
    }
    EXPECT_TRUE(eventually([&] { return counts() == Counts{0, 0, 0}; })) << counts();
    EXPECT_EQ(state_of(row.mu_id), row.state) << inst_.log();
    EXPECT_EQ(references(), refs + (row.handed_over ? 1 : 0));
    const std::vector<std::string> got = answers();
    EXPECT_EQ(got, std::vector<std::string>{bytes_of(row.answer)}) << inst_.log();
  }
  // The broken-off DTMU and its DCMU wrote one Agent Object file.
  EXPECT_EQ(agent_objects(), std::vector<std::string>{std::string(2044, '\xAB')});
}

// What the partner does to one DTMU and what the receiver makes of it:
// the answer it queues, its message, the MU_ID's state and, when the
// receiving phase ends on it, how.
struct Refusal {
  const char* what;
  Stream mu;
  int after;               // the partner's control message after the segments
  int32_t mu_id;
  bool in_transit_first;   // another task receives the MU_ID already
  bool stop_after_first;   // the router stops the chain after the first segment
  const char* answer;      // queued for the partner (a REMU: its retry action, then its report), or null: none
  const char* message;     // logged once
  uint16_t state;          // of the MU_ID afterwards (0: none)
  bool resynch_required = false;  // the registry waits for the partner's resynchronisation
};

TEST_F(TrRcvDmu, RefusedOrBrokenOffDistributionsTellThePartnerWhatBecameOfThem) {
  using tr_streams::command;
  using tr_streams::command_with;
  using tr_streams::dest_list;
  using tr_streams::lt;
  const Bytes without_mu_id = tr_streams::segment(TR_ID_TRANSPORT_PREFIX, lt(1, {0, 1}));
  const Refusal rows[] = {
      {"no MU_ID", {without_mu_id, command(), dest_list(), tr_streams::suffix()}, MSG_DEALLOC, 0, false, false,
       "001D 1577 030101 1616 0A01 D5C5E3C140404040 0A02 E2D9E5F140404040 000A 1532 067D 10030000",
       "KVXTC171E: A unit on connection CONNA came without a part it must carry (DTMU", 0},
      {"an MU_ID another task receives", {prefix_for(20), command(), dest_list(), tr_streams::suffix()}, MSG_DEALLOC,
       20, true, false, nullptr, "KVXTC049I: The machine DS_RCV_RECEIVING ended on action 5 in state 4 with input 52",
       MU_IN_TRANSIT},
      {"a server other than this one", {prefix_for(21), command_with(lt(5, {0x24, 0xF0, 0xF0, 0xF1})), dest_list(),
        tr_streams::suffix()}, MSG_DEALLOC, 21, false, false,
       "0027 1577 030101 0603 00000015 0406 0001 1616 0A01 D5C5E3C140404040 0A02 E2D9E5F140404040 0010 1532 067D 085B0001 0603 24F0F0F1",
       "KVXTC106E: The distribution with MU_ID 21 on connection CONNA names a server other than this one's",
       MU_TERMINATED},
      {"a longer name beginning with this server's", {prefix_for(22), command_with(lt(5, {0x24, 0xF0, 0xF0, 0xF0, 0xF0})),
        dest_list(), tr_streams::suffix()}, MSG_DEALLOC, 22, false, false,
       "0027 1577 030101 0603 00000016 0406 0001 1616 0A01 D5C5E3C140404040 0A02 E2D9E5F140404040 0011 1532 067D 085B0001 0703 24F0F0F0F0",
       "KVXTC106E: The distribution with MU_ID 22 on connection CONNA names a server other than this one's",
       MU_TERMINATED},
      {"the partner's DEALLOC in mid-MU", {prefix_for(23), command(), dest_list()}, MSG_DEALLOC, 23, false, false,
       "0027 1577 030101 0603 00000017 0406 0001 1616 0A01 D5C5E3C140404040 0A02 E2D9E5F140404040 000A 1532 067D 100F0001",
       "KVXTC018E: The partner ended the conversation of connection CONNA in the middle of the DTMU with MU_ID 23",
       MU_TERMINATED},
      {"the partner's REVERSE in mid-MU: discarded, terminated at once", {prefix_for(24), command(), dest_list()},
       MSG_REVERSE, 24, false, false, nullptr,
       "KVXTC049I: The machine DS_RCV_RECEIVING ended on action 5 in state 4 with input 8", MU_TERMINATED},
      {"the router's stop in mid-MU: left without a word", {prefix_for(25), command(), dest_list()}, MSG_DEALLOC, 25,
       false, true, nullptr, "KVXTC107I: The router stops the transmission chain while the MU with MU_ID 25",
       MU_TERMINATED},
      {"a registry that waits for the partner's resynchronisation", {prefix_for(26), command(), dest_list(),
        tr_streams::suffix()}, MSG_DEALLOC, 26, false, false,
       "0027 1577 030102 0603 0000001A 0406 0001 1616 0A01 D5C5E3C140404040 0A02 E2D9E5F140404040 000A 1532 067D 085D0005",
       "KVXTC089E", 0, true},
  };
  for (const Refusal& row : rows) {
    SCOPED_TRACE(row.what);
    const size_t seen = logged(row.message);
    int32_t held_row = -1;
    if (row.in_transit_first) {
      ASSERT_EQ(tu_muid_receive(ctx(), kTcp, TU_RECEIVE, rcv(), row.mu_id, 1, &held_row), 0);
    }
    if (row.resynch_required) tu_muid_reg_flag(ctx(), kTcp, TU_RECEIVE, rcv(), MU_REG_RESET_PENDING, 0, nullptr);
    auto p = to_receiver();
    ASSERT_TRUE(p);
    p->send(init(MSG_ALLOC, kPartner, kOwn, TU_SEND));
    ASSERT_EQ(p->read_init(), init(MSG_ACCEPT, kOwn, kPartner, TU_RECEIVE)) << inst_.log();
    for (size_t i = 0; i < row.mu.size(); ++i) {
      if (row.stop_after_first && i == 1) {
        ASSERT_TRUE(eventually([&] { return state_of(row.mu_id) == MU_IN_TRANSIT; })) << inst_.log();
        ctl()->tc_exit_type = 2;
      }
      p->send(row.mu[i]);
    }
    p->send(control(static_cast<uint16_t>(row.after)));
    EXPECT_TRUE(p->closed());
    EXPECT_TRUE(eventually([&] { return counts() == Counts{0, 0, 0}; })) << counts();
    ctl()->tc_exit_type = 0;
    EXPECT_EQ(logged(row.message), seen + 1) << inst_.log();
    if (row.state != 0) {
      EXPECT_EQ(state_of(row.mu_id), row.state);
    }
    const std::vector<std::string> got = answers();
    if (row.answer) {
      EXPECT_EQ(got, std::vector<std::string>{bytes_of(row.answer)}) << inst_.log();
    } else {
      EXPECT_TRUE(got.empty()) << got.front();
    }
  }
}

// A DTMU broken off before its header was parsed has no element to
// continue: its MU_ID is TERMINATED, and the partner's DCMU for it gets
// the terminated REMU instead of reloading an element that is not there.
TEST_F(TrRcvDmu, ADcmuForADistributionBrokenOffBeforeItsHeaderIsRefused) {
  using tr_streams::lt;
  auto p = to_receiver();
  ASSERT_TRUE(p);
  p->send(init(MSG_ALLOC, kPartner, kOwn, TU_SEND));
  ASSERT_EQ(p->read_init(), init(MSG_ACCEPT, kOwn, kPartner, TU_RECEIVE)) << inst_.log();
  p->send(prefix_for(30));
  p->send(tr_streams::command());
  p->close();
  ASSERT_TRUE(eventually([&] { return counts() == Counts{0, 0, 0}; })) << counts();
  EXPECT_EQ(state_of(30), MU_TERMINATED);
  EXPECT_EQ(answers().size(), 1u) << "the break's REMU";
  p = to_receiver();
  ASSERT_TRUE(p);
  p->send(init(MSG_ALLOC, kPartner, kOwn, TU_SEND));
  ASSERT_EQ(p->read_init(), init(MSG_ACCEPT, kOwn, kPartner, TU_RECEIVE)) << inst_.log();
  p->send(tr_streams::segment(TR_ID_CONT_PREFIX, tr_streams::cat({lt(3, {0, 0, 0, 30}), lt(6, {0, 2})})));
  p->send(tr_streams::filled(TR_ID_AGENT_OBJ, 100));
  p->send(tr_streams::suffix());
  p->send(control(MSG_DEALLOC));
  EXPECT_TRUE(p->closed());
  EXPECT_TRUE(eventually([&] { return counts() == Counts{0, 0, 0}; })) << counts();
  EXPECT_EQ(ctl()->shutdown, 0) << inst_.log();
  EXPECT_EQ(answers(), std::vector<std::string>{bytes_of(
                           "0027 1577 030102 0603 0000001E 0406 0002 1616 0A01 D5C5E3C140404040 0A02 "
                           "E2D9E5F140404040 000A 1532 067D 10180001")});
}

}  // namespace

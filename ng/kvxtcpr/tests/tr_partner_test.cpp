// What a partner gets wrong, through the listener-started receiver: each
// conversation of the scripted partner brings one faulty unit (an unknown
// MU_ID, a wrong length, an unrecognised or malformed unit, a turn or an end
// in the middle of a DTMU, the chain's stop inside an MU); the receiver
// queues the answer the partner must get, leaves the MU_ID as the table
// says, and the next conversation is served as if nothing had happened.
#include <filesystem>

#include "mora/co/bytes.h"
#include "ng/common/tests/tu_hex.h"
#include "ng/common/tu_tcp_wire.h"
#include "ng/kvxtcpr/tests/tr_machine_env.h"
#include "ng/kvxtcpr/tests/tr_streams.h"

namespace {

using namespace tu_tcp;
using tcp_peer::control;
using tcp_peer::init;
using tr_streams::Stream;
using tr_test::Bytes;
using tr_test::Counts;
using tr_test::eventually;
using tr_test::kOwn;
using tr_test::kPartner;
using tr_test::kTcp;
using tr_test::remu_of;
using tu_test::bytes_of;
using Strings = std::vector<std::string>;

Bytes be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
Bytes prefix_for(int32_t mu_id) {
  using namespace tr_streams;
  return segment(TR_ID_TRANSPORT_PREFIX, cat({lt(1, {0, 1}), lt(3, be32(mu_id)), lt(6, kInstance)}));
}
Bytes cont_prefix_for(int32_t mu_id) {
  using namespace tr_streams;
  return segment(TR_ID_CONT_PREFIX, cat({lt(3, be32(mu_id)), lt(6, {0, 2})}));
}
Bytes cqmu_for(int32_t mu_id) {
  using namespace tr_streams;
  return segment(TR_ID_CQMU, cat({lt(3, be32(mu_id)), lt(6, kInstance)}));
}

// How a conversation of the partner ends after its unit.
enum class End { dealloc, reverse, stop };

class TrPartner : public tr_test::TrMachineTest {
 protected:
  void SetUp() override {
    TrMachineTest::SetUp();
    std::filesystem::create_directories(inst_.dir() / "work");  // the installation's WORK AREA
    start_listener();
  }
  // One conversation that sends `mu` and ends as `end` says. With
  // End::stop the last segment goes only once the MU_ID's element is held
  // (the receiver waits inside the MU), the router asking the chain to stop
  // before it; the chain runs again once the receiver has ended.
  void converse(const Stream& mu, End end, int32_t mu_id) {
    auto p = to_receiver();
    ASSERT_TRUE(p);
    p->send(init(MSG_ALLOC, kPartner, kOwn, TU_SEND));
    ASSERT_EQ(p->read_init(), init(MSG_ACCEPT, kOwn, kPartner, TU_RECEIVE)) << inst_.log();
    for (size_t i = 0; i + 1 < mu.size(); ++i) p->send(mu[i]);
    if (end == End::stop) {
      EXPECT_TRUE(eventually([&] { return state_of(mu_id).sl_elid != TU_NONE16; })) << inst_.log();
      ctl()->tc_exit_type = 2;
    }
    p->send(mu.back());
    if (end == End::dealloc) p->send(control(MSG_DEALLOC));
    if (end == End::reverse) p->send(control(MSG_REVERSE));
    EXPECT_TRUE(p->closed()) << inst_.log();
    EXPECT_TRUE(eventually([&] { return counts() == Counts{0, 0, 0}; })) << counts();
    ctl()->tc_exit_type = 0;
  }
};

struct Row {
  const char* what;
  Stream mu;
  End end;
  int retry;          // the REMU's retry action, 0 for no REMU
  int32_t remu_mu_id;  // the MU_ID it names
  uint32_t sense;     // its report's sense code
  int32_t mu_id;      // the MU_ID looked at afterwards
  uint16_t state;     // its state then
};

TEST_F(TrPartner, FaultyUnitsAreAnsweredAndTheNextConversationIsServed) {
  using namespace tr_streams;
  const Segment agent = filled(TR_ID_AGENT_OBJ, 100);
  const Row rows[] = {
      {"a DCMU for an MU_ID never received", {cont_prefix_for(142), agent, suffix()}, End::dealloc, 2, 142,
       TR_SENSE_MU_ID_STATE, 142, MU_NOT_ASSIGNED},
      {"an MU_ID 256 past the next one", {prefix_for(356), command(), dest_list(), suffix()}, End::dealloc, 2, 356,
       TR_SENSE_ABOVE_WINDOW, 356, MU_TERMINATED},
      {"an unrecognised first structure", {segment(0x1599, {1, 2, 3, 4})}, End::dealloc, 1, 0,
       TR_SENSE_UNRECOGNISED, 0, 0},
      {"a destination list too short", {prefix_for(101), command(), segment(TR_ID_DEST_LIST, {4, 1, 0, 0}), suffix()},
       End::dealloc, 1, 101, NG_SENSE_LR, 101, MU_TERMINATED},
      {"a server other than this one's",
       {prefix_for(102), command_with(lt(5, {0x24, 0xF0, 0xF0, 0xF1})), dest_list(), filled(TR_ID_SERVER_OBJ, 40),
        suffix()},
       End::dealloc, 1, 102, TR_SENSE_NO_SERVER, 102, MU_TERMINATED},
      {"a CQMU shorter than its fields: dropped without a word", {segment(TR_ID_CQMU, lt(3, be32(142)))},
       End::dealloc, 0, 0, 0, 142, MU_NOT_ASSIGNED},
      {"the partner's REVERSE inside a DTMU: discarded at once", {prefix_for(103), command()}, End::reverse, 0, 0, 0,
       103, MU_TERMINATED},
      {"the partner's DEALLOC inside a DTMU", {prefix_for(104), command(), dest_list()}, End::dealloc, 1, 104,
       TU_SENSE_PROTOCOL, 104, MU_TERMINATED},
      {"the chain's stop inside a DTMU: suspended, nothing said",
       {prefix_for(105), command(), dest_list(), split(agent, 50)[0], split(agent, 50)[1]}, End::stop, 0, 0, 0, 105,
       MU_SUSPENDED},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const size_t stops = logged("KVXTC107I");
    converse(row.mu, row.end, row.mu_id);
    const Strings q = taken();
    ASSERT_EQ(q.size(), row.retry ? 1u : 0u) << inst_.log();
    if (row.retry) {
      const tr_test::Remu r = remu_of(q[0]);
      EXPECT_EQ(r.retry, row.retry);
      EXPECT_EQ(r.mu_id, row.remu_mu_id);
      const Bytes sense = be32(row.sense);
      EXPECT_EQ(r.report.substr(12, 8), tu_test::hex(sense.data(), sense.size())) << r.report;
    }
    if (row.mu_id) {
      EXPECT_EQ(state_of(row.mu_id).state, row.state);
    }
    EXPECT_EQ(logged("KVXTC107I"), stops + (row.end == End::stop ? 1 : 0));
  }
  // The next conversation's query is answered on its turn.
  auto p = to_receiver();
  ASSERT_TRUE(p);
  p->send(init(MSG_ALLOC, kPartner, kOwn, TU_SEND));
  ASSERT_EQ(p->read_init(), init(MSG_ACCEPT, kOwn, kPartner, TU_RECEIVE));
  p->send(cqmu_for(142));
  p->send(control(MSG_REVERSE));
  EXPECT_EQ(p->read_segment(), tu_test::unhex("0011 157A 030100 0603 0000008E 0406 0001"));
  EXPECT_EQ(p->read_control(), MSG_REVERSE);
  p->send(control(MSG_DEALLOC));
  EXPECT_TRUE(p->closed());
  EXPECT_EQ(ctl()->shutdown, 0) << "no partner's unit stopped the chain";
  EXPECT_EQ(logged("KVXTC050E"), 0u);
}

// Once the receiver has told its partner that it ends (the termination
// CRMU while the router ends its work), a DTMU is refused with ERROR and
// KVXTC088E: its MU_ID, when it has one, is registered TERMINATED, and no
// REMU is queued.
TEST_F(TrPartner, AfterItsTerminationCrmuTheReceiverRefusesADistribution) {
  using namespace tr_streams;
  const struct Case {
    const char* what;
    int32_t mu_id;
  } cases[] = {{"a DTMU with an MU_ID", 150}, {"a DTMU without MU_ID", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t refused = logged("KVXTC088E");
    plat::Process r;
    start_receiver(r);
    ASSERT_TRUE(peer_.take()) << inst_.log();
    peer_.read_init();
    ctl()->tc_exit_type = 1;
    peer_.send(init(MSG_ACCEPT, kPartner, kOwn, TU_SEND));
    EXPECT_EQ(peer_.read_segment(), tu_test::unhex("0007 157A 030110"));
    EXPECT_EQ(peer_.read_control(), MSG_REVERSE);
    const Bytes prefix = c.mu_id ? prefix_for(c.mu_id) : segment(TR_ID_TRANSPORT_PREFIX, lt(1, {0, 1}));
    for (const Bytes& seg : Stream{prefix, command(), dest_list(), suffix()}) peer_.send(seg);
    peer_.send(control(MSG_DEALLOC));
    EXPECT_TRUE(peer_.closed());
    EXPECT_EQ(ended(r), 0);
    ctl()->tc_exit_type = 0;
    peer_.close();
    EXPECT_EQ(logged("KVXTC088E"), refused + 1) << inst_.log();
    if (c.mu_id) {
      EXPECT_EQ(state_of(c.mu_id).state, MU_TERMINATED);
    }
    EXPECT_TRUE(taken().empty()) << "an ERROR, and no REMU";
    EXPECT_TRUE(eventually([&] { return counts() == Counts{0, 0, 0}; })) << counts();
  }
}

}  // namespace

// The hand-over of a due change-control request to its target's agent: the
// request becomes the target's agent work, or, with the schedule list full,
// its failure report goes back through the input queue (KVXSH055E).
#include "mora/sw/sh_input.h"
#include "mora/sw/tests/sh_testenv.h"

namespace {

using sh_test::as_entry;
using sh_test::Entry;
using sh_test::make_entry;

class ShCcRequest : public sh_test::ShTest {
 protected:
  // A due install for T in status 2 on the ready queue: its record id.
  uint16_t due(uint32_t seq, Entry* out) {
    *out = make_entry({.dest = "T", .seq = seq});
    (*out)->status = 2;
    uint16_t recid = 0;
    EXPECT_EQ(co_put_secq(ctx_, tws()->ready_q, out->get(), out->size(), &recid, nullptr), 0);
    return recid;
  }
};

TEST_F(ShCcRequest, DueRequestBecomesItsTargetsAgentWork) {
  const uint16_t t = add_target("T");
  Entry e;
  const uint16_t recid = due(1, &e);
  sh_cc_request(ctx_, target(t), e.get(), recid, e.size(), nullptr, tws()->ready_q, "install");
  EXPECT_TRUE(target(t)->status_flags & SH_WORK_PENDING);
  ASSERT_NE(target(t)->curr_req, SW_NONE);
  EXPECT_EQ(elem(target(t)->curr_req)->comp_for, SR_FOR_DACA);
  EXPECT_TRUE(records(tws()->ready_q).empty());
  EXPECT_EQ(records(tws()->sched_q).size(), 1u);
}

TEST_F(ShCcRequest, FullScheduleListFailsTheRequestThroughTheInputQueue) {
  const uint16_t t = add_target("T");
  for (uint32_t seq = 1; sc()->count < sc()->dim; ++seq) schedule({.dest = "SRV1", .not_before = sh_test::kFarAhead, .seq = 100 + seq});
  Entry e;
  const uint16_t recid = due(2, &e);
  sh_cc_request(ctx_, target(t), e.get(), recid, e.size(), nullptr, tws()->ready_q, "install");
  EXPECT_EQ(count_in_log("KVXSH055E"), 1u);
  EXPECT_TRUE(records(tws()->ready_q).empty());
  auto in = records(tws()->input_q);
  ASSERT_EQ(in.size(), 1u);
  EXPECT_EQ(as_entry(in[0]).type, Q_INSTALL_RPT);
  EXPECT_EQ(as_entry(in[0]).status, 1);
  EXPECT_EQ(co::bytes::load16le(as_entry(in[0]).type_data + 4), 0x0838);
  EXPECT_EQ(co::bytes::load16le(as_entry(in[0]).type_data + 6), 0x0010);
}

}  // namespace

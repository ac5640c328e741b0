// Conversation control's answers by state, exit type and registry flags,
// and the engine's common rule for an input a machine's table does not hold.
#include <sstream>

#include "ng/kvxts/tests/ts_testenv.h"

namespace {

class TsMachine : public ts_test::WithRouter {};

// Each row starts in state 1 and feeds its inputs one after another without a reset, so an answer
// depends on the inputs before it. In the second row 215 makes 211 answer 192 until 212 ends that.
// In the held row neither 212 nor 215 lifts the 53; only 214 does.
TEST_F(TsMachine, ConversationControlAnswersByItsState) {
  const struct Row {
    const char* what;
    int16_t exit_type;
    uint16_t registry_flags;
    std::vector<uint16_t> inputs;
    const char* answers;
  } rows[] = {
      {"normal", 0, 0, {211, 212, 214, 211}, "191 0 0 191"},
      {"retain pending until the next receive", 0, 0, {215, 211, 211, 212, 211}, "0 192 192 0 191"},
      {"retain pending until a CRMU", 0, 0, {215, 214, 211}, "0 0 191"},
      {"held until a CRMU without the indicator", 0, 0, {53, 212, 211, 215, 211, 214, 211}, "0 0 53 0 53 0 191"},
      {"a quiesce sends control MUs only", 1, 0, {211}, "192"},
      {"a terminate stops", 2, 0, {211}, "43"},
      {"a reset pending asks for resynchronisation", 0, MU_REG_RESET_PENDING, {211}, "241"},
      {"so does a registry waiting for its next MU_ID", 0, MU_REG_RESYNCH_PENDING, {211}, "241"},
  };
  // The sender process only returns text, one line per row. The checks are made in the test's own
  // process, where a failure counts.
  const std::string out = as_sender([&](ts_test::Sender& s) {
    std::ostringstream o;
    TU_TASK* t = s.tu();
    for (const Row& r : rows) {
      s.w()->conv_ctl_state = 1;
      t->ctl->tc_exit_type = r.exit_type;
      t->mus->reg[0][TU_SEND].flags = r.registry_flags;  // as the registry would stand
      for (size_t i = 0; i < r.inputs.size(); ++i) o << (i ? " " : "") << ts_conv_control(s.ctx(), r.inputs[i]);
      o << "\n";
    }
    t->ctl->tc_exit_type = 0;
    return o.str();
  });
  std::istringstream in(out);
  std::string line;
  for (const Row& r : rows) {
    std::getline(in, line);
    EXPECT_EQ(line, r.answers) << r.what;
  }
  EXPECT_EQ(tu_test::count_in(inst_.log(), "KVXTC075W"), 1u);
}

// Input 215 is accepted in state 1, as the table above shows, so it is the state that makes it
// invalid here. The child returns 0 only if the machine let it pass.
TEST_F(TsMachine, AnInputOutsideTheTableStopsTheChain) {
  const int rc = msg_test::in_child([&] {
    ts_test::Sender s;
    if (tu_open_chain(s.ctx(), TU_SEND) != 0) return 90;
    s.attach_buffers();
    s.w()->conv_ctl_state = 2;
    ts_conv_control(s.ctx(), TS_IN_DIST_RETAINED);  // 215 in retain pending
    return 0;
  });
  EXPECT_NE(rc, 0);
  // The flag is in the shared control segment, so the stop reaches beyond the process that met the
  // bad input.
  EXPECT_EQ(t()->ctl->shutdown, 1);
  EXPECT_NE(inst_.log().find("DS_SEND_CONVERSATION_CONTROL"), std::string::npos);
  EXPECT_EQ(tu_test::count_in(inst_.log(), "KVXTC050E"), 1u);
}

}  // namespace

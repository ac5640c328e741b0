// The state machines' engine (see tu_fsm.h): one transition looked up and
// traced, and the stop for an action a machine does not know.
#include "ng/common/tu_fsm.h"

#include <algorithm>

#include "mora/co/log.h"
#include "mora/co/msg/tc.h"
#include "mora/co/trace.h"
#include "ng/common/tu.h"

namespace {

// The lines of one transition; `fault` is what was wrong with it, or null.
void trace_step(CO_CTX ctx, const char* name, uint16_t state, uint16_t input, const char* fault,
                const TU_FSM_ROW& r) {
  co_trc2(ctx, 3, TRC_TC, name, "FSM %s entered", name);
  co_trc2(ctx, 3, TRC_TC, name, "  Current state = %d", state);
  co_trc2(ctx, 3, TRC_TC, name, "  Input = %d", input);
  if (fault != nullptr) co_trc2(ctx, 3, TRC_TC, name, "%s", fault);
  co_trc2(ctx, 3, TRC_TC, name, "  new state = %d", r.new_state);
  co_trc2(ctx, 3, TRC_TC, name, "  action    = %d", r.action);
  co_trc2(ctx, 3, TRC_TC, name, "End of FSM");
  co_trc2(ctx, 3, TRC_TC, name, "Perform action %d", r.action);
}

}  // namespace

TU_FSM_ROW tu_fsm_step(CO_CTX ctx, const TU_FSM& m, uint16_t state, uint16_t input) {
  TU_FSM_ROW r{state, input, 1, 0};
  const char* fault = nullptr;
  if (state < 1 || state > m.n_states) {
    fault = "Current State Invalid";
  } else {
    // The table's last row for the pair holds: searched from the end, the
    // first one met.
    const auto row = std::find_if(m.table.rbegin(), m.table.rend(), [&](const TU_FSM_ROW& x) {
      return x.state == state && x.input == input;
    });
    if (row != m.table.rend())
      r = *row;
    else
      fault = "Bad state/event combination";
  }
  // Every transition passes here: one test for its lines, not one a line.
  if (co_trc_test(ctx, 3, TRC_TC)) trace_step(ctx, m.name, state, input, fault, r);
  return r;
}

void tu_fsm_bad_action(CO_CTX ctx, const TU_FSM& m, const TU_FSM_ROW& r) {
  co_trc2(ctx, 3, TRC_TC, m.name, "Invalid action code %d", r.action);
  co_log2(ctx, KVXTC050E, nullptr, CO_MSG_LOG, nullptr, "%s|%hu|%hu|%hu", m.name, r.action, r.state, r.input);
  tu_shutdown(ctx);
}

void tu_fsm_trace_state(CO_CTX ctx, const TU_FSM& m, uint16_t state) {
  co_trc2(ctx, 3, TRC_TC, m.name, "Change to new state %d", state);
}

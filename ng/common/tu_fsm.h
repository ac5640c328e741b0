// The one engine of the transmission programs' state machines. A machine is
// data: a table of (state, input) -> (new state, action) rows and its
// number of states; its actions are the caller's `perform`.
//
//   looping   (tu_fsm_run): starts in state 1 with the caller's input; each
//             action yields the next input, or ends the machine (next input
//             0) with the result it set.
//   stepping  (tu_fsm_once): its state lives with the caller; one transition
//             per call, the action's result returned.
//
// Common rules: a pair the table does not hold gives new state 1 and action
// 0 (traced "Bad state/event combination"); action 99 does nothing and
// yields 0; an action the machine does not know, 0 included, logs KVXTC050E
// (machine, action, the state the input arrived in, input) and stops the
// chain (tu_shutdown).
#pragma once
#include <cstdint>
#include <optional>
#include <span>

#include "mora/co/task.h"

struct TU_FSM_ROW {
  uint16_t state, input, new_state, action;
};

struct TU_FSM {
  const char* name;
  std::span<const TU_FSM_ROW> table;
  uint16_t n_states;
};

// What an action gives: the next input, or the machine's result; nullopt
// for an action the machine does not know.
struct TU_FSM_OUTCOME {
  uint16_t next_input = 0;
  std::optional<uint16_t> result;
};
inline constexpr uint16_t TU_FSM_NOTHING = 99;
inline TU_FSM_OUTCOME tu_fsm_next(uint16_t input) { return TU_FSM_OUTCOME{input, std::nullopt}; }
inline TU_FSM_OUTCOME tu_fsm_done(uint16_t result) { return TU_FSM_OUTCOME{0, result}; }

TU_FSM_ROW tu_fsm_step(CO_CTX ctx, const TU_FSM& m, uint16_t state, uint16_t input);
[[noreturn]] void tu_fsm_bad_action(CO_CTX ctx, const TU_FSM& m, const TU_FSM_ROW& r);
void tu_fsm_trace_state(CO_CTX ctx, const TU_FSM& m, uint16_t state);

// `adjust` sees each transition after it was looked up and before its
// action runs, and may put another new state and action in its place (a
// machine's stop check).
template <class Perform, class Adjust>
uint16_t tu_fsm_run(CO_CTX ctx, const TU_FSM& m, uint16_t input, Perform perform, Adjust adjust) {
  uint16_t state = 1;
  for (;;) {
    TU_FSM_ROW r = tu_fsm_step(ctx, m, state, input);
    adjust(r);
    const std::optional<TU_FSM_OUTCOME> o =
        r.action == 0 ? std::nullopt : r.action == TU_FSM_NOTHING ? TU_FSM_OUTCOME{} : perform(r);
    if (!o) tu_fsm_bad_action(ctx, m, r);
    tu_fsm_trace_state(ctx, m, r.new_state);
    state = r.new_state;
    if (o->next_input == 0) return o->result.value_or(0);
    input = o->next_input;
  }
}

template <class Perform>
uint16_t tu_fsm_run(CO_CTX ctx, const TU_FSM& m, uint16_t input, Perform perform) {
  return tu_fsm_run(ctx, m, input, perform, [](TU_FSM_ROW&) {});
}

template <class Perform>
uint16_t tu_fsm_once(CO_CTX ctx, const TU_FSM& m, uint16_t* state, uint16_t input, Perform perform) {
  const TU_FSM_ROW r = tu_fsm_step(ctx, m, *state, input);
  const std::optional<uint16_t> result =
      r.action == 0 ? std::nullopt : r.action == TU_FSM_NOTHING ? std::optional<uint16_t>(0) : perform(r);
  if (!result) tu_fsm_bad_action(ctx, m, r);
  tu_fsm_trace_state(ctx, m, r.new_state);
  *state = r.new_state;
  return *result;
}

// Conditions of plan entries (first version): a function without a
// condition goes; any other condition cannot be examined yet (27, for the
// function as a whole), so its function waits until the task's own
// condition language comes. Later work replaces this module whole.
#include "mora/co/trace.h"
#include "mora/rhpt/rhpt_tree.h"

uint16_t rq_eval_cond(CO_CTX ctx, RQ_COND_BLOCK* block) {
  CO_TRACE_FUNCTION(ctx);
  if (block->condition == nullptr || block->condition[0] == '\0') {
    block->verdict = 1;
    return co_trc_fn_.ret(0);
  }
  co_trc2(ctx, 2, TRC_RHPT, "rq_eval_cond", "condition not examined: %.256s", block->condition);
  block->scope = 1;
  return co_trc_fn_.ret(27);
}

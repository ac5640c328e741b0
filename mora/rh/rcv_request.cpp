// 'RR': an agent's session asks for the work the scheduler holds for its
// target, waiting at most `timeout` seconds for it.
//
// The agent work block of the session (open_request_q) is made on the
// first 'RR' and kept until the session ends; the wait is on the target's
// own work semaphore, outside the work area's lock (sw_get_daca). The work
// handed out has status 9 in the schedule queue; the target's status in the
// target table then says the agent works on it (time-out 600 s, in_work 1).
//
// After an error of the work queue the answer waits `timeout` seconds, so
// that an agent whose queue fails does not ask again at once; a plain
// time-out answers at once. While the scheduler initialises the answer also
// waits up to `timeout` seconds, but looks again now and then: work that
// the scheduler marks once it is loaded goes out in the same call, instead
// of a first request waiting out a whole time-out after every start. The
// same holds before the scheduler has made its work area at all: the
// server's own agent starts beside its scheduler and may ask first. Every
// answer without work is 0x3007.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/croca.h"
#include "mora/co/exec.h"
#include "mora/co/log.h"
#include "mora/co/msg/rb.h"
#include "mora/co/trace.h"
#include "mora/db/db_trgtab.h"
#include "mora/rh/rh_request.h"
#include "mora/rh/rh_sched.h"

namespace {

constexpr uint16_t kWorkTimeout = 600;
// How often an 'RR' looks again while the scheduler initialises.
constexpr uint32_t kLoadingLookMs = 250;

using Clock = std::chrono::steady_clock;

uint32_t ms_left(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<uint32_t>(left) : 0;
}

// The pause after a failed queue ends early at a stop: the scheduler's own
// stop fails the queue, and the session must not outlast it by minutes.
void pause_then(CO_CTX ctx, uint32_t seconds) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::min<uint32_t>(seconds, 0xFFFFFFFFu / 1000) * 1000);
  for (uint32_t left = ms_left(deadline); left != 0 && !co_stop_pending(ctx); left = ms_left(deadline))
    co_delay(ctx, std::min(left, kLoadingLookMs));
}

uint16_t failed_queue(CO_CTX ctx, uint16_t rc, uint32_t seconds) {
  co_log2(ctx, KVXRB115I, nullptr, CO_MSG_LOG, nullptr, "%hx", rc);
  pause_then(ctx, seconds);
  return RB_RC_NO_WORK;
}

// The agent's work queue opened, looking again now and then until
// `deadline` while the scheduler's work area is not there (sw_open) or not
// usable yet (sw_open_daca_q): a scheduler that is starting, or not running.
static_assert(SW_RC_NO_AREA == SW_RC_LOCK, "both steps of the open give the same code for it");
uint16_t open_when_there(CO_CTX ctx, Clock::time_point deadline) {
  for (;;) {
    const uint16_t rc = open_request_q(ctx);
    if (rc != SW_RC_NO_AREA || ms_left(deadline) == 0 || co_stop_pending(ctx)) return rc;
    co_delay(ctx, std::min(ms_left(deadline), kLoadingLookMs));
  }
}

}  // namespace

// The target's status part with a time-out and the agent's work state.
uint16_t rh::agent_status(CO_CTX ctx, RBH_CONN& conn, uint16_t timeout, uint8_t in_work) {
  conn.timeout = timeout;
  const std::string target = field(conn.target);
  TRG_STAT stat{};
  if (uint16_t rc = db_get_trg_stat(ctx, target.c_str(), &stat); rc != 0) return rc;
  stat.timer = timeout;
  stat.status = in_work;
  return db_put_trg_stat(ctx, target.c_str(), &stat);
}

uint16_t rb_rcv_request(CO_CTX ctx, void* block) {
  CO_TRACE_FUNCTION(ctx);
  rh::Block b(block);
  RBH_CONN& conn = *rbh_conn(ctx);
  if (uint16_t rc = rbh_auth(ctx, block, RB_AUTH_AGENT_SESSION, nullptr, 0, 1); rc != 0) return co_trc_fn_.ret(rc);
  if (uint16_t rc = sched_init(ctx); rc != 0) return co_trc_fn_.ret(rc);
  const uint32_t timeout = b.u32(RB_RR_TIMEOUT);
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::min<uint32_t>(timeout, 0xFFFFFFFFu / 1000) * 1000);
  if (uint16_t rc = open_when_there(ctx, deadline); rc != 0) {
    co_trc2(ctx, 1, TRC_RB, "rb_rcv_request", "Failed to open the queue");
    // The pause is what is left of the time-out: the looks above took the
    // rest of it.
    return co_trc_fn_.ret(rc == RB_RC_NO_MEMORY ? rc : failed_queue(ctx, rc, ms_left(deadline) / 1000));
  }
  SW_HANDLE* handle = nullptr;
  SW_TRG_ID* id = nullptr;
  void* queue = nullptr;
  if (!rh::agent_work(ctx, &handle, &id) || rbh_anchor_get(ctx, conn.sched_queue, RBH_ANCHOR_QUEUE, &queue) != 0)
    return co_trc_fn_.ret(failed_queue(ctx, RB_RC_INTERNAL, timeout));
  const size_t room = std::min<size_t>(b.size() - RB_RR_ENTRY, 0xFFFF);
  std::vector<std::byte> entry(room);
  uint16_t length = 0;
  togen generation{};
  uint16_t rc = 0;
  for (;;) {
    length = static_cast<uint16_t>(room);
    rc = sw_get_daca(ctx, handle, id, entry.data(), &length, static_cast<CO_QUEUE_REC*>(queue), ms_left(deadline),
                     &generation);
    if (rc != SW_RC_LOADING || ms_left(deadline) == 0 || co_stop_pending(ctx)) break;
    co_delay(ctx, std::min(ms_left(deadline), kLoadingLookMs));
  }
  if (rc != 0) {
    co_trc2(ctx, 2, TRC_RB, "rb_rcv_request", "sw_get_daca failed, rc = %hx", rc);
    if (rc == SW_RC_NO_WORK || rc == SW_RC_LOADING) return co_trc_fn_.ret(RB_RC_NO_WORK);
    return co_trc_fn_.ret(failed_queue(ctx, rc, timeout));
  }
  co::ByteWriter w(block, b.size());
  w.seek(RB_RR_ENTRY);
  w.bytes(entry.data(), length);
  b.put16(RB_RR_ENTRY_LEN, length);
  b.put16(RB_RR_TOGEN, generation.token);
  b.put32(RB_RR_TOGEN + 4, generation.gen);
  return co_trc_fn_.ret(rh::agent_status(ctx, conn, kWorkTimeout, 1));
}

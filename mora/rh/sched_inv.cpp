// The inventory request of a target that was just added or registered: a
// complete 'SR' block for one inventory request (type 14) to that target,
// scheduled a minute from now, submitted through rb_sched_request in the
// current session with the reduced checks.
//
// The block (29696 bytes of task memory "sched_inv", cleared; the length
// field says 5324: 5252 for the fixed part, 72 for the vectors):
//   0 'SR'  2 length 5324  8 handle 0  28 action 1
//   192 submitted: now      200 scheduled: now + 1 minute (below)
//   208 not-before date 0   212 not-before time FF FF FF FF
//   216 not-after year FFFF 220 not-after time FF FF FF FF   224 u16 1
//   228 "GUI" for a UI session, else "CLI"   408 u32 1   442 local origin 1
//   446 type 14   660, 672 data and intermediate-source file ids: none
//   1466, 1554, 1632, 1720 global names empty; 1542, 1630, 1708 kinds 4
//   5248 vector 10 (68 bytes: count 1, 2 bytes, the target)  5320 FF FF 00 00
// The schedule time is the submit time plus a minute: minute 59 becomes
// minute 0 of the next hour, and at 23:59 it stays the submit time (the date
// never changes).
#include <cstring>
#include <string>

#include "mora/co/bytes.h"
#include "mora/co/date.h"
#include "mora/co/glob.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/rb.h"
#include "mora/co/msg/rb_register.h"
#include "mora/co/reader.h"
#include "mora/co/trace.h"
#include "mora/co/vector.h"
#include "mora/rh/rh_request.h"
#include "mora/rh/rh_sched.h"
#include "mora/rq/rq.h"

namespace {

constexpr uint32_t kBlockRoom = 29696;
constexpr uint16_t kBlockLen = 5324;
constexpr uint32_t kFixedLen = 5252;
constexpr size_t E = RB_SR_ENTRY;  // entry offsets below are block offsets minus this

// A minute after `t`, within the same day.
mrx_time minute_later(mrx_time t) {
  if (t.hour == 23 && t.minute == 59) return t;
  if (t.minute == 59) {
    t.minute = 0;
    ++t.hour;
  } else {
    ++t.minute;
  }
  return t;
}

void fill(CO_CTX ctx, std::byte* block, const std::string& target) {
  co::ByteWriter w(block, kBlockLen);
  auto at = [&](size_t offset) -> co::ByteWriter& {
    w.seek(offset);
    return w;
  };
  at(RB_OFF_CODE).u16(RB_SCHED_REQUEST);
  at(RB_OFF_LENGTH).u16(kBlockLen);
  at(RB_SR_ACTION).u16(RB_SR_REDUCED);
  date_time now{};
  co_date_time(ctx, &now.date, &now.time);
  const mrx_time later = minute_later(now.time);
  at(E + offsetof(QUEUE_ENTRY, submitted)).bytes(&now, sizeof now);
  at(E + offsetof(QUEUE_ENTRY, sched_date_time)).bytes(&now.date, sizeof now.date);
  w.bytes(&later, sizeof later);
  at(E + 180).u32(0xFFFFFFFF);
  at(E + 184).u16(CO_NO_YEAR);
  at(E + 188).u32(0xFFFFFFFF);
  at(E + offsetof(QUEUE_ENTRY, exec_wnd_word)).u16(1);
  const RBH_CONN* conn = rbh_conn(ctx);
  at(E + offsetof(QUEUE_ENTRY, interface))
      .text(16, conn && conn->client_kind == RB_CLIENT_UI ? "GUI" : "CLI", true);
  at(E + offsetof(QUEUE_ENTRY, req_flags)).u32(1);
  at(E + offsetof(QUEUE_ENTRY, local_origin)).u16(1);
  at(E + offsetof(QUEUE_ENTRY, type)).u16(Q_RET_INV_REQ);
  at(E + 628).u32(QE_NO_UFID);
  at(E + 640).u32(QE_NO_UFID);
  for (size_t glob : {1434u, 1522u, 1600u, 1688u}) {
    dc_glob empty{};
    co_init_glob(ctx, &empty);
    at(E + glob).bytes(&empty, sizeof empty);
  }
  for (size_t kind : {1510u, 1598u, 1676u}) at(E + kind).u16(DC_NAME_NONE);
  at(E + QE_FIXED_LEN).u16(V_TARGET_LIST);
  w.u16(68);
  w.u16(1);
  w.zeros(2);
  w.text(64, target, true);
  w.u16(V_LAST_VECTOR);
  w.u16(0);
}

}  // namespace

uint16_t sched_inv(CO_CTX ctx, const char* target) {
  CO_TRACE_FUNCTION(ctx);
  const std::string name = target ? target : "";
  co::TaskMemory block(ctx, kBlockRoom, "sched_inv");
  if (!block.get()) {
    co_log2(ctx, KVXRB102E, nullptr, CO_MSG_LOG, nullptr, "%u", kFixedLen);
    return co_trc_fn_.ret(RB_RC_NO_MEMORY);
  }
  std::memset(block.get(), 0, kBlockRoom);
  fill(ctx, block.get<std::byte>(), name);
  uint16_t rc = rb_sched_request(ctx, block.get());
  // Taken while the scheduler does not run: it runs the inventory once it
  // starts, and no person waits for the warning.
  if (rc == RB_RC_SCHED_DOWN) rc = 0;
  if (rc == RQ_NOT_RUNNING)
    co_log2(ctx, KVXRB066E, nullptr, CO_MSG_LOG, nullptr, "%s", name.c_str());
  else if (rc != 0)
    co_log2(ctx, KVXRB057E, nullptr, CO_MSG_LOG, nullptr, "%s|%hx", name.c_str(), rc);
  return co_trc_fn_.ret(rc);
}

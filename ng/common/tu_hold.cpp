// Transmission hold and release: the hold table in MRXNGCTL and, for holds
// of type 2 and 3, their records in KVXTCHLD (a timed hold lives in memory
// only). A hold only ever raises the type; a release of at least the
// current type ends it. Everything under MRXNGSSS, the queue write included.
#include <cstring>
#include <iterator>

#include "mora/co/log.h"
#include "mora/co/msg/tc.h"
#include "mora/co/reader.h"
#include "mora/co/trace.h"
#include "ng/common/tu.h"
#include "ng/common/tu_int.h"
#include "platform/fault.h"

namespace {

constexpr const char* kModule = "ng/mrxtuhld";

// Adds or updates the connection's hold record; a failure stops.
void write_hold(CO_CTX ctx, uint16_t conn, uint16_t type, uint32_t time_set, const char* function) {
  TU_TASK* t = tu_task(ctx);
  TU_HOLD_ENTRY& h = t->ctl->hold.conn[conn];
  TU_HLD_REC rec{0, type, {}, time_set};
  std::memcpy(rec.conn, t->ctl->conns[conn].name, sizeof rec.conn);
  uint8_t bytes[TU_HLD_REC_LEN];
  tu_hld_encode(rec, bytes);
  tu_chk_shutdown(ctx);
  uint16_t rc = 0;
  if (h.elid == TU_NONE16) {
    uint16_t id = TU_NONE16;
    rc = co_add_secq(ctx, t->hold_q, bytes, TU_HLD_REC_LEN, &id, nullptr);
    if (rc == 0) h.elid = id;
  } else {
    rc = co_update_secq(ctx, t->hold_q, bytes, TU_HLD_REC_LEN, h.elid);
  }
  if (rc != 0) tu_internal_error(ctx, function, kModule, 400);
}

void check_conn(CO_CTX ctx, uint16_t conn, const char* function) {
  if (conn >= TU_MAX_CONNS) tu_internal_error(ctx, function, kModule, 401);
}

}  // namespace

uint16_t tu_hold_tx(CO_CTX ctx, uint16_t conn, uint16_t type) {
  check_conn(ctx, conn, "tu_hold_tx");
  TU_TASK* t = tu_task(ctx);
  co_trc2(ctx, 3, TRC_TC, "tu_hold_tx", "called to apply hold of type %hu to connection %hu", type, conn);
  // The hold stops on its own failures and answers 0 otherwise; the tests
  // fail it by name (key: the connection) to drive the senders' roads for a
  // hold that was not applied, which nothing else reaches.
  if (plat::fault_named("tu_hold_tx", conn) != 0) return 1;
  tu_sem_take(ctx, t->ctl_sem, "tu_hold_tx");
  TU_HOLD_ENTRY& h = t->ctl->hold.conn[conn];
  co_trc2(ctx, 3, TRC_TC, "tu_hold_tx", "current hold is %hu", h.type);
  if (h.type < type) {
    co_trc2(ctx, 3, TRC_TC, "tu_hold_tx", "setting hold to %hu", type);
    h.type = type;
    h.time_set = tu_now(ctx);
    if (type == TU_HOLD_SENDER || type == TU_HOLD_OPERATOR) write_hold(ctx, conn, type, h.time_set, "tu_hold_tx");
    static constexpr uint16_t kMsg[] = {0, KVXTC199I, KVXTC198I, KVXTC197I};
    char name[17];
    if (type < std::size(kMsg) && kMsg[type] != 0)
      co_log2(ctx, kMsg[type], nullptr, CO_MSG_LOG, nullptr, "%s", tu_conn_name(ctx, conn, name));
  }
  tu_sem_give(ctx, t->ctl_sem, "tu_hold_tx");
  return 0;
}

void tu_release_tx(CO_CTX ctx, uint16_t conn, uint16_t type) {
  check_conn(ctx, conn, "tu_release_tx");
  TU_TASK* t = tu_task(ctx);
  co_trc2(ctx, 3, TRC_TC, "tu_release_tx", "called to release hold of type %hu from connection %hu", type, conn);
  tu_sem_take(ctx, t->ctl_sem, "tu_release_tx");
  TU_HOLD_ENTRY& h = t->ctl->hold.conn[conn];
  if (type >= h.type) {
    const uint16_t was = h.type;
    h.type = TU_HOLD_NONE;
    h.time_set = 0;
    if (was == TU_HOLD_SENDER || was == TU_HOLD_OPERATOR) write_hold(ctx, conn, 0, 0, "tu_release_tx");
    char name[17];
    co_log2(ctx, type == TU_HOLD_TIMED ? KVXTC115I : KVXTC116I, nullptr, CO_MSG_LOG, nullptr, "%s",
            tu_conn_name(ctx, conn, name));
  }
  tu_sem_give(ctx, t->ctl_sem, "tu_release_tx");
}

uint16_t tu_enquire_tx(CO_CTX ctx, uint16_t conn, uint32_t* time_set) {
  check_conn(ctx, conn, "tu_enquire_tx");
  TU_TASK* t = tu_task(ctx);
  tu_sem_take(ctx, t->ctl_sem, "tu_enquire_tx");
  const TU_HOLD_ENTRY h = t->ctl->hold.conn[conn];
  tu_sem_give(ctx, t->ctl_sem, "tu_enquire_tx");
  if (time_set != nullptr) *time_set = h.time_set;
  co_trc2(ctx, 3, TRC_TC, "tu_enquire_tx", "current hold on connection %hu is %hu", conn, h.type);
  return h.type;
}

void tu_get_hold_state(CO_CTX ctx, TU_HOLD_AREA* out) {
  if (out == nullptr) tu_internal_error(ctx, "tu_get_hold_state", kModule, 402);
  TU_TASK* t = tu_task(ctx);
  tu_sem_take(ctx, t->ctl_sem, "tu_get_hold_state");
  std::memcpy(out, &t->ctl->hold, sizeof *out);
  tu_sem_give(ctx, t->ctl_sem, "tu_get_hold_state");
}

void tu_hld_encode(const TU_HLD_REC& r, uint8_t out[TU_HLD_REC_LEN]) {
  co::ByteWriter w(out, TU_HLD_REC_LEN);
  w.u16(r.kind);
  w.u16(r.type);
  w.bytes(r.conn, sizeof r.conn);
  w.u32(r.time_set);
}

bool tu_hld_decode(const void* data, uint16_t len, TU_HLD_REC* r) {
  *r = TU_HLD_REC{};
  co::ByteReader in(data, len);
  in.u16(r->kind);
  in.u16(r->type);
  in.bytes(r->conn, sizeof r->conn);
  in.u32(r->time_set);
  if (r->kind > 1 || r->type > TU_HOLD_OPERATOR) in.fail("hold record out of range");
  return in.end() && in.ok();
}

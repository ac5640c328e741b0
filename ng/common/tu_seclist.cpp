// The secure list KVXNGSEQ: the five access functions of every transmission
// program and the task block's loaded entry.
//
// Entry: a 940-byte header (offsets in tu.h, SL_*) and the destinations (32
// bytes each, at most 1024) or a report's information; at most 33708 bytes.
// Every function checks the chain's shutdown flag before it touches the
// queue, and a failing queue ends the task through tu_shutdown, so a caller
// never sees an error.
//
// Discard (tu_sl_discard), the crash story:
//   1. a distribution with objects gets the discard mark (offset 68) and is
//      rewritten before any object use is given back: a task killed from
//      here on leaves an entry whose mark tells the router's recovery that
//      its objects may already be released;
//   2. the agent-object use, then the server object (released, or backed
//      out when it was being stored); a failure is logged and the discard
//      goes on;
//   3. the entry is deleted.
#include <cstring>

#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/msg/tc.h"
#include "mora/co/reqid.h"
#include "mora/co/trace.h"
#include "mora/fs/fs_gs.h"
#include "mora/fs/fs_ufid.h"
#include "ng/common/tu.h"
#include "ng/common/tu_int.h"

namespace {

constexpr const char* kModule = "ng/mrxtucm2";

bool has_object(const uint8_t* e, uint16_t offset) {
  return static_cast<int32_t>(co::bytes::load32le(e + offset)) != -1;
}

FS_UFID ufid_at(const uint8_t* e, uint16_t offset) {
  FS_UFID u{};
  std::memcpy(&u, e + offset, sizeof u);
  return u;
}

void log_object(CO_CTX ctx, uint16_t msg, uint16_t elid) {
  const togen& tg = tu_task(ctx)->loaded_togen;
  co_log2(ctx, msg, nullptr, CO_MSG_LOG, nullptr, "%hu|%hu|%lu", elid, tg.token, static_cast<unsigned long>(tg.gen));
}

// Gives back the uses of the entry's objects (step 2 above).
void release_objects(CO_CTX ctx, uint16_t elid, uint16_t back_out) {
  TU_TASK* t = tu_task(ctx);
  const uint8_t* e = t->entry_buf;
  if (has_object(e, SL_AGENT_OBJ)) {
    co_trc2(ctx, 3, TRC_TC, "tu_sl_discard", "releasing use of agent object");
    const FS_UFID agent = ufid_at(e, SL_AGENT_OBJ);
    const uint16_t rc = db_ufid_dec_use(ctx, &agent, nullptr, nullptr);
    if (rc != 0 && rc != 65017) log_object(ctx, KVXTC044E, elid);
  }
  if (!has_object(e, SL_SERVER_OBJ)) return;
  const FS_UFID server = ufid_at(e, SL_SERVER_OBJ);
  const FS_UFID data = ufid_at(e, SL_DATA_OBJ);
  const auto* ref = reinterpret_cast<const uint8_t*>(&t->loaded_togen);
  if (back_out != 0) {
    co_trc2(ctx, 3, TRC_TC, "tu_sl_discard", "backing out server object");
    if (gs_backout(ctx, t->gs_session, &server, &data, ref) != 0) log_object(ctx, KVXTC046E, elid);
  } else {
    co_trc2(ctx, 3, TRC_TC, "tu_sl_discard", "releasing use of server object");
    if (gs_release_usage(ctx, t->gs_session, &server, &data, ref) != 0) log_object(ctx, KVXTC045E, elid);
  }
}

}  // namespace

uint16_t tu_sl_add(CO_CTX ctx, CO_QUEUE_REC* q, const void* entry, uint16_t length, uint16_t* elid, togen* tg) {
  tu_chk_shutdown(ctx);
  const uint16_t rc = co_add_secq(ctx, q, entry, length, elid, tg);
  if (rc != 0) {
    co_log2(ctx, KVXTC040E, nullptr, CO_MSG_LOG, nullptr, "%hx", rc);
    tu_shutdown(ctx);
  }
  co_trc2(ctx, 3, TRC_TC, "tu_sl_add", "added secure list entry : entry id %hu", *elid);
  return 0;
}

uint16_t tu_sl_getelt(CO_CTX ctx, CO_QUEUE_REC* q, void* buffer, uint16_t* length, uint16_t elid, togen* tg) {
  co_trc2(ctx, 3, TRC_TC, "tu_sl_getelt", "reading secure list entry : entry id %hu", elid);
  tu_chk_shutdown(ctx);
  const uint16_t rc = co_getelt_secq(ctx, q, buffer, length, elid, tg);
  if (rc != 0) {
    co_log2(ctx, KVXTC042E, nullptr, CO_MSG_LOG, nullptr, "%hx|%hu", rc, elid);
    tu_shutdown(ctx);
  }
  return 0;
}

namespace {

uint16_t update_entry(CO_CTX ctx, CO_QUEUE_REC* q, const void* entry, uint16_t length, uint16_t elid, bool later) {
  co_trc2(ctx, 3, TRC_TC, "tu_sl_update", "updating secure list entry : entry id %hu", elid);
  tu_chk_shutdown(ctx);
  const uint16_t rc = later ? co_update_secq_later(ctx, q, entry, length, elid)
                            : co_update_secq(ctx, q, entry, length, elid);
  if (rc != 0) {
    co_log2(ctx, KVXTC043E, nullptr, CO_MSG_LOG, nullptr, "%hx|%hu", rc, elid);
    tu_shutdown(ctx);
  }
  return 0;
}

}  // namespace

uint16_t tu_sl_update(CO_CTX ctx, CO_QUEUE_REC* q, const void* entry, uint16_t length, uint16_t elid) {
  return update_entry(ctx, q, entry, length, elid, false);
}

uint16_t tu_sl_update_later(CO_CTX ctx, CO_QUEUE_REC* q, const void* entry, uint16_t length, uint16_t elid) {
  return update_entry(ctx, q, entry, length, elid, true);
}

uint16_t tu_sl_delelt(CO_CTX ctx, CO_QUEUE_REC* q, uint16_t elid) {
  co_trc2(ctx, 3, TRC_TC, "tu_sl_delelt", "deleting secure list entry : entry id %hu", elid);
  tu_chk_shutdown(ctx);
  const uint16_t rc = co_delelt_secq(ctx, q, elid);
  if (rc != 0) {
    co_log2(ctx, KVXTC041E, nullptr, CO_MSG_LOG, nullptr, "%hx|%hu", rc, elid);
    tu_shutdown(ctx);
  }
  return 0;
}

bool tu_exception_reports(const uint8_t* e) {
  using co::bytes::load16le;
  return load16le(e + SL_KIND) == SL_KIND_DIST && (load16le(e + SL_PRESENCE) & 1) != 0 && (e[SL_DIST_FLAGS] & 0x80);
}

void tu_log_for_request(CO_CTX ctx, const uint8_t* e, uint16_t msg) {
  req_id rid{};
  std::memcpy(&rid, e + SL_REQ_ID, sizeof rid);
  co_reg_correl(ctx, &rid, nullptr, nullptr, 0, nullptr);
  co_log_corr(ctx, msg, nullptr);
}

void tu_load_entry(CO_CTX ctx, uint16_t elid, const char* function) {
  TU_TASK* t = tu_task(ctx);
  if (t->entry_buf == nullptr) tu_internal_error(ctx, function, kModule, 20);
  if (t->loaded_elid != elid && t->loaded_elid != TU_NONE16) tu_internal_error(ctx, function, kModule, 21);
  if (t->loaded_elid == elid && t->loaded_len != 0) return;
  uint16_t len = SL_MAX_LEN;
  tu_sl_getelt(ctx, t->sl_q, t->entry_buf, &len, elid, &t->loaded_togen);
  // A stored entry shorter than its header is damage the queue cannot show
  // any other way; the fixed offsets below would read past it.
  if (len < SL_HDR_LEN) {
    co_log2(ctx, KVXTC042E, nullptr, CO_MSG_LOG, nullptr, "%hx|%hu", len, elid);
    tu_shutdown(ctx);
  }
  t->loaded_elid = elid;
  t->loaded_len = len;
}

void tu_sl_clear_muid(uint8_t* e) {
  co::bytes::store16le(e + SL_MUID_LINK, 0);
  co::bytes::store32le(e + SL_MUID, 0);
  co::bytes::store16le(e + SL_MUI_ID, TU_NONE16);
}

uint16_t tu_sl_discard(CO_CTX ctx, uint16_t elid, uint16_t back_out) {
  co_trc2(ctx, 3, TRC_TC, "tu_sl_discard", "discarding secure list entry : entry id %hu", elid);
  TU_TASK* t = tu_task(ctx);
  tu_load_entry(ctx, elid, "tu_sl_discard");
  uint8_t* e = t->entry_buf;
  const bool dist = co::bytes::load16le(e + SL_KIND) == SL_KIND_DIST;
  co_trc2(ctx, 3, TRC_TC, "tu_sl_discard", "distn type : %s", dist ? "distn" : "distn report");
  const bool objects = has_object(e, SL_AGENT_OBJ) || has_object(e, SL_SERVER_OBJ) || has_object(e, SL_FURTHER_OBJ);
  if (!dist && objects) tu_internal_error(ctx, "tu_sl_discard", kModule, 22);
  if (objects) {
    co_trc2(ctx, 3, TRC_TC, "tu_sl_discard", "distribution with agent or server object");
    co::bytes::store16le(e + SL_DISCARD, 1);
    tu_sl_update(ctx, t->sl_q, e, t->loaded_len, elid);
    release_objects(ctx, elid, back_out);
  }
  tu_sl_delelt(ctx, t->sl_q, elid);
  t->loaded_elid = TU_NONE16;
  t->loaded_len = 0;
  return 0;
}

// The object store (module mrxtrdmu): the Agent Object of a distribution
// into a file of its own, the Server Object through the get/store service
// into a Server Object file and its data object, as the segments arrive.
//
// The held secure-list entry names the files and tells how far they got:
//   offset  width  field
//   94      2      last structure: X'1573' once an Agent Object file is
//                  begun, X'1574' once a Server Object file is
//   96      4      its last byte: 0 when its file is begun, -1 when complete
//   100     12     Agent Object file identifier ("ago"), file id -1: none
//   112     12     Server Object file identifier ("svo")
//   124     12     its data object's identifier ("sdf")
//   138     2      presence flags: 2, the distribution names a server
//   788     12     the server name: length (2), 2 bytes, the name
// (numbers in host order). The entry is rewritten whenever a file is begun
// or an object completes, so that a DCMU reloads the identifiers that the
// interrupted DTMU obtained. Nothing is undone on a failure: an identifier
// just obtained stays recorded, with its use, for a restart or a discard.
//
// Restart positions: an Agent Object continues at any byte up to its
// file's size + 1; a Server Object only at the bytes stored + 1 (the
// service checks). Position 1 writes the object anew into the same file.
//
// The Agent Object file is opened denying other writers and synced once,
// when it is closed. An open that fails because the file cannot be there
// (access denied, its directory missing or not a directory, any other
// failure of the system) refuses the object with the store's condition
// report: a work area removed under a running server must not stop the
// receiver again at every restart of the same distribution.
#include <cstring>

#include "mora/co/bytes.h"
#include "mora/co/co_rc.h"
#include "mora/co/croca.h"
#include "mora/co/file.h"
#include "mora/co/log.h"
#include "mora/co/msg/receiver.h"
#include "mora/co/msg/tc.h"
#include "mora/co/trace.h"
#include "mora/fs/fs_gs.h"
#include "mora/fs/fs_ufid.h"
#include "ng/common/tu_int.h"
#include "ng/kvxtcpr/tr.h"

namespace {

namespace bytes = co::bytes;

constexpr const char* kModule = "ng/mrxtrdmu";
constexpr uint16_t kUseSet = 65018;
constexpr uint16_t kAccessDenied = CO_RC_ACCESS_DENIED, kOpenFailed = DBE_IO_ERROR;
constexpr uint16_t kNamesServer = 2;
constexpr uint16_t kServerName = 788;
constexpr uint8_t kOwnServer[4] = {0x24, 0xF0, 0xF0, 0xF0};
constexpr uint32_t kNoByte = 0xFFFFFFFF;
// The report piece of a Server Object without a server.
constexpr uint8_t kNoServerPiece[4] = {0x21, 0xF0, 0xF0, 0xF6};

FS_UFID ufid_at(const uint8_t* e, uint16_t off) {
  return {bytes::load32le(e + off), bytes::load32le(e + off + 4), bytes::load32le(e + off + 8)};
}
void put_ufid(uint8_t* e, uint16_t off, const FS_UFID& u) {
  bytes::store32le(e + off, u.element_id);
  bytes::store32le(e + off + 4, u.instance);
  bytes::store32le(e + off + 8, u.use_id);
}
bool has_ufid(const uint8_t* e, uint16_t off) { return bytes::load32le(e + off) != kNoByte; }

// What the entry records as received last.
void mark(uint8_t* e, uint16_t last_struct, uint32_t last_byte) {
  bytes::store16le(e + SL_LAST_STRUCT, last_struct);
  bytes::store32le(e + SL_LAST_BYTE, last_byte);
}
void rewrite_entry(CO_CTX ctx) {
  TU_TASK* t = tu_task(ctx);
  tu_sl_update(ctx, t->sl_q, t->entry_buf, t->loaded_len, t->loaded_elid);
}

bool continuing(CO_CTX ctx) {
  const TR_TWS* w = tr_tws(ctx);
  return w->mu_kind == TR_MU_DCMU && w->prs.restart_pos != 1;
}

uint16_t fail(CO_CTX ctx, uint32_t sense) {
  tr_build_snacr(ctx, sense, nullptr, 0, nullptr, 0, nullptr, 0);
  return TR_STORE_FAILED;
}
uint16_t fail_with(CO_CTX ctx, uint32_t msg, uint16_t rc, const char* name, uint32_t sense) {
  co_log2(ctx, msg, nullptr, CO_MSG_LOG, nullptr, "%hx|%s", rc, name);
  return fail(ctx, sense);
}

// The restart report: the refused position, the entry's last structure
// and, unless the structure is complete, its last byte.
uint16_t refuse_restart(CO_CTX ctx, uint32_t msg) {
  TU_TASK* t = tu_task(ctx);
  const TR_TWS* w = tr_tws(ctx);
  co_log2(ctx, msg, nullptr, CO_MSG_LOG, nullptr, "%ld", static_cast<long>(w->prs.restart_pos));
  uint8_t position[8] = {}, last_struct[2], last_byte[8] = {};
  bytes::store32be(position + 4, w->prs.restart_pos);
  bytes::store16be(last_struct, bytes::load16le(t->entry_buf + SL_LAST_STRUCT));
  const uint32_t byte = bytes::load32le(t->entry_buf + SL_LAST_BYTE);
  bytes::store32be(last_byte + 4, byte);
  tr_build_snacr(ctx, TR_SENSE_RESTART, position, 8, last_struct, 2, last_byte, byte == kNoByte ? 0 : 8);
  return TR_STORE_FAILED;
}

// A new identifier of `extension` in the work area into the entry at `off`.
void new_ufid(CO_CTX ctx, uint16_t off, const char* extension, char* name_out) {
  TU_TASK* t = tu_task(ctx);
  FS_UFID u{};
  tu_chk_ufid_rc(ctx, db_ufid_get(ctx, &u, nullptr, nullptr, extension, croca->bn_cfg.work_area, nullptr, name_out),
                 0);
  put_ufid(t->entry_buf, off, u);
}
void add_use(CO_CTX ctx, uint16_t off) {
  const FS_UFID u = ufid_at(tu_task(ctx)->entry_buf, off);
  tu_chk_ufid_rc(ctx, db_ufid_add_use(ctx, &u, nullptr, nullptr), 0);
}
// Whether the entry's identifier at `off` still has its use registered
// (then its file's name goes to `name_out` when asked).
bool use_registered(CO_CTX ctx, uint16_t off, char* name_out) {
  const FS_UFID u = ufid_at(tu_task(ctx)->entry_buf, off);
  if (bytes::load32le(tu_task(ctx)->entry_buf + off) == kNoByte) return false;
  const uint16_t rc = db_ufid_test_use(ctx, &u);
  tu_chk_ufid_rc(ctx, rc, 1);
  if (rc != kUseSet) return false;
  if (name_out) tu_chk_ufid_rc(ctx, db_ufid_getname(ctx, &u, nullptr, nullptr, name_out), 0);
  return true;
}

uint16_t open_agent(CO_CTX ctx, uint32_t flags) {
  TR_TWS* w = tr_tws(ctx);
  const uint16_t rc = co_open(ctx, w->agt_name, flags | CO_O_QUIET, &w->agt_fd);
  if (rc == 0) {
    w->agt_open = 1;
    return 0;
  }
  const bool no_place = rc == CO_RC_FILE_NOT_FOUND || rc == CO_RC_NOT_DIR;
  if (rc != kAccessDenied && rc != kOpenFailed && !no_place) tu_internal_error(ctx, "tr_agt_obj_start", kModule, 2);
  return fail_with(ctx, KVXTC091E, rc, w->agt_name, TR_SENSE_STORE);
}

// A DCMU's Agent Object continues at its restart position, no further than
// the file's end + 1.
uint16_t seek_restart(CO_CTX ctx) {
  TR_TWS* w = tr_tws(ctx);
  int32_t size = -1;
  uint16_t rc = co_lseek(ctx, w->agt_fd, 0, 2, &size);
  if (rc == 0 && w->prs.restart_pos > static_cast<uint32_t>(size) + 1) return refuse_restart(ctx, KVXTC096E);
  int32_t at = -1;
  if (rc == 0) rc = co_lseek(ctx, w->agt_fd, static_cast<int32_t>(w->prs.restart_pos - 1), 0, &at);
  return rc ? fail_with(ctx, KVXTC092E, rc, w->agt_name, TR_SENSE_STORE) : 0;
}

}  // namespace

uint16_t tr_agt_obj_start(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  TU_TASK* t = tu_task(ctx);
  TR_TWS* w = tr_tws(ctx);
  if (w->agt_open) tu_internal_error(ctx, "tr_agt_obj_start", kModule, 1);
  if (use_registered(ctx, SL_AGENT_OBJ, w->agt_name))
    if (uint16_t rc = open_agent(ctx, CO_O_WRONLY | CO_O_CREAT | CO_O_DENYWR)) return co_trc_fn_.ret(rc);
  if (!w->agt_open) {
    if (continuing(ctx)) return co_trc_fn_.ret(refuse_restart(ctx, KVXTC096E));
    new_ufid(ctx, SL_AGENT_OBJ, "ago", w->agt_name);
    mark(t->entry_buf, SL_LLID_AGENT, 0);
    rewrite_entry(ctx);
    add_use(ctx, SL_AGENT_OBJ);
    if (uint16_t rc = open_agent(ctx, CO_O_WRONLY | CO_O_CREAT | CO_O_TRUNC | CO_O_DENYWR))
      return co_trc_fn_.ret(rc);
  }
  if (continuing(ctx))
    if (uint16_t rc = seek_restart(ctx)) return co_trc_fn_.ret(rc);
  // A first segment of the header alone writes nothing.
  if (t->conv_len > 4)
    if (uint16_t rc = co_write(ctx, w->agt_fd, t->conv_buf + 4, static_cast<uint16_t>(t->conv_len - 4)))
      return co_trc_fn_.ret(fail_with(ctx, KVXTC093E, rc, w->agt_name, TR_SENSE_STORE));
  return co_trc_fn_.ret(TR_STORE_DONE);
}

uint16_t tr_agt_obj_end(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  TU_TASK* t = tu_task(ctx);
  TR_TWS* w = tr_tws(ctx);
  const uint16_t rc = co_close_sync(ctx, w->agt_fd);
  w->agt_open = 0;
  w->agt_fd = -1;
  if (rc) return co_trc_fn_.ret(fail_with(ctx, KVXTC095E, rc, w->agt_name, TR_SENSE_STORE));
  bytes::store32le(t->entry_buf + SL_LAST_BYTE, kNoByte);
  rewrite_entry(ctx);
  w->prs.restart_pos = 1;
  return co_trc_fn_.ret(TR_STORE_DONE);
}

namespace {

// What a code of the get/store service makes of the Server Object; `msg`
// the message of a file failure.
uint16_t map_gs(CO_CTX ctx, uint16_t rc, uint32_t msg, int position) {
  const char* name = tr_tws(ctx)->svr_name;
  switch (rc) {
    case GS_RC_OK: return TR_STORE_DONE;
    case GS_RC_FAILURE: return fail_with(ctx, msg, rc, name, TR_SENSE_STORE);
    case GS_RC_TOO_BIG: return fail_with(ctx, KVXTC102E, rc, name, TR_SENSE_NO_ROOM);
    // The partner's bytes, not this server's state: refused, never fatal.
    case GS_RC_BAD_ID:
    case GS_RC_NO_CONTENT:
    case GS_RC_MALFORMED:
      fail_with(ctx, KVXTC103E, rc, name, TR_SENSE_CONTENTS);
      return TR_STORE_UNACCEPTABLE;
    default: tu_internal_error(ctx, "tr_svr_obj", kModule, position);
  }
}

// The distribution must name this server, X'24F0F0F0'.
uint16_t check_server(CO_CTX ctx) {
  TU_TASK* t = tu_task(ctx);
  const uint8_t* e = t->entry_buf;
  char conn[17];
  tu_conn_name(ctx, t->conn, conn);
  if (!(bytes::load16le(e + SL_PRESENCE) & kNamesServer)) {
    co_log2(ctx, KVXTC163E, nullptr, CO_MSG_LOG, nullptr, "%s|%ld", conn, static_cast<long>(t->mu_id));
    tr_build_snacr(ctx, TR_SENSE_NO_SERVER, kNoServerPiece, 4, nullptr, 0, nullptr, 0);
    return TR_STORE_FAILED;
  }
  const uint16_t len = bytes::load16le(e + kServerName);
  if (len == sizeof kOwnServer && std::memcmp(e + kServerName + 4, kOwnServer, sizeof kOwnServer) == 0) return 0;
  co_log2(ctx, KVXTC191E, nullptr, CO_MSG_LOG, nullptr, "%s|%ld", conn, static_cast<long>(t->mu_id));
  tr_build_snacr(ctx, TR_SENSE_NO_SERVER, e + kServerName + 4, std::min<uint16_t>(len, 8), nullptr, 0, nullptr, 0);
  return TR_STORE_FAILED;
}

}  // namespace

uint16_t tr_svr_obj_start(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  TU_TASK* t = tu_task(ctx);
  TR_TWS* w = tr_tws(ctx);
  uint8_t* e = t->entry_buf;
  if (uint16_t rc = check_server(ctx)) return co_trc_fn_.ret(rc);
  if (w->svr_writing) tu_internal_error(ctx, "tr_svr_obj_start", kModule, 3);
  bool obtained = false;
  const bool svr_new = !use_registered(ctx, SL_SERVER_OBJ, w->svr_name);
  if (svr_new) {
    if (continuing(ctx)) return co_trc_fn_.ret(refuse_restart(ctx, KVXTC104E));
    new_ufid(ctx, SL_SERVER_OBJ, "svo", w->svr_name);
    mark(e, SL_LLID_SERVER, 0);
    obtained = true;
    // A new Server Object never reuses an old data object.
    if (has_ufid(e, SL_DATA_OBJ)) {
      const FS_UFID old = ufid_at(e, SL_DATA_OBJ);
      db_ufid_dec_use(ctx, &old, nullptr, nullptr);
      put_ufid(e, SL_DATA_OBJ, {kNoByte, kNoByte, kNoByte});
    }
  }
  const bool data_new = !use_registered(ctx, SL_DATA_OBJ, nullptr);
  if (data_new) {
    new_ufid(ctx, SL_DATA_OBJ, "sdf", nullptr);
    obtained = true;
  }
  if (obtained) rewrite_entry(ctx);
  if (svr_new) add_use(ctx, SL_SERVER_OBJ);
  if (data_new) add_use(ctx, SL_DATA_OBJ);
  const FS_UFID svr = ufid_at(e, SL_SERVER_OBJ), data = ufid_at(e, SL_DATA_OBJ);
  uint8_t stamp[8] = {};
  std::memcpy(stamp, &t->loaded_togen, std::min(sizeof stamp, sizeof t->loaded_togen));
  const uint32_t position = w->mu_kind == TR_MU_DCMU ? w->prs.restart_pos : 1;
  const uint16_t rc = gs_init_write(ctx, t->gs_session, position, &svr, &data, stamp);
  switch (rc) {
    case GS_RC_OK: w->svr_writing = 1; return co_trc_fn_.ret(tr_svr_obj_write(ctx, 4));
    case GS_RC_FAILURE: return co_trc_fn_.ret(fail_with(ctx, KVXTC097E, rc, w->svr_name, TR_SENSE_STORE));
    case GS_RC_NOT_FOUND:
      co_log2(ctx, KVXTC105E, nullptr, CO_MSG_LOG, nullptr, "%s", w->svr_name);
      return co_trc_fn_.ret(fail(ctx, TR_SENSE_NOT_FOUND));
    case GS_RC_RESTART: return co_trc_fn_.ret(refuse_restart(ctx, KVXTC104E));
    default: tu_internal_error(ctx, "tr_svr_obj_start", kModule, 4);
  }
}

uint16_t tr_svr_obj_write(CO_CTX ctx, uint16_t offset) {
  CO_TRACE_FUNCTION(ctx);
  TU_TASK* t = tu_task(ctx);
  if (t->conv_len <= offset) return co_trc_fn_.ret(TR_STORE_DONE);
  const FS_UFID svr = ufid_at(t->entry_buf, SL_SERVER_OBJ), data = ufid_at(t->entry_buf, SL_DATA_OBJ);
  const uint16_t rc =
      gs_write(ctx, t->gs_session, t->conv_buf + offset, static_cast<uint16_t>(t->conv_len - offset), &svr, &data);
  return co_trc_fn_.ret(map_gs(ctx, rc, KVXTC098E, 5));
}

uint16_t tr_svr_obj_end(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  TU_TASK* t = tu_task(ctx);
  TR_TWS* w = tr_tws(ctx);
  const FS_UFID svr = ufid_at(t->entry_buf, SL_SERVER_OBJ), data = ufid_at(t->entry_buf, SL_DATA_OBJ);
  const uint16_t rc = gs_term_write(ctx, t->gs_session, 1, &svr, &data);
  w->svr_writing = 0;
  const uint16_t result = map_gs(ctx, rc, KVXTC099E, 6);
  if (result != TR_STORE_DONE) return co_trc_fn_.ret(result);
  bytes::store32le(t->entry_buf + SL_LAST_BYTE, kNoByte);
  rewrite_entry(ctx);
  w->prs.restart_pos = 1;
  return co_trc_fn_.ret(TR_STORE_DONE);
}

// The pending-request check and the two-part fetch (uc_pending.h).
//
// The pending-request check: three 'LS' lists, one per kind
// of request record that can still name the target, each asked for its
// first few records. The first list that holds a record decides. A list
// whose answer says more records follow is closed before the check goes
// on, so that no list stays open on the server.
//
// Filter bytes of a request list (block offsets; the selection area starts
// at 28): 28 user[16]  44 origin[64]  108 sequence u32  112 recursion u16
// 116 subrequest[16]  132 server[64]  196 target[64]  260 five u32 date and
// time bounds  280 status u16  282 error level u16  284 request type u16
// 286 object name[256]  542 application id[64]. "*" and the open bounds
// match anything.
#include "mora/uc/uc_pending.h"

#include <string_view>

#include "mora/cc/cc_rbsend.h"
#include "mora/cc/cc_transfer.h"
#include "mora/co/bytes.h"
#include "mora/co/co_rc.h"
#include "mora/co/trace.h"
#include "mora/db/db_rc.h"
#include "mora/db/kvxdb.h"
#include "mora/rb/rb_api.h"
#include "mora/rb/rb_lists.h"
#include "mora/uc/kvxuc.h"
#include "mora/uc/uc_buffer.h"
#include "mora/uc/uc_local.h"
#include "mora/uc/uc_proftab.h"
#include "mora/uc/uc_workfile.h"

namespace {

namespace bytes = co::bytes;

constexpr uint16_t kListLen = 29696;
constexpr uint16_t kListFirst = 1, kListClose = 4;

enum class NameAt { origin, server, target };

struct PendingList {
  uint16_t type;
  uint16_t size;
  uint16_t wanted;
  NameAt name_at;
};
// Root requests of the target, server subrequests with the target as their
// server, target subrequests of the target.
constexpr PendingList kLists[] = {
    {DB_RQR, 4224, 6, NameAt::origin},
    {DB_RQD, 980, 25, NameAt::server},
    {DB_RQT, 2092, 12, NameAt::target},
};

void put_text(uint8_t* block, size_t offset, size_t width, std::string_view value) {
  bytes::field_put(reinterpret_cast<char*>(block) + offset, width, value);
}

void fill_list(uint8_t* block, const uint8_t* session, const PendingList& list, std::string_view target) {
  cc_rb_init(block, RB_LIST_ENTRIES, kListLen, session);
  bytes::store16le(block + RB_OFF_LIST_FLAGS, kListFirst);
  put_text(block, 28, 16, "*");
  bytes::store16le(block + 112, 0xFFFF);
  if (list.name_at == NameAt::origin) {
    put_text(block, 44, 64, target);
  } else {
    put_text(block, 44, 64, "*");
    put_text(block, 116, 16, "*");
    put_text(block, 132, 64, list.name_at == NameAt::server ? target : "*");
    if (list.name_at == NameAt::target) put_text(block, 196, 64, target);
  }
  const uint32_t bounds[] = {0, 0xFFFFFFFF, 0, 0xFFFFFFFF, 0};
  for (size_t i = 0; i < std::size(bounds); ++i) bytes::store32le(block + 260 + 4 * i, bounds[i]);
  bytes::store16le(block + 280, 224);
  put_text(block, 286, 256, "*");
  put_text(block, 542, 64, "*");
  bytes::store16le(block + RB_LS_COUNT, list.wanted);
  bytes::store16le(block + RB_LS_TYPE, list.type);
  bytes::store16le(block + RB_LS_ENTRY_LEN, list.size);
}

// A list that answered 0 is still open on the server, which keeps its
// state in one of the session's few list handles until it is closed.
void close_list(CO_CTX ctx, uint8_t* block) {
  bytes::store16le(block + RB_OFF_LIST_FLAGS, kListClose);
  bytes::store16le(block + RB_LS_COUNT, 0);
  const uint16_t rc = cc_send_rb(ctx, block);
  if (rc != 0 && rc != RB_NO_MORE)
    co_trc2(ctx, 3, TRC_UC, "uc_chk_pend_reqs", "closing the list answered rc=%hx", rc);
}

}  // namespace

uint16_t uc_chk_pend_reqs(CO_CTX ctx, const char* target, const uint8_t* session) {
  CO_TRACE_FUNCTION(ctx);
  uc_ver_reg(ctx);
  TaskBuffer memory(ctx, kListLen, "UC_PEND_REQS");
  auto* block = memory.get<uint8_t>();
  if (block == nullptr) return co_trc_fn_.quit(UC_ERR_NO_MEMORY);
  const std::string_view name = bytes::field_get(target, 64);
  for (const PendingList& list : kLists) {
    fill_list(block, session, list, name);
    const uint16_t rc = cc_send_rb(ctx, block);
    if (rc != 0 && rc != RB_NO_MORE && rc != DBE_BAD_SELECTION) return co_trc_fn_.quit(rc);
    const bool found = bytes::load16le(block + RB_LS_COUNT) != 0;
    if (rc == 0) close_list(ctx, block);
    if (found) return co_trc_fn_.ret(UC_ERR_CONT);
  }
  return co_trc_fn_.ret(0);
}

uint16_t uc_get_all_cf(CO_CTX ctx, const dc_glob* glob, const uint8_t* session, char* first, char* second,
                       uint16_t extend, uint16_t* status) {
  CO_TRACE_FUNCTION(ctx);
  uc_ver_reg(ctx);
  // The files are the caller's whatever comes: each name is handed over as
  // soon as its file exists.
  WorkFile one(ctx), two(ctx);
  if (uint16_t rc = one.make()) {
    co_trc2(ctx, 5, TRC_UC, "uc_get_all_cf", "Error getting temporary filename 1; rc = %hx", rc);
    return co_trc_fn_.quit(rc);
  }
  one.keep();
  bytes::field_put(first, UC_WORK_NAME_LEN, one.path());
  if (uint16_t rc = two.make()) {
    co_trc2(ctx, 5, TRC_UC, "uc_get_all_cf", "Error getting temporary filename 2 ; rc = %hx", rc);
    return co_trc_fn_.quit(rc);
  }
  two.keep();
  bytes::field_put(second, UC_WORK_NAME_LEN, two.path());
  const uint16_t rc = cc_get_cf_parts(ctx, session, glob, first, second, extend, status);
  if (rc == CO_RC_FILE_NOT_FOUND) return co_trc_fn_.ret(UC_ERR_NOT_FOUND);
  if (rc == DBE_DISK_FULL) return co_trc_fn_.ret(UC_ERR_DISK_FULL);
  return co_trc_fn_.ret(rc);
}

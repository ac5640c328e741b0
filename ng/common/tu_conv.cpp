// The conversation layer's set-up and tear-down over CPI-C: allocating a
// conversation to the partner of the task's connection, accepting an
// incoming one and finding its connection, rejecting one that cannot be
// served, deallocating, the abnormal end at the task's exit, the side
// information of a connection for the router, and the names of CPI-C return
// codes for the log.
//
// Results are events of the sender's machines: 5 done, 28 allocation failed
// and the conversation not active (may be retried), 29 failed but still
// active (the caller deallocates with event 29), 67 incoming conversation
// not accepted.
//
// An incoming conversation belongs to the first CPI-C connection whose
// block for the task's direction names both its mode and its partner LU:
// the mode alone would let any LU that knows a mode name speak as that
// connection's partner.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "mora/co/log.h"
#include "mora/co/msg/tc.h"
#include "mora/co/trace.h"
#include "ng/common/tu.h"
#include "ng/common/tu_int.h"
#include "platform/cpic/cpic.h"

namespace {

// Runs CPI-C verbs in fixed sequences and turns their return codes into events; on a TCP
// connection the allocate, accept, reject and deallocate calls go to their tu_tcp_ counterparts
// instead. The task block carries the state from call to call: conv_id names the conversation,
// conv_active says whether one is still to be deallocated, and conn is set by a successful accept.
// A failed allocation also leaves its sense there, which the later deallocation reads.
// tu_cpic_startup has to come before the other verbs, and tu_dealloc_exit ends the use of CPI-C.
constexpr const char* kModule = "ng/mrxtucmn";
constexpr const char* kLocalTps[] = {"SNAD007", "SNAD008"};

struct RcName {
  int32_t rc;
  const char* name;
};
// tu_cpic_rc searches this table, and a code that is not in it is logged as its number. The WCPIC
// entries are results of WinCPICStartup, which tu_cpic_startup logs through the same lookup.
constexpr RcName kRcNames[] = {
    {0, "CM_OK"}, {1, "CM_ALLOCATE_FAILURE_NO_RETRY"}, {2, "CM_ALLOCATE_FAILURE_RETRY"},
    {3, "CM_CONVERSATION_TYPE_MISMATCH"}, {5, "CM_PIP_NOT_SPECIFIED_CORRECTLY"}, {6, "CM_SECURITY_NOT_VALID"},
    {7, "CM_SYNC_LVL_NOT_SUPPORTED_LU"}, {8, "CM_SYNC_LVL_NOT_SUPPORTED_PGM"}, {9, "CM_TPN_NOT_RECOGNIZED"},
    {10, "CM_TP_NOT_AVAILABLE_NO_RETRY"}, {11, "CM_TP_NOT_AVAILABLE_RETRY"}, {17, "CM_DEALLOCATED_ABEND"},
    {18, "CM_DEALLOCATED_NORMAL"}, {19, "CM_PARAMETER_ERROR"}, {20, "CM_PRODUCT_SPECIFIC_ERROR"},
    {21, "CM_PROGRAM_ERROR_NO_TRUNC"}, {22, "CM_PROGRAM_ERROR_PURGING"}, {23, "CM_PROGRAM_ERROR_TRUNC"},
    {24, "CM_PROGRAM_PARAMETER_CHECK"}, {25, "CM_PROGRAM_STATE_CHECK"}, {26, "CM_RESOURCE_FAILURE_NO_RETRY"},
    {27, "CM_RESOURCE_FAILURE_RETRY"}, {28, "CM_UNSUCCESSFUL"}, {30, "CM_DEALLOCATED_ABEND_SVC"},
    {31, "CM_DEALLOCATED_ABEND_TIMER"}, {32, "CM_SVC_ERROR_NO_TRUNC"}, {33, "CM_SVC_ERROR_PURGING"},
    {34, "CM_SVC_ERROR_TRUNC"}, {100, "CM_TAKE_BACKOUT"}, {130, "CM_DEALLOCATED_ABEND_BO"},
    {131, "CM_DEALLOCATED_ABEND_SVC_BO"}, {132, "CM_DEALLOCATED_ABEND_TIMER_BO"},
    {133, "CM_RESOURCE_FAIL_NO_RETRY_BO"}, {134, "CM_RESOURCE_FAILURE_RETRY_BO"}, {61440, "WCPICALREADY"},
    {61441, "WCPICINVALID"}, {61442, "WCPICCANCEL"}, {61443, "WCPICSYSNOTREADY"},
    {61444, "WCPICVERNOTSUPPORTED"},
};

TU_CONN& task_conn(CO_CTX ctx) {
  TU_TASK* t = tu_task(ctx);
  return t->ctl->conns[t->conn];
}

const unsigned char* id_of(CO_CTX ctx) { return tu_task(ctx)->conv_id; }

// Tells CPI-C which program names the task serves, so it has to run before an accept. The length
// passed is 7 for each name, so an addition to kLocalTps needs exactly seven characters.
void specify_local_tps() {
  for (const char* tp : kLocalTps) {
    const CM_INT32 len = 7;
    CM_INT32 rc = 0;
    cmsltp(reinterpret_cast<const unsigned char*>(tp), &len, &rc);
  }
}

// Accepts the waiting conversation (waiting when the accept is still
// incomplete): the code of the accept.
CM_INT32 accept_waiting(CO_CTX ctx, const char* function) {
  TU_TASK* t = tu_task(ctx);
  CM_INT32 rc = 0;
  // The accept writes the id of the new conversation into the task block, over the one that was
  // there.
  cmaccp(t->conv_id, &rc);
  if (rc == CM_OPERATION_INCOMPLETE) {
    co_trc2(ctx, 3, TRC_TC, function, "Waiting for acceptance...");
    CM_INT32 conv_rc = 0;
    // CMWAIT yields two codes, rc for the wait itself and conv_rc for the accept it waited for.
    // The accept's code counts only when the wait worked; otherwise the wait's own code is
    // returned.
    cmwait(t->conv_id, &conv_rc, &rc);
    if (rc == CM_OK) rc = conv_rc;
  }
  return rc;
}

void log_accept_failure(CO_CTX ctx, CM_INT32 rc) {
  tu_log_verb(ctx, "CMACCP", rc, "");
  if (rc == CM_PROGRAM_STATE_CHECK) co_log2(ctx, KVXTC118W, nullptr, CO_MSG_LOG, nullptr, nullptr);
}

// Set_Deallocate_Type and Deallocate: the code of the Deallocate.
CM_INT32 deallocate(CO_CTX ctx, CM_INT32 type, const char* conn_name, bool log) {
  CM_INT32 rc = 0;
  cmsdt(id_of(ctx), &type, &rc);
  if (rc != CM_OK && log) tu_log_verb(ctx, "CMSDT", rc, conn_name);
  cmdeal(id_of(ctx), &rc);
  if (rc != CM_OK && log) tu_log_verb(ctx, "CMDEAL", rc, conn_name);
  return rc;
}

// The LU and mode names of a conversation, in cleared fields of 18 and 9
// bytes: false when an extract failed (logged).
bool extract_names(CO_CTX ctx, const char* function, const char* conn_name, char lu[18], char mode[9]) {
  CM_INT32 len = 0, rc = 0;
  // The extracts return a length and no terminating zero, so the cleared byte after the longest
  // name (17 for the LU, 8 for the mode) is what ends the string for the traces and for
  // find_partner.
  std::memset(lu, 0, 18);
  cmepln(id_of(ctx), reinterpret_cast<unsigned char*>(lu), &len, &rc);
  if (rc != CM_OK) {
    tu_log_verb(ctx, "CMEPLN", rc, conn_name);
    return false;
  }
  if (len > 17) tu_internal_error(ctx, function, kModule, 3);
  std::memset(mode, 0, 9);
  cmemn(id_of(ctx), reinterpret_cast<unsigned char*>(mode), &len, &rc);
  if (rc != CM_OK) {
    tu_log_verb(ctx, "CMEMN", rc, conn_name);
    return false;
  }
  if (len > 8) tu_internal_error(ctx, function, kModule, 4);
  return true;
}

// The first CPI-C connection whose block for `dir` names this partner LU
// and mode, or -1.
int find_partner(CO_CTX ctx, const char* lu, const char* mode) {
  TU_TASK* t = tu_task(ctx);
  for (uint16_t i = 0; i < t->ctl->conns_in_use && i < TU_MAX_CONNS; ++i) {
    const TU_CONN& c = t->ctl->conns[i];
    if (c.network_type != 1) continue;
    const TU_CPIC_INFO& b = c.proto.cpic[t->dir];
    // The copies are one zero byte longer than the longest name, since %s in the traces needs an
    // end that a full-width field does not have.
    char block_lu[18] = {};
    std::memcpy(block_lu, b.partner_lu, sizeof b.partner_lu);
    char block_mode[9] = {};
    std::memcpy(block_mode, b.mode, sizeof b.mode);
    co_trc2(ctx, 3, TRC_TC, "tu_accept_conv", "compare lu_name: <%s>, lu_alias:<%s>", lu, block_lu);
    co_trc2(ctx, 3, TRC_TC, "tu_accept_conv", "compare mode_name: rx<%s>, cf<%s>", mode, block_mode);
    // The limits are the full name lengths, so a prefix does not match: LU1 and LU10 differ at the
    // fourth character. If connections 2 and 5 name the same pair, 2 is returned.
    if (std::strncmp(mode, b.mode, 8) == 0 && std::strncmp(lu, b.partner_lu, 17) == 0) return i;
  }
  return -1;
}

}  // namespace

const char* tu_cpic_rc(int32_t rc) {
  for (const RcName& n : kRcNames)
    if (n.rc == rc) return n.name;
  // One buffer for the process: the next unknown code overwrites it.
  static char unknown[16];
  std::snprintf(unknown, sizeof unknown, "%ld", static_cast<long>(rc));
  return unknown;
}

// For a product-specific error the detail is in errno, which is logged in place of the code's
// name. Call this right after the failed verb, before another call can change errno.
void tu_log_verb(CO_CTX ctx, const char* verb, int32_t rc, const char* conn_name) {
  if (rc == CM_PRODUCT_SPECIFIC_ERROR) {
    co_log2(ctx, KVXTC204E, nullptr, CO_MSG_LOG, nullptr, "%s|%d|%s", verb, errno, conn_name);
  } else {
    co_log2(ctx, KVXTC124E, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%s", verb, tu_cpic_rc(rc), conn_name);
  }
}

// Each direction has its own field and semaphore, so a failed allocation for sending leaves the
// receive side's hold time as it was.
void tu_set_alloc_hold(CO_CTX ctx) {
  TU_TASK* t = tu_task(ctx);
  tu_sem_take(ctx, t->dir_sems[t->dir], "tu_set_alloc_hold");
  TU_CONN& c = t->ctl->conns[t->conn];
  (t->dir == TU_SEND ? c.send_alloc_hold : c.rcv_alloc_hold) = tu_now(ctx);
  tu_sem_give(ctx, t->dir_sems[t->dir], "tu_set_alloc_hold");
}

bool tu_cpic_startup(CO_CTX ctx) {
  uint8_t data[64] = {};
  const int rc = WinCPICStartup(kCpicVersion, &data);
  if (rc != 0) co_log2(ctx, KVXTC124E, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%s", "WinCPICStartup", tu_cpic_rc(rc), "");
  return rc == 0;
}

uint16_t tu_allocate_conv(CO_CTX ctx) {
  if (tu_is_tcp(ctx)) return tu_tcp_allocate_conv(ctx);
  CO_TRACE_FUNCTION(ctx);
  TU_TASK* t = tu_task(ctx);
  // CMINIT overwrites conv_id, which would lose the only handle to a conversation that is still
  // active.
  if (t->conv_active != 0) tu_internal_error(ctx, "tu_allocate_conv", kModule, 1);
  TU_CONN& c = task_conn(ctx);
  if (c.network_type != 1) tu_internal_error(ctx, "tu_allocate_conv", kModule, 2);
  char name[17];
  tu_conn_name(ctx, t->conn, name);
  uint16_t result = TU_EV_ALLOC_FAILURE;
  unsigned char dest[9] = {};
  std::memcpy(dest, c.proto.cpic[t->dir].sym_dest, 8);
  co_trc2(ctx, 3, TRC_TC, "tu_allocate_conv", "Destination name = %s", dest);
  CM_INT32 rc = 0;
  // verb is renewed before each call, so the one failure branch at the end can log whichever step
  // went wrong.
  const char* verb = "CMINIT";
  cminit(t->conv_id, dest, &rc);
  if (rc == CM_OK) {
    // From here a conversation exists locally although nothing has been sent. A failure in a later
    // step therefore returns TU_EV_DEALLOC_ABEND, and the caller has to deallocate.
    t->conv_active = 1;
    result = TU_EV_DEALLOC_ABEND;
    const CM_INT32 basic = CM_BASIC_CONVERSATION;
    verb = "CMSCT";
    cmsct(t->conv_id, &basic, &rc);
  }
  if (rc == CM_OK) {
    const CM_INT32 none = XC_SECURITY_NONE;
    verb = "CXSCST";
    xcscst(t->conv_id, &none, &rc);
  }
  if (rc == CM_OK) {
    verb = "CMALLC";
    cmallc(t->conv_id, &rc);
    if (rc == CM_OK) {
      result = TU_EV_OK;
    } else if (rc == CM_ALLOCATE_FAILURE_NO_RETRY || rc == CM_ALLOCATE_FAILURE_RETRY ||
               rc == CM_SYNC_LVL_NOT_SUPPORTED_LU) {
      // With these three codes no conversation came into being, so the flag is cleared and the
      // caller may retry without deallocating. Another code, such as CM_PARAMETER_ERROR, keeps
      // conv_active at 1 and the result at TU_EV_DEALLOC_ABEND.
      result = TU_EV_ALLOC_FAILURE;
      t->conv_active = 0;
    }
    if (rc == CM_PARAMETER_ERROR)
      co_log2(ctx, KVXTC162E, nullptr, CO_MSG_LOG, nullptr, "%s|%hu|%s", dest, t->dir, name);
  }
  if (rc == CM_OK) {
    // CPI-C may keep the allocation request in its send buffer; the flush sends it now instead of
    // with the first data.
    verb = "CMFLUS";
    cmflus(t->conv_id, &rc);
    if (rc != CM_OK) result = TU_EV_DEALLOC_ABEND;
  }
  if (rc != CM_OK) {
    tu_log_verb(ctx, verb, rc, name);
    // tu_dealloc_conv tests this value to accept a parameter check from CMDEAL. The message below
    // shows it in two halves: 0x12345678 becomes 1234 and 5678.
    t->sense = TU_SENSE_ALLOC_FAILURE;
    t->rpt_info_len = 0;
    tu_set_alloc_hold(ctx);
    co_log2(ctx, KVXTC122E, nullptr, CO_MSG_LOG, nullptr, "%s|%04hx|%04hx", name,
            static_cast<uint16_t>(t->sense >> 16), static_cast<uint16_t>(t->sense));
  } else {
    co_log2(ctx, KVXTC121I, nullptr, CO_MSG_LOG, nullptr, "%s", name);
  }
  return co_trc_fn_.ret(result);
}

uint16_t tu_accept_conv(CO_CTX ctx) {
  if (tu_is_tcp(ctx)) return tu_tcp_accept_conv(ctx);
  CO_TRACE_FUNCTION(ctx);
  TU_TASK* t = tu_task(ctx);
  if (t->conv_active != 0) tu_internal_error(ctx, "tu_accept_conv", kModule, 5);
  uint16_t result = TU_EV_NOT_ACCEPTED;
  co_trc2(ctx, 3, TRC_TC, "tu_accept_conv", "CPI-C Specify_Local_TP_Name...");
  specify_local_tps();
  const CM_INT32 rc = accept_waiting(ctx, "tu_accept_conv");
  if (rc != CM_OK) {
    log_accept_failure(ctx, rc);
    return co_trc_fn_.ret(result);
  }
  t->conv_active = 1;
  // Serves here only as a mark for accepted but not matched to a connection. The last block turns
  // it into TU_EV_NOT_ACCEPTED, so the caller sees either that or TU_EV_OK.
  result = TU_EV_DEALLOC_ABEND;
  const uint8_t* id = t->conv_id;
  co_trc2(ctx, 3, TRC_TC, "tu_accept_conv", "conv id = %2.2x%2.2x%2.2x%2.2x%2.2x%2.2x%2.2x%2.2x", id[0], id[1],
          id[2], id[3], id[4], id[5], id[6], id[7]);
  char lu[18], mode[9];
  if (extract_names(ctx, "tu_accept_conv", "", lu, mode)) {
    const int i = find_partner(ctx, lu, mode);
    if (i >= 0) {
      // The task changes its connection only on a match; after a refusal t->conn still has its
      // earlier value.
      t->conn = static_cast<uint16_t>(i);
      char name[17];
      co_log2(ctx, KVXTC119I, nullptr, CO_MSG_LOG, nullptr, "%s", tu_conn_name(ctx, t->conn, name));
      result = TU_EV_OK;
    } else {
      co_log2(ctx, KVXTC120E, nullptr, CO_MSG_LOG, nullptr, "%s|%s", lu, mode);
    }
  }
  if (result == TU_EV_DEALLOC_ABEND) {
    // Cleared without looking at the code of the deallocation: the task counts the conversation as
    // gone whatever CMDEAL answers.
    t->conv_active = 0;
    result = TU_EV_NOT_ACCEPTED;
    deallocate(ctx, CM_DEALLOCATE_ABEND, "", true);
  }
  return co_trc_fn_.ret(result);
}

// Over CPI-C the conversation is accepted only to be ended with an abend, and answer is used on
// TCP alone. The accept replaces conv_id while conv_active stays untouched, so the task must not
// hold a conversation it still needs.
void tu_reject_conv(CO_CTX ctx, uint16_t answer) {
  if (tu_is_tcp(ctx)) return tu_tcp_reject_conv(ctx, answer);
  CO_TRACE_FUNCTION(ctx);
  co_trc2(ctx, 3, TRC_TC, "tu_reject_conv", "Specifying TP names...");
  specify_local_tps();
  const CM_INT32 rc = accept_waiting(ctx, "tu_reject_conv");
  if (rc != CM_OK) {
    log_accept_failure(ctx, rc);
  } else {
    deallocate(ctx, CM_DEALLOCATE_ABEND, "", true);
  }
  co_trc_fn_.ret(0);
}

// Follows the same sequence as tu_reject_conv, but logs neither a failed accept nor a failed
// deallocation.
void tu_accept_exit(CO_CTX ctx) {
  if (tu_is_tcp(ctx)) return tu_tcp_close_exit(ctx);
  specify_local_tps();
  if (accept_waiting(ctx, "tu_accept_exit") == CM_OK) deallocate(ctx, CM_DEALLOCATE_ABEND, "", false);
}

uint16_t tu_dealloc_conv(CO_CTX ctx, uint16_t event) {
  if (tu_is_tcp(ctx)) return tu_tcp_dealloc_conv(ctx, event);
  CO_TRACE_FUNCTION(ctx);
  TU_TASK* t = tu_task(ctx);
  // An idle end is allowed only with nothing pending. The test stands first because the branches
  // below reset the pending event.
  if (event == TU_EV_IDLE_END && t->pending_rcv_event != TU_EV_OK)
    tu_internal_error(ctx, "tu_dealloc_conv", kModule, 6);
  // The partner's normal end takes the place of the deallocation, so no CMDEAL is issued. The
  // return comes before the conv_active test, which would raise an internal error if the flag were
  // already clear.
  if (t->pending_rcv_event == TU_EV_DEALLOC_NORMAL) {
    co_trc2(ctx, 3, TRC_TC, "tu_dealloc_conv", "pending receive event is DEALLOC_NORMAL - deallocate omitted");
    t->pending_rcv_event = TU_EV_OK;
    return co_trc_fn_.ret(TU_EV_OK);
  }
  // A pending change of direction is dropped and the deallocation goes on; a different pending
  // event fails the test further down.
  if (t->pending_rcv_event == TU_EV_CHANGE_DIRECTION) {
    co_trc2(ctx, 3, TRC_TC, "tu_dealloc_conv", "pending receive event is CHANGE_DIRN");
    t->pending_rcv_event = TU_EV_OK;
  }
  if (t->conv_active == 0 && t->exit_in_progress == 0) tu_internal_error(ctx, "tu_dealloc_conv", kModule, 7);
  if (t->pending_rcv_event != TU_EV_OK) tu_internal_error(ctx, "tu_dealloc_conv", kModule, 8);
  if (event != TU_EV_DEALLOC_ABEND && event != TU_EV_IDLE_END) tu_internal_error(ctx, "tu_dealloc_conv", kModule, 9);
  char name[17];
  tu_conn_name(ctx, t->conn, name);
  // The abend type ends the conversation abnormally, while the flush type first sends what is
  // still buffered and then ends it normally.
  const CM_INT32 rc =
      deallocate(ctx, event == TU_EV_DEALLOC_ABEND ? CM_DEALLOCATE_ABEND : CM_DEALLOCATE_FLUSH, name, true);
  if (rc == CM_OK) co_log2(ctx, KVXTC123I, nullptr, CO_MSG_LOG, nullptr, "%s", name);
  // A product-specific error counts as ended too. Other failures, such as CM_PROGRAM_STATE_CHECK,
  // leave conv_active set and go to tu_shutdown. The event returned is TU_EV_OK even then, so a
  // failure shows in the log and not in the result.
  if (rc == CM_OK || rc == CM_PRODUCT_SPECIFIC_ERROR) {
    t->conv_active = 0;
  } else if (rc == CM_PROGRAM_PARAMETER_CHECK && t->sense == TU_SENSE_ALLOC_FAILURE) {
    t->conv_active = 0;  // the allocation had failed: no conversation is left
  } else {
    tu_shutdown(ctx);
  }
  return co_trc_fn_.ret(TU_EV_OK);
}

void tu_dealloc_exit(CO_CTX ctx) {
  if (tu_is_tcp(ctx)) return tu_tcp_close_exit(ctx);
  CO_TRACE_FUNCTION(ctx);
  TU_TASK* t = tu_task(ctx);
  // The abend is issued without testing conv_active, and its failure is not logged; only a
  // product-specific error leaves its errno in the trace.
  const CM_INT32 rc = deallocate(ctx, CM_DEALLOCATE_ABEND, "", false);
  if (rc == CM_PRODUCT_SPECIFIC_ERROR) co_trc2(ctx, 3, TRC_TC, "tu_dealloc_exit", "errno = %d", errno);
  if (rc == CM_OK || rc == CM_PRODUCT_SPECIFIC_ERROR) t->conv_active = 0;
  // The cleanup has to follow the deallocation, since it ends the use of CPI-C that
  // tu_cpic_startup began.
  if (!WinCPICCleanup()) co_log2(ctx, KVXTC124E, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%s", "WinCPICCleanup", "FALSE", "");
  co_trc_fn_.ret(0);
}

uint16_t tu_get_cpic_info(CO_CTX ctx, TU_CPIC_INFO* block, const char* conn_name) {
  CO_TRACE_FUNCTION(ctx);
  TU_TASK* t = tu_task(ctx);
  unsigned char dest[9] = {};
  std::memcpy(dest, block->sym_dest, 8);
  CM_INT32 rc = 0;
  // CMINIT loads the side information of the symbolic destination, so the LU and mode names can be
  // read without allocating or reaching the partner. It overwrites t->conv_id, so no conversation
  // may be in use.
  cminit(t->conv_id, dest, &rc);
  char lu[18], mode[9];
  if (rc != CM_OK) {
    tu_log_verb(ctx, "CMINIT", rc, conn_name);
  } else {
    // Cleared only once CMINIT has worked: a failed CMINIT leaves the block's old names in place,
    // a failed extract leaves both empty.
    std::memset(block->partner_lu, 0, sizeof block->partner_lu);
    std::memset(block->mode, 0, sizeof block->mode);
    if (extract_names(ctx, "tu_get_cpic_info", conn_name, lu, mode)) {
      std::memcpy(block->mode, mode, sizeof block->mode);
      std::memcpy(block->partner_lu, lu, sizeof block->partner_lu);
      return co_trc_fn_.ret(0);
    }
  }
  co_log2(ctx, KVXTC152E, nullptr, CO_MSG_LOG, nullptr, "%s|%s", conn_name, dest);
  return co_trc_fn_.ret(1);
}

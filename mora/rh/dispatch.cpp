// The dispatcher of the request-block API server: rb_api_h checks the
// session of a block (rbh_init), calls the handler of its function code and
// fills the answer fields every block carries (return code, LAN-authorisation
// flag, log level).
//
// The function table below is the one place that knows the codes: each row
// gives the code, the name the API trace prints, the handler, and the least
// length the handler's block needs (a shorter block is answered
// RB_RC_SHORT_BLOCK before any field of it is read). A code the server knows
// but does not serve has no handler and is answered RB_RC_UNKNOWN.
//
// Invariants:
//  1. No block of a task without an open session (an 'ON' answered 0 and
//     not yet closed) reaches a handler other than rb_start_api.
//  2. The length field is never written.
//  3. The connection entry is freed after an 'OF' only once rb_stop_api has
//     run, so that what the session counted in is counted out.
#include <array>
#include <string>

#include "mora/co/croca.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/rb.h"
#include "mora/co/trace.h"
#include "mora/rh/list_entry.h"
#include "mora/rh/query_entry.h"
#include "mora/rh/rh_backlevel.h"
#include "mora/rh/rh_catalog.h"
#include "mora/rh/rh_int.h"
#include "mora/rh/rh_lists.h"
#include "mora/rh/rh_queues.h"
#include "mora/rh/rh_request.h"

namespace {

using rh::Handler;

struct Function {
  uint16_t code;
  char name[20];
  Handler handler;  // null: the code is known but not served
  uint16_t min_length;
};

constexpr uint16_t H = RB_COMMON_LEN;

// In the order of the server's name table; the end row names any other code.
constexpr Function kFunctions[] = {
    {rb_code('O', 'N'), "RB_START_API", rb_start_api, RB_START_API_LEN},
    {rb_code('O', 'F'), "RB_STOP_API", rb_stop_api, H},
    {rb_code('D', 'T'), "RB_DATE_TIME", rb_date_time, 40},
    {rb_code('L', 'E'), "RB_LIST_ENTRY", rb_list_entry, RB_LE_RECORDS},
    {rb_code('L', 'S'), "RB_LIST_ENTRIES", rb_list_entries, RB_LS_ENTRIES},
    {rb_code('Q', 'E'), "RB_QUERY_ENTRY", rb_query_entry, RB_QE_DATA},
    {rb_code('R', 'T'), "RB_REN_TARGET", rb_ren_target, 156},
    {rb_code('A', 'E'), "RB_ADD_ENTRY", rb_add_entry, 42},
    {rb_code('A', 'M'), "RB_ADD_MENTRY", rb_add_mentry, 36},
    {rb_code('D', 'E'), "RB_DELETE_ENTRY", rb_delete_entry, 188},
    {rb_code('C', 'F'), "RB_ACT_CONFIG", rb_act_config, H},
    {rb_code('M', 'C'), "RB_MANAGE_COMMS", rb_manage_comms, RB_MC_LEN},
    {rb_code('L', 'Q'), "RB_LIST_TCQ", rb_list_tcq, RB_LQ_ENTRIES},
    {rb_code('D', 'Q'), "RB_DISPLAY_TCQ", rb_display_tcq, RB_DQ_ENTRIES},
    {rb_code('M', 'Q'), "RB_MANAGE_TCQ", rb_manage_tcq, RB_MQ_LEN},
    {rb_code('A', 'C'), "RB_CAT", rb_cat, RB_CAT_LEN},
    {rb_code('D', 'C'), "RB_UNCAT", rb_uncat, RB_UNCAT_LEN},
    {rb_code('L', 'C'), "RB_LIST_CAT", rb_list_cat, RB_LIST_CAT_HEAD},
    {rb_code('Q', 'C'), "RB_MATCH_CAT", rb_match_cat, RB_MATCH_CAT_LEN},
    {rb_code('V', 'C'), "RB_VIEW_CAT", rb_view_cat, RB_VIEW_CAT_HEAD},
    {rb_code('C', 'C'), "RB_CHECK_CAT", rb_check_cat, RB_CHECK_CAT_LEN},
    {rb_code('Q', 'U'), "RB_QUERY_UNCAT", rb_query_uncat, RB_UNCAT_LEN},
    {rb_code('U', 'C'), "RB_COMMIT_CAT", rb_commit_cat, RB_CHECK_CAT_LEN},
    {rb_code('G', 'G'), "RB_GEN_GLOBAL", rb_gen_global, RB_CHECK_CAT_LEN},
    {rb_code('G', 'P'), "RB_GET_PREREQ", rb_get_prereq, RB_GP_ELEMENTS + RB_GP_ELEMENT_LEN},
    {rb_code('P', 'F'), "RB_PUT_TO_SRV", rb_put_to_srv, RB_PUT_HEAD},
    {rb_code('G', 'F'), "RB_GET_FROM_SRV", rb_get_from_srv, RB_GET_HEAD},
    {rb_code('D', 'F'), "RB_DEL_FROM_SRV", rb_del_from_srv, RB_DEL_LEN},
    {rb_code('S', 'R'), "RB_SCHED_REQUEST", rb_sched_request, RB_SR_MIN_LEN},
    {rb_code('L', 'R'), "RB_LIST_REQUEST", rb_list_request, H},
    {rb_code('D', 'R'), "RB_DEL_REQUEST", nullptr, H},
    {rb_code('L', 'H'), "RB_LIST_RH_QUEUE", rb_list_rh_queue, RB_LH_ENTRIES},
    {rb_code('U', 'A'), "RB_UPDATE_AUTH", rb_update_auth, 170},
    {rb_code('R', 'R'), "RB_RCV_REQUEST", rb_rcv_request, RB_RR_ENTRY},
    {rb_code('P', 'R'), "RB_PUT_CM_REPORT", rb_put_cm_report, RB_PR_MIN_LEN},
    {rb_code('T', 'R'), "RB_API_TRACE_CTL", rb_api_trace_ctl, 98},
    {rb_code('L', 'M'), "RB_LOG_MESSAGE", rb_log_message, 200},
    {rb_code('Q', 'M'), "RB_QUERY_LOG", rb_query_log, 92},
    {rb_code('I', 'A'), "RB_ISSUE_ACCEPT", nullptr, H},
    {rb_code('H', 'L'), "RB_API_HOLD_CTL", rb_api_hold_ctl, 94},
    {rb_code('P', 'S'), "RB_PURGE_REQUEST", rb_purge_req, RB_COMMON_LEN + 88},
    {rb_code('S', 'K'), "RB_UPDATE_SK6000", nullptr, H},
    {rb_code('P', 'W'), "RB_CHECK_PWD", rb_check_pwd, RB_CHECK_PWD_LEN},
    {rb_code('L', 'D'), "RB_LIST_DYNENTRIES", rb_list_dynentries, RB_LS_ENTRIES + 64},
    {rb_code('G', 'L'), "RB_GET_CAT_LOC", rb_get_cat_loc, RB_MATCH_CAT_LEN},
    {0, "Unknown command", nullptr, H},
};
static_assert(std::size(kFunctions) == 46);

const Function& function_of(uint16_t code) {
  for (const Function& f : kFunctions)
    if (f.code == code) return f;
  return kFunctions[std::size(kFunctions) - 1];
}

// Codes a session may send before its passwords are proved. 'LM' is not
// one of them: it writes the client's text into the server's log, which a
// client that has proven nothing must not reach.
bool before_proof(uint16_t code, uint16_t kind) {
  if (code == RB_CHECK_PWD || code == RB_STOP_API) return true;
  // An agent-like session proves its target before it asks for work.
  return code == RB_RCV_REQUEST && !rh::agent_like(kind);
}

uint16_t init_start(CO_CTX ctx) {
  rh_ver_reg(ctx);
  TCB* tcb = co_tcb(ctx);
  if (!tcb->rbh_conn) {
    tcb->rbh_conn = co_malloc(ctx, sizeof(RBH_CONN), CO_TSKMEM, "RBH_CONN");
    if (!tcb->rbh_conn) {
      co_log2(ctx, KVXRB003E, nullptr, CO_MSG_LOG, nullptr, "%d", 0);
      return RB_RC_NO_MEMORY;
    }
  }
  RBH_CONN* conn = rbh_conn(ctx);
  if (!conn->sema4) {
    CO_SEM_REC* sem = nullptr;
    if (uint16_t rc = rh::open_sema4(ctx, &sem); rc != 0) {
      co_log2(ctx, KVXRB006E, nullptr, CO_MSG_LOG, nullptr, "%hx", rc);
      return RB_RC_INTERNAL;
    }
    conn->sema4 = 1;
  }
  if (!tcb->rbh_cntl)
    if (uint16_t rc = rbh_cntl_init(ctx); rc != 0) return rc;
  conn->corr_file = -1;
  conn->list_sema4 = -1;
  return 0;
}

uint16_t init_other(CO_CTX ctx, const rh::Block& b) {
  const RBH_CONN* conn = rbh_conn(ctx);
  // A task whose last 'ON' failed keeps its entry but has no session.
  if (!conn || conn->handle == 0) {
    co_log2(ctx, KVXRB007E, nullptr, CO_MSG_LOG, nullptr, "%s", rh::stored_code(b.code()).c_str());
    return RB_RC_NO_SESSION;
  }
  const std::string target = rh::field(conn->target);
  if (b.u32(RB_OFF_HANDLE) != conn->handle) {
    co_log2(ctx, KVXRB005E, nullptr, CO_MSG_LOG, nullptr, "%s", target.c_str());
    return RB_RC_HANDLE;
  }
  const RBH_TASK_FLAGS f = rbh_task_flags(ctx);
  if (!before_proof(b.code(), conn->client_kind)) {
    if (!f.user_ok) {
      co_log2(ctx, KVXRB137E, nullptr, CO_MSG_LOG, nullptr, "%s", rh::field(conn->user).c_str());
      return RB_RC_USER_PWD;
    }
    if (!f.target_ok) {
      co_log2(ctx, KVXRB138E, nullptr, CO_MSG_LOG, nullptr, "%s", target.c_str());
      return RB_RC_TARGET_PWD;
    }
  }
  // The rights of a session that has still to prove a password come with
  // the proof: nothing of its user is read before.
  if ((rh::target_gen(ctx) != conn->trg_gen || rh::user_gen(ctx) != conn->usr_gen) && f.user_ok && f.target_ok)
    return rbh_user_auth(ctx, b.data(), nullptr, nullptr);
  return 0;
}

uint16_t dispatch(CO_CTX ctx, rh::Block& b) {
  const Function& f = function_of(b.code());
  if (!f.handler) {
    co_trc2(ctx, 2, TRC_RB, "rb_api_h", "Unknown command");
    const RBH_CONN* conn = rbh_conn(ctx);
    co_log2(ctx, KVXRB004E, nullptr, CO_MSG_LOG, nullptr, "%s|%s", rh::stored_code(b.code()).c_str(),
            conn ? rh::field(conn->target).c_str() : "");
    return RB_RC_UNKNOWN;
  }
  if (!b.holds(f.min_length)) return RB_RC_SHORT_BLOCK;
  return f.handler(ctx, b.data());
}

bool traced(CO_CTX ctx) {
  const RBH_CONN* conn = rbh_conn(ctx);
  return conn && conn->api_trace;
}

}  // namespace

const char* rh::function_name(uint16_t code) { return function_of(code).name; }

uint16_t rbh_cntl_init(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  RBH_CNTL* area = rh::cntl(ctx);
  co_tcb(ctx)->rbh_cntl = area;
  if (area->initialized) return co_trc_fn_.ret(0);
  rh::Sema4Hold hold(ctx);
  if (hold.rc() != 0) return co_trc_fn_.ret(RB_RC_INTERNAL);
  area->initialized = 1;
  return co_trc_fn_.ret(0);
}

uint16_t rbh_init(CO_CTX ctx, void* block) {
  CO_TRACE_FUNCTION(ctx);
  rh::Block b(block);
  return co_trc_fn_.ret(b.code() == RB_START_API ? init_start(ctx) : init_other(ctx, b));
}

uint16_t rb_api_h(CO_CTX ctx, void* block) {
  CO_TRACE_FUNCTION(ctx);
  rh::Block b(block);
  // A block without room for its own header gets no answer fields.
  if (!b.holds(RB_COMMON_LEN)) return co_trc_fn_.ret(RB_RC_SHORT_BLOCK);
  const uint16_t code = b.code();
  if (code == RB_START_API) co_trc2(ctx, 2, TRC_RB, "rb_api_h", "RB-API level %u", b.u32(RB_ON_LEVEL));

  uint16_t rc = rbh_init(ctx, block);
  const bool session_checked = rc == 0;
  if (session_checked) {
    rh::checked_block(ctx, b);
    b.put16(RB_OFF_SEND_LENGTH, static_cast<uint16_t>(b.size()));
    rc = dispatch(ctx, b);
  }
  b.put16(RB_OFF_RC, rc);
  rh::answered_block(ctx, b, code, session_checked);
  return co_trc_fn_.ret(rc);
}

void rh::checked_block(CO_CTX ctx, const Block& b) {
  const RBH_CONN* conn = rbh_conn(ctx);
  if (b.code() != RB_START_API && conn->client_kind == RB_CLIENT_AGENT && rbh_task_flags(ctx).target_ok)
    if (uint16_t st = rh::mark_agent_session(ctx, *conn, true, false); st != 0)
      co_trc2(ctx, 3, TRC_RB, "rb_api_h", "target status not updated, rc=%hx", st);
  if (traced(ctx)) rbh_trace(ctx, b.data(), RBH_TRACE_REQUEST);
}

void rh::answered_block(CO_CTX ctx, Block& b, uint16_t code, bool session_checked) {
  b.put8(RB_OFF_LAN_AUTH, static_cast<uint8_t>(rh::cfg(ctx).lan_auth));
  if (const RBH_CONN* conn = rbh_conn(ctx)) b.put16(RB_OFF_LOG_LEVEL, conn->log_level);
  if (traced(ctx)) rbh_trace(ctx, b.data(), RBH_TRACE_RESPONSE);
  if (code == RB_STOP_API && session_checked) {
    co_free_int(ctx, co_tcb(ctx)->rbh_conn, "rb_api_h");
    co_tcb(ctx)->rbh_conn = nullptr;
  }
}

rh::Handler rh::handler_of(uint16_t code, uint16_t* min_length) {
  const Function& f = function_of(code);
  *min_length = f.min_length;
  return f.handler;
}

// Intake of one entry of the request handler's input queue KVXRHIPT into
// the ordered queue KVXRHORD and the ordered list, and the check of its
// category and type.
//
// Every entry leaves the input queue exactly once: into the ordered queue
// (mr_add), through rq_build_and_route (an entry that cannot run here, or
// that finds the list full), or deleted (a category or type refused here).
// An entry that carries an address list was issued on another server (or
// is this server's own, come back): its RGN.REN addresses become this
// server's target names and, when it brought no request id of this system,
// it gets the one registered for its SNA correlator. An entry whose
// addresses or request id cannot be taken over goes to rq_build_and_route,
// which answers a request with an error report and removes what it cannot
// send on.
#include <cstring>

#include "mora/co/log.h"
#include "mora/co/msg/rq.h"
#include "mora/co/msg/sysquery.h"
#include "mora/co/trace.h"
#include "mora/co/vector.h"
#include "mora/rq/rhmn.h"
#include "mora/vl/kvxvl.h"

namespace {

constexpr uint32_t kSenseNoAddress = 0x80190002;
constexpr uint32_t kSenseNoReqid = 0x08380060;
constexpr uint32_t kSenseListFull = 0x08790001;

bool in(uint16_t v, uint16_t lo, uint16_t hi) { return v >= lo && v <= hi; }

bool accepted(uint16_t category, uint16_t type) {
  switch (category) {
    case QE_COMMAND:
      return type == Q_CANCEL_CMD || in(type, Q_RESCHED_CMD, Q_RESET_PLAN_CMD) || type == Q_ANY_TYPE;
    case QE_REQUEST:
      return in(type, 1, 5) || in(type, 8, 14) || in(type, 64, 66) || in(type, 71, 75) || type == 254 ||
             type == Q_ANY_TYPE;
    case QE_REPORT:
      return in(type, 17, 40) || type == Q_ANY_TYPE;
    default:
      return false;
  }
}

// The category's word from the message catalog ("command", ...).
void category_word(CO_CTX ctx, uint16_t category, char* word, size_t size) {
  uint16_t msg = category == QE_COMMAND ? KVXRQ154I : category == QE_REQUEST ? KVXRQ152I : KVXRQ153I;
  char line[CO_LOG_TEXT_MAX] = "";
  co_log2_notest(ctx, msg, line, CO_MSG_LOG, nullptr, nullptr);
  const char* body = std::strstr(line, ": ");
  std::snprintf(word, size, "%s", body ? body + 2 : line);
}

// Logs the arrival of an entry just placed in the ordered list.
void log_arrival(CO_CTX ctx, const QUEUE_ENTRY* entry) {
  char type_text[VL_REQ_STR_LEN] = "";
  vl_get_req_str(ctx, entry->type, type_text);
  if (entry->category == QE_COMMAND) {
    ::req_id named{};
    rq_reg_named(ctx, entry, &named);
    co_log2(ctx, KVXRQ146I, nullptr, CO_MSG_LOG, nullptr, "%s|%s", rhmn(ctx)->reqid_text, type_text);
  } else if (entry->category == QE_REQUEST) {
    co_log2(ctx, KVXRQ031I, nullptr, CO_MSG_LOG, nullptr, "%s", type_text);
  }
}

// Moves an accepted entry into the ordered queue and list.
void take_in(CO_CTX ctx, QUEUE_ENTRY* entry, uint16_t* removed) {
  RQ_TWS* tws = rq_tws(ctx);
  RHMN_FIELDS* f = rhmn(ctx);
  uint16_t recid = f->ipt_recid;
  uint16_t index = 0;
  uint16_t rc = mr_add(ctx, entry, tws->ipt_q, f->ipt_len, &recid, &index);
  if (rc == RQ_LIST_FULL) {
    co_log2(ctx, KVXRQ084E, nullptr, CO_MSG_LOG, nullptr, nullptr);
    rq_build_and_route(ctx, entry, kSenseListFull, f->ipt_recid, &f->ipt_len, removed, RQ_FROM_INPUT, 1);
    return;
  }
  if (rc != 0) {
    // The entry is in neither queue's care any more: nothing can go on.
    co_log2(ctx, KVXCO005E, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%d", "mrxrq", "mrxrqmn", 458);
    co_exit_immediate(CO_EXIT_FATAL);
  }
  log_arrival(ctx, entry);
}

// An entry of this server that came back to it: a request or command is
// dropped, a report is taken in.
void came_back(CO_CTX ctx, QUEUE_ENTRY* entry, uint16_t* removed) {
  if (entry->category != QE_COMMAND && entry->category != QE_REQUEST) return;
  char type_text[VL_REQ_STR_LEN] = "";
  vl_get_req_str(ctx, entry->type, type_text);
  co_log2(ctx, KVXRQ121E, nullptr, CO_MSG_LOG, nullptr, "%s", type_text);
  uint16_t rc = rq_delelt_ufid(ctx, rq_tws(ctx)->ipt_q, rhmn(ctx)->ipt_recid, entry);
  if (rc != 0) rq_log_and_abort(ctx, RHMN_PT_IPT_REMOVE, rc);
  *removed = 1;
}

// A report names the request it reports on by that request's id, which
// this system gave it (at the API server, or from its correlator at the
// intake of the server that issued it): it keeps it. Only entries that
// carry no id of this system are numbered from their correlator.
bool report_of_a_numbered_request(const QUEUE_ENTRY* entry) {
  const ::req_id& id = entry->req_id;
  return entry->category == QE_REPORT && id.user[0] != '\0' && id.server[0] != '\0' && id.seq_no != 0;
}

// Takes over the names and the request id of an entry issued elsewhere;
// what cannot be taken over goes to rq_build_and_route.
void take_over(CO_CTX ctx, QUEUE_ENTRY* entry, uint16_t* removed) {
  RHMN_FIELDS* f = rhmn(ctx);
  if ((rq_get_addr_flag(ctx, entry) & RQ_ADDR_ORIGIN) && entry->original_reqid != 0) {
    came_back(ctx, entry, removed);
    return;
  }
  if (trg_rr_to_names(ctx, entry) != 0) {
    rq_build_and_route(ctx, entry, kSenseNoAddress, f->ipt_recid, &f->ipt_len, removed, RQ_FROM_INPUT, 1);
    return;
  }
  if (entry->original_reqid != 0 || report_of_a_numbered_request(entry) || build_reqid(ctx, entry) == 0) return;
  co_log2(ctx, KVXRQ135E, nullptr, CO_MSG_LOG, nullptr, " %s|%4.4hu|%2.2hu|%2.2hu|%lu", entry->originator,
          entry->submitted.date.year, static_cast<uint16_t>(entry->submitted.date.month),
          static_cast<uint16_t>(entry->submitted.date.day), static_cast<unsigned long>(entry->sna_seq_no));
  rq_build_and_route(ctx, entry, kSenseNoReqid, f->ipt_recid, &f->ipt_len, removed, RQ_FROM_INPUT, 1);
}

}  // namespace

uint16_t rq_check_type_cat(CO_CTX ctx, const QUEUE_ENTRY* entry) {
  CO_TRACE_FUNCTION(ctx);
  const uint16_t category = entry->category, type = entry->type;
  if (accepted(category, type)) return co_trc_fn_.ret(1);
  if (category == QE_COMMAND || category == QE_REQUEST || category == QE_REPORT) {
    char word[64] = "";
    category_word(ctx, category, word, sizeof word);
    co_log2(ctx, KVXRQ151E, nullptr, CO_MSG_LOG, nullptr, "%s|%hu", word, type);
  } else {
    co_log2(ctx, KVXRQ134E, nullptr, CO_MSG_LOG, nullptr, "%hu", category);
  }
  return co_trc_fn_.ret(0);
}

void rq_intake(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  RQ_TWS* tws = rq_tws(ctx);
  RHMN_FIELDS* f = rhmn(ctx);
  auto* entry = reinterpret_cast<QUEUE_ENTRY*>(tws->first_entry);
  uint16_t removed = 0;
  if (co_v_struc_ptr(ctx, entry, f->ipt_len, V_ADDRESS_LIST)) take_over(ctx, entry, &removed);
  if (removed) return;
  if (rq_check_type_cat(ctx, entry)) {
    take_in(ctx, entry, &removed);
    return;
  }
  // Refused: deleted with its file-id uses released, as on every other path.
  uint16_t rc = rq_delelt_ufid(ctx, tws->ipt_q, f->ipt_recid, entry);
  if (rc != 0) rq_log_and_abort(ctx, RHMN_PT_IPT_REFUSED, rc);
}

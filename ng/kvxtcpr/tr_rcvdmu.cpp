// DS_RCV_RECEIVE_DMU (module mrxtrdmu): one DTMU, DCMU or DRMU, from its
// pre-parsed first segment to its end. The MU_ID handler decides whether
// the MU is taken; each further segment is received here and parsed; the
// parsed header becomes the distribution's secure-list element, linked to
// the MU_ID for a later restart; object segments go to the store; the
// suffix hands the MU to the router. Every error goes to the exception
// machine that fits it, which tells the sender.
//
//   1 --1021--> 2 MU_ID --1022--> 3 entry --2--> 4 parse
//   4 --1024 taken--> 13 stop check --42--> 5 receive --5--> 4 parse
//   4 --1025 header--> 11 server --1042--> 6 element added --9--> 13 ...
//   4 --1026..1033 objects--> 6 stored --9--> 13 ...
//   4 --1034 suffix--> 8 hand-over --1036--> 1 (44)
//   refusals of the first segment, errors during the MU: --> 9 (exception
//   machines) --> 1 (22, 51, 52, 55, 6 or 8); 13 --43--> 14 --> 1 (52)
//
// The caller holds the MU_ID's lock for the whole call.
#include <algorithm>
#include <cstring>

#include "mora/co/bytes.h"
#include "mora/co/file.h"
#include "mora/co/log.h"
#include "mora/co/msg/receiver.h"
#include "mora/co/msg/receiver_dmu.h"
#include "mora/co/msg/sender.h"
#include "mora/co/trace.h"
#include "ng/common/tu_int.h"
#include "ng/kvxtcpr/tr.h"

namespace {

namespace bytes = co::bytes;

// Runs one distribution MU through a table-driven machine: perform carries out the action of the
// matching row, and the code that action returns is the next input. The handlers work on one
// shared TU_TASK: entry_buf holds the header between parsing, check_server and add_element, while
// conv_buf holds the segment just received. Where an error needs a report, it is built before the
// input is returned that starts an exception machine. The run ends when a row leads back to state
// 1 and its action yields the result for the caller.
constexpr const char* kName = "DS_RCV_RECEIVE_DMU";
constexpr const char* kModule = "ng/mrxtrdmu";
constexpr uint32_t kSenseTerminating = 0x10180004, kSenseNoMuId = 0x10030000, kSensePartnerEnded = TU_SENSE_PROTOCOL;
// Inputs raised by the handlers here and matched only in kRows. A value has to be unique only
// within the state that reads it: kResynchRequired shares state 2 with the TR_MUID_ results,
// kEntryReady is the sole input of state 3.
enum : uint16_t { kResynchRequired = 47, kEntryReady = 2, kServerOk = 1042, kServerRefused = 1043 };
// kServerName is the offset of a two-byte length in the entry; the name itself starts four bytes
// further on, at 792. kServerNameMax limits only what goes into the report, not what is compared.
constexpr uint16_t kNamesServer = 2, kServerName = 788, kServerNameMax = 8;
constexpr uint8_t kOwnServer[4] = {0x24, 0xF0, 0xF0, 0xF0};

// Each row reads state, input, next state, action. With {4, TR_EV_TAKEN, 13, 39} a taken segment
// moves the machine to state 13 and runs stop_check; its TR_IN_NO_STOP then finds {13,
// TR_IN_NO_STOP, 5, 9}, which receives the next segment. A handler that returns a new code
// therefore needs a row in the state entered before it ran.
constexpr TU_FSM_ROW kRows[] = {
    {1, TR_IN_FIRST_DMU, 2, 1},
    {2, kResynchRequired, 9, 26},
    {2, TR_MUID_IN_TRANSIT, 1, 6},
    {2, TR_DMU_TERMINATING, 12, 5},
    {2, TR_MUID_SUSPENDED, 9, 22},
    {2, TR_MUID_NONE, 9, 25},
    {2, TR_MUID_DUPLICATE, 9, 24},
    {2, TR_MUID_TERMINATED, 9, 3},
    {2, TR_MUID_OUTSIDE, 9, 26},
    {2, TR_MUID_ACCEPTED, 3, 2},
    {2, TR_MUID_NOT_NEWER, 9, 5},
    {3, kEntryReady, 4, 7},
    {4, TR_EV_PROTOCOL_ERROR, 9, 8},
    {4, TR_EV_TAKEN, 13, 39},
    {4, TR_EV_HEADER_DONE, 11, 36},
    {4, TR_EV_AGENT_FIRST, 6, 28},
    {4, TR_EV_AGENT_MIDDLE, 6, 29},
    {4, TR_EV_AGENT_LAST, 6, 30},
    {4, TR_EV_AGENT_WHOLE, 6, 31},
    {4, TR_EV_SERVER_FIRST, 6, 32},
    {4, TR_EV_SERVER_MIDDLE, 6, 33},
    {4, TR_EV_SERVER_LAST, 6, 34},
    {4, TR_EV_SERVER_WHOLE, 6, 35},
    {4, TR_EV_SUFFIX, 8, 16},
    {5, TU_EV_OK, 4, 7},
    {5, TU_EV_CONV_FAILURE, 9, 14},
    {5, TU_EV_PROGRAM_ERROR, 9, 13},
    {5, TU_EV_PROTOCOL_ERROR, 9, 15},
    {5, TU_EV_DEALLOC_NORMAL, 9, 14},
    {5, TU_EV_CHANGE_DIRECTION, 9, 15},
    {6, TR_STORE_DONE, 13, 39},
    {6, TR_STORE_FAILED, 9, 8},
    {6, 52, 1, 6},
    {6, TR_STORE_UNACCEPTABLE, 9, 8},
    {6, 1044, 9, 8},
    {8, TR_HANDED_OVER, 1, 17},
    {8, TR_HANDED_OVER_NO_CRMU, 1, 6},
    {9, TR_EX_CONV_LOST, 1, 18},
    {9, 22, 1, 20},
    {9, 51, 1, 19},
    {9, TR_EX_CMUQ_FULL, 1, 6},
    {9, TR_EX_REMU_SUSPENDED, 1, 23},
    {9, TR_EX_SUSP_TERM_DONE, 1, 20},
    {9, TR_EX_REMU_NO_MU_ID, 1, 19},
    {9, TR_EX_REMU_SP_TM_DONE, 1, 18},
    {9, TR_EX_CRMU, 1, 19},
    {9, TR_EX_REMU_TERMINATED, 1, 19},
    {9, TR_EX_SPTM_REMU_DONE, 1, 19},
    {9, TR_EX_TERMINATED_AT_ONCE, 1, 21},
    {9, TR_EX_ERROR_SENT, 1, 19},
    {9, TR_EX_REMU_REFUSED, 1, 19},
    {11, kServerOk, 6, 27},
    {11, kServerRefused, 9, 8},
    {12, TR_EX_CONV_LOST, 1, 18},
    {12, TR_EX_ERROR_SENT, 1, 37},
    {13, TR_IN_NO_STOP, 5, 9},
    {13, TR_IN_STOP, 14, 13},
    {14, 52, 1, 6},
    {14, TR_EX_SUSP_TERM_DONE, 1, 6},
};
// 14 equals the highest state number in kRows; states 7 and 10 have no rows.
constexpr TU_FSM kFsm{kName, kRows, 14};

using Outcome = TU_FSM_OUTCOME;

// Filled once per call in tr_receive_dmu and used for the log messages. tu_conn_name is given no
// length, so conn has to be large enough for the longest name it writes.
struct Names {
  char conn[17];
  const char* kind;
};

void trace_mu(CO_CTX ctx, const char* what) {
  const TU_TASK* t = tu_task(ctx);
  co_trc2(ctx, 4, TRC_TC, "tr_receive_dmu", "%s : conn %hu MU_ID %ld", what, t->conn, static_cast<long>(t->mu_id));
}

// Hands `next` back unchanged, so that a handler can build its report and name the machine's next
// input in one return statement.
uint16_t report(CO_CTX ctx, uint32_t sense, uint16_t next) {
  tr_build_snacr(ctx, sense, nullptr, 0, nullptr, 0, nullptr, 0);
  return next;
}

// A DTMU or DRMU that comes after this receiver announced its end: its
// unknown MU_ID is registered TERMINATED.
uint16_t refuse_terminating(CO_CTX ctx, const Names& n) {
  TR_TWS* w = tr_tws(ctx);
  TU_TASK* t = &w->tu;
  t->sense = kSenseTerminating;
  // This path builds no SNACR, so the report length is cleared along with setting the sense code.
  t->rpt_info_len = 0;
  co_log2(ctx, KVXTC088E, nullptr, CO_MSG_LOG, nullptr, "%s|%ld", n.conn, static_cast<long>(t->mu_id));
  // A DCMU is left out because it continues an MU that began earlier, and MU_ID 0 means there is
  // nothing to register.
  if (w->mu_kind != TR_MU_DCMU && t->mu_id != 0) {
    TU_MUID_ROW row{};
    tu_muid_inspect(ctx, t->conn, t->dir, t->dir_sem, t->mu_id, t->muid_row, &row);
    // Only an MU_ID still unassigned is marked; one with any other state keeps it. The row goes in
    // by address, so the task's muid_row can change here.
    if (row.state == MU_NOT_ASSIGNED) tu_muid_term_nr(ctx, t->conn, t->dir, t->dir_sem, t->mu_id, t->instance, &t->muid_row);
  }
  // The same code serves twice: as input in state 2 it leads to tr_send_err, and action 37 returns
  // it as the result of the whole call.
  return TR_DMU_TERMINATING;
}

// Action 1.
uint16_t first_segment(CO_CTX ctx, const Names& n) {
  TR_TWS* w = tr_tws(ctx);
  TU_TASK* t = &w->tu;
  // Tested before the registry flags and the MU_ID handler, so a terminating receiver takes on no
  // new MU.
  if (w->terminating) return refuse_terminating(ctx, n);
  uint16_t flags = 0;
  tu_muid_reg_flag(ctx, t->conn, t->dir, t->dir_sem, 0, 0, &flags);
  // While a reset is pending the MU_ID handler is not called at all; the MU is refused by an error
  // REMU carrying this report.
  if (flags & MU_REG_RESET_PENDING) {
    co_log2(ctx, KVXTC089E, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%ld|%hd", n.conn, n.kind, static_cast<long>(t->mu_id),
            t->instance);
    return report(ctx, TR_SENSE_RESYNCH_REQUIRED, kResynchRequired);
  }
  co_trc2(ctx, 4, TRC_TC, "tr_receive_dmu", "receive DMU type %hd : conn %hu", w->mu_kind, t->conn);
  // Indexed by mu_kind, with slot 0 as filler, so it relies on the order DTMU, DCMU, DRMU from 1
  // to 3. tr_receive_dmu has already ruled out other kinds.
  static constexpr uint16_t kEvent[] = {0, TR_IN_DTMU, TR_IN_DCMU, TR_IN_DRMU};
  return tr_mu_id_handler(ctx, kEvent[w->mu_kind]);
}

// Action 2: a DCMU continues the element that its DTMU added.
uint16_t reload_entry(CO_CTX ctx) {
  TU_TASK* t = tu_task(ctx);
  if (tr_tws(ctx)->mu_kind != TR_MU_DCMU) return kEntryReady;
  TU_MUID_ROW row{};
  tu_muid_inspect(ctx, t->conn, t->dir, t->dir_sem, t->mu_id, t->muid_row, &row);
  // Passed by address, so it must be set to the full buffer size before the call; a length left
  // from an earlier element would be wrong here.
  t->loaded_len = SL_MAX_LEN;
  tu_sl_getelt(ctx, t->sl_q, t->entry_buf, &t->loaded_len, row.sl_elid, &t->loaded_togen);
  // Together with loaded_togen this identifies the reloaded element; add_element later passes both
  // to tu_sl_add.
  t->loaded_elid = row.sl_elid;
  return kEntryReady;
}

// Action 9: the next segment of the MU; an end in mid-MU leaves its report.
uint16_t receive_next(CO_CTX ctx, const Names& n) {
  TU_TASK* t = tu_task(ctx);
  const uint16_t in = tu_rcv_buf_mgr(ctx, TU_EV_RECEIVE);
  // A normal end counts as an error here, since only the suffix completes an MU and the machine
  // receives again only while the suffix is outstanding.
  if (in == TU_EV_DEALLOC_NORMAL) {
    co_log2(ctx, KVXTC018E, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%ld", n.conn, n.kind, static_cast<long>(t->mu_id));
    return report(ctx, kSensePartnerEnded, in);
  }
  if (in == TU_EV_CONV_FAILURE) {
    // The report takes its sense code from the task, so a conversation failure that left none is
    // treated as an internal error.
    if (t->sense == 0) tu_internal_error(ctx, "tr_receive_dmu", kModule, 2);
    return report(ctx, t->sense, in);
  }
  return in;
}

// Action 27: the parsed header becomes the distribution's element, which
// the MU_ID's registry entry names from now on.
uint16_t add_element(CO_CTX ctx) {
  TR_TWS* w = tr_tws(ctx);
  TU_TASK* t = &w->tu;
  trace_mu(ctx, "receiving distribution");
  // The element of a DTMU or DRMU is new and gets the registry entry's elid here. A DCMU's element
  // was reloaded with the value stored for its DTMU.
  if (w->mu_kind != TR_MU_DCMU) {
    TU_MUID_ROW row{};
    tu_muid_inspect(ctx, t->conn, t->dir, t->dir_sem, t->mu_id, t->muid_row, &row);
    bytes::store16le(t->entry_buf + SL_MUI_ID, row.elid);
  }
  // The element is as long as the parser's offset into it, not the size of entry_buf.
  t->loaded_len = w->prs.sl_offset;
  tu_sl_add(ctx, t->sl_q, t->entry_buf, t->loaded_len, &t->loaded_elid, &t->loaded_togen);
  TU_MUID_ROW image{};
  image.sl_elid = t->loaded_elid;
  image.sl_togen = t->loaded_togen;
  // Must follow tu_sl_add, which supplies the elid and togen. This is the link reload_entry
  // follows when a DCMU arrives; MU_UPD_SL goes with an image in which only these two fields are
  // set.
  tu_muid_update(ctx, t->conn, t->dir, t->dir_sem, t->mu_id, t->muid_row, MU_UPD_SL, &image);
  return TR_STORE_DONE;
}

// Action 36: a named server must be this one, X'24F0F0F0' exactly.
uint16_t check_server(CO_CTX ctx, const Names& n) {
  TU_TASK* t = tu_task(ctx);
  const uint8_t* e = t->entry_buf;
  if (!(bytes::load16le(e + SL_PRESENCE) & kNamesServer)) return kServerOk;
  const uint16_t len = bytes::load16le(e + kServerName);
  // Length and bytes must both match: X'24F0F0' fails on its length of 3 before any byte is
  // compared, and a longer name with the right first four bytes fails too.
  if (len == sizeof kOwnServer && std::memcmp(e + kServerName + 4, kOwnServer, sizeof kOwnServer) == 0) return kServerOk;
  co_log2(ctx, KVXTC106E, nullptr, CO_MSG_LOG, nullptr, "%s|%ld", n.conn, static_cast<long>(t->mu_id));
  // The refused name goes into the report, cut to 8 bytes: a length of 12 sends the first 8, a
  // length of 3 sends all 3.
  tr_build_snacr(ctx, TR_SENSE_NO_SERVER, e + kServerName + 4, std::min(len, kServerNameMax), nullptr, 0, nullptr, 0);
  return kServerRefused;
}

// Actions 29 and 30: a middle or last Agent Object segment, behind its LL.
uint16_t write_agent(CO_CTX ctx, const char* failure) {
  TR_TWS* w = tr_tws(ctx);
  TU_TASK* t = &w->tu;
  // The first two bytes of conv_buf are the LL, so a length of 2 is an empty segment and counts as
  // stored. With 1002 bytes, 1000 are written from offset 2. The test also keeps conv_len - 2 from
  // wrapping to a huge 16-bit count.
  if (t->conv_len <= 2) return TR_STORE_DONE;
  const uint16_t rc = co_write(ctx, w->agt_fd, t->conv_buf + 2, static_cast<uint16_t>(t->conv_len - 2));
  if (rc == 0) return TR_STORE_DONE;
  co_trc2(ctx, 4, TRC_TC, "tr_receive_dmu", "%s", failure);
  co_log2(ctx, KVXTC093E, nullptr, CO_MSG_LOG, nullptr, "%hx|%s", rc, w->agt_name);
  return report(ctx, TR_SENSE_STORE, TR_STORE_FAILED);
}

// `first`, then `then` when it stored.
template <class First, class Then>
uint16_t both(First first, Then then) {
  // Any code other than TR_STORE_DONE goes straight to the machine and `then` is not run, so an
  // object whose last write failed is not closed as complete.
  const uint16_t rc = first();
  return rc == TR_STORE_DONE ? then() : rc;
}

// Action 39: the stop check between two segments.
uint16_t stop_check(CO_CTX ctx, const Names& n) {
  TU_TASK* t = tu_task(ctx);
  tu_chk_shutdown(ctx);
  // Only this exit type stops an MU between segments; with other values the MU goes on unless
  // sig_dang is set, which stops it without a log message.
  if (t->ctl->tc_exit_type == 2) {
    co_log2(ctx, KVXTC107I, nullptr, CO_MSG_LOG, nullptr, "%s|%ld", n.conn, static_cast<long>(t->mu_id));
    return TR_IN_STOP;
  }
  return co_tcb(ctx)->sig_dang != 0 ? TR_IN_STOP : TR_IN_NO_STOP;
}

// tu_fsm_next feeds a handler's code back into the machine, tu_fsm_done ends the run with a
// result. An action number without a case gives nullopt, so a new number in kRows needs its case
// here.
std::optional<Outcome> perform(CO_CTX ctx, const TU_FSM_ROW& r, const Names& n) {
  switch (r.action) {
    case 1: return tu_fsm_next(first_segment(ctx, n));
    case 2: return tu_fsm_next(reload_entry(ctx));
    case 3: return tu_fsm_next(tr_send_err_remu(ctx, TR_EX_REMU_TERMINATED));
    case 5: return tu_fsm_next(tr_send_err(ctx, TR_EX_START));
    case 6: return tu_fsm_done(TR_DMU_FAILED);
    case 7: return tu_fsm_next(tr_parser(ctx));
    case 8: return tu_fsm_next(tr_err_sptm_remu(ctx, TR_EX_START));
    case 9: return tu_fsm_next(receive_next(ctx, n));
    case 13: return tu_fsm_next(tr_susp_term(ctx, TR_EX_PROG_ERROR));
    case 14: return tu_fsm_next(tr_remu_sp_tm(ctx, TR_EX_START));
    case 15: return tu_fsm_next(tr_susp_term(ctx, TR_EX_DISCARD_NOW));
    case 16: return tu_fsm_next(tr_enq_sched(ctx, TR_IN_MU_COMPLETE));
    case 17: return tu_fsm_done(TR_IN_MU_DONE);
    case 18: return tu_fsm_done(TR_DMU_CONV_LOST);
    case 19: return tu_fsm_done(TR_DMU_TURN);
    case 20: return tu_fsm_done(TR_DMU_ABANDONED);
    case 21: return tu_fsm_done(TR_DMU_REVERSED);
    case 22: return tu_fsm_next(tr_send_err_remu(ctx, TR_EX_REMU_SUSPENDED));
    case 23: return tu_fsm_done(TR_DMU_SUSPENDED);
    case 24: return tu_fsm_next(tr_send_err_crmu(ctx, TR_EX_CRMU));
    case 25:
      co_log2(ctx, KVXTC171E, nullptr, CO_MSG_LOG, nullptr, "%s|%s", n.conn, n.kind);
      // Called only for the report, which has to exist before the error REMU is sent; the returned
      // 0 is not used as an input.
      report(ctx, kSenseNoMuId, 0);
      return tu_fsm_next(tr_send_err_remu(ctx, TR_EX_REMU_NO_MU_ID));
    case 26: return tu_fsm_next(tr_send_err_remu(ctx, TR_EX_REMU_REFUSED));
    case 27: return tu_fsm_next(add_element(ctx));
    case 28: trace_mu(ctx, "received start of agent object"); return tu_fsm_next(tr_agt_obj_start(ctx));
    case 29: return tu_fsm_next(write_agent(ctx, "error writing agent object"));
    case 30:
      trace_mu(ctx, "received end of agent object");
      return tu_fsm_next(both([&] { return write_agent(ctx, "error writing end of agent object"); },
                              [&] { return tr_agt_obj_end(ctx); }));
    case 31:
      trace_mu(ctx, "received whole agent object");
      // A whole object arrives in one segment, so start and end follow each other with no
      // write_agent between them.
      return tu_fsm_next(both([&] { return tr_agt_obj_start(ctx); }, [&] { return tr_agt_obj_end(ctx); }));
    case 32: trace_mu(ctx, "received start of server object"); return tu_fsm_next(tr_svr_obj_start(ctx));
    case 33: return tu_fsm_next(tr_svr_obj_write(ctx, 2));
    case 34:
      trace_mu(ctx, "received end of server object");
      return tu_fsm_next(both([&] { return tr_svr_obj_write(ctx, 2); }, [&] { return tr_svr_obj_end(ctx); }));
    case 35:
      trace_mu(ctx, "received whole server object");
      return tu_fsm_next(both([&] { return tr_svr_obj_start(ctx); }, [&] { return tr_svr_obj_end(ctx); }));
    case 36: return tu_fsm_next(check_server(ctx, n));
    case 37: return tu_fsm_done(TR_DMU_TERMINATING);
    case 39: return tu_fsm_next(stop_check(ctx, n));
    default: return std::nullopt;
  }
}

}  // namespace

uint16_t tr_receive_dmu(CO_CTX ctx, uint16_t input) {
  CO_TRACE_FUNCTION(ctx);
  // Runs under the MU_ID's lock, ahead of the first use of the task's muid_row by the handlers.
  if (input == TR_IN_FIRST_DMU) tu_muid_row_again(ctx);
  const TR_TWS* w = tr_tws(ctx);
  if (w->mu_kind != TR_MU_DTMU && w->mu_kind != TR_MU_DCMU && w->mu_kind != TR_MU_DRMU)
    tu_internal_error(ctx, "tr_receive_dmu", kModule, 1);
  Names n{};
  tu_conn_name(ctx, w->tu.conn, n.conn);
  n.kind = tr_mu_kind_name(w->mu_kind);
  const uint16_t result =
      tu_fsm_run(ctx, kFsm, input, [&](const TU_FSM_ROW& r) { return perform(ctx, r, n); });
  // tr_receiving takes this value as its input in state 4, so a new result needs a row there as
  // well.
  return co_trc_fn_.ret(result);
}

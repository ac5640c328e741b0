// The back-level processors: rb_api_10 (release 1.0), rb_api_11 (release
// 1.1) and rb_api_31 (release 3.1) check the session as rb_api_h does, look
// the function code up in their release's table and run its row: the input
// fix-up (release 1.0), the input translation into a current block of task
// memory, the handler that rb_api_h calls for the code, the return-code
// translation, the output translation into the client's buffer and the
// output fix-up (release 1.0). A row without a translator lets the handler
// work on the client's block, which then must hold the function's fields as
// under rb_api_h.
//
// The three releases differ in their tables, the size of the current block,
// the return-code translation and whether a handler's 0 is written into the
// block (release 1.0 leaves the field as the client sent it).
#include <iterator>

#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/rb_backlevel.h"
#include "mora/co/trace.h"
#include "mora/rb/rb_lists.h"
#include "mora/rh/rh_backlevel.h"
#include "mora/rh/rh_request.h"

namespace {

constexpr uint16_t kFailed = 0xFFFF;
constexpr uint16_t kGetFromSrv = rb_code('G', 'F');
constexpr uint16_t kPutToSrv = rb_code('P', 'F');

// Releases 1.0 and 1.1 share one table; 1.1 leaves the fix-ups out.
// The request list of release 1 is answered by the current 'LS', with the
// right to list every user's requests for that call only.
constexpr uint32_t kListEveryUser = 0x400000;

constexpr RBTP_ROW kRelease1[] = {
    {RB_START_API, rbh_trans_start_api},
    {rb_code('L', 'C'), rbh_trans_list_cat},
    {RB_SCHED_REQUEST, rbh_trans_sched_req, false, rbh_trans_sr_in},
    {RB_RCV_REQUEST, rbh_trans_rcv_request, false, nullptr, rbh_trans_rr_out},
    {RB_QUERY_ENTRY, rbh_trans_query_entry, false, nullptr, rbh_trans_qe_out},
    {RB_ADD_ENTRY, rbh_trans_add_entry, true, rbh_trans_ae_in},
    {rb_code('Q', 'C'), rbh_trans_match_cat},
    {rb_code('U', 'A'), rbh_trans_update_auth, true, rbh_check_update_auth},
    {rb_code('D', 'C')},
    {rb_code('A', 'C'), rbh_trans_cat},
    {kGetFromSrv},
    {RB_PUT_CM_REPORT, rbh_trans_put_cm_report, false, rbh_trans_pr_in, rbh_trans_pr_out},
    {kPutToSrv, rbh_trans_put_to_srv},
    {RB_STOP_API},
    {RB_LOG_MESSAGE, rbh_trans_log_msg},
    {RB_CHECK_CAT},
    {rb_code('Q', 'U')},
    {RB_LIST_ENTRY, rbh_trans_list_entry, false, nullptr, rbh_trans_le_out},
    {rb_code('L', 'R'), rbh_trans_list_req, false, nullptr, nullptr, rb_code('L', 'S'), kListEveryUser},
};

// Release 3.1 uses the current layouts but for its two database lists.
constexpr RBTP_ROW kRelease31[] = {
    {RB_LIST_ENTRY, rbh_31_list_entry},
    {rb_code('L', 'S'), rbh_31_list_entries},
    {RB_START_API},      {rb_code('L', 'C')},
    {RB_SCHED_REQUEST},  {RB_RCV_REQUEST},
    {RB_QUERY_ENTRY},    {RB_ADD_ENTRY},
    {rb_code('Q', 'C')}, {rb_code('U', 'A')},
    {rb_code('D', 'C')}, {rb_code('A', 'C')},
    {kGetFromSrv},       {RB_PUT_CM_REPORT},
    {kPutToSrv},         {RB_STOP_API},
    {RB_LOG_MESSAGE},    {RB_CHECK_CAT},
    {rb_code('Q', 'U')}, {RB_DATE_TIME},
    {RB_REN_TARGET},     {rb_code('A', 'M')},
    {RB_DELETE_ENTRY},   {RB_ACT_CONFIG},
    {rb_code('M', 'C')}, {rb_code('L', 'Q')},
    {rb_code('D', 'Q')}, {rb_code('M', 'Q')},
    {rb_code('V', 'C')}, {rb_code('U', 'C')},
    {rb_code('G', 'G')}, {rb_code('G', 'P')},
    {rb_code('D', 'F')}, {rb_code('L', 'R')},
    {rb_code('L', 'H')}, {RB_API_TRACE_CTL},
    {RB_QUERY_LOG},      {RB_API_HOLD_CTL},
    {rb_code('P', 'S')}, {RB_CHECK_PWD},
};

static_assert(std::size(kRelease1) == 19 && std::size(kRelease31) == 40);

struct Release {
  const char* name;
  const RBTP_ROW* rows;
  size_t count;
  uint32_t transfer_size;  // the current block of 'PF' and 'GF'
  uint32_t other_size;     // of every other code
  bool fixups;             // release 1.0: fix-ups, and a handler's 0 is not written
  uint16_t (*rc_in_place)(CO_CTX, uint16_t);
  uint16_t (*rc_translated)(CO_CTX, uint16_t);
};

constexpr Release kR10{"rb_process_10", kRelease1, std::size(kRelease1), 32775, 29696,
                       true, rbh_trans_rc10, rbh_trans_rc10};
constexpr Release kR11{"rb_process", kRelease1, std::size(kRelease1), 32767, 29696,
                       false, rbh_trans_rc11, rbh_trans_rc11};
constexpr Release kR31{"rb_process_31", kRelease31, std::size(kRelease31), 32767, 35840,
                       false, rbh_trans_rc11, rbh_trans_rc31};

const RBTP_ROW* row_of(const Release& rel, uint16_t code) {
  for (size_t i = 0; i < rel.count; ++i)
    if (rel.rows[i].code == code) return &rel.rows[i];
  return nullptr;
}

// A function or type the client's release does not have.
void log_unsupported(CO_CTX ctx) {
  co_log2(ctx, KVXRB169E, nullptr, CO_MSG_LOG, nullptr, "%s", rh::session_target(ctx).c_str());
}

// A fix-up or translation refused the block: its rc goes to the client.
uint16_t refused(CO_CTX ctx, const Release& rel, RBH_CLIENT_BLOCK& cb, uint16_t rc) {
  co_trc2(ctx, 2, TRC_RB, rel.name, "Block refused, rc = %hx", rc);
  if (rc == RB_RC_NOT_BUILT) {
    co_trc2(ctx, 2, TRC_RB, rel.name, "Unsupported command required");
    log_unsupported(ctx);
  }
  cb.out.put16(RB_OFF_RC, rc);
  return rc;
}

// The handler's rc as the client's release knows it, into the block the
// handler worked on.
uint16_t handled(CO_CTX ctx, const Release& rel, rh::Block& worked, uint16_t rc, bool translated) {
  if (rc != 0)
    if (uint16_t other = (translated ? rel.rc_translated : rel.rc_in_place)(ctx, rc); other != 0) rc = other;
  if (rc != 0 || !rel.fixups) worked.put16(RB_OFF_RC, rc);
  return rc;
}

// The handler of the code on a block, which must hold the function's fields.
uint16_t run(CO_CTX ctx, uint16_t code, rh::Block& b) {
  uint16_t min_length = 0;
  rh::Handler h = rh::handler_of(code, &min_length);
  if (!h) return RB_RC_NOT_BUILT;
  if (!b.holds(min_length)) return RB_RC_SHORT_BLOCK;
  return h(ctx, b.data());
}

// The handler of a translated row, with the rights the row adds for this
// call only: the session's word is the same afterwards.
uint16_t run_widened(CO_CTX ctx, const RBTP_ROW& row, rh::Block& b) {
  RBH_CONN* conn = rbh_conn(ctx);
  const uint32_t added = row.extra_rights & ~conn->auth;
  conn->auth |= added;
  const uint16_t rc = run(ctx, row.serve_as ? row.serve_as : b.code(), b);
  if (RBH_CONN* after = rbh_conn(ctx)) after->auth &= ~added;
  return rc;
}

uint16_t process(CO_CTX ctx, const Release& rel, RBH_CLIENT_BLOCK& cb, const RBTP_ROW& row) {
  if (rel.fixups && row.fix_in) {
    if (uint16_t rc = row.fix_in(ctx, cb, RBH_IN); rc != 0) return refused(ctx, rel, cb, rc);
    // A fix-up may lengthen the block.
    cb.in = rh::Block(cb.out.data(), std::min<size_t>(cb.out.u16(RB_OFF_LENGTH), RB_STUB_BUFFER));
  }
  const uint16_t code = cb.in.code();
  if (!row.translator) {
    rh::Block in(cb.out.data(), std::min<size_t>(cb.out.u16(RB_OFF_LENGTH), RB_STUB_BUFFER));
    return handled(ctx, rel, in, run(ctx, code, in), false);
  }

  const uint32_t size = code == kPutToSrv || code == kGetFromSrv ? rel.transfer_size : rel.other_size;
  co::TaskMemory mem(ctx, size, "new_rb");
  if (!mem.get()) {
    co_trc2(ctx, 2, TRC_RB, rel.name, "Error on memory allocation - quit");
    cb.out.put16(RB_OFF_RC, kFailed);
    return kFailed;
  }
  rh::Block current(mem.get(), size);
  if (uint16_t rc = row.translator(ctx, cb, current, RBH_IN); rc != 0) return refused(ctx, rel, cb, rc);
  // The handler reads the current block as far as its length field says.
  rh::Block worked(mem.get(), std::min<size_t>(current.u16(RB_OFF_LENGTH), size));
  uint16_t rc = handled(ctx, rel, worked, run_widened(ctx, row, worked), true);
  if (row.in_only) {
    cb.out.put16(RB_OFF_RC, rc);
    return rc;
  }
  if (rc = row.translator(ctx, cb, current, RBH_OUT); rc != 0) {
    co_trc2(ctx, 2, TRC_RB, rel.name, "Error during output translation - rc = %hd", static_cast<int16_t>(rc));
    return rc;
  }
  if (rel.fixups && row.fix_out)
    if (rc = row.fix_out(ctx, cb, RBH_OUT); rc != 0) co_trc2(ctx, 2, TRC_RB, rel.name, "Output fix-up rc = %hx", rc);
  return rc;
}

uint16_t serve(CO_CTX ctx, void* block, const Release& rel) {
  rh::Block out(block, RB_STUB_BUFFER);
  RBH_CLIENT_BLOCK cb{out, rh::Block(block, std::min<size_t>(out.u16(RB_OFF_LENGTH), RB_STUB_BUFFER))};
  const uint16_t code = cb.in.code();
  out.put16(RB_OFF_SEND_LENGTH, out.u16(RB_OFF_LENGTH));
  uint16_t rc = rbh_init(ctx, block);
  const bool session_checked = rc == 0;
  if (!session_checked) {
    out.put16(RB_OFF_RC, rc);
  } else {
    rh::checked_block(ctx, cb.in);
    if (const RBTP_ROW* row = row_of(rel, code)) {
      rc = process(ctx, rel, cb, *row);
    } else {
      co_trc2(ctx, 2, TRC_RB, rel.name, "Request Block type not found in RBTP table");
      rc = RB_RC_NOT_BUILT;
      log_unsupported(ctx);
      out.put16(RB_OFF_RC, rc);
    }
  }
  rh::Block answer(block, std::min<size_t>(out.u16(RB_OFF_LENGTH), RB_STUB_BUFFER));
  rh::answered_block(ctx, answer, code, session_checked);
  return rc;
}

uint16_t validation_to_unsupported(CO_CTX ctx, uint16_t rc, const char* fn) {
  co_trc2(ctx, 3, TRC_RB, fn, "rc = %hx", rc);
  if (rc != RB_RC_BAD_REQUEST) return 0;
  co_trc2(ctx, 3, TRC_RB, fn, "mapping Validation Error with Invalid Req");
  return RB_RC_NOT_BUILT;
}

}  // namespace

uint16_t rb_api_10(CO_CTX ctx, void* block) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(serve(ctx, block, kR10));
}
uint16_t rb_api_11(CO_CTX ctx, void* block) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(serve(ctx, block, kR11));
}
uint16_t rb_api_31(CO_CTX ctx, void* block) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(serve(ctx, block, kR31));
}

uint16_t rbh_trans_rc10(CO_CTX ctx, uint16_t rc) { return validation_to_unsupported(ctx, rc, "rbh_trans_rc10"); }
uint16_t rbh_trans_rc11(CO_CTX ctx, uint16_t rc) { return validation_to_unsupported(ctx, rc, "rbh_trans_rc11"); }
uint16_t rbh_trans_rc31(CO_CTX ctx, uint16_t rc) {
  co_trc2(ctx, 3, TRC_RB, "rbh_trans_rc31", "rc = %hx", rc);
  return 0;
}

void rh::copy(Block& to, size_t to_off, const Block& from, size_t from_off, size_t n) {
  if (from_off >= from.size() || to_off >= to.size()) return;
  n = std::min({n, from.size() - from_off, to.size() - to_off});
  std::memmove(static_cast<std::byte*>(to.data()) + to_off, static_cast<const std::byte*>(from.data()) + from_off, n);
}

std::string rh::session_target(CO_CTX ctx) {
  const RBH_CONN* conn = rbh_conn(ctx);
  return conn ? rh::field(conn->target) : std::string();
}

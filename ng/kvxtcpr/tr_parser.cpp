// The message-unit parser of the receiver (module mrxtrprs): turns the
// segments of one MU into events for the receiving machines.
//
// Segments (big-endian): LL(2) with bit 15 set while more segments of the
// same structure follow; the first segment of a structure carries its
// ID(2) behind LL, a continuation segment only data.
//
// What is buffered: only the header structures, in mu_buffer (TR_MU_BUFFER
// bytes): a first segment whole, a continuation segment without its LL,
// and at the structure's last segment its reassembled length as its LL.
//   DTMU  transport prefix (<= 18) at 0, transport command (<= 4096),
//         destination list (<= 11268): at most 15382 bytes
//   DRMU  report prefix (<= 18), report command and report information
//         (<= 4096 each), report-to (<= 48): at most 8258 bytes
//   DCMU  continuation prefix (<= 24)
// Object segments are handed on uncopied; a DRMU's condition report goes
// straight into the secure-list entry buffer at SL_HDR_LEN.
//
// Invariants:
//   1. No copy into mu_buffer happens before the limit of its structure
//      is checked, and a header structure that began once before the
//      header is parsed is refused when it begins again, so the buffer
//      never overflows on what a partner sends (TR_HDR_* in headers_seen).
//   2. Every protocol error ends in a condition report and event 56, or in
//      1016/1017 at the pre-parse; internal errors are left for what a
//      correct caller and conversation layer never do.
#include <cstring>

#include "mora/co/bytes.h"
#include "mora/co/glob.h"
#include "mora/co/log.h"
#include "mora/co/msg/receiver_parse.h"
#include "mora/co/trace.h"
#include "ng/common/tu_int.h"
#include "ng/kvxtcpr/tr.h"

namespace {

constexpr const char* kModule = "mrxtrprs";
constexpr uint16_t kMinObject = 5;   // LL, ID and one byte of data
constexpr uint32_t kReportLimit = 32768;
constexpr uint16_t kMinReport = 10;

[[noreturn]] void internal(CO_CTX ctx, const char* function, int position) {
  tu_internal_error(ctx, function, kModule, position);
}

TR_PARSE& prs(CO_CTX ctx) { return tr_tws(ctx)->prs; }
const uint8_t* segment(CO_CTX ctx) { return tr_tws(ctx)->tu.conv_buf; }
uint16_t segment_len(CO_CTX ctx) { return tr_tws(ctx)->tu.conv_len; }

// The header structures whose repetition before the parse is refused.
uint16_t header_bit(uint16_t id) {
  switch (id) {
    case TR_ID_TRANSPORT_PREFIX:
    case TR_ID_REPORT_PREFIX:
    case TR_ID_CONT_PREFIX: return 1;
    case TR_ID_TRANSPORT_CMD:
    case TR_ID_REPORT_CMD: return 2;
    case TR_ID_DEST_LIST:
    case TR_ID_REPORT_INFO: return 4;
    case TR_ID_REPORT_TO: return 8;
    default: return 0;
  }
}

// ---- the grammar check

struct MuInserts {
  explicit MuInserts(CO_CTX ctx) { tu_conn_name(ctx, tr_tws(ctx)->tu.conn, conn); }
  char conn[17] = {};
};

void log_rejection(CO_CTX ctx, uint16_t message) {
  TR_TWS* w = tr_tws(ctx);
  const MuInserts m(ctx);
  co_log2(ctx, message, nullptr, CO_MSG_LOG, nullptr, "%04hx|%04hx|%s|%s|%ld", static_cast<uint16_t>(w->tu.sense >> 16),
          static_cast<uint16_t>(w->tu.sense), m.conn, tr_mu_kind_name(w->mu_kind), static_cast<long>(w->tu.mu_id));
}

// kvxng over `len` bytes of `data`: 0, -1 with the report's sense in the
// task (its LL and ID written), -2 as a handler left it.
int16_t run_grammar(CO_CTX ctx, const NG_PRS_ENTRY* table, const uint8_t* data, uint16_t len, const char* function) {
  TU_TASK* t = &tr_tws(ctx)->tu;
  uint16_t report_len = 0;
  const int16_t rc = ng_gen_prs_env(ctx, nullptr, t->rpt_info, &report_len, data, table, 0, len);
  if (rc == NG_CONDITION) {
    if (report_len < TU_RPT_INFO_LEN || report_len > TR_SNACR_BUFFER) internal(ctx, function, 10);
    co::bytes::store16be(t->rpt_info, report_len);
    co::bytes::store16be(t->rpt_info + 2, TR_ID_SNACR);
    t->rpt_info_len = static_cast<int16_t>(report_len);
    t->sense = co::bytes::load32be(t->rpt_info + 6);
  } else if (rc != 0 && rc != NG_REJECTED) {
    internal(ctx, function, 11);
  }
  return rc;
}

// ---- the secure-list entry's start values

void init_entry(CO_CTX ctx, uint16_t kind) {
  TU_TASK* t = &tr_tws(ctx)->tu;
  uint8_t* e = t->entry_buf;
  std::memset(e, 0, SL_MAX_LEN);
  t->loaded_elid = TU_NONE16;
  prs(ctx).sl_offset = SL_HDR_LEN;
  co::bytes::store16le(e + SL_FORMAT, 1);
  co::bytes::store16le(e + SL_MUID_LINK, 1);
  for (uint16_t at : {SL_FURTHER_OBJ, SL_AGENT_OBJ, SL_SERVER_OBJ, SL_DATA_OBJ}) co::bytes::store32le(e + at, 0xFFFFFFFF);
  co::bytes::store16le(e + SL_PARENT_ID, TU_NONE16);
  co::bytes::store16le(e + SL_DISCARD, 0);
  char name[17] = {};
  tu_conn_name(ctx, t->conn, name);
  std::memcpy(e + SL_CONN, name, 16);
  co_init_glob(ctx, reinterpret_cast<dc_glob*>(e + SL_GLOBAL_NAME));
  e[SL_PRIORITY] = 240, e[SL_PRIORITY + 1] = 16, e[SL_PRIORITY + 2] = 0, e[SL_PRIORITY + 3] = 1;
  co::bytes::store16le(e + SL_KIND, kind);
  if (kind != SL_KIND_DIST) return;
  e[SL_RPT_SERVICE] = 240, e[SL_RPT_SERVICE + 1] = 16, e[SL_RPT_SERVICE + 2] = 1;
  co::bytes::store16le(e + SL_LAST_STRUCT, TR_ID_DEST_LIST);
  co::bytes::store32le(e + SL_LAST_BYTE, 0xFFFFFFFF);
  std::memset(prs(ctx).dest_name, 0, sizeof prs(ctx).dest_name);
  prs(ctx).user_added = 0;
}

// Step 6: the grammar over the buffered header.
uint16_t tr_parse_buffer(CO_CTX ctx) {
  TR_TWS* w = tr_tws(ctx);
  const NG_PRS_ENTRY* table = nullptr;
  switch (w->mu_kind) {
    case TR_MU_DTMU: init_entry(ctx, SL_KIND_DIST), table = &tr_dtmu_table; break;
    case TR_MU_DRMU: init_entry(ctx, SL_KIND_REPORT), table = &tr_drmu_table; break;
    case TR_MU_DCMU: w->prs.restart_pos = 1, table = &tr_dcmu_table; break;
    default: internal(ctx, "tr_parse_buffer", 1);
  }
  const int16_t rc = run_grammar(ctx, table, w->mu_buffer, w->prs.mu_used, "tr_parse_buffer");
  if (rc == NG_CONDITION) log_rejection(ctx, KVXTC165E);
  if (rc != 0) return TR_EV_PROTOCOL_ERROR;
  return w->mu_kind == TR_MU_DCMU ? TR_EV_TAKEN : TR_EV_HEADER_DONE;
}

// ---- copying into the MU buffer

// Appends the current segment (whole when it begins its structure, else
// without its LL). The callers checked the structure's limit first.
void append(CO_CTX ctx) {
  TR_TWS* w = tr_tws(ctx);
  TR_PARSE& p = w->prs;
  const uint16_t skip = p.first ? 0 : 2;
  const uint16_t n = segment_len(ctx) - skip;
  if (n > TR_MU_BUFFER - p.mu_used) internal(ctx, "append", 1);
  std::memcpy(w->mu_buffer + p.mu_used, segment(ctx) + skip, n);
  p.mu_used += n;
  p.copied = 1;
}

// The start of a header structure before the header is parsed: refused
// when the same structure began already.
bool header_repeated(CO_CTX ctx) {
  TR_PARSE& p = prs(ctx);
  if (!p.first) return false;
  const uint16_t bit = header_bit(p.cur_id);
  if (p.headers_seen & bit) return tr_snacr_mr(ctx, p.cur_id), true;
  p.headers_seen |= bit;
  return false;
}

// A prefix or report-to: one segment, at most `limit` bytes. A prefix goes
// to the start of the buffer.
uint16_t take_whole(CO_CTX ctx, uint16_t limit, bool at_start) {
  TR_PARSE& p = prs(ctx);
  if (p.parsed) return tr_snacr_mr(ctx, p.cur_id), TR_EV_PROTOCOL_ERROR;
  if (header_repeated(ctx)) return TR_EV_PROTOCOL_ERROR;
  if (!p.last) return tr_snacr_sg(ctx, p.cur_id), TR_EV_PROTOCOL_ERROR;
  if (p.reassembled > limit) return tr_snacr_lr(ctx, segment_len(ctx), p.cur_id, limit), TR_EV_PROTOCOL_ERROR;
  if (at_start) p.mu_used = 0, p.start = 0;
  append(ctx);
  return TR_EV_TAKEN;
}

// A command, report information or destination list: appended while it
// stays within `limit`.
uint16_t take_segments(CO_CTX ctx, uint16_t limit) {
  TR_PARSE& p = prs(ctx);
  if (p.parsed) return tr_snacr_mr(ctx, p.cur_id), TR_EV_PROTOCOL_ERROR;
  if (header_repeated(ctx)) return TR_EV_PROTOCOL_ERROR;
  if (p.reassembled > limit) return tr_snacr_lr(ctx, static_cast<uint16_t>(p.reassembled), p.cur_id, limit), TR_EV_PROTOCOL_ERROR;
  append(ctx);
  return TR_EV_TAKEN;
}

// The reassembled length as the LL of the structure in the buffer.
void close_structure(CO_CTX ctx) {
  TR_TWS* w = tr_tws(ctx);
  co::bytes::store16be(w->mu_buffer + w->prs.start, static_cast<uint16_t>(w->prs.reassembled));
}

// ---- objects, suffix and skipped structures (steps 7 to 10)

uint16_t expected_before(CO_CTX ctx) { return tr_tws(ctx)->mu_kind == TR_MU_DRMU ? TR_ID_SNACR : TR_ID_DEST_LIST; }
uint16_t header_end(CO_CTX ctx) { return tr_tws(ctx)->mu_kind == TR_MU_DCMU ? TR_ID_CONT_PREFIX : TR_ID_DEST_LIST; }

// An object's first segment before the header is parsed: only a DTMU gets here.
uint16_t object_too_early(CO_CTX ctx, const char* function) {
  if (tr_tws(ctx)->mu_kind != TR_MU_DTMU) internal(ctx, function, 1);
  return tr_snacr_sa(ctx, TR_ID_DEST_LIST, prs(ctx).cur_id), TR_EV_PROTOCOL_ERROR;
}

uint16_t object_first(CO_CTX ctx, uint16_t whole, uint16_t more) {
  const TR_PARSE& p = prs(ctx);
  if (p.last && p.reassembled < kMinObject) return tr_snacr_lr(ctx, static_cast<uint16_t>(p.reassembled), p.cur_id, 0), TR_EV_PROTOCOL_ERROR;
  return p.last ? whole : more;
}

uint16_t tr_parse_agt_obj(CO_CTX ctx) {
  const TR_PARSE& p = prs(ctx);
  if (!p.first) {
    if (p.reassembled >= kReportLimit) return tr_snacr_lr(ctx, static_cast<uint16_t>(std::min<uint32_t>(p.reassembled, 0xFFFF)), p.cur_id, TR_MAX_AGENT_OBJ), TR_EV_PROTOCOL_ERROR;
    return p.last ? TR_EV_AGENT_LAST : TR_EV_AGENT_MIDDLE;
  }
  if (!p.parsed) return object_too_early(ctx, "tr_parse_agt_obj");
  if (p.prev_id == TR_ID_AGENT_OBJ) return tr_snacr_mr(ctx, p.cur_id), TR_EV_PROTOCOL_ERROR;
  if (p.prev_id != header_end(ctx)) return tr_snacr_bc(ctx, p.prev_id, p.cur_id), TR_EV_PROTOCOL_ERROR;
  return object_first(ctx, TR_EV_AGENT_WHOLE, TR_EV_AGENT_FIRST);
}

uint16_t tr_parse_svr_obj(CO_CTX ctx) {
  const TR_PARSE& p = prs(ctx);
  if (!p.first) return p.last ? TR_EV_SERVER_LAST : TR_EV_SERVER_MIDDLE;
  if (!p.parsed) return object_too_early(ctx, "tr_parse_svr_obj");
  if (p.prev_id == TR_ID_SERVER_OBJ) return tr_snacr_mr(ctx, p.cur_id), TR_EV_PROTOCOL_ERROR;
  if (p.prev_id != header_end(ctx) && p.prev_id != TR_ID_AGENT_OBJ)
    return tr_snacr_bc(ctx, p.prev_id, p.cur_id), TR_EV_PROTOCOL_ERROR;
  return object_first(ctx, TR_EV_SERVER_WHOLE, TR_EV_SERVER_FIRST);
}

uint16_t tr_parse_ds_sfx(CO_CTX ctx) {
  TR_TWS* w = tr_tws(ctx);
  const TR_PARSE& p = w->prs;
  if (!p.parsed) {
    if (w->mu_kind == TR_MU_DCMU) internal(ctx, "tr_parse_ds_sfx", 1);
    return tr_snacr_sa(ctx, expected_before(ctx), p.cur_id), TR_EV_PROTOCOL_ERROR;
  }
  if (!p.first || !p.last) return tr_snacr_sg(ctx, p.cur_id), TR_EV_PROTOCOL_ERROR;
  if (p.reassembled != TR_MAX_SUFFIX) return tr_snacr_lr(ctx, segment_len(ctx), p.cur_id, TR_MAX_SUFFIX), TR_EV_PROTOCOL_ERROR;
  co::bytes::store16le(w->tu.entry_buf + SL_LAST_STRUCT, TR_ID_SUFFIX);
  co::bytes::store32le(w->tu.entry_buf + SL_LAST_BYTE, 0xFFFFFFFF);
  return TR_EV_SUFFIX;
}

uint16_t tr_parse_supp2(CO_CTX ctx) {
  const TR_PARSE& p = prs(ctx);
  if (!p.first) return TR_EV_TAKEN;
  if (!p.parsed) return object_too_early(ctx, "tr_parse_supp2");
  const bool after = p.prev_id == header_end(ctx) || p.prev_id == TR_ID_AGENT_OBJ || p.prev_id == TR_ID_SERVER_OBJ;
  if (!after) return tr_snacr_bc(ctx, p.prev_id, p.cur_id), TR_EV_PROTOCOL_ERROR;
  return TR_EV_TAKEN;
}

uint16_t tr_parse_unrec(CO_CTX ctx) {
  TR_TWS* w = tr_tws(ctx);
  if (w->prs.parsed) return TR_EV_TAKEN;
  if (w->mu_kind == TR_MU_DCMU) internal(ctx, "tr_parse_unrec", 1);
  return tr_snacr_sa(ctx, expected_before(ctx), w->prs.cur_id), TR_EV_PROTOCOL_ERROR;
}

// ---- one MU kind each (steps 3 to 5)

// What a DTMU and a DCMU carry besides their header.
uint16_t tr_parse_carried(CO_CTX ctx) {
  switch (prs(ctx).cur_id) {
    case TR_ID_AGENT_OBJ: return tr_parse_agt_obj(ctx);
    case TR_ID_SERVER_OBJ: return tr_parse_svr_obj(ctx);
    case TR_ID_SUFFIX: return tr_parse_ds_sfx(ctx);
    case TR_ID_SUPPLEMENT: return tr_parse_supp2(ctx);
    default: return tr_parse_unrec(ctx);
  }
}

uint16_t tr_parse_dtmu(CO_CTX ctx) {
  TR_PARSE& p = prs(ctx);
  switch (p.cur_id) {
    case TR_ID_TRANSPORT_PREFIX: return take_whole(ctx, TR_MAX_PREFIX, true);
    case TR_ID_TRANSPORT_CMD: return take_segments(ctx, TR_MAX_COMMAND);
    case TR_ID_DEST_LIST: {
      const uint16_t ev = take_segments(ctx, TR_MAX_DEST_LIST);
      if (ev != TR_EV_TAKEN || !p.last) return ev;
      close_structure(ctx);
      const uint16_t parsed = tr_parse_buffer(ctx);
      p.parsed = 1;
      return parsed;
    }
    default: return tr_parse_carried(ctx);
  }
}

// A DRMU's condition report, stored as it comes at SL_HDR_LEN of the entry.
uint16_t take_report(CO_CTX ctx) {
  TR_TWS* w = tr_tws(ctx);
  TR_PARSE& p = w->prs;
  if (p.parsed) return tr_snacr_mr(ctx, p.cur_id), TR_EV_PROTOCOL_ERROR;
  if (p.first) {
    const uint16_t ev = tr_parse_buffer(ctx);
    if (ev != TR_EV_HEADER_DONE) return ev;
  }
  if (p.reassembled >= kReportLimit)
    return tr_snacr_lr(ctx, static_cast<uint16_t>(std::min<uint32_t>(p.reassembled, 0xFFFF)), p.cur_id, TR_MAX_REPORT), TR_EV_PROTOCOL_ERROR;
  if (p.sl_offset < SL_HDR_LEN) internal(ctx, "take_report", 1);
  const uint16_t skip = p.first ? 0 : 2;
  const uint16_t n = segment_len(ctx) - skip;
  std::memcpy(w->tu.entry_buf + p.sl_offset, segment(ctx) + skip, n);
  p.sl_offset += n;
  if (!p.last) return TR_EV_TAKEN;
  const auto len = static_cast<uint16_t>(p.reassembled);
  co::bytes::store16be(w->tu.entry_buf + SL_HDR_LEN, len);
  co::bytes::store16le(w->tu.entry_buf + SL_REPORT_LEN, len);
  p.parsed = 1;
  if (len < kMinReport) return tr_snacr_lr(ctx, len, p.cur_id, TR_MAX_REPORT), TR_EV_PROTOCOL_ERROR;
  return TR_EV_HEADER_DONE;
}

uint16_t tr_parse_drmu(CO_CTX ctx) {
  TR_PARSE& p = prs(ctx);
  switch (p.cur_id) {
    case TR_ID_REPORT_PREFIX: return take_whole(ctx, TR_MAX_PREFIX, true);
    case TR_ID_REPORT_CMD:
    case TR_ID_REPORT_INFO: return take_segments(ctx, TR_MAX_COMMAND);
    case TR_ID_REPORT_TO: return take_whole(ctx, TR_MAX_REPORT_TO, false);
    case TR_ID_SNACR: return take_report(ctx);
    case TR_ID_REPORTED_ON:
      if (!p.first) return TR_EV_TAKEN;
      if (!p.parsed) return tr_snacr_sa(ctx, TR_ID_SNACR, p.cur_id), TR_EV_PROTOCOL_ERROR;
      if (p.prev_id == TR_ID_SNACR) return TR_EV_TAKEN;
      return tr_snacr_bc(ctx, p.prev_id, p.cur_id), TR_EV_PROTOCOL_ERROR;
    case TR_ID_SUFFIX: return tr_parse_ds_sfx(ctx);
    default: return tr_parse_unrec(ctx);
  }
}

uint16_t tr_parse_dcmu(CO_CTX ctx) {
  TR_PARSE& p = prs(ctx);
  switch (p.cur_id) {
    case TR_ID_CONT_PREFIX: {
      const uint16_t ev = take_whole(ctx, TR_MAX_CONT_PREFIX, true);
      if (ev != TR_EV_TAKEN) return ev;
      const uint16_t parsed = tr_parse_buffer(ctx);
      p.parsed = 1;
      return parsed;
    }
    default: return tr_parse_carried(ctx);
  }
}

// The pre-parse table over the first segment. When more segments of its
// structure follow, the table sees the segment with bit 15 of its LL clear
// (a copy: the root admits no more than kPreparseMax bytes), so that a
// structure segmented at a sub-field's end reaches the parser's own rules.
constexpr uint16_t kPreparseMax = 256;
int16_t preparse_grammar(CO_CTX ctx) {
  const uint8_t* seg = segment(ctx);
  const uint16_t len = segment_len(ctx);
  if (!(seg[0] & 0x80) || len > kPreparseMax) return run_grammar(ctx, &tr_preparse_table, seg, len, "tr_preparser");
  uint8_t first[kPreparseMax];
  std::memcpy(first, seg, len);
  first[0] &= 0x7F;
  return run_grammar(ctx, &tr_preparse_table, first, len, "tr_preparser");
}

// The kind and event of a first structure; kind 0 for one the receiver does not take.
struct FirstKind {
  uint16_t kind, event;
};
FirstKind first_kind(uint16_t id) {
  switch (id) {
    case TR_ID_TRANSPORT_PREFIX: return {TR_MU_DTMU, TR_EV_DMU};
    case TR_ID_CONT_PREFIX: return {TR_MU_DCMU, TR_EV_DMU};
    case TR_ID_REPORT_PREFIX: return {TR_MU_DRMU, TR_EV_DMU};
    case TR_ID_CQMU: return {TR_MU_CQMU, TR_EV_CQMU};
    case TR_ID_PRMU: return {TR_MU_PRMU, TR_EV_PRMU};
    case TR_ID_SEMU: return {TR_MU_SEMU, TR_EV_SEMU};
    case TR_ID_RRMU: return {TR_MU_RRMU, TR_EV_RRMU};
    default: return {TR_MU_UNKNOWN, TR_EV_UNRECOGNISED};
  }
}

}  // namespace

uint16_t tr_preparser(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  TR_TWS* w = tr_tws(ctx);
  TU_TASK* t = &w->tu;
  w->mu_kind = TR_MU_UNKNOWN;
  t->mu_id = 0;
  t->muid_row = TU_NONE;
  t->instance = 0;
  t->loaded_elid = TU_NONE16;
  w->prs.sl_offset = 0;
  const MuInserts m(ctx);
  if (segment_len(ctx) < 4) {
    co_log2(ctx, KVXTC170E, nullptr, CO_MSG_LOG, nullptr, "%s", m.conn);
    return co_trc_fn_.ret(TR_EV_REJECTED);
  }
  const uint16_t id = co::bytes::load16be(segment(ctx) + 2);
  const FirstKind k = first_kind(id);
  if (k.kind == TR_MU_UNKNOWN) {
    tr_build_snacr(ctx, TR_SENSE_UNRECOGNISED, nullptr, 0, nullptr, 0, nullptr, 0);
    co_log2(ctx, KVXTC001E, nullptr, CO_MSG_LOG, nullptr, "%s|%hu", m.conn, id);
    return co_trc_fn_.ret(TR_EV_UNRECOGNISED);
  }
  w->mu_kind = k.kind;
  const int16_t rc = preparse_grammar(ctx);
  if (rc == NG_CONDITION) {
    t->rpt_info_len = 0;
    log_rejection(ctx, KVXTC164E);
  }
  if (rc != 0) return co_trc_fn_.ret(TR_EV_REJECTED);
  const bool pair_rule = k.event == TR_EV_DMU || k.event == TR_EV_SEMU;
  if (pair_rule && (t->mu_id == 0) != (t->instance == 0)) {
    co_log2(ctx, KVXTC008E, nullptr, CO_MSG_LOG, nullptr, "%ld|%hd|%s|%s", static_cast<long>(t->mu_id), t->instance,
            m.conn, tr_mu_kind_name(w->mu_kind));
    return co_trc_fn_.ret(TR_EV_REJECTED);
  }
  w->prs.mu_used = 0;
  w->prs.parsed = 0;
  w->prs.first = 1;
  w->prs.prev_id = 0;
  w->prs.headers_seen = 0;
  return co_trc_fn_.ret(k.event);
}

uint16_t tr_parser(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  TR_TWS* w = tr_tws(ctx);
  TR_PARSE& p = w->prs;
  const uint16_t len = segment_len(ctx);
  if (len < 2 || (co::bytes::load16be(segment(ctx)) & 0x7FFF) != len) internal(ctx, "tr_parser", 1);
  p.last = (co::bytes::load16be(segment(ctx)) & 0x8000) == 0;
  if (p.first) {
    p.reassembled = len, p.start = p.mu_used, p.copied = 0;
    if (len < 4) {
      tr_snacr_le(ctx, len, len);
      return co_trc_fn_.ret(TR_EV_PROTOCOL_ERROR);
    }
    p.cur_id = co::bytes::load16be(segment(ctx) + 2);
  } else {
    p.reassembled += len - 2u;
  }
  uint16_t ev = 0;
  switch (w->mu_kind) {
    case TR_MU_DTMU: ev = tr_parse_dtmu(ctx); break;
    case TR_MU_DRMU: ev = tr_parse_drmu(ctx); break;
    case TR_MU_DCMU: ev = tr_parse_dcmu(ctx); break;
    default: internal(ctx, "tr_parser", 2);
  }
  p.first = p.last;
  if (p.last) {
    if (p.copied && p.cur_id != TR_ID_DEST_LIST) close_structure(ctx);
    p.prev_id = p.cur_id;
  }
  return co_trc_fn_.ret(ev);
}

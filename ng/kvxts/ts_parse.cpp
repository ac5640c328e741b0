// The control-MU parser: a record the receiving side sent (CRMU, REMU or
// RAMU; or the condition report that follows a REMU) checked by the
// table-driven parser kvxng against one of two grammars, its fields taken
// into the work area by the ts_pfn_* handlers.
//
// Control-MU grammar (one record of 7 to 512 bytes, exactly one of):
//   CRMU 157A (7-256)   key 1 indicator flags (3, once), key 3 MU_ID (6),
//                       key 6 instance (4), key 4 last structure (4),
//                       key 5 last byte (10), others (2-225) skipped
//   REMU 1577 (15-512)  key 1 retry action (3, once), key 3 MU_ID, key 6
//                       instance, key 16 receiver DSU (8-22, once: key 1
//                       RGN, key 2 REN, 3-10 each), others (2-473) skipped
//   RAMU 1586 (21-23)   key 3 MU_ID (once), key 9 date-time (11-13, once)
// Condition-report grammar (4 to 32,767 bytes): structures of any id
// skipped, at most one SNACR 1532 (10-1,024): key 7D report code (6, once),
// key 1 (14-255, up to 10), key 8 (at most once), key 3 supplemental report
// (3-255, up to 5), others skipped.
//
// Invariants:
//   1. The record is read in place, only through kvxng (which reads within
//      the record) and the handlers, which read a value through the bounded
//      reader over the span kvxng gives them; nothing is allocated.
//   2. A handler's refusal of a value lets the parse run on with
//      parse_error set and one message; the result is then 56.
//   3. No input reaches an internal error stop: the grammar's bounds cover
//      every copy a handler makes (SNACR 1,024 bytes, supplemental reports
//      255).
#include <cstring>

#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/msg/sender.h"
#include "mora/co/reader.h"
#include "mora/co/trace.h"
#include "mora/co/xlat.h"
#include "ng/common/tu_int.h"
#include "ng/kvxts/ts.h"
#include "outside/kvxng/kvxng.h"

namespace {

constexpr const char* kModule = "ng/mrxtsprs";
constexpr uint16_t kCcsidNetwork = 61712;

TU_TASK* tu(CO_CTX ctx) { return tu_task(ctx); }

// The connection's name for the messages.
// A value's bytes as kvxng located them.
co::ByteReader value(NG_PRS_ENV* env, uint32_t at, uint32_t len) {
  // The offset given to a handler is that of the value, past the length and key, so a 6-byte MU_ID
  // subfield arrives here as 4 bytes.
  return co::ByteReader(env->buffer + at, len, co::bytes::kNetOrder);
}

// Returning 0 lets the walk go on, so later fields are still taken; the mark in parse_error is
// what makes ts_parse_cmu answer that the record is not acceptable.
int16_t refuse(CO_CTX ctx) {
  ts_tws(ctx)->parse_error = 1;
  return 0;
}

// The kind stored here is also the value ts_parse_cmu returns when nothing was refused.
int16_t pfn_kind(CO_CTX ctx, uint16_t kind, const char* trace) {
  ts_tws(ctx)->cmu_kind = kind;
  co_trc2(ctx, 3, TRC_TC, "ts_parse_cmu", "%s", trace);
  return 0;
}

// ---- the handlers (kvxng's callback form; user is unused)
#define TS_PFN(name) \
  int16_t name(NG_CTX c, void*, NG_PRS_ENV* env, const NG_PRS_ENTRY* e, uint32_t at, const NG_FOUND*, uint32_t len)

TS_PFN(ts_pfn_crmu) { return (void)env, (void)e, (void)at, (void)len, pfn_kind(c, TS_IN_CRMU, "CRMU being parsed"); }
TS_PFN(ts_pfn_remu) { return (void)env, (void)e, (void)at, (void)len, pfn_kind(c, TS_IN_REMU, "REMU being parsed"); }
TS_PFN(ts_pfn_ramu) { return (void)env, (void)e, (void)at, (void)len, pfn_kind(c, TS_IN_RAMU, "RAMU being parsed"); }

// Bit X'10' is the terminate indicator, X'80' means purged, and the low four bits otherwise select
// the receiver's state. X'13' gives the indicator and MU_COMPLETED; X'85' gives MU_PURGED, its low
// bits unread.
TS_PFN(ts_pfn_indflags) {
  CO_CTX ctx = c;
  TS_TWS* w = ts_tws(ctx);
  uint8_t flags = 0;
  value(env, at, len).u8(flags);
  co_trc2(ctx, 3, TRC_TC, "ts_pfn_indflags", "CRMU Indicator_Flags %hu : conn %hu dir %hu", flags, tu(ctx)->conn,
          tu(ctx)->dir);
  w->term_indicator = (flags & 0x10) ? 1 : 0;
  if (flags & 0x80) {
    w->rcvr_state = MU_PURGED;
    return 0;
  }
  // Indexed by the low four bits. The 0 at index 4 is a gap, so 4 is turned down like 6 to 15,
  // which lie past the end.
  static constexpr uint16_t kStates[] = {MU_NOT_ASSIGNED, MU_IN_TRANSIT, MU_SUSPENDED, MU_COMPLETED, 0, MU_TERMINATED};
  const uint8_t low = flags & 0x0F;
  if (low < std::size(kStates) && kStates[low] != 0) {
    w->rcvr_state = kStates[low];
    return 0;
  }
  // Unlike refuse(), this reports the condition through kvxng, and ts_parse_cmu then logs it with
  // log_refused.
  ng_snacr_ud(ctx, env, e, at, len);
  return NG_CONDITION;
}

TS_PFN(ts_pfn_muid) {
  (void)e;
  CO_CTX ctx = c;
  TU_TASK* t = tu(ctx);
  uint32_t v = 0;
  value(env, at, len).u32(v);
  co_trc2(ctx, 3, TRC_TC, "ts_pfn_muid", "CMU has MU_ID %lu : conn %hu dir %hu", static_cast<unsigned long>(v), t->conn,
          t->dir);
  // The accepted range is 1 to X'7FFFFFFF', because the MU_ID is kept signed and 0 stands for none
  // received. X'80000001' would be logged as -2147483647 and refused, leaving mu_id at 0.
  if (v == 0 || (v & 0x80000000u)) {
    co_log2(ctx, KVXTC009E, nullptr, CO_MSG_LOG, nullptr, "%ld|%s|%hu|%s", static_cast<long>(static_cast<int32_t>(v)),
            TsConnName(ctx).text, t->dir, "CMU");
    return refuse(ctx);
  }
  t->mu_id = static_cast<int32_t>(v);
  int32_t row = TU_NONE;
  tu_muid_find(ctx, t->conn, t->dir, t->dir_sem, t->mu_id, &row);
  t->muid_row = row;
  // An MU_ID without a row is no error here. tx_index then keeps its earlier value, so a reader
  // has to test muid_row first, as log_remu does.
  if (row >= 0)
    t->tx_index = tu_muid_rows(t->mus)[row].tx_index;
  else
    co_trc2(ctx, 2, TRC_TC, "ts_pfn_muid", "CMU received for MU_ID %lu currently unassigned",
            static_cast<unsigned long>(v));
  return 0;
}

TS_PFN(ts_pfn_muinst) {
  (void)e;
  CO_CTX ctx = c;
  TU_TASK* t = tu(ctx);
  uint16_t v = 0;
  value(env, at, len).u16(v);
  co_trc2(ctx, 3, TRC_TC, "ts_pfn_muinst", "CMU has MU_ID instance number %hd : conn %hu dir %hu",
          static_cast<int16_t>(v), t->conn, t->dir);
  // Same rule as for the MU_ID, in 16 bits: 1 to 32767. The message shows the MU_ID taken so far,
  // which is 0 if none was accepted.
  if (v == 0 || (v & 0x8000)) {
    co_log2(ctx, KVXTC010E, nullptr, CO_MSG_LOG, nullptr, "%hd|%s|%hu|%s|%ld", static_cast<int16_t>(v),
            TsConnName(ctx).text, t->dir, "CMU", static_cast<long>(t->mu_id));
    return refuse(ctx);
  }
  t->instance = static_cast<int16_t>(v);
  return 0;
}

TS_PFN(ts_pfn_laststruc) {
  (void)e;
  CO_CTX ctx = c;
  TU_TASK* t = tu(ctx);
  uint16_t v = 0;
  value(env, at, len).u16(v);
  co_trc2(ctx, 3, TRC_TC, "ts_pfn_laststruc", "CRMU reported structure %hx : conn %hu dir %hu", v, t->conn, t->dir);
  // Just these three structures are accepted as the last one received; after a refusal
  // crmu_last_struct stays 0, as if the field were absent.
  if (v == MU_LLID_DEST || v == MU_LLID_AGENT || v == MU_LLID_SERVER) {
    t->crmu_last_struct = v;
    return 0;
  }
  // The prefix and the command get a message of their own, but are refused like an unknown id.
  const bool early = v == MU_LLID_TPREFIX || v == MU_LLID_TCMD;
  co_log2(ctx, early ? KVXTC069E : KVXTC070E, nullptr, CO_MSG_LOG, nullptr, "%hx|%s|%hu", v, TsConnName(ctx).text,
          t->dir);
  return refuse(ctx);
}

TS_PFN(ts_pfn_lastbyte) {
  (void)e;
  CO_CTX ctx = c;
  TU_TASK* t = tu(ctx);
  uint32_t high = 0, low = 0;
  co::ByteReader r = value(env, at, len);
  r.u32(high), r.u32(low);
  // The 8-byte offset is kept in 32 bits, so the high half must be 0: X'00000000 00001000' is
  // stored as 4096, X'00000001 00000000' is refused. All ones is let through and stored as
  // X'FFFFFFFF', the value ts_parse_cmu presets when the field is absent.
  if (high == 0 || (high == 0xFFFFFFFFu && low == 0xFFFFFFFFu)) {
    t->crmu_last_byte = low;
    co_trc2(ctx, 3, TRC_TC, "ts_pfn_lastbyte", "CRMU reported byte offset %lu : conn %hu dir %hu",
            static_cast<unsigned long>(low), t->conn, t->dir);
    return 0;
  }
  co_log2(ctx, KVXTC068E, nullptr, CO_MSG_LOG, nullptr, "%lu|%lu|%s|%hu", static_cast<unsigned long>(high),
          static_cast<unsigned long>(low), TsConnName(ctx).text, t->dir);
  return refuse(ctx);
}

TS_PFN(ts_pfn_action) {
  (void)e;
  CO_CTX ctx = c;
  TU_TASK* t = tu(ctx);
  uint8_t v = 0;
  value(env, at, len).u8(v);
  co_trc2(ctx, 3, TRC_TC, "ts_pfn_action", "REMU sender retry action  %hu : conn %hu dir %hu", v, t->conn, t->dir);
  // 0 is not accepted, since it is the preset that means no action was taken from a record.
  if (v >= 1 && v <= 3) {
    t->rmu_retry_action = v;
    return 0;
  }
  co_log2(ctx, KVXTC067E, nullptr, CO_MSG_LOG, nullptr, "%hu|%s|%hu", v, TsConnName(ctx).text, t->dir);
  return refuse(ctx);
}

// A name part in CCSID 61712 into an 8-byte field of the local code page.
void get_name(CO_CTX ctx, NG_PRS_ENV* env, uint32_t at, uint32_t len, char* out) {
  co_trc2(ctx, 5, TRC_TC, "ts_get_name", "XL028: Calling co_xlate");
  std::span<const std::byte> bytes;
  co::ByteReader r = value(env, at, len);
  r.view(len, bytes);
  // Translation goes to a local buffer first, so a failure leaves the caller's field as it was,
  // all zeros from the reset in ts_parse_cmu.
  char conv[8] = {};
  uint16_t out_len = sizeof conv, in_len = static_cast<uint16_t>(bytes.size());
  const uint16_t rc =
      bytes.empty() ? 0 : co_xlate(ctx, conv, 0, &out_len, bytes.data(), kCcsidNetwork, &in_len, 0);
  if (rc != 0 || bytes.size() > sizeof conv) {
    co_log2(ctx, KVXTC071E, nullptr, CO_MSG_LOG, nullptr, "%s|%hu|%hx", TsConnName(ctx).text, tu(ctx)->dir, rc);
    refuse(ctx);
    return;
  }
  // Shorter names are padded with zeros; a name of 8 characters fills the field and has no
  // terminator within it.
  std::memset(out, 0, 8);
  std::memcpy(out, conv, bytes.empty() ? 0 : out_len);
}

// The result is 0 even when the name is bad, because get_name has already called refuse().
TS_PFN(ts_pfn_rcvrgn) { return (void)e, get_name(c, env, at, len, ts_tws(c)->rcvr_rgn), 0; }
TS_PFN(ts_pfn_rcvren) { return (void)e, get_name(c, env, at, len, ts_tws(c)->rcvr_ren), 0; }

TS_PFN(ts_pfn_time) {
  (void)e;
  CO_CTX ctx = c;
  TS_TWS* w = ts_tws(ctx);
  // The 11 to 13 bytes the grammar allows become 9 to 11 here, the lengths ts_get_datetime takes.
  if (ts_get_datetime(ctx, env->buffer + at, static_cast<uint16_t>(len), &w->ramu_datetime) == 0) return 0;
  co_log2(ctx, KVXTC012E, nullptr, CO_MSG_LOG, nullptr, "%s", TsConnName(ctx).text);
  return refuse(ctx);
}

TS_PFN(ts_pfn_snacr) {
  (void)e;
  CO_CTX ctx = c;
  TS_TWS* w = ts_tws(ctx);
  // The grammar holds the structure to 1,024 bytes: it fits rcvd_snacr.
  const uint32_t whole = len + 4;
  // The handler is given the contents only; stepping back 4 bytes adds the structure's own length
  // and id to the copy. Contents of 1,020 bytes make a whole of 1,024.
  if (at < 4 || whole > TS_SNACR_BUFFER) tu_internal_error(ctx, "ts_pfn_snacr", kModule, 1);
  std::memcpy(w->rcvd_snacr, env->buffer + at - 4, whole);
  // A length other than 0 is how ts_parse_snacr knows that a SNACR was present.
  w->rcvd_snacr_length = static_cast<uint16_t>(whole);
  return 0;
}

TS_PFN(ts_pfn_snarc) {
  (void)e;
  CO_CTX ctx = c;
  TU_TASK* t = tu(ctx);
  uint32_t v = 0;
  value(env, at, len).u32(v);
  // The report code becomes the task's sense, which the REMU handlers then act on.
  t->sense = v;
  t->rpt_info_len = 0;
  co_trc2(ctx, 3, TRC_TC, "ts_pfn_snarc", "received SNACR report code  %lx : conn %hu dir %hu",
          static_cast<unsigned long>(v), t->conn, t->dir);
  return 0;
}

TS_PFN(ts_pfn_suprpt) {
  (void)e;
  CO_CTX ctx = c;
  TS_TWS* w = ts_tws(ctx);
  if (len > TS_SUPP_LEN) tu_internal_error(ctx, "ts_pfn_suprpt", kModule, 2);
  if (w->supp_report_count < TS_SUPP_SLOTS) {
    std::memcpy(w->supp_reports[w->supp_report_count], env->buffer + at, len);
    w->supp_report_lengths[w->supp_report_count] = static_cast<uint16_t>(len);
  }
  // Counts every report, stored or not, so the count may pass TS_SUPP_SLOTS and must not be used
  // alone as an index.
  ++w->supp_report_count;
  co_trc2(ctx, 3, TRC_TC, "ts_pfn_suprpt", "received REMU supplemental report %hd : conn %hu dir %hu",
          static_cast<int16_t>(w->supp_report_count), tu(ctx)->conn, tu(ctx)->dir);
  return 0;
}

#undef TS_PFN

// ---- the grammars
constexpr uint32_t G = NG_GDS, S = NG_SUBFIELD, O = NG_OPTIONAL, L = NG_LAST, A = NG_ANY;
constexpr uint16_t N = 0xFFFF;

// After the key and the nested table come the flags, the least and greatest length, then the least
// and greatest number of occurrences. Lengths include the 2-byte subfield header, so the one flag
// byte is 3. The last entry takes whatever room is left: 256 less 4 for the header, 3, 6, 4, 4 and
// 10 is 225.
constexpr NG_PRS_ENTRY kCrmu[] = {
    {0, 1, nullptr, S, 3, 3, 1, 1, nullptr, nullptr, ts_pfn_indflags},
    {1, 3, nullptr, S | O, 6, 6, 0, 1, nullptr, nullptr, ts_pfn_muid},
    {2, 6, nullptr, S | O, 4, 4, 0, 1, nullptr, nullptr, ts_pfn_muinst},
    {3, 4, nullptr, S | O, 4, 4, 0, 1, nullptr, nullptr, ts_pfn_laststruc},
    {4, 5, nullptr, S | O, 10, 10, 0, 1, nullptr, nullptr, ts_pfn_lastbyte},
    {5, 0, nullptr, S | O | L | A, 2, 225, 0, N, nullptr, nullptr, nullptr},
};
// Each name is 1 to 8 bytes plus its header. The bounds of the enclosing key follow: 2 + 3 + 3 = 8
// and 2 + 10 + 10 = 22.
constexpr NG_PRS_ENTRY kReceiver[] = {
    {0, 1, nullptr, S, 3, 10, 1, 1, nullptr, nullptr, ts_pfn_rcvrgn},
    {1, 2, nullptr, S | L, 3, 10, 1, 1, nullptr, nullptr, ts_pfn_rcvren},
};
// The lengths depend on each other: the least REMU is 4 + 3 + 8 = 15, and the skipped entry gets
// 512 - 4 - 3 - 6 - 4 - 22 = 473. Changing one field means working out the others again.
constexpr NG_PRS_ENTRY kRemu[] = {
    {0, 1, nullptr, S, 3, 3, 1, 1, nullptr, nullptr, ts_pfn_action},
    {1, 3, nullptr, S | O, 6, 6, 0, 1, nullptr, nullptr, ts_pfn_muid},
    {2, 6, nullptr, S | O, 4, 4, 0, 1, nullptr, nullptr, ts_pfn_muinst},
    {3, 0x16, kReceiver, S, 8, 22, 1, 1, nullptr, nullptr, nullptr},
    {4, 0, nullptr, S | O | L | A, 2, 473, 0, N, nullptr, nullptr, nullptr},
};
// Both fields are required, which gives 4 + 6 + 11 = 21 and 4 + 6 + 13 = 23 for the whole RAMU.
constexpr NG_PRS_ENTRY kRamu[] = {
    {0, 3, nullptr, S, 6, 6, 1, 1, nullptr, nullptr, ts_pfn_muid},
    {1, 9, nullptr, S | L, 11, 13, 1, 1, nullptr, nullptr, ts_pfn_time},
};
constexpr NG_PRS_ENTRY kCmus[] = {
    {0, MU_LLID_CRMU, kCrmu, G | NG_CHOICE_FIRST, 7, 256, 1, 1, nullptr, nullptr, ts_pfn_crmu},
    {1, MU_LLID_REMU, kRemu, G | NG_CHOICE_MID, 15, 512, 1, 1, nullptr, nullptr, ts_pfn_remu},
    {2, MU_LLID_RAMU, kRamu, G | NG_CHOICE_LAST | L, 21, 23, 1, 1, nullptr, nullptr, ts_pfn_ramu},
};
// The bounds span all three choices: the least CRMU, 7, and the greatest REMU, 512.
constexpr NG_PRS_ENTRY kCmuRoot = {0, 0, kCmus, L, 7, 512, 1, 1, nullptr, nullptr, nullptr};

// Some bounds here are wider than a SNACR can be; the limit that counts is TS_SNACR_BUFFER in
// kReport, on which the copy in ts_pfn_snacr relies.
constexpr NG_PRS_ENTRY kSnacrFields[] = {
    {0, 0x7D, nullptr, S, 6, 6, 1, 1, nullptr, nullptr, ts_pfn_snarc},
    {1, 1, nullptr, S | O, 14, 255, 0, 10, nullptr, nullptr, nullptr},
    {2, 8, nullptr, S | O, 12, 11268, 0, 1, nullptr, nullptr, nullptr},
    {3, 3, nullptr, S | O, 3, 255, 0, 5, nullptr, nullptr, ts_pfn_suprpt},
    {4, 0, nullptr, S | O | L | A, 2, 17664, 0, N, nullptr, nullptr, nullptr},
};
// Both entries are optional, so a report without a SNACR still parses and ts_parse_snacr answers
// TS_IN_NO_SNACR.
constexpr NG_PRS_ENTRY kReport[] = {
    {0, 0, nullptr, G | O | A, 4, MU_SEGMENT_MAX, 0, N, nullptr, nullptr, nullptr},
    {1, MU_LLID_SNACR, kSnacrFields, G | O | L, 10, TS_SNACR_BUFFER, 0, 1, nullptr, nullptr, ts_pfn_snacr},
};
constexpr NG_PRS_ENTRY kReportRoot = {0, 0, kReport, L, 4, MU_SEGMENT_MAX, 1, 1, nullptr, nullptr, nullptr};

// One walk of the received record: kvxng's result.
int16_t walk(CO_CTX ctx, const NG_PRS_ENTRY* root) {
  TU_TASK* t = tu(ctx);
  uint16_t report_len = 0;
  const int16_t rc = ng_gen_prs_env(ctx, nullptr, t->rpt_info, &report_len, t->conv_buf, root, 0, t->conv_len);
  // Set after each walk, whatever its result, so log_refused never reads the length of an earlier
  // report.
  t->rpt_info_len = static_cast<int16_t>(report_len);
  return rc;
}

void log_refused(CO_CTX ctx) {
  TU_TASK* t = tu(ctx);
  // The report code sits after the 4-byte structure header and the 2-byte subfield header, at
  // offset 6, and needs 10 bytes in all. A shorter report gives sense 0.
  t->sense = t->rpt_info_len >= 10 ? co::bytes::load32be(t->rpt_info + 6) : 0;
  co_log2(ctx, KVXTC014E, nullptr, CO_MSG_LOG, nullptr, "%04hx|%04hx|%s", static_cast<uint16_t>(t->sense >> 16),
          static_cast<uint16_t>(t->sense), TsConnName(ctx).text);
}

}  // namespace

uint16_t ts_parse_cmu(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  TS_TWS* w = ts_tws(ctx);
  TU_TASK* t = tu(ctx);
  // Handlers run just for fields that are present, so everything they may set is cleared first;
  // otherwise values of the previous record would pass for this one's.
  w->parse_error = 0;
  w->cmu_kind = TS_IN_NOT_ACCEPTABLE;
  w->rcvr_state = 0;
  t->crmu_last_struct = 0;
  // The preset is all ones rather than 0, because 0 is an offset the partner can report.
  t->crmu_last_byte = 0xFFFFFFFF;
  w->term_indicator = 0;
  t->rmu_retry_action = 0;
  w->rcvd_snacr_length = 0;
  w->supp_report_count = 0;
  w->ramu_datetime = {};
  std::memset(w->rcvr_rgn, 0, sizeof w->rcvr_rgn);
  std::memset(w->rcvr_ren, 0, sizeof w->rcvr_ren);
  t->mu_id = 0;
  t->muid_row = TU_NONE;
  t->instance = 0;
  const int16_t rc = walk(ctx, &kCmuRoot);
  // A walk that succeeds must have passed one of the three kind handlers; a success without a
  // kind, or any other code, stops the task instead of being blamed on the partner.
  if ((rc != 0 && rc != NG_CONDITION) || (rc == 0 && w->cmu_kind == TS_IN_NOT_ACCEPTABLE))
    tu_internal_error(ctx, "ts_parse_cmu", kModule, 3);
  if (rc == NG_CONDITION) {
    log_refused(ctx);
    return co_trc_fn_.ret(TS_IN_NOT_ACCEPTABLE);
  }
  const bool crmu_or_remu = w->cmu_kind == TS_IN_CRMU || w->cmu_kind == TS_IN_REMU;
  // MU_ID and instance come together or not at all: MU_ID 5 without an instance fails, neither of
  // them passes. A RAMU has no instance field and is left out. Testing parse_error first avoids a
  // second message when a refused value is what left the 0.
  if (w->parse_error == 0 && crmu_or_remu && ((t->mu_id == 0) != (t->instance == 0))) {
    co_log2(ctx, KVXTC013E, nullptr, CO_MSG_LOG, nullptr, "%s|%s", TsConnName(ctx).text, "CMU");
    w->parse_error = 1;
  }
  // A suspended receiver has to say which structure it got last; the byte offset is not demanded.
  if (w->parse_error == 0 && w->cmu_kind == TS_IN_CRMU && w->rcvr_state == MU_SUSPENDED && t->crmu_last_struct == 0) {
    co_log2(ctx, KVXTC013E, nullptr, CO_MSG_LOG, nullptr, "%s|%s", TsConnName(ctx).text, "CMU");
    w->parse_error = 1;
  }
  return co_trc_fn_.ret(w->parse_error == 0 ? w->cmu_kind : uint16_t{TS_IN_NOT_ACCEPTABLE});
}

// Meant to follow ts_parse_cmu on a REMU: the MU_ID, instance and retry action taken there are
// left untouched, and just the SNACR fields are cleared.
uint16_t ts_parse_snacr(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  TS_TWS* w = ts_tws(ctx);
  w->parse_error = 0;
  w->rcvd_snacr_length = 0;
  w->supp_report_count = 0;
  const int16_t rc = walk(ctx, &kReportRoot);
  if (rc == NG_CONDITION) log_refused(ctx);
  // Any nonzero result counts as unacceptable here, without the internal error stop of
  // ts_parse_cmu.
  if (rc != 0 || w->parse_error != 0) return co_trc_fn_.ret(TS_IN_NOT_ACCEPTABLE);
  return co_trc_fn_.ret(w->rcvd_snacr_length != 0 ? TS_IN_SNACR : TS_IN_NO_SNACR);
}

// Layout: year in 2 bytes, then month, day, hour, minute, second, hundredths and zone in 1 each, 9
// bytes in all, and 2 more for a signed zone offset. Returns 0 when valid; on 1 the output may be
// partly filled and is not to be used.
uint16_t ts_get_datetime(CO_CTX, const uint8_t* v, uint16_t n, TU_DATE_TIME* out) {
  *out = {};
  if (n < 9 || n > 11) return 1;
  co::ByteReader r(v, n, co::bytes::kNetOrder);
  uint8_t b[7] = {};
  r.u16(out->year);
  r.bytes(b, 7);
  uint16_t* fields[] = {&out->month, &out->day, &out->hour, &out->minute, &out->second, &out->hundredths};
  for (size_t i = 0; i < std::size(fields); ++i) *fields[i] = b[i];
  const uint8_t zone = b[6];
  uint8_t zh = 0, zm = 0;
  if (zone == 0x4E || zone == 0x60) {
    if (n < 11) return 1;
    r.u8(zh), r.u8(zm);
    const int sign = zone == 0x60 ? -1 : 1;
    // The sign goes on hours and minutes alike: zone X'60' with 5 and 30 gives -5 and -30.
    out->offset[0] = static_cast<int16_t>(sign * zh);
    out->offset[1] = static_cast<int16_t>(sign * zm);
  } else if (zone != 0xE9) {
    return 1;
  }
  static constexpr uint8_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Tested before the table is read, since month 0 would index in front of kDays.
  if (out->month < 1 || out->month > 12) return 1;
  const uint16_t days = out->month == 2 && out->year % 4 == 0 ? 29 : kDays[out->month - 1];
  // The offset is checked by the unsigned zh and zm, which stay 0 for zone X'E9'.
  const bool valid = out->day >= 1 && out->day <= days && out->hour <= 23 && out->minute <= 59 && out->second <= 59 &&
                     out->hundredths <= 99 && zh <= 23 && zm <= 59;
  return valid ? 0 : 1;
}

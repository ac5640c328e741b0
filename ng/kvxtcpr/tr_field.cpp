// The field handlers of the receiver's parse tables (module mrxtrpfn): each
// checks one sub-field's value as the sender writes it and keeps it in the
// secure-list entry being built (DTMU, DRMU) or in the task (pre-parse,
// DCMU, RRMU). A value the receiver cannot accept ends the parse with a
// condition report.
//
// Entry fields written (offsets; numbers in host order):
//   88 MU_ID  138 presence (1 distribution flags, 2 server, 4 destination
//   agent, 8 report agent)  140 hop count  144..147 priority, protection,
//   capacity, security  148..172 origin RGN REN DGN DEN  180 origin agent
//   192 sequence number  196 its date-time  216/220 agent correlator
//   length and bytes  348 destination agent  360..384 report-to names
//   392 report agent  780 distribution flags  783..785 report priority,
//   protection, security  788 server name  800 server object byte count
//   880 destination count  884/892 reporting RGN REN  900 report date-time
//   920/928 receiving RGN REN  940 + 32 n destinations
// An agent name record is 12 bytes: length (2), 2 bytes left alone, the
// name (8, zero-filled) as received. A date-time record is nine signed
// 16-bit numbers: year .. hundredths, zone hours, zone minutes.
//
// Every value is read through the parse environment's bounds: a handler
// never reads past the length the parser gives it.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/msg/receiver.h"
#include "mora/co/msg/sender.h"
#include "mora/co/trace.h"
#include "mora/co/xlat.h"
#include "ng/common/tu_int.h"
#include "ng/kvxtcpr/tr.h"

namespace {

namespace bytes = co::bytes;

constexpr const char* kModule = "ng/mrxtrpfn";
// The CCSID handed to co_xlate for names as the sender wrote them. The local side of those calls
// is given as 0.
constexpr uint16_t kCcsidNetwork = 61712;
// With all 1000 destinations the entry ends at 940 + 32 * 1000 = 32940, which still fits the
// 16-bit end offset kept in prs.sl_offset. A higher limit has to keep that sum below 65536.
constexpr uint16_t kMaxDests = 1000;

enum : uint16_t {
  E_MUID = 88, E_PRESENCE = 138, E_HOPS = 140, E_PRIORITY = 144, E_PROTECTION = 145, E_CAPACITY = 146,
  E_SECURITY = 147, E_ORIGIN = 148, E_ORIGIN_AGENT = 180, E_SEQNO = 192, E_SEQ_TIME = 196, E_CORR_LEN = 216,
  E_CORR = 220, E_DEST_AGENT = 348, E_REPORT_TO = 360, E_REPORT_AGENT = 392, E_DIST_FLAGS = 780,
  E_RPT_PRIORITY = 783, E_RPT_PROTECTION = 784, E_RPT_SECURITY = 785, E_SERVER = 788, E_SVR_BYTES = 800,
  E_NDESTS = 880, E_REPORTING = 884, E_RPT_TIME = 900, E_RECEIVING = 920, E_DESTS = 940,
};
// Bits of the presence word at 138. They are OR-ed in one at a time as fields are accepted, so the
// word has to be zero when an entry is begun.
enum : uint16_t { P_DIST_FLAGS = 1, P_SERVER = 2, P_DEST_AGENT = 4, P_REPORT_AGENT = 8 };

// The limits that a bad-data report quotes, by the value's width.
constexpr uint8_t kLimit2[8] = {0x00, 0x00, 0xFF, 0x7F, 0, 0, 0, 0};
constexpr uint8_t kLimit4[8] = {0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0};
constexpr uint8_t kLimit8[8] = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};

// The parser hands its handlers an NG_CTX; these three cast it back to the CO_CTX it stands for
// and reach the task, the work storage and the entry being built.
TU_TASK* task(NG_CTX c) { return tu_task(static_cast<CO_CTX>(c)); }
TR_TWS* tws(NG_CTX c) { return tr_tws(static_cast<CO_CTX>(c)); }
uint8_t* entry_of(NG_CTX c) { return task(c)->entry_buf; }

// The value's bytes, within what the parser holds.
const uint8_t* at(CO_CTX ctx, NG_PRS_ENV* env, uint32_t offset, uint32_t n) {
  // The second test subtracts instead of adding offset and n, so a large n cannot wrap round and
  // pass. With 100 bytes held and offset 90, n = 10 is accepted and n = 11 is an internal error.
  if (offset > env->buffer_len || n > env->buffer_len - offset) tu_internal_error(ctx, "tr_pfn", kModule, 1);
  return env->buffer + offset;
}
// A length that the grammar excludes is this program's fault.
void need(NG_CTX c, uint32_t length, uint32_t lo, uint32_t hi, int position) {
  // The position number goes into the internal error and tells which check failed, so each caller
  // passes one of its own.
  if (length < lo || length > hi) tu_internal_error(static_cast<CO_CTX>(c), "tr_pfn", kModule, position);
}
// Writes 18 bytes at e, two for each number, low byte first. The zone offsets are signed and are
// stored in two's complement.
void put_time(uint8_t* e, const TU_DATE_TIME& dt) {
  const int16_t v[9] = {int16_t(dt.year), int16_t(dt.month),      int16_t(dt.day),
                        int16_t(dt.hour), int16_t(dt.minute),     int16_t(dt.second),
                        int16_t(dt.hundredths), dt.offset[0], dt.offset[1]};
  for (size_t i = 0; i < 9; ++i) bytes::store16le(e + 2 * i, static_cast<uint16_t>(v[i]));
}

// A positive signed number of `width` bytes, or the bad-data report.
int16_t positive(NG_CTX c, NG_PRS_ENV* env, const NG_PRS_ENTRY* e, uint32_t offset, uint32_t width, int32_t& out) {
  // The value arrives high byte first and is taken as signed, so a set top bit makes it negative:
  // the two bytes 80 00 read as -32768 and are refused like zero. The out parameter is written in
  // either case, and callers use it only after a return of 0.
  const uint8_t* p = at(static_cast<CO_CTX>(c), env, offset, width);
  out = width == 2 ? int16_t(bytes::load16be(p)) : int32_t(bytes::load32be(p));
  if (out >= 1) return 0;
  ng_snacr_bd(c, env, e, offset, width == 2 ? kLimit2 : kLimit4, 8, width);
  return NG_CONDITION;
}

// An 8-byte position or count: the high half zero, the low half not.
int16_t position8(NG_CTX c, NG_PRS_ENV* env, const NG_PRS_ENTRY* e, uint32_t offset, uint32_t length,
                  uint32_t& out) {
  // A length other than 8 leaves p null and falls through to the report without a byte being read.
  // The bytes 00 00 00 00 00 00 10 00 give 4096; a 1 anywhere in the first four bytes is refused,
  // because the entry and the task keep only 32 bits.
  const uint8_t* p = length == 8 ? at(static_cast<CO_CTX>(c), env, offset, 8) : nullptr;
  if (p && bytes::load32be(p) == 0 && (out = bytes::load32be(p + 4)) != 0) return 0;
  ng_snacr_bd(c, env, e, offset, kLimit8, 8, 8);
  return NG_CONDITION;
}

bool leap(uint16_t year) { return year % 4 == 0; }  // no century rule

// Keeps an agent name record at entry offset off. The presence bit is set only once the name has
// been accepted, so a refused name leaves the word as it was; a caller with no bit to set passes
// 0.
int16_t agent_into(NG_CTX c, NG_PRS_ENV* env, const NG_PRS_ENTRY* e, uint32_t offset, uint32_t length, uint16_t off,
                   uint16_t presence) {
  need(c, length, 1, 8, 20);
  if (tr_get_tp_name(static_cast<CO_CTX>(c), env, e, offset, length, entry_of(c) + off)) return NG_CONDITION;
  bytes::store16le(entry_of(c) + E_PRESENCE, bytes::load16le(entry_of(c) + E_PRESENCE) | presence);
  return 0;
}
// Takes a name of 1 to 8 bytes into an 8-byte field in the local code page. On a refusal the field
// is untouched.
int16_t name_into(NG_CTX c, NG_PRS_ENV* env, const NG_PRS_ENTRY* e, uint32_t offset, uint32_t length, char* out) {
  need(c, length, 1, 8, 21);
  return tr_get_xxn(static_cast<CO_CTX>(c), env, e, offset, length, out);
}
char* entry_name(NG_CTX c, uint16_t off) { return reinterpret_cast<char*>(entry_of(c) + off); }
// A report-to name; a DRMU's is its origin's too.
int16_t report_to(NG_CTX c, NG_PRS_ENV* env, const NG_PRS_ENTRY* e, uint32_t offset, uint32_t length, int which) {
  // The argument which runs from 0 to 3 for RGN, REN, DGN and DEN. For which = 2 the name goes to
  // 360 + 16 = 376, and for a DRMU also to 148 + 16 = 164.
  char* name = entry_name(c, static_cast<uint16_t>(E_REPORT_TO + 8 * which));
  if (int16_t rc = name_into(c, env, e, offset, length, name)) return rc;
  if (tws(c)->mu_kind == TR_MU_DRMU) std::memcpy(entry_name(c, static_cast<uint16_t>(E_ORIGIN + 8 * which)), name, 8);
  return 0;
}

// Appends the destination work name as the next entry: false at the limit.
bool add_destination(NG_CTX c) {
  uint8_t* e = entry_of(c);
  // The count is both the number of entries and the index of the next free one. The first
  // destination (n = 0) goes to 940, the count becomes 1 and sl_offset 972, the end of the entry
  // so far.
  const uint16_t n = bytes::load16le(e + E_NDESTS);
  if (n >= kMaxDests) return false;
  // The four 8-byte names of the work name lie together, so one copy of 32 bytes moves RGN, REN,
  // DGN and DEN.
  std::memcpy(e + E_DESTS + 32u * n, tws(c)->prs.dest_name, 32);
  bytes::store16le(e + E_NDESTS, static_cast<uint16_t>(n + 1));
  tws(c)->prs.sl_offset = static_cast<uint16_t>(E_DESTS + 32u * (n + 1));
  return true;
}

// The multiples of 8 up to 128, then 208 and 240. The defaults set in SvcScan::triplet rely on 240
// being the one value here that is not below 224.
constexpr uint8_t kPriorities[] = {8, 16, 24, 32, 40, 48, 56, 64, 72, 80, 88, 96, 104, 112, 120, 128, 208, 240};
bool one_of(uint8_t v, std::initializer_list<uint8_t> list) { return std::find(list.begin(), list.end(), v) != list.end(); }
bool priority_ok(uint8_t v) { return std::find(std::begin(kPriorities), std::end(kPriorities), v) != std::end(kPriorities); }

}  // namespace

// ---- decoders

int16_t tr_get_datetime(CO_CTX ctx, NG_PRS_ENV* env, const NG_PRS_ENTRY* entry, uint32_t offset, uint32_t k,
                        uint32_t n, TU_DATE_TIME* out) {
  // k is where the date-time starts within the field at offset. It moves both the read and the
  // report, so a report points at the date-time and not at what stands before it. The out
  // parameter is filled before the checks and holds the refused values when the result is
  // NG_CONDITION.
  if (n < 8 || n > 11) tu_internal_error(ctx, "tr_get_datetime", kModule, 2);
  const uint8_t* p = at(ctx, env, offset + k, n);
  *out = {bytes::load16be(p), p[2], p[3], p[4], p[5], p[6], p[7], {0, 0}};
  // Eight bytes carry no zone and leave both zone numbers 0. With eleven, 0x4E takes hours and
  // minutes as they are and 0x60 negates both, so 60 05 1E gives -5 and -30.
  bool zone_ok = true;
  if (n > 8) {
    if (p[8] == 0x4E && n == 11) {
      out->offset[0] = p[9], out->offset[1] = p[10];
    } else if (p[8] == 0x60 && n == 11) {
      // Both numbers carry the sign, so hours and minutes can be added without looking at the
      // direction again.
      out->offset[0] = int16_t(-p[9]), out->offset[1] = int16_t(-p[10]);
    } else {
      zone_ok = p[8] == 0xE9;
    }
  }
  static constexpr uint8_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is checked before it indexes kDays; a bad month gives 0 days and no index below or
  // beyond the table. February 2024 allows 29 days, as 2024 divides by 4, and February 2023 allows
  // 28.
  const bool month_ok = out->month >= 1 && out->month <= 12;
  const unsigned days = month_ok ? kDays[out->month - 1] + (out->month == 2 && leap(out->year) ? 1 : 0) : 0;
  const bool ok = zone_ok && month_ok && out->day >= 1 && out->day <= days && out->hour <= 23 && out->minute <= 59 &&
                  out->second <= 59 && out->hundredths <= 99 && std::abs(out->offset[0]) <= 23 &&
                  std::abs(out->offset[1]) <= 59;
  if (ok) return 0;
  ng_snacr_ud(ctx, env, entry, offset + k, n);
  return NG_CONDITION;
}

int16_t tr_get_tp_name(CO_CTX ctx, NG_PRS_ENV* env, const NG_PRS_ENTRY* entry, uint32_t offset, uint32_t n,
                       uint8_t record[12]) {
  if (n > 8) tu_internal_error(ctx, "tr_get_tp_name", kModule, 3);
  const uint8_t* p = at(ctx, env, offset, n);
  // The first byte is looked at only when there is one. An empty name passes here and gives a
  // record of length 0; the handlers exclude it earlier, in agent_into.
  if (n > 0 && p[0] == 0x40) {
    ng_snacr_ud(ctx, env, entry, offset, n);
    return NG_CONDITION;
  }
  // Clearing all eight bytes first keeps the tail of a longer, earlier name out of the record. The
  // name is not translated, unlike those that go through tr_get_xxn.
  bytes::store16le(record, static_cast<uint16_t>(n));
  std::memset(record + 4, 0, 8);
  std::memcpy(record + 4, p, n);
  return 0;
}

// A name that does not come back unchanged from the local code page would
// reach this server as another name than the sender meant: refused.
int16_t tr_get_xxn(CO_CTX ctx, NG_PRS_ENV* env, const NG_PRS_ENTRY* entry, uint32_t offset, uint32_t n, char name[8]) {
  if (n > 8) tu_internal_error(ctx, "tr_get_xxn", kModule, 4);
  co_trc2(ctx, 5, TRC_TC, "tr_get_xxn", "XL025: Calling co_xlate for RGN/REN/DGN/DEN");
  const uint8_t* p = at(ctx, env, offset, n);
  char local[8] = {};
  uint8_t back[8] = {};
  // Going in, out_len is the room in the local buffer; after the call it is the length produced.
  // That is why back_in may be set from it only after the first translation.
  uint16_t out_len = sizeof local, in_len = static_cast<uint16_t>(n);
  uint16_t rc = co_xlate(ctx, local, 0, &out_len, p, kCcsidNetwork, &in_len, 0);
  uint16_t back_len = sizeof back, back_in = out_len;
  if (rc == 0) rc = co_xlate(ctx, back, kCcsidNetwork, &back_len, local, 0, &back_in, 0);
  // The length is compared as well as the bytes, since a shorter result could match as far as it
  // goes. Nothing is written to name before this test has passed.
  if (rc != 0 || back_len != n || std::memcmp(back, p, n) != 0) {
    ng_snacr_ud(ctx, env, entry, offset, n);
    return NG_CONDITION;
  }
  std::memset(name, 0, 8);
  std::memcpy(name, local, out_len);
  return 0;
}

// ---- the pre-parse and the DCMU

TR_PFN(tr_pfn_muid_p) {
  (void)user, (void)found, (void)entry;
  // The pre-parse learns which MU this is before the unit is taken apart. A bad MU_ID is answered
  // with a sense code in the task and NG_REJECTED, where tr_pfn_muid_f reports the same value as a
  // condition.
  need(ctx, length, 4, 4, 5);
  TU_TASK* t = task(ctx);
  const int32_t mu_id = int32_t(bytes::load32be(at(static_cast<CO_CTX>(ctx), env, offset, 4)));
  co_trc2(static_cast<CO_CTX>(ctx), 3, TRC_TC, "tr_pfn_muid_p", "pre-parse mu_id %ld", static_cast<long>(mu_id));
  if (mu_id < 1) {
    t->sense = 0x100B000F;
    t->rpt_info_len = 0;
    char conn[17];
    co_log2(static_cast<CO_CTX>(ctx), KVXTC009E, nullptr, CO_MSG_LOG, nullptr, "%ld|%s|%hu|%s",
            static_cast<long>(mu_id), tu_conn_name(static_cast<CO_CTX>(ctx), t->conn, conn), t->dir,
            tr_mu_kind_name(tws(ctx)->mu_kind));
    return NG_REJECTED;
  }
  // The row is reset before the search so that a row found for an earlier MU_ID cannot stay paired
  // with this one.
  t->mu_id = mu_id;
  t->muid_row = -1;
  // The registry is mapped before any unit is parsed; a parse on its own
  // (the parser's tests) has no row to name.
  if (t->mus != nullptr) tu_muid_find(static_cast<CO_CTX>(ctx), t->conn, TU_RECEIVE, t->dir_sem, mu_id, &t->muid_row);
  return 0;
}

// The instance kept here is the one that a CRMU or REMU carries as long as the registry has none
// for the MU_ID.
TR_PFN(tr_pfn_muinst_p) {
  (void)user, (void)found, (void)entry;
  need(ctx, length, 2, 2, 6);
  TU_TASK* t = task(ctx);
  const int16_t instance = int16_t(bytes::load16be(at(static_cast<CO_CTX>(ctx), env, offset, 2)));
  co_trc2(static_cast<CO_CTX>(ctx), 3, TRC_TC, "tr_pfn_muinst_p", "pre-parse mu_id insrance number %hd", instance);
  if (instance < 1) {
    t->sense = 0x100B000F;
    t->rpt_info_len = 0;
    char conn[17];
    // The log line quotes the task's MU_ID, so tr_pfn_muid_p has to have run before for it to name
    // the right MU.
    co_log2(static_cast<CO_CTX>(ctx), KVXTC010E, nullptr, CO_MSG_LOG, nullptr, "%hd|%s|%hu|%s|%ld", instance,
            tu_conn_name(static_cast<CO_CTX>(ctx), t->conn, conn), t->dir, tr_mu_kind_name(tws(ctx)->mu_kind),
            static_cast<long>(t->mu_id));
    return NG_REJECTED;
  }
  t->instance = instance;
  return 0;
}

// Replaces the task's sense code with the received one. The report text is emptied with it, since
// it belonged to the earlier code and a REMU is built from both.
TR_PFN(tr_pfn_snarc) {
  (void)user, (void)found, (void)entry;
  need(ctx, length, 4, 4, 7);
  TU_TASK* t = task(ctx);
  t->sense = bytes::load32be(at(static_cast<CO_CTX>(ctx), env, offset, 4));
  t->rpt_info_len = 0;
  co_trc2(static_cast<CO_CTX>(ctx), 3, TRC_TC, "tr_pfn_snarc", "snacr report code %lx",
          static_cast<unsigned long>(t->sense));
  return 0;
}

// Keeps the date-time twice, decoded and as received. The zone may be missing here: 8 bytes are
// enough, where tr_pfn_rptdtm asks for 9.
TR_PFN(tr_pfn_time) {
  (void)user, (void)found;
  need(ctx, length, 8, 11, 8);
  TR_TWS* w = tws(ctx);
  // The result is held back until the raw bytes are stored, so they are there even for a date-time
  // that is refused. The clearing keeps a longer, earlier value from showing behind a shorter one.
  const int16_t rc = tr_get_datetime(static_cast<CO_CTX>(ctx), env, entry, offset, 0, length, &w->datetime);
  std::memset(w->raw_time, 0, sizeof w->raw_time);
  std::memcpy(w->raw_time, at(static_cast<CO_CTX>(ctx), env, offset, length), length);
  w->raw_time_len = static_cast<uint16_t>(length);
  if (rc) {
    char conn[17];
    co_log2(static_cast<CO_CTX>(ctx), KVXTC011E, nullptr, CO_MSG_LOG, nullptr, "%s",
            tu_conn_name(static_cast<CO_CTX>(ctx), task(ctx)->conn, conn));
  }
  return rc;
}

// A restart position the grammar lets through shorter than 8 bytes is bad
// data, as a zero one is: the partner's bytes never end this program.
TR_PFN(tr_pfn_rbpos) {
  (void)user, (void)found;
  // The position goes through a local because position8 can write a zero before it refuses it;
  // prs.restart_pos changes only for an accepted value.
  uint32_t position = 0;
  if (int16_t rc = position8(ctx, env, entry, offset, length, position)) return rc;
  co_trc2(static_cast<CO_CTX>(ctx), 3, TRC_TC, "tr_pfn_rbpos", "restart position %lu",
          static_cast<unsigned long>(position));
  tws(ctx)->prs.restart_pos = position;
  return 0;
}

// ---- the DTMU and DRMU

TR_PFN(tr_pfn_hopcnt) {
  (void)user, (void)found;
  // The accepted range is 1 to 32767, as the two bytes are taken as signed.
  need(ctx, length, 2, 2, 9);
  int32_t hops = 0;
  if (int16_t rc = positive(ctx, env, entry, offset, 2, hops)) return rc;
  co_trc2(static_cast<CO_CTX>(ctx), 3, TRC_TC, "tr_pfn_hopcnt", "hop count %hd", static_cast<int16_t>(hops));
  bytes::store16le(entry_of(ctx) + E_HOPS, static_cast<uint16_t>(hops));
  return 0;
}

TR_PFN(tr_pfn_muid_f) {
  (void)user, (void)found;
  // This is the MU_ID of the entry; the task's own, set by the pre-parse, is neither read nor
  // changed here.
  need(ctx, length, 4, 4, 10);
  int32_t mu_id = 0;
  if (int16_t rc = positive(ctx, env, entry, offset, 4, mu_id)) return rc;
  co_trc2(static_cast<CO_CTX>(ctx), 3, TRC_TC, "tr_pfn_muid_f", "mu_id %ld", static_cast<long>(mu_id));
  bytes::store32le(entry_of(ctx) + E_MUID, static_cast<uint32_t>(mu_id));
  return 0;
}

TR_PFN(tr_pfn_sqnodtm) {
  (void)user, (void)found;
  // Four bytes of sequence number and 9 to 11 of date-time make 13 to 15, so the zone byte has to
  // be present.
  need(ctx, length, 13, 15, 11);
  int32_t seq = 0;
  if (int16_t rc = positive(ctx, env, entry, offset, 4, seq)) return rc;
  co_trc2(static_cast<CO_CTX>(ctx), 3, TRC_TC, "tr_pfn_sqnodtm", "dtmu sequence number %ld", static_cast<long>(seq));
  TU_DATE_TIME dt{};
  // Both parts are checked before either is stored, so the entry never holds a new sequence number
  // next to an old date-time.
  if (tr_get_datetime(static_cast<CO_CTX>(ctx), env, entry, offset, 4, length - 4, &dt)) return NG_CONDITION;
  bytes::store32le(entry_of(ctx) + E_SEQNO, static_cast<uint32_t>(seq));
  put_time(entry_of(ctx) + E_SEQ_TIME, dt);
  return 0;
}

TR_PFN(tr_pfn_rptdtm) {
  (void)user, (void)found;
  need(ctx, length, 9, 11, 12);
  TU_DATE_TIME dt{};
  if (tr_get_datetime(static_cast<CO_CTX>(ctx), env, entry, offset, 0, length, &dt)) return NG_CONDITION;
  put_time(entry_of(ctx) + E_RPT_TIME, dt);
  return 0;
}

TR_PFN(tr_pfn_svrbcnt) {
  (void)user, (void)found;
  // With the length fixed at 8, what position8 can still refuse is a count of zero or one above
  // 4294967295.
  need(ctx, length, 8, 8, 13);
  uint32_t count = 0;
  if (int16_t rc = position8(ctx, env, entry, offset, length, count)) return rc;
  co_trc2(static_cast<CO_CTX>(ctx), 3, TRC_TC, "tr_pfn_svrbcnt", "server obj byte count %lu",
          static_cast<unsigned long>(count));
  bytes::store32le(entry_of(ctx) + E_SVR_BYTES, count);
  return 0;
}

TR_PFN(tr_pfn_distflags) {
  (void)user, (void)found;
  need(ctx, length, 3, 3, 14);
  const uint8_t* p = at(static_cast<CO_CTX>(ctx), env, offset, 3);
  co_trc2(static_cast<CO_CTX>(ctx), 3, TRC_TC, "tr_pfn_distflags", "dist flags byte 1 %hu", uint16_t(p[0]));
  // Of the first byte only the top bit may be set, and the second must be zero: 80 00 passes, 81
  // 00 and 80 01 are refused. The third byte is kept as received.
  if ((p[0] & 0x7F) != 0 || p[1] != 0) {
    ng_snacr_ud(ctx, env, entry, offset, 3);
    return NG_CONDITION;
  }
  uint8_t* e = entry_of(ctx);
  std::memcpy(e + E_DIST_FLAGS, p, 3);
  bytes::store16le(e + E_PRESENCE, bytes::load16le(e + E_PRESENCE) | P_DIST_FLAGS);
  return 0;
}

TR_PFN(tr_pfn_agtcrl) {
  (void)user, (void)found, (void)entry;
  // The longest correlator fills 220 to 347 and so ends right before the destination agent at 348.
  // Raising 128 would let it run into that record.
  need(ctx, length, 1, 128, 15);
  uint8_t* e = entry_of(ctx);
  bytes::store16le(e + E_CORR_LEN, static_cast<uint16_t>(length));
  std::memcpy(e + E_CORR, at(static_cast<CO_CTX>(ctx), env, offset, length), length);
  return 0;
}

// The origin agent has no bit in the presence word, hence the 0.
TR_PFN(tr_pfn_orgnagt) { return (void)user, (void)found, agent_into(ctx, env, entry, offset, length, E_ORIGIN_AGENT, 0); }
TR_PFN(tr_pfn_dstagt) {
  return (void)user, (void)found, agent_into(ctx, env, entry, offset, length, E_DEST_AGENT, P_DEST_AGENT);
}
TR_PFN(tr_pfn_server) { return (void)user, (void)found, agent_into(ctx, env, entry, offset, length, E_SERVER, P_SERVER); }
TR_PFN(tr_pfn_rptagt) {
  (void)user, (void)found;
  if (int16_t rc = agent_into(ctx, env, entry, offset, length, E_REPORT_AGENT, P_REPORT_AGENT)) return rc;
  // A DRMU's report agent is its origin agent as well, as report_to does for the names. The whole
  // record is copied, with its length and the two bytes that tr_get_tp_name leaves alone.
  if (tws(ctx)->mu_kind == TR_MU_DRMU) std::memcpy(entry_of(ctx) + E_ORIGIN_AGENT, entry_of(ctx) + E_REPORT_AGENT, 12);
  return 0;
}

// The text of where is placed inside the handler's body, so it may use ctx and is worked out anew
// at each call.
#define TR_NAME_PFN(fn, where) \
  TR_PFN(fn) { return (void)user, (void)found, name_into(ctx, env, entry, offset, length, where); }
// Origin, reporting and receiving names go straight into the entry. The four destination names are
// gathered in the work name and reach the entry when tr_pfn_dstuser or tr_pfn_dest appends it.
TR_NAME_PFN(tr_pfn_orgnrgn, entry_name(ctx, E_ORIGIN))
TR_NAME_PFN(tr_pfn_orgnren, entry_name(ctx, E_ORIGIN + 8))
TR_NAME_PFN(tr_pfn_orgndgn, entry_name(ctx, E_ORIGIN + 16))
TR_NAME_PFN(tr_pfn_orgnden, entry_name(ctx, E_ORIGIN + 24))
TR_NAME_PFN(tr_pfn_rptgrgn, entry_name(ctx, E_REPORTING))
TR_NAME_PFN(tr_pfn_rptgren, entry_name(ctx, E_REPORTING + 8))
TR_NAME_PFN(tr_pfn_rcvrgn, entry_name(ctx, E_RECEIVING))
TR_NAME_PFN(tr_pfn_rcvren, entry_name(ctx, E_RECEIVING + 8))
TR_NAME_PFN(tr_pfn_dstrgn, &tws(ctx)->prs.dest_name[0][0])
TR_NAME_PFN(tr_pfn_dstren, &tws(ctx)->prs.dest_name[1][0])
TR_NAME_PFN(tr_pfn_dstdgn, &tws(ctx)->prs.dest_name[2][0])
TR_NAME_PFN(tr_pfn_dstden, &tws(ctx)->prs.dest_name[3][0])
#undef TR_NAME_PFN

TR_PFN(tr_pfn_rptrgn) { return (void)user, (void)found, report_to(ctx, env, entry, offset, length, 0); }
TR_PFN(tr_pfn_rptren) { return (void)user, (void)found, report_to(ctx, env, entry, offset, length, 1); }
TR_PFN(tr_pfn_rptdgn) { return (void)user, (void)found, report_to(ctx, env, entry, offset, length, 2); }
TR_PFN(tr_pfn_rptden) { return (void)user, (void)found, report_to(ctx, env, entry, offset, length, 3); }

// Ends one user of a destination: the gathered name is appended, then DGN and DEN are cleared
// while RGN and REN stay for the next user at the same place.
TR_PFN(tr_pfn_dstuser) {
  (void)user, (void)found, (void)offset, (void)length;
  TR_TWS* w = tws(ctx);
  const bool added = add_destination(ctx);
  std::memset(w->prs.dest_name[2], 0, 16);
  if (!added) {
    ng_snacr_er(ctx, env, entry);
    return NG_CONDITION;
  }
  // Tells tr_pfn_dest that this destination is already in the list through its users.
  w->prs.user_added = 1;
  return 0;
}

// Ends a destination, so it has to come after its users. One with two users has added two entries
// and adds none here; one without users adds itself, with DGN and DEN zero, which makes three in
// all.
TR_PFN(tr_pfn_dest) {
  (void)user, (void)found, (void)offset, (void)length;
  TR_TWS* w = tws(ctx);
  const bool ok = w->prs.user_added || add_destination(ctx);
  // The work name and the flag are cleared even when the list was full, so the next destination
  // starts without names left from this one.
  std::memset(w->prs.dest_name, 0, sizeof w->prs.dest_name);
  w->prs.user_added = 0;
  co_trc2(static_cast<CO_CTX>(ctx), 3, TRC_TC, "tr_pfn_dest", "number of destinations now %hu",
          bytes::load16le(entry_of(ctx) + E_NDESTS));
  if (ok) return 0;
  ng_snacr_er(ctx, env, entry);
  return NG_CONDITION;
}

namespace {

// One scan of service-parameter triplets: types ascending, each at most
// once. `report` chooses the report command's rules.
class SvcScan {
 public:
  // The whole length is checked once here through at(), which is what lets the scan index p_
  // directly up to length_ - 1.
  SvcScan(NG_CTX c, NG_PRS_ENV* env, const NG_PRS_ENTRY* entry, uint32_t offset, uint32_t length, bool report)
      : c_(c), env_(env), entry_(entry), offset_(offset), length_(length), report_(report),
        p_(at(static_cast<CO_CTX>(c), env, offset, length)), e_(entry_of(c)), dtmu_(tws(c)->mu_kind == TR_MU_DTMU) {}

  int16_t run() {
    uint32_t i = 0;
    uint8_t last_type = 0;
    // The loop stops at the first triplet out of order, repeated or of an unknown type, and the
    // code after it finds out which. Types 1, 2, 2 stop at i = 6 with 3 bytes left, and the second
    // type 2 is undefined data. A type 0 fails the first comparison, as last_type starts at 0.
    for (; length_ - i >= 3 && p_[i] > last_type && p_[i] <= 5; i += 3) {
      last_type = p_[i];
      if (int16_t rc = triplet(i)) return rc;
    }
    const uint32_t left = length_ - i;
    // A required capacity that cannot be met is reported only here, with length 0 behind the last
    // triplet. A fault in a later triplet therefore takes precedence.
    if (left == 0) return bad_required_ ? undefined(i, 0) : 0;
    // One or two bytes left over are an incomplete triplet; a length of 7 leaves 1 at i = 6. This
    // has to come before the type is judged.
    if (left < 3) return undefined(i, left);
    if (!report_ && (p_[i] < 1 || p_[i] > 5)) return value_refused(i, 0x10030016);
    return undefined(i, 3);
  }

 private:
  int16_t undefined(uint32_t i, uint32_t n) {
    ng_snacr_ud(c_, env_, entry_, offset_ + i, n);
    return NG_CONDITION;
  }
  // Outside its list: the report command says undefined data, the
  // transport command quotes the triplet with its own sense code.
  int16_t value_refused(uint32_t i, uint32_t sense) {
    // The two ways also differ in their result: NG_CONDITION for the report command, NG_REJECTED
    // for the transport command.
    if (report_) return undefined(i, 3);
    tr_snacr_svcpm(static_cast<CO_CTX>(c_), sense, p_ + i);
    return NG_REJECTED;
  }
  void trace(const char* what, uint8_t v) {
    co_trc2(static_cast<CO_CTX>(c_), 3, TRC_TC, report_ ? "tr_pfn_rptsvcpms" : "tr_pfn_svcparms", what, uint16_t(v));
  }
  int16_t triplet(uint32_t i) {
    const uint8_t type = p_[i], qual = p_[i + 1], v = p_[i + 2];
    switch (type) {
      case 1:
        if (qual != 0xC0) return undefined(i, 3);
        if (!priority_ok(v)) return value_refused(i, 0x10030017);
        // The comma expression returns its last operand, 0. A report priority sets no other field,
        // unlike the transport priority below.
        if (report_) return trace("report priority %hu", v), e_[E_RPT_PRIORITY] = v, 0;
        trace("priority %hu", v);
        e_[E_PRIORITY] = v;
        // The priority also sets defaults for other fields. Because types ascend, this runs before
        // types 2 to 4, whose explicit values then replace them: a DTMU with priority 8 gets
        // protection 48 and capacity 24, and a following 02 C0 10 makes the protection 16.
        // Accepting the types in another order would let the defaults overwrite what was asked
        // for.
        if (dtmu_ && v != 240) e_[E_RPT_PRIORITY] = 208;
        if (v < 224) {
          e_[E_PROTECTION] = 48;
          if (dtmu_) e_[E_RPT_PROTECTION] = 48, e_[E_CAPACITY] = 24;
        }
        return 0;
      case 2:
        if (qual != 0xC0) return undefined(i, 3);
        if (!one_of(v, {16, 48})) return value_refused(i, 0x10030017);
        trace(report_ ? "report protection %hu" : "protection %hu", v);
        e_[report_ ? E_RPT_PROTECTION : E_PROTECTION] = v;
        return 0;
      case 3:
        // Capacity exists only in the transport command of a DTMU; in a DRMU or a report command
        // the triplet is undefined data.
        if (report_ || !dtmu_) return undefined(i, 3);
        if (qual == 0xE0) {
          trace("require support for capacity %hu", v);
          // Support is required in this form, and 0xFF is the one value that can be met; it sets
          // capacity 24. Another value is only noted, and the scan goes on to the triplets behind
          // it.
          if (v == 0xFF) e_[E_CAPACITY] = 24;
          else bad_required_ = true;
          return 0;
        }
        if (qual != 0xC0) return undefined(i, 3);
        if (!one_of(v, {0, 20, 22, 24})) return value_refused(i, 0x10030017);
        trace("FS2 capacity %hu", v);
        e_[E_CAPACITY] = v;
        return 0;
      case 4:
        if (qual != 0xC0) return undefined(i, 3);
        if (!one_of(v, {1, 32})) return value_refused(i, 0x10030017);
        trace(report_ ? "report security %hu" : "security %hu", v);
        e_[report_ ? E_RPT_SECURITY : E_SECURITY] = v;
        return 0;
      default:  // 5
        // The delay is checked and traced but leaves nothing in the entry.
        if (qual != 0xA0) return undefined(i, 3);
        if (v != 0xFF) return value_refused(i, 0x10030017);
        trace(report_ ? "report acceptable delay %hu" : "acceptable delay %hu", v);
        return 0;
    }
  }

  NG_CTX c_;
  NG_PRS_ENV* env_;
  const NG_PRS_ENTRY* entry_;
  uint32_t offset_, length_;
  bool report_;
  const uint8_t* p_;
  uint8_t* e_;
  bool dtmu_;
  // Set by a type 3 triplet and read once, at the end of run().
  bool bad_required_ = false;
};

}  // namespace

TR_PFN(tr_pfn_svcparms) {
  (void)user, (void)found;
  need(ctx, length, 3, 30, 16);
  const uint16_t kind = tws(ctx)->mu_kind;
  // SvcScan tells a DTMU only from everything else, so any other kind would be handled as a DRMU
  // if it came through here.
  if (kind != TR_MU_DTMU && kind != TR_MU_DRMU) tu_internal_error(static_cast<CO_CTX>(ctx), "tr_pfn_svcparms", kModule, 17);
  return SvcScan(ctx, env, entry, offset, length, false).run();
}

TR_PFN(tr_pfn_rptsvcpms) {
  (void)user, (void)found;
  // At least one triplet is needed. Thirty bytes would hold ten, but with ascending types no more
  // than five can be accepted.
  need(ctx, length, 3, 30, 18);
  return SvcScan(ctx, env, entry, offset, length, true).run();
}

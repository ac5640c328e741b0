// The vector handlers of the requests and of the correlator: each checks
// what the grammar cannot (value sets, rules between sub-vectors, dates),
// fills the queue entry under construction or the work fields, and refuses
// a value through the condition-report builders (result -1). A handler
// runs after its sub-vectors' handlers; siblings run in buffer order.
#include <cstring>
#include <initializer_list>

#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/msg/en.h"
#include "mora/co/msg/ng.h"
#include "mora/co/msg/sysquery.h"
#include "mora/co/task.h"
#include "mora/co/trace.h"
#include "mora/co/vector.h"
#include "mora/co/xlat.h"
#include "ng/common/en_com.h"
#include "ng/kvxno/no.h"

namespace {

namespace bytes = co::bytes;

constexpr const char* kModule = "ng/kvxno/mrxenorc";
// Code page of the names in the vectors. Parameter text does not use it; it brings its own in
// X'1749' X'10'.
constexpr uint16_t kNetCcsid = 61712;
// Sizes of the areas that en_8050 and en_1730 move from EN_QE_TYPE_DATA to EN_QE_MOVED. A new
// field behind these lengths would stay in the old place.
constexpr uint16_t kInstallLen = 484, kInitiateLen = 264;
// kDisposition is an offset from the start of the queue entry, while kParamTextLen counts bytes
// from EN_QE_TYPE_DATA.
constexpr uint16_t kDisposition = 2174, kParamTextLen = 254;

EN_OUT_TWS* W(NG_CTX ctx) { return en_tws(ctx); }
uint8_t* qe(NG_CTX ctx) { return W(ctx)->qe; }
const uint8_t* at(const NG_PRS_ENV* env, uint32_t off) { return env->buffer + off; }
// Fields of the queue entry are little-endian, numbers in the received vectors big-endian. Field
// offsets in this code count from the start of the entry.
void put16(NG_CTX ctx, uint16_t off, uint16_t v) { bytes::store16le(qe(ctx) + off, v); }
uint16_t get16(NG_CTX ctx, uint16_t off) { return bytes::load16le(qe(ctx) + off); }
void trace(NG_CTX ctx, const char* name) { co_trc2(ctx, 2, TRC_NGOUT, name, " %s", name); }

// Builds the condition report and hands back NG_CONDITION, so a handler can leave with a single
// return statement.
int16_t refuse(NG_CTX ctx, NG_PRS_ENV* env, const NG_PRS_ENTRY* entry, uint32_t off, uint32_t len) {
  ng_snacr_ud(ctx, env, entry, off, len);
  return NG_CONDITION;
}

bool one_of(uint8_t b, std::initializer_list<uint8_t> set) {
  for (uint8_t v : set)
    if (b == v) return true;
  return false;
}

// The common value handler: the first data byte, one of `set`, as a 16-bit
// field of the queue entry.
int16_t value(NG_CTX ctx, NG_PRS_ENV* env, const NG_PRS_ENTRY* entry, uint32_t off, uint32_t len,
              std::initializer_list<uint8_t> set, uint16_t field) {
  // Testing the length first keeps an empty vector from being read. The byte is stored widened, so
  // X'10' becomes 16; the 255 used elsewhere for an absent value is in none of the sets and stays
  // distinct.
  if (len < 1 || !one_of(*at(env, off), set)) return refuse(ctx, env, entry, off, len);
  put16(ctx, field, *at(env, off));
  return 0;
}

// The list holds the sub-vectors met at one level, by their number in the level's table. An empty
// list (null) gives false.
bool has(const NG_FOUND* f, uint16_t index) {
  for (; f; f = f->next)
    if (f->index == index) return true;
  return false;
}
// For a repeated sub-vector this is the first one in the list.
const NG_FOUND* find(const NG_FOUND* f, uint16_t index) {
  for (; f; f = f->next)
    if (f->index == index) return f;
  return nullptr;
}
// Points at the sub-vector's header, unlike the `offset` a handler receives, which is that of the
// data.
uint32_t offset_of(const NG_PRS_ENV* env, const NG_FOUND* f) { return uint32_t(f->header - env->buffer); }

// Whether a change file travels with the request (class code X'3', X'5', X'6').
bool change_file(NG_CTX ctx) {
  // The low half of the class byte is ignored: X'35' counts as X'30', X'45' does not count at all.
  const EN_OUT_TWS* w = W(ctx);
  const uint8_t hi = w->import[0] & 0xF0;
  return w->has_import && (hi == 0x30 || hi == 0x50 || hi == 0x60);
}

// Translates network text into `dest` (room bytes, cleared first): 0 or -1.
int16_t common_xlat(NG_CTX ctx, NG_PRS_ENV* env, const NG_PRS_ENTRY* entry, uint32_t off, uint32_t len,
                    uint16_t ccsid, char* dest, size_t room) {
  // Clearing comes first so that a shorter text is padded with zeros and an old value cannot show
  // through. A text that fills the room exactly has no zero behind it.
  std::memset(dest, 0, room);
  // Empty text is accepted and leaves the field cleared.
  if (len == 0) return 0;
  // This has to come before the lengths are narrowed to 16 bits, where a large one would be cut.
  if (len > room) return refuse(ctx, env, entry, off, len);
  uint16_t out_len = uint16_t(room), in_len = uint16_t(len);
  if (co_xlate(ctx, dest, 0, &out_len, at(env, off), ccsid, &in_len, 1) != 0) return refuse(ctx, env, entry, off, len);
  return 0;
}

// One token at position p of a global name.
int16_t insert_token(NG_CTX ctx, NG_PRS_ENV* env, const NG_PRS_ENTRY* entry, dc_glob* g, uint16_t p, uint32_t off,
                     uint32_t len) {
  // A name starts with ten one-byte offsets, X'FF' for a token not present; the text lies 11 bytes
  // in, each token closed by a zero. For ABC and DE the offsets are 0 and 4, since the second
  // starts at 0 + 3 + 1.
  uint8_t* t = reinterpret_cast<uint8_t*>(g);
  uint8_t* text = t + 11;
  if (p == 0) {
    // The first token starts the name afresh, so one work field can serve for many names in turn.
    co_init_glob(ctx, g);
    t[0] = 0;
  } else {
    // A gap in the tokens: X'03' without X'02' finds place 1 still X'FF'. Entry - 1 is the missing
    // token, because the token tables list them in order.
    if (t[p - 1] == 0xFF) {
      ng_snacr_sa(ctx, env, entry - 1);
      return NG_CONDITION;
    }
    t[p] = uint8_t(t[p - 1] + strnlen(reinterpret_cast<char*>(text + t[p - 1]), 64 - t[p - 1]) + 1);
  }
  // A token may end exactly at 64, with its closing zero in the byte behind: start 60 with 4
  // characters passes, with 5 it is refused.
  if (t[p] + len > 64) {
    ng_snacr_le(ctx, env, entry);
    return NG_CONDITION;
  }
  // Translated on the side because common_xlat clears all 16 bytes of its target, which in the
  // name itself could reach past the end of the text. The 17th byte keeps it terminated.
  char tok[17] = {};
  if (int16_t rc = common_xlat(ctx, env, entry, off, len, kNetCcsid, tok, 16)) return rc;
  std::memcpy(text + t[p], tok, len);
  text[t[p] + len] = 0;
  return 0;
}

// A window date-time (year 2, month, day, hour, minute, zone) into `dt`.
int16_t window_time(NG_CTX ctx, NG_PRS_ENV* env, const NG_PRS_ENTRY* entry, uint32_t off, date_time* dt,
                    uint8_t* zone_out) {
  const uint8_t* d = at(env, off);
  uint8_t limit = 0;
  // The error code is the negated offset of the bad byte, as the year takes bytes 0 and 1: 31
  // April gives -3 with limit 30, and the report points at byte 3. There are no seconds, so 0 is
  // passed.
  const int bad = check_date_time(&limit, bytes::load16be(d), d[2], d[3], d[4], d[5], 0);
  if (bad != 0) {
    ng_snacr_bd(ctx, env, entry, off + uint32_t(-bad), &limit, 1, 1);
    return NG_CONDITION;
  }
  // The zone is one of two codes, not a range, so no limit is reported with it.
  if (d[6] != 0x10 && d[6] != 0x20) {
    ng_snacr_bd(ctx, env, entry, off + 6, nullptr, 1, 1);
    return NG_CONDITION;
  }
  *dt = date_time{{bytes::load16be(d), d[2], d[3]}, {d[4], d[5], 0, uint8_t(d[6] == 0x20)}};
  *zone_out = d[6];
  return 0;
}

// Copies the structure as it lies in memory, so the layout of date_time is part of the queue
// entry's format.
void put_date(NG_CTX ctx, uint16_t field, const date_time& dt) { std::memcpy(qe(ctx) + field, &dt, sizeof dt); }

// For states the grammar should have ruled out. The caller does not get control back, so no
// cleanup or condition report can follow.
[[noreturn]] void internal(NG_CTX ctx, const char* name, int line) {
  co_log2(ctx, KVXCO005E, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%d", name, kModule, line);
  co_exit_immediate(0);
}

}  // namespace

// Month is checked before day, since the length of the month is looked up with it. The codes -2 to
// -6 tell which part failed, and callers compute the bad byte from them. `limit` is the upper
// bound even when the value was too low: month 0 gives 12. It is left alone on success, and the
// year is not checked.
int check_date_time(uint8_t* limit, int year, int month, int day, int hour, int minute, int second) {
  if (month < 1 || month > 12) return *limit = 12, -2;
  const int last = en_com_month_days(year, month);
  if (day < 1 || day > last) return *limit = uint8_t(last), -3;
  if (hour > 23) return *limit = 23, -4;
  if (minute > 59) return *limit = 59, -5;
  if (second > 59) return *limit = 59, -6;
  return 0;
}

// Carries one day at most, so `hours` has to be between 0 and 24; callers pass 1 or a value up to
// 23. 31 December 23:00 plus 2 becomes 1 January 01:00 of the next year.
void hours_forward(date_time* dt, int hours) {
  if (dt->time.hour + hours > 23) {
    if (++dt->date.day > en_com_month_days(dt->date.year, dt->date.month)) {
      dt->date.day = 1;
      if (++dt->date.month > 12) dt->date.month = 1, ++dt->date.year;
    }
  }
  dt->time.hour = uint8_t((dt->time.hour + hours) % 24);
}

// The counterpart, again for less than a day or one day at most. The month is stepped back before
// its length is looked up: 1 May 01:00 minus 2 becomes 30 April 23:00.
void hours_back(date_time* dt, int hours) {
  if (dt->time.hour < hours) {
    if (--dt->date.day == 0) {
      if (--dt->date.month == 0) dt->date.month = 12, --dt->date.year;
      dt->date.day = uint8_t(en_com_month_days(dt->date.year, dt->date.month));
    }
    dt->time.hour = uint8_t(dt->time.hour + 24 - hours);
  } else {
    dt->time.hour = uint8_t(dt->time.hour - hours);
  }
}

// Runs last in an MS unit, when the handlers below have set type and fields. A type still at 255
// with X'1532' as sole subject becomes Q_VAGUE_CM_RPT. For an initiate report, 1928 holds the
// value of X'1739' and 1924 the first half of the sense: X'07' with a non-zero 1924 gives status
// 2, with zero status 0.
EN_HANDLER(en_1212) {
  trace(ctx, "en_1212");
  // Only a condition report in the unit: an error report.
  if (get16(ctx, EN_QE_TYPE) == 255 && !has(found, 3) && !has(found, 4) && !has(found, 5) && !has(found, 6) &&
      has(found, 7))
    put16(ctx, EN_QE_TYPE, Q_VAGUE_CM_RPT);
  // An initiate report's status: the job ended (X'03'), else failed when
  // its condition report says so.
  if (get16(ctx, EN_QE_TYPE) == Q_INITIATE_RPT)
    put16(ctx, 1920, get16(ctx, 1928) == 0x03 ? 4 : get16(ctx, 1924) != 0 ? 2 : 0);
  return 0;
}

// ---- change-management requests ------------------------------------------------

EN_HANDLER(en_8050) {
  trace(ctx, "en_8050");
  // The handlers of X'81' and X'87' write to the places of a plain install request, so the move
  // has to wait until the whole X'8050' is done. Clearing the old place afterwards keeps stale
  // fields out of it.
  if (get16(ctx, EN_QE_TYPE) == Q_INSTALL_REQ && change_file(ctx)) {
    std::memmove(qe(ctx) + EN_QE_MOVED, qe(ctx) + EN_QE_TYPE_DATA, kInstallLen);
    std::memset(qe(ctx) + EN_QE_TYPE_DATA, 0, kInstallLen);
    put16(ctx, EN_QE_TYPE, Q_SINSTALL_REQ);
  }
  return 0;
}

// Checks the values its sub-vectors have stored against each other. X'30' with value X'10'
// requires X'20' with value X'10'. Value X'30' in X'20' rules out X'50' and X'70', and any other
// value demands both. Defaults, type and co-requisite slots are set after these checks have
// passed.
EN_HANDLER(en_8050_81) {
  trace(ctx, "en_8050_81");
  const NG_PRS_ENTRY* kids = entry->members;  // 0 X'20', 1 X'30', 3 X'50', 5 X'70'
  const uint16_t removability = get16(ctx, 2382), use = get16(ctx, 2386);
  const bool has50 = has(found, 3), has70 = has(found, 5);
  int16_t refused = 0;
  if (use == 0x10 && removability != 0x10) {
    const NG_FOUND* f20 = find(found, 0);
    const NG_FOUND* f30 = find(found, 1);
    // Both offending entries are reported, each with the place of its header, or 0 if it was not
    // found.
    ng_snacr_iv(ctx, env, &kids[0], &kids[1], f20 ? offset_of(env, f20) : 0, f30 ? offset_of(env, f30) : 0, 1, 1);
    refused = NG_CONDITION;
  } else if (removability == 0x30 && (has50 || has70)) {
    // When both are present the report names X'50' alone.
    const uint16_t which = has50 ? 3 : 5;
    ng_snacr_cvp(ctx, env, &kids[0], &kids[which], offset_of(env, find(found, which)), 1);
    refused = NG_CONDITION;
  } else if (removability != 0x30 && (!has50 || !has70)) {
    // Names the first one missing: X'20' with value X'20' and X'50' but no X'70' gives 5.
    const uint16_t which = !has50 ? 3 : 5;
    const NG_FOUND* f20 = find(found, 0);
    ng_snacr_cva(ctx, env, &kids[which], &kids[0], f20 ? offset_of(env, f20) : 0, 1);
    refused = NG_CONDITION;
  }
  if (refused) {
    co_log2(ctx, KVXNG007E, nullptr, CO_MSG_LOG, nullptr, "%hx", uint16_t(0x81));
    return refused;
  }
  // 255 marks the two absent values; the next three fields get a real default instead.
  if (!has50) put16(ctx, 2380, 255);
  if (!has70) put16(ctx, 2384, 255);
  if (!has(found, 7)) put16(ctx, 2390, 0x10);
  if (!has(found, 10)) put16(ctx, 2396, 0x30);
  if (!has(found, 6)) put16(ctx, 2388, 0x20);
  put16(ctx, EN_QE_TYPE, Q_INSTALL_REQ);
  // All six names are initialised even if fewer X'87' follow, so that unused slots hold empty
  // names. This also has to precede the X'87' handlers, which fill them.
  for (int i = 0; i < 6; ++i) co_init_glob(ctx, reinterpret_cast<dc_glob*>(qe(ctx) + EN_QE_TYPE_DATA + 76 * i));
  bytes::store32le(qe(ctx) + 2392, W(ctx)->request_value);
  // The count doubles as the index of the slot being filled.
  W(ctx)->coreq_count = 0;
  return 0;
}

// This value and the next one are read back by en_8050_81 for its cross-checks.
EN_HANDLER(en_8050_81_20) { return value(ctx, env, entry, offset, data_len, {0x10, 0x20, 0x30}, 2382); }
EN_HANDLER(en_8050_81_30) { return value(ctx, env, entry, offset, data_len, {0x10, 0x20}, 2386); }
EN_HANDLER(en_8050_81_40) { return value(ctx, env, entry, offset, data_len, {0x10, 0x20, 0x30}, 2376); }
EN_HANDLER(en_8050_81_50) { return value(ctx, env, entry, offset, data_len, {0x10, 0x20, 0x30}, 2380); }
EN_HANDLER(en_8050_81_60) { return value(ctx, env, entry, offset, data_len, {0x10, 0x20, 0x30}, 2378); }
EN_HANDLER(en_8050_81_70) { return value(ctx, env, entry, offset, data_len, {0x10, 0x20, 0x30}, 2384); }
EN_HANDLER(en_8050_81_80) { return value(ctx, env, entry, offset, data_len, {0x20, 0x30}, 2388); }
// X'10' is the sole value accepted and also what en_8050_81 stores when X'90' is absent.
EN_HANDLER(en_8050_81_90) { return value(ctx, env, entry, offset, data_len, {0x10}, 2390); }
EN_HANDLER(en_8050_81_C0) { return value(ctx, env, entry, offset, data_len, {0x10, 0x20, 0x30}, 2396); }
// An unknown value is not refused here: it is logged and replaced by X'30', and the request goes
// on.
EN_HANDLER(en_8050_81_D0) {
  const uint8_t b = *at(env, offset);
  if (!one_of(b, {0x10, 0x20, 0x30})) {
    co_log2(ctx, KVXEN087W, nullptr, CO_MSG_LOG, nullptr, "%hx", uint16_t(b));
    put16(ctx, 2398, 0x30);
    return 0;
  }
  return value(ctx, env, entry, offset, data_len, {0x10, 0x20, 0x30}, 2398);
}

// Runs after the tokens of its own name, so the increment moves on to the slot for the next X'87'.
EN_HANDLER(en_8050_87) {
  trace(ctx, "en_8050_87");
  ++W(ctx)->coreq_count;
  return 0;
}
// Slots are 76 bytes apart: with a count of 2 the tokens go to 152 bytes behind EN_QE_TYPE_DATA.
EN_HANDLER(en_8050_87_tok) {
  dc_glob* name = reinterpret_cast<dc_glob*>(qe(ctx) + EN_QE_TYPE_DATA + 76 * W(ctx)->coreq_count);
  return insert_token(ctx, env, entry, name, entry->position, offset, data_len);
}

// A remove request cannot come with a change file. The report points at offset - 2, the start of
// the 2-byte header of X'83'.
EN_HANDLER(en_8050_83) {
  trace(ctx, "en_8050_83");
  if (change_file(ctx)) {
    ng_snacr_sp(ctx, env, entry, offset - 2);
    return NG_CONDITION;
  }
  // An absent X'80' counts as X'20'.
  if (!has(found, 1)) put16(ctx, 1922, 0x20);
  put16(ctx, EN_QE_TYPE, Q_REMOVE_REQ);
  bytes::store32le(qe(ctx) + 1924, W(ctx)->request_value);
  return 0;
}
EN_HANDLER(en_8050_83_60) { return value(ctx, env, entry, offset, data_len, {0x10, 0x20, 0x30}, 1920); }
EN_HANDLER(en_8050_83_80) { return value(ctx, env, entry, offset, data_len, {0x20, 0x30}, 1922); }

// Has no sub-vectors, so the type and the request value are all there is to store; a change file
// is refused as for X'83'.
EN_HANDLER(en_8050_85) {
  trace(ctx, "en_8050_85");
  if (change_file(ctx)) {
    ng_snacr_sp(ctx, env, entry, offset - 2);
    return NG_CONDITION;
  }
  put16(ctx, EN_QE_TYPE, Q_ACCEPT_REQ);
  bytes::store32le(qe(ctx) + 1920, W(ctx)->request_value);
  return 0;
}

// Sets the type after X'10' and X'20' have been stored, and gives an absent X'20' the value X'20'.
EN_HANDLER(en_8050_89) {
  trace(ctx, "en_8050_89");
  put16(ctx, EN_QE_TYPE, Q_UNINSTALL_REQ);
  if (!has(found, 1)) put16(ctx, 1920, 0x20);
  return 0;
}
// As with X'D0' of an install, an unknown value is logged and replaced, here by X'10'.
EN_HANDLER(en_8050_89_10) {
  const uint8_t b = *at(env, offset);
  if (!one_of(b, {0x10, 0x20})) {
    co_log2(ctx, KVXEN088W, nullptr, CO_MSG_LOG, nullptr, "%hx", uint16_t(b));
    put16(ctx, 1922, 0x10);
    return 0;
  }
  return value(ctx, env, entry, offset, data_len, {0x10, 0x20}, 1922);
}
EN_HANDLER(en_8050_89_20) { return value(ctx, env, entry, offset, data_len, {0x20, 0x30}, 1920); }

// The component name goes into the field that otherwise takes a change file's name; the kind is
// set with the first token, before any text is stored.
EN_HANDLER(en_all_comp_10_tok) {
  if (entry->position == 0) {
    put16(ctx, EN_QE_STORE_KIND, 1);
    qe(ctx)[EN_QE_1765] = 0;
  }
  return insert_token(ctx, env, entry, reinterpret_cast<dc_glob*>(qe(ctx) + EN_QE_STORE_NAME), entry->position,
                      offset, data_len);
}

// Extends the component name by two tokens, the fixed text REF and the value received. After ABC
// and DE (offsets 0 and 4) REF starts at 4 + 2 + 1 = 7 and the value at 11, so four tokens result.
EN_HANDLER(en_all_comp_20) {
  uint8_t* t = qe(ctx) + EN_QE_STORE_NAME;
  uint8_t* text = t + 11;
  int n = 0;
  while (n < 10 && t[n] != 0xFF) ++n;
  // X'10' is mandatory and has one to seven tokens, so any other count means the name was not
  // built as the grammar promises.
  if (n == 0 || n > 7) internal(ctx, "en_all_comp_20", __LINE__);
  const int d = t[n - 1] + int(strnlen(reinterpret_cast<char*>(text + t[n - 1]), 64 - t[n - 1])) + 1;
  // REF and its zero take 4 of the 64 bytes, which leaves 60 for what is there and the new value.
  if (d + int(data_len) > 60) {
    ng_snacr_le(ctx, env, entry);
    return NG_CONDITION;
  }
  t[n] = uint8_t(d);
  std::memcpy(text + d, "REF", 4);
  // Two more places are in use now; with at most seven before, the last one written is place 8 of
  // 0 to 9.
  t[n + 1] = uint8_t(d + 4);
  char tok[17] = {};
  if (int16_t rc = common_xlat(ctx, env, entry, offset, data_len, kNetCcsid, tok, 16)) return rc;
  std::memcpy(text + d + 4, tok, data_len);
  text[d + 4 + data_len] = 0;
  return 0;
}

EN_HANDLER(en_all_0B_10) {
  date_time dt{};
  uint8_t zone = 0;
  if (int16_t rc = window_time(ctx, env, entry, offset, &dt, &zone)) return rc;
  put_date(ctx, EN_QE_WIN_START, dt);
  // The GMT indication of the window comes from its start; the end does not touch this field.
  put16(ctx, EN_QE_WIN_GMT, zone == 0x20);
  W(ctx)->vector_flag = 1;
  return 0;
}
EN_HANDLER(en_all_0B_20) {
  date_time dt{};
  uint8_t zone = 0;
  if (int16_t rc = window_time(ctx, env, entry, offset, &dt, &zone)) return rc;
  put_date(ctx, EN_QE_WIN_END, dt);
  W(ctx)->vector_flag = 1;
  return 0;
}

EN_HANDLER(en_8066) {
  trace(ctx, "en_8066");
  put16(ctx, EN_QE_TYPE, Q_ACTIVATE_REQ);
  return 0;
}
EN_HANDLER(en_8066_81) {
  // 255 again stands for an option that was not sent.
  if (!has(found, 1)) put16(ctx, 1922, 255);
  return 0;
}
EN_HANDLER(en_8066_81_10) { return value(ctx, env, entry, offset, data_len, {0x10, 0x20}, 1920); }
// X'30' is accepted but stored as X'20', so readers of the field see two values from this handler,
// or 255.
EN_HANDLER(en_8066_81_20) {
  if (int16_t rc = value(ctx, env, entry, offset, data_len, {0x10, 0x20, 0x30}, 1922)) return rc;
  if (get16(ctx, 1922) == 0x30) put16(ctx, 1922, 0x20);
  return 0;
}

EN_HANDLER(en_8068) {
  trace(ctx, "en_8068");
  // Decides the type alone. The fields are moved later by en_1730, because the parameters in
  // X'1730' come behind X'8068' and have not been stored yet.
  put16(ctx, EN_QE_TYPE, change_file(ctx) ? Q_SINITIATE_REQ : Q_INITIATE_REQ);
  return 0;
}
// Runs after its parameters have been written to EN_QE_TYPE_DATA; moving them earlier would leave
// them behind in the old place.
EN_HANDLER(en_1730) {
  if (get16(ctx, EN_QE_TYPE) == Q_SINITIATE_REQ) {
    std::memmove(qe(ctx) + EN_QE_MOVED, qe(ctx) + EN_QE_TYPE_DATA, kInitiateLen);
    std::memset(qe(ctx) + EN_QE_TYPE_DATA, 0, kInitiateLen);
  }
  return 0;
}
// A fixed value is checked and nothing is stored; X'1736' and X'173A' below are treated alike.
EN_HANDLER(en_1732) { return *at(env, offset) == 0x01 ? 0 : refuse(ctx, env, entry, offset, data_len); }
EN_HANDLER(en_1735) {
  // An absent X'1747' counts as 1, the same as an explicit X'01'.
  if (!has(found, 2)) put16(ctx, kDisposition, 1);
  // Without parameter text the field is cleared, so that nothing left there is taken for
  // parameters.
  if (!has(found, 3)) std::memset(qe(ctx) + EN_QE_TYPE_DATA, 0, kParamTextLen);
  return 0;
}
EN_HANDLER(en_1736) { return *at(env, offset) == 0x01 ? 0 : refuse(ctx, env, entry, offset, data_len); }
EN_HANDLER(en_173A) { return bytes::load16be(at(env, offset)) == 1 ? 0 : refuse(ctx, env, entry, offset, data_len); }
EN_HANDLER(en_1747) { return value(ctx, env, entry, offset, data_len, {0x01, 0x03}, kDisposition); }
// Kept in the work area for X'20', which follows in the same X'1749'.
EN_HANDLER(en_1749_10) {
  W(ctx)->param_ccsid = bytes::load16be(at(env, offset));
  return 0;
}
EN_HANDLER(en_1749_20) {
  return common_xlat(ctx, env, entry, offset, data_len, W(ctx)->param_ccsid,
                     reinterpret_cast<char*>(qe(ctx) + EN_QE_TYPE_DATA), kParamTextLen - 1);
}

// ---- file-services requests ------------------------------------------------------

EN_HANDLER(en_1530) {
  trace(ctx, "en_1530");
  const uint16_t type = get16(ctx, EN_QE_TYPE);
  const EN_OUT_TWS* w = W(ctx);
  const NG_PRS_ENTRY* code = &entry->members[0];
  const NG_PRS_ENTRY* params = entry->members[1].members;  // 0 X'02', 1 X'03'
  // The code byte lies behind the 4-byte header of the first sub-vector. An empty list falls back
  // to the start of the data.
  const uint32_t code_at = found ? offset_of(env, found) + 4 : offset;
  int16_t refused = 0;
  // X'02' is required for a fetch and ruled out otherwise, and X'03' is allowed for a fetch alone.
  // The type comes from X'1546' and the two marks from X'1547', so this can be checked only after
  // both.
  if (type == QE_TYPE_FETCH && !w->seen_02) {
    ng_snacr_cva(ctx, env, &params[0], code, code_at, 1);
    refused = NG_CONDITION;
  } else if (type != QE_TYPE_FETCH && w->seen_02) {
    ng_snacr_cvp(ctx, env, code, &params[0], code_at, 1);
    refused = NG_CONDITION;
  } else if (type != QE_TYPE_FETCH && w->seen_03) {
    ng_snacr_cvp(ctx, env, code, &params[1], code_at, 1);
    refused = NG_CONDITION;
  }
  if (refused) co_log2(ctx, KVXNG007E, nullptr, CO_MSG_LOG, nullptr, "%hx", uint16_t(0x1530));
  return refused;
}

// X'12' is a fetch. X'10' is a store, or a delete when the class byte of the imported file starts
// with X'4'. Fetch and store each add a flag to those already set; a delete adds none.
EN_HANDLER(en_1530_1546) {
  const uint8_t code = *at(env, offset);
  uint8_t* q = qe(ctx);
  if (code == 0x12) {
    put16(ctx, EN_QE_TYPE, QE_TYPE_FETCH);
    bytes::store32le(q + EN_QE_FLAGS, bytes::load32le(q + EN_QE_FLAGS) | RR_RETRIEVE);
  } else if (code == 0x10) {
    const bool del = W(ctx)->has_import && (W(ctx)->import[0] & 0xF0) == 0x40;
    put16(ctx, EN_QE_TYPE, del ? Q_DELETE_REQ : QE_TYPE_STORE);
    if (!del) bytes::store32le(q + EN_QE_FLAGS, bytes::load32le(q + EN_QE_FLAGS) | RR_SEND);
  } else {
    return refuse(ctx, env, entry, offset, data_len);
  }
  return 0;
}

// Report information: 0 report-to DSU, 16 its agent, 28 its user, 64 the
// origin agent, 104 the retrieve option, 105 the file-services option.
EN_HANDLER(en_1530_1547_02) {
  if (!one_of(*at(env, offset), {0x01, 0x10, 0x11})) return refuse(ctx, env, entry, offset, data_len);
  W(ctx)->rpt_info[104] = *at(env, offset);
  // Kept for en_1530, which checks the option against the request type.
  W(ctx)->seen_02 = 1;
  return 0;
}
// The field has a 2-byte little-endian length, two zero bytes and up to 8 bytes of agent, which
// are copied without translation.
EN_HANDLER(en_1530_1547_03) {
  uint8_t* agent = W(ctx)->rpt_info + 64;
  std::memset(agent, 0, 12);
  bytes::store16le(agent, uint16_t(data_len));
  std::memcpy(agent + 4, at(env, offset), data_len);
  W(ctx)->seen_03 = 1;
  return 0;
}
EN_HANDLER(en_1530_1547_04) {
  if (!one_of(*at(env, offset), {0x01, 0x10, 0x11})) return refuse(ctx, env, entry, offset, data_len);
  W(ctx)->rpt_info[105] = *at(env, offset);
  return 0;
}
// Same layout as the origin agent, 48 bytes further forward in the report information.
EN_HANDLER(en_1530_1547_05) {
  uint8_t* agent = W(ctx)->rpt_info + 16;
  std::memset(agent, 0, 12);
  bytes::store16le(agent, uint16_t(data_len));
  std::memcpy(agent + 4, at(env, offset), data_len);
  return 0;
}
// One handler for two tables: the sub-vector id selects the 8-byte field.
EN_HANDLER(en_1530_1547_names) {
  // X'08' RGN and X'09' REN of the report-to DSU, X'0B' DGN and X'0C' DEN of its user.
  static constexpr struct { uint8_t key; uint8_t at; } kField[] = {{0x08, 0}, {0x09, 8}, {0x0B, 28}, {0x0C, 36}};
  for (const auto& f : kField)
    if (entry->id == f.key)
      return common_xlat(ctx, env, entry, offset, data_len, kNetCcsid,
                         reinterpret_cast<char*>(W(ctx)->rpt_info + f.at), 8);
  return refuse(ctx, env, entry, offset, data_len);
}

// ---- the correlator ----------------------------------------------------------------

EN_HANDLER(en_1549_01_names) {
  EN_CORR& c = W(ctx)->corr;
  return common_xlat(ctx, env, entry, offset, data_len, kNetCcsid, entry->id == 0x01 ? c.rgn : c.ren, 8);
}
// Trailing network blanks (X'40') are dropped before translation. A name of blanks alone ends up
// with length 0 and leaves the field cleared.
EN_HANDLER(en_1549_03_names) {
  EN_CORR& c = W(ctx)->corr;
  uint32_t n = data_len;
  while (n > 0 && *at(env, offset + n - 1) == 0x40) --n;
  // A DEN of the single byte X'FF' is how a requester's user without a
  // second part is sent: no character of the name.
  if (entry->id == 0x02 && n == 1 && *at(env, offset) == 0xFF) n = 0;
  return common_xlat(ctx, env, entry, offset, n, kNetCcsid, entry->id == 0x01 ? c.dgn : c.den, 8);
}
// The agent stays in network bytes, so its length is kept beside it; zeros behind it are padding,
// not data.
EN_HANDLER(en_1549_04) {
  EN_CORR& c = W(ctx)->corr;
  std::memset(c.agent, 0, sizeof c.agent);
  std::memcpy(c.agent, at(env, offset), data_len);
  c.agent_len = uint16_t(data_len);
  return 0;
}

// Data: 4 bytes sequence number, 7 bytes year to second, one byte not used here, the zone in byte
// 12, and behind it hours and minutes of the offset if the zone is a sign. The time stored is the
// one after the offset has been applied.
EN_HANDLER(en_1549_02) {
  EN_CORR& c = W(ctx)->corr;
  const uint8_t* d = at(env, offset);
  c.seq = bytes::load32be(d);
  date_time dt{{bytes::load16be(d + 4), d[6], d[7]}, {d[8], d[9], d[10], 0}};
  uint8_t zone = d[12];
  // The ASCII forms of plus, minus and Z are turned into their EBCDIC codes, so that the tests
  // below need just one form.
  zone = zone == 0x2B ? 0x4E : zone == 0x2D ? 0x60 : zone == 0x5A ? 0xE9 : zone;
  const bool offset_zone = zone == 0x4E || zone == 0x60;
  uint8_t limit = 0;
  // The grammar guarantees 13 bytes, up to the zone itself. Bytes 13 and 14 may be read only after
  // this test.
  if (offset_zone && data_len < 15) {
    ng_snacr_lr(ctx, env, entry, offset - 2);
    return NG_CONDITION;
  }
  int bad_byte = -1;
  // The offset is checked first, then the zone, then the date, and the first error is the one
  // reported. check_date_time codes become byte offsets through 4 - bad: day, -3, gives byte 7.
  if (offset_zone && d[13] > 23) bad_byte = 13, limit = 23;
  else if (offset_zone && d[14] >= 60) bad_byte = 14, limit = 59;
  else if (!offset_zone && zone != 0xE9) bad_byte = 12;
  else if (int bad = check_date_time(&limit, dt.date.year, dt.date.month, dt.date.day, dt.time.hour, dt.time.minute,
                                     dt.time.second))
    bad_byte = 4 - bad;  // -2 month (byte 6) .. -6 second (byte 10)
  if (bad_byte >= 0) {
    // For the zone no limit is passed, because it is a code and not a range.
    ng_snacr_bd(ctx, env, entry, offset + uint32_t(bad_byte), bad_byte == 12 ? nullptr : &limit, 1, 1);
    return NG_CONDITION;
  }
  // Plus adds the offset: 23:50 with 1:20 carries to 00 of the next day for the minutes (50 + 20 =
  // 70), leaves minute 10, then adds the hour: 01:10. The carry has to be tested before the minute
  // is overwritten.
  if (zone == 0x4E) {
    if (dt.time.minute + d[14] >= 60) hours_forward(&dt, 1);
    dt.time.minute = uint8_t((dt.time.minute + d[14]) % 60);
    hours_forward(&dt, d[13]);
  } else if (zone == 0x60) {
    // Minus borrows an hour when the minutes do not suffice: 00:10 less 1:20 goes back to 23 of
    // the day before, minute 50, then one hour more: 22:50.
    if (dt.time.minute < d[14]) {
      hours_back(&dt, 1);
      dt.time.minute = uint8_t(dt.time.minute + 60 - d[14]);
    } else {
      dt.time.minute = uint8_t(dt.time.minute - d[14]);
    }
    hours_back(&dt, d[13]);
  }
  c.when = dt;
  return 0;
}

// The file-services report: type 22, its sense first from the condition
// report of the Server Object, then from its own X'1532'.
EN_HANDLER(en_154A_1546) {
  // X'11' is the one code accepted for a report.
  if (data_len < 1 || *at(env, offset) != 0x11) return refuse(ctx, env, entry, offset, data_len);
  put16(ctx, EN_QE_TYPE, Q_TRANSFER_RPT);
  put16(ctx, 1924, W(ctx)->sense_hi);
  put16(ctx, 1926, W(ctx)->sense_lo);
  return 0;
}

// Replaces the sense that en_154A_1546 took from the work area. The four bytes are two big-endian
// numbers, stored separately. Also serves en_1532_7D.
EN_HANDLER(en_154A_1532_7D) {
  if (data_len < 4) return refuse(ctx, env, entry, offset, data_len);
  put16(ctx, 1924, bytes::load16be(at(env, offset)));
  put16(ctx, 1926, bytes::load16be(at(env, offset + 2)));
  return 0;
}

EN_HANDLER(en_1532) {
  // The data is added without its header as a vector of the queue entry; if it cannot be added,
  // the sub-vector is refused.
  return en_add_vector(ctx, V_CONDITION_RPT, at(env, offset), uint16_t(data_len)) ? 0
                                                                                   : refuse(ctx, env, entry, offset, data_len);
}

// The condition report of a distribution report: its sense, status 3 (the
// distribution was given up), and each server it reports on.
EN_HANDLER(en_1532_7D) {
  if (int16_t rc = en_154A_1532_7D(ctx, user, env, entry, offset, found, data_len)) return rc;
  put16(ctx, 1920, 3);
  return 0;
}
// Kept until the second name of the same X'09' arrives; en_1532_0902 then adds the pair.
EN_HANDLER(en_1532_0901) {
  return common_xlat(ctx, env, entry, offset, data_len, kNetCcsid, W(ctx)->drpt_rgn, 8);
}
EN_HANDLER(en_1532_0902) {
  EN_OUT_TWS* w = W(ctx);
  if (int16_t rc = common_xlat(ctx, env, entry, offset, data_len, kNetCcsid, w->drpt_ren, 8)) return rc;
  // Uses the first name stored last, so it relies on X'01' coming ahead of X'02'.
  en_add_addr_list(ctx, w->drpt_rgn, w->drpt_ren);
  return 0;
}

// X'40' (done), or a failure (bits 7 and 6) whose bits 5-4 and 3-2 are 00
// or 01: bit X'04' and bit X'10' become the two indications.
EN_HANDLER(en_154A_1548) {
  // A wrong length becomes 0, which fails both tests below and is refused.
  const uint8_t b = data_len == 1 ? *at(env, offset) : 0;
  const bool failure = (b & 0xC0) == 0xC0 && (b & 0x20) == 0 && (b & 0x08) == 0;
  if (b != 0x40 && !failure) return refuse(ctx, env, entry, offset, data_len);
  // X'D4' sets both indications to 1, X'C0' sets both to 2, and so does X'40'.
  put16(ctx, 1928, (b & 0x04) ? 1 : 2);
  put16(ctx, 1930, (b & 0x10) ? 1 : 2);
  // Bit X'04' decides before bit X'10': X'D4' and X'C4' give 2, X'D0' gives 1, X'C0' gives 3.
  put16(ctx, 1920, b == 0x40 ? 0 : (b & 0x04) ? 2 : (b & 0x10) ? 1 : 3);
  return 0;
}

// ---- change-management and activation reports ---------------------------------

namespace {

// Six names of 76 bytes start here and end at 1928 + 456 = 2384, where the qualifier of install
// and remove reports begins.
constexpr uint16_t kCoreqs = 1928;

// A network status byte as the report status 0 to 4; 255 for any other.
uint16_t status_xlat(uint8_t b) {
  switch (b) {
    case 0x10: return 0;
    case 0x20: return 1;
    case 0x28: return 2;
    case 0x30: return 3;
    case 0x40: return 4;
    default: return 255;
  }
}

// The first data byte through status_xlat into the status word, or refused.
int16_t status_of(NG_CTX ctx, NG_PRS_ENV* env, const NG_PRS_ENTRY* entry, uint32_t off, uint32_t len) {
  // An empty vector and an unknown byte share the value 255, so one test refuses both.
  const uint16_t st = len >= 1 ? status_xlat(*at(env, off)) : 255;
  if (st == 255) return refuse(ctx, env, entry, off, len);
  put16(ctx, 1920, st);
  return 0;
}

// The second data byte, one of `set`, into `field`.
int16_t qualifier(NG_CTX ctx, NG_PRS_ENV* env, const NG_PRS_ENTRY* entry, uint32_t off, uint32_t len,
                  std::initializer_list<uint8_t> set, uint16_t field) {
  if (len < 2 || !one_of(*at(env, off + 1), set)) return refuse(ctx, env, entry, off, len);
  put16(ctx, field, *at(env, off + 1));
  return 0;
}

// Called when the report kind is handled, before its names and condition report come in; later it
// would erase them.
void clear_names(NG_CTX ctx, uint16_t condition_name, bool coreqs) {
  if (coreqs)
    for (int i = 0; i < 6; ++i) co_init_glob(ctx, reinterpret_cast<dc_glob*>(qe(ctx) + kCoreqs + 76 * i));
  co_init_glob(ctx, reinterpret_cast<dc_glob*>(qe(ctx) + condition_name));
}

// Where a report type keeps the global name of its condition report.
uint16_t condition_name_of(uint16_t type) {
  // A type without such a field gives 0, and the caller then copies nothing.
  switch (type) {
    case Q_INSTALL_RPT: return 2416;
    case Q_REMOVE_RPT: return 2396;
    case Q_ACCEPT_RPT: return 2392;
    case Q_ACTIVATE_RPT: return 1932;
    case Q_INITIATE_RPT: return 1940;
    case Q_UNINSTALL_RPT: return 1936;
    default: return 0;
  }
}

}  // namespace

EN_HANDLER(en_all_gfn) {
  // The tokens collect in one work field. The handler of the enclosing sub-vector copies the
  // finished name from there before the next name overwrites it.
  return insert_token(ctx, env, entry, &W(ctx)->rpt_name, entry->position, offset, data_len);
}

EN_HANDLER(en_all_01_10) {
  const uint8_t* d = at(env, offset);
  // A time that is missing or all zeros is not an error; the event time is left as it was.
  if (data_len < 6 || (d[0] | d[1] | d[2] | d[3] | d[4] | d[5]) == 0) return 0;
  // Two-digit years turn over behind 93: 94 gives 1994, 93 gives 2093.
  const int year = d[0] > 93 ? 1900 + d[0] : 2000 + d[0];
  uint8_t limit = 0;
  if (const int bad = check_date_time(&limit, year, d[1], d[2], d[3], d[4], d[5]); bad != 0) {
    // The year is one byte here, not two as in a window, so the bad byte lies one further forward:
    // month, -2, gives byte 1.
    ng_snacr_bd(ctx, env, entry, offset + uint32_t(-bad - 1), &limit, 1, 1);
    return NG_CONDITION;
  }
  put_date(ctx, EN_QE_EVENT, date_time{{uint16_t(year), d[1], d[2]}, {d[3], d[4], d[5], 0}});
  return 0;
}

EN_HANDLER(en_all_98_82) {
  // Anything but a X'07' in the second byte, or too little data, is skipped without a refusal. The
  // return code is the four bytes from the fourth on.
  if (data_len >= 7 && *at(env, offset + 1) == 0x07) W(ctx)->local_rc = bytes::load32be(at(env, offset + 3));
  return 0;
}

EN_HANDLER(en_0050_96) {
  // Held in the work area until en_0050 knows in which field the report type keeps it.
  W(ctx)->obj_class = bytes::load32be(at(env, offset));
  return 0;
}

// Fills in what was not sent once the sub-vectors of X'82' are done. Most absent values become
// 255, while 2392 and 2402 get X'30'.
EN_HANDLER(en_0050_82) {
  trace(ctx, "en_0050_82");
  put16(ctx, EN_QE_TYPE, Q_INSTALL_RPT);
  // Absent statuses: 0 X'10' .. 8 X'C0' in the table of X'82'.
  if (!has(found, 3)) put16(ctx, 2386, 255);
  if (!has(found, 4)) put16(ctx, 2390, 255), put16(ctx, 2392, 0x30);
  if (!has(found, 5)) put16(ctx, 2388, 255);
  if (!has(found, 6)) put16(ctx, 2394, 255);
  if (!has(found, 8)) put16(ctx, 2402, 0x30);
  clear_names(ctx, 2416, true);
  put16(ctx, 2400, 0x10);
  return 0;
}
// First byte the status, second the qualifier. Two qualifiers are recorded a second time: X'28'
// sets 2406 to 1, X'18' sets 408 to 1.
EN_HANDLER(en_0050_82_10) {
  if (int16_t rc = status_of(ctx, env, entry, offset, data_len)) return rc;
  if (int16_t rc = qualifier(ctx, env, entry, offset, data_len, {0x10, 0x18, 0x20, 0x28, 0x30}, 2384)) return rc;
  put16(ctx, 2406, get16(ctx, 2384) == 0x28);
  if (get16(ctx, 2384) == 0x18) put16(ctx, 408, 1);
  return 0;
}
EN_HANDLER(en_0050_82_20) { return value(ctx, env, entry, offset, data_len, {0x10, 0x20, 0x30}, 2396); }
EN_HANDLER(en_0050_82_30) { return value(ctx, env, entry, offset, data_len, {0x10, 0x20, 0x30}, 2398); }
EN_HANDLER(en_0050_82_40) { return value(ctx, env, entry, offset, data_len, {0x10, 0x20, 0x30}, 2386); }
// The two bytes go to different fields, and the second takes a smaller set: X'28' is valid in the
// first alone.
EN_HANDLER(en_0050_82_50) {
  if (int16_t rc = value(ctx, env, entry, offset, data_len, {0x10, 0x20, 0x28, 0x30}, 2390)) return rc;
  return qualifier(ctx, env, entry, offset, data_len, {0x10, 0x20, 0x30}, 2392);
}
EN_HANDLER(en_0050_82_60) { return value(ctx, env, entry, offset, data_len, {0x10, 0x20, 0x30}, 2388); }
EN_HANDLER(en_0050_82_70) { return value(ctx, env, entry, offset, data_len, {0x10, 0x20, 0x30}, 2394); }
EN_HANDLER(en_0050_82_C0) { return value(ctx, env, entry, offset, data_len, {0x10, 0x20, 0x30}, 2402); }

EN_HANDLER(en_0050_84) {
  put16(ctx, EN_QE_TYPE, Q_REMOVE_RPT);
  // Besides the names of co-requisites this clears the condition report's name, whose offset has
  // to agree with condition_name_of.
  clear_names(ctx, 2396, true);
  return 0;
}
EN_HANDLER(en_0050_84_10) {
  if (int16_t rc = status_of(ctx, env, entry, offset, data_len)) return rc;
  return qualifier(ctx, env, entry, offset, data_len, {0x10, 0x20, 0x30}, 2384);
}
EN_HANDLER(en_0050_86) {
  put16(ctx, EN_QE_TYPE, Q_ACCEPT_RPT);
  clear_names(ctx, 2392, true);
  return 0;
}
EN_HANDLER(en_0050_86_10) { return status_of(ctx, env, entry, offset, data_len); }

EN_HANDLER(en_0050_88) {
  EN_OUT_TWS* w = W(ctx);
  // An uninstall report's names are the names it deleted: all kept.
  if (get16(ctx, EN_QE_TYPE) == Q_UNINSTALL_RPT) return en_0050_names(ctx, user, env, entry, offset, found, data_len);
  // Cannot be reached with the 255 occurrences the grammar allows.
  if (w->rpt_name_count >= 255) internal(ctx, "en_0050_88", __LINE__);
  // At most eight names are kept but counting goes on, so en_0050 can refuse a list that is too
  // long.
  if (w->rpt_name_count < 8) w->rpt_names[w->rpt_name_count] = w->rpt_name;
  ++w->rpt_name_count;
  return 0;
}

EN_HANDLER(en_0050_8A) {
  // Four bytes are added although the sub-vectors set just the first two.
  return en_add_vector(ctx, V_SECOND_INSTALL, W(ctx)->second_install, 4) ? 0
                                                                        : refuse(ctx, env, entry, offset, data_len);
}
EN_HANDLER(en_0050_8A_10) {
  if (!one_of(*at(env, offset), {0x10, 0x20})) return refuse(ctx, env, entry, offset, data_len);
  W(ctx)->second_install[0] = *at(env, offset);
  return 0;
}
EN_HANDLER(en_0050_8A_30) {
  if (!one_of(*at(env, offset), {0x10, 0x20})) return refuse(ctx, env, entry, offset, data_len);
  W(ctx)->second_install[1] = *at(env, offset);
  return 0;
}

// A name of a name list: appended to the list's vector when it was the
// last one appended (consecutive names make one vector), else a new one.
EN_HANDLER(en_0050_names) {
  EN_OUT_TWS* w = W(ctx);
  const uint16_t id = entry->id == 0x8C ? V_SECOND_NAMES : entry->id == 0x90 ? V_BACK_NAMES : V_DELETED_NAMES;  // X'94', X'88' 
  const uint16_t n = sizeof(dc_glob);
  // The stored length leaves out the 4-byte header, so start + 4 + length is the end of the list's
  // vector. Only if that is also the end of all vectors can it grow. A vector at 3000 with one
  // 76-byte name ends at 3080; a second name raises the length to 152 and the end to 3156.
  if (w->name_vec_id == id && w->name_vec_at + 4u + get16(ctx, uint16_t(w->name_vec_at + 2)) == w->vec_off) {
    if (uint32_t(w->vec_off) + n + 4u > EN_BUF_MAX) return refuse(ctx, env, entry, offset, data_len);
    std::memcpy(qe(ctx) + w->vec_off, &w->rpt_name, n);
    put16(ctx, uint16_t(w->name_vec_at + 2), uint16_t(get16(ctx, uint16_t(w->name_vec_at + 2)) + n));
    w->vec_off = uint16_t(w->vec_off + n);
    return 0;
  }
  // The start has to be noted before en_add_vector moves the end on.
  const uint16_t at_now = w->vec_off;
  if (!en_add_vector(ctx, id, &w->rpt_name, n)) return refuse(ctx, env, entry, offset, data_len);
  w->name_vec_id = id, w->name_vec_at = at_now;
  return 0;
}

// After all of X'0050': class and return code to the type's fields; the
// last X'88' name is the reported change file, those before it its
// co-requisites.
EN_HANDLER(en_0050) {
  EN_OUT_TWS* w = W(ctx);
  const uint16_t type = get16(ctx, EN_QE_TYPE);
  uint16_t klass = 0;
  switch (type) {
    case Q_INSTALL_RPT: klass = 2408; break;
    case Q_REMOVE_RPT: klass = 2388; break;
    case Q_ACCEPT_RPT: klass = 2384; break;
    // An uninstall report has its own places for class and return code and needs no name of a
    // change file, so it skips the name checks below.
    case Q_UNINSTALL_RPT:
      bytes::store32le(qe(ctx) + 2012, w->obj_class);
      bytes::store32le(qe(ctx) + 1932, w->local_rc);
      return 0;
    default: return 0;  // the kinds not taken yet
  }
  bytes::store32le(qe(ctx) + klass, w->obj_class);
  // The return code lies right behind the class in each of the three remaining types.
  bytes::store32le(qe(ctx) + klass + 4, w->local_rc);
  const NG_PRS_ENTRY* names = entry->members + 7;
  // The grammar marks X'88' as optional, so a report without one is refused here.
  if (w->rpt_name_count == 0) {
    ng_snacr_sa(ctx, env, names);
    return NG_CONDITION;
  }
  // Seven names are the change file and six co-requisites, as many as there are slots.
  if (w->rpt_name_count > 7) {
    ng_snacr_er(ctx, env, names);
    return NG_CONDITION;
  }
  // With three names, 0 and 1 go to the co-requisite slots at 1928 and 2004, and 2 becomes the
  // change file.
  const uint16_t last = uint16_t(w->rpt_name_count - 1);
  std::memcpy(qe(ctx) + EN_QE_STORE_NAME, &w->rpt_names[last], sizeof(dc_glob));
  put16(ctx, EN_QE_STORE_KIND, DC_NAME_DONE);
  for (uint16_t i = 0; i < last; ++i) std::memcpy(qe(ctx) + kCoreqs + 76 * i, &w->rpt_names[i], sizeof(dc_glob));
  return 0;
}

// Serves X'0066' and X'0067' alike; they differ in how the status under X'82' was read.
EN_HANDLER(en_0066) {
  put16(ctx, EN_QE_TYPE, Q_ACTIVATE_RPT);
  bytes::store32le(qe(ctx) + 1928, W(ctx)->local_rc);
  clear_names(ctx, 1932, false);
  return 0;
}
EN_HANDLER(en_0066_82_10) {
  const uint8_t b = *at(env, offset);
  if (!one_of(b, {0x10, 0x20})) return refuse(ctx, env, entry, offset, data_len);
  // Does not go through status_xlat, where X'10' would mean 0: here X'10' gives 4 and X'20' gives
  // 3.
  put16(ctx, 1920, b == 0x10 ? 4 : 3);
  return 0;
}
EN_HANDLER(en_0067_82_10) { return status_of(ctx, env, entry, offset, data_len); }

EN_HANDLER(en_1212_1532_7D) {
  const uint16_t type = get16(ctx, EN_QE_TYPE);
  // Only types that keep a sense at 1924 and 1926 take it; 255 stands for a condition report alone
  // in its unit. The range test relies on the Q_ values from install to initiate report being
  // consecutive.
  if ((type >= Q_INSTALL_RPT && type <= Q_INITIATE_RPT) || type == Q_UNINSTALL_RPT || type == 255) {
    put16(ctx, 1924, bytes::load16be(at(env, offset)));
    put16(ctx, 1926, bytes::load16be(at(env, offset + 2)));
  }
  return 0;
}
EN_HANDLER(en_1212_1532_02) {
  // Needs the type set by the report ahead of it in the unit. With no known type the name is
  // dropped.
  if (const uint16_t to = condition_name_of(get16(ctx, EN_QE_TYPE)); to != 0)
    std::memcpy(qe(ctx) + to, &W(ctx)->rpt_name, sizeof(dc_glob));
  return 0;
}

// No co-requisites to clear for this type; its deleted names become vectors through en_0050_names.
EN_HANDLER(en_0050_A0) {
  put16(ctx, EN_QE_TYPE, Q_UNINSTALL_RPT);
  clear_names(ctx, 1936, false);
  return 0;
}
EN_HANDLER(en_0050_A0_10) {
  if (int16_t rc = status_of(ctx, env, entry, offset, data_len)) return rc;
  return qualifier(ctx, env, entry, offset, data_len, {0x10, 0x20, 0x30}, 1928);
}

EN_HANDLER(en_0068) {
  put16(ctx, EN_QE_TYPE, Q_INITIATE_RPT);
  // A later X'1748' of the same unit overwrites this return code.
  bytes::store32le(qe(ctx) + 1936, W(ctx)->local_rc);
  clear_names(ctx, 1940, false);
  put16(ctx, 1930, 0x10);
  return 0;
}
// Stored for en_1212, which turns X'03' into status 4 once the unit is complete.
EN_HANDLER(en_1731_1739) { return value(ctx, env, entry, offset, data_len, {0x03, 0x07}, 1928); }
EN_HANDLER(en_1731_1748) {
  // Two bytes received, four stored, so that no part of the earlier return code remains.
  bytes::store32le(qe(ctx) + 1936, bytes::load16be(at(env, offset)));
  return 0;
}

EN_HANDLER(en_0050_B0) {
  put16(ctx, EN_QE_TYPE, Q_AUTOREG_RPT);
  // The report always gets status 0 and a zero sense; the details stay in the work area, where its
  // sub-vectors have put them.
  put16(ctx, 1920, 0), put16(ctx, 1924, 0), put16(ctx, 1926, 0);
  return 0;
}
EN_HANDLER(en_0050_B0_10) {
  const uint8_t b = *at(env, offset);
  // X'10', X'20' and X'30' become 1, 4 and 2; any other byte is passed on unchanged rather than
  // refused.
  W(ctx)->reg_value = b == 0x10 ? 1 : b == 0x20 ? 4 : b == 0x30 ? 2 : b;
  return 0;
}
EN_HANDLER(en_0050_B020_10) {
  EN_OUT_TWS* w = W(ctx);
  // X'01' goes to the first name of the registered server, the other id to the second.
  return common_xlat(ctx, env, entry, offset, data_len, kNetCcsid, entry->id == 0x01 ? w->reg_rgn : w->reg_ren, 8);
}
EN_HANDLER(en_0050_B0_20_text) {
  EN_OUT_TWS* w = W(ctx);
  return common_xlat(ctx, env, entry, offset, data_len, kNetCcsid, entry->id == 0x20 ? w->reg_target : w->reg_server,
                     64);
}
// X'B0' sub X'20' sub X'40' and sub X'50', and X'B0' sub X'30', in that order.
EN_HANDLER(en_0050_B0_byte) {
  EN_OUT_TWS* w = W(ctx);
  // Two levels share this handler: the last slot belongs to X'30' directly under X'B0', not to the
  // X'30' inside X'20', which holds text.
  w->reg_bytes[entry->id == 0x40 ? 0 : entry->id == 0x50 ? 1 : 2] = *at(env, offset);
  return 0;
}

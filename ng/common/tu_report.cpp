// Reports to the originator: a distribution that cannot be delivered
// becomes a report entry in the secure list, addressed to the distribution's
// report-to DSU and user (its origin when it names none), handed to the
// router through KVXNGRTQ; the distribution's entry and objects go.
//
// Report entry = the distribution's 940-byte header with the changes of
// build_header (applied in that order: the report-to copy comes before the
// own DSU and the time are set), then the variable part:
//   the report information's first ten bytes (X'LLLL' X'1532' X'06' X'7D'
//   sense, big-endian), the X'01' sub-structures that follow them, the
//   destination list (X'02' X'08', per destination X'09' (RGN, REN) and/or
//   X'0A' (DGN, DEN), X'02' X'0B'; names in CCSID 61712), the rest of the
//   information; its first two bytes hold the variable part's length.
//
// The report information comes from the partner: it is read through the
// bounded reader, and information shorter than its ten fixed bytes, or
// with a sub-structure shorter than 2 bytes or running past its end, is
// replaced by the ten-byte form with the distribution's sense code. A
// report whose destination list would take the entry past 33708 bytes is
// built without destinations (an empty list); one whose information alone
// would is built from the ten-byte form.
#include <cstring>
#include <ctime>
#include <span>
#include <string_view>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/date.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/tc.h"
#include "mora/co/reader.h"
#include "mora/co/trace.h"
#include "mora/co/xlat.h"
#include "ng/common/tu.h"
#include "ng/common/tu_int.h"

namespace {

constexpr const char* kModule = "ng/mrxturpt";
constexpr uint16_t kCcsidNetwork = 61712;
using co::bytes::load16le;
using co::bytes::store16le;
using co::bytes::store32le;

void build_header(CO_CTX ctx, const char* dsu, uint8_t* r) {
  TU_TASK* t = tu_task(ctx);
  const uint8_t* e = t->entry_buf;
  std::memcpy(r, e, SL_HDR_LEN);
  store16le(r + SL_MUID_LINK, 0);
  store32le(r + SL_FURTHER_OBJ, 0xFFFFFFFF);
  store16le(r + SL_ORIGIN, 1);
  store16le(r + SL_PARENT_ID, t->loaded_elid);
  std::memcpy(r + SL_PARENT_TOGEN, &t->loaded_togen, 8);
  store16le(r + SL_DISCARD, 0);
  std::memset(r + SL_CONN, 0, 16);
  store32le(r + SL_MUID, 0);
  store16le(r + SL_MUI_ID, TU_NONE16);
  for (uint16_t off : {SL_AGENT_OBJ, SL_SERVER_OBJ, SL_DATA_OBJ}) store32le(r + off, 0xFFFFFFFF);
  store16le(r + SL_KIND, SL_KIND_REPORT);
  uint16_t flags = load16le(r + SL_PRESENCE) & ~3u;
  r[SL_PRIORITY] = e[SL_RPT_SERVICE];
  r[SL_PRIORITY + 1] = e[SL_RPT_SERVICE + 1];
  r[SL_PRIORITY + 2] = 0;
  r[SL_PRIORITY + 3] = e[SL_RPT_SERVICE + 2];
  if (r[360] == 0 && r[376] == 0) {  // no report-to DSU and user: to the origin
    std::memcpy(r + 360, e + 148, 16);
    std::memcpy(r + 376, e + 164, 16);
  }
  if ((flags & 8) == 0) {
    std::memcpy(r + 392, e + 180, 12);
    flags |= 8;
  }
  store16le(r + SL_PRESENCE, static_cast<uint16_t>(flags));
  std::memcpy(r + 884, t->ctl->own_dsu, 16);
  TU_DATE_TIME now{};
  tu_set_timestamp(ctx, &now);
  const uint16_t words[] = {now.year, now.month, now.day, now.hour, now.minute, now.second, now.hundredths,
                            static_cast<uint16_t>(now.offset[0]), static_cast<uint16_t>(now.offset[1])};
  for (size_t i = 0; i < std::size(words); ++i) store16le(r + 900 + 2 * i, words[i]);
  if (dsu != nullptr) {
    std::memcpy(r + 920, dsu, 16);
  } else {
    std::memset(r + 920, 0, 16);
  }
}

// Whether `info` is well formed: its ten fixed bytes, then sub-structures
// that each hold at least their length and ID bytes and end inside it.
bool info_well_formed(std::span<const uint8_t> info) {
  co::ByteReader in(info.data(), info.size(), co::bytes::Order::big);
  if (!in.skip(TU_RPT_INFO_LEN)) return false;
  while (in.remaining() > 0) {
    uint8_t len = 0;
    if (!in.u8(len) || len < 2 || !in.skip(len - 1u)) return false;
  }
  return true;
}

// One name of a destination (up to 8 characters) as (length, id, name),
// converted to the network's code page: false when it cannot be.
bool put_name(CO_CTX ctx, co::ByteWriter& out, uint8_t id, const uint8_t* field) {
  const size_t n = strnlen(reinterpret_cast<const char*>(field), 8);
  uint8_t conv[16] = {};
  uint16_t out_len = sizeof conv;
  uint16_t in_len = static_cast<uint16_t>(n);
  const bool ok = n == 0 || co_xlate(ctx, conv, kCcsidNetwork, &out_len, field, 0, &in_len, 0) == 0;
  if (!ok) out_len = 0;
  if (n == 0) out_len = 0;
  out.u8(static_cast<uint8_t>(out_len + 2));
  out.u8(id);
  out.bytes(conv, out_len);
  return ok;
}

void put_destinations(CO_CTX ctx, co::ByteWriter& out, std::span<const uint8_t> dests) {
  out.u8(2);
  out.u8(8);
  for (size_t at = 0; at + 32 <= dests.size(); at += 32) {
    const uint8_t* d = dests.data() + at;
    if (d[0] != 0 && !tu_put_name_pair(ctx, "tu_build_report", out, 9, d, d + 8, "XL029: Calling co_xlate for RGN",
                                       "XL030: Calling co_xlate for REN"))
      tu_internal_error(ctx, "tu_build_report", kModule, 3);
    if (d[16] != 0)
      tu_put_name_pair(ctx, "tu_build_report", out, 10, d + 16, d + 24, "XL031: Calling co_xlate for DGN",
                       "XL032: Calling co_xlate for DEN");
  }
  out.u8(2);
  out.u8(0x0B);
}

// The variable part into `out`: its length, or 0 when it does not fit.
size_t variable_part(CO_CTX ctx, std::span<const uint8_t> info, std::span<const uint8_t> dests, uint8_t* out,
                     size_t room) {
  co::ByteWriter w(out, room, co::bytes::Order::big);
  w.bytes(info.data(), TU_RPT_INFO_LEN);
  size_t at = TU_RPT_INFO_LEN;
  while (at + 2 <= info.size() && info[at + 1] == 0x01) at += info[at];
  w.bytes(info.data() + TU_RPT_INFO_LEN, at - TU_RPT_INFO_LEN);
  put_destinations(ctx, w, dests);
  w.bytes(info.data() + at, info.size() - at);
  if (!w.ok() || w.offset() > 0xFFFF) return 0;
  co::bytes::store16be(out, static_cast<uint16_t>(w.offset()));
  return w.offset();
}

}  // namespace

bool tu_put_name_pair(CO_CTX ctx, const char* function, co::ByteWriter& out, uint8_t id, const uint8_t* first,
                      const uint8_t* second, const char* trace_first, const char* trace_second) {
  const size_t at = out.offset();
  out.u8(0);
  out.u8(id);
  co_trc2(ctx, 5, TRC_TC, function, "%s", trace_first);
  const bool a = put_name(ctx, out, 1, first);
  co_trc2(ctx, 5, TRC_TC, function, "%s", trace_second);
  const bool b = put_name(ctx, out, 2, second);
  const size_t end = out.offset();
  out.seek(at);
  out.u8(static_cast<uint8_t>(end - at));
  out.seek(end);
  return a && b;
}

void tu_rpt_info(uint32_t sense, uint8_t out[TU_RPT_INFO_LEN]) {
  co::bytes::store16be(out, TU_RPT_INFO_LEN);
  co::bytes::store16be(out + 2, 0x1532);
  out[4] = 0x06;
  out[5] = 0x7D;
  co::bytes::store32be(out + 6, sense);
}

uint16_t tu_set_timestamp(CO_CTX ctx, TU_DATE_TIME* out) {
  const time_t now = static_cast<time_t>(co_time_now(ctx));
  std::tm utc{}, local{};
  gmtime_r(&now, &utc);
  localtime_r(&now, &local);
  *out = {};
  out->year = static_cast<uint16_t>(utc.tm_year + 1900);
  out->month = static_cast<uint16_t>(utc.tm_mon + 1);
  out->day = static_cast<uint16_t>(utc.tm_mday);
  out->hour = static_cast<uint16_t>(utc.tm_hour);
  out->minute = static_cast<uint16_t>(utc.tm_min);
  out->second = static_cast<uint16_t>(utc.tm_sec);
  int utc_hour = utc.tm_hour, local_hour = local.tm_hour;
  const int order = local.tm_year != utc.tm_year ? local.tm_year - utc.tm_year
                    : local.tm_mon != utc.tm_mon ? local.tm_mon - utc.tm_mon
                                                 : local.tm_mday - utc.tm_mday;
  if (order < 0) utc_hour += 24;
  if (order > 0) local_hour += 24;
  int hours = local_hour - utc_hour;
  int minutes = local.tm_min - utc.tm_min;
  if (hours > 0 && minutes < 0) {
    minutes += 60;
    --hours;
  } else if (hours < 0 && minutes > 0) {
    minutes -= 60;
    ++hours;
  }
  out->offset[0] = static_cast<int16_t>(hours);
  out->offset[1] = static_cast<int16_t>(minutes);
  return 0;
}

uint16_t tu_build_report(CO_CTX ctx, uint32_t sense, uint16_t length, const uint8_t* info, const char* dsu,
                         uint16_t* total, uint8_t* out) {
  CO_TRACE_FUNCTION(ctx);
  TU_TASK* t = tu_task(ctx);
  build_header(ctx, dsu, out);
  uint8_t fallback[TU_RPT_INFO_LEN];
  tu_rpt_info(sense, fallback);
  std::span<const uint8_t> given(info, length);
  if (!info_well_formed(given)) {
    co_trc2(ctx, 3, TRC_TC, "tu_build_report", "report information malformed: the ten-byte form is used");
    given = std::span<const uint8_t>(fallback);
  }
  co::ByteReader entry(t->entry_buf, static_cast<size_t>(t->loaded_len));
  uint16_t n_dests = 0;
  std::span<const std::byte> dests;
  if (!entry.seek(SL_NDESTS) || !entry.u16(n_dests) || !entry.seek(SL_HDR_LEN) || !entry.view(32u * n_dests, dests))
    tu_internal_error(ctx, "tu_build_report", kModule, 2);
  const std::span<const uint8_t> list(reinterpret_cast<const uint8_t*>(dests.data()), dests.size());
  const size_t room = SL_MAX_LEN - SL_HDR_LEN;
  size_t var = variable_part(ctx, given, list, out + SL_HDR_LEN, room);
  if (var == 0) {
    co_trc2(ctx, 3, TRC_TC, "tu_build_report", "report too long: built without destinations");
    var = variable_part(ctx, given, {}, out + SL_HDR_LEN, room);
  }
  if (var == 0) var = variable_part(ctx, fallback, {}, out + SL_HDR_LEN, room);
  store16le(out + 936, static_cast<uint16_t>(var));
  *total = static_cast<uint16_t>(SL_HDR_LEN + var);
  return co_trc_fn_.ret(0);
}

void tu_gen_report(CO_CTX ctx, uint16_t elid, uint32_t sense, uint16_t length, const uint8_t* info,
                   const char* dsu) {
  CO_TRACE_FUNCTION(ctx);
  TU_TASK* t = tu_task(ctx);
  if (elid == TU_NONE16 || length == 0 || (t->loaded_elid != elid && t->loaded_elid != TU_NONE16))
    tu_internal_error(ctx, "tu_gen_report", kModule, 1);
  tu_load_entry(ctx, elid, "tu_gen_report");
  auto* buf = static_cast<uint8_t*>(co_malloc(ctx, SL_MAX_LEN, CO_TSKMEM, "tu_report"));
  if (buf == nullptr) {
    co_log2(ctx, KVXTC140E, nullptr, CO_MSG_LOG, nullptr, "%s", "");
    tu_shutdown(ctx);
  }
  uint16_t total = 0;
  tu_build_report(ctx, sense, length, info, dsu, &total, buf);
  uint16_t report_id = 0;
  togen tg{};
  tu_sl_add(ctx, t->sl_q, buf, total, &report_id, &tg);
  co_free_int(ctx, buf, "tu_gen_report");
  tu_sl_discard(ctx, t->loaded_elid, 0);
  uint8_t ref[12] = {};
  store32le(ref, report_id);
  std::memcpy(ref + 4, &tg, sizeof tg);
  tu_chk_shutdown(ctx);
  uint16_t recid = 0;
  if (const uint16_t rc = co_put_secq(ctx, t->rtq_q, ref, sizeof ref, &recid, nullptr); rc != 0) {
    co_log2(ctx, KVXTC114E, nullptr, CO_MSG_LOG, nullptr, "%hx", rc);
    tu_shutdown(ctx);
  }
  co_trc_fn_.ret(0);
}

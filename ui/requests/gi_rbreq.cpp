// The request-API wrappers of the request monitor (see gi_rbreq.h).
#include "ui/requests/gi_rbreq.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/glob.h"
#include "mora/co/memory.h"
#include "mora/co/qentry.h"
#include "mora/co/trace.h"
#include "mora/rq/rq_rhdb.h"
#include "ui/requests/gi_rbblock.h"
#include "ui/framework/gi_tws.h"
#include "ui/common/morabox.h"
#include "ui/framework/mrxcvbas.h"

using mrxcv::ResString;

namespace bytes = co::bytes;

namespace {

constexpr uint16_t kDbRoot = 17, kDbFunct = 18, kDbDomain = 20, kRbreqDbTarget = 21;
constexpr uint16_t kRootLen = 4224, kFunctLen = 10204, kDomainLen = 980, kTargetLen = 2092, kQueueLen = 29416;
constexpr unsigned kRequestTitle = 7151;
constexpr size_t kKey = 88, kSubreq = 16, kName = 64, kText = 256;
constexpr size_t kFilterCopy = sizeof(rb_filter_req);
// Where the filter areas hold what the wrappers set.
constexpr size_t kFilterSeqNo = 80, kFilterRecursion = 84, kFilterSubreq = 88, kFilterFrom = 232, kFilterStatus = 252, kFilterServer = 104, kFilterTarget = 168,
                 kFilterType = 256, kFilterObject = 258, kFilterAppl = 514;
// The queue filter ('LH').
constexpr size_t kQfTarget = 88, kQfStatus = 152, kQfType = 154, kQfObject = 156, kQfAppl = 221;
constexpr uint16_t kQfStatusAny = 17;
// Fields of the request-handler records that their layout leaves unnamed.
constexpr size_t kRootSchedWord = 3396, kRootObjectText = 3400, kRootPlanSeverity = 3694;
constexpr size_t kFunctObjectArea = rhdb_funct::subreq, kFunctObjectText = 654;
constexpr size_t kFunctNotBefore = rhdb_funct::exec_window, kFunctNotAfter = rhdb_funct::exec_window + 8;
constexpr size_t kQeText = 1178;
constexpr size_t kCounters = 10;

const uint8_t* at(const void* record, size_t offset) { return static_cast<const uint8_t*>(record) + offset; }
uint16_t u16(const void* record, size_t offset) { return bytes::load16le(at(record, offset)); }
uint32_t u32(const void* record, size_t offset) { return bytes::load32le(at(record, offset)); }

// A NUL-terminated copy of at most `from_size` bytes into a field of `to_size`.
// The counters c0..c9 of a record.
struct Counters {
  uint16_t c[kCounters];
};
Counters counters_at(const void* record, size_t offset) {
  Counters out{};
  for (size_t i = 0; i < kCounters; ++i) out.c[i] = u16(record, offset + 2 * i);
  return out;
}

// s0..s10; the plan form differs in s2 and s5, which leave c8 to s10.
void statistics(uint16_t* s, uint16_t s0, const Counters& k, bool plan_form) {
  const uint16_t* c = k.c;
  s[0] = s0;
  s[1] = c[0];
  s[2] = static_cast<uint16_t>(c[0] - c[1] - c[9] - c[7] - (plan_form ? 0 : c[8]));
  s[3] = c[9];
  s[4] = c[3];
  s[5] = static_cast<uint16_t>(c[2] - (plan_form ? c[8] : 0));
  s[6] = c[4];
  s[7] = c[5];
  s[8] = c[6];
  s[9] = c[7];
  s[10] = c[8];
}

// The dotted name of an object-name area, or the text behind it when none is in use.
void object_text(char* to, const void* record, size_t area, size_t text) {
  char name[CO_OBJNAME_AREA_LEN] = {};
  co_get_glob_name(tws, name, at(record, area));
  std::memset(to, 0, kText);
  if (name[0] != '\0')
    gi_rb::copy_text(to, kText, name, sizeof name);
  else
    std::memcpy(to, at(record, text), kText);
}

// The sub-request name of a row as a key: zero when empty.
void put_subreq(uint8_t* to, const req_entry* row) {
  std::memcpy(to, row->subreq, strnlen(row->subreq, kSubreq));
}

// "*" alone in a field; a field whose text begins with "*" becomes that.
void star(char* field) { std::strcpy(field, "*"); }
void star_if_starred(uint8_t* field, size_t size) {
  if (field[0] == '*') {
    std::memset(field, 0, size);
    field[0] = '*';
  }
}

}  // namespace

bool gi_date_set(const sched_time* t) {
  const auto* b = reinterpret_cast<const uint8_t*>(t);
  const bool all_zero = std::all_of(b, b + sizeof *t, [](uint8_t v) { return v == 0; });
  const bool never = t->year == 0xFFFF && t->month == 0xFF && t->day == 0xFF && t->hour == 0xFF &&
                     t->minute == 0xFF && t->second == 0xFF;
  const bool no_time = t->year == 0 && t->month == 0 && t->day == 0 && t->hour == 0xFF && t->minute == 0xFF &&
                       t->second == 0xFF;
  return all_zero || never || no_time;
}

namespace {
// The return codes with a text of their own; every other code reads "Error".
struct CodeText {
  uint16_t code;
  unsigned ids;
};
constexpr CodeText kCodeTexts[] = {
    {0x3102, 7614}, {0x3103, 7615}, {0x3106, 7616}, {0x3143, 7617},
    {0x3162, 7618}, {0x4002, 7619}, {0x3004, 7620}, {0x4501, 7621},
};
constexpr unsigned kErrorIds = 3192;
// A result row's text field holds 100 bytes.
constexpr size_t kErrorTextMax = 99;
}  // namespace

void get_error_code(uint16_t code, char* text, size_t size) {
  std::memset(text, 0, size);
  unsigned ids = kErrorIds;
  for (const CodeText& c : kCodeTexts)
    if (c.code == code) ids = c.ids;
  const size_t room = std::min(size - 1, kErrorTextMax);
  ResString message{ResID(ids), static_cast<unsigned>(room)};
  gi_rb::copy_text(text, room + 1, message.Addr(), room);
}

void init_rb_filter(rb_filter* filter) {
  uint8_t* a = filter->area;
  for (size_t field : {size_t{0}, size_t{16}, kFilterSubreq, kFilterServer, kFilterTarget}) {
    std::memset(a + field, 0, field == kFilterSubreq ? kSubreq : field == 0 ? 16 : kName);
    a[field] = '*';
  }
  bytes::store32le(a + kFilterSeqNo, 0);
  bytes::store16le(a + kFilterRecursion, 0xFFFF);
  for (size_t range : {kFilterFrom, kFilterFrom + 8}) {
    std::memset(a + range, 0, 4);
    std::memset(a + range + 4, 0xFF, 4);
  }
  std::memset(a + kFilterFrom + 16, 0, 4);
  std::memset(a + kFilterStatus, 0, 6);
  std::memset(a + kFilterObject, 0, kText);
}

uint16_t gi_map_type(uint16_t type, uint32_t flags) {
  struct Pair {
    uint16_t t;
    uint32_t f;
    uint16_t mapped;
  };
  static constexpr Pair kPairs[] = {{10, 1, 9}, {10, 0x40, 25}, {10, 0x80, 26}, {5, 0x200, 24}, {8, 0x100, 27}};
  for (const Pair& p : kPairs)
    if (p.t == type && p.f == flags) return p.mapped;
  return type;
}

void get_statistic_convert(unsigned short, uint16_t* stats, const void* funct) {
  const Counters c = counters_at(funct, rhdb_funct::target_counts);
  co_trc2(tws, 3, 0, "get_statistic_convert", "Held = %d", c.c[7]);
  statistics(stats, u16(funct, rhdb_funct::domain_counts), c, false);
}

void get_request_convert(unsigned short type, void* row_out, void* record) {
  constexpr const char* kFn = "get_request_convert";
  auto* row = static_cast<req_entry*>(row_out);
  const void* r = record;
  std::memset(row, 0, sizeof *row);
  std::memcpy(row->key, r, kKey);
  if (type == kDbRoot) {
    std::memcpy(row->text, at(r, rhdb_root::object_name), kText);
    row->type = gi_map_type(u16(r, rhdb_root::type), u32(r, rhdb_root::request_flags));
    row->severity = u16(r, rhdb_root::error_level);
    row->status = u16(r, rhdb_root::status);
    row->cancel = row->cancel2 = u16(r, rhdb_root::full_cancel);
    row->local = u16(r, rhdb_root::expl_local);
    gi_rb::copy_text(row->originator, sizeof row->originator, at(r, rhdb_root::originator), kName);
    std::memcpy(row->submitted, at(r, rhdb_root::submitted), sizeof row->submitted);
    row->seq_no = u32(r, offsetof(req_id, seq_no));
    if (row->type == GI_TYPE_PLAN) {
      co_trc2(tws, 3, 0, kFn, "It is a plan");
      statistics(row->stats, 0, counters_at(r, rhdb_root::counts), true);
      return;
    }
    // Any other request shows its function's object and statistics.
    std::vector<uint8_t> funct(kFunctLen, 0);
    std::memcpy(funct.data(), r, kKey);
    const short rc = rbapi_get_entry(kDbFunct, kFunctLen, 1, 0, 0, funct.data(), nullptr, kRequestTitle);
    co_trc2(tws, 3, 0, kFn, "RC = %d", rc);
    if (rc != 0) return;
    object_text(row->text, funct.data(), kFunctObjectArea, kFunctObjectText);
    get_statistic_convert(kDbFunct, row->stats, funct.data());
    return;
  }
  gi_rb::copy_text(row->subreq, sizeof row->subreq, at(r, kKey), kSubreq);
  if (type == kDbDomain) {
    std::memcpy(row->text, at(r, rhdb_domain::object_name), kText);
    row->type = gi_map_type(u16(r, rhdb_domain::type), u32(r, rhdb_domain::request_flags));
    row->severity = u16(r, rhdb_domain::error_level);
    row->status = u16(r, rhdb_domain::status);
    statistics(row->stats, 0, counters_at(r, rhdb_domain::target_counts), false);
    gi_rb::copy_text(row->name1, sizeof row->name1, at(r, rhdb_domain::server), kName);
  } else {
    std::memcpy(row->text, at(r, rhdb_target::object_name), kText);
    row->type = gi_map_type(u16(r, rhdb_target::type), u32(r, rhdb_target::request_flags));
    row->severity = u16(r, rhdb_target::error_level);
    row->status = u16(r, rhdb_target::status);
    gi_rb::copy_text(row->name1, sizeof row->name1, at(r, rhdb_target::target), kName);
    gi_rb::copy_text(row->name2, sizeof row->name2, at(r, rhdb_target::server), kName);
  }
  row->seq_no = u32(r, offsetof(req_id, seq_no));
}

void get_queue_convert(unsigned short, void* row_out, void* entry) {
  constexpr const char* kFn = "get_queue_convert";
  auto* row = static_cast<req_entry*>(row_out);
  const void* e = entry;
  std::memset(row, 0, sizeof *row);
  std::memcpy(row->key, at(e, 56), kKey);
  object_text(row->text, e, 628, kQeText);
  row->type = gi_map_type(u16(e, 414), u32(e, 416));
  row->status = u16(e, 404);
  co_trc2(tws, 3, 0, kFn, "TYPE = %d", row->type);
  co_trc2(tws, 3, 0, kFn, "SEVERITY = %d", row->severity);
  co_trc2(tws, 3, 0, kFn, "STATUS   = %d", row->status);
}

void get_planentry_convert(unsigned short type, void* row_out, void* record) {
  auto* row = static_cast<req_planentry*>(row_out);
  std::memset(row, 0, sizeof *row);
  if (type != kDbFunct) return;
  const void* r = record;
  row->status = u16(r, rhdb_funct::status);
  row->severity = u16(r, rhdb_funct::error_level);
  row->type = gi_map_type(u16(r, rhdb_funct::type), u32(r, rhdb_funct::request_flags));
  std::memcpy(row->subreq, at(r, kKey), kSubreq);
  std::memcpy(row->counts, at(r, rhdb_funct::domain_counts), sizeof row->counts);
  std::memcpy(&row->not_before, at(r, kFunctNotBefore), sizeof row->not_before);
  std::memcpy(&row->not_after, at(r, kFunctNotAfter), sizeof row->not_after);
}

void get_domain_convert(unsigned short type, void* row_out, void* record) {
  auto* row = static_cast<req_domain*>(row_out);
  std::memset(row, 0, sizeof *row);
  if (type != kDbDomain) return;
  const void* r = record;
  row->status = u16(r, rhdb_domain::status);
  row->severity = u16(r, rhdb_domain::error_level);
  gi_rb::copy_text(row->server, sizeof row->server, at(r, rhdb_domain::server), kName);
  uint16_t s[GI_N_STATS];
  statistics(s, 0, counters_at(r, rhdb_domain::target_counts), true);
  std::copy(s + 1, s + GI_N_STATS, row->stats);
  gi_rb::copy_text(row->text, sizeof row->text, at(r, rhdb_domain::object_name), kText);
  row->type = gi_map_type(u16(r, rhdb_domain::type), u32(r, rhdb_domain::request_flags));
}

void get_target_convert(unsigned short type, void* row_out, void* record) {
  auto* row = static_cast<target_entry*>(row_out);
  std::memset(row, 0, sizeof *row);
  if (type != kRbreqDbTarget) return;
  const void* r = record;
  row->status = u16(r, rhdb_target::status);
  row->severity = u16(r, rhdb_target::error_level);
  gi_rb::copy_text(row->target, sizeof row->target, at(r, rhdb_target::target), kName);
  gi_rb::copy_text(row->server, sizeof row->server, at(r, rhdb_target::server), kName);
  gi_rb::copy_text(row->text, sizeof row->text, at(r, rhdb_target::object_name), kText);
  row->type = gi_map_type(u16(r, rhdb_target::type), u32(r, rhdb_target::request_flags));
  std::memcpy(row->report, at(r, rhdb_target::report), sizeof row->report);
}

void get_subinfo_convert(unsigned short, req_sub_info* out, const void* r) {
  constexpr const char* kFn = "get_subinfo_convert";
  std::memset(out, 0, sizeof *out);
  std::memcpy(&out->first, at(r, rhdb_root::sched), 8);
  std::memcpy(&out->not_before, at(r, rhdb_root::exec_window), 8);
  std::memcpy(&out->not_after, at(r, rhdb_root::exec_window + 8), 8);
  std::memcpy(&out->expiry, at(r, rhdb_root::rec_expiry), 8);
  co_trc2(tws, 3, 0, kFn, "year = %d", out->first.year);
  out->sched_word = u16(r, kRootSchedWord);
  out->status = u16(r, rhdb_root::status);
  const uint16_t kind = u16(r, rhdb_root::rec_type);
  out->once = kind == 0;
  out->weekly = kind == 3;
  out->interval = kind == 1 || kind == 2;
  if (out->weekly != 0) {
    const uint8_t mask = *at(r, rhdb_root::week_mask);
    for (size_t d = 0; d < 7; ++d) {
      out->days[d] = mask & (0x80u >> d);
      co_trc2(tws, 3, 0, kFn, "day %d = %u", static_cast<int>(d), out->days[d]);
    }
  }
  out->monthly = kind == 4;
  if (out->monthly != 0) out->month_mask = u32(r, rhdb_root::month_mask);
  out->interval_date = kind == 1;
  out->interval_time = kind == 2;
  std::memcpy(out->intervals, at(r, rhdb_root::intervals), sizeof out->intervals);
  out->priority = u16(r, rhdb_root::priority_request);
  out->rq_flag = u32(r, rhdb_root::rq_flag);
  out->max_severity = u16(r, rhdb_root::recgen_max_severity);
  dc_glob glob;
  std::memcpy(&glob, at(r, rhdb_root::term_procedure), sizeof glob);
  char dotted[sizeof out->term_procedure] = {};
  co_glob_to_dot(tws, dotted, &glob);
  gi_rb::copy_text(out->term_procedure, sizeof out->term_procedure, dotted, sizeof dotted);
  std::memcpy(out->term_target, at(r, rhdb_root::term_target), sizeof out->term_target);
  gi_rb::copy_text(out->object, sizeof out->object, at(r, kRootObjectText), sizeof out->object - 1);
  out->stop_on_error = u16(r, rhdb_root::recgen_continue) == 0;
  out->plan_severity = u16(r, kRootPlanSeverity);
}

void get_target_request_convert(unsigned short, _target_info* out, const void* r) {
  constexpr const char* kFn = "get_target_request_convert";
  std::memset(out, 0, sizeof *out);
  out->status = u16(r, rhdb_target::status);
  out->severity = u16(r, rhdb_target::error_level);
  std::memcpy(out->error_code, at(r, rhdb_target::error_code), sizeof out->error_code);
  std::memcpy(out->completed, at(r, rhdb_target::completed), sizeof out->completed);
  std::memcpy(out->server, at(r, rhdb_target::server), kName);
  std::memcpy(out->target, at(r, rhdb_target::target), kName);
  std::memcpy(out->report, at(r, rhdb_target::report), sizeof out->report);
  co_trc2(tws, 3, 0, kFn, "Status = %d", out->status);
  co_trc2(tws, 3, 0, kFn, "Domain = %.64s", out->server);
  co_trc2(tws, 3, 0, kFn, "Target = %.64s", out->target);
}

namespace {

// The filter of the request lists: the caller's selection, widened where it
// names nothing.
rb_filter request_filter(const rb_filter_req* sel) {
  rb_filter f{};
  init_rb_filter(&f);
  std::memcpy(f.area, sel, kFilterCopy);
  star_if_starred(f.area + 16, sizeof sel->server_id);
  star_if_starred(f.area, sizeof sel->user);
  bytes::store16le(f.area + kFilterRecursion, 0xFFFF);
  auto* server = reinterpret_cast<char*>(f.area + kFilterServer);
  auto* target = reinterpret_cast<char*>(f.area + kFilterTarget);
  if (server[0] == '\0' && target[0] == '\0') {
    star(server);
    star(target);
  }
  std::memset(f.area + kFilterAppl, 0, kFilterCopy - kFilterAppl);
  star(reinterpret_cast<char*>(f.area + kFilterAppl));
  return f;
}

// The filter of a selected request's functions, servers or targets.
rb_filter sub_filter(const rb_filter_req* sel, const req_entry* row) {
  rb_filter f{};
  std::memcpy(f.area, sel, kFilterCopy);
  std::memcpy(f.area, row->key, kKey);
  bytes::store16le(f.area + kFilterType, 0);
  if (bytes::load16le(f.area + kFilterRecursion) == 0) bytes::store16le(f.area + kFilterRecursion, 0xFFFF);
  std::memset(f.area + kFilterAppl, 0, kFilterCopy - kFilterAppl);
  star(reinterpret_cast<char*>(f.area + kFilterAppl));
  return f;
}

void put_field(uint8_t* to, size_t size, const char* text) {
  std::memset(to, 0, size);
  std::memcpy(to, text, strnlen(text, size - 1));
}

short list_sub(const char* fn, Sequence* rows, unsigned short* count, rb_filter& f, unsigned short database,
               uint16_t record_length, uint16_t row_size, rb_convert_fn convert, Window* window, unsigned title) {
  gi_rb::Trace trace(fn);
  return trace.ret(rbapi_list_entries(rows, count, &f, database, record_length, row_size, convert, "req_sels",
                                      window, title));
}

}  // namespace

short rbapi_get_requests(Sequence* rows, unsigned short* count, rb_filter_req* filter, unsigned short database,
                         Window* window, unsigned int title) {
  gi_rb::Trace trace("rbapi_get_requests");
  rb_filter f = request_filter(filter);
  const uint16_t length = database == kDbRoot ? kRootLen : database == kDbDomain ? kDomainLen : kTargetLen;
  return trace.ret(rbapi_list_entries(rows, count, &f, database, length, sizeof(req_entry), get_request_convert,
                                      "req_sels", window, title));
}

short rbapi_get_requests_from_queue(Sequence* rows, unsigned short* count, rb_filter_req* filter, Window* window,
                                    unsigned int title) {
  constexpr const char* kFn = "rbapi_get_requests_from_queue";
  gi_rb::Trace trace(kFn);
  rows->freeAll();
  *count = 0;
  rb_filter_rh_queue q{};
  std::memcpy(q.area, filter, kKey);
  star_if_starred(q.area + 16, sizeof filter->server_id);
  star_if_starred(q.area, sizeof filter->user);
  bytes::store16le(q.area + kFilterRecursion, 0xFFFF);
  put_field(q.area + kQfTarget, kName, filter->target[0] != '\0' ? filter->target : "*");
  put_field(q.area + kQfAppl, sizeof q.area - kQfAppl, "*");
  bytes::store16le(q.area + kQfStatus, kQfStatusAny);
  bytes::store16le(q.area + kQfType, filter->type);
  put_field(q.area + kQfObject, kQfAppl - kQfObject, filter->object);
  // The first failure is what the caller hears; the entries of every list
  // that answered are kept.
  short first_failure = 0;
  for (uint16_t kind : {uint16_t{1}, uint16_t{2}}) {
    RequestSequence temp(100, 50);
    unsigned short n = 0;
    const short rc = rbapi_list_rh_entries(&temp, kind, &n, &q, kQueueLen, sizeof(req_entry), get_queue_convert,
                                           "req_sels", window, title);
    for (unsigned i = 0; i < temp.count_item(); ++i) {
      void* copy = co_malloc(tws, sizeof(req_entry), CO_TSKMEM, "req_sels");
      if (copy == nullptr) {
        co_trc2(tws, 3, 0, kFn, "Allocation memory failed ");
        return trace.quit(gi_rb::kNoMemory);
      }
      std::memcpy(copy, temp.at(i), sizeof(req_entry));
      rows->insert(copy);
      ++*count;
    }
    if (first_failure == 0) first_failure = rc;
  }
  return trace.ret(first_failure);
}

short rbapi_get_planentries(Sequence* rows, unsigned short* count, req_entry* selected, rb_filter_req* filter,
                            unsigned short database, Window* window, unsigned int title) {
  constexpr const char* kFn = "rbapi_get_planentries";
  rb_filter f = sub_filter(filter, selected);
  put_field(f.area + kFilterSubreq, kSubreq, selected->subreq);
  auto* server = reinterpret_cast<char*>(f.area + kFilterServer);
  auto* target = reinterpret_cast<char*>(f.area + kFilterTarget);
  if (filter->server[0] != '\0') {
    put_field(f.area + kFilterServer, kName, selected->name1);
  } else if (filter->target[0] != '\0') {
    put_field(f.area + kFilterTarget, kName, selected->name1);
  } else {
    put_field(f.area + kFilterServer, kName, "*");
    put_field(f.area + kFilterTarget, kName, "*");
  }
  co_trc2(tws, 3, 0, kFn, "REQ ID = %s.%s.%d.%d", reinterpret_cast<const char*>(f.area),
          reinterpret_cast<const char*>(f.area + 16), u32(f.area, 80), u16(f.area, 84));
  co_trc2(tws, 3, 0, kFn, "SERVER = %s", server);
  co_trc2(tws, 3, 0, kFn, "TARGET = %s", target);
  co_trc2(tws, 3, 0, kFn, "TYPE = %d", database);
  return list_sub(kFn, rows, count, f, database, kFunctLen, sizeof(req_planentry), get_planentry_convert, window,
                  title);
}

namespace {
rb_filter server_filter(const rb_filter_req* filter, const req_entry* selected) {
  rb_filter f = sub_filter(filter, selected);
  std::memcpy(f.area + kFilterSubreq, selected->subreq, kSubreq);
  put_field(f.area + kFilterServer, kName, selected->name1);
  put_field(f.area + kFilterTarget, kName, "*");
  return f;
}
}  // namespace

short rbapi_get_domains(Sequence* rows, unsigned short* count, req_entry* selected, rb_filter_req* filter,
                        unsigned short database, Window* window, unsigned int title) {
  rb_filter f = server_filter(filter, selected);
  return list_sub("rbapi_get_domains", rows, count, f, database, kDomainLen, sizeof(req_domain), get_domain_convert,
                  window, title);
}

short rbapi_get_target_list(Sequence* rows, unsigned short* count, req_entry* selected, rb_filter_req* filter,
                            unsigned short database, Window* window, unsigned int title) {
  rb_filter f = server_filter(filter, selected);
  return list_sub("rbapi_get_target_list", rows, count, f, database, kTargetLen, sizeof(target_entry),
                  get_target_convert, window, title);
}

namespace {
// A function record's key: the request, then the row's sub-request name.
std::vector<uint8_t> function_key(const req_entry* row) {
  std::vector<uint8_t> funct(kFunctLen, 0);
  std::memcpy(funct.data(), row->key, kKey);
  put_subreq(funct.data() + kKey, row);
  return funct;
}
}  // namespace

short rbapi_check_status(req_entry* row, unsigned short* status, Window* window, unsigned int title) {
  constexpr const char* kFn = "rbapi_check_status";
  gi_rb::Trace trace(kFn);
  std::vector<uint8_t> funct = function_key(row);
  const short rc = rbapi_get_entry(kDbFunct, kFunctLen, 1, 0, 0, funct.data(), window, title);
  co_trc2(tws, 3, 0, kFn, "rc after rbapi_get_entry DB_REQ_FUNCT = %d ", rc);
  if (rc == 0) *status = u16(funct.data(), rhdb_funct::status);
  return trace.ret(rc);
}

short rbapi_get_subinfo(req_entry* row, req_sub_info* out, Window* window, unsigned int title) {
  constexpr const char* kFn = "rbapi_get_subinfo";
  gi_rb::Trace trace(kFn);
  std::vector<uint8_t> root(kRootLen, 0);
  std::memcpy(root.data(), row->key, kKey);
  short rc = rbapi_get_entry(kDbRoot, kRootLen, 1, 0, 0, root.data(), window, title);
  co_trc2(tws, 3, 0, kFn, "rc after rbapi_get_entry DB_REQ_ROOT = %d ", rc);
  if (rc != 0) return trace.ret(rc);
  get_subinfo_convert(kDbRoot, out, root.data());
  if (row->type == GI_TYPE_PLAN) return trace.ret(rc);
  std::vector<uint8_t> funct = function_key(row);
  rc = rbapi_get_entry(kDbFunct, kFunctLen, 1, 0, 0, funct.data(), window, title);
  co_trc2(tws, 3, 0, kFn, "rc after rbapi_get_entry DB_REQ_FUNCT = %d ", rc);
  if (rc == 0) {
    std::memcpy(&out->not_before, funct.data() + kFunctNotBefore, 8);
    std::memcpy(&out->not_after, funct.data() + kFunctNotAfter, 8);
  }
  return trace.ret(rc);
}

short rbapi_get_target_request(req_entry* row, target_entry* target, _target_info* out, Window* window,
                               unsigned int title) {
  constexpr const char* kFn = "rbapi_get_target_request";
  gi_rb::Trace trace(kFn);
  std::vector<uint8_t> r(kTargetLen, 0);
  std::memcpy(r.data(), row->key, kKey);
  put_subreq(r.data() + kKey, row);
  std::memcpy(r.data() + rhdb_target::server, target->server, strnlen(target->server, kName));
  std::memcpy(r.data() + rhdb_target::target, target->target, strnlen(target->target, kName));
  co_trc2(tws, 3, 0, kFn, "Server = %.64s", target->server);
  co_trc2(tws, 3, 0, kFn, "Target = %.64s", target->target);
  const short rc = rbapi_get_entry(kRbreqDbTarget, kTargetLen, 1, 0, 0, r.data(), window, title);
  if (rc == 0) get_target_request_convert(kRbreqDbTarget, out, r.data());
  return trace.ret(rc);
}

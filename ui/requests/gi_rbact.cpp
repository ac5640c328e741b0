// The request-API wrappers of the actions on requests (see gi_rbact.h).
#include "ui/requests/gi_rbact.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <tuple>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/date.h"
#include "mora/co/glob.h"
#include "mora/co/qentry.h"
#include "mora/co/reqid.h"
#include "mora/co/trace.h"
#include "mora/co/vector.h"
#include "mora/rb/rb_lists.h"
#include "mora/rb/rb_request.h"
#include "ui/requests/gi_rbblock.h"
#include "ui/requests/gi_rbsess.h"
#include "ui/requests/gi_rbsr.h"
#include "ui/framework/gi_tws.h"
#include "ui/common/morabox.h"
#include "ui/framework/mrxcvbas.h"
#include "ui/common/mrxcvrows.h"

namespace bytes = co::bytes;

namespace {

constexpr size_t kRbactKey = GI_SR_TYPE_AREA, kRbactSubreq = kRbactKey + sizeof(req_id);
constexpr uint16_t kToTargets = V_TARGET_LIST, kToServers = V_DOMAIN_LIST, kNoList = V_LAST_VECTOR;
constexpr uint16_t kWarning = 0x4005, kHandlerWarning = 0x4500;
// Reschedule.
constexpr uint32_t kRescheduleLen = static_cast<uint32_t>(gi_sr_marker_len(1));
constexpr size_t kRsDays = 2108, kRsKind = 2110, kRsInterval = 2112, kRsMonth = 2120, kRsExpiry = 2124,
                 kRsTimes = 2064, kRsWord = 2088, kRsGlob = 2132, kRsText = 2208, kRsSeverity = 2280,
                 kRsContinue = 2282;
// Activate.
constexpr size_t kActFunction = GI_SR_TYPE_AREA, kActAll = GI_SR_TYPE_AREA + 2, kActSecond = GI_SR_DISCONNECTED;
// 'PS' and 'DR'.
constexpr uint32_t kPsLen = 116, kDrLen = 164;
constexpr uint16_t kDelRequest = rb_code('D', 'R');

// Clears the row and writes the code and its text: the identification of
// the new request, or the error's text.
void fill_result(results_entry* result, uint16_t rc, const char* id) {
  std::memset(result, 0, sizeof *result);
  result->rc = rc;
  if (rc == 0)
    std::snprintf(result->text, sizeof result->text, "%s", id);
  else
    get_error_code(rc, result->text, sizeof result->text);
}

// The answer's identification of the new request, as co_bld_reqid writes it.
void built_id(const uint8_t* b, char* id) {
  req_id rid;
  std::memcpy(&rid, b + RB_SR_REQ_ID, sizeof rid);
  co_bld_reqid(tws, &rid, id);
}

// A warning that the server still made the request counts as success.
uint16_t warned(uint16_t rc, uint16_t warning_code, int* flag) {
  if (rc != warning_code) return rc;
  if (flag != nullptr) *flag = 1;
  return 0;
}

// The name element i of `list` gives for the list kind.
const char* name_of(void* element, unsigned short kind) {
  switch (kind) {
    case GI_LIST_DOMAINS: return static_cast<req_domain*>(element)->server;
    case GI_LIST_TARGETS: return static_cast<target_entry*>(element)->target;
    // A domain row names its domain, a target row its target, both in
    // the row's first name.
    default: return static_cast<req_entry*>(element)->name1;
  }
}
uint16_t list_code(unsigned short kind) {
  switch (kind) {
    case GI_LIST_DOMAINS:
    case GI_LIST_ROW_SERVERS: return kToServers;
    case GI_LIST_TARGETS:
    case GI_LIST_ROW_TARGETS: return kToTargets;
    default: return kNoList;
  }
}

struct Action {
  const char* fn;
  uint16_t type;
  bool star_test;             // a "*" sub-request name is sent as zero
  bool restart;               // +2040 is the restart value
  unsigned short restart_value;
};

// One 'SR' of an action with `n` names from list[first..first+n).
uint16_t send_action(const Action& a, const req_entry* key_row, void** list, unsigned short kind, unsigned first,
                     unsigned n, char* id, Window* window, unsigned title) {
  const auto length = static_cast<uint32_t>(rb_sr_len(n));
  gi_rb::LargeBlock block("req_sels", length);
  uint8_t* b = block.get();
  if (b == nullptr) {
    co_trc2(tws, 3, 0, a.fn, "No memory for storing destinations");
    return static_cast<uint16_t>(gi_rb::kNoMemory);
  }
  gi_sr::begin(b, length);
  bytes::store16le(b + RB_SR_TYPE, a.type);
  std::memcpy(b + kRbactKey, key_row->key, sizeof key_row->key);
  if (a.restart) {
    bytes::store16le(b + kRbactSubreq, a.restart_value);
  } else {
    const size_t len = strnlen(key_row->subreq, sizeof key_row->subreq);
    const bool star = a.star_test && len == 1 && key_row->subreq[0] == '*';
    if (!star) std::memcpy(b + kRbactSubreq, key_row->subreq, len);
  }
  gi_sr::put_no_file_ids(b);
  const uint16_t code = list_code(kind);
  if (code == kNoList) {
    bytes::store16le(b + RB_SR_LIST, kNoList);
  } else {
    gi_sr::put_list(b, code, n);
    for (unsigned i = 0; i < n; ++i) gi_sr::put_name(b, i, name_of(list[first + i], kind));
  }
  co_trc2(tws, 3, 0, a.fn, "Vector size  %d", code == kNoList ? 0 : static_cast<int>(RB_SR_NAME_LEN * n + 4));
  const uint16_t rc = gi_rb::send(b, window, title);
  if (rc == 0 || rc == kWarning) {
    if (a.type == GI_SR_DELETE) {
      req_id rid;
      std::memcpy(&rid, b + RB_SR_REQ_ID, sizeof rid);
      std::snprintf(id, CO_REQID_TEXT_LEN, "%.16s.%.64s.%u.%u", rid.user, rid.server, rid.seq_no,
                    static_cast<unsigned>(rid.recursion_no));
    } else {
      built_id(b, id);
    }
  }
  return rc;
}

short act_on(const Action& a, req_entry* request, void** list, unsigned short kind, unsigned short count,
             results_entry* result, int* warning, Window* window, unsigned title) {
  gi_rb::Trace trace(a.fn);
  const req_entry* key_row = request;
  Action action = a;
  if (kind == GI_LIST_FIRST_ROW && list != nullptr && count != 0) {
    key_row = static_cast<const req_entry*>(list[0]);
    // Hold and release take the first row's name as it is.
    if (a.type == GI_SR_HOLD || a.type == GI_SR_RELEASE) action.star_test = false;
  }
  const bool with_list = list_code(kind) != kNoList;
  const unsigned n = with_list ? count : 0;
  uint16_t rc = 0;
  // A list longer than one block holds goes as several requests, each for
  // its own names and with its own row.
  unsigned first = 0;
  results_entry* row = result;
  do {
    const auto part = static_cast<unsigned>(std::min<size_t>(n - first, GI_SR_MAX_NAMES));
    char id[CO_REQID_TEXT_LEN] = {};
    const uint16_t part_rc =
        warned(send_action(action, key_row, list, kind, first, part, id, window, title), kWarning, warning);
    if (part_rc == static_cast<uint16_t>(gi_rb::kNoMemory)) return trace.quit(gi_rb::kNoMemory);
    fill_result(row++, part_rc, id);
    if (part_rc == 0)
      co_trc2(tws, 3, 0, a.fn, "delete request id %s", id);
    else
      co_trc2(tws, 3, 0, a.fn, "delete failed rc = %xd", part_rc);
    if (rc == 0) rc = part_rc;
    first += part;
  } while (first < n);
  return trace.ret(static_cast<int16_t>(rc));
}

}  // namespace

short rbapi_del_req(req_entry* request, void** list, unsigned short list_kind, unsigned short count,
                    results_entry* result, int* warning, Window* window, unsigned int title) {
  return act_on({"rbapi_del_req", GI_SR_DELETE, true, false, 0}, request, list, list_kind, count, result, warning,
                window, title);
}

short rbapi_hold_req(req_entry* request, void** list, unsigned short list_kind, unsigned short count,
                     results_entry* result, int* warning, Window* window, unsigned int title) {
  return act_on({"rbapi_hold_req", GI_SR_HOLD, true, false, 0}, request, list, list_kind, count, result, warning,
                window, title);
}

short rbapi_release_req(req_entry* request, void** list, unsigned short list_kind, unsigned short count,
                        results_entry* result, int* warning, Window* window, unsigned int title) {
  return act_on({"rbapi_release_req", GI_SR_RELEASE, true, false, 0}, request, list, list_kind, count, result,
                warning, window, title);
}

short rbapi_restart_req(req_entry* request, void** list, unsigned short list_kind, unsigned short restart_value,
                        unsigned short count, results_entry* result, int* warning, Window* window,
                        unsigned int title) {
  return act_on({"rbapi_restart_req", GI_SR_RESTART, true, true, restart_value}, request, list, list_kind, count,
                result, warning, window, title);
}

short rbapi_reschedule_req(req_entry* request, req_sub_info* s, results_entry* result, int* warning, Window* window,
                           unsigned int title) {
  constexpr const char* kFn = "rbapi_reschedule_req";
  gi_rb::Trace trace(kFn);
  gi_rb::LargeBlock block("req_sels", kRescheduleLen);
  uint8_t* b = block.get();
  if (b == nullptr) {
    co_trc2(tws, 3, 0, kFn, "No memory for storing destinations");
    return trace.quit(gi_rb::kNoMemory);
  }
  gi_sr::begin(b, kRescheduleLen);
  bytes::store16le(b + RB_SR_TYPE, GI_SR_RESCHEDULE);
  std::memcpy(b + kRbactKey, request->key, sizeof request->key);
  bytes::store16le(b + kRsContinue, s->stop_on_error == 0 ? 1 : 0);
  const size_t len = strnlen(request->subreq, sizeof request->subreq);
  if (!(len == 1 && request->subreq[0] == '*')) std::memcpy(b + kRbactSubreq, request->subreq, len);
  if (s->weekly != 0) {
    uint8_t days = 0;
    for (unsigned d = 0; d < 7; ++d)
      if (s->days[d] != 0) days |= static_cast<uint8_t>(0x80u >> d);
    b[kRsDays] = days;
  }
  if (s->monthly != 0) bytes::store32le(b + kRsMonth, s->month_mask);
  if (s->interval != 0) std::memcpy(b + kRsInterval, s->intervals, sizeof s->intervals);
  uint16_t kind = 0;
  if (s->once != 0)
    kind = 0;
  else if (s->weekly != 0)
    kind = 3;
  else if (s->monthly != 0)
    kind = 4;
  else if (s->interval != 0 && s->interval_date != 0)
    kind = 1;
  else if (s->interval != 0 && s->interval_time != 0)
    kind = 2;
  bytes::store16le(b + kRsKind, kind);
  std::memcpy(b + kRsExpiry, &s->expiry, 8);
  std::memcpy(b + kRsTimes, &s->first, 8);
  std::memcpy(b + kRsTimes + 8, &s->not_before, 8);
  std::memcpy(b + kRsTimes + 16, &s->not_after, 8);
  bytes::store16le(b + kRsWord, s->sched_word);
  bytes::store16le(b + kRsSeverity, s->max_severity);
  if (s->term_procedure[0] != '\0') {
    dc_glob glob;
    co_dot_to_glob(tws, &glob, s->term_procedure);
    std::memcpy(b + kRsGlob, &glob, sizeof glob);
    std::memcpy(b + kRsText, s->term_target, sizeof s->term_target);
  }
  gi_sr::put_no_file_ids(b);
  bytes::store16le(b + RB_SR_LIST, kNoList);
  const uint16_t rc = warned(gi_rb::send(b, window, title), kWarning, warning);
  char id[CO_REQID_TEXT_LEN] = {};
  if (rc == 0) built_id(b, id);
  fill_result(result, rc, id);
  return trace.ret(static_cast<int16_t>(rc));
}

short rbapi_activate_target(char* target, short, rb_sched_request* block, unsigned int index, int send, sched_time*,
                            unsigned short function_value, unsigned short second_value, results_entry* result,
                            int* warning, int, Window* window, unsigned int title) {
  constexpr const char* kFn = "rbapi_activate_target";
  gi_rb::Trace trace(kFn);
  uint8_t* b = block->block;
  const uint16_t length = bytes::load16le(b + RB_OFF_LENGTH);
  // The slot must lie inside the block the caller prepared.
  if (RB_SR_NAMES + RB_SR_NAME_LEN * (size_t{index} + 1) > length || length > sizeof block->block)
    return trace.quit(static_cast<int16_t>(RB_RC_SHORT_BLOCK));
  gi_sr::put_name(b, index, target);
  if (send == 0) return trace.ret(0);
  bytes::store16le(b + RB_SR_TYPE, GI_SR_ACTIVATE);
  bytes::store16le(b + kActFunction, function_value);
  bytes::store16le(b + kActAll, 255);
  for (size_t at : GI_SR_FIXED_WORDS) bytes::store16le(b + at, 1);
  for (size_t at : RB_SR_SLOT_KINDS) bytes::store16le(b + at, 4);
  bytes::store16le(b + kActSecond, second_value);
  gi_sr::put_no_file_ids(b);
  const uint16_t rc = warned(gi_rb::send(b, window, title), kHandlerWarning, warning);
  char id[CO_REQID_TEXT_LEN] = {};
  if (rc == 0) {
    built_id(b, id);
    co_trc2(tws, 3, 0, kFn, "activate correlator %s", id);
  } else {
    co_trc2(tws, 3, 0, kFn, "activate failed rc = %xd", rc);
  }
  fill_result(result, rc, id);
  return trace.ret(static_cast<int16_t>(rc));
}

namespace {

constexpr size_t kInvSched = RB_SR_SCHEDULE, kInvNotBefore = RB_SR_NOT_BEFORE, kInvNotAfter = RB_SR_NOT_AFTER,
                 kInvDefaults = RB_SR_LOCAL_TIME, kInvExpiry = RB_SR_EXPIRY, kInvGlob = RB_SR_PROC_NAME,
                 kInvText = RB_SR_PROC_TARGET, kInv408 = RB_SR_HELD, kInvValue = RB_SR_PRIORITY,
                 kInv416 = RB_SR_REC_SEVERITY, kInv418 = RB_SR_REC_CONTINUE, kInvFlags = RB_SR_FLAGS;
constexpr unsigned kRecursiveBox = 7587, kTargetsTitle = 3113, kDateTitle = 3115;
constexpr uint16_t kSetNbDate = 0x04, kSetNbTime = 0x08, kSetNaDate = 0x10, kSetNaTime = 0x20;

int compare(const sched_time& a, const sched_time& b) {
  const auto key = [](const sched_time& t) {
    return std::tuple(t.year, t.month, t.day, t.hour, t.minute, t.second);
  };
  return key(a) < key(b) ? -1 : key(b) < key(a) ? 1 : 0;
}

void recursive_box(Window* window) { MoraInfoBox(window, kTargetsTitle, kRecursiveBox); }

using gi_sr::put_time;
using gi_sr::time_at;

// The execution window of an inventory (+208, +216) from what the user gave.
void inventory_window(uint8_t* b, const sched_time& schedule, const sched_time* nb_in, const sched_time* na_in,
                      bool repeats, uint16_t set, bool whole_days, Window* window) {
  sched_time nb = gi_date_set(nb_in) ? gi_no_window_start() : *nb_in;
  if (!gi_date_set(nb_in)) {
    if (repeats) {
      if (set & kSetNbDate) recursive_box(window);
      nb.year = 0;
      nb.month = nb.day = 0;
    }
    if (whole_days && !repeats && !(set & kSetNbTime)) nb.hour = nb.minute = nb.second = 0;
    if (compare(schedule, *nb_in) > 0 && !whole_days && !repeats && !(set & kSetNbDate)) gi_next_day(&nb, schedule);
  }
  put_time(b, kInvNotBefore, nb);
  sched_time na = gi_date_set(na_in) ? gi_no_window_end() : *na_in;
  if (!gi_date_set(na_in)) {
    if (repeats) {
      if (set & kSetNaDate) recursive_box(window);
      na.year = 0xFFFF;
      na.month = na.day = 0xFF;
    }
    if (whole_days && !repeats && !(set & kSetNaTime)) {
      na.hour = 23;
      na.minute = na.second = 59;
    }
    if (compare(*nb_in, *na_in) > 0 && !repeats && !(set & kSetNaDate)) gi_next_day(&na, time_at(b, kInvNotBefore));
  }
  put_time(b, kInvNotAfter, na);
}

void inventory_repetition(uint8_t* b, const freq_req& r, int value, int second_flag) {
  gi_sr::put_recursion(b, r);
  bytes::store16le(b + kInv416, r.setting24);
  // The block's word goes on when 1, as every other sender writes it.
  bytes::store16le(b + kInv418, r.setting22 != 0 ? 0 : 1);
  bytes::store16le(b + kInvValue, static_cast<uint16_t>(value));
  bytes::store32le(b + kInv408, second_flag != 0 ? 2 : 1);
  // A year 0 never expires.
  sched_time expiry = r.expiry;
  if (expiry.year == 0) {
    expiry.year = 0xFFFF;
    expiry.hour = expiry.minute = expiry.second = expiry.reserved = 0xFF;
  }
  put_time(b, kInvExpiry, expiry);
}

}  // namespace

sched_time gi_no_window_start() { return {0, 0, 0, 0xFF, 0xFF, 0xFF, 0}; }
sched_time gi_no_window_end() { return {0xFFFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0}; }

void gi_next_day(sched_time* to, const sched_time& from) {
  const int32_t day = co_add_to_date(tws, co_new_date(tws, from.year, from.month, from.day), 0, 0, 1);
  to->year = static_cast<uint16_t>(co_year(tws, day));
  to->month = static_cast<uint8_t>(co_month(tws, day));
  to->day = static_cast<uint8_t>(co_day(tws, day));
}

namespace {

// What every block of one inventory carries: the choice as the dialog made it.
struct Inventory {
  freq_req* repetition;
  sched_time *schedule, *not_before, *not_after;
  unsigned short *user_set, *whole_days, *defaults;
  int *value, *second_flag;
  char *object_name, *object_text;
  int *warning, *handler_warning;
  Window* window;
  unsigned title;
};

// One inventory request for `names`; its code and result row.
uint16_t send_inventory(const Inventory& v, const std::vector<const char*>& names, results_entry* result) {
  constexpr const char* kFn = "rbapi_inventory";
  const auto length = static_cast<uint32_t>(rb_sr_len(names.size()));
  gi_rb::LargeBlock block("req_sels", length);
  uint8_t* b = block.get();
  if (b == nullptr) {
    co_trc2(tws, 3, 0, kFn, "No memory for storing rbsrq in rbapi_inventory");
    return static_cast<uint16_t>(gi_rb::kNoMemory);
  }
  gi_sr::begin(b, length);
  bytes::store16le(b + RB_SR_TYPE, GI_SR_INVENTORY);
  // An inventory carries no data file: zeros there would name a file of
  // the server's registry.
  gi_sr::put_no_file_ids(b);
  const bool given = !gi_date_set(v.schedule);
  sched_time start = *v.schedule;
  if (!given) {
    const short rc = rbapi_date_time(&start, v.window, kDateTitle);
    if (rc != 0) return static_cast<uint16_t>(rc);
  }
  put_time(b, kInvSched, start);
  const bool repeats = v.repetition->kind != 1;
  inventory_window(b, *v.schedule, v.not_before, v.not_after, repeats, *v.user_set, *v.whole_days != 0, v.window);
  if (*v.defaults != 0) {
    bytes::store16le(b + kInvDefaults, 1);
    co_trc2(tws, 3, 0, kFn, "Set default values for execution date&time at ORIGIN");
    date_time nb, na, ref;
    std::memcpy(&nb, b + kInvNotBefore, 8);
    std::memcpy(&na, b + kInvNotAfter, 8);
    std::memcpy(&ref, b + kInvSched, 8);
    const uint16_t rc = co_set_datime_deflt(tws, &nb, &na, &ref, repeats ? 1 : 0);
    if (rc != 0) {
      co_trc2(tws, 3, 0, kFn, "rc from co_set_datime_deflt = %d", rc);
      return rc;
    }
    std::memcpy(b + kInvNotBefore, &nb, 8);
    std::memcpy(b + kInvNotAfter, &na, 8);
    std::memcpy(b + kInvSched, &ref, 8);
  }
  inventory_repetition(b, *v.repetition, *v.value, *v.second_flag);
  bytes::store16le(b + GI_SR_FIXED_WORDS[1], 1);
  if (given) bytes::store32le(b + kInvFlags, bytes::load32le(b + kInvFlags) | GI_SR_TIME_GIVEN);
  if (v.object_name != nullptr && v.object_name[0] != '\0') {
    dc_glob glob;
    co_dot_to_glob(tws, &glob, v.object_name);
    std::memcpy(b + kInvGlob, &glob, sizeof glob);
  }
  if (v.object_text != nullptr) std::memcpy(b + kInvText, v.object_text, strnlen(v.object_text, RB_SR_NAME_LEN));
  gi_sr::put_list(b, kToTargets, names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    co_trc2(tws, 3, 0, kFn, "NAME = %.64s", names[i]);
    gi_sr::put_name(b, i, names[i]);
  }
  gi_sr::put_originator(b);
  bytes::store16le(b + GI_SR_FIXED_WORDS[0], 1);
  uint16_t rc = warned(gi_rb::send(b, v.window, v.title), kWarning, v.warning);
  rc = warned(rc, kHandlerWarning, v.handler_warning);
  char id[CO_REQID_TEXT_LEN] = {};
  if (rc == 0) {
    built_id(b, id);
    co_trc2(tws, 3, 0, kFn, "inventory request id %s", id);
  } else {
    co_trc2(tws, 3, 0, kFn, "inventory failed rc = %xd", rc);
  }
  fill_result(result, rc, id);
  return rc;
}

}  // namespace

short rbapi_inventory(BaseContentsList* targets, unsigned short count, freq_req* repetition, sched_time* schedule,
                      sched_time* not_before, sched_time* not_after, unsigned short* user_set,
                      unsigned short* whole_days, unsigned short* defaults, int* value, int* second_flag,
                      char* object_name, char* object_text, results_entry* result, int* warning,
                      int* handler_warning, Window* window, unsigned int title) {
  gi_rb::Trace trace("rbapi_inventory");
  const Inventory v{repetition, schedule,   not_before,  not_after, user_set, whole_days, defaults,       value,
                    second_flag, object_name, object_text, warning,   handler_warning,    window, title};
  // The targets: the rows the user selected in the window's list, at most
  // GI_SR_MAX_NAMES a request.
  std::vector<const char*> names;
  void* row = targets->GetFirstSelected();
  for (unsigned i = 0; i < count && row != nullptr; ++i, row = targets->GetNextSelected(nullptr))
    names.push_back(static_cast<const char*>(row));
  uint16_t rc = 0;
  results_entry* out = result;
  size_t first = 0;
  do {
    const size_t part = std::min(names.size() - first, GI_SR_MAX_NAMES);
    const std::vector<const char*> these(names.begin() + static_cast<ptrdiff_t>(first),
                                         names.begin() + static_cast<ptrdiff_t>(first + part));
    const uint16_t part_rc = send_inventory(v, these, out++);
    if (part_rc == static_cast<uint16_t>(gi_rb::kNoMemory)) return trace.quit(gi_rb::kNoMemory);
    if (rc == 0) rc = part_rc;
    first += part;
  } while (first < names.size());
  return trace.ret(static_cast<int16_t>(rc));
}

short rbapi_purge_req(req_entry* request, Window* window, unsigned int title) {
  gi_rb::Trace trace("rbapi_purge_req");
  uint8_t b[kPsLen];
  gi_rb::begin(b, RB_PURGE_REQUEST, kPsLen, 0);
  std::memcpy(b + RB_COMMON_LEN, request->key, sizeof request->key);
  return trace.ret(static_cast<int16_t>(gi_rb::send(b, window, title)));
}

short rbapi_del_request(cancel_req_10* record, Window* window, unsigned int title) {
  gi_rb::Trace trace("rbapi_del_request");
  uint8_t b[kDrLen];
  gi_rb::begin(b, kDelRequest, kDrLen, 0);
  std::memcpy(b + RB_COMMON_LEN, record->data, sizeof record->data);
  return trace.ret(static_cast<int16_t>(gi_rb::send(b, window, title)));
}

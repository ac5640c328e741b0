// The schedule-request block as the GUI writes it (see gi_rbsr.h).
#include "ui/requests/gi_rbsr.h"

#include <algorithm>
#include <cstring>

#include "mora/co/bytes.h"
#include "mora/co/date.h"
#include "mora/co/glob.h"
#include "mora/co/trace.h"
#include "mora/co/vector.h"
#include "mora/rb/rb_api.h"
#include "ui/framework/gi_tws.h"
#include "ui/framework/mrxcvbas.h"
#include "ui/requests/gi_rbact.h"
#include "ui/requests/gi_rbblock.h"

namespace bytes = co::bytes;

namespace gi_sr {

namespace {

constexpr unsigned kGuiText = 7309;
constexpr size_t kOriginatorChars = 15;
constexpr uint16_t kNamedKind = 2, kEmptyKind = 4;

size_t slot(size_t index) { return RB_SR_NAMES + RB_SR_NAME_LEN * index; }

void put_empty_glob(uint8_t* block, size_t at) {
  dc_glob empty{};
  co_init_glob(tws, &empty);
  std::memcpy(block + at, &empty, sizeof empty);
}

}  // namespace

void begin(uint8_t* block, uint32_t length) {
  gi_rb::begin(block, RB_SCHED_REQUEST, length, 0);
  block[RB_OFF_XLAT_MARK] = 0;
}

void put_empty_names(uint8_t* block) {
  for (size_t at : RB_SR_SLOTS) put_empty_glob(block, at);
  for (size_t at : RB_SR_SLOT_KINDS) bytes::store16le(block + at, kEmptyKind);
}

void put_list(uint8_t* block, uint16_t vector, size_t n, GiSrEnd end) {
  bytes::store16le(block + RB_SR_LIST, vector);
  bytes::store16le(block + RB_SR_LIST_LEN, static_cast<uint16_t>(RB_SR_NAME_LEN * n + 4));
  bytes::store16le(block + RB_SR_LIST_COUNT, static_cast<uint16_t>(n));
  bytes::store16le(block + slot(n), V_LAST_VECTOR);
  if (end == GiSrEnd::kMarkerAndZero) bytes::store16le(block + slot(n) + 2, 0);
}

void put_name(uint8_t* block, size_t index, const char* name) {
  uint8_t* at = block + slot(index);
  std::memset(at, 0, RB_SR_NAME_LEN);
  std::memcpy(at, name, strnlen(name, RB_SR_NAME_LEN - 1));
}

void put_time(uint8_t* block, size_t at, const sched_time& time) { std::memcpy(block + at, &time, sizeof time); }

sched_time time_at(const uint8_t* block, size_t at) {
  sched_time time;
  std::memcpy(&time, block + at, sizeof time);
  return time;
}

void put_originator(uint8_t* block) {
  const mrxcv::ResString gui(ResID(kGuiText), kOriginatorChars);
  std::memcpy(block + RB_SR_APPL_ID, gui.Addr(), std::min(std::strlen(gui.Addr()), kOriginatorChars));
}

void put_no_file_ids(uint8_t* block) {
  for (size_t at : GI_SR_UFIDS) bytes::store32le(block + at, 0xFFFFFFFF);
}

void put_local_name(uint8_t* block, const char* name) {
  const size_t n = strnlen(name, GI_SR_LOCAL_NAME_CHARS);
  std::memset(block + GI_SR_LOCAL_NAME, 0, GI_SR_LOCAL_NAME_CHARS + 1);
  std::memcpy(block + GI_SR_LOCAL_NAME, name, n);
  bytes::store16le(block + GI_SR_LOCAL_NAME_LEN, static_cast<uint16_t>(n));
}

uint16_t recursion_type(uint16_t kind) {
  switch (kind) {
    case 2: return 3;  // week schedule
    case 3: return 4;  // month schedule
    case 5: return 1;  // date interval
    case 6: return 2;  // time interval
    default: return 0;  // once
  }
}

void put_recursion(uint8_t* block, const freq_req& r) {
  bytes::store16le(block + RB_SR_REC_KIND, recursion_type(r.kind));
  if (r.kind == 2) block[RB_SR_WEEKLY] = r.week_days;
  if (r.kind == 3) bytes::store32le(block + RB_SR_MONTHLY, r.month_days);
  if (r.kind == 5 || r.kind == 6) std::memcpy(block + RB_SR_DATE_INTERVAL, r.interval, sizeof r.interval);
}

void put_change_file(uint8_t* block, const char* name) {
  dc_glob glob{};
  co_dot_to_glob(tws, &glob, name);
  std::memcpy(block + RB_SR_SLOTS[1], &glob, sizeof glob);
  bytes::store16le(block + RB_SR_SLOT_KINDS[1], kNamedKind);
  bytes::store16le(block + RB_SR_SLOT_KINDS[0], kEmptyKind);
  bytes::store16le(block + RB_SR_SLOT_KINDS[2], kEmptyKind);
  put_empty_glob(block, RB_SR_SLOTS[3]);
  put_no_file_ids(block);
}

void begin_dialog_block(uint8_t* block, size_t n) {
  const size_t slots = std::max<size_t>(n, 1);
  begin(block, static_cast<uint32_t>(gi_sr_dialog_len(n)));
  put_empty_names(block);
  put_list(block, V_TARGET_LIST, slots);
}

}  // namespace gi_sr

GiSrWindow gi_sr_window(const GiSrSchedule& c, const sched_time& exec_time) {
  constexpr const char* kFn = "BaseCMDlg::process_target";
  constexpr uint16_t kNbDate = 0x04, kNbTime = 0x08, kNaDate = 0x10, kNaTime = 0x20;
  GiSrWindow w{gi_no_window_start(), {0xFFFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, false};
  const bool dest = c.destination_box != 0;
  if (!c.not_before_special) {
    w.not_before = c.not_before;
    if (c.recurring) {
      w.not_before.year = 0;
      w.not_before.month = w.not_before.day = 0;
      w.recursive_notice |= (c.date_time_checked & kNbDate) != 0;
    } else if (dest && !(c.date_time_checked & kNbTime)) {
      w.not_before.hour = w.not_before.minute = w.not_before.second = 0;
    } else if (!dest && !(c.date_time_checked & kNbDate) && c.exec_after_not_before) {
      gi_next_day(&w.not_before, exec_time);
      co_trc2(tws, 3, 0, kFn, "date not before = %2d:%2d:%4d", w.not_before.day, w.not_before.month,
              w.not_before.year);
    }
  }
  if (!c.not_after_special) {
    w.not_after = c.not_after;
    if (c.recurring) {
      w.not_after.year = 0xFFFF;
      w.not_after.month = w.not_after.day = 0xFF;
      w.recursive_notice |= (c.date_time_checked & kNaDate) != 0;
    } else {
      if (dest && !(c.date_time_checked & kNaTime)) {
        w.not_after.hour = 23;
        w.not_after.minute = w.not_after.second = 59;
      }
      // A not-before of no date (when received) has no day to follow.
      if (!(c.date_time_checked & kNaDate) && c.not_before_after_not_after && w.not_before.year != 0) {
        gi_next_day(&w.not_after, w.not_before);
        co_trc2(tws, 3, 0, kFn, "date not after = %2d:%2d:%4d", w.not_after.day, w.not_after.month,
                w.not_after.year);
      }
    }
  }
  return w;
}

namespace {

// The recurrence's end; a year 0 never comes.
sched_time expiration(const freq_req& r) {
  if (r.expiry.year != 0) return r.expiry;
  return {0xFFFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
}

}  // namespace

uint16_t gi_sr_put_schedule(uint8_t* b, const GiSrRequest& r, const sched_time& now, const sched_time& exec_now,
                            bool* notice) {
  constexpr const char* kFn = "BaseCMDlg::process_target";
  if (r.term_procedure[0] != '\0') {
    dc_glob glob{};
    co_dot_to_glob(tws, &glob, r.term_procedure);
    std::memcpy(b + RB_SR_PROC_NAME, &glob, sizeof glob);
    std::memcpy(b + RB_SR_PROC_TARGET, r.term_target, strnlen(r.term_target, RB_SR_NAME_LEN - 1));
  }
  gi_sr::put_originator(b);
  gi_sr::put_time(b, RB_SR_SUBMITTED, now);
  const GiSrSchedule& s = r.schedule;
  const sched_time exec = s.exec_special ? exec_now : s.exec;
  gi_sr::put_time(b, RB_SR_SCHEDULE, exec);
  const GiSrWindow window = gi_sr_window(s, exec);
  *notice = window.recursive_notice;
  gi_sr::put_time(b, RB_SR_NOT_BEFORE, window.not_before);
  gi_sr::put_time(b, RB_SR_NOT_AFTER, window.not_after);
  if (s.origin_time != 0) {
    bytes::store16le(b + RB_SR_LOCAL_TIME, 1);
    date_time nb, na, ref;
    std::memcpy(&nb, b + RB_SR_NOT_BEFORE, sizeof nb);
    std::memcpy(&na, b + RB_SR_NOT_AFTER, sizeof na);
    std::memcpy(&ref, b + RB_SR_SCHEDULE, sizeof ref);
    if (const uint16_t rc = co_set_datime_deflt(tws, &nb, &na, &ref, s.recurring ? 1 : 0); rc != 0) {
      co_trc2(tws, 3, 0, kFn, "rc from co_set_datime_deflt = %d", rc);
      return rc;
    }
    std::memcpy(b + RB_SR_NOT_BEFORE, &nb, sizeof nb);
    std::memcpy(b + RB_SR_NOT_AFTER, &na, sizeof na);
  }
  gi_sr::put_recursion(b, r.recurrence);
  if (r.recurrence.kind == 1) co_trc2(tws, 3, 0, kFn, "Frequency : Once");
  bytes::store16le(b + RB_SR_REC_SEVERITY, r.recurrence.setting24);
  bytes::store16le(b + RB_SR_REC_CONTINUE, r.recurrence.setting22 == 0 ? 1 : 0);
  bytes::store16le(b + RB_SR_PRIORITY, static_cast<uint16_t>(r.priority));
  bytes::store32le(b + RB_SR_HELD, r.hold != 0 ? 2 : 1);
  gi_sr::put_time(b, RB_SR_EXPIRY, expiration(r.recurrence));
  if (!s.exec_special) bytes::store32le(b + RB_SR_FLAGS, bytes::load32le(b + RB_SR_FLAGS) | GI_SR_TIME_GIVEN);
  for (size_t at : GI_SR_FIXED_WORDS) bytes::store16le(b + at, 1);
  bytes::store16le(b + RB_SR_ACTION, r.ignore_status);
  bytes::store16le(b + GI_SR_DISCONNECTED, r.disconnected_mode);
  return 0;
}

uint16_t gi_sr_put_request(uint8_t* b, const GiSrRequest& request, const char* change_file, const sched_time& now,
                           const sched_time& exec_now, bool* notice) {
  if (const uint16_t rc = gi_sr_put_schedule(b, request, now, exec_now, notice); rc != 0) return rc;
  if (change_file != nullptr) gi_sr::put_change_file(b, change_file);
  return 0;
}

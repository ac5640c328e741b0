// The gateways' common services (see en_com.h): Agent Object files, the
// time file KVXENTLF and its sequence numbers, local time against GMT, and
// this server's own names.
//
// Durability: an Agent Object file and the time file are flushed before
// the call returns, so that a distribution recorded afterwards never names
// an unwritten file and a sequence number is never handed out twice after a
// crash of either gateway.
#include "ng/common/en_com.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "mora/co/bytes.h"
#include "mora/co/croca.h"
#include "mora/co/file.h"
#include "mora/co/dir.h"
#include "mora/co/sysquery.h"
#include "mora/co/log.h"
#include "mora/co/msg/en.h"
#include "mora/co/sema4.h"
#include "mora/co/trace.h"
#include "mora/db/kvxdb.h"

namespace {

namespace bytes = co::bytes;

constexpr int32_t kTargetDb = 4;
constexpr uint32_t kByName = 1;
// Has to reach past both names that en_get_svrname takes from the record: they start at 124 and
// fill 16 bytes, up to offset 139.
constexpr uint32_t kTargetRecLen = 192;
constexpr int kExitFatal = 0;
constexpr size_t kDsuAt = 124;

// Ends the process when the mutex of the time file cannot be had or given back. The point in the
// message tells which: 1 for the request, 2 for the release.
[[noreturn]] void fatal(CO_CTX ctx, long point, uint16_t rc) {
  co_log2(ctx, KVXEN048E, nullptr, CO_MSG_LOG, nullptr, "%ld|%hx", point, rc);
  co_exit_immediate(kExitFatal);
}

// One step on the time file: its failure is traced with the file's name.
bool step(CO_CTX ctx, uint16_t rc, const char* what, const char* path, uint16_t* failed) {
  // Success passes through silently, so calls can be chained with && and the first failure stops
  // the chain with its code kept in `failed`. The text in `what` is a format and needs exactly one
  // %s, for the path.
  if (rc == 0) return true;
  co_trc2(ctx, 1, TRC_NGIN, "en_com_stamp", what, path);
  *failed = rc;
  return false;
}

// Reads, advances and rewrites the time file: 0 or the failing return code.
uint16_t update_time_file(CO_CTX ctx, void* time_out, uint32_t* seq_out) {
  char path[256] = "";
  co_build_objname(ctx, croca->bn_cfg.work_area, EN_TIME_FILE, path, sizeof path);
  uint16_t failed = 0;
  int32_t fd = -1;
  if (!step(ctx, co_open(ctx, path, CO_O_RDWR | CO_O_CREAT | CO_O_DENYRW, &fd), "Unable to open/create EN_TIME_FILE : %s",
            path, &failed))
    return failed;
  uint8_t file[EN_TIME_FILE_LEN] = {};
  uint16_t got = sizeof file;
  if (step(ctx, co_read(ctx, fd, file, &got), "Unable to read EN_TIME_FILE : %s", path, &failed)) {
    EN_TIME_REC now{};
    en_com_time_gmt(ctx, &now);
    std::memcpy(time_out, &now, sizeof now);
    // The day is the GMT day, so numbering starts again at 1 at midnight GMT, not local midnight.
    // A file just created, or one shorter than a full record, fails the length test and starts at
    // 1 as well.
    const bool same_day = got == EN_TIME_FILE_LEN && bytes::load16le(file) == uint16_t(now.year) &&
                          bytes::load16le(file + 2) == uint16_t(now.month) &&
                          bytes::load16le(file + 4) == uint16_t(now.day);
    // The addition is done unsigned because signed overflow is undefined. After 2147483647 the sum
    // turns negative as int32_t, and the next line brings it back to 1, so a number handed out is
    // always positive.
    int32_t seq = same_day ? int32_t(uint32_t(bytes::load32le(file + 20)) + 1u) : 1;
    if (seq <= 0) seq = 1;
    // From here on the old record is gone from the buffer; the date comparison and the old
    // sequence number must be taken before this copy.
    std::memcpy(file, time_out, EN_TIME_REC_LEN);
    bytes::store32le(file + 20, uint32_t(seq));
    *seq_out = uint32_t(seq);
    int32_t at = 0;
    // The read has moved the file position, so without going back to 0 the new record would land
    // behind the old one and the next call would read the old number again.
    if (step(ctx, co_lseek(ctx, fd, 0, 0, &at), "Seek error on EN_TIME_FILE : %s", path, &failed) &&
        step(ctx, co_write(ctx, fd, file, sizeof file), "Write error on EN_TIME_FILE : %s", path, &failed))
      step(ctx, co_fsync(ctx, fd), "Sync error on EN_TIME_FILE : %s", path, &failed);
  }
  // Reached after a failed step too, so the file, opened with access denied to others, is given up
  // on every path that opened it.
  co_close(ctx, fd);
  return failed;
}

// Whether date a (y, m, d) lies before date b.
bool earlier(const std::tm& a, const std::tm& b) {
  if (a.tm_year != b.tm_year) return a.tm_year < b.tm_year;
  if (a.tm_mon != b.tm_mon) return a.tm_mon < b.tm_mon;
  return a.tm_mday < b.tm_mday;
}

void next_day(date_time* r) {
  if (++r->date.day <= en_com_month_days(r->date.year, r->date.month)) return;
  r->date.day = 1;
  if (++r->date.month > 12) r->date.month = 1, ++r->date.year;
}

// The month is stepped back before its length is looked up, so the day comes from the new month: 1
// March 2028 becomes 29 February, and 1 January 2027 becomes 31 December 2026.
void previous_day(date_time* r) {
  if (--r->date.day > 0) return;
  if (--r->date.month == 0) r->date.month = 12, --r->date.year;
  r->date.day = uint8_t(en_com_month_days(r->date.year, r->date.month));
}

}  // namespace

int en_com_month_days(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Keeps the index month - 1 inside the table; a month outside 1 to 12 counts as having 31 days.
  if (month < 1 || month > 12) return 31;
  return month == 2 && year % 4 == 0 ? 29 : kDays[month - 1];
}

// Returns 1 once the data is written and flushed, otherwise 0 with the failure logged. Each step
// runs only if the one before it succeeded, and `fd` stays -1 after a failed open, which is how
// the close below knows whether there is a file to close.
int en_com_ao_write(CO_CTX ctx, const char* name, const void* data, uint16_t len) {
  int result = 0;
  int32_t fd = -1;
  if (uint16_t rc = co_open(ctx, name, CO_O_WRONLY | CO_O_CREAT | CO_O_TRUNC | CO_O_DENYWR, &fd); rc != 0) {
    co_log2(ctx, KVXEN035E, nullptr, CO_MSG_LOG, nullptr, "%hx|%s", rc, name);
  } else if (uint16_t rc2 = co_write(ctx, fd, data, len); rc2 != 0) {
    co_log2(ctx, KVXEN036E, nullptr, CO_MSG_LOG, nullptr, "%hx|%s", rc2, name);
  } else if (uint16_t rc3 = co_fsync(ctx, fd); rc3 != 0) {
    co_log2(ctx, KVXEN036E, nullptr, CO_MSG_LOG, nullptr, "%hx|%s", rc3, name);
  } else {
    result = 1;
  }
  if (fd >= 0) co_close(ctx, fd);
  co_trc2(ctx, 1, TRC_NGIN, "en_com_ao_write", "return data = %ld", long(result));
  return result;
}

int en_com_stamp(CO_CTX ctx, CO_SEM_REC* time_mutex, void* time_out, uint32_t* seq_out) {
  if (uint16_t rc = co_req_sema4(ctx, time_mutex, CO_SEM_WAIT_FOREVER); rc != 0) fatal(ctx, 1, rc);
  // update_time_file sets the sequence number before it writes the file. Ending the process here
  // keeps a number that never reached the file from getting to the caller, so a return from this
  // function always means success.
  if (uint16_t rc = update_time_file(ctx, time_out, seq_out); rc != 0) {
    co_log2(ctx, KVXEN055E, nullptr, CO_MSG_LOG, nullptr, "%hx", rc);
    co_exit_immediate(kExitFatal);
  }
  if (uint16_t rc = co_clear_sema4(ctx, time_mutex); rc != 0) fatal(ctx, 2, rc);
  return 1;
}

void en_com_time_gmt(CO_CTX ctx, EN_TIME_REC* out) {
  // One reading of the clock serves both conversions; two readings could fall on either side of a
  // full minute or hour and give a wrong offset.
  const std::time_t now = std::time_t(co_time_now(ctx));
  std::tm gmt{}, local{};
  gmtime_r(&now, &gmt);
  localtime_r(&now, &local);
  *out = EN_TIME_REC{int16_t(gmt.tm_year + 1900), int16_t(gmt.tm_mon + 1), int16_t(gmt.tm_mday), int16_t(gmt.tm_hour),
                     int16_t(gmt.tm_min), int16_t(gmt.tm_sec), 0, 0, 0};
  int gmt_hour = gmt.tm_hour, local_hour = local.tm_hour;
  // When the two dates differ, the later one gets 24 hours more, so the difference spans midnight:
  // 20:00 GMT and 01:30 local on the next day give 25 - 20 = 5 hours and 30 minutes.
  if (earlier(local, gmt)) gmt_hour += 24;
  if (earlier(gmt, local)) local_hour += 24;
  int hours = local_hour - gmt_hour, minutes = local.tm_min - gmt.tm_min;
  // Gives hours and minutes the same sign. 14:45 GMT against 20:15 local is first 6 hours and -30
  // minutes, then 5 and 30; 14:15 against 10:45 is first -4 and 30, then -3 and -30.
  if (hours > 0 && minutes < 0) --hours, minutes += 60;
  if (hours < 0 && minutes > 0) ++hours, minutes -= 60;
  out->hour_offset = int16_t(hours);
  out->minute_offset = int16_t(minutes);
  co_trc2(ctx, 1, TRC_NGIN, "en_com_time_gmt", "GMT Hour offset = %hd, Mins offset = %hd", out->hour_offset,
          out->minute_offset);
}

void en_com_loc_time(CO_CTX ctx, date_time* record) {
  // Zone 1 marks a record in GMT. It is set to 0 after the conversion, so a second call leaves the
  // record alone instead of shifting it twice.
  if (record->time.zone != 1) return;
  EN_TIME_REC now{};
  en_com_time_gmt(ctx, &now);
  en_com_adj_time(ctx, record, now.hour_offset, now.minute_offset);
  record->time.zone = 0;
}

// Sums are formed in int because the record's bytes cannot hold a negative value. One carry is
// enough while the offsets stay below 60 minutes and 24 hours. 31 December 2026 23:45 with 5 and
// 30 gives minute 75, so 15 with a carry, then hour 29, so 05:15 on 1 January 2027.
void en_com_adj_time(CO_CTX, date_time* record, int16_t hour_offset, int16_t minute_offset) {
  int minute = record->time.minute + minute_offset, carry = 0;
  if (minute >= 60) minute -= 60, carry = 1;
  if (minute < 0) minute += 60, carry = -1;
  int hour = record->time.hour + hour_offset + carry;
  record->time.minute = uint8_t(minute);
  if (hour >= 24) {
    hour -= 24;
    next_day(record);
  } else if (hour < 0) {
    hour += 24;
    previous_day(record);
  }
  record->time.hour = uint8_t(hour);
}

uint16_t en_get_svrname(CO_CTX ctx, char* network_out, char* target_out) {
  // Both names are emptied first, so after a failure the caller finds empty strings beside the
  // return code. Each buffer needs 9 bytes: eight characters and the NUL.
  network_out[0] = target_out[0] = 0;
  char own[65] = "";
  uint8_t rec[kTargetRecLen] = {};
  uint16_t rc = co_get_target(ctx, own, nullptr);
  if (rc == 0) {
    void* key = own;
    rc = db_get(ctx, kTargetDb, kByName, &key, rec, sizeof rec);
  }
  if (rc == 0) {
    // The names of its DSU (RGN.REN at 124), which the network knows it by.
    std::snprintf(network_out, 9, "%.8s", reinterpret_cast<const char*>(rec + kDsuAt));
    // The second name follows eight bytes after the first, at 132. The precision in "%.8s" stops
    // the copy at the field's end, as a name of full length has no NUL of its own there.
    std::snprintf(target_out, 9, "%.8s", reinterpret_cast<const char*>(rec + kDsuAt + 8));
  }
  co_trc2(ctx, 1, TRC_NGIN, "en_get_svrname", "return data = %hx", rc);
  return rc;
}

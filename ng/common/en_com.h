// The gateways' common services: Agent Object files, the sequence number
// and GMT time stamp of a distribution that a gateway originates, the
// offset of local time from GMT, and this server's own DSU names. Both
// gateways (network to internal and internal to network) link them.
//
// Time file "KVXENTLF" in the WORK AREA directory (24 bytes, host order):
//   offset  width  field
//   0       20     the last time record handed out (EN_TIME_REC, then 2
//                  bytes of whatever followed it in the caller's record)
//   20      4      the last sequence number handed out
// Invariants: 1. sequence numbers of one GMT day (year, month and day of
// the stored record) grow by one from 1; the first stamp of a new day, of a
// new or short file, is 1. 2. the file is read, changed and flushed under
// the mutex "MRXNGTIM", which the caller opened; nothing else writes it.
#pragma once
#include <cstdint>

#include "mora/co/date.h"
#include "mora/co/sema4.h"
#include "mora/co/task.h"

// Nine words: the GMT year, month, day, hour, minute, second, 0, then the
// hour and minute offsets of local time from GMT (local minus GMT, one sign).
struct EN_TIME_REC {
  int16_t year, month, day, hour, minute, second, zero, hour_offset, minute_offset;
};
static_assert(sizeof(EN_TIME_REC) == 18);
inline constexpr uint16_t EN_TIME_REC_LEN = 20;  // what callers reserve for one
inline constexpr uint16_t EN_TIME_FILE_LEN = 24;
inline constexpr const char* EN_TIME_FILE = "KVXENTLF";

// Writes `len` bytes as the file `name` (created or truncated, flushed):
// 1 written, 0 failed (KVXEN035E / KVXEN036E logged).
int en_com_ao_write(CO_CTX ctx, const char* name, const void* data, uint16_t len);
// Takes the next sequence number of the GMT day and the current time
// record (`time_out` must hold EN_TIME_REC_LEN bytes): 1. Any failure of the
// mutex or the time file ends the process (KVXEN048E, KVXEN055E).
int en_com_stamp(CO_CTX ctx, CO_SEM_REC* time_mutex, void* time_out, uint32_t* seq_out);
// The current time in GMT with the local offsets.
void en_com_time_gmt(CO_CTX ctx, EN_TIME_REC* out);
// A date-time record in GMT (flag byte 1) turned into local time (flag 0).
void en_com_loc_time(CO_CTX ctx, date_time* record);
// Shifts a date-time record by the offsets, carrying into the date.
void en_com_adj_time(CO_CTX ctx, date_time* record, int16_t hour_offset, int16_t minute_offset);
// This server's network name and target name (9 bytes each, NUL-ended):
// 0, or the code of the failed lookup with both outputs empty.
uint16_t en_get_svrname(CO_CTX ctx, char* network_out, char* target_out);
// Days of `month` (1 to 12) in `year`; February has 29 when the year is
// divisible by 4 (the network's rule).
int en_com_month_days(int year, int month);

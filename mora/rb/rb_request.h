// The blocks of the request functions of the request-block API: a user
// interface's submission ('SR'), an agent's work ('RR') and its reports
// ('PR'). Each carries one queue entry (mora/co/qentry.h).
//
// RB_SCHED_REQUEST ('SR'), behind the 28-byte header:
//   28 action u16 (0 full checks, 1 reduced checks, 2 check only)
//   30 2 bytes    32 QUEUE_ENTRY (fixed part 5216, then its vectors), to the
//   block's end: the entry handed on is (block length - 32) bytes long.
// RB_RCV_REQUEST ('RR'):
//   28 timeout u32 (seconds)   32 togen (token u16, 2 bytes, generation u32)
//   40 entry length u16 (the answer: the entry's length)   42 2 bytes
//   44 QUEUE_ENTRY, the work handed out
// RB_PUT_CM_REPORT ('PR'):
//   28 QUEUE_ENTRY of a report, to the block's end
#pragma once
#include <cstddef>
#include <cstdint>

#include "mora/co/qentry.h"
#include "mora/rb/rb_api.h"

inline constexpr uint16_t RB_SCHED_REQUEST = rb_code('S', 'R');
inline constexpr uint16_t RB_PUT_CM_REPORT = rb_code('P', 'R');

inline constexpr size_t RB_SR_ACTION = 28;
inline constexpr size_t RB_SR_ENTRY = 32;
inline constexpr size_t RB_SR_MIN_LEN = RB_SR_ENTRY + QE_FIXED_LEN;
inline constexpr size_t RB_RR_TIMEOUT = 28;
inline constexpr size_t RB_RR_TOGEN = 32;
inline constexpr size_t RB_RR_ENTRY_LEN = 40;
inline constexpr size_t RB_RR_ENTRY = 44;
inline constexpr size_t RB_PR_ENTRY = 28;
inline constexpr size_t RB_PR_MIN_LEN = RB_PR_ENTRY + QE_FIXED_LEN;

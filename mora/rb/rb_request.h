// The blocks of the request functions of the request-block API: a user
// interface's submission ('SR'), an agent's work ('RR') and its reports
// ('PR'). Each carries one queue entry (mora/co/qentry.h).
//
// RB_SCHED_REQUEST ('SR'), behind the 28-byte header:
//   28 action u16 (0 full checks, 1 reduced checks, 2 check only)
//   30 2 bytes    32 QUEUE_ENTRY (fixed part 5216, then its vectors), to the
//   block's end: the entry handed on is (block length - 32) bytes long.
//   A user interface puts the request's destinations first behind the
//   fixed part, as vector 10 (targets) or 11 (servers):
//     5248 vector u16   5250 length u16 (4 + 64 n)   5252 n u16   5254 2 bytes
//     5256 n names of 64 bytes, then the end marker u16 0xFFFF and u16 0:
//   a block of n names is 5260 + 64 n bytes, and no block is longer than
//   32,767 (the GUI's hand-off, the transports' length), so that one block
//   names at most 429; a longer list goes as several requests.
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
inline constexpr size_t RB_SR_LIST = RB_SR_ENTRY + QE_FIXED_LEN;
inline constexpr size_t RB_SR_LIST_LEN = RB_SR_LIST + 2;
inline constexpr size_t RB_SR_LIST_COUNT = RB_SR_LIST + 4;
inline constexpr size_t RB_SR_NAMES = RB_SR_LIST + 8;
inline constexpr size_t RB_SR_NAME_LEN = 64;
inline constexpr size_t RB_MAX_BLOCK_LEN = 32767;
// The length of an 'SR' naming `n_names` destinations, end marker included.
constexpr size_t rb_sr_len(size_t n_names) { return RB_SR_NAMES + RB_SR_NAME_LEN * n_names + 4; }
inline constexpr size_t RB_SR_MAX_NAMES = (RB_MAX_BLOCK_LEN - rb_sr_len(0)) / RB_SR_NAME_LEN;
// The requests a list of `n_names` destinations takes (one for none).
constexpr size_t rb_sr_blocks(size_t n_names) {
  return n_names == 0 ? 1 : (n_names + RB_SR_MAX_NAMES - 1) / RB_SR_MAX_NAMES;
}
static_assert(RB_SR_LIST == 5248 && rb_sr_len(0) == 5260 && RB_SR_MAX_NAMES == 429);
inline constexpr size_t RB_RR_TIMEOUT = 28;
inline constexpr size_t RB_RR_TOGEN = 32;
inline constexpr size_t RB_RR_ENTRY_LEN = 40;
inline constexpr size_t RB_RR_ENTRY = 44;
inline constexpr size_t RB_PR_ENTRY = 28;
inline constexpr size_t RB_PR_MIN_LEN = RB_PR_ENTRY + QE_FIXED_LEN;

// The request-API wrappers of the actions on requests: delete, hold,
// release, restart, reschedule, activate and inventory are themselves
// requests, each
// one schedule-request block ('SR') that names the request or targets to act
// on; the server answers with the new request's identification, which the
// wrapper writes with the code into a result row. A finished request's
// records leave the request handler's database through 'PS'.
//
// 'SR' as these wrappers fill it (offsets from the block's start; the
// request's queue entry begins at 32; every field not named stays zero):
//   88  the new request's identification (answer)   446 request type
//   660, 672  0xFFFFFFFF   1952 key of the request acted on (88)
//   2040 its sub-request name (16; zero when empty or "*")
//   2064.. reschedule: the new schedule   4990 activate: the window's value
//   5248 destination list kind (10 targets, 11 servers, 0xFFFF none)
//   5250 list length (64 x n + 4)   5252 n   5256 the names, 64 bytes each,
//   then 0xFFFF, 0
// A block with a list is 5260 + 64 x n bytes. The hand-off carries at most
// 32767 bytes, so a longer list goes as several blocks of at most 429
// names, each its own request; the result row tells the first failure, or
// the last request made.
#pragma once
#include <cstddef>
#include <cstdint>

#include "mora/rb/rb_request.h"
#include "ui/requests/gi_rbreq.h"
#include "ui/requests/gi_rbsr.h"

// One row of the results window: the wrapper clears it and writes the
// text and the code; the caller fills the rest.
struct results_entry {
  char reserved[256];
  char text[100];  // the new request's identification, or the error's text
  uint16_t rc;
};
static_assert(sizeof(results_entry) == 358 && offsetof(results_entry, rc) == 356);

// The 'SR' block a caller of rbapi_activate_target prepares for its
// targets (header, list kind, length and count; mora/rb/rb_request.h).
struct rb_sched_request {
  uint8_t block[RB_MAX_BLOCK_LEN];
};


class BaseContentsList;

// The record a request-cancel block carries ('DR').
struct cancel_req_10 {
  uint8_t data[136];
};

// The list kinds of delete, hold, release and restart.
enum : unsigned short {
  GI_LIST_FIRST_ROW = 0,  // key from the first element (a req_entry), no list
  GI_LIST_NONE = 1,
  GI_LIST_DOMAINS = 2,    // req_domain rows: servers
  GI_LIST_TARGETS = 3,    // target_entry rows: targets
  GI_LIST_ROW_SERVERS = 4,  // req_entry rows of domains: their domain (+392)
  GI_LIST_ROW_TARGETS = 5,  // req_entry rows of targets: their target (+392)
};

// Request types of the 'SR' block.
inline constexpr uint16_t GI_SR_ACTIVATE = 4, GI_SR_INVENTORY = 14, GI_SR_DELETE = 15, GI_SR_RESCHEDULE = 67, GI_SR_HOLD = 68,
                          GI_SR_RELEASE = 69, GI_SR_RESTART = 70;
// The actions on a list of requests, targets or servers: a list longer than
// one block holds (RB_SR_MAX_NAMES) goes as several requests, and `result`
// holds one row per request (rb_sr_blocks(count) rows), each with that
// request's code and identification. The return is the first failure.
short rbapi_del_req(req_entry* request, void** list, unsigned short list_kind, unsigned short count,
                    results_entry* result, int* warning, Window* window, unsigned int title);
short rbapi_hold_req(req_entry* request, void** list, unsigned short list_kind, unsigned short count,
                     results_entry* result, int* warning, Window* window, unsigned int title);
short rbapi_release_req(req_entry* request, void** list, unsigned short list_kind, unsigned short count,
                        results_entry* result, int* warning, Window* window, unsigned int title);
short rbapi_restart_req(req_entry* request, void** list, unsigned short list_kind, unsigned short restart_value,
                        unsigned short count, results_entry* result, int* warning, Window* window,
                        unsigned int title);
short rbapi_reschedule_req(req_entry* request, req_sub_info* schedule, results_entry* result, int* warning,
                           Window* window, unsigned int title);
// The length of an activation block naming `n` targets: it ends at its
// list's end marker, without the marker's length word.
constexpr size_t gi_activate_len(size_t n) { return gi_sr_marker_len(n); }
static_assert(gi_activate_len(RB_SR_MAX_NAMES) <= RB_MAX_BLOCK_LEN);
// Puts the target into slot `index` of the caller's block; with `send` fills
// the fixed fields and sends it.
short rbapi_activate_target(char* target, short unused1, rb_sched_request* block, unsigned int index, int send,
                            sched_time* unused2, unsigned short function_value, unsigned short second_value,
                            results_entry* result, int* warning, int unused3, Window* window, unsigned int title);
// An inventory of the rows selected in `targets`, at most GI_SR_MAX_NAMES a
// request: `result` holds one row per request (gi_sr_blocks(count) rows),
// the return is the first failure. Flags bits the user set:
// 0x04 the not-before date, 0x08 its time, 0x10 the not-after date, 0x20
// its time. A special schedule time (gi_date_set) takes the server's now.
short rbapi_inventory(BaseContentsList* targets, unsigned short count, freq_req* repetition, sched_time* schedule,
                      sched_time* not_before, sched_time* not_after, unsigned short* user_set,
                      unsigned short* whole_days, unsigned short* defaults, int* value, int* second_flag,
                      char* object_name, char* object_text, results_entry* result, int* warning,
                      int* handler_warning, Window* window, unsigned int title);
// The execution window's ends when none was given.
sched_time gi_no_window_start();
sched_time gi_no_window_end();
// The date of `from` plus one day into `to`; its time stays.
void gi_next_day(sched_time* to, const sched_time& from);
short rbapi_purge_req(req_entry* request, Window* window, unsigned int title);
short rbapi_del_request(cancel_req_10* record, Window* window, unsigned int title);

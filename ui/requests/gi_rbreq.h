// The request-API wrappers of the request monitor: the server's request
// records (roots, functions, domains, targets) and the entries waiting in
// the request handler's two queues, listed and read through the generic
// wrappers and turned into the GUI's rows.
//
// Rows (every byte not named is zero; the request windows compare rows by
// their bytes):
//   req_entry     604  the row of every request list (tag "req_sels")
//   plan entry    130  one function of a request (req_planentry)
//   domain row    350  one server of a function (req_domain)
//   target row   1452  one target of a function (target_entry)
//   _target_info 1204  one target's details
//   req_sub_info  696  the schedule of a request, as reschedule sends it back
// Statistics are eleven 16-bit values s0..s10 made from the ten counters
// c0..c9 of a record, in 16-bit arithmetic: the function form (a function
// record, or a domain inside a req_entry) and the plan form (a plan's root,
// a domain row); see get_statistic_convert.
//
// Every wrapper ends with the parent window and the title id of the boxes
// the hand-off may show (the request window passes 7151) and returns the
// 16-bit code.
#pragma once
#include <cstddef>
#include <cstdint>

#include "mora/rb/rb_lists.h"
#include "ui/requests/gi_rbsess.h"
#include "ui/requests/gi_rbwrap.h"
#include "ui/common/moraseq.h"


inline constexpr uint16_t GI_TYPE_PLAN = 64;
inline constexpr size_t GI_N_STATS = 11;

struct req_entry {
  uint8_t key[88];  // the request's identification (req_id)
  char subreq[16];
  uint8_t reserved1;
  char text[256];
  uint8_t reserved2;
  uint16_t type;  // mapped function type; 64 a plan
  uint16_t severity;
  uint16_t status;
  uint16_t cancel;
  uint16_t stats[GI_N_STATS];
  char name1[64];  // domain: the server; target: the target
  char name2[64];  // target: the server
  uint16_t local;
  char originator[64];
  uint8_t submitted[8];
  uint8_t reserved3[2];
  uint32_t seq_no;
  uint16_t cancel2;
  uint8_t reserved4[2];
};
static_assert(sizeof(req_entry) == 604 && offsetof(req_entry, text) == 105 && offsetof(req_entry, type) == 362 &&
              offsetof(req_entry, stats) == 370 && offsetof(req_entry, name1) == 392 &&
              offsetof(req_entry, name2) == 456 && offsetof(req_entry, local) == 520 &&
              offsetof(req_entry, submitted) == 586 && offsetof(req_entry, seq_no) == 596 &&
              offsetof(req_entry, cancel2) == 600);

struct req_planentry {
  uint16_t status, severity, type;
  char subreq[16];
  uint8_t counts[92];  // the function record's value before its counters, the counters and what follows
  sched_time not_before, not_after;
};
static_assert(sizeof(req_planentry) == 130 && offsetof(req_planentry, not_before) == 114);

struct req_domain {
  uint16_t status, severity;
  char server[68];
  uint16_t stats[10];  // s1..s10, plan form
  char text[256];
  uint16_t type;
};
static_assert(sizeof(req_domain) == 350 && offsetof(req_domain, stats) == 72 && offsetof(req_domain, type) == 348);

struct target_entry {
  uint16_t status, severity;
  char target[65];
  char server[65];
  char text[256];
  uint16_t type;
  uint8_t report[1060];
};
static_assert(sizeof(target_entry) == 1452 && offsetof(target_entry, server) == 69 &&
              offsetof(target_entry, text) == 134 && offsetof(target_entry, type) == 390);

struct _target_info {
  uint16_t status, severity;
  uint8_t error_code[4];
  uint8_t completed[8];
  char server[64];
  char target[64];
  uint8_t report[1060];
};
static_assert(sizeof(_target_info) == 1204 && offsetof(_target_info, report) == 144);

struct req_sub_info {
  sched_time first;
  sched_time not_before;
  sched_time not_after;
  sched_time expiry;
  uint8_t reserved1[8];
  uint16_t sched_word;
  uint16_t status;
  uint32_t once;
  uint32_t weekly;
  uint32_t interval;
  uint32_t days[7];  // Monday .. Sunday: the day's bit or 0
  uint32_t monthly;
  uint32_t month_mask;
  uint32_t interval_date;
  uint32_t interval_time;
  uint8_t intervals[6];
  uint16_t priority;
  uint32_t rq_flag;
  uint16_t max_severity;
  char term_procedure[257];
  char term_target[64];
  char object[257];
  uint16_t stop_on_error;
  uint16_t plan_severity;
};
static_assert(sizeof(req_sub_info) == 696 && offsetof(req_sub_info, sched_word) == 40 &&
              offsetof(req_sub_info, days) == 56 && offsetof(req_sub_info, monthly) == 84 &&
              offsetof(req_sub_info, intervals) == 100 && offsetof(req_sub_info, rq_flag) == 108 &&
              offsetof(req_sub_info, term_procedure) == 114 && offsetof(req_sub_info, term_target) == 371 &&
              offsetof(req_sub_info, object) == 435 && offsetof(req_sub_info, stop_on_error) == 692);

// The request selection the request windows edit; the wrappers copy it
// into the server's filters.
struct rb_filter_req {
  char user[16];
  char server_id[64];
  uint32_t seq_no;
  uint16_t recursion_no;
  uint8_t reserved1[2];
  char subreq[16];
  char server[64];  // server mask
  char target[64];  // target mask
  uint8_t window[20];  // the time window the requests fall into
  uint16_t status;
  uint16_t severity;
  uint16_t type;
  char object[256];
  char application[18];
};
static_assert(sizeof(rb_filter_req) == 532 && offsetof(rb_filter_req, target) == 168 &&
              offsetof(rb_filter_req, type) == 256 && offsetof(rb_filter_req, application) == 514);

// True when the time holds one of the special (unset) values: all zero;
// year 0xFFFF with the other bytes 0xFF; a zero date with the time 0xFF.
bool gi_date_set(const sched_time* time);
// The text of a request-handler return code for a result row: eight codes
// have texts of their own, every other code reads "Error"; at most 99
// characters and never more than `size` - 1 bytes.
void get_error_code(uint16_t code, char* text, size_t size = 100);
// The list selection that matches everything: every name "*", sequence 0,
// recursion 0xFFFF, both schedule ends unset, no status, severity,
// function or object name. The bytes from the spare mask on are left as
// they are.
void init_rb_filter(rb_filter* filter);

using RequestSequence = TypedSequence<req_entry>;

// Database 17 roots, 20 domains, 21 (or any other) targets.
short rbapi_get_requests(Sequence* rows, unsigned short* count, rb_filter_req* filter, unsigned short database,
                         Window* window, unsigned int title);
// Both queues, 1 then 2. The first failure's code, with the entries of
// every list that answered.
short rbapi_get_requests_from_queue(Sequence* rows, unsigned short* count, rb_filter_req* filter, Window* window,
                                    unsigned int title);
short rbapi_get_planentries(Sequence* rows, unsigned short* count, req_entry* selected, rb_filter_req* filter,
                            unsigned short database, Window* window, unsigned int title);
short rbapi_get_domains(Sequence* rows, unsigned short* count, req_entry* selected, rb_filter_req* filter,
                        unsigned short database, Window* window, unsigned int title);
short rbapi_get_target_list(Sequence* rows, unsigned short* count, req_entry* selected, rb_filter_req* filter,
                            unsigned short database, Window* window, unsigned int title);
short rbapi_check_status(req_entry* row, unsigned short* status, Window* window, unsigned int title);
short rbapi_get_subinfo(req_entry* row, req_sub_info* out, Window* window, unsigned int title);
short rbapi_get_target_request(req_entry* row, target_entry* target, _target_info* out, Window* window,
                               unsigned int title);

// The mapped function type of a record's type word and flag word.
uint16_t gi_map_type(uint16_t type, uint32_t flags);
// s0..s10 in the function form from a function record.
void get_statistic_convert(unsigned short type, uint16_t* stats, const void* function_record);
void get_request_convert(unsigned short type, void* row, void* record);
void get_queue_convert(unsigned short type, void* row, void* entry);
void get_planentry_convert(unsigned short type, void* row, void* record);
void get_domain_convert(unsigned short type, void* row, void* record);
void get_target_convert(unsigned short type, void* row, void* record);
void get_subinfo_convert(unsigned short type, req_sub_info* out, const void* root);
void get_target_request_convert(unsigned short type, _target_info* out, const void* record);

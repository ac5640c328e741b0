// User exits: the installation's library `kvxcx` is called at four points of
// a request's life with a request information record (RR_INFO) built from
// the request's queue entry (QUEUE_ENTRY, qentry.h).
//
// RR_INFO (36752 bytes, machine byte order, cleared before it is filled;
// "qe N..M" = bytes N to M of the queue entry):
//   offset  size   field           from
//   0       88     id              qe 56..143, the request id
//   88      16     qe_144          qe 144..159 (not terminated when full)
//   104     228    qe_160          qe 160..387 as they stand
//   332     4      qe_388          qe 388..391
//   336     8      submit_dt       qe 160..167, submission date and time
//   344     8      sched_dt        qe 168..175, schedule date and time
//   352     8      qe_396          qe 396..403
//   360     2      qe_408          qe 408
//   362     2      local_origin    qe 410
//   364     2      type            qe 414, the request type
//   366     2      (zero)
//   368     4      flags           qe 416..419
//   372     64     originator      the string at qe 420
//   436     64     destination     the string at qe 484
//   500     16     qe_612          qe 612..627
//   516     76     global_name     qe 1434..1509, or 1522..1597 when qe 1434
//                                  is 0xFF; only for a request that is not
//                                  for uncataloged files (flags 0x3C0 clear)
//   592     256    uncat_name      qe 1178..1433; only when a flag of 0x3C0 is set
//   848     64     source_target   the string at qe 1790
//   912     2      history_reset   qe 1788
//   914     38     (zero)
//   952     3016   type_data       qe 1920..4935 as they stand
//   3968    16     qe_4936         the string at qe 4936
//   3984    32768  vectors         a vector chain ({id, data length, data},
//                                  vector.h): the V_ADDRESS_LIST vector of the
//                                  entry when the destination is empty and
//                                  it fits, then the end mark {0xFFFF, 0}
// A "string" field takes the bytes of the entry's field up to its first zero
// byte; the rest of the record's field stays zero.
//
// Exits (entries of `kvxcx`, called on the caller's thread; their results
// are not used: the request goes on whatever an exit does):
//   kind 1  sx_server_request(info, &result)  the request handler schedules
//                                             or queues a request
//   kind 2  sx_server_report(info)            it processes a final report
//   kind 3  cx_daca_request(info, &result)    the agent is about to process
//                                             a request
//   kind 4  cx_daca_report(info)              the agent sends a report
// The library is loaded on the first call of the process; without it, or
// without an entry, the exit is skipped (traced) and the call goes on.
#pragma once
#include <cstddef>
#include <cstdint>

#include "mora/co/reqid.h"
#include "mora/co/task.h"

inline constexpr size_t RR_INFO_VECTORS_LEN = 32768;

struct RR_INFO {
  req_id id;
  char qe_144[16];
  uint8_t qe_160[228];
  uint8_t qe_388[4];
  uint8_t submit_dt[8];
  uint8_t sched_dt[8];
  uint8_t qe_396[8];
  uint16_t qe_408;
  uint16_t local_origin;
  uint16_t type;
  uint8_t reserved366[2];
  uint32_t flags;
  char originator[64];
  char destination[64];
  char qe_612[16];
  uint8_t global_name[76];
  char uncat_name[256];
  char source_target[64];
  uint16_t history_reset;
  uint8_t reserved914[38];
  uint8_t type_data[3016];
  char qe_4936[16];
  uint8_t vectors[RR_INFO_VECTORS_LEN];
};
static_assert(sizeof(RR_INFO) == 36752);
static_assert(offsetof(RR_INFO, qe_144) == 88);
static_assert(offsetof(RR_INFO, qe_160) == 104);
static_assert(offsetof(RR_INFO, qe_388) == 332);
static_assert(offsetof(RR_INFO, submit_dt) == 336);
static_assert(offsetof(RR_INFO, sched_dt) == 344);
static_assert(offsetof(RR_INFO, qe_396) == 352);
static_assert(offsetof(RR_INFO, qe_408) == 360);
static_assert(offsetof(RR_INFO, local_origin) == 362);
static_assert(offsetof(RR_INFO, type) == 364);
static_assert(offsetof(RR_INFO, flags) == 368);
static_assert(offsetof(RR_INFO, originator) == 372);
static_assert(offsetof(RR_INFO, destination) == 436);
static_assert(offsetof(RR_INFO, qe_612) == 500);
static_assert(offsetof(RR_INFO, global_name) == 516);
static_assert(offsetof(RR_INFO, uncat_name) == 592);
static_assert(offsetof(RR_INFO, source_target) == 848);
static_assert(offsetof(RR_INFO, history_reset) == 912);
static_assert(offsetof(RR_INFO, type_data) == 952);
static_assert(offsetof(RR_INFO, qe_4936) == 3968);
static_assert(offsetof(RR_INFO, vectors) == 3984);

// Request flags that mark a request for uncataloged files only.
inline constexpr uint32_t QE_FLAGS_UNCATALOGED = 0x0040 | 0x0080 | 0x0100 | 0x0200;

enum : uint16_t {
  CO_UEXIT_SERVER_REQUEST = 1,
  CO_UEXIT_SERVER_REPORT = 2,
  CO_UEXIT_DACA_REQUEST = 3,
  CO_UEXIT_DACA_REPORT = 4,
};

// The entries of `kvxcx` (C linkage).
using CX_REQUEST_EXIT = void (*)(RR_INFO* info, uint16_t* result);
using CX_REPORT_EXIT = void (*)(RR_INFO* info);

// Calls the user exit of `kind` (1 to 4) with the record built from the
// queue entry (its fixed part and its vector chain, ended by the end mark).
// Always 0. Any other kind is a fatal error: KVXCO005E, and the process ends.
uint16_t co_call_uexit(CO_CTX ctx, uint16_t kind, const void* queue_entry);

namespace co_internal {
// Fills `info` (cleared first) from the queue entry as co_call_uexit does.
void uexit_fill_info(CO_CTX ctx, const void* queue_entry, RR_INFO* info);
// Loads the exit library by that name in place of the one loaded before
// (tests: a recording stand-in, a missing library). 0 or the loader's errno.
int uexit_load(const char* library);
}  // namespace co_internal

// kvxrhpt, the request handler's processing task: the program's modules.
//
//   rhpt_main.cpp      task table
//   rhpt_task.cpp      start-up, exit routine, the loop
//   rhpt_dispatch.cpp  one element: read, decide, explode or execute
//   rhpt_openconn.cpp  the open-connection-window request after a close
//   rhpt_report.cpp, rhpt_exec_report.cpp, rhpt_catalog.cpp, rhpt_recur.cpp:
//                      reports leaving and reaching the task, received
//                      files, the scheduling pass and recurring requests
//                      (rhpt_report.h)
//
// Element states the task drives (the status word of the entry in
// KVXRHORD and of its ordered-list element, changed together):
//   request  17 --explode--> 18 --rq_put_req 0--> 33 (129 tree when held)
//                                 --refused--> out of the queue and list
//   request  33 --execute--> 65;  report 17 --> 65;  report 33/67 --> 67
//   18, 65, 67 handed over again after a restart: recovery set, the
//   explosion finds its committed tree and goes on to 33.
// An element the task cannot carry out (unknown category or status, a
// command to explode, bad destinations, a bad plan file) is refused, never
// a reason to end: ending would make the main hand it over again for ever.
#pragma once
#include <cstdint>

#include "mora/co/task.h"
#include "mora/rq/rq_pt.h"

inline constexpr uint32_t RHPT_TWS_SIZE = RQ_TWS_SIZE;
inline constexpr uint32_t RHPT_FANOUT_LEN = 33404;
inline constexpr uint32_t RHPT_SLICE_MS = 20000;

// Point codes of the task's fatal stops.
enum : uint32_t {
  RHPT_PT_CHECK_OPEN = 102,
  RHPT_PT_PROC_OPEN = 103,
  RHPT_PT_TOKEN_Q = 104,
  RHPT_PT_WORK_OPEN = 105,
  RHPT_PT_ORD_OPEN = 106,
  RHPT_PT_PROC_TAKE = 107,
  RHPT_PT_ORD_READ = 110,
  RHPT_PT_CHECK_SET = 114,
  RHPT_PT_STATUS_18 = 120,
  RHPT_PT_START_SET = 124,
  RHPT_PT_EXPLODE = 125,
  RHPT_PT_WORK_READ = 143,
  RHPT_PT_STATUS_65 = 144,
  RHPT_PT_FETCH_LOCK = 158,
  RHPT_PT_FETCH_UNLOCK = 159,
  RHPT_PT_XFER_REPORT = 322,
  RHPT_PT_FPR_OPEN = 327,
  RHPT_PT_OPEN_CONN = 337,
  RHPT_PT_IPT_OPEN = 338,
};

uint16_t mrxpt(CO_CTX ctx);
void rq_proc_exit(CO_CTX ctx, int reason);
// Start-up: 0, or 1 when the task is to end without taking work.
uint16_t rhpt_start(CO_CTX ctx);
// The element whose record the list's recptr names.
void rhpt_handle_element(CO_CTX ctx);
// Whether the read of record `recid` of KVXRHORD answered `rc` because the
// record is gone (a task killed between a record's move or delete and its
// element's unlink leaves the element so): it is then logged (KVXRQ213W)
// and its element taken out of the ordered list.
bool rhpt_drop_if_gone(CO_CTX ctx, uint16_t recid, uint16_t rc);
// 0, or in the test build the code of a read that KVX_RHPT_FAIL_READ makes
// fail for the entry's request (rhpt_task.cpp).
uint16_t rhpt_read_fault(const QUEUE_ENTRY* entry);
void rq_explode_handler(CO_CTX ctx, uint16_t recid);
void rq_execution_handler(CO_CTX ctx, uint16_t recid, togen* rec_info);
uint16_t rq_gen_open_conn(CO_CTX ctx);

// The report and list functions of the change-management process that no
// deliverable holds: session-control and acknowledgement reports, the due
// order of the disconnected-request queue, and the distribution ids of
// disconnected requests.
//
// mobc_send_report(ctx, block, report type, A, B, senses, flag) turns the
// request block as received (record at 44, its length at 40) into a report
// block ('PR', the record at 28, category 3, the report type, the date and
// time) and delivers it. The report's CM result (record offset 1920) says:
//   A  the answer to the request as such: 0 accepted, 1 refused (out of
//      sync), 2 not recognised, 255 no request is concerned (the open and
//      close reports of a connection window);
//   B  the CM status of a request the agent dropped without running it
//      (3: nothing attempted, for an expired or invalid queued request);
//      0 when the report only answers the request.
// The CM status is B when B is not 0, else A; the senses follow it (sense 1
// in the high half). Flag 1 sends the block in the session the block names;
// flag 0 puts it on the report queue registered with mobc_set_crq, for the
// next session. Results: 0 delivered or queued, 0x3005 the link is lost,
// another code of the server or of the queue.
//
// The distribution-id counter is the file "mobcdid" in the product
// directory: the last id given, 32 bits little-endian, written
// synchronously before the id is handed out, so that no id is given twice
// across a crash (one may be skipped).
#pragma once
#include <cstdint>

#include "mora/co/secq.h"
#include "mora/co/task.h"

// One entry of the due-ordered list of the disconnected-request queue.
#pragma pack(push, 2)
struct MOBC_LIST_ENTRY {
  uint16_t next;          // index of the next entry; MOBC_LIST_END ends the list
  uint8_t due[8];         // the request's due date and time, local time
  uint8_t reserved[18];
  uint16_t recid;         // the queue record id
  uint8_t reserved2[2];
};
#pragma pack(pop)
static_assert(sizeof(MOBC_LIST_ENTRY) == 32);
inline constexpr uint16_t MOBC_LIST_END = 0xFFFF;

inline constexpr uint16_t MOBC_XPORT_FAIL = 0x3005;

// The report queue of the process, for reports sent with flag 0.
void mobc_set_crq(CO_CTX ctx, CO_QUEUE_REC* crq);

uint16_t mobc_send_report(CO_CTX ctx, void* block, uint16_t report_type, uint16_t value_a, uint16_t value_b,
                          uint32_t senses, uint16_t flag);

// Lists the records of the queue by due date and time, earliest first;
// records of equal due time keep their queue order. *list (co_malloc'd, the
// caller frees it with co_free_int; null when the queue is empty) and
// *first (MOBC_LIST_END when empty). 0, 4004 (no memory) or the queue's code.
uint16_t mobc_construct_list(CO_CTX ctx, CO_QUEUE_REC* cdrq, MOBC_LIST_ENTRY** list, uint16_t* first);

// Creates the counter file when missing: 0 or the file code.
uint16_t mobc_set_up_did(CO_CTX ctx);
// The next distribution id (never 0): 0 or the file code.
uint16_t mobc_next_did(CO_CTX ctx, uint32_t* did);

// Exports of report services (kvxrs): the CM status of every change file on
// every target, kept up to date as requests go out and reports come back.
//
// Every process that changes CM status records (processing task, scheduler,
// agent change-management process) opens the handle once with rs_open,
// passes it to every report-services call and closes it with rs_close. The
// handle lives in the caller's memory, usually its task work area.
//
// The outcome of each call is the 16-bit word at `result`, never a return
// value: 0 done, 1 failed (a point code was logged with KVXRS012E), 2 no
// target of the entry is known, 3 (rs_check_cm) the report is out of date.
//
// Entry lengths: every call that walks the entry's vectors is given the
// entry's real length, so that a chain that claims more bytes than the
// entry holds is refused (a point code, result 1) rather than followed.
#pragma once
#include <cstdint>

#include "mora/co/task.h"

struct CO_SEM_REC;
struct CO_QUEUE_REC;
struct QUEUE_ENTRY;
struct togen;

// The caller's handle: the base library's semaphore handle, then the
// lock-held flag (1 while this task holds the lock).
struct RS_HANDLE {
  CO_SEM_REC* sem;
  uint16_t locked;
};

// Opens, or creates for the first process, the installation's mutex
// `rs_access_sem` (untimed: a wait on it has no limit) and clears the
// lock-held flag. 0, or 1 when the base library refuses the name (it is
// open elsewhere with a time-out).
uint16_t rs_open(CO_CTX ctx, RS_HANDLE* handle);

// Closes the mutex for this task. Closing while the lock is held is a
// program error: it is logged and the process ends (CO_EXIT_FATAL).
uint16_t rs_close(CO_CTX ctx, RS_HANDLE* handle);

// Applies a report to the CM status of every target it names. `tg` is the
// token and generation of the queue record that holds it; `vector_file` the
// caller's work file (one per process); `queue` and `element` the queue and
// record that hold the report, or a null queue for a caller that holds it in
// none (the entry's report-services status then changes in memory only).
// Result vectors are appended to the entry: *entry_len grows, never past
// `entry_size` (the caller's buffer) nor the longest queue record.
void rs_report(CO_CTX ctx, QUEUE_ENTRY* entry, const togen* tg, const char* vector_file, CO_QUEUE_REC* queue,
               uint32_t element, uint16_t* entry_len, uint32_t entry_size, RS_HANDLE* handle, uint16_t* result);

// When rs_request is called: submit, schedule or dispatch time.
inline constexpr uint16_t RS_AT_SUBMIT = 1, RS_AT_SCHEDULE = 2, RS_AT_DISPATCH = 4;

// Records in the CM status that a request goes out to its targets.
void rs_request(CO_CTX ctx, const QUEUE_ENTRY* entry, uint16_t entry_len, const togen* tg, uint16_t what_time,
                RS_HANDLE* handle, uint16_t* result);

// Sets or clears the authorized flag of the change files that an authorize
// or unauthorize request or report names, for its one target.
void rs_update_auth(CO_CTX ctx, const QUEUE_ENTRY* entry, uint16_t entry_len, RS_HANDLE* handle, uint16_t* result);

// Whether a report with an address list still has to be applied: result 0
// yes, 3 no (the stored status is as new or newer), 1 failed. Reads only.
void rs_check_cm(CO_CTX ctx, const QUEUE_ENTRY* entry, uint16_t entry_len, const char* this_server,
                 uint16_t* result);

// The reboot list: the levels of one target that waited for a reboot.
#pragma pack(push, 1)
struct RS_REBOOT_ELEM {
  uint8_t glob[76];     // dc_glob
  uint32_t cat_attr;    // the catalog entry's attribute word
  uint8_t new_state;    // 2 or 3
};
#pragma pack(pop)
static_assert(sizeof(RS_REBOOT_ELEM) == 81);
struct RS_REBOOT_LIST {
  uint32_t count;
  RS_REBOOT_ELEM elem[1];  // count elements
};

// Builds the reboot list of a reboot-completed report's target ("CFCMLIST",
// task memory that the caller frees with co_free_int); *list stays null when
// nothing waits or the call fails.
void rs_cm_reboot(CO_CTX ctx, const QUEUE_ENTRY* entry, RS_REBOOT_LIST** list, void* unused, uint16_t* result);

// The agent's side of a reboot-completed report: the levels of the agent's
// own CM status that waited for a reboot become active there, as the
// server's install reports would make them (the agent keeps no server to
// feed its list back). Under the CM status lock of `handle`; the result as
// above.
void rs_mobc_cm_reboot(CO_CTX ctx, const QUEUE_ENTRY* entry, RS_HANDLE* handle, uint16_t* result);

// The GUI shared area: one named segment per GUI run that its processes and
// the request executor share, its three hand-off events and the mutex of the
// window-settings file.
//
// The area (34952 bytes, named "GI" + the first process's id in eight
// hexadecimal digits; integers little-endian, texts NUL-terminated):
//
//   offset  width  field                                   written by
//        0    256  text for window processes               executor
//      256      2  area size, 34952                        first process
//      258      2  logon request                           executor; reset by the attaching process
//      260     16  user id for window processes            executor
//      276     16  (password for window processes)         never: see invariant 4
//      292      2  number of attached GUI processes        each process, +1 and -1
//      296      2  session lost                            executor
//      298      2  quit_all: the executor is ending        executor
//      300    564  start data: the last answered 'ON'      executor, password fields blanked
//      864  32767  request block buffer                    hand-off (request), executor (answer)
//    33631      1  session selector                        executor; the hand-off before each block
//    33632     16  window code of the sender               hand-off
//    33648      4  network-management command code         executor
//    33652   1024  network-management command data         executor
//    34676     64  server chosen at logon                  logon window
//    34740      4  process id of the executor              executor, when it attaches
//    34744     16  user id entered at logon                logon window
//    34764   9x4   window table: the id of the process     each list window's process
//                  showing the kind's window
//    34800   8x2   starting flags                          set_front_window, the started process
//    34848   8x4   the id of each starting process         set_front_window
//    34816   8x2   quit requests                           quit, query_close
//    34832      1  front-window request (8 = none)         set_front_window
//    34836      4  closing                                 query_close, exit commands
//    34844      4  help value                              executor
//    34948      4  connected over an asynchronous line     session start
//
// Hand-off (one block at a time for every process of the run):
//   free_sem   "GI_RBAPI_FREE_"  + area name: the slot is free
//   start_sem  "GI_RBAPI_START_" + area name: a block waits for the executor
//   ended_sem  "GI_RBAPI_ENDED_" + area name: the executor has answered
// all auto-reset, created signalled, all timed (a pending stop ends a wait).
//
// Invariants:
//   1. Only the holder of free_sem touches 864 to 33647.
//   2. A block is handed off only when its length field is 28 to 32767; the
//      answer goes back with the same length.
//   3. The waiting side never waits on ended_sem without limit: it waits in
//      slices and, once the executor that attached (its id at 34740) is
//      gone, ends the hand-off with GI_RC_EXECUTOR_GONE and frees the slot.
//   4. No password is ever stored in the area in the clear: the executor
//      keeps what it proved in its own memory.
//   5. A window-table entry or a starting flag counts only while the
//      process whose id it holds runs: a killed window process leaves
//      nothing that blocks its kind.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "mora/co/sema4.h"
#include "mora/co/task.h"

inline constexpr uint32_t GI_AREA_SIZE = 34952;
inline constexpr uint32_t GI_RB_BUFFER_LEN = 32767;
inline constexpr uint32_t GI_START_DATA_LEN = 564;
inline constexpr size_t GI_SEM_NAME_LEN = 74;

struct gi_shared_area {
  char fourth_word[256];
  uint16_t area_size;
  uint16_t logon_request;
  char user_id[16];
  char password[16];  // kept empty (invariant 4)
  uint16_t n_processes;
  uint16_t unused_294;
  uint16_t session_lost;
  uint16_t quit_all;
  uint8_t start_data[GI_START_DATA_LEN];
  uint8_t rb_buffer[GI_RB_BUFFER_LEN];
  uint8_t session_selector;
  char sender_window[16];
  uint32_t nm_command;
  char nm_data[1024];
  char server[64];
  uint32_t executor_pid;
  char logon_user[16];
  uint32_t unused_34760;
  uint32_t window_table[9];
  uint16_t starting[8];
  uint16_t quit_requests[8];
  uint8_t front_window;
  uint8_t unused_34833[3];
  uint32_t closing;
  uint32_t unused_34840;
  uint32_t help_value;
  uint32_t starting_pid[8];
  uint8_t unused_34880[68];
  uint32_t async_line;
};

static_assert(offsetof(gi_shared_area, area_size) == 256);
static_assert(offsetof(gi_shared_area, logon_request) == 258);
static_assert(offsetof(gi_shared_area, user_id) == 260);
static_assert(offsetof(gi_shared_area, password) == 276);
static_assert(offsetof(gi_shared_area, n_processes) == 292);
static_assert(offsetof(gi_shared_area, session_lost) == 296);
static_assert(offsetof(gi_shared_area, quit_all) == 298);
static_assert(offsetof(gi_shared_area, start_data) == 300);
static_assert(offsetof(gi_shared_area, rb_buffer) == 864);
static_assert(offsetof(gi_shared_area, session_selector) == 33631);
static_assert(offsetof(gi_shared_area, sender_window) == 33632);
static_assert(offsetof(gi_shared_area, nm_command) == 33648);
static_assert(offsetof(gi_shared_area, nm_data) == 33652);
static_assert(offsetof(gi_shared_area, server) == 34676);
static_assert(offsetof(gi_shared_area, executor_pid) == 34740);
static_assert(offsetof(gi_shared_area, logon_user) == 34744);
static_assert(offsetof(gi_shared_area, window_table) == 34764);
static_assert(offsetof(gi_shared_area, starting) == 34800);
static_assert(offsetof(gi_shared_area, quit_requests) == 34816);
static_assert(offsetof(gi_shared_area, front_window) == 34832);
static_assert(offsetof(gi_shared_area, closing) == 34836);
static_assert(offsetof(gi_shared_area, help_value) == 34844);
static_assert(offsetof(gi_shared_area, starting_pid) == 34848);
static_assert(offsetof(gi_shared_area, async_line) == 34948);
static_assert(sizeof(gi_shared_area) == GI_AREA_SIZE);

// The process's handles of the hand-off events and the selector it echoes.
struct rbapi_access {
  CO_SEM_REC* free_sem;
  CO_SEM_REC* start_sem;
  CO_SEM_REC* ended_sem;
  char free_name[GI_SEM_NAME_LEN];
  char start_name[GI_SEM_NAME_LEN];
  char ended_name[GI_SEM_NAME_LEN];
  uint8_t session_selector;
};

// Hand-off values.
inline constexpr int32_t GI_FREE_WAIT_MS = 3000;
inline constexpr int GI_FR_SEM_RETRY = 20;
// One slice of the wait for the executor's answer.
inline constexpr int32_t GI_ANSWER_SLICE_MS = 250;

// The GUI's own codes of a hand-off that did not reach the executor.
inline constexpr uint16_t GI_RC_EXECUTOR_GONE = 0x701B;  // a transport code: the executor has gone
inline constexpr uint16_t GI_RC_BAD_LENGTH = 0x701F;     // the block's length is outside 28 to 32767
inline constexpr uint16_t GI_RC_SERVER_BUSY = 0x3091;    // the executor's: the server is busy

// Whether `rc` says the block did not reach the server and the session is
// lost (the executor or the road gone, the server busy, the handle unknown).
bool gi_transport_code(uint16_t rc);

// Name of the area of the run whose first process is `pid`: "GI%08lx".
void gi_area_name(uint32_t pid, char name[11]);

// Opens the three events of the area `area_name` into `access`: 0, or the
// failing open's code after message `failure_msg` (event name, code): the
// administration GUI's 37915 unless its caller names its own.
uint16_t gi_rb_cf_init(CO_CTX ctx, rbapi_access* access, const char* area_name, uint16_t failure_msg = 37915);

// Opens the mutex of the window-settings file (the area's name, not owned
// at creation): 0 with the handle, or the open's code.
uint16_t gi_cfg_sema4_open(CO_CTX ctx, const char* area_name, CO_SEM_REC** handle);

// How one hand-off ended.
enum class GiHandoff {
  answered,      // the block holds the answer; the result is its return code
  quitting,      // quit_all was set before the slot was had: nothing handed off
  no_slot,       // GI_FR_SEM_RETRY waits for the free slot failed: nothing handed off
  refused,       // the length field is outside 28 to 32767: nothing copied (GI_RC_BAD_LENGTH)
  executor_gone, // the executor ended before it answered (GI_RC_EXECUTOR_GONE)
};

// The six steps of one hand-off: take the free slot (3000 ms a wait, at most
// GI_FR_SEM_RETRY waits, none once quit_all is set), take ended_sem, copy the
// block, `window_code` and the access's selector into the area, signal
// start_sem, wait for the answer, signal ended_sem, copy the answer back
// over the block, give the slot back. `result` gets the answer's return code
// or the GUI's own code; the block's log level goes into the task's.
// `free_waits` (when not null) gets the number of failed waits for the slot.
GiHandoff gi_handoff(CO_CTX ctx, rbapi_access* access, gi_shared_area* area, void* block,
                     const char* window_code, uint16_t* result, int* free_waits = nullptr);

// Reads and writes of the fields that processes poll without a lock.
inline uint16_t gi_load(const uint16_t& field) {
  return std::atomic_ref<uint16_t>(const_cast<uint16_t&>(field)).load();
}
inline void gi_store(uint16_t& field, uint16_t value) { std::atomic_ref<uint16_t>(field).store(value); }
inline uint32_t gi_load(const uint32_t& field) {
  return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(field)).load();
}
inline void gi_store(uint32_t& field, uint32_t value) { std::atomic_ref<uint32_t>(field).store(value); }

// The shared control area `croca`: one block of named shared memory that all
// processes of an installation map, each at its own address. It holds only
// offsets and fixed-width fields, never addresses.
//
// Layout (offsets from the start of the area; T task slots, Q secure queues,
// S semaphores, R scheduler list elements, G scheduler target entries):
//   0       8192    smcb: 256 shared-memory control blocks of 32 bytes
//   8192    4       num_tasks            8196 4   max_tasks = T
//   8200    4       task_cb_offset       8204 693 library compilation table
//   8900..8923      secure queue and semaphore table sizes and offsets
//   8924..9067      trace and log state  9068 14400 log_bitmap
//   23468..23475    log_bitmap_init, vantix_trace, daca_log_level, unique_int
//   23476   256     configuration directory (part 10)
//   23732   4640    bn_cfg (parts 1 and 2)
//   28372   32768   port table (part 23)
//   61140 .. 526955 control areas of other subsystems, signal array at 526896
//   526956  276 G   sh_tcf target entries
//   task_cb_offset  52 T task array; then 88 Q secure queues, 88 S semaphores,
//   20740 hardware keyword filter, 648 focal-point list, 12 + 104 R scheduler
//   list, 262144 token generation table.
// Size: 810500 + 52 T + 88 Q + 88 S + 104 R + 276 G.
//
// Locks: the croca mutex ("CROCA", co_req_croca_sema4) guards the task array
// and num_tasks, the build stamps, signal posts, trace masks and the segment
// and semaphore tables. Signals, the configuration and the offsets are read
// without it.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "mora/co/cfg.h"
#include "mora/co/task.h"

// Shared-memory control block (smcb), 32 bytes.
struct CO_SMCB {
  uint32_t memid;
  uint16_t count;
  uint8_t reserved[2];
  uint32_t size;
  char name[20];
};
static_assert(sizeof(CO_SMCB) == 32);

// Task-array slot, 52 bytes. A slot is in use while its name is not empty.
struct CO_TASK_SLOT {
  int32_t pid;
  uint32_t tcb_handle;     // the task's thread id: a handle, never an address
  char name[12];
  char date[12];           // program compile date (co_reg_version index 0)
  char time[9];
  uint8_t reserved;
  uint16_t sig_gen[5];     // generation of each signal the task last saw
};
static_assert(sizeof(CO_TASK_SLOT) == 52);
static_assert(offsetof(CO_TASK_SLOT, name) == 8);
static_assert(offsetof(CO_TASK_SLOT, date) == 20);
static_assert(offsetof(CO_TASK_SLOT, time) == 32);
static_assert(offsetof(CO_TASK_SLOT, sig_gen) == 42);

// Semaphore table entry, 88 bytes.
struct CO_SEMA4_ENTRY {
  char name[74];
  uint16_t use_count;
  uint16_t timed;
  uint8_t reserved1[2];
  uint32_t locking_task;   // task id of the holder, 65535 when none
  uint16_t type;           // 0 event, otherwise mutex
  uint8_t reserved2[2];
};
static_assert(sizeof(CO_SEMA4_ENTRY) == 88);
static_assert(offsetof(CO_SEMA4_ENTRY, locking_task) == 80);

// Library compilation table entry, 21 bytes.
struct CO_LIB_STAMP {
  char date[12];
  char time[9];
};
static_assert(sizeof(CO_LIB_STAMP) == 21);

// Signal array entry.
struct alignas(4) CO_SIGNAL {  // read and posted whole, as one 32-bit word
  uint16_t gen;            // posts, 0 to 9999, then 0 again
  uint16_t state;          // value of the last post
};

inline constexpr int kSignals = 5;
inline constexpr uint16_t EV_CFG = 1;     // configuration changed
inline constexpr uint16_t EV_SHUT = 2;    // shut down (4) or quiesce (3)
inline constexpr uint16_t CO_EV_DAS = 3;  // database configuration changed
inline constexpr uint16_t EV_RHEND = 4;   // stop the request handler
inline constexpr uint16_t CO_EV_TRC = 5;  // trace masks changed

inline constexpr int kSmcbs = 256;
inline constexpr int kLibStamps = 33;
inline constexpr unsigned kSemNone = 65535;

// Fixed task slots and the shared slot of co_init_task2.
inline constexpr unsigned kFirstFreeSlot = 13;
inline constexpr unsigned kSharedSlot = 12;

// The fixed part of the area (offsets 0 to 526955).
struct CROCA {
  CO_SMCB smcb[kSmcbs];
  uint32_t num_tasks;
  uint32_t max_tasks;
  uint32_t task_cb_offset;
  CO_LIB_STAMP lib_stamp[kLibStamps];
  uint8_t reserved1[3];
  uint32_t num_secqs;
  uint32_t max_secqs;
  uint32_t secq_offset;
  uint32_t sm4_setid;
  uint32_t max_sema4;
  uint32_t sema4_offset;
  uint16_t trc_init;
  uint16_t trc_current;
  uint16_t trc_level;
  uint16_t trc_mask[64];
  uint16_t log_init;
  uint32_t log_version;
  uint32_t api_log_version;
  uint8_t log_bitmap[14400];
  uint16_t log_bitmap_init;
  uint16_t vantix_trace;
  uint16_t daca_log_level;
  uint16_t unique_int;
  char cfg_dir[256];
  BN_CFG bn_cfg;
  CFG_PORT ports[kCfgPorts];
  uint8_t reserved_area[64];
  uint8_t daca_cntl[96];
  uint8_t tak_table[2436];
  uint8_t dak_table[2436];
  uint8_t dbr_cntl[150672];
  uint8_t rbh_cntl[16];
  uint32_t sched_ctl_offset;
  uint32_t sched_ctl_dim;
  uint8_t ord_ctl[310012];
  uint32_t rbl_cntl[3];
  uint16_t sts_daca_count;
  uint16_t sts_rbh_count;
  CO_SIGNAL signals[kSignals];
  uint16_t test_fail[4];
  uint8_t ufid[12];
  uint32_t toklst_offset;
  uint32_t hw_filter_offset;
  uint32_t focal_offset;
  uint32_t sh_tcf_dim;
  uint32_t sh_tcf_max_tgt;
};
static_assert(offsetof(CROCA, num_tasks) == 8192);
static_assert(offsetof(CROCA, task_cb_offset) == 8200);
static_assert(offsetof(CROCA, lib_stamp) == 8204);
static_assert(offsetof(CROCA, num_secqs) == 8900);
static_assert(offsetof(CROCA, sema4_offset) == 8920);
static_assert(offsetof(CROCA, trc_init) == 8924);
static_assert(offsetof(CROCA, trc_mask) == 8930);
static_assert(offsetof(CROCA, log_init) == 9058);
static_assert(offsetof(CROCA, log_version) == 9060);
static_assert(offsetof(CROCA, log_bitmap) == 9068);
static_assert(offsetof(CROCA, log_bitmap_init) == 23468);
static_assert(offsetof(CROCA, daca_log_level) == 23472);
static_assert(offsetof(CROCA, cfg_dir) == 23476);
static_assert(offsetof(CROCA, bn_cfg) == 23732);
static_assert(offsetof(CROCA, bn_cfg) + offsetof(BN_CFG, server) == 25100);
static_assert(offsetof(CROCA, ports) == 28372);
static_assert(offsetof(CROCA, reserved_area) == 61140);
static_assert(offsetof(CROCA, daca_cntl) == 61204);
static_assert(offsetof(CROCA, tak_table) == 61300);
static_assert(offsetof(CROCA, dak_table) == 63736);
static_assert(offsetof(CROCA, dbr_cntl) == 66172);
static_assert(offsetof(CROCA, rbh_cntl) == 216844);
static_assert(offsetof(CROCA, sched_ctl_offset) == 216860);
static_assert(offsetof(CROCA, ord_ctl) == 216868);
static_assert(offsetof(CROCA, rbl_cntl) == 526880);
static_assert(offsetof(CROCA, sts_daca_count) == 526892);
static_assert(offsetof(CROCA, sts_rbh_count) == 526894);
static_assert(offsetof(CROCA, signals) == 526896);
static_assert(offsetof(CROCA, test_fail) == 526916);
static_assert(offsetof(CROCA, ufid) == 526924);
static_assert(offsetof(CROCA, toklst_offset) == 526936);
static_assert(offsetof(CROCA, sh_tcf_dim) == 526948);
static_assert(sizeof(CROCA) == 526956);

inline constexpr size_t kCrocaFixed = 810500;
inline constexpr size_t kHwFilterSize = 20740;
inline constexpr size_t kFocalSize = 648;
inline constexpr size_t kTokenTableSize = 262144;

// Size parameters of the area, computed from the configuration.
struct CrocaSizes {
  uint32_t T, Q, S, R, G;
  size_t bytes;
};
CrocaSizes co_croca_sizes(const BN_CFG& cfg);

// Where this process sees croca; null until the process has mapped it.
// Code outside the library asks co_croca.
extern CROCA* croca;

// Maps croca for the process (creating it on the installation's first
// start) and checks the configuration. Ends the process when either is not
// usable. flags nonzero: create or open; zero: the process has it already.
void co_get_croca(uint32_t flags);

// Address of a part of croca (1 to 24), or null for any other number.
void* co_croca(CO_CTX ctx, int part);

// Signals 1 to 5: post, and read for the calling task.
uint16_t co_set_signal(CO_CTX ctx, uint16_t signal, uint16_t value);
uint16_t co_get_signal(CO_CTX ctx, uint16_t signal, uint16_t* value);
// False when co_get_signal(signal) would tell the calling task nothing and
// do nothing: neither that signal nor DAS was posted since the task last
// took them. For the callers that look at a signal at every step (the trace
// test), so that they make the whole call only then; inline, as it is read
// at nearly every call of a traced function.
inline bool co_signal_news(CO_CTX ctx, uint16_t signal) {
  if (signal < 1 || signal > kSignals || croca == nullptr) return true;
  const char* area = reinterpret_cast<const char*>(croca);
  const auto& slot = reinterpret_cast<const CO_TASK_SLOT*>(area + croca->task_cb_offset)[co_tcb(ctx)->task_id];
  auto gen = [](CO_SIGNAL& s) { return std::atomic_ref<CO_SIGNAL>(s).load().gen; };
  return gen(croca->signals[CO_EV_DAS - 1]) != slot.sig_gen[CO_EV_DAS - 1] ||
         gen(croca->signals[signal - 1]) != slot.sig_gen[signal - 1];
}
// Whether a shutdown or quiesce (signal 2) is pending for the calling task.
bool co_stop_pending(CO_CTX ctx);

// The croca mutex; both end the process when the mutex fails. No task
// context: they serve before a task exists. Recursive per thread. A mutex
// left by a holder that died is taken once the task array is repaired
// (co_repair_task_array); an area that cannot be repaired ends the process
// with KVXCO013E.
uint16_t co_req_croca_sema4();
void co_clear_croca_sema4();
// The same with a time limit (milliseconds): true when owned. For paths that
// must not wait without limit (the fatal-signal task end).
bool co_req_croca_sema4_timed(int timeout_ms);
// True while the calling thread owns the croca mutex.
bool co_croca_sema4_held();
// Gives back every hold of the calling thread: the fatal-signal end, which
// may have interrupted its own thread inside an update.
void co_give_back_croca_sema4();

// Kept by the task module (task.cpp), called by the croca mutex:
// - after a holder died, under the mutex: frees the slots of processes that
//   no longer run and counts num_tasks again from the array; the message
//   naming them waits for co_log_task_array_repair;
// - after the calling thread's last hold is given back: logs that message
//   through the thread's task, when it has one and a repair is pending.
void co_repair_task_array();
void co_log_task_array_repair();

// A process maps the area of one installation at a time. A test process
// may run installations one after the other (each test its own); once every
// task of the process has ended, the task start of the next installation
// leaves the last one (task.cpp):
// - co_croca_stale: true while croca is mapped and either kvxcfg names
//   another directory than when it was mapped, or the platform has been
//   told to forget its installation (plat::install_reset) since;
// - co_croca_install: kvxcfg as it was when croca was mapped;
// - co_leave_croca: runs the modules' leave hooks, unmaps croca, closes
//   the process's named objects of that installation and points the
//   platform at the installation kvxcfg names now. The next co_get_croca
//   maps that one.
// A module that keeps something of the installation for the process's life
// (an open log or trace file, a named object) registers, once, a hook that
// forgets it (at most eight modules).
bool co_croca_stale();
std::string co_croca_install();
void co_leave_croca();
using CO_LEAVE_HOOK = void (*)();
void co_on_leave_croca(CO_LEAVE_HOOK hook);

// The stop word of the platform's waits: signal 2's {gen, state} word, read
// and written only as one atomic 32-bit value. Each post of a shutdown or
// quiesce changes it. Null while the process has not mapped croca.
std::atomic<uint32_t>* co_stop_word();
// The stop value that goes with it for this task: the word as it stands when
// no shutdown is pending for the task, else a value it does not hold, so that
// a wait given both ends at once while a shutdown is pending and as soon as
// one is posted:
//     sem.wait(ms, co_stop_word(), co_stop_value(ctx));
uint32_t co_stop_value(CO_CTX ctx);

// The task array, the semaphore table and the token table of the mapped area.
CO_TASK_SLOT* co_task_array();
CO_SEMA4_ENTRY* co_sema4_table();
uint32_t* co_token_table();

// Tasks of the base library: the task context, the task control block (TCB)
// and the task start and end operations.
//
// A task is one thread of control of one program. co_init_task allocates one
// zeroed block, the TCB followed directly by the program's own work area
// (TWS), and returns the task context: the address of the TWS. Every call of
// the system takes the context first and reaches the TCB by stepping back
// over it (co_tcb). The TCB lives in the task's own process, so it holds
// ordinary pointers; nothing of it is shared with other processes.
//
// Block layout:
//   +--------------------------+ <- the block (freed by the task end)
//   | TCB (sizeof(TCB) bytes)  |
//   +--------------------------+ <- task context (CO_CTX), 16-byte aligned
//   | TWS (tws_size bytes)     |
//   +--------------------------+
//
// Resource lists (task_file, task_mem, task_queue, task_sem) are singly linked
// chains of records that begin with their `next` pointer. Each record type is
// defined by the module that takes the resource; the task end releases the
// chains in a fixed order through the releasers those modules register
// (co_set_task_releaser).
//
// Invariants:
//  1. A TCB is read and written only by its own task's thread, except by the
//     process exit handler and the fatal-signal handler while the process ends.
//  2. in_term is 1 from the moment the task end begins; the end runs once.
#pragma once
#include <cstddef>
#include <cstdint>

// The task context: the address of the task's work area (TWS).
using CO_CTX = void*;

// Exit routine of a task: called at the task end with the termination type.
using CO_EXIT_ROUTINE = void (*)(CO_CTX ctx, int type);

// Records of the task's resource chains; each is defined by its owner module
// and begins with its `next` pointer.
struct CO_FILE_REC;   // files and directory listings (files, directories)
struct CO_MEM_REC;    // task memory and shared segments (task memory)
struct CO_QUEUE_REC;  // open persistent queues (secure queues)
struct CO_SEM_REC;    // open named semaphores (named semaphores)
struct DBR_TCB;       // database attach block (database library)
struct CO_TASK_SLOT;  // task-array slot in croca (croca.h)
struct CO_SEMA4_ENTRY;  // semaphore table entry in croca (croca.h)

inline constexpr int kExitRoutines = 6;

// Exit code of a process that the base library ends after a fatal error
// (never 0: a fatal stop must not look like success).
inline constexpr int CO_EXIT_FATAL = 1;

// Termination types: 0 normal end, otherwise the number of the signal that
// ends the task (these are the system's numbers, not the host's).
inline constexpr int kTermNormal = 0;
inline constexpr int kTermInterrupt = 2;
inline constexpr int kTermIllegal = 4;
inline constexpr int kTermFloat = 8;
inline constexpr int kTermSegv = 11;
inline constexpr int kTermTerminate = 15;
inline constexpr int kTermAbort = 22;

// Task control block. Field order and widths are fixed: every program and
// library of the system is built against this one record. The names are those
// the task dump prints.
struct alignas(16) TCB {
  DBR_TCB* dbr_data;           // database attach block
  void* rbh_conn;              // request-block API server connection block
  void* reserved1;
  void* rbh_cntl;              // request-block API server control block
  void* sh_admin;              // scheduler administration block
  void* rq_admin_sem;          // request-queue library's admin semaphore handle
  void* control_seg;           // reserved
  void* taskrsvd[26];          // reserved
  uint16_t task_id;            // slot in the task array (12 for co_init_task2)
  uint16_t timed_out;
  int32_t proc_id;             // process id of the task's process
  CO_FILE_REC* task_file;      // files and directory listings
  CO_MEM_REC* task_mem;        // task memory and shared segments
  CO_QUEUE_REC* task_queue;    // open persistent queues
  CO_SEM_REC* task_sem;        // open named semaphores
  uint32_t tws_size;           // size of the TWS as asked
  char* co_shmem_ptr;          // where this process sees croca
  CO_EXIT_ROUTINE exit_routine[kExitRoutines];
  int16_t retcode;             // result of the program's task function
  int16_t recursive_server;
  void* tokenq;                // the task's token queue
  uint32_t tokensm4;           // the token queue's semaphore
  void* systokq;               // the system token queue
  void* argaddr;
  char target[64];             // workstation (target) name of the task
  char client_target[64];      // target of the client the task serves
  uint16_t trc_concat;         // trace line continuation state
  CO_SEM_REC* trc_sem;         // trace file semaphore
  uint16_t trc_init;           // task trace state
  uint16_t trc_level;          // task trace level
  void* trc_handle[2];
  char trc_file[2][256];       // names of the two trace files
  uint16_t trc_mask[64];       // task copy of the trace masks
  CO_SEM_REC* log_sem;         // message log semaphore
  CO_SEM_REC* api_log_sem;     // API trace file semaphore
  CO_SEM_REC* log_switch_sema4;  // guards the switch of the log to its backup
  uint16_t log_init;           // task log state
  uint16_t log_level;          // message log level of the task
  char log_file[256];
  char log_filebak[256];
  char api_log_file[256];
  char api_log_filebak[256];
  void* log_handle;
  void* api_log_handle;
  int32_t log_version;
  int32_t api_log_version;
  uint16_t api_dump_len;       // request-block bytes dumped to the API trace
  char log_cat_name[256];      // message catalog file name
  uint16_t vantix_trc_init;
  uint16_t recursive_logging;  // 1 while the task is inside the message log
  uint16_t recursive_tracing;  // 1 while the task is inside the trace
  uint32_t shared_sema4;
  uint32_t admin_access;
  uint32_t admin_resp;
  void* fm_qhandle;            // file services queue handle
  uint32_t fm_shandle;         // file services semaphore
  char user[48];               // user name of the task
  char task_name[12];          // the name given to co_init_task
  uint16_t component;          // trace component of the line being written
  uint16_t ccsid;              // cached code page of the workstation
  void* itable;                // translation table in use
  uint16_t fromccsid;
  uint16_t toccsid;
  uint32_t log_rbh_handle;
  uint32_t log_rbx_handle;
  void* log_catd;              // open message catalog
  char cor[168];               // request correlator
  uint8_t log_error;           // 1 after a write error stopped the log
  uint8_t api_log_error;       // 1 after a write error stopped the API trace
  char lang_id[4];             // language identifier
  uint8_t in_term;             // 1 from the moment the task end begins
  char server[65];
  char* ext_log_buffer;        // caller's buffer that receives log lines
  int16_t ab_exit;             // 1: even a normal end writes the dumps
  int16_t is_driver;           // 1 for a change-management driver
  uint32_t driver_log_handle;
  int16_t rbas_accept;         // connection-server flag
  int16_t log_msg_later;       // message to log once the current logging ends
  void (*log_call_back)(CO_CTX);
  int16_t queue_op;            // persistent-queue operation in progress
  int16_t log_warning;         // 1 only while co_log2_wsave logs its warning
  CO_SEM_REC* qaccess_sm4;     // the persistent-queue access semaphore
  int16_t is_daca;
  uint32_t* toklst;            // token generation table in croca
  uint32_t free_sem_handle;    // GUI request hand-off semaphores
  uint32_t start_sem_handle;
  uint32_t ended_sem_handle;
  uint16_t in_das;             // 1 while inside the database library
  uint16_t sig_dang;           // stop flag of the transmission programs
  void* rbapi_callback;
  CO_TASK_SLOT* task_cb;       // the task array in croca
  void* secq_cb;               // the secure queue table in croca
  CO_SEMA4_ENTRY* sema4_cb;    // the semaphore table in croca
  // Per-task fields of the request-block API server (session scrambling key,
  // target password and room for the rest), then the compression service's
  // length.
  uint32_t rbh_scramble_key;
  char target_pwd[16];         // the task's target password (never shared)
  uint8_t rbh_fields[12];
  uint32_t decompr_len;
  char log_cpi_handle[8];
  void* log_mem_ptr;           // view of the shared message catalog cache
  uint32_t listen_sock;
  uint32_t serv_addr;
  // Per-task fields of the connection server, the agent change-management
  // process and the command-line program; those subsystems lay them out.
  alignas(8) uint8_t subsys_work[256];
  char trc_txt[2049];          // text of the trace line being built, and its terminator
  char log_parm_str[1020];     // inserts of the message being logged
  void* output_handle;         // output file of the command-line library
};
static_assert(sizeof(TCB) % 16 == 0, "the TWS behind the TCB stays aligned");

// The TCB of a task context.
inline TCB* co_tcb(CO_CTX ctx) {
  return reinterpret_cast<TCB*>(static_cast<char*>(ctx) - sizeof(TCB));
}
// The task context of a TCB.
inline CO_CTX co_ctx(TCB* tcb) { return reinterpret_cast<char*>(tcb) + sizeof(TCB); }

// Task start. flags: only the low 16 bits count; nonzero for the first task
// of a process. The first task does not return on failure: the process ends
// (non-zero code). A further task (flags 0) that gets no slot (the array is
// full, or its fixed slot is taken) is refused alone: logged, nullptr, and
// the process goes on; every other failure ends the process.
CO_CTX co_init_task(const char* name, uint32_t tws_size, uint32_t flags);
// A task context without a slot of its own (shares slot 12).
CO_CTX co_init_task2(const char* name, uint32_t tws_size, uint32_t flags);

// Normal task end; the context is invalid afterwards.
void coi_term_task(CO_CTX ctx, int type);
// The task end itself (also run by the exit and signal handlers).
void term_task(CO_CTX ctx, int type);
// Frees the slot of a task of another, already ended process.
void rem_term_task(CO_CTX ctx, unsigned slot);
// Ends the task of the calling process if it has not ended yet.
void co_at_exit();
// From here on a termination request (SIGTERM, or Ctrl-C at the terminal) to
// this process is a stop of its tasks, seen by their stop checks as the
// installation's shutdown signal: a program whose loop ends in order on that
// signal calls it. Its tasks end with KVXCO103I; a loop that has not ended
// after 20 s, or a second request before the loop ends, ends the process
// as without the call.
void co_take_stop_requests();
// True once this process was asked to stop by such a request.
bool co_stop_requested();

// The routine lines of this process's tasks named `name` (their start,
// KVXCO022I, KVXCO015I and the creator's KVXCO024I, and their normal end,
// KVXCO016I) are logged only at MESSAGE LOG LEVEL D from now on: a server
// that starts such a task for every connection it takes (the connection
// server's listening tasks) keeps its log for what the sessions say.
void co_task_lines_at_detail(const char* name);
// Whether the routine lines of the task `name` go into the log of the task
// `ctx` (see co_task_lines_at_detail).
bool co_task_lines_logged(CO_CTX ctx, const char* name);
// Called once by co_at_exit before it ends the task; null by default.
extern void (*init_error)();

// The TCB of the calling process's task (its first task in the task array).
// Ends the process when croca is not mapped or the process has no task.
TCB* find_task_tcb();

// True while a task of this name holds a slot of the installation's task
// array and its process runs. A program without a task may ask: the shared
// control area is mapped as at a task start (co_get_croca), so the
// installation's base configuration must be usable.
bool co_task_runs(const char* name);

// Registers an exit routine (at most six, each once).
void co_reg_exit(CO_CTX ctx, CO_EXIT_ROUTINE routine);

// Flushes all streams and ends the process at once with `code` taken as a
// signed 16-bit value; no exit handler and no task end run.
[[noreturn]] void co_exit_immediate(int code);

// Build stamps: index 0 is the program (its task-array slot), 1 to 32 the
// libraries (library compilation table of croca).
void co_reg_version(CO_CTX ctx, unsigned index, const char* date, const char* time);
void co_reg_cx(const char* date, const char* time);
void co_reg_ss(const char* date, const char* time);

// Release of the task's resource chains at the task end, in this order.
// The module that records into a chain registers its releaser once (from a
// static initialiser); the releaser empties the chain. `type` is the
// termination type. `last_task` tells that this is the machine's last task.
enum class TaskRelease {
  database,      // the database library's view of its shared record memory
  queue_access,  // the persistent-queue access semaphore, when held
  queues,        // task_queue
  files,         // task_file
  memory,        // task_mem
  semaphores,    // task_sem
};
using CO_RELEASER = void (*)(CO_CTX ctx, int type, bool last_task);
void co_set_task_releaser(TaskRelease stage, CO_RELEASER releaser);

// Drops the task's attachment to the database's shared record memory, so
// that its next database call maps the current memory: the database
// library's releaser (TaskRelease::database) when it is loaded, else
// nothing. co_get_signal calls it when the database signal moved.
void co_db_free_mem(CO_CTX ctx);

// The session record of the request-block API server (RBH_CONN): one per
// task that serves a session, in task memory (tag "RBH_CONN"), reached
// through the task block's rbh_conn (null in tasks without a session).
//
// The record is copied whole into the control area of the asynchronous list
// task, so it holds no address: every field that names an open object is a
// 32-bit handle (0 or -1 when none, as each field says).
//
//   0 target[64]     64 user[16]      80 target_os u16   82 client_kind u16
//   84 auth u32      88 dak u32       92 tak u32         96 trg_gen u32
//   100 usr_gen u32  104 api_trace u16  106 log_level u16  108 log_query u32
//   112 handle u32   116 timeout u16  118 local u16      120 sema4 u32
//   124 list_sema4 i32  128 list_slot[4] u32  144 sched_open u16
//   148 sched_work u32  152 sched_input u32  156 sched_queue u32
//   160 corr_file i32   164 api_version u32  168 api_level u32
//   172 rh_open u16     176 rh_ordered u32   180 rh_input u32
//   184 counted u16     186 reserved[30]
//
// The record holds no password.
#pragma once
#include <cstddef>
#include <cstdint>

#include "mora/co/task.h"
#include "mora/rb/rb_rights.h"

inline constexpr uint16_t RB_CLIENT_UI = 1;
inline constexpr uint16_t RB_CLIENT_AGENT = 2;
inline constexpr uint16_t RB_CLIENT_CLI = 3;
inline constexpr uint16_t RB_CLIENT_STS = 4;
inline constexpr uint16_t RB_CLIENT_AGENT2 = 5;

// What the session counted in at its start (RBH_CONN::counted), so that it
// is counted out once, however often the task started a session.
inline constexpr uint16_t RBH_COUNTED_UI = 0x1;   // a user interface (co_add_ui)
inline constexpr uint16_t RBH_COUNTED_STS = 0x2;  // a server-to-server session (croca part 18)
inline constexpr uint16_t RBH_MARKED_AGENT = 0x4; // the target's status shows the agent session

struct RBH_CONN {
  char target[64];       // the session's target name
  char user[16];         // the session's user name
  uint16_t target_os;    // operating-system code of the client
  uint16_t client_kind;  // RB_CLIENT_*
  uint32_t auth;         // the user's rights mask
  uint32_t dak;          // data access keys of the user
  uint32_t tak;          // target access keys of the user
  uint32_t trg_gen;      // target generation when the rights were computed
  uint32_t usr_gen;      // user generation when the rights were computed
  uint16_t api_trace;    // non-zero: trace this session's blocks
  uint16_t log_level;    // the target's message log level
  uint32_t log_query;    // backup-log size remembered by the message-log query
  uint32_t handle;       // the session handle given out by 'ON'
  uint16_t timeout;      // agent sessions: seconds written into the target's status
  uint16_t local;        // 1: the client runs on the server machine
  uint32_t sema4;        // 1 once the task opened RBH_SEMA4, else 0
  int32_t list_sema4;    // semaphore of the session's catalog lists; -1 none
  uint32_t list_slot[4]; // anchors of the session's active catalog lists; 0 free
  uint16_t sched_open;   // the scheduler queues were opened for the session
  uint16_t reserved1;
  uint32_t sched_work;   // scheduler work-queue handle of an agent session; 0 none
  uint32_t sched_input;  // queue KVXSHIPT; 0 closed
  uint32_t sched_queue;  // queue KVXSHSCH; 0 closed
  int32_t corr_file;     // correlator file; -1 closed
  uint32_t api_version;  // RB-API version of the client
  uint32_t api_level;    // RB-API level of the client
  uint16_t rh_open;      // the request-handler queues were opened
  uint16_t reserved2;
  uint32_t rh_ordered;   // queue KVXRHORD; 0 closed
  uint32_t rh_input;     // queue KVXRHIPT; 0 closed
  uint16_t counted;      // RBH_COUNTED_*
  uint8_t reserved3[30];
};
static_assert(sizeof(RBH_CONN) == 216);
static_assert(offsetof(RBH_CONN, user) == 64 && offsetof(RBH_CONN, client_kind) == 82 &&
              offsetof(RBH_CONN, auth) == 84 && offsetof(RBH_CONN, tak) == 92 &&
              offsetof(RBH_CONN, log_query) == 108 && offsetof(RBH_CONN, handle) == 112 &&
              offsetof(RBH_CONN, sema4) == 120 && offsetof(RBH_CONN, list_slot) == 128 &&
              offsetof(RBH_CONN, sched_open) == 144 && offsetof(RBH_CONN, sched_work) == 148 &&
              offsetof(RBH_CONN, corr_file) == 160 && offsetof(RBH_CONN, api_version) == 164 &&
              offsetof(RBH_CONN, rh_open) == 172 && offsetof(RBH_CONN, rh_input) == 180 &&
              offsetof(RBH_CONN, counted) == 184);

// The session record of a task, or null.
inline RBH_CONN* rbh_conn(CO_CTX ctx) { return static_cast<RBH_CONN*>(co_tcb(ctx)->rbh_conn); }

// The session record of the request-block API server (RBH_CONN): one per
// task that serves a session, in task memory (tag "RBH_CONN"), reached
// through the task block's rbh_conn (null in tasks without a session).
//
// Only the leading fields are laid out here, the ones that the selection
// library reads (session target, user, client kind, rights, access keys, the
// message-log query state); the API server completes the record behind
// them. The record never leaves its process, so it holds plain fields.
//
//   0 target[64]   64 user[16]   80 target_os u16   82 client_kind u16
//   84 auth u32   88 dak u32   92 tak u32   96 trg_gen u32   100 usr_gen u32
//   104 api_trace u16   106 log_level u16   108 log_query u32
#pragma once
#include <cstddef>
#include <cstdint>

#include "mora/co/task.h"

inline constexpr uint16_t RB_CLIENT_UI = 1;
inline constexpr uint16_t RB_CLIENT_AGENT = 2;
inline constexpr uint16_t RB_CLIENT_CLI = 3;
inline constexpr uint16_t RB_CLIENT_STS = 4;

// Rights bit: the user acts on its own target only.
inline constexpr uint32_t RB_AUTH_OWN_TARGET = 0x80000;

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
};
static_assert(offsetof(RBH_CONN, user) == 64 && offsetof(RBH_CONN, client_kind) == 82 &&
              offsetof(RBH_CONN, auth) == 84 && offsetof(RBH_CONN, tak) == 92 &&
              offsetof(RBH_CONN, log_query) == 108);

// The session record of a task, or null.
inline RBH_CONN* rbh_conn(CO_CTX ctx) { return static_cast<RBH_CONN*>(co_tcb(ctx)->rbh_conn); }

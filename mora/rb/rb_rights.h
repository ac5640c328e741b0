// The rights word of a session: the 32 bits that the session start ('ON')
// computes from the user's authorization profile and the server's own
// configuration, hands to the client in its answer's authorization flags
// and tests for every function that needs a right. The server, the command
// line and the GUI name its bits from here.
//
// The profile's nine rights bytes R1..R9 land at (a level byte: 1 view,
// 2 modify or manage; a flag byte: 1):
//   R1 configuration  0x1, 0x2          R2 preparation   0x4, 0x8
//   R3 install 0x10, execute 0x20, authorize 0x40, activate 0x80
//   R4 send 0x100, retrieve 0x200       R6 system administration 0x1000, 0x2000
//   R5 queues 0x4000, 0x8000            R7 own target only 0x80000
//   R8 0x200000                         R9 every user's requests 0x400000
// The server adds the bits of its kind, which are no rights: 0x10000 a
// base system, 0x40000 a server without communications, 0x100000 remote
// administration, and 0x20000 for an agent's session.
#pragma once
#include <cstdint>

inline constexpr uint32_t RB_AUTH_CONFIG_VIEW = 0x01;
inline constexpr uint32_t RB_AUTH_CONFIG_MODIFY = 0x02;
inline constexpr uint32_t RB_AUTH_PREP_VIEW = 0x04;
inline constexpr uint32_t RB_AUTH_PREP_BUILD = 0x08;
inline constexpr uint32_t RB_AUTH_INSTALL = 0x10;
inline constexpr uint32_t RB_AUTH_EXECUTE = 0x20;
inline constexpr uint32_t RB_AUTH_AUTHORIZE = 0x40;
inline constexpr uint32_t RB_AUTH_ACTIVATE = 0x80;
inline constexpr uint32_t RB_AUTH_SEND = 0x100;
inline constexpr uint32_t RB_AUTH_RETRIEVE = 0x200;
inline constexpr uint32_t RB_AUTH_SYS_VIEW = 0x1000;
inline constexpr uint32_t RB_AUTH_SYS_MODIFY = 0x2000;
inline constexpr uint32_t RB_AUTH_QUEUE_VIEW = 0x4000;
inline constexpr uint32_t RB_AUTH_QUEUE_MANAGE = 0x8000;
inline constexpr uint32_t RB_AUTH_OWN_TARGET = 0x80000;  // the user acts on its own target only
inline constexpr uint32_t RB_AUTH_ALL_REQUESTS = 0x400000;

// The server's kind and the session's, set by the session start.
inline constexpr uint32_t RB_AUTH_BASE_SYSTEM = 0x10000;
inline constexpr uint32_t RB_AUTH_AGENT_SESSION = 0x20000;
inline constexpr uint32_t RB_AUTH_NO_COMMS = 0x40000;
inline constexpr uint32_t RB_AUTH_REMOTE_ADMIN = 0x100000;

// Where each profile byte R1..R9 lands: its value times its factor.
inline constexpr uint32_t RB_AUTH_PROFILE_FACTORS[9] = {0x1,    0x4,     0x10,     0x100,   0x4000,
                                                        0x1000, 0x80000, 0x200000, 0x400000};

// Masks that more than one program tests.
inline constexpr uint32_t RB_AUTH_QUEUES = RB_AUTH_QUEUE_VIEW | RB_AUTH_QUEUE_MANAGE;
// Any of these lets a user list targets and groups.
inline constexpr uint32_t RB_AUTH_LIST_TARGETS = RB_AUTH_CONFIG_VIEW | RB_AUTH_CONFIG_MODIFY | RB_AUTH_SEND |
                                                 RB_AUTH_RETRIEVE | RB_AUTH_SYS_MODIFY | RB_AUTH_ALL_REQUESTS;
static_assert(RB_AUTH_LIST_TARGETS == 0x402303);
// Any of these lets a user hold or delete a target's work.
inline constexpr uint32_t RB_AUTH_TARGET_ADMIN = RB_AUTH_CONFIG_MODIFY | RB_AUTH_SYS_MODIFY;
// Any of these lets a user act on requests.
inline constexpr uint32_t RB_AUTH_REQUESTS = RB_AUTH_CONFIG_MODIFY | RB_AUTH_INSTALL | RB_AUTH_EXECUTE |
                                             RB_AUTH_AUTHORIZE | RB_AUTH_ACTIVATE | RB_AUTH_SEND | RB_AUTH_RETRIEVE |
                                             RB_AUTH_SYS_MODIFY;
static_assert(RB_AUTH_REQUESTS == 0x23F2);

// Automatic target registration: an unknown target that opens a session is
// defined from its 'ON' block, and every change of a local target's
// configuration, parameters or hardware is reported to the request handler
// as an autoregistration report (queue-entry type 36, vector 17).
//
// Vector 17 (V_AUTOREG_VECTOR), from byte 5216 of the entry:
//   5216 id u16 = 17   5218 data length u16 = 20 + structure length
//   5220 action u32 (1 add, 2 update, 4 delete)   5224 structures u32 = 1
//   5228 structure type u32   5232 structure length u32
//   5236 the structure   then 4 zero bytes
// The entry is 5220 + data length bytes when it is handed to the queue,
// which ends the vector chain behind it.
#pragma once
#include <cstdint>

#include "mora/co/task.h"

struct QUEUE_ENTRY;

inline constexpr uint32_t RB_AUTOREG_ADD = 1;
inline constexpr uint32_t RB_AUTOREG_UPDATE = 2;
inline constexpr uint32_t RB_AUTOREG_REPLACE = 3;  // an add or replace: reported as an add
inline constexpr uint32_t RB_AUTOREG_DELETE = 4;

inline constexpr uint32_t S_TARGET_CONFIG = 1;
inline constexpr uint32_t S_TARGET_PARMS = 2;
inline constexpr uint32_t S_TARGET_HW = 3;

// Parameters that one report carries; a longer set goes out in chunks.
inline constexpr uint16_t RB_AUTOREG_PARMS_PER_ENTRY = 100;

inline constexpr uint16_t RB_RC_NO_SHORT_NAME = 0x3074;
inline constexpr uint16_t RB_RC_SHORT_NAME_USED = 0x3075;
inline constexpr uint16_t RB_RC_OTHER_SERVER = 0x3076;

// Defines the unknown target of an 'ON' block (the block's own length field
// gives its size): 0 once the target is written, 0x3008 (not a client of
// kinds 1 to 3), 0x3074 (no short name), 0x3075 (short name in use), 0x3076
// (another server), or the code of a failing check or write. RBH_SEMA4 is
// taken for the checks and the write only; the caller must not hold it.
uint16_t rb_auto_register(CO_CTX ctx, void* block);
namespace rh {
// rb_auto_register telling whether this call wrote the target (a session of
// the same target may have registered it first: 0, not registered here).
uint16_t auto_register(CO_CTX ctx, void* block, bool* registered);
}  // namespace rh
// Reports a change of a target: `structure` is the target configuration
// record (type 1; the 64-byte target name for a delete), the target
// parameters record (type 2) or the target hardware record (type 3), which
// is not changed. 0 (also when the request handler does not run: the report
// waits in its queue, KVXRB157E), or the failing step's code (KVXRB158E).
uint16_t rb_sched_autoreg(CO_CTX ctx, void* structure, uint32_t type, uint32_t action);
// Fills the fixed part of a registration report; req_id.server is set.
void set_autoreg_qentry(CO_CTX ctx, QUEUE_ENTRY* entry);

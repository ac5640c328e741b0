// Automatic target registration: an unknown target that opens a session is
// defined from its 'ON' block, and every change of a local target's
// configuration, parameters or hardware is reported to the request handler
// as an autoregistration report (queue-entry type 36, vector 17).
// The report and its codes are laid out in mora/rb/rb_autoreg.h.
#pragma once
#include <cstdint>

#include "mora/co/task.h"
#include "mora/rb/rb_autoreg.h"

struct QUEUE_ENTRY;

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

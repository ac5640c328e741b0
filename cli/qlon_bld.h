// What of BLD and UNBLD the change-file library calls back, and what stands
// on its own (see qlon_bld.cpp).
#pragma once
#include <cstddef>
#include <cstdint>

#include "mora/co/task.h"
#include "mora/uc/uc_record.h"

// The message hook's callback: shows the library message in the hook's
// buffer (KVXCL538I) and sets the already-reported mark.
void log_call_back(CO_CTX ctx);
// Asked by uc_write_cf when the change file is already catalogued: 1
// replaces it. `handler_rc`: the handler's return code.
int exists_cb(CO_CTX ctx, void* handler_rc);

// Where the record's work area (the caller's, unused by the library) keeps
// the 16-bit indicator that asks for the automatic get of products and
// filesets.
inline constexpr size_t kBldAutoGetAt = 0;
// A profile's change-file type settled for the build: type 0 becomes 11
// with its classification; with `get_products` a type-1 change file that
// lists no product gets the automatic-get indicator, another type only the
// warning KVXCLA47W.
void bld_settle_type(CO_CTX ctx, cf_summary* cf, bool get_products);


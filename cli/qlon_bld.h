// What of BLD and UNBLD the change-file library calls back, and what stands
// on its own (see qlon_bld.cpp).
#pragma once
#include <cstddef>
#include <cstdint>

#include "cli/qlon_int.h"
#include "mora/co/log.h"
#include "mora/co/task.h"
#include "mora/uc/uc_record.h"

// The message hook's callback: shows the library message in the hook's
// buffer (KVXCL538I) and sets the already-reported mark.
void log_call_back(CO_CTX ctx);
// The message hook around one library call: the already-reported mark
// cleared and the hook set on construction, both pointers of the TCB
// cleared when it goes, whatever way the call ends.
class ClimLogHook {
 public:
  explicit ClimLogHook(CO_CTX ctx);
  ~ClimLogHook();
  ClimLogHook(const ClimLogHook&) = delete;
  ClimLogHook& operator=(const ClimLogHook&) = delete;

 private:
  TCB* tcb_;
  char buffer_[CO_LOG_TEXT_MAX];
};
// Whether a library message passed the hook since the last hook was set.
bool clim_reported();

// The parse result that the callbacks read, kept in the work space while
// the command runs.
class ClimCallbackArgs {
 public:
  ClimCallbackArgs(CO_CTX ctx, const parsed_args& args) : tws_(tws_of(ctx)) { tws_->cb_args = &args; }
  ~ClimCallbackArgs() { tws_->cb_args = nullptr; }
  ClimCallbackArgs(const ClimCallbackArgs&) = delete;
  ClimCallbackArgs& operator=(const ClimCallbackArgs&) = delete;

 private:
  TWS* tws_;
};

// Asked by uc_write_cf when the change file is already catalogued: 1
// replaces it. `handler_rc`: the handler's return code.
int exists_cb(CO_CTX ctx, void* handler_rc);

// Asked by uc_write_pln when the plan is already stored: 1 replaces it
// (the user's answer when the session may replace plans); without that
// right KVXCL235E, 246 into `handler_rc` (a uint16_t) and 0.
int pln_exists_cb(CO_CTX ctx, void* handler_rc);

// Where the record's work area (the caller's, unused by the library) keeps
// the 16-bit indicator that asks for the automatic get of products and
// filesets.
inline constexpr size_t kBldAutoGetAt = 0;
// A profile's change-file type settled for the build: type 0 becomes 11
// with its classification; with `get_products` a type-1 change file that
// lists no product gets the automatic-get indicator, another type only the
// warning KVXCLA47W.
void bld_settle_type(CO_CTX ctx, cf_summary* cf, bool get_products);


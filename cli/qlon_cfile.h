// What the commands that read change files share: the change-file record
// of one command (released on every way out), the session handle as the
// change-file library takes it, and the match of a typed global name to a
// catalogued change file that may be read.
#pragma once
#include <cstdint>

#include "cli/qlon_int.h"
#include "mora/co/glob.h"
#include "mora/uc/uc_record.h"

// A cleared change-file record, emptied with uc_clear_cf when it goes
// (emptying a record that was never filled does nothing).
class ClimChangeFile {
 public:
  explicit ClimChangeFile(CO_CTX ctx) : ctx_(ctx), cf_{} {}
  ~ClimChangeFile() { uc_clear_cf(ctx_, &cf_); }
  ClimChangeFile(const ClimChangeFile&) = delete;
  ClimChangeFile& operator=(const ClimChangeFile&) = delete;
  cf_summary* get() { return &cf_; }
  cf_summary* operator->() { return &cf_; }

 private:
  CO_CTX ctx_;
  cf_summary cf_;
};

// The 8-byte handle of the command's session, as the library takes it.
inline const uint8_t* clim_session(CO_CTX ctx) {
  return reinterpret_cast<const uint8_t*>(&tws_of(ctx)->rbapi_handle);
}

// Converts `typed` and matches it in the server's catalog into `glob`: 0,
// or the reported rc of the conversion or the match; 258 when the change
// file is stored compressed; 181 when the entry is not a software change
// file (nor, with `shared_too`, a shared one).
uint16_t clim_match_cf(CO_CTX ctx, const char* typed, dc_glob* glob, bool shared_too);

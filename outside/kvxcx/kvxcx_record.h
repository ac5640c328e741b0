// The record of exit calls that kvxcx and the tests' recording stand-in
// share: while KVXCX_RECORD names a file, each call appends one line (the
// installation's library reads the switch in the test flavour only; the
// recording stand-in always)
//   <exit> type=<n> user=<s> dest=<s> vectors=<bytes before the end mark> result=<given|none>
// so that a test sees which exits ran, in which order, with what record.
// The verification exit writes
//   cx_vercm type=<s> product=<tag> fileset=<tag> state=<hex> flag=<n> out=<hex> result=<n>
// with what it gave back.
#pragma once
#include "mora/co/uexit.h"

namespace kvxcx {
void record_call(const char* exit_name, const RR_INFO* info, const uint16_t* result);
// Appends one line of an exit that takes no request record.
void record_line(const char* line);
}  // namespace kvxcx

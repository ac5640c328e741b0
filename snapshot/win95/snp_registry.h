// The registry snapshot: a dump of HKEY_LOCAL_MACHINE's "SOFTWARE" and
// "SYSTEM\CurrentControlSet" with an index of its keys (the pre pass), and
// the difference of the registry against them (the post pass).
//
// Dump ("PREREG") and difference ("DELTAREG"), lines ended by CR LF:
//   "REGEDIT"
//   "[HKEY_LOCAL_MACHINE\<key path>]"       per key, in walk order
//   "<name>=<type>=<length>"                per value ("@" the default value)
//   <data line>                             by type (reg_import.h); a string
//                                           of length 0 has none
//   ""                                      ends the key
// Index ("PREKEY"): per key of the dump, its key line followed at once by
// the byte offset of that line in the dump, in decimal.
//
// Invariants:
//   1. The walk takes a key's values, then its subkeys in the order the
//      registry lists them; a key that cannot be read is left with its
//      subkeys and the walk goes on.
//   2. A key or value whose name, or a value whose string data, holds a
//      line end is not written (it would become lines of its own that the
//      update pass then sets on every target): message 23, then the key,
//      are logged and the walk goes on. The post pass leaves the same out.
//   3. The difference holds a key that is new (with all its values) or one
//      whose values are new or changed (those values); deleted keys and
//      values leave no trace. A PATH of an environment key holds only its
//      new components. A difference of nothing but "REGEDIT" is deleted.
#pragma once
#include <string>
#include <string_view>

#include "snapshot/snp_workarea.h"

// The snapshot into `output`: with an empty `dump` the dump and its index
// `index`; else the difference against `dump` through `index`. Names in
// drive form. Returns 0, 24 (a file cannot be opened; message 24 with its
// path) or 26 (the first line cannot be written; message 26).
int snp_registry_snapshot(std::string_view output, std::string_view index, std::string_view dump);

// The pre pass's step: "PREREG" and "PREKEY" in the work directory.
int snp_registry_pre(const SnpPass& pass);
// The post pass's step: "DELTAREG" in the install directory from the work
// directory's "PREKEY" and "PREREG", which are deleted after a success.
int snp_registry_post(const SnpPass& pass);

// The ";"-separated components of `current` that `stored` does not hold,
// each written ";" + component (all of `current` when `stored` is empty).
std::string snp_new_path_parts(std::string_view current, std::string_view stored);

// The import of a registry difference file ("DELTAREG") into the machine's
// registry.
//
// Format (text, lines of at most 511 characters):
//   REGEDIT                         optional first line
//   [HKEY_LOCAL_MACHINE\<key>]      a key line (or one of the other roots)
//   NAME=TYPE=LENGTH                a value header ("@": the default value),
//   <data>                          then its data line by type: 1, 2 the
//                                   string; 4, 5 "0x" and 8 hex digits; 7
//                                   pieces "0x"+4 hex digits+that many
//                                   characters; others two hex digits a byte
//   <empty line>                    ends the key
// A string of LENGTH 0 has no data line (the header holds its empty data).
// The PATH value of the Environment keys is joined: the new data follows
// the old.
#pragma once
#include <string>

// Imports the file at the host path: 0, or 67 when it cannot be opened
// (message 24). A key or value that cannot be read ends only that key.
int upd_import_registry(const std::string& host_path, const std::string& shown_name);

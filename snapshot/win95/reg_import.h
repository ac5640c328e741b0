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
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A value header line, "NAME=TYPE=LENGTH" ("@" gives the name "").
struct RegRecordHeader {
  std::string name;
  uint32_t type = 0, length = 0;
};
std::optional<RegRecordHeader> reg_record_header(const std::string& line);
// The bytes of a data line of `type` (a string gets its zero byte back; a
// multi-string its zero bytes and the list's end); nullopt when the line
// is not of that form.
std::optional<std::vector<uint8_t>> reg_record_data(uint32_t type, const std::string& line);

// Imports the file at the host path: 0, or 67 when it cannot be opened
// (message 24). A key or value that cannot be read ends only that key.
int upd_import_registry(const std::string& host_path, const std::string& shown_name);

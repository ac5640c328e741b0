// The machine's registry: hives of keys and typed values, kept as one file
// per hive under `$kvxcfg/.platform/registry/` (settings_file.h).
//
// A key path is a row of key names separated by backslashes, relative to the
// hive ("SOFTWARE\Microsoft\Windows"); empty levels (a leading or trailing
// backslash) are ignored. Key and value names are compared ignoring the
// case of ASCII letters and kept as first written. Subkeys and values are
// listed in the order they were created. The value named "" is the key's
// default value.
//
// Every change reads the hive, changes it and replaces the file under the
// hive's lock, so changes by several processes never lose one another; a
// read takes no lock (a replace is atomic). A hive file that cannot be parsed
// gives EBADMSG (the line is written to standard error) and is not changed.
//
// HKLM holds from its creation on (before its file exists) what the first
// platform puts there when it is installed and the snapshot tools read:
//   SYSTEM\CurrentControlSet\Control\Session Manager\Memory Management
//     "PagingFiles" (multi-string): each swap area of the host that a drive
//     holds, "<drive-form file> <MB> <MB>";
//   SOFTWARE\Microsoft\Windows NT\CurrentVersion\ProfileList: a subkey per
//     account of /etc/passwd whose home directory exists on a drive, named
//     by its number, "ProfileImagePath" (expandable string) the directory.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// The hive of HKEY_LOCAL_MACHINE.
inline constexpr std::string_view kHiveLocalMachine = "HKLM";
// The other roots a registry difference file names.
inline constexpr std::string_view kHiveClassesRoot = "HKCR";
inline constexpr std::string_view kHiveCurrentUser = "HKCU";
inline constexpr std::string_view kHiveUsers = "HKU";

// Value types (the numbers the stored data and the callers use).
enum RegType : uint32_t {
  kRegSz = 1,
  kRegExpandSz = 2,
  kRegBinary = 3,
  kRegDword = 4,
  kRegDwordBigEndian = 5,
  kRegMultiSz = 7,
};

struct RegValue {
  std::string name;
  uint32_t type = kRegSz;
  std::vector<uint8_t> data;
};

// Creates the key and every missing level above it; `created` (optional)
// tells whether the key itself is new. Returns 0, EINVAL (bad hive or key
// name), EBADMSG, or errno.
int reg_create_key(std::string_view hive, std::string_view key, bool* created = nullptr);
// 0 when the key exists, ENOENT when not.
int reg_open_key(std::string_view hive, std::string_view key);

// Sets a value of an existing key (ENOENT when the key is missing).
int reg_set_value(std::string_view hive, std::string_view key, std::string_view name, uint32_t type,
                  std::span<const uint8_t> data);
// A string value (kRegSz): the text and its terminating zero byte.
int reg_set_string(std::string_view hive, std::string_view key, std::string_view name, std::string_view text);

// Reads a value: 0, ENOENT (no such key or value), EBADMSG, or errno.
int reg_query_value(std::string_view hive, std::string_view key, std::string_view name, RegValue& value);
// The text of a string value, up to its first zero byte; EINVAL when the
// value is not of a string type.
int reg_query_string(std::string_view hive, std::string_view key, std::string_view name, std::string& text);

// Deletes the key with its subkeys and values: 0, ENOENT (no such key),
// EINVAL (no key named), EBADMSG, or errno.
int reg_delete_key(std::string_view hive, std::string_view key);

// The names of the subkeys, and the values, of a key in creation order.
int reg_enum_keys(std::string_view hive, std::string_view key, std::vector<std::string>& names);
int reg_enum_values(std::string_view hive, std::string_view key, std::vector<RegValue>& values);

}  // namespace plat

// Profile (INI) files: WIN.INI and the other INI files of the machine's
// Windows directory, `$kvxcfg/.platform/windows/`.
//
// An INI file is lines of text: "[section]" starts a section, "key=value"
// sets a key of the section above it, other lines (comments starting with
// ';', blank lines) are kept as they are. Section and key names are compared
// ignoring the case of ASCII letters; blanks around names and values are
// dropped. A write changes only the line of its key (or adds the key at the
// end of its section, or the section at the end of the file) and replaces
// the file under its lock (settings_file.h).
#pragma once
#include <string>
#include <string_view>

namespace plat {

// The machine's Windows directory and its WIN.INI; empty when there is no
// installation.
std::string windows_dir();
std::string win_ini_path();

// The value of `key` in `section`: 0, ENOENT (no such file, section or key),
// or errno.
int profile_get(const std::string& path, std::string_view section, std::string_view key, std::string& value);

// The same lookup in the text of a profile file already read: 0 or ENOENT.
int profile_find(std::string_view text, std::string_view section, std::string_view key, std::string& value);
// Sets `key` in `section` to `value`, creating the file, section or key as
// needed. EINVAL for a name or value that cannot be written as one line
// (a line break, '=' or ']' in a name). Returns 0 or errno.
int profile_set(const std::string& path, std::string_view section, std::string_view key, std::string_view value);
// Removes every line of `section` (each time it stands in the file), its
// header included; other lines stay. A missing file or section is no error.
// Returns 0 or errno.
int profile_delete_section(const std::string& path, std::string_view section);

}  // namespace plat

// The machine as the system's code sees it: the settings of the
// installation's `platform.ini` and the operating-system version word.
//
// `$kvxcfg/.platform/platform.ini` describes the machine that the
// installation stands for, in INI form:
//
//   ; the machine's operating system: NT (the default), NT 3.51, 95 or 3.1
//   [system]
//   windows = 95
//   ; the directory each drive letter of names from other platforms stands for
//   [drives]
//   C = /
//   D = /srv/data
//   ; what kind of drive a letter is: removable, fixed (the default) or remote
//   D type = remote
//   ; the Windows and system directories and the DOS level, names in drive
//   ; form (drive_path.h); without them the Windows directory is
//   ; `.platform/windows/`
//   windir = C:\WINDOWS          (in [system])
//   sysdir = C:\WINDOWS\SYSTEM
//   doslevel = 6
//   ; the shell's special folders, in drive form
//   [folders]
//   DESKTOP = C:\WINDOWS\DESKTOP
//
// Sections and keys are compared ignoring case; blanks around names and
// values are dropped; lines starting with ';' or '#' are comments. A missing
// file or key means the default.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plat {

// The value of `key` in `section` of platform.ini; nullopt when the file,
// the section or the key is absent (or there is no installation).
std::optional<std::string> platform_setting(std::string_view section, std::string_view key);

// A count of seconds that `key` of `section` sets: a whole number from 1 to
// 86400; `fallback` when the key is absent, and when its value is no such
// count (then with a line on standard error).
int32_t setting_seconds(std::string_view section, std::string_view key, int32_t fallback);

// A switch that `key` of `section` sets: "yes" or "no" (either case);
// `fallback` when the key is absent, and when its value is neither (then
// with a line on standard error).
bool setting_yes(std::string_view section, std::string_view key, bool fallback);

// `[gui] time scale`: the factor (above 0, at most 1000) by which the test
// build multiplies the GUI's own intervals; 1 when absent, and when the
// value is no such factor (then with a line on standard error).
double gui_time_scale();

// The version word of the machine, as the system's first platform gives it:
// bits 0-7 the major version, 8-15 the minor version, bit 31 set on the
// Windows 95 and Windows 3.1 families, clear on Windows NT.
inline constexpr uint32_t kVersionWordNt = 0x05650004;   // NT 4.0, build 1381
inline constexpr uint32_t kVersionWord95 = 0xC3B60004;   // 95 (4.0), build 950
inline constexpr uint32_t kVersionWord31 = 0x80000A03;   // 3.1 with its 32-bit extension
inline constexpr uint32_t kVersionWordNt351 = 0x04213303;  // NT 3.51, build 1057: Program Manager's desktop

// Sets `word` from the "windows" key of [system]: 0, or EINVAL when the key
// names no known platform (`word` is then the NT default).
int os_version_word(uint32_t& word);

// The directory that drive `letter` (A to Z, either case) stands for: the
// value of its key in [drives], which must be an absolute path. Drive C is
// "/" when the table does not name it. nullopt for a drive the table does
// not map, a value that is not absolute, or a character that is no letter.
std::optional<std::string> drive_root(char letter);

// What kind of drive `letter` is: none for a drive drive_root does not map;
// else its "<letter> type" key of [drives], fixed when absent, and when the
// value names no kind (then with a line on standard error).
enum class DriveType : uint8_t { none, removable, fixed, remote };
DriveType drive_type(char letter);

// The Windows and system directories as platform.ini names them, in drive
// form ([system] windir, sysdir); nullopt when it does not. Without sysdir
// the system directory is "SYSTEM" below the Windows directory.
std::optional<std::string> windows_dir_name();
std::optional<std::string> system_dir_name();

// The DOS level: [system] doslevel, else bits 24 to 31 of the version word.
int dos_level();

// A special folder of the shell in drive form ([folders], by the names
// COMSTARTMNU, COMDESKTOP, STARTMNU, DESKTOP); nullopt when not named.
std::optional<std::string> special_folder(std::string_view name);

}  // namespace plat

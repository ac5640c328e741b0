// Names in the form of the system's first platform ("C:\WINDOWS\WIN.INI")
// and the host paths they stand for, through the drive table of
// platform.ini (sysinfo.h, `drive_root`).
//
// To the host: the drive letter picks the root; the rest is split at '\'
// and '/', "." levels are dropped and ".." goes up one level but never
// above the drive's root (such a name maps to nothing). Each level that
// exists on the host is taken as the host spells it when it differs only
// in the case of ASCII letters (the first platform's names are case-blind);
// the levels that do not exist are kept as written.
//
// Back from the host: the drive whose root is the longest leading part of
// the path (whole levels) gives the letter; the rest follows with '\'.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace plat {

// The host path of a drive-form name ("X:" followed by '\', '/' or
// nothing). nullopt: not in drive form, a drive the table does not map, or
// a ".." above the root.
std::optional<std::string> drive_to_host(std::string_view name);

// The drive form of an absolute host path; nullopt when no mapped drive
// holds it.
std::optional<std::string> host_to_drive(std::string_view path);

}  // namespace plat

// The snapshot tools' files: every name they handle is in drive form
// ("C:\WINDOWS\WIN.INI") and reaches the disk only through the drive table
// of the machine (platform/drive_path.h). A name without a drive is taken
// below the current directory's drive form; ".." never leaves a drive's
// root.
#pragma once
#include <dirent.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/shell.h"

// The host path of a name, or nullopt when no mapped drive holds it.
std::optional<std::string> snp_host_path(std::string_view name);

// The display name of `item` in `folder` with the name flags, as a path cut
// to 259 characters (a path of 260 with its end): a wide name is converted
// to the ANSI code page (a character it lacks becomes '?'), a name at an
// offset into the item or an inline text is copied. 0, or 23 after logging
// message 23 with the folder's result (another form: the form).
inline constexpr size_t kSnpPathChars = 260;
int snp_display_name(const plat::shell::ShellFolder& folder, std::string_view item, uint32_t flags,
                     std::string& path);

// Copies a file whole through the durable replace (the destination is its
// old content or the new, never cut), keeping the source's last-write time. `overwrite` 0: an existing
// destination stays and that is no error. Returns 0, or 26 after logging
// message 26 with the destination.
int snp_copy_file(std::string_view source, std::string_view destination, int overwrite);

// Writes `content` as the whole file through the durable replace: 0 or errno.
int snp_replace_file(std::string_view name, std::string_view content);

// The path below `base` with a drive part of `path` turned into a directory
// named by its letter (D:\APP below C:\WRK gives C:\WRK\D\APP); cut to `max`.
std::string snp_join_path(std::string_view base, std::string_view path, size_t max = 260);

// `path` with the part before its last backslash replaced by `dir` (an
// empty `dir`, or a path without backslash, leaves it as it is).
std::string snp_replace_dir(std::string_view dir, std::string_view path);

// A scan of a directory's entries (names cut to `length`): open gives 0 or
// 44 (logged with the pattern); next gives 0 with a name, 800 at the end.
struct SnpDirScan {
  DIR* dir = nullptr;
};
int snp_dir_open(std::string_view directory, SnpDirScan& scan);
int snp_dir_next(SnpDirScan& scan, std::string& name, size_t length = 260);
void snp_dir_close(SnpDirScan& scan);

// Walks `dir` (drive form) for the entries matching name.ext (wildcards
// '*' and '?', without regard to case): `enter` on the directory, `file` on
// each file (directory, backslash, name), then the subdirectories (mode 15
// with every callback, 14 with the file callback alone), then `leave`.
// Returns 0, the enter callback's result, or the leave callback's plus 1000
// (without a match, the leave callback's result as it is).
inline constexpr int kSnpWalkAll = 15, kSnpWalkFiles = 14;
using SnpWalkCall = std::function<int(const std::string&)>;
int snp_walk_dir(const std::string& dir, std::string_view name_pattern, std::string_view ext_pattern, int mode,
                 const SnpWalkCall& enter, const SnpWalkCall& file, const SnpWalkCall& leave);

// The entries of the host directory `host` whose name.ext matches the
// patterns ("." and ".." among them), each with what it is itself: a
// symbolic link is a link, never what it points to. nullopt (errno set)
// when the directory cannot be read, or is itself a link and
// `through_link` is false.
enum class SnpEntryKind { file, directory, link };
struct SnpEntry {
  std::string name;
  SnpEntryKind kind;
};
std::optional<std::vector<SnpEntry>> snp_list_entries(const std::string& host, std::string_view name,
                                                      std::string_view ext, bool through_link = false);

// Deletes a file of the host, made writable first, or a link itself (never
// what it points to): 0 or errno.
int snp_delete_host_file(const std::string& host);

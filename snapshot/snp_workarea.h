// The pass state of the two snapshot passes: the product directory with its
// work ("WRK") and install ("INST") directories, the target drive, the
// Windows directory, the path variables, and the configuration file's
// monitored files and exclusions.
//
// Configuration file (default "SHTBX.INI"), text lines:
//   "[FILESTOEXCLUDEINWINDOWSNT]"   paths left out of the file-system
//                                   difference (the post pass)
//   "[FILESTOMONITORINWINDOWSNT]"   files copied by the pre pass and
//                                   compared by the post pass
//   "[<other>]"                     a section whose lines are ignored
//   entry line                      a path or pattern ('*', '?'), path
//                                   variables allowed; '#' starts a comment
// Section names are compared without regard to case and without the blanks
// and tabs inside the brackets; lines before the first section are ignored.
//
// Every name is in drive form ("C:\QLON\WRK"); the product directory is the
// first directory holding "SYSLEVEL.SVC", else "SYSLEVEL.SAC", of the
// current directory and then of each host directory of PATH that a drive
// holds.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "snapshot/snp_listing.h"

inline constexpr int kSnpPostPass = 28, kSnpPrePass = 30;
// Work directories: 8 empties the work directory, 10 the install directory;
// 9 and 11 keep them.
inline constexpr int kSnpClearWork = 8, kSnpKeepWork = 9, kSnpClearInstall = 10, kSnpKeepInstall = 11;

// One entry of the monitoring section: its text and the directory, name
// and extension parts the walk takes ("*" and "*" for a directory).
struct SnpMonitored {
  std::string text, dir, name, ext;
};

// What the option reader hands a pass (snp_options.h).
struct SnpPassOptions {
  char drive_letter = 'C';
  bool share = false;
  std::string level, version, name, ini, profile;
  int pass = kSnpPrePass;
};

struct SnpPass {
  int pass = kSnpPrePass;
  std::string target_drive;  // "C:"
  char boot_letter = 'C';
  std::string product_dir, work_dir, install_dir, windows_dir, config_path;
  std::string name, level, version, profile;  // the post pass's options
  bool share = false;
  std::vector<SnpMonitored> monitored;    // in the section's order
  std::vector<SnpExclusion> exclusions;   // the post pass's, in the order added
  std::string file_tree, dir_tree;        // "FILETREE", "DIRTREE" of the work directory
};

// Sets the pass up (product directory, configuration file, drive, path
// variables, Windows directory, monitored list; the exclusions with the
// machine's own for the post pass). Returns 0 or the failure's code, each
// logged: 19 (no level file), 21 (the configuration file cannot be opened),
// 22 (a section line without "]"), 24 (a marker file cannot be made), 25
// (no Windows directory), an error plus 1000 (the target drive), or the
// registry's error of the machine's exclusions.
int snp_pass_setup(const SnpPassOptions& options, SnpPass& pass);

// Creates the work and install directories, emptying the work directory
// when `clear_work` is 8 and the install directory when `clear_install` is
// 10 (every file below them; the directories stay). 0 or an error plus 1000.
int snp_work_dirs(const SnpPass& pass, int clear_work, int clear_install);

// Deletes every file below the host directory `host`, made writable first,
// walking every subdirectory; a symbolic link is deleted itself, never
// followed. A file that cannot be deleted ends the deletion of the others
// of its directory; the subdirectories are still emptied.
void snp_delete_files_below(const std::string& host);

// Adds a pattern (one trailing backslash dropped): a name without '*' and
// '?' that is a directory or nothing adds the directory's two patterns,
// anything else itself.
void snp_exclusion_add(SnpPass& pass, std::string_view pattern);

// Calls `visit` for each monitored entry, the section's last line first; a
// result other than 0 ends the visit and is returned.
int snp_monitored_visit(const SnpPass& pass, const std::function<int(const SnpMonitored&)>& visit);

// The file-system snapshot: a listing of every entry below a root, and the
// merge of two listings into the list of files that were added or changed.
//
// Listing ("filesys.1st", "filesys.2nd"), one line per entry:
//   "<depth> <signature> <name>\n"
//   depth      decimal: 0 the root line, 1 the root's entries, +1 a level
//   signature  five unsigned decimals run together: the attribute word
//              (platform/file_attr.h), the low and high halves of the
//              last-write time (100 ns since 1601), the low and high halves
//              of the size; compared only as a whole text
//   name       the entry's name, up to the line end; the root line has the
//              signature "00000" and the root in lower case
// Invariants:
//   1. A directory's entries follow its own line at once, sorted by name in
//      byte order, and each subdirectory's line is followed by its whole
//      content (pre-order); "." and ".." are not listed.
//   2. Entries are described with lstat: a symbolic link is an entry of its
//      own and never followed.
//   3. A name holding a line end is not listed (it would split its line):
//      message 23, then its path, are logged and the listing goes on.
//   4. Below a root that is the host's "/", /proc, /sys, /dev and /run are
//      listed but never walked.
//
// Difference list ("filesys.dif"): one full path (drive form) per line, for
// each file that exists, is no directory, and was added or modified.
//
// Exclusions: a path pattern matched by the tools' matcher ('*' moves to the
// next dot, '?' takes one character, letters without regard to case), or a
// directory's pair of patterns "<dir>\*" and "<dir>\*.*", which together
// cover every path below the directory whatever dots its rest holds. A
// pattern "*\<name>" whose name holds no wildcard, such as the users' hive
// files "*\ntuser.dat", covers the files of that name in any directory
// and nothing else: through the matcher it would cover every file whose
// extension is the name's, and leave those files out of every package.
#pragma once
#include <string>
#include <string_view>
#include <vector>

struct SnpPass;

struct SnpExclusion {
  std::string pattern;
  bool below_directory = false;  // one of a directory's two patterns
};

// The matcher: true when `path` and `pattern` match (either may hold '*'
// and '?').
bool snp_match(std::string_view path, std::string_view pattern);
// True when any exclusion covers `path`.
bool snp_excluded(std::string_view path, const std::vector<SnpExclusion>& exclusions);

// Writes the root line and the listing of the tree of `root` (drive form)
// to `listing`, created or, with `append`, extended. Returns 0, 24 (the
// listing cannot be opened; message 24 with its path) or 23 (a directory
// cannot be read; message 23 with the system error).
int snp_listing_write(std::string_view root, std::string_view listing, bool append);

// Merges two listings into the difference list, leaving out what the
// exclusions cover; every entry found added, removed or modified is logged
// (message 3: the kind, a tab and the full path). Returns 0, 24 (a file
// cannot be opened; message 24 with its path) or 28 (a line of a listing
// cannot be read; message 28 with its path).
int snp_listing_compare(std::string_view first, std::string_view second, std::string_view difference,
                        const std::vector<SnpExclusion>& exclusions);

// Appends `full_path` to the difference list as the merge does for an
// added file: logged, and listed when it exists and is no directory.
// Returns 0 or 24.
int snp_difference_add(std::string_view difference, std::string_view full_path);

// The pass's listing into `listing` (a name in the work directory): the
// target drive, then the Windows directory when it lies on another drive,
// each logged (message 0). 0, 24 or 23 as above.
int snp_listing_of_pass(const SnpPass& pass, std::string_view listing);
// The pass's difference: "filesys.1st" merged with "filesys.2nd" into
// "filesys.dif" in the work directory, without the pass's exclusions.
int snp_difference_of_pass(const SnpPass& pass);

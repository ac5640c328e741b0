// Directories, name matching and paths.
//
// On this system '/' separates path levels and an absolute path is fully
// qualified. The Windows forms of these operations map as follows:
//  - the backslash separator is '/';
//  - a drive letter inside an object name ("C:\dir\file" joined to a base)
//    has no POSIX counterpart: an absolute object name joined to a base is
//    placed under the base ("/bk" + "/dir/file" -> "/bk/dir/file"); a colon
//    is an ordinary character of a name;
//  - the root of the current drive is "/" (co_get_dflt_path), "fully
//    qualified" means absolute (co_check_fname), the free space of a drive
//    is that of the file system holding the path (co_disk_space);
//  - the platform's wildcards are '*' (any run, also none) and '?' (one
//    character) in the last component, "*.*" matching every name; names are
//    compared with their case, as the file systems here do;
//  - listings give "." and ".." first, then the other names in byte order.
//
// Names built from outside input stay under their root: co_build_objname
// drops the "." and ".." levels of the name it appends (a ".." never climbs
// above the base), and co_check_beneath tells whether a path, its links
// followed, still lies under a root.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mora/co/task.h"

struct CO_DIR;  // a directory listing (opaque)

// A match list: the first node holds the pattern's directory followed by
// '/', each further node one matching name.
struct CO_MATCH {
  CO_MATCH* next;
  char name[256];
};

// Listings. co_opendir: 0, X'2105', X'2107' (handle null on failure).
uint16_t co_opendir(CO_CTX ctx, const char* path, CO_DIR** handle, uint16_t log);
// The next entry name (cut to length - 1): 0, X'2007' at the end, or X'2107'.
uint16_t co_readdir(CO_CTX ctx, CO_DIR** handle, char* name, uint16_t length);
// Closes and frees a listing of this task; always 0.
uint16_t co_closedir(CO_CTX ctx, CO_DIR** handle);
// The path under which a listing of this task was opened; 0 or X'2101'.
uint16_t co_get_dirname(CO_CTX ctx, CO_DIR* handle, char* name_out);

uint16_t co_mkdir(CO_CTX ctx, const char* path);
uint16_t co_rmdir(CO_CTX ctx, const char* path);

// Wildcard matching: 0 (count 0 and no handle when nothing matches) or 297.
// The 16-bit count stops at 32767 for a longer list (the list is whole);
// callers that need the real count take the second form.
uint16_t co_start_match(CO_CTX ctx, const char* pattern, int16_t* count, CO_MATCH** handle);
uint16_t co_start_match(CO_CTX ctx, const char* pattern, size_t* count, CO_MATCH** handle);
// The directory and the next matching name joined; 0 or 320 at the end.
uint16_t co_next_match(CO_CTX ctx, CO_MATCH* handle, char* name, uint16_t length);
uint16_t co_close_match(CO_CTX ctx, CO_MATCH* handle);

// Paths.
void co_build_objname(CO_CTX ctx, char* base, const char* name, char* destination, uint16_t length);
void co_get_parentobj(CO_CTX ctx, char* path, char* destination);
void co_get_dflt_path(CO_CTX ctx, char* path);
uint16_t co_check_fname(CO_CTX ctx, const char* name);
uint16_t co_validate_fn_case(CO_CTX ctx, const char* name);
uint16_t co_qualify_fnam(CO_CTX ctx, char* name);
// The free bytes (capped at 0xFFFFFFFF) of the file system that holds
// `path` or its nearest existing parent; `second` is set to 0. In the test
// build the environment value KVX_DISK_FREE_BYTES (decimal) lowers what is
// reported to at most that many bytes, so that tests can run a process out
// of space.
uint16_t co_disk_space(CO_CTX ctx, char* path, uint32_t* free_bytes, uint32_t* second);
// The same, uncapped: the free bytes in 64 bits (lowered by
// KVX_DISK_FREE_BYTES as above). 0 or X'2107'.
uint16_t co_disk_space64(CO_CTX ctx, const char* path, uint64_t* free_bytes);
uint16_t co_full_path(CO_CTX ctx, char* name);
// 0 when `path`, every link of its existing part followed, lies under
// `root` (itself resolved); X'2103' (logged KVXDB016W) when it leaves it.
uint16_t co_check_beneath(CO_CTX ctx, const char* root, const char* path);
// Whether the absolute `name` lies inside one of `dirs` (an empty or
// relative one names no place): its lexical form (".", ".." and empty
// levels resolved) under the directory's, and the name, every link of its
// existing part followed, still beneath it (co_check_beneath). Only a name
// whose lexical form is inside reaches that check and its warning.
bool co_inside_dirs(CO_CTX ctx, const char* name, const std::vector<std::string>& dirs);

// Text database files: names, reads through the keyword parser, atomic
// writes, deletes, sorted listings and the recovery of interrupted writes
// (file layout, write recipe and crash story in db_textfile.h).
//
// Durability recipe of put_unparsed, in this order:
//   1. text-files-consistent flag 0 (group 0 only);
//   2. temporary file: write all, close;
//   3. the platform's durable replace: flush the temporary file, rename it
//      over the target, flush the target's directory;
//   4. flag 1 (group 0 only).
// A failure before the rename removes the temporary file and leaves the
// target as it was; the flag then stays 0 and the next attach of group 0
// checks the temporary directory. The recovery puts a temporary file in
// place through the same replace, but never removes it when that fails.
//
// Locks: the caller holds the semaphore of the record type's group.
#include "mora/db/db_textfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "mora/co/cfg.h"
#include "mora/co/dir.h"
#include "mora/co/file.h"
#include "mora/co/fileattr.h"
#include "mora/co/ident.h"
#include "mora/co/log.h"
#include "mora/co/msg/db_text.h"
#include "mora/co/trace.h"
#include "mora/db/db_api.h"
#include "mora/db/kvxdb.h"
#include "platform/file_replace.h"

namespace {

// Size every path buffer passed to get_filename needs: that function takes no length from its
// caller and lets co_build_objname fill up to this many bytes.
constexpr uint16_t kPathLen = 256;
constexpr uint32_t kTempOpen = CO_O_WRONLY | CO_O_CREAT | CO_O_TRUNC | CO_O_DENYWR | CO_O_QUIET;
// The largest length a uint16_t holds, because co_read and co_write count in 16 bits.
constexpr uint16_t kChunk = 65535;

// Tests the level first, so a message is formatted only while its trace level is on; the callers'
// arguments are evaluated either way.
void trace(CO_CTX ctx, uint16_t level, const char* fn, const char* format, auto... args) {
  if (co_trc_test(ctx, level, TRC_DB)) co_trc2(ctx, level, TRC_DB, fn, format, args...);
}

// The semaphore group the task holds now (0 when it never attached).
uint16_t task_group(CO_CTX ctx) {
  // put_unparsed puts this number into the temporary file's name and refresh_parsed hands it to
  // co_db_get_name to pick out its own files, so both have to obtain it here.
  DBR_TCB* tcb = db_tcb(ctx);
  return tcb ? tcb->sem_index : DB_GROUP_FILE;
}

// Sets the text-files-consistent flag when the task writes for group 0.
void set_consistent(CO_CTX ctx, uint16_t value) {
  // Does nothing for a task of another group or one without a control block, so put_unparsed can
  // call it unconditionally.
  DBR_TCB* tcb = db_tcb(ctx);
  if (tcb && tcb->cntl && tcb->sem_index == DB_GROUP_FILE) tcb->cntl->text_consistent = value;
}

// A key that fills all 16 bytes has no terminator, hence the bounded length. The view points into
// the caller's key and is valid only as long as that storage is unchanged.
std::string_view key_text(const void* key) {
  const char* k = static_cast<const char*>(key);
  return {k, strnlen(k, kTextKeyLen)};
}

// A key names exactly one file of its directory.
bool key_is_file_name(std::string_view key) {
  if (key == "." || key == "..") return false;
  // The cast matters where char is signed: a byte such as 0xE9 would be negative, compare below
  // 0x20 and be refused as a control character.
  return std::none_of(key.begin(), key.end(), [](char c) {
    return c == '/' || c == '?' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
  });
}

// Writes in pieces of at most kChunk: 100000 bytes go out as 65535 and then 34465. A return of 0
// from co_write is taken to mean the whole piece was written; empty text writes nothing and
// succeeds.
uint16_t write_all(CO_CTX ctx, int32_t handle, std::string_view text) {
  while (!text.empty()) {
    // The minimum is taken as size_t before narrowing. Narrowing 65536 first would give 0, and the
    // loop would never advance.
    auto n = static_cast<uint16_t>(std::min<size_t>(text.size(), kChunk));
    uint16_t rc = co_write(ctx, handle, text.data(), n);
    if (rc != 0) return rc;
    text.remove_prefix(n);
  }
  return 0;
}

// Creates the directory that holds `path` when it is missing (the first
// connection creates "snadscon"). Asked of the file system, not through an
// open: opening a directory as a file logs that it is one.
void make_parent(CO_CTX ctx, const char* path) {
  std::string dir(path);
  // Cuts the path at its last '/'; a path without one leaves an empty string, and no directory is
  // created. The result of co_mkdir is not reported, so a directory that is still missing shows up
  // as a failure of the replace that follows.
  dir.resize(dir.rfind('/') == std::string::npos ? 0 : dir.rfind('/'));
  struct stat st;
  if (!dir.empty() && ::stat(dir.c_str(), &st) != 0 && errno == ENOENT) co_mkdir(ctx, dir.c_str());
}

// Opens the temporary file, creating its directory when it is missing.
uint16_t open_temp(CO_CTX ctx, co::FileHandle& file, const std::string& tmp) {
  // Any failure of the first open leads to the directory attempt and one retry. Only the retry's
  // code is returned, which also covers a co_mkdir that failed.
  if (co_open(ctx, tmp.c_str(), kTempOpen, file.out()) == 0) return 0;
  std::string dir = tmp.substr(0, tmp.rfind('/'));
  co_mkdir(ctx, dir.c_str());
  return co_open(ctx, tmp.c_str(), kTempOpen, file.out());
}

std::string temp_name(const char* path, uint16_t group, bool exists) {
  char tmp[1024];
  co_db_get_tmpnam(path, tmp, sizeof tmp, group, exists ? 1 : 0);
  return tmp;
}

// The temporary directory, without a trailing separator.
std::string temp_dir() { return co_cfg_dir() + "tmp"; }

// Names of the entries of a directory (not "." and ".."), directories left
// out when files_only is set.
uint16_t read_names(CO_CTX ctx, const std::string& dir, bool files_only, std::vector<std::string>& names) {
  constexpr char kFn[] = "list_dir";
  CO_DIR* listing = nullptr;
  trace(ctx, 1, kFn, "Dirname to open is %s", dir.c_str());
  uint16_t rc = co_opendir(ctx, dir.c_str(), &listing, 0);
  // The distinction matters to refresh_parsed, which answers DBE_NOT_FOUND by creating the
  // directory but passes DBE_IO_ERROR on.
  if (rc != 0) return rc == CO_RC_NOT_DIR ? DBE_NOT_FOUND : DBE_IO_ERROR;
  char entry[256];
  while ((rc = co_readdir(ctx, &listing, entry, sizeof entry)) == 0) {
    if (std::strcmp(entry, ".") == 0 || std::strcmp(entry, "..") == 0) continue;
    if (files_only) {
      std::string path = dir + "/" + entry;
      uint16_t len = 0;
      FILE_SUMMARY info{};
      uint16_t mrc = co_get_mod(ctx, path.c_str(), &len, nullptr, &info);
      // The call offers no attribute buffer (length 0, null pointer) and wants only the summary,
      // so "buffer too small" counts as success. Any other failure ends the whole listing.
      if (mrc != 0 && mrc != CO_RC_ATTR_BUF_SMALL) {
        co_closedir(ctx, &listing);
        return DBE_NOT_FOUND;
      }
      // Compares the file type bits of the POSIX mode: 040755 masks to 040000 and is skipped,
      // while 0100644 masks to 0100000 and is kept.
      if ((info.mode & 0170000) == 0040000) {
        trace(ctx, 1, kFn, "entry %s is a dir, skip it", entry);
        continue;
      }
    }
    names.emplace_back(entry);
  }
  co_closedir(ctx, &listing);
  // The loop ends on any nonzero code. End of list is the normal one; after another, the names
  // read so far stay in the vector, so callers check the code first.
  return rc == DBE_END_OF_LIST ? 0 : rc;
}

uint16_t parse_file(CO_CTX ctx, int32_t db_id, const char* path, const char* name, const KW_ROW* table,
                    void* record, uint32_t record_length) {
  std::string text;
  uint16_t rc = get_unparsed(ctx, path, text);
  if (rc != 0) return rc;
  return parse(ctx, db_id, name, table, text.data(), record, record_length);
}

}  // namespace

void text_printf(std::string& text, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  // The measuring pass consumes its argument list, so it works on a copy and leaves `args` for the
  // pass that writes.
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n > 0) {
    size_t at = text.size();
    // One byte more than the text, because vsnprintf also stores a terminator, which pop_back then
    // removes. Appending "abc" to 5 characters grows the string to 9 and ends at 8.
    text.resize(at + static_cast<size_t>(n) + 1);
    std::vsnprintf(text.data() + at, static_cast<size_t>(n) + 1, format, args);
    text.pop_back();
  }
  va_end(args);
}

// Checks the key before it builds any path, so a refused key leaves `path` untouched. Name
// "snadscon" with key "CONN1" gives db/snadscon/CONN1 below the base directory.
uint16_t get_filename(CO_CTX ctx, const char* name, char* path, uint32_t key_flag, const void* key) {
  CO_TRACE_FUNCTION(ctx);
  constexpr char kFn[] = "get_filename";
  std::string_view k = key_flag ? key_text(key) : std::string_view{};
  if (key_flag && k.empty()) return co_trc_fn_.quit(DBE_NOT_FOUND);
  if (key_flag && !key_is_file_name(k)) {
    co_log2(ctx, KVXDB053E, nullptr, CO_MSG_LOG, nullptr, "%s|%.*s|%.*s|", name, static_cast<int>(k.size()),
            k.data(), static_cast<int>(k.size()), k.data());
    return co_trc_fn_.quit(DBE_BAD_RECORD);
  }
  co_get_qlon_path(ctx, path, nullptr);
  trace(ctx, 1, kFn, "Base DIR is %s", path);
  if (std::strcmp(name, "qlon.cfg") != 0) co_build_objname(ctx, path, "db", nullptr, kPathLen);
  co_build_objname(ctx, path, name, nullptr, kPathLen);
  if (key_flag) {
    // Copied because the view may lack a terminator, which the path builder's C string needs.
    std::string level(k);
    trace(ctx, 1, kFn, "Key[0] is %s", level.c_str());
    co_build_objname(ctx, path, level.c_str(), nullptr, kPathLen);
  }
  trace(ctx, 1, kFn, "Returned filename is %s", path);
  return co_trc_fn_.ret(0);
}

// Tests by opening, so a file that is there but cannot be opened gives DBE_IO_ERROR instead of
// passing for missing. A missing directory on the way counts as a missing file.
uint16_t check_exists(CO_CTX ctx, const char* path) {
  CO_TRACE_FUNCTION(ctx);
  co::FileHandle file(ctx);
  uint16_t rc = co_open(ctx, path, CO_O_RDONLY | CO_O_QUIET, file.out());
  if (rc == CO_RC_FILE_NOT_FOUND || rc == CO_RC_NOT_DIR) return co_trc_fn_.ret(DBE_NOT_FOUND);
  if (rc != 0) return co_trc_fn_.ret(DBE_IO_ERROR);
  return co_trc_fn_.ret(file.close());
}

uint16_t get_unparsed(CO_CTX ctx, const char* path, std::string& text) {
  CO_TRACE_FUNCTION(ctx);
  text.clear();
  co::FileHandle file(ctx);
  uint16_t rc = co_open(ctx, path, CO_O_RDONLY | CO_O_QUIET, file.out());
  if (rc == CO_RC_FILE_NOT_FOUND || rc == CO_RC_NOT_DIR) return co_trc_fn_.ret(DBE_NOT_FOUND);
  if (rc != 0) return co_trc_fn_.ret(DBE_IO_ERROR);
  std::vector<char> chunk(kChunk);
  for (;;) {
    // `len` goes in as the buffer's capacity and comes back as the bytes read, so it is reset on
    // each pass; 0 bytes marks the end of the file.
    uint16_t len = kChunk;
    rc = co_read(ctx, file.get(), chunk.data(), &len);
    if (rc != 0) return co_trc_fn_.ret(rc);
    if (len == 0) break;
    text.append(chunk.data(), len);
  }
  // Ends the last line for the parser even when the file lacks a final newline; an empty file
  // becomes a single "\n".
  text += '\n';
  return co_trc_fn_.ret(file.close());
}

uint16_t put_unparsed(CO_CTX ctx, const char* path, const std::string& text) {
  CO_TRACE_FUNCTION(ctx);
  constexpr char kFn[] = "put_unparsed";
  uint16_t rc = check_exists(ctx, path);
  // Stops before the flag or a temporary file is touched when it is unclear whether the target
  // exists, since the temporary name must record that.
  if (rc != 0 && rc != DBE_NOT_FOUND) return co_trc_fn_.ret(rc);
  bool exists = rc == 0;
  trace(ctx, 1, kFn, "File already exists? %s", exists ? "yes" : "no");
  uint16_t group = task_group(ctx);
  std::string tmp = temp_name(path, group, exists);
  trace(ctx, 1, kFn, "Using sem_index %d", group);
  trace(ctx, 1, kFn, "Filename is %s; tmpname is %s", path, tmp.c_str());

  set_consistent(ctx, 0);
  // Declared before `file` and so destroyed after it: on an early failure the handle is closed
  // before the replace object cleans up the temporary file.
  plat::FileReplace replace(path, tmp);
  co::FileHandle file(ctx);
  rc = open_temp(ctx, file, tmp);
  if (rc == 0) {
    trace(ctx, 1, kFn, "Length to write is %lu", static_cast<unsigned long>(text.size()));
    rc = write_all(ctx, file.get(), text);
    // Closes even after a failed write, and before the rename. The close code counts only if the
    // write succeeded, so the first error is the one reported.
    uint16_t close_rc = file.close();
    if (rc == 0) rc = close_rc;
    trace(ctx, 1, kFn, "Closed tmpfile; rc is %x", rc);
    if (rc == 0) {
      make_parent(ctx, path);
      rc = co_commit_replace(ctx, replace);
    }
  }
  if (rc != 0) return co_trc_fn_.ret(rc);
  set_consistent(ctx, 1);
  // DBE_REPLACED is a success although it is nonzero; a caller that tests only for 0 would take an
  // overwrite for a failure.
  return co_trc_fn_.ret(exists ? DBE_REPLACED : 0);
}

uint16_t get_parsed(CO_CTX ctx, int32_t db_id, const char* name, uint32_t key_flag, const void* key,
                    uint32_t key_len, const KW_ROW* table, void* record, uint32_t record_length) {
  CO_TRACE_FUNCTION(ctx);
  char path[kPathLen];
  uint16_t rc = get_filename(ctx, name, path, key_flag, key);
  if (rc == 0) rc = check_exists(ctx, path);
  if (rc != 0 || record_length == 0) return co_trc_fn_.ret(rc);
  auto* rec = static_cast<uint8_t*>(record);
  // Clears what an earlier read left, so a field the parser does not set reads as zero. With a
  // 16-byte key and the 144-byte DB_SNADS_CONN, bytes 16 to 143 are cleared; the first 16 are
  // spared because the key may lie there.
  if (key_len < record_length) std::memset(rec + key_len, 0, record_length - key_len);
  std::string key_name;
  if (key_flag) {
    key_name = key_text(key);
    // When the caller's key is the record's own start, it is already in place. Otherwise the key
    // area is zeroed and filled, so "CONN1" in 16 bytes is followed by 11 NULs.
    if (rec != key) {
      trace(ctx, 2, "get_parsed", "Pointers to strcpy are not identical");
      size_t n = std::min(key_len, record_length);
      std::memset(rec, 0, n);
      std::memcpy(rec, key_name.data(), std::min(n, key_name.size()));
    }
  }
  return co_trc_fn_.ret(parse_file(ctx, db_id, path, key_name.c_str(), table, record, record_length));
}

uint16_t get_next_parsed(CO_CTX ctx, int32_t db_id, const char* dir, const void* list, uint16_t index,
                         uint32_t entry_len, uint32_t key_len, const KW_ROW* table, void* record,
                         uint32_t record_length) {
  CO_TRACE_FUNCTION(ctx);
  // One byte longer than the longest key and zeroed, so an entry that fills all 16 bytes is still
  // terminated.
  char key[kTextKeyLen + 1] = {};
  // The index counts from 0 and is not checked here: it must stay below the number of entries
  // actually copied, which can be less than the file count the listing returned.
  const char* entry = static_cast<const char*>(list) + static_cast<size_t>(entry_len) * index;
  std::memcpy(key, entry, std::min(entry_len, kTextKeyLen));
  return co_trc_fn_.ret(get_parsed(ctx, db_id, dir, 1, key, key_len, table, record, record_length));
}

uint16_t put_parsed(CO_CTX ctx, const char* name, uint32_t key_flag, const void* key, DB_UNPARSE writer,
                    const void* record, uint32_t record_length) {
  CO_TRACE_FUNCTION(ctx);
  std::string text;
  // The text is complete before the path is built or any file is touched. The returned length is
  // only traced; what gets written is the string itself.
  uint32_t written = writer(ctx, text, record, record_length);
  trace(ctx, 1, "put_parsed", "Length of external format record is %lu", static_cast<unsigned long>(written));
  char path[kPathLen];
  uint16_t rc = get_filename(ctx, name, path, key_flag, key);
  if (rc == 0) rc = put_unparsed(ctx, path, text);
  return co_trc_fn_.ret(rc);
}

uint16_t del_parsed(CO_CTX ctx, const char* dir, uint32_t key_flag, const void* key) {
  CO_TRACE_FUNCTION(ctx);
  char path[kPathLen];
  uint16_t rc = get_filename(ctx, dir, path, key_flag, key);
  // A delete is a single step, so it uses neither a temporary file nor the consistent flag.
  if (rc == 0) rc = co_remove(ctx, path, 0);
  if (rc == CO_RC_FILE_NOT_FOUND) rc = DBE_NOT_FOUND;
  return co_trc_fn_.ret(rc);
}

uint16_t start_list_parsed(CO_CTX ctx, const char* dir, uint32_t entry_len, void* list, uint32_t list_size,
                           uint16_t* count) {
  CO_TRACE_FUNCTION(ctx);
  char path[kPathLen];
  get_dirname(ctx, path, dir);
  uint16_t rc = start_list_dir(ctx, list, list_size, count, entry_len, path);
  trace(ctx, 1, "start_list_parsed", "Items returned is %hd", *count);
  return co_trc_fn_.ret(rc);
}

uint16_t start_list_dir(CO_CTX ctx, void* list, uint32_t list_size, uint16_t* count, uint32_t entry_len,
                        const char* dir_path) {
  CO_TRACE_FUNCTION(ctx);
  uint16_t copied = 0;
  uint16_t rc = list_dir(ctx, list, list_size, &copied, count, entry_len, dir_path);
  trace(ctx, 1, "start_list_dir", "Number of list entries returned is %lu", static_cast<unsigned long>(copied));
  // A list that is too short becomes a success if it holds anything. With 48 bytes, 16-byte
  // entries and 5 files, the result is 0, *count is 5 and three entries are filled, so the caller
  // must bound its loop by list_size / entry_len as well.
  if (rc == DBE_SMALL_LIST && copied > 0) rc = 0;
  return co_trc_fn_.ret(rc);
}

uint16_t list_dir(CO_CTX ctx, void* list, uint32_t list_size, uint16_t* copied, uint16_t* counted,
                  uint32_t entry_len, const char* dir_path) {
  CO_TRACE_FUNCTION(ctx);
  *copied = 0;
  *counted = 0;
  std::string dir(dir_path);
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  std::vector<std::string> names;
  uint16_t rc = read_names(ctx, dir, true, names);
  if (rc != 0) return co_trc_fn_.ret(rc);
  // Sorted before the cut to size, so a short list holds the first names in order and not
  // whichever the directory returned first.
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return std::strcoll(a.c_str(), b.c_str()) < 0; });
  *counted = static_cast<uint16_t>(std::min<size_t>(names.size(), UINT16_MAX));
  // An entry length of 0 asks only for the count; returning here also keeps the division below
  // from dividing by zero.
  if (entry_len == 0) return co_trc_fn_.ret(0);
  // A null list has no room: the result is then DBE_SMALL_LIST if there are files and 0 if there
  // are none.
  size_t room = list ? list_size / entry_len : 0;
  size_t n = std::min({names.size(), room, static_cast<size_t>(UINT16_MAX)});
  auto* area = static_cast<char*>(list);
  for (size_t i = 0; i < n; ++i) {
    char* entry = area + i * entry_len;
    std::memset(entry, 0, entry_len);
    // A name of entry_len bytes or more fills its entry without a terminator, so readers must
    // bound their access by entry_len.
    std::memcpy(entry, names[i].data(), std::min<size_t>(entry_len, names[i].size()));
  }
  *copied = static_cast<uint16_t>(n);
  if (n < names.size()) {
    trace(ctx, 1, "list_dir", "List too small");
    return co_trc_fn_.ret(DBE_SMALL_LIST);
  }
  return co_trc_fn_.ret(0);
}

uint16_t refresh_parsed(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  constexpr char kFn[] = "refresh_parsed";
  std::string dir = temp_dir();
  std::vector<std::string> names;
  uint16_t rc = read_names(ctx, dir, false, names);
  // Without the directory there is no interrupted write to recover. A failed creation is ignored,
  // since open_temp tries again at the next write.
  if (rc == DBE_NOT_FOUND) {
    co_mkdir(ctx, dir.c_str());
    return co_trc_fn_.ret(0);
  }
  if (rc != 0) return co_trc_fn_.ret(rc);
  uint16_t group = task_group(ctx);
  for (const std::string& entry : names) {
    trace(ctx, 1, kFn, "Temporary file %s found", entry.c_str());
    char target[1024];
    int exists = 0;
    // Any answer but 1 leaves the entry where it is, neither logged nor removed.
    if (co_db_get_name(target, sizeof target, entry.c_str(), group, &exists) != 1) continue;
    co_log2(ctx, KVXDB054I, nullptr, CO_MSG_LOG, nullptr, "%s", entry.c_str());
    std::string tmp = dir + "/" + entry;
    if (exists == 1 && check_exists(ctx, target) == DBE_NOT_FOUND) {
      plat::FileReplace replace(target, tmp);
      // With the target missing, this temporary file may be the only copy of the data, so a failed
      // rename must leave it for a later attach.
      replace.keep_temp_on_failure();
      rc = co_commit_replace(ctx, replace);
      trace(ctx, 1, kFn, "Renamed %s to %s, rc is %x", tmp.c_str(), target, rc);
    } else {
      rc = co_remove(ctx, tmp.c_str(), 1);
      trace(ctx, 1, kFn, "Removed %s, rc is %x", tmp.c_str(), rc);
    }
    // The first failure ends the recovery; entries not yet reached stay in the directory for the
    // next run.
    if (rc != 0) return co_trc_fn_.ret(rc);
  }
  return co_trc_fn_.ret(0);
}

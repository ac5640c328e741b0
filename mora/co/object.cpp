// Object operations (rules in object.h).
//
// Every file and listing goes through the file services, so it is recorded
// in the task while open and closed before the operation returns.
#include "mora/co/object.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "mora/co/co_rc.h"
#include "mora/co/codepage.h"
#include "mora/co/compress.h"
#include "mora/co/dir.h"
#include "mora/co/file.h"
#include "mora/co/fileattr.h"
#include "mora/co/log.h"
#include "mora/co/msg/file.h"
#include "mora/co/msg/object.h"
#include "mora/co/msg/text.h"
#include "mora/co/trace.h"

namespace {

constexpr uint16_t kCopyPiece = 65535;
constexpr uint16_t kBackup = 1;
constexpr uint16_t kRestore = 2;

bool is_link(const char* path) {
  struct stat st;
  return lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

// What a check finds at a path without reading a directory's entries (a
// check runs once per object extracted, beside thousands of siblings): a
// directory that a listing could open, nothing at all, or something the
// file open must examine.
enum class Probe { directory, nothing, other };

Probe probe(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? Probe::nothing : Probe::other;
  ::close(fd);
  return Probe::directory;
}

bool spared(const char* path, const char* except) { return except && *except && std::strcmp(path, except) == 0; }

uint16_t system_error(CO_CTX ctx, int err, const char* path, const char* op) {
  co_log2(ctx, KVXDB015E, nullptr, CO_MSG_LOG, nullptr, "%d|%s|%s", err, path, op);
  return err == ENOENT ? CO_RC_FILE_NOT_FOUND : DBE_IO_ERROR;
}

// Gives `to` the access and modification times of `from` to the
// nanosecond: a copy, and above all a restore, must give back the tree as
// it was. (The attribute buffer holds whole seconds only.)
uint16_t copy_times(CO_CTX ctx, const char* from, const char* to, int flags) {
  struct stat st {};
  if (fstatat(AT_FDCWD, from, &st, flags) != 0) return system_error(ctx, errno, from, "copy times");
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (utimensat(AT_FDCWD, to, times, flags) != 0) return system_error(ctx, errno, to, "copy times");
  return CO_OK;
}

// Reproduces the link at `source` as `destination` (which must not exist).
uint16_t copy_link(CO_CTX ctx, const char* source, const char* destination) {
  char target[4096];
  ssize_t n = readlink(source, target, sizeof target - 1);
  if (n < 0 || (target[n] = '\0', symlink(target, destination) != 0))
    return system_error(ctx, errno, n < 0 ? source : destination, "copy link");
  return copy_times(ctx, source, destination, AT_SYMLINK_NOFOLLOW);
}

uint16_t copy_attributes(CO_CTX ctx, const char* from, const char* to) {
  CO_TRACE_FUNCTION(ctx);
  uint16_t length = 0;
  uint16_t rc = co_get_mod(ctx, from, &length, nullptr, nullptr);
  if (rc != CO_OK && rc != CO_RC_ATTR_BUF_SMALL) return co_trc_fn_.ret(rc);
  mod_attr attrs;
  if ((rc = co_get_mod(ctx, from, &length, &attrs, nullptr)) != CO_OK) return co_trc_fn_.ret(rc);
  if ((rc = co_set_mod(ctx, to, length, &attrs)) != CO_OK) return co_trc_fn_.ret(rc);
  return co_trc_fn_.ret(copy_times(ctx, from, to, 0));
}

// Deletes a tree; `kept` is set when the except name spared something in it.
uint16_t delete_obj(CO_CTX ctx, const char* path, const char* except, bool& kept) {
  if (spared(path, except)) {
    co_trc2(ctx, 2, TRC_CO, "co_delete_obj", "Skipping reserved name or exceptfile %s", path);
    kept = true;
    return CO_OK;
  }
  if (is_link(path)) {
    if (unlink(path) != 0) {
      co_log2(ctx, KVXDB015E, nullptr, CO_MSG_LOG, nullptr, "%d|%s|%s", errno, path, "co_remove");
      return DBE_IO_ERROR;
    }
    return CO_OK;
  }
  uint16_t type = CO_OBJ_FILE;
  if (co_check_obj(ctx, path, &type) != CO_RC_FILE_EXISTS) {
    co_trc2(ctx, 2, TRC_CO, "co_delete_obj", "Object does not exist - quitting");
    return CO_OK;
  }
  if (type == CO_OBJ_FILE) return co_remove(ctx, path, 1);
  CO_DIR* dir = nullptr;
  if (uint16_t rc = co_opendir(ctx, path, &dir, 1); rc != CO_OK) return rc;
  bool kept_here = false;
  uint16_t rc;
  char name[256];
  while ((rc = co_readdir(ctx, &dir, name, sizeof name)) == CO_OK) {
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    char entry[512];
    co_build_objname(ctx, const_cast<char*>(path), name, entry, sizeof entry);
    if ((rc = delete_obj(ctx, entry, except, kept_here)) != CO_OK) break;
  }
  co_closedir(ctx, &dir);
  if (rc != DBE_END_OF_LIST) return rc;
  kept = kept || kept_here;
  if (kept_here) return CO_OK;  // the directory holds what was spared
  return co_rmdir(ctx, path);
}

// Clears the destination of the way when it is in the way; the result is
// only traced, the next step reports what is left.
void clear_destination(CO_CTX ctx, const char* destination, uint16_t source_type, bool always, const char* except) {
  if (is_link(destination)) {
    unlink(destination);
    return;
  }
  uint16_t dest_type = CO_OBJ_FILE;
  if (co_check_obj(ctx, destination, &dest_type) != CO_RC_FILE_EXISTS) return;
  if (always || dest_type != source_type) {
    uint16_t rc = co_delete_obj(ctx, destination, except);
    co_trc2(ctx, 2, TRC_CO, "clear_destination", "Result of deleting target object %s: %hx", destination, rc);
  }
}

uint16_t copy_file(CO_CTX ctx, const char* source, const char* destination) {
  int32_t src = -1, dst = -1;
  if (uint16_t rc = co_open(ctx, source, CO_O_RDONLY | CO_O_DENYWR, &src); rc != CO_OK) {
    co_log2(ctx, KVXCO012E, nullptr, CO_MSG_LOG, nullptr, "%s|%hu", source, rc);
    return rc;
  }
  if (uint16_t rc = co_open(ctx, destination, CO_O_RDWR | CO_O_CREAT | CO_O_TRUNC | CO_O_DENYWR, &dst);
      rc != CO_OK) {
    co_log2(ctx, KVXCO012E, nullptr, CO_MSG_LOG, nullptr, "%s|%hu", destination, rc);
    co_close(ctx, src);
    return rc;
  }
  uint16_t rc = co_copy_f_data(ctx, src, dst, 1, 0);
  co_close(ctx, src);
  const uint16_t close_rc = co_close_sync(ctx, dst);
  if (rc == CO_OK) rc = close_rc;
  if (rc != CO_OK) {
    co_trc2(ctx, 2, TRC_CO, "co_copy_obj", "Failed to transfer the file data from %s to %s: %hx", source,
            destination, rc);
    return rc;
  }
  return copy_attributes(ctx, source, destination);
}

uint16_t make_directory(CO_CTX ctx, const char* source, const char* destination) {
  uint16_t rc = co_mkdir(ctx, destination);
  if (rc != CO_OK && rc != CO_RC_FILE_EXISTS) {
    co_trc2(ctx, 2, TRC_CO, "make_directory", "Failed to make directory \"%s\", rc=%hx", destination, rc);
    return rc;
  }
  return copy_attributes(ctx, source, destination);
}

// `touched` tells whether the destination may have been changed.
uint16_t copy_backup_obj(CO_CTX ctx, uint16_t action, const char* source, const char* destination,
                         const char* except, bool& touched) {
  CO_TRACE_FUNCTION(ctx);
  touched = false;
  if (is_link(source)) {
    touched = true;
    clear_destination(ctx, destination, CO_OBJ_FILE, true, except);
    return co_trc_fn_.ret(copy_link(ctx, source, destination));
  }
  uint16_t type = CO_OBJ_FILE;
  if (co_check_obj(ctx, source, &type) != CO_RC_FILE_EXISTS) return co_trc_fn_.ret(CO_RC_FILE_NOT_FOUND);
  touched = true;
  uint16_t dest_type = CO_OBJ_FILE;
  bool dest_dir = co_check_obj(ctx, destination, &dest_type) == CO_RC_FILE_EXISTS && dest_type == CO_OBJ_DIR;
  clear_destination(ctx, destination, type, dest_dir, except);
  if (type == CO_OBJ_DIR) return co_trc_fn_.ret(make_directory(ctx, source, destination));
  dc_compress d{};
  d.kind = DC_COMP_NAMED;
  std::memcpy(d.name, DC_QLONLZW, sizeof DC_QLONLZW);
  d.ccsid = co_get_ccsid(ctx);
  uint16_t rc = co_de_compress(ctx, action, &d, source, destination, 0);
  if (rc == CO_RC_NOT_COMPRESSED) {
    co_trc2(ctx, 3, TRC_CO, __func__, "file not compressed!!");
    rc = CO_OK;
  }
  if (rc != CO_OK) {
    co_trc2(ctx, 2, TRC_CO, __func__, "Failed to compress to %s: %hx", destination, rc);
    return co_trc_fn_.ret(rc);
  }
  return co_trc_fn_.ret(copy_attributes(ctx, source, destination));
}

}  // namespace

uint16_t co_check_obj(CO_CTX ctx, const char* path, uint16_t* type) {
  CO_TRACE_FUNCTION(ctx);
  const Probe found = probe(path);
  *type = found == Probe::directory ? CO_OBJ_DIR : CO_OBJ_FILE;
  if (found == Probe::directory) return co_trc_fn_.ret(CO_RC_FILE_EXISTS);
  if (found == Probe::nothing) return co_trc_fn_.ret(CO_OK);
  int32_t h = -1;
  uint16_t rc = co_open(ctx, path, CO_O_RDONLY | CO_O_QUIET, &h);
  if (rc == CO_OK) co_close(ctx, h);
  if (rc == CO_OK || rc == CO_RC_ACCESS_DENIED) return co_trc_fn_.ret(CO_RC_FILE_EXISTS);
  if (rc == CO_RC_FILE_NOT_FOUND || rc == CO_RC_NOT_DIR) return co_trc_fn_.ret(CO_OK);
  return co_trc_fn_.ret(rc);
}

uint16_t co_copy_obj(CO_CTX ctx, const char* source, const char* destination, const char* except) {
  CO_TRACE_FUNCTION(ctx);
  co_trc2(ctx, 1, TRC_CO, __func__, "Copying %s to %s", source, destination);
  if (is_link(source)) {
    clear_destination(ctx, destination, CO_OBJ_FILE, true, except);
    return co_trc_fn_.ret(copy_link(ctx, source, destination));
  }
  uint16_t type = CO_OBJ_FILE;
  if (co_check_obj(ctx, source, &type) != CO_RC_FILE_EXISTS) {
    co_trc2(ctx, 2, TRC_CO, __func__, "The source object does not exist");
    return co_trc_fn_.ret(CO_RC_FILE_NOT_FOUND);
  }
  clear_destination(ctx, destination, type, type == CO_OBJ_FILE, except);
  if (type == CO_OBJ_DIR) return co_trc_fn_.ret(make_directory(ctx, source, destination));
  return co_trc_fn_.ret(copy_file(ctx, source, destination));
}

uint16_t co_move_obj(CO_CTX ctx, const char* source, const char* destination, const char* except) {
  CO_TRACE_FUNCTION(ctx);
  bool link = is_link(source);
  uint16_t type = CO_OBJ_FILE;
  if (!link && co_check_obj(ctx, source, &type) != CO_RC_FILE_EXISTS) return co_trc_fn_.ret(CO_RC_FILE_NOT_FOUND);
  if (type == CO_OBJ_DIR) return co_trc_fn_.ret(co_copy_obj(ctx, source, destination, except));
  clear_destination(ctx, destination, type, true, except);
  if (co_rename(ctx, source, destination, 0) == CO_OK) return co_trc_fn_.ret(CO_OK);
  co_trc2(ctx, 2, TRC_CO, __func__, "Failed to rename file so now trying to copy it");
  if (uint16_t rc = co_copy_obj(ctx, source, destination, except); rc != CO_OK) return co_trc_fn_.ret(rc);
  // The copy is in place; a source that stays behind is reported.
  if (link) {
    if (unlink(source) == 0) return co_trc_fn_.ret(CO_OK);
    co_log2(ctx, KVXDB015E, nullptr, CO_MSG_LOG, nullptr, "%d|%s|%s", errno, source, "co_remove");
    return co_trc_fn_.ret(DBE_IO_ERROR);
  }
  return co_trc_fn_.ret(co_remove(ctx, source, 1));
}

uint16_t co_delete_obj(CO_CTX ctx, const char* path, const char* except) {
  CO_TRACE_FUNCTION(ctx);
  bool kept = false;
  return co_trc_fn_.ret(delete_obj(ctx, path, except, kept));
}

uint16_t co_backup_obj(CO_CTX ctx, const char* object, const char* backup_path, const char* except) {
  CO_TRACE_FUNCTION(ctx);
  bool touched = false;
  uint16_t rc = copy_backup_obj(ctx, kBackup, object, backup_path, except, touched);
  if (rc != CO_OK) {
    co_trc2(ctx, 2, TRC_CO, __func__, "Backup of %s failed: %hx", object, rc);
    if (touched) co_delete_obj(ctx, backup_path, except);
  }
  return co_trc_fn_.ret(rc);
}

uint16_t co_restore_obj(CO_CTX ctx, const char* backup_path, const char* object, const char* except) {
  CO_TRACE_FUNCTION(ctx);
  bool touched = false;
  uint16_t rc = copy_backup_obj(ctx, kRestore, backup_path, object, except, touched);
  if (rc != CO_OK) co_trc2(ctx, 2, TRC_CO, __func__, "Restore of %s failed: %hx", object, rc);
  return co_trc_fn_.ret(rc);
}

uint16_t co_copy_f_data(CO_CTX ctx, int32_t source, int32_t destination, uint16_t mode, uint32_t length) {
  CO_TRACE_FUNCTION(ctx);
  if (mode != 1 && mode != 2) return co_trc_fn_.ret(CO_OK);
  std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[kCopyPiece]);
  if (!buf) {
    co_log2(ctx, KVXCO011E, nullptr, CO_MSG_LOG, nullptr, "%u", unsigned(kCopyPiece));
    return co_trc_fn_.ret(CO_RC_NO_MEMORY);
  }
  // Not flushed here: the destination may be one part of a larger file
  // (a change file being built), which its owner flushes once it is whole.
  for (;;) {
    uint16_t want = mode == 1 ? kCopyPiece : uint16_t(std::min<uint32_t>(length, kCopyPiece));
    if (mode == 2 && want == 0) break;
    uint16_t n = want;
    if (uint16_t rc = co_read(ctx, source, buf.get(), &n); rc != CO_OK) return co_trc_fn_.ret(rc);
    if (n > 0)
      if (uint16_t rc = co_write(ctx, destination, buf.get(), n); rc != CO_OK) return co_trc_fn_.ret(rc);
    if (mode == 1 && n < kCopyPiece) break;
    if (mode == 2) {
      if (n == 0) {
        co_trc2(ctx, 3, TRC_CO, __func__, "***** End of file reached");
        break;
      }
      length -= n;
    }
  }
  return co_trc_fn_.ret(CO_OK);
}

uint16_t co_access(CO_CTX ctx, const char* path, uint16_t mode) {
  CO_TRACE_FUNCTION(ctx);
  if (access(path, mode & 07) == 0) return co_trc_fn_.ret(CO_OK);
  co_trc2(ctx, 4, TRC_CO, __func__, "Check fails with errno = %d", errno);
  return co_trc_fn_.ret(CO_RC_NO_ACCESS);
}

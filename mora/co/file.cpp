// File handles and I/O over POSIX descriptors, with the share modes of
// platform/file.h. Owns the task's file chain (TCB task_file): co_open puts
// records at the front, co_opendir (dir.cpp) at the end; a closed temporary
// file keeps its record (handle -1) until it is removed or the task ends.
// The chain is touched only by its task's thread; no lock is taken.
#include "mora/co/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "mora/co/bytes.h"
#include "mora/co/inout.h"
#include "mora/co/co_rc.h"
#include "mora/co/dir.h"
#include "mora/co/msg/file.h"
#include "mora/co/msg/memory.h"
#include "platform/fault.h"
#include "platform/file.h"
#include "platform/file_replace.h"

using co_internal::Inout;
using co_internal::kCompCO;

namespace {

const char kStdout[] = "(stdout)";

CO_FILE_REC*& chain(CO_CTX ctx) { return co_tcb(ctx)->task_file; }

void set_name(CO_FILE_REC* rec, const char* name) { co::bytes::field_put(rec->name, name); }

// The first file record of a handle, searched from the front.
CO_FILE_REC* find_handle(CO_CTX ctx, int32_t handle, CO_FILE_REC** prev_out = nullptr) {
  CO_FILE_REC* prev = nullptr;
  for (CO_FILE_REC* r = chain(ctx); r; prev = r, r = r->next) {
    if (r->type == MRX_FILE && r->handle == handle) {
      if (prev_out) *prev_out = prev;
      return r;
    }
  }
  return nullptr;
}

void unlink_rec(CO_CTX ctx, CO_FILE_REC* prev, CO_FILE_REC* rec) {
  if (prev)
    prev->next = rec->next;
  else
    chain(ctx) = rec->next;
}

// The name recorded for a handle, or "INVALID".
std::string handle_name(CO_CTX ctx, int32_t handle) {
  CO_FILE_REC* r = find_handle(ctx, handle);
  return r ? r->name : "INVALID";
}

void log_io(CO_CTX ctx, int err, const char* name, const char* op) {
  co_log2(ctx, KVXDB015E, nullptr, CO_MSG_LOG, nullptr, "%d|%s|%s", err, name, op);
}

bool disk_full(int err) { return err == ENFILE || err == EMFILE || err == EFBIG || err == ENOSPC; }

// The code of a flush of `handle` that ended with `err` (0: done), logged
// under the handle's name (or `name`, once the handle is closed) when it
// failed.
uint16_t flushed(CO_CTX ctx, int err, int32_t handle, const char* op, const char* name = nullptr) {
  if (err == 0) return 0;
  // Standard output may be a pipe or a terminal, which cannot be committed.
  const bool uncommittable = err == EINVAL || err == EROFS;
  if (!uncommittable) log_io(ctx, err, name ? name : handle_name(ctx, handle).c_str(), op);
  errno = 0;
  return uncommittable ? 0 : DBE_IO_ERROR;
}

// Allocates a file record; no memory ends the process at once.
CO_FILE_REC* new_record(CO_CTX ctx) {
  auto* rec = new (std::nothrow) CO_FILE_REC{};
  if (!rec) {
    co_log2(ctx, KVXCO034E, nullptr, CO_MSG_LOG, nullptr, "%s|%zu", "file control block",
            sizeof(CO_FILE_REC));
    co_exit_immediate(0);
  }
  return rec;
}

// The end of a task by a fatal signal may have interrupted the allocator or
// a lock: delete the temporary files with plain system calls only, and leave
// the records and descriptors to the end of the process.
void release_files_on_signal(TCB* tcb) {
  for (CO_FILE_REC* rec = tcb->task_file; rec; rec = rec->next)
    if (rec->type == MRX_FILE && rec->temp) ::unlink(rec->name);
}

// The releaser of the task end: closes every listing and file of the task
// and deletes its temporary files.
void release_files(CO_CTX ctx, int type, bool) {
  TCB* tcb = co_tcb(ctx);
  if (type != kTermNormal) {
    release_files_on_signal(tcb);
    return;
  }
  while (CO_FILE_REC* rec = tcb->task_file) {
    co_trc2(ctx, 3, kCompCO, "term_task", "closing file %s for task %s", rec->name, tcb->task_name);
    if (rec->type != MRX_FILE) {
      CO_DIR* d = rec->dir_handle;
      co_closedir(ctx, &d);
      continue;
    }
    bool temp = rec->temp != 0;
    co_trc2(ctx, 2, kCompCO, "term_task", "Temp file ? %s", temp ? "TRUE" : "FALSE");
    char name[sizeof rec->name];
    std::memcpy(name, rec->name, sizeof name);
    if (temp) co_trc2(ctx, 2, kCompCO, "term_task", "File name is %s", name);
    rec->temp = 0;
    co_close(ctx, rec->handle);
    if (temp) {
      co_trc2(ctx, 3, kCompCO, "term_task", "removing temporary file %s for task %s", name, tcb->task_name);
      co_remove(ctx, name, 0);
    }
  }
}

[[maybe_unused]] const bool kRegistered = [] {
  co_set_task_releaser(TaskRelease::files, release_files);
  return true;
}();

}  // namespace

uint16_t co_get_filename(CO_CTX ctx, int32_t handle, char* name_out) {
  Inout io(ctx, "co_get_filename");
  CO_FILE_REC* r = find_handle(ctx, handle);
  if (!r) {
    co_trc2(ctx, 4, kCompCO, "co_get_filename", "file %d not open in this task", handle);
    return io.ret(CO_RC_FILE_NOT_FOUND);
  }
  std::memcpy(name_out, r->name, sizeof r->name);
  return io.ret<uint16_t>(0);
}

uint16_t co_open(CO_CTX ctx, const char* path, uint32_t flags, int32_t* handle) {
  Inout io(ctx, "co_open");
  const char* fn = "co_open";
  errno = 0;
  bool append = flags & CO_O_APPEND, quiet = flags & CO_O_QUIET, temp = flags & CO_O_TEMP;
  const bool nofollow = flags & CO_O_NOFOLLOW;
  flags &= ~(CO_O_APPEND | CO_O_QUIET | CO_O_TEMP | CO_O_NOFOLLOW);
  *handle = -1;

  int32_t fd = 1;
  plat::File* share = nullptr;
  if (path) {
    unsigned access = (flags & CO_O_RDWR)     ? (plat::kRead | plat::kWrite)
                      : (flags & CO_O_WRONLY) ? plat::kWrite
                                              : plat::kRead;
    unsigned sharing = (flags & CO_O_DENYRW)   ? plat::kShareNone
                       : (flags & CO_O_DENYWR) ? plat::kShareRead
                                               : plat::kShareAll;
    plat::Disposition disp = plat::Disposition::open_existing;
    if (flags & CO_O_CREAT) {
      if (flags & CO_O_EXCL)
        disp = plat::Disposition::create_new;
      else if (flags & CO_O_TRUNC)
        disp = plat::Disposition::create_always;
      else
        disp = plat::Disposition::open_always;
    }
    auto* file = new (std::nothrow) plat::File;
    int err = file ? 0 : ENOMEM;
    if (file) {
      // A file open must refuse a directory. The system's open already does
      // for a write or a create (EISDIR; an exclusive create meets an
      // existing object, EEXIST, as for a file, so unique names skip over
      // it); it opens one for reading, which the fstat below refuses.
      err = file->open(path, access | (nofollow ? plat::kNoFollow : 0u), sharing, disp, 0600);
      if (err == 0 && (flags & CO_O_TRUNC) && disp == plat::Disposition::open_existing &&
          (access & plat::kWrite))
        err = file->truncate(0) == 0 ? 0 : errno;
      if (err == 0 && !(access & plat::kWrite)) {
        struct stat fst {};
        if (::fstat(file->fd(), &fst) == 0 && S_ISDIR(fst.st_mode)) err = EISDIR;
      }
      if (err != 0) file->close();
    }
    if (err == EBUSY) err = EACCES;  // a share-mode conflict is a denied access
    if (err != 0) {
      delete file;
      uint16_t rc;
      switch (err) {
        case ENOENT:
          rc = CO_RC_FILE_NOT_FOUND;
          if (!quiet) co_log2(ctx, KVXDB019E, nullptr, CO_MSG_LOG, nullptr, "%s", path);
          break;
        case EACCES:
        case EPERM:
          rc = CO_RC_ACCESS_DENIED;
          if (!quiet) co_log2(ctx, KVXDB016W, nullptr, CO_MSG_LOG, nullptr, "%s", path);
          break;
        case EEXIST:
          rc = CO_RC_FILE_EXISTS;
          if (!quiet) co_log2(ctx, KVXDB021W, nullptr, CO_MSG_LOG, nullptr, "%s", path);
          break;
        case ENOTDIR:
          rc = CO_RC_NOT_DIR;
          if (!quiet) co_log2(ctx, KVXDB056E, nullptr, CO_MSG_LOG, nullptr, "%s", path);
          break;
        case EISDIR:
          rc = DBE_IO_ERROR;
          co_log2(ctx, KVXDB020W, nullptr, CO_MSG_LOG, nullptr, "%s", path);
          break;
        default:
          rc = disk_full(err) ? DBE_DISK_FULL : DBE_IO_ERROR;
          if (!quiet) log_io(ctx, err, path, fn);
          break;
      }
      co_trc2(ctx, 4, kCompCO, fn, "open of %s failed, errno %d", path, err);
      errno = 0;
      return io.ret(rc);
    }
    fd = file->fd();
    share = file;
  }

  CO_FILE_REC* rec = nullptr;
  if (temp) {
    for (CO_FILE_REC* r = chain(ctx); r; r = r->next) {
      if (r->type == MRX_FILE && r->temp == 1 && r->handle == -1 && path &&
          std::strncmp(r->name, path, sizeof r->name - 1) == 0 && std::strlen(path) < sizeof r->name) {
        rec = r;
        break;
      }
    }
  }
  bool reused = rec != nullptr;
  if (!rec) rec = new_record(ctx);
  set_name(rec, path ? path : kStdout);
  rec->handle = fd;
  rec->type = MRX_FILE;
  rec->temp = temp ? 1 : 0;
  rec->share = share;
  if (!reused) {
    rec->next = chain(ctx);
    chain(ctx) = rec;
  }
  *handle = fd;

  if (append && ::lseek(fd, 0, SEEK_END) < 0) {
    int err = errno;
    log_io(ctx, err, rec->name, "co_open lseek");
    co_close(ctx, fd);
    *handle = -1;
    errno = 0;
    return io.ret(DBE_IO_ERROR);
  }
  return io.ret<uint16_t>(0);
}

uint16_t co_close(CO_CTX ctx, int32_t handle) {
  Inout io(ctx, "co_close");
  std::string name = handle_name(ctx, handle);
  CO_FILE_REC* prev = nullptr;
  CO_FILE_REC* rec = find_handle(ctx, handle, &prev);
  if (!rec) {
    co_trc2(ctx, 5, kCompCO, "co_close", "file %d not open in this task", handle);
    return io.ret<uint16_t>(0);
  }
  const int behind = plat::flush_behind_wait(handle);
  plat::File* share = rec->share;
  rec->share = nullptr;
  if (rec->temp == 1) {
    rec->handle = -1;
  } else {
    unlink_rec(ctx, prev, rec);
    delete rec;
  }
  int err = 0;
  if (handle != -1 && handle != 1) {
    if (share) {
      share->close();  // closes the descriptor and drops the share-mode locks
    } else if (::close(handle) != 0) {
      err = errno;
    }
  }
  delete share;
  if (err) {
    log_io(ctx, err, name.c_str(), "co_close");
    errno = 0;
    return io.ret(DBE_IO_ERROR);
  }
  // A flush behind the file that failed fails its close.
  return io.ret(flushed(ctx, behind, handle, "co_fsync_behind", name.c_str()));
}

namespace {

// Reads up to *length bytes through `read_some` (a read or a positional
// read from `got` bytes on), as many as the file holds.
template <class ReadSome>
uint16_t read_all(CO_CTX ctx, Inout& io, int32_t handle, const char* fn, uint16_t* length, ReadSome read_some) {
  uint16_t want = *length, got = 0;
  while (got < want) {
    ssize_t n = read_some(got, want - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      *length = got;
      log_io(ctx, err, handle_name(ctx, handle).c_str(), fn);
      errno = 0;
      return io.ret(DBE_IO_ERROR);
    }
    if (n == 0) break;
    got = static_cast<uint16_t>(got + n);
  }
  *length = got;
  return io.ret<uint16_t>(0);
}

}  // namespace

uint16_t co_read(CO_CTX ctx, int32_t handle, void* buffer, uint16_t* length) {
  Inout io(ctx, "co_read");
  auto* p = static_cast<char*>(buffer);
  return read_all(ctx, io, handle, "co_read", length,
                  [&](uint16_t got, size_t n) { return ::read(handle, p + got, n); });
}

uint16_t co_read_at(CO_CTX ctx, int32_t handle, int32_t offset, void* buffer, uint16_t* length) {
  Inout io(ctx, "co_read_at");
  auto* p = static_cast<char*>(buffer);
  return read_all(ctx, io, handle, "co_read_at", length,
                  [&](uint16_t got, size_t n) { return ::pread(handle, p + got, n, off_t{offset} + got); });
}

uint16_t co_write(CO_CTX ctx, int32_t handle, const void* data, uint16_t length) {
  Inout io(ctx, "co_write");
  if (const int err = co_write_bytes(handle, data, length); err != 0) {
    const uint16_t rc = co_write_failed(ctx, handle, err);
    errno = 0;
    return io.ret(rc);
  }
  return io.ret<uint16_t>(0);
}

int co_write_bytes(int32_t handle, const void* data, size_t length) {
  const auto* p = static_cast<const char*>(data);
  for (size_t done = 0; done < length;) {
    const ssize_t n =
        plat::fault_call(plat::kFaultFiles, plat::kFaultWrite, [&] { return ::write(handle, p + done, length - done); });
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    done += static_cast<size_t>(n);
  }
  return 0;
}

uint16_t co_write_failed(CO_CTX ctx, int32_t handle, int err) {
  const std::string name = handle_name(ctx, handle);
  if (disk_full(err)) {
    co_log2(ctx, KVXDB057E, nullptr, CO_MSG_LOG, nullptr, "%s|%d", name.c_str(), err);
    return DBE_DISK_FULL;
  }
  log_io(ctx, err, name.c_str(), "co_write");
  return DBE_IO_ERROR;
}

uint16_t co_fsync(CO_CTX ctx, int32_t handle) {
  Inout io(ctx, "co_fsync");
  int err = plat::flush_behind_wait(handle);
  if (err == 0 && plat::fault_call(plat::kFaultFiles, plat::kFaultFlush, [&] { return ::fsync(handle); }) != 0)
    err = errno;
  return io.ret(flushed(ctx, err, handle, "co_fsync"));
}

uint16_t co_fsync_behind(CO_CTX ctx, int32_t handle) {
  Inout io(ctx, "co_fsync_behind");
  int err = plat::fault_point(plat::kFaultFiles, plat::kFaultFlush);
  if (err == 0) err = plat::flush_behind(handle);
  return io.ret(flushed(ctx, err, handle, "co_fsync_behind"));
}

uint16_t co_lseek(CO_CTX ctx, int32_t handle, int32_t offset, uint16_t origin, int32_t* position) {
  Inout io(ctx, "co_lseek");
  int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : -1;
  off_t r = whence < 0 ? (errno = EINVAL, off_t{-1}) : ::lseek(handle, offset, whence);
  if (r < 0 || r > INT32_MAX) {
    int err = r < 0 ? errno : EOVERFLOW;
    *position = -1;
    log_io(ctx, err, handle_name(ctx, handle).c_str(), "co_lseek");
    errno = 0;
    return io.ret(DBE_IO_ERROR);
  }
  *position = static_cast<int32_t>(r);
  return io.ret<uint16_t>(0);
}

namespace {

// Removes the file `path`: 0 or the unlink's errno. A read-only file goes
// as any other: the system's unlink does not ask the file's own mode, so
// the file is made writable (only a plain file, never through a link) only
// where a file system refused it for that.
int unlink_file(CO_CTX ctx, const char* path, const char* fn) {
  if (::unlink(path) == 0) return 0;
  const int err = errno;
  struct stat st {};
  if ((err != EACCES && err != EPERM) || ::lstat(path, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IWUSR))
    return err;
  const int crc = ::chmod(path, (st.st_mode & 07777) | S_IWUSR);
  co_trc2(ctx, 0, kCompCO, fn, "Function chmod file %s, rc=%d, errno=%d", path, crc, crc ? errno : 0);
  return ::unlink(path) == 0 ? 0 : errno;
}

}  // namespace

uint16_t co_remove(CO_CTX ctx, const char* path, uint16_t log_if_missing) {
  Inout io(ctx, "co_remove");
  const char* fn = "co_remove";
  uint16_t rc = 0;
  if (const int err = unlink_file(ctx, path, fn); err != 0) {
    if (err == ENOENT) {
      rc = CO_RC_FILE_NOT_FOUND;
      if (log_if_missing) co_log2(ctx, KVXDB019E, nullptr, CO_MSG_LOG, nullptr, "%s", path);
    } else {
      rc = DBE_IO_ERROR;
      log_io(ctx, err, path, fn);
    }
    errno = 0;
  }
  // Whatever the outcome, drop the record of a closed temporary file of this name.
  CO_FILE_REC* prev = nullptr;
  for (CO_FILE_REC* r = chain(ctx); r; prev = r, r = r->next) {
    if (r->type == MRX_FILE && r->temp == 1 && r->handle == -1 && std::strcmp(r->name, path) == 0) {
      unlink_rec(ctx, prev, r);
      delete r;
      break;
    }
  }
  return io.ret(rc);
}

uint16_t co_rename(CO_CTX ctx, const char* old_path, const char* new_path, uint16_t log) {
  Inout io(ctx, "co_rename");
  if (plat::fault_call(plat::kFaultFiles, plat::kFaultRename, [&] { return ::rename(old_path, new_path); }) != 0) {
    int err = errno;
    errno = 0;
    if (err == ENOENT) {
      if (log) co_log2(ctx, KVXDB019E, nullptr, CO_MSG_LOG, nullptr, "%s", old_path);
      return io.ret(CO_RC_FILE_NOT_FOUND);
    }
    if (log) log_io(ctx, err, old_path, "co_rename");
    return io.ret(DBE_IO_ERROR);
  }
  return io.ret<uint16_t>(0);
}

uint16_t co_write_sync(CO_CTX ctx, int32_t handle, const void* data, uint16_t length) {
  Inout io(ctx, "co_write_sync");
  uint16_t rc = co_write(ctx, handle, data, length);
  if (rc == 0) rc = co_fsync(ctx, handle);
  return io.ret(rc);
}

uint16_t co_close_sync(CO_CTX ctx, int32_t handle) {
  Inout io(ctx, "co_close_sync");
  uint16_t rc1 = co_fsync(ctx, handle);
  uint16_t rc2 = co_close(ctx, handle);
  return io.ret(rc1 ? rc1 : rc2);
}

uint16_t co_commit_replace(CO_CTX ctx, plat::FileReplace& replace) {
  Inout io(ctx, "co_commit_replace");
  int err = replace.commit();
  if (err == 0) return io.ret<uint16_t>(0);
  log_io(ctx, err, replace.path().c_str(), replace.failed_step());
  return io.ret(disk_full(err) ? DBE_DISK_FULL : DBE_IO_ERROR);
}

uint16_t co_mktemp(CO_CTX ctx, char* name, uint16_t buffer_length, const char* directory, uint16_t temporary) {
  Inout io(ctx, "co_mktemp");
  const char* fn = "co_mktemp";
  if (buffer_length < 7) return io.ret(DBE_IO_ERROR);
  size_t prefix = std::strlen(name);
  std::string pre(name, prefix);
  for (unsigned n = 0;; ++n) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%06u", n);
    std::string leaf = pre + digits;
    std::snprintf(name, buffer_length, "%s", leaf.c_str());
    co_trc2(ctx, 0, kCompCO, fn, "name file %s", name);
    std::string path = std::string(directory) + name;
    int32_t h = -1;
    uint32_t flags = CO_O_RDWR | CO_O_CREAT | CO_O_EXCL | CO_O_QUIET | (temporary ? CO_O_TEMP : 0);
    uint16_t rc = co_open(ctx, path.c_str(), flags, &h);
    if (rc == 0) {
      co_close(ctx, h);
      return io.ret<uint16_t>(0);
    }
    if (rc == CO_RC_FILE_EXISTS || rc == CO_RC_ACCESS_DENIED) {
      name[prefix < buffer_length ? prefix : buffer_length - 1] = 0;
      if (n >= 999999) {
        co_trc2(ctx, 4, kCompCO, fn, "Mktemp failed after %d attempts", int(n + 1));
        return io.ret(DBE_IO_ERROR);
      }
      continue;
    }
    if (rc == CO_RC_FILE_NOT_FOUND) return io.ret(CO_RC_NOT_DIR);
    return io.ret(DBE_IO_ERROR);
  }
}

FILE* co_fopen_shared(const char* path, const char* mode) {
  if (std::strcmp(mode, "r") == 0) return std::fopen(path, "r");
  int flags = O_RDWR | O_APPEND | O_CLOEXEC;
  if (mode[0] == 'w') flags |= O_TRUNC;
  int fd = ::open(path, flags);
  if (fd < 0) fd = ::open(path, flags | O_CREAT, 0600);
  if (fd < 0) return nullptr;
  FILE* f = ::fdopen(fd, mode);
  if (!f) {
    int err = errno;
    ::close(fd);
    errno = err;
  }
  return f;
}

// File handles and I/O: the wrappers through which every
// process opens, reads, writes and removes files.
//
// Every file a task opens with co_open is recorded in the task's file chain
// (TCB task_file), so that the task end closes it and removes the task's
// temporary files (CO_O_TEMP) - also when the task ends by a fatal signal.
// Every failure maps to one code of the file family (X'21xx') and, unless
// the caller asks for quiet, is logged.
//
// On this system: a handle is the POSIX file descriptor; the share modes
// (CO_O_DENYWR, CO_O_DENYRW) are those of platform/file.h, enforced between
// all opens of the installation; CO_O_TEXT changes nothing (POSIX has no
// line-end translation); co_rename replaces an existing new path.
// Crash tests: co_write, co_fsync (so co_write_sync and co_close_sync),
// co_fsync_behind (as it starts its flush), co_rename and co_mkdir are
// fault points of the files' layer (platform/fault.h); an injected failure
// is handled as the system's own.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "mora/co/task.h"

namespace plat {
class File;
class FileReplace;
}
struct CO_DIR;

// Kinds of file records.
inline constexpr uint16_t MRX_FILE = 0;
inline constexpr uint16_t MRX_DIR = 1;

// One record per file or directory listing the task holds open, chained
// from the TCB's task_file (co_open puts a record at the front, co_opendir
// at the end).
struct CO_FILE_REC {
  CO_FILE_REC* next;
  int32_t handle;        // file descriptor; -1 for a closed temporary file
  CO_DIR* dir_handle;    // directory listing (MRX_DIR)
  uint16_t type;         // MRX_FILE or MRX_DIR
  uint16_t temp;         // 1: a temporary file of the task
  char name[256];        // the path as the caller passed it, or "(stdout)"
  plat::File* share;     // holds the open's share-mode locks (null for stdout)
};

// Open flags of co_open.
inline constexpr uint32_t CO_O_RDONLY = 0x00000000;
inline constexpr uint32_t CO_O_WRONLY = 0x00000001;
inline constexpr uint32_t CO_O_RDWR = 0x00000002;
inline constexpr uint32_t CO_O_CREAT = 0x00000100;
inline constexpr uint32_t CO_O_TRUNC = 0x00000200;
inline constexpr uint32_t CO_O_EXCL = 0x00000400;
inline constexpr uint32_t CO_O_DENYWR = 0x00001000;
inline constexpr uint32_t CO_O_TEXT = 0x00004000;
inline constexpr uint32_t CO_O_DENYRW = 0x00010000;
// A symbolic link as the last part of the path is refused (X'2107'), never
// followed: for writers that must not reach outside the tree they write.
inline constexpr uint32_t CO_O_NOFOLLOW = 0x00020000;
inline constexpr uint32_t CO_O_TEMP = 0x04000000;
inline constexpr uint32_t CO_O_QUIET = 0x08000000;
inline constexpr uint32_t CO_O_APPEND = 0x80000000;

// Opens a file and records it. With no path: handle 1 (standard output),
// recorded as "(stdout)". Returns 0, X'2101', X'2102', X'2103', X'2105',
// X'2107' or DBE_DISK_FULL; on failure the handle is -1.
uint16_t co_open(CO_CTX ctx, const char* path, uint32_t flags, int32_t* handle);
// Closes a file opened by co_open in this task; 0 or X'2107'.
uint16_t co_close(CO_CTX ctx, int32_t handle);
// Reads up to *length bytes; *length receives the count (short: end of file).
uint16_t co_read(CO_CTX ctx, int32_t handle, void* buffer, uint16_t* length);
// The same from the file's offset `offset`, the file's position left where
// it was; 0 or X'2107' (*length the bytes read).
uint16_t co_read_at(CO_CTX ctx, int32_t handle, int32_t offset, void* buffer, uint16_t* length);
// Writes all bytes; 0, DBE_DISK_FULL or X'2107'.
uint16_t co_write(CO_CTX ctx, int32_t handle, const void* data, uint16_t length);
// co_write's writes without a task context (a write call each, the same
// fault points): 0, or the errno of the write that failed.
int co_write_bytes(int32_t handle, const void* data, size_t length);
// The code and the log lines of a write to `handle` that failed with `err`,
// as co_write gives them: for a write that another thread made to the
// handle (a task's context belongs to its own thread).
uint16_t co_write_failed(CO_CTX ctx, int32_t handle, int err);
// Commits the file's data to disk; 0 or X'2107'.
uint16_t co_fsync(CO_CTX ctx, int32_t handle);
// Commits the file's data to disk behind the caller (plat::flush_behind):
// waits for the commit this started before for the handle, whose failure
// is this call's, then starts one of what the file holds now and returns.
// co_fsync and co_close wait for it first, and its failure is theirs.
// 0 or X'2107'.
uint16_t co_fsync_behind(CO_CTX ctx, int32_t handle);
// origin: 0 start, 1 current, 2 end; *position the new position (-1 on failure).
uint16_t co_lseek(CO_CTX ctx, int32_t handle, int32_t offset, uint16_t origin, int32_t* position);
// Deletes a file (also a read-only one); 0, X'2101' or X'2107'.
uint16_t co_remove(CO_CTX ctx, const char* path, uint16_t log_if_missing);
// Renames or moves a file; 0, X'2101' or X'2107'.
uint16_t co_rename(CO_CTX ctx, const char* old_path, const char* new_path, uint16_t log);
// The recorded name of a handle (256 characters); 0 or X'2101'.
uint16_t co_get_filename(CO_CTX ctx, int32_t handle, char* name_out);
uint16_t co_write_sync(CO_CTX ctx, int32_t handle, const void* data, uint16_t length);
uint16_t co_close_sync(CO_CTX ctx, int32_t handle);
// Puts a durable replace's temporary file in place (platform/file_replace.h:
// flush, rename, directory flush), its writer's handle closed first. A
// failed step is logged with its errno; 0, DBE_DISK_FULL or X'2107'.
uint16_t co_commit_replace(CO_CTX ctx, plat::FileReplace& replace);
// Creates an empty file directory + prefix + six digits (the name buffer
// receives prefix and digits); 0, X'2105' or X'2107'.
uint16_t co_mktemp(CO_CTX ctx, char* name, uint16_t buffer_length, const char* directory, uint16_t temporary);
// A buffered stream shared with every other process (deny none); null on
// failure (errno tells why). No task context.
FILE* co_fopen_shared(const char* path, const char* mode);

namespace co {

// A file handle of the task, closed when it goes out of scope.
class FileHandle {
 public:
  explicit FileHandle(CO_CTX ctx) : ctx_(ctx) {}
  ~FileHandle() { close(); }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  int32_t* out() { return &h_; }
  int32_t get() const { return h_; }
  // Closes now: 0, or the code of co_close.
  uint16_t close() {
    uint16_t rc = h_ >= 0 ? co_close(ctx_, h_) : 0;
    h_ = -1;
    return rc;
  }

 private:
  CO_CTX ctx_;
  int32_t h_ = -1;
};

}  // namespace co

// Files with share modes and byte-range locks.
//
// Share modes are enforced between all opens of the installation's processes
// (and between opens within one process): an open that asks for an access
// another open denies, or that denies an access another open holds, fails
// with a sharing violation (EBUSY).
// Byte-range locks belong to the open file, not to the process (open file
// description locks): two opens in one process conflict as two processes do,
// and closing one open drops only its own locks. They are advisory.
// A File is not shared with a forked child: the child opens its own.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace plat {

// kNoFollow goes with either access: an open that meets a symbolic link as
// the last part of the path fails with ELOOP instead of following it.
enum Access : unsigned { kRead = 1, kWrite = 2, kNoFollow = 4 };
enum Share : unsigned { kShareNone = 0, kShareRead = 1, kShareWrite = 2, kShareAll = 3 };
enum class Disposition {
  open_existing,  // fail with ENOENT when missing
  open_always,    // create when missing
  create_new,     // fail with EEXIST when present
  create_always,  // create or truncate
};

class File {
 public:
  File() = default;
  File(File&&) noexcept;
  File& operator=(File&&) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // Returns 0 or errno (EBUSY for a sharing violation).
  int open(const std::string& path, unsigned access, unsigned share, Disposition disposition,
           unsigned mode = 0660);
  void close();
  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Reads through this open leave the file's access time alone, where the
  // process may ask that (it owns the file); elsewhere they update it as
  // before. For files read far more often than anyone looks at that time.
  void skip_access_times() const;

  // Positional I/O; return bytes transferred or -1 with errno.
  long read_at(uint64_t offset, std::span<std::byte> out) const;
  long write_at(uint64_t offset, std::span<const std::byte> in) const;
  int64_t size() const;
  int truncate(uint64_t size) const;
  // Flush data and metadata to disk. Returns 0 or errno.
  int flush() const;

  // Byte-range locks of `length` (> 0) bytes. try_lock fails at once with
  // EAGAIN on a conflict; lock waits. An exclusive lock needs write access,
  // a shared one read access (EBADF). Returns 0 or errno.
  int try_lock(uint64_t offset, uint64_t length, bool exclusive) const;
  int lock(uint64_t offset, uint64_t length, bool exclusive) const;
  int unlock(uint64_t offset, uint64_t length) const;

 private:
  int fd_ = -1;
  int share_fd_ = -1;  // holds a write-only open's share-mode locks (else fd_ does)
};

// Flush a directory, so that a rename or create inside it is durable.
int flush_dir(const std::string& dir);

// Hands the bytes of `fd` from `from` up to `end` to the disk once they are
// at least `step` bytes, without waiting and without making them durable: a
// flush later (a checkpoint's, the end's) then finds little left to write
// instead of stopping for all of it. Returns where the next hand-over
// starts: `end`, or when too little was written `from` (`end` when the file
// began again below `from`).
uint64_t start_write_back(int fd, uint64_t from, uint64_t end, uint64_t step);

// A flush that runs behind the writer of a file, so that the writer goes on
// while the disk catches up. flush_behind waits for the flush it started
// before for `fd` (when that failed, it starts none), then flushes what the
// file holds now (its data and the size that reads it back) on a thread of
// its own, over a descriptor of its own, and returns at once.
// flush_behind_wait waits for the one running for `fd`, if any. Both return
// 0 or the errno of the flush they waited for; a flush of a file that `fd`
// no longer names (closed and opened again for another file meanwhile)
// answers nothing, and a forked child has none of its parent's. Call
// flush_behind_wait before closing a file that you flushed behind, or its
// failure is lost.
int flush_behind(int fd);
int flush_behind_wait(int fd);

}  // namespace plat

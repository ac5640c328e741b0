// Files with share modes and byte-range locks (see file.h for the meaning).
//
// Share modes are open-file-description (OFD) read locks on four bytes at the
// far end of the file's lock space, beyond every range that the byte-range
// locks below accept, so that the caller's own locks and unlocks never touch
// them. An open with read access holds them on its own description; a
// write-only open cannot take a read lock there, so it holds them on a
// second, read-only description of the file (share_fd_):
// | byte          | held by an open that                  |
// |---------------|---------------------------------------|
// | kShareBase+0  | has read access                       |
// | kShareBase+1  | has write access                      |
// | kShareBase+2  | denies read to others (no kShareRead)  |
// | kShareBase+3  | denies write to others (no kShareWrite)|
// An open takes its bytes first and then asks the kernel (F_OFD_GETLK)
// whether any other description holds a byte that conflicts with it; on a
// conflict it lets go and fails with EBUSY. Taking before looking means that
// of two racing opens at least one sees the other; the installation's
// namespace lock around both steps makes it exactly one. An open first
// tries without the lock: when it finds no conflicting byte held, takes its
// own and still finds none, no racing open can win against it (one that
// takes its bytes later sees them), so it has won; anything it meets on the
// way sends it, its bytes given back, to the steps under the lock, which
// decide as before; there a loser gives its bytes back before the lock is
// let go, so the last open to decide under it meets only the bytes of an
// open that won. Only a real race shows another open bytes taken
// outside the lock, for the moment between taking and looking. Since OFD
// locks of different descriptions conflict within one process as between
// processes, the same rule holds for two opens in one process. The locks
// are advisory: they bind every open made through this class, nothing else.
//
// Byte-range locks are OFD locks on fd_: per open, as the callers expect, and
// dropped by the kernel when the open (or its process) ends.
#include "platform/file.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

#include "platform/object_file.h"

namespace plat {
namespace {

constexpr off_t kShareBase = INT64_MAX - 16;
enum ShareByte : off_t { kHasRead = 0, kHasWrite = 1, kDeniesRead = 2, kDeniesWrite = 3 };
constexpr off_t kShareBytes = 4;

int ofd_lock(int fd, int cmd, short type, off_t start, off_t length) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = length;
  while (fcntl(fd, cmd, &fl) != 0) {
    if (errno != EINTR) return errno == EACCES ? EAGAIN : errno;
  }
  return 0;
}

// Does another open of the file hold share byte `byte`?
bool held_by_other(int share_fd, ShareByte byte) {
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kShareBase + byte;
  fl.l_len = 1;
  return fcntl(share_fd, F_OFD_GETLK, &fl) != 0 || fl.l_type != F_UNLCK;
}

// The share bytes of an open with `access` and `share`.
struct ShareClaim {
  bool has_read, has_write, denies_read, denies_write;
  ShareClaim(unsigned access, unsigned share)
      : has_read(access & kRead),
        has_write(access & kWrite),
        denies_read(!(share & kShareRead)),
        denies_write(!(share & kShareWrite)) {}

  // Takes them: 0 or errno.
  int take(int share_fd) const {
    const std::pair<bool, ShareByte> mine[] = {
        {has_read, kHasRead}, {has_write, kHasWrite}, {denies_read, kDeniesRead}, {denies_write, kDeniesWrite}};
    for (auto [wanted, byte] : mine) {
      if (!wanted) continue;
      if (int err = ofd_lock(share_fd, F_OFD_SETLK, F_RDLCK, kShareBase + byte, 1)) return err;
    }
    return 0;
  }

  // Whether another open holds a byte that conflicts with them.
  bool conflicts(int share_fd) const {
    const std::pair<bool, ShareByte> theirs[] = {
        {has_read, kDeniesRead}, {has_write, kDeniesWrite}, {denies_read, kHasRead}, {denies_write, kHasWrite}};
    for (auto [wanted, byte] : theirs) {
      if (wanted && held_by_other(share_fd, byte)) return true;
    }
    return false;
  }
};

void give_back_share(int share_fd) { ofd_lock(share_fd, F_OFD_SETLK, F_UNLCK, kShareBase, kShareBytes); }

// Takes the share bytes of an open and checks them against the other opens
// of the file: 0, EBUSY, or errno. A conflict gives them back at once, under
// the namespace lock: an open that tries outside it and meets them must not
// lose to an open that has already lost.
int claim_share(int share_fd, const ShareClaim& claim) {
  if (int err = claim.take(share_fd)) return err;
  if (!claim.conflicts(share_fd)) return 0;
  give_back_share(share_fd);
  return EBUSY;
}

// The same without the namespace lock (see the top of the file): 0 when the
// open won, EBUSY with no byte held when it must decide under the lock.
int claim_share_unlocked(int share_fd, const ShareClaim& claim) {
  if (claim.conflicts(share_fd)) return EBUSY;
  if (claim.take(share_fd) == 0 && !claim.conflicts(share_fd)) return 0;
  give_back_share(share_fd);
  return EBUSY;
}

int open_flags(unsigned access, Disposition disposition) {
  int flags = (access & kNoFollow) ? O_NOFOLLOW : 0;
  access &= ~kNoFollow;
  flags |= O_CLOEXEC | (access == kRead ? O_RDONLY : access == kWrite ? O_WRONLY : O_RDWR);
  switch (disposition) {
    case Disposition::open_existing:
      return flags;
    case Disposition::open_always:
    case Disposition::create_always:  // truncated only once the share modes allow it
      return flags | O_CREAT;
    case Disposition::create_new:
      return flags | O_CREAT | O_EXCL;
  }
  return flags;
}

// A second open file description of the file behind `fd`: the same inode
// even if the path has changed meanwhile.
int reopen(int fd) {
  std::string proc_path = "/proc/self/fd/" + std::to_string(fd);
  return ::open(proc_path.c_str(), O_RDONLY | O_CLOEXEC);
}

// A byte range as fcntl wants it; false when it does not fit.
bool to_range(uint64_t offset, uint64_t length, off_t& start, off_t& len) {
  if (length == 0 || offset > static_cast<uint64_t>(kShareBase) || length > static_cast<uint64_t>(kShareBase) - offset)
    return false;
  start = static_cast<off_t>(offset);
  len = static_cast<off_t>(length);
  return true;
}

}  // namespace

File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), share_fd_(std::exchange(other.share_fd_, -1)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    share_fd_ = std::exchange(other.share_fd_, -1);
  }
  return *this;
}

File::~File() { close(); }

int File::open(const std::string& path, unsigned access, unsigned share, Disposition disposition,
               unsigned mode) {
  close();
  const int flags = open_flags(access, disposition);
  access &= ~kNoFollow;
  if (access == 0 || access > (kRead | kWrite) || share > kShareAll) return EINVAL;
  if (disposition == Disposition::create_always && !(access & kWrite)) return EINVAL;
  int fd = ::open(path.c_str(), flags, mode);
  if (fd < 0) return errno;
  // An open with read access holds its share modes itself: the reopen
  // through /proc is a path walk of its own, paid only by a write-only open.
  int share_fd = fd;
  if (!(access & kRead) && (share_fd = reopen(fd)) < 0) {
    int err = errno;
    ::close(fd);
    return err;
  }
  const ShareClaim mine(access, share);
  int err = claim_share_unlocked(share_fd, mine);
  if (err == EBUSY) {
    bool claimed = false;
    auto claim = [&] {
      claimed = true;
      return claim_share(share_fd, mine);
    };
    err = detail::with_namespace_lock(claim);
    if (!claimed) err = claim();  // no installation's lock: still safe, only less fair in a race
  }
  if (err == 0 && disposition == Disposition::create_always && ftruncate(fd, 0) != 0) err = errno;
  if (err != 0) {
    if (share_fd != fd) ::close(share_fd);
    ::close(fd);
    return err;
  }
  fd_ = fd;
  share_fd_ = share_fd != fd ? share_fd : -1;
  return 0;
}

void File::close() {
  if (fd_ >= 0) ::close(fd_);
  if (share_fd_ >= 0) ::close(share_fd_);
  fd_ = share_fd_ = -1;
}

long File::read_at(uint64_t offset, std::span<std::byte> out) const {
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;  // end of file
    done += static_cast<size_t>(n);
  }
  return static_cast<long>(done);
}

long File::write_at(uint64_t offset, std::span<const std::byte> in) const {
  size_t done = 0;
  while (done < in.size()) {
    ssize_t n = pwrite(fd_, in.data() + done, in.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    done += static_cast<size_t>(n);
  }
  return static_cast<long>(done);
}

void File::skip_access_times() const {
  const int flags = ::fcntl(fd_, F_GETFL);
  // Refused (EPERM) unless the process owns the file: reads then go on
  // updating it, which is all that is lost.
  if (flags >= 0 && !(flags & O_NOATIME)) ::fcntl(fd_, F_SETFL, flags | O_NOATIME);
}

int64_t File::size() const {
  struct stat st;
  if (fstat(fd_, &st) != 0) return -1;
  return st.st_size;
}

int File::truncate(uint64_t size) const {
  return ftruncate(fd_, static_cast<off_t>(size)) == 0 ? 0 : errno;
}

int File::flush() const { return fsync(fd_) == 0 ? 0 : errno; }

int File::try_lock(uint64_t offset, uint64_t length, bool exclusive) const {
  off_t start, len;
  if (!to_range(offset, length, start, len)) return EINVAL;
  return ofd_lock(fd_, F_OFD_SETLK, exclusive ? F_WRLCK : F_RDLCK, start, len);
}

int File::lock(uint64_t offset, uint64_t length, bool exclusive) const {
  off_t start, len;
  if (!to_range(offset, length, start, len)) return EINVAL;
  return ofd_lock(fd_, F_OFD_SETLKW, exclusive ? F_WRLCK : F_RDLCK, start, len);
}

int File::unlock(uint64_t offset, uint64_t length) const {
  off_t start, len;
  if (!to_range(offset, length, start, len)) return EINVAL;
  return ofd_lock(fd_, F_OFD_SETLK, F_UNLCK, start, len);
}

int flush_dir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int err = fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return err;
}

uint64_t start_write_back(int fd, uint64_t from, uint64_t end, uint64_t step) {
  if (end <= from || end - from < step) return std::min(from, end);
  // A failure of the disk shows at the flush that waits for these bytes.
  ::sync_file_range(fd, static_cast<off64_t>(from), static_cast<off64_t>(end - from), SYNC_FILE_RANGE_WRITE);
  return end;
}

namespace {

// A flush running behind its writer, keyed by the writer's descriptor: the
// file it flushes (a descriptor number may come to name another file) and
// its outcome.
struct Behind {
  dev_t dev;
  ino_t ino;
  std::future<int> done;
};

std::mutex g_behind_lock;
// Never destroyed: a flush's thread may outlive the static objects.
std::map<int, Behind>& behinds() {
  static auto* running = new std::map<int, Behind>;
  return *running;
}

// A forked child has none of its parent's flush threads: it forgets their
// flushes, which it would otherwise wait for without end.
void forget_behind_in_child() {
  static std::once_flag once;
  std::call_once(once, [] {
    pthread_atfork([] { g_behind_lock.lock(); }, [] { g_behind_lock.unlock(); },
                   [] {
                     behinds().clear();
                     g_behind_lock.unlock();
                   });
  });
}

std::optional<Behind> take_behind(int fd) {
  std::lock_guard hold(g_behind_lock);
  auto it = behinds().find(fd);
  if (it == behinds().end()) return std::nullopt;
  Behind b = std::move(it->second);
  behinds().erase(it);
  return b;
}

int flush_own(int own) {
  const int err = fdatasync(own) == 0 ? 0 : errno;
  ::close(own);
  return err;
}

}  // namespace

int flush_behind_wait(int fd) {
  std::optional<Behind> b = take_behind(fd);
  if (!b) return 0;
  const int err = b->done.get();
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_dev != b->dev || st.st_ino != b->ino) return 0;
  return err;
}

int flush_behind(int fd) {
  if (int err = flush_behind_wait(fd)) return err;
  forget_behind_in_child();
  struct stat st {};
  if (fstat(fd, &st) != 0) return errno;
  const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return errno;
  std::promise<int> outcome;
  std::future<int> done = outcome.get_future();
  try {
    std::thread([own, outcome = std::move(outcome)]() mutable { outcome.set_value(flush_own(own)); }).detach();
  } catch (const std::system_error&) {
    return flush_own(own);  // no thread to spare: the flush runs here
  }
  std::lock_guard hold(g_behind_lock);
  behinds()[fd] = Behind{st.st_dev, st.st_ino, std::move(done)};
  return 0;
}

}  // namespace plat

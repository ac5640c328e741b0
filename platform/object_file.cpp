// Named objects as files of the run directory: namespace lock, liveness
// locks, creation and removal (see object_file.h for the protocol).
//
// Locks, in order: the namespace mutex (in-process), the namespace OFD lock,
// the list mutex. The fork handlers take both mutexes so that no thread is
// inside a namespace section or a list change while the process forks.
#include "platform/object_file.h"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/install.h"

namespace plat::detail {
namespace {

std::mutex g_ns_mutex;
int g_ns_fd = -1;  // a forked child closes its copy (atfork_child) and opens its own

std::mutex g_list_mutex;
ObjectFile* g_list = nullptr;
std::once_flag g_atfork_once;

int ofd_lock(int fd, short type, int cmd) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  while (fcntl(fd, cmd, &fl) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// Does another open file description hold a lock on byte 0 of `fd`'s file?
bool held_by_other(int fd) {
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return true;  // unsure: keep it
  return fl.l_type != F_UNLCK;
}

void list_add(ObjectFile& obj) {
  std::lock_guard lock(g_list_mutex);
  obj.prev = nullptr;
  obj.next = g_list;
  if (g_list != nullptr) g_list->prev = &obj;
  g_list = &obj;
}

void list_remove(ObjectFile& obj) {
  std::lock_guard lock(g_list_mutex);
  if (obj.prev != nullptr) obj.prev->next = obj.next;
  else g_list = obj.next;
  if (obj.next != nullptr) obj.next->prev = obj.prev;
  obj.prev = obj.next = nullptr;
}

// While a process forks, its child takes liveness locks of its own for the
// objects it inherits, and the parent waits for that (through this pipe):
// until then the parent's close would not see the child as a holder.
int g_fork_pipe[2] = {-1, -1};

void atfork_prepare() {
  g_ns_mutex.lock();
  g_list_mutex.lock();
  if (g_list != nullptr && pipe2(g_fork_pipe, O_CLOEXEC) != 0) g_fork_pipe[0] = g_fork_pipe[1] = -1;
}

void atfork_parent() {
  if (g_fork_pipe[0] >= 0) {
    ::close(g_fork_pipe[1]);
    char c;
    while (::read(g_fork_pipe[0], &c, 1) < 0 && errno == EINTR) {
    }
    ::close(g_fork_pipe[0]);
    g_fork_pipe[0] = g_fork_pipe[1] = -1;
  }
  g_list_mutex.unlock();
  g_ns_mutex.unlock();
}

// "/proc/self/fd/<fd>" without allocating: the child of a threaded process
// may only make system calls.
void proc_fd_path(int fd, char (&out)[32]) {
  const char prefix[] = "/proc/self/fd/";
  int len = 0;
  for (const char* p = prefix; *p != '\0'; ++p) out[len++] = *p;
  char digits[12];
  int n = 0;
  for (unsigned v = static_cast<unsigned>(fd); n == 0 || v != 0; v /= 10) digits[n++] = char('0' + v % 10);
  while (n > 0) out[len++] = digits[--n];
  out[len] = '\0';
}

// A new open file description of the same file for each object, with a
// liveness lock of the child's own.
void atfork_child() {
  for (ObjectFile* obj = g_list; obj != nullptr; obj = obj->next) {
    char path[32];
    proc_fd_path(obj->fd, path);
    int fd = ::open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) continue;
    ofd_lock(fd, F_RDLCK, F_OFD_SETLK);
    dup3(fd, obj->fd, O_CLOEXEC);
    ::close(fd);
  }
  if (g_fork_pipe[0] >= 0) {
    char c = 1;
    (void)!::write(g_fork_pipe[1], &c, 1);
    ::close(g_fork_pipe[0]);
    ::close(g_fork_pipe[1]);
    g_fork_pipe[0] = g_fork_pipe[1] = -1;
  }
  // The lock is an open file description's: the child's own comes with its
  // first use. No lock is held across the fork (atfork_prepare waits).
  if (g_ns_fd >= 0) ::close(g_ns_fd);
  g_ns_fd = -1;
  g_list_mutex.unlock();
  g_ns_mutex.unlock();
}

void register_atfork() {
  std::call_once(g_atfork_once, [] { pthread_atfork(atfork_prepare, atfork_parent, atfork_child); });
}

// Holds the namespace lock of the current installation.
class NamespaceLock {
 public:
  NamespaceLock() : lock_(g_ns_mutex) {
    if (g_ns_fd < 0) {
      const std::string& dir = run_dir();
      if (dir.empty()) {
        error_ = ENXIO;
        return;
      }
      register_atfork();
      g_ns_fd = ::open((dir + "/ns.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
      if (g_ns_fd < 0) {
        error_ = errno;
        return;
      }
    }
    error_ = ofd_lock(g_ns_fd, F_WRLCK, F_OFD_SETLKW);
  }
  ~NamespaceLock() {
    if (error_ == 0) ofd_lock(g_ns_fd, F_UNLCK, F_OFD_SETLK);
  }
  NamespaceLock(const NamespaceLock&) = delete;
  NamespaceLock& operator=(const NamespaceLock&) = delete;
  int error() const { return error_; }

 private:
  std::lock_guard<std::mutex> lock_;
  int error_ = 0;
};

bool name_char_plain(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.';
}

// "<kind>.<name>" with every byte outside [A-Za-z0-9_.-] as %XX, so that any
// name (blanks, colons, slashes) is one plain file name.
int encode_file_name(std::string_view kind, std::string_view name, std::string& out) {
  if (name.empty()) return EINVAL;
  static const char hex[] = "0123456789ABCDEF";
  out.assign(kind);
  out += '.';
  for (unsigned char c : name) {
    if (name_char_plain(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out.size() > 240 ? ENAMETOOLONG : 0;
}

int map_file(ObjectFile& obj, std::size_t size) {
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, obj.fd, 0);
  if (p == MAP_FAILED) return errno;
  obj.data = p;
  obj.size = size;
  return 0;
}

int open_existing_locked(ObjectFile& obj, std::size_t size) {
  struct stat st;
  if (fstat(obj.fd, &st) != 0) return errno;
  std::size_t have = static_cast<std::size_t>(st.st_size);
  if (have == 0 || size > have) return EINVAL;
  if (int err = map_file(obj, have)) return err;
  return ofd_lock(obj.fd, F_RDLCK, F_OFD_SETLK);
}

int create_locked(ObjectFile& obj, std::size_t size, const ObjectInit& init) {
  if (size == 0) return EINVAL;
  obj.fd = ::open(obj.path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (obj.fd < 0) return errno;
  int err = ftruncate(obj.fd, static_cast<off_t>(size)) != 0 ? errno : 0;
  if (err == 0) err = map_file(obj, size);
  if (err == 0) err = init(obj.data);
  if (err == 0) err = ofd_lock(obj.fd, F_RDLCK, F_OFD_SETLK);
  if (err != 0) unlink(obj.path.c_str());
  return err;
}

void release(ObjectFile& obj) {
  if (obj.data != nullptr) munmap(obj.data, obj.size);
  if (obj.fd >= 0) ::close(obj.fd);
  obj.data = nullptr;
  obj.size = 0;
  obj.fd = -1;
}

}  // namespace

int object_open(ObjectFile& obj, std::string_view kind, std::string_view name, std::size_t size,
                const ObjectInit& init, bool& created) {
  created = false;
  register_atfork();
  std::string file_name;
  if (int err = encode_file_name(kind, name, file_name)) return err;
  NamespaceLock ns;
  if (ns.error() != 0) return ns.error();
  obj.path = run_dir() + "/" + file_name;

  obj.fd = ::open(obj.path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (obj.fd >= 0 && !held_by_other(obj.fd)) {
    // Left behind by holders that died: gone, as their handles are.
    release(obj);
    unlink(obj.path.c_str());
  }
  int err;
  if (obj.fd >= 0) {
    err = open_existing_locked(obj, size);
  } else if (!init) {
    err = ENOENT;
  } else {
    err = create_locked(obj, size, init);
    created = err == 0;
  }
  if (err != 0) {
    release(obj);
    return err;
  }
  list_add(obj);
  return 0;
}

void object_close(ObjectFile& obj) {
  if (obj.fd < 0) return;
  list_remove(obj);
  NamespaceLock ns;
  if (ns.error() == 0 && !held_by_other(obj.fd)) unlink(obj.path.c_str());
  release(obj);
}

void namespace_reset() {
  std::lock_guard lock(g_ns_mutex);
  if (g_ns_fd >= 0) ::close(g_ns_fd);
  g_ns_fd = -1;
}

int with_namespace_lock(const std::function<int()>& fn) {
  NamespaceLock ns;
  if (ns.error() != 0) return ns.error();
  return fn();
}

}  // namespace plat::detail

// Named mutexes, events and counting semaphores over object files of the
// run directory (object_file.h: lifetime, creation, liveness).
//
// Object layouts (host order; written only by this file):
// | offset | size | field                                                   |
// |--------|------|---------------------------------------------------------|
// | 0      | 4    | magic "KVXO" (0x4F58564B)                               |
// | 4      | 2    | layout version (2)                                      |
// | 6      | 2    | kind: 1 mutex, 2 event, 3 semaphore                     |
// | 8      | 40   | mutex: pthread_mutex_t (process-shared, robust,         |
// |        |      |   recursive)                                            |
// | 48     | 4    | mutex: process id of the owner (0: free)                |
// | 52     | 4    | mutex: levels the owner holds                           |
// | 8      | 4    | event, manual reset: word = generation << 1 | signalled |
// |        |      | event, auto reset: word = taker << 1 | signalled        |
// | 12     | 4    | event: 1 manual reset, 0 automatic                      |
// | 8      | 4    | semaphore: count                                        |
// | 12     | 4    | semaphore: maximum                                      |
//
// Invariants and why:
// 1. Mutex: the kernel's robust list marks a mutex whose owner died
//    (FUTEX_OWNER_DIED); the next locker gets EOWNERDEAD, makes it
//    consistent and owns it: Wait::abandoned. Should that owner die too, the
//    next is told again. The owner's process id and levels are written by
//    the owner only, while it holds the mutex: the next owner after a death
//    reads who died (0 when the owner died before it wrote its id).
// 2. Event and semaphore words change only by compare-and-swap and are woken
//    through shared futexes: no waiter count and no condition variable, so a
//    waiter killed in its sleep leaves nothing behind.
// 3. A waiter that was woken always tries to take the object before it looks
//    at its time limit or stop word, and leaves without taking it only when
//    it is not available: a wake is never lost on a waiter that gives up.
// 4. A manual-reset event's set advances the generation: a waiter asleep at
//    the set is released even when a reset follows before it runs.
// 5. An auto-reset event taken by a wait records the taker's process id in
//    the same word, in the same compare-and-swap, and a set clears it: the
//    word never names a process that does not hold the event, and an event
//    whose taker died can be given back by exactly one caller
//    (set_if_taken_by compares the whole word).
// 6. Waits with a stop word sleep on both words at once (futex_waitv,
//    Linux 5.16 or later); mutex waits sleep in short slices and look at the
//    stop word between.
#include "platform/sync.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <ctime>
#include <optional>
#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

#include "platform/object_file.h"

namespace plat {

namespace {

constexpr uint32_t kMagic = 0x4F58564B;
constexpr uint16_t kVersion = 2;
enum Kind : uint16_t { kMutex = 1, kEvent = 2, kSemaphore = 3 };

struct ObjectHeader {
  uint32_t magic;
  uint16_t version;
  uint16_t kind;
};

struct MutexObject {
  ObjectHeader header;
  pthread_mutex_t mutex;
  int32_t owner_pid;
  int32_t levels;
};

struct EventObject {
  ObjectHeader header;
  uint32_t word;
  uint32_t manual;
};

struct SemaphoreObject {
  ObjectHeader header;
  uint32_t count;
  int32_t maximum;
};

static_assert(offsetof(MutexObject, mutex) == 8);
static_assert(offsetof(MutexObject, owner_pid) == 48 && offsetof(MutexObject, levels) == 52);
static_assert(offsetof(EventObject, word) == 8 && offsetof(EventObject, manual) == 12);
static_assert(offsetof(SemaphoreObject, count) == 8 && offsetof(SemaphoreObject, maximum) == 12);

constexpr long kMutexSliceNs = 20'000'000;  // how soon a mutex wait sees its stop word

std::atomic_ref<uint32_t> word_ref(uint32_t& word) { return std::atomic_ref<uint32_t>(word); }

timespec now_monotonic() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts;
}

timespec add_ns(timespec ts, long long ns) {
  ts.tv_sec += static_cast<time_t>(ns / 1'000'000'000);
  ts.tv_nsec += static_cast<long>(ns % 1'000'000'000);
  if (ts.tv_nsec >= 1'000'000'000) {
    ts.tv_sec += 1;
    ts.tv_nsec -= 1'000'000'000;
  }
  return ts;
}

bool before(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// The end of a wait of `timeout_ms` (kInfinite: none).
struct Deadline {
  explicit Deadline(int timeout_ms)
      : infinite(timeout_ms < 0), at(add_ns(now_monotonic(), infinite ? 0 : timeout_ms * 1'000'000LL)) {}
  bool passed() const { return !infinite && !before(now_monotonic(), at); }
  bool infinite;
  timespec at;
};

// Set once this process has been asked to stop (stop_waits()).
std::atomic<bool> g_waits_stopped{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// A caller's stop word: the wait ends once the word differs from `value`,
// or once the process has been asked to stop.
struct Stop {
  const std::atomic<uint32_t>* word;
  uint32_t value;
  bool now() const {
    return word != nullptr &&
           (word->load(std::memory_order_acquire) != value || g_waits_stopped.load(std::memory_order_acquire));
  }
};
// The futex calls take the word's own address.
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free);

// Sleeps while `word` holds `expected` and the stop word its value, until the
// deadline. Returns 0 (woken or changed), ETIMEDOUT, or errno.
int futex_sleep(const uint32_t* word, uint32_t expected, const Stop& stop, const Deadline& deadline) {
  struct futex_waitv waiters[2] = {};
  waiters[0].uaddr = reinterpret_cast<uintptr_t>(word);
  waiters[0].val = expected;
  waiters[0].flags = FUTEX_32;
  unsigned n = 1;
  if (stop.word != nullptr) {
    waiters[1].uaddr = reinterpret_cast<uintptr_t>(stop.word);
    waiters[1].val = stop.value;
    waiters[1].flags = FUTEX_32;
    n = 2;
  }
  const timespec* limit = deadline.infinite ? nullptr : &deadline.at;
  if (syscall(SYS_futex_waitv, waiters, n, 0, limit, CLOCK_MONOTONIC) >= 0) return 0;
  return errno == EAGAIN || errno == EINTR ? 0 : errno;
}

void futex_wake(const volatile uint32_t* word, int n) {
  syscall(SYS_futex, const_cast<uint32_t*>(word), FUTEX_WAKE, n, nullptr, nullptr, 0);
}

// The common wait of events and semaphores. `try_take` takes the object
// (true) or gives the word value it saw (false).
template <typename TryTake>
Wait futex_wait(uint32_t& word, int timeout_ms, const Stop& stop, TryTake try_take) {
  if (stop.now()) return Wait::stopped;
  Deadline deadline(timeout_ms);
  for (;;) {
    uint32_t seen;
    if (try_take(seen)) return Wait::ok;
    if (stop.now()) return Wait::stopped;
    if (deadline.passed()) return Wait::timeout;
    int err = futex_sleep(&word, seen, stop, deadline);
    if (err != 0 && err != ETIMEDOUT) {
      errno = err;
      return Wait::failed;
    }
  }
}

bool header_ok(const void* data, std::size_t size, std::size_t want, Kind kind) {
  auto* header = static_cast<const ObjectHeader*>(data);
  return size >= want && header->magic == kMagic && header->version == kVersion && header->kind == kind;
}

void header_init(void* data, Kind kind) {
  auto* header = static_cast<ObjectHeader*>(data);
  header->magic = kMagic;
  header->version = kVersion;
  header->kind = kind;
}

// The calling thread's process and thread ids, asked of the kernel once per
// thread: a transmission program takes and gives back a mutex tens of times
// for each distribution it sends, and each ask is a system call. The one
// thread of a fork()'s child asks again, since it has ids of its own.
struct SelfIds {
  pid_t pid = 0, tid = 0;
};
thread_local SelfIds t_self;

const SelfIds& self_ids() {
  if (t_self.tid == 0) {
    [[maybe_unused]] static const int forgotten_in_child = pthread_atfork(nullptr, nullptr, [] { t_self = {}; });
    t_self = {::getpid(), static_cast<pid_t>(syscall(SYS_gettid))};
  }
  return t_self;
}

// The owner's record, after a lock: a new owner names itself; an owner that
// takes a level more keeps its record.
void note_locked(MutexObject* m) {
  if (m->levels++ == 0) m->owner_pid = self_ids().pid;
}

// Gives back one level held by the calling thread; the last level clears the
// record first, while the mutex still orders the writes.
int unlock_level(MutexObject* m) {
  if (m->mutex.__data.__owner != self_ids().tid) return EPERM;
  if (m->levels > 0 && --m->levels == 0) m->owner_pid = 0;
  return pthread_mutex_unlock(&m->mutex);
}

}  // namespace

struct NamedObject::State {
  detail::ObjectFile file;
  Kind kind;
  // Mutex: levels taken through this handle and not yet given back through
  // it. Changed only by the owner, so the mutex itself orders the changes.
  std::atomic<int> held{0};
  // Mutex: the process that died holding it, found by the last lock through
  // this handle that returned Wait::abandoned.
  int dead_owner = 0;
  template <typename T>
  T* as() const {
    return static_cast<T*>(file.data);
  }
};

NamedObject::NamedObject(NamedObject&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}

NamedObject& NamedObject::operator=(NamedObject&& other) noexcept {
  if (this != &other) {
    close();
    state_ = std::exchange(other.state_, nullptr);
  }
  return *this;
}

NamedObject::~NamedObject() { close(); }

// A mutex is in its owner's robust list at the address of the mapping it was
// locked through; unmapping that mapping while the mutex is held would leave
// the list pointing into nothing (glibc writes through it at the next lock).
// So closing a handle gives back the levels taken through it by the calling
// thread; a handle through which another live thread of ours holds the mutex
// is never unmapped: it stays open for the life of the process.
void NamedObject::close() {
  if (state_ == nullptr) return;
  State* state = std::exchange(state_, nullptr);
  if (state->kind == kMutex) {
    if (int held = state->held.exchange(0); held > 0) {
      MutexObject* m = state->as<MutexObject>();
      while (held-- > 0 && unlock_level(m) == 0) {
      }
      pid_t owner = m->mutex.__data.__owner;
      if (owner != 0 && syscall(SYS_tgkill, self_ids().pid, owner, 0) == 0) return;
    }
  }
  detail::object_close(state->file);
  delete state;
}

struct NamedObjectAccess {
  // Opens the object `name` of `kind`, running `init` when it is created.
  static int open(NamedObject::State*& state, Kind kind, std::string_view tag, std::string_view name,
                  std::size_t size, const detail::ObjectInit& init, bool& created);
};

int NamedObjectAccess::open(NamedObject::State*& state, Kind kind, std::string_view tag,
                            std::string_view name, std::size_t size, const detail::ObjectInit& init,
                            bool& created) {
  auto* fresh = new NamedObject::State{{}, kind};
  int err = detail::object_open(fresh->file, tag, name, size, init, created);
  if (err == 0 && !header_ok(fresh->file.data, fresh->file.size, size, kind)) {
    detail::object_close(fresh->file);
    err = EPROTO;
  }
  if (err != 0) {
    delete fresh;
    return err;
  }
  state = fresh;
  return 0;
}

// ---- mutex

int NamedMutex::open(std::string_view name, bool& created) {
  close();
  auto init = [](void* data) {
    header_init(data, kMutex);
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    int err = pthread_mutex_init(&static_cast<MutexObject*>(data)->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    return err;
  };
  return NamedObjectAccess::open(state_, kMutex, "mtx", name, sizeof(MutexObject), init, created);
}

Wait NamedMutex::lock(int timeout_ms, const std::atomic<uint32_t>* stop_word, uint32_t stop_value) {
  if (state_ == nullptr) {
    errno = EBADF;
    return Wait::failed;
  }
  const Stop stop{stop_word, stop_value};
  if (stop.now()) return Wait::stopped;
  pthread_mutex_t* mutex = &state_->as<MutexObject>()->mutex;
  // A free mutex is taken at once, without reading the clock; the deadline
  // counts from the first wait.
  int err = pthread_mutex_trylock(mutex);
  std::optional<Deadline> deadline;
  for (;;) {
    if (err == EBUSY && timeout_ms == 0) {
      err = ETIMEDOUT;
    } else if (err == EBUSY) {
      if (!deadline) deadline.emplace(timeout_ms);
      if (stop_word == nullptr && deadline->infinite) {
        err = pthread_mutex_lock(mutex);
      } else {
        timespec until = add_ns(now_monotonic(), kMutexSliceNs);
        if (stop_word == nullptr || (!deadline->infinite && before(deadline->at, until))) until = deadline->at;
        err = pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, &until);
      }
    }
    MutexObject* m = state_->as<MutexObject>();
    switch (err) {
      case 0:
        note_locked(m);
        state_->held++;
        return Wait::ok;
      case EOWNERDEAD:
        pthread_mutex_consistent(mutex);
        // The dead owner's levels went with it: the lock holds one level.
        state_->dead_owner = m->owner_pid;
        m->levels = 0;
        note_locked(m);
        state_->held++;
        return Wait::abandoned;
      case ETIMEDOUT:
        if (!deadline || deadline->passed()) return Wait::timeout;  // no deadline: a try
        if (stop.now()) return Wait::stopped;
        err = EBUSY;
        continue;
      default:
        errno = err;
        return Wait::failed;
    }
  }
}

bool NamedMutex::unlock() {
  if (state_ == nullptr) {
    errno = EBADF;
    return false;
  }
  int err = unlock_level(state_->as<MutexObject>());
  if (err != 0) {
    errno = err;
    return false;
  }
  if (state_->held > 0) state_->held--;
  return true;
}

int NamedMutex::abandoned_by() const { return state_ ? state_->dead_owner : 0; }

// ---- event

int NamedEvent::open(std::string_view name, Reset reset, bool initially_set, bool& created) {
  close();
  auto init = [reset, initially_set](void* data) {
    header_init(data, kEvent);
    auto* event = static_cast<EventObject*>(data);
    event->manual = reset == Reset::manual ? 1 : 0;
    event->word = initially_set ? 1 : 0;
    return 0;
  };
  return NamedObjectAccess::open(state_, kEvent, "evt", name, sizeof(EventObject), init, created);
}

bool NamedEvent::set() {
  if (state_ == nullptr) {
    errno = EBADF;
    return false;
  }
  auto* event = state_->as<EventObject>();
  auto word = word_ref(event->word);
  uint32_t seen = word.load();
  do {
    if (seen & 1) return true;  // already signalled: its waiters are on their way
  } while (!word.compare_exchange_weak(seen, event->manual ? (seen + 2) | 1 : 1u));
  futex_wake(&event->word, event->manual ? INT_MAX : 1);
  return true;
}

int NamedEvent::taker() const {
  if (state_ == nullptr) return 0;
  auto* event = state_->as<EventObject>();
  if (event->manual) return 0;
  uint32_t seen = word_ref(event->word).load();
  return (seen & 1) ? 0 : static_cast<int>(seen >> 1);
}

bool NamedEvent::set_if_taken_by(int pid) {
  if (state_ == nullptr || pid <= 0) return false;
  auto* event = state_->as<EventObject>();
  if (event->manual) return false;
  uint32_t expected = static_cast<uint32_t>(pid) << 1;
  if (!word_ref(event->word).compare_exchange_strong(expected, 1u)) return false;
  futex_wake(&event->word, 1);
  return true;
}

bool NamedEvent::reset() {
  if (state_ == nullptr) {
    errno = EBADF;
    return false;
  }
  word_ref(state_->as<EventObject>()->word).fetch_and(~1u);
  return true;
}

Wait NamedEvent::wait(int timeout_ms, const std::atomic<uint32_t>* stop_word, uint32_t stop_value) {
  if (state_ == nullptr) {
    errno = EBADF;
    return Wait::failed;
  }
  auto* event = state_->as<EventObject>();
  auto word = word_ref(event->word);
  if (event->manual) {
    const uint32_t generation = word.load() >> 1;
    return futex_wait(event->word, timeout_ms, Stop{stop_word, stop_value}, [&](uint32_t& seen) {
      seen = word.load();
      return (seen & 1) != 0 || (seen >> 1) != generation;
    });
  }
  const uint32_t taken = static_cast<uint32_t>(self_ids().pid) << 1;
  return futex_wait(event->word, timeout_ms, Stop{stop_word, stop_value}, [&](uint32_t& seen) {
    seen = word.load();
    while (seen & 1) {
      if (word.compare_exchange_weak(seen, taken)) return true;
    }
    return false;
  });
}

// ---- semaphore

int NamedSemaphore::open(std::string_view name, int32_t initial, int32_t maximum, bool& created) {
  close();
  created = false;
  if (maximum < 1 || initial < 0 || initial > maximum) return EINVAL;
  auto init = [initial, maximum](void* data) {
    header_init(data, kSemaphore);
    auto* semaphore = static_cast<SemaphoreObject*>(data);
    semaphore->count = static_cast<uint32_t>(initial);
    semaphore->maximum = maximum;
    return 0;
  };
  return NamedObjectAccess::open(state_, kSemaphore, "sem", name, sizeof(SemaphoreObject), init, created);
}

bool NamedSemaphore::release(int32_t count) {
  if (state_ == nullptr) {
    errno = EBADF;
    return false;
  }
  auto* semaphore = state_->as<SemaphoreObject>();
  auto word = word_ref(semaphore->count);
  uint32_t seen = word.load();
  do {
    if (count < 1 || static_cast<int64_t>(seen) + count > semaphore->maximum) {
      errno = EINVAL;
      return false;
    }
  } while (!word.compare_exchange_weak(seen, seen + static_cast<uint32_t>(count)));
  futex_wake(&semaphore->count, count);
  return true;
}

Wait NamedSemaphore::wait(int timeout_ms, const std::atomic<uint32_t>* stop_word, uint32_t stop_value) {
  if (state_ == nullptr) {
    errno = EBADF;
    return Wait::failed;
  }
  auto* semaphore = state_->as<SemaphoreObject>();
  auto word = word_ref(semaphore->count);
  return futex_wait(semaphore->count, timeout_ms, Stop{stop_word, stop_value}, [&](uint32_t& seen) {
    seen = word.load();
    while (seen > 0) {
      if (word.compare_exchange_weak(seen, seen - 1)) return true;
    }
    return false;
  });
}

void stop_waits() { g_waits_stopped.store(true, std::memory_order_release); }

void stop_word_wake(const std::atomic<uint32_t>* stop_word) {
  if (stop_word != nullptr) futex_wake(reinterpret_cast<const volatile uint32_t*>(stop_word), INT_MAX);
}

}  // namespace plat

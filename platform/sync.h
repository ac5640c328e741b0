// Named mutexes, events and counting semaphores of one installation.
//
// Mutex: owned by a thread, recursive, released only by its owner. When the
// owner dies holding it, the next waiter owns it and gets Wait::abandoned
// and the dead owner's process id.
// Event: manual or auto reset; set by anyone; an auto-reset event releases
// exactly one waiter per set and remembers which process took it until the
// next set, so that an event taken by a process that died can be given
// back. Semaphore: a count with a maximum.
//
// Every wait takes a time limit in milliseconds (kInfinite for none) and an
// optional stop word: an atomic 32-bit word in shared memory that ends the wait with
// Wait::stopped as soon as it differs from `stop_value` (by default: as soon
// as it is non-zero; a caller whose word carries a generation passes the
// value it last saw). A stop already there ends the wait before it waits.
// Whoever changes the word calls stop_word_wake() so that sleeping waiters
// see it at once.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace plat {

class NamedObject {
 public:
  NamedObject() = default;
  NamedObject(NamedObject&&) noexcept;
  NamedObject& operator=(NamedObject&&) noexcept;
  NamedObject(const NamedObject&) = delete;
  NamedObject& operator=(const NamedObject&) = delete;
  ~NamedObject();
  bool is_open() const { return state_ != nullptr; }
  void close();

 protected:
  struct State;
  friend struct NamedObjectAccess;
  State* state_ = nullptr;
};

class NamedMutex : public NamedObject {
 public:
  // Create the mutex free, or open it when it exists. Returns 0 or errno.
  int open(std::string_view name, bool& created);
  Wait lock(int timeout_ms = kInfinite, const std::atomic<uint32_t>* stop_word = nullptr,
            uint32_t stop_value = 0);
  // Returns false (EPERM) when the calling thread does not own the mutex.
  bool unlock();
  // After a lock that returned Wait::abandoned: the process id of the owner
  // that died (0 when it died before it could record itself).
  int abandoned_by() const;
};

class NamedEvent : public NamedObject {
 public:
  enum class Reset { manual, automatic };
  // Create with the given reset kind and initial state, or open it when it
  // exists (the existing object keeps its kind and state).
  int open(std::string_view name, Reset reset, bool initially_set, bool& created);
  bool set();
  bool reset();
  Wait wait(int timeout_ms = kInfinite, const std::atomic<uint32_t>* stop_word = nullptr,
             uint32_t stop_value = 0);
  // Auto reset: the process whose wait took the event, while it is not set
  // again (0 when signalled or unknown; always 0 for a manual-reset event).
  int taker() const;
  // Sets the event only if it is still taken by process `pid` (a taker that
  // is gone), in one step with that check: of several callers that find the
  // same dead taker, one gives the event back. True when this call set it.
  bool set_if_taken_by(int pid);
};

class NamedSemaphore : public NamedObject {
 public:
  int open(std::string_view name, int32_t initial, int32_t maximum, bool& created);
  // Adds `count` (false with EINVAL when the maximum would be passed).
  bool release(int32_t count = 1);
  Wait wait(int timeout_ms = kInfinite, const std::atomic<uint32_t>* stop_word = nullptr,
             uint32_t stop_value = 0);
};

// Wake every waiter that passed this stop word.
void stop_word_wake(const std::atomic<uint32_t>* stop_word);

// From now on every wait of this process that passed a stop word ends with
// Wait::stopped, as a change of its word would: for a termination request,
// which only this process takes. Safe in a signal handler: a wait that the
// signal interrupts ends at once, one in another thread when it next wakes.
void stop_waits();

}  // namespace plat

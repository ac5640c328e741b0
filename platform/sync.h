// Named mutexes, events and counting semaphores of one installation.
//
// Mutex: owned by a thread, recursive, released only by its owner. When the
// owner dies holding it, the next waiter owns it and gets Wait::abandoned.
// Event: manual or auto reset; set by anyone; an auto-reset event releases
// exactly one waiter per set. Semaphore: a count with a maximum.
//
// Every wait takes a time limit in milliseconds (kInfinite for none) and an
// optional stop word: a 32-bit word in shared memory that ends the wait with
// Wait::stopped as soon as it differs from `stop_value` (by default: as soon
// as it is non-zero; a caller whose word carries a generation passes the
// value it last saw). A stop already there ends the wait before it waits.
// Whoever changes the word calls stop_word_wake() so that sleeping waiters
// see it at once.
#pragma once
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
  Wait lock(int timeout_ms = kInfinite, const volatile uint32_t* stop_word = nullptr,
            uint32_t stop_value = 0);
  // Returns false (EPERM) when the calling thread does not own the mutex.
  bool unlock();
};

class NamedEvent : public NamedObject {
 public:
  enum class Reset { manual, automatic };
  // Create with the given reset kind and initial state, or open it when it
  // exists (the existing object keeps its kind and state).
  int open(std::string_view name, Reset reset, bool initially_set, bool& created);
  bool set();
  bool reset();
  Wait wait(int timeout_ms = kInfinite, const volatile uint32_t* stop_word = nullptr,
             uint32_t stop_value = 0);
};

class NamedSemaphore : public NamedObject {
 public:
  int open(std::string_view name, int32_t initial, int32_t maximum, bool& created);
  // Adds `count` (false with EINVAL when the maximum would be passed).
  bool release(int32_t count = 1);
  Wait wait(int timeout_ms = kInfinite, const volatile uint32_t* stop_word = nullptr,
             uint32_t stop_value = 0);
};

// Wake every waiter that passed this stop word.
void stop_word_wake(volatile uint32_t* stop_word);

}  // namespace plat

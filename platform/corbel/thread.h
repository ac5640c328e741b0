// Threads of a GUI program beside its GUI thread, and how they meet it:
// a thread object that is waited for while the GUI thread keeps serving
// what the thread asks of it, calls that a thread makes on the GUI thread
// and waits for, and a lock that is taken with a time limit.
//
// Only the GUI thread touches windows. Another thread reaches them by
// `call_on_gui`, which queues the call, wakes the GUI thread's loop and
// blocks until the call has run there; the GUI thread serves such calls
// from its loop (any loop: the main one, a modal one, a nested wait) and
// from `Thread::join`, so that a GUI thread waiting for a thread never
// deadlocks with a thread waiting for one of its calls.
#pragma once
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace corbel {

// Runs `call` on the GUI thread and returns once it has run there; on the
// GUI thread itself it runs at once. The application must live. What the
// call throws is thrown again here, on the caller's thread.
void call_on_gui(std::function<void()> call);
// Runs the calls queued for the GUI thread so far (GUI thread only); how
// many ran.
int serve_gui_calls();

class Thread {
 public:
  // Starts a thread running `run` at once.
  explicit Thread(std::function<void()> run);
  // Joins the thread if join() was not called.
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Waits until the thread's function has returned. On the GUI thread the
  // calls the thread (or any other) queues for it are served meanwhile.
  void join();
  bool finished() const { return finished_.load(); }

 private:
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

// A lock held by one thread at a time: only the thread that took it
// releases it.
class TimedLock {
 public:
  static constexpr int kNoLimit = -1;
  // False when the limit (milliseconds; kNoLimit waits for ever) ran out.
  bool take(int limitMs = kNoLimit);
  void release() { mutex_.unlock(); }

 private:
  std::timed_mutex mutex_;
};

}  // namespace corbel

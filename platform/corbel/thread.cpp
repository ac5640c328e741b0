// Threads beside the GUI thread (thread.h): the queue of calls for the GUI
// thread, the waiting join and the timed lock.
#include "platform/corbel/thread.h"

#include <QCoreApplication>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>

#include "platform/corbel/app.h"

namespace corbel {

namespace {

struct GuiCall {
  std::function<void()> run;
  bool done = false;
  // What the call threw, rethrown on the caller's thread: it must not
  // unwind through the GUI thread's loop nor leave the caller waiting.
  std::exception_ptr failure;
};

// One queue a process; `changed` is signalled when a call is queued or
// done and when a thread ends, which is all a waiting GUI thread or
// caller looks for.
std::mutex queue_mutex;
std::condition_variable changed;
std::deque<GuiCall*> queue;

void notify() {
  std::lock_guard<std::mutex> lock(queue_mutex);
  changed.notify_all();
}

}  // namespace

void call_on_gui(std::function<void()> run) {
  if (Application::onGuiThread()) {
    run();
    return;
  }
  GuiCall call{std::move(run), false, nullptr};
  {
    std::lock_guard<std::mutex> lock(queue_mutex);
    queue.push_back(&call);
    changed.notify_all();
  }
  // Wakes whatever loop the GUI thread runs; the call may also be served
  // earlier, by a join.
  if (QCoreApplication* qt = QCoreApplication::instance())
    QMetaObject::invokeMethod(qt, [] { serve_gui_calls(); }, Qt::QueuedConnection);
  std::unique_lock<std::mutex> lock(queue_mutex);
  changed.wait(lock, [&] { return call.done; });
  if (call.failure) std::rethrow_exception(call.failure);
}

int serve_gui_calls() {
  int served = 0;
  for (;;) {
    GuiCall* call = nullptr;
    {
      std::lock_guard<std::mutex> lock(queue_mutex);
      if (queue.empty()) return served;
      call = queue.front();
      queue.pop_front();
    }
    std::exception_ptr failure;
    try {
      call->run();
    } catch (...) {
      failure = std::current_exception();
    }
    ++served;
    std::lock_guard<std::mutex> lock(queue_mutex);
    call->failure = failure;
    call->done = true;
    changed.notify_all();
  }
}

Thread::Thread(std::function<void()> run)
    : thread_([this, run = std::move(run)] {
        run();
        finished_ = true;
        notify();
      }) {}

Thread::~Thread() {
  if (thread_.joinable()) join();
}

void Thread::join() {
  if (Application::onGuiThread()) {
    while (!finished_) {
      serve_gui_calls();
      std::unique_lock<std::mutex> lock(queue_mutex);
      changed.wait_for(lock, std::chrono::milliseconds(100), [&] { return finished_.load() || !queue.empty(); });
    }
  }
  if (thread_.joinable()) thread_.join();
}

bool TimedLock::take(int limitMs) {
  if (limitMs < 0) {
    mutex_.lock();
    return true;
  }
  return mutex_.try_lock_for(std::chrono::milliseconds(limitMs));
}

}  // namespace corbel

// The thread start of a task of a task table: the program's own table
// (co_create_task) or the table of a library that carries its own tasks.
// Part of kvxco, so that a library can start its tasks without the
// program-start skeleton; the task name of a program path lives here for
// the same reason (a library entry checks its caller's program name).
//
// Thread start block: the task's table entry, a copy of up to six arguments
// in fixed fields (20, 20, 65, 20, 20 and 20 bytes, each cut to its field)
// and the argument vector over that copy. The block belongs to the new
// thread, which frees it when its task ends.
//
// The threads are detached, yet counted: a thread is live until its task
// has ended (coi_term_task included), so that a program or a test can wait
// for its tasks before it tears down what they use.
//
// The creator waits until the new thread's task has its slot or was
// refused one (the array full, its fixed slot taken): a refused task is the
// creator's failure to start it, answered CO_RC_TASK_START_FAILED, so that
// a listener knows to start it again later.
#include <pthread.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <future>
#include <mutex>
#include <new>

#include "mora/co/co_rc.h"
#include "mora/co/log.h"
#include "mora/co/msg/task.h"
#include "mora/co/start/start.h"
#include "mora/co/taskmsg.h"

namespace {

// KVXCO004E: a task or program could not be started (program execution's
// message, with the program or task and the error number).
constexpr uint16_t kStartFailed = 35844;

#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kThreadStack = 4 * 256000;  // the sanitizer's redzones need room
#else
constexpr size_t kThreadStack = 256000;
#endif
constexpr int kThreadArgs = 6;
constexpr size_t kArgWidth[kThreadArgs] = {20, 20, 65, 20, 20, 20};

struct StartBlock {
  const CO_TASK_ENTRY* entry;
  int argc;
  char args[kThreadArgs][65];
  char* argv[kThreadArgs + 2];
  std::promise<bool> started;  // the task has its slot (false: refused)
};

struct LiveThreads {
  std::mutex mutex;
  std::condition_variable ended;
  int count = 0;
};

LiveThreads& live_threads() {
  static LiveThreads live;
  return live;
}

void thread_started() {
  LiveThreads& live = live_threads();
  std::lock_guard lock(live.mutex);
  ++live.count;
}

void thread_ended() {
  LiveThreads& live = live_threads();
  std::lock_guard lock(live.mutex);
  if (--live.count == 0) live.ended.notify_all();
}

void* task_thread_start(void* arg) {
  StartBlock* block = static_cast<StartBlock*>(arg);
  const CO_TASK_ENTRY& entry = *block->entry;
  CO_CTX ctx = co_init_task(entry.name, entry.tws_size, 0);
  block->started.set_value(ctx != nullptr);
  // A task refused for want of a slot was logged; the thread ends unrun.
  if (ctx != nullptr) {
    co_tcb(ctx)->retcode = static_cast<int16_t>(entry.func(ctx, &entry, block->argc, block->argv));
    coi_term_task(ctx, kTermNormal);
  }
  delete block;
  thread_ended();
  return nullptr;
}

}  // namespace

uint16_t co_create_task_in(CO_CTX ctx, const CO_TASK_ENTRY* table, const char* name, int argc, char** argv) {
  char task[12];
  std::snprintf(task, sizeof task, "%.11s", name);
  const CO_TASK_ENTRY* entry = table;
  while (entry->name[0] != '\0' && std::strcmp(entry->name, task) != 0) ++entry;
  if (entry->name[0] == '\0') {
    co_log2(ctx, KVXCO014E, nullptr, CO_MSG_LOG, nullptr, "%s", task);
    return CO_RC_TASK_UNKNOWN;
  }
  auto* block = new (std::nothrow) StartBlock{};
  if (block == nullptr) {
    co_log2(ctx, kStartFailed, nullptr, CO_MSG_LOG, nullptr, "%s|%d", task, ENOMEM);
    return CO_RC_TASK_START_FAILED;
  }
  block->entry = entry;
  block->argv[0] = const_cast<char*>(entry->name);
  const int count = std::min(argc, kThreadArgs + 1);
  for (int n = 1; n < count; ++n) {
    if (argv[n] == nullptr) continue;
    std::snprintf(block->args[n - 1], kArgWidth[n - 1], "%s", argv[n]);
    block->argv[n] = block->args[n - 1];
  }
  block->argc = std::max(count, 1);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kThreadStack);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  std::future<bool> started = block->started.get_future();
  thread_started();
  const int err = pthread_create(&thread, &attr, task_thread_start, block);
  pthread_attr_destroy(&attr);
  uint16_t rc = CO_OK;
  if (err != 0) {
    thread_ended();
    delete block;
    co_log2(ctx, kStartFailed, nullptr, CO_MSG_LOG, nullptr, "%s|%d", task, err);
    rc = CO_RC_TASK_START_FAILED;
  } else if (!started.get()) {
    rc = CO_RC_TASK_START_FAILED;  // the refusal was logged by the task's start
  }
  if (co_task_lines_logged(ctx, task)) co_log2(ctx, KVXCO024I, nullptr, CO_MSG_LOG, nullptr, "%s", task);
  return rc;
}

bool co_wait_task_threads(uint32_t milliseconds) {
  LiveThreads& live = live_threads();
  std::unique_lock lock(live.mutex);
  return live.ended.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return live.count == 0; });
}

void co_task_name_of(const char* argv0, char (&name)[12]) {
  const char* base = std::strrchr(argv0, '/');
  base = base ? base + 1 : argv0;
  size_t n = 0;
  while (n < 11 && base[n] != '\0' && base[n] != '.') {
    name[n] = static_cast<char>(std::tolower(static_cast<unsigned char>(base[n])));
    ++n;
  }
  name[n] = '\0';
}

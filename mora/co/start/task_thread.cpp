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
#include <pthread.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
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
};

void* task_thread_start(void* arg) {
  StartBlock* block = static_cast<StartBlock*>(arg);
  const CO_TASK_ENTRY& entry = *block->entry;
  CO_CTX ctx = co_init_task(entry.name, entry.tws_size, 0);
  co_tcb(ctx)->retcode = static_cast<int16_t>(entry.func(ctx, &entry, block->argc, block->argv));
  delete block;
  coi_term_task(ctx, kTermNormal);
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
  const int err = pthread_create(&thread, &attr, task_thread_start, block);
  pthread_attr_destroy(&attr);
  uint16_t rc = CO_OK;
  if (err != 0) {
    delete block;
    co_log2(ctx, kStartFailed, nullptr, CO_MSG_LOG, nullptr, "%s|%d", task, err);
    rc = CO_RC_TASK_START_FAILED;
  }
  co_log2(ctx, KVXCO024I, nullptr, CO_MSG_LOG, nullptr, "%s", task);
  return rc;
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

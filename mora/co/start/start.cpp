// Program-start skeleton (console form): task_program_main, the task lookup
// by program name, the exit callback armed while a task starts, call_task, and co_create_task with its thread body.
//
// Thread start block: the task table index, a copy of up to six arguments
// in fixed fields (20, 20, 65, 20, 20 and 20 bytes, each cut to its field)
// and the argument vector over that copy. The block belongs to the new
// thread, which frees it when its task ends.
#include "mora/co/start/start.h"

#include <pthread.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "mora/co/co_rc.h"
#include "mora/co/log.h"
#include "mora/co/taskmsg.h"
#include "platform/process.h"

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

void (*g_exit_callback)() = nullptr;

void task_exit_handler() {
  if (g_exit_callback != nullptr) g_exit_callback();
}

const char* find_spawn(const char* name) {
  for (int i = 0; co_spawn_table[i].name[0] != '\0'; ++i)
    if (std::strcmp(co_spawn_table[i].name, name) == 0) return co_spawn_table[i].program;
  return nullptr;
}

struct StartBlock {
  int index;
  int argc;
  char args[kThreadArgs][65];
  char* argv[kThreadArgs + 2];
};

void* task_thread_start(void* arg) {
  StartBlock* block = static_cast<StartBlock*>(arg);
  const CO_TASK_ENTRY& entry = co_task_table[block->index];
  CO_CTX ctx = co_init_task(entry.name, entry.tws_size, 0);
  call_task(ctx, block->index, block->argc, block->argv);
  delete block;
  coi_term_task(ctx, kTermNormal);
  return nullptr;
}

}  // namespace

int co_find_task(const char* name) {
  for (int i = 0; co_task_table[i].name[0] != '\0'; ++i)
    if (std::strcmp(co_task_table[i].name, name) == 0) return i;
  return -1;
}

void co_arm_exit_callback(void (*callback)()) {
  static const bool registered = std::atexit(task_exit_handler) == 0;
  (void)registered;
  g_exit_callback = callback;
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

void call_task(CO_CTX ctx, int index, int argc, char** argv) {
  const CO_TASK_ENTRY& entry = co_task_table[index];
  co_tcb(ctx)->retcode = static_cast<int16_t>(entry.func(ctx, &entry, argc, argv));
}

int task_program_main(int argc, char** argv) {
  char name[12];
  co_task_name_of(argc > 0 ? argv[0] : "", name);
  int index = co_find_task(name);
  if (index < 0) {
    co_startup_msg(KVXCO014E, kTaskNotFoundText, name);
    return kTaskNotFoundExit;
  }
  const CO_TASK_ENTRY& entry = co_task_table[index];
  co_arm_exit_callback(entry.exit_callback);
  CO_CTX ctx = co_init_task(name, entry.tws_size, 1);
  co_reg_version(ctx, 0, __DATE__, __TIME__);
  co_arm_exit_callback(nullptr);
  call_task(ctx, index, argc, argv);
  int rc = co_tcb(ctx)->retcode;
  coi_term_task(ctx, kTermNormal);
  return rc;
}

uint16_t co_create_task(CO_CTX ctx, const char* name, int argc, char** argv) {
  char task[12];
  std::snprintf(task, sizeof task, "%.11s", name);
  uint16_t rc = CO_OK;
  if (const char* program = find_spawn(task)) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
    plat::Process process;
    plat::SpawnOptions options;
    options.detached = true;
    int err = process.spawn(program, args, options);
    if (err != 0) {
      co_log2(ctx, kStartFailed, nullptr, CO_MSG_LOG, nullptr, "%s|%d", program, err);
      return CO_RC_TASK_START_FAILED;
    }
    return CO_OK;
  }
  int index = co_find_task(task);
  if (index < 0) {
    co_log2(ctx, KVXCO014E, nullptr, CO_MSG_LOG, nullptr, "%s", task);
    return CO_RC_TASK_UNKNOWN;
  }
  auto* block = new (std::nothrow) StartBlock{};
  if (block == nullptr) {
    co_log2(ctx, kStartFailed, nullptr, CO_MSG_LOG, nullptr, "%s|%d", task, ENOMEM);
    return CO_RC_TASK_START_FAILED;
  }
  block->index = index;
  block->argv[0] = const_cast<char*>(co_task_table[index].name);
  int count = std::min(argc, kThreadArgs + 1);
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
  int err = pthread_create(&thread, &attr, task_thread_start, block);
  pthread_attr_destroy(&attr);
  if (err != 0) {
    delete block;
    co_log2(ctx, kStartFailed, nullptr, CO_MSG_LOG, nullptr, "%s|%d", task, err);
    rc = CO_RC_TASK_START_FAILED;
  }
  co_log2(ctx, KVXCO024I, nullptr, CO_MSG_LOG, nullptr, "%s", task);
  return rc;
}

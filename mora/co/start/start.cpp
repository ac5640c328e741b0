// Program-start skeleton (console form): task_program_main, the task lookup
// by program name, the exit callback armed while a task starts, call_task,
// and co_create_task.
//
// A name of co_task_table starts as a thread through co_create_task_in
// (task_thread.cpp).
#include "mora/co/start/start.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <string>
#include <vector>

#include "mora/co/co_rc.h"
#include "mora/co/log.h"
#include "mora/co/msg/task.h"
#include "mora/co/taskmsg.h"
#include "platform/process.h"

namespace {

// KVXCO004E: a task or program could not be started (program execution's
// message, with the program or task and the error number).
constexpr uint16_t kStartFailed = 35844;

void (*g_exit_callback)() = nullptr;

void task_exit_handler() {
  if (g_exit_callback != nullptr) g_exit_callback();
}

const char* find_spawn(const char* name) {
  for (int i = 0; co_spawn_table[i].name[0] != '\0'; ++i)
    if (std::strcmp(co_spawn_table[i].name, name) == 0) return co_spawn_table[i].program;
  return nullptr;
}

bool is_help_word(const char* word) {
  return word != nullptr && (std::strcmp(word, "-?") == 0 || std::strcmp(word, "--help") == 0);
}

}  // namespace

bool co_show_usage(int argc, char** argv, const char* task) {
  if (argc < 2 || !is_help_word(argv[1])) return false;
  if (&co_program_usage != nullptr && co_program_usage[0] != '\0')
    std::fputs(co_program_usage, stdout);
  else
    std::printf("usage: %s\n", task);
  std::printf("  The installation is the directory that the environment variable kvxcfg names.\n");
  std::fflush(stdout);
  return true;
}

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
  if (co_show_usage(argc, argv, name)) return 0;
  const CO_TASK_ENTRY& entry = co_task_table[index];
  co_arm_exit_callback(entry.exit_callback);
  CO_CTX ctx = co_init_task(name, entry.tws_size, 1);
  co_reg_version(ctx, 0, __DATE__, __TIME__);
  co_arm_exit_callback(nullptr);
  call_task(ctx, index, argc, argv);
  int rc = co_tcb(ctx)->retcode;
  if (rc != 0) co_show_stop_reason();
  coi_term_task(ctx, kTermNormal);
  return co_exit_code(rc);
}

uint16_t co_create_task(CO_CTX ctx, const char* name, int argc, char** argv) {
  char task[12];
  std::snprintf(task, sizeof task, "%.11s", name);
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
  return co_create_task_in(ctx, co_task_table, task, argc, argv);
}

// Program-start skeleton (console form): task_program_main, the task lookup
// by program name, the exit callback armed while a task starts, call_task,
// and co_create_task.
//
// A spawn-table name starts its program as a child of this process that
// dies with the thread that started it (the platform's parent-death
// signal): a server program's task never runs on without its main, whatever
// ended the main. The child is kept (one per name) so that the main can
// learn of its end at once and reap it (co_spawned_task). A later start of
// the same name takes the slot: the child it held is reaped then when it
// has ended, or kept aside and reaped at a later start once it ends, so
// that a program that starts a name again and again (the router its
// senders) leaves no zombie behind for the rest of its life.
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
#include <utility>

#include "mora/co/co_rc.h"
#include "mora/co/log.h"
#include "mora/co/msg/task.h"
#include "mora/co/sysquery.h"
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

// The programs started for spawn-table names, one per name (the last
// started). A fixed table: an exit routine may read it while the process
// ends on a signal.
struct SpawnedTask {
  char name[12];
  plat::Process process;
};
SpawnedTask g_spawned[8];
// Children whose slot a later start of their name took while they still
// ran; reaped once they have ended.
plat::Process g_set_aside[32];

void reap_set_aside() {
  for (plat::Process& p : g_set_aside) {
    int code = 0;
    if (p.pid() > 0 && p.wait(0, code) == 0) p = plat::Process();
  }
}

// The child a slot held, when a new start takes the slot: reaped now when it
// has ended, else kept aside (a full table leaves it to the end of this
// process, as before).
void set_aside(plat::Process& old) {
  int code = 0;
  if (old.pid() <= 0 || old.wait(0, code) == 0) return;
  for (plat::Process& p : g_set_aside) {
    if (p.pid() <= 0) {
      p = std::move(old);
      return;
    }
  }
}

// The entry of `task`, or with `take_free` a free one for it; null when the
// table is full.
SpawnedTask* spawned_slot(const char* task, bool take_free) {
  SpawnedTask* free_slot = nullptr;
  for (SpawnedTask& s : g_spawned) {
    if (std::strcmp(s.name, task) == 0) return &s;
    if (free_slot == nullptr && s.name[0] == '\0') free_slot = &s;
  }
  return take_free ? free_slot : nullptr;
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
  // The hardware keywords this installation keeps (targets registered from
  // other servers keep only these).
  co_read_hw_filter(ctx);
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
    SpawnedTask* slot = spawned_slot(task, true);
    if (slot == nullptr) {
      co_log2(ctx, kStartFailed, nullptr, CO_MSG_LOG, nullptr, "%s|%d", program, EMFILE);
      return CO_RC_TASK_START_FAILED;
    }
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
    // Not detached: this process reaps it, and so learns of its end.
    plat::SpawnOptions options;
    options.die_with_parent = true;
    plat::Process process;
    int err = process.spawn(program, args, options);
    if (err != 0) {
      co_log2(ctx, kStartFailed, nullptr, CO_MSG_LOG, nullptr, "%s|%d", program, err);
      return CO_RC_TASK_START_FAILED;
    }
    reap_set_aside();
    set_aside(slot->process);
    std::memcpy(slot->name, task, sizeof task);
    slot->process = std::move(process);
    return CO_OK;
  }
  return co_create_task_in(ctx, co_task_table, task, argc, argv);
}

bool co_spawned_task(const char* name, int wait_ms, CO_SPAWNED_TASK* out) {
  *out = {};
  char task[12];
  std::snprintf(task, sizeof task, "%.11s", name);
  SpawnedTask* slot = spawned_slot(task, false);
  if (slot == nullptr || slot->process.pid() <= 0) return false;
  out->pid = slot->process.pid();
  int code = -1;
  out->ended = slot->process.wait(wait_ms, code) == 0;
  out->exit_code = out->ended ? code : 0;
  return true;
}

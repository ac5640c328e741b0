// Program-start skeleton, console form: the main routine that every program
// of the system links (library kvxstart), and the start of further tasks.
//
// Each program defines its own two tables:
//   co_task_table  the tasks the program can run, ended by an empty name;
//                  the program's task is chosen by the base name of argv[0]
//                  (without directory and extension, cut to 11 characters,
//                  lower-cased);
//   co_spawn_table logical task names that are separate programs, ended by
//                  an empty name (most programs: just the end entry).
// A name that is not in co_task_table ends the program with "KVXCO014E:
// Task %1$s not found." and exit code 99.
#pragma once
#include <cstdint>

#include "mora/co/task.h"

struct CO_TASK_ENTRY;
using CO_TASK_FUNC = uint16_t (*)(CO_CTX ctx, const CO_TASK_ENTRY* entry, int argc, char** argv);

struct CO_TASK_ENTRY {
  char name[12];             // lower case, at most 11 characters
  CO_TASK_FUNC func;
  uint32_t tws_size;         // size of the task's work area
  void (*exit_callback)();   // called if the process ends while the task starts
};

struct CO_SPAWN_ENTRY {
  char name[12];             // logical task name
  const char* program;
};

extern const CO_TASK_ENTRY co_task_table[];
extern const CO_SPAWN_ENTRY co_spawn_table[];

// A program whose command line takes words may define its usage text (one
// or more lines, each ending in a newline); "-?" or "--help" as the first
// word shows it, or "usage: <task>" without it, and the program ends with 0
// before it looks for its installation.
extern const char co_program_usage[] __attribute__((weak));
// Shows the usage when the first word asks for it: true when shown.
bool co_show_usage(int argc, char** argv, const char* task);

inline constexpr int kTaskNotFoundExit = 99;
inline constexpr const char* kTaskNotFoundText = "KVXCO014E: Task %1$s not found.\n";

// The program's main routine, console form; returns the task's return code.
int task_program_main(int argc, char** argv);

// The program's main routine, window form (winstart.cpp): the argument
// vector is the module path and at most eight words of the command line;
// the task gets a hidden window; the task's return code is reported in the
// end-of-task message; returns 0, or, when the task returned a code and
// logged an error, that code (co_exit_code), so that a failure is not taken
// for a success by whoever started the program.
int task_program_winmain(const char* module_path, const char* command_line);

// The index of a task name in co_task_table, or -1.
int co_find_task(const char* name);

// Arms the callback that the process exit routine runs while a task starts
// (null disarms); the first call registers that routine.
void co_arm_exit_callback(void (*callback)());

// The window signal word: the last user message (1 or 2) or timer that
// reached the hidden window of a window-form program; 0 before any.
uint32_t co_window_signal_word();

// The process's own argument vector (what a process listing shows) of a
// window-form program; null elsewhere.
char** co_process_args(int* argc);

// Runs entry `index` of co_task_table and stores its result in retcode.
void call_task(CO_CTX ctx, int index, int argc, char** argv);

// Starts a task: a spawn-table name as its program (not waited for), a name
// of co_task_table as a thread of this program (as co_create_task_in). 0,
// CO_RC_TASK_START_FAILED or CO_RC_TASK_UNKNOWN.
// A task started as a program ends with the thread that started it, and so
// with this process, however that ends: a task never outlives its starter.
// Start such tasks from the program's main thread.
uint16_t co_create_task(CO_CTX ctx, const char* name, int argc, char** argv);

// What this process knows of the program it last started for a spawn-table
// name.
struct CO_SPAWNED_TASK {
  int32_t pid;
  bool ended;
  int exit_code;  // when ended: its exit code, 128 + the signal when a signal ended it
};
// Waits up to `wait_ms` (0: not at all) for the end of the program that
// co_create_task last started for `name`, and tells its state: false when
// no program was started for that name. An ended program is reaped here.
// For the thread that starts the tasks (and the exit routines of its task).
bool co_spawned_task(const char* name, int wait_ms, CO_SPAWNED_TASK* out);
// Starts a task of `table` (ended by an empty name) as a thread of this
// program: the form for a library that carries its own task table. 0,
// CO_RC_TASK_START_FAILED (also when the task was refused a slot of the
// task array) or CO_RC_TASK_UNKNOWN. Returns once the task has its slot.
uint16_t co_create_task_in(CO_CTX ctx, const CO_TASK_ENTRY* table, const char* name, int argc, char** argv);
// Waits at most `milliseconds` until every task that this process started as
// a thread has ended, its task end included: true when none is left.
bool co_wait_task_threads(uint32_t milliseconds);

// The task name of a program path: base name without extension, cut to 11
// characters, lower case.
void co_task_name_of(const char* argv0, char (&name)[12]);

// Program-start skeleton, window form: the process entry of the programs
// that run a task without a console of their own (the database
// initialisation, the change-management and CID drivers).
//
// Argument vector: at most ten elements; element 0 is the module path (the
// path the program was started by), then the words of the command line
// (split at runs of blanks) while fewer than nine elements precede: the
// task sees at most eight words.
//
// Title: "Zundar Dispersa Command Line" for the task "qlon", else the task
// name (co_set_title, which leaves the title to the window of a program on
// a machine that keeps its windows' titles itself).
//
// The process's own argument vector stays reachable (co_process_args), so
// that a task can wipe a secret from what a process listing shows.
//
// Hidden window "QLONWIN" (every task but "qlon"): created after the task
// started, with {8, TCB address} as its creation record; it lives until the
// process ends. Its procedure agent_wnd_proc keeps the TCB on creation,
// records the user messages in the window signal word, and on the end of
// the session sets the title "Closing: Zundar Dispersa Agent", ends the
// task and destroys the window, whose destruction ends the process at once.
#include <atomic>
#include <cstring>
#include <string>
#include <string_view>

#include "mora/co/log.h"
#include "mora/co/msg/task.h"
#include "mora/co/start/start.h"
#include "mora/co/sysquery.h"
#include "mora/co/taskmsg.h"
#include "platform/hidden_window.h"

namespace {

constexpr int kMaxElements = 9;
constexpr const char* kWindowClass = "QLONWIN";
constexpr const char* kWindowTitle = "Zundar Dispersa Agent";
constexpr const char* kClosingTitle = "Closing: Zundar Dispersa Agent";
constexpr const char* kCommandLineTitle = "Zundar Dispersa Command Line";

// The window's creation record.
struct WindowCreate {
  uint32_t size;
  TCB* tcb;
};

std::atomic<uint32_t> g_signal_word{0};
int g_process_argc = 0;
char** g_process_argv = nullptr;
TCB* g_window_tcb = nullptr;
bool g_closing = false;

void agent_wnd_proc(plat::HiddenWindow& window, uint32_t msg, uintptr_t, void* lparam) {
  switch (msg) {
    case plat::kWmCreate:
      g_window_tcb = static_cast<const WindowCreate*>(lparam)->tcb;
      break;
    case plat::kWmUser + 1:
    case plat::kWmUser + 2:
      g_signal_word = msg - plat::kWmUser;
      break;
    case plat::kWmEndSession:
      g_closing = true;
      window.set_title(kClosingTitle);
      term_task(co_ctx(g_window_tcb), kTermTerminate);
      window.destroy();
      break;
    case plat::kWmDestroy:
      if (g_closing) co_exit_immediate(0);
      break;
  }
}

// Splits the command line into the elements behind the module path.
int split_words(std::string_view line, std::string (&elements)[kMaxElements], int count) {
  while (count < kMaxElements) {
    size_t start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    line.remove_prefix(start);
    size_t end = line.find(' ');
    elements[count++] = std::string(line.substr(0, end));
    line.remove_prefix(end == std::string_view::npos ? line.size() : end);
  }
  return count;
}

}  // namespace

uint32_t co_window_signal_word() { return g_signal_word; }

char** co_process_args(int* argc) {
  *argc = g_process_argc;
  return g_process_argv;
}

int task_program_winmain(const char* module_path, const char* command_line) {
  std::string elements[kMaxElements];
  int argc = 0;
  if (module_path && *module_path) elements[argc++] = module_path;
  argc = split_words(command_line ? command_line : "", elements, argc);
  char* argv[kMaxElements + 1] = {};
  for (int i = 0; i < argc; ++i) argv[i] = elements[i].data();

  char name[12];
  co_task_name_of(argc > 0 ? argv[0] : "", name);
  // The title is set before the task exists: its context is not read.
  co_set_title(nullptr, std::strcmp(name, "qlon") == 0 ? kCommandLineTitle : name);
  int index = co_find_task(name);
  if (index < 0) {
    co_init_log(KVXCO014E, kTaskNotFoundText, name);
    return kTaskNotFoundExit;
  }
  if (co_show_usage(argc, argv, name)) return 0;
  const CO_TASK_ENTRY& entry = co_task_table[index];
  co_arm_exit_callback(entry.exit_callback);
  CO_CTX ctx = co_init_task(entry.name, entry.tws_size, 1);
  co_reg_version(ctx, 0, __DATE__, __TIME__);
  co_arm_exit_callback(nullptr);

  if (std::strcmp(name, "qlon") != 0) {
    // Lives until the process ends, as the window of a program does; a
    // window that cannot be made leaves the task without one.
    static WindowCreate create{8, co_tcb(ctx)};
    auto* window = new plat::HiddenWindow;
    window->create(kWindowClass, kWindowTitle, agent_wnd_proc, &create);
  }
  call_task(ctx, index, argc, argv);
  // The task's result is reported in its end message; the exit code tells
  // only whether it ended on an error, since a window-form task may return
  // a code that is no failure (a record replaced, for instance).
  const int rc = co_tcb(ctx)->retcode;
  const bool failed = rc != 0 && co_show_stop_reason();
  coi_term_task(ctx, kTermNormal);
  return failed ? co_exit_code(rc) : 0;
}

int main(int argc, char** argv) {
  g_process_argc = argc;
  g_process_argv = argv;
  std::string line;
  for (int i = 1; i < argc; ++i) (line += i > 1 ? " " : "") += argv[i];
  return task_program_winmain(argc > 0 ? argv[0] : "", line.c_str());
}

// qlon: the command line as the administrator's own program at a terminal.
// It starts on the window form of the start skeleton (its task table below:
// "qlon" and "QLON" run mrxcl with 4096 bytes), logs on once and takes its
// commands at the console's prompt "qlon> ".
//
// The console (ClimConsole of the front end, qlon_int.h):
//   open        takes the terminal (none: KVXCLS01E on standard error and
//               rc 87, the console cannot be had), routes the signals, makes
//               the window and points the task's output handle at a stream
//               into it, so that the messages of kinds 1 and 2 are written
//               at the cursor as clim_printf writes (a raw-mode screen
//               would be torn by them on standard output or error); the
//               prompts of the logon read from it.
//   args_taken  the value of -P leaves the task's and the process's argument
//               vectors once the logon has taken it: a process listing
//               shows none.
//   run         lets commands in and runs the window's messages.
// Each command runs inside the window procedure with the input locked; the
// session that the logon (or the first command) opened serves every
// command (clim_keep_session).
//
// The end (the window destroyed, after "quit", SIGTERM, SIGHUP or the terminal's
// end): the terminal is given back, the kept session closed ('OF'), the
// passwords wiped, the task ended and the process ended with 0. A fatal
// signal gives the terminal back before the base library ends the task.
// (The client library of this system keeps no session kind of its own, so
// the end has no other block to send than the session's 'OF'.)
#include <cstdio>
#include <cstring>
#include <memory>

#include "cli/qlon_console.h"
#include "cli/qlon_int.h"
#include "cli/qlon_term.h"
#include "mora/co/log.h"
#include "mora/co/msg/cl.h"
#include "mora/co/start/start.h"
#include "mora/co/trace.h"
#include "mora/co/userpwd.h"

const CO_TASK_ENTRY co_task_table[] = {
    {"qlon", mrxcl, 4096, nullptr},
    {"QLON", mrxcl, 4096, nullptr},
    {"", nullptr, 0, nullptr},
};
const CO_SPAWN_ENTRY co_spawn_table[] = {{"", nullptr}};
extern const char co_program_usage[] =
    "usage: qlon [-U user] [-P password]\n"
    "  The command line at this terminal: it logs on to the server once, then takes commands at its\n"
    "  prompt \"qlon> \" (HELP lists them, HELP <command> gives one's syntax; quit ends it).\n"
    "  -U user      the user id; without it KVXUSER, or asked (KVXUSER=* always asks)\n"
    "  -P password  the password; without it KVXPASSWORD, or asked\n"
    "  Scripts run one command at a time through kvxqlonrun.\n";

namespace {

using namespace qlon_console;

constexpr uint16_t kRcNoConsole = 87;

CO_CTX g_ctx = nullptr;
Terminal g_terminal;
std::unique_ptr<TerminalHost> g_host;
std::unique_ptr<Console> g_console;

void write_text(const char* text, size_t length) {
  if (g_console != nullptr && !g_console->destroyed()) g_console->write_text(text, length);
}

// WM_USER + 4 and + 5: a line typed with echo, or hidden.
bool console_read_line(char* buffer, size_t size, bool echo) {
  if (g_console == nullptr || g_console->destroyed() || size == 0) return false;
  g_console->proc({echo ? WM_USER + 4 : WM_USER + 5, size, reinterpret_cast<intptr_t>(buffer)});
  return !g_console->destroyed();
}

ssize_t stream_write(void*, const char* data, size_t length) {
  write_text(data, length);
  return static_cast<ssize_t>(length);
}

void run_command(int argc, char** argv) {
  CL_TCB_WORDS* words = cl_words(g_ctx);
  words->input_lock = 1;
  clim_session_command(g_ctx, argc, argv);
  words->input_lock = 0;
}

[[noreturn]] void end_program() {
  co_tcb(g_ctx)->output_handle = nullptr;  // what the end shows goes to the terminal given back
  Terminal::restore();
  clim_end_kept_session(g_ctx);
  clim_clear_passwords(g_ctx);
  coi_term_task(g_ctx, kTermNormal);
  co_exit_immediate(0);
}

uint16_t no_console(CO_CTX ctx, int err) {
  co_log2_notest(ctx, KVXCLS01E, nullptr, CO_MSG_STDERR, nullptr, "%s", std::strerror(err));
  return kRcNoConsole;
}

const CO_PROMPT_CONSOLE kPromptConsole = {write_text, console_read_line};

uint16_t open_console(CO_CTX ctx) {
  g_ctx = ctx;
  if (int err = g_terminal.open(); err != 0) return no_console(ctx, err);
  g_host = std::make_unique<TerminalHost>(g_terminal, run_command, end_program);
  if (int err = g_host->open(); err != 0) {
    Terminal::restore();
    return no_console(ctx, err);
  }
  g_console = std::make_unique<Console>(g_terminal, *g_host);
  uint16_t cols = 0, rows = 0;
  g_terminal.size(cols, rows);
  g_console->proc({WM_SIZE, 0, size_lparam(cols, rows)});
  g_console->proc({WM_SETFOCUS});
  cl_words(ctx)->input_lock = 1;
  static cookie_io_functions_t io{nullptr, stream_write, nullptr, nullptr};
  if (FILE* stream = fopencookie(nullptr, "w", io)) co_tcb(ctx)->output_handle = stream;
  co_set_prompt_console(&kPromptConsole);
  return 0;
}

// The secret of -P (attached or the next word) is overwritten in place.
void wipe_password_values(int argc, char** argv) {
  for (int i = 0; argv != nullptr && i < argc; ++i) {
    char* word = argv[i];
    if (word == nullptr || word[0] != '-' || (word[1] != 'P' && word[1] != 'p')) continue;
    if (word[2] != '\0')
      clim_wipe(word + 2, std::strlen(word + 2));
    else if (i + 1 < argc && argv[i + 1] != nullptr)
      clim_wipe(argv[i + 1], std::strlen(argv[i + 1]));
  }
}

void args_taken(int argc, char** argv) {
  wipe_password_values(argc, argv);
  int process_argc = 0;
  char** process_argv = co_process_args(&process_argc);
  wipe_password_values(process_argc, process_argv);
}

uint16_t run_console(CO_CTX ctx) {
  CL_TRC(ctx, 3, "ui_clim", "Allow CLI commands");
  cl_words(ctx)->input_lock = 0;
  g_console->set_lock(false);
  g_console->show_prompt();
  g_console->proc({WM_PAINT});
  g_console->run();
  end_program();
}

const ClimConsole kConsole = {open_console, args_taken, run_console, write_text, console_read_line};
[[maybe_unused]] const bool g_registered = (clim_set_console(&kConsole), true);

}  // namespace

// qlon: the command line as the administrator's own program at a terminal.
// It starts on the window form of the start skeleton (its task table below:
// "qlon" and "QLON" run mrxcl with 4096 bytes), logs on once, before its
// first prompt, and takes its commands at the console's prompt "qlon> ".
//
// The console (ClimConsole of the front end, qlon_int.h; the terminal of
// qlon_term.h):
//   open          takes the terminal (none: KVXCLS01E on standard error and
//                 rc 87, the console cannot be had) and points the task's
//                 output handle at a stream into it, so that the messages
//                 of kinds 1 and 2 go out wrapped at the terminal's width;
//                 the prompts of the logon read from it.
//   args_taken    the value of -P leaves the task's and the process's
//                 argument vectors once the logon has taken it: a process
//                 listing shows none.
//   run           the interactive session (mrx_qlon_sess) over the
//                 console's lines, with their editing and the session's
//                 earlier commands to recall; Ctrl-D on an empty line,
//                 "quit" and "exit" end it.
// The session that the logon opened serves every command
// (clim_keep_session).
//
// The end (the session ended, SIGTERM, SIGHUP, SIGINT or the terminal's
// end): the terminal gets its modes back with what the session showed left
// on it, the kept session is closed ('OF'), the passwords wiped, the task
// ended and the process ended with 0. A refused logon ends the task with
// its rc, its reason shown on the terminal. A fatal signal gives the
// terminal back before the base library ends the task.
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/qlon_console.h"
#include "cli/qlon_int.h"
#include "cli/qlon_term.h"
#include "mora/co/log.h"
#include "mora/co/msg/cl.h"
#include "mora/co/start/start.h"
#include "mora/co/trace.h"
#include "mora/co/userpwd.h"
#include "platform/console.h"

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
History g_history;

// Never destroyed: a refused logon ends the process through its exit
// routines, which give the terminal back, while its signal routing is
// still in place.
Terminal& terminal() {
  static Terminal* const t = new Terminal;
  return *t;
}

[[noreturn]] void end_program() {
  co_tcb(g_ctx)->output_handle = nullptr;  // what the end shows goes to the terminal given back
  terminal().end_row();
  plat::set_console_title(kClosingTitle);
  Terminal::restore();
  clim_end_kept_session(g_ctx);
  clim_clear_passwords(g_ctx);
  coi_term_task(g_ctx, kTermNormal);
  co_exit_immediate(0);
}

void write_text(const char* text, size_t length) {
  if (!terminal().write(std::string_view(text, length))) end_program();
}

// A line typed with echo, or hidden: false when the input ended.
bool console_read_line(char* buffer, size_t size, bool echo) {
  if (size == 0) return false;
  buffer[0] = '\0';
  std::string line;
  // Answers and secrets are no commands to recall: their history is thrown away.
  History answers;
  if (!terminal().read_line(line, echo ? &answers : nullptr)) return false;
  std::strncpy(buffer, line.c_str(), size - 1);
  buffer[size - 1] = '\0';
  clim_wipe(line.data(), line.size());
  return true;
}

bool console_read_command(const char* prompt, std::string& line) {
  write_text(prompt, std::strlen(prompt));
  return terminal().read_line(line, &g_history);
}

ssize_t stream_write(void*, const char* data, size_t length) {
  write_text(data, length);
  return static_cast<ssize_t>(length);
}

uint16_t open_console(CO_CTX ctx) {
  g_ctx = ctx;
  if (int err = terminal().open(); err != 0) {
    co_log2_notest(ctx, KVXCLS01E, nullptr, CO_MSG_STDERR, nullptr, "%s", std::strerror(err));
    return kRcNoConsole;
  }
  static cookie_io_functions_t io{nullptr, stream_write, nullptr, nullptr};
  if (FILE* stream = fopencookie(nullptr, "w", io)) {
    std::setvbuf(stream, nullptr, _IONBF, 0);
    co_tcb(ctx)->output_handle = stream;
  }
  static const CO_PROMPT_CONSOLE prompts = {write_text, console_read_line};
  co_set_prompt_console(&prompts);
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
  mrx_qlon_sess(ctx);
  end_program();
}

const ClimConsole kConsole = {open_console, args_taken, run_console, write_text, console_read_line,
                              console_read_command};
[[maybe_unused]] const bool g_registered = (clim_set_console(&kConsole), true);

}  // namespace

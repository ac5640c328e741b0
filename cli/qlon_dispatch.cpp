// Dispatch of a command: the command word looked up in the command table,
// refused where the session's kind of server does not offer it, HELP and
// "?", the handler called; and the interactive session that reads commands
// from standard input until "quit" or "exit".
//
// Gating (server types: 1 base system, 2 no communications, 3 server, 4
// remote administration, 5 remote administration of a base system, 7 the
// local system of a disconnected mobile client): a row bars a word for
// types 1, 2, 5, 4 and 7 by its flags; type 3 and any unknown type bar
// nothing. For type 7 the mobile-mode byte decides whether the flag counts
// (2 always, 1 except LSTG, ADDPM and DELPM, other values never); HELP
// counts every flag. The byte is FULLY DISCONNECTED of the base
// configuration (1 yes, 2 no, 0 absent).
//
// The trace shows every word of a command, but never the value of an
// option that may carry a password.
//
// The interactive session runs no other program: "!" is an unknown word.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "cli/qlon_int.h"
#include "mora/co/bytes.h"
#include "mora/co/cfg.h"
#include "mora/co/croca.h"
#include "mora/co/date.h"
#include "mora/co/log.h"
#include "mora/co/log_collect.h"
#include "mora/co/mbs.h"
#include "mora/co/trace.h"
#include "outside/kvxrb/kvxrb.h"

namespace {

constexpr uint16_t kDispatchNotFound = 'x';
constexpr uint16_t kRcUnknownWord = 65, kRcMobileBarred = 565;
constexpr uint16_t kShowHelpMsg = 34578;  // KVXCL504I
constexpr uint16_t kHelpOfMsg = 43531;    // KVXCL754I
constexpr uint16_t kHelpHintMsg = 44470;  // KVXCLN90I
constexpr size_t kCommandMax = 255;
constexpr const char* kCommandPrompt = "qlon> ";
constexpr const char* kContinuedPrompt = "qlon\\> ";
constexpr const char* kMask = "********";

// Column of a server type in the barred flags (types 1, 2, 5, 4, 7), or -1.
int barred_column(uint8_t type) {
  switch (type) {
    case 1: return 0;
    case 2: return 1;
    case 5: return 2;
    case 4: return 3;
    case 7: return 4;
    default: return -1;
  }
}

// Column of a server type among the help messages (other, 1, 2, 5, 4, 7).
int help_column(uint8_t type) { return barred_column(type) + 1; }

bool mobile_exception(const char* word) {
  return std::strcmp(word, "LSTG") == 0 || std::strcmp(word, "ADDPM") == 0 || std::strcmp(word, "DELPM") == 0;
}

uint16_t command_list_msg(uint8_t type, uint8_t mobile) {
  switch (type) {
    case 1: return 46105;  // KVXCLF25I
    case 2: return 46106;  // KVXCLF26I
    case 5: return 46107;  // KVXCLF27I
    case 7: return mobile == 2 ? 44162 : 44208;  // KVXCLE33I, KVXCLE79I
    default: return 46104;  // KVXCLF24I
  }
}

void show(CO_CTX ctx, uint16_t msg, const char* insert = nullptr) {
  if (insert != nullptr)
    co_log2_notest(ctx, msg, nullptr, CO_MSG_STDOUT, nullptr, "%s", insert);
  else
    co_log2_notest(ctx, msg, nullptr, CO_MSG_STDOUT, nullptr, nullptr);
}

// `refusal`: 65 or 565.
// A refused command word: its message and a one-line hint. The word
// reaches no trace: it may be a password typed where a command is read.
uint16_t dispatch_refuse(CO_CTX ctx, uint16_t refusal, const char* word) {
  CL_TRC(ctx, 3, "parse_command", "Did not identify the command word");
  const uint16_t rc = CLIM_ERROR(ctx, refusal, "%s", word);
  show(ctx, kHelpHintMsg);
  return rc;
}

uint16_t help_of(const CommandTableEntry& row, uint8_t type) { return row.help[help_column(type)]; }

// A word in the place of a command word, as it may be traced or shown: an
// option that may carry a password is masked.
const char* shown_word(const char* word) {
  bool unused = false;
  return word[0] == '-' && clim_is_password_tag(word + 1) ? clim_traced_arg("", word, unused) : word;
}

// Looks a command word up; an option is no command word and is not looked
// at (the look-up upper-cases and traces what it is given).
bool find_word(CO_CTX ctx, char* word, int16_t* index) {
  if (word == nullptr || word[0] == '-') return false;
  return search_table(ctx, word, clim_command_table, sizeof(CommandTableEntry), index) == 0;
}

uint16_t run_help(CO_CTX ctx, int argc, char** argv) {
  const char* fn = "parse_command";
  TWS* tws = tws_of(ctx);
  CL_TRC(ctx, 3, fn, "Help command selected");
  if (argc > 2 && argv[2] != nullptr) {
    CL_TRC(ctx, 3, fn, "For command %s", shown_word(argv[2]));
    int16_t index = -1;
    const bool found = find_word(ctx, argv[2], &index);
    const uint16_t refusal =
        found ? clim_gate_rc(clim_command_table[index], tws->server_type, clim_mobile_mode(ctx), true) : kRcUnknownWord;
    if (refusal == 0) {
      CL_TRC(ctx, 3, fn, "Identified command");
      show(ctx, kHelpOfMsg, argv[2]);
      if (uint16_t help = help_of(clim_command_table[index], tws->server_type); help != 0) show(ctx, help);
      return 0;
    }
    return dispatch_refuse(ctx, refusal, shown_word(argv[2]));
  }
  show(ctx, command_list_msg(tws->server_type, 2));
  return 0;
}

void trace_words(CO_CTX ctx, int argc, char** argv) {
  const char* fn = "parse_command";
  CL_TRC(ctx, 3, fn, "CLIM invoked, command is %s", argv[1]);
  bool mask_next = false;
  for (int i = 2; i < argc; ++i) CL_TRC(ctx, 3, fn, "Parameter %2d is %s", i, clim_traced_arg(argv[1], argv[i], mask_next));
}

// Splits a command at blanks (tabs skipped after a separator too).
std::vector<std::string> split_words(const std::string& command) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < command.size()) {
    while (i < command.size() && (command[i] == ' ' || command[i] == '\t')) ++i;
    if (i >= command.size()) break;
    size_t end = command.find(' ', i);
    if (end == std::string::npos) end = command.size();
    words.push_back(command.substr(i, end - i));
    i = end;
  }
  return words;
}

std::string trimmed_line(const char* raw) {
  std::string line(raw);
  if (size_t nl = line.find('\n'); nl != std::string::npos) line.resize(nl);
  size_t start = line.find_first_not_of(" \t");
  if (start == std::string::npos) return "";
  line.erase(0, start);
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}


// Reads one command, continuation lines joined. False at the end of input.
// A command that would grow past 255 characters is refused whole.
// One line of a command, from the console or from standard input: false at
// the end of input. *too_long: the line had more than a command takes.
bool read_line_of_command(CO_CTX ctx, bool continued, std::string& line, bool* too_long) {
  const char* shown = continued ? kContinuedPrompt : kCommandPrompt;
  if (const ClimConsole* console = clim_console()) {
    std::string typed;
    if (!console->read_command(shown, typed)) return false;
    if (typed.size() > kCommandMax) *too_long = true;
    line = trimmed_line(typed.c_str());
    return true;
  }
  std::fputs(shown, stdout);
  std::fflush(stdout);
  char raw[kCommandMax + 2] = {};
  co_fgetmbs(ctx, raw, sizeof raw, stdin);
  if (raw[0] == '\0' && (std::feof(stdin) || std::ferror(stdin))) return false;
  if (std::strchr(raw, '\n') == nullptr && !std::feof(stdin)) {
    *too_long = true;  // the rest of the line is no command of its own
    for (wint_t c = std::fgetwc(stdin); c != WEOF && c != L'\n'; c = std::fgetwc(stdin)) {
    }
  }
  line = trimmed_line(raw);
  return true;
}

bool read_command(CO_CTX ctx, std::string& command) {
  command.clear();
  bool continued = false, too_long = false;
  for (;;) {
    std::string line;
    if (!read_line_of_command(ctx, continued, line, &too_long)) return false;
    continued = !line.empty() && line.back() == '\\';
    if (continued) line.pop_back();
    if (command.size() + line.size() > kCommandMax) too_long = true;
    if (!too_long) command += line;
    if (continued) continue;
    if (too_long) {
      CLIM_ERROR(ctx, kRcUnknownWord, "%.20s...", command.c_str());
      command.clear();
    }
    return true;
  }
}

}  // namespace

uint8_t clim_mobile_mode(CO_CTX ctx) { return static_cast<const BN_CFG*>(co_croca(ctx, 1))->mobile_mode; }

uint16_t clim_gate_rc(const CommandTableEntry& row, uint8_t type, uint8_t mobile, bool for_help) {
  const int col = barred_column(type);
  if (col < 0 || row.barred[col] == 0) return 0;
  if (type != 7) return kRcUnknownWord;
  if (for_help || mobile == 2 || (mobile == 1 && !mobile_exception(row.word))) return kRcMobileBarred;
  return 0;
}

bool clim_is_password_tag(const char* tag) {
  const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(tag[0])));
  return c == 'P' || c == 'X' || c == 'I' || c == 'N';
}

const char* clim_traced_arg(const char* command, const char* arg, bool& mask_next) {
  if (mask_next) {
    mask_next = false;
    return kMask;
  }
  if (arg[0] != '-' || arg[1] == '\0') return arg;
  const char tag = static_cast<char>(std::toupper(static_cast<unsigned char>(arg[1])));
  std::string word(command);
  for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Without a command (a word in the command's place) every password tag counts.
  const bool secret = tag == 'P' || (tag == 'X' && (word.empty() || word == "ADDTG" || word == "UPDTG")) ||
                      (tag == 'I' && (word.empty() || word == "ADDUSR")) ||
                      (tag == 'N' && (word.empty() || word == "UPDPWD"));
  if (!secret) return arg;
  if (arg[2] == '\0') {
    mask_next = true;
    return arg;
  }
  static thread_local std::string masked;
  masked = std::string(arg, 2) + kMask;
  return masked.c_str();
}

uint16_t search_table(CO_CTX ctx, char* keyword, const void* table, uint16_t row_length, int16_t* index) {
  if (keyword == nullptr || keyword[0] == '\0') return kDispatchNotFound;
  co_upper_string(ctx, keyword);
  const auto* row = static_cast<const uint8_t*>(table);
  for (int16_t i = 0;; ++i, row += row_length) {
    const char* word = *reinterpret_cast<const char* const*>(row);
    if (word == nullptr) return kDispatchNotFound;
    if (std::strcmp(word, keyword) == 0) {
      *index = i;
      return 0;
    }
  }
}

void clim_keep_session(CO_CTX ctx) {
  cl_words(ctx)->interactive = 1;
  rb_keep_session(ctx, tws_of(ctx)->rblks->saved_start);
}

uint16_t clim_end_kept_session(CO_CTX ctx) {
  TWS* tws = tws_of(ctx);
  rb_keep_session(ctx, nullptr);
  tws->rbapi_handle.rbh = co::bytes::load32le(tws->rblks->saved_start + 8);
  tws->rbapi_handle.rbx = co::bytes::load32le(tws->rblks->saved_start + 12);
  CL_TRC(ctx, 3, "parse_command", "tws->rbapi_handle.rbh = %lu", static_cast<unsigned long>(tws->rbapi_handle.rbh));
  cl_words(ctx)->interactive = 0;
  return mrx_disc_svr(ctx);
}

uint16_t parse_command(CO_CTX ctx, int argc, char** argv) {
  const char* fn = "parse_command";
  TWS* tws = tws_of(ctx);
  CL_TCB_WORDS* words = cl_words(ctx);
  words->dispatch_word = 0;
  int16_t index = -1;
  const bool found = argc > 1 && find_word(ctx, argv[1], &index);
  if (!found && argc <= 1) {
    clim_keep_session(ctx);
    mrx_qlon_sess(ctx);
    return clim_end_kept_session(ctx);
  }
  const uint8_t type = tws->server_type;
  const uint8_t mobile = clim_mobile_mode(ctx);
  const uint16_t refusal = found ? clim_gate_rc(clim_command_table[index], type, mobile, false) : kRcUnknownWord;
  if (refusal != 0) return dispatch_refuse(ctx, refusal, shown_word(argv[1]));
  trace_words(ctx, argc, argv);
  const CommandTableEntry& row = clim_command_table[index];
  if (row.handler == nullptr) return run_help(ctx, argc, argv);
  tws->help_msg = help_of(row, type);
  CL_TRC(ctx, 3, fn, "Calling command function...");
  // What the server and the libraries log while the command runs, so that a
  // refusal can show its reason (CLIM_ERROR).
  co_log_collect_begin(ctx);
  const uint16_t rc = row.handler(ctx, argc, argv);
  co_log_collect_end(ctx);
  if (tws->show_help != 0) {
    show(ctx, kShowHelpMsg);
    if (tws->help_msg != 0) show(ctx, tws->help_msg);
  }
  return rc;
}

void clim_session_command(CO_CTX ctx, int argc, char** argv) {
  TWS* tws = tws_of(ctx);
  tws->req_opt = 2;
  std::memset(tws->req_ids, 0, sizeof tws->req_ids);
  parse_command(ctx, argc, argv);
  tws->disp_pos = 0;
  tws->show_help = 0;
}

uint16_t mrx_qlon_sess(CO_CTX ctx) {
  std::string command;
  while (read_command(ctx, command)) {
    if (command.empty()) continue;
    if (command == "quit" || command == "QUIT" || command == "exit" || command == "EXIT") break;
    std::vector<std::string> words = split_words(command);
    std::vector<char*> argv;
    static char program[] = "qlon";
    argv.push_back(program);
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    clim_session_command(ctx, static_cast<int>(argv.size() - 1), argv.data());
    // What the command showed is out before the next prompt, on a terminal,
    // a pipe or a file alike.
    if (auto* output = static_cast<FILE*>(co_tcb(ctx)->output_handle)) std::fflush(output);
    std::fflush(stdout);
    std::fflush(stderr);
  }
  CL_TRC(ctx, 3, "mrx_qlon_sess", "<><><><><> QUITTING");
  return 0;
}

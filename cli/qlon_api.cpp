// The library entry qlon_api and the command line's task: the task table of
// kvxqlon, the task function mrxcl and the front end ui_clim, which takes
// the user, decides the server's kind and runs one command (or the
// interactive session).
//
// Output: every message the command shows (kinds 1 and 2) goes into the
// caller's output file through the TCB's output handle (the base library
// routes the messages of the task "qlon_api" there). The file is opened
// for reading and writing, created when missing, and written at its end, so
// that what the caller had in it stays.
//
// The windowed program qlon runs the same front end with its console
// (ClimConsole, qlon_int.h): opened before the logon, run instead of one
// command; its messages reach the console through the output handle, which
// the base library routes for the task "qlon" as well.
//
// The passwords of the call live in the TCB only and are wiped before the
// task ends.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "cli/qlon.h"
#include "cli/qlon_int.h"
#include "mora/co/cfg.h"
#include "mora/co/croca.h"
#include "mora/co/file.h"
#include "mora/co/log.h"
#include "mora/co/msg/task.h"
#include "mora/co/start/start.h"
#include "mora/co/taskmsg.h"
#include "mora/co/trace.h"

namespace {

constexpr const char* kTaskName = "qlon_api";
constexpr int kWrongProgram = 99;
constexpr int kNoOutputFile = -1;
constexpr uint16_t kRcTwsSmall = 179;
constexpr uint16_t kTwsSmallMsg = 34471;  // KVXCL170E

// The local task table of kvxqlon.
const CO_TASK_ENTRY kTaskTable[] = {
    {"qlon_api", mrxcl, 4096, nullptr},
    {"QLON_API", mrxcl, 4096, nullptr},
    {"", nullptr, 0, nullptr},
};

const ClimConsole* g_console = nullptr;

const CO_TASK_ENTRY* find_entry(const char* name) {
  for (const CO_TASK_ENTRY* e = kTaskTable; e->name[0] != '\0'; ++e)
    if (std::strcmp(e->name, name) == 0) return e;
  return nullptr;
}

// The caller's output file: opened through the base library (so the task
// end closes it too) and written through a stream at its end.
class OutputFile {
 public:
  explicit OutputFile(CO_CTX ctx) : ctx_(ctx) {}
  ~OutputFile() { close(); }
  bool open(const char* path) {
    if (co_open(ctx_, path, CO_O_RDWR | CO_O_CREAT, &handle_) != 0) return false;
    const int fd = ::dup(handle_);
    stream_ = fd >= 0 ? ::fdopen(fd, "r+") : nullptr;
    if (stream_ == nullptr) {
      if (fd >= 0) ::close(fd);
      return false;
    }
    std::fseek(stream_, 0, SEEK_END);
    co_tcb(ctx_)->output_handle = stream_;
    return true;
  }
  // Closes once; afterwards the task may end.
  void close() {
    if (ctx_ == nullptr) return;
    co_tcb(ctx_)->output_handle = nullptr;
    if (stream_ != nullptr) std::fclose(stream_);
    stream_ = nullptr;
    if (handle_ >= 0) co_close(ctx_, handle_);
    handle_ = -1;
    ctx_ = nullptr;
  }

 private:
  CO_CTX ctx_;
  int32_t handle_ = -1;
  FILE* stream_ = nullptr;
};

}  // namespace

uint16_t mrxcl(CO_CTX ctx, const CO_TASK_ENTRY*, int argc, char** argv) {
  const char* fn = "mrxcl";
  const uint32_t supplied = co_tcb(ctx)->tws_size;
  CL_TRC(ctx, 3, fn, "CLIM executable starting...");
  CL_TRC(ctx, 3, fn, "Size of TWS required = %d, supplied %d", kTwsRequired, supplied);
  uint16_t rc;
  if (supplied >= kTwsRequired) {
    rc = ui_clim(ctx, argc, argv);
  } else {
    CL_TRC(ctx, 1, fn, "TWS is too small, required = %d, supplied = %d", kTwsRequired, supplied);
    co_log2(ctx, kTwsSmallMsg, nullptr, CO_MSG_LOG, nullptr, "%hd|%hd", static_cast<int16_t>(kTwsRequired),
            static_cast<int16_t>(supplied));
    rc = kRcTwsSmall;
  }
  CL_TRC(ctx, 3, fn, "CLIM executable exiting...");
  return rc;
}

void clim_set_console(const ClimConsole* console) { g_console = console; }
const ClimConsole* clim_console() { return g_console; }

uint16_t ui_clim(CO_CTX ctx, int argc, char** argv) {
  TWS* tws = tws_of(ctx);
  CL_TCB_WORDS* words = cl_words(ctx);
  words->front16 = 0;
  std::memset(words->front32, 0, sizeof words->front32);
  const ClimConsole* console = clim_console();
  if (console != nullptr) {
    words->interactive = 1;
    if (uint16_t rc = console->open(ctx); rc != 0) return rc;
  }
  parsed_args args{};
  tws->req_opt = 2;
  tws->cm_request = 0;
  if (uint16_t rc = clim_alloc_rblks(ctx); rc != 0) return rc;
  tws->local_config = static_cast<const BN_CFG*>(co_croca(ctx, 1))->configuration;
  // A value of -U or -P that is too long is refused here: it must not fall
  // back quietly to another source of the user or password.
  uint16_t rc = parse_usr_pwd(ctx, &args, argc, argv, clim_usr_pwd_options);
  if (rc != UC_ARG_DATA_LONG) rc = fetch_userid(ctx, &args);
  else rc = handle_parser_rc(ctx, rc, &args, nullptr);
  if (console != nullptr) console->args_taken(argc, argv);
  if (rc != 0) return rc;
  if (console != nullptr) {
    // The console's one session serves every command, the logon's first.
    clim_keep_session(ctx);
    if (uint16_t rc = clim_console_logon(ctx, &args); rc != 0) return rc;
    return console->run(ctx);
  }
  char name[65] = {};
  uint8_t type = 0;
  if (read_config(ctx, name, &type) != 0) {
    CL_TRC(ctx, 3, "ui_clim", "Call CONN_TO_SVR to determine server type");
    if (uint16_t rc = conn_to_svr(ctx, &args, 0, 0, 0); rc != 0) return rc;
    mrx_disc_svr(ctx);
  } else {
    tws->server_type = type;
  }
  return parse_command(ctx, argc, argv);
}

extern "C" int qlon_api(int argc, char** argv, const char* output_file) {
  char name[12] = {};
  co_task_name_of(argc > 0 && argv[0] != nullptr ? argv[0] : "", name);
  const CO_TASK_ENTRY* entry = std::strcmp(name, kTaskName) == 0 ? find_entry(name) : nullptr;
  if (entry == nullptr) {
    co_startup_msg(KVXCO014E, kTaskNotFoundText, name);
    return kWrongProgram;
  }
  CO_CTX ctx = co_init_task(entry->name, entry->tws_size, 1);
  int16_t result = 0;
  {
    OutputFile output(ctx);
    if (output_file != nullptr && output_file[0] != '\0' && !output.open(output_file)) {
      output.close();
      coi_term_task(ctx, kTermNormal);
      return kNoOutputFile;
    }
    co_reg_version(ctx, 0, "May  5 1997", "12:05:37");
    co_log2(ctx, KVXCO015I, nullptr, CO_MSG_LOG, nullptr, "%s|%d", entry->name, static_cast<int>(::getpid()));
    co_tcb(ctx)->retcode = static_cast<int16_t>(entry->func(ctx, entry, argc, argv));
    result = co_tcb(ctx)->retcode;
  }
  clim_clear_passwords(ctx);
  coi_term_task(ctx, kTermNormal);
  std::fflush(nullptr);
  return result;
}

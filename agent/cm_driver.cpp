// The driver call: the one place where a change-management driver runs.
//
// cm_call_driver, in order:
//   1. a command line "NONE" names no driver: 080C/0007, 4011, on to 6;
//   2. the pre-request command (not for an activation while KVXACTREQUESTS
//      is "NO"); its failure ends the call (4016 or 4000), on to 6;
//   3. seal the record with the checksum that leaves out the slot of `cfi`
//      and save it;
//   4. unless that slot already says DRA_NONE (a restart after the driver
//      finished): run the driver - only one of the system's own, from the
//      program directory, killed with this process - and its messages; a
//      driver that cannot be started, or that ran and ended with exit code 1
//      or above 100 (KVXCM690E: the code and the end of what it wrote to
//      standard output and error), is logged with the request's correlator,
//      so that the server finds it as the request's reason;
//   5. read the record back; a checksum that no longer matches means the
//      driver changed what it must not (KVXCM010E, the caller's record stays
//      as it was); else take it and check the slot's state and recall action;
//   6. the post-request command, whose outcome changes nothing.
//
// The driver's side: cm_init_drv_log sends its messages to "drvmlog" in the
// work area; log_drv_messages copies them into the message log afterwards.
// A line of "drvmlog" is "<number> <inserts>"; one that does not start with
// a message number is not dropped: it is logged as KVXCM010E (point 1005)
// with the line as its insert. Empty lines are skipped.
#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>

#include "agent/cm_int.h"
#include "agent/cmdp.h"
#include "mora/co/co_rc.h"
#include "mora/co/croca.h"
#include "mora/co/exec.h"
#include "mora/co/file.h"
#include "mora/co/log.h"
#include "mora/co/msg/agent.h"
#include "mora/co/object.h"
#include "mora/co/trace.h"
#include "platform/process.h"

namespace {

constexpr const char* kDrivers[] = {"kvxcmi", "kvxcmr", "kvxcma", "kvxcmu", "kvxcmt1",
                                    "kvxcidi", "kvxcidr", "kvxcida", "kvxcidu"};

// Points of KVXCM010E raised here.
constexpr unsigned kPointChecksum = 1002;
constexpr unsigned kPointSlotIndex = 1003;
constexpr unsigned kPointNoProcess = 1004;
constexpr unsigned kPointLogLine = 1005;

constexpr uint16_t kStopSignal = 2;
// What a failed driver wrote, as much as a message insert carries well.
constexpr size_t kOutputTailChars = 300;
constexpr uint16_t kSignalQuiesce = 3, kSignalShutdown = 4;

std::string lower_driver_name(std::string name) {
  if (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".exe") == 0) name.resize(name.size() - 4);
  for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

std::string state_name(uint16_t dsst) {
  switch (dsst) {
    case DST_STARTED: return "DST_STARTED";
    case DST_UNBUNDLING: return "DST_UNBUNDLING";
    case DST_RESTARTED: return "DST_RESTARTED";
    case DST_COMPLETE_OK: return "DST_COMPLETE_OK";
    case DST_COMPLETE_ERR: return "DST_COMPLETE_ERR";
    default: return std::to_string(int16_t(dsst));
  }
}

const char* action_name(uint16_t dsact) {
  static const char* const names[] = {"DRA_CALL_AGAIN", "DRA_BOOT_RECALL", "DRA_BOOT_ONLY", "DRA_AFTER_COREQS",
                                      "DRA_NONE", "DRA_BOOT_NOW_RECALL"};
  return dsact < std::size(names) ? names[dsact] : "?";
}

bool commands_allowed(uint16_t operation) {
  if (operation != CM_OP_ACTIVATE) return true;
  const char* value = std::getenv("KVXACTREQUESTS");
  return !(value && strcasecmp(value, "NO") == 0);
}

// What became of a driver's run: the start service's result, and whether
// the driver ran at all (then `exit_code` is its exit code).
struct DriverRun {
  uint16_t rc = CO_OK;
  bool ran = false;
  uint32_t exit_code = 0;
};

// Starts the driver of a command line and waits for it: the start service's
// result, or 289 when the line names no driver of the system.
DriverRun run_driver(CO_CTX ctx, const char* command_line, const char* output_file) {
  std::string text = command_line;
  std::vector<std::string> argv = co_command_argv(text.data());
  std::string name = lower_driver_name(argv.empty() ? std::string() : argv[0]);
  if (!cm_is_driver_name(name)) {
    co_trc2(ctx, 1, TRC_CM, __func__, "Not a driver of the system: %-.160s", command_line);
    return {CO_RC_EXEC_FAILED, false, 0};
  }
  argv[0] = plat::program_dir() + "/" + name;
  // The start service leaves the exit code alone when nothing ran.
  constexpr uint32_t kNotRun = 0xFFFFFFFF;
  DriverRun run;
  run.exit_code = kNotRun;
  run.rc = cm_run_argv(ctx, argv, output_file, &run.exit_code, text);
  run.ran = run.exit_code != kNotRun;
  if (!run.ran) run.exit_code = 0;
  return run;
}

// The size of the output file before the driver runs, so that what the
// driver wrote into it (its standard output and error) can be told apart
// from what earlier programs of the request wrote.
uintmax_t output_size(const char* output_file) {
  std::error_code ec;
  const uintmax_t size = output_file ? std::filesystem::file_size(output_file, ec) : 0;
  return ec ? 0 : size;
}

// The end of what the driver wrote into the output file from `from` on, on
// one line (line ends shown as " / "), at most `max_chars` characters; "(none)"
// when it wrote nothing.
std::string driver_output_tail(const char* output_file, uintmax_t from, size_t max_chars) {
  std::string text;
  if (output_file) {
    std::ifstream in(output_file, std::ios::binary);
    in.seekg(std::streamoff(from));
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::string line;
  for (char c : text) {
    if (c == '\r') continue;
    if (c == '\n') {
      line += " / ";
    } else {
      line += std::isprint(static_cast<unsigned char>(c)) ? c : '?';
    }
  }
  while (line.size() >= 3 && line.compare(line.size() - 3, 3, " / ") == 0) line.resize(line.size() - 3);
  if (line.empty()) return "(none)";
  if (line.size() > max_chars) line = "..." + line.substr(line.size() - (max_chars - 3));
  return line;
}

void log_bad_data(CO_CTX ctx, unsigned point, const std::string& where, unsigned value) {
  co_log2(ctx, KVXCM010E, nullptr, CO_MSG_LOG, nullptr, "%u|%s|%hu", point, where.c_str(), uint16_t(value));
}

struct Driven {
  uint16_t rc = CO_OK;
  bool post_allowed = true;
};

// Steps 1 to 5 of cm_call_driver.
Driven drive(CO_CTX ctx, const char* command_line, const char* pre_command, uint16_t operation, CM_RESULT* result,
             uint32_t* exit_code, uint16_t start_msg, CM_MSG_LOGGER logger, const char* status_path,
             const char* output_file, RRS* record) {
  const std::string program = cm_first_word(command_line);
  if (std::strncmp(command_line, "NONE", 4) == 0) {
    cm_set_failed(result, cm_senses(0x080C, 0x0007));
    co_log_corr(ctx, start_msg, "%s|%hx", program.c_str(), uint16_t(0));
    return {CM_RC_DRIVER_FAILED, true};
  }
  Driven d{CO_OK, commands_allowed(operation)};
  if (pre_command && *pre_command && d.post_allowed) {
    d.rc = exec_prepost_cmd(ctx, pre_command, result, exit_code, KVXCM017E, cm_senses(0x0838, 0x003E),
                            output_file);
    if (d.rc != CO_OK) return d;
  }
  const int16_t cfi = record->cfi;
  if (cfi < 0 || cfi >= CM_SLOTS) {
    log_bad_data(ctx, kPointSlotIndex, program, unsigned(uint16_t(cfi)));
    cm_set_failed(result, cm_senses(0x0838, 0x0024));
    d.rc = CM_RC_DRIVER_FAILED;
    return d;
  }
  record->checksum = calc_checksum(ctx, record, cfi);
  cm_save_status(ctx, status_path, record);
  if (record->slot[cfi].dsact != DRA_NONE) {
    co_log2(ctx, KVXCM015I, nullptr, CO_MSG_LOG, nullptr, "%-.160s", command_line);
    const uintmax_t output_from = output_size(output_file);
    if (const DriverRun run = run_driver(ctx, command_line, output_file); run.rc != CO_OK) {
      cm_set_failed(result, cm_senses(0x0838, 0x002B));
      // A driver that ran and failed is no start failure: say how it ended
      // and what it wrote, with the request's correlator, so that the
      // request's status carries the reason and not only the output file.
      if (run.ran)
        co_log_corr(ctx, KVXCM690E, "%s|%lu|%s", program.c_str(), (unsigned long)run.exit_code,
                    driver_output_tail(output_file, output_from, kOutputTailChars).c_str());
      else
        co_log_corr(ctx, start_msg, "%s|%hx", program.c_str(), run.rc);
      d.rc = CM_RC_DRIVER_FAILED;
      return d;
    }
  }
  if (logger) logger(ctx);
  auto back = std::make_unique<RRS>();
  cm_load_status(ctx, status_path, back.get(), 0);
  if (calc_checksum(ctx, back.get(), cfi) != back->checksum) {
    log_bad_data(ctx, kPointChecksum, program, 0);
    cm_set_failed(result, cm_senses(0x0838, 0x0024));
    d.rc = CM_RC_DRIVER_FAILED;
    return d;
  }
  *record = *back;
  uint16_t state = chk_driver_state(ctx, operation, &record->slot[cfi]);
  if (state == CM_RC_SHUTDOWN) {
    d.rc = CM_RC_SHUTDOWN;
  } else if (state != CO_OK) {
    cm_set_failed(result, cm_senses(0x0838, 0x0024));
    d.rc = CM_RC_DRIVER_FAILED;
  } else if (record->slot[cfi].dsst == DST_COMPLETE_ERR) {
    d.rc = CM_RC_DRIVER_FAILED;
  }
  return d;
}

std::mutex g_process_mutex;
std::map<CO_CTX, CM_PROCESS*> g_processes;

CM_PROCESS* process_of(CO_CTX ctx) {
  std::lock_guard lock(g_process_mutex);
  auto it = g_processes.find(ctx);
  return it == g_processes.end() ? nullptr : it->second;
}

// One line of "drvmlog": the message number and its insert string.
void log_driver_line(CO_CTX ctx, const char* line) {
  if (!*line) return;
  char* end = nullptr;
  errno = 0;
  unsigned long number = std::isdigit(static_cast<unsigned char>(*line)) ? std::strtoul(line, &end, 10) : 0;
  if (number == 0 || number > 0xFFFF || errno != 0 || (*end != ' ' && *end != '\0')) {
    log_bad_data(ctx, kPointLogLine, line, 0);
    return;
  }
  const char* inserts = *end == ' ' ? end + 1 : end;
  co_log2(ctx, uint16_t(number), nullptr, CO_MSG_LOG, nullptr, "%s", inserts);
}

}  // namespace

bool cm_is_driver_name(const std::string& name) {
  for (const char* d : kDrivers)
    if (name == d) return true;
  return false;
}

uint16_t cm_call_driver(CO_CTX ctx, const char* command_line, const char* pre_command, const char* post_command,
                        uint16_t operation, CM_RESULT* result, uint32_t* exit_code, uint16_t start_msg,
                        CM_MSG_LOGGER logger, const char* status_path, const char* output_file, RRS* record) {
  CO_TRACE_FUNCTION(ctx);
  Driven d = drive(ctx, command_line, pre_command, operation, result, exit_code, start_msg, logger, status_path,
                   output_file, record);
  if (post_command && *post_command && d.post_allowed) {
    CM_RESULT own{};
    uint32_t own_exit = 0;
    exec_prepost_cmd(ctx, post_command, &own, &own_exit, KVXCM018W, cm_senses(0x0838, 0x003F), output_file);
  }
  return co_trc_fn_.ret(d.rc);
}

uint16_t exec_prepost_cmd(CO_CTX ctx, const char* command, CM_RESULT* result, uint32_t* exit_code, uint16_t msg,
                          uint32_t senses, const char* output_file) {
  CO_TRACE_FUNCTION(ctx);
  *exit_code = 0;
  uint16_t rc = cm_run_command(ctx, command, output_file, exit_code);
  const bool failed = rc != CO_OK || cm_exit_ran_and_failed(*exit_code);
  if (!failed && !cm_exit_not_executed(*exit_code)) return co_trc_fn_.ret(CO_OK);
  co_log2(ctx, msg, nullptr, CO_MSG_LOG, nullptr, "%s|%hx|%lx", command, rc, (unsigned long)*exit_code);
  cm_set_failed(result, senses);
  return co_trc_fn_.ret(failed ? CM_RC_PREPOST_FAILED : CM_RC_NOT_FOUND);
}

uint16_t chk_driver_state(CO_CTX ctx, uint16_t operation, const DRIVER_SLOT* slot) {
  CO_TRACE_FUNCTION(ctx);
  const uint16_t dsact = slot->dsact, dsst = slot->dsst;
  if (dsact == DRA_CALL_AGAIN) {
    uint16_t value = 0;
    if (co_get_signal(ctx, kStopSignal, &value) == CO_OK && (value == kSignalQuiesce || value == kSignalShutdown)) {
      co_log2(ctx, KVXCM195W, nullptr, CO_MSG_LOG, nullptr, nullptr);
      return co_trc_fn_.ret(CM_RC_SHUTDOWN);
    }
  }
  if (dsact < DRA_BOOT_RECALL || dsact > DRA_BOOT_NOW_RECALL) {
    co_log2(ctx, KVXCM190E, nullptr, CO_MSG_LOG, nullptr, "%hu", dsact);
    return co_trc_fn_.ret(CM_RC_INVALID);
  }
  if ((operation == CM_OP_ACCEPT || operation == CM_OP_ACTIVATE) && dsact != DRA_NONE) {
    co_log2(ctx, operation == CM_OP_ACCEPT ? KVXCM191E : KVXCM192E, nullptr, CO_MSG_LOG, nullptr, "%s",
            action_name(dsact));
    return co_trc_fn_.ret(CM_RC_INVALID);
  }
  if (dsact == DRA_BOOT_ONLY && dsst != DST_COMPLETE_OK) {
    co_log2(ctx, KVXCM193E, nullptr, CO_MSG_LOG, nullptr, "%s", state_name(dsst).c_str());
    return co_trc_fn_.ret(CM_RC_INVALID);
  }
  if (dsact == DRA_NONE && dsst != DST_COMPLETE_OK && dsst != DST_COMPLETE_ERR) {
    co_log2(ctx, KVXCM194E, nullptr, CO_MSG_LOG, nullptr, "%s", state_name(dsst).c_str());
    return co_trc_fn_.ret(CM_RC_INVALID);
  }
  return co_trc_fn_.ret(CO_OK);
}

void cm_init_drv_log(CO_CTX ctx, const char* work_area) {
  CO_TRACE_FUNCTION(ctx);
  std::string path = std::string(work_area) + "/drvmlog";
  if (path.size() > 263) return;
  int32_t handle = -1;
  if (co_open(ctx, path.c_str(), CO_O_APPEND | CO_O_CREAT | CO_O_RDWR, &handle) == CO_OK)
    co_reg_driver_log(ctx, handle);
}

void cm_reg_process(CO_CTX ctx, CM_PROCESS* process) {
  std::lock_guard lock(g_process_mutex);
  g_processes[ctx] = process;
}

uint16_t call_cm_driver(CO_CTX ctx, const char* command_line, const char* pre_command, const char* post_command,
                        uint16_t operation, CM_RESULT* result, uint32_t* exit_code, uint16_t start_msg) {
  CO_TRACE_FUNCTION(ctx);
  CM_PROCESS* p = process_of(ctx);
  if (!p) {
    log_bad_data(ctx, kPointNoProcess, "call_cm_driver", 0);
    cm_set_failed(result, cm_senses(0x0838, 0x0024));
    return co_trc_fn_.ret(CM_RC_DRIVER_FAILED);
  }
  return co_trc_fn_.ret(cm_call_driver(ctx, command_line, pre_command, post_command, operation, result, exit_code,
                                       start_msg, log_drv_messages, p->rrs_path, p->request_out, p->rrs));
}

void log_drv_messages(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  CM_PROCESS* p = process_of(ctx);
  uint16_t type = 0;
  if (!p || co_check_obj(ctx, p->drvlog_path, &type) != CO_RC_FILE_EXISTS) return;
  char buffer[CO_LOG_TEXT_MAX + 16];
  S_READ_INFO reader{};
  if (co_open_text(ctx, p->drvlog_path, &reader, buffer, sizeof buffer, nullptr, CO_TEXT_QUIET) == CO_OK) {
    char* line = nullptr;
    for (uint16_t mode = CO_TEXT_FIRST; co_get_text(ctx, mode, &reader, &line) == CO_OK && line; mode = CO_TEXT_NEXT)
      log_driver_line(ctx, line);
    co_close_text(ctx, &reader);
  }
  co_remove(ctx, p->drvlog_path, 0);
}

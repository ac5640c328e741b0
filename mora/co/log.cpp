// Message log: the level filter, filling and routing of a message, the
// message log kvxlog with its switch to kvxlog.bak, the API trace file
// kvxapi, the driver log, saved and deferred messages, the alert program and
// the start-up message box. The record format is in log.h.
//
// Per process: one open descriptor for kvxlog and one for kvxapi (append,
// shared with every process of the installation) and the values of
// croca->log_version / api_log_version seen when they were opened; another
// process's switch raises the version and makes this process reopen.
//
// Invariants:
//  1. Records of all tasks and processes are written under the named mutex
//     "log_sem" (kvxlog) or "api_log_sem" (kvxapi), each with one write, so
//     that no two records interleave and none is lost.
//  2. The versions change only under the file's mutex; a switch of kvxlog
//     also holds "log_switch_sema4", which a reader of the two files holds
//     so that no switch happens while it reads.
//  3. A record starts with the mark 0x01 and nowhere else: a mark inside an
//     insert is written as "^A". Values after password keywords in inserts
//     are masked.
//  4. recursive_logging makes logging non-reentrant per task; what is logged
//     meanwhile is dropped, except a message deferred by co_log_async.
//
// Locks: the caller holds none of the log's mutexes. The croca mutex is
// never held across a logging call.
#include <algorithm>
#include "mora/co/log.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/catalog.h"
#include "mora/co/co_rc.h"
#include "mora/co/croca.h"
#include "mora/co/log_collect.h"
#include "mora/co/memory.h"
#include "mora/co/msg/log.h"
#include "mora/co/msgint.h"
#include "mora/co/sema4.h"
#include "mora/co/taskmsg.h"
#include "mora/co/trace.h"
#include "platform/msgbox.h"
#include "platform/process.h"
#include "platform/result.h"

namespace {

constexpr size_t kHeaderLen = 53;
constexpr size_t kInsertsMax = 512;
constexpr uint16_t kDefaultApiDumpLen = 4096;
constexpr char kMark = '\x01';
constexpr const char* kSwitchFallback = "        KVXCO154I: Log full - switching logs.";

co_trg_log_level_fn g_trg_level = nullptr;
int g_alert_limit_ms = 30000;

// The shown-message batch of this thread (CoShownBatch): its depth and the
// streams written since the outermost one began (the output file, standard
// output, standard error).
struct ShownBatch {
  int depth = 0;
  FILE* written[3] = {};
};
constinit thread_local ShownBatch t_batch;

// Flushes a shown message at once, or notes its stream for the end of the
// batch.
void flush_shown(FILE* to) {
  if (t_batch.depth == 0) {
    std::fflush(to);
    return;
  }
  for (FILE*& f : t_batch.written) {
    if (f == to) return;
    if (f == nullptr) {
      f = to;
      return;
    }
  }
  std::fflush(to);
}

// The process's handle of one of the two shared files.
struct SharedFile {
  int fd = -1;
  uint32_t version = 0;
};
SharedFile g_log, g_api;

// The files belong to the installation: a process that leaves it
// (co_leave_croca) opens the next installation's own.
void forget_files() {
  for (SharedFile* f : {&g_log, &g_api}) {
    if (f->fd >= 0) ::close(f->fd);
    *f = SharedFile{};
  }
}
[[maybe_unused]] const bool g_leave_registered = (co_on_leave_croca(forget_files), true);

void log_failure(uint16_t msg, const char* fallback, const std::string& inserts) {
  co_init_log(msg, fallback, inserts.c_str());
}

int open_append(const char* path) { return ::open(path, O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0660); }

std::string file_path() {
  std::string dir = croca->bn_cfg.file_path;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

void fill_client_target(TCB* tcb) {
  if (tcb->client_target[0] == '\0')
    std::snprintf(tcb->client_target, sizeof tcb->client_target, "%s", croca->bn_cfg.name);
}

// --- initialisation -------------------------------------------------------

void open_shared(SharedFile& f, const char* path, uint32_t version, uint8_t& error, uint16_t msg,
                 const char* fallback) {
  f.version = version;
  if (f.fd >= 0) return;
  f.fd = open_append(path);
  if (f.fd < 0) {
    log_failure(msg, fallback, std::string(path) + "|" + std::to_string(errno));
    error = 1;
  }
}

void mrxlog_init(CO_CTX ctx) {
  TCB* tcb = co_tcb(ctx);
  tcb->log_init = 2;
  co_open_sema4(ctx, "log_sem", &tcb->log_sem, 0, CO_SEM_MUTEX);
  co_open_sema4(ctx, "api_log_sem", &tcb->api_log_sem, 0, CO_SEM_MUTEX);
  co_open_sema4(ctx, "log_switch_sema4", &tcb->log_switch_sema4, 0, CO_SEM_MUTEX);
  std::string dir = file_path();
  std::snprintf(tcb->log_file, sizeof tcb->log_file, "%skvxlog", dir.c_str());
  std::snprintf(tcb->log_filebak, sizeof tcb->log_filebak, "%skvxlog.bak", dir.c_str());
  std::snprintf(tcb->api_log_file, sizeof tcb->api_log_file, "%skvxapi", dir.c_str());
  std::snprintf(tcb->api_log_filebak, sizeof tcb->api_log_filebak, "%skvxapi.bak", dir.c_str());
  tcb->log_level = croca->bn_cfg.log_level;
  co_req_sema4(ctx, tcb->log_sem, CO_SEM_WAIT_FOREVER);
  open_shared(g_log, tcb->log_file, croca->log_version, tcb->log_error, KVXCO053E,
              "KVXCO053E: Error opening log file %1$s - No further Logging, errno = %2$s.\n");
  open_shared(g_api, tcb->api_log_file, croca->api_log_version, tcb->api_log_error, KVXCO054E,
              "KVXCO054E: Error opening API trace file %1$s - No further RBAPI tracing, errno = %2$s.\n");
  co_cat_load(ctx);
  co_clear_sema4(ctx, tcb->log_sem);
  const char* len = std::getenv("kvxapi_len");
  tcb->api_dump_len = len && *len ? static_cast<uint16_t>(std::strtoul(len, nullptr, 10)) : kDefaultApiDumpLen;
  tcb->log_init = 1;
}

// --- records --------------------------------------------------------------

std::string mrxlog_header(TCB* tcb) {
  fill_client_target(tcb);
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  char rest[48];
  std::snprintf(rest, sizeof rest, "%-*.*s %6d ", 25, 25, tcb->client_target, static_cast<int>(::getpid()));
  return std::string(stamp) + rest;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool copy_file(int from, const char* to) {
  int out = ::open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0660);
  if (out < 0) return false;
  char buf[2048];
  off_t at = 0;
  bool ok = true;
  for (;;) {
    ssize_t n = ::pread(from, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    if (!write_all(out, std::string_view(buf, static_cast<size_t>(n)))) {
      ok = false;
      break;
    }
    at += n;
  }
  return ::close(out) == 0 && ok;
}

// Reopens the process's handle when another process switched the file.
bool follow_version(SharedFile& f, uint32_t version, const char* path) {
  if (f.version == version && f.fd >= 0) return true;
  if (f.fd >= 0) ::close(f.fd);
  f.version = version;
  f.fd = open_append(path);
  return f.fd >= 0;
}

uint16_t write_record(CO_CTX ctx, SharedFile& f, const char* path, const std::string& record, uint16_t write_msg,
                      uint16_t full_msg, const char* full_fallback, const char* trace_fmt) {
  if (write_all(f.fd, record)) return CO_OK;
  int err = errno;
  co_trc2(ctx, 5, TRC_CO, "mrxlog_writefile", trace_fmt, path);
  write_all(f.fd, "\n");
  std::string text = record.substr(1 + kHeaderLen);
  if (err == ENOSPC)
    log_failure(full_msg, full_fallback, text);
  else
    log_failure(write_msg, "%1$s", text + "|" + std::to_string(err));
  return CO_RC_LOG_WRITE;
}

// Empties kvxlog into kvxlog.bak; the last record of the backup is KVXCO154I.
uint16_t switch_log(CO_CTX ctx, TCB* tcb) {
  co_req_sema4(ctx, tcb->log_switch_sema4, CO_SEM_WAIT_FOREVER);
  std::string name = co_catgets(ctx, KVXCO154I, kSwitchFallback);
  write_all(g_log.fd, kMark + mrxlog_header(tcb) + name.substr(std::min<size_t>(8, name.size())) + "\n");
  ::unlink(tcb->log_filebak);
  uint16_t rc = CO_OK;
  if (!copy_file(g_log.fd, tcb->log_filebak)) {
    log_failure(KVXCO053E, "KVXCO053E: Error opening log file %1$s - No further Logging, errno = %2$s.\n",
                std::string(tcb->log_file) + "|" + std::to_string(errno));
    rc = CO_RC_LOG_ERROR;
  } else if (::ftruncate(g_log.fd, 0) != 0) {
    log_failure(KVXCO056E, "ERROR truncating log file %s - No further Logging\n", tcb->log_file);
    rc = CO_RC_LOG_ERROR;
  } else {
    g_log.version = ++croca->log_version;
  }
  co_clear_sema4(ctx, tcb->log_switch_sema4);
  return rc;
}

uint16_t mrxlog_writefile(CO_CTX ctx, const std::string& header, std::string_view text) {
  TCB* tcb = co_tcb(ctx);
  if (!follow_version(g_log, croca->log_version, tcb->log_file)) {
    log_failure(KVXCO053E, "KVXCO053E: Error opening log file %1$s - No further Logging, errno = %2$s.\n",
                std::string(tcb->log_file) + "|" + std::to_string(errno));
    return CO_RC_LOG_ERROR;
  }
  struct stat st;
  if (::fstat(g_log.fd, &st) != 0) {
    log_failure(KVXCO107E,
                "KVXCO107E: Error returned from system call ftell on log file %1$s - No further Logging, errno = "
                "%2$s.\n",
                std::string(tcb->log_file) + "|" + std::to_string(errno));
    return CO_RC_LOG_ERROR;
  }
  uint32_t limit = croca->bn_cfg.log_size;
  if (limit && static_cast<uint64_t>(st.st_size) > limit && !co_sema4_held(ctx, tcb->log_switch_sema4))
    if (uint16_t rc = switch_log(ctx, tcb); rc != CO_OK) return rc;
  return write_record(ctx, g_log, tcb->log_file, kMark + header + std::string(text), KVXCO140E, KVXCO090E,
                      "KVXCO090E: Failed to write log message as the file system is full.  The message was: \n%1$s.\n",
                      "Error writing to log file %s");
}

std::string hex_dump(const unsigned char* p, size_t n) {
  std::string out;
  char line[96];
  for (size_t at = 0; at < n; at += 16) {
    int len = std::snprintf(line, sizeof line, "%08zx ", at);
    std::string ascii;
    for (size_t i = at; i < at + 16; ++i) {
      if (i < n) {
        len += std::snprintf(line + len, sizeof line - static_cast<size_t>(len), " %02x", p[i]);
        ascii += (p[i] >= 0x20 && p[i] < 0x7F) ? static_cast<char>(p[i]) : '.';
      } else {
        len += std::snprintf(line + len, sizeof line - static_cast<size_t>(len), "   ");
      }
    }
    out += line;
    out += "  " + ascii + "\n";
  }
  return out;
}

uint16_t mrxlog_wtapifile(CO_CTX ctx, const std::string& header, std::string_view text, const void* extra) {
  TCB* tcb = co_tcb(ctx);
  if (!follow_version(g_api, croca->api_log_version, tcb->api_log_file)) {
    log_failure(KVXCO054E,
                "KVXCO054E: Error opening API trace file %1$s - No further RBAPI tracing, errno = %2$s.\n",
                std::string(tcb->api_log_file) + "|" + std::to_string(errno));
    return CO_RC_API_LOG_ERROR;
  }
  struct stat st;
  if (::fstat(g_api.fd, &st) != 0) {
    log_failure(KVXCO108E,
                "KVXCO108E: Error returned from system call ftell on API trace file %1$s - No further RBAPI "
                "tracing, errno = %2$s.\n",
                std::string(tcb->api_log_file) + "|" + std::to_string(errno));
    return CO_RC_API_LOG_ERROR;
  }
  uint32_t limit = croca->bn_cfg.api_log_size;
  if (limit && static_cast<uint64_t>(st.st_size) > limit) {
    ::unlink(tcb->api_log_filebak);
    if (!copy_file(g_api.fd, tcb->api_log_filebak)) {
      log_failure(KVXCO057E, "ERROR copying api log file %s - No further Logging\n", tcb->api_log_file);
      return CO_RC_LOG_ERROR;
    }
    if (::ftruncate(g_api.fd, 0) != 0) {
      log_failure(KVXCO057E, "ERROR truncating api log file %s - No further Logging\n", tcb->api_log_file);
      return CO_RC_LOG_ERROR;
    }
    g_api.version = ++croca->api_log_version;
  }
  std::string record = kMark + header + std::string(text);
  // The length field is the client's: the dump ends with the buffer too.
  if (const auto* dump = static_cast<const CO_API_BLOCK*>(extra); dump && dump->block && dump->size >= 4) {
    auto* b = static_cast<const unsigned char*>(dump->block);
    size_t n = std::min({static_cast<size_t>(b[2] | b[3] << 8), dump->size, size_t{tcb->api_dump_len}});
    record += hex_dump(b, n);
  }
  return write_record(ctx, g_api, tcb->api_log_file, record, KVXCO143E, KVXCO001E,
                      "KVXCO001E: Failed to write API trace message to the API trace file as the file system is "
                      "full.  The message was: \n%1$s\n",
                      "Error writing to api log file %s");
}

// --- filling and routing --------------------------------------------------

// A record mark inside an insert would start a forged record.
void defuse_marks(std::string& s) {
  for (size_t at = s.find(kMark); at != std::string::npos; at = s.find(kMark, at + 2)) s.replace(at, 1, "^A");
}

std::string clean_insert(std::string_view raw) {
  std::string s(raw);
  defuse_marks(s);
  co_mask_secrets(s);
  return s;
}

// The last error message of the process, for co_show_stop_reason. A fixed
// buffer: the stop paths run late and must not allocate.
struct StopReason {
  std::mutex lock;
  char text[CO_LOG_TEXT_MAX] = "";
  bool shown = false;
};
StopReason g_stop_reason;

// `named` is the message from its name on ("KVXRQ087E: ..."); only errors
// are kept.
void note_stop_reason(std::string_view named, bool on_stderr) {
  size_t colon = named.find(':');
  if (colon == std::string::npos || colon == 0 || named[colon - 1] != 'E') return;
  std::lock_guard guard(g_stop_reason.lock);
  const size_t n = std::min(named.size(), sizeof g_stop_reason.text - 1);
  named.copy(g_stop_reason.text, n);
  g_stop_reason.text[n] = '\0';
  g_stop_reason.shown = on_stderr;
}

uint16_t mrxlog_output(CO_CTX ctx, const char* text, std::string& out, uint16_t msg_number, uint16_t write,
                       uint16_t type, const void* extra) {
  TCB* tcb = co_tcb(ctx);
  fill_client_target(tcb);
  std::string parms = clean_insert(tcb->log_parm_str);
  std::string first = type == CO_MSG_EXTRA && extra ? clean_insert(static_cast<const char*>(extra)) : "";
  CoInserts ins;
  if (type == CO_MSG_EXTRA) ins.value[0] = first;
  co_split_inserts(parms, ins, type == CO_MSG_EXTRA ? 1 : 0);
  out = co_fill_text(text, ins);
  if (out.size() >= 18 && out.compare(8, 10, "KVX?nnnnE:") == 0) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%04hd", static_cast<int16_t>(msg_number));
    out.replace(12, 4, std::string(digits, 4));
  }
  if (out.size() >= CO_LOG_TEXT_MAX - 1) {
    std::snprintf(tcb->log_parm_str, sizeof tcb->log_parm_str, "%hd", static_cast<int16_t>(msg_number));
    co_log(ctx, KVXCO106E, nullptr, CO_MSG_LOG, nullptr, co_cat_level(ctx, KVXCO106E) <= tcb->log_level);
    out.clear();
    return CO_RC_LOG_WRITE;
  }
  out += '\n';
  uint16_t rc = CO_OK;
  // The text from the name on, a view of `out` (which no longer changes).
  const std::string_view from_name = std::string_view(out).substr(std::min<size_t>(8, out.size()));
  if (write) {
    if (type == CO_MSG_API) {
      if (!tcb->api_log_error) {
        co_req_sema4(ctx, tcb->api_log_sem, CO_SEM_WAIT_FOREVER);
        rc = mrxlog_wtapifile(ctx, mrxlog_header(tcb), from_name, extra);
        co_clear_sema4(ctx, tcb->api_log_sem);
      }
    } else if (!tcb->log_error) {
      co_req_sema4(ctx, tcb->log_sem, CO_SEM_WAIT_FOREVER);
      rc = mrxlog_writefile(ctx, mrxlog_header(tcb), from_name);
      co_clear_sema4(ctx, tcb->log_sem);
    }
  }
  note_stop_reason(from_name, type == CO_MSG_STDERR);
  if (type == CO_MSG_STDOUT || type == CO_MSG_STDERR) {
    const char* shown = type == CO_MSG_STDOUT ? out.c_str() + std::min<size_t>(19, out.size()) : from_name.data();
    FILE* to = type == CO_MSG_STDOUT ? stdout : stderr;
    // The command line's tasks show their messages where their output
    // goes: the library's in its caller's file, the program's in its console.
    const bool command_line = std::strcmp(tcb->task_name, "qlon_api") == 0 || std::strcmp(tcb->task_name, "qlon") == 0;
    if (command_line && tcb->output_handle) to = static_cast<FILE*>(tcb->output_handle);
    std::fputs(shown, to);
    flush_shown(to);
  }
  return rc;
}

void mrxlog_driver_msg(CO_CTX ctx, uint16_t msg_number, uint16_t type, const void* extra) {
  TCB* tcb = co_tcb(ctx);
  int fd = static_cast<int>(tcb->driver_log_handle);
  char number[8];
  std::snprintf(number, sizeof number, "%hu ", msg_number);
  std::string line = number;
  if (type == CO_MSG_EXTRA && extra) line += clean_insert(static_cast<const char*>(extra)) + "|";
  line += clean_insert(tcb->log_parm_str) + "\n";
  std::string inserts = "|" + std::to_string(msg_number);
  if (::lseek(fd, 0, SEEK_END) < 0 || !write_all(fd, line))
    log_failure(KVXCO145E,
                "KVXCO145E: Failed to write message to the driver log, errno returned from write routine is %1$s.  The "
                "message number was %2$s.\n",
                std::to_string(errno) + inserts);
  else if (::fsync(fd) != 0)
    log_failure(KVXCO146E,
                "KVXCO146E: Failed to write message to the driver log, errno returned from fsync routine is %1$s.  The "
                "message number was %2$s.\n",
                std::to_string(errno) + inserts);
}

// Starts the alert program with the target and the text, and waits for it
// within a time limit: an alert program that hangs must not hang the logger.
void alert(CO_CTX ctx, const std::string& filled) {
  TCB* tcb = co_tcb(ctx);
  char target[32];
  std::snprintf(target, sizeof target, "%-*.*s ", 25, 25, tcb->client_target);
  std::string text = filled;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  plat::Process p;
  int status = 0;
  if (p.spawn("kvxtiv", {target, text.substr(std::min<size_t>(8, text.size()))}) != 0) {
    status = 127 << 8;
  } else {
    int code = 0;
    if (p.wait(g_alert_limit_ms, code) != 0) {
      p.terminate();
      p.wait(plat::kInfinite, code);
      code = 128 + 9;
    }
    status = code << 8;
  }
  if (status == 0) return;
  co_trc2(ctx, 3, TRC_CO, "co_log", "Welkin alert processing went wrong. rc = %d", status);
  uint16_t msg = (status >> 8 & 0xFF) == 40 ? KVXCO401E : (status >> 8 & 0xFF) == 48 ? KVXCO402E : KVXCO400E;
  std::snprintf(tcb->log_parm_str, sizeof tcb->log_parm_str, "%x", status);
  co_log(ctx, msg, nullptr, CO_MSG_LOG, nullptr, co_cat_level(ctx, msg) <= tcb->log_level);
}

// The catalog text of a message read from the file, or the fallback; said
// where no task is at hand, so from the system's catalog.
std::string file_text(uint16_t msg_number) {
  std::string text = CO_MSG_FALLBACK;
  mrxcat::nl_catd cat = mrxcat::catopen(co_catalog_path(nullptr).c_str(), 0);
  if (cat != mrxcat::kBadCatd) {
    int set = (msg_number & 0x8000) ? (msg_number >> 9) & 0x3F : 1;
    int index = (msg_number & 0x8000) ? msg_number & 0x1FF : msg_number;
    if (const char* found = mrxcat::catgets(cat, set, index, nullptr)) text = found;
    mrxcat::catclose(cat);
  }
  return text;
}

// A process without the shared control area has no message log: the
// message is shown on standard error, as the start-up box shows it.
void show_without_log(uint16_t msg_number, char* out_text, uint16_t type, const void* extra, const char* format,
                      va_list args) {
  char parms[1020] = "";
  if (format) std::vsnprintf(parms, sizeof parms, format, args);
  std::string first = type == CO_MSG_EXTRA && extra ? clean_insert(static_cast<const char*>(extra)) : "";
  std::string rest = clean_insert(parms);
  CoInserts ins;
  if (type == CO_MSG_EXTRA) ins.value[0] = first;
  co_split_inserts(rest, ins, type == CO_MSG_EXTRA ? 1 : 0);
  std::string filled = co_fill_text(file_text(msg_number), ins);
  if (out_text) std::snprintf(out_text, CO_LOG_TEXT_MAX, "%s", filled.c_str());
  plat::message_box("Error", filled.substr(std::min<size_t>(8, filled.size())));
}

// --- reasons collected for a caller (log_collect.h) --------------------------

std::mutex g_collect_mutex;
std::map<CO_CTX, std::vector<std::string>>& collections() {
  static std::map<CO_CTX, std::vector<std::string>> held;
  return held;
}

bool collecting(CO_CTX ctx) {
  std::lock_guard lock(g_collect_mutex);
  return collections().count(ctx) != 0;
}

// The catalog text starts with eight flag characters, then the name, whose
// ninth character is the severity.
bool is_reason(std::string_view text) {
  constexpr size_t kName = 8, kSeverity = kName + 8;
  if (text.size() <= kSeverity || text.compare(kName, 5, "KVXCL") == 0) return false;
  return text[kSeverity] == 'E' || text[kSeverity] == 'W';
}

void collect(CO_CTX ctx, uint16_t msg_number, uint16_t type, const void* extra, const char* format, va_list args) {
  if (type != CO_MSG_LOG && type != CO_MSG_EXTRA) return;
  if (!collecting(ctx)) return;
  std::string text = co_catgets(ctx, msg_number, CO_MSG_FALLBACK);
  if (!is_reason(text)) return;
  char parms[CO_LOG_TEXT_MAX] = "";
  if (format) std::vsnprintf(parms, sizeof parms, format, args);
  // The inserts view these two strings.
  const std::string first = type == CO_MSG_EXTRA && extra ? clean_insert(static_cast<const char*>(extra)) : "";
  const std::string rest = clean_insert(parms);
  CoInserts ins;
  if (type == CO_MSG_EXTRA) ins.value[0] = first;
  co_split_inserts(rest, ins, type == CO_MSG_EXTRA ? 1 : 0);
  std::string filled = co_fill_text(text, ins).substr(8);
  while (!filled.empty() && (filled.back() == '\n' || filled.back() == ' ')) filled.pop_back();
  // A message that names its request's correlator first keeps, without
  // one, the blank that would follow it.
  if (type == CO_MSG_EXTRA && first.empty() && filled.compare(9, 3, ":  ") == 0) filled.erase(10, 1);
  std::lock_guard lock(g_collect_mutex);
  auto it = collections().find(ctx);
  if (it == collections().end()) return;
  for (const std::string& held : it->second)
    if (held == filled) return;
  it->second.push_back(std::move(filled));
}

// The task's insert string from a printf format. Most callers pass their
// inserts ready-made under "%s": those are copied as printf would, cut to
// the string's room, without a formatting pass.
void set_inserts(TCB* tcb, const char* format, va_list args) {
  char* to = tcb->log_parm_str;
  constexpr size_t kRoom = sizeof tcb->log_parm_str;
  if (!format) {
    to[0] = '\0';
    return;
  }
  if (std::strcmp(format, "%s") != 0) {
    std::vsnprintf(to, kRoom, format, args);
    return;
  }
  const char* from = va_arg(args, const char*);
  if (from == nullptr) from = "(null)";  // as printf shows it
  const size_t n = strnlen(from, kRoom - 1);
  std::memmove(to, from, n);
  to[n] = '\0';
}

void log_formatted(CO_CTX ctx, uint16_t msg_number, char* out_text, uint16_t type, const void* extra, bool always,
                   const char* format, va_list args) {
  if (!croca) return show_without_log(msg_number, out_text, type, extra, format, args);
  TCB* tcb = co_tcb(ctx);
  if (tcb->recursive_logging) return;
  tcb->recursive_logging = 1;
  // The test initialises the task's logging, its catalog among it, on its
  // first message: a reason is collected only after it, or the first
  // message of a task would be kept as the catalog's "not found" text.
  uint16_t test = co_log_test(ctx, msg_number, 0);
  {
    va_list copy;
    va_copy(copy, args);
    collect(ctx, msg_number, type, extra, format, copy);
    va_end(copy);
  }
  if (test || always) {
    set_inserts(tcb, format, args);
    co_log(ctx, msg_number, out_text, type, extra, test);
  }
  tcb->recursive_logging = 0;
}

}  // namespace

// --- interfaces -------------------------------------------------------------

namespace {

constexpr const char* kSecretKeys[] = {"password", "passwd", "pass phrase", "passphrase", "pwd"};

// Whether a password keyword starts at text[at], in any case.
bool secret_key_at(std::string_view text, size_t at) {
  for (const char* key : kSecretKeys) {
    const size_t n = std::strlen(key);
    if (text.size() - at >= n && strncasecmp(text.data() + at, key, n) == 0) return true;
  }
  return false;
}

// Whether the text holds a password keyword at all: nearly no text does,
// and every message's inserts are asked.
bool holds_secret_key(std::string_view text) {
  for (size_t at = text.find_first_of("pP"); at != std::string_view::npos; at = text.find_first_of("pP", at + 1))
    if (secret_key_at(text, at)) return true;
  return false;
}

}  // namespace

void co_mask_secrets(std::string& text) {
  if (!holds_secret_key(text)) return;
  const auto& kKeys = kSecretKeys;
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* key : kKeys) {
    for (size_t at = lower.find(key); at != std::string::npos; at = lower.find(key, at + 1)) {
      size_t i = at + std::strlen(key);
      while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
      if (i >= text.size() || (text[i] != '=' && text[i] != ':')) continue;
      ++i;
      while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
      size_t end = i;
      while (end < text.size() && !std::strchr(" \t\r\n|,;\"'", text[end])) ++end;
      if (end == i || text.compare(i, end - i, "********") == 0) continue;
      text.replace(i, end - i, "********");
      lower.replace(i, end - i, "********");
    }
  }
}

CoShownBatch::CoShownBatch() { ++t_batch.depth; }

CoShownBatch::~CoShownBatch() {
  if (--t_batch.depth > 0) return;
  for (FILE*& f : t_batch.written) {
    if (f != nullptr) std::fflush(f);
    f = nullptr;
  }
}

void co_log_alert_limit(int milliseconds) { g_alert_limit_ms = milliseconds; }

[[noreturn]] void co_fatal_stop() { co_exit_immediate(CO_EXIT_FATAL); }

void co_log_register_trg_level(co_trg_log_level_fn fn) { g_trg_level = fn; }

uint16_t co_log_test(CO_CTX ctx, uint16_t msg_number, uint16_t) {
  if (!ctx || !croca) return 0;
  TCB* tcb = co_tcb(ctx);
  if (tcb->log_init == 0) mrxlog_init(ctx);
  if (tcb->log_init == 2) return 0;
  // Never from inside the database or while holding a mutex that the
  // database takes after its own: the read takes the database's mutex.
  if (g_trg_level && !tcb->in_term && !tcb->in_das && std::strncmp(tcb->task_name, "qlongui", 7) != 0 &&
      !co_croca_sema4_held() && !co_sema4_held(ctx, "DBR_MEM")) {
    fill_client_target(tcb);
    uint16_t level = 0;
    if (uint16_t rc = g_trg_level(ctx, tcb->client_target, &level); rc == CO_OK)
      tcb->log_level = level;
    else
      co_trc2(ctx, 5, TRC_CO, "co_log_test",
              "ERROR - db_get failed attempting to determine log_level for target %s, rc from db_get = %hx: Message "
              "%d logged with existing log_level",
              tcb->client_target, rc, msg_number);
  }
  return co_cat_level(ctx, msg_number) <= tcb->log_level ? 1 : 0;
}

void co_log2(CO_CTX ctx, uint16_t msg_number, char* out_text, uint16_t type, const void* extra, const char* format,
             ...) {
  va_list args;
  va_start(args, format);
  log_formatted(ctx, msg_number, out_text, type, extra, false, format, args);
  va_end(args);
}

void co_log2_notest(CO_CTX ctx, uint16_t msg_number, char* out_text, uint16_t type, const void* extra,
                    const char* format, ...) {
  va_list args;
  va_start(args, format);
  log_formatted(ctx, msg_number, out_text, type, extra, true, format, args);
  va_end(args);
}

void co_log_corr(CO_CTX ctx, uint16_t msg_number, const char* format, ...) {
  va_list args;
  va_start(args, format);
  log_formatted(ctx, msg_number, nullptr, CO_MSG_EXTRA, co_tcb(ctx)->cor, false, format, args);
  va_end(args);
}

void co_log(CO_CTX ctx, uint16_t msg_number, char* out_text, uint16_t type, const void* extra, uint16_t write) {
  if (!croca || !croca->log_init) return;
  TCB* tcb = co_tcb(ctx);
  if (std::strlen(tcb->log_parm_str) >= kInsertsMax) {
    std::snprintf(tcb->log_parm_str, sizeof tcb->log_parm_str, "%hu", msg_number);
    co_log(ctx, KVXCO105E, nullptr, CO_MSG_LOG, nullptr, co_cat_level(ctx, KVXCO105E) <= tcb->log_level);
    return;
  }
  if (tcb->is_driver && !out_text) {
    mrxlog_driver_msg(ctx, msg_number, type, extra);
    return;
  }
  std::string filled;
  uint16_t rc = mrxlog_output(ctx, co_catgets(ctx, msg_number, CO_MSG_FALLBACK), filled, msg_number, write, type,
                              extra);
  if (filled.size() > 1 && filled[1] == 'a' && croca->bn_cfg.alerting_welkin) alert(ctx, filled);
  if (out_text) {
    if (!filled.empty()) filled.pop_back();  // the newline
    std::snprintf(out_text, CO_LOG_TEXT_MAX, "%s", filled.c_str());
  }
  if (rc == CO_RC_LOG_ERROR) tcb->log_error = 1;
  if (rc == CO_RC_API_LOG_ERROR) tcb->api_log_error = 1;
  if (tcb->log_msg_later) {
    auto later = static_cast<uint16_t>(tcb->log_msg_later);
    tcb->log_msg_later = 0;
    tcb->log_parm_str[0] = '\0';
    co_log(ctx, later, nullptr, CO_MSG_LOG, nullptr, co_cat_level(ctx, later) <= tcb->log_level);
  }
}

uint16_t co_log2_save(CO_CTX ctx, uint16_t msg_number, const char* format, ...) {
  TCB* tcb = co_tcb(ctx);
  if (tcb->recursive_logging) return 1;
  va_list args;
  va_start(args, format);
  tcb->log_parm_str[0] = '\0';
  if (format) std::vsnprintf(tcb->log_parm_str, sizeof tcb->log_parm_str, format, args);
  va_end(args);
  co_log_save(ctx, msg_number);
  return 0;
}

void co_log2_wsave(CO_CTX ctx, uint16_t msg_number, const char* format, ...) {
  TCB* tcb = co_tcb(ctx);
  if (tcb->recursive_logging) return;
  va_list args;
  va_start(args, format);
  tcb->log_parm_str[0] = '\0';
  if (format) std::vsnprintf(tcb->log_parm_str, sizeof tcb->log_parm_str, format, args);
  va_end(args);
  tcb->log_warning = 1;
  co_log_save(ctx, msg_number);
  tcb->log_warning = 0;
}

void co_log_save(CO_CTX ctx, uint16_t msg_number) {
  TCB* tcb = co_tcb(ctx);
  std::string parms = tcb->log_parm_str;  // the inserts already set
  if (tcb->ext_log_buffer) {
    char text[CO_LOG_TEXT_MAX] = "";
    co_log2_notest(ctx, msg_number, text, CO_MSG_LOG, nullptr, "%s", parms.c_str());
    std::strcpy(tcb->ext_log_buffer, std::strlen(text) > 8 ? text + 8 : "");
  } else {
    co_log2(ctx, msg_number, nullptr, CO_MSG_LOG, nullptr, "%s", parms.c_str());
  }
  if (tcb->log_call_back) tcb->log_call_back(ctx);
}

void co_log_async(CO_CTX ctx, uint16_t msg_number) {
  TCB* tcb = co_tcb(ctx);
  if (tcb->recursive_logging) {
    tcb->log_msg_later = static_cast<int16_t>(msg_number);
    return;
  }
  co_log2(ctx, msg_number, nullptr, CO_MSG_LOG, nullptr, nullptr);
}

void co_reg_correl(CO_CTX ctx, req_id* rid, const char* subreq_id, const char* destination, uint16_t category,
                   char* out) {
  static const char kFn[] = "co_reg_correl";
  TCB* tcb = co_tcb(ctx);
  constexpr size_t kCorrelMax = 167;
  if (!rid || rid->server[0] == '\0') {
    co_trc2(ctx, 1, TRC_CO, kFn, "null req_id");
    (out ? out : tcb->cor)[0] = '\0';
    return;
  }
  // The text after "KVXCOnnnI: " behind the eight flag characters.
  auto text_after_name = [&](uint16_t msg) {
    char text[CO_LOG_TEXT_MAX] = "";
    co_log2_notest(ctx, msg, text, CO_MSG_LOG, nullptr, nullptr);
    return std::string(std::strlen(text) > 19 ? text + 19 : "");
  };
  std::string placeholder = text_after_name(KVXCO369I);
  if (static_cast<unsigned char>(rid->user[0]) == 0xFF)
    co::bytes::field_put_padded(rid->user, placeholder, '\0');
  if (static_cast<unsigned char>(rid->server[0]) == 0xFF)
    co::bytes::field_put_padded(rid->server, placeholder, '\0');
  if (category == 1 && !out) {
    co_trc2(ctx, 1, TRC_CO, kFn, "correlator not saved for commands");
    tcb->cor[0] = '\0';
    return;
  }
  std::string sub = subreq_id && *subreq_id ? std::string(subreq_id).substr(0, 16) : text_after_name(KVXCO368I);
  std::string dest = destination && *destination ? std::string(destination).substr(0, 64) : placeholder;
  char* into = out ? out : tcb->cor;
  std::snprintf(into, kCorrelMax + 1, "@%.16s %.64s %d %hd %s %s :", rid->user, rid->server,
                static_cast<int32_t>(rid->seq_no), static_cast<int16_t>(rid->recursion_no), sub.c_str(), dest.c_str());
  co_trc2(ctx, 2, TRC_CO, kFn, out ? "correlator is %s" : "correlator in tcb is %s", into);
}

void co_reg_driver_log(CO_CTX ctx, int32_t handle) {
  TCB* tcb = co_tcb(ctx);
  tcb->is_driver = 1;
  tcb->driver_log_handle = static_cast<uint32_t>(handle);
  tcb->log_level = croca->daca_log_level;
}

int co_init_log(uint16_t msg_number, const char* fallback_text, const char* inserts) {
  std::string raw = inserts ? inserts : "";
  CoInserts ins;
  size_t first = raw.find('|'), last = raw.rfind('|');
  std::string one = clean_insert(std::string_view(raw).substr(0, first));
  std::string two = first == std::string::npos ? "" : clean_insert(std::string_view(raw).substr(last + 1));
  ins.value[0] = one;
  ins.value[1] = two;
  std::string text = co_fill_text(fallback_text ? fallback_text : "", ins);
  if (croca) {
    std::string found = file_text(msg_number);
    if (found != CO_MSG_FALLBACK) text = co_fill_text(found.substr(std::min<size_t>(8, found.size())), ins);
  }
  while (!text.empty() && text.back() == '\n') text.pop_back();
  plat::message_box("Error", text);
  return 1;
}

void co_log_collect_begin(CO_CTX ctx) {
  std::lock_guard lock(g_collect_mutex);
  collections()[ctx].clear();
}

std::vector<std::string> co_log_collect_take(CO_CTX ctx) {
  std::lock_guard lock(g_collect_mutex);
  auto it = collections().find(ctx);
  if (it == collections().end()) return {};
  return std::exchange(it->second, {});
}

std::vector<std::string> co_log_collect_end(CO_CTX ctx) {
  std::lock_guard lock(g_collect_mutex);
  auto it = collections().find(ctx);
  if (it == collections().end()) return {};
  std::vector<std::string> texts = std::move(it->second);
  collections().erase(it);
  return texts;
}

bool co_show_stop_reason() {
  // A stop may come while this thread logs: then the reason is not shown
  // rather than the stop hanging.
  std::unique_lock guard(g_stop_reason.lock, std::try_to_lock);
  if (!guard.owns_lock()) return true;
  if (g_stop_reason.text[0] == '\0') return false;
  if (g_stop_reason.shown) return true;
  g_stop_reason.shown = true;
  std::fflush(stdout);
  std::fputs(g_stop_reason.text, stderr);
  size_t n = std::strlen(g_stop_reason.text);
  if (g_stop_reason.text[n - 1] != '\n') std::fputc('\n', stderr);
  std::fflush(stderr);
  return true;
}

int co_exit_code(int rc) {
  if (rc == 0) return 0;
  const int low = rc & 0xFF;
  return low != 0 ? low : 1;
}

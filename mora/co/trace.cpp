// Trace facility: the level test, the trace files kvxtrc1 and kvxtrc2 that
// all processes of the installation share and that alternate as they fill,
// the line format and the entry/exit helper.
//
// Line: "%2.2hx " component, the local time ("%X"), " %-8.8s %5d %3d" (first
// 8 characters of the client target, process id, thread id), " %d %-16s : "
// (level, function name), the text, a newline. A text ending in "+" ends its
// line there and the next line of the task starts with 49 blanks; "trc_sem"
// stays held across the whole entry.
//
// Per process: an open descriptor for each trace file (append, shared), used
// by all tasks of the process under "trc_sem".
//
// Invariants:
//  1. Every line is written under the named mutex "trc_sem", which also
//     covers the size check and the switch of croca->trc_current.
//  2. The decision to trace is taken on the task's copies of the masks,
//     refreshed when signal 5 says the shared masks changed; no lock.
//  3. recursive_tracing is set while the facility runs, so that what it
//     calls (signals, semaphores) traces nothing.
//  4. A text never exceeds 2048 characters: a longer one is cut and ends in
//     the overflow marker.
#include "mora/co/trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "mora/co/croca.h"
#include "mora/co/log.h"
#include "mora/co/msg/trace.h"
#include "mora/co/msgint.h"
#include "mora/co/sema4.h"

namespace {

const char* const kCodes[CO_TRC_COMPONENTS] = {
    "CO",   "DB",    "GI",   "CC",   "CL", "CM", "FS", "NGIN", "NGOUT", "NGLIB", "PL",   "RHMN",  "RHPT",
    "RHLIB", "RB",   "RTE",  "RS",   "RX", "RXTCP", "RXCPI", "RXNB", "RXIPX", "SA", "SF",   "SH",    "STS",
    "SS",   "SW",    "TC",   "TCLIB", "TCPL", "TCPS", "TCPR", "TR",  "TS",    "UC",  "VL",   "NGPRS", "INOUT",
};

constexpr size_t kTextMax = 2048;
constexpr char kOverflow[] = "***** ERROR - OVERFLOWED TRACE BUFFER  *****";
static_assert(sizeof kOverflow - 1 == 44);
constexpr int kContinuationIndent = 49;

int g_files[2] = {-1, -1};  // this process's descriptors of kvxtrc1 and kvxtrc2

// The files belong to the installation: a process that leaves it
// (co_leave_croca) opens the next installation's own.
void forget_files() {
  for (int& fd : g_files)
    if (fd >= 0) ::close(fd), fd = -1;
}
[[maybe_unused]] const bool g_leave_registered = (co_on_leave_croca(forget_files), true);

int open_append(const char* path) { return ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0660); }

void copy_shared_masks(TCB* tcb) {
  std::memcpy(tcb->trc_mask, croca->trc_mask, sizeof tcb->trc_mask);
  tcb->trc_level = croca->trc_level;
}

bool all_off(const TCB* tcb) {
  if (tcb->trc_level != CO_TRC_OFF) return false;
  for (int c = 0; c < CO_TRC_COMPONENTS; ++c)
    if (tcb->trc_mask[c] != CO_TRC_OFF) return false;
  return true;
}

void tracing_off(TCB* tcb) {
  std::fill(std::begin(tcb->trc_mask), std::end(tcb->trc_mask), CO_TRC_OFF);
  tcb->trc_level = CO_TRC_OFF;
  tcb->trc_init = 2;
}

void trace_init(CO_CTX ctx) {
  TCB* tcb = co_tcb(ctx);
  copy_shared_masks(tcb);
  if (all_off(tcb)) {
    tcb->trc_init = 2;
    return;
  }
  if (!tcb->trc_sem) co_open_sema4(ctx, "trc_sem", &tcb->trc_sem, 0, CO_SEM_MUTEX);
  std::string dir = croca->bn_cfg.file_path;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  const char* env = std::getenv("kvxitrc");
  if (env && env[0] && env[1] == '*') {
    std::strcpy(tcb->trc_file[0], "*");
    std::strcpy(tcb->trc_file[1], "*");
    tcb->trc_init = 1;
    return;
  }
  std::snprintf(tcb->trc_file[0], sizeof tcb->trc_file[0], "%skvxtrc1", dir.c_str());
  std::snprintf(tcb->trc_file[1], sizeof tcb->trc_file[1], "%skvxtrc2", dir.c_str());
  co_req_sema4(ctx, tcb->trc_sem, CO_SEM_WAIT_FOREVER);
  int first = croca->trc_current & 1;
  int failed = -1, err = 0;
  for (int f : {first, 1 - first}) {
    if (g_files[f] >= 0) continue;
    g_files[f] = open_append(tcb->trc_file[f]);
    if (g_files[f] < 0 && failed < 0) failed = f, err = errno;
  }
  if (failed < 0) {
    co_clear_sema4(ctx, tcb->trc_sem);
    tcb->trc_init = 1;
    return;
  }
  for (int& fd : g_files)
    if (fd >= 0) ::close(fd), fd = -1;
  tracing_off(tcb);
  co_clear_sema4(ctx, tcb->trc_sem);
  std::string inserts = std::string(tcb->trc_file[failed]) + "|" + std::to_string(err);
  co_init_log(KVXCO079E,
              "KVXCO079E: Failed to open trace file %1$s, errno = %2$s. No tracing will be output to file.\n",
              inserts.c_str());
}

// Takes signal 5's news (new shared masks when its value is 5) and sets up
// the task's trace where it is not yet, or again when the masks changed
// while tracing was off.
[[gnu::noinline]] void take_news(CO_CTX ctx) {
  TCB* tcb = co_tcb(ctx);
  tcb->recursive_tracing = 1;
  uint16_t value = 0;
  bool changed = co_signal_news(ctx, CO_EV_TRC) && co_get_signal(ctx, CO_EV_TRC, &value) == 0 && value == 5;
  if (changed) copy_shared_masks(tcb);
  if (tcb->trc_init == 0 || (tcb->trc_init == 2 && changed)) trace_init(ctx);
  tcb->recursive_tracing = 0;
}

std::string line_header(TCB* tcb, uint16_t level, const char* function_name) {
  if (tcb->client_target[0] == '\0')
    std::snprintf(tcb->client_target, sizeof tcb->client_target, "%s", croca->bn_cfg.name);
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char time_text[16];
  std::strftime(time_text, sizeof time_text, "%X", &local);
  char head[160];
  std::snprintf(head, sizeof head, "%2.2hx %s %-8.8s %5d %3d %d %-16s : ", tcb->component, time_text,
                tcb->client_target, static_cast<int>(::getpid()), static_cast<int>(::gettid()), level,
                function_name ? function_name : "");
  return head;
}

// The file to write to, after the size check and switch; -1 when none.
int current_file(TCB* tcb) {
  int cur = croca->trc_current & 1;
  uint32_t limit = croca->bn_cfg.trc_size;
  struct stat st;
  if (!limit || g_files[cur] < 0 || ::fstat(g_files[cur], &st) != 0 || static_cast<uint64_t>(st.st_size) <= limit)
    return g_files[cur];
  static const char kFull[] = "Trace file full - flipping to other file\n";
  (void)!::write(g_files[cur], kFull, sizeof kFull - 1);
  cur = 1 - cur;
  croca->trc_current = static_cast<uint16_t>(cur);
  if (g_files[cur] >= 0 && ::fstat(g_files[cur], &st) == 0 && static_cast<uint64_t>(st.st_size) > limit) {
    ::close(g_files[cur]);
    int fd = ::open(tcb->trc_file[cur], O_WRONLY | O_TRUNC | O_CREAT | O_CLOEXEC, 0660);
    if (fd >= 0) ::close(fd);
    g_files[cur] = open_append(tcb->trc_file[cur]);
  }
  return g_files[cur];
}

void write_line(TCB* tcb, const std::string& line) {
  if (std::strcmp(tcb->trc_file[0], "*") == 0) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    return;
  }
  int cur = croca->trc_current & 1;
  int fd = current_file(tcb);
  cur = croca->trc_current & 1;
  if (fd >= 0 && ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size())) return;
  std::string inserts = std::string(tcb->trc_file[cur]) + "|" + std::to_string(fd < 0 ? EBADF : errno);
  co_init_log(KVXCO080E, "KVXCO080E: Error writing to trace file %1$s, errno = %2$s.\n", inserts.c_str());
}

}  // namespace

const char* co_trc_comp_code(uint16_t component) {
  return component >= 1 && component <= CO_TRC_COMPONENTS ? kCodes[component - 1] : nullptr;
}

namespace {

// co_trc_test's answer, inline for the facility's own callers, so that a
// line not wanted costs them no further call.
inline uint16_t wanted(CO_CTX ctx, uint16_t level, uint16_t component) {
  if (!ctx || !croca || !croca->trc_init) return 0;
  TCB* tcb = co_tcb(ctx);
  if (tcb->recursive_tracing) return 0;
  // Nearly every call finds the task's masks current: only a first call or
  // news of signal 5 takes the long road.
  if (tcb->trc_init == 0 || co_signal_news(ctx, CO_EV_TRC)) take_news(ctx);
  tcb->component = component;
  uint16_t mask = component >= 1 && component <= CO_TRC_COMPONENTS ? tcb->trc_mask[component - 1] : tcb->trc_level;
  return mask <= level ? 1 : 0;
}

// The scope's lines are tested before the call that would format them.
bool inout_wanted(CO_CTX ctx) { return wanted(ctx, 0, TRC_INOUT); }

}  // namespace

uint16_t co_trc_test(CO_CTX ctx, uint16_t level, uint16_t component) { return wanted(ctx, level, component); }

void co_trc2(CO_CTX ctx, uint16_t level, uint16_t component, const char* function_name, const char* format, ...) {
  if (!wanted(ctx, level, component)) return;
  TCB* tcb = co_tcb(ctx);
  va_list args;
  va_start(args, format);
  std::vsnprintf(tcb->trc_txt, kTextMax + 1, format, args);
  va_end(args);
  co_trc(ctx, level, function_name);
  tcb->component = 0;
}

void co_trc(CO_CTX ctx, uint16_t level, const char* function_name) {
  TCB* tcb = co_tcb(ctx);
  if (tcb->trc_init != 1) return;
  tcb->recursive_tracing = 1;
  if (!tcb->trc_concat) co_req_sema4(ctx, tcb->trc_sem, CO_SEM_WAIT_FOREVER);
  tcb->trc_txt[kTextMax] = '\0';
  std::string text = tcb->trc_txt;
  if (text.size() >= kTextMax) text.replace(kTextMax - (sizeof kOverflow - 1), std::string::npos, kOverflow);
  co_mask_secrets(text);
  std::string line =
      tcb->trc_concat ? std::string(kContinuationIndent, ' ') : line_header(tcb, level, function_name);
  bool more = !text.empty() && text.back() == '+';
  if (more) text.pop_back();
  line += text;
  line += '\n';
  tcb->trc_concat = more ? 1 : 0;
  write_line(tcb, line);
  if (!tcb->trc_concat) co_clear_sema4(ctx, tcb->trc_sem);
  tcb->recursive_tracing = 0;
}

void co_get_trclvl(CO_CTX, uint16_t masks_out[CO_TRC_MASKS], uint16_t* level_out) {
  co_req_croca_sema4();
  std::memcpy(masks_out, croca->trc_mask, sizeof croca->trc_mask);
  *level_out = croca->trc_level;
  co_clear_croca_sema4();
}

void co_put_trclvl(CO_CTX, const uint16_t masks[CO_TRC_MASKS], uint16_t level) {
  co_req_croca_sema4();
  std::memcpy(croca->trc_mask, masks, sizeof croca->trc_mask);
  croca->trc_level = level;
  co_clear_croca_sema4();
}

// Nearly every traced function is a scope, and nearly always untraced: its
// return and exit cost a test of the flag taken at the entry, no more.
co_trc_scope::co_trc_scope(CO_CTX ctx, const char* function_name)
    : ctx_(ctx), function_(function_name), traced_(inout_wanted(ctx)) {
  if (traced_) co_trc2(ctx_, 0, TRC_INOUT, function_, ">>>>>>>>>> ENTRY");
}

co_trc_scope::~co_trc_scope() {
  if (traced_) co_trc2(ctx_, 0, TRC_INOUT, function_, quitting_ ? "<><><><><> QUITTING" : "<<<<<<<<<< EXIT");
}

uint16_t co_trc_scope::ret(uint16_t rc) {
  if (traced_) co_trc2(ctx_, 0, TRC_INOUT, function_, "return data = %hx", rc);
  return rc;
}

uint16_t co_trc_scope::quit(uint16_t rc) {
  quitting_ = true;
  return ret(rc);
}

void co_trc_scope::quit() { quitting_ = true; }

int32_t co_trc_scope::ret_int(int32_t value) {
  if (traced_) co_trc2(ctx_, 0, TRC_INOUT, function_, "return data = %d", value);
  return value;
}

void co_trc_scope::trace_ptr(const void* value) {
  if (traced_) co_trc2(ctx_, 0, TRC_INOUT, function_, "return data = %p", value);
}

// Task start and end: co_init_task and co_init_task2, the task end with its
// fixed release order, the process exit handler, the fatal-signal handler,
// exit routines and the build-stamp register.
//
// Slots of the task array (croca.h): fixed slots for the server programs,
// 12 shared by co_init_task2 tasks, ordinary tasks from 13 on. The last
// slot is never kept: it holds a task only while it is being refused.
// Each process keeps, for the slots its own tasks hold, the TCB address
// (slot_tcb); the slot itself records the task's thread id, never an
// address.
//
// Locks: slot choice, every change of a slot or of num_tasks and the build
// stamps happen under the croca mutex. The fatal-signal path takes it only
// with a time limit and runs the rest of the end under a watchdog alarm, so
// that a crash can never leave a process hanging.
//
// Invariants:
//  1. A slot is in use while its name is set; its pid and thread id are
//     written before the name. num_tasks is the number of slots in use
//     whenever the croca mutex is free.
//  2. A slot whose process no longer runs (the platform's liveness, never a
//     bare id) is freed by the next task start, and by the repair after a
//     holder of the croca mutex died; a slot with this process's id that no
//     task of this process holds is a dead predecessor's.
//  3. Only this process's own record (slot_tcb) lets a task free its slot:
//     a slot freed for it already (the exit handler, a repair) is never
//     freed a second time, and a task is ended by one caller only (in_term
//     is claimed atomically).
#include "mora/co/task.h"

#include <pthread.h>
#include <signal.h>
#include <strings.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/croca.h"
#include "mora/co/dump.h"
#include "mora/co/log.h"
#include "mora/co/msg/memory.h"
#include "mora/co/msg/task.h"
#include "mora/co/secq.h"
#include "mora/co/targetpw.h"
#include "mora/co/taskmsg.h"
#include "mora/co/trace.h"
#include "platform/liveness.h"
#include "platform/sync.h"

void (*init_error)() = nullptr;

namespace {


constexpr const char* kText016I = "KVXCO016I: Task %1$s ended, return code %2$s.\n";
constexpr const char* kText023E = "KVXCO023E: Task %1$s ended abnormally, termination type %2$s.\n";
constexpr const char* kText103I = "KVXCO103I: Task %1$s ended by interrupt or termination request %2$s.\n";
constexpr const char* kText137E = "KVXCO137E: Task %1$s ended by abort.\n";

constexpr unsigned kSignalEndSeconds = 5;   // watchdog of the fatal-signal end
constexpr unsigned kOrderlyStopSeconds = 20;  // a loop's limit to take a termination request
constexpr int kSignalLockMs = 2000;         // croca mutex limit in that end

std::array<CO_RELEASER, 6> g_releasers{};

constexpr uint16_t kLogLevelDetail = 2;  // MESSAGE LOG LEVEL D
struct DetailTasks {
  std::mutex mutex;
  std::vector<std::string> names;
};
DetailTasks& detail_tasks() {
  static DetailTasks d;
  return d;
}
std::vector<TCB*> g_slot_tcb;  // per slot: the TCB of this process's task
std::once_flag g_exit_once;

pid_t thread_id() { return static_cast<pid_t>(syscall(SYS_gettid)); }

struct FixedSlot {
  const char* name;
  unsigned slot;
};
constexpr FixedSlot kFixedSlots[] = {
    {"kvxschd", 0}, {"kvxcmps", 1}, {"kvxtc", 3},   {"kvxtcp", 3},
    {"kvxni", 6},   {"kvxno", 7},   {"kvxrhmn", 10}, {"kvxrhpt", 11},
};

bool slot_free(const CO_TASK_SLOT& s) { return s.name[0] == '\0'; }

// The slot for a task name; the last slot means refused. Under the mutex.
unsigned choose_slot(const char* name, bool& array_full) {
  CO_TASK_SLOT* slots = co_task_array();
  unsigned last = croca->max_tasks - 1;
  array_full = false;
  if (std::strcmp(name, "kvxtcpl") == 0) {
    if (slot_free(slots[4])) return 4;
    if (slot_free(slots[5])) return 5;
    return last;
  }
  for (const FixedSlot& f : kFixedSlots)
    if (std::strcmp(name, f.name) == 0) return slot_free(slots[f.slot]) ? f.slot : last;
  for (unsigned i = kFirstFreeSlot; i < last; ++i)
    if (slot_free(slots[i])) return i;
  array_full = true;
  return last;
}

void free_slot(unsigned index) {
  CO_TASK_SLOT& s = co_task_array()[index];
  s.name[0] = '\0';
  s.pid = 0;
  s.tcb_handle = 0;
  if (index < g_slot_tcb.size()) g_slot_tcb[index] = nullptr;
  --croca->num_tasks;
}

// A slot freed because its process ended without freeing it.
struct FreedSlot {
  unsigned index;
  std::string name;
  pid_t pid;
};

std::string name_of(const CO_TASK_SLOT& s) { return std::string(s.name, strnlen(s.name, sizeof s.name)); }

// Frees the slots of processes that no longer run. Under the croca mutex.
std::vector<FreedSlot> free_dead_slots() {
  if (g_slot_tcb.size() < croca->max_tasks) g_slot_tcb.resize(croca->max_tasks, nullptr);
  CO_TASK_SLOT* slots = co_task_array();
  const pid_t self = getpid();
  std::vector<FreedSlot> freed;
  for (unsigned i = 0; i < croca->max_tasks; ++i) {
    const CO_TASK_SLOT& s = slots[i];
    if (slot_free(s)) continue;
    const bool predecessor = s.pid == self && g_slot_tcb[i] == nullptr;
    if (!predecessor && plat::process_alive(s.pid)) continue;
    freed.push_back({i, name_of(s), s.pid});
    free_slot(i);
  }
  return freed;
}

uint32_t slots_in_use() {
  CO_TASK_SLOT* slots = co_task_array();
  uint32_t n = 0;
  for (unsigned i = 0; i < croca->max_tasks; ++i) n += slot_free(slots[i]) ? 0 : 1;
  return n;
}

bool task_runs(const char* name) {
  CO_TASK_SLOT* slots = co_task_array();
  for (unsigned i = 0; i < croca->max_tasks; ++i)
    if (!slot_free(slots[i]) && name_of(slots[i]) == name && plat::process_alive(slots[i].pid)) return true;
  return false;
}

// The repair message waiting to be logged; written under the croca mutex.
std::string g_repair_note;
std::atomic<bool> g_repair_pending{false};

void log_freed(CO_CTX ctx, const std::vector<FreedSlot>& freed) {
  for (const FreedSlot& f : freed)
    co_log2(ctx, KVXCO412W, nullptr, CO_MSG_LOG, nullptr, "%s|%d|%u", f.name.c_str(), static_cast<int>(f.pid),
            f.index);
}

// The system's termination type of a host signal.
int term_type(int sig) {
  switch (sig) {
    case SIGINT: return kTermInterrupt;
    case SIGILL: return kTermIllegal;
    case SIGFPE: return kTermFloat;
    case SIGSEGV: return kTermSegv;
    case SIGTERM: return kTermTerminate;
    case SIGABRT: return kTermAbort;
    default: return sig;
  }
}

// SIGINT (Ctrl-C at the program's terminal) ends a task as SIGTERM does.
constexpr int kFatalSignals[] = {SIGABRT, SIGILL, SIGSEGV, SIGTERM, SIGINT};

void task_signal_handler(int sig);

void install_signal_handlers() {
  struct sigaction sa {};
  sa.sa_handler = task_signal_handler;
  sigemptyset(&sa.sa_mask);
  for (int s : kFatalSignals) sigaddset(&sa.sa_mask, s);
  for (int s : kFatalSignals) sigaction(s, &sa, nullptr);
}

// The end message of a task.
struct EndMsg {
  uint16_t number;
  const char* text;
  bool with_type;
};
EndMsg end_message(int type) {
  switch (type) {
    case kTermNormal: return {KVXCO016I, kText016I, false};
    case kTermInterrupt:
    case kTermTerminate: return {KVXCO103I, kText103I, true};
    case kTermAbort: return {KVXCO137E, kText137E, false};
    default: return {KVXCO023E, kText023E, true};
  }
}

// Async-signal-safe output: fills %1$s and %2$s without the allocator and
// writes the line to standard error.
void safe_write_msg(const char* text, const char* ins1, const char* ins2) {
  char buf[512];
  size_t n = 0;
  auto put = [&](const char* s) {
    while (*s && n < sizeof buf - 1) buf[n++] = *s++;
  };
  for (const char* p = text; *p; ++p) {
    if (p[0] == '%' && (p[1] == '1' || p[1] == '2') && p[2] == '$' && p[3] == 's') {
      put(p[1] == '1' ? ins1 : ins2);
      p += 3;
    } else if (n < sizeof buf - 1) {
      buf[n++] = *p;
    }
  }
  ssize_t ignored = ::write(STDERR_FILENO, buf, n);
  (void)ignored;
}

void safe_itoa(long v, char (&out)[24]) {
  char tmp[24];
  size_t n = 0;
  bool neg = v < 0;
  unsigned long u = neg ? 0ul - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
  do {
    tmp[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  size_t i = 0;
  if (neg) out[i++] = '-';
  while (n > 0) out[i++] = tmp[--n];
  out[i] = '\0';
}

int told_end_type(int type);

void log_end(CO_CTX ctx, int type) {
  TCB* tcb = co_tcb(ctx);
  if (told_end_type(type) != type) {
    type = told_end_type(type);
    // As the forced end does, the terminal is told too.
    char num[24];
    safe_itoa(type, num);
    safe_write_msg(end_message(type).text, tcb->task_name, num);
  }
  if (type == kTermNormal && !co_task_lines_logged(ctx, tcb->task_name)) return;
  EndMsg m = end_message(type);
  char extra[24];
  if (type == kTermNormal) {
    std::snprintf(extra, sizeof extra, "%hx", static_cast<unsigned short>(tcb->retcode));
  } else {
    std::snprintf(extra, sizeof extra, "%d", type);
  }
  if (type == kTermNormal || m.with_type)
    co_log2(ctx, m.number, nullptr, CO_MSG_LOG, nullptr, "%s|%s", tcb->task_name, extra);
  else
    co_log2(ctx, m.number, nullptr, CO_MSG_LOG, nullptr, "%s", tcb->task_name);
}

bool owns_slot(const TCB* tcb) { return tcb->task_id != kSharedSlot; }

void run_releaser(TaskRelease stage, CO_CTX ctx, int type, bool last) {
  if (CO_RELEASER r = g_releasers[static_cast<size_t>(stage)]) r(ctx, type, last);
}

// The body of the task end that both paths share: exit routines and the
// task's resources, in their fixed order.
void release_resources(CO_CTX ctx, int type) {
  TCB* tcb = co_tcb(ctx);
  if (strcasecmp(tcb->task_name, "qlon") != 0) {
    for (int i = kExitRoutines - 1; i >= 0; --i) {
      if (tcb->exit_routine[i] == nullptr) continue;
      co_trc2(ctx, 1, TRC_CO, __func__, "calling exit routine, %u", static_cast<unsigned>(i));
      tcb->exit_routine[i](ctx, type);
    }
  }
  run_releaser(TaskRelease::database, ctx, type, false);
  run_releaser(TaskRelease::queue_access, ctx, type, false);
  run_releaser(TaskRelease::queues, ctx, type, false);
  run_releaser(TaskRelease::files, ctx, type, false);
  // A task without a slot of its own (co_init_task2) was never counted: it
  // is never the machine's last, whatever num_tasks says.
  bool last = owns_slot(tcb) && croca->num_tasks == 1;
  if (last) co_log2(ctx, KVXCO149I, nullptr, CO_MSG_LOG, nullptr, nullptr);
  run_releaser(TaskRelease::memory, ctx, type, last);
  if (last) {
    co_trc2(ctx, 4, TRC_CO, __func__, "------------------");
    co_trc2(ctx, 4, TRC_CO, __func__, "| end of tracing |");
    co_trc2(ctx, 4, TRC_CO, __func__, "------------------");
    croca->trc_init = 0;
    croca->log_init = 0;
  }
  run_releaser(TaskRelease::semaphores, ctx, type, last);
}

// Dumps: an interrupt, a termination request and a normal end write them
// only when the program asked for them (ab_exit); every other end does.
void dump_if_abnormal(CO_CTX ctx, int type) {
  bool quiet_end = type == kTermNormal || type == kTermInterrupt || type == kTermTerminate;
  if (quiet_end && co_tcb(ctx)->ab_exit != 1) return;
  co_trc2(ctx, 1, TRC_CO, __func__, "dumping storage");
  co_dump_tcb(ctx);
}

// Only the first of the task's own end, the exit handler and the
// fatal-signal handler ends a task.
bool claim_end(TCB* tcb) { return std::atomic_ref<uint8_t>(tcb->in_term).exchange(1) == 0; }

bool runs_on_calling_thread(const TCB* tcb) {
  return owns_slot(tcb) && co_task_array()[tcb->task_id].tcb_handle == static_cast<uint32_t>(thread_id());
}

// Frees the slots that tasks of this process still hold: the process is
// ending and none of them can run again. Under the croca mutex.
void free_process_slots() {
  CO_TASK_SLOT* slots = co_task_array();
  pid_t pid = getpid();
  for (unsigned i = 0; i < croca->max_tasks; ++i)
    if (!slot_free(slots[i]) && slots[i].pid == pid && i != kSharedSlot) free_slot(i);
}

// The TCB of a task of this process: the calling thread's own task when it
// is one, else the first task of the process. Null when there is none.
TCB* process_task(bool prefer_own_thread) {
  if (croca == nullptr) return nullptr;
  CO_TASK_SLOT* slots = co_task_array();
  pid_t pid = getpid();
  TCB* first = nullptr;
  for (unsigned i = 0; i < croca->max_tasks && i < g_slot_tcb.size(); ++i) {
    if (slot_free(slots[i]) || slots[i].pid != pid || g_slot_tcb[i] == nullptr) continue;
    if (!prefer_own_thread || slots[i].tcb_handle == static_cast<uint32_t>(thread_id())) return g_slot_tcb[i];
    if (first == nullptr) first = g_slot_tcb[i];
  }
  return first;
}

// The end of a task on a fatal signal: no allocation and no untimed lock
// before the end message is out; the rest runs under a watchdog alarm whose
// default action ends the process should anything in it hang.
void term_task_on_signal(TCB* tcb, int type) {
  EndMsg m = end_message(type);
  char num[24];
  safe_itoa(type, num);
  safe_write_msg(m.text, tcb->task_name, num);

  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGALRM, &dfl, nullptr);
  sigset_t alrm;
  sigemptyset(&alrm);
  sigaddset(&alrm, SIGALRM);
  pthread_sigmask(SIG_UNBLOCK, &alrm, nullptr);
  alarm(kSignalEndSeconds);

  CO_CTX ctx = co_ctx(tcb);
  // The end goes to the message log too, where the administrator reads why
  // a program is gone; the line above reached only its terminal.
  co_log2(ctx, m.number, nullptr, CO_MSG_LOG, nullptr, m.with_type ? "%s|%s" : "%s", tcb->task_name, num);
  dump_if_abnormal(ctx, type);
  alarm(kSignalEndSeconds);  // the release gets its full time, whatever the dump took
  release_resources(ctx, type);
  alarm(0);
}

// The process's slots are freed and every hold of the croca mutex by this
// thread is given back: the signal may have come in the middle of an update
// of the task array (a task start), so the count is taken again from the
// array before the mutex goes. Held by another thread of the process, the
// mutex is left to come to the next taker as abandoned, which repairs.
// True when the slots were freed and the mutex given back.
bool give_back_on_signal() {
  if (croca == nullptr) return true;
  alarm(kSignalEndSeconds);
  bool given_back = false;
  if (co_req_croca_sema4_timed(kSignalLockMs)) {
    free_process_slots();
    croca->num_tasks = slots_in_use();
    co_give_back_croca_sema4();
    given_back = true;
  }
  alarm(0);
  return given_back;
}

// A program whose loop takes termination requests (co_take_stop_requests)
// and the request it got: the signal, 0 while there is none. Lock-free, so
// that the signal handler may set them.
std::atomic<bool> g_takes_stop_requests{false};
std::atomic<int> g_stop_request{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

void forced_end(int sig) {
  int saved_errno = errno;
  TCB* tcb = process_task(true);
  const bool ended_here = tcb != nullptr && claim_end(tcb);
  if (ended_here) term_task_on_signal(tcb, term_type(sig));
  const bool given_back = give_back_on_signal();
  // A termination request (or Ctrl-C) is how an administrator stops a
  // server program: once the task has ended in order, that is a success.
  if ((sig == SIGTERM || sig == SIGINT) && ended_here && given_back) _exit(0);
  // Any other end goes by the signal itself: its status then tells why.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigaction(sig, &dfl, nullptr);
  errno = saved_errno;
  raise(sig);
}

// A loop that has not ended within its limit ends as a program without one.
void stop_overdue(int) { forced_end(g_stop_request.load()); }

// The first termination request to a program whose loop takes it is only
// recorded: the loop sees a stop at its next check and ends in order, giving
// back its queue claims and semaphores (a signal may come in the middle of a
// queue operation, where nothing can be given back). A watchdog ends the
// program should the loop not get there; a second request ends it at once.
bool record_stop_request(int sig) {
  if (!g_takes_stop_requests.load() || (sig != SIGTERM && sig != SIGINT)) return false;
  int none = 0;
  if (!g_stop_request.compare_exchange_strong(none, sig)) return false;
  // The loop may be waiting for work: its stoppable waits end now.
  plat::stop_waits();
  struct sigaction sa {};
  sa.sa_handler = stop_overdue;
  sigemptyset(&sa.sa_mask);
  for (int s : kFatalSignals) sigaddset(&sa.sa_mask, s);
  sigaction(SIGALRM, &sa, nullptr);
  alarm(kOrderlyStopSeconds);
  return true;
}

// A further request while the task already ends in order adds nothing:
// cutting that end short would lose its end message and what it still gives
// back (at a machine's shutdown both its launcher and the service program
// pass the stop on). The watchdog of the first request still bounds that end.
bool ends_in_order(int sig) {
  if (!g_takes_stop_requests.load() || (sig != SIGTERM && sig != SIGINT) || g_stop_request.load() == 0) return false;
  TCB* tcb = process_task(true);
  return tcb != nullptr && std::atomic_ref<uint8_t>(tcb->in_term).load() != 0;
}

void task_signal_handler(int sig) {
  if (!record_stop_request(sig) && !ends_in_order(sig)) forced_end(sig);
}

// The end type a task's end message tells: a task that ended in order on a
// termination request says that it was asked to.
int told_end_type(int type) {
  const int sig = g_stop_request.load();
  return type == kTermNormal && sig != 0 ? term_type(sig) : type;
}

[[noreturn]] void startup_fatal(uint16_t number, const char* text, const std::string& inserts) {
  co_startup_msg(number, text, inserts);
  co_exit_immediate(CO_EXIT_FATAL);
}

// One zeroed block of TCB and TWS; the context is the address of the TWS.
TCB* allocate_block(uint32_t tws_size) {
  size_t bytes = sizeof(TCB) + tws_size;
  void* block = std::calloc(1, bytes);
  if (block == nullptr)
    startup_fatal(KVXCO034E, "KVXCO034E: Malloc of %1$s requesting %2$s bytes failed.\n",
                  "tcb|" + std::to_string(bytes));
  return static_cast<TCB*>(block);
}

void fill_tcb(TCB* tcb, const char* name, uint32_t tws_size) {
  co::bytes::field_put(tcb->task_name, name);
  tcb->proc_id = getpid();
  tcb->tws_size = tws_size;
  tcb->co_shmem_ptr = reinterpret_cast<char*>(croca);
  tcb->retcode = 0;
  tcb->task_cb = co_task_array();
  tcb->sema4_cb = co_sema4_table();
  tcb->log_level = croca->bn_cfg.log_level;
}

// Tasks of this process without a slot of their own (co_init_task2) that
// have not ended. A forked child starts with none: they are its parent's.
std::atomic<int> g_n_slotless{0};
std::once_flag g_atfork_once;

void forget_parent_tasks() { g_n_slotless.store(0); }

bool process_has_tasks() {
  if (g_n_slotless.load() > 0) return true;
  co_req_croca_sema4();
  const bool any = process_task(false) != nullptr;
  co_clear_croca_sema4();
  return any;
}

// The first task of a process whose tasks of an earlier installation have
// all ended, in the installation that kvxcfg names now (a test process runs
// one after the other): the earlier area is left, and the new one mapped.
// While a task of the earlier one still runs, a task of another directory
// is refused: one process serves one installation at a time.
void follow_installation(const char* name) {
  if (!co_croca_stale()) return;
  if (!process_has_tasks()) return co_leave_croca();
  const std::string mapped = co_croca_install();
  if (mapped == co_cfg_dir()) return;  // the same directory, told again
  char task_name[12];
  co::bytes::field_put(task_name, name);
  startup_fatal(KVXCO424E,
                "KVXCO424E: Task %1$s not started: this process still runs tasks of the installation %2$s, and a "
                "process serves one installation at a time.\n",
                std::string(task_name) + "|" + mapped);
}

void start_common(const char* name, uint32_t flags) {
  std::setlocale(LC_ALL, "");
  std::call_once(g_atfork_once, [] { pthread_atfork(nullptr, nullptr, forget_parent_tasks); });
  if ((flags & 0xFFFF) != 0) follow_installation(name);
  co_get_croca(flags & 0xFFFF);
}

// A task that its process starts while a stop is pending for the process's
// other tasks sees that stop too: the process is ending, and a task started
// now (the thread of a server that is stopping) must end with it. A new
// process starts with the current generations, so that a program started
// after a stop runs, and a stop check does not count it. Under the croca
// mutex.
void inherit_pending_stop(unsigned index) {
  CO_TASK_SLOT* slots = co_task_array();
  const uint16_t now = croca->signals[EV_SHUT - 1].gen;
  const pid_t pid = getpid();
  for (unsigned i = 0; i < croca->max_tasks && i < g_slot_tcb.size(); ++i) {
    if (i == index || slot_free(slots[i]) || slots[i].pid != pid || g_slot_tcb[i] == nullptr) continue;
    if (slots[i].sig_gen[EV_SHUT - 1] != now) {
      slots[index].sig_gen[EV_SHUT - 1] = slots[i].sig_gen[EV_SHUT - 1];
      return;
    }
  }
}

}  // namespace

void co_take_stop_requests() { g_takes_stop_requests.store(true); }

bool co_stop_requested() { return g_stop_request.load() != 0; }

void co_set_task_releaser(TaskRelease stage, CO_RELEASER releaser) {
  g_releasers[static_cast<size_t>(stage)] = releaser;
}

void co_db_free_mem(CO_CTX ctx) { run_releaser(TaskRelease::database, ctx, kTermNormal, false); }

namespace {

// Starts refused for a full task array, as one line a minute of the
// process: a flood of connections, each asking for a task, must not push
// the log out. The first refusal of a minute is logged with its task
// (KVXCO310E), and the next line says how many more there were before it
// (KVXCO311W).
struct RefusedStarts {
  std::mutex mutex;
  std::chrono::steady_clock::time_point last{};
  bool logged = false;
  uint32_t n_since = 0;
};
constexpr auto kRefusedLineEvery = std::chrono::minutes(1);

void log_refused_start(CO_CTX ctx, const char* task_name, unsigned n_slots) {
  static RefusedStarts refused;
  uint32_t n_before = 0;
  {
    std::lock_guard lock(refused.mutex);
    const auto now = std::chrono::steady_clock::now();
    if (refused.logged && now - refused.last < kRefusedLineEvery) {
      ++refused.n_since;
      return;
    }
    n_before = refused.n_since;
    refused.n_since = 0;
    refused.last = now;
    refused.logged = true;
  }
  if (n_before > 0) co_log2(ctx, KVXCO311W, nullptr, CO_MSG_LOG, nullptr, "%u|%u", n_before, n_slots);
  co_log2(ctx, KVXCO310E, nullptr, CO_MSG_LOG, nullptr, "%s|%u", task_name, n_slots);
}

}  // namespace

CO_CTX co_init_task(const char* name, uint32_t tws_size, uint32_t flags) {
  start_common(name, flags);
  if ((flags & 0xFFFF) != 0) {
    std::call_once(g_exit_once, [] { std::atexit(co_at_exit); });
    croca->trc_init = 1;
    croca->log_init = 1;
  }
  install_signal_handlers();
  TCB* tcb = allocate_block(tws_size);
  CO_CTX ctx = co_ctx(tcb);
  char task_name[12];
  co::bytes::field_put(task_name, name);
  // Others tell from this whether the slot taken below still has its process.
  if (int err = plat::process_announce())
    startup_fatal(KVXCO074E, "KVXCO074E: Failed to open the shared memory segment, croca. Errno = %1$s.\n",
                  std::to_string(err));

  co_req_croca_sema4();
  const std::vector<FreedSlot> freed = free_dead_slots();
  bool full = false;
  unsigned index = choose_slot(task_name, full);
  CO_TASK_SLOT& slot = co_task_array()[index];
  tcb->task_id = static_cast<uint16_t>(index);
  slot.pid = getpid();
  slot.tcb_handle = static_cast<uint32_t>(thread_id());
  g_slot_tcb[index] = tcb;
  co::bytes::field_put(slot.name, task_name);
  ++croca->num_tasks;
  fill_tcb(tcb, task_name, tws_size);
  for (int s = 0; s < kSignals; ++s) slot.sig_gen[s] = croca->signals[s].gen;
  inherit_pending_stop(index);
  tcb->secq_cb = reinterpret_cast<char*>(croca) + croca->secq_offset;
  tcb->toklst = co_token_table();

  if (index == croca->max_tasks - 1) {
    free_slot(index);
    co_clear_croca_sema4();
    log_freed(ctx, freed);
    if (full)
      log_refused_start(ctx, task_name, croca->max_tasks - 1);
    else
      co_log2(ctx, KVXCO033E, nullptr, CO_MSG_LOG, nullptr, "%s", task_name);
    // A thread task that finds no slot is refused alone: its process runs
    // other tasks (a server's listeners and sessions), which a flood of
    // connections must not end with it.
    if ((flags & 0xFFFF) == 0) {
      std::free(tcb);
      return nullptr;
    }
    co_exit_immediate(CO_EXIT_FATAL);
  }
  co_clear_croca_sema4();

  tcb->log_parm_str[0] = '\0';
  log_freed(ctx, freed);
  if (co_task_lines_logged(ctx, task_name)) {
    co_log2(ctx, KVXCO022I, nullptr, CO_MSG_LOG, nullptr, nullptr);
    co_log2(ctx, KVXCO015I, nullptr, CO_MSG_LOG, nullptr, "%s|%d", task_name, static_cast<int>(getpid()));
  }
  init_token(ctx);
  co_fill_target_pwd(ctx);
  co_reg_version(ctx, 2, __DATE__, __TIME__);
  return ctx;
}

void co_task_lines_at_detail(const char* name) {
  DetailTasks& d = detail_tasks();
  std::lock_guard lock(d.mutex);
  if (std::find(d.names.begin(), d.names.end(), name) == d.names.end()) d.names.emplace_back(name);
}

bool co_task_lines_logged(CO_CTX ctx, const char* name) {
  if (co_tcb(ctx)->log_level >= kLogLevelDetail) return true;
  DetailTasks& d = detail_tasks();
  std::lock_guard lock(d.mutex);
  return std::find(d.names.begin(), d.names.end(), name) == d.names.end();
}

CO_CTX co_init_task2(const char* name, uint32_t tws_size, uint32_t flags) {
  start_common(name, flags);
  if ((flags & 0xFFFF) != 0) {
    croca->trc_init = 1;
    croca->log_init = 1;
  }
  TCB* tcb = allocate_block(tws_size);
  co_req_croca_sema4();
  tcb->task_id = kSharedSlot;
  fill_tcb(tcb, name, tws_size);
  tcb->secq_cb = reinterpret_cast<char*>(croca) + croca->secq_offset;
  tcb->toklst = co_token_table();
  co_clear_croca_sema4();
  g_n_slotless.fetch_add(1);
  CO_CTX ctx = co_ctx(tcb);
  // Without the free token queue such a task could read queues but never
  // put a record on one.
  init_token(ctx);
  co_fill_target_pwd(ctx);
  return ctx;
}

void coi_term_task(CO_CTX ctx, int type) {
  co_trc2(ctx, 1, TRC_CO, __func__, "Terminating task");
  term_task(ctx, type);
}

namespace {
// The task end once claimed. The block is freed only by the task's own
// thread: the exit handler may end a task whose thread still runs.
void end_task(CO_CTX ctx, int type, bool free_block) {
  TCB* tcb = co_tcb(ctx);
  co_trc2(ctx, 2, TRC_CO, __func__, "Task Termination, reason %ld", static_cast<long>(type));
  dump_if_abnormal(ctx, type);
  log_end(ctx, type);
  release_resources(ctx, type);
  // A task made by co_init_task2 holds no slot and was never counted.
  if (owns_slot(tcb)) {
    co_req_croca_sema4();
    if (tcb->task_id < g_slot_tcb.size() && g_slot_tcb[tcb->task_id] == tcb) free_slot(tcb->task_id);
    co_clear_croca_sema4();
  } else {
    g_n_slotless.fetch_sub(1);
  }
  if (free_block) std::free(tcb);
}
}  // namespace

void term_task(CO_CTX ctx, int type) {
  if (claim_end(co_tcb(ctx))) end_task(ctx, type, true);
}

void rem_term_task(CO_CTX, unsigned slot) {
  if (croca == nullptr || slot >= croca->max_tasks) return;
  co_req_croca_sema4();
  if (!slot_free(co_task_array()[slot])) {
    if (croca->num_tasks == 1) {
      croca->trc_init = 0;
      croca->log_init = 0;
    }
    free_slot(slot);
  }
  co_clear_croca_sema4();
}

void co_at_exit() {
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  for (int s : {SIGABRT, SIGILL, SIGSEGV, SIGTERM, SIGFPE}) sigaction(s, &sa, nullptr);
  sa.sa_handler = SIG_IGN;
  sigaction(SIGINT, &sa, nullptr);
  if (init_error != nullptr) {
    auto routine = init_error;
    init_error = nullptr;
    routine();
  }
  TCB* tcb = process_task(true);
  if (tcb == nullptr || !claim_end(tcb)) return;
  end_task(co_ctx(tcb), kTermNormal, runs_on_calling_thread(tcb));
  // Tasks of other threads cannot run once the process is gone.
  co_req_croca_sema4();
  free_process_slots();
  co_clear_croca_sema4();
}

TCB* find_task_tcb() {
  if (croca == nullptr)
    startup_fatal(KVXCO075E, "KVXCO075E: Failed to find the shared memory segment, croca.\n", "");
  TCB* tcb = process_task(false);
  if (tcb == nullptr)
    startup_fatal(KVXCO076E, "KVXCO076E: Failed to find croca entry matching pid %1$s.\n",
                  std::to_string(getpid()));
  return tcb;
}

bool co_task_runs(const char* name) {
  co_get_croca(1);
  co_req_croca_sema4();
  const bool runs = task_runs(name);
  co_clear_croca_sema4();
  return runs;
}

void co_reg_exit(CO_CTX ctx, CO_EXIT_ROUTINE routine) {
  CO_TRACE_FUNCTION(ctx);
  TCB* tcb = co_tcb(ctx);
  for (auto& entry : tcb->exit_routine) {
    if (entry == routine) return;
    if (entry == nullptr) {
      entry = routine;
      return;
    }
  }
  co_log2(ctx, KVXCO152E, nullptr, CO_MSG_LOG, nullptr, nullptr);
}

void co_exit_immediate(int code) {
  if (code != 0) co_show_stop_reason();
  std::fflush(nullptr);
  _exit(static_cast<int16_t>(code));
}

namespace {
void put_stamp(char* date_field, size_t date_size, char* time_field, size_t time_size, const char* date,
               const char* time) {
  std::snprintf(date_field, date_size, "%.11s", date ? date : "");
  std::snprintf(time_field, time_size, "%.8s", time ? time : "");
}
}  // namespace

void co_reg_version(CO_CTX ctx, unsigned index, const char* date, const char* time) {
  CO_TRACE_FUNCTION(ctx);
  // A stamp beyond the table has no place: it is dropped.
  if (croca == nullptr || index >= kLibStamps) return;
  co_req_croca_sema4();
  if (index == 0) {
    CO_TASK_SLOT& slot = co_task_array()[co_tcb(ctx)->task_id];
    put_stamp(slot.date, sizeof slot.date, slot.time, sizeof slot.time, date, time);
  } else {
    CO_LIB_STAMP& s = croca->lib_stamp[index];
    put_stamp(s.date, sizeof s.date, s.time, sizeof s.time, date, time);
  }
  co_clear_croca_sema4();
}

void co_reg_cx(const char* date, const char* time) {
  if (croca == nullptr) return;
  CO_LIB_STAMP& s = croca->lib_stamp[3];
  put_stamp(s.date, sizeof s.date, s.time, sizeof s.time, date, time);
}

void co_reg_ss(const char* date, const char* time) {
  if (croca == nullptr) return;
  CO_LIB_STAMP& s = croca->lib_stamp[11];
  put_stamp(s.date, sizeof s.date, s.time, sizeof s.time, date, time);
}

void co_repair_task_array() {
  const std::vector<FreedSlot> freed = free_dead_slots();
  croca->num_tasks = slots_in_use();
  std::string note;
  for (const FreedSlot& f : freed)
    note += (note.empty() ? "" : ", ") + f.name + " (process " + std::to_string(f.pid) + ", slot " +
            std::to_string(f.index) + ")";
  g_repair_note = note.empty() ? "none" : note;
  g_repair_pending = true;
}

void co_log_task_array_repair() {
  // Its own take and give-back of the mutex come back here.
  static constinit thread_local bool t_logging = false;
  if (t_logging || !g_repair_pending.load() || croca == nullptr) return;
  t_logging = true;
  co_req_croca_sema4();
  TCB* own = process_task(true);
  std::string note;
  uint32_t tasks = croca->num_tasks;
  if (own != nullptr && runs_on_calling_thread(own) && !own->in_term && g_repair_pending.exchange(false))
    note = std::move(g_repair_note);
  co_clear_croca_sema4();
  if (!note.empty()) co_log2(co_ctx(own), KVXCO411W, nullptr, CO_MSG_LOG, nullptr, "%s|%u", note.c_str(), tasks);
  t_logging = false;
}

// The shared control area: creation and opening (co_get_croca), the part
// table (co_croca), the machine-wide signals and the croca mutex.
//
// Named objects of the installation:
//   "QLons:Task serialization semaphore"  serialises creating/opening croca
//   "QLons:UI serialization semaphore"    exists while croca exists: the
//                                         process that has to create it
//                                         creates croca
//   "QLonm:Croca memor"                   the area itself
//   "QLons:CROCA"                         the croca mutex
// The platform layer creates them in the installation's private run
// directory, so only the installation's own user can open them.
//
// Invariants:
//  1. croca is initialised once, by the process that created the marker
//     mutex, while it holds the task serialization mutex.
//  2. The area holds no address: parts behind the fixed part are reached
//     through offsets stored at creation.
//  3. A signal's {gen, state} pair is one 32-bit word, written whole under
//     the croca mutex and read without it.
//  4. The area is complete once smcb[1] records its size: that store is the
//     last of the initialisation (release order). A process that holds the
//     task serialization mutex and finds the area incomplete knows that its
//     creator died in the middle: it initialises the area itself, never
//     uses a half-made one.
//  5. A holder of the croca mutex that dies leaves it abandoned; the next
//     taker repairs the task array and its count (co_repair_task_array)
//     before it goes on. Only an area whose task array cannot be trusted
//     (incomplete, or offsets outside the mapping) ends the taker with
//     KVXCO013E. Each thread counts its holds, so that the fatal-signal end
//     can give back every hold of its own thread.
#include "mora/co/croca.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/msg/sema4.h"
#include "mora/co/msg/task.h"
#include "mora/co/task.h"
#include "mora/co/taskmsg.h"
#include "mora/co/trace.h"
#include "platform/install.h"
#include "platform/shm.h"
#include "platform/sync.h"

CROCA* croca = nullptr;

namespace {

constexpr const char* kTaskSerName = "QLons:Task serialization semaphore";
constexpr const char* kUiSerName = "QLons:UI serialization semaphore";
constexpr const char* kAreaName = "QLonm:Croca memor";
constexpr const char* kCrocaMutexName = "QLons:CROCA";


// Objects this process holds while it has the area of one installation
// mapped: for its whole life, unless it starts tasks of another
// installation once all its tasks have ended (co_leave_croca).
struct ProcessState {
  std::mutex setup;  // threads of one process start tasks one at a time here
  plat::NamedMutex task_ser;
  plat::NamedMutex ui_ser;
  plat::SharedMemory area;
  std::mutex mutex_setup;  // the first use of the croca mutex opens it
  std::atomic<bool> mutex_ready{false};
  plat::NamedMutex croca_mutex;
  int croca_mutex_err = 0;
  // The installation the area belongs to: kvxcfg as it was, and the
  // platform's count of installation resets, when the area was mapped.
  std::string mapped_dir;
  unsigned mapped_generation = 0;
};
ProcessState& state() {
  static auto* s = new ProcessState;  // never destroyed: exit handlers use it
  return *s;
}

[[noreturn]] void fail_area(int err) {
  co_startup_msg(KVXCO074E, "KVXCO074E: Failed to open the shared memory segment, croca. Errno = %1$s.\n",
                 std::to_string(err));
  co_exit_immediate(CO_EXIT_FATAL);
}

uint32_t cap(uint64_t v, uint32_t limit) { return static_cast<uint32_t>(std::min<uint64_t>(v, limit)); }

uint16_t level_of(const char* env, uint16_t fallback) {
  if (env == nullptr || env[0] == '\0') return fallback;
  return (env[0] >= '0' && env[0] <= '5') ? static_cast<uint16_t>(env[0] - '0') : 6;
}

// Trace levels of a new area from kvxitrc and its per-component variants.
void set_trace_levels(CROCA& c) {
  c.trc_level = level_of(std::getenv("kvxitrc"), 6);
  for (int comp = 4; comp <= 39; ++comp) c.trc_mask[comp - 1] = c.trc_level;
  c.trc_mask[0] = level_of(std::getenv("kvxitrc_co"), c.trc_level);
  c.trc_mask[1] = level_of(std::getenv("kvxitrc_das"), c.trc_level);
  c.trc_mask[2] = level_of(std::getenv("kvxitrc_gi"), c.trc_level);
}

void initialise(CROCA& c, const CrocaSizes& sz, const std::string& dir, const CFG_RECORD& rec) {
  auto* base = reinterpret_cast<char*>(&c);
  std::memset(base, 0, sz.bytes);
  c.smcb[0].count = 1;
  co::bytes::field_put(c.smcb[0].name, "DUMMY");
  co::bytes::field_put(c.cfg_dir, dir.c_str());
  c.bn_cfg = rec.cfg;
  std::memcpy(c.ports, rec.ports, sizeof c.ports);
  c.max_tasks = sz.T;
  c.max_secqs = sz.Q;
  c.max_sema4 = sz.S;
  c.sched_ctl_dim = sz.R;
  c.sh_tcf_dim = sz.G;
  c.task_cb_offset = static_cast<uint32_t>(sizeof(CROCA) + 276ull * sz.G);
  c.secq_offset = c.task_cb_offset + 52 * sz.T;
  c.sema4_offset = c.secq_offset + 88 * sz.Q;
  c.hw_filter_offset = c.sema4_offset + 88 * sz.S;
  c.focal_offset = static_cast<uint32_t>(c.hw_filter_offset + kHwFilterSize);
  uint32_t focal_max = 8;
  std::memcpy(base + c.focal_offset, &focal_max, 4);
  c.sched_ctl_offset = static_cast<uint32_t>(c.focal_offset + kFocalSize);
  auto sched_dim = static_cast<uint16_t>(sz.R);
  std::memcpy(base + c.sched_ctl_offset, &sched_dim, 2);
  c.toklst_offset = c.sched_ctl_offset + 12 + 104 * sz.R;
  auto* sem = reinterpret_cast<CO_SEMA4_ENTRY*>(base + c.sema4_offset);
  const char* reserved[] = {"Task serialization semaphore", "Task count semaphore", "UI serialization semaphore",
                            "UI count semaphore", "CROCA"};
  for (int i = 0; i < 5; ++i) {
    co::bytes::field_put(sem[i].name, reserved[i]);
    sem[i].locking_task = kSemNone;
  }
  sem[4].use_count = 1;
  set_trace_levels(c);
  c.smcb[1].memid = static_cast<uint32_t>(getpid());
  c.smcb[1].count = 1;
  co::bytes::field_put(c.smcb[1].name, "CROCA");
  // The completion mark, written last.
  std::atomic_ref<uint32_t>(c.smcb[1].size).store(static_cast<uint32_t>(sz.bytes), std::memory_order_release);
}

// Whether the area mapped with `mapped` bytes carries its completion mark.
bool area_complete(CROCA& c, size_t mapped) {
  uint32_t mark = std::atomic_ref<uint32_t>(c.smcb[1].size).load(std::memory_order_acquire);
  return mark != 0 && mark <= mapped;
}

// Whether the task array lies inside the mapping of `bytes` bytes.
bool task_array_fits(const CROCA& c, size_t bytes) {
  return c.max_tasks > kFirstFreeSlot && c.task_cb_offset >= sizeof(CROCA) &&
         uint64_t{c.task_cb_offset} + uint64_t{sizeof(CO_TASK_SLOT)} * c.max_tasks <= bytes;
}

// A signal's generation and state are read and posted together, as one
// 32-bit word (generation in its low half), through the record itself.
class SignalWord {
 public:
  explicit SignalWord(int signal) : ref_(croca->signals[signal - 1]) {}
  uint32_t load() const {
    const CO_SIGNAL s = ref_.load();
    return s.gen | uint32_t{s.state} << 16;
  }
  void store(uint32_t word) { ref_.store(CO_SIGNAL{static_cast<uint16_t>(word), static_cast<uint16_t>(word >> 16)}); }

 private:
  std::atomic_ref<CO_SIGNAL> ref_;
};
SignalWord signal_word(int signal) { return SignalWord(signal); }
uint16_t gen_of(uint32_t word) { return static_cast<uint16_t>(word & 0xFFFF); }
uint16_t state_of(uint32_t word) { return static_cast<uint16_t>(word >> 16); }

bool is_gui_task(const char* name) { return strcasecmp(name, "qlongi") == 0 || strcasecmp(name, "qlongui") == 0; }

}  // namespace

CrocaSizes co_croca_sizes(const BN_CFG& cfg) {
  CrocaSizes s{};
  s.T = cap(uint64_t{cfg.max_ui} + cfg.max_conn + 127, 65534);
  s.Q = cap(uint64_t{cfg.max_targets} + 120, 65535);
  s.S = cap(uint64_t{cfg.max_targets} + 150, 65535);
  s.R = cap(cfg.max_requests, 65534);
  s.G = cap(std::min<uint64_t>(uint64_t{cfg.max_local_targets} + cfg.max_server_tgts, cfg.max_targets), 65534);
  s.bytes = kCrocaFixed + 52ull * s.T + 88ull * s.Q + 88ull * s.S + 104ull * s.R + 276ull * s.G;
  return s;
}

void co_get_croca(uint32_t flags) {
  ProcessState& ps = state();
  std::lock_guard guard(ps.setup);
  std::string dir = co_cfg_dir();
  if (dir.empty()) {
    co_startup_msg(KVXCO035E, "KVXCO035E: Environment variable %1$s not set.\n", "kvxcfg");
    co_exit_immediate(CO_EXIT_FATAL);
  }
  auto rec = std::make_unique<CFG_RECORD>();
  if (co_get_cfg(rec.get(), sizeof(CFG_RECORD)) != CO_OK) co_exit_immediate(CO_EXIT_FATAL);

  bool created = false;
  if (!ps.task_ser.is_open() && ps.task_ser.open(kTaskSerName, created) != 0) co_exit_immediate(CO_EXIT_FATAL);
  plat::Wait w = ps.task_ser.lock();
  if (w != plat::Wait::ok && w != plat::Wait::abandoned) fail_area(errno);

  bool creator = false;
  if (!ps.ui_ser.is_open()) {
    if (ps.ui_ser.open(kUiSerName, created) != 0) co_exit_immediate(CO_EXIT_FATAL);
    creator = created;
  }
  if (flags != 0 && croca == nullptr) {
    CrocaSizes sz = co_croca_sizes(rec->cfg);
    int err = 0;
    if (!creator) {
      err = ps.area.open_existing(kAreaName);
      // The last holder ended between our look at the marker and now.
      if (err == ENOENT) creator = true;
    }
    if (creator) {
      bool area_created = false;
      err = ps.area.open(kAreaName, sz.bytes, area_created);
    }
    // We hold the task serialization mutex: an area that is not complete now
    // was left by a creator that died before it finished.
    if (err == 0 && !area_complete(*static_cast<CROCA*>(ps.area.data()), ps.area.size())) {
      if (ps.area.size() < sz.bytes) err = EINVAL;
      else initialise(*static_cast<CROCA*>(ps.area.data()), sz, dir, *rec);
    }
    if (err != 0) {
      ps.task_ser.unlock();
      fail_area(err);
    }
    croca = static_cast<CROCA*>(ps.area.data());
    ps.mapped_dir = dir;
    ps.mapped_generation = plat::install_generation();
  }
  ps.task_ser.unlock();

  const char* trc = std::getenv("kvxitrc");
  if (trc != nullptr && trc[0] == '\0')
    co_startup_msg(KVXCO035E, "KVXCO035E: Environment variable %1$s not set.\n", "kvxitrc");
  if (croca == nullptr) co_exit_immediate(CO_EXIT_FATAL);
}

namespace {
void* croca_part(int part) {
  if (croca == nullptr) return nullptr;
  CROCA& c = *croca;
  char* base = reinterpret_cast<char*>(croca);
  switch (part) {
    case 1: return &c.bn_cfg;
    case 2: return &c.bn_cfg.server;
    case 3: return c.dbr_cntl;
    case 4: return c.rbh_cntl;
    case 5: return base + c.sched_ctl_offset;
    case 6: return &c.log_version;
    case 7: return base;
    case 8: return &c.sh_tcf_dim;
    case 9: return c.ufid;
    case 10: return c.cfg_dir;
    case 12: return c.rbl_cntl;
    case 13: return c.tak_table;
    case 14: return c.dak_table;
    case 15: return c.ord_ctl;
    case 16: return c.daca_cntl;
    case 17: return &c.sts_daca_count;
    case 18: return &c.sts_rbh_count;
    case 19: return &c.daca_log_level;
    case 20: return c.reserved_area;
    case 22: return base + c.hw_filter_offset;
    case 23: return c.ports;
    case 24: return base + c.focal_offset;
    default: return nullptr;
  }
}
}  // namespace

void* co_croca(CO_CTX ctx, int part) {
  void* p = croca_part(part);
  co_trc2(ctx, 0, TRC_INOUT, __func__, "part %d at %p", part, p);
  return p;
}

CO_TASK_SLOT* co_task_array() {
  return croca ? reinterpret_cast<CO_TASK_SLOT*>(reinterpret_cast<char*>(croca) + croca->task_cb_offset) : nullptr;
}
CO_SEMA4_ENTRY* co_sema4_table() {
  return croca ? reinterpret_cast<CO_SEMA4_ENTRY*>(reinterpret_cast<char*>(croca) + croca->sema4_offset) : nullptr;
}
uint32_t* co_token_table() {
  return croca ? reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(croca) + croca->toklst_offset) : nullptr;
}
// The signal record is the stop word itself (invariant 3): the same four
// bytes, always read and written whole.
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(CO_SIGNAL) &&
              alignof(std::atomic<uint32_t>) <= alignof(CO_SIGNAL) && std::atomic<uint32_t>::is_always_lock_free);
std::atomic<uint32_t>* co_stop_word() {
  return croca ? reinterpret_cast<std::atomic<uint32_t>*>(&croca->signals[EV_SHUT - 1]) : nullptr;
}

uint32_t co_stop_value(CO_CTX ctx) {
  uint32_t word = signal_word(EV_SHUT).load();
  uint16_t seen = co_task_array()[co_tcb(ctx)->task_id].sig_gen[EV_SHUT - 1];
  return gen_of(word) == seen ? word : ~word;
}

namespace {
plat::NamedMutex* croca_mutex() {
  ProcessState& ps = state();
  if (!ps.mutex_ready.load(std::memory_order_acquire)) {
    std::lock_guard guard(ps.mutex_setup);
    if (!ps.mutex_ready.load(std::memory_order_relaxed)) {
      bool created = false;
      ps.croca_mutex_err = ps.croca_mutex.open(kCrocaMutexName, created);
      ps.mutex_ready.store(true, std::memory_order_release);
    }
  }
  return ps.croca_mutex_err == 0 ? &ps.croca_mutex : nullptr;
}

// What the modules registered to forget when the process leaves an
// installation (co_on_leave_croca); filled by static initialisers.
constexpr int kMaxLeaveHooks = 8;
constinit CO_LEAVE_HOOK g_leave_hooks[kMaxLeaveHooks] = {};
constinit std::atomic<int> g_n_leave_hooks{0};

// Holds of the croca mutex by the calling thread (the mutex is recursive).
constinit thread_local int t_croca_holds = 0;

// After a holder died: the task array is repaired, or the area cannot be.
bool repair_after_dead_holder() {
  if (croca == nullptr || !area_complete(*croca, state().area.size()) ||
      !task_array_fits(*croca, state().area.size()))
    return false;
  co_repair_task_array();
  return true;
}

// The result of a lock: owned (an abandoned mutex once repaired) or not.
bool owned_after(plat::Wait w) {
  if (w == plat::Wait::ok) {
    ++t_croca_holds;
    return true;
  }
  if (w != plat::Wait::abandoned) return false;
  ++t_croca_holds;
  if (repair_after_dead_holder()) return true;
  // Kept, uncounted, until this process ends on it: the next taker is then
  // told again that its holder died.
  --t_croca_holds;
  return false;
}
}  // namespace

uint16_t co_req_croca_sema4() {
  plat::NamedMutex* m = croca_mutex();
  plat::Wait w = m ? m->lock() : plat::Wait::failed;
  if (!owned_after(w)) {
    int err = w == plat::Wait::abandoned ? EOWNERDEAD : (m ? errno : state().croca_mutex_err);
    co_startup_msg(KVXCO013E, "KVXCO013E: Failed to request semaphore %1$s, errno = %2$s.\n",
                   "CROCA|" + std::to_string(err));
    co_exit_immediate(CO_EXIT_FATAL);
  }
  return CO_OK;
}

bool co_req_croca_sema4_timed(int timeout_ms) {
  plat::NamedMutex* m = croca_mutex();
  return m != nullptr && owned_after(m->lock(timeout_ms));
}

bool co_croca_sema4_held() { return t_croca_holds > 0; }

void co_clear_croca_sema4() {
  plat::NamedMutex* m = croca_mutex();
  if (m == nullptr || !m->unlock()) {
    co_startup_msg(KVXCO029E, "KVXCO029E: Failed to clear semaphore %1$s, errno = %2$s.\n",
                   "CROCA|" + std::to_string(errno));
    co_exit_immediate(CO_EXIT_FATAL);
  }
  if (--t_croca_holds == 0) co_log_task_array_repair();
}

void co_give_back_croca_sema4() {
  plat::NamedMutex* m = croca_mutex();
  while (m != nullptr && t_croca_holds > 0 && m->unlock()) --t_croca_holds;
}

void co_on_leave_croca(CO_LEAVE_HOOK hook) {
  const int n = g_n_leave_hooks.fetch_add(1);
  if (n < kMaxLeaveHooks) g_leave_hooks[n] = hook;
}

bool co_croca_stale() {
  ProcessState& ps = state();
  std::lock_guard guard(ps.setup);
  return croca != nullptr &&
         (ps.mapped_generation != plat::install_generation() || ps.mapped_dir != co_cfg_dir());
}

std::string co_croca_install() {
  ProcessState& ps = state();
  std::lock_guard guard(ps.setup);
  return ps.mapped_dir;
}

void co_leave_croca() {
  ProcessState& ps = state();
  std::lock_guard guard(ps.setup);
  if (croca == nullptr) return;
  const int n_hooks = std::min(g_n_leave_hooks.load(), kMaxLeaveHooks);
  for (int i = 0; i < n_hooks; ++i) g_leave_hooks[i]();
  croca = nullptr;
  ps.area.close();
  {
    std::lock_guard mutex_guard(ps.mutex_setup);
    ps.croca_mutex.close();
    ps.croca_mutex_err = 0;
    ps.mutex_ready.store(false, std::memory_order_release);
  }
  ps.ui_ser.close();
  ps.task_ser.close();
  // The platform's named objects follow kvxcfg from here on, whether or not
  // anyone told it of the change.
  plat::install_reset();
  ps.mapped_dir.clear();
}

uint16_t co_set_signal(CO_CTX ctx, uint16_t signal, uint16_t value) {
  co_trc2(ctx, 1, TRC_CO, __func__, "co_set_signal entry");
  if (signal < 1 || signal > kSignals || croca == nullptr) {
    co_log2(ctx, KVXCO018E, nullptr, CO_MSG_LOG, nullptr, "%hu", signal);
    return CO_RC_BAD_SIGNAL;
  }
  co_req_croca_sema4();
  auto word = signal_word(signal);
  uint32_t old = word.load();
  uint16_t gen = gen_of(old) >= 9999 ? 0 : static_cast<uint16_t>(gen_of(old) + 1);
  word.store(gen | (uint32_t{value} << 16));
  co_clear_croca_sema4();
  if (signal == EV_SHUT) plat::stop_word_wake(co_stop_word());
  co_log2(ctx, KVXCO019I, nullptr, CO_MSG_LOG, nullptr, "%hu|%hu", value, signal);
  co_trc2(ctx, 1, TRC_CO, __func__, "co_set_signal exit");
  return CO_OK;
}

bool co_stop_pending(CO_CTX ctx) {
  uint16_t value = 0;
  return co_get_signal(ctx, EV_SHUT, &value) == CO_OK && value != 0;
}

uint16_t co_get_signal(CO_CTX ctx, uint16_t signal, uint16_t* value) {
  co_trc2(ctx, 1, TRC_CO, __func__, "co_get_signal entry");
  if (signal < 1 || signal > kSignals || croca == nullptr) {
    co_log2(ctx, KVXCO018E, nullptr, CO_MSG_LOG, nullptr, "%hu", signal);
    return CO_RC_BAD_SIGNAL;
  }
  TCB* tcb = co_tcb(ctx);
  CO_TASK_SLOT& slot = co_task_array()[tcb->task_id];
  uint16_t das_gen = gen_of(signal_word(CO_EV_DAS).load());
  if (das_gen != slot.sig_gen[CO_EV_DAS - 1]) {
    co_db_free_mem(ctx);
    co_log2(ctx, KVXCO020I, nullptr, CO_MSG_LOG, nullptr, nullptr);
    slot.sig_gen[CO_EV_DAS - 1] = das_gen;
  }
  uint32_t word = signal_word(signal).load();
  *value = 0;
  if (gen_of(word) != slot.sig_gen[signal - 1]) {
    *value = state_of(word);
    if (signal != EV_SHUT || is_gui_task(tcb->task_name)) slot.sig_gen[signal - 1] = gen_of(word);
    co_log2(ctx, KVXCO021I, nullptr, CO_MSG_LOG, nullptr, "%hu|%hu", *value, signal);
  }
  // A termination request to this process stops its tasks as the
  // installation's STOP (a quiesce) does.
  constexpr uint16_t kQuiesce = 3;
  if (signal == EV_SHUT && *value == 0 && co_stop_requested()) *value = kQuiesce;
  return CO_OK;
}

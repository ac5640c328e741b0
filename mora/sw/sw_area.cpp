// The work area "sw_shr_mem", the per-caller handle and the lock
// "sw_access_sem" that serialises every process's access to the work area
// and to the scheduler's areas in croca.
//
// Handle states (checked at each entry):
//   closed --sw_create/sw_open--> open (locked 0) --sw_lock--> locked (1)
//   locked --sw_unlock--> open;  open --sw_close--> closed
// sw_lock when locked, sw_unlock or sw_get_ptr when open and sw_close when
// locked are program errors (KVXCO005E, CO_EXIT_FATAL).
//
// Who may use the areas: sw_lock grants the lock only while the scheduler is
// loaded or running (`running` 2 or 3), the segment is initialised, and the
// scheduler that set `running` is alive. A scheduler killed, or ended by
// its own fatal stop, runs no exit routine and leaves `running` as it was;
// its task slot then names a process that no longer runs, and every other
// process is refused (3) instead of working on a table nobody keeps.
#include <unistd.h>

#include <cstring>

#include "mora/co/croca.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/sh.h"
#include "mora/co/msg/sysquery.h"
#include "mora/co/sema4.h"
#include "mora/co/trace.h"
#include "mora/sw/sw.h"
#include "platform/liveness.h"

namespace {

constexpr const char* kModule = "mora/mrxswalc";
constexpr const char* kAccessSem = "sw_access_sem";
constexpr const char* kSegName = "sw_shr_mem";
constexpr const char* kSchedulerTask = "kvxschd";
constexpr unsigned kSchedulerSlot = 0;
constexpr unsigned kSwLibNumber = 16;

uint16_t open_access_sem(CO_CTX ctx, SW_HANDLE* h) {
  h->locked = 0;
  if (co_open_sema4(ctx, kAccessSem, &h->access_sem, 0, CO_SEM_MUTEX) != 0 || h->access_sem == nullptr) {
    co_trc2(ctx, 1, TRC_SW, "sw_open", "SW_ACCESS_SEM already defined as timed - quit");
    h->access_sem = nullptr;
    return SW_RC_NO_SEMA4;
  }
  return 0;
}

void close_access_sem(CO_CTX ctx, SW_HANDLE* h) {
  if (h->access_sem != nullptr) co_close_sema4(ctx, h->access_sem);
  h->access_sem = nullptr;
}

// Requests the mutex without limit; a holder that died left it to us.
void request_access(CO_CTX ctx, SW_HANDLE* h, const char* function) {
  bool abandoned = false;
  if (co_req_sema4_ex(ctx, h->access_sem, CO_SEM_WAIT_FOREVER, &abandoned) != 0) sw_fatal(ctx, function, __LINE__);
  h->locked = 1;
  if (abandoned) co_log2(ctx, KVXSH305W, nullptr, CO_MSG_LOG, nullptr, nullptr);
}

bool areas_usable(CO_CTX ctx, const SW_HANDLE* h) {
  const SCHED_CTL* sc = sw_sched_ctl(ctx);
  if (sc == nullptr || h->seg == nullptr || h->seg->initialised == 0) return false;
  if (sc->running != SCHD_LOADED && sc->running != SCHD_RUNNING) return false;
  return sw_scheduler_pid(ctx) != 0;
}

uint16_t config_u16(uint32_t v) { return static_cast<uint16_t>(v > 0xFFFF ? 0xFFFF : v); }

}  // namespace

[[noreturn]] void sw_fatal(CO_CTX ctx, const char* function, int line) {
  co_log2(ctx, KVXCO005E, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%d", function, kModule, line);
  co_exit_immediate(CO_EXIT_FATAL);
}

SCHED_CTL* sw_sched_ctl(CO_CTX ctx) { return static_cast<SCHED_CTL*>(co_croca(ctx, 5)); }
SH_TCF* sw_tcf(CO_CTX ctx) { return static_cast<SH_TCF*>(co_croca(ctx, 8)); }
DACA_CNTL* sw_daca_cntl(CO_CTX ctx) { return static_cast<DACA_CNTL*>(co_croca(ctx, 16)); }

int32_t sw_scheduler_pid(CO_CTX ctx) {
  if (co_croca(ctx, 7) == nullptr) return 0;
  const CO_TASK_SLOT& s = co_task_array()[kSchedulerSlot];
  if (std::strncmp(s.name, kSchedulerTask, sizeof s.name) != 0 || s.pid <= 0) return 0;
  return s.pid == getpid() || plat::process_alive(s.pid) ? s.pid : 0;
}

void sw_ver_reg(CO_CTX ctx) { co_reg_version(ctx, kSwLibNumber, __DATE__, __TIME__); }

uint16_t sw_create(CO_CTX ctx, SW_HANDLE* h) {
  CO_TRACE_FUNCTION(ctx);
  sw_ver_reg(ctx);
  h->seg = nullptr;
  h->daca_sem = nullptr;
  if (open_access_sem(ctx, h) != 0) return co_trc_fn_.quit(SW_RC_NO_SEMA4);
  request_access(ctx, h, "sw_create");
  if (sw_get_seg(ctx, h) != 0) {
    co_trc2(ctx, 1, TRC_SW, "sw_create", "Failed to get shared memory for SW_SEG");
    co_clear_sema4(ctx, h->access_sem);
    h->locked = 0;
    close_access_sem(ctx, h);
    return co_trc_fn_.quit(SW_RC_NO_SEG);
  }
  co_clear_sema4(ctx, h->access_sem);
  h->locked = 0;
  return co_trc_fn_.ret(0);
}

uint16_t sw_get_seg(CO_CTX ctx, SW_HANDLE* h) {
  CO_TRACE_FUNCTION(ctx);
  const BN_CFG* cfg = static_cast<const BN_CFG*>(co_croca(ctx, 1));
  const uint16_t routes = config_u16(cfg->max_sts_routes);
  const uint16_t slots = config_u16(uint32_t{routes} + cfg->max_sts);
  auto* seg = static_cast<SW_SEG*>(co_malloc(ctx, static_cast<uint32_t>(sw_seg_size(slots)), CO_SHRMEM, kSegName));
  if (seg == nullptr) {
    co_trc2(ctx, 1, TRC_SW, "sw_get_seg", "Shared memory for SW_SEG could not be allocated - quit");
    return co_trc_fn_.quit(SW_RC_NO_SEG);
  }
  h->seg = seg;
  seg->initialised = 0;
  seg->total_slots = slots;
  seg->num_queues = routes;
  seg->num_saved = 0;
  seg->q_list_state = 1;
  seg->sts_tasks = 0;
  seg->max_sts = config_u16(cfg->max_sts);
  seg->sts_timer = 0;
  sw_reset_queues(ctx, h);
  seg->initialised = 1;
  return co_trc_fn_.ret(0);
}

void sw_reset_queues(CO_CTX ctx, SW_HANDLE* h) {
  CO_TRACE_FUNCTION(ctx);
  SW_SEG* seg = h->seg;
  for (SW_CHN_ROOT& r : seg->q_list) sw_init_chn_root(ctx, h, &r, SW_OBJ_QUEUE);
  sw_init_chn_root(ctx, h, &seg->comp_chain, SW_OBJ_LISTELT);
  std::memset(sw_queue(seg, 0), 0, sizeof(SW_QUEUE) * seg->num_queues);
  for (uint16_t i = 0; i < seg->num_queues; ++i) {
    SW_QUEUE& q = *sw_queue(seg, i);
    sw_init_hdr(ctx, h, &q.hdr);
    q.q_state = 0;
    q.q_flags = SW_QF_FREE;
    q.curr_entry = SW_NONE;
    for (SW_CHN_ROOT& r : q.pri_chain) sw_init_chn_root(ctx, h, &r, SW_OBJ_LISTELT);
    sw_add_to_tail(ctx, h, &seg->q_list[0], i);
  }
}

void sw_destroy(CO_CTX ctx, SW_HANDLE* h, int16_t free_it) {
  CO_TRACE_FUNCTION(ctx);
  if (h->seg != nullptr) h->seg->initialised = 0;
  if (free_it == 0) return;
  if (h->seg != nullptr) co_free_int(ctx, h->seg, "sw_destroy");
  h->seg = nullptr;
  if (h->locked) co_clear_sema4(ctx, h->access_sem);
  h->locked = 0;
  close_access_sem(ctx, h);
}

uint16_t sw_open(CO_CTX ctx, SW_HANDLE* h) {
  CO_TRACE_FUNCTION(ctx);
  h->seg = nullptr;
  if (open_access_sem(ctx, h) != 0) return co_trc_fn_.quit(SW_RC_NO_SEMA4);
  h->seg = static_cast<SW_SEG*>(co_shmfind(ctx, kSegName));
  if (h->seg == nullptr) {
    co_trc2(ctx, 1, TRC_SW, "sw_open", "SW_SEG not found - quit");
    close_access_sem(ctx, h);
    return co_trc_fn_.quit(SW_RC_NO_AREA);
  }
  return co_trc_fn_.ret(0);
}

void sw_close(CO_CTX ctx, SW_HANDLE* h) {
  CO_TRACE_FUNCTION(ctx);
  if (h->locked) sw_fatal(ctx, "sw_close", __LINE__);
  close_access_sem(ctx, h);
  if (h->seg != nullptr) co_free_int(ctx, h->seg, "sw_close");
  h->seg = nullptr;
}

uint16_t sw_lock(CO_CTX ctx, SW_HANDLE* h) {
  CO_TRACE_FUNCTION(ctx);
  if (h->locked) sw_fatal(ctx, "sw_lock", __LINE__);
  if (h->access_sem == nullptr) sw_fatal(ctx, "sw_lock", __LINE__);
  request_access(ctx, h, "sw_lock");
  if (!areas_usable(ctx, h)) {
    co_trc2(ctx, 1, TRC_SW, "sw_lock", "Shared memory not yet initialised - fail call");
    sw_unlock(ctx, h);
    return co_trc_fn_.quit(SW_RC_NOT_INIT);
  }
  return co_trc_fn_.ret(0);
}

void sw_take_startup_lock(CO_CTX ctx, SW_HANDLE* h) {
  if (h->locked) sw_fatal(ctx, "sw_take_startup_lock", __LINE__);
  request_access(ctx, h, "sw_take_startup_lock");
}

void sw_unlock(CO_CTX ctx, SW_HANDLE* h) {
  if (!h->locked) sw_fatal(ctx, "sw_unlock", __LINE__);
  co_clear_sema4(ctx, h->access_sem);
  h->locked = 0;
}

void* sw_get_ptr(CO_CTX ctx, SW_HANDLE* h, uint16_t objtype, uint16_t objnum) {
  if (!h->locked) sw_fatal(ctx, "sw_get_ptr", __LINE__);
  if (objtype == SW_OBJ_QUEUE) return sw_queue(h->seg, objnum);
  if (objtype == SW_OBJ_LISTELT) {
    SCHED_CTL* sc = sw_sched_ctl(ctx);
    if (sc == nullptr) sw_fatal(ctx, "sw_get_ptr", __LINE__);
    return sr_elem(sc, objnum);
  }
  sw_fatal(ctx, "sw_get_ptr", __LINE__);
}

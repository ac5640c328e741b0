// Task utilities of the transmission programs: the stops of the chain, the
// semaphores and their order, the attach of the segments and queues, the
// connection search, the task's token-queue slot, date-time comparison,
// file-identifier codes, the size of an agent-object file and the restart
// position of a received distribution.
//
// Token slots (MRXNGCTL.slots, under MRXNGSSS): a slot is in use from the
// moment its token queue "KVXTC" + number opened for a task until that task
// frees it. A slot whose queue does not open is tried again a few times
// (kSlotTries) and then passed over, so that one damaged queue file cannot
// hold a starting task in a loop.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mora/co/bytes.h"
#include "mora/co/date.h"
#include "mora/co/file.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/sysquery.h"
#include "mora/co/msg/tc.h"
#include "mora/co/trace.h"
#include "mora/fs/fs_gs.h"
#include "mora/fs/fs_ufid.h"
#include "ng/common/tu.h"
#include "ng/common/tu_int.h"

namespace {

// Gives the transmission tasks a common start and common stops. tu_open_chain fills the task's
// TU_TASK with the shared segments, queues, semaphores and buffers, and the slot, restart and
// connection functions then work through those fields, so it has to succeed before they are
// called. Semaphores go through tu_sem_take and tu_sem_give, which end the task when the locking
// order is broken. tu_internal_error ends just the calling task, while tu_shutdown also raises the
// flag in MRXNGCTL that tu_chk_shutdown reads in the other tasks.
constexpr const char* kModule = "ng/mrxtucm2";
constexpr int kSlotTries = 3;

}  // namespace

[[noreturn]] void tu_internal_error(CO_CTX ctx, const char* function, const char* module, int position) {
  co_log2(ctx, KVXCO005E, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%d", function, module, position);
  co_exit_immediate(CO_EXIT_FATAL);
}

[[noreturn]] void tu_shutdown(CO_CTX ctx) {
  co_log2(ctx, KVXTC047E, nullptr, CO_MSG_LOG, nullptr, nullptr);
  // The flag is raised before the exit because nothing after co_exit_immediate runs. Before the
  // segments are attached ctl is null, and then only this task stops.
  if (MRXNGCTL* ctl = tu_task(ctx)->ctl) ctl->shutdown = 1;
  co_exit_immediate(CO_EXIT_FATAL);
}

void tu_chk_shutdown(CO_CTX ctx) {
  const MRXNGCTL* ctl = tu_task(ctx)->ctl;
  // A task without the control segment has no flag to read and goes on.
  if (ctl == nullptr || __atomic_load_n(&ctl->shutdown, __ATOMIC_ACQUIRE) == 0) return;
  co_log2(ctx, KVXTC073W, nullptr, CO_MSG_LOG, nullptr, nullptr);
  co_exit_immediate(CO_EXIT_FATAL);
}

const char* tu_dir_sem_name(uint16_t dir) { return dir == TU_SEND ? "MRXNGSND" : "MRXNGRCV"; }

namespace {

// True when the calling task holds either direction's semaphore; tu_sem_take uses it to police the
// free chains.
bool holds_a_direction(CO_CTX ctx) {
  const TU_TASK* t = tu_task(ctx);
  return co_sema4_held(ctx, t->dir_sems[0]) || co_sema4_held(ctx, t->dir_sems[1]);
}

// The chain's queues as a sender, receiver or gateway opens them: the
// router input queue only to write to it (the router reads it).
uint16_t open_queues(CO_CTX ctx) {
  TU_TASK* t = tu_task(ctx);
  if (co_open_secq(ctx, "KVXTCMUI", &t->muid_q, 100, 128, "DX") != 0) return 1;
  if (co_open_secq(ctx, "KVXNGSEQ", &t->sl_q, 100, 512, "DX") != 0) return 1;
  if (co_open_secq(ctx, "KVXNGRTQ", &t->rtq_q, 100, 32, "F ") != 0) return 1;
  if (co_open_secq(ctx, "KVXTCHLD", &t->hold_q, 100, 64, "DX") != 0) return 1;
  return 0;
}

}  // namespace

// Every check comes before the wait, so a wrong order ends the task with a logged position instead
// of hanging it. MRXNGSSS is exempt from the order and may be taken while the free chains are
// held.
void tu_sem_take(CO_CTX ctx, CO_SEM_REC* sem, const char* function) {
  TU_TASK* t = tu_task(ctx);
  if (sem == nullptr) tu_internal_error(ctx, function, kModule, 1);
  // The free chains are only ever changed inside a direction's lock, and a
  // direction is never waited for while the free chains are held.
  if (sem == t->frs_sem && !holds_a_direction(ctx)) tu_internal_error(ctx, function, kModule, 2);
  // Without this rule one task could hold a direction and wait for the free chains while another
  // holds the free chains and waits for that direction, and neither would move again.
  if (sem != t->frs_sem && sem != t->ctl_sem && co_sema4_held(ctx, t->frs_sem))
    tu_internal_error(ctx, function, kModule, 3);
  if (co_req_sema4(ctx, sem, CO_SEM_WAIT_FOREVER) != 0) tu_internal_error(ctx, function, kModule, 4);
}

void tu_sem_give(CO_CTX ctx, CO_SEM_REC* sem, const char* function) {
  if (sem == nullptr || !co_sema4_held(ctx, sem)) tu_internal_error(ctx, function, kModule, 5);
  if (co_clear_sema4(ctx, sem) != 0) tu_internal_error(ctx, function, kModule, 6);
}

// Returns 1 when a segment is not found, 2 when a queue does not open and 0 when the task is
// attached; semaphore and memory failures do not return.
uint16_t tu_open_chain(CO_CTX ctx, uint16_t dir) {
  CO_TRACE_FUNCTION(ctx);
  TU_TASK* t = tu_task(ctx);
  t->ctl = static_cast<MRXNGCTL*>(co_shmfind(ctx, "MRXNGCTL"));
  t->mus = static_cast<MRXTCMUS*>(co_shmfind(ctx, "MRXTCMUS"));
  t->cqs = static_cast<MRXTCCQS*>(co_shmfind(ctx, "MRXTCCQS"));
  t->tx = static_cast<MRXTCTXS*>(co_shmfind(ctx, "MRXTCTXS"));
  if (t->ctl == nullptr || t->mus == nullptr || t->cqs == nullptr || t->tx == nullptr) return co_trc_fn_.quit(1);
  if (open_queues(ctx) != 0) return co_trc_fn_.quit(2);
  tu_open_sems(ctx);
  // Sized for the largest entry, since tu_load_entry offers SL_MAX_LEN as the capacity on each
  // read.
  t->entry_buf = static_cast<uint8_t*>(co_malloc(ctx, SL_MAX_LEN, CO_TSKMEM, "tu_entry_buf"));
  if (t->entry_buf == nullptr) tu_internal_error(ctx, "tu_open_chain", kModule, 13);
  t->conv_buf = static_cast<uint8_t*>(co_malloc(ctx, TU_CONV_BUF, CO_TSKMEM, "tu_conv_buf"));
  if (t->conv_buf == nullptr) tu_internal_error(ctx, "tu_open_chain", kModule, 14);
  t->dir = dir;
  // dir is used as an index, so it must be 0 (MRXNGSND) or 1 (MRXNGRCV), the order in which
  // tu_open_sems fills the array.
  t->dir_sem = t->dir_sems[dir];
  t->pending_rcv_event = TU_EV_OK;
  t->idle_state = 1;
  return co_trc_fn_.ret(0);
}

void tu_open_sems(CO_CTX ctx) {
  TU_TASK* t = tu_task(ctx);
  const auto open = [&](const char* name, CO_SEM_REC** h) {
    if (co_open_sema4(ctx, name, h, 0, CO_SEM_MUTEX) != 0 || *h == nullptr)
      tu_internal_error(ctx, "tu_open_sems", kModule, 7);
  };
  open("MRXNGSND", &t->dir_sems[0]);
  open("MRXNGRCV", &t->dir_sems[1]);
  open("MRXNGFRS", &t->frs_sem);
  open("MRXNGSSS", &t->ctl_sem);
  // Zero would pass for a real entry id: tu_load_entry for entry 5 would then take entry 0 as
  // loaded and stop at position 21.
  t->loaded_elid = TU_NONE16;
  t->token_slot = TU_NONE16;
}

// Returns 1 when found and 0 when not, the reverse of the usual result codes; index is left
// untouched when nothing matches.
uint16_t tu_find_conn(CO_CTX ctx, const char* name, uint16_t* index) {
  const MRXNGCTL* ctl = tu_task(ctx)->ctl;
  const uint16_t n = ctl->conns_in_use < TU_MAX_CONNS ? ctl->conns_in_use : TU_MAX_CONNS;
  for (uint16_t i = 0; i < n; ++i) {
    // Bounded by the field's size, so a name that fills it without a terminator is not read past.
    if (std::strncmp(ctl->conns[i].name, name, sizeof ctl->conns[i].name) == 0) {
      *index = i;
      return 1;
    }
  }
  return 0;
}

// Slot 7 gives KVXTC007. Even a five-digit slot needs only 11 bytes with its terminator.
void tu_token_q_name(uint16_t slot, char out[16]) { std::snprintf(out, 16, "%s%3.3d", "KVXTC", slot); }

uint16_t tu_get_free_q(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  TU_TASK* t = tu_task(ctx);
  MRXNGCTL* ctl = t->ctl;
  uint16_t slot = 0;
  int tries = 0;
  // Each round makes at most one open attempt under MRXNGSSS and then gives the semaphore back, so
  // other tasks get their turn between attempts. The in_use marks are read again each round
  // because another task may have taken the slot meanwhile.
  while (slot < TU_TOKEN_SLOTS) {
    tu_sem_take(ctx, t->ctl_sem, "tu_get_free_q");
    while (slot < TU_TOKEN_SLOTS && ctl->slots[slot].in_use != 0) ++slot;
    bool reserved = false;
    if (slot < TU_TOKEN_SLOTS) {
      char name[16];
      tu_token_q_name(slot, name);
      if (co_open_token_q(ctx, name) == 0) {
        // Marked only after the queue opened and still under the semaphore, so a failed open
        // leaves nothing to undo and no second task can pick the same slot.
        ctl->slots[slot] = {1, t->conn};
        t->token_slot = slot;
        reserved = true;
      } else if (++tries >= kSlotTries) {
        ++slot;
        tries = 0;
      }
    }
    tu_sem_give(ctx, t->ctl_sem, "tu_get_free_q");
    if (reserved) return co_trc_fn_.ret(0);
  }
  return co_trc_fn_.ret(TU_RC_NO_SLOT);
}

uint16_t tu_rel_free_q(CO_CTX ctx) {
  TU_TASK* t = tu_task(ctx);
  tu_sem_take(ctx, t->ctl_sem, "tu_rel_free_q");
  // The range test comes first because it keeps TU_NONE16, the value of a task without a slot,
  // from being used as an index. A second release ends here too.
  if (t->token_slot >= TU_TOKEN_SLOTS || t->ctl->slots[t->token_slot].in_use == 0)
    tu_internal_error(ctx, "tu_rel_free_q", kModule, 8);
  t->ctl->slots[t->token_slot].in_use = 0;
  t->token_slot = TU_NONE16;
  tu_sem_give(ctx, t->ctl_sem, "tu_rel_free_q");
  return 0;
}

// Compares from year down to hundredths and returns the first difference, so only the sign
// matters: 1 March against 28 February of one year gives 3 - 2 = 1. The offset fields take no
// part.
int16_t tu_comp_time(CO_CTX, const TU_DATE_TIME* a, const TU_DATE_TIME* b) {
  const uint16_t x[] = {a->year, a->month, a->day, a->hour, a->minute, a->second, a->hundredths};
  const uint16_t y[] = {b->year, b->month, b->day, b->hour, b->minute, b->second, b->hundredths};
  for (size_t i = 0; i < std::size(x); ++i)
    if (x[i] != y[i]) return static_cast<int16_t>(x[i] - y[i]);
  return 0;
}

// Writes 9 bytes for a zero offset and 11 otherwise, so out needs room for 11. The year goes
// first, high byte first (2024 is 07 E8), then one byte for each of the six other parts.
uint16_t tu_bld_time(CO_CTX ctx, const TU_DATE_TIME* dt, uint8_t* out) {
  co::bytes::store16be(out, dt->year);
  const uint16_t rest[] = {dt->month, dt->day, dt->hour, dt->minute, dt->second, dt->hundredths};
  for (size_t i = 0; i < std::size(rest); ++i) out[2 + i] = static_cast<uint8_t>(rest[i]);
  const int16_t h = dt->offset[0], m = dt->offset[1];
  if (h == 0 && m == 0) {
    out[8] = 0xE9;
    return 9;
  }
  if (h < 0 || m < 0) {
    // One marker byte carries the sign for both parts, so hours and minutes of opposite sign
    // cannot be written. An offset of -5 and -30 becomes 0x60, 5, 30.
    if (h > 0 || m > 0) tu_internal_error(ctx, "tu_bld_time", kModule, 15);
    out[8] = 0x60, out[9] = static_cast<uint8_t>(-h), out[10] = static_cast<uint8_t>(-m);
  } else {
    out[8] = 0x4E, out[9] = static_cast<uint8_t>(h), out[10] = static_cast<uint8_t>(m);
  }
  return 11;
}

// Returns only for an accepted result; any other stops the whole chain, so callers need no error
// path of their own.
void tu_chk_ufid_rc(CO_CTX ctx, uint16_t rc, uint16_t allow_unknown) {
  constexpr uint16_t kUseNotSet = 65017, kUseSet = 65018, kUnknown = 516;
  if (rc == 0 || rc == kUseNotSet || rc == kUseSet || (rc == kUnknown && allow_unknown != 0)) return;
  co_log2(ctx, KVXTC086E, nullptr, CO_MSG_LOG, nullptr, "%hx", rc);
  tu_shutdown(ctx);
}

// Returns 0 with the size, or the open or seek result with size unwritten. A close failure is
// logged but does not change the result.
uint16_t tu_agt_obj_size(CO_CTX ctx, const FS_UFID* ufid, uint32_t* size) {
  CO_TRACE_FUNCTION(ctx);
  char name[512] = {};
  tu_chk_ufid_rc(ctx, db_ufid_getname(ctx, ufid, nullptr, nullptr, name), 0);
  int32_t fd = -1;
  const uint16_t orc = co_open(ctx, name, CO_O_RDONLY, &fd);
  if (orc == 8449 || orc == 8451 || orc == 8453 || orc == 8455) {
    co_log2(ctx, KVXTC091E, nullptr, CO_MSG_LOG, nullptr, "%hx|%s", orc, name);
    return co_trc_fn_.ret(orc);
  }
  if (orc != 0) tu_internal_error(ctx, "tu_agt_obj_size", kModule, 9);
  int32_t end = 0;
  uint16_t rc = co_lseek(ctx, fd, 0, 2, &end);
  if (rc != 0) {
    co_log2(ctx, KVXTC092E, nullptr, CO_MSG_LOG, nullptr, "%hx|%s", rc, name);
  } else {
    *size = static_cast<uint32_t>(end);
  }
  if (uint16_t crc = co_close(ctx, fd); crc != 0)
    co_log2(ctx, KVXTC095E, nullptr, CO_MSG_LOG, nullptr, "%hx|%s", crc, name);
  return co_trc_fn_.ret(rc);
}

namespace {

bool ufid_present(const uint8_t* entry, uint16_t offset) {
  return static_cast<int32_t>(co::bytes::load32le(entry + offset)) != -1;
}

// The last byte of a server object as stored; 0 on success, else the result.
uint16_t server_last_byte(CO_CTX ctx, const uint8_t* entry, uint32_t* last) {
  TU_TASK* t = tu_task(ctx);
  FS_UFID server{};
  std::memcpy(&server, entry + SL_SERVER_OBJ, sizeof server);
  const uint16_t rc = gs_query_last_b(ctx, t->gs_session, &server, last);
  if (rc == 0) return 0;
  char name[512] = "";
  db_ufid_getname(ctx, &server, nullptr, nullptr, name);
  co_log2(ctx, KVXTC101E, nullptr, CO_MSG_LOG, nullptr, "%hx|%s", rc, name);
  // Only GS_RC_FAILURE goes back to the caller. Not found and 42 count as nothing stored, which
  // makes the caller step back a structure.
  if (rc == GS_RC_FAILURE) return rc;
  if (rc == GS_RC_NOT_FOUND || rc == 42) {
    *last = 0;
    return 0;
  }
  tu_internal_error(ctx, "tu_last_stuff_rcvd", kModule, 10);
}

}  // namespace

// Checks the stored restart position against what the files really hold. If the entry says agent
// object, byte 5000, and the file has 3000 bytes, the answer is 3000 and the entry is rewritten. A
// stored byte of 0xFFFFFFFF is returned as it stands, without looking at a file.
uint16_t tu_last_stuff_rcvd(CO_CTX ctx, uint16_t elid, uint16_t* last_struct, uint32_t* last_byte) {
  CO_TRACE_FUNCTION(ctx);
  TU_TASK* t = tu_task(ctx);
  if (elid == TU_NONE16) tu_internal_error(ctx, "tu_last_stuff_rcvd", kModule, 11);
  tu_load_entry(ctx, elid, "tu_last_stuff_rcvd");
  uint8_t* e = t->entry_buf;
  const uint16_t was_struct = co::bytes::load16le(e + SL_LAST_STRUCT);
  const uint32_t was_byte = co::bytes::load32le(e + SL_LAST_BYTE);
  uint16_t s = was_struct;
  uint32_t b = was_byte;
  uint16_t rc = 0;
  if (b != 0xFFFFFFFF) {
    if (s == SL_LLID_AGENT) {
      FS_UFID agent{};
      std::memcpy(&agent, e + SL_AGENT_OBJ, sizeof agent);
      rc = tu_agt_obj_size(ctx, &agent, &b);
      // A file that open reports with 8449 is treated as empty, so the restart falls back to the
      // structure before it.
      if (rc == 8449) rc = 0, b = 0;
    } else if (s == SL_LLID_SERVER) {
      rc = server_last_byte(ctx, e, &b);
    }
    if (rc == 0 && b == 0) {
      // With nothing of the current structure stored, the position moves to the one before: server
      // to agent when the entry has an agent object, otherwise to the destinations.
      if (s == SL_LLID_AGENT || (s == SL_LLID_SERVER && !ufid_present(e, SL_AGENT_OBJ))) {
        s = SL_LLID_DEST;
      } else if (s == SL_LLID_SERVER) {
        s = SL_LLID_AGENT;
      } else {
        tu_internal_error(ctx, "tu_last_stuff_rcvd", kModule, 12);
      }
      b = 0xFFFFFFFF;
    }
  }
  *last_struct = s;
  *last_byte = b;
  // A failed query leaves the entry as it was, and an unchanged position costs no queue write. The
  // change is made in entry_buf itself, so a later tu_load_entry of this id, which does not read
  // again, sees it too.
  if (rc == 0 && (s != was_struct || b != was_byte)) {
    co::bytes::store16le(e + SL_LAST_STRUCT, s);
    co::bytes::store32le(e + SL_LAST_BYTE, b);
    tu_sl_update(ctx, t->sl_q, e, t->loaded_len, elid);
  }
  return co_trc_fn_.ret(rc);
}

// Gives an empty string for TU_NONE16 or before the control segment is attached, so callers can
// log the result without a check.
const char* tu_conn_name(CO_CTX ctx, uint16_t conn, char out[17]) {
  const MRXNGCTL* ctl = tu_task(ctx)->ctl;
  out[0] = '\0';
  if (ctl != nullptr && conn < TU_MAX_CONNS) {
    std::memcpy(out, ctl->conns[conn].name, 16);
    out[16] = '\0';
  }
  return out;
}

uint32_t tu_now(CO_CTX ctx) { return static_cast<uint32_t>(co_time_now(ctx)); }

// Sets the markers for nothing held yet but attaches nothing; dir_sem is set by tu_open_chain.
void tu_task_start_values(CO_CTX ctx, uint16_t dir) {
  TU_TASK* t = tu_task(ctx);
  t->conn = TU_NONE16;
  t->dir = dir;
  t->loaded_elid = TU_NONE16;
  t->token_slot = TU_NONE16;
  t->muid_row = TU_NONE;
  t->tx_index = TU_NONE;
  t->idle_state = 1;
  t->pending_rcv_event = TU_EV_OK;
}

bool tu_conn_index_arg(CO_CTX ctx, const char* text) {
  TU_TASK* t = tu_task(ctx);
  char* end = nullptr;
  const unsigned long index = std::strtoul(text, &end, 10);
  // Stored even when refused, because the message below shows it. The clamp keeps 70000 from
  // wrapping to 4464, which would look like a plausible index.
  t->conn = static_cast<uint16_t>(index > TU_NONE16 ? TU_NONE16 : index);
  // The test for empty text is needed because strtoul gives 0 for it and leaves end on the
  // terminator, which would pass as connection 0. Text such as 12x fails on end.
  if (*text != '\0' && *end == '\0' && index < TU_MAX_CONNS) return true;
  co_log2(ctx, KVXTC072E, nullptr, CO_MSG_LOG, nullptr, "%hu|%hu", t->start_mode, t->conn);
  return false;
}

void tu_task_exit(CO_CTX ctx, int reason) {
  if (reason == 0 || ctx == nullptr) return;
  // Any nonzero reason stops the chain, since the other tasks find the flag at their next
  // tu_chk_shutdown; reasons 2 and 15 do so without a log line.
  if (MRXNGCTL* ctl = tu_task(ctx)->ctl; ctl != nullptr) ctl->shutdown = 1;
  if (reason != 2 && reason != 15)
    co_log2(ctx, KVXTC084E, nullptr, CO_MSG_LOG, nullptr, "%hd", static_cast<int16_t>(reason));
}

// The GUI shared area's events and the hand-off of one request block
// (gi_area.h).
#include "ui/framework/gi_area.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "mora/co/bytes.h"
#include "mora/co/co_rc.h"
#include "mora/co/croca.h"
#include "mora/co/log.h"
#include "mora/co/msg/gui.h"
#include "mora/co/trace.h"
#include "mora/rb/rb_api.h"
#include "platform/liveness.h"
#include "platform/sysinfo.h"

namespace {

// One wait for the free slot; the test build scales it as the GUI layer
// scales its timers.
int32_t free_wait_ms() {
#ifdef KVX_TEST_FLAVOUR
  return std::max<int32_t>(1, static_cast<int32_t>(GI_FREE_WAIT_MS * plat::gui_time_scale()));
#else
  return GI_FREE_WAIT_MS;
#endif
}

// How long the area may go without an executor's id before a waiting
// hand-off takes it as never coming: as long as the waits for the slot.
int slices_without_executor() { return std::max(1, GI_FR_SEM_RETRY * free_wait_ms() / GI_ANSWER_SLICE_MS); }

void name_into(char* out, const char* prefix, const char* area_name) {
  std::snprintf(out, GI_SEM_NAME_LEN, "%s%s", prefix, area_name);
}

uint16_t open_event(CO_CTX ctx, const char* name, CO_SEM_REC** handle, const char* what, uint16_t failure_msg) {
  const uint16_t rc = co_open_sema4(ctx, name, handle, 1, CO_SEM_EVENT);
  if (rc != 0) {
    co_trc2(ctx, 5, 0, "gi_rb_cf_init", "Failed to create %s semaphore; rc = %hx", what, rc);
    co_log2(ctx, failure_msg, nullptr, CO_MSG_LOG, nullptr, "%s|0x%hx", name, rc);
  }
  return rc;
}

// True once the executor that attached has ended, or none attached within
// the allowed slices.
bool executor_gone(const gi_shared_area* area, int slices_without) {
  const uint32_t pid = gi_load(area->executor_pid);
  if (pid == 0) return slices_without >= slices_without_executor();
  return !plat::process_alive(static_cast<pid_t>(pid));
}

}  // namespace

bool gi_transport_code(uint16_t rc) {
  return rc == GI_RC_EXECUTOR_GONE || rc == GI_RC_SERVER_BUSY || rc == RB_XPORT_FAIL || rc == RB_RC_HANDLE;
}

void gi_area_name(uint32_t pid, char name[11]) { std::snprintf(name, 11, "GI%08lx", static_cast<unsigned long>(pid)); }

uint16_t gi_rb_cf_init(CO_CTX ctx, rbapi_access* access, const char* area_name, uint16_t failure_msg) {
  name_into(access->free_name, "GI_RBAPI_FREE_", area_name);
  name_into(access->start_name, "GI_RBAPI_START_", area_name);
  name_into(access->ended_name, "GI_RBAPI_ENDED_", area_name);
  access->session_selector = 0;
  if (uint16_t rc = open_event(ctx, access->free_name, &access->free_sem, "Free ", failure_msg); rc != 0) return rc;
  if (uint16_t rc = open_event(ctx, access->start_name, &access->start_sem, "Start", failure_msg); rc != 0) return rc;
  if (uint16_t rc = open_event(ctx, access->ended_name, &access->ended_sem, "Ended", failure_msg); rc != 0) return rc;
  co_trc2(ctx, 2, 0, "gi_rb_cf_init", "Free  Semaphore handle: %lu", reinterpret_cast<unsigned long>(access->free_sem));
  co_trc2(ctx, 2, 0, "gi_rb_cf_init", "Start Semaphore handle: %lu", reinterpret_cast<unsigned long>(access->start_sem));
  co_trc2(ctx, 2, 0, "gi_rb_cf_init", "Ended Semaphore handle: %lu", reinterpret_cast<unsigned long>(access->ended_sem));
  return 0;
}

uint16_t gi_cfg_sema4_open(CO_CTX ctx, const char* area_name, CO_SEM_REC** handle) {
  return co_open_sema4(ctx, area_name, handle, 0, CO_SEM_MUTEX);
}

GiHandoff gi_handoff(CO_CTX ctx, rbapi_access* access, gi_shared_area* area, void* block, const char* window_code,
                     uint16_t* result, int* free_waits) {
  if (free_waits != nullptr) *free_waits = 0;
  *result = 0;
  auto* bytes = static_cast<uint8_t*>(block);
  const uint16_t length = co::bytes::load16le(bytes + RB_OFF_LENGTH);
  if (length < RB_COMMON_LEN || length > GI_RB_BUFFER_LEN) {
    co_trc2(ctx, 4, 0, "gi_handoff", "block length %hu refused", length);
    *result = GI_RC_BAD_LENGTH;
    return GiHandoff::refused;
  }
  // 1. The free slot.
  int failed = 0;
  for (;;) {
    if (gi_load(area->quit_all) == 1) return GiHandoff::quitting;
    const uint16_t rc = co_req_sema4(ctx, access->free_sem, free_wait_ms());
    if (rc == 0) break;
    ++failed;
    if (free_waits != nullptr) *free_waits = failed;
    co_trc2(ctx, 3, 0, "gi_handoff", "Failed to get free semaphore handle %lu; rc = 0x%hx, count %d",
            reinterpret_cast<unsigned long>(access->free_sem), rc, failed);
    if (failed >= GI_FR_SEM_RETRY) return GiHandoff::no_slot;
    // A pending stop answers at once: do not spin on it.
    if (co_stop_pending(ctx)) std::this_thread::sleep_for(std::chrono::milliseconds(GI_ANSWER_SLICE_MS));
  }
  // 2. ended_sem is signalled while no hand-off runs: this resets it.
  co_req_sema4(ctx, access->ended_sem, GI_ANSWER_SLICE_MS);
  // 3. The block, the sender and the selector.
  std::memcpy(area->rb_buffer, bytes, length);
  std::memset(area->sender_window, 0, sizeof area->sender_window);
  std::strncpy(area->sender_window, window_code, sizeof area->sender_window - 1);
  area->session_selector = access->session_selector;
  co_trc2(ctx, 2, 0, "gi_handoff", "RB_API request type '%c%c', from window %s", bytes[1], bytes[0], window_code);
  // 4. To the executor; 5. its answer, in slices.
  co_clear_sema4(ctx, access->start_sem);
  bool answered = false;
  for (int slices_without = 0;;) {
    if (co_req_sema4(ctx, access->ended_sem, GI_ANSWER_SLICE_MS) == 0) {
      answered = true;
      break;
    }
    if (gi_load(area->executor_pid) == 0) ++slices_without;
    if (executor_gone(area, slices_without)) break;
    if (co_stop_pending(ctx)) std::this_thread::sleep_for(std::chrono::milliseconds(GI_ANSWER_SLICE_MS));
  }
  // 6. The events as they were, the answer back, the area's buffer cleared
  // (no password of a 'PW', 'ON' or a user's 'AE' stays in shared memory),
  // the slot free.
  co_clear_sema4(ctx, access->ended_sem);
  GiHandoff how = GiHandoff::executor_gone;
  if (answered) {
    // An answer that did not reach the server is its head alone: the
    // caller's block keeps what it sent, to be sent again.
    const bool reached = !gi_transport_code(co::bytes::load16le(area->rb_buffer + RB_OFF_RC));
    std::memcpy(bytes, area->rb_buffer, reached ? length : RB_COMMON_LEN);
    // The block keeps the length its sender gave it: the caller sends it
    // again for the next page and reads its answer by that length, and an
    // answer that claims more would carry both past the block.
    co::bytes::store16le(bytes + RB_OFF_LENGTH, length);
    *result = co::bytes::load16le(bytes + RB_OFF_RC);
    co_tcb(ctx)->log_level = co::bytes::load16le(bytes + RB_OFF_LOG_LEVEL);
    co_trc2(ctx, 2, 0, "gi_handoff", "rc from RB_API = %d", *result);
    how = GiHandoff::answered;
  } else {
    co_trc2(ctx, 5, 0, "gi_handoff", "the request executor has gone");
    *result = GI_RC_EXECUTOR_GONE;
  }
  std::memset(area->rb_buffer, 0, length);
  co_clear_sema4(ctx, access->free_sem);
  return how;
}

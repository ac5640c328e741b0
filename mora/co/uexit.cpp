// User exits (record layout and exit kinds in uexit.h).
//
// The queue entry is read through byte offsets into its fixed part, never
// through a struct laid over it; its vector chain is walked by the vector
// services, which stay inside QE_MAX_LEN bytes and stop at the end mark.
// The V_ADDRESS_LIST vector is passed only when it fits the record's vector
// area together with the end mark; a longer one is left out (traced), so
// that the record never overflows.
//
// The exit library is loaded once per process, under g_mutex; the entries
// found then are called without a lock, on the caller's thread.
#include "mora/co/uexit.h"

#include <cerrno>
#include <cstring>
#include <mutex>

#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/sysquery.h"
#include "mora/co/msg/text.h"
#include "mora/co/msgint.h"
#include "mora/co/qentry.h"
#include "mora/co/trace.h"
#include "mora/co/vector.h"
#include "platform/process.h"

namespace {

constexpr const char* kExitLibrary = "kvxcx";

struct ExitTable {
  plat::Module module;
  int load_error = 0;
  CX_REQUEST_EXIT server_request = nullptr;
  CX_REPORT_EXIT server_report = nullptr;
  CX_REQUEST_EXIT daca_request = nullptr;
  CX_REPORT_EXIT daca_report = nullptr;
};

std::mutex g_mutex;
ExitTable g_exits;
bool g_loaded = false;

template <typename Fn>
Fn entry(const plat::Module& module, const char* name) {
  return reinterpret_cast<Fn>(module.symbol(name));
}

// Caller holds g_mutex.
int load_exits(const char* library) {
  g_exits = ExitTable{};
  g_exits.load_error = g_exits.module.load(library);
  if (g_exits.load_error == 0) {
    g_exits.server_request = entry<CX_REQUEST_EXIT>(g_exits.module, "sx_server_request");
    g_exits.server_report = entry<CX_REPORT_EXIT>(g_exits.module, "sx_server_report");
    g_exits.daca_request = entry<CX_REQUEST_EXIT>(g_exits.module, "cx_daca_request");
    g_exits.daca_report = entry<CX_REPORT_EXIT>(g_exits.module, "cx_daca_report");
  }
  g_loaded = true;
  return g_exits.load_error;
}

const ExitTable& exits() {
  std::lock_guard lock(g_mutex);
  if (!g_loaded) load_exits(kExitLibrary);
  return g_exits;
}

const uint8_t* at(const void* entry, size_t offset) { return static_cast<const uint8_t*>(entry) + offset; }

void copy_bytes(void* to, const void* entry, size_t offset, size_t length) {
  std::memcpy(to, at(entry, offset), length);
}

// The string of the entry's field, at most `length` bytes.
void copy_string(char* to, const void* entry, size_t offset, size_t length) {
  const char* from = reinterpret_cast<const char*>(at(entry, offset));
  std::memcpy(to, from, strnlen(from, length));
}

template <typename T>
T read_int(const void* entry, size_t offset) {
  T value;
  std::memcpy(&value, at(entry, offset), sizeof value);
  return value;
}

// The vector list: the address list when the destination is empty, then
// the end mark.
void fill_vectors(CO_CTX ctx, const void* entry, RR_INFO* info) {
  const char* fn = "co_call_uexit";
  uint8_t* out = info->vectors;
  if (info->destination[0] == '\0') {
    auto* data = static_cast<const uint8_t*>(
        co_v_struc_ptr(ctx, const_cast<void*>(entry), QE_MAX_LEN, V_ADDRESS_LIST));
    if (data == nullptr) {
      co_trc2(ctx, 5, TRC_CO, fn, "No V_ADDRESS_LIST vector found");
    } else {
      const uint16_t data_len = read_int<uint16_t>(data - 2, 0);
      const size_t vector_len = size_t{data_len} + 4;
      if (vector_len + 4 <= RR_INFO_VECTORS_LEN) {
        co_trc2(ctx, 3, TRC_CO, fn, "V_ADDRESS_LIST vector length is %hu", static_cast<uint16_t>(vector_len));
        std::memcpy(out, data - 4, vector_len);
        out += vector_len;
      } else {
        co_trc2(ctx, 5, TRC_CO, fn, "V_ADDRESS_LIST vector of %zu bytes does not fit: left out", vector_len);
      }
    }
  }
  const uint16_t end_mark[2] = {0xFFFF, 0};
  std::memcpy(out, end_mark, sizeof end_mark);
}

}  // namespace

void co_internal::uexit_fill_info(CO_CTX ctx, const void* entry, RR_INFO* info) {
  std::memset(info, 0, sizeof *info);
  copy_bytes(&info->id, entry, 56, sizeof info->id);
  copy_bytes(info->qe_144, entry, 144, sizeof info->qe_144);
  copy_bytes(info->qe_160, entry, 160, sizeof info->qe_160);
  copy_bytes(info->qe_388, entry, 388, sizeof info->qe_388);
  copy_bytes(info->submit_dt, entry, 160, sizeof info->submit_dt);
  copy_bytes(info->sched_dt, entry, 168, sizeof info->sched_dt);
  copy_bytes(info->qe_396, entry, 396, sizeof info->qe_396);
  info->qe_408 = read_int<uint16_t>(entry, 408);
  info->local_origin = read_int<uint16_t>(entry, 410);
  info->type = read_int<uint16_t>(entry, 414);
  info->flags = read_int<uint32_t>(entry, 416);
  copy_string(info->originator, entry, 420, sizeof info->originator);
  copy_string(info->destination, entry, 484, sizeof info->destination);
  copy_bytes(info->qe_612, entry, 612, sizeof info->qe_612);
  // The uncataloged bits are tested in the flags' low 16 bits, as stored.
  if ((read_int<uint16_t>(entry, 416) & QE_FLAGS_UNCATALOGED) == 0)
    copy_bytes(info->global_name, entry, *at(entry, 1434) == 0xFF ? 1522 : 1434, sizeof info->global_name);
  else
    copy_bytes(info->uncat_name, entry, 1178, sizeof info->uncat_name);
  copy_string(info->source_target, entry, 1790, sizeof info->source_target);
  info->history_reset = read_int<uint16_t>(entry, 1788);
  copy_bytes(info->type_data, entry, 1920, sizeof info->type_data);
  copy_string(info->qe_4936, entry, 4936, sizeof info->qe_4936);
  fill_vectors(ctx, entry, info);
}

int co_internal::uexit_load(const char* library) {
  std::lock_guard lock(g_mutex);
  return load_exits(library);
}

uint16_t co_call_uexit(CO_CTX ctx, uint16_t kind, const void* queue_entry) {
  CO_TRACE_FUNCTION(ctx);
  const char* fn = "co_call_uexit";
  if (kind < CO_UEXIT_SERVER_REQUEST || kind > CO_UEXIT_DACA_REPORT) {
    co_log2(ctx, KVXCO005E, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%d", fn, "uexit.cpp", __LINE__);
    co_fatal_stop();
  }
  // Not cleared here: uexit_fill_info clears the record whole.
  auto* info = static_cast<RR_INFO*>(co_malloc(ctx, sizeof(RR_INFO), CO_TSKMEM_NOCLEAR, "RR_INFO"));
  if (info == nullptr) {
    co_trc2(ctx, 5, TRC_CO, fn, "malloc of a RR_INFO failed");
    co_log2(ctx, KVXCO011E, nullptr, CO_MSG_LOG, nullptr, "%zu", sizeof(RR_INFO));
    return co_trc_fn_.ret(0);
  }
  co_internal::uexit_fill_info(ctx, queue_entry, info);

  const ExitTable& table = exits();
  uint16_t result = 0;
  bool called = true;
  switch (kind) {
    case CO_UEXIT_SERVER_REQUEST:
      if ((called = table.server_request != nullptr)) table.server_request(info, &result);
      break;
    case CO_UEXIT_SERVER_REPORT:
      if ((called = table.server_report != nullptr)) table.server_report(info);
      break;
    case CO_UEXIT_DACA_REQUEST:
      if ((called = table.daca_request != nullptr)) table.daca_request(info, &result);
      break;
    default:
      if ((called = table.daca_report != nullptr)) table.daca_report(info);
      break;
  }
  if (!called)
    co_trc2(ctx, 4, TRC_CO, fn, "User exit %hu not called: library %s not loaded (errno %d) or entry missing", kind,
            kExitLibrary, table.load_error);
  co_free_int(ctx, info, fn);
  return co_trc_fn_.ret(0);
}

// Start-up and shutdown of the change-management process: the task entry
// mrxcm and its restart loop, initialize_daca with the reboot check and the
// recovery decision, locate_server, shutdown_daca, the exit routine, and the
// disconnected-request status file "drsstat".
//
// drsstat is the 8-byte DRS record, written in place with one synchronous
// write (it never grows or shrinks). A file that cannot be read whole at
// start-up is set aside as "drsstat.err" and an empty record is written: a
// request then queued but not acknowledged is queued a second time when the
// server sends it again, never lost.
//
// Reboot bookkeeping: the registry value LastRebootReport holds the UTC
// time (SYSTEMTIME) when the reboot report was last settled; the marker
// "kvxipl" in the product directory exists while a reboot report is owed.
// The marker is created before the report is sent and deleted only after
// it was sent, and the registry is written last: a crash anywhere makes the
// next start send the report again.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "agent/cmps.h"
#include "mora/cc/cc_rbsend.h"
#include "mora/co/bytes.h"
#include "mora/co/cfg.h"
#include "mora/co/co_rc.h"
#include "mora/co/croca.h"
#include "mora/co/dir.h"
#include "mora/co/exec.h"
#include "mora/co/msg/agent.h"
#include "mora/co/msg/cmps.h"
#include "mora/co/reader.h"
#include "mora/co/file.h"
#include "mora/co/ident.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/object.h"
#include "mora/co/start/start.h"
#include "mora/co/trace.h"
#include "mora/db/kvxdb.h"
#include "mora/rb/rb_api.h"
#include "outside/mobc/mobc.h"
#include "platform/boot_time.h"
#include "platform/registry.h"
#include "platform/sysinfo.h"

namespace {

namespace bytes = co::bytes;

constexpr const char* kRebootKey = "SYSTEM\\CurrentControlSet\\Control\\Quillon\\LastRebootReport";
// co_check_obj reports a present object with this code, so it means success there; a creating
// co_open may return it too, and reboot_check accepts that.
constexpr uint16_t kExists = 8450;
constexpr uint16_t kNotFound = 8449;
constexpr uint16_t kQueueBlocks = 128;
constexpr uint16_t kQueueBlockSize = 512;
constexpr uint16_t kAgentClient = 2;
// The two search messages print this constant, while the wait itself uses cmps_retry_ms(), which
// the test flavour can shorten.
constexpr uint32_t kRetrySeconds = 60;
// Bounds how long a shutdown signal can go unnoticed during a wait: one slice.
constexpr uint32_t kSignalPollMs = 250;

void trace(CO_CTX ctx, const char* fn, const char* text) { co_trc2(ctx, 3, TRC_CM, fn, "%s", text); }

const BN_CFG& config(CO_CTX ctx) { return *static_cast<const BN_CFG*>(co_croca(ctx, 1)); }

// A path that does not fit is left empty: cut short it would name another
// file, empty it fails at its first use.
void join(char* out, const char* dir, const char* name) {
  // snprintf returns the length the whole path would need, so 256 or more means it was cut. The
  // slash is added only where it is lacking: "/a" and "/a/" with "work" both give "/a/work", and
  // an empty dir gives just "work". `out` must hold 256 bytes.
  const int n = std::snprintf(out, 256, "%s%s%s", dir, (*dir && dir[std::strlen(dir) - 1] != '/') ? "/" : "", name);
  if (n < 0 || n >= 256) out[0] = '\0';
}

// A configured area, else the product directory joined with `fallback`.
void area(char* out, const char* base, const char* configured, const char* fallback) {
  // A configured area replaces the default entirely; the product directory is not put in front of
  // it.
  if (configured[0] != '\0')
    std::snprintf(out, 256, "%s", configured);
  else
    join(out, base, fallback);
}

// An object of any type under that name counts as present. The callers here drop the result, so a
// directory that cannot be made does not stop the start.
uint16_t make_dir_if_missing(CO_CTX ctx, const char* path) {
  uint16_t type = 0;
  if (co_check_obj(ctx, path, &type) == kExists) return 0;
  return co_mkdir(ctx, path);
}

}  // namespace

// Needs the paths from resolve_paths and does nothing while either is empty, which includes a UCF
// path that join found too long. The backup area comes first because the UCF directory lies inside
// it.
void cmps_make_areas(CO_CTX ctx) {
  const DACA_TWS* w = daca(ctx);
  if (w->backup_path[0] == '\0' || w->ucf_path[0] == '\0') return;
  make_dir_if_missing(ctx, w->backup_path);
  make_dir_if_missing(ctx, w->ucf_path);
}

namespace {

// Needs base_path to be set. The areas are settled first because the other paths build on them:
// "uninst" lies under the backup area, and the status files, the driver log and request.out lie
// under the work area. The service and work areas are only named here, not created.
void resolve_paths(CO_CTX ctx, DACA_TWS* w) {
  static const char kFn[] = "initialize_daca";
  const BN_CFG& cfg = config(ctx);
  area(w->service_path, w->base_path, cfg.service_area, "service");
  area(w->backup_path, w->base_path, cfg.backup_area, "backup");
  area(w->work_path, w->base_path, cfg.work_area, "work");
  join(w->ucf_path, w->backup_path, "uninst");
  co_trc2(ctx, 3, TRC_CM, kFn, "Service Area : %s", w->service_path);
  co_trc2(ctx, 3, TRC_CM, kFn, "Backup Area  : %s", w->backup_path);
  co_trc2(ctx, 3, TRC_CM, kFn, "Work Area    : %s", w->work_path);
  co_trc2(ctx, 3, TRC_CM, kFn, "UCF Directory: %s", w->ucf_path);
  cmps_make_areas(ctx);
  if (cfg.repository[0] != '\0') make_dir_if_missing(ctx, cfg.repository);
  join(w->process.rrs_path, w->work_path, "rrstatus");
  std::snprintf(w->process.drvlog_path, sizeof w->process.drvlog_path, "%s/drvmlog", w->work_path);
  join(w->process.request_out, w->work_path, "request.out");
  join(w->drs_path, w->work_path, "drsstat");
}

// The buffers of the process; 4004 (logged with the size) when memory runs out.
uint16_t allocate_buffers(CO_CTX ctx, DACA_TWS* w) {
  w->tokens = static_cast<CO_TOKEN_LIST*>(co_malloc(ctx, CM_TOKENS_SIZE, CO_TSKMEM, "DACA Tokens"));
  if (w->tokens == nullptr) {
    co_log2(ctx, KVXCM005E, nullptr, CO_MSG_LOG, nullptr, "%u", unsigned(CM_TOKENS_SIZE));
    return CM_RC_NO_MEMORY;
  }
  // daca_work is tried only when daca_req was obtained, and one check then covers both. This
  // relies on initialize_daca having zeroed the DACA, so that a buffer that was not tried is null.
  w->daca_req = static_cast<uint8_t*>(co_malloc(ctx, DACA_BUFFER_SIZE, CO_TSKMEM, "daca_req"));
  if (w->daca_req != nullptr)
    w->daca_work = static_cast<uint8_t*>(co_malloc(ctx, DACA_BUFFER_SIZE, CO_TSKMEM, "daca_work"));
  if (w->daca_req == nullptr || w->daca_work == nullptr) {
    co_log2(ctx, KVXCM005E, nullptr, CO_MSG_LOG, nullptr, "%u", unsigned(DACA_BLOCK_LEN));
    return CM_RC_NO_MEMORY;
  }
  return 0;
}

// ---- Reboot check ------------------------------------------------------------

// SYSTEMTIME (UTC): year, month, weekday, day, hour, minute, second, ms.
std::array<uint8_t, 16> system_time(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
  std::array<uint8_t, 16> st{};
  // tm counts years from 1900 and months from 0, SYSTEMTIME from year 0 and month 1. Tuesday 5
  // March 2024, 14:07:09.250 UTC becomes 2024, 3, 2, 5, 14, 7, 9, 250, stored low byte first, so
  // the record starts E8 07 03 00.
  const uint16_t fields[8] = {uint16_t(tm.tm_year + 1900), uint16_t(tm.tm_mon + 1), uint16_t(tm.tm_wday),
                              uint16_t(tm.tm_mday), uint16_t(tm.tm_hour), uint16_t(tm.tm_min),
                              uint16_t(tm.tm_sec), uint16_t(ms)};
  for (int i = 0; i < 8; ++i) bytes::store16le(st.data() + 2 * i, fields[i]);
  return st;
}

// The inverse of system_time; the caller must supply all 16 bytes. The weekday at offset 4 is
// skipped because timegm does not use it. timegm rather than mktime keeps the fields in UTC
// whatever the local time zone is.
std::chrono::system_clock::time_point from_system_time(const uint8_t* st) {
  std::tm tm{};
  tm.tm_year = bytes::load16le(st) - 1900;
  tm.tm_mon = bytes::load16le(st + 2) - 1;
  tm.tm_mday = bytes::load16le(st + 6);
  tm.tm_hour = bytes::load16le(st + 8);
  tm.tm_min = bytes::load16le(st + 10);
  tm.tm_sec = bytes::load16le(st + 12);
  return std::chrono::system_clock::from_time_t(timegm(&tm)) + std::chrono::milliseconds(bytes::load16le(st + 14));
}

// Decides by comparing two ages: the time since the report was last settled and the time the
// machine has been up. Settled 5 hours ago with 2 hours of uptime means a reboot lies between, so
// a report is due; settled 1 hour ago with the same uptime means none is. Any non-zero return
// stops the start.
uint16_t reboot_check(CO_CTX ctx, DACA_TWS* w) {
  static const char kFn[] = "reboot_check";
  if (plat::reg_create_key(plat::kHiveLocalMachine, kRebootKey) != 0) return CMPS_REG_KEY;
  plat::RegValue value;
  // An unreadable value is handled like a missing one: it asks for no report, and the current time
  // is written as the new starting point.
  if (int err = plat::reg_query_value(plat::kHiveLocalMachine, kRebootKey, "", value); err != 0) {
    co_trc2(ctx, 3, TRC_CM, kFn, "Cannot read key, rc = %d, assume empty", err);
    value.data.clear();
  }
  const auto now = std::chrono::system_clock::now();
  bool send = false, update = true;
  // Fewer than 16 bytes cannot hold a SYSTEMTIME, and from_system_time would read past the end.
  // `update` stays true here, so the next start has a time to compare with.
  if (value.data.size() < 16) {
    trace(ctx, kFn, "Key newly created, no reboot");
  } else {
    const auto since_report = now - from_system_time(value.data.data());
    const auto elapsed = std::chrono::milliseconds(plat::tick_count());
    send = since_report > elapsed;
    // When no report is due the stored time stays as it is, so ordinary restarts of the process do
    // not touch the registry.
    update = send;
    if (send) trace(ctx, kFn, "Have not sent reboot report since last reboot");
  }
  char marker[256];
  join(marker, w->base_path, "kvxipl");
  if (send) {
    int32_t fd = -1;
    uint16_t rc = co_open(ctx, marker, CO_O_RDWR | CO_O_CREAT, &fd);
    // kExists means an earlier start left the marker behind, which serves just as well; there is
    // then no descriptor to close.
    if (rc != 0 && rc != kExists) return rc;
    if (rc == 0 && (rc = co_close(ctx, fd)) != 0) return rc;
  }
  uint16_t kind = 0;
  // The marker, not `send`, triggers the report, so one left by an earlier start is honoured even
  // when the times ask for nothing. A directory of that name does not count. If sending fails, the
  // return leaves both the marker and the old time in place for the next start.
  if (co_check_obj(ctx, marker, &kind) == kExists && kind == CO_OBJ_FILE) {
    if (uint16_t rc = send_reboot_comp_rpt(ctx); rc != 0) return rc;
    co_remove(ctx, marker, 0);
  }
  if (update) {
    const auto st = system_time(now);
    // A failed write is only traced. If a report was just sent, the old time remains and a later
    // start may send it once more.
    if (int err = plat::reg_set_value(plat::kHiveLocalMachine, kRebootKey, "", plat::kRegBinary, st))
      co_trc2(ctx, 1, TRC_CM, kFn, "Cannot write the reboot report time, rc = %d", err);
  }
  return 0;
}

// ---- The first initialisation ------------------------------------------------

// Names from other platforms carry drive letters; which directory each
// stands for decides where an install writes, so the log says it once.
void log_drives(CO_CTX ctx) {
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const std::optional<std::string> root = plat::drive_root(letter);
    if (!root) continue;
    const char drive[2] = {letter, '\0'};
    co_log2(ctx, KVXCM675I, nullptr, CO_MSG_LOG, nullptr, "%s|%s", drive, root->c_str());
  }
}

// Runs on the first turn of the mrxcm loop only. The queues opened here stay open while the loop
// restarts the DACA; close_queues releases them at the end of the process, not shutdown_daca.
uint16_t first_time_setup(CO_CTX ctx, DACA_TWS* w) {
  const BN_CFG& cfg = config(ctx);
  log_drives(ctx);
  bytes::field_put(co_tcb(ctx)->target, sizeof co_tcb(ctx)->target, bytes::field_get(cfg.name, sizeof cfg.name));
  char own[64] = {};
  // Copies at most 63 bytes into a zeroed buffer of 64, so the key ends in a null even when the
  // name fills its whole field.
  std::memcpy(own, co_tcb(ctx)->target, sizeof own - 1);
  const char* key = own;
  uint8_t first_byte = 0;
  // The byte read is not used; only the return code counts, and a failure here ends the start
  // before any queue is opened.
  if (uint16_t rc = db_get(ctx, DB_TRG, 1, &key, &first_byte, 1); rc != 0) {
    co_trc2(ctx, 1, TRC_CM, "initialize_daca", "Cannot init DAS, rc = %hu", rc);
    return rc;
  }
  CMPS_KEEP& keep = cmps_keep(ctx);
  if (uint16_t rc = co_open_secq(ctx, "KVXCMCR", &keep.crq, kQueueBlocks, kQueueBlockSize, "FX"); rc != 0) return rc;
  if (uint16_t rc = co_open_secq(ctx, "KVXCMCDR", &keep.cdrq, kQueueBlocks, kQueueBlockSize, "DX"); rc != 0)
    return rc;
  mobc_set_crq(ctx, keep.crq);
  if (uint16_t rc = reboot_check(ctx, w); rc != 0) return rc;
  return mobc_set_up_did(ctx);
}

// Can run twice, at the end of mrxcm and again from cp_exit. Clearing the handles makes the second
// call do nothing.
void close_queues(CO_CTX ctx) {
  CMPS_KEEP& keep = cmps_keep(ctx);
  // The handle is withdrawn before the queue is closed, so that mobc is not left holding a closed
  // one.
  mobc_set_crq(ctx, nullptr);
  if (keep.crq != nullptr) co_close_secq(ctx, keep.crq);
  if (keep.cdrq != nullptr) co_close_secq(ctx, keep.cdrq);
  keep.crq = keep.cdrq = nullptr;
}

// A non-null sem marks the handle as open. Resetting it lets shutdown_daca, mrxcm and cp_exit all
// call this without closing twice.
void close_rs(CO_CTX ctx) {
  DACA_TWS* w = daca(ctx);
  if (w->rs_ws.sem != nullptr) rs_close(ctx, &w->rs_ws);
  w->rs_ws = RS_HANDLE{};
}

// Must run before the next initialize_daca, whose memset would wipe the pointers and lose the
// memory. The pointers are nulled so that a repeated call frees nothing twice.
void free_buffers(CO_CTX ctx) {
  DACA_TWS* w = daca(ctx);
  for (void** p : {reinterpret_cast<void**>(&w->tokens), reinterpret_cast<void**>(&w->daca_req),
                   reinterpret_cast<void**>(&w->daca_work), reinterpret_cast<void**>(&w->hwp_list)}) {
    if (*p != nullptr) co_free_int(ctx, *p, "shutdown_daca");
    *p = nullptr;
  }
}

// Anything else, such as 0, 5 or 6, makes a locally started mrxcm end without entering its loop
// and with result 0.
bool is_known_protocol(uint16_t protocol) {
  switch (protocol) {
    case 1: case 2: case 3: case 4: case 7: case 8: return true;
    default: return false;
  }
}

// Waits `ms`, in slices, ending early on the shutdown signal.
bool wait_unless_shutdown(CO_CTX ctx, uint32_t ms) {
  // The last slice is cut to what is left: 600 ms are waited as 250, 250 and 100. The check after
  // the loop catches a signal that came during the last slice, and with `ms` 0 it is the only
  // check.
  for (uint32_t waited = 0; waited < ms; waited += kSignalPollMs) {
    if (cmps_shutdown_signalled(ctx)) return false;
    co_delay(ctx, std::min(kSignalPollMs, ms - waited));
  }
  return !cmps_shutdown_signalled(ctx);
}

// The pause before a session that ended is opened again: a second after a
// session that lasted (an idle session the server ended), doubling with
// each short one in a row up to the search interval, so that a session
// the server refuses at once is not opened again and again without rest.
// False when the shutdown signal came during the pause.
bool pause_before_reopening(CO_CTX ctx, std::chrono::steady_clock::time_point opened, uint32_t& pause_ms) {
  // At least 1, because a pause of 0 stands for "no pause so far" in the test below and could
  // never grow by doubling.
  const uint32_t cap_ms = std::max<uint32_t>(cmps_retry_ms(), 1);
  const auto lasted = std::chrono::steady_clock::now() - opened;
  // With the usual cap of 60000 ms, short sessions in a row give pauses of 1000, 2000, 4000, 8000,
  // 16000, 32000 and then 60000 ms, where it stays. A session that lasted 60 seconds or more
  // brings it back to 1000.
  if (lasted >= std::chrono::milliseconds(cap_ms) || pause_ms == 0)
    pause_ms = std::min<uint32_t>(1000, cap_ms);
  else
    pause_ms = std::min<uint32_t>(pause_ms * 2, cap_ms);
  co_trc2(ctx, 3, TRC_CM, "mrxcm", "The session is opened again in %u ms", unsigned(pause_ms));
  return wait_unless_shutdown(ctx, pause_ms);
}

}  // namespace

// Holds what must survive the memset of the DACA on each turn: the queue handles and the
// local-session flag. The first call for a context creates an empty entry. A map does not move its
// entries, so the reference stays good while others are added; the mutex guards the lookup only,
// not the fields.
CMPS_KEEP& cmps_keep(CO_CTX ctx) {
  static std::mutex mutex;
  static std::map<CO_CTX, CMPS_KEEP> kept;
  std::lock_guard lock(mutex);
  return kept[ctx];
}

// Must not return: cm_load_dis_status has no return value to give after calling it.
void cmps_fatal(CO_CTX) { co_exit_immediate(CO_EXIT_FATAL); }

uint32_t cmps_retry_ms() {
#ifdef KVX_TEST_FLAVOUR
  // The test flavour lets a test shorten the search interval.
  if (const char* ms = std::getenv("KVXCMPS_RETRY_MS")) return static_cast<uint32_t>(std::strtoul(ms, nullptr, 10));
#endif
  return kRetrySeconds * 1000;
}

// `value` starts at 0, so if the call sets nothing the answer is "no shutdown".
bool cmps_shutdown_signalled(CO_CTX ctx) {
  uint16_t value = 0;
  co_get_signal(ctx, 2, &value);
  return value == 3 || value == 4;
}

// Runs at the top of each turn of the mrxcm loop and returns 0 only once locate_server has a
// session with the configured server; other codes tell mrxcm how to go on. It wipes the DACA, so
// what the previous turn held must already have been released by shutdown_daca.
uint16_t initialize_daca(CO_CTX ctx, uint16_t start_mode, uint16_t, uint16_t* first_time) {
  DACA_TWS* w = daca(ctx);
  std::memset(w, 0, sizeof *w);
  co_get_qlon_path(ctx, w->base_path, nullptr);
  std::string cwd = w->base_path;
  // Drops the last character, taken to be the separator; a path of one character is kept, so "/"
  // does not become empty.
  if (cwd.size() > 1) cwd.pop_back();
  if (::chdir(cwd.c_str()) != 0) co_trc2(ctx, 1, TRC_CM, "initialize_daca", "Cannot change to %s", cwd.c_str());
  co_reg_correl(ctx, nullptr, nullptr, nullptr, 2, nullptr);
  resolve_paths(ctx, w);
  w->process.rrs = &w->rrs;
  cm_reg_process(ctx, &w->process);

  uint16_t loaded = cm_load_status(ctx, w->process.rrs_path, &w->rrs, 1);
  // A converted record is a good one: it is written back at once and then counts as loaded, so
  // that a request it names is still recovered.
  if (loaded == CM_RC_CONVERTED) {
    loaded = 0;
    cm_save_status(ctx, w->process.rrs_path, &w->rrs);
  }
  const BN_CFG& cfg = config(ctx);
  std::memcpy(w->startapi + RB_ON_TARGET, cfg.name, 64);
  if (uint16_t rc = allocate_buffers(ctx, w); rc != 0) return rc;
  std::memset(w->daca_req, 0, DACA_BUFFER_SIZE);
  std::memset(w->daca_work, 0, DACA_BUFFER_SIZE);
  // Any other load failure ends in an empty record, saved at once. Its togen is zero, so this
  // start does no recovery.
  if (loaded != 0) {
    std::memset(&w->rrs, 0, sizeof w->rrs);
    cm_save_status(ctx, w->process.rrs_path, &w->rrs);
    trace(ctx, "initialize_daca", "DACA started successfully with new Request/Report status file");
  }
  const bool first = *first_time != 0;
  if (first) {
    if (uint16_t rc = first_time_setup(ctx, w); rc != 0) return rc;
  }
  if (rs_open(ctx, &w->rs_ws) != 0) return 1;
  co_build_objname(ctx, const_cast<char*>(cfg.work_area), "KVXCMVFN", w->vector_file, sizeof w->vector_file);

  static const uint8_t kZeroTogen[8] = {};
  // A togen other than zero in a loaded record marks a request that was still under way when the
  // process ended.
  const bool in_recovery = loaded == 0 && std::memcmp(w->rrs.togen, kZeroTogen, 8) != 0;
  // Non-zero covers both a missing file and one set aside as damaged; the record is then emptied
  // in memory and on disk together.
  if (cm_load_dis_status(ctx, w->drs_path, &w->drs, 1) == 0) {
    co_log2(ctx, KVXCM643I, nullptr, CO_MSG_LOG, nullptr, "%s", "");
  } else {
    co_log2(ctx, KVXCM644I, nullptr, CO_MSG_LOG, nullptr, nullptr);
    w->drs = DRS{};
    cm_save_dis_status(ctx, w->drs_path, &w->drs);
  }
  uint16_t result = 0;
  // Disconnected work runs before any server is sought. A first start with nothing to recover
  // makes one pass; an interrupted disconnected request, on any turn, makes one pass for itself
  // and a second only if that returned 0. An interrupted request without the flag is only logged,
  // on the first turn. Later turns with nothing to recover go straight to locate_server.
  if ((first && !in_recovery) || (in_recovery && (w->rrs.reqflags & CMPS_DISCONNECTED))) {
    if (in_recovery) {
      co_log2(ctx, KVXCM665I, nullptr, CO_MSG_LOG, nullptr, nullptr);
      result = mobc_process_cdrq(ctx);
    }
    if (result == 0) {
      co_log2(ctx, KVXCM645I, nullptr, CO_MSG_LOG, nullptr, nullptr);
      result = mobc_process_cdrq(ctx);
    }
  } else if (first) {
    co_log2(ctx, KVXCM666I, nullptr, CO_MSG_LOG, nullptr, nullptr);
  }
  // A non-zero result of the disconnected pass skips the search and goes to mrxcm as it is.
  if (result == 0) {
    co_log2(ctx, KVXCM653I, nullptr, CO_MSG_LOG, nullptr, nullptr);
    result = locate_server(ctx, "", start_mode);
  }
  *first_time = 0;
  return result;
}

// Tries without limit until the configured server accepts. It also ends when the send asks for a
// restart or is refused, when a remote start reached the wrong server, or on the shutdown signal.
// The session flag is cleared first, so an earlier session cannot leave it set.
uint16_t locate_server(CO_CTX ctx, const char* server, uint16_t start_mode) {
  static const char kFn[] = "locate_server";
  DACA_TWS* w = daca(ctx);
  const BN_CFG& cfg = config(ctx);
  uint8_t* on = w->startapi;
  std::memset(on, 0, sizeof w->startapi);
  cc_rb_init(on, RB_START_API, RB_START_API_LEN, nullptr);
  bytes::store16le(on + RB_ON_CLIENT_KIND, kAgentClient);
  bytes::store16le(on + RB_ON_TARGET_OS, cfg.machine_type);
  const std::string_view configured = bytes::field_get(cfg.server[0].name, sizeof cfg.server[0].name);
  bool warned = false;
  uint16_t refused = 0;  // the refusal of the target password logged last
  CMPS_KEEP& keep = cmps_keep(ctx);
  keep.local_session = false;
  for (;;) {
    // Filled again for each try, because cc_send_rb leaves the name of the server that answered in
    // this same field, and the next try would otherwise ask for that one.
    bytes::field_put(reinterpret_cast<char*>(on + RB_ON_SERVER), 64, server);
    const uint16_t rc = cc_send_rb(ctx, on);
    if (rc == 0)
      keep.local_session = bytes::load32le(on + RB_OFF_CONN_HANDLE) == 0 && bytes::load32le(on + RB_OFF_HANDLE) != 0;
    if (rc == CMPS_RESTART_AGENT || rc == CMPS_REFUSED) return rc;
    if (rc == CMPS_RESTART_DACA) return CMPS_RESTART;
    if (rc == 0) {
      const std::string_view found = bytes::field_get(reinterpret_cast<char*>(on + RB_ON_SERVER), 64);
      if (found == configured) {
        co_trc2(ctx, 3, TRC_CM, kFn, "Contacted Server %.64s, target name is %.64s", std::string(found).c_str(),
                reinterpret_cast<char*>(on + RB_ON_TARGET));
        return 0;
      }
      co_log2(ctx, KVXCM601E, nullptr, CO_MSG_LOG, nullptr, "%s", std::string(found).c_str());
      // The session with the wrong server is stopped before anything else. Unless this was a
      // remote start, the code then goes on to the warning and the wait below like any failed try.
      cmps_stop_session(ctx);
      if (start_mode == 1) return CMPS_END;
    }
    if (rc == RB_RC_BAD_PWD || rc == RB_RC_REVOKED) {
      // A server answered: the search goes on, as the password may be set
      // right on the server meanwhile, but "no server answers" would send
      // the reader the wrong way.
      if (rc != refused) {
        const std::string asked = server[0] ? std::string(server) : std::string(configured);
        const std::string target(bytes::field_get(cfg.name, sizeof cfg.name));
        co_log2(ctx, KVXCM691E, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%s|%d", asked.c_str(), target.c_str(),
                rc == RB_RC_REVOKED ? "the target's access is revoked after too many wrong passwords"
                                    : "the password is wrong",
                int(kRetrySeconds));
        // Remembering the code logs each change once: wrong password, wrong password, revoked
        // gives two messages, not three. `warned` is likewise never reset, so its message comes
        // once per search.
        refused = rc;
      }
    } else if (!warned) {
      co_log2(ctx, KVXCM004W, nullptr, CO_MSG_LOG, nullptr, "%d", int(kRetrySeconds));
      warned = true;
    }
    if (!wait_unless_shutdown(ctx, cmps_retry_ms())) return CM_RC_SHUTDOWN;
  }
}

// Releases what one turn of the loop took: buffers, session and rs handle. The queues stay open
// for the next turn. Reason 0 is traced but not logged, and the two restart reasons are neither.
uint16_t shutdown_daca(CO_CTX ctx, uint16_t reason) {
  if (reason != CMPS_RESTART && reason != CMPS_RESTART_AGENT) {
    co_trc2(ctx, 3, TRC_CM, "shutdown_daca", "reason %hx", reason);
    if (reason != 0) co_log2(ctx, KVXCM002I, nullptr, CO_MSG_LOG, nullptr, "%hx", reason);
  }
  free_buffers(ctx);
  // For these two reasons no stop is issued, even if the session still counts as open.
  if (cmps_session_open(ctx) && reason != CMPS_XPORT_FAIL && reason != CMPS_RESTART_AGENT) cmps_stop_session(ctx);
  close_rs(ctx);
  return 0;
}

// Registered by mrxcm for exits that do not reach its own end. After a normal end both calls find
// nothing left to close.
void cp_exit(CO_CTX ctx, int) {
  close_queues(ctx);
  close_rs(ctx);
}

// Each turn initialises the DACA, runs a session and shuts the DACA down again. The result of
// initialize_daca picks the branch: CMPS_RESTART starts over at once, CMPS_RESTART_AGENT runs
// mobc_session in its other mode first, 0 runs a normal session, and anything else leaves the
// loop. A remote start does not retry after either restart code.
uint16_t mrxcm(CO_CTX ctx, const CO_TASK_ENTRY* entry, int argc, char**) {
  static const char kFn[] = "mrxcm";
  trace(ctx, kFn, "entry");
  co_reg_exit(ctx, cp_exit);
  co_take_stop_requests();
  const bool remote = argc > 1;
  const uint16_t start_mode = remote ? 1 : 0;
  bool run = true;
  if (!remote) {
    const CFG_SERVER& first = config(ctx).server[0];
    co_trc2(ctx, 3, TRC_CM, kFn, "Server connected is %.64s", first.name);
    run = is_known_protocol(first.protocol);
  }
  // Must come before initialize_daca, whose memset clears the whole DACA and would write past a
  // smaller work area.
  if (run && entry->tws_size < DACA_TWS_SIZE) {
    co_log2(ctx, KVXCM023E, nullptr, CO_MSG_LOG, nullptr, "%hu|%hd", uint16_t(DACA_TWS_SIZE),
            int16_t(entry->tws_size));
    co_log2(ctx, KVXCM002I, nullptr, CO_MSG_LOG, nullptr, "%hx", CMPS_TWS_SMALL);
    run = false;
  }
  // The program's own result: the code of a start that failed, else 0. A
  // server entry of a protocol this process does not serve is no failure.
  uint16_t failed = run || entry->tws_size >= DACA_TWS_SIZE ? 0 : CMPS_TWS_SMALL;
  uint16_t first_time = 1;
  uint16_t result = 0;
  uint32_t reopen_pause_ms = 0;
  while (run && result != CM_RC_SHUTDOWN) {
    result = initialize_daca(ctx, start_mode, result, &first_time);
    if (result == CMPS_END) break;
    if (result == CMPS_RESTART) {
      // Cleared because this restart is not an error; the next turn receives 0 as the previous
      // result.
      result = 0;
      if (remote) {
        trace(ctx, kFn, "Quitting due to accept failure for APPC connection");
        break;
      }
      shutdown_daca(ctx, CMPS_RESTART);
    } else if (result == CMPS_RESTART_AGENT) {
      result = 0;
      if (remote) break;
      result = mobc_session(ctx, 1);
      shutdown_daca(ctx, CMPS_RESTART_AGENT);
    } else if (result != 0) {
      // A shutdown signalled during the start is a normal end, so the program still returns 0.
      if (result != CM_RC_SHUTDOWN) failed = result;
      break;
    } else {
      const auto opened = std::chrono::steady_clock::now();
      result = mobc_session(ctx, 0);
      if (result == CMPS_END) break;
      shutdown_daca(ctx, result);
      if (result == CMPS_SESSION_END) break;
      // A pause cut short by the signal becomes CM_RC_SHUTDOWN, which ends the loop. Any other
      // session result leads to another turn and does not count as a failure of the program.
      if (result != CM_RC_SHUTDOWN && !pause_before_reopening(ctx, opened, reopen_pause_ms)) result = CM_RC_SHUTDOWN;
    }
  }
  close_queues(ctx);
  close_rs(ctx);
  return failed;
}

// ---- drsstat -------------------------------------------------------------------

uint16_t cm_load_dis_status(CO_CTX ctx, const char* path, DRS* drs, uint16_t recover) {
  int32_t fd = -1;
  uint8_t record[sizeof(DRS)] = {};
  // In: the room in `record`; out: the bytes read. A file of 5 bytes comes back as 5 and is turned
  // into CM_RC_INVALID below.
  uint16_t length = sizeof record;
  uint16_t rc = co_open(ctx, path, CO_O_RDONLY | CO_O_DENYWR | (recover ? CO_O_QUIET : 0), &fd);
  if (rc == 0) {
    rc = co_read(ctx, fd, record, &length);
    co_close(ctx, fd);
    if (rc == 0 && length != sizeof record) rc = CM_RC_INVALID;
  }
  // `drs` is filled only on success; on any other return the caller must empty it itself, as
  // initialize_daca does.
  if (rc == 0) {
    co::ByteReader r(record, sizeof record);
    r.u16(drs->token);
    r.bytes(drs->reserved, 2);
    r.u32(drs->generation);
    return 0;
  }
  if (recover) {
    if (rc == kNotFound) {
      trace(ctx, "cm_load_dis_status", "No DRS file existed - performing a cold start");
      return CM_RC_NOT_FOUND;
    }
    co_log2(ctx, KVXCM651E, nullptr, CO_MSG_LOG, nullptr, "%s|%hx", path, rc);
    const std::string aside = std::string(path) + ".err";
    // An older ".err" is removed first to free the name for the rename, so only the latest damaged
    // file is kept.
    co_remove(ctx, aside.c_str(), 0);
    rc = co_rename(ctx, path, aside.c_str(), 1);
    // If the rename fails, control falls to the fatal exit, as the caller would otherwise write an
    // empty record over the damaged file. Without `recover` every failure ends there.
    if (rc == 0) return CM_RC_NOT_FOUND;
  }
  co_log2(ctx, KVXCM650E, nullptr, CO_MSG_LOG, nullptr, "%s|%x", path, unsigned(rc));
  cmps_fatal(ctx);
}

// Returns only when the record has been written; any failure ends the process, so callers have no
// result to check. The field order must match cm_load_dis_status: token in 2 bytes, reserved in 2,
// generation in 4.
void cm_save_dis_status(CO_CTX ctx, const char* path, const DRS* drs) {
  uint8_t record[sizeof(DRS)] = {};
  co::ByteWriter out(record, sizeof record);
  out.u16(drs->token);
  out.bytes(drs->reserved, 2);
  out.u32(drs->generation);
  int32_t fd = -1;
  // An existing file is opened without the create flag and overwritten in place. Only kNotFound
  // leads to creating it, and this first open is quiet because a missing file is normal then.
  uint16_t rc = co_open(ctx, path, CO_O_RDWR | CO_O_DENYRW | CO_O_QUIET, &fd);
  if (rc == kNotFound) rc = co_open(ctx, path, CO_O_RDWR | CO_O_CREAT | CO_O_DENYRW, &fd);
  if (rc == 0) {
    rc = co_write_sync(ctx, fd, record, sizeof record);
    const uint16_t closed = co_close(ctx, fd);
    // The code of the write wins over that of the close, so the message names the first failure.
    if (rc == 0) rc = closed;
  }
  if (rc == 0) return;
  co_log2(ctx, KVXCM650E, nullptr, CO_MSG_LOG, nullptr, "%s|%x", path, unsigned(rc));
  cmps_fatal(ctx);
}

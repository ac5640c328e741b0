// The scheduler's configuration: the target control table loaded from the
// target records, the live state of a reload kept across it, the
// scheduler-DACA control area at start-up, the quiesce word and the
// server-to-server connection queues of the work area (one per connection
// record of type STS; a reload saves the queues an STS task is serving, so
// that they stay active).
//
// What a reload keeps: the entries whose status_flags carry any bit but
// WORK PENDING, or that name an open or close connection-window request,
// are copied before the table is cleared; afterwards each copy gives its
// flags (but WORK PENDING, which the rebuild of the schedule list sets
// again), its retry deadline and its request ids to the entry of the same
// name. A target that was deconfigured in between drops its copy.
//
// Runs under the work-area lock (at start-up the one taken directly).
#include <algorithm>
#include <cstring>
#include <vector>

#include "mora/co/croca.h"
#include "mora/co/dir.h"
#include "mora/co/file.h"
#include "mora/co/ident.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/sh.h"
#include "mora/co/msg/sysquery.h"
#include "mora/co/sysquery.h"
#include "mora/co/trace.h"
#include "mora/db/db_route.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/kvxdb.h"
#include "mora/sw/sh.h"
#include "platform/process.h"

namespace {

constexpr uint16_t kQuiesceSts = 0x0002;
constexpr uint16_t kFileMissing = 0x2101;
constexpr uint8_t kSavedWindowMask = 0xFC;
constexpr uint8_t kConfigInstall = 255;

void trace_limits(CO_CTX ctx, const BN_CFG& cfg) {
  const std::pair<const char*, uint32_t> limits[] = {
      {"Max requests       = %lu", cfg.max_requests},    {"Max local targets  = %lu", cfg.max_local_targets},
      {"Max server targets = %lu", cfg.max_server_tgts}, {"Max SNADS routes   = %lu", cfg.max_snads_routes},
      {"Max STS routes     = %lu", cfg.max_sts_routes},
  };
  for (const auto& [format, value] : limits)
    co_trc2(ctx, 2, TRC_SH, "sh_config", format, static_cast<unsigned long>(value));
}

uint16_t u16_of(uint32_t v) { return static_cast<uint16_t>(v > 0xFFFF ? 0xFFFF : v); }

// Files a connection task holds open while its session runs: its socket,
// its queue file and its own handles of the installation's shared objects
// (13 measured at 2,000 sessions), with room.
constexpr uint64_t kFilesPerSession = 16;
// Files the scheduler keeps for itself beside its sessions.
constexpr uint64_t kFilesOwn = 512;

// The agent sessions that MAX CONNECTIONS asks for, fewer when the files
// this process may hold open cannot carry them beside the server sessions:
// a task that finds no file to open stops the whole scheduler (KVXCO078E),
// so the cap is logged once at the start instead (KVXSH340W).
uint16_t agent_sessions(CO_CTX ctx, const BN_CFG& cfg) {
  const uint64_t files = plat::open_files_limit();
  const uint64_t fit = files > kFilesOwn ? (files - kFilesOwn) / kFilesPerSession : 0;
  const uint64_t asked = cfg.max_conn, servers = cfg.max_server_conns;
  if (asked + servers <= fit) return u16_of(cfg.max_conn);
  const uint16_t held = static_cast<uint16_t>(std::clamp<uint64_t>(fit > servers ? fit - servers : 0, 1, asked));
  co_log2(ctx, KVXSH340W, nullptr, CO_MSG_LOG, nullptr, "%lu|%lu|%llu|%hu", static_cast<unsigned long>(asked),
          static_cast<unsigned long>(servers), static_cast<unsigned long long>(files), held);
  return held;
}

void init_daca_cntl(CO_CTX ctx, const BN_CFG& cfg) {
  DACA_CNTL* dc = sh_tws(ctx)->daca_cntl;
  std::memset(dc, 0, sizeof *dc);
  dc->max_daca_tasks = agent_sessions(ctx, cfg);
  dc->max_sdaca_tasks = u16_of(cfg.max_server_conns);
  uint16_t word = 0;
  sh_get_quiesce(ctx, &word);
  if (word & kQuiesceSts) dc->sts_quiesced = 1;
  dc->max_async_tasks = cfg.num_dial_ports;
  co_trc2(ctx, 2, TRC_SH, "sh_config", "Number of configured send ports %d", cfg.num_dial_ports);
}

bool carries_state(const TGT_CONFIG& t) {
  return (t.status_flags & ~SH_WORK_PENDING) != 0 || t.open_req.user[0] != 0 || t.close_req.user[0] != 0 ||
         t.call_failures != 0;
}

// The entries of the table that carry live state, in one allocation.
std::vector<TGT_CONFIG> save_state(CO_CTX ctx) {
  SH_TCF* tcf = sh_tws(ctx)->tcf;
  uint16_t count = 0;
  for (uint32_t i = 0; i < tcf->max_tgt; ++i) count += carries_state(*sh_tgt(tcf, i)) ? 1 : 0;
  co_trc2(ctx, 2, TRC_SH, "sh_config", "Save status for %hu targets", count);
  std::vector<TGT_CONFIG> saved;
  saved.reserve(count);
  for (uint32_t i = 0; i < tcf->max_tgt; ++i)
    if (carries_state(*sh_tgt(tcf, i))) saved.push_back(*sh_tgt(tcf, i));
  if (saved.size() != count) sh_log_and_abort(ctx, SH_PT_SAVED_COUNT, static_cast<uint32_t>(saved.size()));
  return saved;
}

void reinstate(CO_CTX ctx, const std::vector<TGT_CONFIG>& saved) {
  co_trc2(ctx, 2, TRC_SH, "sh_config", "Reinstate status for %hu targets", static_cast<uint16_t>(saved.size()));
  for (const TGT_CONFIG& s : saved) {
    TGT_CONFIG* t = sh_find_target(ctx, s.targetname);
    if (t == nullptr) {
      co_trc2(ctx, 2, TRC_SH, "sh_config", "Target %s deconfigured", s.targetname);
      continue;
    }
    t->status_flags = static_cast<uint16_t>((t->status_flags & SH_WORK_PENDING) | (s.status_flags & ~SH_WORK_PENDING));
    t->retry_timer = s.retry_timer;
    t->call_failures = s.call_failures;
    t->open_req = s.open_req;
    t->close_req = s.close_req;
    co_trc2(ctx, 2, TRC_SH, "sh_config", "Reinstated status for target %s (status_flags = %hx)", t->targetname,
            t->status_flags);
    co_trc2(ctx, 3, TRC_SH, "sh_config", "   open/close req ids %d,%d", static_cast<int>(t->open_req.seq_no),
            static_cast<int>(t->close_req.seq_no));
  }
}

bool loaded_here(uint8_t type) {
  return !(type & SH_REMOTE) || (type & (SH_SERVER | SH_BASE_SYS));
}

bool all_ff(const DB_TIME_OF_DAY& t) { return t.hour == 0xFF && t.minute == 0xFF && t.second == 0xFF && t.spare == 0xFF; }

mrx_time time_of(const DB_TIME_OF_DAY& t) { return {t.hour, t.minute, t.second, t.spare}; }

// The held status byte of the record (at 166): 0 released. A hold of the
// target's queue (HLDQ, HLDTG) keeps the running scheduler from handing out
// any of its work, change management or not (TARGET HELD and QUEUE HELD),
// and leaves the record's byte saying held; the byte loaded at a start or
// a reload holds the target the same way, not only its change management
// from other originators, which let the server's own requests to its own
// target through a hold.
uint8_t held_from_record(uint8_t byte) {
  return byte == 0 ? 0 : static_cast<uint8_t>(byte | SH_TARGET_HELD | SH_QUEUE_HELD);
}

void load_entry(CO_CTX ctx, const TRG_CNTL& rec, TGT_CONFIG& t, int16_t initial) {
  SH_TWS* tws = sh_tws(ctx);
  std::memset(&t, 0, sizeof t);
  std::memcpy(t.targetname, rec.target_name, sizeof t.targetname - 1);
  t.cm_window_start = time_of(rec.windows[0].start);
  t.cm_window_stop = time_of(rec.windows[0].end);
  t.dstn_window_start = time_of(rec.windows[1].start);
  t.dstn_window_stop = time_of(rec.windows[1].end);
  t.type = rec.type;
  t.held_status = held_from_record(rec.log[2]);
  t.curr_req = SW_NONE;
  if (std::strncmp(t.targetname, tws->server_name, sizeof t.targetname) == 0) {
    co_trc2(ctx, 2, TRC_SH, "sh_config", "Found target config record for the server");
    t.status_flags |= SH_TASK_ACTIVE;
  }
  if (rec.mode & DB_TARGET_RTFOCAL) {
    std::memcpy(tws->focal_name, rec.target_name, sizeof tws->focal_name);
    std::memcpy(tws->focal_rgn, rec.rr.rgn, sizeof tws->focal_rgn);
    std::memcpy(tws->focal_ren, rec.rr.ren, sizeof tws->focal_ren);
    co_trc2(ctx, 2, TRC_SH, "sh_config", "Focal point record found. Name is %s, rgn is %8.8s, ren is %8.8s",
            tws->focal_name, tws->focal_rgn, tws->focal_ren);
  }
  if (initial != 0 && (rec.type & SH_MOBILE)) {
    t.status_flags |= rec.mob_status & kSavedWindowMask;
    co_trc2(ctx, 2, TRC_SH, "sh_config", "Mobile client - restored conn win flags to %hx", t.status_flags);
    if (!all_ff(rec.windows[1].end)) {
      co_trc2(ctx, 2, TRC_SH, "sh_config", "Valid conn win secured - signal recovery");
      std::memset(&t.open_req, 0xFF, sizeof t.open_req);
      std::memset(&t.close_req, 0xFF, sizeof t.close_req);
    }
  }
}

// Loads every target record of this server: 0, or SH_TABLE_FULL.
uint16_t load_targets(CO_CTX ctx, int16_t initial) {
  SH_TWS* tws = sh_tws(ctx);
  SH_TCF* tcf = tws->tcf;
  char server_rec[sizeof(TRG_CNTL)] = {};
  const char* server_key = tws->server_name;
  uint16_t rc = db_get(ctx, DB_TRG, 1, &server_key, server_rec, sizeof server_rec);
  if (rc != 0 && rc != DBE_NOT_FOUND) sh_log_and_abort(ctx, SH_PT_SERVER_RECORD, rc);
  const auto* cntl = static_cast<const DBR_CNTL*>(co_croca(ctx, 3));
  const uint32_t list_size = (cntl->num_trgs_allowed + 10) * DB_TRG_NAME_LEN;
  co::TaskMemory list(ctx, list_size, "sh_tct");
  if (list.get() == nullptr) sh_log_and_abort(ctx, SH_PT_LIST_BUFFER, list_size);
  uint16_t count = 0, index = 0;
  if ((rc = db_start_list(ctx, DB_TRG, nullptr, list.get(), list_size, &count, &index)) != 0)
    sh_log_and_abort(ctx, SH_PT_LIST_START, rc);
  uint32_t loaded = 0;
  for (uint16_t n = 0; n < count; ++n) {
    TRG_CNTL rec{};
    rc = db_get_next(ctx, DB_TRG, list.get(), count, &index, &rec, sizeof rec);
    if (rc == DBE_NOT_FOUND) continue;
    if (rc != 0) sh_log_and_abort(ctx, SH_PT_LIST_READ, rc);
    if (!loaded_here(rec.type)) continue;
    if (loaded == tcf->dim) {
      co_trc2(ctx, 1, TRC_SH, "sh_config", "Target table is full");
      co_log2(ctx, KVXSH279E, nullptr, CO_MSG_LOG, nullptr, "%lu", static_cast<unsigned long>(tcf->dim));
      return SH_TABLE_FULL;
    }
    load_entry(ctx, rec, *sh_tgt(tcf, loaded++), initial);
  }
  tcf->max_tgt = loaded;
  return 0;
}

}  // namespace

uint16_t sh_config(CO_CTX ctx, int16_t initial) {
  CO_TRACE_FUNCTION(ctx);
  SH_TWS* tws = sh_tws(ctx);
  const BN_CFG& cfg = *static_cast<const BN_CFG*>(co_croca(ctx, 1));
  if (tws->tcf == nullptr) {
    co_log2(ctx, KVXCO005E, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%d", "sh_config", "mora/mrxshcfg", 359);
    co_exit_immediate(CO_EXIT_FATAL);
  }
  trace_limits(ctx, cfg);
  if (initial != 0) init_daca_cntl(ctx, cfg);
  co_get_target(ctx, tws->server_name, nullptr);
  std::memset(tws->focal_name, 0, sizeof tws->focal_name);
  std::memset(tws->focal_rgn, 0, sizeof tws->focal_rgn);
  std::memset(tws->focal_ren, 0, sizeof tws->focal_ren);
  std::vector<TGT_CONFIG> saved;
  if (initial == 0) saved = save_state(ctx);
  tws->daca_next_idx = 0;
  SH_TCF* tcf = tws->tcf;
  std::memset(sh_tgt(tcf, 0), 0, sizeof(TGT_CONFIG) * tcf->dim);
  tcf->max_tgt = 0;
  uint16_t rc = load_targets(ctx, initial);
  if (rc != 0) return co_trc_fn_.quit(rc);
  if (initial == 0) reinstate(ctx, saved);
  if (cfg.configuration == 0 || cfg.configuration == 2) {
    co_trc2(ctx, 2, TRC_SH, "sh_config", "No comms - do not load connections");
  } else if (cfg.configuration <= 5) {
    co_trc2(ctx, 2, TRC_SH, "sh_config", "Load connections");
    sh_sts_config(ctx, initial);
  } else {
    co_trc2(ctx, 2, TRC_SH, "sh_config", "Unrecognized base configuration type %u", cfg.configuration);
  }
  return co_trc_fn_.ret(0);
}

uint16_t sh_get_quiesce(CO_CTX ctx, uint16_t* word) {
  CO_TRACE_FUNCTION(ctx);
  *word = 0;
  char dir[256] = {}, path[256] = {};
  co_get_qlon_path(ctx, dir, nullptr);
  co_build_objname(ctx, dir, "kvxstsqu", path, sizeof path);
  co::FileHandle f(ctx);
  uint16_t rc = co_open(ctx, path, CO_O_RDONLY | CO_O_QUIET, f.out());
  if (rc == kFileMissing) {
    co_trc2(ctx, 3, TRC_SH, "sh_get_quiesce", "File does not exist");
    return co_trc_fn_.ret(0);
  }
  if (rc != 0) return co_trc_fn_.quit(rc);
  uint8_t bytes[2] = {};
  uint16_t len = sizeof bytes;
  rc = co_read(ctx, f.get(), bytes, &len);
  if (rc != 0 || len != sizeof bytes) return co_trc_fn_.quit(rc);
  *word = static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
  return co_trc_fn_.ret(0);
}

namespace {

constexpr uint16_t kListOverflow = 0x2013;
constexpr uint8_t kConnSts = 2;
constexpr uint32_t kConnKeyBytes = 16;

// Gives the configured STS connection records their queues, in list order,
// until the work area has no free queue record.
void add_sts_queues(CO_CTX ctx, const BN_CFG& cfg, void* list, uint16_t count, bool& excluded, uint16_t& index) {
  SH_TWS* tws = sh_tws(ctx);
  for (uint16_t n = 0; n < count; ++n) {
    DB_SNADS_CONN rec{};
    uint16_t rc = db_get_next(ctx, DB_SCN, list, count, &index, &rec, sizeof rec);
    if (rc == DBE_NOT_FOUND || rc == DBE_END_OF_LIST) {
      co_trc2(ctx, 2, TRC_SH, "sh_sts_config", "No more connection config records");
      return;
    }
    if (rc != 0) {
      co_trc2(ctx, 1, TRC_SH, "sh_sts_config", "There is an error, skip the file and continue");
      continue;
    }
    if (rec.conn_type != kConnSts) continue;
    char name[sizeof rec.name + 1] = {};
    std::memcpy(name, rec.name, sizeof rec.name);
    SW_Q_ID id{};
    rc = sw_add_q(ctx, &tws->sw, name, &id);
    if (rc == 1) {
      co_trc2(ctx, 1, TRC_SH, "sh_sts_config", "Too many STS connections configured");
      co_log2(ctx, KVXSH266E, nullptr, CO_MSG_LOG, nullptr, "%lu", static_cast<unsigned long>(cfg.max_sts_routes));
      co_log2(ctx, KVXSH289E, nullptr, CO_MSG_LOG, nullptr, "%s", name);
      excluded = false;
      return;
    }
    if (rc != 0) sh_log_and_abort(ctx, SH_PT_STS_ADD, rc);
    // The record's hold byte follows its protocol byte.
    sw_hold_q(ctx, &tws->sw, &id, rec.spare1 != 0 ? 1 : 0);
  }
}

}  // namespace

void sh_sts_config(CO_CTX ctx, int16_t initial) {
  CO_TRACE_FUNCTION(ctx);
  SH_TWS* tws = sh_tws(ctx);
  const BN_CFG& cfg = *static_cast<const BN_CFG*>(co_croca(ctx, 1));
  if (initial == 0) {
    co_trc2(ctx, 2, TRC_SH, "sh_sts_config", "Deconfigure all STS connections");
    sw_deconfig(ctx, &tws->sw);
  }
  const uint32_t n = cfg.max_snads_routes + cfg.max_sts_routes + 1;
  co::TaskMemory list(ctx, n * kConnKeyBytes, "conn_list");
  if (list.get() == nullptr) sh_log_and_abort(ctx, SH_PT_CONN_LIST_BUFFER, n * kConnKeyBytes);
  uint16_t count = 0, index = 0;
  uint16_t rc = db_start_list(ctx, DB_SCN, nullptr, list.get(), n * kConnKeyBytes, &count, &index);
  // An installation that has never had a connection record has no place
  // for them yet: that is no connection, not a failure.
  if (rc == DBE_NOT_FOUND) {
    co_trc2(ctx, 2, TRC_SH, "sh_sts_config", "No connection config records");
    count = 0;
    rc = 0;
  }
  if (rc != 0 && rc != kListOverflow) sh_log_and_abort(ctx, SH_PT_CONN_LIST_START, rc);
  bool excluded = false;
  if (rc == kListOverflow || count >= n) {
    co_trc2(ctx, 1, TRC_SH, "sh_sts_config", "Too many connections configured");
    co_log2(ctx, KVXSH265E, nullptr, CO_MSG_LOG, nullptr, "%lu|%lu|%u",
            static_cast<unsigned long>(cfg.max_snads_routes), static_cast<unsigned long>(cfg.max_sts_routes), count);
    if (count >= n) {
      count = static_cast<uint16_t>(n);
      excluded = true;
    }
  }
  add_sts_queues(ctx, cfg, list.get(), excluded ? count - 1 : count, excluded, index);
  if (excluded) {
    DB_SNADS_CONN rec{};
    if (db_get_next(ctx, DB_SCN, list.get(), count, &index, &rec, sizeof rec) == 0) {
      char name[sizeof rec.name + 1] = {};
      std::memcpy(name, rec.name, sizeof rec.name);
      co_trc2(ctx, 1, TRC_SH, "sh_sts_config", "first excluded connection is %s", name);
      co_log2(ctx, KVXSH289E, nullptr, CO_MSG_LOG, nullptr, "%s", name);
    }
  }
  if (initial == 0) {
    co_trc2(ctx, 2, TRC_SH, "sh_sts_config", "Complete deconfiguration of all STS connections");
    sw_deconfig_end(ctx, &tws->sw);
  }
  co_trc_fn_.ret(0);
}

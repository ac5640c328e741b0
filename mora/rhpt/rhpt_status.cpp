// The small rules the record updates and the command walk are built on:
// the error code and level of a report, the report's message data, the
// new status of a record on a hand-over or a report, whether every member
// of a level is in a status, the error level of a level, and how a
// command's change block adds into an info block.
//
// Info blocks (u16 little-endian; rq_rhdb.h): target_info is trg_ready
// then a count block; svr_info and subreq_info are a count block:
//   0 count  1 completed  2 compl_succ  3..6 failed_w/e/s/c  7 held
//   8 deleted  9 waiting
// The function's counter area is svr_info (20), target_info (22),
// fanout_count (2); the root's is subreq_info (20), subreq_fanout_count.
//
// Nothing here writes a record; additions wrap at 16 bits.
#include <cstring>

#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/msg/rq.h"
#include "mora/co/trace.h"
#include "mora/co/vector.h"
#include "mora/rhpt/rhpt_tree.h"
#include "mora/rq/rq_rhdb.h"

namespace {

using co::bytes::load16le;
using co::bytes::store16le;

uint16_t counter(const uint8_t* block, size_t i) { return load16le(block + 2 * i); }

// Report types whose error code lies in the first sense pair only.
bool plain_report(uint16_t type) {
  return (type >= Q_INSTALL_RPT && type <= Q_FETCH_RPT) || (type >= Q_UNINSTALL_RPT && type <= 40) ||
         type == Q_ANY_TYPE;
}

// The signs of one command: completed and compl_succ, the four failed,
// deleted, held, waiting (and trg_ready).
struct Signs {
  int completed, failed, deleted, held, waiting;
};

Signs signs_of(CO_CTX ctx, uint16_t command) {
  switch (command) {
    case Q_CANCEL_CMD: return {1, 1, 1, -1, -1};
    case Q_HOLD_CMD: return {0, 0, 0, 1, -1};
    case Q_RELEASE_CMD: return {0, 0, 0, -1, 1};
    case Q_RESET_PLAN_CMD: return {-1, -1, -1, 0, 1};
    default:
      co_trc2(ctx, 1, TRC_RHPT, "comp_info", "nothing to add");
      return {0, 0, 0, 0, 0};
  }
}

// Adds a count block (all but the count) with the signs.
void add_counts(uint8_t* to, const uint8_t* change, const Signs& s) {
  auto add = [&](size_t i, int sign) {
    store16le(to + 2 * i, static_cast<uint16_t>(counter(to, i) + sign * counter(change, i)));
  };
  add(RHDB_COMPLETED, s.completed);
  add(RHDB_COMPL_SUCC, s.completed);
  for (size_t i = RHDB_FAILED_W; i <= RHDB_FAILED_C; ++i) add(i, s.failed);
  add(RHDB_DELETED, s.deleted);
  add(RHDB_HELD, s.held);
  add(RHDB_WAITING, s.waiting);
}

void add_target_info(CO_CTX ctx, uint16_t command, uint8_t* info, const uint8_t* change) {
  const Signs s = signs_of(ctx, command);
  store16le(info, static_cast<uint16_t>(load16le(info) + s.waiting * load16le(change)));
  add_counts(info + 2, change + 2, s);
  co_trc2(ctx, 1, TRC_RHPT, "comp_trg_info", "new trg_completed = %hu, trg_held = %hu, trg_waiting = %hu",
          counter(info + 2, RHDB_COMPLETED), counter(info + 2, RHDB_HELD), counter(info + 2, RHDB_WAITING));
}

// All members of a count block in `status`; `fanout` is the open fan-out
// count that keeps a held or deleted level open.
bool all_in(CO_CTX ctx, const uint8_t* counts, uint16_t status, uint16_t fanout) {
  const uint16_t n = counter(counts, RHDB_COUNT);
  switch (status) {
    case RQ_WAIT_FOR_SCHED:
      return static_cast<uint16_t>(counter(counts, RHDB_WAITING) + counter(counts, RHDB_HELD) +
                                   counter(counts, RHDB_DELETED)) == n;
    case RQ_HELD: return counter(counts, RHDB_HELD) == n && fanout == 0;
    case RQ_DELETED: return counter(counts, RHDB_DELETED) == n && fanout == 0;
    default:
      co_log2(ctx, KVXRQ024E, nullptr, CO_MSG_LOG, nullptr, "%hu", status);
      return false;
  }
}

uint16_t err_level(CO_CTX ctx, const uint8_t* counts, const char* what) {
  static constexpr struct {
    size_t counter;
    uint16_t level;
    const char* name;
  } kOrder[] = {{RHDB_FAILED_C, LEVEL_UNRECOV, "UNRECOVERABLE"},
                {RHDB_FAILED_S, LEVEL_SEVERE, "SEVERE"},
                {RHDB_FAILED_E, LEVEL_ERROR, "ERROR"},
                {RHDB_FAILED_W, LEVEL_WARNING, "WARNING"}};
  for (const auto& o : kOrder) {
    if (counter(counts, o.counter) != 0) {
      co_trc2(ctx, 1, TRC_RHPT, "get_err_lvl", "%hu %s failed with level %s", counter(counts, o.counter), what,
              o.name);
      return o.level;
    }
  }
  co_trc2(ctx, 1, TRC_RHPT, "get_err_lvl", "%hu %s completed successfully", counter(counts, RHDB_COMPL_SUCC), what);
  return LEVEL_OK;
}

bool final_status(uint16_t s) { return s == RQ_COMPLETED_OK || s == RQ_COMPLETED_NOK; }

}  // namespace

uint16_t get_errors(CO_CTX ctx, const QUEUE_ENTRY* entry, uint32_t* error, uint16_t* level) {
  CO_TRACE_FUNCTION(ctx);
  if (entry->category == QE_COMMAND || entry->category == QE_REQUEST) {
    *error = 0;
    *level = 0;
    return co_trc_fn_.ret(0);
  }
  const uint8_t* data = entry->type_data;
  uint16_t sense1 = load16le(data + 4), sense2 = load16le(data + 6);
  if (entry->type == Q_SINSTALL_RPT || entry->type == Q_SINITIATE_RPT) {
    // The second install or initiate reports its own failure in the second pair.
    if (sense1 == 0 && sense2 == 0) sense1 = load16le(data + 20), sense2 = load16le(data + 22);
  } else if (!plain_report(entry->type)) {
    co_log2(ctx, KVXRQ021E, nullptr, CO_MSG_LOG, nullptr, "%hu", entry->type);
    return co_trc_fn_.ret(RQ_RC_FAILED);
  }
  *error = uint32_t{sense1} << 16 | sense2;
  if (rq_get_level(ctx, *error, level) != 0)
    co_log2(ctx, KVXRQ022E, nullptr, CO_MSG_LOG, nullptr, "%lx", static_cast<unsigned long>(*error));
  return co_trc_fn_.ret(0);
}

uint16_t get_rpt_data(CO_CTX ctx, QUEUE_ENTRY* report, uint16_t length, uint8_t* data) {
  std::memset(data, 0, RQ_RPT_DATA_LEN);
  auto v14 = rq_entry_vector(ctx, report, length, V_DET_DATA);
  if (v14.size() >= RQ_RPT_DATA_LEN) {
    std::memcpy(data, v14.data(), RQ_RPT_DATA_LEN);
  } else {
    co_trc2(ctx, 2, TRC_RHPT, "get_rpt_data", "no message reported");
    store16le(data, RHDB_NO_REPORT);
  }
  co_trc2(ctx, 2, TRC_RHPT, "get_rpt_data", "number type is %hu", load16le(data));
  return 0;
}

bool chk_status(CO_CTX ctx, uint16_t status, const uint16_t* list, uint16_t new_status) {
  if (status == new_status) {
    co_trc2(ctx, 3, TRC_RHPT, "chk_status", "old status matches new one");
    return false;
  }
  if (new_status == RQ_DELETED && status >= DELETED_BY_SYSTEM && status <= DELETED_BY_COND) return false;
  for (; *list != RQ_STAT_LIST_END; ++list)
    if (*list == status) return true;
  return false;
}

void comp_trg_info(CO_CTX ctx, const QUEUE_ENTRY* command, uint8_t* target_info, const uint8_t* change) {
  add_target_info(ctx, command->type, target_info, change);
}

void comp_svr_info(CO_CTX ctx, const QUEUE_ENTRY* command, uint8_t* svr_info, const uint8_t* change) {
  add_target_info(ctx, command->type, svr_info + RHDB_COUNTS_LEN, change + RHDB_COUNTS_LEN);
  add_counts(svr_info, change, signs_of(ctx, command->type));
}

void comp_sub_info(CO_CTX ctx, const QUEUE_ENTRY* command, uint8_t* subreq_info, const uint8_t* change) {
  add_counts(subreq_info, change, signs_of(ctx, command->type));
}

bool chk_stat_dom(CO_CTX ctx, const uint8_t* target_info, uint16_t status) {
  return all_in(ctx, target_info + 2, status, 0);
}

bool chk_stat_fnc(CO_CTX ctx, const uint8_t* counters, uint16_t status) {
  return all_in(ctx, counters, status, load16le(counters + RHDB_COUNTS_LEN + RHDB_TARGET_INFO_LEN));
}

bool chk_stat_root(CO_CTX ctx, const uint8_t* subreq_info, uint16_t status) {
  return all_in(ctx, subreq_info, status, load16le(subreq_info + RHDB_COUNTS_LEN));
}

uint16_t get_dom_err_lvl(CO_CTX ctx, const uint8_t* target_info) { return err_level(ctx, target_info + 2, "target"); }
uint16_t get_sub_err_lvl(CO_CTX ctx, const uint8_t* svr_info) { return err_level(ctx, svr_info, "server"); }
uint16_t get_root_err_lvl(CO_CTX ctx, const uint8_t* subreq_info) { return err_level(ctx, subreq_info, "target"); }

uint16_t get_new_stat(CO_CTX ctx, const QUEUE_ENTRY*, uint16_t old, uint16_t record_type, uint16_t kind,
                      const uint8_t*) {
  const RHPT_FIELDS* f = rhpt(ctx);
  const bool target = record_type == RQ_REC_TARGET;
  if (kind == RQ_UPD_REQUEST) {
    if (target || old != RQ_WAIT_FOR_SCHED) return RQ_SCHEDULED;
    return RQ_SCHEDULING;
  }
  if (kind != RQ_UPD_REPORT) {
    co_trc2(ctx, 1, TRC_RHPT, "get_new_stat", "invalid type %hu", kind);
    return RQ_STAT_INVALID;
  }
  if (old == RQ_WAIT_FOR_SCHED || old == RQ_SCHEDULED || old == RQ_HELD) {
    if (f->rpt_error == RQ_ERR_DELETED_BY_USER || f->rpt_error == RQ_ERR_DELETED_BY_COND) return RQ_DELETED;
    return target && f->rpt_level != LEVEL_OK ? RQ_COMPLETED_NOK : RQ_COMPLETED_OK;
  }
  if (old == RQ_SCHEDULING) return target ? RQ_STAT_INVALID : uint16_t{RQ_SCHEDULED};
  if (final_status(old)) return old;
  co_trc2(ctx, 1, TRC_RHPT, "get_new_stat", "invalid status %hu", old);
  return RQ_STAT_INVALID;
}

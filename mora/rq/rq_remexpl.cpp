// The explosion of a request that another server sent here: one function
// (its subrequest id) whose destinations are a V_ADDRESS_LIST of address
// blocks, one per server. This server's own block becomes its domain and
// target records; every other block a fan-out record, from which the scan
// routes the request on. The same function may come again (repeated,
// extended, after a restart): what is new is merged in and counted, what is
// there already is left.
//
// Runs inside rq_put_req's transaction: anything but 0 rolls it back.
// Results: 32 nothing added (the entry leaves the ordered queue), 51 a
// completed function came again with nothing new, 50 the entry itself
// became its error report (routed; the explode handler moves it to the
// scheduler), 6 a failure of the task's own resources.
//
// Targets of this server's block that are not filed (not defined here, or
// refused with the function's invalid window) go to the list of targets
// not filed (VADDRSTR in the TWS), which the explode handler puts into
// the request's error report with the sense in err_rpt_code. The list
// holds RQ_UNDEFINED_MAX targets: further ones are logged, never written
// past it, and left out of the report.
//
// Counting: a domain is counted into its function only when its record is
// written, so that every counted domain exists and the function can end.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/date.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/rq.h"
#include "mora/co/trace.h"
#include "mora/db/db_rc.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/db_trgtab.h"
#include "mora/rq/rq_int.h"
#include "mora/rq/rq_pt.h"
#include "mora/rq/rq_rhdb.h"
#include "mora/rq/rq_rhdb_io.h"

namespace {

using co::bytes::load16le;
using co::bytes::store16le;
using co::bytes::store32le;
using Record = rq_rhdb::Record;
using rq_rhdb::failed;
using rq_rhdb::keyed;

// Goes out with an entry whose request server the database cannot resolve, and into err_rpt_code
// when this server has filed no target for an RGN.REN.
constexpr uint32_t kSenseUndefined = 0x80190002;
constexpr uint32_t kSenseNoAddresses = 0x801A0000;
constexpr uint32_t kSenseTooBig = 0x084C0009;
// Serves twice: as the sense stored for the refused targets, and as the mark by which
// rq_rem_put_funct tells rq_put_addrs, through *sense, to refuse this server's own block. Fan-out
// blocks are still written under it.
constexpr uint32_t kSenseBadWindow = 0x08380009;
constexpr uint16_t kBadWindow = 57;
constexpr size_t kBlockHead = sizeof(V_ADDR_STRUCT);
constexpr size_t kFanNames = rhdb_fanout_at::addr_block + kBlockHead;
constexpr size_t kFanCount = rhdb_fanout_at::addr_block + offsetof(V_ADDR_STRUCT, count);

// Shared by the whole process and null until rq_set_reset_handler is called. rq_put_addrs tests it
// before each use.
RQ_RESET_FN g_reset = nullptr;

// DBE_REPLACED counts as written, because merged records are put back under a key that already
// exists.
bool accepted(uint16_t rc) { return rc == 0 || rc == DBE_REPLACED; }
// A deleted record counts as completed too, so a function or domain that comes again after
// deletion is reopened like one that ended.
bool completed(uint16_t s) { return s == RQ_DELETED || s == RQ_COMPLETED_OK || s == RQ_COMPLETED_NOK; }
// i is an index of 16-bit counters, not a byte offset: index 3 lies 6 bytes into the block. The
// sum is cut to 16 bits, so 3 with delta -1 gives 2, but 0 with delta -1 would give 65535. A
// caller may therefore take off only what was counted before.
void bump(Record& r, size_t block, size_t i, int delta) {
  store16le(&r[block + 2 * i], static_cast<uint16_t>(load16le(&r[block + 2 * i]) + delta));
}
uint16_t count_at(const Record& r, size_t block, size_t i) { return load16le(&r[block + 2 * i]); }

// What this server's blocks added, for the function record.
struct Added {
  uint16_t servers = 0, targets = 0, fanouts = 0, fanouts_updated = 0;
  // Collected here while the blocks are worked through and taken off the function's domain counts
  // at the end of rq_put_addrs, once all blocks have succeeded.
  uint16_t reopened[RHDB_COUNTS_LEN / 2] = {};  // completed servers reopened, by count-block index
  bool reset = false;
  // The reopened counters need no test of their own: a server is reopened only when it gets new
  // targets, and then targets is not 0 either.
  bool any() const { return servers || targets || fanouts || fanouts_updated || reset; }
};

// One address block of the list, within its bounds.
struct Block {
  // Points into the caller's address list and owns nothing, so a Block must not outlive that list.
  // The RGN.REN of the server comes first, the 8-byte target names follow the block head without
  // terminators.
  const uint8_t* data;
  uint16_t n;
  const char* ren(uint16_t i) const { return reinterpret_cast<const char*>(data + kBlockHead + size_t{i} * 8); }
  size_t len() const { return kBlockHead + size_t{n} * V_ADDR_TARGET_LEN; }
};

// The blocks; false when one passes the list's end.
bool blocks_of(std::span<const uint8_t> list, std::vector<Block>* out) {
  // An empty list ends here as well, before its count is read. After a false return the vector may
  // already hold the blocks found so far, so callers must not use it.
  if (list.size() < sizeof(V_ADDRESS_HEAD)) return false;
  const uint16_t count = load16le(list.data() + offsetof(V_ADDRESS_HEAD, count));
  size_t at = sizeof(V_ADDRESS_HEAD);
  for (uint16_t i = 0; i < count; ++i) {
    // The fixed head must fit before its count can be read; the second check then covers the names
    // that this count announces. Bytes after the last counted block are ignored.
    if (at + kBlockHead > list.size()) return false;
    Block b{list.data() + at, load16le(list.data() + at + offsetof(V_ADDR_STRUCT, count))};
    if (at + b.len() > list.size()) return false;
    out->push_back(b);
    at += b.len();
  }
  return true;
}

std::string rr_text(const uint8_t* rr) {
  return std::string(co::bytes::field_get(reinterpret_cast<const char*>(rr), 8)) + "." +
         std::string(co::bytes::field_get(reinterpret_cast<const char*>(rr) + 8, 8));
}

// ---- the function record of a new function ------------------------------------------------

uint16_t fill_subreq(CO_CTX ctx, QUEUE_ENTRY* e, Record& fn) {
  using namespace rhdb_funct;
  uint8_t* sub = &fn[subreq];
  std::memcpy(sub + rhdb_subreq::req_files, &e->dc_names, rhdb_subreq::req_files_len);
  // A window flagged 1 is given in local time. It is converted in the entry itself, so everything
  // copied from the entry further down is already in GMT.
  if (e->exec_wnd_word == 1) {
    co_loc_gmt(ctx, &e->exec_time_wnd.notbef, 'L');
    co_loc_gmt(ctx, &e->exec_time_wnd.notaft, 'L');
  }
  // The window as stored: not before, not after, the window flag.
  uint8_t* window = sub + rhdb_subreq::exec_window;
  // Takes the two 8-byte date-times and the flag behind them in one copy. The defaults set below
  // replace only the first 16 bytes, so the flag stays as it was sent.
  std::memcpy(window, &e->exec_time_wnd, 20);
  date_time notbef, notaft;
  std::memcpy(&notbef, window, 8);
  std::memcpy(&notaft, window + 8, 8);
  // Only an entry with neither a flagged window nor a not-before date gets the default window,
  // which starts now.
  if (e->exec_wnd_word != 1 && notbef.date.year == 0) {
    date_time now{};
    co_date_time(ctx, &now.date, &now.time);
    notbef = now;
    co_set_datime_deflt(ctx, &notbef, &notaft, &now, e->req_id.recursion_no);
    std::memcpy(window, &notbef, 8);
    std::memcpy(window + 8, &notaft, 8);
  }
  uint16_t rc = 0;
  // An invalid window does not stop the filling: the record must still be complete, because blocks
  // of other servers are fanned out under this function even when the local targets are refused.
  if (co_check_befaft(ctx, &notbef, &notaft, e->req_id.recursion_no) != 0) {
    co_trc2(ctx, 1, TRC_RHPT, "fill_subreq", "not after before not before");
    co_log2(ctx, KVXRQ141W, nullptr, CO_MSG_LOG, nullptr, nullptr);
    rc = kBadWindow;
  }
  std::memcpy(sub + rhdb_subreq::status_date_time, &e->status_date_time, 8);
  std::memcpy(&fn[submitted], &e->submitted, 8);
  std::memcpy(&fn[sna_corr], e->originator, 64);
  store32le(&fn[sna_seq_no], e->sna_seq_no);
  std::memcpy(&fn[recv_sched], &e->sched_date_time, 8);
  store32le(sub + rhdb_subreq::request_flags, e->flags);
  store16le(sub + rhdb_subreq::type, e->type);
  std::memcpy(sub + rhdb_subreq::type_data, e->type_data, QE_TYPE_DATA_LEN);
  std::memcpy(sub + rhdb_subreq::source, e->source, 64);
  store16le(&fn[history_reset], e->history_reset);
  store16le(&fn[hop_count], e->hop_count);
  // The first-subrequest copy is taken from the finished block, then its window is put back to the
  // one in the entry. Where a default was applied, the subrequest block holds the default and this
  // copy the window without it. The order of the two copies matters.
  std::memcpy(&fn[first_subreq], sub, rhdb_subreq::len);
  std::memcpy(&fn[first_subreq + rhdb_subreq::exec_window], &e->exec_time_wnd, 20);
  store16le(&fn[original_reqid], e->original_reqid);
  store16le(&fn[disc_status], e->disconnected_status);
  return rc;
}

// ---- this server's targets ----------------------------------------------------------------

uint16_t rq_put_trgs_rem(CO_CTX ctx, QUEUE_ENTRY* e, const uint8_t* head, const Block& b, Added* added) {
  RQ_TWS* tws = rq_tws(ctx);
  char object[256] = {};
  set_glob_dot(ctx, &e->dc_names, object, e->type, e->flags, nullptr);
  Record dom = keyed(ctx, DB_RQD, e->req_id, e->subreq_id, tws->local_server);
  co_trc2(ctx, 3, TRC_RHPT, "rq_put_trgs_rem", "Get RHDB record for server %.64s", tws->local_server);
  uint16_t rc = rq_rhdb::get(ctx, DB_RQD, dom);
  // A new domain is only prepared in memory here. It reaches the database at the end, and only if
  // at least one target was filed.
  const bool new_domain = rc == DBE_NOT_FOUND;
  if (rc != 0 && !new_domain) return failed(ctx, rc, "db_get", 182);
  if (new_domain) {
    co_trc2(ctx, 3, TRC_RHPT, "rq_put_trgs_rem", "New RHDB server record");
    store16le(&dom[rhdb_domain::type], e->type);
    store16le(&dom[rhdb_domain::pending_cmd], RQ_NO_PENDING_CMD);
    co::bytes::field_put(reinterpret_cast<char*>(&dom[rhdb_domain::object_name]), 256, object);
    store16le(&dom[rhdb_domain::status], RQ_WAIT_FOR_SCHED);
    store32le(&dom[rhdb_domain::request_flags], e->flags);
  }
  uint16_t new_targets = 0;
  for (uint16_t i = 0; i < b.n; ++i) {
    char rr[16];
    // Target names come without their region; it is always that of the block's own server, the
    // first 8 bytes of the block.
    std::memcpy(rr, b.data, 8);
    std::memcpy(rr + 8, b.ren(i), 8);
    co_trc2(ctx, 3, TRC_RHPT, "rq_put_trgs_rem", "Processing target %.8s.%.8s", rr, rr + 8);
    DB_TARGET_CONFIG cfg{};
    rc = db_trg_from_rr(ctx, rr, &cfg, sizeof cfg.fixed);
    if (rc != 0) {
      if (rc == DBE_NOT_FOUND) {
        co_reg_correl(ctx, &e->req_id, e->subreq_id, nullptr, e->category, nullptr);
        co_log2(ctx, KVXRQ103W, nullptr, CO_MSG_LOG, nullptr, "%.8s.%.8s", rr, rr + 8);
      } else {
        co_log2(ctx, KVXRQ055E, nullptr, CO_MSG_LOG, nullptr, "%s|%.8s|%hx", rr_text(b.data).c_str(), rr + 8, rc);
      }
      // A target that cannot be filed does not fail the request: it is noted for the report and
      // the loop goes on. Only a failure to allocate the list ends the function.
      if ((rc = save_target_rgn_ren(ctx, rr, head)) != 0) return rc;
      // Must follow save_target_rgn_ren, whose first call for a list sets err_rpt_code to 0.
      rhpt(ctx)->err_rpt_code = kSenseUndefined;
      continue;
    }
    const std::string name(co::bytes::field_get(cfg.fixed.target_name, sizeof cfg.fixed.target_name));
    co_reg_correl(ctx, &e->req_id, e->subreq_id, name.c_str(), e->category, nullptr);
    Record t = keyed(ctx, DB_RQT, e->req_id, e->subreq_id, tws->local_server, name.c_str());
    rc = rq_rhdb::get(ctx, DB_RQT, t);
    if (rc == 0) {
      co_trc2(ctx, 3, TRC_RHPT, "rq_put_trgs_rem", "Target record already in RHDB");
      // A target already on file keeps its record and is not counted again. The message is left
      // out when rq_check_restart finds that the entry is being repeated after a restart.
      if (rq_check_restart(ctx, load16le(&t[rhdb_target::status]), &e->req_id) != RQ_RESTARTED)
        co_log2(ctx, KVXRQ104E, nullptr, CO_MSG_LOG, nullptr, "%s", name.c_str());
      continue;
    }
    if (rc != DBE_NOT_FOUND) return failed(ctx, rc, "db_get", 184);
    store16le(&t[rhdb_target::type], e->type);
    store16le(&t[rhdb_target::pending_cmd], RQ_NO_PENDING_CMD);
    co::bytes::field_put(reinterpret_cast<char*>(&t[rhdb_target::object_name]), 256, object);
    store16le(&t[rhdb_target::status], RQ_WAIT_FOR_SCHED);
    store32le(&t[rhdb_target::request_flags], e->flags);
    store16le(&t[rhdb_target::report], RHDB_NO_REPORT);
    // Target records are written one by one, ahead of their domain. If a later put fails, the
    // nonzero result makes the transaction roll them back.
    if (rc = rq_rhdb::put(ctx, DB_RQT, t); !accepted(rc)) return failed(ctx, rc, "db_put", 183);
    ++new_targets;
    bump(dom, rhdb_domain::target_counts, RHDB_COUNT, 1);
    bump(dom, rhdb_domain::target_counts, RHDB_WAITING, 1);
  }
  // With nothing filed the domain is not written, whether it is new or old, so a block of
  // undefined targets leaves neither an empty domain nor a count behind.
  if (new_targets == 0) return 0;
  const uint16_t s = load16le(&dom[rhdb_domain::status]);
  // A domain that still waits for the scheduler simply takes the new targets along. One that has
  // moved on goes back to RQ_SCHEDULING, so that the added targets are picked up.
  if (!new_domain && s != RQ_WAIT_FOR_SCHED) {
    if (completed(s)) {
      const uint16_t level = load16le(&dom[rhdb_domain::error_level]);
      co_trc2(ctx, 3, TRC_RHPT, "rq_put_trgs_rem", "Transition is from a completed status %hu, errlevel is %hu", s,
              level);
      // Notes under which counters the function had booked this server. A deleted one stands under
      // three: completed, deleted and successful. One that ended with an error stands under
      // completed and the counter for its error level.
      ++added->reopened[RHDB_COMPLETED];
      if (s == RQ_DELETED) ++added->reopened[RHDB_DELETED], ++added->reopened[RHDB_COMPL_SUCC];
      else ++added->reopened[s == RQ_COMPLETED_OK ? RHDB_COMPL_SUCC : rq_level_counter(level)];
    }
    store16le(&dom[rhdb_domain::status], RQ_SCHEDULING);
  }
  if (rc = rq_rhdb::put(ctx, DB_RQD, dom); !accepted(rc)) return failed(ctx, rc, "db_put", 181);
  added->servers += new_domain ? 1 : 0;
  added->targets += new_targets;
  return 0;
}

// ---- the fan-out record of another server -------------------------------------------------

using Name = std::array<char, V_ADDR_TARGET_LEN>;

// Sets the sense and returns the result that together make rq_rem_expl_req turn the entry into its
// error report. It is called before anything is copied past the record's end.
uint16_t too_big(CO_CTX ctx, uint16_t n, size_t len, uint32_t* sense) {
  co_trc2(ctx, 1, TRC_RHPT, "rq_put_fanout", "Address block with %hu targets is too big (%lu bytes)", n,
          static_cast<unsigned long>(len));
  *sense = kSenseTooBig;
  return RQ_RC_ERROR_REPORT;
}

uint16_t rq_put_fanout(CO_CTX ctx, QUEUE_ENTRY* e, const uint8_t* head, const Block& b, Added* added,
                       uint32_t* sense) {
  // One record buffer belongs to the task and is used again for each block, so it is cleared and
  // keyed first and its content is lost with the next call.
  auto* buf = static_cast<uint8_t*>(rhpt(ctx)->fanout_rec);
  Record key = keyed(ctx, DB_FAN, e->req_id, e->subreq_id, nullptr, nullptr, reinterpret_cast<const char*>(b.data));
  std::memset(buf, 0, sizeof(rhdb_fanout));
  std::memcpy(buf, key.data(), RHDB_KEY_LEN_FANOUT);
  co_trc2(ctx, 3, TRC_RHPT, "rq_put_fanout", "Get RHDB fanout record for server %s", rr_text(b.data).c_str());
  void* k = buf;
  uint16_t rc = db_get(ctx, DB_FAN, 0, &k, buf, sizeof(rhdb_fanout));
  if (rc != 0 && rc != DBE_NOT_FOUND) return failed(ctx, rc, "db_get", 234);
  using namespace rhdb_fanout_at;
  if (rc == DBE_NOT_FOUND) {
    co_trc2(ctx, 3, TRC_RHPT, "rq_put_fanout", "Set up new RHDB target record");
    const size_t len = sizeof(V_ADDRESS_HEAD) + b.len();
    // Checked before the copy, against the full record size including the fields in front of the
    // address list.
    if (addr_head + len > sizeof(rhdb_fanout)) return too_big(ctx, b.n, len, sense);
    store16le(buf + status, RQ_WAIT_FOR_SCHED);
    store16le(buf + pending_cmd, RQ_NO_PENDING_CMD);
    store16le(buf + fan_blk_len, static_cast<uint16_t>(len));
    std::memcpy(buf + addr_head, head, sizeof(V_ADDRESS_HEAD));
    // The copied list head still carries the count of the whole incoming list, while a fan-out
    // record holds the block of one server only.
    store16le(buf + addr_head + offsetof(V_ADDRESS_HEAD, count), 1);
    std::memcpy(buf + addr_block, b.data, b.len());
    ++added->fanouts;
  } else {
    co_trc2(ctx, 3, TRC_RHPT, "rq_put_fanout", "Fanout record already in RHDB");
    // The stored count is capped at the number of names the record has room for, so that a wrong
    // count cannot lead the sort past the buffer.
    const uint16_t stored = std::min<size_t>(load16le(buf + kFanCount), (sizeof(rhdb_fanout) - kFanNames) / 8);
    auto* names = reinterpret_cast<Name*>(buf + kFanNames);
    co_trc2(ctx, 3, TRC_RHPT, "rq_put_fanout", "Sort target RENs");
    // search_ren_in_list halves the list and needs it in compare_ren order. The sorted order
    // reaches the database only if the record is put back below.
    std::sort(names, names + stored, [](const Name& x, const Name& y) { return compare_ren(x.data(), y.data()) < 0; });
    size_t len = sizeof(V_ADDRESS_HEAD) + kBlockHead + size_t{stored} * 8;
    uint16_t n = stored;
    for (uint16_t i = 0; i < b.n; ++i) {
      uint16_t at = 0;
      // Searches the first `stored` names only. Names added in this loop lie unsorted behind them
      // and would break the binary search; they are sorted in when the record is next merged.
      if (search_ren_in_list(ctx, b.ren(i), names->data(), stored, &at)) continue;
      co_trc2(ctx, 3, TRC_RHPT, "rq_put_fanout", "New target REN %.8s", b.ren(i));
      len += 8;
      // The length already includes the name about to be added, so the record is refused before
      // the write. With 10 names stored and none added yet, the trace reports 11.
      if (addr_head + len > sizeof(rhdb_fanout)) return too_big(ctx, static_cast<uint16_t>(n + 1), len, sense);
      std::memcpy(buf + kFanNames + size_t{n} * 8, b.ren(i), 8);
      ++n;
    }
    // Nothing new for this server: the record is not written and nothing is counted, so if all
    // blocks end this way rq_put_addrs answers 32.
    if (n == stored) {
      co_trc2(ctx, 2, TRC_RHPT, "rq_put_fanout", "Duplicate block");
      co_log2(ctx, KVXRQ105E, nullptr, CO_MSG_LOG, nullptr, "%s", rr_text(b.data).c_str());
      return 0;
    }
    co_trc2(ctx, 3, TRC_RHPT, "rq_put_fanout", "New addresses added");
    store16le(buf + fan_blk_len, static_cast<uint16_t>(len));
    store16le(buf + kFanCount, n);
    // Counted apart from new records: an update makes the request count as having brought
    // something, but leaves the function's fan-out count alone.
    ++added->fanouts_updated;
  }
  co_trc2(ctx, 3, TRC_RHPT, "rq_put_fanout", "Put RHDB fanout record for server %s", rr_text(b.data).c_str());
  if (rc = db_put(ctx, DB_FAN, 0, &k, buf, sizeof(rhdb_fanout)); !accepted(rc)) return failed(ctx, rc, "db_put", 185);
  return 0;
}

// ---- the address blocks -------------------------------------------------------------------

uint16_t rq_put_addrs(CO_CTX ctx, QUEUE_ENTRY* e, bool origin_reset, Record& root, Record& fn, uint32_t* sense) {
  V_ADDRESS_HEAD head{};
  std::span<uint8_t> list = rq_addr_list(ctx, e, &head);
  std::vector<Block> blocks;
  // The whole list is checked before the first record is written, so a malformed one is refused at
  // once and not halfway through.
  if (list.empty() || !blocks_of(list, &blocks)) {
    co_trc2(ctx, 1, TRC_RHPT, "rq_put_addrs", "No address list is present for the request");
    co_log2(ctx, KVXRQ047W, nullptr, CO_MSG_LOG, nullptr, nullptr);
    *sense = kSenseNoAddresses;
    return RQ_RC_ERROR_REPORT;
  }
  const RGN_REN& local = rq_tws(ctx)->local_rr;
  Added added;
  for (const Block& b : blocks) {
    co_trc2(ctx, 3, TRC_RHPT, "rq_put_addrs", "Destination server rgn.ren is %s", rr_text(b.data).c_str());
    uint16_t rc = 0;
    // The RGN.REN at the start of the block decides: this server's own address leads to domain and
    // target records, any other to a fan-out record.
    if (std::memcmp(b.data, &local, sizeof local) != 0) {
      co_trc2(ctx, 3, TRC_RHPT, "rq_put_addrs", "Remote addresses - add fanout records");
      if ((rc = rq_put_fanout(ctx, e, list.data(), b, &added, sense)) != 0) return rc;
      continue;
    }
    co_trc2(ctx, 3, TRC_RHPT, "rq_put_addrs", "Local addresses - add server and target records");
    // rq_rem_put_funct sets this sense only for a new function, so a function already on file is
    // not refused here for its window.
    if (*sense == kSenseBadWindow) {
      for (uint16_t i = 0; i < b.n; ++i) {
        co_trc2(ctx, 2, TRC_RHPT, "rq_put_addrs", "reject request for ren %.8s", b.ren(i));
        char rr[16];
        std::memcpy(rr, &local, 8);
        std::memcpy(rr + 8, b.ren(i), 8);
        if ((rc = save_target_rgn_ren(ctx, rr, list.data())) != 0) return rc;
      }
      // Set after the loop because the first saved target clears the code.
      rhpt(ctx)->err_rpt_code = kSenseBadWindow;
    } else if (origin_reset) {
      // The handler gets the root and function records to change in memory; they are written later
      // by the callers. Result 35, also used when no handler is set, means that nothing was reset.
      // It becomes 0, and unless another block adds something the request ends with 32.
      rc = g_reset ? g_reset(ctx, e, root.data(), fn.data(), list.data(), b.data) : uint16_t{35};
      if (rc == 0) added.reset = true;
      if (rc == 35) rc = 0;
    } else {
      rc = rq_put_trgs_rem(ctx, e, list.data(), b, &added);
    }
    if (rc != 0) {
      co_trc2(ctx, 1, TRC_RHPT, "rq_put_addrs", "rq_put_trgs_rem/rq_expl_for_rst returned rc = %hx", rc);
      return rc;
    }
  }
  if (!added.any()) {
    co_trc2(ctx, 2, TRC_RHPT, "rq_put_addrs", "No records added/updated to RHDB");
    return RQ_RC_REFUSED;
  }
  using namespace rhdb_funct;
  // Counts go into the function record only now, in memory, after every block has succeeded.
  // Example: a new server with 3 targets and two new fan-out records gives 1 domain and 3 targets,
  // both also as waiting, and 2 fan-outs.
  bump(fn, domain_counts, RHDB_COUNT, added.servers);
  bump(fn, domain_counts, RHDB_WAITING, added.servers);
  bump(fn, target_counts, RHDB_COUNT, added.targets);
  bump(fn, target_counts, RHDB_WAITING, added.targets);
  store16le(&fn[fanout_count], static_cast<uint16_t>(load16le(&fn[fanout_count]) + added.fanouts));
  for (size_t i : {RHDB_COMPLETED, RHDB_COMPL_SUCC, RHDB_FAILED_W, RHDB_FAILED_E, RHDB_FAILED_S, RHDB_FAILED_C,
                   RHDB_DELETED})
    bump(fn, domain_counts, i, -added.reopened[i]);
  return 0;
}

// ---- the function -------------------------------------------------------------------------

uint16_t rq_rem_put_funct(CO_CTX ctx, QUEUE_ENTRY* e, Record& root, uint32_t* sense) {
  using namespace rhdb_funct;
  Record fn = keyed(ctx, DB_RQF, e->req_id, e->subreq_id);
  uint16_t rc = rq_rhdb::get(ctx, DB_RQF, fn);
  if (rc != 0 && rc != DBE_NOT_FOUND) return failed(ctx, rc, "db_get", 179);
  const bool new_fn = rc == DBE_NOT_FOUND;
  bool origin_reset = false, reopened = false;
  const uint16_t old = new_fn ? 0 : load16le(&fn[status]);
  if (new_fn) {
    if (fill_subreq(ctx, e, fn) != 0) {
      co_trc2(ctx, 1, TRC_RHPT, "rq_rem_put_funct", "Error from fill_subreq");
      *sense = kSenseBadWindow;
    }
  } else if (completed(old)) {
    // Decides whether a completed function is the same request again: the submit date and the SNA
    // sequence number must both agree. If they do, new targets reopen it; if not, the request
    // identifier was used anew and the reset handler takes over.
    const bool same = std::memcmp(&fn[submitted], &e->submitted.date, 4) == 0 &&
                      co::bytes::load32le(&fn[sna_seq_no]) == e->sna_seq_no;
    co_trc2(ctx, 2, TRC_RHPT, "rq_rem_put_funct",
            same ? "SNA correlator do match ... trying to explode" : "SNA correlator do NOT match ... origin reset");
    reopened = same;
    origin_reset = !same;
  } else {
    co_trc2(ctx, 2, TRC_RHPT, "rq_rem_put_funct", "function %.16s already in RHDB", e->subreq_id);
    // Keeps the higher of the two hop counts, compared as signed numbers.
    if (static_cast<int16_t>(e->hop_count) > static_cast<int16_t>(load16le(&fn[hop_count])))
      store16le(&fn[hop_count], e->hop_count);
  }
  // Taken before the blocks are worked through, since rq_put_addrs raises these counters in the
  // same record. The comparisons below depend on it.
  const uint16_t servers_before = count_at(fn, domain_counts, RHDB_COUNT);
  const uint16_t targets_before = count_at(fn, target_counts, RHDB_COUNT);
  rc = rq_put_addrs(ctx, e, origin_reset, root, fn, sense);
  // A completed function that brings nothing new is a duplicate.
  if (rc == RQ_RC_REFUSED && reopened) {
    co_trc2(ctx, 2, TRC_RHPT, "rq_rem_put_funct", "Duplicate request !!");
    return RQ_RC_DUPLICATE;
  }
  if (rc != 0) return rc;
  const uint16_t servers = count_at(fn, domain_counts, RHDB_COUNT), targets = count_at(fn, target_counts, RHDB_COUNT);
  if (reopened) {
    co_trc2(ctx, 2, TRC_RHPT, "rq_rem_put_funct", "special processing for old status completed");
    if (servers == servers_before && targets == targets_before) {
      co_trc2(ctx, 2, TRC_RHPT, "rq_rem_put_funct", "Duplicate request !!");
      return RQ_RC_DUPLICATE;
    }
    co_trc2(ctx, 2, TRC_RHPT, "rq_rem_put_funct", "some record added");
    store16le(&fn[status], RQ_SCHEDULING);
    // Takes the function out of the root's completed counters, mirroring what rq_put_trgs_rem
    // notes for a domain. A function in RQ_DELETED comes off three counters, one that ended with
    // an error off two, the second chosen by its error level.
    bump(root, rhdb_root::counts, RHDB_COMPLETED, -1);
    if (old == RQ_DELETED) {
      bump(root, rhdb_root::counts, RHDB_DELETED, -1);
      bump(root, rhdb_root::counts, RHDB_COMPL_SUCC, -1);
    } else {
      bump(root, rhdb_root::counts,
           old == RQ_COMPLETED_OK ? RHDB_COMPL_SUCC : rq_level_counter(load16le(&fn[error_level])), -1);
    }
    rq_upd_subreq_ufid(ctx, fn.data(), e, 1);
  } else if (origin_reset) {
    rq_upd_subreq_ufid(ctx, fn.data(), e, 1);
  } else {
    if (new_fn) {
      co_trc2(ctx, 2, TRC_RHPT, "rq_rem_put_funct", "setting status to WAIT_FOR_SCHED");
      store16le(&fn[status], RQ_WAIT_FOR_SCHED);
    } else if (old != RQ_WAIT_FOR_SCHED) {
      // A function that already left the waiting state gets RQ_SCHEDULING so that its new records
      // are scanned; one still waiting keeps its status.
      store16le(&fn[status], RQ_SCHEDULING);
    }
    rq_upd_subreq_ufid(ctx, fn.data(), e, new_fn ? 1 : 0);
    if ((rc = rq_save_qvector(ctx, e, rhpt(ctx)->entry_len, fn.data())) != 0) return rc;
    // The root counts a function under RHDB_COUNT only once it has servers or targets here; until
    // then it stands under subreq_fanout_count. Example: a new function with remote blocks only
    // adds 1 there. When its local block arrives later, that 1 is taken off and RHDB_COUNT rises
    // by 1. A new function with local targets goes straight into RHDB_COUNT.
    const bool had = servers_before != 0 || targets_before != 0, has = servers != 0 || targets != 0;
    if (new_fn && !has) bump(root, rhdb_root::subreq_fanout_count, 0, 1);
    if (!had && has) {
      bump(root, rhdb_root::counts, RHDB_COUNT, 1);
      if (load16le(&fn[status]) == RQ_WAIT_FOR_SCHED) bump(root, rhdb_root::counts, RHDB_WAITING, 1);
      if (!new_fn) bump(root, rhdb_root::subreq_fanout_count, 0, -1);
    }
  }
  // The function is written after its domains, targets and fan-outs, when its counts are final.
  // The root, changed above in memory only, is left to rq_rem_expl_req.
  if (rc = rq_rhdb::put(ctx, DB_RQF, fn); !accepted(rc)) return failed(ctx, rc, "db_put", 180);
  return 0;
}

// The target count of this server's block in the request's address list;
// -1 without one.
int local_block_targets(CO_CTX ctx, QUEUE_ENTRY* e) {
  // Counts the names in the block as sent, whether or not they could be filed, for comparison with
  // the list of targets not filed.
  std::vector<Block> blocks;
  if (!blocks_of(rq_addr_list(ctx, e, nullptr), &blocks)) return -1;
  for (const Block& b : blocks)
    if (std::memcmp(b.data, &rq_tws(ctx)->local_rr, sizeof(RGN_REN)) == 0) return b.n;
  return -1;
}

// The entry becomes its error report with `sense`, routed: 50, or 51 when
// it could not be routed and has left the ordered queue already.
uint16_t error_report(CO_CTX ctx, QUEUE_ENTRY* e, uint16_t recid, uint32_t sense) {
  co_trc2(ctx, 2, TRC_RHPT, "rq_rem_expl_req", "build report and route it");
  uint16_t size = 0, removed = 0;
  rq_q_entry_recsize(ctx, e, QE_MAX_LEN, &size);
  // Fills `removed` when the entry has left the ordered queue during routing. The caller must then
  // not expect the entry there, which is why the result changes to 51.
  rq_build_and_route(ctx, e, sense, recid, &size, &removed, 2, 1);
  return removed ? RQ_RC_DUPLICATE : RQ_RC_ERROR_REPORT;
}

}  // namespace

// Without a handler, a completed function that comes again under another correlator gets no local
// reset; its remote blocks are still fanned out.
void rq_set_reset_handler(RQ_RESET_FN fn) { g_reset = fn; }

// The order shared by the sort in rq_put_fanout and by search_ren_in_list; both must use it or
// stored names are missed. The comparison ends at a zero byte, so what follows one within the 8
// bytes does not matter.
int compare_ren(const char* a, const char* b) { return std::strncmp(a, b, V_ADDR_TARGET_LEN); }

// Binary search over names sorted by compare_ren. *index is set only on a hit. With 5 names it
// looks at position 2 first, then at 1 for a smaller name or at 4 for a greater one. An empty list
// gives false without being read.
bool search_ren_in_list(CO_CTX ctx, const char* name, const char* list, uint16_t count, uint16_t* index) {
  co_trc2(ctx, 3, TRC_RHPT, "search_ren_in_list", "looking for target %.8s", name);
  uint16_t lo = 0, hi = count;
  while (lo < hi) {
    const uint16_t mid = static_cast<uint16_t>(lo + (hi - lo) / 2);
    const int c = compare_ren(name, list + size_t{mid} * V_ADDR_TARGET_LEN);
    if (c == 0) {
      *index = mid;
      co_trc2(ctx, 3, TRC_RHPT, "search_ren_in_list", "found at position %hu", mid);
      return true;
    }
    if (c < 0) hi = mid;
    else lo = static_cast<uint16_t>(mid + 1);
  }
  return false;
}

// Appends the REN of a target to the task's list, which is laid out as an address list with a
// single block, that of this server. The region is only traced, as the block head already gives
// it. A full list still returns 0, so the request goes on; RQ_RC_FAILED comes only from a failed
// allocation.
uint16_t save_target_rgn_ren(CO_CTX ctx, const char* rr, const uint8_t* address_head) {
  RHPT_FIELDS* f = rhpt(ctx);
  co_trc2(ctx, 3, TRC_RHPT, "save_target_rgn_ren", "target rgn=%.8s, target ren=%.8s", rr, rr + 8);
  constexpr size_t kBlock = sizeof(V_ADDRESS_HEAD);
  constexpr size_t kCount = kBlock + offsetof(V_ADDR_STRUCT, count);
  if (!f->undefined_list) {
    co_trc2(ctx, 3, TRC_RHPT, "save_target_rgn_ren", "first call to save_target_rgn_ren");
    // A new list starts without a code from an earlier request, so callers set theirs after the
    // call.
    f->err_rpt_code = 0;
    f->undefined_list = static_cast<uint8_t*>(co_malloc(ctx, RQ_UNDEFINED_LIST_LEN, CO_TSKMEM, "VADDRSTR"));
    if (!f->undefined_list) {
      co_log2(ctx, KVXRQ009E, nullptr, CO_MSG_LOG, nullptr, "%s|%lu", "VADDRSTR",
              static_cast<unsigned long>(RQ_UNDEFINED_LIST_LEN));
      return RQ_RC_FAILED;
    }
    // The head is taken over from the request, so the list keeps its origin and report addresses;
    // its count is then set to the one block held here.
    std::memcpy(f->undefined_list, address_head, sizeof(V_ADDRESS_HEAD));
    store16le(f->undefined_list + offsetof(V_ADDRESS_HEAD, count), 1);
    std::memcpy(f->undefined_list + kBlock, &rq_tws(ctx)->local_rr, sizeof(RGN_REN));
  }
  const uint16_t n = load16le(f->undefined_list + kCount);
  if (n >= RQ_UNDEFINED_MAX) {
    co_trc2(ctx, 1, TRC_RHPT, "save_target_rgn_ren", "list of not defined targets full: %.8s left out", rr + 8);
    return 0;
  }
  std::memcpy(f->undefined_list + kBlock + sizeof(V_ADDR_STRUCT) + size_t{n} * 8, rr + 8, 8);
  store16le(f->undefined_list + kCount, static_cast<uint16_t>(n + 1));
  co_trc2(ctx, 3, TRC_RHPT, "save_target_rgn_ren", "number of not defined targets =%d", n + 1);
  return 0;
}

// Clearing the pointer is part of the work: save_target_rgn_ren takes a null pointer as the sign
// to start a new list. Calling this without a list does nothing.
void rq_free_undefined(CO_CTX ctx) {
  RHPT_FIELDS* f = rhpt(ctx);
  if (f->undefined_list) co_free_int(ctx, f->undefined_list, "rq_free_undefined");
  f->undefined_list = nullptr;
}

// Reads or prepares the root record, has rq_rem_put_funct merge the function and its blocks below
// it, then turns the result into the entry's fate: root written and 0, removal from the ordered
// queue, or an error report. The root goes last because the merge changes its counters in memory.
uint16_t rq_rem_expl_req(CO_CTX ctx, QUEUE_ENTRY* e, uint16_t recid) {
  CO_TRACE_FUNCTION(ctx);
  Record root = keyed(ctx, DB_RQR, e->req_id);
  uint16_t rc = rq_rhdb::get(ctx, DB_RQR, root);
  const bool new_root = rc == DBE_NOT_FOUND;
  // The server named in the request identifier cannot be resolved, so no key can be used for the
  // records, and the entry is answered with a report straight away.
  if (rc == DBE_BAD_TARGET) {
    co_log2(ctx, KVXRQ099E, nullptr, CO_MSG_LOG, nullptr, "%.64s", e->req_id.server);
    return co_trc_fn_.ret(error_report(ctx, e, recid, kSenseUndefined));
  }
  if (rc != 0 && !new_root) return co_trc_fn_.ret(failed(ctx, rc, "db_get", 178));
  if (new_root) {
    co_trc2(ctx, 2, TRC_RHPT, "rq_rem_expl_req", "inserting new record");
    using namespace rhdb_root;
    root = keyed(ctx, DB_RQR, e->req_id);
    // An entry with a subrequest identifier is one function of a plan, so the root is filed as a
    // plan; otherwise it takes the entry's own type.
    store16le(&root[type], e->subreq_id[0] != '\0' ? uint16_t{Q_EXECPLAN_REQ} : e->type);
    char object[256] = {};
    set_glob_dot(ctx, &e->dc_names, object, e->type, e->flags, nullptr);
    co::bytes::field_put(reinterpret_cast<char*>(&root[object_name]), 256, object);
    store32le(&root[request_flags], e->flags);
    // Copies the scheduling fields as one stretch of the entry's memory. The fields from
    // rhdb_sched::qe_offset on must therefore keep the same order and size in the entry and in the
    // root record.
    std::memcpy(&root[sched_block], reinterpret_cast<const uint8_t*>(e) + rhdb_sched::qe_offset, rhdb_sched::len);
    std::memcpy(&root[originator], e->originator, 64);
    store16le(&root[status], RQ_WAIT_FOR_SCHED);
    store16le(&root[pending_cmd], RQ_NO_PENDING_CMD);
    store16le(&root[plan_severity], 0xFFFF);
    store16le(&root[expl_local], e->original_reqid);
  } else {
    co_trc2(ctx, 2, TRC_RHPT, "rq_rem_expl_req", "record already in RHDB");
  }
  uint32_t sense = 0;
  rc = rq_rem_put_funct(ctx, e, root, &sense);
  co_trc2(ctx, 2, TRC_RHPT, "rq_rem_expl_req", "rq_rem_put_funct returned %hu, sense %4.4lx:%4.4lx", rc,
          static_cast<unsigned long>(sense >> 16), static_cast<unsigned long>(sense & 0xFFFF));
  // After a restart the tree the first run committed is found again: it is
  // this entry's, not a duplicate.
  if (rc == RQ_RC_REFUSED && rhpt(ctx)->recovery && !new_root) {
    co_trc2(ctx, 2, TRC_RHPT, "rq_rem_expl_req", "restart: the tree is there from the first run");
    rc = 0;
  }
  // Only a new root gets this far, since the test above has taken the others. With 3 targets in
  // the local block and 1 on the list, the numbers differ and the result becomes 0; with all 3 on
  // the list it stays 32.
  if (rc == RQ_RC_REFUSED && rhpt(ctx)->recovery && rhpt(ctx)->undefined_list) {
    const int n = local_block_targets(ctx, e);
    const uint16_t undefined = load16le(rhpt(ctx)->undefined_list + sizeof(V_ADDRESS_HEAD) + 16);
    if (n >= 0 && n != undefined) {
      co_trc2(ctx, 2, TRC_RHPT, "rq_rem_expl_req", "reset rc from rq_put_reqs");
      rc = 0;
    }
  }
  if (rc == RQ_RC_REFUSED || rc == RQ_RC_DUPLICATE) {
    // Refused and duplicate entries have no further work here, so they must leave the ordered
    // queue. An entry turned into its report takes the other way, through error_report.
    rq_rem_from_order(ctx, e, recid);
    return co_trc_fn_.ret(rc);
  }
  if (rc == RQ_RC_ERROR_REPORT) return co_trc_fn_.ret(error_report(ctx, e, recid, sense));
  if (rc != 0) {
    co_trc2(ctx, 1, TRC_RHPT, "rq_rem_expl_req", "Nothing to do for rc %hx", rc);
    return co_trc_fn_.ret(rc);
  }
  const uint16_t s = load16le(&root[rhdb_root::status]);
  // A new root already has its status from above. An older one that is past waiting returns to
  // RQ_SCHEDULING, as its function and domain do, so that the added work is found from the root
  // down.
  if (new_root) co_trc2(ctx, 2, TRC_RHPT, "rq_rem_expl_req", "setting status to WAIT_FOR_SCHED");
  else if (s != RQ_WAIT_FOR_SCHED) store16le(&root[rhdb_root::status], RQ_SCHEDULING);
  if (rc = rq_rhdb::put(ctx, DB_RQR, root); !accepted(rc)) return co_trc_fn_.ret(failed(ctx, rc, "db_put", 177));
  return co_trc_fn_.ret(0);
}

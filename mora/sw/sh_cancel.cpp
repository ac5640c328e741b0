// Cancel commands of the input queue (type 15): the request they name
// (req_id and function in the command's type data) is found on the work of
// their destination target or on the queue of their connection, and
//   - not yet started, with a connection: only the addresses the command
//     lists leave the request (partial cancel), and their report goes to the
//     request handler; every address listed: as without a connection;
//   - not yet started, without a connection: the request ends with its
//     failure report, sense X'081F0000' (full cancel);
//   - started (KVXSH272W, KVXSH273W) or not found (KVXSH094W, KVXSH271W):
//     nothing here.
// A command with a connection then goes on to the next server; any other is
// deleted.
//
// The command stays at the head of the input queue until then, so a stop
// anywhere is finished by the next start. Its status:
//   1 new --partial cancel, work queues filled--> 100 --> finished
//   1 new --full cancel begins--> 101 --> request failed --> deleted
// The partial cancel goes through two persistent work queues, each holding
// at most one record between its steps: "KVXSHCRQ" the reduced request,
// "KVXSHCRP" the report of the cancelled part. Before 100 is written a
// restart redoes the partial cancel, the work queues emptied first; with
// 100 only their records are moved on (the reduced request over the
// request's record in "KVXSHSCH", the report to "KVXRHIPT").
//
// Locks: the work-area lock for the search and the cancel, given back
// before the command is passed on or deleted.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/msg/sh.h"
#include "mora/co/trace.h"
#include "mora/co/vector.h"
#include "mora/sw/sh.h"
#include "mora/sw/sh_input.h"
#include "mora/sw/sh_sched2.h"
#include "mora/vl/kvxvl.h"

namespace {

// Both values are saved in the command's own record, so that a restart can tell how far the cancel
// got. In sh_cancel, kStCancelFull together with a request that is no longer found means the work
// was done, where a new command would log the request as not found.
constexpr uint16_t kStCancelPart = 100;
constexpr uint16_t kStCancelFull = 101;
constexpr uint32_t kSenseDeleted = 0x081F0000;
// The block count, a u16 at offset 80, is left out of the copied head because sh_put_addrs counts
// the blocks anew.
constexpr size_t kHeadLen = 80;  // the V_ADDRESS_LIST head before its block count
// A list handed to sh_get_addrs must have room for this many entries, as that method is not told
// the list's size.
constexpr size_t kMaxAddrs = 4096;

// Abort points of the cancel.
enum : uint32_t {
  kPtReportAdd = 1007,
  kPtCommandPart = 1008,
  kPtReqHead = 1009,
  kPtReqXfer = 1010,
  kPtReqDelete = 1022,
  kPtRptHead = 1023,
  kPtRptXfer = 1024,
  kPtStsRecord = 1025,
  kPtDiscard = 1043,
  kPtTooMany = 1044,
  kPtPastEnd = 1045,
  kPtRemoveShort = 1046,
  kPtRemoveLong = 1047,
  kPtTooLong = 1048,
  kPtStatus = 1049,
  kPtCommandFull = 1051,
  kPtOpenReq = 1052,
  kPtOpenRpt = 1053,
  kPtPurgeReq = 1054,
  kPtPurgeRpt = 1055,
  kPtReqAdd = 1056,
};

// The command's request id, function and their log inserts.
struct Named {
  // The id and function are used for comparing, the strings for log inserts.
  req_id id{};
  // One byte more than the 16 copied in, zeroed at the start, so the text is terminated even when
  // the field is full.
  char function[17] = {};
  std::string user, server;
};

// The type data starts with the req_id, and the 16 bytes of the function follow directly. Both are
// copied out, so the result does not depend on the command's buffer afterwards.
Named named_of(const QUEUE_ENTRY* cmd) {
  Named n;
  std::memcpy(&n.id, cmd->type_data, sizeof n.id);
  std::memcpy(n.function, cmd->type_data + sizeof n.id, 16);
  n.user = co::bytes::field_get(n.id.user, sizeof n.id.user);
  n.server = co::bytes::field_get(n.id.server, sizeof n.id.server);
  return n;
}

// Returns an owning copy, so a c_str() taken inside a log call stays valid until that statement
// ends.
std::string text(const char* field, size_t len) { return std::string(co::bytes::field_get(field, len)); }

// The request found: its record (in q_entry2), togen, record id, length,
// element and previous element.
struct Found {
  // Points at the shared buffer q_entry2, not at memory of its own: a later read into that buffer
  // replaces the request seen here.
  QUEUE_ENTRY* entry = nullptr;
  togen tg{};
  // prev is set for a match on the schedule list alone. It stays SW_NONE for the list's head, for
  // a target's current request and for a match on a connection's queue.
  uint16_t recid = SW_NONE, length = 0, elem = SW_NONE, prev = SW_NONE;
};

}  // namespace

// ---- finding the request --------------------------------------------------------------

uint16_t sh_check_reqid(CO_CTX ctx, const req_id* id, const char* function, QUEUE_ENTRY* buffer, togen* tg,
                        uint16_t recid, uint16_t* length) {
  // An element without a record cannot be compared, so it counts as no match.
  if (recid == SW_NONE) {
    co_trc2(ctx, 3, TRC_SH, "sh_check_reqid", "req_recid = MRX_RECID_UNDEF");
    return 0;
  }
  *length = SH_MAX_ENTRY;
  // length goes in as the buffer's capacity and comes back as the record's length. A failed read
  // is traced and reported as no match, so the caller's search goes on.
  if (uint16_t rc = co_getelt_secq(ctx, sh_tws(ctx)->sched_q, buffer, length, recid, tg); rc != 0) {
    co_trc2(ctx, 1, TRC_SH, "sh_check_reqid", "co_getelt_secq returned error %hd", rc);
    return 0;
  }
  return co_compare_reqid(ctx, &buffer->req_id, buffer->subreq_id, id, function) ? 1 : 0;
}

namespace {

// Compares in two steps: first the internal id held in the list element, then, if that agrees, the
// full id in the record, which costs a queue read. The read overwrites f->entry even when the
// second comparison fails, so the buffer means something only after a true result.
bool matches(CO_CTX ctx, uint16_t elem, const SR_REQID& want, const Named& n, Found* f) {
  const SR_LISTELT* e = sr_elem(sh_tws(ctx)->sched_ctl, elem);
  if (!sr_compare_reqid(ctx, &e->req_id, e->subreq_id, &want, n.function)) return false;
  if (!sh_check_reqid(ctx, &n.id, n.function, f->entry, &f->tg, e->recptr, &f->length)) return false;
  // Set after both comparisons have succeeded, so a failed candidate leaves no record id or
  // element behind.
  f->recid = e->recptr;
  f->elem = elem;
  return true;
}

// Searches the queue of one connection, through its three priority chains in turn, and stops at
// the first match. A connection without a queue is an ordinary "not found".
bool on_connection(CO_CTX ctx, const Named& n, const SR_REQID& want, const char* conn, Found* f) {
  SH_TWS* tws = sh_tws(ctx);
  co_trc2(ctx, 2, TRC_SH, "sh_find_req", "Look for request on connection %.16s", conn);
  SW_Q_ID id{};
  if (!sw_find_q(ctx, &tws->sw, conn, &id)) {
    co_trc2(ctx, 2, TRC_SH, "sh_find_req", "No STS queue for connection %.16s", conn);
    return false;
  }
  SW_QUEUE* q = sw_get_q_ptr(ctx, &tws->sw, &id);
  // The queue's id has just been found under the same lock, so a null pointer here means
  // inconsistent tables, not a missing request.
  if (!q) sh_log_and_abort(ctx, kPtStsRecord, 0);
  for (uint16_t p : {SW_PR_LOW, SW_PR_HIGH, SW_PR_MAX}) {
    co_trc2(ctx, 3, TRC_SH, "sh_find_req", "Scanning STS queue priority %hu", p);
    SW_CHN_ROOT* chain = &q->pri_chain[p];
    for (uint16_t e = sw_get_head(ctx, &tws->sw, chain); e != SW_NONE; e = sw_get_next(ctx, &tws->sw, chain, e)) {
      // Reports share these chains with requests and are passed over: a cancel applies to the
      // request itself.
      if (sr_elem(tws->sched_ctl, e)->flags & SR_REPORT) continue;
      if (matches(ctx, e, want, n, f)) {
        co_trc2(ctx, 2, TRC_SH, "sh_find_req", "Found match (on STS queue)");
        return true;
      }
    }
  }
  return false;
}

// Looks at the target's current request first, then walks the schedule list, which holds the
// elements of all targets. An unknown destination is "not found", not an error.
bool for_destination(CO_CTX ctx, const Named& n, const SR_REQID& want, const char* dest, Found* f) {
  SH_TWS* tws = sh_tws(ctx);
  co_trc2(ctx, 2, TRC_SH, "sh_find_req", "Look for request for destination %.64s", dest);
  uint16_t idx = 0;
  if (sh_find_tgt_idx(ctx, dest, &idx) != 0) {
    co_trc2(ctx, 2, TRC_SH, "sh_find_req", "Destination %.64s not found", dest);
    return false;
  }
  const TGT_CONFIG* t = sh_tgt(tws->tcf, idx);
  if (t->curr_req != SW_NONE && matches(ctx, t->curr_req, want, n, f)) {
    co_trc2(ctx, 2, TRC_SH, "sh_find_req", "Found match (current request)");
    return true;
  }
  uint16_t prev = SW_NONE;
  // The walk visits at most dim elements, so it ends even if the chain were circular. prev
  // advances in the loop header and so also after a continue: with the list 5, 9, 2 and a match at
  // 2, prev is 9 even if 9 belongs to another target.
  for (uint16_t e = tws->sched_ctl->head, k = 0; e != SW_NONE && k < tws->sched_ctl->dim;
       prev = e, e = sr_elem(tws->sched_ctl, e)->next, ++k) {
    // The target index is tested first, which spares the record read for elements of other
    // targets.
    if (sr_elem(tws->sched_ctl, e)->target_idx != idx || !matches(ctx, e, want, n, f)) continue;
    co_trc2(ctx, 2, TRC_SH, "sh_find_req", "Found match (on Schedule List)");
    f->prev = prev;
    return true;
  }
  return false;
}

// A connection takes precedence: when one is named and its queue lacks the request, the
// destination is not tried. With both names empty the result is "not found".
bool find_req(CO_CTX ctx, const Named& n, const char* dest, const char* conn, Found* f) {
  SR_REQID want{};
  sr_int_reqid(ctx, &n.id, &want);
  if (conn[0] != '\0') return on_connection(ctx, n, want, conn, f);
  if (dest[0] != '\0') return for_destination(ctx, n, want, dest, f);
  return false;
}

// The text goes into a shared work-area field, so call this just before the log call that uses it.
void type_text_of(CO_CTX ctx, const QUEUE_ENTRY* request) {
  vl_get_req_str(ctx, request->type, sh_tws(ctx)->req_type_text);
}

// Saves the status together with the whole entry under the same record id. A failed update aborts,
// because the following steps rely on the status being on the queue.
void rewrite_command(CO_CTX ctx, QUEUE_ENTRY* cmd, uint16_t recid, uint16_t length, uint16_t status, uint32_t point) {
  cmd->status = status;
  if (uint16_t rc = co_update_secq(ctx, sh_tws(ctx)->input_q, cmd, length, recid); rc != 0)
    sh_log_and_abort(ctx, point, rc);
}

}  // namespace

// ---- address lists ------------------------------------------------------------------

uint16_t sh_get_addrs(CO_CTX ctx, QUEUE_ENTRY* entry, uint16_t length, uint8_t* header, SH_ADDR* list,
                      uint16_t* count) {
  *count = 0;
  // Cleared first, so that the caller has a defined head even when the entry has no address list.
  if (header) std::memset(header, 0, kHeadLen);
  auto* v = static_cast<uint8_t*>(co_v_struc_ptr(ctx, entry, length, V_ADDRESS_LIST));
  if (!v) {
    co_trc2(ctx, 3, TRC_SH, "sh_get_addrs", "No V_ADDRESS_LIST vector");
    return 0;
  }
  if (header) std::memcpy(header, v, kHeadLen);
  const auto* end = reinterpret_cast<const uint8_t*>(entry) + length;
  const uint16_t blocks = co::bytes::load16le(v + kHeadLen);
  // Blocks vary in length: a fixed part with two names and a target count, then the targets. The
  // loop flattens them, so a block with 3 targets gives 3 entries that repeat its rgn and ren.
  const uint8_t* b = v + sizeof(V_ADDRESS_HEAD);
  for (uint16_t i = 0; i < blocks; ++i) {
    co_trc2(ctx, 3, TRC_SH, "sh_get_addrs", "Block %hu", i);
    // Checked before the count is read, since the block count comes from the entry and may promise
    // more than its length holds.
    if (b + sizeof(V_ADDR_STRUCT) > end) sh_log_and_abort(ctx, kPtPastEnd, static_cast<uint32_t>(b - v));
    const uint16_t n = co::bytes::load16le(b + offsetof(V_ADDR_STRUCT, count));
    const uint8_t* t = b + sizeof(V_ADDR_STRUCT);
    for (uint16_t k = 0; k < n; ++k, t += V_ADDR_TARGET_LEN) {
      if (t + V_ADDR_TARGET_LEN > end) sh_log_and_abort(ctx, kPtPastEnd, static_cast<uint32_t>(t - v));
      // Tested before the store: 4096 addresses are accepted, the next one aborts.
      if (*count == kMaxAddrs) sh_log_and_abort(ctx, kPtTooMany, kMaxAddrs + 1u);
      SH_ADDR& a = list[(*count)++];
      std::memcpy(a.rgn, b, 8);
      std::memcpy(a.ren, b + 8, 8);
      std::memcpy(a.target, t, 8);
    }
    // The next block starts where this one's targets end.
    b = t;
  }
  return 0;
}

namespace {

// Removes the entry's V_ADDRESS_LIST: what follows it moves up.
void remove_addresses(CO_CTX ctx, QUEUE_ENTRY* entry, uint16_t* length) {
  auto* v = static_cast<uint8_t*>(co_v_struc_ptr(ctx, entry, *length, V_ADDRESS_LIST));
  if (!v) return;
  co_trc2(ctx, 3, TRC_SH, "sh_put_addrs", "Remove existing V_ADDRESS_LIST vector");
  auto* base = reinterpret_cast<uint8_t*>(entry);
  // v points at the vector's data. The 4 bytes before it are the vector's type and its data
  // length, a u16 each, and have to go too.
  uint8_t* head = v - 4;
  // With v at offset 500 and a data length of 130, the vector begins at 496 and takes 134 bytes.
  // In an entry of 900 bytes, the 270 bytes from offset 630 on move to 496, and the length becomes
  // 766.
  const size_t size = 4 + size_t{co::bytes::load16le(v - 2)};
  if (size >= *length) sh_log_and_abort(ctx, kPtRemoveLong, static_cast<uint32_t>(size));
  if (head + size > base + *length) sh_log_and_abort(ctx, kPtRemoveShort, static_cast<uint32_t>(size));
  // Source and target can overlap, hence memmove. The closing vector moves up with the rest.
  std::memmove(head, head + size, static_cast<size_t>(base + *length - (head + size)));
  *length = static_cast<uint16_t>(*length - size);
}

}  // namespace

// Replaces the entry's address list by one built from the flat list and puts it at the end of the
// entry. Addresses with the same rgn and ren must be adjacent, as sh_sort_addrs leaves them, or
// they are spread over several blocks. length is updated to the new size.
void sh_put_addrs(CO_CTX ctx, QUEUE_ENTRY* entry, uint16_t* length, const uint8_t* header, const SH_ADDR* list,
                  uint16_t count) {
  remove_addresses(ctx, entry, length);
  std::vector<uint8_t> data(header, header + kHeadLen);
  // Extends the copied head by its zeroed remainder, which includes the block count filled in at
  // the end.
  data.resize(sizeof(V_ADDRESS_HEAD), 0);
  uint16_t blocks = 0;
  size_t count_at = 0;
  for (uint16_t i = 0; i < count; ++i) {
    // Compares 16 bytes from rgn on, so it relies on ren following rgn directly in SH_ADDR.
    const bool same = i > 0 && std::memcmp(list[i].rgn, list[i - 1].rgn, 16) == 0;
    if (!same) {
      co_trc2(ctx, 3, TRC_SH, "sh_put_addrs", "New block");
      ++blocks;
      // Kept as an index, not a pointer, because the later inserts may reallocate the vector.
      count_at = data.size() + 16;
      data.insert(data.end(), list[i].rgn, list[i].rgn + 16);
      data.insert(data.end(), 4, 0);
    }
    data.insert(data.end(), list[i].target, list[i].target + 8);
    // The count grows with each target added. The addresses (A,X,1), (A,X,2), (B,X,1) give two
    // blocks with the counts 2 and 1.
    co::bytes::store16le(&data[count_at], static_cast<uint16_t>(co::bytes::load16le(&data[count_at]) + 1));
  }
  co_trc2(ctx, 3, TRC_SH, "sh_put_addrs", "Fill in V_ADDR_STRUCT with %hu blocks", blocks);
  co::bytes::store16le(&data[kHeadLen], blocks);
  auto* end = static_cast<uint8_t*>(co_qend_ptr(ctx, entry, *length));
  // The new vector overwrites the old closing vector and writes another behind itself, so the
  // entry grows by the 4-byte vector header and the data: 300 bytes plus 120 of data make 424.
  const size_t grown = size_t{*length} + 4 + data.size();
  // Tested before anything is written: the entry must stay within SH_MAX_ENTRY and the data length
  // must fit its u16 field.
  if (!end || grown > SH_MAX_ENTRY || data.size() > 0xFFFF) sh_log_and_abort(ctx, kPtTooLong, static_cast<uint32_t>(grown));
  co::bytes::store16le(end, V_ADDRESS_LIST);
  co::bytes::store16le(end + 2, static_cast<uint16_t>(data.size()));
  std::memcpy(end + 4, data.data(), data.size());
  // Without a new closing vector, a search through the entry's vectors would run past its end.
  co::bytes::store16le(end + 4 + data.size(), V_LAST_VECTOR);
  co::bytes::store16le(end + 6 + data.size(), 0);
  *length = static_cast<uint16_t>(grown);
}

namespace {

// strncmp stops at a NUL, so bytes behind the end of a shorter name do not affect the order.
int compare8(const char* a, const char* b) { return std::strncmp(a, b, 8); }

// Ordering by rgn, ren and then target brings the addresses of one block together for
// sh_put_addrs. sh_cancel_addrs merges by this same order.
bool addr_less(const SH_ADDR& a, const SH_ADDR& b) {
  if (int c = compare8(a.rgn, b.rgn)) return c < 0;
  if (int c = compare8(a.ren, b.ren)) return c < 0;
  return compare8(a.target, b.target) < 0;
}

}  // namespace

void sh_sort_addrs(CO_CTX, SH_ADDR* list, uint16_t count) { std::sort(list, list + count, addr_less); }

// Splits the request's addresses by one merge pass over both sorted lists, in place. Afterwards
// req holds what remains and can what was really cancelled. With the request A, B, D and the
// command B, C, D, req becomes A, and can becomes B, D.
void sh_cancel_addrs(CO_CTX ctx, SH_ADDR* req, uint16_t* n_req, SH_ADDR* can, uint16_t* n_can) {
  co_trc2(ctx, 3, TRC_SH, "sh_cancel_addrs", "Sort request address list");
  sh_sort_addrs(ctx, req, *n_req);
  co_trc2(ctx, 3, TRC_SH, "sh_cancel_addrs", "Sort cancel address list");
  sh_sort_addrs(ctx, can, *n_can);
  uint16_t r = 0, c = 0, keep = 0, cancelled = 0;
  while (r < *n_req) {
    // keep never passes r, so the store cannot hit a request address that is still unread.
    if (c >= *n_can || addr_less(req[r], can[c])) {
      req[keep++] = req[r++];
    } else if (!addr_less(can[c], req[r])) {
      co_trc2(ctx, 3, TRC_SH, "sh_cancel_addrs", "request addr matches cancel addr");
      // cancelled never passes c, so at most the cancel address just matched is overwritten, not
      // one still to be compared.
      can[cancelled++] = req[r++];
      ++c;
    } else {
      // A cancel address the request lacks is dropped, which keeps it out of the report and out of
      // the count.
      ++c;
    }
  }
  *n_req = keep;
  *n_can = cancelled;
}

// ---- full and partial cancel ---------------------------------------------------------------

namespace {

// Fails the whole request. Called again for a command already at kStCancelFull, it skips the
// message and the status update and goes straight to the failing.
void cancel_full(CO_CTX ctx, QUEUE_ENTRY* cmd, uint16_t cmd_recid, uint16_t cmd_len, Found& f) {
  if (cmd->status != kStCancelFull) {
    co_reg_correl(ctx, &f.entry->req_id, f.entry->subreq_id, f.entry->destination, f.entry->category, nullptr);
    type_text_of(ctx, f.entry);
    co_log2(ctx, KVXSH034W, nullptr, CO_MSG_LOG, nullptr, "%s", sh_tws(ctx)->req_type_text);
    co_trc2(ctx, 2, TRC_SH, "sh_cancel_full", "Set cancel request status to ST_CANCEL_FULL");
    // Must be saved before the request is failed: if the request went first, a restart would take
    // the command for one whose request was never found.
    rewrite_command(ctx, cmd, cmd_recid, cmd_len, kStCancelFull, kPtCommandFull);
  }
  co_trc2(ctx, 2, TRC_SH, "sh_cancel_full", "Discard request and generate report");
  sh_sch_log_xfer(ctx, f.entry, f.length, &f.tg, f.elem, f.prev, nullptr, kSenseDeleted, f.recid);
}

// Holds both work queues open for the length of cancel_part and closes them on each of its return
// paths.
struct WorkQueues {
  CO_CTX ctx;
  CO_QUEUE_REC* req = nullptr;
  CO_QUEUE_REC* rpt = nullptr;
  WorkQueues(CO_CTX c) : ctx(c) {
    co_trc2(ctx, 2, TRC_SH, "sh_cancel_part", "Open cancel request work queue");
    if (uint16_t rc = co_open_secq(ctx, "KVXSHCRQ", &req, 11, 512, "FX"); rc != 0) sh_log_and_abort(ctx, kPtOpenReq, rc);
    if (uint16_t rc = co_open_secq(ctx, "KVXSHCRP", &rpt, 11, 512, "FX"); rc != 0) sh_log_and_abort(ctx, kPtOpenRpt, rc);
  }
  ~WorkQueues() {
    co_close_secq(ctx, req);
    co_close_secq(ctx, rpt);
  }
  // A copy would close the same queues a second time.
  WorkQueues(const WorkQueues&) = delete;
  WorkQueues& operator=(const WorkQueues&) = delete;
};

// Fills the work queues; 1 when every address was cancelled (a full
// cancel was done instead), 2 when none was.
int fill_work_queues(CO_CTX ctx, QUEUE_ENTRY* cmd, uint16_t cmd_recid, uint16_t cmd_len, Found& f,
                     WorkQueues& wq, const Named& n) {
  co_trc2(ctx, 2, TRC_SH, "sh_cancel_part", "Allocate address lists");
  // Allocated at full size, since sh_get_addrs checks against kMaxAddrs and not against the
  // vector.
  std::vector<SH_ADDR> req(kMaxAddrs), can(kMaxAddrs);
  uint8_t header[kHeadLen];
  uint16_t n_req = 0, n_can = 0;
  co_trc2(ctx, 3, TRC_SH, "sh_cancel_part", "Get cancel address list");
  // The command's head is not needed: the reduced request and the report both take the request's
  // head.
  sh_get_addrs(ctx, cmd, cmd_len, nullptr, can.data(), &n_can);
  co_trc2(ctx, 3, TRC_SH, "sh_cancel_part", "Get request address list");
  sh_get_addrs(ctx, f.entry, f.length, header, req.data(), &n_req);
  sh_cancel_addrs(ctx, req.data(), &n_req, can.data(), &n_can);
  // Tested before n_req, so a request without any addresses ends here and not in a full cancel.
  // The command keeps its status, and the result 2 lets it be passed on.
  if (n_can == 0) {
    co_trc2(ctx, 2, TRC_SH, "sh_cancel_part", "No targets cancelled");
    co_log2(ctx, KVXSH278W, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%lu|%hu|%s|%s", n.user.c_str(), n.server.c_str(),
            static_cast<unsigned long>(n.id.seq_no), n.id.recursion_no, n.function,
            text(cmd->connection, sizeof cmd->connection).c_str());
    return 2;
  }
  if (n_req == 0) {
    co_trc2(ctx, 2, TRC_SH, "sh_cancel_part", "All targets cancelled - do complete cancel");
    cancel_full(ctx, cmd, cmd_recid, cmd_len, f);
    return 1;
  }
  co_reg_correl(ctx, &f.entry->req_id, f.entry->subreq_id, f.entry->destination, f.entry->category, nullptr);
  type_text_of(ctx, f.entry);
  co_log2(ctx, KVXSH274W, nullptr, CO_MSG_LOG, nullptr, "%s|%hu", sh_tws(ctx)->req_type_text, n_can);
  // A run that stopped before the status was saved may have left records. finish_part takes the
  // head of each queue and would otherwise pick up the old one.
  if (uint16_t rc = co_purge_secq(ctx, wq.req); rc != 0) sh_log_and_abort(ctx, kPtPurgeReq, rc);
  if (uint16_t rc = co_purge_secq(ctx, wq.rpt); rc != 0) sh_log_and_abort(ctx, kPtPurgeRpt, rc);
  co_trc2(ctx, 3, TRC_SH, "sh_cancel_part", "Update request address list");
  uint16_t len = f.length;
  // Changes the request in its buffer, not on the schedule queue. That record stays whole until
  // finish_part.
  sh_put_addrs(ctx, f.entry, &len, header, req.data(), n_req);
  if (uint16_t rc = co_put_secq(ctx, wq.req, f.entry, len, nullptr, nullptr); rc != 0)
    sh_log_and_abort(ctx, kPtReqAdd, rc);
  co_trc2(ctx, 3, TRC_SH, "sh_cancel_part", "Build report");
  // The report is built in the buffer that held the reduced request, so that request has to be on
  // its work queue by now. For any result but 1 no report is stored, and finish_part accepts the
  // empty queue.
  if (sh_bad_report(ctx, f.entry, nullptr, &f.tg, kSenseDeleted, 1) == 1) {
    f.entry->status = ST_FOR_RH;
    co_trc2(ctx, 3, TRC_SH, "sh_cancel_part", "Update report address list");
    // Replaces the remaining addresses by the cancelled ones, so the report covers just those.
    sh_put_addrs(ctx, f.entry, &len, header, can.data(), n_can);
    if (uint16_t rc = co_put_secq(ctx, wq.rpt, f.entry, len, nullptr, nullptr); rc != 0)
      sh_log_and_abort(ctx, kPtReportAdd, rc);
  }
  co_trc2(ctx, 2, TRC_SH, "sh_cancel_part", "Set cancel request status to ST_CANCEL_PART");
  // The turning point: from here on a restart no longer compares addresses but moves on what the
  // work queues hold. It may be written only after both are filled.
  rewrite_command(ctx, cmd, cmd_recid, cmd_len, kStCancelPart, kPtCommandPart);
  return 0;
}

// Moves what the work queues hold on: the reduced request over the
// request's record, the report to the request handler.
void finish_part(CO_CTX ctx, Found& f, WorkQueues& wq) {
  SH_TWS* tws = sh_tws(ctx);
  // The same buffer as f.entry: from here on the found request's contents are gone, and of f just
  // the element index is used.
  auto* e2 = reinterpret_cast<QUEUE_ENTRY*>(tws->q_entry2);
  uint16_t len = SH_MAX_ENTRY, id = 0;
  togen tg{};
  uint16_t rc = co_geth_secq(ctx, wq.req, e2, &len, &id, &tg, 0);
  // An empty queue is expected when an earlier run had already moved the record on before it
  // stopped.
  if (rc != 0 && rc != CO_RC_SECQ_EMPTY) sh_log_and_abort(ctx, kPtReqHead, rc);
  if (rc == 0) {
    co_trc2(ctx, 2, TRC_SH, "sh_cancel_part", "Transfer original request to partially cancelled request");
    SR_LISTELT* e = sr_elem(tws->sched_ctl, f.elem);
    uint16_t rec = e->recptr;
    togen stamp{};
    stamp.token = e->togen_token;
    stamp.gen = e->togen_gen;
    // Record id and stamp are passed by address and copied back into the element below, so that
    // the list refers to the record as it is after the transfer.
    if ((rc = co_xfer_secq(ctx, tws->sched_q, tws->sched_q, e2, len, &rec, &stamp)) != 0)
      sh_log_and_abort(ctx, kPtReqXfer, rc);
    e->recptr = rec;
    e->togen_token = stamp.token;
    e->togen_gen = stamp.gen;
    co_trc2(ctx, 2, TRC_SH, "sh_cancel_part", "Discard request on cancel request work queue");
    // Deleted after the transfer: a stop between the two leaves the record here, and the next run
    // repeats the transfer with the same contents.
    if ((rc = co_delelt_secq(ctx, wq.req, id)) != 0) sh_log_and_abort(ctx, kPtReqDelete, rc);
  }
  // The previous read left its record's length here, so the capacity has to be set again.
  len = SH_MAX_ENTRY;
  rc = co_geth_secq(ctx, wq.rpt, e2, &len, &id, &tg, 0);
  if (rc != 0 && rc != CO_RC_SECQ_EMPTY) sh_log_and_abort(ctx, kPtRptHead, rc);
  if (rc == 0) {
    co_trc2(ctx, 2, TRC_SH, "sh_cancel_part", "Transfer report to RH Input Queue");
    if ((rc = co_xfer_secq(ctx, wq.rpt, tws->rh_input_q, e2, len, &id, nullptr)) != 0)
      sh_log_and_abort(ctx, kPtRptXfer, rc);
  }
}

// 1 when a full cancel was done instead.
int cancel_part(CO_CTX ctx, QUEUE_ENTRY* cmd, uint16_t cmd_recid, uint16_t cmd_len, Found& f, const Named& n) {
  WorkQueues wq(ctx);
  if (cmd->status != kStCancelPart) {
    const int filled = fill_work_queues(ctx, cmd, cmd_recid, cmd_len, f, wq, n);
    // Both non-zero results skip finish_part, but they differ for the caller: after a full cancel
    // (1) the command is deleted, with nothing cancelled (2) it is passed on.
    if (filled != 0) return filled == 1 ? 1 : 0;
  }
  finish_part(ctx, f, wq);
  return 0;
}

}  // namespace

void sh_cancel(CO_CTX ctx, QUEUE_ENTRY* cmd, uint16_t recid, uint16_t length) {
  CO_TRACE_FUNCTION(ctx);
  SH_TWS* tws = sh_tws(ctx);
  const Named n = named_of(cmd);
  const std::string dest = text(cmd->destination, sizeof cmd->destination);
  const std::string conn = text(cmd->connection, sizeof cmd->connection);
  bool pass_on = false;
  co_trc2(ctx, 2, TRC_SH, "sh_cancel", "Getting SW lock");
  // Without the lock nothing is touched, and the command stays on the input queue.
  if (sw_lock(ctx, &tws->sw) != 0) return;
  Found f;
  // cmd must lie in another buffer: the search and finish_part overwrite this one, while cmd is
  // still rewritten and passed on later.
  f.entry = reinterpret_cast<QUEUE_ENTRY*>(tws->q_entry2);
  const char* where = conn.empty() ? dest.c_str() : conn.c_str();
  if (find_req(ctx, n, dest.c_str(), conn.c_str(), &f)) {
    if (sr_elem(tws->sched_ctl, f.elem)->flags & SR_STARTED) {
      co_trc2(ctx, 2, TRC_SH, "sh_cancel", "Request already started");
      type_text_of(ctx, f.entry);
      co_log2(ctx, conn.empty() ? KVXSH272W : KVXSH273W, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%s|%lu|%hu|%s|%s",
              tws->req_type_text, n.user.c_str(), n.server.c_str(), static_cast<unsigned long>(n.id.seq_no),
              n.id.recursion_no, n.function, where);
      pass_on = true;
    } else if (cmd->status == ST_WAIT && !conn.empty()) {
      co_trc2(ctx, 2, TRC_SH, "sh_cancel", "Partial cancel");
      // When every address was listed, cancel_part has done a full cancel, and the command goes no
      // further although it names a connection.
      pass_on = cancel_part(ctx, cmd, recid, length, f, n) == 0;
    } else if (cmd->status == ST_WAIT || cmd->status == kStCancelFull) {
      co_trc2(ctx, 2, TRC_SH, "sh_cancel", "Full cancel");
      // Also reached on a restart by a command with a connection whose addresses were all
      // cancelled. pass_on stays false, as in the first run.
      cancel_full(ctx, cmd, recid, length, f);
    } else if (cmd->status == kStCancelPart) {
      co_trc2(ctx, 2, TRC_SH, "sh_cancel", "Partial cancel already started");
      pass_on = cancel_part(ctx, cmd, recid, length, f, n) == 0;
    } else {
      // A status outside the known ones gives no hint of how far the cancel got, so nothing is
      // guessed.
      sh_log_and_abort(ctx, kPtStatus, cmd->status);
    }
  } else if (cmd->status == kStCancelFull) {
    // The earlier run failed the request but stopped before deleting the command. That deletion is
    // all that is left, and no "not found" message is logged.
    co_trc2(ctx, 2, TRC_SH, "sh_cancel", "Request already cancelled");
  } else {
    co_trc2(ctx, 2, TRC_SH, "sh_cancel", "Request not found");
    co_log2(ctx, conn.empty() ? KVXSH094W : KVXSH271W, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%lu|%hu|%s|%s",
            n.user.c_str(), n.server.c_str(), static_cast<unsigned long>(n.id.seq_no), n.id.recursion_no, n.function,
            where);
    pass_on = true;
  }
  sw_unlock(ctx, &tws->sw);
  if (pass_on && !conn.empty()) {
    co_trc2(ctx, 2, TRC_SH, "sh_cancel", "Send cancel request over connection %.16s", conn.c_str());
    togen tg{};
    // The command's record is handed over here, so the deletion below must not run for it.
    return sh_queue_to_send(ctx, cmd, &tg, recid, length);
  }
  co_trc2(ctx, 2, TRC_SH, "sh_cancel", "Discard cancel request");
  // Comes last, because the command's record is what makes a restart finish the cancel.
  if (uint16_t rc = co_delelt_secq(ctx, tws->input_q, recid); rc != 0) sh_log_and_abort(ctx, kPtDiscard, rc);
}

// Release-1 blocks that carry a queue entry: 'SR' (a client submits a
// request for itself), 'RR' (an agent receives its next work) and 'PR' (an
// agent reports), and the release-1.0 fix-ups around them. The entry's
// translation is rbh_trans_queue_entry's (backlevel_qentry.cpp).
//
//   'SR' 28 action  32 entry; the current block's length is 6282, the
//        answer's the client's
//   'RR' (4096 bytes) 28 time-out  32 token  36 generation  40 entry length
//        44 entry (at most 4052 bytes)
//   'PR' (at most 4096 bytes) 28 entry (a report); current length = entry
//        length + 28
//
// Release 1.0 entries of 'PR' and 'RR' have no 16-byte user field at entry
// offset 1588: the fix-ups put it into a 'PR' request and take it out of
// the 'PR' and 'RR' answers; a release-1.0 'SR' only gains 16 in its length.
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/rb.h"
#include "mora/co/msg/rb_backlevel.h"
#include "mora/co/qentry.h"
#include "mora/co/trace.h"
#include "mora/rh/rh_backlevel.h"
#include "mora/rh/rh_request.h"

namespace {

constexpr uint16_t kFailed = 0xFFFF;
constexpr uint16_t kAnswer1 = 4096;
constexpr uint16_t kSrCurrentLen = 6282;
constexpr size_t kUserField = 16;
constexpr size_t kEntry11Fixed = 1608, kEntryFixed = QE_EMPTY_LEN;
constexpr size_t kType11 = 52, kUnsolicited11 = 48, kDest11 = 124;

// The entry inside a block, from `at` to the block's end.
rh::Block entry_of(const rh::Block& b, size_t at) {
  return rh::Block(static_cast<std::byte*>(b.data()) + std::min(at, b.size()), b.size() - std::min(at, b.size()));
}

size_t entry_length(size_t fixed, uint16_t vector_length) { return vector_length > 4 ? fixed + vector_length : fixed; }

// A cleared work area, or null after the trace.
struct Work {
  Work(CO_CTX ctx, uint32_t size, const char* tag) : mem(ctx, size, tag), block(mem.get(), mem.get() ? size : 0) {}
  co::TaskMemory mem;
  rh::Block block;
};

// Translates the entry of the client's block (at `at`) into a current one:
// 0 and its length, or the rc.
uint16_t entry_in(CO_CTX ctx, RBH_CLIENT_BLOCK& client, size_t at, uint16_t code, Work& work, size_t* length) {
  if (!work.mem.get()) return kFailed;
  rh::Block r11 = entry_of(client.in, at);
  uint16_t vlen = 0;
  if (int rc = rbh_trans_queue_entry(ctx, work.block, r11, code, 0, &vlen); rc != 0) {
    co_trc2(ctx, 2, TRC_RB, "rbh_trans_queue_entry", "Error during queue entry translation");
    return kFailed;
  }
  *length = std::min<size_t>(entry_length(kEntryFixed, vlen), work.block.size());
  return 0;
}

// Translates the current block's entry (at `at`) into a release 1.1 one:
// the translation's rc and its length.
int entry_out(CO_CTX ctx, rh::Block& current, size_t at, uint16_t code, Work& work, size_t* length) {
  if (!work.mem.get()) return kFailed;
  rh::Block cur = entry_of(current, at);
  uint16_t vlen = 0;
  const int rc = rbh_trans_queue_entry(ctx, cur, work.block, code, 1, &vlen);
  *length = std::min<size_t>(entry_length(kEntry11Fixed, vlen), work.block.size());
  return rc;
}

// Moves `n` bytes of the block from `from` to `to` through task memory:
// 0, or 0x3016 (logged) without it.
uint16_t move_bytes(CO_CTX ctx, rh::Block& b, size_t from, size_t to, size_t n, size_t clear_at, size_t clear_len) {
  co::TaskMemory save(ctx, static_cast<uint32_t>(std::max<size_t>(n, 1)), "RB Trans");
  if (!save.get()) {
    co_log2(ctx, KVXRB102E, nullptr, CO_MSG_LOG, nullptr, "%u", static_cast<unsigned>(n));
    return RB_RC_NO_MEMORY;
  }
  rh::Block s(save.get(), n);
  rh::copy(s, 0, b, from, n);
  b.clear(clear_at, clear_len);
  rh::copy(b, to, s, 0, n);
  return 0;
}

}  // namespace

uint16_t rbh_trans_sched_req(CO_CTX ctx, RBH_CLIENT_BLOCK& client, rh::Block& current, uint16_t direction) {
  CO_TRACE_FUNCTION(ctx);
  if (direction == RBH_IN) {
    rh::copy(current, 0, client.in, 0, RB_COMMON_LEN);
    current.put16(RB_SR_ACTION, client.in.u16(RB_SR_ACTION));
    current.put16(RB_OFF_LENGTH, kSrCurrentLen);
    const uint16_t type = client.in.u16(RB_SR_ENTRY + kType11);
    if (type == QE_TYPE_FETCH || type == Q_RET_INV_REQ || type == Q_DELETE_REQ) {
      co_trc2(ctx, 2, TRC_RB, __func__, "A send, rtrv, inv or del cmd required but not supported");
      return co_trc_fn_.ret(RB_RC_NOT_BUILT);
    }
    const std::string target = rh::session_target(ctx);
    const std::string destination = client.in.text(RB_SR_ENTRY + kDest11, 64);
    if (destination != target) {
      co_trc2(ctx, 2, TRC_RB, __func__, "An old client cannot require a CM function for others");
      co_log2(ctx, KVXRB168E, nullptr, CO_MSG_LOG, nullptr, "%s|%s", target.c_str(), destination.c_str());
      return co_trc_fn_.ret(RB_RC_NOT_BUILT);
    }
    constexpr uint32_t kWork = 29664;
    Work work(ctx, kWork, "qentry");
    size_t length = 0;
    if (uint16_t rc = entry_in(ctx, client, RB_SR_ENTRY, RB_SCHED_REQUEST, work, &length); rc != 0)
      return co_trc_fn_.ret(rc);
    // A user interface's entry carries its target list only: it fits.
    rh::copy(current, RB_SR_ENTRY, work.block, 0, length);
    return co_trc_fn_.ret(0);
  }
  const uint16_t sent = static_cast<uint16_t>(client.in.size());
  client.out.clear(0, sent);
  rh::copy(client.out, 0, current, 0, RB_COMMON_LEN);
  client.out.put16(RB_SR_ACTION, current.u16(RB_SR_ACTION));
  client.out.put16(RB_OFF_LENGTH, sent);
  Work work(ctx, 4064, "qentry");
  size_t length = 0;
  if (entry_out(ctx, current, RB_SR_ENTRY, RB_SCHED_REQUEST, work, &length) != 0) {
    co_trc2(ctx, 2, TRC_RB, __func__, "Error on queue entry translation");
    return co_trc_fn_.ret(kFailed);
  }
  rh::copy(client.out, RB_SR_ENTRY, work.block, 0, length);
  return co_trc_fn_.ret(0);
}

uint16_t rbh_trans_rcv_request(CO_CTX ctx, RBH_CLIENT_BLOCK& client, rh::Block& current, uint16_t direction) {
  CO_TRACE_FUNCTION(ctx);
  if (direction == RBH_IN) {
    rh::copy(current, 0, client.in, 0, RB_COMMON_LEN);
    current.put32(RB_RR_TIMEOUT, client.in.u32(RB_RR_TIMEOUT));
    current.put16(RB_OFF_LENGTH, 29696);
    return co_trc_fn_.ret(0);
  }
  rh::Block a(client.out.data(), kAnswer1);
  a.clear(0, kAnswer1);
  rh::copy(a, 0, current, 0, RB_COMMON_LEN);
  a.put16(RB_OFF_LENGTH, kAnswer1);
  rh::copy(a, RB_RR_TIMEOUT, current, RB_RR_TIMEOUT, 12);
  if (current.u16(RB_RR_TOGEN) == 0 && current.u32(RB_RR_TOGEN + 4) == 0) {
    co_trc2(ctx, 3, TRC_RB, __func__, "queue entry not found");
    a.put16(RB_RR_ENTRY_LEN, kAnswer1);
    return co_trc_fn_.ret(0);
  }
  Work work(ctx, 4052, "qentry11");
  size_t length = 0;
  // The handed-out entry as long as the answer says.
  rh::Block whole(current.data(), std::min<size_t>(current.size(), RB_RR_ENTRY + current.u16(RB_RR_ENTRY_LEN)));
  const rh::Block cur = entry_of(whole, RB_RR_ENTRY);
  int rc = entry_out(ctx, whole, RB_RR_ENTRY, RB_RCV_REQUEST, work, &length);
  if (rc == RBH_QE_REFUSED) {
    co_trc2(ctx, 2, TRC_RB, __func__, "the request miss of the specific part");
    rc = 0;
  }
  if (rc != 0) return co_trc_fn_.ret(static_cast<uint16_t>(rc));
  if (cur.u32(offsetof(QUEUE_ENTRY, flags)) & 0x3C0) {
    co_trc2(ctx, 3, TRC_RB, __func__, "the request is a not cataloged one");
    work.block.put16(kType11, Q_ANY_TYPE);
  }
  rh::copy(a, RB_RR_ENTRY, work.block, 0, length);
  a.put16(RB_RR_ENTRY_LEN, static_cast<uint16_t>(length));
  return co_trc_fn_.ret(0);
}

uint16_t rbh_trans_put_cm_report(CO_CTX ctx, RBH_CLIENT_BLOCK& client, rh::Block& current, uint16_t direction) {
  CO_TRACE_FUNCTION(ctx);
  if (direction == RBH_IN) {
    rh::copy(current, 0, client.in, 0, RB_COMMON_LEN);
    constexpr uint32_t kWork = 29668;
    Work work(ctx, kWork, "qentry");
    size_t length = 0;
    if (uint16_t rc = entry_in(ctx, client, RB_PR_ENTRY, RB_PUT_CM_REPORT, work, &length); rc != 0)
      return co_trc_fn_.ret(rc);
    rh::copy(current, RB_PR_ENTRY, work.block, 0, length);
    current.put16(RB_OFF_LENGTH, static_cast<uint16_t>(std::min(RB_PR_ENTRY + length, current.size())));
    return co_trc_fn_.ret(0);
  }
  rh::Block a(client.out.data(), kAnswer1);
  a.clear(0, kAnswer1);
  rh::copy(a, 0, current, 0, RB_COMMON_LEN);
  Work work(ctx, 4068, "qentry_11");
  size_t length = 0;
  if (entry_out(ctx, current, RB_PR_ENTRY, RB_PUT_CM_REPORT, work, &length) != 0) {
    co_trc2(ctx, 2, TRC_RB, __func__, "Error on queue entry translation");
    return co_trc_fn_.ret(kFailed);
  }
  length = std::min(length, kAnswer1 - RB_PR_ENTRY);
  rh::copy(a, RB_PR_ENTRY, work.block, 0, length);
  const uint16_t total = static_cast<uint16_t>(RB_PR_ENTRY + length);
  a.put16(RB_OFF_LENGTH, total);
  if (total < a.u16(RB_OFF_SEND_LENGTH)) {
    co_trc2(ctx, 3, TRC_RB, __func__, "resync the send_length to length");
    a.put16(RB_OFF_SEND_LENGTH, total);
  }
  return co_trc_fn_.ret(0);
}

uint16_t rbh_trans_sr_in(CO_CTX ctx, RBH_CLIENT_BLOCK& client, uint16_t direction) {
  CO_TRACE_FUNCTION(ctx);
  if (direction != RBH_IN) return co_trc_fn_.ret(0);
  const uint16_t length = client.out.u16(RB_OFF_LENGTH);
  if (length + kUserField > RB_STUB_BUFFER) return co_trc_fn_.ret(RB_RC_SHORT_BLOCK);
  client.out.put16(RB_OFF_LENGTH, static_cast<uint16_t>(length + kUserField));
  const uint16_t type = client.out.u16(RB_SR_ENTRY + kType11);
  if (type == Q_INSTALL_REQ) client.out.put16(1510, 255);       // the install data's extend_jfs
  if (type == Q_UNINSTALL_REQ) client.out.put16(1034, 16);      // the force field
  return co_trc_fn_.ret(0);
}

uint16_t rbh_trans_pr_in(CO_CTX ctx, RBH_CLIENT_BLOCK& client, uint16_t direction) {
  CO_TRACE_FUNCTION(ctx);
  constexpr size_t kUser = RB_PR_ENTRY + 1588, kAfter = kUser + kUserField;
  if (direction != RBH_IN) return co_trc_fn_.ret(0);
  const uint16_t length = client.out.u16(RB_OFF_LENGTH);
  if (length + kUserField > RB_STUB_BUFFER) return co_trc_fn_.ret(RB_RC_SHORT_BLOCK);
  const size_t n = length > kUser ? length - kUser : 0;
  if (uint16_t rc = move_bytes(ctx, client.out, kUser, kAfter, n, kUser, 20); rc != 0) return co_trc_fn_.ret(rc);
  client.out.put16(RB_OFF_LENGTH, static_cast<uint16_t>(length + kUserField));
  if (client.out.u16(RB_PR_ENTRY + kType11) == Q_INSTALL_RPT && client.out.u16(RB_PR_ENTRY + kUnsolicited11) != 0)
    client.out.put16(RB_PR_ENTRY + 1464, 24);
  return co_trc_fn_.ret(0);
}

uint16_t rbh_trans_rr_out(CO_CTX ctx, RBH_CLIENT_BLOCK& client, uint16_t direction) {
  CO_TRACE_FUNCTION(ctx);
  constexpr size_t kUser = RB_RR_ENTRY + 1588, kAfter = kUser + kUserField;
  if (direction != RBH_OUT) return co_trc_fn_.ret(0);
  rh::Block a(client.out.data(), kAnswer1);
  const uint16_t length = a.u16(RB_RR_ENTRY_LEN);
  if (length < 1604) return co_trc_fn_.ret(0);
  // Never past the 4096-byte answer.
  const size_t n = std::min<size_t>(length - 1604, kAnswer1 - kAfter);
  if (uint16_t rc = move_bytes(ctx, a, kAfter, kUser, n, kUser, 20); rc != 0) return co_trc_fn_.ret(rc);
  a.clear(kUser + n, kAnswer1 - std::min<size_t>(kAnswer1, kUser + n));
  a.put16(RB_RR_ENTRY_LEN, static_cast<uint16_t>(length - kUserField));
  return co_trc_fn_.ret(0);
}

uint16_t rbh_trans_pr_out(CO_CTX ctx, RBH_CLIENT_BLOCK& client, uint16_t direction) {
  CO_TRACE_FUNCTION(ctx);
  constexpr size_t kUser = RB_PR_ENTRY + 1588, kAfter = kUser + kUserField;
  if (direction != RBH_OUT) return co_trc_fn_.ret(0);
  const uint16_t length = client.out.u16(RB_OFF_LENGTH);
  if (length < kAfter) return co_trc_fn_.ret(0);
  const size_t n = length - kAfter;
  if (uint16_t rc = move_bytes(ctx, client.out, kAfter, kUser, n, kUser, length - kUser); rc != 0)
    return co_trc_fn_.ret(rc);
  client.out.put16(RB_OFF_LENGTH, static_cast<uint16_t>(length - kUserField));
  return co_trc_fn_.ret(0);
}

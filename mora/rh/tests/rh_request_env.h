// Helpers of the request functions' tests: 'SR' blocks built byte by byte
// as a client builds them, the records of a queue read back, and the
// request handler's state ('running', the ordered list's count) set as its
// main program would.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "mora/co/qentry.h"
#include "mora/co/secq.h"
#include "mora/co/vector.h"
#include "mora/rh/rh_request.h"
#include "mora/rh/tests/rh_testenv.h"
#include "mora/rq/rq.h"

namespace rh_test {

// An 'SR' block: the entry's fixed part (request id empty, no window, no
// file names), a target list (vector 10) when `targets` is not empty, then
// the end marker.
inline Bytes sr_block(uint32_t handle, uint16_t type, uint16_t action, const std::vector<std::string>& targets) {
  const size_t vec = targets.empty() ? 0 : 4 + 4 + 64 * targets.size();
  Bytes b = block(RB_SCHED_REQUEST, static_cast<uint16_t>(RB_SR_ENTRY + QE_EMPTY_LEN + vec), handle);
  bytes::store16le(b.data() + RB_SR_ACTION, action);
  uint8_t* e = b.data() + RB_SR_ENTRY;
  bytes::store16le(e + offsetof(QUEUE_ENTRY, type), type);
  std::memset(e + 180, 0xFF, 4);  // no not-before time
  bytes::store16le(e + 184, CO_NO_YEAR);
  std::memset(e + 188, 0xFF, 4);
  bytes::store32le(e + 628, QE_NO_UFID);
  bytes::store32le(e + 640, QE_NO_UFID);
  for (size_t kind : {1510u, 1598u, 1676u}) bytes::store16le(e + kind, DC_NAME_NONE);
  size_t at = QE_FIXED_LEN;
  if (!targets.empty()) {
    bytes::store16le(e + at, V_TARGET_LIST);
    bytes::store16le(e + at + 2, static_cast<uint16_t>(4 + 64 * targets.size()));
    bytes::store16le(e + at + 4, static_cast<uint16_t>(targets.size()));
    for (size_t i = 0; i < targets.size(); ++i) put_text(b, RB_SR_ENTRY + at + 8 + 64 * i, 64, targets[i]);
    at += vec;
  }
  bytes::store16le(e + at, V_LAST_VECTOR);
  return b;
}

// The entry of an 'SR' block as a structure (copied out).
inline QUEUE_ENTRY entry_of(const Bytes& b) {
  QUEUE_ENTRY e;
  std::memcpy(&e, b.data() + RB_SR_ENTRY, sizeof e);
  return e;
}

// Every record of a queue, head first. A task reads it that has not opened
// the queue already (a second open in one task is refused).
inline std::vector<Bytes> queue_records(CO_CTX ctx, const char* name, const char* mode = "F ") {
  std::vector<Bytes> out;
  CO_QUEUE_REC* q = nullptr;
  if (co_open_secq(ctx, name, &q, 10, 512, mode) != 0) return out;
  uint16_t recid = SECQ_START;
  for (;;) {
    Bytes rec(65535);
    uint16_t len = static_cast<uint16_t>(rec.size());
    if (co_getnxt_secq(ctx, q, rec.data(), &len, &recid, nullptr) != 0) break;
    rec.resize(len);
    out.push_back(rec);
  }
  co_close_secq(ctx, q);
  return out;
}

inline QUEUE_ENTRY record_entry(const Bytes& rec) {
  QUEUE_ENTRY e;
  std::memcpy(&e, rec.data(), sizeof e);
  return e;
}

// The request handler main's view in the ordered list: running or not, and
// how many elements are in use.
inline void rh_state(CO_CTX ctx, bool running, uint16_t count = 0) {
  auto* list = static_cast<ORD_CTL*>(co_croca(ctx, 15));
  list->running = running ? 1 : 0;
  list->count = count;
}

}  // namespace rh_test

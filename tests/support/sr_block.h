// The 'SR' block built byte by byte as a client builds it, shared by the
// request functions' tests (through mora/rh/tests/rh_request_env.h) and the
// test driver kvxtsr; nothing here depends on GoogleTest.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "mora/co/qentry.h"
#include "mora/co/vector.h"
#include "mora/rh/rh_request.h"
#include "tests/support/rb_blocks.h"

namespace rb_blocks {

// An 'SR' block: the entry's fixed part (request id empty, no window, no
// file names), a target list (vector 10) when `targets` is not empty, then
// the end marker.
inline Bytes sr_block(uint32_t handle, uint16_t type, uint16_t action, const std::vector<std::string>& targets) {
  const size_t vec = targets.empty() ? 0 : 4 + 4 + RB_SR_NAME_LEN * targets.size();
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
    for (size_t i = 0; i < targets.size(); ++i)
      put_text(b, RB_SR_NAMES + RB_SR_NAME_LEN * i, RB_SR_NAME_LEN, targets[i]);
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

}  // namespace rb_blocks

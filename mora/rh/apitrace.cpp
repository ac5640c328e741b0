// The API trace of a session: one trace line per request and response, and
// one record (message KVXRB001I) with a hexadecimal dump of the block in the
// API trace file `kvxapi`.
//
// No password, clear or stored, reaches either: the dump is made of a copy
// of the block in which every secret field of its function code is cleared.
// The secret fields are kept per code; a function whose block carries
// passwords registers its fields (rbh_trace_mask) when the library loads;
// one whose secrets move with the piece of a record that the block carries
// registers a function that clears them in the copy (rbh_trace_mask_fn).
// The caller's block is never changed. A back-level client's block is laid
// out as its release lays it out (the session's RB-API version and level,
// or the 'ON' block's own version): a function whose secrets lie elsewhere
// in a back-level layout registers a rule for that layout, which then
// replaces the current layout's rules of its code. The dump covers the
// block as far as its length field goes, which the remote entry keeps
// within the buffer the block arrived in.
//
// Trace line (level 2, component RB):
//   "<name> <Request |Response> Handle=<handle> Length=<length>, rc=<rc>"
// KVXRB001I inserts: name|direction|handle|length|send length|rc
// (the rc of a request is traced as 0).
#include <mutex>
#include <string>
#include <vector>

#include "mora/co/log.h"
#include "mora/co/msg/rb.h"
#include "mora/co/trace.h"
#include "mora/rh/rh_int.h"

namespace {

struct Rule {
  uint16_t code;
  RBH_SECRET_FIELD field;
};
struct FnRule {
  uint16_t code;
  rh::RBH_MASK_FN fn;
  uint8_t layout;
};

std::mutex& rules_mutex() {
  static std::mutex m;
  return m;
}

std::vector<Rule>& rules() {
  static std::vector<Rule> r = {
      {RB_START_API, {RB_ON_USER_PWD, RB_ON_USER_PWD_LEN}},
      {RB_START_API, {RB_ON_TARGET_PWD, RB_ON_TARGET_PWD_LEN}},
      {RB_CHECK_PWD, {RB_PW_USER_PWD, RB_PW_FIELD_LEN}},
      {RB_CHECK_PWD, {RB_PW_TARGET_PWD, RB_PW_FIELD_LEN}},
  };
  return r;
}

std::vector<FnRule>& fn_rules() {
  static std::vector<FnRule> r;
  return r;
}

// The layout a block of the task's session is in.
uint8_t layout_of(CO_CTX ctx, const rh::Block& b) {
  uint32_t version = 0, level = 0;
  if (b.code() == RB_START_API) {
    version = b.u32(RB_ON_VERSION);
    level = 2;
  } else if (const RBH_CONN* conn = rbh_conn(ctx)) {
    version = conn->api_version;
    level = conn->api_level;
  } else {
    return RBH_LAYOUT_CURRENT;
  }
  if (version < 2) return RBH_LAYOUT_RELEASE1;
  return level < 2 ? RBH_LAYOUT_RELEASE31 : RBH_LAYOUT_CURRENT;
}

// The block with its secret fields cleared.
std::string masked_copy(CO_CTX ctx, const rh::Block& b, uint16_t direction) {
  std::string copy = b.raw(0, b.size());
  rh::Block c(copy.data(), copy.size());
  const uint16_t code = b.code();
  const uint8_t layout = layout_of(ctx, b);
  std::lock_guard lock(rules_mutex());
  for (const Rule& r : rules())
    if (r.code == code) c.clear(r.field.offset, r.field.length);
  bool own = false;
  for (const FnRule& r : fn_rules()) own |= r.code == code && r.layout == layout;
  const uint8_t use = own ? layout : RBH_LAYOUT_CURRENT;
  for (const FnRule& r : fn_rules())
    if (r.code == code && r.layout == use) r.fn(ctx, c, direction);
  return copy;
}

}  // namespace

void rbh_trace_mask(uint16_t code, RBH_SECRET_FIELD field) {
  std::lock_guard lock(rules_mutex());
  rules().push_back({code, field});
}

void rbh_trace_mask_fn(uint16_t code, rh::RBH_MASK_FN fn, uint8_t layout) {
  std::lock_guard lock(rules_mutex());
  fn_rules().push_back({code, fn, layout});
}

uint16_t rbh_trace(CO_CTX ctx, const void* block, uint16_t direction) {
  CO_TRACE_FUNCTION(ctx);
  const rh::Block b(const_cast<void*>(block));
  const char* name = rh::function_name(b.code());
  const char* dir = direction == RBH_TRACE_REQUEST ? "Request " : "Response";
  const long handle = static_cast<long>(b.u32(RB_OFF_HANDLE));
  const int length = static_cast<int>(b.size());
  const uint16_t rc = direction == RBH_TRACE_REQUEST ? 0 : b.u16(RB_OFF_RC);
  co_trc2(ctx, 2, TRC_RB, "rbh_trace", "%s %s Handle=%ld Length=%d, rc=%hx", name, dir, handle, length, rc);
  const std::string copy = masked_copy(ctx, b, direction);
  const CO_API_BLOCK dump{copy.data(), copy.size()};
  co_log2(ctx, KVXRB001I, nullptr, CO_MSG_API, &dump, "%s|%s|%ld|%d|%d|%hx", name, dir, handle, length,
          static_cast<int>(b.u16(RB_OFF_SEND_LENGTH)), rc);
  return co_trc_fn_.ret(0);
}

// The remote entry of the request-block API server: the connection server
// calls rb_api_stub for every block that a client on another machine sends,
// in the task that serves the connection, and sends the block back as the
// answer from the same buffer (at least RB_STUB_BUFFER bytes).
//
// The client's RB-API version and level choose the block's road, anew for
// every block (from the 'ON' block itself, later from the session):
//
//   'ON' version >= 2, or version >= 2 and level >= 2   rb_api_h, unchanged
//   version 1, level 0 or 101                            rb_api_10
//   version 1, level 1                                   rb_api_11
//   version 2 or 3, level 0 or 1 (not 'ON')              rb_api_31
//   version 1 with another level; version 0 or >= 4     0xFFFF
//
// Every block that comes this way is a remote client's: a connection handle
// of 0 (which a local client sends) would make the session local, with this
// workstation's target, no LAN check and no password for the administrator.
// The field is given a remote mark while the block is served; the client
// gets its own value back.
#include "mora/co/task.h"
#include "mora/co/trace.h"
#include "mora/rh/rh_backlevel.h"

namespace {

// The connection handle a block of a remote client is served with when it
// sent 0.
constexpr uint32_t kRemoteMark = 0xFFFFFFFF;
constexpr uint16_t kBadRelease = 0xFFFF;

enum class Road { current, r10, r11, r31, bad_version, bad_level };

Road road_of(uint16_t code, uint32_t version, uint32_t level) {
  const bool translate = code == RB_START_API ? version < 2 : version < 2 || level < 2;
  if (!translate) return Road::current;
  if (version == 1) {
    if (level == 0 || level == 101) return Road::r10;
    return level == 1 ? Road::r11 : Road::bad_level;
  }
  return version == 2 || version == 3 ? Road::r31 : Road::bad_version;
}

uint16_t refuse(CO_CTX ctx, rh::Block& b, uint16_t rc, const char* why) {
  co_trc2(ctx, 2, TRC_RB, "rb_api_stub", "%s", why);
  b.put16(RB_OFF_RC, rc);
  return rc;
}

uint16_t serve(CO_CTX ctx, void* block, rh::Block& b) {
  const uint16_t code = b.code();
  uint32_t version = b.u32(RB_ON_VERSION);
  uint32_t level = b.u32(RB_ON_LEVEL);
  if (code != RB_START_API) {
    const RBH_CONN* conn = rbh_conn(ctx);
    if (!conn) return refuse(ctx, b, RB_XPORT_FAIL, "Lost RB-API connection");
    version = conn->api_version;
    level = conn->api_level;
  }
  switch (road_of(code, version, level)) {
    case Road::current: return rb_api_h(ctx, block);
    case Road::r10: return rb_api_10(ctx, block);
    case Road::r11: return rb_api_11(ctx, block);
    case Road::r31: return rb_api_31(ctx, block);
    case Road::bad_level: return refuse(ctx, b, kBadRelease, "The level is not a valid one");
    case Road::bad_version: break;
  }
  return refuse(ctx, b, kBadRelease, "The version is not a valid one");
}

}  // namespace

void rh_ver_reg(CO_CTX ctx) { co_reg_version(ctx, 8, "May  5 1997", "10:22:24"); }

uint16_t rb_api_stub(CO_CTX ctx, void* block) {
  CO_TRACE_FUNCTION(ctx);
  rh::Block b(block, RB_STUB_BUFFER);
  if (b.code() == rb_code('I', 'A')) return co_trc_fn_.ret(0);
  const uint16_t length = b.u16(RB_OFF_LENGTH);
  // The handlers read a block as far as its length field says.
  if (length > RB_STUB_BUFFER) return co_trc_fn_.ret(refuse(ctx, b, RB_RC_SHORT_BLOCK, "Block longer than its buffer"));
  if (length < RB_COMMON_LEN) return co_trc_fn_.ret(RB_RC_SHORT_BLOCK);

  const uint32_t conn_handle = b.u32(RB_OFF_CONN_HANDLE);
  if (conn_handle == 0) b.put32(RB_OFF_CONN_HANDLE, kRemoteMark);
  const uint16_t rc = serve(ctx, block, b);
  b.put32(RB_OFF_CONN_HANDLE, conn_handle);
  return co_trc_fn_.ret(rc);
}

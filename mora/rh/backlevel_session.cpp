// Release-1 session, catalog, file and log blocks ('ON', 'AC', 'QC', 'LC',
// 'PF', 'LM') to and from their current layouts, for clients of releases
// 1.0 and 1.1. Each translator serves both directions and cannot fail.
//
// 'ON' of release 1: the first 240 bytes of the current block (target,
// server, user, user password, LAN address, authorization, client kind, OS,
// type, max targets, version, level); the current block is 324 bytes longer
// and has no target password, session key or plan authorization.
#include "mora/co/trace.h"
#include "mora/rh/rh_backlevel.h"

namespace {

constexpr size_t kOnRelease1 = 240;
constexpr uint16_t kOnGrowth = RB_START_API_LEN - kOnRelease1;

void copy_header(rh::Block& to, const rh::Block& from) { rh::copy(to, 0, from, 0, RB_COMMON_LEN); }

}  // namespace

uint16_t rbh_trans_start_api(CO_CTX ctx, RBH_CLIENT_BLOCK& client, rh::Block& current, uint16_t direction) {
  CO_TRACE_FUNCTION(ctx);
  if (direction == RBH_IN) {
    rh::copy(current, 0, client.in, 0, kOnRelease1);
    current.put16(RB_OFF_LENGTH, static_cast<uint16_t>(client.in.u16(RB_OFF_LENGTH) + kOnGrowth));
    const rh::Block& c = client.in;
    co_trc2(ctx, 2, TRC_RB, __func__, "target %s server %s user %s LAN %s auth %x kind %hu os %hu type %hu max %hu "
            "version %u level %u", c.text(RB_ON_TARGET, 64).c_str(), c.text(RB_ON_SERVER, 64).c_str(),
            c.text(RB_ON_USER, 16).c_str(), c.text(188, 32).c_str(), c.u32(RB_ON_AUTH), c.u16(RB_ON_CLIENT_KIND),
            c.u16(RB_ON_TARGET_OS), c.u16(RB_ON_TARGET_TYPE), c.u16(RB_ON_MAX_TARGETS), c.u32(RB_ON_VERSION),
            c.u32(RB_ON_LEVEL));
    return co_trc_fn_.ret(0);
  }
  client.out.clear(0, client.in.size());
  copy_header(client.out, current);
  rh::copy(client.out, RB_COMMON_LEN, current, RB_COMMON_LEN, kOnRelease1 - RB_COMMON_LEN);
  client.out.put16(RB_OFF_LENGTH, static_cast<uint16_t>(current.u16(RB_OFF_LENGTH) - kOnGrowth));
  return co_trc_fn_.ret(0);
}

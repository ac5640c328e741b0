// Destinations of a scheduler entry: one target added to the entry's
// V_ADDRESS_LIST (rq_fill_dest), and the targets of a further entry of the
// same server merged into the first address block (rq_add_to_block).
//
// V_ADDRESS_LIST data: the 84-byte head, then address blocks {server RGN
// char[8], REN char[8], u16 target count, u16 pad, 8-byte target RENs}.
// The first block grows in place: the bytes behind it (further blocks,
// further vectors, the end marker) move up. Limits: 32764 bytes of vector
// data, QE_MAX_LEN bytes of entry; nothing changes when either would pass.
#include <cstring>

#include "mora/co/log.h"
#include "mora/co/msg/db31.h"
#include "mora/co/msg/rq.h"
#include "mora/co/trace.h"
#include "mora/co/vector.h"
#include "mora/db/db_trgtab.h"
#include "mora/rhpt/rhpt_int.h"

namespace {

constexpr size_t kMaxAddressData = 32764;

bool same_name8(const char* a, const char* b) { return std::strncmp(a, b, 8) == 0; }

}  // namespace

uint16_t rq_fill_dest(CO_CTX ctx, QUEUE_ENTRY* e, const char* target_name, const char* server_name,
                      const char* origin_name, const char* source_dsu) {
  CO_TRACE_FUNCTION(ctx);
  RGN_REN target{}, server{}, origin{};
  bool ok = rq_target_rr(ctx, target_name, &target);
  if (ok && !rq_target_rr(ctx, origin_name, &origin) && !server_name) {
    // An origin that is not defined here must at least be an RGN.REN.
    char origin_text[65] = {};
    std::memcpy(origin_text, origin_name, strnlen(origin_name, 64));
    ok = rq_target_to_rgn_ren(ctx, origin.rgn, origin.ren, origin_text) == 0;
  }
  if (ok && !server_name) server = target;
  else if (ok && std::strncmp(server_name, rq_tws(ctx)->local_server, 64) == 0) server = rq_tws(ctx)->local_rr;
  else if (ok) ok = rq_target_rr(ctx, server_name, &server);
  if (!ok) {
    co_trc2(ctx, 1, TRC_RHPT, "rq_fill_dest", "Failed db_get() routine for target config entry, rc=%hx",
            static_cast<uint16_t>(DBE_NOT_FOUND));
    co_log2(ctx, KVXRQ018E, nullptr, CO_MSG_LOG, nullptr, "%hx|%s|%d", static_cast<uint16_t>(DBE_NOT_FOUND),
            "db_get", 71);
    return co_trc_fn_.ret(RQ_RC_FAILED);
  }
  if (co_v_struc_ptr(ctx, e, QE_MAX_LEN, V_ADDRESS_LIST))
    return co_trc_fn_.ret(rq_add_to_block(ctx, e, QE_MAX_LEN, reinterpret_cast<const uint8_t*>(&server), 1,
                                          target.ren));
  char target_ren[9] = {};
  std::memcpy(target_ren, target.ren, sizeof target.ren);
  if (uint16_t rc = rq_add_addrlist(ctx, e, QE_MAX_LEN, target_ren, reinterpret_cast<const char*>(&server),
                                    source_dsu);
      rc != 0) {
    co_log2(ctx, KVXRQ101E, nullptr, CO_MSG_LOG, nullptr, "%hx", rc);
    return co_trc_fn_.ret(RQ_RC_FAILED);
  }
  return co_trc_fn_.ret(0);
}

uint16_t rq_add_to_block(CO_CTX ctx, QUEUE_ENTRY* held, uint32_t held_cap, const uint8_t* first_block,
                         uint16_t n_targets, const char* targets) {
  CO_TRACE_FUNCTION(ctx);
  auto* data = static_cast<uint8_t*>(co_v_struc_ptr(ctx, held, held_cap, V_ADDRESS_LIST));
  if (!data) {
    co_trc2(ctx, 2, TRC_RHPT, "rq_add_to_block", "entry has no V_ADDRESS_LIST: nothing added");
    return co_trc_fn_.ret(0);
  }
  const uint16_t vlen = rhpt_int::load16le(data - 2);
  if (vlen < sizeof(V_ADDRESS_HEAD) + sizeof(V_ADDR_STRUCT)) return co_trc_fn_.ret(44);
  uint8_t* block = data + sizeof(V_ADDRESS_HEAD);
  const auto* server = reinterpret_cast<const char*>(first_block);
  if (!same_name8(reinterpret_cast<const char*>(block), server) ||
      !same_name8(reinterpret_cast<const char*>(block) + 8, server + 8)) {
    co_trc2(ctx, 2, TRC_RHPT, "rq_add_to_block", "different servers");
    return co_trc_fn_.ret(44);
  }
  const uint16_t n_held = rhpt_int::load16le(block + offsetof(V_ADDR_STRUCT, count));
  const size_t block_end = sizeof(V_ADDRESS_HEAD) + sizeof(V_ADDR_STRUCT) + size_t{n_held} * V_ADDR_TARGET_LEN;
  const size_t grow = size_t{n_targets} * V_ADDR_TARGET_LEN;
  uint16_t size = 0;
  rq_q_entry_recsize(ctx, held, held_cap, &size);
  if (block_end > vlen || vlen + grow > kMaxAddressData || size + grow > QE_MAX_LEN || size + grow > held_cap) {
    co_trc2(ctx, 2, TRC_RHPT, "rq_add_to_block", "merging address blocks would cause overflow");
    return co_trc_fn_.ret(45);
  }
  auto* base = reinterpret_cast<uint8_t*>(held);
  uint8_t* at = data + block_end;
  std::memmove(at + grow, at, static_cast<size_t>(base + size - at));
  std::memcpy(at, targets, grow);
  rhpt_int::store16le(data - 2, static_cast<uint16_t>(vlen + grow));
  rhpt_int::store16le(block + offsetof(V_ADDR_STRUCT, count), static_cast<uint16_t>(n_held + n_targets));
  return co_trc_fn_.ret(0);
}

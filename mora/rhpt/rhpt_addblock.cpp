// Merging the targets of a subrequest's next entry into the first address
// block of the entry held for the same next server (first version; later
// work replaces this module whole). The block grows in place: the bytes
// behind it (further blocks, further vectors, the end marker) move up.
#include <cstring>

#include "mora/co/trace.h"
#include "mora/co/vector.h"
#include "mora/rhpt/rhpt_int.h"

namespace {
constexpr size_t kMaxAddressData = 32764;
}

uint16_t rq_add_to_block(CO_CTX ctx, QUEUE_ENTRY* held, uint32_t held_cap, const uint8_t* first_block,
                         uint16_t n_targets, const char* targets) {
  CO_TRACE_FUNCTION(ctx);
  auto* data = static_cast<uint8_t*>(co_v_struc_ptr(ctx, held, held_cap, V_ADDRESS_LIST));
  if (!data) return co_trc_fn_.ret(0);
  const uint16_t vlen = rhpt_int::load16le(data - 2);
  if (vlen < sizeof(V_ADDRESS_HEAD) + sizeof(V_ADDR_STRUCT)) return co_trc_fn_.ret(44);
  uint8_t* block = data + sizeof(V_ADDRESS_HEAD);
  if (std::memcmp(block, first_block, sizeof(RGN_REN)) != 0) return co_trc_fn_.ret(44);
  const uint16_t n_held = rhpt_int::load16le(block + offsetof(V_ADDR_STRUCT, count));
  const size_t block_end = sizeof(V_ADDRESS_HEAD) + sizeof(V_ADDR_STRUCT) + size_t{n_held} * V_ADDR_TARGET_LEN;
  const size_t grow = size_t{n_targets} * V_ADDR_TARGET_LEN;
  uint16_t size = 0;
  rq_q_entry_recsize(ctx, held, held_cap, &size);
  if (block_end > vlen || vlen + grow > kMaxAddressData || size + grow > QE_MAX_LEN || size + grow > held_cap)
    return co_trc_fn_.ret(45);
  auto* base = reinterpret_cast<uint8_t*>(held);
  uint8_t* at = data + block_end;
  std::memmove(at + grow, at, static_cast<size_t>(base + size - at));
  std::memcpy(at, targets, grow);
  rhpt_int::store16le(data - 2, static_cast<uint16_t>(vlen + grow));
  rhpt_int::store16le(block + offsetof(V_ADDR_STRUCT, count), static_cast<uint16_t>(n_held + n_targets));
  return co_trc_fn_.ret(0);
}

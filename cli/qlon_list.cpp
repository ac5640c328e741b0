// The pieces the listing commands share (see qlon_list.h).
//
// An 'LS' list lives on the server between requests: list flags 1 open it,
// 2 ask for the next chunk, and it ends with the answer that carries
// RB_NO_MORE or with a request of flags 4 (the close). The walk never
// leaves a list open: it stops only on a failed exchange (the server
// releases a list on any failure), on RB_NO_MORE, or after the close.
#include "cli/qlon_list.h"

#include <string>

#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/msg/cl.h"
#include "mora/co/trace.h"
#include "mora/rb/rb_api.h"
#include "mora/rh/rh_lists.h"
#include "mora/uc/kvxuc.h"

namespace {

namespace bytes = co::bytes;

constexpr uint16_t kFirst = 1, kNext = 2, kClose = 4;
constexpr uint16_t kRcNoRight = 132;

}  // namespace

uint16_t clim_send(CO_CTX ctx, uint8_t* block) {
  issue_rbapi(ctx, block);
  const auto rc = static_cast<uint16_t>(tws_of(ctx)->LAST_RBAPI_RC);
  return rc == 0 ? 0 : handle_rbapi_rc(ctx, rc, nullptr);
}

uint16_t clim_check_rights(CO_CTX ctx, uint32_t mask, const char* command_word) {
  if ((tws_of(ctx)->server_flags & mask) != 0) return 0;
  co_log2(ctx, KVXCL246E, nullptr, CO_MSG_STDERR, nullptr, "%.16s|%s", tcb_user_id(ctx), command_word);
  return CLIM_ERROR(ctx, kRcNoRight);
}

void clim_show(CO_CTX ctx, uint16_t msg_number, std::initializer_list<std::string_view> inserts) {
  std::string joined;
  bool first = true;
  for (std::string_view insert : inserts) {
    if (!first) joined += '|';
    joined += insert;
    first = false;
  }
  if (inserts.size() == 0)
    co_log2_notest(ctx, msg_number, nullptr, CO_MSG_STDOUT, nullptr, nullptr);
  else
    co_log2_notest(ctx, msg_number, nullptr, CO_MSG_STDOUT, nullptr, "%s", joined.c_str());
}

uint16_t clim_list_walk(CO_CTX ctx, uint8_t* block, uint16_t type, uint16_t chunk, uint16_t entry_len,
                        const ClimListStep& step) {
  const uint16_t block_len = bytes::load16le(block + RB_OFF_LENGTH);
  const uint16_t room = block_len > RB_LS_ENTRIES ? static_cast<uint16_t>((block_len - RB_LS_ENTRIES) / entry_len) : 0;
  uint16_t flags = kFirst;
  for (;;) {
    bytes::store16le(block + RB_OFF_LIST_FLAGS, flags);
    bytes::store16le(block + RB_LS_COUNT, chunk);
    bytes::store16le(block + RB_LS_TYPE, type);
    bytes::store16le(block + RB_LS_ENTRY_LEN, entry_len);
    issue_rbapi(ctx, block);
    const auto rc = static_cast<uint16_t>(tws_of(ctx)->LAST_RBAPI_RC);
    if (rc != 0 && rc != RB_NO_MORE) return handle_rbapi_rc(ctx, rc, nullptr);
    // The count is the server's: one that runs past the block is a damaged
    // answer, refused before any entry is read.
    const uint16_t n = bytes::load16le(block + RB_LS_COUNT);
    if (n > room) {
      CL_TRC(ctx, 1, "clim_list_walk", "The answer's %u entries of %u bytes run past the block", n, entry_len);
      return handle_rbapi_rc(ctx, RB_RC_SHORT_BLOCK, nullptr);
    }
    for (uint16_t i = 0; i < n; ++i) {
      if (step(block + RB_LS_ENTRIES + static_cast<size_t>(i) * entry_len) != UC_ERR_STOP) continue;
      if (rc == RB_NO_MORE) return 0;
      bytes::store16le(block + RB_OFF_LIST_FLAGS, kClose);
      bytes::store16le(block + RB_LS_COUNT, 0);
      return clim_send(ctx, block);
    }
    if (rc == RB_NO_MORE) return 0;
    flags = kNext;
  }
}

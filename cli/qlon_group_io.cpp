// Group records read and written in pieces (layout and invariants in
// qlon_group.h), and the end of a group walk's step.
//
// A group's member count comes from the server: it is checked against the
// kind's limit before the record is sized from it, so that a corrupt count
// can never make a read run past the working record.
#include <algorithm>
#include <cstring>

#include "cli/qlon_group.h"
#include "cli/qlon_resolve.h"
#include "mora/co/bytes.h"
#include "mora/co/reader.h"
#include "mora/co/trace.h"
#include "mora/rb/rb_api.h"

namespace {

namespace bytes = co::bytes;

constexpr uint16_t kBlockLen = 29696;
constexpr uint16_t kReadPiece = 29648, kWritePiece = 29652;
constexpr uint16_t kProbeAround = RB_QE_DATA + 3;

}  // namespace

uint16_t ClimGroupRecord::count() const { return bytes::load16le(data() + kGroupCountOff); }

void ClimGroupRecord::set_count(uint16_t n) { bytes::store16le(data() + kGroupCountOff, n); }

uint16_t clim_group_probe(CO_CTX ctx, const ClimGroupKind& kind, const char* name, uint16_t* members) {
  *members = 0;
  uint8_t* block = clim_block(ctx, Rblk::qe_tg);
  if (block == nullptr) return kRcNoMemory;
  const auto length = static_cast<uint16_t>(kind.header_len + kProbeAround);
  clim_qe_start(ctx, block, length, kind.type, kind.header_len, kind.header_len, 0, name);
  issue_rbapi(ctx, block);
  const auto rc = static_cast<uint16_t>(tws_of(ctx)->LAST_RBAPI_RC);
  if (rc == kRbNotFound) return rc;
  if (rc != 0) return handle_rbapi_rc(ctx, rc, nullptr);
  std::span<const uint8_t> head;
  if (!clim_qe_piece(block, length, kind.header_len, head))
    return clim_corrupt_record(ctx, kind.name, name, "a header other than the one asked for");
  co::ByteReader r(head.data(), head.size());
  uint16_t count = 0;
  if (!r.seek(kGroupCountOff) || !r.u16(count) || count > kind.max_members)
    return clim_corrupt_record(ctx, kind.name, name, "a member count above the limit");
  *members = count;
  return 0;
}

uint16_t clim_group_read(CO_CTX ctx, const char* name, uint16_t members, ClimGroupRecord& record) {
  const ClimGroupKind& kind = record.kind();
  // The probe checked the count; a caller's own count is held to it too.
  if (members > kind.max_members) return clim_corrupt_record(ctx, kind.name, name, "a member count above the limit");
  uint8_t* block = clim_block(ctx, Rblk::qe_tg);
  if (block == nullptr) return kRcNoMemory;
  const uint32_t total = group_record_len(kind, members);
  clim_qe_start(ctx, block, kBlockLen, kind.type, static_cast<uint16_t>(total), 0, kListFirst, name);
  const uint16_t rc =
      clim_qe_read(ctx, block, false, {record.data(), total}, kReadPiece, kBlockLen, kind.name, name);
  if (rc != 0) return rc;
  // The record's own count is the one the caller goes on with.
  if (record.count() != members) return clim_corrupt_record(ctx, kind.name, name, "a member count that changed");
  return 0;
}

uint16_t clim_group_write(CO_CTX ctx, uint16_t action, const ClimGroupRecord& record) {
  uint8_t* block = clim_block(ctx, Rblk::ae_tg);
  if (block == nullptr) return kRcNoMemory;
  return clim_ae_write(ctx, block, {action, record.kind().type}, record.bytes(), kWritePiece, kWritePiece,
                       kBlockLen);
}

uint16_t clim_step_end(CO_CTX ctx, uint16_t* walk, uint16_t rc) {
  return rc == 0 ? 0 : unwrap_step_failed(ctx, walk, rc);
}

// What the queue list, the display and the management share: the checks on
// entry, the communication status word, the text of a queue-type mask, and
// the resolution of the queues that a display or management block names.
//
// Communication status word: bits 0-3 transmission control (SNA/DS), 4-7
// STS file transfer, 8-11 STS commands; each 1 released, 2 held, 3 not
// started, 4 not available, 0 not asked.
#include <algorithm>
#include <cstring>

#include "mora/co/bytes.h"
#include "mora/co/trace.h"
#include "mora/rh/rh_catalog.h"
#include "mora/rh/rh_queues.h"
#include "outside/kvxsa/kvxsa.h"
#include "outside/kvxtcl/kvxtcl.h"

namespace {

constexpr uint32_t kNoCommsBit = 0x40000;
constexpr uint16_t kRemoteTypes = TCQ_CMD | TCQ_XFER | TCQ_LOCAL;

// The scheduler's held bits (1 commands, 2 file transfer) as status fields.
uint16_t sts_fields(uint16_t held) {
  const uint16_t transfer = (held & SA_STS_TRANSFER) ? 0x20 : 0x10;
  const uint16_t commands = (held & SA_STS_COMMANDS) ? 0x200 : 0x100;
  return static_cast<uint16_t>(transfer | commands);
}

}  // namespace

rh::TcqQueue rh::tcq_at(const TCQ_LIST& list, uint16_t i) {
  const uint8_t* e = list.entries[i];
  TcqQueue q;
  q.connection = co::bytes::field_get(reinterpret_cast<const char*>(e + TCQ_CONN), TCQ_CONN_LEN);
  q.alias = co::bytes::field_get(reinterpret_cast<const char*>(e + TCQ_ALIAS), TCQ_ALIAS_LEN);
  q.status = co::bytes::load16le(e + TCQ_STATUS);
  q.type = co::bytes::load16le(e + TCQ_TYPE);
  q.distributions = co::bytes::load32le(e + TCQ_DISTS);
  return q;
}

std::string rh::tcq_name(const TcqQueue& q) {
  return q.type == TCQ_SNADS || q.type == TCQ_CMD ? q.connection : q.alias;
}

void rh::put_connection(Block& b, size_t offset, const std::string& name) {
  char field[TCQ_CONN_LEN] = {};
  std::memcpy(field, name.data(), std::min(name.size(), sizeof field));
  put_bytes(b, offset, field, sizeof field);
}

uint16_t rh::tcq_entry_checks(CO_CTX ctx, const Block& b, bool local_only, uint32_t rights) {
  const RBH_CONN* conn = rbh_conn(ctx);
  if (!local_only && conn && (conn->auth & kNoCommsBit)) {
    co_trc2(ctx, 2, TRC_RB, "tcq_entry_checks", "server without communications: local queues only");
    return RB_RC_NO_COMMS;
  }
  return rbh_auth(ctx, b.data(), rights, nullptr, 0, 1);
}

uint16_t rh::get_comm_status(CO_CTX ctx, uint16_t* qtypes, uint16_t* status, uint16_t* count) {
  CO_TRACE_FUNCTION(ctx);
  uint16_t tc_status = 0, sh_status = 0, tc_count = 0, sh_count = 0, rc = 0;
  if (*qtypes & TCQ_SNADS) {
    rc = tc_get_status(ctx, &tc_count, &tc_status);
    if (rc == TC_RC_NOT_STARTED || rc == TC_RC_NOT_AVAILABLE) {
      *qtypes &= static_cast<uint16_t>(~TCQ_SNADS);
      tc_status = rc == TC_RC_NOT_STARTED ? 3 : 4;
      tc_count = 0;
    } else if (rc != 0) {
      return co_trc_fn_.ret(rc);
    }
  }
  if (*qtypes != TCQ_SNADS && *qtypes != 0) {
    uint16_t held = 0;
    const uint16_t sh_rc = sh_get_status(ctx, &sh_count, &held);
    if (sh_rc == 0) {
      sh_status = sts_fields(held);
    } else if (sh_rc == SA_RC_NOT_STARTED || sh_rc == SA_RC_BUSY) {
      *qtypes &= static_cast<uint16_t>(~kRemoteTypes);
      sh_status = sh_rc == SA_RC_NOT_STARTED ? 0x330 : 0x440;
      sh_count = 0;
    }
    // The scheduler's result is the call's (a transmission control that
    // was not started is forgotten then).
    rc = sh_rc;
  }
  *status = static_cast<uint16_t>(sh_status | tc_status);
  *count = static_cast<uint16_t>(tc_count + sh_count);
  if (*qtypes == 0) rc = RB_RC_NO_QTYPE;
  co_trc2(ctx, 3, TRC_RB, "get_comm_status", "status %04hx count %hu types %hu", *status, *count, *qtypes);
  return co_trc_fn_.ret(rc);
}

bool rh::comm_status_goes_on(uint16_t rc) {
  return rc == 0 || rc == TC_RC_NOT_STARTED || rc == TC_RC_NOT_AVAILABLE || rc == SA_RC_NOT_STARTED ||
         rc == SA_RC_BUSY;
}

std::string rh::build_qtype(uint16_t mask) {
  switch (mask) {
    case 1: return "SNADS";
    case 2: return "CMD";
    case 3: return "SNADS and CMD";
    case 4: return "XFER";
    case 5: return "SNADS and XFER";
    case 6: return "CMD and XFER";
    case 7: return "REMOTE";
    case 8: return "LOCAL";
    default: return "";
  }
}

uint16_t rh::tcq_resolve(CO_CTX ctx, const Block& b, size_t conn_at, size_t alias_at, size_t type_at,
                         std::unique_ptr<TCQ_LIST>& list) {
  CO_TRACE_FUNCTION(ctx);
  list.reset(new (std::nothrow) TCQ_LIST{});
  std::unique_ptr<uint8_t[]> mem(new (std::nothrow) uint8_t[TCQ_INTERNAL_BLOCK]());
  if (!list || !mem) return co_trc_fn_.ret(RB_RC_NO_MEMORY);
  Block lq(mem.get(), TCQ_INTERNAL_BLOCK);
  lq.put16(RB_OFF_CODE, RB_LIST_TCQ);
  lq.put16(RB_OFF_LENGTH, static_cast<uint16_t>(TCQ_INTERNAL_BLOCK));
  lq.put32(RB_OFF_HANDLE, b.u32(RB_OFF_HANDLE));
  lq.put16(RB_OFF_LIST_FLAGS, 1);
  const std::string connection = b.text(conn_at, TCQ_CONN_LEN);
  if (!connection.empty()) {
    lq.put_text(RB_LQ_NAME, TCQ_CONN_LEN + 1, connection);
    lq.put16(RB_LQ_NAME_KIND, 1);
  } else {
    lq.put_text(RB_LQ_NAME, RB_LQ_NAME_LEN, b.text(alias_at, TCQ_ALIAS_LEN));
    lq.put16(RB_LQ_NAME_KIND, 0);
  }
  uint16_t qtypes = b.u16(type_at), status = 0, count = 0;
  uint16_t rc = get_comm_status(ctx, &qtypes, &status, &count);
  if (!comm_status_goes_on(rc)) return co_trc_fn_.ret(rc);
  lq.put16(RB_LQ_TYPES, qtypes);
  if (lq.text(RB_LQ_NAME, RB_LQ_NAME_LEN).empty()) return co_trc_fn_.ret(RB_RC_NO_QUEUES);
  rc = lq.u16(RB_LQ_NAME_KIND) == 1 ? manage_connection(ctx, lq, *list) : manage_targetnames(ctx, lq, *list);
  if (rc != 0 && rc != RB_MAX_DISP_SIZE) return co_trc_fn_.ret(rc);
  return co_trc_fn_.ret(list->count == 0 ? RB_RC_NO_QUEUES : 0);
}

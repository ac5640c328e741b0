// The transmission-queue status of a connection or target (uc_status.h):
// 'LQ' pages of up to 335 queue entries copied into one MRX_STATUS sized
// from the first answer's number of queues (at most 1000 kept), then, when
// asked, the server's base configuration by 'QE' for its MESSAGE LOG LEVEL.
//
// The server keeps its queue list between the pages (mode 1 first, 2
// further). Every count of an answer is checked against the block by the
// list-answer reader (a count of more entries than the block holds refuses
// the answer) and bounded by the room left in the MRX_STATUS before an
// entry is copied.
#include <algorithm>
#include <cstring>

#include "mora/cc/cc_rbsend.h"
#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/agent.h"
#include "mora/co/msg/uc.h"
#include "mora/co/trace.h"
#include "mora/db/kvxdb.h"
#include "mora/rb/rb_answer.h"
#include "mora/rb/rb_api.h"
#include "mora/rb/rb_queues.h"
#include "mora/uc/kvxuc.h"
#include "mora/uc/uc_buffer.h"
#include "mora/uc/uc_status.h"

namespace {

namespace bytes = co::bytes;

constexpr uint16_t kLqLen = 29696;
constexpr uint16_t kLqWanted = 335;

constexpr uint16_t kQeLen = 5036;
constexpr uint16_t kConfigWanted = 4988;
constexpr size_t kConfigLogLevel = 64;

constexpr uint16_t kModeFirst = 1, kModeNext = 2;

void fill_queue_list(uint8_t* block, const uint8_t* session, const uint8_t* selection) {
  cc_rb_init(block, RB_LIST_TCQ, kLqLen, session);
  bytes::store16le(block + RB_OFF_LIST_FLAGS, kModeFirst);
  bytes::store16le(block + RB_LQ_COUNT, kLqWanted);
  std::memcpy(block + RB_LQ_NAME, selection, sizeof(rb_filter_tcq));
}

// The MRX_STATUS for `kept` entries, handed to the caller at once.
MRX_STATUS* new_status(CO_CTX ctx, uint32_t kept, MRX_STATUS** status) {
  const uint32_t size = kept * TCQ_ENTRY_SIZE + sizeof(MRX_STATUS);
  auto* out = static_cast<MRX_STATUS*>(co_malloc(ctx, size, CO_TSKMEM, "dcstatmem"));
  if (out == nullptr) co_log2_save(ctx, KVXUC001E, "%ld", static_cast<long>(size));
  *status = out;
  return out;
}

// The MESSAGE LOG LEVEL of the server's base configuration into `out`.
uint16_t read_log_level(CO_CTX ctx, uint8_t* block, const uint8_t* session, MRX_STATUS* out) {
  cc_rb_init(block, RB_QUERY_ENTRY, kQeLen, session);
  bytes::store16le(block + RB_QE_REC_TYPE, DB_CFG);
  // The server hands out no more of a record than the size says.
  bytes::store16le(block + RB_QE_REC_SIZE, kConfigWanted);
  bytes::store16le(block + RB_QE_WANTED, kConfigWanted);
  const uint16_t rc = cc_send_rb(ctx, block);
  if (rc != 0) {
    co_trc2(ctx, 5, TRC_UC, "uc_get_status", "rb_api returned %hx whilst searching for base_config data", rc);
    return rc;
  }
  out->log_level = bytes::load16le(block + RB_QE_DATA + kConfigLogLevel);
  return 0;
}

}  // namespace

uint16_t uc_get_status(CO_CTX ctx, MRX_STATUS** status, const uint8_t* session, const uint8_t* selection,
                       uint16_t* too_many, int with_config) {
  CO_TRACE_FUNCTION(ctx);
  uc_ver_reg(ctx);
  *status = nullptr;
  *too_many = 0;
  co::TaskMemory lq_memory(ctx, kLqLen, "rb_lq_buf");
  auto* lq = lq_memory.get<uint8_t>();
  if (lq == nullptr) {
    co_log2_save(ctx, KVXCM005E, "%u", static_cast<unsigned>(kLqLen));
    return co_trc_fn_.quit(UC_RC_NO_BLOCK);
  }
  TaskBuffer qe_memory(ctx, kQeLen, "rb_qe_buf");
  if (qe_memory.get() == nullptr) return co_trc_fn_.quit(UC_ERR_NO_MEMORY);
  fill_queue_list(lq, session, selection);

  MRX_STATUS* out = nullptr;
  uint32_t kept = 0, received = 0;
  uint16_t rc = 0;
  do {
    rc = cc_send_rb(ctx, lq);
    if (rc != 0 && rc != RB_NO_MORE && rc != RB_MAX_DISP_SIZE) {
      co_trc2(ctx, 5, TRC_UC, "uc_get_status", "rb_api returned %hx whilst searching for TCQ_ENTRY info", rc);
      return co_trc_fn_.quit(rc);
    }
    if (out == nullptr) {
      const uint16_t queues = bytes::load16le(lq + RB_LQ_QUEUES);
      kept = std::min<uint32_t>(queues, UC_STATUS_MAX);
      *too_many = queues > UC_STATUS_MAX ? 1 : 0;
      if ((out = new_status(ctx, kept, status)) == nullptr) return co_trc_fn_.quit(UC_ERR_NO_MEMORY);
      bytes::store16le(lq + RB_OFF_LIST_FLAGS, kModeNext);
    }
    RbEntries page;
    const char* why = nullptr;
    if (!rb_entries({lq, kLqLen}, RB_LQ_COUNT, RB_LQ_ENTRIES, TCQ_ENTRY_SIZE, page, &why)) {
      co_trc2(ctx, 5, TRC_UC, "uc_get_status", "the 'LQ' answer is corrupt: %s", why);
      return co_trc_fn_.quit(RB_RC_SHORT_BLOCK);
    }
    const size_t count = std::min<size_t>(page.count, kept - received);
    // The record is allocated for `kept` entries behind its head.
    std::memcpy(&out->entries[0][0] + size_t{received} * TCQ_ENTRY_SIZE, page.first, count * TCQ_ENTRY_SIZE);
    received += static_cast<uint32_t>(count);
    out->status = bytes::load16le(lq + RB_LQ_COMM_STATUS);
    // A page that brings nothing while more were announced ends the list
    // as one that brings the last: the count says what came.
    if (received == kept || (rc == 0 && count == 0)) rc = RB_NO_MORE;
  } while (rc == 0);
  out->count = received;

  if (with_config) {
    if (uint16_t qe_rc = read_log_level(ctx, qe_memory.get<uint8_t>(), session, out)) return co_trc_fn_.quit(qe_rc);
    return co_trc_fn_.ret(0);
  }
  return co_trc_fn_.ret(rc);
}

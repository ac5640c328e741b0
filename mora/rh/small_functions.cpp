// Small request-block functions: the server's date and time ('DT') and a
// client's message written into the server's message log ('LM').
//
// 'DT' (answer): 28 year u16, 30 month, 31 day, 32 hour, 33 minute,
// 34 second, 35 zero, 36 seconds since 1970-01-01 00:00:00 UTC u32.
// 'LM': 28 message number u16, 30 kind u16 (4: a change-management message
// carrying a correlator), 32 correlator[168], 200 inserts separated by "|"
// up to the end of the block.
#include <ctime>
#include <string>

#include "mora/co/bytes.h"
#include "mora/co/date.h"
#include "mora/co/log.h"
#include "mora/co/trace.h"
#include "mora/rh/rh_int.h"

namespace {
constexpr uint16_t kLmCorrelated = 4;
constexpr size_t kLmNumber = 28, kLmKind = 30, kLmCorrelator = 32, kLmInserts = 200;
constexpr uint32_t kAnyRight = 0xFFFFFF;
}  // namespace

uint16_t rb_date_time(CO_CTX ctx, void* block) {
  CO_TRACE_FUNCTION(ctx);
  rh::Block b(block);
  // The server's clock in the server's zone, also when this runs in the
  // process of a command line on the server's machine (its zone may differ).
  const int64_t now = co_time_now(ctx);
  struct tm local {};
  co_server_local(ctx, now, &local);
  b.put16(28, static_cast<uint16_t>(local.tm_year + 1900));
  b.put8(30, static_cast<uint8_t>(local.tm_mon + 1));
  b.put8(31, static_cast<uint8_t>(local.tm_mday));
  b.put8(32, static_cast<uint8_t>(local.tm_hour));
  b.put8(33, static_cast<uint8_t>(local.tm_min));
  b.put8(34, static_cast<uint8_t>(local.tm_sec));
  b.put8(35, 0);
  b.put32(36, static_cast<uint32_t>(now));
  return co_trc_fn_.ret(0);
}

uint16_t rb_log_message(CO_CTX ctx, void* block) {
  CO_TRACE_FUNCTION(ctx);
  rh::Block b(block);
  if (uint16_t rc = rbh_auth(ctx, block, kAnyRight, nullptr, 0, 1); rc != 0) return co_trc_fn_.ret(rc);
  const uint16_t number = b.u16(kLmNumber);
  const std::string inserts = b.text(kLmInserts, b.size() - kLmInserts);
  if (b.u16(kLmKind) == kLmCorrelated) {
    TCB* tcb = co_tcb(ctx);
    co::bytes::field_put(tcb->cor, b.text(kLmCorrelator, kLmInserts - kLmCorrelator));
    co_log2(ctx, number, nullptr, CO_MSG_EXTRA, tcb->cor, "%s", inserts.c_str());
  } else {
    co_log2(ctx, number, nullptr, CO_MSG_LOG, nullptr, "%s", inserts.c_str());
  }
  return co_trc_fn_.ret(0);
}

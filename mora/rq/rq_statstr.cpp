// The display texts of request status codes: each code of the request tree
// and the ordered list has a catalog message whose text names it, so that
// every program shows a status in the installation's own wording.
#include <cstring>

#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/msg/rq.h"
#include "mora/co/trace.h"
#include "mora/rq/rq.h"

namespace {

// The message of a status code, or 0 for a code without a text.
uint16_t status_message(uint16_t status) {
  switch (status) {
    case RQ_NOT_STARTED: return KVXRQ058I;
    case RQ_EXPLODING: return KVXRQ059I;
    case RQ_WAIT_FOR_SCHED: return KVXRQ025I;
    case RQ_SCHEDULING: return KVXRQ060I;
    case RQ_SCHEDULED: return KVXRQ026I;
    case RQ_HELD: return KVXRQ030I;
    case RQ_DELETED: return KVXRQ061I;
    case DELETED_BY_SYSTEM: return KVXRQ027I;
    case DELETED_BY_USER: return KVXRQ028I;
    case DELETED_BY_COND: return KVXRQ056I;
    case RQ_COMPLETED_OK: return KVXRQ029I;
    case RQ_COMPLETED_NOK: return KVXRQ057I;
    default: return 0;
  }
}

// A filled message begins with its eight flag characters, the message name
// and ": ".
constexpr size_t kMessageHead = 19;

}  // namespace

void rq_get_stat_str(CO_CTX ctx, uint16_t status, char* text) {
  text[0] = '\0';
  const uint16_t msg = status_message(status);
  if (msg == 0) return;
  char line[CO_LOG_TEXT_MAX];
  line[0] = '\0';
  co_log2_notest(ctx, msg, line, CO_MSG_LOG, nullptr, nullptr);
  const size_t len = std::strlen(line);
  co::bytes::field_put(text, RQ_STAT_STR_LEN, len > kMessageHead ? line + kMessageHead : "");
  co_trc2(ctx, 2, TRC_RHPT, "rq_get_stat_str", "status string = %s", text);
}

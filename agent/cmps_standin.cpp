// Stand-ins for the request processors of the change-management process
// that are not built yet. They keep the processor convention (minst 100 = complete, the report's CM result) so
// that the session loop, the request manager and the reports run for real
// around them; a test sets their outcome through the environment.
#include <cstdio>
#include <cstdlib>

#include "agent/cmps.h"

namespace {

struct Outcome {
  uint16_t status = 0;
  uint16_t sense1 = 0;
  uint16_t sense2 = 0;
  int result = -1;  // -1: 4006 for a non-zero status, else 0
};

Outcome standin_outcome() {
  Outcome o;
  const char* text = std::getenv("KVXCMPS_STANDIN");
  if (text == nullptr) return o;
  unsigned status = 0, s1 = 0, s2 = 0;
  int result = -1;
  std::sscanf(text, "%u/%x/%x/%d", &status, &s1, &s2, &result);
  o.status = static_cast<uint16_t>(status);
  o.sense1 = static_cast<uint16_t>(s1);
  o.sense2 = static_cast<uint16_t>(s2);
  o.result = result;
  return o;
}

}  // namespace

uint16_t cmps_standin_processor(CO_CTX ctx) {
  DACA_TWS* w = daca(ctx);
  CM_RESULT* cm = cm_result_of(&w->rrs);
  if (w->rrs.minst == CM_MINST_COMPLETE) return cm->status != 0 ? CMPS_FAILED : 0;
  const Outcome o = standin_outcome();
  // A shutdown while the driver ran leaves the request where it was.
  if (o.result == CM_RC_SHUTDOWN) return CM_RC_SHUTDOWN;
  cm->status = o.status;
  cm->sense1 = o.sense1;
  cm->sense2 = o.sense2;
  w->rrs.minst = CM_MINST_COMPLETE;
  cm_save_status(ctx, w->process.rrs_path, &w->rrs);
  if (o.result >= 0) return static_cast<uint16_t>(o.result);
  return o.status != 0 ? CMPS_FAILED : 0;
}

uint16_t mobc_resynch_dbs(CO_CTX) { return 0; }

// Trace facility (first form): nothing is written yet; the calls are in place.
#include "mora/co/trace.h"

namespace {
const char* const kCodes[CO_TRC_COMPONENTS] = {
    "CO",   "DB",    "GI",    "CC",    "CL",  "CM",    "FS",   "NGIN", "NGOUT", "NGLIB",
    "PL",   "RHMN",  "RHPT",  "RHLIB", "RB",  "RTE",   "RS",   "RX",   "RXTCP", "RXCPI",
    "RXNB", "RXIPX", "SA",    "SF",    "SH",  "STS",   "SS",   "SW",   "TC",    "TCLIB",
    "TCPL", "TCPS",  "TCPR",  "TR",    "TS",  "UC",    "VL",   "NGPRS", "INOUT",
};
}  // namespace

const char* co_trc_comp_code(uint16_t component) {
  return component >= 1 && component <= CO_TRC_COMPONENTS ? kCodes[component - 1] : nullptr;
}

uint16_t co_trc_test(CO_CTX, uint16_t, uint16_t) { return 0; }

void co_trc2(CO_CTX, uint16_t, uint16_t, const char*, const char*, ...) {}

void co_trc(CO_CTX, uint16_t, const char*) {}

co_trc_scope::co_trc_scope(CO_CTX ctx, const char* function_name) : ctx_(ctx), function_(function_name) {
  co_trc2(ctx_, 0, TRC_INOUT, function_, ">>>>>>>>>> ENTRY");
}

co_trc_scope::~co_trc_scope() {
  co_trc2(ctx_, 0, TRC_INOUT, function_, quitting_ ? "<><><><><> QUITTING" : "<<<<<<<<<< EXIT");
}

uint16_t co_trc_scope::ret(uint16_t rc) {
  co_trc2(ctx_, 0, TRC_INOUT, function_, "return data = %hx", rc);
  return rc;
}

uint16_t co_trc_scope::quit(uint16_t rc) {
  quitting_ = true;
  return ret(rc);
}

void co_trc_scope::quit() { quitting_ = true; }

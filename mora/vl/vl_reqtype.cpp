// Request types: their class (change management or distribution), their
// display texts, and the library's build stamp.
//
// A report of a request type (type + 16) shares the text of its request.
// Texts come from the message catalog (KVXVL101I and its neighbours); each
// is shorter than VL_REQ_STR_LEN with its NUL.
#include <cstring>

#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/msg/vl.h"
#include "mora/co/trace.h"
#include "mora/vl/kvxvl.h"

namespace {

// Message of each type 1 to 75; 0 means the "unknown" text.
constexpr uint16_t kNoText = 0;
uint16_t type_message(uint16_t type) {
  switch (type) {
    case 1: case 17: return KVXVL101I;
    case 2: case 18: return KVXVL102I;
    case 3: case 19: return KVXVL103I;
    case 4: case 20: return KVXVL105I;
    case 5: case 21: return KVXVL106I;
    case 8: case 24: return KVXVL107I;
    case 9: case 25: return KVXVL108I;
    case 10: case 26: return KVXVL109I;
    case 11: case 27: return KVXVL110I;
    case 12: case 28: return KVXVL111I;
    case 13: case 29: return KVXVL112I;
    case 14: case 30: return KVXVL113I;
    case 15: return KVXVL114I;
    case 22: return KVXVL115I;
    case 23: return KVXVL116I;
    case 31: return KVXVL118I;
    case 32: return KVXVL117I;
    case 33: case 65: return KVXVL121I;
    case 34: case 66: return KVXVL122I;
    case 35: case 71: return KVXVL119I;
    case 36: case 72: return KVXVL129I;
    case 37: return KVXVL130I;
    case 38: case 73: return KVXVL131I;
    case 39: case 74: return KVXVL137I;
    case 40: case 75: return KVXVL138I;
    case 64: return KVXVL120I;
    case 67: return KVXVL123I;
    case 68: return KVXVL124I;
    case 69: return KVXVL125I;
    case 70: return KVXVL126I;
    default: return kNoText;
  }
}

}  // namespace

void vl_ver_reg(CO_CTX ctx) { co_reg_version(ctx, 10, "May  5 1997", "10:07:46"); }

int16_t vl_is_cm(CO_CTX ctx, uint16_t type) {
  const bool cm = (type >= 1 && type <= 5) || (type >= 11 && type <= 13) || (type >= 73 && type <= 75);
  co_trc2(ctx, 1, TRC_VL, "vl_is_cm", cm ? "This is a CM request" : "This is a distribution request");
  return cm ? 1 : 0;
}

int16_t vl_get_req_str(CO_CTX ctx, uint16_t type, char* text) {
  uint16_t msg = type_message(type);
  if (msg == kNoText) msg = KVXVL104I;
  char line[CO_LOG_TEXT_MAX];
  line[0] = '\0';
  co_log2_notest(ctx, msg, line, CO_MSG_LOG, nullptr, nullptr);
  // The line is "NAME: text"; callers want the text proper.
  const char* body = std::strstr(line, ": ");
  body = body ? body + 2 : line;
  co::bytes::field_put(text, VL_REQ_STR_LEN, body);
  co_trc2(ctx, 1, TRC_VL, "vl_get_req_str", "sh string = %s", text);
  return 0;
}

bool vl_uncat_only(const QUEUE_ENTRY* request) {
  if ((request->flags & VL_UNCAT_FLAGS) == 0) return false;
  switch (request->type) {
    case Q_INITIATE_REQ: case Q_DELETE_REQ: case QE_TYPE_STORE: case QE_TYPE_FETCH: return true;
    default: return false;
  }
}

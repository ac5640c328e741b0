// Sending a request block through the task's hook or rb_api (cc_rbsend.h).
#include "mora/cc/cc_rbsend.h"

#include <cstring>

#include "mora/co/bytes.h"
#include "mora/rb/rb_api.h"
#include "outside/kvxrb/kvxrb.h"

// A block is zeroed and given its header here, then sent by whichever route the task's TCB holds
// at that moment.
void cc_rb_init(void* block, uint16_t code, uint16_t length, const uint8_t* session) {
  auto* b = static_cast<uint8_t*>(block);
  // Wipes anything stored earlier, so callers fill their own fields after this call.
  std::memset(b, 0, length);
  co::bytes::store16le(b + RB_OFF_CODE, code);
  co::bytes::store16le(b + RB_OFF_LENGTH, length);
  if (session != nullptr) std::memcpy(b + RB_OFF_HANDLE, session, 8);
}

RB_HOOK cc_set_rb_hook(CO_CTX ctx, RB_HOOK hook) {
  TCB* tcb = co_tcb(ctx);
  RB_HOOK old = reinterpret_cast<RB_HOOK>(tcb->rbapi_callback);
  tcb->rbapi_callback = reinterpret_cast<void*>(hook);
  // Handing this value back to the function restores the previous route, null included.
  return old;
}

uint16_t cc_send_rb(CO_CTX ctx, void* block) {
  RB_HOOK hook = reinterpret_cast<RB_HOOK>(co_tcb(ctx)->rbapi_callback);
  return hook != nullptr ? hook(ctx, block) : rb_api(ctx, block);
}

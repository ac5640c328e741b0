// Stand-in of the scheduler's work-queue library: no work area exists.
#include "tests/support/kvxsw.h"

uint16_t sw_open(CO_CTX, SW_HANDLE** handle) {
  *handle = nullptr;
  return SW_RC_NO_AREA;
}
void sw_close(CO_CTX, SW_HANDLE*) {}
uint16_t sw_lock(CO_CTX, SW_HANDLE*) { return SW_RC_NO_AREA; }
uint16_t sw_unlock(CO_CTX, SW_HANDLE*) { return 0; }
SW_TARGET* sw_find_target(CO_CTX, SW_HANDLE*, const char*) { return nullptr; }

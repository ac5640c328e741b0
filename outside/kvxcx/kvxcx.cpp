// The installation's user exits: the four entries that the base library
// calls with the request information record (RR_INFO, mora/co/uexit.h).
// This installation does nothing at those points: every exit returns, and
// a request exit answers 0 ("go on") in its result word.
#include "mora/co/uexit.h"

#define KVXCX_EXPORT extern "C" __attribute__((visibility("default")))

KVXCX_EXPORT void sx_server_request(RR_INFO*, uint16_t* result) {
  if (result != nullptr) *result = 0;
}

KVXCX_EXPORT void sx_server_report(RR_INFO*) {}

KVXCX_EXPORT void cx_daca_request(RR_INFO*, uint16_t* result) {
  if (result != nullptr) *result = 0;
}

KVXCX_EXPORT void cx_daca_report(RR_INFO*) {}

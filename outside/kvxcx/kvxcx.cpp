// The installation's user exits: the four entries that the base library
// calls with the request information record (RR_INFO, mora/co/uexit.h).
// This installation does nothing at those points: every exit returns, and
// a request exit answers 0 ("go on") in its result word.
//
// It also holds the change-management process's file-name exit, which
// keeps the resolved local name as it is, and the integrity checks of
// change files with a secure key. The secure key's relation to the objects'
// CRCs is not known to this installation: a change file that carries one is
// refused (the caller's flag set), never installed unchecked.
#include <cstdio>

#include "mora/co/glob.h"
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

KVXCX_EXPORT void cx_daca_filename(dc_glob*, char*) {}

KVXCX_EXPORT void cx_check_secure_key(const char*, uint16_t, uint16_t* refuse) {
  std::fputs("kvxcx: change files with a secure key cannot be checked here; refused\n", stderr);
  if (refuse != nullptr) *refuse = 1;
}

KVXCX_EXPORT void cx_check_crcs(const uint32_t*, uint16_t, const char*, uint16_t, uint16_t* refuse) {
  std::fputs("kvxcx: change files with a secure key cannot be checked here; refused\n", stderr);
  if (refuse != nullptr) *refuse = 1;
}

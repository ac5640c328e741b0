// A user-exit library for the tests: each exit appends its line to the file
// that KVXCX_RECORD names (kvxcx_record.h).
// A request exit answers 7 in its result word, which the caller ignores.
// The file-name exit records the name it got and, when KVXCX_FILENAME is
// set, rewrites the local name to it.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mora/co/glob.h"
#include "mora/co/uexit.h"
#include "outside/kvxcx/kvxcx_record.h"

#define KVXCX_EXPORT extern "C" __attribute__((visibility("default")))

KVXCX_EXPORT void sx_server_request(RR_INFO* info, uint16_t* result) {
  kvxcx::record_call(__func__, info, result);
  *result = 7;
}

KVXCX_EXPORT void sx_server_report(RR_INFO* info) { kvxcx::record_call(__func__, info, nullptr); }

KVXCX_EXPORT void cx_daca_request(RR_INFO* info, uint16_t* result) {
  kvxcx::record_call(__func__, info, result);
  *result = 7;
}

KVXCX_EXPORT void cx_daca_report(RR_INFO* info) { kvxcx::record_call(__func__, info, nullptr); }

KVXCX_EXPORT void cx_daca_filename(dc_glob* name, char* local_name) {
  const char* path = std::getenv("KVXCX_RECORD");
  if (path != nullptr) {
    if (FILE* f = std::fopen(path, "a")) {
      std::fprintf(f, "cx_daca_filename name=%.65s local=%.256s\n", name->text, local_name);
      std::fclose(f);
    }
  }
  if (const char* rewrite = std::getenv("KVXCX_FILENAME")) std::snprintf(local_name, 256, "%s", rewrite);
}

// A user-exit library for the tests: each exit appends one line to the file
// that KVXCX_RECORD names, telling which exit ran and what record it got:
//   <exit> type=<n> user=<s> dest=<s> vectors=<bytes before the end mark>
// A request exit answers 7 in its result word, which the caller ignores.
// The file-name exit records the name it got and, when KVXCX_FILENAME is
// set, rewrites the local name to it.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mora/co/glob.h"
#include "mora/co/uexit.h"

#define KVXCX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Bytes of the vector list before its end mark (0xFFFF, 0).
size_t vectors_before_end(const RR_INFO* info) {
  size_t at = 0;
  while (at + 4 <= sizeof info->vectors) {
    uint16_t id, len;
    std::memcpy(&id, info->vectors + at, 2);
    std::memcpy(&len, info->vectors + at + 2, 2);
    if (id == 0xFFFF) return at;
    at += 4 + len;
  }
  return sizeof info->vectors;
}

void record(const char* exit_name, const RR_INFO* info, const uint16_t* result) {
  const char* path = std::getenv("KVXCX_RECORD");
  if (path == nullptr) return;
  if (FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s type=%u user=%.16s dest=%.64s vectors=%zu result=%s\n", exit_name, unsigned{info->type},
                 info->id.user, info->destination, vectors_before_end(info), result ? "given" : "none");
    std::fclose(f);
  }
}

}  // namespace

KVXCX_EXPORT void sx_server_request(RR_INFO* info, uint16_t* result) {
  record(__func__, info, result);
  *result = 7;
}

KVXCX_EXPORT void sx_server_report(RR_INFO* info) { record(__func__, info, nullptr); }

KVXCX_EXPORT void cx_daca_request(RR_INFO* info, uint16_t* result) {
  record(__func__, info, result);
  *result = 7;
}

KVXCX_EXPORT void cx_daca_report(RR_INFO* info) { record(__func__, info, nullptr); }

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

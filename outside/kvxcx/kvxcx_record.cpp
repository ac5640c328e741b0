// The exit-call record (kvxcx_record.h). The record is a test switch: the
// installation's own library, which the server loads, reads it in the test
// build alone, so that a shipped server never writes request records to a
// file that its environment names.
#include "outside/kvxcx/kvxcx_record.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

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

// The record's file, or nullptr when nothing is recorded.
const char* record_path() {
#if defined(KVX_TEST_FLAVOUR) || defined(KVXCX_RECORDER)
  return std::getenv("KVXCX_RECORD");
#else
  return nullptr;
#endif
}

}  // namespace

namespace kvxcx {

void record_call(const char* exit_name, const RR_INFO* info, const uint16_t* result) {
  const char* path = record_path();
  if (path == nullptr) return;
  if (FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s type=%u user=%.16s dest=%.64s vectors=%zu result=%s\n", exit_name, unsigned{info->type},
                 info->id.user, info->destination, vectors_before_end(info), result ? "given" : "none");
    std::fclose(f);
  }
}

void record_line(const char* line) {
  const char* path = record_path();
  if (path == nullptr) return;
  if (FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s\n", line);
    std::fclose(f);
  }
}

}  // namespace kvxcx

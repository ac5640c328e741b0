// Message log (first form): the messages go to standard error as
// "NAME: inserts" lines until the message log file lands.
#include "mora/co/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "mora/co/catalog.h"

namespace {

co_db_get_fn g_db_get = nullptr;

void emit(CO_CTX ctx, uint16_t msg_number, char* out_text, const char* format, va_list args) {
  char inserts[1024] = "";
  if (format) std::vsnprintf(inserts, sizeof inserts, format, args);
  char name[12] = {};
  co_msg_num_name(ctx, msg_number, name);
  char line[CO_LOG_TEXT_MAX];
  if (name[0])
    std::snprintf(line, sizeof line, "%s: %s", name, inserts);
  else
    std::snprintf(line, sizeof line, "KVX?%04hdE: %s", static_cast<int16_t>(msg_number), inserts);
  if (out_text) std::snprintf(out_text, CO_LOG_TEXT_MAX, "%s", line);
  std::fprintf(stderr, "%s\n", line);
}

}  // namespace

uint16_t co_log_test(CO_CTX, uint16_t, uint16_t) { return 1; }

void co_log2(CO_CTX ctx, uint16_t msg_number, char* out_text, uint16_t, const void*, const char* format, ...) {
  va_list args;
  va_start(args, format);
  emit(ctx, msg_number, out_text, format, args);
  va_end(args);
}

void co_log2_notest(CO_CTX ctx, uint16_t msg_number, char* out_text, uint16_t, const void*, const char* format,
                    ...) {
  va_list args;
  va_start(args, format);
  emit(ctx, msg_number, out_text, format, args);
  va_end(args);
}

int co_init_log(uint16_t msg_number, const char* fallback_text, const char* inserts) {
  std::fprintf(stderr, "Error: %u %s [%s]\n", msg_number, fallback_text ? fallback_text : "",
               inserts ? inserts : "");
  return 0;
}

void co_log_register_db_get(co_db_get_fn fn) { g_db_get = fn; }

// Environment values that lower a wait or a limit (see env.h).
#include "mora/co/env.h"

#include <cerrno>
#include <cstdlib>

uint64_t co_env_below(const char* name, uint64_t ceiling) {
#ifndef KVX_TEST_FLAVOUR
  // A program a user runs keeps its own waits and limits whatever its
  // environment says: only the test build reads these values.
  (void)name;
  return ceiling;
#else
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return ceiling;
  for (const char* p = text; *p != '\0'; ++p)
    if (*p < '0' || *p > '9') return ceiling;
  const int saved_errno = errno;
  errno = 0;
  const unsigned long long value = std::strtoull(text, nullptr, 10);
  const bool overflow = errno == ERANGE;
  errno = saved_errno;
  return !overflow && value < ceiling ? value : ceiling;
#endif
}

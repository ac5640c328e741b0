// ss_user_loc_name: local file names for this file system (see kvxss.h).
// The library registers its build stamp at every call, as the system's
// libraries do.
#include "outside/kvxss/kvxss.h"

#include <cstring>

#include "mora/co/task.h"

#define KVXSS_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
constexpr size_t kNameLen = 256;
constexpr uint16_t kNoTerminator = 1;
}  // namespace

KVXSS_EXPORT uint16_t ss_user_loc_name(char* name) {
  co_reg_ss(__DATE__, __TIME__);
  if (name == nullptr || std::memchr(name, '\0', kNameLen) == nullptr) return kNoTerminator;
  for (char* c = name; *c != '\0'; ++c)
    if (*c == '\\') *c = '/';
  return 0;
}

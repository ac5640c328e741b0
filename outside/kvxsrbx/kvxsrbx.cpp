// Stand-in of the request-exchange loader: nothing to load yet.
#include "outside/kvxsrbx/kvxsrbx.h"

#include <cstdlib>

uint16_t rx_load_init_dlls(CO_CTX) {
  const char* answer = std::getenv("KVXSRBX_ANSWER");
  if (answer == nullptr || *answer == '\0') return 0;
  return static_cast<uint16_t>(std::strtoul(answer, nullptr, 0));
}

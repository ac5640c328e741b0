// The match of a typed global name to a catalogued change file that a
// command may fetch and read (see qlon_cfile.h).
#include "cli/qlon_cfile.h"

#include "cli/qlon_conv.h"
#include "cli/qlon_resolve.h"

namespace {

constexpr uint32_t kSoftware = 0x10300000, kShared = 0x30100000;
constexpr uint16_t kRcCompressed = 258, kRcNotSoftware = 181;

bool all_of(uint32_t classification, uint32_t bits) { return (classification & bits) == bits; }

}  // namespace

uint16_t clim_match_cf(CO_CTX ctx, const char* typed, dc_glob* glob, bool shared_too) {
  dc_glob pattern;
  if (uint16_t rc = conv2int_gname(ctx, typed, &pattern); rc != 0) return rc;
  uint32_t classification = 0;
  uint8_t compressed = 0;
  if (uint16_t rc = resolve_filename(ctx, typed, &pattern, glob, &classification, nullptr, &compressed, 0); rc != 0)
    return rc;
  if (compressed == 1) {
    char dotted[80];
    return CLIM_ERROR(ctx, kRcCompressed, "%s", co_glob_to_dot(ctx, dotted, glob));
  }
  if (!all_of(classification, kSoftware) && !(shared_too && all_of(classification, kShared)))
    return CLIM_ERROR(ctx, kRcNotSoftware, "%s", typed);
  return 0;
}

// The hardware keyword filter: of a target's hardware record, keep the
// entries whose keyword begins with one of the keywords that the server is
// configured to store (part 22 of croca, filled from FILE PATH/db/hwfilter
// at program start); an empty filter keeps everything.
//
// Locks: none; the filter is read only after its one filling.
#include <algorithm>
#include <cstring>

#include "mora/co/bytes.h"
#include "mora/co/croca.h"
#include "mora/co/sysquery.h"
#include "mora/co/trace.h"
#include "mora/sf/kvxsf.h"

namespace {

constexpr uint32_t kMaxFilterKeys = 256;

bool kept(const CO_HW_FILTER& filter, std::string_view keyword) {
  const uint32_t n = std::min(filter.count, kMaxFilterKeys);
  for (uint32_t i = 0; i < n; ++i) {
    std::string_view key = co::bytes::field_get(filter.keyword[i], sizeof filter.keyword[i]);
    if (keyword.substr(0, key.size()) == key) return true;
  }
  return false;
}

}  // namespace

uint16_t sf_filter_hw_keys(CO_CTX ctx, const DB_TARGET_HW* in, DB_TARGET_HW* out) {
  CO_TRACE_FUNCTION(ctx);
  const auto& filter = *static_cast<const CO_HW_FILTER*>(co_croca(ctx, 22));
  if (filter.count == 0) {
    std::memmove(out, in, sizeof *out);
    return co_trc_fn_.ret(0);
  }
  DB_TARGET_HW result{};
  std::memcpy(result.target_name, in->target_name, sizeof result.target_name);
  for (uint16_t i = 0; i < std::min(in->num_hw, DB_MAX_HW_PARMS); ++i) {
    const DB_HW_PARM& e = in->hw[i];
    if (kept(filter, co::bytes::field_get(e.name, sizeof e.name))) result.hw[result.num_hw++] = e;
  }
  std::memcpy(out, &result, sizeof result);
  return co_trc_fn_.ret(0);
}

// Layout tables of the request functions' blocks ('SR', 'RR', 'PR') for the
// base library's record translation between platforms (recxlat.h),
// registered when the library is loaded. Each block carries a queue entry
// at its own offset: the table lists the entry's integers that a request
// or report of another platform must carry right (request id, dates,
// window, recursion, flags, status, category, type, the word at the start
// of the type-specific data), behind the block's own fields.
#include <array>
#include <cstddef>

#include "mora/co/recxlat.h"
#include "mora/rh/rh_request.h"

namespace {

constexpr XLAT_LAYOUT S(uint32_t off) { return {XL_SHORT, off, nullptr}; }
constexpr XLAT_LAYOUT L(uint32_t off) { return {XL_LONG, off, nullptr}; }
constexpr XLAT_LAYOUT kEnd{XL_END, 0, nullptr};

// The entry's integers at `base`, after `lead` fields of the block.
template <size_t N>
constexpr auto with_entry(uint32_t base, const std::array<XLAT_LAYOUT, N>& lead) {
  constexpr uint32_t kShorts[] = {140, 160, 168, 176, 184, 192, 214, 228, 380, 382, 384, 386, 404, 406, 408,
                                  410, 412, 414, 1510, 1598, 1676, 1920, 4952, 4954, 4958, 4960};
  constexpr uint32_t kLongs[] = {136, 376, 388, 392, 416, 628, 640};
  std::array<XLAT_LAYOUT, N + std::size(kShorts) + std::size(kLongs) + 1> out{};
  size_t i = 0;
  for (const XLAT_LAYOUT& l : lead) out[i++] = l;
  for (uint32_t off : kLongs) out[i++] = L(base + off);
  for (uint32_t off : kShorts) out[i++] = S(base + off);
  out[i] = kEnd;
  return out;
}

constexpr auto kSchedRequest = with_entry(RB_SR_ENTRY, std::array{S(RB_SR_ACTION)});
constexpr auto kRcvRequest =
    with_entry(RB_RR_ENTRY, std::array{L(RB_RR_TIMEOUT), S(RB_RR_TOGEN), L(RB_RR_TOGEN + 4), S(RB_RR_ENTRY_LEN)});
constexpr auto kPutReport = with_entry(RB_PR_ENTRY, std::array<XLAT_LAYOUT, 0>{});

[[maybe_unused]] const bool g_registered = [] {
  co_xlat_register("RB:SR", kSchedRequest.data());
  co_xlat_register("RB:RR", kRcvRequest.data());
  co_xlat_register("RB:PR", kPutReport.data());
  return true;
}();

}  // namespace

// Layout tables of the request functions' blocks ('SR', 'RR') for the base
// library's record translation between platforms (recxlat.h), registered
// when the library is loaded. They list the blocks' own fields only: the
// queue entry each block carries is walked by the base library's entry
// translation, which also picks the type-specific data's layout by the
// request type. Listing the entry's integers here as well would turn them
// twice, and the receiving end would read the type-specific data under a
// turned request type. 'PR' has no field of its own beside its entry.
#include "mora/co/recxlat.h"
#include "mora/rh/rh_request.h"

namespace {

constexpr XLAT_LAYOUT kSchedRequest[] = {{XL_SHORT, RB_SR_ACTION, nullptr}, {XL_END, 0, nullptr}};
constexpr XLAT_LAYOUT kRcvRequest[] = {{XL_LONG, RB_RR_TIMEOUT, nullptr},
                                       {XL_SHORT, RB_RR_TOGEN, nullptr},
                                       {XL_LONG, RB_RR_TOGEN + 4, nullptr},
                                       {XL_SHORT, RB_RR_ENTRY_LEN, nullptr},
                                       {XL_END, 0, nullptr}};

[[maybe_unused]] const bool g_registered = [] {
  co_xlat_register("RB:SR", kSchedRequest);
  co_xlat_register("RB:RR", kRcvRequest);
  return true;
}();

}  // namespace

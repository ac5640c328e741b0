// Layout tables of the list, queue, authorization and prerequisite blocks
// for the base library's record translation between platforms (recxlat.h),
// registered when the library is loaded: the integers behind the header,
// the request filter of the request lists and the elements of a
// prerequisite list. The records inside the answers are translated by the
// base library by their record type.
#include "mora/co/recxlat.h"
#include "mora/rh/rh_lists.h"

namespace {

constexpr XLAT_LAYOUT S(uint32_t off) { return {XL_SHORT, off, nullptr}; }
constexpr XLAT_LAYOUT L(uint32_t off) { return {XL_LONG, off, nullptr}; }
constexpr XLAT_LAYOUT kEnd{XL_END, 0, nullptr};

// 'LS', 'LD': entry count, record type (group kind), entry length.
constexpr XLAT_LAYOUT kListEntries[] = {S(RB_LS_COUNT), S(RB_LS_TYPE), S(RB_LS_ENTRY_LEN), kEnd};
// Release 3.1: the same words behind its 532-byte selection part.
constexpr XLAT_LAYOUT kListEntries31[] = {S(560), S(562), S(564), kEnd};
// 'LR' of release 1: entry count and entry length of its queue entries.
constexpr XLAT_LAYOUT kListRequest[] = {S(92), S(94), kEnd};
// The request selection (offsets in the selection area): sequence,
// recursion, the years of the window, status mask, error level, type.
constexpr XLAT_LAYOUT kFilterReq[] = {L(80), S(84), S(232), S(240), S(252), S(254), S(256), kEnd};
// 'LH': queue id, the filter's sequence and recursion, status and type,
// entry count and length.
constexpr XLAT_LAYOUT kListRhQueue[] = {S(RB_LH_QUEUE), L(RB_LH_FILTER + 80), S(RB_LH_FILTER + 84), S(184),
                                        S(186), S(RB_LH_COUNT), S(RB_LH_ENTRY_LEN), kEnd};
// 'PS': the request id's sequence and recursion.
constexpr XLAT_LAYOUT kPurge[] = {L(28 + 80), S(28 + 84), kEnd};
// 'UA': action.
constexpr XLAT_LAYOUT kUpdateAuth[] = {S(168), kEnd};
// 'AM': marker, record type, record length, record count.
constexpr XLAT_LAYOUT kAddMentry[] = {S(28), S(30), S(32), S(34), kEnd};
// 'GP': most elements, elements returned; each element: inform, father.
constexpr XLAT_LAYOUT kGetPrereq[] = {S(RB_GP_MAX), S(RB_GP_COUNT), kEnd};
constexpr XLAT_LAYOUT kPrereqElement[] = {S(76), S(78), kEnd};

[[maybe_unused]] const bool g_registered = [] {
  co_xlat_register("RB:LS", kListEntries);
  co_xlat_register("RB:LD", kListEntries);
  co_xlat_register("RB:LR", kListRequest);
  co_xlat_register("RB:LS_31", kListEntries31);
  co_xlat_register("RB:LD_31", kListEntries31);
  co_xlat_register("RB_FILTER_REQ", kFilterReq);
  co_xlat_register("RB:LH", kListRhQueue);
  co_xlat_register("RB:PS", kPurge);
  co_xlat_register("RB:UA", kUpdateAuth);
  co_xlat_register("RB:AM", kAddMentry);
  co_xlat_register("RB:GP", kGetPrereq);
  co_xlat_register("DC_CF_PREREQ", kPrereqElement);
  return true;
}();

}  // namespace

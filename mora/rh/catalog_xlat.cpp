// Layout tables of the catalog, list and stored-file blocks for the base
// library's record translation between platforms (recxlat.h), registered
// when the library is loaded: the integers behind the header. The catalog
// entries inside 'AC', 'QC' and 'GL' and the entries of a 'LC' answer are
// translated as catalog records by the base library itself. Release 1's
// 'PF' has its own table ("RB:PF_1").
#include "mora/co/recxlat.h"

namespace {

constexpr XLAT_LAYOUT S(uint32_t off) { return {XL_SHORT, off, nullptr}; }
constexpr XLAT_LAYOUT L(uint32_t off) { return {XL_LONG, off, nullptr}; }
constexpr XLAT_LAYOUT kEnd{XL_END, 0, nullptr};

// 'AC': local-name flag, catalog mode, token flag.
constexpr XLAT_LAYOUT kCat[] = {S(28), S(30), S(2496), kEnd};
// 'DC', 'QU': mode; 'DF': override.
constexpr XLAT_LAYOUT kUncat[] = {S(104), kEnd};
// 'QC': keep_date; 'GL': filesysid.
constexpr XLAT_LAYOUT kMatchCat[] = {S(2568), kEnd};
// 'VC': view, count; each RB_VC_GLOB: its result.
constexpr XLAT_LAYOUT kViewCat[] = {S(28), S(30), kEnd};
constexpr XLAT_LAYOUT kVcGlob[] = {S(76), kEnd};
// 'LC': index, view, num_entries, entry_length, wait time, index_first,
// match position, total_entries, class code, exclusive.
constexpr XLAT_LAYOUT kListCat[] = {S(104), S(170), S(172), S(174), L(176), S(180),
                                    S(182), S(184), L(188), S(192), kEnd};
// 'PF': year of the file date, open flags, file size, position, piece length.
constexpr XLAT_LAYOUT kPut[] = {S(360), L(368), L(372), L(376), S(380), kEnd};
// 'PF' of release 1: year of the file date, open flags, piece length (its
// data follows at 374).
constexpr XLAT_LAYOUT kPut1[] = {S(360), L(368), S(372), kEnd};
// 'GF': year of the file date, file size, position, piece length.
constexpr XLAT_LAYOUT kGet[] = {S(360), L(368), L(372), S(376), kEnd};

[[maybe_unused]] const bool g_registered = [] {
  co_xlat_register("RB:AC", kCat);
  co_xlat_register("RB:DC", kUncat);
  co_xlat_register("RB:QU", kUncat);
  co_xlat_register("RB:DF", kUncat);
  co_xlat_register("RB:QC", kMatchCat);
  co_xlat_register("RB:GL", kMatchCat);
  co_xlat_register("RB:VC", kViewCat);
  co_xlat_register("RB_VC_GLOB", kVcGlob);
  co_xlat_register("RB:LC", kListCat);
  co_xlat_register("RB:PF", kPut);
  co_xlat_register("RB:PF_1", kPut1);
  co_xlat_register("RB:GF", kGet);
  return true;
}();

}  // namespace

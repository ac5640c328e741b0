// Layout tables of the catalog, list and stored-file blocks for the base
// library's record translation between platforms (recxlat.h), registered
// when the library is loaded: the integers behind the header. The catalog
// entries inside 'AC', 'QC' and 'GL' and the entries of a 'LC' answer are
// translated as catalog records by the base library itself. Release 1's
// 'AC', 'QC', 'LC' and 'PF' have their own tables ("RB:<letters>_1"), and
// its catalog entries, a change file's envelope from the global name on,
// theirs ("RB_CAT_ENTRY_1").
#include <cstddef>

#include "mora/cc/cc_format.h"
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
// Release 1. 'AC': local-name flag. 'QC': keep_date. 'LC': the words of
// the current block up to its wait time, then index_first, match position
// and total_entries (its entries follow at 188). 'PF': year of the file
// date, open flags, piece length (its data follows at 374).
constexpr XLAT_LAYOUT kCat1[] = {S(28), kEnd};
constexpr XLAT_LAYOUT kMatchCat1[] = {S(764), kEnd};
constexpr XLAT_LAYOUT kListCat1[] = {S(104), S(170), S(172), S(174), L(176), S(180), S(182), S(184), kEnd};
constexpr XLAT_LAYOUT kPut1[] = {S(360), L(368), S(372), kEnd};
// Release 1's catalog entry: the integers of the envelope's catalog part,
// those that the current entry has at 76, 350, 352 and 356. The base
// library turns its compression description, 604 bytes in.
constexpr size_t kEnvBase = offsetof(CF_ENVELOPE, global_name);
constexpr uint32_t env(size_t off) { return static_cast<uint32_t>(off - kEnvBase); }
constexpr XLAT_LAYOUT kCatEntry1[] = {L(env(offsetof(CF_ENVELOPE, classification))),
                                      S(env(offsetof(CF_ENVELOPE, ccsid))),
                                      S(env(offsetof(CF_ENVELOPE, utc_ccsid))),
                                      L(env(offsetof(CF_ENVELOPE, cat_word))), kEnd};
static_assert(offsetof(CF_ENVELOPE, compression) - kEnvBase == 604);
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
  co_xlat_register("RB:AC_1", kCat1);
  co_xlat_register("RB:QC_1", kMatchCat1);
  co_xlat_register("RB:LC_1", kListCat1);
  co_xlat_register("RB:PF_1", kPut1);
  co_xlat_register("RB_CAT_ENTRY_1", kCatEntry1);
  co_xlat_register("RB:GF", kGet);
  return true;
}();

}  // namespace

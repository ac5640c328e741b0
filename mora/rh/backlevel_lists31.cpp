// The two database lists of release 3.1, 'LE' and 'LS': their list words
// follow the 532-byte selection part directly, where the current blocks
// place them at 4280, behind a longer selection part. The selection fields
// that release 3.1 does not know stay 0 in the current block.
//
//            release 3.1                      current
//   'LE'     560 index  562 count  564 type   4280 index  4282 count  4284 type
//            566 entry length  568 total      4286 entry length  4288 total
//            570 entries                      4290 entries
//   'LS'     560 count  562 type  564 entry   4280 count  4282 type  4284 entry
//            length  566 reserved             length
//            568 entries                      4288 entries
//
// The current block is 35840 bytes, the release-3.1 answer 29696.
#include "mora/co/trace.h"
#include "mora/rb/rb_lists.h"
#include "mora/rh/rh_backlevel.h"

namespace {

constexpr size_t kSelection = 28, kSelectionLen = 532;
constexpr uint16_t kCurrentLen = 35840, kAnswerLen = 29696;

struct ListLayout {
  size_t words31, words;      // the first list word
  size_t nwords;              // list words moved
  size_t count, length;       // entry count and length in the current block
  size_t entries31, entries;  // the entries
};

constexpr ListLayout kEntryList{560, 4280, 5, RB_LE_COUNT, RB_LE_RECLEN, 570, RB_LE_RECORDS};
constexpr ListLayout kEntriesList{560, RB_LS_COUNT, 3, RB_LS_COUNT, RB_LS_ENTRY_LEN, 568, RB_LS_ENTRIES};

uint16_t translate(CO_CTX ctx, const ListLayout& l, RBH_CLIENT_BLOCK& client, rh::Block& current, uint16_t direction) {
  if (direction == RBH_IN) {
    rh::copy(current, 0, client.in, 0, RB_COMMON_LEN);
    current.put16(RB_OFF_LENGTH, kCurrentLen);
    rh::copy(current, kSelection, client.in, kSelection, kSelectionLen);
    rh::copy(current, l.words, client.in, l.words31, 2 * l.nwords);
    return 0;
  }
  rh::Block answer(client.out.data(), kAnswerLen);
  answer.clear(0, kAnswerLen);
  rh::copy(answer, 0, current, 0, RB_COMMON_LEN);
  answer.put16(RB_OFF_LENGTH, kAnswerLen);
  rh::copy(answer, kSelection, current, kSelection, kSelectionLen);
  rh::copy(answer, l.words31, current, l.words, 2 * l.nwords);
  const size_t n = size_t{current.u16(l.count)} * current.u16(l.length);
  rh::copy(answer, l.entries31, current, l.entries, n);
  co_trc2(ctx, 3, TRC_RB, "rbh_31_list", "%hu entries of %hu bytes", current.u16(l.count), current.u16(l.length));
  return 0;
}

// The stored passwords of the records of a release-3.1 list answer never
// reach the API trace's dump.
void mask_entry_list(CO_CTX, rh::Block& copy, uint16_t direction) {
  rh::mask_list_passwords(copy, {562, 564, 566, 570}, direction);
}
void mask_entries_list(CO_CTX, rh::Block& copy, uint16_t direction) {
  rh::mask_list_passwords(copy, {560, 562, 564, 568}, direction);
}

[[maybe_unused]] const bool g_registered = [] {
  rbh_trace_mask_fn(RB_LIST_ENTRY, mask_entry_list, RBH_LAYOUT_RELEASE31);
  rbh_trace_mask_fn(rb_code('L', 'S'), mask_entries_list, RBH_LAYOUT_RELEASE31);
  return true;
}();

}  // namespace

uint16_t rbh_31_list_entry(CO_CTX ctx, RBH_CLIENT_BLOCK& client, rh::Block& current, uint16_t direction) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(translate(ctx, kEntryList, client, current, direction));
}

uint16_t rbh_31_list_entries(CO_CTX ctx, RBH_CLIENT_BLOCK& client, rh::Block& current, uint16_t direction) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(translate(ctx, kEntriesList, client, current, direction));
}

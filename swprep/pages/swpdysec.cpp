// The dynamic-section names of the objects (swpdysec.h).
#include "swprep/pages/swpdysec.h"

#include <cstring>

#include "mora/cc/cc_agdrv.h"
#include "mora/co/bytes.h"
#include "mora/uc/uc_ag.h"

// Converts between an object's section names as one separated string and the summary's list, where
// an entry ties an object index to its own list of names. Joining uses the first entry with that
// index and gives an empty string when the object's numdys is 0. Adding leaves that count alone,
// so the caller has to keep it in step.
std::string cogui_join_entry_names(const ag_summary& summary, uint16_t index) {
  std::string joined;
  if (summary.moh_array == nullptr || index >= summary.moh_count || summary.moh_array[index].numdys == 0)
    return joined;
  int seen = 0;
  for (const DC_LIST_ELEMENT* e = summary.dys_names.first; e != nullptr && seen < summary.moh_count;
       e = e->next, ++seen) {
    const auto* entry = static_cast<const MOH_DYS_NAME*>(e->data);
    if (entry->moh_number != index) continue;
    const DC_LIST_ELEMENT* n = entry->names.first;
    for (uint16_t i = 0; i < entry->numdys && n != nullptr; ++i, n = n->next) {
      if (i != 0) joined += COGUI_NAME_SEPARATOR;
      joined += co::bytes::field_get(static_cast<const char*>(n->data), AG_DYS_NAME_LEN);
    }
    break;
  }
  return joined;
}

int cogui_add_id_entry(CO_CTX ctx, ag_summary& summary, uint16_t index, std::string_view names) {
  MOH_DYS_NAME entry{index, 0, {}};
  // The added separator ends the last name too, so find succeeds on every turn; two names give two
  // turns, and an empty string gives one empty name.
  const std::string text = std::string(names) + COGUI_NAME_SEPARATOR;
  const std::string_view sep = COGUI_NAME_SEPARATOR;
  for (size_t from = 0; from < text.size();) {
    const size_t end = text.find(sep, from);
    char slot[COGUI_NAME_SLOT] = {};
    const std::string_view name = std::string_view(text).substr(from, end - from);
    // Longer names are cut to leave a terminating zero.
    std::memcpy(slot, name.data(), std::min(name.size(), COGUI_NAME_SLOT - 1));
    if (co_add_element(ctx, &entry.names, entry.names.last, slot, sizeof slot, CO_LIST_AFTER) != 0) {
      co_free_list(ctx, &entry.names);
      return 0;
    }
    ++entry.numdys;
    from = end + sep.size();
  }
  if (co_add_element(ctx, &summary.dys_names, summary.dys_names.last, &entry, sizeof entry, CO_LIST_AFTER) != 0) {
    co_free_list(ctx, &entry.names);
    return 0;
  }
  return 1;
}

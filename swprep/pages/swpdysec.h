// The dynamic-section names of the objects of a general record, between
// the record's section-name list (one element per object that sections
// list: its index and its names) and the one line the Objects page shows,
// the names joined by "; ".
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "mora/co/task.h"

struct ag_summary;

inline constexpr char COGUI_NAME_SEPARATOR[] = "; ";
// The room of a name this program records: 16 characters and a NUL.
inline constexpr size_t COGUI_NAME_SLOT = 17;

// The names of the object at `index` joined by "; "; empty when its header
// counts no names or the list has no element for it.
std::string cogui_join_entry_names(const ag_summary& summary, uint16_t index);
// An element {index, names} at the end of the list, the names split at
// "; " (an empty piece an empty name, a longer one cut to 16): 1 added, 0
// when no memory (nothing added).
int cogui_add_id_entry(CO_CTX ctx, ag_summary& summary, uint16_t index, std::string_view names);

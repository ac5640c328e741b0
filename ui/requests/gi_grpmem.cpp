// The member walk of the group dialogs (gi_grpmem.h).
#include "ui/requests/gi_grpmem.h"

#include <algorithm>
#include <cstring>

#include "mora/rb/rb_answer.h"
#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/msg/gui.h"
#include "mora/db/db_trggrp.h"
#include "mora/db/db_trgtab.h"
#include "mora/db/kvxdb.h"
#include "ui/framework/gi_tws.h"
#include "ui/framework/mrxcvbas.h"
#include "ui/requests/gi_rbblock.h"
#include "ui/requests/gi_rbwrap.h"

namespace bytes = co::bytes;

// Keeps one list of targets, each with a flag saying whether it belongs to the group being edited.
// The list is loaded first with all flags cleared; group records are then read and decoded, and
// each member name sets the flag of its target. The dialogs' two lists are views of that flag, and
// moving rows between them only flips it. Loading must come first, since a member can be marked
// only if its target is in the list.
short GroupMembers::load(rb_filter_tg* filter, Window* window, unsigned title) {
  UI_TRACE("GroupMembers::load");
  unsigned short count = 0;
  const short rc = rbapi_get_targets(&targets_, &count, filter, DB_TRG, window, title);
  for (unsigned i = 0; i < targets_.count_item(); ++i) targets_.at(i)->in_group = 0;
  return rc;
}

// A name the list does not hold is logged with its group and skipped; the caller sees no error.
void GroupMembers::add_target(const std::string& name, const std::string& group) {
  for (unsigned i = 0; i < targets_.count_item(); ++i)
    if (bytes::field_get(targets_.at(i)->name) == name) {
      targets_.at(i)->in_group = 1;
      return;
    }
  co_log2(tws, KVXGI007W, nullptr, CO_MSG_LOG, nullptr, "%s|%s", name.c_str(), group.c_str());
}

// Any database other than DB_DTG is read with the layout of DB_TARGET_GROUP. A count above that
// layout's maximum is refused before a name is taken, and `names` is then empty.
bool group_member_names(uint16_t database, const uint8_t* record, size_t length, std::vector<std::string>& names) {
  names.clear();
  const bool dynamic = database == DB_DTG;
  const size_t names_at = dynamic ? offsetof(DB_DYN_TARGET_GROUP, members) : offsetof(DB_TARGET_GROUP, members);
  const uint16_t most = dynamic ? DTG_MAX_MEMBERS : TG_MAX_MEMBERS;
  RbEntries members;
  if (!rb_entries({record, length}, TG_COUNT_OFF, names_at, DB_TRG_NAME_LEN, members) || members.count > most)
    return false;
  for (size_t i = 0; i < members.count; ++i)
    names.emplace_back(bytes::field_get(reinterpret_cast<const char*>(members.at(i)), DB_TRG_NAME_LEN));
  return true;
}

short GroupMembers::add_members(uint16_t database, const std::string& name, void* record, uint16_t length,
                                Window* window, unsigned title) {
  auto* head = static_cast<uint8_t*>(record);
  // Wipes the caller's buffer, which is the key going in and the record coming out. It must hold
  // `length` bytes, at least DB_TRG_NAME_LEN.
  std::memset(head, 0, length);
  bytes::field_put(reinterpret_cast<char*>(head), DB_TRG_NAME_LEN, name);
  if (const short rc = rbapi_get_entry(database, length, 1, 0, 0, head, window, title); rc != 0) return rc;
  std::vector<std::string> names;
  if (!group_member_names(database, head, length, names))
    return gi_rb::corrupt("the group record", "more members than the record holds");
  // Reached only when the whole record has decoded, so a bad one marks nothing. Earlier marks
  // stay, so calls for several groups add up.
  for (const std::string& member : names) add_target(member, name);
  return 0;
}

// Keeps the order of the target list, and move relies on it: row k here is row k there for the
// same `members` value.
std::vector<std::string> GroupMembers::names(bool members) const {
  std::vector<std::string> out;
  for (unsigned i = 0; i < targets_.count_item(); ++i)
    if ((targets_.at(i)->in_group != 0) == members) out.emplace_back(bytes::field_get(targets_.at(i)->name));
  return out;
}

void GroupMembers::move(bool members, const std::vector<int>& selected) {
  // Row positions are resolved before any flag changes. With members A, C and D and rows 0 and 1
  // selected, A and C leave; resolving row 1 after A had left would pick D. Rows out of range are
  // ignored.
  std::vector<unsigned> at;
  for (unsigned i = 0; i < targets_.count_item(); ++i)
    if ((targets_.at(i)->in_group != 0) == members) at.push_back(i);
  for (int k : selected)
    if (k >= 0 && static_cast<size_t>(k) < at.size()) targets_.at(at[static_cast<size_t>(k)])->in_group = members ? 0 : 1;
}

// Returns pointers into the target list, not copies, so they must not outlive it or be kept across
// another load.
std::vector<const TRG_GRP_INFO*> GroupMembers::members() const {
  std::vector<const TRG_GRP_INFO*> out;
  for (unsigned i = 0; i < targets_.count_item(); ++i)
    if (targets_.at(i)->in_group != 0) out.push_back(targets_.at(i));
  return out;
}

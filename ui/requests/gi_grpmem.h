// The member walk of the group dialogs (the static group and the dynamic
// group): every target the server lists for the dialog, each marked as a
// member of the group being edited or not, in the server's list order.
//
// Invariants:
//   1. Both lists a dialog shows are this one list split by the mark, so
//      each keeps the server's order after every move.
//   2. A name that the list does not hold (another server's filter, a
//      target deleted meanwhile) is never marked: message 37895 is logged
//      and a save writes the group without it.
//   3. The k-th line of a list is the k-th target whose mark is that
//      list's, counted before the walk changes any mark.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ui/requests/gi_rbtrg.h"

// The member names of a group record of `database` (6 static, 31
// dynamic) read into `record` of `length` bytes: false when its member
// count claims more names than the record holds or the group may have,
// and no name is given (the caller's read of the group failed).
bool group_member_names(uint16_t database, const uint8_t* record, size_t length, std::vector<std::string>& names);

class GroupMembers {
 public:
  GroupMembers() : targets_(101, 100) {}
  GroupMembers(const GroupMembers&) = delete;
  GroupMembers& operator=(const GroupMembers&) = delete;

  // Reads every target `filter` admits, each unmarked: 0, 0x2013 (the
  // list was cut short; the targets read are kept) or the read's code.
  short load(rb_filter_tg* filter, Window* window, unsigned title);
  // Marks the first target of exactly that name; logs 37895 with the name
  // and `group` when none is.
  void add_target(const std::string& name, const std::string& group);
  // Reads the group `name` of `database` (6 static, 31 dynamic) into
  // `record` (`length` bytes, zeroed first) and marks each of its members:
  // 0 or the read's code.
  short add_members(uint16_t database, const std::string& name, void* record, uint16_t length, Window* window,
                    unsigned title);
  // The names of the members (true) or the others, in list order.
  std::vector<std::string> names(bool members) const;
  // Moves the lines `selected` (ascending) of the members list (true) or
  // the others list to the other list.
  void move(bool members, const std::vector<int>& selected);
  // The members' rows, in list order.
  std::vector<const TRG_GRP_INFO*> members() const;

 private:
  // A row's `in_group` is its mark.
  TargetSequence targets_;
};

// Hands each selected row of the targets window to a group dialog: a
// dynamic group (mode bit 0x40) by add_dyn_group, a static group (type bit
// 0x40) by add_group, a target by add_target.
template <class Dialog, class Rows>
void add_selected_rows(Rows& rows, Dialog& dialog) {
  constexpr uint8_t kGroupBit = 0x40;
  for (void* p = rows.GetFirstSelected(); p != nullptr; p = rows.GetNextSelected(p)) {
    auto& row = *static_cast<TRG_GRP_INFO*>(p);
    if ((row.mode & kGroupBit) != 0)
      dialog.add_dyn_group(row.name);
    else if ((row.type & kGroupBit) != 0)
      dialog.add_group(row.name);
    else
      dialog.add_target(row.name);
  }
}

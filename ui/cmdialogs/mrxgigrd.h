// What the group dialog (targets/mrxgitgr.h) and the dynamic group dialog
// (target_dialogs/mrxgidtg.h) share: the parts of a group's definition and
// the layout that places them.
//
//   4022..4026  labels: name, description, short name, members, others
//   4145 name (63)   4075 description (59)   4277 short name (8)
//   4003 members     4449 the other targets, both multiple selection
//   4104 Add (others to members)   4055 Remove (members to others)
//
// Add is enabled while an other target is selected, Remove while a member
// is; both lists show a GroupMembers split by its mark, in list order.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "ui/common/moradlg.h"
#include "ui/common/moraent.h"
#include "ui/framework/mrxcvctl.h"
#include "ui/listwindows/morastw.h"

class GroupPartsDlg : public MoraDlg {
 public:
  static constexpr unsigned kName = 4145, kDescription = 4075, kShort = 4277, kMembers = 4003, kOthers = 4449,
                            kAdd = 4104, kRemove = 4055;

  // `mode` the dialog's mode; `view_mode` the mode in which the short
  // name's field only shows.
  GroupPartsDlg(Window* parent, unsigned short dialog_id, unsigned short title_id, unsigned short help_entries,
                HELP_TABLE_ENTRY* help_table, unsigned short buttons, DialogMode mode, DialogMode view_mode);
  ~GroupPartsDlg() override;

 protected:
  // Where the two dialogs differ: the fields' span, the lists' span, the
  // others list's column (its label's too), the Add and Remove column and
  // each label's span.
  struct GroupLayout {
    int field_span, list_span, others_column, buttons_column;
    int label_spans[5];
  };
  void build_group(const GroupLayout& layout);
  // Both lists again from `names` (true: the members); `hold_updates` keeps
  // a list from drawing while it fills.
  void show_lists(const std::function<std::vector<std::string>(bool)>& names, bool hold_updates);
  // The selected lines of `list`, ascending.
  static std::vector<int> selected_lines(MultiSelListBox& list);
  void ListBoxSel(ControlEvt event) override;

  FixedText nameLabel_, descriptionLabel_, shortLabel_, membersLabel_, othersLabel_;
  MoraEntryField name_, short_;
  ModeSingleLineEdit description_;
  MultiSelListBox members_, others_;
  PushButton add_, remove_;
};

// The static group editor: GroupDefinition, the group record with every
// target of the server's list, each marked as member or not, and the
// group's save; TargetsGroupWnd (306), the dialog that moves targets
// between "Targets in group " and "Other targets " over it.
//
// Both lists keep the order of the server's target list after every move.
// A member that the list does not hold (another server's filter, a target
// deleted meanwhile) is dropped with message 37895 logged, and a save
// writes the group without it. A save of more than 1000 members is refused
// before anything is sent.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mora/db/db_trggrp.h"
#include "ui/requests/gi_grpmem.h"
#include "ui/requests/gi_rbtrg.h"
#include "ui/cmdialogs/mrxgigrd.h"
#include "ui/common/moradlg.h"
#include "ui/common/moraent.h"
#include "ui/listwindows/morastw.h"
#include "ui/framework/mrxcvctl.h"

class TargetWnd;

inline constexpr short kGroupTooMany = 0x701F;  // more members than a group holds

class GroupDefinition {
 public:
  // `type` and `mode_flags` as the opener gives them: those of the targets
  // window's selection, or the group's.
  GroupDefinition(short type, short mode_flags);

  // Reads every target that the filter's widened copy admits: 0, 0x2013
  // (the list was cut short; the targets read are kept) or the code.
  short load(const rb_filter_tg* filter, Window* window);
  // Marks the first target of that exact name; logs 37895 when none is.
  void add_target(const std::string& name, const std::string& group);
  // Reads a static group into the record and marks its members: 0 or the
  // read's code.
  short add_group(const std::string& name, Window* window);
  // Marks the members of a dynamic group; the record stays as it is.
  short add_dyn_group(const std::string& name, Window* window);
  // The names of the members (true) or the others, in list order.
  std::vector<std::string> names(bool members) const;
  // Moves the entries at `selected` (increasing list positions) of the
  // members list (true) or the others list to the other list.
  void move(bool members, const std::vector<int>& selected);
  // Stores the group: write mode 2 when `update`, else 1. kGroupTooMany
  // before anything is sent.
  short save(const std::string& name, const std::string& short_name, const std::string& description, bool update,
             Window* window);

  DB_TARGET_GROUP& record() { return *record_; }
  std::string short_name() const;

 private:
  std::unique_ptr<DB_TARGET_GROUP> record_;
  GroupMembers members_;
  short type_, modeFlags_;
};

class TargetsGroupWnd : public GroupPartsDlg {
 public:
  // `parent`: the targets window, whose filter chooses the targets offered
  // and whose list is reread after a save; null offers every target and
  // rereads nothing.
  TargetsGroupWnd(TargetWnd* parent, const char* name, short type, short mode_flags, unsigned title,
                  DialogMode mode, unsigned help_id);
  ~TargetsGroupWnd() override;
  void _build() override;
  void add_target(const char* name);
  void add_group(const char* name);
  void add_dyn_group(const char* name);
  void update_lists();
  GroupDefinition& definition() { return definition_; }

 protected:
  void ButtonClick(ControlEvt event) override;
  void EditChange(ControlEvt event) override;

 private:
  void set_name(const std::string& name);
  void move_targets(MultiSelListBox& list, bool members);
  void report_group_read(short rc);
  void enable_ok();

  GroupDefinition definition_;
  TargetWnd* targets_;
  std::string given_;
  DialogMode mode_;
  bool constructed_ = false;
};

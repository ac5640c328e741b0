// The dynamic group dialog of the targets window (`DynTargetsGroupWnd`,
// 308) and its view of the members a filter selects (`DynTargetsViewWnd`,
// 309). A dynamic group is a name, a description, a short name, static
// members chosen by name, and a filter with a selection rule; the server
// builds its members from the record OK writes (database 31): the static
// members, plus every target that passes the filter and its rule.
//
// The record, as this dialog writes it (DB_DYN_TARGET_GROUP, 55596 bytes,
// zeroed before it is filled; the other bytes stay zero):
//   0 group_name[64]     key          64 description[68] (59 and a NUL)
//   132 short_name[8]    no NUL at 8  140 group_tak u32 = filter_tak
//   144 group_type u16   low byte: filter_type | 0x40 | each member's type
//   146 group_mode u16   low byte: filter_mode | 0x40 | each member's mode
//   148 member_count u16              152 tak_control   153 os_control
//   154 filter_type | 0x40            155 filter_mode | 0x40
//   156 filter_tak u32   160 os_mask_low u16   162 os_mask_high u16
//   168 filter_extra u16 170 name_control u16  172 name_filter[64]
//   236 server_filter[64]             300 rule_text[4096]
//   4396 member_names[800][64], in the candidates' order
// The filter the dialog holds (rb_filter_tg) carries the same values with
// bit 0x40 of its type and mode clear.
//
// Invariants:
//   1. No member is written past the record's 800 entries: a save of more
//      members is refused before anything is sent.
//   2. OK in mode 3 (view) and Cancel send nothing; a refused save leaves
//      the fields, the lists and the filter as they were.
//   3. The two lists are the candidates split by their mark
//      (GroupMembers), each in the server's order.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "mora/db/db_trggrp.h"
#include "ui/cmdialogs/mrxgigrd.h"
#include "ui/common/moradlg.h"
#include "ui/common/moraent.h"
#include "ui/framework/mrxcvctl.h"
#include "ui/listwindows/moralst.h"
#include "ui/requests/gi_grpmem.h"
#include "ui/requests/gi_rbtrg.h"

// The texts the dialog's fields give a record.
struct DynGroupTexts {
  std::string name, description, short_name;
};

// The filter the candidates are read with: the targets window's, every
// name, type, mode, system, name and key choice off and no rule; its
// server kept.
rb_filter_tg dyn_group_candidates_filter(const rb_filter_tg& window_filter);
// The filter a stored group shows: its record's, with bit 0x40 of the type
// and the mode cleared.
rb_filter_tg dyn_group_filter(const DB_DYN_TARGET_GROUP& record);
// Fills `record` whole from the texts, the filter and the members (at most
// DTG_MAX_MEMBERS; the caller refuses more).
void dyn_group_record(DB_DYN_TARGET_GROUP* record, const DynGroupTexts& texts, const rb_filter_tg& filter,
                      const std::vector<const TRG_GRP_INFO*>& members);

class DynTargetsGroupWnd : public GroupPartsDlg {
 public:
  static constexpr unsigned short kDialogId = 308;
  static constexpr unsigned kFilter = 4472, kView = 4158;

  // `targets_window`: the filter the candidates start from and the list
  // read again after a save. `selection_type` and `selection_mode` change
  // nothing. `name`: the group to show (null for a new one).
  DynTargetsGroupWnd(Window* parent, TargetListOwner* targets_window, const char* name, short selection_type,
                     short selection_mode, unsigned title_id, DialogMode mode, unsigned dialog_id);
  ~DynTargetsGroupWnd() override;
  void _build() override;

  void add_target(const char* name);
  void add_group(const char* name);
  void add_dyn_group(const char* name);
  void set_name(const char* name);
  void update_lists();

 protected:
  void ButtonClick(ControlEvt event) override;
  void EditChange(ControlEvt event) override;

 private:
  void move_targets(MultiSelListBox& list, bool to_members);
  void report_group_read(short rc);
  bool names_filled();
  void edit_filter();
  void view();
  void save(ControlEvt event);
  DynGroupTexts texts();

  PushButton* filterButton_ = nullptr;
  PushButton* viewButton_ = nullptr;
  GroupMembers candidates_;
  std::unique_ptr<DB_DYN_TARGET_GROUP> record_;
  rb_filter_tg filter_{};
  TargetListOwner* targets_;
  std::string given_;
  DialogMode mode_;
  bool filterSet_ = false;
  bool constructed_ = false;
};

// The members a filter and its rule select at one moment, one line each.
class DynTargetsViewWnd : public MoraDlg {
 public:
  static constexpr unsigned short kDialogId = 309;
  static constexpr unsigned kList = 4477;

  DynTargetsViewWnd(Window* parent, unsigned int title_id);
  ~DynTargetsViewWnd() override;
  void _build() override;
  void add_target(const char* name);

 private:
  FixedText label_;
  ListBox list_;
};

// The dialog shown modally as the targets window opens it through the
// master control: for a new group (name null) each selected row of
// `selection` added first.
void dyn_group_dialog(Window* parent, TargetListOwner* targets_window, const char* name, short type,
                      short mode_flags, unsigned title, DialogMode mode, ContentsList* selection);

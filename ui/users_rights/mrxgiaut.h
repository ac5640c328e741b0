// Authorization profiles: the list window AuthSelectWnd (dialog 1324,
// "Authorization Profiles") with its confirmation DelAuth over
// ProfileListDlg, and the definition dialog AuthProfileDefWnd (801) that
// creates, changes or shows one profile.
//
// The profile record is the server's AUTH_PROFILE (mora/db/db_user.h),
// exchanged byte for byte; its rights bytes:
//   16 configuration  17 preparation  20 queues  21 system administration
//        (0 None, 1 View, 2 Modify / Build... / Manage)
//   18 change management: 0x1 install, 0x2 execute, 0x4 authorize, 0x8 activate
//   19 distribution: 0x1 send, 0x2 retrieve
//   22 target scope (0 all targets, 1 own targets)  23 erase  24 manage all
//   25-27 reserved, written back as read.
//
// Creating, changing and deleting need System Administration Modify in the
// logged-on administrator's rights word; without it the windows only show.
// The built-in profiles KVXADMN, KVXBLD and KVXUSER are viewed, never
// changed or deleted here (the server refuses it too).
//
// The list reloads after every definition or delete dialog it opens,
// whatever their result, and empties its name field. Deletions run through
// the lists' one deletion run (ui/common/moradel.h).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mora/db/db_user.h"
#include "ui/common/moractl.h"
#include "ui/common/moradel.h"
#include "ui/common/moradlg.h"
#include "ui/common/moraent.h"
#include "ui/common/mrxcvmcl.h"
#include "ui/common/mrxcvrows.h"
#include "ui/framework/mrxcvctl.h"
#include "ui/requests/gi_rbtrg.h"

// Whether `name` is one of the built-in profiles (byte-exact).
bool auth_builtin(const char* name);

// The four action buttons of the profile list, by the selection and the
// System Administration Modify right.
struct AuthListButtons {
  bool add, modify, remove, view;
};
AuthListButtons auth_button_enable(int n_selected, bool any_builtin, bool may_modify);

// What the definition dialog's rights controls hold.
struct AuthChoice {
  bool named = false;                   // the name field holds text
  uint8_t change_management = 0;        // byte 18's bits
  uint8_t distribution = 0;             // byte 19's bits
  uint8_t preparation = 0, queues = 0, system = 0, configuration = 0;  // 0, 1, 2
  bool erase = false, manage_all = false, all_targets = false;
};
// The dependent controls as check_buttons leaves them.
struct AuthDepends {
  bool manage_all_enabled, manage_all_checked, all_targets_enabled, all_targets_checked, ok_enabled;
};
AuthDepends auth_check_buttons(const AuthChoice& choice, uint32_t rights, bool view);
// The controls of a stored profile, and the profile a choice saves into
// `record` (name and reserved bytes as they are).
AuthChoice auth_choice_of(const AUTH_PROFILE& record);
void auth_profile_of(const AuthChoice& choice, uint32_t rights, AUTH_PROFILE& record);

class AuthProfileDefWnd : public MoraDlg {
 public:
  static constexpr unsigned short kDialogId = 801;
  static constexpr unsigned kNew = 4179, kModify = 5514, kView = 4158, kNameId = 5532;

  AuthProfileDefWnd(Window* parent, char* name, int idc_to_manage, DialogMode mode);
  ~AuthProfileDefWnd() override;

  void _build() override;
  void check_buttons();
  void buttons_disable();

 protected:
  void ButtonClick(ControlEvt event) override;
  void EditChange(ControlEvt event) override;

 private:
  struct Group {
    RadioButton* high;  // Modify, Build... or Manage
    RadioButton* view;
    RadioButton* none;
  };
  Group groups(int i);
  AuthChoice choice();
  void show_choice(const AuthChoice& c);
  void save();

  std::vector<std::unique_ptr<FixedText>> labels_;
  MoraEntryField name_;
  CheckBox install_, execute_, activate_, authorize_, allTargets_, send_, retrieve_, erase_, manageAll_;
  RadioButton prepBuild_, prepView_, prepNone_, queueManage_, queueView_, queueNone_, sysModify_, sysView_, sysNone_,
      confModify_, confView_, confNone_;
  AUTH_PROFILE profile_{};
  int idc_to_manage_;
};

class AuthSelectWnd;

// The rows of the profile list: one column, the name.
class AuthProfileEntries : public ContentsList {
 public:
  explicit AuthProfileEntries(AuthSelectWnd* owner);
  ~AuthProfileEntries();
  void QueryItemText(TextOut& out, void* row, int column) override;
  void ColListBoxSel(void* row, int select) override;

 private:
  AuthSelectWnd* owner_;
};

class AuthSelectWnd : public MoraDlg {
 public:
  static constexpr unsigned short kDialogId = 1324;
  static constexpr unsigned kNameId = 5530, kListId = 5531, kNew = 4179, kModify = 5514, kDelete = 4047,
                            kView = 4158, kEnter = 4437;

  explicit AuthSelectWnd(Window* parent);
  ~AuthSelectWnd() override;

  void _build() override;
  void refresh_list();
  void ButtonEnable();
  // The selection changed: one row's name into the field, else empty.
  void selection_changed();

 protected:
  void ButtonClick(ControlEvt event) override;
  void EditChange(ControlEvt event) override;

 private:
  void fill_list();
  void open_definition(char* name, unsigned button, DialogMode mode);

  FixedText listLabel_, nameLabel_;
  std::unique_ptr<AuthSequence> rows_;
  std::unique_ptr<AuthProfileEntries> entries_;
  MultiColumnListBox list_;
  PushButton new_, modify_, delete_, view_;
  PushButton* enter_ = nullptr;
  MoraEntryField name_;
};

// A label and a multiple-selection list of profile names (dialog 1042).
class ProfileListDlg : public NameListDlg {
 public:
  using NameListDlg::NameListDlg;
};

// The confirmation of a deletion of the selected rows of the profile list.
class DelAuth : public ProfileListDlg {
 public:
  DelAuth(Window* parent, AuthProfileEntries* rows, int);

 protected:
  void ButtonClick(ControlEvt event) override;

 private:
  std::vector<std::string> names_;
};

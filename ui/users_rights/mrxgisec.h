// Users: the definition dialog UserDefineWnd (1322, display 1377) that
// creates, changes or shows one user, and the access key selection
// UserAkeyWnd (1323) it opens for the user's data or target keys.
//
// The user record is the server's USER_DEFINITION (mora/db/db_user.h),
// edited in place and sent back whole with 'AE' (mode 1 add, 2 update):
// every byte the dialog does not write goes back as it was read. The
// password goes into the record only when typed; otherwise the stored
// (encoded) one goes back as read, which the server keeps. Typed passwords
// live in the entry fields' two 17-byte buffers (ui/common/moraent.h) for
// one OK and are cleared on every path.
//
// Keys: an administrator gives only keys he holds himself. The selection
// starts from owned AND current and the user's new mask is the choice OR
// (current AND NOT owned), so keys he does not hold stay with the user.
//
// Login targets (all_trg, excl_trg): All 1/0, Only 0/0, Exclude 1/1; every
// stored target stays in the list, one the server cannot read by its name.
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
#include "ui/common/moralist.h"
#include "ui/common/mrxcvmcl.h"
#include "ui/framework/mrxcvctl.h"
#include "ui/cmdialogs/mrxgicsh.h"
#include "ui/requests/gi_rbtrg.h"
#include "ui/users_rights/mrxgiak.h"

inline constexpr unsigned USER_TITLE_DAK_KEYS = 7064, USER_TITLE_TAK_KEYS = 7065;

// The keys the selection starts with, and the user's mask after it.
uint32_t user_keys_offered(uint32_t owned, uint32_t current);
uint32_t user_keys_after(uint32_t chosen, uint32_t owned, uint32_t current);
// The entries of `table` each list of the selection shows, in table order:
// those sharing a bit with `selection`, and the rest of `grantable`.
struct AkeyLists {
  std::vector<int> selected, available;
};
AkeyLists user_akey_lists(const ak_table& table, uint32_t selection, uint32_t grantable);

// The checks of the two password fields at OK: 0 or the refusal (7079,
// 7275, 7320), and whether both fields are emptied.
struct PasswordCheck {
  unsigned message;
  bool clear;
};
PasswordCheck user_password_check(const char* password, const char* verify);

// The login-target choice and its two flags.
enum class LoginTargets { all, only, exclude };
LoginTargets user_login_targets(uint16_t all_trg, uint16_t excl_trg);
void user_login_flags(LoginTargets choice, USER_DEFINITION& record);

// The message a refused save shows, by the server's code.
unsigned user_save_message(uint16_t rc);

// The short names of the keys of `mask`, in table order, appended to
// `combo`; its first entry selected.
void fill_access_key(const ak_table* table, MoraCombo* combo, uint32_t mask);

class UserAkeyWnd : public MoraDlg {
 public:
  static constexpr unsigned short kDialogId = 1323;
  static constexpr unsigned kSelectedId = 5528, kAvailableId = 5529, kAdd = 4104, kRemove = 4055,
                            kAllSelected = 5601, kAllAvailable = 5602;

  UserAkeyWnd(Window* parent, uint32_t* mask, ak_table* table, uint32_t grantable, unsigned int title_id);
  ~UserAkeyWnd() override;

  void _build() override;
  void list_sel();

 protected:
  void ButtonClick(ControlEvt event) override;

 private:
  void fill_lists();
  static void select_all(AccessKeyContents& rows, bool on);

  MultiColumnListBox selectedList_, availableList_;
  AccessKeyContents selected_, available_;
  CheckBox allSelected_, allAvailable_;
  PushButton add_, remove_;
  FixedText selectedTitle_, availableTitle_;
  uint32_t selection_;
  uint32_t grantable_;
  uint32_t* mask_;
  ak_table table_{};
};

class UserDefineWnd : public MoraDlg {
 public:
  static constexpr unsigned kNew = 4179, kModify = 5514, kView = 4158;
  static constexpr unsigned kUserId = 5501, kPassword = 5502, kVerify = 5515, kProfile = 5516, kDakCombo = 5522,
                            kTakCombo = 5523, kDefineDak = 5524, kDefineTak = 5525, kDescr = 5517, kAll = 5519,
                            kOnly = 5520, kExclude = 5537, kTargets = 4381, kSelect = 5521;

  UserDefineWnd(Window* parent, char* user_id, int idc_to_manage, DialogMode mode);
  ~UserDefineWnd() override;

  void _build() override;
  void _buildview();
  void CheckRoot(const char* user_id);

 protected:
  void ButtonClick(ControlEvt event) override;
  void EditChange(ControlEvt event) override;

 private:
  struct Editing;
  bool view() const { return mode_ == kDisplayMode; }
  bool fill_from_record(std::string id);
  void fill_targets();
  void choose(LoginTargets choice);
  void clear_targets();
  void define_keys(bool data_keys);
  void save();
  template <class C>
  void place(int column, int row, int columns, C& control, unsigned text);

  std::vector<std::unique_ptr<FixedText>> labels_;
  MoraEntryField userId_;
  MoraCombo profile_, dakCombo_, takCombo_;
  MultiLineEdit descr_;
  RadioButton all_, only_, exclude_;
  MultiColumnListBox targetList_;
  std::unique_ptr<Editing> edit_;  // the password fields and the three buttons, outside display mode
  DialogMode mode_;
  Window* opener_;  // the boxes of the construction stand over it
  uint32_t dak_ = 0, tak_ = 0;
  ak_table dakTable_{}, takTable_{};
  std::unique_ptr<CMTargetsEntries> contents_;
  TargetSequence targets_;
  unsigned short targetCount_ = 0;
  int idcToManage_;
  USER_DEFINITION user_{};
  char storedPassword_[16] = {};  // the record's password as read (encoded), none for a new user
  USER_DEFINITION admin_{};
};

// The five action buttons of the user list, by the selection (`selected`
// rows; `own` and `root`: the one selected row is the logged-on user's,
// or "Administrator") and the System Administration Modify right.
struct UserListButtons {
  bool add, modify, remove, view, reset;
};
UserListButtons user_button_enable(int selected, bool own, bool root, bool may_modify);

class UserSelectWnd;

// The rows of the user list: user id, profile, description.
class UserEntries : public TitledContentsList {
 public:
  explicit UserEntries(UserSelectWnd* owner);
  ~UserEntries();
  void QueryItemText(TextOut& out, void* row, int column) override;
  void ColListBoxSel(void* row, int select) override;

 private:
  UserSelectWnd* owner_;
};

// The user list (1321, "User Management") over the catalog window's user
// filter, which it changes in place through the filter dialog. Modify,
// View and Reset password act on the one selected row; the id field opens
// New with its text, and View (or New) by Enter.
class UserSelectWnd : public MoraDlg {
 public:
  static constexpr unsigned short kDialogId = 1321;
  static constexpr unsigned kUserId = 5501, kListId = 5513, kNew = 4179, kModify = 5514, kDelete = 4047,
                            kView = 4158, kFilters = 5537, kReset = 5603, kEnter = 4437;

  UserSelectWnd(Window* parent, rb_filter_udef* filter);
  ~UserSelectWnd() override;

  void _build() override;
  void refresh_list();
  void ButtonEnable();
  // The selection changed: one row's id into the field, else empty.
  void selection_changed();

 protected:
  void ButtonClick(ControlEvt event) override;
  void EditChange(ControlEvt event) override;

 private:
  void fill_list();
  // The id of the one selected row, empty unless exactly one is selected.
  std::string selected_id();
  void open_definition(const std::string& id, unsigned button, DialogMode mode);
  void reset_password(const std::string& id);

  FixedText idLabel_, titles_;
  MoraEntryField userId_;
  UserSequence rows_;
  UserEntries entries_;
  MultiColumnListBox list_;
  PushButton new_, modify_, delete_, view_, filters_, reset_;
  rb_filter_udef* filter_;
};

// The user filter (1325, "User Filters"), written back only at an OK whose
// target is one of this server's or a mask.
class UserFilterWnd : public MoraDlg {
 public:
  static constexpr unsigned short kDialogId = 1325;
  static constexpr unsigned kUserMask = 5538, kProfile = 5539, kTarget = 5600;

  UserFilterWnd(Window* parent, rb_filter_udef* filter);
  void _build() override;

 protected:
  void ButtonClick(ControlEvt event) override;
  void EditChange(ControlEvt event) override;

 private:
  FixedText userLabel_, profileLabel_, targetLabel_;
  MoraEntryField userMask_;
  MoraCombo profile_;
  MoraEntryField target_;
  rb_filter_udef* filter_;
};

// A label and a multiple-selection list of user ids (dialog 1042).
class UserListDlg : public NameListDlg {
 public:
  using NameListDlg::NameListDlg;
};

// The confirmation of a deletion of the user list's selected rows.
class DelUser : public UserListDlg {
 public:
  DelUser(Window* parent, UserEntries* rows, int);

 protected:
  void ButtonClick(ControlEvt event) override;

 private:
  std::vector<std::string> ids_;
};

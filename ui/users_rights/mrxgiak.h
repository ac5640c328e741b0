// The access key tables: AccessKeyWnd (dialog 1320) edits the short names
// and descriptions of the server's 32 data access keys (title 7056, entry
// type 25) or 32 target access keys (7057, entry type 24), and
// AccessKeyContents shows the entries of a table in a list (this dialog's
// and the user access keys' two lists).
//
// The table is the server's ak_table (mora/db/db_user.h), exchanged byte
// for byte: entry i names bit i, which the server sets and the GUI never
// changes; the lists show it as key number i + 1. The whole table is read
// when the dialog opens and written back whole at OK ('AE' mode 3), and
// only by an administrator with System Administration Modify; without it
// the dialog only shows. A table whose read failed is never written: its
// zero-filled copy has no key bits and would wipe the server's names.
#pragma once
#include <cstdint>

#include "mora/db/db_user.h"
#include "ui/common/moradlg.h"
#include "ui/common/moraent.h"
#include "ui/common/mrxcvmcl.h"
#include "ui/common/mrxcvrows.h"
#include "ui/framework/mrxcvctl.h"

inline constexpr unsigned AK_TITLE_DAK = 7056, AK_TITLE_TAK = 7057;
inline constexpr unsigned AK_NAME_CHARS = 8, AK_DESCR_CHARS = 59;

// The number a list shows for a key mask: 1 plus its lowest set bit, 33
// for a mask without any bit.
unsigned ak_key_number(uint32_t mask);
// Whether Update may be pressed: a name, and a description holding a
// character other than blanks.
bool ak_update_enabled(const char* name, const char* descr);

// What Update did with a typed name and description.
struct AkUpdate {
  unsigned message;  // 0 when an entry took them, else the refusal (7072, 7093)
  int entry;         // the entry updated, -1 when none
};
// Update over `table` with `selected` the selected entry (-1: none): a
// selected entry takes a name no other entry has; without a selection the
// entry of that name takes the description. Texts are zero-filled into
// their fields, so the rest of each field is cleared.
AkUpdate ak_update(ak_table& table, int selected, const char* name, const char* descr);

// Reads the server's data key table (`data_keys`) or target key table
// through the GUI's hand-off: 0, or the read's code with `table` zeroed.
uint16_t ak_read_table(ak_table* table, bool data_keys);

class AccessKeyWnd;
class UserAkeyWnd;

// The rows of a key table: key number, short name, description.
class AccessKeyContents : public ContentsList {
 public:
  AccessKeyContents(UserAkeyWnd* user_owner, AccessKeyWnd* table_owner);
  void QueryItemText(TextOut& out, void* entry, int column) override;
  void ColListBoxSel(void* entry, int select) override;

 private:
  UserAkeyWnd* userOwner_;
  AccessKeyWnd* tableOwner_;
};

class AccessKeyWnd : public MoraDlg {
 public:
  static constexpr unsigned short kDialogId = 1320;
  static constexpr unsigned kListId = 5508, kNameId = 5511, kDescrId = 5512, kUpdate = 4040;

  AccessKeyWnd(Window* parent, unsigned int title_id);
  ~AccessKeyWnd() override;

  void _build() override;
  void list_sel();

 protected:
  void ButtonClick(ControlEvt event) override;
  void EditChange(ControlEvt event) override;

 private:
  // Update as the fields allow it (for text the dialog set itself too).
  void grey_update();
  void update();
  void save();

  FixedText descrLabel_;
  ak_table table_{};
  bool dak_;
  bool loaded_ = false;  // the table was read: OK may write it back
  SingleSelMultiColumnListBox list_;
  AccessKeyContents contents_;
  MoraEntryField name_;
  SingleLineEdit descr_;
  FixedText listLabel_, nameLabel_;
  PushButton updateButton_;
};

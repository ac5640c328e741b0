// The attributes of a general change file's objects: the capture of their
// default and actual attributes before they go into a change file, and
// the file-options dialog of one object (MicroObjectAttrWnd, "File
// Options", 206).
//
// gi_ag_capture_attr, for each header of an array: a delete object and a
// remote file are left alone (the target decides their attributes); every
// other object takes the defaults where override_attrs leaves a value to
// the file; a named file then takes its size and time stamps, and the
// owner, group, UNIX and general bits it does not override, from the file
// itself. The NetWare bits never come from the file. A named file that is
// missing or is a directory keeps its defaults and saves a message for the
// caller's message list; the first such problem is the result.
// MicroObjectAttrWnd works on a copy of the caller's header: every check
// and conversion of OK runs on the copy, and the caller's header changes
// only when OK succeeds. The attribute fields are open only for change-file
// type 11 and an object that is not a remote file; for a file, the owner
// is open to "root" alone, the group and UNIX bits also to the file's
// owner (the task's user name, compared exactly). While "Use actual
// attributes" is checked a field typed to differ from what it showed at
// opening keeps OK greyed.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "mora/cc/cc_agdrv.h"
#include "ui/common/moractl.h"
#include "ui/common/moradlg.h"
#include "ui/common/moraent.h"
#include "ui/common/moralist.h"
#include "ui/framework/mrxcvctl.h"

inline constexpr unsigned short GI_CF_TYPE_GEN = 11;  // the change-file type "GEN"

inline constexpr uint16_t GI_AG_RC_MEMORY = 28673;     // 0x7001 no memory for the attribute buffer
inline constexpr uint16_t GI_AG_RC_DIRECTORY = 28700;  // a named file is a directory
inline constexpr uint16_t GI_AG_RC_MISSING = 28701;    // a named file does not exist

// 0, the code of the first problem (GI_AG_RC_DIRECTORY, GI_AG_RC_MISSING),
// or GI_AG_RC_MEMORY at once when the buffer cannot be had (the objects
// from the current one on are not handled).
uint16_t gi_ag_capture_attr(ag_moh_info* objects, unsigned short count);

// The room's dialogs: the help table and standard buttons of a mode
// (display mode: no Cancel).
struct GiModeDialog {
  unsigned short help_entries;
  HELP_TABLE_ENTRY* help_table;
  unsigned short buttons;
};
template <size_t N, size_t M>
GiModeDialog gi_mode_dialog(DialogMode mode, HELP_TABLE_ENTRY (&editable)[N], HELP_TABLE_ENTRY (&display)[M]) {
  constexpr unsigned short kButtons = MoraDlg::kButtonOk | MoraDlg::kButtonCancel | MoraDlg::kButtonHelp;
  if (mode == kDisplayMode) return {static_cast<unsigned short>(M), display, kButtons | MoraDlg::kNoCancel};
  return {static_cast<unsigned short>(N), editable, kButtons};
}

// The five actions of an object, as a list of choices: 0 copy file, 1 copy
// remote file, 2 create directory, 3 delete directory, 4 delete file.
inline constexpr unsigned short GI_ACTION_COUNT = 5;
const choice_item* gi_object_actions();
// The action choice that shows a header.
unsigned long gi_action_of(const ag_moh_info& header);

class MicroObjectAttrWnd : public MoraDlg {
 public:
  MicroObjectAttrWnd(Window* parent, ag_moh_info* header, unsigned short cftype, DialogMode mode);
  ~MicroObjectAttrWnd() override;
  void _build() override;
  // OK greyed while the names of a remote file or a changed attribute
  // field contradict what OK would store.
  void grey_check();

 protected:
  void ButtonClick(ControlEvt event) override;
  void EditChange(ControlEvt event) override;

 private:
  struct Controls;
  void fill();
  void fill_attributes();
  void restrict_for_user();
  // OK in an editable mode: false (a box shown, a field focused) when the
  // copy is refused.
  bool store(ag_moh_info* copy);
  bool store_attributes(ag_moh_info* copy);
  bool is_root() const;
  bool is_owner() const;
  bool may_set_group() const;

  ag_moh_info* header_;
  unsigned short cftype_;
  DialogMode mode_;
  bool remote_, directory_, wildcard_;
  // What the five attribute fields showed at opening: owner, group,
  // general, UNIX, NetWare.
  std::string shown_[5];
  std::unique_ptr<Controls> c_;
  std::unique_ptr<ChoiceListBox> actions_;
};

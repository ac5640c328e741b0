// The change-management options of a change file being prepared
// (PrepInstallWnd, "Change Management Options", frame 207): the option
// flags of the envelope (interactive, removable, activable, software
// history reset, who may authorize), the reboot requirement, and the
// buttons to the dialogs of the software and hardware prerequisites, the
// request commands, the five operations' scripts and the remote
// directories.
//
// Invariants:
// 1. The dialog and its sub-dialogs work on copies: a copy of the summary
//    that owns its own software-prerequisite, hardware-prerequisite and
//    remote-directory arrays (its other lists are the caller's, which
//    nothing reached from here changes) and a copy of the unpack header.
// 2. The caller's summary and header change only on OK in an editable
//    mode: the copies replace them and the caller then owns the copy's
//    arrays. After Cancel, or any end in display mode, they are exactly as
//    before, whatever the sub-dialogs did.
// 3. Only bits 0 to 3 and 5 of the envelope flags are this dialog's; a
//    disabled option box never sets its bit.
// 4. Without an unpack header (a change file without a general driver
//    part) the script buttons are disabled: there are no scripts to edit.
#pragma once
#include <cstdint>

#include "mora/cc/cc_agdrv.h"
#include "mora/uc/uc_record.h"
#include "ui/common/moractl.h"
#include "ui/common/moradlg.h"
#include "ui/framework/mrxcvctl.h"

class PrepInstallWnd : public MoraDlg {
 public:
  static constexpr unsigned kActivate = 4307;
  PrepInstallWnd(Window* parent, cf_summary* summary, AG_UNPK_HEADER* header, DialogMode mode);
  ~PrepInstallWnd() override;
  void _build() override;
  // Selects "All" (5549) or "Nobody" (5488) and sets or clears the
  // working flags' bit 5 with it.
  void set_radio(int control_id);
  // The option controls from the working flags.
  void set_default_check();

 protected:
  void ButtonClick(ControlEvt event) override;
  // For a change file without activation: nothing enables it again.
  void disable_activation() { activate_.Disable(); }

 private:
  // The working copies of step 3 and 4: false when one could not be made.
  bool copy_records();
  void scripts(unsigned id);
  void ok();

  cf_summary* summary_;
  AG_UNPK_HEADER* header_;
  DialogMode mode_;
  cf_summary* work_ = nullptr;
  AG_UNPK_HEADER* workHeader_ = nullptr;
  uint32_t flags_ = 0;
  FixedText prereqLabel_, commandsLabel_, scriptsLabel_, remoteLabel_, authorizeLabel_;
  PushButton software_, hardware_, request_, install_, accept_, remove_, uninstall_, activate_, exportList_;
  CheckBox history_, activable_, removable_, interactive_, reboot_;
  RadioButton all_, nobody_;
};

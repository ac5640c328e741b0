// The install options dialog: how a change file is installed (requiring
// activation, removable, accepted automatically, forced, extending the
// file system), whether its current status is ignored, the mobile
// client's disconnected run and hold, the install driver's condition and
// mode and, for an install request, the corequisite install and its order.
// It works on records its caller owns and writes them only on OK (never
// in display mode 3).
//
// Variants: the request (plan_funct 0, dialog 1016, with "Install as
// core&quisites" 4053 and "&Re-order..." 4292); a plan entry (dialog 1310,
// 1319 in display mode; plan_funct 2 installs with corequisites).
//
// Words written by OK (install_req, mora/uc/uc_plan.h):
//   462 removability 16 / 48   464 auto_accept 16 / 48
//   468 alter_active 48 / 32   476 force 16 / 48   478 extend_jfs 16 / 255
// and driver_condition 0, 16, 32, 48; driver_mode 16, 32, 48;
// disconnected_mode 1 + 2; ignore_status 1 / 0; coreq_flag.
//
// Invariants, outside display mode: (1) automatic acceptance is checked
// only while removable is; forcing only while the status is ignored; the
// hold only while the disconnected run is; (2) at most one condition box
// is checked, and the mode boxes are enabled exactly while one is.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "ui/common/moradlg.h"
#include "ui/framework/mrxcvctl.h"
#include "ui/request_dialogs/mrxgicin.h"

class InstOptionsWnd : public MoraDlg {
 public:
  static constexpr unsigned kRequestId = 1016, kPlanEntryId = 1310, kDisplayId = 1319;
  static constexpr unsigned kActivation = 4044, kRemovable = 4048, kAutoAccept = 4049, kCoreqs = 4053,
                            kIgnoreStatus = 4445, kForce = 4176, kExtend = 5143, kDisconnected = 6104,
                            kHoldAtServer = 6105, kUplevel = 6118, kBacklevel = 6119, kOverwrite = 6120,
                            kStop = 6121, kWarning = 6122, kModeLabel = 6123, kConditionLabel = 4022,
                            kReorder = 4292;

  InstOptionsWnd(Window* parent, install_req* install, v_inst_drv_struc* driver, CoreqList* coreqs, int* coreqFlag,
                 uint16_t* ignoreStatus, uint16_t* disconnectedMode, uint32_t planFunct, DialogMode mode);
  ~InstOptionsWnd() override;
  // A variant's dialog id, title, help and buttons.
  struct Variant;

 protected:
  void ButtonClick(ControlEvt event) override;

 private:
  InstOptionsWnd(Window* parent, const Variant& variant, install_req* install, v_inst_drv_struc* driver,
                 CoreqList* coreqs, int* coreqFlag, uint16_t* ignoreStatus, uint16_t* disconnectedMode,
                 uint32_t planFunct, DialogMode mode);
  void _build() override;
  void UpdateState();
  void condition_clicked(CheckBox& clicked);
  void write();
  bool request() const { return planFunct_ == 0; }

  CheckBox activation_, removable_, autoAccept_, ignoreStatus_, force_, disconnected_, holdAtServer_, extend_;
  std::unique_ptr<CheckBox> coreqBox_;
  PushButton* reorder_ = nullptr;
  CheckBox uplevel_, backlevel_, overwrite_, stop_, warning_;
  FixedText modeLabel_, conditionLabel_;
  install_req* install_;
  v_inst_drv_struc* driver_;
  CoreqList* coreqs_;
  int* coreqFlag_;
  uint16_t* ignoreStatusWord_;
  uint16_t* disconnectedMode_;
  uint32_t planFunct_;
  DialogMode mode_;
};

// Options... of a plan's install entry (the plan-entry dialog's, Generate
// Plan's): the plan-entry variant (1310, display 1319) over the entry's
// install words, the driver's mode and condition (`driver[0]`,
// `driver[1]`), the ignore-status word and the disconnected run's flags,
// for plan function `planFunct` (1 install, 2 with corequisites) in `mode`
// (0 a new entry's defaults, 1 and 2 the entry's driver shown), each
// written only on OK outside display mode; its end code.
int plan_entry_install_options(Window* owner, install_req* install, uint16_t driver[2], uint16_t* ignoreStatus,
                               uint16_t* optionFlags, uint32_t planFunct, DialogMode mode);

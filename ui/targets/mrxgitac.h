// The inventory dialog "Inventory Targets" (dialog 1346): one inventory
// request (type 14) for the targets chosen in its list, with the schedule,
// execution window, recurrence and termination procedure it keeps while it
// is open. Its rows are the targets window's selection, or, for a
// network-management call, one named target; they start unselected, and
// Inventory is enabled while a row is selected. The dialog stays open
// after a submission; Close ends it.
//
// Scheduling opens the schedule options, Frequency the recurrence dialog
// and Find the global-name selection of one procedure, all of them the
// request dialogs' (ui/cmdialogs).
//
// The procedure field takes a dotted global name (64 characters), set only
// by Find, the target field a target or server name (63).
//
// The activation dialog "Activate Targets" (dialog 1019): the rows of the
// targets window that may be activated (a push target, a dynamic group, a
// push group, the GUI's own target also when pull or without change
// management, a remote one with remote administration), each selected;
// Activate sends one activate request (type 4) for the rows selected, an
// 'SR' block of 5322 + 64 x (n - 1) bytes, and the dialog stays open. Its
// settings record 1019 keeps the start time (8 bytes); one that has passed
// is cleared. Scheduling, Frequency and Find act as the inventory's do.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "ui/requests/gi_rbact.h"
#include "ui/requests/gi_rbsr.h"
#include "ui/requests/gi_rbtrg.h"
#include "ui/common/moradlg.h"
#include "ui/common/moraent.h"
#include "ui/common/morasdsp.h"
#include "ui/common/mrxcvmcl.h"
#include "ui/common/mrxcvrows.h"

class InvTargetsDlg;

// The rows of the inventory list: name, type, description.
class InvTargetsEntries : public ContentsList {
 public:
  explicit InvTargetsEntries(InvTargetsDlg* dialog);
  void QueryItemText(TextOut& out, void* item, int column) override;
  void ColListBoxSel(void* item, int select) override;

 private:
  InvTargetsDlg* dialog_;
};

class TargetsActivateDlg;

class ActivateEntries : public ContentsList {
 public:
  explicit ActivateEntries(TargetsActivateDlg* dialog);
  void QueryItemText(TextOut& out, void* item, int column) override;
  void ColListBoxSel(void* item, int select) override;

 private:
  TargetsActivateDlg* dialog_;
};

// What the schedule dialog chose for an activation: the three displays'
// times and comparisons, the entered parts, the destination-time box, the
// origin time, and priority and hold. The default is no choice at all:
// at once, no window, origin times, priority 0, not held.
struct ActivateSchedule {
  GiSrSchedule times;
  int priority = 0, hold = 0;
};

// What the schedule dialog answered, which both dialogs keep for every
// later request: priority, hold, the origin-time choice, the entered parts
// and the destination-time box.
struct TacScheduleAnswers {
  int priority = 0, hold = 0;
  uint16_t origin_time = 1, flags = 0, destination = 0;
};

// The activate block for `names` (1 to RB_SR_MAX_NAMES of them; else an
// empty block) as the dialog fills it before the request wrapper completes
// and sends it: `now_date`/`now_time` the GUI's clock, the schedule time
// and window from `schedule` as the request dialogs make them; `*notice`
// (when given) tells that a date the user entered was dropped for a
// recurring request (7587).
std::vector<uint8_t> activate_block(const std::vector<const char*>& names, const mrx_date& now_date,
                                    const mrx_time& now_time, const freq_req& frequency,
                                    const ActivateSchedule& schedule = {}, bool* notice = nullptr);
// The activation of `names` as the dialog sends it: one request for each
// RB_SR_MAX_NAMES of them, each block from activate_block completed and
// sent by rbapi_activate_target with the quiesce word (0x10 or 0x20) and
// the options; one result row per request. With a window, a dropped date
// is told (7587) before anything is sent.
std::vector<results_entry> activate_in_blocks(const std::vector<const char*>& names, const mrx_date& today,
                                              const mrx_time& now, const freq_req& frequency,
                                              const ActivateSchedule& schedule, uint16_t quiesce, uint16_t options,
                                              int* warned, Window* window);

class TargetsActivateDlg : public MoraDlg {
 public:
  static constexpr unsigned kListId = 4282, kQuiescedId = 4176, kDisconnectedId = 6104, kHoldId = 6105;

  explicit TargetsActivateDlg(Window* parent);
  ~TargetsActivateDlg() override;

  void set_size(short n);
  void add_target(TRG_GRP_INFO* row);
  void _build() override;
  void selection_changed();

 protected:
  void ButtonClick(ControlEvt event) override;

 private:
  void activate();
  void schedule();

  std::vector<FixedText*> labels_;
  MultiColumnListBox list_;
  ActivateEntries entries_;
  std::unique_ptr<ScheduleDisplay> start_, execStart_, execEnd_;
  std::unique_ptr<PushButton> find_;
  std::unique_ptr<CheckBox> disconnected_, hold_, quiesced_;
  std::unique_ptr<MoraEntryField> procedure_, target_;
  std::vector<TRG_GRP_INFO> copies_;
  sched_time savedStart_{};
  freq_req frequency_{};
  // The schedule dialog's answers, kept for every later Activate.
  TacScheduleAnswers answers_;
};

class InvTargetsDlg : public MoraDlg {
 public:
  static constexpr unsigned kInventoryId = 4380, kListId = 4381, kProcedureId = 5446, kTargetId = 4246;

  // `name` null: the selected rows of `entries`; else that one target.
  InvTargetsDlg(Window* parent, ContentsList* entries, const char* name);
  ~InvTargetsDlg() override;

  void _build() override;
  void common_list_box_sel() override;

 protected:
  void ButtonClick(ControlEvt event) override;

 private:
  void inventory();
  void schedule();

  Window* parent_;
  std::vector<FixedText*> labels_;
  std::unique_ptr<ScheduleDisplay> schedule_, execStart_, execEnd_;
  std::unique_ptr<PushButton> find_;
  std::unique_ptr<MoraEntryField> procedure_, target_;
  PushButton* inventory_ = nullptr;
  MultiColumnListBox list_;
  InvTargetsEntries contents_;
  TRG_GRP_INFO named_{};
  freq_req frequency_{};
  TacScheduleAnswers answers_;
  sched_time scheduleTime_{}, execStartTime_{}, execEndTime_{};
};

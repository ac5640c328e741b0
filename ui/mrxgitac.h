// The inventory dialog "Inventory Targets" (dialog 1346): one inventory
// request (type 14) for the targets chosen in its list, with the schedule,
// execution window, recurrence and termination procedure it keeps while it
// is open. Its rows are the targets window's selection, or, for a
// network-management call, one named target; they start unselected, and
// Inventory is enabled while a row is selected. The dialog stays open
// after a submission; Close ends it.
//
// Scheduling, Frequency and Find open the schedule, recurrence and global
// name dialogs of the request dialogs, which this build has not yet: until
// then they trace, and a request goes with the dialog's defaults (now, no
// execution window, once, no procedure).
//
// The procedure field takes a dotted global name (64 characters), the
// target field a target or server name (63).
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "ui/gi_rbact.h"
#include "ui/gi_rbtrg.h"
#include "ui/moradlg.h"
#include "ui/moraent.h"
#include "ui/morasdsp.h"
#include "ui/mrxcvmcl.h"
#include "ui/mrxcvrows.h"

class InvTargetsDlg;

// The rows of the inventory list: name, type, description.
class InvTargetsEntries : public ContentsList {
 public:
  explicit InvTargetsEntries(InvTargetsDlg* dialog);
  void QueryItemText(char* text, void* item, int column) override;
  void ColListBoxSel(void* item, int select) override;

 private:
  InvTargetsDlg* dialog_;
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

  Window* parent_;
  std::vector<FixedText*> labels_;
  std::unique_ptr<ScheduleDisplay> schedule_, execStart_, execEnd_;
  std::unique_ptr<PushButton> find_;
  std::unique_ptr<MoraEntryField> procedure_, target_;
  PushButton* inventory_ = nullptr;
  MultiColumnListBox list_;
  InvTargetsEntries contents_;
  TRG_GRP_INFO named_{};
  int priority_ = 0, holdExec_ = 0;
  freq_req frequency_{};
  unsigned short targetTime_ = 1, schedFlags_ = 0, schedCheck_ = 0;
  sched_time scheduleTime_{}, execStartTime_{}, execEndTime_{};
};

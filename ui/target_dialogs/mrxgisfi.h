// The include filter of a transmission queues window: `QueuesFiltersWnd`
// (1211 "Local Queues Include", 1212 "Remote Queues Include") edits the
// window's rb_filter_tcq, the selection its 'LQ' requests carry.
//
//   local   the name mask and the queue status; qname_mask and qtypes
//           stay as the window keeps them (qtypes always 8)
//   remote  also what the mask applies to (targets or connections) and
//           the three queue types; file transfer is not a type of a
//           connection, so it is greyed and never stored with one
//
// The dialog works on a copy: the owner's record is written only by an OK
// whose checks passed (a type chosen, at most one '*', as the last
// character), so a refused mask never stays behind a Cancel. The end code
// is 4001 for OK, 2 for Cancel.
#pragma once

#include "mora/rb/rb_queues.h"
#include "ui/common/moradlg.h"
#include "ui/common/moraent.h"
#include "ui/framework/mrxcvctl.h"

// The filter shown modally over `filter`, as a queues window opens it; its
// end code.
int queues_filter_dialog(Window* owner, int local, rb_filter_tcq* filter);

class QueuesFiltersWnd : public MoraDlg {
 public:
  // `local`: the owner is the local queues window.
  QueuesFiltersWnd(Window* owner, int local, rb_filter_tcq* filter);
  ~QueuesFiltersWnd() override;
  void _build() override;

 protected:
  void ButtonClick(ControlEvt event) override;

 private:
  // OK's checks and the record written; false keeps the dialog open.
  bool accept();
  bool byTarget() const { return byTarget_ != nullptr && byTarget_->GetState() == 1; }
  void selectMaskKind(bool targets);
  void selectStatus(int id);
  void updateOk();
  SingleLineEdit* maskEdit() { return static_cast<SingleLineEdit*>(mask_.GetControl()); }

  int local_;
  rb_filter_tcq* filter_;
  FixedText filterLabel_, maskLabel_, typeLabel_, statusLabel_;
  MoraEntryField mask_;
  RadioButton all_, busy_, held_;
  // The remote variant's; null in the local one.
  RadioButton* byTarget_ = nullptr;
  RadioButton* byConnection_ = nullptr;
  CheckBox* snads_ = nullptr;
  CheckBox* command_ = nullptr;
  CheckBox* transfer_ = nullptr;
};

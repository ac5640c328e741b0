// The "Submission Info" dialog (1330): read-only, how one request was
// submitted and how it recurs: its submission and schedule dates, the kind
// of recurrence, priority, starting mode, the termination exit and target,
// the application ID, the disconnected mode, the destination execution
// window and whether its dates are origin or destination times. "Details..."
// opens the detail dialog of the request's kind (mrxgisdt.h) over the same
// record. Everything is read in the constructor: the recurrence through
// rbapi_get_subinfo into a record cleared first, the submission date from
// the root record read again. A read that fails shows 3291 and leaves the
// fields empty and "Details..." disabled: nothing half-read is shown.
#pragma once
#include <array>
#include <memory>

#include "ui/common/moractl.h"
#include "ui/common/moradlg.h"
#include "ui/common/moraent.h"
#include "ui/common/morasdsp.h"
#include "ui/framework/mrxcvctl.h"
#include "ui/requests/gi_rbreq.h"

class RequestWnd;

class SubInfoDlg : public MoraDlg {
 public:
  static constexpr unsigned short kDialogId = 1330;
  static constexpr unsigned kDetails = 6025, kSubmitted = 6032, kSchedule = 6016, kNotBefore = 6017,
                            kNotAfter = 6018, kFrequency = 6024, kPriority = 6019, kStartingMode = 6020,
                            kProcedure = 6022, kTarget = 6023, kApplication = 6021, kDisconnected = 6110,
                            kTimeReference = 6053;

  SubInfoDlg(Window* parent, req_entry* request, DialogMode mode);
  ~SubInfoDlg() override;

 protected:
  void ButtonClick(ControlEvt event) override;

 private:
  void _build() override;
  bool read();
  void show();

  Window* parent_;
  req_entry* request_;
  req_sub_info info_{};
  sched_time submitted_{};
  std::array<std::unique_ptr<FixedText>, 13> labels_;
  ScheduleDisplay submittedShown_, schedule_, notBefore_, notAfter_;
  std::array<std::unique_ptr<MoraEntryField>, 8> fields_;
  PushButton* details_ = nullptr;
};

// The reschedule dialog ("Reschedule", 1366) of a waiting or held request,
// plan or plan entry: its id, the termination procedure ("Find...") and
// target, a new schedule date and execution window ("Scheduling...") and
// a new recurrence ("Frequency...", within the kinds the request's own
// allows). Every edit goes into the dialog's copy of the request's
// req_sub_info; OK checks the dates in a fixed order, completes the window
// and sends the copy with rbapi_reschedule_req ('SR' 67).
//
// OK's steps, in order (a refusal remembers that nothing is sent and the
// next steps still run, so several boxes may come in turn):
//   1 the procedure and target fields into the copy
//   2 a procedure whose target the server does not know: 7594, stop
//   3 an unset schedule date: the server's time
//   4 a plan: an entry whose not-before time is set and earlier than the
//     schedule date (origin times): 7598
//   5 schedule date; 6 a recurring request's window opens at the schedule
//     date and ends that day; 7 the window of anything but a plan
//     completed, 7596 and 7597 on origin times; its defaults completed
//   8 nothing refused: sent. A refusal by the server shows its text and
//     keeps the dialog; a scheduler that is not started gives 3539 and
//     the dialog ends.
// A record the server could not read leaves OK disabled (3291 at the
// start): no schedule made of empty fields is ever sent.
#pragma once
#include <array>
#include <memory>

#include "ui/common/moradlg.h"
#include "ui/common/moraent.h"
#include "ui/common/morasdsp.h"
#include "ui/framework/mrxcvctl.h"
#include "ui/requests/gi_rbreq.h"
#include "ui/requests/gi_rbsr.h"

class REQReschedule : public MoraDlg {
 public:
  static constexpr unsigned short kDialogId = 1366;
  static constexpr unsigned kRequestId = 5448, kProcedure = 5446, kFind = 4223, kTarget = 4246, kFrequency = 5370,
                            kScheduling = 4250;

  // `filter` the request window's list filter, for a plan's entries (the
  // window's defaults when null).
  REQReschedule(Window* parent, req_entry* request, const rb_filter_req* filter = nullptr);
  ~REQReschedule() override;

  // The recurrence of a record as the frequency dialog edits it, and back.
  static freq_req frequency_of(const req_sub_info& info);
  static void put_frequency(req_sub_info* info, const freq_req& frequency);

 protected:
  void ButtonClick(ControlEvt event) override;

 private:
  void _build() override;
  void frequency();
  void scheduling();
  // OK's steps; true when the dialog may end.
  bool reschedule();
  bool plan_entries_ok();
  void complete_window(bool* refused);
  bool send();

  Window* parent_;
  req_entry* request_;
  rb_filter_req filter_;
  req_sub_info info_{};
  bool read_ = false;
  sched_time start_{}, before_{}, after_{};
  uint16_t date_time_checked_ = 0;
  uint16_t kind_;
  std::array<std::unique_ptr<FixedText>, 3> labels_;
  MoraEntryField requestId_, procedure_, target_;
  PushButton find_;
  std::unique_ptr<PushButton> frequency_, scheduling_;
};

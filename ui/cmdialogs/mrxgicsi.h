// The schedule options dialog: the start time ("Schedule date and time"),
// the execution window at the target ("Not before: ", "Not after: "),
// origin or destination times, "High priority" and "Hold execution" of a
// request, a plan or a plan entry. It edits the caller's three sched_time
// values, written back only by an OK whose times pass the sequence check;
// the caller then reads the boxes through the getters and
// date_time_checked.
//
// Layouts, by dialog id: 1381 a request (layout 3: all three times and the
// time-format pair), 1383 a plan (layout 1: the start only), 1384 a plan
// entry (layout 2: the execution window only). A display, its button and
// the time-format boxes exist only in the layouts that show them.
//
// date_time_checked: what the user set in the schedule dialogs in this
// instance: 0x01 start date, 0x02 start time, 0x04 not-before date, 0x08
// not-before time, 0x10 not-after date, 0x20 not-after time.
//
// Invariants: (1) "High priority" checked means the start and not-before
// displays show their special values and their buttons are greyed; (2)
// exactly one of the two time-format boxes is checked.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "ui/common/moradlg.h"
#include "ui/common/morasdsp.h"
#include "ui/framework/mrxcvctl.h"

// What the sequence check looks at, taken from the displays.
struct ScheduleSequence {
  uint16_t layout = 3;
  bool start_special = true, before_special = true, after_special = true;
  bool start_later_than_before = false, before_later_than_after = false;
  // The start more than a calendar day past not-before (past_by_a_day).
  bool start_past_before_by_a_day = false;
  uint16_t date_time_checked = 0;
  bool origin = true, destination = false;  // the time-format boxes
};
// Whether OK may write the times back.
bool schedule_sequence_ok(const ScheduleSequence& s);
// Whether `start` lies past `before`'s date plus one day: by date, or on
// that day at a later time of day.
bool past_by_a_day(const sched_time& start, const sched_time& before);

class ScheduleInterfaceDlg : public MoraDlg {
 public:
  static constexpr unsigned kRequest = 1381, kPlan = 1383, kPlanEntry = 1384, kTitle = 7201;
  static constexpr unsigned kPriority = 5368, kHold = 5369, kOrigin = 5301, kDestination = 5302;
  static constexpr unsigned kStartButton = 5365, kBeforeButton = 5366, kAfterButton = 5367;

  ScheduleInterfaceDlg(Window* parent, unsigned dialogId, unsigned titleId, unsigned callerTitle, uint16_t layout,
                       uint16_t originTime, sched_time* start, sched_time* notBefore, sched_time* notAfter,
                       int priority, int hold, uint16_t windowRestriction);
  ~ScheduleInterfaceDlg() override;

  int GetPriority();
  int GetHoldExec();
  uint16_t GetTargetTime();

  uint16_t date_time_checked = 0;
  std::unique_ptr<CheckBox> destination_;

 protected:
  void ButtonClick(ControlEvt event) override;

 private:
  void _build() override;
  void place(unsigned dialogId);
  void priority_rule();
  // Opens the schedule dialog of one display; `bits` its date and time bits.
  void edit(ScheduleDisplay* display, bool indefinite, uint16_t restriction, uint16_t dateBit, uint16_t timeBit);
  bool sequence_ok();

  std::vector<std::unique_ptr<FixedText>> labels_;
  std::vector<bool> placed_ = std::vector<bool>(5, false);
  unsigned callerTitle_;
  uint16_t layout_, origin_, restriction_;
  sched_time *start_ = nullptr, *before_ = nullptr, *after_ = nullptr;
  CheckBox priority_, hold_;
  std::unique_ptr<ScheduleDisplay> startDisplay_, beforeDisplay_, afterDisplay_;
  std::unique_ptr<PushButton> startButton_, beforeButton_, afterButton_;
  std::unique_ptr<CheckBox> origin_box_;
  unsigned dialogId_;
};

// The request frequency dialog ("Frequency", 1382): how a request recurs
// (once, days of week, days of month, a date interval, a time interval),
// when the recurrence expires, whether a run stops on overlap and the
// maximum severity. It edits a working copy of the caller's freq_req and
// writes it back whole on OK only; it reads nothing from the server and
// sends nothing. The request dialogs, the inventory and activation dialogs
// of the targets window and the reschedule dialog open it, so it sits
// below every window folder.
//
// freq_req (gi_rbsr.h, 28 bytes) as the dialog reads it:
//   0  kind: 1 once, 2 days of week, 3 days of month, 5 date interval,
//      6 time interval; any other value is shown as once and, unless a
//      kind is clicked, written back unchanged
//   2  week_days: Monday 0x80 .. Sunday 0x02
//   4  month_days: day d is bit 32 - d (day 1 0x80000000, day 31 0x2)
//   8  interval: years, months, days, hours, minutes, seconds
//   14 expiry   22 stop on overlap (setting22)   24 maximum severity
//      (setting24)
//
// Invariants: (1) exactly one kind button is selected and the working
// copy's kind is its kind once the user clicked one; (2) the controls of
// the other kinds are disabled, and so are the kinds the restriction
// excludes (1: once and time interval; 2: all but time interval); (3) the
// day list shows exactly the working copy's month days, ascending.
#pragma once
#include <array>
#include <cstdint>
#include <memory>

#include "ui/common/moractl.h"
#include "ui/common/moradlg.h"
#include "ui/common/moralist.h"
#include "ui/common/morasdsp.h"
#include "ui/framework/mrxcvctl.h"
#include "ui/requests/gi_rbsr.h"

class FrequencyReqWnd : public MoraDlg {
 public:
  static constexpr unsigned kDialogId = 1382;
  static constexpr unsigned kOnce = 5371, kWeekDays = 5372, kMonthDays = 5373, kDateInterval = 5384,
                            kTimeInterval = 5385;
  static constexpr unsigned kMonday = 5375, kDayList = 5382, kAdd = 4104, kRemove = 4055, kDayCombo = 5383;
  static constexpr unsigned kYears = 5386, kMonths = 5388, kDays = 5390, kHours = 4350, kMinutes = 4348;
  static constexpr unsigned kExpiration = 5392, kSchedule = 5365, kOverlap = 5393, kSeverityLabel = 6343,
                            kSeverity = 5395;
  // Restrictions: every kind; days and date interval; time interval only.
  static constexpr uint16_t kAnyKind = 0, kDaysOrDate = 1, kTimeOnly = 2;

  FrequencyReqWnd(Window* parent, freq_req* request, unsigned title_id, unsigned short restriction);
  ~FrequencyReqWnd() override;
  // Built, shown modally and ended: the result it ended with (4001 OK).
  static unsigned run(Window* parent, freq_req* request, unsigned title_id, unsigned short restriction);

 protected:
  void VertScroll(ScrollEvt event) override;
  void ButtonClick(ControlEvt event) override;

 private:
  void _build() override;
  // The kind buttons' selection and every control's state for `kind`.
  void show_kind(uint16_t kind);
  void fill_day_list();
  void add_day();
  void remove_days();
  void edit_expiration();
  void take_choice();

  freq_req* request_;
  freq_req work_;
  unsigned titleId_;
  uint16_t restriction_;
  std::array<std::unique_ptr<FixedText>, 8> labels_;
  std::array<std::unique_ptr<RadioButton>, 5> kinds_;
  std::array<std::unique_ptr<CheckBox>, 7> weekDays_;
  MultiSelListBox dayList_;
  PushButton add_, remove_;
  MoraCombo dayCombo_;
  SingleLineEdit yearsField_, monthsField_, daysField_, hoursField_, minutesField_;
  VertScrollBar yearsBar_, monthsBar_, daysBar_, hoursBar_, minutesBar_;
  RangeControl years_, months_, days_, hours_, minutes_;
  ScheduleDisplay expiration_;
  PushButton schedule_;
  CheckBox overlap_;
  MoraCombo severity_;
  std::unique_ptr<ChoiceListBox> dayChooser_;
};

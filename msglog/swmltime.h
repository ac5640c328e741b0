// The date and time page of the log filter notebook (page 104): one end
// of the filter's time range, the start (start flag 1) or the stop (0).
// It edits a working copy of the notebook's date-time, which reaches the
// notebook only through storeValue (the notebook's OK).
//
//   row  controls
//   1    label 271, no limit (261 on the start page, 270 on the stop
//        page), limit 262
//   2    time box 263, hour 264 (0-23), minute 265 (0-59)
//   3    date box 266, day 267 (1-31), month 268 (the twelve names),
//        year 269 (1980-2099)
//   4    Reset 103
//
// The spin fields change only through their arrows; the day does not
// depend on the month. No limit is date {0, 0, 0} (the stop: {65535, 0,
// 0}) with no time (hour X'FF'); a limit is the shown day, month and year
// with the shown hour and minute: a date not set is today, a time not set
// is midnight with a date and the current time without. "Today" and "now"
// are the base library's clock (co_date_time), so a test clock holds here.
//
// Opening: no time and no date given (or the stop's 65535) is no limit,
// everything else a limit. A limit's time box is set when its time is
// not 00:00 (that time is shown again), its date box when its date is not
// today or when it has no time of day: a stored 00:00 with a date is a
// date without time, and opens as one. The stored time or date is shown
// again when its box is set (at opening, or by the user); a box cleared
// and set again shows the stored value, not what the spins held.
#pragma once
#include <cstdint>
#include <memory>

#include "mora/co/date.h"
#include "msglog/swmlpage.h"

class SetTime : public SwIncPage, public corbel::ISelectHandler {
 public:
  static constexpr uint16_t kPageId = 104;
  static constexpr uint16_t kLabel = 271, kStartNoLimit = 261, kStopNoLimit = 270, kLimit = 262;
  static constexpr uint16_t kTimeBox = 263, kHour = 264, kMinute = 265;
  static constexpr uint16_t kDateBox = 266, kDay = 267, kMonth = 268, kYear = 269;
  static constexpr int kFirstYear = 1980, kLastYear = 2099;

  // `value`: the notebook's date-time, read now and written by storeValue.
  SetTime(corbel::Window* notebook, date_time* value, int startFlag);
  ~SetTime() override;

  // The controls' enabled states and values as the choices say.
  void updateState();
  // The shown value into the notebook's date-time.
  void storeValue();
  // No limit.
  void reset() override;
  // Where the page's focus goes: its chosen radio button.
  corbel::Window& focusControl();

 protected:
  bool selected(corbel::IEvent& event) override;

 private:
  enum Restore : unsigned { kNothing = 0, kStoredTime = 1, kStoredDate = 2 };
  void update(unsigned restore);
  void showTime(int hour, int minute);
  void showDate(const mrx_date& date);

  date_time* value_;
  date_time work_{};
  int start_;
  std::unique_ptr<corbel::IStaticText> label_;
  std::unique_ptr<corbel::IRadioButton> noLimit_, limit_;
  std::unique_ptr<corbel::ICheckBox> timeBox_, dateBox_;
  std::unique_ptr<corbel::INumericSpinButton> hour_, minute_, day_, year_;
  std::unique_ptr<corbel::ITextSpinButton> month_;
};

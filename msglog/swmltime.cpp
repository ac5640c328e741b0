// The date and time page of the log filter notebook (swmltime.h).
#include "msglog/swmltime.h"

#include <array>
#include <initializer_list>
#include <string>

#include "guiutil/swsrvcon.h"
#include "mora/co/trace.h"
#include "platform/corbel/app.h"

namespace {

// Turns a page of radio buttons, check boxes and spins into one date-time and back. The
// constructor copies the caller's value into work_, picks the buttons that fit it and calls
// update, which alone enables controls and fills the spins. selected calls update again after a
// choice, with flags naming the stored part to bring back. storeValue reads the spins even when
// they are disabled, so update has to leave in them the value that a cleared box stands for. The
// caller's date-time must outlive the page, since storeValue writes through the kept pointer.
constexpr uint16_t kTimeStartLabel = 10034, kTimeStopLabel = 10035;
constexpr uint16_t kTimeStartNoLimitText = 3261, kTimeStopNoLimitText = 10033, kTimeLimitText = 3262;
constexpr uint16_t kTimeBoxText = 3263, kDateBoxText = 3266, kFirstMonthName = 10021;
constexpr uint16_t kTimeResetRow = 210;
constexpr uint16_t kNoStopYear = 65535;
constexpr int kTimeColumns = 9;

// One table for all pages, filled by the first page built. Slots 1 to 12 match the month numbers;
// slot 0 stays empty.
std::array<std::string, 13>& month_table() {
  static std::array<std::string, 13> names;
  return names;
}

// A date the spins can show: neither no limit's year nor a zero part.
bool real_date(const mrx_date& d) { return d.year != 0 && d.year != kNoStopYear && d.month != 0 && d.day != 0; }

void enable_all(std::initializer_list<corbel::Window*> windows, bool on) {
  for (corbel::Window* w : windows) w->enable(on);
}

}  // namespace

SetTime::SetTime(corbel::Window* notebook, date_time* value, int startFlag)
    : SwIncPage(kPageId, notebook, kTimeColumns), value_(value), work_(*value), start_(startFlag) {
  std::array<std::string, 13>& names = month_table();
  // An empty first name means the table is not loaded yet. The text numbers run on from 10021, so
  // month 12 is text 10032.
  if (names[1].empty())
    for (int m = 1; m <= 12; ++m) names[m] = corbel::app_text(static_cast<uint16_t>(kFirstMonthName + m - 1));
  const bool start = startFlag != 0;
  label_ = std::make_unique<corbel::IStaticText>(kLabel, this, corbel::app_text(start ? kTimeStartLabel : kTimeStopLabel));
  noLimit_ = std::make_unique<corbel::IRadioButton>(start ? kStartNoLimit : kStopNoLimit, this,
                                                    corbel::app_text(start ? kTimeStartNoLimitText : kTimeStopNoLimitText));
  limit_ = std::make_unique<corbel::IRadioButton>(kLimit, this, corbel::app_text(kTimeLimitText));
  timeBox_ = std::make_unique<corbel::ICheckBox>(kTimeBox, this, corbel::app_text(kTimeBoxText));
  hour_ = std::make_unique<corbel::INumericSpinButton>(kHour, this, 0, 23);
  minute_ = std::make_unique<corbel::INumericSpinButton>(kMinute, this, 0, 59);
  dateBox_ = std::make_unique<corbel::ICheckBox>(kDateBox, this, corbel::app_text(kDateBoxText));
  day_ = std::make_unique<corbel::INumericSpinButton>(kDay, this, 1, 31);
  month_ = std::make_unique<corbel::ITextSpinButton>(kMonth, this);
  for (int m = 1; m <= 12; ++m) month_->addItem(names[m]);
  year_ = std::make_unique<corbel::INumericSpinButton>(kYear, this, kFirstYear, kLastYear);
  for (corbel::NumericSpin* spin : {hour_.get(), minute_.get(), day_.get(), year_.get()}) spin->setFieldReadOnly();
  month_->setFieldReadOnly();
  addToCell(label_.get(), 2, 2).addToCell(noLimit_.get(), 4, 2, 3).addToCell(limit_.get(), 8, 2);
  addToCell(timeBox_.get(), 2, 4).addToCell(hour_.get(), 4, 4).addToCell(minute_.get(), 6, 4);
  addToCell(dateBox_.get(), 2, 6).addToCell(day_.get(), 4, 6).addToCell(month_.get(), 6, 6);
  addToCell(year_.get(), 8, 6);
  addResetRow(kTimeResetRow, 8);

  // No time given is no limit for now; a date given makes it a limit.
  if (work_.time.hour == CO_NO_HOUR) work_.time.hour = work_.time.minute = 0;
  const mrx_date& d = work_.date;
  // An hour of X'FF' was zeroed above, so a stop of {65535, 0, 0} without a time fails every test
  // and opens as no limit, while {0, 0, 0} at 08:00 passes on its hour.
  const bool limit = (d.year != 0 && d.year != kNoStopYear) || d.month != 0 || d.day != 0 || work_.time.hour != 0 ||
                     work_.time.minute != 0;
  (limit ? limit_ : noLimit_)->select(true);
  if (limit) {
    mrx_date today{};
    mrx_time now{};
    co_date_time(sw_task_context, &today, &now);
    const bool timed = work_.time.hour != 0 || work_.time.minute != 0;
    timeBox_->select(timed);
    // Without a time the date box is set even for today. With both boxes clear, update would show
    // the current time, and storeValue would turn a stored midnight into now.
    dateBox_->select(!timed || co_date_order(d, today) != 0);
  }
  corbel::ISelectHandler::handleEventsFor(this);
  update(kStoredTime | kStoredDate);
}

SetTime::~SetTime() { corbel::ISelectHandler::stopHandlingEventsFor(this); }

// No flag is passed, so spins whose box is set keep what the user turned them to.
void SetTime::updateState() { update(kNothing); }

void SetTime::showTime(int hour, int minute) {
  hour_->setValue(hour);
  minute_->setValue(minute);
}

void SetTime::showDate(const mrx_date& date) {
  day_->setValue(date.day);
  // Positions count from 0: month 3 is position 2, and storeValue adds the 1 back. A month outside
  // 1 to 12 shows the first name.
  month_->setPosition(date.month >= 1 && date.month <= 12 ? date.month - 1 : 0);
  year_->setValue(date.year);
}

void SetTime::update(unsigned restore) {
  co_trc_scope scope(sw_task_context, "SetTime::updateState");
  mrx_date today{};
  mrx_time now{};
  co_date_time(sw_task_context, &today, &now);
  if (noLimit_->isSelected()) {
    enable_all({timeBox_.get(), dateBox_.get(), hour_.get(), minute_.get(), day_.get(), month_.get(), year_.get()},
               false);
    timeBox_->select(false);
    dateBox_->select(false);
    showDate(today);
    showTime(now.hour, now.minute);
    return;
  }
  timeBox_->enable(true);
  dateBox_->enable(true);
  const bool timed = timeBox_->isSelected(), dated = dateBox_->isSelected();
  enable_all({hour_.get(), minute_.get()}, timed);
  if (!timed) {
    if (dated) showTime(0, 0);
    else showTime(now.hour, now.minute);
  } else if ((restore & kStoredTime) != 0) {
    // The constructor has zeroed this hour once, but storeValue puts X'FF' back into work_ for no
    // limit. If a limit is chosen after that, 255 would otherwise go to a spin that ends at 23.
    if (work_.time.hour == CO_NO_HOUR) work_.time.hour = work_.time.minute = 0;
    // A stored 00:00 is no time of day: the current one is offered.
    const bool stored = work_.time.hour != 0 || work_.time.minute != 0;
    showTime(stored ? work_.time.hour : now.hour, stored ? work_.time.minute : now.minute);
  }
  enable_all({day_.get(), month_.get(), year_.get()}, dated);
  if (!dated) showDate(today);
  else if ((restore & kStoredDate) != 0) showDate(real_date(work_.date) ? work_.date : today);
}

void SetTime::storeValue() {
  if (noLimit_->isSelected()) {
    work_.date = mrx_date{static_cast<uint16_t>(start_ != 0 ? 0 : kNoStopYear), 0, 0};
    work_.time = mrx_time{CO_NO_HOUR, CO_NO_HOUR, CO_NO_HOUR, CO_NO_HOUR};
  } else {
    work_.time = mrx_time{static_cast<uint8_t>(hour_->value()), static_cast<uint8_t>(minute_->value()), 0, 0};
    work_.date = mrx_date{static_cast<uint16_t>(year_->value()), static_cast<uint8_t>(month_->position() + 1),
                          static_cast<uint8_t>(day_->value())};
  }
  *value_ = work_;
}

corbel::Window& SetTime::focusControl() { return noLimit_->isSelected() ? *noLimit_ : *limit_; }

void SetTime::reset() {
  // The working copy is emptied too, or setting a box later would bring the old date or time back.
  work_ = date_time{};
  noLimit_->select(true);
  limit_->select(false);
  timeBox_->select(false);
  dateBox_->select(false);
  update(kNothing);
}

bool SetTime::selected(corbel::IEvent& event) {
  const uint16_t id = event.id();
  if (id == kLimit) {
    // No limit left both boxes clear, so a limit starts with the time box alone: today, at the
    // stored time or, if that is 00:00, at the current one.
    timeBox_->select(true);
    update(kStoredTime);
  } else if (id == kStartNoLimit || id == kStopNoLimit) {
    update(kNothing);
  } else if (id == kTimeBox) {
    update(kStoredTime);
  } else if (id == kDateBox) {
    update(kStoredDate);
  } else {
    return false;
  }
  return true;
}

// The target periods of activity dialog and its periods (mrxgittm.h).
#include "ui/targets/mrxgittm.h"

#include <array>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "platform/corbel/control.h"
#include "ui/framework/mrxcvbas.h"

using mrxcv::ResString;

namespace {

// Shows a target record's two activity periods as groups of radio buttons and time fields and
// turns them back into times on OK. TargetsPoAWnd copies the four times, builds a Period on each
// pair, places and migrates the controls, and then lets each Period derive its choice from its
// copy. Clicks and scrolls are offered to the Periods before MoraDlg sees them. The choice itself
// is not stored: show_stored works it out from hours and minutes, and get_time turns the selected
// button back into a start and an end. The mobile bit in the record's type makes the second period
// a connection window.
constexpr unsigned short kDialogPeriods = 307;
constexpr unsigned kTitlePeriods = 3314, kTtmOk = 4001;
constexpr unsigned kRecursive = 6126, kOutstanding = 6129, kCmHeading = 4022, kDistHeading = 4023;
constexpr unsigned kConnectionWindow = 7803;
constexpr uint8_t kUnsetStop = 0xFF;
constexpr uint8_t kRecursiveBit = 0x01, kOutstandingBit = 0x02;
constexpr unsigned short kKindPeriod = 0, kKindConnection = 1;
constexpr int kSpinLimit = 3;

// The values fill Period::Ids by position, so a swapped pair would wire a control to the wrong
// role without a compile error. The four scroll bar ids come last, each one above the id of its
// field: hour 4346 has bar 4347.
constexpr Period::Ids kCmIds{4340, 4341, 4268, 4342, 4346, 4344, 4368, 4369, 4343,
                             4350, 4348, 4370, 4371, 4347, 4345, 4351, 4349};
constexpr Period::Ids kDistIds{4352, 4353, 4354, 4355, 4359, 4357, 4372, 4373, 4356,
                               4363, 4361, 4374, 4375, 4360, 4358, 4364, 4362};

// The help subtable: the change-management period's choices and times on
// panels 460 to 462, the distribution period's on 463 to 465, then OK,
// Cancel and Help (`help`: the dialog's panel, or display mode's).
std::array<HELP_TABLE_ENTRY, 33> periods_help(uint16_t help) {
  // The size is exact: two periods with 3 + 6 + 6 ids each, plus three buttons, make 33. The add
  // lambda checks no bound, so another id needs a larger array here and in the two tables below.
  std::array<HELP_TABLE_ENTRY, 33> table{};
  size_t n = 0;
  const auto add = [&](unsigned id, unsigned panel) {
    table[n++] = {static_cast<uint16_t>(id), static_cast<uint16_t>(panel)};
  };
  for (const auto& [ids, first] : {std::pair{kCmIds, 460u}, std::pair{kDistIds, 463u}}) {
    for (unsigned id : {ids.all_day, ids.range, ids.unavailable}) add(id, first);
    for (unsigned id : {ids.start_hour, ids.start_minute, ids.start_am, ids.start_pm, ids.start_hour_bar,
                        ids.start_minute_bar})
      add(id, first + 1);
    for (unsigned id : {ids.end_hour, ids.end_minute, ids.end_am, ids.end_pm, ids.end_hour_bar, ids.end_minute_bar})
      add(id, first + 2);
  }
  add(4001, 75);
  add(2, 76);
  add(4008, help);
  return table;
}

// The two tables differ in the Help button's panel alone. They are globals because the dialog
// gives its base a bare pointer to their entries.
std::array<HELP_TABLE_ENTRY, 33> g_periods_help = periods_help(3314);
std::array<HELP_TABLE_ENTRY, 33> g_periods_view_help = periods_help(466);

unsigned short periods_buttons(DialogMode mode) {
  return mode == kDisplayMode ? MoraDlg::kButtonOk | MoraDlg::kButtonHelp | MoraDlg::kNoCancel
                              : MoraDlg::kButtonOk | MoraDlg::kButtonCancel | MoraDlg::kButtonHelp;
}

bool at(const DB_TIME_OF_DAY& t, uint8_t hour, uint8_t minute) { return t.hour == hour && t.minute == minute; }

// Clears the whole record first, so that the spare byte is zero too and not left over from an
// earlier value.
void ttm_put(DB_TIME_OF_DAY* t, int hour, int minute, int second) {
  std::memset(t, 0, sizeof *t);
  t->hour = static_cast<uint8_t>(hour);
  t->minute = static_cast<uint8_t>(minute);
  t->second = static_cast<uint8_t>(second);
}

}  // namespace

// ---- Period ----

Period::Period(DialogWindow* dialog, const Ids& ids, DB_TIME_OF_DAY* start, DB_TIME_OF_DAY* end,
               unsigned short kind)
    : allDay_(dialog, ids.all_day),
      range_(dialog, ids.range),
      unavailable_(dialog, ids.unavailable),
      startText_(dialog, ids.start_text),
      endText_(dialog, ids.end_text),
      startHour_(dialog, ids.start_hour),
      startMinute_(dialog, ids.start_minute),
      endHour_(dialog, ids.end_hour),
      endMinute_(dialog, ids.end_minute),
      startHourBar_(dialog, ids.start_hour_bar),
      startMinuteBar_(dialog, ids.start_minute_bar),
      endHourBar_(dialog, ids.end_hour_bar),
      endMinuteBar_(dialog, ids.end_minute_bar),
      startAm_(dialog, ids.start_am),
      endAm_(dialog, ids.end_am),
      startPm_(dialog, ids.start_pm),
      endPm_(dialog, ids.end_pm),
      start_(&startHour_, &startHourBar_, &startMinute_, &startMinuteBar_, &startAm_, &startPm_),
      end_(&endHour_, &endHourBar_, &endMinute_, &endMinuteBar_, &endAm_, &endPm_),
      storedStart_(start),
      storedEnd_(end),
      kind_(kind) {
  UI_TRACE("Period constructor");
  // A connection window without a stop opens as 00:00 - 00:00.
  if (kind_ == kKindConnection && storedEnd_->hour == kUnsetStop && storedEnd_->minute == kUnsetStop) {
    // These pointers lead to the dialog's copies, so the caller's record keeps its FF FF end until
    // OK is taken. The start is reset as well: a stored 08:30 without a stop is shown as 00:00.
    storedStart_->hour = storedStart_->minute = 0;
    storedEnd_->hour = storedEnd_->minute = 0;
  }
}

void Period::place(corbel::MultiCellCanvas* g, const Rows& rows) {
  const PlatformStyle none{};
  allDay_._setPositionAndStyle(g, 3, rows.all_day, 1, 1, allDay_.GetID(), none);
  range_._setPositionAndStyle(g, 3, rows.range, 1, 1, range_.GetID(), none);
  unavailable_._setPositionAndStyle(g, 3, rows.unavailable, 1, 1, unavailable_.GetID(), none);
  // Pairs each label with its time and its AM and PM buttons, so that both rows get the same
  // columns.
  const struct {
    FixedText* text;
    TimeControl* time;
    AM_button* am;
    PM_button* pm;
    int row;
  } times[] = {{&startText_, &start_, &startAm_, &startPm_, rows.start},
               {&endText_, &end_, &endAm_, &endPm_, rows.end}};
  for (const auto& t : times) {
    t.text->_setPositionAndStyle(g, 4, t.row, 1, 1, t.text->GetID(), none);
    t.time->hourSpin->_setPositionAndStyle(g, 5, t.row, 1, 1, 6607, none);
    t.time->minuteSpin->_setPositionAndStyle(g, 7, t.row, 1, 1, 6607, none);
    t.time->hourSpin->SetTextLimit(kSpinLimit);
    t.time->minuteSpin->SetTextLimit(kSpinLimit);
    t.am->_setPositionAndStyle(g, 9, t.row, 1, 1, t.am->GetID(), none);
    t.pm->_setPositionAndStyle(g, 10, t.row, 1, 1, t.pm->GetID(), none);
  }
}

void Period::migrate(corbel::Canvas* canvas, Point at) {
  for (RadioButton* b : std::initializer_list<RadioButton*>{&allDay_, &range_, &unavailable_, &startAm_, &startPm_,
                                                            &endAm_, &endPm_}) {
    b->_migrate(canvas, at, 1);
    // The seven buttons hold three separate choices: the kind of period, AM or PM of the start,
    // and AM or PM of the end. With the platform's exclusivity off, choose must set all three
    // choice buttons itself.
    static_cast<corbel::RadioButton*>(b->_platform())->setExclusive(false);
  }
  for (FixedText* t : {&startText_, &endText_}) t->_migrate(canvas, at);
  for (TimeControl* t : {&start_, &end_}) {
    t->hourSpin->_migrate(canvas, at);
    t->minuteSpin->_migrate(canvas, at);
  }
}

void Period::show_stored() {
  start_.SetTime(storedStart_->hour, storedStart_->minute);
  end_.SetTime(storedEnd_->hour, storedEnd_->minute);
  // The return comes before a choice is made or the range is disabled, so the two times of a
  // connection window stay open for input.
  if (kind_ == kKindConnection) {
    for (RadioButton* b : {&allDay_, &range_, &unavailable_}) b->Hide();
    return;
  }
  // 00:00 - 00:00 is unavailable and 00:00 - 23:59 is all day. Anything else, such as 08:00 -
  // 17:30 or 00:00 - 17:00, is a range, and that case alone leaves the times enabled.
  if (at(*storedStart_, 0, 0) && at(*storedEnd_, 0, 0)) {
    choose(unavailable_.GetID());
    enable_range(0);
  } else if (!at(*storedStart_, 0, 0) || !at(*storedEnd_, 23, 59)) {
    choose(range_.GetID());
    enable_range(1);
  } else {
    choose(allDay_.GetID());
    enable_range(0);
  }
}

// Covers the radio buttons, including AM and PM, but not the hour and minute fields. The dialog
// asks this before passing a click on, and ButtonClick relies on it.
bool Period::owns(unsigned id) {
  for (Control* c : std::initializer_list<Control*>{&allDay_, &range_, &unavailable_, &startAm_, &startPm_, &endAm_,
                                                    &endPm_})
    if (static_cast<unsigned>(c->GetID()) == id) return true;
  return false;
}

void Period::choose(unsigned id) {
  for (RadioButton* b : {&allDay_, &range_, &unavailable_})
    b->SetState(static_cast<unsigned>(b->GetID()) == id ? 1 : 0);
}

int Period::ButtonClick(ControlEvt event) {
  UI_TRACE("Period::ButtonClick");
  // AM and PM must be dealt with before choose runs: choose clears each button whose id differs,
  // so an AM click would leave no choice selected.
  if (start_.ButtonClick(event) != 0 || end_.ButtonClick(event) != 0) return 1;
  const unsigned id = static_cast<unsigned>(event.GetControlID());
  choose(id);
  if (id == static_cast<unsigned>(range_.GetID())) {
    enable_range(1);
  } else {
    // All day and unavailable both display 00:00 - 23:59 here. What is saved depends on the
    // selected button, which get_time reads, and not on these figures.
    start_.SetTime(0, 0);
    end_.SetTime(23, 59);
    enable_range(0);
  }
  return 0;
}

int Period::vert_scroll(ScrollEvt event) {
  return start_.VertScroll(event) != 0 || end_.VertScroll(event) != 0 ? 1 : 0;
}

// Takes the times from the controls with zero seconds, then lets a selected unavailable or all day
// overwrite them. A range of 08:00 - 17:30 gives 08:00:00 and 17:30:00. A range set to 00:00 -
// 23:59 ends at second 0, yet it opens as all day next time, because the comparison ignores
// seconds.
void Period::get_time(DB_TIME_OF_DAY* start, DB_TIME_OF_DAY* end) {
  ttm_put(start, start_.GetHour(), start_.GetMins(), 0);
  ttm_put(end, end_.GetHour(), end_.GetMins(), 0);
  if (unavailable_.GetState() == 1) {
    ttm_put(start, 0, 0, 0);
    ttm_put(end, 0, 0, 0);
  } else if (allDay_.GetState() == 1) {
    ttm_put(start, 0, 0, 0);
    ttm_put(end, 23, 59, 59);
  }
}

void Period::enable_range(int on) {
  for (FixedText* t : {&startText_, &endText_}) on != 0 ? t->Enable() : t->Disable();
  for (TimeControl* t : {&start_, &end_}) on != 0 ? t->Enable() : t->Disable();
}

// The dialog also stops passing clicks to a disabled period, since ButtonClick would enable the
// range again.
void Period::Disable() {
  for (RadioButton* b : {&allDay_, &range_, &unavailable_}) b->Disable();
  enable_range(0);
}

// ---- TargetsPoAWnd ----

TargetsPoAWnd::TargetsPoAWnd(Window* parent, target_config* config, int cm_editable, DialogMode mode)
    : MoraDlg(parent, kDialogPeriods, kTitlePeriods, 5001, static_cast<unsigned short>(g_periods_help.size()),
              mode == kDisplayMode ? g_periods_view_help.data() : g_periods_help.data(), periods_buttons(mode), 0),
      cmHeading_(this, kCmHeading),
      distHeading_(this, kDistHeading),
      cmStart_(config->fixed.windows[0].start),
      cmEnd_(config->fixed.windows[0].end),
      distStart_(config->fixed.windows[1].start),
      distEnd_(config->fixed.windows[1].end),
      cm_(this, kCmIds, &cmStart_, &cmEnd_, kKindPeriod),
      dist_(this, kDistIds, &distStart_, &distEnd_,
            (config->fixed.type & DB_MOBILE) != 0 ? kKindConnection : kKindPeriod),
      recursive_(this, kRecursive),
      outstanding_(this, kOutstanding),
      config_(config),
      cmEditable_(cm_editable),
      mode_(mode) {
  UI_TRACE("TargetsPoAWnd constructor");
  // By now the four copies are filled and both Periods point at them, which depends on the copies
  // being declared before the Periods in the class. The controls must be on the canvas before
  // show_stored sets them.
  _build();
  cm_.show_stored();
  dist_.show_stored();
  recursive_.Disable();
  outstanding_.Disable();
  if (mode_ == kDisplayMode) {
    cm_.Disable();
    dist_.Disable();
    _setFocusControl(_okButton());
  }
  if (cmEditable_ == 0) cm_.Disable();
  if (mobile()) {
    distHeading_.SetText(ResString(ResID(kConnectionWindow), 40).Addr());
    recursive_.SetChecked((config_->fixed.mob_status & kRecursiveBit) != 0 ? 1 : 0);
    outstanding_.SetChecked((config_->fixed.mob_status & kOutstandingBit) != 0 ? 1 : 0);
  } else {
    recursive_.Hide();
  }
}

TargetsPoAWnd::~TargetsPoAWnd() { UI_TRACE("TargetsPoAWnd destructor"); }

bool TargetsPoAWnd::mobile() const { return (config_->fixed.type & DB_MOBILE) != 0; }

// Rows go to place as all day, range, unavailable, start and end. The start time shares the row of
// the range button, 5 above and 13 below. The controls are first laid out on the grid, and the
// canvas and offset for migrating them are fetched after that.
void TargetsPoAWnd::_build() {
  UI_TRACE("TargetsPoAWnd::_build");
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  cmHeading_._setPositionAndStyle(g, 2, 2, 6, 1, 6330, none);
  cm_.place(g, {4, 5, 9, 5, 7});
  distHeading_._setPositionAndStyle(g, 2, 11, 6, 1, 6331, none);
  dist_.place(g, {12, 13, 16, 13, 15});
  recursive_._setPositionAndStyle(g, 2, 18, 2, 1, 6127, none);
  outstanding_._setPositionAndStyle(g, 5, 18, 2, 1, 6128, none);
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  for (FixedText* t : {&cmHeading_, &distHeading_}) t->_migrate(canvas, at);
  cm_.migrate(canvas, at);
  dist_.migrate(canvas, at);
  for (CheckBox* b : {&recursive_, &outstanding_}) b->_migrate(canvas, at, 1);
  _tidyUp();
}

void TargetsPoAWnd::ButtonClick(ControlEvt event) {
  UI_TRACE("TargetsPoAWnd::ButtonClick");
  const unsigned id = static_cast<unsigned>(event.GetControlID());
  // A click that belongs to a period ends here even when the period may not be changed, so MoraDlg
  // does not get it.
  if (cm_.owns(id)) {
    if (mode_ != kDisplayMode && cmEditable_ != 0) cm_.ButtonClick(event);
    return;
  }
  if (dist_.owns(id)) {
    if (mode_ != kDisplayMode) dist_.ButtonClick(event);
    return;
  }
  if (id == kTtmOk && mode_ != kDisplayMode) {
    TRG_CNTL& f = config_->fixed;
    // When the first period is not editable, its window in the record is left as it was, seconds
    // included.
    if (cmEditable_ == 1) cm_.get_time(&f.windows[0].start, &f.windows[0].end);
    dist_.get_time(&f.windows[1].start, &f.windows[1].end);
    // Replaces the recursive bit and keeps the others: a status of 0x03 becomes 0x02 with the box
    // clear and stays 0x03 with it checked.
    if (mobile())
      f.mob_status =
          static_cast<uint8_t>((f.mob_status & ~kRecursiveBit) | (recursive_.isChecked() == 1 ? kRecursiveBit : 0));
  }
  MoraDlg::ButtonClick(event);
}

void TargetsPoAWnd::VertScroll(ScrollEvt event) {
  if (cm_.vert_scroll(event) != 0 || dist_.vert_scroll(event) != 0) return;
  MoraDlg::VertScroll(event);
}

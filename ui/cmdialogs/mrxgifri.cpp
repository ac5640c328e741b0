// The request frequency dialog (mrxgifri.h).
#include "ui/cmdialogs/mrxgifri.h"

#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "platform/corbel/control.h"
#include "ui/common/morasch.h"
#include "ui/framework/gi_tws.h"

namespace {

// Edits how a request recurs in a working copy, which goes back to the caller in one assignment
// when OK is clicked. The constructor copies the request, creates controls from the tables below,
// lays them out with _build and loads them from the copy. From then on ButtonClick drives the
// dialog: clicks on a kind, a weekday, the day list's buttons or the overlap box change the copy
// at once, while interval, severity and expiry stay in their controls until take_choice collects
// them. show_kind decides which controls are usable and has to run again whenever the kind
// changes.
constexpr unsigned short kFriTitle = 7204;
constexpr unsigned kFriOk = 4001, kCatalog = 3115, kUndefined = 7202, kWeekSet = 20001;
constexpr unsigned kNumberChars = 5, kDayChars = 5, kSeverityChars = 10;
constexpr uint16_t kOnceKind = 1, kWeekKind = 2, kMonthKind = 3, kDateKind = 5, kTimeKind = 6;

HELP_TABLE_ENTRY kFriHelp[] = {{5371, 5877}, {5372, 5878}, {5373, 5879}, {5375, 5881}, {5376, 5882}, {5377, 5883},
                            {5378, 5884}, {5379, 5885}, {5380, 5886}, {5381, 5887}, {5382, 5888}, {4104, 5889},
                            {4055, 5890}, {5383, 5891}, {5384, 5892}, {5385, 5893}, {4350, 462},  {4348, 462},
                            {4001, 75},   {2, 76},      {4008, 7204}};

// The kind buttons in the order OK reads them, with their kinds.
struct Kind {
  unsigned button;
  uint16_t kind;
};
// kinds_[i] is built from row i, and _build picks its grid row and span by the same index, 3
// columns for the first three and 2 for the rest. Adding or moving a row means adjusting kindRows,
// that span test and the size of kinds_ too.
constexpr Kind kKinds[] = {{FrequencyReqWnd::kOnce, kOnceKind},
                           {FrequencyReqWnd::kWeekDays, kWeekKind},
                           {FrequencyReqWnd::kMonthDays, kMonthKind},
                           {FrequencyReqWnd::kDateInterval, kDateKind},
                           {FrequencyReqWnd::kTimeInterval, kTimeKind}};

// The labels, each its text's id: place and span.
struct Label {
  unsigned id;
  int column, row, columns;
};
// The severity label has to stay last, because show_kind greys labels_.back() for a request that
// runs once.
constexpr Label kLabels[] = {{6336, 2, 2, 6},  {6337, 5, 13, 2}, {6338, 7, 13, 2}, {6339, 9, 13, 2},
                             {6340, 5, 15, 2}, {6341, 7, 15, 2}, {6342, 2, 18, 3}, {FrequencyReqWnd::kSeverityLabel, 6, 20, 3}};

struct Severity {
  uint8_t value;
  const char* name;
};
// A row's position here is also its row in the combo box, which lets take_choice turn the current
// index straight back into a value: index 2 gives 8.
constexpr Severity kSeverities[] = {{0, "NORMAL"}, {4, "WARNING"}, {8, "ERROR"}, {12, "SEVERE"}, {16, "UNRECOVERABLE"}};

constexpr int kMonthLength = 31;
// Day 17 gives 0x80000000 >> 16 = 0x00008000. The day has to be 1 to 31; 0 would make the shift
// count negative, which is undefined.
constexpr uint32_t day_bit(int day) { return 0x80000000u >> (day - 1); }
static_assert(day_bit(1) == 0x80000000u && day_bit(31) == 0x00000002u);
// The index is the check box's id less kMonday: index 3, Thursday, gives 0x10.
constexpr uint8_t week_bit(size_t index) { return static_cast<uint8_t>(0x80u >> index); }

// The day combo box's choices: "1" to "31", valued by their day.
const choice_item* day_choices() {
  // Built once, on the first call. The texts are static as well, since the table holds pointers to
  // them and outlives the lambda.
  static const auto table = [] {
    static char texts[kMonthLength][12];
    std::array<choice_item, kMonthLength> t{};
    for (int d = 1; d <= kMonthLength; ++d) {
      std::snprintf(texts[d - 1], sizeof texts[d - 1], "%d", d);
      t[d - 1] = {static_cast<uint32_t>(7205 + d), static_cast<uint32_t>(d), texts[d - 1]};
    }
    return t;
  }();
  return table.data();
}

}  // namespace

// The request is dereferenced here and written through on OK, so it must not be null and has to
// outlive the dialog. Members are initialized in the order the class declares them: the edit
// fields and scroll bars must stay declared ahead of the RangeControls that are given their
// addresses.
FrequencyReqWnd::FrequencyReqWnd(Window* parent, freq_req* request, unsigned title_id, unsigned short restriction)
    : MoraDlg(parent, kDialogId, kFriTitle, 0, static_cast<unsigned short>(std::size(kFriHelp)), kFriHelp,
              kButtonOk | kButtonCancel | kButtonHelp, 0),
      request_(request),
      work_(*request),
      titleId_(title_id),
      restriction_(restriction),
      dayList_(this, ResID(kDayList)),
      add_(this, ResID(kAdd)),
      remove_(this, ResID(kRemove)),
      dayCombo_(this, kDayCombo, DropDownListCombo, 1),
      yearsField_(this, ResID(kYears)),
      monthsField_(this, ResID(kMonths)),
      daysField_(this, ResID(kDays)),
      hoursField_(this, ResID(kHours)),
      minutesField_(this, ResID(kMinutes)),
      yearsBar_(this, ResID(kYears + 1)),
      monthsBar_(this, ResID(kMonths + 1)),
      daysBar_(this, ResID(kDays + 1)),
      hoursBar_(this, ResID(kHours + 1)),
      minutesBar_(this, ResID(kMinutes + 1)),
      years_(&yearsField_, &yearsBar_, 0, 100),
      months_(&monthsField_, &monthsBar_, 0, 12),
      days_(&daysField_, &daysBar_, 0, 31),
      hours_(&hoursField_, &hoursBar_, 0, 24),
      minutes_(&minutesField_, &minutesBar_, 0, 60),
      expiration_(this, ResID(kExpiration), kUndefined),
      schedule_(this, ResID(kSchedule)),
      overlap_(this, ResID(kOverlap)),
      severity_(this, kSeverity, DropDownListCombo, 1) {
  UI_TRACE("FrequencyReqWnd constructor");
  for (size_t i = 0; i < labels_.size(); ++i) labels_[i] = std::make_unique<FixedText>(this, ResID(kLabels[i].id));
  for (size_t i = 0; i < kinds_.size(); ++i) kinds_[i] = std::make_unique<RadioButton>(this, ResID(kKinds[i].button));
  for (size_t i = 0; i < weekDays_.size(); ++i)
    weekDays_[i] = std::make_unique<CheckBox>(this, ResID(kMonday + static_cast<unsigned>(i)));
  _build();
  // Day bits count only for the month-days kind. A request of another kind opens with an empty day
  // list, and its old bits are gone from the copy that OK writes back.
  if (work_.kind != kMonthKind) work_.month_days = 0;
  // Two kinds share the interval array, so the fields of a kind not in force start at 0 rather
  // than show leftover bytes. With {0, 0, 0, 2, 30, 0}, kind 6 shows 2 hours and 30 minutes, while
  // kind 5 shows 0 in all five fields.
  const bool date = work_.kind == kDateKind, time = work_.kind == kTimeKind;
  years_.SetRange(date ? work_.interval[0] : 0);
  months_.SetRange(date ? work_.interval[1] : 0);
  days_.SetRange(date ? work_.interval[2] : 0);
  hours_.SetRange(time ? work_.interval[3] : 0);
  minutes_.SetRange(time ? work_.interval[4] : 0);
  for (size_t i = 0; i < weekDays_.size(); ++i) weekDays_[i]->SetChecked((work_.week_days & week_bit(i)) != 0 ? 1 : 0);
  // The day list has to be filled before show_kind runs, which reads its count to decide whether
  // Remove is enabled.
  fill_day_list();
  show_kind(work_.kind);
  expiration_.SetSchedule(&work_.expiry, 0, 0);
  overlap_.SetChecked(work_.setting22 != 0 ? 1 : 0);
  // The chooser is given a pointer to dayCombo_. As the last member of the class it is destroyed
  // before the combo box.
  dayChooser_ = std::make_unique<ChoiceListBox>(nullptr, &dayCombo_, day_choices(), kMonthLength, 2);
  dayChooser_->SetChoice(1);
  for (const Severity& s : kSeverities) severity_.AddString(s.name, -1);
  // A severity the table does not have shows the first row.
  int shown = static_cast<int>(std::size(kSeverities)) - 1;
  while (shown > 0 && kSeverities[shown].value != work_.setting24) --shown;
  // A stored 8 stops the search at row 2, ERROR. A stored 5 matches nothing and ends at row 0, so
  // OK without another choice stores 0.
  severity_.ChangeCurrentIndex(shown);
  severity_.SetText(kSeverities[shown].name);
}

FrequencyReqWnd::~FrequencyReqWnd() { UI_TRACE("FrequencyReqWnd destructor"); }

unsigned FrequencyReqWnd::run(Window* parent, freq_req* request, unsigned title_id, unsigned short restriction) {
  FrequencyReqWnd dialog(parent, request, title_id, restriction);
  dialog.Show(0);
  return static_cast<unsigned>(dialog.GetResult());
}

// The order of steps matters: the controls get their grid cells first, _sizeClient then yields the
// canvas, and only with that canvas and the offset can they be migrated.
void FrequencyReqWnd::_build() {
  UI_TRACE("FrequencyReqWnd::_build");
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  for (size_t i = 0; i < labels_.size(); ++i)
    labels_[i]->_setPositionAndStyle(g, kLabels[i].column, kLabels[i].row, kLabels[i].columns, 1,
                                     ResID(kLabels[i].id), none);
  const int kindRows[] = {3, 5, 8, 14, 16};
  for (size_t i = 0; i < kinds_.size(); ++i)
    kinds_[i]->_setPositionAndStyle(g, 3, kindRows[i], i < 3 ? 3 : 2, 1, ResID(kKinds[i].button), none);
  corbel::SetCanvas* week = _addSetCanvas(ResID(kWeekSet), g, 4, 6, 9, 1);
  for (size_t i = 0; i < weekDays_.size(); ++i)
    weekDays_[i]->_setStyleSetCanv(week, ResID(kMonday + static_cast<unsigned>(i)),
                                   corbel::default_style(corbel::WindowKind::checkBox));
  dayList_._setPositionAndStyle(g, 4, 9, 2, 3, ResID(kDayList), none);
  add_._setPositionAndStyle(g, 7, 9, 1, 1, ResID(6172), none);
  remove_._setPositionAndStyle(g, 7, 11, 1, 1, ResID(6173), none);
  const PlatformStyle dropDown = ComboBox::_platformStyle(DropDownListCombo);
  dayCombo_._setPositionAndStyle(g, 9, 9, 4, 1, ResID(kDayCombo), dropDown);
  dayCombo_.SetTextLimit(kDayChars);
  // Years, months and days land in columns 5, 7 and 9 of row 14, under their labels in row 13.
  // Hours and minutes sit the same way in row 16 under row 15.
  int column = 5;
  for (RangeControl* r : {&years_, &months_, &days_}) {
    r->spin->_setPositionAndStyle(g, column, 14, 1, 1, ResID(0), none);
    column += 2;
  }
  hours_.spin->_setPositionAndStyle(g, 5, 16, 1, 1, ResID(0), none);
  minutes_.spin->_setPositionAndStyle(g, 7, 16, 1, 1, ResID(0), none);
  for (RangeControl* r : {&years_, &months_, &days_, &hours_, &minutes_}) r->spin->SetTextLimit(kNumberChars);
  expiration_._setPositionAndStyle(g, 5, 18, 4, 1, ResID(kUndefined), none);
  schedule_._setPositionAndStyle(g, 9, 18, 2, 1, ResID(kSchedule), none);
  overlap_._setPositionAndStyle(g, 2, 20, 4, 1, ResID(kOverlap), none);
  severity_._setPositionAndStyle(g, 9, 20, 3, 1, ResID(kSeverity), dropDown);
  severity_.SetTextLimit(kSeverityChars);
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  for (auto& l : labels_) l->_migrate(canvas, at);
  for (auto& k : kinds_) {
    k->_migrate(canvas, at, 1);
    // The kinds are selected in code, one at a time.
    static_cast<corbel::RadioButton*>(k->_platform())->setExclusive(false);
  }
  for (auto& d : weekDays_) d->_migrate(canvas, at, 0);
  dayList_._migrate(canvas, at);
  for (PushButton* b : {&add_, &remove_, &schedule_}) b->_migrate(canvas, at, 1);
  dayCombo_._migrate(canvas, at);
  for (RangeControl* r : {&years_, &months_, &days_, &hours_, &minutes_}) r->spin->_migrate(canvas, at);
  expiration_._migrate(canvas, at);
  overlap_._migrate(canvas, at, 1);
  severity_._migrate(canvas, at);
  _tidyUp();
}

void FrequencyReqWnd::show_kind(uint16_t kind) {
  bool known = false;
  for (const Kind& k : kKinds) known |= k.kind == kind;
  // The replacement is local to this call. work_.kind keeps its value, which is how an unknown
  // kind survives an OK.
  if (!known) kind = kOnceKind;
  // Every button is set, not just the new one, because _build turned off the platform's exclusive
  // selection and nothing else here clears the old one.
  for (size_t i = 0; i < kinds_.size(); ++i) kinds_[i]->SetState(kKinds[i].kind == kind ? 1 : 0);
  // What the restriction leaves: 1 every kind but once and the time
  // interval, 2 the time interval alone.
  const auto allowed = [&](uint16_t k) {
    if (restriction_ == kDaysOrDate) return k != kOnceKind && k != kTimeKind;
    if (restriction_ == kTimeOnly) return k == kTimeKind;
    return true;
  };
  for (size_t i = 0; i < kinds_.size(); ++i) gi_enable(*kinds_[i], allowed(kKinds[i].kind));
  // A kind's controls need the kind both selected and allowed. A time-interval request opened with
  // restriction 1 shows its button selected, but the hour and minute fields stay disabled.
  const auto on = [&](uint16_t k) { return kind == k && allowed(k); };
  for (auto& d : weekDays_) gi_enable(*d, on(kWeekKind));
  gi_enable(dayList_, on(kMonthKind));
  gi_enable(add_, on(kMonthKind));
  gi_enable(dayCombo_, on(kMonthKind));
  gi_enable(remove_, on(kMonthKind) && dayList_.GetCount() > 0);
  for (RangeControl* r : {&years_, &months_, &days_}) gi_enable(*r, on(kDateKind));
  for (RangeControl* r : {&hours_, &minutes_}) gi_enable(*r, on(kTimeKind));
  const bool recurs = kind != kOnceKind;
  gi_enable(schedule_, recurs);
  gi_enable(overlap_, recurs);
  gi_enable(*labels_.back(), recurs);
  gi_enable(severity_, recurs);
}

// The list is rebuilt from the bits instead of being edited, so adding 15 and then 3 still shows 3
// before 15.
void FrequencyReqWnd::fill_day_list() {
  dayList_.Clear();
  char text[12];
  for (int d = 1; d <= kMonthLength; ++d) {
    if ((work_.month_days & day_bit(d)) == 0) continue;
    std::snprintf(text, sizeof text, "%d", d);
    dayList_.AddString(text, -1);
  }
}

// Setting a bit twice changes nothing, so a day already listed is not duplicated. Remove can be
// enabled without asking show_kind, because Add itself is enabled only for the month-days kind.
void FrequencyReqWnd::add_day() {
  work_.month_days |= day_bit(static_cast<int>(dayChooser_->GetChoice()));
  fill_day_list();
  if (dayList_.GetCount() > 0) remove_.Enable();
}

void FrequencyReqWnd::remove_days() {
  char text[8];
  // The loop clears bits only and leaves the list box alone, so the row numbers stay valid until
  // fill_day_list rebuilds it.
  for (int i = dayList_.GetFirstSelected(); i >= 0; i = dayList_.GetNextSelected()) {
    dayList_.GetString(text, i, sizeof text);
    const int day = std::atoi(text);
    // atoi returns 0 for text without a number; the range test keeps such a value away from the
    // shift in day_bit.
    if (day >= 1 && day <= kMonthLength) work_.month_days &= ~day_bit(day);
  }
  fill_day_list();
  if (dayList_.GetCount() == 0) remove_.Disable();
}

void FrequencyReqWnd::edit_expiration() {
  sched_time value = *expiration_.GetSchedule(nullptr);
  // A special expiration is not handed on as a date: the schedule dialog then starts from a zeroed
  // value.
  if (expiration_.isSpecial() != 0) value = sched_time{};
  ScheduleWithIndefinite dialog(this, titleId_, kCatalog, &value, 0);
  dialog.Show(0);
  if (dialog.GetResult() == kFriOk) expiration_.SetSchedule(&value, 0, 0);
}

void FrequencyReqWnd::take_choice() {
  const int index = severity_.GetCurrentIndex();
  // An index outside the table, such as a negative one for no current row, is stored as 0, the
  // value of NORMAL.
  work_.setting24 = index >= 0 && index < static_cast<int>(std::size(kSeverities)) ? kSeverities[index].value : 0;
  // Only the bytes of the current kind are written. After a switch from date to time interval,
  // interval[0] to interval[2] go back as they came.
  if (work_.kind == kDateKind) {
    work_.interval[0] = static_cast<uint8_t>(years_.GetRange());
    work_.interval[1] = static_cast<uint8_t>(months_.GetRange());
    work_.interval[2] = static_cast<uint8_t>(days_.GetRange());
  } else if (work_.kind == kTimeKind) {
    work_.interval[3] = static_cast<uint8_t>(hours_.GetRange());
    work_.interval[4] = static_cast<uint8_t>(minutes_.GetRange());
    work_.interval[5] = 0;
  }
  work_.expiry = *expiration_.GetSchedule(nullptr);
  *request_ = work_;
}

// The first range control to return nonzero has taken the event and ends the search; an event that
// none takes goes to the base class.
void FrequencyReqWnd::VertScroll(ScrollEvt event) {
  for (RangeControl* r : {&minutes_, &hours_, &days_, &months_, &years_})
    if (r->VertScroll(event) != 0) return;
  MoraDlg::VertScroll(event);
}

// Clicks handled here return at once. OK breaks out of the switch instead, so the request is
// written before the base class sees the click, and ids not listed reach the base class too.
void FrequencyReqWnd::ButtonClick(ControlEvt event) {
  UI_TRACE("FrequencyReqWnd::ButtonClick");
  const unsigned id = event.GetControlID();
  for (const Kind& k : kKinds)
    if (id == k.button) {
      // show_kind does not store the kind, so it has to be set here; take_choice later picks the
      // interval bytes by it.
      work_.kind = k.kind;
      show_kind(k.kind);
      return;
    }
  if (id >= kMonday && id < kMonday + weekDays_.size()) {
    const uint8_t bit = week_bit(id - kMonday);
    // The bit is set from the box's present state rather than toggled, so the two cannot drift
    // apart.
    const bool checked = weekDays_[id - kMonday]->isChecked() != 0;
    work_.week_days = static_cast<uint8_t>(checked ? work_.week_days | bit : work_.week_days & ~bit);
    return;
  }
  // The numeric fields and their scroll bars hold their own values.
  if (id == 4344 || id == 4345 || (id >= 4348 && id <= 4351) || (id >= kYears && id <= kDays + 1)) return;
  switch (id) {
    case kOverlap: work_.setting22 = overlap_.isChecked() != 0 ? 1 : 0; return;
    case kAdd: add_day(); return;
    case kRemove: remove_days(); return;
    case kSchedule: edit_expiration(); return;
    case kFriOk: take_choice(); break;
    default: break;
  }
  MoraDlg::ButtonClick(event);
}

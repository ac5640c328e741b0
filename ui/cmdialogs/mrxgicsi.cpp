// The schedule options dialog (mrxgicsi.h).
#include "ui/cmdialogs/mrxgicsi.h"

#include "mora/co/date.h"
#include "ui/common/morabox.h"
#include "ui/common/morasch.h"
#include "ui/framework/gi_tws.h"

using mrxcv::MoraErrorBox;
using mrxcv::ResString;

namespace {

constexpr unsigned kCatalog = 3115, kNotSequential = 7203, kReschedule = 7191, kGeneratePlan = 7631;
constexpr unsigned kImmediately = 3148, kWhenReceived = 7668, kUndefined = 7202;
constexpr unsigned kStartDisplay = 4248, kBeforeDisplay = 5363, kAfterDisplay = 5364, kOk = 4001;
constexpr uint16_t kStartDate = 0x01, kStartTime = 0x02, kBeforeDate = 0x04, kBeforeTime = 0x08,
                   kAfterDate = 0x10, kAfterTime = 0x20;
// ScheduleWithSpecial::GetDateTimeChecked.
constexpr unsigned short kBoth = 1, kTimeOnly = 2, kDateOnly = 4;

HELP_TABLE_ENTRY kCsiHelp[] = {{5365, 5606}, {5366, 5607}, {5367, 5608}, {5369, 5609}, {5368, 5610},
                            {5301, 5570}, {5302, 5571}, {4001, 75},   {2, 76},      {4008, 7201}};

struct LabelText {
  unsigned id;
  const char* text;
};
constexpr LabelText kCsiLabels[] = {{4022, "Schedule date and time"},
                                 {4023, "Execution date and time"},
                                 {4024, "Not before: "},
                                 {4025, "Not after: "},
                                 {4026, "Time format "}};

// A cell of a layout: what (a label's index or a control), where.
struct Cell {
  int column, row, columns;
};

mrx_date date_of(const sched_time& t) { return {t.year, t.month, t.day}; }
mrx_time time_of(const sched_time& t) { return {t.hour, t.minute, t.second, 0}; }

}  // namespace

bool past_by_a_day(const sched_time& start, const sched_time& before) {
  const int32_t next = co_add_to_date(tws, co_new_date(tws, before.year, before.month, before.day), 0, 0, 1);
  const mrx_date d{static_cast<uint16_t>(co_year(tws, next)), static_cast<uint8_t>(co_month(tws, next)),
                   static_cast<uint8_t>(co_day(tws, next))};
  const mrx_date s = date_of(start);
  const int16_t days = co_date_diff(tws, &s, &d);
  if (days != 0) return days > 0;
  const mrx_time st = time_of(start), bt = time_of(before);
  return co_time_diff(tws, &st, &bt) > 0;
}

bool schedule_sequence_ok(const ScheduleSequence& s) {
  // A start later than a not-before date the user set here, on the
  // server's clock or more than a day past it on the target's.
  const bool start_after_window = s.start_later_than_before && (s.date_time_checked & kBeforeDate) != 0 &&
                                  (s.origin || (s.destination && s.start_past_before_by_a_day));
  switch (s.layout) {
    case 3:
      if (s.after_special) return !(start_after_window && !s.before_special);
      if (s.before_later_than_after && (s.date_time_checked & kAfterDate) != 0) {
        UI_TRC(3, "ScheduleInterfaceDlg::ButtonClick", "bef > aft & date checked");
        return false;
      }
      return !(start_after_window && !s.start_special && !s.before_special);
    case 2: return s.after_special || !s.before_later_than_after;
    default: return true;
  }
}

ScheduleInterfaceDlg::ScheduleInterfaceDlg(Window* parent, unsigned dialogId, unsigned titleId, unsigned callerTitle,
                                           uint16_t layout, uint16_t originTime, sched_time* start,
                                           sched_time* notBefore, sched_time* notAfter, int priority, int hold,
                                           uint16_t windowRestriction)
    : MoraDlg(parent, static_cast<unsigned short>(dialogId), static_cast<unsigned short>(titleId), 0, 10, kCsiHelp,
              kButtonOk | kButtonCancel | kButtonHelp, 0),
      callerTitle_(callerTitle),
      layout_(layout),
      origin_(originTime),
      restriction_(windowRestriction),
      priority_(this, ResID(kPriority)),
      hold_(this, ResID(kHold)),
      dialogId_(dialogId) {
  UI_TRACE("ScheduleInterfaceDlg constructor");
  for (const LabelText& l : kCsiLabels) {
    labels_.push_back(std::make_unique<FixedText>(this, ResID(l.id)));
    labels_.back()->SetText(l.text);
  }
  priority_.SetText("High priority");
  hold_.SetText("Hold execution");
  if (callerTitle_ == kReschedule || callerTitle_ == kGeneratePlan) {
    priority_.Disable();
    hold_.Disable();
  }
  // The three schedule buttons show the one text the first of them names.
  const auto button = [&](unsigned id) {
    auto b = std::make_unique<PushButton>(this, ResID(id));
    b->SetText(ResString(ResID(kStartButton), 40));
    return b;
  };
  if (layout_ == 1 || layout_ == 3) {
    start_ = start;
    startDisplay_ = std::make_unique<ScheduleDisplay>(this, ResID(kStartDisplay), kImmediately);
    startDisplay_->SetSchedule(start_, 0, 0);
    startButton_ = button(kStartButton);
  }
  if (layout_ == 2 || layout_ == 3) {
    before_ = notBefore;
    after_ = notAfter;
    beforeDisplay_ = std::make_unique<ScheduleDisplay>(this, ResID(kBeforeDisplay), kWhenReceived);
    afterDisplay_ = std::make_unique<ScheduleDisplay>(this, ResID(kAfterDisplay), kUndefined);
    beforeDisplay_->SetSchedule(before_, 0, 0);
    afterDisplay_->SetSchedule(after_, 0, 0);
    beforeButton_ = button(kBeforeButton);
    afterButton_ = button(kAfterButton);
    origin_box_ = std::make_unique<CheckBox>(this, ResID(kOrigin));
    destination_ = std::make_unique<CheckBox>(this, ResID(kDestination));
    origin_box_->SetText("Origin time");
    destination_->SetText("Destination time");
    origin_box_->SetChecked(origin_ == 1 ? 1 : 0);
    destination_->SetChecked(origin_ == 0 ? 1 : 0);
    if (restriction_ == 2)
      for (Control* c : {static_cast<Control*>(beforeDisplay_.get()), static_cast<Control*>(afterDisplay_.get()),
                         static_cast<Control*>(beforeButton_.get()), static_cast<Control*>(afterButton_.get())})
        c->Disable();
  }
  _build();
  priority_.SetChecked(priority != 0 ? 1 : 0);
  hold_.SetChecked(hold != 0 ? 1 : 0);
  priority_rule();
  if (tws->connection_state == 7) {
    if (startButton_) startButton_->Disable();
    priority_.Disable();
    hold_.Disable();
  }
}

ScheduleInterfaceDlg::~ScheduleInterfaceDlg() { UI_TRACE("ScheduleInterfaceDlg destructor"); }

void ScheduleInterfaceDlg::_build() {
  UI_TRACE("ScheduleInterfaceDlg::_build");
  place(dialogId_);
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  for (size_t i = 0; i < labels_.size(); ++i)
    if (placed_[i]) labels_[i]->_migrate(canvas, at);
  for (ScheduleDisplay* d : {startDisplay_.get(), beforeDisplay_.get(), afterDisplay_.get()})
    if (d != nullptr) d->_migrate(canvas, at);
  for (PushButton* b : {startButton_.get(), beforeButton_.get(), afterButton_.get()})
    if (b != nullptr) b->_migrate(canvas, at, 1);
  for (CheckBox* c : {origin_box_.get(), destination_.get()})
    if (c != nullptr) c->_migrate(canvas, at, 1);
  priority_._migrate(canvas, at, 1);
  hold_._migrate(canvas, at, 1);
  _tidyUp();
}

void ScheduleInterfaceDlg::place(unsigned dialogId) {
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  const auto label = [&](int index, Cell c) {
    labels_[index]->_setPositionAndStyle(g, c.column, c.row, c.columns, 1, ResID(0), none);
    placed_[index] = true;
  };
  const auto at = [&](Control* c, Cell cell, unsigned text) {
    if (auto* d = dynamic_cast<ScheduleDisplay*>(c))
      d->_setPositionAndStyle(g, cell.column, cell.row, cell.columns, 1, ResID(text), none);
    else if (auto* b = dynamic_cast<Button*>(c))
      b->_setPositionAndStyle(g, cell.column, cell.row, cell.columns, 1, ResID(text), none);
  };
  switch (dialogId) {
    case kRequest:
      label(0, {2, 2, 3});
      at(startDisplay_.get(), {3, 3, 3}, kImmediately);
      at(startButton_.get(), {6, 3, 1}, kStartButton);
      label(1, {2, 5, 3});
      label(2, {3, 6, 1});
      at(beforeDisplay_.get(), {4, 6, 2}, kWhenReceived);
      at(beforeButton_.get(), {6, 6, 1}, kBeforeButton);
      label(3, {3, 7, 1});
      at(afterDisplay_.get(), {4, 7, 2}, kUndefined);
      at(afterButton_.get(), {6, 7, 1}, kAfterButton);
      label(4, {3, 9, 1});
      at(origin_box_.get(), {5, 9, 1}, kOrigin);
      at(destination_.get(), {6, 9, 1}, kDestination);
      at(&priority_, {2, 11, 3}, kPriority);
      at(&hold_, {2, 12, 3}, kHold);
      break;
    case kPlan:
      label(0, {2, 2, 3});
      at(startDisplay_.get(), {3, 3, 2}, kImmediately);
      at(startButton_.get(), {5, 3, 1}, kStartButton);
      at(&priority_, {2, 5, 3}, kPriority);
      at(&hold_, {2, 6, 3}, kHold);
      break;
    case kPlanEntry:
      label(1, {2, 3, 3});
      label(2, {3, 4, 1});
      label(3, {3, 5, 1});
      label(4, {3, 7, 1});
      at(beforeDisplay_.get(), {4, 4, 1}, kWhenReceived);
      at(afterDisplay_.get(), {4, 5, 1}, kUndefined);
      at(beforeButton_.get(), {5, 4, 1}, kBeforeButton);
      at(afterButton_.get(), {5, 5, 1}, kAfterButton);
      at(origin_box_.get(), {4, 7, 1}, kOrigin);
      at(destination_.get(), {5, 7, 1}, kDestination);
      at(&priority_, {2, 9, 3}, kPriority);
      at(&hold_, {2, 10, 3}, kHold);
      break;
    default: break;
  }
}

void ScheduleInterfaceDlg::priority_rule() {
  const bool high = priority_.isChecked() != 0;
  const sched_time special{};
  for (PushButton* b : {startButton_.get(), beforeButton_.get(), afterButton_.get()}) {
    if (b == nullptr) continue;
    if (high)
      b->Disable();
    else
      b->Enable();
  }
  if (!high) return;
  // A high-priority request runs at once wherever it is received.
  if (startDisplay_) startDisplay_->SetSchedule(&special, 0, 0);
  if (beforeDisplay_) beforeDisplay_->SetSchedule(&special, 0, 0);
}

void ScheduleInterfaceDlg::edit(ScheduleDisplay* display, bool indefinite, uint16_t restriction, uint16_t dateBit,
                                uint16_t timeBit) {
  sched_time work{};
  if (display->isSpecial() == 0) work = *display->GetSchedule(nullptr);
  std::unique_ptr<ScheduleWithSpecial> dialog;
  if (indefinite)
    dialog = std::make_unique<ScheduleWithIndefinite>(this, callerTitle_, kCatalog, &work, restriction);
  else
    dialog = std::make_unique<ScheduleWithImmediate>(this, callerTitle_, kCatalog, &work, nullptr, restriction);
  dialog->Show(0);
  if (dialog->GetResult() != kOk) return;
  const unsigned short checked = dialog->GetDateTimeChecked();
  const auto set = [&](uint16_t bit, bool on) {
    date_time_checked = static_cast<uint16_t>(on ? date_time_checked | bit : date_time_checked & ~bit);
  };
  set(dateBit, checked == kDateOnly || checked == kBoth);
  set(timeBit, checked == kTimeOnly || checked == kBoth);
  display->SetSchedule(&work, 0, 0);
}

bool ScheduleInterfaceDlg::sequence_ok() {
  ScheduleSequence s;
  s.layout = layout_;
  s.date_time_checked = date_time_checked;
  s.origin = origin_box_ == nullptr || origin_box_->isChecked() != 0;
  s.destination = destination_ != nullptr && destination_->isChecked() != 0;
  if (startDisplay_) s.start_special = startDisplay_->isSpecial() != 0;
  if (beforeDisplay_) {
    s.before_special = beforeDisplay_->isSpecial() != 0;
    s.after_special = afterDisplay_->isSpecial() != 0;
    s.before_later_than_after = (*beforeDisplay_ > *afterDisplay_) != 0;
  }
  if (layout_ == 3) {
    s.start_later_than_before = (*startDisplay_ > *beforeDisplay_) != 0;
    s.start_past_before_by_a_day =
        past_by_a_day(*startDisplay_->GetSchedule(nullptr), *beforeDisplay_->GetSchedule(nullptr));
  }
  return schedule_sequence_ok(s);
}

void ScheduleInterfaceDlg::ButtonClick(ControlEvt event) {
  UI_TRACE("ScheduleInterfaceDlg::ButtonClick");
  switch (event.GetControlID()) {
    case kStartButton: edit(startDisplay_.get(), false, 0, kStartDate, kStartTime); return;
    case kBeforeButton: edit(beforeDisplay_.get(), false, restriction_, kBeforeDate, kBeforeTime); return;
    case kAfterButton: edit(afterDisplay_.get(), true, restriction_, kAfterDate, kAfterTime); return;
    case kPriority: priority_rule(); return;
    case kOrigin:
    case kDestination:
      origin_box_->SetChecked(event.GetControlID() == kOrigin ? 1 : 0);
      destination_->SetChecked(event.GetControlID() == kDestination ? 1 : 0);
      return;
    case kOk:
      if (!sequence_ok()) {
        MoraErrorBox(this, kCatalog, kNotSequential);
        return;
      }
      if (start_ != nullptr) *start_ = *startDisplay_->GetSchedule(nullptr);
      if (before_ != nullptr) *before_ = *beforeDisplay_->GetSchedule(nullptr);
      if (after_ != nullptr) *after_ = *afterDisplay_->GetSchedule(nullptr);
      break;
    default: break;
  }
  MoraDlg::ButtonClick(event);
}

int ScheduleInterfaceDlg::GetPriority() { return priority_.isChecked() != 0 ? 1 : 0; }
int ScheduleInterfaceDlg::GetHoldExec() { return hold_.isChecked() != 0 ? 1 : 0; }
uint16_t ScheduleInterfaceDlg::GetTargetTime() {
  return destination_ == nullptr || destination_->isChecked() == 0 ? 1 : 0;
}

// The reschedule dialog (mrxgirsh.h).
#include "ui/request_monitor/mrxgirsh.h"

#include <cstring>
#include <iterator>
#include <string>

#include "mora/co/date.h"
#include "mora/co/reqid.h"
#include "ui/common/morabox.h"
#include "ui/framework/gi_tws.h"
#include "ui/cmdialogs/mrxgicsi.h"
#include "ui/cmdialogs/mrxgifri.h"
#include "ui/cmdialogs/mrxgigwf.h"
#include "ui/requests/gi_rbact.h"
#include "ui/requests/gi_rbsess.h"
#include "ui/requests/gi_rbtrg.h"
#include "ui/request_monitor/mrxgireq.h"

using mrxcv::MoraErrorBox;

namespace {

constexpr unsigned short kRshTitle = 7191;
constexpr unsigned kRshOk = 4001, kEnter = 4437, kRshRequestWindow = 7151, kRshCatalog = 3115, kSetCanvas = 20001;
constexpr unsigned kIdsNoTarget = 7594, kIdsLateSchedule = 7596, kIdsBeforeAfter = 7597, kIdsPlanEntry = 7598,
                   kIdsRecursive = 7587, kIdsReadFailed = 3291, kRshIdsSchedulerDown = 3539;
constexpr uint16_t kBeforeDate = 0x04, kBeforeTime = 0x08, kAfterDate = 0x10, kAfterTime = 0x20;
constexpr uint16_t kPlanKind = 1, kEntryKind = 2, kOtherKind = 3;
constexpr unsigned short kFunctionRecords = 18;
constexpr unsigned kProcedureChars = 64, kTargetChars = 64;

HELP_TABLE_ENTRY kRshHelp[] = {{5448, 5477}, {5370, 5478}, {4250, 5476}, {4001, 75}, {2, 76}, {4008, 7191}};

struct RshLabel {
  unsigned text;
  int row;
};
constexpr RshLabel kRshLabels[] = {{6229, 2}, {6225, 4}, {6174, 6}};

bool whole_request(const char* subreq) {
  const size_t n = strnlen(subreq, 16);
  return n == 0 || (n == 1 && subreq[0] == '*');
}
void copy_date(sched_time* to, const sched_time& from) {
  to->year = from.year;
  to->month = from.month;
  to->day = from.day;
}
void copy_time(sched_time* to, const sched_time& from) {
  to->hour = from.hour;
  to->minute = from.minute;
  to->second = from.second;
}
void set_time(sched_time* to, uint8_t hour, uint8_t minute, uint8_t second) {
  to->hour = hour;
  to->minute = minute;
  to->second = second;
}

}  // namespace

freq_req REQReschedule::frequency_of(const req_sub_info& s) {
  freq_req f{};
  if (s.once != 0)
    f.kind = 1;
  else if (s.weekly != 0)
    f.kind = 2;
  else if (s.monthly != 0)
    f.kind = 3;
  else if (s.interval != 0 && s.interval_date != 0)
    f.kind = 5;
  else if (s.interval != 0 && s.interval_time != 0)
    f.kind = 6;
  for (size_t d = 0; d < 7; ++d)
    if (s.days[d] != 0) f.week_days |= static_cast<uint8_t>(0x80u >> d);
  f.month_days = s.month_mask;
  std::memcpy(f.interval, s.intervals, sizeof f.interval);
  f.expiry = s.expiry;
  f.setting22 = static_cast<uint8_t>(s.stop_on_error & 0xFF);
  f.setting24 = static_cast<uint8_t>(s.max_severity & 0xFF);
  return f;
}

void REQReschedule::put_frequency(req_sub_info* s, const freq_req& f) {
  s->once = f.kind == 1;
  s->weekly = f.kind == 2;
  s->monthly = f.kind == 3;
  s->interval = f.kind == 5 || f.kind == 6;
  s->interval_date = f.kind == 5;
  s->interval_time = f.kind == 6;
  for (size_t d = 0; d < 7; ++d) s->days[d] = (f.week_days & (0x80u >> d)) != 0 ? 1 : 0;
  s->month_mask = f.month_days;
  std::memcpy(s->intervals, f.interval, sizeof s->intervals);
  s->expiry = f.expiry;
  s->stop_on_error = f.setting22;
  s->max_severity = f.setting24;
}

REQReschedule::REQReschedule(Window* parent, req_entry* request, const rb_filter_req* filter)
    : MoraDlg(parent, kDialogId, kRshTitle, 0, static_cast<unsigned short>(std::size(kRshHelp)), kRshHelp,
              kButtonOk | kButtonCancel | kButtonHelp, 0),
      parent_(parent),
      request_(request),
      filter_(filter != nullptr ? *filter : request_window_defaults().filter),
      requestId_(this, ResID(kRequestId), kFieldAnyText, nullptr, kDisplayMode),
      procedure_(this, ResID(kProcedure), kFieldGlobalName, nullptr, 1),
      target_(this, ResID(kTarget), kFieldAnyText, nullptr, 1),
      find_(this, ResID(kFind)) {
  UI_TRACE("REQReschedule constructor");
  for (size_t i = 0; i < labels_.size(); ++i) labels_[i] = std::make_unique<FixedText>(this, ResID(kRshLabels[i].text));
  _build();
  procedure_.Disable();
  const bool entry = !whole_request(request_->subreq);
  if (entry) {
    target_.Disable();
    find_.Disable();
  }
  kind_ = request_->subreq[0] != '\0' ? kEntryKind : request_->type == GI_TYPE_PLAN ? kPlanKind : kOtherKind;
  if (request_->subreq[0] != '\0') frequency_->Disable();
  char id[CO_REQID_TEXT_LEN] = {};
  req_id key;
  std::memcpy(&key, request_->key, sizeof key);
  co_bld_reqid(tws, &key, id);
  std::string shown = id;
  if (request_->type == GI_TYPE_PLAN && request_->subreq[0] != '\0')
    shown += " " + std::string(request_->subreq, strnlen(request_->subreq, sizeof request_->subreq));
  requestId_.edit()->SetText(shown.c_str());
  std::memset(&info_, 0, sizeof info_);
  read_ = rbapi_get_subinfo(request_, &info_, parent_, kRshRequestWindow) == 0;
  if (!read_) {
    // Nothing of what a failed read left may be sent back as a schedule.
    std::memset(&info_, 0, sizeof info_);
    MoraInfoBox(parent_, kRshRequestWindow, kIdsReadFailed);
    _okButton()->Disable();
    frequency_->Disable();
    scheduling_->Disable();
    return;
  }
  procedure_.edit()->SetText(info_.term_procedure);
  char target[sizeof info_.term_target + 1] = {};
  std::memcpy(target, info_.term_target, sizeof info_.term_target);
  target_.edit()->SetText(target);
  start_ = info_.first;
  before_ = info_.not_before;
  after_ = info_.not_after;
  if (info_.once != 0) frequency_->Disable();
}

REQReschedule::~REQReschedule() { UI_TRACE("REQReschedule destructor"); }

void REQReschedule::_build() {
  UI_TRACE("REQReschedule::_build");
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  for (size_t i = 0; i < labels_.size(); ++i)
    labels_[i]->_setPositionAndStyle(g, 2, kRshLabels[i].row, 1, 1, ResID(kRshLabels[i].text), none);
  requestId_._setPositionAndStyle(g, 3, 2, 1, 1, ResID(kRequestId), none);
  procedure_._setPositionAndStyle(g, 3, 4, 1, 1, ResID(kProcedure), none);
  find_._setPositionAndStyle(g, 5, 4, 1, 1, ResID(kFind), none);
  target_._setPositionAndStyle(g, 3, 6, 1, 1, ResID(kTarget), none);
  procedure_.edit()->SetTextLimit(kProcedureChars);
  target_.edit()->SetTextLimit(kTargetChars - 1);
  corbel::SetCanvas* buttons = _addSetCanvas(ResID(kSetCanvas), g, 2, 8, 2, 1);
  frequency_ = std::make_unique<PushButton>(this, ResID(kFrequency));
  scheduling_ = std::make_unique<PushButton>(this, ResID(kScheduling));
  for (PushButton* b : {frequency_.get(), scheduling_.get()})
    b->_setStyleSetCanv(buttons, ResID(b->GetID()), corbel::default_style(corbel::WindowKind::pushButton));
  add_enter_button({requestId_.edit(), procedure_.edit(), target_.edit()});
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  for (auto& l : labels_) l->_migrate(canvas, at);
  for (MoraEntryField* f : {&requestId_, &procedure_, &target_}) f->_migrate(canvas, at);
  find_._migrate(canvas, at, 1);
  frequency_->_migrate(canvas, at, 0);
  scheduling_->_migrate(canvas, at, 0);
  _tidyUp();
  hide_enter_button();
}

void REQReschedule::frequency() {
  // Days and date intervals may move among themselves; a time interval
  // stays one.
  const uint16_t restriction = info_.once != 0 ? FrequencyReqWnd::kAnyKind
                               : info_.interval != 0 && info_.interval_time != 0 ? FrequencyReqWnd::kTimeOnly
                                                                                 : FrequencyReqWnd::kDaysOrDate;
  freq_req f = frequency_of(info_);
  if (FrequencyReqWnd::run(this, &f, kRshTitle, restriction) == kRshOk) put_frequency(&info_, f);
}

void REQReschedule::scheduling() {
  const unsigned id = kind_ == kPlanKind    ? ScheduleInterfaceDlg::kPlan
                      : kind_ == kEntryKind ? ScheduleInterfaceDlg::kPlanEntry
                                            : ScheduleInterfaceDlg::kRequest;
  const uint16_t recurrence = info_.once != 0 ? 0 : info_.interval != 0 && info_.interval_time != 0 ? 2 : 1;
  ScheduleInterfaceDlg dialog(this, id, ScheduleInterfaceDlg::kTitle, kRshTitle, kind_, info_.sched_word, &start_,
                              &before_, &after_, 0, 0, recurrence);
  dialog.Show(0);
  if (dialog.GetResult() != kRshOk) return;
  date_time_checked_ = dialog.date_time_checked;
  if (request_->type != GI_TYPE_PLAN) info_.sched_word = dialog.GetTargetTime();
}

bool REQReschedule::plan_entries_ok() {
  PlanSequence entries(100, 100);
  unsigned short n = 0;
  rbapi_get_planentries(&entries, &n, request_, &filter_, kFunctionRecords, parent_, kRshRequestWindow);
  if (info_.sched_word == 0) return true;
  for (unsigned i = 0; i < entries.count_item(); ++i) {
    const sched_time& before = entries.at(i)->not_before;
    if (before.hour != 0xFF && compare_sched(&before, &start_) < 0) {
      MoraErrorBox(this, kRshRequestWindow, kIdsPlanEntry);
      return false;
    }
  }
  return true;
}

void REQReschedule::complete_window(bool* refused) {
  const bool once = info_.once != 0, by_time = info_.interval != 0 && info_.interval_time != 0;
  const bool origin = info_.sched_word != 0;
  if (gi_date_set(&before_)) {
    info_.not_before = gi_no_window_start();
  } else {
    if (once) {
      info_.not_before = before_;
    } else if (!by_time) {
      // A recurring request's window opens on each instance's own day.
      if ((date_time_checked_ & kBeforeDate) != 0) MoraInfoBox(this, kRshCatalog, kIdsRecursive);
      copy_time(&info_.not_before, before_);
    }
    if (origin && once && (date_time_checked_ & kBeforeTime) == 0) set_time(&info_.not_before, 0, 0, 0);
    if (compare_sched(&info_.first, &info_.not_before) > 0 && origin) {
      MoraErrorBox(this, kRshRequestWindow, kIdsLateSchedule);
      *refused = true;
    }
  }
  if (gi_date_set(&after_)) {
    info_.not_after = gi_no_window_end();
  } else {
    if (once) {
      info_.not_after = after_;
    } else if (!by_time) {
      if ((date_time_checked_ & kAfterDate) != 0) MoraInfoBox(this, kRshCatalog, kIdsRecursive);
      copy_time(&info_.not_after, after_);
    }
    if (origin && once && (date_time_checked_ & kAfterTime) == 0) set_time(&info_.not_after, 23, 59, 59);
    if (compare_sched(&info_.not_before, &info_.not_after) > 0 && origin) {
      MoraErrorBox(this, kRshRequestWindow, kIdsBeforeAfter);
      *refused = true;
    }
  }
}

bool REQReschedule::reschedule() {
  procedure_.edit()->GetText(info_.term_procedure, sizeof info_.term_procedure - 1);
  char target[sizeof info_.term_target + 1] = {};
  target_.edit()->GetText(target, sizeof target - 1);
  std::memset(info_.term_target, 0, sizeof info_.term_target);
  std::memcpy(info_.term_target, target, strnlen(target, sizeof info_.term_target));
  if (info_.term_procedure[0] != '\0') {
    // An empty procedure needs no existing target.
    TRG_GRP_INFO lookup{};
    std::memcpy(&lookup, target, strnlen(target, sizeof info_.term_target));
    if (rbapi_get_single_target(&lookup, parent_, kRshRequestWindow) != 0) {
      MoraInfoBox(this, kRshRequestWindow, kIdsNoTarget);
      return false;
    }
  }
  if (gi_date_set(&start_)) rbapi_date_time(&start_, parent_, kRshCatalog);
  bool refused = request_->type == GI_TYPE_PLAN && !plan_entries_ok();
  info_.first = start_;
  if (info_.once == 0) {
    info_.not_before = start_;
    copy_date(&info_.not_after, start_);
    before_ = start_;
    copy_date(&after_, start_);
  }
  if (request_->type != GI_TYPE_PLAN) {
    complete_window(&refused);
    date_time nb, na, ref;
    std::memcpy(&nb, &info_.not_before, sizeof nb);
    std::memcpy(&na, &info_.not_after, sizeof na);
    std::memcpy(&ref, &info_.first, sizeof ref);
    if (co_set_datime_deflt(tws, &nb, &na, &ref, info_.once == 0 ? 1 : 0) != 0) return false;
    std::memcpy(&info_.not_before, &nb, sizeof nb);
    std::memcpy(&info_.not_after, &na, sizeof na);
    std::memcpy(&info_.first, &ref, sizeof ref);
  }
  return !refused && send();
}

bool REQReschedule::send() {
  results_entry result{};
  int scheduler_down = 0;
  const short rc = rbapi_reschedule_req(request_, &info_, &result, &scheduler_down, parent_, kRshRequestWindow);
  if (rc != 0) {
    // A refusal leaves the request as it was: the user may change and try again.
    MoraErrorBox(this, kRshRequestWindow, result.text, 0);
    return false;
  }
  if (scheduler_down != 0) MoraInfoBox(this, kRshRequestWindow, kRshIdsSchedulerDown);
  return true;
}

void REQReschedule::ButtonClick(ControlEvt event) {
  UI_TRACE("REQReschedule::ButtonClick");
  const unsigned id = event.GetControlID();
  switch (id) {
    case kFrequency: frequency(); return;
    case kScheduling: scheduling(); return;
    case kFind: find_procedure_into(this, procedure_); return;
    case kEnter:
    case kRshOk:
      if (!read_ || !reschedule()) return;
      EndDlg(kRshOk);
      return;
    default: MoraDlg::ButtonClick(event);
  }
}

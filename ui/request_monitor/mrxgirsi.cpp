// The "Submission Info" dialog (mrxgirsi.h).
#include "ui/request_monitor/mrxgirsi.h"

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "mora/rq/rq_rhdb.h"
#include "ui/common/morabox.h"
#include "ui/framework/gi_tws.h"
#include "ui/requests/gi_rbwrap.h"
#include "ui/request_monitor/mrxgisdt.h"

using mrxcv::ResString;

namespace {

constexpr unsigned short kRsiTitle = 7182;
constexpr unsigned kRequestWindow = 7151, kReadFailed = 3291, kDetailsText = 3772;
constexpr unsigned kImmediately = 3148, kWhenReceived = 7668, kRsiUndefined = 7202;
constexpr unsigned kOnce = 5371, kWeekDays = 5372, kMonthDays = 5373, kInterval = 7188, kAtOrigin = 7663,
                   kAtDestination = 7662;
constexpr unsigned short kRootDb = 17, kRootLen = 4224;

HELP_TABLE_ENTRY kRsiHelp[] = {{6016, 5573}, {6017, 5574}, {6018, 5575}, {6019, 5576}, {6020, 5577},
                            {6021, 5578}, {6022, 5579}, {6023, 5580}, {6024, 5581}, {6025, 6025},
                            {6110, 5957}, {6053, 5911}, {2, 76},      {4008, 7182}, {4001, 75}};

// The grid: labels in column 2 (span 2), the window's two in column 3;
// every value in column 5.
struct Row {
  unsigned label;
  const char* text;
  int column, row;
  unsigned value;  // a field's or display's id; 0 for the heading
};
constexpr Row kRows[] = {
    {4022, "Submission Date", 2, 2, SubInfoDlg::kSubmitted},
    {4023, "Schedule Date", 2, 4, SubInfoDlg::kSchedule},
    {4024, "Frequency", 2, 6, SubInfoDlg::kFrequency},
    {4025, "Priority", 2, 8, SubInfoDlg::kPriority},
    {4026, "Starting mode", 2, 10, SubInfoDlg::kStartingMode},
    {4027, "Termination exit", 2, 12, SubInfoDlg::kProcedure},
    {4028, "Termination target", 2, 14, SubInfoDlg::kTarget},
    {4029, "Application ID", 2, 16, SubInfoDlg::kApplication},
    {4033, "Disconnected mode", 2, 18, SubInfoDlg::kDisconnected},
    {4030, "Destination Execution Window", 2, 20, 0},
    {4031, "Not before: ", 3, 21, SubInfoDlg::kNotBefore},
    {4032, "Not after: ", 3, 22, SubInfoDlg::kNotAfter},
    // The time reference, which the window's own rows leave out.
    {4034, "Time reference: ", 3, 23, SubInfoDlg::kTimeReference},
};
// The entry fields, in the order of fields_.
constexpr unsigned kFields[] = {SubInfoDlg::kFrequency,   SubInfoDlg::kPriority,    SubInfoDlg::kStartingMode,
                                SubInfoDlg::kProcedure,   SubInfoDlg::kTarget,      SubInfoDlg::kApplication,
                                SubInfoDlg::kDisconnected, SubInfoDlg::kTimeReference};
constexpr uint32_t kHeldStart = 2;

const char* or_none(const char* text) { return text[0] != '\0' ? text : "None"; }

// The kind of recurrence as one word.
const char* frequency_text(const req_sub_info& info) {
  static std::string text;
  unsigned id = 0;
  if (info.once != 0)
    id = kOnce;
  else if (info.weekly != 0)
    id = kWeekDays;
  else if (info.monthly != 0)
    id = kMonthDays;
  else if (info.interval != 0)
    id = kInterval;
  text = id != 0 ? ResString(ResID(id), 0).Addr() : "";
  return text.c_str();
}

// Bit 0 of the disconnected mode a disconnected request, bit 1 held.
const char* disconnected_text(const req_sub_info& info) {
  if ((info.plan_severity & 0x1) == 0) return "Connected";
  return (info.plan_severity & 0x2) != 0 ? "Disconnected - held" : "Disconnected - not held";
}

}  // namespace

SubInfoDlg::SubInfoDlg(Window* parent, req_entry* request, DialogMode)
    : MoraDlg(parent, kDialogId, kRsiTitle, 0, static_cast<unsigned short>(std::size(kRsiHelp)), kRsiHelp,
              kButtonOk | kButtonHelp, 0),
      parent_(parent),
      request_(request),
      submittedShown_(this, ResID(kSubmitted), kImmediately),
      schedule_(this, ResID(kSchedule), kImmediately),
      notBefore_(this, ResID(kNotBefore), kWhenReceived),
      notAfter_(this, ResID(kNotAfter), kRsiUndefined) {
  UI_TRACE("SubInfoDlg constructor");
  for (size_t i = 0; i < labels_.size(); ++i) {
    labels_[i] = std::make_unique<FixedText>(this, ResID(kRows[i].label));
    labels_[i]->SetText(kRows[i].text);
  }
  for (size_t i = 0; i < fields_.size(); ++i)
    fields_[i] = std::make_unique<MoraEntryField>(this, ResID(kFields[i]), kFieldAnyText, nullptr, kDisplayMode);
  _build();
  if (read()) {
    show();
  } else {
    details_->Disable();
  }
}

SubInfoDlg::~SubInfoDlg() { UI_TRACE("SubInfoDlg destructor"); }

void SubInfoDlg::_build() {
  UI_TRACE("SubInfoDlg::_build");
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  for (size_t i = 0; i < labels_.size(); ++i)
    labels_[i]->_setPositionAndStyle(g, kRows[i].column, kRows[i].row, kRows[i].column == 2 ? 2 : 1, 1, ResID(0),
                                     none);
  const struct {
    ScheduleDisplay* display;
    int row;
    unsigned special;
  } displays[] = {{&submittedShown_, 2, kImmediately}, {&schedule_, 4, kImmediately},
                  {&notBefore_, 21, kWhenReceived},    {&notAfter_, 22, kRsiUndefined}};
  for (const auto& d : displays) d.display->_setPositionAndStyle(g, 5, d.row, 1, 1, ResID(d.special), none);
  for (size_t i = 0; i < fields_.size(); ++i) {
    int row = 0;
    for (const Row& r : kRows)
      if (r.value == kFields[i]) row = r.row;
    fields_[i]->_setPositionAndStyle(g, 5, row, 1, 1, ResID(kFields[i]), none);
  }
  const corbel::Size cell = g->defaultCellSize();
  g->setColumnWidth(3, cell.width, true);
  g->setColumnWidth(6, cell.width);
  g->setRowHeight(24, cell.height);
  details_ = _addPushButton(ResID(kDetails), 1, 0);
  details_->SetText(ResString(ResID(kDetailsText), 40));
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  for (auto& l : labels_) l->_migrate(canvas, at);
  for (const auto& d : displays) d.display->_migrate(canvas, at);
  for (auto& f : fields_) f->_migrate(canvas, at);
  _tidyUp();
}

bool SubInfoDlg::read() {
  std::memset(&info_, 0, sizeof info_);
  if (rbapi_get_subinfo(request_, &info_, parent_, kRequestWindow) != 0) {
    // What a failed read left is no schedule of the request's.
    std::memset(&info_, 0, sizeof info_);
    MoraInfoBox(parent_, kRequestWindow, kReadFailed);
    return false;
  }
  std::vector<uint8_t> root(kRootLen, 0);
  std::memcpy(root.data(), request_->key, sizeof request_->key);
  if (rbapi_get_entry(kRootDb, kRootLen, 1, 0, 0, root.data(), parent_, kRequestWindow) != 0) return false;
  std::memcpy(&submitted_, root.data() + rhdb_root::submitted, sizeof submitted_);
  return true;
}

void SubInfoDlg::show() {
  submittedShown_.SetSchedule(&submitted_, 0, 0);
  schedule_.SetSchedule(&info_.first, 0, 0);
  const auto set = [&](unsigned id, const char* text) {
    for (size_t i = 0; i < fields_.size(); ++i)
      if (kFields[i] == id) fields_[i]->edit()->SetText(text);
  };
  set(kFrequency, frequency_text(info_));
  set(kPriority, info_.priority != 0 ? "Yes" : "No");
  set(kStartingMode, info_.rq_flag == kHeldStart ? "Held" : "Released");
  set(kProcedure, or_none(info_.term_procedure));
  char target[sizeof info_.term_target + 1] = {};
  std::memcpy(target, info_.term_target, sizeof info_.term_target);
  set(kTarget, or_none(target));
  set(kApplication, info_.object);
  notBefore_.SetSchedule(&info_.not_before, 0, 0);
  notAfter_.SetSchedule(&info_.not_after, 0, 0);
  set(kTimeReference, ResString(ResID(info_.sched_word != 0 ? kAtOrigin : kAtDestination), 0).Addr());
  set(kDisconnected, disconnected_text(info_));
  if (info_.once != 0) details_->Disable();
}

void SubInfoDlg::ButtonClick(ControlEvt event) {
  UI_TRACE("SubInfoDlg::ButtonClick");
  if (event.GetControlID() != kDetails) {
    MoraDlg::ButtonClick(event);
    return;
  }
  std::unique_ptr<MoraDlg> details;
  if (info_.weekly != 0)
    details = std::make_unique<SubInfoWeekDetailsDlg>(parent_, &info_, kDisplayMode);
  else if (info_.monthly != 0)
    details = std::make_unique<SubInfoMontDetailsDlg>(parent_, &info_, kDisplayMode);
  else if (info_.interval != 0)
    details = std::make_unique<SubInfoIntDetailsDlg>(parent_, &info_, kDisplayMode);
  if (details) details->Show(0);
}

// The connection-window dialogs of a mobile target (mrxgitcd.h).
#include "ui/target_dialogs/mrxgitcd.h"

#include <cstring>
#include <initializer_list>
#include <iterator>

#include "mora/co/bytes.h"
#include "mora/co/date.h"
#include "platform/corbel/control.h"
#include "ui/common/morabox.h"
#include "ui/framework/mrxcvbas.h"
#include "ui/requests/gi_rbque.h"
#include "ui/requests/gi_rbsess.h"
#include "ui/requests/gi_rbwrap.h"

using mrxcv::MoraErrorBox;

namespace {

// Opens and closes the connection window of a target through two dialogs. ConnectDlg reads the
// server's time and the target record, lets the user set a start, a duration and perhaps a
// telephone number, and on OK sends an open request followed by a close request for the end of the
// window. DisconnectDlg sends just a close request that is due at once. Both read the record
// through read_target and take their check box defaults from its mob_status bits. Times are worked
// out from the server's clock, read again when OK is pressed.
constexpr unsigned short kDialogConnect = 1410, kDialogDisconnect = 1411;
constexpr unsigned kTitleConnect = 7805, kTitleDisconnect = 7806, kTargets = 3113, kOk = 4001;
constexpr unsigned kNameLabel = 4022, kName = 4246, kPhoneLabel = 6102, kPhone = 6103, kWindowHeading = 4023,
                   kStartLabel = 4355, kStartHour = 4359, kStartMinute = 4357, kStartAm = 4372, kStartPm = 4373,
                   kStartHourBar = 4360, kStartMinuteBar = 4358, kDurationLabel = 4024, kHours = 4015,
                   kMinutes = 4016, kHoursBar = 4017, kMinutesBar = 4018, kTcdRecursive = 6127, kTcdOutstanding = 6128;
constexpr unsigned kIdsNoServer = 3180, kIdsReadFailed = 3478, kIdsSaveFailed = 3139, kIdsWindowOpen = 7804;
constexpr unsigned short kTargetDb = 4, kReplace = 2;
constexpr uint16_t kAsyncLine = 7;
constexpr uint16_t kWindowOpen = 0x316B;
constexpr uint8_t kTcdRecursiveBit = 0x01, kTcdOutstandingBit = 0x02;
// Text limits without the terminator; the buffers that take these texts are one character larger.
constexpr int kNameChars = 63, kPhoneChars = 39, kSpinChars = 2;
constexpr int kLateMinutes = 30, kMinutesADay = 24 * 60;

constexpr unsigned short kButtons = MoraDlg::kButtonOk | MoraDlg::kButtonCancel | MoraDlg::kButtonHelp;

// The start controls share one help entry and the duration controls another, so help on a spin
// field and on its bar leads to the same place.
HELP_TABLE_ENTRY g_connect_help[] = {
    {kName, 5952},        {kPhone, 5953},      {kStartHour, 5954},    {kStartMinute, 5954},   {kStartAm, 5954},
    {kStartPm, 5954},     {kStartHourBar, 5954}, {kStartMinuteBar, 5954}, {kHours, 5955},     {kMinutes, 5955},
    {kHoursBar, 5955},    {kMinutesBar, 5955}, {kTcdRecursive, 5960},    {kTcdOutstanding, 5961},   {4001, 75},
    {2, 76},              {4008, 7805}};
static_assert(std::size(g_connect_help) == 17);
HELP_TABLE_ENTRY g_disconnect_help[] = {{kName, 5956}, {kTcdRecursive, 5962}, {4001, 75}, {2, 76}, {4008, 7806}};

// The indefinite time: year 0xFFFF, every other byte 0xFF.
sched_time indefinite() {
  sched_time t;
  std::memset(&t, 0xFF, sizeof t);
  return t;
}

// `t` moved on by `days` calendar days.
void add_days(sched_time& t, int days) {
  // Zero days leaves the date exactly as it is, without a trip through the day number.
  if (days == 0) return;
  // Going through a day number takes care of month and year ends: 31 December plus one day becomes
  // 1 January of the next year. The hour and minute are not touched.
  const int32_t n = co_add_to_date(nullptr, co_new_date(nullptr, t.year, t.month, t.day), 0, 0, days);
  t.year = static_cast<uint16_t>(co_year(nullptr, n));
  t.month = static_cast<uint8_t>(co_month(nullptr, n));
  t.day = static_cast<uint8_t>(co_day(nullptr, n));
}

// Reads the target record `name` into `record` (zeroed first): the code.
short read_target(const char* name, DB_TARGET_CONFIG* record, Window* window) {
  // The record is both request and answer: it is cleared, the target name is put in as the key,
  // and the call fills in the rest. Anything the caller had in it is lost.
  std::memset(record, 0, sizeof *record);
  co::bytes::field_put(record->fixed.target_name, name);
  return rbapi_get_entry(kTargetDb, sizeof *record, 1, 0, 0, record, window, kTargets);
}

void error_box(Window* parent, unsigned message) { MoraErrorBox(parent, kTargets, message); }

// The message of a target-database code, `fallback` for one it does not know.
void target_db_box(Window* parent, short rc, unsigned fallback) {
  error_box(parent, bad_rc_target_db(rc, static_cast<uint16_t>(fallback), 0, 0));
}

// Shared by both dialogs, which differ in where the name starts and how many columns it spans.
void place_name(corbel::MultiCellCanvas* g, FixedText& label, ModeSingleLineEdit& name, int name_column,
                int label_columns, int name_columns) {
  const PlatformStyle none{};
  label._setPositionAndStyle(g, 2, 2, label_columns, 1, 6441, none);
  name._setPositionAndStyle(g, name_column, 2, name_columns, 1, kName, none);
}

// One spacer column and row of the canvas's default cell size.
void add_spacers(corbel::MultiCellCanvas* g, int column, int row) {
  const corbel::Size cell = g->defaultCellSize();
  g->setColumnWidth(column, cell.width);
  g->setRowHeight(row, cell.height);
}

}  // namespace

// Turns the dialog's start and duration into two full times. The dialog gives no date, so the day
// is worked out here from the server's `now`.
ConnectWindowTimes connect_window_times(const sched_time& now, int start_hour, int start_minute, int hours,
                                        int minutes) {
  ConnectWindowTimes w{};
  w.start = now;
  w.start.hour = static_cast<uint8_t>(start_hour);
  w.start.minute = static_cast<uint8_t>(start_minute);
  // The seconds of `now` must not leak into the window. The stop is copied from the start below
  // and so inherits the zero.
  w.start.second = 0;
  w.start.reserved = 0;
  // A start up to 30 minutes in the past still means today; an older one means tomorrow. With now
  // at 14:50, 14:20 gives 890 against 890 and stays today, while 14:10 gives 880 and moves on a
  // day.
  if (start_hour * 60 + start_minute + kLateMinutes < now.hour * 60 + now.minute) add_days(w.start, 1);
  // An empty duration would make the stop equal to the start, so it becomes one hour.
  if (hours == 0 && minutes == 0) hours = 1;
  // Counted in minutes from midnight of the start day, so it may pass 1440. Example: 23:30 plus 1
  // h 45 min is 1410 + 105 = 1515, which gives 01:15 and one day more.
  const int stop_minutes = start_hour * 60 + start_minute + hours * 60 + minutes;
  // Copied only after the start's day is settled, so that the days added below count from the
  // right date.
  w.stop = w.start;
  w.stop.hour = static_cast<uint8_t>(stop_minutes % kMinutesADay / 60);
  w.stop.minute = static_cast<uint8_t>(stop_minutes % 60);
  // Can be two days: 23:59 plus the longest duration, 24 h 59 min, is 2938 minutes, which is 00:58
  // two days later.
  add_days(w.stop, stop_minutes / kMinutesADay);
  return w;
}

// ---- ConnectDlg ----

ConnectDlg::ConnectDlg(Window* parent, char* target_name)
    : MoraDlg(parent, kDialogConnect, kTitleConnect, 5001, static_cast<unsigned short>(std::size(g_connect_help)),
              g_connect_help, kButtons, 0),
      record_(std::make_unique<DB_TARGET_CONFIG>()),
      nameLabel_(this, kNameLabel),
      phoneLabel_(this, kPhoneLabel),
      windowHeading_(this, kWindowHeading),
      startLabel_(this, kStartLabel),
      durationLabel_(this, kDurationLabel),
      name_(this, ResID(kName), kDisplayMode),
      phone_(this, ResID(kPhone), kFieldAnyText, nullptr, 0),
      startHour_(this, kStartHour),
      startMinute_(this, kStartMinute),
      hoursField_(this, kHours),
      minutesField_(this, kMinutes),
      startHourBar_(this, kStartHourBar),
      startMinuteBar_(this, kStartMinuteBar),
      hoursBar_(this, kHoursBar),
      minutesBar_(this, kMinutesBar),
      startAm_(this, kStartAm),
      startPm_(this, kStartPm),
      start_(&startHour_, &startHourBar_, &startMinute_, &startMinuteBar_, &startAm_, &startPm_),
      hours_(&hoursField_, &hoursBar_, 0, 24),
      minutes_(&minutesField_, &minutesBar_, 0, 59),
      recursive_(this, kTcdRecursive),
      outstanding_(this, kTcdOutstanding) {
  UI_TRACE("ConnectDlg constructor");
  _build();
  sched_time now{};
  if (const short rc = rbapi_date_time(&now, this, kTargets); rc != 0) target_db_box(this, rc, kIdsNoServer);
  start_.SetTime(now.hour, now.minute);
  if (const short rc = read_target(target_name, record_.get(), this); rc != 0) {
    target_db_box(this, rc, kIdsReadFailed);
    // Any value other than kAsyncLine would do. It makes onAsyncLine false, which also keeps
    // submit from comparing or saving a number that was never read.
    record_->network_config.protocol = 1;  // greys the telephone number
  }
  name_.SetTextLimit(kNameChars);
  name_.SetText(target_name);
  // The opening duration is 1 h 0 min. submit reads both values back with GetRange.
  hours_.SetRange(1);
  minutes_.SetRange(0);
  SingleLineEdit& phone = *static_cast<SingleLineEdit*>(phone_.GetControl());
  if (onAsyncLine()) {
    phone.SetTextLimit(kPhoneChars);
    char number[kPhoneChars + 1] = {};
    // Copies one byte less than the zeroed buffer holds, so the text is terminated even if the
    // stored address fills the whole length.
    std::memcpy(number, record_->network_config.address, kPhoneChars);
    phone.SetText(number);
  } else {
    phoneLabel_.Disable();
    phone_.Disable();
  }
  // The record only supplies the defaults; submit takes the choice from the boxes and does not
  // write these bits back.
  recursive_.SetChecked((record_->fixed.mob_status & kTcdRecursiveBit) != 0 ? 1 : 0);
  outstanding_.SetChecked((record_->fixed.mob_status & kTcdOutstandingBit) != 0 ? 1 : 0);
}

ConnectDlg::~ConnectDlg() { UI_TRACE("ConnectDlg destructor"); }

// Asks the loaded record each time, so the constructor and submit agree on whether the telephone
// number counts.
bool ConnectDlg::onAsyncLine() const { return record_->network_config.protocol == kAsyncLine; }

// Places the controls on the grid, then sizes the client area, then moves them to it. The spins
// inside start_, hours_ and minutes_ are reached through those objects, so these must be complete
// before this runs.
void ConnectDlg::_build() {
  UI_TRACE("ConnectDlg::_build");
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  place_name(g, nameLabel_, name_, 5, 2, 6);
  phoneLabel_._setPositionAndStyle(g, 2, 4, 2, 1, 6102, none);
  phone_._setPositionAndStyle(g, 5, 4, 6, 1, ResID(kPhone), none);
  windowHeading_._setPositionAndStyle(g, 2, 6, 3, 1, 6442, none);
  startLabel_._setPositionAndStyle(g, 3, 8, 1, 1, kStartLabel, none);
  start_.hourSpin->_setPositionAndStyle(g, 5, 8, 1, 1, 6607, none);
  start_.minuteSpin->_setPositionAndStyle(g, 7, 8, 1, 1, 6607, none);
  startAm_._setPositionAndStyle(g, 8, 8, 1, 1, kStartAm, none);
  startPm_._setPositionAndStyle(g, 10, 8, 1, 1, kStartPm, none);
  durationLabel_._setPositionAndStyle(g, 3, 10, 1, 1, 6443, none);
  hours_.spin->_setPositionAndStyle(g, 5, 10, 1, 1, 6607, none);
  minutes_.spin->_setPositionAndStyle(g, 7, 10, 1, 1, 6607, none);
  recursive_._setPositionAndStyle(g, 2, 14, 2, 1, kTcdRecursive, none);
  outstanding_._setPositionAndStyle(g, 6, 14, 2, 1, kTcdOutstanding, none);
  // Two characters are enough for the largest hour, 24, and the largest minute, 59.
  for (NumericSpin* s : {start_.hourSpin, start_.minuteSpin, hours_.spin, minutes_.spin}) s->SetTextLimit(kSpinChars);
  add_spacers(g, 11, 11);
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  for (FixedText* t : {&nameLabel_, &phoneLabel_, &windowHeading_, &startLabel_, &durationLabel_})
    t->_migrate(canvas, at);
  name_._migrate(canvas, at);
  phone_._migrate(canvas, at);
  for (NumericSpin* s : {start_.hourSpin, start_.minuteSpin, hours_.spin, minutes_.spin}) s->_migrate(canvas, at);
  for (RadioButton* b : std::initializer_list<RadioButton*>{&startAm_, &startPm_}) {
    b->_migrate(canvas, at, 1);
    // The platform's own one-of-a-group handling is switched off for AM and PM. start_ holds both
    // buttons and is offered their clicks first in ButtonClick.
    static_cast<corbel::RadioButton*>(b->_platform())->setExclusive(false);
  }
  for (CheckBox* b : {&recursive_, &outstanding_}) b->_migrate(canvas, at, 1);
  _tidyUp();
}

// start_ sees the click first, and a nonzero answer means it has dealt with it. OK reaches the
// base class only if submit returns true, so a false keeps the dialog from acting on it.
void ConnectDlg::ButtonClick(ControlEvt event) {
  UI_TRACE("ConnectDlg::ButtonClick");
  if (start_.ButtonClick(event) != 0) return;
  if (static_cast<unsigned>(event.GetControlID()) == kOk && !submit()) return;
  MoraDlg::ButtonClick(event);
}

void ConnectDlg::VertScroll(ScrollEvt event) {
  // The groups are asked in turn and the first nonzero answer ends the search; a scroll none of
  // them takes goes to the base class.
  if (start_.VertScroll(event) != 0 || hours_.VertScroll(event) != 0 || minutes_.VertScroll(event) != 0) return;
  MoraDlg::VertScroll(event);
}

// Reads the record again and changes just the number in it, so the other fields are written back
// as the server has them now and not as they were when the dialog opened. Returns the first
// nonzero code, and writes nothing if the read fails.
short ConnectDlg::save_number(const char* number) {
  auto fresh = std::make_unique<DB_TARGET_CONFIG>();
  const short rc = read_target(record_->fixed.target_name, fresh.get(), this);
  if (rc != 0) return rc;
  co::bytes::field_put(fresh->network_config.address, kPhoneChars + 1, number);
  return rbapi_save_entry(kReplace, kTargetDb, sizeof *fresh, 1, 0, 0, fresh.get(), this, kTargets);
}

// Saves a changed number, then opens the window, then requests its close. False is returned only
// when the server's time cannot be read; after a failed save, open or close the box is shown and
// the result is still true.
bool ConnectDlg::submit() {
  constexpr const char* kFn = "ConnectDlg::submit";
  UI_TRACE(kFn);
  char kept[kPhoneChars + 1] = {};
  bool number_changed = false;
  if (onAsyncLine()) {
    // Taken from the record loaded by the constructor, which save_number does not alter, so it is
    // still the old number if it has to be put back at the end.
    std::memcpy(kept, record_->network_config.address, kPhoneChars);
    char shown[kPhoneChars + 1] = {};
    static_cast<SingleLineEdit*>(phone_.GetControl())->GetText(shown, sizeof shown);
    // An unchanged number costs no read and no write.
    if (std::strcmp(shown, kept) != 0) {
      if (const short rc = save_number(shown); rc != 0) {
        target_db_box(this, rc, kIdsSaveFailed);
        // Leaves before any window is requested, since the connection would otherwise be opened
        // with a number that was not stored.
        return true;
      }
      number_changed = true;
    }
  }
  const bool recursive = recursive_.isChecked() == 1, outstanding = outstanding_.isChecked() == 1;
  // Read afresh, because the dialog may have been open for a long time and the choice between
  // today and tomorrow depends on it.
  sched_time now{};
  if (const short rc = rbapi_date_time(&now, this, kTargets); rc != 0) {
    target_db_box(this, rc, kIdsNoServer);
    return false;
  }
  ConnectWindowTimes w =
      connect_window_times(now, start_.GetHour(), start_.GetMins(), hours_.GetRange(), minutes_.GetRange());
  sched_time never = indefinite();
  char* name = record_->fixed.target_name;
  // The 1 after the name marks an open request; the close requests pass 0 there. This one runs
  // from start to stop.
  short rc = rbapi_open_close_connect(&now, &w.start, &w.stop, name, 1, 0, outstanding ? 1 : 0, 0, this, kTargets);
  if (rc != 0) {
    // Going through uint16_t first keeps a negative code to four hex digits; widened directly, its
    // sign would fill the upper half.
    UI_TRC(3, kFn, "open refused: %04x", static_cast<unsigned>(static_cast<uint16_t>(rc)));
    // One code gets its own message, that the window is open already; the others share the general
    // one.
    error_box(this, static_cast<uint16_t>(rc) == kWindowOpen ? kIdsWindowOpen : kIdsNoServer);
  } else {
    // A recurring close happens at the stop and comes back every day; a
    // single one is due from the stop on.
    rc = rbapi_open_close_connect(&now, &w.stop, &never, name, 0, recursive ? 1 : 0, outstanding ? 1 : 0, 0, this,
                                  kTargets);
    if (rc != 0) error_box(this, kIdsNoServer);
  }
  // A number saved for a window that could not be set up is undone. This runs for a refused close
  // as well as a refused open, and its own result is not looked at.
  if (rc != 0 && number_changed) save_number(kept);
  return true;
}

// ---- DisconnectDlg ----

DisconnectDlg::DisconnectDlg(Window* parent, char* target_name)
    : MoraDlg(parent, kDialogDisconnect, kTitleDisconnect, 5001,
              static_cast<unsigned short>(std::size(g_disconnect_help)), g_disconnect_help, kButtons, 0),
      nameLabel_(this, kNameLabel),
      name_(this, ResID(kName), kDisplayMode),
      recursive_(this, kTcdRecursive) {
  UI_TRACE("DisconnectDlg constructor");
  _build();
  name_.SetTextLimit(kNameChars);
  name_.SetText(target_name);
  // Needed just for the default of the check box, so it is not kept as a member. A failed read
  // shows its box and the dialog still opens.
  auto record = std::make_unique<DB_TARGET_CONFIG>();
  if (const short rc = read_target(target_name, record.get(), this); rc != 0) target_db_box(this, rc, kIdsReadFailed);
  recursive_.SetChecked((record->fixed.mob_status & kTcdRecursiveBit) != 0 ? 1 : 0);
}

DisconnectDlg::~DisconnectDlg() { UI_TRACE("DisconnectDlg destructor"); }

// Uses the same place, size and move order as the connect dialog, with a narrower name field.
void DisconnectDlg::_build() {
  UI_TRACE("DisconnectDlg::_build");
  corbel::MultiCellCanvas* g = _clientCanvas;
  place_name(g, nameLabel_, name_, 4, 1, 1);
  recursive_._setPositionAndStyle(g, 2, 6, 2, 1, kTcdRecursive, PlatformStyle{});
  add_spacers(g, 5, 3);
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  nameLabel_._migrate(canvas, at);
  name_._migrate(canvas, at);
  recursive_._migrate(canvas, at, 1);
  _tidyUp();
}

void DisconnectDlg::ButtonClick(ControlEvt event) {
  UI_TRACE("DisconnectDlg::ButtonClick");
  // The result is not tested: the click goes on to the base class even after submit has shown a
  // failure.
  if (static_cast<unsigned>(event.GetControlID()) == kOk) submit();
  MoraDlg::ButtonClick(event);
}

// Takes the target from the name field, as the dialog keeps no record. A failed time read and a
// refused close end in the same box, and the close is not sent without a time.
void DisconnectDlg::submit() {
  // Holds the 63 characters the field is limited to, plus the terminator.
  char name[64] = {};
  name_.GetText(name, sizeof name);
  const bool recursive = recursive_.isChecked() == 1;
  sched_time now{};
  short rc = rbapi_date_time(&now, this, kTargets);
  if (rc == 0) {
    sched_time never = indefinite();
    // The close is due from now on; with Recursive connection it stops the
    // daily window too.
    const int repeat = recursive ? 1 : 0;
    // `now` is passed twice, as the current time and as the moment the close is due. The repeat
    // flag also fills the last of the number arguments, where the connect dialog passes 0 in both
    // its calls.
    rc = rbapi_open_close_connect(&now, &now, &never, name, 0, repeat, 0, repeat, this, kTargets);
  }
  if (rc != 0) error_box(this, kIdsNoServer);
}

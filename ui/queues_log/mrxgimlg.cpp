// The message log window (mrxgimlg.h).
#include "ui/queues_log/mrxgimlg.h"

#include <chrono>
#include <cstring>
#include <iterator>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/fileattr.h"
#include "mora/co/log.h"
#include "mora/co/msg/gui.h"
#include "platform/corbel/app.h"
#include "ui/common/morabox.h"
#include "ui/common/morafdlg.h"
#include "ui/common/morafile.h"
#include "ui/common/moraprog.h"
#include "ui/common/mrxcvmcl.h"
#include "ui/framework/gi_area.h"
#include "ui/framework/gi_tws.h"
#include "ui/framework/mrxcvbas.h"
#include "ui/requests/gi_rbapi.h"
#include "ui/queues_log/mrxgimf.h"
#include "ui/queues_log/mrxgimlf.h"

using co::bytes::store16le;
using co::bytes::store32le;
using mrxcv::MoraErrorBox;

namespace {

// Runs the message log window around two pieces of state, the filter block filter_ and the column
// flags format_. The constructor fills both from the settings record, the menu's dialogs are given
// them directly, and save_data writes them back. The list works on its own copies, so
// change_filters has to hand them over before RefreshLog reads under new values. The background
// timer drives the automatic refresh by elapsed time. Saving to a file runs its own queries from
// the same block and leaves the list's position alone.
constexpr unsigned kIconId = 53;
constexpr int kMlgColumns = 5;
constexpr LISTWND_TYPE kKind = 3;
constexpr unsigned kSaveAs = 6701, kFormat = 6310, kInclude = 6303, kRefreshMenu = 6306, kRefreshOn = 6307,
                   kRefreshOff = 6308, kRefreshNow = 6309;
constexpr unsigned kSaveTitle = 3375, kSaveProgress = 3476, kSaveHelp = 2271, kNoWritePermission = 3680,
                   kOverwrite = 3555, kSaveFailed = 3205, kSaved = 3398;
constexpr uint16_t kMlgQueryCode = 0x514D, kMlgEndOfLog = 0x3006;
constexpr uint8_t kMlgYes = 6;
constexpr unsigned kMlgOk = 4001;

HELP_TABLE_ENTRY kMlgHelp[] = {{6701, 2081}, {6310, 2083}, {6303, 2084}, {6306, 2085}, {6307, 2086}, {6308, 2087},
                               {6309, 2088}, {6401, 2011}, {6402, 2012}, {6403, 2013}, {6409, 2017}, {6410, 2018},
                               {6411, 2019}, {6412, 2020}, {6404, 2014}, {6406, 2016}, {6408, 5812}, {6405, 2015},
                               {6501, 2001}, {6502, 2002}, {6503, 2005}, {6504, 2003}, {6505, 2004}};
static_assert(std::size(kMlgHelp) == 23);

// The count is cut to 32 bits and wraps after about 49.7 days. Callers therefore compare times
// only by unsigned subtraction, which stays right across one wrap.
uint32_t mlg_now_ms() {
  using namespace std::chrono;
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// At a time scale of 1 this is 90 * 1000 = 90000 ms.
uint32_t mlg_refresh_interval_ms() {
  return static_cast<uint32_t>(MessageLogWnd::kRefreshSeconds * 1000 * corbel::Application::current().timeScale());
}

bool mlg_async_line() { return tws->shared_area != nullptr && gi_load(tws->shared_area->async_line) != 0; }

// Made as a temporary of the constructor's call, which copies it.
class MlgDefaultRecord {
 public:
  MlgDefaultRecord() : record_(default_ml_cfg()) {}
  common_cfg* get() { return &record_.common; }

 private:
  ml_cfg record_;
};

std::string text_or(const char* field, size_t width, const char* fallback, size_t fallback_width) {
  std::string text(co::bytes::field_get(field, width));
  return text.empty() ? std::string(co::bytes::field_get(fallback, fallback_width)) : text;
}

}  // namespace

ml_cfg default_ml_cfg() {
  ml_cfg r{};
  r.common = common_cfg{600, 400, 20, 20};
  const int32_t format[5] = {0, 1, 1, 1, 1};
  std::memcpy(r.format, format, sizeof format);
  r.seq_from = 1;
  r.seq_to = 0xFFFFFFFFu;
  r.rec_from = 0;
  r.rec_to = 0xFFFF;
  r.entry_id[0] = '*';
  r.severity = 2;
  r.refresh_on = 1;
  return r;
}

bool ml_source_hidden(uint32_t rights) { return (rights & ML_NO_SOURCE_RIGHTS) != 0; }

MessageLogWnd::MessageLogWnd()
    : ListWnd(kCaptionId, kIconId, kMlgColumns, static_cast<unsigned short>(std::size(kMlgHelp)), kMlgHelp,
              sizeof(ml_cfg), MlgDefaultRecord().get(), 0, 0),
      menu_(std::make_unique<MoraMenu>(kMenuId, kKind)),
      list_(std::make_unique<MessageLogList>(this)) {
  constexpr const char* kFn = "MessageLogWnd constructor";
  UI_TRACE(kFn);
  ChangeMenu(menu_.get());
  _list()->SetContents(list_.get());
  // Starting from the defaults leaves a usable record when the window has no settings.
  ml_cfg record = default_ml_cfg();
  if (const uint8_t* settings = _settings()) std::memcpy(&record, settings, sizeof record);
  format_ = ml_format_of(record.format);
  loadFilters(record);
  if (mlg_async_line()) {
    UI_TRC(3, kFn, "Async connection - remove refresh");
    menu_->DeleteItem(kRefreshMenu);
    // This has to follow loadFilters, which sets refreshOn_ from the record and would switch the
    // refresh on again.
    refreshOn_ = 0;
  }
  if (ml_source_hidden(gi_rights())) format_.source = 0;
  if (refreshOn_ == 1) {
    lastRefreshMs_ = mlg_now_ms();
    // The item of the current state is greyed, so the menu offers only the change to the other
    // one.
    menu_->DisableItem(kRefreshOn);
  } else {
    menu_->DisableItem(kRefreshOff);
  }
  _list()->DisableSelected();
  _list()->ToBottom();
  // The list's own filter copy is still blank here; a refresh before this call would ask without
  // the user's filters.
  list_->change_filters(filter_, format_);
  list_->RefreshLog();
  // The list has no rows yet, so RefreshMessages gives it the focus on the first tick that finds
  // some.
  focusPending_ = 1;
}

MessageLogWnd::~MessageLogWnd() {
  UI_TRACE("MessageLogWnd destructor");
  save_data(1);
  // The box lets go of its contents here because list_ is destroyed with the members, right after
  // this body.
  _list()->SetContents(nullptr);
}

// Builds the head of the query block (code, length, session handle at 8) and then the filter
// fields. It also sets refreshOn_, so an override of that flag belongs after the call.
void MessageLogWnd::loadFilters(const ml_cfg& r) {
  uint8_t* b = filter_;
  store16le(b, kMlgQueryCode);
  store16le(b + 2, RB_QM_FILTER_LEN);
  std::memcpy(b + 8, tws->session_handle, sizeof tws->session_handle);
  RB_QM_FILTER f;
  const gi_shared_area* area = tws->shared_area;
  char none[1] = {};
  f.target = text_or(r.target, sizeof r.target, reinterpret_cast<const char*>(tws->start_api_data + RB_ON_TARGET),
                     64);
  f.user = text_or(r.user, sizeof r.user, area != nullptr ? area->user_id : none, area != nullptr ? 16 : 0);
  f.server = text_or(r.domain, sizeof r.domain, area != nullptr ? area->server : none, area != nullptr ? 64 : 0);
  // The record keeps "*" for any entry ID, as the include dialog shows it;
  // the server takes the field's text as it stands.
  f.subreq = std::string(co::bytes::field_get(r.entry_id, sizeof r.entry_id));
  if (f.subreq == "*") f.subreq.clear();
  f.start_date = r.start_date;
  f.start_time = r.start_time;
  f.stop_date = r.stop_date;
  f.stop_time = r.stop_time;
  f.seq_first = r.seq_from;
  f.seq_last = r.seq_to;
  f.rec_first = r.rec_from;
  f.rec_last = r.rec_to;
  f.correlated_only = r.correlated;
  f.level = r.severity;
  // Direction and order are only placeholders: the list and the file save each set their own
  // before they ask.
  f.direction = 0;
  f.order = 0;
  rb_qm_put_filter(b, f);
  refreshOn_ = r.refresh_on;
}

void MessageLogWnd::save_data(int keep_only) {
  UI_TRACE("MessageLogWnd::save_data");
  if (uint8_t* settings = _settings()) {
    ml_cfg r{};
    // The present record is read first so that the fields not set below, such as the window
    // geometry, survive the write back.
    std::memcpy(&r, settings, sizeof r);
    ml_format_put(format_, r.format);
    const RB_QM_FILTER f = rb_qm_get_filter(filter_);
    co::bytes::field_put(r.target, sizeof r.target, f.target);
    co::bytes::field_put(r.user, sizeof r.user, f.user);
    co::bytes::field_put(r.domain, sizeof r.domain, f.server);
    co::bytes::field_put(r.entry_id, sizeof r.entry_id, f.subreq);
    r.start_date = f.start_date;
    r.start_time = f.start_time;
    r.stop_date = f.stop_date;
    r.stop_time = f.stop_time;
    r.seq_from = f.seq_first;
    r.seq_to = f.seq_last;
    r.rec_from = f.rec_first;
    r.rec_to = f.rec_last;
    r.correlated = f.correlated_only;
    r.severity = f.level;
    r.refresh_on = refreshOn_;
    std::memcpy(settings, &r, sizeof r);
  }
  // The record is complete before the base class gets its turn. The destructor passes 1 and stops
  // short of this step.
  if (keep_only == 0) StretchTopAppWnd::save_data(0);
}

void MessageLogWnd::Close(Event) {
  UI_TRACE("MessageLogWnd::Close");
  // The window does not close itself but asks the controller to close its kind; without a
  // controller the event has no effect.
  if (ListWndController* controller = list_window_controller()) controller->close_window(kKind);
}

void MessageLogWnd::Show(ShowState state) {
  ListWnd::Show(state);
  _list()->ToBottom();
}

void MessageLogWnd::BackgroundTimer() { RefreshMessages(); }

void MessageLogWnd::RefreshMessages() {
  // The unsigned difference holds across a wrap: from 4294967290 to 10 is 16 ms.
  if (refreshOn_ == 1 && mlg_now_ms() - lastRefreshMs_ >= mlg_refresh_interval_ms()) {
    list_->RefreshLog();
    // Taken after the read, so a slow query does not eat into the next interval. It is also set
    // when RefreshLog quits because a query is pending; the next try then waits a full interval.
    lastRefreshMs_ = mlg_now_ms();
  }
  // A minimum above the maximum means an empty range, so the focus waits for real rows and is then
  // set once.
  if (focusPending_ != 0 && list_->TotalRange().Min() <= list_->TotalRange().Max()) {
    focusPending_ = 0;
    _list()->SetFocus();
  }
}

void MessageLogWnd::show_entries() {
  UI_TRACE("MessageLogWnd::show_entries");
  list_->change_filters(filter_, format_);
  // The known first and last offsets belong to the old filters; kept, they would place rows by the
  // wrong stretch of the log.
  list_->InvalidateFirstAndLast();
  list_->RefreshLog();
}

void MessageLogWnd::DoubleClick(const char*) {}

void MessageLogWnd::refreshSwitch(int on) {
  refreshOn_ = on;
  if (on == 1) {
    // Restarting the interval keeps the next timer tick from repeating the read made just below.
    lastRefreshMs_ = mlg_now_ms();
    menu_->DisableItem(kRefreshOn);
    menu_->EnableItem(kRefreshOff);
    list_->RefreshLog();
  } else {
    menu_->DisableItem(kRefreshOff);
    menu_->EnableItem(kRefreshOn);
  }
}

void MessageLogWnd::MenuCommand(MenuCommandEvt event) {
  UI_TRACE("MessageLogWnd::MenuCommand");
  switch (event.GetItemID()) {
    case kRefreshOn: refreshSwitch(1); break;
    case kRefreshOff: refreshSwitch(0); break;
    case kRefreshNow: list_->RefreshLog(); break;
    case kInclude: {
      // The dialog gets the live block. Its OK calls for the new read itself, so nothing follows
      // here and a cancel costs no query.
      MLFiltersWnd dialog(this, filter_);
      dialog.Show(0);
      break;
    }
    case kFormat: {
      MLFormatWnd dialog(this, &format_, list_.get(), filter_);
      dialog.Show(0);
      break;
    }
    case kSaveAs: saveAs(); break;
    default: ListWnd::MenuCommand(event);
  }
}

void MessageLogWnd::saveAs() {
  LocalFilename file;
  FindFileWnd dialog(this, 0, kSaveTitle, kTitle, nullptr, &file);
  dialog.Show(0);
  if (dialog.Result() != kMlgOk) return;
  char name[FILENAME_CHARS] = {};
  if (file.GetFileName(name) != 0) return;
  if (file.FileExists() != 0) {
    // Checked before the question, so the user is not asked to overwrite a file that cannot be
    // written.
    if (co_write_perm(tws, name) == 0) {
      MoraErrorBox(this, kTitle, kNoWritePermission);
      return;
    }
    if (MoraQuestionBox(this, kTitle, kOverwrite).Reply() != kMlgYes) return;
  }
  save_log_to_file(name);
}

void MessageLogWnd::save_log_to_file(const char* name) {
  constexpr const char* kFn = "MessageLogWnd::save_log_to_file";
  UI_TRACE(kFn);
  ProgressIndicator progress(this, kSaveProgress, 0, 100, kSaveHelp);
  progress.Start();
  uint32_t divisor = 0;
  const MLSaved saved = ml_save_log(
      name, filter_, format_, list_->blockLength(), [this](uint8_t* block) {
        // ml_save_log builds its block without a session handle, so it is put in before each
        // query.
        std::memcpy(block + 8, tws->session_handle, sizeof tws->session_handle);
        return gui_rbapi(block, this, kTitle);
      },
      [&](uint32_t next, uint32_t size) {
        // The divisor is fixed by the first answer's log size. A log of 250000 gives 2501, and
        // position 125000 then shows as 49. The added 1 avoids a division by zero for sizes below
        // 100.
        if (divisor == 0) divisor = size / 100 + 1;
        progress.SetValue(static_cast<int>(next / divisor));
      });
  progress.SetValue(100);
  progress.Hide();
  UI_TRC(3, kFn, "rc = %x, file error %d", saved.rc, saved.file_error);
  // Tested before the return code: a failed write also stops the loop, and the code then may still
  // be that of a good answer.
  if (saved.file_error != 0) {
    MoraErrorBox(this, kTitle, kSaveFailed);
    return;
  }
  // A full block only leads to the next query, so the end-of-log code is the one that means a
  // complete file.
  if (saved.rc != kMlgEndOfLog) {
    MoraErrorBox(this, kTitle, bad_rc_get_IDS(static_cast<int16_t>(saved.rc), kSaveFailed));
    return;
  }
  MoraInfoBox(this, kTitle, kSaved);
  co_log2(tws, KVXGI021I, nullptr, CO_MSG_LOG, nullptr, "%s", name);
}

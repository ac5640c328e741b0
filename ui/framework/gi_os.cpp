// The GUI's hooks on the operating system (gi_os.h).
#include "ui/framework/gi_os.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <cstring>
#include <string_view>
#include <thread>

#include "mora/co/codepage.h"
#include "mora/co/trace.h"
#include "platform/corbel/app.h"
#include "platform/corbel/control.h"
#include "platform/corbel/frame_ops.h"
#include "ui/framework/gi_tws.h"
#include "ui/framework/mrxcvctl.h"
#include "ui/framework/mrxcvdlg.h"
#include "ui/framework/mrxcvevt.h"
#include "ui/framework/mrxcvwnd.h"

namespace {

constexpr size_t kIdChars = 15;

// At most 15 characters of `name`'s value without trailing blanks, into a
// 16-byte field that is cleared first.
void take_env(const char* name, char* field) {
  std::memset(field, 0, kIdChars + 1);
  const char* value = std::getenv(name);
  if (value == nullptr) return;
  std::string_view text(value, strnlen(value, kIdChars));
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  text.copy(field, text.size());
}

// The patterns by date order (month, day or year first): date and time
// with the 12-hour clock, with the 24-hour clock, and the date alone. The
// seconds are the time's own: a schedule set in the dialogs has none, and
// a time the server recorded (a completion, a submission) keeps its
// seconds as the command line lists them.
struct DatePatterns {
  const char* twelve;
  const char* twenty_four;
  const char* date;
};
constexpr DatePatterns kPatterns[] = {
    {"%a %b %d %I:%M:%S %p %Y", "%a %b %d %H:%M:%S %Y", "%m/%d/%y"},
    {"%a %d %b %I:%M:%S %p %Y", "%a %d %b %H:%M:%S %Y", "%d/%m/%y"},
    {"%Y %a %b %d %I:%M:%S %p", "%Y %a %b %d %H:%M:%S", "%y/%m/%d"},
};

// The patterns of the locale's date order, or null for an order the GUI
// does not know.
const DatePatterns* locale_patterns(const country_info& info) {
  if (info.date_format < std::size(kPatterns)) return &kPatterns[info.date_format];
  co_trc2(tws, 4, 0, "OS_GET_DATE_FORMAT", "Unrecognised locale date format='%c'",
          static_cast<char>('0' + info.date_format));
  return nullptr;
}

country_info locale() {
  country_info info{};
  get_cinfo(tws, &info);
  return info;
}

void put_format(char* buffer, const char* pattern) { std::snprintf(buffer, OS_FORMAT_LEN, "%s", pattern); }

using Clock = std::chrono::steady_clock;
bool g_idle_enabled = false;
Clock::time_point g_last_idle;
// The interval at the layer's time scale (1 but in a test build that sets
// one), as its timers run.
Clock::duration g_idle_interval{};

Clock::duration scaled(std::chrono::milliseconds interval) {
  return std::chrono::duration_cast<Clock::duration>(interval * corbel::Application::current().timeScale());
}

}  // namespace

void OS_GET_DATETIME_FORMAT(char* buffer) {
  UI_TRACE("OS_GET_DATETIME_FORMAT");
  const country_info info = locale();
  if (const DatePatterns* p = locale_patterns(info))
    put_format(buffer, info.time_format == 0 ? p->twelve : p->twenty_four);
}

void OS_GET_DATE_FORMAT(char* buffer) {
  UI_TRACE("OS_GET_DATE_FORMAT");
  if (const DatePatterns* p = locale_patterns(locale())) put_format(buffer, p->date);
}

int OS_AM_PM() {
  UI_TRACE("OS_AM_PM");
  return ui_trc_.ret_int(locale().time_format == 0 ? 1 : 0);
}

void OS_GET_AM_STRING(char* buffer) {
  UI_TRACE("OS_GET_AM_STRING");
  std::strcpy(buffer, "AM");
}

void OS_GET_PM_STRING(char* buffer) {
  UI_TRACE("OS_GET_PM_STRING");
  std::strcpy(buffer, "PM");
}

// The base library's clock, which a test installation may fix.
void OS_GETDATE(mrx_date* date) {
  UI_TRACE("OS_GETDATE");
  mrx_time time{};
  co_date_time(tws, date, &time);
}

void OS_GETTIME(mrx_time* time) {
  UI_TRACE("OS_GETTIME");
  mrx_date date{};
  co_date_time(tws, &date, time);
  time->zone = 0;
}

void OS_INIT_IDLE_PROC(int interval_ms) {
  UI_TRACE("OS_INIT_IDLE_PROC");
  g_idle_enabled = true;
  g_idle_interval = scaled(std::chrono::milliseconds(interval_ms));
  g_last_idle = Clock::now();
}
bool os_idle_enabled() { return g_idle_enabled; }
bool os_idle_due() { return Clock::now() - g_last_idle >= g_idle_interval; }
void os_idle_wait() { std::this_thread::sleep_for(scaled(std::chrono::milliseconds(100))); }
void os_idle_ran() { g_last_idle = Clock::now(); }

void OS_SET_TCB_USER(CO_CTX ctx, int first) {
  co_trc_scope trace(ctx, "OS_SET_TCB_USER");
  TCB* tcb = co_tcb(ctx);
  TWS* work = static_cast<TWS*>(ctx);
  std::memset(tcb->user, 0, sizeof tcb->user);
  if (first != 0) {
    take_env("KVXUSER", tcb->user);
    take_env("KVXPASSWORD", work->logon_password);
    ::unsetenv("KVXPASSWORD");
    return;
  }
  std::memset(work->logon_password, 0, sizeof work->logon_password);
  const gi_shared_area* area = work->shared_area;
  if (area != nullptr) std::memcpy(tcb->user, area->user_id, sizeof area->user_id);
}

void OS_PROCESS_LOOP() {
  UI_TRACE("OS_PROCESS_LOOP");
  UI_TRC(0, "OS_PROCESS_LOOP", "About to process outstanding messages");
  corbel::Application::current().processEvents();
}

namespace {
bool g_yielding = false;
}  // namespace

void co_yield_control() {
  UI_TRACE("co_yield_control");
  const bool outer = g_yielding;
  g_yielding = true;
  corbel::Application::current().processEventsWithoutInput();
  g_yielding = outer;
}

bool os_yielding() { return g_yielding; }

void OS_DISABLEDESKTOPUPDATES() {
  UI_TRACE("OS_DISABLEDESKTOPUPDATES");
  corbel::Application::current().setDrawing(false);
}

void OS_ENABLEDESKTOPUPDATES() {
  UI_TRACE("OS_ENABLEDESKTOPUPDATES");
  corbel::Application::current().setDrawing(true);
}

void OS_BEEP(void*) {
  UI_TRACE("OS_BEEP");
  UI_TRC(0, "OS_BEEP", "System beep enabled so sound it");
  corbel::Application::current().beep();
}

int OS_VERT_SCROLLBAR_WIDTH() {
  UI_TRACE("OS_VERT_SCROLLBAR_WIDTH");
  return ui_trc_.ret_int(corbel::Application::current().scrollBarWidth());
}

void OS_QUERY_FONT(Control* control, int* width, int* height) {
  UI_TRACE("OS_QUERY_FONT");
  if (control == nullptr || control->_platform() == nullptr) return;
  const corbel::Window::FontMetrics m = control->_platform()->fontMetrics();
  if (width != nullptr) *width = m.charWidth;
  if (height != nullptr) *height = m.ascent + m.descent + 3;
}

int OS_IS_GREYED(Control* control) {
  UI_TRACE("OS_IS_GREYED");
  if (control == nullptr) return ui_trc_.ret_int(0);
  const corbel::Window* made = control->_platform();
  const bool greyed = made != nullptr ? !made->isEnabled() : control->_enableState() == 2;
  return ui_trc_.ret_int(greyed ? 1 : 0);
}

int OS_IS_GREYED(ControlWindow* control) { return OS_IS_GREYED(control != nullptr ? control->GetControl() : nullptr); }

void OS_ENTER_ACCEL(Control*, Control* button) {
  UI_TRACE("OS_ENTER_ACCEL");
  auto* push = dynamic_cast<PushButton*>(button);
  if (push == nullptr) return;
  auto* dialog = dynamic_cast<DialogWindow*>(push->GetParent());
  if (dialog != nullptr) dialog->_setDefaultButton(push);
  auto* made = dynamic_cast<corbel::PushButton*>(push->_platform());
  if (made == nullptr) return;
  // One Enter button: the row's others give the mark up.
  for (int i = 0; dialog != nullptr && i < dialog->_buttonCount(); ++i)
    if (auto* other = dynamic_cast<corbel::PushButton*>(dialog->_button(i)->_platform())) other->setDefault(false);
  made->setDefault(true);
}

void OS_SET_FOCUS(DialogWindow* dialog, Control* control) {
  UI_TRACE("OS_SET_FOCUS");
  if (dialog != nullptr) dialog->_setFocusControl(control);
}

int OS_IS_SHIFT(KeyEvt* key) {
  UI_TRACE("OS_IS_SHIFT");
  return ui_trc_.ret_int(key->need().shiftDown() ? 1 : 0);
}

int OS_IS_CTRL(KeyEvt* key) {
  UI_TRACE("OS_IS_CTRL");
  return ui_trc_.ret_int(key->need().controlDown() ? 1 : 0);
}

void OS_TO_UPPER(KeyEvt* key) {
  UI_TRACE("OS_TO_UPPER");
  key->_setToUpper();
}

void OS_DISABLE_LIST(BaseListBox* list) {
  UI_TRACE("OS_DISABLE_LIST");
  corbel::Window* made = list->_platform();
  if (made == nullptr || !made->isVisible()) return;
  UI_TRC(0, "OS_DISABLE_LIST", "Visible so disabling updates");
  made->setDrawing(false);
}

void OS_ENABLE_LIST(BaseListBox* list) {
  UI_TRACE("OS_ENABLE_LIST");
  corbel::Window* made = list->_platform();
  if (made == nullptr) return;
  UI_TRC(0, "OS_ENABLE_LIST", made->isVisible() ? "Visible, enabling update" : "List invisible so enable update");
  made->setDrawing(true);
  made->show(true);
}

void OS_ADD_SWITCH_ENTRY(Window* window) {
  UI_TRACE("OS_ADD_SWITCH_ENTRY");
  if (corbel::Frame* frame = window != nullptr ? window->_frame() : nullptr) corbel::frame_join_task_list(*frame);
}

void OS_RETRY_QUIT(MessBox* box) {
  UI_TRACE("OS_RETRY_QUIT");
  box->SetType(21);
}

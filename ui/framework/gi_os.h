// The GUI's own hooks on the operating system: the task's user and the
// password the process was started with, a turn of the message loop, the
// locale's date patterns, today's date and time, and the idle state.
// Hooks that have nothing to do on this platform are empty.
#pragma once
#include <cstddef>

#include "mora/co/date.h"
#include "mora/co/task.h"

inline constexpr size_t OS_FORMAT_LEN = 50;

// The first process takes the user and password from KVXUSER and
// KVXPASSWORD (at most 15 characters each, trailing blanks dropped) and
// removes KVXPASSWORD from its environment, so that no process it starts
// inherits it; the password goes to the work area's logon_password, never
// to a trace. A window process takes the user id of the shared area (which
// holds no password).
void OS_SET_TCB_USER(CO_CTX ctx, int first);

// Lets the process handle its pending window messages, then returns.
void OS_PROCESS_LOOP();

// A turn between two server calls of one long run on the GUI thread: the
// windows repaint and the test port answers, but no user input, no idle
// pass and no timer of the GUI's runs, so that nothing refreshes or frees
// the rows the running dialog borrows. A tick that falls due meanwhile is
// taken by the next one after the run.
void co_yield_control();
// True while co_yield_control runs.
bool os_yielding();

// Drawing of the process's windows stops, and comes back with one repaint.
void OS_DISABLEDESKTOPUPDATES();
void OS_ENABLEDESKTOPUPDATES();

// The strftime patterns of the locale's date order (C library): date and
// time with the 12- or 24-hour clock, and the date alone. An order the GUI
// does not know leaves the buffer as it was.
void OS_GET_DATETIME_FORMAT(char* buffer);
void OS_GET_DATE_FORMAT(char* buffer);
// 1 when the locale's clock is the 12-hour one, else 0.
int OS_AM_PM();
void OS_GET_AM_STRING(char* buffer);
void OS_GET_PM_STRING(char* buffer);
// Today's local date (month 1 to 12, full year) and the local time.
void OS_GETDATE(mrx_date* date);
void OS_GETTIME(mrx_time* time);

// Idle processing: off until enabled; a run is due once the interval has
// passed since the last one; a tick that comes sooner waits 100 ms (both at
// the GUI layer's time scale).
void OS_INIT_IDLE_PROC(int interval_ms);
bool os_idle_enabled();
bool os_idle_due();
void os_idle_wait();
void os_idle_ran();

class BaseListBox;
class Control;
class ControlWindow;
class DialogWindow;
class KeyEvt;
class LogonServerWnd;
class MessBox;
class Window;

// The information beep (the system's warning beep is always on here).
void OS_BEEP(void* window);
int OS_VERT_SCROLLBAR_WIDTH();
// From the control's current font: an average character's width, and its
// extents above and below the base line plus 3. A null pointer (or a
// control not yet made) leaves what it would have filled.
void OS_QUERY_FONT(Control* control, int* width, int* height);
// 1 when the control is disabled (before it is made: disabled by the
// program), else 0.
int OS_IS_GREYED(Control* control);
int OS_IS_GREYED(ControlWindow* control);
// The push button becomes the dialog's Enter button: at once when it is
// made, else when its dialog makes its buttons.
void OS_ENTER_ACCEL(Control* unused, Control* button);
// The control that has the focus when the dialog opens.
void OS_SET_FOCUS(DialogWindow* dialog, Control* control);
// 1 when Shift (Ctrl) was held for the key.
int OS_IS_SHIFT(KeyEvt* key);
int OS_IS_CTRL(KeyEvt* key);
// The key's character becomes upper case.
void OS_TO_UPPER(KeyEvt* key);
// A visible list stops drawing around bulk changes; enabled, it draws,
// is shown and repaints once.
void OS_DISABLE_LIST(BaseListBox* list);
void OS_ENABLE_LIST(BaseListBox* list);
// The window's frame goes on the task list.
void OS_ADD_SWITCH_ENTRY(Window* window);
// Retry and Cancel with the query icon.
void OS_RETRY_QUIT(MessBox* box);

// Nothing to do on this platform.
inline void OS_APP_INIT(void*) {}
inline void OS_ESC_BUTTON(void*, void*) {}
inline void OS_ADD_KEYBOARD_ACCEL(BaseListBox*) {}
inline void OS_TOP_APP_WND_BUTTONS(LogonServerWnd*) {}
inline void OS_DISABLE_SELECTED(BaseListBox*) {}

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

// Drawing of the process's windows stops, and comes back with one repaint.
void OS_DISABLEDESKTOPUPDATES();
void OS_ENABLEDESKTOPUPDATES();

// The strftime patterns of the locale's date order (C library): date and
// time with the 12- or 24-hour clock, and the date alone. An order the GUI
// does not know leaves the buffer as it was.
void OS_GET_DATETIME_FORMAT(char* buffer);
void OS_GET_DATE_FORMAT(char* buffer);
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

// Nothing to do on this platform.
inline void OS_APP_INIT(void*) {}
inline void OS_ESC_BUTTON(void*, void*) {}

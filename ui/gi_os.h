// The GUI's own hooks on the operating system: the task's user and the
// password the process was started with, and a turn of the message loop.
#pragma once
#include "mora/co/task.h"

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

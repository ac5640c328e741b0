// The life of a GUI process (App::Start in qlongui.cpp) and its ends: the
// hidden window's procedure, the task's exit routine and the last step.
//
// A first process (no window code, or one) creates the shared area, shows
// the logo and the logon window and, once logged on, its list window; a
// window process (window code, area name, one more word) opens the area
// and its list window at once. Both run the loop, tidy up and end in
// w32_exit: the hidden window's close ends the task (gui_exit_proc runs),
// its destroy ends the process. A start-up that failed ends with exit
// code 1, every other end with 0.
//
// The area's process count goes up once when the process attaches and
// down exactly once: in gui_exit_proc once that is registered, else in
// App::Start's last step.
#pragma once
#include <cstdint>

#include "mora/co/task.h"
#include "platform/hidden_window.h"

// The hidden window's procedure: a close or the end of the session ends
// the task once (the second finds Close greyed); its destroy ends the
// process.
void gi_wnd_proc(plat::HiddenWindow& window, uint32_t msg, uintptr_t wparam, void* lparam);
// The task's exit routine: this process's window leaves the window table
// and the process leaves the area's count.
void gui_exit_proc(CO_CTX ctx, int reason);
// The GUI's last step: the hidden window's close. Does not return.
[[noreturn]] void w32_exit(CO_CTX ctx);
// The program's build date and time as the task's version entry 0.
void gi_ver_reg(CO_CTX ctx);

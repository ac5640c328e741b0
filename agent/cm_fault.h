// Kill points of the test build: the crash tests stop a real process at
// each durable write of a save or a file replace and check what a restart
// finds. Compiled only with KVX_FAULT_POINTS (the sanitizer test build);
// elsewhere CM_FAULT_POINT costs nothing.
#pragma once

#ifdef KVX_FAULT_POINTS
// Called before each write step with the running number of that step in
// the process since the hook was set (from 1); null turns it off.
using CM_FAULT_HOOK = void (*)(unsigned step);
void cm_set_fault_hook(CM_FAULT_HOOK hook);
void cm_fault_point();
#define CM_FAULT_POINT() cm_fault_point()
#else
#define CM_FAULT_POINT() ((void)0)
#endif

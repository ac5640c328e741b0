// Liveness of the processes of one installation.
//
// A process id alone cannot tell whether the process that wrote it into a
// shared record still runs: the id may belong to a newer process by now. So
// a process of the installation announces itself: it holds a write lock
// (open file description lock) on byte <pid> of the run directory's file
// "live" for the rest of its life. The kernel drops that lock with the
// process, whatever ends it. process_alive(pid) is true while some process
// holds byte <pid>.
//
// A newer process with a reused id holds the same byte once it announces
// itself; callers that record ids (the task array) drop the records of a
// dead holder of their own id before they add their own.
//
// After fork() the child does not keep its parent's lock: it announces
// itself again when it needs to.
#pragma once
#include <sys/types.h>

namespace plat {

// Announces the calling process in the current installation (once per
// process and installation). Returns 0 or errno.
int process_announce();

// True while the process `pid` of the current installation has announced
// itself and runs. When the question cannot be answered (no installation,
// an I/O error) the answer is true: nothing is taken from a process that
// may still run.
bool process_alive(pid_t pid);

}  // namespace plat

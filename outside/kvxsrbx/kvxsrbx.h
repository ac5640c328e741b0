// The request-exchange loader that the scheduler calls once after its start,
// before its agent-session tasks run, and the listener tasks it starts.
//
// Listener tasks: one per PROTOCOL entry of TCP/IP, NetBIOS or IPX/SPX of
// the base configuration, each a thread of the scheduler with a listening
// socket of its own (TCP/IP: the entry's address, all addresses when it
// names none, at its port; NetBIOS and IPX/SPX: the platform's stand-ins
// for the entry's name or address). It keeps three connection tasks
// ("kvxrbas" of the scheduler's task table, start letter "T", "N" or "I",
// the socket's descriptor as argument 2) waiting on that socket: before
// each start it sets the task's slot byte (rbl_cntl, s * 4 + entry) to 2
// under the mutex "RBL Cntl". A task that has its connection sets its slot
// to 1, waits for "RBL Synchro#n" and sets "RBL New Task#n" (n the
// protocol type); the listener, woken by that event or every 250 ms, sets
// each slot at 1 back to 2, starts the next task for it and sets "RBL
// Synchro#n", so that a task handing its slot back is let through at once.
// A stop of the process (signal 2) ends the listener; a socket that cannot
// be made is logged with the reason (KVXRX107E, also on standard error) and
// ends the start with RX_RC_NO_LISTENER: a server that cannot be reached
// does not run as if it could. A
// connection task that cannot start (no room in the task array) leaves its
// slot at 1 for the next wake. The connection tasks' routine start and end
// lines are logged at MESSAGE LOG LEVEL D only (co_task_lines_at_detail).
//
// Serial ports: one more listener task, when the port table holds a listen
// port, keeps one "A" task (argument 2 the port's name) on each listen
// port: it sets the port's listen word to 2 before the start (the task sets
// 3), and a port given back (1, then "RBL New Task#7") gets its next task.
#pragma once
#include <stdint.h>

#include "mora/co/task.h"

// The answer of a start whose listener cannot listen.
inline constexpr uint16_t RX_RC_NO_LISTENER = 1;

extern "C" {
// 0 when the request-exchange libraries are loaded and the listeners
// started; any other answer ends the scheduler. The libraries are the
// connection server kvxrbas and, when a PROTOCOL entry is TCP/IP, NetBIOS
// or IPX/SPX, the protocol module kvxrbtcp; one that cannot be loaded is
// logged (KVXRX106E) and its load's code is the answer.
uint16_t rx_load_init_dlls(CO_CTX ctx);
}

// The connections of the listening tasks that have not logged on yet: how
// many may hold a task at once.
//
// A connection that has not sent a byte waits in the protocol module's pool
// and holds no task (kvxrbtcp.h); one that has is a task with a slot of the
// installation's task array until its session ends, and the array has room
// for the logged-on sessions (MAX USER INTERFACES + MAX CONNECTIONS) and 127
// more for the server's own tasks. At most kUnprovenCap connections of a
// process hold a task without having logged on: a connection taken while
// that many do closes the one that has waited longest (its session sees
// the peer's end), so that clients that send a byte and then nothing cannot
// take the slots of real sessions, and a client that logs on at once is
// served even while others hold theirs.
//
// Those that end without a logon are not logged one by one: they count in
// the protocol module's one line a minute (KVXRX147I, rxs_note_unlogged_end).
//
// Lock: one mutex of the process around the list. A socket is shut down
// only while its connection is on the list, and its task takes it off
// before it closes the socket: a descriptor number used again is never
// touched.
#pragma once
#include <cstddef>

#include "mora/co/task.h"

namespace rbas {

inline constexpr size_t kUnprovenCap = 32;

// The connection of a listening task, from its accept to the end of its
// session: on the list until it logs on.
class UnprovenConnection {
 public:
  UnprovenConnection(CO_CTX ctx, int socket);
  ~UnprovenConnection();
  UnprovenConnection(const UnprovenConnection&) = delete;
  UnprovenConnection& operator=(const UnprovenConnection&) = delete;

 private:
  CO_CTX ctx_;
};

// The session of the calling task has logged on (its 'ON' was answered
// with 0): its connection leaves the list. Nothing for a task that has no
// connection on it.
void unproven_logged_on(CO_CTX ctx);

// Whether the calling task's connection is on the list (it has not logged
// on, and its end is counted in the summary line).
bool unproven_listed(CO_CTX ctx);

}  // namespace rbas

// The request executor of the administration GUI, as a library: the
// handling of one handed-off block and the serving of every GUI shared area
// of the installation (kvxgiexec is its program; the tests' executor adds
// its controls through GiexecControls).
//
// One block: the block at 864 goes through `rb` and its answer goes back in
// place, at the same length; an answered 'ON' is stored at 300 with its
// password fields blanked, with a new session selector at 33631 and 0 at
// 296; the passwords an 'ON' and the first accepted 'PW' proved stay in the
// session's own memory, never in the area. A length field outside 28 to
// 32767 is answered RB_RC_SHORT_BLOCK in place, nothing else read.
//
// A lost session: an answer with a transport code (0x3001, 0x3005, 0x3091,
// 0x701B) sets 296 to 1. The GUI then starts the session again with an 'ON'
// built from its start data, whose password is blank (the area's) or the
// server's marker (the first process's own copy of the answer): such an
// 'ON' of the same user while 296 is 1 gets the passwords of the 'ON' that
// started the session, and once the server answers it the
// executor proves the new session with the 'PW' it kept; the answer goes
// back with its password fields blanked.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "mora/co/task.h"
#include "ui/framework/gi_area.h"

// One area's session as the executor keeps it.
struct GiexecSession {
  std::vector<uint8_t> start_block;     // the 'ON' as the GUI sent it
  std::vector<uint8_t> password_block;  // the first 'PW' that the server accepted
  std::array<uint8_t, 8> handle{};      // session and connection handle of the answered 'ON'
  uint8_t selector = 0;
};

using GiexecRb = uint16_t (*)(CO_CTX ctx, void* block);

void giexec_serve_block(CO_CTX ctx, gi_shared_area* area, GiexecSession& session, GiexecRb rb);

// The session is lost: 296 = 1 and the block in the buffer answered with
// `rc`, a transport code, at its own length.
void giexec_lose_session(gi_shared_area* area, uint16_t rc);

// The area name of a shared-memory label "QLonm:GIxxxxxxxx", or empty.
std::string giexec_area_of_label(const char* label);

// What a program built on the executor adds to its serving of an area. Every
// call runs on the area's own thread with the area's task; `n_block` counts
// the area's blocks from 1.
class GiexecControls {
 public:
  virtual ~GiexecControls() = default;
  // The area `name` is attached (its events open, 34740 set), before any
  // block.
  virtual void attached(CO_CTX, gi_shared_area*, const std::string& /*name*/) {}
  // Before the block is served: false when the control answered it itself.
  virtual bool before_block(CO_CTX, gi_shared_area*, GiexecSession&, int /*n_block*/) { return true; }
  // The answer is in place; the waiting side is told after this returns.
  virtual void answered(CO_CTX, gi_shared_area*, GiexecSession&, int /*n_block*/) {}
  // The area is let go (its run is over, or the executor ends).
  virtual void detaching(CO_CTX, gi_shared_area*) {}
};

// The executor's main loop: serves every area of the installation, each in
// a thread with a task of its own (the server keeps one session per task),
// until SIGTERM; then sets quit_all (298) in every area it serves, waits
// (at most ten seconds) for the tasks their sessions started to end, and
// returns 0 (1 when the signal cannot be taken).
uint16_t giexec_run(CO_CTX ctx, GiexecControls& controls);

// The start of the message log viewer qlongilg: its resources ("KVXVUMNL",
// then the utility library's "KVXVUNLS"), the product window, a hidden
// anchor frame (1000) for the start's boxes, the one server connection,
// the logon, then the message log window until it is closed, and 'OF' at
// the end. Exactly five arguments (six words with the program's) are the
// start arguments of the window (swmlwnd.h); any other count is ignored.
// A window that cannot be built shows its exception over the anchor:
// Retry builds it again, any other reply ends the program.
//
// Exit code 0 in every case.
#pragma once
#include <functional>

class SwServerConnection;

// What a test build adds: `connected` sees the connection as soon as it
// is made (before the logon), `ending` as the program ends.
struct MsgLogStartHooks {
  std::function<void(SwServerConnection&)> connected;
  std::function<void(SwServerConnection&)> ending;
};

int msglog_program(int argc, char** argv, const MsgLogStartHooks& hooks = {});

// The start of the software-preparation program qlongipr: its resources,
// the refusal on the platforms it has no interface for (codes 1 and 2 of
// SwCheckWinVersion::getWinPlatform: a three-line box, nothing more), the
// product window unless the first argument is "NOLOGO" (exactly), a hidden
// owner frame (1000) for the start's boxes, the one server connection, the
// logon, then the profile list window (15000) until it is closed, and 'OF'
// at the end. A window that cannot be built shows its exception in a box
// over the hidden frame: Retry builds it again, Cancel ends the program.
//
// Exit code 0; 1 when the user gave up on a window that could not be
// built.
#pragma once
#include <functional>

class SwObjProfile;
class SwServerConnection;

// What a test build of the program adds: `connected` sees the connection
// as soon as it is made (before the logon), `building` runs before each
// attempt to build the profile list window (a class-library exception it
// throws fails that attempt as the window's own would), `built` sees the
// window before it is set up, `ending` as the program ends, still
// connected or not.
struct SwpStartHooks {
  std::function<void(SwServerConnection&)> connected;
  std::function<void()> building;
  std::function<void(SwObjProfile&)> built;
  std::function<void(SwServerConnection&)> ending;
};

int swp_program(int argc, char** argv, const SwpStartHooks& hooks = {});

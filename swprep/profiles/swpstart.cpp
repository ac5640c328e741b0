// The start of qlongipr (swpstart.h).
#include "swprep/profiles/swpstart.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "guiutil/swplogon.h"
#include "guiutil/swsrvcon.h"
#include "outside/kvxvuut1/kvxvuut1.h"
#include "platform/corbel/app.h"
#include "platform/corbel/iclass.h"
#include "swprep/profiles/swobjprf.h"

namespace {

using corbel::Application;

// The program's start runs as one straight sequence in swp_program, which owns the connection and
// the hidden frame and lends both to run_list_window. That function builds the list window over
// the connection, uses the frame as the owner of its error box, and reports whether the window
// ever ran. The exit code is worked out from that report and the logon result. The hooks are
// optional and run in place, on the same connection and window.
constexpr uint16_t kOwnerFrame = 1000;
constexpr uint16_t kListWindow = 15000;
constexpr const char* kNoInterface =
    "The graphical interface for this function is not yet available.\nIt will be added at a later date.\n"
    "For now, use the command line interface.";

void call(const std::function<void(SwServerConnection&)>& hook, SwServerConnection& connection) {
  if (hook) hook(connection);
}

// The profile list window run until it is closed; false when the user
// gave up on a window that could not be built.
bool run_list_window(SwServerConnection& connection, std::unique_ptr<corbel::IFrameWindow>& hidden,
                     const SwpStartHooks& hooks) {
  for (;;) {
    std::unique_ptr<SwObjProfile> window;
    try {
      if (hooks.building) hooks.building();
      window = std::make_unique<SwObjProfile>(kListWindow, connection);
      if (hooks.built) hooks.built(*window);
      window->initializePart();
    } catch (const corbel::IException& e) {
      const corbel::BoxReply reply =
          corbel::IMessageBox(hidden.get()).show(e.text(), corbel::BoxButtons::retryCancel, corbel::BoxIcon::error);
      // The next pass constructs a new window, so nothing of the half-built one is reused.
      if (reply == corbel::BoxReply::retry) continue;
      return false;
    }
    window->setFocus();
    // The frame is kept until here because a failed build needs it as the box's owner; no further
    // attempt follows.
    hidden.reset();
    // The program's loop until the window closes (a modal show would keep
    // the catalog browser beside it from its user).
    window->showModeless();
    while (window->isVisible()) Application::current().waitForEvents();
    return true;
  }
}

}  // namespace

int swp_program(int argc, char** argv, const SwpStartHooks& hooks) {
  Application app(argc, argv, "qlongipr");
  try {
    corbel::IResourceLibrary("KVXVUNLS").addToApplication();
  } catch (const corbel::IException& e) {
    // A failed load is only reported on stderr, and the start goes on.
    std::fprintf(stderr, "qlongipr: %s\n", e.text().c_str());
  }
  const int platform = SwCheckWinVersion::getWinPlatform();
  if (platform == 1 || platform == 2) {
    corbel::IFrameWindow owner(kOwnerFrame);
    corbel::IMessageBox(&owner).show(kNoInterface, corbel::BoxButtons::ok, corbel::BoxIcon::information);
    // This return comes before the connection exists, so no hook runs on these platforms.
    return 0;
  }
  if (argc < 2 || std::strcmp(argv[1], "NOLOGO") != 0) SwpProdInfoWnd(nullptr, nullptr).showModally();
  auto hidden = std::make_unique<corbel::IFrameWindow>(kOwnerFrame);
  SwServerConnection connection;
  call(hooks.connected, connection);
  int loggedOn = 0;
  {
    SwpLogonWnd logon(nullptr, nullptr, connection, SwObjProfile::kHelpLibraries);
    loggedOn = logon.showModally();
  }
  const bool ran = loggedOn == SwpLogonWnd::kLoggedOn && run_list_window(connection, hidden, hooks);
  if (connection.isConnected()) connection.disconnect();
  call(hooks.ending, connection);
  // The condition groups as (not logged on || ran) ? 0 : 1, so a logon given up also ends with 0.
  return loggedOn != SwpLogonWnd::kLoggedOn || ran ? 0 : 1;
}

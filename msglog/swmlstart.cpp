// The start of qlongilg (swmlstart.h).
#include "msglog/swmlstart.h"

#include <cstdio>
#include <memory>
#include <optional>

#include "guiutil/swplogon.h"
#include "guiutil/swsrvcon.h"
#include "mora/co/trace.h"
#include "msglog/swmlwnd.h"
#include "outside/kvxvuut1/kvxvuut1.h"
#include "platform/corbel/app.h"
#include "platform/corbel/iclass.h"

#define ML_TRC(level, ...) co_trc2(sw_task_context, (level), TRC_GI, "main", __VA_ARGS__)

namespace {

constexpr uint16_t kAnchorFrame = 1000;
constexpr const char* kHelpLibraries = "QLONGILG.HLP KVXMSG.HLP";

// The hooks are empty by default, and calling an empty std::function throws
// std::bad_function_call.
void call(const std::function<void(SwServerConnection&)>& hook, SwServerConnection& connection) {
  if (hook) hook(connection);
}

// A library that fails to load is reported on stderr and the start goes on without it. The
// Application must exist already, since the library is added to it.
void load_library(const char* name) {
  try {
    corbel::IResourceLibrary(name).addToApplication();
  } catch (const corbel::IException& e) {
    std::fprintf(stderr, "qlongilg: %s\n", e.text().c_str());
  }
}

// The window built, shown until it is closed and gone; false when the
// user gave up on a window that could not be built.
bool run_window(SwServerConnection& connection, const std::optional<MsgLogStartArgs>& args,
                std::unique_ptr<corbel::IFrameWindow>& anchor) {
  const std::string title = corbel::Application::current().string(SwMsgLogWindow::kTitle);
  for (;;) {
    // Declared inside the loop, so each attempt starts with no window; a constructor that throws
    // leaves the pointer empty.
    std::unique_ptr<SwMsgLogWindow> window;
    try {
      window = std::make_unique<SwMsgLogWindow>(connection, args, SwMsgLogWindow::kFrameId, nullptr,
                                                SwBaseWindow::defaultFramingSpec(), title);
    } catch (const corbel::IException& e) {
      // The box needs the anchor as its owner, which is why the anchor is released only after a
      // window has been built.
      const corbel::BoxReply reply =
          corbel::IMessageBox(anchor.get()).show(e.text(), corbel::BoxButtons::retryCancel, corbel::BoxIcon::error);
      if (reply == corbel::BoxReply::retry) continue;
      return false;
    }
    anchor.reset();
    // The connection's boxes belong to the log window while it is open.
    connection.setOwner(window.get());
    // The window can already be closed by the time its constructor returns; it is then not shown,
    // but the owner is still taken back below.
    if (!window->closedInQuery()) window->showModally();
    // Must come before the return destroys the window: the connection outlives it and is still
    // used for the disconnect.
    connection.setOwner(nullptr);
    return true;
  }
}

}  // namespace

int msglog_program(int argc, char** argv, const MsgLogStartHooks& hooks) {
  corbel::Application app(argc, argv, "qlongilg");
  load_library("KVXVUMNL");
  load_library("KVXVUNLS");
  SwpProdInfoWnd(nullptr, nullptr, 1).showModally();
  auto anchor = std::make_unique<corbel::IFrameWindow>(kAnchorFrame);
  SwServerConnection connection;
  call(hooks.connected, connection);
  co_trc2(sw_task_context, 0, TRC_INOUT, "main", "entry");
  ML_TRC(3, "Argument count is %d", argc);
  for (int i = 0; i < argc; ++i) ML_TRC(3, "Argv[%d] = '%s'", i, argv[i]);
  std::optional<MsgLogStartArgs> args;
  // argc counts the program's own name, so 6 means five arguments.
  if (argc == 6) {
    ML_TRC(3, "Passing on seq no and date info");
    args = MsgLogStartArgs{argv[1], argv[2], argv[3], argv[4], argv[5]};
  }
  int loggedOn = 0;
  {
    // The inner block destroys the logon window before the log window is built.
    SwpLogonWnd logon(nullptr, nullptr, connection, kHelpLibraries);
    loggedOn = logon.showModally();
  }
  if (loggedOn == SwpLogonWnd::kLoggedOn) {
    co_trc2(sw_task_context, 4, TRC_GI, "main", "started api successfully - starting app");
    // The result is not needed: closing the window and giving up both lead to the same disconnect
    // and exit code.
    run_window(connection, args, anchor);
    ML_TRC(3, "Disconnecting from server...");
  }
  // Outside the logon test, so a connection left open by a logon that did not succeed is closed
  // too.
  if (connection.isConnected()) connection.disconnect();
  call(hooks.ending, connection);
  return 0;
}

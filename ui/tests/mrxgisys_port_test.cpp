// The menus of the transmission queues windows as a user meets them:
// kvxuitest's listwnd scene (no server: the list stays empty) driven
// through the UI test port, one PNG and dump per case. The items a user's
// rights, a session without a server and an asynchronous line leave, and
// the column widths of each kind.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ui/tests/help_port.h"

namespace {

using kvxtest::HelpPort;
using kvxtest::Json;

constexpr int kQueueList = 4000;

class QueuesMenuPort : public HelpPort {
 protected:
  void open(std::vector<std::string> args) {
    args.insert(args.begin(), "listwnd");
    start(args);
    for (int i = 0; i < 500 && !shown(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(shown()) << "the window never showed";
  }
  bool shown() {
    for (const std::string& l : journal())
      if (l.rfind("shown ", 0) == 0) return true;
    return false;
  }
  static bool present(const Json& items, int id) {
    for (const Json& i : items.items()) {
      if (i["id"].asInt() == id) return true;
      if (!i["items"].isNull() && present(i["items"], id)) return true;
    }
    return false;
  }
};

TEST_F(QueuesMenuPort, TheItemsLeftAreThoseTheRightsTheSessionAndTheLineAllow) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::vector<int> present, absent;
  };
  // 6710 Network, 6730 Status, 6200 Selected, 6201 Open, 6223 Hold, 6224
  // Release, 6225 Purge, 6301/6302 (de)select all, 6303 Include, 6306
  // Refresh, 6309 Refresh now.
  const std::vector<Case> cases{
      {"local, every queue right", {"window=LQU", "rights=c000"},
       {6200, 6201, 6223, 6224, 6225, 6301, 6302, 6303, 6306, 6309}, {6710, 6730}},
      {"remote, every queue right", {"window=RQU", "rights=c000"},
       {6710, 6730, 6200, 6201, 6223, 6224, 6225, 6303, 6306, 6309}, {}},
      {"remote, may only look", {"window=RQU", "rights=4000"}, {6710, 6730, 6200, 6201}, {6223, 6224, 6225}},
      {"remote, no queue right", {"window=RQU", "rights=0"}, {6301, 6309}, {6710, 6730, 6200, 6201, 6223, 6225}},
      {"remote, without a server", {"window=RQU", "rights=c000", "disconnected=1"}, {6200, 6201, 6225, 6309},
       {6710, 6730, 6223, 6224, 6301, 6302, 6303, 6306}},
      {"remote, asynchronous line", {"window=RQU", "rights=c000", "async=1"}, {6303, 6309}, {6306}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gui_.end();
    open(c.args);
    if (HasFatalFailure()) return;
    const Json dump = step(c.name);
    const Json& menu = top(dump)["menu"];
    for (int id : c.present) EXPECT_TRUE(present(menu, id)) << id;
    for (int id : c.absent) EXPECT_FALSE(present(menu, id)) << id;
    EXPECT_EQ(top(dump)["controls"].withId(kQueueList)["rows"].size(), 0u);
  }
}

// General help of each window kind shows its own panel.
TEST_F(QueuesMenuPort, EachWindowsHelpShowsItsOwnPanel) {
  struct Case {
    std::vector<std::string> args;
    std::string act;
    std::string heading;
  };
  const std::vector<Case> cases{
      {{"listwnd", "window=LQU", "rights=c000"}, "menu 1000 6502", "Local Queues"},
      {{"listwnd", "window=RQU", "rights=c000"}, "menu 1000 6502", "Remote Queues"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.heading);
    gui_.end();
    start(c.args);
    const int frame = std::stoi(c.act.substr(c.act.find(' ') + 1));
    auto up = [&](int id) {
      const Json dump = gui_.dump();
      for (const Json& w : dump["windows"].items())
        if (w["id"].asInt() == id && w["visible"].asBool()) return true;
      return false;
    };
    ASSERT_TRUE(kvxtest::gui_wait([&] { return up(frame); }, 30));
    ASSERT_TRUE(gui_.act(c.act));
    ASSERT_TRUE(kvxtest::gui_wait([&] { return up(32767); }, 30));
    const Json dump = step("help-" + c.heading);
    EXPECT_EQ(dump["windows"].withId(32767)["controls"].withId(1)["text"].asString(), c.heading);
  }
}

}  // namespace

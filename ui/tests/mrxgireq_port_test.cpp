// The request window's menu as the rights and the line prune it:
// kvxuitest's listwnd scene of the REQ window, without a server, driven
// through the UI test port.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "ui/tests/help_port.h"

namespace {

using kvxtest::Json;

constexpr int kDelete = 6208, kReschedule = 6890, kErase = 6887, kRefresh = 6306, kRefreshOn = 6307,
              kRefreshOff = 6308, kRefreshNow = 6309, kHold = 6888;

class RequestWindowPort : public kvxtest::HelpPort {
 protected:
  // The window of a fresh scene, once shown.
  Json open(std::vector<std::string> args) {
    gui_.end();
    args.insert(args.begin(), {"listwnd", "window=REQ"});
    start(args);
    Json dump;
    EXPECT_TRUE(kvxtest::gui_wait([&] { return top(dump = gui_.dump())["visible"].asBool(); }, 10));
    return dump;
  }
};

TEST_F(RequestWindowPort, TheRightsAndAnAsynchronousLineTakeTheirItemsAway) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::set<int> absent, present;
  };
  const Case cases[] = {
      {"no right", {"rights=0"}, {kErase, kReschedule}, {kDelete, kHold, kRefresh, kRefreshNow}},
      {"rights 12 and 21", {"rights=201000"}, {kDelete, kReschedule}, {kErase}},
      {"the install right", {"rights=10"}, {kErase}, {kReschedule, kDelete}},
      {"an asynchronous line", {"rights=0", "async=1"}, {kRefresh, kRefreshOn, kRefreshOff}, {kRefreshNow}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Json dump = open(c.args);
    const Json& menu = top(dump)["menu"];
    for (int id : c.absent) EXPECT_EQ(kvxtest::menu_item(menu, id), nullptr) << id;
    for (int id : c.present) EXPECT_NE(kvxtest::menu_item(menu, id), nullptr) << id;
  }
}

}  // namespace

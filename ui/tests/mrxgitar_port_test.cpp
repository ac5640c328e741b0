// The targets window as kvxuitest's listwnd scene shows it (no server: its
// list stays empty), driven through the UI test port with a PNG and a dump
// of each step: menu 6002 pruned by the session rights, and the items of an
// empty selection as a menu opens.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ui/tests/help_port.h"

namespace {

using kvxtest::HelpPort;
using kvxtest::Json;

// The ids of the menu's items, popups included, with their enabled state.
void walk(const Json& items, std::vector<std::pair<int, bool>>& out) {
  for (const Json& i : items.items()) {
    if (i["id"].asInt() != 0) out.emplace_back(static_cast<int>(i["id"].asInt()), i["enabled"].asBool());
    if (!i["items"].isNull()) walk(i["items"], out);
  }
}

class TargetsWindowPort : public HelpPort {
 protected:
  void open(const std::string& rights) {
    start({"listwnd", "window=TAR", "rights=" + rights});
    // Bounded wait for the scene's line that the window is shown.
    for (int i = 0; i < 500 && !shown(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(shown()) << "the window never showed";
  }
  bool shown() const {
    for (const std::string& l : journal())
      if (l.rfind("shown ", 0) == 0) return true;
    return false;
  }
  std::vector<std::pair<int, bool>> menu(const Json& dump) {
    std::vector<std::pair<int, bool>> out;
    walk(top(dump)["menu"], out);
    return out;
  }
  std::set<int> present(const Json& dump) {
    std::set<int> ids;
    for (const auto& [id, on] : menu(dump)) ids.insert(id);
    return ids;
  }
  bool enabled(const Json& dump, int item) {
    for (const auto& [id, on] : menu(dump))
      if (id == item) return on;
    ADD_FAILURE() << "no item " << item;
    return false;
  }
};

TEST_F(TargetsWindowPort, TheMenuIsPrunedOnceByTheSessionRights) {
  struct Case {
    const char* what;
    const char* rights;
    std::vector<int> kept;
    std::vector<int> gone;
  };
  // 0x02 modify, 0x01 view, 0x80 activate, 0x1000 system view, 0x10000 a
  // base server, 0x100000 remote administration.
  const std::vector<Case> cases{
      {"every right", "ffffff", {6600, 6602, 6170, 6228, 6229, 6202, 6861, 6232, 6218, 6220, 6234, 6208, 6899, 6704,
                                 6702, 6703, 6303, 6309},
       {6231}},
      {"view only: the Open submenu and Status", "1", {6228, 6229, 6861, 6232, 6303},
       {6231, 6600, 6202, 6218, 6220, 6208, 6899, 6704}},
      {"no right of a user: Open... alone, no Status", "0", {6231, 6303, 6309}, {6228, 6229, 6861, 6232, 6218}},
      {"activate alone opens the submenu", "80", {6228, 6229, 6218}, {6231, 6232, 6600}},
      {"a base server without remote administration", "10002", {6600, 6208, 6899}, {6220, 6234, 6702, 6703, 6704, 6303}},
      {"a base server with remote administration", "110002", {6220, 6234, 6704, 6303}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gui_.end();
    open(c.rights);
    const Json dump = step(std::string("rights-") + c.rights);
    const std::set<int> ids = present(dump);
    for (int id : c.kept) EXPECT_EQ(ids.count(id), 1u) << id << " is gone";
    for (int id : c.gone) EXPECT_EQ(ids.count(id), 0u) << id << " is still there";
  }
}

TEST_F(TargetsWindowPort, WithNothingSelectedOnlyTheItemsThatNeedNoRowAreEnabled) {
  open("ffffff");
  // Opening the Selected menu, on the way to Delete, runs the window's menu
  // check; Delete itself is disabled, so the click does nothing.
  ASSERT_TRUE(gui_.act("menu 1000 6208"));
  const Json dump = step("selected-menu");
  EXPECT_TRUE(enabled(dump, 6234)) << "Dynamic Group needs no selection";
  // (The Trace popup itself the layer cannot disable: its two items are.)
  for (int id : {6220, 6899, 6208, 6232, 6228, 6202, 6702, 6703, 6218, 6950})
    EXPECT_FALSE(enabled(dump, id)) << id;
}

}  // namespace

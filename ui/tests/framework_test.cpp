// The window framework in-process, offscreen: resource texts and value
// types, the registry's growth and shrink, message box types, the window
// menu fitted over list-window kinds and rights words (read back from the
// menu bar), and the shared result cell of events.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <sstream>

#include "mora/co/tests/co_testenv.h"
#include "platform/corbel/app.h"
#include "platform/corbel/uiport.h"
#include "tests/support/ui_json.h"
#include "ui/tests/ui_gui.h"
#include "ui/framework/mrxcvapp.h"
#include "ui/framework/mrxcvwnd.h"

using mrxcv::Range;
using mrxcv::ResString;

// The program's parts of the App: these tests run no loop.
void App::Start(const int, const char**) {}
void App::Idle(int) {}

namespace {

using ui_test::gui;

class UiFramework : public ::testing::Test {
 protected:
  // gui() is called before each test for its effect. The object it returns is also what leads
  // traced() to the install directory.
  void SetUp() override { gui(); }
  // Reads the file afresh on every call, so the text includes what the calls just before it have
  // traced.
  static std::string traced() { return co_test::read_file(gui().install.dir() / "kvxtrc1"); }
};

// Both ways to the text, Addr() and the conversion to const char*, must agree, while Len() is
// checked apart because it counts characters and not bytes.
TEST_F(UiFramework, ResourceTextsAreCutByCharactersAndEmptyMarksGiveNothing) {
  struct Case {
    unsigned id;
    // Zero sets no limit: string 2 with 0 comes back whole with its 12 characters, while 6 cuts it
    // to "Delete".
    unsigned max;
    std::string text;
    // The length in characters: "Größ" counts 4 although it takes six bytes, so a length taken
    // with strlen would not match here.
    unsigned chars;
  };
  const std::vector<Case> cases{
      {1, 0, "", 0},
      {1, 5, "", 0},
      {2, 6, "Delete", 6},
      {2, 0, "Delete &file", 12},
      {2, 40, "Delete &file", 12},
      {4, 5, "exact", 5},
      // Characters of two bytes are never split.
      {3, 3, "Grö", 3},
      {3, 4, "Größ", 4},
      {3, 0, "Größe über", 10},
      // A number the resources lack.
      {999, 0, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("string " + std::to_string(c.id) + " max " + std::to_string(c.max));
    const ResString s(ResID(c.id), c.max);
    EXPECT_EQ(std::string(s.Addr()), c.text);
    EXPECT_EQ(std::string(static_cast<const char*>(s)), c.text);
    EXPECT_EQ(s.Len(), c.chars);
  }
  // These searches have to follow the loop, since its cases write the lines. Of the lengths in the
  // table only the 4 of "Größ" starts with that digit, so no other row's length could satisfy the
  // last search.
  EXPECT_NE(traced().find("no string 999 in the resources"), std::string::npos);
  EXPECT_NE(traced().find("ResString::Len"), std::string::npos);
  EXPECT_NE(traced().find("return data = 4"), std::string::npos);
}

// The types neither sort nor clamp. A range whose minimum 10 exceeds its maximum 5, a selection
// that ends before it starts and a negative height all come back as they were given.
TEST_F(UiFramework, ValueTypesKeepTheirValuesAsGiven) {
  const Oblong o(0, 0, 200, 100);
  EXPECT_EQ((std::vector<int32_t>{o.Left(), o.Bottom(), o.Right(), o.Top()}), (std::vector<int32_t>{0, 0, 200, 100}));
  const Range r(10, 5);
  EXPECT_EQ(r.Min(), 10);
  EXPECT_EQ(r.Max(), 5);
  const Selection s(7, 3);
  EXPECT_EQ(s.Start(), 7);
  EXPECT_EQ(s.End(), 3);
  const Point p(-4, 9);
  const Point copy = p;
  EXPECT_EQ(copy.X(), -4);
  EXPECT_EQ(copy.Y(), 9);
  EXPECT_EQ(Dimension(3, -2).Height(), -2);
  EXPECT_EQ(static_cast<unsigned>(Icon(ResID(50)).Id()), 50u);
  EXPECT_EQ(Pointer(5).Kind(), 5);
}

// Growth and shrinking use different thresholds. The 101st entry raises the room from 100 to 150,
// but going back to 150 needs the count to fall to 100, not 150. Room is given up once a hundred
// places are free: 250 stays at 151 entries and becomes 200 at 150.
TEST_F(UiFramework, RegistryGrowsAndShrinksInStepsOfFiftyNeverBelowAHundred) {
  App app;
  // Only the addresses matter, as distinct keys. The vector must not be resized while they are
  // registered, since that could move its elements.
  std::vector<int> keys(220);
  EXPECT_EQ(app.Capacity(), 100u);
  // Registering: the room after the nth entry.
  const std::vector<std::pair<int, uint32_t>> growth{{100, 100}, {101, 150}, {150, 150}, {151, 200}, {201, 250}};
  // Shared by both loops: growth leaves it at 201, and the shrink loop counts down from there.
  int n = 0;
  for (const auto& [upto, room] : growth) {
    for (; n < upto; ++n) EXPECT_EQ(app._register(&keys[n], &keys[n], 3), 1);
    EXPECT_EQ(app.Capacity(), room) << upto << " entries";
  }
  // Deregistering from the last: the room once `count` entries remain.
  const std::vector<std::pair<int, uint32_t>> shrink{{151, 250}, {150, 200}, {101, 200}, {100, 150},
                                                     {51, 150},  {50, 100},  {0, 100}};
  for (const auto& [count, room] : shrink) {
    // n is the number of entries still registered, so the newest one has the key at n - 1.
    for (; n > count; --n) app._deregister(&keys[n - 1]);
    EXPECT_EQ(app.Count(), static_cast<uint32_t>(count));
    EXPECT_EQ(app.Capacity(), room) << count << " entries";
  }
}

// Two objects under one key form a queue: lookup gives the one registered first, and each
// deregistration removes just that one, which brings the next into view. An unrelated entry placed
// between them must survive all of it.
TEST_F(UiFramework, RegistryFindsTheOlderOfTwoEntriesAndForgetsADeregisteredKey) {
  App app;
  int key = 0, first = 0, second = 0, other = 0;
  app._register(&first, &key, 4);
  app._register(&other, &other, 10);
  app._register(&second, &key, 9);
  ASSERT_NE(app._va2cv(&key), nullptr);
  EXPECT_EQ(app._va2cv(&key)->frameworkObject, &first);
  EXPECT_EQ(app._va2cv(&key)->type, 4);
  app._deregister(&key);
  ASSERT_NE(app._va2cv(&key), nullptr);
  EXPECT_EQ(app._va2cv(&key)->frameworkObject, &second);
  app._deregister(&key);
  EXPECT_EQ(app._va2cv(&key), nullptr);
  // Removing an absent key must leave the count alone; the 1 checked next is the entry of `other`.
  app._deregister(&key);  // nothing left to remove
  EXPECT_EQ(app.Count(), 1u);
  EXPECT_EQ(app._va2cv(&other)->type, 10);
  EXPECT_EQ(app.Handle(0), nullptr);
  EXPECT_EQ(app.Handle(5), nullptr);
}

TEST_F(UiFramework, MessageBoxTypesOutsideTheTablesBecomeInformationWithOk) {
  // The first six of each eight numbers from 8 to 39 are kept. So 13 stays 13, while 14 and 15
  // become 8, as do 0 to 7 and everything tried from 38 up.
  const std::set<int> kept{8, 9, 10, 11, 12, 13, 16, 17, 18, 19, 20, 21, 24, 25, 26, 27, 28, 29, 32, 33, 34, 35, 36, 37};
  for (int type = 0; type <= 47; ++type)
    EXPECT_EQ(MessBox::_validType(type), kept.count(type) != 0 ? type : 8) << "type " << type;
}

// Results set on a copy, and on a copy of that, land in `made`.
template <class E>
void expect_copies_write_back(const E& made) {
  // A new event starts with result 1, so the 0 and the 7 read later can only have come through the
  // copies.
  EXPECT_EQ(made.Result(), 1);
  E copy(made);
  E copy_of_copy(copy);
  copy_of_copy._setResult(0);
  EXPECT_EQ(made.Result(), 0);
  copy._setResult(7);
  EXPECT_EQ(made.Result(), 7);
}

TEST_F(UiFramework, EventCopiesWriteTheResultOfTheEventFirstMade) {
  corbel::Event raw(corbel::EventKind::command, corbel::kMsgCommand, 201, 0, nullptr);
  expect_copies_write_back(Event(&raw));
  // A move is no Event, and shares its result the same way.
  expect_copies_write_back(MoveEvt(Point(3, 4)));

  DiscardDblClkHandler discard;
  corbel::Event click(corbel::EventKind::mouse, corbel::kMsgClick, 0, 0, nullptr);
  // Cleared first, so that the 1 read after the dispatch is shown to be the handler's doing.
  click.setResult(0);
  EXPECT_TRUE(discard.dispatchHandlerEvent(click));
  EXPECT_EQ(click.result(), 1);
  corbel::Event press(corbel::EventKind::mouse, corbel::kMsgButtonDown, 0, 0, nullptr);
  EXPECT_FALSE(discard.dispatchHandlerEvent(press));
}

// The ids of the window menu's items other than dividers, Help and Close
// all, as the menu bar holds them; the queues submenu's two items go or
// stay with it.
std::string window_menu_items() {
  std::string error;
  const kvxtest::Json dump = kvxtest::Json::parse(corbel::uiport_dump(), &error);
  EXPECT_TRUE(error.empty()) << error;
  for (const kvxtest::Json& w : dump["windows"].items()) {
    // A frame may carry the same id and have no menu bar; it is passed over and the search goes
    // on.
    if (w["id"].asInt() != 1000 || w["menu"].isNull()) continue;
    // The set sorts the ids, so the string compared is ascending whatever order the menu has.
    std::set<int64_t> ids;
    for (const kvxtest::Json& item : w["menu"].withId(6400)["items"].items()) {
      const int64_t id = item["id"].asInt();
      if (id == 0 || id == 6501 || id == 6405) continue;
      if (id == 6403) {
        EXPECT_EQ(item["items"].size(), 2u) << "the queues submenu keeps Local and Remote";
      }
      ids.insert(id);
    }
    std::string out;
    for (int64_t id : ids) out += (out.empty() ? "" : " ") + std::to_string(id);
    return out;
  }
  // Differs from the empty string, which would mean a menu bar was found but none of the counted
  // items remained.
  return "no menu";
}

TEST_F(UiFramework, WindowMenuFitsTheListWindowAndTheUsersRights) {
  // With all rights, kinds 1 and 8 keep the same five items and each other kind lacks one of them:
  // 0 lacks 6409, 2 lacks 6402, 3 lacks 6404, 4 lacks 6401 and 5 lacks 6407.
  const LISTWND_TYPE kinds[] = {0, 1, 2, 3, 4, 5, 8};
  struct Row {
    uint32_t rights;
    // Matched to kinds by position, not by value: kind 8 is read at index 6. A kind added above
    // needs an entry in every row.
    std::vector<std::string> remaining;  // for each kind above
  };
  // All bits, the queue rights, the queue rights with local queues only, no
  // rights, the targets bit alone, then each bit of the requests mask.
  const std::vector<Row> rows{
      {0xFFFFFFFF, {"6401 6402 6404 6407", "6401 6402 6404 6407 6409", "6401 6404 6407 6409", "6401 6402 6407 6409", "6402 6404 6407 6409", "6401 6402 6404 6409", "6401 6402 6404 6407 6409"}},
      {0xC000, {"6401 6404 6410", "6401 6404 6409", "6401 6403 6404", "6401 6403", "6403 6404", "6401 6403 6404", "6401 6403 6404"}},
      {0x4C000, {"6401 6404", "6401 6404 6409", "6401 6404 6409", "6401 6409", "6404 6409", "6401 6404 6409", "6401 6404 6409"}},
      {0x0, {"6401 6404", "6401 6404", "6401 6404", "6401", "6404", "6401 6404", "6401 6404"}},
      {0x400000, {"6401 6402 6404", "6401 6402 6404", "6401 6404", "6401 6402", "6402 6404", "6401 6402 6404", "6401 6402 6404"}},
      {0x2, {"6401 6402 6404 6407", "6401 6402 6404 6407", "6401 6404 6407", "6401 6402 6407", "6402 6404 6407", "6401 6402 6404", "6401 6402 6404 6407"}},
      {0x10, {"6401 6404 6407", "6401 6404 6407", "6401 6404 6407", "6401 6407", "6404 6407", "6401 6404", "6401 6404 6407"}},
      {0x20, {"6401 6404 6407", "6401 6404 6407", "6401 6404 6407", "6401 6407", "6404 6407", "6401 6404", "6401 6404 6407"}},
      {0x40, {"6401 6404 6407", "6401 6404 6407", "6401 6404 6407", "6401 6407", "6404 6407", "6401 6404", "6401 6404 6407"}},
      {0x80, {"6401 6404 6407", "6401 6404 6407", "6401 6404 6407", "6401 6407", "6404 6407", "6401 6404", "6401 6404 6407"}},
      {0x100, {"6401 6402 6404 6407", "6401 6402 6404 6407", "6401 6404 6407", "6401 6402 6407", "6402 6404 6407", "6401 6402 6404", "6401 6402 6404 6407"}},
      {0x200, {"6401 6402 6404 6407", "6401 6402 6404 6407", "6401 6404 6407", "6401 6402 6407", "6402 6404 6407", "6401 6402 6404", "6401 6402 6404 6407"}},
      {0x2000, {"6401 6402 6404 6407", "6401 6402 6404 6407", "6401 6404 6407", "6401 6402 6407", "6402 6404 6407", "6401 6402 6404", "6401 6402 6404 6407"}},
  };
  for (const Row& row : rows) {
    for (size_t k = 0; k < std::size(kinds); ++k) {
      SCOPED_TRACE("rights " + std::to_string(row.rights) + " kind " + std::to_string(kinds[k]));
      // Must come before the menu is made and attached, as the items expected depend on these
      // rights.
      gi_set_rights(row.rights);
      auto window = std::make_unique<TopAppWindow>();
      std::unique_ptr<Menu> menu =
          kinds[k] == 8 ? std::make_unique<Menu>(6001) : std::make_unique<MoraMenu>(6001, kinds[k]);
      // A fresh window has no earlier menu to hand back, hence null.
      EXPECT_EQ(window->ChangeMenu(menu.get()), nullptr);
      EXPECT_EQ(window->GetMenu(), menu.get());
      EXPECT_EQ(window_menu_items(), row.remaining[k]);
      // The window goes first, while its menu still exists. Left to scope exit the order would be
      // reversed, because the menu is declared later.
      window.reset();
    }
  }
  // The rights outlive the test, so they are put back to none for whatever runs next.
  gi_set_rights(0);
}

TEST_F(UiFramework, MenuItemOperationsWithoutAMenuBarChangeNothing) {
  // Declared before the window below, and so destroyed after it.
  Menu menu(6001);
  EXPECT_EQ(menu.DeleteItem(6401), 1);
  EXPECT_EQ(menu.EnableItem(6401), 1);
  EXPECT_EQ(menu.DisableItem(6401), 1);
  EXPECT_EQ(menu.PlatformMenu(), nullptr);
  // With one: an id the bar lacks is no error.
  TopAppWindow window;
  // Attaching the menu gives it a menu bar; from here on the same operations act on real items.
  window.ChangeMenu(&menu);
  EXPECT_EQ(menu.DisableItem(6999), 1);
  EXPECT_EQ(menu.DisableItem(6401), 1);
  EXPECT_FALSE(menu.PlatformMenu()->isItemEnabled(6401));
  EXPECT_EQ(menu.EnableItem(6401), 1);
  EXPECT_TRUE(menu.PlatformMenu()->isItemEnabled(6401));
  // The menu bar is itself a registry key, entered as type 14, and leads back to the framework's
  // menu object.
  ASSERT_NE(_thisApp->_va2cv(menu.PlatformMenu()), nullptr);
  EXPECT_EQ(_thisApp->_va2cv(menu.PlatformMenu())->type, 14);
  EXPECT_EQ(_thisApp->_va2cv(menu.PlatformMenu())->frameworkObject, &menu);
}

}  // namespace

// The profile list through kvxswptest driven by the kit: the machine's
// profile index shown as rows with their icons and files, and an entry
// that holds no text stopping the fill with a box while the profiles read
// before it stay listed.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/corbel/iprofile.h"
#include "platform/registry.h"
#include "swprep/profiles/swprflst.h"
#include "swprep/tests/swp_gui.h"

namespace {

using kvxtest::Json;

constexpr int kListFrame = 15000;
constexpr int kProfileList = 15001;

class GuiSwpProfiles : public swp_test::SwpGui {
 protected:
  static void put(const std::string& key, const std::string& value) {
    corbel::IProfile(kSwProfileIndex, kSwProfileApplication).addOrReplaceElementWithKey(key, value);
  }
  // What the list's rows show: name, file and icon of each, and whether
  // it is selected.
  static std::vector<std::string> rows(const Json& dump) {
    std::vector<std::string> out;
    for (const Json& row : (*kvxtest::shown_frame(dump, kListFrame))["controls"].withId(kProfileList)["rows"].items()) {
      const std::vector<std::string> cells = row["cells"].strings();
      out.push_back(cells.at(1) + "|" + cells.at(2) + "|" + std::to_string(row["icon"].asInt()) +
                    (row["selected"].asBool() ? "|selected" : ""));
    }
    return out;
  }
};

TEST_F(GuiSwpProfiles, TheIndexIsListedWithIconsByKindAndFilesUnselected) {
  put("PKG.B", "/p/b.prf 0 Full package");
  put("PKG.A", "\"/p/my dir/a.prf\" 0 Simple package");
  ASSERT_NO_FATAL_FAILURE(start({"profiles"}, kListFrame));
  const Json dump = gui_.step(artifacts_, "listed");
  EXPECT_EQ(rows(dump), (std::vector<std::string>{"PKG.B|/p/b.prf|1002", "PKG.A|/p/my dir/a.prf|1001"}));
  ASSERT_EQ(gui_.request("close " + std::to_string(kListFrame)), "ok");
  EXPECT_EQ(ended().rfind("filled 2\n", 0), 0u);
}

TEST_F(GuiSwpProfiles, AnEntryThatHoldsNoTextIsShownInABoxAndTheProfilesBeforeItStay) {
  put("PKG.A", "/p/a.prf 0 Simple package");
  const std::string bad = "Software\\SWPRFINF.INI\\SWOBJPRF\\PKG.BAD";
  ASSERT_EQ(plat::reg_create_key(plat::kHiveLocalMachine, bad), 0);
  const uint8_t bytes[3] = {1, 2, 3};
  ASSERT_EQ(plat::reg_set_value(plat::kHiveLocalMachine, bad, "Data", plat::kRegBinary, bytes), 0);
  put("PKG.C", "/p/c.prf 0 Simple package");
  ASSERT_NO_FATAL_FAILURE(launch({"profiles"}));
  wait("text The key PKG.BAD of the profile SWPRFINF.INI holds no text or integer.");
  const Json boxed = gui_.step(artifacts_, "box");
  ASSERT_EQ(boxed["boxes"].size(), 1u);
  EXPECT_EQ(boxed["boxes"][0]["icon"].asString(), "error");
  ASSERT_EQ(gui_.request("press " + std::to_string(boxed["boxes"][0]["id"].asInt()) + " ok"), "ok");
  wait("window " + std::to_string(kListFrame));
  const Json dump = gui_.step(artifacts_, "kept");
  EXPECT_EQ(rows(dump), std::vector<std::string>{"PKG.A|/p/a.prf|1001"});
  ASSERT_EQ(gui_.request("close " + std::to_string(kListFrame)), "ok");
  EXPECT_EQ(ended().rfind("filled 1\n", 0), 0u);
}

}  // namespace

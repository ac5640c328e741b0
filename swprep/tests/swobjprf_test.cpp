// The profile list window in-process, offscreen, over the program's own
// resources and an installation of the test's own: what `addProfile`
// stores in the index for its description flag, and what a new window
// over the same index (the program started again) reads back.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "guiutil/swsrvcon.h"
#include "mora/co/tests/msg_testenv.h"
#include "platform/corbel/app.h"
#include "platform/corbel/iprofile.h"
#include "swprep/profiles/swobjprf.h"
#include "swprep/profiles/swprflst.h"
#include "swprep/tests/swp_offscreen.h"

namespace {

constexpr uint16_t kProfileListId = 15000;

class SwProfileWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // The program's own resource library beside the build's programs.
    swp_test::offscreen_application("kvxvunls", std::getenv("KVX_BIN"));
    connection_ = std::make_unique<SwServerConnection>();
    // The quick-start panel would stand modally over the window.
    corbel::IProfile(kSwSettingsProfile, "SWOBJPRF").addOrReplaceElementWithKey("QUICKSTART", 0);
  }
  void TearDown() override {
    window_.reset();
    connection_.reset();
  }
  // The window made anew, as the program makes it at its start.
  SwObjProfile& restarted() {
    window_.reset();
    window_ = std::make_unique<SwObjProfile>(kProfileListId, *connection_);
    return *window_;
  }
  static std::string text(uint16_t id) { return corbel::Application::current().string(id); }
  static std::string indexed(const std::string& name) {
    return corbel::IProfile(kSwProfileIndex, kSwProfileApplication).elementWithKey(name);
  }
  std::string file(const char* name) const { return (install_.dir() / name).string(); }

  msg_test::Install install_;
  std::unique_ptr<SwServerConnection> connection_;
  std::unique_ptr<SwObjProfile> window_;
};

// The option code follows the flag into the index, and only the option
// code comes back: a profile read from the index is a new one (flag 0).
TEST_F(SwProfileWindow, TheDescriptionFlagIsStoredAsTheOptionCodeAndReadBackAsFlagZero) {
  struct Case {
    const char* name;
    const char* file;
    uint8_t flag;
    uint16_t descriptionText;  // while the adding window stands
  };
  const Case cases[] = {{"PKG.NEW", "new.prf", 0, 6000}, {"PKG.SHARED", "shared.prf", 1, 6001}};
  SwObjProfile& first = restarted();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(first.addProfile(c.name, file(c.file), c.flag, 1, true, false), 0);
    const SwpNewProfileInfo& current = first.currentProfile();
    EXPECT_EQ(current.optionCode(), uint16_t{c.flag});
    EXPECT_EQ(int{current.descriptionFlag()}, int{c.flag});
    EXPECT_EQ(current.descriptionText(), text(c.descriptionText));
    EXPECT_EQ(indexed(c.name), file(c.file) + " " + std::to_string(c.flag) + " " + text(6005));
  }
  SwProfileContainer& list = restarted().profileList();
  ASSERT_EQ(list.recordCount(), 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SwProfileRecord* read = list.findByName(c.name);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->info().fileName(), file(c.file));
    EXPECT_EQ(read->info().optionCode(), uint16_t{c.flag});
    EXPECT_EQ(int{read->info().descriptionFlag()}, 0);
    EXPECT_EQ(read->descriptionText(), text(6000));
    EXPECT_EQ(read->packageKindText(), text(6005));
  }
}

// The view setting: the icon view with large icons, the details view with
// small ones; each choice is kept for the next start.
TEST_F(SwProfileWindow, TheIconViewHasLargeIconsAndTheDetailsViewSmallOnes) {
  for (const int32_t value : {0, 1}) {
    SCOPED_TRACE(value);
    restarted().setView(value, false);
    EXPECT_EQ(window_->profileList().isIconView(), value != 0);
    EXPECT_EQ(window_->profileList().smallIcons(), value == 0);
    EXPECT_EQ(restarted().profileList().smallIcons(), value == 0);
  }
}

}  // namespace

// The parts of kvxvuut1 that need no window: the platform code the
// installation declares and the inserts of an insert box's text.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "outside/kvxvuut1/kvxvuut1.h"
#include "platform/test_install.h"

namespace {

// Each case makes its own TestInstall, so a platform.ini written for one is not meant to count for
// the next. The null case writes no file and expects 3, the same code as a declared NT.
TEST(SwCheckWinVersionTest, ThePlatformCodeIsWhatPlatformIniDeclaresAndTheNtFamilyWithoutIt) {
  struct Case {
    const char* declared;  // null: no platform.ini
    int code;
  };
  for (const Case& c : {Case{nullptr, 3}, Case{"NT", 3}, Case{"NT 3.51", 3}, Case{"95", 2}, Case{"3.1", 1}}) {
    plat::TestInstall install;
    if (c.declared != nullptr) {
      std::filesystem::create_directories(install.dir() + "/.platform");
      // The version after the family name makes no difference: "NT" and "NT 3.51" both expect 3.
      std::ofstream(install.dir() + "/.platform/platform.ini") << "[system]\nwindows = " << c.declared << "\n";
    }
    EXPECT_EQ(SwCheckWinVersion::getWinPlatform(), c.code) << (c.declared ? c.declared : "none");
  }
}

TEST(SwInsertsTest, EachOfTheSevenInsertsFillsItsMarkAndOnlyThat) {
  const std::string_view inserts[7] = {"a", "b", "c", "d", "e", "f", "g"};
  struct Case {
    const char* text;
    const char* want;
  };
  for (const Case& c : {
           // The cases also cover a mark used twice, "%%" giving one percent sign, and "%8", "%x"
           // and a trailing "%" staying as they stand.
           Case{"%1 %2 %3 %4 %5 %6 %7", "a b c d e f g"},
           Case{"%7 before %1, %1 again", "g before a, a again"},
           Case{"100%% of %8 and %x, %", "100% of %8 and %x, %"},
           Case{"no inserts", "no inserts"},
       })
    EXPECT_EQ(sw_fill_inserts(c.text, inserts), c.want) << c.text;
  // Default-constructed views are empty inserts: their marks vanish, they are not left in the
  // text.
  const std::string_view none[7] = {};
  EXPECT_EQ(sw_fill_inserts("[%1] [%2]", none), "[] []");
}

}  // namespace

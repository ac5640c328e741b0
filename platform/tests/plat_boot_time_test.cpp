// The installation's machine boot time: taken from the host once and kept,
// moved by a played reboot, and a damaged file refused.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "platform/boot_time.h"
#include "platform/test_install.h"

namespace plat {
namespace {

using namespace std::chrono_literals;

// Equality is the point: a boot time worked out again on the second call could differ slightly, so
// the later read has to come from what the first one kept.
TEST(BootTimeTest, FirstReadKeepsTheHostBootForEveryLaterRead) {
  TestInstall install;
  BootClock::time_point first, again;
  ASSERT_EQ(boot_time(first), 0);
  EXPECT_LE(first, BootClock::now());
  EXPECT_TRUE(std::filesystem::exists(install.dir() + "/.platform/boottime"));
  ASSERT_EQ(boot_time(again), 0);
  EXPECT_EQ(first, again);
}

TEST(BootTimeTest, APlayedRebootRestartsTheTickCount) {
  TestInstall install;
  ASSERT_EQ(set_boot_time(BootClock::now() - 10h), 0);
  // Ticks are milliseconds, so ten hours give 36,000,000.
  EXPECT_GE(tick_count(), 10u * 3600 * 1000);
  ASSERT_EQ(set_boot_time(BootClock::now() - 2s), 0);
  const uint32_t ticks = tick_count();
  EXPECT_GE(ticks, 2000u);
  // The upper bound leaves a slow machine time to spare and still proves that the ten hours played
  // before are gone.
  EXPECT_LT(ticks, 60000u);
}

TEST(BootTimeTest, ADamagedOrFutureBootTimeIsRefused) {
  TestInstall install;
  BootClock::time_point when;
  // The second text starts with digits, so reading a number and ignoring what follows it would not
  // pass.
  for (const char* text : {"soon\n", "12x\n"}) {
    std::filesystem::create_directories(install.dir() + "/.platform");
    std::ofstream(install.dir() + "/.platform/boottime") << text;
    EXPECT_EQ(boot_time(when), EBADMSG) << text;
    EXPECT_EQ(tick_count(), 0u) << text;
  }
  // Setting a future time succeeds; it is the read that refuses it.
  ASSERT_EQ(set_boot_time(BootClock::now() + 1h), 0);
  EXPECT_EQ(boot_time(when), EBADMSG);
}

}  // namespace
}  // namespace plat

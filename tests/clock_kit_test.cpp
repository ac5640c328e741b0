// The kit's test clock: setting it changes only the clock of platform.ini,
// keeping every other section and key, with one [clock] section however
// often it is set; and a program reading the file over and over while the
// clock moves always finds a clock there, and the file's other settings.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/settings_file.h"
#include "platform/sysinfo.h"
#include "platform/test_install.h"
#include "tests/support/handshake.h"
#include "tests/support/test_clock.h"

namespace {

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::string read_ini(const plat::TestInstall& install) {
  std::ifstream in(kvx_test::platform_ini(install.dir()), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(KitClock, SettingTheClockKeepsTheFilesOtherSettingsAndOneClockSection) {
  struct Kept {
    const char* section;
    const char* key;
    const char* value;
  };
  const struct {
    const char* what;
    const char* before;  // nullptr: no platform.ini yet
    std::vector<Kept> kept;
    const char* kept_line = nullptr;  // a line that is no setting, kept as it was
  } cases[] = {
      {"no file yet", nullptr, {}},
      {"no clock yet", "[router]\npass ms = 100\n", {{"router", "pass ms", "100"}}},
      {"a clock between other sections", "[cpic]\nlu = NETA.LUA\n[clock]\nnow = 5\nzone = keep\n[router]\npass ms = 100\n",
       {{"cpic", "lu", "NETA.LUA"}, {"clock", "zone", "keep"}, {"router", "pass ms", "100"}}},
      {"a clock last, without a final line break", "; a comment\n[router]\npass ms = 100\n[clock]\nnow = 5",
       {{"router", "pass ms", "100"}},
       "; a comment\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const plat::TestInstall install;
    if (c.before) {
      ASSERT_TRUE(kvx_test::hand_over_file(plat::platform_path("platform.ini"), c.before));
    }
    for (int64_t now : {1'800'000'000, 1'800'000'061}) ASSERT_EQ(kvx_test::set_clock(install.dir(), now), 0);

    EXPECT_EQ(plat::platform_setting("clock", "now"), "1800000061");
    const std::string after = read_ini(install);
    EXPECT_EQ(count_of(after, "[clock]"), 1u) << after;
    EXPECT_EQ(count_of(after, "now"), 1u) << after;
    for (const Kept& k : c.kept) EXPECT_EQ(plat::platform_setting(k.section, k.key), k.value) << after;
    if (c.kept_line) {
      EXPECT_EQ(count_of(after, c.kept_line), 1u) << after;
    }
  }
}

// The reader is the product's own look at the file. It must overlap many
// sets, so the clock is set until the reader has read often enough.
TEST(KitClock, AReaderOfTheFileNeverFindsItWithoutItsClockWhileTheClockIsSetOverAndOver) {
  const plat::TestInstall install;
  ASSERT_TRUE(kvx_test::hand_over_file(plat::platform_path("platform.ini"), "[router]\npass ms = 100\n"));
  ASSERT_EQ(kvx_test::set_clock(install.dir(), 1'800'000'000), 0);
  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, without_clock{0}, without_router{0};
  std::thread reader([&] {
    while (!done) {
      if (!plat::platform_setting("clock", "now")) ++without_clock;
      if (!plat::platform_setting("router", "pass ms")) ++without_router;
      ++reads;
    }
  });
  constexpr int kMinReads = 2000, kMaxSets = 50000;
  int sets = 0;
  for (; sets < kMaxSets && (sets < 1000 || reads < kMinReads); ++sets) {
    if (kvx_test::set_clock(install.dir(), 1'800'000'000 + sets) != 0) break;
  }
  done = true;
  reader.join();
  ASSERT_GE(sets, 1000) << "a set of the clock failed";
  ASSERT_GE(reads, kMinReads) << "the reader did not overlap the sets";
  EXPECT_EQ(without_clock, 0) << "of " << reads << " reads during " << sets << " sets";
  EXPECT_EQ(without_router, 0) << "of " << reads << " reads during " << sets << " sets";
  EXPECT_EQ(plat::platform_setting("clock", "now"), std::to_string(1'800'000'000 + sets - 1));
}

}  // namespace

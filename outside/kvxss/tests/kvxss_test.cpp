// ss_user_loc_name: names from other platforms become names of this file
// system, and a buffer without its terminator is refused untouched.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "outside/kvxss/kvxss.h"

namespace {

TEST(SsUserLocName, BackslashesBecomeSlashes) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"/srv/repos/A.B", "/srv/repos/A.B"},
      {"$(REPOSITORY)\\A.B.C", "$(REPOSITORY)/A.B.C"},
      {"\\\\host\\share\\f", "//host/share/f"},
      {"", ""},
  };
  for (const auto& c : cases) {
    char name[256] = {};
    std::strcpy(name, c.in);
    EXPECT_EQ(ss_user_loc_name(name), 0) << c.in;
    EXPECT_STREQ(name, c.out) << c.in;
  }
}

TEST(SsUserLocName, NameWithoutTerminatorIsRefusedUnchanged) {
  char name[256];
  std::memset(name, '\\', sizeof name);
  EXPECT_NE(ss_user_loc_name(name), 0);
  EXPECT_EQ(std::string(name, sizeof name), std::string(256, '\\'));
}

}  // namespace

// Environment values that can only lower a wait or a limit: anything but a
// plain number below the program's own value leaves that value. Outside
// the test build the environment lowers nothing.
#include "mora/co/env.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "platform/test_install.h"

namespace {

constexpr const char* kName = "KVX_ENV_BELOW_TEST";

TEST(EnvBelow, OnlyAPlainNumberBelowTheCeilingLowersIt) {
  struct Case {
    const char* text;  // null: unset
    uint64_t ceiling;
    uint64_t expected;
  } cases[] = {
      {nullptr, 20000, 20000},
      {"", 20000, 20000},
      {"50", 20000, 50},
      {"0", 20000, 0},
      {"19999", 20000, 19999},
      {"20000", 20000, 20000},
      {"90000", 20000, 20000},
      {"-5", 20000, 20000},
      {" 5", 20000, 20000},
      {"+5", 20000, 20000},
      {"5ms", 20000, 20000},
      {"99999999999999999999999", UINT64_MAX, UINT64_MAX},
      {"18446744073709551614", UINT64_MAX, UINT64_MAX - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(unset)");
    if (c.text)
      ::setenv(kName, c.text, 1);
    else
      ::unsetenv(kName);
    EXPECT_EQ(co_env_below(kName, c.ceiling), plat::test_flavour() ? c.expected : c.ceiling);
  }
  ::unsetenv(kName);
}

}  // namespace

// The road kit's reading of a message log: which lines name a warning or
// an error.
#include <gtest/gtest.h>

#include "tests/road.h"

namespace {

TEST(RoadKitLog, OnlyMessageNamesOfLevelWOrEFollowedByTheirColonCount) {
  struct Case {
    const char* line;
    bool bad;
  };
  for (const Case& c : {Case{"2027-01-01 KVXCL235E: refused", true}, Case{"KVXSG037W: replace?", true},
                        Case{"KVXCLK98E: bad option", true}, Case{"KVXCL787I: catalogued", false},
                        Case{"KVXAB1234W:", true}, Case{"KVXABCD W: five with a blank", false},
                        Case{"KVXABCDEFGW: seven characters", false}, Case{"KVXABCDE four and the level", false},
                        Case{"KVXABCDEE no colon", false}, Case{"KVXabcdeE: lower case", false},
                        Case{"KVX KVXRQ129E: the second name counts", true}, Case{"KVXCL235E", false},
                        Case{"", false}}) {
    EXPECT_EQ(road::names_warning_or_error(c.line), c.bad) << c.line;
  }
  EXPECT_EQ(road::warnings_and_errors("KVXCL787I: one\nKVXCL235E: two\nthree\nKVXSG004E: four\n"),
            (std::vector<std::string>{"KVXCL235E: two", "KVXSG004E: four"}));
}

}  // namespace

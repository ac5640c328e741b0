// Name matching with "*" and "?", case included, and names that run out
// before the filter does.
#include <gtest/gtest.h>

#include <string>

#include "mora/db/tests/db_testenv.h"
#include "mora/sf/kvxsf.h"

namespace {

class MatchTest : public db_test::DbTest {};

TEST_F(MatchTest, FiltersAndNames) {
  std::setlocale(LC_ALL, "C.UTF-8");
  struct Case {
    const char* filter;
    const char* name;
    uint16_t match;
  } cases[] = {
      {"", "", 1},          {"", "ANY", 1},        {"*", "", 1},           {"***", "ANYTHING", 1},
      {"REN*", "REN", 1},   {"REN*", "RENTAL", 1}, {"REN*", "REN.X", 1},   {"REN*", "RE", 0},
      {"*.X", "A.X", 1},    {"*.X", ".X", 1},      {"*.X", "A.XY", 0},     {"???", "ABC", 1},
      {"???", "ABCD", 0},   {"???", "AB", 0},      {"A?C", "ABC", 1},      {"A?C", "AXC", 1},
      {"A?C", "ABD", 0},    {"*?B", "XAB", 1},     {"*?B", "AB", 1},       {"*?B", "B", 0},
      {"abc", "ABC", 0},    {"ABC", "ABC", 1},     {"ABCD", "AB", 0},      {"AB", "ABCD", 0},
      {"A*B*C", "AXBYC", 1}, {"A*B*C", "AXBY", 0}, {"*A*", "BAB", 1},      {"N*.*", "NET1.T1", 1},
      {"?*", "", 0},        {"A", "", 0},          {"\xc3\x84?", "\xc3\x84x", 1}, {"?", "\xc3\x84", 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(sf_match_name(ctx(), c.filter, c.name), c.match) << c.filter << " / " << c.name;
}

TEST_F(MatchTest, ManyStarsStayCheap) {
  std::string filter, name(60, 'A');
  for (int i = 0; i < 30; ++i) filter += "*A";
  filter += "B";
  EXPECT_EQ(sf_match_name(ctx(), filter.c_str(), name.c_str()), 0);
  EXPECT_EQ(sf_match_name(ctx(), filter.c_str(), (name + "B").c_str()), 1);
}

}  // namespace

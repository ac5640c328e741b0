// Message names and numbers, and the catalog that the build produces.
#include <gtest/gtest.h>

#include <cstring>

#include "mora/co/catalog.h"
#include "mora/co/log.h"

TEST(MessageNames, NameToNumberAndBack) {
  struct Case {
    const char* name;
    uint16_t number;
  } cases[] = {{"KVXCO001E", 0x8C01}, {"KVXCO034E", 0x8C22}, {"KVXCO079E", 0x8C4E}, {"KVXCO402E", 0x8CE5}};
  for (const auto& c : cases) {
    EXPECT_EQ(co_msg_name_num(nullptr, c.name), c.number) << c.name;
    char name[10];
    co_msg_num_name(nullptr, c.number, name);
    EXPECT_STREQ(name, c.name);
  }
  EXPECT_EQ(KVXCO034E, 0x8C22);
}

TEST(MessageNames, UnknownGivesZeroOrEmpty) {
  EXPECT_EQ(co_msg_name_num(nullptr, "KVXCO999E"), 0);
  EXPECT_EQ(co_msg_name_num(nullptr, "KVXCO034E-and-more"), 0);
  char name[10];
  std::memset(name, 'x', sizeof name);
  co_msg_num_name(nullptr, 0x8C00, name);
  EXPECT_STREQ(name, "");
}

// Attribute strings both ways, every error code, and the defaults of a new
// object.
#include "mora/co/attrstr.h"
#include "mora/co/fileattr.h"

#include <gtest/gtest.h>

#include <cstring>

#include "mora/co/tests/task_env.h"

namespace {

class AttrStr : public TaskTest {};

TEST_F(AttrStr, ModeToString) {
  struct Case {
    uint32_t mode;
    const char* text;
  } cases[] = {
      {0x81ED, "-rwxr-xr-x"}, {0x41ED, "drwxr-xr-x"}, {0x8FFF, "-rwsrwsrwt"},
      {0x8E00, "---S--S--T"}, {0x8FA4, "-rwSr-Sr-T"}, {0x0000, "----------"},
  };
  for (const auto& c : cases) {
    char s[11];
    EXPECT_EQ(co_uxatr_to_str(ctx(), c.mode, s), 0) << std::hex << c.mode;
    EXPECT_STREQ(s, c.text);
  }
}

TEST_F(AttrStr, DeviceModesHaveNoString) {
  for (uint32_t mode : {0x2000u, 0xA1EDu, 0x1000u}) {
    char s[11] = "unchanged";
    EXPECT_EQ(co_uxatr_to_str(ctx(), mode, s), CO_RC_DEVICE_ATTR) << std::hex << mode;
    EXPECT_STREQ(s, "unchanged");
  }
}

TEST_F(AttrStr, StringToMode) {
  struct Case {
    const char* text;
    uint16_t rc;
    uint32_t mode;  // also the bits of the positions before a bad one
  } cases[] = {
      {"drwxr-xr-x", 0, 0x41ED},
      {"-rwxr-x---", 0, 0x81E8},
      {"-rwxr-l---", 0, 0x85E0},
      {"-rwsrwsrwt", 0, 0x8FFF},
      {"---S--S--T", 0, 0x8E00},
      {"rwxr-xr-x", CO_RC_UXATR_LENGTH, 0},
      {"-rwxr-xr-x-", CO_RC_UXATR_LENGTH, 0},
      {"-rwxq-xr-x", CO_RC_UXATR_CHAR, 0x81C0},
      {"xrwxr-xr-x", CO_RC_UXATR_CHAR, 0},
      {"-rwlr-xr-x", CO_RC_UXATR_CHAR, 0x8180},  // "l" only in the group position
      {"-rwxr-xr-s", CO_RC_UXATR_CHAR, 0x81EC},
  };
  for (const auto& c : cases) {
    uint32_t mode = 0xDEAD;
    EXPECT_EQ(co_str_to_uxatr(ctx(), c.text, &mode), c.rc) << c.text;
    EXPECT_EQ(mode, c.mode) << c.text;
  }
}

TEST_F(AttrStr, ModeRoundTrips) {
  for (uint32_t perm = 0; perm < 0x1000; ++perm) {
    uint32_t mode = 0x8000 | perm;
    char s[11];
    ASSERT_EQ(co_uxatr_to_str(ctx(), mode, s), 0);
    uint32_t back = 0;
    ASSERT_EQ(co_str_to_uxatr(ctx(), s, &back), 0) << s;
    EXPECT_EQ(back, mode) << s;
  }
}

TEST_F(AttrStr, GeneralAttributes) {
  char s[7];
  EXPECT_EQ(co_genatr_to_str(ctx(), 0x21, s), 0);
  EXPECT_STREQ(s, "RA----");
  EXPECT_EQ(co_genatr_to_str(ctx(), 0xFF, s), 0);
  EXPECT_STREQ(s, "RAHSXB");
  EXPECT_EQ(co_genatr_to_str(ctx(), 0x00, s), 0);
  EXPECT_STREQ(s, "------");

  struct Case {
    const char* text;
    uint16_t rc;
    uint8_t bits;
  } cases[] = {
      {"SR", 0, 0x05},         {"RS", 0, 0x05},  {"R-S---", 0, 0x05}, {"", 0, 0},
      {"RAHSXB", 0, 0xAF},     {"RR", CO_RC_GENATR_TWICE, 0x01},
      {"RAHSXB-", CO_RC_GENATR_LENGTH, 0},   {"Q", CO_RC_GENATR_CHAR, 0},
      {"r", CO_RC_GENATR_CHAR, 0},
  };
  for (const auto& c : cases) {
    uint8_t bits = 0xEE;
    EXPECT_EQ(co_str_to_genatr(ctx(), c.text, &bits), c.rc) << c.text;
    if (c.rc == 0) {
      EXPECT_EQ(bits, c.bits) << c.text;
    }
  }
}

TEST_F(AttrStr, NetWareAttributes) {
  char s[8];
  EXPECT_EQ(co_nwatr_to_str(ctx(), 0xFFFF, s), 0);
  EXPECT_STREQ(s, "TRWPNDC");
  EXPECT_EQ(co_nwatr_to_str(ctx(), 0x1010, s), 0);
  EXPECT_STREQ(s, "T-----C");

  struct Case {
    const char* text;
    uint16_t rc;
    uint16_t bits;
  } cases[] = {
      {"C", 0, 0x1000},
      {"TRWPNDC", 0, 0x17D0},
      {"-C-T", 0, 0x1010},
      {"CC", CO_RC_NWATR_TWICE, 0},
      {"TRWPNDC-", CO_RC_NWATR_LENGTH, 0},
      {"X", CO_RC_NWATR_CHAR, 0},
  };
  for (const auto& c : cases) {
    uint16_t bits = 0xEEEE;
    EXPECT_EQ(co_str_to_nwatr(ctx(), c.text, &bits), c.rc) << c.text;
    if (c.rc == 0) {
      EXPECT_EQ(bits, c.bits) << c.text;
    }
  }
}

// A FILE_INFO and its override_attrs byte, as co_def_attrs takes them.
struct InfoAndOverride {
  FILE_INFO info;
  uint8_t override_attrs;
};

TEST_F(AttrStr, DefaultsOfANewObject) {
  InfoAndOverride rec{};
  static_assert(offsetof(InfoAndOverride, override_attrs) == sizeof(FILE_INFO));
  std::memcpy(rec.info.owner_name, "owner", 5);
  std::memcpy(rec.info.group_name, "group", 5);
  rec.info.general_file_attr = 0x21;
  ASSERT_EQ(co_def_attrs(ctx(), 1, &rec), 0);
  EXPECT_EQ(rec.info.vantix_file_attr, 0x01E8u);
  EXPECT_EQ(std::memcmp(rec.info.owner_name, "Administr", 9), 0);
  EXPECT_EQ(std::memcmp(rec.info.group_name, "KVXADMN\0\0", 9), 0);
  EXPECT_EQ(rec.info.general_file_attr, 0);
  EXPECT_EQ(rec.info.nwext_file_attr, 0x1000);

  InfoAndOverride dir{};
  ASSERT_EQ(co_def_attrs(ctx(), 0, &dir), 0);
  EXPECT_EQ(dir.info.vantix_file_attr, 0x41EDu);

  InfoAndOverride kept{};
  std::memcpy(kept.info.owner_name, "owner", 5);
  std::memcpy(kept.info.group_name, "group", 5);
  kept.info.vantix_file_attr = 0x8180;
  kept.override_attrs = 0x18;
  ASSERT_EQ(co_def_attrs(ctx(), 1, &kept), 0);
  EXPECT_STREQ(kept.info.owner_name, "owner");
  EXPECT_STREQ(kept.info.group_name, "group");
  EXPECT_EQ(kept.info.vantix_file_attr, 0x01E8u);

  kept.override_attrs = 0x1F;
  kept.info.vantix_file_attr = 0x8180;
  kept.info.general_file_attr = 0x01;
  kept.info.nwext_file_attr = 0x0010;
  ASSERT_EQ(co_def_attrs(ctx(), 1, &kept), 0);
  EXPECT_EQ(kept.info.vantix_file_attr, 0x8180u);
  EXPECT_EQ(kept.info.general_file_attr, 0x01);
  EXPECT_EQ(kept.info.nwext_file_attr, 0x0010);
}

}  // namespace

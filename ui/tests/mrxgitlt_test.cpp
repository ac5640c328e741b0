// The pieces of the target definition that need no server: the defaults of
// a new target, the syntax of a typed SNA address and what OK stores of
// it, and the access key by its position in the user's list.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>
#include <string>

#include "mora/co/bytes.h"
#include "ui/targets/mrxgitlt.h"
#include "ui/tests/ui_gui.h"

namespace bytes = co::bytes;
using ui_test::gui;

namespace {

std::string text(const char* field, size_t size) { return std::string(bytes::field_get(field, size)); }

target_config with_addresses(const char* domain, const char* address) {
  target_config r{};
  std::memcpy(r.fixed.rr.rgn, domain, std::strlen(domain));
  std::memcpy(r.fixed.rr.ren, address, std::strlen(address));
  return r;
}

}  // namespace

TEST(TargetDefinitionParts, ANewTargetHasItsTypeModeLogLevelAndFullDayWindows) {
  target_config r;
  std::memset(&r, 0xAB, sizeof r);
  new_target(DB_SERVER, DB_TARGET_PUSH, &r);
  EXPECT_EQ(r.fixed.type, DB_SERVER);
  EXPECT_EQ(r.fixed.mode, DB_TARGET_PUSH);
  EXPECT_EQ(r.fixed.os_code, 0);
  EXPECT_EQ(r.fixed.log[1], 1);
  for (const DB_TIME_WINDOW& w : r.fixed.windows) {
    EXPECT_EQ((std::vector<int>{w.start.hour, w.start.minute, w.start.second, w.start.spare}),
              (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ((std::vector<int>{w.end.hour, w.end.minute, w.end.second, w.end.spare}),
              (std::vector<int>{23, 59, 59, 0}));
  }
  // Everything else is cleared: no name, password or protocol.
  EXPECT_EQ(r.fixed.target_name[0], 0);
  EXPECT_EQ(r.fixed.password[0], 0);
  EXPECT_EQ(net_of(r).prot_type, 0);
  EXPECT_EQ(r.hw[DB_MAX_HW_PARMS - 1].value[80], 0);
}

TEST(TargetDefinitionParts, TheNetIdLuTextNeedsTwoDotsAndSomethingBehindThem) {
  gui();
  const struct {
    const char* text;
    int accepted;
  } cases[] = {{"NET1.LU1.MODE1", 1}, {"NET1.LU1", 0}, {"NET1.LU1.", 0}, {"..X", 1},   {".", 0},
               {"", 0},               {"A.B.C.D", 1},  {"Ä.ö.ü", 1},    {"ABC", 0}};
  for (const auto& c : cases) {
    std::string t = c.text;
    EXPECT_EQ(check_netid_lu_string(t.data()), c.accepted) << c.text;
  }
  // Only the first 29 characters are looked at.
  std::string late = std::string(27, 'A') + ".." + "X";
  EXPECT_EQ(check_netid_lu_string(late.data()), 0);
}

TEST(TargetDefinitionParts, OkWithTheNetIdLuChoiceStoresThePartsOrRefuses) {
  gui();
  const struct {
    const char* typed;
    bool accepted;
    const char *netid, *luname, *lumode;
  } cases[] = {
      {"NET1.LU1.MODE1", true, "NET1", "LU1", "MODE1"},
      {"A.B.C.D", true, "A", "B", "C.D"},        // further dots belong to the mode
      {"DOM.ADDR", true, "DOM", "ADDR", ""},     // the defaults without a mode
      {"NET1.LU1", false, "DOM", "ADDR", " "},   // refused: the defaults stay
      {"NET1.LU1.", false, "DOM", "ADDR", " "},
      {"", true, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    target_config r = with_addresses("DOM", "ADDR");
    EXPECT_EQ(store_netid_lu(r, c.typed), c.accepted);
    const auto& sna = net_of(r).address.sna;
    EXPECT_EQ(text(sna.netid, 9), c.netid);
    EXPECT_EQ(text(sna.luname, 9), c.luname);
    EXPECT_EQ(text(sna.lumode, 9), c.lumode);
  }
  // Empty addresses give a lone dot, which OK accepts as it is.
  target_config empty{};
  sna_defaults(empty);
  EXPECT_EQ(sna_netid_text(net_of(empty)), ".");
  EXPECT_TRUE(store_netid_lu(empty, "."));
  EXPECT_EQ(net_of(empty).address.sna.netid[0], 0);
  EXPECT_EQ(net_of(empty).address.sna.lumode[0], 0);
}

TEST(TargetDefinitionParts, TheShownSnaAddressCarriesAModeOnlyWhenOneIsSet) {
  target_config r{};
  auto& sna = net_of(r).address.sna;
  std::strcpy(sna.netid, "NET1");
  std::strcpy(sna.luname, "LU1");
  EXPECT_EQ(sna_netid_text(net_of(r)), "NET1.LU1");
  std::strcpy(sna.lumode, " ");
  EXPECT_EQ(sna_netid_text(net_of(r)), "NET1.LU1");
  std::strcpy(sna.lumode, "MODE1");
  EXPECT_EQ(sna_netid_text(net_of(r)), "NET1.LU1.MODE1");
}

TEST(TargetDefinitionParts, TheAccessKeyListOffersTheUsersKeysAndKeepsTheTargetsOwn) {
  gui();
  ak_table table{};
  for (int i = 0; i < DB_AK_KEYS; ++i) {
    std::snprintf(table.entry[i].short_name, sizeof table.entry[i].short_name, "K%d", i);
    table.entry[i].acc_key = 1u << i;
  }
  // The user holds keys 0, 2 and 31: positions 1, 2 and 3 after "NONE".
  const uint32_t mask = 0x80000005;
  const struct {
    uint8_t mode;
    uint32_t own;
    std::vector<std::string> names;
    int position;
  } cases[] = {
      {0, 0x4, {"K0", "K2", "K31"}, 0},   // a new target starts on "NONE"
      {1, 0, {"K0", "K2", "K31"}, 0},
      {1, 0x80000000, {"K0", "K2", "K31"}, 3},
      {1, 0x6, {"K0", "K2", "K31", "K1"}, 4},  // its lowest key, not the user's: offered behind
      {2, 0x4, {"K0", "K2", "K31"}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.position);
    TargetDefinition d(c.mode, 3113);
    d.target().fixed.trg_acc_keys = c.own;
    d.set_keys(table, mask);
    EXPECT_EQ(d.key_names(), c.names);
    EXPECT_EQ(d.key_position(), c.position);
  }
  // In view mode every key is listed, also those without a name.
  table.entry[5].short_name[0] = 0;
  TargetDefinition view(3, 3113);
  view.target().fixed.trg_acc_keys = 0x20;
  view.set_keys(table, mask);
  ASSERT_EQ(view.key_names().size(), 32u);
  EXPECT_EQ(view.key_names()[5], "");
  EXPECT_EQ(view.key_position(), 6);
}

TEST(TargetDefinitionParts, AParameterRecordTravelsAsItsHeadAndItsEntries) {
  EXPECT_EQ(parms_length(0), 68);
  EXPECT_EQ(parms_length(2), 68 + 62 * 2);
  EXPECT_EQ(parms_length(DB_MAX_TRG_PARMS), 68 + 62 * 1000);
}

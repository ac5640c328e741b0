// The user definition's rules without windows: the keys an administrator
// may hand out and those a user keeps, the lists of the key selection, the
// password checks, the login-target flags and the save's messages.
#include "ui/users_rights/mrxgisec.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr uint32_t k1 = 0x1, k2 = 0x2, k3 = 0x4, k5 = 0x10;

// An administrator owning keys 1 and 2 edits a user holding 2 and 5: the
// selection starts with key 2, and key 5 stays whatever is chosen.
TEST(UserKeys, TheSelectionStartsWithTheOwnedKeysTheUserHoldsAndUnownedKeysStay) {
  const uint32_t owned = k1 | k2, current = k2 | k5;
  EXPECT_EQ(user_keys_offered(owned, current), k2);
  struct Case {
    const char* what;
    uint32_t chosen, want;
  };
  const Case cases[] = {{"Cancel: the selection as it started", k2, k2 | k5},
                        {"Remove all", 0, k5},
                        {"Add all", k1 | k2, k1 | k2 | k5},
                        {"key 1 alone", k1, k1 | k5}};
  for (const Case& c : cases) EXPECT_EQ(user_keys_after(c.chosen, owned, current), c.want) << c.what;
}

TEST(UserKeys, TheSelectedListHoldsTheSelectionAndTheAvailableListTheRestOfTheGrantable) {
  ak_table t{};
  for (int i = 0; i < DB_AK_KEYS; ++i) t.entry[i].acc_key = 1u << i;
  // Administrator holding 1 and 3, the user 1 and 2: key 2 is in neither list.
  AkeyLists lists = user_akey_lists(t, user_keys_offered(k1 | k3, k1 | k2), k1 | k3);
  EXPECT_EQ(lists.selected, std::vector<int>{0});
  EXPECT_EQ(lists.available, std::vector<int>{2});
  // A table that could not be read: no selected row, an unnamed row for
  // each grantable bit.
  lists = user_akey_lists(ak_table{}, k1, k1 | k3);
  EXPECT_TRUE(lists.selected.empty());
  EXPECT_EQ(lists.available, (std::vector<int>{0, 2}));
}

TEST(UserPasswords, EachCheckRefusesWithItsMessageAndOnlyAMismatchOrAShortOneEmptiesTheFields) {
  struct Case {
    const char *password, *verify;
    PasswordCheck want;
  };
  const Case cases[] = {
      {"", "", {0, false}},           {"secret", "secret", {0, false}}, {"secret", "", {7079, false}},
      {"", "secret", {7275, true}},   {"secret", "secreT", {7275, true}}, {"abcde", "abcde", {7320, true}},
      {"abcdef", "abcdef", {0, false}},
  };
  for (const Case& c : cases) {
    const PasswordCheck got = user_password_check(c.password, c.verify);
    EXPECT_EQ(got.message, c.want.message) << c.password << "/" << c.verify;
    EXPECT_EQ(got.clear, c.want.clear) << c.password << "/" << c.verify;
  }
}

TEST(UserLoginTargets, TheRadioButtonsMapOntoTheTwoFlagsAndBack) {
  struct Case {
    LoginTargets choice;
    uint16_t all, excl;
  };
  for (const Case& c : {Case{LoginTargets::all, 1, 0}, Case{LoginTargets::only, 0, 0}, Case{LoginTargets::exclude, 1, 1}}) {
    USER_DEFINITION u{};
    u.all_trg = 7;
    u.excl_trg = 7;
    user_login_flags(c.choice, u);
    EXPECT_EQ(u.all_trg, c.all);
    EXPECT_EQ(u.excl_trg, c.excl);
    EXPECT_EQ(user_login_targets(u.all_trg, u.excl_trg), c.choice);
  }
  EXPECT_EQ(user_login_targets(0, 1), LoginTargets::only) << "all_trg 0 is Only whatever excl_trg holds";
}

TEST(UserSave, EachRefusalHasItsMessage) {
  const std::pair<uint16_t, unsigned> cases[] = {{0x3020, 7350}, {0x3021, 7352}, {0x3149, 7355}, {0x3150, 7356},
                                                 {0x3010, 7353}, {0x3002, 7276}, {0x3146, 7078}};
  for (const auto& [rc, message] : cases) EXPECT_EQ(user_save_message(rc), message) << rc;
}

TEST(UserList, TheButtonsFollowTheSelectionTheRightAndTheOwnOrAdministratorRow) {
  struct Case {
    const char* what;
    int selected;
    bool own, root, right;
    UserListButtons want;  // New, Modify, Delete, View, Reset password
  };
  const Case cases[] = {
      {"none, with the right", 0, false, false, true, {true, false, false, false, false}},
      {"none, without", 0, false, false, false, {false, false, false, false, false}},
      {"one row, with the right", 1, false, false, true, {true, true, true, true, true}},
      {"Administrator alone, with the right", 1, false, true, true, {true, true, false, true, true}},
      {"another's row, without", 1, false, false, false, {false, false, false, true, false}},
      {"his own row, without", 1, true, false, false, {false, true, false, true, true}},
      {"several, with the right", 2, false, false, true, {true, false, true, false, false}},
      {"several, without", 2, false, false, false, {false, false, false, false, false}},
  };
  for (const Case& c : cases) {
    const UserListButtons got = user_button_enable(c.selected, c.own, c.root, c.right);
    EXPECT_EQ(got.add, c.want.add) << c.what;
    EXPECT_EQ(got.modify, c.want.modify) << c.what;
    EXPECT_EQ(got.remove, c.want.remove) << c.what;
    EXPECT_EQ(got.view, c.want.view) << c.what;
    EXPECT_EQ(got.reset, c.want.reset) << c.what;
  }
}

}  // namespace

// The rules of the authorization profile windows: which buttons the
// profile list enables, how the definition dialog's dependent controls
// follow the rights chosen, and the target-scope byte a save stores.
#include "ui/users_rights/mrxgiaut.h"

#include <gtest/gtest.h>

#include <cstring>

#include "mora/rb/rb_rights.h"

namespace {

constexpr uint32_t kBaseOnly = RB_AUTH_BASE_SYSTEM;
// Differs from kBaseOnly by the remote administration bit alone, so a row that changes its result
// between the two shows the effect of that bit.
constexpr uint32_t kBaseRemote = RB_AUTH_BASE_SYSTEM | RB_AUTH_REMOTE_ADMIN;
constexpr uint8_t kExecute = 0x2;

TEST(AuthProfiles, TheListsButtonsFollowTheSelectionTheBuiltInRowsAndTheRight) {
  struct Case {
    const char* what;
    int selected;
    bool builtin, right;
    AuthListButtons want;
  };
  // The wanted values stand in the order add, modify, remove, view. Add depends on the right alone
  // and View on exactly one selected row, with or without the right. Modify needs one row and
  // Delete at least one, both with the right and with no built-in row in the selection.
  const Case cases[] = {
      {"nothing selected, with the right", 0, false, true, {true, false, false, false}},
      {"nothing selected, without", 0, false, false, {false, false, false, false}},
      {"one profile", 1, false, true, {true, true, true, true}},
      {"KVXADMN alone: only View", 1, true, true, {true, false, false, true}},
      {"one profile without the right: View", 1, false, false, {false, false, false, true}},
      {"two profiles", 2, false, true, {true, false, true, false}},
      {"KVXUSER and another: no Delete", 2, true, true, {true, false, false, false}},
      {"two without the right", 2, false, false, {false, false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const AuthListButtons b = auth_button_enable(c.selected, c.builtin, c.right);
    EXPECT_EQ(b.add, c.want.add);
    EXPECT_EQ(b.modify, c.want.modify);
    EXPECT_EQ(b.remove, c.want.remove);
    EXPECT_EQ(b.view, c.want.view);
  }
  for (const char* name : {"KVXADMN", "KVXBLD", "KVXUSER"}) EXPECT_TRUE(auth_builtin(name)) << name;
  // The match is exact: lower case, a longer name that starts with a built-in one and the empty
  // name all count as ordinary profiles.
  for (const char* name : {"kvxadmn", "KVXADMN2", "OPS", ""}) EXPECT_FALSE(auth_builtin(name)) << name;
}

TEST(AuthProfiles, AllAndAllTargetsFollowTheRightsThatNeedThemAndOkNeedsANameAndARight) {
  struct Case {
    const char* what;
    AuthChoice choice;
    uint32_t rights;
    bool view;
    AuthDepends want;
  };
  AuthChoice named;
  named.named = true;
  // The choices below start from a copy of another one, so each row of the table differs from its
  // neighbour only in the fields set here.
  AuthChoice execute = named;
  execute.change_management = kExecute;
  execute.manage_all = execute.all_targets = true;
  AuthChoice execute_off = named;  // unchecked again: both boxes were on
  execute_off.manage_all = execute_off.all_targets = true;
  AuthChoice sys_modify = named;
  sys_modify.system = 2;
  AuthChoice sys_view = named;
  sys_view.system = 1;
  AuthChoice no_name = execute;
  no_name.named = false;
  AuthChoice erase = named;
  erase.erase = true;
  // The wanted values are All enabled and checked, All targets enabled and checked, then OK. A box
  // that loses its right also loses its check, but in View the check stays on the disabled box, so
  // the profile is shown as stored. System level 2 enables All; level 1 does not, yet it still
  // counts as a right for OK.
  const Case cases[] = {
      {"a name and no right", named, 0, false, {false, false, false, false, false}},
      {"Execute enables both", execute, 0, false, {true, true, true, true, true}},
      {"Execute unchecked again clears both", execute_off, 0, false, {false, false, false, false, false}},
      {"System Administration Modify alone: All only", sys_modify, 0, false, {true, false, false, false, true}},
      {"System Administration View needs neither", sys_view, 0, false, {false, false, false, false, true}},
      {"erase alone grants a right", erase, 0, false, {false, false, false, false, true}},
      {"no name keeps OK off", no_name, 0, false, {true, true, true, true, false}},
      {"a base system's administrator: All targets stays", named, kBaseOnly, false, {false, false, true, false, false}},
      {"with remote administration it follows the rights", named, kBaseRemote, false, {false, false, false, false, false}},
      {"View keeps both disabled", execute, 0, true, {false, true, false, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const AuthDepends d = auth_check_buttons(c.choice, c.rights, c.view);
    EXPECT_EQ(d.manage_all_enabled, c.want.manage_all_enabled);
    EXPECT_EQ(d.manage_all_checked, c.want.manage_all_checked);
    EXPECT_EQ(d.all_targets_enabled, c.want.all_targets_enabled);
    EXPECT_EQ(d.all_targets_checked, c.want.all_targets_checked);
    EXPECT_EQ(d.ok_enabled, c.want.ok_enabled);
  }
}

TEST(AuthProfiles, ASaveStoresTheScopeByteAsTheBoxAndTheAdministratorsSystemSay) {
  struct Case {
    const char* what;
    uint8_t stored;  // byte 22 as read
    bool checked;    // "All targets" when saved
    uint32_t rights;
    uint8_t want;
  };
  // The byte is the reverse of the box: 0 means all targets, 1 own targets only. In the fourth row
  // the box is checked and the byte still becomes 1, because a base administrator without remote
  // administration cannot store the wider scope.
  const Case cases[] = {
      {"own targets read, box left unchecked: kept", 1, false, 0, 1},
      {"own targets read, box checked: all targets", 1, true, 0, 0},
      {"all targets read and kept", 0, true, 0, 0},
      {"a base system's administrator stores own targets", 0, true, kBaseOnly, 1},
      {"with remote administration the box decides", 0, true, kBaseRemote, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AUTH_PROFILE record{};
    std::strcpy(record.name, "OPS");
    record.flags[6] = c.stored;
    record.flags[9] = 0x5A;  // a reserved byte goes back as read
    AuthChoice choice = auth_choice_of(record);
    EXPECT_EQ(choice.all_targets, c.stored == 0);
    // The box is set after the record was read, as a user would do it, so the save has to follow
    // the choice and not the byte still in the record.
    choice.all_targets = c.checked;
    auth_profile_of(choice, c.rights, record);
    EXPECT_EQ(record.flags[6], c.want);
    EXPECT_EQ(record.flags[9], 0x5A);
    EXPECT_STREQ(record.name, "OPS");
  }
  // The rights bytes of a profile go back as they came.
  AUTH_PROFILE levels{};
  const uint8_t flags[9] = {2, 1, 0x0F, 0x03, 2, 1, 0, 1, 1};
  std::memcpy(levels.flags, flags, sizeof flags);
  AUTH_PROFILE saved = levels;
  // The rights are 0 here, so the scope byte, flags[6] = 0, is not forced to 1 and all nine bytes
  // can be expected back.
  auth_profile_of(auth_choice_of(levels), 0, saved);
  EXPECT_EQ(std::memcmp(saved.flags, flags, sizeof flags), 0);
  // A level byte the dialog does not know shows as None.
  levels.flags[0] = 7;
  EXPECT_EQ(auth_choice_of(levels).configuration, 0);
}

}  // namespace

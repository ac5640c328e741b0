// The target include filter's rules without a window: what a record opens
// as, what the presses of its boxes do to the others, and the bytes OK
// writes into the record (read back at their offsets), with the checks
// that stop OK part-way.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "ui/targets/mrxgitfi.h"

namespace bytes = co::bytes;

namespace {

// The control ids of the boxes the cases press.
constexpr unsigned kTarget = 5396, kClient = 5354, kServer = 4125, kUiOnly = 5358,
                   kGroup = 5397, kAllModes = 5359, kPush = 5356, kFocal = 4379, kManager = 5398;
constexpr size_t kSolaris = 13;  // its place among the OS choices (code 7)

rb_filter_tg default_filter() {
  rb_filter_tg f{};
  f.name[0] = '*';
  f.rule[0] = f.rule[1] = ' ';
  return f;
}

// A press: the box toggled as a user's click toggles it, then its rule.
void press(TargetFilterForm& form, unsigned id, FilterBox box) {
  form.checked(box) = !form.checked(box);
  filter_click(form, id, 0);
  filter_grey(form);
}

unsigned no_lookup(const std::string& name) {
  ADD_FAILURE() << "looked up " << name;
  return 0;
}

const uint8_t* raw(const rb_filter_tg& f) { return reinterpret_cast<const uint8_t*>(&f); }

// The fields OK writes, read at their offsets in the record.
struct Written {
  uint16_t type;
  uint8_t mode, os_filter;
  uint16_t os0, os1;
  uint16_t name_exclude;
  uint8_t tak_control;
  uint32_t tak_mask;
};
Written written(const rb_filter_tg& f) {
  const uint8_t* b = raw(f);
  return {bytes::load16le(b + 64), b[66], b[67], bytes::load16le(b + 68), bytes::load16le(b + 70),
          bytes::load16le(b + 136), b[138], bytes::load32le(b + 140)};
}

}  // namespace

TEST(TargetFilterForm, TheChoicesWriteTheirBitsAtTheRecordsOffsets) {
  struct Case {
    const char* what;
    std::function<void(TargetFilterForm&)> choose;
    Written expect;
  };
  const std::vector<Case> cases{
      {"unchanged", [](TargetFilterForm&) {}, {0, 0, 0, 0, 0, 0, 0, 0}},
      {"all types and group", [](TargetFilterForm& f) { press(f, kGroup, kBoxGroup); }, {0x5F, 0, 0, 0, 0, 0, 0, 0}},
      {"group alone",
       [](TargetFilterForm& f) {
         press(f, kGroup, kBoxGroup);
         press(f, kTarget, kBoxTarget);
       },
       {0x40, 0, 0, 0, 0, 0, 0, 0}},
      {"client and server",
       [](TargetFilterForm& f) {
         press(f, kClient, kBoxClient);
         press(f, kServer, kBoxServer);
       },
       {0x0A, 0, 0, 0, 0, 0, 0, 0}},
      {"manager brings focal point", [](TargetFilterForm& f) { press(f, kManager, kBoxManager); },
       {0, 0x0C, 0, 0, 0, 0, 0, 0}},
      {"push alone", [](TargetFilterForm& f) { press(f, kPush, kBoxPush); }, {0, 0x02, 0, 0, 0, 0, 0, 0}},
      {"solaris and win95",
       [](TargetFilterForm& f) {
         f.all_os = false;
         f.os[kSolaris] = f.os[16] = true;
       },
       {0, 0, 1, 1u << 7, 1u << 2, 0, 0, 0}},
      {"every system",
       [](TargetFilterForm& f) {
         f.all_os = false;
         f.os.fill(true);
       },
       // Codes 0, 2 to 14 and 16 to 18; neither 1 nor 15 is a system.
       {0, 0, 1, 0x7FFD, 0x0007, 0, 0, 0}},
      {"excluding the mask",
       [](TargetFilterForm& f) {
         f.name = "AB*";
         f.mask_exclude = true;
       },
       {0, 0, 0, 0, 0, 1, 0, 0}},
      {"keys 1 and 3",
       [](TargetFilterForm& f) {
         f.use_keys = true;
         f.keys[1] = f.keys[3] = true;
       },
       {0, 0, 0, 0, 0, 0, 1, 0x5}},
      {"keys 1 and 3 excluded",
       [](TargetFilterForm& f) {
         f.use_keys = true;
         f.keys_exclude = true;
         f.keys[1] = f.keys[3] = true;
       },
       {0, 0, 0, 0, 0, 0, 1, ~0x5u}},
      {"NONE alone",
       [](TargetFilterForm& f) {
         f.use_keys = true;
         filter_use_keys(f);
       },
       {0, 0, 0, 0, 0, 0, 3, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rb_filter_tg filter = default_filter();
    TargetFilterForm form = filter_preset(filter, {});
    c.choose(form);
    ASSERT_EQ(filter_accept(form, &filter, 0, no_lookup).message, 0u);
    const Written w = written(filter);
    EXPECT_EQ(w.type, c.expect.type);
    EXPECT_EQ(w.mode, c.expect.mode);
    EXPECT_EQ(w.os_filter, c.expect.os_filter);
    EXPECT_EQ(w.os0, c.expect.os0);
    EXPECT_EQ(w.os1, c.expect.os1);
    EXPECT_EQ(w.name_exclude, c.expect.name_exclude);
    EXPECT_EQ(w.tak_control, c.expect.tak_control);
    EXPECT_EQ(w.tak_mask, c.expect.tak_mask);
    // The bytes the dialog does not own stay as they were.
    EXPECT_EQ(raw(filter)[139], 0);
    for (size_t at = 144; at < 156; ++at) EXPECT_EQ(raw(filter)[at], 0) << at;
  }
}

TEST(TargetFilterForm, ARecordReopensAsTheChoicesThatWroteIt) {
  rb_filter_tg filter = default_filter();
  TargetFilterForm form = filter_preset(filter, {});
  // Every target: the types' All checked, the server name off and empty.
  EXPECT_TRUE(form.checked(kBoxTarget));
  EXPECT_TRUE(form.checked(kBoxAllTypes));
  EXPECT_FALSE(form.server_enabled);
  EXPECT_TRUE(form.checked(kBoxAllModes));

  press(form, kManager, kBoxManager);
  form.use_keys = form.keys_exclude = true;
  form.keys[2] = true;
  form.all_os = false;
  form.os[kSolaris] = true;
  ASSERT_EQ(filter_accept(form, &filter, 0, no_lookup).message, 0u);
  const TargetFilterForm again = filter_preset(filter, {});
  EXPECT_TRUE(again.checked(kBoxManager));
  EXPECT_TRUE(again.checked(kBoxFocal));
  EXPECT_FALSE(again.checked(kBoxAllModes));
  // The excluded key reopens as every other key, included.
  EXPECT_FALSE(again.keys_exclude);
  EXPECT_FALSE(again.keys[0]);
  EXPECT_FALSE(again.keys[2]);
  for (size_t k = 1; k < kFilterKeyRows; ++k)
    EXPECT_EQ(again.keys[k], k != 2) << k;
  EXPECT_FALSE(again.all_os);
  for (size_t i = 0; i < kFilterOsChoices; ++i) EXPECT_EQ(again.os[i], i == kSolaris) << i;

  // "All Target OS Types" writes the switch off and keeps the systems.
  TargetFilterForm all_os = again;
  all_os.all_os = true;
  ASSERT_EQ(filter_accept(all_os, &filter, 0, no_lookup).message, 0u);
  EXPECT_EQ(written(filter).os_filter, 0);
  EXPECT_EQ(written(filter).os0, 1u << 7);
}

TEST(TargetFilterForm, FocalPointStaysWhileManagerIsChecked) {
  TargetFilterForm form = filter_preset(default_filter(), {});
  press(form, kManager, kBoxManager);
  ASSERT_TRUE(form.checked(kBoxFocal));
  EXPECT_FALSE(form.checked(kBoxAllModes));
  press(form, kFocal, kBoxFocal);
  EXPECT_TRUE(form.checked(kBoxFocal));
  // Back to every mode: the four modes are cleared.
  press(form, kAllModes, kBoxAllModes);
  for (FilterBox b : {kBoxPush, kBoxPull, kBoxFocal, kBoxManager}) EXPECT_FALSE(form.checked(b)) << b;
}

TEST(TargetFilterForm, TheTypeBoxesKeepTheServerNameAndModesConsistent) {
  TargetFilterForm form = filter_preset(default_filter(), {});
  // A client kind offers the server name and takes focal point and manager.
  press(form, kClient, kBoxClient);
  EXPECT_FALSE(form.checked(kBoxAllTypes));
  EXPECT_TRUE(form.server_enabled);
  EXPECT_FALSE(form.box[kBoxFocal].enabled);
  EXPECT_FALSE(form.box[kBoxManager].enabled);
  form.server = "SRV1";
  // A server kind with it: no server name, every mode offered again.
  press(form, kServer, kBoxServer);
  EXPECT_FALSE(form.server_enabled);
  EXPECT_TRUE(form.server.empty());
  EXPECT_TRUE(form.box[kBoxFocal].enabled);
  // UI only alone: no mode at all.
  TargetFilterForm ui = filter_preset(default_filter(), {});
  press(ui, kUiOnly, kBoxUiOnly);
  for (FilterBox b : {kBoxPush, kBoxPull, kBoxFocal, kBoxManager}) EXPECT_FALSE(ui.box[b].enabled) << b;
  // Without "Target " and without "Group", OK and the systems are off.
  TargetFilterForm none = filter_preset(default_filter(), {});
  press(none, kTarget, kBoxTarget);
  EXPECT_FALSE(none.ok_enabled);
  EXPECT_FALSE(none.os_radios_enabled);
  EXPECT_FALSE(none.box[kBoxClient].enabled);
  // Groups alone reopen with "Group" and the kinds of target out of reach.
  rb_filter_tg groups = default_filter();
  groups.type_mask = 0x40;
  const TargetFilterForm g = filter_preset(groups, {});
  EXPECT_TRUE(g.checked(kBoxGroup));
  EXPECT_FALSE(g.checked(kBoxTarget));
  for (FilterBox b : {kBoxAllTypes, kBoxClient, kBoxMobile, kBoxServer, kBoxSingle, kBoxUiOnly})
    EXPECT_FALSE(g.box[b].enabled) << b;
  // Clients and mobiles only offer the server name, with its name kept.
  rb_filter_tg clients = default_filter();
  clients.type_mask = 0x12;
  std::strcpy(clients.server, "SRV1");
  const TargetFilterForm c = filter_preset(clients, {});
  EXPECT_TRUE(c.checked(kBoxClient) && c.checked(kBoxMobile) && c.checked(kBoxTarget));
  EXPECT_TRUE(c.server_enabled);
  EXPECT_EQ(c.server, "SRV1");
  // The selected systems without one chosen keep OK off too.
  TargetFilterForm os = filter_preset(default_filter(), {});
  os.all_os = false;
  filter_grey(os);
  EXPECT_FALSE(os.ok_enabled);
  EXPECT_TRUE(os.os_list_enabled);
}

TEST(TargetFilterForm, OkStopsAtTheFirstFailedCheckWithWhatItWroteBefore) {
  struct Case {
    const char* what;
    std::function<void(TargetFilterForm&)> choose;
    unsigned message;
    bool name_written, server_written;
  };
  const std::vector<Case> cases{
      {"keys on without a key", [](TargetFilterForm& f) { f.use_keys = true; }, 7721, false, false},
      {"an asterisk inside the mask", [](TargetFilterForm& f) { f.name = "A*B"; }, 7305, true, false},
      {"two asterisks", [](TargetFilterForm& f) { f.name = "A**"; }, 7305, true, false},
      {"an unknown server", [](TargetFilterForm& f) { f.server = "NOSUCH"; }, 7600, true, true},
      {"a target that is no server", [](TargetFilterForm& f) { f.server = "CLIENT1"; }, 7608, true, true},
      {"no kind and no mode",
       [](TargetFilterForm& f) {
         for (FilterToggle& t : f.box) t.checked = false;
         f.checked(kBoxTarget) = true;
       },
       3135, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rb_filter_tg filter = default_filter();
    TargetFilterForm form = filter_preset(filter, {});
    form.name = "NEW";
    c.choose(form);
    const FilterRefusal r = filter_accept(form, &filter, 0, [](const std::string& name) {
      return name == "NOSUCH" ? 7600u : name == "CLIENT1" ? 7608u : 0u;
    });
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.focus_name, c.message == 7305);
    EXPECT_EQ(std::string(filter.name) == "*", !c.name_written) << filter.name;
    EXPECT_EQ(filter.server[0] != '\0', c.server_written);
  }
  // Masks that are taken; an empty server name is not looked up.
  for (const char* mask : {"AB*", "ABC", "*", ""}) {
    SCOPED_TRACE(mask);
    rb_filter_tg filter = default_filter();
    TargetFilterForm form = filter_preset(filter, {});
    form.name = mask;
    EXPECT_EQ(filter_accept(form, &filter, 0, no_lookup).message, 0u);
    EXPECT_STREQ(filter.name, mask);
  }
}

TEST(TargetFilterForm, TheRuleSwitchKeepsTheRuleText) {
  rb_filter_tg filter = default_filter();
  std::strcpy(filter.rule, "OS = 7");
  TargetFilterForm form = filter_preset(filter, {});
  ASSERT_TRUE(form.use_rules);
  form.use_rules = false;
  ASSERT_EQ(filter_accept(form, &filter, 0, no_lookup).message, 0u);
  EXPECT_EQ(filter.rule[0], '\0');
  EXPECT_STREQ(filter.rule + 1, "S = 7");
  // A later opening offers it from its second character on.
  EXPECT_EQ(filter_rule_offered(filter), "S = 7");
  // "Use rules" checked without the rule editor leaves the rule off.
  TargetFilterForm again = filter_preset(filter, {});
  EXPECT_FALSE(again.use_rules);
  again.use_rules = true;
  ASSERT_EQ(filter_accept(again, &filter, 0, no_lookup).message, 0u);
  EXPECT_EQ(filter.rule[0], '\0');
  rb_filter_tg empty{};
  EXPECT_EQ(filter_rule_offered(empty), "");
}

TEST(TargetFilterForm, TheOpenersLimitsHideWhatTheyCannotTake) {
  struct Case {
    const char* what;
    TargetFilterLimits limits;
    bool group_shown, ui_shown, push_only;
  };
  const std::vector<Case> cases{
      {"the targets window", {0, 0, 0, 1, 0}, true, true, false},
      {"a caller without groups", {1386, 0, 0, 1, 0}, false, true, false},
      {"a dynamic group's filter", {0, 0, 0, 2, 0}, false, true, false},
      {"push targets only", {0, 0x02, 0, 1, 0}, true, false, true},
      {"push and pull", {0, 0x03, 0, 1, 0}, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rb_filter_tg filter = default_filter();
    TargetFilterForm form = filter_preset(filter, c.limits);
    EXPECT_EQ(form.box[kBoxGroup].shown, c.group_shown);
    EXPECT_EQ(form.box[kBoxUiOnly].shown, c.ui_shown);
    EXPECT_EQ(form.mode_label_shown, !c.push_only);
    ASSERT_EQ(filter_accept(form, &filter, c.limits.mode_limits, no_lookup).message, 0u);
    EXPECT_EQ(written(filter).mode, c.push_only ? 2 : 0);
  }
  // Clients only: the client kinds chosen, the server name off.
  TargetFilterForm clients = filter_preset(default_filter(), {0, 0, 1, 1, 0});
  EXPECT_TRUE(clients.checked(kBoxClient) && clients.checked(kBoxMobile) && clients.checked(kBoxTarget));
  EXPECT_FALSE(clients.box[kBoxServer].enabled);
  EXPECT_FALSE(clients.server_enabled);
  // The rights: no focal point without communications.
  EXPECT_FALSE(filter_preset(default_filter(), {0, 0, 0, 1, 0x40000}).box[kBoxFocal].shown);
}

// The dynamic group dialog of qlongui's targets window against a real
// server, driven through the UI test port with a PNG and a dump of each
// step: a group of rules made as a person makes it, whose members the
// server lists; the dialog's edge cases (what OK needs, the members a
// selection brings, a vanished member, a name taken, the change and view
// modes, an empty view, a move of lines 0 and 2, the member limit); and
// the record as the dialog writes it, refused by the server to a user
// without the right.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/glob.h"
#include "mora/db/db_catalog.h"
#include "mora/db/db_cmstat.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/db_trggrp.h"
#include "mora/db/kvxdb.h"
#include "tests/road.h"
#include "tests/support/agent_machine.h"
#include "tests/support/gui_logon.h"
#include "tests/support/gui_road.h"
#include "tests/support/rb_blocks.h"
#include "tests/support/gui_app_session.h"
#include "ui/common/gi_cfg.h"
#include "ui/requests/gi_rbtrg.h"
#include "ui/requests/gi_rbwrap.h"
#include "ui/target_dialogs/mrxgidtg.h"
#include "ui/target_dialogs/mrxgidtl.h"
#include "ui/target_dialogs/mrxgidtr.h"

namespace fs = std::filesystem;
using kvxtest::Json;
namespace bytes = co::bytes;

namespace {

constexpr const char* kServer = "DGWSRV";
constexpr const char* kTargetsTitle = "Targets";
constexpr int kTop = kvxtest::kTopFrame, kList = 4000;
constexpr int kGroup = 308, kView = 309, kFilters = 301, kEditor = 310;
constexpr int kName = 4145, kShort = 4277, kMembers = 4003, kOthers = 4449, kAdd = 4104, kRemove = 4055,
              kFilter = 4472, kViewButton = 4158, kOk = 4001, kCancel = 2, kViewList = 4477;
constexpr int kUseRules = 4502, kDefine = 4473, kRuleComb = 4485, kRuleKeyType = 4488, kRuleName = 4489,
              kRuleValue = 4491, kRuleAdd = 4104, kRules = 4479;
constexpr int kDynGroupItem = 6234, kDeselectAll = 6302, kUpdate = 6861, kDetails = 6228, kCreateAnother = 6202,
              kInclude = 6303, kGroupBox = 5397, kRefresh = 6309;

// `target` holds change file `cf` in CM status `status` (11: distributed).
void put_status(CO_CTX ctx, const std::string& target, const std::string& cf, uint8_t status) {
  auto entry = std::make_unique<cat_entry>();
  std::memset(entry.get(), 0, sizeof *entry);
  ASSERT_EQ(co_dot_to_glob(ctx, &entry->glob, cf.c_str()), 0);
  entry->subtree = co_find_subtree(ctx, &entry->glob);
  const dc_glob* glob = &entry->glob;
  const uint16_t put = db_put(ctx, DB_CAT, 0, &glob, entry.get(), sizeof *entry);
  ASSERT_TRUE(put == 0 || put == DBE_REPLACED) << put;
  CM_STATUS rec{};
  bytes::field_put(rec.target, target);
  rec.glob = entry->glob;
  rec.status = status;
  CMS_KEY key{rec.target, &rec.glob};
  const uint16_t rc = db_put(ctx, DB_CMS, 0, &key, &rec, sizeof rec);
  ASSERT_TRUE(rc == 0 || rc == DBE_REPLACED) << rc;
}

class GuiDynamicGroup : public road_server::GuiRoadServer {
 protected:
  GuiDynamicGroup()
      : GuiRoadServer({kServer, "DGWNET", "DGWALL", "DGWADM", "dgw-pw-1", "DGWNONE", "DGWLOW", "low-pw-1"}) {}

  void SetUp() override {
    GuiRoadServer::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(rb_blocks::put_key_tables(ctx_), 0);
  }
  void add_targets(const std::vector<std::string>& names) {
    for (const std::string& n : names) ASSERT_EQ(qlon({"ADDTG", n, "-S", n}).rc, 0) << n << log();
  }
  // The targets window logged on, its filter widened to groups as well as
  // targets (Include..., Group): the groups saved show among its rows.
  void open() {
    std::string error;
    ASSERT_TRUE(kvxtest::gui_start_logged_on(gui_, {"TAR"}, "", "", kTargetsTitle, error)) << error << log();
    ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kInclude)));
    wait_for(kFilters);
    click(kFilters, kGroupBox);
    click(kFilters, kOk);
    ends(kFilters);
  }
  Json step(const std::string& name) { return gui_.step(artifacts_, name); }
  const Json& frame(const Json& dump, int id) {
    const Json* f = kvxtest::shown_frame(dump, id);
    static const Json none;
    return f != nullptr ? *f : none;
  }
  const Json& control(int frame_id, int id) {
    dump_ = gui_.dump();
    return frame(dump_, frame_id)["controls"].withId(id);
  }
  std::vector<std::string> lines(int frame_id, int id) { return control(frame_id, id)["lines"].strings(); }
  bool enabled(int frame_id, int id) { return control(frame_id, id)["enabled"].asBool(); }
  bool shown(int frame_id, int id) { return control(frame_id, id)["visible"].asBool(); }
  void click(int frame_id, int id, const std::string& more = "") {
    ASSERT_TRUE(gui_.act("click " + std::to_string(frame_id) + " " + std::to_string(id) + more)) << id;
  }
  void type(int frame_id, int id, const std::string& text) {
    const std::string at = std::to_string(frame_id) + " " + std::to_string(id);
    ASSERT_TRUE(gui_.act("key " + at + " ctrl+a"));
    ASSERT_TRUE(gui_.act("key " + at + " Delete"));
    if (!text.empty()) {
      ASSERT_TRUE(gui_.act("text " + at + " " + text));
    }
  }
  void wait_for(int id) { ASSERT_FALSE(kvxtest::wait_frame(gui_, id).isNull()) << kvxtest::shown_frames(gui_) << log(); }
  void ends(int id) {
    ASSERT_TRUE(kvxtest::gui_wait([&] { return kvxtest::shown_frame(gui_.dump(), id) == nullptr; }, 20))
        << id << " stayed open: " << kvxtest::shown_frames(gui_);
  }
  // Selects exactly the rows of the targets window named.
  // The rows of the targets window: each one's name and whether it is selected.
  std::vector<std::pair<std::string, bool>> rows() {
    dump_ = gui_.dump();
    std::vector<std::pair<std::string, bool>> out;
    for (const Json& r : frame(dump_, kTop)["controls"].withId(kList)["rows"].items())
      out.emplace_back(r["cells"].items().empty() ? "" : r["cells"][0].asString(), r["selected"].asBool());
    return out;
  }
  void select(const std::vector<std::string>& names) {
    bool any = false;
    for (const auto& r : rows()) any = any || r.second;
    if (any) {
      ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kDeselectAll)));
    }
    for (const std::string& n : names) {
      const auto shown = rows();
      const auto at = std::find_if(shown.begin(), shown.end(), [&](const auto& r) { return r.first == n; });
      ASSERT_NE(at, shown.end()) << n;
      click(kTop, kList, " " + std::to_string(at - shown.begin()) + " ctrl");
    }
    std::vector<std::string> chosen;
    for (const auto& r : rows())
      if (r.second) chosen.push_back(r.first);
    std::vector<std::string> wanted = names;
    std::sort(chosen.begin(), chosen.end());
    std::sort(wanted.begin(), wanted.end());
    ASSERT_EQ(chosen, wanted);
  }
  // The group dialog from the targets window's item, for the rows named.
  void open_group(int item, const std::vector<std::string>& rows) {
    select(rows);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(item)));
    wait_for(kGroup);
    step("opened-" + std::to_string(item));
  }
  // A rule added in the editor: its combination row (-1 for none), key
  // type row, name and value.
  void add_rule(int comb, int key_type, const std::string& name, const std::string& value) {
    const std::string at = " " + std::to_string(kEditor) + " ";
    if (comb >= 0) {
      ASSERT_TRUE(gui_.act("select" + at + std::to_string(kRuleComb) + " " + std::to_string(comb)));
    }
    ASSERT_TRUE(gui_.act("select" + at + std::to_string(kRuleKeyType) + " " + std::to_string(key_type)));
    type(kEditor, kRuleName, name);
    type(kEditor, kRuleValue, value);
    click(kEditor, kRuleAdd);
  }
  // Filter..., Use rules, Define...: the editor up.
  void open_rules() {
    click(kGroup, kFilter);
    wait_for(kFilters);
    if (!control(kFilters, kUseRules)["checked"].asBool()) click(kFilters, kUseRules);
    click(kFilters, kDefine);
    wait_for(kEditor);
  }
  // The names LSTG lists of group `group`, among `known`.
  std::set<std::string> lstg(const std::string& group, const std::vector<std::string>& known) {
    const road::Ran r = qlon({"LSTG", group});
    std::set<std::string> out;
    for (const std::string& n : known)
      if (r.out.find(n) != std::string::npos) out.insert(n);
    return out;
  }
  std::set<std::string> as_set(const std::vector<std::string>& v) { return {v.begin(), v.end()}; }
  // A saved group record read back from the database.
  std::unique_ptr<DB_DYN_TARGET_GROUP> stored(const std::string& name) {
    auto g = std::make_unique<DB_DYN_TARGET_GROUP>();
    const char* key = name.c_str();
    if (db_get(ctx_, DB_DTG, 1, &key, g.get(), sizeof *g) != 0) return nullptr;
    return g;
  }
  // The static members a stored group names, in its order.
  std::vector<std::string> members_of(const std::string& name) {
    const auto g = stored(name);
    std::vector<std::string> out;
    if (g == nullptr) return out;
    const uint16_t count = bytes::load16le(reinterpret_cast<const uint8_t*>(g.get()) + TG_COUNT_OFF);
    for (uint16_t i = 0; i < count && i < DTG_MAX_MEMBERS; ++i)
      out.emplace_back(bytes::field_get(g->members[i], sizeof g->members[i]));
    return out;
  }
  // Saves a group with members only, through the dialog.
  void save_members_group(const std::string& name, const std::vector<std::string>& members) {
    open_group(kDynGroupItem, members);
    if (HasFatalFailure()) return;
    type(kGroup, kName, name);
    type(kGroup, kShort, name);
    click(kGroup, kOk);
    ends(kGroup);
  }
  // A new group `name` of the rules `add_rules` adds in the editor, saved
  // through the dialog: the names its View... listed.
  std::set<std::string> save_rules_group(const std::string& name, const std::function<void()>& add_rules) {
    open_group(kDynGroupItem, {});
    type(kGroup, kName, name);
    type(kGroup, kShort, name);
    open_rules();
    add_rules();
    step("rules-" + name);
    click(kEditor, kOk);
    ends(kEditor);
    click(kFilters, kOk);
    ends(kFilters);
    click(kGroup, kViewButton);
    wait_for(kView);
    step("view-" + name);
    const std::set<std::string> viewed = as_set(lines(kView, kViewList));
    click(kView, kOk);
    ends(kView);
    click(kGroup, kOk);
    ends(kGroup);
    return viewed;
  }
  // The catalog window of the running qlongui closed through its quit
  // question, which saves its settings and ends the process.
  void close_catalog() {
    ASSERT_EQ(gui_.request("close 1000"), "ok");
    const Json quit = kvxtest::wait_box(gui_, "Are you sure you want to quit?");
    ASSERT_FALSE(quit.isNull()) << kvxtest::shown_frames(gui_);
    ASSERT_EQ(gui_.request("press " + std::to_string(quit["id"].asInt()) + " yes"), "ok");
    int code = -1;
    ASSERT_EQ(gui_.wait(30000, code), 0) << "closing the window ends its process";
    gui_.end();
  }
  // The target filter the catalog window saved in the user's settings
  // (its record 3002, from byte 100).
  void catalog_saved_filter(rb_filter_tg& filter) {
    constexpr uint16_t kCatalogRecord = 3002;
    constexpr size_t kTargetFilterAt = 100;
    const fs::path settings = data() / "uicfg" / (std::string(names_.user) + ".gui");
    const std::string file = msg_test::read_file(settings);
    for (uint32_t at = 0; at + sizeof(GI_CFG_ENTRY) <= GI_CFG_INDEX_LEN && at < file.size(); at += sizeof(GI_CFG_ENTRY)) {
      GI_CFG_ENTRY e;
      std::memcpy(&e, file.data() + at, sizeof e);
      if (e.id != kCatalogRecord) continue;
      ASSERT_LE(e.offset + kTargetFilterAt + sizeof filter, file.size());
      std::memcpy(&filter, file.data() + e.offset + kTargetFilterAt, sizeof filter);
      return;
    }
    FAIL() << "no catalog record in " << settings;
  }
  Json dump_;
};

TEST_F(GuiDynamicGroup, APersonsGroupOfRulesHoldsExactlyTheTargetsItsRulesSelect) {
  const std::vector<std::string> all{"DGA", "DGB", "DGC", "DGD"};
  add_targets(all);
  for (const char* t : {"DGA", "DGB"}) ASSERT_EQ(qlon({"ADDPM", t, "-I", "DEPT=sales"}).rc, 0) << log();
  put_status(ctx_, "DGC", "APP.PROD.REF", 11);
  open();
  open_group(kDynGroupItem, {});
  step("new-group");
  EXPECT_FALSE(enabled(kGroup, kOk)) << "neither members nor a filter";
  type(kGroup, kName, "SALES");
  type(kGroup, kShort, "SALES");
  EXPECT_FALSE(enabled(kGroup, kOk)) << "no members and no filter yet";
  open_rules();
  add_rule(-1, 0, "DEPT", "sales");
  add_rule(1, 3, "APP.PROD.REF", "Distributed");
  step("rule-editor");
  EXPECT_EQ(lines(kEditor, kRules),
            (std::vector<std::string>{"Target Installation Parameter:DEPT = sales ",
                                      "OR Change Management Status:APP.PROD.REF = Distributed "}));
  click(kEditor, kOk);
  ends(kEditor);
  click(kFilters, kOk);
  ends(kFilters);
  EXPECT_TRUE(enabled(kGroup, kOk)) << "names and a filter";
  click(kGroup, kViewButton);
  wait_for(kView);
  step("view");
  EXPECT_EQ(as_set(lines(kView, kViewList)), (std::set<std::string>{"DGA", "DGB", "DGC"}));
  click(kView, kOk);
  ends(kView);
  click(kGroup, kOk);
  ends(kGroup);
  EXPECT_EQ(lstg("SALES", all), (std::set<std::string>{"DGA", "DGB", "DGC"})) << qlon({"LSTG", "SALES"}).out;

  // Opened again for a change: the name kept and greyed, the same rules.
  open_group(kUpdate, {"SALES"});
  step("change-group");
  EXPECT_FALSE(enabled(kGroup, kName));
  EXPECT_EQ(control(kGroup, kName)["text"].asString(), "SALES");
  open_rules();
  EXPECT_EQ(lines(kEditor, kRules),
            (std::vector<std::string>{"Target Installation Parameter:DEPT = sales ",
                                      "OR Change Management Status:APP.PROD.REF = Distributed "}));
  click(kEditor, kCancel);
  ends(kEditor);
  click(kFilters, kCancel);
  ends(kFilters);
  click(kGroup, kCancel);
  ends(kGroup);
}

TEST_F(GuiDynamicGroup, MembersOrAFilterEachLetAGroupBeSavedAndTheListsMoveWhatTheyShow) {
  const std::vector<std::string> all{"DGA", "DGB", "DGC", "DGD", "DGE"};
  add_targets(all);
  open();
  // Members and no filter.
  // Members and no filter: the record names exactly them (its filter part
  // is the targets window's, as a new group starts from it).
  save_members_group("DGMEM", {"DGB", "DGD"});
  EXPECT_EQ(members_of("DGMEM"), (std::vector<std::string>{"DGB", "DGD"}));

  // A filter and no members: the name mask alone.
  open_group(kDynGroupItem, {});
  type(kGroup, kName, "DGFIL");
  type(kGroup, kShort, "DGFIL");
  click(kGroup, kFilter);
  wait_for(kFilters);
  click(kFilters, kOk);
  ends(kFilters);
  ASSERT_TRUE(enabled(kGroup, kOk));
  click(kGroup, kOk);
  ends(kGroup);
  ASSERT_NE(stored("DGFIL"), nullptr);

  // Lines 0 and 2 of the others list move exactly the targets shown there.
  // The candidates are every target, the server's own among them.
  open_group(kDynGroupItem, {});
  ASSERT_EQ(lines(kGroup, kOthers), (std::vector<std::string>{"DGA", "DGB", "DGC", "DGD", "DGE", kServer}));
  click(kGroup, kOthers, " 0");
  click(kGroup, kOthers, " 2 ctrl");
  click(kGroup, kAdd);
  EXPECT_EQ(lines(kGroup, kMembers), (std::vector<std::string>{"DGA", "DGC"}));
  EXPECT_EQ(lines(kGroup, kOthers), (std::vector<std::string>{"DGB", "DGD", "DGE", kServer}));
  click(kGroup, kMembers, " 0");
  click(kGroup, kRemove);
  EXPECT_EQ(lines(kGroup, kMembers), (std::vector<std::string>{"DGC"}));
  step("moved");
  // A rule that selects nothing views as an empty list.
  open_rules();
  add_rule(-1, 0, "NOSUCH", "none");
  click(kEditor, kOk);
  ends(kEditor);
  click(kFilters, kOk);
  ends(kFilters);
  click(kGroup, kViewButton);
  wait_for(kView);
  EXPECT_TRUE(lines(kView, kViewList).empty());
  click(kView, kOk);
  ends(kView);
  click(kGroup, kCancel);
  ends(kGroup);
  EXPECT_EQ(stored("DGC"), nullptr) << "Cancel saved nothing";

  // A selection holding a dynamic group brings its static members only,
  // not its filter. (DGMEM's filter has every target type, the user
  // interface among them, and a user-interface row greys Dynamic Group...:
  // this group of clients is written as the dialog writes a record.)
  {
    std::vector<TRG_GRP_INFO> rows(2);
    bytes::field_put(rows[0].name, "DGB");
    bytes::field_put(rows[1].name, "DGD");
    rb_filter_tg clients{};
    bytes::field_put(clients.name, "DGC*");
    clients.type_mask = DB_CLIENT;
    auto g = std::make_unique<DB_DYN_TARGET_GROUP>();
    dyn_group_record(g.get(), {"DGCLI", "", "DGCLI"}, clients, {&rows[0], &rows[1]});
    const char* key = g->name;
    ASSERT_EQ(db_put(ctx_, DB_DTG, 1, &key, g.get(), sizeof *g), 0);
    ASSERT_EQ(gui_.act("menu 1000 " + std::to_string(kRefresh)), true);
  }
  open_group(kDynGroupItem, {"DGCLI", "DGE"});
  EXPECT_EQ(lines(kGroup, kMembers), (std::vector<std::string>{"DGB", "DGD", "DGE"}));
  click(kGroup, kCancel);
  ends(kGroup);
}

// A rule on discovered hardware over what a real inventory brought: the
// server's own agent reports its hardware file, and the rule selects that
// target alone, in View... and in the saved group.
TEST_F(GuiDynamicGroup, ARuleOnDiscoveredHardwareSelectsTheTargetWhoseInventoryReportedIt) {
  const std::vector<std::string> all{"DGA", "DGB", kServer};
  add_targets({"DGA", "DGB"});
  // The agent's hardware inventory file, in its installation's file path.
  msg_test::write_file(data() / "kvxhwinv", "Memory.SizeMb: 64\nCPU.Model: x86\n");
  start_server_and_agent();
  if (HasFatalFailure()) return;
  const road::Ran inv = qlon({"INV", "-W", kServer});
  ASSERT_EQ(inv.rc, 0) << inv.out << log();
  const auto reported = [&] {
    auto hw = std::make_unique<DB_TARGET_HW>();
    const char* key = kServer;
    if (db_get(ctx_, DB_THW, 1, &key, hw.get(), sizeof *hw) != 0) return false;
    for (uint16_t i = 0; i < hw->num_hw && i < DB_MAX_HW_PARMS; ++i)
      if (bytes::field_get(hw->hw[i].name) == "Memory.SizeMb") return bytes::field_get(hw->hw[i].value) == "64";
    return false;
  };
  ASSERT_TRUE(kvxtest::gui_wait(reported, 120)) << "no hardware record from the inventory" << log();
  open();
  const std::set<std::string> viewed =
      save_rules_group("DGHW", [&] { add_rule(-1, kKeyDiscovered, "Memory.SizeMb", "64"); });
  EXPECT_EQ(viewed, (std::set<std::string>{kServer}));
  EXPECT_EQ(lstg("DGHW", all), (std::set<std::string>{kServer})) << qlon({"LSTG", "DGHW"}).out;
}

// An install to a group the dialog defined, through the catalog's install
// dialog, whose list offers the group once the target selection's Filter...
// took groups into the catalog window's filter: the server's own agent and
// an agent machine, both DEPT=sales, install the change file; the third
// target, outside the rule, gets nothing. LSCM is the oracle; the catalog
// window saves the filter the selection dialog chose.
TEST_F(GuiDynamicGroup, AnInstallToTheGroupThroughTheInstallDialogInstallsExactlyItsMembers) {
  constexpr const char* kAgent = "DGAGT";
  constexpr const char* kCf = "PKG.A.REF.1";
  constexpr int kCatalogList = 4000, kInstallDialog = 1023, kInstallTargets = 4381, kResults = 1065,
                kInstallClose = 4382, kSelectTargets = 5599, kSelection = 1306, kSelectionFilter = 5576,
                kFilterGroups = 5397;
  road_server::AgentMachine machine;
  machine.make(kAgent, kServer, own_port(), dir());
  if (HasFatalFailure()) return;
  ASSERT_EQ(qlon({"ADDTG", kAgent, "-S", "AGTNET", "-M", "PUSH", "-TP", "TCP:127.0.0.1"}).rc, 0) << log();
  add_targets({"DGX"});
  for (const char* t : {kServer, kAgent}) ASSERT_EQ(qlon({"ADDPM", t, "-I", "DEPT=sales"}).rc, 0) << t << log();
  build(kCf, "pkga");
  if (HasFatalFailure()) return;
  start_server_and_agent();
  if (HasFatalFailure()) return;
  // A target other than the server's own takes a change file authorized for it.
  const road::Ran auth = qlon({"AUTH", kCf, "-W", kAgent});
  ASSERT_EQ(auth.rc, 0) << auth.out << log();
  ASSERT_TRUE(kvxtest::gui_wait([&] { return own_port_listening(); }, 60))
      << log();
  road::Program remote;
  ASSERT_EQ(machine.start_agent(remote), 0);
  ASSERT_TRUE(kvxtest::gui_wait([&] { return road_server::agent_session_open(ctx_, kAgent); }, 60))
      << log() << machine.log();

  open();
  const std::set<std::string> viewed = save_rules_group("SALES", [&] { add_rule(-1, 0, "DEPT", "sales"); });
  EXPECT_EQ(viewed, (std::set<std::string>{kServer, kAgent}));
  gui_.end();

  // The catalog as the user's settings first keep it: its install dialog
  // lists targets only. Select...'s Filter... takes groups too; the
  // selection dialog works on the catalog window's own filter, so the
  // install dialog opened next offers SALES beside the targets.
  std::string error;
  ASSERT_TRUE(kvxtest::gui_start_logged_on(gui_, {"CAT"}, "", "", "Catalog", error)) << error << log();
  ASSERT_TRUE(kvxtest::gui_wait([&] { return !frame(gui_.dump(), kTop)["controls"].withId(kCatalogList)["rows"]
                                                   .items().empty(); }, 30));
  std::vector<std::string> offered;
  const auto open_install = [&](const char* wanted) {
    click(kTop, kCatalogList, " 0");
    ASSERT_TRUE(gui_.act("menu 1000 6209"));
    wait_for(kInstallDialog);
    ASSERT_TRUE(kvxtest::gui_wait([&] {
      offered.clear();
      for (const Json& r : control(kInstallDialog, kInstallTargets)["rows"].items())
        offered.push_back(r["cells"][0].asString());
      return std::find(offered.begin(), offered.end(), wanted) != offered.end();
    }, 30)) << wanted << " is not offered: " << kvxtest::shown_summary(dump_);
  };
  open_install(kAgent);
  if (HasFatalFailure()) return;
  EXPECT_EQ(std::find(offered.begin(), offered.end(), "SALES"), offered.end()) << "groups before the filter took them";
  click(kInstallDialog, kSelectTargets);
  wait_for(kSelection);
  click(kSelection, kSelectionFilter);
  wait_for(kFilters);
  click(kFilters, kFilterGroups);
  step("selection-filter-with-groups");
  click(kFilters, kOk);
  ends(kFilters);
  step("selection-with-groups");
  click(kSelection, kCancel);
  ends(kSelection);
  click(kInstallDialog, kInstallClose);
  ends(kInstallDialog);
  open_install("SALES");
  if (HasFatalFailure()) return;
  click(kInstallDialog, kInstallTargets,
        " " + std::to_string(std::find(offered.begin(), offered.end(), "SALES") - offered.begin()));
  step("install-to-SALES");
  click(kInstallDialog, 4380);
  wait_for(kResults);
  EXPECT_EQ(control(kResults, 4434)["text"].asString(), "Request scheduled successfully");
  click(kResults, kOk);
  ends(kResults);

  const auto status_on = [&](const char* target) {
    const std::string out = qlon({"LSCM", kCf, "-W", target, "-L"}).out;
    const size_t at = out.find("Status: ");
    return at == std::string::npos ? out : out.substr(at, out.find('\n', at) - at);
  };
  for (const char* t : {kServer, kAgent})
    EXPECT_TRUE(kvxtest::gui_wait([&] { return road::has(status_on(t), "INSTALLED"); }, 120))
        << t << ": " << status_on(t) << log() << machine.log();
  EXPECT_EQ(msg_test::read_file(sandbox() / "opt/pkga.txt"), "pkga\n");
  EXPECT_EQ(msg_test::read_file(machine.sandbox() / "opt/pkga.txt"), "pkga\n");
  EXPECT_FALSE(road::has(status_on("DGX"), "INSTALLED")) << status_on("DGX");
  const road::Ran lsrq = qlon({"LSRQ", "-L"});
  EXPECT_FALSE(road::has(lsrq.out, "DGX")) << "the request names a target outside the group" << lsrq.out;
  // The filter chosen in the selection dialog is the one the catalog
  // window saves.
  click(kInstallDialog, kInstallClose);
  ends(kInstallDialog);
  close_catalog();
  if (HasFatalFailure()) return;
  rb_filter_tg saved{};
  catalog_saved_filter(saved);
  EXPECT_EQ(saved.type_mask & 0x40, 0x40) << "the catalog window's saved filter lacks the group bit";
  remote.stop();
  machine.reset();
}

// Create Another under the taken name refused with the focus on the name;
// Update replacing the stored record; Details showing it without moves or
// Cancel, its OK saving nothing.
TEST_F(GuiDynamicGroup, CreateAnotherUpdateAndDetailsKeepWhatTheirModesSay) {
  const std::vector<std::string> all{"DGA", "DGB", "DGC", "DGD", "DGE"};
  add_targets(all);
  open();
  save_members_group("DGMEM", {"DGB", "DGD"});
  // Create another under the same name: refused, the name field focused.
  open_group(kCreateAnother, {"DGMEM"});
  click(kGroup, kOk);
  EXPECT_EQ(kvxtest::answer_box(gui_), "The group name already exists.");
  EXPECT_TRUE(control(kGroup, kName)["focus"].asBool());
  click(kGroup, kCancel);
  ends(kGroup);

  // Change: the stored record replaced.
  open_group(kUpdate, {"DGMEM"});
  click(kGroup, kOthers, " 0");
  click(kGroup, kAdd);
  click(kGroup, kOk);
  ends(kGroup);
  EXPECT_EQ(members_of("DGMEM"), (std::vector<std::string>{"DGA", "DGB", "DGD"}));

  // View: no moves, no Cancel, and OK saves nothing: a description
  // written behind the dialog's back stays.
  open_group(kDetails, {"DGMEM"});
  step("view-mode");
  EXPECT_FALSE(shown(kGroup, kAdd));
  EXPECT_FALSE(shown(kGroup, kRemove));
  EXPECT_TRUE(control(kGroup, kCancel).isNull() || !shown(kGroup, kCancel));
  auto changed = stored("DGMEM");
  ASSERT_NE(changed, nullptr);
  bytes::field_put(changed->description, sizeof changed->description, "changed meanwhile");
  const char* key = changed->name;
  ASSERT_EQ(db_put(ctx_, DB_DTG, 1, &key, changed.get(), sizeof *changed), DBE_REPLACED);
  click(kGroup, kOk);
  ends(kGroup);
  const auto after = stored("DGMEM");
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(std::string(bytes::field_get(after->description, sizeof after->description)), "changed meanwhile");
}

// A row the targets window still shows whose target was deleted meanwhile:
// the dialog's candidates, read as it opens, lack it, so it is not marked,
// the log names it, and the saved group leaves it out.
TEST_F(GuiDynamicGroup, AVanishedMemberIsLoggedAndDroppedOnSave) {
  add_targets({"DGA", "DGGONE"});
  open();
  const char* gone = "DGGONE";
  ASSERT_EQ(db_del(ctx_, DB_TRG, 1, &gone), 0);
  open_group(kDynGroupItem, {"DGA", "DGGONE"});
  EXPECT_EQ(lines(kGroup, kMembers), (std::vector<std::string>{"DGA"}));
  EXPECT_TRUE(road::has(log(), "KVXGI007W")) << log();
  EXPECT_TRUE(road::has(log(), "DGGONE")) << log();
  type(kGroup, kName, "DGOLD");
  type(kGroup, kShort, "DGOLD");
  click(kGroup, kOk);
  ends(kGroup);
  EXPECT_EQ(members_of("DGOLD"), (std::vector<std::string>{"DGA"}));
}

// A server with room for more targets than a dynamic group holds.
class GuiBigDynamicGroup : public GuiDynamicGroup {
 protected:
  GuiBigDynamicGroup() { more_config_ = "MAX TARGETS: 1100\n"; }
};

TEST_F(GuiBigDynamicGroup, MoreMembersThanTheRecordHoldsAreRefusedAndNothingIsWritten) {
  // With the server's own target, one more than the record holds.
  for (int i = 0; i < DTG_MAX_MEMBERS; ++i) {
    auto t = std::make_unique<DB_TARGET_CONFIG>();
    std::snprintf(t->fixed.target_name, sizeof t->fixed.target_name, "DGM%04d", i);
    t->fixed.type = DB_CLIENT;
    t->fixed.mode = DB_TARGET_PUSH;
    const char* key = t->fixed.target_name;
    ASSERT_EQ(db_put(ctx_, DB_TRG, 1, &key, t.get(), sizeof *t), 0) << i;
  }
  open();
  open_group(kDynGroupItem, {});
  type(kGroup, kName, "DGBIG");
  type(kGroup, kShort, "DGBIG");
  ASSERT_TRUE(gui_.act("key " + std::to_string(kGroup) + " " + std::to_string(kOthers) + " ctrl+a"));
  click(kGroup, kAdd);
  ASSERT_EQ(lines(kGroup, kMembers).size(), size_t{DTG_MAX_MEMBERS + 1});
  click(kGroup, kOk);
  EXPECT_EQ(kvxtest::answer_box(gui_),
            "The maximum number of target allowed in a group is 50. \nYou have more selected.");
  EXPECT_TRUE(control(kGroup, kMembers)["focus"].asBool());
  EXPECT_EQ(stored("DGBIG"), nullptr);
  click(kGroup, kMembers, " 0");
  click(kGroup, kRemove);
  click(kGroup, kOk);
  ends(kGroup);
  const auto back = stored("DGBIG");
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(bytes::load16le(reinterpret_cast<const uint8_t*>(back.get()) + TG_COUNT_OFF), DTG_MAX_MEMBERS);
}

class DynGroupBlocks : public gui_session::GuiAppSession {
 protected:
  DynGroupBlocks()
      : GuiAppSession({kServer, "DGWNET", "DGWALL", "DGWADM", "dgw-pw-1", "DGWNONE", "DGWLOW", "low-pw-1"}) {}
  // The record OK writes for a group of one member, saved as the dialog
  // saves it ('AE' of database 31 in add mode): the code.
  short save_as_dialog(const char* name) {
    std::vector<TRG_GRP_INFO> rows(1);
    bytes::field_put(rows[0].name, "DGA");
    rb_filter_tg filter{};
    bytes::field_put(filter.name, "*");
    auto g = std::make_unique<DB_DYN_TARGET_GROUP>();
    dyn_group_record(g.get(), {name, "", name}, filter, {&rows[0]});
    return rbapi_save_entry(1, DB_DTG, sizeof *g, 1, 0, 0, g.get(), nullptr, 0);
  }
  bool stored(const char* name) {
    auto g = std::make_unique<DB_DYN_TARGET_GROUP>();
    return db_get(ctx_, DB_DTG, 1, &name, g.get(), sizeof *g) == 0;
  }
};

TEST_F(DynGroupBlocks, TheServerRefusesTheDialogsRecordToAUserWithoutTheRight) {
  ASSERT_EQ(qlon({"ADDTG", "DGA", "-S", "DGA"}).rc, 0) << log();
  EXPECT_EQ(save_as_dialog("DGFULL"), 0) << "the full user's";
  EXPECT_TRUE(stored("DGFULL"));
  logon("DGWLOW", "low-pw-1");
  EXPECT_EQ(save_as_dialog("DGLOW"), static_cast<short>(RB_RC_NOT_AUTH));
  EXPECT_FALSE(stored("DGLOW"));
}

// The rules of the rule text's round trip, composed as the editor composes
// them and listed by the server through 'LS' with the filter's rule: each
// expression lists exactly the targets the table names.
TEST_F(DynGroupBlocks, EachComposedRuleListsThroughTheServerTheTargetsItNames) {
  const std::vector<std::vector<std::string>> targets{
      {"DGT1", "-I", "DEPT=sales", "-H", "A=-1"},
      {"DGT2", "-I", "DEPT=sales", "-H", "A=7"},
      {"DGT3"},
      {"DGT4", "-I", "DEPT=hr", "-I", "CODE=2a", "-I", "X=.5", "-I", "EQ=a=b"}};
  for (const auto& t : targets) {
    std::vector<std::string> words{"ADDTG", t[0], "-S", t[0]};
    words.insert(words.end(), t.begin() + 1, t.end());
    ASSERT_EQ(qlon(words).rc, 0) << t[0] << log();
  }
  auto hw = std::make_unique<DB_TARGET_HW>();
  std::memset(hw.get(), 0, sizeof *hw);
  bytes::field_put(hw->target_name, "DGT2");
  bytes::field_put(hw->hw[0].name, "PWS.memorySizeMb");
  bytes::field_put(hw->hw[0].value, "32");
  hw->num_hw = 1;
  const char* hw_key = hw->target_name;
  ASSERT_EQ(db_put(ctx_, DB_THW, 1, &hw_key, hw.get(), sizeof *hw), 0);
  put_status(ctx_, "DGT3", "APP.PROD.REF", 11);
  const RuleTexts texts = load_rule_texts(0);
  const auto rule = [](unsigned comb, unsigned open, unsigned type, const char* name, unsigned op, const char* value,
                       unsigned close) { return rule_fields{comb, open, type, name, op, value, close}; };
  const struct {
    const char* what;
    std::vector<rule_fields> rules;
    std::set<std::string> listed;
  } cases[] = {
      // T3 has no DEPT: both comparisons are false, and NOT takes it.
      {"NOT ( <> quoted OR = )",
       {rule(kCombNot, 1, kKeyParameter, "DEPT", kOpNotEqual, "sales", 0),
        rule(kCombOr, 0, kKeyParameter, "DEPT", kOpEqual, "hr", 1)},
       {"DGT1", "DGT2", "DGT3"}},
      {"a negative number", {rule(kCombNone, 0, kKeyHardware, "A", kOpEqual, "-1", 0)}, {"DGT1"}},
      {"<= on numbers", {rule(kCombNone, 0, kKeyHardware, "A", 5, "7", 0)}, {"DGT1", "DGT2"}},
      {"> on numbers", {rule(kCombNone, 0, kKeyHardware, "A", 2, "-1", 0)}, {"DGT2"}},
      {">= discovered", {rule(kCombNone, 0, kKeyDiscovered, "PWS.memorySizeMb", 4, "16", 0)}, {"DGT2"}},
      {"< discovered", {rule(kCombNone, 0, kKeyDiscovered, "PWS.memorySizeMb", 3, "16", 0)}, {}},
      {"Distributed as 11", {rule(kCombNone, 0, kKeyStatusOrOs, "APP.PROD.REF", kOpEqual, "Distributed", 0)},
       {"DGT3"}},
      {"a status no target has", {rule(kCombNone, 0, kKeyStatusOrOs, "APP.PROD.REF", kOpEqual, "99", 0)}, {}},
      {"2a quoted", {rule(kCombNone, 0, kKeyParameter, "CODE", kOpEqual, "2a", 0)}, {"DGT4"}},
      {".5 quoted", {rule(kCombNone, 0, kKeyParameter, "X", kOpEqual, ".5", 0)}, {"DGT4"}},
      {"a=b", {rule(kCombNone, 0, kKeyParameter, "EQ", kOpEqual, "a=b", 0)}, {"DGT4"}},
      {"AND NOT", {rule(kCombNone, 0, kKeyParameter, "DEPT", kOpEqual, "sales", 0),
                   rule(kCombAndNot, 0, kKeyHardware, "A", kOpEqual, "7", 0)},
       {"DGT1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RuleList list;
    for (const rule_fields& f : c.rules) list.add(get_rule_from_fields(f, texts));
    std::string expression;
    ASSERT_TRUE(list.joined(expression));
    SCOPED_TRACE(expression);
    rb_filter_tg filter{};
    bytes::field_put(filter.name, "DGT*");
    bytes::field_put(filter.rule, sizeof filter.rule, expression);
    TargetSequence rows(101, 100);
    unsigned short count = 0;
    ASSERT_EQ(rbapi_get_targets(&rows, &count, &filter, DB_TRG, nullptr, 0), 0) << log();
    std::set<std::string> listed;
    for (unsigned i = 0; i < rows.count_item(); ++i) listed.insert(std::string(bytes::field_get(rows.at(i)->name)));
    EXPECT_EQ(listed, c.listed);
  }
}

}  // namespace

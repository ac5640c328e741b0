// The request dialogs' bases over what a change-management status history
// hands them, in the test's own process against a real server: the test is
// the GUI process, the tests' executor carries (and records) its blocks, a
// second thread drives the dialog through the UI test port. The history is
// the real window over statuses that the command line's AUTH left; the
// dialog is the unauthorize request over the bases' pair mode, history
// mode or name field, as the history's request buttons and the
// file-transfer dialogs will open one. The oracles are the recorded 'SR'
// blocks and LSCM.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/glob.h"
#include "mora/co/qentry.h"
#include "mora/rb/rb_request.h"
#include "tests/road.h"
#include "tests/support/gui_app_session.h"
#include "tests/support/gui_driven.h"
#include "tests/support/gui_logon.h"
#include "tests/support/rb_blocks.h"
#include "tests/support/status_history.h"
#include "tests/support/ui_driver.h"
#include "ui/catalog/mrxgicst.h"
#include "ui/framework/gi_os.h"
#include "ui/framework/mrxcvapp.h"
#include "ui/cmdialogs/mrxgicsh.h"
#include "ui/requests/gi_rbapi.h"
#include "ui/requests/gi_rbwrap.h"

using kvxtest::GuiProcess;
using kvxtest::Json;
using road::has;
using Names = std::vector<std::string>;
using kvxtest::History;
using kvxtest::Request;
using kvxtest::request_of;

namespace {

constexpr const char* kServer = "GRHSRV";
constexpr const char* kCf1 = "GRH.EDITOR.REF.1";
constexpr const char* kCf2 = "GRH.VIEWER.REF.1";
constexpr const char* kGroup = "GRHGRP";
constexpr int kDialog = 1022, kResults = 1065;
constexpr unsigned kGroupHistory = 3665, kFileHistory = 3046, kTargetHistory = 3239;

// The unauthorize request over the bases in the mode the opener asks for:
// `filesOptions` and `options` of the bases, the pair list or the file
// list, the target list, the name field as they exist.
class HistoryDlg : public BaseCMDlg {
 public:
  HistoryDlg(unsigned filesOptions, unsigned options, unsigned components = 0)
      : BaseCMDlg(nullptr, kDialog, kDialog, 3023, 0, nullptr, 3012, 3427, components, filesOptions, options, 0,
                  0xF000, 0) {
    _build();
  }
  void _build() override {
    corbel::MultiCellCanvas* g = _clientCanvas;
    const PlatformStyle none{};
    MultiColumnListBox* list = PairList() != nullptr ? PairList() : NoTargets() == 0 ? &targetList_ : nullptr;
    if (PairList() != nullptr)
      PairTitle()->_setPositionAndStyle(g, 2, 2, 5, 1, ResID(0), none);
    else if (NameField() != nullptr)
      NameField()->_setPositionAndStyle(g, 2, 2, 5, 1, ResID(kNameField), none);
    else
      fileList_._setPositionAndStyle(g, 2, 2, 5, 1, ResID(0), none);
    if (list != nullptr) {
      list->_setPositionAndStyle(g, 2, 3, 5, 1, ResID(0), none);
      list->GetContainer()->_layer()->setMinimumSize(corbel::Size{420, 140});
    }
    exec_._setPositionAndStyle(g, 2, 5, 2, 1, ResID(3148), none);
    notBefore_._setPositionAndStyle(g, 2, 6, 2, 1, ResID(7668), none);
    notAfter_._setPositionAndStyle(g, 2, 7, 2, 1, ResID(7202), none);
    procedure_._setPositionAndStyle(g, 2, 8, 1, 1, ResID(kProcedureField), none);
    termTarget_._setPositionAndStyle(g, 4, 8, 2, 1, ResID(kTermTargetField), none);
    corbel::Canvas* canvas = _sizeClient();
    const Point at = _getOffset();
    if (PairList() != nullptr)
      PairTitle()->_migrate(canvas, at);
    else if (NameField() != nullptr)
      NameField()->_migrate(canvas, at);
    else
      fileList_._migrate(canvas, at);
    if (list != nullptr) list->_migrate(canvas, at);
    for (ScheduleDisplay* d : {&exec_, &notBefore_, &notAfter_}) d->_migrate(canvas, at);
    procedure_._migrate(canvas, at);
    termTarget_._migrate(canvas, at);
    _tidyUp();
  }
  int add_sched_info(uint8_t* block, GI_CATALOG_ENTRY*) override {
    co::bytes::store16le(block + RB_SR_TYPE, Q_UNAUTHORIZE_REQ);
    return 1;
  }
  // The progress after each change file's requests, in percent.
  void end_targets(GI_CATALOG_ENTRY*) override { percents.push_back(Progress()->_percent()); }
  std::vector<int> percents;
};

// The catalog window's process, as far as a request dialog asks: its
// target filter, no selection.
class CatalogStandIn : public Window, public CatalogChoice {
 public:
  unsigned short get_selections(GI_CATALOG_ENTRY**, short* count) override {
    *count = 0;
    return 0;
  }
  rb_filter_tg* target_filter() override { return &filter_; }

 private:
  rb_filter_tg filter_{};
};

class GuiRequestHistory : public gui_session::GuiDialogSession {
 protected:
  GuiRequestHistory()
      : GuiDialogSession({kServer, "GRHNET", "GRHALL", "GRHADM", "grh-pw-1", "GRHNONE", "GRHLOW", "low-pw-1"}) {}

  void SetUp() override {
    GuiDialogSession::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(qlon({"SVR"}).rc, 0) << log();
    build(kCf1, "editor");
    build(kCf2, "viewer");
    if (HasFatalFailure()) return;
    for (const char* t : {"GRHT1", "GRHT2", "GRHT3"}) ASSERT_EQ(qlon({"ADDTG", t, "-S", t}).rc, 0) << log();
    ASSERT_EQ(qlon({"ADDGP", kGroup, "GRHT1", "GRHT2", "GRHT3", "-S", kGroup}).rc, 0) << log();
    start_server_and_agent();
    if (HasFatalFailure()) return;
    // The history the dialogs start from: the editor authorized on T1 and
    // T3, the viewer on T2.
    authorize(kCf1, {"GRHT1", "GRHT3"});
    authorize(kCf2, {"GRHT2"});
  }

  void authorize(const char* cf, const Names& targets) {
    std::vector<std::string> words{"AUTH", cf};
    for (const std::string& t : targets) words.insert(words.end(), {"-W", t});
    const road::Ran auth = qlon(words);
    ASSERT_EQ(auth.rc, 0) << auth.out << log();
    for (const std::string& t : targets)
      ASSERT_TRUE(road::wait_until([&] { return available(cf, t); }, 60)) << cf << " on " << t << log();
  }
  bool available(const char* cf, const std::string& target) {
    return has(qlon({"LSCM", cf, "-W", target, "-L"}).out, "Status: AVAILABLE");
  }
  // The 'SR' blocks recorded so far, as requests.
  std::vector<Request> requests() {
    std::vector<Request> out;
    for (const auto& sr : gui_session::of_code(gui_session::exchanges(record()), "SR")) out.push_back(request_of(sr));
    return out;
  }
  // The dialog shown; `steps` first, then the action button and the results
  // list's rows and summary, OK, and the dialog closed.
  std::pair<Names, std::string> submit(HistoryDlg& dialog, const std::string& step,
                                       const std::function<void(GuiProcess&)>& steps = nullptr) {
    std::pair<Names, std::string> results;
    kvxtest::show_driven(app(), dialog, kDialog, [&](GuiProcess& gui) {
      if (steps) steps(gui);
      EXPECT_TRUE(gui.act("click 1022 4380"));
      if (!kvxtest::wait_frame(gui, kResults).isNull()) {
        const Json shown = gui.step(artifacts_, step);
        const Json& controls = shown["windows"].withId(kResults)["controls"];
        for (const Json& r : controls.withId(4000)["rows"].items()) results.first.push_back(r["cells"][1].asString());
        results.second = controls.withId(4434)["text"].asString();
        EXPECT_TRUE(gui.act("click 1065 4001"));
      }
      close(gui);
    });
    return results;
  }

  // Change files as the catalog window hands them over (task memory the
  // dialog takes).
  GI_CATALOG_ENTRY* catalog_selection(const Names& names) {
    auto* files = static_cast<GI_CATALOG_ENTRY*>(
        co_malloc(tws, sizeof(GI_CATALOG_ENTRY) * names.size(), CO_TSKMEM, "catalog_sel"));
    for (size_t i = 0; files != nullptr && i < names.size(); ++i) {
      files[i] = GI_CATALOG_ENTRY{};
      std::snprintf(files[i].name, sizeof files[i].name, "%s", names[i].c_str());
      EXPECT_EQ(co_dot_to_glob(ctx_, &files[i].entry.glob, names[i].c_str()), 0);
      files[i].entry.subtree = co_find_subtree(ctx_, &files[i].entry.glob);
    }
    return files;
  }
  // Whatever a step left open ends, then the dialog with Close.
  static void close(GuiProcess& gui) {
    kvxtest::end_left_open(gui, {});
    if (kvxtest::shown_frame(gui.dump(), kResults) != nullptr) {
      ADD_FAILURE() << "the results list was left open";
      gui.act("click 1065 4001");
    }
    EXPECT_EQ(gui.request("click 1022 4382"), "ok");
  }
};

// A group's history of the editor on T1 and T3 and the viewer on T2: the
// pair list shows the three pairs, and the action button sends the editor
// to T1 and T3 and the viewer to T2 alone, one request each, where the
// bases' one block named the last pair's change file for all three
// targets. The progress runs over the pairs. LSCM follows: both are taken
// back exactly where they were.
TEST_F(GuiRequestHistory, PairsOfTwoFilesOnThreeTargetsGoAsOneRequestPerFileNamingItsOwnTargets) {
  History group(nullptr, nullptr, kGroup, STATUS_OF_GROUP, kGroupHistory, 0);
  ASSERT_EQ(group._constructionError(), 0);
  ASSERT_EQ(group.GetCount(), 3);
  group.choose(0, {"GRHT1", "GRHT2", "GRHT3"});
  HistoryDlg dialog(FilesDlg::kFromPairs, TargetsFilesDlg::kPairMode);
  ASSERT_EQ(dialog.SetTargetFilePairs(&group), 0);
  EXPECT_EQ(dialog.StateWord(), 0);

  const auto [rows, summary] = submit(dialog, "pairs-results", [&](GuiProcess& gui) {
    const Json shown = gui.step(artifacts_, "pairs");
    const Json& list = shown["windows"].withId(kDialog)["controls"].withId(4249);
    std::set<std::pair<std::string, std::string>> pairs;
    for (const Json& r : list["rows"].items()) {
      pairs.emplace(r["cells"][0].asString(), r["cells"][1].asString());
      EXPECT_TRUE(r["selected"].asBool());
    }
    EXPECT_EQ(pairs, (std::set<std::pair<std::string, std::string>>{
                         {kCf1, "GRHT1"}, {kCf2, "GRHT2"}, {kCf1, "GRHT3"}}));
    Names titles;
    for (const Json& c : list["columns"].items()) titles.push_back(c["title"].asString());
    EXPECT_EQ(titles, (Names{"Change File", "Target"}));
    EXPECT_TRUE(shown["windows"].withId(kDialog)["controls"].withId(4380)["enabled"].asBool());
  });
  EXPECT_EQ(summary, "All request scheduled successfully");
  // The progress counts the three pairs: the editor's two, then the viewer's.
  EXPECT_EQ(dialog.percents, (std::vector<int>{66, 100}));
  std::vector<Request> sent = requests();
  std::sort(sent.begin(), sent.end(), [](const Request& a, const Request& b) { return a.file < b.file; });
  EXPECT_EQ(sent, (std::vector<Request>{{kCf1, {"GRHT1", "GRHT3"}}, {kCf2, {"GRHT2"}}}));
  std::multiset<std::string> files(rows.begin(), rows.end());
  EXPECT_EQ(files, (std::multiset<std::string>{kCf1, kCf2})) << "one results row per request";
  for (const char* t : {"GRHT1", "GRHT3"})
    EXPECT_TRUE(road::wait_until([&] { return !available(kCf1, t); }, 60)) << t << log();
  EXPECT_TRUE(road::wait_until([&] { return !available(kCf2, "GRHT2"); }, 60)) << log();

  // Pairs chosen again, of the editor alone: no block for the viewer.
  group.choose(0, {"GRHT3"});
  HistoryDlg again(FilesDlg::kFromPairs, TargetsFilesDlg::kPairMode);
  ASSERT_EQ(again.SetTargetFilePairs(&group), 0);
  const size_t before = requests().size();
  submit(again, "one-pair");
  const std::vector<Request> now = requests();
  ASSERT_EQ(now.size(), before + 1);
  EXPECT_EQ(now.back(), (Request{kCf1, {"GRHT3"}}));
}

// The component flag titles the pair list's first column "Component" and
// lists the change files' components; nothing selected in the history
// leaves the action button disabled.
TEST_F(GuiRequestHistory, ThePairListTitlesComponentsAndAnEmptyChoiceLeavesTheButtonDisabled) {
  History group(nullptr, nullptr, kGroup, STATUS_OF_GROUP, kGroupHistory, 0);
  ASSERT_EQ(group._constructionError(), 0);
  group.choose(0, {"GRHT1"});
  HistoryDlg components(FilesDlg::kFromPairs, TargetsFilesDlg::kPairMode, 1);
  ASSERT_EQ(components.SetTargetFilePairs(&group), 0);
  kvxtest::show_driven(app(), components, kDialog, [&](GuiProcess& gui) {
    const Json list = gui.step(artifacts_, "components")["windows"].withId(kDialog)["controls"].withId(4249);
    EXPECT_EQ(list["columns"][0]["title"].asString(), "Component");
    ASSERT_EQ(list["rows"].size(), 1u);
    EXPECT_EQ(list["rows"][0]["cells"].strings(), (Names{"GRH.EDITOR", "GRHT1"}));
    close(gui);
  });

  group.choose(0, {});
  HistoryDlg none(FilesDlg::kFromPairs, TargetsFilesDlg::kPairMode);
  ASSERT_EQ(none.SetTargetFilePairs(&group), 0);
  EXPECT_EQ(none.StateWord(), FilesDlg::kNoTarget);
  EXPECT_EQ(none.PairRows()->GetCount(), 0);
}

// A change file's history and a target's: the files and targets the dialog
// takes from each, as the history's request buttons hand them over. The
// file's own history gives its one change file from the catalog and the
// chosen target rows; a target's gives the chosen change files and its one
// target from the server. Each is all selected and sends the one request.
TEST_F(GuiRequestHistory, AFileHistoryAndATargetHistoryGiveTheirFilesAndTargetsAndSendThem) {
  struct Case {
    StatusType type;
    const char* name;       // the history's change file or target
    std::set<std::string> chosen;  // its rows chosen, by column 0
    Request want;
  };
  for (const Case& c : {Case{STATUS_OF_FILE, kCf1, {"GRHT3"}, {kCf1, {"GRHT3"}}},
                        Case{STATUS_OF_TARGET, "GRHT2", {kCf2}, {kCf2, {"GRHT2"}}}}) {
    SCOPED_TRACE(c.name);
    dc_glob glob{};
    co_dot_to_glob(ctx_, &glob, kCf1);
    const bool file = c.type == STATUS_OF_FILE;
    History history(nullptr, file ? &glob : nullptr, file ? nullptr : c.name, c.type,
                    file ? kFileHistory : kTargetHistory, 0);
    ASSERT_EQ(history._constructionError(), 0);
    history.choose(0, c.chosen);
    HistoryDlg dialog(FilesDlg::kFromList, TargetsFilesDlg::kRefresh | TargetsFilesDlg::kHideSelect);
    ASSERT_EQ(dialog.SetHistFiles(&history, c.type, &glob), 0);
    ASSERT_EQ(dialog.SetHistTargets(&history, c.type, c.name), 0);
    ASSERT_EQ(dialog.FileCount(), 1);
    EXPECT_STREQ(dialog.Files()[0].name, c.want.file.c_str());
    ASSERT_EQ(dialog.Rows().GetCount(), 1);
    EXPECT_EQ(dialog.Rows().GetNoSelected(), 1);
    EXPECT_STREQ(static_cast<TRG_GRP_INFO*>(dialog.Rows().GetFirstSelected())->name, c.want.targets[0].c_str());
    EXPECT_EQ(dialog.StateWord(), 0);
    const size_t before = requests().size();
    const auto [rows, summary] = submit(dialog, std::string("history-") + c.name);
    EXPECT_EQ(summary, "Request scheduled successfully");
    const std::vector<Request> now = requests();
    ASSERT_EQ(now.size(), before + 1);
    EXPECT_EQ(now.back(), c.want);
  }
}

// Two change files for the three targets a group's history hands over:
// two requests, each naming the three, and the progress over the six.
TEST_F(GuiRequestHistory, TwoFilesForAGroupHistorysThreeTargetsAreTwoRequestsOfThreeAndTheProgressRunsOverSix) {
  History group(nullptr, nullptr, kGroup, STATUS_OF_GROUP, kGroupHistory, 0);
  ASSERT_EQ(group._constructionError(), 0);
  group.choose(0, {"GRHT1", "GRHT2", "GRHT3"});
  HistoryDlg dialog(FilesDlg::kFromList, TargetsFilesDlg::kRefresh | TargetsFilesDlg::kHideSelect);
  short count = 2;
  dialog.SetFiles(catalog_selection({kCf1, kCf2}), &count);
  ASSERT_EQ(dialog.SetHistTargets(&group, STATUS_OF_GROUP, nullptr), 0);
  EXPECT_EQ(dialog.Rows().GetNoSelected(), 3);
  const auto [rows, summary] = submit(dialog, "two-files");
  EXPECT_EQ(summary, "All request scheduled successfully");
  EXPECT_EQ(rows.size(), 2u);
  EXPECT_EQ(dialog.percents, (std::vector<int>{50, 100}));
  const Names all{"GRHT1", "GRHT2", "GRHT3"};
  EXPECT_EQ(requests(), (std::vector<Request>{{kCf1, all}, {kCf2, all}}));
}

// What the history names but the server does not have: a change file that
// is not catalogued (3175), a target that does not exist (3321). Each is
// the dialog's construction error after its box, and it holds nothing.
TEST_F(GuiRequestHistory, AHistoryFileOrTargetTheServerDoesNotHaveIsAConstructionErrorWithItsBox) {
  dc_glob missing{};
  co_dot_to_glob(ctx_, &missing, "GRH.GONE.REF.1");
  HistoryDlg files(FilesDlg::kFromList, TargetsFilesDlg::kRefresh);
  unsigned short rc = 0;
  const Names file_boxes = kvxtest::boxes_of(app(), [&] { rc = files.SetHistFiles(nullptr, STATUS_OF_FILE, &missing); }, "");
  EXPECT_NE(rc, 0);
  EXPECT_EQ(files._constructionError(), 2);
  EXPECT_EQ(files.FileCount(), 0);
  ASSERT_FALSE(file_boxes.empty());
  EXPECT_TRUE(has(file_boxes.back(), "Unable to read the Catalog.")) << testing::PrintToString(file_boxes);

  HistoryDlg targets(FilesDlg::kFromList, TargetsFilesDlg::kRefresh);
  const Names target_boxes =
      kvxtest::boxes_of(app(), [&] { rc = targets.SetHistTargets(nullptr, STATUS_OF_TARGET, "GRHNONE9"); }, "");
  EXPECT_NE(rc, 0);
  EXPECT_NE(targets._constructionError(), 0);
  EXPECT_EQ(targets.Rows().GetCount(), 0);
  ASSERT_FALSE(target_boxes.empty());
  EXPECT_TRUE(has(target_boxes.back(), "Failed to read targets database.")) << testing::PrintToString(target_boxes);
}

// The name field in the catalog window's process: a global name checked
// against the server's catalog. Empty, the button stays disabled; typed
// while no target is chosen, too. A change file's name goes as the
// request's file; a name that is none (its level not a number) gets its
// box, sends nothing and keeps the focus in the field.
TEST_F(GuiRequestHistory, ATypedNameIsCheckedAgainstTheCatalogAndSentAsTheRequestsFile) {
  CatalogStandIn catalog;
  tws->own_window = &catalog;
  History target(nullptr, nullptr, "GRHT1", STATUS_OF_TARGET, kTargetHistory, 0);
  ASSERT_EQ(target._constructionError(), 0);
  HistoryDlg dialog(FilesDlg::kFromName, TargetsFilesDlg::kRefresh | TargetsFilesDlg::kHideSelect);
  ASSERT_NE(dialog.NameField(), nullptr);
  EXPECT_EQ(dialog.StateWord(), FilesDlg::kNameEmpty | FilesDlg::kNoTarget);
  ASSERT_EQ(dialog.SetHistTargets(&target, STATUS_OF_TARGET, "GRHT1"), 0);
  EXPECT_EQ(dialog.StateWord(), FilesDlg::kNameEmpty);

  const size_t before = requests().size();
  kvxtest::show_driven(app(), dialog, kDialog, [&](GuiProcess& gui) {
    const auto enabled = [&] { return gui.dump()["windows"].withId(kDialog)["controls"].withId(4380)["enabled"].asBool(); };
    EXPECT_FALSE(enabled());
    // No target chosen: a typed name does not enable it.
    EXPECT_TRUE(gui.act("click 1022 4381 0 ctrl"));
    EXPECT_TRUE(gui.act("text 1022 4074 GRH.EDITOR.REF.X"));
    EXPECT_FALSE(enabled()) << "no target is chosen";
    EXPECT_TRUE(gui.act("click 1022 4381 0 ctrl"));
    EXPECT_TRUE(enabled());

    EXPECT_TRUE(gui.act("click 1022 4380"));
    const Json box = kvxtest::wait_box(gui);
    const Json refused = gui.step(artifacts_, "name-refused");
    ASSERT_FALSE(box.isNull()) << kvxtest::shown_frames(gui);
    EXPECT_EQ(refused["boxes"][0]["title"].asString().rfind("Catalog", 0), 0u);
    EXPECT_FALSE(refused["boxes"][0]["text"].asString().empty());
    EXPECT_TRUE(gui.act("press " + std::to_string(refused["boxes"][0]["id"].asInt()) + " ok"));
    EXPECT_TRUE(gui.dump()["windows"].withId(kDialog)["controls"].withId(FilesDlg::kNameField)["focus"].asBool());

    EXPECT_TRUE(gui.act("key 1022 4074 End"));
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(gui.act("key 1022 4074 Backspace"));
    EXPECT_FALSE(enabled()) << "an empty name";
    EXPECT_TRUE(gui.act(std::string("text 1022 4074 ") + kCf1));
    EXPECT_TRUE(gui.act("click 1022 4380"));
    EXPECT_FALSE(kvxtest::wait_frame(gui, kResults).isNull()) << kvxtest::shown_frames(gui);
    gui.step(artifacts_, "name-sent");
    EXPECT_TRUE(gui.act("click 1065 4001"));
    close(gui);
  });
  const std::vector<Request> now = requests();
  ASSERT_EQ(now.size(), before + 1) << "the refused name sent nothing";
  EXPECT_EQ(now.back(), (Request{kCf1, {"GRHT1"}}));
  EXPECT_TRUE(road::wait_until([&] { return !available(kCf1, "GRHT1"); }, 60)) << log();
}

// A user who may act on its own target only gets no target list: the
// rows hold the workstation's own target alone, chosen, and the block
// names exactly it, which the server takes.
TEST_F(GuiRequestHistory, AnOwnTargetUsersDialogHasNoTargetListAndItsBlockNamesItsOwnTarget) {
  std::vector<uint8_t> own_only = rb_blocks::kEveryRight;
  own_only[6] = 1;  // R7: the user's own target only
  ASSERT_EQ(rb_blocks::put_profile(ctx_, "GRHOWN", own_only), 0);
  ASSERT_EQ(rb_blocks::put_user(ctx_, "GRHOWNU", "own-pw-1", "GRHOWN", 3, true, {}), 0);
  GI_CATALOG_ENTRY* file = catalog_selection({kCf1});
  ASSERT_NE(file, nullptr);
  rbapi_stop_api();
  logon("GRHOWNU", "own-pw-1");
  if (HasFatalFailure()) return;
  CatalogStandIn catalog;
  tws->own_window = &catalog;
  HistoryDlg dialog(FilesDlg::kFromList, TargetsFilesDlg::kRefresh);
  ASSERT_EQ(dialog.NoTargets(), 1);
  short count = 1;
  dialog.SetFiles(file, &count);
  dialog.SetCatTargets();
  ASSERT_EQ(dialog._constructionError(), 0);
  ASSERT_EQ(dialog.Rows().GetCount(), 1);
  EXPECT_EQ(dialog.Rows().GetNoSelected(), 1);
  EXPECT_STREQ(static_cast<TRG_GRP_INFO*>(dialog.Rows().GetFirstSelected())->name, kServer);
  EXPECT_EQ(dialog.StateWord(), 0);
  const auto [rows, summary] = submit(dialog, "own-target");
  EXPECT_EQ(summary, "Request scheduled successfully");
  const std::vector<Request> now = requests();
  ASSERT_FALSE(now.empty());
  EXPECT_EQ(now.back(), (Request{kCf1, {kServer}}));
}

}  // namespace

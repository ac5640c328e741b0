// The target selection dialog (1306) in the test's own process against a
// real server, for the callers whose dialogs open it and that no qlongui
// window reaches yet (the retrieve dialogs 216 and 1386, the plan entry
// 1302, a caller of one target): the test is the GUI process, the tests'
// executor carries its blocks, a second thread drives the dialog through
// the UI test port. Each row makes the dialog while the driver already runs,
// since a box of the constructor's list would come before the dialog's
// frame is up; whatever a failed step leaves open is ended, so that the
// modal side always returns.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <cstring>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "tests/road.h"
#include "tests/support/gui_app_session.h"
#include "tests/support/gui_artifacts.h"
#include "tests/support/gui_driven.h"
#include "tests/support/gui_logon.h"
#include "tests/support/null_controller.h"
#include "tests/support/rb_blocks.h"
#include "tests/support/ui_driver.h"
#include "ui/common/mrxcvrows.h"
#include "ui/framework/mrxcvapp.h"
#include "ui/listwindows/moralst.h"
#include "ui/target_dialogs/mrxgitwf.h"
#include "ui/targets/mrxgitfi.h"

using kvxtest::GuiProcess;
using kvxtest::Json;

namespace {

constexpr const char* kServer = "GSTSRV";
constexpr int kSelect = SelTgtFilterDlg::kDialogId, kFilters = TargetsFiltersWnd::kDialogId;
constexpr int kOk = 4001, kCancel = 2, kGroupBox = 5397, kMask = 5350;
constexpr char kAnyMode = 15;
using Names = std::vector<std::string>;

// The caller's rows: TRG_GRP_INFO records shown by their names.
class CallerRows : public ContentsList {
 public:
  CallerRows() : ContentsList(32, 0, 1, -1, 20) {}
  void QueryItemText(TextOut& out, void* item, int) override {
    out.put(static_cast<TRG_GRP_INFO*>(item)->name);
  }
  Names names() {
    Names out;
    for (int i = 0; i < GetCount(); ++i) out.emplace_back(static_cast<TRG_GRP_INFO*>(QueryItem(i, nullptr))->name);
    return out;
  }
  std::vector<bool> selected() {
    std::vector<bool> out;
    for (int i = 0; i < GetCount(); ++i) {
      int on = 0;
      QueryItem(i, &on);
      out.push_back(on != 0);
    }
    return out;
  }
};

// The master control's part the dialog reaches: Filter... opens the targets
// window's filter dialog over the dialog's filter, as qlongui does; the
// catalog window's filter is the test's `catalog` (none unless set).
class FilterOnly : public kvxtest::NullController {
 public:
  rb_filter_tg* catalog = nullptr;
  rb_filter_tg* catalog_target_filter() override { return catalog; }
  int edit_target_filter(Window* owner, rb_filter_tg* filter, unsigned caller, char fixed_mode, int server_only,
                         unsigned variant) override {
    TargetsFiltersWnd dialog(owner, filter, caller, fixed_mode, server_only, variant);
    dialog.Show(0);
    return dialog.GetResult();
  }
};

class GuiSelectTargets : public gui_session::GuiAppSession {
 protected:
  GuiSelectTargets()
      : GuiAppSession({kServer, "GSTNET", "GSTALL", "GSTADM", "gst-pw-1", "GSTNONE", "GSTLOW", "low-pw-1"}) {}

  void SetUp() override {
    kvxtest::gui_environment();
    GuiAppSession::SetUp();
    if (HasFatalFailure()) return;
    // The framework's registry, which every control placed on a dialog joins.
    _thisApp = new App;
    list_window_controller_set(&controller_);
    artifacts_ = kvxtest::current_gui_artifacts();
    for (const char* t : {"AGA1", "AGA2", "AGA3"}) ASSERT_EQ(qlon({"ADDTG", t, "-S", t}).rc, 0) << log();
    ASSERT_EQ(qlon({"ADDGP", "AGG", "-S", "AGG", "AGA1"}).rc, 0) << log();
    // The filter dialog lists the access keys.
    ASSERT_EQ(rb_blocks::put_key_tables(ctx_), 0);
  }
  void TearDown() override {
    list_window_controller_set(nullptr);
    delete _thisApp;
    _thisApp = nullptr;
    GuiAppSession::TearDown();
  }

  static Names lines(GuiProcess& gui, int list) {
    return gui.dump()["windows"].withId(kSelect)["controls"].withId(list)["lines"].strings();
  }
  // The filter dialog from Filter...: the name mask `mask`, the group box
  // checked when `groups`, OK.
  static void filter(GuiProcess& gui, const std::string& mask, bool groups) {
    ASSERT_TRUE(gui.act("click " + std::to_string(kSelect) + " 5576"));
    ASSERT_FALSE(kvxtest::wait_frame(gui, kFilters).isNull()) << kvxtest::shown_frames(gui);
    const std::string field = std::to_string(kFilters) + " " + std::to_string(kMask);
    ASSERT_TRUE(gui.act("key " + field + " End"));
    for (int i = 0; i < 64; ++i) ASSERT_TRUE(gui.act("key " + field + " Backspace"));
    ASSERT_TRUE(gui.act("text " + field + " " + mask));
    if (groups) {
      ASSERT_TRUE(gui.act("click " + std::to_string(kFilters) + " " + std::to_string(kGroupBox)));
    }
    ASSERT_TRUE(gui.act("click " + std::to_string(kFilters) + " 4001"));
    ASSERT_TRUE(kvxtest::gui_wait([&] { return kvxtest::shown_frame(gui.dump(), kFilters) == nullptr; }, 30));
  }
  // `name` chosen in the filtered list and added.
  static void add(GuiProcess& gui, const std::string& name) {
    const Names offered = lines(gui, SelTgtFilterDlg::kFiltered);
    const auto at = std::find(offered.begin(), offered.end(), name);
    ASSERT_NE(at, offered.end()) << name << " not in " << testing::PrintToString(offered);
    ASSERT_TRUE(gui.act("click " + std::to_string(kSelect) + " 4449 " + std::to_string(at - offered.begin())));
    ASSERT_TRUE(gui.act("click " + std::to_string(kSelect) + " 4104"));
  }

  std::string artifacts_;
  FilterOnly controller_;
};

// What each caller gets: the preload cut to max_targets and Add refused
// past it; the group bit giving groups only where the caller may take them
// (not at max_targets 1, never to the retrieve dialogs); the plan entry's
// three tokens ahead of the targets, and alone when the server refuses the
// list (no box: the message log has it); OK selecting only the first row handed back to 216 and 1386; Cancel
// handing nothing back and leaving the caller's rows as they were.
TEST_F(GuiSelectTargets, EachCallerGetsTheTargetsItMayTakeAndOkOrCancelHandsThemBackAsItExpects) {
  struct Case {
    const char* name;
    unsigned short max_targets;
    unsigned caller;
    Names rows;                       // the caller's rows; the first `preload` selected
    size_t preload;
    const char* refuse;               // the executor's answer to the first list, when set
    std::optional<bool> filter_groups;  // Filter... with mask "AG*" (and the group box)
    Names selected, filtered;         // the two lists before the adds
    Names adds;
    const char* add_refused;          // the box's text after the last add, when one comes
    bool ok;
    Names out;                        // handed back: the caller's rows then
    std::vector<bool> rows_selected;  // the caller's rows' selection at the end
  };
  const Names three{"AGA1", "AGA2", "AGA3"};
  const Names tokens{"$(TARGETLIST)", "$(SERVERLIST)", "$(ORIGINATOR)"};
  const Case cases[] = {
      {"a preload longer than max_targets", 2, 1022, three, 3, nullptr, false, {"AGA1", "AGA2"}, {"AGA3"},
       {"AGA3"}, "Maximum number of selected targets has been reached", true, {"AGA1", "AGA2"}, {true, true}},
      {"max_targets 16 with the group bit", 16, 1022, {}, 0, nullptr, true, {}, {"AGA1", "AGA2", "AGA3", "AGG"},
       {"AGG", "AGA2"}, nullptr, true, {"AGG", "AGA2"}, {true, true}},
      {"max_targets 1 with the group bit", 1, 1022, {}, 0, nullptr, true, {}, three, {"AGA2"}, nullptr, true,
       {"AGA2"}, {true}},
      {"the retrieve dialog 1043 with the group bit", 16, 1043, {}, 0, nullptr, true, {}, three, {"AGA3"}, nullptr,
       true, {"AGA3"}, {true}},
      {"the plan entry", 16, 1302, {}, 0, nullptr, false, {},
       {"$(TARGETLIST)", "$(SERVERLIST)", "$(ORIGINATOR)", "AGA1", "AGA2", "AGA3"}, {"$(ORIGINATOR)", "AGA1"},
       nullptr, true, {"$(ORIGINATOR)", "AGA1"}, {true, true}},
      {"the plan entry after a server error", 16, 1302, {}, 0, "LS#1:3002", std::nullopt, {}, tokens,
       {"$(SERVERLIST)"}, nullptr, true, {"$(SERVERLIST)"}, {true}},
      {"the retrieve dialog 216", 16, 216, three, 2, nullptr, std::nullopt, {"AGA1", "AGA2"}, {"AGA3"}, {"AGA3"}, nullptr,
       true, {"AGA1", "AGA2", "AGA3"}, {true, false, false}},
      {"the retrieve dialog 1386", 16, 1386, three, 3, nullptr, std::nullopt, three, {}, {}, nullptr, true, three,
       {true, false, false}},
      {"Cancel after an add", 16, 1022, three, 1, nullptr, std::nullopt, {"AGA1"}, {"AGA2", "AGA3"}, {"AGA2"},
       nullptr, false, {}, {true, false, false}},
  };
  for (size_t n = 0; n < std::size(cases); ++n) {
    const Case& c = cases[n];
    SCOPED_TRACE(c.name);
    end_executor();
    if (c.refuse != nullptr)
      start_executor({"--refuse", c.refuse});
    else
      start_executor({});
    logon();
    if (HasFatalFailure()) return;
    std::vector<TRG_GRP_INFO> records(c.rows.size());
    CallerRows rows;
    for (size_t i = 0; i < c.rows.size(); ++i) {
      std::strncpy(records[i].name, c.rows[i].c_str(), sizeof records[i].name - 1);
      rows.AddItem(&records[i]);
      if (i < c.preload) rows.SelectItem(static_cast<int>(i), 1);
    }
    TargetSequence out(16, 0);
    unsigned short count = 99;
    int result = 0;
    const auto drive = [&](GuiProcess& gui) {
      ASSERT_FALSE(kvxtest::wait_frame(gui, kSelect).isNull()) << kvxtest::shown_frames(gui);
      if (c.filter_groups) filter(gui, "AG*", *c.filter_groups);
      if (::testing::Test::HasFatalFailure()) return;
      const std::string step = "row-" + std::to_string(n);
      const Json shown = gui.step(artifacts_, step);
      const Json& dialog = shown["windows"].withId(kSelect);
      EXPECT_EQ(dialog["title"].asString(), "Select Targets with Filter");
      for (const auto& [id, text] : {std::pair{4022, "Selected Targets"}, {4023, "Filtered Targets"},
                                     {5576, "Filter..."}})
        EXPECT_EQ(dialog["controls"].withId(id)["text"].asString(), text) << id;
      EXPECT_EQ(lines(gui, SelTgtFilterDlg::kSelected), c.selected);
      Names filtered = lines(gui, SelTgtFilterDlg::kFiltered);
      if (!c.filter_groups) {
        // Unfiltered, the list also holds the server's own target.
        filtered.erase(std::remove(filtered.begin(), filtered.end(), kServer), filtered.end());
      }
      EXPECT_EQ(filtered, c.filtered);
      for (const std::string& a : c.adds) add(gui, a);
      if (c.add_refused != nullptr) {
        const Json box = kvxtest::wait_box(gui, c.add_refused);
        EXPECT_FALSE(box.isNull()) << kvxtest::shown_frames(gui);
        if (!box.isNull()) {
          EXPECT_TRUE(gui.act("press " + std::to_string(box["id"].asInt()) + " ok"));
        }
      }
      gui.step(artifacts_, step + "-added");
      EXPECT_TRUE(gui.act("click " + std::to_string(kSelect) + " " + std::to_string(c.ok ? kOk : kCancel)));
      EXPECT_TRUE(kvxtest::gui_wait([&] { return kvxtest::shown_frame(gui.dump(), kSelect) == nullptr; }, 30));
    };
    kvxtest::run_driven(app(), [&] {
      SelTgtFilterDlg dialog(nullptr, &out, &count, c.max_targets, &rows, 0, 1, c.caller, kAnyMode, 0, 0);
      dialog.Show(0);
      result = dialog.GetResult();
    }, [&](GuiProcess& gui) {
      drive(gui);
      kvxtest::end_left_open(gui, {kSelect, kFilters});
    });
    EXPECT_EQ(result, c.ok ? kOk : kCancel);
    Names handed;
    for (unsigned i = 0; i < out.count_item(); ++i) handed.emplace_back(out.at(i)->name);
    EXPECT_EQ(handed, c.out);
    EXPECT_EQ(count, c.out.size());
    EXPECT_EQ(rows.names(), c.ok ? c.out : c.rows);
    EXPECT_EQ(rows.selected(), c.rows_selected);
    rows.Clear();
    out.freeAll();
  }
  EXPECT_TRUE(road::has(log(), "KVXGI016E")) << "the refused list is logged";
}

// Where the process has the catalog window, the dialog works on that
// window's own filter: its first list is what that filter selects, and a
// filter confirmed with Filter... is the window's filter afterwards, even
// when the dialog is cancelled. The caller's limits (server only, push
// only) narrow the lists while the dialog is up and leave the window's
// filter as it was when the user confirmed none.
TEST_F(GuiSelectTargets, TheCatalogWindowsFilterIsUsedInPlaceAndKeepsTheFilterTheUserConfirmed) {
  rb_filter_tg catalog{};
  std::strcpy(catalog.name, "AGA2");
  catalog.type_mask = 0x1F;
  catalog.mode = 0x0F;
  std::strcpy(catalog.server, "ELSEWHERE");
  controller_.catalog = &catalog;
  const auto run = [&](int server_only, int push_only, const std::function<void(GuiProcess&)>& drive) {
    CallerRows rows;
    TargetSequence out(16, 0);
    unsigned short count = 0;
    kvxtest::run_driven(app(), [&] {
      SelTgtFilterDlg dialog(nullptr, &out, &count, 16, &rows, 0, 1, 1022, kAnyMode, server_only, push_only);
      dialog.Show(0);
    }, [&](GuiProcess& gui) {
      ASSERT_FALSE(kvxtest::wait_frame(gui, kSelect).isNull()) << kvxtest::shown_frames(gui);
      drive(gui);
      EXPECT_TRUE(gui.act("click " + std::to_string(kSelect) + " " + std::to_string(kCancel)));
      EXPECT_TRUE(kvxtest::gui_wait([&] { return kvxtest::shown_frame(gui.dump(), kSelect) == nullptr; }, 30));
      kvxtest::end_left_open(gui, {kSelect, kFilters});
    });
    out.freeAll();
  };

  const rb_filter_tg before = catalog;
  run(1, 1, [](GuiProcess&) {});
  EXPECT_EQ(std::memcmp(&catalog, &before, sizeof catalog), 0) << "the caller's limits stayed in the window's filter";
  // A server name would narrow what follows to that server's targets.
  std::memset(catalog.server, 0, sizeof catalog.server);

  run(0, 0, [&](GuiProcess& gui) {
    EXPECT_EQ(lines(gui, SelTgtFilterDlg::kFiltered), Names{"AGA2"}) << "the window's filter chose the first list";
    filter(gui, "AG*", true);
    if (::testing::Test::HasFatalFailure()) return;
    EXPECT_EQ(lines(gui, SelTgtFilterDlg::kFiltered), (Names{"AGA1", "AGA2", "AGA3", "AGG"}));
    gui.step(artifacts_, "catalog-filter-with-groups");
  });
  EXPECT_STREQ(catalog.name, "AG*");
  EXPECT_EQ(catalog.type_mask & 0x40, 0x40) << "the group bit chosen with Filter... is the window's";

  // A filter confirmed in a push-only and in a server-only dialog: the
  // window takes the name the user chose, never the caller's limits, so a
  // later plain dialog lists every mode and every server's targets again.
  for (const auto& [server_only, push_only, mask] : {std::tuple{0, 1, "AGA*"}, std::tuple{1, 0, "AGA1"}}) {
    SCOPED_TRACE(std::string(server_only != 0 ? "server only" : "push only"));
    const rb_filter_tg was = catalog;
    run(server_only, push_only, [&](GuiProcess& gui) { filter(gui, mask, false); });
    EXPECT_STREQ(catalog.name, mask);
    EXPECT_EQ(catalog.mode, was.mode) << "the caller's mode stayed in the window's filter";
    EXPECT_EQ(catalog.type_mask, was.type_mask);
    EXPECT_STREQ(catalog.server, was.server);
  }
}

}  // namespace

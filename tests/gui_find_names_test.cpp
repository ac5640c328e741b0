// The global-name selection dialog and its catalog list over a real server,
// in the test's own process: the test is the GUI process, the tests'
// executor carries (and records, or drops) its blocks, a second thread
// answers its boxes or drives it through the UI test port. The catalog is
// written straight into the server's database; the oracles are the
// recorded 'LC' blocks and the names the dialog holds and hands back.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/glob.h"
#include "mora/rb/rb_api.h"
#include "mora/rb/rb_catalog.h"
#include "tests/support/catalog_fill.h"
#include "tests/support/gui_app_session.h"
#include "tests/support/gui_driven.h"
#include "tests/support/null_controller.h"
#include "tests/support/ui_driver.h"
#include "ui/catalog/mrxgicic.h"
#include "ui/framework/gi_os.h"
#include "ui/framework/mrxcvapp.h"
#include "ui/cmdialogs/mrxgigwf.h"
#include "ui/requests/gi_rbapi.h"

using kvxtest::GuiProcess;
using kvxtest::Json;
using Names = std::vector<std::string>;

namespace {

constexpr const char* kServer = "GFNSRV";
constexpr uint32_t kProcedure = 0x10500000, kSoftware = 0x10300000;
constexpr unsigned kCatalogTitle = 3115;

std::string procedure_name(int i) {
  char name[24];
  std::snprintf(name, sizeof name, "GFN.P%05d", i);
  return name;
}
std::string software_name(int i) { return "GFN.SW" + std::to_string(i) + ".REF.1"; }

Names names_of(const std::vector<globnm_entry>& list) {
  Names out;
  for (const globnm_entry& e : list) out.emplace_back(e.name);
  return out;
}
Names first_procedures(int n) {
  Names out;
  for (int i = 0; i < n; ++i) out.push_back(procedure_name(i));
  return out;
}

// Opens the include dialog over the selection dialog's filter, as the
// master control does.
class IncludeController : public kvxtest::NullController {
 public:
  int edit_catalog_filter(Window* owner, GI_CATALOG_INFO* filter, unsigned long purpose) override {
    IncludeCat dialog(owner, filter, 0, 0, purpose);
    dialog.Show(0);
    return dialog.GetResult();
  }
};

class GuiFindNames : public gui_session::GuiDialogSession {
 protected:
  GuiFindNames()
      : GuiDialogSession({kServer, "GFNNET", "GFNALL", "GFNADM", "gfn-pw-1", "GFNNONE", "GFNLOW", "low-pw-1"}) {}

  // Room for a list of 33,000 entries under the limit the dialog reads.
  std::string config() const override { return GuiDialogSession::config() + "MAX TARGETS: 40000\n"; }
  void SetUp() override {
    GuiDialogSession::SetUp();
    if (HasFatalFailure()) return;
    list_window_controller_set(&controller_);
  }
  void TearDown() override {
    list_window_controller_set(nullptr);
    GuiDialogSession::TearDown();
  }

  void procedures(int n) {
    ASSERT_EQ(catalog_fill::put_entries(ctx_, n, procedure_name, "procedure", kProcedure), 0);
  }
  void software(int n) { ASSERT_EQ(catalog_fill::put_entries(ctx_, n, software_name, "software", kSoftware), 0); }
  // The executor again with `controls`, and the session.
  void restart_executor(const std::vector<std::string>& controls, bool record = true) {
    end_executor();
    start_executor(controls, record);
    logon();
  }

  // The dialog made (its list read) with `limit` as MAX TARGETS; the boxes
  // its making showed, answered OK.
  std::unique_ptr<SelGNsFilterDlg> open(unsigned id, dc_glob* names, unsigned short max, unsigned long function,
                                        unsigned short limit, std::vector<std::string>* boxes = nullptr,
                                        DialogMode mode = 0) {
    tws->max_targets = limit;
    std::unique_ptr<SelGNsFilterDlg> dialog;
    const std::vector<std::string> shown = kvxtest::boxes_of(app(), [&] {
      dialog = std::make_unique<SelGNsFilterDlg>(nullptr, id, names, &count_, max, kCatalogTitle, mode, function, 0);
    }, "Catalog");
    if (boxes != nullptr)
      *boxes = shown;
    else
      EXPECT_TRUE(shown.empty()) << shown.front();
    return dialog;
  }
  std::vector<gui_session::Sent> lc() { return gui_session::of_code(gui_session::exchanges(record()), "LC"); }
  static uint16_t u16(const std::vector<uint8_t>& b, size_t at) { return co::bytes::load16le(b.data() + at); }

  IncludeController controller_;
  unsigned short count_ = 9;
};

// 400 procedures beside three software entries: the procedures' list (11)
// reads 179, 179 and 42 entries, each block asking 179 of 164 bytes under
// the procedure type, each follow-up going on from the last entry
// received; the rule editor's code (100) lists every type and a software
// request's code (0) software alone.
TEST_F(GuiFindNames, EachFunctionCodeListsItsTypesAndFourHundredComeIn179And179And42) {
  procedures(400);
  software(3);
  if (HasFatalFailure()) return;
  Names everything = first_procedures(400);
  for (int i = 0; i < 3; ++i) everything.push_back(software_name(i));
  std::sort(everything.begin(), everything.end());
  struct Case {
    unsigned long function;
    uint32_t types;  // at 188 of every block
    Names listed;
    std::vector<uint16_t> chunks;
  };
  const Case cases[] = {
      {11, kProcedure, first_procedures(400), {179, 179, 42}},
      {100, 0, everything, {179, 179, 45}},
      {0, kSoftware, {software_name(0), software_name(1), software_name(2)}, {3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    const size_t before = lc().size();
    dc_glob name{};
    const auto dialog = open(SelGNsFilterDlg::kOne, &name, 1, c.function, 1000);
    EXPECT_EQ(names_of(dialog->filteredNames()), c.listed);
    EXPECT_EQ(dialog->filter().type, c.function == 100 ? 192u : c.types);
    const std::vector<gui_session::Sent> all = lc();
    const std::vector<gui_session::Sent> sent(all.begin() + static_cast<long>(before), all.end());
    std::vector<uint16_t> chunks;
    for (size_t i = 0; i < sent.size(); ++i) {
      SCOPED_TRACE(i);
      const std::vector<uint8_t>& b = sent[i].block;
      chunks.push_back(u16(sent[i].answer, RB_LC_NUM));
      EXPECT_EQ(b.size(), 29552u);
      EXPECT_EQ(u16(b, RB_OFF_LIST_FLAGS), i == 0 ? 1 : 2);
      EXPECT_EQ(co::bytes::load32le(b.data() + RB_LC_CLASS), c.types);
      EXPECT_EQ(u16(b, RB_LC_VIEW), 192);
      EXPECT_EQ(u16(b, RB_LC_NUM), 179);
      EXPECT_EQ(u16(b, RB_LC_ENTRY_LEN), 164);
      if (i == 0) continue;
      dc_glob from{};
      std::memcpy(&from, b.data() + RB_LC_GLOB, sizeof from);
      char dotted[80];
      EXPECT_EQ(co_glob_to_dot(ctx_, dotted, &from), c.listed[179 * i - 1]) << "on from the last entry received";
      EXPECT_EQ(u16(b, RB_LC_INDEX), 1);
    }
    EXPECT_EQ(chunks, c.chunks);
  }
}

// More matches than MAX TARGETS: the first L are listed after notice 7003;
// an L of 0 lists nothing and tells nothing.
TEST_F(GuiFindNames, ALimitBelowTheMatchesListsTheFirstAfterNotice7003AndALimitOfZeroListsNothing) {
  procedures(400);
  if (HasFatalFailure()) return;
  dc_glob name{};
  std::vector<std::string> boxes;
  auto dialog = open(SelGNsFilterDlg::kOne, &name, 1, 11, 200, &boxes);
  EXPECT_EQ(names_of(dialog->filteredNames()), first_procedures(200));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "There are too many items filtered. \n\r\nOnly the first retrieved will be displayed.");
  std::vector<uint16_t> chunks;
  for (const gui_session::Sent& s : lc()) chunks.push_back(u16(s.answer, RB_LC_NUM));
  EXPECT_EQ(chunks, (std::vector<uint16_t>{179, 179})) << "no page past the limit";

  dialog = open(SelGNsFilterDlg::kOne, &name, 1, 11, 0, &boxes);
  EXPECT_TRUE(dialog->filteredNames().empty());
  EXPECT_TRUE(boxes.empty());
}

// 33,000 procedures under MAX TARGETS 40,000: past the server's signed
// 16-bit position, listed whole and in order, past the 16,380 rows a GUI
// sequence holds.
TEST_F(GuiFindNames, ThirtyThreeThousandProceduresAreListedWholeAndInOrder) {
  constexpr int kMany = 33000;
  procedures(kMany);
  if (HasFatalFailure()) return;
  // Recording 185 answers would outlast the list.
  restart_executor({}, false);
  if (HasFatalFailure()) return;
  dc_glob name{};
  const auto dialog = open(SelGNsFilterDlg::kOne, &name, 1, 11, 40000);
  const Names listed = names_of(dialog->filteredNames());
  EXPECT_TRUE(listed == first_procedures(kMany)) << listed.size() << " entries";
}

// The session lost on the second 'LC': the list is read again from its
// start and given whole; a list whose every continuation is lost is read
// three times more and then ends with the transport code, holding nothing.
TEST_F(GuiFindNames, ALostChunkReadsTheListAgainAndTheFourthLossEndsItWithTheTransportCode) {
  procedures(400);
  if (HasFatalFailure()) return;
  restart_executor({"--drop", "LC#2"});
  if (HasFatalFailure()) return;
  dc_glob name{};
  const auto dialog = open(SelGNsFilterDlg::kOne, &name, 1, 11, 1000);
  EXPECT_EQ(names_of(dialog->filteredNames()), first_procedures(400));
  std::vector<uint16_t> flags;
  for (const gui_session::Sent& s : lc()) flags.push_back(u16(s.block, RB_OFF_LIST_FLAGS));
  EXPECT_EQ(flags, (std::vector<uint16_t>{1, 1, 2, 2})) << "the lost block never arrived";

  restart_executor({"--drop", "LC#2", "--drop", "LC#4", "--drop", "LC#6", "--drop", "LC#8"});
  if (HasFatalFailure()) return;
  GI_CATALOG_INFO filter{kProcedure, "*", {}};
  short_cat_entry* entries = nullptr;
  unsigned short count = 7, total = 7;
  short rc = 0;
  kvxtest::boxes_of(app(), [&] { rc = rbapi_list_cat_n(&filter, &entries, 1000, &count, &total, nullptr, 0); }, "");
  EXPECT_EQ(static_cast<uint16_t>(rc), RB_XPORT_FAIL) << log();
  EXPECT_EQ(count, 0);
  EXPECT_EQ(entries, nullptr);
  EXPECT_EQ(lc().size(), 4u) << "the first reads of the start and its three restarts";
}

// 1307 with room for three names, one preloaded: OK wants two; Add up to
// the maximum, then its box and nothing more; Up and Down only for one
// selected row not at that end; OK hands the left list back in its order
// and empties the slots behind it. Cancel leaves the caller's array.
TEST_F(GuiFindNames, SeveralNamesAddUpToTheMaximumMoveUpAndDownAndOkHandsThemBackInOrder) {
  procedures(5);
  if (HasFatalFailure()) return;
  dc_glob names[3] = {};
  ASSERT_EQ(co_dot_to_glob(ctx_, &names[0], procedure_name(4).c_str()), 0);
  auto dialog = open(SelGNsFilterDlg::kSeveral, names, 3, 100, 1000);
  EXPECT_EQ(count_, 0) << "set to 0 at construction";
  const auto control = [](const Json& dump, int id) { return dump["windows"].withId(1307)["controls"].withId(id); };
  const auto enabled = [&](const Json& dump, int id) { return control(dump, id)["enabled"].asBool(); };
  const auto rows = [&](const Json& dump, int id) { return control(dump, id)["lines"].strings(); };
  kvxtest::show_driven(app(), *dialog, 1307, [&](GuiProcess& gui) {
    Json shown = gui.step(artifacts_, "opened");
    EXPECT_EQ(rows(shown, 5584), (Names{procedure_name(4)}));
    EXPECT_EQ(rows(shown, 5585), first_procedures(5)) << "a name on the left is offered too";
    EXPECT_FALSE(enabled(shown, 4001)) << "one name";
    for (int id : {4104, 4055, 4438, 4439}) EXPECT_FALSE(enabled(shown, id)) << id;
    // Rows 0, 1 and 2 chosen (a click adds a row to the list's selection):
    // two fit, the third gets the box.
    for (int row : {0, 1, 2}) ASSERT_TRUE(gui.act("click 1307 5585 " + std::to_string(row)));
    EXPECT_TRUE(enabled(gui.dump(), 4104));
    ASSERT_EQ(gui.request("click 1307 4104"), "ok");
    Json dump;
    ASSERT_TRUE(kvxtest::gui_wait([&] { return (dump = gui.dump())["boxes"].size() == 1; }, 30));
    EXPECT_EQ(dump["boxes"][0]["text"].asString(), "Maximum number of selected global names has been reached");
    ASSERT_TRUE(gui.act("press " + std::to_string(dump["boxes"][0]["id"].asInt()) + " ok"));
    shown = gui.step(artifacts_, "at the maximum");
    EXPECT_EQ(rows(shown, 5584), (Names{procedure_name(4), procedure_name(0), procedure_name(1)}));
    EXPECT_EQ(rows(shown, 5585), (Names{procedure_name(2), procedure_name(3), procedure_name(4)}));
    EXPECT_TRUE(enabled(shown, 4001));
    // Up and Down by the one row selected (a click on a selected row
    // deselects it).
    ASSERT_TRUE(gui.act("click 1307 5584 0"));
    shown = gui.dump();
    EXPECT_FALSE(enabled(shown, 4438)) << "the first row";
    EXPECT_TRUE(enabled(shown, 4439));
    ASSERT_TRUE(gui.act("click 1307 4439"));
    EXPECT_EQ(rows(gui.dump(), 5584), (Names{procedure_name(0), procedure_name(4), procedure_name(1)}));
    ASSERT_TRUE(gui.act("click 1307 5584 2"));
    shown = gui.dump();
    EXPECT_TRUE(enabled(shown, 4438));
    EXPECT_FALSE(enabled(shown, 4439)) << "the last row";
    ASSERT_TRUE(gui.act("click 1307 5584 1"));
    shown = gui.dump();
    EXPECT_FALSE(enabled(shown, 4438)) << "two rows";
    EXPECT_FALSE(enabled(shown, 4439)) << "two rows";
    ASSERT_TRUE(gui.act("click 1307 5584 1"));
    ASSERT_TRUE(gui.act("click 1307 4438"));
    // Remove the first: it is offered again, and Add works again.
    ASSERT_TRUE(gui.act("click 1307 5584 0"));
    ASSERT_TRUE(gui.act("click 1307 4055"));
    shown = gui.step(artifacts_, "moved and removed");
    EXPECT_EQ(rows(shown, 5584), (Names{procedure_name(1), procedure_name(4)}));
    EXPECT_EQ(rows(shown, 5585), (Names{procedure_name(0), procedure_name(2), procedure_name(3), procedure_name(4)}));
    ASSERT_TRUE(gui.act("click 1307 5585 2"));
    ASSERT_TRUE(gui.act("click 1307 4104"));
    EXPECT_EQ(rows(gui.dump(), 5584), (Names{procedure_name(1), procedure_name(4), procedure_name(3)}));
    ASSERT_TRUE(gui.act("click 1307 4001"));
  });
  EXPECT_EQ(dialog->GetResult(), 4001);
  EXPECT_EQ(count_, 3);
  Names back;
  char dotted[80];
  for (const dc_glob& g : names) back.emplace_back(co_glob_to_dot(ctx_, dotted, &g));
  EXPECT_EQ(back, (Names{procedure_name(1), procedure_name(4), procedure_name(3)}));

  // Cancel after a change: the array as it was, the count 0.
  const std::vector<dc_glob> kept(std::begin(names), std::end(names));
  dialog = open(SelGNsFilterDlg::kSeveral, names, 3, 100, 1000);
  kvxtest::show_driven(app(), *dialog, 1307, [&](GuiProcess& gui) {
    ASSERT_TRUE(gui.act("click 1307 5584 0"));
    ASSERT_TRUE(gui.act("click 1307 4055"));
    ASSERT_TRUE(gui.act("click 1307 2"));
  });
  EXPECT_EQ(count_, 0);
  EXPECT_EQ(std::memcmp(kept.data(), names, sizeof names), 0);

  // One removed and OK: two handed back, the slot behind them emptied.
  dialog = open(SelGNsFilterDlg::kSeveral, names, 3, 100, 1000);
  kvxtest::show_driven(app(), *dialog, 1307, [&](GuiProcess& gui) {
    ASSERT_TRUE(gui.act("click 1307 5584 0"));
    ASSERT_TRUE(gui.act("click 1307 4055"));
    ASSERT_TRUE(gui.act("click 1307 4001"));
  });
  EXPECT_EQ(count_, 2);
  EXPECT_EQ(co_glob_to_dot(ctx_, dotted, &names[0]), procedure_name(4));
  EXPECT_EQ(co_glob_to_dot(ctx_, dotted, &names[1]), procedure_name(3));
  EXPECT_EQ(co::bytes::load32le(names[2].text), 0u);
}

// The corequisites' view (1309, display mode) shows the caller's names and
// nothing else: no catalog read, OK and Help alone, and OK hands nothing
// back.
TEST_F(GuiFindNames, TheCorequisiteViewShowsTheCallersNamesReadsNoCatalogAndHandsNothingBack) {
  dc_glob names[7] = {};
  for (int i = 0; i < 2; ++i) ASSERT_EQ(co_dot_to_glob(ctx_, &names[i], software_name(i).c_str()), 0);
  const std::vector<dc_glob> kept(std::begin(names), std::end(names));
  const size_t before = lc().size();
  auto dialog = open(SelGNsFilterDlg::kCoreqView, names, 7, 1, 1000, nullptr, SelGNsFilterDlg::kDisplay);
  EXPECT_EQ(lc().size(), before);
  kvxtest::show_driven(app(), *dialog, 1309, [&](GuiProcess& gui) {
    const Json shown = gui.step(artifacts_, "corequisites");
    const Json& window = shown["windows"].withId(1309);
    EXPECT_EQ(window["title"].asString().rfind("Corequisite Change Files", 0), 0u) << window["title"].asString();
    EXPECT_EQ(window["controls"].withId(5584)["lines"].strings(), (Names{software_name(0), software_name(1)}));
    for (int id : {4001, 4008}) EXPECT_TRUE(window["controls"].withId(id)["visible"].asBool()) << id;
    for (int id : {2, 5585, 5576, 4104}) EXPECT_TRUE(window["controls"].withId(id).isNull()) << id;
    ASSERT_TRUE(gui.act("click 1309 4001"));
  });
  EXPECT_EQ(count_, 0);
  EXPECT_EQ(std::memcmp(kept.data(), names, sizeof names), 0);
}

// Filter... opens the include dialog on a filter of the dialog's own: a
// mask chosen there lists only its names; OK hands back the row chosen.
TEST_F(GuiFindNames, FilterListsTheMaskChosenAndOkHandsBackTheChosenRow) {
  procedures(30);
  if (HasFatalFailure()) return;
  dc_glob name{};
  const auto dialog = open(SelGNsFilterDlg::kOne, &name, 1, 11, 1000);
  kvxtest::show_driven(app(), *dialog, 1308, [&](GuiProcess& gui) {
    ASSERT_TRUE(gui.act("click 1308 5576"));
    std::string why;
    ASSERT_TRUE(gui.await(kvxtest::GuiWant{kvxtest::GuiWant::Kind::window, 1037, 0, ""}, 30, why)) << why;
    ASSERT_TRUE(gui.act("key 1037 4222 End"));
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(gui.act("key 1037 4222 Backspace"));
    ASSERT_TRUE(gui.act("text 1037 4222 GFN.P0002*"));
    ASSERT_TRUE(gui.act("click 1037 4001"));
    Json shown;
    ASSERT_TRUE(kvxtest::gui_wait([&] {
      shown = gui.dump();
      return kvxtest::shown_frame(shown, 1037) == nullptr;
    }, 30));
    shown = gui.step(artifacts_, "filtered");
    const Names rows = shown["windows"].withId(1308)["controls"].withId(5585)["lines"].strings();
    Names want;
    for (int i = 20; i < 30; ++i) want.push_back(procedure_name(i));
    EXPECT_EQ(rows, want);
    ASSERT_TRUE(gui.act("click 1308 5585 3"));
    ASSERT_TRUE(gui.act("click 1308 4001"));
  });
  EXPECT_EQ(dialog->GetResult(), 4001);
  char dotted[80];
  EXPECT_STREQ(co_glob_to_dot(ctx_, dotted, &name), procedure_name(23).c_str());
  EXPECT_EQ(count_, 0) << "one name: the count stays";
}

}  // namespace

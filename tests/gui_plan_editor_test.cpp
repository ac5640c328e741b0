// The plan editor and the execute-plan dialog from the catalog window of a
// real qlongui against a real server and its own agent: a plan stored with
// ADDPLN shown, created anew from it under another name, run and taken off
// the catalog once run, written as a profile that ADDPLN reads back; the
// editor's refusals (no entries, the unchanged name of another plan), its
// boxes' enabling, Up and Down at the ends and at a condition, Cancel of an
// update and of another plan, a key the user does not hold kept, the plan
// file the server keeps only catalogued when imported on the server's own
// machine, the execute-plan dialog without targets, and the opening's
// questions (a plan without its plan file, an entry gone since the list
// was shown). LSPLN, LSRQ and LS are the oracles; each step leaves a PNG
// and a dump in the test's artifacts.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "mora/cc/tests/cf_fixture.h"
#include "mora/co/bytes.h"
#include "mora/db/db_rc.h"
#include "mora/rb/rb_request.h"
#include "mora/uc/uc_plan.h"
#include "tests/road.h"
#include "tests/support/catalog_fill.h"
#include "tests/support/gui_logon.h"
#include "tests/support/gui_plan.h"
#include "tests/support/gui_road.h"
#include "tests/support/gui_session.h"
#include "tests/support/rb_blocks.h"

namespace fs = std::filesystem;
using kvxtest::Json;
using kvxtest::gui_wait;
using road::has;

namespace {

using namespace gui_plan;

class GuiPlanEditor : public GuiPlanFixture {
 protected:
  // The executor restarted recording every block into a folder; the folder.
  fs::path record_blocks() {
    const fs::path records = dir() / "records";
    fs::create_directories(records);
    exec_.stop();
    EXPECT_EQ(exec_.start(road::bin() + "/kvxtgiexec", {"--record", records.string()}), 0);
    return records;
  }
  // Execute of the open Execute Plan dialog, its results list ended and the
  // dialog closed: the 'SR' blocks the GUI has sent so far.
  std::vector<gui_session::Sent> execute_and_close(const fs::path& records) {
    EXPECT_TRUE(click(kExecute, kAction));
    EXPECT_FALSE(kvxtest::wait_frame(gui_, kResults, "Correlators", 60).isNull()) << kvxtest::shown_frames(gui_);
    EXPECT_TRUE(click(kResults, kOk));
    EXPECT_TRUE(gone(kResults));
    EXPECT_TRUE(click(kExecute, kClose));
    EXPECT_TRUE(gone(kExecute));
    return gui_session::of_code(gui_session::sent_by(records, gui_.pid()), "SR");
  }
};

// A person's path: PLAN.A shown by a double click; another plan made from
// it under the name PLAN.B, built, catalogued and sent; PLAN.B run on the
// server's own agent to its end and, asked to, taken off the catalog;
// PLAN.A's profile read back by ADDPLN to the same entries; a new plan
// opened empty.
TEST_F(GuiPlanEditor, APersonShowsCopiesRunsAndWritesOutAPlanAndOpensANewOne) {
  start_server_and_agent();
  if (HasFatalFailure()) return;
  add_plan("PLAN.A");
  if (HasFatalFailure()) return;
  log_on();
  if (HasFatalFailure()) return;

  // Display: the two entries, no boxes, no Cancel.
  select("PLAN.A");
  ASSERT_TRUE(gui_.act("dblclick 1000 4000 " + std::to_string(0)));
  ASSERT_FALSE(frame(kDisplay).isNull()) << kvxtest::shown_frames(gui_) << log();
  gui_.step(artifacts_, "plan-details");
  const auto shown = entries(kDisplay);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0][0], "E1");
  EXPECT_EQ(shown[0][1], "INVENTORY    ");
  EXPECT_EQ(shown[1][3], "ET(E1) <= WARNING");
  EXPECT_EQ(control(kDisplay, kName)["text"].asString(), "PLAN.A");
  EXPECT_TRUE(control(kDisplay, kBuild).isNull());
  EXPECT_TRUE(control(kDisplay, kCancel).isNull());

  // Profile... in display mode writes the plan; the dialog stays.
  const fs::path profile = dir() / "written.pln";
  ASSERT_TRUE(click(kDisplay, kProfile));
  choose_file("Create Profile", profile);
  ASSERT_TRUE(gui_wait([&] { return fs::exists(profile); }, 30)) << log();
  EXPECT_FALSE(kvxtest::shown_frame(gui_.dump(), kDisplay) == nullptr) << "Profile... never closes the editor";
  ASSERT_TRUE(click(kDisplay, kOk));
  ASSERT_TRUE(gone(kDisplay));
  std::string text = msg_test::read_file(profile);
  const size_t at = text.find("PLAN.A");
  ASSERT_NE(at, std::string::npos) << text;
  text.replace(at, 6, "PLAN.C");
  msg_test::write_file(profile, text);
  const road::Ran read_back = qlon({"ADDPLN", profile.string()});
  ASSERT_EQ(read_back.rc, 0) << read_back.out << text;
  EXPECT_EQ(entries_of(lspln("PLAN.C").out, "PLAN.C"), entries_of(lspln("PLAN.A").out, "PLAN.A"));

  // Create another > As is...: under the same name Build is refused with
  // 3412; under PLAN.B it is built, catalogued and sent.
  select("PLAN.A");
  ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kAnother)));
  ASSERT_FALSE(frame(kDefine).isNull()) << kvxtest::shown_frames(gui_) << log();
  for (int box : {kBuild, kCatalog, kSend}) EXPECT_TRUE(control(kDefine, box)["checked"].asBool()) << box;
  ASSERT_TRUE(click(kDefine, kOk));
  EXPECT_EQ(answer("ok"), "A Catalog entry of that name already exists.");
  ASSERT_TRUE(kvxtest::type_over(gui_, kDefine, kName, "PLAN.B"));
  gui_.step(artifacts_, "create-another");
  ASSERT_TRUE(click(kDefine, kOk));
  ASSERT_TRUE(gone(kDefine)) << kvxtest::shown_frames(gui_) << log();
  const road::Ran b = lspln("PLAN.B");
  ASSERT_EQ(b.rc, 0) << b.out << log();
  EXPECT_EQ(entries_of(b.out, "PLAN.B"), entries_of(lspln("PLAN.A").out, "PLAN.A"));

  // Execute Plan... on PLAN.B for the server's own target, uncatalogued
  // once it has run.
  select("PLAN.B");
  ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kExecutePlan)));
  ASSERT_FALSE(frame(kExecute).isNull()) << kvxtest::shown_frames(gui_) << log();
  EXPECT_FALSE(control(kExecute, kNotBefore)["visible"].asBool());
  EXPECT_FALSE(control(kExecute, kNotAfter)["visible"].asBool());
  ASSERT_TRUE(gui_wait([&] {
    const Json dump = gui_.dump();
    const Json* f = kvxtest::shown_frame(dump, kExecute);
    return f != nullptr && !kvxtest::list_cells(*f, kTargetList).empty();
  }, 30));
  int own = -1;
  {
    const Json dump = gui_.dump();
    const auto targets = kvxtest::list_cells(*kvxtest::shown_frame(dump, kExecute), kTargetList);
    for (size_t i = 0; i < targets.size(); ++i)
      if (targets[i][0] == kServer) own = static_cast<int>(i);
  }
  ASSERT_GE(own, 0);
  ASSERT_TRUE(gui_.act("click " + std::to_string(kExecute) + " " + std::to_string(kTargetList) + " " +
                       std::to_string(own)));
  ASSERT_TRUE(click(kExecute, kUncatalog));
  gui_.step(artifacts_, "execute-plan");
  ASSERT_TRUE(click(kExecute, kAction));
  ASSERT_FALSE(kvxtest::wait_frame(gui_, kResults, "Correlators", 60).isNull()) << kvxtest::shown_frames(gui_) << log();
  gui_.step(artifacts_, "execute-plan-results");
  ASSERT_TRUE(click(kResults, kOk));
  ASSERT_TRUE(gone(kResults));
  ASSERT_TRUE(click(kExecute, kClose));
  ASSERT_TRUE(gone(kExecute));
  // One request naming PLAN.B, run with both entries to its end.
  const auto count = [](const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_TRUE(road::wait_until(
      [&] {
        const std::string out = qlon({"LSRQ", "*", "-A"}).out;
        return count(out, "EXECUTE PLAN") == 1 && has(out, "Object name  . . . . . . . . . . : PLAN.B") &&
               has(out, "Status . . . . . . . . . . . . . : SUCCESSFUL") && count(out, "SUCCESSFUL") == 3;
      },
      120))
      << qlon({"LSRQ", "*", "-A"}).out << log();
  EXPECT_TRUE(road::wait_until([&] { return !has(qlon({"LS", "PLAN.*"}).out, "PLAN.B"); }, 60))
      << qlon({"LS", "PLAN.*"}).out;

  // Catalog > Plan > New...: an empty plan, whose OK is refused.
  ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kNewPlan)));
  ASSERT_FALSE(frame(kDefine).isNull()) << kvxtest::shown_frames(gui_);
  gui_.step(artifacts_, "new-plan");
  EXPECT_TRUE(entries(kDefine).empty());
  EXPECT_EQ(control(kDefine, kName)["text"].asString(), "");
  EXPECT_FALSE(control(kDefine, kBuild)["enabled"].asBool()) << "no name yet";
  ASSERT_TRUE(kvxtest::type_over(gui_, kDefine, kName, "PLAN.NEW"));
  EXPECT_TRUE(control(kDefine, kBuild)["enabled"].asBool());
  ASSERT_TRUE(click(kDefine, kOk));
  EXPECT_EQ(answer("ok"), "There is no entry in the plan. \n\r\nIt can not been built.");
  EXPECT_TRUE(control(kDefine, kAdd)["focus"].asBool()) << "the focus on Add";
  ASSERT_TRUE(click(kDefine, kCancel));
  ASSERT_TRUE(gone(kDefine));
  EXPECT_FALSE(has(qlon({"LS", "PLAN.*"}).out, "PLAN.NEW"));
}

// The boxes: without Build and Catalog OK is off; unchecking Catalog
// takes Send to server with it, and Catalog alone (no import) leaves Send
// off. Up is off on the first entry, Down on the last; an entry cannot
// move below an entry conditioned on it; its deletion takes its
// dependents with it; Cancel stores nothing.
TEST_F(GuiPlanEditor, OkAndSendFollowTheBoxesAndTheEndEntriesCannotMoveOut) {
  start_request_handler();
  if (HasFatalFailure()) return;
  add_plan("PLAN.A");
  if (HasFatalFailure()) return;
  log_on();
  if (HasFatalFailure()) return;
  const std::string lspln_before = lspln("PLAN.A").out;
  select("PLAN.A");
  ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kAnother)));
  ASSERT_FALSE(frame(kDefine).isNull()) << kvxtest::shown_frames(gui_);
  const auto state = [&] {
    std::string s;
    for (int id : {kBuild, kCatalog, kSend}) {
      const Json c = control(kDefine, id);
      s += c["checked"].asBool() ? "x" : "-";
      s += c["enabled"].asBool() ? "e " : "d ";
    }
    return s + (control(kDefine, kOk)["enabled"].asBool() ? "ok" : "no ok");
  };
  EXPECT_EQ(state(), "xe xe xe ok");
  ASSERT_TRUE(click(kDefine, kCatalog));
  EXPECT_EQ(state(), "xe -e -d ok") << "Send goes with Catalog";
  ASSERT_TRUE(click(kDefine, kBuild));
  EXPECT_EQ(state(), "-e -e -d no ok") << "neither Build nor Catalog";
  ASSERT_TRUE(click(kDefine, kCatalog));
  EXPECT_EQ(state(), "-e xe -d ok") << "Catalog alone: Send needs Build or an imported file";
  gui_.step(artifacts_, "catalog-only");

  // The last entry is selected at opening: Down off; the first: Up off.
  EXPECT_FALSE(control(kDefine, kDown)["enabled"].asBool());
  EXPECT_TRUE(control(kDefine, kUp)["enabled"].asBool());
  ASSERT_TRUE(gui_.act("click " + std::to_string(kDefine) + " " + std::to_string(kEntries) + " 0"));
  EXPECT_FALSE(control(kDefine, kUp)["enabled"].asBool());
  EXPECT_TRUE(control(kDefine, kDown)["enabled"].asBool());
  // E2's condition names E1: E1 cannot go below it.
  ASSERT_TRUE(click(kDefine, kDown));
  EXPECT_EQ(answer("ok"),
            "Cannot move the entry down: the selected entry \n\r\nis used in the conditioning of the next entry.");

  // Delete of E1 lists E2, which depends on it, and takes both: the list
  // empty, nothing selected, the entry buttons off.
  ASSERT_TRUE(click(kDefine, kDelete));
  const Json confirm = frame(kDeleteList);
  ASSERT_FALSE(confirm.isNull()) << kvxtest::shown_frames(gui_);
  gui_.step(artifacts_, "delete-dependents");
  EXPECT_EQ(confirm["controls"].withId(4000)["lines"].strings(), (std::vector<std::string>{"E1", "E2"}));
  ASSERT_TRUE(click(kDeleteList, kOk));
  ASSERT_TRUE(gone(kDeleteList));
  EXPECT_TRUE(entries(kDefine).empty());
  for (int id : {kUp, kDown, kDelete, kChange, kCopy}) EXPECT_FALSE(control(kDefine, id)["enabled"].asBool()) << id;
  ASSERT_TRUE(click(kDefine, kCancel));
  ASSERT_TRUE(gone(kDefine));
  EXPECT_EQ(entries_of(lspln("PLAN.A").out, "PLAN.A"), entries_of(lspln_before, "PLAN.A")) << "Cancel stores nothing";
}

// Recursion by day, chosen in an update: an entry whose dates are both
// today is refused before anything is written (the stored plan stays as
// it was); the other entries' dates are cleared, their times kept, and
// the update goes through.
TEST_F(GuiPlanEditor, RecursionByDayRefusesAnEntryOfTodayBeforeWritingAndClearsOtherDates) {
  start_request_handler();
  if (HasFatalFailure()) return;
  const auto day = [](int offset) {
    const std::time_t t = std::time(nullptr) + offset * 24 * 3600;
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[16];
    std::strftime(text, sizeof text, "%m/%d/%y", &tm);
    return std::string(text);
  };
  struct Case {
    const char* name;
    int first_day;
    bool refused;
  } cases[] = {{"PLAN.TODAY", 0, true}, {"PLAN.LATER", 2, false}};
  for (const Case& c : cases) {
    const fs::path prof = dir() / (std::string(c.name) + ".pln");
    msg_test::write_file(prof, std::string("GLOBAL NAME: ") + c.name + "\n" +
                                   "ENTRY:\nID: E1\nFUNCTION: INV -DB " + day(c.first_day) + " -TB 01:00:00 -DA " +
                                   day(c.first_day) + " -TA 23:00:00\n" + "ENTRY:\nID: E2\nFUNCTION: INV -DB " +
                                   day(3) + " -TB 02:00:00 -DA " + day(4) + " -TA 22:00:00\n");
    const road::Ran add = qlon({"ADDPLN", prof.string()});
    ASSERT_EQ(add.rc, 0) << add.out << log();
  }
  log_on();
  if (HasFatalFailure()) return;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = lspln(c.name).out;
    ASSERT_TRUE(has(before, day(3))) << before;
    select(c.name);
    ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kUpdateItem)));
    ASSERT_FALSE(frame(kDefine).isNull()) << kvxtest::shown_frames(gui_) << log();
    EXPECT_EQ(control(kDefine, kName)["text"].asString(), c.name);
    EXPECT_FALSE(control(kDefine, kBuild)["visible"].asBool()) << "an update has no boxes";
    ASSERT_TRUE(click(kDefine, kByDay));
    ASSERT_TRUE(click(kDefine, kOk));
    if (c.refused) {
      EXPECT_EQ(answer("ok"), "Recursion by day is invalid for entries in plan");
      EXPECT_EQ(lspln(c.name).out, before) << "nothing written before the refusal";
      ASSERT_TRUE(click(kDefine, kCancel));
      ASSERT_TRUE(gone(kDefine));
      continue;
    }
    ASSERT_TRUE(gone(kDefine)) << kvxtest::shown_frames(gui_) << log();
    const std::string after = lspln(c.name).out;
    EXPECT_FALSE(has(after, day(3)) || has(after, day(4)) || has(after, day(c.first_day))) << after;
    EXPECT_TRUE(has(after, "02:00:00") && has(after, "22:00:00")) << after;
  }
}

// A catalogued plan whose plan file the server lacks: No ends quietly,
// Yes opens the catalog's data with no entries. An entry gone since the
// list was shown: 3175, the list reloaded, nothing opened.
TEST_F(GuiPlanEditor, APlanWithoutItsFileIsAskedAboutAndAVanishedOneIsToldAndDropped) {
  start_request_handler();
  if (HasFatalFailure()) return;
  ASSERT_EQ(catalog_fill::put_entry(ctx_, "PLAN.EMPTY", "no file behind it", UC_PLN_CLASS), 0);
  add_plan("PLAN.GONE");
  if (HasFatalFailure()) return;
  log_on();
  if (HasFatalFailure()) return;
  const std::string question =
      "There is no plan, on the server machine, corresponding to the Catalog entry. \n\r\nContinue?";
  select("PLAN.EMPTY");
  ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kDetails)));
  EXPECT_EQ(answer("no", kTitle), question);
  EXPECT_TRUE(gui_wait([&] { return gui_.dump()["boxes"].size() == 0; }, 5));
  EXPECT_TRUE(kvxtest::shown_frame(gui_.dump(), kDisplay) == nullptr) << "No opens nothing";
  ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kDetails)));
  EXPECT_EQ(answer("yes", kTitle), question);
  ASSERT_FALSE(frame(kDisplay).isNull()) << kvxtest::shown_frames(gui_);
  gui_.step(artifacts_, "no-plan-file");
  EXPECT_EQ(control(kDisplay, kName)["text"].asString(), "PLAN.EMPTY");
  EXPECT_TRUE(entries(kDisplay).empty());
  ASSERT_TRUE(click(kDisplay, kOk));
  ASSERT_TRUE(gone(kDisplay));

  select("PLAN.GONE");
  ASSERT_EQ(qlon({"UNCAT", "PLAN.GONE", "-F"}).rc, 0) << log();
  ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kDetails)));
  EXPECT_EQ(answer("ok", kTitle), "The Catalog entry has been deleted.") << "the code's own text";
  EXPECT_TRUE(gui_wait([&] {
    const auto now = rows();
    return std::find(now.begin(), now.end(), "PLAN.GONE") == now.end();
  }, 30)) << "the list reloaded";
  EXPECT_TRUE(kvxtest::shown_frame(gui_.dump(), kDisplay) == nullptr);
}

// Generate Plan... over a change file that needs two others opens the
// editor on the three installs, the deepest first; its OK stores the plan
// (LSPLN lists it), its Cancel stores nothing.
TEST_F(GuiPlanEditor, GeneratePlanOpensTheEditorOnTheChainAndOnlyItsOkStoresThePlan) {
  start_request_handler();
  if (HasFatalFailure()) return;
  const std::pair<const char*, std::vector<std::string>> chain[] = {
      {"GPL.APP.A.REF.1", {"GPL.APP.B.REF.1", "GPL.APP.C.REF.1"}},
      {"GPL.APP.B.REF.1", {"GPL.APP.C.REF.1"}},
      {"GPL.APP.C.REF.1", {}}};
  for (const auto& [name, needs] : chain) {
    ASSERT_EQ(catalog_fill::put_entry(ctx_, name, "", 0x1030E801), 0);
    ASSERT_EQ(catalog_fill::edit_entry(ctx_, name,
                                       [&](cat_entry& e) { co::bytes::field_put(e.local_names[0], (repos() / name).string()); }),
              0);
    cf::write(repos() / name, cf::with_prereqs(name, needs));
  }
  log_on();
  if (HasFatalFailure()) return;
  for (const bool ok : {false, true}) {
    SCOPED_TRACE(ok ? "OK" : "Cancel");
    select("GPL.APP.A.REF.1");
    ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kGenerate)));
    ASSERT_FALSE(frame(kGeneratePlan).isNull()) << kvxtest::shown_frames(gui_) << log();
    ASSERT_TRUE(gui_.act("click " + std::to_string(kGeneratePlan) + " " + std::to_string(kFunctions) + " 0"));
    ASSERT_TRUE(click(kGeneratePlan, kOk));
    ASSERT_FALSE(frame(kDefine).isNull()) << kvxtest::shown_frames(gui_) << log();
    const std::string name = control(kDefine, kName)["text"].asString();
    EXPECT_EQ(name.rfind("GENERATED.PLAN", 0), 0u) << name;
    const auto rows = entries(kDefine);
    ASSERT_EQ(rows.size(), 3u);
    const char* order[] = {"GPL.APP.C.REF.1", "GPL.APP.B.REF.1", "GPL.APP.A.REF.1"};
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i][1], "INSTALL      ");
      EXPECT_EQ(rows[i][2], order[i]);
    }
    if (!ok) {
      gui_.step(artifacts_, "generated-plan");
      ASSERT_TRUE(click(kDefine, kCancel));
      ASSERT_TRUE(gone(kDefine));
      const std::string listed = qlon({"LS", "GENERATED.*"}).out;
      EXPECT_FALSE(has(listed, "Global name  . . . . . . . . . . : GENERATED")) << "Cancel stores nothing: " << listed;
      continue;
    }
    ASSERT_TRUE(click(kDefine, kOk));
    ASSERT_TRUE(gone(kDefine)) << kvxtest::shown_frames(gui_) << log();
    const road::Ran listed = lspln(name);
    ASSERT_EQ(listed.rc, 0) << listed.out << log();
    for (const char* cf : order) EXPECT_TRUE(has(listed.out, cf)) << listed.out;
  }
}

// Execute Plan... over two plans: one request each, every one with the
// completion option of the box (1 unchecked, 3 checked), request type 64
// and the plan's object type, as the executor's recording shows them.
TEST_F(GuiPlanEditor, EveryRequestOfOneSubmissionCarriesTheCompletionOptionOfTheBox) {
  start_server_and_agent();
  if (HasFatalFailure()) return;
  for (const char* plan : {"PLAN.A", "PLAN.B"}) {
    add_plan(plan);
    if (HasFatalFailure()) return;
  }
  const fs::path records = record_blocks();
  if (HasFailure()) return;
  log_on();
  if (HasFatalFailure()) return;
  constexpr size_t kType = 446, kCompletion = 2206, kObjectType = 2212;
  size_t seen = 0;
  for (const bool uncatalog : {false, true}) {
    SCOPED_TRACE(uncatalog ? "uncatalog after complete" : "kept");
    select("PLAN.A");
    ASSERT_TRUE(gui_.act("click 1000 4000 1 ctrl")) << "PLAN.B beside it";
    ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kExecutePlan)));
    ASSERT_FALSE(frame(kExecute).isNull()) << kvxtest::shown_frames(gui_) << log();
    EXPECT_EQ(control(kExecute, 4249)["lines"].strings(), (std::vector<std::string>{"PLAN.A", "PLAN.B"}));
    if (uncatalog) {
      ASSERT_TRUE(click(kExecute, kUncatalog));
    }
    const auto blocks = execute_and_close(records);
    if (HasFailure()) return;
    ASSERT_EQ(blocks.size(), seen + 2) << "one request per plan";
    for (size_t i = seen; i < blocks.size(); ++i) {
      const uint8_t* b = blocks[i].block.data();
      EXPECT_EQ(co::bytes::load16le(b + kType), 64);
      EXPECT_EQ(co::bytes::load16le(b + kCompletion), uncatalog ? 3 : 1);
      EXPECT_EQ(co::bytes::load32le(b + kObjectType), UC_PLN_CLASS);
    }
    seen = blocks.size();
  }
}

// Plan > Profile...: a profile with content errors shows the collected
// messages and no editor; a sound one opens the editor, whose OK builds,
// catalogues and sends it. Build alone writes a local plan file; Plan >
// Import... of it (Build off) is refused under the name the server holds
// and catalogued and sent under another.
TEST_F(GuiPlanEditor, AProfileAndAnImportedPlanFileAreSavedAsTheBoxesSay) {
  start_request_handler();
  if (HasFatalFailure()) return;
  log_on();
  if (HasFatalFailure()) return;
  const fs::path broken = dir() / "broken.pln";
  msg_test::write_file(broken, "GLOBAL NAME: PLAN.BAD\nENTRY:\nID: E1\nFUNCTION: NOSUCH\n");
  ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kProfileItem)));
  choose_file("Select Profile", broken);
  if (HasFatalFailure()) return;
  const Json messages = kvxtest::wait_frame(gui_, 1045, "Errors Reading profile");
  ASSERT_FALSE(messages.isNull()) << kvxtest::shown_frames(gui_) << log();
  gui_.step(artifacts_, "profile-errors");
  EXPECT_FALSE(messages["controls"].withId(4000)["lines"].strings().empty());
  ASSERT_TRUE(click(1045, kOk));
  ASSERT_TRUE(gone(1045));
  EXPECT_TRUE(kvxtest::shown_frame(gui_.dump(), kDefine) == nullptr) << "no editor";

  const fs::path good = dir() / "good.pln";
  msg_test::write_file(good, two_entries("PLAN.P"));
  ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kProfileItem)));
  choose_file("Select Profile", good);
  if (HasFatalFailure()) return;
  ASSERT_FALSE(frame(kDefine).isNull()) << kvxtest::shown_frames(gui_) << log();
  EXPECT_EQ(control(kDefine, kName)["text"].asString(), "PLAN.P");
  EXPECT_EQ(entries(kDefine).size(), 2u);
  ASSERT_TRUE(click(kDefine, kOk));
  ASSERT_TRUE(gone(kDefine)) << kvxtest::shown_frames(gui_) << log();
  const std::string stored = lspln("PLAN.P").out;
  EXPECT_TRUE(has(stored, "ET(E1) <= WARNING")) << stored;

  // Build alone: the plan file on the local disk, nothing catalogued.
  const fs::path local = dir() / "local.plan";
  ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kProfileItem)));
  choose_file("Select Profile", good);
  if (HasFatalFailure()) return;
  ASSERT_FALSE(frame(kDefine).isNull()) << kvxtest::shown_frames(gui_);
  ASSERT_TRUE(kvxtest::type_over(gui_, kDefine, kName, "PLAN.LOCAL"));
  ASSERT_TRUE(click(kDefine, kCatalog));
  ASSERT_TRUE(click(kDefine, kOk));
  choose_file("Create Local Plan", local);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(gone(kDefine)) << kvxtest::shown_frames(gui_) << log();
  EXPECT_TRUE(fs::is_regular_file(local));
  EXPECT_FALSE(has(qlon({"LS", "PLAN.*"}).out, "PLAN.LOCAL"));

  // Import: Build off, Catalog and Send on; under PLAN.P refused, under
  // PLAN.Q copied and catalogued.
  ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kImportItem)));
  choose_file("Select Import Change File", local);
  if (HasFatalFailure()) return;
  ASSERT_FALSE(frame(kDefine).isNull()) << kvxtest::shown_frames(gui_) << log();
  EXPECT_FALSE(control(kDefine, kBuild)["checked"].asBool());
  EXPECT_TRUE(control(kDefine, kSend)["enabled"].asBool() && control(kDefine, kSend)["checked"].asBool())
      << "an imported file may be sent without Build";
  // Clearing the name disables the actions, and Send goes unchecked with
  // Build off: it is checked again once the name is typed.
  ASSERT_TRUE(kvxtest::type_over(gui_, kDefine, kName, "PLAN.P"));
  EXPECT_FALSE(control(kDefine, kSend)["checked"].asBool());
  ASSERT_TRUE(click(kDefine, kSend));
  ASSERT_TRUE(click(kDefine, kOk));
  EXPECT_EQ(answer("ok"), "A Catalog entry of that name already exists.") << "the name the server holds";
  EXPECT_FALSE(kvxtest::shown_frame(gui_.dump(), kDefine) == nullptr) << "the editor stays";
  EXPECT_EQ(lspln("PLAN.P").out, stored);
  ASSERT_TRUE(kvxtest::type_over(gui_, kDefine, kName, "PLAN.Q"));
  ASSERT_TRUE(click(kDefine, kSend));
  gui_.step(artifacts_, "import");
  ASSERT_TRUE(click(kDefine, kOk));
  ASSERT_TRUE(gone(kDefine)) << kvxtest::shown_frames(gui_) << log();
  const road::Ran q = lspln("PLAN.Q");
  ASSERT_EQ(q.rc, 0) << q.out << log();
  EXPECT_TRUE(has(q.out, "ET(E1) <= WARNING")) << q.out;
}

// Up and Down over E1, E2 (its condition names E1) and E3 (free): the
// first entry's Up and the last's Down are off and do nothing; E2 cannot go
// above E1 (7255) nor E1 below E2 (7256), the order kept; E3 goes up past
// E2 and stays selected. Cancel leaves the stored plan as it was.
TEST_F(GuiPlanEditor, UpAndDownStopAtTheEndsAndAtAConditionAndMoveAFreeEntry) {
  start_request_handler();
  if (HasFatalFailure()) return;
  const fs::path prof = dir() / "PLAN.M.pln";
  msg_test::write_file(prof, two_entries("PLAN.M") + "ENTRY:\nID: E3\nFUNCTION: INV\n");
  ASSERT_EQ(qlon({"ADDPLN", prof.string()}).rc, 0) << log();
  log_on();
  if (HasFatalFailure()) return;
  const std::string stored = lspln("PLAN.M").out;
  select("PLAN.M");
  ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kAnother)));
  ASSERT_FALSE(frame(kDefine).isNull()) << kvxtest::shown_frames(gui_) << log();
  const std::string up =
      "Cannot move the entry up: the entry above \n\r\nis used in the conditioning of the selected entry.";
  const std::string down =
      "Cannot move the entry down: the selected entry \n\r\nis used in the conditioning of the next entry.";
  struct Move {
    const char* step;
    int row, button;
    bool enabled;
    std::string refusal;  // empty: no box
    std::vector<std::string> order;
    int selected;
  } moves[] = {
      {"up-on-the-first", 0, kUp, false, "", {"E1", "E2", "E3"}, 0},
      {"down-on-the-last", 2, kDown, false, "", {"E1", "E2", "E3"}, 2},
      {"up-above-its-condition", 1, kUp, true, up, {"E1", "E2", "E3"}, 1},
      {"down-below-a-dependent", 0, kDown, true, down, {"E1", "E2", "E3"}, 0},
      {"up-of-a-free-entry", 2, kUp, true, "", {"E1", "E3", "E2"}, 1},
  };
  for (const Move& m : moves) {
    SCOPED_TRACE(m.step);
    ASSERT_TRUE(gui_.act("click " + std::to_string(kDefine) + " " + std::to_string(kEntries) + " " +
                         std::to_string(m.row)));
    EXPECT_EQ(control(kDefine, m.button)["enabled"].asBool(), m.enabled);
    ASSERT_TRUE(click(kDefine, m.button));
    if (!m.refusal.empty()) { EXPECT_EQ(answer("ok"), m.refusal); }
    const Json shown = gui_.step(artifacts_, m.step);
    EXPECT_EQ(shown["boxes"].size(), 0u) << "no box left";
    EXPECT_EQ(ids(kDefine), m.order);
    std::vector<int> selected;
    int row = 0;
    const Json list = control(kDefine, kEntries);
    for (const Json& r : list["rows"].items()) {
      if (r["selected"].asBool()) selected.push_back(row);
      ++row;
    }
    EXPECT_EQ(selected, std::vector<int>{m.selected});
  }
  ASSERT_TRUE(click(kDefine, kCancel));
  ASSERT_TRUE(gone(kDefine));
  EXPECT_EQ(lspln("PLAN.M").out, stored) << "Cancel stores nothing";
}

// Update... and Create another > As is..., each with an entry deleted:
// Cancel leaves the stored plan and the catalog list as they were (a plan
// added meanwhile stays unlisted); OK of the update rewrites the plan and
// reloads the list.
TEST_F(GuiPlanEditor, CancelOfUpdateAndOfCreateAnotherStoresNothingAndLeavesTheListAsItWas) {
  start_request_handler();
  if (HasFatalFailure()) return;
  add_plan("PLAN.A");
  if (HasFatalFailure()) return;
  log_on();
  if (HasFatalFailure()) return;
  const std::string two = lspln("PLAN.A").out;
  struct Case {
    const char* step;
    int item;
    int button;
    const char* added;  // catalogued while the editor is open
  } cases[] = {
      {"update-cancelled", kUpdateItem, kCancel, "PLAN.X1"},
      {"another-cancelled", kAnother, kCancel, "PLAN.X2"},
      {"update-ok", kUpdateItem, kOk, "PLAN.X3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    select("PLAN.A");
    ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(c.item)));
    ASSERT_FALSE(frame(kDefine).isNull()) << kvxtest::shown_frames(gui_) << log();
    add_plan(c.added);
    if (HasFatalFailure()) return;
    // E2, selected at opening, has no dependents: it goes alone.
    ASSERT_TRUE(click(kDefine, kDelete));
    ASSERT_FALSE(frame(kDeleteList).isNull()) << kvxtest::shown_frames(gui_);
    ASSERT_TRUE(click(kDeleteList, kOk));
    ASSERT_TRUE(gone(kDeleteList));
    EXPECT_EQ(ids(kDefine), std::vector<std::string>{"E1"});
    gui_.step(artifacts_, c.step);
    ASSERT_TRUE(click(kDefine, c.button));
    ASSERT_TRUE(gone(kDefine)) << kvxtest::shown_frames(gui_) << log();
    const bool ok = c.button == kOk;
    const std::string now = lspln("PLAN.A").out;
    EXPECT_EQ(now == two, !ok) << now;
    if (ok) { EXPECT_FALSE(has(now, "E2")) << now; }
    // The reload reads the list in the background: OK's shows within the
    // wait, and Cancel's none in a few seconds.
    const bool listed = gui_wait([&] {
      const auto now = rows();
      return std::find(now.begin(), now.end(), c.added) != now.end();
    }, ok ? 30 : 5);
    EXPECT_EQ(listed, ok) << "reloaded only after OK";
  }
}

// A user limited to its own target gets the execute-plan dialog without
// targets (1378): no target label, list or Select..., the plan list
// reaching down to the uncatalog box.
TEST_F(GuiPlanEditor, AnOwnTargetUserGetsTheExecutePlanDialogWithoutTargets) {
  std::vector<uint8_t> own_only = rb_blocks::kEveryRight;
  own_only[6] = 1;  // the user's own target only
  const uint16_t put = rb_blocks::put_profile(ctx_, kNames.profile, own_only);
  ASSERT_TRUE(put == 0 || put == DBE_REPLACED) << put;
  start_request_handler();
  if (HasFatalFailure()) return;
  add_plan("PLAN.A");
  if (HasFatalFailure()) return;
  log_on();
  if (HasFatalFailure()) return;
  select("PLAN.A");
  ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kExecutePlan)));
  ASSERT_FALSE(frame(kExecuteOwn).isNull()) << kvxtest::shown_frames(gui_) << log();
  const Json shown = gui_.step(artifacts_, "execute-plan-without-targets");
  const Json& controls = (*kvxtest::shown_frame(shown, kExecuteOwn))["controls"];
  for (int id : {kTargetList, kSelect, kTargetsLabel})
    EXPECT_TRUE(controls.withId(id).isNull() || !controls.withId(id)["visible"].asBool()) << id;
  EXPECT_EQ(controls.withId(kPlanList)["lines"].strings(), std::vector<std::string>{"PLAN.A"});
  EXPECT_EQ(controls.withId(kAction)["text"].asString(), "&Execute");
  const Json list = controls.withId(kPlanList)["geometry"];
  const Json box = controls.withId(kUncatalog)["geometry"];
  // The dialog's canvas counts y upward from its bottom edge.
  const int list_bottom = list[1].asInt(), box_top = box[1].asInt() + box[3].asInt();
  EXPECT_GT(list_bottom, box_top) << "the list ends above the box";
  EXPECT_LT(list_bottom - box_top, list[3].asInt()) << "and fills the rows of the target list";
  ASSERT_TRUE(click(kExecuteOwn, kClose));
  ASSERT_TRUE(gone(kExecuteOwn));
}

// A plan under a key the user does not hold (DAK5; the user holds DAK1
// and DAK2), opened from its profile: the key list shows DAK5 by its name,
// Profile... writes it back with DAK5 and OK sends it under DAK5, which the
// server refuses; a key the user picks instead is the one written and the
// one the server takes.
TEST_F(GuiPlanEditor, APlanUnderAKeyTheUserLacksShowsThatKeyByNameAndKeepsIt) {
  start_request_handler();
  if (HasFatalFailure()) return;
  log_on();
  if (HasFatalFailure()) return;
  const fs::path source = dir() / "keyed.pln";
  msg_test::write_file(source, "GLOBAL NAME: PLAN.K\nDATA ACCESS KEY: DAK5\nENTRY:\nID: E1\nFUNCTION: INV\n");
  struct Case {
    const char* step;
    int pick;  // the key list's item chosen, -1 none
    const char* written;
  } cases[] = {{"key-kept", -1, "DAK5"}, {"key-picked", 1, "DAK1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kProfileItem)));
    choose_file("Select Profile", source);
    if (HasFatalFailure()) return;
    ASSERT_FALSE(frame(kDefine).isNull()) << kvxtest::shown_frames(gui_) << log();
    const Json key = control(kDefine, kKey);
    EXPECT_EQ(key["items"].strings(), (std::vector<std::string>{"NONE", "DAK1", "DAK2", "DAK5"}));
    EXPECT_EQ(key["text"].asString(), "DAK5");
    if (c.pick >= 0) {
      ASSERT_TRUE(gui_.act("select " + std::to_string(kDefine) + " " + std::to_string(kKey) + " " +
                           std::to_string(c.pick)));
    }
    gui_.step(artifacts_, c.step);
    const fs::path written = dir() / (std::string(c.step) + ".pln");
    ASSERT_TRUE(click(kDefine, kProfile));
    choose_file("Create Profile", written);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(gui_wait([&] { return fs::exists(written); }, 30)) << kvxtest::shown_frames(gui_) << log();
    // The server decides: it refuses the plan under a key the user lacks
    // (nothing catalogued, the editor stays) and takes it under the user's.
    ASSERT_TRUE(click(kDefine, kOk));
    const bool refused = c.pick < 0;
    if (refused) {
      EXPECT_NE(answer("ok"), "(no box)");
      EXPECT_FALSE(kvxtest::shown_frame(gui_.dump(), kDefine) == nullptr);
      ASSERT_TRUE(click(kDefine, kCancel));
    }
    ASSERT_TRUE(gone(kDefine)) << kvxtest::shown_frames(gui_) << log();
    EXPECT_EQ(has(qlon({"LS", "PLAN.*"}).out, "PLAN.K"), !refused);
    const std::string text = msg_test::read_file(written);
    std::string key_line;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
      if (line.rfind("DATA ACCESS KEY:", 0) == 0) key_line = line;
    EXPECT_EQ(key_line.substr(key_line.find_last_of(' ') + 1), c.written) << text;
  }
}

// On the server's own machine (the GUI's workstation is the server), the
// plan file that the server keeps for a plan taken off the catalog,
// imported under the plan's name: only catalogued, with no question about
// the file that is there and the file untouched, and the server reads the
// plan from it again.
TEST_F(GuiPlanEditor, APlanFileImportedFromWhereTheServerKeepsItIsOnlyCatalogued) {
  start_request_handler();
  if (HasFatalFailure()) return;
  add_plan("PLAN.R");
  if (HasFatalFailure()) return;
  fs::path kept;
  for (const auto& f : fs::directory_iterator(repos()))
    if (f.path().filename().string().rfind("PLAN.R", 0) == 0) kept = f.path();
  ASSERT_FALSE(kept.empty()) << "the repository holds the plan file";
  ASSERT_EQ(qlon({"UNCAT", "PLAN.R", "-F"}).rc, 0) << log();
  ASSERT_TRUE(fs::is_regular_file(kept)) << "UNCAT without -D keeps the file";
  const std::string bytes = msg_test::read_file(kept);
  const auto written = fs::last_write_time(kept);
  log_on();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kImportItem)));
  choose_file("Select Import Change File", kept);
  if (HasFatalFailure()) return;
  ASSERT_FALSE(frame(kDefine).isNull()) << kvxtest::shown_frames(gui_) << log();
  EXPECT_EQ(control(kDefine, kName)["text"].asString(), "PLAN.R");
  EXPECT_FALSE(control(kDefine, kBuild)["checked"].asBool());
  EXPECT_TRUE(control(kDefine, kSend)["checked"].asBool());
  gui_.step(artifacts_, "import-where-the-server-keeps-it");
  ASSERT_TRUE(click(kDefine, kOk));
  ASSERT_TRUE(gone(kDefine)) << "no question: " << kvxtest::shown_frames(gui_) << log();
  const road::Ran listed = lspln("PLAN.R");
  ASSERT_EQ(listed.rc, 0) << listed.out << log();
  EXPECT_TRUE(has(listed.out, "ET(E1) <= WARNING")) << listed.out;
  EXPECT_EQ(msg_test::read_file(kept), bytes) << "nothing copied over it";
  EXPECT_EQ(fs::last_write_time(kept), written);
}

// A key table that the server gives without a single named key still
// offers "NONE" in a new plan, as a table with keys does first.
TEST_F(GuiPlanEditor, AKeyTableWithoutNamedKeysOffersNone) {
  start_request_handler();
  if (HasFatalFailure()) return;
  ak_table unnamed{};
  const char* key = "";
  const uint16_t put = db_put(ctx_, DB_DAK, 1, &key, &unnamed, sizeof unnamed);
  ASSERT_TRUE(put == 0 || put == DBE_REPLACED) << put;
  log_on();
  if (HasFatalFailure()) return;
  new_plan();
  if (HasFatalFailure()) return;
  const Json combo = control(kDefine, kKey);
  EXPECT_EQ(combo["items"].strings(), std::vector<std::string>{"NONE"});
  EXPECT_EQ(combo["text"].asString(), "NONE");
  gui_.step(artifacts_, "unnamed-keys");
  ASSERT_TRUE(click(kDefine, kCancel));
  ASSERT_TRUE(gone(kDefine));
}

// Execute Plan's Scheduling... asks for the start with priority and hold:
// chosen there, the start shows "High Priority" and the plan's request
// carries the priority and is held; left alone, it carries neither.
TEST_F(GuiPlanEditor, ExecutePlansSchedulingGivesTheRequestItsPriorityAndHold) {
  start_server_and_agent();
  if (HasFatalFailure()) return;
  add_plan("PLAN.A");
  if (HasFatalFailure()) return;
  const fs::path records = record_blocks();
  if (HasFailure()) return;
  log_on();
  if (HasFatalFailure()) return;
  constexpr int kStart = 1333, kPriority = 5145, kHold = 5369, kScheduling = 4250, kExecDisplay = 4248;
  size_t seen = 0;
  for (const bool chosen : {true, false}) {
    SCOPED_TRACE(chosen ? "priority and hold chosen" : "left alone");
    select("PLAN.A");
    ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kExecutePlan)));
    ASSERT_FALSE(frame(kExecute).isNull()) << kvxtest::shown_frames(gui_) << log();
    if (chosen) {
      ASSERT_TRUE(click(kExecute, kScheduling));
      ASSERT_FALSE(frame(kStart).isNull()) << kvxtest::shown_frames(gui_);
      ASSERT_TRUE(click(kStart, kPriority));
      ASSERT_TRUE(click(kStart, kHold));
      gui_.step(artifacts_, "plan-start");
      ASSERT_TRUE(click(kStart, kOk));
      ASSERT_TRUE(gone(kStart));
      EXPECT_EQ(control(kExecute, kExecDisplay)["text"].asString(), "High Priority");
    }
    const auto blocks = execute_and_close(records);
    if (HasFailure()) return;
    ASSERT_EQ(blocks.size(), seen + 1);
    const uint8_t* b = blocks.back().block.data();
    EXPECT_EQ(co::bytes::load16le(b + RB_SR_PRIORITY), chosen ? 1 : 0);
    EXPECT_EQ(co::bytes::load32le(b + RB_SR_HELD), chosen ? 2u : 1u);
    seen = blocks.size();
  }
}

}  // namespace

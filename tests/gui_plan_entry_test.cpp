// The plan-entry dialog and its option dialogs from the plan editor of a
// real qlongui against a real server and its own agent: a new plan's
// entries added with their functions, objects, targets and conditions,
// then built, catalogued and sent; OK's refusals and what it writes; the
// option dialogs' boxes against the words they store; plan generation's
// remove options. LSPLN is the oracle of what the plan holds; each step
// leaves a PNG and a dump in the test's artifacts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "mora/cc/tests/cf_fixture.h"
#include "mora/co/bytes.h"
#include "mora/co/glob.h"
#include "mora/db/db_catalog.h"
#include "mora/rb/rb_lists.h"
#include "mora/uc/uc_plnfile.h"
#include "tests/support/catalog_fill.h"
#include "tests/support/gui_plan.h"
#include "tests/support/gui_session.h"
#include "tests/support/schedule_steps.h"
#include "ui/cmdialogs/mrxgipse.h"

namespace {

using namespace gui_plan;

constexpr int kEntry = 1302, kEntryView = 1304, kSelection = 1306, kRemoveOptions = 1311, kRemoveView = 1326,
              kExecuteOptions = 1313;
constexpr int kId = 5589, kFunction = 5592, kOptions = 4133, kObject = 5568, kObjectSelect = 5593,
              kTargetsSelect = 5599, kNotBeforeSchedule = 5591, kNotAfterSchedule = 5590, kCondition = 5596,
              kConditionEdit = 5582, kView = 5581;
constexpr int kActivation = 4044, kDisconnected = 6104, kHold = 6105, kParameters = 4065;
constexpr uint32_t kChangeFile = 0x1030E801;
// Function codes of the list.
constexpr int kInstall = 0, kInstallCoreqs = 1, kRetrieve = 3, kUninstall = 5, kRemove = 6, kActivate = 7,
              kExecute = 11, kRetrieveFile = 12, kSendFile = 13, kInventory = 17;

class GuiPlanEntry : public GuiPlanFixture {
 protected:
  void open_entry(int button, int id = kEntry) {
    ASSERT_TRUE(click(kDefine, button));
    ASSERT_FALSE(frame(id).isNull()) << kvxtest::shown_frames(gui_) << log();
  }
  // Logged on, a new plan, its Add... entry dialog open.
  void open_first_entry() {
    log_on();
    if (HasFatalFailure()) return;
    new_plan();
    if (HasFatalFailure()) return;
    open_entry(kAdd);
  }
  void function(int code) {
    ASSERT_TRUE(gui_.act("select " + std::to_string(kEntry) + " " + std::to_string(kFunction) + " " +
                         std::to_string(code)));
  }
  // OK of the entry dialog: "" when it closed, else the refusal's text.
  std::string entry_ok(const std::string& title = "Plan Entry") { return ok_or_refusal(kEntry, title); }
  // Select... of the targets: the server's own agent taken.
  void select_own_target() {
    add_own_target(kEntry, kTargetsSelect);
    if (HasFatalFailure()) return;
    EXPECT_EQ(gui_.dump()["windows"].withId(kSelection)["controls"].withId(4003)["lines"].strings(),
              std::vector<std::string>{kServer});
    ASSERT_TRUE(gui_.act("click 1306 4001"));
    ASSERT_TRUE(gone(kSelection));
  }
  std::vector<std::string> targets() {
    std::vector<std::string> out;
    const Json dump = gui_.dump();
    if (const Json* f = kvxtest::shown_frame(dump, kEntry))
      for (const auto& row : kvxtest::list_cells(*f, 4381)) out.push_back(row[0]);
    return out;
  }
  std::vector<std::string> ids_of() { return ids(kDefine); }
  void select_entry(int row) {
    ASSERT_TRUE(gui_.act("click " + std::to_string(kDefine) + " " + std::to_string(kEntries) + " " +
                         std::to_string(row)));
  }
  // The plan named `name` built, catalogued and sent; its LSPLN listing.
  std::string save(const std::string& name) {
    EXPECT_TRUE(kvxtest::type_over(gui_, kDefine, kName, name));
    EXPECT_TRUE(click(kDefine, kOk));
    EXPECT_TRUE(gone(kDefine)) << kvxtest::shown_frames(gui_) << log();
    const road::Ran listed = lspln(name);
    EXPECT_EQ(listed.rc, 0) << listed.out << log();
    return listed.out;
  }
  // Catalog > Plan > Update of the catalogued plan `name`.
  void update(const std::string& name) {
    select(name);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kUpdateItem)));
    ASSERT_FALSE(frame(kDefine).isNull()) << kvxtest::shown_frames(gui_) << log();
  }
  // A plan profile of the entries `entries` (id, function) stored with ADDPLN.
  void store_plan(const std::string& name, const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string text = "GLOBAL NAME: " + name + "\n";
    for (const auto& [id, function] : entries) text += "ENTRY:\nID: " + id + "\nFUNCTION: " + function + "\n";
    add_profile(name + ".pln", text);
  }
  // The plan profile `text` written to `file` and stored with ADDPLN.
  void add_profile(const std::string& file, const std::string& text) {
    const fs::path prof = dir() / file;
    msg_test::write_file(prof, text);
    const road::Ran add = qlon({"ADDPLN", prof.string()});
    ASSERT_EQ(add.rc, 0) << add.out << log();
  }
  // The plan file the server keeps for the catalogued plan `name`.
  fs::path stored_plan(const std::string& name) {
    cat_entry e{};
    co_dot_to_glob(ctx_, &e.glob, name.c_str());
    void* key = &e.glob;
    EXPECT_EQ(db_get(ctx_, DB_CAT, 1, &key, &e, sizeof e), 0) << name;
    std::string file(co::bytes::field_get(e.local_names[0]));
    const std::string repository = "$(REPOSITORY)";
    if (file.rfind(repository, 0) == 0) file = repos().string() + file.substr(repository.size());
    return file;
  }
};

// A plan file read into memory, its entries released with it.
struct PlanFile {
  explicit PlanFile(CO_CTX ctx) : ctx(ctx) { std::memset(&plan, 0, sizeof plan); }
  ~PlanFile() { uc_clear_pln(ctx, &plan); }
  pln_block* entry(const std::string& id) {
    for (DC_LIST_ELEMENT* e = plan.list_block.first; e != nullptr; e = e->next)
      if (std::string(co::bytes::field_get(uc_entry_of(e).block.id)) == id) return &uc_entry_of(e).block;
    return nullptr;
  }
  CO_CTX ctx;
  pln_summary plan;
};

// The date `days` from today as a plan profile writes it.
std::string date_in(int days) {
  std::tm local{};
  const std::time_t now = std::time(nullptr);
  localtime_r(&now, &local);
  local.tm_mday += days;
  local.tm_hour = 12;
  std::mktime(&local);
  char date[16];
  std::strftime(date, sizeof date, "%m/%d/%y", &local);
  return date;
}

// A person's path: a new plan gets an install of APP.REF.1.0 with no
// target, and an execute of a procedure on the server's own agent under
// the condition "CE ($00000)"; Delete of the install lists both (Cancel),
// Up on the execute is refused; a remove with Options... "Perform
// disconnected" and hold. Built, catalogued and sent: LSPLN shows
// "$(TARGETLIST)" on the install and the condition on the execute; run
// with EXECPLN on the agent, the execute finds the install done. A remove
// added in an update is stored performed disconnected and held.
TEST_F(GuiPlanEntry, APersonAddsAnInstallAnExecuteOnItAndARemoveAndTheSavedPlanHoldsThem) {
  start_server_and_agent();
  if (HasFatalFailure()) return;
  // The change file (one file, installed as C:/opt/app.txt) and the
  // procedure, which writes down whether that file is there when it runs.
  const fs::path src = dir() / "app.txt", profile = dir() / "app.prof", script = repos() / "run.sh",
                 ran = dir() / "ran.txt";
  msg_test::write_file(src, "the application\n");
  msg_test::write_file(profile, road::one_file_profile("APP.REF.1.0", "The application", (repos() / "app.cf").string(),
                                                       src.string(), "/opt/app.txt"));
  const road::Ran built = qlon({"BLD", profile.string()});
  ASSERT_EQ(built.rc, 0) << built.out << log();
  msg_test::write_file(script, "#!/bin/sh\nif [ -f '" + (sandbox() / "opt/app.txt").string() +
                                   "' ]; then echo installed; else echo missing; fi >'" + ran.string() + "'\n");
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"CAT", "APP.RUN.REF.1.0", script.string(), "-O", "PROC"},
        std::vector<std::string>{"AUTH", "APP.RUN.REF.1.0", "-W", kServer}}) {
    const road::Ran done = qlon(command);
    ASSERT_EQ(done.rc, 0) << command[0] << done.out << log();
  }
  open_first_entry();
  if (HasFatalFailure()) return;
  EXPECT_EQ(text(kEntry, kId), "$00000");
  EXPECT_FALSE(enabled(kEntry, kCondition)) << "the first entry has nothing to be conditioned on";
  EXPECT_FALSE(enabled(kEntry, kConditionEdit));
  EXPECT_FALSE(enabled(kEntry, kOk)) << "no object yet";
  type(kEntry, kObject, "APP.REF.1.0");
  EXPECT_TRUE(enabled(kEntry, kOk));
  gui_.step(artifacts_, "add-install");
  ASSERT_EQ(entry_ok(), "");

  open_entry(kAdd);
  if (HasFatalFailure()) return;
  EXPECT_EQ(text(kEntry, kId), "$00001");
  EXPECT_TRUE(enabled(kEntry, kCondition));
  function(kExecute);
  type(kEntry, kObject, "APP.RUN.REF.1.0");
  select_own_target();
  if (HasFatalFailure()) return;
  EXPECT_EQ(targets(), std::vector<std::string>{kServer});
  type(kEntry, kCondition, "CE ($00000)");
  gui_.step(artifacts_, "add-execute");
  ASSERT_EQ(entry_ok(), "");

  const auto rows = entries(kDefine);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0], "$00000");
  EXPECT_EQ(rows[0][1], "INSTALL      ");
  EXPECT_EQ(rows[0][2], "APP.REF.1.0");
  EXPECT_EQ(rows[1][1], "EXECUTE      ");
  EXPECT_EQ(rows[1][3], "CE ($00000)");

  // Delete of the install lists the execute with it; Cancel keeps both.
  select_entry(0);
  ASSERT_TRUE(click(kDefine, kDelete));
  ASSERT_FALSE(frame(kDeleteList).isNull()) << kvxtest::shown_frames(gui_);
  EXPECT_EQ(control(kDeleteList, 4000)["lines"].strings(), (std::vector<std::string>{"$00000", "$00001"}));
  ASSERT_TRUE(click(kDeleteList, kCancel));
  ASSERT_TRUE(gone(kDeleteList));
  EXPECT_EQ(entries(kDefine).size(), 2u);
  select_entry(1);
  ASSERT_TRUE(click(kDefine, kUp));
  EXPECT_EQ(answer("ok"),
            "Cannot move the entry up: the entry above \n\r\nis used in the conditioning of the selected entry.");

  // Built, catalogued and sent; run on the server's own agent, the
  // execute waits for the install.
  std::string listed = save("PLAN.C");
  EXPECT_TRUE(has(entry_part(listed, "$00000"), "$(TARGETLIST)")) << listed;
  EXPECT_TRUE(has(entry_part(listed, "$00001"), kServer)) << listed;
  EXPECT_TRUE(has(entry_part(listed, "$00001"), "CE ($00000)")) << listed;
  const road::Ran exec = qlon({"EXECPLN", "PLAN.C", "-W", kServer});
  ASSERT_EQ(exec.rc, 0) << exec.out << log();
  // The script's redirection makes the file before its echo writes the
  // line: what the execute found is there once the file holds a line.
  ASSERT_TRUE(road::wait_until([&] { return !msg_test::read_file(ran).empty(); }, 120))
      << qlon({"LSRQ", "*", "-A"}).out << log();
  EXPECT_EQ(msg_test::read_file(ran), "installed\n") << "the execute ran before the install completed";

  // A remove performed disconnected and held at the server, added in an
  // update of the plan.
  update("PLAN.C");
  if (HasFatalFailure()) return;
  open_entry(kAdd);
  if (HasFatalFailure()) return;
  function(kRemove);
  type(kEntry, kObject, "APP.REF.1.0");
  ASSERT_TRUE(click(kEntry, kOptions));
  ASSERT_FALSE(frame(kRemoveOptions).isNull()) << kvxtest::shown_frames(gui_);
  EXPECT_FALSE(enabled(kRemoveOptions, kHold)) << "hold only with disconnected";
  ASSERT_TRUE(click(kRemoveOptions, kDisconnected));
  ASSERT_TRUE(click(kRemoveOptions, kHold));
  gui_.step(artifacts_, "remove-options");
  ASSERT_TRUE(click(kRemoveOptions, kOk));
  ASSERT_TRUE(gone(kRemoveOptions));
  ASSERT_EQ(entry_ok(), "");
  ASSERT_TRUE(click(kDefine, kOk));
  ASSERT_TRUE(gone(kDefine)) << kvxtest::shown_frames(gui_) << log();
  const std::string before = listed;
  listed = lspln("PLAN.C").out;
  EXPECT_EQ(entry_part(listed, "$00001"), entry_part(before, "$00001"));
  const std::string remove = entry_part(listed, "$00002");
  EXPECT_TRUE(has(remove, "-DC") && has(remove, "-HD")) << listed;
}

// OK's checks and what it writes, in an update of a plan whose entries
// are $00000 and $00002 (the one between deleted), the second conditioned
// on the first: the proposed default id and a typed default id refused as
// duplicates, "A$1" refused, "$A1" taken; a copy refused under the copied
// id and taken under another; Change not checking the id; an emptied
// condition taking the entry out of the earlier entry's dependents; a
// condition typed into an entry whose OK then fails, cancelled, leaving
// the other entries' dependents as they were; a retrieve without target
// coming from the server to this workstation.
TEST_F(GuiPlanEntry, OkChecksTheIdAndRecordsDependentsOnlyWithTheEntryWritten) {
  start_request_handler();
  if (HasFatalFailure()) return;
  ASSERT_EQ(catalog_fill::put_entry(ctx_, "APP.REF.1.0", "", kChangeFile), 0);
  add_profile("ids.pln", "GLOBAL NAME: PLAN.IDS\n"
                         "ENTRY:\nID: $00000\nFUNCTION: INV\n"
                         "ENTRY:\nID: $00002\nFUNCTION: INV\nCONDITION: ET($00000) <= WARNING\n");
  if (HasFatalFailure()) return;
  log_on();
  if (HasFatalFailure()) return;
  update("PLAN.IDS");
  if (HasFatalFailure()) return;

  const std::string duplicate = "There is another entry with the same tag.";
  open_entry(kAdd);
  if (HasFatalFailure()) return;
  EXPECT_EQ(text(kEntry, kId), "$00002") << "the default id of the entry count";
  function(kInventory);
  EXPECT_TRUE(enabled(kEntry, kOk)) << "an inventory needs no object";
  struct Case {
    const char* id;
    std::string refusal;
  } ids[] = {{nullptr, duplicate},
             {"$00000", duplicate},
             {"A$1", "Invalid ID for the Plan Entry: $ must be the first character"},
             {"$A1", ""}};
  for (const Case& c : ids) {
    SCOPED_TRACE(c.id != nullptr ? c.id : "(proposed)");
    if (c.id != nullptr) type(kEntry, kId, c.id);
    EXPECT_EQ(entry_ok(), c.refusal);
  }
  EXPECT_EQ(ids_of(), (std::vector<std::string>{"$00000", "$00002", "$A1"}));

  // Copy of $A1 keeps its id, refused until another is typed.
  open_entry(kCopy);
  if (HasFatalFailure()) return;
  EXPECT_EQ(text(kEntry, kId), "$A1");
  EXPECT_EQ(entry_ok(), duplicate);
  type(kEntry, kId, "$A2");
  EXPECT_EQ(entry_ok(), "");

  // Change of $00002: the id is not checked; the emptied condition takes
  // it out of $00000's dependents, so $00000's deletion takes it no more.
  select_entry(1);
  open_entry(kChange);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(control(kEntry, kId)["readOnly"].asBool());
  EXPECT_TRUE(enabled(kEntry, kCondition));
  type(kEntry, kCondition, "");
  EXPECT_EQ(entry_ok(), "");
  // $A2 given a condition on $00000, then refused (an install with
  // corequisites needs one) and cancelled: $00000 gets no dependent.
  select_entry(3);
  open_entry(kChange);
  if (HasFatalFailure()) return;
  type(kEntry, kCondition, "CE ($00000)");
  function(kInstallCoreqs);
  type(kEntry, kObject, "APP.REF.1.0");
  EXPECT_EQ(entry_ok(), "No corequisites specified. At least one \n\r\nhas to be specified.");
  ASSERT_TRUE(click(kEntry, kCancel));
  ASSERT_TRUE(gone(kEntry));
  select_entry(0);
  ASSERT_TRUE(click(kDefine, kDelete));
  ASSERT_FALSE(frame(kDeleteList).isNull()) << kvxtest::shown_frames(gui_);
  EXPECT_EQ(control(kDeleteList, 4000)["lines"].strings(), std::vector<std::string>{"$00000"});
  ASSERT_TRUE(click(kDeleteList, kCancel));
  ASSERT_TRUE(gone(kDeleteList));

  // A retrieve without a target: from the server to this workstation.
  select_entry(3);
  open_entry(kAdd);
  if (HasFatalFailure()) return;
  type(kEntry, kId, "$R1");
  function(kRetrieve);
  type(kEntry, kObject, "APP.REF.1.0");
  EXPECT_EQ(entry_ok(), "");

  ASSERT_TRUE(click(kDefine, kOk));
  ASSERT_TRUE(gone(kDefine)) << kvxtest::shown_frames(gui_) << log();
  const std::string listed = lspln("PLAN.IDS").out;
  EXPECT_FALSE(has(entry_part(listed, "$00002"), "CONDITION")) << listed;
  EXPECT_TRUE(has(entry_part(listed, "$A1"), "INV")) << listed;
  EXPECT_FALSE(has(entry_part(listed, "$A2"), "CONDITION")) << "the cancelled change left $A2 as it was: " << listed;
  const std::string retrieve = entry_part(listed, "$R1");
  EXPECT_TRUE(has(retrieve, "RTRV APP.REF.1.0")) << listed;
  EXPECT_TRUE(has(retrieve, kServer)) << listed;
}

// The option dialogs' boxes against the words they store, each seen again
// when the dialog is opened anew: a remove's hold offered only while
// disconnected, cleared with it; 0, 3 and 1 stored; Cancel keeps the
// word; requiring activation kept. The execute parameters hold 253
// characters, no more. In the saved plan the remove is performed
// disconnected, not held; the plan's display mode shows the options
// greyed and its OK changes nothing.
TEST_F(GuiPlanEntry, TheOptionDialogsStoreTheWordsTheirBoxesShow) {
  start_request_handler();
  if (HasFatalFailure()) return;
  ASSERT_EQ(catalog_fill::put_entry(ctx_, "APP.REF.1.0", "", kChangeFile), 0);
  ASSERT_EQ(catalog_fill::put_entry(ctx_, "APP.RUN.REF.1.0", "", CLASS_PROCEDURE), 0);
  open_first_entry();
  if (HasFatalFailure()) return;
  function(kRemove);
  type(kEntry, kObject, "APP.REF.1.0");
  // The boxes as "activation disconnected hold", each checked (x) or not
  // (-) and enabled (e) or greyed (g).
  const auto boxes = [&](int frame_id) {
    std::string out;
    for (int id : {kActivation, kDisconnected, kHold}) {
      const Json c = control(frame_id, id);
      out += std::string(c["checked"].asBool() ? "x" : "-") + (c["enabled"].asBool() ? "e" : "g") + " ";
    }
    return out;
  };
  struct Case {
    const char* what;
    std::vector<int> clicks;
    int end;
    const char* after;
  } cases[] = {
      {"a new entry's", {}, kCancel, "-e -e -g "},
      {"hold, then disconnected cleared: 0", {kDisconnected, kHold, kDisconnected}, kOk, "-e -e -g "},
      {"disconnected and hold: 3", {kDisconnected, kHold}, kOk, "-e xe xe "},
      {"disconnected alone: 1", {kHold}, kOk, "-e xe -e "},
      {"Cancel keeps it", {kDisconnected, kActivation}, kCancel, "-e xe -e "},
      {"requiring activation", {kActivation}, kOk, "xe xe -e "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(click(kEntry, kOptions));
    ASSERT_FALSE(frame(kRemoveOptions).isNull()) << kvxtest::shown_frames(gui_);
    for (int id : c.clicks) ASSERT_TRUE(click(kRemoveOptions, id));
    ASSERT_TRUE(click(kRemoveOptions, c.end));
    ASSERT_TRUE(gone(kRemoveOptions));
    ASSERT_TRUE(click(kEntry, kOptions));
    ASSERT_FALSE(frame(kRemoveOptions).isNull()) << kvxtest::shown_frames(gui_);
    EXPECT_EQ(boxes(kRemoveOptions), c.after);
    ASSERT_TRUE(click(kRemoveOptions, kCancel));
    ASSERT_TRUE(gone(kRemoveOptions));
  }
  EXPECT_EQ(entry_ok(), "");

  open_entry(kAdd);
  if (HasFatalFailure()) return;
  function(kExecute);
  type(kEntry, kObject, "APP.RUN.REF.1.0");
  ASSERT_TRUE(click(kEntry, kOptions));
  ASSERT_FALSE(frame(kExecuteOptions).isNull()) << kvxtest::shown_frames(gui_);
  type(kExecuteOptions, kParameters, std::string(260, 'p'));
  EXPECT_EQ(text(kExecuteOptions, kParameters), std::string(253, 'p')) << "no more than 253 characters";
  gui_.step(artifacts_, "execute-options");
  ASSERT_TRUE(click(kExecuteOptions, kOk));
  ASSERT_TRUE(gone(kExecuteOptions));
  ASSERT_TRUE(click(kEntry, kOptions));
  ASSERT_FALSE(frame(kExecuteOptions).isNull());
  EXPECT_EQ(text(kExecuteOptions, kParameters), std::string(253, 'p'));
  ASSERT_TRUE(click(kExecuteOptions, kCancel));
  ASSERT_TRUE(gone(kExecuteOptions));
  EXPECT_EQ(entry_ok(), "");

  const std::string listed = save("PLAN.OPTS");
  const std::string remove = entry_part(listed, "$00000");
  EXPECT_TRUE(has(remove, "-DC") && !has(remove, "-HD")) << listed;
  EXPECT_TRUE(has(entry_part(listed, "$00001"), std::string(253, 'p'))) << listed;

  // Display mode: the boxes greyed as stored, OK writes nothing.
  select("PLAN.OPTS");
  ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kDetails)));
  ASSERT_FALSE(frame(kDisplay).isNull()) << kvxtest::shown_frames(gui_) << log();
  ASSERT_TRUE(gui_.act("click " + std::to_string(kDisplay) + " " + std::to_string(kEntries) + " 0"));
  ASSERT_TRUE(click(kDisplay, kView));
  ASSERT_FALSE(frame(kEntryView).isNull()) << kvxtest::shown_frames(gui_);
  EXPECT_TRUE(control(kEntryView, kCancel).isNull()) << "View has no Cancel";
  ASSERT_TRUE(click(kEntryView, kOptions));
  ASSERT_FALSE(frame(kRemoveView).isNull()) << kvxtest::shown_frames(gui_);
  EXPECT_EQ(boxes(kRemoveView), "xg xg -g ");
  gui_.step(artifacts_, "remove-options-display");
  ASSERT_TRUE(click(kRemoveView, kOk));
  ASSERT_TRUE(gone(kRemoveView));
  ASSERT_TRUE(click(kEntryView, kOk));
  ASSERT_TRUE(gone(kEntryView));
  ASSERT_TRUE(click(kDisplay, kOk));
  ASSERT_TRUE(gone(kDisplay));
  EXPECT_EQ(lspln("PLAN.OPTS").out, listed);
}

// Plan generation's remove entry with Options... "Perform disconnected":
// the generated plan's entry carries it.
TEST_F(GuiPlanEntry, AGeneratedRemoveCarriesTheDisconnectedRunChosenInItsOptions) {
  start_request_handler();
  if (HasFatalFailure()) return;
  const std::string name = "GPL.APP.R.REF.1", needed = "GPL.APP.S.REF.1";
  for (const auto& [cf_name, needs] : {std::pair{name, std::vector<std::string>{needed}},
                                       std::pair{needed, std::vector<std::string>{}}}) {
    ASSERT_EQ(catalog_fill::put_entry(ctx_, cf_name, "", kChangeFile), 0);
    ASSERT_EQ(catalog_fill::edit_entry(ctx_, cf_name,
                                       [&](cat_entry& e) {
                                         co::bytes::field_put(e.local_names[0], (repos() / cf_name).string());
                                       }),
              0);
    cf::write(repos() / cf_name, cf::with_prereqs(cf_name, needs));
  }
  log_on();
  if (HasFatalFailure()) return;
  select(name);
  ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kGenerate)));
  ASSERT_FALSE(frame(kGeneratePlan).isNull()) << kvxtest::shown_frames(gui_) << log();
  ASSERT_TRUE(gui_.act("click " + std::to_string(kGeneratePlan) + " " + std::to_string(kFunctions) + " 1"));
  ASSERT_TRUE(click(kGeneratePlan, kOptions));
  ASSERT_FALSE(frame(kRemoveOptions).isNull()) << kvxtest::shown_frames(gui_);
  EXPECT_FALSE(enabled(kRemoveOptions, kHold));
  ASSERT_TRUE(click(kRemoveOptions, kDisconnected));
  gui_.step(artifacts_, "generated-remove-options");
  ASSERT_TRUE(click(kRemoveOptions, kOk));
  ASSERT_TRUE(gone(kRemoveOptions));
  ASSERT_TRUE(click(kGeneratePlan, kOk));
  ASSERT_FALSE(frame(kDefine).isNull()) << kvxtest::shown_frames(gui_) << log();
  const std::string plan = control(kDefine, kName)["text"].asString();
  ASSERT_TRUE(click(kDefine, kOk));
  ASSERT_TRUE(gone(kDefine)) << kvxtest::shown_frames(gui_) << log();
  const road::Ran listed = lspln(plan);
  ASSERT_EQ(listed.rc, 0) << listed.out << log();
  for (const std::string& cf_name : {name, needed}) {
    const std::string line = listed.out.substr(listed.out.find("REM " + cf_name));
    EXPECT_TRUE(has(line.substr(0, line.find('\n')), "-DC")) << listed.out;
  }
  EXPECT_FALSE(has(listed.out, "-HD")) << listed.out;
}

// The dialog's controls as the entry and the plan decide them, in an
// update of a plan of three entries, the second conditioned on the first
// and the third on the second: the next default id; the condition greyed
// only for the first entry; the Schedule buttons of recursion by interval
// offered in Change only; activate and inventory without object; the
// uninstall cut; the file functions' select button and the local file
// dialog; the same function chosen again keeping the options; the
// deletion of the first entry listing all three; View read-only.
TEST_F(GuiPlanEntry, TheControlsFollowTheEntryTheFunctionAndThePlan) {
  start_request_handler();
  if (HasFatalFailure()) return;
  add_profile("three.pln", "GLOBAL NAME: PLAN.THREE\n"
                           "ENTRY:\nID: E1\nFUNCTION: INV\n"
                           "ENTRY:\nID: E2\nFUNCTION: INV\nCONDITION: ET(E1) <= WARNING\n"
                           "ENTRY:\nID: E3\nFUNCTION: INV\nCONDITION: ET(E2) <= WARNING\n");
  if (HasFatalFailure()) return;
  log_on();
  if (HasFatalFailure()) return;
  update("PLAN.THREE");
  if (HasFatalFailure()) return;
  const auto cancel = [&] {
    ASSERT_TRUE(click(kEntry, kCancel));
    ASSERT_TRUE(gone(kEntry));
  };

  // The condition of the first entry cannot be set; of the others it can.
  struct ConditionCase {
    int button, row;
    bool condition;
  } conditions[] = {{kChange, 0, false}, {kChange, 1, true}, {kAdd, 2, true}};
  for (const ConditionCase& c : conditions) {
    SCOPED_TRACE(c.row);
    select_entry(c.row);
    open_entry(c.button);
    if (HasFatalFailure()) return;
    if (c.button == kAdd) {
      EXPECT_EQ(text(kEntry, kId), "$00003");
    }
    EXPECT_EQ(enabled(kEntry, kCondition), c.condition);
    EXPECT_EQ(enabled(kEntry, kConditionEdit), c.condition);
    cancel();
  }

  // Recursion by interval: Schedule... only in Change.
  ASSERT_TRUE(click(kDefine, 6004));
  for (const int button : {kAdd, kChange}) {
    open_entry(button);
    if (HasFatalFailure()) return;
    for (int id : {kNotBeforeSchedule, kNotAfterSchedule}) EXPECT_EQ(enabled(kEntry, id), button == kChange) << id;
    cancel();
  }
  ASSERT_TRUE(click(kDefine, 6002));

  open_entry(kAdd);
  if (HasFatalFailure()) return;
  // Activate and inventory: no object, and OK without one.
  for (const int f : {kActivate, kInventory}) {
    SCOPED_TRACE(f);
    type(kEntry, kObject, "APP.REF.1.0");
    function(f);
    EXPECT_EQ(text(kEntry, kObject), "");
    EXPECT_FALSE(enabled(kEntry, kObject));
    EXPECT_FALSE(enabled(kEntry, kObjectSelect));
    EXPECT_TRUE(enabled(kEntry, kOk));
    function(kInstall);
    EXPECT_FALSE(enabled(kEntry, kOk)) << "an install needs its object";
  }
  // Uninstall keeps the name up to its first subtree token.
  struct Cut {
    const char* typed;
    const char* kept;
  } cuts[] = {{"APP.SUB.REF.1.0", "APP.SUB"}, {"APP.X.UPD.1.2.3.FIX.4", "APP.X"}};
  for (const Cut& c : cuts) {
    function(kInstall);
    type(kEntry, kObject, c.typed);
    function(kUninstall);
    EXPECT_EQ(text(kEntry, kObject), c.kept);
  }
  // Retrieve file: the name typed; send file: chosen on this machine.
  function(kRetrieveFile);
  EXPECT_FALSE(enabled(kEntry, kObjectSelect));
  EXPECT_TRUE(enabled(kEntry, kObject));
  function(kSendFile);
  EXPECT_TRUE(enabled(kEntry, kObjectSelect));
  const fs::path local = dir() / "local.txt";
  msg_test::write_file(local, "x");
  ASSERT_TRUE(click(kEntry, kObjectSelect));
  choose_file("Select Import Change File", local);
  ASSERT_TRUE(gui_wait([&] { return text(kEntry, kObject) == local.string(); }, 10)) << text(kEntry, kObject);
  // The same function chosen again keeps what its options hold.
  function(kRemove);
  ASSERT_TRUE(click(kEntry, kOptions));
  ASSERT_FALSE(frame(kRemoveOptions).isNull());
  ASSERT_TRUE(click(kRemoveOptions, kDisconnected));
  ASSERT_TRUE(click(kRemoveOptions, kOk));
  ASSERT_TRUE(gone(kRemoveOptions));
  for (const auto& [again, kept] : {std::pair{kRemove, true}, std::pair{kInstall, false}}) {
    function(again);
    function(kRemove);
    ASSERT_TRUE(click(kEntry, kOptions));
    ASSERT_FALSE(frame(kRemoveOptions).isNull());
    EXPECT_EQ(control(kRemoveOptions, kDisconnected)["checked"].asBool(), kept) << again;
    ASSERT_TRUE(click(kRemoveOptions, kCancel));
    ASSERT_TRUE(gone(kRemoveOptions));
  }
  cancel();

  // The first entry's deletion takes its whole chain, in order.
  select_entry(0);
  ASSERT_TRUE(click(kDefine, kDelete));
  ASSERT_FALSE(frame(kDeleteList).isNull()) << kvxtest::shown_frames(gui_);
  gui_.step(artifacts_, "delete-three");
  const Json list = control(kDeleteList, 4000);
  EXPECT_EQ(list["lines"].strings(), (std::vector<std::string>{"E1", "E2", "E3"}));
  EXPECT_FALSE(list["enabled"].asBool()) << "nothing in it can be selected";
  ASSERT_TRUE(click(kDeleteList, kCancel));
  ASSERT_TRUE(gone(kDeleteList));
  ASSERT_TRUE(click(kDefine, kCancel));
  ASSERT_TRUE(gone(kDefine));

  // View: OK and Help only, no buttons that change the entry.
  select("PLAN.THREE");
  ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kDetails)));
  ASSERT_FALSE(frame(kDisplay).isNull()) << kvxtest::shown_frames(gui_) << log();
  ASSERT_TRUE(gui_.act("click " + std::to_string(kDisplay) + " " + std::to_string(kEntries) + " 1"));
  ASSERT_TRUE(click(kDisplay, kView));
  ASSERT_FALSE(frame(kEntryView).isNull()) << kvxtest::shown_frames(gui_);
  gui_.step(artifacts_, "view-entry");
  EXPECT_EQ(text(kEntryView, kId), "E2");
  EXPECT_EQ(text(kEntryView, kCondition), "ET(E1) <= WARNING");
  EXPECT_TRUE(control(kEntryView, kCancel).isNull());
  for (int id : {kTargetsSelect, kNotBeforeSchedule, kNotAfterSchedule, kConditionEdit})
    EXPECT_FALSE(control(kEntryView, id)["visible"].asBool()) << id;
  EXPECT_FALSE(enabled(kEntryView, kObjectSelect)) << "More... only for an install with corequisites";
  EXPECT_EQ(text(kEntryView, kObjectSelect), "More...");
  ASSERT_TRUE(click(kEntryView, kOk));
  ASSERT_TRUE(gone(kEntryView));
  ASSERT_TRUE(click(kDisplay, kOk));
  ASSERT_TRUE(gone(kDisplay));
}

// An install's driver item: the driver condition of a copy cleared, the
// copy has none and the original keeps its own; an install with
// corequisites takes the three chosen after its object.
TEST_F(GuiPlanEntry, ACopiedInstallKeepsItsDriverAndCorequisitesFollowTheObject) {
  start_request_handler();
  if (HasFatalFailure()) return;
  const std::vector<std::string> names = {"APP.A.REF.1", "APP.B.REF.1", "APP.C.REF.1", "APP.D.REF.1"};
  for (const std::string& n : names) ASSERT_EQ(catalog_fill::put_entry(ctx_, n, "", kChangeFile), 0);
  add_profile("drv.pln", "GLOBAL NAME: PLAN.DRV\nENTRY:\nID: E1\nFUNCTION: INST APP.A.REF.1 -C U -DM S\n");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(has(entry_part(lspln("PLAN.DRV").out, "E1"), "-DM S")) << lspln("PLAN.DRV").out;
  log_on();
  if (HasFatalFailure()) return;
  update("PLAN.DRV");
  if (HasFatalFailure()) return;
  select_entry(0);
  open_entry(kCopy);
  if (HasFatalFailure()) return;
  type(kEntry, kId, "E2");
  ASSERT_EQ(entry_ok(), "");
  // The copy's driver condition cleared: the copy has none, the
  // original keeps its own.
  select_entry(1);
  open_entry(kChange);
  if (HasFatalFailure()) return;
  constexpr int kInstallOptions = 1310, kUplevel = 6118;
  ASSERT_TRUE(click(kEntry, kOptions));
  ASSERT_FALSE(frame(kInstallOptions).isNull()) << kvxtest::shown_frames(gui_);
  EXPECT_TRUE(control(kInstallOptions, kUplevel)["checked"].asBool()) << "the copy's driver condition";
  ASSERT_TRUE(click(kInstallOptions, kUplevel));
  ASSERT_TRUE(click(kInstallOptions, kOk));
  ASSERT_TRUE(gone(kInstallOptions));
  ASSERT_EQ(entry_ok(), "");

  open_entry(kAdd);
  if (HasFatalFailure()) return;
  type(kEntry, kId, "E3");
  function(kInstallCoreqs);
  ASSERT_TRUE(click(kEntry, kObjectSelect));
  constexpr int kNames = 1307;
  ASSERT_FALSE(frame(kNames).isNull()) << kvxtest::shown_frames(gui_);
  const auto lines = [&](int id) { return control(kNames, id)["lines"].strings(); };
  ASSERT_TRUE(gui_wait([&] { return lines(5585).size() == names.size(); }, 30)) << testing::PrintToString(lines(5585));
  ASSERT_EQ(lines(5585), names);
  for (int row = 0; row < 4; ++row) ASSERT_TRUE(gui_.act("click 1307 5585 " + std::to_string(row)));
  ASSERT_TRUE(gui_.act("click 1307 4104"));
  EXPECT_EQ(lines(5584), names);
  gui_.step(artifacts_, "corequisites");
  ASSERT_TRUE(click(kNames, kOk));
  ASSERT_TRUE(gone(kNames));
  EXPECT_EQ(text(kEntry, kObject), "APP.A.REF.1");
  EXPECT_EQ(entry_ok(), "");

  ASSERT_TRUE(click(kDefine, kOk));
  ASSERT_TRUE(gone(kDefine)) << kvxtest::shown_frames(gui_) << log();
  const std::string listed = lspln("PLAN.DRV").out;
  const std::string original = entry_part(listed, "E1"), copy = entry_part(listed, "E2");
  EXPECT_TRUE(has(original, "-C U") && has(original, "-DM S")) << listed;
  ASSERT_TRUE(has(copy, "INST APP.A.REF.1")) << listed;
  EXPECT_FALSE(has(copy, "-C ") || has(copy, "-DM")) << listed;
  const std::string coreqs = entry_part(listed, "E3");
  for (size_t i = 1; i < names.size(); ++i) EXPECT_TRUE(has(coreqs, names[i])) << listed;
  // The GUI lives on after the plan was freed: the plan opens again.
  select("PLAN.DRV");
  ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kDetails)));
  ASSERT_FALSE(frame(kDisplay).isNull()) << kvxtest::shown_frames(gui_) << log();
  EXPECT_EQ(ids(kDisplay), (std::vector<std::string>{"E1", "E2", "E3"}));
  ASSERT_TRUE(click(kDisplay, kOk));
  ASSERT_TRUE(gone(kDisplay));
}

// The editor's OK opens the catalog's list anew; while the server still
// builds it, the updated plan stays selected and its Details opens.
TEST_F(GuiPlanEntry, AnUpdatedPlanStaysSelectedWhileTheCatalogListIsBuiltAnew) {
#ifndef KVX_TEST_FLAVOUR
  GTEST_SKIP() << "needs the test build's hold of the list task's first build";
#endif
  start_request_handler();
  if (HasFatalFailure()) return;
  add_plan("PLAN.HELD");
  if (HasFatalFailure()) return;
  // The logon's list is built at once; the list that OK opens waits until
  // the test lets it go.
  const LaterListHold hold = hold_later_list_build(dir() / "list-hold");
  log_on();
  if (HasFatalFailure()) return;
  update("PLAN.HELD");
  if (HasFatalFailure()) return;
  hold.arm();
  ASSERT_TRUE(click(kDefine, kOk));
  ASSERT_TRUE(gone(kDefine)) << kvxtest::shown_frames(gui_) << log();
  ASSERT_TRUE(gui_wait([&] { return hold.reached(); }, 30)) << "the list opened anew was not held" << log();
  ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kDetails)));
  ASSERT_FALSE(frame(kDisplay).isNull()) << kvxtest::shown_frames(gui_) << log();
  EXPECT_EQ(ids(kDisplay), (std::vector<std::string>{"E1", "E2"}));
  ASSERT_TRUE(click(kDisplay, kOk));
  ASSERT_TRUE(gone(kDisplay));
  EXPECT_TRUE(hold.still_held()) << "the list was built before the test let it go";
}

// The execution window: "None" and "None" store no time; a not-before a
// year on, chosen here, before a not-after of today is refused; with the
// not-after "None" the not-before alone is stored.
TEST_F(GuiPlanEntry, TheWindowChosenHereIsCheckedAndNoneStoresNoTime) {
  start_request_handler();
  if (HasFatalFailure()) return;
  log_on();
  if (HasFatalFailure()) return;
  new_plan();
  if (HasFatalFailure()) return;
  constexpr int kSchedule = 1035;
  const auto schedule = [&](int button, const std::vector<std::string>& acts) {
    ASSERT_TRUE(click(kEntry, button));
    ASSERT_FALSE(frame(kSchedule).isNull()) << kvxtest::shown_frames(gui_);
    for (const std::string& act : acts) ASSERT_TRUE(gui_.act(act)) << act;
    ASSERT_TRUE(gone(kSchedule));
  };
  open_entry(kAdd);
  if (HasFatalFailure()) return;
  function(kInventory);
  EXPECT_EQ(entry_ok(), "");

  open_entry(kAdd);
  if (HasFatalFailure()) return;
  function(kInventory);
  schedule(kNotBeforeSchedule, kvxtest::a_year_on(kSchedule));
  if (HasFatalFailure()) return;
  schedule(kNotAfterSchedule, {"click 1035 4290", "click 1035 4001"});
  if (HasFatalFailure()) return;
  gui_.step(artifacts_, "window-out-of-order");
  EXPECT_EQ(entry_ok("Catalog"), "The scheduling dates are not temporary sequential. \n\r\nPlease check them.");
  schedule(kNotAfterSchedule, {"click 1035 4291", "click 1035 4001"});
  if (HasFatalFailure()) return;
  EXPECT_EQ(text(kEntry, 5573), "None");
  EXPECT_EQ(entry_ok(), "");

  const std::string listed = save("PLAN.WINDOW");
  const std::string first = entry_part(listed, "$00000"), second = entry_part(listed, "$00001");
  ASSERT_TRUE(has(first, "FUNCTION:")) << listed;
  for (const char* option : {"-DB", "-TB", "-DA", "-TA"}) EXPECT_FALSE(has(first, option)) << option << listed;
  EXPECT_TRUE(has(second, "-DB " + kvxtest::date_a_year_on())) << listed;
  EXPECT_TRUE(has(second, "-TB ")) << listed;
  EXPECT_FALSE(has(second, "-DA") || has(second, "-TA")) << listed;
}

// The target selection takes one target for a retrieve and up to 16 for
// the other functions: the next one added is refused with its message.
// The retrieve's target becomes its origin, this workstation its
// destination.
TEST_F(GuiPlanEntry, ARetrieveTakesOneTargetAndTheOtherFunctionsSixteen) {
  start_request_handler();
  if (HasFatalFailure()) return;
  ASSERT_EQ(catalog_fill::put_entry(ctx_, "APP.REF.1.0", "", kChangeFile), 0);
  std::vector<std::string> names;
  for (int i = 1; i <= 17; ++i) {
    names.push_back((i < 10 ? "PET0" : "PET") + std::to_string(i));
    ASSERT_EQ(qlon({"ADDTG", names.back(), "-S", names.back()}).rc, 0) << log();
  }
  open_first_entry();
  if (HasFatalFailure()) return;
  const auto lines = [&](int id) { return control(kSelection, id)["lines"].strings(); };
  // Select... with the first `n` PET targets clicked and added; the
  // refusal's text ("" without one); OK.
  const auto choose = [&](size_t n) {
    EXPECT_TRUE(click(kEntry, kTargetsSelect));
    EXPECT_FALSE(frame(kSelection).isNull()) << kvxtest::shown_frames(gui_);
    EXPECT_TRUE(gui_wait([&] { return lines(4449).size() + lines(4003).size() >= names.size(); }, 30)) << log();
    const std::vector<std::string> offered = lines(4449);
    for (size_t i = 0; i < n; ++i) {
      const auto at = std::find(offered.begin(), offered.end(), names[i]);
      if (at != offered.end()) {
        EXPECT_TRUE(gui_.act("click 1306 4449 " + std::to_string(at - offered.begin())));
      }
    }
    EXPECT_TRUE(gui_.act("click 1306 4104"));
    std::string refusal;
    if (gui_wait([&] { return gui_.dump()["boxes"].size() > 0; }, 3)) refusal = answer("ok", "Targets");
    EXPECT_TRUE(click(kSelection, kOk));
    EXPECT_TRUE(gone(kSelection));
    return refusal;
  };
  const std::string maximum = "Maximum number of selected targets has been reached";
  function(kRetrieve);
  EXPECT_EQ(choose(2), maximum);
  EXPECT_EQ(targets(), std::vector<std::string>{names[0]});
  function(kInstall);
  EXPECT_EQ(choose(names.size()), maximum);
  EXPECT_EQ(targets(), std::vector<std::string>(names.begin(), names.begin() + 16));
  type(kEntry, kObject, "APP.REF.1.0");
  gui_.step(artifacts_, "sixteen-targets");
  EXPECT_EQ(entry_ok(), "");
  const std::string install = entry_part(save("PLAN.TARGETS"), "$00000");
  EXPECT_TRUE(has(install, names[15]) && !has(install, names[16])) << install;
}

// The change-management functions are pushed to their targets: their target
// selection asks the server for push targets only (mode 0x42), a transfer's
// for targets of any mode. Read from the list blocks the executor carried.
TEST_F(GuiPlanEntry, TheTargetSelectionOfAChangeManagementFunctionAsksForPushTargetsOnly) {
  exec_.stop();
  const fs::path records = dir() / "records";
  fs::create_directories(records);
  ASSERT_EQ(exec_.start(road::bin() + "/kvxtgiexec", {"--record", records.string()}), 0);
  open_first_entry();
  if (HasFatalFailure()) return;
  const auto target_lists = [&] {
    std::vector<gui_session::Sent> out;
    for (auto& s : gui_session::of_code(gui_session::sent_by(records, gui_.pid()), "LS")) {
      const uint16_t database = co::bytes::load16le(&s.block[RB_LS_TYPE]);
      if (database == 4 || database == 6) out.push_back(std::move(s));
    }
    return out;
  };
  constexpr size_t kMode = RB_LS_SELECT + 66;
  struct Case {
    int function;
    uint8_t mode;
  };
  for (const Case c : {Case{kInstall, 0x42}, Case{kRemove, 0x42}, Case{kInventory, 0x42}, Case{2, 0},
                       Case{kRetrieve, 0}, Case{kSendFile, 0}}) {
    SCOPED_TRACE(c.function);
    function(c.function);
    const size_t before = target_lists().size();
    ASSERT_TRUE(click(kEntry, kTargetsSelect));
    ASSERT_FALSE(frame(kSelection).isNull()) << kvxtest::shown_frames(gui_);
    ASSERT_TRUE(gui_wait([&] { return target_lists().size() > before; }, 30)) << log();
    const auto lists = target_lists();
    for (size_t i = before; i < lists.size(); ++i) EXPECT_EQ(int{lists[i].block[kMode]}, int{c.mode});
    ASSERT_TRUE(click(kSelection, 2));
    ASSERT_TRUE(gone(kSelection));
  }
}

// Rights bit 19 (the user acts on its own target only) greys the targets'
// Select... for every function; without it every function may choose its
// targets. The entry is still written, for the plan's target list.
class GuiPlanEntryRights : public GuiPlanEntry, public testing::WithParamInterface<bool> {};

TEST_P(GuiPlanEntryRights, TheOwnTargetRightGreysTheTargetSelectionForEveryFunction) {
  const bool own_target = GetParam();
  std::vector<uint8_t> rights = rb_blocks::kEveryRight;
  rights[6] = own_target ? 1 : 0;  // the profile byte whose factor is bit 19
  give_profile(rights);
  start_request_handler();
  if (HasFatalFailure()) return;
  open_first_entry();
  if (HasFatalFailure()) return;
  for (int f = kInstall; f <= kInventory; ++f) {
    SCOPED_TRACE(f);
    function(f);
    EXPECT_EQ(enabled(kEntry, kTargetsSelect), !own_target);
  }
  gui_.step(artifacts_, own_target ? "own-target-only" : "every-right");
  EXPECT_EQ(entry_ok(), "");
  EXPECT_TRUE(has(entry_part(save("PLAN.RIGHTS"), "$00000"), "$(TARGETLIST)"));
}

INSTANTIATE_TEST_SUITE_P(WithAndWithout, GuiPlanEntryRights, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "OwnTargetOnly" : "EveryRight";
                         });

// An uninstall's second option word (ignore the current status: 0x20) has
// no box in its dialog and no word in a profile: put into the stored plan
// file by hand, it is still there after the entry was changed through the
// dialog (its activation box checked) and the plan stored again.
TEST_F(GuiPlanEntry, AnUninstallsIgnoreStatusWordSurvivesAChangeOfItsOptions) {
  start_request_handler();
  if (HasFatalFailure()) return;
  ASSERT_EQ(catalog_fill::put_entry(ctx_, "APP.SUB.REF.1.0", "", kChangeFile), 0);
  store_plan("PLAN.UNINST", {{"U1", "UNINST APP.SUB"}});
  if (HasFatalFailure()) return;
  const fs::path file = stored_plan("PLAN.UNINST");
  {
    PlanFile stored(ctx_);
    ASSERT_EQ(uc_read_pln_local(ctx_, file.c_str(), &stored.plan, nullptr, nullptr, 0, 0), 0) << file << log();
    ASSERT_NE(stored.entry("U1"), nullptr);
    EXPECT_EQ(stored.entry("U1")->opt.words.second, 0x10) << "what the profile reader gives";
    stored.entry("U1")->opt.words.second = 0x20;
    ASSERT_EQ(uc_write_pln_local(ctx_, nullptr, file.c_str(), &stored.plan, nullptr, 0, 0), 0) << log();
  }
  const std::string before = entry_part(lspln("PLAN.UNINST").out, "U1");
  log_on();
  if (HasFatalFailure()) return;
  update("PLAN.UNINST");
  if (HasFatalFailure()) return;
  select_entry(0);
  open_entry(kChange);
  if (HasFatalFailure()) return;
  constexpr int kUninstallOptions = 1312;
  ASSERT_TRUE(click(kEntry, kOptions));
  ASSERT_FALSE(frame(kUninstallOptions).isNull()) << kvxtest::shown_frames(gui_);
  EXPECT_FALSE(control(kUninstallOptions, kActivation)["checked"].asBool());
  ASSERT_TRUE(click(kUninstallOptions, kActivation));
  gui_.step(artifacts_, "uninstall-options");
  ASSERT_TRUE(click(kUninstallOptions, kOk));
  ASSERT_TRUE(gone(kUninstallOptions));
  ASSERT_EQ(entry_ok(), "");
  ASSERT_TRUE(click(kDefine, kOk));
  ASSERT_TRUE(gone(kDefine)) << kvxtest::shown_frames(gui_) << log();

  const std::string after = entry_part(lspln("PLAN.UNINST").out, "U1");
  EXPECT_TRUE(has(after, "UNINST APP.SUB")) << after;
  EXPECT_NE(after, before) << "the activation choice is stored";
  PlanFile stored(ctx_);
  ASSERT_EQ(uc_read_pln_local(ctx_, stored_plan("PLAN.UNINST").c_str(), &stored.plan, nullptr, nullptr, 0, 0), 0)
      << log();
  ASSERT_NE(stored.entry("U1"), nullptr);
  EXPECT_EQ(stored.entry("U1")->opt.words.first, 0x30) << "requiring activation";
  EXPECT_EQ(stored.entry("U1")->opt.words.second, 0x20) << "the word the dialog does not offer";
}

// The execution window of entries loaded from the plan against times
// chosen in the dialog (the loaded date a year on or back), each entry
// changed and OK pressed: a window left alone is stored as it was loaded,
// also a date without a time of day and a midnight without a date, which
// the displays show as "None"; a loaded not-before later than the loaded
// not-after (a time of day without a date) moves the not-after to the day
// after; a chosen not-after or not-before is stored beside the loaded
// other end; a chosen not-before later than the loaded not-after, and a
// chosen not-after earlier than the loaded not-before, are refused and
// leave the entry as it was.
TEST_F(GuiPlanEntry, ALoadedWindowIsKeptUnlessChangedAndAChangedOneIsStoredOrRefused) {
  start_request_handler();
  if (HasFatalFailure()) return;
  // The window's ends 30 and 60 days on, off a 29 February (which a year
  // on or back has not).
  const auto off_leap_day = [](int days) { return date_in(days).rfind("02/29", 0) == 0 ? days + 1 : days; };
  const int from = off_leap_day(30), to = off_leap_day(60);
  const auto window = [](int first, int last) {
    return "INV -DB " + date_in(first) + " -TB 10:00 -DA " + date_in(last) + " -TA 18:00";
  };
  store_plan("PLAN.DATES", {{"W1", window(from, to)},
                            {"W2", "INV -DB " + date_in(from) + " -TB 10:00 -TA 08:00"},
                            {"W3", window(from, to)},
                            {"W4", window(from, to)},
                            {"W5", window(off_leap_day(-90), -60)},
                            {"W6", window(from, to)},
                            {"W7", "INV -DB " + date_in(from)},
                            {"W8", "INV -TB 00:00 -TA 06:00"}});
  if (HasFatalFailure()) return;
  const std::string loaded = lspln("PLAN.DATES").out;
  log_on();
  if (HasFatalFailure()) return;
  update("PLAN.DATES");
  if (HasFatalFailure()) return;
  const std::string refused = "The scheduling dates are not temporary sequential. \n\r\nPlease check them.";
  struct Case {
    const char* id;
    int schedule;     // the Schedule... pressed, 0 for none
    const char* key;  // on the year of the date it shows
    std::string refusal;
  } cases[] = {
      {"W1", 0, "", ""},
      {"W2", 0, "", ""},
      {"W3", kNotAfterSchedule, "Up", ""},
      {"W4", kNotBeforeSchedule, "Down", ""},
      {"W5", kNotBeforeSchedule, "Up", refused},
      {"W6", kNotAfterSchedule, "Down", refused},
      {"W7", 0, "", ""},
      {"W8", 0, "", ""},
  };
  for (size_t row = 0; row < std::size(cases); ++row) {
    const Case& c = cases[row];
    SCOPED_TRACE(c.id);
    select_entry(static_cast<int>(row));
    open_entry(kChange);
    if (HasFatalFailure()) return;
    if (c.schedule != 0) {
      constexpr int kSchedule = 1035;
      ASSERT_TRUE(click(kEntry, c.schedule));
      ASSERT_FALSE(frame(kSchedule).isNull()) << kvxtest::shown_frames(gui_);
      for (const std::string& act : std::vector<std::string>{"click 1035 4290", "key 1035 4011 " + std::string(c.key),
                                                              "click 1035 4001"})
        ASSERT_TRUE(gui_.act(act)) << act;
      ASSERT_TRUE(gone(kSchedule));
    }
    EXPECT_EQ(entry_ok(c.refusal.empty() ? "Plan Entry" : "Catalog"), c.refusal);
    if (kvxtest::shown_frame(gui_.dump(), kEntry) != nullptr) {
      ASSERT_TRUE(click(kEntry, kCancel));
      ASSERT_TRUE(gone(kEntry));
    }
  }
  ASSERT_TRUE(click(kDefine, kOk));
  ASSERT_TRUE(gone(kDefine)) << kvxtest::shown_frames(gui_) << log();
  const std::string listed = lspln("PLAN.DATES").out;
  for (const char* kept : {"W1", "W5", "W6", "W7", "W8"}) {
    EXPECT_EQ(entry_part(listed, kept), entry_part(loaded, kept)) << listed;
  }
  // mm/dd/yy a year on or back.
  const auto year_moved = [](const std::string& date, int by) {
    const int yy = (std::stoi(date.substr(6)) + by + 100) % 100;
    return date.substr(0, 6) + (yy < 10 ? "0" : "") + std::to_string(yy);
  };
  EXPECT_TRUE(has(entry_part(listed, "W2"), "-DA " + date_in(from + 1) + " -TA 08:00:00")) << listed;
  const std::string w3 = entry_part(listed, "W3"), w4 = entry_part(listed, "W4");
  EXPECT_TRUE(has(w3, "-DA " + year_moved(date_in(to), 1) + " -TA 18:00:00 -DB " + date_in(from))) << listed;
  EXPECT_TRUE(has(w4, "-DA " + date_in(to) + " -TA 18:00:00 -DB " + year_moved(date_in(from), -1))) << listed;
}

// An install changed into an inventory writes the inventory's request type
// and the common defaults only: no object, options, driver item or
// disconnected run of the install; its target stays.
TEST_F(GuiPlanEntry, AnInstallChangedIntoAnInventoryKeepsNoneOfTheInstallsOptions) {
  start_request_handler();
  if (HasFatalFailure()) return;
  ASSERT_EQ(catalog_fill::put_entry(ctx_, "APP.REF.1.0", "", kChangeFile), 0);
  add_profile("inv.pln", std::string("GLOBAL NAME: PLAN.INV\nENTRY:\nID: I1\nFUNCTION: INST APP.REF.1.0 -C U -DM S "
                                     "-DC -HD -I\nDESTINATION: ") + kServer + "\n");
  if (HasFatalFailure()) return;
  const std::string loaded = lspln("PLAN.INV").out;
  log_on();
  if (HasFatalFailure()) return;
  update("PLAN.INV");
  if (HasFatalFailure()) return;
  select_entry(0);
  open_entry(kChange);
  if (HasFatalFailure()) return;
  function(kInventory);
  EXPECT_EQ(targets(), std::vector<std::string>{kServer});
  gui_.step(artifacts_, "install-to-inventory");
  ASSERT_EQ(entry_ok(), "");
  ASSERT_TRUE(click(kDefine, kOk));
  ASSERT_TRUE(gone(kDefine)) << kvxtest::shown_frames(gui_) << log();

  // The words of an entry's FUNCTION line.
  const auto function_of = [](const std::string& entry) {
    const size_t line = entry.find("FUNCTION:");
    std::istringstream words(entry.substr(line + 9, entry.find('\n', line) - line - 9));
    std::vector<std::string> out;
    for (std::string w; words >> w;) out.push_back(w);
    return out;
  };
  const std::vector<std::string> install = function_of(entry_part(loaded, "I1"));
  const auto zone = std::find(install.begin(), install.end(), "-Z");
  ASSERT_TRUE(zone != install.end() && zone + 1 != install.end()) << loaded;
  const std::string listed = lspln("PLAN.INV").out, entry = entry_part(listed, "I1");
  EXPECT_EQ(function_of(entry), (std::vector<std::string>{"INV", "-Z", *(zone + 1)})) << listed;
  EXPECT_TRUE(has(entry, kServer)) << listed;
  PlanFile stored(ctx_);
  ASSERT_EQ(uc_read_pln_local(ctx_, stored_plan("PLAN.INV").c_str(), &stored.plan, nullptr, nullptr, 0, 0), 0)
      << log();
  const pln_block* b = stored.entry("I1");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->request_type, Q_RET_INV_REQ);
  EXPECT_EQ(b->cf_kind, UC_GLOB_KIND_NONE);
  EXPECT_EQ(b->disc_mode, 0);
  EXPECT_EQ(b->vector_length, 0u);
  EXPECT_EQ(b->request_flags & UC_RF_FUNCTIONS, 0u);
}

// An inventory entry made in the dialog and the same entry stored by the
// command line's ADDPLN are the same bytes in the plan files: the two
// request words that mark an entry without a request yet included, which
// the server's search for an entry's request reads.
TEST_F(GuiPlanEntry, AnEntryMadeHereIsStoredAsTheCommandLineStoresIt) {
  start_request_handler();
  if (HasFatalFailure()) return;
  store_plan("PLAN.CLI", {{"$00000", "INV"}});
  if (HasFatalFailure()) return;
  open_first_entry();
  if (HasFatalFailure()) return;
  EXPECT_EQ(text(kEntry, kId), "$00000");
  function(kInventory);
  ASSERT_EQ(entry_ok(), "");
  save("PLAN.GUI");
  PlanFile cli(ctx_), gui(ctx_);
  ASSERT_EQ(uc_read_pln_local(ctx_, stored_plan("PLAN.CLI").c_str(), &cli.plan, nullptr, nullptr, 0, 0), 0) << log();
  ASSERT_EQ(uc_read_pln_local(ctx_, stored_plan("PLAN.GUI").c_str(), &gui.plan, nullptr, nullptr, 0, 0), 0) << log();
  const pln_block *made = gui.entry("$00000"), *stored = cli.entry("$00000");
  ASSERT_NE(made, nullptr);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(made->req_words[0], -1);
  EXPECT_EQ(made->req_words[3], -1);
  // A window end without a time of day is marked by its hour alone: the
  // minutes and seconds behind that mark are not read.
  pln_block left = *made, right = *stored;
  for (pln_block* p : {&left, &right})
    for (date_time* t : {&p->exec_time_wnd.notbef, &p->exec_time_wnd.notaft})
      if (t->time.hour == CO_NO_HOUR) t->time.minute = t->time.second = 0;
  const auto* a = reinterpret_cast<const uint8_t*>(&left);
  const auto* b = reinterpret_cast<const uint8_t*>(&right);
  std::vector<size_t> differ;
  for (size_t i = 0; i < sizeof(pln_block); ++i)
    if (a[i] != b[i]) differ.push_back(i);
  EXPECT_EQ(differ, std::vector<size_t>{}) << "the offsets where the entries differ";
}

// Generate Plan... with Send and "Alter destination DAK": the send entry
// of the plan carries the mask of the key chosen in the list (DAK2, the
// list's third item after "NONE" and DAK1); with the box unchecked it
// carries none.
TEST_F(GuiPlanEntry, AGeneratedSendCarriesTheDestinationKeyChosen) {
  start_request_handler();
  if (HasFatalFailure()) return;
  // A plan is generated over a change file's prerequisites: it needs one.
  constexpr const char* kFile = "GPL.SEND.REF.1";
  for (const auto& [name, needs] : {std::pair<const char*, std::vector<std::string>>{kFile, {"GPL.BASE.REF.1"}},
                                    std::pair<const char*, std::vector<std::string>>{"GPL.BASE.REF.1", {}}}) {
    ASSERT_EQ(catalog_fill::put_entry(ctx_, name, "", kChangeFile), 0);
    ASSERT_EQ(catalog_fill::edit_entry(
                  ctx_, name, [&](cat_entry& e) { co::bytes::field_put(e.local_names[0], (repos() / name).string()); }),
              0);
    cf::write(repos() / name, cf::with_prereqs(name, needs));
  }
  log_on();
  if (HasFatalFailure()) return;
  constexpr int kGenerateSend = 4, kAlterDak = 5583, kKeyChoice = 5522;
  for (const bool alter : {true, false}) {
    SCOPED_TRACE(alter ? "DAK2 chosen" : "box unchecked");
    select(kFile);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kGenerate)));
    ASSERT_FALSE(frame(kGeneratePlan).isNull()) << kvxtest::shown_frames(gui_) << log();
    const std::string dialog = std::to_string(kGeneratePlan) + " ";
    ASSERT_TRUE(gui_.act("select " + dialog + std::to_string(kFunctions) + " " + std::to_string(kGenerateSend)));
    if (alter) {
      ASSERT_TRUE(click(kGeneratePlan, kAlterDak));
    }
    ASSERT_TRUE(gui_.act("select " + dialog + std::to_string(kKeyChoice) + " 2"));
    gui_.step(artifacts_, alter ? "generate-send-dak2" : "generate-send");
    ASSERT_TRUE(click(kGeneratePlan, kOk));
    ASSERT_FALSE(frame(kDefine).isNull()) << kvxtest::shown_frames(gui_) << log();
    const std::string name = control(kDefine, kName)["text"].asString();
    ASSERT_TRUE(click(kDefine, kOk));
    ASSERT_TRUE(gone(kDefine)) << kvxtest::shown_frames(gui_) << log();
    PlanFile stored(ctx_);
    ASSERT_EQ(uc_read_pln_local(ctx_, stored_plan(name).c_str(), &stored.plan, nullptr, nullptr, 0, 0), 0) << log();
    int sends = 0;
    for (DC_LIST_ELEMENT* e = stored.plan.list_block.first; e != nullptr; e = e->next) {
      const pln_block& send = uc_entry_of(e).block;
      ASSERT_EQ(send.request_type, QE_TYPE_FETCH);
      ++sends;
      const auto* options = reinterpret_cast<const uint8_t*>(&send.opt.fetch);
      EXPECT_EQ(co::bytes::load32le(options + GI_FETCH_USER_DAK), alter ? 2u : 0u);
    }
    EXPECT_EQ(sends, 2);
  }
}

}  // namespace

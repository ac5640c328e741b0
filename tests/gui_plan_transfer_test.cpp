// The plan-entry dialog's transfer options and its condition editor from
// the plan editor of a real qlongui against a real server and its own
// agent: a send-file entry of a character file in code page 850 with SNA
// compression, and an execute conditioned through Edit... on the send
// ending below SEVERE; the condition editor's choices against the texts it
// hands back, each one accepted by the entry's own check; the send-file
// options against the record LSPLN shows, in display mode, by the user's
// rights and at a workstation of the server, where the files' origin is
// chosen. Each step leaves a PNG and a dump in the test's artifacts.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "mora/cc/tests/cf_fixture.h"
#include "mora/co/codepage.h"
#include "tests/support/catalog_fill.h"
#include "tests/support/gui_plan.h"
#include "tests/support/gui_workstation.h"

namespace {

using namespace gui_plan;

constexpr int kEntry = 1302, kSelection = 1306, kCondEditor = 1305, kFileOptions = 1314, kCompressionDlg = 1012;
constexpr int kFunction = 5592, kOptions = 4133, kObject = 5568, kTargetsSelect = 5599, kCondition = 5596,
              kConditionEdit = 5582;
// The condition editor's controls.
constexpr int kType = 5551, kPercent = 5562, kAvailable = 5561, kLess = 5555, kEqual = 5557, kNotEqual = 5560,
              kSnaCode = 5552, kSeverity = 5587, kResult = 5553;
// The send-file options' controls.
constexpr int kFileName = 4083, kCodePage = 4227, kBinary = 4225, kCharacter = 4226, kCompress = 4088, kSna = 4254;
constexpr int kSendOptionsView = 6052, kFileOptionsView = 1315, kEntryView = 1304, kView = 5581;
constexpr int kSendOptions = 1390, kAlterDak = 5583, kDak = 5522, kReplace = 5148, kLocal = 4124, kFromServer = 4125,
              kFilesFrom = 4408;
constexpr int kSend = 2, kRetrieve = 3, kExecute = 11, kRetrieveFile = 12, kSendFile = 13, kInventory = 17;

class GuiPlanTransfer : public GuiPlanFixture {
 protected:
  void open(int frame_id, int button, int id) {
    ASSERT_TRUE(click(frame_id, button));
    ASSERT_FALSE(frame(id).isNull()) << kvxtest::shown_frames(gui_) << log();
  }
  void choose(int frame_id, int id, int index) {
    ASSERT_TRUE(gui_.act("select " + std::to_string(frame_id) + " " + std::to_string(id) + " " +
                         std::to_string(index)));
  }
  bool checked(int frame_id, int id) { return control(frame_id, id)["checked"].asBool(); }
  // An entry of function `f` on `object` added to the open editor.
  void add_entry(int f, const std::string& object) {
    open(kDefine, kAdd, kEntry);
    if (HasFatalFailure()) return;
    choose(kEntry, kFunction, f);
    if (!object.empty()) type(kEntry, kObject, object);
  }
  // OK of the entry dialog: "" when it closed, else the refusal's text.
  std::string entry_ok() { return ok_or_refusal(kEntry, "Plan Entry"); }
  void select_own_target() {
    add_own_target(kEntry, kTargetsSelect);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(gui_.act("click 1306 4001"));
    ASSERT_TRUE(gone(kSelection));
  }
  // The condition editor's result text once it reads `expected`; what it
  // read last otherwise.
  std::string result_text(const std::string& expected) {
    std::string now;
    gui_wait(
        [&] {
          now = text(kCondEditor, kResult);
          return now == expected;
        },
        5);
    return now;
  }
  // OK of the condition editor: "" when it closed, else the box's text.
  std::string editor_ok() { return ok_or_refusal(kCondEditor, "Edit Condition"); }
  // A plan `name` stored with ADDPLN: S1 sends APP.REF.1.0 replacing the
  // file, F1 sends a character file in code page 850.
  void add_transfer_plan(const std::string& name) {
    ASSERT_EQ(catalog_fill::put_entry(ctx_, "APP.REF.1.0", "", 0x1030E801), 0);
    const fs::path prof = dir() / "transfer.pln";
    msg_test::write_file(prof, "GLOBAL NAME: " + name + "\nDESCRIPTION: Transfers\n"
                               "ENTRY:\nID: S1\nFUNCTION: SEND APP.REF.1.0 -O\n"
                               "ENTRY:\nID: F1\nFUNCTION: SENDF /tmp/view.txt -Y0 /opt/view.txt -TX -C 850\n");
    const road::Ran add = qlon({"ADDPLN", prof.string()});
    ASSERT_EQ(add.rc, 0) << add.out << log();
  }
  // The plan `name` of add_transfer_plan updated through the GUI: S1's
  // send options opened (the replace box shown, and checked as stored,
  // only with both rights) and OK'd, the entry and the plan saved.
  // LSPLN's listing after.
  std::string resave_send(const std::string& name, bool both_rights, const std::string& step) {
    log_on();
    if (HasFatalFailure()) return "";
    select(name);
    if (HasFatalFailure()) return "";
    EXPECT_TRUE(gui_.act("menu 1000 " + std::to_string(kUpdateItem)));
    EXPECT_FALSE(frame(kDefine).isNull()) << kvxtest::shown_frames(gui_) << log();
    EXPECT_TRUE(gui_.act("click " + std::to_string(kDefine) + " " + std::to_string(kEntries) + " 0"));
    open(kDefine, kChange, kEntry);
    if (HasFatalFailure()) return "";
    open(kEntry, kOptions, kSendOptions);
    if (HasFatalFailure()) return "";
    EXPECT_EQ(control(kSendOptions, kReplace)["visible"].asBool(), both_rights);
    if (both_rights) { EXPECT_TRUE(checked(kSendOptions, kReplace)) << "the stored replace shown"; }
    gui_.step(artifacts_, step);
    EXPECT_TRUE(click(kSendOptions, kOk));
    EXPECT_TRUE(gone(kSendOptions));
    EXPECT_EQ(entry_ok(), "");
    EXPECT_TRUE(click(kDefine, kOk));
    EXPECT_TRUE(gone(kDefine)) << kvxtest::shown_frames(gui_) << log();
    const road::Ran listed = lspln(name);
    EXPECT_EQ(listed.rc, 0) << listed.out << log();
    return listed.out;
  }
};

// A person's path: a send-file entry of a character file in code page 850
// with SNA compression to the server's own agent, then an execute whose
// condition comes from Edit...: ET on the send, "<", SEVERE. Saved, LSPLN
// shows the file, its code page and the compression and the condition;
// run with EXECPLN, the file arrives on the agent and the execute runs.
TEST_F(GuiPlanTransfer, APersonSendsAFileAndConditionsAnExecuteOnItThroughTheConditionEditor) {
  start_server_and_agent();
  if (HasFatalFailure()) return;
  const fs::path src = dir() / "notes.txt", script = repos() / "after.sh", ran = dir() / "after.txt";
  // The agent fetches the file from this workstation, the server's own
  // target, whose drive is its sandbox.
  msg_test::write_file(src, "notes for the agent\n");
  fs::create_directories((sandbox() / src.relative_path()).parent_path());
  msg_test::write_file(sandbox() / src.relative_path(), "notes for the agent\n");
  msg_test::write_file(script, "#!/bin/sh\necho ran >'" + ran.string() + "'\n");
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"CAT", "APP.AFTER.REF.1.0", script.string(), "-O", "PROC"},
        std::vector<std::string>{"AUTH", "APP.AFTER.REF.1.0", "-W", kServer}}) {
    const road::Ran done = qlon(command);
    ASSERT_EQ(done.rc, 0) << command[0] << done.out << log();
  }
  log_on();
  if (HasFatalFailure()) return;
  new_plan();
  if (HasFatalFailure()) return;

  add_entry(kSendFile, src.string());
  if (HasFatalFailure()) return;
  select_own_target();
  if (HasFatalFailure()) return;
  open(kEntry, kOptions, kFileOptions);
  if (HasFatalFailure()) return;
  EXPECT_FALSE(control(kFileOptions, 4124)["visible"].asBool()) << "the GUI on the server has no files-from choice";
  type(kFileOptions, kFileName, "/opt/notes.txt");
  ASSERT_TRUE(click(kFileOptions, kCharacter));
  EXPECT_TRUE(enabled(kFileOptions, kCodePage));
  type(kFileOptions, kCodePage, "850");
  open(kFileOptions, kCompress, kCompressionDlg);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(click(kCompressionDlg, kSna));
  ASSERT_TRUE(click(kCompressionDlg, kOk));
  ASSERT_TRUE(gone(kCompressionDlg));
  gui_.step(artifacts_, "send-file-options");
  ASSERT_TRUE(click(kFileOptions, kOk));
  ASSERT_TRUE(gone(kFileOptions)) << kvxtest::shown_frames(gui_);
  ASSERT_EQ(entry_ok(), "");

  add_entry(kExecute, "APP.AFTER.REF.1.0");
  if (HasFatalFailure()) return;
  select_own_target();
  if (HasFatalFailure()) return;
  open(kEntry, kConditionEdit, kCondEditor);
  if (HasFatalFailure()) return;
  EXPECT_EQ(control(kCondEditor, kAvailable)["lines"].strings(), std::vector<std::string>{"$00000"});
  EXPECT_EQ(result_text("ET ($00000)< SEVERE       "), "ET ($00000)< SEVERE       ");
  EXPECT_FALSE(enabled(kCondEditor, kPercent));
  gui_.step(artifacts_, "condition-editor");
  ASSERT_EQ(editor_ok(), "");
  EXPECT_EQ(text(kEntry, kCondition), "ET ($00000)< SEVERE ");
  ASSERT_EQ(entry_ok(), "");

  EXPECT_TRUE(kvxtest::type_over(gui_, kDefine, kName, "PLAN.SEND"));
  ASSERT_TRUE(click(kDefine, kOk));
  ASSERT_TRUE(gone(kDefine)) << kvxtest::shown_frames(gui_) << log();
  const road::Ran listed = lspln("PLAN.SEND");
  ASSERT_EQ(listed.rc, 0) << listed.out << log();
  const std::string send = entry_part(listed.out, "$00000");
  EXPECT_TRUE(has(send, src.string()) && has(send, "/opt/notes.txt")) << listed.out;
  EXPECT_TRUE(has(send, "-A SNA") && has(send, "-TX") && has(send, "-C 850")) << listed.out;
  EXPECT_TRUE(has(entry_part(listed.out, "$00001"), "ET ($00000)< SEVERE")) << listed.out;

  const road::Ran exec = qlon({"EXECPLN", "PLAN.SEND", "-W", kServer});
  ASSERT_EQ(exec.rc, 0) << exec.out << log();
  ASSERT_TRUE(road::wait_until([&] { return fs::exists(ran); }, 120)) << qlon({"LSRQ", "*", "-A"}).out << log();
  EXPECT_TRUE(fs::exists(sandbox() / "opt/notes.txt")) << "the execute ran, so the send ended below SEVERE";
}

// The condition editor's choices against the text it hands back, in a
// plan of E1 and E2: each text composed here is appended to the field and
// accepted by the entry's OK (its condition check), and the entry saved
// holds it; a percentage typed into its field shows once another choice
// recomposes the text. Cancel leaves the field as it was.
TEST_F(GuiPlanTransfer, TheConditionEditorComposesWhatTheChoicesSayAndTheEntryAcceptsIt) {
  start_request_handler();
  if (HasFatalFailure()) return;
  add_plan("PLAN.COND");
  if (HasFatalFailure()) return;
  log_on();
  if (HasFatalFailure()) return;
  select("PLAN.COND");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kUpdateItem)));
  ASSERT_FALSE(frame(kDefine).isNull()) << kvxtest::shown_frames(gui_) << log();

  // Change of E2: only the entries before it are offered.
  ASSERT_TRUE(gui_.act("click " + std::to_string(kDefine) + " " + std::to_string(kEntries) + " 1"));
  open(kDefine, kChange, kEntry);
  if (HasFatalFailure()) return;
  const std::string before = text(kEntry, kCondition);
  open(kEntry, kConditionEdit, kCondEditor);
  if (HasFatalFailure()) return;
  EXPECT_EQ(control(kCondEditor, kAvailable)["lines"].strings(), std::vector<std::string>{"E1"});
  EXPECT_EQ(result_text("ET (E1)< SEVERE       "), "ET (E1)< SEVERE       ");
  ASSERT_TRUE(click(kCondEditor, kCancel));
  ASSERT_TRUE(gone(kCondEditor));
  EXPECT_EQ(text(kEntry, kCondition), before) << "Cancel leaves the field";
  ASSERT_TRUE(click(kEntry, kCancel));
  ASSERT_TRUE(gone(kEntry));

  // Added after E2 (selected): both offered, E2 selected.
  struct Case {
    const char* what;
    // "type N" and "severity N" choose row N, "op ID" clicks an operator,
    // "sna TEXT" types a sense code, "spin KEY" presses a key in the
    // percentage (ten PageDown steps take it from 100 to 0), "typed N"
    // types over the percentage, "shown TEXT" is the result text then.
    std::vector<std::string> steps;
    const char* shown;
    const char* stored;
  };
  const auto to_zero = [](std::vector<std::string> before, const std::string& after) {
    before.insert(before.end(), 10, "spin PageDown");
    before.push_back(after);
    return before;
  };
  const std::vector<Case> cases = {
      {"ET, the first choices", {}, "ET (E2)< SEVERE       ", "ET (E2)< SEVERE"},
      {"EE at 100: no percentage", {"type 2", "severity 0"}, "EE(E2)< NORMAL       ", "EE(E2)< NORMAL"},
      {"EE below 100 by the spin, shown once recomposed", {"type 2", "severity 0", "spin Down", "op 5555"},
       "EE(E2,99)< NORMAL       ",
       "EE(E2,99)< NORMAL"},
      {"EE at 0, shown once recomposed", to_zero({"type 2", "severity 0"}, "op 5555"),
       "EE(E2,0)< NORMAL       ",
       "EE(E2,0)< NORMAL"},
      {"EE: a typed percentage shown only once recomposed",
       {"type 2", "severity 0", "typed 50", "shown EE(E2)< NORMAL       ", "op 5555"}, "EE(E2,50)< NORMAL       ",
       "EE(E2,50)< NORMAL"},
      {"ED: 0 typed", {"type 1", "typed 0", "shown ED(E2)< SEVERE       ", "op 5556"}, "ED(E2,0)<=SEVERE       ",
       "ED(E2,0)<=SEVERE"},
      {"ED with <=", {"type 1", "op 5556", "severity 1"}, "ED(E2)<=WARNING      ", "ED(E2)<=WARNING"},
      {"ED at 0", to_zero({"type 1", "severity 1"}, "op 5556"), "ED(E2,0)<=WARNING      ",
       "ED(E2,0)<=WARNING"},
      {"ED resets the operator to <", {"op 5556", "type 1"}, "ED(E2)< SEVERE       ", "ED(E2)< SEVERE"},
      {"EE resets the operator to <", {"op 5556", "type 2"}, "EE(E2)< SEVERE       ", "EE(E2)< SEVERE"},
      {"CT: no operator", {"op 5558", "type 3"}, "CT (E2)", "CT (E2)"},
      {"ST: = and a sense code", {"type 6", "sna 0801:0000"}, "ST (E2)= 0801:0000", "ST (E2)= 0801:0000"},
      {"ST <>", {"type 6", "op 5560", "sna ABCD:EF01"}, "ST (E2)<>ABCD:EF01", "ST (E2)<>ABCD:EF01"},
      {"ET after ST keeps its =", {"op 5558", "type 6", "type 0"}, "ET (E2)= SEVERE       ", "ET (E2)= SEVERE"},
  };
  ASSERT_TRUE(gui_.act("click " + std::to_string(kDefine) + " " + std::to_string(kEntries) + " 1"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    add_entry(kInventory, "");
    if (HasFatalFailure()) return;
    open(kEntry, kConditionEdit, kCondEditor);
    if (HasFatalFailure()) return;
    EXPECT_EQ(control(kCondEditor, kAvailable)["lines"].strings(), (std::vector<std::string>{"E1", "E2"}));
    for (const std::string& s : c.steps) {
      const std::string arg = s.substr(s.find(' ') + 1);
      if (s.rfind("type ", 0) == 0) choose(kCondEditor, kType, std::stoi(arg));
      if (s.rfind("severity ", 0) == 0) choose(kCondEditor, kSeverity, std::stoi(arg));
      if (s.rfind("op ", 0) == 0) { ASSERT_TRUE(click(kCondEditor, std::stoi(arg))); }
      if (s.rfind("sna ", 0) == 0) type(kCondEditor, kSnaCode, arg);
      if (s.rfind("spin ", 0) == 0) {
        ASSERT_TRUE(gui_.act("key " + std::to_string(kCondEditor) + " " + std::to_string(kPercent) + " " + arg));
      }
      if (s.rfind("typed ", 0) == 0) {
        type(kCondEditor, kPercent, arg);
        EXPECT_EQ(text(kCondEditor, kPercent), arg) << "the field takes typed digits";
      }
      if (s.rfind("shown ", 0) == 0) { EXPECT_EQ(text(kCondEditor, kResult), arg) << "not recomposed yet"; }
    }
    EXPECT_EQ(result_text(c.shown), c.shown);
    ASSERT_EQ(editor_ok(), "");
    EXPECT_EQ(text(kEntry, kCondition), std::string(c.stored) + " ");
    EXPECT_EQ(entry_ok(), "") << "the entry's check refused " << c.stored;
    ASSERT_TRUE(gone(kEntry));
    // The new entry is selected: the next one is added after E2 again.
    ASSERT_TRUE(gui_.act("click " + std::to_string(kDefine) + " " + std::to_string(kEntries) + " 1"));
  }
}

// The sense code's form on OK: only four characters, a colon and four
// characters pass; any other shows 7624, empties the field and keeps the
// editor open, its result still showing the refused code; OK then hands
// that text back.
TEST_F(GuiPlanTransfer, ASenseCodeOfTheWrongFormIsRefusedAndTheFieldEmptied) {
  start_request_handler();
  if (HasFatalFailure()) return;
  add_plan("PLAN.SNA");
  if (HasFatalFailure()) return;
  log_on();
  if (HasFatalFailure()) return;
  select("PLAN.SNA");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kUpdateItem)));
  ASSERT_FALSE(frame(kDefine).isNull()) << kvxtest::shown_frames(gui_) << log();
  ASSERT_TRUE(gui_.act("click " + std::to_string(kDefine) + " " + std::to_string(kEntries) + " 1"));
  add_entry(kInventory, "");
  if (HasFatalFailure()) return;
  open(kEntry, kConditionEdit, kCondEditor);
  if (HasFatalFailure()) return;
  choose(kCondEditor, kType, 6);
  EXPECT_TRUE(checked(kCondEditor, kEqual));
  EXPECT_TRUE(enabled(kCondEditor, kNotEqual));
  EXPECT_FALSE(enabled(kCondEditor, kLess));
  EXPECT_FALSE(enabled(kCondEditor, kSeverity));
  // The field takes letters, digits and ":" only: a hyphen typed is
  // dropped, which leaves the eight digits.
  const struct {
    const char* typed;
    const char* held;
  } refused[] = {{"0801-0000", "08010000"}, {"08010000", "08010000"}, {"0801:00:0", "0801:00:0"},
                 {"0801:000", "0801:000"}};
  for (const auto& bad : refused) {
    SCOPED_TRACE(bad.typed);
    type(kCondEditor, kSnaCode, bad.typed);
    const std::string shown = std::string("ST (E2)= ") + bad.held;
    EXPECT_EQ(result_text(shown), shown);
    EXPECT_EQ(editor_ok(), "Bad SNA sense code format: \n\r\nright format is xxxx:yyyy");
    EXPECT_EQ(text(kCondEditor, kSnaCode), "");
    EXPECT_EQ(text(kCondEditor, kResult), shown) << "emptying does not recompose";
  }
  gui_.step(artifacts_, "sna-refused");
  ASSERT_EQ(editor_ok(), "");
  EXPECT_EQ(text(kEntry, kCondition), "ST (E2)= 0801:000 ");
}

// A retrieve-file entry of a file on the server's own agent, stored under
// a name beginning with "$": run with EXECPLN, the file arrives in the
// server's repository as named.
TEST_F(GuiPlanTransfer, ARetrieveFileEntryBringsTheAgentsFileIntoTheRepository) {
  start_server_and_agent();
  if (HasFatalFailure()) return;
  fs::create_directories(sandbox() / "opt");
  msg_test::write_file(sandbox() / "opt/report.txt", "the agent's report\n");
  log_on();
  if (HasFatalFailure()) return;
  new_plan();
  if (HasFatalFailure()) return;
  add_entry(kRetrieveFile, "/opt/report.txt");
  if (HasFatalFailure()) return;
  select_own_target();
  if (HasFatalFailure()) return;
  open(kEntry, kOptions, kFileOptions);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(control(kFileOptions, 4223)["visible"].asBool()) << "Find... for a retrieve file";
  type(kFileOptions, kFileName, "$(REPOSITORY)/report.got");
  gui_.step(artifacts_, "retrieve-file-options");
  ASSERT_TRUE(click(kFileOptions, kOk));
  ASSERT_TRUE(gone(kFileOptions)) << kvxtest::shown_frames(gui_);
  ASSERT_EQ(entry_ok(), "");
  EXPECT_TRUE(kvxtest::type_over(gui_, kDefine, kName, "PLAN.FETCH"));
  ASSERT_TRUE(click(kDefine, kOk));
  ASSERT_TRUE(gone(kDefine)) << kvxtest::shown_frames(gui_) << log();
  const road::Ran listed = lspln("PLAN.FETCH");
  ASSERT_EQ(listed.rc, 0) << listed.out << log();
  EXPECT_TRUE(has(entry_part(listed.out, "$00000"), "$(REPOSITORY)/report.got")) << listed.out;
  const road::Ran exec = qlon({"EXECPLN", "PLAN.FETCH", "-W", kServer});
  ASSERT_EQ(exec.rc, 0) << exec.out << log();
  fs::path got;
  ASSERT_TRUE(road::wait_until(
      [&] {
        for (const auto& e : fs::recursive_directory_iterator(dir()))
          if (e.path().filename() == "report.got") got = e.path();
        return !got.empty();
      },
      120))
      << listed.out << qlon({"LSRQ", "*", "-A"}).out << log();
  // The server's own agent is sandboxed: its drive stands for the sandbox.
  EXPECT_EQ(got, sandbox() / repos().relative_path() / "report.got");
  EXPECT_EQ(msg_test::read_file(got), "the agent's report\n");
}

// The send options against the record: the GUI on the server offers no
// files-from choice; DAK 0 opens on "NONE" greyed; a key chosen is what
// the entry's options open on again, "NONE" chosen clears it; the replace
// box, for a user with both rights, stores replace 3 (LSPLN's -O); a
// retrieve has no replace box; Cancel after a nested compression leaves
// the entry as it was.
TEST_F(GuiPlanTransfer, TheSendOptionsStoreTheKeyAndTheReplaceWordTheUserChose) {
  start_request_handler();
  if (HasFatalFailure()) return;
  ASSERT_EQ(catalog_fill::put_entry(ctx_, "APP.REF.1.0", "", 0x1030E801), 0);
  log_on();
  if (HasFatalFailure()) return;
  new_plan();
  if (HasFatalFailure()) return;
  const auto options = [&] {
    open(kEntry, kOptions, kSendOptions);
  };
  add_entry(kSend, "APP.REF.1.0");
  if (HasFatalFailure()) return;
  options();
  if (HasFatalFailure()) return;
  EXPECT_FALSE(control(kSendOptions, kLocal)["visible"].asBool()) << "the GUI on the server has no choice";
  EXPECT_FALSE(checked(kSendOptions, kAlterDak));
  EXPECT_FALSE(enabled(kSendOptions, kDak));
  EXPECT_EQ(text(kSendOptions, kDak), "NONE");
  const bool replace = control(kSendOptions, kReplace)["visible"].asBool();
  ASSERT_TRUE(click(kSendOptions, kAlterDak));
  EXPECT_TRUE(enabled(kSendOptions, kDak));
  choose(kSendOptions, kDak, 3);
  if (replace) { ASSERT_TRUE(click(kSendOptions, kReplace)); }
  gui_.step(artifacts_, "send-options");
  ASSERT_TRUE(click(kSendOptions, kOk));
  ASSERT_TRUE(gone(kSendOptions));
  // Reopened over the same working record: the key chosen.
  options();
  if (HasFatalFailure()) return;
  EXPECT_TRUE(checked(kSendOptions, kAlterDak));
  EXPECT_EQ(text(kSendOptions, kDak), "DAK3");
  // A compression chosen in the nested dialog, then Cancel: nothing kept.
  open(kSendOptions, kCompress, 1061);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(click(1061, 4387));
  ASSERT_TRUE(click(1061, kOk));
  ASSERT_TRUE(gone(1061));
  choose(kSendOptions, kDak, 0);
  ASSERT_TRUE(click(kSendOptions, kCancel));
  ASSERT_TRUE(gone(kSendOptions));
  options();
  if (HasFatalFailure()) return;
  EXPECT_EQ(text(kSendOptions, kDak), "DAK3") << "Cancel kept the key";
  open(kSendOptions, kCompress, 1061);
  if (HasFatalFailure()) return;
  EXPECT_FALSE(checked(1061, 4387)) << "Cancel dropped the nested choice";
  ASSERT_TRUE(click(1061, kCancel));
  ASSERT_TRUE(gone(1061));
  ASSERT_TRUE(click(kSendOptions, kCancel));
  ASSERT_TRUE(gone(kSendOptions));
  ASSERT_EQ(entry_ok(), "");

  // A retrieve never shows the replace box.
  add_entry(kRetrieve, "APP.REF.1.0");
  if (HasFatalFailure()) return;
  options();
  if (HasFatalFailure()) return;
  EXPECT_FALSE(control(kSendOptions, kReplace)["visible"].asBool());
  ASSERT_TRUE(click(kSendOptions, kCancel));
  ASSERT_TRUE(gone(kSendOptions));
  ASSERT_TRUE(click(kEntry, kCancel));
  ASSERT_TRUE(gone(kEntry));

  EXPECT_TRUE(kvxtest::type_over(gui_, kDefine, kName, "PLAN.OPTS"));
  ASSERT_TRUE(click(kDefine, kOk));
  ASSERT_TRUE(gone(kDefine)) << kvxtest::shown_frames(gui_) << log();
  const road::Ran listed = lspln("PLAN.OPTS");
  ASSERT_EQ(listed.rc, 0) << listed.out << log();
  EXPECT_EQ(has(entry_part(listed.out, "$00000"), " -O"), replace) << listed.out;
}

// The send-file options against the record (LSPLN): an emptied and an
// unknown code page refused with 3481, the dialog left open; binary data
// stores no code page; a name beginning with "$" is kept as typed and a
// relative one is qualified.
TEST_F(GuiPlanTransfer, TheSendFileOptionsCheckTheCodePageAndTheName) {
  start_request_handler();
  if (HasFatalFailure()) return;
  log_on();
  if (HasFatalFailure()) return;
  new_plan();
  if (HasFatalFailure()) return;
  const auto file_ok = [&] {
    EXPECT_TRUE(click(kFileOptions, kOk));
    bool closed = false;
    EXPECT_TRUE(gui_wait(
        [&] {
          const Json dump = gui_.dump();
          closed = kvxtest::shown_frame(dump, kFileOptions) == nullptr;
          return closed || dump["boxes"].size() > 0;
        },
        30));
    return closed ? std::string() : answer("ok", "Plan Entry");
  };
  add_entry(kSendFile, "/tmp/one.txt");
  if (HasFatalFailure()) return;
  open(kEntry, kOptions, kFileOptions);
  if (HasFatalFailure()) return;
  type(kFileOptions, kFileName, "$(REPOSITORY)/one.txt");
  ASSERT_TRUE(click(kFileOptions, kCharacter));
  for (const char* page : {"", "999"}) {
    SCOPED_TRACE(page);
    type(kFileOptions, kCodePage, page);
    EXPECT_EQ(file_ok(), "The codepage entered is invalid.");
  }
  ASSERT_TRUE(click(kFileOptions, kBinary));
  EXPECT_FALSE(enabled(kFileOptions, kCodePage));
  EXPECT_EQ(file_ok(), "");
  ASSERT_EQ(entry_ok(), "");

  add_entry(kSendFile, "/tmp/two.txt");
  if (HasFatalFailure()) return;
  open(kEntry, kOptions, kFileOptions);
  if (HasFatalFailure()) return;
  type(kFileOptions, kFileName, "rel/two.txt");
  EXPECT_EQ(file_ok(), "");
  ASSERT_EQ(entry_ok(), "");

  EXPECT_TRUE(kvxtest::type_over(gui_, kDefine, kName, "PLAN.FILES"));
  ASSERT_TRUE(click(kDefine, kOk));
  ASSERT_TRUE(gone(kDefine)) << kvxtest::shown_frames(gui_) << log();
  const road::Ran listed = lspln("PLAN.FILES");
  ASSERT_EQ(listed.rc, 0) << listed.out << log();
  const std::string one = entry_part(listed.out, "$00000"), two = entry_part(listed.out, "$00001");
  EXPECT_TRUE(has(one, "-Y0 $(REPOSITORY)/one.txt")) << listed.out;
  EXPECT_FALSE(has(one, "-TX")) << "binary data has no code page";
  EXPECT_TRUE(has(two, "-Y0 /") && has(two, "rel/two.txt")) << "qualified: " << listed.out;
}

// Binary data switched back to character data: the code page box comes
// back enabled with this workstation's own page, not the page typed
// before, and that page is what the entry stores.
TEST_F(GuiPlanTransfer, CharacterDataChosenAgainAfterBinaryShowsTheWorkstationsOwnCodePage) {
  start_request_handler();
  if (HasFatalFailure()) return;
  char own[32] = {};
  co_ccs_to_cpage(ctx_, co_get_ccsid(ctx_), own);
  const std::string typed = std::string(own) == "437" ? "850" : "437";
  log_on();
  if (HasFatalFailure()) return;
  new_plan();
  if (HasFatalFailure()) return;
  add_entry(kSendFile, "/tmp/back.txt");
  if (HasFatalFailure()) return;
  open(kEntry, kOptions, kFileOptions);
  if (HasFatalFailure()) return;
  type(kFileOptions, kFileName, "/opt/back.txt");
  ASSERT_TRUE(click(kFileOptions, kCharacter));
  type(kFileOptions, kCodePage, typed);
  ASSERT_TRUE(click(kFileOptions, kBinary));
  EXPECT_FALSE(enabled(kFileOptions, kCodePage));
  ASSERT_TRUE(click(kFileOptions, kCharacter));
  EXPECT_TRUE(checked(kFileOptions, kCharacter) && !checked(kFileOptions, kBinary));
  EXPECT_TRUE(enabled(kFileOptions, kCodePage));
  EXPECT_EQ(text(kFileOptions, kCodePage), own);
  gui_.step(artifacts_, "character-again");
  ASSERT_TRUE(click(kFileOptions, kOk));
  ASSERT_TRUE(gone(kFileOptions)) << kvxtest::shown_frames(gui_);
  ASSERT_EQ(entry_ok(), "");
  EXPECT_TRUE(kvxtest::type_over(gui_, kDefine, kName, "PLAN.BACK"));
  ASSERT_TRUE(click(kDefine, kOk));
  ASSERT_TRUE(gone(kDefine)) << kvxtest::shown_frames(gui_) << log();
  const road::Ran listed = lspln("PLAN.BACK");
  ASSERT_EQ(listed.rc, 0) << listed.out << log();
  const std::string entry = entry_part(listed.out, "$00000");
  EXPECT_TRUE(has(entry, "-TX") && has(entry, std::string("-C ") + own)) << listed.out;
  EXPECT_FALSE(has(entry, "-C " + typed)) << listed.out;
}

// The transfer options in display mode (View of a displayed plan):
// nothing can be changed, there is no Cancel, and OK stores nothing.
TEST_F(GuiPlanTransfer, TheTransferOptionsOfAViewedEntryChangeNothing) {
  start_request_handler();
  if (HasFatalFailure()) return;
  add_transfer_plan("PLAN.VIEW");
  if (HasFatalFailure()) return;
  const std::string before = lspln("PLAN.VIEW").out;
  log_on();
  if (HasFatalFailure()) return;
  select("PLAN.VIEW");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kDetails)));
  ASSERT_FALSE(frame(kDisplay).isNull()) << kvxtest::shown_frames(gui_) << log();
  const struct {
    int row, view;
    std::vector<int> fixed;
    std::vector<std::pair<int, std::string>> shown;
    const char* step;
  } cases[] = {
      {0, kSendOptionsView, {kAlterDak, kDak, kReplace}, {{kDak, "NONE"}}, "send-options-display"},
      {1, kFileOptionsView, {kFileName, kBinary, kCharacter, kCodePage},
       {{kFileName, "/opt/view.txt"}, {kCodePage, "850"}}, "send-file-options-display"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    ASSERT_TRUE(gui_.act("click " + std::to_string(kDisplay) + " " + std::to_string(kEntries) + " " +
                         std::to_string(c.row)));
    open(kDisplay, kView, kEntryView);
    if (HasFatalFailure()) return;
    open(kEntryView, kOptions, c.view);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(control(c.view, kCancel).isNull()) << "display mode has no Cancel";
    for (const int id : c.fixed) {
      const Json box = control(c.view, id);
      EXPECT_FALSE(box["visible"].asBool() && box["enabled"].asBool() && !box["readOnly"].asBool()) << id;
    }
    for (const auto& [id, what] : c.shown) EXPECT_EQ(text(c.view, id), what) << "shown as stored";
    gui_.step(artifacts_, c.step);
    ASSERT_TRUE(click(c.view, kOk));
    ASSERT_TRUE(gone(c.view));
    ASSERT_TRUE(click(kEntryView, kOk));
    ASSERT_TRUE(gone(kEntryView));
  }
  ASSERT_TRUE(click(kDisplay, kOk));
  ASSERT_TRUE(gone(kDisplay));
  EXPECT_EQ(lspln("PLAN.VIEW").out, before);
}

// The GUI keeps its texts of file-system dependent names at file system 0:
// a send-file entry naming its destination for file system 0 and, apart,
// for this installation's FILE SYSTEM (5 when not configured) shows the
// first one in its options.
TEST_F(GuiPlanTransfer, TheFileOptionsShowTheNameOfFileSystemZeroWhateverTheConfiguredOne) {
  start_request_handler();
  if (HasFatalFailure()) return;
  const fs::path prof = dir() / "filesys.pln";
  msg_test::write_file(prof, "GLOBAL NAME: PLAN.FILESYS\nDESCRIPTION: File systems\n"
                             "ENTRY:\nID: F1\nFUNCTION: SENDF /tmp/view.txt -Y0 /opt/zero.txt -Y5 /opt/five.txt\n");
  const road::Ran add = qlon({"ADDPLN", prof.string()});
  ASSERT_EQ(add.rc, 0) << add.out << log();
  ASSERT_TRUE(has(lspln("PLAN.FILESYS").out, "/opt/five.txt")) << "both names stored";
  log_on();
  if (HasFatalFailure()) return;
  select("PLAN.FILESYS");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kDetails)));
  ASSERT_FALSE(frame(kDisplay).isNull()) << kvxtest::shown_frames(gui_) << log();
  ASSERT_TRUE(gui_.act("click " + std::to_string(kDisplay) + " " + std::to_string(kEntries) + " 0"));
  open(kDisplay, kView, kEntryView);
  if (HasFatalFailure()) return;
  open(kEntryView, kOptions, kFileOptionsView);
  if (HasFatalFailure()) return;
  gui_.step(artifacts_, "file-system-zero");
  EXPECT_EQ(text(kFileOptionsView, kFileName), "/opt/zero.txt");
  ASSERT_TRUE(click(kFileOptionsView, kOk));
  ASSERT_TRUE(gone(kFileOptionsView));
  ASSERT_TRUE(click(kEntryView, kOk));
  ASSERT_TRUE(gone(kEntryView));
  ASSERT_TRUE(click(kDisplay, kOk));
  ASSERT_TRUE(gone(kDisplay));
}

// A send stored replacing the file (replace 3), edited by a user without
// the remote-administration right: the options show no replace box and
// their OK stores "keep" (2), so LSPLN no longer lists -O.
TEST_F(GuiPlanTransfer, ASendEditedWithoutTheRemoteAdministrationRightNoLongerReplaces) {
  start_request_handler();
  if (HasFatalFailure()) return;
  add_transfer_plan("PLAN.KEEP");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(has(entry_part(lspln("PLAN.KEEP").out, "S1"), " -O"));
  const std::string listed = resave_send("PLAN.KEEP", false, "send-options-no-right");
  const std::string send = entry_part(listed, "S1");
  EXPECT_TRUE(has(send, "APP.REF.1.0") && !has(send, " -O")) << listed;
  EXPECT_TRUE(has(entry_part(listed, "F1"), "-C 850")) << "the other entry untouched: " << listed;
}

// The same send on a remote-administration server, whose users hold both
// rights: the replace box shows the stored replace checked, and OK keeps it.
class GuiPlanTransferRemoteAdmin : public GuiPlanTransfer {
 protected:
  GuiPlanTransferRemoteAdmin() { more_config_ += "CONFIGURATION: REMOTE_ADMIN_SERVER\n"; }
};

TEST_F(GuiPlanTransferRemoteAdmin, ASendEditedWithBothRightsKeepsReplacing) {
  start_request_handler();
  if (HasFatalFailure()) return;
  add_transfer_plan("PLAN.KEEP");
  if (HasFatalFailure()) return;
  const std::string listed = resave_send("PLAN.KEEP", true, "send-options-both-rights");
  EXPECT_TRUE(has(entry_part(listed, "S1"), " -O")) << listed;
}

// qlongui at a workstation of the server: a client installation of its
// own, registered at the server (a UI target with `ui_only`), whose GUI
// logs on over TCP/IP as kWorkstation through the scheduler's connection
// server; the executor serves it at the workstation.
class GuiPlanTransferAtWorkstation : public GuiPlanTransfer {
 protected:
  static constexpr const char* kWorkstation = "GPLWS";
  void log_on_at_workstation(bool ui_only) {
    start_server_and_agent();
    if (HasFatalFailure()) return;
    ASSERT_EQ(catalog_fill::put_entry(ctx_, "APP.REF.1.0", "", 0x1030E801), 0);
    std::vector<std::string> add = {"ADDTG", kWorkstation, "-S", kWorkstation};
    if (ui_only) add.insert(add.end(), {"-B", "UI"});
    const road::Ran added = qlon(add);
    ASSERT_EQ(added.rc, 0) << added.out << log();
    workstation_.make(kWorkstation, kServer, "127.0.0.1", own_port());
    if (HasFatalFailure()) return;
    ASSERT_EQ(exec_.stop(), 0) << "the server's executor";
    std::string error;
    bool on = false;
    workstation_.as_installation([&] {
      kvxtest::install_gui_help(workstation_.dir());
      on = exec_.start(road::bin() + "/kvxtgiexec", {}) == 0 &&
           kvxtest::gui_start_logged_on(gui_, {"CAT"}, "", "", kTitle, error);
    });
    ASSERT_TRUE(on) << error << log() << workstation_.log();
  }
  // Whether the options dialog `id` shows the files-from choice.
  bool choice_shown(int id) {
    return control(id, kLocal)["visible"].asBool() && control(id, kFromServer)["visible"].asBool() &&
           control(id, kFilesFrom)["visible"].asBool();
  }
  // The word after an LSPLN entry's -W: the origin of its files.
  static std::string origin_of(const std::string& entry) {
    const size_t at = entry.find(" -W ");
    if (at == std::string::npos) return "";
    return entry.substr(at + 4, entry.find_first_of(" \n", at + 4) - at - 4);
  }
  kvxtest::GuiWorkstation workstation_;
};

// New send-file and send entries at the workstation: their options open
// on "Local target"; left there the entry stores the workstation's own
// name as the files' origin, "Server" chosen stores the server's (LSPLN's
// -W). A choice whose OK was refused and then cancelled changes nothing.
TEST_F(GuiPlanTransferAtWorkstation, ANewSendStartsOnTheLocalTargetAndStoresTheOriginChosen) {
  log_on_at_workstation(false);
  if (HasFatalFailure()) return;
  new_plan();
  if (HasFatalFailure()) return;
  const struct {
    int function;
    const char* object;
    int options;
    bool from_server;
    const char* origin;
  } cases[] = {
      {kSendFile, "/tmp/ws-local.txt", kFileOptions, false, kWorkstation},
      {kSendFile, "/tmp/ws-server.txt", kFileOptions, true, kServer},
      {kSend, "APP.REF.1.0", kSendOptions, false, kWorkstation},
      {kSend, "APP.REF.1.0", kSendOptions, true, kServer},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.object) + (c.from_server ? " from the server" : " from the workstation"));
    add_entry(c.function, c.object);
    if (HasFatalFailure()) return;
    open(kEntry, kOptions, c.options);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(choice_shown(c.options)) << "a workstation that is neither the server nor UI-only";
    EXPECT_TRUE(checked(c.options, kLocal) && !checked(c.options, kFromServer)) << "a new entry starts on it";
    if (c.options == kFileOptions) type(kFileOptions, kFileName, "/opt/ws.txt");
    if (c.from_server) { ASSERT_TRUE(click(c.options, kFromServer)); }
    gui_.step(artifacts_, std::string(c.options == kFileOptions ? "send-file" : "send") +
                              (c.from_server ? "-from-server" : "-from-workstation"));
    ASSERT_TRUE(click(c.options, kOk));
    ASSERT_TRUE(gone(c.options)) << kvxtest::shown_frames(gui_);
    ASSERT_EQ(entry_ok(), "");
  }
  // "Server" chosen, then an OK refused for the code page and Cancel: the
  // entry's origin is still the workstation's.
  add_entry(kSendFile, "/tmp/ws-cancel.txt");
  if (HasFatalFailure()) return;
  open(kEntry, kOptions, kFileOptions);
  if (HasFatalFailure()) return;
  type(kFileOptions, kFileName, "/opt/ws.txt");
  ASSERT_TRUE(click(kFileOptions, kFromServer));
  ASSERT_TRUE(click(kFileOptions, kCharacter));
  type(kFileOptions, kCodePage, "999");
  EXPECT_EQ(ok_or_refusal(kFileOptions, "Plan Entry"), "The codepage entered is invalid.");
  ASSERT_TRUE(click(kFileOptions, kCancel));
  ASSERT_TRUE(gone(kFileOptions));
  open(kEntry, kOptions, kFileOptions);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(checked(kFileOptions, kLocal) && !checked(kFileOptions, kFromServer)) << "Cancel kept the origin";
  type(kFileOptions, kFileName, "/opt/ws.txt");
  ASSERT_TRUE(click(kFileOptions, kOk));
  ASSERT_TRUE(gone(kFileOptions)) << kvxtest::shown_frames(gui_);
  ASSERT_EQ(entry_ok(), "");

  EXPECT_TRUE(kvxtest::type_over(gui_, kDefine, kName, "PLAN.WS"));
  ASSERT_TRUE(click(kDefine, kOk));
  ASSERT_TRUE(gone(kDefine)) << kvxtest::shown_frames(gui_) << log();
  const road::Ran listed = lspln("PLAN.WS");
  ASSERT_EQ(listed.rc, 0) << listed.out << log();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string entry = entry_part(listed.out, "$0000" + std::to_string(i));
    EXPECT_TRUE(has(entry, cases[i].object)) << listed.out;
    EXPECT_EQ(origin_of(entry), cases[i].origin) << listed.out;
  }
  EXPECT_EQ(origin_of(entry_part(listed.out, "$00004")), kWorkstation) << listed.out;
}

// A UI-only workstation has no files of its own to send: neither options
// dialog offers the choice.
TEST_F(GuiPlanTransferAtWorkstation, AUiOnlyWorkstationOffersNoChoice) {
  log_on_at_workstation(true);
  if (HasFatalFailure()) return;
  new_plan();
  if (HasFatalFailure()) return;
  for (const auto& [function, object, options] :
       {std::tuple{kSendFile, "/tmp/ui.txt", kFileOptions}, std::tuple{kSend, "APP.REF.1.0", kSendOptions}}) {
    SCOPED_TRACE(object);
    add_entry(function, object);
    if (HasFatalFailure()) return;
    open(kEntry, kOptions, options);
    if (HasFatalFailure()) return;
    EXPECT_FALSE(control(options, kLocal)["visible"].asBool() || control(options, kFromServer)["visible"].asBool() ||
                 control(options, kFilesFrom)["visible"].asBool());
    ASSERT_TRUE(click(options, kCancel));
    ASSERT_TRUE(gone(options));
    ASSERT_TRUE(click(kEntry, kCancel));
    ASSERT_TRUE(gone(kEntry));
  }
}

}  // namespace

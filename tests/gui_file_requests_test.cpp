// The file requests of qlongui against a real server and its own agent:
// send, retrieve, delete and execute of single files, their options and
// file-name list, and the change-management delete. The dialogs run in the
// test's own process over a real session (the executor records every
// block); the network-management call 6895 starts the real qlongui.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/codepage.h"
#include "mora/co/glob.h"
#include "mora/db/db_api.h"
#include "mora/db/db_catalog.h"
#include "mora/db/db_user.h"
#include "mora/rb/rb_catalog.h"
#include "mora/rb/rb_rights.h"
#include "mora/rb/rb_request.h"
#include "tests/road.h"
#include "tests/support/api_trace.h"
#include "tests/support/gui_app_session.h"
#include "tests/support/gui_artifacts.h"
#include "tests/support/gui_driven.h"
#include "tests/support/gui_help.h"
#include "tests/support/gui_logon.h"
#include "tests/support/gui_session.h"
#include "tests/support/null_controller.h"
#include "tests/support/rb_blocks.h"
#include "tests/support/schedule_steps.h"
#include "mora/uc/uc_plan.h"
#include "ui/catalog/mrxgigpl.h"
#include "ui/changefile_prep/mrxgipdf.h"
#include "ui/changefile_ops/mrxgicde.h"
#include "ui/changefile_ops/mrxgifns.h"
#include "ui/changefile_ops/mrxgifsr.h"
#include "ui/framework/gi_tws.h"
#include "ui/framework/mrxcvapp.h"
#include "ui/cmdialogs/mrxgipse.h"
#include "ui/listwindows/moralst.h"
#include "ui/requests/gi_rbsess.h"
#include "ui/request_dialogs/mrxgiceo.h"
#include "ui/request_dialogs/mrxgipsr.h"

// The test is a GUI process without a program's own start and idle work.
void App::Start(const int, const char**) {}
void App::Idle(int) {}

using kvxtest::GuiProcess;
using kvxtest::Json;
using kvxtest::gui_wait;
using road::has;
namespace fs = std::filesystem;

namespace {

constexpr const char* kServer = "GFRSRV";
constexpr int kResults = 1065;

const Json& control(const Json& dump, int frame, int id) {
  static const Json none;
  const Json* f = kvxtest::shown_frame(dump, frame);
  return f != nullptr ? (*f)["controls"].withId(id) : none;
}
bool on(const Json& dump, int frame, int id, const char* what) { return control(dump, frame, id)[what].asBool(); }

std::string text_at(const std::vector<uint8_t>& b, size_t at, size_t n = 64) {
  const auto* p = reinterpret_cast<const char*>(b.data() + at);
  return std::string(p, strnlen(p, n));
}
bool zero(const std::vector<uint8_t>& b, size_t at, size_t n) {
  for (size_t i = at; i < at + n; ++i)
    if (b[i] != 0) return false;
  return true;
}
uint16_t u16(const std::vector<uint8_t>& b, size_t at) { return co::bytes::load16le(&b[at]); }
uint32_t u32(const std::vector<uint8_t>& b, size_t at) { return co::bytes::load32le(&b[at]); }

// The execute dialog whose parameter record cannot be had.
class NoMemoryExecute : public CMExecuteFileTranWnd {
 public:
  using CMExecuteFileTranWnd::CMExecuteFileTranWnd;

 protected:
  exe_parms* allocate_parms() override { return nullptr; }
};

// The master control's openers these dialogs use. The file dialogs list
// no session's own target (here the server's): their target selection
// hands it over, as an administrator would choose it there.
struct FileController : kvxtest::NullController {
  int select_targets(Window*, TargetSequence* out, unsigned short* count, unsigned short, ContentsList* rows,
                     unsigned, DialogMode, unsigned, char, int, int) override {
    auto* target = static_cast<TRG_GRP_INFO*>(co_malloc(tws, sizeof(TRG_GRP_INFO), CO_TSKMEM, "single_trg"));
    std::memset(target, 0, sizeof *target);
    std::snprintf(target->name, sizeof target->name, "%s", kServer);
    EXPECT_EQ(rbapi_get_single_target(target, nullptr, 0), 0);
    out->insert(target);
    rows->AddItem(target);
    rows->SelectItem(rows->GetCount() - 1, 1);
    ++*count;
    return 4001;
  }
  int edit_execute_parms(Window* owner, short count, exe_parms* records) override {
    ExecuteOptionsWnd dialog(owner, count, records);
    dialog.Show(0);
    return dialog.GetResult();
  }
  int edit_file_options(Window* owner, fetch_store_req* options) override {
    FileTranOptionsWnd dialog(owner, options);
    dialog.Show(0);
    return dialog.GetResult();
  }
  int edit_file_names(Window* owner, char* names, DialogMode mode) override {
    FileNameWnd dialog(owner, names, mode);
    dialog.Show(0);
    return dialog.GetResult();
  }
};

// The catalog window as the data-file dialog calls back to it.
struct DataFileCaller : ChangeFileCaller {
  ListWnd* cf_window() override { return nullptr; }
  uint16_t cf_last_type() override { return 0; }
  void cf_set_last_type(uint16_t) override {}
  void cf_redisplay() override { ++redisplayed; }
  int redisplayed = 0;
};

// The catalog window's process, as far as the dialogs ask: its selected
// change files and a target filter that lists every kind of target, the
// server's own included.
struct CatalogStandIn : Window, CatalogChoice {
  CatalogStandIn() {
    filter.name[0] = '*';
    filter.type_mask = 0x1F;
  }
  unsigned short get_selections(GI_CATALOG_ENTRY** entries, short* count) override {
    *entries = static_cast<GI_CATALOG_ENTRY*>(
        co_malloc(tws, sizeof(GI_CATALOG_ENTRY) * (names.empty() ? 1 : names.size()), CO_TSKMEM, "catalog_sel"));
    for (size_t i = 0; i < names.size(); ++i) {
      (*entries)[i] = GI_CATALOG_ENTRY{};
      std::snprintf((*entries)[i].name, sizeof(*entries)[i].name, "%s", names[i].c_str());
      co_dot_to_glob(tws, &(*entries)[i].entry.glob, names[i].c_str());
    }
    *count = static_cast<short>(names.size());
    return 0;
  }
  rb_filter_tg* target_filter() override { return &filter; }

  std::vector<std::string> names;
  rb_filter_tg filter{};
};

// The dialogs in the test's own process over a real server, the server's
// own agent as their target.
class GuiFileDialogs : public gui_session::GuiDialogSession {
 protected:
  GuiFileDialogs()
      : GuiDialogSession({kServer, "GFRNET", "GFRALL", "GFRADM", "gfr-pw-1", "GFRNONE", "GFRLOW", "gfr-low-1"}) {}
  void SetUp() override {
    GuiDialogSession::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(qlon({"SVR"}).rc, 0) << log();
    start_server_and_agent();
    list_window_controller_set(&controller_);
    tws->own_window = &catalog_;
    rights_ = gi_rights();
  }
  void TearDown() override {
    list_window_controller_set(nullptr);
    GuiDialogSession::TearDown();
  }
  // `steps`, the PNG, the action button, then every box answered `reply`
  // (their texts kept) and the results list closed: its summary, empty
  // when none came.
  std::string submit(MoraDlg& dialog, int frame, const std::string& step, const kvxtest::DriverSteps& steps,
                     std::vector<std::string>* boxes = nullptr, const std::vector<std::string>& replies = {},
                     bool succeeds = true) {
    std::string summary;
    kvxtest::show_driven(app(), dialog, frame, [&](GuiProcess& gui) {
      steps(gui);
      gui.step(artifacts_, step);
      EXPECT_TRUE(gui.act("click " + std::to_string(frame) + " 4380"));
      size_t answered = 0;
      for (;;) {
        Json dump;
        const bool came = gui_wait([&] {
          dump = gui.dump();
          return kvxtest::shown_frame(dump, kResults) != nullptr || !dump["boxes"].items().empty();
        }, answered < replies.size() ? 60 : 10);
        if (!came || dump["boxes"].items().empty()) break;
        const Json& box = dump["boxes"][0];
        if (boxes != nullptr) boxes->push_back(box["text"].asString());
        const std::string reply = answered < replies.size() ? replies[answered] : "ok";
        ++answered;
        EXPECT_TRUE(gui.act("press " + std::to_string(box["id"].asInt()) + " " + reply));
        gui_wait([&] { return gui.dump()["boxes"].items().empty(); }, 10);
      }
      if (kvxtest::shown_frame(gui.dump(), kResults) != nullptr) {
        const Json results = gui.dump()["windows"].withId(kResults)["controls"];
        summary = results.withId(4434)["text"].asString();
        if (succeeds && summary != "Request scheduled successfully")
          for (const Json& r : results.withId(4000)["rows"].items()) ADD_FAILURE() << r["cells"][0].asString();
        EXPECT_TRUE(gui.act("click 1065 4001"));
      }
      kvxtest::end_left_open(gui, {});
      EXPECT_EQ(gui.request("click " + std::to_string(frame) + " 4382"), "ok");
    });
    return summary;
  }
  std::vector<gui_session::Sent> blocks() { return gui_session::of_code(gui_session::exchanges(record()), "SR"); }
  fs::path sandboxed(const std::string& name) const { return sandbox() / name.substr(1); }
  void put_file(const std::string& name, const std::string& text) {
    fs::create_directories(sandboxed(name).parent_path());
    msg_test::write_file(sandboxed(name), text);
  }

  FileController controller_;
  CatalogStandIn catalog_;
  uint32_t rights_ = 0;
};

// A person's path: a file of the server's drive sent to the server's own
// agent under another name with "Replace existing file" checked, fetched
// back under a third name, deleted there, and a script run with "-x 1",
// then by the command line's EXECF. Each block carries the fields of its
// request; LSRQ lists each as successful.
TEST_F(GuiFileDialogs, SendRetrieveDeleteAndExecuteReachTheAgent) {
  const std::string text = "first line\nsecond line\n";
  put_file("/outbox/notes.txt", text);
  gi_set_rights(rights_ | RB_AUTH_REMOTE_ADMIN | RB_AUTH_RETRIEVE);
  {
    SendFileTransferWnd send(nullptr);
    send.SetCatTargets();
    const std::string summary = submit(send, 1385, "send file", [&](GuiProcess& gui) {
      const Json dump = gui.dump();
      EXPECT_TRUE(on(dump, 1385, 5148, "visible")) << "both rights: the replace box";
      EXPECT_FALSE(on(dump, 1385, 4380, "enabled")) << "no name yet";
      EXPECT_TRUE(gui.act("text 1385 4074 /outbox/notes.txt"));
      EXPECT_TRUE(gui.act("text 1385 5397 /opt/sent/notes.txt"));
      EXPECT_TRUE(gui.act("click 1385 5599"));
      EXPECT_TRUE(gui.act("click 1385 5148"));
    });
    EXPECT_EQ(summary, "Request scheduled successfully");
  }
  std::vector<gui_session::Sent> sent = blocks();
  ASSERT_EQ(sent.size(), 1u);
  {
    const std::vector<uint8_t>& b = sent.back().block;
    EXPECT_EQ(u16(b, 446), 10);
    EXPECT_EQ(u32(b, 448), 64u);
    EXPECT_TRUE(zero(b, 516, 64));
    EXPECT_EQ(std::vector<uint8_t>(&b[1466], &b[1542]), std::vector<uint8_t>(&b[1554], &b[1630]))
        << "slot B's (empty) name in slot A";
    EXPECT_EQ(u16(b, 1542), 1);
    EXPECT_EQ(u16(b, 1630), 4);
    EXPECT_EQ(u16(b, 1708), 4);
    EXPECT_EQ(u32(b, 660), 0xFFFFFFFFu);
    EXPECT_EQ(text_at(b, 1822), kServer);
    EXPECT_EQ(u16(b, 1952), 1);
    EXPECT_EQ(u16(b, 1954), 3) << "replace, checked with both rights";
    EXPECT_EQ(text_at(b, 1952 + 424, 256), "/opt/sent/notes.txt");
    EXPECT_TRUE(has(text_at(b, 1210, 256), "outbox/notes.txt")) << text_at(b, 1210, 256);
    EXPECT_EQ(u16(b, 1206), text_at(b, 1210, 256).size());
    EXPECT_EQ(u16(b, 5252), 1);
    EXPECT_EQ(text_at(b, 5256), kServer);
  }
  const fs::path placed = sandboxed("/opt/sent/notes.txt");
  ASSERT_TRUE(road::wait_until([&] { return fs::exists(placed) && msg_test::read_file(placed) == text; }, 120))
      << log();

  {
    RetrFileTransferWnd retrieve(nullptr);
    retrieve.SetCatTargets();
    EXPECT_EQ(submit(retrieve, 1386, "retrieve file", [&](GuiProcess& gui) {
      EXPECT_TRUE(gui.act("text 1386 4074 /opt/sent/notes.txt"));
      EXPECT_TRUE(gui.act("text 1386 5397 /inbox/back.txt"));
      EXPECT_TRUE(gui.act("click 1386 5599"));
    }), "Request scheduled successfully");
  }
  sent = blocks();
  ASSERT_EQ(sent.size(), 2u);
  {
    const std::vector<uint8_t>& b = sent.back().block;
    EXPECT_EQ(u32(b, 448), 128u);
    EXPECT_EQ(text_at(b, 1210, 256), "/opt/sent/notes.txt") << "the name on the target goes as typed";
    EXPECT_EQ(text_at(b, 1822), kServer) << "the target is the source";
    EXPECT_EQ(text_at(b, 5256), kServer) << "the server is the destination";
    EXPECT_TRUE(has(text_at(b, 1952 + 424, 256), "inbox/back.txt"));
  }
  const fs::path back = sandboxed("/inbox/back.txt");
  ASSERT_TRUE(road::wait_until([&] { return fs::exists(back) && msg_test::read_file(back) == text; }, 120)) << log();

  {
    CMDeleteFileTranWnd remove(nullptr);
    remove.SetCatTargets();
    std::vector<std::string> asked;
    EXPECT_EQ(submit(remove, 1388, "delete file", [&](GuiProcess& gui) {
      EXPECT_TRUE(gui.act("text 1388 4074 /opt/sent/notes.txt"));
      EXPECT_TRUE(gui.act("click 1388 5599"));
    }, &asked), "Request scheduled successfully");
    EXPECT_TRUE(asked.empty()) << "a file delete asks nothing: " << asked.front();
  }
  sent = blocks();
  ASSERT_EQ(sent.size(), 3u);
  {
    const std::vector<uint8_t>& b = sent.back().block;
    EXPECT_EQ(u16(b, 446), 8);
    EXPECT_EQ(u32(b, 448), 256u);
    EXPECT_EQ(b[685], 1);
    EXPECT_EQ(u16(b, 1708), 1);
    EXPECT_TRUE(zero(b, 1632, 76)) << "a typed name has no catalog entry";
    EXPECT_EQ(u16(b, 1952), 1);
    EXPECT_EQ(u16(b, 1954), 0);
  }
  EXPECT_TRUE(road::wait_until([&] { return !fs::exists(placed); }, 120)) << log();

  // A script of the server's file area (where the agent fetches it from)
  // records its arguments in the agent's sandbox.
  const fs::path ran = sandboxed("/ran/record.txt"), script = data() / "procs" / "record.sh";
  fs::create_directories(ran.parent_path());
  fs::create_directories(script.parent_path());
  msg_test::write_file(script, "#!/bin/sh\necho \"$@\" > '" + ran.string() + "'\n");
  {
    CMExecuteFileTranWnd run(nullptr);
    run.SetCatTargets();
    run.Init();
    EXPECT_EQ(submit(run, 1389, "execute file", [&](GuiProcess& gui) {
      EXPECT_FALSE(on(gui.dump(), 1389, 4133, "enabled")) << "no name: no parameters";
      EXPECT_TRUE(gui.act("text 1389 4074 " + script.string()));
      EXPECT_TRUE(on(gui.dump(), 1389, 4133, "enabled"));
      EXPECT_TRUE(gui.act("click 1389 5599"));
      EXPECT_EQ(gui.request("click 1389 4133"), "ok");
      ASSERT_FALSE(kvxtest::wait_frame(gui, ExecuteOptionsWnd::kDialogId).isNull());
      EXPECT_TRUE(gui.act("text 1031 4065 -x 1"));
      EXPECT_TRUE(gui.act("click 1031 4001"));
      EXPECT_TRUE(gui_wait([&] { return kvxtest::shown_frame(gui.dump(), 1031) == nullptr; }, 30));
    }), "Request scheduled successfully");
  }
  sent = blocks();
  ASSERT_EQ(sent.size(), 4u);
  {
    const std::vector<uint8_t>& b = sent.back().block;
    EXPECT_EQ(u16(b, 446), 5);
    EXPECT_EQ(u32(b, 448), 512u);
    EXPECT_EQ(text_at(b, 1952, 254), "-x 1");
    EXPECT_EQ(u16(b, 2206), 1);
    EXPECT_EQ(text_at(b, 1210, 256), script.string());
    EXPECT_EQ(u16(b, 1206), script.string().size());
  }
  EXPECT_TRUE(road::wait_until([&] { return fs::exists(ran) && msg_test::read_file(ran) == "-x 1\n"; }, 120))
      << log();
  // The command line's EXECF of the same script runs it as well.
  fs::remove(ran);
  const road::Ran execf = qlon({"EXECF", script.string(), "-W", kServer, "-A", "-y 2"});
  EXPECT_EQ(execf.rc, 0) << execf.out << log();
  EXPECT_TRUE(road::wait_until([&] { return fs::exists(ran) && msg_test::read_file(ran) == "-y 2\n"; }, 120))
      << log();
  EXPECT_TRUE(road::wait_until([&] { return road::count(qlon({"LSRQ", "-A", "-L"}).out, "SUCCESSFUL") >= 5; }, 120))
      << qlon({"LSRQ", "-A", "-L"}).out;
  const road::Ran lsrq = qlon({"LSRQ"});
  EXPECT_GE(road::count(lsrq.out, kServer), 3u) << lsrq.out;
}

// The replace box and option: hidden without either right, option 2 sent,
// and a second send then leaves the target's file as it was; with both
// rights and checked, 3, and the file is replaced.
TEST_F(GuiFileDialogs, TheReplaceOptionFollowsTheRightsAndTheBox) {
  struct Case {
    const char* name;
    uint32_t rights;
    bool box, check;
    uint16_t option;
    const char* left;  // the target's file after the second send
  };
  const std::vector<Case> cases{
      {"without remote administration", RB_AUTH_RETRIEVE, false, false, 2, "first\n"},
      {"without the replace right", RB_AUTH_REMOTE_ADMIN, false, false, 2, "first\n"},
      {"both rights, checked", RB_AUTH_REMOTE_ADMIN | RB_AUTH_RETRIEVE, true, true, 3, "second\n"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = "/opt/kept/f" + std::to_string(++n) + ".txt";
    put_file(target, "first\n");
    put_file("/outbox/second.txt", "second\n");
    gi_set_rights((rights_ & ~(RB_AUTH_REMOTE_ADMIN | RB_AUTH_RETRIEVE)) | c.rights);
    SendFileTransferWnd send(nullptr);
    send.SetCatTargets();
    const size_t before = blocks().size();
    EXPECT_EQ(submit(send, 1385, c.name, [&](GuiProcess& gui) {
      EXPECT_EQ(on(gui.dump(), 1385, 5148, "visible"), c.box);
      EXPECT_TRUE(gui.act("text 1385 4074 /outbox/second.txt"));
      EXPECT_TRUE(gui.act("text 1385 5397 " + target));
      EXPECT_TRUE(gui.act("click 1385 5599"));
      if (c.check) { EXPECT_TRUE(gui.act("click 1385 5148")); }
    }), "Request scheduled successfully");
    const std::vector<gui_session::Sent> now = blocks();
    ASSERT_EQ(now.size(), before + 1);
    EXPECT_EQ(u16(now.back().block, 1954), c.option);
    // The request has run once the server's request list no longer has it
    // waiting; the file then says which option the agent followed.
    EXPECT_TRUE(road::wait_until([&] { return msg_test::read_file(sandboxed(target)) == c.left; }, 60)) << log();
    if (std::string(c.left) == "first\n") {
      std::this_thread::sleep_for(std::chrono::seconds(3));
      EXPECT_EQ(msg_test::read_file(sandboxed(target)), "first\n");
    }
  }
}

// With the local-targets-first right the send's Co&mpression... starts
// disabled and a refresh of its target list (here through Select...) keeps
// it so, as only local targets are listed; without the right it is offered
// before and after.
TEST_F(GuiFileDialogs, CompressionWaitsForRemoteTargetsUnderTheLocalTargetsFirstRight) {
  for (const bool local_first : {true, false}) {
    SCOPED_TRACE(local_first ? "local targets first" : "remote targets listed");
    gi_set_rights(local_first ? rights_ | RB_AUTH_NO_COMMS : rights_ & ~RB_AUTH_NO_COMMS);
    SendFileTransferWnd send(nullptr);
    send.SetCatTargets();
    kvxtest::show_driven(app(), send, 1385, [&](GuiProcess& gui) {
      gui.step(artifacts_, local_first ? "local-first opened" : "remote opened");
      EXPECT_EQ(on(gui.dump(), 1385, 4133, "enabled"), !local_first) << "opened";
      EXPECT_TRUE(gui.act("click 1385 5599"));
      EXPECT_TRUE(gui_wait([&] { return !control(gui.dump(), 1385, 4381)["rows"].items().empty(); }, 10));
      EXPECT_EQ(on(gui.dump(), 1385, 4133, "enabled"), !local_first) << "after the refresh";
      EXPECT_EQ(gui.request("click 1385 4382"), "ok");
    });
  }
  gi_set_rights(rights_);
}

// The options dialog as a table over a record of the test's own: the
// radio button it opens on, the combo's text and state, the clicks and
// typing, the end button, and the CCSID the caller's record holds after.
TEST_F(GuiFileDialogs, TheFileOptionsStoreTheCcsidOfTheirChoiceOnlyOnOk) {
  char page[16] = {};
  const std::string own = co_ccs_to_cpage(tws, co_get_ccsid(tws), page);
  uint16_t ccsid850 = 0;
  co_cpage_to_ccs(tws, "850", &ccsid850);
  ASSERT_NE(ccsid850, 0) << "850 is listed for the locale's country";
  uint16_t own_ccsid = 0;
  co_cpage_to_ccs(tws, own.c_str(), &own_ccsid);
  struct Case {
    const char* name;
    uint16_t start;
    bool character;  // opens with Character checked
    std::string shown;
    std::vector<std::string> steps;
    int end;  // 4001 OK or 2 Cancel
    uint16_t stored;
  };
  const std::vector<Case> cases{
      {"a fresh record: binary, 850 greyed", 0, false, "850", {}, 4001, 0},
      {"character 850", 0, false, "850", {"click 1387 4226", "key 1387 4227 ctrl+a", "text 1387 4227 850"}, 4001, ccsid850},
      {"character, then binary", 0, false, "850", {"click 1387 4226", "click 1387 4225"}, 4001, 0},
      {"the workstation's page", 0xFFFF, true, own, {}, 4001, own_ccsid},
      {"cancel after switching", 0xFFFF, true, own, {"click 1387 4225"}, 2, 0xFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fetch_store_req record{};
    record.code_page = c.start;
    FileTranOptionsWnd dialog(nullptr, &record);
    kvxtest::show_driven(app(), dialog, 1387, [&](GuiProcess& gui) {
      const Json dump = gui.step(artifacts_, c.name);
      EXPECT_EQ(control(dump, 1387, 4226)["checked"].asBool(), c.character);
      EXPECT_EQ(control(dump, 1387, 4225)["checked"].asBool(), !c.character);
      EXPECT_EQ(on(dump, 1387, 4227, "enabled"), c.character);
      EXPECT_EQ(control(dump, 1387, 4227)["text"].asString(), c.shown);
      for (const std::string& s : c.steps) EXPECT_TRUE(gui.act(s)) << s;
      EXPECT_TRUE(gui.act("click 1387 " + std::to_string(c.end)));
      kvxtest::end_dialog(gui, 1387);
    });
    EXPECT_EQ(record.code_page, c.stored);
  }
  // A page the locale's country does not list: the error, the dialog
  // stays; a listed one is then taken.
  fetch_store_req record{};
  FileTranOptionsWnd dialog(nullptr, &record);
  kvxtest::show_driven(app(), dialog, 1387, [&](GuiProcess& gui) {
    EXPECT_TRUE(gui.act("click 1387 4226"));
    EXPECT_TRUE(gui.act("key 1387 4227 ctrl+a"));
    EXPECT_TRUE(gui.act("text 1387 4227 999"));
    EXPECT_EQ(gui.request("click 1387 4001"), "ok");
    Json dump;
    ASSERT_TRUE(gui_wait([&] { return !(dump = gui.dump())["boxes"].items().empty(); }, 30));
    EXPECT_EQ(dump["boxes"][0]["text"].asString(), "The codepage entered is invalid.");
    EXPECT_TRUE(has(dump["boxes"][0]["title"].asString(), "Plan Entry"));
    gui.step(artifacts_, "unlisted code page");
    EXPECT_TRUE(gui.act("press " + std::to_string(dump["boxes"][0]["id"].asInt()) + " ok"));
    EXPECT_NE(kvxtest::shown_frame(gui.dump(), 1387), nullptr) << "the dialog stays";
    EXPECT_TRUE(gui.act("key 1387 4227 ctrl+a"));
    EXPECT_TRUE(gui.act("text 1387 4227 850"));
    EXPECT_TRUE(gui.act("click 1387 4001"));
    kvxtest::end_dialog(gui, 1387);
  });
  EXPECT_EQ(record.code_page, ccsid850);
}

// Generate Plan with Send chosen: Options opens the file options over the
// plan's send options; the code page taken with OK is the generated send
// entry's, and Cancel leaves the send's default.
TEST_F(GuiFileDialogs, GeneratePlansSendOptionsAreTheFileOptionsOfTheGeneratedSend) {
  build("PKG.P.REF.1", "pkgp");
  if (HasFatalFailure()) return;
  uint16_t ccsid850 = 0;
  co_cpage_to_ccs(tws, "850", &ccsid850);
  fetch_store_req defaults{};
  unsigned short from = 0;
  set_fetch_options(&defaults, &from);
  ASSERT_NE(defaults.code_page, ccsid850);
  dc_glob name{};
  co_dot_to_glob(ctx_, &name, "PKG.P.REF.1");
  for (const auto& [end, page] : {std::pair{4001, ccsid850}, std::pair{2, defaults.code_page}}) {
    SCOPED_TRACE(end == 4001 ? "OK" : "Cancel");
    pln_summary tmpl{}, plan{};
    uc_init_pln(ctx_, &tmpl);
    {
      GeneratePlanWnd dialog(nullptr, &name, &tmpl, &plan);
      ASSERT_EQ(dialog._constructionError(), 0);
      kvxtest::show_driven(app(), dialog, GeneratePlanWnd::kDialogId, [&](GuiProcess& gui) {
        EXPECT_TRUE(gui.act("select 1332 6028 4"));
        EXPECT_EQ(gui.request("click 1332 4133"), "ok");
        if (kvxtest::wait_frame(gui, 1387).isNull()) {
          ADD_FAILURE() << "no file options: " << kvxtest::shown_frames(gui);
          return kvxtest::end_left_open(gui, {1332});
        }
        gui.step(artifacts_, "plan send options " + std::to_string(end));
        for (const std::string& s : {std::string("click 1387 4226"), std::string("key 1387 4227 ctrl+a"),
                                     std::string("text 1387 4227 850"), "click 1387 " + std::to_string(end)})
          EXPECT_TRUE(gui.act(s)) << s;
        EXPECT_TRUE(gui_wait([&] { return kvxtest::shown_frame(gui.dump(), 1387) == nullptr; }, 30));
        // Generate: a change file without prerequisites is told so, and
        // the plan holds its entry alone.
        EXPECT_EQ(gui.request("click 1332 4001"), "ok");
        const Json box = kvxtest::wait_box(gui, "", 30);
        ASSERT_FALSE(box.isNull()) << kvxtest::shown_summary(gui.dump());
        EXPECT_EQ(box["text"].asString(), "The change file hasn't prerequisites");
        EXPECT_TRUE(gui.act("press " + std::to_string(box["id"].asInt()) + " ok"));
        EXPECT_TRUE(gui_wait([&] { return kvxtest::shown_frame(gui.dump(), 1332) == nullptr; }, 30))
            << kvxtest::shown_summary(gui.dump());
        kvxtest::end_left_open(gui, {1332});
      });
    }
    std::vector<uint16_t> sends;
    for (DC_LIST_ELEMENT* e = plan.list_block.first; e != nullptr; e = e->next)
      if (uc_entry_of(e).block.request_type == QE_TYPE_FETCH) sends.push_back(uc_entry_of(e).block.opt.fetch.code_page);
    EXPECT_EQ(sends, std::vector<uint16_t>{page});
    uc_clear_pln(ctx_, &plan);
    uc_clear_pln(ctx_, &tmpl);
  }
}

// The file-name list over eight names of the test's own: rows 1 to 7
// shown, Update and OK write them, Cancel leaves them, name 0 untouched, a
// 255-character name whole, blanks and tabs refused.
TEST_F(GuiFileDialogs, TheFileNameListWritesRowsOneToSevenOnlyOnOk) {
  char names[GI_FILE_NAMES][GI_FILE_NAME_LEN] = {};
  std::strcpy(names[0], "/main/name");
  std::strcpy(names[3], "/three");
  const std::string longest(255, 'n');
  const auto run = [&](int end, const std::vector<std::string>& steps) {
    FileNameWnd dialog(nullptr, names[0], 0);
    kvxtest::show_driven(app(), dialog, 1376, [&](GuiProcess& gui) {
      const Json dump = gui.step(artifacts_, "file names " + std::to_string(end));
      const Json rows = control(dump, 1376, 5508)["rows"];
      EXPECT_EQ(rows.items().size(), 7u);
      EXPECT_EQ(rows[0]["cells"][0].asString(), "1");
      EXPECT_EQ(rows[2]["cells"][1].asString(), "/three");
      EXPECT_EQ(control(dump, 1376, 5510)["text"].asString(), "Access Number");
      EXPECT_FALSE(on(dump, 1376, 5511, "enabled"));
      for (const std::string& s : steps) EXPECT_TRUE(gui.act(s)) << s;
      EXPECT_TRUE(gui.act("click 1376 " + std::to_string(end)));
      kvxtest::end_dialog(gui, 1376);
    });
  };
  run(2, {"click 1376 5508 0", "text 1376 5511 /cancelled", "click 1376 4040"});
  EXPECT_STREQ(names[1], "") << "Cancel writes nothing";
  run(4001, {"click 1376 5508 0", "text 1376 5511 " + longest, "click 1376 4040", "click 1376 5508 2",
             "key 1376 5511 ctrl+a", "key 1376 5511 Backspace", "click 1376 4040", "click 1376 5508 6",
             "text 1376 5511 /seven"});
  EXPECT_EQ(std::string(names[1]), longest) << "255 characters whole";
  EXPECT_STREQ(names[3], "") << "an emptied row";
  EXPECT_STREQ(names[7], "") << "a row typed but not updated";
  EXPECT_STREQ(names[0], "/main/name") << "name 0 is the caller's";
  // A blank and a tab cannot be typed.
  FileNameWnd dialog(nullptr, names[0], 0);
  kvxtest::show_driven(app(), dialog, 1376, [&](GuiProcess& gui) {
    EXPECT_TRUE(gui.act("click 1376 5508 4"));
    EXPECT_TRUE(gui.act("text 1376 5511 a b\tc"));
    EXPECT_EQ(control(gui.dump(), 1376, 5511)["text"].asString(), "abc");
    EXPECT_TRUE(gui.act("click 1376 2"));
    kvxtest::end_dialog(gui, 1376);
  });
}

// &More...'s names travel in slots 1 to 7 of the send's options; slot 0
// is the destination field's, or the qualified source when it is empty.
TEST_F(GuiFileDialogs, TheSendCarriesMoreNamesAndItsDestinationInSlotZero) {
  put_file("/outbox/more.txt", "more\n");
  for (const bool typed : {true, false}) {
    SCOPED_TRACE(typed ? "destination typed" : "destination empty");
    SendFileTransferWnd send(nullptr);
    send.SetCatTargets();
    EXPECT_EQ(submit(send, 1385, typed ? "more names" : "no destination", [&](GuiProcess& gui) {
      EXPECT_TRUE(gui.act("text 1385 4074 /outbox/more.txt"));
      if (typed) { EXPECT_TRUE(gui.act("text 1385 5397 /opt/more/dest.txt")); }
      EXPECT_TRUE(gui.act("click 1385 5599"));
      EXPECT_EQ(gui.request("click 1385 5399"), "ok");
      ASSERT_FALSE(kvxtest::wait_frame(gui, 1376).isNull());
      for (const std::string& s : {"click 1376 5508 1", "text 1376 5511 /opt/more/two", "click 1376 4040",
                                   "click 1376 4001"})
        EXPECT_TRUE(gui.act(s)) << s;
      EXPECT_TRUE(gui_wait([&] { return kvxtest::shown_frame(gui.dump(), 1376) == nullptr; }, 30));
    }), "Request scheduled successfully");
    const std::vector<uint8_t> b = blocks().back().block;
    const size_t names = 1952 + 424;
    EXPECT_EQ(text_at(b, names, 256), typed ? "/opt/more/dest.txt" : text_at(b, 1210, 256));
    EXPECT_TRUE(zero(b, names + 256, 256));
    EXPECT_EQ(text_at(b, names + 2 * 256, 256), "/opt/more/two");
  }
}

// The execute dialog: parameters go with the request only while the name
// they were given for is still the request's; Init failing is the
// dialog's construction failure; a user of his own target only gets 1331,
// without target controls.
TEST_F(GuiFileDialogs, TheExecuteParametersFollowTheirNameAndInitFailingStopsTheDialog) {
  put_file("/bin/a.sh", "#!/bin/sh\n");
  put_file("/bin/b.sh", "#!/bin/sh\n");
  for (const bool renamed : {false, true}) {
    SCOPED_TRACE(renamed ? "the name changed after the parameters" : "the name kept");
    CMExecuteFileTranWnd run(nullptr);
    run.SetCatTargets();
    run.Init();
    // No such file on the server: the request is refused, and the block is
    // what is looked at.
    submit(run, 1389, renamed ? "renamed" : "kept", [&](GuiProcess& gui) {
      EXPECT_TRUE(gui.act("text 1389 4074 /bin/a.sh"));
      EXPECT_TRUE(gui.act("click 1389 5599"));
      EXPECT_EQ(gui.request("click 1389 4133"), "ok");
      ASSERT_FALSE(kvxtest::wait_frame(gui, 1031).isNull());
      EXPECT_TRUE(gui.act("text 1031 4065 -v"));
      EXPECT_TRUE(gui.act("click 1031 4001"));
      EXPECT_TRUE(gui_wait([&] { return kvxtest::shown_frame(gui.dump(), 1031) == nullptr; }, 30));
      if (renamed) {
        EXPECT_TRUE(gui.act("key 1389 4074 ctrl+a"));
        EXPECT_TRUE(gui.act("text 1389 4074 /bin/b.sh"));
      }
    }, nullptr, {}, false);
    const std::vector<uint8_t> b = blocks().back().block;
    EXPECT_EQ(text_at(b, 1952, 254), renamed ? "" : "-v");
  }
  {
    NoMemoryExecute run(nullptr);
    run.SetCatTargets();
    std::vector<std::string> texts = kvxtest::boxes_of(app(), [&] { run.Init(); }, "Execute parameters");
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], "Unable to allocate memory for Execute parameters");
    EXPECT_NE(run._constructionError(), 0);
  }
  gi_set_rights(rights_ | RB_AUTH_OWN_TARGET);
  CMExecuteFileTranWnd own(nullptr);
  own.SetCatTargets();
  own.Init();
  EXPECT_EQ(own._dialogId(), CMExecuteFileTranWnd::kAlternateId);
  kvxtest::show_driven(app(), own, 1331, [&](GuiProcess& gui) {
    const Json dump = gui.step(artifacts_, "execute without targets");
    EXPECT_FALSE(on(dump, 1331, 4381, "visible"));
    EXPECT_FALSE(on(dump, 1331, 5599, "visible"));
    EXPECT_TRUE(gui.act("click 1331 4382"));
  });
}

// A send source this side cannot qualify: "File Transfer" / "File Not
// Found" and nothing sent. A retrieve destination it cannot qualify goes
// as typed.
TEST_F(GuiFileDialogs, AnUnqualifiableSendSourceSendsNothingWhileARetrieveDestinationGoesAsTyped) {
  const std::string bad = "/" + std::string(250, 'd') + "/" + std::string(250, 'e');
  {
    SendFileTransferWnd send(nullptr);
    send.SetCatTargets();
    std::vector<std::string> asked;
    EXPECT_EQ(submit(send, 1385, "unqualifiable source", [&](GuiProcess& gui) {
      EXPECT_TRUE(gui.act("text 1385 4074 nowhere/" + std::string(250, 'x')));
      EXPECT_TRUE(gui.act("click 1385 5599"));
    }, &asked), "");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], "File Not Found");
    EXPECT_TRUE(blocks().empty());
  }
  RetrFileTransferWnd retrieve(nullptr);
  retrieve.SetCatTargets();
  const std::string typed = "rel/" + std::string(250, 'y');
  submit(retrieve, 1386, "unqualifiable destination", [&](GuiProcess& gui) {
    EXPECT_TRUE(gui.act("text 1386 4074 /opt/none.txt"));
    EXPECT_TRUE(gui.act("text 1386 5397 " + typed));
    EXPECT_TRUE(gui.act("click 1386 5599"));
  });
  ASSERT_EQ(blocks().size(), 1u);
  EXPECT_EQ(text_at(blocks().back().block, 1952 + 424, 256), typed.substr(0, 255));
}

// A send scheduled a year ahead keeps the base's time bit beside its own
// flag, and the request waits.
TEST_F(GuiFileDialogs, AScheduledSendKeepsItsTimeBitAndWaits) {
  put_file("/outbox/later.txt", "later\n");
  SendFileTransferWnd send(nullptr);
  send.SetCatTargets();
  EXPECT_EQ(submit(send, 1385, "scheduled send", [&](GuiProcess& gui) {
    EXPECT_TRUE(gui.act("text 1385 4074 /outbox/later.txt"));
    EXPECT_TRUE(gui.act("text 1385 5397 /opt/later.txt"));
    EXPECT_TRUE(gui.act("click 1385 5599"));
    EXPECT_EQ(gui.request("click 1385 4250"), "ok");
    const Json shown = kvxtest::wait_frame(gui, 1381);
    ASSERT_FALSE(shown.isNull()) << kvxtest::shown_frames(gui);
    EXPECT_TRUE(gui.act("click 1381 5365"));
    ASSERT_FALSE(kvxtest::wait_frame(gui, 1035).isNull());
    for (const std::string& act : kvxtest::a_year_on(1035)) EXPECT_TRUE(gui.act(act)) << act;
    EXPECT_TRUE(gui_wait([&] { return kvxtest::shown_frame(gui.dump(), 1035) == nullptr; }, 30));
    EXPECT_TRUE(gui.act("click 1381 4001"));
    EXPECT_TRUE(gui_wait([&] { return kvxtest::shown_frame(gui.dump(), 1381) == nullptr; }, 30));
  }), "Request scheduled successfully");
  const std::vector<uint8_t> b = blocks().back().block;
  EXPECT_EQ(u32(b, 448), 64u | GI_SR_TIME_GIVEN);
  std::this_thread::sleep_for(std::chrono::seconds(5));
  EXPECT_FALSE(fs::exists(sandboxed("/opt/later.txt"))) << "the send waits for its time";
  const road::Ran lsrq = qlon({"LSRQ"});
  EXPECT_TRUE(has(lsrq.out, "WAITING") || has(lsrq.out, "SCHEDULED")) << lsrq.out;
}

// Change-management delete of two catalogued change files installed on
// the server's own target and stored there: a question per file, No for
// the first: one request, which deletes only the second's stored copy.
// An own-target user gets dialog 1205.
TEST_F(GuiFileDialogs, ChangeManagementDeleteAsksPerFileAndSendsOnlyTheConfirmed) {
  const std::vector<std::string> cfs{"PKG.D.REF.1", "PKG.E.REF.1"}, locals{"pkgd", "pkge"};
  const auto lscm = [&](const std::string& cf) { return qlon({"LSCM", cf, "-W", kServer, "-L"}).out; };
  // Each change file also stored on the agent's drive under its local
  // name, as a send leaves it there: what the delete removes.
  std::vector<fs::path> stored;
  for (size_t i = 0; i < cfs.size(); ++i) {
    build(cfs[i], locals[i]);
    if (HasFatalFailure()) return;
    stored.push_back(sandbox() / repos().relative_path() / locals[i]);
    fs::create_directories(stored.back().parent_path());
    fs::copy_file(repos() / locals[i], stored.back());
    ASSERT_EQ(qlon({"INST", cfs[i], "-W", kServer}).rc, 0) << log();
    ASSERT_TRUE(road::wait_until([&] { return has(lscm(cfs[i]), "INSTALLED"); }, 120)) << lscm(cfs[i]) << log();
  }
  catalog_.names = cfs;
  const size_t before = blocks().size();
  {
    CMDeleteWnd dialog(nullptr);
    dialog.SetCatFiles(&catalog_);
    dialog.SetCatTargets();
    std::vector<std::string> asked;
    EXPECT_EQ(submit(dialog, 1204, "change-management delete", [&](GuiProcess& gui) {
      EXPECT_TRUE(gui.act("click 1204 5599"));
    }, &asked, {"no", "yes"}), "") << "a withheld block: no results list";
    ASSERT_EQ(asked.size(), 2u);
    for (const std::string& a : asked) EXPECT_EQ(a, "Do you confirm the Delete operations?");
  }
  const std::vector<gui_session::Sent> now = blocks();
  ASSERT_EQ(now.size(), before + 1);
  const std::vector<uint8_t>& b = now.back().block;
  EXPECT_EQ(u16(b, 446), 8);
  EXPECT_EQ(b[685], 1);
  EXPECT_TRUE(zero(b, 1554, 76));
  EXPECT_EQ(u16(b, 1630), 4);
  EXPECT_EQ(u16(b, 1708), 1);
  EXPECT_EQ(u16(b, 1952), 1);
  EXPECT_EQ(u16(b, 1954), 0);
  // The second change file's stored copy is deleted on the agent and the
  // server records the delete; the first is not asked for and keeps its
  // copy. A delete removes the stored change file only: both stay
  // installed in the server's change-management status.
  EXPECT_TRUE(road::wait_until([&] { return has(log(), "KVXSH052I: " + cfs[1] + " was deleted on target"); }, 120))
      << log();
  EXPECT_FALSE(fs::exists(stored[1]));
  EXPECT_FALSE(has(log(), "Delete request for " + cfs[0])) << log();
  EXPECT_TRUE(fs::exists(stored[0]));
  for (const std::string& cf : cfs) EXPECT_TRUE(has(lscm(cf), "Status: INSTALLED")) << lscm(cf);

  gi_set_rights(rights_ | RB_AUTH_OWN_TARGET);
  CMDeleteWnd own(nullptr);
  own.SetCatFiles(&catalog_);
  own.SetCatTargets();
  EXPECT_EQ(own._dialogId(), CMDeleteWnd::kOwnTargetDialogId);
  kvxtest::show_driven(app(), own, 1205, [&](GuiProcess& gui) {
    const Json dump = gui.step(artifacts_, "change-management delete of an own-target user");
    EXPECT_FALSE(on(dump, 1205, 4381, "visible"));
    EXPECT_FALSE(on(dump, 1205, 5599, "visible"));
    EXPECT_FALSE(on(dump, 1205, 4023, "visible"));
    EXPECT_TRUE(gui.act("click 1205 4382"));
  });
}

// A change file sent to the server's own target and not installed: LSCM
// shows it distributed. The change-management delete removes its stored
// copy there, and LSCM then keeps no status of it.
TEST_F(GuiFileDialogs, ChangeManagementDeleteOfASentChangeFileLeavesNoStatus) {
  constexpr const char* kCf = "PKG.S.REF.1";
  build(kCf, "pkgs");
  if (HasFatalFailure()) return;
  const auto lscm = [&] { return qlon({"LSCM", kCf, "-W", kServer, "-L"}).out; };
  ASSERT_EQ(qlon({"SEND", kCf, kServer}).rc, 0) << log();
  const fs::path stored = sandbox() / repos().relative_path() / "pkgs";
  ASSERT_TRUE(road::wait_until([&] { return has(lscm(), "DISTRIBUTED") && fs::exists(stored); }, 120))
      << lscm() << log();
  catalog_.names = {kCf};
  CMDeleteWnd dialog(nullptr);
  dialog.SetCatFiles(&catalog_);
  dialog.SetCatTargets();
  std::vector<std::string> asked;
  EXPECT_EQ(submit(dialog, 1204, "delete a sent change file",
                   [&](GuiProcess& gui) { EXPECT_TRUE(gui.act("click 1204 5599")); }, &asked, {"yes"}),
            "Request scheduled successfully");
  EXPECT_EQ(asked.size(), 1u);
  EXPECT_TRUE(road::wait_until([&] { return has(log(), std::string("KVXSH052I: ") + kCf + " was deleted on target"); },
                               120))
      << log();
  EXPECT_FALSE(fs::exists(stored));
  EXPECT_TRUE(road::wait_until([&] { return has(lscm(), "No change-management status record matches."); }, 60))
      << lscm();
}

// The low-rights user's send, retrieve and delete blocks, as the dialogs
// send them, are refused by the server.
TEST_F(GuiFileDialogs, TheLowRightsUsersFileBlocksAreRefused) {
  put_file("/outbox/low.txt", "low\n");
  SendFileTransferWnd send(nullptr);
  send.SetCatTargets();
  submit(send, 1385, "a send to copy", [&](GuiProcess& gui) {
    EXPECT_TRUE(gui.act("text 1385 4074 /outbox/low.txt"));
    EXPECT_TRUE(gui.act("click 1385 5599"));
  });
  RetrFileTransferWnd retrieve(nullptr);
  retrieve.SetCatTargets();
  submit(retrieve, 1386, "a retrieve to copy", [&](GuiProcess& gui) {
    EXPECT_TRUE(gui.act("text 1386 4074 /opt/low.txt"));
    EXPECT_TRUE(gui.act("click 1386 5599"));
  });
  CMDeleteFileTranWnd remove(nullptr);
  remove.SetCatTargets();
  submit(remove, 1388, "a delete to copy", [&](GuiProcess& gui) {
    EXPECT_TRUE(gui.act("text 1388 4074 /opt/low.txt"));
    EXPECT_TRUE(gui.act("click 1388 5599"));
  });
  const std::vector<gui_session::Sent> made = blocks();
  ASSERT_EQ(made.size(), 3u);
  // The requests listed, by their identifiers: the three made above run
  // on meanwhile, so their statuses may change.
  const auto requests = [&] {
    std::vector<std::string> ids;
    std::istringstream in(qlon({"LSRQ"}).out);
    for (std::string line; std::getline(in, line);)
      if (line.rfind("Request identifier", 0) == 0) ids.push_back(line);
    return ids;
  };
  const std::vector<std::string> before = requests();
  EXPECT_EQ(before.size(), 3u);
  rbapi_stop_api();
  logon(names_.low_user, names_.low_password);
  if (HasFatalFailure()) return;
  for (const gui_session::Sent& s : made) {
    std::vector<uint8_t> b = s.block;
    std::memcpy(b.data() + 8, tws->session_handle, sizeof tws->session_handle);
    EXPECT_NE(gui_rbapi(b.data(), nullptr, 0), 0) << "flags " << u32(b, 448);
  }
  EXPECT_EQ(requests(), before) << "no request was made";
}

// Catalog > Data file... over DATA.SET.1 placed in the server's
// repository: no file name, character data in code page 850, key DAK2 and
// a second local name through More...; Selected > Send... of it stores it
// on the server's own agent. The dialog's 'AC' block sent again under a
// new name: taken with a key the session holds, refused with one it lacks
// and for the low-rights user, whose names are then not catalogued.
TEST_F(GuiFileDialogs, ADataFileFromItsDialogReachesTheAgentAndItsBlockNeedsTheKeyAndTheRight) {
  ASSERT_EQ(rb_blocks::put_key_tables(ctx_), 0);
  // The user holds keys 2 and 5 (bits 1 and 4) from a new logon on.
  USER_DEFINITION u{};
  const char* user = names_.user;
  ASSERT_EQ(db_get(ctx_, DB_USR, 1, &user, &u, sizeof u), 0);
  u.dak = 0x12;
  ASSERT_EQ(db_put(ctx_, DB_USR, 1, &user, &u, sizeof u), DBE_REPLACED);
  rbapi_stop_api();
  logon();
  if (HasFatalFailure()) return;
  // The user the key list reads, as the GUI's logon keeps it.
  std::strcpy(tws->shared_area->logon_user, names_.user);
  // Character data as this installation's machine type (WINDOWS_NT)
  // writes text: lines end with CR LF.
  const std::string text = "the data set\r\nits second line\r\n";
  msg_test::write_file(repos() / "DATA.SET.1", text);
  DataFileCaller caller;
  {
    PrepDatafileWnd dialog(&caller, nullptr, PrepDatafileWnd::kTitleNew, 0);
    kvxtest::show_driven(app(), dialog, 202, [&](GuiProcess& gui) {
      EXPECT_TRUE(gui.act("text 202 4222 DATA.SET.1"));
      const std::vector<std::string> pages = control(gui.dump(), 202, 4227)["items"].strings();
      const auto page850 = std::find(pages.begin(), pages.end(), "850");
      EXPECT_NE(page850, pages.end());
      EXPECT_TRUE(gui.act("select 202 4227 " + std::to_string(page850 - pages.begin())));
      EXPECT_TRUE(gui.act("select 202 5522 1"));
      EXPECT_EQ(gui.request("click 202 5399"), "ok");
      EXPECT_FALSE(kvxtest::wait_frame(gui, 1376).isNull()) << kvxtest::shown_frames(gui);
      for (const char* s : {"click 1376 5508 0", "text 1376 5511 /opt/data/second", "click 1376 4040",
                                   "click 1376 4001"})
        EXPECT_TRUE(gui.act(s)) << s;
      EXPECT_TRUE(gui_wait([&] { return kvxtest::shown_frame(gui.dump(), 1376) == nullptr; }, 30));
      gui.step(artifacts_, "data file");
      EXPECT_TRUE(gui.act("click 202 4001"));
      kvxtest::end_dialog(gui, 202);
      kvxtest::end_left_open(gui, {202, 1376});
    });
  }
  EXPECT_EQ(caller.redisplayed, 1) << "the catalog is shown again";
  const road::Ran listed = qlon({"LS", "DATA.SET.1", "-X"});
  ASSERT_EQ(listed.rc, 0) << listed.out << log();
  EXPECT_TRUE(has(listed.out, "$(REPOSITORY)\\DATA.SET.1")) << listed.out;
  EXPECT_TRUE(has(listed.out, "DAK2")) << listed.out;
  cat_entry stored{};
  co_dot_to_glob(ctx_, &stored.glob, "DATA.SET.1");
  void* at = &stored.glob;
  ASSERT_EQ(db_get(ctx_, DB_CAT, 1, &at, &stored, sizeof stored), 0);
  EXPECT_STREQ(stored.local_names[1], "/opt/data/second") << "More...'s name 1";

  catalog_.names = {"DATA.SET.1"};
  {
    SelectedSendWnd send(nullptr);
    send.SetCatFiles(&catalog_);
    send.SetCatTargets();
    EXPECT_EQ(submit(send, SelectedSendWnd::kDialogId, "send the data file",
                     [&](GuiProcess& gui) { EXPECT_TRUE(gui.act("click 215 5599")); }),
              "Request scheduled successfully");
  }
  const fs::path placed = sandbox() / repos().relative_path() / "DATA.SET.1";
  EXPECT_TRUE(road::wait_until([&] { return has(log(), "KVXSH049I: DATA.SET.1 was stored on target"); }, 120))
      << log();
  EXPECT_EQ(msg_test::read_file(placed), text);
  EXPECT_TRUE(road::wait_until([&] { return has(qlon({"LSRQ", "-A", "-L"}).out, "SUCCESSFUL"); }, 120))
      << qlon({"LSRQ", "-A", "-L"}).out;

  const std::vector<gui_session::Sent> added = gui_session::of_code(gui_session::exchanges(record()), "AC");
  ASSERT_EQ(added.size(), 1u);
  // The block under `name` (its entry follows the block's head) guarded
  // by `dak`, in this session.
  const auto again = [&](const std::string& name, uint32_t dak) {
    std::vector<uint8_t> b = added[0].block;
    constexpr size_t kEntry = 32;
    cat_entry e{};
    std::memcpy(&e, &b[kEntry], sizeof e);
    co_dot_to_glob(ctx_, &e.glob, name.c_str());
    std::snprintf(e.local_names[0], sizeof e.local_names[0], "$(REPOSITORY)\\%s", name.c_str());
    e.dak_mask = dak;
    std::memcpy(&b[kEntry], &e, sizeof e);
    std::memcpy(b.data() + 8, tws->session_handle, sizeof tws->session_handle);
    return gui_rbapi(b.data(), nullptr, 0);
  };
  EXPECT_EQ(again("DATA.SET.2", 0x10), 0) << "a key the session holds";
  EXPECT_EQ(again("DATA.SET.3", 0x4), RB_RC_NO_DAK) << "a key the session lacks";
  rbapi_stop_api();
  logon(names_.low_user, names_.low_password);
  if (HasFatalFailure()) return;
  EXPECT_NE(again("DATA.SET.4", 0), 0) << "the low-rights user";
  const road::Ran after = qlon({"LS", "DATA.SET.*"});
  EXPECT_TRUE(has(after.out, "DATA.SET.2")) << after.out;
  for (const char* refused : {"DATA.SET.3", "DATA.SET.4"}) EXPECT_FALSE(has(after.out, refused)) << after.out;
}

// The fixture with the server's API trace of whole blocks, every session
// of a user interface or the command line traced from its start on.
class GuiFileBlocks : public GuiFileDialogs {
 protected:
  GuiFileBlocks() {
    more_config_ = api_trace::kConfig;
    ::setenv("kvxapi_len", api_trace::kWholeBlocks, 1);
  }
  ~GuiFileBlocks() override { ::unsetenv("kvxapi_len"); }
  void SetUp() override {
    GuiFileDialogs::SetUp();
    if (HasFatalFailure()) return;
    rb_blocks::Bytes trace = api_trace::trace_block(session(), kServer, RB_CLIENT_UI);
    ASSERT_EQ(gui_rbapi(trace.data(), nullptr, 0), 0) << log();
    logon();
  }
  // The 'SR' blocks the server received from record `from` of its trace on.
  std::vector<rb_blocks::Bytes> requests(size_t from) const {
    return api_trace::of(trace(), from, "RB_SCHED_REQUEST", true);
  }
  std::vector<api_trace::Dumped> trace() const { return api_trace::dumped(msg_test::read_file(data() / "kvxapi")); }
};

// Send File's block and qlon SENDF's for the same file, destination name
// and target, as the server received them: the same bytes in the fields
// both fill (the request's type and flags, the change-file field, slot A,
// slot B with its kind, the workstation, the file's name, name 0 and the
// target list); only slot A's kind differs.
TEST_F(GuiFileBlocks, TheSendBlockHoldsTheCommandLinesBytesForTheSameFileAndTarget) {
  put_file("/outbox/same.txt", "the same\n");
  size_t from = trace().size();
  SendFileTransferWnd send(nullptr);
  send.SetCatTargets();
  EXPECT_EQ(submit(send, 1385, "send as the command line", [&](GuiProcess& gui) {
    EXPECT_TRUE(gui.act("text 1385 4074 /outbox/same.txt"));
    EXPECT_TRUE(gui.act("text 1385 5397 /opt/same/one.txt"));
    EXPECT_TRUE(gui.act("click 1385 5599"));
  }), "Request scheduled successfully");
  const std::vector<rb_blocks::Bytes> gui = requests(from);
  from = trace().size();
  const road::Ran sendf = qlon({"SENDF", "/outbox/same.txt", kServer, "-Y0", "/opt/same/one.txt"});
  EXPECT_EQ(sendf.rc, 0) << sendf.out << log();
  const std::vector<rb_blocks::Bytes> cli = requests(from);
  ASSERT_EQ(gui.size(), 1u) << log();
  ASSERT_EQ(cli.size(), 1u) << sendf.out << log();
  constexpr size_t kNames = 1952 + 424, kName = 256;
  const std::vector<std::pair<size_t, size_t>> fields{
      {446, 448},   {448, 452},   {516, 580},          {1466, 1542}, {1554, 1632},
      {1822, 1886}, {1206, 1208}, {1210, 1210 + kName}, {kNames, kNames + kName},
      {RB_SR_LIST, RB_SR_NAMES + RB_SR_NAME_LEN + 2}};
  for (const auto& [at, to] : fields) {
    ASSERT_GE(gui[0].size(), to);
    ASSERT_GE(cli[0].size(), to);
    const auto differs = std::mismatch(&gui[0][at], &gui[0][to], &cli[0][at]);
    EXPECT_EQ(differs.first, &gui[0][to]) << "bytes " << at << " to " << to << " first differ at "
                                          << differs.first - &gui[0][0] << ": " << int{*differs.first} << " against "
                                          << int{*differs.second};
  }
  // Slot A holds slot B's empty name in both; the dialog marks it kind 1
  // (a name), the command line kind 4 (none), and the server takes both.
  EXPECT_EQ(u16(gui[0], 1542), 1);
  EXPECT_EQ(u16(cli[0], 1542), 4);
  // The file reaches the agent.
  const fs::path placed = sandboxed("/opt/same/one.txt");
  EXPECT_TRUE(road::wait_until([&] { return fs::exists(placed) && msg_test::read_file(placed) == "the same\n"; }, 120))
      << log();
}

// kvxtgiexec --nm 6895: after the logon the process shows only "Send
// File", and ends with it; its file options have their own help.
class GuiFileCalls : public road_server::RoadServer {
 protected:
  GuiFileCalls() : RoadServer({kServer, "GFRNET", "GFRALL", "GFRADM", "gfr-pw-1", "GFRNONE", "GFRLOW", "gfr-low-1"}) {}
  void SetUp() override {
    RoadServer::SetUp();
    if (HasFatalFailure()) return;
    kvxtest::gui_environment();
    kvxtest::install_gui_help(data());
    artifacts_ = kvxtest::current_gui_artifacts();
    ASSERT_EQ(qlon({"SVR"}).rc, 0) << log();
    start_server_and_agent();
  }
  void TearDown() override {
    gui_.end();
    exec_.stop();
    RoadServer::TearDown();
  }
  std::string artifacts_;
  road::Program exec_;
  GuiProcess gui_;
};

TEST_F(GuiFileCalls, TheSendFileCallShowsOnlyItsDialogAndEndsWithIt) {
  ASSERT_EQ(exec_.start(road::bin() + "/kvxtgiexec", {"--nm", std::string("6895:") + kServer}), 0);
  std::string error;
  ASSERT_TRUE(kvxtest::gui_start_call(gui_, ctx_, exec_.pid(), "CAT", error)) << error;
  ASSERT_TRUE(kvxtest::gui_logon(gui_, "", "")) << kvxtest::shown_frames(gui_);
  const Json shown = kvxtest::wait_frame(gui_, 1385);
  ASSERT_FALSE(shown.isNull()) << kvxtest::shown_frames(gui_) << log();
  const Json dump = gui_.step(artifacts_, "send-file-call");
  EXPECT_TRUE(has(shown["title"].asString(), "Send File"));
  for (const Json& w : dump["windows"].items())
    if (w["visible"].asBool()) { EXPECT_EQ(w["id"].asInt(), 1385) << kvxtest::shown_summary(dump); }
  // Option... opens the file options, whose Help shows a panel of its own
  // (the object attributes dialog, also "File Options", has 3054).
  EXPECT_EQ(gui_.request("click 1385 5300"), "ok");
  ASSERT_FALSE(kvxtest::wait_frame(gui_, 1387).isNull()) << kvxtest::shown_frames(gui_);
  EXPECT_TRUE(gui_.act("click 1387 4008"));
  EXPECT_TRUE(gui_wait([&] { return gui_.dump()["help"].asInt() == 7665; }, 30)) << gui_.dump()["help"].asInt();
  gui_.step(artifacts_, "file options help");
  const Json helped = gui_.dump();
  for (const Json& w : helped["windows"].items())
    if (w["visible"].asBool() && w["id"].asInt() != 1385 && w["id"].asInt() != 1387) {
      EXPECT_TRUE(gui_.act("close " + std::to_string(w["id"].asInt())));
    }
  EXPECT_TRUE(gui_.act("click 1387 2"));
  EXPECT_TRUE(gui_wait([&] { return kvxtest::shown_frame(gui_.dump(), 1387) == nullptr; }, 30));
  EXPECT_EQ(gui_.request("click 1385 4382"), "ok");
  int code = -1;
  EXPECT_EQ(gui_.wait(30000, code), 0) << "the process did not end";
  EXPECT_EQ(code, 0);
}

// The catalog window's menus open the file dialogs through the master
// control: Distribution > Send file... its dialog, Selected > Delete... the
// change-management delete over the chosen change file; after Close the
// catalog list is read again.
TEST_F(GuiFileCalls, TheCatalogsMenusOpenTheFileDialogsAndTheDeleteRefreshesTheList) {
  build("PKG.F.REF.1", "pkgf");
  if (HasFatalFailure()) return;
  fs::create_directories(dir() / "records");
  ASSERT_EQ(exec_.start(road::bin() + "/kvxtgiexec", {"--record", (dir() / "records").string()}), 0);
  std::string error;
  ASSERT_TRUE(kvxtest::gui_start_logged_on(gui_, {"CAT"}, "", "", "Catalog", error)) << error << log();
  const auto catalog_rows = [&] {
    return kvxtest::wait_frame(gui_, kvxtest::kTopFrame, "Catalog")["controls"].withId(4000)["rows"].items().size();
  };
  ASSERT_TRUE(gui_wait([&] { return catalog_rows() == 1; }, 30)) << log();
  EXPECT_TRUE(gui_.act("menu 1000 6895"));
  ASSERT_FALSE(kvxtest::wait_frame(gui_, 1385, "Send File").isNull()) << kvxtest::shown_frames(gui_);
  gui_.step(artifacts_, "send file from the catalog");
  EXPECT_TRUE(gui_.act("click 1385 4382"));
  EXPECT_TRUE(gui_wait([&] { return kvxtest::shown_frame(gui_.dump(), 1385) == nullptr; }, 30));
  // A second change file catalogued meanwhile: the list shows it only
  // once it is read again.
  build("PKG.G.REF.1", "pkgg");
  if (HasFatalFailure()) return;
  EXPECT_TRUE(gui_.act("click 1000 4000 0"));
  EXPECT_TRUE(gui_.act("menu 1000 6221"));
  const Json shown = kvxtest::wait_frame(gui_, 1204, "Delete Files");
  ASSERT_FALSE(shown.isNull()) << kvxtest::shown_frames(gui_);
  const Json dump = gui_.step(artifacts_, "change-management delete from the catalog");
  EXPECT_EQ(control(dump, 1204, 4249)["lines"].strings(), std::vector<std::string>{"PKG.F.REF.1"});
  EXPECT_EQ(catalog_rows(), 1u);
  EXPECT_TRUE(gui_.act("click 1204 4382"));
  EXPECT_TRUE(gui_wait([&] { return catalog_rows() == 2; }, 30)) << "Close reads the catalog again";
}

}  // namespace

// The processes of the administration GUI program qlongui against a real
// server: the request executor kvxtgiexec carries their blocks, the test
// drives their windows through the UI test port (the kit's window logon)
// and reads the run's shared area, the message log and the command line.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "mora/co/cfg.h"
#include "mora/co/croca.h"
#include "mora/co/glob.h"
#include "mora/co/memory.h"
#include "mora/co/sema4.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/kvxdb.h"
#include "mora/rb/rb_catalog.h"
#include "mora/rb/rb_lists.h"
#include "platform/liveness.h"
#include "platform/process.h"
#include "tests/road.h"
#include "tests/support/gui_help.h"
#include "tests/support/gui_logon.h"
#include "tests/support/gui_session.h"
#include "tests/support/rb_blocks.h"
#include "tests/support/road_server.h"
#include "ui/framework/gi_area.h"
#include "platform/test_install.h"

namespace fs = std::filesystem;
using kvxtest::GuiProcess;
using kvxtest::Json;
using kvxtest::gui_wait;
using rb_blocks::Bytes;
namespace bytes = co::bytes;

namespace {

constexpr const char* kServer = "STASRV";
constexpr const char* kAdmin = "STAADM";
constexpr const char* kAdminPwd = "sta-pw-1";  // the logon window takes 8 characters
constexpr const char* kLow = "STALOW";
constexpr const char* kLowPwd = "low-pw-1";
constexpr const char* kTargetsTitle = "Targets";
constexpr const char* kRequestsTitle = "Requests";
constexpr int kKindTargets = 2, kKindCatalog = 4, kKindRequests = 5;

// A NUL-separated file of /proc as its words.
std::vector<std::string> proc_words(pid_t pid, const char* what) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + what, std::ios::binary);
  std::vector<std::string> words;
  for (std::string w; std::getline(in, w, '\0');) words.push_back(w);
  return words;
}

// The question box of the process, once it is up: its dump entry.

class GuiStart : public road_server::RoadServer {
 protected:
  GuiStart() : RoadServer({kServer, "STANET", "STAALL", kAdmin, kAdminPwd, "STANONE", kLow, kLowPwd}) {}

  void SetUp() override {
    RoadServer::SetUp();
    if (HasFatalFailure()) return;
    kvxtest::gui_environment();
    fs::create_directories(data() / "uicfg");
    kvxtest::install_gui_help(data());
  }
  void TearDown() override {
    for (pid_t pid : followed_) ::kill(pid, SIGKILL);
    exec_.stop();
    RoadServer::TearDown();
  }
  void start_executor(const std::vector<std::string>& controls = {}) {
    ASSERT_EQ(exec_.start(road::bin() + "/kvxtgiexec", controls), 0);
  }

  // Takes the only request slot of the run of first process `pid`, waiting at most `ms`.
  void take_slot(pid_t pid, int32_t ms) {
    rbapi_access access{};
    char name[11];
    gi_area_name(static_cast<uint32_t>(pid), name);
    ASSERT_EQ(gi_rb_cf_init(ctx_, &access, name), 0);
    ASSERT_EQ(co_req_sema4(ctx_, access.free_sem, ms), 0);
  }
  // The shared area a first process `pid` made.
  gi_shared_area* area_of(pid_t pid) { return kvxtest::gui_area_of(ctx_, pid); }
  // A run's area made by the test, as a first process leaves it.
  gi_shared_area* make_area(uint32_t pid, uint16_t size = GI_AREA_SIZE) {
    gi_area_name(pid, area_name_);
    auto* area = static_cast<gi_shared_area*>(co_malloc(ctx_, GI_AREA_SIZE, CO_SHRMEM, area_name_));
    area->area_size = size;
    area->n_processes = 1;
    area->front_window = 8;
    return area;
  }
  // Follows the window process `pid` through its port; ended at the end.
  void follow(GuiProcess& gui, pid_t pid) {
    followed_.push_back(pid);
    std::string error;
    ASSERT_TRUE(gui.attach(pid, error)) << error;
  }
  fs::path records() const { return dir() / "records"; }
  // The blocks the run's first process `pid` sent (an executor started
  // with "--record" records()).
  std::vector<gui_session::Sent> sent(pid_t pid) const { return gui_session::sent_by(records(), pid); }
  // The run's keep-alives: reads of one byte of the base record (database 0).
  std::vector<gui_session::Sent> keep_alives(pid_t pid) const {
    std::vector<gui_session::Sent> out;
    for (const auto& s : gui_session::of_code(sent(pid), "QE"))
      if (bytes::load16le(s.block.data() + RB_QE_REC_TYPE) == 0 && bytes::load16le(s.block.data() + RB_QE_REC_SIZE) == 1)
        out.push_back(s);
    return out;
  }
  // Idle runs at a two-hundredth of their 250 ms: the 3,601 runs between
  // keep-alives take seconds.
  void quick_idle() {
    msg_test::write_file(dir() / ".platform" / "platform.ini",
                         msg_test::read_file(dir() / ".platform" / "platform.ini") + "[gui]\ntime scale = 0.005\n");
  }
  // Starts a first process and logs on as the environment says; the box
  // that shows `text` then, null when none came.
  Json box_after_logon(GuiProcess& gui, const std::string& text) {
    std::string error;
    if (!gui.start("qlongui", {}, error)) return ADD_FAILURE() << error, Json();
    if (!kvxtest::gui_logo_ok(gui) || !kvxtest::gui_logon(gui, "", "")) return ADD_FAILURE() << "no logon", Json();
    const Json box = kvxtest::wait_box(gui, text);
    if (box.isNull()) ADD_FAILURE() << "no box '" << text << "'" << kvxtest::shown_frames(gui) << log();
    return box;
  }
  // Follows the requests window's process of the run in `area` once its
  // window is up; `pid` its process id.
  void follow_requests(gi_shared_area* area, GuiProcess& gui, pid_t& pid) {
    pid = kvxtest::gui_window_process(area, kKindRequests);
    ASSERT_NE(pid, 0) << log();
    follow(gui, pid);
    ASSERT_FALSE(kvxtest::wait_frame(gui, kvxtest::kTopFrame, kRequestsTitle).isNull());
  }
  static int exit_code(GuiProcess& gui) {
    int code = -1;
    EXPECT_EQ(gui.wait(30000, code), 0) << "the process did not end";
    return code;
  }

  road::Program exec_;
  char area_name_[11] = {};
  std::vector<pid_t> followed_;
};

// A user of every right without a password, beside the administrator.
constexpr const char* kNoPwdUser = "STANOPW";

class GuiLogonPaths : public GuiStart {
 protected:
  void SetUp() override {
    GuiStart::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(rb_blocks::put_user(ctx_, kNoPwdUser, "", "STAALL", 3, true, {}), 0);
    // The logon window starts empty: the test types who logs on.
    ::unsetenv("KVXUSER");
    ::unsetenv("KVXPASSWORD");
    fs::create_directories(records());
    start_executor({"--record", records().string()});
  }
};

// The server also asks for the target's password, which its own target
// record holds as the installation's target password.
class GuiTargetPwdLogon : public GuiLogonPaths {
 protected:
  std::string config() const override { return GuiLogonPaths::config() + "TARGET PASSWORD AUTHENTICATION: Y\n"; }
  void SetUp() override {
    GuiLogonPaths::SetUp();
    if (HasFatalFailure()) return;
    auto own = std::make_unique<DB_TARGET_CONFIG>();
    const char* key = kServer;
    ASSERT_EQ(db_get(ctx_, DB_TRG, 1, &key, own.get(), sizeof *own), 0);
    rb_blocks::stored_pwd(ctx_, own->fixed.password, "agent-pw");
    key = own->fixed.target_name;
    ASSERT_EQ(db_put(ctx_, DB_TRG, 1, &key, own.get(), sizeof *own), DBE_REPLACED);
  }
};

TEST_F(GuiLogonPaths, AUserWithoutAPasswordLogsOnWithoutAPasswordCheck) {
  GuiProcess first;
  std::string error;
  ASSERT_TRUE(kvxtest::gui_start_logged_on(first, {}, kNoPwdUser, "", "Catalog", error)) << error << log();
  const auto blocks = sent(first.pid());
  EXPECT_EQ(gui_session::of_code(blocks, "ON").size(), 1u);
  EXPECT_TRUE(gui_session::of_code(blocks, "PW").empty());
  first.end();
}

TEST_F(GuiTargetPwdLogon, OnlyTheTargetsPasswordIsCheckedAndTheTypedOneIsNotSent) {
  // A typed password the server would refuse: only the target's goes.
  GuiProcess first;
  std::string error;
  ASSERT_TRUE(kvxtest::gui_start_logged_on(first, {}, kNoPwdUser, "wrong-1", "Catalog", error)) << error << log();
  const auto checks = gui_session::of_code(sent(first.pid()), "PW");
  ASSERT_EQ(checks.size(), 1u);
  first.end();
  // The full-rights user with its password: both are checked in one block.
  GuiProcess second;
  ASSERT_TRUE(kvxtest::gui_start_logged_on(second, {}, kAdmin, kAdminPwd, "Catalog", error)) << error << log();
  EXPECT_EQ(gui_session::of_code(sent(second.pid()), "PW").size(), 1u);
  second.end();
}

TEST_F(GuiStart, AStartThatFailsEndsWithAFailureCodeAndAnyEndGivesTheProcessCountBack) {
  start_executor();
  struct Case {
    const char* what;
    const char* code;
    uint16_t size;       // 0: no area
    bool bad_settings;   // the user's settings file cannot be opened
    int exit_code;
    const char* logged;  // null: nothing
  };
  const Case cases[] = {
      {"no area", "CAT", 0, false, 1, "KVXGI022E"},
      {"an area of another size", "CAT", 30000, false, 1,
       "KVXGI023E: The shared area of the GUI holds 30000 bytes, 34952"},
      {"the settings file failing", "CAT", GI_AREA_SIZE, true, 1, "KVXGI010E"},
      // A kind that opens no window would never see a quit request.
      {"the help kind", "HLP", GI_AREA_SIZE, false, 0, nullptr},
  };
  uint32_t pid = 0x00F00001;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gi_shared_area* area = nullptr;
    if (c.size != 0) {
      area = make_area(pid++, c.size);
      std::strcpy(area->logon_user, kAdmin);
    } else {
      gi_area_name(pid++, area_name_);
    }
    const fs::path settings = data() / "uicfg" / (std::string(kAdmin) + ".gui");
    if (c.bad_settings) fs::create_directories(settings / "in-the-way");
    plat::Process gui;
    ASSERT_EQ(gui.spawn(road::bin() + "/qlongui", {c.code, area_name_, "x"}), 0);
    int code = -1;
    ASSERT_EQ(gui.wait(30000, code), 0) << "the process did not end";
    EXPECT_EQ(code, c.exit_code);
    if (c.logged != nullptr) {
      EXPECT_NE(log().find(c.logged), std::string::npos) << log();
    }
    if (area != nullptr) {
      EXPECT_EQ(gi_load(area->n_processes), 1) << "counted out once";
    }
    if (c.bad_settings) fs::remove_all(settings);
  }
}

TEST_F(GuiStart, AFirstProcessOfAnInstallationThatNamesNoServerLogsWhyAndEndsWithoutALogonWindow) {
  // The base configuration is read once per installation, so the process
  // starts in a second one of its own whose qlon.cfg has no SERVER line,
  // its executor beside it, and the user's settings file can be made:
  // nothing but the missing server stops it.
  const msg_test::Install no_server("MACHINE TYPE: WINDOWS_NT\nCONFIGURATION: SERVER_WITH_COMMS");
  fs::create_directories(no_server.dir() / "uicfg");
  ASSERT_EQ(msg_test::read_file(no_server.dir() / "qlon.cfg").find("SERVER:"), std::string::npos);
  road::Program executor;
  ASSERT_EQ(executor.start(road::bin() + "/kvxtgiexec"), 0);
  GuiProcess gui;
  std::string error;
  ASSERT_TRUE(gui.start("qlongui", {}, error)) << error;
  // The logo comes first; the logon window it would lead to never does.
  // OK on it ends the process, which may be gone before it answers the
  // press: its exit code says what the press did.
  ASSERT_FALSE(kvxtest::wait_frame(gui, kvxtest::kLogoDialog).isNull()) << kvxtest::shown_frames(gui);
  const std::string pressed =
      gui.request("click " + std::to_string(kvxtest::kLogoDialog) + " " + std::to_string(kvxtest::kLogoOk));
  EXPECT_TRUE(pressed == "ok" || pressed.empty()) << pressed;
  EXPECT_EQ(exit_code(gui), 1) << kvxtest::shown_frames(gui) << no_server.log();
  EXPECT_NE(no_server.log().find("KVXGI012E: No server is named in the base configuration"), std::string::npos)
      << no_server.log();
  // It ended before the logon step, which makes the user's settings file.
  EXPECT_EQ(no_server.log().find("KVXGI021I"), std::string::npos) << no_server.log();
  executor.stop();
}

TEST_F(GuiStart, AWindowProcessWhoseAreaAsksForALogonShowsTheLogonWindowAsAFirstProcessDoes) {
  start_executor();
  gi_shared_area* area = make_area(0x00F00101);
  area->logon_request = 1;
  GuiProcess gui;
  std::string error;
  ASSERT_TRUE(gui.start("qlongui", {"CAT", area_name_, "x"}, error)) << error;
  followed_.push_back(gui.pid());
  ASSERT_TRUE(kvxtest::gui_logo_ok(gui));
  ASSERT_FALSE(kvxtest::wait_frame(gui, kvxtest::kTopFrame, kvxtest::kLogonTitle).isNull()) << kvxtest::shown_frames(gui);
  EXPECT_EQ(gi_load(area->logon_request), 0) << "the request taken";
  EXPECT_EQ(gi_load(area->n_processes), 2);
  gui.end();
}

TEST_F(GuiStart, TheFullRightsUserLogsOnAndOpensTheTargetsWindowAndASecondProcess) {
  start_executor();
  // The fields come from the environment; the password leaves it, and the
  // unreadable field does not show it.
  GuiProcess first;
  std::string error;
  ASSERT_TRUE(first.start("qlongui", {"TAR"}, error)) << error;
  ASSERT_TRUE(kvxtest::gui_logo_ok(first));
  ASSERT_FALSE(kvxtest::wait_frame(first, kvxtest::kTopFrame, kvxtest::kLogonTitle).isNull());
  const std::string logon_dump = first.request("dump");
  EXPECT_NE(logon_dump.find(kAdmin), std::string::npos);
  EXPECT_EQ(logon_dump.find(kAdminPwd), std::string::npos) << "the password in the dump";
  ASSERT_TRUE(kvxtest::gui_logon(first, "", ""));
  ASSERT_FALSE(kvxtest::wait_frame(first, kvxtest::kTopFrame, kTargetsTitle).isNull()) << log();
  const Json targets = kvxtest::wait_frame(first, kvxtest::kTopFrame, kTargetsTitle);
  EXPECT_NE(targets["title"].asString().find(kAdmin), std::string::npos) << targets["title"].asString();
  EXPECT_NE(targets["title"].asString().find(kServer), std::string::npos) << targets["title"].asString();
  gi_shared_area* area = area_of(first.pid());
  ASSERT_NE(area, nullptr);
  EXPECT_STREQ(area->server, kServer);
  EXPECT_STREQ(area->logon_user, kAdmin);
  EXPECT_EQ(gi_load(area->window_table[kKindTargets]), static_cast<uint32_t>(first.pid()));
  std::strcpy(area->fourth_word, "two words; $(and more)");

  // Windows -> Requests starts the requests window in a process of its own,
  // the area's text one word of its command, no password in its
  // environment; asked again at once, while it starts, and once it is up,
  // it is raised, never started twice.
  ASSERT_TRUE(first.act("menu 1000 6407"));
  ASSERT_TRUE(first.act("menu 1000 6407"));
  pid_t second_pid = 0;
  GuiProcess second;
  follow_requests(area, second, second_pid);
  if (HasFatalFailure()) return;
  const std::vector<std::string> words = proc_words(second_pid, "cmdline");
  ASSERT_EQ(words.size(), 4u);
  EXPECT_EQ(words[1], "REQ");
  EXPECT_EQ(words[3], "two words; $(and more)");
  for (const std::string& e : proc_words(second_pid, "environ")) {
    EXPECT_NE(e.rfind("KVXPASSWORD=", 0), 0u) << e;
    EXPECT_EQ(e.find(kAdminPwd), std::string::npos) << e;
  }
  ASSERT_TRUE(first.act("menu 1000 6407"));
  EXPECT_TRUE(gui_wait([&] { return area->front_window == 8; }, 10)) << "the owner raised its window";
  EXPECT_EQ(gi_load(area->window_table[kKindRequests]), static_cast<uint32_t>(second_pid));
  EXPECT_EQ(gi_load(area->n_processes), 2);

  // A killed window process leaves its kind free: asked again, a new one starts.
  ::kill(second_pid, SIGKILL);
  ASSERT_TRUE(gui_wait([&] { return !plat::process_alive(second_pid); }, 10));
  ASSERT_TRUE(first.act("menu 1000 6407"));
  EXPECT_TRUE(gui_wait(
      [&] {
        const uint32_t now = gi_load(area->window_table[kKindRequests]);
        return now != 0 && now != static_cast<uint32_t>(second_pid);
      },
      30))
      << log();
  const auto third_pid = static_cast<pid_t>(gi_load(area->window_table[kKindRequests]));
  followed_.push_back(third_pid);

  // The password is in no field of the area and no file of the
  // installation (log, traces, settings files).
  const std::string_view bytes_of_area(reinterpret_cast<const char*>(area), GI_AREA_SIZE);
  EXPECT_EQ(bytes_of_area.find(kAdminPwd), std::string_view::npos);

  // Close All, Yes: this process ends and asks the other to; it ends too.
  ASSERT_TRUE(first.act("menu 1000 6405"));
  const Json box = kvxtest::wait_box(first, "Are you sure you want to quit?");
  ASSERT_FALSE(box.isNull());
  ASSERT_EQ(first.request("press " + std::to_string(box["id"].asInt()) + " yes"), "ok");
  EXPECT_EQ(exit_code(first), 0);
  EXPECT_TRUE(gui_wait([&] { return !plat::process_alive(third_pid); }, 30)) << "the requests process ended";
  EXPECT_EQ(gi_load(area->window_table[kKindRequests]), 0u);
  for (const auto& entry : fs::recursive_directory_iterator(dir())) {
    if (!entry.is_regular_file()) continue;
    EXPECT_EQ(msg_test::read_file(entry.path()).find(kAdminPwd), std::string::npos) << entry.path();
  }
}

TEST_F(GuiStart, AListWindowOpensAgainWhereAndAsLargeAsItWasLeft) {
  start_executor();
  const std::vector<int64_t> left{60, 70, 520, 360};
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    GuiProcess first;
    std::string error;
    ASSERT_TRUE(kvxtest::gui_start_logged_on(first, {"TAR"}, "", "", kTargetsTitle, error)) << error << log();
    if (run == 0) {
      EXPECT_NE(kvxtest::wait_frame(first, kvxtest::kTopFrame, kTargetsTitle)["geometry"].ints(), left);
      // The user drags the window to another place and size.
      ASSERT_TRUE(first.act("place 1000 60 70 520 360"));
    }
    const auto placed = [&] { return kvxtest::wait_frame(first, kvxtest::kTopFrame, kTargetsTitle)["geometry"].ints(); };
    EXPECT_TRUE(gui_wait([&] { return placed() == left; }, 10)) << "the second run opens it where the first left it";
    ASSERT_EQ(first.request("close 1000"), "ok");
    const Json box = kvxtest::wait_box(first, "Are you sure you want to quit?");
    ASSERT_FALSE(box.isNull());
    ASSERT_EQ(first.request("press " + std::to_string(box["id"].asInt()) + " yes"), "ok");
    EXPECT_EQ(exit_code(first), 0);
  }
}

TEST_F(GuiStart, OnlyTheLastMainWindowsCloseAsksAndNoKeepsItOpen) {
  start_executor();
  GuiProcess first;
  std::string error;
  ASSERT_TRUE(kvxtest::gui_start_logged_on(first, {}, "", "", "Catalog", error)) << error << log();
  gi_shared_area* area = area_of(first.pid());
  ASSERT_NE(area, nullptr);
  ASSERT_TRUE(first.act("menu 1000 6404"));  // Windows -> Message Log
  const pid_t log_pid = kvxtest::gui_window_process(area, 3);
  ASSERT_NE(log_pid, 0) << log();
  GuiProcess second;
  follow(second, log_pid);
  ASSERT_FALSE(kvxtest::wait_frame(second, kvxtest::kTopFrame, "Message Log").isNull());

  // Not the last: the message log closes without a question, its process ends.
  ASSERT_EQ(second.request("close 1000"), "ok");
  EXPECT_TRUE(gui_wait([&] { return !plat::process_alive(log_pid); }, 30));
  EXPECT_EQ(gi_load(area->window_table[3]), 0u);
  EXPECT_EQ(gi_load(area->n_processes), 1);

  // The last: asked; No keeps the window and clears every quit request.
  area->quit_requests[4] = 1;
  ASSERT_EQ(first.request("close 1000"), "ok");
  Json box = kvxtest::wait_box(first, "Are you sure you want to quit?");
  ASSERT_FALSE(box.isNull()) << kvxtest::shown_frames(first);
  // The process's idle poll runs on while the question is up (as on a busy
  // machine before the user answers): the quit request waits for the answer.
  EXPECT_TRUE(kvxtest::gui_holds(
      [&] { return kvxtest::shown_frame(first.dump(), kvxtest::kTopFrame, "Catalog") != nullptr; }, 2000))
      << "closed under the question";
  ASSERT_EQ(first.request("press " + std::to_string(box["id"].asInt()) + " no"), "ok");
  ASSERT_TRUE(gui_wait([&] { return gi_load(area->closing) == 0; }, 10));
  EXPECT_FALSE(kvxtest::wait_frame(first, kvxtest::kTopFrame, "Catalog").isNull());
  for (uint16_t request : area->quit_requests) EXPECT_EQ(request, 0);

  // Yes ends the process.
  ASSERT_EQ(first.request("close 1000"), "ok");
  box = kvxtest::wait_box(first, "Are you sure you want to quit?");
  ASSERT_FALSE(box.isNull());
  ASSERT_EQ(first.request("press " + std::to_string(box["id"].asInt()) + " yes"), "ok");
  EXPECT_EQ(exit_code(first), 0);
}

TEST_F(GuiStart, ASecondLostSessionAsksRetryOrCancelOverTheWindowThatSent) {
  struct Case {
    const char* what;
    std::vector<std::string> controls;  // the logon's 'PW' is block 2, its restart's 'ON' block 3
    const char* question;
    const char* answer;
  };
  const Case cases[] = {
      {"lost twice, Retry", {"--drop", "2", "--drop", "4"}, "Lost contact with server.", "retry"},
      {"lost, then busy, Cancel", {"--drop", "2", "--busy", "4"}, "Server is now busy.", "cancel"},
  };
  const std::string artifacts = kvxtest::gui_artifacts("GuiStart.ASecondLostSession");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start_executor(c.controls);
    GuiProcess first;
    std::string error;
    ASSERT_TRUE(first.start("qlongui", {}, error)) << error;
    ASSERT_TRUE(kvxtest::gui_logo_ok(first));
    ASSERT_TRUE(kvxtest::gui_logon(first, "", ""));
    const Json box = kvxtest::wait_box(first, c.question);
    ASSERT_FALSE(box.isNull()) << kvxtest::shown_frames(first) << log();
    EXPECT_EQ(box["title"].asString(), "Select Server");
    EXPECT_EQ(box["buttons"].strings(), (std::vector<std::string>{"retry", "cancel"}));
    first.step(artifacts, c.answer);
    ASSERT_EQ(first.request("press " + std::to_string(box["id"].asInt()) + " " + c.answer), "ok");
    if (std::string(c.answer) == "retry") {
      // Started again and proved: the logon goes on to the first list window.
      EXPECT_FALSE(kvxtest::wait_frame(first, kvxtest::kTopFrame, "Catalog").isNull()) << log();
      first.end();
    } else {
      EXPECT_EQ(exit_code(first), 0);
    }
    exec_.stop();
  }
}

TEST_F(GuiStart, WhileTheLostSessionQuestionIsUpNothingIsPolledAndAfterRetryTheKeepAlivesComeAgain) {
  KVX_NEEDS_TEST_BUILD("GUI time scale ([gui] time scale)");
  quick_idle();
  fs::create_directories(records());
  // The logon's 'PW' and its silent restart's are lost: the question comes.
  start_executor({"--record", records().string(), "--drop", "2", "--drop", "4"});
  GuiProcess first;
  const Json box = box_after_logon(first, "Lost contact with server.");
  ASSERT_FALSE(box.isNull());
  const pid_t run = first.pid();
  const size_t before = sent(run).size();
  // Longer than the idle runs between two keep-alives (below): not one
  // block goes while the user has not answered.
  EXPECT_TRUE(kvxtest::gui_holds([&] { return sent(run).size() == before; }, 12000)) << sent(run).size() - before;
  ASSERT_EQ(first.request("press " + std::to_string(box["id"].asInt()) + " retry"), "ok");
  ASSERT_FALSE(kvxtest::wait_frame(first, kvxtest::kTopFrame, "Catalog").isNull()) << log();
  // The keep-alive is 3,601 idle runs away: counted in runs, not seconds,
  // so a loaded machine stretches it (as the idle test below waits).
  EXPECT_TRUE(gui_wait([&] { return !keep_alives(run).empty(); }, 25)) << log();
  first.end();
}

TEST_F(GuiStart, CancelOnTheLostSessionQuestionEndsEveryProcessOfTheRun) {
  // Validate LAN On (enabled while the server does not validate) writes the
  // base record with an 'AE': it and its silent restart are lost.
  ASSERT_EQ(qlon({"UPDBS", "-A", "N"}).rc, 0) << log();
  start_executor({"--drop", "AE#1", "--drop", "ON#2"});
  GuiProcess first;
  std::string error;
  ASSERT_TRUE(first.start("qlongui", {}, error)) << error;
  ASSERT_TRUE(kvxtest::gui_logo_ok(first));
  ASSERT_TRUE(kvxtest::gui_logon(first, "", ""));
  ASSERT_FALSE(kvxtest::wait_frame(first, kvxtest::kTopFrame, "Catalog").isNull()) << log();
  gi_shared_area* area = area_of(first.pid());
  ASSERT_NE(area, nullptr);
  ASSERT_TRUE(first.act("menu 1000 6407"));
  pid_t second_pid = 0;
  GuiProcess second;
  follow_requests(area, second, second_pid);
  if (HasFatalFailure()) return;
  ASSERT_EQ(gi_load(area->n_processes), 2);

  ASSERT_TRUE(first.act("menu 1000 6809"));
  const Json box = kvxtest::wait_box(first, "Lost contact with server.");
  ASSERT_FALSE(box.isNull()) << kvxtest::shown_frames(first) << log();
  ASSERT_EQ(first.request("press " + std::to_string(box["id"].asInt()) + " cancel"), "ok");
  EXPECT_EQ(exit_code(first), 0);
  EXPECT_TRUE(gui_wait([&] { return !plat::process_alive(second_pid); }, 30)) << "the requests process ended";
  EXPECT_EQ(gi_load(area->window_table[kKindRequests]), 0u);
}

TEST_F(GuiStart, AnExecutorThatNeverFreesTheSlotEndsTheGuiAfterTwentyWaits) {
  KVX_NEEDS_TEST_BUILD("GUI time scale ([gui] time scale)");
  // The GUI's intervals at a hundredth: each wait for the slot 30 ms, the
  // logo's 10 s a tenth of a second.
  msg_test::write_file(dir() / ".platform" / "platform.ini",
                       msg_test::read_file(dir() / ".platform" / "platform.ini") + "[gui]\ntime scale = 0.01\n");
  GuiProcess first;
  std::string error;
  ASSERT_TRUE(first.start("qlongui", {}, error)) << error;
  ASSERT_FALSE(kvxtest::wait_frame(first, kvxtest::kTopFrame, kvxtest::kLogonTitle).isNull());
  // The test holds the run's only slot, as a hung executor would.
  gi_shared_area* area = area_of(first.pid());
  ASSERT_NE(area, nullptr);
  ASSERT_NO_FATAL_FAILURE(take_slot(first.pid(), 1000));
  ASSERT_TRUE(kvxtest::gui_logon(first, "", ""));
  EXPECT_EQ(exit_code(first), 0);
  EXPECT_NE(log().find("in 20 waits: the GUI ends."), std::string::npos) << log();
  EXPECT_EQ(gi_load(area->quit_requests[4]), 1) << "every other process is asked to quit";
}

TEST_F(GuiStart, AfterAboutFifteenIdleMinutesEachProcessKeepsTheOneSessionAliveWithASmallRead) {
  KVX_NEEDS_TEST_BUILD("GUI time scale ([gui] time scale)");
  quick_idle();
  fs::create_directories(records());
  start_executor({"--record", records().string()});
  GuiProcess first;
  std::string error;
  ASSERT_TRUE(first.start("qlongui", {}, error)) << error;
  ASSERT_TRUE(kvxtest::gui_logon(first, "", "")) << kvxtest::shown_frames(first);
  ASSERT_FALSE(kvxtest::wait_frame(first, kvxtest::kTopFrame, "Catalog").isNull()) << log();
  // A window process of the run, on the session the first one started.
  ASSERT_TRUE(first.act("menu 1000 6407"));
  gi_shared_area* area = area_of(first.pid());
  ASSERT_NE(area, nullptr);
  const pid_t second = kvxtest::gui_window_process(area, kKindRequests);
  ASSERT_NE(second, 0) << log();
  followed_.push_back(second);
  const pid_t run = first.pid();
  ASSERT_TRUE(gui_wait([&] { return keep_alives(run).size() >= 2; }, 25)) << log();
  // Each count starts again: the next one is another 3,601 runs away.
  EXPECT_TRUE(kvxtest::gui_holds([&] { return keep_alives(run).size() == 2; }, 1000)) << keep_alives(run).size();
  const auto both = keep_alives(run);
  // One session, started once: the window process sent no 'ON' of its own.
  const auto starts = gui_session::of_code(sent(run), "ON");
  EXPECT_EQ(starts.size(), 1u);
  EXPECT_NE(bytes::load32le(area->start_data + RB_OFF_HANDLE), 0u);
  for (const auto& s : both)
    EXPECT_EQ(bytes::load32le(s.block.data() + RB_OFF_HANDLE), bytes::load32le(area->start_data + RB_OFF_HANDLE));
  first.end();
}

TEST_F(GuiStart, AnExecutorGoneUnderAListWindowShowsTheFatalBoxAndEndsTheRun) {
  KVX_NEEDS_TEST_BUILD("GUI time scale ([gui] time scale)");
  // Idle runs at a two-hundredth: the window's keep-alive comes within
  // seconds, and so do its twenty waits for the slot.
  msg_test::write_file(dir() / ".platform" / "platform.ini",
                       msg_test::read_file(dir() / ".platform" / "platform.ini") + "[gui]\ntime scale = 0.005\n");
  start_executor();
  GuiProcess first;
  std::string error;
  ASSERT_TRUE(first.start("qlongui", {}, error)) << error;
  ASSERT_TRUE(kvxtest::gui_logon(first, "", "")) << kvxtest::shown_frames(first);
  ASSERT_FALSE(kvxtest::wait_frame(first, kvxtest::kTopFrame, "Catalog").isNull()) << log();
  // The test takes the run's only slot, as a hung executor would.
  gi_shared_area* area = area_of(first.pid());
  ASSERT_NE(area, nullptr);
  ASSERT_NO_FATAL_FAILURE(take_slot(first.pid(), 10000));
  const Json box = kvxtest::wait_box(first, "Fatal Error - unable to access RB-API");
  ASSERT_FALSE(box.isNull()) << kvxtest::shown_frames(first) << log();
  EXPECT_EQ(box["title"].asString(), "Catalog");
  ASSERT_EQ(first.request("press " + std::to_string(box["id"].asInt()) + " ok"), "ok");
  EXPECT_EQ(exit_code(first), 0);
  EXPECT_NE(log().find("in 20 waits: the GUI ends."), std::string::npos) << log();
}

TEST_F(GuiStart, WithoutItsExecutorTheLogonSaysSoRatherThanBlamingTheServer) {
  KVX_NEEDS_TEST_BUILD("GUI time scale ([gui] time scale)");
  // No executor: the hand-off gives up after as long as its waits for the
  // slot, here at a two-hundredth.
  msg_test::write_file(dir() / ".platform" / "platform.ini",
                       msg_test::read_file(dir() / ".platform" / "platform.ini") + "[gui]\ntime scale = 0.005\n");
  GuiProcess first;
  std::string error;
  ASSERT_TRUE(first.start("qlongui", {}, error)) << error;
  ASSERT_TRUE(kvxtest::gui_logo_ok(first));
  ASSERT_TRUE(kvxtest::gui_logon(first, "", ""));
  const Json box = kvxtest::wait_box(first, "The request executor is not running: the GUI cannot reach any server. "
                                   "Start kvxgiexec, then log on again.");
  ASSERT_FALSE(box.isNull()) << kvxtest::shown_frames(first) << log();
  EXPECT_EQ(box["title"].asString(), "Select Server");
  ASSERT_EQ(first.request("press " + std::to_string(box["id"].asInt()) + " ok"), "ok");
  EXPECT_FALSE(kvxtest::wait_frame(first, kvxtest::kTopFrame, kvxtest::kLogonTitle).isNull())
      << "the logon window stays for another try";
}

TEST_F(GuiStart, AWrongPasswordIsRefusedInABoxAndClearedAndTheRightOneLogsOn) {
  start_executor();
  ::setenv("KVXPASSWORD", "not-it", 1);
  GuiProcess first;
  const Json box = box_after_logon(first, "The Password specified is not correct");
  ASSERT_FALSE(box.isNull());
  EXPECT_EQ(box["title"].asString(), "Select Server");
  ASSERT_EQ(first.request("press " + std::to_string(box["id"].asInt()) + " ok"), "ok");
  ASSERT_TRUE(first.act("sync"));
  const Json logon = kvxtest::wait_frame(first, kvxtest::kTopFrame, kvxtest::kLogonTitle);
  EXPECT_EQ(logon["controls"].withId(kvxtest::kLogonPassword)["text"].asString(), "") << "the password field cleared";
  EXPECT_EQ(logon["controls"].withId(kvxtest::kLogonUser)["text"].asString(), kAdmin) << "the user id kept";
  // Help shows the logon's panel.
  ASSERT_TRUE(first.act("click 1000 4008"));
  EXPECT_EQ(first.dump()["help"].asInt(), 3006);
  // Enter in the password field presses Logon.
  ASSERT_TRUE(first.act("text 1000 " + std::to_string(kvxtest::kLogonPassword) + " " + kAdminPwd));
  ASSERT_TRUE(first.act("key 1000 " + std::to_string(kvxtest::kLogonPassword) + " Return"));
  EXPECT_FALSE(kvxtest::wait_frame(first, kvxtest::kTopFrame, "Catalog").isNull()) << log();
}

TEST_F(GuiStart, ALowRightsUsersTargetsWindowOpensNothingAndTheServerRefusesItsList) {
  start_executor();
  ::unsetenv("KVXUSER");
  ::unsetenv("KVXPASSWORD");
  GuiProcess first;
  std::string error;
  ASSERT_TRUE(first.start("qlongui", {"TAR"}, error)) << error;
  ASSERT_TRUE(kvxtest::gui_logo_ok(first));
  ASSERT_TRUE(kvxtest::gui_logon(first, kLow, kLowPwd));
  EXPECT_EQ(exit_code(first), 0) << kvxtest::shown_frames(first);
  EXPECT_EQ(log().find(kLowPwd), std::string::npos);

  // The blocks a targets window would send, from the same user: refused.
  // The process's area went with it; a run of the test's own plays it.
  gi_shared_area* area = make_area(0x00F10001);
  rbapi_access access{};
  ASSERT_EQ(gi_rb_cf_init(ctx_, &access, area_name_), 0);
  ASSERT_TRUE(gui_wait([&] { return gi_load(area->executor_pid) != 0; }, 30));
  Bytes on = rb_blocks::block(RB_START_API, RB_START_API_LEN, 0, 0);
  rb_blocks::put_text(on, RB_ON_SERVER, 64, kServer);
  rb_blocks::put_text(on, RB_ON_USER, 16, kLow);
  bytes::store16le(on.data() + RB_ON_CLIENT_KIND, RB_CLIENT_UI);
  bytes::store32le(on.data() + RB_ON_VERSION, 3);
  bytes::store32le(on.data() + RB_ON_LEVEL, 2);
  uint16_t rc = 0xFFFF;
  ASSERT_EQ(gi_handoff(ctx_, &access, area, on.data(), "TAR", &rc), GiHandoff::answered);
  ASSERT_EQ(rc, 0);
  const uint32_t handle = bytes::load32le(on.data() + RB_OFF_HANDLE);
  Bytes pw = rb_blocks::block(RB_CHECK_PWD, RB_CHECK_PWD_LEN, handle, 0);
  rb_blocks::put_text(pw, RB_PW_USER_PWD, 16, kLowPwd);
  rb_blocks::put_text(pw, RB_PW_TARGET_PWD, 16, RB_NOPW_FLG);
  ASSERT_EQ(gi_handoff(ctx_, &access, area, pw.data(), "TAR", &rc), GiHandoff::answered);
  ASSERT_EQ(rc, 0);
  Bytes ls = rb_blocks::block(RB_LIST_ENTRIES, 29696, handle, 0);
  bytes::store16le(ls.data() + RB_OFF_LIST_FLAGS, 1);
  bytes::store16le(ls.data() + RB_LS_COUNT, (29696 - RB_LS_ENTRIES) / 148);
  bytes::store16le(ls.data() + RB_LS_TYPE, 4);
  bytes::store16le(ls.data() + RB_LS_ENTRY_LEN, 148);
  ASSERT_EQ(gi_handoff(ctx_, &access, area, ls.data(), "TAR", &rc), GiHandoff::answered);
  EXPECT_NE(rc, 0);
  EXPECT_NE(rc, RB_NO_MORE);
}

// A run whose first process is the test: the area made and its session
// started through the executor (which records every block), then window
// processes started on it as a list window starts them.
class GuiAreaRun : public gui_session::GuiSession {
 protected:
  GuiAreaRun() : GuiSession({kServer, "STANET", "STAALL", kAdmin, kAdminPwd, "STANONE", kLow, kLowPwd}) {}

  void SetUp() override {
    GuiSession::SetUp();
    if (HasFatalFailure()) return;
    kvxtest::gui_environment();
    kvxtest::install_gui_help(data());
    start_executor({});
    logon();
    std::strcpy(tws->shared_area->logon_user, kAdmin);
  }
  std::vector<gui_session::Sent> sent() const { return gui_session::exchanges(record()); }
  // The blocks of `code` sent after the first `from` exchanges.
  std::vector<gui_session::Sent> sent_since(size_t from, const char* code) const {
    std::vector<gui_session::Sent> all = sent();
    all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())));
    return gui_session::of_code(all, code);
  }
  static bool holds(const std::vector<uint8_t>& block, const std::string& text) {
    return std::search(block.begin(), block.end(), text.begin(), text.end()) != block.end();
  }
  bool start_window(GuiProcess& gui, const char* code) {
    std::string error;
    const bool up = gui.start("qlongui", {code, tws->area_name, "x"}, error);
    EXPECT_TRUE(up) << error;
    return up;
  }
};

TEST_F(GuiAreaRun, AWindowProcessAsksTheServersDateOnTheAreasSessionWithoutAnOnOfItsOwn) {
  // The inventory call of one target: its dialog, opened by "CAT", takes
  // the server's date and time for a request without one.
  gi_store(tws->shared_area->nm_command, uint32_t{6899});
  std::memcpy(tws->shared_area->nm_data, kServer, std::strlen(kServer));
  const size_t before = sent().size();
  GuiProcess gui;
  ASSERT_TRUE(start_window(gui, "CAT"));
  constexpr int kInventoryDialog = 1346;
  ASSERT_FALSE(kvxtest::wait_frame(gui, kInventoryDialog).isNull()) << kvxtest::shown_frames(gui) << log();
  ASSERT_TRUE(gui.act("click 1346 4381 0"));
  ASSERT_TRUE(gui.act("click 1346 4380"));
  ASSERT_TRUE(gui_wait([&] { return !sent_since(before, "SR").empty(); }, 30)) << record();
  const auto dates = sent_since(before, "DT");
  ASSERT_EQ(dates.size(), 1u) << record();
  EXPECT_EQ(bytes::load32le(dates[0].block.data() + RB_OFF_HANDLE), session()) << "the area's session";
  EXPECT_TRUE(sent_since(before, "ON").empty()) << record();
  EXPECT_TRUE(sent_since(before, "PW").empty()) << record();
  EXPECT_EQ(gui_session::of_code(sent(), "ON").size(), 1u) << "the test's own logon only";
}

TEST_F(GuiAreaRun, OverAnAsynchronousLineTheCatalogAndTargetsWindowsStartWithNothingListed) {
  constexpr int kList = 4000;
  struct Case {
    uint32_t async;
    const char* code;
    int kind;
    const char* title;
    const char* list;     // the list's block
    const char* filter;   // a text the block carries, or must not
  };
  const Case cases[] = {
      {1, "TAR", kKindTargets, "Targets", "LS", "NONE"},
      {1, "CAT", kKindCatalog, "Catalog", "LC", "NONE"},
      {0, "TAR", kKindTargets, "Targets", "LS", "NONE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.code) + (c.async != 0 ? " over an asynchronous line" : " over the LAN"));
    gi_store(tws->shared_area->async_line, c.async);
    // The windows' defaults count only for a user whose settings file
    // holds no record of the window yet.
    fs::remove(data() / "uicfg" / (std::string(kAdmin) + ".gui"));
    const size_t before = sent().size();
    GuiProcess gui;
    ASSERT_TRUE(start_window(gui, c.code));
    ASSERT_FALSE(kvxtest::wait_frame(gui, kvxtest::kTopFrame, c.title).isNull()) << kvxtest::shown_frames(gui);
    ASSERT_TRUE(gui_wait([&] { return !sent_since(before, c.list).empty(); }, 30)) << record();
    const auto lists = sent_since(before, c.list);
    EXPECT_EQ(holds(lists[0].block, c.filter), c.async != 0);
    if (std::strcmp(c.code, "CAT") == 0) {
      // The name mask goes as its parts.
      dc_glob none{};
      co_dot_to_glob(ctx_, &none, "NONE.NONE");
      ASSERT_GE(lists[0].block.size(), RB_LC_GLOB + sizeof none);
      EXPECT_EQ(std::memcmp(lists[0].block.data() + RB_LC_GLOB, &none, sizeof none), 0);
    }
    if (std::strcmp(c.code, "TAR") == 0) {
      // The server's own target is there to be listed.
      const auto rows = [&] {
        const Json dump = gui.dump();
        const Json* w = kvxtest::shown_frame(dump, kvxtest::kTopFrame, c.title);
        return w != nullptr ? (*w)["controls"].withId(kList)["rows"].size() : size_t{0};
      };
      if (c.async != 0) {
        EXPECT_EQ(rows(), 0u);
      } else {
        EXPECT_TRUE(gui_wait([&] { return rows() > 0; }, 30));
      }
    }
    // Asked to quit as the other windows ask it, the process ends between
    // two requests.
    gi_store(tws->shared_area->quit_requests[c.kind], uint16_t{1});
    int code = -1;
    EXPECT_EQ(gui.wait(30000, code), 0) << "the window process did not end";
  }
}

}  // namespace

// The boot of an activation: the activation manager kvxcmam1 and the
// activate driver kvxcmt1 run as programs over the request status file
// and the service area that the change-management process left, killed
// (SIGKILL) in the middle and started again at the next boot.
#include <signal.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "agent/tests/cm_testenv.h"
#include "agent/tests/cmps_testenv.h"
#include "mora/co/msg/activate.h"
#include "mora/co/msg/cmps.h"
#include "mora/co/tests/co_testenv.h"
#include "platform/boot_time.h"
#include "platform/services.h"

namespace cmps_test {
namespace {

// The copies that the boot set-up makes in a program directory: the
// activation programs, and the activation build of the base library under
// the name they load it by.
void activation_copies(const fs::path& programs) {
  const std::pair<const char*, const char*> copies[] = {
      {"kvxcmam", "kvxcmam1"}, {"kvxcmt", "kvxcmt1"}, {"libkvxcoact.so", "libkvxcoac1.so"}};
  for (const auto& [from, to] : copies) cm_test::link_or_copy(programs / from, programs / to);
}

class CmpsBootTest : public CmpsTest {
 protected:
  void SetUp() override {
    CmpsTest::SetUp();
    if (IsSkipped()) return;
    fs::create_directories(programs());
    for (const auto& e : fs::directory_iterator(std::getenv("KVX_BIN")))
      if (e.is_regular_file()) cm_test::link_or_copy(e.path(), programs() / e.path().filename());
    activation_copies(programs());
    fs::create_directories(dir() / "backup" / "uninst");
    fs::create_directories(dir() / "c");
  }
  fs::path programs() const { return dir() / "programs"; }
  fs::path on_c(const std::string& name) const { return (dir() / "c").string() + name; }
  fs::path service() const { return dir() / "service"; }

  // The activate request as the process leaves it before the reboot.
  void request_waits(uint16_t minst = 4, uint16_t status = 0) {
    RRS r{};
    r.reqtype = ACTIVATE_REQ;
    r.minst = minst;
    r.cfi = 0;
    std::memcpy(&r.rid, "alice", 5);
    cm_result_of(&r)->status = status;
    cm_save_status(ctx(), work("rrstatus").c_str(), &r);
  }
  RRS status() {
    RRS r{};
    cm_load_status(ctx(), work("rrstatus").c_str(), &r, 0);
    return r;
  }
  // A service subdirectory with its activation control file; `script` the
  // pre-activate script line, `entries` the file list.
  fs::path staged(const std::string& name, const std::string& cf, const std::vector<std::string>& entries,
                  const std::string& action = "INSTALL", const std::string& script = "", bool extend = false) {
    const fs::path sub = service() / name;
    fs::create_directories(sub);
    std::string text = cf + "\n\n\nkvxcmt1\n" + action + "\nExtend Filesystem: " + (extend ? "YES" : "NO") +
                       "\nCM Driver Section:\n" + script + "\n" + action + "\nFile List:\n";
    for (const std::string& e : entries) text += e + "\n";
    msg_test::write_file(sub / "activate.ctl", text);
    return sub;
  }
  void stage_copy(const fs::path& sub, const std::string& object, const std::string& content) {
    const fs::path copy = sub.string() + on_c(object).string();
    fs::create_directories(copy.parent_path());
    msg_test::write_file(copy, content);
  }
  std::string copy_entry(const std::string& object) { return "*a=cf *o=" + on_c(object).string(); }
  std::string delete_entry(const std::string& object) { return "*a=df *o=" + on_c(object).string(); }
  void service_ctl(const std::vector<fs::path>& subs) {
    std::string text;
    for (const fs::path& s : subs) text += s.string() + "\n";
    msg_test::write_file(service() / "service.ctl", text);
  }
  std::string service_ctl() const { return msg_test::read_file(service() / "service.ctl"); }

  co_test::Proc start_manager(const std::string& name = "kvxcmam1") {
    co_test::Proc p;
    p.start(programs() / name, {}, dir(), seq_++);
    return p;
  }
  co_test::Result boot(const std::string& name = "kvxcmam1") { return start_manager(name).wait(120); }
  void activation_pending() {
    ASSERT_EQ(plat::service_create({"Quillon", (dir() / "bin" / "kvxsagnt D").string(), plat::StartType::disabled}),
              0);
    ASSERT_EQ(plat::service_create(
                  {"Quillon (Act)", (dir() / "bin" / "kvxsagn1 A").string(), plat::StartType::automatic}),
              0);
  }
  std::string service_line(const char* name) {
    plat::ServiceConfig c;
    if (plat::service_query_config(name, c) != 0) return "none";
    return c.command_line.substr(c.command_line.size() - 1);
  }
  // The manager's messages go to the driver message log, which the process
  // copies into the message log when it reports the request.
  size_t in_drvmlog(uint16_t number) const {
    const std::string text = "\n" + msg_test::read_file(work("drvmlog"));
    const std::string key = "\n" + std::to_string(number) + " ";
    size_t n = 0;
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) ++n;
    return n;
  }
  int seq_ = 0;
};

TEST_F(CmpsBootTest, TheManagerActivatesEveryLineAndCompletesTheRequest) {
  activation_pending();
  msg_test::write_file(on_c("/opt/app/a.txt"), "old a");
  msg_test::write_file(on_c("/opt/app/gone.txt"), "to delete");
  const fs::path one = staged("SS000001", "ACME.TOOL.FIX",
                              {copy_entry("/opt/app/a.txt"), copy_entry("/opt/app/new/b.txt"),
                               delete_entry("/opt/app/gone.txt"), copy_entry("/opt/app/never-staged.txt")});
  stage_copy(one, "/opt/app/a.txt", "new a");
  stage_copy(one, "/opt/app/new/b.txt", "new b");
  const fs::path no_acf = service() / "SS000002";
  fs::create_directories(no_acf);
  // A remove's activation deletes its uninstall control file; another one stays.
  const fs::path two = staged("SS000003", "ACME.TOOL.UPD", {copy_entry("/opt/app/c.txt")}, "REMOVE");
  const fs::path ucf = dir() / "backup" / "uninst" / "UC000001";
  const fs::path other_ucf = dir() / "backup" / "uninst" / "UC000002";
  msg_test::write_file(ucf, "ACME.TOOL.UPD\n\n\nkvxcmu\nNONE\nCM Driver Section:\n\n\n\nFile List:\n");
  msg_test::write_file(other_ucf, "ACME.TOOL.FIX\n\n\nkvxcmu\nNONE\nCM Driver Section:\n\n\n\nFile List:\n");
  stage_copy(two, "/opt/app/c.txt", "new c");
  service_ctl({one, no_acf, two});
  request_waits();
  const co_test::Result r = boot();
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(msg_test::read_file(on_c("/opt/app/a.txt")), "new a");
  EXPECT_EQ(msg_test::read_file(on_c("/opt/app/new/b.txt")), "new b");
  EXPECT_EQ(msg_test::read_file(on_c("/opt/app/c.txt")), "new c");
  EXPECT_FALSE(fs::exists(on_c("/opt/app/gone.txt")));
  EXPECT_FALSE(fs::exists(on_c("/opt/app/never-staged.txt"))) << "a staged copy that is gone is passed over";
  for (const fs::path& s : {one, no_acf, two}) EXPECT_FALSE(fs::exists(s)) << s;
  EXPECT_EQ(service_ctl(), "");
  EXPECT_FALSE(fs::exists(ucf));
  EXPECT_TRUE(fs::exists(other_ucf)) << "an install's uninstall control file is kept";
  RRS after = status();
  EXPECT_EQ(after.minst, CM_MINST_COMPLETE);
  EXPECT_EQ(after.reqtype, ACTIVATE_REQ);
  EXPECT_EQ(cm_result_of(&after)->status, 0);
  EXPECT_EQ(cm_result_of(&after)->destructive, 0);
  EXPECT_EQ(in_drvmlog(KVXCM110I), 1u);
  EXPECT_EQ(in_drvmlog(KVXCM101I), 2u);
  EXPECT_EQ(in_drvmlog(KVXCM102I), 2u);
  EXPECT_EQ(in_drvmlog(KVXCM111E), 0u);
  EXPECT_EQ(service_line("Quillon"), "X") << "the boot set-up is removed";
  EXPECT_EQ(service_line("Quillon (Act)"), "D");
}

TEST_F(CmpsBootTest, EdgeCasesOfTheManagerAndTheDriver) {
  activation_pending();
  struct Case {
    const char* what;
    uint16_t minst;
    uint16_t status;
    const char* script;  // pre-activate script (empty: none)
    const char* entry;   // the file list's one entry
    uint16_t final_status;
    uint16_t message;
    bool line_left;
  };
  const fs::path record = dir() / "script.out";
  const std::string recorder = (dir() / "pre.sh").string();
  msg_test::write_file(recorder, "#!/bin/sh\necho \"$*\" >> " + record.string() + "\nexit ${FAIL:-0}\n");
  fs::permissions(recorder, fs::perms::owner_all);
  const Case cases[] = {
      {"no script line: the list at once", 4, 0, "", "*a=cf *o=", 0, KVXCM102I, false},
      {"a script runs with the action word and the subdirectory", 4, 0, "pre.sh", "*a=cf *o=", 0, KVXCM102I, false},
      {"an earlier failed run calls no driver", 4, 2, "", "*a=cf *o=", 2, KVXCM110I, true},
      {"no activate request waiting", 0, 0, "", "*a=cf *o=", 0, KVXCM113E, true},
      {"an unparsable entry fails the activation", 4, 0, "", "*q=zz", 2, KVXCM101I, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(service());
    fs::remove(record);
    fs::remove(work("drvmlog"));
    std::string entry = c.entry;
    if (entry == "*a=cf *o=") entry += on_c("/opt/x.txt").string();
    const fs::path sub = staged("SS000001", "ACME.TOOL.FIX", {entry}, "INSTALL",
                                c.script[0] ? (dir() / c.script).string() : "");
    stage_copy(sub, "/opt/x.txt", "x");
    service_ctl({sub});
    request_waits(c.minst, c.status);
    const co_test::Result r = boot();
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(in_drvmlog(c.message), 1u) << msg_test::read_file(work("drvmlog"));
    EXPECT_EQ(in_drvmlog(KVXCM111E), c.minst == 0 ? 1u : 0u) << "the result of the boot set-up's removal";
    EXPECT_EQ(fs::exists(sub), c.line_left);
    EXPECT_EQ(service_ctl().empty(), !c.line_left);
    RRS after = status();
    if (c.minst != 0) {
      EXPECT_EQ(after.minst, CM_MINST_COMPLETE);
      EXPECT_EQ(cm_result_of(&after)->status, c.final_status);
    }
    if (c.script[0]) {
      EXPECT_EQ(msg_test::read_file(record), "INSTALL " + sub.string() + "\n");
    }
  }
}

// A full disk where the driver must make an object's directory: with
// "Extend Filesystem: YES" one extension is tried (this platform never
// extends a file system), without it none; the entry fails either way.
TEST_F(CmpsBootTest, OnAFullDiskTheDriverTriesOneExtensionOnlyWhenAllowed) {
  activation_pending();
  fs::remove(programs() / "kvxcmt1");
  cm_test::link_or_copy(fs::path(std::getenv("KVX_BIN")) / "kvxtcmi", programs() / "kvxcmt1");
  ::setenv("KVXTCMI_FULL_DISK", "1", 1);
  struct Case {
    bool extend;
    uint16_t extended_jfs;
  };
  for (const Case& c : {Case{true, 48}, Case{false, 255}}) {
    SCOPED_TRACE(c.extend ? "extend allowed" : "no extension");
    fs::remove_all(service());
    fs::remove_all(dir() / "c" / "opt");
    const fs::path sub =
        staged("SS000001", "ACME.TOOL.FIX", {copy_entry("/opt/app/new.txt")}, "INSTALL", "", c.extend);
    stage_copy(sub, "/opt/app/new.txt", "new");
    service_ctl({sub});
    request_waits();
    const co_test::Result r = boot();
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_FALSE(fs::exists(on_c("/opt/app/new.txt")));
    EXPECT_EQ(msg_test::read_file(sub.string() + on_c("/opt/app/new.txt").string()), "new") << "the staged copy stays";
    EXPECT_EQ(service_ctl(), sub.string() + "\n");
    RRS after = status();
    EXPECT_EQ(after.minst, CM_MINST_COMPLETE);
    EXPECT_EQ(after.extended_jfs, c.extended_jfs);
    const CM_RESULT* result = cm_result_of(&after);
    EXPECT_EQ(result->status, CM_STATUS_FAILED);
    EXPECT_EQ(result->sense1, 0x0812) << "the senses of a full disk";
    EXPECT_EQ(result->sense2, 0x0011);
  }
  ::unsetenv("KVXTCMI_FULL_DISK");
}

TEST_F(CmpsBootTest, AFailedRemovalOfTheBootSetUpReachesOnlyTheMessages) {
  // No services: the boot set-up cannot be switched back.
  service_ctl({});
  request_waits();
  const co_test::Result r = boot();
  EXPECT_EQ(r.code, 0) << r.err;
  RRS after = status();
  EXPECT_EQ(after.minst, CM_MINST_COMPLETE);
  EXPECT_EQ(cm_result_of(&after)->status, 0) << "the saved report keeps the activation's outcome";
  EXPECT_EQ(in_drvmlog(KVXCM115E), 1u);
  EXPECT_EQ(in_drvmlog(KVXCM111E), 1u);
  // The next boot finds minst 100 and only tries the removal again.
  EXPECT_EQ(boot().code, 0);
  EXPECT_EQ(in_drvmlog(KVXCM115E), 2u);
  EXPECT_EQ(in_drvmlog(KVXCM110I), 2u);
}

// The whole cycle of one activate request: the process sets up the boot
// and restarts (in a child, which the restart ends), the machine boots (a
// new boot time, the activation manager), and the process started after
// it owes one reboot report and reports the request that comes again.
TEST_F(CmpsBootTest, AnActivateRequestRebootsActivatesAndReportsAfterTheBoot) {
  activation_pending();
  ASSERT_EQ(plat::service_change_config("Quillon", plat::StartType::automatic, (dir() / "bin" / "kvxsagnt X").string()),
            0);
  ASSERT_EQ(plat::service_change_config("Quillon (Act)", plat::StartType::disabled,
                                        (dir() / "bin" / "kvxsagn1 D").string()),
            0);
  const fs::path sub = staged("SS000001", "ACME.TOOL.FIX", {copy_entry("/opt/app/a.txt")});
  stage_copy(sub, "/opt/app/a.txt", "new a");
  service_ctl({sub});
  ::setenv("KVX_REBOOT_DELAY_MS", "0", 1);
  Req activate(ACTIVATE_REQ, 7);
  const int code = msg_test::in_child([&] {
    requests_.push_back(activate);
    if (init() != 0) return 1;
    mobc_session(cm(), 0);
    return 2;  // back here: no restart happened
  });
  EXPECT_EQ(code, 0) << "the restart ends the process" << log();
  EXPECT_TRUE(logged("KVXCM103I"));
  const std::string restarts = msg_test::read_file(dir() / ".platform" / "restart.log");
  EXPECT_EQ(std::count(restarts.begin(), restarts.end(), '\n'), 1) << restarts;
  EXPECT_EQ(status().minst, 4);
  EXPECT_EQ(service_line("Quillon"), "D") << "the next boot is the activation's";
  EXPECT_EQ(service_line("Quillon (Act)"), "A");
  EXPECT_EQ(msg_test::read_file(dir() / "KVXQUIES.BAT.record").find("user root"), 0u);

  // The boot: a new boot time, the activation manager.
  co_set_signal(ctx(), EV_SHUT, 0);
  ASSERT_EQ(plat::set_boot_time(std::chrono::system_clock::now()), 0);
  EXPECT_EQ(boot().code, 0);
  EXPECT_EQ(msg_test::read_file(on_c("/opt/app/a.txt")), "new a");
  EXPECT_EQ(status().minst, CM_MINST_COMPLETE);
  EXPECT_EQ(service_line("Quillon"), "X");

  // The normal boot: the process owes the reboot report; the request comes
  // again and is reported from state 100.
  requests_.push_back(activate);
  ASSERT_EQ(init(), 0);
  EXPECT_EQ(queue_count(cmps_keep(cm()).crq), 1u) << "one reboot report";
  EXPECT_EQ(mobc_session(cm(), 0), kXport);
  ASSERT_FALSE(reports().empty());
  const std::vector<uint8_t> pr = reports().back();
  EXPECT_EQ(rpt16(pr, CMPS_RQ_TYPE), 20);
  EXPECT_EQ(cm_of(pr), "0 0000/0000") << log();
  const std::string l = log();
  const size_t begin = l.find("KVXCM116I"), manager = l.find("KVXCM110I"), end = l.find("KVXCM117I");
  ASSERT_NE(begin, std::string::npos) << l;
  EXPECT_LT(begin, manager);
  EXPECT_LT(manager, end);
  EXPECT_EQ(count_in_log("KVXCM116I"), 1u);
}

// A driver that asks for a reboot and to be called again: the install
// restarts the machine (the child that runs it ends), and after the boot
// the change file is called again and the install completes.
TEST_F(CmpsBootTest, AnInstallWhoseDriverAsksForABootRecallRebootsAndCallsItAgain) {
  installs_succeed();
  msg_test::write_file(work("kvxtdrv.script"), "@0#1 slot 998 1\n@0#2 slot 998 4\n");
  ::setenv("KVX_REBOOT_DELAY_MS", "0", 1);
  Req install(INSTALL_REQ, 9);
  const int code = msg_test::in_child([&] {
    requests_.push_back(install);
    if (init() != 0) return 1;
    mobc_session(cm(), 0);
    return 2;
  });
  EXPECT_EQ(code, 0) << "the restart ends the process" << log();
  const std::string restarts = msg_test::read_file(dir() / ".platform" / "restart.log");
  EXPECT_EQ(std::count(restarts.begin(), restarts.end(), '\n'), 1) << restarts;
  EXPECT_EQ(msg_test::read_file(work("kvxtdrv.calls0")), "1\n");

  co_set_signal(ctx(), EV_SHUT, 0);
  ASSERT_EQ(plat::set_boot_time(std::chrono::system_clock::now()), 0);
  requests_.push_back(install);
  ASSERT_EQ(init(), 0);
  EXPECT_EQ(mobc_session(cm(), 0), kXport);
  ASSERT_FALSE(reports().empty()) << log();
  EXPECT_EQ(cm_of(reports().back()), "0 0000/0000") << log();
  EXPECT_EQ(msg_test::read_file(work("kvxtdrv.calls0")), "2\n") << "called again after the boot";
  EXPECT_EQ(std::count(restarts.begin(), restarts.end(), '\n'), 1);
}

TEST_F(CmpsBootTest, UnderAnyOtherNameTheProgramsFindNoTask) {
  for (const char* p : {"kvxcmam", "kvxcmt"}) {
    SCOPED_TRACE(p);
    co_test::Proc proc;
    proc.start(programs() / p, {work("rrstatus")}, dir(), seq_++);
    EXPECT_EQ(proc.wait(60).code, 99);
  }
}

// The pre-activate script of the subdirectory that "hold" names holds
// while that file is there; the manager is killed there, after k
// subdirectories, and the next boot goes on with the first line left.
TEST_F(CmpsBootTest, AManagerKilledAfterSomeSubdirectoriesResumesWithTheFirstLineLeft) {
  const fs::path runs = dir() / "runs";
  const fs::path hold = dir() / "hold";
  const std::string script = (dir() / "pre.sh").string();
  msg_test::write_file(script, "#!/bin/sh\necho \"$2\" >> " + runs.string() + "\ni=0\nwhile [ \"$(cat " +
                                   hold.string() + " 2>/dev/null)\" = \"$2\" ] && [ $i -lt 2400 ]; do sleep 0.05; " +
                                   "i=$((i+1)); done\n");
  fs::permissions(script, fs::perms::owner_all);
  auto lines = [](const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); };
  for (size_t k : {size_t{0}, size_t{1}, size_t{2}}) {
    SCOPED_TRACE("killed in subdirectory " + std::to_string(k + 1));
    fs::remove_all(service());
    fs::remove(runs);
    std::vector<fs::path> subs;
    for (int i = 0; i < 3; ++i) {
      const std::string object = "/opt/app/f" + std::to_string(i) + ".txt";
      fs::remove(on_c(object));
      subs.push_back(staged("SS00000" + std::to_string(i + 1), "ACME.TOOL.F" + std::to_string(i),
                            {copy_entry(object)}, "INSTALL", script));
      stage_copy(subs.back(), object, "f" + std::to_string(i));
    }
    service_ctl(subs);
    request_waits();
    msg_test::write_file(hold, subs[k].string() + "\n");
    co_test::Proc manager = start_manager();
    for (int i = 0; i < 2400 && lines(msg_test::read_file(runs)) < k + 1; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(lines(msg_test::read_file(runs)), k + 1) << log();
    ::kill(manager.pid(), SIGKILL);
    manager.wait(60);
    fs::remove(hold);
    EXPECT_EQ(lines(service_ctl()), 3 - k) << service_ctl();
    EXPECT_EQ(status().minst, 4) << "still waiting for the activation";
    const co_test::Result r = boot();
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(service_ctl(), "");
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(msg_test::read_file(on_c("/opt/app/f" + std::to_string(i) + ".txt")), "f" + std::to_string(i));
    EXPECT_EQ(lines(msg_test::read_file(runs)), 4u) << "only the killed subdirectory runs again";
    RRS after = status();
    EXPECT_EQ(after.minst, CM_MINST_COMPLETE);
    EXPECT_EQ(cm_result_of(&after)->status, 0);
    if (HasFailure()) break;
  }
}

// The activation as the boot runs it, read from inside: the pre-activate
// script records what its parent, the driver, and the driver's parent, the
// manager, have mapped. Both run on the activation build under its copy's
// name, and no library of theirs links the system's own base library (the
// exit library links none).
TEST_F(CmpsBootTest, TheActivationProgramsLoadTheActivationBuildAndNoLibraryThatLinksTheBaseLibrary) {
  activation_pending();
  const std::string script = (dir() / "pre.sh").string();
  // One file per process, named by its id: its program, then its mappings.
  msg_test::write_file(script, "#!/bin/sh\nd=$PPID\nm=$(sed -n 's/^PPid:[[:space:]]*//p' /proc/$d/status)\n"
                               "for p in $d $m; do { readlink /proc/$p/exe; cat /proc/$p/maps; } > " +
                                   dir().string() + "/maps.$p; done\n");
  fs::permissions(script, fs::perms::owner_all);
  const fs::path sub = staged("SS000001", "ACME.TOOL.FIX", {copy_entry("/opt/app/a.txt")}, "INSTALL", script);
  stage_copy(sub, "/opt/app/a.txt", "new a");
  service_ctl({sub});
  request_waits();
  const co_test::Result r = boot();
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(msg_test::read_file(on_c("/opt/app/a.txt")), "new a") << "the activation ran";
  std::map<std::string, std::set<std::string>> loaded;  // program -> the system's libraries it mapped
  for (const auto& e : fs::directory_iterator(dir())) {
    if (e.path().filename().string().rfind("maps.", 0) != 0) continue;
    std::istringstream in(msg_test::read_file(e.path()));
    std::string exe, line;
    std::getline(in, exe);
    std::set<std::string>& libraries = loaded[fs::path(exe).filename().string()];
    while (std::getline(in, line)) {
      const std::string name = fs::path(line.substr(line.rfind(' ') + 1)).filename().string();
      if (name.rfind("libkvx", 0) == 0) libraries.insert(name);
    }
  }
  // Each maps the activation build of the base library and, of the
  // system's other libraries, at most the exit library (which not every
  // build maps).
  const std::set<std::string> allowed = {"libkvxcoac1.so", "libkvxcx.so"};
  std::set<std::string> programs;
  for (const auto& [program, libraries] : loaded) {
    programs.insert(program);
    EXPECT_EQ(libraries.count("libkvxcoac1.so"), 1u) << program;
    EXPECT_TRUE(std::includes(allowed.begin(), allowed.end(), libraries.begin(), libraries.end()))
        << program << ": " << ::testing::PrintToString(libraries);
  }
  EXPECT_EQ(programs, (std::set<std::string>{"kvxcmt1", "kvxcmam1"}));
}

// The activation tasks read the catalog's copy "kvxcoms1.cat": the one the
// boot set-up makes in FILE PATH, else the one installed beside the
// programs. The system's catalog beside them is not theirs. No task of the
// test runs, so the manager is the first to need a catalog.
TEST(ActivationCatalogTest, TheActivationTasksReadTheCatalogsCopy) {
  msg_test::Install inst;
  const fs::path programs = inst.dir() / "programs";
  fs::create_directories(programs);
  fs::create_directories(inst.dir() / "work");
  const fs::path bin = std::getenv("KVX_BIN");
  for (const auto& e : fs::directory_iterator(bin))
    if (e.is_regular_file()) cm_test::link_or_copy(e.path(), programs / e.path().filename());
  activation_copies(programs);
  fs::remove(programs / "kvxcoms1.cat");
  struct Case {
    const char* what;
    fs::path copy;  // where the catalog's copy lies (empty: nowhere)
    bool runs;
  };
  const Case cases[] = {
      {"no copy", {}, false},
      {"the copy in FILE PATH", inst.dir() / "kvxcoms1.cat", true},
      {"the copy beside the programs", programs / "kvxcoms1.cat", true},
  };
  int seq = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const fs::path& p : {inst.dir() / "kvxcoms1.cat", programs / "kvxcoms1.cat"}) fs::remove(p);
    if (!c.copy.empty()) fs::copy_file(bin / "kvxcomsg.cat", c.copy);
    co_test::Proc manager;
    manager.start(programs / "kvxcmam1", {}, inst.dir(), seq++);
    const co_test::Result r = manager.wait(60);
    EXPECT_EQ(r.code == 0, c.runs) << r.code << "\n" << r.err;
    EXPECT_EQ(r.err.find("KVXCO102E") == std::string::npos, c.runs) << r.err;
  }
}

}  // namespace
}  // namespace cmps_test

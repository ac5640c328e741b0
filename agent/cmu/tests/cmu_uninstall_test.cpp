// The uninstall driver run for real through the driver call, after an
// install by the real install driver: the modes, the installed-by-agent
// marks, objects another change file has, the scripts and their copies,
// and the edge cases of its control file.
#include <glob.h>
#include <sys/stat.h>

#include "agent/cmi/tests/cmi_testenv.h"
#include "agent/cmu/cmu.h"

namespace {

using cm_cf::ChangeFile;
using namespace cmi_test;

class UninstallTest : public CmiTest {
 protected:
  void SetUp() override {
    CmiTest::SetUp();
    if (IsSkipped()) return;
    use_real_driver("kvxcmu");
  }
  // a.txt replaces a file that was there (mark N), new/b.txt comes under a
  // new directory (mark Y).
  ChangeFile road() {
    ChangeFile c;
    c.objects = {cm_cf::file("/opt/app/a.txt", "new a"), cm_cf::file("/opt/app/new/b.txt", "new b"),
                 cm_cf::file("/opt/app/c.txt", "new c")};
    return c;
  }
  void installed(const ChangeFile& c, const Request& req = {}) {
    write_file(on_c("/opt/app/a.txt"), "old a");
    ASSERT_EQ(install(c, req).result().status, 0) << log();
  }
  Outcome uninstall(const char* action, const std::string& backup = "", const std::string& service = "NUL") {
    auto r = cm_test::make_record(UNINSTALL_REQ, 0);
    std::memset(r->report, 0, sizeof r->report);
    r->slot[0].dsst = DST_STARTED;
    std::snprintf(r->work_area, sizeof r->work_area, "%s", work().c_str());
    std::snprintf(r->backup_subdir, sizeof r->backup_subdir, "%s",
                  backup.empty() ? backup_dir().c_str() : backup.c_str());
    std::snprintf(r->service_subdir, sizeof r->service_subdir, "%s", service.c_str());
    std::snprintf(r->uninstcf, sizeof r->uninstcf, "%s", ucf().c_str());
    std::snprintf(r->drv_action, sizeof r->drv_action, "%s", action);
    cm_save_status(ctx(), at("rrstatus").c_str(), r.get());
    Outcome o;
    co_test::Result res = call({work().string(), std::to_string(CM_OP_UNINSTALL), std::to_string(KVXCM085E),
                                "kvxcmu " + at("rrstatus")});
    o.exit = res.code;
    o.line = res.out + res.err;
    load(at("rrs.after"), &o.rrs);
    return o;
  }
  cm_cf::Object recorder(const std::string& name) {
    cm_cf::Object o = cm_cf::file(name, "#!/bin/sh\necho \"$0 $*\" >> " + (dir() / "script.out").string() + "\n");
    o.mode = 0100755;
    return o;
  }
  static bool any(const std::string& pattern) {
    glob_t g{};
    const bool found = ::glob(pattern.c_str(), 0, nullptr, &g) == 0 && g.gl_pathc > 0;
    globfree(&g);
    return found;
  }
};

TEST_F(UninstallTest, RestoreActiveDeletesWhatTheAgentInstalledAndNothingElse) {
  installed(road());
  // Another change file installed c.txt too.
  write_file(uninst_dir() / "UC000002", "ACME.TOOL.UPD\n\n\nkvxcmu\nNONE\nCM Driver Section:\n\n\n\nFile List:\n"
                                        "*a=df *s=Y*o=" + on_c("/opt/app/c.txt") + "\n");
  const std::string bcf = read_file(backup_dir() / "backup.ctl");
  const auto before_install = fs::last_write_time(backup_dir().string() + on_c("/opt/app/a.txt"));
  const Outcome o = uninstall("RESTORE_ACTIVE");
  EXPECT_EQ(o.line.substr(0, 4), "rc=0") << o.line << log();
  EXPECT_EQ(o.rrs.slot[0].dsst, DST_COMPLETE_OK);
  EXPECT_EQ(o.rrs.slot[0].dsact, DRA_NONE);
  EXPECT_EQ(o.result().destructive, 1);
  EXPECT_EQ(read_file(on_c("/opt/app/a.txt")), "old a") << "'N': there before the agent, its original back";
  EXPECT_EQ(fs::last_write_time(on_c("/opt/app/a.txt")), before_install);
  EXPECT_FALSE(fs::exists(on_c("/opt/app/new"))) << "the new directory goes with its file";
  EXPECT_EQ(read_file(on_c("/opt/app/c.txt")), "new c") << "another change file has it";
  EXPECT_EQ(tree(backup_dir()), (std::map<std::string, std::string>{{"backup.ctl", bcf}}));
}

// An object a change file installed later replaced again holds that
// change file's version: it stays as it is, and the later change file's
// copy of it (this install's version) becomes this change file's copy of
// the original, so that taking the later one back too gives the original.
// A later change file without backups could not take the copy: the
// uninstall is refused and changes nothing.
TEST_F(UninstallTest, AReplacedObjectThatALaterInstallCoversStaysAsThatInstallLeftIt) {
  for (const bool later_backups : {true, false}) {
    SCOPED_TRACE(later_backups ? "the later change file has backups" : "the later one has none");
    for (const fs::path& p : {c_root(), dir() / "backup"}) fs::remove_all(p);
    fs::remove(ucf());
    installed(road());
    write_file(on_c("/opt/app/a.txt"), "later a");
    const std::string later = (uninst_dir() / "UC000002").string();
    write_file(later, "ACME.TOOL.UPD\n\n\nkvxcmu\nNONE\nCM Driver Section:\n\n\n\nFile List:\n"
                      "*a=df *s=N*o=" + on_c("/opt/app/a.txt") + "\n");
    // Written after this change file's own, as a later install writes it.
    fs::last_write_time(later, fs::last_write_time(ucf()) + std::chrono::seconds(5));
    const fs::path later_backup = dir() / "backup" / "bk000002";
    if (later_backups) {
      write_file(later_backup / "backup.ctl", "ACME.TOOL.UPD\nprereq\npostreq\nkvxcma\nkvxcmr\n\n\n\n\n\n\n\n"
                                              "kvxcmt1\nExtend Filesystem: NO\nCM Driver Section:\n\n\n\n\n\n"
                                              "File List:\n*a=cf *o=" + on_c("/opt/app/a.txt") + "\n");
      write_file(later_backup.string() + on_c("/opt/app/a.txt"), "new a");
    }
    const size_t logged_before = log().size();
    const Outcome o = uninstall("RESTORE_ACTIVE");
    EXPECT_EQ(read_file(on_c("/opt/app/a.txt")), "later a");
    if (later_backups) {
      EXPECT_EQ(o.rrs.slot[0].dsst, DST_COMPLETE_OK) << o.line << log();
      EXPECT_EQ(read_file(later_backup.string() + on_c("/opt/app/a.txt")), "old a");
      EXPECT_FALSE(fs::exists(on_c("/opt/app/new"))) << "the rest is taken back";
    } else {
      EXPECT_EQ(o.rrs.slot[0].dsst, DST_COMPLETE_ERR) << o.line << log();
      EXPECT_NE(log().find("KVXCM692E: The object " + on_c("/opt/app/a.txt") +
                               " is held now by the change file ACME.TOOL.UPD",
                           logged_before),
                std::string::npos)
          << log().substr(logged_before);
      EXPECT_EQ(read_file(on_c("/opt/app/new/b.txt")), "new b") << "nothing taken back";
      EXPECT_EQ(read_file(backup_dir().string() + on_c("/opt/app/a.txt")), "old a") << "the copy kept";
    }
    fs::remove(later);
  }
}

TEST_F(UninstallTest, RestoreServiceDefersTheDeletionsToTheActivation) {
  installed(road());
  const auto active = tree(c_root());
  write_file(service_dir() / "activate.ctl", kAcfHead);
  const Outcome o = uninstall("RESTORE_SERVICE", "", service_dir().string());
  EXPECT_EQ(o.rrs.slot[0].dsst, DST_COMPLETE_OK) << o.line << log();
  EXPECT_EQ(tree(c_root()), active) << "nothing in the active area is deleted";
  const std::string newdir = on_c("/opt/app/new");
  // The object the install replaced comes back through the activation
  // from its copy staged here, the backup subdirectory being emptied now.
  EXPECT_EQ(read_file(service_dir() / "activate.ctl"),
            std::string(kAcfHead) + "\nUNINSTALL\nFile List:\n*a=cf *o=" + on_c("/opt/app/a.txt") +
                "\n*a=dd *o=" + newdir + "\n*a=df *o=" + newdir + "/b.txt\n*a=df *o=" + on_c("/opt/app/c.txt") +
                "\n");
  EXPECT_EQ(read_file(service_dir().string() + on_c("/opt/app/a.txt")), "old a");
}

// What the install deleted has no entry in the uninstall control file;
// its copy in the backup subdirectory, emptied by the uninstall, is the
// only one left: it goes back, at once or through the activation.
TEST_F(UninstallTest, WhatTheInstallDeletedComesBackFromItsCopy) {
  ChangeFile c = road();
  c.objects.push_back(cm_cf::removal("/opt/app/old.txt"));
  c.objects.push_back(cm_cf::removal("/opt/app/olddir", cm_cf::kDir));
  for (const char* action : {"RESTORE_ACTIVE", "RESTORE_SERVICE"}) {
    SCOPED_TRACE(action);
    const bool staged = std::string(action) == "RESTORE_SERVICE";
    for (const fs::path& p : {c_root(), backup_dir(), service_dir()}) fs::remove_all(p);
    fs::remove(ucf());
    write_file(on_c("/opt/app/old.txt"), "old file");
    write_file(on_c("/opt/app/olddir/inner.txt"), "inner");
    chmod(on_c("/opt/app/old.txt").c_str(), 0640);
    struct timespec times[2] = {{1600000000, 250000001}, {1600000000, 750000003}};
    utimensat(AT_FDCWD, on_c("/opt/app/old.txt").c_str(), times, 0);
    const auto old_file = cm_test::full_tree(c_root()).at("opt/app/old.txt");
    installed(c);
    ASSERT_FALSE(fs::exists(on_c("/opt/app/old.txt"))) << log();
    ASSERT_FALSE(fs::exists(on_c("/opt/app/olddir")));
    write_file(service_dir() / "activate.ctl", kAcfHead);
    const Outcome o = uninstall(action, "", staged ? service_dir().string() : "NUL");
    EXPECT_EQ(o.rrs.slot[0].dsst, DST_COMPLETE_OK) << o.line << log();
    const std::string where = staged ? service_dir().string() : "";
    const auto back = cm_test::full_tree(staged ? fs::path(where + c_root().string()) : c_root());
    EXPECT_EQ(back.count("opt/app/old.txt") ? back.at("opt/app/old.txt") : "", old_file);
    EXPECT_EQ(read_file(where + on_c("/opt/app/olddir/inner.txt")), "inner");
    if (staged) {
      const std::string acf = read_file(service_dir() / "activate.ctl");
      EXPECT_NE(acf.find("*a=cf *o=" + on_c("/opt/app/old.txt") + "\n"), std::string::npos) << acf;
      EXPECT_NE(acf.find("*a=cf *o=" + on_c("/opt/app/olddir/inner.txt") + "\n"), std::string::npos) << acf;
      EXPECT_FALSE(fs::exists(on_c("/opt/app/old.txt"))) << "the active area waits for the activation";
    }
  }
}

// The pre-uninstall script runs from the service subdirectory when that
// holds it, else as the command names it.
TEST_F(UninstallTest, DeleteServiceClearsTheServiceSubdirectoryAndRunsItsStagedScript) {
  for (const bool staged_script : {true, false}) {
    SCOPED_TRACE(staged_script ? "the script staged" : "the script only in the active area");
    fs::remove_all(c_root());
    fs::remove_all(service_dir());
    fs::remove(ucf());
    fs::remove(dir() / "script.out");
    ChangeFile c = road();
    c.objects.push_back(recorder("/opt/app/pre.sh"));
    c.scripts[cm_cf::kPreUninstall] = "/opt/app/pre.sh";
    Request staged;
    staged.alter_active = CMI_SERVICE;
    staged.removability = 48;
    installed(c, staged);
    const std::string copy = service_dir().string() + on_c("/opt/app/pre.sh");
    ASSERT_TRUE(fs::exists(copy));
    if (!staged_script) {
      fs::remove(copy);
      const cm_cf::Object active = recorder("/opt/app/pre.sh");
      write_file(on_c("/opt/app/pre.sh"), active.data);
      chmod(on_c("/opt/app/pre.sh").c_str(), 0755);
    }
    const auto active = tree(c_root());
    const std::string acf = read_file(service_dir() / "activate.ctl");
    const Outcome o = uninstall("DELETE_SERVICE", "NUL", service_dir().string());
    EXPECT_EQ(o.rrs.slot[0].dsst, DST_COMPLETE_OK) << o.line << log();
    EXPECT_EQ(read_file(dir() / "script.out"), (staged_script ? copy : on_c("/opt/app/pre.sh")) +
                                                   " DELETE_SERVICE NUL " + service_dir().string() + "\n");
    EXPECT_EQ(tree(service_dir()), (std::map<std::string, std::string>{{"activate.ctl", acf}}));
    EXPECT_EQ(tree(c_root()), active);
  }
}

// The post-uninstall script is one of the objects the uninstall deletes:
// it runs from its copy in a fresh subdirectory of the work area, which
// goes afterwards; a script named "rrstatus" leaves the work area's own
// status file as it is. A backup subdirectory "NUL" is passed over.
TEST_F(UninstallTest, APostScriptDeletedByTheUninstallRunsFromItsCopy) {
  ChangeFile c = road();
  cm_cf::Object post = cm_cf::file("/opt/app/rrstatus", "#!/bin/sh\necho \"$0 $*\" >> " +
                                                            (dir() / "script.out").string() + "\nwc -c < " +
                                                            at("rrstatus") + " >> " +
                                                            (dir() / "script.out").string() + "\n");
  post.mode = 0100755;
  c.objects.push_back(post);
  c.scripts[cm_cf::kPostUninstall] = "/opt/app/rrstatus after";
  installed(c);
  const size_t copies = tree(backup_dir()).size();
  const Outcome o = uninstall("RESTORE_ACTIVE", "NUL");
  EXPECT_EQ(o.rrs.slot[0].dsst, DST_COMPLETE_OK) << o.line << log();
  EXPECT_FALSE(fs::exists(on_c("/opt/app/rrstatus")));
  const std::string out = read_file(dir() / "script.out");
  EXPECT_EQ(out.rfind((work() / "postscript").string(), 0), 0u) << out;
  EXPECT_NE(out.find("/rrstatus after RESTORE_ACTIVE NUL NUL\n" + std::to_string(sizeof(RRS)) + "\n"),
            std::string::npos)
      << out << "the status file is the record while the script runs";
  EXPECT_FALSE(any(work().string() + "/postscript*")) << "the copy is gone";
  EXPECT_EQ(tree(backup_dir()).size(), copies) << "no backup subdirectory named";
}

// Control files as the driver may meet them.
TEST_F(UninstallTest, ControlFileEdgeCasesAsATable) {
  installed(road());
  const std::string head = std::string(kUcfHead);
  const std::string b = on_c("/opt/app/new/b.txt");
  struct Case {
    const char* what;
    std::string section;  // after "CM Driver Section:"
    uint16_t dsst;
    bool b_deleted;
    const char* message;
  };
  const Case cases[] = {
      {"ends after the pre-activate line", "\n\n\n", DST_COMPLETE_ERR, false, "KVXCM014E"},
      {"an entry of the short form", "\n\n\nFile List:\ndf " + b + "\n", DST_COMPLETE_OK, true, nullptr},
      {"an entry marked N", "\n\n\nFile List:\n*a=df *s=N*o=" + b + "\n", DST_COMPLETE_OK, false, nullptr},
      {"an entry that cannot be parsed", "\n\n\nFile List:\nxx " + b + "\n", DST_COMPLETE_ERR, false, "KVXCM010E"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(on_c("/opt/app/new/b.txt"), "new b");
    write_file(ucf(), head + c.section);
    const size_t logged_before = log().size();
    const Outcome o = uninstall("RESTORE_ACTIVE", "NUL");
    EXPECT_EQ(o.rrs.slot[0].dsst, c.dsst) << o.line << log().substr(logged_before);
    EXPECT_EQ(!fs::exists(b), c.b_deleted);
    if (c.message) {
      EXPECT_NE(log().find(c.message, logged_before), std::string::npos) << log().substr(logged_before);
    }
  }
}

}  // namespace

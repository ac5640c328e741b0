// The remove driver run for real through the driver call, after an install
// by the real install driver: the active area restored to the tree before
// the install, the service area staged, the staged copy deleted; scripts,
// their arguments and their copies; the edge cases of its initialisation.
#include <glob.h>

#include "agent/cmr/tests/cmr_testenv.h"

namespace {

using cm_cf::ChangeFile;
using namespace cmr_test;

class RemoveTest : public CmrTest {
 protected:
  // a.txt replaces a file, new/b.txt and new/deep/c.txt come under a new
  // directory, old.txt and a link go, same.txt is there as the change file
  // has it.
  ChangeFile road() {
    ChangeFile c;
    c.objects = {cm_cf::file("/opt/app/a.txt", "new a"), cm_cf::file("/opt/app/new/b.txt", "new b"),
                 cm_cf::file("/opt/app/new/deep/c.txt", "new c"), cm_cf::removal("/opt/app/old.txt"),
                 cm_cf::file("/opt/app/same.txt", "same"), cm_cf::removal("/opt/app/link")};
    return c;
  }
  void pre_existing() {
    write_file(on_c("/opt/app/a.txt"), "old a");
    chmod(on_c("/opt/app/a.txt").c_str(), 0604);
    write_file(on_c("/opt/app/old.txt"), "old file");
    chmod(on_c("/opt/app/old.txt").c_str(), 0640);
    write_file(on_c("/opt/app/same.txt"), "same");
    chmod(on_c("/opt/app/same.txt").c_str(), 0644);
    fs::create_symlink("a.txt", on_c("/opt/app/link"));
    // Times to the nanosecond: a restore gives them back whole.
    struct timespec old_times[2] = {{1600000000, 250000001}, {1600000000, 750000003}};
    for (const char* n : {"/opt/app/a.txt", "/opt/app/old.txt"})
      utimensat(AT_FDCWD, on_c(n).c_str(), old_times, 0);
    struct timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
    utimensat(AT_FDCWD, on_c("/opt/app/same.txt").c_str(), times, 0);
    utimensat(AT_FDCWD, on_c("/opt/app/link").c_str(), old_times, AT_SYMLINK_NOFOLLOW);
  }
  // A script that records its name and arguments in `out`.
  cm_cf::Object recorder(const std::string& name, const fs::path& out) {
    cm_cf::Object o = cm_cf::file(name, "#!/bin/sh\necho \"$0 $*\" > " + out.string() + "\n");
    o.mode = 0100755;
    return o;
  }
  static std::vector<std::string> matches(const std::string& pattern) {
    glob_t g{};
    std::vector<std::string> out;
    if (::glob(pattern.c_str(), 0, nullptr, &g) == 0)
      for (size_t i = 0; i < g.gl_pathc; ++i) out.push_back(g.gl_pathv[i]);
    globfree(&g);
    return out;
  }
};

TEST_F(RemoveTest, RestoreActiveGivesBackTheTreeBeforeTheInstallExactly) {
  pre_existing();
  const auto before = full_tree(c_root());
  ASSERT_EQ(install(road()).result().status, 0) << log();
  ASSERT_NE(full_tree(c_root()), before);
  const Outcome o = remove("RESTORE_ACTIVE");
  EXPECT_EQ(o.line.substr(0, 4), "rc=0") << o.line << log();
  EXPECT_EQ(o.rrs.slot[0].dsst, DST_COMPLETE_OK);
  EXPECT_EQ(o.rrs.slot[0].dsact, DRA_NONE);
  EXPECT_EQ(o.result().status, 0);
  EXPECT_EQ(o.result().destructive, 1);
  EXPECT_EQ(full_tree(c_root()), before);
  EXPECT_EQ(tree(backup_dir()), (std::map<std::string, std::string>{{"backup.ctl", read_file(backup_dir() / "backup.ctl")}}))
      << "only the backup control file stays for the process to delete";
}

TEST_F(RemoveTest, AnObjectAnotherChangeFileListsStaysAndTheRestGoes) {
  ASSERT_EQ(install(road()).result().status, 0) << log();
  write_file(uninst_dir() / "UC000002", "ACME.OTHER.REF\n\n\nkvxcmu\nNONE\nCM Driver Section:\n\n\n\nFile List:\n"
                                        "*a=df *s=Y*o=" + on_c("/opt/app/new/b.txt") + "\n");
  const Outcome o = remove("RESTORE_ACTIVE");
  EXPECT_EQ(o.result().status, 0) << o.line << log();
  EXPECT_EQ(read_file(on_c("/opt/app/new/b.txt")), "new b");
  EXPECT_FALSE(fs::exists(on_c("/opt/app/new/deep/c.txt")));
  EXPECT_FALSE(fs::exists(on_c("/opt/app/a.txt"))) << "made by the install, listed nowhere else";
}

// Change file A installed, then B over A's files (a.txt, which was there
// before A, and new/b.txt, which A made). Taking A back must leave B's
// files as B put them; taking B back (removed or backed out) gives back
// the tree A left. A's install is moved aside under a name of its own
// before B installs under the fixture's.
TEST_F(RemoveTest, TakingBackAChangeFileThatALaterOneCoveredLeavesTheLaterOneWhole) {
  ChangeFile later;
  later.objects = {cm_cf::file("/opt/app/a.txt", "b's a"), cm_cf::file("/opt/app/new/b.txt", "b's b"),
                   cm_cf::file("/opt/app/b-only.txt", "b's own")};
  const fs::path first_backup = dir() / "backup" / "bk000002";
  struct Case {
    const char* what;
    uint16_t reqtype;
    bool first;  // A is taken back, else B
    const char* action = "RESTORE_ACTIVE";
    bool then_later = false;  // then B is removed too
  } cases[] = {
      {"remove of the change file covered since", REMOVE_REQ, true},
      {"remove of the change file covered since, then of the later one", REMOVE_REQ, true, "RESTORE_ACTIVE", true},
      {"remove of the change file covered since, for the activation", REMOVE_REQ, true, "RESTORE_SERVICE"},
      {"remove of the later change file", REMOVE_REQ, false},
      {"back-out of the later change file", INSTALL_REQ, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const fs::path& p : {c_root(), dir() / "backup", uninst_dir(), service_root()}) fs::remove_all(p);
    fs::create_directories(uninst_dir());
    pre_existing();
    const auto before = full_tree(c_root());
    ASSERT_EQ(install(road()).result().status, 0) << log();
    const auto after_first = full_tree(c_root());
    auto renamed = [](std::string text) {
      for (size_t at; (at = text.find("ACME.TOOL.REF")) != std::string::npos;) text.replace(at, 13, "ACME.FIRST.REF");
      return text;
    };
    write_file(uninst_dir() / "UC000002", renamed(read_file(ucf())));
    fs::remove(ucf());
    fs::rename(backup_dir(), first_backup);
    write_file(first_backup / "backup.ctl", renamed(read_file(first_backup / "backup.ctl")));
    ASSERT_EQ(install(later).result().status, 0) << log();
    const auto after_later = full_tree(c_root());

    write_file(service_dir() / "activate.ctl", kAcfHead);
    if (c.first) {
      prepare_remove(c.action, c.reqtype, "ACME.FIRST.REF", first_backup);
    } else {
      prepare_remove(c.action, c.reqtype);
    }
    const Outcome o = run_remove();
    EXPECT_EQ(o.rrs.slot[0].dsst, DST_COMPLETE_OK) << o.line << log();
    if (!c.first) {
      EXPECT_EQ(full_tree(c_root()), after_first);
      continue;
    }
    if (std::string(c.action) == "RESTORE_SERVICE") {
      // Nothing staged or listed that would take B's files at the activation.
      EXPECT_EQ(full_tree(c_root()), after_later);
      const std::string staged = service_dir().string();
      EXPECT_FALSE(fs::exists(staged + on_c("/opt/app/a.txt")));
      EXPECT_EQ(read_file(staged + on_c("/opt/app/old.txt")), "old file");
      const std::string acf = read_file(service_dir() / "activate.ctl");
      EXPECT_NE(acf.find("*a=df *o=" + on_c("/opt/app/new/deep/c.txt") + "\n"), std::string::npos) << acf;
      EXPECT_EQ(acf.find("*o=" + on_c("/opt/app/new") + "\n"), std::string::npos) << acf;
      EXPECT_EQ(acf.find("new/b.txt"), std::string::npos) << acf;
      continue;
    }
    // B's files as B put them, A's own (c.txt and its directory) gone, what
    // A deleted back.
    auto expected = before;
    for (const char* n : {"opt/app/a.txt", "opt/app/b-only.txt", "opt/app/new", "opt/app/new/b.txt"})
      expected[n] = after_later.at(n);
    EXPECT_EQ(full_tree(c_root()), expected);
    EXPECT_EQ(read_file(on_c("/opt/app/a.txt")), "b's a");
    if (!c.then_later) continue;
    // B's copies now hold what was there before A (a.txt), B's entry of
    // what A made (new/b.txt) deletes it, and B deletes the directory A
    // made that held B's file when A went: both taken back, the tree is as
    // before A.
    fs::remove(uninst_dir() / "UC000002");  // A's, which A's take-back leaves to the process
    prepare_remove("RESTORE_ACTIVE", REMOVE_REQ);
    const Outcome second = run_remove();
    EXPECT_EQ(second.rrs.slot[0].dsst, DST_COMPLETE_OK) << second.line << log();
    EXPECT_EQ(full_tree(c_root()), before);
  }
}

TEST_F(RemoveTest, LeftoversOfAKilledCopyGoAndAMissingCopyIsPassedOver) {
  pre_existing();
  const auto before = full_tree(c_root());
  ASSERT_EQ(install(road()).result().status, 0) << log();
  const auto installed = full_tree(c_root());
  const std::string copy_old = backup_dir().string() + on_c("/opt/app/old.txt");
  write_file(copy_old + ".tmp.4242.0", "half a copy");
  write_file(on_c("/opt/app/old.txt.tmp.4243.7"), "half a restore");
  write_file(on_c("/opt/app/old.txt.tmp.keep"), "not ours");
  fs::remove(backup_dir().string() + on_c("/opt/app/a.txt"));
  const Outcome o = remove("RESTORE_ACTIVE");
  EXPECT_EQ(o.result().status, 0) << o.line << log();
  auto expected = before;
  expected["opt/app/a.txt"] = installed.at("opt/app/a.txt");  // its copy is gone: nothing to restore
  expected["opt/app/old.txt.tmp.keep"] = full_tree(c_root())["opt/app/old.txt.tmp.keep"];
  EXPECT_EQ(full_tree(c_root()), expected);
  EXPECT_FALSE(fs::exists(copy_old + ".tmp.4242.0"));
}

// Every entry of the backup control file is listed for the activation,
// also one whose copy is missing (old.txt's), which is then not staged.
TEST_F(RemoveTest, RestoreServiceStagesTheCopiesAndListsEveryEntry) {
  pre_existing();
  ASSERT_EQ(install(road()).result().status, 0) << log();
  const auto installed = full_tree(c_root());
  write_file(service_dir() / "activate.ctl", kAcfHead);
  ASSERT_TRUE(fs::remove(backup_dir().string() + on_c("/opt/app/old.txt")));
  const Outcome o = remove("RESTORE_SERVICE");
  EXPECT_EQ(o.result().status, 0) << o.line << log();
  EXPECT_EQ(full_tree(c_root()), installed) << "the active area waits for the activation";
  EXPECT_EQ(read_file(service_dir().string() + on_c("/opt/app/a.txt")), "old a");
  EXPECT_FALSE(fs::exists(service_dir().string() + on_c("/opt/app/old.txt")));
  const std::string a = on_c("/opt/app/a.txt"), newdir = on_c("/opt/app/new");
  EXPECT_EQ(read_file(service_dir() / "activate.ctl"),
            std::string(kAcfHead) + "\nREMOVE\nFile List:\n*a=cf *o=" + a + "\n*a=dd *o=" + newdir +
                "\n*a=df *o=" + newdir + "/b.txt\n*a=dd *o=" + newdir + "/deep\n*a=df *o=" + newdir + "/deep/c.txt\n*a=cf *o=" +
                on_c("/opt/app/old.txt") + "\n*a=cf *o=" + on_c("/opt/app/link") + "\n");
  EXPECT_EQ(fs::read_symlink(service_dir().string() + on_c("/opt/app/link")), "a.txt") << "a link stays a link";
}

TEST_F(RemoveTest, DeleteServiceClearsTheStagedCopyButItsActivationFile) {
  Request staged;
  staged.alter_active = CMI_SERVICE;
  ASSERT_EQ(install(road(), staged).result().status, 0) << log();
  ASSERT_TRUE(fs::exists(service_dir().string() + on_c("/opt/app/a.txt")));
  const std::string acf = read_file(service_dir() / "activate.ctl");
  const Outcome o = remove("DELETE_SERVICE");
  EXPECT_EQ(o.result().status, 0) << o.line << log();
  EXPECT_EQ(tree(service_dir()), (std::map<std::string, std::string>{{"activate.ctl", acf}}));
  EXPECT_EQ(o.result().destructive, 1);
}

// The post-remove script is one of the objects the removal deletes: it runs
// from its copy, which goes afterwards. Both scripts get the request's word,
// the action and the two subdirectories.
TEST_F(RemoveTest, ScriptsGetTheirArgumentsAndThePostScriptRunsFromItsCopy) {
  const struct {
    uint16_t reqtype;
    const char* word;
  } rows[] = {{REMOVE_REQ, "REMOVE"}, {INSTALL_REQ, "INSTALL"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.word);
    fs::remove_all(c_root());
    fs::remove_all(backup_dir());
    fs::remove(ucf());
    ChangeFile c = road();
    c.objects.push_back(recorder("/opt/app/post.sh", dir() / "post.out"));
    c.objects.push_back(recorder("/opt/app/pre.sh", dir() / "pre.out"));
    c.scripts[cm_cf::kPreRemove] = "/opt/app/pre.sh first";
    c.scripts[cm_cf::kPostRemove] = "/opt/app/post.sh second";
    ASSERT_EQ(install(c).result().status, 0) << log();
    const Outcome o = remove("RESTORE_ACTIVE", r.reqtype);
    EXPECT_EQ(o.rrs.slot[0].dsst, DST_COMPLETE_OK) << o.line << log();
    const std::string args = std::string(r.word) + " RESTORE_ACTIVE " + backup_dir().string() + " NUL\n";
    EXPECT_EQ(read_file(dir() / "pre.out"), on_c("/opt/app/pre.sh") + " first " + args);
    const std::string post = read_file(dir() / "post.out");
    EXPECT_EQ(post.rfind((work() / "postscript").string(), 0), 0u) << post;
    EXPECT_NE(post.find("/post.sh second " + args), std::string::npos) << post;
    EXPECT_FALSE(fs::exists(on_c("/opt/app/post.sh"))) << "the removal deleted the script";
    EXPECT_TRUE(matches(work().string() + "/postscript*").empty()) << "the copy is gone";
    EXPECT_EQ(remove_exit(o), 0u);
  }
}

// The first argument names the status file by its directory: its last
// eight characters are taken for "rrstatus", whatever they are.
TEST_F(RemoveTest, TheLastEightCharactersOfTheArgumentStandForRrstatus) {
  pre_existing();
  const auto before = full_tree(c_root());
  ASSERT_EQ(install(road()).result().status, 0) << log();
  prepare_remove("RESTORE_ACTIVE");
  const Outcome o = run_remove("kvxcmr " + (work() / "anything").string());
  EXPECT_EQ(o.rrs.slot[0].dsst, DST_COMPLETE_OK) << o.line << log();
  EXPECT_EQ(full_tree(c_root()), before);
}

// How a start or a script step is refused: nothing restored, the slot and
// CM result as the table says; inside an install the install's CM result is
// left as it was, also when a script failed.
TEST_F(RemoveTest, RefusalsOfInitialisationAndScriptsAsATable) {
  struct Case {
    const char* what;
    uint16_t reqtype;
    std::string section;  // the driver section after "CM Driver Section:" ("" = as the install wrote it)
    std::string command;  // the driver's command line ("" = the usual)
    uint16_t dsst;
    const char* cm;
    const char* message;
  };
  const std::string long_script = "/bin/true " + std::string(1000, 'x');
  const std::string failing = "/opt/app/fails.sh\n\n\n\n\nFile List:\n";
  const Case cases[] = {
      {"a failing pre-remove script, remove request", REMOVE_REQ, failing, "", DST_COMPLETE_ERR, "2 0838/0041",
       "KVXCM041E"},
      {"a failing pre-remove script, back-out", INSTALL_REQ, failing, "", DST_COMPLETE_ERR, "0 0000/0007",
       "KVXCM041E"},
      {"short section, remove request", REMOVE_REQ, "\n\n", "", DST_COMPLETE_ERR, "2 0838/0024", "KVXCM014E"},
      {"short section, back-out", INSTALL_REQ, "\n\n", "", DST_COMPLETE_OK, "0 0000/0007", "KVXCM158I"},
      {"a script longer than its field, remove request", REMOVE_REQ, long_script + "\n\n\n\n\nFile List:\n", "",
       DST_COMPLETE_ERR, "2 0838/0024", "KVXCM180E"},
      {"a script longer than its field, back-out", INSTALL_REQ, long_script + "\n\n\n\n\nFile List:\n", "",
       DST_COMPLETE_ERR, "0 0000/0007", "KVXCM180E"},
      // The driver writes nothing: the caller finds the slot as it left it.
      {"no status file named", REMOVE_REQ, "", "kvxcmr", DST_STARTED, "2 0838/0024", nullptr},
      {"a name shorter than rrstatus", REMOVE_REQ, "", "kvxcmr abc", DST_STARTED, "2 0838/0024", nullptr},
  };
  pre_existing();
  ASSERT_EQ(install(road()).result().status, 0) << log();
  write_file(on_c("/opt/app/fails.sh"), "#!/bin/sh\nexit 3\n");
  chmod(on_c("/opt/app/fails.sh").c_str(), 0755);
  const auto installed = full_tree(c_root());
  const std::string bcf = read_file(backup_dir() / "backup.ctl");
  const std::string head = bcf.substr(0, bcf.find("CM Driver Section:\n") + 19);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(backup_dir() / "backup.ctl", c.section.empty() ? bcf : head + c.section);
    prepare_remove("RESTORE_ACTIVE", c.reqtype);
    {
      auto r = std::make_unique<RRS>();
      load(at("rrstatus"), r.get());
      cm_result_of(r.get())->sense2 = 7;  // the install's result, which a back-out keeps
      cm_save_status(ctx(), at("rrstatus").c_str(), r.get());
    }
    const size_t logged_before = log().size();
    const Outcome o = run_remove(c.command);
    char cm[32];
    std::snprintf(cm, sizeof cm, "%u %04X/%04X", o.result().status, o.result().sense1, o.result().sense2);
    EXPECT_EQ(o.rrs.slot[0].dsst, c.dsst) << o.line;
    EXPECT_EQ(cm, std::string(c.cm));
    if (c.message) {
      EXPECT_NE(log().find(c.message, logged_before), std::string::npos) << log().substr(logged_before);
    }
    EXPECT_EQ(full_tree(c_root()), installed) << "nothing restored";
  }
}

}  // namespace

// The install road with the change-management process and the install
// driver as programs of their own: kvxcmps started from a program directory
// of the test's, the scripted block peer its server over the loopback road
// (it hands out the install request and the change file and takes the
// report), and the install driver started by the process, installing into
// the test's sandbox drives (C: is <dir>/c). Then the process killed with
// its driver - while the driver writes the control files and takes the
// backups, and while it extracts the objects - and started again: the tree,
// the backups and the control files end as those of an install never
// killed, so that a later remove finds all it needs.
#include <functional>
#include <sstream>

#include "agent/tests/cmps_process_testenv.h"
#include "platform/test_scale.h"
#include "platform/test_install.h"

namespace cmps_test {
namespace {

TEST_F(CmpsInstallProcessTest, ARemovableInstallOverExistingFilesThroughTheProcess) {
  pre_existing();
  struct stat before {};
  ASSERT_EQ(stat(on_c("/opt/app/a.txt").c_str(), &before), 0);
  ChangeFile cf = road();
  cm_cf::Object post = cm_cf::file("/opt/app/post.sh", "#!/bin/sh\necho \"$*\" > " + (dir() / "post").string() + "\n");
  post.mode = 0100755;
  cf.objects.push_back(post);
  cf.scripts[cm_cf::kPostInstall] = "/opt/app/post.sh";
  offer_cf(cf);

  const Outcome o = run_process(request(1));
  EXPECT_EQ(o.cm, "0 0000/0000") << log();
  Tree expected = installed_tree();
  expected["opt/app/post.sh"] = post.data;
  EXPECT_EQ(tree_of(dir() / "c"), expected);
  ASSERT_FALSE(backup_subdir().empty()) << log();
  EXPECT_EQ(msg_test::read_file(dir() / "post"), "YES NUL YES " + backup_subdir().string() + "\n");

  // Each backup is the object it replaced, with its mode and times.
  const fs::path restored = dir() / "restored";
  ASSERT_EQ(co_restore_obj(ctx(), backup_of("/opt/app/a.txt").c_str(), restored.c_str(), nullptr), 0) << log();
  EXPECT_EQ(msg_test::read_file(restored), "old a");
  struct stat after {};
  ASSERT_EQ(stat(restored.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
  EXPECT_EQ(after.st_mtime, before.st_mtime);
  ASSERT_EQ(co_restore_obj(ctx(), backup_of("/opt/app/old.txt").c_str(), restored.c_str(), nullptr), 0);
  EXPECT_EQ(msg_test::read_file(restored), "old file");
  EXPECT_FALSE(fs::exists(backup_of("/opt/app/same.txt"))) << "an equal object is not copied";

  const std::string a = on_c("/opt/app/a.txt"), newdir = on_c("/opt/app/new"), b = newdir + "/b.txt",
                    c = newdir + "/deep/c.txt", same = on_c("/opt/app/same.txt"), script = on_c("/opt/app/post.sh");
  EXPECT_EQ(msg_test::read_file(ucf()).rfind(std::string(kCf) + "\n", 0), 0u) << "the process wrote the head";
  EXPECT_EQ(file_list(ucf()), "File List:\n*a=df *s=N*o=" + a + "\n*a=dd *s=Y*o=" + newdir + "\n*a=df *s=Y*o=" + b +
                                  "\n*a=dd *s=Y*o=" + newdir + "/deep\n*a=df *s=Y*o=" + c + "\n*a=df *s=N*o=" + same + "\n*a=df *s=Y*o=" + script +
                                  "\n");
  EXPECT_EQ(file_list(backup_subdir() / "backup.ctl"),
            "File List:\n*a=cf *o=" + a + "\n*a=dd *o=" + newdir + "\n*a=df *o=" + b + "\n*a=dd *o=" + newdir + "/deep\n*a=df *o=" + c +
                "\n*a=cf *o=" + on_c("/opt/app/old.txt").string() + "\n*a=df *o=" + script + "\n");
}

TEST_F(CmpsInstallProcessTest, StagingInTheServiceAreaLeavesTheActiveAreaUntouched) {
  pre_existing();
  const Tree before = tree_of(dir() / "c");
  offer_cf(road());
  const Outcome o = run_process(request(1, kNoBackups, CMI_SERVICE));
  EXPECT_EQ(o.cm, "0 0000/0000") << log();
  EXPECT_EQ(tree_of(dir() / "c"), before);
  ASSERT_FALSE(service_subdir().empty()) << log();
  const std::string staged = service_subdir().string();
  EXPECT_EQ(msg_test::read_file(staged + on_c("/opt/app/a.txt").string()), "new a");
  EXPECT_EQ(msg_test::read_file(staged + on_c("/opt/app/new/deep/c.txt").string()), "new c");
  const std::string activate = msg_test::read_file(service_subdir() / "activate.ctl");
  EXPECT_NE(activate.find(on_c("/opt/app/a.txt").string()), std::string::npos) << activate;
  EXPECT_NE(activate.find(on_c("/opt/app/old.txt").string()), std::string::npos) << "the deletion waits too";
}

TEST_F(CmpsInstallProcessTest, ARemoveGivesBackTheTreeBeforeTheInstallExactly) {
  pre_existing();
  const Tree before = cm_test::full_tree(dir() / "c");
  offer_cf(road());
  ASSERT_EQ(run_process(request(1)).cm, "0 0000/0000") << log();
  ASSERT_NE(cm_test::full_tree(dir() / "c"), before);
  const Outcome o = run_process(remove_request(2));
  EXPECT_EQ(o.cm, "0 0000/0000") << log();
  EXPECT_EQ(cm_test::full_tree(dir() / "c"), before);
  EXPECT_EQ(report_word(o, kRemoveIndicator), 16) << "no activation needed";
  EXPECT_TRUE(backup_subdir().empty() && ucf().empty()) << "the control files and the copies went";
}

// The install fails at its third object (a file stands where a directory
// must go: 8198, senses 0838/0067): the objects before it are put back from
// their copies, those the install made are gone, and the install reports
// itself backed out.
TEST_F(CmpsInstallProcessTest, AnInstallFailingAtAnObjectIsBackedOutToTheTreeBeforeIt) {
  pre_existing();
  put("/opt/app/blocker", "a file where a directory must go");
  const Tree before = cm_test::full_tree(dir() / "c");
  ChangeFile cf = road();
  cf.objects.insert(cf.objects.begin() + 2, cm_cf::file("/opt/app/blocker/x.txt", "x"));
  offer_cf(cf);
  const Outcome o = run_process(request(1));
  EXPECT_EQ(o.cm, "1 0838/0067") << log();
  EXPECT_EQ(report_word(o, kArStatus), 16) << "restored";
  EXPECT_EQ(report_word(o, kArEffective), 16);
  EXPECT_EQ(report_word(o, kRStatus), 48);
  EXPECT_EQ(cm_test::full_tree(dir() / "c"), before) << log();
  EXPECT_TRUE(backup_subdir().empty() && ucf().empty());
}

// The remove takes the extension option from line 14 of the backup control
// file the install wrote, and a remove driver that asks to be called after
// the corequisites is called again with the backup control file and the
// backups still in place; they go once it ends for good.
TEST_F(CmpsInstallProcessTest, ARemoveDriverCalledAgainAfterTheCorequisitesFindsItsBackupsAndLineFourteensOption) {
  pre_existing();
  offer_cf(road());
  scripted("kvxcmr");
  const struct Row {
    uint16_t extend;  // the install's option
    const char* line;
    const char* seen;  // extend_jfs extended_jfs at each of the two calls
  } rows[] = {
      {16, "Extend Filesystem: YES", "16 48\n16 48\n"},
      {48, "Extend Filesystem: NO", "48 255\n48 255\n"},
  };
  uint16_t token = 1;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    for (const char* f : {"kvxtdrv.calls0", "kvxtdrv.extend", "kvxtdrv.exists"}) fs::remove(work(f));
    FileReq install = request(token++);
    install.word(kExtendFs, r.extend);
    ASSERT_EQ(run_process(install).cm, "0 0000/0000") << log();
    const fs::path bcf = backup_subdir() / "backup.ctl";
    std::istringstream lines(msg_test::read_file(bcf));
    std::string line;
    for (int n = 0; n < 14; ++n) std::getline(lines, line);
    EXPECT_EQ(line, r.line);
    driver_script("extend\n@0#1 slot 2 3\n@0#2 exists " + bcf.string() + "\n@0#2 slot 998 4\n");
    const Outcome o = run_process(remove_request(token++));
    EXPECT_EQ(o.cm, "0 0000/0000") << log();
    EXPECT_EQ(msg_test::read_file(work("kvxtdrv.calls0")), "2\n") << "called again in the same request";
    EXPECT_EQ(msg_test::read_file(work("kvxtdrv.extend")), r.seen);
    EXPECT_EQ(msg_test::read_file(work("kvxtdrv.exists")), bcf.string() + " 1\n") << "kept for the recall";
    EXPECT_TRUE(backup_subdir().empty() && ucf().empty()) << "gone with the end";
  }
}

// Three change files installed by one request are removed by one remove
// request of the main one: the last corequisite first.
TEST_F(CmpsInstallProcessTest, AGroupOfThreeIsRemovedBackwards) {
  pre_existing();
  const Tree before = cm_test::full_tree(dir() / "c");
  const std::vector<std::string> names = offer_group(cm_cf::kPreRemove);
  ASSERT_EQ(run_process(group_install(1, names)).cm, "0 0000/0000") << log();
  EXPECT_EQ(msg_test::read_file(on_c("/opt/app/a.txt")), "a of ACME.CO2.REF");
  const Outcome o = run_process(remove_request(2));
  EXPECT_EQ(o.cm, "0 0000/0000") << log();
  EXPECT_EQ(cm_test::full_tree(dir() / "c"), before);
  EXPECT_EQ(msg_test::read_file(dir() / "order"), "ACME.CO2.REF\nACME.CO1.REF\nACME.TOOL.REF\n")
      << "each pre-remove script, last corequisite first";
  EXPECT_EQ(dotted_at(o.report() + kRemoveCoreqs), names[1]);
  EXPECT_EQ(dotted_at(o.report() + kRemoveCoreqs + 76), names[2]);
  EXPECT_TRUE(only(dir() / "backup", "BS").empty());
}

// A remove that asks for an activation (48) of a change file installed
// active: the copies are restored into a new service subdirectory and
// every entry of the backup control file waits in its "activate.ctl".
TEST_F(CmpsInstallProcessTest, RestoreServiceStagesTheOriginalsForTheActivation) {
  pre_existing();
  offer_cf(road());
  ASSERT_EQ(run_process(request(1)).cm, "0 0000/0000") << log();
  const std::string entries = file_list(backup_subdir() / "backup.ctl").substr(std::strlen("File List:\n"));
  const Outcome o = run_process(remove_request(2, kCf, CMI_SERVICE, 32));
  EXPECT_EQ(o.cm, "0 0000/0000") << log();
  EXPECT_EQ(report_word(o, kRemoveIndicator), 32) << "an activation is needed";
  EXPECT_EQ(tree_of(dir() / "c"), installed_tree()) << "the active area waits";
  const fs::path staged = service_subdir();
  ASSERT_FALSE(staged.empty()) << log();
  EXPECT_EQ(msg_test::read_file(staged.string() + on_c("/opt/app/a.txt").string()), "old a");
  EXPECT_EQ(msg_test::read_file(staged.string() + on_c("/opt/app/old.txt").string()), "old file");
  const std::string acf = msg_test::read_file(staged / "activate.ctl");
  EXPECT_EQ(acf.rfind(std::string(kCf) + "\n", 0), 0u) << acf;
  EXPECT_NE(acf.find("\nREMOVE\n"), std::string::npos) << acf;
  EXPECT_EQ(file_list(staged / "activate.ctl"), "File List:\n" + entries);
  EXPECT_EQ(msg_test::read_file(dir() / "service" / "service.ctl"), staged.string() + "\n");
  EXPECT_TRUE(backup_subdir().empty());
  EXPECT_FALSE(ucf().empty()) << "the activation still needs it";
}

// A remove of a change file staged and never activated: the staged copy
// goes with its line of the service list; nothing to activate, and the
// process says so (an informational message: the target logs at the
// normal level).
TEST_F(CmpsInstallProcessTest, DeleteServiceDropsTheStagedCopy) {
  target_log_level(1);
  pre_existing();
  const Tree before = cm_test::full_tree(dir() / "c");
  offer_cf(road());
  ASSERT_EQ(run_process(request(1, CMI_YES, CMI_SERVICE)).cm, "0 0000/0000") << log();
  ASSERT_FALSE(service_subdir().empty());
  const size_t logged_before = log().size();
  const Outcome o = run_process(remove_request(2, kCf, CMI_SERVICE, 48));
  EXPECT_EQ(o.cm, "0 0000/0000") << log();
  EXPECT_EQ(report_word(o, kRemoveIndicator), 16) << "no activation needed after all";
  EXPECT_NE(log().find("KVXCM025I", logged_before), std::string::npos) << log().substr(logged_before);
  EXPECT_TRUE(service_subdir().empty() && backup_subdir().empty() && ucf().empty());
  EXPECT_EQ(msg_test::read_file(dir() / "service" / "service.ctl"), "");
  EXPECT_EQ(cm_test::full_tree(dir() / "c"), before);
}

// A change file installed without backups has no backup subdirectory: a
// remove or an accept of it has an empty group, succeeds at once, and runs
// no driver.
TEST_F(CmpsInstallProcessTest, ARemoveOrAcceptOfAChangeFileWithoutBackupsRunsNoDriver) {
  pre_existing();
  offer_cf(road());
  ASSERT_EQ(run_process(request(1, kNoBackups)).cm, "0 0000/0000") << log();
  ASSERT_TRUE(backup_subdir().empty());
  const Tree installed = cm_test::full_tree(dir() / "c");
  const struct {
    const char* what;
    FileReq req;
    const char* driver;
  } rows[] = {{"remove", remove_request(2), "Task kvxcmr started"}, {"accept", accept_request(3), "Task kvxcma started"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const size_t logged_before = log().size();
    const Outcome o = run_process(r.req);
    EXPECT_EQ(o.cm, "0 0000/0000") << log().substr(logged_before);
    EXPECT_EQ(log().find(r.driver, logged_before), std::string::npos) << "no driver ran";
    EXPECT_EQ(cm_test::full_tree(dir() / "c"), installed);
  }
}

// A corequisite whose backup subdirectory has gone counts as removed: the
// other two are removed, last first, and the request succeeds.
TEST_F(CmpsInstallProcessTest, ACorequisiteWhoseBackupsWentCountsAsRemoved) {
  pre_existing();
  const std::vector<std::string> names = offer_group(cm_cf::kPreRemove);
  ASSERT_EQ(run_process(group_install(1, names)).cm, "0 0000/0000") << log();
  const fs::path gone = backup_of_cf(names[1]);
  ASSERT_FALSE(gone.empty());
  fs::remove_all(gone);
  const Outcome o = run_process(remove_request(2));
  EXPECT_EQ(o.cm, "0 0000/0000") << log();
  EXPECT_EQ(msg_test::read_file(dir() / "order"), names[2] + "\n" + names[0] + "\n")
      << "the pre-remove scripts of the two that still had their backups";
  EXPECT_EQ(msg_test::read_file(on_c("/opt/app/a.txt")), "old a") << "restored by the main change file's copy";
  EXPECT_TRUE(only(dir() / "backup", "BS").empty());
}

TEST_F(CmpsInstallProcessTest, AnInstallAcceptedAtOnceLeavesNoBackups) {
  pre_existing();
  offer_cf(road());
  FileReq req = request(1);
  req.word(kAutoAccept, 16);
  const Outcome o = run_process(req);
  EXPECT_EQ(o.cm, "0 0000/0000") << log();
  EXPECT_EQ(report_word(o, kAcceptStatus), 16);
  EXPECT_EQ(report_word(o, kRStatus), 32) << "no longer removable";
  EXPECT_TRUE(backup_subdir().empty()) << "the backups went";
  EXPECT_EQ(tree_of(dir() / "c"), installed_tree());
}

// The second change file's accept driver fails (its pre-accept script
// exits 5): the first is accepted, the second and third keep their
// backups, and the report names the second.
TEST_F(CmpsInstallProcessTest, AnAcceptOfAGroupStopsAtTheChangeFileWhoseDriverFails) {
  const std::vector<std::string> names = offer_group(cm_cf::kPreAccept, "ACME.CO1.REF");
  ASSERT_EQ(run_process(group_install(1, names)).cm, "0 0000/0000") << log();
  for (const std::string& n : names) ASSERT_FALSE(backup_of_cf(n).empty()) << n;
  const fs::path second = backup_of_cf(names[1]), third = backup_of_cf(names[2]);
  const Tree second_before = tree_of(second), third_before = tree_of(third);
  const Outcome o = run_process(accept_request(2));
  EXPECT_EQ(o.cm, "2 0838/0041") << log();
  EXPECT_TRUE(backup_of_cf(names[0]).empty()) << "the first is accepted";
  EXPECT_EQ(tree_of(second), second_before);
  EXPECT_EQ(tree_of(third), third_before);
  EXPECT_EQ(dotted_at(o.report() + kAcceptFailing), names[1]);
  EXPECT_EQ(msg_test::read_file(dir() / "order"), names[0] + "\n" + names[1] + "\n");
}

// Backups wanted but not possible (the backup subdirectory is blocked),
// and the install fails at an object: what copies were taken go, and the
// install reports its partial backups deleted.
TEST_F(CmpsInstallProcessTest, AFailedInstallWithoutItsBackupsDeletesThePartialOnes) {
  install_driver("kvxtcmi");
  setenv("KVXTCMI_BLOCK_BACKUPS", "1", 1);
  pre_existing();
  put("/opt/app/blocker", "a file where a directory must go");
  ChangeFile cf = road();
  cf.objects.push_back(cm_cf::file("/opt/app/blocker/x.txt", "x"));
  offer_cf(cf);
  const Outcome o = run_process(request(1, CMI_DESIRED));
  unsetenv("KVXTCMI_BLOCK_BACKUPS");
  EXPECT_EQ(o.cm.substr(0, 2), "2 ") << o.cm << log();
  EXPECT_EQ(report_word(o, kArStatus), 48);
  EXPECT_EQ(report_word(o, kRStatus), 32);
  EXPECT_TRUE(backup_subdir().empty()) << "the partial backups went";
}

// A secure change file whose object differs by one byte from what its key
// covers is refused before anything of it runs: not its pre-request
// command, not the driver.
TEST_F(CmpsInstallProcessTest, AChangeFileFailingItsIntegrityCheckRunsNothing) {
  const struct {
    const char* what;
    bool damaged;
    const char* cm;
  } rows[] = {{"intact", false, "0 0000/0000"}, {"one byte changed", true, "1 089A/0000"}};
  const fs::path ran = dir() / "prereq.ran";
  uint16_t token = 1;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    fresh_areas();
    fs::remove(ran);
    pre_existing();
    const Tree before = tree_of(dir() / "c");
    ChangeFile cf = road();
    cf.secure = true;
    cf.pre_request = "touch " + ran.string();
    cf::Bytes image = cf.image();
    if (r.damaged) image.back() ^= std::byte{1};
    server_cfs_[kCf] = std::string(reinterpret_cast<const char*>(image.data()), image.size());
    const size_t logged_before = log().size();
    const Outcome o = run_process(request(token++));
    const std::string new_log = log().substr(logged_before);
    EXPECT_EQ(o.cm, r.cm) << new_log;
    EXPECT_EQ(fs::exists(ran), !r.damaged);
    EXPECT_EQ(new_log.find("KVXCM670E") != std::string::npos, r.damaged) << new_log;
    if (r.damaged) {
      EXPECT_EQ(tree_of(dir() / "c"), before) << "nothing extracted";
      EXPECT_EQ(new_log.find("kvxcmi started"), std::string::npos) << "no driver ran";
      EXPECT_TRUE(ucf().empty() && backup_subdir().empty()) << "no control files made";
    } else {
      EXPECT_EQ(msg_test::read_file(on_c("/opt/app/new/deep/c.txt")), "new c");
    }
  }
}

// Without a secure key too, a stored object that is damaged fails the
// install with its name before anything runs or is written (not the
// change file's pre-request command either): its bytes must give the
// checksum its header holds and lie inside the file. A header without a
// checksum (0, as files built before carry) is taken as it stands.
TEST_F(CmpsInstallProcessTest, ADamagedObjectFailsTheInstallWithItsNameAndWritesNothing) {
  // The road's third header (new/deep/c.txt): no sections, no disk checks.
  constexpr size_t kThird = 2752 + 2866 + 1172 * 2;
  auto no_checksums = [](cf::Bytes& b) {
    for (size_t h = 0; h < 5; ++h)
      for (size_t k = 0; k < 4; ++k) b[2752 + 2866 + 1172 * h + 832 + k] = std::byte{0};
  };
  const struct {
    const char* what;
    std::function<void(cf::Bytes&)> damage;
    const char* cm;
    const char* reason;  // null: installed
  } rows[] = {
      {"a data byte flipped", [](cf::Bytes& b) { b[b.size() - 5] ^= std::byte{1}; }, "1 089A/0000",
       "do not give the checksum"},
      {"the data offset moved by one", [](cf::Bytes& b) { b[kThird + 547] ^= std::byte{1}; }, "1 089A/0000",
       "do not give the checksum"},
      {"a length past the end", [](cf::Bytes& b) { b[kThird + 552] = std::byte{0x7F}; }, "1 089A/0000",
       "beyond the end of the file"},
      {"no checksums, a data byte flipped",
       [&](cf::Bytes& b) {
         no_checksums(b);
         b[b.size() - 5] ^= std::byte{1};
       },
       "0 0000/0000", nullptr},
  };
  const fs::path ran = dir() / "prereq.ran";
  uint16_t token = 1;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    fresh_areas();
    fs::remove(ran);
    pre_existing();
    const Tree before = tree_of(dir() / "c");
    ChangeFile cf = road();
    cf.pre_request = "touch " + ran.string();
    cf::Bytes image = cf.image();
    r.damage(image);
    server_cfs_[kCf] = std::string(reinterpret_cast<const char*>(image.data()), image.size());
    const size_t logged_before = log().size();
    const Outcome o = run_process(request(token++));
    const std::string new_log = log().substr(logged_before);
    EXPECT_EQ(o.cm, r.cm) << new_log;
    EXPECT_EQ(fs::exists(ran), r.reason == nullptr) << "the pre-request command runs only for a sound file";
    if (r.reason != nullptr) {
      EXPECT_EQ(new_log.find("kvxcmi started"), std::string::npos) << "no driver ran";
      EXPECT_NE(new_log.find("KVXCM680E"), std::string::npos) << new_log;
      EXPECT_NE(new_log.find("/opt/app/new/deep/c.txt"), std::string::npos) << new_log;
      EXPECT_NE(new_log.find(r.reason), std::string::npos) << new_log;
      EXPECT_EQ(tree_of(dir() / "c"), before) << "nothing extracted";
      EXPECT_TRUE(ucf().empty() && backup_subdir().empty()) << "no control files made";
    } else {
      EXPECT_EQ(msg_test::read_file(on_c("/opt/app/new/deep/c.txt")), "new b");
    }
  }
}

TEST_F(CmpsInstallProcessTest, TheDiskCheckComparesNeedWithFreeSpace) {
  KVX_NEEDS_TEST_BUILD("disk-free cap (KVX_DISK_FREE_BYTES)");
  const struct {
    const char* what;
    const char* free_bytes;  // the cap the test puts on the free space reported
    const char* cm;
  } rows[] = {{"needed equals free", "102400", "0 0000/0000"}, {"one byte short", "102399", "2 0812/0011"}};
  uint16_t token = 1;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    fresh_areas();
    ChangeFile cf = road();
    cf.disk_checks = {{"/opt", 100}};
    offer_cf(cf);
    const size_t logged_before = log().size();
    setenv("KVX_DISK_FREE_BYTES", r.free_bytes, 1);
    const Outcome o = run_process(request(token++, kNoBackups));
    unsetenv("KVX_DISK_FREE_BYTES");
    const std::string new_log = log().substr(logged_before);
    EXPECT_EQ(o.cm, r.cm) << new_log;
    const bool passed = std::string(r.cm) == "0 0000/0000";
    EXPECT_EQ(fs::exists(on_c("/opt/app/a.txt")), passed);
    EXPECT_EQ(new_log.find("KVXCM045E") != std::string::npos, !passed) << new_log;
  }
}

// The backup subdirectory cannot take the copies (a file stands where
// their directories must go): an install that wants backups goes on
// without them and says so (the driver ends with status 3, the request
// reports the install done and not removable); one that requires them
// fails, changes nothing and is reported backed out (status 1).
TEST_F(CmpsInstallProcessTest, BackupsThatCannotBeTakenAreMissedOnlyWhenDesired) {
  install_driver("kvxtcmi");
  setenv("KVXTCMI_BLOCK_BACKUPS", "1", 1);
  const struct {
    uint16_t removability;
    const char* cm;
    const char* a_after;
  } rows[] = {{CMI_DESIRED, "0 0000/0000", "new a"}, {CMI_YES, "1", "old a"}};
  uint16_t token = 1;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.removability);
    fresh_areas();
    pre_existing();
    offer_cf(road());
    const size_t logged_before = log().size();
    const Outcome o = run_process(request(token++, r.removability));
    const std::string new_log = log().substr(logged_before);
    EXPECT_EQ(o.cm.substr(0, std::strlen(r.cm)), r.cm) << new_log;
    EXPECT_EQ(msg_test::read_file(on_c("/opt/app/a.txt")), r.a_after);
    if (r.removability == CMI_DESIRED) {
      EXPECT_NE(new_log.find("KVXCM036W"), std::string::npos) << new_log;
      EXPECT_EQ(report_word(o, kRStatus), 32) << "not removable";
      EXPECT_EQ(tree_of(dir() / "c"), installed_tree());
    }
  }
  unsetenv("KVXTCMI_BLOCK_BACKUPS");
}

// What an install leaves for a later remove: the tree, the backups and the
// two control files.
struct Snapshot {
  Tree tree, backups;
  std::string ucf, bcf;
  bool operator==(const Snapshot&) const = default;
};
void PrintTo(const Snapshot& s, std::ostream* os) {
  *os << "tree " << testing::PrintToString(s.tree) << "\nbackups " << testing::PrintToString(s.backups)
      << "\nuninstall control file\n" << s.ucf << "backup control file\n" << s.bcf;
}

class CmpsInstallCrashTest : public CmpsInstallProcessTest {
 protected:
  void SetUp() override {
    CmpsInstallProcessTest::SetUp();
    if (IsSkipped()) return;
    install_driver("kvxtcmi");
    ChangeFile cf = road();
    cf.objects.push_back(cm_cf::file("/opt/app/d.txt", std::string(3000, 'd')));
    offer_cf(cf);
  }
  void TearDown() override {
    unsetenv("KVXTCMI_KILL_AT");
    unsetenv("KVXTCMI_POINTS");
    CmpsInstallProcessTest::TearDown();
  }
  void scene() {
    fresh_areas();
    pre_existing();
  }
  Snapshot snapshot() const {
    Snapshot s;
    s.tree = tree_of(dir() / "c");
    // A copy cut short by the kill may leave the base library's temporary
    // file beside it; the earlier control files are kept as ".bck".
    for (const auto& [name, data] : tree_of(backup_subdir()))
      if (name != "backup.ctl" && name.find(".bck") == std::string::npos && name.find(".tmp.") == std::string::npos)
        s.backups[name] = data;
    s.ucf = msg_test::read_file(ucf());
    s.bcf = msg_test::read_file(backup_subdir() / "backup.ctl");
    return s;
  }
  // The state of the driver slot the kill left.
  uint16_t driver_state() {
    auto r = std::make_unique<RRS>();
    EXPECT_EQ(cm_load_status(ctx(), work("rrstatus").c_str(), r.get(), 0), 0);
    return r->slot[0].dsst;
  }
  // How many of the change file's objects are in place as it has them.
  size_t objects_in_place(const Snapshot& installed) const {
    size_t n = 0;
    const Tree now = tree_of(dir() / "c");
    for (const char* name : {"opt/app/a.txt", "opt/app/new/b.txt", "opt/app/new/deep/c.txt", "opt/app/d.txt"})
      n += now.count(name) && now.at(name) == installed.tree.at(name);
    return n + !now.count("opt/app/old.txt");
  }
};

TEST_F(CmpsInstallCrashTest, AnAgentKilledWithItsDriverEndsAsAnInstallNeverKilled) {
  scene();
  setenv("KVXTCMI_KILL_AT", "0", 1);
  setenv("KVXTCMI_POINTS", (dir() / "points").c_str(), 1);
  ASSERT_EQ(run_process(request(1)).cm, "0 0000/0000") << log();
  const Snapshot expected = snapshot();
  ASSERT_EQ(expected.tree.at("opt/app/a.txt"), "new a");
  const long points = std::stol(msg_test::read_file(dir() / "points"));
  ASSERT_GT(points, 10);
  unsetenv("KVXTCMI_POINTS");

  // Every point in the budget, spread over the whole install first.
  const std::vector<long> order = kill_order(points);
  const auto deadline = std::chrono::steady_clock::now() + plat::test_budget(std::chrono::seconds(300));
  int after_control_files = 0, after_backups = 0;
  std::set<size_t> unbundled;  // objects in place when killed in the extraction
  uint16_t token = 2;
  for (auto it = order.begin(); it != order.end() && std::chrono::steady_clock::now() < deadline; ++it, ++token) {
    const long at = *it;
    SCOPED_TRACE(testing::Message() << "killed at point " << at << " of " << points);
    scene();
    const Tree original = cm_test::full_tree(dir() / "c");
    setenv("KVXTCMI_KILL_AT", std::to_string(at).c_str(), 1);
    const size_t before = reports().size();
    co_test::Proc p = start(request(token));
    int code = -1;
    const bool reported = report_or_end(p, before, &code);
    unsetenv("KVXTCMI_KILL_AT");
    ASSERT_FALSE(reported) << "the driver passes every point of the reference run";
    ASSERT_EQ(code, 128 + SIGKILL);
    const uint16_t state = driver_state();
    if (state == DST_STARTED) {
      after_control_files += msg_test::read_file(ucf()) == expected.ucf;
      after_backups += snapshot().backups == expected.backups;
    } else if (state == DST_UNBUNDLING) {
      unbundled.insert(objects_in_place(expected));
    }
    // Started again, the process finds the request in progress and the
    // server sends it again.
    ASSERT_EQ(run_process(request(token)).cm, "0 0000/0000") << log();
    ASSERT_EQ(snapshot(), expected);
    // What the install left is all a remove needs.
    ASSERT_EQ(run_process(remove_request(static_cast<uint16_t>(token + 5000))).cm, "0 0000/0000") << log();
    ASSERT_EQ(cm_test::full_tree(dir() / "c"), original);
  }
  EXPECT_GT(after_control_files, 0) << "killed in DST_STARTED with the uninstall control file written";
  EXPECT_GT(after_backups, 0) << "killed in DST_STARTED with every backup taken";
  EXPECT_GE(unbundled.size(), 3u) << "killed in DST_UNBUNDLING after several different objects";
}

}  // namespace
}  // namespace cmps_test

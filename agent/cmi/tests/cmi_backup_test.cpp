// Backups and control files: a backup that cannot be taken under each
// removability, a reinstall over the backups of the earlier installation,
// a parent path blocked by a file, and a driver started again while it
// unbundles.
#include "agent/cmi/tests/cmi_testenv.h"
#include "mora/co/object.h"

namespace {

using cm_cf::ChangeFile;
using namespace cmi_test;

class BackupTest : public CmiTest {
 protected:
  std::string restored(const std::string& name) {
    const fs::path out = dir() / "restored";
    fs::remove_all(out);
    EXPECT_EQ(co_restore_obj(ctx(), (backup_dir().string() + name).c_str(), out.c_str(), nullptr), 0) << name;
    return read_file(out);
  }
  // What the change-management process does before it installs a change
  // file again: the control files of the earlier run become ".bck" and
  // fresh heads are written.
  void again() {
    fs::rename(backup_dir() / "backup.ctl", backup_dir() / "backup.bck");
    fs::rename(ucf(), uninst_dir() / "uninst.bck");
    write_file(backup_dir() / "backup.ctl", kBcfHead);
    write_file(ucf(), kUcfHead);
  }
};

TEST_F(BackupTest, ABackupThatCannotBeTakenFailsYesAndTurnsBackupsOffForDesired) {
  struct Row {
    uint16_t removability;
    uint16_t status;
    uint16_t state;
    bool installed;
  } rows[] = {{CMI_DESIRED, 3, DST_COMPLETE_OK, true}, {CMI_YES, CM_STATUS_FAILED, DST_COMPLETE_ERR, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.removability);
    fs::remove_all(c_root());
    fs::remove_all(backup_dir());
    write_file(ucf(), kUcfHead);
    write_file(on_c("/opt/a.txt"), "old a");
    // A file stands where the copies' directories must go.
    write_file(backup_dir() / "backup.ctl", kBcfHead);
    write_file(backup_dir().string() + c_root().string().substr(0, c_root().string().find('/', 1)), "in the way");
    ChangeFile cf;
    cf.objects = {cm_cf::file("/opt/a.txt", "new a"), cm_cf::file("/opt/b.txt", "new b")};
    Request req;
    req.removability = r.removability;
    const Outcome o = install(cf, req);
    EXPECT_EQ(o.result().status, r.status) << log();
    EXPECT_EQ(o.rrs.slot[0].dsst, r.state);
    EXPECT_EQ(o.rrs.take_backups, 0) << "backups are off for the rest of the run";
    EXPECT_EQ(read_file(on_c("/opt/a.txt")), r.installed ? "new a" : "old a");
    if (r.removability == CMI_DESIRED) {
      EXPECT_EQ(o.senses(), "0000/0000");
      EXPECT_TRUE(logged("KVXCM036W")) << log();
      EXPECT_EQ(read_file(ucf()), std::string(kUcfHead) + "\n\n\nFile List:\n*a=df *s=N*o=" + on_c("/opt/a.txt") +
                                      "\n*a=df *s=Y*o=" + on_c("/opt/b.txt") + "\n")
          << "the uninstall control file is still written for every object";
    }
  }
}

// The object in place when a change file is installed again is what its
// earlier installation put there: the backup of the original stays, and
// so does its entry with its action.
TEST_F(BackupTest, AReinstallKeepsTheEarlierBackupsAndTheirEntries) {
  write_file(on_c("/opt/a.txt"), "original a");
  write_file(on_c("/opt/c.txt"), "original c");
  ChangeFile first;
  first.objects = {cm_cf::file("/opt/a.txt", "first a"), cm_cf::file("/opt/b.txt", "first b"),
                   cm_cf::file("/opt/c.txt", "same c")};
  ASSERT_EQ(install(first).result().status, 0) << log();
  EXPECT_EQ(restored(on_c("/opt/a.txt")), "original a");

  again();
  ChangeFile second;
  second.objects = {cm_cf::file("/opt/a.txt", "second a"), cm_cf::file("/opt/b.txt", "second b"),
                    cm_cf::file("/opt/c.txt", "same c")};
  const Outcome o = install(second);
  EXPECT_EQ(o.result().status, 0) << log();
  EXPECT_EQ(read_file(on_c("/opt/a.txt")), "second a");
  EXPECT_EQ(restored(on_c("/opt/a.txt")), "original a") << "the copy of the original is not overwritten";
  EXPECT_FALSE(fs::exists(backup_dir().string() + on_c("/opt/b.txt"))) << "b was new: nothing to keep of it";
  EXPECT_EQ(restored(on_c("/opt/c.txt")), "original c");
  const std::string a = on_c("/opt/a.txt"), b = on_c("/opt/b.txt"), c = on_c("/opt/c.txt");
  EXPECT_EQ(read_file(backup_dir() / "backup.ctl"), std::string(kBcfHead) + "\n\n\n\n\nFile List:\n*a=cf *o=" + a +
                                                        "\n*a=df *o=" + b + "\n*a=cf *o=" + c + "\n")
      << "a remove restores the originals of a and c (c, unchanged, carries its entry) and deletes b";
  EXPECT_EQ(read_file(ucf()), std::string(kUcfHead) + "\n\n\nFile List:\n*a=df *s=N*o=" + a + "\n*a=df *s=Y*o=" +
                                  b + "\n*a=df *s=N*o=" + c + "\n")
      << "the marks come from the earlier uninstall control file";
}

TEST_F(BackupTest, AParentPathBlockedByAFileIsBackedUpAndRecorded) {
  write_file(on_c("/opt/blk"), "a file where a directory must go");
  ChangeFile cf;
  cf.objects = {cm_cf::file("/opt/blk/sub/x.txt", "x")};
  const Outcome o = install(cf);
  EXPECT_EQ(o.result().status, CM_STATUS_FAILED);
  EXPECT_EQ(o.senses(), "0838/0067") << "a directory cannot be installed over a file";
  const std::string blk = on_c("/opt/blk"), x = on_c("/opt/blk/sub/x.txt");
  // Every directory the install makes is recorded, topmost first.
  EXPECT_EQ(read_file(ucf()), std::string(kUcfHead) + "\n\n\nFile List:\n*a=dd *s=Y*o=" + blk + "\n*a=dd *s=Y*o=" +
                                  blk + "/sub\n*a=df *s=Y*o=" + x + "\n");
  EXPECT_EQ(read_file(backup_dir() / "backup.ctl"), std::string(kBcfHead) + "\n\n\n\n\nFile List:\n*a=dd *o=" +
                                                        blk + "\n*a=dd *o=" + blk + "/sub\n*a=cf *o=" + blk +
                                                        "\n*a=df *o=" + x + "\n");
  EXPECT_EQ(restored(blk), "a file where a directory must go");
}

TEST_F(BackupTest, ADriverStartedAgainWhileUnbundlingOnlyUnbundles) {
  ChangeFile cf;
  cf.scripts[cm_cf::kPreInstall] = "/bin/touch " + (dir() / "pre-ran").string();
  cf.objects = {cm_cf::file("/opt/a.txt", "a")};
  Request req;
  req.state = DST_UNBUNDLING;
  const Outcome o = install(cf, req);
  EXPECT_EQ(o.result().status, 0) << log();
  EXPECT_EQ(o.rrs.slot[0].dsst, DST_COMPLETE_OK);
  EXPECT_EQ(read_file(on_c("/opt/a.txt")), "a");
  EXPECT_EQ(read_file(ucf()), kUcfHead) << "the control files are not written again";
  EXPECT_FALSE(fs::exists(dir() / "pre-ran")) << "the pre-install script does not run again";
}

}  // namespace

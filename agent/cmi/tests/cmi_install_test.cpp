// The install driver run for real through the driver call: a change file
// installed over a tree that has files already, with backups and control
// files; refused when its integrity fails; the disk-space check.
#include <stdlib.h>
#include <sys/stat.h>

#include "agent/cmi/tests/cmi_testenv.h"
#include "mora/co/object.h"
#include "platform/test_install.h"

namespace {

using cm_cf::ChangeFile;
using namespace cmi_test;

class InstallTest : public CmiTest {
 protected:
  // /opt/app/a.txt replaces a file that is there, /opt/app/new/b.txt and
  // /opt/app/new/deep/c.txt come under a new directory, /opt/app/old.txt
  // goes, /opt/app/same.txt is there already as the change file has it.
  ChangeFile road(bool secure = false) {
    ChangeFile c;
    c.secure = secure;
    c.objects = {cm_cf::file("/opt/app/a.txt", "new a"), cm_cf::file("/opt/app/new/b.txt", "new b"),
                 cm_cf::file("/opt/app/new/deep/c.txt", "new c"), cm_cf::removal("/opt/app/old.txt"),
                 cm_cf::file("/opt/app/same.txt", "same")};
    return c;
  }
  // The road with a post-install script that records its arguments.
  ChangeFile road_with_post() {
    ChangeFile c = road();
    cm_cf::Object post = cm_cf::file("/opt/app/post.sh", "#!/bin/sh\necho \"$*\" > " + (dir() / "post").string() + "\n");
    post.mode = 0100755;
    c.objects.push_back(post);
    c.scripts[cm_cf::kPostInstall] = "/opt/app/post.sh";
    return c;
  }
  void pre_existing() {
    write_file(on_c("/opt/app/a.txt"), "old a");
    write_file(on_c("/opt/app/old.txt"), "old file");
    chmod(on_c("/opt/app/a.txt").c_str(), 0604);
    write_file(on_c("/opt/app/same.txt"), "same");
    struct timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
    utimensat(AT_FDCWD, on_c("/opt/app/same.txt").c_str(), times, 0);
    chmod(on_c("/opt/app/same.txt").c_str(), 0644);
  }
};

TEST_F(InstallTest, RemovableInstallOverExistingFilesLeavesTreeBackupsAndControlFiles) {
  pre_existing();
  struct stat before {};
  stat(on_c("/opt/app/a.txt").c_str(), &before);
  const Outcome o = install(road_with_post());
  EXPECT_EQ(o.result().status, 0) << o.line << log();
  EXPECT_EQ(read_file(dir() / "post"), "YES NUL YES " + backup_dir().string() + "\n");
  EXPECT_EQ(o.rrs.slot[0].dsst, DST_COMPLETE_OK);
  EXPECT_EQ(o.rrs.slot[0].dsact, DRA_NONE);
  EXPECT_EQ(o.result().destructive, 1) << "an existing object was replaced";
  const std::map<std::string, std::string> expected = {
      {"opt", "<dir>"},          {"opt/app", "<dir>"},          {"opt/app/a.txt", "new a"},
      {"opt/app/new", "<dir>"},  {"opt/app/new/b.txt", "new b"}, {"opt/app/new/deep", "<dir>"},
      {"opt/app/new/deep/c.txt", "new c"}, {"opt/app/same.txt", "same"},
      {"opt/app/post.sh", road_with_post().objects.back().data}};
  EXPECT_EQ(tree(c_root()), expected);

  // Each backup is the object it replaced, mode and times included.
  const fs::path copy_a = backup_dir().string() + on_c("/opt/app/a.txt");
  const fs::path copy_old = backup_dir().string() + on_c("/opt/app/old.txt");
  ASSERT_TRUE(fs::exists(copy_a)) << log();
  fs::path restored = dir() / "restored";
  ASSERT_EQ(co_restore_obj(ctx(), copy_a.c_str(), restored.c_str(), nullptr), 0);
  EXPECT_EQ(read_file(restored), "old a");
  struct stat after {};
  stat(restored.c_str(), &after);
  EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
  EXPECT_EQ(after.st_mtime, before.st_mtime);
  ASSERT_EQ(co_restore_obj(ctx(), copy_old.c_str(), restored.c_str(), nullptr), 0);
  EXPECT_EQ(read_file(restored), "old file");
  EXPECT_FALSE(fs::exists(backup_dir().string() + on_c("/opt/app/same.txt"))) << "an equal object is not copied";

  const std::string a = on_c("/opt/app/a.txt"), newdir = on_c("/opt/app/new"), b = newdir + "/b.txt",
                    c = newdir + "/deep/c.txt", same = on_c("/opt/app/same.txt"), post = on_c("/opt/app/post.sh");
  EXPECT_EQ(read_file(ucf()), std::string(kUcfHead) + "\n\n\nFile List:\n" + "*a=df *s=N*o=" + a + "\n" +
                                  "*a=dd *s=Y*o=" + newdir + "\n" + "*a=df *s=Y*o=" + b + "\n" + "*a=dd *s=Y*o=" +
                                  newdir + "/deep\n" + "*a=df *s=Y*o=" + c + "\n" + "*a=df *s=N*o=" + same + "\n" + "*a=df *s=Y*o=" + post + "\n");
  EXPECT_EQ(read_file(backup_dir() / "backup.ctl"),
            std::string(kBcfHead) + "\n\n\n\n\nFile List:\n" + "*a=cf *o=" + a + "\n" + "*a=dd *o=" + newdir + "\n" +
                "*a=df *o=" + b + "\n" + "*a=dd *o=" + newdir + "/deep\n" + "*a=df *o=" + c + "\n" + "*a=cf *o=" + on_c("/opt/app/old.txt") + "\n" +
                "*a=df *o=" + post + "\n");
}

TEST_F(InstallTest, AChangeFileThatFailsItsIntegrityCheckChangesNothing) {
  pre_existing();
  cf::Bytes image = road(true).image();
  image.back() ^= std::byte{1};
  const auto before = tree(c_root());
  prepare(road(true), {});
  cf::write(cf_path(), image);
  const Outcome o = run();
  EXPECT_EQ(o.result().status, CM_STATUS_FAILED);
  EXPECT_EQ(o.senses(), "089A/0000");
  EXPECT_EQ(o.rrs.slot[0].dsst, DST_COMPLETE_ERR);
  EXPECT_EQ(o.rrs.slot[0].dsact, DRA_NONE);
  EXPECT_TRUE(logged("KVXCM670E")) << log();
  EXPECT_EQ(tree(c_root()), before);
  EXPECT_EQ(read_file(ucf()), kUcfHead) << "no control file written";
  EXPECT_TRUE(tree(backup_dir()).size() == 1) << "only backup.ctl";
}

TEST_F(InstallTest, ASecureChangeFileIntactInstalls) {
  const Outcome o = install(road(true));
  EXPECT_EQ(o.result().status, 0) << o.line;
  EXPECT_EQ(read_file(on_c("/opt/app/new/deep/c.txt")), "new c");
}

struct DiskCase {
  const char* what;
  uint32_t kilobytes;
  const char* free_bytes;  // the cap the test puts on the reported free space
  uint16_t status;
  const char* senses;
};

TEST_F(InstallTest, DiskSpaceIsComparedInSixtyFourBits) {
  KVX_NEEDS_TEST_BUILD("disk-free cap (KVX_DISK_FREE_BYTES)");
  const DiskCase cases[] = {
      {"needed equals free", 100, "102400", 0, "0000/0000"},
      {"one byte short", 100, "102399", CM_STATUS_FAILED, "0812/0011"},
      {"4 GiB needed, 5 GiB free", 4u * 1024 * 1024, "5368709120", 0, "0000/0000"},
      {"4 GiB needed, less free", 4u * 1024 * 1024, "4294967295", CM_STATUS_FAILED, "0812/0011"},
  };
  for (const DiskCase& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(c_root());
    fs::create_directories(c_root());
    write_file(ucf(), kUcfHead);
    ChangeFile cf = road();
    cf.disk_checks = {{"/opt", c.kilobytes}};
    setenv("KVX_DISK_FREE_BYTES", c.free_bytes, 1);
    Request no_backups;
    no_backups.removability = 48;
    const Outcome o = install(cf, no_backups);
    unsetenv("KVX_DISK_FREE_BYTES");
    EXPECT_EQ(o.result().status, c.status) << log();
    EXPECT_EQ(o.senses(), c.senses);
    EXPECT_EQ(fs::exists(on_c("/opt/app/a.txt")), c.status == 0);
    if (c.status) {
      EXPECT_TRUE(logged("KVXCM045E")) << log();
    }
  }
}

}  // namespace

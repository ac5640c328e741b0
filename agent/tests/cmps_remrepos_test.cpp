// Remote repositories: the agent's own (its tokens SERVERREPOS and
// REMOTEREPOS) read in place when it holds the change file under one of the
// names tried, copied from the server otherwise; mount answers and failures;
// and the remote directories a change file names, mounted for its driver
// call only. The installation's exits mount by linking the mount point to
// <KVXCX_LAN>/<server>/<exported directory>.
#include <thread>

#include "agent/tests/cmps_install_testenv.h"
#include "mora/co/cfg.h"

namespace cmps_test {
namespace {

// Fixture that stands a directory tree in for the server's exports. A mount is a symbolic link
// from mount_point() to exported(), so tests place change files under exported() and learn from
// kvxtdrv.cfname, which the scripted driver leaves in the work directory, which path the install
// handed over. Whether a copy was made as well shows in the peer's transfer count.
class CmpsRemReposTest : public CmpsInstallTest {
 protected:
  void SetUp() override {
    CmpsInstallTest::SetUp();
    // A skip in the base SetUp returns only from that function, so it has to be asked for here
    // before the setup goes on.
    if (IsSkipped()) return;
    ::setenv("KVXCX_LAN", lan().c_str(), 1);
    // The exported directory has to exist before an install, since a mount of a missing one fails
    // and the change file is then copied.
    fs::create_directories(exported());
    driver_script("cfname\nslot 998 4\n");
  }
  // The variable belongs to the whole process and would otherwise reach the tests that run after
  // this one.
  void TearDown() override {
    ::unsetenv("KVXCX_LAN");
    CmpsInstallTest::TearDown();
  }
  fs::path lan() const { return dir() / "lan"; }
  fs::path exported() const { return lan() / server() / "export" / "cfs"; }
  fs::path mount_point() const { return dir() / "mnt" / "repos"; }
  // The directory name under lan() has to be the one the agent mounts from: the address for a TCP
  // server that has one, else the name. With TCP and an empty address it is the name.
  std::string server() const {
    const auto* cfg = static_cast<const BN_CFG*>(co_croca(ctx(), 1));
    const CFG_SERVER& s = cfg->server[0];
    return s.protocol == CO_PROT_TCP && s.address[0] ? s.address : s.name;
  }
  // The agent's tokens name its remote repository.
  void repository_tokens() {
    // SERVERREPOS has to match the tail of exported(), and REMOTEREPOS is the local side of the
    // mount.
    serve_tokens({{"SERVERREPOS", "/export/cfs"}, {"REMOTEREPOS", mount_point().string()}, {"REMREPMNTOP", "ro"}});
  }
  // An empty file gives an empty vector, so at(0) in the callers throws and fails the test instead
  // of reading past the end.
  std::vector<std::string> lines(const std::string& file) const {
    std::vector<std::string> out;
    std::istringstream in(msg_test::read_file(work(file)));
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  // The count runs on through a test, so one with several installs compares it with an earlier
  // value.
  size_t copies() { return peer().transfer_starts().size(); }
};

TEST_F(CmpsRemReposTest, TheChangeFileIsReadInPlaceUnderTheFirstNameThatHoldsIt) {
  struct Case {
    const char* what;
    const char* on_repository;  // relative to the exported directory; empty: not there
    bool tokens;
    bool in_place;
  };
  // The names come from D:\repo\sub\cf.dat without its drive: repo/sub/cf.dat, then sub/cf.dat,
  // then cf.dat. Each row puts the file under one name at most, so the fourth is met only after
  // two misses.
  const Case cases[] = {
      {"no REMOTEREPOS: copied", "repo/sub/cf.dat", false, false},
      {"the whole name", "repo/sub/cf.dat", true, true},
      {"without its first level", "sub/cf.dat", true, true},
      {"the file name alone", "cf.dat", true, true},
      {"not on the repository: copied", "", true, false},
  };
  uint16_t token = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A file left by the row before could be found under an earlier name: repo/sub/cf.dat from the
    // second row would win over sub/cf.dat in the third.
    fs::remove_all(exported());
    fs::create_directories(exported());
    // Without this, a driver that was not called would go unnoticed, as the path from the row
    // before would be read again.
    fs::remove(work("kvxtdrv.cfname"));
    const std::string bytes = offer(TestCf("APP.REM"));
    server_local_["APP.REM"] = "D:\\repo\\sub\\cf.dat";
    if (c.on_repository[0] != '\0') {
      fs::create_directories((exported() / c.on_repository).parent_path());
      msg_test::write_file(exported() / c.on_repository, bytes);
    }
    if (c.tokens)
      repository_tokens();
    else
      serve_tokens({});
    script_cfs();
    const size_t copies_before = copies();
    const Outcome o = run(install(++token, "APP.REM"));
    EXPECT_EQ(o.cm, "0 0000/0000") << log();
    const std::string read_from = lines("kvxtdrv.cfname").at(0);
    if (c.in_place) {
      EXPECT_EQ(read_from, (mount_point() / c.on_repository).string());
      EXPECT_EQ(copies(), copies_before);
    } else {
      EXPECT_EQ(read_from, work("chngfile"));
      EXPECT_GT(copies(), copies_before);
    }
    // exists() follows links, and exported() is still there, so a link left behind would be seen.
    EXPECT_FALSE(fs::exists(mount_point())) << "unmounted when the request is done";
  }
}

TEST_F(CmpsRemReposTest, AnAgentOnItsOwnServerMountsNothingAndReadsInPlace) {
  auto* cfg = static_cast<BN_CFG*>(co_croca(ctx(), 1));
  bytes::field_put(cfg->server[0].name, sizeof cfg->server[0].name, "ws1");
  cfg->server[0].address[0] = '\0';
  server_name_ = "ws1";  // the server that answers is this machine
  const std::string bytes = offer(TestCf("APP.OWN"));
  // The repository is this machine's own directory, no link.
  fs::create_directories(mount_point() / "repo");
  msg_test::write_file(mount_point() / "repo" / "APP.OWN", bytes);
  repository_tokens();
  script_cfs();
  const Outcome o = run(install(1, "APP.OWN"));
  EXPECT_EQ(o.cm, "0 0000/0000") << log();
  EXPECT_EQ(lines("kvxtdrv.cfname").at(0), (mount_point() / "repo" / "APP.OWN").string());
  // The path alone would look the same after a mount, so the log and the type of the mount point
  // are checked too.
  EXPECT_FALSE(logged("KVXCM674I")) << "nothing mounted";
  EXPECT_FALSE(fs::is_symlink(mount_point()));
}

TEST_F(CmpsRemReposTest, MountAnswersAndFailuresNeverFailTheInstall) {
  const std::string bytes = offer(TestCf("APP.MNT"));
  repository_tokens();
  script_cfs();
  // Already mounted (a link left by an earlier run): counts as mounted.
  fs::create_directories(mount_point().parent_path());
  fs::create_directory_symlink(exported(), mount_point());
  fs::create_directories(exported() / "repo");
  msg_test::write_file(exported() / "repo" / "APP.MNT", bytes);
  Outcome o = run(install(1, "APP.MNT"));
  EXPECT_EQ(o.cm, "0 0000/0000");
  EXPECT_TRUE(logged("KVXCM507W"));
  // Zero holds as an absolute count because this is the first install of the test; the check after
  // the second install relies on it.
  EXPECT_EQ(copies(), 0u);

  // Nothing exported there: the mount fails and the change file is copied.
  fs::remove_all(lan());
  o = run(install(2, "APP.MNT"));
  EXPECT_EQ(o.cm, "0 0000/0000");
  EXPECT_TRUE(logged("KVXCM672E"));
  EXPECT_GT(copies(), 0u);
}

TEST_F(CmpsRemReposTest, AnUnmountThatFailsIsReportedAfterAGoodInstall) {
  const std::string bytes = offer(TestCf("APP.UMNT"));
  fs::create_directories(exported() / "repo");
  msg_test::write_file(exported() / "repo" / "APP.UMNT", bytes);
  repository_tokens();
  script_cfs();
  // The pid file is written before the pause, which gives the other thread time to act while the
  // driver still runs.
  driver_script("pid\npause 300\nslot 998 4\n");
  // While the driver runs, something takes the mount point's place.
  std::thread intruder([this] {
    msg_test::wait_file(work("kvxtdrv.pid"), 5);
    // The error code overloads keep a failure from throwing, since an exception that leaves a
    // thread ends the process.
    std::error_code ec;
    // This removes the link itself, not the exported directory. The directory put in its place
    // holds another one, so a plain remove of it fails too.
    fs::remove(mount_point(), ec);
    fs::create_directories(mount_point() / "busy", ec);
  });
  const Outcome o = run(install(1, "APP.UMNT"));
  // Joined before the checks, because a std::thread destroyed while joinable ends the process.
  intruder.join();
  // The status stays 0 as in a good install; only the sense codes tell of the unmount.
  EXPECT_EQ(o.cm, "0 0838/0052");
  EXPECT_TRUE(logged("KVXCM673E"));
}

TEST_F(CmpsRemReposTest, TheChangeFilesRemoteDirectoriesAreMountedForItsDriverCallOnly) {
  fs::create_directories(lan() / "nfs1" / "export" / "tools");
  const fs::path tools = dir() / "mnt" / "tools";
  TestCf cf("APP.DIRS");
  // Server, exported directory and mount point. The server is nfs1, not the agent's own, so the
  // link leads to lan()/nfs1/export/tools.
  cf.rdirs = {{"nfs1", "/export/tools", tools.string()}};
  offer(cf);
  script_cfs();
  driver_script("exists " + tools.string() + "\nslot 998 4\n");
  const Outcome o = run(install(1, "APP.DIRS"));
  EXPECT_EQ(o.cm, "0 0000/0000") << log();
  // The 1 shows that the directory was there during the call. Comparing the whole vector also
  // requires that just one line was written.
  EXPECT_EQ(lines("kvxtdrv.exists"), std::vector<std::string>{tools.string() + " 1"});
  EXPECT_FALSE(fs::exists(tools)) << "unmounted after the driver call";
  EXPECT_TRUE(logged("KVXCM503I"));
  EXPECT_TRUE(logged("KVXCM504I"));
}

TEST_F(CmpsRemReposTest, ARecordListEndsAtItsFirstRecordWithoutAMountPoint) {
  ASSERT_EQ(init(), 0);
  std::vector<RDIR> records(5);
  for (size_t i = 0; i < records.size(); ++i) {
    std::memset(&records[i], 0, sizeof(RDIR));
    const std::string name = "d" + std::to_string(i);
    fs::create_directories(lan() / "nfs1" / name);
    bytes::field_put(records[i].server, sizeof records[i].server, "nfs1");
    bytes::field_put(records[i].exported_dir, sizeof records[i].exported_dir, "/" + name);
    // Record 3 keeps its zeroed mount point and ends the list. Record 4 has one, which tells
    // stopping at the gap from merely skipping it.
    if (i != 3)
      bytes::field_put(records[i].mounted_fs, sizeof records[i].mounted_fs, (dir() / "m" / name).string());
  }
  uint32_t handles[CM_MOUNT_HANDLES] = {};
  CM_RESULT result{};
  // The count passed is 5 although three records get mounted: a list that ends early is no
  // failure.
  ASSERT_EQ(mount_file_system(cm(), records.data(), 5, handles, &result), 0);
  for (const char* name : {"d0", "d1", "d2"}) EXPECT_TRUE(fs::is_symlink(dir() / "m" / name)) << name;
  EXPECT_FALSE(fs::exists(dir() / "m" / "d4"));
  // Takes the same records and handles that the mount call was given.
  ASSERT_EQ(unmount_file_system(cm(), records.data(), 5, handles, &result), 0);
  EXPECT_FALSE(fs::exists(dir() / "m" / "d0"));
  // A token left in a mount point: KVXCM024E, 0838/0040.
  bytes::field_put(records[0].mounted_fs, sizeof records[0].mounted_fs, "$(NOSUCH)/m");
  EXPECT_EQ(mount_file_system(cm(), records.data(), 1, handles, &result), CMPS_FAILED);
  EXPECT_EQ(result.sense2, 0x0040);
  EXPECT_TRUE(logged("KVXCM024E"));
}

}  // namespace
}  // namespace cmps_test

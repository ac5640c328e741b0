// The remove, accept and uninstall drivers killed with the process at a
// chosen write of theirs (kvxtcmi under the driver's name: the agent and its
// driver die together there), then the process started again: the server
// sends the request again and the run ends as one never killed. The kill
// points are a bounded sample spread over all the writes of a whole run.
#include <chrono>

#include "agent/tests/cmps_process_testenv.h"

namespace cmps_test {
namespace {

constexpr int kSamples = 8;
constexpr const char* kUpd = "ACME.TOOL.UPD";

class CmpsDriverKillTest : public CmpsInstallProcessTest {
 protected:
  void TearDown() override {
    for (const char* v : {"KVXTCMI_KILL_AT", "KVXTCMI_POINTS", "KVXTCMI_RUNS", "KVXTCMI_KILL_RUN"}) unsetenv(v);
    CmpsInstallProcessTest::TearDown();
  }
  // The crash form of `driver` in the process's program directory.
  void crash_form(const char* driver) {
    fs::remove(programs() / driver);
    cm_test::link_or_copy(fs::path(std::getenv("KVX_BIN")) / "kvxtcmi", programs() / driver);
  }
  // A fresh sandbox with the change file installed removably over files
  // that were there: the tree before the install.
  Tree installed_scene(uint16_t token) {
    fresh_areas();
    pre_existing();
    const Tree before = cm_test::full_tree(dir() / "c");
    EXPECT_EQ(run_process(request(token)).cm, "0 0000/0000") << log();
    return before;
  }
  // The writes a run of `req` makes in its driver (unkilled).
  long points_of(const FileReq& req) {
    setenv("KVXTCMI_KILL_AT", "0", 1);
    setenv("KVXTCMI_POINTS", (dir() / "points").c_str(), 1);
    EXPECT_EQ(run_process(req).cm, "0 0000/0000") << log();
    unsetenv("KVXTCMI_POINTS");
    unsetenv("KVXTCMI_KILL_AT");
    return std::stol(msg_test::read_file(dir() / "points"));
  }
  // Runs `req` killed at write `at` of its driver, then again unkilled: the
  // report of the second run.
  Outcome killed_then_again(const FileReq& req, long at) {
    setenv("KVXTCMI_KILL_AT", std::to_string(at).c_str(), 1);
    const size_t before = reports().size();
    co_test::Proc p = start(req);
    int code = -1;
    const bool reported = report_or_end(p, before, &code);
    unsetenv("KVXTCMI_KILL_AT");
    EXPECT_FALSE(reported) << "killed before its report";
    EXPECT_EQ(code, 128 + SIGKILL);
    return run_process(req);
  }
  // The reference and the update of a component, each making a file of its own.
  void install_ref_and_upd(uint16_t* token) {
    for (const auto& [name, path] :
         {std::pair<std::string, std::string>{kCf, "/opt/app/ref.txt"}, {kUpd, "/opt/app/upd.txt"}}) {
      ChangeFile cf;
      cf.global_name = name;
      cf.pre_request = cf.post_request = "";
      cf.objects = {cm_cf::file(path, name)};
      offer_cf(cf);
      FileReq req = install((*token)++, name);
      req.word(kRemovability, CMI_YES).word(kAlterActive, CMI_ACTIVE);
      ASSERT_EQ(run_process(req).cm, "0 0000/0000") << log();
    }
    ASSERT_EQ(ucfs().size(), 2u);
  }
  static std::vector<long> sample(long points) {
    std::vector<long> at;
    for (int i = 0; i < kSamples; ++i) at.push_back(1 + (points - 1) * i / (kSamples - 1));
    return at;
  }
};

TEST_F(CmpsDriverKillTest, ARemoveKilledAtAnyWriteEndsWithTheTreeBeforeTheInstall) {
  offer_cf(road());
  crash_form("kvxcmr");
  uint16_t token = 1;
  installed_scene(token++);
  const long points = points_of(remove_request(token++));
  ASSERT_GT(points, kSamples) << "every restored object writes";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
  for (long at : sample(points)) {
    if (std::chrono::steady_clock::now() > deadline) break;
    SCOPED_TRACE("killed at write " + std::to_string(at) + " of " + std::to_string(points));
    const Tree before = installed_scene(token++);
    const Outcome o = killed_then_again(remove_request(token++), at);
    EXPECT_EQ(o.cm, "0 0000/0000") << log();
    EXPECT_EQ(cm_test::full_tree(dir() / "c"), before);
    EXPECT_TRUE(backup_subdir().empty() && ucf().empty());
  }
}

TEST_F(CmpsDriverKillTest, AnAcceptKilledAtAnyWriteEndsWithTheBackupsGone) {
  ChangeFile cf = road();
  cm_cf::Object post = cm_cf::file("/opt/app/post.sh", "#!/bin/sh\necho \"$*\" > " + (dir() / "post").string() + "\n");
  post.mode = 0100755;
  cf.objects.push_back(post);
  cf.scripts[cm_cf::kPostAccept] = "/opt/app/post.sh";
  offer_cf(cf);
  crash_form("kvxcma");
  uint16_t token = 1;
  installed_scene(token++);
  const long points = points_of(accept_request(token++));
  ASSERT_GT(points, 0);
  for (long at = 1; at <= std::min<long>(points, kSamples); ++at) {
    SCOPED_TRACE("killed at write " + std::to_string(at) + " of " + std::to_string(points));
    installed_scene(token++);
    const Tree installed = tree_of(dir() / "c");
    const Outcome o = killed_then_again(accept_request(token++), at);
    EXPECT_EQ(o.cm, "0 0000/0000") << log();
    EXPECT_TRUE(backup_subdir().empty());
    EXPECT_EQ(tree_of(dir() / "c"), installed);
  }
}

// An uninstall into the service area (option 48) killed at a write of its
// first driver (the deletions it writes into "activate.ctl"): started
// again, each change file's activation control file holds its deletions
// once, as in a run never killed.
TEST_F(CmpsDriverKillTest, AnUninstallKilledAtAnyWriteWritesItsDeletionsOnce) {
  crash_form("kvxcmu");
  uint16_t token = 1;
  auto scene = [&] {
    fresh_areas();
    pre_existing();
    install_ref_and_upd(&token);
  };
  // What a run leaves: the tree and every activation control file.
  auto outcome = [&] {
    Tree t = tree_of(dir() / "c");
    for (const auto& e : fs::directory_iterator(dir() / "service"))
      if (e.is_directory()) t["acf of " + msg_test::read_file(e.path() / "activate.ctl").substr(0, 13)] =
          msg_test::read_file(e.path() / "activate.ctl");
    return t;
  };
  scene();
  const long points = points_of(uninstall_request(token++, kCf, CMI_SERVICE));
  const Tree reference = outcome();
  ASSERT_EQ(reference.size(), tree_of(dir() / "c").size() + 2) << "one activation control file each";
  ASSERT_GT(points, 2);
  for (long at : sample(points)) {
    SCOPED_TRACE("killed at write " + std::to_string(at) + " of " + std::to_string(points));
    scene();
    const Outcome o = killed_then_again(uninstall_request(token++, kCf, CMI_SERVICE), at);
    EXPECT_EQ(o.cm, "0 0000/0000") << log();
    EXPECT_EQ(outcome(), reference);
    EXPECT_TRUE(ucfs().empty());
  }
}

// The reference and the update of a component are uninstalled in one walk;
// the agent dies in the second one's driver (as it saves its outcome, after
// the objects went). Started again, the walk resumes at the file it was
// handling (`cur_ucf`): the first is gone already, the second is finished.
TEST_F(CmpsDriverKillTest, AnUninstallKilledInItsWalkResumesAtTheFileItWasHandling) {
  pre_existing();
  uint16_t token = 1;
  install_ref_and_upd(&token);
  const Tree before_uninstall = tree_of(dir() / "c");
  crash_form("kvxcmu");
  setenv("KVXTCMI_RUNS", (dir() / "runs").c_str(), 1);
  setenv("KVXTCMI_KILL_RUN", "2", 1);
  const Outcome o = killed_then_again(uninstall_request(token, kCf, CMI_ACTIVE), 1);
  EXPECT_EQ(o.cm, "0 0000/0000") << log();
  EXPECT_EQ(msg_test::read_file(dir() / "runs"), "1\n1\n1\n") << "two runs before the kill, one after";
  Tree expected = before_uninstall;
  expected.erase("opt/app/ref.txt");
  expected.erase("opt/app/upd.txt");
  EXPECT_EQ(tree_of(dir() / "c"), expected);
  EXPECT_TRUE(ucfs().empty());
  EXPECT_TRUE(backup_of_cf(kCf).empty() && backup_of_cf(kUpd).empty());
}

}  // namespace
}  // namespace cmps_test

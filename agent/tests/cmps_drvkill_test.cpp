// The remove, accept and uninstall drivers killed with the process at each
// write of theirs (kvxtcmi under the driver's name: the agent and its
// driver die together there), then the process started again: the server
// sends the request again and the run ends as one never killed. Every
// write, flush, rename and directory creation of a whole run of each
// driver is a kill point; a loop takes them spread over the run first and
// stops at its time budget (KVX_LONG_TESTS=1 gives it ten times as long).
#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>

#include "agent/tests/cmps_process_testenv.h"
#include "platform/test_scale.h"

namespace cmps_test {
namespace {

constexpr const char* kUpd = "ACME.TOOL.UPD";
constexpr std::chrono::seconds kBudget{240};

// A kill point: the k-th run of the crash-form driver (from 1) killed at its
// n-th write.
struct Point {
  long run, at;
};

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
  // Every kill point of `req` run unkilled: the writes of each run of the
  // crash-form driver, in the order of the runs.
  std::vector<Point> points_of(const FileReq& req) {
    fs::remove(dir() / "points");
    setenv("KVXTCMI_KILL_AT", "0", 1);
    setenv("KVXTCMI_POINTS", (dir() / "points").c_str(), 1);
    EXPECT_EQ(run_process(req).cm, "0 0000/0000") << log();
    unsetenv("KVXTCMI_POINTS");
    unsetenv("KVXTCMI_KILL_AT");
    std::vector<long> writes;
    std::ifstream in(dir() / "points");
    for (long n = 0; in >> n;) writes.push_back(n);
    std::vector<Point> points;
    for (size_t run = 0; run < writes.size(); ++run)
      for (long at = 1; at <= writes[run]; ++at) points.push_back({long(run) + 1, at});
    return points;
  }
  // Runs `req` with the `p.run`-th driver run killed at its write `p.at`,
  // then again unkilled: the report of the second run. Each driver run of
  // both adds a line to "runs".
  Outcome killed_then_again(const FileReq& req, Point p) {
    fs::remove(dir() / "runs");
    setenv("KVXTCMI_RUNS", (dir() / "runs").c_str(), 1);
    setenv("KVXTCMI_KILL_RUN", std::to_string(p.run).c_str(), 1);
    setenv("KVXTCMI_KILL_AT", std::to_string(p.at).c_str(), 1);
    const size_t before = reports().size();
    co_test::Proc proc = start(req);
    int code = -1;
    const bool reported = report_or_end(proc, before, &code);
    unsetenv("KVXTCMI_KILL_AT");
    unsetenv("KVXTCMI_KILL_RUN");
    EXPECT_FALSE(reported) << "killed before its report";
    EXPECT_EQ(code, 128 + SIGKILL);
    return run_process(req);
  }
  // `round` at every point, spread over the runs first, within the budget.
  void each_point(const std::vector<Point>& points, const std::function<void(Point)>& round) {
    const auto end = std::chrono::steady_clock::now() + plat::test_budget(kBudget);
    size_t taken = 0;
    for (long i : kill_order(long(points.size()))) {
      if (std::chrono::steady_clock::now() > end) break;
      const Point p = points[size_t(i) - 1];
      SCOPED_TRACE(testing::Message() << "run " << p.run << " killed at write " << p.at << " (point " << i << " of "
                                      << points.size() << ")");
      round(p);
      ++taken;
      if (HasFatalFailure()) return;
    }
    std::cout << "killed at " << taken << " of " << points.size() << " points\n";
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
  // An uninstall of the component with `option`, its driver killed at
  // each write of each run of the walk: what the rerun leaves (the tree and
  // every activation control file) is what a run never killed leaves.
  void uninstall_killed_at_each_write(uint16_t option) {
    crash_form("kvxcmu");
    uint16_t token = 1;
    auto scene = [&] {
      fresh_areas();
      pre_existing();
      install_ref_and_upd(&token);
    };
    auto outcome = [&] {
      Tree t = tree_of(dir() / "c");
      for (const auto& e : fs::directory_iterator(dir() / "service"))
        if (e.is_directory()) t["acf of " + msg_test::read_file(e.path() / "activate.ctl").substr(0, 13)] =
            msg_test::read_file(e.path() / "activate.ctl");
      return t;
    };
    scene();
    const std::vector<Point> points = points_of(uninstall_request(token++, kCf, option));
    const Tree reference = outcome();
    ASSERT_EQ(reference.size(), tree_of(dir() / "c").size() + (option == CMI_SERVICE ? 2 : 0))
        << "with option 48, one activation control file each";
    ASSERT_TRUE(!points.empty() && points.back().run == 2) << "a driver run for each change file";
    each_point(points, [&](Point p) {
      scene();
      const Outcome o = killed_then_again(uninstall_request(token++, kCf, option), p);
      EXPECT_EQ(o.cm, "0 0000/0000") << log();
      EXPECT_EQ(outcome(), reference);
      EXPECT_TRUE(ucfs().empty());
      EXPECT_TRUE(backup_of_cf(kCf).empty() && backup_of_cf(kUpd).empty());
    });
  }
};

// Killed between two restored objects, or as it deletes what the install
// made: the rerun restores again from the copies that are still there.
TEST_F(CmpsDriverKillTest, ARemoveKilledAtAnyWriteEndsWithTheTreeBeforeTheInstall) {
  offer_cf(road());
  crash_form("kvxcmr");
  uint16_t token = 1;
  installed_scene(token++);
  const std::vector<Point> points = points_of(remove_request(token++));
  ASSERT_GT(points.size(), road().objects.size()) << "every restored object writes";
  ASSERT_EQ(points.back().run, 1);
  each_point(points, [&](Point p) {
    const Tree before = installed_scene(token++);
    const Outcome o = killed_then_again(remove_request(token++), p);
    EXPECT_EQ(o.cm, "0 0000/0000") << log();
    EXPECT_EQ(cm_test::full_tree(dir() / "c"), before);
    EXPECT_TRUE(backup_subdir().empty() && ucf().empty());
  });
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
  const std::vector<Point> points = points_of(accept_request(token++));
  ASSERT_GT(points.size(), 1u) << "every copy deleted writes";
  ASSERT_EQ(points.back().run, 1);
  each_point(points, [&](Point p) {
    installed_scene(token++);
    const Tree installed = tree_of(dir() / "c");
    const Outcome o = killed_then_again(accept_request(token++), p);
    EXPECT_EQ(o.cm, "0 0000/0000") << log();
    EXPECT_TRUE(backup_subdir().empty());
    EXPECT_EQ(tree_of(dir() / "c"), installed);
  });
}

// Into the service area (option 48): started again, each change file's
// activation control file holds its deletions once.
TEST_F(CmpsDriverKillTest, AnUninstallIntoTheServiceAreaKilledAtAnyWriteWritesItsDeletionsOnce) {
  uninstall_killed_at_each_write(CMI_SERVICE);
}

// Out of the active area (option 32): the objects of both change files go,
// whichever driver of the walk died.
TEST_F(CmpsDriverKillTest, AnUninstallFromTheActiveAreaKilledAtAnyWriteEndsAsNeverKilled) {
  uninstall_killed_at_each_write(CMI_ACTIVE);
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
  const Outcome o = killed_then_again(uninstall_request(token, kCf, CMI_ACTIVE), {2, 1});
  EXPECT_EQ(o.cm, "0 0000/0000") << log();
  EXPECT_EQ(msg_test::read_file(dir() / "runs"), "alice srv1 0\nalice srv1 0\nalice srv1 0\n")
      << "two runs of the request before the kill, one after";
  Tree expected = before_uninstall;
  expected.erase("opt/app/ref.txt");
  expected.erase("opt/app/upd.txt");
  EXPECT_EQ(tree_of(dir() / "c"), expected);
  EXPECT_TRUE(ucfs().empty());
  EXPECT_TRUE(backup_of_cf(kCf).empty() && backup_of_cf(kUpd).empty());
}

}  // namespace
}  // namespace cmps_test

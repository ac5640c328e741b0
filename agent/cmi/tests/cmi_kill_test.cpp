// The install driver killed at each write, flush, rename and directory
// flush of its files - while it writes the control files and takes the
// backups (DST_STARTED) and while it extracts the objects (DST_UNBUNDLING) -
// and started again as the change-management process starts it after a
// crash: in DST_STARTED after writing the heads of the control files anew
// (their earlier content kept as "uninst.bck" and "backup.bck"), else as
// the slot says. The tree, the backups and the control files must equal
// those of an installation that was never killed.
#include <sys/stat.h>

#include <chrono>

#include "agent/cmi/tests/cmi_testenv.h"
#include "mora/co/object.h"
#include "mora/co/start/start.h"
#include "platform/fault.h"

namespace {

using cm_cf::ChangeFile;
using namespace cmi_test;

struct Snapshot {
  std::map<std::string, std::string> tree, backups;
  std::string ucf, bcf;
  bool operator==(const Snapshot&) const = default;
};

class KillTest : public CmiTest {
 protected:
  ChangeFile change_file() const {
    ChangeFile c;
    c.objects = {cm_cf::file("/opt/app/a.txt", "new a"), cm_cf::file("/opt/app/new/b.txt", "new b"),
                 cm_cf::removal("/opt/app/old.txt"), cm_cf::file("/opt/app/new/deep/c.txt", "new c"),
                 cm_cf::file("/opt/app/d.txt", std::string(3000, 'd'))};
    return c;
  }
  void scene() {
    for (const fs::path& p : {c_root(), backup_dir(), uninst_dir()}) fs::remove_all(p);
    write_file(on_c("/opt/app/a.txt"), "original a");
    write_file(on_c("/opt/app/old.txt"), "original old");
    write_file(backup_dir() / "backup.ctl", kBcfHead);
    write_file(ucf(), kUcfHead);
    prepare(change_file(), {});
  }
  // The driver in a child process of its own, killed at fault point `at`
  // (0: never). Its exit code, or 128 + signal.
  int drive(long at) {
    return in_child([&](CO_CTX c) {
      if (at) {
        plat::FaultPlan plan;
        plan.mode = plat::FaultMode::kill;
        plan.at = at;
        plan.layers = plat::kFaultFiles;
        plat::fault_arm(plan);
      }
      static const CO_TASK_ENTRY entry = {"kvxcmi", mrxci, CMI_TWS_SIZE, nullptr};
      std::string status = at_rrstatus();
      char* argv[] = {const_cast<char*>("kvxcmi"), status.data(), const_cast<char*>("4"), nullptr};
      mrxci(c, &entry, 3, argv);
      plat::fault_disarm();
      return 0;
    });
  }
  std::string at_rrstatus() const { return at("rrstatus"); }
  uint16_t state() {
    RRS r{};
    load(at_rrstatus(), &r);
    return r.slot[0].dsst;
  }
  // What the change-management process does at its next start.
  void restart() {
    if (state() == DST_STARTED) {
      fs::rename(backup_dir() / "backup.ctl", backup_dir() / "backup.bck");
      fs::rename(ucf(), uninst_dir() / "uninst.bck");
      write_file(backup_dir() / "backup.ctl", kBcfHead);
      write_file(ucf(), kUcfHead);
    }
    ASSERT_EQ(drive(0), 0);
  }
  Snapshot snapshot() {
    Snapshot s;
    s.tree = tree(c_root());
    // A copy cut short by the kill may leave the base library's temporary
    // file beside it: no control file names it, and the backup
    // subdirectory goes as a whole when the backups are discarded.
    for (const auto& [name, data] : tree(backup_dir()))
      if (name != "backup.ctl" && name != "backup.bck" && name.find(".tmp.") == std::string::npos)
        s.backups[name] = data;
    s.ucf = read_file(ucf());
    s.bcf = read_file(backup_dir() / "backup.ctl");
    return s;
  }
};

TEST_F(KillTest, AKilledInstallStartedAgainEndsAsOneNeverKilled) {
  scene();
  ASSERT_EQ(drive(0), 0);
  ASSERT_EQ(state(), DST_COMPLETE_OK) << log();
  const Snapshot expected = snapshot();
  ASSERT_EQ(expected.tree.at("opt/app/a.txt"), "new a");

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
  int killed = 0, killed_started = 0, killed_unbundling = 0;
  for (long at = 1; at < 400 && std::chrono::steady_clock::now() < deadline; ++at) {
    SCOPED_TRACE(testing::Message() << "killed at point " << at);
    scene();
    const int code = drive(at);
    if (code == 0) break;  // the run passed every point
    ASSERT_EQ(code, 128 + SIGKILL);
    ++killed;
    const uint16_t s = state();
    killed_started += s == DST_STARTED;
    killed_unbundling += s == DST_UNBUNDLING;
    restart();
    ASSERT_EQ(state(), DST_COMPLETE_OK) << log();
    const Snapshot got = snapshot();
    EXPECT_EQ(got.tree, expected.tree);
    EXPECT_EQ(got.backups, expected.backups);
    EXPECT_EQ(got.ucf, expected.ucf);
    EXPECT_EQ(got.bcf, expected.bcf);
    ASSERT_TRUE(got == expected);
  }
  EXPECT_GT(killed_started, 5) << "kills while the control files and backups are written";
  EXPECT_GT(killed_unbundling, 3) << "kills while the objects are extracted";
  EXPECT_GT(killed, 10);
}

}  // namespace

// Two change files installed one over the other, taken back in either
// order, each by a remove (the real kvxcmr) or an uninstall (the real
// kvxcmu), at once or staged for the activation: the drive ends as it was
// before the first install, byte for byte with modes and times, and in
// between the change file left holds its files as it put them.
#include <sstream>

#include "agent/cmr/tests/cmr_testenv.h"

namespace {

using cm_cf::ChangeFile;
using namespace cmr_test;

enum class Which { First, Later };
enum class Driver { Remove, Uninstall };

struct Step {
  Which which;
  Driver driver;
  bool staged = false;  // RESTORE_SERVICE, then the activation
};

class StackedTest : public CmrTest {
 protected:
  void SetUp() override {
    CmrTest::SetUp();
    if (IsSkipped()) return;
    use_real_driver("kvxcmu");
  }

  fs::path first_ucf() const { return uninst_dir() / "UC000002"; }
  fs::path first_backup() const { return dir() / "backup" / "bk000002"; }

  // Installs `first` and then `later` as two change files of their own:
  // the first one's control files and backups are moved aside under the
  // name ACME.FIRST.REF before the later one installs under the fixture's.
  void install_both(const ChangeFile& first, const ChangeFile& later, const Request& later_request = {}) {
    for (const fs::path& p : {dir() / "backup", uninst_dir(), service_root()}) fs::remove_all(p);
    fs::create_directories(uninst_dir());
    ASSERT_EQ(install(first).result().status, 0) << log();
    auto renamed = [](std::string text) {
      for (size_t at; (at = text.find("ACME.TOOL.REF")) != std::string::npos;) text.replace(at, 13, "ACME.FIRST.REF");
      return text;
    };
    write_file(first_ucf(), renamed(read_file(ucf())));
    fs::remove(ucf());
    fs::rename(backup_dir(), first_backup());
    write_file(first_backup() / "backup.ctl", renamed(read_file(first_backup() / "backup.ctl")));
    ASSERT_EQ(install(later, later_request).result().status, 0) << log();
  }

  // What the activation does with the service subdirectory: delete entries
  // delete, copy entries move the staged copy onto the object.
  void activate() {
    const std::string acf = read_file(service_dir() / "activate.ctl");
    size_t at = acf.find("File List:\n");
    ASSERT_NE(at, std::string::npos) << acf;
    std::istringstream entries(acf.substr(at + 11));
    for (std::string line; std::getline(entries, line);) {
      const std::string object = line.substr(line.find("*o=") + 3);
      if (line.rfind("*a=c", 0) == 0) {
        const std::string staged = service_dir().string() + object;
        if (!fs::exists(fs::symlink_status(staged))) continue;
        fs::create_directories(fs::path(object).parent_path());
        fs::remove_all(object);
        fs::rename(staged, object);
      } else {
        fs::remove_all(object);
      }
    }
    fs::remove_all(service_root());
  }

  // One take-back, as the process calls the driver; the process then
  // deletes the change file's uninstall control file and backups.
  void take_back(const Step& s, uint16_t state = DST_COMPLETE_OK) {
    const bool first = s.which == Which::First;
    const fs::path own_ucf = first ? first_ucf() : ucf();
    const fs::path own_backup = fs::exists(first ? first_backup() : backup_dir()) ? (first ? first_backup() : backup_dir())
                                                                                   : fs::path("NUL");
    const char* action = s.staged ? "RESTORE_SERVICE" : "RESTORE_ACTIVE";
    if (s.staged) write_file(service_dir() / "activate.ctl", kAcfHead);
    Outcome o;
    if (s.driver == Driver::Remove) {
      prepare_remove(action, REMOVE_REQ, first ? "ACME.FIRST.REF" : "ACME.TOOL.REF", own_backup);
      o = run_remove();
    } else {
      auto r = cm_test::make_record(UNINSTALL_REQ, 0);
      std::memset(r->report, 0, sizeof r->report);
      r->slot[0].dsst = DST_STARTED;
      std::snprintf(r->work_area, sizeof r->work_area, "%s", work().c_str());
      std::snprintf(r->backup_subdir, sizeof r->backup_subdir, "%s", own_backup.c_str());
      std::snprintf(r->service_subdir, sizeof r->service_subdir, "%s", s.staged ? service_dir().c_str() : "NUL");
      std::snprintf(r->uninstcf, sizeof r->uninstcf, "%s", own_ucf.c_str());
      std::snprintf(r->drv_action, sizeof r->drv_action, "%s", action);
      cm_save_status(ctx(), at("rrstatus").c_str(), r.get());
      co_test::Result res = call({work().string(), std::to_string(CM_OP_UNINSTALL), std::to_string(KVXCM085E),
                                  "kvxcmu " + at("rrstatus")});
      o.line = res.out + res.err;
      load(at("rrs.after"), &o.rrs);
    }
    ASSERT_EQ(o.rrs.slot[0].dsst, state) << o.line << log();
    if (state != DST_COMPLETE_OK) return;
    if (s.staged) activate();
    fs::remove(own_ucf);
    fs::remove_all(own_backup);
  }
};

std::string name(const Step& s) {
  return std::string(s.which == Which::First ? "first" : "later") +
         (s.driver == Driver::Remove ? " removed" : " uninstalled") + (s.staged ? " for the activation" : "");
}

// The first change file replaces a.txt and makes new/, new/b.txt and
// new/deep/c.txt; the later one replaces a.txt and new/b.txt again and
// makes b-only.txt and new/own/d.txt inside the first one's directory.
TEST_F(StackedTest, EveryOrderOfTakeBacksEndsAsBeforeTheFirstInstall) {
  ChangeFile first;
  first.objects = {cm_cf::file("/opt/app/a.txt", "first a"), cm_cf::file("/opt/app/new/b.txt", "first b"),
                   cm_cf::file("/opt/app/new/deep/c.txt", "first c"), cm_cf::removal("/opt/app/old.txt")};
  ChangeFile later;
  later.objects = {cm_cf::file("/opt/app/a.txt", "later a"), cm_cf::file("/opt/app/new/b.txt", "later b"),
                   cm_cf::file("/opt/app/b-only.txt", "later own"), cm_cf::file("/opt/app/new/own/d.txt", "later d")};
  using W = Which;
  using D = Driver;
  const std::vector<std::vector<Step>> orders = {
      {{W::First, D::Remove}, {W::Later, D::Remove}},
      {{W::Later, D::Remove}, {W::First, D::Remove}},
      {{W::First, D::Uninstall}, {W::Later, D::Uninstall}},
      {{W::Later, D::Uninstall}, {W::First, D::Uninstall}},
      {{W::First, D::Remove}, {W::Later, D::Uninstall}},
      {{W::First, D::Uninstall}, {W::Later, D::Remove}},
      {{W::Later, D::Uninstall}, {W::First, D::Remove}},
      {{W::First, D::Remove, true}, {W::Later, D::Remove, true}},
      {{W::Later, D::Remove, true}, {W::First, D::Remove, true}},
      {{W::First, D::Uninstall, true}, {W::Later, D::Uninstall, true}},
      {{W::Later, D::Uninstall, true}, {W::First, D::Uninstall, true}},
      {{W::First, D::Uninstall, true}, {W::Later, D::Remove}},
  };
  for (const auto& order : orders) {
    SCOPED_TRACE(name(order[0]) + ", then " + name(order[1]));
    fs::remove_all(c_root());
    write_file(on_c("/opt/app/a.txt"), "old a");
    write_file(on_c("/opt/app/old.txt"), "old file");
    chmod(on_c("/opt/app/a.txt").c_str(), 0604);
    struct timespec old_times[2] = {{1600000000, 250000001}, {1600000000, 750000003}};
    for (const char* n : {"/opt/app/a.txt", "/opt/app/old.txt"}) utimensat(AT_FDCWD, on_c(n).c_str(), old_times, 0);
    const auto before = full_tree(c_root());
    install_both(first, later);
    if (HasFatalFailure()) return;
    const auto after_later = full_tree(c_root());

    take_back(order[0]);
    if (HasFatalFailure()) return;
    if (order[0].which == W::Later) {
      // As the first change file left it: its versions back, the later
      // one's own files gone.
      EXPECT_EQ(read_file(on_c("/opt/app/a.txt")), "first a");
      EXPECT_EQ(read_file(on_c("/opt/app/new/b.txt")), "first b");
      EXPECT_EQ(read_file(on_c("/opt/app/new/deep/c.txt")), "first c");
      EXPECT_FALSE(fs::exists(on_c("/opt/app/b-only.txt")));
      EXPECT_FALSE(fs::exists(on_c("/opt/app/new/own")));
    } else {
      // The later change file whole; of the first one's own only what the
      // later one has inside (new/).
      auto expected = before;
      for (const char* n : {"opt/app/a.txt", "opt/app/b-only.txt", "opt/app/new", "opt/app/new/b.txt",
                            "opt/app/new/own", "opt/app/new/own/d.txt"})
        expected[n] = after_later.at(n);
      EXPECT_EQ(full_tree(c_root()), expected);
    }
    take_back(order[1]);
    if (HasFatalFailure()) return;
    EXPECT_EQ(full_tree(c_root()), before);
  }
}

// The directories an install makes for its files go with its take-back,
// also when another change file still had something inside them then.
TEST_F(StackedTest, TheDirectoriesAnInstallMadeGoWithIt) {
  ChangeFile deep;
  deep.objects = {cm_cf::file("D:/a/b/c/file", "deep")};
  ChangeFile beside;
  beside.objects = {cm_cf::file("D:/a/b/other", "beside")};
  const fs::path drive = dir() / "d";
  const struct {
    std::vector<Step> order;
  } rows[] = {
      {{{Which::First, Driver::Remove}, {Which::Later, Driver::Remove}}},
      {{{Which::First, Driver::Uninstall}, {Which::Later, Driver::Uninstall}}},
      {{{Which::First, Driver::Remove, true}, {Which::Later, Driver::Uninstall, true}}},
      {{{Which::Later, Driver::Uninstall}, {Which::First, Driver::Remove}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(name(row.order[0]) + ", then " + name(row.order[1]));
    fs::remove_all(drive);
    fs::create_directories(drive);
    install_both(deep, beside);
    if (HasFatalFailure()) return;
    take_back(row.order[0]);
    if (HasFatalFailure()) return;
    EXPECT_EQ(fs::exists(drive / "a/b/other"), row.order[0].which == Which::First);
    EXPECT_EQ(fs::exists(drive / "a/b/c"), row.order[0].which == Which::Later);
    take_back(row.order[1]);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(fs::is_empty(drive)) << full_tree(drive).begin()->first;
  }
}

// A later change file installed without backups cannot take the first
// one's copy of what was there before: the first one is not taken back
// while the later one holds the object, and the refusal names both; once
// the later one is uninstalled, the first one goes and the tree is as
// before.
TEST_F(StackedTest, AChangeFileThatALaterOneWithoutBackupsCoversWaitsForIt) {
  ChangeFile first;
  first.objects = {cm_cf::file("/opt/app/a.txt", "first a"), cm_cf::file("/opt/app/new/b.txt", "first b")};
  ChangeFile later;
  later.objects = {cm_cf::file("/opt/app/a.txt", "later a"), cm_cf::file("/opt/app/new/b.txt", "later b")};
  Request without_backups;
  without_backups.removability = 48;
  for (const Driver driver : {Driver::Remove, Driver::Uninstall}) {
    for (const bool staged : {false, true}) {
      const Step step{Which::First, driver, staged};
      SCOPED_TRACE(name(step));
      fs::remove_all(c_root());
      write_file(on_c("/opt/app/a.txt"), "old a");
      struct timespec old_times[2] = {{1600000000, 250000001}, {1600000000, 750000003}};
      utimensat(AT_FDCWD, on_c("/opt/app/a.txt").c_str(), old_times, 0);
      const auto before = full_tree(c_root());
      install_both(first, later, without_backups);
      if (HasFatalFailure()) return;
      const auto after_later = full_tree(c_root());
      const size_t logged_before = log().size();
      take_back(step, DST_COMPLETE_ERR);
      if (HasFatalFailure()) return;
      EXPECT_NE(log().find("KVXCM692E: The object " + on_c("/opt/app/a.txt") +
                               " is held now by the change file ACME.TOOL.REF, installed since without backups: "
                               "taking back ACME.FIRST.REF now",
                           logged_before),
                std::string::npos)
          << log().substr(logged_before);
      EXPECT_EQ(full_tree(c_root()), after_later) << "nothing taken back";
      EXPECT_EQ(read_file(first_backup().string() + on_c("/opt/app/a.txt")), "old a") << "the copy kept";
      EXPECT_FALSE(fs::exists(service_dir().string() + on_c("/opt/app/a.txt"))) << "nothing staged";
      take_back({Which::Later, Driver::Uninstall});
      if (HasFatalFailure()) return;
      take_back(step);
      if (HasFatalFailure()) return;
      EXPECT_EQ(full_tree(c_root()), before);
    }
  }
}

}  // namespace

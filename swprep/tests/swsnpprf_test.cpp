// The snapshot profile selection window in-process, offscreen, in a
// product directory of its own: what it shows of the launcher's lists,
// what OK, Cancel, the close, Open, Save and Save as leave in the
// launcher and on disk, and the list buttons. Its boxes and file dialogs
// are driven through kvxswptest (gui_swp_snapshot_test.cpp).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "mora/co/tests/msg_testenv.h"
#include "platform/corbel/control.h"
#include "swprep/snapshot/swsnplnc.h"
#include "swprep/snapshot/swsnpprf.h"
#include "swprep/tests/swp_offscreen.h"

namespace {
// A name of its own, so that its helpers keep their short names beside
// the other tests' in a unity unit.
namespace swsnpprf_tests {

namespace fs = std::filesystem;
using L = SwSnapshotLauncher;
using W = SwSnapshotProfileWindow;
using Names = std::vector<std::string>;

constexpr uint16_t kMonitorList = 20234;
constexpr uint16_t kAdd = 20242, kRemove = 20244, kExclude = 20246;

using msg_test::read_file;
using msg_test::write_file;

// Walks a list as the launcher offers it: each step passes the last entry back to get the next
// one, and an empty string marks the end.
Names entries(const L& l, int source, int list) {
  Names out;
  for (std::string e = l.firstEntry(source, list); !e.empty(); e = l.nextEntry(source, list, e)) out.push_back(e);
  return out;
}

// The result is dereferenced unchecked, so the id must belong to a list box of a window that
// exists at that moment.
corbel::ListBox& list(uint16_t id) { return *static_cast<corbel::ListBox*>(swp_test::window(id)); }

class SwSnapshotProfile : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = &swp_test::offscreen_application("kvxvunls", std::getenv("KVX_BIN"));
    dir_ = fs::path(::testing::TempDir()) / ("swsnpprf_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    oldDir_ = fs::current_path();
    fs::current_path(dir_);
    // The two files differ on purpose. The default list gives the exclusion *.tmp and three
    // monitor files; the profile adds *.bak but monitors A.INI alone, so a test can tell which
    // file an entry came from.
    write_file(L::kDefaultListFile, "[filestoexclude]\n*.tmp\n[filestomonitor]\nC:\\A.INI\nC:\\B.INI\nC:\\C.INI\n");
    write_file(L::kDefaultProfile, "[filestoexclude]\n*.tmp\n*.bak\n[filestomonitor]\nC:\\A.INI\n");
  }
  void TearDown() override {
    // The window was given a reference to the launcher, so it goes first; both go before the
    // directory they worked in is removed.
    window_.reset();
    launcher_.reset();
    fs::current_path(oldDir_);
    fs::remove_all(dir_);
  }
  // An existing launcher is kept, so a test can open a second window on the state that the first
  // one left. The new window is built before the assignment destroys the old one.
  void open() {
    if (launcher_ == nullptr) launcher_ = std::make_unique<L>(nullptr);
    window_ = std::make_unique<W>(nullptr, nullptr, *launcher_, false);
  }
  // The window shown modally until `act` has pressed what ends it.
  int run(std::function<void()> act) {
    // The action must press or send something that ends the window, or showModally() does not
    // return.
    swp_test::WhenShown when(*window_, W::kWindowId, std::move(act));
    return window_->showModally();
  }
  Names shown(uint16_t id) {
    Names out;
    for (int i = 0; i < list(id).count(); ++i) out.push_back(list(id).itemText(i));
    return out;
  }

  msg_test::Install install_;
  corbel::Application* app_ = nullptr;
  fs::path dir_;
  fs::path oldDir_;
  // Declared before the window, so that destruction in reverse order also takes the window first.
  std::unique_ptr<L> launcher_;
  std::unique_ptr<W> window_;
};

TEST_F(SwSnapshotProfile, ItShowsTheDefaultMonitorFilesAndOnlyTheExclusionsBeyondTheDefaultOnes) {
  open();
  EXPECT_EQ(window_->profileFieldText(), "defshtbx.sbp");
  // All three come from the default list, although the profile file names A.INI alone.
  EXPECT_EQ(shown(kMonitorList), (Names{"C:\\A.INI", "C:\\B.INI", "C:\\C.INI"}));
  EXPECT_EQ(window_->exclusions(), Names{"*.bak"}) << "the default exclusion *.tmp is never shown";
  window_->addExclusion("*.log");
  // The exact repeat is dropped, while *.LOG below differs in case and becomes an entry of its
  // own.
  window_->addExclusion("*.log");
  window_->addExclusion("*.LOG");
  EXPECT_EQ(window_->exclusions(), (Names{"*.bak", "*.log", "*.LOG"})) << "an exclusion added again, case counts";
  for (uint16_t off : {kAdd, kRemove, kExclude}) EXPECT_FALSE(swp_test::window(off)->isEnabled()) << off;
}

TEST_F(SwSnapshotProfile, OkTakesTheDefaultsPlusTheShownExclusionsAndDropsExcludedMonitorFiles) {
  open();
  // The list buttons are driven through kvxswptest: here the list itself.
  const int result = run([&] {
    window_->addExclusion("C:\\A.INI");
    window_->addExclusion("C:\\C.INI");
    swp_test::press(W::kWindowId, W::kOk);
  });
  EXPECT_EQ(result, W::kOk);
  // The default *.tmp comes first although the window never shows it, then the profile's *.bak,
  // then the two added here in the order they were added.
  EXPECT_EQ(entries(*launcher_, L::profile, L::exclude), (Names{"*.tmp", "*.bak", "C:\\A.INI", "C:\\C.INI"}));
  // A.INI, B.INI and C.INI less the excluded A.INI and C.INI leave B.INI.
  EXPECT_EQ(entries(*launcher_, L::profile, L::monitor), Names{"C:\\B.INI"});
  EXPECT_EQ(launcher_->profileName(), "defshtbx.sbp");
}

TEST_F(SwSnapshotProfile, WithoutADefaultProfileFileOkStillWritesTheDefaultsAndTheShownExclusions) {
  // Removed before open() creates the launcher, so no profile is there from the start and *.bak
  // appears nowhere below.
  fs::remove(L::kDefaultProfile);
  open();
  EXPECT_TRUE(window_->exclusions().empty());
  EXPECT_EQ(run([&] {
              window_->addExclusion("C:\\B.INI");
              window_->addExclusion("*.log");
              swp_test::press(W::kWindowId, W::kOk);
            }),
            W::kOk);
  EXPECT_EQ(entries(*launcher_, L::profile, L::exclude), (Names{"*.tmp", "C:\\B.INI", "*.log"}));
  // The default list still supplies the three monitor files; B.INI drops out because it was just
  // excluded.
  EXPECT_EQ(entries(*launcher_, L::profile, L::monitor), (Names{"C:\\A.INI", "C:\\C.INI"}));
}

TEST_F(SwSnapshotProfile, CancelGoesBackToTheDefaultProfileAndTheCloseKeepsTheOpenedOne) {
  write_file("other.sbp", "[filestoexclude]\n*.old\n[filestomonitor]\nC:\\OTHER.INI\n");
  // One launcher serves both cases, since open() reuses it. Cancel in the first case puts it back
  // on the default profile, so the second starts from there too.
  launcher_ = std::make_unique<L>(nullptr);
  struct Case {
    const char* name;
    bool cancel;  // else the system close
    const char* profile;
    Names exclude;
  };
  for (const Case& c : {Case{"cancel", true, "defshtbx.sbp", {"*.tmp", "*.bak"}},
                        Case{"close", false, "other.sbp", {"*.old"}}}) {
    open();
    EXPECT_EQ(run([&] {
                window_->openProfileFile("other.sbp");
                EXPECT_EQ(window_->profileFieldText(), "other.sbp") << c.name;
                EXPECT_EQ(window_->exclusions(), Names{"*.old"}) << c.name;
                if (c.cancel) swp_test::press(W::kWindowId, W::kCancelled);
                else {
                  // The system close is sent straight to the window as an event. It ends the run
                  // with the same result as Cancel, so the launcher's profile and lists are what
                  // tells the two apart.
                  corbel::Event close(corbel::EventKind::sysCommand, corbel::kMsgSysCommand, corbel::kSysClose, 0, window_.get());
                  window_->dispatch(close);
                }
              }),
              W::kCancelled)
        << c.name;
    EXPECT_EQ(launcher_->profileName(), c.profile) << c.name;
    EXPECT_EQ(entries(*launcher_, L::profile, L::exclude), c.exclude) << c.name;
  }
  // A profile opened and confirmed in an earlier visit is dropped by Cancel.
  EXPECT_EQ(run([&] { swp_test::press(W::kWindowId, W::kOk); }), W::kOk);
  // The OK above was pressed in the window where other.sbp was open, so a new window on the same
  // launcher starts with that profile.
  open();
  EXPECT_EQ(window_->profileFieldText(), "other.sbp");
  EXPECT_EQ(run([&] { swp_test::press(W::kWindowId, W::kCancelled); }), W::kCancelled);
  EXPECT_EQ(launcher_->profileName(), "defshtbx.sbp");
}

TEST_F(SwSnapshotProfile, OpeningTheCurrentProfileReadsNothingAgain) {
  open();
  // Changes the file behind the launcher's back: if the call below read it again, *.new would
  // replace *.bak.
  write_file(L::kDefaultProfile, "[filestoexclude]\n*.new\n[filestomonitor]\n");
  window_->openProfileFile(L::kDefaultProfile);
  EXPECT_EQ(window_->exclusions(), Names{"*.bak"});
  EXPECT_EQ(entries(*launcher_, L::profile, L::exclude), (Names{"*.tmp", "*.bak"}));
}

TEST_F(SwSnapshotProfile, SaveAsWritesTheChosenFileAndALaterSaveTheProfileThatWasCurrent) {
  open();
  window_->addExclusion("*.log");
  window_->saveProfileAs("new.sbp");
  EXPECT_EQ(window_->profileFieldText(), "new.sbp");
  // The field and the launcher now differ: the field shows the new file, while the launcher still
  // holds the profile that save() writes to.
  EXPECT_EQ(launcher_->profileName(), "defshtbx.sbp");
  // The saved form opens with a "#C" line and uses longer section names than the files read in
  // SetUp. It holds the full lists, including the default *.tmp that the window hides.
  const std::string lists =
      "#C\n[filestoexcludeinWindowsNT]\n*.tmp\n*.bak\n*.log\n[filestomonitorinWindowsNT]\nC:\\A.INI\nC:\\B.INI\n"
      "C:\\C.INI\n";
  EXPECT_EQ(read_file("new.sbp"), lists);
  const std::string before = read_file(L::kDefaultProfile);
  window_->addExclusion("C:\\B.INI");
  window_->save();
  EXPECT_EQ(read_file("new.sbp"), lists) << "Save wrote to the file of Save as";
  // B.INI has moved from the monitor list to the exclusions, and *.log, added before Save as, is
  // written here as well.
  EXPECT_EQ(read_file(L::kDefaultProfile),
            "#C\n[filestoexcludeinWindowsNT]\n*.tmp\n*.bak\n*.log\nC:\\B.INI\n[filestomonitorinWindowsNT]\n"
            "C:\\A.INI\nC:\\C.INI\n");
  EXPECT_NE(read_file(L::kDefaultProfile), before);
}

}  // namespace swsnpprf_tests
}  // namespace

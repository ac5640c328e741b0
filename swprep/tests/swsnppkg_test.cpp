// The snapshot-package dialogs in-process, offscreen, over the program's
// own resource library, in a product directory of their own: the drive
// dialog's drives and the one it opens with, the rows of its list, and
// the package dialog's step table.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <fstream>
#include <string>
#include <vector>

#include "mora/co/tests/msg_testenv.h"
#include "swprep/snapshot/swsnppkg.h"
#include "swprep/tests/swp_offscreen.h"

namespace {

namespace fs = std::filesystem;

// The working file is opened by a relative name, so each test runs with a directory of its own as
// the current one; the process id in its name keeps parallel runs apart.
class SnapshotPackageDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    swp_test::offscreen_application("kvxvunls", std::getenv("KVX_BIN"));
    dir_ = fs::path(::testing::TempDir()) / ("swsnppkg_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Read before the change below, since TearDown needs it to get back.
    oldDir_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    // Leave the directory before deleting it: with its current directory gone, the process would
    // fail in the next SetUp's call of current_path().
    fs::current_path(oldDir_);
    fs::remove_all(dir_);
  }
  // The table is one "letter = directory" line per drive. The stream truncates the file, so a
  // second call replaces the earlier drives instead of adding to them.
  void drives(const std::string& table) {
    fs::create_directories(install_.dir() / ".platform");
    std::ofstream(install_.dir() / ".platform" / "platform.ini") << "[drives]\n" << table;
  }
  // The first line is "#" and the drive letter of an earlier first snapshot, as in "#D"; both
  // sections stay empty.
  static void workFile(const std::string& firstLine) {
    std::ofstream(SwSnapshotLauncher::kWorkFile) << firstLine << "\n[filestoexclude]\n[filestomonitor]\n";
  }
  // Finds a control by its own id and its frame's id together, so an equal id in another frame
  // does not match. It throws rather than returning null because the callers cast the result to a
  // reference at once.
  static corbel::Window& control(uint16_t frame, uint16_t id) {
    for (corbel::Window* w : corbel::Application::current().windows())
      if (w->id() == id && w->frame() != nullptr && w->frame()->id() == frame) return *w;
    throw std::runtime_error("no control " + std::to_string(id));
  }
  static corbel::IComboBox& driveCombo() {
    return static_cast<corbel::IComboBox&>(control(SwSnapshotDriveDialog::kWindowId, SwSnapshotDriveDialog::kDriveCombo));
  }
  static std::vector<std::string> items(const corbel::ComboBox& combo) {
    std::vector<std::string> out;
    for (int i = 0; i < combo.count(); ++i) out.push_back(combo.itemText(i));
    return out;
  }

  // Members are built in this order and destroyed in reverse, so the installation exists before
  // the task and outlives it.
  msg_test::Install install_;
  msg_test::Task task_{"swptest"};
  fs::path dir_, oldDir_;
};

TEST_F(SnapshotPackageDialogs, TheDriveListHoldsTheLaunchersDrivesWithTheDriveItHoldsSelected) {
  struct Case {
    const char* name;
    const char* table;
    const char* workFile;  // its first line; none when null
    std::vector<std::string> items;
    // Half the number of items, rounded down, plus three, but at least four: three items give 1 +
    // 3 = 4, five give 2 + 3 = 5.
    int rows;
    std::string selected;
  };
  // A and B are expected in every list although no table names them; the tables supply the letters
  // from C on.
  const Case cases[] = {
      {"only C further", "C = /tmp\n", nullptr, {"A", "B", "C"}, 4, "C"},
      {"the drive of an earlier first snapshot", "C = /tmp\nD = /tmp\nE = /tmp\n", "#D", {"A", "B", "C", "D", "E"}, 5,
       "D"},
      {"an earlier first snapshot of a floppy", "C = /tmp\n", "#A", {"A", "B", "C"}, 4, "A"},
      // The working file names a drive no longer there: the first item, as
      // the dialog would show without a drive of its own.
      {"a drive gone since the first snapshot", "C = /tmp\n", "#Q", {"A", "B", "C"}, 4, "A"},
  };
  for (const Case& c : cases) {
    drives(c.table);
    // Drops the working file of the case before, which would otherwise preselect its drive;
    // removing a file that is not there is no error.
    fs::remove(SwSnapshotLauncher::kWorkFile);
    if (c.workFile != nullptr) workFile(c.workFile);
    // Built after the drive table and working file are in place, and before the dialog, which
    // takes it by reference and so must be destroyed first.
    SwSnapshotLauncher launcher(task_.ctx());
    SwSnapshotDriveDialog dialog(nullptr, nullptr, launcher, false);
    const corbel::IComboBox& combo = driveCombo();
    EXPECT_EQ(items(combo), c.items) << c.name;
    EXPECT_EQ(combo.minimumRows(), c.rows) << c.name;
    EXPECT_EQ(combo.text(), c.selected) << c.name;
    EXPECT_EQ(combo.style(), corbel::ComboStyle::dropDownList) << c.name;
  }
}

TEST_F(SnapshotPackageDialogs, TheDriveListOpensForHalfTheDrivesAndThreeRowsAndNeverFewerThanFour) {
  // No letters would give 0 + 3 = 3 and are raised to 4; 3 gives 1 + 3 = 4, 4 gives 2 + 3 = 5, and
  // all 26 give 13 + 3 = 16.
  const std::pair<int, int> rows[] = {{0, 4}, {2, 4}, {3, 4}, {4, 5}, {5, 5}, {6, 6}, {26, 16}};
  for (const auto& [letters, want] : rows) EXPECT_EQ(SwSnapshotDriveDialog::dropDownRows(letters), want) << letters;
}

TEST_F(SnapshotPackageDialogs, TheLauncherTakesOnlyADriveItLists) {
  drives("C = /tmp\n");
  SwSnapshotLauncher launcher(task_.ctx());
  // A drive that is not listed is refused without an error, and the drive held before stays.
  launcher.setDrive('Q');
  EXPECT_EQ(launcher.drive(), 'C') << "Q is not there";
  launcher.setDrive('A');
  EXPECT_EQ(launcher.drive(), 'A');
  // A is the drive held at this point, so a lower-case letter wrongly taken as C would show up as
  // a change.
  launcher.setDrive('c');
  EXPECT_EQ(launcher.drive(), 'A') << "drive letters are capitals";
}

// What each step shows: the buttons' and texts' states and the pictures.
struct Shown {
  // Index k stands for step k + 1 in all three arrays.
  bool buttons[3];
  bool texts[3];
  uint16_t pictures[3];
  bool operator==(const Shown&) const = default;
};

// Lets a failed EXPECT_EQ print both states in readable form instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Shown& s) {
  for (int k = 0; k < 3; ++k)
    os << "[" << (s.buttons[k] ? "on" : "off") << " " << s.pictures[k] << " text " << (s.texts[k] ? "on" : "off") << "]";
  return os;
}

// Reads the state from the live windows, not from the dialog object, so it tells what was really
// applied to the controls.
Shown shown() {
  constexpr uint16_t kFrame = SwSnapshotPackageDialog::kWindowId;
  const uint16_t buttons[3] = {20030, 20045, 20060}, texts[3] = {20035, 20050, 20065};
  // Zeroed, so a control that is not found counts as disabled with picture 0 and fails the
  // comparison with any expected row.
  Shown s{};
  for (int k = 0; k < 3; ++k) {
    for (corbel::Window* w : corbel::Application::current().windows()) {
      if (w->frame() == nullptr || w->frame()->id() != kFrame) continue;
      if (w->id() == buttons[k]) {
        s.buttons[k] = w->isEnabled();
        s.pictures[k] = static_cast<corbel::IGraphicPushButton*>(w)->graphic();
      }
      if (w->id() == texts[k]) s.texts[k] = w->isEnabled();
    }
  }
  return s;
}

TEST_F(SnapshotPackageDialogs, EachStepEnablesOnlyItsOwnButtonAndADoneStepKeepsItsSecondPicture) {
  drives("C = /tmp\n");
  SwSnapshotPackageDialog dialog(nullptr, nullptr, nullptr, false);
  EXPECT_EQ(dialog.step(), 1) << "no working file";
  // Each button has a pair of pictures, an even number and the odd one after it. At step 1 all
  // three show the even one; finishing step 1 turns 21008 into 21009.
  EXPECT_EQ(shown(), (Shown{{true, false, false}, {true, false, false}, {21008, 21010, 21012}}));
  const struct {
    int step;
    Shown want;
  } steps[] = {
      {2, {{false, true, false}, {false, true, false}, {21009, 21010, 21012}}},
      {3, {{false, false, true}, {false, false, true}, {21009, 21011, 21012}}},
      {4, {{false, false, true}, {false, false, false}, {21009, 21011, 21013}}},
  };
  for (const auto& s : steps) {
    // The second argument 1 applies the step to the controls at once, and the result 1 says that
    // the step was taken. At step 4 the third button stays enabled while its text goes off, and
    // its picture becomes 21013.
    EXPECT_EQ(dialog.advanceStep(s.step, 1), 1) << s.step;
    EXPECT_EQ(dialog.step(), s.step);
    EXPECT_EQ(shown(), s.want) << "step " << s.step;
    EXPECT_EQ(dialog.isFinished(), s.step == 4);
  }
  // Steps never go back, nor stand still.
  for (int step : {1, 3, 4}) {
    // 1 and 3 lie behind the current step and 4 is the current step itself; all three return 0.
    EXPECT_EQ(dialog.advanceStep(step, 1), 0) << step;
    EXPECT_EQ(dialog.step(), 4);
  }
  // Index 2 is the row of step 4: the refused calls changed no control either.
  EXPECT_EQ(shown(), steps[2].want);
}

TEST_F(SnapshotPackageDialogs, AWorkingFileOpensTheDialogAtStepTwoAndAStepNotAppliedShowsNothingYet) {
  drives("C = /tmp\n");
  // Must exist before the dialog is built, because the test expects step 2 right after
  // construction.
  workFile("#C");
  SwSnapshotPackageDialog dialog(nullptr, nullptr, nullptr, false);
  EXPECT_EQ(dialog.step(), 2);
  EXPECT_EQ(shown(), (Shown{{false, true, false}, {false, true, false}, {21009, 21010, 21012}}));
  // With 0 as the second argument the step is still taken and step() moves to 3, but the controls
  // keep the look of step 2.
  EXPECT_EQ(dialog.advanceStep(3, 0), 1);
  EXPECT_EQ(dialog.step(), 3);
  EXPECT_EQ(shown(), (Shown{{false, true, false}, {false, true, false}, {21009, 21010, 21012}}));
}

// The preparation's success is no end: the dialog is enabled again and
// stays open until the user or the first snapshot ends it. (A box here
// would hold the test in its modal run.)
TEST_F(SnapshotPackageDialogs, APreparationThatRanEnablesTheDriveDialogAgainWithoutABoxAndLeavesItOpen) {
  drives("C = /tmp\n");
  SwSnapshotLauncher launcher(task_.ctx());
  SwSnapshotDriveDialog dialog(nullptr, nullptr, launcher, false);
  bool enabled = false;
  // The action runs once showModally() below has brought the dialog up, so it has to be set up
  // before that call.
  swp_test::WhenShown act(dialog, SwSnapshotDriveDialog::kWindowId, [&] {
    // Disabled first, so that finding it enabled afterwards proves that firstSnapshotEnded() did
    // it.
    dialog.enable(false);
    dialog.firstSnapshotEnded(1, 1, 0);
    enabled = dialog.isEnabled();
    // Ends the modal run, which the preparation's success leaves going; its id 2 is the result
    // checked below.
    swp_test::press(SwSnapshotDriveDialog::kWindowId, 2);
  });
  EXPECT_EQ(dialog.showModally(), 2) << "ended by Cancel, not by the preparation";
  EXPECT_TRUE(enabled);
}

}  // namespace

// The snapshot launcher in-process, offscreen, in a product directory of
// its own: the list files read and written, the drives, the next step of
// each end of a run, and a run's end reaching its waiting window through
// the child programs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/corbel/tests/in_process_app.h"
#include "mora/co/tests/msg_testenv.h"
#include "platform/process.h"
#include "swprep/snapshot/swsnplnc.h"

namespace {

namespace fs = std::filesystem;
using L = SwSnapshotLauncher;

// The stream closes at the end of the statement, so the file is complete for whatever reads it
// next. Binary mode keeps the line ends as given, which the list file case with "\r\n" depends on.
void write_file(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A file that cannot be opened gives an empty string, so a missing file shows up as a failed
// comparison in the test.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces the whole file. A test that calls it again must repeat each section it still needs, as
// the platform cases below do with the drives.
void write_platform_ini(const msg_test::Install& install, const std::string& text) {
  fs::create_directories(install.dir() / ".platform");
  write_file(install.dir() / ".platform" / "platform.ini", text);
}

// The last entry itself is the cursor for the next step and an empty string ends the walk, so it
// depends on the entries of a list being distinct and not empty.
std::vector<std::string> entries(const SwSnapshotLauncher& l, int source, int list) {
  std::vector<std::string> out;
  for (std::string e = l.firstEntry(source, list); !e.empty(); e = l.nextEntry(source, list, e)) out.push_back(e);
  return out;
}

// One callback as the waiter received it. The end of "CORRADDSU" with "CPEC 7" is recorded as
// {"first", 1, 1, 7}: the update tool's run, ended with exit code 7. When isExitCode is 0,
// `number` is some other result, and 0 there stands for success.
struct Call {
  std::string what;  // "first" or "packaging"
  int isUpdateTool;
  int isExitCode;
  unsigned long number;
  bool operator==(const Call&) const = default;
};

// Lets a failed comparison print calls readably, for example first(0, 1, 3).
std::ostream& operator<<(std::ostream& os, const Call& c) {
  return os << c.what << "(" << c.isUpdateTool << ", " << c.isExitCode << ", " << c.number << ")";
}

// Both callbacks append to one vector, so a test checks which of them came, how often and in what
// order with a single comparison. The window is a member, so a waiter must live until the ends it
// waits for have arrived.
class RecordingWaiter : public SwSnapshotWaiter {
 public:
  corbel::Window* waitingWindow() override { return &frame_; }
  void firstSnapshotEnded(int u, int e, unsigned long n) override { calls.push_back({"first", u, e, n}); }
  void packagingEnded(int u, int e, unsigned long n) override { calls.push_back({"packaging", u, e, n}); }
  std::vector<Call> calls;

 private:
  corbel::Frame frame_{30, "waiting", corbel::Rect{0, 0, 10, 10}};
};

// A product directory as the current one, with a PATH of the test's own
// programs (none until `link` puts one there).
class SnapshotLauncher : public corbel_test::InProcessApp {
 protected:
  void SetUp() override {
    // Removes what an earlier process of the same id may have left. The old directory is saved
    // before the change, and from then on relative names such as "p.sbp" mean files in dir_.
    dir_ = fs::path(::testing::TempDir()) / ("swsnplnc_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "tools");
    oldDir_ = fs::current_path();
    fs::current_path(dir_);
    oldPath_ = std::getenv("PATH");
    // PATH is replaced, not extended, so a tool looked up by name is found only if the test has
    // put it into tools. That makes a missing tool a case the tests can rely on.
    setenv("PATH", (dir_ / "tools").c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", oldPath_.c_str(), 1);
    // The process leaves the directory before it is deleted, so that the next test starts from a
    // current directory that exists.
    fs::current_path(oldDir_);
    fs::remove_all(dir_);
  }
  // Throws if the name is already there, so a test has to remove a link before it can point the
  // name at another program.
  void link(const std::string& name, const std::string& to) { fs::create_symlink(to, dir_ / "tools" / name); }
  // Handles events until `waiter` has `count` calls, for at most 20 s.
  bool waitForCalls(const RecordingWaiter& waiter, size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The end of a child program reaches the waiter only while events are handled here, so the
    // test cannot just sleep. The time limit makes a lost end a failed test rather than a hang.
    while (waiter.calls.size() < count && std::chrono::steady_clock::now() < deadline) {
      app_->processEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return waiter.calls.size() >= count;
  }

  msg_test::Install install_;
  fs::path dir_;
  fs::path oldDir_;
  std::string oldPath_;
};

TEST_F(SnapshotLauncher, ListFilesAreReadByTheirHeadersWithEntriesUntrimmedAndEachOnceWhereItFirstStands) {
  struct Case {
    const char* name;
    const char* text;
    int valid;
    std::vector<std::string> monitor;
    std::vector<std::string> exclude;
  };
  // The first header to start the monitor list settles the rest: a later exclude header is skipped
  // and the "y" below it is monitored. An entry under both headers stays where it first stood, so
  // "a.txt" is only excluded. Header words count in any case and order, but the closing bracket is
  // required. A "#" makes a comment only as the first character of a line.
  const Case cases[] = {
      {"both headers", "#C\n[filestoexclude]\n*.log\n[filestomonitor]\n*.ini\n", 1, {"*.ini"}, {"*.log"}},
      {"under both", "[filestoexclude]\na.txt\n[filestomonitor]\na.txt\nb.txt\n", 1, {"b.txt"}, {"a.txt"}},
      {"second exclude header", "[filestoexclude]\nx\n[filestomonitor]\nm\n[FilesToExclude]\ny\n", 1, {"m", "y"},
       {"x"}},
      {"mixed case, blanks, word order",
       "  [FilesToExcludeInWindowsNT]  \ne1\n[ monitor TO the FILES ]\nm1\n", 1, {"m1"}, {"e1"}},
      {"no closing bracket", "[filestoexclude\ne\n[filestomonitor]\nm\n", 0, {}, {}},
      {"a blank then #", "[filestoexclude]\n #kept\n#dropped\n\n[filestomonitor]\n  m  \n", 1, {"  m  "},
       {" #kept"}},
      {"other platform's line ends", "[filestoexclude]\r\ne\r\n[filestomonitor]\r\nm\r\n", 1, {"m"}, {"e"}},
      {"case counts", "[filestoexclude]\nA\na\nA\n[filestomonitor]\n", 1, {}, {"A", "a"}},
  };
  for (const Case& c : cases) {
    write_file("p.sbp", c.text);
    EXPECT_EQ(L::isListFile("p.sbp"), c.valid) << c.name;
    SwSnapshotStringSet monitor;
    SwSnapshotStringSet exclude;
    // Put in beforehand to show both outcomes: an invalid file leaves it there, while a valid one
    // replaces the contents of the set, since no expected list contains it.
    monitor.add("kept");
    EXPECT_EQ(L::readListFile("p.sbp", monitor, exclude), c.valid) << c.name;
    if (c.valid == 0) {
      EXPECT_EQ(monitor.entries(), std::vector<std::string>{"kept"}) << c.name << ": an invalid file changes nothing";
      continue;
    }
    EXPECT_EQ(monitor.entries(), c.monitor) << c.name;
    EXPECT_EQ(exclude.entries(), c.exclude) << c.name;
  }
  EXPECT_EQ(L::isListFile("missing.sbp"), 0);
}

TEST_F(SnapshotLauncher, TheWrittenFileNamesTheDriveAndItsHeadersByThePlatform) {
  write_platform_ini(install_, "[drives]\nD = " + dir_.string() + "\n");
  // Empty lists to start from, so the written file holds nothing but the entry excluded below.
  write_file("defshtbx.sbp", "[filestoexclude]\n[filestomonitor]\n");
  struct Case {
    const char* windows;  // null: no key, the NT family
    const char* text;
  };
  // The system named in the platform file picks the ending of both headers, and outside the NT
  // family the second one is spelled "monitories". The reader must accept all of these spellings,
  // as the read-back in the loop checks.
  for (const Case& c : {Case{nullptr, "#D\n[filestoexcludeinWindowsNT]\n*.log\n[filestomonitorinWindowsNT]\n"},
                        Case{"95", "#D\n[filestoexcludeinWindows95]\n*.log\n[filestomonitoriesinWindows95]\n"},
                        Case{"3.1", "#D\n[filestoexcludeinWindows]\n*.log\n[filestomonitoriesinWindows]\n"}}) {
    write_platform_ini(install_, "[drives]\nD = " + dir_.string() + "\n" +
                                     (c.windows ? std::string("[system]\nwindows = ") + c.windows + "\n" : ""));
    L launcher(nullptr);
    // D has to be in the drive table by now: setDrive ignores a letter the machine lacks, and the
    // file would then begin with "#C".
    launcher.setDrive('D');
    launcher.excludeEntry("*.log");
    ASSERT_EQ(launcher.writeListFile("out.sbp"), 1);
    EXPECT_EQ(read_file("out.sbp"), c.text) << (c.windows ? c.windows : "NT");
    // What it wrote it reads back.
    SwSnapshotStringSet monitor;
    SwSnapshotStringSet exclude;
    ASSERT_EQ(L::readListFile("out.sbp", monitor, exclude), 1);
    EXPECT_EQ(exclude.entries(), std::vector<std::string>{"*.log"});
  }
  L launcher(nullptr);
  EXPECT_EQ(launcher.writeListFile("no/such/dir/out.sbp"), 0);
}

TEST_F(SnapshotLauncher, DrivesAreThoseTheTableMapsAndTheWorkingFileNamesTheDriveOfTheFirstSnapshot) {
  write_platform_ini(install_, "[drives]\nC = " + dir_.string() + "\nE = " + dir_.string() +
                                   "\nE type = remote\nG = " + dir_.string() + "\nG type = removable\n");
  // A and B are in the result although the table names only C, E and G. The remote and the
  // removable drive count like any other.
  EXPECT_EQ(L::availableDrives(), "ABCEG");
  L launcher(nullptr);
  EXPECT_EQ(launcher.drive(), 'C');
  launcher.setDrive('Q');
  EXPECT_EQ(launcher.drive(), 'C') << "a drive the machine lacks";
  launcher.setDrive('A');
  EXPECT_EQ(launcher.drive(), 'A');
  struct Case {
    const char* firstLine;
    char drive;
  };
  // The letter after "#" on the first line of the working file becomes the drive of a new
  // launcher, with "g" taken as G. Without a usable letter the drive stays C.
  for (const Case& c : {Case{"#E", 'E'}, Case{"#g", 'G'}, Case{"#", 'C'}, Case{"", 'C'}, Case{"#?", 'C'}}) {
    write_file(L::kWorkFile, std::string(c.firstLine) + "\n[filestoexclude]\n[filestomonitor]\n");
    EXPECT_EQ(L(nullptr).drive(), c.drive) << c.firstLine;
  }
  L::removeWorkFile();
  EXPECT_EQ(L::workFileExists(), 0);
}

TEST_F(SnapshotLauncher, TheProfileListsStartFromTheDefaultsAndAProfileOpenedOnceIsNotReadAgain) {
  // The three files hold different entries, so each list read below shows which file it came from.
  write_file(L::kDefaultListFile, "[filestoexclude]\n*.tmp\n[filestomonitor]\n*.ini\n*.dll\n");
  write_file("defshtbx.sbp", "[filestoexclude]\n*.bak\n[filestomonitor]\n*.exe\n");
  write_file("other.sbp", "[filestoexclude]\n[filestomonitor]\nother\n");
  L launcher(nullptr);
  EXPECT_EQ(entries(launcher, L::defaults, L::monitor), (std::vector<std::string>{"*.ini", "*.dll"}));
  EXPECT_EQ(entries(launcher, L::profile, L::exclude), std::vector<std::string>{"*.bak"});
  // Drops what came from defshtbx.sbp, "*.bak" and "*.exe", and takes the default lists instead.
  launcher.resetProfileLists();
  EXPECT_EQ(entries(launcher, L::profile, L::monitor), (std::vector<std::string>{"*.ini", "*.dll"}));
  // Two default monitor entries excluded at once, one of them again.
  launcher.excludeEntry("*.ini");
  launcher.excludeEntry("*.dll");
  launcher.excludeEntry("*.ini");
  EXPECT_TRUE(entries(launcher, L::profile, L::monitor).empty());
  // Excluding an entry takes it out of the monitor list and appends it here after the default
  // "*.tmp". The repeated "*.ini" is not added a second time.
  EXPECT_EQ(entries(launcher, L::profile, L::exclude), (std::vector<std::string>{"*.tmp", "*.ini", "*.dll"}));
  EXPECT_EQ(launcher.nextEntry(L::profile, L::exclude, "absent"), "");

  launcher.openProfile("other.sbp");
  EXPECT_EQ(entries(launcher, L::profile, L::monitor), std::vector<std::string>{"other"});
  // Changes the file behind the launcher's back. Opening the same name again must still give
  // "other", since the profile already open is not read anew.
  write_file("other.sbp", "[filestoexclude]\n[filestomonitor]\nchanged\n");
  launcher.openProfile("other.sbp");
  EXPECT_EQ(entries(launcher, L::profile, L::monitor), std::vector<std::string>{"other"}) << "read again";
  // A file that cannot be read still becomes the profile's name, but the lists stay those of the
  // profile before it.
  launcher.openProfile("missing.sbp");
  EXPECT_EQ(launcher.profileName(), "missing.sbp");
  EXPECT_EQ(entries(launcher, L::profile, L::monitor), std::vector<std::string>{"other"});
}

TEST_F(SnapshotLauncher, EachEndOfARunLeadsToItsNextStepByItsTagAndStatus) {
  write_file("defshtbx.sbp", "[filestoexclude]\n[filestomonitor]\n");
  struct Case {
    const char* tag;
    const char* status;
    std::vector<Call> calls;
  };
  // The tag picks the callback and the tool flag, the status picks the rest. CPEC marks an exit
  // code; CPNS, WINGXF and WINWAIT pass their number on with isExitCode 0. For an unknown word the
  // tag decides: "ODD 5" gives 0 for CORRFP, "ODD 6" gives 6 for GENSOP. A successful CORRADDSU is
  // not listed, because it starts another run instead of ending the sequence.
  const Case cases[] = {
      {"CORRFP", "CPEC 3", {{"first", 0, 1, 3}}},
      {"CORRFP", "", {{"first", 0, 0, 0}}},
      {"CORRFP", "CPNS 2", {{"first", 0, 0, 2}}},
      {"CORRFP", "WINGXF 4", {{"first", 0, 0, 4}}},
      {"CORRFP", "ODD 5", {{"first", 0, 0, 0}}},
      {"CORRADDSU", "CPEC 7", {{"first", 1, 1, 7}}},
      {"CORRADDSU", "WINWAIT 9", {{"first", 1, 0, 9}}},
      {"CORRADDSU", "ODD", {{"first", 1, 0, 1}}},  // no run 2; the dialog told of a failure
      {"GENSOP", "CPEC 2", {{"packaging", 0, 1, 2}}},
      {"GENSOP", "CPNS 2", {{"packaging", 0, 0, 2}}},
      {"GENSOP", "ODD 6", {{"packaging", 0, 0, 6}}},
      {"CORRREMSU", "", {{"packaging", 1, 0, 0}}},
      {"CORRREMSU", "CPEC 1", {{"packaging", 1, 1, 1}}},
      {"CORRREMSU", "ODD 1", {{"packaging", 1, 0, 0}}},
      {"OTHER", "CPEC 1", {}},
  };
  for (const Case& c : cases) {
    // A new launcher for each case, so the window waiting on it has number 1 again and the " 1"
    // put after the tag finds it.
    L launcher(nullptr);
    RecordingWaiter waiter;
    // Run 1 of the first waiting window: number 1 (its own end, "CPNS"
    // without the tool, is never handled: the test handles no event).
    ASSERT_EQ(launcher.startFirstSnapshot(&waiter), 1);
    launcher.processEnded(std::string(c.tag) + " 1", c.status);
    EXPECT_EQ(waiter.calls, c.calls) << c.tag << " " << c.status;
    // The sequence has ended for the window: a late end is dropped.
    if (!c.calls.empty()) launcher.processEnded("CORRFP 1", "CPEC 1");
    EXPECT_EQ(waiter.calls.size(), c.calls.size()) << c.tag << " " << c.status;
    launcher.processEnded("CORRFP 2", "CPEC 1");
    EXPECT_EQ(waiter.calls.size(), c.calls.size()) << "a number of no waiting window";
  }
}

TEST_F(SnapshotLauncher, APreparationThatRanStartsTheFirstSnapshotWhoseEndReachesTheSameWindow) {
  write_file("defshtbx.sbp", "[filestoexclude]\n*.log\n[filestomonitor]\n");
  link("snapupd", "/bin/true");  // the preparation runs; no snappre is there
  L launcher(nullptr);
  RecordingWaiter waiter;
  ASSERT_EQ(launcher.startFirstSnapshot(&waiter), 1);
  // The working file is there as soon as the start returns, before any event is handled. It takes
  // its entries from defshtbx.sbp, but its headers are written anew for the platform.
  EXPECT_EQ(read_file(L::kWorkFile), "#C\n[filestoexcludeinWindowsNT]\n*.log\n[filestomonitorinWindowsNT]\n");
  ASSERT_TRUE(waitForCalls(waiter, 1));
  EXPECT_EQ(waiter.calls, (std::vector<Call>{{"first", 0, 0, 2}})) << "run 2 could not start";
  // A preparation that fails stops there.
  fs::remove(dir_ / "tools" / "snapupd");
  link("snapupd", "/bin/false");
  // A waiter of its own, so the end of the failed preparation is not mixed with the call already
  // recorded. The exit code 1 of /bin/false arrives marked as the update tool's.
  RecordingWaiter second;
  ASSERT_EQ(launcher.startFirstSnapshot(&second), 1);
  ASSERT_TRUE(waitForCalls(second, 1));
  EXPECT_EQ(second.calls, (std::vector<Call>{{"first", 1, 1, 1}}));
}

TEST_F(SnapshotLauncher, NothingStartsWhenTheWorkingFileCannotBeWrittenOrAValueHoldsABlank) {
  // A directory under the working file's name makes opening it for writing fail. It is removed
  // before the second part, so that the blanks alone are to blame for the refusals there.
  fs::create_directory(L::kWorkFile);  // no file can be written there
  L launcher(nullptr);
  RecordingWaiter waiter;
  EXPECT_EQ(launcher.startFirstSnapshot(&waiter), 0);
  fs::remove(L::kWorkFile);
  // Each row has a blank in a different argument: the name, the level, and a tab in the version.
  for (const auto& [name, level, version] : {std::tuple{"MY PKG", "100", "1"}, std::tuple{"PKG", "1 0", "1"},
                                            std::tuple{"PKG", "100", "1\t2"}})
    EXPECT_EQ(launcher.startSecondSnapshot(&waiter, false, name, level, version), 0) << name << level << version;
  EXPECT_EQ(launcher.generatedProfile(), "");
  // Leaves time for a program started by mistake to end, so that its end would be delivered by the
  // event handling below and show up in the calls.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  app_->processEvents();
  EXPECT_TRUE(waiter.calls.empty()) << "nothing ran, nothing ended";
}

TEST_F(SnapshotLauncher, ASecondSnapshotThatRanIsFollowedByTheCleanUpAndTheWorkingFileGoes) {
  write_file("defshtbx.sbp", "[filestoexclude]\n[filestomonitor]\n");
  // The tools' stand-ins keep the arguments they were given, one a line.
  for (const char* tool : {"snappost", "snapupd"}) {
    // The output name is relative, so each script writes into the current directory, here dir_. A
    // later run of the same tool overwrites the file, which then holds the arguments of the last
    // run only.
    write_file(dir_ / "tools" / tool, std::string("#!/bin/sh\nprintf '%s\\n' \"$@\" > ") + tool + ".args\n");
    fs::permissions(dir_ / "tools" / tool, fs::perms::owner_all);
  }
  msg_test::Task task("swptest");
  L launcher(task.ctx());
  write_file(L::kWorkFile, "#C\n[filestoexclude]\n[filestomonitor]\n");
  // C is mapped to a directory that does not hold the installation, so its SWPRO directory has no
  // drive path. The start then returns -1, unlike the 0 for a value with a blank, and leaves no
  // file behind.
  write_platform_ini(install_, "[drives]\nC = " + (dir_ / "c").string() + "\n");
  RecordingWaiter waiter;
  // No drive holds the installation's profiles: the tool could not name one.
  EXPECT_EQ(launcher.startSecondSnapshot(&waiter, true, "PKG.NAME", "100", "1"), -1);
  EXPECT_EQ(launcher.generatedProfile(), "");
  EXPECT_TRUE(fs::is_empty(install_.dir() / "SWPRO")) << "the name had is given back";
  write_platform_ini(install_, "[drives]\nQ = " + install_.dir().string() + "\n");
  ASSERT_EQ(launcher.startSecondSnapshot(&waiter, true, "PKG.NAME", "100", "1"), 1);
  const std::string profile = launcher.generatedProfile();
  ASSERT_EQ(fs::path(profile).parent_path(), install_.dir() / "SWPRO");
  // Two ends are expected from one start: the snapshot itself, then the update tool's clean-up,
  // which carries the tool flag 1.
  ASSERT_TRUE(waitForCalls(waiter, 2));
  EXPECT_EQ(waiter.calls, (std::vector<Call>{{"packaging", 0, 0, 0}, {"packaging", 1, 0, 0}}));
  const uint64_t handle = app_->handleOf(waiter.waitingWindow());
  EXPECT_EQ(read_file("snappost.args"), "/INI:shtbx.tmp\n/LEVEL:100\n/VERSION:1\n/NAME:PKG.NAME\n/PROFILE:Q:\\SWPRO\\" +
                                            fs::path(profile).filename().string() +
                                            "\n/DRIVE:C\n/SHARE:YES\n/HWND:" + std::to_string(handle) + "\n");
  EXPECT_EQ(read_file("snapupd.args"), "/MOD:SBSFREM.MOD\n");
  EXPECT_EQ(L::workFileExists(), 0);
}

// The real passes over drive C mapped to a sandbox, the product directory
// C:\\QLON the current one; the update tool's runs stand in for themselves.
TEST_F(SnapshotLauncher, TheRealPassesPhotographTheDriveBeforeAndAfterAndWriteTheProfileOfWhatCame) {
  const fs::path c = dir_ / "c";
  fs::create_directories(c / "QLON");
  fs::create_directories(c / "WINDOWS");
  write_file(c / "CONFIG.SYS", "FILES=30\n");
  // The generated profiles lie in the installation, which drive Q holds.
  write_platform_ini(install_, "[drives]\nC = " + c.string() + "\nQ = " + install_.dir().string() +
                                   "\n[system]\nwindir = C:\\WINDOWS\n");
  // Moves on from the directory SetUp chose, so the working file and the list files named without
  // a path are now those in QLON on the sandbox drive.
  fs::current_path(c / "QLON");
  write_file(c / "QLON" / "SYSLEVEL.SVC", "level");
  write_file(c / "QLON" / "SHTBX.INI", "[FILESTOEXCLUDEINWINDOWSNT]\nC:\\QLON\n[FILESTOMONITORINWINDOWSNT]\nC:\\CONFIG.SYS\n");
  // QLON is excluded because the launcher writes its working file there between the two passes.
  // CONFIG.SYS is monitored although nothing changes it in this test.
  write_file(c / "QLON" / "defshtbx.sbp", "[filestoexclude]\nC:\\QLON\n[filestomonitor]\nC:\\CONFIG.SYS\n");
  // The passes log beside themselves: copies of their own.
  for (const char* pass : {"snappre", "snappost"})
    fs::copy_file(plat::program_dir() + "/../bin/" + pass, dir_ / "tools" / pass);
  link("snapupd", "/bin/true");
  msg_test::Task task("swptest");
  L launcher(task.ctx());
  RecordingWaiter drive;
  ASSERT_EQ(launcher.startFirstSnapshot(&drive), 1);
  ASSERT_TRUE(waitForCalls(drive, 1));
  ASSERT_EQ(drive.calls, (std::vector<Call>{{"first", 0, 0, 0}})) << read_file(dir_ / "tools" / "SHTBX.LOG");
  // The working file must outlast the first snapshot, as the second pass reads it; it goes only
  // after the clean-up, as the last check shows.
  EXPECT_EQ(L::workFileExists(), 1);

  // Stands in for an installation between the passes. The file did not exist at the first
  // snapshot, so its name can get into the profile only through the second.
  fs::create_directories(c / "APP");
  write_file(c / "APP" / "NEW.TXT", "installed\n");
  RecordingWaiter snapshot;
  ASSERT_EQ(launcher.startSecondSnapshot(&snapshot, false, "ACME.TEST", "100", "1"), 1);
  ASSERT_TRUE(waitForCalls(snapshot, 2)) << snapshot.calls.size() << read_file(dir_ / "tools" / "SHTBX.LOG");
  ASSERT_EQ(snapshot.calls, (std::vector<Call>{{"packaging", 0, 0, 0}, {"packaging", 1, 0, 0}}))
      << read_file(dir_ / "tools" / "SHTBX.LOG");
  const std::string profile = read_file(launcher.generatedProfile());
  // The global name is put together from the arguments of the second snapshot: the name ACME.TEST,
  // then REF, the level 100 and the version 1.
  EXPECT_NE(profile.find("GLOBAL NAME:      ACME.TEST.REF.100.1"), std::string::npos) << profile;
  EXPECT_NE(profile.find("APP\\NEW.TXT"), std::string::npos) << profile;
  EXPECT_EQ(L::workFileExists(), 0);
}

}  // namespace

// The comparison of Program Manager's desktop: each row a pair of group
// sets run through `snpcmp progman` with Program Manager's stand-in
// running, its modification file, and the update pass replaying it on the
// old groups to give the new ones; the profile as recorded; and a Program
// Manager that is absent, refuses the group list or one group's
// description.
#include <atomic>
#include <thread>

#include "platform/dde/dde.h"
#include "snapshot/cmp_progman.h"
#include "snapshot/dbcs.h"
#include "snapshot/snp_log.h"
#include "snapshot/snp_vars.h"
#include "snapshot/tests/desktop_states.h"
#include "snapshot/tests/snap_testenv.h"
#include "snapshot/tests/system_machine.h"

namespace {

namespace fs = std::filesystem;
using snap_test::Ran;

// Builds one AddItem command. The two fields left empty are the icon's file and index, and -1,-1
// leaves the position to Program Manager. In the recorded profile below this comes back as the
// program's own path for the icon, index 0 and position 8,8. Command, name and directory go
// between quotes as they are, so none of them may hold a quote.
std::string item(const std::string& command, const std::string& name, const std::string& dir = "C:\\ACME") {
  return "[AddItem(\"" + command + "\",\"" + name + "\",,,-1,-1,\"" + dir + "\")]";
}

// Neither constant ends its line: the rows add "\n" after a group's last item. A row can therefore
// put a further item behind kTools and still have it belong to Acme Tools.
const std::string kMain = "[CreateGroup(\"Main\")]" + item("C:\\WINDOWS\\NOTEPAD.EXE", "Notepad", "C:\\WINDOWS");
const std::string kTools = "[CreateGroup(\"Acme Tools\")]" + item("C:\\ACME\\EDIT.EXE", "Editor") +
                           item("C:\\ACME\\VIEW.EXE", "Viewer");

class ProgmanCompare : public snap_test::Machine {
 protected:
  // Runs snpcmp over the two group sets (one command string a line) into
  // C:\PKG\SNAPUPD.MOD: its exit code.
  int compare(const std::string& old_groups, const std::string& new_groups) {
    // The group files are handed over by host path, while the modification file is named by its C:
    // path; at("PKG/SNAPUPD.MOD") is the same file seen from the host.
    snap_system::put(old_file(), old_groups);
    snap_system::put(new_file(), new_groups);
    fs::create_directories(at("PKG"));
    // The last run's modification file and log go first, so that what mod() and log() read
    // afterwards comes from this run. Removing a file that isn't there is no error, which the
    // first row relies on.
    fs::remove(at("PKG/SNAPUPD.MOD"));
    fs::remove(work() / "SHTBX.LOG");
    return run_program("snpcmp", {"progman", old_file().string(), new_file().string(), "C:\\PKG\\SNAPUPD.MOD"});
  }
  // A file that was not written reads as "", the same as an empty one; the exit code is what tells
  // a failed run from one that had nothing to say.
  std::string mod() const { return fs::exists(at("PKG/SNAPUPD.MOD")) ? get("PKG/SNAPUPD.MOD") : std::string(); }
  std::vector<std::string> log() const { return snap_test::log_lines(snap_test::read_file(work() / "SHTBX.LOG")); }
  fs::path old_file() const { return fs::path(install_->dir()) / "old.pm"; }
  fs::path new_file() const { return fs::path(install_->dir()) / "new.pm"; }
};

TEST_F(ProgmanCompare, EachChangeGivesItsGroupStatementsAndTheUpdatePassReplaysThem) {
  progman_test::Running pm;
  ASSERT_TRUE(pm.ready());
  const struct {
    const char* what;
    // In `mod`, paths on C: begin with $(BOOT) and a comma inside a field becomes $(COMMA), as a
    // bare one would split the statement: "RUN.EXE a,b" is written "RUN.EXE a$(COMMA)b". A new
    // group's CreateGroup comes before its items, and a removed group's DeleteGroup after them.
    // Names must match whole: "Acme" is new although "Acme Tools" is recorded, and "Ed" is new
    // beside "Edit" and "Editor".
    std::string old_groups, new_groups, mod;
  } rows[] = {
      {"a new group of three items, its name inside that of a recorded and changed one", kMain + "\n" + kTools + "\n",
       kMain + "\n" + kTools + item("C:\\ACME\\READ.EXE", "Reader") + "\n[CreateGroup(\"Acme\")]" +
           item("C:\\ACME\\A.EXE", "Alpha") + item("C:\\ACME\\B.EXE", "Beta") + item("C:\\ACME\\C.EXE", "Gamma") +
           "\n",
       "[PROGMAN.INI]\nAddGroupItem(Acme Tools,$(BOOT)\\ACME\\READ.EXE,Reader,$(BOOT)\\ACME)\n"
       "CreateGroup(Acme)\nAddGroupItem(Acme,$(BOOT)\\ACME\\A.EXE,Alpha,$(BOOT)\\ACME)\n"
       "AddGroupItem(Acme,$(BOOT)\\ACME\\B.EXE,Beta,$(BOOT)\\ACME)\n"
       "AddGroupItem(Acme,$(BOOT)\\ACME\\C.EXE,Gamma,$(BOOT)\\ACME)\n"},
      {"a removed group goes with its items", kMain + "\n" + kTools + "\n", kMain + "\n",
       "[PROGMAN.INI]\nDelGroupItem(Acme Tools,Editor)\nDelGroupItem(Acme Tools,Viewer)\nDeleteGroup(Acme Tools)\n"},
      {"an item removed and one added in a recorded group", kMain + "\n" + kTools + "\n",
       kMain + "\n[CreateGroup(\"Acme Tools\")]" + item("C:\\ACME\\EDIT.EXE", "Editor") +
           item("C:\\ACME\\READ.EXE", "Reader") + "\n",
       "[PROGMAN.INI]\nDelGroupItem(Acme Tools,Viewer)\n"
       "AddGroupItem(Acme Tools,$(BOOT)\\ACME\\READ.EXE,Reader,$(BOOT)\\ACME)\n"},
      {"a new item whose name starts the names of recorded ones",
       "[CreateGroup(\"Acme Tools\")]" + item("C:\\ACME\\EDIT.EXE", "Editor") + item("C:\\ACME\\E.EXE", "Edit") + "\n",
       "[CreateGroup(\"Acme Tools\")]" + item("C:\\ACME\\EDIT.EXE", "Editor") + item("C:\\ACME\\E.EXE", "Edit") +
           item("C:\\ACME\\D.EXE", "Ed") + "\n",
       "[PROGMAN.INI]\nAddGroupItem(Acme Tools,$(BOOT)\\ACME\\D.EXE,Ed,$(BOOT)\\ACME)\n"},
      {"a command line with a comma", kMain + "\n",
       kMain + "\n[CreateGroup(\"Run\")]" + item("C:\\ACME\\RUN.EXE a,b", "Runner") + "\n",
       "[PROGMAN.INI]\nCreateGroup(Run)\nAddGroupItem(Run,$(BOOT)\\ACME\\RUN.EXE a$(COMMA)b,Runner,$(BOOT)\\ACME)\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // A failed comparison ends the test here, because the replay below would have no valid
    // modification file to work on.
    ASSERT_EQ(compare(row.old_groups, row.new_groups), 0) << snap_test::joined(log());
    EXPECT_EQ(mod(), row.mod);
    // The new groups are laid only to read off the wanted result, which is kept as a string. The
    // old ones must be laid after that, so that the update pass starts from them. Positions are
    // left out of both readings, as the statements carry none.
    ASSERT_TRUE(desktop_states::lay_groups(new_file()));
    const std::string want = desktop_states::groups_without_positions();
    ASSERT_TRUE(desktop_states::lay_groups(old_file()));
    const Ran r = snapupd({"/MOD:C:\\PKG\\SNAPUPD.MOD", "/DRIVE:C:\\PKG"});
    EXPECT_EQ(r.code, 0) << snap_test::joined(r.log);
    EXPECT_EQ(desktop_states::groups_without_positions(), want);
  }
}

TEST_F(ProgmanCompare, WhatNeedsNoStatementGivesAnEmptyModificationFile) {
  progman_test::Running pm;
  ASSERT_TRUE(pm.ready());
  const struct {
    const char* what;
    // There is no column for the modification file, since the same empty text is expected
    // throughout, and no replay, since there is nothing to replay. The second row moves Notepad
    // from -1,-1 to 300,200; the third adds " /A" to its command line.
    std::string old_groups, new_groups;
  } rows[] = {
      {"an unchanged group as the only group", kMain + "\n", kMain + "\n"},
      {"an item whose only change is its position", kMain + "\n",
       "[CreateGroup(\"Main\")][AddItem(\"C:\\WINDOWS\\NOTEPAD.EXE\",\"Notepad\",,,300,200,\"C:\\WINDOWS\")]\n"},
      {"an item whose command line changed is marked and yields nothing", kMain + "\n" + kTools + "\n",
       "[CreateGroup(\"Main\")]" + item("C:\\WINDOWS\\NOTEPAD.EXE /A", "Notepad", "C:\\WINDOWS") + "\n" + kTools + "\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_EQ(compare(row.old_groups, row.new_groups), 0) << snap_test::joined(log());
    EXPECT_EQ(mod(), "") << "not even the section line";
  }
}

// The record mode and the comparison called in the test's process.
class ProgmanProfile : public snap_test::Machine {
 protected:
  // Sets up in this process what the recording and the comparison need when called directly: lead
  // bytes, log and variables. The machine comes first, because work() and at() give paths inside
  // it.
  void SetUp() override {
    Machine::SetUp();
    dbcs_init_lead_bytes();
    snp_log_open({(work() / "SHTBX.LOG").string()});
    snp_build_vars({std::nullopt, std::nullopt, "C:"});
    fs::create_directories(at("PKG"));
  }
  // Undoes SetUp in reverse: the log is closed and the variables are emptied before the machine
  // that holds the log file goes.
  void TearDown() override {
    snp_log_close();
    snp_set_vars({});
    Machine::TearDown();
  }
  std::vector<std::string> log() const { return snap_test::log_lines(snap_test::read_file(work() / "SHTBX.LOG")); }
  // Reads the log afresh at each call and matches whole lines, so a trailing blank in the expected
  // text counts.
  bool logged(const std::string& line) const {
    const std::vector<std::string> lines = log();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
};

TEST_F(ProgmanProfile, TheRecordedProfileHoldsEachGroupAndItemAsTheirFieldsStand) {
  progman_test::Running pm;
  ASSERT_TRUE(pm.ready());
  ASSERT_EQ(progman_test::execute(kMain), 0);
  ASSERT_EQ(snp_record_progman("C:\\WORK\\DKTPHOTO.1ST"), 0);
  // An item's section name joins the item's name to its group's section name, Notepad and
  // GROUP_Main giving ITEM_NotepadGROUP_Main, which keeps items of one name in two groups apart.
  EXPECT_EQ(get("WORK/DKTPHOTO.1ST"),
            "[GROUP_Main]\nGROUPFILEPATH=C:\\WINDOWS\\MAIN.GRP\nITEMSINTOGROUP=1\nGROUPFLAG=1\nITEMS=Notepad\n\n"
            "[ITEM_NotepadGROUP_Main]\nCOMMANDLINE=\"C:\\WINDOWS\\NOTEPAD.EXE\"\nDEFAULTDIR=C:\\WINDOWS\n"
            "ICONPATH=C:\\WINDOWS\\NOTEPAD.EXE\nXPOSINTOGROUP=8\nYPOSINTOGROUP=8\nICONINDEX=0\nSHORTCUTKEY=0\n"
            "MINIMIZEDFLAG=0\n\n[DESKTOP]\nGROUPS=Main\n");
  EXPECT_TRUE(logged("(I) Snapshoting pre-installation of the desktop ..."));
}

// A Program Manager of the test's own: lists "Main" and "Acme Tools" and
// describes only those that `describes` names.
class Scripted : public plat::dde::Handler {
 public:
  // Commands are refused, so nothing sent to this server can alter the groups that request()
  // reports.
  bool execute(std::string_view) override { return false; }
  std::optional<std::string> request(std::string_view item, uint16_t) override {
    // The item PROGMAN asks for the list of groups, one name a line; returning nullopt refuses it.
    if (item == "PROGMAN") {
      if (!list_) return std::nullopt;
      return std::string("Main\r\nAcme Tools\r\n");
    }
    // The first line gives the group's name, file, item count and flag, the second its one item.
    // The values equal those recorded for Main after kMain, so a comparison finds this group
    // unchanged.
    if (item == "Main")
      return std::string("\"Main\",C:\\WINDOWS\\MAIN.GRP,1,1\r\n"
                         "\"Notepad\",\"C:\\WINDOWS\\NOTEPAD.EXE\",C:\\WINDOWS,C:\\WINDOWS\\NOTEPAD.EXE,8,8,0,0,0\r\n");
    // "Acme Tools" ends here: it is on the list, yet asking for its description fails.
    return std::nullopt;
  }
  // Atomic because the test's thread sets it while the serving thread reads it.
  std::atomic<bool> list_{true};
};

TEST_F(ProgmanProfile, AGroupListOrADescriptionThatCannotBeHadDeletesNothing) {
  {
    progman_test::Running pm;
    ASSERT_TRUE(pm.ready());
    ASSERT_EQ(progman_test::execute(kMain), 0);
    ASSERT_EQ(progman_test::execute(kTools), 0);
    ASSERT_EQ(snp_record_progman("C:\\WORK\\DKTPHOTO.1ST"), 0);
  }
  // Kept to show that a comparison that fails leaves the profile as it was; one that succeeds
  // rewrites it, as the empty profile further down shows.
  const std::string recorded = get("WORK/DKTPHOTO.1ST");
  EXPECT_EQ(snp_compare_progman("C:\\WORK\\DKTPHOTO.1ST", "C:\\PKG\\OUT.MOD"), 402) << "Program Manager absent";
  EXPECT_FALSE(fs::exists(at("PKG/OUT.MOD")));
  EXPECT_EQ(get("WORK/DKTPHOTO.1ST"), recorded);
  EXPECT_EQ(snp_record_progman("C:\\WORK\\NOPM.1ST"), 0) << "the record mode goes on without Program Manager";
  EXPECT_FALSE(fs::exists(at("WORK/NOPM.1ST")));
  EXPECT_TRUE(logged("SendShellCommand(GETGROUP) failed!"));

  Scripted scripted;
  plat::dde::Server server;
  // Listening must succeed before the thread starts, so a failure here returns with no thread
  // running.
  ASSERT_EQ(server.listen("PROGMAN", "PROGMAN"), 0);
  std::atomic<bool> stop{false};
  std::thread serving([&] {
    while (!stop) server.serve_once(scripted, 50);
  });
  scripted.list_ = false;
  // 401 is a Program Manager that answers but refuses the list, 402 above one that is absent.
  EXPECT_EQ(snp_compare_progman("C:\\WORK\\DKTPHOTO.1ST", "C:\\PKG\\OUT.MOD"), 401) << "the group list refused";
  EXPECT_FALSE(fs::exists(at("PKG/OUT.MOD")));

  scripted.list_ = true;
  // The profile still holds Editor and Viewer of Acme Tools. Were the missing description read as
  // an empty group, both would come out as DelGroupItem; instead the group is logged and passed
  // over, and the result is 0.
  EXPECT_EQ(snp_compare_progman("C:\\WORK\\DKTPHOTO.1ST", "C:\\PKG\\OUT.MOD"), 0);
  EXPECT_FALSE(fs::exists(at("PKG/OUT.MOD"))) << "no DelGroupItem for the items of a group that was not described";
  EXPECT_TRUE(logged("failure in checking Items from Group Acme Tools "));
  EXPECT_EQ(get("WORK/DKTPHOTO.1ST"), "") << "both groups count as unchanged";

  // The comparison has left this file empty; it is removed so that the search below sees only what
  // the new recording wrote.
  fs::remove(at("WORK/DKTPHOTO.1ST"));
  ASSERT_EQ(snp_record_progman("C:\\WORK\\DKTPHOTO.1ST"), 0);
  EXPECT_TRUE(logged("failure in getting Items from Group Acme Tools "));
  EXPECT_EQ(get("WORK/DKTPHOTO.1ST").find("Acme Tools"), std::string::npos) << "a group not described is not recorded";
  // `stop` must be set before the join, as the thread's loop ends only when it sees it.
  stop = true;
  serving.join();
}

}  // namespace

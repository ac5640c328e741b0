// The desktop comparison over the shell's folders: each row a pair of
// desktop states run through `snpcmp desktop`, its modification file, and
// the update pass replaying it on the old state to give the new one byte
// for byte; the items that cannot be read and the photos that break.
#include <sys/stat.h>

#include "snapshot/cmp_shell.h"
#include "snapshot/dbcs.h"
#include "snapshot/snp_log.h"
#include "snapshot/snp_vars.h"
#include "snapshot/tests/desktop_states.h"
#include "snapshot/tests/snap_testenv.h"
#include "snapshot/tests/system_machine.h"

namespace {

namespace fs = std::filesystem;
using snap_test::Ran;

// A state: each entry's path below the state (a tree per special folder)
// and its bytes; a path ending in '/' is a directory.
using State = std::vector<std::pair<std::string, std::string>>;

// The working directory is fixed at C:\ACME, which is why the CreateLink statements below carry
// $(BOOT)\ACME as their fourth field even where the target lies in C:\ACME2. Description and icon
// stay empty unless given.
std::string lnk(const std::string& name, const std::string& target, const std::string& description = "",
                const std::string& icon = "") {
  return plat::shell::link_text({target, "", "C:\\ACME", description, icon, 0, 0, 10}, name);
}

const char* const kUserMenu = "[folders]\nDESKTOP=C:\\WINDOWS\\Desktop\nSTARTMNU=C:\\WINDOWS\\Start Menu\n";
// Has no section line of its own, so it works only when appended to kUserMenu, where it joins
// [folders].
const char* const kCommonMenu = "COMSTARTMNU=C:\\ALL\\Start Menu\n";

// The Start Menu's Editor has a description and an icon, the desktop's has neither, so statements
// with filled and with empty fields can both be had from this base.
const State kBase = {
    {"DESKTOP/Editor.lnk", lnk("Editor", "C:\\ACME\\EDIT.EXE")},
    {"STARTMNU/Programs/", ""},
    {"STARTMNU/Programs/Acme/", ""},
    {"STARTMNU/Programs/Acme/Editor.lnk", lnk("Editor", "C:\\ACME\\EDIT.EXE", "Edits files", "C:\\ACME\\A.ICO")},
};

// Works on a copy, so kBase stays as it is. An entry whose path is already there gets the new
// bytes in its old place; others are appended. For kBase, a new Acme/Editor.lnk leaves four
// entries, while Programs/Tools/ makes five. Paths are compared with case, so "ACME/" would stand
// beside "Acme/" and not replace it.
State with(State s, const State& more) {
  for (const auto& e : more) {
    bool replaced = false;
    for (auto& have : s)
      if (have.first == e.first) have.second = e.second, replaced = true;
    if (!replaced) s.push_back(e);
  }
  return s;
}
// The prefix is plain text and does not stop at a path separator: "STARTMNU/Programs/Acme" takes
// the folder's own entry and the shortcut in it, and would take a sibling such as "Acme2/" too.
State without(State s, const std::string& prefix) {
  std::erase_if(s, [&](const auto& e) { return e.first.rfind(prefix, 0) == 0; });
  return s;
}

class ShellCompare : public snap_test::Machine {
 protected:
  // Clears the directory first, so nothing from an earlier row remains. Paths must not be empty,
  // as their last character decides between folder and file.
  void lay_state(const fs::path& dir, const State& s) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const auto& [path, bytes] : s) {
      if (path.back() == '/') fs::create_directories(dir / path);
      else snap_system::put(dir / path, bytes);
    }
  }
  // Runs snpcmp over the two states into C:\PKG\SNAPUPD.MOD: its exit code.
  int compare(const State& old_state, const State& new_state) {
    // Both states are laid again for each call, and the old modification file and log are removed,
    // so a row's result doesn't depend on the row before it.
    lay_state(old_dir(), old_state);
    lay_state(new_dir(), new_state);
    fs::create_directories(at("PKG"));
    fs::remove(at("PKG/SNAPUPD.MOD"));
    fs::remove(work() / "SHTBX.LOG");
    return run_program("snpcmp", {"desktop", old_dir().string(), new_dir().string(), "C:\\PKG\\SNAPUPD.MOD"});
  }
  std::string mod() const { return fs::exists(at("PKG/SNAPUPD.MOD")) ? get("PKG/SNAPUPD.MOD") : std::string(); }
  std::vector<std::string> log() const { return snap_test::log_lines(snap_test::read_file(work() / "SHTBX.LOG")); }
  fs::path old_dir() const { return fs::path(install_->dir()) / "old"; }
  fs::path new_dir() const { return fs::path(install_->dir()) / "new"; }

  // The update pass replays the modification file on the old state: every
  // special folder then holds what the new state holds.
  void expect_round_trip() {
    // Needs compare() to have run just before: it uses the old and new states that call laid and
    // the modification file it wrote.
    desktop_states::lay_desktop(old_dir());
    const Ran r = snapupd({"/MOD:C:\\PKG\\SNAPUPD.MOD", "/DRIVE:C:\\PKG"});
    EXPECT_EQ(r.code, 0) << snap_test::joined(r.log);
    for (const char* folder : desktop_states::kFolders) {
      const std::optional<std::string> host = plat::shell::special_folder_path(folder);
      // A special folder for which the platform gives no path has no live counterpart and is
      // skipped, such as COMSTARTMNU under kUserMenu alone.
      if (!host) continue;
      const fs::path want = new_dir() / folder;
      // A folder the new state doesn't have counts as empty. After the desktop's only shortcut is
      // deleted the new state has no DESKTOP at all, and the live desktop must then hold nothing.
      EXPECT_EQ(snap_system::tree(*host), fs::exists(want) ? snap_system::tree(want) : std::string()) << folder;
    }
  }
};

TEST_F(ShellCompare, EachChangeGivesItsStatementsAndTheUpdatePassReplaysThem) {
  // Only the target differs from kBase, ACME to ACME2. The statement still carries description,
  // working directory and icon, since CreateLink writes the whole shortcut anew.
  const State moved = with(kBase, {{"STARTMNU/Programs/Acme/Editor.lnk",
                                    lnk("Editor", "C:\\ACME2\\EDIT.EXE", "Edits files", "C:\\ACME\\A.ICO")}});
  // Serves as the old state of its row, with kBase as the new one, so the folder Old and its two
  // shortcuts are what disappears.
  const State deleted_folder = with(kBase, {{"STARTMNU/Programs/Old/", ""},
                                            {"STARTMNU/Programs/Old/One.lnk", lnk("One", "C:\\OLD\\ONE.EXE")},
                                            {"STARTMNU/Programs/Old/Two.lnk", lnk("Two", "C:\\OLD\\TWO.EXE")}});
  // Used on both sides of the last row, so that Programs already exists there and only the
  // shortcut is new; otherwise a CreateFolder would be expected as well.
  const State common = with(kBase, {{"COMSTARTMNU/Programs/", ""}});
  const struct {
    const char* what;
    std::string platform;
    State old_state, new_state;
    // What is created is named through its folder's variable, as in $(STARTMNU)\Programs\Tools,
    // and what is removed by its full path. [Desktop] comes before [Start Menu], a folder before
    // the shortcuts in it, and the common Start Menu's statements also stand under [Start Menu].
    std::string mod;
  } rows[] = {
      {"a moved shortcut target gives CreateLink and no RemoveLink", kUserMenu, kBase, moved,
       "[Start Menu]\nCreateLink($(STARTMNU)\\Programs\\Acme\\Editor.lnk,$(BOOT)\\ACME2\\EDIT.EXE,Edits files,"
       "$(BOOT)\\ACME,,$(BOOT)\\ACME\\A.ICO,0,0)\n"},
      {"a new empty folder gives one CreateFolder", kUserMenu, kBase, with(kBase, {{"STARTMNU/Programs/Tools/", ""}}),
       "[Start Menu]\nCreateFolder($(STARTMNU)\\Programs\\Tools,Tools,,0)\n"},
      {"a deleted folder with two shortcuts gives RemoveFolder and two RemoveLink in photo order", kUserMenu,
       deleted_folder, kBase,
       "[Start Menu]\nRemoveFolder(C:\\WINDOWS\\Start Menu\\Programs\\Old)\n"
       "RemoveLink(C:\\WINDOWS\\Start Menu\\Programs\\Old\\One.lnk)\n"
       "RemoveLink(C:\\WINDOWS\\Start Menu\\Programs\\Old\\Two.lnk)\n"},
      {"a desktop folder and its shortcut, then a Start Menu shortcut: both sections", kUserMenu, kBase,
       with(kBase, {{"DESKTOP/Tools/", ""},
                    {"DESKTOP/Tools/Run.lnk", lnk("Run", "C:\\ACME\\RUN.EXE")},
                    {"STARTMNU/Programs/Run.lnk", lnk("Run", "C:\\ACME\\RUN.EXE")}}),
       "[Desktop]\nCreateFolder($(DESKTOP)\\Tools,Tools,,0)\n"
       "CreateLink($(DESKTOP)\\Tools\\Run.lnk,$(BOOT)\\ACME\\RUN.EXE,,$(BOOT)\\ACME,,,0,0)\n"
       "[Start Menu]\nCreateLink($(STARTMNU)\\Programs\\Run.lnk,$(BOOT)\\ACME\\RUN.EXE,,$(BOOT)\\ACME,,,0,0)\n"},
      {"a deleted desktop shortcut", kUserMenu, kBase, without(kBase, "DESKTOP/"),
       "[Desktop]\nRemoveLink(C:\\WINDOWS\\Desktop\\Editor.lnk)\n"},
      {"a description with a comma keeps it", kUserMenu, kBase,
       with(kBase, {{"STARTMNU/Programs/View.lnk", lnk("View", "C:\\ACME\\VIEW.EXE", "View, print")}}),
       "[Start Menu]\nCreateLink($(STARTMNU)\\Programs\\View.lnk,$(BOOT)\\ACME\\VIEW.EXE,View$(COMMA) print,"
       "$(BOOT)\\ACME,,,0,0)\n"},
      {"the common Start Menu is walked when it is a path variable", kUserMenu + std::string(kCommonMenu), common,
       with(common, {{"COMSTARTMNU/Programs/All.lnk", lnk("All", "C:\\ACME\\ALL.EXE")}}),
       "[Start Menu]\nCreateLink($(COMSTARTMNU)\\Programs\\All.lnk,$(BOOT)\\ACME\\ALL.EXE,,$(BOOT)\\ACME,,,0,0)\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Must be in place before the comparison, since it decides which special folders are path
    // variables and so which are walked.
    platform_ini(row.platform);
    ASSERT_EQ(compare(row.old_state, row.new_state), 0) << snap_test::joined(log());
    EXPECT_EQ(mod(), row.mod);
    expect_round_trip();
  }
}

TEST_F(ShellCompare, WhatNeedsNoStatementGivesAnEmptyModificationFile) {
  // Written out in full because with() tells "Acme" from "ACME" and would leave both folders in
  // the state.
  const State renamed = {
      {"DESKTOP/Editor.lnk", lnk("Editor", "C:\\ACME\\EDIT.EXE")},
      {"STARTMNU/Programs/", ""},
      {"STARTMNU/Programs/ACME/", ""},
      {"STARTMNU/Programs/ACME/Editor.lnk", lnk("Editor", "C:\\ACME\\EDIT.EXE", "Edits files", "C:\\ACME\\A.ICO")},
  };
  const State common_grown = with(kBase, {{"COMSTARTMNU/Programs/All.lnk", lnk("All", "C:\\ACME\\ALL.EXE")}});
  const struct {
    const char* what;
    // The old state is kBase for every row. A changed icon alone gives nothing here, whereas a
    // changed target gives a CreateLink in the table above.
    State new_state;
  } rows[] = {
      {"nothing changed", kBase},
      {"a shortcut that only changed its icon",
       with(kBase, {{"STARTMNU/Programs/Acme/Editor.lnk",
                     lnk("Editor", "C:\\ACME\\EDIT.EXE", "Edits files", "C:\\OTHER\\B.ICO")}})},
      {"a folder renamed only in case, its shortcut with it", renamed},
      {"a plain file on the desktop and in the Start Menu",
       with(kBase, {{"DESKTOP/readme.txt", "text"}, {"STARTMNU/Programs/notes.txt", "text"}})},
      {"the common Start Menu is no path variable: it is not walked", common_grown},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    platform_ini(kUserMenu);
    fs::create_directories(at("ALL/Start Menu/Programs"));
    // The common Start Menu holds a shortcut on the live machine too, so the last row shows that
    // neither the live folder nor the state's COMSTARTMNU tree is looked at while kUserMenu is the
    // whole platform file.
    snap_system::put(at("ALL/Start Menu/Programs/All.lnk"), lnk("All", "C:\\ACME\\ALL.EXE"));
    ASSERT_EQ(compare(kBase, row.new_state), 0) << snap_test::joined(log());
    EXPECT_EQ(mod(), "");
  }
}

TEST_F(ShellCompare, AnItemThatIsThereButCannotBeReadIsNeverRemoved) {
  platform_ini(kUserMenu);
  // Both paths exist in kBase, so with() swaps only their bytes: the files keep their names but no
  // longer parse as shortcuts.
  const State unreadable = with(kBase, {{"STARTMNU/Programs/Acme/Editor.lnk", "no shortcut"},
                                        {"DESKTOP/Editor.lnk", "no shortcut either"}});
  ASSERT_EQ(compare(kBase, unreadable), 0) << snap_test::joined(log());
  EXPECT_EQ(mod(), "") << "no RemoveLink for a shortcut that is still there";
  const std::vector<std::string> lines = log();
  // The two warnings name their shortcut differently, one by bare name and one by full path, and
  // each is looked for as a complete line.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "(W) Unable to get information for shortcut 'Editor'; skipping it"),
            lines.end())
      << snap_test::joined(lines);
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "(W) Unable to get information for shortcut 'C:\\WINDOWS\\Start Menu\\Programs\\Acme\\Editor.lnk'; "
                      "skipping it"),
            lines.end());

  // A folder that became a symbolic link is passed over by the walk; it
  // and what it holds are still there, so nothing of it is removed.
  lay_state(old_dir(), kBase);
  // The link's target lies outside both states, so its shortcut can be reached only through the
  // link.
  lay_state(at("ELSEWHERE"), {{"Editor.lnk", lnk("Editor", "C:\\ACME\\EDIT.EXE", "Edits files")}});
  State linked = without(kBase, "STARTMNU/Programs/Acme");
  // Laid by hand, as compare() would lay the new state again and a State has no entry for a
  // symbolic link. The link must come after lay_state(), which clears the directory, and needs the
  // Programs folder that `linked` still has.
  lay_state(new_dir(), linked);
  fs::create_directory_symlink(at("ELSEWHERE"), new_dir() / "STARTMNU/Programs/Acme");
  fs::remove(at("PKG/SNAPUPD.MOD"));
  ASSERT_EQ(run_program("snpcmp", {"desktop", old_dir().string(), new_dir().string(), "C:\\PKG\\SNAPUPD.MOD"}), 0);
  EXPECT_EQ(mod(), "");

  // Gone for real: the same folder removed is written.
  ASSERT_EQ(compare(kBase, linked), 0);
  EXPECT_EQ(mod(), "[Start Menu]\nRemoveFolder(C:\\WINDOWS\\Start Menu\\Programs\\Acme)\n"
                   "RemoveLink(C:\\WINDOWS\\Start Menu\\Programs\\Acme\\Editor.lnk)\n");
}

// The comparison called in the test's process over a photo that breaks.
class ShellPhoto : public snap_test::Machine {
 protected:
  void SetUp() override {
    Machine::SetUp();
    platform_ini(kUserMenu);
    dbcs_init_lead_bytes();
    snp_log_open({(work() / "SHTBX.LOG").string()});
    snp_build_vars({std::nullopt, std::nullopt, "C:"});
    // Lays the desktop from a directory that this fixture doesn't create, so the two shortcuts put
    // next, with their folder Programs, are what the photo holds.
    desktop_states::lay_desktop(fs::path(install_->dir()) / "none");
    snap_system::put(at("WINDOWS/Start Menu/Programs/A.lnk"), lnk("A", "C:\\A.EXE"));
    snap_system::put(at("WINDOWS/Start Menu/Programs/B.lnk"), lnk("B", "C:\\B.EXE"));
    // If recording fails, the fatal assertion keeps the test's body from running on a missing
    // photo.
    ASSERT_EQ(snp_record_shell("C:\\WORK\\DKTPHOTO.1ST"), 0);
  }
  void TearDown() override {
    snp_log_close();
    snp_set_vars({});
    Machine::TearDown();
  }
};

TEST_F(ShellPhoto, APhotoThatIsCutOrBreaksItsLayoutStopsTheComparison) {
  const std::string photo = get("WORK/DKTPHOTO.1ST");
  // Three headers of 16 bytes, one folder record of 1308 and two shortcut records of 1572 make
  // 4500 bytes. The offsets used below hold only for this layout, so another size ends the test.
  ASSERT_EQ(photo.size(), 3 * 16 + 1308 + 2 * 1572) << "the folder Programs and two shortcuts";
  std::string bad_length = photo;
  // Byte 12 is the low byte of the length in the first header, which is the folder's: 1308 is
  // 0x051C, and 0x1D in place of 0x1C makes it 1309.
  bad_length[12] = 0x1D;  // 1309: no folder's length
  const struct {
    const char* what;
    // The first cut leaves 4490 bytes, ten short of the last shortcut's end. The second keeps 16 +
    // 1308 + 8 = 1332, the folder's whole record and half of the next header.
    std::string bytes;
    int rc;
  } rows[] = {
      {"whole", photo, 0},
      {"cut inside its last record", photo.substr(0, photo.size() - 10), 28},
      {"cut inside a header", photo.substr(0, 16 + 1308 + 8), 28},
      {"a length that is not its type's", bad_length, 28},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Each row's bytes are written anew to a copy, so whatever a comparison does to its photo
    // can't reach the next row.
    snap_system::put(at("WORK/COPY.1ST"), row.bytes);
    fs::remove(at("PKG/OUT.MOD"));
    fs::create_directories(at("PKG"));
    EXPECT_EQ(snp_compare_shell("C:\\WORK\\COPY.1ST", "C:\\PKG\\OUT.MOD"), row.rc);
  }
  // A photo that cannot be opened gives 24, apart from the 28 for one that opens but breaks off or
  // has a wrong length.
  EXPECT_EQ(snp_compare_shell("C:\\WORK\\NONE.1ST", "C:\\PKG\\OUT.MOD"), 24);
  const std::vector<std::string> lines = snap_test::log_lines(snap_test::read_file(work() / "SHTBX.LOG"));
  EXPECT_NE(std::find(lines.begin(), lines.end(), "(E) Error detected reading from the file 'C:\\WORK\\COPY.1ST'"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "(E) Error attempting to open the file 'C:\\WORK\\NONE.1ST'"),
            lines.end());
}

}  // namespace

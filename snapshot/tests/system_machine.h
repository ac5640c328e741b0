// One modification file of every profile, group, shell and file statement
// over a small machine, and what the machine holds after it: the update
// pass's own test runs it directly, the road's test through a change file
// installed on the server's own agent. Program Manager's stand-in must run
// in the machine's installation; drive C: is `c`, drive D: is `d`.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "mora/co/tests/co_testenv.h"
#include "outside/kvxprogman/progman_groups.h"
#include "outside/kvxprogman/tests/progman_run.h"
#include "platform/shell/shell.h"

namespace snap_system {

namespace fs = std::filesystem;

// Every entry below `dir` with its bytes (links as "-> target"), sorted;
// an entry whose relative path `skip` names is left out, with what it holds.
inline std::string tree(const fs::path& dir, const std::function<bool(const std::string&)>& skip = {}) {
  std::vector<std::string> lines;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = it->path().lexically_relative(dir).string();
    if (skip && skip(rel)) {
      if (it->is_directory() && !it->is_symlink()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_symlink()) lines.push_back(rel + " -> " + fs::read_symlink(it->path()).string());
    else if (it->is_directory()) lines.push_back(rel + "/");
    else lines.push_back(rel + ": " + co_test::read_file(it->path()));
  }
  std::sort(lines.begin(), lines.end());
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

inline void put(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  co_test::write_file(file, text);
}

// platform.ini of the machine.
inline std::string platform_ini(const fs::path& c, const fs::path& d) {
  return "[drives]\nC=" + c.string() + "\nD=" + d.string() + "\n[system]\nwindir=C:\\WINDOWS\n";
}

inline void lay_machine(const fs::path& c) {
  put(c / "WINDOWS/WIN.INI", "[windows]\nload=A BC B\nspooler=yes\n");
  put(c / "WINDOWS/SYSTEM.INI",
      "[boot]\nshell=progman.exe\n[386Enh]\ndevice=*vpicd\ndevice=*VDD\n[386Enh]\ndevice=second.386\n");
  put(c / "WINDOWS/PROGMAN.INI", "[Settings]\nWindow=0 0 640 480 1\n");
  put(c / "WINDOWS/Start Menu/Programs/Old/One.lnk", "x");
  put(c / "WINDOWS/Start Menu/Programs/Old/Two.lnk", "y");
  put(c / "OLD/NOTES.TXT", "notes\n");
  put(c / "OLDTREE/A.TXT", "a");
  put(c / "OLDTREE/SUB/DEEP/B.TXT", "b");
  put(c / "KEEP/SECRET.TXT", "kept");
  fs::create_directory_symlink(c / "KEEP", c / "OLDTREE/SUB/OUTSIDE");
  put(c / "SRC/TOP.TXT", "top");
  put(c / "SRC/SUB/A.TXT", "sub a");
  fs::create_directory_symlink(c / "KEEP", c / "SRC/LINK");
  put(c / "SRC2/SUB/A.TXT", "second a");
}

inline const std::string kMod =
    "[WIN.INI]\n"
    "AddUniqueKeyPrf(windows,device)\nHP LaserJet,HPPCL,LPT1:\n"
    "DelUniqueKeyPrf(windows,spooler)\n"
    "AddTokenPrf(windows,load)\nACME.EXE\n"
    "AddTokenPrf(windows,load)\nbc\n"
    "DelTokenPrf(windows,load)\nB\n"
    "[SYSTEM.INI]\n"
    "AddMultipleKeyPrf(386Enh,device)\nACME.386\n"
    "DelMultipleKeyPrf(386Enh,device)\n*vpicd\n"
    "AddMultipleKeyPrf(386Enh,device)\n*vdd\n"
    "[PROGMAN.INI]\n"
    "CreateGroup(Acme)\n"
    "AddGroupItem(Acme,C:\\ACME\\EDIT.EXE,Acme Editor,C:\\ACME)\n"
    "AddGroupItem(Acme,C:\\ACME\\VIEW.EXE /R,Viewer,C:\\ACME)\n"
    "AddGroupItem(Acme,C:\\ACME\\README.TXT,Read Me,C:\\ACME)\n"
    "DelGroupItem(Acme,Viewer)\n"
    "[Start Menu]\n"
    "CreateFolder($(WINDIR)\\Start Menu\\Programs\\Acme Tools,Acme Tools,,0)\n"
    "CreateLink(C:\\WINDOWS\\Start Menu\\Programs\\Acme\\Acme Editor.lnk,C:\\ACME\\EDIT.EXE,Edits files,C:\\ACME,"
    "/R,C:\\ACME\\EDIT.EXE,1,1601)\n"
    "RemoveLink(C:\\WINDOWS\\Start Menu\\Programs\\Gone.lnk)\n"
    "RemoveFolder(C:\\WINDOWS\\Start Menu\\Programs\\Old)\n"
    "[C:\\OLD\\NOTES.TXT]\nDeleteFile()\n"
    "[C:\\OLDTREE]\nDeleteTree()\n"
    "[C:\\SRC\\*.*]\nXCopy(D:\\TARGET\\)\n"
    "[C:\\SRC2\\*.*]\nXCopy(D:\\TARGET)\n";

// The machine after kMod, Program Manager's description of "Acme" included.
inline void expect_machine(const fs::path& c, const fs::path& d) {
  EXPECT_EQ(co_test::read_file(c / "WINDOWS/WIN.INI"),
            "[windows]\nload=A BC ACME.EXE\nspooler=\ndevice=HP LaserJet,HPPCL,LPT1:\n");
  EXPECT_EQ(co_test::read_file(c / "WINDOWS/SYSTEM.INI"),
            "[boot]\nshell=progman.exe\n[386Enh]\ndevice=ACME.386\ndevice=*VDD\n[386Enh]\ndevice=second.386\n");
  EXPECT_EQ(co_test::read_file(c / "WINDOWS/PROGMAN.INI"),
            "[Settings]\nWindow=0 0 640 480 1\n[Groups]\nGroup1=C:\\WINDOWS\\ACME.GRP\n");
  progman::Group acme{"Acme", "", 0, {}};
  acme.items.push_back({"Acme Editor", "C:\\ACME\\EDIT.EXE", "C:\\ACME", "C:\\ACME\\EDIT.EXE", 8, 8, 0, 0, 0});
  acme.items.push_back({"Read Me", "C:\\ACME\\README.TXT", "C:\\ACME", "C:\\ACME\\README.TXT", 158, 8, 0, 0, 0});
  EXPECT_EQ(co_test::read_file(c / "WINDOWS/ACME.GRP"), progman::group_file_bytes(acme).value());
  EXPECT_EQ(progman_test::request("Acme"),
            "\"Acme\",C:\\WINDOWS\\ACME.GRP,2,1\r\n"
            "\"Acme Editor\",\"C:\\ACME\\EDIT.EXE\",C:\\ACME,C:\\ACME\\EDIT.EXE,8,8,0,0,0\r\n"
            "\"Read Me\",\"C:\\ACME\\README.TXT\",C:\\ACME,C:\\ACME\\README.TXT,158,8,0,0,0\r\n");
  const plat::shell::ShellLink link{"C:\\ACME\\EDIT.EXE", "/R", "C:\\ACME", "Edits files", "C:\\ACME\\EDIT.EXE",
                                    1, 1601, 10};
  EXPECT_EQ(tree(c / "WINDOWS/Start Menu"), "Programs/\nPrograms/Acme Tools/\nPrograms/Acme/\n"
                                            "Programs/Acme/Acme Editor.lnk: " +
                                                plat::shell::link_text(link, "Acme Editor") + "\n");
  EXPECT_FALSE(fs::exists(c / "OLD/NOTES.TXT"));
  EXPECT_TRUE(fs::exists(c / "OLD"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(c / "OLDTREE")));
  EXPECT_EQ(tree(c / "KEEP"), "SECRET.TXT: kept\n") << "the link inside the deleted tree was not followed";
  EXPECT_EQ(tree(d), "SUB/\nSUB/TARGET.TXT: second a\nTARGET/\nTARGET/LINK -> " + (c / "KEEP").string() +
                         "\nTARGET/SUB/\nTARGET/SUB/A.TXT: sub a\nTARGET/TOP.TXT: top\n")
      << "a link in the copied tree is copied as a link";
}

}  // namespace snap_system

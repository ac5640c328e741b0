// The shell: shortcut files written and read back exactly, texts that are
// no shortcut, the special folders and the desktop's kind from
// platform.ini.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/shell/shell.h"
#include "platform/test_install.h"

namespace {

namespace fs = std::filesystem;
using plat::shell::ShellLink;

// Exercises the shortcut format at two levels: through real files with save_link and load_link,
// and purely in memory with link_text and link_from_text. Tests that touch the disk or
// platform.ini first create a TestInstall and build their paths under its directory. This helper
// creates missing parent directories and writes in binary, so the bytes on disk are the ones
// given.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

TEST(ShellLinkFile, TheFileHoldsEveryFieldAsADesktopEntry) {
  plat::TestInstall install;
  // The stem before ".lnk" is what must appear as Name in the text, since ShellLink has no name of
  // its own.
  const std::string path = install.dir() + "/Acme Editor.lnk";
  const ShellLink link{"C:\\ACME\\EDIT.EXE", "/R notes.txt", "C:\\ACME", "Edits files", "C:\\ACME\\EDIT.ICO",
                       2, 0x0641, 10};
  ASSERT_EQ(plat::shell::save_link(path, link), 0);
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // One backslash of the target is four in the file's Exec line, two from quoting and two from the
  // value escape, while Path and Icon pass through the value escape alone and show two. The hot
  // key 0x0641 is written in decimal as 1601.
  EXPECT_EQ(text,
            "[Desktop Entry]\nType=Application\nName=Acme Editor\n"
            "Exec=\"C:\\\\\\\\ACME\\\\\\\\EDIT.EXE\" /R notes.txt\nPath=C:\\\\ACME\nComment=Edits files\n"
            "Icon=C:\\\\ACME\\\\EDIT.ICO\nX-Icon-Index=2\nX-Hot-Key=1601\nX-Show-Command=10\n");
  ShellLink back;
  ASSERT_EQ(plat::shell::load_link(path, back), 0);
  EXPECT_EQ(back.target, link.target);
  EXPECT_EQ(back.arguments, link.arguments);
  EXPECT_EQ(back.hot_key, link.hot_key);
  EXPECT_EQ(back.show_command, 10);
}

TEST(ShellLinkFile, TargetsAndArgumentsOfAnyCharacterComeBackExactly) {
  // The rows cover a target with a blank, reserved characters in arguments, double and trailing
  // blanks, a description with a leading blank or control characters, and an empty target.
  const struct {
    const char* target;
    const char* arguments;
    const char* description;
  } cases[] = {
      {"C:\\Program Files\\A.EXE", "", ""},
      {"A.EXE", "\"C:\\x y\" $HOME `z`", " leading blank"},
      {"A.EXE", "two  blanks and a trailing ", "line\nbreak\tand tab"},
      {"", "only arguments", "back\\slash"},
  };
  for (const auto& c : cases) {
    const ShellLink link{c.target, c.arguments, "D:\\W", c.description, "", 0, 0, 1};
    const std::optional<ShellLink> back = plat::shell::link_from_text(plat::shell::link_text(link, "n"));
    // An assertion, because the lines below dereference the optional.
    ASSERT_TRUE(back) << c.target;
    EXPECT_EQ(back->target, c.target);
    EXPECT_EQ(back->arguments, c.arguments);
    EXPECT_EQ(back->description, c.description);
    EXPECT_EQ(back->work_dir, "D:\\W");
  }
}

TEST(ShellLinkFile, ATextThatIsNoShortcutIsRefused) {
  plat::TestInstall install;
  // In order: no text, the wrong group, the wrong type, a missing Exec and an unclosed quote.
  const char* texts[] = {
      "",
      "[Other]\nType=Application\nExec=a\n",
      "[Desktop Entry]\nType=Link\nExec=a\n",
      "[Desktop Entry]\nType=Application\n",
      "[Desktop Entry]\nType=Application\nExec=\"not closed\n",
  };
  for (const char* t : texts) EXPECT_FALSE(plat::shell::link_from_text(t)) << t;
  write(fs::path(install.dir()) / "plain.lnk", "just text\n");
  ShellLink l;
  // A file that exists but does not parse must be told apart from one that is absent, hence two
  // different errors.
  EXPECT_EQ(plat::shell::load_link(install.dir() + "/plain.lnk", l), EINVAL);
  EXPECT_EQ(plat::shell::load_link(install.dir() + "/none.lnk", l), ENOENT);
  // Carriage returns must not end up in values: "b\r" would fail the arguments check. The comment
  // line and the unknown key have to be skipped.
  const std::optional<ShellLink> crlf =
      plat::shell::link_from_text("[Desktop Entry]\r\nType=Application\r\nExec=a b\r\n# note\r\nX-Other=1\r\n");
  ASSERT_TRUE(crlf);
  EXPECT_EQ(crlf->arguments, "b");
  EXPECT_EQ(crlf->show_command, 1) << "a missing show command is the normal one";
}

TEST(ShellMachine, FoldersAndTheDesktopsKindComeFromPlatformIni) {
  plat::TestInstall install;
  const fs::path ini = fs::path(install.dir()) / ".platform" / "platform.ini";
  const std::string drives = "[drives]\nC=" + install.dir() + "/c\n";
  const struct {
    const char* windows;
    bool program_manager;
  } kinds[] = {{"NT 3.51", true}, {"3.1", true}, {"NT", false}, {"95", false}};
  for (const auto& k : kinds) {
    // The file is rewritten on each pass within one process, so the version must follow the
    // current content and not the first one read.
    write(ini, drives + "[system]\nwindows=" + k.windows + "\n[folders]\nSTARTMNU=C:\\WINDOWS\\Start Menu\n");
    EXPECT_EQ(plat::shell::desktop_is_program_manager(), k.program_manager) << k.windows;
  }
  // Uses the file left by the last pass; the [folders] section is the same in all of them.
  EXPECT_EQ(plat::shell::special_folder_name("STARTMNU"), "C:\\WINDOWS\\Start Menu");
  EXPECT_EQ(plat::shell::special_folder_path("STARTMNU"), install.dir() + "/c/WINDOWS/Start Menu");
  // DESKTOP is not listed in the file, so there is no name to map to a path.
  EXPECT_EQ(plat::shell::special_folder_path("DESKTOP"), std::nullopt);
}

}  // namespace

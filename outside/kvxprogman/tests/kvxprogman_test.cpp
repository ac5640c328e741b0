// Program Manager's stand-in as a real process: commands kept as group
// files and PROGMAN.INI, the descriptions it answers, what survives its
// restart, commands that fail, and the group file layout read back.
#include <filesystem>

#include "mora/co/tests/co_testenv.h"
#include "outside/kvxprogman/progman_groups.h"
#include "outside/kvxprogman/tests/progman_run.h"
#include "platform/test_install.h"

namespace {

namespace fs = std::filesystem;
using co_test::read_file;
using co_test::write_file;
using progman_test::execute;
using progman_test::request;

class Progman : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(install_.dir()) / "c";
    fs::create_directories(root_ / "WINDOWS");
    fs::create_directories(fs::path(install_.dir()) / ".platform");
    // Drive C is root_, so a group file that the answers call C:\WINDOWS\ACME.GRP is found on disk
    // as WINDOWS/ACME.GRP below it.
    write_file(fs::path(install_.dir()) / ".platform" / "platform.ini",
               "[drives]\nC=" + root_.string() + "\n[system]\nwindir=C:\\WINDOWS\n");
    // There is no [Groups] section yet, so the first save has to append one and leave the
    // [Settings] lines alone.
    write_file(root_ / "WINDOWS" / "PROGMAN.INI", "[Settings]\nWindow=0 0 640 480 1\n");
  }
  std::string ini() const { return read_file(root_ / "WINDOWS" / "PROGMAN.INI"); }
  plat::TestInstall install_;
  fs::path root_;
};

TEST_F(Progman, CommandsBecomeGroupFilesAndTheDescriptionListsTheItems) {
  progman_test::Running pm;
  ASSERT_TRUE(pm.ready());
  // The empty arguments leave icon and icon index at their defaults, and -1,-1 asks for a place on
  // the grid.
  ASSERT_EQ(execute("[CreateGroup(\"Acme\")][AddItem(C:\\ACME\\EDIT.EXE,\"Acme Editor\",,,-1,-1,C:\\ACME)]"), 0);
  // CreateGroup on the existing Acme only selects it. View is its second item, so its place is x =
  // 8 + 75 = 83, y = 8.
  ASSERT_EQ(execute("[CreateGroup(\"Acme\")][AddItem(C:\\ACME\\VIEW.EXE /R,View,,,-1,-1,C:\\ACME)]"), 0);
  ASSERT_EQ(execute("[CreateGroup(Tools)]"), 0);
  EXPECT_EQ(ini(), "[Settings]\nWindow=0 0 640 480 1\n[Groups]\nGroup1=C:\\WINDOWS\\ACME.GRP\n"
                   "Group2=C:\\WINDOWS\\TOOLS.GRP\n");
  EXPECT_EQ(request("PROGMAN"), "Acme\r\nTools\r\n");
  // Asked in lower case, answered with the stored spelling.
  EXPECT_EQ(request("acme"),
            "\"Acme\",C:\\WINDOWS\\ACME.GRP,2,1\r\n"
            "\"Acme Editor\",\"C:\\ACME\\EDIT.EXE\",C:\\ACME,C:\\ACME\\EDIT.EXE,8,8,0,0,0\r\n"
            "\"View\",\"C:\\ACME\\VIEW.EXE /R\",C:\\ACME,C:\\ACME\\VIEW.EXE,83,8,0,0,0\r\n");
  const std::string bytes = read_file(root_ / "WINDOWS" / "ACME.GRP");
  ASSERT_GE(bytes.size(), 40u);
  const size_t name_at = uint8_t(bytes[36]) | uint8_t(bytes[37]) << 8;
  EXPECT_EQ(std::string(bytes.c_str() + name_at), "Acme") << "the name through the field at byte 36";
  uint16_t sum = 0;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) sum = uint16_t(sum + (uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8));
  EXPECT_EQ(sum, 0) << "the checksum";

  // Tools is the current group since its creation, so Acme has to be selected before its item can
  // be deleted.
  ASSERT_EQ(execute("[ShowGroup(Acme,1)][DeleteItem(View)]"), 0);
  ASSERT_EQ(execute("[DeleteGroup(\"Tools\")]"), 0);
  EXPECT_FALSE(fs::exists(root_ / "WINDOWS" / "TOOLS.GRP"));
  EXPECT_EQ(ini(), "[Settings]\nWindow=0 0 640 480 1\n[Groups]\nGroup1=C:\\WINDOWS\\ACME.GRP\n");

  EXPECT_EQ(pm.stop(), 0) << "ended by its id, it ends cleanly";
  // A new process knows only what the files hold.
  progman_test::Running again;
  ASSERT_TRUE(again.ready());
  EXPECT_EQ(request("Acme"), "\"Acme\",C:\\WINDOWS\\ACME.GRP,1,1\r\n"
                             "\"Acme Editor\",\"C:\\ACME\\EDIT.EXE\",C:\\ACME,C:\\ACME\\EDIT.EXE,8,8,0,0,0\r\n")
      << "the groups come back from their files";
}

TEST_F(Progman, ACommandThatFailsIsRefusedAndWhatCameBeforeItStays) {
  progman_test::Running pm;
  ASSERT_TRUE(pm.ready());
  // The order matters: the first row needs a process without a current group, so it stands before
  // the row that creates A.
  const struct {
    const char* commands;
  } refused[] = {
      {"[AddItem(X.EXE)]"},                        // no current group
      {"[CreateGroup(A)][DeleteItem(Nothing)]"},  // no such item
      {"[DeleteGroup(Nobody)]"},
      {"[ShowGroup(Nobody,1)]"},
      {"[Reboot()]"},
      {"CreateGroup(A)"},                          // not bracketed
      {"[CreateGroup(\"A)]"},                      // quote not closed
  };
  for (const auto& r : refused) EXPECT_EQ(execute(r.commands), plat::dde::kDdeNotProcessed) << r.commands;
  EXPECT_EQ(request("PROGMAN"), "A\r\n") << "the group created before the failing command stays";
  // The helper gives a failed request as its error code in angle brackets.
  EXPECT_EQ(request("Nobody"), "<" + std::to_string(plat::dde::kDdeNotProcessed) + ">");
  ASSERT_EQ(execute("[CreateGroup(A\"B)]"), 0) << "a quote inside a name is part of it";
  EXPECT_EQ(request("PROGMAN"), "A\r\nA\"B\r\n");
}

TEST_F(Progman, AGroupTooLargeForItsFileTakesNoMoreItems) {
  progman_test::Running pm;
  ASSERT_TRUE(pm.ready());
  ASSERT_EQ(execute("[CreateGroup(Big)]"), 0);
  // The 207 characters are stored twice, as command and as default icon. With the terminators, the
  // name, the record and its offset an item takes about 443 bytes, so the 32768 are used up after
  // some 73 items, well before 200.
  const std::string long_command = "C:\\" + std::string(200, 'X') + ".EXE";
  int added = 0;
  while (added < 200 && execute("[AddItem(" + long_command + ",Item" + std::to_string(added) + ")]") == 0) ++added;
  EXPECT_GT(added, 10);
  EXPECT_LT(added, 200);
  // The refused item must not have reached the file.
  EXPECT_LE(fs::file_size(root_ / "WINDOWS" / "BIG.GRP"), progman::kGroupFileMax);
}

TEST(ProgmanFile, BytesThatBreakTheLayoutAreNotTakenForAGroup) {
  progman::Group g;
  g.name = "Acme";
  g.items.push_back({"Editor", "EDIT.EXE", "C:\\ACME", "EDIT.EXE", 8, 8, 2, 0x0741, 1});
  const std::optional<std::string> bytes = progman::group_file_bytes(g);
  ASSERT_TRUE(bytes);
  const std::optional<progman::Group> back = progman::group_from_bytes(*bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->items.at(0).hot_key, 0x0741);
  EXPECT_EQ(back->items.at(0).directory, "C:\\ACME");
  std::string cut = *bytes, name_far = *bytes, item_far = *bytes;
  // The stored size no longer matches the length.
  cut.resize(cut.size() - 2);
  // Little-endian 0x7FFF, far past the end of this small file; the item offset below becomes
  // 0x7FF0 in the same way.
  name_far[36] = '\xff';
  name_far[37] = '\x7f';
  item_far[40] = '\xf0';
  item_far[41] = '\x7f';
  for (const std::string* bad : {&cut, &name_far, &item_far}) EXPECT_FALSE(progman::group_from_bytes(*bad));
}

// The code has to be the one for a conversation that was not established, as distinct from a
// command that was refused.
TEST(ProgmanAbsent, WithoutTheProgramEveryConversationFailsAtOnce) {
  plat::TestInstall install;
  EXPECT_EQ(execute("[CreateGroup(A)]"), plat::dde::kDdeNoConvEstablished);
  EXPECT_EQ(request("PROGMAN"), "<" + std::to_string(plat::dde::kDdeNoConvEstablished) + ">");
}

}  // namespace

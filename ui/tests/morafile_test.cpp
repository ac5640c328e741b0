// File names of the dialogs: what a new name hands out, the length limits,
// the separators a local name may not have, directories and existing files,
// and a refused name keeping the earlier one from being handed out.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "mora/co/tests/co_testenv.h"
#include "ui/common/morafile.h"
#include "ui/tests/ui_gui.h"

namespace {

namespace fs = std::filesystem;
using ui_test::gui;

// One name goes to both filename classes, and each number column is the message ChangeFileName
// must answer, 0 meaning accepted. The rows with backslashes pass the server class and fail the
// local one, so the two answers are kept apart.
struct Case {
  const char* what;
  std::string name;
  uint32_t server, local;
  int exists;  // the local name's answer when it passed
};

TEST(FileNames, EachKindChecksWhatItsNameMayBe) {
  gui();
  // The process id keeps test processes running at the same time out of each other's directory.
  // The checks in the loop are EXPECTs, so a failed one still reaches the remove_all at the end.
  const fs::path dir = fs::temp_directory_path() / ("kvx-morafile-" + std::to_string(getpid()));
  fs::create_directories(dir / "sub");
  co_test::write_file(dir / "there.txt", "x");
  const std::string base = dir.string() + "/";
  // The last row fills up to exactly 300 characters whatever the temporary directory is called: a
  // base of 30 gets 270 letters. The subtraction is unsigned, so the base must not be longer than
  // 300.
  const std::vector<Case> cases{
      {"a new file", base + "new.txt", 0, 0, 0},
      {"an existing file", base + "there.txt", 0, 0, 1},
      {"a directory", base + "sub", 0, IDS_NAME_IS_DIRECTORY, 0},
      {"two backslashes", base + "a\\\\b", 0, IDS_NULL_DIRECTORY, 0},
      {"a final backslash", base + "a\\", 0, IDS_NAME_IS_DIRECTORY, 0},
      {"too long qualified", base + std::string(300 - base.size(), 'n'), 3566, 3566, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ServerFilename server;
    LocalFilename local;
    char buffer[FILENAME_CHARS * 2] = {};
    c.name.copy(buffer, sizeof buffer - 1);
    EXPECT_EQ(server.ChangeFileName(buffer), c.server);
    // ChangeFileName takes a writable buffer, so the local object gets its own fresh copy of the
    // name. std::string::copy writes no terminator; the zeros from the initialiser end the text.
    c.name.copy(buffer, sizeof buffer - 1);
    EXPECT_EQ(local.ChangeFileName(buffer), c.local);
    if (c.local == 0) {
      EXPECT_EQ(local.FileExists(), c.exists);
    }
  }
  fs::remove_all(dir);
}

TEST(FileNames, ANewOrRefusedNameHandsOutNothingAndTheBasicLimitsHold) {
  gui();
  Filename f;
  char out[FILENAME_CHARS] = "untouched";
  EXPECT_EQ(f.GetFileName(out), IDS_NULL_DIRECTORY);
  EXPECT_STREQ(out, "untouched");
  char name[FILENAME_CHARS] = "/tmp/kept.txt";
  ASSERT_EQ(f.ChangeFileName(name), 0u);
  EXPECT_EQ(f.GetFileName(out), 0u);
  EXPECT_STREQ(out, "/tmp/kept.txt");
  std::string longest(255, 'x');
  EXPECT_EQ(f.CheckFileName(longest.data()), 0u);
  std::string over(256, 'x');
  EXPECT_EQ(f.CheckFileName(over.data()), IDS_NAME_TOO_LONG);
  char blank[FILENAME_CHARS] = "";
  EXPECT_EQ(f.CheckFileName(blank), IDS_NO_FILE_NAME);
  // Refused: the stored name is no longer handed out.
  char too_long[600] = "/";
  // The initialiser zeroes the rest of the array, so the slash and the 400 letters end as a string
  // of 401 characters.
  std::string(400, 'y').copy(too_long + 1, 400);
  EXPECT_EQ(f.ChangeFileName(too_long), 3566u);
  // out still holds /tmp/kept.txt from the accepted name. Without this reset, a refused call that
  // wrote the old name again would look the same as one that wrote nothing.
  std::strcpy(out, "untouched");
  EXPECT_EQ(f.GetFileName(out), 3566u);
  EXPECT_STREQ(out, "untouched");
}


TEST(GlobalNames, TheNameTakesItsTypeTokenAndTheGivenPartsWithinSixtyFourCharacters) {
  const std::string sixty(60, 'B'), sixtyOne(61, 'B'), sixtyFour(64, 'B');
  struct Case {
    short type;
    std::string base;
    const char *p1, *p2, *p3;
    std::string built;  // "" : too long
  } cases[] = {
      {2, sixty, nullptr, nullptr, nullptr, sixty + ".REF"},
      {2, sixtyOne, nullptr, nullptr, nullptr, ""},
      {3, "PKG", "A", nullptr, nullptr, "PKG.UPD.A"},
      {4, "PKG", "", "X", nullptr, "PKG.FIX.X"},
      {1, "A.B", "C", "", "D", "A.B.C.D"},
      {1, sixtyFour, nullptr, nullptr, nullptr, sixtyFour},
      {1, sixtyFour, "C", nullptr, nullptr, ""},  // a part that would pass 64 ends it
      {1, std::string(62, 'B'), "C", nullptr, nullptr, std::string(62, 'B') + ".C"},
  };
  // Type 2 adds four characters, so 60 letters with .REF just reach 64 and 61 letters give the
  // empty string. Type 1 adds no token, and a null or empty part is skipped without leaving a
  // second dot: A.B with C, an empty part and D gives A.B.C.D.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.built);
    EXPECT_EQ(gfn_compose(c.type, c.base.c_str(), c.p1, c.p2, c.p3), c.built);
  }
  gui();
  cat_entry_key key{};
  EXPECT_EQ(gfn_build_glob(&key, 1, 2, sixtyOne.c_str(), nullptr, nullptr, nullptr), GI_RC_GFN_TOO_LONG);
}

}  // namespace

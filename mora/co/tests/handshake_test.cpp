// The hand-shake files of the tests (tests/support/handshake.h): a process
// that waits for such a file and then reads it sees the whole text or no
// file, never a part, however the writer's and the reader's steps
// interleave; and the writer leaves no temporary file behind.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "mora/co/tests/msg_testenv.h"

namespace {

namespace fs = std::filesystem;

TEST(HandOver, AReaderSeesTheWholeTextOrNoFile) {
  plat::TestInstall inst;
  const fs::path mark = fs::path(inst.dir()) / "mark";
  const std::string text(1 << 20, 'x');  // far more than one write of a stream
  constexpr int kRounds = 40;
  const pid_t writer = msg_test::start_child([&] {
    for (int i = 0; i < kRounds; ++i) {
      fs::remove(mark);
      if (!msg_test::hand_over_file(mark, text)) return 1;
    }
    return 0;
  });
  int whole = 0, partial = 0, status = 0;
  while (::waitpid(writer, &status, WNOHANG) == 0) {
    std::ifstream in(mark, std::ios::binary);
    if (!in) continue;  // not there (yet, or again)
    const std::string seen((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    (seen == text ? whole : partial)++;
  }
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(partial, 0) << "a reader saw a part of the text (" << whole << " whole)";
  EXPECT_EQ(msg_test::read_file(mark), text);
  for (const auto& e : fs::directory_iterator(inst.dir()))
    EXPECT_EQ(e.path().filename().string().find(".part."), std::string::npos) << e.path();
}

TEST(HandOver, WaitingEndsWhenTheFileComesOrTheTimeIsUp) {
  plat::TestInstall inst;
  const fs::path mark = fs::path(inst.dir()) / "ready";
  EXPECT_FALSE(msg_test::wait_file(mark, 1));
  const pid_t writer = msg_test::start_child([&] { return msg_test::hand_over_file(mark, "42") ? 0 : 1; });
  EXPECT_TRUE(msg_test::wait_file(mark, 20));
  EXPECT_EQ(msg_test::read_file(mark), "42");
  EXPECT_EQ(msg_test::wait_child(writer), 0);
}

TEST(HandOver, AFileThatCannotBeWrittenIsReportedAndLeavesNothing) {
  plat::TestInstall inst;
  const fs::path missing = fs::path(inst.dir()) / "no" / "such" / "dir" / "mark";
  EXPECT_FALSE(msg_test::hand_over_file(missing, "x"));
  EXPECT_FALSE(fs::exists(fs::path(inst.dir()) / "no"));
}

}  // namespace

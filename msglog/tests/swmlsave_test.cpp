// Saving the message log in the test process over a scripted 'QM' peer:
// the bytes of the file for the column choices, what an earlier file, an
// empty log, a failed request or write and a name that cannot be created
// leave, the request lock between two threads on one connection, and a
// save killed at each write, flush and rename.
#include "guiutil/tests/sw_fixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <functional>
#include <random>
#include <thread>

#include "msglog/swmlsave.h"
#include "msglog/tests/ml_answers.h"
#include "platform/fault.h"
#include "platform/test_scale.h"
#include "tests/support/fuzz_corpus.h"

namespace {

using ml_test::Answer;
using ml_test::log_line;
namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

class MsgLogSave : public sw_test::SwConnection {
 protected:
  void SetUp() override {
    SwConnection::SetUp();
    sw_task_context = conn_->taskWS();
    dir_ = fs::path(install_.dir()) / "saves";
    fs::create_directories(dir_);
  }
  void TearDown() override {
    plat::fault_disarm();
    SwConnection::TearDown();
    sw_task_context = nullptr;
  }
  void script(std::vector<Answer> answers) { ml_test::script_qm(*peer_, std::move(answers), offsets_); }
  MLSaveResult save(const fs::path& name, const MLColumns& columns = {}) {
    return ml_save_log(name.string(), filter_, columns, *conn_, nullptr, stop_);
  }
  // Nothing but `name` itself in the folder of the saves.
  std::vector<std::string> folder() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
  uint8_t filter_[RB_QM_FILTER_LEN] = {};
  std::vector<uint32_t> offsets_;
  std::atomic<int> stop_{0};
};

const std::string kOne = log_line("KVXCO001I", "first line");
const std::string kTwo = log_line("KVXCO002E", "@RQ17.3: second line");
const std::string kHeadOne = "2026/12/31 10:11:12 TARGET-ONE                KVXCO001I: ";
const std::string kHeadTwo = "2026/12/31 10:11:12 TARGET-ONE                KVXCO002E: ";

TEST_F(MsgLogSave, TheFileHoldsTheChosenColumnsAndTheTextOfEachLineInOrder) {
  struct Case {
    const char* what;
    MLColumns columns;
    std::string bytes;
  };
  const Case cases[] = {
      {"all four columns: 57 fixed characters", {0, 1, 1, 1, 1}, kHeadOne + "first line\n" + kHeadTwo + "second line\n"},
      {"no column: the text and the line end", {0, 0, 0, 0, 0}, "first line\nsecond line\n"},
      {"the correlator kept", {1, 0, 0, 0, 0}, "first line\n@RQ17.3: second line\n"},
      {"time and message number", {0, 0, 1, 0, 1}, "10:11:12 KVXCO001I: first line\n10:11:12 KVXCO002E: second line\n"},
  };
  ASSERT_EQ(kHeadOne.size(), 57u);
  for (const Case& c : cases) {
    offsets_.clear();
    script({{0x3007, {kOne}, 70}, {0x3006, {kTwo}, 90}});
    const MLSaveResult r = save(dir_ / "log.txt", c.columns);
    EXPECT_TRUE(r.complete()) << c.what;
    EXPECT_EQ(read_file(dir_ / "log.txt"), c.bytes) << c.what;
    EXPECT_EQ(offsets_, (std::vector<uint32_t>{0, 70})) << c.what << ": each request goes on from the last";
  }
}

TEST_F(MsgLogSave, AnEarlierLongerFileKeepsOnlyTheNewLinesAndItsPermissions) {
  write_file(dir_ / "log.txt", std::string(5000, 'x'));
  fs::permissions(dir_ / "log.txt", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  script({{0x3006, {kOne}, 10}});
  EXPECT_TRUE(save(dir_ / "log.txt", {0, 0, 0, 0, 0}).complete());
  EXPECT_EQ(read_file(dir_ / "log.txt"), "first line\n");
  EXPECT_EQ(fs::status(dir_ / "log.txt").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(folder(), std::vector<std::string>{"log.txt"});
}

TEST_F(MsgLogSave, AnEmptyLogWritesAnEmptyFileAndCountsAsComplete) {
  write_file(dir_ / "log.txt", "old\n");
  script({{0x3006, {}, 0}});
  EXPECT_TRUE(save(dir_ / "log.txt").complete());
  EXPECT_EQ(read_file(dir_ / "log.txt"), "");
}

TEST_F(MsgLogSave, AFailedRequestOrWriteKeepsTheLinesWrittenAndIsNotComplete) {
  // The log switched under the query: the lines before it stay.
  script({{0, {kOne}, 10}, {0x3090, {}, 0}});
  MLSaveResult r = save(dir_ / "switched.txt", {0, 0, 0, 0, 0});
  EXPECT_FALSE(r.complete());
  EXPECT_EQ(r.rc, 0x3090);
  EXPECT_EQ(read_file(dir_ / "switched.txt"), "first line\n");
  // A full disk at the second answer: the later requests still run to the
  // end of the log, nothing more is written.
  offsets_.clear();
  script({{0, {kOne}, 10}, {0, {kTwo}, 20}, {0x3006, {kOne}, 30}});
  plat::fault_arm({.mode = plat::FaultMode::fail, .at = 2, .layers = plat::kFaultFiles, .ops = plat::kFaultWrite,
                   .err = ENOSPC});
  r = save(dir_ / "full.txt", {0, 0, 0, 0, 0});
  plat::fault_disarm();
  EXPECT_FALSE(r.complete());
  EXPECT_EQ(r.file_error, ENOSPC);
  EXPECT_EQ(r.rc, 0x3006);
  EXPECT_EQ(offsets_, (std::vector<uint32_t>{0, 10, 20}));
  EXPECT_EQ(read_file(dir_ / "full.txt"), "first line\n");
  EXPECT_EQ(folder(), (std::vector<std::string>{"full.txt", "switched.txt"}));
}

TEST_F(MsgLogSave, ANameInAMissingFolderIsNotSavedAndNoRequestIsSent) {
  script({{0x3006, {kOne}, 10}});
  const MLSaveResult r = save(dir_ / "missing" / "log.txt");
  EXPECT_FALSE(r.started);
  EXPECT_TRUE(offsets_.empty());
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

TEST_F(MsgLogSave, TwoThreadsOnOneConnectionNeverHaveTwoBlocksInFlight) {
  std::atomic<int> inFlight{0}, most{0};
  std::atomic<int> requests{0};
  peer_->answer(0x514D, [&](std::span<uint8_t> b) -> uint16_t {
    most = std::max(most.load(), ++inFlight);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const std::string line = log_line("KVXCO001I", "line " + std::to_string(sw_test::load32le(b.data() + RB_QM_OFFSET)));
    std::memcpy(b.data() + RB_QM_ANSWER, line.c_str(), line.size() + 1);
    sw_test::store16le(b.data() + RB_QM_COUNT, 1);
    const uint32_t next = sw_test::load32le(b.data() + RB_QM_OFFSET) + 1;
    sw_test::store32le(b.data() + RB_QM_NEXT, next);
    ++requests;
    --inFlight;
    return next < 20 ? 0 : 0x3006;
  });
  MLSaveResult a, b;
  std::thread other([&] { a = save(dir_ / "a.txt", {0, 0, 0, 0, 0}); });
  b = save(dir_ / "b.txt", {0, 0, 0, 0, 0});
  other.join();
  EXPECT_EQ(most.load(), 1);
  EXPECT_EQ(requests.load(), 40);
  std::string expected;
  for (int i = 0; i < 20; ++i) expected += "line " + std::to_string(i) + "\n";
  EXPECT_TRUE(a.complete() && b.complete());
  EXPECT_EQ(read_file(dir_ / "a.txt"), expected);
  EXPECT_EQ(read_file(dir_ / "b.txt"), expected);
}

TEST_F(MsgLogSave, AStopEndsTheQueryAfterTheCurrentRequestWithTheLinesInPlace) {
  peer_->answer(0x514D, [&](std::span<uint8_t> b) -> uint16_t {
    std::memcpy(b.data() + RB_QM_ANSWER, kOne.c_str(), kOne.size() + 1);
    sw_test::store16le(b.data() + RB_QM_COUNT, 1);
    offsets_.push_back(0);
    stop_ = 1;
    return 0;
  });
  EXPECT_FALSE(save(dir_ / "log.txt", {0, 0, 0, 0, 0}).complete());
  EXPECT_EQ(offsets_.size(), 1u);
  EXPECT_EQ(read_file(dir_ / "log.txt"), "first line\n");
}

// A save in a child process killed at its n-th write, flush or rename;
// false once the save ran to its end without reaching that point.
bool killed_at(long n, const std::function<void()>& save) {
  const pid_t child = ::fork();
  if (child == 0) {
    plat::fault_arm({.mode = plat::FaultMode::kill, .at = n, .layers = plat::kFaultFiles,
                     .ops = plat::kFaultWrite | plat::kFaultFlush | plat::kFaultRename | plat::kFaultDirFlush});
    save();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

TEST_F(MsgLogSave, AKillAtAnyWriteFlushOrRenameLeavesTheEarlierFileOrTheNewOneWhole) {
  const std::string earlier = "earlier line\n";
  const std::string whole = "first line\nsecond line\nfirst line\n";
  script({{0, {kOne}, 10}, {0, {kTwo}, 20}, {0x3006, {kOne}, 30}});
  const fs::path name = dir_ / "log.txt";
  long n = 1;
  for (; n <= 30; ++n) {
    write_file(name, earlier);
    offsets_.clear();
    if (!killed_at(n, [&] { save(name, {0, 0, 0, 0, 0}); })) break;
    const std::string after = read_file(name);
    EXPECT_TRUE(after == earlier || after == whole) << "killed at point " << n << ": " << after;
    // The next save puts the file in place and leaves nothing beside it.
    offsets_.clear();
    EXPECT_TRUE(save(name, {0, 0, 0, 0, 0}).complete()) << n;
    EXPECT_EQ(read_file(name), whole) << n;
    EXPECT_EQ(folder(), std::vector<std::string>{"log.txt"}) << "after the kill at point " << n;
  }
  EXPECT_GT(n, 5) << "three writes, the flush, the rename and the folder's flush are each a point";
  EXPECT_LE(n, 30) << "the save never ran to its end";
  EXPECT_EQ(read_file(name), whole);
}

// Every 'QM' answered with two honest lines, then `change` applied to the
// block as it goes back.
void answer_changed(rb_peer::ScriptedPeer& peer, std::function<void(std::span<uint8_t>)> change) {
  peer.answer(RB_QUERY_LOG, [change](std::span<uint8_t> b) -> uint16_t {
    size_t at = RB_QM_ANSWER;
    for (const std::string& line : {log_line("KVXCO001I", "one"), log_line("KVXCO002E", "two")}) {
      std::memcpy(b.data() + at, line.c_str(), line.size() + 1);
      at += line.size() + 1;
    }
    sw_test::store16le(b.data() + RB_QM_COUNT, 2);
    sw_test::store32le(b.data() + RB_QM_NEXT, 100);
    change(b);
    return RB_NO_MORE;
  });
}

// The fuzz harness of the save's reader: 'QM' answers mutated with the
// block's own length field, the count and the lines hot. The save reads
// every answer it is given and never past its block, and a count that
// claims more lines than the answer holds fails the save as a corrupt
// answer instead of writing what is not there. Rounds: a bounded
// number in the suite, ten times as many with KVX_LONG_TESTS=1.
TEST_F(MsgLogSave, ASaveReadsOnlyItsBlockAndRefusesACountOfLinesTheAnswerDoesNotHold) {
  struct Case {
    const char* what;
    std::function<void(std::span<uint8_t>)> change;
    uint16_t rc;
    size_t lines;
  };
  const Case cases[] = {
      {"honest", [](std::span<uint8_t>) {}, RB_NO_MORE, 2},
      {"the block's length field says 65,535",
       [](std::span<uint8_t> b) { sw_test::store16le(b.data() + RB_OFF_LENGTH, 0xFFFF); }, RB_NO_MORE, 2},
      {"the answer area without a NUL up to the block's end",
       [](std::span<uint8_t> b) {
         std::memset(b.data() + RB_QM_ANSWER, 'x', b.size() - RB_QM_ANSWER);
         sw_test::store16le(b.data() + RB_QM_COUNT, 1);
       },
       RB_RC_INTERNAL, 0},
      {"no NUL up to the block's end, and its length field says 65,535",
       [](std::span<uint8_t> b) {
         std::memset(b.data() + RB_QM_ANSWER, 'x', b.size() - RB_QM_ANSWER);
         sw_test::store16le(b.data() + RB_QM_COUNT, 1);
         sw_test::store16le(b.data() + RB_OFF_LENGTH, 0xFFFF);
       },
       RB_RC_INTERNAL, 0},
      {"more lines than the block holds",
       [](std::span<uint8_t> b) { sw_test::store16le(b.data() + RB_QM_COUNT, 0xFFFF); }, RB_RC_INTERNAL, 0},
  };
  for (const Case& c : cases) {
    answer_changed(*peer_, c.change);
    const MLSaveResult r = save(dir_ / "log.txt");
    EXPECT_EQ(r.rc, c.rc) << c.what;
    const std::string text = read_file(dir_ / "log.txt");
    EXPECT_EQ(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')), c.lines) << c.what;
  }
  std::mt19937 rng(21900);
  const kvx_fuzz::Hot hot[] = {{RB_OFF_LENGTH, 2}, {RB_QM_COUNT, 2}, {RB_QM_ANSWER, 160}};
  for (int n = 0; n < plat::test_rounds(150); ++n) {
    answer_changed(*peer_, [&rng, &hot](std::span<uint8_t> b) {
      const std::vector<uint8_t> mutated = kvx_fuzz::mutate(std::vector<uint8_t>(b.begin(), b.begin() + RB_QM_ANSWER + 200), rng, hot);
      std::memcpy(b.data(), mutated.data(), std::min(mutated.size(), b.size()));
      // The code and the session stay the server's: the rest is random.
      sw_test::store16le(b.data() + RB_OFF_CODE, RB_QUERY_LOG);
    });
    const MLSaveResult r = save(dir_ / "log.txt");
    EXPECT_TRUE(r.started) << "round " << n;
  }
}


}  // namespace

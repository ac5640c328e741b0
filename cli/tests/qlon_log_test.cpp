// LOG against the scripted peer ('QM': its block, its paging, its bounds
// and refusals) and TRACE on the test installation's own trace masks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/tests/qlon_queue_env.h"
#include "mora/co/croca.h"
#include "mora/co/trace.h"

namespace {

using namespace qlon_test;
using rb_blocks::text;
using rb_blocks::u16;
using rb_blocks::u32;

class QlonLogTest : public QlonQueueTest {
 protected:
  uint16_t run_cmd(std::vector<std::string> words) {
    tws_of(cl_task())->show_help = 0;
    tws_of(cl_task())->fatal_error = 0;
    out_mark_ = shown().size();
    return run_bob(std::move(words));
  }
  std::string output() { return shown().substr(out_mark_); }
  Bytes last_qm() { return of_code(kQM).back().sent; }
  size_t out_mark_ = 0;
};

TEST_F(QlonLogTest, WithoutOptionsTheSessionsTargetNewestFirstFromWarningsOn) {
  log_pages_ = {{{"line one", "line two"}, 0x3007}, {{"line three"}, RB_NO_MORE}};
  ASSERT_EQ(run_cmd({"LOG"}), 0) << output();
  EXPECT_EQ(output(), "line one\nline two\nline three\n");
  const auto qms = of_code(kQM);
  ASSERT_EQ(qms.size(), 2u);
  const Bytes& b = qms[0].sent;
  EXPECT_EQ(u16(b, 2), 29696);
  EXPECT_EQ(text(b, 28, 64), "ws1");
  EXPECT_EQ(u32(b, 92), 0xFFFFFFFFu);
  EXPECT_EQ(u32(b, 184), 0xFFFFFFFFu) << "the first block reads from the start";
  EXPECT_EQ(u32(qms[1].sent, 184), 1u) << "the next goes on where the server said";
  EXPECT_EQ(u32(b, 204), 0xFFFFFFFFu) << "no end date";
  EXPECT_EQ(u32(b, 220), 0u);
  EXPECT_EQ(u32(b, 224), 0xFFFFFFFFu) << "every request number";
  EXPECT_EQ(u16(b, 228), 0);
  EXPECT_EQ(u16(b, 230), 0xFFFF);
  EXPECT_EQ(text(b, 232, 16), "BOB");
  EXPECT_EQ(text(b, 248, 64), "srv1");
  EXPECT_EQ(u16(b, 328), 0);
  EXPECT_EQ(u16(b, 330), 2);
  EXPECT_EQ(u16(b, 332), 2);
  EXPECT_EQ(u16(b, 334), 2);
  EXPECT_EQ(u16(b, 338), 2);
  // The lines are shown, never echoed into the local message log.
  const std::string log = msg_test::read_file(dir() / "kvxlog");
  EXPECT_EQ(log.find("line one"), std::string::npos) << log;
}

TEST_F(QlonLogTest, TheOptionsGoIntoTheBlock) {
  log_pages_ = {{{"x"}, RB_NO_MORE}};
  ASSERT_EQ(run_cmd({"LOG", "G1", "-L", "i", "-OU", "EVE", "-OS", "far", "-SS", "10", "-SE", "*", "-RS", "*",
                     "-RE", "4", "-H", "F5", "-CO", "-DB", "12/31/26"}),
            0)
      << output();
  const Bytes b = last_qm();
  EXPECT_EQ(text(b, 28, 64), "G1") << "a name that is no target is read as a group";
  EXPECT_EQ(u16(b, 338), 1);
  EXPECT_EQ(text(b, 232, 16), "EVE");
  EXPECT_EQ(text(b, 248, 64), "far");
  EXPECT_EQ(u32(b, 220), 10u);
  EXPECT_EQ(u32(b, 224), 0xFFFFFFFFu);
  EXPECT_EQ(u16(b, 228), 0);
  EXPECT_EQ(u16(b, 230), 4);
  EXPECT_EQ(text(b, 312, 16), "F5");
  EXPECT_EQ(u16(b, 328), 1);
  EXPECT_EQ(u16(b, 204), 2026) << "an end date given";
  ASSERT_EQ(run_cmd({"LOG", "-RE", "*"}), 0);
  EXPECT_EQ(u16(last_qm(), 230), 0xFFFF) << "recursion numbers stay 16-bit";
}

TEST_F(QlonLogTest, RefusalsBeforeTheQuery) {
  struct Case {
    std::vector<std::string> words;
    uint16_t rc;
    bool help;
    bool fatal;
    const char* message;
  } const cases[] = {
      {{"LOG", "-L", "X"}, 23, true, true, "KVXCL044E"},
      {{"LOG", "-SS", "1x"}, 52, true, true, "The request number 1x is not valid."},
      {{"LOG", "-SS", "10", "-SE", "5"}, 513, false, true, "The highest request number 5 is below the lowest, 10."},
      {{"LOG", "-RS", "6", "-RE", "2"}, 512, false, true, "The highest recursion number 2 is below the lowest, 6."},
      {{"LOG", "-RE", "0"}, 325, false, false, "The recursion number 0 is not valid."},
      {{"LOG", "-RS", "%s%n"}, 325, false, false, "The recursion number %s%n is not valid."},
      {{"LOG", "GONE"}, 578, false, true, "GONE is a fully disconnected"},
  };
  for (const Case& c : cases) {
    const size_t qms = of_code(kQM).size();
    EXPECT_EQ(run_cmd(c.words), c.rc) << c.message << output();
    EXPECT_EQ(tws_of(cl_task())->show_help != 0, c.help) << c.message;
    EXPECT_EQ(tws_of(cl_task())->fatal_error != 0, c.fatal) << c.message;
    EXPECT_NE(output().find(c.message), std::string::npos) << output();
    EXPECT_EQ(of_code(kQM).size(), qms) << c.message;
  }
}

TEST_F(QlonLogTest, ASwitchedLogShowsNothingOfItsBlock) {
  struct Case {
    std::vector<std::pair<std::vector<std::string>, uint16_t>> pages;
    std::string shown;
  } const cases[] = {
      {{{{"lost"}, 0x3090}}, "No log line matches.\n"},
      {{{{"kept"}, 0x3007}, {{"lost"}, 0x3090}}, "kept\n"},
      {{{{}, RB_NO_MORE}}, "No log line matches.\n"},
  };
  for (const Case& c : cases) {
    log_pages_ = c.pages;
    EXPECT_EQ(run_cmd({"LOG"}), 0);
    EXPECT_EQ(output(), c.shown);
  }
  log_pages_ = {{{"x"}, 0x3081}};
  EXPECT_EQ(run_cmd({"LOG"}), 146) << "another refusal goes through the server's table";
}

// A server that announces more lines than its block holds, the last
// without its end: only the ended lines inside the block show.
TEST_F(QlonLogTest, LinesAreReadOnlyInsideTheBlock) {
  peer_->answer(kQM, [](std::span<uint8_t> b) {
    std::memcpy(b.data() + 348, "one\0two\0", 8);
    std::memset(b.data() + 356, 'z', b.size() - 356);
    bytes::store16le(b.data() + 340, 500);
    return RB_NO_MORE;
  });
  ASSERT_EQ(run_cmd({"LOG"}), 0);
  EXPECT_EQ(output(), "one\ntwo\n");
}

class QlonTraceTest : public QlonQueueTest {
 protected:
  void levels(uint16_t* masks, uint16_t* base) { co_get_trclvl(cl_task(), masks, base); }
  uint16_t trace(std::vector<std::string> words) {
    words.insert(words.begin(), "TRACE");
    tws_of(cl_task())->show_help = 0;
    out_mark_ = shown().size();
    return run_bob(std::move(words));
  }
  std::string output() { return shown().substr(out_mark_); }
  size_t out_mark_ = 0;
};

TEST_F(QlonTraceTest, LevelsApplyLowestFirstAndTheHigherWins) {
  constexpr uint16_t kRb = 14, kCo = 0;
  struct Case {
    std::vector<std::string> words;
    uint16_t base, rb, co, other;
  } const cases[] = {
      {{"-L2", "all", "-L5", "rb"}, 2, 5, 2, 2},
      {{"-L5", "all", "-L2", "rb"}, 5, 5, 5, 5},
      {{"-L0", "co", "-L3", "base"}, 3, 5, 0, 5},
      {{"-L6", "rb", "-L1", "rb"}, 3, 6, 0, 5},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(trace(c.words), 0) << c.words[0] << output();
    uint16_t masks[CO_TRC_MASKS] = {}, base = 0;
    levels(masks, &base);
    EXPECT_EQ(base, c.base) << c.words[0] << c.words[1];
    EXPECT_EQ(masks[kRb], c.rb) << c.words[0] << c.words[1];
    EXPECT_EQ(masks[kCo], c.co) << c.words[0] << c.words[1];
    EXPECT_EQ(masks[63], c.other) << c.words[0] << c.words[1];
  }
}

TEST_F(QlonTraceTest, AnUnknownNameChangesNothing) {
  ASSERT_EQ(trace({"-L4", "all"}), 0);
  EXPECT_EQ(trace({"-L1", "co", "-L3", "RB"}), 549);
  EXPECT_NE(output().find("RB is not a trace component."), std::string::npos) << output();
  uint16_t masks[CO_TRC_MASKS] = {}, base = 0;
  levels(masks, &base);
  EXPECT_EQ(masks[0], 4) << "co kept its level";
  EXPECT_EQ(trace({"-V", "nosuch"}), 549);
  EXPECT_EQ(output().find("Component"), std::string::npos) << "nothing shown";
  EXPECT_EQ(trace({"-L1", "verylongname"}), 550);
}

TEST_F(QlonTraceTest, TheDisplayFollowsTheTable) {
  ASSERT_EQ(trace({"-L3", "all"}), 0);
  ASSERT_EQ(trace({"-L1", "vl"}), 0);
  ASSERT_EQ(trace({"-V", "all"}), 0);
  const std::string out = output();
  EXPECT_EQ(out.rfind("Component Level\nbase      3\ncc        3\ncl        3\n", 0), 0u) << out;
  EXPECT_NE(out.find("\nvl        1\n"), std::string::npos) << out;
  size_t lines = 0;
  for (char ch : out) lines += ch == '\n';
  EXPECT_EQ(lines, 1u + 1u + 31u) << out;
  ASSERT_EQ(trace({"-V", "rb", "-V", "cc"}), 0);
  EXPECT_EQ(output(), "Component Level\ncc        3\nrb        3\n");
}

TEST_F(QlonTraceTest, NoOptionShowsTheHelpAndOnlyAChangeIsSignalled) {
  EXPECT_EQ(trace({}), 0);
  EXPECT_NE(tws_of(cl_task())->show_help, 0);
  ASSERT_EQ(trace({"-L1", "all"}), 0);
  // Signal 5 with the value 5 tells every program to read the masks again
  // (their tracing looks at it); a setting that changes nothing posts nothing.
  const CO_SIGNAL& posted = croca->signals[CO_EV_TRC - 1];
  const uint16_t gen = posted.gen;
  ASSERT_EQ(trace({"-L6", "sw"}), 0);
  EXPECT_EQ(posted.gen, gen + 1);
  EXPECT_EQ(posted.state, CO_EV_TRC);
  ASSERT_EQ(trace({"-L6", "sw", "-V", "sw"}), 0);
  EXPECT_EQ(posted.gen, gen + 1);
  EXPECT_NE(output().find("sw        6"), std::string::npos) << output();
}

}  // namespace

// The message log's arithmetic and texts without a server: the product that
// gives up precision instead of overflowing, the interpolation of a row to
// a log offset (past 32,767 rows too), the stop time a query gets when none
// was chosen, the message text with and without its request correlator,
// the lines Save as writes for each column choice, and the include
// dialog's range checks.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/rb/rb_log.h"
#include "platform/fault.h"
#include "ui/queues_log/mrxgimlf.h"
#include "ui/queues_log/mrxgimlg.h"
#include "ui/queues_log/mrxgimll.h"

using mrxcv::Range;

namespace {

// A log line as the server hands it over: the 64-byte head, then the text.
std::string log_line(const std::string& text) {
  std::string head = "2026/12/30 14:05:09 TARGET.ONE                00123  KVXCO014E  ";
  EXPECT_EQ(head.size(), 64u);
  return head + text;
}

TEST(MessageLogArithmetic, TimesAndDivideGivesUpPrecisionRatherThanOverflowing) {
  struct Case {
    uint32_t a, b, c, want;
  };
  const Case cases[] = {
      {7, 3, 0, 21},                                      // a divisor of 0 is 1
      {70000, 70000, 10, 70000u * 7000u},                 // b and the divisor lose a digit once
      {4000000000u, 4000000000u, 1000000, 40000u * 40000u},  // the divisor falls to 0: 1
      {0, 4000000000u, 3, 0},
      {100, 0, 7, 0},
      {1000, 1000, 10, 100000},
      {65536, 65536, 2, 65536u * 6553u / 1u},  // one digit off b, and the divisor falls to 0
  };
  for (const Case& c : cases)
    EXPECT_EQ(times_and_divide(c.a, c.b, c.c), c.want) << c.a << " * " << c.b << " / " << c.c;
}

TEST(MessageLogArithmetic, ARowIsInterpolatedBetweenTheOffsetsAlreadyKnown) {
  struct Case {
    const char* what;
    MLAnchors anchors;
    int32_t row;
    Range total;
    uint32_t want;
  };
  const Case cases[] = {
      {"no anchors: across the whole bracket", {100, 10100, -1, 0, -1, 0}, 50, Range(0, 99), 100 + 10000 * 50 / 99},
      {"above the top anchor", {0, 100000, 50000, 500, 60000, 599}, 250, Range(0, 999), 50000 * 250 / 501},
      {"below the bottom anchor", {0, 100000, 50000, 500, 60000, 599}, 800, Range(0, 999),
       60000 + 40000 * 201 / 401},
      {"between the anchors", {0, 100000, 50000, 500, 60000, 599}, 550, Range(0, 999), 50000 + 10000 * 50 / 100},
      // End then Page Up on 40,000 matching lines: the rows delivered at
      // the end lie past 32,767.
      {"a page above rows past 32767", {0, 80000, 79920, 39960, 80000, 39999}, 39940, Range(0, 39999),
       79920u * 39940u / 39961u},
      {"a page below rows past 32767", {0, 80000, 66000, 33000, 66200, 33099}, 33150, Range(0, 39999),
       66200 + 13800 * 51 / 6901},
  };
  for (const Case& c : cases) EXPECT_EQ(ml_row_offset(c.anchors, c.row, c.total), c.want) << c.what;
}

TEST(MessageLogArithmetic, AStopLeftAtZeroIsTheLastSecondOfYear10000AndAnyOtherStaysAsItIs) {
  uint8_t b[RB_QM_ANSWER] = {};
  rb_qm_default_stop_time(b);
  const RB_QM_FILTER f = rb_qm_get_filter(b);
  EXPECT_EQ(f.stop_date.year, 10000);
  EXPECT_EQ(f.stop_date.month, 12);
  EXPECT_EQ(f.stop_date.day, 31);
  EXPECT_EQ(f.stop_time.hour, 23);
  EXPECT_EQ(f.stop_time.minute, 59);
  EXPECT_EQ(f.stop_time.second, 59);
  EXPECT_EQ(f.start_date.year, 0) << "a start left at zero matches every line";

  uint8_t set[RB_QM_ANSWER] = {};
  RB_QM_FILTER chosen;
  chosen.stop_date = mrx_date{2026, 1, 2};
  rb_qm_put_filter(set, chosen);
  rb_qm_default_stop_time(set);
  EXPECT_EQ(rb_qm_get_filter(set).stop_date.year, 2026);
  EXPECT_EQ(rb_qm_get_filter(set).stop_time.hour, 0);
}

TEST(MessageLogTexts, TheCorrelatorIsDroppedUpToItsColonUnlessItIsKept) {
  struct Case {
    std::string text;
    bool keep;
    std::string want;
  };
  const Case cases[] = {
      {"@ADM SRV 12 1 SUB1 TGT:   Install done.", false, "Install done."},
      {"@ADM SRV 12 1 SUB1 TGT:   Install done.", true, "@ADM SRV 12 1 SUB1 TGT:   Install done."},
      {"Plain message: with a colon", false, "Plain message: with a colon"},
      {"@no colon at all", false, "@no colon at all"},  // nothing of it is a correlator
      {"@X:", false, ""},
      {"", false, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(rb_qm_message_text(log_line(c.text), c.keep), c.want) << c.text;
  EXPECT_EQ(rb_qm_message_text("short", false), "") << "a line without its head has no text";
}

TEST(MessageLogTexts, ASavedLineHasTheShownColumnsAtTheirWidthsThenTheText) {
  const std::string line = log_line("@ADM SRV 12 1 SUB1 TGT: Done.");
  struct Case {
    MLFormat format;
    std::string want;
  };
  const Case cases[] = {
      {{0, 1, 1, 1, 1}, "2026/12/30 14:05:09 TARGET.ONE                KVXCO014E  Done.\n"},
      {{1, 1, 1, 1, 1}, "2026/12/30 14:05:09 TARGET.ONE                KVXCO014E  @ADM SRV 12 1 SUB1 TGT: Done.\n"},
      {{0, 1, 1, 0, 1}, "2026/12/30 14:05:09 KVXCO014E  Done.\n"},
      {{0, 0, 0, 0, 0}, "Done.\n"},
      {{0, 0, 1, 0, 0}, "14:05:09 Done.\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(ml_saved_line(line, c.format), c.want);
}

TEST(MessageLogFilters, TheRangesAreRefusedWithTheirMessageAndFocus) {
  const sched_time noon{2026, 5, 1, 12, 0, 0, 0};
  const sched_time second_before{2026, 5, 1, 11, 59, 59, 0};
  const sched_time next_day{2026, 5, 2, 0, 0, 0, 0};
  struct Case {
    const char* what;
    MLFilterForm form;
    unsigned message, focus;
  };
  const Case cases[] = {
      {"equal times", {noon, noon, 1, 2, 0, 5}, 0, 0},
      {"an end one second earlier", {noon, second_before, 1, 2, 0, 5}, 3552, 4419},
      {"an end on an earlier day", {next_day, noon, 1, 2, 0, 5}, 3552, 4419},
      {"an unset start skips the time order", {sched_time{}, second_before, 1, 2, 0, 5}, 0, 0},
      {"an unset end skips the time order", {noon, sched_time{}, 1, 2, 0, 5}, 0, 0},
      {"unset times, sequence still checked", {sched_time{}, sched_time{}, 6, 5, 0, 5}, 3554, 4412},
      {"sequence 5 to 5 and recursion 7 to 7", {noon, noon, 5, 5, 7, 7}, 0, 0},
      {"recursion to below from", {noon, noon, 5, 5, 8, 7}, 7651, 6040},
      {"the time comes first", {noon, second_before, 6, 5, 8, 7}, 3552, 4419},
  };
  for (const Case& c : cases) {
    const MLRefusal r = ml_check_form(c.form);
    EXPECT_EQ(r.message, c.message) << c.what;
    EXPECT_EQ(r.focus, c.focus) << c.what;
  }
  EXPECT_EQ(ml_number("4294967295"), 4294967295u);
  EXPECT_EQ(static_cast<uint16_t>(ml_number("65535")), 65535);
  EXPECT_EQ(static_cast<uint16_t>(ml_number("65536")), 0) << "the recursion numbers keep their low 16 bits";
  uint32_t sequence = 7;
  EXPECT_TRUE(ml_sequence("4294967295", sequence));
  EXPECT_EQ(sequence, 4294967295u);
  EXPECT_FALSE(ml_sequence("4294967296", sequence)) << "a sequence number past 32 bits is refused, not wrapped";
  EXPECT_FALSE(ml_sequence("5000000000", sequence));
  EXPECT_EQ(sequence, 4294967295u) << "a refused number leaves the value as it was";
}

// The Source column and the source field are the user's only without bit
// 16 (a base system) and bit 19 (its own target only) of the rights word;
// the GUI test shows the window for bit 19.
TEST(MessageLogRights, OnlyBits16And19TakeTheSourceAway) {
  for (int bit = 0; bit < 32; ++bit) EXPECT_EQ(ml_source_hidden(1u << bit), bit == 16 || bit == 19) << "bit " << bit;
  EXPECT_FALSE(ml_source_hidden(0));
}

// A server of two answers: "A" lines, then "B" lines and the end of the
// log; `codes` replaces the two answers' codes.
struct TwoPages {
  std::vector<uint16_t> codes{0, 0x3006};
  int calls = 0;
  uint16_t operator()(uint8_t* b) {
    const std::string page = calls == 0 ? "A" : "B";
    std::string area;
    for (int i = 0; i < 3; ++i) area += log_line(page + std::to_string(i)) + std::string(1, '\0');
    std::memcpy(b + RB_QM_ANSWER, area.data(), area.size());
    co::bytes::store16le(b + RB_QM_COUNT, 3);
    co::bytes::store32le(b + RB_QM_NEXT, static_cast<uint32_t>(100 * (calls + 1)));
    co::bytes::store32le(b + RB_QM_LOG_SIZE, 200);
    return codes[static_cast<size_t>(calls++)];
  }
};

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(MessageLogSave, TheFileIsReplacedOnlyOnceTheWholeLogIsInIt) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("mlsave." + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path file = dir / "saved.log";
  uint8_t filters[RB_QM_FILTER_LEN] = {};
  rb_qm_put_filter(filters, RB_QM_FILTER{});
  const MLFormat no_columns{0, 0, 0, 0, 0};
  const std::string old(5000, 'x');
  const std::string whole = "A0\nA1\nA2\nB0\nB1\nB2\n";
  struct Case {
    const char* what;
    std::vector<uint16_t> codes;
    long fail_write;  // the file layer's write that fails, 0: none
    bool replaced;
  };
  const Case cases[] = {
      {"the whole log", {0, 0x3006}, 0, true},
      {"a time-out with lines goes on", {0x3007, 0x3006}, 0, true},
      {"the second query fails", {0, 0x3001}, 0, false},
      {"the log switched under the save", {0, 0x3090}, 0, false},
      {"the first write fails", {0, 0x3006}, 1, false},
      {"the second write fails", {0, 0x3006}, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(file) << old;
    TwoPages server;
    server.codes = c.codes;
    int progress_calls = 0;
    if (c.fail_write != 0)
      plat::fault_arm({.mode = plat::FaultMode::fail, .at = c.fail_write, .layers = plat::kFaultFiles,
                       .ops = plat::kFaultWrite});
    const MLSaved saved = ml_save_log(file.c_str(), filters, no_columns, 4096, std::ref(server),
                                      [&](uint32_t, uint32_t size) { progress_calls += size == 200 ? 1 : 0; });
    plat::fault_disarm();
    EXPECT_EQ(read_all(file), c.replaced ? whole : old);
    EXPECT_EQ(saved.file_error == 0 && saved.rc == 0x3006, c.replaced);
    EXPECT_EQ(progress_calls, server.calls);
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++files;
    EXPECT_EQ(files, 1u) << "no temporary file stays";
  }
  std::filesystem::remove_all(dir);
}

}  // namespace

TEST(MessageLogBlock, OnlyLinesEndedInsideTheBlockAreItems) {
  const std::string lines = log_line("first") + '\0' + log_line("second") + '\0' + "cut at the end";
  // Exactly as long as its lines, so that a read past it is seen.
  std::vector<uint8_t> block(RB_QM_ANSWER + lines.size());
  std::memcpy(block.data() + RB_QM_ANSWER, lines.data(), lines.size());
  const auto at = [&](int position) {
    const uint8_t* p = ml_line_at(block.data(), static_cast<uint32_t>(block.size()), position);
    return p == nullptr ? std::string("(none)") : std::string(reinterpret_cast<const char*>(p));
  };
  EXPECT_EQ(at(0), log_line("first"));
  EXPECT_EQ(at(1), log_line("second"));
  EXPECT_EQ(at(2), "(none)") << "a last line without its NUL is no item";
  EXPECT_EQ(at(3), "(none)");
  EXPECT_EQ(at(-1), "(none)");
  EXPECT_EQ(ml_line_at(block.data(), RB_QM_ANSWER, 0), nullptr) << "an answer without room for a line";
}

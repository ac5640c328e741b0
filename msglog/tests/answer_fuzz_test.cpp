// The fuzz harness of the list windows' block readers: random and lying
// answers under the sanitizers.
//
// Shapes: for every list answer the windows read ('LC', 'LS', 'LD', 'LH',
// 'LE', 'DQ', 'GP', 'QM') an honest answer of the exact length it was
// sent with, replayed as it is, then seeded mutations of it with its
// count, entry length and length fields hot; whatever the shared reader
// lets through is walked entry by entry (or line by line) as a window
// walks it, inside a heap block of exactly its size.
//
// The message log's save over mutated 'QM' answers of a scripted server
// is fuzzed beside its other tests (swmlsave_test.cpp); each window's own
// reader, behind this check, in ui/tests/window_answer_fuzz_test.cpp and
// sw_answer_fuzz_test.cpp.
//
// Rounds: a bounded number in the suite, ten times as many with
// KVX_LONG_TESTS=1.
#include "guiutil/tests/sw_fixture.h"

#include <memory>
#include <random>

#include "mora/rb/rb_answer.h"
#include "msglog/tests/ml_answers.h"
#include "platform/test_scale.h"
#include "tests/support/fuzz_corpus.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Shape {
  const char* name;
  uint16_t code;
  size_t count_at, entries_at, entry_len_at;  // entry_len_at 0: a fixed length
  uint16_t entry_len;
  size_t block_len;
};

// The windows' blocks: their own lengths and entry lengths.
const Shape kShapes[] = {
    {"LC", RB_LIST_CAT, RB_LC_NUM, RB_LIST_CAT_HEAD, RB_LC_ENTRY_LEN, sizeof(short_cat_entry),
     RB_LIST_CAT_HEAD + 20 * sizeof(short_cat_entry)},
    {"LS", RB_LIST_ENTRIES, RB_LS_COUNT, RB_LS_ENTRIES, RB_LS_ENTRY_LEN, 128, RB_LS_ENTRIES + 16 * 128},
    {"LD", RB_LIST_DYNENTRIES, RB_LS_COUNT, RB_LS_ENTRIES, RB_LS_ENTRY_LEN, RB_LD_ENTRY_LEN,
     RB_LS_ENTRIES + 10 * RB_LD_ENTRY_LEN},
    {"LH", RB_LIST_RH_QUEUE, RB_LH_COUNT, RB_LH_ENTRIES, RB_LH_ENTRY_LEN, 96, RB_LH_ENTRIES + 12 * 96},
    {"LE", RB_LIST_ENTRY, RB_LE_COUNT, RB_LE_RECORDS, RB_LE_RECLEN, 64, RB_LE_RECORDS + 30 * 64},
    {"DQ", RB_DISPLAY_TCQ, RB_DQ_COUNT, RB_DQ_ENTRIES, RB_DQ_ENTRY_LEN, DISTN_ENTRY_LEN, RB_DQ_ENTRIES + DISTN_ENTRY_LEN},
    {"GP", RB_GET_PREREQ, RB_GP_COUNT, RB_GP_ELEMENTS, 0, RB_GP_ELEMENT_LEN, RB_GP_ELEMENTS + 8 * RB_GP_ELEMENT_LEN},
};

// An honest answer of `s` holding `count` entries.
Bytes honest(const Shape& s, uint16_t count) {
  Bytes b(s.block_len, 0);
  sw_test::store16le(b.data() + RB_OFF_CODE, s.code);
  sw_test::store16le(b.data() + RB_OFF_LENGTH, static_cast<uint16_t>(s.block_len));
  sw_test::store16le(b.data() + s.count_at, count);
  if (s.entry_len_at != 0) sw_test::store16le(b.data() + s.entry_len_at, s.entry_len);
  for (size_t i = 0; i < size_t{count} * s.entry_len; ++i) b[s.entries_at + i] = static_cast<uint8_t>('A' + i % 26);
  return b;
}

// What a window does with the entries it is let to read: every byte of
// each, from a heap copy of exactly the block's size.
size_t walk(const Bytes& block, uint16_t asked) {
  const auto copy = std::make_unique<uint8_t[]>(block.size());
  std::memcpy(copy.get(), block.data(), block.size());
  const std::span<const uint8_t> b(copy.get(), block.size());
  const char* why = nullptr;
  if (!rb_answer_counts_fit(b, asked, &why)) return 0;
  size_t sum = 1;
  const uint16_t code = sw_test::load16le(b.data() + RB_OFF_CODE);
  if (code == RB_QUERY_LOG) {
    std::vector<std::string_view> lines;
    EXPECT_TRUE(rb_qm_answer_lines(b, lines));
    for (std::string_view line : lines)
      for (char c : line) sum += static_cast<uint8_t>(c);
    return sum;
  }
  RbListShape shape{};
  EXPECT_TRUE(rb_list_shape(code, shape));
  RbEntries entries;
  EXPECT_TRUE(rb_entries(b, shape.count_at, shape.entries_at, asked, entries));
  for (size_t i = 0; i < entries.count; ++i)
    for (size_t k = 0; k < entries.entry_len; ++k) sum += entries.at(i)[k];
  return sum;
}

TEST(ListAnswerFuzz, EveryShapeRefusesACountPastItsBlockAndNothingLetThroughIsReadPastIt) {
  std::mt19937 rng(219);
  const int rounds = plat::test_rounds(400);
  for (const Shape& s : kShapes) {
    SCOPED_TRACE(s.name);
    const size_t room = (s.block_len - s.entries_at) / s.entry_len;
    const Bytes seed = honest(s, static_cast<uint16_t>(room));
    const uint16_t asked = rb_asked_entry_len(seed);
    ASSERT_EQ(asked, s.entry_len);
    EXPECT_GT(walk(seed, asked), 0u) << "a full honest answer is read";
    // One entry more than the block holds, and the largest count.
    for (uint16_t lie : {static_cast<uint16_t>(room + 1), uint16_t{0xFFFF}}) {
      Bytes lying = seed;
      sw_test::store16le(lying.data() + s.count_at, lie);
      const char* why = nullptr;
      EXPECT_FALSE(rb_answer_counts_fit(lying, asked, &why)) << lie;
      EXPECT_NE(why, nullptr);
    }
    const kvx_fuzz::Hot hot[] = {{RB_OFF_LENGTH, 2}, {s.count_at, 2}, {s.entry_len_at != 0 ? s.entry_len_at : 0, 2}};
    for (int n = 0; n < rounds; ++n) {
      Bytes mutated = kvx_fuzz::mutate(seed, rng, hot);
      // The reader is given the length the block was sent with, and the
      // code is the client's own.
      mutated.resize(s.block_len, 0);
      sw_test::store16le(mutated.data() + RB_OFF_CODE, s.code);
      walk(mutated, asked);
    }
  }
}

TEST(ListAnswerFuzz, AMessageLogAnswerIsReadLineByLineAndACountOfMoreLinesIsRefused) {
  std::mt19937 rng(2190);
  Bytes seed(RB_QM_ANSWER + 200, 0);
  sw_test::store16le(seed.data() + RB_OFF_CODE, RB_QUERY_LOG);
  sw_test::store16le(seed.data() + RB_OFF_LENGTH, static_cast<uint16_t>(seed.size()));
  const std::string lines[] = {ml_test::log_line("KVXCO001I", "one"), ml_test::log_line("KVXCO002E", "two")};
  size_t at = RB_QM_ANSWER;
  for (const std::string& line : lines) {
    std::memcpy(seed.data() + at, line.c_str(), line.size() + 1);
    at += line.size() + 1;
  }
  sw_test::store16le(seed.data() + RB_QM_COUNT, 2);
  std::vector<std::string_view> got;
  ASSERT_TRUE(rb_qm_answer_lines(seed, got));
  EXPECT_EQ(got, (std::vector<std::string_view>{lines[0], lines[1]}));
  // The area is full of NULs after the lines: the count is checked against
  // the block's end, not against what happens to follow.
  const auto nuls = static_cast<uint16_t>(2 + seed.size() - at);
  Bytes lying = seed;
  sw_test::store16le(lying.data() + RB_QM_COUNT, nuls);
  EXPECT_TRUE(rb_qm_answer_lines(lying, got)) << "each NUL after the lines ends an empty one";
  sw_test::store16le(lying.data() + RB_QM_COUNT, static_cast<uint16_t>(nuls + 1));
  EXPECT_FALSE(rb_qm_answer_lines(lying, got));
  EXPECT_TRUE(got.empty());
  const kvx_fuzz::Hot hot[] = {{RB_OFF_LENGTH, 2}, {RB_QM_COUNT, 2}, {RB_QM_ANSWER, 160}};
  for (int n = 0; n < plat::test_rounds(2000); ++n) {
    Bytes mutated = kvx_fuzz::mutate(seed, rng, hot);
    mutated.resize(seed.size(), 'x');
    sw_test::store16le(mutated.data() + RB_OFF_CODE, RB_QUERY_LOG);
    walk(mutated, 0);
  }
}

}  // namespace

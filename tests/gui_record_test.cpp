// The executor's recording as the GUI tests read it while it grows: appended
// exchange by exchange, it reads as the record written whole, and a read that
// meets an exchange half appended leaves that exchange out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/rb/rb_api.h"
#include "tests/support/rb_peer.h"

namespace {

// A block of `length` bytes whose length field says so, its bytes counting up.
std::vector<uint8_t> block(char c1, char c2, size_t length) {
  std::vector<uint8_t> b(length);
  for (size_t i = 0; i < length; ++i) b[i] = static_cast<uint8_t>(i * 7);
  b[0] = static_cast<uint8_t>(c2);
  b[1] = static_cast<uint8_t>(c1);
  co::bytes::store16le(b.data() + RB_OFF_LENGTH, static_cast<uint16_t>(length));
  return b;
}

rb_peer::Exchange exchange(char c1, char c2, size_t sent, size_t answer) {
  rb_peer::Exchange e;
  e.code = static_cast<uint16_t>(c1 << 8 | c2);
  e.sent = block(c1, c2, sent);
  e.answer = block(c1, c2, answer);
  e.rc = 0x3005;
  return e;
}

void expect_same(const std::vector<rb_peer::Exchange>& got, const std::vector<rb_peer::Exchange>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].code, want[i].code) << i;
    EXPECT_EQ(got[i].sent, want[i].sent) << i;
    EXPECT_EQ(got[i].answer, want[i].answer) << i;
    EXPECT_EQ(got[i].rc, want[i].rc) << i;
    EXPECT_EQ(got[i].thread, want[i].thread) << i;
    EXPECT_EQ(got[i].beside, want[i].beside) << i;
  }
}

// The second sent by a thread noted as the second, beside one other block.
rb_peer::Exchange noted(rb_peer::Exchange e) {
  e.thread = 2;
  e.beside = 1;
  return e;
}

const std::vector<rb_peer::Exchange> kExchanges = {exchange('S', 'R', 5324, 5324), noted(exchange('L', 'S', 100, 4000)),
                                                   exchange('Q', 'M', 37, RB_COMMON_LEN)};

TEST(GuiRecord, AppendedExchangeByExchangeItIsTheRecordWrittenWhole) {
  std::string appended;
  for (size_t i = 0; i < kExchanges.size(); ++i) appended += rb_peer::record_text({kExchanges[i]}, i + 1);
  EXPECT_EQ(appended, rb_peer::record_text(kExchanges));
  expect_same(rb_peer::record_exchanges(appended), kExchanges);
}

// A test's own answer file (block_controls' --answer) is read whole, though
// the answer it makes up carries no length of its own.
TEST(GuiRecord, ARecordWrittenWholeIsReadWholeWhateverItsAnswersLengthFieldsSay) {
  rb_peer::Exchange made = exchange('D', 'Q', 64, 600);
  co::bytes::store16le(made.answer.data() + RB_OFF_LENGTH, 0);
  expect_same(rb_peer::record_exchanges(rb_peer::record_text({made})), {made});
}

TEST(GuiRecord, AReadThatMeetsTheLastExchangeHalfWrittenLeavesItOut) {
  const std::string before = rb_peer::record_text({kExchanges[0], kExchanges[1]});
  const std::string last = rb_peer::record_text({kExchanges[2]}, 3);
  const std::vector<rb_peer::Exchange> first_two = {kExchanges[0], kExchanges[1]};
  // Up to its last line's end: without only the newline it is whole.
  for (size_t cut = 0; cut + 1 < last.size(); ++cut) {
    SCOPED_TRACE(cut);
    expect_same(rb_peer::record_exchanges_so_far(before + last.substr(0, cut)), first_two);
    if (::testing::Test::HasFailure()) return;
  }
  expect_same(rb_peer::record_exchanges_so_far(before + last), kExchanges);
}

}  // namespace

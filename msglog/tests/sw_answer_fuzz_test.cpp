// The fuzz harness of the secondary programs' own list readers, in-process:
// the GUI utility library's catalog list ('LC', under the software
// preparation's product pages) and entry list ('LE', under its catalog
// browser's change-file status), and the message-log viewer's list
// window's fill ('QM'), each driven over the scripted block peer with
// honest, lying and mutated answers under the sanitizers. The answers pass
// the connection's gate (SwServerConnection::submitRequest) as every
// secondary program's do; whatever a reader takes is walked byte by byte
// in the heap blocks it handed out.
//
// Rounds: a bounded number in the suite, ten times as many with
// KVX_LONG_TESTS=1.
#include "guiutil/tests/sw_fixture.h"
#include "msglog/tests/ml_list_fixture.h"

#include <functional>
#include <random>
#include <span>

#include "mora/co/memory.h"
#include "mora/rb/rb_catalog.h"
#include "mora/rb/rb_lists.h"
#include "platform/test_scale.h"
#include "tests/support/list_answers.h"

namespace {

using list_answers::Answer;
using list_answers::Layout;
using list_answers::Served;
using list_answers::Taken;
using list_answers::walk;

constexpr uint16_t kMoreData = 0x2007;
// The library reads a catalog list until its total, an entry list until
// its total or the end of the list.
const Layout kLc{RB_LC_NUM, RB_LIST_CAT_HEAD, RB_LC_ENTRY_LEN, 0, RB_LC_TOTAL, kMoreData};
const Layout kLe{RB_LE_COUNT, RB_LE_RECORDS, RB_LE_RECLEN, 0, RB_LE_TOTAL, RB_NO_MORE};

struct SwReader {
  const char* name;
  uint16_t code;
  Layout layout;
  std::function<Taken(SwServerConnection&)> read;
};

const SwReader kReaders[] = {
    {"LC catalog list (software preparation's products and prerequisites)", RB_LIST_CAT, kLc,
     [](SwServerConnection& c) {
       short_cat_entry* entries = nullptr;
       uint16_t count = 0;
       const uint16_t rc = c.rbapi_list_cat(nullptr, "WS1", VIEW_ALL, &entries, &count, nullptr, 0, 0);
       if (entries != nullptr) {
         walk(entries, size_t{count} * sizeof(short_cat_entry));
         co_free_int(c.taskWS(), entries, "rb_list_cat");
       }
       return Taken{rc, count};
     }},
    {"LE entry list (catalog browser's change-file status)", RB_LIST_ENTRY, kLe,
     [](SwServerConnection& c) {
       void* records = nullptr;
       uint16_t count = 0;
       uint8_t filter[RB_LE_INDEX - RB_LE_FILTER] = {'*'};
       constexpr uint16_t kRecord = 200, kRow = 120;
       const uint16_t rc = c.rbapi_list_entry(&records, &count, filter, 10, kRecord, kRow, "le_fuzz", nullptr, 0);
       if (records != nullptr) {
         walk(records, size_t{count} * kRow);
         co_free_int(c.taskWS(), records, "le_fuzz");
       }
       return Taken{rc, count};
     }},
};

class SwReaders : public sw_test::SwConnection, public ::testing::WithParamInterface<SwReader> {
 protected:
  void SetUp() override {
    SwConnection::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(conn_->connect("ADMIN", sw_test::kPassword, "SRV1", nullptr), 0);
  }
  void serve(Answer kind, std::mt19937* rng = nullptr, unsigned* given = nullptr) {
    peer_->answer(GetParam().code, list_answers::reading(GetParam().layout, kind, Served{}, rng, given));
  }
};

// Honest pages are all taken; a count one past the block's room or the
// largest count is refused with the code of a corrupt answer and nothing
// handed out; mutated pages are read without a byte past any block.
TEST_P(SwReaders, AnHonestListIsTakenALyingCountIsRefusedAndNoMutationIsReadPastItsBlock) {
  const SwReader& r = GetParam();
  unsigned given = 0;
  serve(Answer::honest, nullptr, &given);
  const Taken honest = r.read(*conn_);
  EXPECT_EQ(honest.rc, 0) << std::hex << honest.rc;
  EXPECT_GT(honest.rows, 0u);
  EXPECT_EQ(honest.rows, given);
  for (Answer lie : {Answer::one_too_many, Answer::largest_count}) {
    SCOPED_TRACE(lie == Answer::one_too_many ? "one entry too many" : "the largest count");
    serve(lie);
    const Taken lying = r.read(*conn_);
    EXPECT_EQ(lying.rc, RB_RC_INTERNAL) << std::hex << lying.rc;
    EXPECT_EQ(lying.rows, 0u);
  }
  std::mt19937 rng(2196);
  for (int round = 0; round < plat::test_rounds(60); ++round) {
    SCOPED_TRACE("mutation " + std::to_string(round));
    serve(Answer::mutated, &rng);
    r.read(*conn_);
  }
}

INSTANTIATE_TEST_SUITE_P(Lists, SwReaders, ::testing::ValuesIn(kReaders),
                         [](const ::testing::TestParamInfo<SwReader>& info) {
                           return "R" + std::to_string(info.index);
                         });

// The message-log viewer's list window filled by its own reading
// (FillMsgLogContainer): every honest line is listed, a lying count ends
// the reading with the corrupt answer's code and nothing listed, and no
// field of a line from a mutated answer is read past its block.
class SwLogReader : public ml_test::MsgLogList {};

TEST_F(SwLogReader, TheLogWindowListsEveryHonestLineRefusesALyingCountAndReadsNoMutationPastItsBlock) {
  unsigned given = 0;
  peer_->answer(0x514D, list_answers::log_reading(Answer::honest, nullptr, &given));
  EXPECT_EQ(fill(), 0);
  EXPECT_EQ(texts().size(), given);
  EXPECT_GT(given, 0u);
  for (Answer lie : {Answer::one_too_many, Answer::largest_count}) {
    peer_->answer(0x514D, list_answers::log_reading(lie));
    EXPECT_EQ(fill(), RB_RC_INTERNAL);
    EXPECT_EQ(texts(), std::vector<std::string>{});
  }
  std::mt19937 rng(2195);
  for (int round = 0; round < plat::test_rounds(60); ++round) {
    peer_->answer(0x514D, list_answers::log_reading(Answer::mutated, &rng));
    fill();
    const corbel::Container& shown = list_->container();
    for (int i = 0; i < shown.recordCount(); ++i)
      for (int column = 0; column < 5; ++column) walk(shown.record(i)->field(column).data(), shown.record(i)->field(column).size());
  }
}

}  // namespace

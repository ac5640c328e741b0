// The message log list in the test process over a scripted 'QM' peer: the
// requests of one query and the entries they give (answer codes, offsets,
// the bounded reading of lines, the stop between requests), an entry's
// fields, icon and correlator, the block of a refresh, the column choices
// and the help of an entered line.
#include "msglog/tests/ml_list_fixture.h"

#include <atomic>
#include <string>
#include <vector>

#include "msglog/swmllist.h"
#include "msglog/tests/ml_answers.h"
#include "platform/corbel/event.h"

namespace {

using namespace sw_test;

using ml_test::Answer;
using ml_test::log_line;

using ml_test::MsgLogList;

TEST_F(MsgLogList, EachAnswerCodeEndsOrContinuesTheQueryFromTheNextOffset) {
  const std::string a = log_line("KVXCO001I", "one"), b = log_line("KVXCO002W", "two");
  struct Case {
    const char* what;
    std::vector<Answer> answers;
    uint16_t rc;
    std::vector<uint32_t> offsets;
    std::vector<std::string> texts;
  };
  // The offsets show which answers were acted on. In the first case the request at 0 is answered
  // with code 0, no lines and next offset 100, so a second request goes out at 100; 0x3006 then
  // ends the query and fill() returns 0. In the last case line b arrives with 0x3004 and is not
  // listed, while a from the answer before it stays.
  const Case cases[] = {
      {"count 0 with code 0 asks on", {{0, {}, 100}, {0x3006, {a}, 200}}, 0, {0, 100}, {"one"}},
      {"0x3006 with lines ends the query", {{0x3006, {a, b}, 300}}, 0, {0}, {"one", "two"}},
      {"0x3007 goes on, its lines listed", {{0x3007, {a}, 50}, {0x3006, {b}, 60}}, 0, {0, 50}, {"one", "two"}},
      {"a switched log ends it, the lines kept", {{0, {a}, 10}, {0x3090, {}, 0}}, 0x3090, {0, 10}, {"one"}},
      {"any other code ends it silently", {{0, {a}, 10}, {0x3004, {b}, 0}}, 0x3004, {0, 10}, {"one"}},
  };
  for (const Case& c : cases) {
    // script_qm picks its answer by the size of offsets_, so the vector has to be empty before
    // each case. With two offsets left over, the next case would start at its last answer.
    offsets_.clear();
    script(c.answers);
    EXPECT_EQ(fill(), c.rc) << c.what;
    EXPECT_EQ(offsets_, c.offsets) << c.what;
    EXPECT_EQ(texts(), c.texts) << c.what << ": a query starts from an empty list";
  }
}

TEST_F(MsgLogList, ALineThatPassesItsBlockEndsTheReadingAndNothingPastItIsTaken) {
  peer_->answer(0x514D, [](std::span<uint8_t> b) -> uint16_t {
    const std::string first = log_line("KVXCO001I", "inside");
    std::memcpy(b.data() + RB_QM_ANSWER, first.c_str(), first.size() + 1);
    // The second line fills the block to its last byte without its NUL.
    const size_t at = RB_QM_ANSWER + first.size() + 1;
    // With no NUL up to the end of the block, a search for the end of this line that is not
    // bounded by the block would run past it.
    std::memset(b.data() + at, 'X', b.size() - at);
    store16le(b.data() + RB_QM_COUNT, 5);
    // 0x3006 is a code that ends a query well, so the refusal below comes from the count of 5 and
    // not from the answer code.
    return 0x3006;
  });
  // Its count claims lines the block does not hold: the answer is refused
  // whole as a corrupt answer, before anything of it is listed.
  EXPECT_EQ(fill(), RB_RC_INTERNAL);
  EXPECT_EQ(texts(), std::vector<std::string>{});
}

TEST_F(MsgLogList, TheStopFlagEndsTheQueryBeforeItsNextRequest) {
  peer_->answer(0x514D, [this](std::span<uint8_t> b) -> uint16_t {
    offsets_.push_back(0);
    // The flag is raised while the first request is being answered. Code 0 with no lines would
    // otherwise make the query ask on, and this peer gives the same answer each time, so only the
    // flag ends it here.
    stop_ = 1;
    store16le(b.data() + RB_QM_COUNT, 0);
    return 0;
  });
  fill();
  EXPECT_EQ(offsets_.size(), 1u);
}

TEST(MsgLogEntry, FieldsIconAndCorrelatorOfALine) {
  struct Case {
    std::string id;
    std::string text;
    bool keep;
    uint16_t icon;
    std::string shown;
  };
  const std::string prefixed = "@ADMIN SRV1 12 0 SUB1 TGT:  Install done.";
  // The last letter of the identifier chooses the icon, and an unknown one such as X counts as an
  // error. Unless it is kept, a correlator goes from the '@' through its colon and the blanks
  // after it; without a colon the text stays whole.
  const Case cases[] = {
      {"KVXCO014E", "plain", false, kIconError, "plain"},
      {"KVXCO014W", "plain", false, kIconWarning, "plain"},
      {"KVXCO014I", "plain", false, kIconInfo, "plain"},
      {"KVXCO014X", "plain", false, kIconError, "plain"},
      {"KVXCO014I", prefixed, false, kIconInfo, "Install done."},
      {"KVXCO014I", prefixed, true, kIconInfo, prefixed},
      {"KVXCO014I", "@no colon here", false, kIconInfo, "@no colon here"},
  };
  for (const Case& c : cases) {
    const MessageLogEntry e(log_line(c.id, c.text), c.keep);
    EXPECT_EQ(e.icon(), c.icon) << c.id;
    EXPECT_EQ(e.field(4), c.shown) << c.text << " keep " << c.keep;
  }
  // The fixed part is 20 characters of date and time, 25 of computer, 8 around the number 12345, 9
  // of identifier and 2 of colon and blank, 64 in all. Field 3 keeps the colon.
  const MessageLogEntry e(log_line("KVXCO014I", "x"), false);
  EXPECT_EQ(e.field(0), "2026/12/31");
  EXPECT_EQ(e.field(1), "10:11:12");
  EXPECT_EQ(e.field(2), "TARGET-ONE               ") << "the computer at its full width";
  EXPECT_EQ(e.field(3), "KVXCO014I:");
}

TEST_F(MsgLogList, ARefreshSendsTheFilterFromTheStartWithTheStopDefaultedOnlyWhenAllZero) {
  script({{0x3006, {}, 0}});
  struct Case {
    const char* what;
    mrx_date stop_date;
    mrx_time stop_time;
    mrx_date sent_date;
    mrx_time sent_time;
  };
  // The fourth member of the time does not count towards "all zero": 7 there still gives the
  // default stop, which is sent with 0 in its place. An hour of 10 alone is enough to have the
  // zero date sent unchanged.
  const Case cases[] = {
      {"all zero", {0, 0, 0}, {0, 0, 0, 7}, {10000, 12, 31}, {23, 59, 59, 0}},
      {"a zero date at 10:00:00", {0, 0, 0}, {10, 0, 0, 0}, {0, 0, 0}, {10, 0, 0, 0}},
      {"a date", {2026, 1, 2}, {0, 0, 0, 0}, {2026, 1, 2}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    RB_QM_FILTER f;
    f.target = "T1";
    f.stop_date = c.stop_date;
    f.stop_time = c.stop_time;
    f.seq_first = 7;
    f.level = 3;
    rb_qm_put_filter(owner_->filter, f);
    owner_->queries.clear();
    // The owner runs the query on this thread and copies the block's head before the answer
    // overwrites it, so queries[0] holds the request as sent once this returns.
    list_->RefreshLog();
    ASSERT_EQ(owner_->queries.size(), 1u) << c.what;
    const uint8_t* b = owner_->queries[0].data();
    const RB_QM_FILTER sent = rb_qm_get_filter(b);
    EXPECT_EQ(std::memcmp(&sent.stop_date, &c.sent_date, 4), 0) << c.what;
    EXPECT_EQ(std::memcmp(&sent.stop_time, &c.sent_time, 4), 0) << c.what;
    EXPECT_EQ(sent.target, "T1");
    EXPECT_EQ(sent.seq_first, 7u);
    EXPECT_EQ(sent.level, 3);
    EXPECT_EQ(load16le(b + 2), RB_QM_BLOCK_LEN);
    EXPECT_EQ(load32le(b + RB_QM_GENERATION), RB_QM_FIRST_CALL);
    EXPECT_EQ(load32le(b + RB_QM_OFFSET), 0u);
    EXPECT_EQ(sent.direction, RB_QM_FORWARDS);
    EXPECT_EQ(sent.order, RB_QM_OLDEST_FIRST);
    EXPECT_EQ(sent.time_limit_s, 2);
  }
}

TEST_F(MsgLogList, AColumnChangeHidesWithoutAQueryACorrelatorChangeQueriesAndEnterAsksTheHelp) {
  script({{0x3006, {log_line("KVXCO014W", "@ADMIN SRV1 1 0 S T: words")}, 0}});
  list_->change_filters(owner_->filter, MLColumns{0, 1, 1, 1, 1}, 1);
  ASSERT_EQ(owner_->queries.size(), 1u);
  EXPECT_EQ(texts(), std::vector<std::string>{"words"});

  // The first flag is the correlator and not the icon, which is why column 0 stays shown with that
  // flag at 0. Flags 1 to 4 match container columns 1 to 4, and column 5 is the text, which
  // field(4) returns.
  list_->change_filters(owner_->filter, MLColumns{0, 0, 1, 0, 1}, 0);
  EXPECT_EQ(owner_->queries.size(), 1u) << "a column change sends no 'QM'";
  EXPECT_FALSE(list_->container().isColumnShown(1)) << "date";
  EXPECT_TRUE(list_->container().isColumnShown(2)) << "time";
  EXPECT_FALSE(list_->container().isColumnShown(3)) << "computer";
  EXPECT_TRUE(list_->container().isColumnShown(4)) << "message number";
  EXPECT_TRUE(list_->container().isColumnShown(0)) << "the icon";
  EXPECT_TRUE(list_->container().isColumnShown(5));

  // Only the correlator flag differs from the call before. The prefix was cut from the listed
  // text, and it is back after the second query.
  list_->change_filters(owner_->filter, MLColumns{1, 0, 1, 0, 1}, 0);
  EXPECT_EQ(owner_->queries.size(), 2u) << "the correlator needs a new query";
  EXPECT_EQ(texts(), std::vector<std::string>{"@ADMIN SRV1 1 0 S T: words"});

  corbel::Event open(corbel::EventKind::raw, corbel::kMsgContainerOpen, kMsgLogContainer, 0, &list_->container());
  open.setWindow(&list_->container());
  EXPECT_TRUE(list_->container().dispatch(open));
  EXPECT_EQ(owner_->helped, std::vector<std::string>{"KVXCO014W"});
  // The list holds one entry, so index 9 names none and the event is reported as not handled.
  corbel::Event none(corbel::EventKind::raw, corbel::kMsgContainerOpen, kMsgLogContainer, 9, &list_->container());
  EXPECT_FALSE(list_->container().dispatch(none)) << "an enter without an entry is left";
}

}  // namespace

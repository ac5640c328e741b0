// The status rules of the processing task as tables: new statuses on
// hand-overs and reports, the command signs, the all-members tests, the
// error levels, report error codes and the command status filter.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <tuple>

#include "mora/co/bytes.h"
#include "mora/rhpt/rhpt_tree.h"
#include "mora/rq/rq_rhdb.h"
#include "mora/rq/tests/rq_testenv.h"

namespace {

using co::bytes::load16le;
using co::bytes::store16le;
using rq_test::Entry;

class RhptStatus : public rq_test::RqTest {
 protected:
  void SetUp() override {
    RqTest::SetUp();
    if (IsSkipped()) return;
    // A sense-code table of two codes.
    table_ = static_cast<RQ_SENSE_TBL*>(std::calloc(1, sizeof(RQ_SENSE_TBL) + 2 * sizeof(RQ_SENSE_ENTRY)));
    table_->count = 2;
    table_->entry[0] = {0x08010001, LEVEL_WARNING};
    table_->entry[1] = {0x08020002, LEVEL_SEVERE};
    tws()->sense_tbl = table_;
  }
  void TearDown() override {
    if (tws()) tws()->sense_tbl = nullptr;
    std::free(table_);
    RqTest::TearDown();
  }
  void report(uint32_t error, uint16_t level) {
    rhpt(ctx())->rpt_error = error;
    rhpt(ctx())->rpt_level = level;
  }
  RQ_SENSE_TBL* table_ = nullptr;
};

using Counts = std::array<uint16_t, 10>;  // count .. waiting
std::vector<uint8_t> block(const Counts& c, size_t lead = 0) {
  std::vector<uint8_t> b(lead + 2 * c.size() + 2, 0);
  for (size_t i = 0; i < c.size(); ++i) store16le(&b[lead + 2 * i], c[i]);
  return b;
}

TEST_F(RhptStatus, NewStatusFollowsTheUpdateKindTheOldStatusAndTheRecord) {
  struct Case {
    uint16_t kind, old, rec;
    uint32_t error;
    uint16_t level, expect;
  };
  const Case cases[] = {
      {1, 33, 21, 0, 0, 66},          {1, 66, 21, 0, 0, 66},          {1, 33, 17, 0, 0, 65},
      {1, 33, 18, 0, 0, 65},          {1, 33, 20, 0, 0, 65},          {1, 65, 20, 0, 0, 66},
      {1, 129, 18, 0, 0, 66},         {2, 66, 21, 0, 0, 513},         {2, 33, 21, 0x08010001, 4, 1025},
      {2, 129, 21, 0, 0, 513},        {2, 66, 20, 0x08010001, 4, 513}, {2, 66, 21, 0x081F0000, 4, 257},
      {2, 33, 18, 0x081F0002, 0, 257}, {2, 65, 17, 0, 0, 66},          {2, 65, 21, 0, 0, 0xFFFF},
      {2, 513, 21, 0x08010001, 4, 513}, {2, 1025, 20, 0, 0, 1025},     {2, 257, 21, 0, 0, 0xFFFF},
      {2, 17, 18, 0, 0, 0xFFFF},      {3, 33, 21, 0, 0, 0xFFFF},       {0, 33, 17, 0, 0, 0xFFFF},
  };
  Entry e(QE_REPORT, Q_INSTALL_RPT);
  for (const Case& c : cases) {
    report(c.error, c.level);
    EXPECT_EQ(get_new_stat(ctx(), &e.q(), c.old, c.rec, c.kind, nullptr), c.expect)
        << "kind " << c.kind << " old " << c.old << " record " << c.rec;
  }
}

TEST_F(RhptStatus, CommandSignsMoveMembersBetweenCounters) {
  // A change block with every counter 1 (count 5), added to 10s.
  struct Case {
    uint16_t command;
    int completed, failed, deleted, held, waiting;
  };
  const Case cases[] = {{Q_CANCEL_CMD, 1, 1, 1, -1, -1},
                        {Q_HOLD_CMD, 0, 0, 0, 1, -1},
                        {Q_RELEASE_CMD, 0, 0, 0, -1, 1},
                        {Q_RESET_PLAN_CMD, -1, -1, -1, 0, 1},
                        {Q_RESCHED_CMD, 0, 0, 0, 0, 0}};
  const Counts ten{10, 10, 10, 10, 10, 10, 10, 10, 10, 10};
  const Counts one{5, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  for (const Case& c : cases) {
    Entry cmd(QE_COMMAND, c.command);
    const Counts expect{10,
                        uint16_t(10 + c.completed),
                        uint16_t(10 + c.completed),
                        uint16_t(10 + c.failed),
                        uint16_t(10 + c.failed),
                        uint16_t(10 + c.failed),
                        uint16_t(10 + c.failed),
                        uint16_t(10 + c.held),
                        uint16_t(10 + c.deleted),
                        uint16_t(10 + c.waiting)};
    // subreq_info
    auto sub = block(ten);
    comp_sub_info(ctx(), &cmd.q(), sub.data(), block(one).data());
    EXPECT_EQ(sub, block(expect)) << "subreq_info, command " << c.command;
    // target_info: trg_ready moves with waiting.
    auto trg = block(ten, 2);
    store16le(trg.data(), 10);
    auto change = block(one, 2);
    store16le(change.data(), 1);
    comp_trg_info(ctx(), &cmd.q(), trg.data(), change.data());
    EXPECT_EQ(load16le(trg.data()), uint16_t(10 + c.waiting)) << "trg_ready, command " << c.command;
    EXPECT_EQ(std::vector<uint8_t>(trg.begin() + 2, trg.end()), block(expect)) << "command " << c.command;
    // svr_info then target_info.
    std::vector<uint8_t> area(RHDB_COUNTS_LEN + RHDB_TARGET_INFO_LEN + 2, 0);
    std::vector<uint8_t> delta(area.size(), 0);
    auto put = [](std::vector<uint8_t>& to, size_t at, const Counts& c) {
      for (size_t i = 0; i < c.size(); ++i) store16le(&to[at + 2 * i], c[i]);
    };
    put(area, 0, ten), put(area, 22, ten), put(delta, 0, one), put(delta, 22, one);
    comp_svr_info(ctx(), &cmd.q(), area.data(), delta.data());
    const auto want = block(expect);
    EXPECT_EQ(std::vector<uint8_t>(area.begin(), area.begin() + 20), std::vector<uint8_t>(want.begin(), want.end() - 2));
    EXPECT_EQ(load16le(&area[22 + 2 * RHDB_WAITING]), uint16_t(10 + c.waiting));
  }
  // Additions wrap at 16 bits.
  Entry cancel(QE_COMMAND, Q_CANCEL_CMD);
  auto sub = block({1, 0xFFFF, 0, 0, 0, 0, 0, 0, 0, 0});
  comp_sub_info(ctx(), &cancel.q(), sub.data(), block({1, 1, 0, 0, 0, 0, 0, 0, 0, 0}).data());
  EXPECT_EQ(load16le(&sub[2]), 0);
}

TEST_F(RhptStatus, AllMembersInAStatusNeedTheFanOutsClosed) {
  struct Case {
    Counts c;
    uint16_t fanout, status;
    bool dom, fnc;
  };
  //             count compl succ w e s c held del wait
  const Case cases[] = {
      {{3, 0, 0, 0, 0, 0, 0, 1, 1, 1}, 0, 33, true, true},
      {{3, 0, 0, 0, 0, 0, 0, 1, 0, 1}, 0, 33, false, false},
      {{2, 0, 0, 0, 0, 0, 0, 2, 0, 0}, 0, 129, true, true},
      {{2, 0, 0, 0, 0, 0, 0, 2, 0, 0}, 1, 129, true, false},
      {{2, 2, 2, 0, 0, 0, 0, 0, 2, 0}, 0, 257, true, true},
      {{2, 2, 2, 0, 0, 0, 0, 0, 2, 0}, 1, 257, true, false},
      {{2, 2, 2, 0, 0, 0, 0, 0, 2, 0}, 0, 513, false, false},
  };
  for (const Case& c : cases) {
    auto target_info = block(c.c, 2);
    EXPECT_EQ(chk_stat_dom(ctx(), target_info.data(), c.status), c.dom) << c.status;
    std::vector<uint8_t> area(44, 0);
    auto counts = block(c.c);
    std::memcpy(area.data(), counts.data(), 20);
    store16le(&area[42], c.fanout);
    EXPECT_EQ(chk_stat_fnc(ctx(), area.data(), c.status), c.fnc) << c.status;
    std::vector<uint8_t> root(22, 0);
    std::memcpy(root.data(), counts.data(), 20);
    store16le(&root[20], c.fanout);
    EXPECT_EQ(chk_stat_root(ctx(), root.data(), c.status), c.fnc) << c.status;
  }
  EXPECT_EQ(count_in_log("KVXRQ024E"), 3u);
}

TEST_F(RhptStatus, LevelIsTheWorstFailedCounter) {
  struct Case {
    Counts c;
    uint16_t level;
  };
  const Case cases[] = {
      {{3, 3, 3, 0, 0, 0, 0, 0, 0, 0}, 0},  {{3, 3, 0, 2, 0, 1, 0, 0, 0, 0}, 12},
      {{3, 1, 0, 1, 0, 0, 0, 0, 0, 0}, 4},  {{3, 2, 0, 1, 1, 0, 0, 0, 0, 0}, 8},
      {{3, 3, 0, 1, 1, 0, 1, 0, 0, 0}, 16},
  };
  for (const Case& c : cases) {
    auto b = block(c.c);
    EXPECT_EQ(get_sub_err_lvl(ctx(), b.data()), c.level);
    EXPECT_EQ(get_root_err_lvl(ctx(), b.data()), c.level);
    auto t = block(c.c, 2);
    EXPECT_EQ(get_dom_err_lvl(ctx(), t.data()), c.level);
  }
  EXPECT_EQ(rq_level_counter(0), RHDB_COMPL_SUCC);
  EXPECT_EQ(rq_level_counter(8), RHDB_FAILED_E);
  EXPECT_EQ(rq_level_counter(7), RHDB_FAILED_C);
}

TEST_F(RhptStatus, ReportErrorCodesAndLevels) {
  struct Case {
    uint16_t category, type, s1, s2, s3, s4;
    uint16_t rc;
    uint32_t error;
    uint16_t level;
  };
  const Case cases[] = {
      {QE_REPORT, 17, 0x0801, 0x0001, 0, 0, 0, 0x08010001, 4},
      {QE_REPORT, 30, 0x0802, 0x0002, 0, 0, 0, 0x08020002, 12},
      {QE_REPORT, 27, 0, 0, 0x0802, 0x0002, 0, 0x08020002, 12},
      {QE_REPORT, 28, 0x0801, 0x0001, 0x0802, 0x0002, 0, 0x08010001, 4},
      {QE_REPORT, 18, 0, 0, 0x0802, 0x0002, 0, 0, 0},
      {QE_REPORT, 255, 0x0999, 0x0001, 0, 0, 0, 0x09990001, 16},
      {QE_REPORT, 41, 0x0801, 0x0001, 0, 0, 6, 0xAAAA, 0xBB},
      {QE_COMMAND, 17, 0x0801, 0x0001, 0, 0, 0, 0, 0},
      {QE_REQUEST, 41, 0x0801, 0x0001, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    Entry e(c.category, c.type);
    store16le(&e.buf[1924], c.s1), store16le(&e.buf[1926], c.s2);
    store16le(&e.buf[1940], c.s3), store16le(&e.buf[1942], c.s4);
    uint32_t error = 0xAAAA;
    uint16_t level = 0xBB;
    EXPECT_EQ(get_errors(ctx(), &e.q(), &error, &level), c.rc) << c.type;
    EXPECT_EQ(error, c.error) << c.type;
    EXPECT_EQ(level, c.level) << c.type;
  }
  EXPECT_EQ(count_in_log("KVXRQ021E"), 1u);
  EXPECT_EQ(count_in_log("KVXRQ022E"), 1u);
}

TEST_F(RhptStatus, CommandsChangeOnlyListedStatusesAndNeverDeleteTheDeleted) {
  const uint16_t list[] = {33, 129, 66, 258, 259, 260, RQ_STAT_LIST_END};
  struct Case {
    uint16_t status, to;
    bool change;
  };
  const Case cases[] = {{33, 129, true},  {129, 129, false}, {65, 257, false}, {66, 257, true},
                        {258, 257, false}, {259, 257, false}, {260, 257, false}, {258, 33, true}};
  for (const Case& c : cases) EXPECT_EQ(chk_status(ctx(), c.status, list, c.to), c.change) << c.status;
}

TEST_F(RhptStatus, ReportDataIsVector14OrNoReport) {
  Entry e(QE_REPORT, Q_INSTALL_RPT);
  uint8_t data[RQ_RPT_DATA_LEN];
  get_rpt_data(ctx(), &e.q(), e.size(ctx()), data);
  EXPECT_EQ(load16le(data), RHDB_NO_REPORT);
  uint8_t* v = static_cast<uint8_t*>(co_qadd_vect(ctx(), &e.q(), e.cap(), V_DET_DATA, RQ_RPT_DATA_LEN));
  ASSERT_NE(v, nullptr);
  std::memset(v, 0x5A, RQ_RPT_DATA_LEN);
  store16le(v, 1);
  get_rpt_data(ctx(), &e.q(), e.size(ctx()), data);
  EXPECT_EQ(load16le(data), 1);
  EXPECT_EQ(data[RQ_RPT_DATA_LEN - 1], 0x5A);
}

TEST_F(RhptStatus, RenSearchFindsNamesInASortedListOnly) {
  const char list[] = "A\0\0\0\0\0\0\0B\0\0\0\0\0\0\0D\0\0\0\0\0\0\0";
  uint16_t at = 99;
  for (auto [name, found, index] : {std::tuple{"A", true, 0}, {"B", true, 1}, {"D", true, 2}, {"C", false, 99},
                                    {"E", false, 99}}) {
    char n[8] = {};
    std::memcpy(n, name, 1);
    at = 99;
    EXPECT_EQ(search_ren_in_list(ctx(), n, list, 3, &at), found) << name;
    EXPECT_EQ(at, index) << name;
  }
  EXPECT_LT(compare_ren("ABCDEFGHX", "ABCDEFGHY"), 1);
  EXPECT_EQ(compare_ren("ABCDEFGHX", "ABCDEFGHY"), 0);
}

}  // namespace

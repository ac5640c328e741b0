// The CM status transitions of an update-CM request: every cell of the
// table against a stored state, the force rule, the forced-update mark, and
// the refusals before the lookup.
#include <gtest/gtest.h>

#include "mora/vl/tests/vl_testenv.h"

namespace {

constexpr uint16_t A = 254, R = 255;
// Row: stored state, column: requested state.
constexpr uint16_t kTable[13][13] = {
    {A, R, 1, 1, 1, 1, R, R, 1, 1, 1, 9, R},
    {2, R, 1, 1, 1, 1, R, R, 1, 1, 1, 9, R},
    {2, R, A, 3, R, R, 2, 13, 1, R, R, R, R},
    {13, R, R, A, R, R, R, 13, R, 1, R, R, R},
    {2, R, R, R, A, 3, 2, 13, R, R, R, R, R},
    {13, R, R, R, R, A, R, R, R, R, R, R, R},
    {R, R, R, R, R, R, A, 13, R, R, R, R, R},
    {R, R, R, R, R, R, R, A, R, R, R, R, R},
    {2, R, R, R, R, R, 2, 13, A, 3, R, R, R},
    {13, R, R, R, R, R, R, 13, R, A, R, R, R},
    {13, R, R, R, R, R, R, R, R, R, A, R, R},
    {8, R, 1, 1, 1, 1, R, R, 1, 1, 1, A, R},
    {8, R, 1, 1, 1, 1, R, R, 1, 1, 1, 9, R},
};

class Transitions : public vl_test::VlTest {
 protected:
  static constexpr const char* kCf = "ACME.TOOL.REF.V1";

  void SetUp() override {
    VlTest::SetUp();
    if (IsSkipped()) return;
    target("ag1");
    catalog(kCf);
  }
  std::unique_ptr<QUEUE_ENTRY> updcm(uint8_t new_state, const std::string& cf = kCf) {
    auto q = request(Q_UPDCM_REQ, "ag1", cf);
    std::memset(q->type_data, 0, 12);
    q->type_data[11] = new_state;
    return q;
  }
  struct Answer {
    uint32_t result;
    uint16_t type;
    uint16_t mark;
  };
  Answer ask(const QUEUE_ENTRY& q, uint16_t force = 0) {
    Answer a{0, 0x7777, 0x7777};
    a.result = vl_chk_allwd_trns(ctx(), &q, force, &a.mark, &a.type);
    return a;
  }
};

TEST_F(Transitions, EveryCellOfTheTableAgainstTheStoredState) {
  for (uint8_t old_state = 0; old_state < 13; ++old_state) {
    // The flag bits above the state are not part of it.
    put_cms("ag1", kCf, old_state | CMS_AUTHORISED);
    for (uint8_t new_state = 0; new_state < 13; ++new_state) {
      const Answer a = ask(*updcm(new_state));
      EXPECT_EQ(a.result, 1u) << int(old_state) << "->" << int(new_state);
      EXPECT_EQ(a.type, kTable[old_state][new_state]) << int(old_state) << "->" << int(new_state);
    }
  }
}

TEST_F(Transitions, WithoutAStoredStatusTheFileCountsAsNotPresent) {
  struct Case {
    uint8_t new_state;
    uint16_t type;
  };
  for (const Case& c : {Case{2, 1}, Case{11, 9}, Case{0, A}, Case{1, R}}) {
    const Answer a = ask(*updcm(c.new_state));
    EXPECT_EQ(a.result, 1u);
    EXPECT_EQ(a.type, c.type) << int(c.new_state);
  }
}

TEST_F(Transitions, ForceTurnsARefusedMoveIntoTheOperationThatReachesTheNewState) {
  struct Case {
    uint8_t old_state, new_state;
    uint16_t type;
  };
  const Case cases[] = {
      {2, 5, 1},  {2, 4, 1},   {6, 3, 1},   {7, 10, 1},  {6, 2, 1},  {5, 6, 2},  {3, 6, 2},  {7, 11, 9},
      {6, 0, 2},  {7, 0, 13},  {5, 7, 13},  {10, 7, 13}, {12, 7, 8}, {4, 7, 13}, {8, 7, 13}, {2, 1, R},
      {2, 12, R}, {7, 1, R},   {0, 7, R},   {0, 0, A},   {1, 7, 2},  {11, 7, 8}, {11, 0, 8}, {1, 0, 2},
  };
  for (const Case& c : cases) {
    put_cms("ag1", kCf, c.old_state);
    EXPECT_EQ(ask(*updcm(c.new_state), 0).type, kTable[c.old_state][c.new_state]);
    const Answer a = ask(*updcm(c.new_state), 1);
    EXPECT_EQ(a.result, 1u);
    EXPECT_EQ(a.type, c.type) << int(c.old_state) << "->" << int(c.new_state);
  }
}

TEST_F(Transitions, OnlyARefusalThatStaysRefusedIsLogged) {
  put_cms("ag1", kCf, 2);
  size_t from = log_size();
  EXPECT_EQ(ask(*updcm(5), 1).type, 1);
  EXPECT_FALSE(logged("KVXVL132E", from));
  EXPECT_EQ(ask(*updcm(5), 0).type, R);
  EXPECT_TRUE(logged("KVXVL132E: The change management status of ACME.TOOL.REF.V1", from)) << log();
}

TEST_F(Transitions, TheForcedUpdateMarkFollowsTheOldAndNewStates) {
  struct Case {
    uint8_t old_state, new_state;
    uint16_t mark;
  };
  const Case cases[] = {
      {11, 2, 2}, {12, 3, 2}, {11, 4, 2}, {12, 5, 2}, {11, 8, 2}, {12, 9, 2}, {11, 10, 2}, {2, 8, 2},
      {3, 9, 2},  {0, 2, 0},  {11, 0, 0}, {11, 11, 0}, {12, 6, 0}, {2, 9, 0},  {3, 8, 0},   {1, 2, 0},
  };
  for (const Case& c : cases) {
    put_cms("ag1", kCf, c.old_state);
    EXPECT_EQ(ask(*updcm(c.new_state)).mark, c.mark) << int(c.old_state) << "->" << int(c.new_state);
  }
}

TEST_F(Transitions, RefusalsBeforeTheLookupLeaveTheTypeAsItWasOrRefuseIt) {
  // A state with no row or column.
  Answer a = ask(*updcm(32));
  EXPECT_EQ(a.result, 0u);
  EXPECT_EQ(a.type, R);
  EXPECT_EQ(a.mark, 0);
  EXPECT_TRUE(logged("KVXVL132E")) << log();

  // Reserved bytes in front of the new state.
  auto q = updcm(2);
  q->type_data[9] = 1;
  size_t from = log_size();
  a = ask(*q);
  EXPECT_EQ(a.result, 0u);
  EXPECT_EQ(a.type, R);
  EXPECT_FALSE(logged("KVXVL13", from));

  // A name the catalog does not hold.
  from = log_size();
  a = ask(*updcm(2, "ACME.NONE.REF.V1"));
  EXPECT_EQ(a.result, 0u);
  EXPECT_EQ(a.type, 0x7777);
  EXPECT_TRUE(logged("KVXVL133E: The change management status transition could not be checked (return code 5005)",
                     from))
      << log();
}

TEST_F(Transitions, AFileThatIsNotSoftwareMayOnlyBecomeNotPresentOrDistributed) {
  catalog("ACME.DATA.FILE", 0, CLASS_SHARE);
  for (uint8_t new_state = 0; new_state < 13; ++new_state) {
    const size_t from = log_size();
    const Answer a = ask(*updcm(new_state, "ACME.DATA.FILE"));
    const bool allowed = new_state == 0 || new_state == 11;
    EXPECT_EQ(a.result, allowed ? 1u : 0u) << int(new_state);
    EXPECT_EQ(a.type, allowed ? kTable[0][new_state] : 0x7777) << int(new_state);
    EXPECT_EQ(logged("KVXVL132E: The change management status of ACME.DATA.FILE", from), !allowed);
  }
}

}  // namespace

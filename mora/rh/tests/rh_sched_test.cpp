// The session's routines of the configuration functions: the focal-point
// check and the change reducers of registration reports.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mora/co/date.h"
#include "mora/co/qentry.h"
#include "mora/co/secq.h"
#include "mora/co/vector.h"
#include "mora/db/db_trgtab.h"
#include "mora/rh/rh_sched.h"
#include "mora/rh/tests/rh_testenv.h"
#include "mora/rq/rq.h"

namespace {

using namespace rh_test;

class SchedTest : public RhTest {};

TEST_F(SchedTest, FocalPointListHasRoomOrHoldsTheName) {
  auto* list = static_cast<DB_FOCAL_LIST*>(co_croca(ctx(), 24));
  list->max = 2;
  list->count = 1;
  bytes::field_put(list->entry[0].target_name, "F1");
  EXPECT_EQ(check_focal(ctx(), "F2"), 0);
  bytes::field_put(list->entry[1].target_name, "F2");
  list->count = 2;
  EXPECT_EQ(check_focal(ctx(), "F2"), 0);
  EXPECT_EQ(check_focal(ctx(), "F3"), RB_RC_FOCAL_FULL);
}

TEST_F(SchedTest, ConfigurationChangeKeepsOnlyWhatDiffers) {
  auto stored = std::make_unique<DB_TARGET_CONFIG>();
  std::memset(stored.get(), 0, sizeof *stored);
  bytes::field_put(stored->fixed.target_name, "T1");
  bytes::field_put(stored->fixed.description, "old");
  bytes::field_put(stored->customer, "ACME");
  stored->fixed.mode = DB_TARGET_PUSH;
  auto change = std::make_unique<DB_TARGET_CONFIG>(*stored);
  bytes::field_put(change->fixed.description, "new");
  get_trg_changes(ctx(), change.get(), stored.get());
  EXPECT_EQ(std::string(change->fixed.target_name), "T1");
  EXPECT_EQ(std::string(change->fixed.description), "new");
  EXPECT_EQ(std::string(change->customer), "");
  EXPECT_EQ(change->fixed.mode, 0);
}

TEST_F(SchedTest, ListChangesMarkNewChangedAndDeletedEntries) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* what;
    Pairs stored, fresh, want;
  };
  const Case cases[] = {
      {"unchanged", {{"A", "1"}}, {{"A", "1"}}, {}},
      {"new and changed", {{"A", "1"}, {"B", "2"}}, {{"A", "1"}, {"B", "3"}, {"C", "4"}}, {{"B", "3"}, {"C", "4"}}},
      {"deleted", {{"A", "1"}, {"B", "2"}}, {{"B", "2"}}, {{"A", "__Deleted"}}},
      {"all new", {}, {{"X", "9"}}, {{"X", "9"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto stored = std::make_unique<DB_TARGET_PARMS>();
    auto fresh = std::make_unique<DB_TARGET_PARMS>();
    std::memset(stored.get(), 0, sizeof *stored);
    std::memset(fresh.get(), 0, sizeof *fresh);
    auto fill = [](DB_TARGET_PARMS& p, const Pairs& v) {
      p.num_parms = static_cast<uint16_t>(v.size());
      for (size_t i = 0; i < v.size(); ++i) {
        bytes::field_put(p.parm[i].name, v[i].first);
        bytes::field_put(p.parm[i].value, v[i].second);
      }
    };
    fill(*stored, c.stored);
    fill(*fresh, c.fresh);
    ASSERT_EQ(get_trg_tk_changes(ctx(), fresh.get(), stored.get()), 0);
    Pairs got;
    for (uint16_t i = 0; i < fresh->num_parms; ++i) got.emplace_back(fresh->parm[i].name, fresh->parm[i].value);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(fresh->parm[fresh->num_parms].name[0], '\0') << "nothing of the old list stays behind";
  }
  // Hardware takes the longer mark.
  auto stored = std::make_unique<DB_TARGET_HW>();
  auto fresh = std::make_unique<DB_TARGET_HW>();
  std::memset(stored.get(), 0, sizeof *stored);
  std::memset(fresh.get(), 0, sizeof *fresh);
  stored->num_hw = 1;
  bytes::field_put(stored->hw[0].name, "CPU");
  get_trg_hw_changes(ctx(), fresh.get(), stored.get());
  ASSERT_EQ(fresh->num_hw, 1);
  EXPECT_EQ(std::string(fresh->hw[0].value), "__Deleted__");
}

}  // namespace

// Groups, dynamic groups and login targets kept in step with a target that
// is deleted or whose access keys or mode change: checked against every
// group's members, keys and mode and every user's login targets.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "mora/sf/tests/sf_group_env.h"

namespace {

using sf_test::DynSpec;
using sf_test::Names;

// A group as stored: members, TAK and mode.
struct Stored {
  Names members;
  uint32_t tak;
  uint8_t mode;
  bool operator==(const Stored&) const = default;
};
void PrintTo(const Stored& s, std::ostream* os) {
  *os << testing::PrintToString(s.members) << " tak " << std::hex << s.tak << " mode " << int{s.mode};
}

class Amend : public sf_test::GroupTest {
 protected:
  Stored stored(int32_t db_id, const std::string& name) {
    std::vector<uint8_t> rec(sizeof(DB_TARGET_GROUP));
    const char* key = name.c_str();
    EXPECT_EQ(db_get(ctx(), db_id, 1, &key, rec.data(), static_cast<uint32_t>(rec.size())), 0) << name;
    Stored s{};
    std::memcpy(&s.tak, &rec[140], 4);
    s.mode = rec[146];
    uint16_t n;
    std::memcpy(&n, &rec[148], 2);
    const size_t at = db_id == DB_TG ? 152 : 4396;
    for (uint16_t i = 0; i < n; ++i) s.members.emplace_back(reinterpret_cast<char*>(&rec[at + 64 * i]));
    return s;
  }
  void put_dyn_group(const std::string& name, const Names& statics, uint32_t tak, uint8_t mode) {
    DynSpec d;
    d.name = name;
    d.statics = statics;
    d.tak = tak;
    d.mode = mode;
    put_dyn(d);
  }
};

// Keys and modes of the fixture targets used here:
//   T001 2 PUSH   T002 4 PUSH+FOCAL   T003 8 PULL   T005 2 PUSH+FOCAL   T006 4 PULL
constexpr uint8_t kPush = DB_TARGET_PUSH, kPull = DB_TARGET_PULL, kFocal = DB_TARGET_FOCAL;

TEST_F(Amend, DeletionLeavesGroupsAndLoginTargets) {
  put_group("GA", {"T001", "T002", "T005"}, 0x6, DB_CLIENT, kPush | kFocal);
  put_group("GB", {"T001", "T003"}, 0x4, DB_CLIENT, kPull);  // does not hold T002: left alone
  put_group("GC", {"T002", "T006"}, 0x4, DB_CLIENT, kPush | kFocal | kPull);
  put_dyn_group("DG", {"T002", "T003"}, 0xC, kPush | kFocal | kPull);
  put_user("U1", {"T001", "T002", "T003"});
  put_user("U2", {"T004"});

  ASSERT_EQ(sf_amend_target_db(ctx(), "T002", nullptr, 0x0F), 0);

  EXPECT_EQ(stored(DB_TG, "GA"), (Stored{{"T001", "T005"}, 0x2, kPush | kFocal}));
  EXPECT_EQ(stored(DB_TG, "GB"), (Stored{{"T001", "T003"}, 0x4, kPull}));
  EXPECT_EQ(stored(DB_TG, "GC"), (Stored{{"T006"}, 0x4, kPull}));  // T006 has key 4 too
  EXPECT_EQ(stored(DB_DTG, "DG"), (Stored{{"T003"}, 0x8, kPull}));
  EXPECT_EQ(logins("U1"), (Names{"T001", "T003"}));
  EXPECT_EQ(logins("U2"), (Names{"T004"}));
}

TEST_F(Amend, KeyAndModeChangesKeepWhatMembersStillHave) {
  put_group("GA", {"T001", "T002", "T006"}, 0x6, DB_CLIENT, kPush | kFocal | kPull);
  put_group("GB", {"T002", "T001"}, 0x6, DB_CLIENT, kPush | kFocal);
  put_group("GX", {"T001"}, 0x10, DB_CLIENT, kPush);  // does not hold T002: left alone
  put_dyn_group("DG", {"T002"}, 0x4, kPush | kFocal);
  put_user("U1", {"T001", "T002"});

  TRG_CNTL rec{};
  std::strcpy(rec.target_name, "T002");
  rec.trg_acc_keys = 0x1;
  rec.mode = kPull | DB_TARGET_RTFOCAL;
  ASSERT_EQ(sf_amend_target_db(ctx(), "T002", &rec, SF_AMEND_TAK | SF_AMEND_MODE), 0);

  EXPECT_EQ(stored(DB_TG, "GA"), (Stored{{"T001", "T002", "T006"}, 0x7, kPush | kPull}));
  EXPECT_EQ(stored(DB_TG, "GB"), (Stored{{"T002", "T001"}, 0x3, kPush | kPull}));
  EXPECT_EQ(stored(DB_TG, "GX"), (Stored{{"T001"}, 0x10, kPush}));
  EXPECT_EQ(stored(DB_DTG, "DG"), (Stored{{"T002"}, 0x1, kPull}));
  EXPECT_EQ(logins("U1"), (Names{"T001", "T002"}));  // a change is no removal

  // Only the key changes: the mode stays as it was.
  rec.trg_acc_keys = 0x8;
  ASSERT_EQ(sf_amend_target_db(ctx(), "T002", &rec, SF_AMEND_TAK), 0);
  EXPECT_EQ(stored(DB_TG, "GB"), (Stored{{"T002", "T001"}, 0xB, kPush | kPull}));
}

}  // namespace

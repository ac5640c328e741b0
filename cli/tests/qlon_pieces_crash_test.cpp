// A command killed (SIGKILL) between the pieces of a record it writes: the
// command runs through qlon_api in a child process, which kills itself
// before its Nth 'AE' piece; the server's record is then the old one,
// whole. Bounded: one kill per piece boundary of each record.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>

#include "cli/qlon.h"
#include "cli/qlon_pieces.h"
#include "cli/tests/qlon_group_env.h"

namespace {

using namespace qlon_test;

long g_kill_at = 0;
long g_pieces = 0;

void kill_before_piece(uint16_t) {
  if (++g_pieces == g_kill_at) ::raise(SIGKILL);
}

class QlonPiecesCrashTest : public QlonGroupTest {
 protected:
  // Runs the command in a child through qlon_api, killed before its
  // `kill_at`th piece: the child's exit code (128 + 9 when it was killed).
  int run_killed(std::vector<std::string> words, long kill_at) {
    return msg_test::in_child([&] {
      ::setenv("KVXUSER", "ADM", 1);
      ::setenv("KVXPASSWORD", "", 1);
      g_kill_at = kill_at;
      g_pieces = 0;
      clim_set_piece_hook(kill_before_piece);
      words.insert(words.begin(), "qlon_api");
      std::vector<char*> argv;
      for (auto& w : words) argv.push_back(w.data());
      argv.push_back(nullptr);
      const std::string out = (dir() / "killed.out").string();
      return qlon_api(static_cast<int>(argv.size() - 1), argv.data(), out.c_str());
    });
  }
  std::vector<uint8_t> parms(int32_t type, const std::string& key) {
    auto rec = std::make_unique<DB_TARGET_PARMS>();
    std::memset(rec.get(), 0, sizeof *rec);
    const char* k = key.c_str();
    if (db_get(ctx(), type, 1, &k, rec.get(), sizeof *rec) != 0) return {};
    const auto* raw = reinterpret_cast<const uint8_t*>(rec.get());
    return {raw, raw + 68 + 62 * rec->num_parms};
  }
};

TEST_F(QlonPiecesCrashTest, AGroupWriteKilledBetweenItsPiecesLeavesTheOldGroupWhole) {
  const std::vector<std::string> many = add_targets("M", 1001);
  static_group("BIG", {many.begin(), many.begin() + 999});
  const std::vector<uint8_t> old_group = stored(DB_TG, "BIG");
  // 152 + 64 x 1000 bytes: three pieces; the kill comes before the second
  // and before the third.
  for (long at = 2; at <= 3; ++at) {
    SCOPED_TRACE(at);
    EXPECT_EQ(run_killed({"ADDGP", "BIG", "M999"}, at), 128 + SIGKILL);
    EXPECT_EQ(stored(DB_TG, "BIG"), old_group);
  }
  // Unkilled, the same command writes the new group.
  EXPECT_EQ(run_killed({"ADDGP", "BIG", "M999"}, 0), 0);
  EXPECT_EQ(members_of(DB_TG, "BIG").size(), 1000u);
}

TEST_F(QlonPiecesCrashTest, AParameterListWriteKilledBetweenItsPiecesLeavesTheOldListWhole) {
  auto rec = std::make_unique<DB_TARGET_PARMS>();
  std::memset(rec.get(), 0, sizeof *rec);
  rh_test::bytes::field_put(rec->target_name, "T1");
  rec->num_parms = DB_MAX_TRG_PARMS;
  for (int i = 0; i < DB_MAX_TRG_PARMS; ++i) {
    rh_test::bytes::field_put(rec->parm[i].name, "P" + std::to_string(i));
    rh_test::bytes::field_put(rec->parm[i].value, "v" + std::to_string(i));
  }
  const char* key = rec->target_name;
  ASSERT_EQ(db_put(ctx(), DB_PRM, 1, &key, rec.get(), sizeof *rec), 0);
  const std::vector<uint8_t> old_list = parms(DB_PRM, "T1");
  ASSERT_EQ(old_list.size(), 68u + 62 * 1000);
  // The head, then 478, 478 and 44 entries: kills before pieces 2 to 4.
  for (long at = 2; at <= 4; ++at) {
    SCOPED_TRACE(at);
    EXPECT_EQ(run_killed({"ADDPM", "T1", "-I", "P5=new"}, at), 128 + SIGKILL);
    EXPECT_EQ(parms(DB_PRM, "T1"), old_list);
  }
  EXPECT_EQ(run_killed({"ADDPM", "T1", "-I", "P5=new"}, 0), 0);
  EXPECT_NE(parms(DB_PRM, "T1"), old_list);
  EXPECT_EQ(parms(DB_PRM, "T1").size(), old_list.size());
}

}  // namespace

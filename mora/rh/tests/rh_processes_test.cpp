// Sessions across processes: handles are unique on the machine, a process
// killed while it holds RBH_SEMA4 blocks no later session start, and a
// profile changed by another process changes the rights of the next block.
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "mora/co/sema4.h"
#include "mora/rh/tests/rh_testenv.h"

namespace {

using namespace rh_test;

class ProcessesTest : public RhTest {};

TEST_F(ProcessesTest, SessionsOpenedAtOnceGetDistinctHandles) {
  constexpr int kChildren = 3, kSessions = 20;
  const auto go = dir() / "go";
  std::vector<pid_t> pids;
  for (int i = 0; i < kChildren; ++i) {
    const auto out = dir() / ("handles" + std::to_string(i));
    pids.push_back(start_child([&, out](CO_CTX c) {
      own_target_pwd(c);
      wait_file(go);
      std::ofstream f(out);
      for (int n = 0; n < kSessions; ++n) {
        Bytes on = on_block({"T1", "BOB", RB_CLIENT_CLI});
        if (rb_api_h(c, on.data()) != 0) return 1;
        f << u32(on, RB_OFF_HANDLE) << "\n";
      }
      return 0;
    }));
  }
  msg_test::hand_over_file(go, "");
  for (pid_t p : pids) EXPECT_EQ(wait_child(p), 0);
  std::set<uint32_t> seen;
  for (int i = 0; i < kChildren; ++i) {
    std::ifstream f(dir() / ("handles" + std::to_string(i)));
    for (uint32_t h; f >> h;) EXPECT_TRUE(seen.insert(h).second) << "handle " << h << " given twice";
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kChildren * kSessions));
}

TEST_F(ProcessesTest, AHolderKilledWithTheSemaphoreBlocksNoLaterStart) {
  const auto held = dir() / "held";
  const pid_t holder = start_child([&](CO_CTX c) {
    CO_SEM_REC* sem = nullptr;
    if (co_open_sema4(c, "RBH_SEMA4", &sem, 0, CO_SEM_MUTEX) != 0) return 1;
    if (co_req_sema4(c, sem, CO_SEM_WAIT_FOREVER) != 0) return 2;
    msg_test::hand_over_file(held, "");
    ::pause();
    return 0;
  });
  ASSERT_TRUE(wait_file(held));
  ::kill(holder, SIGKILL);
  EXPECT_EQ(wait_child(holder), 128 + SIGKILL);
  // The next start gets the semaphore that its holder left behind.
  EXPECT_EQ(in_child([&](CO_CTX c) {
              own_target_pwd(c);
              Bytes on = on_block({"T1", "BOB", RB_CLIENT_CLI});
              return rb_api_h(c, on.data()) == 0 && u32(on, RB_OFF_HANDLE) != 0 ? 0 : 1;
            }),
            0);
  EXPECT_NE(open({"T1", "BOB", RB_CLIENT_CLI}), 0u);
}

TEST_F(ProcessesTest, AProfileChangedElsewhereChangesTheNextBlocksRights) {
  const uint32_t h = open({"T1", "BOB", RB_CLIENT_CLI});
  ASSERT_NE(h, 0u);
  Bytes dt = block(RB_DATE_TIME, 40, h);
  constexpr uint32_t kHoldRight = 0x2000;  // R6 = 2
  EXPECT_EQ(rbh_auth(ctx(), dt.data(), kHoldRight, nullptr, 0, 0), RB_RC_NOT_AUTH);
  auto set_profile = [&](std::vector<uint8_t> rights) {
    return in_child([&](CO_CTX c) {
      AUTH_PROFILE p{};
      bytes::field_put(p.name, "USERP");
      std::memcpy(p.flags, rights.data(), rights.size());
      const char* key = p.name;
      const uint16_t rc = db_put(c, DB_APR, 1, &key, &p, sizeof p);
      return rc == 0 || rc == DBE_REPLACED ? 0 : 1;
    });
  };
  ASSERT_EQ(set_profile({0, 0, 0, 0, 0, 2, 0, 0, 0}), 0);
  EXPECT_EQ(call(dt), 0);
  EXPECT_EQ(rbh_conn(ctx())->auth, 0x40000u | kHoldRight);
  EXPECT_EQ(rbh_auth(ctx(), dt.data(), kHoldRight, nullptr, 0, 0), 0);
  ASSERT_EQ(set_profile({0, 0, 0, 0, 0, 0, 0, 0, 0}), 0);
  EXPECT_EQ(call(dt), 0);
  EXPECT_EQ(rbh_conn(ctx())->auth, 0x40000u);  // only the configuration's bit is left
  EXPECT_EQ(rbh_auth(ctx(), dt.data(), kHoldRight, nullptr, 0, 0), RB_RC_NOT_AUTH);
}

}  // namespace

// 'RT' renames a target and 'CF' activates the configuration.
#include "mora/rh/tests/config_testenv.h"

namespace {

using namespace rh_test;

class ConfigFunctionsTest : public ConfigTest {
 protected:
  static Bytes rt(uint32_t h, const std::string& from, const std::string& to) {
    Bytes b = block(RB_REN_TARGET, 156, h);
    put_text(b, 28, 64, from);
    put_text(b, 92, 64, to);
    return b;
  }
  uint16_t rename(uint32_t h, const std::string& from, const std::string& to) {
    Bytes b = rt(h, from, to);
    return call(b);
  }
};

TEST_F(ConfigFunctionsTest, RenameTarget) {
  add_target({"K8", DB_CLIENT | DB_TARGET_LOCAL, DB_TARGET_PUSH, 0, 1, "", "", ""});
  set_tak("K8", 0x8);
  const uint32_t h = open({"T1", "OLGA", RB_CLIENT_CLI});
  ASSERT_NE(h, 0u);
  struct Case {
    const char* what;
    std::string from, to;
    uint16_t rc;
  } cases[] = {
      {"to the name of another target", "T3", "T2", RB_RC_NAME_IN_USE},
      {"a target that does not exist", "NOSUCH", "NEW1", DBE_NOT_FOUND},
      {"a target whose key is not owned", "K8", "NEW2", RB_RC_TAK},
      {"to a name with a slash", "T3", "T3/NEW", RB_RC_BAD_TG_NAME},
      {"to a name with a backslash", "T3", "T3\\NEW", RB_RC_BAD_TG_NAME},
      {"a target", "T3", "T3NEW", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clear_signal(EV_CFG);
    const size_t from = log_size();
    EXPECT_EQ(rename(h, c.from, c.to), c.rc);
    EXPECT_EQ(has_target(c.to), c.rc == 0 || c.to == "T2");
    EXPECT_EQ(signal(EV_CFG), c.rc == 0 ? 1 : 0);
    if (c.rc == 0) { EXPECT_TRUE(logged("KVXRB022I: Target T3 was renamed to T3NEW", from)); }
    if (c.rc == RB_RC_BAD_TG_NAME) {
      EXPECT_TRUE(logged("KVXRB179E: Target name " + c.to + " is refused", from)) << log().substr(from);
    }
  }
  EXPECT_TRUE(has_target("T2"));

  // The session's own target: later blocks of the session act for the new
  // name (its own target may not be deleted under it).
  ASSERT_EQ(rename(h, "T1", "T1NEW"), 0);
  Bytes del = de(h, DB_TRG, "T1NEW");
  EXPECT_EQ(call(del), RB_RC_OWN_TARGET);

  const uint32_t hv = open({"T3NEW", "VERA", RB_CLIENT_CLI});
  ASSERT_NE(hv, 0u);
  Bytes refused = rt(hv, "T2", "T2NEW");
  EXPECT_EQ(call(refused), RB_RC_NOT_AUTH);
  EXPECT_TRUE(has_target("T2"));
}

TEST_F(ConfigFunctionsTest, ActivateConfiguration) {
  const uint32_t mem_gen = db_test::cntl()->mem_gen;
  const uint32_t hv = open({"T1", "VERA", RB_CLIENT_CLI});
  Bytes refused = block(RB_ACT_CONFIG, 28, hv);
  const size_t from = log_size();
  EXPECT_EQ(call(refused), RB_RC_NOT_AUTH);
  EXPECT_FALSE(logged("KVXCO019I", from));
  EXPECT_EQ(db_test::cntl()->mem_gen, mem_gen);

  for (const char* user : {"OLGA", "UMA"}) {  // rights bit 1, or bit 13
    SCOPED_TRACE(user);
    const uint32_t h = open({"T1", user, RB_CLIENT_CLI});
    const uint32_t before = db_test::cntl()->mem_gen;
    const size_t from = log_size();
    Bytes b = block(RB_ACT_CONFIG, 28, h);
    EXPECT_EQ(call(b), 0);
    EXPECT_EQ(db_test::cntl()->mem_gen, before + 1);
    // The database's own tasks take in its signal at their next call: the
    // log tells what was posted, in order.
    const std::string posted = log().substr(from);
    const size_t reload = posted.find("KVXCO019I: Value 5 posted for signal 1");
    EXPECT_NE(reload, std::string::npos);
    EXPECT_NE(posted.find("KVXCO019I: Value 2 posted for signal 3", reload), std::string::npos);
  }
}

}  // namespace

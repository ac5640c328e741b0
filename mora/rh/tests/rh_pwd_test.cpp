// 'PW': the window of failed user-password checks with MAX ATTEMPTS 3, its
// answers and the user record it leaves, sessions of one user failing at
// once, and no password in the log, the traces or the answer.
//
// The installation's clock is fixed through platform.ini (the test
// flavour's clock override), so that hours pass between two checks.
// One test per process (the database fixture): ctest runs each alone.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "mora/co/tests/msg_testenv.h"
#include "mora/rh/tests/rh_testenv.h"
#include "tests/support/test_clock.h"

#ifdef KVX_TEST_FLAVOUR
namespace {

using namespace rh_test;

constexpr int64_t kT0 = 1900000000;  // 2030-03-17, a fixed moment
constexpr int64_t kHour = 3600;

class PwdTest : public RhTest {
 protected:
  void SetUp() override {
    RhTest::SetUp();
    if (IsSkipped()) return;
    config().max_attempts = 3;
    add_user("EVE", "evepass1", "ADMIN", 3, true, {});
    add_user("FRED", "fredpas1", "ADMIN", 3, true, {});
    add_user("NOPW", "", "ADMIN", 3, true, {});
    ASSERT_TRUE(msg_test::hand_over_file(kvx_test::platform_ini(dir()), "[arp]\n127.0.0.1 = 02-00-5e-10-00-01\n"));
    set_clock(kT0);
  }
  void set_clock(int64_t at) { ASSERT_EQ(kvx_test::set_clock(dir(), at), 0); }
  USER_DEFINITION user(const std::string& name) {
    USER_DEFINITION u{};
    const char* k = name.c_str();
    EXPECT_EQ(db_get(ctx(), DB_USR, 1, &k, &u, sizeof u), 0);
    return u;
  }
  // A 'PW' of the user password in a session of `name` on the server.
  uint16_t check(const std::string& name, const std::string& pwd, CO_CTX c = nullptr, Bytes* answer = nullptr) {
    CO_CTX use = c ? c : ctx();
    Bytes on = on_block(On("ws1", name, RB_CLIENT_CLI, 2, 0));
    if (uint16_t rc = call(on, use); rc != 0) return rc;  // a revoked user is refused at the start already
    const uint32_t h = u32(on, RB_OFF_HANDLE);
    Bytes b = pw_block(use, h, pwd, RB_NOPW_FLG, co_tcb(use)->rbh_scramble_key);
    const uint16_t rc = call(b, use);
    if (answer) *answer = b;
    Bytes off = block(RB_STOP_API, RB_COMMON_LEN, h);
    call(off, use);
    return rc;
  }
};

TEST_F(PwdTest, FailureWindowTable) {
  struct Step {
    const char* what;
    const char* user;
    const char* pwd;
    int64_t at;
    uint16_t rc;
    uint16_t attempts;    // left afterwards
    int64_t window;       // first failure of the window afterwards (0 none)
    const char* message;  // logged by the step
  } steps[] = {
      {"failure 1 opens the window", "EVE", "wrong111", kT0, RB_RC_BAD_PWD, 3, kT0, "KVXRB120E"},
      {"failure 2", "EVE", "wrong111", kT0 + kHour, RB_RC_BAD_PWD, 2, kT0, "KVXRB120E"},
      {"failure 3", "EVE", "wrong111", kT0 + 2 * kHour, RB_RC_BAD_PWD, 1, kT0, "KVXRB120E"},
      {"failure 4 within 24 hours revokes", "EVE", "wrong111", kT0 + 3 * kHour, RB_RC_REVOKED, 0, kT0, "KVXRB121E"},
      {"a correct password is not even checked", "EVE", "evepass1", kT0 + 4 * kHour, RB_RC_REVOKED, 0, kT0,
       "KVXRB121E"},
      {"another user: failure 1", "FRED", "wrong111", kT0, RB_RC_BAD_PWD, 3, kT0, "KVXRB120E"},
      {"failure 25 hours later opens a new window", "FRED", "wrong111", kT0 + 25 * kHour, RB_RC_BAD_PWD, 3,
       kT0 + 25 * kHour, "KVXRB120E"},
      {"a failure inside the new window", "FRED", "wrong111", kT0 + 26 * kHour, RB_RC_BAD_PWD, 2, kT0 + 25 * kHour,
       "KVXRB120E"},
      {"a correct password resets the window", "FRED", "fredpas1", kT0 + 27 * kHour, 0, 4, 0, "KVXRB122E"},
      {"no stored password never matches", "NOPW", "", kT0, RB_RC_BAD_PWD, 3, kT0, "KVXRB120E"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    set_clock(s.at);
    const size_t from = log_size();
    Bytes answer;
    EXPECT_EQ(check(s.user, s.pwd, nullptr, &answer), s.rc);
    const USER_DEFINITION u = user(s.user);
    EXPECT_EQ(u.attempts_left, s.attempts);
    EXPECT_EQ(u.first_fail_time, s.window);
    EXPECT_TRUE(logged(s.message, from));
    if (!answer.empty()) {
      EXPECT_EQ(Bytes(answer.begin() + RB_PW_AUTH + 4, answer.begin() + RB_PW_TARGET_PWD + RB_PW_FIELD_LEN),
                Bytes(28, 0))
          << "the password fields go back cleared";
    }
    if (s.rc == RB_RC_BAD_PWD) {
      EXPECT_EQ(std::string(u.fail_name), "ws1");
      EXPECT_NE(u.last_fail_date.year, 0);
    }
  }
  // The reset handed back where and when the last failure was, and cleared it.
  set_clock(kT0 + 40 * kHour);
  check("FRED", "wrong111");
  set_clock(kT0 + 41 * kHour);
  Bytes answer;
  ASSERT_EQ(check("FRED", "fredpas1", nullptr, &answer), 0);
  EXPECT_EQ(text(answer, RB_PW_FAIL_TARGET, 64), "ws1");
  mrx_date d{};
  mrx_time t{};
  co_sec_to_time(ctx(), &d, &t, static_cast<int32_t>(kT0 + 40 * kHour));
  EXPECT_EQ(u16(answer, RB_PW_FAIL_DATE), d.year);
  EXPECT_EQ(answer[RB_PW_FAIL_DATE + 4], t.hour);
  const USER_DEFINITION u = user("FRED");
  EXPECT_EQ(u.fail_name[0], '\0');
  EXPECT_EQ(u.last_fail_date.year, 0);

  // No password, given or stored, in the log or the traces.
  for (const char* file : {"kvxlog", "kvxtrc1", "kvxtrc2", "kvxapi"}) {
    const std::string content = msg_test::read_file(dir() / file);
    for (const char* secret : {"wrong111", "fredpas1", "evepass1"}) {
      EXPECT_EQ(content.find(secret), std::string::npos) << secret << " in " << file;
      EXPECT_EQ(content.find(hex_of(secret)), std::string::npos) << secret << " dumped in " << file;
    }
  }
}

TEST_F(PwdTest, SessionsFailingAtOnceRevokeAfterExactlyMaxAttemptsPlusOne) {
  constexpr int kSessions = 6, kTries = 2;
  std::vector<pid_t> children;
  const std::filesystem::path go = dir() / "go";
  for (int i = 0; i < kSessions; ++i) {
    children.push_back(start_child([&](CO_CTX c) {
      own_target_pwd(c);
      wait_file(go);
      int bad = 0;
      for (int n = 0; n < kTries; ++n) {
        const uint16_t rc = check("EVE", "wrong111", c);
        if (rc == RB_RC_BAD_PWD) ++bad;
        else if (rc != RB_RC_REVOKED) return 100 + rc % 100;
      }
      return bad;
    }));
  }
  msg_test::hand_over_file(go, "");
  int counted = 0;
  for (pid_t p : children) {
    const int rc = wait_child(p);
    ASSERT_LT(rc, 100) << "a check answered neither 0x3146 nor 0x3147";
    counted += rc;
  }
  EXPECT_EQ(counted, 3) << "MAX ATTEMPTS wrong answers, then the revocation";
  EXPECT_EQ(user("EVE").attempts_left, 0);
}

// A wrong target password is counted like a user's: MAX ATTEMPTS wrong
// answers in 24 hours, then the target is refused, its right password too,
// until the window has passed; a correct password before that resets the
// count. (A session of this machine is one of its own target, ws1.)
TEST_F(PwdTest, TargetPasswordFailuresAreCountedAndRevokeTheTargetForTheirWindow) {
  auto target_check = [&](const std::string& pwd) {
    Bytes on = on_block(On("ws1", "EVE", RB_CLIENT_CLI, 2, 0));
    if (uint16_t rc = call(on); rc != 0) return uint16_t(0xFFFF);
    const uint32_t h = u32(on, RB_OFF_HANDLE);
    Bytes b = pw_block(ctx(), h, RB_NOPW_FLG, pwd, co_tcb(ctx())->rbh_scramble_key);
    const uint16_t rc = call(b);
    Bytes off = block(RB_STOP_API, RB_COMMON_LEN, h);
    call(off);
    return rc;
  };
  struct Step {
    const char* what;
    const char* pwd;
    int64_t at;
    uint16_t rc;
    const char* message;
  } steps[] = {
      {"failure 1", "wrong111", kT0, RB_RC_BAD_PWD, "KVXRB118E"},
      {"a correct password resets the count", kPwdServer, kT0 + 1, 0, nullptr},
      {"failure 1 again", "wrong111", kT0 + 2, RB_RC_BAD_PWD, "KVXRB118E"},
      {"failure 2", "wrong111", kT0 + 3, RB_RC_BAD_PWD, "KVXRB118E"},
      {"failure 3", "wrong111", kT0 + 4, RB_RC_BAD_PWD, "KVXRB118E"},
      {"failure 4 within 24 hours revokes", "wrong111", kT0 + 5, RB_RC_REVOKED, "KVXRB174E"},
      {"the right password is refused now", kPwdServer, kT0 + kHour, RB_RC_REVOKED, "KVXRB174E"},
      {"after the window the right password is taken", kPwdServer, kT0 + 25 * kHour, 0, nullptr},
      {"and the count starts afresh", "wrong111", kT0 + 26 * kHour, RB_RC_BAD_PWD, "KVXRB118E"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    set_clock(s.at);
    const size_t from = log_size();
    EXPECT_EQ(target_check(s.pwd), s.rc) << log();
    if (s.message) {
      EXPECT_TRUE(logged(s.message, from)) << s.message;
    }
  }
  EXPECT_EQ(user("EVE").attempts_left, 3) << "the user's own count is untouched";
}

}  // namespace
#endif

// The task's user and the start-up password of a GUI process: what the
// environment gives, and that the password reaches nothing the process
// writes or starts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "mora/co/tests/msg_testenv.h"
#include "mora/co/tests/test_locales.h"
#include "mora/co/trace.h"
#include "ui/gi_os.h"
#include "ui/gi_tws.h"

using namespace msg_test;

namespace {

constexpr const char* kPassword = "Secret-Pw-4711";

class GiOs : public ::testing::Test {
 protected:
  void SetUp() override { work_ = static_cast<TWS*>(task_.ctx()); }
  void TearDown() override {
    ::unsetenv("KVXUSER");
    ::unsetenv("KVXPASSWORD");
  }
  Install inst_;
  Task task_{"Qlongi", 1, TWS_SIZE};
  TWS* work_ = nullptr;
};

TEST_F(GiOs, TheFirstProcessTakesItsUserFromTheEnvironment) {
  struct Case {
    const char* value;  // null: not set
    const char* user;
  };
  const Case cases[] = {
      {"ADMIN   ", "ADMIN"},
      {"ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNO"},  // 20 characters: 15 kept
      {"ABCDEFGHIJKLMN     X", "ABCDEFGHIJKLMN"},   // the cut first, then the blanks
      {"", ""},
      {nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "(unset)" : c.value);
    std::strcpy(task_.tcb()->user, "OLDUSER");
    if (c.value != nullptr)
      ::setenv("KVXUSER", c.value, 1);
    else
      ::unsetenv("KVXUSER");
    OS_SET_TCB_USER(task_.ctx(), 1);
    EXPECT_STREQ(task_.tcb()->user, c.user);
  }
}

TEST_F(GiOs, ThePasswordIsReadOnceAndReachesNoTraceLogOrChild) {
  ::setenv("KVXUSER", "ADMIN", 1);
  ::setenv("KVXPASSWORD", "Secret-Pw-4711  ", 1);
  co_trc2(task_.ctx(), 0, 0, "gi_os_test", "before the user is set");
  OS_SET_TCB_USER(task_.ctx(), 1);
  co_trc2(task_.ctx(), 0, 0, "gi_os_test", "after the user is set");
  EXPECT_STREQ(work_->logon_password, kPassword) << "the logon takes it from the task";
  EXPECT_EQ(std::getenv("KVXPASSWORD"), nullptr);
  // What a process started now finds in its environment.
  const fs::path env = inst_.dir() / "child.env";
  ASSERT_EQ(std::system(("env >" + env.string()).c_str()), 0);
  const std::string child = read_file(env);
  EXPECT_NE(child.find("KVXUSER=ADMIN"), std::string::npos);
  EXPECT_EQ(child.find(kPassword), std::string::npos);
  task_.end();
  for (const auto& entry : fs::recursive_directory_iterator(inst_.dir())) {
    if (!entry.is_regular_file()) continue;
    EXPECT_EQ(read_file(entry.path()).find(kPassword), std::string::npos) << entry.path();
  }
}

TEST_F(GiOs, AWindowProcessTakesTheUserOfTheAreaAndNoPassword) {
  gi_shared_area area{};
  std::memcpy(area.user_id, "ABCDEFGHIJKLMNOP", 16);  // a full field, no terminator
  work_->shared_area = &area;
  std::strcpy(work_->logon_password, "left-over");
  ::setenv("KVXPASSWORD", kPassword, 1);
  OS_SET_TCB_USER(task_.ctx(), 0);
  EXPECT_STREQ(task_.tcb()->user, "ABCDEFGHIJKLMNOP");
  EXPECT_STREQ(work_->logon_password, "");
  work_->shared_area = nullptr;
}

TEST_F(GiOs, TheDatePatternsFollowTheLocalesDateOrderAndClock) {
  struct Case {
    const char* locale;
    const char* date_time;
    const char* date;
  };
  const Case cases[] = {
      {"en_US.UTF-8", "%a %b %d %I:%M:00 %p %Y", "%m/%d/%y"},  // month first, 12-hour clock
      {"de_DE.UTF-8", "%a %d %b %H:%M:00 %Y", "%d/%m/%y"},     // day first
      {"sv_SE.UTF-8", "%Y %a %b %d %H:%M:00", "%y/%m/%d"},     // year first
  };
  tws = work_;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    ASSERT_TRUE(co_testloc::use_locale(c.locale));
    char date_time[OS_FORMAT_LEN] = "left";
    char date[OS_FORMAT_LEN] = "left";
    OS_GET_DATETIME_FORMAT(date_time);
    OS_GET_DATE_FORMAT(date);
    EXPECT_STREQ(date_time, c.date_time);
    EXPECT_STREQ(date, c.date);
  }
  ::setenv("LC_ALL", "C.UTF-8", 1);
  tws = nullptr;
}

}  // namespace

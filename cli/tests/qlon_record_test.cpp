// The per-user record of the server kind: written whole and read back, a
// file of another length not used, and a writer killed at each of its
// writes leaves the old record or the new one, whole.
#include <gtest/gtest.h>

#include "cli/tests/qlon_testenv.h"
#include "platform/fault.h"

namespace {

using namespace qlon_test;

class QlonRecordTest : public QlonTest {
 protected:
  // A task whose user is `user`, with the command line's work area.
  CO_CTX user_task(const char* user) {
    CO_CTX c = cl_task();
    rh_test::bytes::field_put(co_tcb(c)->user, user);
    return c;
  }
};

TEST_F(QlonRecordTest, TheRecordIsWrittenWholeAndReadBackAFileOfAnotherLengthIsNotUsed) {
  CO_CTX c = user_task("ALICE");
  char name[65] = {};
  uint8_t type = 0;
  EXPECT_EQ(read_config(c, name, &type), kCfgMissing);
  ASSERT_EQ(write_config(c, "ws1", 2), 0);
  EXPECT_EQ(msg_test::read_file(record_path("ALICE")).size(), 65u);
  ASSERT_EQ(read_config(c, name, &type), 0);
  EXPECT_STREQ(name, "ws1");
  EXPECT_EQ(type, 2);
  write_record("ALICE", "ws1", 4, 64);
  EXPECT_EQ(read_config(c, name, &type), kCfgShort);
  write_record("ALICE", "ws9", 5, 80);  // a longer file: its first 65 bytes
  ASSERT_EQ(read_config(c, name, &type), 0);
  EXPECT_STREQ(name, "ws9");
  EXPECT_EQ(type, 5);
  // A record that cannot be written is reported with its path.
  fs::remove_all(dir() / "uicfg");
  EXPECT_EQ(write_config(c, "ws1", 2), kCfgError);
  EXPECT_NE(shown().find("ALICE.cli"), std::string::npos) << shown();
}

TEST_F(QlonRecordTest, AWriterKilledAtAnyWriteLeavesTheOldRecordOrTheNewOne) {
  write_record("ALICE", "old", 1);
  const std::string old_rec = msg_test::read_file(record_path("ALICE"));
  bool saw_old = false, saw_new = false;
  for (long at = 1; at <= 8; ++at) {
    SCOPED_TRACE(at);
    const int code = in_child([&](CO_CTX) {
      CO_CTX c = co_init_task2("qlon_api", 4096, 0);
      rh_test::bytes::field_put(co_tcb(c)->user, "ALICE");
      plat::FaultPlan plan;
      plan.mode = plat::FaultMode::kill;
      plan.at = at;
      plan.layers = plat::kFaultFiles;
      plat::fault_arm(plan);
      const uint16_t rc = write_config(c, "new", 3);
      plat::fault_disarm();
      return rc == 0 ? 0 : 1;
    });
    const std::string rec = msg_test::read_file(record_path("ALICE"));
    ASSERT_EQ(rec.size(), 65u) << "exit " << code;
    if (rec == old_rec) {
      saw_old = true;
    } else {
      EXPECT_EQ(rec.substr(0, 3), "new");
      EXPECT_EQ(rec[64], 3);
      saw_new = true;
      write_record("ALICE", "old", 1);
    }
    if (code == 0) break;  // the write ran to its end before the point struck
  }
  EXPECT_TRUE(saw_old);
  EXPECT_TRUE(saw_new);
}

}  // namespace

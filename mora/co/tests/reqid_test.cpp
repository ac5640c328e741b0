// Request ids: the text form and the comparison with subrequest ids.
#include "mora/co/reqid.h"

#include <gtest/gtest.h>

#include <cstring>

#include "mora/co/tests/task_env.h"

namespace {

class RequestId : public TaskTest {
 protected:
  static req_id make(const char* server, const char* user, uint32_t seq, uint16_t rec) {
    req_id id{};
    std::strncpy(id.server, server, sizeof id.server);
    std::strncpy(id.user, user, sizeof id.user);
    id.seq_no = seq;
    id.recursion_no = rec;
    return id;
  }
};

TEST_F(RequestId, TextForm) {
  char buf[CO_REQID_TEXT_LEN];
  req_id id = make("SRV1.A", "ADMIN", 17, 0);
  co_bld_reqid(ctx(), &id, buf);
  EXPECT_STREQ(buf, "SRV1.A ADMIN 17 0");

  // Full-width fields without terminator and the largest numbers still fit.
  std::memset(id.server, 'S', sizeof id.server);
  std::memset(id.user, 'U', sizeof id.user);
  id.seq_no = 4294967295u;
  id.recursion_no = 65535;
  co_bld_reqid(ctx(), &id, buf);
  EXPECT_EQ(std::string(buf),
            std::string(64, 'S') + " " + std::string(16, 'U') + " 4294967295 65535");
}

TEST_F(RequestId, Compare) {
  req_id a = make("SRV1", "ADMIN", 17, 2);
  struct Case {
    const char* what;
    req_id b;
    const char* sub_a;
    const char* sub_b;
    uint16_t same;
  } cases[] = {
      {"equal, no subrequests", a, nullptr, nullptr, 1},
      {"equal, subrequests absent and empty", a, nullptr, "", 1},
      {"subrequest on one side only", a, "S1", nullptr, 0},
      {"same subrequests", a, "S1", "S1", 1},
      {"different subrequests", a, "S1", "S2", 0},
      {"server", make("SRV2", "ADMIN", 17, 2), nullptr, nullptr, 0},
      {"user", make("SRV1", "admin", 17, 2), nullptr, nullptr, 0},
      {"sequence", make("SRV1", "ADMIN", 18, 2), nullptr, nullptr, 0},
      {"recursion", make("SRV1", "ADMIN", 17, 3), nullptr, nullptr, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(co_compare_reqid(ctx(), &a, c.sub_a, &c.b, c.sub_b), c.same) << c.what;
}

}  // namespace

// A request submitted through the request-block API, as a client on the
// server machine submits it: a session of the test process on the local
// road starts ('ON'), proves its user's password ('PW') and submits an
// inventory request ('SR') for a target of this server and one of another
// server. The real request handler main and kvxrhpt explode it: the tree
// (root, function, a domain per server, the targets) is read back from the
// request-handler database.
//
// An inventory request needs no catalogued change file, so the fixture's
// targets are all it needs. It is submitted held, so that the tree keeps
// the statuses of its explosion while the test reads it (execution is not
// the subject here).
#include <algorithm>
#include <cstdio>

#include "mora/rb/rb_api.h"
#include "mora/rhpt/tests/rhpt_testenv.h"
#include "outside/kvxrb/kvxrb.h"
#include "tests/support/sr_block.h"

namespace rhpt_test {
namespace {

constexpr const char* kPwd = "user1pw9";

class RhptSubmit : public RhptTest {
 protected:
  void SetUp() override {
    RhptTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_EQ(rb_blocks::put_profile(ctx(), "SUBMIT", {3, 3, 3, 3, 3, 3, 0, 1, 1}), 0);
    ASSERT_EQ(rb_blocks::put_user(ctx(), "USER1", kPwd, "SUBMIT", 3, true, {}), 0);
  }

  // The test's task is the client: queueing needs a task with a token
  // supply of its own.
  uint16_t api(rb_blocks::Bytes& b) { return rb_api(ctx(), b.data()); }
  // A local session of USER1 on the server's own target; its handle.
  uint32_t start_session() {
    rb_blocks::On on("SRV1", "USER1", RB_CLIENT_CLI, 2, 0);
    on.server = "SRV1";
    rb_blocks::Bytes b = rb_blocks::on_block(on);
    EXPECT_EQ(api(b), 0) << log();
    EXPECT_EQ(rb_blocks::text(b, RB_ON_USER_PWD, RB_ON_USER_PWD_LEN), RB_PWD_ASK);
    return rb_blocks::u32(b, RB_OFF_HANDLE);
  }
  uint16_t prove(uint32_t handle, const std::string& pwd) {
    rb_blocks::Bytes b = rb_blocks::pw_block(ctx(), handle, pwd, RB_NOPW_FLG, co_tcb(ctx())->rbh_scramble_key);
    return api(b);
  }
  static rb_blocks::Bytes held_inventory(uint32_t handle, const std::vector<std::string>& targets) {
    rb_blocks::Bytes b = rb_blocks::sr_block(handle, Q_RET_INV_REQ, RB_SR_FULL, targets);
    co::bytes::store32le(b.data() + RB_SR_ENTRY + offsetof(QUEUE_ENTRY, req_flags), RQ_FLAG_HELD);
    return b;
  }
  std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  }
  // Runs the test driver kvxtsr with `input` on its standard input; its
  // standard output, and its exit code in *code.
  static std::string kvxtsr(const std::string& args, const std::string& input, int* code) {
    const std::string cmd = "printf '%s\\n' '" + input + "' | " + rhmn_test::bin() + "/kvxtsr " + args;
    FILE* p = ::popen(cmd.c_str(), "r");
    std::string out;
    char buf[256];
    while (p && std::fgets(buf, sizeof buf, p)) out += buf;
    const int status = p ? ::pclose(p) : -1;
    *code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
  }
};

TEST_F(RhptSubmit, ARequestSubmittedThroughTheApiIsExplodedIntoItsTree) {
  start_rhmn();
  const uint32_t h = start_session();
  ASSERT_NE(h, 0u);

  // Until the password is proved nothing is numbered or queued.
  rb_blocks::Bytes early = held_inventory(h, {"t1", "r1"});
  EXPECT_EQ(api(early), RB_RC_USER_PWD);
  EXPECT_EQ(rb_blocks::entry_of(early).req_id.seq_no, 0u);
  EXPECT_EQ(prove(h, "wrong-pw"), RB_RC_BAD_PWD);
  ASSERT_EQ(prove(h, kPwd), 0) << log();

  // No scheduler runs beside this request handler: the request is taken,
  // and the answer says that it waits for the scheduler.
  rb_blocks::Bytes b = held_inventory(h, {"t1", "r1"});
  ASSERT_EQ(api(b), 0x4005) << log();
  const QUEUE_ENTRY e = rb_blocks::entry_of(b);
  EXPECT_EQ(std::string(e.req_id.user), "USER1");
  EXPECT_EQ(std::string(e.req_id.server), "SRV1");
  const uint32_t seq = e.req_id.seq_no;
  ASSERT_NE(seq, 0u);

  ASSERT_TRUE(rhmn_test::wait_until([&] { return has_root(seq); }, 60)) << log();
  Bytes root = rec(DB_RQR, seq);
  EXPECT_EQ(load16le(&root[rhdb_root::type]), Q_RET_INV_REQ);
  EXPECT_EQ(load16le(&root[rhdb_root::status]), RQ_HELD);
  EXPECT_EQ(count(root, rhdb_root::counts, RHDB_COUNT), 1);
  EXPECT_EQ(list_names(DB_RQF, seq), (std::vector<std::string>{" 129"}));
  EXPECT_EQ(sorted(list_names(DB_RQD, seq, "")), (std::vector<std::string>{"SRV1 129", "srv2 129"}));
  EXPECT_EQ(list_names(DB_RQT, seq, "", "SRV1"), (std::vector<std::string>{"t1 129"}));
  EXPECT_EQ(list_names(DB_RQT, seq, "", "srv2"), (std::vector<std::string>{"r1 129"}));
  Bytes f = rec(DB_RQF, seq);
  ASSERT_FALSE(f.empty());
  EXPECT_EQ(count(f, rhdb_funct::domain_counts, RHDB_COUNT), 2);
  EXPECT_EQ(count(f, rhdb_funct::target_counts, RHDB_COUNT), 2);
  EXPECT_EQ(count(f, rhdb_funct::target_counts, RHDB_HELD), 2);
  EXPECT_EQ(load16le(&f[rhdb_funct::original_reqid]), 1) << "came through the API";
}

// The demonstration's road: the test driver submits through the same local
// road and prints the tree; the password it reads from standard input is
// neither printed nor logged.
TEST_F(RhptSubmit, TheDriverSubmitsAndPrintsTheTree) {
  start_rhmn();
  constexpr const char* pwd = kPwd;
  int code = -1;
  const std::string id = kvxtsr("submit USER1 t1 r1", pwd, &code);
  ASSERT_EQ(code, 0) << id << log();
  ASSERT_EQ(id, "SRV1 USER1 1 0\n");
  std::string tree;
  ASSERT_TRUE(rhmn_test::wait_until([&] {
    tree = kvxtsr("tree SRV1 USER1 1", "", &code);
    return code == 0;
  }, 60)) << log();
  for (const char* line : {"request SRV1 USER1 1: type 14, status 129", "  function '': status 129",
                           "    domain SRV1: status 129", "      target t1: status 129",
                           "    domain srv2: status 129", "      target r1: status 129"})
    EXPECT_NE(tree.find(line), std::string::npos) << line << "\n" << tree;
  EXPECT_EQ(tree.find(pwd), std::string::npos);
  EXPECT_EQ(log().find(pwd), std::string::npos);

  // A wrong password: refused at its check, nothing submitted.
  const std::string refused = kvxtsr("submit USER1 t1", "not-it", &code);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(refused, "");
  kvxtsr("tree SRV1 USER1 2", "", &code);
  EXPECT_EQ(code, 1) << "no second request";
}

// The driver plays the agent: the released request's entry on KVXSHIPT
// comes back as its report, which completes the request.
TEST_F(RhptSubmit, TheDriversReportCompletesAReleasedRequest) {
  start_rhmn();
  int code = -1;
  const std::string id = kvxtsr("submit --released USER1 t1", kPwd, &code);
  ASSERT_EQ(code, 0) << id << log();
  ASSERT_EQ(id, "SRV1 USER1 1 0\n");
  std::string tree;
  ASSERT_TRUE(rhmn_test::wait_until([&] {
    tree = kvxtsr("tree SRV1 USER1 1", "", &code);
    return tree.find("target t1: status 66") != std::string::npos;
  }, 60)) << tree << log();
  kvxtsr("report SRV1 USER1 1", "", &code);
  ASSERT_EQ(code, 0) << log();
  ASSERT_TRUE(rhmn_test::wait_until([&] {
    tree = kvxtsr("tree SRV1 USER1 1", "", &code);
    return tree.find("request SRV1 USER1 1: type 14, status 513") != std::string::npos;
  }, 60)) << tree << log();
  EXPECT_NE(tree.find("      target t1: status 513"), std::string::npos) << tree;
  EXPECT_TRUE(logged("KVXRQ147I")) << log();
  // No request of that id waits on KVXSHIPT: nothing to report.
  kvxtsr("report SRV1 USER1 2", "", &code);
  EXPECT_EQ(code, 1);
}

}  // namespace
}  // namespace rhpt_test

// HLDRQ, RELRQ and DELRQ on a live installation whose request handler is
// not running: a command that passes its checks is queued by the server
// (333, the warning that the handler is not running); one refused on the
// client sends nothing. The queued command is then listed with LSRQ -Q.
#include <gtest/gtest.h>

#include "cli/tests/qlon_lsrq_env.h"

namespace {

using namespace qlon_test;

using QlonHldrqTest = QlonReqTest;

TEST_F(QlonHldrqTest, HoldAndReleaseCheckTheRequestItsEntryAndEachDestination) {
  // Request 5: T1 under thirteen servers, so that its target subrequests
  // take two answers; the last one is held.
  rq_tree::Tree many{"ADM", "ws1", 5, 1, 33, 1, {{"", 33, {}, {}}}, {}};
  for (int i = 1; i <= 13; ++i) {
    add_target({"S" + std::to_string(100 + i), DB_SERVER | DB_TARGET_LOCAL, 0, 0, 1, "", "", ""});
    many.functions[0].targets.push_back({"S" + std::to_string(100 + i), "T1", uint16_t(i == 13 ? 129 : 33)});
  }
  put(many);
  check(cfp_hldrq, {
                       {{"HLDRQ", "*"}, 347, "A request number of * cannot"},
                       {{"HLDRQ", "1", "-W", "T1", "-DS", "ws1"}, 348, "-w and -ds tags supplied together"},
                       {{"HLDRQ", "99"}, 358, "does not exist on the server"},
                       {{"HLDRQ", "1", "-H", "E1"}, 359, "only for a plan request"},
                       {{"HLDRQ", "3"}, 482, "status of the request does not allow"},
                       {{"HLDRQ", "1", "-W", "T3"}, 483, "subrequest of T3 does not allow"},
                       {{"HLDRQ", "5", "-W", "T1"}, 483, "subrequest of T1 does not allow"},
                       {{"HLDRQ", "1", "-DS", "T1"}, 349, "T1 is not a server"},
                       {{"HLDRQ", "1", "-W", "T2"}, 360, "does not address T2"},
                       {{"HLDRQ", "1", "-W", "T1", "-W", "T1"}, 299, "more than once"},
                       {{"HLDRQ", "1", "-W", "*"}, 157, "cannot be given to this command"},
                       {{"HLDRQ", "2", "-H", "E9"}, 358, "does not exist on the server"},
                       {{"HLDRQ", "2", "-H", "E2"}, 482, "status of the request does not allow"},
                       // the root is held, but its target T1 waits: no root check with -W
                       {{"HLDRQ", "3", "-W", "T1"}, kQueued, "request handler is not running"},
                       {{"HLDRQ", "1"}, kQueued, ""},
                       {{"HLDRQ", "2", "-H", "E1"}, kQueued, ""},
                       {{"HLDRQ", "1", "-DS", "$"}, kQueued, ""},
                   });
  check(cfp_relrq, {
                       {{"RELRQ", "1"}, 482, "status of the request does not allow"},
                       {{"RELRQ", "1", "-W", "T1"}, 483, "subrequest of T1 does not allow"},
                       {{"RELRQ", "2", "-H", "E2"}, kQueued, ""},
                       {{"RELRQ", "3"}, kQueued, ""},
                       // a plan without -H: its domains are only checked to be addressed servers
                       {{"RELRQ", "2", "-DS", "ws1"}, kQueued, ""},
                       {{"RELRQ", "1", "-W", "T3"}, kQueued, ""},
                   });
}

TEST_F(QlonHldrqTest, DeleteShowsWhatAPlanTakesAlongAndAsks) {
  // Request 6: a plan whose conditions lead back: A -> B -> A.
  put({"ADM", "ws1", 6, 64, 33, 1, {{"A", 33, {}, {"B"}}, {"B", 33, {}, {"A"}}}, {}});
  struct Case {
    std::vector<std::string> words;
    std::string input;
    uint16_t rc;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {{"DELRQ", "4"}, "y\n", 493, "A completed request or plan entry cannot be deleted."},
      {{"DELRQ", "*"}, "y\n", 347, "A request number of * cannot"},
      {{"DELRQ", "001"}, "n\n", 0, "Delete the request 001? (Yes/No)"},
      {{"DELRQ", "1"}, "", 0, "Delete the request 1? (Yes/No)"},
      {{"DELRQ", "1"}, "y\n", kQueued, "Delete the request 1? (Yes/No)"},
      {{"DELRQ", "2"},
       "n\n",
       0,
       "Deleting the request takes these plan entries with it:\n   E1\n    \n   E2\n    \n   E3\n    \n"
       "Delete the request 2? (Yes/No)"},
      {{"DELRQ", "2", "-H", "E1"},
       "n\n",
       0,
       "and these plan entries, whose conditions depend on them:\n   E2\n   E3\nDelete the plan entry E1? (Yes/No)"},
      {{"DELRQ", "2", "-W", "T3"},
       "n\n",
       0,
       "Deleting the request takes these plan entries with it:\n   E2\n    \n"
       "and these plan entries, whose conditions depend on them:\n   E3\nDelete the request 2? (Yes/No)"},
      {{"DELRQ", "6", "-H", "A"},
       "n\n",
       0,
       "and these plan entries, whose conditions depend on them:\n   B\nDelete the plan entry A? (Yes/No)"},
      {{"DELRQ", "2", "-F"}, "", kQueued, "request handler is not running"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const auto& w : c.words) line += w + " ";
    SCOPED_TRACE(line + "answer " + c.input);
    uint16_t rc = 0;
    const std::string out = run(cfp_delrq, c.words, &rc, c.input);
    EXPECT_EQ(rc, c.rc) << out;
    EXPECT_NE(out.find(c.shown), std::string::npos) << out;
    if (c.rc == 493 || c.words.back() == "-F") {
      EXPECT_EQ(out.find("Delete the"), std::string::npos) << "nothing asked: " << out;
      EXPECT_EQ(out.find("plan entries"), std::string::npos) << "nothing shown: " << out;
    }
  }
}

// What the server queued for a command passed on: the request handler's
// input queue holds it (LSRQ -Q), while refused ones left nothing.
TEST_F(QlonHldrqTest, ACommandRefusedOnTheClientQueuesNothing) {
  uint16_t rc = 0;
  run(cfp_hldrq, {"HLDRQ", "3"}, &rc);
  ASSERT_EQ(rc, 482);
  run(cfp_delrq, {"DELRQ", "1"}, &rc, "n\n");
  ASSERT_EQ(rc, 0);
  std::string out = run(cfp_lsrq, {"LSRQ", "-Q"}, &rc);
  EXPECT_NE(out.find("No request waits"), std::string::npos) << out;
  run(cfp_hldrq, {"HLDRQ", "1", "-W", "T1"}, &rc);
  ASSERT_EQ(rc, kQueued);
  out = run(cfp_lsrq, {"LSRQ", "-Q", "-L"}, &rc);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("Request identifier . . . . . . . : ws1 ADM"), std::string::npos) << out;
  EXPECT_NE(out.find("Targets  . . . . . . . . . . . . : T1"), std::string::npos) << out;
}

}  // namespace

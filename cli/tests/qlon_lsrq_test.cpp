// LSRQ on a live installation: request trees written into the server's
// database and listed through its own server, in a task of the test
// process: the layouts against golden output, the checks in their order,
// the level each option set lists and the empty-list messages.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "cli/tests/qlon_lsrq_env.h"
#include "mora/co/msg/cl.h"
#include "mora/co/log.h"
#include "mora/uc/uc_status.h"

namespace {

using namespace qlon_test;
namespace bytes = co::bytes;

// The cases follow one pattern: put stores a request tree in the database, run calls cfp_lsrq with
// the command's words, and the text and rc that come back are checked. The helpers here add the
// reading of a golden file, one text for a series of commands, and a further server.
class QlonLsrqTest : public QlonReqTest {
 protected:
  // A file that cannot be opened gives an empty string and no error of its own, so a wrong path
  // shows up in the caller as a difference from the golden text.
  static std::string golden(const std::string& file) {
    std::ifstream in(std::string(QLON_GOLDEN) + "/" + file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The outputs of the commands, each under its command line and rc.
  std::string transcript(const std::vector<std::vector<std::string>>& commands) {
    std::string all;
    for (const auto& words : commands) {
      uint16_t rc = 0;
      const std::string out = run(cfp_lsrq, words, &rc);
      std::string line;
      // Words are joined by single blanks, so {"LSRQ", "1", "-L"} with rc 0 gets the heading "==
      // LSRQ 1 -L (rc 0)". As rc is part of that heading, the golden comparison covers the return
      // codes too.
      for (const auto& w : words) line += (line.empty() ? "" : " ") + w;
      all += "== " + line + " (rc " + std::to_string(rc) + ")\n" + out;
    }
    return all;
  }
  void add_server(const std::string& name) {
    add_target({name, DB_SERVER | DB_TARGET_LOCAL, 0, 0, 1, "", "", ""});
  }
};

// Request 5: a send whose target completed without a date, with a stored
// report; request 6: a plan that came from the network, listed through
// its entries; request 1 gets a recursion kind the command line does not
// know and counters whose differences wrap.
TEST_F(QlonLsrqTest, EveryLayoutInEveryModeMatchesItsGoldenOutput) {
  // The last member is a hook that gets the record's bytes with its database id, so one lambda can
  // patch the function record and the target record differently. The state 513 is the same value
  // as the 0x201 given to the target.
  put({"ADM", "ws1", 5, 128, 513, 1, {{"", 513, {{"ws1", "T1", 0x201}}, {}}}, [](int32_t db, rq_tree::Bytes& r) {
         if (db == DB_RQF) {
           bytes::store16le(&r[rhdb_funct::type], 9);
           bytes::store32le(&r[rhdb_funct::request_flags], 1);
         }
         if (db == DB_RQT) {
           // These fields are reached by raw byte offsets and not by names as in the function
           // record above. A change of the record layout would still compile and would put the
           // values into other fields.
           bytes::store16le(&r[520], 1);
           bytes::store16le(&r[532], KVXCLB12E);
           bytes::field_put(reinterpret_cast<char*>(&r[556]), 1024, "T9");
           bytes::store32le(&r[496], 0x08010002);
         }
       }});
  // The entry has a name, P1, where the other requests of this test pass an empty one. That makes
  // it a plan entry, and the plain "LSRQ 6" at the end of the command list goes through it.
  put({"ADM", "ws1", 6, 64, 33, 0, {{"P1", 33, {{"ws1", "T3", 33}}, {}}}, {}});
  // Other tests here list request 1 without storing it, so it belongs to the environment; this put
  // gives it the contents that the golden file expects.
  put({"ADM", "ws1", 1, 1, 33, 1, {{"", 33, {{"ws1", "T1", 33}, {"ws1", "T3", 129}}, {}}},
       [](int32_t db, rq_tree::Bytes& r) {
         if (db == DB_RQR) {
           // 7 is the recursion kind that the command line does not know. The KVXCLA27E looked for
           // in the log at the end of the test comes from it.
           bytes::store16le(&r[rhdb_root::rec_type], 7);
           bytes::field_put(reinterpret_cast<char*>(&r[rhdb_root::object_name]), 256, "CF.ONE");
           // The date is fixed so that the golden text does not depend on the day the test runs.
           const date_time submitted{{2026, 12, 17}, {10, 30, 5, 0}};
           std::memcpy(&r[rhdb_root::submitted], &submitted, sizeof submitted);
         }
         if (db == DB_RQF) {
           // total 3, completed 1, successful 0, deleted 1, held 1, waiting 5
           bytes::field_put(reinterpret_cast<char*>(&r[654]), 256, "/srv/cf/one.cf");
           // Waiting (5) is larger than the total (3), so a difference such as 3 - 5 kept in
           // sixteen bits becomes 65534 instead of -2. The golden file pins down what the listing
           // makes of such counters.
           const uint16_t counts[10] = {3, 1, 0, 0, 0, 0, 0, 1, 1, 5};
           // The ten counters lie one after the other, two bytes apart: the last one, i = 9, goes
           // to target_counts + 18.
           for (size_t i = 0; i < 10; ++i) bytes::store16le(&r[rhdb_funct::target_counts + 2 * i], counts[i]);
         }
       }});
  // All nine outputs stand in one golden file in this order, so a command that is added, removed
  // or moved here needs the same change there.
  const std::string out = transcript({{"LSRQ"},
                                      {"LSRQ", "1", "-L"},
                                      {"LSRQ", "1", "-A"},
                                      {"LSRQ", "2", "-A", "-L"},
                                      {"LSRQ", "2", "-H", "E2"},
                                      {"LSRQ", "1", "-DS", "ws1", "-A"},
                                      {"LSRQ", "1", "-W", "*"},
                                      {"LSRQ", "5", "-W", "T1"},
                                      {"LSRQ", "6"}});
  EXPECT_EQ(out, golden("lsrq_layouts.txt")) << out;
  EXPECT_NE(log_text().find("KVXCLA27E"), std::string::npos) << "the unknown recursion kind is logged";
}

TEST_F(QlonLsrqTest, AMissingFunctionRecordEndsTheListWith367) {
  // With an empty entry list the request gets its root but no function record, which is the state
  // this test needs.
  put({"ADM", "ws1", 7, 1, 33, 1, {}, {}});
  uint16_t rc = 0;
  const std::string out = run(cfp_lsrq, {"LSRQ", "7"}, &rc);
  EXPECT_EQ(rc, 367);
  // The identifier is printed with the server before the user, the reverse of the order in which
  // put takes them.
  EXPECT_NE(out.find("The function record of request ws1 ADM 7 0 cannot be found"), std::string::npos) << out;
  // The heading must be absent, so the command has to find the gap before it prints any line of
  // the request.
  EXPECT_EQ(out.find("Request identifier"), std::string::npos) << "nothing shown of it";
}

// Several cases break two rules at once, and the code expected tells which check runs first. "1X
// -Q -CS" must give 52 and not 481, so the number is checked before the combination; "-OU NOBODY
// -R 0" must give 417 and not 325, so the user comes before the recursion number.
TEST_F(QlonLsrqTest, TheChecksComeInTheirOrderWithTheirCodes) {
  add_server("ws2");
  // One character more than the 64 that the message names as the limit.
  const std::string long_name(65, 'N');
  struct Case {
    std::vector<std::string> words;
    // 0 does not mean success here: it marks a case that must fail with a code left open.
    uint16_t rc;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{"LSRQ", "1X", "-Q", "-CS"}, 52, "request number 1X"},
      {{"LSRQ", "0"}, 52, "request number 0"},
      {{"LSRQ", "-Q", "-CS", "-OS", "T1"}, 481, "-Q cannot be combined"},
      {{"LSRQ", "-Q", "-W", "T1"}, 481, "-Q cannot be combined"},
      {{"LSRQ", "-OS", "T1", "-OU", "NOBODY"}, 416, "T1 is not a server"},
      {{"LSRQ", "-OU", "NOBODY", "-R", "0"}, 417, "user NOBODY does not exist"},
      {{"LSRQ", "1", "-R", "0"}, 325, "recursion number 0"},
      {{"LSRQ", "99", "-DS", "T1"}, 345, "No request of that number"},
      {{"LSRQ", "-DS", "T1"}, 416, "T1 is not a server"},
      {{"LSRQ", "-DS", "ws1", "-DS", "ws1"}, 299, "more than once"},
      {{"LSRQ", "-W", "NOSUCH"}, 127, "NOSUCH cannot be used here"},
      {{"LSRQ", "-W", "T1", "-W", "T1"}, 299, "more than once"},
      {{"LSRQ", "-DS", "*", "-DS", "ws1"}, 529, "-DS * cannot"},
      {{"LSRQ", "-W", "*", "-W", "T1"}, 530, "-W * cannot"},
      {{"LSRQ", "-DS", "*", "-W", "*"}, 531, "both with -W and with -DS"},
      {{"LSRQ", "-DA", "13/45/2026"}, 0, ""},
      {{"LSRQ", "-CS", "-CF", "4"}, 370, "Only one of"},
      {{"LSRQ", "-CF", "5"}, 326, "error level is not valid"},
      {{"LSRQ", "-RT", "NOSUCH"}, 581, "request type NOSUCH"},
      {{"LSRQ", "-Q", "-ON", long_name}, 354, "longer than 64 characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.back());
    uint16_t rc = 0;
    const std::string out = run(cfp_lsrq, c.words, &rc);
    // This branch serves the date 13/45/2026. Any code but 0 will do, and the checks of the text
    // and of the empty listing are skipped.
    if (c.rc == 0) {
      EXPECT_NE(rc, 0) << "the window converter refuses the date: " << out;
      continue;
    }
    EXPECT_EQ(rc, c.rc) << out;
    EXPECT_NE(out.find(c.text), std::string::npos) << out;
    EXPECT_EQ(out.find("Request identifier"), std::string::npos) << "nothing listed";
  }
}

TEST_F(QlonLsrqTest, WarningsAreEachFollowedByTheSeparatorAndTheListGoesOn) {
  struct Case {
    std::vector<std::string> words;
    std::string warning, listed;
  };
  const std::vector<Case> cases = {
      {{"LSRQ", "1", "-R", "3"}, "Request ws1 ADM 1 0 does not recur", "Request identifier . . . . . . . : ws1 ADM 1 0"},
      {{"LSRQ", "1", "-H", "E1"}, "is not a plan request", "Request identifier . . . . . . . : ws1 ADM 1 0\n"},
      {{"LSRQ", "1", "-W", "T1", "-A"}, "-A cannot be used with -W", "Target . . . . . . . . . . . . . : T1"},
      {{"LSRQ", "1", "-DS", "ws1", "-L"}, "-L cannot be used with -DS or -W", "Server . . . . . . . . . . . . . : ws1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.warning);
    uint16_t rc = 0;
    const std::string out = run(cfp_lsrq, c.words, &rc);
    EXPECT_EQ(rc, 0) << out;
    const size_t at = out.find(c.warning);
    // The position is used below, so a missing warning ends the whole test here, with the
    // remaining cases not run.
    ASSERT_NE(at, std::string::npos) << out;
    // The search goes to the end of the warning's line, and the character after it must be a line
    // feed again, which means that an empty line follows.
    EXPECT_EQ(out.substr(out.find('\n', at) + 1, 1), "\n") << "the separator follows: " << out;
    EXPECT_NE(out.find(c.listed), std::string::npos) << out;
    // Neither text may turn up in these cases: an -A or -L that was refused with a warning must
    // add nothing to the listing.
    EXPECT_EQ(out.find("Statistics"), std::string::npos);
    EXPECT_EQ(out.find("Starting mode"), std::string::npos);
  }
}

// The level follows the options; each level has its own empty-list message.
TEST_F(QlonLsrqTest, EachLevelListsItsRecordsOrSaysItHasNone) {
  struct Case {
    std::vector<std::string> words;
    std::string first;  // the first line of the listing
  };
  // NOR is a known user, or -OU would end with 417, but has no requests. The same filter given
  // alone, with -H, with -DS and with -W therefore brings out the empty-list message of four
  // levels, each with rc 0.
  const std::vector<Case> cases = {
      {{"LSRQ", "2", "-H", "*"}, "Request identifier . . . . . . . : ws1 ADM 2 0 E1\n"},
      {{"LSRQ", "-OU", "NOR"}, "No request matches.\n"},
      {{"LSRQ", "-OU", "NOR", "-H", "E1"}, "No plan entry matches.\n"},
      {{"LSRQ", "-OU", "NOR", "-DS", "ws1"}, "No server subrequest matches.\n"},
      {{"LSRQ", "-OU", "NOR", "-W", "T1"}, "No target subrequest matches.\n"},
      {{"LSRQ", "-Q"}, "No request waits in the request handler's queues.\n"},
      {{"LSRQ", "-CH"}, "Request identifier . . . . . . . : ws1 ADM 3 0\n"},
      {{"LSRQ", "-W", "T3"}, "Request identifier . . . . . . . : ws1 ADM 1 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.back());
    uint16_t rc = 0;
    const std::string out = run(cfp_lsrq, c.words, &rc);
    EXPECT_EQ(rc, 0) << out;
    // Just the beginning is compared. An output shorter than the expected line makes substr return
    // what there is, and the comparison fails cleanly.
    EXPECT_EQ(out.substr(0, c.first.size()), c.first) << out;
  }
  uint16_t rc = 0;
  // The loop above looks at the first line alone, so the command is run again to make sure that
  // request 1 appears nowhere in the list.
  const std::string held = run(cfp_lsrq, {"LSRQ", "-CH"}, &rc);
  EXPECT_EQ(held.find("ws1 ADM 1 0"), std::string::npos) << "only the held root: " << held;
}

// With -W and several -DS, each server's targets are listed in a list of
// their own, in the order the servers were given.
TEST_F(QlonLsrqTest, TargetsAreListedServerByServerInTheOrderGiven) {
  // ws2 has to be a server before -DS may name it; a name that is none is refused with 416.
  add_server("ws2");
  // T1 is stored under both servers with different states, so the one request has a target
  // subrequest for each of the two lists.
  put({"ADM", "ws1", 10, 1, 33, 1, {{"", 33, {{"ws1", "T1", 33}, {"ws2", "T1", 129}}, {}}}, {}});
  uint16_t rc = 0;
  // The servers are named in the reverse of the order in which they were stored, so a listing in
  // stored order would fail.
  const std::string out = run(cfp_lsrq, {"LSRQ", "10", "-W", "T1", "-DS", "ws2", "-DS", "ws1"}, &rc);
  EXPECT_EQ(rc, 0) << out;
  // The variable names follow the server names: second is where ws2 is found, first where ws1 is,
  // and ws2 must come earlier in the text.
  const size_t second = out.find("Server . . . . . . . . . . . . . : ws2");
  const size_t first = out.find("Server . . . . . . . . . . . . . : ws1");
  ASSERT_NE(second, std::string::npos) << out;
  // npos is the largest size_t, so without this check a missing ws1 would pass the comparison
  // below.
  ASSERT_NE(first, std::string::npos) << out;
  EXPECT_LT(second, first) << out;
}

}  // namespace

namespace {

using namespace qlon_test;

// A submitter's location that is no target's address is looked for among
// every target the server lists: found, it is shown by that target's name.
TEST_F(QlonListTest, ALocatedSubmitterIsShownByItsTargetsName) {
  auto rec = std::make_unique<DB_TARGET_CONFIG>();
  // A remote target: a local one's network id is always the server's own.
  const char* key = "R1";
  // The stored record is read first so that the write below changes the address and leaves the
  // rest of the target as it was.
  ASSERT_EQ(db_get(ctx(), DB_TRG, 1, &key, rec.get(), sizeof *rec), 0);
  // Both address fields are cleared because the new five-character names are copied without a
  // terminating zero and could leave the tail of an older name behind them.
  std::memset(&rec->fixed.rr, 0, sizeof rec->fixed.rr);
  std::memcpy(rec->fixed.rr.rgn, "HOSTB", 5);
  std::memcpy(rec->fixed.rr.ren, "OTHER", 5);
  key = rec->fixed.target_name;
  // DBE_REPLACED is demanded, and not 0, to prove that the record of R1 was overwritten and no
  // second one was added.
  ASSERT_EQ(db_put(ctx(), DB_TRG, 1, &key, rec.get(), sizeof *rec), DBE_REPLACED);
  ASSERT_EQ(open_session("ADM"), 0);
  CO_CTX c = cl_task();
  char text[CO_LOG_TEXT_MAX] = "";
  uint16_t offset = 0;
  // HOSTB stands in rgn alone, with a different word in ren. The name to show starts at offset
  // inside text, so the checks read text + offset.
  uc_cnv_userloc(c, "HOSTB", reinterpret_cast<const uint8_t*>(&tws_of(c)->rbapi_handle), text, &offset);
  EXPECT_STREQ(text + offset, "R1") << text;
  uc_cnv_userloc(c, "NOWHERE", reinterpret_cast<const uint8_t*>(&tws_of(c)->rbapi_handle), text, &offset);
  EXPECT_STREQ(text + offset, "NOWHERE (unknown)") << text;
  EXPECT_EQ(mrx_disc_svr(c), 0);
}

}  // namespace

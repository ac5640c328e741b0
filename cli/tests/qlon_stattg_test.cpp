// STATTG on a live installation, in a task of the test process: the header
// and status lines of a target, a group and every local target, the
// confirmation of "*", and the refusals.
#include <gtest/gtest.h>

#include "cli/qlon_list.h"
#include "cli/qlon_resolve.h"
#include "cli/tests/qlon_list_testenv.h"
#include "mora/db/db_trggrp.h"
#include "mora/db/kvxdb.h"

namespace {

using namespace qlon_test;
namespace bytes = rh_test::bytes;

// STATTG runs two ways here: stattg() calls the handler inside the test process, and run() starts
// the whole program. Both are held against the same kHeader and line() text, so a change of the
// output layout has to be made in those two members.
class QlonStattgTest : public QlonListTest {
 protected:
  void SetUp() override {
    QlonListTest::SetUp();
    // A skip in the base SetUp returns from that function alone; without this check the lines
    // below would go on to write into an installation that was not set up.
    if (IsSkipped()) return;
    // The server's own record gets an address its status test can try.
    add_target({"ws1", DB_SERVER | DB_TARGET_LOCAL, 0, 0, 1, rh_test::kPwdServer, "127.0.0.9", ""});
    // G3 is the group that expands to three lines. GR differs in its type, DB_TARGET_REMOTE, and
    // is there for the refusal with 281.
    static_group("G3", {"T1", "T2", "T3"}, DB_CLIENT | DB_TARGET_LOCAL);
    static_group("GR", {"R1"}, DB_CLIENT | DB_TARGET_REMOTE);
  }
  // Stores the group record directly with db_put, without going through a command. The caller
  // keeps `members` within the record's member array, as nothing checks it here. A failed ASSERT
  // leaves this helper but not SetUp.
  void static_group(const std::string& name, const std::vector<std::string>& members, uint8_t type) {
    auto g = std::make_unique<DB_TARGET_GROUP>();
    std::memset(g.get(), 0, sizeof *g);
    bytes::field_put(g->name, name);
    // Type, mode and count are written at their byte offsets in the record, the count as 16 bits
    // little endian: three members give the bytes 3, 0.
    auto* raw = reinterpret_cast<uint8_t*>(g.get());
    raw[kRecType] = type;
    raw[kRecMode] = DB_TARGET_PUSH;
    bytes::store16le(raw + TG_COUNT_OFF, static_cast<uint16_t>(members.size()));
    for (size_t i = 0; i < members.size(); ++i) bytes::field_put(g->members[i], members[i]);
    // db_put takes an array of key pointers, here an array of one. The key points into the record
    // itself, so `g` has to live until the call returns.
    const char* key = g->name;
    ASSERT_EQ(db_put(ctx(), DB_TG, 1, &key, g.get(), sizeof *g), 0);
  }
  // Puts the command word in front, because the handler gets the words as typed, command first.
  // `input` is what a confirmation question would read.
  std::string stattg(const std::string& user, std::vector<std::string> words, uint16_t* rc,
                     const std::string& input = "") {
    words.insert(words.begin(), "STATTG");
    return lines_of(cfp_stattg, user, std::move(words), rc, input);
  }
  // The name fills 64 columns, so "ws1" is followed by 61 blanks, and one more blank separates the
  // state. INACTIVE with its eight blanks takes 16 columns, as "Connection" and its gap do in the
  // header; nothing stands under Hold.
  static std::string line(const std::string& name) {
    std::string padded = name;
    padded.resize(64, ' ');
    // Nothing answers on the loopback addresses of the fixture.
    return padded + " INACTIVE        \n";
  }
  static constexpr const char* kHeader =
      "Target                                                           Connection      Hold\n";
};

// The whole output is compared, so a second header, a repeated target or another order fails. The
// "*" row expects T1, T2, T3 and ws1, and so also proves that R1 is left out.
TEST_F(QlonStattgTest, HeaderAndOneLinePerTarget) {
  struct Case {
    const char* name;
    std::vector<std::string> words;
    std::string input;
    uint16_t rc;
    std::string lines;
  } const cases[] = {
      {"no name: the session's server", {}, "", 0, kHeader + line("ws1")},
      {"one target", {"T3"}, "", 0, kHeader + line("T3")},
      {"a group of three: one header", {"G3"}, "", 0, kHeader + line("T1") + line("T2") + line("T3")},
      {"every local target, forced", {"*", "-F"}, "", 0, kHeader + line("T1") + line("T2") + line("T3") + line("ws1")},
      {"a remote static group", {"GR"}, "", 281, "KVXCL311E: The name is a remote static group.\n"},
      {"neither target nor group",
       {"NOSUCH"},
       "",
       138,
       "KVXCL129E: NOSUCH is not a target, a static group or a dynamic group.\n"},
  };
  for (const Case& c : cases) {
    // No row expects 99, so a call that never sets the return code shows up.
    uint16_t rc = 99;
    const std::string out = stattg("ADM", c.words, &rc, c.input);
    EXPECT_EQ(rc, c.rc) << c.name;
    EXPECT_EQ(out, c.lines) << c.name;
  }
}

// The program a user runs: its server answers the status query with the
// protocol module that it loads from beside itself.
TEST_F(QlonStattgTest, ThroughTheProgramTheServerATargetAndAGroupShowTheirStatus) {
  // The words here go to the program as its arguments and therefore include STATTG, which stattg()
  // would otherwise add.
  struct Case {
    std::vector<std::string> words;
    std::string lines;
  } const cases[] = {
      {{"STATTG"}, kHeader + line("ws1")},
      {{"STATTG", "T3"}, kHeader + line("T3")},
      {{"STATTG", "G3"}, kHeader + line("T1") + line("T2") + line("T3")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.back());
    const RunResult r = run({c.words, {{"KVXUSER", "ADM"}, {"KVXPASSWORD", ""}}, "", ""});
    EXPECT_EQ(r.exit_code, 0) << r.output << r.err;
    // Searched for and not compared whole, since the program may show other text around the list.
    // The header and the target lines must still follow one another without a gap.
    EXPECT_NE(r.output.find(c.lines), std::string::npos) << r.output << r.err;
    EXPECT_EQ((r.output + r.err).find("unexpected return code"), std::string::npos) << r.output << r.err;
  }
}

// Answering no is not an error: the command returns 0, so the missing header and the "Nothing was
// found" message are what tell the two answers apart.
TEST_F(QlonStattgTest, EveryLocalTargetOnlyOnceConfirmed) {
  uint16_t rc = 99;
  std::string out = stattg("ADM", {"*"}, &rc, "n\n");
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(out.find(kHeader), std::string::npos) << out;
  EXPECT_NE(out.find("Show the status of every local target (*)?"), std::string::npos) << out;
  EXPECT_NE(out.find("Nothing was found to list."), std::string::npos) << out;
  out = stattg("ADM", {"*"}, &rc, "y\n");
  EXPECT_EQ(rc, 0);
  EXPECT_NE(out.find(kHeader + line("T1")), std::string::npos) << out;
  // The blank after the name matches the padded name column of a status line.
  EXPECT_EQ(out.find("R1 "), std::string::npos) << "a remote target is no local target";
}

// The first refusal is about the user, with 132 and a message looked for in the log. The second is
// about the configuration, which is changed halfway and stays so for the last call.
TEST_F(QlonStattgTest, RefusalsBeforeAnythingIsRead) {
  uint16_t rc = 99;
  std::string out = stattg("NOR", {"T1"}, &rc);
  EXPECT_EQ(rc, 132);
  EXPECT_EQ(out.find(kHeader), std::string::npos);
  EXPECT_NE(log_text().find("KVXCL246E"), std::string::npos);
  // On a base system a name is refused, its help follows; no name lists
  // the base system itself.
  config().configuration = 1;
  out = stattg("ADM", {"T1"}, &rc);
  EXPECT_EQ(rc, 8);
  EXPECT_EQ(out.find(kHeader), std::string::npos);
  // The handler is called directly, without the dispatcher, so the request for help can be seen in
  // the flag but not as text.
  EXPECT_EQ(tws_of(cl_task())->show_help, 1) << "the dispatcher shows the command's help";
  out = stattg("ADM", {}, &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(out, kHeader + line("ws1"));
}

}  // namespace

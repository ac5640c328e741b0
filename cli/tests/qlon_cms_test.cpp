// DELCM (and LSCM) over the change-management status records of a server
// played by the scripted block peer: what is listed, what is deleted, and
// when nothing is.
#include "cli/tests/qlon_peer_env.h"

namespace {

using namespace qlon_test;

constexpr uint16_t kDE = RB_DELETE_ENTRY;

class QlonCmsTest : public QlonPeerTest {
 protected:
  void SetUp() override {
    QlonPeerTest::SetUp();
    if (IsSkipped()) return;
    // A second target lets the same change file have two records, which only the target tells
    // apart.
    target({"T2", "T2", 0x02, 0, 1, "srv1"});
  }
};

TEST_F(QlonCmsTest, DelcmDeletesTheOneMatchingRecordByItsOwnTarget) {
  cm_status({"T1", "CF.ONE.REF.V1"});
  cm_status({"T2", "CF.ONE.REF.V1"});
  ASSERT_EQ(run_bob({"DELCM", "CF.ONE.REF.V1", "-W", "T2"}), 0) << shown();
  auto de = of_code(kDE);
  ASSERT_EQ(de.size(), 1u);
  EXPECT_EQ(rb_blocks::text(de[0].sent, 36, 64), "T2");
  EXPECT_EQ(dotted(de[0].sent, 112), "CF.ONE.REF.V1");
  // The same 10 is sent at 4284 of the list request, so the delete names the kind of entry that
  // was listed.
  EXPECT_EQ(rb_blocks::u16(de[0].sent, 32), 10);
  EXPECT_EQ(rb_blocks::u16(de[0].sent, 34), 2);
  const auto le = of_code(kLE);
  ASSERT_EQ(le.size(), 1u);
  EXPECT_EQ(rb_blocks::u16(le[0].sent, 168), 0x80);
  EXPECT_EQ(rb_blocks::u16(le[0].sent, 4284), 10);
  // The size of one entry, with the number asked for at 4282: 176 entries of 144 bytes make 25344
  // bytes. The long form of LSCM asks for 144 entries of 176 bytes, the same total, so the two
  // values must change together.
  EXPECT_EQ(rb_blocks::u16(le[0].sent, 4286), 144);
  EXPECT_EQ(rb_blocks::u16(le[0].sent, 4282), 176);

  // All targets: the one record left is deleted under its own target.
  ASSERT_EQ(run_bob({"DELCM", "CF.ONE.REF.V1", "-W", "*"}), 0) << shown();
  de = of_code(kDE);
  // of_code still returns the delete of the first command, so the new one is the second element.
  ASSERT_EQ(de.size(), 2u);
  EXPECT_EQ(rb_blocks::text(de[1].sent, 36, 64), "T1") << "not the empty all-targets value";
}

TEST_F(QlonCmsTest, DelcmRefusesSeveralMatchesAndReportsNoneOrAVanishedRecord) {
  list_all_ = true;  // a pattern matches every record
  cm_status({"T1", "CF.ONE.REF.V1"});
  cm_status({"T1", "CF.ONE.REF.V2"});
  cm_status({"T2", "CF.TWO.REF.V1"});
  struct Case {
    std::vector<std::string> words;
    uint16_t rc;
    std::string text;
  };
  // Each row needs four words, as the trace reads words[3]. The unknown target gives 138 even
  // though the peer would list several records, so the target is checked before the matches are
  // counted.
  const std::vector<Case> cases = {
      {{"DELCM", "CF.ONE.*", "-W", "T1"}, 58, "More than one"},
      {{"DELCM", "CF.*", "-W", "*"}, 58, "More than one"},
      {{"DELCM", "CF.ONE.*", "-W", "NOWHERE"}, 138, "not a target"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[1] + " " + c.words[3]);
    const size_t at = shown().size();
    EXPECT_EQ(run_bob(c.words), c.rc);
    EXPECT_NE(shown().substr(at).find(c.text), std::string::npos) << shown().substr(at);
  }
  EXPECT_TRUE(of_code(kDE).empty()) << "nothing deleted";

  // The peer selects by name again; otherwise CF.NONE would match all three records and give 58
  // instead of 468.
  list_all_ = false;
  size_t at = shown().size();
  EXPECT_EQ(run_bob({"DELCM", "CF.NONE", "-W", "T1"}), 468);
  EXPECT_NE(shown().substr(at).find("No change-management status record matches"), std::string::npos);

  // Gone between the list and the delete: a warning, and done.
  peer_->answer(kDE, [](std::span<uint8_t>) { return uint16_t(0x2002); });
  at = shown().size();
  // handle_rbapi_rc turns 0x2002 into 125, but DELCM ends with 0 here: the record is gone, as was
  // asked.
  EXPECT_EQ(run_bob({"DELCM", "CF.TWO.REF.V1", "-W", "T2"}), 0);
  EXPECT_NE(shown().substr(at).find("on T2 no longer exists"), std::string::npos) << shown().substr(at);
}

TEST_F(QlonCmsTest, AListAnswerWhoseCountRunsPastTheBlockIsRefused) {
  peer_->answer(kLE, [](std::span<uint8_t> b) {
    bytes::store16le(b.data() + 4282, 300);  // 300 entries of 144 bytes: past the block
    bytes::store16le(b.data() + 4288, 1);
    return uint16_t(0);
  });
  // 300 entries would take 43200 bytes, while a request asks for 25344 at most. Any nonzero code
  // will do; what counts is that no delete follows from entries read beyond the block.
  EXPECT_NE(run_bob({"DELCM", "CF.ONE", "-W", "T1"}), 0);
  EXPECT_TRUE(of_code(kDE).empty());
}

// The search resumes one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(QlonCmsTest, LscmListsEachChangeFileOnceWithItsTargetsAcrossChunks) {
  // 200 records are more than the 176 of one answer, so the list needs a second chunk for the
  // remaining 24.
  for (int i = 0; i < 200; ++i) {
    const std::string t = "TG" + std::to_string(i);
    target({t, t, 0x02, 0, 1, "srv1"});
    cm_status({t, "CF.ONE.REF.V1"});
  }
  size_t at = shown().size();
  ASSERT_EQ(run_bob({"LSCM", "CF.ONE.REF.V1", "-W", "*"}), 0) << shown();
  const std::string out = shown().substr(at);
  EXPECT_EQ(count_of(out, "Change file CF.ONE.REF.V1"), 1u) << "not repeated in the second chunk";
  EXPECT_EQ(count_of(out, "Target: TG"), 200u);
  EXPECT_EQ(count_of(out, "Status: "), 200u);
  EXPECT_EQ(count_of(out, "Last request"), 0u) << "the short form";
  const auto le = of_code(kLE);
  ASSERT_EQ(le.size(), 2u);
  EXPECT_EQ(rb_blocks::u16(le[0].sent, 20), 1);
  EXPECT_EQ(rb_blocks::u16(le[1].sent, 20), 2);
  // The answer puts its own count in this field, so the command must write 176 again before it
  // asks for the next chunk.
  EXPECT_EQ(rb_blocks::u16(le[1].sent, 4282), 176) << "the count asked again";
  EXPECT_EQ(rb_blocks::text(le[0].sent, 104, 64), "") << "all targets";
  EXPECT_EQ(rb_blocks::u16(le[0].sent, 168), 0x80);

  at = shown().size();
  ASSERT_EQ(run_bob({"LSCM", "CF.NONE", "-W", "T1"}), 0);
  // For LSCM an empty result is no error: it returns 0, where DELCM returns 468.
  EXPECT_EQ(shown().substr(at), "No change-management status record matches.\n");
}

TEST_F(QlonCmsTest, LscmLongFormShowsTheLastRequestUnlessTheRecordHasNone) {
  cm_status({"T1", "CF.ONE.REF.V1", 2, 2, 1, 0, 1700000000, "BOB", 0});
  cm_status({"T1", "CF.TWO.REF.V1", 2, 3, 1, 0, 1700000000, "BOB", 0});  // record type 3
  cm_status({"T1", "CF.NEW.REF.V1", 0, 2, 0, 0, 0, "", 0});             // never touched
  cm_status({"T1", "CF.ANON.REF.V1", 2, 2, 1, 0, 1700000000, "", 0});   // no user
  struct Case {
    // Line ends in the output: 6 when the three last-request lines are shown, even with empty
    // values, and 3 when they are left out for record type 3. A missing user reads Unknown only if
    // the record has a request time.
    std::string name;
    size_t lines;
    std::vector<std::string> texts;
  };
  const std::vector<Case> cases = {
      {"CF.ONE.REF.V1", 6, {"Last request: ", "Submitted by: BOB ", "Changed: "}},
      {"CF.TWO.REF.V1", 3, {"Status: "}},
      {"CF.NEW.REF.V1", 6, {"Submitted by: \n", "Changed: \n"}},
      {"CF.ANON.REF.V1", 6, {"Submitted by: Unknown "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t at = shown().size();
    ASSERT_EQ(run_bob({"LSCM", c.name, "-W", "T1", "-L"}), 0) << shown();
    const std::string out = shown().substr(at);
    EXPECT_EQ(count_of(out, "\n"), c.lines) << out;
    for (const auto& t : c.texts) EXPECT_NE(out.find(t), std::string::npos) << t << " in " << out;
  }
  const auto le = of_code(kLE);
  ASSERT_FALSE(le.empty());
  EXPECT_EQ(rb_blocks::u16(le[0].sent, 4286), 176);
  EXPECT_EQ(rb_blocks::u16(le[0].sent, 4282), 144);
  EXPECT_EQ(rb_blocks::text(le[0].sent, 104, 64), "T1");
}

TEST_F(QlonCmsTest, LscmRefusesABadIncludeLetterAndTheLongFormOfDeletedRecords) {
  EXPECT_EQ(run_bob({"LSCM", "CF.*", "-I", "X"}), 211);
  EXPECT_EQ(run_bob({"LSCM", "CF.*", "-I", "D", "-L"}), 289);
  // This has to come before the next command, which does open a session.
  EXPECT_TRUE(of_code(RB_START_API).empty()) << "refused before any session";
  ASSERT_EQ(run_bob({"LSCM", "CF.*", "-I", "a", "-W", "T1"}), 0);
  // The include letter is taken in lower case too, and A adds 0x40 to the 0x80 sent without -I.
  EXPECT_EQ(rb_blocks::u16(of_code(kLE).back().sent, 168), 0xC0);
}

}  // namespace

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
  EXPECT_EQ(rb_blocks::u16(de[0].sent, 32), 10);
  EXPECT_EQ(rb_blocks::u16(de[0].sent, 34), 2);
  const auto le = of_code(kLE);
  ASSERT_EQ(le.size(), 1u);
  EXPECT_EQ(rb_blocks::u16(le[0].sent, 168), 0x80);
  EXPECT_EQ(rb_blocks::u16(le[0].sent, 4284), 10);
  EXPECT_EQ(rb_blocks::u16(le[0].sent, 4286), 144);
  EXPECT_EQ(rb_blocks::u16(le[0].sent, 4282), 176);

  // All targets: the one record left is deleted under its own target.
  ASSERT_EQ(run_bob({"DELCM", "CF.ONE.REF.V1", "-W", "*"}), 0) << shown();
  de = of_code(kDE);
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

  list_all_ = false;
  size_t at = shown().size();
  EXPECT_EQ(run_bob({"DELCM", "CF.NONE", "-W", "T1"}), 468);
  EXPECT_NE(shown().substr(at).find("No change-management status record matches"), std::string::npos);

  // Gone between the list and the delete: a warning, and done.
  peer_->answer(kDE, [](std::span<uint8_t>) { return uint16_t(0x2002); });
  at = shown().size();
  EXPECT_EQ(run_bob({"DELCM", "CF.TWO.REF.V1", "-W", "T2"}), 0);
  EXPECT_NE(shown().substr(at).find("on T2 no longer exists"), std::string::npos) << shown().substr(at);
}

TEST_F(QlonCmsTest, AListAnswerWhoseCountRunsPastTheBlockIsRefused) {
  peer_->answer(kLE, [](std::span<uint8_t> b) {
    bytes::store16le(b.data() + 4282, 300);  // 300 entries of 144 bytes: past the block
    bytes::store16le(b.data() + 4288, 1);
    return uint16_t(0);
  });
  EXPECT_NE(run_bob({"DELCM", "CF.ONE", "-W", "T1"}), 0);
  EXPECT_TRUE(of_code(kDE).empty());
}

}  // namespace

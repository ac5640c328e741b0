// BLD, UNBLD and LSCF against the scripted block peer: what the commands
// ask the catalog (the 'QC' block and its answers), and that -N reads a
// local file without asking the server anything.
#include <cstring>
#include <span>
#include <string>

#include "cli/qlon_bld.h"
#include "cli/qlon_cfile.h"
#include "cli/tests/qlon_peer_env.h"

namespace {

using qlon_test::QlonPeerTest;
namespace bytes = co::bytes;

constexpr size_t kQcName = 28, kQcKeepDate = 2568;

class QlonCfPeerTest : public QlonPeerTest {
 protected:
  void SetUp() override {
    QlonPeerTest::SetUp();
    if (IsSkipped()) return;
    // A session that may build, replace and read change files.
    answer_session(0x49);
  }
  // The codes of the blocks the peer was handed, but for the session's.
  std::vector<uint16_t> asked() const {
    std::vector<uint16_t> codes;
    for (const auto& e : peer_->exchanges())
      if (e.code != RB_START_API && e.code != RB_STOP_API) codes.push_back(e.code);
    return codes;
  }
};

TEST_F(QlonCfPeerTest, ALocalChangeFileIsReadWithoutTheServer) {
  const std::string missing = (dir() / "no.cf").string();
  for (const char* word : {"UNBLD", "LSCF"}) {
    SCOPED_TRACE(word);
    const size_t before = peer_->exchanges().size();
    EXPECT_EQ(run_bob({word, missing, "-N"}), 234) << shown();
    EXPECT_EQ(peer_->exchanges().size() - before, 2u) << "only the session's ON and OF";
  }
  EXPECT_TRUE(asked().empty());
}

// The catalog match of UNBLD (software only) and LSCF (software or
// shared): one 'QC' without the keep-date mark, the matched name carried
// on, and the refusals by classification and compression.
TEST_F(QlonCfPeerTest, TheCatalogMatchDecidesWhatMayBeRead) {
  catalog_answer("SW.ED.*", "SW.ED.ONE", 0x1030E801);
  catalog_answer("SHARED.ED.ONE", "SHARED.ED.ONE", 0x30100000);
  catalog_answer("DATA.ED.ONE", "DATA.ED.ONE", 0x20100000);
  catalog_answer("SW.PACKED.ONE", "SW.PACKED.ONE", 0x1030E801, 1);
  catalog_answer("SW.CLASS.ONE", "SW.CLASS.ONE", 0x10300000);
  struct Case {
    const char* typed;
    bool shared_too;
    uint16_t rc;
    const char* matched;
  };
  const Case cases[] = {
      {"SW.ED.*", false, 0, "SW.ED.ONE"},           {"SW.CLASS.ONE", false, 0, "SW.CLASS.ONE"},
      {"SHARED.ED.ONE", true, 0, "SHARED.ED.ONE"},  {"SHARED.ED.ONE", false, 181, nullptr},
      {"DATA.ED.ONE", true, 181, nullptr},          {"DATA.ED.ONE", false, 181, nullptr},
      {"SW.PACKED.ONE", true, 258, nullptr},        {"SW.NOT.THERE", true, 114, nullptr},
  };
  ASSERT_EQ(open_session("BOB"), 0);
  CO_CTX c = cl_task();
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.typed) + (k.shared_too ? " shared too" : ""));
    const size_t from = shown().size();
    dc_glob glob{};
    EXPECT_EQ(clim_match_cf(c, k.typed, &glob, k.shared_too), k.rc) << shown().substr(from);
    const auto qc = of_code(qlon_test::kQC);
    ASSERT_FALSE(qc.empty());
    dc_glob typed;
    co_init_glob(c, &typed);
    ASSERT_EQ(co_dot_to_glob(c, &typed, k.typed), 0);
    EXPECT_EQ(std::memcmp(qc.back().sent.data() + kQcName, &typed, sizeof typed), 0) << "the name as typed";
    EXPECT_EQ(bytes::load16le(qc.back().sent.data() + kQcKeepDate), 0);
    if (k.matched != nullptr) {
      char out[80];
      EXPECT_STREQ(co_glob_to_dot(c, out, &glob), k.matched);
    }
    if (k.rc == 181) {
      EXPECT_NE(shown().find(std::string(k.typed) + " is not a software", from), std::string::npos);
    }
    if (k.rc == 258) {
      EXPECT_NE(shown().find("SW.PACKED.ONE is compressed", from), std::string::npos);
    }
  }
  EXPECT_EQ(mrx_disc_svr(c), 0);
  EXPECT_EQ(of_code(rb_code('G', 'F')).size(), 0u) << "nothing is fetched";
}

// Without the right to build (0x08) neither command asks the server
// anything (the rights byte 0x42 would let LSCF read).
TEST_F(QlonCfPeerTest, BuildAndUnbuildCheckTheirRightFirst) {
  answer_session(0x40 | 0x02);
  EXPECT_EQ(run_bob({"UNBLD", "SW.ED.ONE"}), 119) << shown();
  EXPECT_EQ(run_bob({"BLD", (dir() / "p.prof").string()}), 118) << shown();
  EXPECT_TRUE(asked().empty());
}

}  // namespace

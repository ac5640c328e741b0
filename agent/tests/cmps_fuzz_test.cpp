// Fuzz harness of the answer to RB_RCV_REQUEST: the bytes the server puts
// behind the block header (togen, request length, request record), from
// tests/corpus/rr/ as they are and then by seeded mutations, each handed to
// one session. Every answer must end the session with a code, never a
// crash or a read past the block (the sanitizers of the test build).
#include <random>

#include "agent/tests/cmps_testenv.h"
#include "mora/co/uexit.h"
#include "tests/support/fuzz_corpus.h"

namespace cmps_test {
namespace {

constexpr int kMutationsPerFile = 60;

using Bytes = std::string;

class CmpsFuzzTest : public CmpsTest {};

TEST_F(CmpsFuzzTest, ReceivedRequestAnswers) {
  ASSERT_EQ(init(), 0);
  CO_CTX c = cm();
  Bytes answer;
  bool given = false;
  peer().answer(RB_RCV_REQUEST, [&](std::span<uint8_t> b) {
    if (given) return kXport;
    given = true;
    std::memcpy(b.data() + CMPS_BLK_TOGEN, answer.data(), std::min(answer.size(), b.size() - CMPS_BLK_TOGEN));
    return uint16_t(0);
  });
  auto one = [&](const Bytes& in) {
    answer = in;
    given = false;
    mobc_session(c, 0);
    // Each answer starts from a clean agent: nothing queued, nothing in
    // progress.
    co_purge_secq(c, cmps_keep(c).cdrq);
    co_purge_secq(c, cmps_keep(c).crq);
    std::memset(w()->rrs.togen, 0, 8);
    w()->drs = DRS{};
  };
  std::mt19937 rng(20261217);
  const std::vector<Bytes> files = kvx_fuzz::read_corpus<Bytes>(std::filesystem::path(CM_CORPUS_DIR) / "rr");
  ASSERT_FALSE(files.empty());
  for (const Bytes& f : files) {
    one(f);
    for (int i = 0; i < kMutationsPerFile; ++i) one(kvx_fuzz::mutate(f, rng));
  }
}

// The installation's exits see every new request before it runs and every
// report before it leaves.
TEST_F(CmpsFuzzTest, RequestAndReportExitsAreCalled) {
  const std::string record = (dir() / "exits.txt").string();
  ::setenv("KVXCX_RECORD", record.c_str(), 1);
  ASSERT_EQ(co_internal::uexit_load("kvxcxrec"), 0);
  ASSERT_EQ(init(), 0);
  requests_ = {Req(INSTALL_REQ, 3), Req(ACCEPT_REQ, 4)};
  EXPECT_EQ(mobc_session(cm(), 0), kXport);
  const std::string text = msg_test::read_file(record);
  EXPECT_NE(text.find("cx_daca_request type=1 user=alice"), std::string::npos) << text;
  EXPECT_NE(text.find("cx_daca_report type=17 user=alice"), std::string::npos) << text;
  EXPECT_NE(text.find("cx_daca_report type=19"), std::string::npos) << text;
  ::unsetenv("KVXCX_RECORD");
  co_internal::uexit_load("kvxcx");
}

}  // namespace
}  // namespace cmps_test

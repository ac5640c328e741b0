// Fuzz harness of rb_api_h: the corpus under tests/corpus/blocks/ replayed
// as it is and then seeded random mutations of it, a bounded count per
// file. Every block lies in a buffer of exactly its length (the length
// field is set to the buffer's size, as the caller of rb_api_h guarantees),
// so a read or write past the block is caught by the address sanitizer of
// the test build. Each block goes once as it is and once with the handle
// of the task's current session, so that mutations reach the handlers.
// Every answer must carry its rc and keep its length.
#include <algorithm>
#include <filesystem>
#include <random>

#include "mora/rh/tests/rh_testenv.h"
#include "tests/support/fuzz_corpus.h"

namespace {

using namespace rh_test;
namespace fs = std::filesystem;

constexpr int kMutationsPerFile = 45;

class RbFuzzTest : public RhTest {
 protected:
  void SetUp() override {
    RhTest::SetUp();
    if (IsSkipped()) return;
    // A user with every right, so that mutations reach past the rights checks.
    add_profile("ALL", {3, 3, 3, 3, 3, 3, 0, 1, 1});
    add_user("FUZZ", "", "ALL", 3, true, {});
  }
  // One block through rb_api_h in a buffer of exactly its size.
  void feed(Bytes b, uint32_t handle, bool with_handle) {
    if (b.size() < 4) b.resize(4, 0);
    if (b.size() > 0xFFFF) b.resize(0xFFFF);
    bytes::store16le(b.data() + RB_OFF_LENGTH, static_cast<uint16_t>(b.size()));
    if (with_handle && b.size() >= RB_COMMON_LEN) bytes::store32le(b.data() + RB_OFF_HANDLE, handle);
    const Bytes before = b;
    const uint16_t rc = call(b);
    ASSERT_EQ(u16(b, RB_OFF_LENGTH), b.size()) << "the length field is never changed";
    if (b.size() >= RB_COMMON_LEN) {
      ASSERT_EQ(u16(b, RB_OFF_RC), rc) << "every answer carries its rc";
    } else {
      ASSERT_EQ(b, before) << "a block without room for its header is not written";
      ASSERT_EQ(rc, RB_RC_SHORT_BLOCK);
    }
  }
  uint32_t session_handle() {
    const RBH_CONN* conn = rbh_conn(ctx());
    return conn ? conn->handle : 0;
  }
};

// Half of the edits in the header and the first fields.
const kvx_fuzz::Hot kHead[] = {{0, 64}};

TEST_F(RbFuzzTest, RandomBlocksGetAClearRcAndStayInside) {
  const std::vector<Bytes> files = kvx_fuzz::read_corpus<Bytes>(RH_CORPUS_DIR);
  ASSERT_FALSE(files.empty());
  const Bytes start = on_block({"T1", "FUZZ", RB_CLIENT_CLI});
  std::mt19937 rng(30);
  for (const Bytes& f : files) {
    feed(f, session_handle(), false);
    feed(f, session_handle(), true);
  }
  for (const Bytes& f : files) {
    for (int i = 0; i < kMutationsPerFile; ++i) {
      if (session_handle() == 0) feed(start, 0, false);
      const Bytes m = kvx_fuzz::mutate(f, rng, kHead);
      feed(m, session_handle(), false);
      feed(m, session_handle(), true);
      if (HasFatalFailure()) return;
    }
  }
}

}  // namespace

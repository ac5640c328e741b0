// Fuzz harnesses of rb_api_h and of the remote entry rb_api_stub: the
// corpus under tests/corpus/blocks/ replayed as it is and then seeded
// random mutations of it, a bounded count per file. Every block lies in a buffer of exactly its length (the length
// field is set to the buffer's size, as the caller of rb_api_h guarantees),
// so a read or write past the block is caught by the address sanitizer of
// the test build. Each block goes once as it is and once with the handle
// of the task's current session, so that mutations reach the handlers.
// Every answer must carry its rc and keep its length.
//
// Through rb_api_stub a block lies in a buffer of exactly the connection
// server's size, its length field as the client sent it (back-level blocks
// of every release, the "bl" files, among them), in sessions of releases
// 1.0, 1.1 (a user interface and an agent) and 3.1: the sanitizer catches a
// read or write outside the buffer.
#include <algorithm>
#include <arpa/inet.h>
#include <filesystem>
#include <random>

#include "mora/rh/rh_backlevel.h"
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

// Counts, entry lengths, list words and the vector chains of back-level blocks.
const kvx_fuzz::Hot kBackLevel[] = {{0, 64}, {92, 16}, {160, 40}, {556, 16}, {1600, 40}, {1632, 24}};
constexpr int kStubMutationsPerFile = 12;

// A block through the stub in a heap buffer of exactly RB_STUB_BUFFER bytes.
uint16_t stub(CO_CTX ctx, const Bytes& b, uint32_t handle, bool with_handle) {
  std::vector<uint8_t> buffer(RB_STUB_BUFFER, 0);
  std::copy_n(b.begin(), std::min(b.size(), buffer.size()), buffer.begin());
  if (with_handle) bytes::store32le(buffer.data() + RB_OFF_HANDLE, handle);
  // An agent without work waits as long as its 'RR' asks.
  if (u16(buffer, 0) == RB_RCV_REQUEST) bytes::store32le(buffer.data() + 28, 0);
  const std::vector<uint8_t> before = buffer;
  const uint16_t rc = rb_api_stub(ctx, buffer.data());
  if (u16(before, 0) == rb_code('I', 'A')) {
    EXPECT_EQ(buffer, before);
  }
  if (rc == RB_XPORT_FAIL || rc == 0xFFFF) {
    EXPECT_EQ(u16(buffer, RB_OFF_RC), rc);
  }
  return rc;
}

TEST_F(RbFuzzTest, RemoteBlocksOfEveryReleaseStayInsideTheirBuffer) {
  const std::vector<Bytes> files = kvx_fuzz::read_corpus<Bytes>(RH_CORPUS_DIR);
  ASSERT_FALSE(files.empty());
  rbh_set_peer_addr(ctx(), htonl(0x7F000001));  // T1's address: its agent is proven
  struct Release {
    uint32_t version, level;
    uint16_t kind;
  } releases[] = {{1, 0, RB_CLIENT_CLI}, {1, 1, RB_CLIENT_CLI}, {1, 0, RB_CLIENT_AGENT}, {2, 0, RB_CLIENT_CLI}};
  std::mt19937 rng(84);
  for (const Release& r : releases) {
    SCOPED_TRACE(testing::Message() << "version " << r.version << " level " << r.level << " kind " << r.kind);
    Bytes start = on_block({"T1", r.kind == RB_CLIENT_AGENT ? "" : "FUZZ", r.kind, r.version});
    bytes::store32le(start.data() + RB_ON_LEVEL, r.level);
    if (r.version == 1) bytes::store16le(start.data() + RB_OFF_LENGTH, 240);
    auto open = [&] {
      if (session_handle() == 0) stub(ctx(), start, 0, false);
    };
    open();
    ASSERT_NE(session_handle(), 0u);
    for (const Bytes& f : files) {
      stub(ctx(), f, session_handle(), true);
      for (int i = 0; i < kStubMutationsPerFile; ++i) {
        open();
        const Bytes m = kvx_fuzz::mutate(f, rng, kBackLevel);
        stub(ctx(), m, session_handle(), false);
        stub(ctx(), m, session_handle(), true);
        if (HasFatalFailure()) return;
      }
    }
    rbh_exit_proc(ctx(), 1);
  }
}

}  // namespace

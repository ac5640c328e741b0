// Files to and from the server: cc_get_file and cc_put_file against the
// real server of a test installation (rb_api's local road), with the
// scripted block peer in the task's hook recording every request and
// playing the answers that the server would not give.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "mora/cc/cc_transfer.h"
#include "mora/co/bytes.h"
#include "mora/co/file.h"
#include "mora/cc/tests/cc_server_env.h"
#include "platform/fault.h"
#include "tests/support/rb_peer.h"
#include "platform/test_install.h"

namespace {

using namespace rh_test;
namespace bytes = co::bytes;

constexpr uint16_t kBlock = 32767;
constexpr uint16_t kGetMax = 32387;
constexpr uint16_t kPutMax = 32383;

std::string pattern(size_t n, unsigned seed = 7) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * seed + i / 251) & 0xFF);
  return s;
}

// A file's modification time in whole seconds (the transfers carry seconds).
long long seconds(const std::filesystem::path& p) {
  return std::chrono::floor<std::chrono::seconds>(std::filesystem::last_write_time(p).time_since_epoch())
      .count();
}

// What one recorded 'GF' or 'PF' request asked for.
struct Request {
  uint16_t mode;
  uint16_t length;  // block length
  uint16_t count;   // 'GF': bytes asked for; 'PF': data bytes sent
  uint32_t offset;
  uint32_t flags;   // 'PF': open flags
  bool operator==(const Request&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Request& r) {
  return os << "{mode " << r.mode << ", length " << r.length << ", count " << r.count << ", offset " << r.offset
            << ", flags " << std::hex << r.flags << std::dec << "}";
}

std::vector<Request> requests(const rb_peer::ScriptedPeer& peer, uint16_t code) {
  std::vector<Request> out;
  for (const rb_peer::Exchange& e : peer.exchanges()) {
    if (e.code != code) continue;
    const uint8_t* b = e.sent.data();
    const bool get = code == RB_GET_FROM_SRV;
    out.push_back({bytes::load16le(b + RB_OFF_LIST_FLAGS), bytes::load16le(b + RB_OFF_LENGTH),
                   bytes::load16le(b + (get ? 376 : 380)), bytes::load32le(b + (get ? 372 : 376)),
                   get ? 0 : bytes::load32le(b + 368)});
  }
  return out;
}

class FileTransferTest : public CcServerTest {
 protected:

  std::string local(const std::string& name) const { return (dir() / name).string(); }
  std::string stored(const std::string& name) const { return (repos() / name).string(); }

  uint16_t get(const std::string& server, const std::string& to, uint32_t offset = 0, uint32_t length = 0,
               uint32_t flags = CC_FLAGS_CREATE, uint16_t extend = CC_NO_EXTEND, uint16_t* status = nullptr,
               cc_progress_fn progress = nullptr, uint16_t low = 0, uint16_t high = 0) {
    uint16_t ignored = 0;
    char name[256] = {};
    std::strncpy(name, server.c_str(), sizeof name - 1);
    return cc_get_file(ctx(), cli_.bytes, nullptr, name, to.c_str(), flags, offset, length, extend,
                       status ? status : &ignored, progress, low, high);
  }
  uint16_t put(const std::string& from, const std::string& server, uint32_t length = 0, const void* patch = nullptr,
               cc_progress_fn progress = nullptr, uint16_t low = 0, uint16_t high = 0) {
    return cc_put_file(ctx(), cli_.bytes, from.c_str(), nullptr, server.c_str(), CC_FLAGS_CREATE, 0, length, patch,
                       progress, low, high);
  }
};

// ---- fetch -------------------------------------------------------------------------

TEST_F(FileTransferTest, A70000ByteFetchAsksThreeChunksAndKeepsTheServerFilesDate) {
  const std::string content = pattern(70000);
  write(repos() / "big.dat", content);
  fs::last_write_time(repos() / "big.dat", fs::last_write_time(repos() / "big.dat") - std::chrono::hours(30));
  rb_peer::ScriptedPeer peer(ctx());
  ASSERT_EQ(get(stored("big.dat"), local("big.out")), 0);
  EXPECT_EQ(read(dir() / "big.out"), content);
  const std::vector<Request> expected = {
      {1, kBlock, kGetMax, 0, 0}, {2, kBlock, kGetMax, 32387, 0}, {6, kBlock - 27161, 5226, 64774, 0}};
  EXPECT_EQ(requests(peer, RB_GET_FROM_SRV), expected);
  EXPECT_EQ(seconds(dir() / "big.out"), seconds(repos() / "big.dat"));
}

TEST_F(FileTransferTest, TheEnvelopeAloneIsOneLastRequest) {
  const std::string content = pattern(9000);
  write(repos() / "cf.dat", content);
  rb_peer::ScriptedPeer peer(ctx());
  ASSERT_EQ(get(stored("cf.dat"), local("env.out"), 0, 2752), 0);
  EXPECT_EQ(read(dir() / "env.out"), content.substr(0, 2752));
  const std::vector<Request> expected = {{5, kBlock - 29635, 2752, 0, 0}};
  EXPECT_EQ(requests(peer, RB_GET_FROM_SRV), expected);
}

// A length that is a whole number of chunks: the request for the last one
// carries the last bit too, so that the server closes its file.
TEST_F(FileTransferTest, TheLastWholeChunkOfALengthEndsTheTransfer) {
  const std::string content = pattern(3 * kGetMax);
  write(repos() / "w.dat", content);
  rb_peer::ScriptedPeer peer(ctx());
  ASSERT_EQ(get(stored("w.dat"), local("w.out"), 0, 2 * kGetMax), 0);
  EXPECT_EQ(read(dir() / "w.out"), content.substr(0, 2 * kGetMax));
  const std::vector<Request> expected = {{1, kBlock, kGetMax, 0, 0}, {6, kBlock, kGetMax, kGetMax, 0}};
  EXPECT_EQ(requests(peer, RB_GET_FROM_SRV), expected);
  // The server ended the transfer: a further request finds none.
  EXPECT_EQ(bytes::load32le(peer.exchanges().back().answer.data() + RB_OFF_ANCHOR), 0u);
}

TEST_F(FileTransferTest, AnEmptyServerFileGivesAnEmptyLocalFile) {
  write(repos() / "empty.dat", "");
  rb_peer::ScriptedPeer peer(ctx());
  ASSERT_EQ(get(stored("empty.dat"), local("empty.out")), 0);
  EXPECT_TRUE(fs::exists(dir() / "empty.out"));
  EXPECT_EQ(fs::file_size(dir() / "empty.out"), 0u);
  const std::vector<Request> expected = {{1, kBlock, kGetMax, 0, 0}};
  EXPECT_EQ(requests(peer, RB_GET_FROM_SRV), expected);
}

// The server ends its file before the length asked for, or answers with
// fewer bytes than asked: only the bytes that came are written, and the
// fetch fails.
TEST_F(FileTransferTest, BytesTheServerDidNotSendAreNeverWrittenAndTheFetchFails) {
  const std::string content = pattern(3000);
  write(repos() / "short.dat", content);
  {
    rb_peer::ScriptedPeer peer(ctx());
    const size_t from = log_size();
    EXPECT_EQ(get(stored("short.dat"), local("short.out"), 0, 5000), CC_ERR_SHORT_COUNT);
    EXPECT_EQ(read(dir() / "short.out"), content);
    EXPECT_TRUE(logged("KVXCC005E", from));
    EXPECT_EQ(requests(peer, RB_GET_FROM_SRV).size(), 1u);  // the server's answer ended it
  }
  // A short middle answer: the transfer is closed with one more request.
  const std::string big = pattern(70000);
  rb_peer::ScriptedPeer peer(ctx());
  peer.answer(RB_GET_FROM_SRV, [&big](std::span<uint8_t> b) {
    return rb_peer::answer_get_file(b, big, bytes::load32le(b.data() + 372) == 0 ? SIZE_MAX : 100);
  });
  EXPECT_EQ(get("any", local("mid.out")), CC_ERR_SHORT_COUNT);
  EXPECT_EQ(read(dir() / "mid.out"), big.substr(0, kGetMax + 100));
  const auto r = requests(peer, RB_GET_FROM_SRV);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[2].mode, 6);
}

TEST_F(FileTransferTest, AFailedExchangeEndsTheFetchWithItsCodeAndNoClosingRequest) {
  const std::string big = pattern(70000);
  rb_peer::ScriptedPeer peer(ctx());
  peer.answer(RB_GET_FROM_SRV, [&big](std::span<uint8_t> b) -> uint16_t {
    if (bytes::load32le(b.data() + 372) != 0) return RB_RC_NOT_ALLOWED;
    std::memset(b.data() + 28, 'n', 256);  // a server name without its terminator
    return rb_peer::answer_get_file(b, big);
  });
  char name[256] = "any";
  uint16_t status = 0;
  EXPECT_EQ(cc_get_file(ctx(), cli_.bytes, nullptr, name, local("fail.out").c_str(), CC_FLAGS_CREATE, 0, 0,
                        CC_NO_EXTEND, &status, nullptr, 0, 0),
            RB_RC_NOT_ALLOWED);
  EXPECT_EQ(std::string(name), std::string(255, 'n'));  // held to the caller's buffer
  EXPECT_EQ(read(dir() / "fail.out"), big.substr(0, kGetMax));
  EXPECT_EQ(requests(peer, RB_GET_FROM_SRV).size(), 2u);
  // Refused at once: the local file is not touched.
  peer.pass(RB_GET_FROM_SRV);
  EXPECT_EQ(get(stored("none.dat"), local("none.out")), CO_RC_FILE_NOT_FOUND);
  EXPECT_FALSE(fs::exists(dir() / "none.out"));
}

TEST_F(FileTransferTest, AFetchLargerThanTheFreeSpaceIsRefusedAndClosed) {
  KVX_NEEDS_TEST_BUILD("disk-free cap (KVX_DISK_FREE_BYTES)");
  write(repos() / "big.dat", pattern(70000));
  ::setenv("KVX_DISK_FREE_BYTES", "69999", 1);
  struct Case {
    uint16_t extend;
    uint16_t status;
  };
  for (const Case& c : {Case{CC_NO_EXTEND, CC_XSTATUS_NONE}, Case{CC_EXTEND_FS, CC_XSTATUS_FAILED}}) {
    SCOPED_TRACE(c.extend);
    rb_peer::ScriptedPeer peer(ctx());
    const size_t from = log_size();
    uint16_t status = 0;
    EXPECT_EQ(get(stored("big.dat"), local("big.out"), 0, 0, CC_FLAGS_CREATE, c.extend, &status), DBE_DISK_FULL);
    EXPECT_EQ(status, c.status);
    EXPECT_TRUE(logged("KVXCC007E", from));
    EXPECT_FALSE(fs::exists(dir() / "big.out"));
    const auto r = requests(peer, RB_GET_FROM_SRV);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].mode, 6);
    EXPECT_EQ(bytes::load32le(peer.exchanges().back().answer.data() + RB_OFF_ANCHOR), 0u);
  }
  // Exactly enough room.
  ::setenv("KVX_DISK_FREE_BYTES", "70000", 1);
  EXPECT_EQ(get(stored("big.dat"), local("big.out")), 0);
}

TEST_F(FileTransferTest, ProgressRisesFromLowToHighByChunk) {
  write(repos() / "big.dat", pattern(70000));
  static std::vector<std::pair<uint32_t, uint16_t>> seen;
  seen.clear();
  cc_progress_fn record = [](void*, uint32_t offset, uint16_t percent) { seen.emplace_back(offset, percent); };
  ASSERT_EQ(get(stored("big.dat"), local("big.out"), 0, 0, CC_FLAGS_CREATE, CC_NO_EXTEND, nullptr, record, 20, 60), 0);
  // Three chunks over 40 points: counter from 3 * 20 / 40 = 1, scale 3 * 100 / 40 = 7.
  const std::vector<std::pair<uint32_t, uint16_t>> expected = {{32387, 28}, {64774, 42}, {70000, 57}};
  EXPECT_EQ(seen, expected);
  seen.clear();
  ASSERT_EQ(put(local("big.out"), stored("back.dat"), 0, nullptr, record, 0, 100), 0);
  const std::vector<std::pair<uint32_t, uint16_t>> sent = {{32383, 33}, {64766, 66}};
  EXPECT_EQ(seen, sent);  // the last request ends the send without a call
}

// The local file is flushed only when the progress function takes a
// checkpoint, before it hears the offset it may record, and once at the
// end: never piece by piece nor span by span. A checkpoint whose flush
// fails names the offset of the last flush that held.
TEST_F(FileTransferTest, AFetchFlushesItsFileForEachCheckpointBeforeItsOffsetIsGivenAndAtItsEnd) {
  const std::string content = pattern(2 * CC_WRITE_BACK_STEP + 3 * kGetMax);
  write(repos() / "spans.dat", content);
  struct Call {
    uint32_t offset;
    long flushes_before, flushes_after;
    uint32_t recorded;  // what the checkpoint may record; 0 when none was taken
  };
  static std::vector<Call> seen;
  seen.clear();
  // A checkpoint at every third piece.
  cc_progress_fn checkpoints = [](void*, uint32_t offset, uint16_t) {
    const long before = plat::fault_points();
    const uint32_t recorded = seen.size() % 3 == 2 ? cc_checkpoint_offset(offset) : 0;
    seen.push_back({offset, before, plat::fault_points(), recorded});
  };
  struct Case {
    const char* what;
    long failing_flush;  // the flush that fails, 1 << 40: none
  } cases[] = {{"every flush holds", 1L << 40}, {"the second checkpoint's flush fails", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    seen.clear();
    plat::fault_arm({.mode = plat::FaultMode::fail, .at = c.failing_flush, .layers = plat::kFaultFiles,
                     .ops = plat::kFaultFlush});
    const uint16_t rc = get(stored("spans.dat"), local("spans.out"), 0, 0, CC_FLAGS_CREATE, CC_NO_EXTEND, nullptr,
                            checkpoints, 0, 100);
    const long total = plat::fault_points();
    plat::fault_disarm();
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(read(dir() / "spans.out"), content);
    ASSERT_EQ(seen.size(), content.size() / kGetMax + 1);
    long taken = 0;
    uint32_t durable = 0;
    for (size_t i = 0; i < seen.size(); ++i) {
      const Call& call = seen[i];
      SCOPED_TRACE(call.offset);
      EXPECT_EQ(call.flushes_before, taken) << "no flush between checkpoints";
      if (i % 3 != 2) continue;
      ++taken;
      EXPECT_EQ(call.flushes_after, taken) << "one flush for the checkpoint";
      if (taken != c.failing_flush) durable = call.offset;
      EXPECT_EQ(call.recorded, durable);
    }
    EXPECT_EQ(total, taken + 1) << "and one at the end";
  }
}

// A send's checkpoint names the span's end before the last one the pieces
// reached (the server's flush of it has ended by then), and flushes nothing
// here: the bytes are the server's to keep.
TEST_F(FileTransferTest, ASendsCheckpointNamesTheLastDurableSpan) {
  write(dir() / "spans.in", pattern(2 * CC_DURABLE_SPAN + 3 * kPutMax));
  static std::vector<std::pair<uint32_t, uint32_t>> seen;  // offset, what the checkpoint may record
  seen.clear();
  cc_progress_fn checkpoints = [](void*, uint32_t offset, uint16_t) {
    seen.emplace_back(offset, cc_checkpoint_offset(offset));
  };
  ASSERT_EQ(put(local("spans.in"), stored("spans.dat"), 0, nullptr, checkpoints, 0, 100), 0);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front().second, 0u);
  EXPECT_EQ(seen.back().second, CC_DURABLE_SPAN);
  for (const auto& [offset, recorded] : seen) {
    EXPECT_EQ(recorded, cc_durable_offset(offset)) << offset;
    if (offset < 2 * CC_DURABLE_SPAN) {
      EXPECT_EQ(recorded, 0u) << offset;
    }
  }
}

// ---- send ----------------------------------------------------------------------------

TEST_F(FileTransferTest, SendsInChunksWithTheLastBitWhereTheDataEnds) {
  struct Case {
    const char* what;
    size_t size;
    uint32_t length;
    std::vector<Request> expected;
  };
  const uint32_t f = CC_FLAGS_CREATE, later = 0x1002;
  const Case cases[] = {
      {"70000 bytes", 70000, 0,
       {{1, kBlock, kPutMax, 0, f}, {2, kBlock, kPutMax, kPutMax, later}, {6, kBlock - 32383 + 5234, 5234, 2 * kPutMax, later}}},
      {"one whole chunk: an empty request ends it", kPutMax, 0,
       {{1, kBlock, kPutMax, 0, f}, {6, kBlock, 0, kPutMax, later}}},
      {"an empty file", 0, 0, {{5, kBlock, 0, 0, f}}},
      {"a length of one whole chunk", 40000, kPutMax, {{5, kBlock, kPutMax, 0, f}}},
      {"a length below the file's size", 40000, 1000, {{5, kBlock - kPutMax + 1000, 1000, 0, f}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string content = pattern(c.size, 11);
    write(dir() / "src.dat", content);
    fs::remove(repos() / "dst.dat");
    rb_peer::ScriptedPeer peer(ctx());
    ASSERT_EQ(put(local("src.dat"), stored("dst.dat"), c.length), 0);
    EXPECT_EQ(read(repos() / "dst.dat"), content.substr(0, c.length ? c.length : c.size));
    EXPECT_EQ(requests(peer, RB_PUT_TO_SRV), c.expected);
    const auto ex = peer.exchanges();
    EXPECT_EQ(bytes::load16le(ex.front().sent.data() + 24), c.size / 65536 + 1);
    // The server closed and dated its file with the source's time.
    EXPECT_EQ(bytes::load32le(ex.back().answer.data() + RB_OFF_ANCHOR), 0u);
    EXPECT_EQ(seconds(repos() / "dst.dat"), seconds(dir() / "src.dat"));
  }
}

TEST_F(FileTransferTest, ALengthPastTheEndOfTheFileFails) {
  write(dir() / "src.dat", pattern(40000));
  rb_peer::ScriptedPeer peer(ctx());
  const size_t from = log_size();
  EXPECT_EQ(put(local("src.dat"), stored("dst.dat"), 50000), CC_ERR_SHORT_COUNT);
  EXPECT_TRUE(logged("KVXCC005E", from));
  // The first chunk went; the short second one is not sent.
  EXPECT_EQ(requests(peer, RB_PUT_TO_SRV).size(), 1u);
  // Short already in its first chunk, or a missing source: nothing is sent.
  EXPECT_EQ(put(local("src.dat"), stored("dst2.dat"), 40001), CC_ERR_SHORT_COUNT);
  write(dir() / "small.dat", pattern(100));
  EXPECT_EQ(put(local("small.dat"), stored("dst3.dat"), 101), CC_ERR_SHORT_COUNT);
  EXPECT_EQ(put(local("missing.dat"), stored("dst4.dat")), CO_RC_FILE_NOT_FOUND);
  EXPECT_EQ(requests(peer, RB_PUT_TO_SRV).size(), 2u);
}

TEST_F(FileTransferTest, TheEnvelopePatchReplacesBytes24To683OfTheServersCopy) {
  const std::string content = pattern(5000, 3);
  write(dir() / "cf.dat", content);
  std::string patch(CC_ENV_PATCH_LEN, 'P');
  ASSERT_EQ(put(local("cf.dat"), stored("cf.dat"), 0, patch.data()), 0);
  EXPECT_EQ(read(repos() / "cf.dat"), content.substr(0, 24) + patch + content.substr(684));
  EXPECT_EQ(read(dir() / "cf.dat"), content);  // the source is never changed
  // A file too short to hold it is refused before anything is sent.
  write(dir() / "tiny.dat", pattern(683));
  rb_peer::ScriptedPeer peer(ctx());
  EXPECT_EQ(put(local("tiny.dat"), stored("tiny.dat"), 0, patch.data()), CC_ERR_SHORT_READ);
  EXPECT_EQ(peer.exchanges().size(), 0u);
  EXPECT_FALSE(fs::exists(repos() / "tiny.dat"));
}

TEST_F(FileTransferTest, ASendTheServerCannotPlaceIsReported) {
  write(dir() / "src.dat", "data");
  rb_peer::ScriptedPeer peer(ctx());
  peer.answer(RB_PUT_TO_SRV, [](std::span<uint8_t>) { return CO_RC_FILE_NOT_FOUND; });
  const size_t from = log_size();
  dc_glob g = glob("NO.SUCH.FIX.1");
  EXPECT_EQ(cc_put_file(ctx(), cli_.bytes, local("src.dat").c_str(), &g, nullptr, CC_FLAGS_CREATE, 0, 0, nullptr,
                        nullptr, 0, 0),
            CO_RC_FILE_NOT_FOUND);
  EXPECT_TRUE(logged("KVXCC006E", from));
  EXPECT_TRUE(logged("NO.SUCH.FIX.1", from));
  // Named by its global name: the name at 284, no file name at 28.
  const auto ex = peer.exchanges();
  const uint8_t* b = ex.front().sent.data();
  EXPECT_EQ(std::memcmp(b + 284, &g, sizeof g), 0);
  EXPECT_EQ(b[28], 0);
}

TEST_F(FileTransferTest, ACataloguedFileGoesAndComesBackByItsGlobalName) {
  catalog("X.APP.FIX.1");
  const std::string content = pattern(40000, 5);
  write(dir() / "src.dat", content);
  const dc_glob g = glob("X.APP.FIX.1");
  ASSERT_EQ(cc_put_file(ctx(), cli_.bytes, local("src.dat").c_str(), &g, nullptr, CC_FLAGS_CREATE, 0, 0, nullptr,
                        nullptr, 0, 0),
            0);
  EXPECT_EQ(read(repos() / "X.APP.FIX.1"), content);
  char server_name[256] = "";
  uint16_t status = 0;
  ASSERT_EQ(cc_get_file(ctx(), cli_.bytes, &g, server_name, local("back.dat").c_str(), CC_FLAGS_CREATE, 0, 0,
                        CC_NO_EXTEND, &status, nullptr, 0, 0),
            0);
  EXPECT_EQ(read(dir() / "back.dat"), content);
  EXPECT_EQ(std::string(server_name), stored("X.APP.FIX.1"));
  EXPECT_EQ(status, CC_XSTATUS_NONE);
}

}  // namespace

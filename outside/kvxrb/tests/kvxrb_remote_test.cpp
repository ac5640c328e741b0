// The remote road of rb_api against the scripted peer's loopback face: an
// 'ON' naming another server dials its SERVER entry's host, the session's
// blocks travel there and back, passwords travel scrambled with the
// session key, and a lost link answers 0x3005 and ends the session.
#include "mora/co/userpwd.h"
#include "platform/services.h"
#include "mora/rh/tests/rh_testenv.h"
#include "outside/kvxrb/kvxrb.h"
#include "outside/kvxrb/tests/probe_values.h"
#include "platform/process.h"
#include "tests/support/ports.h"
#include "tests/support/rb_peer.h"

namespace {

using namespace rh_test;

constexpr uint32_t kKey = 0x5A17;

class KvxrbRemoteTest : public RhTest {
 protected:
  void SetUp() override {
    RhTest::SetUp();
    if (IsSkipped()) return;
    // A port below 32768: the base configuration of a client process takes
    // TCP/IP PORT as a positive 16-bit number.
    for (unsigned i = 0; i < 50 && port_ == 0; ++i) {
      peer_.reset();
      peer_ = std::make_unique<rb_peer::ScriptedPeer>(ctx());
      port_ = peer_->listen(test_ports::low_loopback_port());
    }
    ASSERT_NE(port_, 0);
    peer_->answer(RB_START_API, [](std::span<uint8_t> b) {
      co::bytes::store32le(b.data() + RB_OFF_HANDLE, 41);
      co::bytes::store32le(b.data() + RB_OFF_CONN_HANDLE, 7);
      co::bytes::store32le(b.data() + RB_ON_SESSION_KEY, kKey);
      return uint16_t(0);
    });
    peer_->answer(RB_CHECK_PWD, [](std::span<uint8_t>) { return uint16_t(0); });
    peer_->answer(RB_STOP_API, [](std::span<uint8_t>) { return uint16_t(0); });
    config().port = port_;
    bytes::field_put(config().server[1].name, "srv1");
    bytes::field_put(config().server[1].address, "127.0.0.1");
  }
  void TearDown() override {
    plat::service_control_stop("Quillon");  // a test that started the machine's service
    peer_.reset();
    RhTest::TearDown();
  }
  Bytes on(const std::string& server) {
    Bytes b = block(RB_START_API, RB_START_API_LEN, 0, 0);
    put_text(b, RB_ON_SERVER, 64, server);
    return b;
  }
  uint16_t send(Bytes& b) { return rb_api(ctx(), b.data()); }
  std::unique_ptr<rb_peer::ScriptedPeer> peer_;
  uint16_t port_ = 0;
};

TEST_F(KvxrbRemoteTest, TheSessionTravelsToTheServerAndPasswordsGoScrambled) {
  Bytes start = on("srv1");
  ASSERT_EQ(send(start), 0);
  EXPECT_EQ(u32(start, RB_OFF_HANDLE), 41u);
  EXPECT_EQ(u32(start, RB_ON_SESSION_KEY), kKey);
  Bytes pw = block(RB_CHECK_PWD, RB_CHECK_PWD_LEN, 41, 0);
  put_text(pw, RB_PW_USER_PWD, 16, "secret1");
  put_text(pw, RB_PW_TARGET_PWD, 16, "target22");
  ASSERT_EQ(send(pw), 0);
  const auto ex = peer_->exchanges();
  ASSERT_EQ(ex.size(), 2u);
  EXPECT_EQ(ex[0].code, RB_START_API);
  std::vector<uint8_t> seen = ex[1].sent;
  EXPECT_NE(std::memcmp(seen.data() + RB_PW_USER_PWD, "secret1", 7), 0) << "not in the clear on the link";
  co_hyde_pwd(ctx(), kKey, seen.data() + RB_PW_USER_PWD, 1);
  co_hyde_pwd(ctx(), kKey, seen.data() + RB_PW_TARGET_PWD, 1);
  EXPECT_EQ(std::memcmp(seen.data() + RB_PW_USER_PWD, "secret1", 8), 0);
  EXPECT_EQ(std::memcmp(seen.data() + RB_PW_TARGET_PWD, "target22", 8), 0);
  Bytes off = block(RB_STOP_API, 28, 41, 0);
  EXPECT_EQ(send(off), 0);
  EXPECT_EQ(send(off), RB_XPORT_FAIL) << "the session is over";
}

// The server's 'PW' answer clears the passwords and carries the session's
// rights word where the user's password stood: the caller reads that word
// as the server wrote it, whatever the session's key (the word once came
// back unscrambled with the key, so a session's rights hung on the second
// it started).
TEST_F(KvxrbRemoteTest, ThePasswordAnswersRightsWordArrivesAsTheServerWroteItWhateverTheKey) {
  constexpr uint32_t kRights = 0x0023F3F3;
  for (const uint32_t key : {1u, 0x5A17u, 0x6A3D1F07u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(key);
    peer_->answer(RB_START_API, [key](std::span<uint8_t> b) {
      co::bytes::store32le(b.data() + RB_OFF_HANDLE, 41);
      co::bytes::store32le(b.data() + RB_ON_SESSION_KEY, key);
      return uint16_t(0);
    });
    peer_->answer(RB_CHECK_PWD, [](std::span<uint8_t> b) {
      std::memset(b.data() + RB_PW_USER_PWD, 0, 2 * RB_PW_FIELD_LEN);
      co::bytes::store32le(b.data() + RB_PW_AUTH, kRights);
      return uint16_t(0);
    });
    Bytes start = on("srv1");
    ASSERT_EQ(send(start), 0);
    Bytes pw = block(RB_CHECK_PWD, RB_CHECK_PWD_LEN, 41, 0);
    put_text(pw, RB_PW_USER_PWD, 16, "secret1");
    ASSERT_EQ(send(pw), 0);
    EXPECT_EQ(u32(pw, RB_PW_AUTH), kRights);
    Bytes off = block(RB_STOP_API, 28, 41, 0);
    EXPECT_EQ(send(off), 0);
  }
}

// A session start that names no release (the agent's process fills only
// its kind and system) reaches the server with the library's own, which the
// server accepts; one that names a release keeps it.
TEST_F(KvxrbRemoteTest, ASessionStartWithoutAReleaseCarriesTheLibrarysOwn) {
  struct Case {
    uint32_t version, level, sent_version, sent_level;
  };
  for (const Case& c : {Case{0, 0, 2, 2}, Case{0, 7, 2, 2}, Case{1, 1, 1, 1}, Case{3, 0, 3, 0}}) {
    Bytes start = on("srv1");
    bytes::store32le(start.data() + RB_ON_VERSION, c.version);
    bytes::store32le(start.data() + RB_ON_LEVEL, c.level);
    ASSERT_EQ(send(start), 0);
    const std::vector<uint8_t> seen = peer_->exchanges().back().sent;
    EXPECT_EQ(u32(seen, RB_ON_VERSION), c.sent_version) << c.version << "." << c.level;
    EXPECT_EQ(u32(seen, RB_ON_LEVEL), c.sent_level) << c.version << "." << c.level;
    Bytes off = block(RB_STOP_API, 28, 41, 0);
    EXPECT_EQ(send(off), 0);
  }
}

// An answer shorter than its block: the server sends what it filled and
// the rest of the caller's block stays as the caller had it, its integers
// in host order like the ones that travelled.
TEST_F(KvxrbRemoteTest, BytesPastTheAnswersSendLengthStayAsTheCallerHadThem) {
  constexpr uint16_t kAnswered = RB_QE_REC_TYPE;
  peer_->answer(RB_QUERY_ENTRY, [](std::span<uint8_t> b) {
    std::memcpy(b.data() + RB_COMMON_LEN, "ABCD", 4);
    bytes::store16le(b.data() + RB_QE_REC_SIZE, 0x7777);  // past the send length: never sent
    bytes::store16le(b.data() + RB_OFF_SEND_LENGTH, kAnswered);
    return uint16_t(0);
  });
  Bytes start = on("srv1");
  ASSERT_EQ(send(start), 0);
  Bytes q = block(RB_QUERY_ENTRY, RB_QE_DATA + 8, 41, 0);
  const std::vector<std::pair<size_t, uint16_t>> fields = {{RB_QE_REC_TYPE, 0x0102}, {RB_QE_REC_SIZE, 0x0304},
                                                           {RB_QE_WANTED, 0x0506},   {RB_QE_KEY_KIND, 0x0708},
                                                           {RB_QE_KEY_OFF1, 0x090A}, {RB_QE_KEY_OFF2, 0x0B0C}};
  for (const auto& [at, value] : fields) bytes::store16le(q.data() + at, value);
  std::memcpy(q.data() + RB_QE_DATA, "tail-end", 8);
  ASSERT_EQ(send(q), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(q.data() + RB_COMMON_LEN), 4), "ABCD") << "the answered part";
  for (const auto& [at, value] : fields) EXPECT_EQ(u16(q, at), value) << "offset " << at;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(q.data() + RB_QE_DATA), 8), "tail-end");
  EXPECT_EQ(u16(q, RB_OFF_LENGTH), RB_QE_DATA + 8);
  Bytes off = block(RB_STOP_API, 28, 41, 0);
  EXPECT_EQ(send(off), 0);
}

// A client process that loads nothing of the server (an agent's process,
// the command line of another machine) has the blocks' layouts of its own:
// the fields it sets reach the server as it set them, and it reads the
// server's answer in its own byte order.
TEST_F(KvxrbRemoteTest, AClientThatLoadsNothingOfTheServerTurnsTheBlocksOwnFieldsBothWays) {
  using namespace kvxrb_probe;
  peer_->answer(RB_DATE_TIME, [](std::span<uint8_t> b) {
    bytes::store16le(b.data() + kDtYear, kYear);
    bytes::store32le(b.data() + kDtSeconds, kSeconds);
    return uint16_t(0);
  });
  // The probe's own configuration: srv1 is the peer's loopback face. Written
  // whole, since this process's own task reads the file meanwhile.
  ASSERT_TRUE(msg_test::hand_over_file(
      dir() / "qlon.cfg", msg_test::config("FILE PATH: " + dir().string() + "/\n" + kServerLines + "TCP/IP PORT: " +
                                           std::to_string(port_) + "\nSERVER: srv1 TCP 127.0.0.1\n")));
  plat::Process probe;
  plat::SpawnOptions o;
  o.stdout_path = (dir() / "probe.out").string();
  o.stderr_to_stdout = true;
  int rc = -1;
  ASSERT_EQ(probe.spawn(std::string(std::getenv("KVX_BIN")) + "/kvxrbprobe", {"srv1"}, o), 0);
  ASSERT_EQ(probe.wait(60000, rc), 0);
  const std::string out = msg_test::read_file(dir() / "probe.out");
  EXPECT_EQ(out, "kvxrh=absent on=0 dt=0 year=" + std::to_string(kYear) + " seconds=" + std::to_string(kSeconds) +
                     " of=0\n");
  const auto ex = peer_->exchanges();
  ASSERT_EQ(ex.size(), 3u) << out;
  const std::vector<uint8_t>& on = ex[0].sent;
  EXPECT_EQ(u32(on, kOnAuthFlags), kAuthFlags);
  EXPECT_EQ(u16(on, RB_ON_CLIENT_KIND), kClientKind);
  EXPECT_EQ(u16(on, kOnMaxTargets), kMaxTargets);
  EXPECT_EQ(u32(on, RB_ON_VERSION), kVersion);
  EXPECT_EQ(u32(on, RB_ON_LEVEL), kLevel);
  EXPECT_EQ(ex[1].code, RB_DATE_TIME);
  EXPECT_EQ(ex[2].code, RB_STOP_API);
}

TEST_F(KvxrbRemoteTest, ALostLinkAnswers3005AndEndsTheSession) {
  peer_->drop_at_block(2);
  Bytes start = on("");  // no server: the first entry with a host
  bytes::field_put(config().server[0].name, "");
  ASSERT_EQ(send(start), 0);
  Bytes pw = block(RB_CHECK_PWD, RB_CHECK_PWD_LEN, 41, 0);
  EXPECT_EQ(send(pw), RB_XPORT_FAIL);
  EXPECT_EQ(u16(pw, RB_OFF_RC), RB_XPORT_FAIL);
  EXPECT_EQ(send(pw), RB_XPORT_FAIL) << "no session left";
  // A server whose entry names no host has no road.
  bytes::field_put(config().server[1].address, "");
  Bytes again = on("srv1");
  EXPECT_EQ(send(again), RB_XPORT_FAIL);
}

}  // namespace

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/fd_pass.h"
#include "platform/services.h"

namespace {

template <class F>
bool eventually(F done) {
  for (int i = 0; i < 200; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

// The machine's service program taking its server's calls at a port the
// test holds until the program has bound it; the port.
uint16_t start_door(const std::filesystem::path& dir, const test_ports::ReservedPort& held) {
  const uint16_t door = held.port();
  std::filesystem::create_directories(dir / ".platform");
  msg_test::write_file(dir / ".platform/platform.ini", "[kvxsagnt]\nlisten = " + std::to_string(door) + "\n");
  const std::string program = std::string(std::getenv("KVX_BIN")) + "/kvxsagnt X";
  EXPECT_EQ(plat::service_create({"Quillon", program, plat::StartType::automatic}), 0);
  EXPECT_EQ(plat::service_start("Quillon"), 0);
  EXPECT_TRUE(eventually([] { return std::filesystem::exists(plat::called_socket_path()); }));
  return door;
}

TEST_F(KvxrbRemoteTest, TheAgentTakesTheConnectionOnWhichItsServerCalledOnlyFromTheServersHost) {
  const test_ports::ReservedPort held;
  const uint16_t door = start_door(dir(), held);
  if (HasFailure()) return;
  // Held and never listening: only the call can carry the session.
  const test_ports::ReservedPort nowhere(test_ports::kLowRange);
  config().port = nowhere.port();

  // A call from the server's host carries the session.
  ASSERT_TRUE(peer_->call(door));
  Bytes start = on("srv1");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(send(start), 0);
  EXPECT_EQ(peer_->count(RB_START_API), 1u);
  Bytes off = block(RB_STOP_API, 28, 41, 0);
  EXPECT_EQ(send(off), 0);

  // A call from another address is not taken: the server's host is
  // 127.0.0.2 now, the call comes from 127.0.0.1.
  rb_peer::ScriptedPeer other(ctx());
  other.answer(RB_START_API, [](std::span<uint8_t>) { return uint16_t(0); });
  ASSERT_TRUE(other.call(door));
  bytes::field_put(config().server[1].address, "127.0.0.2");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Bytes refused = on("srv1");
  EXPECT_EQ(send(refused), RB_XPORT_FAIL);
  EXPECT_EQ(other.count(RB_START_API), 0u);
}

// 1,000 connections to the door that never send their trigger, held open
// at once, hold up neither each other nor the server's own call: the call
// that comes after them carries its session within two seconds.
TEST_F(KvxrbRemoteTest, SilentConnectionsToTheAgentsDoorHoldUpNoCallOfItsServer) {
  const test_ports::ReservedPort held;
  const uint16_t door = start_door(dir(), held);
  if (HasFailure()) return;
  const test_ports::ReservedPort nowhere(test_ports::kLowRange);
  config().port = nowhere.port();
  const test_ports::SilentConnections silent(door, 1000);
  ASSERT_EQ(silent.size(), 1000u);
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(peer_->call(door));
  Bytes start = on("srv1");
  EXPECT_TRUE(eventually([&] {
    start = on("srv1");
    return send(start) == 0;
  }));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2));
  EXPECT_EQ(peer_->count(RB_START_API), 1u);
  Bytes off = block(RB_STOP_API, 28, 41, 0);
  EXPECT_EQ(send(off), 0);
}

}  // namespace

// What a client that has proven nothing can make the connection server of
// a running scheduler do, over loopback with real sockets: silent
// connections by the thousand leave the server up and a logon answered at
// once; an agent that cannot prove its target keeps the real agent out of
// nothing; a release-1 client's wrong passwords lock its user; 'LM' before
// the password writes nothing into the server's log; a recording of a
// logon gives nothing away, and the plain form is a setting.
//
// The clients' blocks are turned to and from their wire form in a task of
// server B's installation (a child process), so that A's task array holds
// only what the connections make.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "mora/co/msg/rb.h"
#include "mora/co/userpwd.h"
#include "mora/db/db_user.h"
#include "mora/db/kvxdb.h"
#include "mora/rbas/tests/rbas_testenv.h"
#include "tests/support/recording_relay.h"
#include "tests/support/tls_link.h"
#include "outside/kvxrbtcp/kvxrbtcp.h"
#include "platform/test_scale.h"
#include "tests/support/ports.h"

namespace {

using namespace rbas_test;
using rb_blocks::Bytes;
namespace bytes = co::bytes;
using Clock = std::chrono::steady_clock;

// A client of A's connection server, in a task of its own.
class Client {
 public:
  Client(CO_CTX ctx, uint16_t port) : ctx_(ctx), fd_(dial(port)), link_(fd_) { require(fd_ >= 0, "dial A"); }
  ~Client() { ::close(fd_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends the block (host order) and gives its answer (host order, the
  // answer's own send length); empty when the server closed instead.
  Bytes exchange(Bytes b) {
    bytes::store16le(b.data() + RB_OFF_SEND_LENGTH, static_cast<uint16_t>(b.size()));
    xlate_rb(ctx_, b.data(), 1);
    require(link_.send(b.data(), b.size()), "send a block");
    Bytes a(RBAS_BUFFER_LEN, 0);
    if (!receive(a.data(), RB_COMMON_LEN)) return {};
    const uint16_t sent = bytes::load16be(a.data() + RB_OFF_SEND_LENGTH);
    require(sent >= RB_COMMON_LEN && sent <= RBAS_BUFFER_LEN, "an answer's send length");
    if (!receive(a.data() + RB_COMMON_LEN, sent - RB_COMMON_LEN)) return {};
    xlate_rb(ctx_, a.data(), 2);
    a.resize(sent);
    return a;
  }
  // The answer's code of a block; the server must answer.
  uint16_t rc_of(Bytes b) {
    const Bytes a = exchange(std::move(b));
    require(!a.empty(), "an answer");
    return rb_blocks::u16(a, RB_OFF_RC);
  }

 private:
  bool receive(uint8_t* p, size_t n) { return link_.recv_all(p, n, 30000); }
  CO_CTX ctx_;
  int fd_;
  tls_link::Link link_;
};

// The 'ON' of release 1.1: the first 240 bytes of the current one, level 1.
constexpr uint16_t kReleaseOneOnLen = 240;
constexpr uint32_t kReleaseOneLevel = 1;

// An 'ON' of a client of another machine (the target SRVB, which A knows),
// in the layout of its release.
Bytes on(const std::string& user, uint16_t kind, uint32_t version, const std::string& user_pwd = "") {
  rb_blocks::On o("SRVB", user, kind, version, rb_blocks::kRemote, user_pwd);
  o.server = "SRVA";
  Bytes b = rb_blocks::on_block(o);
  if (version < 2) {
    b.resize(kReleaseOneOnLen);
    bytes::store16le(b.data() + RB_OFF_LENGTH, kReleaseOneOnLen);
    bytes::store32le(b.data() + RB_ON_LEVEL, kReleaseOneLevel);
  }
  return b;
}

uint32_t handle_of(const Bytes& answer) { return rb_blocks::u32(answer, RB_OFF_HANDLE); }
uint32_t key_of(const Bytes& answer) { return rb_blocks::u32(answer, RB_ON_SESSION_KEY); }

class Logons : public TwoServers {
 protected:
  // The client's road in a task of B's installation.
  void as_client(const std::function<void(Client&)>& road) {
    EXPECT_TRUE(servers::ran_well_in(b_, [&](CO_CTX ctx) {
      Client c(ctx, port_);
      road(c);
    })) << log(a_);
  }
  void as_client_ctx(const std::function<void(CO_CTX)>& road) {
    EXPECT_TRUE(servers::ran_well_in(b_, road)) << log(a_);
  }
};

// 1,000 connections that never send a byte, held open at once: the server
// keeps only the newest of them (a pool of 64, closing the oldest, none of
// them a task), stays up, answers a command line's 'ON' within two seconds,
// and logs the silent ones as one line instead of a session end each.
TEST_F(Logons, ThousandSilentConnectionsLeaveTheServerUpAndALogonAnsweredAtOnce) {
  constexpr size_t kHeldAtMost = 64;
  start_a();
  if (HasFatalFailure()) return;
  auto silent = std::make_unique<test_ports::SilentConnections>(port_, 1000);
  ASSERT_EQ(silent->size(), 1000u);
  // Every connection but the newest few has been taken and closed again to
  // make room: the server has reached the last of them.
  EXPECT_TRUE(road::wait_until([&] { return silent->n_closed_by_peer() >= silent->size() - kHeldAtMost; }, 120))
      << silent->n_closed_by_peer() << " closed\n" << log(a_);
  as_client_ctx([&](CO_CTX ctx) {
    const auto asked = Clock::now();
    Client c(ctx, port_);
    const Bytes a = c.exchange(on(kCliUser, RB_CLIENT_CLI, 2));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count();
    require(!a.empty() && rb_blocks::u16(a, RB_OFF_RC) == 0, "the logon answered 0");
    require(took < 2000, "the logon answered after " + std::to_string(took) + " ms");
    require(c.rc_of(rb_blocks::pw_block(ctx, handle_of(a), kCliPwd, sts_records::kTargetPassword, key_of(a))) == 0, "'PW'");
    require(c.rc_of(rb_blocks::block(RB_STOP_API, RB_COMMON_LEN, handle_of(a))) == 0, "'OF'");
  });
  silent.reset();
  EXPECT_TRUE(sched_.running()) << log(a_);
  EXPECT_TRUE(road::wait_until([&] { return road::has(log(a_), "KVXRX147I"); }, 60)) << log(a_);
  EXPECT_LT(road::count(log(a_), "KVXRX006I"), 10u) << "only sessions that logged on end with a line of their own";
  EXPECT_EQ(road::count(log(a_), "KVXCO310E"), 0u) << "the task array never filled";
  road::Ran r = qlon(b_, {"SVR", "SRVA"});
  EXPECT_EQ(r.rc, 0) << r.out << log(a_);
}

// A probe of the listener from outside: a burst of connections that each
// send one byte (the start of a TLS record) and hold, then a burst of plain
// start triggers from an address of no server. A command line logs on
// while the first burst holds, and the log gets the summary line of the
// connections that ended without a logon, not a line for each of them.
TEST_F(Logons, BurstsOfOpeningsThatNeverFinishLeaveALogonAnsweredAndOneSummary) {
  const size_t n_bytes = static_cast<size_t>(plat::test_rounds(100));
  const size_t n_triggers = static_cast<size_t>(plat::test_rounds(30));
  start_a();
  if (HasFatalFailure()) return;
  const size_t from = log(a_).size();
  {
    test_ports::OpeningBurst held(port_, n_bytes, std::string(1, '\x16'));
    ASSERT_EQ(held.n_sent(), n_bytes);
    as_client_ctx([&](CO_CTX ctx) {
      Client c(ctx, port_);
      const Bytes a = c.exchange(on(kCliUser, RB_CLIENT_CLI, 2));
      require(!a.empty() && rb_blocks::u16(a, RB_OFF_RC) == 0, "the logon answered 0 behind the burst");
      require(c.rc_of(rb_blocks::pw_block(ctx, handle_of(a), kCliPwd, sts_records::kTargetPassword, key_of(a))) == 0,
              "'PW'");
      require(c.rc_of(rb_blocks::block(RB_STOP_API, RB_COMMON_LEN, handle_of(a))) == 0, "'OF'");
    });
  }
  const std::string trigger = start_trigger();
  {
    test_ports::OpeningBurst triggers(port_, n_triggers, trigger, inet_addr("127.0.0.9"));
    ASSERT_EQ(triggers.n_sent(), n_triggers);
    // Every trigger has had its answer: the server closed them all.
    EXPECT_TRUE(road::wait_until([&] { return triggers.n_closed_by_peer() == n_triggers; }, 60))
        << triggers.n_closed_by_peer() << " closed\n" << log(a_);
  }
  EXPECT_TRUE(road::wait_until([&] { return road::has(log(a_).substr(from), "KVXRX147I"); }, 60)) << log(a_);
  EXPECT_TRUE(sched_.running()) << log(a_);
  const std::string since = log(a_).substr(from);
  EXPECT_EQ(road::count(since, "KVXRX104W"), 0u) << "no line per trigger: " << since;
  EXPECT_LT(road::count(since, "KVXRX006I"), 10u) << since;
  EXPECT_LE(road::count(since, "KVXCO310E"), 1u) << since;
  EXPECT_LE(road::count(since, "KVXRX147I"), 2u) << since;
}

// An agent that names SRVB but cannot prove it (the connection does not
// come from SRVB's address, and no 'PW' follows) reserves nothing: the real
// agent logs on beside it, its target reserved once its 'PW' proved it,
// and a third agent then finds the target in use.
TEST_F(Logons, AnAgentThatProvesNothingKeepsTheRealAgentOutOfNothing) {
  start_a();
  if (HasFatalFailure()) return;
  as_client_ctx([&](CO_CTX ctx) {
    Client fake(ctx, port_);
    const Bytes f = fake.exchange(on("", RB_CLIENT_AGENT, 2));
    require(!f.empty() && rb_blocks::u16(f, RB_OFF_RC) == 0, "the fake agent's 'ON' answered 0");
    Client real(ctx, port_);
    const Bytes a = real.exchange(on("", RB_CLIENT_AGENT, 2));
    require(!a.empty() && rb_blocks::u16(a, RB_OFF_RC) == 0,
            "the real agent's 'ON' answered " + std::to_string(a.empty() ? -1 : rb_blocks::u16(a, RB_OFF_RC)));
    const uint16_t proved =
        real.rc_of(rb_blocks::pw_block(ctx, handle_of(a), RB_NOPW_FLG, sts_records::kTargetPassword, key_of(a)));
    require(proved == 0, "the real agent's 'PW' answered " + std::to_string(proved));
    Client third(ctx, port_);
    const Bytes t = third.exchange(on("", RB_CLIENT_AGENT, 2));
    require(!t.empty() && rb_blocks::u16(t, RB_OFF_RC) == 0, "the third agent's 'ON' answered 0");
    const uint16_t in_use =
        third.rc_of(rb_blocks::pw_block(ctx, handle_of(t), RB_NOPW_FLG, sts_records::kTargetPassword, key_of(t)));
    require(in_use == RBAS_RC_IN_USE, "the third agent's 'PW' answered " + std::to_string(in_use));
  });
  EXPECT_TRUE(road::has(log(a_), "KVXRX102W")) << log(a_);
}

// A client of release 1 carries its user password in the 'ON': a wrong one
// is counted as 'PW' counts it (MAX ATTEMPTS 2: two failures answered
// 0x3146, the third locks the user, 0x3147, and then even the right
// password is refused), and an unknown user is answered as a wrong
// password, never as unknown.
class ReleaseOneLogons : public Logons {
 protected:
  ReleaseOneLogons() { a_extra_ = "MAX ATTEMPTS: 2\n"; }
};

TEST_F(ReleaseOneLogons, WrongPasswordsLockTheUserAndAnUnknownUserLooksLikeAWrongPassword) {
  start_a();
  if (HasFatalFailure()) return;
  as_client([&](Client& c) {
    const Bytes right = c.exchange(on(kCliUser, RB_CLIENT_CLI, 1, kCliPwd));
    require(!right.empty() && rb_blocks::u16(right, RB_OFF_RC) == 0,
            "the right password answered " + std::to_string(right.empty() ? -1 : rb_blocks::u16(right, RB_OFF_RC)));
    require(c.rc_of(rb_blocks::block(RB_STOP_API, RB_COMMON_LEN, handle_of(right))) == 0, "'OF'");
  });
  struct Case {
    const char* what;
    const char* user;
    const char* pwd;
    uint16_t rc;
  };
  const Case cases[] = {
      {"an unknown user", "NOBODY", kCliPwd, RB_RC_BAD_PWD},
      {"the first wrong password", kCliUser, "wrong-pw1", RB_RC_BAD_PWD},
      {"the second", kCliUser, "wrong-pw2", RB_RC_BAD_PWD},
      {"the third: locked", kCliUser, "wrong-pw3", RB_RC_REVOKED},
      {"the right password of a locked user", kCliUser, kCliPwd, RB_RC_REVOKED},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    as_client([&](Client& c) {
      const uint16_t rc = c.rc_of(on(k.user, RB_CLIENT_CLI, 1, k.pwd));
      require(rc == k.rc, std::string(k.what) + " answered " + std::to_string(rc));
    });
  }
  EXPECT_TRUE(road::has(log(a_), "KVXRB121E")) << log(a_);
  EXPECT_TRUE(sched_.running());
}

// 'LM' writes the client's text into the server's log: before the user's
// password is proven it is refused and nothing is written; after it, it is
// served.
TEST_F(Logons, ALogMessageBeforeThePasswordIsRefusedAndWritesNothing) {
  start_a();
  if (HasFatalFailure()) return;
  auto lm = [](uint32_t handle, const std::string& text) {
    Bytes b = rb_blocks::block(RB_LOG_MESSAGE, 260, handle);
    bytes::store16le(b.data() + 28, KVXRB008E);
    rb_blocks::put_text(b, 200, 60, text);
    return b;
  };
  as_client_ctx([&](CO_CTX ctx) {
    Client c(ctx, port_);
    const Bytes a = c.exchange(on(kCliUser, RB_CLIENT_CLI, 2));
    require(!a.empty() && rb_blocks::u16(a, RB_OFF_RC) == 0, "'ON'");
    const uint16_t before = c.rc_of(lm(handle_of(a), "FORGED-CLIENT"));
    require(before == RB_RC_USER_PWD, "'LM' before the password answered " + std::to_string(before));
    require(c.rc_of(rb_blocks::pw_block(ctx, handle_of(a), kCliPwd, sts_records::kTargetPassword, key_of(a))) == 0, "'PW'");
    require(c.rc_of(lm(handle_of(a), "PROVEN-CLIENT")) == 0, "'LM' after the password");
  });
  EXPECT_TRUE(road::wait_until([&] { return road::has(log(a_), "PROVEN-CLIENT"); }, 20)) << log(a_);
  EXPECT_FALSE(road::has(log(a_), "FORGED-CLIENT")) << log(a_);
}

// The whole logon of a command line ('ON', 'PW' with its user's and its
// target's passwords, 'OF'), through a relay that keeps what passed each
// way; the session key the 'ON' answer gave goes to `key_file`.
void log_on_through(CO_CTX ctx, uint16_t port, const fs::path& key_file) {
  Client c(ctx, port);
  const Bytes a = c.exchange(on(kCliUser, RB_CLIENT_CLI, 2));
  require(!a.empty() && rb_blocks::u16(a, RB_OFF_RC) == 0, "the logon answered 0");
  msg_test::write_file(key_file, std::to_string(key_of(a)));
  require(c.rc_of(rb_blocks::pw_block(ctx, handle_of(a), kCliPwd, sts_records::kTargetPassword, key_of(a))) == 0,
          "'PW'");
  require(c.rc_of(rb_blocks::block(RB_STOP_API, RB_COMMON_LEN, handle_of(a))) == 0, "'OF'");
}

// The user's stored password hash as A's database holds it.
std::string stored_hash(const Server& s) {
  const fs::path out = s.dir() / "hash.bin";
  EXPECT_TRUE(servers::ran_well_in(s, [&](CO_CTX ctx) {
    USER_DEFINITION u{};
    const char* key = kCliUser;
    require_ok(db_get(ctx, DB_USR, 1, &key, &u, sizeof u), "the user's record");
    msg_test::write_file(out, std::string(u.password, sizeof u.password));
  }));
  return msg_test::read_file(out);
}

std::string u32_bytes(uint32_t v, bool big) {
  std::string b(4, '\0');
  for (int i = 0; i < 4; ++i) b[i] = static_cast<char>(v >> (big ? 24 - 8 * i : 8 * i));
  return b;
}

void plain_setting(const Server& s) {
  fs::create_directories(s.dir() / ".platform");
  msg_test::write_file(s.dir() / ".platform/platform.ini", "[tls]\nplain = yes\n");
}

// Under TLS a recording of the logon holds neither password, nor the
// user's stored hash, nor the session key (in either byte order), nor even
// the user's name; under [tls] plain at both ends the same logon goes
// through in clear, the recording showing what the check looks for, and
// the server logs the plain session once.
class RecordedLogons : public Logons {
 protected:
  void record_a_logon(bool plain) {
    if (plain) {
      plain_setting(a_);
      plain_setting(b_);
    }
    start_a();
    if (HasFatalFailure()) return;
    const std::string hash = stored_hash(a_);
    ASSERT_EQ(hash.size(), 16u);
    std::string wire;
    {
      recording_relay::Relay relay(port_);
      as_client_ctx([&](CO_CTX ctx) { log_on_through(ctx, relay.port(), b_.dir() / "key"); });
      wire = relay.from_client() + relay.from_server();
    }
    const uint32_t key = static_cast<uint32_t>(std::stoul(msg_test::read_file(b_.dir() / "key")));
    ASSERT_FALSE(wire.empty());
    using recording_relay::holds;
    EXPECT_EQ(holds(wire, kCliUser), plain) << "the user's name";
    EXPECT_EQ(holds(wire, u32_bytes(key, true)) || holds(wire, u32_bytes(key, false)), plain) << "the session key";
    EXPECT_FALSE(holds(wire, kCliPwd)) << "the password travels scrambled even in clear";
    EXPECT_FALSE(holds(wire, sts_records::kTargetPassword));
    EXPECT_FALSE(holds(wire, hash)) << "the stored hash";
    EXPECT_EQ(static_cast<uint8_t>(wire[0]) == 0x16, !plain) << "a TLS handshake opens the session";
    EXPECT_TRUE(road::wait_until([&] { return road::has(log(a_), "KVXRX006I"); }, 20)) << log(a_);
    EXPECT_EQ(road::count(log(a_), "KVXRX160W"), plain ? 1u : 0u) << log(a_);
    EXPECT_EQ(road::count(log(a_), "KVXCO452W: kvxschd starts with [tls] plain = yes"), plain ? 1u : 0u)
        << "the warning of the server's start: " << log(a_);
    EXPECT_EQ(road::count(log(a_), "KVXRX161E"), 0u) << log(a_);
  }
};

TEST_F(RecordedLogons, UnderTlsTheRecordingHoldsNoPasswordNoHashAndNoSessionKey) { record_a_logon(false); }

TEST_F(RecordedLogons, UnderThePlainSettingTheLogonGoesInClearAndIsLoggedOnce) { record_a_logon(true); }

// A step forked while another thread of the test allocates could inherit a
// lock that thread held and wait on it for ever: the kit refuses the fork
// with its reason instead (the recording relay above is a process for this).
TEST(ServerSteps, AStepIsNotForkedWhileAnotherThreadRuns) {
  const servers::Server server("KITSRV");
  std::atomic<bool> stop{false};
  std::thread busy([&stop] {
    while (!stop) {
      std::string row(100, 'x');
      row.clear();
    }
  });
  std::string refusal;
  try {
    const pid_t forked = servers::start_in(server, [](CO_CTX) {});
    servers::ended_well(forked);
  } catch (const std::logic_error& e) {
    refusal = e.what();
  }
  stop = true;
  busy.join();
  EXPECT_NE(refusal.find("a step forked from a process of 2 threads could hang on their locks"), std::string::npos)
      << refusal;
}

// A client that speaks only the plain protocol gets no answer from a server
// without the setting: its 'ON' is refused before anything is served, and
// counted among the connections that end without a logon.
TEST_F(Logons, APlainClientOfAServerThatTakesOnlyTlsIsRefusedUnanswered) {
  plain_setting(b_);
  start_a();
  if (HasFatalFailure()) return;
  as_client([&](Client& c) { require(c.exchange(on(kCliUser, RB_CLIENT_CLI, 2)).empty(), "no answer"); });
  EXPECT_TRUE(road::wait_until([&] { return road::has(log(a_), "KVXRX147I: 1 connections ended without a logon"); }, 20))
      << log(a_);
  EXPECT_FALSE(road::has(log(a_), "KVXRX005I")) << "no session started" << log(a_);
  EXPECT_FALSE(road::has(log(a_), "KVXRX160W")) << "no plain session" << log(a_);
  EXPECT_TRUE(sched_.running());
}

}  // namespace

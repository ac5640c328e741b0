// The server-to-server agent of server B against a scripted calling server:
// B's listening side runs the session over a loopback connection (the start
// trigger first, so the session hands over to the agent function); the
// caller, a process of installation A, answers each block as its script
// says and writes down what arrived. Each case is one connection.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <fstream>

#include "mora/co/croca.h"
#include "mora/co/cfg.h"
#include "mora/db/db_trgtab.h"
#include "mora/rbas/rbas.h"
#include "mora/rbas/tests/rbas_sts_testenv.h"
#include "mora/rh/rh_request.h"

namespace {

using namespace sts_test;
using rbas_test::log;
using servers::require;
using servers::require_ok;

constexpr uint32_t kSessionHandle = 77;
constexpr uint16_t kToken = 5;
constexpr uint32_t kGeneration = 9;

// What the calling server answers (and where it calls from).
struct Script {
  std::string from;            // the caller's loopback address (empty: 127.0.0.1)
  uint16_t on_rc = 0;
  std::string on_server = "SRVA";
  bool issue_accept = false;   // 'RR' answered with the 28-byte 'IA'
  uint16_t rr_rc = 0;
  uint16_t type = QE_TYPE_FETCH;
  uint16_t entry_len = 0;      // the entry length the answer gives (0: the entry's)
  std::string local;           // the entry's local name on B
  bool drop_at_put = false;    // the link goes at the first 'PF'
  uint16_t pr_rc = 0;
};

// A script that differs from the plain one where `change` says.
template <class F>
Script with(F change) {
  Script s;
  change(s);
  return s;
}

// The 8 bytes that identify the scripted request, as B holds them.
std::string request_id() {
  std::string id(8, '\0');
  bytes::store16le(id.data(), kToken);
  bytes::store32le(id.data() + 4, kGeneration);
  return id;
}

class StsEdges : public ::testing::Test {
 protected:
  void SetUp() override {
    msg_test::write_file(b_.dir() / "qlon.cfg",
                         msg_test::config("FILE PATH: " + b_.dir().string() +
                                          "/\nWORKSTATION NAME: SRVB\nCONFIGURATION: SERVER_WITH_COMMS\n"
                                          "SERVER: SRVB TCP 127.0.0.1\nMAX SERVER CONNS: 2\n"));
    rbas_test::make_server(b_);
    if (HasFatalFailure()) return;
    put_server("127.0.0.1");
    write_source(source(), 100000);
  }

  // B's record of the calling server SRVA: a server at `address`.
  void put_server(const std::string& address) {
    rbas_test::put_target(b_, "SRVA", CO_PROT_TCP, address, 0, DB_SERVER | DB_TARGET_LOCAL);
  }
  // What B may send: a file of its repository.
  fs::path source() const { return b_.dir() / "repos" / "source.dat"; }

  // One connection: B's side in a process of B (with its agent count set
  // to `count` first, and checked to be `count` again after its task
  // ended; without `peer_address` the connection gives none, as the LAN
  // stand-ins do), the script in a process of A. What A saw, one word a
  // block.
  std::string run(const Script& script, uint16_t count = 0, bool peer_address = true) {
    // B's door listens before B's process starts, so that no other test
    // takes its port in between and A's call waits in its backlog.
    uint16_t port = 0;
    const int door = test_ports::loopback_listener(port);
    const pid_t b = servers::start_in(b_, [&](CO_CTX) {
      sockaddr_in peer{};
      socklen_t len = sizeof peer;
      const int fd = ::accept(door, reinterpret_cast<sockaddr*>(&peer), &len);
      require(fd >= 0, "the call");
      CO_CTX task = co_init_task("kvxrbas", RBAS_TWS_SIZE, 0);
      set_count(task, count);
      RXS_CONN conn{fd, CO_PROT_TCP, 0, peer_address ? peer.sin_addr.s_addr : 0};
      uint16_t agent = 0;
      process_rb_session(task, &conn, CO_PROT_TCP, &agent, nullptr);
      ::close(conn.socket);
      coi_term_task(task, 0);
      CO_CTX after = co_init_task("kvxrbas", RBAS_TWS_SIZE, 0);
      const uint16_t left = *static_cast<uint16_t*>(co_croca(after, 17));
      set_count(after, 0);
      require(left == count, "agent count " + std::to_string(left));
      coi_term_task(after, 0);
    });
    ::close(door);
    const fs::path seen = a_.dir() / "seen.txt";
    std::error_code ec;
    fs::remove(seen, ec);
    EXPECT_TRUE(servers::ran_well_in(a_, [&](CO_CTX ctx) { call(ctx, port, script, seen); }));
    EXPECT_TRUE(servers::ended_well(b)) << log(b_);
    std::string words = msg_test::read_file(seen);
    if (!words.empty() && words.back() == ' ') words.pop_back();
    return words;
  }

  static void set_count(CO_CTX ctx, uint16_t count) {
    co_req_croca_sema4();
    *static_cast<uint16_t*>(co_croca(ctx, 17)) = count;
    co_clear_croca_sema4();
  }

  // The calling server's side: the trigger, then each block of B answered.
  // B's start is written "ON" when it is an agent's of SRVB, version 3
  // level 2, and carries no password.
  static void call(CO_CTX ctx, uint16_t port, const Script& script, const fs::path& seen) {
    std::ofstream out(seen);
    const int fd = rbas_test::dial(port, script.from.empty() ? nullptr : script.from.c_str());
    require(fd >= 0, "dial B");
    const std::string trigger = rbas_test::start_trigger();
    require(::send(fd, trigger.data(), trigger.size(), 0) == RB_COMMON_LEN, "the trigger");
    std::vector<uint8_t> buffer(RBAS_BUFFER_LEN);
    uint8_t* b = buffer.data();
    bool first_put = true;
    for (;;) {
      std::fill(buffer.begin(), buffer.end(), 0);
      if (::recv(fd, b, RB_COMMON_LEN, MSG_WAITALL) != RB_COMMON_LEN) break;
      const uint16_t sent = bytes::load16be(b + RB_OFF_SEND_LENGTH);
      require(sent >= RB_COMMON_LEN && sent <= RBAS_BUFFER_LEN, "a send length");
      const ssize_t rest = sent - ssize_t{RB_COMMON_LEN};
      if (rest > 0) require(::recv(fd, b + RB_COMMON_LEN, rest, MSG_WAITALL) == rest, "the rest");
      xlate_rb(ctx, b, 2);
      require(b[RB_COMMON_LEN - 1] == 1, "flag byte 1");
      const uint16_t code = bytes::load16le(b + RB_OFF_CODE);
      uint16_t answer_len = RB_COMMON_LEN;
      bytes::store16le(b + RB_OFF_RC, 0);
      if (code == RB_START_API) {
        const uint8_t* pwd = b + RB_ON_TARGET_PWD;
        out << (bytes::load16le(b + RB_ON_CLIENT_KIND) == RB_CLIENT_AGENT &&
                        co::bytes::field_get(reinterpret_cast<char*>(b + RB_ON_TARGET), 64) == "SRVB" &&
                        bytes::load32le(b + RB_ON_VERSION) == 3 && bytes::load32le(b + RB_ON_LEVEL) == 2 &&
                        std::all_of(pwd, pwd + RB_ON_TARGET_PWD_LEN, [](uint8_t c) { return c == 0; })
                    ? "ON "
                    : "ON? ");
        bytes::store16le(b + RB_OFF_RC, script.on_rc);
        bytes::store32le(b + RB_OFF_HANDLE, kSessionHandle);
        co::bytes::field_put(reinterpret_cast<char*>(b + RB_ON_SERVER), 64, script.on_server);
        answer_len = RB_START_API_LEN;
      } else if (code == RB_RCV_REQUEST) {
        out << "RR ";
        if (script.issue_accept) {
          uint8_t ia[RB_COMMON_LEN] = {};
          bytes::store16be(ia + RB_OFF_CODE, rb_code('I', 'A'));
          bytes::store16be(ia + RB_OFF_LENGTH, RB_COMMON_LEN);
          bytes::store16be(ia + RB_OFF_SEND_LENGTH, RB_COMMON_LEN);
          require(::send(fd, ia, sizeof ia, 0) == RB_COMMON_LEN, "'IA'");
          break;
        }
        bytes::store16le(b + RB_OFF_RC, script.rr_rc);
        const std::vector<uint8_t> e = request(script.type, 12, script.local, "fetched.dat");
        std::memcpy(b + RB_RR_ENTRY, e.data(), e.size());
        bytes::store16le(b + RB_RR_ENTRY_LEN, script.entry_len ? script.entry_len : static_cast<uint16_t>(e.size()));
        bytes::store16le(b + RB_RR_TOGEN, kToken);
        bytes::store32le(b + RB_RR_TOGEN + 4, kGeneration);
        answer_len = static_cast<uint16_t>(RB_RR_ENTRY + e.size());
      } else if (code == rb_code('P', 'F')) {
        if (first_put) {
          out << "PF " << std::hex << "0x" << bytes::load32le(b + 368) << std::dec << " " << bytes::load32le(b + 376)
              << " ";
          first_put = false;
        }
        if (script.drop_at_put) break;
        bytes::store32le(b + 376, bytes::load32le(b + 376) + bytes::load16le(b + 380));
        answer_len = 382;
      } else if (code == RB_PUT_CM_REPORT) {
        const uint8_t* e = b + RB_PR_ENTRY;
        out << "PR " << bytes::load16le(e + offsetof(QUEUE_ENTRY, type)) << " "
            << bytes::load16le(e + kReportStatus) << " " << bytes::load16le(e + kFileStatus) << " ";
        bytes::store16le(b + RB_OFF_RC, script.pr_rc);
      } else {
        out << (code == RB_STOP_API ? "OF " : "?? ");
      }
      b[RB_COMMON_LEN - 1] = 2;
      bytes::store16le(b + RB_OFF_SEND_LENGTH, answer_len);
      bytes::store16le(b + RB_OFF_LENGTH, std::max<uint16_t>(bytes::load16le(b + RB_OFF_LENGTH), answer_len));
      xlate_rb(ctx, b, 1);
      require(::send(fd, b, answer_len, MSG_NOSIGNAL) == answer_len, "the answer");
    }
    ::close(fd);
  }

  Server a_{"SRVA"}, b_{"SRVB"};
};

TEST_F(StsEdges, EachAnswerOfTheCallingServerLeadsToItsEnd) {
  const std::string source = this->source().string();
  const std::string link = (b_.dir() / "repos" / "link.dat").string();
  fs::create_symlink("/etc/passwd", link);
  const std::string users = (b_.dir() / "db" / "users").string();
  ASSERT_TRUE(fs::exists(users));
  const std::string beside = (b_.dir() / "beside.dat").string();
  write_source(beside, 1000);
  struct Case {
    const char* name;
    Script script;
    std::string seen;
    const char* logged;   // in B's log (null: nothing to look for)
  };
  const Case cases[] = {
      {"a fetch, first transfer", with([&](Script& s) { s.local = source; }), "ON RR PF 0x10302 0 PR 26 0 2 OF", "KVXCM606I"},
      {"the start refused", with([](Script& s) { s.on_rc = 0x3096; }), "ON", "KVXCM605E"},
      {"an answer from a server not known at the address", with([](Script& s) { s.on_server = "SRVX"; }), "ON", "KVXRX105W"},
      {"'IA' to the request: no stop block", with([](Script& s) { s.issue_accept = true; }), "ON RR", nullptr},
      {"the request failed otherwise", with([](Script& s) { s.rr_rc = 0x3011; }), "ON RR OF", "KVXCM019E"},
      {"an entry that would pass the block's end", with([](Script& s) { s.entry_len = 30000; }), "ON RR OF",
       "KVXCM019E"},
      {"a request of type 11", with([](Script& s) { s.type = 11; }), "ON RR PR 255 255 0 OF", "KVXCM011E"},
      {"a local name outside the file areas is not read", with([](Script& s) { s.local = "/etc/passwd"; }), "ON RR PR 26 2 3 OF",
       "KVXCM171E"},
      {"nor is a link inside them to a file outside", with([&](Script& s) { s.local = link; }), "ON RR PR 26 2 3 OF",
       "KVXCM171E"},
      {"nor the server's database under FILE PATH", with([&](Script& s) { s.local = users; }), "ON RR PR 26 2 3 OF",
       "KVXFS034E"},
      {"nor its target password file", with([&](Script& s) { s.local = (b_.dir() / "targetpw").string(); }),
       "ON RR PR 26 2 3 OF", "KVXFS034E"},
      {"nor any other file of FILE PATH outside the areas", with([&](Script& s) { s.local = beside; }),
       "ON RR PR 26 2 3 OF", "KVXFS034E"},
      {"the report refused", with([&](Script& s) { s.local = source, s.pr_rc = 0x3143; }), "ON RR PF 0x10302 0 PR 26 0 2 OF", "KVXCM020E"},
      {"the link lost during the put: no report, no stop", with([&](Script& s) { s.local = source, s.drop_at_put = true; }),
       "ON RR PF 0x10302 0", "KVXCM006W"},
  };
  for (const Case& c : cases) {
    std::error_code ec;
    fs::remove(checkpoint(b_), ec);
    const size_t from = log(b_).size();
    EXPECT_EQ(run(c.script), c.seen) << c.name << "\n" << log(b_).substr(from);
    if (c.logged) {
      EXPECT_NE(log(b_).find(c.logged, from), std::string::npos) << c.name << "\n" << log(b_).substr(from);
    }
  }
  EXPECT_TRUE(road::has(log(b_), "KVXCM604I: The server-to-server session with server SRVA has started.")) << log(b_);
}

TEST_F(StsEdges, TheCheckpointDecidesWhereTheTransferStarts) {
  const std::string source = this->source().string();
  struct Case {
    const char* name;
    std::string record;   // the checkpoint file before (empty: none)
    std::string seen;
  };
  const Case cases[] = {
      {"the same request resumes at its offset", checkpoint_record(request_id(), 40000),
       "ON RR PF 0x10002 40000 PR 26 0 2 OF"},
      {"another request's record starts at 0", checkpoint_record("OTHERREQ", 40000),
       "ON RR PF 0x10302 0 PR 26 0 2 OF"},
      {"a short record starts at 0", request_id().substr(0, 5), "ON RR PF 0x10302 0 PR 26 0 2 OF"},
  };
  for (const Case& c : cases) {
    msg_test::write_file(checkpoint(b_), c.record);
    EXPECT_EQ(run(with([&](Script& s) { s.local = source; })), c.seen) << c.name << "\n" << log(b_);
  }
}

TEST_F(StsEdges, NothingIsSentToAPeerNotKnownOrAtTheLimit) {
  const size_t from = log(b_).size();
  EXPECT_EQ(run({}, 2), "") << "MAX SERVER CONNS is 2";
  EXPECT_NE(log(b_).find("KVXCM603E", from), std::string::npos) << log(b_);
  const size_t lan = log(b_).size();
  EXPECT_EQ(run({}, 0, false), "") << "a connection without a peer address";
  EXPECT_NE(log(b_).find("KVXRX104W: The calling server at (no address)", lan), std::string::npos) << log(b_);
  // B knows A only at another address now.
  put_server("127.0.0.2");
  const size_t later = log(b_).size();
  EXPECT_EQ(run({}), "") << "an unknown peer";
  EXPECT_NE(log(b_).find("KVXRX104W: The calling server at 127.0.0.1", later), std::string::npos) << log(b_);
  EXPECT_EQ(log(b_).find("KVXCM604I"), std::string::npos) << log(b_);
}

TEST_F(StsEdges, TheStartTriggerFromAnAgentMachineGetsNoPasswordAndNoFile) {
  // WS1, an agent machine of B, calls from its own address and answers as
  // itself, asking for B's user database.
  rbas_test::put_target(b_, "WS1", CO_PROT_TCP, "127.0.0.2");
  const Script agent = with([&](Script& s) {
    s.from = "127.0.0.2";
    s.on_server = "WS1";
    s.local = (b_.dir() / "db" / "users").string();
  });
  const size_t from = log(b_).size();
  EXPECT_EQ(run(agent), "") << "no block at all, so neither B's start nor a file";
  EXPECT_NE(log(b_).find("KVXRX104W: The calling server at 127.0.0.2 is no server", from), std::string::npos)
      << log(b_);
  // The same call from a server that B knows at that address is served.
  put_server("127.0.0.2");
  EXPECT_EQ(run(with([&](Script& s) { s.from = "127.0.0.2", s.local = source().string(); })),
            "ON RR PF 0x10302 0 PR 26 0 2 OF")
      << log(b_);
}

TEST_F(StsEdges, ACheckpointNameThatWouldLeaveTheWorkAreaIsRefused) {
  // The calling server's network name as its record holds it.
  ASSERT_TRUE(servers::ran_well_in(b_, [](CO_CTX ctx) {
    auto rec = std::make_unique<DB_TARGET_CONFIG>();
    const char* key = "SRVA";
    require_ok(db_get(ctx, DB_TRG, 1, &key, rec.get(), sizeof *rec), "SRVA");
    std::memcpy(rec->fixed.rr.ren, "../../xx", 8);
    key = rec->fixed.target_name;
    const uint16_t rc = db_put(ctx, DB_TRG, 1, &key, rec.get(), sizeof *rec);
    require(rc == 0 || rc == DBE_REPLACED, "put SRVA");
  }));
  const size_t from = log(b_).size();
  EXPECT_EQ(run(with([&](Script& s) { s.local = source().string(); })), "ON RR OF") << log(b_);
  EXPECT_NE(log(b_).find("KVXCM607E", from), std::string::npos) << log(b_);
  EXPECT_FALSE(fs::exists(b_.dir().parent_path() / "xx.sts"));
  EXPECT_TRUE(fs::is_empty(b_.dir() / "work"));
}

}  // namespace

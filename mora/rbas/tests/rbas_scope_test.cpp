// What agent and server-to-server sessions may see and do through the
// connection server: installation A runs its request handler and scheduler;
// a process of installation B opens its sessions with A over A's port, as
// the agent of a target of A or as another server, and writes down how A
// answered each block.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>

#include "mora/db/db_trgtab.h"
#include "mora/rbas/tests/rbas_testenv.h"
#include "outside/kvxrb/kvxrb.h"
#include "tests/support/sr_block.h"

namespace {

using namespace rbas_test;
using rb_blocks::Bytes;
namespace bytes = co::bytes;

constexpr uint16_t kHeadLen = 192;  // a target record's fixed part, its password hash at 168

// A session of B's process with A as `target` of client `kind`: its handle
// (0 when the start was refused), proven by 'PW' with the target password
// when `prove`.
uint32_t open_session(CO_CTX ctx, const std::string& target, uint16_t kind, bool prove) {
  rb_blocks::On on(target, "", kind, 2, 0);
  on.server = "SRVA";
  Bytes start = rb_blocks::on_block(on);
  if (rb_api(ctx, start.data()) != 0) return 0;
  const uint32_t h = rb_blocks::u32(start, RB_OFF_HANDLE);
  if (prove) {
    Bytes pw = rb_blocks::pw_block(ctx, h, RB_NOPW_FLG, sts_records::kTargetPassword, co_tcb(ctx)->rbh_scramble_key);
    servers::require_ok(rb_api(ctx, pw.data()), "PW of " + target);
  }
  return h;
}

void close_session(CO_CTX ctx, uint32_t h) {
  Bytes off = rb_blocks::block(RB_STOP_API, RB_COMMON_LEN, h);
  rb_api(ctx, off.data());
}

// One first-and-last 'QE' of a target record's fixed part: "<rc> <bytes
// handed out> <the record's name>".
std::string query(CO_CTX ctx, uint32_t h, uint16_t type, uint16_t key_no, const std::string& key0,
                  const std::string& key1) {
  Bytes qe = rb_blocks::block(RB_QUERY_ENTRY, RB_QE_DATA + 2 * kHeadLen, h);
  bytes::store16le(&qe[RB_OFF_LIST_FLAGS], 1);
  bytes::store16le(&qe[RB_QE_REC_TYPE], type);
  bytes::store16le(&qe[RB_QE_REC_SIZE], kHeadLen);
  bytes::store16le(&qe[RB_QE_WANTED], kHeadLen);
  bytes::store16le(&qe[RB_QE_KEY_KIND], key_no);
  bytes::store16le(&qe[RB_QE_KEY_OFF2], 64);
  std::memcpy(&qe[RB_QE_DATA], key0.data(), key0.size());
  std::memcpy(&qe[RB_QE_DATA + 64], key1.data(), key1.size());
  const uint16_t rc = rb_api(ctx, qe.data());
  const uint16_t got = rc == 0 ? rb_blocks::u16(qe, RB_QE_WANTED) : 0;
  std::ostringstream out;
  out << std::hex << rc << std::dec << " " << got;
  if (got > 0) out << " " << rb_blocks::text(qe, RB_QE_DATA, 64);
  return out.str();
}

class SessionScope : public TwoServers {
 protected:
  void SetUp() override {
    TwoServers::SetUp();
    if (HasFatalFailure()) return;
    // SRVB (the agent B plays) has no address: it proves itself by 'PW'.
    // OTHER is another agent's target; WSX an agent machine and SRVC a
    // server, both at B's address.
    put_target(a_, "OTHER", CO_PROT_TCP, "127.0.0.9");
    put_target(a_, "WSX", CO_PROT_TCP, "127.0.0.1");
    put_target(a_, "SRVC", CO_PROT_TCP, "127.0.0.1", 0, DB_SERVER | DB_TARGET_LOCAL);
    start_a();
  }

  // What `body` wrote, run in a process of B.
  std::string in_b(const std::function<void(CO_CTX, std::ostream&)>& body) {
    const fs::path out = b_.dir() / "seen.txt";
    EXPECT_TRUE(servers::ran_well_in(b_, [&](CO_CTX ctx) {
      std::ofstream o(out);
      body(ctx, o);
    })) << log(a_);
    return msg_test::read_file(out);
  }

  // OTHER's network names, as A keeps them: key 0 and key 1 of a query by
  // network id.
  std::pair<std::string, std::string> network_names(const std::string& target) {
    const fs::path out = a_.dir() / "rr.bin";
    EXPECT_TRUE(servers::ran_well_in(a_, [&](CO_CTX ctx) {
      TRG_CNTL head{};
      const char* key = target.c_str();
      servers::require_ok(db_get(ctx, DB_TRG, 1, &key, &head, sizeof head), target);
      msg_test::write_file(out, std::string(reinterpret_cast<const char*>(&head.rr), sizeof head.rr));
    }));
    const std::string rr = msg_test::read_file(out);
    return {rr.substr(0, 8), rr.substr(8, 8)};
  }
};

TEST_F(SessionScope, AnAgentSessionReadsItsOwnRecordOnly) {
  const auto [own_rgn, own_ren] = network_names("SRVB");
  const auto [rgn, ren] = network_names("OTHER");
  struct Case {
    const char* what;
    uint16_t type, key_no;
    std::string key0, key1;
    std::string answer;
  };
  const std::string refused = "3002 0";
  const Case cases[] = {
      {"its own target record", DB_TRG, 1, "SRVB", "", "0 192 SRVB"},
      {"its own, by its network names", DB_TRG, 2, own_rgn, own_ren, "0 192 SRVB"},
      {"another target's record", DB_TRG, 1, "OTHER", "", refused},
      {"the same by its network names", DB_TRG, 2, rgn, ren, refused},
      {"the server's own target record", DB_TRG, 1, "SRVA", "", refused},
  };
  const size_t from = log(a_).size();
  const std::string seen = in_b([&](CO_CTX ctx, std::ostream& o) {
    const uint32_t h = open_session(ctx, "SRVB", RB_CLIENT_AGENT, true);
    servers::require(h != 0, "the agent's start");
    for (const Case& c : cases) o << query(ctx, h, c.type, c.key_no, c.key0, c.key1) << "\n";
    close_session(ctx, h);
  });
  std::istringstream lines(seen);
  for (const Case& c : cases) {
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, c.answer) << c.what;
  }
  EXPECT_NE(log(a_).find("KVXRB171E: The agent of target SRVB may read only its own records, not those of OTHER.",
                         from),
            std::string::npos)
      << log(a_);
}

TEST_F(SessionScope, AServerToServerSessionSubmitsOnlyAsAProvenServer) {
  struct Case {
    const char* what;
    std::string target;
    bool prove;
    uint16_t rc;
  };
  const Case cases[] = {
      {"an agent machine, proven by its own address", "WSX", false, RB_RC_NOT_AUTH},
      {"an agent's target proven by its password", "SRVB", true, RB_RC_NOT_AUTH},
      {"a target at another address, unproven", "OTHER", false, RB_RC_TARGET_PWD},
      {"a server at its own address", "SRVC", false, 0},
  };
  const size_t from = log(a_).size();
  const std::string seen = in_b([&](CO_CTX ctx, std::ostream& o) {
    for (const Case& c : cases) {
      const uint32_t h = open_session(ctx, c.target, RB_CLIENT_STS, c.prove);
      servers::require(h != 0, "the start of " + c.target);
      Bytes sr = rb_blocks::sr_block(h, Q_INSTALL_REQ, 0, {"NOSUCH"});
      o << rb_api(ctx, sr.data()) << "\n";
      close_session(ctx, h);
    }
  });
  std::istringstream lines(seen);
  for (const Case& c : cases) {
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, std::to_string(c.rc)) << c.what;
  }
  const std::string text = log(a_).substr(from);
  EXPECT_TRUE(road::has(text, "KVXRB172E: Target WSX is no server or single system")) << text;
  EXPECT_TRUE(road::has(text, "KVXRB138E: Target OTHER is not yet proven in this session.")) << text;
  EXPECT_FALSE(road::has(text, "KVXRB172E: Target SRVC")) << text;
}

}  // namespace

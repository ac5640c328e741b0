// Who a calling server is, under TLS, to the running scheduler of server A:
// a caller that sends A the start trigger of a server-to-server call and
// answers A's start as SRVB must show SRVB's own certificate, trusted at A
// for a server. A certificate that A trusts for an agent machine, or that
// is another server's, proves only that its holder belongs to the
// installations A knows: A stops before it asks for any request.
//
// The caller is a task of installation B, which gets an identity of its own
// for each case; A's tls/trusted.pem holds that certificate, labelled as
// the case says.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <fstream>
#include <string>

#include "mora/co/msg/tls.h"
#include "mora/rbas/tests/rbas_testenv.h"
#include "outside/kvxrbtcp/kvxrbtcp.h"
#include "tests/support/tls_identity.h"
#include "tests/support/tls_link.h"

namespace {

using namespace rbas_test;
namespace bytes = co::bytes;

// The calling server's side: the trigger plain, then TLS as the server of
// the connection (A speaks first); A's start answered as SRVB. What A sent,
// one word a block, until it closed: "ON RR" when it went on to ask for
// work.
void call_as_srvb(CO_CTX ctx, uint16_t port, const fs::path& seen) {
  std::ofstream out(seen);
  const int fd = dial(port);
  require(fd >= 0, "dial A");
  const std::string trigger = start_trigger();
  require(::send(fd, trigger.data(), trigger.size(), 0) == RB_COMMON_LEN, "the trigger");
  tls_link::Link link(fd, co::tls::Role::server);
  std::vector<uint8_t> buffer(RBAS_BUFFER_LEN);
  uint8_t* b = buffer.data();
  for (;;) {
    if (!link.recv_all(b, RB_COMMON_LEN, 20000)) break;
    const uint16_t sent = bytes::load16be(b + RB_OFF_SEND_LENGTH);
    require(sent >= RB_COMMON_LEN && sent <= RBAS_BUFFER_LEN, "a send length");
    if (sent > RB_COMMON_LEN) require(link.recv_all(b + RB_COMMON_LEN, sent - RB_COMMON_LEN, 20000), "the rest");
    xlate_rb(ctx, b, 2);
    const uint16_t code = bytes::load16le(b + RB_OFF_CODE);
    if (code != RB_START_API) {
      out << (code == RB_RCV_REQUEST ? "RR" : "??");
      break;
    }
    out << "ON ";
    bytes::store16le(b + RB_OFF_RC, 0);
    bytes::store32le(b + RB_OFF_HANDLE, 77);
    bytes::field_put(reinterpret_cast<char*>(b + RB_ON_SERVER), 64, "SRVB");
    b[RB_COMMON_LEN - 1] = 2;
    bytes::store16le(b + RB_OFF_SEND_LENGTH, RB_START_API_LEN);
    xlate_rb(ctx, b, 1);
    require(link.send(b, RB_START_API_LEN), "the answer");
  }
  link.drop();
  ::close(fd);
}

class CallingServers : public TwoServers {};

TEST_F(CallingServers, OnlySrvbsOwnCertificateTrustedForAServerIsServedAsSrvb) {
  // A knows SRVB as a server at the caller's address.
  put_target(a_, "SRVB", CO_PROT_TCP, "127.0.0.1", 0, DB_SERVER | DB_TARGET_LOCAL);
  start_a();
  if (HasFatalFailure()) return;
  struct Case {
    const char* what;
    const char* name;   // the common name of the caller's certificate
    const char* label;  // its label in A's trusted.pem ("": none)
    bool served;
    const char* reason;  // of A's refusal
  };
  const Case cases[] = {
      {"an agent machine's certificate", "WS1", "role: agent machine", false,
       "the certificate of WS1 is trusted in tls/trusted.pem for an agent machine, not for a server"},
      {"SRVB's name, trusted for an agent machine", "SRVB", "role: agent machine", false,
       "the certificate of SRVB is trusted in tls/trusted.pem for an agent machine, not for a server"},
      {"another server's certificate", "SRVC", "role: server", false,
       "its certificate is that of SRVC, not of SRVB"},
      {"an unlabelled entry of another name", "WS1", "", false, "its certificate is that of WS1, not of SRVB"},
      {"SRVB's own, trusted for a server", "SRVB", "role: server", true, nullptr},
      {"SRVB's own, unlabelled", "SRVB", "", true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tls_identity::make_own(b_.dir(), c.name, a_.dir());
    if (HasFatalFailure()) return;
    tls_identity::trust_only(a_.dir(), "# the calling server\n" + tls_identity::entry(b_.dir(), c.label));
    const size_t from = log(a_).size();
    const fs::path seen = b_.dir() / "seen.txt";
    EXPECT_TRUE(servers::ran_well_in(b_, [&](CO_CTX ctx) { call_as_srvb(ctx, port_, seen); })) << log(a_);
    EXPECT_EQ(msg_test::read_file(seen), c.served ? "ON RR" : "ON ") << log(a_).substr(from);
    const std::string logged = log(a_).substr(from);
    if (c.served) {
      EXPECT_FALSE(road::has(logged, "KVXCO453E")) << logged;
    } else {
      EXPECT_TRUE(road::has(logged, std::string("KVXCO453E: The peer 127.0.0.1 is refused as a server named SRVB: ") +
                                        c.reason + "."))
          << logged;
    }
  }
  EXPECT_TRUE(sched_.running());
}

}  // namespace

// A store request crosses from server A to server B and becomes B's work:
// queued on A as the gateway queues it, sent by A's sender and received by
// B's receiver, handed by B's router to B's real network-to-internal
// gateway, which decodes its Server Object (the change file catalogued at
// B) and turns it into a request on KVXRHIPT; B's request handler takes and
// runs it, and B's command line lists the change file. Neither side keeps
// anything of the distribution's transmission.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/secq.h"
#include "ng/kvxni/tests/ni_testenv.h"
#include "ng/kvxno/no.h"
#include "tests/support/cross_servers.h"

namespace {

namespace fs = std::filesystem;
using tcp_servers::Held;
using tcp_servers::held;
using tcp_servers::Server;

// A request on KVXRHIPT as B's request handler will read it.
struct Request {
  uint16_t owner = 0, type = 0;
  std::vector<uint16_t> vectors;  // the ids of its vectors, in order
  bool operator==(const Request&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Request& r) {
  o << "{owner " << r.owner << ", type " << r.type << ", vectors";
  for (uint16_t v : r.vectors) o << ' ' << v;
  return o << '}';
}

// The requests waiting for B's request handler (KVXRHIPT), in their order.
std::vector<Request> requests_at(const Server& s) {
  const fs::path out = s.dir() / "requests.txt";
  const bool ran = s.check([&](CO_CTX c) {
    std::ofstream f(out);
    tcp_servers::for_each_record(c, "KVXRHIPT", 512, "F ", [&](uint16_t, const uint8_t* r, uint16_t len) {
      f << co::bytes::load16le(r + 2) << ' ' << co::bytes::load16le(r + EN_QE_TYPE);
      for (size_t at = QE_FIXED_LEN; at + 4 <= len; at += 4u + co::bytes::load16le(r + at + 2)) {
        f << ' ' << co::bytes::load16le(r + at);
        if (co::bytes::load16le(r + at) == V_LAST_VECTOR) break;
      }
      f << '\n';
    });
    return true;
  });
  std::vector<Request> found;
  std::ifstream in(out);
  for (std::string line; ran && std::getline(in, line);) {
    std::istringstream words(line);
    Request r;
    words >> r.owner >> r.type;
    for (uint16_t v = 0; words >> v;) r.vectors.push_back(v);
    found.push_back(r);
  }
  return found;
}

// The extensions of the files that a server's file registry (KVXFMQ)
// holds a use of: valid entries (2 bytes at 362 clear) with a use count
// (366), their names at 0.
std::vector<std::string> files_in_use(const Server& s) {
  const fs::path out = s.dir() / "in_use.txt";
  const bool ran = s.check([&](CO_CTX c) {
    std::ofstream f(out);
    tcp_servers::for_each_record(c, "KVXFMQ", 512, "DX", [&](uint16_t, const uint8_t* r, uint16_t len) {
      if (len > 367 && co::bytes::load16le(r + 362) == 0 && co::bytes::load16le(r + 366) != 0)
        f << fs::path(std::string(reinterpret_cast<const char*>(r), strnlen(reinterpret_cast<const char*>(r), 256)))
                 .extension()
                 .string()
          << '\n';
    });
    return true;
  });
  std::vector<std::string> found;
  std::ifstream in(out);
  for (std::string line; ran && std::getline(in, line);) found.push_back(line);
  if (!ran) found.push_back("(unreadable)");
  return found;
}

// A store request as B's gateway makes it for the request handler (owner
// 4): its report information, correlator, address list, V_SSN and V_LAST.
const Request kStore{4, QE_TYPE_STORE, {3, 0, 12, 9, V_LAST_VECTOR}};

class NgCrossRoad : public cross_servers::Crossing {
 protected:
  // The distribution's transmission is over: A purged its MU_ID, B too.
  void transmitted() {
    const auto purged = [](const Server& s, int dir) {
      return s.logged("MU_ID 1 of connection PEER, direction " + std::to_string(dir) + ", was purged") == 1;
    };
    ASSERT_TRUE(router_fixture::until([&] { return purged(a_, 0) && purged(b_, 1); }, std::chrono::minutes(2)))
        << a_.log() << b_.log();
  }
  // Both sides clean: no element, MU_ID record or router reference, no task;
  // of the distribution's files only its data object is still in use, by
  // B's request.
  void both_clean() {
    ASSERT_TRUE(router_fixture::until([&] {
      return a_.idle() && b_.idle() && held(a_) == Held{{}, 0, 0} && held(b_) == Held{{}, 0, 0};
    })) << a_.log() << b_.log() << held(a_) << held(b_);
    EXPECT_EQ(files_in_use(a_), std::vector<std::string>{}) << a_.log();
    EXPECT_EQ(files_in_use(b_), std::vector<std::string>{".sdf"}) << b_.log();
    for (const char* message : {"KVXCO005E", "KVXTC138E", "KVXEN048E", "KVXTC100E"})
      EXPECT_EQ(a_.logged(message) + b_.logged(message), 0u) << message << a_.log() << b_.log();
  }
};

TEST_F(NgCrossRoad, AStoreRequestFromABecomesBsRequestWhichBsRequestHandlerRuns) {
  queue_store("ACME.EDITOR.PKG", "ACME.EDITOR.COPY");
  transmitted();
  ASSERT_TRUE(router_fixture::until([&] { return b_.logged("KVXEN010I") == 1; })) << b_.log();
  both_clean();
  EXPECT_EQ(requests_at(b_), std::vector<Request>{kStore}) << b_.log();
  // The request handler takes the request and passes it on; the scheduler
  // stores the change file at B.
  start_request_handler();
  start_scheduler();
  ASSERT_TRUE(router_fixture::until([&] { return b_.logged("KVXSH048I") == 1; })) << b_.log();
  EXPECT_EQ(b_.logged("KVXRQ041I"), 1u) << b_.log();
  for (const char* message : {"KVXRQ129E", "KVXRQ004E"}) EXPECT_EQ(b_.logged(message), 0u) << message << b_.log();
  road::Ran ls;
  router_fixture::until([&] { return (ls = qlon_at_b({"LS", "ACME.EDITOR.*"})).rc == 0; });
  EXPECT_EQ(ls.rc, 0) << ls.out;
  EXPECT_TRUE(road::has(ls.out, "ACME.EDITOR.COPY")) << ls.out << b_.log();
  EXPECT_TRUE(requests_at(b_).empty());
}

// A and B with both their real gateways: a send that A's scheduler put on
// A's KVXNGAIN for B's own target.
class NgEndToEnd : public NgCrossRoad {
 protected:
  void SetUp() override {
    a_.use_real_gateways();
    b_.use_real_gateways();
    NgCrossRoad::SetUp();
    if (HasFatalFailure()) return;
    // A's receiving registry has had its reset too: B's report would
    // otherwise start with a resynchronisation.
    ASSERT_TRUE(a_.in_chain(TU_RECEIVE, [](CO_CTX c) {
      servers::require_ok(tu_muid_reset(c, 0, TU_RECEIVE, tu_task(c)->dir_sems[TU_RECEIVE], 1, nullptr), "reset");
    }));
  }
  // A knows B's own target as a server's.
  void configure_more() override {
    NgCrossRoad::configure_more();
    agent_setup();
    ASSERT_TRUE(a_.check([](CO_CTX c) {
      servers::require_ok(cross_servers::put_server(c, "SRVB", "SRVB", "SRVB"), "server B");
      return true;
    })) << a_.log();
  }
  // On A's KVXNGAIN as A's scheduler puts it: a send of the change file
  // `fetch`, catalogued at A with its file, to B's own target, to be
  // catalogued there as `store`; both clocks moved on.
  void queue_send(const std::string& fetch, const std::string& store) {
    fs::create_directories(a_.dir() / "work");  // where kvxni writes the Agent Object
    ASSERT_TRUE(a_.check([&](CO_CTX c) {
      cross_servers::catalogue(c, fetch);
      std::string path;
      FS_UFID data = tcp_servers::new_file(c, "D", &path);
      const std::string content(5000, 'e');
      msg_test::write_file(path, content);
      servers::require_ok(db_ufid_add_use(c, &data, nullptr, nullptr), "use");
      ni_test::Entry e(QE_TYPE_STORE, QE_REQUEST);
      e.address_list({"SRVB"}, "SRVA");
      uint8_t* a = e.vectors.back().second.data();
      for (size_t at : {8, 24, 72}) ni_test::name8(a + at, "SRVA");
      for (size_t at : {48, 56, 84, 92}) ni_test::name8(a + at, "SRVB");
      ni_test::name8(&e.fixed[EN_QI_TARGET], "SRVB");
      e.u16(1922, 3);  // a new change file at the receiving end
      e.glob(1928, cross_servers::glob(c, fetch));
      e.name(EN_QI_STORE, EN_QI_STORE_CODE, cross_servers::glob(c, store));
      std::memcpy(&e.fixed[EN_QI_DATA], &data, sizeof data);
      e.u16(654, uint16_t(path.size()));
      std::memcpy(&e.fixed[658], path.data(), path.size());
      e.u32(EN_QI_SIZE, uint32_t(content.size()));
      const ni_test::Bytes d = e.data();
      CO_QUEUE_REC* q = nullptr;
      servers::require_ok(co_open_secq(c, "KVXNGAIN", &q, 128, 512, "F "), "KVXNGAIN");
      uint16_t id = 0;
      servers::require_ok(co_put_secq(c, q, d.data(), uint16_t(d.size()), &id, nullptr), "entry");
      co_close_secq(c, q);
      return true;
    })) << a_.log();
    go();
  }
};

// The send leaves through A's kvxni and A's router and sender, crosses to
// B, where B's kvxno catalogues the change file and makes the store request
// that B's request handler passes on and B's scheduler hands to B's own
// target; B's agent stores it, LS at B lists it, and the agent's report
// goes back over the chain to A's request handler.
TEST_F(NgEndToEnd, ASendOnAsQueueIsStoredAtBAndItsReportComesBackToA) {
  queue_send("ACME.EDITOR.PKG", "ACME.EDITOR.COPY");
  ASSERT_TRUE(router_fixture::until([&] { return a_.logged("KVXEN025I") == 1; })) << "A's kvxni" << a_.log();
  const auto ain_empty = [&] {
    return a_.check([](CO_CTX c) {
      size_t left = 0;
      tcp_servers::for_each_record(c, "KVXNGAIN", 512, "F ", [&](uint16_t, const uint8_t*, uint16_t) { ++left; });
      return left == 0;
    });
  };
  ASSERT_TRUE(router_fixture::until(ain_empty)) << "the entry left KVXNGAIN" << a_.log();
  for (const char* message : {"KVXEN061E", "KVXEN062E", "KVXEN064E", "KVXEN066E"})
    EXPECT_EQ(a_.logged(message), 0u) << message << a_.log();
  transmitted();
  ASSERT_TRUE(router_fixture::until([&] { return b_.logged("KVXEN010I") == 1; })) << "B's kvxno" << b_.log();
  EXPECT_EQ(b_.logged("KVXFS001I"), 1u) << "catalogued at B" << b_.log();
  // A send without server data: no V_SSN.
  const Request send{4, QE_TYPE_STORE, {3, 0, 12, V_LAST_VECTOR}};
  EXPECT_EQ(requests_at(b_), std::vector<Request>{send}) << b_.log();
  start_request_handler();
  start_scheduler();
  start_agent();
  ASSERT_TRUE(router_fixture::until([&] { return b_.logged("KVXRQ041I") == 1; })) << b_.log();
  ASSERT_TRUE(router_fixture::until([&] { return b_.logged("KVXSH008I") == 1; })) << b_.log();
  // Handed to B's own target, whose agent stores it and reports; the
  // report completes B's request and leaves for A through B's kvxni.
  ASSERT_TRUE(router_fixture::until([&] { return b_.logged("KVXSH048I") == 1; })) << b_.log();
  ASSERT_TRUE(router_fixture::until([&] { return b_.logged("KVXEN023I") == 1; })) << "B's kvxni" << b_.log();
  for (const char* message : {"KVXCM121I", "KVXRQ147I", "KVXRQ044I"})
    EXPECT_EQ(b_.logged(message), 1u) << message << b_.log();
  road::Ran ls;
  router_fixture::until([&] { return (ls = qlon_at_b({"LS", "ACME.EDITOR.*"})).rc == 0; });
  EXPECT_EQ(ls.rc, 0) << ls.out;
  EXPECT_TRUE(road::has(ls.out, "ACME.EDITOR.COPY")) << ls.out << b_.log();
  // Both routers route what is queued: the store report crosses to A,
  // whose kvxno makes it a file-services report for A's request handler.
  a_.set_clock(tcp_servers::kStart + 400);
  b_.set_clock(tcp_servers::kStart + 400);
  const Request report{4, 22, {12, V_LAST_VECTOR}};
  ASSERT_TRUE(router_fixture::until([&] { return requests_at(a_) == std::vector<Request>{report}; }))
      << testing::PrintToString(requests_at(a_)) << a_.log() << b_.log();
  for (const char* message : {"KVXTC061W", "KVXCO005E", "KVXEN048E"})
    EXPECT_EQ(a_.logged(message) + b_.logged(message), 0u) << message << a_.log() << b_.log();
}

// B's gateway killed at its Nth write on the road of the request (counted
// from its start); after B's chain has started again the request arrives
// once, and nothing of the distribution is left behind.
class NgCrossKill : public NgCrossRoad, public ::testing::WithParamInterface<long> {
 protected:
  void configure_more() override {
    NgCrossRoad::configure_more();
    b_.set_platform_more("[gateway]\nkill at = " + std::to_string(GetParam()) + "\n");
  }
};

TEST_P(NgCrossKill, AGatewayKilledOnTheRoadLeavesTheRequestArrivingOnce) {
  queue_store("ACME.EDITOR.PKG", "ACME.EDITOR.COPY");
  transmitted();
  const auto gateway_ended = [&] { return b_.pid_of("kvxno") < 0; };
  ASSERT_TRUE(router_fixture::until(gateway_ended, std::chrono::seconds(20))) << "the gateway ran its road unkilled"
                                                                             << b_.log();
  restart_b_chain();
  ASSERT_TRUE(router_fixture::until([&] { return !requests_at(b_).empty(); })) << b_.log();
  both_clean();
  EXPECT_EQ(requests_at(b_), std::vector<Request>{kStore}) << b_.log();
}

// The gateway's start writes 56 times; its road of one store request takes
// the 57th to the 81st write and a few more: every third of them.
INSTANTIATE_TEST_SUITE_P(AtWrites, NgCrossKill, ::testing::Range(57L, 84L, 3L));

}  // namespace

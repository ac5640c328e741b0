// A store request crosses from server A to server B and becomes B's work:
// queued on A as the gateway queues it, sent by A's sender and received by
// B's receiver, handed by B's router to B's real network-to-internal
// gateway, which decodes its Server Object (the change file catalogued at
// B) and turns it into a request on KVXRHIPT; B's request handler takes and
// runs it, and B's command line lists the change file. Neither side keeps
// anything of the distribution's transmission. A store B refuses is answered
// by a report that crosses back to A's gateway; and with both real
// gateways on both servers, a send made with A's command line, held at A
// and released, is stored by B's agent and its report completes the
// request at A.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/secq.h"
#include "ng/kvxno/no.h"
#include "platform/test_install.h"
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

// A replace (X'5') of a name that B's catalog lacks: B's gateway refuses
// it with a file-services report from X'23F0F0F0' to its origin, which
// crosses back to A and reaches A's gateway through A's KVXNGOUQ.
TEST_F(NgCrossRoad, AReplaceOfANameBsCatalogLacksIsAnsweredByAReportThatReachesA) {
  queue_store("ACME.EDITOR.PKG", "ACME.NEWER.PKG", 12, 0x51);
  transmitted();
  ASSERT_TRUE(router_fixture::until([&] { return b_.logged("KVXEN030W") == 1; })) << b_.log();
  // Both routers route what is queued: B's report, queued after the
  // warning, crosses to A once it waits on B's transmission list.
  ASSERT_TRUE(router_fixture::until([&] { return tcp_servers::waiting_to_route(b_) == 0; })) << b_.log();
  a_.set_clock(tcp_servers::kStart + 400);
  b_.set_clock(tcp_servers::kStart + 400);
  ASSERT_TRUE(router_fixture::until([&] { return tcp_servers::taken_by_gateway(a_).size() == 1; }))
      << a_.log() << b_.log();
  // The element and its Agent Object as A's gateway found them (the check
  // runs in a process of its own: they come back through files).
  const uint16_t element = tcp_servers::taken_by_gateway(a_)[0];
  const fs::path element_file = a_.dir() / "report.sl", agent_file = a_.dir() / "report.ago";
  ASSERT_TRUE(a_.check([&](CO_CTX c) {
    std::string found;
    tcp_servers::for_each_record(c, "KVXNGSEQ", 512, "DX", [&](uint16_t id, const uint8_t* r, uint16_t len) {
      if (id == element) found.assign(reinterpret_cast<const char*>(r), len);
    });
    if (found.size() < EN_REPORT_ENTRY_LEN) return false;
    FS_UFID ao;
    std::memcpy(&ao, &found[SL_AGENT_OBJ], sizeof ao);
    char name[256] = "";
    if (db_ufid_getname(c, &ao, nullptr, nullptr, name) != 0) return false;
    msg_test::write_file(element_file, found);
    fs::copy_file(name, agent_file);
    return true;
  })) << a_.log();
  const std::string sl = msg_test::read_file(element_file);
  const auto* report = reinterpret_cast<const uint8_t*>(sl.data());
  const std::string agent_object = msg_test::read_file(agent_file);
  // To A itself, from B's gateway, with a server report object of the
  // change file; its Agent Object the file-services report of the failure.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&report[EN_SL_DESTS]), 8), std::string("NETA\0\0\0\0", 8));
  EXPECT_EQ(std::vector<uint8_t>(&report[SL_ORIGIN_AGENT + 4], &report[SL_ORIGIN_AGENT + 8]),
            std::vector<uint8_t>({0x23, 0xF0, 0xF0, 0xF0}));
  EXPECT_NE(co::bytes::load32le(&report[SL_SERVER_OBJ]), 0xFFFFFFFFu);
  const std::string expected = {0x00, 0x0E, 0x15, 0x4A, 0x00, 0x05, 0x15, 0x46, 0x11,
                                0x00, 0x05, 0x15, 0x48, static_cast<char>(0xC4)};
  EXPECT_EQ(agent_object, expected);
  // B made no request of it, and neither side keeps its transmissions.
  EXPECT_TRUE(requests_at(b_).empty()) << b_.log();
  EXPECT_TRUE(router_fixture::until([&] { return held(b_) == Held{{}, 0, 0}; })) << held(b_) << b_.log();
  for (const char* message : {"KVXTC061W", "KVXCO005E", "KVXEN048E"})
    EXPECT_EQ(a_.logged(message) + b_.logged(message), 0u) << message << a_.log() << b_.log();
}

class NgEndToEnd : public cross_servers::EndToEnd {
 protected:
  // The day of a clock value as the command line shows a date.
  static std::string day_of(time_t clock) {
    std::tm tm{};
    localtime_r(&clock, &tm);
    char text[32] = "";
    std::strftime(text, sizeof text, "%x", &tm);
    return text;
  }
};

// A send made with A's command line for B's own target: A's agent fetches
// the file, A's request handler routes the send to the connection to B and
// A's scheduler hands it to A's kvxni, which gives it to A's router. Held
// by HLDC, the router leaves it on its input queue; after RELC it puts it
// on the queue to B (LSQ lists it there), and A's sender takes it to B.
// B's kvxno catalogues it and makes B's request, which B's
// scheduler hands to B's own agent; the agent stores it, LS at B lists it,
// and the agent's report goes back through B's kvxni to A, whose kvxno and
// request handler complete the request.
TEST_F(NgEndToEnd, ASendMadeAtAIsStoredAtBAndItsReportCompletesItAtA) {
  KVX_NEEDS_TEST_BUILD("fixed clock ([clock] now)");
  start_programs_at_a();
  start_request_handler();
  start_scheduler();
  start_agent();
  msg_test::write_file(a_.dir() / "send.dat", "the editor, version 1\n");
  const road::Ran cat = qlon_at(a_, {"CAT", "ACME.EDITOR.PKG", (a_.dir() / "send.dat").string()});
  ASSERT_EQ(cat.rc, 0) << cat.out << a_.log();
  // Transmission control held at A: the router routes nothing, so the
  // send that A's kvxni hands over waits on the router's input queue.
  const road::Ran hold = qlon_at(a_, {"HLDC", "SNADS"});
  ASSERT_EQ(hold.rc, 0) << hold.out << a_.log();
  const road::Ran send = qlon_at(a_, {"SEND", "ACME.EDITOR.PKG", "SRVB"});
  ASSERT_EQ(send.rc, 0) << send.out << a_.log();
  EXPECT_TRUE(road::has(send.out, "The request was accepted by the server.")) << send.out;
  ASSERT_TRUE(router_fixture::until([&] { return a_.logged("KVXEN025I") == 1; })) << "A's kvxni" << a_.log();
  // Many passes of the held router (router_fixture::kTestPassMs each): the
  // send stays.
  std::this_thread::sleep_for(std::chrono::milliseconds(20 * router_fixture::kTestPassMs));
  Held at_a = held(a_);
  EXPECT_EQ(at_a.routed, 1u) << at_a;
  EXPECT_EQ(at_a.elements.size(), 1u) << at_a;
  EXPECT_EQ(b_.logged("KVXEN010I"), 0u) << b_.log();
  const road::Ran stat = qlon_at(a_, {"STAT", "-C", "PEER"});
  EXPECT_TRUE(road::has(stat.out, "Transmission control: HELD")) << stat.out;
  EXPECT_TRUE(road::has(qlon_at(a_, {"LSQ", "-C", "PEER"}).out, "The queue holds no distributions."));
  // Released, the router routes it onto the queue of the connection to B,
  // where LSQ shows it until the router's next timed check (the test clock
  // stands still) starts the sender.
  const road::Ran release = qlon_at(a_, {"RELC", "SNADS"});
  ASSERT_EQ(release.rc, 0) << release.out << a_.log();
  road::Ran lsq;
  EXPECT_TRUE(router_fixture::until([&] { return road::has((lsq = qlon_at(a_, {"LSQ", "-C", "PEER"})).out, "Distribution:"); }))
      << lsq.out << a_.log();
  EXPECT_EQ(lsq.rc, 0) << lsq.out;
  // The entry shows the send: its type, its object, its size, its day.
  EXPECT_TRUE(road::has(lsq.out, "Entry type:    SEND")) << lsq.out;
  EXPECT_TRUE(road::has(lsq.out, "Object:        ACME.EDITOR.PKG")) << lsq.out;
  EXPECT_TRUE(road::has(lsq.out, "Date:          " + day_of(tcp_servers::kStart))) << lsq.out;
  const size_t size_at = lsq.out.find("Bytes:");
  ASSERT_NE(size_at, std::string::npos) << lsq.out;
  EXPECT_GT(std::stoul(lsq.out.substr(size_at + 6)), 0u) << lsq.out;
  EXPECT_EQ(b_.logged("KVXEN010I"), 0u) << b_.log();
  go();
  for (const char* message : {"KVXCM131I", "KVXRQ042I", "KVXSH268I"})
    EXPECT_EQ(a_.logged(message), 1u) << message << a_.log();
  transmitted();
  ASSERT_TRUE(router_fixture::until([&] { return b_.logged("KVXEN010I") == 1; })) << "B's kvxno" << b_.log();
  EXPECT_EQ(b_.logged("KVXFS001I"), 1u) << "catalogued at B" << b_.log();
  // Handed to B's own target, whose agent stores it and reports; the
  // report completes B's request and leaves for A through B's kvxni.
  ASSERT_TRUE(router_fixture::until([&] { return b_.logged("KVXEN023I") == 1; })) << "B's kvxni" << b_.log();
  for (const char* message : {"KVXRQ041I", "KVXSH048I", "KVXCM121I", "KVXRQ147I", "KVXRQ044I"})
    EXPECT_EQ(b_.logged(message), 1u) << message << b_.log();
  EXPECT_EQ(msg_test::read_file(b_.dir() / "sandbox" / (b_.dir() / "repos" / "ACME.EDITOR.PKG").relative_path()),
            "the editor, version 1\n");
  road::Ran ls;
  router_fixture::until([&] { return (ls = qlon_at_b({"LS", "ACME.EDITOR.*"})).rc == 0; });
  EXPECT_EQ(ls.rc, 0) << ls.out;
  EXPECT_TRUE(road::has(ls.out, "ACME.EDITOR.PKG")) << ls.out << b_.log();
  // Both routers route what is queued: the store report crosses to A
  // once it waits on B's transmission list.
  ASSERT_TRUE(router_fixture::until([&] { return tcp_servers::waiting_to_route(b_) == 0; })) << b_.log();
  a_.set_clock(tcp_servers::kStart + 400);
  b_.set_clock(tcp_servers::kStart + 400);
  road::Ran lsrq;
  EXPECT_TRUE(router_fixture::until([&] { return request_at_a("SUCCESSFUL", &lsrq); })) << lsrq.out << a_.log();
  for (const char* message : {"KVXTC061W", "KVXCO005E", "KVXEN048E", "KVXEN066E", "KVXEN028W", "KVXFS029W"})
    EXPECT_EQ(a_.logged(message) + b_.logged(message), 0u) << message << a_.log() << b_.log();
}

// B's gateway killed at its Nth write on the road of the request (counted
// from its start); after B's chain has started again the request arrives
// once, and nothing of the distribution is left behind.
class NgCrossKill : public NgCrossRoad, public ::testing::WithParamInterface<long> {
 protected:
  void SetUp() override {
    KVX_NEEDS_TEST_BUILD("gateway's kill switch ([gateway] kill at)");
    NgCrossRoad::SetUp();
  }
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

// The gateway's start writes 38 times; its road of one store request takes
// the 39th to the 60th write: every third of them.
INSTANTIATE_TEST_SUITE_P(AtWrites, NgCrossKill, ::testing::Range(39L, 61L, 3L));

}  // namespace

// The receiver on the two-server road over TCP/IP: server A's router
// routes what is queued on it, the kvxtcps it starts sends it, B's
// kvxtcpr (started by B's listener) stores it and hands it over, and B's
// router gives it to B's gateway. Timed from the start of A's sender to
// B's last reference taken off KVXNGOUQ: one distribution with a 256 MB
// Server Object (1 GB with --full), and 1,000 distributions of 1 KB (an
// Agent Object each) queued at once. Beside each, the same bytes copied
// over a plain loopback TCP socket into files: the large one into one
// file, the small ones each into a file of its own with a 17-byte answer
// (the CRMU) before the next; every file synced, as the receiver stores
// durably. Prints the times, the rates and the ratios (road over plain).
//
//   bench/receiver_bench [--full]
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "bench/bench_util.h"
#include "bench/loopback_copy.h"
#include "tests/support/tcp_servers.h"

namespace {

using namespace bench;
namespace fs = std::filesystem;
using tcp_servers::kStart;
using tcp_servers::Server;

constexpr size_t kSmall = 1000, kSmallBytes = 1024;

// A distribution from A to B itself with an Agent Object of `bytes` bytes
// and no Server Object, queued on A's chain as the gateway queues it.
void queue_small(CO_CTX c, uint32_t seq, size_t bytes) {
  std::vector<uint8_t> e = sl_test::distribution(0x80, true, "NETA\0\0\0\0SRVA\0\0\0\0", tcp_servers::b_itself());
  e[SL_PRIORITY + 1] = 16, e[SL_PRIORITY + 2] = so_capacity_class(0), e[SL_PRIORITY + 3] = 1;
  co::bytes::store32le(&e[SL_SEQ_NO], seq);
  const uint16_t noon[9] = {2026, 12, 28, 12, 0, 0, 0, 0, 0};
  for (size_t i = 0; i < 9; ++i) co::bytes::store16le(&e[SL_ORIGIN_TIME + 2 * i], noon[i]);
  const uint8_t server[12] = {4, 0, 0, 0, 0x24, 0xF0, 0xF0, 0xF0};
  std::memcpy(&e[SL_SERVER_NAME], server, sizeof server);
  std::string path;
  FS_UFID agent = tcp_servers::new_file(c, "AO", &path);
  std::ofstream(path, std::ios::binary) << std::string(bytes, '\x5A');
  servers::require_ok(db_ufid_reg_use(c, &agent, nullptr, nullptr), "use");
  servers::require_ok(db_ufid_add_use(c, &agent, nullptr, nullptr), "use");
  std::memcpy(&e[SL_AGENT_OBJ], &agent, sizeof agent);
  tcp_servers::queue_as_gateway(c, e);
}

// The two servers, each with a TCP/IP connection to the other and their
// chains routing, their registries reset (as the road tests start them).
struct Road {
  // Both servers' listeners take these ports at their own addresses; held
  // meanwhile, no connection of another program takes them first.
  const test_ports::ReservedPort snd_reserved, rcv_reserved;
  const uint16_t snd = snd_reserved.port(), rcv = rcv_reserved.port();
  Server a{"SRVA", "127.0.0.2", snd, rcv};
  Server b{"SRVB", "127.0.0.3", snd, rcv};

  Road() {
    a.configure("NETA", "SRVA", "NETB", "SRVB", "127.0.0.3");
    b.configure("NETB", "SRVB", "NETA", "SRVA", "127.0.0.2");
    check(servers::ran_well_in(a.s(), [](CO_CTX c) {
            servers::require_ok(
                router_fixture::put_routes(c, RTE_TCPIP, {router_fixture::route("NETB", "*", "PEER", 4)}), "route");
          }),
          "A's route");
    a.start();
    b.start();
    check(!::testing::Test::HasFailure(), "the two servers' start");
    for (const Server* s : {&a, &b}) check(s->reset_send_registry(), "send registry");
    check(b.in_chain(TU_RECEIVE, [](CO_CTX c) {
            servers::require_ok(tu_muid_reset(c, 0, TU_RECEIVE, tu_task(c)->dir_sems[TU_RECEIVE], 1, nullptr), "reset");
          }),
          "B's receiving registry");
    fs::create_directories(b.dir() / "work");
  }

  // Both clocks moved to `now`, so that A's router routes what is queued:
  // the seconds from the start of A's sender (its process's start time,
  // which the router may have started before this looks) until B's gateway
  // has taken `taken` references in all.
  double run(uint32_t now, size_t taken) {
    for (Server* s : {&a, &b}) s->set_clock(now);
    const auto limit = Clock::now() + std::chrono::minutes(30);
    double started = -1;
    while (started < 0) {
      check(Clock::now() < limit, "A's sender start");
      started = start_time(a.pid_of("kvxtcps"));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    while (tcp_servers::taken_by_gateway(b).size() < taken) {
      check(Clock::now() < limit, "B's gateway taking the distributions");
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const double seconds = since_boot() - started;
    // Every task of the two chains ended before the next run.
    check(router_fixture::until([&] { return a.idle() && b.idle(); }, std::chrono::minutes(2)), "the chains idle");
    return seconds;
  }
  // The seconds since boot at which process `pid` started, or -1.
  static double start_time(pid_t pid) {
    if (pid <= 0) return -1;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    const size_t after_name = stat.rfind(')');
    if (after_name == std::string::npos) return -1;
    std::istringstream fields(stat.substr(after_name + 2));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
    }
    return fields ? std::stod(field) / double(::sysconf(_SC_CLK_TCK)) : -1;
  }
  static double since_boot() {
    timespec t{};
    ::clock_gettime(CLOCK_BOOTTIME, &t);
    return double(t.tv_sec) + t.tv_nsec / 1e9;
  }
};

void report(const char* what, double road_s, double plain_s, double bytes, size_t count) {
  std::printf("%s: road %.3f s (%.2f MB/s, %.1f distributions/s), plain loopback into files %.3f s (%.2f MB/s), "
              "ratio %.2fx\n",
              what, road_s, bytes / road_s / 1e6, count / road_s, plain_s, bytes / plain_s / 1e6, road_s / plain_s);
}

}  // namespace

int main(int argc, char** argv) {
  const Args args = parse_args(argc, argv);
  if (!std::getenv("KVX_BIN"))
    ::setenv("KVX_BIN", (fs::canonical("/proc/self/exe").parent_path().parent_path() / "bin").c_str(), 1);
  Road road;

  // One large Server Object.
  const size_t size = args.full ? (1u << 30) : (256u << 20);
  const fs::path sent = road.a.dir() / "sent";
  fs::create_directories(sent);
  check(road.a.in_chain(TU_SEND,
                        [&](CO_CTX c) {
                          tcp_servers::queue_as_gateway(c,
                                                        tcp_servers::distribution(c, tcp_servers::b_itself(), size, sent));
                        }),
        "the large distribution");
  const double large = road.run(kStart + 200, 1);
  constexpr size_t kPiece = 32767;
  const double large_plain = plain_seconds(road.a.dir() / "plain", size / kPiece + 1, kPiece, 0, true);
  report(args.full ? "1 GB Server Object" : "256 MB Server Object", large, large_plain, double(size), 1);
  fs::remove_all(sent);

  // Many small distributions, queued at once.
  check(road.a.in_chain(TU_SEND,
                        [](CO_CTX c) {
                          for (uint32_t i = 0; i < kSmall; ++i) queue_small(c, 0x200 + i, kSmallBytes);
                        }),
        "the small distributions");
  const double small = road.run(kStart + 400, 1 + kSmall);
  const double small_plain = plain_seconds(road.a.dir() / "plain", kSmall, kSmallBytes, 17, false);
  report("1,000 distributions of 1 KB", small, small_plain, double(kSmall * kSmallBytes), kSmall);
  return 0;
}

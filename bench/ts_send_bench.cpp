// Distributions sent by the real sender kvxts to the scripted SNA/DS partner
// over platform/cpic, against the same bytes over a plain loopback TCP
// socket: one Server Object of 256 MB (1 GB with --full) in segments, and
// 1,000 distributions of 1 KB (an Agent Object each), each answered
// COMPLETED before the next goes, as one sending conversation must wait.
// The router runs in this program's task; the sender is its own process
// and its time counts from its start to the partner's last record. Prints
// the rates and the ratios (sender over plain); for the small ones also
// against a plain sender that, as kvxts must, reads each distribution's
// 1 KB from its own file and removes the file once the answer is in.
//
//   bench/ts_send_bench [--full] [directory of the installation]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

#include "bench/gs_stream.h"
#include "bench/loopback_copy.h"
#include "bench/tc_bench_router.h"
#include "mora/fs/fs_ufid.h"
#include "ng/kvxts/ts.h"
#include "tests/support/ports.h"
#include "tests/support/sl_entry.h"
#include "tests/support/sna_peer.h"

namespace {

using namespace bench;
constexpr uint16_t kAppc = 1;  // CONNB over CPI-C
constexpr size_t kSmall = 1000, kSmallBytes = 1024;

uint16_t peer_port = 0;  // the scripted partner's, set before the router starts

// The partner LU at the peer's port, this installation's LU at another,
// held for the run until the router's listener binds it.
void cpic_settings(const std::filesystem::path& dir, uint16_t port) {
  static const test_ports::ReservedPort own_lu;
  std::filesystem::create_directories(dir / ".platform");
  std::ofstream(dir / ".platform" / "platform.ini")
      << "[cpic]\nlu = NETA.LUA\n[cpic.lu]\nNETA.LUA = 127.0.0.1:" << own_lu.port()
      << "\nNETB.LUB = 127.0.0.1:" << port << "\n[cpic.side]\nDESTB = NETB.LUB MODEX SNAD008\n";
}

// The router's records and, before it reads them, the CPI-C settings that
// make CONNB a conversation to the partner.
void configure(CO_CTX ctx) {
  cpic_settings(std::getenv("kvxcfg"), peer_port);
  check(router_fixture::configure(ctx, {router_fixture::connection("CONNA"),
                                        router_fixture::connection_named("CONNB:DESTB")}) == 0,
        "configuration");
}

// A new distribution for CONNB with the objects given, on its lists.
void queue(CO_CTX ctx, const FS_UFID* agent, const FS_UFID* server, const FS_UFID* data) {
  std::string dest(32, '\0');
  dest.replace(0, 4, "NET2"), dest.replace(8, 4, "SRV2");
  std::vector<uint8_t> e = sl_test::distribution(0x80, false, "NETA\0\0\0\0SRV1\0\0\0\0", {dest});
  std::memcpy(&e[SL_CONN], "CONNB", 5);
  const uint8_t no_server[12] = {4, 0, 0, 0, 0x21, 0xF0, 0xF0, 0xF6};
  std::memcpy(&e[SL_SERVER_NAME], no_server, sizeof no_server);
  const std::pair<const FS_UFID*, uint16_t> objects[] = {{agent, SL_AGENT_OBJ}, {server, SL_SERVER_OBJ}, {data, SL_DATA_OBJ}};
  for (const auto& [h, at] : objects)
    if (h != nullptr) std::memcpy(&e[at], h, sizeof *h);
  TU_TASK* t = tu_task(ctx);
  uint16_t elid = 0;
  togen tg{};
  tu_sl_add(ctx, t->sl_q, e.data(), static_cast<uint16_t>(e.size()), &elid, &tg);
  check(tu_tx_add(ctx, kAppc, t->dir_sems[TU_SEND], e[SL_PRIORITY], elid) == 0, "transmission list");
}

bool ends_dmu(const std::vector<uint8_t>& r) {
  static const uint8_t suffix[] = {0x00, 0x04, 0x15, 0x7F};
  return r.size() >= 4 && std::memcmp(r.data() + r.size() - 4, suffix, 4) == 0;
}

// The partner: every DMU taken whole is answered COMPLETED with the turn
// (MU_IDs go 1, 2, ... on the fresh registry: `mu_ids` counts them), every
// other turn given back empty, until the sender ends. The bytes it took.
size_t partner(sna_peer::Peer& p, size_t dmus, size_t& mu_ids) {
  p.answer(0);
  size_t bytes = 0, whole = 0;
  for (;;) {
    const plat::cpic::Frame f = p.next(60000);
    if (f.type != plat::cpic::kFrameData || (f.flags & plat::cpic::kDeallocAttached)) break;
    bytes += f.data.size();
    if (ends_dmu(f.data)) ++whole, ++mu_ids;
    if ((f.flags & plat::cpic::kStatusMask) != 1) continue;
    if (ends_dmu(f.data)) {
      char crmu[40];
      std::snprintf(crmu, sizeof crmu, "0011157A0301030603%08X04060001", static_cast<unsigned>(mu_ids));
      std::vector<uint8_t> record;
      for (size_t i = 0; crmu[i] != 0; i += 2) record.push_back(static_cast<uint8_t>(std::stoul(std::string(crmu + i, 2), nullptr, 16)));
      p.send(record, 1);
    } else {
      p.send({}, 1);
    }
  }
  check(whole == dmus, "every distribution taken whole once");
  return bytes;
}

// The sender started as the router starts it, the partner beside it: the
// seconds to the sender's end and the bytes the partner took.
double sender_seconds(CO_CTX ctx, sna_peer::Peer& p, size_t dmus, size_t& bytes) {
  static size_t mu_ids = 0;
  MRXNGCTL* ctl = tu_task(ctx)->ctl;
  ++ctl->conns[kAppc].send_task_count;
  ++ctl->total_send_tasks;
  std::thread other([&] { bytes = partner(p, dmus, mu_ids); });
  const auto start = Clock::now();
  plat::Process sender;
  check(sender.spawn(std::filesystem::path(plat::program_dir()).parent_path().string() + "/bin/kvxts", {"AZ09", "00001"}) == 0,
        "sender start");
  int code = -1;
  check(sender.wait(600000, code) == 0 && code == 0, "sender end");
  const double s = seconds_since(start);
  other.join();
  return s;
}

// The plain reference's receiving end: one connection accepted on `l`, `n`
// pieces of `len` bytes read, each answered with `reply` bytes when
// `reply` is not 0.
std::thread answering_reader(int l, size_t n, size_t len, size_t reply) {
  return std::thread([=] {
    const int fd = ::accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
    std::vector<uint8_t> buf(len), answer(reply, 1);
    for (size_t i = 0; i < n; ++i) {
      read_exactly(fd, buf.data(), len);
      if (reply != 0) check(::write(fd, answer.data(), reply) == static_cast<ssize_t>(reply), "plain answer");
    }
    ::close(fd);
  });
}

// The same bytes over a plain loopback socket: `n` writes of `len` bytes,
// each answered with `reply` bytes when `reply` is not 0.
double plain_seconds(size_t n, size_t len, size_t reply) {
  sockaddr_in at{};
  const int l = listener(at);
  std::thread reader = answering_reader(l, n, len, reply);
  const auto start = Clock::now();
  const int fd = send_pieces(at, n, len, reply);
  reader.join();
  const double s = seconds_since(start);
  ::close(fd);
  ::close(l);
  return s;
}

// The plain sender of `n` pieces of `len` bytes, each answered with `reply`
// bytes, that takes each piece's first `from_file` bytes from a file of its
// own in `dir` and removes that file once the piece is answered.
double plain_from_files_seconds(const std::filesystem::path& dir, size_t n, size_t len, size_t from_file, size_t reply) {
  std::filesystem::create_directories(dir);
  for (size_t i = 0; i < n; ++i) {
    const std::vector<uint8_t> bytes_of = record(from_file, i);
    std::ofstream((dir / std::to_string(i)).c_str(), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes_of.data()), static_cast<std::streamsize>(from_file));
  }
  sockaddr_in at{};
  const int l = listener(at);
  std::thread reader = answering_reader(l, n, len, reply);
  const auto start = Clock::now();
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  check(::connect(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0, "plain connect");
  std::vector<uint8_t> piece(len, 0x5A), answer(reply);
  for (size_t i = 0; i < n; ++i) {
    const std::string file = (dir / std::to_string(i)).string();
    const int in = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    check(in >= 0 && ::read(in, piece.data(), from_file) == static_cast<ssize_t>(from_file) && ::close(in) == 0,
          "plain file read");
    check(::write(fd, piece.data(), len) == static_cast<ssize_t>(len), "plain write");
    read_exactly(fd, answer.data(), reply);
    check(::unlink(file.c_str()) == 0, "plain file removal");
  }
  reader.join();
  const double s = seconds_since(start);
  ::close(fd);
  ::close(l);
  std::filesystem::remove_all(dir);
  return s;
}

void report(const char* what, double sender_s, double plain_s, size_t bytes) {
  std::printf("%s: sender %.3f s (%.2f MB/s), plain loopback %.3f s (%.2f MB/s), ratio %.2fx\n", what, sender_s,
              bytes / sender_s / 1e6, plain_s, bytes / plain_s / 1e6, sender_s / plain_s);
}

}  // namespace

int main(int argc, char** argv) {
  const Args args = parse_args(argc, argv);
  const std::filesystem::path base = args.path(0, memory_base(argc, argv, argc));
  sna_peer::Peer peer;
  peer_port = peer.port();
  CO_CTX ctx = start_bench_router(base, "tssend", configure);
  const std::filesystem::path dir = std::getenv("kvxcfg");
  TU_TASK* t = tu_task(ctx);
  tu_muid_reset(ctx, kAppc, TU_SEND, t->dir_sems[TU_SEND], 0, nullptr);
  tu_muid_reg_flag(ctx, kAppc, TU_SEND, t->dir_sems[TU_SEND], 0, MU_REG_RESET_PENDING | MU_REG_RESYNCH_PENDING, nullptr);

  // One large Server Object.
  const uint32_t size = args.full ? (1u << 30) : (256u << 20);
  GSI_TWS* gs = nullptr;
  check(gs_initiate_svr(ctx, &gs) == 0, "server object service");
  FS_UFID srv{}, data{};
  for (FS_UFID* h : {&srv, &data}) check(db_ufid_get(ctx, h, nullptr, nullptr, "SO", nullptr, nullptr, nullptr) == 0, "ufid");
  uint64_t stream_len = 0;
  gs_bench::store_seconds(ctx, gs, srv, data, gs_bench::stream_chunks(size, &stream_len));
  queue(ctx, nullptr, &srv, &data);
  size_t bytes = 0;
  const double large = sender_seconds(ctx, peer, 1, bytes);
  report(args.full ? "1 GB Server Object" : "256 MB Server Object", large,
         plain_seconds(bytes / MU_SEGMENT_MAX + 1, MU_SEGMENT_MAX, 0), bytes);

  // Many small distributions, one at a time.
  for (size_t i = 0; i < kSmall; ++i) {
    FS_UFID agent{};
    char name[512] = {};
    check(db_ufid_get(ctx, &agent, nullptr, nullptr, "AO", nullptr, nullptr, name) == 0, "agent ufid");
    const std::vector<uint8_t> bytes_of = record(kSmallBytes, i);
    std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char*>(bytes_of.data()), kSmallBytes);
    queue(ctx, &agent, nullptr, nullptr);
  }
  const double small = sender_seconds(ctx, peer, kSmall, bytes);
  report("1,000 distributions of 1 KB", small, plain_seconds(kSmall, bytes / kSmall, 17), bytes);
  report("1,000 distributions of 1 KB, each read from its file and removed", small,
         plain_from_files_seconds(dir / "plain", kSmall, bytes / kSmall, kSmallBytes, 17), bytes);
  std::filesystem::remove_all(dir);
  return 0;
}

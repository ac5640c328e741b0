// A fetch between two servers of one host, as it runs for real: server A's
// scheduler holds a fetch request for server B; a calling task of A calls
// B, whose scheduler's connection server sends the file into A's file area
// (flushed at every durable span and at its end) and reports. Printed: the
// fetch's time, from both schedulers running to the report, and throughput
// against two plain copies of the same file over a loopback TCP connection,
// and the ratios: one into a file flushed once at its end, and one that
// keeps the receiving end's durability (a flush behind the data at every
// durable span, so that a checkpoint may record it, then the rest flushed
// into a file beside the target, renamed over it and the directory
// flushed), the fair reference of the fetch; and, as the floor of the block
// protocol with the peer, that copy in the fetch's blocks, each answered
// before the next goes; under TLS also that block copy in TLS sessions of
// the same library and identities, the fair floor of a fetch that
// encrypts and decrypts every block.
//
//   bench/rbas_fetch_bench [megabytes, default 256] [directory on the disk to measure] [plain]
//
// The servers' sessions run under TLS, as between any two installations
// that trust each other; "plain" times them with the plain protocol.
#include <netinet/in.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_util.h"
#include "mora/cc/cc_transfer.h"
#include "mora/co/secq.h"
#include "mora/co/task.h"
#include "mora/co/tls.h"
#include "mora/rbas/rbas.h"
#include "mora/rbas/tests/rbas_sts_records.h"
#include "mora/sw/sw.h"
#include "platform/install.h"
#include "platform/process.h"
#include "platform/stream_io.h"
#include "tests/support/ports.h"

namespace {

using namespace bench;
namespace fs = std::filesystem;

constexpr size_t kPiece = 1 << 20;

struct Installation {
  fs::path dir;
  std::string name;
  uint16_t port;
};

// A server installation with its database; `servers`: its SERVER lines.
Installation make_server(const fs::path& base, const std::string& name, uint16_t port, const std::string& servers,
                         const std::string& bin) {
  std::string tmpl = (base / ("fetch_" + name + ".XXXXXX")).string();
  if (::mkdtemp(tmpl.data()) == nullptr) die("mkdtemp");
  const Installation in{tmpl, name, port};
  fs::create_directories(in.dir / "db");
  fs::create_directories(in.dir / "work");
  std::ofstream(in.dir / "qlon.cfg") << "WORKSTATION NAME: " << name << "\nFILE PATH: " << in.dir.string()
                                     << "/\nCONFIGURATION: SERVER_WITH_COMMS\nMESSAGE LOG LEVEL: N\n"
                                        "LOG FILE SIZE: 1000000\nAPI TRACE FILE SIZE: 100000\n"
                                        "TRACE FILE SIZE: 100000\nTCP/IP PORT: "
                                     << port << "\nPROTOCOL: TCP 127.0.0.1\nTARGET MODE: PUSH\n" << servers;
  const std::string env = "kvxcfg=" + in.dir.string() + " ";
  const std::string out = " >>" + (in.dir / "tool.out").string() + " 2>&1";
  check(std::system(("printf '" + std::string(sts_records::kTargetPassword) + "\\n' | " + env + bin + "/kvxtgtpw" + out)
                        .c_str()) == 0,
        "kvxtgtpw");
  check(std::system((env + bin + "/kvxdbini" + out).c_str()) == 0, "kvxdbini");
  return in;
}

// Runs `body` with a task of `in` in a new process; whether it ended with 0.
template <class F>
bool run_in(const Installation& in, F body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("kvxcfg", in.dir.c_str(), 1);
    plat::install_reset();
    CO_CTX ctx = co_init_task("fetchbench", 0, 1);
    if (ctx == nullptr) std::_Exit(2);
    const bool ok = body(ctx);
    coi_term_task(ctx, 0);
    std::_Exit(ok ? 0 : 1);
  }
  int st = 0;
  return ::waitpid(pid, &st, 0) == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

// Waits until the scheduler of `in` counts as running: until it has found
// its input queue empty once (an idle wait of up to 5 seconds after its
// start) an agent asking for its work is told it is still loading and asks
// again a quarter second later. That start is the scheduler's, not the
// fetch's: the time counts from the later of the call and this moment.
bool wait_running(const Installation& in) {
  return run_in(in, [](CO_CTX ctx) {
    const auto start = Clock::now();
    for (;;) {
      const SCHED_CTL* sc = sw_sched_ctl(ctx);
      if (sc != nullptr && sc->running == SCHD_RUNNING) return true;
      if (seconds_since(start) > 60) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
}

// A program of `in` that runs until the end of the benchmark.
class Running {
 public:
  Running(const Installation& in, const std::string& program) {
    check(process_.spawn("/usr/bin/env", {"kvxcfg=" + in.dir.string(), program}) == 0, "spawn");
    const auto start = Clock::now();
    while (!test_ports::port_listening(in.port)) {
      if (seconds_since(start) > 60) die(program + " does not listen");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~Running() {
    ::kill(process_.pid(), SIGTERM);
    int code = 0;
    if (process_.wait(30000, code) != 0) process_.terminate();
  }

 private:
  plat::Process process_;
};

void write_source(const fs::path& path, size_t bytes_total) {
  std::ofstream out(path, std::ios::binary);
  std::vector<char> piece(kPiece);
  for (size_t done = 0, n = 0; done < bytes_total; done += kPiece, ++n) {
    for (size_t i = 0; i < kPiece; ++i) piece[i] = static_cast<char>((i * 131 + n) & 0xFF);
    out.write(piece.data(), static_cast<std::streamsize>(std::min(kPiece, bytes_total - done)));
  }
}

bool same_files(const fs::path& a, const fs::path& b) {
  if (fs::file_size(a) != fs::file_size(b)) return false;
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  std::vector<char> p(kPiece), q(kPiece);
  while (x && y) {
    x.read(p.data(), kPiece);
    y.read(q.data(), kPiece);
    if (x.gcount() != y.gcount() || std::memcmp(p.data(), q.data(), static_cast<size_t>(x.gcount())) != 0)
      return false;
  }
  return true;
}

// What the receiving end of a copy must have on disk before it ends.
enum class Durability {
  at_end,  // one flush at the end
  spans,   // the receiving end of a fetch: a flush behind the data at every
           // durable span (the one before waited for), the rest flushed
           // beside the target, renamed over it, the directory flushed
};

// The flushes of the spans, each behind the data that follows it.
class SpanFlushes {
 public:
  explicit SpanFlushes(int fd) : fd_(fd) {}
  ~SpanFlushes() { settle(); }
  void wrote(uint64_t from, uint64_t to) {
    if (!cc_reaches_span(static_cast<uint32_t>(from), static_cast<uint32_t>(to))) return;
    settle();
    flush_ = std::thread([fd = fd_, &ok = ok_] { ok = ::fdatasync(fd) == 0; });
  }
  // Waits for the flush that runs: whether every flush so far succeeded.
  bool settle() {
    if (flush_.joinable()) flush_.join();
    return ok_;
  }

 private:
  int fd_;
  bool ok_ = true;
  std::thread flush_;
};

// How a copy moves the file: as one stream, or in the fetch's blocks (a
// header and a piece of the file, each answered before the next goes, as
// the block protocol with the peer has it).
struct Exchange {
  size_t piece;   // file bytes per write
  size_t head;    // bytes before them in each block
  size_t answer;  // bytes of each block's answer; 0: a stream
};
constexpr Exchange kStream{kPiece, 0, 0};
constexpr Exchange kFetchBlocks{32383, 384, 382};  // a 'PF' block and its answer

// One end of a copy's connection: its socket, and over it, when the copy
// runs as the servers' sessions do, a TLS session (nullptr: plain bytes).
struct Link {
  int fd;
  co::tls::Channel* tls;

  void send_all(const char* data, size_t n) const {
    if (tls != nullptr) {
      check(tls->write_all(data, n, std::nullopt, co::tls::never) == co::tls::Io::done, "TLS send");
      return;
    }
    check(plat::send_all(fd, data, n) == 0, "send");
  }
  // Some bytes into `to` (0 once the other end has ended).
  size_t receive_some(char* to, size_t n) const {
    if (tls != nullptr) {
      size_t got = 0;
      const co::tls::Io io = tls->read_some(to, n, got, std::nullopt, co::tls::never);
      check(io == co::tls::Io::done || io == co::tls::Io::closed, "TLS receive");
      return io == co::tls::Io::done ? got : 0;
    }
    const ssize_t k = ::recv(fd, to, n, 0);
    check(k >= 0, "receive");
    return static_cast<size_t>(k);
  }
  void receive_exactly(char* to, size_t n) const {
    for (size_t got = 0; got < n;) {
      const size_t k = receive_some(to + got, n - got);
      check(k > 0, "receive to the end of a block");
      got += k;
    }
  }
};

// A link on the connected socket `fd`: a TLS session of `ctx`'s
// installation in `role` when `ctx` is not nullptr.
Link open_link(int fd, CO_CTX ctx, co::tls::Role role, co::tls::Channel& session) {
  if (ctx == nullptr) return {fd, nullptr};
  check(session.open(ctx, fd, role, std::nullopt, co::tls::never, "the copy's peer") == co::tls::Io::done,
        "TLS handshake");
  return {fd, &session};
}

// The sending end of a copy: the file to `a` as `how` says, under TLS of
// `ctx` when it is not nullptr.
void send_file(const sockaddr_in& a, const fs::path& from, const Exchange& how, CO_CTX ctx) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  check(::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0, "connect");
  co::tls::Channel session;
  const Link link = open_link(fd, ctx, co::tls::Role::client, session);
  std::ifstream in(from, std::ios::binary);
  std::vector<char> block(how.head + how.piece), answer(how.answer);
  while (in.read(block.data() + how.head, static_cast<std::streamsize>(how.piece)) || in.gcount() > 0) {
    link.send_all(block.data(), how.head + static_cast<size_t>(in.gcount()));
    link.receive_exactly(answer.data(), how.answer);
  }
  if (link.tls != nullptr) link.tls->close();
  ::close(fd);
}

// The next piece of the file from `peer`, read into `buffer`; empty at the
// end. Answered when `how` says so.
std::span<const char> receive_piece(const Link& peer, const Exchange& how, uint64_t left, std::vector<char>& buffer) {
  if (how.answer == 0) return {buffer.data(), peer.receive_some(buffer.data(), buffer.size())};
  if (left == 0) return {};
  const size_t want = how.head + std::min<uint64_t>(how.piece, left);
  peer.receive_exactly(buffer.data(), want);
  const std::vector<char> answer(how.answer, 0);
  peer.send_all(answer.data(), answer.size());
  return {buffer.data() + how.head, want - how.head};
}

// The file over a loopback connection into `to` as `how` says, on disk as
// `durability` says when the time is taken; both ends in a TLS session of
// `ctx`'s installation when `ctx` is not nullptr (the handshake timed too,
// as the fetch's).
double loopback_copy_seconds(const fs::path& from, const fs::path& to, Durability durability, const Exchange& how,
                             CO_CTX ctx = nullptr) {
  const int door = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  check(::bind(door, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(door, 1) == 0, "listen");
  socklen_t len = sizeof a;
  ::getsockname(door, reinterpret_cast<sockaddr*>(&a), &len);
  const bool spans = durability == Durability::spans;
  const fs::path written = spans ? fs::path(to.string() + ".part") : to;
  const uint64_t size = fs::file_size(from);
  const auto start = Clock::now();
  std::thread sender([&] { send_file(a, from, how, ctx); });
  const int peer = ::accept(door, nullptr, nullptr);
  const int out = ::open(written.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  check(peer >= 0 && out >= 0, "accept");
  co::tls::Channel session;
  const Link link = open_link(peer, ctx, co::tls::Role::server, session);
  std::vector<char> buffer(std::max(kPiece, how.head + how.piece));
  {
    SpanFlushes flushes(out);
    uint64_t at = 0;
    for (std::span<const char> p; !(p = receive_piece(link, how, size - at, buffer)).empty(); at += p.size()) {
      check(::write(out, p.data(), p.size()) == static_cast<ssize_t>(p.size()), "write");
      if (spans) flushes.wrote(at, at + p.size());
    }
    check(flushes.settle(), "span flush");
  }
  check(::fdatasync(out) == 0, "fdatasync");
  if (spans) {
    check(::rename(written.c_str(), to.c_str()) == 0, "rename");
    const int dir = ::open(to.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    check(dir >= 0 && ::fsync(dir) == 0 && ::close(dir) == 0, "directory flush");
  }
  const double s = seconds_since(start);
  sender.join();
  if (link.tls != nullptr) link.tls->close();
  ::close(out);
  ::close(peer);
  ::close(door);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const Args args = parse_args(argc, argv);
  const size_t megabytes = args.number(0, 256);
  const fs::path base = args.path(1, fs::temp_directory_path());
  const std::string bin = fs::path(plat::program_dir()).parent_path().string() + "/bin";

  // Both servers' ports, held from every other pick until their connection
  // servers bind them.
  const test_ports::ReservedPort a_held(test_ports::kLowRange), b_held(test_ports::kLowRange);
  const uint16_t a_port = a_held.port(), b_port = b_held.port();
  const Installation a = make_server(base, "SRVA", a_port, "SERVER: SRVA TCP 127.0.0.1\n", bin);
  const Installation b = make_server(base, "SRVB", b_port, "SERVER: SRVB TCP 127.0.0.1\nSERVER: SRVA TCP 127.0.0.1\n", bin);
  const bool plain = argc > 3 && std::string(argv[3]) == "plain";
  trust_each_other(a.dir, b.dir, plain);
  // A file of B's repository: B sends nothing from elsewhere under its FILE PATH.
  const fs::path source = b.dir / "repos" / "source.dat", fetched = a.dir / "fetched.dat";
  write_source(source, megabytes << 20);
  check(run_in(a,
               [&](CO_CTX ctx) {
                 const std::vector<uint8_t> rec =
                     sts_records::request(QE_TYPE_FETCH, 1, source.string(), fetched.string());
                 CO_QUEUE_REC* q = nullptr;
                 if (sts_records::put_target(ctx, "SRVB", CO_PROT_TCP, "127.0.0.1", b_port) != 0) return false;
                 if (co_open_secq(ctx, "KVXSHSCH", &q, 128, 512, "DX") != 0) return false;
                 const uint16_t rc = co_put_secq(ctx, q, rec.data(), static_cast<uint16_t>(rec.size()), nullptr, nullptr);
                 co_close_secq(ctx, q);
                 return rc == 0;
               }),
        "A's records");
  check(run_in(b, [](CO_CTX ctx) { return sts_records::put_target(ctx, "SRVA", CO_PROT_TCP, "127.0.0.1", 0) == 0; }),
        "B's records");

  double call_s = 0, fetch_s = 0;
  {
    Running sched_a(a, bin + "/kvxschd"), sched_b(b, bin + "/kvxschd");
    const auto start = Clock::now();
    // A's scheduler is still loading when the call's agent asks for its
    // work: the call is made then, as before the scheduler hands the work
    // to a calling task of its own, and timed from A's scheduler running.
    Clock::time_point running{};
    bool runs = false;
    std::thread watch([&] {
      runs = wait_running(a);
      running = Clock::now();
    });
    const bool called = run_in(a, [](CO_CTX) {
      CO_CTX task = co_init_task("kvxrbas", RBAS_TWS_SIZE, 0);
      char* call[] = {const_cast<char*>("kvxrbas"), const_cast<char*>("S"), const_cast<char*>("SRVB"), nullptr};
      const uint16_t rc = mrxrs(task, nullptr, 3, call);
      coi_term_task(task, 0);
      return rc == 0;
    });
    const auto end = Clock::now();
    watch.join();
    check(called, "the call");
    check(runs, "A's scheduler runs");
    call_s = std::chrono::duration<double>(end - start).count();
    fetch_s = std::chrono::duration<double>(end - std::max(start, running)).count();
  }
  check(fs::exists(fetched) && same_files(source, fetched), "the fetched file equals the source");
  const double copy_s = loopback_copy_seconds(source, a.dir / "copied.dat", Durability::at_end, kStream);
  const double durable_s = loopback_copy_seconds(source, a.dir / "durable.dat", Durability::spans, kStream);
  const double blocks_s = loopback_copy_seconds(source, a.dir / "blocks.dat", Durability::spans, kFetchBlocks);
  // The servers' TLS sessions encrypt and decrypt every block: the fair
  // reference of a fetch under TLS is that block copy in a session of A's
  // identity (which A trusts), in a process of A's as the fetch's ends.
  double* tls_blocks_s = static_cast<double*>(
      ::mmap(nullptr, sizeof(double), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  check(tls_blocks_s != MAP_FAILED, "shared figure");
  *tls_blocks_s = 0;
  if (!plain)
    check(run_in(a,
                 [&](CO_CTX ctx) {
                   *tls_blocks_s =
                       loopback_copy_seconds(source, a.dir / "tls_blocks.dat", Durability::spans, kFetchBlocks, ctx);
                   return true;
                 }),
          "the block copy under TLS");
  for (const char* copy : {"copied.dat", "durable.dat", "blocks.dat", plain ? "blocks.dat" : "tls_blocks.dat"})
    check(same_files(source, a.dir / copy), "a reference copy equals the source");
  const double mb = static_cast<double>(megabytes);
  std::printf("fetch of %zu MB between two servers (%s): %.2f s (%.1f MB/s); the call with the scheduler's start %.2f s\n",
              megabytes, plain ? "plain" : "TLS", fetch_s, mb / fetch_s, call_s);
  std::printf("plain loopback copy, flushed once:   %.2f s (%.1f MB/s)\n", copy_s, mb / copy_s);
  std::printf("plain loopback copy, flushed as the fetch's receiving end: %.2f s (%.1f MB/s)\n", durable_s,
              mb / durable_s);
  std::printf("the same, in the fetch's blocks each answered: %.2f s (%.1f MB/s)\n", blocks_s, mb / blocks_s);
  if (!plain)
    std::printf("the same, in TLS sessions as the servers': %.2f s (%.1f MB/s)\n", *tls_blocks_s, mb / *tls_blocks_s);
  std::printf("ratio fetch / plain copy: %.1f; fetch / plain copy flushed as the fetch: %.1f; fetch / its blocks: %.1f",
              fetch_s / copy_s, fetch_s / durable_s, fetch_s / blocks_s);
  if (!plain) std::printf("; fetch / its blocks under TLS: %.1f", fetch_s / *tls_blocks_s);
  std::printf("\n");
  fs::remove_all(a.dir);
  fs::remove_all(b.dir);
  return 0;
}

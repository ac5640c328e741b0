// The command line's cost of listing requests: LSRQ of n root requests
// (each an install with its function and one target), and LSRQ 1 -W * over
// the n target subrequests of one install to n targets named by groups of
// 1,000, submitted held and exploded by the processing task's element
// handling (bench/rhpt_bench.h), through the command handler (session, the
// 'LS' answers of 6 roots or 12 targets, one 'QE' of each root's function
// or of the target's root and function, every line formatted through the
// converters and the catalog), against a direct dump of the same records:
// the same 'LS' answers sent straight through rb_api with nothing
// formatted. Each measured twice: by a command line of server A's own
// installation on the local road of the client library, and by one of
// installation B through A's connection server (A's request handler and
// scheduler running as programs). Every step runs in a process of its own
// installation; the root trees are written straight into A's database, as
// the processing task leaves them. Printed: the times at n and at 10 n
// roots (linear growth), round trips per second, the peak memory and the
// ratios. The connection server runs in the scheduler, whose target table
// holds at most 4,048 targets: a wider request is listed on the local road
// only, and both roads are then measured again over the widest request the
// table leaves room for (4,000 targets), at the same root counts.
//
//   bench/qlon_lsrq_bench [requests] [--full]   (1,000 and 10,000; --full 10,000 and 100,000)
#include <sys/resource.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_util.h"
#include "bench/qlon_bench.h"
#include "bench/rh_bench.h"
#include "bench/rhpt_bench.h"
#include "cli/qlon_int.h"
#include "mora/co/bytes.h"
#include "mora/db/kvxdb.h"
#include "mora/rb/rb_lists.h"
#include "outside/kvxrb/kvxrb.h"
#include "platform/process.h"
#include "tests/support/ports.h"
#include "tests/support/rq_tree.h"

namespace {

using namespace bench;
namespace bytes = co::bytes;
namespace fs = std::filesystem;
using rh_bench::Bytes;

struct Run {
  double ms;
  unsigned long round_trips;
};

// The 'LS' answers of one list straight through rb_api: the blocks sent.
unsigned long straight_list(CO_CTX ctx, uint16_t type, uint16_t chunk, uint16_t len, uint32_t seq) {
  const uint32_t handle = bytes::load32le(qlon_bench::straight_on(ctx).data() + RB_OFF_HANDLE);
  Bytes ls = rh_bench::block(RB_LIST_ENTRIES, 29696, handle);
  uint8_t* s = ls.data() + RB_LS_SELECT;
  bytes::field_put(reinterpret_cast<char*>(s), 16, "BOB");
  bytes::field_put(reinterpret_cast<char*>(s + 16), 64, "ws1");
  bytes::store32le(s + 80, seq);
  for (size_t at : {88, 104, 168}) bytes::field_put(reinterpret_cast<char*>(s + at), 16, "*");
  bytes::store32le(s + 236, 0xFFFFFFFF);
  bytes::store32le(s + 244, 0xFFFFFFFF);
  bytes::field_put(reinterpret_cast<char*>(s + 258), 256, "*");
  bytes::field_put(reinterpret_cast<char*>(s + 514), 16, "*");
  unsigned long sent = 2;
  for (uint16_t flags = 1;; flags = 2) {
    bytes::store16le(ls.data() + RB_OFF_LIST_FLAGS, flags);
    bytes::store16le(ls.data() + RB_LS_COUNT, chunk);
    bytes::store16le(ls.data() + RB_LS_TYPE, type);
    bytes::store16le(ls.data() + RB_LS_ENTRY_LEN, len);
    const uint16_t rc = rb_api(ctx, ls.data());
    ++sent;
    if (rc == RB_NO_MORE) break;
    if (rc != 0) die("LS " + std::to_string(rc));
  }
  Bytes of = rh_bench::block(RB_STOP_API, 28, handle);
  if (rb_api(ctx, of.data()) != 0) die("OF");
  return sent;
}

double peak_mb() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

Run timed(const std::function<unsigned long()>& op) {
  const auto start = Clock::now();
  const unsigned long trips = op();
  return {std::chrono::duration<double, std::milli>(Clock::now() - start).count(), trips};
}

void print(const char* what, unsigned long n, const Run& cl, const Run& raw) {
  std::printf("%s, %lu records: command line %.1f ms, direct dump %.1f ms, ratio %.2f; %.0f round trips/s\n", what, n,
              cl.ms, raw.ms, cl.ms / raw.ms, raw.round_trips / (raw.ms / 1000.0));
}

// Runs `body` in a process of its own in the installation `dir` (a process
// maps one installation for its life, and this one maps none): the number
// the body gives.
double in_process(const fs::path& dir, const std::function<double()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) die("pipe");
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::setenv("kvxcfg", dir.c_str(), 1);
    const double v = body();
    std::fflush(stdout);
    std::_Exit(::write(fds[1], &v, sizeof v) == sizeof v ? 0 : 1);
  }
  ::close(fds[1]);
  double v = -1;
  const bool got = ::read(fds[0], &v, sizeof v) == sizeof v;
  ::close(fds[0]);
  int st = 0;
  if (::waitpid(pid, &st, 0) != pid || !WIFEXITED(st) || WEXITSTATUS(st) != 0 || !got) die("a step's process failed");
  return v;
}

// Explodes request 1 of BOB, held, to `targets` targets (groups of 1,000):
// the installation's database is made there, and the process's task is the
// processing task's. The explosion's seconds.
double explode_wide_request(const fs::path& dir, unsigned long targets) {
  return in_process(dir, [&] {
    kGroups = static_cast<int>(std::max(1ul, targets / kPerGroup));
    kTargets = kGroups * kPerGroup;
    CO_CTX ctx = start_rhpt_bench(dir);
    const auto start = Clock::now();
    hand_over_request(ctx, 1, true, "BOB");
    const double s = seconds_since(start);
    coi_term_task(ctx, 0);
    return s;
  });
}

void replace(std::string& text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  if (at == std::string::npos) die("no " + from + " in qlon.cfg");
  text.replace(at, from.size(), to);
}

// The base configuration of `dir` as server `name` with communications on
// loopback `port`, knowing the servers `servers` (itself first).
void with_comms(const fs::path& dir, const std::string& name, uint16_t port, const std::vector<std::string>& servers) {
  std::ifstream in(dir / "qlon.cfg");
  std::string cfg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string lines = "CONFIGURATION: SERVER_WITH_COMMS\nPROTOCOL: TCP 127.0.0.1\nTARGET ADDRESS: NET" + name + "\n";
  for (const std::string& s : servers) lines += "SERVER: " + s + " TCP 127.0.0.1\n";
  replace(cfg, "WORKSTATION NAME: ws1", "WORKSTATION NAME: " + name);
  replace(cfg, "CONFIGURATION: SERVER_NO_COMMS\n", lines);
  replace(cfg, "TCP/IP PORT: 9000", "TCP/IP PORT: " + std::to_string(port));
  std::ofstream(dir / "qlon.cfg") << cfg;
}

// The command line's task of BOB in the installation of this process.
CO_CTX command_line_task(FILE* sink) {
  CO_CTX ctx = co_init_task("qlon_api", 4096, 1);
  co_tcb(ctx)->output_handle = sink;
  qlon_bench::become_command_line(ctx);
  return ctx;
}

// LSRQ 1 -W * and the same target list straight, then LSRQ of every root
// and the same root list straight; `road` names where the server is.
void measure(CO_CTX ctx, const char* road, bool wide, unsigned long roots, unsigned long targets) {
  if (wide) {
    const Run cl = timed([&] {
      if (qlon_bench::run_words(ctx, cfp_lsrq, {"qlon", "LSRQ", "1", "-W", "*"}) != 0) die("LSRQ -W *");
      return 0ul;
    });
    const Run raw = timed([&] { return straight_list(ctx, 21, 12, 2092, 1); });
    print((std::string(road) + ": LSRQ 1 -W * (target subrequests)").c_str(), targets, cl, raw);
  }
  const Run cl = timed([&] {
    if (qlon_bench::run_words(ctx, cfp_lsrq, {"qlon", "LSRQ"}) != 0) die("LSRQ");
    return 0ul;
  });
  const Run raw = timed([&] { return straight_list(ctx, 17, 6, 4224, 0); });
  print((std::string(road) + ": LSRQ (root requests, the wide one among them)").c_str(), roots, cl, raw);
}

// Root requests `first` to `last` of BOB, an install each with its function
// and one target, as the processing task leaves them: written straight into
// the database in transactions of a thousand trees (set-up, not measured:
// a write of its own each would flush the disk for every record).
void put_roots(CO_CTX ctx, unsigned long first, unsigned long last) {
  constexpr unsigned long kPerTransaction = 1000;
  for (unsigned long seq = first; seq <= last;) {
    check(db_start_trans(ctx, DB_RQR) == 0, "db_start_trans");
    for (const unsigned long end = std::min(last, seq + kPerTransaction - 1); seq <= end; ++seq) {
      const rq_tree::Tree one{"BOB", "ws1", static_cast<uint32_t>(seq), 1, 33, 1, {{"", 33, {{"ws1", "T1", 33}}, {}}},
                              {}};
      if (rq_tree::put_tree(ctx, one) != 0) die("put_tree");
    }
    check(db_commit(ctx, DB_RQR) == 0, "db_commit");
  }
}

// Server A's programs, stopped however the benchmark ends (die() exits).
struct ServerPrograms {
  plat::Process rhmn, sched;
  ~ServerPrograms() { stop(); }
  void stop() {
    for (plat::Process* p : {&sched, &rhmn}) {
      if (p->pid() <= 0) continue;
      ::kill(p->pid(), SIGTERM);
      int code = 0;
      if (p->wait(30000, code) != 0) p->terminate();
      *p = plat::Process();
    }
  }
};
ServerPrograms programs;

// The scheduler's target table holds every target of the server's own
// (its clients and the server itself) in at most MAX LOCAL TARGETS + MAX
// SERVER TARGETS slots, which the base configuration caps at 2,000 and
// 2,048; with more target records it loads no configuration and serves
// nobody (KVXSH279E). Server A has, besides the wide request's targets,
// its own target and installation B's workstation.
constexpr unsigned long kLocalTargetsMost = 2000, kServerTargetsMost = 2048;
constexpr unsigned long kTableMost = kLocalTargetsMost + kServerTargetsMost;
constexpr unsigned long kOtherTargets = 2;
// The widest request the table leaves room for, in whole groups.
constexpr unsigned long kServedMost = (kTableMost - kOtherTargets) / kPerGroup * kPerGroup;

// Waits until A's connection server listens at `port`; false when the
// scheduler gave up (KVXSH279E) or a minute passed.
bool scheduler_serves(const fs::path& a, uint16_t port) {
  const auto start = Clock::now();
  while (seconds_since(start) < 60) {
    if (test_ports::port_listening(port)) return true;
    std::ifstream log(a / "kvxlog");
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    if (text.find("KVXSH279E") != std::string::npos) return false;
    ::usleep(50000);
  }
  return false;
}

// Servers A and B under `base`, A's wide request to `targets` targets, the
// listings at `roots` and 10 x `roots` root requests: on the local road,
// and through A's connection server when `remote`.
void run_roads(const fs::path& base, const std::string& bin, unsigned long targets, unsigned long roots,
               bool remote) {
  const fs::path a = make_installation(base, "qlon_lsrq_bench", true);
  const fs::path b = make_installation(base, "qlon_lsrq_bench_b", true);
  const double explosion_s = explode_wide_request(a, targets);
  std::printf("the wide request exploded to %lu targets by the processing task: %.1f s\n", targets, explosion_s);

  // Server A (ws1) serves B's command line through its connection server.
  // A port below 32768 (TCP/IP PORT is a positive 16-bit number), held from
  // every other pick until A's connection server binds it.
  const test_ports::ReservedPort held(test_ports::kLowRange);
  const uint16_t port = held.port();
  with_comms(a, "ws1", port, {"ws1"});
  with_comms(b, "wsb", port, {"wsb", "ws1"});
  std::ofstream(a / "qlon.cfg", std::ios::app) << "TARGET PASSWORD AUTHENTICATION: NO\nMAX LOCAL TARGETS: "
                                               << kLocalTargetsMost << "\nMAX SERVER TARGETS: " << kServerTargetsMost
                                               << "\nMAX TARGETS: " << std::max(targets + 100, kTableMost) << "\n";
  std::ofstream(b / "qlon.cfg", std::ios::app) << "TARGET PASSWORD AUTHENTICATION: NO\n";
  if (std::system(("kvxcfg=" + b.string() + " " + bin + "/kvxdbini >/dev/null").c_str()) != 0) die("kvxdbini of B");
  trust_each_other(a, b);  // B's command line opens its session with A over TLS
  for (const fs::path& d : {a, b}) qlon_bench::write_user_record(d, "BOB");
  FILE* sink = std::fopen("/dev/null", "w");
  in_process(a, [&] {
    CO_CTX ctx = co_init_task("qlon_api", 4096, 1);
    rh_bench::session_records(ctx, "TGADM", {2, 1, 1, 1, 1, 1, 0, 1, 1});
    rh_bench::put_target(ctx, "wsb", DB_CLIENT | DB_TARGET_LOCAL, DB_TARGET_PUSH);
    coi_term_task(ctx, 0);
    return 0.0;
  });

  ::setenv("kvxcfg", a.c_str(), 1);
  check(programs.rhmn.spawn(bin + "/kvxrhmn", {}) == 0, "start kvxrhmn");
  if (remote) {
    check(programs.sched.spawn(bin + "/kvxschd", {}) == 0, "start kvxschd");
    check(scheduler_serves(a, port), "the connection server's start");
  }

  unsigned long written = 1;
  double peak_local = 0, peak_remote = 0;
  for (unsigned long n : {roots, roots * 10}) {
    // The roots in a process of their own: the peak memory below is the
    // command line's alone.
    in_process(a, [&] {
      CO_CTX ctx = command_line_task(sink);
      put_roots(ctx, written + 1, n + 1);
      coi_term_task(ctx, 0);
      return 0.0;
    });
    written = n + 1;
    peak_local = in_process(a, [&] {
      CO_CTX ctx = command_line_task(sink);
      measure(ctx, "local road", n == roots, n + 1, targets);
      coi_term_task(ctx, 0);
      return peak_mb();
    });
    if (!remote) continue;
    peak_remote = in_process(b, [&] {
      CO_CTX ctx = command_line_task(sink);
      measure(ctx, "connection server", n == roots, n + 1, targets);
      coi_term_task(ctx, 0);
      return peak_mb();
    });
  }
  std::printf("peak memory of the command line: local road %.1f MB", peak_local);
  if (remote) std::printf(", through the connection server %.1f MB", peak_remote);
  std::printf("\n");
  programs.stop();
  std::fclose(sink);
  fs::remove_all(a);
  fs::remove_all(b);
}

}  // namespace

int main(int argc, char** argv) {
  const Args args = parse_args(argc, argv);
  const unsigned long small = args.number(0, args.full ? 10000 : 1000);
  const fs::path base = args.path(1, memory_base(0, argv, 1));
  const std::string bin = fs::path(plat::program_dir()).parent_path().string() + "/bin";
  if (small <= kServedMost) {
    run_roads(base, bin, small, small, true);
    return 0;
  }
  // A wider request than the table holds: the local road over it, then
  // both roads over the widest request the scheduler can serve.
  std::printf("the scheduler's target table holds at most %lu targets (MAX LOCAL TARGETS %lu + MAX SERVER TARGETS "
              "%lu): %lu targets are listed on the local road only, and the connection server's road lists a "
              "request to %lu\n",
              kTableMost, kLocalTargetsMost, kServerTargetsMost, small, kServedMost);
  run_roads(base, bin, small, small, false);
  std::printf("-- the widest request the connection server's scheduler serves: %lu targets\n", kServedMost);
  run_roads(base, bin, kServedMost, small, true);
  return 0;
}

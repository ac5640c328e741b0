// The scheduler's dispatch to many agents, as real processes: a server with
// its request handler and scheduler, simulated agent processes playing
// `targets` agents (each at a loopback port of its own, each taking its
// work with 'RR' and reporting it with 'PR'; spread over processes as
// kCallsPerProcess says), and inventory requests for
// all of them (500 targets a request, the most whose list fits one entry
// with room to spare), released so that they are due at once in the same
// window. The
// scheduler runs on the real clock with MAX CONNECTIONS as the run gives
// it.
//
// Printed: the time from the submission until every target's status is
// written completed in the request tree, against the floor that MAX
// CONNECTIONS (or the fewer sessions the scheduler caps it to, KVXSH340W)
// and the scheduler's 30-second scan give (the scans the targets need,
// each 30 s after the one before, and the queue moves of every target done
// directly below; a scan that starts while the works are still being
// handed over takes only those already there, so a run may need one scan
// more), with the logons of the simulated agents that failed, the
// KVXDB116E the server logged
// (a session that found no opener slot of a database file); the p99 from a target's 'PR' to
// its status written (seen by polling: the agent's log every 250 ms, the
// trees every second), the works the scheduler took up (KVXSH058I, one
// schedule pass each) and the time that took, against the floor of the
// same queue moves per target done directly (input queue, schedule, ready
// queue, delete) in a task of the server's installation, and for an
// install its two CM status writes (pending, then installed); and their
// ratio. A run that passes its time limit, or whose scheduler ends on its
// own, stops and prints how far it came.
//
//   bench/sched_dispatch_bench [--full] [--install] [targets [max connections [time limit s]]]
//
// By default 50 targets; --full: 1,999, the most MAX LOCAL TARGETS allows
// (2,000) beside the server's own target.
// --install installs a small change file (built with BLD) instead of the
// inventory, and the agents report it installed. MAX CONNECTIONS defaults to the number of targets (it is
// capped by MAX LOCAL TARGETS as well); the time limit to 600 s, counted
// from the submission.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_util.h"
#include "mora/co/qentry.h"
#include "mora/co/glob.h"
#include "mora/co/secq.h"
#include "mora/rs/rs_int.h"
#include "mora/vl/kvxvl.h"
#include "mora/rbas/tests/rbas_sts_records.h"
#include "mora/rbas/tests/rbas_testenv.h"
#include "tests/support/sim_agent.h"

namespace {

using namespace rbas_test;
using bench::Clock;
using bench::seconds_since;

constexpr unsigned kMostLocalTargets = 2000;  // the most MAX LOCAL TARGETS allows
// The server's own target is one of its local targets.
constexpr unsigned kMostTargets = kMostLocalTargets - 1;
constexpr unsigned kTargetsPerRequest = 500;
constexpr const char* kChangeFile = "BENCH.DISPATCH.REF.1";
// Logged once for every work the scheduler takes up for its target.
constexpr const char* kHandedOver = "KVXSH058I";
// The scheduler's start timer: a scan starts at most MAX CONNECTIONS
// sessions, the next one this much later.
constexpr double kScanSeconds = 30;
// A simulated agent process opens its sessions one after another (the
// local socket of its installation hands one call at a time to the session
// that asks for it), about 10 ms each on a quiet machine, several times
// that under load; and the scheduler waits 30 s for a called agent's 'ON'
// before it drops the call. With 1,209 calls at once in one process the
// last 'ON' came 12 s after its call, and under load 636 of them came too
// late ('ON' 3005, the link the scheduler had closed). So the agents are
// spread over as many processes (each in an agent installation of its own)
// as it takes for none to be called more than this many times at once.
constexpr unsigned kCallsPerProcess = 250;

std::string server_cfg(const Server& s, uint16_t port, unsigned max_conn) {
  return msg_test::config("FILE PATH: " + s.dir().string() + "/\nWORKSTATION NAME: SRVA\nTCP/IP PORT: " +
                          std::to_string(port) +
                          "\nCONFIGURATION: SERVER_WITH_COMMS\nSERVER: SRVA TCP 127.0.0.1\n"
                          "PROTOCOL: TCP 127.0.0.1\nTARGET ADDRESS: NETA\nTARGET MODE: PUSH\n"
                          // The log holds the whole run: the hand-overs are counted in it.
                          "LOG FILE SIZE: 100000000\n") +
         "MAX CONNECTIONS: " + std::to_string(max_conn) + "\nMAX LOCAL TARGETS: " + std::to_string(kMostLocalTargets) +
         "\nMAX TARGETS: " + std::to_string(kMostLocalTargets + 16) + "\nMAX REQUESTS: 20000\n";
}

sim_agent::Call report() {
  sim_agent::Call c;  // a report of success, of the type that answers the work
  c.wait_s = 30;
  return c;
}

std::string target_name(unsigned n) { return "T" + std::to_string(n); }

// When each target was first seen at a step: 'PR' in the agent's log, or
// completed in the request tree.
struct Seen {
  std::map<std::string, double> pr, done;
};

using Agents = std::vector<std::unique_ptr<Server>>;

void read_reports(const Agents& agents, double at, Seen* seen) {
  for (const auto& agent : agents) {
    std::istringstream lines(msg_test::read_file(agent->dir() / "simagent.log"));
    std::string target, step;
    std::string rest;
    while (lines >> target >> step && std::getline(lines, rest))
      if (step == "PR") seen->pr.emplace(target, at);
  }
}

// The 'ON' steps of the agents that the server refused or whose link was
// lost, by their code.
std::map<std::string, unsigned> failed_logons(const Agents& agents) {
  std::map<std::string, unsigned> failed;
  for (const auto& agent : agents) {
    std::istringstream lines(msg_test::read_file(agent->dir() / "simagent.log"));
    std::string target, step, code;
    while (lines >> target >> step >> code)
      if (step == "ON" && code != "0") ++failed[code];
  }
  return failed;
}

// An agent installation for the simulated agents of one process: a task
// slot for every session at once, and the target password of every target.
std::unique_ptr<Server> agent_installation(uint16_t port, unsigned max_conn) {
  auto agent = std::make_unique<Server>("TGTC");
  msg_test::write_file(agent->dir() / "qlon.cfg",
                       msg_test::config("FILE PATH: " + agent->dir().string() + "/\nWORKSTATION NAME: TGTC\nTCP/IP PORT: " +
                                        std::to_string(port) + "\nCONFIGURATION: CLIENT\nSERVER: SRVA TCP 127.0.0.1\n") +
                           "MAX CONNECTIONS: " + std::to_string(max_conn) + "\nMAX LOCAL TARGETS: " +
                           std::to_string(kMostLocalTargets) + "\n");
  bench::check(tool(*agent, "printf 'tgt-pw1\\n' | " + env(*agent) + road::bin() + "/kvxtgtpw") == 0, "agent password");
  return agent;
}

// The trees of requests 1 to `requests` of the installation's user, one after the other.
void read_tree(const Server& a, const std::vector<std::string>& names, unsigned requests, double at, Seen* seen) {
  std::string tree;
  for (unsigned seq = 1; seq <= requests; ++seq) {
    tool(a, env(a) + road::bin() + "/kvxtsr tree SRVA " + kCliUser + " " + std::to_string(seq));
    tree += msg_test::read_file(a.dir() / "tool.out");
  }
  for (const std::string& n : names)
    if (!seen->done.count(n) && road::has(tree, "target " + n + ": status 513 Completed successfully"))
      seen->done.emplace(n, at);
}

double p99(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(0.99 * static_cast<double>(v.size())))];
}

// Seconds per target for the queue moves of its work done directly, in a
// task of `a`'s installation; with `cm`, an install's two CM status writes
// too (pending when it is handed over, installed when it is reported).
double floor_per_target(const Server& a, unsigned targets, const char* cm_name) {
  const fs::path out = a.dir() / "floor.out";
  servers::require(servers::ran_well_in(a, [&](CO_CTX ctx) {
    dc_glob glob{};
    const dc_glob* cm = cm_name != nullptr && co_dot_to_glob(ctx, &glob, cm_name) == 0 ? &glob : nullptr;
    CO_QUEUE_REC *in = nullptr, *sched = nullptr, *ready = nullptr;
    require_ok(co_open_secq(ctx, "KVXBNIPT", &in, 128, 512, "FX"), "open");
    require_ok(co_open_secq(ctx, "KVXBNSCH", &sched, 128, 512, "DX"), "open");
    require_ok(co_open_secq(ctx, "KVXBNRDY", &ready, 128, 512, "FX"), "open");
    QUEUE_ENTRY e{};
    const auto t0 = Clock::now();
    for (unsigned n = 0; n < targets; ++n) {
      co::bytes::field_put(e.destination, target_name(n));
      uint16_t id = 0, len = sizeof e;
      togen tg{};
      require_ok(co_put_secq(ctx, in, &e, sizeof e, &id, nullptr), "put");
      require_ok(co_geth_secq(ctx, in, &e, &len, &id, &tg, 0), "head");
      require_ok(co_xfer_secq(ctx, in, sched, &e, len, &id, nullptr), "to the schedule");
      require_ok(co_xfer_secq(ctx, sched, ready, &e, len, &id, nullptr), "to the ready queue");
      require_ok(co_delelt_secq(ctx, ready, id), "delete");
      for (uint8_t state : {CM_INSTALL_IP, CM_I_R_ACTIVE}) {
        if (cm == nullptr) break;
        RsCms rec;
        rs_cms_new(ctx, target_name(n).c_str(), cm, state, &rec);
        servers::require(rs_written(rs_cms_write(ctx, &rec)), "CM status of " + target_name(n));
      }
    }
    msg_test::write_file(out, std::to_string(seconds_since(t0) / targets));
  }), "the floor");
  return std::stod(msg_test::read_file(out));
}

}  // namespace

// The install's change file: one small file object, built with BLD into
// the server's repository and catalogued with its stored file.
void build_change_file(const Server& a) {
  ::setenv("KVXUSER", kCliUser, 1);
  ::setenv("KVXPASSWORD", kCliPwd, 1);
  bench::check(qlon(a, {"SVR"}).rc == 0, "SVR");
  const fs::path src = a.dir() / "cf.txt", prof = a.dir() / "cf.prof";
  msg_test::write_file(src, "the dispatch benchmark's file\n");
  msg_test::write_file(prof, road::one_file_profile(kChangeFile, "The dispatch benchmark's change file",
                                                    (a.dir() / "repos" / "bench.cf").string(), src.string(),
                                                    "/opt/bench/cf.txt"));
  const road::Ran bld = qlon(a, {"BLD", prof.string()});
  if (bld.rc != 0) bench::die("BLD: " + bld.out);
}

// The requests, inventories or installs of the change file, submitted
// through kvxtsr; false when one was refused.
bool submit(const Server& a, const std::vector<std::string>& lists, bool install) {
  const std::string how = install ? std::string(" --install ") + kChangeFile : std::string();
  for (const std::string& list : lists)
    if (tool(a, "printf '" + std::string(kCliPwd) + "\\n' | " + env(a) + road::bin() + "/kvxtsr submit --released" + how +
                    " " + kCliUser + list) != 0)
      return false;
  return true;
}

int main(int argc, char** argv) {
  // Lines, not a buffer that the forked steps would inherit and print again.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  bench::Args args = bench::parse_args(argc, argv);
  const auto install_flag = std::find(args.rest.begin(), args.rest.end(), "--install");
  const bool install = install_flag != args.rest.end();
  if (install) args.rest.erase(install_flag);
  const unsigned targets = std::min<unsigned>(static_cast<unsigned>(args.number(0, args.full ? kMostTargets : 50)),
                                              kMostTargets);
  const unsigned max_conn = static_cast<unsigned>(args.number(1, targets));
  const double limit = static_cast<double>(args.number(2, 600));
  if (!std::getenv("KVX_BIN"))
    ::setenv("KVX_BIN", (fs::canonical("/proc/self/exe").parent_path().parent_path() / "bin").c_str(), 1);
  std::printf("Scheduler dispatch: %u simulated agents, MAX CONNECTIONS %u, %s due at once (at most %u targets each)\n",
              targets, max_conn, install ? "installs" : "inventories", kTargetsPerRequest);

  // The server's and the agents' ports are held until their listeners
  // bind them: a port only free when it was picked can be taken meanwhile.
  const test_ports::ReservedPort server_port(test_ports::kLowRange);
  const uint16_t port = server_port.port();
  std::deque<test_ports::ReservedPort> target_ports;
  Server a{"SRVA"};
  msg_test::write_file(a.dir() / "qlon.cfg", server_cfg(a, port, max_conn));
  make_server(a);
  std::vector<sim_agent::Target> played;
  std::vector<std::string> names;
  // One request names at most kTargetsPerRequest targets (its list must
  // fit one entry): the first request of its user is 1, the next 2, ...
  std::vector<std::string> lists((targets + kTargetsPerRequest - 1) / kTargetsPerRequest);
  for (unsigned n = 0; n < targets; ++n) {
    played.push_back({target_name(n), target_ports.emplace_back().port(), {report()}, ""});
    names.push_back(played.back().name);
    lists[n / kTargetsPerRequest] += " " + played.back().name;
  }
  const unsigned requests = static_cast<unsigned>(lists.size());
  put_targets(a, played);
  bench::check(!::testing::Test::HasFailure(), "the server's set-up and its target records");
  if (install) build_change_file(a);
  // The floor's CM status records name a change file of their own: the
  // install's must find none.
  const double floor = floor_per_target(a, targets, install ? "BENCH.FLOOR.REF.1" : nullptr);

  Agents agents;
  std::vector<std::unique_ptr<sim_agent::SimAgent>> sims;
  const unsigned processes = std::max(1u, (std::min(targets, max_conn) + kCallsPerProcess - 1) / kCallsPerProcess);
  const unsigned per_process = (targets + processes - 1) / processes;
  for (unsigned first = 0; first < targets; first += per_process) {
    agents.push_back(agent_installation(port, std::min(max_conn, per_process)));
    const auto from = played.begin() + first, to = played.begin() + std::min(targets, first + per_process);
    sims.push_back(std::make_unique<sim_agent::SimAgent>(*agents.back(), "SRVA", std::vector(from, to)));
  }
  Program rhmn, sched;
  // A stop on an error or by a signal must not leave them running.
  bench::check(rhmn.start(a, "kvxrhmn") == 0, "kvxrhmn");
  bench::end_with_benchmark(rhmn.pid());
  bench::check(road::wait_until([&] { return road::has(log(a), "KVXRQ001I"); }, 60), "the request handler's start");
  bench::check(sched.start(a, "kvxschd") == 0, "kvxschd");
  bench::end_with_benchmark(sched.pid());
  bench::check(road::wait_until([&] { return test_ports::port_listening(port); }, 60), "the scheduler's start");
  for (auto& sim : sims) {
    const bool started = sim->start();
    if (sim->pid() > 0) bench::end_with_benchmark(sim->pid());
    bench::check(started, "a simulated agent process");
  }

  const auto t0 = Clock::now();
  if (!submit(a, lists, install)) bench::die("submit: " + msg_test::read_file(a.dir() / "tool.out"));
  Seen seen;
  double handed_at = -1, elapsed = 0;
  unsigned polls = 0;
  while (seen.done.size() < targets && (elapsed = seconds_since(t0)) < limit && sched.running()) {
    read_reports(agents, elapsed, &seen);
    if (handed_at < 0 && road::count(log(a), kHandedOver) >= targets) handed_at = elapsed;
    if (++polls % 4 == 0) read_tree(a, names, requests, elapsed, &seen);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  read_tree(a, names, requests, elapsed, &seen);
  std::vector<double> lag;
  for (const auto& [name, at] : seen.done)
    if (seen.pr.count(name)) lag.push_back(std::max(0.0, at - seen.pr.at(name)));
  const std::string server_log = log(a);
  const size_t handed = road::count(server_log, kHandedOver);
  // The scheduler runs fewer sessions at once than MAX CONNECTIONS asks
  // when its process may not hold their files open: its message says how
  // many, and a scan starts no more than that.
  const size_t capped = server_log.find("KVXSH340W");
  const std::string cap_line = capped == std::string::npos ? "" : server_log.substr(capped, server_log.find('\n', capped) - capped);
  const size_t most_at = cap_line.find("at most ");
  const unsigned per_scan = most_at == std::string::npos
                                ? max_conn
                                : std::clamp<unsigned>(static_cast<unsigned>(std::strtoul(cap_line.c_str() + most_at + 8, nullptr, 10)), 1, max_conn);
  const unsigned scans = (targets + per_scan - 1) / per_scan;
  const double scan_floor = (scans - 1) * kScanSeconds + floor * targets;
  char ratio[64] = "not every target completed";
  if (seen.done.size() == targets) std::snprintf(ratio, sizeof ratio, "ratio %.2f", elapsed / scan_floor);
  std::printf("scan floor of %u targets: %u scan%s %.0f s apart (%u sessions a scan, MAX CONNECTIONS %u%s) and the "
              "queue moves, %.1f s; %s; KVXDB116E logged %zu times\n",
              targets, scans, scans == 1 ? "" : "s", kScanSeconds, per_scan, max_conn,
              per_scan < max_conn ? " capped by the scheduler" : "", scan_floor, ratio,
              road::count(server_log, "KVXDB116E"));
  if (!cap_line.empty()) std::printf("%s\n", cap_line.c_str());
  const std::map<std::string, unsigned> lost = failed_logons(agents);
  std::printf("logons of the simulated agents refused or lost:%s", lost.empty() ? " none" : "");
  for (const auto& [code, count] : lost) std::printf(" %u with 'ON' %s", count, code.c_str());
  std::printf(" (%zu simulated agent processes)\n", sims.size());
  if (!sched.running()) {
    std::printf("the scheduler ended on its own after %.1f s: %zu of %u targets completed\n", elapsed,
                seen.done.size(), targets);
  } else if (seen.done.size() < targets) {
    std::printf("stopped at the time limit of %.0f s: %zu of %u targets completed, %zu handed over, %.3f targets/s; "
                "floor %.1f us per target\n",
                limit, seen.done.size(), targets, handed, static_cast<double>(seen.done.size()) / elapsed, floor * 1e6);
  } else {
    std::printf("every target completed in %.1f s (%.3f s per target); hand-over of %zu works (one pass each) took %.1f s\n",
                elapsed, elapsed / targets, handed, handed_at);
    std::printf("p99 'PR' to status written %.2f s (polled every 1 s); floor %.1f us per target; ratio %.0f\n",
                p99(lag), floor * 1e6, (elapsed / targets) / floor);
  }
  shut_down(a);
  return 0;
}

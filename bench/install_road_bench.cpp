// The install road on the server's own agent, as an administrator walks
// it: a fresh server installation, small change files built with BLD, the
// request handler kvxrhmn, the scheduler kvxschd and the agent kvxcmps
// running; then, one at a time, INST of a change file and the wait until
// its CM status says installed and active. Printed: p50 and p95 of INST to
// that status (goal: at most 2 s each on an idle machine), against the
// floor of the same file copied with cp and flushed with sync, and their
// ratio.
//
// The end of an install is seen in the message log (the request's
// completion, KVXRQ147I), which costs nothing to watch; after the timing
// every change file is checked with LSCM once.
//
//   bench/install_road_bench [installs] [directory on the disk to measure]
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_util.h"
#include "bench/road_install.h"
#include "platform/process.h"

namespace {

using namespace bench;

namespace fs = std::filesystem;

constexpr const char* kServer = "BENCHSRV";
constexpr double kGoalSeconds = 2.0;

void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// A program of the installation that runs until the end of the benchmark.
class Running {
 public:
  Running(const std::string& path, const char* what) { check(process_.spawn(path, {}) == 0, what); }
  ~Running() {
    ::kill(process_.pid(), SIGTERM);
    int code = 0;
    if (process_.wait(30000, code) != 0) process_.terminate();
  }

 private:
  plat::Process process_;
};

class Road {
 public:
  Road(const fs::path& dir, std::string bin) : dir_(dir), bin_(std::move(bin)) {}

  int run(const std::string& command) const { return std::system((command + " >>" + (dir_ / "tool.out").string() + " 2>&1").c_str()); }

  // One command of the command line through its library entry.
  int qlon(const std::string& words) const { return run(bin_ + "/kvxqlonrun - " + words); }
  std::string qlon_out(const std::string& words) const {
    const fs::path out = dir_ / "qlon.out";
    std::system((bin_ + "/kvxqlonrun - " + words + " >" + out.string() + " 2>&1").c_str());
    return read(out);
  }

  std::string log() const { return read(dir_ / "data" / "kvxlog"); }

  // Waits until the log holds `what` more than `before` times.
  bool wait_logged(const std::string& what, size_t before, double seconds) const {
    const auto start = Clock::now();
    while (count_of(log(), what) <= before) {
      if (seconds_since(start) > seconds) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

 private:
  fs::path dir_;
  std::string bin_;
};

// The floor of one install: the file copied with cp and flushed to disk.
double copy_floor(const fs::path& src, const fs::path& dst) {
  const auto start = Clock::now();
  const std::string command = "cp '" + src.string() + "' '" + dst.string() + "' && sync '" + dst.string() + "'";
  check(std::system(command.c_str()) == 0, "cp and sync");
  return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  const fs::path base = argc > 2 ? fs::path(argv[2]) : fs::current_path();
  const road_install::Installation in = road_install::make(base, "install_road_bench", kServer);
  const fs::path& dir = in.dir;
  const fs::path& repos = in.repos;
  const fs::path src = dir / "src";
  fs::create_directories(src);
  const std::string& bin = in.bin;
  Road road(dir, bin);

  // One small change file per install: each is a first install.
  const std::string content(4096, 'x');
  std::vector<std::string> names;
  for (int i = 1; i <= n; ++i) {
    // Each its own product: two levels of one product cannot both be installed removably.
    const std::string name = "BENCH.EDITOR" + std::to_string(i) + ".REF.1";
    const fs::path file = src / ("editor" + std::to_string(i) + ".txt");
    write(file, content);
    const fs::path prof = dir / "work" / ("editor" + std::to_string(i) + ".prof");
    write(prof, "CHANGE FILE TYPE: GEN\nGLOBAL NAME: " + name + "\nDESCRIPTION: A small editor\nLOCAL NAME: " +
                    (repos / ("editor" + std::to_string(i) + ".cf")).string() + "\nOBJECT:\n  SOURCE NAME: " +
                    file.string() + "\n  TARGET NAME: /opt/editor/editor" + std::to_string(i) +
                    ".txt\n  TYPE: FILE\n  ACTION: COPY\n");
    check(road.qlon("BLD " + prof.string()) == 0, "BLD");
    names.push_back(name);
  }

  Running rhmn(bin + "/kvxrhmn", "start kvxrhmn");
  check(road.wait_logged("KVXRQ001I", 0, 30), "kvxrhmn start");
  Running sched(bin + "/kvxschd", "start kvxschd");
  check(road.wait_logged("KVXSH001I", 0, 30), "kvxschd start");
  Running agent(bin + "/kvxcmps", "start kvxcmps");
  // The agent's first session has begun once it asked for work.
  std::this_thread::sleep_for(std::chrono::seconds(2));

  std::vector<double> road_s, floor_s;
  for (int i = 0; i < n; ++i) {
    const size_t before = count_of(road.log(), "KVXRQ147I");
    const auto start = Clock::now();
    check(road.qlon("INST " + names[i] + " -W " + kServer) == 0, "INST");
    if (!road.wait_logged("KVXRQ147I", before, 120)) die("install " + names[i] + " did not complete");
    road_s.push_back(seconds_since(start));
    floor_s.push_back(copy_floor(src / ("editor" + std::to_string(i + 1) + ".txt"), dir / "work" / "copy.txt"));
  }
  int installed = 0;
  for (const std::string& name : names)
    if (road.qlon_out("LSCM " + name + " -W " + kServer + " -L").find(", ACTIVE") != std::string::npos) ++installed;

  const double p50 = percentile(road_s, 0.50), p95 = percentile(road_s, 0.95);
  const double f50 = percentile(floor_s, 0.50), f95 = percentile(floor_s, 0.95);
  std::printf("install road on the server's own agent, %d installs of a 4 KiB change file (%d installed, active)\n", n,
              installed);
  std::printf("  INST to installed, active: p50 %.3f s, p95 %.3f s (goal at most %.1f s each)%s\n", p50, p95,
              kGoalSeconds, p95 <= kGoalSeconds ? "" : "  ABOVE THE GOAL");
  std::printf("  floor, cp and sync of the same file: p50 %.4f s, p95 %.4f s\n", f50, f95);
  std::printf("  ratio road / floor: p50 %.1fx, p95 %.1fx\n", p50 / f50, p95 / f95);
  fs::remove_all(dir);
  return installed == n ? 0 : 1;
}

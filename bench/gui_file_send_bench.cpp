// A large file sent to the server's own agent three ways: through qlongui's
// Send File dialog (Catalog > Send file..., the source and destination
// typed, the server's own target chosen with Select..., Send), by the
// command line's SENDF, and copied with cp and flushed with sync, the floor.
// A send is timed from its action until the request handler logs the
// request complete (KVXRQ147I), the stored copy then checked whole.
// Printed: each time and the ratios.
//
//   bench/gui_file_send_bench [megabytes, 100] [directory on the disk to measure]
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_util.h"
#include "bench/gui_bench.h"
#include "bench/road_install.h"
#include "platform/process.h"

namespace {

using namespace bench;
namespace fs = std::filesystem;
using kvxtest::GuiProcess;

constexpr const char* kServer = "BENCHSRV";
constexpr int kLimitSeconds = 600;
constexpr int kSendFile = 1385, kSelect = 1306, kResults = 1065;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

size_t completions(const road_install::Installation& in) {
  const std::string log = read(in.data / "kvxlog");
  size_t n = 0;
  for (size_t at = log.find("KVXRQ147I"); at != std::string::npos; at = log.find("KVXRQ147I", at + 1)) ++n;
  return n;
}

// Seconds from `start` until one more request than `before` has completed.
double completed(const road_install::Installation& in, size_t before, Clock::time_point start) {
  const double s = gui_bench::until([&] { return completions(in); }, start, kLimitSeconds,
                                    [&](size_t now) { return now > before; });
  check(s >= 0, "the send's completion");
  return s;
}

void act(GuiProcess& gui, const std::string& what) { check(gui.act(what), what.c_str()); }

// Send File from the catalog window: `source` to `destination` on the
// server's own agent, timed from Send to the request's completion.
double gui_send(const road_install::Installation& in, GuiProcess& gui, const std::string& source,
                const std::string& destination) {
  check(!kvxtest::wait_frame(gui, kvxtest::kTopFrame, "Catalog").isNull(), "the catalog window");
  act(gui, "menu 1000 6895");
  check(!kvxtest::wait_frame(gui, kSendFile, "Send File").isNull(), "the Send File dialog");
  act(gui, "text 1385 4074 " + source);
  act(gui, "text 1385 5397 " + destination);
  // The dialog lists no session's own target: Select... offers it.
  act(gui, "click 1385 5599");
  check(!kvxtest::wait_frame(gui, kSelect).isNull(), "the target selection");
  const auto offered = gui.dump()["windows"].withId(kSelect)["controls"].withId(4449)["lines"].strings();
  const auto at = std::find(offered.begin(), offered.end(), kServer);
  check(at != offered.end(), "the server's own target offered");
  act(gui, "click 1306 4449 " + std::to_string(at - offered.begin()));
  act(gui, "click 1306 4104");
  act(gui, "click 1306 4001");
  check(kvxtest::gui_wait([&] { return kvxtest::shown_frame(gui.dump(), kSelect) == nullptr; }, 30), "selected");
  const size_t before = completions(in);
  const auto start = Clock::now();
  act(gui, "click 1385 4380");
  check(!kvxtest::wait_frame(gui, kResults, "", kLimitSeconds).isNull(), "the results list");
  const std::string summary = gui.dump()["windows"].withId(kResults)["controls"].withId(4434)["text"].asString();
  check(summary == "Request scheduled successfully", summary.c_str());
  const double s = completed(in, before, start);
  act(gui, "click 1065 4001");
  check(kvxtest::gui_wait([&] { return kvxtest::shown_frame(gui.dump(), kResults) == nullptr; }, 30), "results");
  act(gui, "click 1385 4382");
  return s;
}

double cli_send(const road_install::Installation& in, const std::string& source, const std::string& destination) {
  const size_t before = completions(in);
  const auto start = Clock::now();
  check(in.qlon("SENDF " + source + " " + kServer + " -Y0 " + destination) == 0, "SENDF");
  return completed(in, before, start);
}

double copy_floor(const fs::path& src, const fs::path& dst) {
  const auto start = Clock::now();
  check(std::system(("cp '" + src.string() + "' '" + dst.string() + "' && sync '" + dst.string() + "'").c_str()) == 0,
        "cp and sync");
  return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  const size_t megabytes = argc > 1 ? static_cast<size_t>(std::max(1, std::atoi(argv[1]))) : 100;
  const fs::path base = argc > 2 ? fs::path(argv[2]) : fs::current_path();
  const road_install::Installation in = road_install::make(base, "gui_file_send_bench", kServer);
  fs::copy_file(in.bin + "/qlongui.hlp", in.data / "bin" / "qlongui.hlp");
  // The file on the agent's drive, where both senders name it.
  const fs::path source = in.sandbox / "outbox" / "big.bin";
  fs::create_directories(source.parent_path());
  {
    std::ofstream out(source, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (size_t i = 0; i < megabytes; ++i) {
      for (size_t j = 0; j < block.size(); ++j) block[j] = static_cast<char>((i * 131 + j * 7) & 0xFF);
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  const std::string content = read(source);

  {
    gui_bench::ServerPrograms server(in.dir, 30);
    plat::Process agent;
    check(agent.spawn(in.bin + "/kvxcmps", {}) == 0, "start kvxcmps");
    // The agent's first session has begun once it asked for work.
    std::this_thread::sleep_for(std::chrono::seconds(2));

    gui_bench::Gui gui(in.dir, {kServer, road_install::kUser, road_install::kPassword, "BENCHNET"}, "CAT");
    gui.logon();
    const double by_gui = gui_send(in, gui.process(), "/outbox/big.bin", "/opt/gui.bin");
    gui.end();
    const double by_cli = cli_send(in, "/outbox/big.bin", "/opt/cli.bin");
    const double floor = copy_floor(source, in.work / "copy.bin");
    for (const char* stored : {"opt/gui.bin", "opt/cli.bin"})
      check(read(in.sandbox / stored) == content, "the stored copy whole");

    std::printf("a %zu MB file sent to the server's own agent\n", megabytes);
    std::printf("  Send File dialog: %.3f s\n  qlon SENDF:       %.3f s\n  cp and sync:      %.3f s\n", by_gui,
                by_cli, floor);
    std::printf("  ratios: dialog / SENDF %.2fx, dialog / floor %.1fx, SENDF / floor %.1fx\n", by_gui / by_cli,
                by_gui / floor, by_cli / floor);
    ::kill(agent.pid(), SIGTERM);
    int code = 0;
    if (agent.wait(30000, code) != 0) agent.terminate();
  }
  fs::remove_all(in.dir);
  return 0;
}

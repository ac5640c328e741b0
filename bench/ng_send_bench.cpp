// A send on the two-server road, made with A's command line: SEND of a
// catalogued change file of 256 MB (1 GB with --full) to B's own target,
// timed from the command until B's network-to-internal gateway has
// catalogued it at B. On the way: A's request handler and scheduler, A's
// agent fetching the file, A's kvxni, router and sender, B's receiver,
// router and kvxno. Beside it, the same bytes copied over a plain loopback
// TCP socket into a file. Prints both times, the rates and the ratio
// (road over plain), when A's kvxni had handed the send to its router and
// when A's sender was seen running after that.
//
//   bench/ng_send_bench [--full]
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_util.h"
#include "bench/loopback_copy.h"
#include "tests/support/cross_servers.h"

namespace {

using namespace bench;
namespace fs = std::filesystem;

// The two servers as the end-to-end road test makes them, A's request
// handler, scheduler and agent running.
class SendRoad : public cross_servers::EndToEnd {
 public:
  SendRoad() {
    SetUp();
    check(!HasFailure(), "the two servers' start");
    start_programs_at_a();
    check(!HasFailure(), "A's programs");
  }
  ~SendRoad() override { TearDown(); }
  void TestBody() override {}

  // `path` catalogued at A as `name`.
  void catalogue(const std::string& name, const fs::path& path) {
    const road::Ran cat = qlon_at(a_, {"CAT", name, path.string()});
    if (cat.rc != 0) die("CAT: " + cat.out);
  }
  // The seconds from SEND of `name` to B's catalog holding it; the seconds
  // until A's kvxni handed it on into `handed`, until A's sender was seen
  // running after that into `sending`.
  double send(const std::string& name, double* handed, double* sending) {
    go();
    const auto start = Clock::now();
    const road::Ran send = qlon_at(a_, {"SEND", name, "SRVB"});
    if (send.rc != 0) die("SEND: " + send.out);
    const auto limit = start + std::chrono::minutes(30);
    *handed = *sending = -1;
    while (b_.logged("KVXFS001I") == 0) {
      check(Clock::now() < limit, "B's catalog holding the send");
      if (*handed < 0 && a_.logged("KVXEN025I") > 0) *handed = seconds_since(start);
      if (*handed >= 0 && *sending < 0 && a_.pid_of("kvxtcps") > 0) *sending = seconds_since(start);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return seconds_since(start);
  }
  fs::path dir_at_a() const { return a_.dir(); }
};

}  // namespace

int main(int argc, char** argv) {
  const Args args = parse_args(argc, argv);
  if (!std::getenv("KVX_BIN"))
    ::setenv("KVX_BIN", (fs::canonical("/proc/self/exe").parent_path().parent_path() / "bin").c_str(), 1);
  const size_t size = args.full ? (size_t{1} << 30) : (size_t{256} << 20);
  SendRoad road;
  const fs::path file = road.dir_at_a() / "large.dat";
  {
    std::ofstream out(file, std::ios::binary);
    const std::vector<char> piece(1 << 20, '\x5A');
    for (size_t done = 0; done < size; done += piece.size()) out.write(piece.data(), piece.size());
    check(static_cast<bool>(out), "the change file");
  }
  road.catalogue("ACME.LARGE.PKG", file);
  double handed = 0, sending = 0;
  const double road_s = road.send("ACME.LARGE.PKG", &handed, &sending);
  constexpr size_t kPiece = 32767;
  const double plain_s = plain_seconds(road.dir_at_a() / "plain", size / kPiece + 1, kPiece, 0, true);
  std::printf("SEND of a %s change file until B's catalog holds it: road %.3f s (%.2f MB/s; handed to A's router "
              "after %.3f s, A's sender seen after %.3f s), plain loopback into a file %.3f s (%.2f MB/s), "
              "ratio %.2fx\n",
              args.full ? "1 GB" : "256 MB", road_s, double(size) / road_s / 1e6, handed, sending, plain_s,
              double(size) / plain_s / 1e6, road_s / plain_s);
  return 0;
}

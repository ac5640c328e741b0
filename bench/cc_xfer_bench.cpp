// A change file sent to the server and fetched back through the change-file
// library (cc_put_file, cc_get_file), over rb_api's local road to the
// request-block API server of a fresh installation, side by side with the
// same bytes copied on the same disk by cp's way (copy_file) followed by one
// fsync:
//   send   the local file to the server's repository in 32383-byte chunks
//          (the server flushes at every durable span and at the end,
//          handing each megabyte to the disk as it goes)
//   fetch  the server's file back in 32387-byte chunks (the local file
//          flushed once, at its end: no progress function takes a
//          checkpoint)
// The ratio is what the chunking, the blocks, the session checks and the
// flushes cost against one copy and one flush. The four take turns for
// three rounds, each after a flush of the file system, and each gives its
// best: the machine's flushes swing more than the work does.
//
//   bench/cc_xfer_bench [MB] [directory]
// MB defaults to 256; the directory (default: the system's temporary
// directory, on a disk, so that the flushes count) holds the installation
// and is removed afterwards.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "bench/rh_bench.h"
#include "mora/cc/cc_transfer.h"
#include "mora/co/task.h"
#include "mora/rb/rb_api.h"
#include "outside/kvxrb/kvxrb.h"

namespace {

using namespace bench;
namespace fs = std::filesystem;

constexpr int kRounds = 3;

double timed(const std::function<void()>& op) {
  const auto start = Clock::now();
  op();
  return seconds_since(start);
}

void fsync_file(const fs::path& p) {
  const int fd = ::open(p.c_str(), O_RDWR);
  if (fd < 0 || ::fsync(fd) != 0) die("fsync " + p.string());
  ::close(fd);
}

// cp, then one fsync of the copy.
void copy_and_flush(const fs::path& from, const fs::path& to) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  fsync_file(to);
}

bool same_bytes(const fs::path& a, const fs::path& b) {
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  std::vector<char> p(1 << 20), q(1 << 20);
  while (x && y) {
    x.read(p.data(), static_cast<std::streamsize>(p.size()));
    y.read(q.data(), static_cast<std::streamsize>(q.size()));
    if (x.gcount() != y.gcount() || std::memcmp(p.data(), q.data(), static_cast<size_t>(x.gcount())) != 0)
      return false;
  }
  return x.eof() && y.eof();
}

// A command-line session of the benchmark's super user through rb_api.
void open_session(CO_CTX ctx, uint8_t* session) {
  rh_bench::put_target(ctx, "ws1", DB_SERVER | DB_TARGET_LOCAL, 0);
  rh_bench::session_records(ctx, "SUPER", {1, 2, 5, 1});  // 5 in the third byte: the super-user right
  rh_bench::Bytes on = rh_bench::on_block();
  // The installation's own server: rb_api's local road.
  co::bytes::field_put(reinterpret_cast<char*>(on.data() + RB_ON_SERVER), 64, "ws1");
  if (uint16_t rc = rb_api(ctx, on.data())) die("'ON' failed: " + std::to_string(rc));
  std::memcpy(session, on.data() + RB_OFF_HANDLE, 8);
}

}  // namespace

int main(int argc, char** argv) {
  const int mb = argc > 1 ? std::atoi(argv[1]) : 256;
  const fs::path base = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path();
  if (mb <= 0 || mb > 1024) die("MB: between 1 and 1024");
  const fs::path dir = make_installation(base, "cc_xfer_bench", true);
  fs::create_directories(dir / "repos");
  CO_CTX ctx = co_init_task("ccxferbench", 0, 1);
  uint8_t session[8] = {};
  open_session(ctx, session);

  const fs::path source = dir / "source.cf";
  {
    std::ofstream out(source, std::ios::binary);
    std::vector<char> chunk(1 << 20);
    for (int m = 0; m < mb; ++m) {
      for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>((i * 31) ^ (m * 7) ^ (i >> 12));
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
  }
  fsync_file(source);
  const fs::path stored = dir / "repos" / "sent.cf", fetched = dir / "fetched.cf";
  const fs::path ref_sent = dir / "repos" / "copied.cf", ref_fetched = dir / "copied_back.cf";

  uint16_t status = 0;
  char server_name[256] = {};
  std::snprintf(server_name, sizeof server_name, "%s", stored.c_str());
  auto send = [&] {
    if (uint16_t rc = cc_put_file(ctx, session, source.c_str(), nullptr, stored.c_str(), CC_FLAGS_CREATE, 0, 0,
                                  nullptr, nullptr, 0, 0))
      die("cc_put_file " + std::to_string(rc));
  };
  auto fetch = [&] {
    if (uint16_t rc = cc_get_file(ctx, session, nullptr, server_name, fetched.c_str(), CC_FLAGS_CREATE, 0, 0,
                                  CC_NO_EXTEND, &status, nullptr, 0, 0))
      die("cc_get_file " + std::to_string(rc));
  };
  // Each side starts on a quiet disk, its output gone: the write-back of
  // the side before, or of its own last round, would otherwise fall on it.
  auto best = [&](double* best_s, const fs::path& output, const std::function<void()>& op) {
    fs::remove(output);
    flush_file_system(dir);
    *best_s = std::min(*best_s, timed(op));
  };
  double send_s = 1e9, send_ref = 1e9, fetch_s = 1e9, fetch_ref = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    best(&send_s, stored, send);
    best(&send_ref, ref_sent, [&] { copy_and_flush(source, ref_sent); });
    best(&fetch_s, fetched, fetch);
    best(&fetch_ref, ref_fetched, [&] { copy_and_flush(stored, ref_fetched); });
  }
  if (!same_bytes(source, stored) || !same_bytes(source, fetched)) die("the copies differ from the source");

  std::printf("%-6s %14s %14s %8s\n", "what", "blocks s", "cp+fsync s", "ratio");
  std::printf("%-6s %14.3f %14.3f %8.2f\n", "send", send_s, send_ref, send_s / send_ref);
  std::printf("%-6s %14.3f %14.3f %8.2f\n", "fetch", fetch_s, fetch_ref, fetch_s / fetch_ref);
  std::printf("%d MB through rb_api's local road; reference: copy_file and one fsync on %s; best of %d rounds\n", mb,
              base.c_str(), kRounds);
  coi_term_task(ctx, kTermNormal);
  fs::remove_all(dir);
  return 0;
}

// QLONLZW throughput and ratio on a 64 MB mixed corpus (text, binaries,
// already-compressed data) that the benchmark makes, side by side with
// `compress` (LZW, 16 bits) and `gzip -1` run on the same corpus, and the
// throughput of the object checksum.
//
//   bench/qlonlzw_bench [corpus MB]
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "mora/co/lzw_codec.h"
#include "mora/co/objcrc.h"

namespace {

using namespace bench;

using Bytes = std::vector<uint8_t>;

void append_text(Bytes& out, size_t n, uint32_t seed) {
  static const char* words[] = {"the", "change", "file", "target", "server", "request", "install", "object",
                                "of", "and", "to", "a", "status", "catalog", "plan", "agent", "queue", "is"};
  std::mt19937 rng(seed);
  size_t end = out.size() + n;
  while (out.size() < end) {
    std::string w = words[rng() % std::size(words)];
    if (rng() % 7 == 0) w += std::to_string(rng() % 10000);
    w += rng() % 12 == 0 ? ".\n" : " ";
    out.insert(out.end(), w.begin(), w.end());
  }
  out.resize(end);
}

void append_binaries(Bytes& out, size_t n) {
  size_t end = out.size() + n;
  for (const char* dir : {"/usr/lib/x86_64-linux-gnu", "/usr/bin", "/usr/lib"}) {
    DIR* d = opendir(dir);
    if (!d) continue;
    while (dirent* e = readdir(d)) {
      if (out.size() >= end) break;
      std::string p = std::string(dir) + "/" + e->d_name;
      struct stat st;
      if (stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      std::ifstream f(p, std::ios::binary);
      Bytes b((std::istreambuf_iterator<char>(f)), {});
      if (b.size() < 4 || b[0] != 0x7f || b[1] != 'E') continue;  // ELF images only
      out.insert(out.end(), b.begin(), b.begin() + std::min(b.size(), end - out.size()));
    }
    closedir(d);
  }
  std::mt19937 rng(9);
  while (out.size() < end) out.push_back(uint8_t(rng()));  // no binaries found
}

void write_file(const std::string& path, const Bytes& b) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

Bytes read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), {});
}

// Already-compressed data: gzip's output of more text, or random bytes.
void append_compressed(Bytes& out, size_t n, const std::string& dir) {
  Bytes text;
  append_text(text, n * 4, 77);
  write_file(dir + "/gz-in", text);
  size_t end = out.size() + n;
  if (std::system(("gzip -9 -c " + dir + "/gz-in > " + dir + "/gz-out 2>/dev/null").c_str()) == 0) {
    Bytes gz = read_file(dir + "/gz-out");
    out.insert(out.end(), gz.begin(), gz.begin() + std::min(gz.size(), n));
  }
  std::mt19937 rng(5);
  while (out.size() < end) out.push_back(uint8_t(rng()));
}

// Runs "tool args < in > out" and gives its time, or a negative time.
double run_tool(const std::string& command, const std::string& in, const std::string& out) {
  auto t = Clock::now();
  int rc = std::system((command + " < " + in + " > " + out + " 2>/dev/null").c_str());
  double s = seconds_since(t);
  return rc == 0 ? s : -1;
}

void row(const char* name, double size_mb, double comp_s, double decomp_s, size_t compressed, size_t original) {
  if (comp_s < 0 || decomp_s < 0) {
    std::printf("%-14s %s\n", name, "not available (install it to compare)");
    return;
  }
  std::printf("%-14s %10.1f %12.1f %10.3f\n", name, size_mb / comp_s, size_mb / decomp_s,
              double(compressed) / double(original));
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
  const size_t total = mb << 20;
  char dir_template[] = "/tmp/kvx-bench-XXXXXX";
  std::string dir = mkdtemp(dir_template);

  Bytes corpus;
  corpus.reserve(total);
  append_text(corpus, total * 3 / 8, 1);
  append_binaries(corpus, total * 3 / 8);
  append_compressed(corpus, total - corpus.size(), dir);
  write_file(dir + "/corpus", corpus);
  std::printf("corpus: %zu MB (3/8 text, 3/8 binaries, 1/4 already compressed)\n\n", mb);
  const double size_mb = double(corpus.size()) / (1 << 20);

  auto t = Clock::now();
  Bytes stream = kvx::lzw::encode(corpus);
  uint32_t crc_data = kvx::lzw::crc32(corpus), crc_stream = kvx::lzw::crc32(stream);
  double comp_s = seconds_since(t);
  t = Clock::now();
  auto back = kvx::lzw::decode(stream, corpus.size());
  bool ok = back.ok && kvx::lzw::crc32(back.data) == crc_data && kvx::lzw::crc32(stream) == crc_stream;
  double decomp_s = seconds_since(t);
  if (!ok || back.data != corpus) {
    std::fprintf(stderr, "QLONLZW round trip failed\n");
    return 1;
  }

  std::printf("%-14s %10s %12s %10s\n", "", "comp MB/s", "decomp MB/s", "ratio");
  row("QLONLZW", size_mb, comp_s, decomp_s, stream.size() + 16, corpus.size());
  const std::string c = dir + "/corpus";
  double cz = run_tool("compress -c", c, dir + "/c.Z");
  double dz = cz < 0 ? -1 : run_tool("compress -d -c", dir + "/c.Z", dir + "/c.back");
  size_t z_size = cz < 0 ? 0 : read_file(dir + "/c.Z").size();
  row("compress", size_mb, cz, dz, z_size, corpus.size());
  double cg = run_tool("gzip -1 -c", c, dir + "/c.gz");
  double dg = cg < 0 ? -1 : run_tool("gzip -d -c", dir + "/c.gz", dir + "/c.back");
  size_t g_size = cg < 0 ? 0 : read_file(dir + "/c.gz").size();
  row("gzip -1", size_mb, cg, dg, g_size, corpus.size());
  if (cz > 0 && cg > 0) {
    std::printf("\nQLONLZW against compress: speed %.2fx / %.2fx, size %.2fx\n", cz / comp_s, dz / decomp_s,
                double(stream.size() + 16) / double(z_size));
    std::printf("QLONLZW against gzip -1:  speed %.2fx / %.2fx, size %.2fx\n", cg / comp_s, dg / decomp_s,
                double(stream.size() + 16) / double(g_size));
  }

  const int rounds = 5;
  t = Clock::now();
  uint32_t sum = 0;
  for (int r = 0; r < rounds; ++r)
    for (size_t off = 0; off < corpus.size(); off += kCrcBufferSize)
      sum ^= co_crc_fold(0, {corpus.data() + off, std::min<size_t>(kCrcBufferSize, corpus.size() - off)});
  double crc_s = seconds_since(t);
  t = Clock::now();
  uint32_t reg = kvx::lzw::kCrc32Init;
  for (int r = 0; r < rounds; ++r) reg = kvx::lzw::crc32_update(reg, corpus);
  double crc32_s = seconds_since(t);
  std::printf("\nobject checksum: %.0f MB/s (CRC-32 of the QLONLZW header: %.0f MB/s) [%08x %08x]\n",
              rounds * size_mb / crc_s, rounds * size_mb / crc32_s, sum, reg);
  std::system(("rm -rf " + dir).c_str());
  return 0;
}

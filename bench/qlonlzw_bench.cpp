// QLONLZW on a 64 MB mixed corpus (text, binaries, already-compressed data)
// that the benchmark makes, measured the same way on both sides:
//   file to file: the QLONLZW file operation run as a process of its own
//     (qlonlzw_file, beside this program) against `compress` (LZW, 16 bits)
//     and `gzip -1`, each reading the corpus file and writing its own, and
//     back; our operation writes under a temporary name and flushes the
//     file and its directory before the rename, so each tool runs twice:
//     as it is, and with its output file and directory flushed after it
//     (`sync FILE DIR`), the same work as ours;
//   in memory: QLONLZW's encoder and decoder over the corpus in a buffer
//     against zlib's compress2 at level 1 and uncompress, each decoder
//     writing into a buffer made before it is timed; then the decoding of
//     each part of the corpus apart, with its size ratios.
// Every time is the best of three rounds, the tools taking turns in each.
// File to file also gives the processes' processor time (user and system):
// what the disk's flush costs is the difference.
// Then the throughput of the object checksum.
//
//   bench/qlonlzw_bench [corpus MB]
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <zlib.h>

#include "bench/bench_util.h"
#include "mora/co/lzw_codec.h"
#include "mora/co/objcrc.h"
#include "mora/co/qlonlzw.h"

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

// A run's elapsed and processor time (negative when not measured).
struct Timed {
  double wall = -1, cpu = -1;
};

double children_cpu() {
  rusage u{};
  ::getrusage(RUSAGE_CHILDREN, &u);
  const auto s = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

// Runs a shell command and gives its times, negative when it failed.
Timed run(const std::string& command) {
  const double cpu = children_cpu();
  auto t = Clock::now();
  int rc = std::system((command + " 2>/dev/null").c_str());
  const double s = seconds_since(t);
  return rc == 0 ? Timed{s, children_cpu() - cpu} : Timed{};
}

// One side of a comparison: best compression and decompression times and
// the compressed size (0: not measured).
struct Side {
  const char* name;
  double comp_s = -1, decomp_s = -1;
  double comp_cpu = -1, decomp_cpu = -1;  // processes only
  size_t size = 0;
  static void keep_best(double& best, double t) { best = best < 0 ? t : std::min(best, t); }
  void keep(Timed c, Timed d, size_t n) {
    if (c.wall < 0 || d.wall < 0) return;
    keep_best(comp_s, c.wall);
    keep_best(decomp_s, d.wall);
    if (c.cpu >= 0 && d.cpu >= 0) {
      keep_best(comp_cpu, c.cpu);
      keep_best(decomp_cpu, d.cpu);
    }
    size = n;
  }
  bool measured() const { return comp_s > 0 && decomp_s > 0; }
};

void print_table(const char* title, const std::vector<Side>& sides, double size_mb, size_t original) {
  std::printf("%s\n%-14s %10s %12s %10s\n", title, "", "comp MB/s", "decomp MB/s", "ratio");
  for (const Side& s : sides) {
    if (!s.measured()) {
      std::printf("%-14s %s\n", s.name, "not available (install it to compare)");
      continue;
    }
    std::printf("%-14s %10.1f %12.1f %10.3f\n", s.name, size_mb / s.comp_s, size_mb / s.decomp_s,
                double(s.size) / double(original));
  }
  const Side& ours = sides.front();
  for (size_t i = 1; i < sides.size(); ++i) {
    if (!ours.measured() || !sides[i].measured()) continue;
    std::printf("QLONLZW against %-10s speed %.2fx / %.2fx (above 1 is faster), size %.2fx\n", sides[i].name,
                sides[i].comp_s / ours.comp_s, sides[i].decomp_s / ours.decomp_s,
                double(ours.size) / double(sides[i].size));
    if (ours.comp_cpu > 0 && sides[i].comp_cpu > 0)
      std::printf("%-26s processor time %.2fx / %.2fx\n", "", sides[i].comp_cpu / ours.comp_cpu,
                  sides[i].decomp_cpu / ours.decomp_cpu);
  }
  std::printf("\n");
}

constexpr int kRounds = 3;

// File to file, every side a process: "<c> in out" and "<d> out back".
std::vector<Side> file_to_file(const std::string& dir, const std::string& ours, const Bytes& corpus) {
  const std::string in = dir + "/corpus";
  struct Tool {
    const char* name;
    std::function<std::string(const std::string&, const std::string&)> comp, decomp;
  };
  auto tool = [](const std::string& program, const std::string& undo) {
    return std::pair{[program](auto& a, auto& b) { return program + " -c < " + a + " > " + b; },
                     [undo](auto& a, auto& b) { return undo + " -c < " + a + " > " + b; }};
  };
  // The same command, its output then on the disk as ours is.
  auto flushed = [&dir](auto command) {
    return [command, &dir](auto& a, auto& b) { return command(a, b) + " && sync " + b + " " + dir; };
  };
  const auto [compress_c, compress_d] = tool("compress", "compress -d");
  const auto [gzip_c, gzip_d] = tool("gzip -1", "gzip -d");
  const Tool tools[] = {
      {"QLONLZW", [&](auto& a, auto& b) { return ours + " -c " + a + " " + b; },
       [&](auto& a, auto& b) { return ours + " -d " + a + " " + b; }},
      {"compress", compress_c, compress_d},
      {"compress+sync", flushed(compress_c), flushed(compress_d)},
      {"gzip -1", gzip_c, gzip_d},
      {"gzip -1+sync", flushed(gzip_c), flushed(gzip_d)},
  };
  std::vector<Side> sides;
  for (const Tool& t : tools) sides.push_back(Side{t.name});
  for (int r = 0; r < kRounds; ++r) {
    for (size_t i = 0; i < std::size(tools); ++i) {
      const std::string packed = dir + "/packed", back = dir + "/back";
      std::filesystem::remove(packed);
      std::filesystem::remove(back);
      const Timed c = run(tools[i].comp(in, packed));
      const Timed d = c.wall < 0 ? Timed{} : run(tools[i].decomp(packed, back));
      if (d.wall >= 0 && read_file(back) != corpus) die(std::string(tools[i].name) + " gave back other bytes");
      sides[i].keep(c, d, c.wall < 0 ? 0 : std::filesystem::file_size(packed));
    }
  }
  if (!sides.front().measured()) die("the QLONLZW file operation failed (" + ours + ")");
  return sides;
}

// In memory: QLONLZW's encoder and decoder against zlib at level 1.
// The decoder writes into a buffer made before the clock starts, as zlib's
// uncompress writes into `inflated`: neither side times the allocation and
// first touch of its output.
double lzw_decode_seconds(const Bytes& stream, Bytes& back) {
  const auto t = Clock::now();
  kvx::lzw::Decoder d(back.size());
  d.feed(stream);
  const size_t n = d.run(back);
  const double s = seconds_since(t);
  if (n != back.size() || !d.done() || d.bad()) die("QLONLZW decode failed");
  return s;
}

std::vector<Side> in_memory(const Bytes& corpus) {
  std::vector<Side> sides{Side{"QLONLZW"}, Side{"zlib 1"}};
  Bytes deflated(compressBound(corpus.size())), inflated(corpus.size()), back(corpus.size());
  for (int r = 0; r < kRounds; ++r) {
    auto t = Clock::now();
    Bytes stream = kvx::lzw::encode(corpus);
    const double c = seconds_since(t);
    const double d = lzw_decode_seconds(stream, back);
    if (back != corpus) die("QLONLZW round trip failed");
    sides[0].keep({c}, {d}, stream.size() + kLzwHeaderSize);

    uLongf packed = deflated.size(), unpacked = inflated.size();
    t = Clock::now();
    const int zc = compress2(deflated.data(), &packed, corpus.data(), corpus.size(), 1);
    const double zc_s = seconds_since(t);
    t = Clock::now();
    const int zd = uncompress(inflated.data(), &unpacked, deflated.data(), packed);
    const double zd_s = seconds_since(t);
    if (zc != Z_OK || zd != Z_OK || inflated != corpus) die("zlib round trip failed");
    sides[1].keep({zc_s}, {zd_s}, packed);
  }
  return sides;
}

// Decoding by part of the corpus, best of kRounds each: where the time of
// the whole goes. Data that does not compress takes about one code a byte
// (each wider than the byte) where zlib's stored blocks copy it.
void decode_by_part(const Bytes& corpus, const std::vector<std::pair<const char*, size_t>>& parts) {
  std::printf("decoding in memory, by part\n%-22s %12s %12s %10s %10s\n", "", "QLONLZW MB/s", "zlib 1 MB/s",
              "QLONLZW", "zlib 1");
  size_t from = 0;
  for (const auto& [name, length] : parts) {
    const Bytes part(corpus.begin() + long(from), corpus.begin() + long(from + length));
    from += length;
    const Bytes stream = kvx::lzw::encode(part);
    Bytes deflated(compressBound(part.size())), back(part.size()), inflated(part.size());
    uLongf packed = deflated.size();
    if (compress2(deflated.data(), &packed, part.data(), part.size(), 1) != Z_OK) die("zlib compress failed");
    double ours = 1e30, theirs = 1e30;
    for (int r = 0; r < kRounds; ++r) {
      ours = std::min(ours, lzw_decode_seconds(stream, back));
      uLongf unpacked = inflated.size();
      const auto t = Clock::now();
      if (uncompress(inflated.data(), &unpacked, deflated.data(), packed) != Z_OK) die("zlib uncompress failed");
      theirs = std::min(theirs, seconds_since(t));
    }
    if (back != part || inflated != part) die("round trip by part failed");
    const double mb = double(part.size()) / (1 << 20);
    std::printf("%-22s %12.1f %12.1f %10.3f %10.3f\n", name, mb / ours, mb / theirs,
                double(stream.size()) / double(part.size()), double(packed) / double(part.size()));
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
  const size_t total = mb << 20;
  char dir_template[] = "/tmp/kvx-bench-XXXXXX";
  std::string dir = mkdtemp(dir_template);
  // The file operation's program runs in an installation of its own.
  make_installation(dir, "install", false);
  const std::string ours = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "qlonlzw_file").string();

  Bytes corpus;
  corpus.reserve(total);
  append_text(corpus, total * 3 / 8, 1);
  append_binaries(corpus, total * 3 / 8);
  append_compressed(corpus, total - corpus.size(), dir);
  write_file(dir + "/corpus", corpus);
  std::printf("corpus: %zu MB (3/8 text, 3/8 binaries, 1/4 already compressed)\n\n", mb);
  const double size_mb = double(corpus.size()) / (1 << 20);

  print_table("file to file, as processes", file_to_file(dir, ours, corpus), size_mb, corpus.size());
  print_table("in memory", in_memory(corpus), size_mb, corpus.size());
  decode_by_part(corpus, {{"text", total * 3 / 8}, {"binaries", total * 3 / 8},
                          {"already compressed", total - 2 * (total * 3 / 8)}});

  const int rounds = 5;
  auto t = Clock::now();
  uint32_t sum = 0;
  for (int r = 0; r < rounds; ++r)
    for (size_t off = 0; off < corpus.size(); off += kCrcBufferSize)
      sum ^= co_crc_fold(0, {corpus.data() + off, std::min<size_t>(kCrcBufferSize, corpus.size() - off)});
  double crc_s = seconds_since(t);
  t = Clock::now();
  uint32_t reg = kvx::lzw::kCrc32Init;
  for (int r = 0; r < rounds; ++r) reg = kvx::lzw::crc32_update(reg, corpus);
  double crc32_s = seconds_since(t);
  std::printf("object checksum: %.0f MB/s (CRC-32 of the QLONLZW header: %.0f MB/s) [%08x %08x]\n",
              rounds * size_mb / crc_s, rounds * size_mb / crc32_s, sum, reg);
  std::system(("rm -rf " + dir).c_str());
  return 0;
}

// The request-block API server's stored files and catalog lists side by side
// with the same work done directly:
//   put      a 64 MB file through 'PF' in 32 KB pieces (the server writes and
//            flushes each piece) against write() and one fdatasync() a piece
//   get      the same file through 'GF' in 32 KB pieces against read()
//   list     'LC' over 10,000 catalog entries (the list built, then read in
//            pages of 179 short entries) against fs_list_catalog and
//            db_get_next over the same entries
// The ratio is what the blocks, the session checks, the transfer handle,
// the rights and view tests cost on top.
//
//   bench/rh_catalog_bench [MB] [directory]
// The directory (default /dev/shm, else the system's temporary directory)
// holds the installation; it is removed afterwards. Name a directory on a
// disk to see the flushes count.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "bench/rh_bench.h"
#include "mora/co/bytes.h"
#include "mora/co/file.h"
#include "mora/co/glob.h"
#include "mora/co/task.h"
#include "mora/db/db_catalog.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/db_user.h"
#include "mora/db/kvxdb.h"
#include "mora/fs/kvxfs.h"
#include "mora/rh/rbh_server.h"

namespace {

using namespace bench;

namespace fs = std::filesystem;
namespace bytes = co::bytes;
using Bytes = std::vector<uint8_t>;
using rh_bench::block;

constexpr uint16_t kPiece = 32768;
constexpr int kEntries = 10000;
constexpr uint16_t kPage = 179, kShort = 164;
constexpr uint16_t MODE_FIRST = 1, MODE_NEXT = 2, MODE_END_LIST = 4;

void fill(CO_CTX ctx, const fs::path& dir) {
  rh_bench::session_records(ctx, "SUPER", {1, 2, 5, 1});  // 5 in the third byte: the super-user right
  // One transaction: one flush of the catalog file, not one a record.
  if (db_start_trans(ctx, DB_CAT) != 0) die("transaction");
  for (int i = 0; i < kEntries; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "B.E%05d.FIX.1", i);
    cat_entry e;
    std::memset(&e, 0, sizeof e);
    if (co_dot_to_glob(ctx, &e.glob, name) != 0) die("name");
    e.subtree = 2;
    bytes::field_put(e.local_names[0], (dir / "repos" / name).string());
    void* key = &e.glob;
    const uint16_t rc = db_put(ctx, DB_CAT, 1, &key, &e, sizeof e);
    if (rc != 0 && rc != DBE_REPLACED) die("catalog " + std::to_string(rc));
  }
  if (db_commit(ctx, DB_CAT) != 0) die("commit");
}

uint32_t start_session(CO_CTX ctx) {
  Bytes b = rh_bench::on_block();
  if (rb_api_h(ctx, b.data()) != 0) die("'ON' failed");
  return bytes::load32le(b.data() + RB_OFF_HANDLE);
}

double timed(const std::function<void()>& op) {
  const auto start = Clock::now();
  op();
  return seconds_since(start);
}

void put_file(CO_CTX ctx, uint32_t h, const std::string& path, const std::string& data) {
  uint32_t anchor = 0;
  for (size_t at = 0; at < data.size(); at += kPiece) {
    Bytes b = block(rb_code('P', 'F'), 382 + kPiece, h);
    uint16_t flags = at == 0 ? MODE_FIRST : MODE_NEXT;
    if (at + kPiece >= data.size()) flags |= MODE_END_LIST;
    bytes::store32le(b.data() + RB_OFF_ANCHOR, anchor);
    bytes::store16le(b.data() + RB_OFF_LIST_FLAGS, flags);
    bytes::field_put(reinterpret_cast<char*>(b.data() + 28), 256, path);
    bytes::store32le(b.data() + 368, CO_O_WRONLY | CO_O_CREAT | CO_O_TRUNC);
    const size_t n = std::min<size_t>(kPiece, data.size() - at);
    bytes::store16le(b.data() + 380, static_cast<uint16_t>(n));
    std::memcpy(b.data() + 382, data.data() + at, n);
    if (rb_api_h(ctx, b.data()) != 0) die("'PF' failed");
    anchor = bytes::load32le(b.data() + RB_OFF_ANCHOR);
  }
}

size_t get_file(CO_CTX ctx, uint32_t h, const std::string& path) {
  uint32_t anchor = 0, position = 0;
  size_t got = 0;
  for (bool first = true;; first = false) {
    Bytes b = block(rb_code('G', 'F'), 378 + kPiece, h);
    bytes::store32le(b.data() + RB_OFF_ANCHOR, anchor);
    bytes::store16le(b.data() + RB_OFF_LIST_FLAGS, first ? MODE_FIRST : MODE_NEXT);
    bytes::field_put(reinterpret_cast<char*>(b.data() + 28), 256, path);
    bytes::store32le(b.data() + 372, position);
    bytes::store16le(b.data() + 376, kPiece);
    if (rb_api_h(ctx, b.data()) != 0) die("'GF' failed");
    got += bytes::load16le(b.data() + RB_OFF_SEND_LENGTH) - 378u;
    anchor = bytes::load32le(b.data() + RB_OFF_ANCHOR);
    position = bytes::load32le(b.data() + 372);
    if (bytes::load16le(b.data() + RB_OFF_LIST_FLAGS) & MODE_END_LIST) return got;
  }
}

// 'LC' over every entry: the first call builds the list, the others page.
int list_all(CO_CTX ctx, uint32_t h) {
  uint32_t anchor = 0;
  int16_t index = 0;
  int listed = 0;
  dc_glob from{};
  if (co_dot_to_glob(ctx, &from, "*") != 0) die("filter");
  for (bool first = true;; first = false) {
    Bytes b = block(rb_code('L', 'C'), 196u + kPage * kShort, h);
    bytes::store32le(b.data() + RB_OFF_ANCHOR, anchor);
    bytes::store16le(b.data() + RB_OFF_LIST_FLAGS, first ? MODE_FIRST : MODE_NEXT);
    std::memcpy(b.data() + 28, &from, sizeof from);
    bytes::store16le(b.data() + 104, static_cast<uint16_t>(index));
    bytes::store16le(b.data() + 170, 0xC0);
    bytes::store16le(b.data() + 172, kPage);
    bytes::store16le(b.data() + 174, kShort);
    if (rb_api_h(ctx, b.data()) != 0) die("'LC' failed");
    anchor = bytes::load32le(b.data() + RB_OFF_ANCHOR);
    const uint16_t n = bytes::load16le(b.data() + 172);
    listed += n;
    if (n < kPage) break;
    // The next page goes on after the last entry of this one.
    std::memcpy(&from, b.data() + 196 + (n - 1) * kShort, sizeof from);
    index = 1;
  }
  Bytes end = block(rb_code('L', 'C'), 196, h);
  bytes::store32le(end.data() + RB_OFF_ANCHOR, anchor);
  bytes::store16le(end.data() + RB_OFF_LIST_FLAGS, MODE_END_LIST);
  if (rb_api_h(ctx, end.data()) != 0) die("end of list");
  return listed;
}

int list_direct(CO_CTX ctx) {
  std::vector<CAT_CNTL> list(kEntries + 16);
  uint16_t count = 0, cursor = 0;
  dc_glob all{};
  if (co_dot_to_glob(ctx, &all, "*") != 0) die("filter");
  if (fs_list_catalog(ctx, &all, list.data(), static_cast<uint32_t>(list.size() * sizeof(CAT_CNTL)), &count,
                      &cursor) != 0)
    die("fs_list_catalog");
  uint8_t entry[kShort];
  int listed = 0;
  for (uint16_t i = 0; i < count;)
    if (db_get_next(ctx, DB_CAT, list.data(), count, &i, entry, sizeof entry) == 0) ++listed;
  return listed;
}

}  // namespace

int main(int argc, char** argv) {
  const int mb = argc > 1 ? std::atoi(argv[1]) : 64;
  const fs::path base = memory_base(argc, argv, 2);
  if (mb <= 0 || mb > 1024) die("MB: between 1 and 1024");
  const fs::path dir = make_installation(base, "rh_catalog_bench", true);
  fs::create_directories(dir / "repos");
  CO_CTX ctx = co_init_task("rhcatbench", 0, 1);
  std::printf("filling %d catalog entries ...\n", kEntries);
  fill(ctx, dir);
  const uint32_t h = start_session(ctx);

  std::string data(static_cast<size_t>(mb) << 20, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 + (i >> 12));
  const std::string via_api = (dir / "repos" / "api.dat").string(), direct = (dir / "repos" / "direct.dat").string();

  struct Row {
    const char* what;
    double api_s, direct_s;
  };
  std::vector<Row> rows;
  const double put_api = timed([&] { put_file(ctx, h, via_api, data); });
  const double put_direct = timed([&] {
    const int fd = ::open(direct.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) die("open");
    for (size_t at = 0; at < data.size(); at += kPiece) {
      const size_t n = std::min<size_t>(kPiece, data.size() - at);
      if (::write(fd, data.data() + at, n) != static_cast<ssize_t>(n) || ::fdatasync(fd) != 0) die("write");
    }
    ::close(fd);
  });
  rows.push_back({"put", put_api, put_direct});

  size_t got = 0;
  const double get_api = timed([&] { got = get_file(ctx, h, via_api); });
  if (got != data.size()) die("'GF' returned " + std::to_string(got) + " bytes");
  std::vector<char> buf(kPiece);
  const double get_direct = timed([&] {
    const int fd = ::open(direct.c_str(), O_RDONLY);
    if (fd < 0) die("open");
    while (::read(fd, buf.data(), buf.size()) > 0) {
    }
    ::close(fd);
  });
  rows.push_back({"get", get_api, get_direct});

  int listed = 0, direct_listed = 0;
  const double list_api = timed([&] { listed = list_all(ctx, h); });
  const double list_ref = timed([&] { direct_listed = list_direct(ctx); });
  if (listed != kEntries || direct_listed != kEntries)
    die("listed " + std::to_string(listed) + " and " + std::to_string(direct_listed));
  rows.push_back({"list", list_api, list_ref});

  std::printf("%-6s %14s %14s %8s\n", "what", "blocks s", "direct s", "ratio");
  for (const Row& r : rows) std::printf("%-6s %14.3f %14.3f %8.2f\n", r.what, r.api_s, r.direct_s, r.api_s / r.direct_s);
  std::printf("%d MB in %u-byte pieces; %d catalog entries in pages of %u\n", mb, kPiece, kEntries, kPage);
  coi_term_task(ctx, kTermNormal);
  fs::remove_all(dir);
  return 0;
}

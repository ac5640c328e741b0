// Store and fetch of a large change file by the change-management process
// (its processors, the transfer services and their checkpoints, the block
// peer in the task's hook standing for the server's file functions), plain
// and with decompression, each against its outside reference: `cp` of the
// same bytes followed by one fsync. Prints each time, the ratio and the
// checkpoint saves of the request status file, each the best of three
// rounds in which the runs and their references take turns.
//
// The decompression writes its file on a second thread beside the
// decoding, and a store decodes beside its transfer, so the figures depend
// on the processors the benchmark may use: it prints their count. Pinned
// (taskset), both sides run on the same processors, the reference's cp as a
// child of the benchmark; two of them are the fair pinning for the
// decompressing rows (one decodes, the other receives and writes; cp has a
// single thread, and the kernel's write-back of either side runs outside
// the pinning).
//
//   cmps_cf_bench [--mb N]      (default 256 MB)
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <vector>

#include "agent/cmps_cf.h"
#include "bench/cf_bench_tree.h"
#include "mora/co/bytes.h"
#include "mora/co/compress.h"
#include "mora/co/memory.h"
#include "mora/co/token.h"
#include "mora/co/uexit.h"
#include "mora/rb/rb_api.h"
#include "tests/support/rb_peer.h"

namespace {

namespace fs = std::filesystem;
namespace bytes = co::bytes;
using bench::check;

constexpr uint16_t kGet = rb_code('G', 'F');
constexpr uint16_t kPut = rb_code('P', 'F');

// The file a stand-in server function has open: kept from one chunk to the
// next, as a server keeps its transfer's file, so that the benchmark does
// not time an open and a close per chunk on the server's side.
class ServerFile {
 public:
  ServerFile() = default;
  ServerFile(const ServerFile&) = delete;
  ServerFile& operator=(const ServerFile&) = delete;
  ~ServerFile() { close(); }
  // The descriptor of `path` opened with `flags` (a new open when the path
  // changes or `fresh` asks for it), or -1.
  int open(const fs::path& path, int flags, bool fresh) {
    if (fresh || path != path_) {
      close();
      fd_ = ::open(path.c_str(), flags, 0644);
      path_ = path;
    }
    return fd_;
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    path_.clear();
  }

 private:
  int fd_ = -1;
  fs::path path_;
};

// The server's file functions over <root>: 'GF' reads and 'PF' writes at
// the offset each chunk names.
void serve_files(rb_peer::ScriptedPeer& peer, const fs::path& root) {
  auto reading = std::make_shared<ServerFile>();
  auto writing = std::make_shared<ServerFile>();
  peer.answer(kGet, [root, reading](std::span<uint8_t> b) {
    const bool first = (bytes::load16le(b.data() + RB_OFF_LIST_FLAGS) & 1) != 0;
    const int fd = reading->open(root / reinterpret_cast<const char*>(b.data() + 28), O_RDONLY, first);
    if (fd < 0) return uint16_t(0x2101);
    const off_t size = ::lseek(fd, 0, SEEK_END);
    const uint32_t offset = bytes::load32le(b.data() + 372);
    const uint16_t asked = bytes::load16le(b.data() + 376);
    const ssize_t n = ::pread(fd, b.data() + 378, asked, offset);
    if (n < 0) return uint16_t(0x2107);
    bytes::store32le(b.data() + 368, static_cast<uint32_t>(size));
    bytes::store32le(b.data() + 372, static_cast<uint32_t>(offset + n));
    bytes::store16le(b.data() + RB_OFF_SEND_LENGTH, static_cast<uint16_t>(378 + n));
    uint16_t mode = bytes::load16le(b.data() + RB_OFF_LIST_FLAGS);
    if (offset + n >= size) mode |= 4;
    bytes::store16le(b.data() + RB_OFF_LIST_FLAGS, mode);
    bytes::store16le(b.data() + 360, 2026);
    b[362] = 12, b[363] = 17, b[364] = 12, b[365] = 0, b[366] = 0;
    return uint16_t(0);
  });
  peer.answer(kPut, [root, writing](std::span<uint8_t> b) {
    const bool first = (bytes::load16le(b.data() + RB_OFF_LIST_FLAGS) & 1) != 0;
    const int fd = writing->open(root / reinterpret_cast<const char*>(b.data() + 28),
                                 O_WRONLY | O_CREAT | (first ? O_TRUNC : 0), first);
    if (fd < 0) return uint16_t(0x2107);
    const uint32_t at = bytes::load32le(b.data() + 376);
    const uint16_t n = bytes::load16le(b.data() + 380);
    const off_t offset = at == 0xFFFFFFFF ? ::lseek(fd, 0, SEEK_END) : off_t(at);
    const bool ok = ::pwrite(fd, b.data() + 382, n, offset) == n;
    bytes::store32le(b.data() + 372, static_cast<uint32_t>(::lseek(fd, 0, SEEK_END)));
    if (at != 0xFFFFFFFF) bytes::store32le(b.data() + 376, static_cast<uint32_t>(offset + n));
    return ok ? uint16_t(0) : uint16_t(0x2110);
  });
}

dc_compress lzw() {
  dc_compress d{};
  d.kind = DC_COMP_NAMED;
  std::memcpy(d.name, DC_QLONLZW, sizeof DC_QLONLZW - 1);
  return d;
}

// A change file's mix: text that compresses and bytes that do not.
void make_file(const fs::path& path, size_t megabytes) {
  std::ofstream out(path, std::ios::binary);
  std::mt19937 rng(11);
  std::string chunk;
  for (size_t mb = 0; mb < megabytes; ++mb) {
    chunk.clear();
    if (mb % 3 == 2) {
      while (chunk.size() < (1u << 20)) chunk += static_cast<char>(rng());
    } else {
      while (chunk.size() < (1u << 20)) chunk += "object " + std::to_string(rng() % 5000) + " of the change file\n";
    }
    chunk.resize(1u << 20);
    out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  }
}

// The process's task with what its processors use.
struct Agent {
  CO_CTX ctx;
  std::vector<uint8_t> req = std::vector<uint8_t>(DACA_BUFFER_SIZE, 0);
  std::vector<uint8_t> work = std::vector<uint8_t>(DACA_BUFFER_SIZE, 0);
  std::vector<uint8_t> tokens = std::vector<uint8_t>(CM_TOKENS_SIZE, 0);

  explicit Agent(const fs::path& dir) : ctx(co_init_task("kvxcmps", DACA_TWS_SIZE, 1)) {
    check(ctx != nullptr, "co_init_task");
    DACA_TWS* w = daca(ctx);
    w->daca_req = req.data();
    w->daca_work = work.data();
    w->tokens = reinterpret_cast<CO_TOKEN_LIST*>(tokens.data());
    co_add_def_toks(ctx, w->tokens, nullptr, nullptr);
    std::snprintf(w->work_path, sizeof w->work_path, "%s", (dir / "work").c_str());
    std::snprintf(w->process.rrs_path, sizeof w->process.rrs_path, "%s", (dir / "work" / "rrstatus").c_str());
  }

  // An uncatalogued store or fetch of `local` as `server`; its seconds.
  double run(uint16_t type, const std::string& local, const std::string& server, uint16_t compress_opt,
             uint16_t storage, uint8_t comp_state) {
    DACA_TWS* w = daca(ctx);
    std::fill(req.begin(), req.end(), 0);
    uint8_t* rq = cmps_request(ctx);
    bytes::store32le(rq + CMPS_RQ_FLAGS, 0x40);
    uint8_t* names = cf_dc_names(ctx);
    std::memcpy(names + DN_DATA_FILE, server.data(), server.size());
    std::memcpy(names + DN_UNCAT_FILE, local.data(), local.size());
    bytes::store16le(names + DN_DELETE_STATUS, FS_NO_DELETE);
    uint8_t* data = rq + CMPS_RQ_DATA;
    bytes::store16le(data + FS_REPLACE_ACTION, 3);
    bytes::store16le(data + FS_COMPRESS_OPT, compress_opt);
    bytes::store16le(data + FS_STORAGE_STATE, storage);
    const dc_compress d = lzw();
    std::memcpy(data + FS_COMPRESSION, &d, sizeof d);
    std::memcpy(data + FS_CAT_ENTRY + CE_COMPRESS, &d, sizeof d);
    data[FS_CAT_ENTRY + CE_COMP_STATE] = comp_state;
    std::memcpy(data + FS_CAT_ENTRY + CE_LOCAL_NAMES, local.data(), local.size());
    RRS& r = w->rrs;
    std::memset(&r, 0, sizeof r);
    r.reqtype = type;
    r.reqflags = 0x40;
    std::memcpy(r.reqdata, data, sizeof r.reqdata);
    (type == FETCH_REQ ? cf_init_ftch_rpt : cf_init_gen_rpt)(ctx, r.reqdata, r.report);
    const auto t = bench::Clock::now();
    const uint16_t rc = type == STORE_REQ ? cf_store_rp(ctx) : cf_fetch_rp(ctx);
    const double s = bench::seconds_since(t);
    check(rc == 0 && cm_result_of(&r)->status == 0, type == STORE_REQ ? "store" : "fetch");
    return s;
  }
};

// cp of `from` to `to` and one fsync of the copy.
double cp_fsync(const fs::path& from, const fs::path& to) {
  const auto t = bench::Clock::now();
  const double copied = bench::run_reference("cp " + from.string() + " " + to.string());
  check(copied >= 0, "cp");
  const int fd = ::open(to.c_str(), O_WRONLY);
  check(fd >= 0 && ::fsync(fd) == 0, "fsync");
  ::close(fd);
  return bench::seconds_since(t);
}

void report(const char* what, double seconds, double reference, uint32_t saves) {
  std::printf("%-34s %8.2f s   cp+fsync %8.2f s   ratio %5.2f   rrstatus checkpoint saves %u\n", what, seconds,
              reference, seconds / reference, saves);
}

}  // namespace

int main(int argc, char** argv) {
  size_t mb = 256;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--mb") mb = std::stoul(argv[i + 1]);
  const fs::path dir = bench::make_installation(fs::temp_directory_path(), "cmpscf", false);
  for (const char* d : {"work", "c", "server", "ref", ".platform"}) fs::create_directories(dir / d);
  std::ofstream(dir / ".platform" / "platform.ini") << "[drives]\nC = " << (dir / "c").string() << "\n";
  Agent agent(dir);
  rb_peer::ScriptedPeer peer(agent.ctx);
  peer.record(false);
  serve_files(peer, dir / "server");

  make_file(dir / "server" / "plain.cf", mb);
  const dc_compress d = lzw();
  check(co_de_compress(agent.ctx, CO_COMPRESS, &d, (dir / "server" / "plain.cf").c_str(),
                       (dir / "server" / "packed.cf").c_str()) == 0,
        "compress");
  cpu_set_t usable;
  check(::sched_getaffinity(0, sizeof usable, &usable) == 0, "sched_getaffinity");
  std::printf("change file of %zu MB (%.0f MB compressed), %d processors\n", mb,
              static_cast<double>(fs::file_size(dir / "server" / "packed.cf")) / (1 << 20), CPU_COUNT(&usable));
  DACA_TWS* w = daca(agent.ctx);
  struct Run {
    const char* what;
    uint16_t type;
    const char* local;
    const char* server;
    uint16_t compress_opt, storage;
    uint8_t comp_state;
    const char* result;  // the file the run ends with: the reference copies it
  } runs[] = {
      {"store", STORE_REQ, "C:\\store\\plain.cf", "plain.cf", 0, 0, 0, "c/store/plain.cf"},
      {"store with decompression", STORE_REQ, "C:\\store\\unpacked.cf", "packed.cf", 1, 2, 0, "c/store/unpacked.cf"},
      {"fetch", FETCH_REQ, "C:\\store\\plain.cf", "fetched.cf", 0, 0, 0, "server/fetched.cf"},
      {"fetch with decompression", FETCH_REQ, "C:\\store\\packed.cf", "unpacked.cf", 2, 0, 1, "server/unpacked.cf"},
  };
  // Each run's best of kRounds, its reference's best, and the checkpoint
  // saves of its best run. Every round starts from what the first found:
  // the run's result removed (a store's is the fetch's source, made again
  // by the store before it).
  constexpr int kRounds = 3;
  struct Best {
    double s = 1e30, ref = 1e30;
    uint32_t checkpoints = 0;
  } best[std::size(runs)];
  for (int round = 0; round < kRounds; ++round) {
    for (size_t i = 0; i < std::size(runs); ++i) {
      const Run& run = runs[i];
      fs::remove(dir / run.result);
      if (run.comp_state == 1)
        fs::copy_file(dir / "server" / "packed.cf", dir / "c" / "store" / "packed.cf",
                      fs::copy_options::overwrite_existing);
      w->n_checkpoints = 0;
      // Neither side waits for the write-back of what came before it (the
      // made server files, the last run's copy): a flush of its own waits
      // for all the file system's ordered data.
      bench::flush_file_system(dir);
      const double s = agent.run(run.type, run.local, run.server, run.compress_opt, run.storage, run.comp_state);
      if (s < best[i].s) best[i] = {s, best[i].ref, w->n_checkpoints};
      bench::flush_file_system(dir);
      best[i].ref = std::min(best[i].ref, cp_fsync(dir / run.result, dir / "ref" / "copy"));
      fs::remove(dir / "ref" / "copy");
    }
  }
  for (size_t i = 0; i < std::size(runs); ++i) report(runs[i].what, best[i].s, best[i].ref, best[i].checkpoints);
  fs::remove_all(dir);
  return 0;
}

// A store request that carries a catalogued file of 256 MB, end to end
// between two processes: the sender encodes it and streams it with the
// get/store service over a loopback socket; the receiver stores the stream
// and decodes it (its new name catalogued). The outside reference, in the
// same run: the same file copied through a loopback socket between two
// processes (read, send; receive, write). Prints the ratio.
//
//   bench/fs_ss_bench [megabytes] [directory on the disk to measure]
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "mora/co/glob.h"
#include "mora/co/task.h"
#include "mora/db/db_rc.h"
#include "mora/db/kvxdb.h"
#include "mora/fs/fs_gs.h"
#include "mora/fs/fs_ss.h"
#include "mora/fs/fs_ufid.h"
#include "outside/kvxng/kvxng.h"

namespace {

using namespace bench;
namespace fs = std::filesystem;

// Zero is the only result let through; any other ends the process with the step's name and the
// number, so a step that must accept a second code, as db_put does below, is checked by hand.
void ok(unsigned rc, const char* what) {
  if (rc != 0) die(std::string(what) + " failed: " + std::to_string(rc));
}

// A listening loopback socket and its port.
int listen_loopback(uint16_t* port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  // The zeroed address leaves the port at 0, so the kernel picks a free one at bind; getsockname
  // then reads it back for the sender.
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  check(s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(s, 1) == 0, "listen");
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return s;
}
int connect_loopback(uint16_t port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  check(s >= 0 && ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0, "connect");
  return s;
}
// send may take fewer bytes than it is given, so the pointer and the count advance by what it
// took. A length of 0 returns at once without sending.
void send_all(int s, const uint8_t* p, size_t n) {
  while (n) {
    const ssize_t k = ::send(s, p, n, 0);
    check(k > 0, "send");
    p += k, n -= size_t(k);
  }
}

// The receiver of the reference: the bytes of the socket into a file.
void receive_to_file(int listener, const fs::path& to) {
  const int s = ::accept(listener, nullptr, nullptr);
  std::ofstream out(to, std::ios::binary);
  std::vector<char> buf(1 << 16);
  // No length goes ahead of the data: recv returning 0, once the sender has closed its end, marks
  // the end of the file.
  for (ssize_t n; (n = ::recv(s, buf.data(), buf.size(), 0)) > 0;) out.write(buf.data(), n);
  ::close(s);
}

// The receiver of the server object: the stream stored by get/store in the
// chunks it arrives in, then decoded.
void receive_object(int listener) {
  CO_CTX ctx = co_init_task("ssrecv", 0, 1);
  GSI_TWS* gs = nullptr;
  SSI_TWS* ss = nullptr;
  ok(gs_initiate_svr(ctx, &gs), "gs_initiate_svr");
  ok(ss_initiate_svr(ctx, &ss, "kvxniss"), "ss_initiate_svr");
  FS_UFID srv{}, data{};
  ok(db_ufid_get(ctx, &srv, nullptr, nullptr, "R", nullptr, nullptr, nullptr), "db_ufid_get");
  ok(db_ufid_get(ctx, &data, nullptr, nullptr, "R", nullptr, nullptr, nullptr), "db_ufid_get");
  const uint8_t ref[8] = {};
  // The write is opened before the connection is accepted, so the stream's first bytes already
  // have somewhere to go.
  ok(gs_init_write(ctx, gs, 1, &srv, &data, ref), "gs_init_write");
  const int s = ::accept(listener, nullptr, nullptr);
  // A recv fills at most this buffer, and its count is narrowed to 16 bits for gs_write, so the
  // size must stay within 65,535.
  std::vector<uint8_t> buf(GS_WRITE_BUF);
  for (ssize_t n; (n = ::recv(s, buf.data(), buf.size(), 0)) > 0;)
    ok(gs_write(ctx, gs, buf.data(), uint16_t(n), &srv, &data), "gs_write");
  ::close(s);
  // The write is ended before the decode, which takes the same two ufids as its input.
  ok(gs_term_write(ctx, gs, 1, &srv, &data), "gs_term_write");
  // The decode is handed these buffers through pointers in its structures, so they must live until
  // it returns.
  std::vector<uint8_t> snacr(SS_SNACR_MAX), user(SS_USER_DATA_MAX);
  uint8_t dist_snacr[NG_SNACR_LEN];
  SS_DECODED decoded{};
  decoded.snacr = snacr.data();
  SS_DIST_REC dist{};
  dist.snacr = dist_snacr;
  dc_compress comp{};
  uint16_t user_len = 0;
  ok(ss_decode_object(ctx, ss, &srv, &data, &decoded, &comp, &dist, &user_len, user.data(), "ws1", "ws1"),
     "ss_decode_object");
  coi_term_task(ctx, kTermNormal);
}

// The listener is opened before the fork: the child inherits it, and a sender that connects before
// the child accepts is queued. The clock runs from before the fork until the child has been
// reaped, so the receiver's setup and all its work after the last byte count too. The sender must
// close its socket, or the receiver's loop would not end and waitpid would block.
template <class F>
double two_processes(F receiver, const std::function<void(uint16_t)>& sender) {
  uint16_t port = 0;
  const int listener = listen_loopback(&port);
  const auto start = Clock::now();
  const pid_t child = ::fork();
  check(child >= 0, "fork");
  if (child == 0) {
    receiver(listener);
    // Leaves without running exit handlers or flushing stdio buffers copied from the parent; the
    // receiver's own locals were already destroyed when it returned.
    std::_Exit(0);
  }
  sender(port);
  int st = 0;
  ::waitpid(child, &st, 0);
  check(WIFEXITED(st) && WEXITSTATUS(st) == 0, "receiver");
  ::close(listener);
  return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t mb = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
  // Sizes are 32-bit: 256 gives 268,435,456 bytes, while 4096 would be 2^32 and is cut to
  // 4,294,967,295.
  const uint32_t size = uint32_t(std::min<uint64_t>(mb << 20, 0xFFFFFFFFull));
  const fs::path base = argc > 2 ? fs::path(argv[2]) : fs::current_path();
  const fs::path dir = make_installation(base, "fs_ss_bench", true);
  const fs::path file = dir / "bench.data";
  {
    std::ofstream out(file, std::ios::binary);
    std::vector<char> block(1 << 20);
    // The low byte of i * 7 repeats every 256 bytes; the shifted term adds one more every 2,048,
    // so byte 0 is 0 and byte 2,048 is 1.
    for (size_t i = 0; i < block.size(); ++i) block[i] = char(i * 7 + (i >> 11));
    for (uint32_t left = size; left;) {
      const uint32_t n = std::min<uint32_t>(left, uint32_t(block.size()));
      out.write(block.data(), n);
      left -= n;
    }
  }

  // The reference: the file through a loopback socket into another process.
  const double copy_s = two_processes([&](int l) { receive_to_file(l, dir / "copy.data"); }, [&](uint16_t port) {
    const int s = connect_loopback(port);
    std::ifstream in(file, std::ios::binary);
    std::vector<char> buf(1 << 16);
    // A short last read sets the stream's fail state but still leaves bytes in the buffer; gcount
    // lets them be sent, and the next read yields 0 and ends the loop.
    while (in.read(buf.data(), std::streamsize(buf.size())) || in.gcount() > 0)
      send_all(s, reinterpret_cast<uint8_t*>(buf.data()), size_t(in.gcount()));
    ::close(s);
  });
  check(fs::file_size(dir / "copy.data") == size, "reference copy");
  fs::remove(dir / "copy.data");

  // The server object: the sender's task is started in its own process too,
  // since a process maps its installation once.
  const double object_s = two_processes(receive_object, [&](uint16_t port) {
    const pid_t sender = ::fork();
    check(sender >= 0, "fork");
    // The original process only waits here, then returns to two_processes, which still has the
    // receiver to reap.
    if (sender != 0) {
      int st = 0;
      ::waitpid(sender, &st, 0);
      check(WIFEXITED(st) && WEXITSTATUS(st) == 0, "sender");
      return;
    }
    CO_CTX ctx = co_init_task("sssend", 0, 1);
    cat_entry e{};
    ok(co_dot_to_glob(ctx, &e.glob, "BENCH.FILE"), "co_dot_to_glob");
    e.obj_type = 0x10300000;
    e.subtree = DC_GLOB_NONE;
    void* key = &e.glob;
    const uint16_t put = db_put(ctx, DB_CAT, 1, &key, &e, sizeof e);
    // A replaced entry is as good as a new one.
    check(put == 0 || put == DBE_REPLACED, "db_put");
    FS_OBJ_PARM parm{};
    parm.fetch_kind = parm.store_kind = FS_NAME_RESOLVE;
    parm.delete_kind = FS_NAME_NONE;
    parm.fetch_name = e.glob;
    ok(co_dot_to_glob(ctx, &parm.store_name, "BENCH.COPY"), "co_dot_to_glob");
    co_init_glob(ctx, &parm.report_name);
    ok(db_ufid_get(ctx, &parm.data_ufid, nullptr, nullptr, "S", nullptr, nullptr, nullptr), "db_ufid_get");
    std::snprintf(parm.data_file, sizeof parm.data_file, "%s", file.c_str());
    // Measured after snprintf, so the length matches the text actually stored, without its
    // terminating null.
    parm.data_file_len = uint16_t(std::strlen(parm.data_file));
    SSI_TWS* ss = nullptr;
    GSI_TWS* gs = nullptr;
    ok(ss_initiate_svr(ctx, &ss, "kvxnoss"), "ss_initiate_svr");
    ok(gs_initiate_svr(ctx, &gs), "gs_initiate_svr");
    FS_UFID obj{};
    ok(db_ufid_get(ctx, &obj, nullptr, nullptr, "S", nullptr, nullptr, nullptr), "db_ufid_get");
    uint8_t src[3] = {0x00, 0x10, 0x00}, tgt[3] = {0x31, 0x20, 0x00}, snacr[16];
    SS_DIST_REC dist{};
    dist.snacr = snacr;
    ok(ss_encode_object(ctx, ss, src, tgt, &parm, &dist, &obj, nullptr, 0, nullptr, "ws1", "ws1", 0),
       "ss_encode_object");
    // Connecting comes after the encode, so the receiver sits in accept meanwhile and that time is
    // part of the result.
    const int s = connect_loopback(port);
    // Stream positions count from 1, so this reads the whole object.
    ok(gs_init_read(ctx, gs, &obj, 1), "gs_init_read");
    std::vector<uint8_t> buf(GS_WRITE_BUF);
    uint16_t rc = 0;
    while (rc == 0) {
      uint16_t got = 0;
      rc = gs_read(ctx, gs, buf.data(), uint16_t(buf.size()), &got);
      // The bytes go out before rc is looked at, so any delivered together with the end-of-stream
      // code are not lost.
      send_all(s, buf.data(), got);
    }
    check(rc == GS_RC_EOF, "gs_read");
    gs_term_read(ctx, gs);
    ::close(s);
    coi_term_task(ctx, kTermNormal);
    // Ends the forked sender here, so it never returns into two_processes or main.
    std::_Exit(0);
  });

  std::printf("store request carrying %u bytes; reference: the file through a loopback socket between two "
              "processes\n",
              size);
  std::printf("%-40s %10s %8s\n", "", "seconds", "ratio");
  // Our time over the reference's: 1.5 s against 0.5 s prints 3.00, so lower is better.
  std::printf("%-40s %10.3f %8.2f\n", "encode, stream, store and decode", object_s, object_s / copy_s);
  std::printf("%-40s %10.3f\n", "copy through a loopback socket", copy_s);
  fs::remove_all(dir);
  return 0;
}

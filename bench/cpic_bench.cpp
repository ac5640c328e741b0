// Conversations over platform/cpic against plain loopback TCP: 1 MB sent
// and received in 32767-byte buffers, once through the CPI-C verbs (an
// allocation, Send_Data, Receive, Deallocate; the partner's side played by
// a thread of this program that answers the allocation as the attach
// program does and takes the conversation with Accept_Conversation), once
// as the same writes and reads on a connected loopback TCP socket. Prints
// both rates and the ratio (plain over CPI-C).
//
//   bench/cpic_bench [--full] [rounds] [directory of the installation]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_util.h"
#include "platform/cpic/attach.h"
#include "platform/cpic/cpic.h"
#include "platform/cpic/cpic_wire.h"

namespace {

using namespace bench;
constexpr size_t kBytes = 1 << 20;

int loopback_listener(uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof at;
  check(::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 && ::listen(fd, 4) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len) == 0,
        "loopback listener");
  port = ntohs(at.sin_port);
  return fd;
}

// The partner: answers one allocation, accepts it and receives to the end.
size_t partner(int listener) {
  const int fd = ::accept4(listener, nullptr, nullptr, 0);
  check(plat::cpic::write_code_frame(fd, plat::cpic::kFrameAllocReply, CM_OK) == 0, "allocation answer");
  ::setenv(plat::cpic::kAttachVariable, std::to_string(fd).c_str(), 1);
  unsigned char id[8];
  CM_INT32 rc = 0;
  cmaccp(id, &rc);
  check(rc == CM_OK, "accept");
  std::vector<unsigned char> buf(kCpicMaxBuffer);
  size_t got = 0;
  for (;;) {
    CM_INT32 data = 0, len = 0, status = 0, rts = 0;
    const CM_INT32 max = kCpicMaxBuffer;
    cmrcv(id, buf.data(), &max, &data, &len, &status, &rts, &rc);
    got += static_cast<size_t>(len);
    if (rc != CM_OK) break;
  }
  check(rc == CM_DEALLOCATED_NORMAL, "normal end");
  return got;
}

double cpic_seconds(int listener) {
  size_t got = 0;
  std::thread other([&] { got = partner(listener); });
  const auto start = Clock::now();
  unsigned char id[8];
  CM_INT32 rc = 0;
  cminit(id, reinterpret_cast<const unsigned char*>("PARTNER"), &rc);
  check(rc == CM_OK, "initialize");
  cmallc(id, &rc);
  check(rc == CM_OK, "allocate");
  std::vector<unsigned char> buf(kCpicMaxBuffer, 0x5A);
  for (size_t sent = 0; sent < kBytes;) {
    const CM_INT32 n = static_cast<CM_INT32>(std::min<size_t>(kCpicMaxBuffer, kBytes - sent));
    CM_INT32 rts = 0;
    cmsend(id, buf.data(), &n, &rts, &rc);
    check(rc == CM_OK, "send");
    sent += static_cast<size_t>(n);
  }
  cmdeal(id, &rc);
  other.join();
  check(rc == CM_OK && got == kBytes, "all bytes across");
  return seconds_since(start);
}

double plain_seconds(int listener, uint16_t port) {
  size_t got = 0;
  std::thread other([&] {
    const int fd = ::accept4(listener, nullptr, nullptr, 0);
    std::vector<char> buf(kCpicMaxBuffer);
    for (ssize_t n; (n = ::recv(fd, buf.data(), buf.size(), 0)) > 0;) got += static_cast<size_t>(n);
    ::close(fd);
  });
  const auto start = Clock::now();
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  check(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0, "connect");
  std::vector<char> buf(kCpicMaxBuffer, 0x5A);
  for (size_t sent = 0; sent < kBytes;) {
    const size_t n = std::min<size_t>(kCpicMaxBuffer, kBytes - sent);
    check(::send(fd, buf.data(), n, 0) == static_cast<ssize_t>(n), "plain send");
    sent += n;
  }
  ::close(fd);
  other.join();
  check(got == kBytes, "all plain bytes across");
  return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  const Args args = parse_args(argc, argv);
  const int rounds = static_cast<int>(args.number(0, args.full ? 200 : 50));
  const auto dir = make_installation(args.path(1, memory_base(0, argv, 1)), "cpic_bench", false);
  uint16_t port = 0;
  const int listener = loopback_listener(port);
  std::filesystem::create_directories(dir / ".platform");
  std::ofstream(dir / ".platform" / "platform.ini")
      << "[cpic]\nlu = NETA.LUA\n[cpic.lu]\nNETA.LUA = 127.0.0.1:" << port << "\n[cpic.side]\nPARTNER = NETA.LUA MODEX SNAD008\n";
  double cpic = 0, plain = 0;
  for (int i = 0; i < rounds; ++i) {
    cpic += cpic_seconds(listener);
    plain += plain_seconds(listener, port);
  }
  const double mb = static_cast<double>(rounds);
  std::printf("cpic_bench: 1 MB in 32767-byte buffers, %d rounds\n", rounds);
  std::printf("  platform/cpic conversation: %.1f MB/s\n", mb / cpic);
  std::printf("  plain loopback TCP socket:  %.1f MB/s\n", mb / plain);
  std::printf("  ratio (plain / cpic): %.2fx\n", cpic / plain);
  ::close(listener);
  std::filesystem::remove_all(dir);
  return 0;
}

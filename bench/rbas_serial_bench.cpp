// The serial line's packet protocol against the line itself: 1 MB (or the
// byte count given as the first argument) sent with af_send_data and taken
// with af_receive_data over one pseudo-terminal pair, beside the same bytes
// copied raw over the same pair, and beside the floor that any protocol
// that waits for each packet's acknowledgement has on that pair: the same
// frames written one at a time, each answered by a 9-byte frame that the
// writer waits for on the line. Printed apart: the modem dialogue's fixed
// waits, which no transfer pays but every call does (none of them is run
// here).
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <thread>

#include "bench/bench_util.h"
#include "mora/co/task.h"
#include "mora/rbas/rbas_async.h"

namespace {

constexpr unsigned long kDefaultBytes = 1 << 20;

struct Pair {
  int master = -1;
  std::string device;
};

Pair make_pair() {
  Pair p;
  p.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  bench::check(p.master >= 0 && ::grantpt(p.master) == 0 && ::unlockpt(p.master) == 0, "pseudo-terminal");
  p.device = ::ptsname(p.master);
  ::fcntl(p.master, F_SETFL, ::fcntl(p.master, F_GETFL) | O_NONBLOCK);
  return p;
}

// Waits up to a second for `fd` to have bytes to read.
void wait_readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  ::poll(&p, 1, 1000);
}

// The raw copy: the bytes written at the port, read at the other end. The
// reader waits on the line between reads, as the protocol's reader does: a
// reader that spins takes the processor from the writer when both share
// one.
double raw_copy(CO_CTX ctx, ASYNC_DATA* port, int master, const std::vector<uint8_t>& data) {
  const auto start = bench::Clock::now();
  std::thread reader([&] {
    std::vector<uint8_t> got(64 * 1024);
    for (size_t n = 0; n < data.size();) {
      wait_readable(master);
      const ssize_t r = ::read(master, got.data(), got.size());
      if (r > 0) n += static_cast<size_t>(r);
    }
  });
  for (size_t at = 0; at < data.size();) {
    int32_t written = 0;
    ail_write(ctx, port->port, data.data() + at, static_cast<uint32_t>(data.size() - at), &written);
    bench::check(written >= 0, "raw write");
    at += static_cast<size_t>(written);
  }
  reader.join();
  return bench::seconds_since(start);
}

// Reads exactly `n` bytes from `fd`, waiting on it between reads.
void read_exactly(int fd, uint8_t* into, size_t n) {
  for (size_t got = 0; got < n;) {
    wait_readable(fd);
    const ssize_t r = ::read(fd, into + got, n - got);
    if (r > 0) got += static_cast<size_t>(r);
  }
}

// The stop-and-wait floor: `packets` frames of `frame` bytes each written
// at the port and read whole at the far end, which answers each with an
// acknowledgement's 9 bytes that the port waits for before the next frame.
double stop_and_wait(CO_CTX ctx, ASYNC_DATA* port, int master, size_t packets, size_t frame) {
  constexpr size_t kAck = 9;
  std::vector<uint8_t> out(frame, 'D'), ack(kAck, 'Y');
  const auto start = bench::Clock::now();
  std::thread far([&] {
    std::vector<uint8_t> in(frame);
    for (size_t i = 0; i < packets; ++i) {
      read_exactly(master, in.data(), frame);
      bench::check(::write(master, ack.data(), kAck) == static_cast<ssize_t>(kAck), "acknowledgement");
    }
  });
  std::vector<uint8_t> got(kAck);
  for (size_t i = 0; i < packets; ++i) {
    for (size_t at = 0; at < frame;) {
      int32_t written = 0;
      ail_write(ctx, port->port, out.data() + at, static_cast<uint32_t>(frame - at), &written);
      bench::check(written >= 0, "frame write");
      at += static_cast<size_t>(written);
    }
    read_exactly(port->port->fd, got.data(), kAck);
  }
  far.join();
  return bench::seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  const bench::Args args = bench::parse_args(argc, argv);
  const unsigned long bytes = args.number(0, kDefaultBytes);
  const auto dir = bench::make_installation(bench::memory_base(argc, argv, 99), "rbas_serial_bench", false);
  const Pair pair = make_pair();
  std::filesystem::create_directories(dir / ".platform");
  std::ofstream(dir / ".platform" / "platform.ini") << "[serial]\nP = " << pair.device << "\n";
  CO_CTX ctx = co_init_task("serialbench", 0, 1);
  bench::check(ctx != nullptr, "task start");

  std::vector<uint8_t> data(bytes);
  std::mt19937 rng(90);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  auto* port = new ASYNC_DATA{};
  bench::check(ail_open(ctx, "P", port) == 0, "port open");
  // The far end of the line: the pair's master as a port of its own.
  AIL_HANDLE far_handle{pair.master};
  auto* far = new ASYNC_DATA{};
  far->port = &far_handle;

  const double raw_s = raw_copy(ctx, port, pair.master, data);

  std::vector<uint8_t> got(bytes);
  uint16_t received = 0xFFFF;
  const auto start = bench::Clock::now();
  std::thread receiver([&] {
    CO_CTX peer = co_init_task("serialpeer", 0, 0);
    received = af_receive_data(peer, far, got.data(), static_cast<uint32_t>(bytes), 30);
    coi_term_task(peer, kTermNormal);
  });
  const uint16_t sent = af_send_data(ctx, port, data.data(), static_cast<uint32_t>(bytes));
  receiver.join();
  const double packet_s = bench::seconds_since(start);
  bench::check(sent == 0 && received == 0 && got == data, "transfer");

  // Packets: the quoted size over 1015 bytes a packet.
  size_t quoted = 0;
  for (uint8_t b : data) quoted += (b >= 1 && b <= 31) || b == '#' ? 2 : 1;
  const size_t packets = (quoted + ASY_DATA_MAX - 1) / ASY_DATA_MAX;
  const double floor_s = stop_and_wait(ctx, port, pair.master, packets, ASY_MSG_LEN);
  std::printf("serial line, %lu bytes over one pseudo-terminal pair\n", bytes);
  std::printf("  packets (af_send_data/af_receive_data): %8.4f s  %9.1f KB/s  (%zu packets)\n", packet_s,
              bytes / 1024.0 / packet_s, packets);
  std::printf("  raw copy of the same bytes:             %8.4f s  %9.1f KB/s\n", raw_s, bytes / 1024.0 / raw_s);
  std::printf("  floor, each %u-byte frame awaiting its 9-byte answer: %8.4f s  %9.1f KB/s\n", ASY_MSG_LEN,
              floor_s, bytes / 1024.0 / floor_s);
  std::printf("  ratio packets / raw: %.1fx; packets / floor: %.2fx; floor / raw: %.1fx\n", packet_s / raw_s,
              packet_s / floor_s, floor_s / raw_s);
  std::printf("  modem dialogue's fixed waits (not run here): open 4000 ms (escape guards) + 1000 ms after a "
              "dialled CONNECT, close 4000 ms; replies up to 3000 ms each, a dial up to 30000 ms, a listening "
              "port polled every 500 ms\n");
  ail_close(ctx, port->port);
  coi_term_task(ctx, kTermNormal);
  std::filesystem::remove_all(dir);
  return 0;
}

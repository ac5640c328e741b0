// Fault points for the crash tests (see fault.h).
//
// Unarmed, every entry is the plain system call. Armed, the points that the
// plan selects are counted; the chosen one fails, or ends the process with
// SIGKILL. In power-cut mode positional writes are held in memory per
// descriptor until that descriptor is flushed, so that the kill loses what a
// power cut would.
#include "platform/fault.h"

#include <signal.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <vector>

namespace plat {
namespace {

struct HeldWrite {
  int64_t off;
  std::vector<uint8_t> bytes;
};

FaultPlan g_plan;
long g_passed = 0;
std::map<int, std::vector<HeldWrite>> g_held;  // fd -> writes since its last flush

void apply(int fd, const HeldWrite& w) {
  size_t done = 0;
  while (done < w.bytes.size()) {
    ssize_t n = ::pwrite(fd, w.bytes.data() + done, w.bytes.size() - done, w.off + static_cast<int64_t>(done));
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void apply_held(int fd) {
  auto it = g_held.find(fd);
  if (it == g_held.end()) return;
  for (const HeldWrite& w : it->second) apply(fd, w);
  g_held.erase(it);
}

// The held writes of fd that lie inside [off, off + n) reach the file, in
// the order they were made; the others stay held.
void apply_held_within(int fd, int64_t off, long n) {
  auto it = g_held.find(fd);
  if (it == g_held.end()) return;
  auto inside = [&](const HeldWrite& w) {
    return w.off >= off && w.off + static_cast<int64_t>(w.bytes.size()) <= off + n;
  };
  for (const HeldWrite& w : it->second)
    if (inside(w)) apply(fd, w);
  std::erase_if(it->second, inside);
  if (it->second.empty()) g_held.erase(it);
}

// Whether a failed synchronous write failed before its bytes went in: the
// errors a write into the page cache gives. Any other comes from the flush.
bool write_refused(int err) {
  return err == ENOSPC || err == EDQUOT || err == EFBIG || err == EINVAL || err == EBADF || err == EFAULT;
}

long plain_pwrite_durable(int fd, const void* buf, long n, int64_t off) {
  iovec iov{const_cast<void*>(buf), static_cast<size_t>(n)};
  const long done = ::pwritev2(fd, &iov, 1, off, RWF_DSYNC);
  if (done >= 0 || write_refused(errno)) return done;
  if (errno != EOPNOTSUPP && errno != ENOSYS) return -2;
  // A kernel or file system without synchronous positional writes: the
  // write, then a flush of the whole file.
  const long plain = ::pwrite(fd, buf, static_cast<size_t>(n), off);
  if (plain != n) return plain;
  return ::fdatasync(fd) == 0 ? n : -2;
}

[[noreturn]] void die() {
  if (g_plan.mode == FaultMode::powercut) {
    std::mt19937 rng(g_plan.seed);
    for (auto& [fd, writes] : g_held)
      for (const HeldWrite& w : writes)
        if (rng() & 1) apply(fd, w);
  }
  for (;;) {
    ::kill(::getpid(), SIGKILL);
    ::pause();
  }
}

bool holding() { return g_plan.mode == FaultMode::powercut; }

// A counted pass of a point the plan selects: it strikes when it is the
// plan's point.
int strike() {
  if (++g_passed != g_plan.at) return 0;
  if (g_plan.mode != FaultMode::fail) die();
  return g_plan.err;
}

}  // namespace

void fault_arm(const FaultPlan& plan) {
  g_held.clear();
  g_plan = plan;
  g_passed = 0;
}

void fault_disarm() {
  while (!g_held.empty()) apply_held(g_held.begin()->first);
  g_plan = FaultPlan{};
}

long fault_points() { return g_passed; }

int fault_point(unsigned layer, unsigned op) {
  if (g_plan.mode == FaultMode::off || g_plan.point || !(g_plan.layers & layer) || !(g_plan.ops & op)) return 0;
  return strike();
}

int fault_named(const char* name, long key) {
  if (g_plan.mode == FaultMode::fail && g_plan.also && std::strcmp(g_plan.also, name) == 0) return g_plan.err;
  if (g_plan.mode == FaultMode::off || !g_plan.point || std::strcmp(g_plan.point, name) != 0) return 0;
  if (g_plan.key != -1 && g_plan.key != key) return 0;
  return strike();
}

long fault_pwrite(unsigned layer, int fd, const void* buf, long n, int64_t off) {
  if (int err = fault_point(layer, kFaultWrite)) {
    errno = err;
    return -1;
  }
  if (!holding()) return ::pwrite(fd, buf, static_cast<size_t>(n), off);
  const auto* p = static_cast<const uint8_t*>(buf);
  g_held[fd].push_back({off, std::vector<uint8_t>(p, p + n)});
  return n;
}

long fault_pread(int fd, void* buf, long n, int64_t off) {
  long got = ::pread(fd, buf, static_cast<size_t>(n), off);
  auto it = g_held.find(fd);
  if (got < 0 || it == g_held.end()) return got;
  auto* p = static_cast<uint8_t*>(buf);
  for (const HeldWrite& w : it->second) {
    int64_t lo = std::max(off, w.off);
    int64_t hi = std::min(off + n, w.off + static_cast<int64_t>(w.bytes.size()));
    if (lo >= hi) continue;
    std::memcpy(p + (lo - off), w.bytes.data() + (lo - w.off), static_cast<size_t>(hi - lo));
    got = std::max(got, static_cast<long>(hi - off));
  }
  return got;
}

int fault_flush(unsigned layer, int fd) {
  if (int err = fault_point(layer, kFaultFlush)) {
    errno = err;
    return -1;
  }
  apply_held(fd);
  return ::fdatasync(fd);
}

long fault_pwrite_durable(unsigned layer, int fd, const void* buf, long n, int64_t off) {
  if (g_plan.mode == FaultMode::off) return plain_pwrite_durable(fd, buf, n, off);
  const long done = fault_pwrite(layer, fd, buf, n, off);
  if (done != n) return done;
  if (int err = fault_point(layer, kFaultFlush)) {
    errno = err;
    return -2;
  }
  apply_held_within(fd, off, n);
  return ::fdatasync(fd) == 0 ? n : -2;
}

void fault_forget(int fd) { apply_held(fd); }

}  // namespace plat

// Fault injection for the crash tests (see rf_fault.h).
//
// Every write and flush of a record file or its journal comes here. Unarmed,
// the shim is pwrite / pread / fdatasync. Armed, it counts write points and,
// at the chosen one, ends the process with SIGKILL; in power-cut mode it
// also holds each write in memory until its file is flushed, so that the
// kill loses what a power cut would.
#include "mora/rf/rf_fault.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <vector>

namespace {

struct HeldWrite {
  int64_t off;
  std::vector<uint8_t> bytes;
};

FaultMode g_mode = FaultMode::off;
long g_point = 0;
long g_passed = 0;
uint32_t g_seed = 1;
std::map<int, std::vector<HeldWrite>> g_held;  // fd -> writes since its last flush

void apply(int fd, const HeldWrite& w) {
  long done = 0;
  while (done < static_cast<long>(w.bytes.size())) {
    long n = ::pwrite(fd, w.bytes.data() + done, w.bytes.size() - done, w.off + done);
    if (n <= 0) return;
    done += n;
  }
}

// A write point is reached: die here when it is the chosen one.
void pass_point() {
  if (g_mode == FaultMode::off) return;
  if (++g_passed < g_point) return;
  if (g_mode == FaultMode::powercut) {
    std::mt19937 rng(g_seed);
    for (auto& [fd, writes] : g_held)
      for (auto& w : writes)
        if (rng() & 1) apply(fd, w);
  }
  ::kill(::getpid(), SIGKILL);
  ::pause();
}

}  // namespace

void rf_fault_arm(FaultMode mode, long point, uint32_t seed) {
  g_mode = mode;
  g_point = point;
  g_passed = 0;
  g_seed = seed;
  g_held.clear();
}

void rf_fault_disarm() {
  for (auto& [fd, writes] : g_held)
    for (auto& w : writes) apply(fd, w);
  g_held.clear();
  g_mode = FaultMode::off;
}

long rf_fault_points() { return g_passed; }

long rf_fault_pwrite(int fd, const void* buf, long n, int64_t off) {
  pass_point();
  if (g_mode != FaultMode::powercut) return ::pwrite(fd, buf, n, off);
  const auto* p = static_cast<const uint8_t*>(buf);
  g_held[fd].push_back({off, std::vector<uint8_t>(p, p + n)});
  return n;
}

long rf_fault_pread(int fd, void* buf, long n, int64_t off) {
  long got = ::pread(fd, buf, n, off);
  auto it = g_held.find(fd);
  if (got < 0 || it == g_held.end()) return got;
  // Held writes are what this process sees, as the page cache would show it.
  auto* p = static_cast<uint8_t*>(buf);
  for (const auto& w : it->second) {
    int64_t lo = std::max(off, w.off);
    int64_t hi = std::min(off + n, w.off + static_cast<int64_t>(w.bytes.size()));
    if (lo >= hi) continue;
    std::memcpy(p + (lo - off), w.bytes.data() + (lo - w.off), hi - lo);
    got = std::max(got, static_cast<long>(hi - off));
  }
  return got;
}

int rf_fault_flush(int fd) {
  pass_point();
  auto it = g_held.find(fd);
  if (it != g_held.end()) {
    for (auto& w : it->second) apply(fd, w);
    g_held.erase(it);
  }
  return ::fdatasync(fd);
}

void rf_fault_forget(int fd) {
  auto it = g_held.find(fd);
  if (it == g_held.end()) return;
  for (auto& w : it->second) apply(fd, w);
  g_held.erase(it);
}

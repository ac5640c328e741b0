// Fault injection for the crash tests: every write and flush of a record
// file or its journal passes through these calls, the engine's points of the
// platform's fault layer (platform/fault.h, which describes the kill and
// power-cut modes). Arming here counts the engine's writes and flushes only.
// Write points are counted from 1 over writes and flushes alike.
#pragma once
#include <cstdint>

#include "platform/fault.h"

using FaultMode = plat::FaultMode;

inline void rf_fault_arm(FaultMode mode, long point, uint32_t seed = 1) {
  plat::fault_arm({.mode = mode, .at = point, .layers = plat::kFaultEngine, .seed = seed});
}
inline void rf_fault_disarm() { plat::fault_disarm(); }
// Write points passed since the last arm (to size a kill loop).
inline long rf_fault_points() { return plat::fault_points(); }

// The I/O shim: positional write and flush of descriptor fd; read overlays
// held writes. Return as pwrite / pread (bytes or -1) and fdatasync (0, -1).
inline long rf_fault_pwrite(int fd, const void* buf, long n, int64_t off) {
  return plat::fault_pwrite(plat::kFaultEngine, fd, buf, n, off);
}
inline long rf_fault_pread(int fd, void* buf, long n, int64_t off) { return plat::fault_pread(fd, buf, n, off); }
inline int rf_fault_flush(int fd) { return plat::fault_flush(plat::kFaultEngine, fd); }
// A write that is on disk when it returns, without the file's other changes
// (a write point and a flush point): as plat::fault_pwrite_durable.
inline long rf_fault_pwrite_durable(int fd, const void* buf, long n, int64_t off) {
  return plat::fault_pwrite_durable(plat::kFaultEngine, fd, buf, n, off);
}
// A descriptor is about to be closed: its held writes reach the file.
inline void rf_fault_forget(int fd) { plat::fault_forget(fd); }

// Fault injection for the crash tests: every write and flush of a record
// file or its journal passes through rf_fault_io().
//
// Modes
//   kill:      the process sends itself SIGKILL when write point n is reached
//              (before that write happens).
//   powercut:  writes are held in memory until the next flush of their file;
//              at write point n a seeded half of the held writes reach the
//              file and the process sends itself SIGKILL, as a power cut that
//              loses whatever the disk had not been told to keep.
// Write points are counted from 1 over writes and flushes alike.
#pragma once
#include <cstdint>

enum class FaultMode { off, kill, powercut };

void rf_fault_arm(FaultMode mode, long point, uint32_t seed = 1);
void rf_fault_disarm();
// Write points passed since the last arm (to size a kill loop).
long rf_fault_points();

// The I/O shim: positional write and flush of descriptor fd; read overlays
// held writes. Return as pwrite / pread (bytes or -1) and fdatasync (0, -1).
long rf_fault_pwrite(int fd, const void* buf, long n, int64_t off);
long rf_fault_pread(int fd, void* buf, long n, int64_t off);
int rf_fault_flush(int fd);
// A descriptor is about to be closed: its held writes reach the file (the
// engine flushes before it closes; the power cut happens at a write point).
void rf_fault_forget(int fd);

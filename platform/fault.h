// Fault points for the crash tests: every write, flush, rename, directory
// creation and directory flush of the record file engine, the queues, the
// base library's file calls and the durable replace passes one, counted from
// 1 since the last arm. Unarmed, a point costs one load and the I/O is the
// plain system call.
//
// A test arms one plan for the process:
//   fail:      the chosen point fails with the plan's errno instead of
//              happening (the points after it go on as usual);
//   kill:      the process sends itself SIGKILL at the chosen point, before
//              its I/O happens;
//   powercut:  as kill, but positional writes are held in memory until their
//              file is flushed, and at the kill a seeded half of the held
//              writes reach the file: a power cut that loses what the disk
//              had not been told to keep. Writes that are not positional
//              (the base library's sequential ones) reach the file at once.
// The plan chooses which layers and which kinds of I/O count, so that a test
// of one layer is not moved by the I/O of another (a log line written while
// a queue record is put, say).
//
// A named point is one call site that a plan picks by its name and a key
// (the database's attach of one record type, say): a plan that names a
// point counts only that point's passes with that key, and none of the I/O
// points, so that a test fails that call alone however much I/O comes
// before it. A fail plan may name a second point (`also`) that fails at
// every pass, uncounted, for a road that only two failures together reach.
//
// State is per process and not locked: the tests arm and disarm around the
// calls they crash, in one thread.
#pragma once
#include <cerrno>
#include <cstdint>

namespace plat {

enum class FaultMode : uint8_t { off, fail, kill, powercut };

// Whose I/O a point is.
enum FaultLayer : unsigned {
  kFaultEngine = 1,  // record files and their journals
  kFaultQueues = 2,  // secure queue files and the transfer journal
  kFaultFiles = 4,   // the base library's file and directory calls, the durable replace
  kFaultAllLayers = 7,
};

// What a point does.
enum FaultOp : unsigned {
  kFaultWrite = 1,
  kFaultFlush = 2,
  kFaultRename = 4,
  kFaultMkdir = 8,
  kFaultDirFlush = 16,
  kFaultAllOps = 31,
};

struct FaultPlan {
  FaultMode mode = FaultMode::off;
  long at = 1;                      // the point that strikes, from 1, among those counted
  unsigned layers = kFaultAllLayers;
  unsigned ops = kFaultAllOps;
  int err = EIO;                    // fail: the errno of the failed step
  uint32_t seed = 1;                // powercut: which held writes reach the file
  const char* point = nullptr;      // a named point: only its passes count
  long key = -1;                    // ... and only those with this key (-1: any)
  const char* also = nullptr;       // fail: a second named point, failed at each of its passes
                                    // (a call that meets two failures at once)
};

void fault_arm(const FaultPlan& plan);
// Held writes reach their files; points go back to plain I/O.
void fault_disarm();
// Points counted since the last arm (to size a kill loop).
long fault_points();

// A point without data (a rename, a directory flush, a sequential write):
// 0 to go on, or the errno to fail the step with.
int fault_point(unsigned layer, unsigned op);

// A named point: 0 to go on, or the errno to fail the call with.
int fault_named(const char* name, long key);

// Runs `call`, a system call that answers -1 with errno when it fails, at a
// point: an injected failure answers as the call itself would.
template <class Call>
auto fault_call(unsigned layer, unsigned op, Call call) -> decltype(call()) {
  if (int err = fault_point(layer, op)) {
    errno = err;
    return -1;
  }
  return call();
}

// The positional I/O of a file. Return as pwrite / pread (bytes or -1 with
// errno) and fdatasync (0 or -1 with errno); a read sees the held writes,
// as the page cache would show them.
long fault_pwrite(unsigned layer, int fd, const void* buf, long n, int64_t off);
long fault_pread(int fd, void* buf, long n, int64_t off);
int fault_flush(unsigned layer, int fd);
// A positional write that is on disk when it returns: its own bytes, and
// the length the file needs to show them, but none of the file's other
// changes that a flush of the whole file would carry as well (a page that
// other processes share through a mapping of the file, say). Two points, a
// write and then a flush, as the pair it stands for. As pwrite, and -2 with
// errno when the write went in but what it wrote may not be on disk.
long fault_pwrite_durable(unsigned layer, int fd, const void* buf, long n, int64_t off);
// A descriptor is about to be closed: its held writes reach the file (the
// callers flush before they close; the power cut strikes at a point).
void fault_forget(int fd);

}  // namespace plat

// Named objects as files of the run directory (internal to the platform
// layer): the common part of shared memory, mutexes, events and semaphores.
//
// An object is the file "<kind>.<encoded name>" in the run directory, mapped
// MAP_SHARED. A process that has the object open holds an open-file-
// description read lock on byte 0 of that file; the kernel drops it when the
// process dies, so "nobody holds a lock" means "the object is gone" even
// after a crash, as a named kernel object is gone with its last handle.
// Opening and closing run under the namespace lock (ns.lock, an OFD write
// lock on byte 0, plus an in-process mutex since threads share descriptors):
// 1. open: the file is there and someone else holds it -> map it as is;
//    otherwise (missing, or left by dead holders) -> unlink it, create a new
//    file of zero bytes, run the creator's init on it: created = true.
// 2. close: nobody else holds it -> unlink it; then unmap and close.
// Since both run under the namespace lock, exactly one of several racing
// openers creates, and an opener never maps a file that a closer unlinks.
//
// fork(): a child shares its parent's open file descriptions, and so would
// share the liveness locks; a fork handler gives each open object of the
// child its own description and lock (the parent's fork() returns once the
// child has them), so objects stay usable in the child.
#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace plat::detail {

struct ObjectFile {
  std::string path;
  int fd = -1;
  void* data = nullptr;
  std::size_t size = 0;
  ObjectFile* prev = nullptr;  // the process's list of open objects (for fork)
  ObjectFile* next = nullptr;
};

// Initialises a newly created object's zeroed memory; returns 0 or errno.
using ObjectInit = std::function<int(void* data)>;

// Opens the object `kind`.`name` (kind: a short tag such as "shm"). With an
// init function it is created when no process holds it, `size` zero bytes,
// and init runs on it; without one a missing object gives ENOENT. An
// existing object is mapped whole; `size` bytes must fit in it (EINVAL).
// Returns 0 or errno (ENXIO: no installation; ENAMETOOLONG, EINVAL: name).
// On success `obj` must stay at its address until object_close.
int object_open(ObjectFile& obj, std::string_view kind, std::string_view name, std::size_t size,
                const ObjectInit& init, bool& created);

// Closes what object_open opened; the object goes with its last holder.
void object_close(ObjectFile& obj);

// Forgets the namespace of the current installation (install_reset).
void namespace_reset();

// Runs `fn` under the namespace lock of the current installation; returns
// its result, or errno when the lock cannot be had.
int with_namespace_lock(const std::function<int()>& fn);

}  // namespace plat::detail

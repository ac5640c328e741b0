// Results of the platform layer's waits and opens.
//
// The layer stands in for the operating-system services that the system's
// code was written against (named mappings, mutexes, events, semaphores,
// share modes, processes, modules). Its calls return a plain status; the
// callers above map it to their own 16-bit return codes.
#pragma once

namespace plat {

enum class Wait {
  ok,         // the object was signalled / the mutex is now owned
  abandoned,  // mutex only: owned now, but its previous owner died holding it
  timeout,    // the time limit passed first
  stopped,    // the stop word that the caller passed became non-zero
  failed,     // the object is unusable (errno says why)
};

// Infinite time limit for the waits.
inline constexpr int kInfinite = -1;

}  // namespace plat

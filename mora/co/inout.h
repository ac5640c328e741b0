// Entry, return-value and exit trace of an operation whose result is not a
// plain 16-bit code (a count, a position, a pointer): co_trc_scope with a
// typed ret(). Private to the modules of this folder.
#pragma once
#include <cstdint>
#include <type_traits>

#include "mora/co/catalog.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/trace.h"

namespace co_internal {

inline constexpr uint16_t kCompCO = TRC_CO;

// co_trc_scope with a return value of any integral or pointer type.
class Inout {
 public:
  Inout(void* ctx, const char* fn) : scope_(ctx, fn) {}
  template <class T>
  T ret(T value) {
    if constexpr (std::is_pointer_v<T>)
      scope_.ret(value ? 1 : 0);
    else
      scope_.ret(static_cast<uint16_t>(value));
    return value;
  }

 private:
  co_trc_scope scope_;
};

}  // namespace co_internal

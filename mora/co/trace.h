// Trace facility: one diagnostic line per event, by component and level.
//
// A line of level L (0 most detailed .. 5 errors) for component C is written
// when the task's mask of C is <= L (6 = off). Test before formatting:
// co_trc2 does that itself, and co_trc_test lets a caller skip building
// expensive arguments.
//
//     co_trc2(ctx, 3, TRC_CO, "co_open", "opening %s", name);
//
// Every operation traces its entry, return value and exit at level 0 of
// component TRC_INOUT; one line does it:
//
//     uint16_t co_open(CO_CTX ctx, ...) {
//       CO_TRACE_FUNCTION(ctx);            // ">>>>>>>>>> ENTRY" now, "<<<<<<<<<< EXIT" at return
//       if (bad) return co_trc_fn_.quit(rc);   // "return data = %hx", "<><><><><> QUITTING"
//       ...
//       return co_trc_fn_.ret(rc);          // "return data = %hx", then the exit line
//     }
//
// No password, pass phrase or password field is ever passed to the trace,
// neither as text nor as an argument; trace the outcome of a password test.
#pragma once
#include <cstdint>

#include "mora/co/task.h"

// Trace components: the number is the argument, the code names its mask in
// dumps and in the trace command.
enum : uint16_t {
  TRC_CO = 1, TRC_DB, TRC_GI, TRC_CC, TRC_CL, TRC_CM, TRC_FS, TRC_NGIN, TRC_NGOUT, TRC_NGLIB,
  TRC_PL, TRC_RHMN, TRC_RHPT, TRC_RHLIB, TRC_RB, TRC_RTE, TRC_RS, TRC_RX, TRC_RXTCP, TRC_RXCPI,
  TRC_RXNB, TRC_RXIPX, TRC_SA, TRC_SF, TRC_SH, TRC_STS, TRC_SS, TRC_SW, TRC_TC, TRC_TCLIB,
  TRC_TCPL, TRC_TCPS, TRC_TCPR, TRC_TR, TRC_TS, TRC_UC, TRC_VL, TRC_NGPRS, TRC_INOUT,
};
inline constexpr uint16_t CO_TRC_COMPONENTS = 39;  // components 1 .. 39 have a mask
inline constexpr uint16_t CO_TRC_MASKS = 64;       // masks kept per task and in croca
inline constexpr uint16_t CO_TRC_OFF = 6;          // mask value: nothing is traced

// The code of a component ("CO", "INOUT"), or null outside 1 .. 39.
const char* co_trc_comp_code(uint16_t component);

// 1 when a line of this level and component would be written now. No lock.
uint16_t co_trc_test(CO_CTX ctx, uint16_t level, uint16_t component);

// Formats the text and writes it as a trace line when co_trc_test allows.
// A text ending in "+" continues on the next line of the task.
void co_trc2(CO_CTX ctx, uint16_t level, uint16_t component, const char* function_name, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

// Writes the task's prepared trace text as a line of this level.
void co_trc(CO_CTX ctx, uint16_t level, const char* function_name);

// The installation's masks and default level (under the croca mutex). After
// co_put_trclvl the caller raises signal 5 with the value 5 so that running
// tasks take the new masks.
void co_get_trclvl(CO_CTX ctx, uint16_t masks_out[CO_TRC_MASKS], uint16_t* level_out);
void co_put_trclvl(CO_CTX ctx, const uint16_t masks[CO_TRC_MASKS], uint16_t level);

// Entry, return value and exit lines of one operation (level 0, TRC_INOUT).
// Whether an operation has them is decided once, at its entry: an
// operation that entered untraced writes no return or exit line either.
class co_trc_scope {
 public:
  co_trc_scope(CO_CTX ctx, const char* function_name);
  ~co_trc_scope();
  co_trc_scope(const co_trc_scope&) = delete;
  co_trc_scope& operator=(const co_trc_scope&) = delete;

  // Traces "return data = %hx" and gives back `rc`; the exit line follows
  // when the function returns.
  uint16_t ret(uint16_t rc);
  // The same for an early leave: the exit line reads QUITTING.
  uint16_t quit(uint16_t rc);
  // An early leave without a return value.
  void quit();
  // The window framework's results: "return data = %d" for a number,
  // "return data = %p" for an address; each gives its value back.
  int32_t ret_int(int32_t value);
  template <typename T>
  T* ret_ptr(T* value) {
    trace_ptr(static_cast<const void*>(value));
    return value;
  }

 private:
  void trace_ptr(const void* value);

  CO_CTX ctx_;
  const char* function_;
  bool quitting_ = false;
  bool traced_ = false;  // the entry line was wanted
};

#define CO_TRACE_FUNCTION(ctx) co_trc_scope co_trc_fn_{(ctx), __func__}

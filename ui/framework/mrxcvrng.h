// The row range of the list machinery (mrxcv::Range) and the task context
// that the rows sources trace and allocate through. Both lie in the rows
// library `kvxgirows`, which the administration GUI's framework and the
// GUI utility library of the secondary programs link alike, so neither
// reaches the other's process state.
//
// Each program names its context once with rows_set_context: a function
// that answers the task context (null: nothing traced or allocated yet)
// and one that answers whether the session runs over an asynchronous line
// (the virtual lists then read no further ahead than they must). Without
// a setter call there is no context and the line is not asynchronous.
#pragma once
#include <cstdint>

#include "mora/co/task.h"
#include "mora/co/trace.h"

using RowsTaskSource = CO_CTX (*)();
using RowsAsyncSource = bool (*)();

void rows_set_context(RowsTaskSource task, RowsAsyncSource asyncLine);
CO_CTX rows_task();
bool rows_async_line();

// The trace scope of one operation of the rows library.
#define ROWS_TRACE(name) co_trc_scope ui_trc_(rows_task(), (name))
// One of an operation's own trace lines (component 0).
#define ROWS_TRC(level, name, ...) co_trc2(rows_task(), (level), 0, (name), __VA_ARGS__)

// In namespace mrxcv: the GUI utility library of the secondary programs
// has a class of the same name, and those programs link the framework too.
namespace mrxcv {

class Range {
 public:
  Range(long min, long max);
  const int32_t& Min() const;
  const int32_t& Max() const;

 private:
  int32_t min_, max_;
};

}  // namespace mrxcv

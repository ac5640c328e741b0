// The row range and the rows library's task context (mrxcvrng.h).
#include "ui/framework/mrxcvrng.h"

namespace {

RowsTaskSource task_source = nullptr;
RowsAsyncSource async_source = nullptr;

// A stored field read by an accessor: traced as its value.
const int32_t& traced(co_trc_scope& scope, const int32_t& field) {
  scope.ret_int(field);
  return field;
}

}  // namespace

void rows_set_context(RowsTaskSource task, RowsAsyncSource asyncLine) {
  task_source = task;
  async_source = asyncLine;
}

CO_CTX rows_task() { return task_source != nullptr ? task_source() : nullptr; }

bool rows_async_line() { return async_source != nullptr && async_source(); }

namespace mrxcv {

Range::Range(long min, long max) : min_(static_cast<int32_t>(min)), max_(static_cast<int32_t>(max)) {
  ROWS_TRACE("Range constructor");
}
const int32_t& Range::Min() const {
  ROWS_TRACE("Range::Min");
  return traced(ui_trc_, min_);
}
const int32_t& Range::Max() const {
  ROWS_TRACE("Range::Max");
  return traced(ui_trc_, max_);
}

}  // namespace mrxcv

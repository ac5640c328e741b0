// The marks of the tasks that count themselves (tu_int.h): a task that the
// router did not start holds, for the rest of its process, the
// installation's mark (platform/marks.h) at
//   (connection index * 2 + direction) * 2^32 + process id,
// so the marks of one connection and direction are one range, and two live
// processes never share a byte. The kernel drops the mark with the process:
// a task killed before it gave its count back is no longer counted.
//
// The mark is taken before the count is raised and kept after the count is
// lowered, so a check that holds the direction semaphores never sees a
// count above the live tasks while they run.
#include <unistd.h>

#include "mora/co/trace.h"
#include "ng/common/tu_int.h"
#include "platform/marks.h"

namespace {

uint64_t range_of(uint16_t conn, uint16_t dir) { return (uint64_t{conn} * 2 + dir) << 32; }

}  // namespace

void tu_mark_counted(CO_CTX ctx) {
  const TU_TASK* t = tu_task(ctx);
  const int err = plat::mark_hold(range_of(t->conn, t->dir) + static_cast<uint32_t>(::getpid()));
  // Without its mark the router takes the task for one killed and stops the
  // chain for recovery: nothing is lost, but say why.
  if (err != 0) co_trc2(ctx, 5, TRC_TC, "tu_mark_counted", "Task mark failed, errno %d", err);
}

uint16_t tu_counted_alive(uint16_t conn, uint16_t dir) {
  uint32_t n = 0;
  if (plat::marks_held(range_of(conn, dir), uint64_t{1} << 32, &n) != 0) return 0xFFFF;
  return n > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(n);
}

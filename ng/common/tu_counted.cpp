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
//
// The router marks its process in the range after every connection's, at
//   TU_MAX_CONNS * 2 * 2^32 + process id,
// so that a router starting later can tell a control segment whose router
// died (no mark) from one whose router runs.
#include <unistd.h>

#include "mora/co/trace.h"
#include "ng/common/tu_int.h"
#include "platform/marks.h"

namespace {

uint64_t range_of(uint16_t conn, uint16_t dir) { return (uint64_t{conn} * 2 + dir) << 32; }
const uint64_t kRouterRange = range_of(TU_MAX_CONNS, 0);
uint64_t own_byte(uint64_t range) { return range + static_cast<uint32_t>(::getpid()); }

}  // namespace

void tu_mark_counted(CO_CTX ctx) {
  const TU_TASK* t = tu_task(ctx);
  const int err = plat::mark_hold(own_byte(range_of(t->conn, t->dir)));
  // Without its mark the router takes the task for one killed and stops the
  // chain for recovery: nothing is lost, but say why.
  if (err != 0) co_trc2(ctx, 5, TRC_TC, "tu_mark_counted", "Task mark failed, errno %d", err);
}

uint16_t tu_counted_alive(uint16_t conn, uint16_t dir) {
  uint32_t n = 0;
  if (plat::marks_held(range_of(conn, dir), uint64_t{1} << 32, &n) != 0) return 0xFFFF;
  return n > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(n);
}

void tu_mark_router(CO_CTX ctx) {
  // Without its mark a later router takes this one for dead: say why.
  if (const int err = plat::mark_hold(own_byte(kRouterRange)); err != 0)
    co_trc2(ctx, 5, TRC_TC, "tu_mark_router", "Router mark failed, errno %d", err);
}

bool tu_router_alive() {
  uint32_t n = 0;
  // When that cannot be told the router counts as alive: nothing is taken from it.
  return plat::marks_held(kRouterRange, uint64_t{1} << 32, &n) != 0 || n > 0;
}

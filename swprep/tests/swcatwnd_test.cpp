// The catalog browser's background ticks: which ticks of its timer run a
// step, over a clock the test moves, at the window's 3 seconds (a test
// build scales them as it scales the timer).
#include <gtest/gtest.h>

#include <vector>

#include "swprep/catalog/swcatwnd.h"

namespace {

using swcat::IdleTicks;
using Tick = IdleTicks::Tick;
using std::chrono::milliseconds;

struct At {
  int ms;  // after the window was made
  bool stepRunning;
  Tick expected;
};

void run(milliseconds least, const std::vector<At>& ticks) {
  const IdleTicks::Clock::time_point start{};
  IdleTicks pacing(least, start);
  for (const At& at : ticks) {
    SCOPED_TRACE(at.ms);
    EXPECT_EQ(pacing.admit(start + milliseconds(at.ms), at.stepRunning), at.expected);
  }
}

TEST(SwCatalogIdleTicks, AStepRunsAtMostOnceAnIntervalAndNeverWhileAnotherRuns) {
  run(milliseconds(SwCatalogWindow::kTickMs), {
                                                  {1000, false, Tick::spoilt},  // too soon after the window was made
                                                  {3000, false, Tick::step},
                                                  {5500, false, Tick::spoilt},
                                                  {6000, false, Tick::step},  // a spoilt tick moved nothing
                                                  {7000, true, Tick::busy},   // a box's loop inside a step
                                                  {9000, false, Tick::spoilt},  // the busy tick counts as the last
                                                  {10000, false, Tick::step},
                                                  {20000, false, Tick::step},  // a long pause: one step, not several
                                                  {20001, false, Tick::spoilt},
                                              });
}

}  // namespace

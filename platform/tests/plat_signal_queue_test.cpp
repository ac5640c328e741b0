// The signal-fed message queue: signals queued in order of arrival, the
// handling of before given back at close, one queue per process, and the
// timer's runs.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include "platform/signal_queue.h"

namespace {

bool readable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, timeout_ms) == 1;
}

TEST(PlatSignalQueue, SignalsArriveInOrderAndTheirHandlingComesBackAtClose) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction before {};
  sigaction(SIGUSR2, &ignore, &before);
  {
    plat::SignalQueue q;
    ASSERT_EQ(q.open({SIGUSR1, SIGUSR2, SIGWINCH}), 0);
    plat::SignalQueue second;
    EXPECT_EQ(second.open({SIGHUP}), EEXIST) << "one queue per process";
    EXPECT_EQ(q.take(), 0);
    ::raise(SIGUSR2);
    ::raise(SIGWINCH);
    ::raise(SIGUSR1);
    ASSERT_TRUE(readable(q.fd(), 1000));
    EXPECT_EQ(q.take(), SIGUSR2);
    EXPECT_EQ(q.take(), SIGWINCH);
    EXPECT_EQ(q.take(), SIGUSR1);
    EXPECT_EQ(q.take(), 0);
  }
  struct sigaction now {};
  sigaction(SIGUSR2, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_IGN) << "the handling of before the queue";
  sigaction(SIGUSR2, &before, nullptr);
  plat::SignalQueue again;
  EXPECT_EQ(again.open({SIGUSR1}), 0) << "a closed queue leaves room for the next";
}

TEST(PlatSignalQueue, TheTimerRunsUntilStopped) {
  plat::SignalQueue q;
  ASSERT_EQ(q.open({}), 0);
  EXPECT_FALSE(q.take_timer());
  ASSERT_EQ(q.arm_timer(20), 0);
  ASSERT_TRUE(readable(q.timer_fd(), 2000));
  EXPECT_TRUE(q.take_timer());
  ASSERT_TRUE(readable(q.timer_fd(), 2000)) << "it runs again";
  ASSERT_EQ(q.arm_timer(0), 0);
  q.take_timer();
  EXPECT_FALSE(readable(q.timer_fd(), 100));
}

}  // namespace

// A program built on the window form of the start skeleton, for the tests
// that start it under the names of its tasks ("cowintask", "qlon"). The
// task prints "argc=<n>" and each argument on a line of its own, then runs
// the commands among its arguments:
//   ret <n>      return <n> from the task function
//   logerr       log an error message (KVXCO152E); give it a next word
//   wait <file>  print "waiting", then wait (at most 20 s) until the file
//                exists, then print the window signal word "signal=<n>"
//   title        print the console title "title=<text>"
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "mora/co/log.h"
#include "mora/co/msg/task.h"
#include "mora/co/start/start.h"
#include "platform/console.h"

namespace {

uint16_t run(CO_CTX ctx, const CO_TASK_ENTRY*, int argc, char** argv) {
  std::printf("argc=%d\n", argc);
  for (int i = 0; i < argc; ++i) std::printf("%s\n", argv[i]);
  std::fflush(stdout);
  for (int i = 1; i < argc; ++i) {
    std::string cmd = argv[i];
    if (cmd == "title") std::printf("title=%s\n", plat::console_title().c_str());
    if (i + 1 >= argc) break;
    if (cmd == "ret") return static_cast<uint16_t>(std::atoi(argv[i + 1]));
    if (cmd == "logerr") co_log2(ctx, KVXCO152E, nullptr, CO_MSG_LOG, nullptr, nullptr);
    if (cmd == "wait") {
      std::printf("waiting\n");
      std::fflush(stdout);
      for (int n = 0; n < 2000 && access(argv[i + 1], F_OK) != 0; ++n)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::printf("signal=%u\n", co_window_signal_word());
      std::fflush(stdout);
    }
  }
  return 0;
}

}  // namespace

const CO_TASK_ENTRY co_task_table[] = {
    {"cowintask", run, 256, nullptr},
    {"qlon", run, 256, nullptr},
    {"", nullptr, 0, nullptr},
};
const CO_SPAWN_ENTRY co_spawn_table[] = {{"", nullptr}};

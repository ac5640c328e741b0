// A program built on the start skeleton, for the tests that start real
// processes. The tests run it under the names of the tasks it carries
// (links named "kvxrhmn", "kvxtcpl", "cotask", ...); every task runs the
// commands of its arguments in order:
//   info            print "slot=<n> pid=<pid> creator=<pid> tasks=<n> croca=<addr> tcb=<addr>"
//   wait <file>     wait (at most 20 s) until the file exists
//   waitlong <file> wait (at most 120 s) until the file exists: a bystander
//                   that must outlast a test's own waits of 20 s
//   ret <n>         return <n> from the task function
//   exit <n>        call exit(<n>)
//   crash | abort   end by a segment violation | by abort
//   lockcrash       another thread holds the croca mutex, then crash
//   post <s> <v>    co_set_signal(s, v)
//   get <s>         print "sig<s>=<value>"
//   threads <n>     start <n> thread tasks "cothread" and wait for their lines
//   create7         start "cothread" with seven arguments; print the rc
//   createbad       co_create_task of an unknown name; print the rc
//   spawn <name>    co_create_task of a spawn-table name; print the rc
//   spawnarg <name> <arg>  the same with an argument of its own ("COSLEEP"
//                   runs sleep(1): "spawnarg COSLEEP 1" runs a second)
//   sleepms <n>     sleep <n> milliseconds
//   zombies         print "zombies=<n>": this process's ended, unreaped children
//   hangexit        register an exit routine that never returns
//   exitrtn         register exit routines A then B (they print at the end)
//   slowexit        register an exit routine that prints "ending" and takes
//                   a second
//   logerr          log an error message (KVXCO152E) to the message log only
//   immediate <n>   co_exit_immediate(n)
//   fxq <name>      open the FIFO queue with exclusive transfer access;
//                   print "fxq rc=<rc>"
//   churn <n>       start <n> thread tasks one after the other, each ending
//                   at once (task starts and ends for the kill loops)
//   holdcroca       another thread, blocking SIGTERM and SIGINT, takes the
//                   croca mutex and keeps it;
//                   print "held"
//   holdcrocaself   this thread takes the croca mutex, prints "held" and
//                   waits (at most 20 s) with it
//   exitmidend      call exit while a thread task is inside its own end
//                   (its exit routine); print "ended" once it has finished
//   takestop        take termination requests as a stop; print "takes stop"
//   untilstop       wait (at most 60 s) until a stop is pending, as a
//                   server program's loop does; print "stop seen"
//   semwait         wait (at most 60 s) on a timed semaphore nobody gives,
//                   as a loop waits for work; print "stop seen" after it
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "mora/co/croca.h"
#include "mora/co/log.h"
#include "mora/co/msg/task.h"
#include "mora/co/secq.h"
#include "mora/co/sema4.h"
#include "mora/co/start/start.h"

namespace {

std::atomic<int> g_threads_done{0};
std::atomic<bool> g_release{false};

void print_info(CO_CTX ctx) {
  TCB* tcb = co_tcb(ctx);
  std::printf("slot=%u pid=%d creator=%u tasks=%u croca=%p tcb=%p\n", tcb->task_id, tcb->proc_id,
              croca->smcb[1].memid, croca->num_tasks, static_cast<void*>(croca), static_cast<void*>(tcb));
  std::fflush(stdout);
}

// At most `seconds` of 10 ms pauses.
void wait_for(const char* path, int seconds = 20) {
  for (int i = 0; i < seconds * 100 && access(path, F_OK) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// This process's children that have ended and are not reaped.
int count_zombies() {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = e.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process that ends between the listing and this read fails the read
    // (ESRCH): read it without a stream, which throws on that error.
    std::string stat(512, '\0');
    FILE* f = std::fopen((e.path() / "stat").c_str(), "r");
    if (f == nullptr) continue;
    stat.resize(std::fread(stat.data(), 1, stat.size() - 1, f));
    std::fclose(f);
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && state == 'Z' && ppid == getpid()) ++n;
  }
  return n;
}

void exit_a(CO_CTX, int type) { std::printf("exit A %d\n", type); std::fflush(stdout); }
void exit_b(CO_CTX, int type) { std::printf("exit B %d\n", type); std::fflush(stdout); }
void exit_slow(CO_CTX, int) {
  std::printf("ending\n");
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::seconds(1));
}
void exit_hang(CO_CTX, int) {
  for (;;) pause();
}

// exitmidend: the thread task's end waits in its exit routine until the
// process's exit handlers have run, then finishes while the process ends.
std::atomic<bool> g_in_end{false};
std::atomic<bool> g_exit_handlers_done{false};
void exit_wait(CO_CTX, int) {
  g_in_end = true;
  for (int k = 0; k < 500 && !g_exit_handlers_done; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}
// Built before main, so destroyed after the exit handler of the task library.
struct AfterExitHandlers {
  ~AfterExitHandlers() {
    if (!g_in_end) return;
    g_exit_handlers_done = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the rest of the thread task's end
    std::printf("ended\n");
    std::fflush(stdout);
  }
} g_after_exit_handlers;

void start_thread_task(CO_CTX ctx, const char* arg) {
  char name[] = "cothread";
  std::string a1 = arg;
  char* args[] = {name, a1.data()};
  co_create_task(ctx, "cothread", arg[0] ? 2 : 1, args);
}

uint16_t run(CO_CTX ctx, const CO_TASK_ENTRY*, int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string cmd = argv[i];
    auto arg = [&](int k) { return i + k < argc ? argv[i + k] : ""; };
    if (cmd == "info") {
      print_info(ctx);
    } else if (cmd == "wait") {
      wait_for(arg(1));
      ++i;
    } else if (cmd == "waitlong") {
      wait_for(arg(1), 120);
      ++i;
    } else if (cmd == "ret") {
      return static_cast<uint16_t>(std::atoi(arg(1)));
    } else if (cmd == "exit") {
      std::exit(std::atoi(arg(1)));
    } else if (cmd == "crash") {
      raise(SIGSEGV);
    } else if (cmd == "abort") {
      std::abort();
    } else if (cmd == "lockcrash") {
      std::atomic<bool> held{false};
      std::thread([&held] {
        co_req_croca_sema4();
        held = true;
        std::this_thread::sleep_for(std::chrono::seconds(60));
      }).detach();
      while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      raise(SIGSEGV);
    } else if (cmd == "post") {
      co_set_signal(ctx, static_cast<uint16_t>(std::atoi(arg(1))), static_cast<uint16_t>(std::atoi(arg(2))));
      i += 2;
    } else if (cmd == "get") {
      uint16_t value = 0;
      uint16_t rc = co_get_signal(ctx, static_cast<uint16_t>(std::atoi(arg(1))), &value);
      std::printf("sig%s=%u rc=%u\n", arg(1), value, rc);
      std::fflush(stdout);
      ++i;
    } else if (cmd == "threads") {
      int n = std::atoi(arg(1));
      for (int k = 0; k < n; ++k) {
        char name[] = "cothread";
        char a1[] = "info";
        char* args[] = {name, a1};
        co_create_task(ctx, "cothread", 2, args);
      }
      // All thread tasks run at once until every one has printed.
      for (int k = 0; k < 2000 && g_threads_done < n; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      g_release = true;
      if (!co_wait_task_threads(20000)) std::printf("thread tasks still running\n");
      ++i;
    } else if (cmd == "create7" || cmd == "createbad") {
      char name[] = "cothread";
      char x1[] = "x1", x2[] = "x2", x3[] = "x3", x4[] = "x4", x5[] = "x5", x6[] = "x6", x7[] = "info";
      char* args[] = {name, x1, x2, x3, x4, x5, x6, x7};
      uint16_t rc = co_create_task(ctx, cmd == "create7" ? "cothread" : "nosuchtask", 8, args);
      std::printf("create rc=%u\n", rc);
      std::fflush(stdout);
      g_release = true;
      if (!co_wait_task_threads(20000)) std::printf("thread tasks still running\n");
    } else if (cmd == "spawn" || cmd == "spawnarg") {
      std::string first = cmd == "spawn" ? "x" : arg(2);
      char* args[] = {nullptr, first.data()};
      std::printf("spawn rc=%u\n", co_create_task(ctx, arg(1), 2, args));
      std::fflush(stdout);
      i += cmd == "spawn" ? 1 : 2;
    } else if (cmd == "sleepms") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(arg(1))));
      ++i;
    } else if (cmd == "zombies") {
      std::printf("zombies=%d\n", count_zombies());
      std::fflush(stdout);
    } else if (cmd == "hangexit") {
      co_reg_exit(ctx, exit_hang);
    } else if (cmd == "slowexit") {
      co_reg_exit(ctx, exit_slow);
    } else if (cmd == "exitrtn") {
      co_reg_exit(ctx, exit_a);
      co_reg_exit(ctx, exit_b);
      co_reg_exit(ctx, exit_a);
    } else if (cmd == "logerr") {
      co_log2(ctx, KVXCO152E, nullptr, CO_MSG_LOG, nullptr, nullptr);
    } else if (cmd == "immediate") {
      co_exit_immediate(std::atoi(arg(1)));
    } else if (cmd == "holdcroca" || cmd == "holdcrocaself") {
      auto hold = [] {
        co_req_croca_sema4();
        std::printf("held\n");
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::seconds(20));
      };
      if (cmd == "holdcrocaself") {
        hold();
      } else {
        std::thread([hold] {
          // A signal sent to the process reaches any thread that does not
          // block it: the holder blocks the ending ones, so that they find
          // the process on a thread that does not hold the mutex.
          sigset_t ending;
          sigemptyset(&ending);
          sigaddset(&ending, SIGTERM);
          sigaddset(&ending, SIGINT);
          pthread_sigmask(SIG_BLOCK, &ending, nullptr);
          hold();
        }).detach();
      }
    } else if (cmd == "takestop") {
      co_take_stop_requests();
      std::printf("takes stop\n");
      std::fflush(stdout);
    } else if (cmd == "untilstop") {
      for (int k = 0; k < 6000 && !co_stop_pending(ctx); ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (co_stop_pending(ctx)) std::printf("stop seen\n");
      std::fflush(stdout);
    } else if (cmd == "semwait") {
      // Waits for work as a server loop does: on a timed event that nobody
      // sets, for a minute.
      CO_SEM_REC* h = nullptr;
      if (co_open_sema4(ctx, "TSTOPWAIT", &h, 1, 0) == CO_OK && co_req_sema4(ctx, h, 0) == CO_OK) {
        std::printf("waiting\n");
        std::fflush(stdout);
        co_req_sema4(ctx, h, 60000);
        co_clear_sema4(ctx, h);
      }
      if (co_stop_pending(ctx)) std::printf("stop seen\n");
      std::fflush(stdout);
    } else if (cmd == "fxq") {
      CO_QUEUE_REC* h = nullptr;
      std::printf("fxq rc=%u\n", co_open_secq(ctx, arg(1), &h, 8, 64, "FX"));
      std::fflush(stdout);
      ++i;
    } else if (cmd == "churn") {
      g_release = true;
      for (int k = 0, n = std::atoi(arg(1)); k < n; ++k) {
        start_thread_task(ctx, "");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      ++i;
    } else if (cmd == "exitmidend") {
      g_release = true;
      start_thread_task(ctx, "waitend");
      for (int k = 0; k < 2000 && !g_in_end; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::exit(0);
    } else if (cmd == "waitend") {
      co_reg_exit(ctx, exit_wait);
    }
  }
  return 0;
}

uint16_t run_thread(CO_CTX ctx, const CO_TASK_ENTRY* entry, int argc, char** argv) {
  if (argc == 1) return 0;  // a churn task
  std::printf("thread args=%d last=%s\n", argc, argc > 1 ? argv[argc - 1] : "");
  uint16_t rc = run(ctx, entry, argc, argv);
  ++g_threads_done;
  for (int k = 0; k < 2000 && !g_release; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return rc;
}

}  // namespace

const CO_TASK_ENTRY co_task_table[] = {
    {"cotask", run, 64, nullptr},
    {"cotasklong1", run, 0, nullptr},
    {"qlongi", run, 0, nullptr},
    {"qlon", run, 0, nullptr},
    {"kvxrhmn", run, 128, nullptr},
    {"kvxtcpl", run, 0, nullptr},
    {"kvxschd", run, 0, nullptr},
    {"kvxsrbx", run, 0, nullptr},
    {"cothread", run_thread, 32, nullptr},
    {"", nullptr, 0, nullptr},
};
const CO_SPAWN_ENTRY co_spawn_table[] = {
    {"COSELF", "co_taskprog"},
    {"COSLEEP", "sleep"},
    {"COMISSING", "co_no_such_program"},
    {"", nullptr},
};

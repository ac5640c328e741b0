// Task start and end: co_init_task, the task end and its release order, the
// exit and signal handling, exit routines and the build-stamp register.
#include "mora/co/task.h"

#include <array>

void (*init_error)() = nullptr;

namespace {
std::array<CO_RELEASER, 5> g_releasers{};
}  // namespace

void co_set_task_releaser(TaskRelease stage, CO_RELEASER releaser) {
  g_releasers[static_cast<size_t>(stage)] = releaser;
}

void co_reg_exit(CO_CTX ctx, CO_EXIT_ROUTINE routine) {
  TCB* tcb = co_tcb(ctx);
  for (auto& entry : tcb->exit_routine) {
    if (entry == routine) return;
    if (entry == nullptr) {
      entry = routine;
      return;
    }
  }
}

// kvxgiexec: the request executor of the administration GUI. It serves
// every GUI shared area of its installation ("GI" and eight hexadecimal
// digits, found in the base library's shared-memory table), each in a task
// of its own, until SIGTERM (giexec.h; ui/framework/gi_area.h has the protocol).
#include "mora/co/start/start.h"
#include "outside/kvxgiexec/giexec.h"

namespace {

uint16_t giexec_main(CO_CTX ctx, const CO_TASK_ENTRY*, int, char**) {
  GiexecControls none;
  return giexec_run(ctx, none);
}

}  // namespace

const CO_TASK_ENTRY co_task_table[] = {
    {"kvxgiexec", giexec_main, 0, nullptr},
    {"", nullptr, 0, nullptr},
};
const CO_SPAWN_ENTRY co_spawn_table[] = {{"", nullptr}};

// The network-to-internal gateway kvxno: one task, en_out_task (see no.h).
#include <cstdlib>
#include <optional>
#include <string>

#include "mora/co/start/start.h"
#include "ng/kvxno/no.h"
#include "platform/fault.h"
#include "platform/sysinfo.h"

namespace {

#ifdef KVX_TEST_FLAVOUR
// The test build alone may kill the gateway at its Nth write of a file, a
// queue or the database, counted from its start ([gateway] kill at,
// platform.ini), so that a road's test crashes it where it must recover,
// or deliver each entry twice (no.h).
void arm_kill() {
  en_deliver_twice = plat::platform_setting("gateway", "deliver twice").value_or("") == "1";
  const std::optional<std::string> at = plat::platform_setting("gateway", "kill at");
  if (!at) return;
  plat::FaultPlan plan;
  plan.mode = plat::FaultMode::kill;
  plan.at = std::strtol(at->c_str(), nullptr, 10);
  plan.ops = plat::kFaultWrite;
  plat::fault_arm(plan);
}
#else
void arm_kill() {}
#endif

uint16_t kvxno_task(CO_CTX ctx, const CO_TASK_ENTRY* entry, int argc, char** argv) {
  arm_kill();
  return en_out_task(ctx, entry, argc, argv);
}

}  // namespace

extern const CO_TASK_ENTRY co_task_table[] = {{"kvxno", kvxno_task, EN_OUT_TWS_SIZE, nullptr},
                                              {"", nullptr, 0, nullptr}};
extern const CO_SPAWN_ENTRY co_spawn_table[] = {{"", nullptr}};

// The name of the message catalog file a task reads: the one module that is
// compiled differently in the system's build of the base library and in its
// activation build (mora/co/CMakeLists.txt). The activation programs run at
// boot from copies that the boot set-up made, the catalog among them
// (co_dam_bootup), so that the activation may replace the system's own
// catalog: their tasks read the copy. Every other task reads the system's.
#include <cstring>

#include "mora/co/msgint.h"

namespace {

constexpr const char* kSystemCatalog = "kvxcomsg.cat";

#ifdef CO_ACTIVATION_BUILD
constexpr const char* kActivationCatalog = "kvxcoms1.cat";
constexpr const char* kActivationTasks[] = {"kvxcmam1", "kvxcmt1"};
#endif

}  // namespace

const char* co_catalog_name([[maybe_unused]] const char* task_name) {
#ifdef CO_ACTIVATION_BUILD
  if (task_name != nullptr)
    for (const char* task : kActivationTasks)
      if (std::strcmp(task_name, task) == 0) return kActivationCatalog;
#endif
  return kSystemCatalog;
}

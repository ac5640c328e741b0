// ccdump: shows a change file as kvxcc reads it - envelope, section offsets,
// every record of the common sections, products, condition, dynamic
// sections and the driver part - so that writers can be checked against
// the readers. `ccdump file`; the exit code is the first reader's code, and
// the messages the readers saved go to the message log.
#include <cstdio>

#include "mora/cc/ccdump/dump.h"
#include "mora/co/start/start.h"

namespace {

uint16_t dump(CO_CTX ctx, const CO_TASK_ENTRY*, int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ccdump <change file>\n");
    return 1;
  }
  return cc_dump(ctx, argv[1], stdout);
}

}  // namespace

const CO_TASK_ENTRY co_task_table[] = {
    {"ccdump", dump, 256, nullptr},
    {"", nullptr, 0, nullptr},
};
const CO_SPAWN_ENTRY co_spawn_table[] = {{"", nullptr}};

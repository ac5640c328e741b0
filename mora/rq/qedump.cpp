// qedump: prints every record of a secure queue as a queue entry, through
// the library's dump (the fixed part by field name, then the vectors by
// number): `qedump QUEUE [TYPE [BLOCK SIZE]]`, TYPE D (direct, the default)
// or F (first-in first-out) as the queue's owner opens it, BLOCK SIZE 512 by
// default. Exit code 0, 1 for a wrong call, or the queue's return code.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "mora/co/ident.h"
#include "mora/co/secq.h"
#include "mora/co/start/start.h"
#include "mora/rq/rq_int.h"

namespace {

uint16_t dump(CO_CTX ctx, const CO_TASK_ENTRY*, int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: qedump QUEUE [D|F [BLOCK SIZE]]\n");
    return 1;
  }
  const std::string name = argv[1];
  const std::string mode = std::string(argc > 2 ? argv[2] : "D") + " ";
  const long blksize = argc > 3 ? std::strtol(argv[3], nullptr, 10) : 512;
  char path[256] = {};
  co_get_qlon_path(ctx, path, nullptr);
  if (name.find('/') != std::string::npos || !std::filesystem::exists(std::string(path) + "queue/" + name)) {
    std::fprintf(stderr, "qedump: no queue %s\n", name.c_str());
    return 1;
  }
  CO_QUEUE_REC* q = nullptr;
  uint16_t rc = co_open_secq(ctx, name.c_str(), &q, 1, static_cast<uint16_t>(blksize), mode.substr(0, 2).c_str());
  if (rc != 0) {
    std::fprintf(stderr, "qedump: queue %s not opened, return code %u\n", name.c_str(), rc);
    return rc;
  }
  std::vector<std::byte> buf(65535);
  uint16_t recid = SECQ_START;
  for (;;) {
    uint16_t len = co_secq_room(buf.size());
    rc = co_getnxt_secq(ctx, q, buf.data(), &len, &recid, nullptr);
    if (rc != 0) break;
    std::printf("record %u, %u bytes\n%s\n", recid, len, rq_dump_entry(std::span(buf.data(), len)).c_str());
  }
  co_close_secq(ctx, q);
  return rc == CO_RC_SECQ_EMPTY ? 0 : rc;
}

}  // namespace

const CO_TASK_ENTRY co_task_table[] = {
    {"qedump", dump, 0, nullptr},
    {"", nullptr, 0, nullptr},
};
const CO_SPAWN_ENTRY co_spawn_table[] = {{"", nullptr}};

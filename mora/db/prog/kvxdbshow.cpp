// kvxdbshow: shows a target's configuration record as the database library
// gives it (db_get of record type 4): `kvxdbshow [target name]`, by default
// the workstation's own target. The exit code is db_get's result.
#include <cstdio>
#include <cstring>
#include <string>

#include "mora/co/croca.h"
#include "mora/co/start/start.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/kvxdb.h"

namespace {

std::string text(const char* field, size_t width) { return std::string(field, strnlen(field, width)); }

uint16_t show(CO_CTX ctx, const CO_TASK_ENTRY*, int argc, char** argv) {
  const auto* cfg = static_cast<const BN_CFG*>(co_croca(ctx, 1));
  const char* name = argc > 1 ? argv[1] : cfg->name;
  static DB_TARGET_CONFIG rec;
  uint16_t rc = db_get(ctx, DB_TRG, 0, &name, &rec, sizeof rec);
  if (rc != 0) {
    std::printf("db_get of target %s returned 0x%04x\n", name, rc);
    return rc;
  }
  const TRG_CNTL& t = rec.fixed;
  std::printf("target name    %s\n", text(t.target_name, sizeof t.target_name).c_str());
  std::printf("description    %s\n", text(t.description, sizeof t.description).c_str());
  std::printf("RGN.REN        %s.%s\n", text(t.rr.rgn, 8).c_str(), text(t.rr.ren, 8).c_str());
  std::printf("type flags     0x%02x\n", t.type);
  std::printf("target type    %u\n", t.os_code);
  std::printf("target mode    %u\n", t.mode);
  for (const DB_TIME_WINDOW& w : t.windows)
    std::printf("time window    %02u:%02u:%02u-%02u:%02u:%02u\n", w.start.hour, w.start.minute, w.start.second,
                w.end.hour, w.end.minute, w.end.second);
  std::printf("log level      %u\n", t.log[1]);
  std::printf("server number  %u\n", t.srv_num);
  std::printf("protocol       %u %s\n", rec.network_config.protocol,
              text(rec.network_config.address, sizeof rec.network_config.address).c_str());
  return 0;
}

}  // namespace

const CO_TASK_ENTRY co_task_table[] = {
    {"kvxdbshow", show, 256, nullptr},
    {"", nullptr, 0, nullptr},
};
const CO_SPAWN_ENTRY co_spawn_table[] = {{"", nullptr}};

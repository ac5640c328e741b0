// The service of a new installation: the service "Quillon" of the machine's
// service settings (platform/services.h), whose service program kvxsagnt of
// this build starts, in normal operation ('X'), the server programs that
// `[kvxsagnt] normal` of platform.ini lists: the request handler, the
// scheduler and the server's own agent. They are named without a
// directory: whoever starts one (the launcher, START, the service program)
// finds it in its own program directory first, so that an installation
// keeps working when its programs move (a build installed elsewhere).
// START and STOP of the command line and the machine's launcher act on it.
//
// A client (an agent's machine) gets the service but no list: its service
// program starts the agent when the server calls, and nothing of a server.
//
// What an administrator registered or listed is never replaced: a service
// that is there, and a list that is there, stay as they are. A machine
// without a service control manager (platform.ini declares Windows 95 or
// 3.1) gets no service.
#include "mora/db/prog/dbini.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "mora/co/croca.h"
#include "mora/co/log.h"
#include "mora/co/msg/db.h"
#include "mora/db/db_rc.h"
#include "platform/services.h"
#include "platform/settings_file.h"
#include "platform/sysinfo.h"
#include "platform/winini.h"

namespace {

constexpr const char* kService = "Quillon";
constexpr const char* kServerPrograms[] = {"kvxrhmn", "kvxschd", "kvxcmps"};
constexpr uint8_t kClient = 0;  // CONFIGURATION: CLIENT

std::string normal_list() {
  std::string list;
  for (const char* program : kServerPrograms) {
    if (!list.empty()) list += "; ";
    list += program;
  }
  return list;
}

void refused(CO_CTX ctx, int err) { co_log2(ctx, KVXDB153E, nullptr, CO_MSG_STDERR, nullptr, "%s", std::strerror(err)); }

}  // namespace

uint16_t ini_service(CO_CTX ctx) {
  if (plat::services_available() != 0) return 0;
  const std::string program = "kvxsagnt";
  const int created = plat::service_create({kService, program + " X", plat::StartType::automatic});
  if (created != 0 && created != EEXIST) {
    refused(ctx, created);
    return DBE_IO_ERROR;
  }
  const bool client = static_cast<const BN_CFG*>(co_croca(ctx, 1))->configuration == kClient;
  if (!client && !plat::platform_setting("kvxsagnt", "normal")) {
    if (int err = plat::profile_set(plat::platform_path("platform.ini"), "kvxsagnt", "normal", normal_list())) {
      refused(ctx, err);
      return DBE_IO_ERROR;
    }
  }
  if (created == 0)
    co_log2(ctx, KVXDB152I, nullptr, CO_MSG_STDOUT, nullptr, "%s|%s", program.c_str(),
            plat::platform_setting("kvxsagnt", "normal").value_or("the agent when the server calls").c_str());
  return 0;
}

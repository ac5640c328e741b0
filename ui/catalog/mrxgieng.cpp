// The local system's start and stop, LAN validation and server tracing
// from the catalog window (mrxgieng.h).
#include "ui/catalog/mrxgieng.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <thread>

#include "mora/co/bytes.h"
#include "mora/co/cfg.h"
#include "mora/co/ident.h"
#include "mora/co/log.h"
#include "mora/co/msg/cl.h"
#include "mora/co/service.h"
#include "mora/co/croca.h"
#include "mora/co/msg/gui.h"
#include "mora/db/db_route.h"
#include "mora/rb/rb_rights.h"
#include "platform/sysinfo.h"
#include "ui/requests/gi_rbque.h"
#include "ui/requests/gi_rbsess.h"
#include "ui/requests/gi_rbwrap.h"
#include "ui/framework/gi_tws.h"
#include "ui/common/morabox.h"
#include "ui/catalog/mrxgicat.h"

using mrxcv::MoraErrorBox;

namespace {

namespace bytes = co::bytes;

constexpr unsigned kEngIdsCatalog = 3115, kEngIdsTargets = 3113, kIdsLanFailed = 3173, kIdsTraceOnFailed = 3149;
constexpr unsigned kTraceOn = 6702, kTraceOff = 6703, kValidateOn = 6809;
constexpr unsigned kIdsNotAdmin = 7670, kIdsNotAuthorized = 7671, kIdsStopped = 7680;
constexpr unsigned kIdsNoCpic = 7677, kIdsStartFailed = 7678, kIdsStarted = 7679;
constexpr uint8_t kNetSna = 1, kNetSnaTcp = 3;
// The answer's 4 bytes are the head of the server's routing table.
constexpr size_t kNetworkTypeAt = 44 + offsetof(DB_ROUTE_TABLE, protocol);
constexpr uint16_t kQuiesce = 3;
// The server switched the tracing already as asked.
constexpr uint16_t kTraceAsAsked = 0x7003;

}  // namespace

namespace {

// One box per kind of program that still runs, in the order the command
// line names them, with the catalog's words for it.
void report_running(Window* window, uint16_t groups) {
  const struct {
    uint16_t bit, message;
  } kOrder[] = {{CO_GRP_SCHED, KVXCL234E}, {CO_GRP_STS, KVXCLB64E}, {CO_GRP_COMM, KVXCL233E}, {CO_GRP_CM, KVXCL232E}};
  for (const auto& g : kOrder) {
    if (!(groups & g.bit)) continue;
    char line[CO_LOG_TEXT_MAX] = {};
    co_log2_notest(tws, g.message, line, CO_MSG_LOG, nullptr, nullptr);
    MoraErrorBox(window, kEngIdsCatalog, std::strlen(line) > 19 ? line + 19 : line, g.message);
  }
}

}  // namespace

std::string start_configuration(uint8_t server_type, uint8_t network, bool server_listed) {
  auto by_network = [network](const char* prefix) {
    return std::string(prefix) + (network == kNetSna ? "SNA" : network == kNetSnaTcp ? "SNATCP" : "TCPIP");
  };
  switch (server_type) {
    case 0: return server_listed ? "CLIENT" : "";
    case 1:
    case 5: return by_network("BASE");
    case 2: return "NOCOMM";
    default: return by_network("COMM");
  }
}

bool start_reads_network_type(uint8_t server_type) {
  return server_type == 1 || server_type == 3 || server_type == 4 || server_type == 5;
}

bool start_needs_cpic(std::string_view configuration) { return configuration.find("SNA") != std::string_view::npos; }

namespace {

// The programs still in the task table from an earlier stop, one box per
// kind, in the order the start names them: true when there were any.
bool report_still_stopping(Window* window) {
  uint16_t groups = 0;
  if (co_check_stopped(tws, &groups) == 0) return false;
  const struct {
    uint16_t bit;
    unsigned message;
  } kOrder[] = {{CO_GRP_SCHED, 7672}, {CO_GRP_STS, 7673}, {CO_GRP_COMM, 7674}, {CO_GRP_CM, 7675}};
  for (const auto& g : kOrder)
    if (groups & g.bit) MoraErrorBox(window, kEngIdsCatalog, g.message);
  return true;
}

// Whether the session's server is one of the base configuration's SERVER
// entries (a client starts only for a server it knows).
bool server_listed(const BN_CFG& cfg, const std::string& server) {
  for (int i = 0; i < kCfgServers; ++i) {
    if (bytes::field_get(cfg.server[i].name, sizeof cfg.server[i].name) != server) continue;
    UI_TRC(2, "StartEngine", "Server[%d] found in base cfg", i);
    return true;
  }
  UI_TRC(2, "StartEngine", "Server %s not found in base cfg", server.c_str());
  return false;
}

std::string session_field(size_t at) {
  return std::string(bytes::field_get(reinterpret_cast<const char*>(tws->start_api_data) + at, 64));
}

// The refusals of who asks: not the machine's administrator, or on the
// server itself without the right to modify the system.
bool start_refused(Window* window) {
  char user[17] = {};
  const bool got = co_get_os_user(tws, user) == 0;
  UI_TRC(4, "StartEngine", "USER = %s", user);
  if (!got || !co_is_os_admin(user)) {
    MoraErrorBox(window, kEngIdsCatalog, kIdsNotAdmin);
    return true;
  }
  if (session_field(RB_ON_TARGET) == session_field(RB_ON_SERVER) && !(gi_rights() & RB_AUTH_SYS_MODIFY)) {
    MoraErrorBox(window, kEngIdsCatalog, kIdsNotAuthorized);
    return true;
  }
  return false;
}

}  // namespace

void StartEngine(Window* window) {
  UI_TRACE("StartEngine");
  if (start_refused(window) || report_still_stopping(window)) return;
  const auto* cfg = static_cast<const BN_CFG*>(co_croca(tws, 1));
  uint8_t network = 0;
  if (start_reads_network_type(cfg->configuration)) {
    rb_query_entry answer{};
    if (const short rc = rbapi_get_network_type(&answer, window, kEngIdsCatalog); rc != 0) {
      UI_TRC(4, "StartEngine", "The network type cannot be read, rc=%d", rc);
      MoraErrorBox(window, kEngIdsCatalog, bad_rc_get_IDS(rc, kIdsStartFailed));
      return;
    }
    network = answer.block[kNetworkTypeAt];
  }
  const bool listed = cfg->configuration != 0 || server_listed(*cfg, session_field(RB_ON_SERVER));
  const std::string configuration = start_configuration(cfg->configuration, network, listed);
  if (configuration.empty()) return;
  if (start_needs_cpic(configuration) && !plat::platform_setting("cpic", "lu").has_value()) {
    UI_TRC(4, "StartEngine", "%s needs the APPC node", configuration.c_str());
    MoraErrorBox(window, kEngIdsCatalog, kIdsNoCpic);
    return;
  }
  if (const uint16_t rc = co_start_system(tws, configuration.c_str(), kStartWaitMs); rc != 0) {
    UI_TRC(4, "StartEngine", "%s did not start, rc=%u", configuration.c_str(), rc);
    MoraErrorBox(window, kEngIdsCatalog, kIdsStartFailed);
    return;
  }
  co_log2(tws, KVXGIJ01I, nullptr, CO_MSG_LOG, nullptr, nullptr);
  MoraInfoBox(window, kEngIdsCatalog, kIdsStarted);
}

void StopEngine(Window* window) {
  UI_TRACE("StopEngine");
  char user[17] = {};
  if (co_get_os_user(tws, user) != 0 || !co_is_os_admin(user)) {
    MoraErrorBox(window, kEngIdsCatalog, kIdsNotAdmin);
    return;
  }
  if (!(gi_rights() & RB_AUTH_SYS_MODIFY)) {
    MoraErrorBox(window, kEngIdsCatalog, kIdsNotAuthorized);
    return;
  }
  co_log2(tws, KVXGIJ02I, nullptr, CO_MSG_LOG, nullptr, nullptr);
  co_stop_tc(tws);
  co_set_signal(tws, EV_SHUT, kQuiesce);
  uint16_t groups = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kStopWaitSeconds);
  while (co_check_stopped(tws, &groups) != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  if (groups != 0) {
    report_running(window, groups);
    return;
  }
  MoraInfoBox(window, kEngIdsCatalog, kIdsStopped);
}

void UpdateLan(Window* window, unsigned short on) {
  UI_TRACE("UpdateLan");
  if (const short rc = rbapi_base_save(on, window, kEngIdsCatalog); rc != 0)
    MoraErrorBox(window, kEngIdsCatalog, bad_rc_get_IDS(rc, kIdsLanFailed));
}

void UpdateTrace(Window* window, Menu* menu, unsigned short off, unsigned int message) {
  UI_TRACE("UpdateTrace");
  const char* own = reinterpret_cast<const char*>(tws->start_api_data + RB_ON_TARGET);
  // The wrapper takes the switch as "on".
  const uint16_t rc = static_cast<uint16_t>(rbapi_set_tracing(own, off == 0 ? 1 : 0, window, kEngIdsCatalog));
  if (rc != 0 && rc != kTraceAsAsked) {
    MoraErrorBox(window, kEngIdsCatalog, bad_rc_get_IDS(static_cast<int16_t>(rc), kIdsTraceOnFailed + off));
    return;
  }
  MoraInfoBox(window, kEngIdsTargets, message);
  if (menu == nullptr) return;
  if (off == 1) {
    menu->EnableItem(kTraceOn);
    menu->DisableItem(kTraceOff);
  } else {
    menu->DisableItem(kTraceOn);
    menu->EnableItem(kTraceOff);
  }
}

void catalog_start_engine(CatalogWnd& window, unsigned int) { StartEngine(&window); }

void catalog_stop_engine(CatalogWnd& window, unsigned int) { StopEngine(&window); }

void catalog_validate_lan(CatalogWnd& window, unsigned int id) { UpdateLan(&window, id == kValidateOn ? 1 : 0); }

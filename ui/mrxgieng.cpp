// LAN validation and server tracing from the catalog window (mrxgieng.h).
#include "ui/mrxgieng.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

#include "mora/co/bytes.h"
#include "mora/co/ident.h"
#include "mora/co/log.h"
#include "mora/co/msg/cl.h"
#include "mora/co/service.h"
#include "mora/co/croca.h"
#include "ui/gi_rbsess.h"
#include "ui/gi_rbwrap.h"
#include "ui/gi_tws.h"
#include "ui/morabox.h"
#include "ui/mrxgicat.h"

namespace {

constexpr unsigned kIdsCatalog = 3115, kIdsTargets = 3113, kIdsLanFailed = 3173, kIdsTraceOnFailed = 3149;
constexpr unsigned kTraceOn = 6702, kTraceOff = 6703, kValidateOn = 6809;
constexpr unsigned kIdsNotAdmin = 7670, kIdsNotAuthorized = 7671, kIdsStopped = 7680;
constexpr uint32_t kRightSystemModify = 0x2000;
constexpr uint16_t kQuiesce = 3;
// The server switched the tracing already as asked.
constexpr uint16_t kTraceAsAsked = 0x7003;

}  // namespace

namespace {

// One box per kind of program that still runs, in the order the command
// line names them, with the catalog's words for it.
void report_running(Window* window, uint16_t groups) {
  // The table's order is the order of the boxes. Several bits may be set, and each one gets its
  // own box.
  const struct {
    uint16_t bit, message;
  } kOrder[] = {{CO_GRP_SCHED, KVXCL234E}, {CO_GRP_STS, KVXCLB64E}, {CO_GRP_COMM, KVXCL233E}, {CO_GRP_CM, KVXCL232E}};
  for (const auto& g : kOrder) {
    if (!(groups & g.bit)) continue;
    char line[CO_LOG_TEXT_MAX] = {};
    co_log2_notest(tws, g.message, line, CO_MSG_LOG, nullptr, nullptr);
    // Drops the first 19 characters of the formatted log line. A line of 19 characters or fewer is
    // shown whole, so the pointer never moves past the text.
    MoraErrorBox(window, kIdsCatalog, std::strlen(line) > 19 ? line + 19 : line, g.message);
  }
}

}  // namespace

void StopEngine(Window* window) {
  UI_TRACE("StopEngine");
  char user[17] = {};
  // Two separate conditions must hold: the operating system user is an administrator, and the
  // session has the system modify right. A failed user lookup counts as not being an
  // administrator.
  if (co_get_os_user(tws, user) != 0 || !co_is_os_admin(user)) {
    MoraErrorBox(window, kIdsCatalog, kIdsNotAdmin);
    return;
  }
  if (!(gi_rights() & kRightSystemModify)) {
    MoraErrorBox(window, kIdsCatalog, kIdsNotAuthorized);
    return;
  }
  co_stop_tc(tws);
  co_set_signal(tws, EV_SHUT, kQuiesce);
  uint16_t groups = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kStopWaitSeconds);
  // The check comes before the clock, so groups is filled at least once, and once more after the
  // last sleep. The calling thread is held here, for up to roughly kStopWaitSeconds plus the time
  // of the calls.
  while (co_check_stopped(tws, &groups) != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  if (groups != 0) {
    report_running(window, groups);
    return;
  }
  MoraInfoBox(window, kIdsCatalog, kIdsStopped);
}

void UpdateLan(Window* window, unsigned short on) {
  UI_TRACE("UpdateLan");
  if (const short rc = rbapi_base_save(on, window, kIdsCatalog); rc != 0)
    MoraErrorBox(window, kIdsCatalog, bad_rc_get_IDS(rc, kIdsLanFailed));
}

void UpdateTrace(Window* window, Menu* menu, unsigned short off, unsigned int message) {
  UI_TRACE("UpdateTrace");
  const char* own = reinterpret_cast<const char*>(tws->start_api_data + RB_ON_TARGET);
  // The wrapper takes the switch as "on".
  const uint16_t rc = static_cast<uint16_t>(rbapi_set_tracing(own, off == 0 ? 1 : 0, window, kIdsCatalog));
  // Finding the tracing already as asked counts as success, so the menu items below are still
  // brought into line with the server.
  if (rc != 0 && rc != kTraceAsAsked) {
    MoraErrorBox(window, kIdsCatalog, bad_rc_get_IDS(static_cast<int16_t>(rc), kIdsTraceOnFailed + off));
    return;
  }
  MoraInfoBox(window, kIdsTargets, message);
  // A caller without a menu still gets the message box.
  if (menu == nullptr) return;
  // Only the opposite switch stays available: after turning tracing off, 6702 is enabled and 6703
  // disabled.
  if (off == 1) {
    menu->EnableItem(kTraceOn);
    menu->DisableItem(kTraceOff);
  } else {
    menu->DisableItem(kTraceOn);
    menu->EnableItem(kTraceOff);
  }
}

void catalog_stop_engine(CatalogWnd& window, unsigned int) { StopEngine(&window); }

// One action serves both validation items: 6809 gives 1, and any other id gives 0.
void catalog_validate_lan(CatalogWnd& window, unsigned int id) { UpdateLan(&window, id == kValidateOn ? 1 : 0); }

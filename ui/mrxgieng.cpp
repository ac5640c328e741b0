// LAN validation and server tracing from the catalog window (mrxgieng.h).
#include "ui/mrxgieng.h"

#include <cstdint>
#include <vector>

#include "mora/co/bytes.h"
#include "ui/gi_rbsess.h"
#include "ui/gi_rbwrap.h"
#include "ui/gi_tws.h"
#include "ui/morabox.h"
#include "ui/mrxgicat.h"

namespace {

constexpr uint16_t kBaseRecord = 0, kBaseRecordLen = 4988, kReplace = 2;
constexpr size_t kLanValidation = 66;
constexpr unsigned kIdsCatalog = 3115, kIdsTargets = 3113, kIdsLanFailed = 3173, kIdsTraceOnFailed = 3149;
constexpr unsigned kTraceOn = 6702, kTraceOff = 6703, kValidateOn = 6809;
// The server switched the tracing already as asked.
constexpr uint16_t kTraceAsAsked = 0x7003;

}  // namespace

short rbapi_base_save(unsigned short value, Window* window, unsigned int title) {
  UI_TRACE("rbapi_base_save");
  std::vector<uint8_t> record(kBaseRecordLen);
  if (short rc = rbapi_get_entry(kBaseRecord, kBaseRecordLen, 0, 0, 0, record.data(), window, title); rc != 0)
    return rc;
  co::bytes::store16le(record.data() + kLanValidation, value);
  return rbapi_save_entry(kReplace, kBaseRecord, kBaseRecordLen, 0, 0, 0, record.data(), window, title);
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
  if (rc != 0 && rc != kTraceAsAsked) {
    MoraErrorBox(window, kIdsCatalog, bad_rc_get_IDS(static_cast<int16_t>(rc), kIdsTraceOnFailed + off));
    return;
  }
  MoraInfoBox(window, kIdsTargets, message);
  if (menu == nullptr) return;
  if (off == 1) {
    menu->EnableItem(kTraceOn);
    menu->DisableItem(kTraceOff);
  } else {
    menu->DisableItem(kTraceOn);
    menu->EnableItem(kTraceOff);
  }
}

void catalog_validate_lan(CatalogWnd& window, unsigned int id) { UpdateLan(&window, id == kValidateOn ? 1 : 0); }

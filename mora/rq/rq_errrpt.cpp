// Error reports: a request that cannot be carried out at all is answered,
// in place, by the report its type has, as if its target had failed it:
// status 3 with the sense code, and the marks its readers expect.
//
// Marks by report type (entry offsets; D = the report data, at 1920, or
// at 1936 behind the head of a combined report 27 or 28):
//   17, 27  D+478 u16 48, detail at D+496     18  detail at 2396
//   19      detail at 2392                    20  byte 1932 = X'FF' (no detail)
//   21, 28  D+8 u16 7, detail at D+20         24  1928 = 1, 1676 = 3
//   25      1928 = 1, 1598 = 3                26  1928 = 1, 1510 = 3
//   29      detail at 1936
//   30, 33, 34, 35, 38, 40: none; any other report type has no error form.
// Where a report has room for a detail global name and none is given, the
// first byte of that room is X'FF'.
#include <cstring>

#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/msg/rq.h"
#include "mora/co/trace.h"
#include "mora/rq/rq.h"
#include "mora/vl/kvxvl.h"

namespace {

using co::bytes::store16le;

constexpr uint16_t kErrorStatus = 3;
constexpr size_t kData = QE_TYPE_DATA_OFF;
constexpr size_t kSecond = QE_TYPE_DATA_OFF + QE_RPT_HEAD_LEN;

uint8_t* at(QUEUE_ENTRY* e, size_t off) { return reinterpret_cast<uint8_t*>(e) + off; }

// Where the report's own data (and status) lies: behind the head of a
// combined report.
size_t report_data(const QUEUE_ENTRY* e) {
  return e->type == Q_SINSTALL_RPT || e->type == Q_SINITIATE_RPT ? kSecond : kData;
}

void put_detail(QUEUE_ENTRY* e, size_t off, const dc_glob* detail) {
  if (detail)
    std::memcpy(at(e, off), detail, sizeof *detail);
  else
    *at(e, off) = 0xFF;
}

void transfer_marks(QUEUE_ENTRY* e, size_t kind_word) {
  store16le(at(e, 1928), 1);
  store16le(at(e, kind_word), 3);
}

// The marks of the report type; false for a type without an error form.
bool mark(CO_CTX ctx, QUEUE_ENTRY* e, const dc_glob* detail) {
  const char* what = nullptr;
  switch (e->type) {
    case Q_INSTALL_RPT:
    case Q_SINSTALL_RPT:
      what = "(send) Install report";
      store16le(at(e, report_data(e) + 478), 48);
      put_detail(e, report_data(e) + 496, detail);
      break;
    case Q_REMOVE_RPT:
      what = "Remove report";
      put_detail(e, 2396, detail);
      break;
    case Q_ACCEPT_RPT:
      what = "Accept report";
      put_detail(e, 2392, detail);
      break;
    case Q_ACTIVATE_RPT:
      what = "Activate report";
      *at(e, 1932) = 0xFF;
      break;
    case Q_INITIATE_RPT:
    case Q_SINITIATE_RPT:
      what = "(Send) initiate report";
      store16le(at(e, report_data(e) + 8), 7);
      put_detail(e, report_data(e) + 20, detail);
      break;
    case Q_DELETE_RPT:
      what = "Delete report";
      transfer_marks(e, 1676);
      break;
    case Q_STORE_RPT:
      what = "Store report";
      transfer_marks(e, 1598);
      break;
    case Q_FETCH_RPT:
      what = "Fetch report";
      transfer_marks(e, 1510);
      break;
    case Q_UNINSTALL_RPT:
      what = "Uninstall report";
      put_detail(e, 1936, detail);
      break;
    case Q_RET_INV_RPT: what = "Retrieve Inventory report"; break;
    case Q_AUTHORIZE_RPT: what = "Authorize report"; break;
    case Q_UNAUTHORIZE_RPT: what = "Unauthorize report"; break;
    case Q_CHKCM_RPT: what = "Check CM report"; break;
    case Q_UPDCM_RPT: what = "Update CM report"; break;
    case Q_CLOSE_CONN_WIN_RPT: what = "close report"; break;
    default:
      co_trc2(ctx, 1, TRC_RHLIB, "rq_err_report", "Internal fault");
      return false;
  }
  co_trc2(ctx, 3, TRC_RHLIB, "rq_err_report", "%s", what);
  return true;
}

}  // namespace

uint16_t rq_err_report(CO_CTX ctx, QUEUE_ENTRY* entry, const dc_glob* detail, uint32_t sense) {
  CO_TRACE_FUNCTION(ctx);
  // The detail may lie inside the entry that the report builder rewrites.
  dc_glob own;
  if (detail) own = *detail;
  const uint16_t major = static_cast<uint16_t>(sense >> 16), minor = static_cast<uint16_t>(sense & 0xFFFF);
  if (rq_report(ctx, entry) == 0) {
    char type_text[VL_REQ_STR_LEN] = "";
    vl_get_req_str(ctx, entry->type, type_text);
    co_log2(ctx, KVXRQ123W, nullptr, CO_MSG_LOG, nullptr, "%s|%4.4lx|%4.4lx", type_text,
            static_cast<unsigned long>(major), static_cast<unsigned long>(minor));
    return co_trc_fn_.ret(0);
  }
  if (!mark(ctx, entry, detail ? &own : nullptr)) rq_log_and_abort(ctx, RQ_PT_NO_ERROR_FORM, entry->type);
  const DC_STATUS status{kErrorStatus, 0, major, minor};
  std::memcpy(at(entry, report_data(entry)), &status, sizeof status);
  entry->ng_values[0] = 0xFFFFFFFF;
  return co_trc_fn_.ret(1);
}

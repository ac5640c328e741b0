// The type table of QUEUE_ENTRY (qentry.h): category, length of the
// type-specific data, whether a DC_STATUS leads it, and the report type that
// answers each request type. Request types 1 to 14 are answered by their
// type plus 16; authorize, unauthorize, check CM, update CM and close
// connection window have reports of their own numbers.
#include "mora/co/qentry.h"

#include <algorithm>
#include <iterator>

namespace {

constexpr uint16_t kStoreInstall = QE_SECOND_PART_OFF - QE_TYPE_DATA_OFF + QE_INSTALL_DATA_LEN;
constexpr uint16_t kStoreInitiate = QE_SECOND_PART_OFF - QE_TYPE_DATA_OFF + QE_INITIATE_DATA_LEN;

constexpr QE_TYPE_INFO kTypes[] = {
    {Q_INSTALL_REQ, QE_REQUEST, QE_INSTALL_DATA_LEN, false, Q_INSTALL_RPT},
    {Q_REMOVE_REQ, QE_REQUEST, 10, false, Q_REMOVE_RPT},
    {Q_ACCEPT_REQ, QE_REQUEST, 4, false, Q_ACCEPT_RPT},
    {Q_ACTIVATE_REQ, QE_REQUEST, 4, false, Q_ACTIVATE_RPT},
    {Q_INITIATE_REQ, QE_REQUEST, QE_INITIATE_DATA_LEN, false, Q_INITIATE_RPT},
    {Q_DELETE_REQ, QE_REQUEST, 2, false, Q_DELETE_RPT},
    {QE_TYPE_STORE, QE_REQUEST, QE_STORE_DATA_LEN, false, Q_STORE_RPT},
    {QE_TYPE_FETCH, QE_REQUEST, QE_STORE_DATA_LEN, false, Q_FETCH_RPT},
    {Q_SINSTALL_REQ, QE_REQUEST, kStoreInstall, false, Q_SINSTALL_RPT},
    {Q_SINITIATE_REQ, QE_REQUEST, kStoreInitiate, false, Q_SINITIATE_RPT},
    {Q_UNINSTALL_REQ, QE_REQUEST, 8, false, Q_UNINSTALL_RPT},
    {Q_RET_INV_REQ, QE_REQUEST, 0, false, Q_RET_INV_RPT},
    {Q_CANCEL_CMD, QE_COMMAND, 104, false, 0},
    {Q_INSTALL_RPT, QE_REPORT, 496, true, 0},
    {Q_REMOVE_RPT, QE_REPORT, 476, true, 0},
    {Q_ACCEPT_RPT, QE_REPORT, 472, true, 0},
    {Q_ACTIVATE_RPT, QE_REPORT, 12, true, 0},
    {Q_INITIATE_RPT, QE_REPORT, 20, true, 0},
    {Q_TRANSFER_RPT, QE_REPORT, 12, true, 0},
    {Q_DISTRIB_RPT, QE_REPORT, 8, true, 0},
    {Q_DELETE_RPT, QE_REPORT, 14, true, 0},
    {Q_STORE_RPT, QE_REPORT, 14, true, 0},
    {Q_FETCH_RPT, QE_REPORT, QE_RPT_HEAD_LEN + QE_STORE_DATA_LEN, true, 0},
    {Q_SINSTALL_RPT, QE_REPORT, QE_RPT_HEAD_LEN + 496, true, 0},
    {Q_SINITIATE_RPT, QE_REPORT, QE_RPT_HEAD_LEN + 20, true, 0},
    {Q_UNINSTALL_RPT, QE_REPORT, 96, true, 0},
    {Q_RET_INV_RPT, QE_REPORT, 8, true, 0},
    {Q_REBOOT_COMP, QE_REPORT, 8, true, 0},
    {Q_VAGUE_CM_RPT, QE_REPORT, 8, true, 0},
    {Q_AUTHORIZE_RPT, QE_REPORT, 8, true, 0},
    {Q_UNAUTHORIZE_RPT, QE_REPORT, 8, true, 0},
    {Q_CHKCM_RPT, QE_REPORT, 8, true, 0},
    {Q_AUTOREG_RPT, QE_REPORT, 8, true, 0},
    {Q_UFID_RPT, QE_REPORT, 8, true, 0},
    {Q_UPDCM_RPT, QE_REPORT, 20, true, 0},
    {Q_TYPE39_RPT, QE_REPORT, 10, true, 0},
    {Q_CLOSE_CONN_WIN_RPT, QE_REPORT, 8, true, 0},
    {Q_EXECPLAN_REQ, QE_REQUEST, 264, false, 0},
    {Q_AUTHORIZE_REQ, QE_REQUEST, 0, false, Q_AUTHORIZE_RPT},
    {Q_UNAUTHORIZE_REQ, QE_REQUEST, 0, false, Q_UNAUTHORIZE_RPT},
    {Q_RESCHED_CMD, QE_COMMAND, 104 + 228, false, 0},
    {Q_HOLD_CMD, QE_COMMAND, 88, false, 0},
    {Q_RELEASE_CMD, QE_COMMAND, 88, false, 0},
    {Q_RESET_PLAN_CMD, QE_COMMAND, 90, false, 0},
    {Q_CHKCM_REQ, QE_REQUEST, 0, false, Q_CHKCM_RPT},
    {Q_UPDCM_REQ, QE_REQUEST, 6, false, Q_UPDCM_RPT},
    {Q_OPEN_CONN_WIN_REQ, QE_REQUEST, 2, false, 0},
    {Q_CLOSE_CONN_WIN_REQ, QE_REQUEST, 0, false, Q_CLOSE_CONN_WIN_RPT},
    {Q_ANY_TYPE, 0, 0, false, 0},
};
static_assert(kStoreInstall == QE_TYPE_DATA_LEN);
static_assert(std::is_sorted(std::begin(kTypes), std::end(kTypes),
                             [](const QE_TYPE_INFO& a, const QE_TYPE_INFO& b) { return a.type < b.type; }));

}  // namespace

const QE_TYPE_INFO* qe_type_info(uint16_t type) {
  auto it = std::lower_bound(std::begin(kTypes), std::end(kTypes), type,
                             [](const QE_TYPE_INFO& e, uint16_t t) { return e.type < t; });
  return it != std::end(kTypes) && it->type == type ? &*it : nullptr;
}

const QE_TYPE_INFO* qe_type_table(size_t* count) {
  *count = std::size(kTypes);
  return kTypes;
}

// Layout tables of this library's request blocks for the base library's
// record translation between platforms (recxlat.h), registered when the
// library is loaded, and the reader of the session's client version and
// level that the translation asks for. The header RB_COMMON is the base
// library's own; the tables list the integers behind it.
#include "mora/co/recxlat.h"
#include "mora/rh/rbh_server.h"

namespace {

constexpr XLAT_LAYOUT S(uint32_t off) { return {XL_SHORT, off, nullptr}; }
constexpr XLAT_LAYOUT L(uint32_t off) { return {XL_LONG, off, nullptr}; }
constexpr XLAT_LAYOUT kEnd{XL_END, 0, nullptr};

// 'ON': authorization flags, client kind, target OS, target type, max
// targets, version, level, session key, plan authorization, protocol.
constexpr XLAT_LAYOUT kStartApi[] = {L(220), S(224), S(226), S(228), S(230), L(232),
                                     L(236), L(260), L(264), S(268), kEnd};
// 'DT': the year and the seconds since 1970.
constexpr XLAT_LAYOUT kDateTime[] = {S(28), L(36), kEnd};
// 'TR': agent mask, action, query answer.
constexpr XLAT_LAYOUT kTraceCtl[] = {S(92), S(94), S(96), kEnd};
// 'LM': message number, kind.
constexpr XLAT_LAYOUT kLogMessage[] = {S(28), S(30), kEnd};
// 'HL': action.
constexpr XLAT_LAYOUT kHoldCtl[] = {S(92), kEnd};
// 'PW': the year of the last failed logon.
constexpr XLAT_LAYOUT kCheckPwd[] = {S(124), kEnd};
// 'QM': log generation, offsets, the years of the time range, sequence
// numbers and recursions, the switches, level, counts and the log's size;
// the answer area is text.
constexpr XLAT_LAYOUT kQueryLog[] = {L(92),  L(184), L(188), L(192), S(196), S(204), L(220), L(224), S(228),
                                     S(230), S(328), S(330), S(332), S(334), S(338), S(340), S(342), L(344),
                                     kEnd};

uint16_t client_level(CO_CTX ctx, uint32_t* version, uint32_t* level) {
  const RBH_CONN* conn = rbh_conn(ctx);
  if (!conn) return 0;
  *version = conn->api_version;
  *level = conn->api_level;
  return 1;
}

[[maybe_unused]] const bool g_registered = [] {
  co_xlat_register("RB:ON", kStartApi);
  co_xlat_register("RB:DT", kDateTime);
  co_xlat_register("RB:TR", kTraceCtl);
  co_xlat_register("RB:LM", kLogMessage);
  co_xlat_register("RB:HL", kHoldCtl);
  co_xlat_register("RB:PW", kCheckPwd);
  co_xlat_register("RB:QM", kQueryLog);
  co_xlat_register_client_level(client_level);
  return true;
}();

}  // namespace

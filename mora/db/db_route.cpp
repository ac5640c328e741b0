// Routing table and SNA/DS connection families (records, text forms and
// locks in db_route.h).
//
// A routing table is accepted or refused whole: one bad route line (a wrong
// number of fields, a name too long, a service word in no list, a hop count
// that is no number) refuses the table with DBE_BAD_RECORD. A table is
// written only when every route in use can be read back as it is: a route
// without a connection name, or with white space in a name, is refused.
#include "mora/db/db_route.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

#include "mora/co/log.h"
#include "mora/co/msg/db_text.h"
#include "mora/co/trace.h"
#include "mora/db/db_attach.h"
#include "mora/db/db_textfile.h"
#include "mora/db/db_trgtab.h"
#include "mora/db/kvxdb.h"

const KW_WORD rte_priority_words[] = {
    {"ANY", 255},   {"FAST", 240},  {"CONTROL", 208}, {"DATA16", 128}, {"DATA15", 120}, {"DATA14", 112},
    {"DATA13", 104}, {"DATA12", 96}, {"DATA11", 88},  {"DATA10", 80},  {"DATA9", 72},   {"DATA8", 64},
    {"DATA7", 56},  {"DATA6", 48},  {"DATA5", 40},    {"DATA4", 32},   {"DATA3", 24},   {"DATA2", 16},
    {"DATA1", 8},   {"NULL", 0}};
const KW_WORD rte_protection_words[] = {{"ANY", 255}, {"LEVEL2", 48}, {"NULL", 0}};
const KW_WORD rte_capacity_words[] = {{"ANY", 255},        {"0DATA", 0},         {"1MEGABYTE", 20},
                                      {"4MEGABYTES", 22}, {"16MEGABYTES", 24}, {"NULL", 0}};
const KW_WORD rte_security_words[] = {{"ANY", 255}, {"LEVEL2", 32}, {"NULL", 0}};

namespace {

constexpr char kRteFile[] = "routetab";
constexpr char kScnDir[] = "snadscon";
constexpr uint8_t kAny = 255;

void trace(CO_CTX ctx, const char* fn, const char* format, auto... args) {
  if (co_trc_test(ctx, 2, TRC_DB)) co_trc2(ctx, 2, TRC_DB, fn, format, args...);
}



bool has_white(std::string_view s) { return s.find_first_of(" \t\r\n\v\f") != std::string_view::npos; }

std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  constexpr std::string_view kWhite = " \t\r\n\v\f";
  size_t at = line.find_first_not_of(kWhite);
  while (at != std::string_view::npos) {
    size_t end = line.find_first_of(kWhite, at);
    words.push_back(line.substr(at, end == std::string_view::npos ? end : end - at));
    at = end == std::string_view::npos ? end : line.find_first_not_of(kWhite, end);
  }
  return words;
}

const char* rte_protocol_word(uint8_t v) { return v == RTE_TCPIP ? "TCP/IP" : v == RTE_BOTH ? "BOTH" : "APPC"; }

const char* scn_protocol_word(uint8_t v) {
  switch (v) {
    case SCN_TCPIP: return "TCP/IP";
    case SCN_IPX: return "IPX";
    case SCN_NBI: return "NBI";
    default: return "APPC";
  }
}

constexpr KW_WORD kRteProtocols[] = {{"APPC", RTE_APPC}, {"TCP/IP", RTE_TCPIP}, {"BOTH", RTE_BOTH}, {"NULL", 0}};
constexpr KW_ROW kRteTable[] = {
    kw_row("NETWORK PROTOCOL", KW_WORD_LIST, 1, offsetof(DB_ROUTE_TABLE, protocol), kRteProtocols),
    kw_row("*", KW_SPECIAL_ONLY, sizeof(DB_ROUTE), offsetof(DB_ROUTE_TABLE, route), nullptr, SNDS_RTE_PRS,
           kMaxRoutes, 7),
    kw_end(),
};

constexpr KW_WORD kScnProtocols[] = {
    {"APPC", SCN_APPC}, {"TCP/IP", SCN_TCPIP}, {"IPX", SCN_IPX}, {"NBI", SCN_NBI}, {"NULL", 0}};
constexpr KW_WORD kScnTypes[] = {{"SNA", SCN_SNA}, {"STS", SCN_STS}, {"NULL", 0}};
constexpr KW_ROW kScnTable[] = {
    kw_row("PROTOCOL", KW_WORD_LIST, 1, offsetof(DB_SNADS_CONN, protocol), kScnProtocols),
    kw_row("TYPE", KW_WORD_LIST, 1, offsetof(DB_SNADS_CONN, conn_type), kScnTypes),
    kw_row("SEND TP SYMBOLIC DESTINATION", KW_STRING, 9, offsetof(DB_SNADS_CONN, send_tp)),
    kw_row("RECEIVE TP SYMBOLIC DESTINATION", KW_STRING, 9, offsetof(DB_SNADS_CONN, recv_tp)),
    kw_row("NEXT DSU", KW_SPECIAL_ONLY, 16, offsetof(DB_SNADS_CONN, next_dsu), nullptr, rgn_ren_prs),
    kw_row("TRANSMISSION TIME-OUT", KW_UINT32, 4, offsetof(DB_SNADS_CONN, trans_timeout)),
    kw_row("RETRY LIMIT", KW_UINT16, 2, offsetof(DB_SNADS_CONN, retry_limit)),
    kw_row("SEND MU_ID TIME-OUT", KW_UINT32, 4, offsetof(DB_SNADS_CONN, send_muid_timeout)),
    kw_row("RECEIVE MU_ID TIME-OUT", KW_UINT32, 4, offsetof(DB_SNADS_CONN, recv_muid_timeout)),
    kw_row("REMOTE SERVER NAME", KW_STRING, 64, offsetof(DB_SNADS_CONN, server)),
    kw_row("TCP/IP TIME-OUT", KW_UINT32, 4, offsetof(DB_SNADS_CONN, tcp_timeout)),
    kw_end(),
};

// The four service words of a route in the order of their fields.
constexpr const KW_WORD* kServiceLists[] = {rte_priority_words, rte_protection_words, rte_capacity_words,
                                            rte_security_words};

// A route that the writer can print so that the reader gets it back.
bool writable(const DB_ROUTE& r) {
  std::string rgn = text_field(r.rgn), ren = text_field(r.ren), conn = text_field(r.connection);
  return !conn.empty() && !has_white(rgn) && !has_white(ren) && !has_white(conn) &&
         rgn.find('.') == std::string::npos;
}

// Routes of the record that lie within `length` bytes.
size_t routes_within(const DB_ROUTE_TABLE& t, uint32_t length) {
  size_t fit = length > offsetof(DB_ROUTE_TABLE, route) ? (length - offsetof(DB_ROUTE_TABLE, route)) / sizeof(DB_ROUTE) : 0;
  return std::min({static_cast<size_t>(t.num_routes), fit, static_cast<size_t>(kMaxRoutes)});
}

// The name of the target at the connection's next DSU into its remote
// server name. The target table is read under DBR_MEM, the lock its writers
// hold; DBRFILE, held by this call, comes first in the lock order.
bool server_from_next_dsu(CO_CTX ctx, DB_SNADS_CONN& conn) {
  if (!db_tcb(ctx)) return false;  // not attached: no table to look in
  DbMemLock mem(ctx);
  TRG_CNTL* target = nullptr;
  if (trg_from_rr(ctx, conn.next_dsu, &target) != 0) return false;
  kw_put_text(conn.server, sizeof conn.server - 1,
              std::string_view(target->target_name, strnlen(target->target_name, sizeof target->target_name)));
  return true;
}

// The remote server name of a connection whose file names none: the name of
// the target at the next DSU, else the text of KVXDB150I.
void fill_server_name(CO_CTX ctx, DB_SNADS_CONN& conn) {
  constexpr char kFn[] = "get_scn";
  trace(ctx, kFn, "Server name is blank trying to build it");
  if (server_from_next_dsu(ctx, conn)) {
    trace(ctx, kFn, "Server name is %s", conn.server);
    return;
  }
  trace(ctx, kFn, "Unable to convert DSU name");
  // The formatted message: an 8-character control prefix, the 9-character
  // name, a colon and a blank, then the text.
  constexpr size_t kPrefix = 19;
  char formatted[CO_LOG_TEXT_MAX + 1] = {};
  co_log2_notest(ctx, KVXDB150I, formatted, CO_MSG_LOG, nullptr, nullptr);
  size_t len = std::strlen(formatted);
  kw_put_text(conn.server, sizeof conn.server - 1,
              len > kPrefix ? std::string_view(formatted + kPrefix) : std::string_view{});
}

// Defaults of a connection read (fields within `length` only).
void scn_defaults(CO_CTX ctx, uint16_t rc, void* record, uint32_t length) {
  constexpr char kFn[] = "get_scn";
  if (rc != 0 && rc != DBE_BAD_RECORD) return;
  auto* bytes = static_cast<uint8_t*>(record);
  if (length > offsetof(DB_SNADS_CONN, protocol) && bytes[offsetof(DB_SNADS_CONN, protocol)] == 0) {
    bytes[offsetof(DB_SNADS_CONN, protocol)] = SCN_APPC;
    trace(ctx, kFn, "setting PROTOCOL to default SNA");
  }
  if (length > offsetof(DB_SNADS_CONN, conn_type) && bytes[offsetof(DB_SNADS_CONN, conn_type)] == 0) {
    bytes[offsetof(DB_SNADS_CONN, conn_type)] = SCN_SNA;
    trace(ctx, kFn, "setting TYPE to default SNA_CONN");
  }
  if (rc == 0 && length >= offsetof(DB_SNADS_CONN, tcp_timeout)) {
    auto& conn = *static_cast<DB_SNADS_CONN*>(record);
    if (conn.server[0] == '\0') fill_server_name(ctx, conn);
  }
}

}  // namespace

// ---- routing table -------------------------------------------------------------

uint16_t rte_str_to_num(CO_CTX ctx, const KW_WORD* list, std::string_view word, uint8_t* value,
                        const char* type_text) {
  for (const KW_WORD* w = list; std::strcmp(w->word, "NULL") != 0; ++w) {
    if (word == w->word) {
      *value = static_cast<uint8_t>(w->value);
      return 0;
    }
  }
  std::string text(word);
  co_log2(ctx, KVXDB024E, nullptr, CO_MSG_LOG, nullptr, "%s||%s", text.c_str(), type_text);
  return DBE_BAD_RECORD;
}

const char* rte_num_to_str(CO_CTX, const KW_WORD* list, uint32_t value) {
  for (const KW_WORD* w = list; std::strcmp(w->word, "NULL") != 0; ++w)
    if (w->value == value) return w->word;
  return list[0].word;
}

uint16_t SNDS_RTE_PRS(CO_CTX ctx, int32_t, const char* name, const KW_ROW&, std::string_view value, uint8_t* dest,
                      uint8_t* record, const char* type_text) {
  constexpr char kFn[] = "SNDS_RTE_PRS";
  std::string_view line = value.substr(0, value.find('\0'));
  std::vector<std::string_view> w = words_of(line);
  DB_ROUTE route{};
  std::string_view connection;
  std::string_view hops;
  switch (w.size()) {
    case 2:
    case 3:
      connection = w[1];
      if (w.size() == 3) hops = w[2];
      route.priority = route.protection = route.capacity = route.security = kAny;
      trace(ctx, kFn, "Service parameters omitted");
      break;
    case 6:
    case 7: {
      connection = w[5];
      if (w.size() == 7) hops = w[6];
      uint8_t* services[] = {&route.priority, &route.protection, &route.capacity, &route.security};
      for (int i = 0; i < 4; ++i) {
        uint16_t rc = rte_str_to_num(ctx, kServiceLists[i], w[1 + i], services[i], type_text);
        if (rc != 0) return rc;
      }
      trace(ctx, kFn, "Service parameters defined");
      break;
    }
    default: {
      std::string text(line);
      co_log2(ctx, KVXDB079E, nullptr, CO_MSG_LOG, nullptr, "%s|%s", text.c_str(), type_text);
      return DBE_BAD_RECORD;
    }
  }
  if (hops.empty()) {
    trace(ctx, kFn, "Omitted hop count defaulting to 0");
  } else {
    auto [end, ec] = std::from_chars(hops.data(), hops.data() + hops.size(), route.hop_count);
    if (ec != std::errc() || end != hops.data() + hops.size()) {
      std::string text(hops);
      co_log2(ctx, KVXDB023E, nullptr, CO_MSG_LOG, nullptr, "%s|HOP COUNT|-32768|32767|%s|%s", text.c_str(), name,
              type_text);
      return DBE_BAD_RECORD;
    }
  }
  size_t dot = w[0].find('.');
  if (dot == std::string_view::npos) {
    std::string text(w[0]);
    co_log2(ctx, KVXDB053E, nullptr, CO_MSG_LOG, nullptr, "Dest|%s|%s|%s", text.c_str(), name, type_text);
    return DBE_BAD_RECORD;
  }
  std::string_view rgn = w[0].substr(0, dot);
  std::string_view ren = w[0].substr(dot + 1);
  if (rgn.size() > 8) return kw_log_too_long(ctx, "Dest RGN", rgn, rgn.size(), 8, "", type_text);
  if (ren.size() > 8) return kw_log_too_long(ctx, "Dest REN", ren, ren.size(), 8, "", type_text);
  if (connection.size() > 15)
    return kw_log_too_long(ctx, "Connection Name", connection, connection.size(), 15, "", type_text);
  kw_put_text(route.rgn, sizeof route.rgn, rgn);
  kw_put_text(route.ren, sizeof route.ren, ren);
  kw_put_text(route.connection, sizeof route.connection, connection);
  std::memcpy(dest, &route, sizeof route);
  uint16_t count;
  std::memcpy(&count, record, sizeof count);
  ++count;
  std::memcpy(record, &count, sizeof count);
  return 0;
}

uint32_t unparse_rte(CO_CTX ctx, std::string& text, const void* record, uint32_t length) {
  CO_TRACE_FUNCTION(ctx);
  const auto& t = *static_cast<const DB_ROUTE_TABLE*>(record);
  size_t start = text.size();
  text_printf(text, "NETWORK PROTOCOL:         %s\n", rte_protocol_word(t.protocol));
  size_t n = routes_within(t, length);
  for (size_t i = 0; i < n; ++i) {
    const DB_ROUTE& r = t.route[i];
    text_printf(text, "%s.%s  %s  %s  %s  %s  %s  %hd\n\n", text_field(r.rgn).c_str(), text_field(r.ren).c_str(),
        rte_num_to_str(ctx, rte_priority_words, r.priority), rte_num_to_str(ctx, rte_protection_words, r.protection),
        rte_num_to_str(ctx, rte_capacity_words, r.capacity), rte_num_to_str(ctx, rte_security_words, r.security),
        text_field(r.connection).c_str(), r.hop_count);
  }
  return static_cast<uint32_t>(text.size() - start);
}

uint16_t get_rte(CO_CTX ctx, uint32_t, void*, void* record, uint32_t length) {
  CO_TRACE_FUNCTION(ctx);
  uint16_t rc = get_parsed(ctx, DB_RTE, kRteFile, 0, nullptr, 0, kRteTable, record, length);
  auto* bytes = static_cast<uint8_t*>(record);
  if ((rc == 0 || rc == DBE_BAD_RECORD) && length > 2) {
    if (bytes[offsetof(DB_ROUTE_TABLE, protocol)] == 0) {
      bytes[offsetof(DB_ROUTE_TABLE, protocol)] = RTE_TCPIP;
      trace(ctx, "get_rte", "setting NETWORK TYPE to default TCP/IP");
    }
    trace(ctx, "get_rte", "NETWORK TYPE = %hd", static_cast<short>(bytes[offsetof(DB_ROUTE_TABLE, protocol)]));
  }
  return co_trc_fn_.ret(rc);
}

uint16_t put_rte(CO_CTX ctx, uint32_t, void*, void* record, uint32_t length) {
  CO_TRACE_FUNCTION(ctx);
  if (length < offsetof(DB_ROUTE_TABLE, route)) return co_trc_fn_.ret(DBE_SMALL_BUFFER);
  // The writer reads only the head and the routes within `length`.
  const auto& t = *static_cast<const DB_ROUTE_TABLE*>(record);
  char type_text[128];
  db_get_type_str(ctx, DB_RTE, type_text);
  size_t n = routes_within(t, length);
  for (size_t i = 0; i < n; ++i) {
    if (!writable(t.route[i])) {
      std::string conn = text_field(t.route[i].connection);
      co_log2(ctx, KVXDB053E, nullptr, CO_MSG_LOG, nullptr, "Connection Name|%s|%s.%s|%s", conn.c_str(),
              text_field(t.route[i].rgn).c_str(), text_field(t.route[i].ren).c_str(), type_text);
      return co_trc_fn_.ret(DBE_BAD_RECORD);
    }
  }
  return co_trc_fn_.ret(put_parsed(ctx, kRteFile, 0, nullptr, unparse_rte, record, length));
}

// ---- connections -----------------------------------------------------------------

uint32_t unparse_scn(CO_CTX ctx, std::string& text, const void* record, uint32_t) {
  CO_TRACE_FUNCTION(ctx);
  const auto& c = *static_cast<const DB_SNADS_CONN*>(record);
  size_t start = text.size();
  text_printf(text, "TYPE:         %s\n", c.conn_type == SCN_SNA ? "SNA" : "STS");
  text_printf(text, "PROTOCOL:         %s\n", scn_protocol_word(c.protocol));
  if (c.protocol == SCN_APPC) {
    text_printf(text, "SEND TP SYMBOLIC DESTINATION:  %s\n", text_field(c.send_tp).c_str());
    text_printf(text, "RECEIVE TP SYMBOLIC DESTINATION:  %s\n", text_field(c.recv_tp).c_str());
  } else {
    text_printf(text, "REMOTE SERVER NAME:  %s\n", text_field(c.server).c_str());
    text_printf(text, "TCP/IP TIME-OUT:  %lu\n", static_cast<unsigned long>(c.tcp_timeout));
  }
  text_printf(text, "NEXT DSU:  %.8s.%.8s\n", std::string(c.next_dsu, strnlen(c.next_dsu, 8)).c_str(),
      std::string(c.next_dsu + 8, strnlen(c.next_dsu + 8, 8)).c_str());
  text_printf(text, "TRANSMISSION TIME-OUT:  %lu\n", static_cast<unsigned long>(c.trans_timeout));
  text_printf(text, "RETRY LIMIT:  %ld\n", static_cast<long>(c.retry_limit));
  text_printf(text, "SEND MU_ID TIME-OUT:  %lu\n", static_cast<unsigned long>(c.send_muid_timeout));
  text_printf(text, "RECEIVE MU_ID TIME-OUT:  %lu\n", static_cast<unsigned long>(c.recv_muid_timeout));
  return static_cast<uint32_t>(text.size() - start);
}

uint16_t get_scn(CO_CTX ctx, uint32_t, void* key, void* record, uint32_t length) {
  CO_TRACE_FUNCTION(ctx);
  uint16_t rc = get_parsed(ctx, DB_SCN, kScnDir, 1, key, kTextKeyLen, kScnTable, record, length);
  scn_defaults(ctx, rc, record, length);
  return co_trc_fn_.ret(rc);
}

uint16_t get_next_scn(CO_CTX ctx, void* list, uint16_t index, void* record, uint32_t length) {
  CO_TRACE_FUNCTION(ctx);
  uint16_t rc = get_next_parsed(ctx, DB_SCN, kScnDir, list, index, kTextKeyLen, kTextKeyLen, kScnTable, record,
                                length);
  scn_defaults(ctx, rc, record, length);
  return co_trc_fn_.ret(rc);
}

uint16_t put_scn(CO_CTX ctx, uint32_t, void* key, void* record, uint32_t length) {
  CO_TRACE_FUNCTION(ctx);
  if (length < sizeof(DB_SNADS_CONN)) return co_trc_fn_.ret(DBE_SMALL_BUFFER);
  return co_trc_fn_.ret(put_parsed(ctx, kScnDir, 1, key, unparse_scn, record, length));
}

uint16_t del_scn(CO_CTX ctx, uint32_t, void* key) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(del_parsed(ctx, kScnDir, 1, key));
}

uint16_t start_list_scn(CO_CTX ctx, void*, void* list, uint32_t list_size, uint16_t* count) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(start_list_parsed(ctx, kScnDir, kTextKeyLen, list, list_size, count));
}

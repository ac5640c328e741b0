// The modem dialogue of a serial line (af_open, af_close, one status
// reading) and the five connection operations that the sessions use for
// protocol type 7 (asy_*).
//
// Ports are the port table's entries (croca part 23): a listen port has
// type 2 always, its listen word 3 while a task listens or serves on it;
// a dial-out port has type 1 when free and 5 (in-use bit 4) while a
// calling task holds it. A dial-out port is taken and given back only
// under the mutex "RBAS_MODEM_STATE_SEMA4".
//
// A line: port opened, modem escaped and reset, initialised, auto-answer
// or dial, connected, packets, escape and hang-up, port closed. On a stop
// of the process the dialogue's waits end at once and the port is closed
// without the hang-up commands: closing the device drops the line to the
// modem.
#include <cstdio>
#include <cstring>
#include <string>

#include "mora/co/bytes.h"
#include "mora/co/cfg.h"
#include "mora/co/croca.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/rbas.h"
#include "mora/co/msg/text.h"
#include "mora/co/sema4.h"
#include "mora/co/trace.h"
#include "mora/db/db_trgcfg.h"
#include "mora/rbas/rbas.h"
#include "mora/rbas/rbas_async.h"

namespace {

namespace bytes = co::bytes;

constexpr uint16_t kListenPort = 2, kFreeDialPort = 1, kPortInUse = 4;
constexpr uint32_t kGuardMs = 2000, kReplyMs = 3000, kDialMs = 30000, kAfterConnectMs = 1000, kPollMs = 500;
constexpr unsigned kLibraryIndex = 9;
constexpr const char* kModemMutex = "RBAS_MODEM_STATE_SEMA4";

CFG_PORT* port_table(CO_CTX ctx) { return static_cast<CFG_PORT*>(co_croca(ctx, 23)); }

std::string_view field(const char* f, size_t size) { return bytes::field_get(f, size); }

// Writes a modem command whole; a short write is logged.
bool command(CO_CTX ctx, ASYNC_DATA* ad, const std::string& text) {
  int32_t written = 0;
  ail_write(ctx, ad->port, text.data(), static_cast<uint32_t>(text.size()), &written);
  if (written == static_cast<int32_t>(text.size())) return true;
  co_log2(ctx, KVXRX133E, nullptr, CO_MSG_LOG, nullptr, "%ld|%ld", static_cast<long>(text.size()),
          static_cast<long>(written));
  return false;
}

// The modem's answer within `ms` (paced), as a message type.
uint16_t reply(CO_CTX ctx, ASYNC_DATA* ad, uint32_t ms) {
  uint16_t limit = ASY_WAIT_LIMIT;
  return MG_Wait_Message(ctx, ad->port, ad->message, &limit, asy_paced_ms(ms), MG_Is_Modem, ad->read_buffer,
                         &ad->overflow_at, &ad->overflow_len);
}

bool guard(CO_CTX ctx) { return asy_sleep(ctx, asy_paced_ms(kGuardMs)); }

// "+++" between its guard times.
bool escape(CO_CTX ctx, ASYNC_DATA* ad) { return guard(ctx) && command(ctx, ad, "+++") && guard(ctx); }

// Steps 1 to 6 of the dialogue; 0 or 0x3005 (logged).
uint16_t dialogue(CO_CTX ctx, const ASY_OPEN_DATA* od, ASYNC_DATA* ad) {
  if (!escape(ctx, ad) || !command(ctx, ad, "ATH0\r\n")) return ASY_RC_LINE;
  reply(ctx, ad, kReplyMs);
  if (!command(ctx, ad, "ATZX3E0QV1\r\n")) return ASY_RC_LINE;
  reply(ctx, ad, kReplyMs);
  const std::string init = std::string(field(od->modem_init, sizeof od->modem_init)) + "\r\n";
  if (!command(ctx, ad, init)) return ASY_RC_LINE;
  if (const uint16_t type = reply(ctx, ad, kReplyMs); type != ASY_OK) {
    co_log2(ctx, KVXRX129E, nullptr, CO_MSG_LOG, nullptr, "%hu|%s", type, init.c_str());
    return ASY_RC_LINE;
  }
  if (od->open_mode == 1) {
    const std::string answer = "ATS0=1\r\n";
    if (!command(ctx, ad, answer)) return ASY_RC_LINE;
    if (const uint16_t type = reply(ctx, ad, kReplyMs); type != ASY_OK) {
      co_log2(ctx, KVXRX131E, nullptr, CO_MSG_LOG, nullptr, "%hu|%s", type, answer.c_str());
      return ASY_RC_LINE;
    }
    return 0;
  }
  const std::string dial = std::string(field(od->modem_dial, sizeof od->modem_dial)) +
                           std::string(field(od->tphone_num, sizeof od->tphone_num)) + "\r\n";
  if (!command(ctx, ad, dial)) return ASY_RC_LINE;
  if (const uint16_t type = reply(ctx, ad, kDialMs); type != ASY_CONNECT) {
    co_log2(ctx, KVXRX130E, nullptr, CO_MSG_LOG, nullptr, "%hu|%s", type, dial.c_str());
    return ASY_RC_LINE;
  }
  return asy_sleep(ctx, asy_paced_ms(kAfterConnectMs)) ? 0 : ASY_RC_LINE;
}

RBAS_ASYNC* new_connection(CO_CTX ctx) {
  auto* conn = static_cast<RBAS_ASYNC*>(co_malloc(ctx, sizeof(RBAS_ASYNC), CO_TSKMEM, "RBAS_ASYNC"));
  if (conn == nullptr)
    co_log2(ctx, KVXRX026E, nullptr, CO_MSG_LOG, nullptr, "%hd", static_cast<int16_t>(sizeof(RBAS_ASYNC)));
  return conn;
}

void fill(ASY_OPEN_DATA& od, const CFG_PORT& p, uint16_t mode) {
  od = ASY_OPEN_DATA{};
  bytes::field_put(od.port_name, sizeof od.port_name, field(p.name, sizeof p.name));
  bytes::field_put(od.modem_init, sizeof od.modem_init, field(p.init, sizeof p.init));
  od.open_mode = mode;
}

// Gives dial-out port `index` back (type 1) under the modem mutex, and
// closes the mutex.
void give_back(CO_CTX ctx, RBAS_ASYNC* conn) {
  if (conn->modem_mutex == nullptr) return;
  if (co_req_sema4(ctx, conn->modem_mutex, CO_SEM_WAIT_FOREVER) == 0) {
    port_table(ctx)[conn->port_index].type = kFreeDialPort;
    co_clear_sema4(ctx, conn->modem_mutex);
  }
  co_close_sema4(ctx, conn->modem_mutex);
  conn->modem_mutex = nullptr;
}

// Takes the first free dial-out port under the modem mutex: its index, or
// -1 (the mutex stays open in the record either way).
int take_port(CO_CTX ctx, RBAS_ASYNC* conn) {
  if (co_open_sema4(ctx, kModemMutex, &conn->modem_mutex, 0, CO_SEM_MUTEX) != 0) {
    conn->modem_mutex = nullptr;
    return -1;
  }
  int taken = -1;
  if (co_req_sema4(ctx, conn->modem_mutex, CO_SEM_WAIT_FOREVER) != 0) return -1;
  CFG_PORT* ports = port_table(ctx);
  for (int i = 0; i < kCfgPorts && taken < 0; ++i)
    if (ports[i].type == kFreeDialPort) {
      ports[i].type = kFreeDialPort | kPortInUse;
      taken = i;
    }
  co_clear_sema4(ctx, conn->modem_mutex);
  return taken;
}

}  // namespace

uint16_t af_open(CO_CTX ctx, const ASY_OPEN_DATA* od, ASYNC_DATA** out) {
  CO_TRACE_FUNCTION(ctx);
  *out = nullptr;
  co_trc2(ctx, 1, TRC_RX, "af_open", "port %.20s init %.20s dial %.20s number %.40s mode %hu", od->port_name,
          od->modem_init, od->modem_dial, od->tphone_num, od->open_mode);
  auto* ad = static_cast<ASYNC_DATA*>(co_malloc(ctx, sizeof(ASYNC_DATA), CO_TSKMEM, "ASYNC_DATA"));
  if (ad == nullptr) {
    co_log2(ctx, KVXCO011E, nullptr, CO_MSG_LOG, nullptr, "%hu", static_cast<uint16_t>(sizeof(ASYNC_DATA)));
    return co_trc_fn_.ret(ASY_RC_NO_MEMORY);
  }
  const std::string port(field(od->port_name, sizeof od->port_name));
  if (const int32_t err = ail_open(ctx, port.c_str(), ad); err != 0) {
    co_log2(ctx, KVXRX128E, nullptr, CO_MSG_LOG, nullptr, "%ld|%s", static_cast<long>(err), port.c_str());
    co_free_int(ctx, ad, "af_open");
    return co_trc_fn_.ret(ASY_RC_LINE);
  }
  if (const uint16_t rc = dialogue(ctx, od, ad); rc != 0) {
    af_close(ctx, ad);
    return co_trc_fn_.ret(rc);
  }
  *out = ad;
  return co_trc_fn_.ret(0);
}

void af_close(CO_CTX ctx, ASYNC_DATA* ad) {
  if (ad == nullptr) return;
  if (ad->port != nullptr && escape(ctx, ad) && command(ctx, ad, "ATS0=0\r\n")) {
    reply(ctx, ad, kReplyMs);
    if (command(ctx, ad, "ATH0\r\n")) reply(ctx, ad, kReplyMs);
  }
  ail_close(ctx, ad->port);
  ad->port = nullptr;
  co_free_int(ctx, ad, "af_close");
}

uint16_t af_read_modem_status(CO_CTX ctx, ASYNC_DATA* ad) {
  uint16_t limit = ASY_MSG_LEN;
  return MG_Wait_Message(ctx, ad->port, ad->message, &limit, 0, MG_Is_Modem, ad->read_buffer, &ad->overflow_at,
                         &ad->overflow_len);
}

uint16_t asy_wait_connect(CO_CTX ctx, RBAS_ASYNC** out, int argc, char** argv) {
  CO_TRACE_FUNCTION(ctx);
  *out = nullptr;
  rx_ver_reg(ctx, kLibraryIndex);
  RBAS_ASYNC* conn = new_connection(ctx);
  if (conn == nullptr) return co_trc_fn_.ret(RBAS_RC_NO_MEMORY);
  *conn = RBAS_ASYNC{};
  const std::string name = argc > 2 && argv[2] != nullptr ? argv[2] : "";
  const CFG_PORT* ports = port_table(ctx);
  int index = -1;
  for (int i = 0; i < kCfgPorts && index < 0; ++i)
    if (!name.empty() && field(ports[i].name, sizeof ports[i].name) == name) index = i;
  uint16_t rc = RBAS_RC_FAILED;
  if (index < 0 || ports[index].type != kListenPort) {
    co_trc2(ctx, 1, TRC_RX, "asy_wait_connect", "%s is no listen port", name.c_str());
  } else {
    conn->port_index = static_cast<uint16_t>(index);
    ASY_OPEN_DATA od;
    fill(od, ports[index], 1);
    if (af_open(ctx, &od, &conn->line) == 0) {
      uint16_t status = ASY_NOTHING;
      for (;;) {
        status = af_read_modem_status(ctx, conn->line);
        if (status == ASY_NOTHING && asy_sleep(ctx, asy_paced_ms(kPollMs))) continue;
        if (status != ASY_RING) break;
      }
      if (status == ASY_CONNECT) {
        co_log2(ctx, KVXRX138I, nullptr, CO_MSG_LOG, nullptr, "%s", name.c_str());
        *out = conn;
        return co_trc_fn_.ret(0);
      }
      if (!asy_stopping(ctx))
        co_log2(ctx, KVXRX143E, nullptr, CO_MSG_LOG, nullptr, "%s|%hd", name.c_str(), static_cast<int16_t>(status));
      af_close(ctx, conn->line);
    }
  }
  co_free_int(ctx, conn, "asy_wait_connect");
  return co_trc_fn_.ret(rc);
}

uint16_t asy_make_connect(CO_CTX ctx, RBAS_ASYNC** out, const char* target, const void* target_record, uint16_t) {
  CO_TRACE_FUNCTION(ctx);
  *out = nullptr;
  rx_ver_reg(ctx, kLibraryIndex);
  RBAS_ASYNC* conn = new_connection(ctx);
  if (conn == nullptr) return co_trc_fn_.ret(RBAS_RC_NO_MEMORY);
  *conn = RBAS_ASYNC{};
  const int index = take_port(ctx, conn);
  if (index < 0) {
    co_trc2(ctx, 1, TRC_RX, "asy_make_connect", "No free dial-out port for %s", target);
    if (conn->modem_mutex != nullptr) co_close_sema4(ctx, conn->modem_mutex);
    co_free_int(ctx, conn, "asy_make_connect");
    return co_trc_fn_.ret(RBAS_RC_FAILED);
  }
  conn->port_index = static_cast<uint16_t>(index);
  const CFG_PORT& port = port_table(ctx)[index];
  const auto* rec = static_cast<const DB_TARGET_CONFIG*>(target_record);
  ASY_OPEN_DATA od;
  fill(od, port, 0);
  bytes::field_put(od.modem_dial, sizeof od.modem_dial, field(port.dial, sizeof port.dial));
  bytes::field_put(od.tphone_num, sizeof od.tphone_num,
                   field(rec->network_config.address, sizeof rec->network_config.address));
  if (af_open(ctx, &od, &conn->line) != 0) {
    give_back(ctx, conn);
    co_free_int(ctx, conn, "asy_make_connect");
    return co_trc_fn_.ret(RBAS_RC_FAILED);
  }
  co_log2(ctx, KVXRX138I, nullptr, CO_MSG_LOG, nullptr, "%s", od.port_name);
  *out = conn;
  return co_trc_fn_.ret(0);
}

uint16_t asy_receive_data(CO_CTX ctx, RBAS_ASYNC* conn, void* buffer, uint32_t count, const char* what,
                          int32_t timeout_s) {
  co_trc2(ctx, 1, TRC_RX, "asy_receive_data", "%s: %u bytes", what, count);
  return af_receive_data(ctx, conn->line, buffer, count, timeout_s);
}

uint16_t asy_send_data(CO_CTX ctx, RBAS_ASYNC* conn, const void* data, uint32_t count, const char* what) {
  co_trc2(ctx, 1, TRC_RX, "asy_send_data", "%s: %u bytes", what, count);
  return af_send_data(ctx, conn->line, data, count);
}

void asy_close_connect(CO_CTX ctx, RBAS_ASYNC* conn) {
  if (conn == nullptr) return;
  af_close(ctx, conn->line);
  conn->line = nullptr;
  if (port_table(ctx)[conn->port_index].type & kFreeDialPort) give_back(ctx, conn);
  co_free_int(ctx, conn, "asy_close_connect");
}

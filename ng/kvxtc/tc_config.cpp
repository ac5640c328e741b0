// The router's configuration: the connection table of MRXNGCTL from the
// routing table's header (db_id 1), the SNA/DS connections (db_id 2) and
// the SNA/DS configuration (db_id 3), and the server's own DSU name from
// its target record (db_id 4).
//
// A read that fails leaves the connection table as it was (only the
// network protocol may already be the new one); the caller decides whether
// the router ends. The recovery-needed answer is 1 on the first read and
// whenever the connections differ from the table in anything a sender or
// the recovery depends on; the SNA/DS configuration values are not
// compared (they never change what is stored).
//
// Locks: the caller holds MRXNGSSS; no sender or receiver is attached.
#include <cstring>
#include <string>
#include <vector>

#include "mora/co/cfg.h"
#include "mora/co/croca.h"
#include "mora/co/log.h"
#include "mora/co/msg/router.h"
#include "mora/co/msg/tc.h"
#include "mora/co/sysquery.h"
#include "mora/co/trace.h"
#include "mora/db/db_cfgwrite.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/kvxdb.h"
#include "ng/common/tu_int.h"
#include "ng/kvxtc/tc_router.h"

namespace {

constexpr const char* kModule = "ng/mrxtcadm";

// A connection read, as the table will hold it (without the SNA/DS values).
using Conns = std::vector<TU_CONN>;

void log_queue(CO_CTX ctx, const char* name, uint16_t rc, int point) {
  co_log2(ctx, KVXTC153E, nullptr, CO_MSG_LOG, nullptr, "%s|%hx|%d", name, rc, point);
}

void log_read(CO_CTX ctx, uint16_t db_id) { co_log2(ctx, KVXTC155E, nullptr, CO_MSG_LOG, nullptr, "%hu", db_id); }

std::string conn_name(const char* field) { return std::string(field, strnlen(field, 16)); }

uint16_t open_queues(CO_CTX ctx) {
  TU_TASK* t = tu_task(ctx);
  struct Q {
    const char* name;
    CO_QUEUE_REC** handle;
    uint16_t blk;
    uint16_t fail;
  } qs[] = {{"KVXTCHLD", &t->hold_q, 64, TC_RC_HLD}, {"KVXTCMUI", &t->muid_q, 128, TC_RC_MUI},
            {"KVXNGSEQ", &t->sl_q, 512, TC_RC_SEQ}};
  int point = 1;
  for (const Q& q : qs) {
    if (uint16_t rc = co_open_secq(ctx, q.name, q.handle, 100, q.blk, "DX"); rc != 0) {
      log_queue(ctx, q.name, rc, point);
      return q.fail;
    }
    ++point;
  }
  return 0;
}

// The routes' limits of the base configuration.
void route_limits(CO_CTX ctx, uint32_t* snads, uint32_t* sts) {
  const auto* cfg = static_cast<const BN_CFG*>(co_croca(ctx, 1));
  *snads = cfg != nullptr && cfg->max_snads_routes > 0 && cfg->max_snads_routes <= TU_MAX_CONNS
               ? cfg->max_snads_routes
               : TU_MAX_CONNS;
  *sts = cfg != nullptr ? cfg->max_sts_routes : 30;
  if (*sts > 1600 - *snads) *sts = 1600 - *snads;
}

TU_CONN table_entry(const DB_SNADS_CONN& r) {
  TU_CONN c{};
  std::memcpy(c.name, r.name, sizeof c.name);
  std::memcpy(c.next_dsu, r.next_dsu, sizeof c.next_dsu);
  c.xmit_timeout = r.trans_timeout;
  c.retry_limit = r.retry_limit;
  c.send_muid_timeout = r.send_muid_timeout;
  c.rcv_muid_timeout = r.recv_muid_timeout;
  c.network_type = r.protocol;
  if (r.protocol == SCN_TCPIP) {
    std::memcpy(c.proto.tcp.server, r.server, sizeof c.proto.tcp.server);
    c.proto.tcp.timeout = r.tcp_timeout;
  } else {
    // Block 0 sends to the partner's receiving program, block 1 receives
    // from its sending one; each name blank-padded to 8.
    const auto tp = [](char* out, const char* in) {
      std::memset(out, ' ', 8);
      std::memcpy(out, in, strnlen(in, 8));
      out[8] = '\0';
    };
    tp(c.proto.cpic[0].sym_dest, r.recv_tp);
    tp(c.proto.cpic[1].sym_dest, r.send_tp);
  }
  return c;
}

// Reads the listed connection records: the SNA/DS ones, at most `limit`.
uint16_t read_conns(CO_CTX ctx, Conns* out) {
  uint32_t snads = 0, sts = 0;
  route_limits(ctx, &snads, &sts);
  const uint32_t room = snads + sts + 1;
  std::vector<uint8_t> list(16 * room);
  uint16_t count = 0, index = 0;
  uint16_t rc = db_start_list(ctx, DB_SCN, nullptr, list.data(), static_cast<uint32_t>(list.size()), &count, &index);
  bool cut = false;
  if (rc == DBE_NOT_FOUND || rc == DBE_END_OF_LIST) return 0;  // no connection at all
  if (rc == 0x2013 || (rc == 0 && count >= room)) {
    co_log2(ctx, KVXTC273E, nullptr, CO_MSG_LOG, nullptr, "%d|%lu|%hu", static_cast<int>(snads),
            static_cast<unsigned long>(sts), count);
    cut = true;
    rc = 0;
  } else if (rc != 0) {
    log_read(ctx, DB_SCN);
    return TC_RC_LIST;
  }
  co_trc2(ctx, 1, TRC_TC, "tca_config_read", "number of connections %hu", count);
  const uint16_t readable = cut ? static_cast<uint16_t>(room - 1) : count;
  DB_SNADS_CONN r{};
  for (uint16_t i = 0; i < readable; ++i) {
    if (db_get_next(ctx, DB_SCN, list.data(), count, &index, &r, sizeof r) != 0) {
      log_read(ctx, DB_SCN);
      return TC_RC_LIST;
    }
    if (r.conn_type != SCN_SNA) continue;
    if (out->size() >= snads) {
      co_log2(ctx, KVXTC190E, nullptr, CO_MSG_LOG, nullptr, "%d", static_cast<int>(snads));
      co_log2(ctx, KVXTC275E, nullptr, CO_MSG_LOG, nullptr, "%s", conn_name(r.name).c_str());
      return 0;
    }
    out->push_back(table_entry(r));
  }
  if (cut) {
    co_trc2(ctx, 1, TRC_TC, "tca_config_read", "Get first excluded connection config record");
    if (db_get_next(ctx, DB_SCN, list.data(), count, &index, &r, sizeof r) == 0)
      co_log2(ctx, KVXTC275E, nullptr, CO_MSG_LOG, nullptr, "%s", conn_name(r.name).c_str());
  }
  return 0;
}

// Leaves out the connections the router cannot use: another protocol than
// the routing table's, a next DSU that is no known server (kept, only
// logged), CPI-C side information that cannot be read.
void settle_conns(CO_CTX ctx, uint8_t protocol, Conns* conns) {
  TC_TWS* w = tc_tws(ctx);
  if (protocol < RTE_APPC || protocol > RTE_BOTH) tu_internal_error(ctx, "tca_config_read", kModule, 1);
  Conns kept;
  for (TU_CONN& c : *conns) {
    const bool usable = w->tcp_only ? c.network_type == SCN_TCPIP
                                    : protocol == RTE_BOTH ? c.network_type == SCN_APPC || c.network_type == SCN_TCPIP
                                                           : c.network_type == protocol;
    if (!usable) {
      co_log2(ctx, KVXTC266E, nullptr, CO_MSG_LOG, nullptr, "%s", conn_name(c.name).c_str());
      continue;
    }
    DB_TARGET_CONFIG target{};
    if (db_trg_from_rr(ctx, c.next_dsu, &target, sizeof target.fixed) != 0 ||
        (target.fixed.type & DB_TARGET_REMOTE) == 0)
      co_log2(ctx, KVXTC271W, nullptr, CO_MSG_LOG, nullptr, "%s", conn_name(c.name).c_str());
    if (c.network_type == SCN_APPC && !w->tcp_only) {
      char name[17] = {};
      std::memcpy(name, c.name, 16);
      if (tu_get_cpic_info(ctx, &c.proto.cpic[0], name) != 0 || tu_get_cpic_info(ctx, &c.proto.cpic[1], name) != 0)
        continue;
    }
    kept.push_back(c);
  }
  *conns = std::move(kept);
}

// What a sender or the recovery depends on, in the order it is compared.
bool same_conn(const TU_CONN& a, const TU_CONN& b) {
  if (a.network_type != b.network_type) return false;
  if (a.network_type == SCN_TCPIP) {
    if (std::memcmp(a.proto.tcp.server, b.proto.tcp.server, 64) != 0 || a.proto.tcp.timeout != b.proto.tcp.timeout)
      return false;
  } else {
    for (int i = 0; i < 2; ++i) {
      const TU_CPIC_INFO &x = a.proto.cpic[i], &y = b.proto.cpic[i];
      if (std::memcmp(x.sym_dest, y.sym_dest, 9) != 0 || std::memcmp(x.partner_lu, y.partner_lu, 17) != 0 ||
          std::memcmp(x.mode, y.mode, 8) != 0)
        return false;
    }
  }
  return std::memcmp(a.name, b.name, 16) == 0 && std::memcmp(a.next_dsu, b.next_dsu, 16) == 0 &&
         a.xmit_timeout == b.xmit_timeout && a.retry_limit == b.retry_limit &&
         a.send_muid_timeout == b.send_muid_timeout && a.rcv_muid_timeout == b.rcv_muid_timeout;
}

bool conns_changed(CO_CTX ctx, const MRXNGCTL* ctl, const Conns& conns) {
  if (conns.size() != ctl->conns_in_use) return true;
  for (size_t i = 0; i < conns.size(); ++i)
    if (!same_conn(conns[i], ctl->conns[i])) return true;
  co_trc2(ctx, 1, TRC_TC, "tca_config_read", "maybe dont need to re-config");
  return false;
}

void fill_table(CO_CTX ctx, const Conns& conns, const DB_SNADS_CFG& snads) {
  MRXNGCTL* ctl = tu_task(ctx)->ctl;
  std::memset(static_cast<void*>(ctl->conns), 0, sizeof ctl->conns);
  ctl->largest_tcp_timeout = 0;
  for (size_t i = 0; i < conns.size(); ++i) {
    TU_CONN& c = ctl->conns[i];
    c = conns[i];
    if (c.network_type == SCN_TCPIP && c.proto.tcp.timeout > ctl->largest_tcp_timeout)
      ctl->largest_tcp_timeout = c.proto.tcp.timeout;
    c.origin_hop_count = snads.origin_hop_count;
    c.max_crmu = snads.max_crmu;
    c.xmit_hold_time = snads.trans_hold_time;
    c.alloc_retry_time = snads.alloc_retry_time;
  }
  ctl->conns_in_use = static_cast<uint16_t>(conns.size());
  co_trc2(ctx, 1, TRC_TC, "tca_config_read", "conns_in_use set to %hu", ctl->conns_in_use);
}

uint16_t config_read(CO_CTX ctx, uint16_t first, uint16_t* recovery_needed) {
  TU_TASK* t = tu_task(ctx);
  if (first != 0) {
    co_trc2(ctx, 1, TRC_TC, "tca_config_read", "first time");
    if (uint16_t rc = open_queues(ctx)) return rc;
  }
  co_trc2(ctx, 1, TRC_TC, "tca_config_read", "read network type from routing table");
  uint8_t header[20] = {};
  if (uint16_t rc = db_get(ctx, DB_RTE, 0, nullptr, header, sizeof header); rc != 0) {
    co_trc2(ctx, 4, TRC_TC, "tca_config_read", "routing table read fail %hu", rc);
    log_read(ctx, DB_RTE);
    return TC_RC_ROUTES;
  }
  const uint8_t protocol = header[2];
  if (first == 0 && t->ctl->network_protocol != RTE_BOTH && t->ctl->network_protocol != protocol) {
    co_log2(ctx, KVXTC270E, nullptr, CO_MSG_LOG, nullptr, nullptr);
    return TC_RC_ROUTES;
  }
  if (tc_tws(ctx)->tcp_only && protocol != RTE_TCPIP) {
    co_log2(ctx, KVXTC265E, nullptr, CO_MSG_LOG, nullptr, nullptr);
    return TC_RC_ROUTES;
  }
  t->ctl->network_protocol = protocol;
  Conns conns;
  if (uint16_t rc = read_conns(ctx, &conns)) return rc;
  co_trc2(ctx, 1, TRC_TC, "tca_config_read", "number of SNA/DS connections %hu", static_cast<uint16_t>(conns.size()));
  settle_conns(ctx, protocol, &conns);
  const uint16_t needed = first != 0 || conns_changed(ctx, t->ctl, conns) ? 1 : 0;
  DB_SNADS_CFG snads{};
  if (uint16_t rc = db_get(ctx, DB_SCF, 0, nullptr, &snads, sizeof snads); rc != 0) {
    co_trc2(ctx, 1, TRC_TC, "tca_config_read", "get SNADS config failed %hd", rc);
    log_read(ctx, DB_SCF);
    return TC_RC_SNADS;
  }
  if (first != 0) {
    // The direction semaphores: opened once, with the chain's other two.
    tu_open_sems(ctx);
  }
  co_trc2(ctx, 1, TRC_TC, "tca_config_read", "%hu new connections", static_cast<uint16_t>(conns.size()));
  fill_table(ctx, conns, snads);
  *recovery_needed = needed;
  return 0;
}

}  // namespace

uint16_t tca_config_read(CO_CTX ctx, uint16_t first, uint16_t* recovery_needed) {
  CO_TRACE_FUNCTION(ctx);
  const uint16_t rc = config_read(ctx, first, recovery_needed);
  TU_TASK* t = tu_task(ctx);
  TC_TWS* w = tc_tws(ctx);
  t->loaded_len = 0;
  t->loaded_elid = TU_NONE16;
  w->child_length = 0;
  w->child_element = TU_NONE16;
  return co_trc_fn_.ret(rc);
}

uint16_t tca_read_svrname(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  char name[64] = {};
  co_get_target(ctx, name, nullptr);
  DB_TARGET_CONFIG target{};
  const char* key = name;
  const uint16_t rc = db_get(ctx, DB_TRG, 1, &key, &target, sizeof target);
  if (rc == DBE_NOT_FOUND) {
    co_trc2(ctx, 1, TRC_TC, "tca_read_svrname", "server not present in config!");
    co_log2(ctx, KVXTC156E, nullptr, CO_MSG_LOG, nullptr, nullptr);
    return co_trc_fn_.quit(TC_RC_NO_SERVER);
  }
  if (rc != 0) {
    co_trc2(ctx, 1, TRC_TC, "tca_read_svrname", "error reading target config");
    log_read(ctx, DB_TRG);
    return co_trc_fn_.quit(TC_RC_SERVER_READ);
  }
  MRXNGCTL* ctl = tu_task(ctx)->ctl;
  std::memcpy(ctl->own_dsu, target.fixed.rr.rgn, 8);
  std::memcpy(ctl->own_dsu + 8, target.fixed.rr.ren, 8);
  co_trc2(ctx, 1, TRC_TC, "tca_read_svrname", "our DSU name is %.8s:%.8s", ctl->own_dsu, ctl->own_dsu + 8);
  return co_trc_fn_.ret(0);
}

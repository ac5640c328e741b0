// kvxttx: the transmission chain's test driver. One program whose first
// argument picks the role it plays: router, gateway, sender or receiver;
// the other arguments name the connections (the router configures them,
// the others find the segments by name). It reads one command a line on
// standard input and answers one line on standard output, so that a test
// drives several real processes of one installation and kills them at
// chosen queue writes ("arm N": the fault layer kills the process at the
// Nth write of its queues).
//
// Under the names kvxts, kvxtr, kvxtcps and kvxtcpr (links to this program)
// it is the sender or receiver that the router starts: it holds its
// conversation (its connection's conversation count raised), then appends
// its name and arguments to "tasks.args" of the installation, and runs until
// the chain stops or "tasks.stop" appears in the installation; its exit
// routine lowers the counts as a sender's or receiver's does, so a task
// killed with SIGKILL leaves them raised. Started with "ACCEPT" first (as
// the listener or a partner starts one), it raises its task counts itself
// and marks its process as such a task does (tu_mark_counted).
//
// Under the names kvxni and kvxno (links to this program) it is the pair
// of gateway stand-ins that the router starts: each answers the router's
// start protocol, NGA Out records the references it takes off KVXNGOUQ in
// "ngout.refs" of the installation, and both end when the router raises
// ng_exit_type or the chain shuts down. With KVXTTX_SILENT_NGA_IN in the
// environment NGA In never reports its start; a gateway named in the
// installation's "gateway.ends" ends once before it reports (killed, or
// failing its start).
//
// The router role is the router's own start and first pass, without its
// gateway tasks, over the connections it is given, which it first puts
// into the installation's server database (tests/support/router_fixture.h);
// its "route" only hands the next reference to a chosen connection's list.
// What the sender, receiver and gateway do around the common services
// (taking work from the priority chains, writing a distribution's entry) is
// played here as their programs will do it.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/exec.h"
#include "mora/co/memory.h"
#include "mora/co/start/start.h"
#include "mora/fs/fs_ufid.h"
#include "ng/common/tu.h"
#include "ng/common/tu_check.h"
#include "ng/common/tu_int.h"
#include "platform/fault.h"
#include "tests/support/router_fixture.h"
#include "tests/support/sl_entry.h"

namespace {

using Args = std::vector<std::string>;
using co::bytes::load16le;
using co::bytes::load32le;
using co::bytes::store16le;
using co::bytes::store32le;

long num(const Args& a, size_t i) { return i < a.size() ? std::strtol(a[i].c_str(), nullptr, 0) : 0; }
uint16_t u16(const Args& a, size_t i) { return static_cast<uint16_t>(num(a, i)); }

// The conversation's commands: the verbs' results as the machines give them.
std::string conversation(CO_CTX ctx, const Args& a) {
  TU_TASK* t = tu_task(ctx);
  const std::string& verb = a[0];
  if (verb == "conv") {
    t->conn = u16(a, 1);
    return std::to_string(tu_allocate_conv(ctx));
  }
  if (verb == "accept") {
    const uint16_t r = tu_accept_conv(ctx);
    return std::to_string(r) + " " + std::to_string(t->conn);
  }
  if (verb == "send") {  // send <bytes>: a buffer of that many bytes, each its offset's low byte
    t->conv_len = u16(a, 1);
    for (uint16_t i = 0; i < t->conv_len; ++i) t->conv_buf[i] = static_cast<uint8_t>(i);
    return std::to_string(tu_send_conv_mgr(ctx, TU_EV_SEND));
  }
  if (verb == "recv") {
    const uint16_t r = tu_rcv_buf_mgr(ctx, TU_EV_RECEIVE);
    uint32_t sum = 0;
    for (uint16_t i = 0; i < t->conv_len; ++i) sum += t->conv_buf[i];
    return std::to_string(r) + " " + std::to_string(t->conv_len) + " " + std::to_string(sum);
  }
  if (verb == "idle") return std::to_string(tu_idle_detector(ctx, u16(a, 1)));
  if (verb == "dealloc") return std::to_string(tu_dealloc_conv(ctx, u16(a, 1)));
  if (verb == "senderror") return std::to_string(tu_send_error(ctx));
  char out[48];
  std::snprintf(out, sizeof out, "%08x active=%d hold=%s", t->sense, t->conv_active,
                t->ctl->conns[t->conn].send_alloc_hold != 0 ? "set" : "none");
  return out;  // state
}

// A distribution given up: its report, from the ten-byte information with
// this sense code, to the router. giveup <entry> <sense>
std::string give_up(CO_CTX ctx, const Args& a) {
  uint8_t info[TU_RPT_INFO_LEN];
  const uint32_t sense = static_cast<uint32_t>(std::strtoul(a.size() > 2 ? a[2].c_str() : "0x08A60001", nullptr, 0));
  tu_rpt_info(sense, info);
  tu_gen_report(ctx, u16(a, 1), sense, sizeof info, info, nullptr);
  return "ok";
}

// The sender's choice of work over one connection's priority chains.
std::string take_work(CO_CTX ctx, uint16_t conn) {
  TU_TASK* t = tu_task(ctx);
  tu_sem_take(ctx, t->dir_sems[TU_SEND], "ts_get_work_dist");
  TU_TX_ENTRY* all = tu_tx_pool(t->tx);
  const bool held = t->ctl->hold.conn[conn].type != TU_HOLD_NONE;
  std::string answer = "none";
  for (uint16_t p = 0; p < TU_PRIORITIES && answer == "none"; ++p) {
    TU_TX_CHAIN& c = t->tx->conn[conn].chain[p];
    if (c.xmit_ready == 0) continue;
    for (int32_t i = c.first; i >= 0; i = all[i].next) {
      TU_TX_ENTRY& e = all[i];
      const bool resumable = (e.ready == TC_TX_RESTART || e.ready == TC_TX_RESEND) &&
                             tu_muid_chk_lock(ctx, conn, TU_SEND, tu_muid_rows(t->mus)[e.muid_row].mu_id) == 0;
      if (!resumable && !(e.ready == TC_TX_READY && !held)) continue;
      const uint16_t was = e.ready;
      e.taken = 1;
      e.ready = TC_TX_NOT_READY;
      if (was == TC_TX_READY) ++e.send_count;
      --c.xmit_ready;
      answer = std::to_string(i) + " " + std::to_string(e.sl_elid) + " " + std::to_string(was) + " " +
               std::to_string(p);
      break;
    }
  }
  tu_sem_give(ctx, t->dir_sems[TU_SEND], "ts_get_work_dist");
  return answer;
}


// An entry and its router reference, as the internal-to-network gateway
// adds them: the entry's element id.
uint16_t add_with_reference(CO_CTX ctx, const std::vector<uint8_t>& e) {
  TU_TASK* t = tu_task(ctx);
  uint16_t id = 0;
  togen tg{};
  tu_sl_add(ctx, t->sl_q, e.data(), static_cast<uint16_t>(e.size()), &id, &tg);
  uint8_t ref[12] = {};
  store16le(ref, id);
  std::memcpy(ref + 4, &tg, sizeof tg);
  uint16_t rid = 0;
  tu_chk_shutdown(ctx);
  if (co_put_secq(ctx, t->rtq_q, ref, sizeof ref, &rid, nullptr) != 0) tu_shutdown(ctx);
  return id;
}

// inject <priority> <reports 0|1> [otheragent] [obj] <destinations...>:
// a distribution from this server's own DSU and agent X'23F0F0F0'.
std::string inject(CO_CTX ctx, const Args& a) {
  size_t at = 3;
  bool other_agent = false, object = false;
  for (; at < a.size() && (a[at] == "otheragent" || a[at] == "obj"); ++at) (a[at] == "obj" ? object : other_agent) = true;
  std::vector<uint8_t> e = sl_test::distribution(static_cast<uint8_t>(num(a, 1)), num(a, 2) != 0,
                                                 tu_task(ctx)->ctl->own_dsu, sl_test::destinations(Args(a.begin() + at, a.end())),
                                                 other_agent);
  if (object) {
    FS_UFID agent_obj{};
    if (db_ufid_get(ctx, &agent_obj, nullptr, nullptr, "AO", nullptr, nullptr, nullptr) != 0 ||
        db_ufid_reg_use(ctx, &agent_obj, nullptr, nullptr) != 0 || db_ufid_add_use(ctx, &agent_obj, nullptr, nullptr) != 0)
      return "no object";
    std::memcpy(&e[SL_AGENT_OBJ], &agent_obj, sizeof agent_obj);
  }
  return std::to_string(add_with_reference(ctx, e));
}

// seclist: every entry of the secure list as element:role:kind:count:conn:parent.
std::string seclist(CO_CTX ctx, const Args&) {
  TU_TASK* t = tu_task(ctx);
  std::vector<uint8_t> buf(SL_MAX_LEN);
  uint16_t id = SECQ_START;
  std::ostringstream out;
  for (uint16_t len = SL_MAX_LEN; co_getnxt_secq(ctx, t->sl_q, buf.data(), &len, &id, nullptr) == 0; len = SL_MAX_LEN) {
    const std::string conn(reinterpret_cast<const char*>(&buf[SL_CONN]), strnlen(reinterpret_cast<const char*>(&buf[SL_CONN]), 16));
    const uint16_t parent = load16le(&buf[SL_PARENT_ID]);
    out << id << ":" << load16le(&buf[SL_MUID_LINK]) << ":" << load16le(&buf[SL_KIND]) << ":"
        << load16le(&buf[SL_NDESTS]) << ":" << (conn.empty() ? "-" : conn) << ":"
        << (parent == TU_NONE16 ? std::string("-") : std::to_string(parent)) << " ";
  }
  std::string s = out.str();
  if (!s.empty()) s.pop_back();
  return s.empty() ? "empty" : s;
}

// rtq: the references waiting on KVXNGRTQ.
std::string rtq(CO_CTX ctx, const Args&) {
  TU_TASK* t = tu_task(ctx);
  uint8_t ref[12];
  uint16_t id = SECQ_START;
  int n = 0;
  for (uint16_t len = sizeof ref; co_getnxt_secq(ctx, t->rtq_q, ref, &len, &id, nullptr) == 0; len = sizeof ref) ++n;
  return std::to_string(n);
}

std::string registry(CO_CTX ctx, uint16_t conn, uint16_t dir) {
  TU_TASK* t = tu_task(ctx);
  TU_MUID_REG g{};
  tu_muid_reg_insp(ctx, conn, dir, t->dir_sems[dir], &g);
  std::ostringstream out;
  out << "next=" << g.next_mu_id << " flags=" << g.flags << " rows=";
  tu_sem_take(ctx, t->dir_sems[dir], "registry");
  const TU_MUID_ROW* all = tu_muid_rows(t->mus);
  for (int32_t i = g.head; i >= 0; i = all[i].next)
    out << all[i].mu_id << ":" << all[i].state << (all[i].timer_start ? "t" : "") << (i == g.tail ? "" : ",");
  tu_sem_give(ctx, t->dir_sems[dir], "registry");
  return out.str();
}

std::string chains(CO_CTX ctx, uint16_t conn) {
  TU_TASK* t = tu_task(ctx);
  std::ostringstream out;
  tu_sem_take(ctx, t->dir_sems[TU_SEND], "chains");
  for (uint16_t p = 0; p < TU_PRIORITIES; ++p) {
    const TU_TX_CHAIN& c = t->tx->conn[conn].chain[p];
    if (c.entry_count) out << p << ":" << c.entry_count << "/" << c.xmit_ready << " ";
  }
  int32_t n = 0;
  for (int32_t i = t->tx->conn[conn].timer_first; i >= 0; i = tu_tx_pool(t->tx)[i].timer_next) ++n;
  out << "timer=" << n << " free=" << t->tx->pool.capacity - t->tx->pool.in_use;
  tu_sem_give(ctx, t->dir_sems[TU_SEND], "chains");
  return out.str();
}

// The context of a registry event: the distribution in work.
void set_work(CO_CTX ctx, uint16_t conn, int32_t mu_id, int16_t instance) {
  TU_TASK* t = tu_task(ctx);
  t->conn = conn;
  t->mu_id = mu_id;
  t->instance = instance;
  tu_muid_find(ctx, conn, t->dir, t->dir_sem, mu_id, &t->muid_row);
  t->tx_index = t->muid_row >= 0 ? tu_muid_rows(t->mus)[t->muid_row].tx_index : TU_NONE;
}

using Command = std::function<std::string(CO_CTX, const Args&)>;

const std::map<std::string, Command>& commands() {
  static const std::map<std::string, Command> table = {
      {"check", [](CO_CTX c, const Args&) {
         TU_TASK* t = tu_task(c);
         tu_sem_take(c, t->dir_sems[0], "check");
         tu_sem_take(c, t->dir_sems[1], "check");
         std::string p = tu_check_segments(c);
         tu_sem_give(c, t->dir_sems[1], "check");
         tu_sem_give(c, t->dir_sems[0], "check");
         return p.empty() ? std::string("ok") : p;
       }},
      {"arm", [](CO_CTX, const Args& a) {
         plat::FaultPlan plan;
         plan.mode = plat::FaultMode::kill;
         plan.at = num(a, 1);
         plan.layers = plat::kFaultQueues;
         plat::fault_arm(plan);
         return std::string("armed");
       }},
      {"points", [](CO_CTX, const Args&) { return std::to_string(plat::fault_points()); }},
      {"reg", [](CO_CTX c, const Args& a) { return registry(c, u16(a, 1), u16(a, 2)); }},
      {"chains", [](CO_CTX c, const Args& a) { return chains(c, u16(a, 1)); }},
      {"reset", [](CO_CTX c, const Args& a) {
         TU_TASK* t = tu_task(c);
         tu_muid_reset(c, u16(a, 1), u16(a, 2), t->dir_sems[u16(a, 2)], static_cast<int32_t>(num(a, 3)), nullptr);
         return registry(c, u16(a, 1), u16(a, 2));
       }},
      // gateway: dist <priority> [destinations [obj]]; "obj" gives the
      // distribution an agent object with a use
      {"dist", [](CO_CTX c, const Args& a) {
         TU_TASK* t = tu_task(c);
         std::vector<uint8_t> e = sl_test::gateway_entry(static_cast<uint8_t>(num(a, 1)), a.size() > 2 ? u16(a, 2) : 1);
         if (a.size() > 3 && a[3] == "obj") {
           FS_UFID agent{};
           if (db_ufid_get(c, &agent, nullptr, nullptr, "AO", nullptr, nullptr, nullptr) != 0 ||
               db_ufid_reg_use(c, &agent, nullptr, nullptr) != 0 || db_ufid_add_use(c, &agent, nullptr, nullptr) != 0)
             return std::string("no object");
           std::memcpy(&e[SL_AGENT_OBJ], &agent, sizeof agent);
         }
         uint16_t id = 0;
         togen tg{};
         tu_sl_add(c, t->sl_q, e.data(), static_cast<uint16_t>(e.size()), &id, &tg);
         uint8_t ref[12] = {};
         store16le(ref, id);
         std::memcpy(ref + 4, &tg, sizeof tg);
         uint16_t rid = 0;
         tu_chk_shutdown(c);
         if (co_put_secq(c, t->rtq_q, ref, sizeof ref, &rid, nullptr) != 0) tu_shutdown(c);
         return std::to_string(id);
       }},
      // router: route <conn>: the next router reference onto the connection's
      // list, its entry naming the connection as routing writes it
      {"route", [](CO_CTX c, const Args& a) {
         TU_TASK* t = tu_task(c);
         uint8_t ref[12];
         uint16_t len = sizeof ref, rid = 0;
         if (co_geth_secq(c, t->rtq_q, ref, &len, &rid, nullptr, 0) != 0) return std::string("none");
         const uint16_t elid = load16le(ref), conn = u16(a, 1);
         uint16_t el = SL_MAX_LEN;
         std::vector<uint8_t> buf(SL_MAX_LEN);
         togen tg{};
         tu_sl_getelt(c, t->sl_q, buf.data(), &el, elid, &tg);
         std::memcpy(&buf[SL_CONN], t->ctl->conns[conn].name, 16);
         tu_sl_update(c, t->sl_q, buf.data(), el, elid);
         int16_t free_entries = 0;
         tu_tx_chk(c, &free_entries);
         tu_tx_add(c, conn, t->dir_sems[TU_SEND], buf[SL_PRIORITY], elid);
         if (co_delelt_secq(c, t->rtq_q, rid) != 0) tu_shutdown(c);
         return std::to_string(elid) + " free=" + std::to_string(free_entries);
       }},
      // entries: the secure list's entries and how many carry the discard mark
      {"entries", [](CO_CTX c, const Args&) {
         TU_TASK* t = tu_task(c);
         std::vector<uint8_t> buf(SL_MAX_LEN);
         uint16_t id = SECQ_START;
         int n = 0, marked = 0;
         for (uint16_t len = SL_MAX_LEN; co_getnxt_secq(c, t->sl_q, buf.data(), &len, &id, nullptr) == 0;
              len = SL_MAX_LEN) {
           ++n;
           marked += load16le(&buf[SL_DISCARD]) == 1 ? 1 : 0;
         }
         return std::to_string(n) + " marked=" + std::to_string(marked);
       }},
      {"take", [](CO_CTX c, const Args& a) { return take_work(c, u16(a, 1)); }},
      {"inject", inject}, {"seclist", seclist}, {"rtq", rtq},
      {"conv", conversation}, {"accept", conversation}, {"send", conversation}, {"recv", conversation},
      {"idle", conversation}, {"dealloc", conversation}, {"senderror", conversation}, {"state", conversation},
      {"giveup", give_up},
      // report <entry>: a report entry's kind and the sense code its information carries
      {"report", [](CO_CTX c, const Args& a) {
         std::vector<uint8_t> buf(SL_MAX_LEN);
         uint16_t len = SL_MAX_LEN;
         if (co_getelt_secq(c, tu_task(c)->sl_q, buf.data(), &len, u16(a, 1), nullptr) != 0 || len < SL_HDR_LEN + 10)
           return std::string("none");
         char out[48];
         std::snprintf(out, sizeof out, "kind=%u sense=%08x", load16le(&buf[SL_KIND]),
                       co::bytes::load32be(&buf[SL_HDR_LEN + 6]));
         return std::string(out);
       }},
      // the router's report for a distribution it has no route for
      {"noroute", [](CO_CTX c, const Args& a) { return give_up(c, {a[0], a.size() > 1 ? a[1] : "0", "0x08A60001"}); }},
      // sender: assign <conn> <tx index>: an MU_ID for the entry, recorded in it
      {"assign", [](CO_CTX c, const Args& a) {
         TU_TASK* t = tu_task(c);
         const uint16_t conn = u16(a, 1);
         const int32_t idx = static_cast<int32_t>(num(a, 2));
         const uint16_t elid = tu_tx_pool(t->tx)[idx].sl_elid;
         uint16_t len = SL_MAX_LEN;
         tu_sl_getelt(c, t->sl_q, t->entry_buf, &len, elid, &t->loaded_togen);
         int32_t mu_id = 0, row = 0;
         tu_muid_assign(c, conn, TU_SEND, t->dir_sems[TU_SEND], idx, elid, &t->loaded_togen, &mu_id, &row);
         store16le(t->entry_buf + SL_MUID_LINK, 2);
         std::memcpy(t->entry_buf + SL_CONN, t->ctl->conns[conn].name, 16);
         store32le(t->entry_buf + SL_MUID, static_cast<uint32_t>(mu_id));
         store16le(t->entry_buf + SL_LAST_STRUCT, 0);
         tu_sl_update(c, t->sl_q, t->entry_buf, len, elid);
         return std::to_string(mu_id) + " " + std::to_string(row);
       }},
      {"unlock", [](CO_CTX c, const Args& a) {
         TU_TASK* t = tu_task(c);
         tu_muid_unlock(c, u16(a, 1), t->dir, t->dir_sem, static_cast<int32_t>(num(a, 2)));
         return std::string("ok");
       }},
      {"lock", [](CO_CTX c, const Args& a) {
         TU_TASK* t = tu_task(c);
         return std::to_string(tu_muid_lock(c, u16(a, 1), t->dir, t->dir_sem, static_cast<int32_t>(num(a, 2)), 0));
       }},
      // event <conn> <MU_ID> <event> [instance]: one registry event of the role's side
      {"event", [](CO_CTX c, const Args& a) {
         TU_TASK* t = tu_task(c);
         set_work(c, u16(a, 1), static_cast<int32_t>(num(a, 2)), static_cast<int16_t>(a.size() > 4 ? num(a, 4) : 1));
         const uint16_t r = t->dir == TU_SEND ? ts_mu_id_reg(c, u16(a, 3)) : tr_muid_reg(c, u16(a, 3));
         return std::to_string(r);
       }},
      {"receive", [](CO_CTX c, const Args& a) {
         TU_TASK* t = tu_task(c);
         int32_t row = 0;
         tu_muid_receive(c, u16(a, 1), TU_RECEIVE, t->dir_sems[TU_RECEIVE], static_cast<int32_t>(num(a, 2)),
                         static_cast<int16_t>(a.size() > 3 ? num(a, 3) : 1), &row);
         return std::to_string(row);
       }},
      {"purge", [](CO_CTX c, const Args& a) {
         TU_TASK* t = tu_task(c);
         int32_t row = 0;
         const int32_t mu = static_cast<int32_t>(num(a, 2));
         tu_muid_find(c, u16(a, 1), t->dir, t->dir_sem, mu, &row);
         tu_muid_purge(c, u16(a, 1), t->dir, t->dir_sem, 0, mu, row);
         return registry(c, u16(a, 1), t->dir);
       }},
      {"resend", [](CO_CTX c, const Args& a) {
         tu_tx_resend(c, u16(a, 1), tu_task(c)->dir_sems[TU_SEND], static_cast<int32_t>(num(a, 2)));
         return chains(c, u16(a, 1));
       }},
      {"txrelease", [](CO_CTX c, const Args& a) {
         tu_tx_release(c, u16(a, 1), tu_task(c)->dir_sems[TU_SEND], static_cast<int32_t>(num(a, 2)));
         return chains(c, u16(a, 1));
       }},
      {"txremove", [](CO_CTX c, const Args& a) {
         tu_tx_remove(c, u16(a, 1), tu_task(c)->dir_sems[TU_SEND], 0, static_cast<int32_t>(num(a, 2)));
         return chains(c, u16(a, 1));
       }},
      {"discard", [](CO_CTX c, const Args& a) {
         tu_sl_discard(c, u16(a, 1), 0);
         return std::string("ok");
       }},
      {"cmuread", [](CO_CTX c, const Args& a) {
         TU_TASK* t = tu_task(c);
         uint8_t data[TU_CMU_MAX];
         uint16_t len = 0;
         int32_t idx = -1;
         const uint16_t rc = tu_cmuq_read(c, u16(a, 1), t->dir, t->dir_sem, &len, data, &idx);
         if (rc != TU_CMUQ_DONE) return std::string("empty");
         return std::to_string(idx) + " code=" + std::to_string(co::bytes::load16be(data + 2)) +
                " mu=" + std::to_string(co::bytes::load32be(data + 6));
       }},
      {"cmurelease", [](CO_CTX c, const Args& a) {
         TU_TASK* t = tu_task(c);
         return std::to_string(tu_cmuq_release(c, u16(a, 1), t->dir, t->dir_sem, static_cast<int32_t>(num(a, 2))));
       }},
      {"cmuremove", [](CO_CTX c, const Args& a) {
         TU_TASK* t = tu_task(c);
         return std::to_string(tu_cmuq_remove(c, u16(a, 1), t->dir, t->dir_sem, 0, static_cast<int32_t>(num(a, 2))));
       }},
      {"timers", [](CO_CTX c, const Args&) {
         tc_tws(c)->last_timed_check = 0;  // the checks now, however soon after the last
         tc_timed_actions(c);
         return std::string("ok");
       }},
      {"hold", [](CO_CTX c, const Args& a) { return std::to_string(tu_hold_tx(c, u16(a, 1), u16(a, 2))); }},
      {"release", [](CO_CTX c, const Args& a) {
         tu_release_tx(c, u16(a, 1), u16(a, 2));
         return std::string("ok");
       }},
      {"enquire", [](CO_CTX c, const Args& a) { return std::to_string(tu_enquire_tx(c, u16(a, 1), nullptr)); }},
      {"chk", [](CO_CTX c, const Args&) {
         tu_chk_shutdown(c);
         return std::string("alive");
       }},
      {"shutdown", [](CO_CTX c, const Args&) -> std::string { tu_shutdown(c); }},
  };
  return table;
}

uint16_t start_role(CO_CTX ctx, const std::string& role, const Args& conns) {
  TU_TASK* t = tu_task(ctx);
  if (role == "router") {
    std::vector<DB_SNADS_CONN> table;
    for (const std::string& n : conns) table.push_back(router_fixture::connection_named(n));
    if (uint16_t rc = router_fixture::configure(ctx, table)) return rc;
    return router_fixture::start(ctx);
  }
  const uint16_t dir = role == "receiver" ? TU_RECEIVE : TU_SEND;
  t->conn = 0;
  if (uint16_t rc = tu_open_chain(ctx, dir)) return static_cast<uint16_t>(10 + rc);
  tu_chk_shutdown(ctx);
  if (t->ctl->tc_exit_type != 0) return 20;
  return tu_get_free_q(ctx) == 0 ? 0 : 21;
}

uint16_t run(CO_CTX ctx, const CO_TASK_ENTRY*, int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string role = argv[1];
  const Args conns(argv + 2, argv + argc);
  if (uint16_t rc = start_role(ctx, role, conns)) {
    std::printf("refused %u\n", rc);
    std::fflush(stdout);
    return rc;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  for (std::string line; std::getline(std::cin, line);) {
    std::istringstream in(line);
    Args words;
    for (std::string w; in >> w;) words.push_back(w);
    if (words.empty()) continue;
    if (words[0] == "quit") break;
    const auto it = commands().find(words[0]);
    const std::string answer = it == commands().end() ? "unknown " + words[0] : it->second(ctx, words);
    std::printf("%s\n", answer.c_str());
    std::fflush(stdout);
  }
  return 0;
}

std::string installation_file(const char* name) {
  const char* inst = std::getenv("kvxcfg");
  return std::string(inst != nullptr ? inst : ".") + "/" + name;
}

// Whether this gateway is to end before it reports its start: the file
// "gateway.ends" of the installation names the program and how ("kill":
// SIGKILL, as a kill at that instant; "exit": a start that failed). The
// file goes with the start it ends, so the next start reports.
bool gateway_ends_at_start(const char* program, uint16_t* code) {
  const std::string file = installation_file("gateway.ends");
  std::string who, how;
  if (!(std::ifstream(file) >> who >> how) || who != program) return false;
  std::remove(file.c_str());
  if (how == "kill") ::raise(SIGKILL);
  *code = 6;
  return true;
}

// The gateway stand-ins (see the head of this file).
uint16_t gateway_standin(CO_CTX ctx, const CO_TASK_ENTRY* entry, int, char**) {
  const bool nga_in = std::strcmp(entry->name, "kvxni") == 0;
  TU_TASK* t = tu_task(ctx);
  t->ctl = static_cast<MRXNGCTL*>(co_shmfind(ctx, "MRXNGCTL"));
  if (t->ctl == nullptr) return 1;
  CO_SEM_REC* running = nullptr;
  CO_SEM_REC* started = nullptr;
  if (co_open_sema4(ctx, nga_in ? "MRXNGINX" : "MRXNGOUX", &running, 0, CO_SEM_EVENT) != 0 ||
      co_open_sema4(ctx, nga_in ? "MRXNGINS" : "MRXNGOUS", &started, 1, CO_SEM_EVENT) != 0)
    return 2;
  if (co_req_sema4(ctx, running, CO_SEM_WAIT_FOREVER) != 0) return 3;
  if (uint16_t code = 0; gateway_ends_at_start(entry->name, &code)) return code;
  if (!(nga_in && std::getenv("KVXTTX_SILENT_NGA_IN") != nullptr)) co_clear_sema4(ctx, started);
  CO_QUEUE_REC* out = nullptr;
  if (!nga_in && co_open_secq(ctx, "KVXNGOUQ", &out, 100, 32, "FX") != 0) return 4;
  const char* inst = std::getenv("kvxcfg");
  const std::string record = std::string(inst != nullptr ? inst : ".") + "/ngout.refs";
  while (t->ctl->ng_exit_type == 0 && t->ctl->shutdown == 0) {
    if (nga_in) {
      co_delay(ctx, 100);
      continue;
    }
    uint8_t ref[12];
    uint16_t len = sizeof ref, id = 0;
    if (co_geth_secq(ctx, out, ref, &len, &id, nullptr, 200) != 0) continue;
    std::ofstream(record, std::ios::app) << load16le(ref) << "\n";
    if (co_delelt_secq(ctx, out, id) != 0) return 5;
  }
  return 0;
}

// The counts that the router raised for this task and its conversation,
// lowered as the task ends.
void standin_exit(CO_CTX ctx, int) {
  TU_TASK* t = tu_task(ctx);
  TU_CONN& c = t->ctl->conns[t->conn];
  tu_sem_take(ctx, t->dir_sem, "standin_exit");
  --(t->dir == TU_SEND ? c.send_conv_count : c.rcv_conv_count);
  --(t->dir == TU_SEND ? c.send_task_count : c.rcv_task_count);
  tu_sem_give(ctx, t->dir_sem, "standin_exit");
  tu_sem_take(ctx, t->ctl_sem, "standin_exit");
  --(t->dir == TU_SEND ? t->ctl->total_send_tasks : t->ctl->total_rcv_tasks);
  tu_sem_give(ctx, t->ctl_sem, "standin_exit");
  tu_rel_free_q(ctx);
}

// The sender and receiver stand-ins (see the head of this file).
uint16_t task_standin(CO_CTX ctx, const CO_TASK_ENTRY* entry, int argc, char** argv) {
  TU_TASK* t = tu_task(ctx);
  t->dir = std::strcmp(entry->name, "kvxts") == 0 || std::strcmp(entry->name, "kvxtcps") == 0 ? TU_SEND : TU_RECEIVE;
  t->conn = argc > 2 ? static_cast<uint16_t>(std::atoi(argv[2])) : 0;
  if (tu_open_chain(ctx, t->dir) != 0 || tu_get_free_q(ctx) != 0) return 1;
  const bool counts_itself = argc > 1 && std::strcmp(argv[1], "ACCEPT") == 0;
  if (counts_itself) {
    tu_sem_take(ctx, t->ctl_sem, "task_standin");
    ++(t->dir == TU_SEND ? t->ctl->total_send_tasks : t->ctl->total_rcv_tasks);
    tu_sem_give(ctx, t->ctl_sem, "task_standin");
  }
  tu_sem_take(ctx, t->dir_sem, "task_standin");
  TU_CONN& c = t->ctl->conns[t->conn];
  if (counts_itself) {
    tu_mark_counted(ctx);
    ++(t->dir == TU_SEND ? c.send_task_count : c.rcv_task_count);
  }
  ++(t->dir == TU_SEND ? c.send_conv_count : c.rcv_conv_count);
  tu_sem_give(ctx, t->dir_sem, "task_standin");
  co_reg_exit(ctx, standin_exit);
  // Written once the conversation counts: a test that reads it may go on.
  std::string line = entry->name;
  for (int i = 1; i < argc; ++i) line += std::string(" ") + argv[i];
  std::ofstream(installation_file("tasks.args"), std::ios::app) << line << "\n";
  const std::string stop = installation_file("tasks.stop");
  while (t->ctl->ng_exit_type == 0 && t->ctl->shutdown == 0 && t->ctl->tc_exit_type == 0 &&
         access(stop.c_str(), F_OK) != 0)
    co_delay(ctx, 100);
  return 0;
}

}  // namespace

extern const CO_TASK_ENTRY co_task_table[] = {{"kvxttx", run, TC_TWS_SIZE, nullptr},
                                              {"kvxni", gateway_standin, sizeof(TU_TASK) + 256, nullptr},
                                              {"kvxno", gateway_standin, sizeof(TU_TASK) + 256, nullptr},
                                              {"kvxts", task_standin, sizeof(TU_TASK) + 256, nullptr},
                                              {"kvxtr", task_standin, sizeof(TU_TASK) + 256, nullptr},
                                              {"kvxtcps", task_standin, sizeof(TU_TASK) + 256, nullptr},
                                              {"kvxtcpr", task_standin, sizeof(TU_TASK) + 256, nullptr},
                                              {"", nullptr, 0, nullptr}};
extern const CO_SPAWN_ENTRY co_spawn_table[] = {{"", nullptr}};

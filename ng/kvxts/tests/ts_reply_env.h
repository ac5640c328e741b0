// Fixture of the tests of the partner's replies: distributions on the
// transmission list of connection 0 in a chosen state of their MU_ID, a
// parsed control MU for a sender process, and what a reaction left: the
// MU_ID's row, the transmission-list entry, the control MUs queued for the
// partner, the connection's hold and the secure-list entry.
#pragma once
#include <sstream>

#include "ng/common/tu_int.h"
#include "ng/kvxts/tests/ts_testenv.h"

namespace ts_test {

inline constexpr uint16_t kConn = 0;

// A distribution sent on connection 0: its entry, MU_ID, row and
// transmission-list entry.
struct Flight {
  uint16_t elid;
  int32_t mu_id, row, tx;
};

// A distribution sent on connection `conn` whose MU_ID is in `state` at
// `instance`; its entry (a report when `report`) carries the MU_ID, the
// transmission-list entry is given back by the sender that sent it; its
// originator asks for exception reports when `exception_reports`.
inline Flight put_in_flight(CO_CTX ctx, uint16_t conn, uint16_t state, int16_t instance = 1, bool report = false,
                            bool exception_reports = false) {
  TU_TASK* t = tu_task(ctx);
  CO_SEM_REC* snd = t->dir_sems[TU_SEND];
  std::vector<uint8_t> e = distribution();
  e[SL_DIST_FLAGS] = exception_reports ? 0x80 : 0;  // without, a termination discards
  if (report) co::bytes::store16le(&e[SL_KIND], SL_KIND_REPORT);
  Flight f{};
  togen tg{};
  tu_sl_add(ctx, t->sl_q, e.data(), static_cast<uint16_t>(e.size()), &f.elid, &tg);
  EXPECT_EQ(tu_tx_add(ctx, conn, snd, e[SL_PRIORITY], f.elid), 0);
  TU_TX_CHAIN& c = t->tx->conn[conn].chain[tu_prty_idx(ctx, e[SL_PRIORITY])];
  f.tx = c.last;
  TU_TX_ENTRY& x = tu_tx_pool(t->tx)[f.tx];
  x.ready = TC_TX_NOT_READY;
  --c.xmit_ready;
  tu_muid_assign(ctx, conn, TU_SEND, snd, f.tx, f.elid, &tg, &f.mu_id, &f.row);
  tu_muid_unlock(ctx, conn, TU_SEND, snd, f.mu_id);
  TU_MUID_ROW image{};
  image.state = state;
  image.instance = instance;
  tu_muid_update(ctx, conn, TU_SEND, snd, f.mu_id, f.row, MU_UPD_STATE | MU_UPD_INSTANCE, &image);
  co::bytes::store16le(&e[SL_MUID_LINK], 2);
  co::bytes::store32le(&e[SL_MUID], static_cast<uint32_t>(f.mu_id));
  char name[17] = {};
  tu_conn_name(ctx, conn, name);  // as routing names it: the router's rebuild looks for it
  std::memcpy(&e[SL_CONN], name, 16);
  tu_sl_update(ctx, t->sl_q, e.data(), static_cast<uint16_t>(e.size()), f.elid);
  return f;
}

class Replies : public OnConnection {
 protected:
  Flight in_flight(uint16_t state, int16_t instance = 1, bool report = false, bool exception_reports = false) {
    return put_in_flight(ctx(), kConn, state, instance, report, exception_reports);
  }
  // Runs `body` as a sender of connection 0 with a token queue (holds and
  // reports are added with it): its text.
  std::string as_replier(const std::function<std::string(Sender&)>& body) {
    return as_sender([&](Sender& s) {
      if (tu_get_free_q(s.ctx()) != 0) return std::string("no token queue");
      const std::string out = body(s);
      tu_rel_free_q(s.ctx());
      return out;
    });
  }
  // The parsed fields of a control MU for `mu_id` in the sender `s`, as
  // the receiving loop leaves them.
  static void parsed(Sender& s, int32_t mu_id, int16_t instance) {
    TU_TASK* k = s.tu();
    k->mu_id = mu_id;
    k->instance = instance;
    k->muid_row = TU_NONE;
    if (mu_id != 0) tu_muid_find(s.ctx(), kConn, TU_SEND, k->dir_sem, mu_id, &k->muid_row);
    k->tx_index = k->muid_row >= 0 ? tu_muid_rows(k->mus)[k->muid_row].tx_index : TU_NONE;
    k->loaded_elid = TU_NONE16;
    k->loaded_len = 0;
  }
  // `f`'s MU_ID purged and its transmission-list entry removed from the
  // sender `s`, as the task that held the MU_ID's lock does while `s` waits
  // for it after the parse.
  static void purged_meanwhile(Sender& s, const Flight& f) {
    tu_muid_purge(s.ctx(), kConn, TU_SEND, s.tu()->dir_sem, 0, f.mu_id, f.row);
    tu_tx_remove(s.ctx(), kConn, s.tu()->dir_sem, 0, f.tx);
  }
  // The kinds of the control MUs queued for connection 0, oldest first.
  std::string queued() const {
    std::string out;
    const TU_CMUQ_ENTRY* pool = tu_cmuq_pool(t()->cqs);
    for (int32_t i = t()->cqs->head[kConn][TU_SEND].first; i >= 0; i = pool[i].next) {
      const uint16_t id = co::bytes::load16be(pool[i].data + 2);
      out += std::string(out.empty() ? "" : " ") +
             (id == MU_LLID_PRMU   ? "PRMU"
              : id == MU_LLID_CQMU ? "CQMU"
              : id == MU_LLID_SEMU ? "SEMU"
              : id == MU_LLID_RRMU ? "RRMU"
                                   : "?");
    }
    return out;
  }
  const TU_CMUQ_ENTRY* last_entry() const {
    const int32_t i = t()->cqs->head[kConn][TU_SEND].last;
    return i < 0 ? nullptr : &tu_cmuq_pool(t()->cqs)[i];
  }
  std::string last_cmu() const {
    const TU_CMUQ_ENTRY* e = last_entry();
    return e ? hex(e->data, e->length) : "";
  }
  int32_t last_cmu_row() const { return last_entry() ? last_entry()->row : -2; }
  uint16_t hold() const { return t()->ctl->hold.conn[kConn].type; }
  // "result queued hold": what a reply to an MU_ID without distribution left.
  std::string queue_effects(uint16_t result) const {
    const std::string q = queued();
    std::ostringstream o;
    o << result << " " << (q.empty() ? "." : q) << " " << hold();
    return o.str();
  }
  // "result row-state tx-ready queued hold entry" for `f`: "-" where the
  // row or the transmission-list entry is gone; the entry "mu" while it
  // holds its MU_ID, "new" without one, "gone".
  std::string effects(const Flight& f, uint16_t result) {
    const int32_t row = row_of(f.mu_id);
    const TU_TX_ENTRY& x = tu_tx_pool(t()->tx)[f.tx];
    const std::vector<uint8_t> e = entry_of(f.elid);
    const std::string q = queued();
    std::ostringstream o;
    o << result << " " << (row < 0 ? "-" : std::to_string(tu_muid_rows(t()->mus)[row].state)) << " "
      << (x.in_use && x.sl_elid == f.elid ? std::to_string(x.ready) : "-") << " " << (q.empty() ? "." : q) << " "
      << hold() << " " << (e.empty() ? "gone" : co::bytes::load32le(&e[SL_MUID]) != 0 ? "mu" : "new");
    return o.str();
  }
  // The control-MU queues emptied and the connection's hold released.
  void clear() {
    for (uint16_t c : {uint16_t{0}, uint16_t{1}}) tu_cmuq_purge(ctx(), c, TU_SEND, snd());
    tu_release_tx(ctx(), kConn, TU_HOLD_OPERATOR);
  }
  // Every free control-MU entry taken by connection 1.
  void fill_cmu_queue() {
    const uint8_t prmu[10] = {0, 10, 0x15, 0x7E, 6, 3, 0, 0, 0, 1};
    while (tu_cmuq_write(ctx(), 1, TU_SEND, snd(), 0, sizeof prmu, prmu, TU_NONE) == TU_CMUQ_DONE) {
    }
  }
};

}  // namespace ts_test

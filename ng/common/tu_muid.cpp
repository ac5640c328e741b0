// The MU_ID registry MRXTCMUS: per connection and direction the MU_IDs in
// flight or recently finished, the next MU_ID, and the MU_IDs a task works
// on (the lock table); every change written through to KVXTCMUI.
//
// Row states (numbers in tu.h):
//
//   (no row) --assign/receive--> IN TRANSIT --update--> any of 1..10
//   (no row) --term_nr--> TERMINATED         IN TRANSIT <--restart-- (sending)
//   any --purge--> PURGED (above next_mu_id) or deleted (below it)
//   PURGED below next_mu_id: deleted wherever it is found.
//
// An MU_ID without a row is PURGED below next_mu_id, else NOT
// ASSIGNED/RECEIVED.
//
// Invariants (tu_check.cpp checks them): a row is on exactly one row chain,
// ascending by MU_ID without repeats, and at most once on that chain's
// timer chain (exactly when its timer start is not 0); the lock slots of a
// connection and direction are packed; row.tx_index and row.cmu_index are
// matched by the entries that name the row.
//
// Locks: the caller's direction semaphore around each operation (those
// marked "held" expect the caller to hold it); MRXNGFRS inside it for the
// row pool. The lock table's waits poll every second with the semaphore
// given back and a shutdown check before each retry.
//
// Crash story: the segment changes first, the record write follows; nothing
// is rolled back. A task killed in between leaves a segment the router
// throws away: its next start rebuilds the registry from KVXTCMUI alone, so
// every write is whole or absent there. Two writes are left unflushed: the
// next MU_ID passed over one row (tu_muid_inc_next), which that start
// works out again from the row, and a state that tu_muid_update_later
// writes (the sender's TRANSFER PENDING), whose loss leaves a state that
// start settles alike.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "mora/co/log.h"
#include "mora/co/msg/tc.h"
#include "mora/co/reader.h"
#include "mora/co/trace.h"
#include "ng/common/tu.h"
#include "ng/common/tu_int.h"

namespace {

// Keeps MU_ID rows in shared chains and mirrors them in queue records. Assigning or receiving an
// MU_ID takes a pool row, links it, writes its record and then moves the next MU_ID forward; later
// calls find the row by its index, change it and write it again. Row and registry share one queue
// and one record layout, told apart by whether the MU_ID is 0. A state change also drives the
// row's timer and, when sending, its transmission-list entry. Failed queue writes are logged and
// shut the task down, so callers see no error code for them.
constexpr const char* kModule = "ng/mrxtucmn";
constexpr unsigned kLockPollMs = 1000;

// The indexes are not checked here, so entry points run check_args first. The reference points
// into the shared segment: its fields can change whenever the direction semaphore is given back.
TU_MUID_REG& reg_of(CO_CTX ctx, uint16_t conn, uint16_t dir) { return tu_task(ctx)->mus->reg[conn][dir]; }
TU_MUID_ROW* rows(CO_CTX ctx) { return tu_muid_rows(tu_task(ctx)->mus); }

void check_args(CO_CTX ctx, uint16_t conn, uint16_t dir, const char* function) {
  if (conn >= TU_MAX_CONNS || dir > TU_RECEIVE) tu_internal_error(ctx, function, kModule, 100);
}

// The row must be in use and hold the MU_ID.
TU_MUID_ROW* checked_row(CO_CTX ctx, int32_t row, int32_t mu_id, const char* function, int position) {
  MRXTCMUS* m = tu_task(ctx)->mus;
  // The range test has to come before the row is addressed, because the index comes from the
  // caller.
  if (row < 0 || row >= m->pool.capacity) tu_internal_error(ctx, function, kModule, position);
  TU_MUID_ROW* r = &tu_muid_rows(m)[row];
  // Both tests are needed. A row given back to the pool keeps its old MU_ID until it is taken
  // again, so the MU_ID alone would still match a stale index; once reused, the row is in use but
  // normally holds another MU_ID.
  if (r->in_use == 0 || r->mu_id != mu_id) tu_internal_error(ctx, function, kModule, position);
  return r;
}

// Holds a semaphore for the length of a block, so that early returns give it back too. With `take`
// false the pointer stays null and neither end touches the semaphore, which serves callers that
// already hold it.
struct SemScope {
  SemScope(CO_CTX ctx, CO_SEM_REC* sem, const char* function, bool take = true)
      : ctx_(ctx), sem_(take ? sem : nullptr), function_(function) {
    if (sem_ != nullptr) tu_sem_take(ctx_, sem_, function_);
  }
  ~SemScope() {
    if (sem_ != nullptr) tu_sem_give(ctx_, sem_, function_);
  }
  // A copy would give the same semaphore back a second time.
  SemScope(const SemScope&) = delete;
  SemScope& operator=(const SemScope&) = delete;
  CO_CTX ctx_;
  CO_SEM_REC* sem_;
  const char* function_;
};

const char* name_of(CO_CTX ctx, uint16_t conn, char out[17]) { return tu_conn_name(ctx, conn, out); }

// Picks the fields of a row that outlive the segment. Chain links, timer, transmission-list index
// and control-MU index are left out, being positions in shared memory. The MU_ID must not be 0,
// since tu_mui_encode would then write the registry layout instead.
TU_MUI_REC record_of(CO_CTX ctx, uint16_t conn, uint16_t dir, const TU_MUID_ROW& r) {
  TU_MUI_REC rec{};
  std::memcpy(rec.conn, tu_task(ctx)->ctl->conns[conn].name, sizeof rec.conn);
  rec.dir = dir;
  rec.mu_id = r.mu_id;
  rec.state = r.state;
  rec.instance = r.instance;
  rec.sl_elid = r.sl_elid;
  rec.sl_togen = r.sl_togen;
  rec.sense = r.sense;
  rec.send_mark = r.send_mark;
  rec.pending_action = r.pending_action;
  return rec;
}

}  // namespace

// Writes the MU_ID record of a row (added when it has none yet); an update
// is flushed unless `later` (see tu_muid_update_later).
void tu_muid_write(CO_CTX ctx, uint16_t conn, uint16_t dir, TU_MUID_ROW* r, bool later) {
  TU_TASK* t = tu_task(ctx);
  uint8_t bytes[TU_MUI_REC_LEN];
  tu_mui_encode(record_of(ctx, conn, dir, *r), bytes);
  co_trc2(ctx, 3, TRC_TC, "tu_muid_write", "Updating MU_ID record : conn %hu dir %hu MU_ID %ld rec %hu", conn, dir,
          static_cast<long>(r->mu_id), r->elid);
  // Checked before the queue is touched, so that a task told to end does not begin another write.
  tu_chk_shutdown(ctx);
  char name[17];
  // TU_NONE16 as element id means that the row has no record yet. This branch takes no notice of
  // `later`: an add has no deferred form here.
  if (r->elid == TU_NONE16) {
    uint16_t id = TU_NONE16;
    if (uint16_t rc = co_add_secq(ctx, t->muid_q, bytes, TU_MUI_REC_LEN, &id, nullptr); rc != 0) {
      co_log2(ctx, KVXTC033E, nullptr, CO_MSG_LOG, nullptr, "%hx|%s|%hu|%ld", rc, name_of(ctx, conn, name), dir,
              static_cast<long>(r->mu_id));
      tu_shutdown(ctx);
    }
    // Stored after the add succeeded, so that the next write of this row updates the same record
    // instead of adding a second one.
    r->elid = id;
  } else if (uint16_t rc = later ? co_update_secq_later(ctx, t->muid_q, bytes, TU_MUI_REC_LEN, r->elid)
                                 : co_update_secq(ctx, t->muid_q, bytes, TU_MUI_REC_LEN, r->elid);
             rc != 0) {
    co_log2(ctx, KVXTC034E, nullptr, CO_MSG_LOG, nullptr, "%hx|%s|%hu|%ld|%hu", rc, name_of(ctx, conn, name), dir,
            static_cast<long>(r->mu_id), r->elid);
    tu_shutdown(ctx);
  }
}

namespace {

// Writes the registry record of a connection and direction; an update is
// flushed unless `later` (see tu_muid_inc_next).
void write_reg(CO_CTX ctx, uint16_t conn, uint16_t dir, bool later) {
  TU_TASK* t = tu_task(ctx);
  TU_MUID_REG& g = reg_of(ctx, conn, dir);
  // A registry waiting for its reset must not reach the queue. tu_muid_reset therefore clears this
  // flag before it writes.
  if (g.flags & MU_REG_RESET_PENDING) tu_internal_error(ctx, "tu_muid_wr_reg", kModule, 101);
  // The MU_ID stays 0 from the initialisation, and that is what makes tu_mui_encode write the
  // registry layout.
  TU_MUI_REC rec{};
  std::memcpy(rec.conn, t->ctl->conns[conn].name, sizeof rec.conn);
  rec.dir = dir;
  std::memcpy(rec.resynch, g.resynch, sizeof rec.resynch);
  rec.resynch_pending = (g.flags & MU_REG_RESYNCH_PENDING) ? 1 : 0;
  rec.next_mu_id = g.next_mu_id;
  uint8_t bytes[TU_MUI_REC_LEN];
  tu_mui_encode(rec, bytes);
  tu_chk_shutdown(ctx);
  char name[17];
  // As with a row, the first write adds the record and remembers its id; later ones rewrite it in
  // place.
  if (g.elid == TU_NONE16) {
    uint16_t id = TU_NONE16;
    if (uint16_t rc = co_add_secq(ctx, t->muid_q, bytes, TU_MUI_REC_LEN, &id, nullptr); rc != 0) {
      co_log2(ctx, KVXTC036E, nullptr, CO_MSG_LOG, nullptr, "%hx|%s|%hu", rc, name_of(ctx, conn, name), dir);
      tu_shutdown(ctx);
    }
    g.elid = id;
  } else if (uint16_t rc = later ? co_update_secq_later(ctx, t->muid_q, bytes, TU_MUI_REC_LEN, g.elid)
                                 : co_update_secq(ctx, t->muid_q, bytes, TU_MUI_REC_LEN, g.elid);
             rc != 0) {
    co_log2(ctx, KVXTC037E, nullptr, CO_MSG_LOG, nullptr, "%hx|%s|%hu|%hu", rc, name_of(ctx, conn, name), dir, g.elid);
    tu_shutdown(ctx);
  }
}

}  // namespace

// The flushed form, for changes that a restart could not work out from the rows.
void tu_muid_wr_reg(CO_CTX ctx, uint16_t conn, uint16_t dir) { write_reg(ctx, conn, dir, false); }

// A row from the pool, in MU_ID order on the chain, its record written.
int32_t tu_muid_add(CO_CTX ctx, uint16_t conn, uint16_t dir, int32_t mu_id, uint16_t state, int16_t instance,
                 int32_t tx_index, uint16_t sl_elid, const togen* tg) {
  TU_TASK* t = tu_task(ctx);
  TU_MUID_REG& g = reg_of(ctx, conn, dir);
  TU_MUID_ROW* all = rows(ctx);
  // Gives a negative index when the pool is used up. The pool serves every connection and
  // direction, so a full pool may be due to rows of other connections.
  const int32_t i = tu_pool_take(ctx, &t->mus->pool, all, "tu_muid_add", kModule, 102);
  if (i < 0) {
    char name[17];
    co_log2(ctx, KVXTC032E, nullptr, CO_MSG_LOG, nullptr, "%s|%hu|%ld", name_of(ctx, conn, name), dir,
            static_cast<long>(mu_id));
    tu_shutdown(ctx);
  }
  co_trc2(ctx, 3, TRC_TC, "tu_muid_add", "Adding MU_ID entry : conn %hu dir %hu MU_ID %ld index %ld", conn, dir,
          static_cast<long>(mu_id), static_cast<long>(i));
  TU_MUID_ROW* r = &all[i];
  // A reused pool entry still carries values of its last owner, so each field is set. This one
  // matters most: without an element id, tu_muid_write adds a record instead of updating.
  r->elid = TU_NONE16;
  r->mu_id = mu_id;
  r->state = state;
  r->instance = instance;
  r->tx_index = tx_index;
  r->sl_elid = sl_elid;
  r->sl_togen = tg != nullptr ? *tg : togen{};
  // A start of 0 says that the row is not on the timer chain; tu_muid_no_timer relies on it to
  // leave the links alone.
  r->timer_start = 0;
  r->timer_next = r->timer_prev = TU_NONE;
  r->cmu_index = TU_NONE;
  r->sense = 0;
  r->send_mark = 0;
  r->pending_action = 0;
  // An MU_ID below the next one has been dealt with already and reads as PURGED when it has no
  // row, so it must not get a new row.
  if (mu_id < g.next_mu_id) tu_internal_error(ctx, "tu_muid_add", kModule, 103);
  // Head and tail are either both set or both empty; one without the other means a damaged chain.
  if ((g.head < 0) != (g.tail < 0)) tu_internal_error(ctx, "tu_muid_add", kModule, 104);
  // Linked before it is written, so that a repeated MU_ID stops the task before a second record
  // for it exists.
  if (!tu_muid_link(ctx, conn, dir, i)) tu_internal_error(ctx, "tu_muid_add", kModule, 105);
  tu_muid_write(ctx, conn, dir, r);
  return i;
}

bool tu_muid_link(CO_CTX ctx, uint16_t conn, uint16_t dir, int32_t row) {
  // Walks to the first row whose MU_ID is not smaller and inserts in front of it. With 3, 5 and 9
  // on the chain, 7 stops at 9 and goes between 5 and 9. On a repeated MU_ID the chain is left as
  // it was, and the row still belongs to the caller.
  TU_MUID_REG& g = reg_of(ctx, conn, dir);
  TU_MUID_ROW* all = rows(ctx);
  TU_MUID_ROW* r = &all[row];
  int32_t before = g.head;
  while (before >= 0 && all[before].mu_id < r->mu_id) before = all[before].next;
  if (before >= 0 && all[before].mu_id == r->mu_id) return false;
  r->next = before;
  // Without a larger row the new one goes to the end, behind the old tail. On an empty chain the
  // tail is negative as well, so the row becomes both head and tail.
  r->prev = before >= 0 ? all[before].prev : g.tail;
  if (r->prev >= 0) {
    all[r->prev].next = row;
  } else {
    g.head = row;
  }
  if (before >= 0) {
    all[before].prev = row;
  } else {
    g.tail = row;
  }
  return true;
}

void tu_muid_del(CO_CTX ctx, uint16_t conn, uint16_t dir, int32_t row, int32_t mu_id) {
  // No row means nothing to delete. tu_muid_purge depends on this when it passes on an MU_ID that
  // has no row.
  if (row < 0) return;
  TU_TASK* t = tu_task(ctx);
  TU_MUID_ROW* r = checked_row(ctx, row, mu_id, "tu_muid_del", 106);
  // Entries that name the row must let go of it before it returns to the pool, or they would point
  // at whatever MU_ID takes the row next. An entry that names a different row is a broken link and
  // stops the task.
  if (r->tx_index >= 0) {
    TU_TX_ENTRY& e = tu_tx_pool(t->tx)[r->tx_index];
    if (e.muid_row != row) tu_internal_error(ctx, "tu_muid_del", kModule, 107);
    e.muid_row = TU_NONE;
  }
  if (r->cmu_index >= 0) {
    TU_CMUQ_ENTRY& c = tu_cmuq_pool(t->cqs)[r->cmu_index];
    if (c.row != row) tu_internal_error(ctx, "tu_muid_del", kModule, 108);
    c.row = TU_NONE;
  }
  r->tx_index = r->cmu_index = TU_NONE;
  // Has to run while the row is still ours, because the timer chain is linked through fields of
  // the row itself.
  tu_muid_no_timer(ctx, conn, dir, row);
  TU_MUID_REG& g = reg_of(ctx, conn, dir);
  TU_MUID_ROW* all = rows(ctx);
  if (r->prev >= 0) {
    all[r->prev].next = r->next;
  } else {
    g.head = r->next;
  }
  if (r->next >= 0) {
    all[r->next].prev = r->prev;
  } else {
    g.tail = r->prev;
  }
  r->next = r->prev = TU_NONE;
  // Read before the row is given back: from then on a task working on another connection may take
  // the entry and overwrite it.
  const uint16_t elid = r->elid;
  r->elid = TU_NONE16;
  r->sl_elid = TU_NONE16;
  tu_pool_give(ctx, &t->mus->pool, all, row, "tu_muid_del");
  tu_chk_shutdown(ctx);
  // A row without a record has nothing on the queue to remove.
  if (elid == TU_NONE16) return;
  if (uint16_t rc = co_delelt_secq(ctx, t->muid_q, elid); rc != 0) {
    char name[17];
    co_log2(ctx, KVXTC035E, nullptr, CO_MSG_LOG, nullptr, "%hx|%s|%hu|%ld|%hu", rc, name_of(ctx, conn, name), dir,
            static_cast<long>(mu_id), elid);
    tu_shutdown(ctx);
  }
}

void tu_muid_inc_next(CO_CTX ctx, uint16_t conn, uint16_t dir) {
  TU_MUID_REG& g = reg_of(ctx, conn, dir);
  TU_MUID_ROW* all = rows(ctx);
  // Rows below the current value were passed over earlier; the search starts at the first row at
  // or above it.
  int32_t first = g.head;
  while (first >= 0 && all[first].mu_id < g.next_mu_id) first = all[first].next;
  int32_t candidate = g.next_mu_id;
  // Counts up for as long as the rows follow without a gap, whatever their state. With next 5 and
  // rows 5, 6 and 8 the result is 7. With no row at 5 it stays 5.
  for (int32_t i = first; i >= 0 && all[i].mu_id <= candidate; i = all[i].next) ++candidate;
  // Passing over one row only, the new value need not be flushed here: the
  // router's start passes over the same row from the old value, and only a
  // release of that row could make the old value wrong. On the chain's
  // roads that row is the one the caller just added and holds locked, so
  // only the caller can release it, through this queue handle, which
  // commits the value first (as in the loop below); in the router's start
  // nothing else runs. The caller's next write of KVXTCMUI commits it anyway.
  const bool one_row = candidate == g.next_mu_id + 1;
  g.next_mu_id = candidate;
  co_trc2(ctx, 3, TRC_TC, "tu_muid_inc_next", "next_mu_id bumped : conn %hu dir %hu next %ld", conn, dir,
          static_cast<long>(candidate));
  // Written before the purged rows below are deleted. Once such a row's record is gone, only a
  // next MU_ID above it makes the MU_ID read as PURGED; with the old value it would read as not
  // assigned.
  write_reg(ctx, conn, dir, one_row);
  for (int32_t i = first; i >= 0 && all[i].mu_id < candidate;) {
    // Fetched first, because tu_muid_del clears the links of the row it removes.
    const int32_t next = all[i].next;
    // Below the next MU_ID a missing row already means PURGED, so the row has no more to tell.
    // Rows in other states stay.
    if (all[i].state == MU_PURGED) tu_muid_del(ctx, conn, dir, i, all[i].mu_id);
    i = next;
  }
}

namespace {

void log_state(CO_CTX ctx, uint16_t conn, uint16_t dir, const TU_MUID_ROW* r) {
  char name[17];
  co_log2(ctx, KVXTC022I, nullptr, CO_MSG_LOG, nullptr, "%s|%hu|%ld|%s", name_of(ctx, conn, name), dir,
          static_cast<long>(r->mu_id), tu_muid_state_name(r->state));
}

// The transmission-list entry of a sending-side row, of this connection.
TU_TX_ENTRY* tx_entry_of(CO_CTX ctx, uint16_t conn, const TU_MUID_ROW* r, const char* function, int position) {
  // Null when the row has no entry. Otherwise the entry must belong to the same connection, since
  // its chain is later found through its own connection number.
  if (r->tx_index < 0) return nullptr;
  TU_TX_ENTRY* e = &tu_tx_pool(tu_task(ctx)->tx)[r->tx_index];
  if (e->conn != conn) tu_internal_error(ctx, function, kModule, position);
  return e;
}

// Keeps the chain's count of ready entries in step with the entries. Only a move into or out of
// TC_TX_NOT_READY changes the count: going from TC_TX_RESEND to TC_TX_RESTART, for instance, would
// leave it alone.
void tx_set_ready(CO_CTX ctx, TU_TX_ENTRY* e, uint16_t ready) {
  TU_TX_CHAIN& c = tu_task(ctx)->tx->conn[e->conn].chain[e->prty_idx];
  if (e->ready == TC_TX_NOT_READY && ready != TC_TX_NOT_READY) ++c.xmit_ready;
  if (e->ready != TC_TX_NOT_READY && ready == TC_TX_NOT_READY) --c.xmit_ready;
  e->ready = ready;
}

// The timer and the transmission-list entry of a row that changed state.
void state_effects(CO_CTX ctx, uint16_t conn, uint16_t dir, int32_t row, TU_MUID_ROW* r) {
  const uint16_t s = r->state;
  if (s < MU_NOT_ASSIGNED || s > MU_TERMINATED) tu_internal_error(ctx, "tu_muid_update", kModule, 110);
  // These states run without a timer; the sending side's SUSPENDED is among them, the receiving
  // side's is not. For the rest the timer starts afresh with each state update, even when the
  // state stays the same, which moves the row to the end of the timer chain.
  if (s == MU_NOT_ASSIGNED || s == MU_IN_TRANSIT || s == MU_PURGED || (s == MU_SUSPENDED && dir == TU_SEND)) {
    tu_muid_no_timer(ctx, conn, dir, row);
  } else {
    tu_muid_timer(ctx, conn, dir, row);
  }
  if (dir != TU_SEND) return;
  TU_TX_ENTRY* e = tx_entry_of(ctx, conn, r, "tu_muid_update", 111);
  // A resend mark is good only while the transfer is pending. It has to be taken back before the
  // SUSPENDED case below: an entry marked TC_TX_RESEND first becomes not ready here and then ready
  // for restart there.
  if (s != MU_TRANSFER_PENDING && e != nullptr && e->ready == TC_TX_RESEND) tx_set_ready(ctx, e, TC_TX_NOT_READY);
  if (s == MU_SUSPENDED) {
    // A suspended transfer is picked up again through its list entry, so without one it could not
    // be restarted.
    if (e == nullptr) tu_internal_error(ctx, "tu_muid_update", kModule, 112);
    if (e->ready == TC_TX_NOT_READY) tx_set_ready(ctx, e, TC_TX_RESTART);
  }
  // tu_muid_restart stops on an entry whose timer start is not 0.
  if (e != nullptr) tu_tx_no_timer(ctx, conn, r->tx_index);
}

// A row-less MU_ID or a new one: rows of one function's "receive" kind.
int32_t receive_row(CO_CTX ctx, uint16_t conn, uint16_t dir, int32_t mu_id, uint16_t state, int16_t instance) {
  TU_MUID_REG& g = reg_of(ctx, conn, dir);
  // The caller must have sorted out old MU_IDs before: one below the next MU_ID is a stop here,
  // not an answer.
  if (mu_id < g.next_mu_id) tu_internal_error(ctx, "tu_muid_receive", kModule, 113);
  const int32_t row = tu_muid_add(ctx, conn, dir, mu_id, state, instance, TU_NONE, TU_NONE16, nullptr);
  // An MU_ID may arrive ahead of its turn. With next 5, receiving 7 adds a row and leaves next at
  // 5; then 5 moves it to 6, and 6 moves it to 8, past the waiting row of 7.
  if (mu_id == g.next_mu_id) tu_muid_inc_next(ctx, conn, dir);
  return row;
}

}  // namespace

const char* tu_muid_state_name(uint16_t state) {
  // Indexed by the state number, so the order of the names must follow the numbers of the states.
  static const char* const kNames[] = {"INVALID STATE",       "NOT ASSIGNED/RECEIVED", "IN TRANSIT",
                                       "SUSPENDED",           "PURGED",                "TRANSFER PENDING",
                                       "TERMINATION PENDING", "RETRY PENDING",         "CQMU PENDING",
                                       "COMPLETED",           "TERMINATED"};
  // A number beyond the table is shown like state 0, which makes this usable on unchecked values.
  return state < std::size(kNames) ? kNames[state] : kNames[0];
}

// Gives the next MU_ID to a transmission-list entry and leaves that MU_ID locked for the caller,
// who has to release it with tu_muid_unlock. The entry and the row name each other afterwards.
uint16_t tu_muid_assign(CO_CTX ctx, uint16_t conn, uint16_t dir, CO_SEM_REC* sem, int32_t tx_index,
                        uint16_t sl_elid, const togen* tg, int32_t* mu_id, int32_t* row) {
  check_args(ctx, conn, dir, "tu_muid_assign");
  TU_TASK* t = tu_task(ctx);
  tu_sem_take(ctx, sem, "tu_muid_assign");
  TU_MUID_REG& g = reg_of(ctx, conn, dir);
  // The next MU_ID is read again on each try, since another task may have assigned it while this
  // one waited.
  while (tu_muid_try_lock(ctx, conn, dir, g.next_mu_id) != 0) {
    co_trc2(ctx, 3, TRC_TC, "tu_muid_assign", "Waiting to lock next MU_ID : conn %hu dir %hu MU_ID %ld", conn, dir,
            static_cast<long>(g.next_mu_id));
    // Given back during the wait, because the holder of the lock needs the same semaphore to
    // unlock.
    tu_sem_give(ctx, sem, "tu_muid_assign");
    tu_chk_shutdown(ctx);
    usleep(kLockPollMs * 1000);
    tu_sem_take(ctx, sem, "tu_muid_assign");
  }
  // Copied now, as tu_muid_inc_next moves the registry's value on.
  const int32_t id = g.next_mu_id;
  // Tested before the row is made, because the index is used below to write into the entry.
  if (tx_index < 0 || tx_index >= t->tx->pool.capacity) tu_internal_error(ctx, "tu_muid_assign", kModule, 114);
  const int32_t r = tu_muid_add(ctx, conn, dir, id, MU_IN_TRANSIT, 1, tx_index, sl_elid, tg);
  tu_muid_inc_next(ctx, conn, dir);
  // The other half of the link. tu_muid_del compares it with the row's own index and stops when
  // they differ.
  tu_tx_pool(t->tx)[tx_index].muid_row = r;
  *mu_id = id;
  *row = r;
  char name[17];
  co_log2(ctx, KVXTC019I, nullptr, CO_MSG_LOG, nullptr, "%s|%ld", name_of(ctx, conn, name), static_cast<long>(id));
  tu_sem_give(ctx, sem, "tu_muid_assign");
  return 0;
}

// Registers an MU_ID that the partner chose, with the instance it came with. Unlike tu_muid_assign
// this does not lock the MU_ID.
uint16_t tu_muid_receive(CO_CTX ctx, uint16_t conn, uint16_t dir, CO_SEM_REC* sem, int32_t mu_id, int16_t instance,
                         int32_t* row) {
  check_args(ctx, conn, dir, "tu_muid_receive");
  SemScope lock(ctx, sem, "tu_muid_receive");
  *row = receive_row(ctx, conn, dir, mu_id, MU_IN_TRANSIT, instance);
  char name[17];
  co_log2(ctx, KVXTC020I, nullptr, CO_MSG_LOG, nullptr, "%s|%ld", name_of(ctx, conn, name), static_cast<long>(mu_id));
  return 0;
}

uint16_t tu_muid_term_nr(CO_CTX ctx, uint16_t conn, uint16_t dir, CO_SEM_REC* sem, int32_t mu_id, int16_t instance,
                         int32_t* row) {
  check_args(ctx, conn, dir, "tu_muid_term_nr");
  SemScope lock(ctx, sem, "tu_muid_term_nr");
  *row = receive_row(ctx, conn, dir, mu_id, MU_TERMINATED, instance);
  // The row is born TERMINATED and so never went through state_effects, which would have started
  // its timer.
  tu_muid_timer(ctx, conn, dir, *row);
  char name[17];
  co_log2(ctx, KVXTC021I, nullptr, CO_MSG_LOG, nullptr, "%s|%ld", name_of(ctx, conn, name), static_cast<long>(mu_id));
  return 0;
}

// Sets `row` to the index, or to a negative value when the chain has no such MU_ID; the return
// value is 0 in both cases. The index holds good only until the row is deleted, which is why
// functions taking one also want the MU_ID to compare.
uint16_t tu_muid_find(CO_CTX ctx, uint16_t conn, uint16_t dir, CO_SEM_REC* sem, int32_t mu_id, int32_t* row) {
  check_args(ctx, conn, dir, "tu_muid_find");
  SemScope lock(ctx, sem, "tu_muid_find");
  const TU_MUID_ROW* all = rows(ctx);
  int32_t i = reg_of(ctx, conn, dir).head;
  while (i >= 0 && all[i].mu_id != mu_id) i = all[i].next;
  *row = i;
  return 0;
}

void tu_muid_row_again(CO_CTX ctx) {
  TU_TASK* t = tu_task(ctx);
  // Cleared first, so that a task without an MU_ID (a value below 1) is left with no row instead
  // of an old index.
  t->muid_row = TU_NONE;
  if (t->mu_id >= 1) tu_muid_find(ctx, t->conn, t->dir, t->dir_sem, t->mu_id, &t->muid_row);
}

// Copies the row, or makes up one for an MU_ID without a row. A negative `row` is taken at its
// word: the chain is not searched, so the index should come from a fresh tu_muid_find.
uint16_t tu_muid_inspect(CO_CTX ctx, uint16_t conn, uint16_t dir, CO_SEM_REC* sem, int32_t mu_id, int32_t row,
                         TU_MUID_ROW* out) {
  check_args(ctx, conn, dir, "tu_muid_inspect");
  if (mu_id < 1) tu_internal_error(ctx, "tu_muid_inspect", kModule, 115);
  SemScope lock(ctx, sem, "tu_muid_inspect");
  if (row >= 0) {
    *out = *checked_row(ctx, row, mu_id, "tu_muid_inspect", 116);
    return 0;
  }
  *out = TU_MUID_ROW{};
  // The links and ids must read as "none" here, because the zeros of the initialisation would be
  // valid indexes.
  out->elid = out->sl_elid = TU_NONE16;
  out->mu_id = mu_id;
  // With next 5 and no row, MU_ID 3 answers PURGED, while 5 and 8 answer NOT ASSIGNED/RECEIVED.
  out->state = mu_id < reg_of(ctx, conn, dir).next_mu_id ? MU_PURGED : MU_NOT_ASSIGNED;
  out->free_link = out->next = out->prev = out->tx_index = out->timer_next = out->timer_prev = out->cmu_index = TU_NONE;
  return 0;
}

uint16_t tu_muid_instance(CO_CTX ctx, uint16_t conn, uint16_t dir, CO_SEM_REC* sem, int32_t mu_id, int32_t row,
                          int16_t instance, int16_t* diff) {
  // Compares an instance from the partner with the row's. Without a row the comparison is against
  // 0, so the difference is the instance itself.
  check_args(ctx, conn, dir, "tu_muid_instance");
  SemScope lock(ctx, sem, "tu_muid_instance");
  if (row < 0) {
    *diff = instance;
    return 0;
  }
  TU_MUID_ROW* r = checked_row(ctx, row, mu_id, "tu_muid_instance", 117);
  *diff = static_cast<int16_t>(instance - r->instance);
  char name[17];
  if (*diff < 0) {
    // A negative difference is an older instance: it is logged, and the row keeps the newer
    // number.
    co_log2(ctx, KVXTC030W, nullptr, CO_MSG_LOG, nullptr, "%s|%hu|%ld|%hd|%hd", name_of(ctx, conn, name), dir,
            static_cast<long>(mu_id), instance, r->instance);
  } else if (*diff > 0 && dir == TU_RECEIVE) {
    // Only the receiving side follows the partner. With 2 in the row, an incoming 3 gives a
    // difference of 1 and is stored, while an incoming 1 gives -1 and changes nothing. When
    // sending, the instance is raised by tu_muid_restart.
    r->instance = instance;
    tu_muid_write(ctx, conn, dir, r);
    co_log2(ctx, KVXTC024I, nullptr, CO_MSG_LOG, nullptr, "%s|%ld|%hd", name_of(ctx, conn, name),
            static_cast<long>(mu_id), instance);
  }
  return 0;
}

namespace {

uint16_t update_row(CO_CTX ctx, uint16_t conn, uint16_t dir, CO_SEM_REC* sem, int32_t mu_id, int32_t row,
                    uint16_t mask, const TU_MUID_ROW* image, bool later) {
  check_args(ctx, conn, dir, "tu_muid_update");
  // An MU_ID without a row cannot be updated; it has to be received or assigned first.
  if (row < 0) tu_internal_error(ctx, "tu_muid_update", kModule, 118);
  SemScope lock(ctx, sem, "tu_muid_update");
  TU_MUID_ROW* r = checked_row(ctx, row, mu_id, "tu_muid_update", 119);
  // When sending, a new state acts on the list entry that the row names. Changing that index in
  // the same call would leave open which entry is meant, so the two need separate calls.
  if ((mask & MU_UPD_STATE) && dir == TU_SEND && (mask & MU_UPD_TX)) tu_internal_error(ctx, "tu_muid_update", kModule, 120);
  // Only fields named in the mask are read from the image, so the caller may leave the others
  // unset.
  if (mask & MU_UPD_STATE) r->state = image->state;
  if (mask & MU_UPD_INSTANCE) r->instance = image->instance;
  if (mask & MU_UPD_TX) r->tx_index = image->tx_index;
  if (mask & MU_UPD_SL) {
    r->sl_elid = image->sl_elid;
    r->sl_togen = image->sl_togen;
  }
  if (mask & MU_UPD_SENSE) r->sense = image->sense;
  if (mask & MU_UPD_SEND_MARK) r->send_mark = image->send_mark;
  if (mask & MU_UPD_PENDING) r->pending_action = image->pending_action;
  // Runs after the fields are in place, because the effects are worked out from the row's new
  // state, and before the write, so that a state which is out of range stops before it reaches the
  // record.
  if (mask & MU_UPD_STATE) {
    state_effects(ctx, conn, dir, row, r);
    log_state(ctx, conn, dir, r);
  }
  tu_muid_write(ctx, conn, dir, r, later);
  return 0;
}

}  // namespace

uint16_t tu_muid_update(CO_CTX ctx, uint16_t conn, uint16_t dir, CO_SEM_REC* sem, int32_t mu_id, int32_t row,
                        uint16_t mask, const TU_MUID_ROW* image) {
  return update_row(ctx, conn, dir, sem, mu_id, row, mask, image, false);
}

uint16_t tu_muid_update_later(CO_CTX ctx, uint16_t conn, uint16_t dir, CO_SEM_REC* sem, int32_t mu_id, int32_t row,
                              uint16_t mask, const TU_MUID_ROW* image) {
  return update_row(ctx, conn, dir, sem, mu_id, row, mask, image, true);
}

uint16_t tu_muid_restart(CO_CTX ctx, uint16_t conn, uint16_t dir, CO_SEM_REC* sem, int32_t mu_id, int32_t row) {
  check_args(ctx, conn, dir, "tu_muid_restart");
  TU_MUID_ROW* r = checked_row(ctx, row, mu_id, "tu_muid_restart", 121);
  SemScope lock(ctx, sem, "tu_muid_restart");
  // The higher instance tells this attempt from the last: a receiver that still holds the old
  // number gets a difference of 1 from tu_muid_instance.
  ++r->instance;
  r->state = MU_IN_TRANSIT;
  // Leftovers of the suspended attempt, which would otherwise be written as belonging to the new
  // one.
  r->pending_action = r->send_mark = 0;
  r->sense = 0;
  const TU_TX_ENTRY* e = tx_entry_of(ctx, conn, r, "tu_muid_restart", 122);
  // A sending row that became SUSPENDED through tu_muid_update is off the timer chain and has an
  // entry. A missing entry or a running timer shows that the row did not come here that way.
  if (e == nullptr || r->timer_start != 0 || e->timer_start != 0) tu_internal_error(ctx, "tu_muid_restart", kModule, 123);
  tu_muid_write(ctx, conn, dir, r);
  char name[17];
  co_log2(ctx, KVXTC025I, nullptr, CO_MSG_LOG, nullptr, "%s|%ld|%hd", name_of(ctx, conn, name),
          static_cast<long>(mu_id), r->instance);
  return 0;
}

uint16_t tu_muid_purge(CO_CTX ctx, uint16_t conn, uint16_t dir, CO_SEM_REC* sem, uint16_t locked, int32_t mu_id,
                       int32_t row) {
  check_args(ctx, conn, dir, "tu_muid_purge");
  // A nonzero `locked` says that the caller holds the direction semaphore already; it is then
  // neither taken nor given here.
  SemScope lock(ctx, sem, "tu_muid_purge", locked == 0);
  TU_MUID_ROW* r = row >= 0 ? checked_row(ctx, row, mu_id, "tu_muid_purge", 124) : nullptr;
  // Only sending rows are tied to the transmission list, so a receiving row leaves this null.
  TU_TX_ENTRY* e = r != nullptr && dir == TU_SEND ? tx_entry_of(ctx, conn, r, "tu_muid_purge", 125) : nullptr;
  if (e != nullptr) {
    // An entry waiting for a restart or a resend is withdrawn, so that a purged MU_ID is not
    // picked up again. Any other ready state does not fit an entry that has an MU_ID and stops the
    // task.
    if (e->ready == TC_TX_RESTART || e->ready == TC_TX_RESEND) tx_set_ready(ctx, e, TC_TX_NOT_READY);
    if (e->ready != TC_TX_NOT_READY) tu_internal_error(ctx, "tu_muid_purge", kModule, 126);
    tu_tx_timer(ctx, conn, r->tx_index);
  }
  const int32_t next = reg_of(ctx, conn, dir).next_mu_id;
  char name[17];
  // With next 5, purging 3 deletes its row if there is one. Purging 8 with a row keeps the row as
  // PURGED, because a missing row would read as not assigned; tu_muid_inc_next removes it later.
  // Purging 5, or 8 without a row, only logs a warning.
  if (mu_id < next) {
    tu_muid_del(ctx, conn, dir, row, mu_id);
  } else if (mu_id == next || r == nullptr) {
    co_log2(ctx, KVXTC031W, nullptr, CO_MSG_LOG, nullptr, "%s|%hu|%ld", name_of(ctx, conn, name), dir,
            static_cast<long>(mu_id));
  } else {
    r->state = MU_PURGED;
    r->sl_elid = TU_NONE16;
    // The row stays, so both ends of the link are cut by hand; in the other branch tu_muid_del
    // does it.
    if (e != nullptr) e->muid_row = TU_NONE;
    r->tx_index = TU_NONE;
    r->send_mark = r->pending_action = 0;
    tu_muid_no_timer(ctx, conn, dir, row);
    tu_muid_write(ctx, conn, dir, r);
  }
  co_log2(ctx, KVXTC023I, nullptr, CO_MSG_LOG, nullptr, "%s|%hu|%ld", name_of(ctx, conn, name), dir,
          static_cast<long>(mu_id));
  return 0;
}

// Counts the rows that still stand for work or its outcome. COMPLETED and TERMINATED rows count
// too; they drop out once they are purged or deleted.
uint16_t tu_muid_active(CO_CTX ctx, uint16_t conn, uint16_t dir, CO_SEM_REC* sem, uint16_t locked) {
  check_args(ctx, conn, dir, "tu_muid_active");
  SemScope lock(ctx, sem, "tu_muid_active", locked == 0);
  const TU_MUID_ROW* all = rows(ctx);
  uint16_t n = 0;
  for (int32_t i = reg_of(ctx, conn, dir).head; i >= 0; i = all[i].next)
    if (all[i].state != MU_NOT_ASSIGNED && all[i].state != MU_PURGED) ++n;
  return n;
}

// Starts the numbering over. A nonzero `next_mu_id` completes a resynchronisation and becomes the
// new value; 0 marks one as pending and leaves the numbering as it stands, or at 1 after a pending
// reset.
uint16_t tu_muid_reset(CO_CTX ctx, uint16_t conn, uint16_t dir, CO_SEM_REC* sem, int32_t next_mu_id,
                       const uint8_t* resynch) {
  check_args(ctx, conn, dir, "tu_muid_reset");
  SemScope lock(ctx, sem, "tu_muid_reset");
  TU_MUID_REG& g = reg_of(ctx, conn, dir);
  TU_MUID_ROW* all = rows(ctx);
  char name[17];
  name_of(ctx, conn, name);
  if (g.flags & MU_REG_RESET_PENDING) {
    co_log2(ctx, KVXTC026I, nullptr, CO_MSG_LOG, nullptr, "%s|%hu", name, dir);
    // Without an element id, the write further down adds a registry record instead of updating
    // one.
    g.elid = TU_NONE16;
    // Rows still chained go back to the pool with their records: emptying
    // the chain alone would lose them from the pool for good.
    while (g.head >= 0) tu_muid_del(ctx, conn, dir, g.head, all[g.head].mu_id);
    g.head = g.tail = g.timer_head = g.timer_tail = TU_NONE;
    g.next_mu_id = 1;
    // Has to be cleared before tu_muid_wr_reg, which stops while it is set.
    g.flags &= ~MU_REG_RESET_PENDING;
  }
  if (next_mu_id != 0) {
    co_log2(ctx, KVXTC027I, nullptr, CO_MSG_LOG, nullptr, "%s|%hu", name, dir);
    while (g.head >= 0) {
      // The old numbers are about to lose their meaning, so the caller must have purged the rest
      // before. After a pending reset the chain is already empty and this loop does nothing.
      if (all[g.head].state != MU_PURGED) tu_internal_error(ctx, "tu_muid_reset", kModule, 127);
      tu_muid_del(ctx, conn, dir, g.head, all[g.head].mu_id);
    }
    // Deleting a row also takes it off the timer chain, so anything left on either chain now is
    // damage.
    if (g.head >= 0 || g.tail >= 0 || g.timer_head >= 0 || g.timer_tail >= 0)
      tu_internal_error(ctx, "tu_muid_reset", kModule, 128);
    g.next_mu_id = next_mu_id;
    g.flags &= ~MU_REG_RESYNCH_PENDING;
  } else {
    g.flags |= MU_REG_RESYNCH_PENDING;
  }
  // Null keeps the value stored before.
  if (resynch != nullptr) std::memcpy(g.resynch, resynch, sizeof g.resynch);
  tu_muid_wr_reg(ctx, conn, dir);
  uint16_t w[6];
  // The value is logged as six words with the low byte first: bytes X'34' X'12' show as X'1234',
  // in decimal 4660.
  for (int k = 0; k < 6; ++k) w[k] = static_cast<uint16_t>(g.resynch[2 * k] | g.resynch[2 * k + 1] << 8);
  if (next_mu_id != 0) {
    co_log2(ctx, KVXTC029I, nullptr, CO_MSG_LOG, nullptr, "%s|%hu|%ld|%hu|%hu|%hu|%hu|%hu|%hu", name, dir,
            static_cast<long>(next_mu_id), w[0], w[1], w[2], w[3], w[4], w[5]);
  } else {
    co_log2(ctx, KVXTC028I, nullptr, CO_MSG_LOG, nullptr, "%s|%hu|%hu|%hu|%hu|%hu|%hu|%hu", name, dir, w[0], w[1],
            w[2], w[3], w[4], w[5]);
  }
  return 0;
}

uint16_t tu_muid_reg_flag(CO_CTX ctx, uint16_t conn, uint16_t dir, CO_SEM_REC* sem, uint16_t set, uint16_t clear,
                          uint16_t* old_flags) {
  check_args(ctx, conn, dir, "tu_muid_reg_flag");
  SemScope lock(ctx, sem, "tu_muid_reg_flag");
  TU_MUID_REG& g = reg_of(ctx, conn, dir);
  const uint16_t old = g.flags;
  // Clearing comes before setting, so a bit named in both ends up set.
  g.flags = static_cast<uint16_t>((old & ~clear) | set);
  // The pending resynchronisation is the one flag that the record carries, so a change of the
  // others costs no write.
  if ((old ^ g.flags) & MU_REG_RESYNCH_PENDING) tu_muid_wr_reg(ctx, conn, dir);
  if (old_flags != nullptr) *old_flags = old;
  return 0;
}

// Hands out a copy, which keeps its values after the semaphore is given back; the chain heads in
// it may be out of date by then.
uint16_t tu_muid_reg_insp(CO_CTX ctx, uint16_t conn, uint16_t dir, CO_SEM_REC* sem, TU_MUID_REG* out) {
  check_args(ctx, conn, dir, "tu_muid_reg_insp");
  SemScope lock(ctx, sem, "tu_muid_reg_insp");
  *out = reg_of(ctx, conn, dir);
  return 0;
}

// Answers 0 when the lock was obtained and 1 when the MU_ID is locked already, even by the same
// task, as no owner is kept. The caller must hold the direction semaphore, or two tasks could
// claim one slot.
uint16_t tu_muid_try_lock(CO_CTX ctx, uint16_t conn, uint16_t dir, int32_t mu_id) {
  int32_t* slots = tu_task(ctx)->mus->locks[conn][dir];
  for (uint16_t i = 0; i < TU_LOCK_SLOTS; ++i) {
    if (slots[i] == mu_id) return 1;
    // The slots are packed, so the first free one proves that the MU_ID is not further on.
    if (slots[i] == 0) {
      slots[i] = mu_id;
      return 0;
    }
  }
  // Every slot holds some other MU_ID. This is a stop and not a wait.
  tu_internal_error(ctx, "tu_muid_try_lock", kModule, 129);
}

// Only looks, and takes no semaphore of its own. The answer can be relied on for as long as the
// caller holds the direction semaphore.
uint16_t tu_muid_chk_lock(CO_CTX ctx, uint16_t conn, uint16_t dir, int32_t mu_id) {
  const int32_t* slots = tu_task(ctx)->mus->locks[conn][dir];
  for (uint16_t i = 0; i < TU_LOCK_SLOTS && slots[i] != 0; ++i)
    if (slots[i] == mu_id) return 1;
  return 0;
}

// With `wait` 0 this tries once and answers 1 when the MU_ID is taken. Otherwise it comes back
// with the lock held, or ends in the shutdown check. A task must not wait for an MU_ID it has
// locked itself: nothing would release it.
uint16_t tu_muid_lock(CO_CTX ctx, uint16_t conn, uint16_t dir, CO_SEM_REC* sem, int32_t mu_id, uint16_t wait) {
  check_args(ctx, conn, dir, "tu_muid_lock");
  tu_sem_take(ctx, sem, "tu_muid_lock");
  uint16_t rc = tu_muid_try_lock(ctx, conn, dir, mu_id);
  while (rc != 0 && wait != 0) {
    tu_sem_give(ctx, sem, "tu_muid_lock");
    tu_chk_shutdown(ctx);
    usleep(kLockPollMs * 1000);
    tu_sem_take(ctx, sem, "tu_muid_lock");
    rc = tu_muid_try_lock(ctx, conn, dir, mu_id);
  }
  tu_sem_give(ctx, sem, "tu_muid_lock");
  return rc;
}

uint16_t tu_muid_unlock(CO_CTX ctx, uint16_t conn, uint16_t dir, CO_SEM_REC* sem, int32_t mu_id) {
  check_args(ctx, conn, dir, "tu_muid_unlock");
  SemScope lock(ctx, sem, "tu_muid_unlock");
  int32_t* slots = tu_task(ctx)->mus->locks[conn][dir];
  uint16_t i = 0;
  while (i < TU_LOCK_SLOTS && slots[i] != mu_id) ++i;
  // 0 marks a free slot, so the search would find one for MU_ID 0; the second test refuses that.
  if (i == TU_LOCK_SLOTS || mu_id == 0) tu_internal_error(ctx, "tu_muid_unlock", kModule, 130);
  // The later slots move down to keep the table packed, which the searches need in order to end at
  // the first 0. Unlocking 7 in 4, 7, 9 leaves 4, 9.
  for (; i + 1 < TU_LOCK_SLOTS; ++i) slots[i] = slots[i + 1];
  // In a full table the shift leaves the last MU_ID in two slots; this clears the second one.
  slots[TU_LOCK_SLOTS - 1] = 0;
  return 0;
}

// Takes a row off the timer chain and may be called for a row that is not on it. Like
// tu_muid_timer it takes no semaphore and checks no index: the caller holds the direction
// semaphore and passes a valid row.
uint16_t tu_muid_no_timer(CO_CTX ctx, uint16_t conn, uint16_t dir, int32_t row) {
  TU_MUID_ROW* all = rows(ctx);
  TU_MUID_ROW& r = all[row];
  if (r.timer_start == 0) return 0;
  TU_MUID_REG& g = reg_of(ctx, conn, dir);
  if (r.timer_prev >= 0) {
    all[r.timer_prev].timer_next = r.timer_next;
  } else {
    g.timer_head = r.timer_next;
  }
  if (r.timer_next >= 0) {
    all[r.timer_next].timer_prev = r.timer_prev;
  } else {
    g.timer_tail = r.timer_prev;
  }
  r.timer_start = 0;
  r.timer_next = r.timer_prev = TU_NONE;
  return 0;
}

uint16_t tu_muid_timer(CO_CTX ctx, uint16_t conn, uint16_t dir, int32_t row) {
  // Removed first, since linking a row that is already on the chain would break it. Joining again
  // at the tail keeps the rows in the order in which their timers were started, with the oldest at
  // the head.
  tu_muid_no_timer(ctx, conn, dir, row);
  TU_MUID_ROW* all = rows(ctx);
  TU_MUID_REG& g = reg_of(ctx, conn, dir);
  TU_MUID_ROW& r = all[row];
  // A start time of 0 means "not on the chain"; a clock at 0 must not hide it.
  r.timer_start = std::max<uint32_t>(tu_now(ctx), 1);
  r.timer_next = TU_NONE;
  r.timer_prev = g.timer_tail;
  if (g.timer_tail >= 0) {
    all[g.timer_tail].timer_next = row;
  } else {
    g.timer_head = row;
  }
  g.timer_tail = row;
  return 0;
}

// Writes one of two layouts behind a common front part: MU_ID 0 gives the registry's record, any
// other value a row's. tu_mui_decode must read the same fields in the same order.
void tu_mui_encode(const TU_MUI_REC& r, uint8_t out[TU_MUI_REC_LEN]) {
  co::ByteWriter w(out, TU_MUI_REC_LEN);
  w.bytes(r.conn, sizeof r.conn);
  w.u16(r.dir);
  // This and the other constant zeros fill places that the decoder reads and throws away.
  w.u16(0);
  w.u32(static_cast<uint32_t>(r.mu_id));
  if (r.mu_id == 0) {
    w.bytes(r.resynch, sizeof r.resynch);
    w.u16(r.resynch_pending);
    w.u16(0);
    w.u32(static_cast<uint32_t>(r.next_mu_id));
    return;
  }
  w.u16(r.state);
  w.u16(static_cast<uint16_t>(r.instance));
  w.u16(r.sl_elid);
  w.u16(0);
  // Copied as it lies in memory, so a change to the members of togen changes the stored record as
  // well.
  w.bytes(&r.sl_togen, sizeof r.sl_togen);
  w.u32(r.sense);
  w.u16(static_cast<uint16_t>(r.send_mark));
  w.u16(static_cast<uint16_t>(r.pending_action));
  w.u32(0);
}

// Clears `r` and fills it while reading, so after an answer of false it may hold part of a record
// and must not be used.
bool tu_mui_decode(const void* data, uint16_t len, TU_MUI_REC* r) {
  *r = TU_MUI_REC{};
  co::ByteReader in(data, len);
  uint16_t pad = 0;
  uint32_t id = 0;
  in.bytes(r->conn, sizeof r->conn);
  in.u16(r->dir);
  in.u16(pad);
  in.u32(id);
  r->mu_id = static_cast<int32_t>(id);
  // The MU_ID read just before decides how the rest is to be understood, as it did when the record
  // was written.
  if (r->mu_id == 0) {
    uint32_t next = 0;
    in.bytes(r->resynch, sizeof r->resynch);
    in.u16(r->resynch_pending);
    in.u16(pad);
    in.u32(next);
    r->next_mu_id = static_cast<int32_t>(next);
  } else {
    uint16_t inst = 0, mark = 0, pending = 0;
    uint32_t zero = 0;
    in.u16(r->state);
    in.u16(inst);
    in.u16(r->sl_elid);
    in.u16(pad);
    in.bytes(&r->sl_togen, sizeof r->sl_togen);
    in.u32(r->sense);
    in.u16(mark);
    in.u16(pending);
    in.u32(zero);
    // Signed values travel as unsigned words and are turned back here: -1 is stored as X'FFFF' and
    // comes out as -1.
    r->instance = static_cast<int16_t>(inst);
    r->send_mark = static_cast<int16_t>(mark);
    r->pending_action = static_cast<int16_t>(pending);
    // Applies to row records alone; a registry record has no state, and its 0 would fail this
    // test.
    if (r->state < MU_NOT_ASSIGNED || r->state > MU_TERMINATED) in.fail("MU_ID state out of range");
  }
  if (r->dir > TU_RECEIVE) in.fail("direction out of range");
  // Single reads are not tested. Failures collect in the reader, and this is where a short record
  // or a value out of range shows.
  return in.end() && in.ok();
}

// The session's handle table: state that a function keeps between the calls
// of a session (record copies, lists, transfers, open queues) is named to
// the client and in RBH_CONN by a 32-bit anchor, never an address.
//
// The table is task memory (tag "RBH_ANCH"), reached from the task block's
// reserved1 word, and outlives sessions: an anchor is
//     serial << 5 | slot        (serial counts every anchor given out by the task)
// so that an anchor of an earlier session or a released one never matches a
// slot again. Each slot also records the session handle it was given under.
//
// Invariants:
//  1. A slot is free exactly when its anchor is 0.
//  2. A slot's memory is owned by the table (and freed with the slot) only
//     when `owned`; a held object belongs to whoever opened it.
//  3. No anchor is 0: 0 is "no state" in every block.
//  4. A slot whose object owns further memory (a list's member list, rule
//     tree or chain of nodes) has a release function, run before the slot
//     is freed on every road: the function's own end, a refused
//     continuation, the session's end.
#include <cstring>

#include "mora/co/memory.h"
#include "mora/rh/rh_int.h"

namespace {

constexpr uint32_t kSlots = 32;
constexpr uint32_t kSlotBits = 5;

struct Slot {
  uint32_t anchor;   // 0: free
  uint32_t session;  // the session handle it belongs to
  uint16_t kind;
  uint16_t owned;    // 1: `object` is task memory of the table
  void* object;
  RBH_RELEASE_FN release_fn;  // frees what the object owns, or null
};

struct Table {
  uint32_t serial;
  Slot slot[kSlots];
};
static_assert(kSlots == 1u << kSlotBits);

Table* table(CO_CTX ctx, bool create) {
  TCB* tcb = co_tcb(ctx);
  if (!tcb->reserved1 && create) tcb->reserved1 = co_malloc(ctx, sizeof(Table), CO_TSKMEM, "RBH_ANCH");
  return static_cast<Table*>(tcb->reserved1);
}

void release(CO_CTX ctx, Slot& s) {
  if (s.release_fn && s.object) s.release_fn(ctx, s.object);
  if (s.owned && s.object) co_free_int(ctx, s.object, "rbh_anchor_free");
  s = Slot{};
}

// The live slot of `anchor` for this session and kind, or null.
Slot* find(CO_CTX ctx, uint32_t anchor, uint16_t kind) {
  const RBH_CONN* conn = rbh_conn(ctx);
  Table* t = table(ctx, false);
  if (!conn || !t || anchor == 0) return nullptr;
  Slot& s = t->slot[anchor & (kSlots - 1)];
  return s.anchor == anchor && s.kind == kind && s.session == conn->handle ? &s : nullptr;
}

uint16_t add(CO_CTX ctx, uint16_t kind, void* object, uint16_t owned, uint32_t* anchor) {
  const RBH_CONN* conn = rbh_conn(ctx);
  if (!conn) return RB_RC_NO_SESSION;
  Table* t = table(ctx, true);
  if (!t) return RB_RC_NO_MEMORY;
  for (uint32_t i = 0; i < kSlots; ++i) {
    Slot& s = t->slot[i];
    if (s.anchor) continue;
    // The serial wraps after 2^27 anchors; it skips the value whose anchor
    // would be 0.
    t->serial = (t->serial + 1) & ((1u << (32 - kSlotBits)) - 1);
    if (t->serial == 0) t->serial = 1;
    s = Slot{t->serial << kSlotBits | i, conn->handle, kind, owned, object, nullptr};
    *anchor = s.anchor;
    return 0;
  }
  return RB_RC_NO_MEMORY;
}

}  // namespace

uint16_t rbh_anchor_new(CO_CTX ctx, uint16_t kind, uint32_t size, uint32_t* anchor, void** memory) {
  *anchor = 0;
  *memory = nullptr;
  if (!rbh_conn(ctx)) return RB_RC_NO_SESSION;
  void* m = co_malloc(ctx, size, CO_TSKMEM, "RBH_ANCH");
  if (!m) return RB_RC_NO_MEMORY;
  if (uint16_t rc = add(ctx, kind, m, 1, anchor); rc != 0) {
    co_free_int(ctx, m, "rbh_anchor_new");
    return rc;
  }
  *memory = m;
  return 0;
}

uint16_t rbh_anchor_hold(CO_CTX ctx, uint16_t kind, void* object, uint32_t* anchor) {
  *anchor = 0;
  return add(ctx, kind, object, 0, anchor);
}

uint16_t rbh_anchor_get(CO_CTX ctx, uint32_t anchor, uint16_t kind, void** memory) {
  *memory = nullptr;
  Slot* s = find(ctx, anchor, kind);
  if (!s) return RB_RC_BAD_ANCHOR;
  *memory = s->object;
  return 0;
}

uint16_t rbh_anchor_on_release(CO_CTX ctx, uint32_t anchor, uint16_t kind, RBH_RELEASE_FN fn) {
  Slot* s = find(ctx, anchor, kind);
  if (!s) return RB_RC_BAD_ANCHOR;
  s->release_fn = fn;
  return 0;
}

uint16_t rbh_anchor_free(CO_CTX ctx, uint32_t anchor, uint16_t kind) {
  Slot* s = find(ctx, anchor, kind);
  if (!s) return RB_RC_BAD_ANCHOR;
  release(ctx, *s);
  return 0;
}

void rbh_anchor_free_all(CO_CTX ctx) {
  if (Table* t = table(ctx, false))
    for (Slot& s : t->slot)
      if (s.anchor) release(ctx, s);
}

// Doubly linked chains of shared objects, linked by 16-bit object numbers
// (each process maps the shared areas at its own address).
//
// Root {head, tail, count, objtype}; header {prev, next} first in every
// chainable object. Sentinels: SW_NONE in both links = in no chain; SW_END =
// end of the chain on that side; SW_NONE in head and tail = empty root.
//
// Invariants of a root:
//  1. count 0 <=> head = tail = SW_NONE.
//  2. In a non-empty chain the head's prev and the tail's next are SW_END.
//  3. An object is in at most one chain; exactly one link SW_NONE is corrupt.
// Every operation checks only the object and its direct neighbours, so it
// runs in constant time; a failed check is an internal error (sw_fatal).
//
// Locks: all operations but the root and header initialisers, the count and
// the empty test run with the caller's handle holding the work-area lock.
#include "mora/sw/sw.h"

namespace {

SW_HDR* hdr_of(CO_CTX ctx, SW_HANDLE* h, const SW_CHN_ROOT* root, uint16_t obj) {
  return static_cast<SW_HDR*>(sw_get_ptr(ctx, h, root->objtype, obj));
}

// The checks every locked operation makes first.
void check_locked(CO_CTX ctx, SW_HANDLE* h, const void* root, const char* function, int line) {
  if (root == nullptr || h == nullptr || !h->locked) sw_fatal(ctx, function, line);
}

// 1 when both links are set, 0 when both are SW_NONE; a half-set header is corrupt.
bool chained(CO_CTX ctx, const SW_HDR* x, const char* function, int line) {
  const bool p = x->prev != SW_NONE, n = x->next != SW_NONE;
  if (p != n) sw_fatal(ctx, function, line);
  return p;
}

uint16_t outward(uint16_t link) { return link == SW_END ? SW_NONE : link; }

}  // namespace

void sw_init_chn_root(CO_CTX ctx, SW_HANDLE*, SW_CHN_ROOT* root, uint16_t objtype) {
  if (root == nullptr) sw_fatal(ctx, "sw_init_chn_root", __LINE__);
  *root = {SW_NONE, SW_NONE, 0, objtype};
}

void sw_init_hdr(CO_CTX ctx, SW_HANDLE*, SW_HDR* hdr) {
  if (hdr == nullptr) sw_fatal(ctx, "sw_init_hdr", __LINE__);
  *hdr = {SW_NONE, SW_NONE};
}

uint16_t sw_is_in_chain(CO_CTX ctx, SW_HANDLE* h, SW_CHN_ROOT* root, uint16_t obj) {
  check_locked(ctx, h, root, "sw_is_in_chain", __LINE__);
  return chained(ctx, hdr_of(ctx, h, root, obj), "sw_is_in_chain", __LINE__) ? 1 : 0;
}

void sw_add_to_head(CO_CTX ctx, SW_HANDLE* h, SW_CHN_ROOT* root, uint16_t obj) {
  check_locked(ctx, h, root, "sw_add_to_head", __LINE__);
  SW_HDR* x = hdr_of(ctx, h, root, obj);
  if (chained(ctx, x, "sw_add_to_head", __LINE__)) sw_fatal(ctx, "sw_add_to_head", __LINE__);
  x->prev = SW_END;
  if (root->head == SW_NONE) {
    if (root->count != 0) sw_fatal(ctx, "sw_add_to_head", __LINE__);
    root->head = root->tail = obj;
    x->next = SW_END;
  } else {
    x->next = root->head;
    hdr_of(ctx, h, root, root->head)->prev = obj;
    root->head = obj;
  }
  ++root->count;
}

void sw_add_to_tail(CO_CTX ctx, SW_HANDLE* h, SW_CHN_ROOT* root, uint16_t obj) {
  check_locked(ctx, h, root, "sw_add_to_tail", __LINE__);
  SW_HDR* x = hdr_of(ctx, h, root, obj);
  if (chained(ctx, x, "sw_add_to_tail", __LINE__)) sw_fatal(ctx, "sw_add_to_tail", __LINE__);
  x->next = SW_END;
  if (root->tail == SW_NONE) {
    if (root->count != 0) sw_fatal(ctx, "sw_add_to_tail", __LINE__);
    root->head = root->tail = obj;
    x->prev = SW_END;
  } else {
    x->prev = root->tail;
    hdr_of(ctx, h, root, root->tail)->next = obj;
    root->tail = obj;
  }
  ++root->count;
}

void sw_add_before(CO_CTX ctx, SW_HANDLE* h, SW_CHN_ROOT* root, uint16_t obj, uint16_t before) {
  check_locked(ctx, h, root, "sw_add_before", __LINE__);
  SW_HDR* x = hdr_of(ctx, h, root, obj);
  SW_HDR* b = hdr_of(ctx, h, root, before);
  if (chained(ctx, x, "sw_add_before", __LINE__) || !chained(ctx, b, "sw_add_before", __LINE__))
    sw_fatal(ctx, "sw_add_before", __LINE__);
  x->next = before;
  x->prev = b->prev;
  b->prev = obj;
  if (x->prev == SW_END) {
    if (root->head != before) sw_fatal(ctx, "sw_add_before", __LINE__);
    root->head = obj;
  } else {
    SW_HDR* p = hdr_of(ctx, h, root, x->prev);
    if (p->next != before) sw_fatal(ctx, "sw_add_before", __LINE__);
    p->next = obj;
  }
  ++root->count;
}

void sw_add_after(CO_CTX ctx, SW_HANDLE* h, SW_CHN_ROOT* root, uint16_t obj, uint16_t after) {
  check_locked(ctx, h, root, "sw_add_after", __LINE__);
  SW_HDR* x = hdr_of(ctx, h, root, obj);
  SW_HDR* a = hdr_of(ctx, h, root, after);
  if (chained(ctx, x, "sw_add_after", __LINE__) || !chained(ctx, a, "sw_add_after", __LINE__))
    sw_fatal(ctx, "sw_add_after", __LINE__);
  x->prev = after;
  x->next = a->next;
  a->next = obj;
  if (x->next == SW_END) {
    if (root->tail != after) sw_fatal(ctx, "sw_add_after", __LINE__);
    root->tail = obj;
  } else {
    SW_HDR* n = hdr_of(ctx, h, root, x->next);
    if (n->prev != after) sw_fatal(ctx, "sw_add_after", __LINE__);
    n->prev = obj;
  }
  ++root->count;
}

void sw_unlink(CO_CTX ctx, SW_HANDLE* h, SW_CHN_ROOT* root, uint16_t obj) {
  check_locked(ctx, h, root, "sw_unlink", __LINE__);
  SW_HDR* x = hdr_of(ctx, h, root, obj);
  if (!chained(ctx, x, "sw_unlink", __LINE__)) sw_fatal(ctx, "sw_unlink", __LINE__);
  if (x->prev == SW_END) {
    if (root->head != obj) sw_fatal(ctx, "sw_unlink", __LINE__);
    if (x->next == SW_END) {
      if (root->tail != obj) sw_fatal(ctx, "sw_unlink", __LINE__);
      root->head = root->tail = SW_NONE;
    } else {
      SW_HDR* n = hdr_of(ctx, h, root, x->next);
      if (n->prev != obj) sw_fatal(ctx, "sw_unlink", __LINE__);
      n->prev = SW_END;
      root->head = x->next;
    }
  } else if (x->next == SW_END) {
    if (root->tail != obj) sw_fatal(ctx, "sw_unlink", __LINE__);
    SW_HDR* p = hdr_of(ctx, h, root, x->prev);
    if (p->next != obj) sw_fatal(ctx, "sw_unlink", __LINE__);
    p->next = SW_END;
    root->tail = x->prev;
  } else {
    SW_HDR* n = hdr_of(ctx, h, root, x->next);
    SW_HDR* p = hdr_of(ctx, h, root, x->prev);
    if (n->prev != obj || p->next != obj) sw_fatal(ctx, "sw_unlink", __LINE__);
    n->prev = x->prev;
    p->next = x->next;
  }
  if (root->count == 0) sw_fatal(ctx, "sw_unlink", __LINE__);
  --root->count;
  *x = {SW_NONE, SW_NONE};
}

uint16_t sw_get_head(CO_CTX ctx, SW_HANDLE* h, SW_CHN_ROOT* root) {
  check_locked(ctx, h, root, "sw_get_head", __LINE__);
  return root->head;
}

uint16_t sw_get_tail(CO_CTX ctx, SW_HANDLE* h, SW_CHN_ROOT* root) {
  check_locked(ctx, h, root, "sw_get_tail", __LINE__);
  return root->tail;
}

uint16_t sw_get_next(CO_CTX ctx, SW_HANDLE* h, SW_CHN_ROOT* root, uint16_t obj) {
  check_locked(ctx, h, root, "sw_get_next", __LINE__);
  return outward(hdr_of(ctx, h, root, obj)->next);
}

uint16_t sw_get_prev(CO_CTX ctx, SW_HANDLE* h, SW_CHN_ROOT* root, uint16_t obj) {
  check_locked(ctx, h, root, "sw_get_prev", __LINE__);
  return outward(hdr_of(ctx, h, root, obj)->prev);
}

uint16_t sw_chn_count(CO_CTX, SW_HANDLE*, SW_CHN_ROOT* root) { return root->count; }

uint16_t sw_is_chn_empty(CO_CTX ctx, SW_HANDLE*, SW_CHN_ROOT* root) {
  const bool ends_empty = root->head == SW_NONE && root->tail == SW_NONE;
  const bool ends_set = root->head != SW_NONE && root->tail != SW_NONE;
  if (root->count == 0 ? !ends_empty : !ends_set) sw_fatal(ctx, "sw_is_chn_empty", __LINE__);
  return root->count == 0 ? 1 : 0;
}

// Bilateral (double-linked) lists of private copies of caller records: the
// plan entries, product lists and other variable-length collections of the
// libraries and programs.
//
// Each element owns a copy of the caller's data; elements and data are task
// memory, so a list that a task does not free is released at task end. The
// list keeps no count, no order by key and no uniqueness of its own: callers
// test for a duplicate with co_chkone_list before they add.
//
// Invariants: an empty list has first == last == none; first->prev and
// last->next are none; following next from first reaches last.
#pragma once
#include <cstdint>

#include "mora/co/task.h"

struct DC_LIST_ELEMENT {
  void* data;  // the element's own copy of the caller's record
  DC_LIST_ELEMENT* next;
  DC_LIST_ELEMENT* prev;
};

struct DC_LIST {
  DC_LIST_ELEMENT* first;
  DC_LIST_ELEMENT* last;
};

enum : uint16_t { CO_LIST_AFTER = 1, CO_LIST_BEFORE = 2 };

// Adds a copy of data_len bytes of data after (where 1) or before (where 2)
// the reference element, or as the only element of an empty list when
// reference is none. Returns 0, or X'FFFF' when memory is short (KVXCO011E;
// the list is unchanged).
uint16_t co_add_element(CO_CTX ctx, DC_LIST* list, DC_LIST_ELEMENT* reference, const void* data,
                        uint32_t data_len, uint16_t where);
// Frees every element and its data; the list becomes empty.
void co_free_list(CO_CTX ctx, DC_LIST* list);
// Unlinks an element of the list and frees it with its data.
void co_delete_elem(CO_CTX ctx, DC_LIST* list, DC_LIST_ELEMENT* element);
// X'FFFF' when an element from first on has key_len bytes at key_off of its
// data equal to key, else 0. last is not used.
uint16_t co_chkone_list(CO_CTX ctx, DC_LIST_ELEMENT* first, DC_LIST_ELEMENT* last, int16_t key_off,
                        uint16_t key_len, const void* key);
// 0 with the first such element in element_out, or X'FFFF' with none.
uint16_t co_seek_list(CO_CTX ctx, DC_LIST_ELEMENT* first, DC_LIST_ELEMENT* last, int16_t key_off,
                      uint16_t key_len, const void* key, DC_LIST_ELEMENT** element_out);
// Copies length bytes of the element's data into buffer.
void co_get_element(CO_CTX ctx, const DC_LIST_ELEMENT* element, void* buffer, uint32_t length);

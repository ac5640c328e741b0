// Bilateral lists (see elist.h). Elements and their data come from task
// memory under the labels "AddElem" and "AddElData", so that task end frees
// what a task leaves behind.
#include "mora/co/elist.h"

#include <cstring>

#include "mora/co/log.h"
#include "mora/co/inout.h"
#include "mora/co/msg/text.h"
#include "mora/co/trace.h"

namespace {

constexpr uint16_t kNoMemory = 0xFFFF;
constexpr uint16_t kDuplicate = 0xFFFF;  // co_chkone_list: the key is there
constexpr uint16_t kNotFound = 0xFFFF;   // co_seek_list: the key is not there

bool key_matches(const DC_LIST_ELEMENT* e, int16_t key_off, uint16_t key_len, const void* key) {
  return std::memcmp(static_cast<const char*>(e->data) + key_off, key, key_len) == 0;
}

// The first element from `first` on whose key equals `key`, or none.
DC_LIST_ELEMENT* find_key(DC_LIST_ELEMENT* first, int16_t key_off, uint16_t key_len,
                          const void* key) {
  for (DC_LIST_ELEMENT* e = first; e; e = e->next)
    if (key_matches(e, key_off, key_len, key)) return e;
  return nullptr;
}

}  // namespace

uint16_t co_add_element(CO_CTX ctx, DC_LIST* list, DC_LIST_ELEMENT* reference, const void* data,
                        uint32_t data_len, uint16_t where) {
  CO_TRACE_FUNCTION(ctx);
  const char* fn = "co_add_element";
  auto* e = static_cast<DC_LIST_ELEMENT*>(co_malloc(ctx, sizeof(DC_LIST_ELEMENT), CO_TSKMEM, "AddElem"));
  if (!e) {
    co_trc2(ctx, 4, TRC_CO, fn, "malloc of a DC_LIST_ELEMENT failed");
    co_log2(ctx, KVXCO011E, nullptr, 0, nullptr, "%lu", static_cast<unsigned long>(sizeof *e));
    return co_trc_fn_.ret(kNoMemory);
  }
  e->data = co_malloc(ctx, data_len, CO_TSKMEM, "AddElData");
  if (!e->data) {
    co_trc2(ctx, 4, TRC_CO, fn, "malloc for the data area failed");
    co_log2(ctx, KVXCO011E, nullptr, 0, nullptr, "%lu", static_cast<unsigned long>(data_len));
    co_free_int(ctx, e, fn);
    return co_trc_fn_.ret(kNoMemory);
  }
  std::memcpy(e->data, data, data_len);

  if (!reference) {
    e->next = e->prev = nullptr;
    list->first = list->last = e;
  } else if (where == CO_LIST_BEFORE) {
    e->next = reference;
    e->prev = reference->prev;
    reference->prev = e;
    if (e->prev)
      e->prev->next = e;
    else
      list->first = e;
  } else {
    e->prev = reference;
    e->next = reference->next;
    reference->next = e;
    if (e->next)
      e->next->prev = e;
    else
      list->last = e;
  }
  return co_trc_fn_.ret(0);
}

void co_delete_elem(CO_CTX ctx, DC_LIST* list, DC_LIST_ELEMENT* element) {
  CO_TRACE_FUNCTION(ctx);
  if (element->prev)
    element->prev->next = element->next;
  else
    list->first = element->next;
  if (element->next)
    element->next->prev = element->prev;
  else
    list->last = element->prev;
  co_free_int(ctx, element->data, "co_delete_elem");
  co_free_int(ctx, element, "co_delete_elem");
}

// From the last element back: the newest blocks stand first in the task's
// memory chain, so that each free finds its block at once instead of
// walking past all the list's others (10,000 elements took a second).
void co_free_list(CO_CTX ctx, DC_LIST* list) {
  CO_TRACE_FUNCTION(ctx);
  while (list->last) co_delete_elem(ctx, list, list->last);
}

uint16_t co_chkone_list(CO_CTX ctx, DC_LIST_ELEMENT* first, DC_LIST_ELEMENT* /*last*/,
                        int16_t key_off, uint16_t key_len, const void* key) {
  CO_TRACE_FUNCTION(ctx);
  if (!find_key(first, key_off, key_len, key)) return co_trc_fn_.ret(0);
  co_trc2(ctx, 4, TRC_CO, "co_chkone_list",
          "An element in the bilateral list was found with the same key");
  return co_trc_fn_.ret(kDuplicate);
}

uint16_t co_seek_list(CO_CTX ctx, DC_LIST_ELEMENT* first, DC_LIST_ELEMENT* /*last*/,
                      int16_t key_off, uint16_t key_len, const void* key,
                      DC_LIST_ELEMENT** element_out) {
  CO_TRACE_FUNCTION(ctx);
  const char* fn = "co_seek_list";
  *element_out = nullptr;
  if (!first) {
    co_trc2(ctx, 3, TRC_CO, fn, "The bilateral list is empty");
    return co_trc_fn_.ret(kNotFound);
  }
  *element_out = find_key(first, key_off, key_len, key);
  if (!*element_out) return co_trc_fn_.ret(kNotFound);
  co_trc2(ctx, 3, TRC_CO, fn, "An element in the bilateral list was found with the same key");
  return co_trc_fn_.ret(0);
}

void co_get_element(CO_CTX ctx, const DC_LIST_ELEMENT* element, void* buffer, uint32_t length) {
  CO_TRACE_FUNCTION(ctx);
  std::memcpy(buffer, element->data, length);
}

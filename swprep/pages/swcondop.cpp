// The condition and dynamic-section record operations (swcondop.h).
#include "swprep/pages/swcondop.h"

#include <cstring>
#include <limits>

#include "mora/co/memory.h"
#include "mora/sf/kvxsf.h"
#include "mora/uc/uc_record.h"

namespace {

// Stores, clears, parses and copies conditions and edits a list of dynamic-section records, with
// memory taken from a task context. The record and section entry points hand their own fields by
// reference to one shared store and one shared clear. The store overwrites the pointers without
// freeing them, so a held condition has to be cleared first. A deep copy gets parts of its own,
// whereas an appended list element can hold the same part pointers as the record it came from, and
// deletion separates the two before freeing.
constexpr uint16_t kPartlyConditioned = 1;

// Takes the pointer by reference so that it is null after the free; a second clear then finds
// nothing to free.
template <class T>
void free_part(CO_CTX ctx, T*& part) {
  if (part) co_free_int(ctx, part, "cogui_condition");
  part = nullptr;
}

// The store shared by the record and its sections, on their fields.
int set_condition(CO_CTX ctx, uint16_t& lineCount, uint16_t*& lineLengths, uint16_t& textLength, char*& condText,
                  uint16_t lines, const uint16_t* lengths, const char* text) {
  const size_t size = std::strlen(text);
  // The length must fit its 16-bit field: 65535 characters pass, 65536 are refused before a field
  // changes.
  if (ctx == nullptr || size > std::numeric_limits<uint16_t>::max()) return 0;
  lineCount = lines;
  if (lines != 0) {
    // Sized in 32 bits: 65535 lines need 131070 bytes, more than 16 bits can count.
    lineLengths = static_cast<uint16_t*>(co_malloc(ctx, uint32_t{lines} * 2, CO_TSKMEM, "cond_lines"));
    if (!lineLengths) return 0;
    std::memcpy(lineLengths, lengths, size_t{lines} * 2);
  }
  textLength = static_cast<uint16_t>(size);
  // One byte more than textLength records, for the terminating zero: 31 characters take 32 bytes.
  condText = static_cast<char*>(co_malloc(ctx, static_cast<uint32_t>(size + 1), CO_TSKMEM, "condition"));
  if (!condText) return 0;
  std::memcpy(condText, text, size + 1);
  return 1;
}

void clear_condition(CO_CTX ctx, uint16_t& lineCount, uint16_t*& lineLengths, uint16_t& textLength,
                     char*& condText) {
  free_part(ctx, condText);
  free_part(ctx, lineLengths);
  lineCount = textLength = 0;
}

template <class T>
void copy_part(T* to, const T* from, size_t bytes) {
  if (bytes != 0 && from != nullptr) std::memcpy(to, from, bytes);
}

// The element's record gives up the parts `section` holds too, so that
// clearing both frees each part once.
void drop_shared_parts(dys_summary& element, const dys_summary& section) {
  // Parts are compared by address, not content. Two null pointers also match, which changes
  // nothing.
  if (element.cond == section.cond) element.cond = nullptr;
  if (element.cond_lens == section.cond_lens) element.cond_lens = nullptr;
  if (element.swp == section.swp) element.swp = nullptr;
  if (element.rdir == section.rdir) element.rdir = nullptr;
  if (element.mohs == section.mohs) element.mohs = nullptr;
}

}  // namespace

int cogui_set_cf_condition(CO_CTX ctx, cf_summary* record, uint16_t lines, const uint16_t* lengths,
                           const char* text) {
  CF_ENVELOPE& env = record->envelope;
  return set_condition(ctx, env.cond_lines_num, record->cond_lens, env.cond_length, record->cond, lines, lengths,
                       text);
}

int cogui_set_dys_condition(CO_CTX ctx, dys_summary* section, uint16_t lines, const uint16_t* lengths,
                            const char* text) {
  return set_condition(ctx, section->cond_lines_num, section->cond_lens, section->cond_length, section->cond, lines,
                       lengths, text);
}

void cogui_clear_cf_condition(CO_CTX ctx, cf_summary* record) {
  if (ctx == nullptr) return;
  CF_ENVELOPE& env = record->envelope;
  clear_condition(ctx, env.cond_lines_num, record->cond_lens, env.cond_length, record->cond);
  env.to_be_cut = kPartlyConditioned;
}

void cogui_clear_dys_condition(CO_CTX ctx, dys_summary* section) {
  if (ctx == nullptr) return;
  clear_condition(ctx, section->cond_lines_num, section->cond_lens, section->cond_length, section->cond);
}

int cogui_check_condition(CO_CTX ctx, const char* text) {
  if (ctx == nullptr) return 0;
  sf_tree_node* tree = nullptr;
  const uint16_t rc = sf_parser(ctx, &tree, text);
  // The tree is deleted from its root, found from whatever node the parser handed back, and also
  // when the parse failed.
  if (tree) sf_delete_tree(ctx, sf_find_root(ctx, tree));
  return rc == 0 ? 1 : 0;
}

dys_summary* cogui_copy_dyn_section(CO_CTX ctx, const dys_summary* source) {
  if (ctx == nullptr) return nullptr;
  auto* copy = static_cast<dys_summary*>(co_malloc(ctx, sizeof(dys_summary), CO_TSKMEM, "dys_summary"));
  if (!copy || !source) return copy;
  // Copies the fixed header alone, so the source's part pointers do not reach the copy. The counts
  // in it must be in place before the allocation below, which is given nothing but the copy to
  // size the parts from.
  std::memcpy(static_cast<dyn_section*>(copy), static_cast<const dyn_section*>(source), DYN_SECTION_LEN);
  if (cc_allocate_dys_summ(ctx, copy) != 0) {
    co_free_int(ctx, copy, "cogui_copy_dyn_section");
    return nullptr;
  }
  if (copy->cond_length != 0) {
    copy_part(copy->cond, source->cond, copy->cond_length);
    copy_part(copy->cond_lens, source->cond_lens, size_t{copy->cond_lines_num} * 2);
  }
  copy_part(copy->swp, source->swp, size_t{copy->numswprereqs} * SW_PREREQ_LEN);
  copy_part(copy->rdir, source->rdir, size_t{copy->numremotedirs} * RDIR_LEN);
  copy_part(copy->mohs, source->mohs, size_t{copy->nummohs} * 4);
  return copy;
}

bool cogui_add_cf_element(CO_CTX ctx, DC_LIST* list, const dys_summary* section) {
  if (ctx == nullptr) return false;
  return co_add_element(ctx, list, list->last, section, sizeof(dys_summary), CO_LIST_AFTER) == 0;
}

void cogui_clear_cf_lists(CO_CTX ctx, DC_LIST* list, dys_summary* section) {
  if (ctx == nullptr) return;
  for (DC_LIST_ELEMENT* e = list->first; e != nullptr; e = e->next) {
    auto* record = static_cast<dys_summary*>(e->data);
    // The comparison is bounded by the field, so a name that fills it needs no terminator.
    if (std::strncmp(record->name, section->name, sizeof record->name) != 0) continue;
    if (record == section) {
      // The element's own record: freed with the element, once.
      cc_clear_dys(ctx, record);
      co_delete_elem(ctx, list, e);
      return;
    }
    // Must come before the clear: a part still held by both would be freed here and again with the
    // section below.
    drop_shared_parts(*record, *section);
    cc_clear_dys(ctx, record);
    co_delete_elem(ctx, list, e);
    // The element is gone, so the loop must end before it reads e->next.
    break;
  }
  cc_clear_dys(ctx, section);
  co_free_int(ctx, section, "cogui_clear_cf_lists");
}

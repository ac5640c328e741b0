// The condition and dynamic-section parts of a change-file record, as the
// notebook changes them: a condition stored or cleared on the record or on
// one of its dynamic sections, a condition checked with the condition
// parser, and dynamic sections created, copied deep, appended to the
// record's list and deleted from it.
//
// Everything is task memory of `ctx`; a null context changes nothing and
// answers 0, false or none. A condition's text is its lines concatenated
// without separator, with one 16-bit length per line beside it.
#pragma once
#include <cstdint>

#include "mora/cc/cc_dys.h"
#include "mora/co/task.h"

struct cf_summary;

// Stores `lines` line lengths and the condition text (its length must fit
// 16 bits) into the record over what it holds: 1, or 0 without a context,
// for a text over 65535 characters (nothing changed) or when memory is
// short (the count and the lengths already set stay).
int cogui_set_cf_condition(CO_CTX ctx, cf_summary* record, uint16_t lines, const uint16_t* lengths,
                           const char* text);
int cogui_set_dys_condition(CO_CTX ctx, dys_summary* section, uint16_t lines, const uint16_t* lengths,
                            const char* text);
// Frees the condition and its lengths (when held) and sets both counts to 0;
// the change-file record's conditioning indicator becomes 1.
void cogui_clear_cf_condition(CO_CTX ctx, cf_summary* record);
void cogui_clear_dys_condition(CO_CTX ctx, dys_summary* section);
// 1 when the parser takes `text`, else 0; the parse tree is always freed.
int cogui_check_condition(CO_CTX ctx, const char* text);
// A new record in task memory: empty without a source, else a copy of the
// source's header and of every part in new memory. Null without a context
// or memory (nothing left taken).
dys_summary* cogui_copy_dyn_section(CO_CTX ctx, const dys_summary* source);
// Appends a copy of the record (which from then on owns its parts) after
// the list's last element: true when appended.
bool cogui_add_cf_element(CO_CTX ctx, DC_LIST* list, const dys_summary* section);
// Deletes `section`: unlinks and frees the first element whose section name
// equals its name (exact), then frees `section` itself; each record and each
// part is freed once, also when `section` is that element's own record or
// shares its parts. A section whose name is not in the list is still freed.
void cogui_clear_cf_lists(CO_CTX ctx, DC_LIST* list, dys_summary* section);

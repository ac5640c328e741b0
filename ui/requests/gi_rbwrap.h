// The generic request-API wrappers on which the GUI's others rest: one
// record read or written in pieces ('QE', 'AE'), a list of records into a
// Sequence of GUI records ('LS'; the request handler's queue, 'LH'; a
// dynamic group's targets, 'LD') or into one array ('LE').
//
// Every wrapper builds its block, hands it to gui_rbapi and returns the
// 16-bit code: 0 success; 0x7001 no memory; 0x701E a list reached the GUI's
// limit (15001 entries, its entries kept); 0x2013 the server cut the list
// short (its records kept). A session lost in the middle of a list or a
// record in pieces (0x3005) starts the whole operation again, so the
// caller gets a complete result or none. An answer whose counts or lengths
// pass its block is refused as corrupt, never read past.
//
// A converter clears the GUI record and fills it from the server's record
// of the given entry type; without one the first min(sizes) bytes are
// copied. Each element of a list is a task-memory block of the GUI record
// size under the caller's tag, so that the Sequence can free it.
#pragma once
#include <cstdint>

#include "mora/rb/rb_lists.h"
#include "ui/common/moraseq.h"
#include "ui/framework/mrxcvwnd.h"

using rb_convert_fn = void (*)(unsigned short entry_type, void* gui_record, void* server_record);

// The selection areas the windows fill and the wrappers copy whole.
struct rb_filter {
  uint8_t area[RB_LS_SELECT_LEN];
};
struct rb_filter_rh_queue {
  uint8_t area[240];
};
struct dynamic_target_group {
  uint8_t definition[4396];
};

inline constexpr unsigned short GI_LIST_LIMIT = 15001;

short rbapi_get_entry(unsigned short database, unsigned short record_length, unsigned short key1,
                      unsigned short key2, unsigned short key3, void* record, Window* window, unsigned int title);
short rbapi_save_entry(unsigned short mode, unsigned short database, unsigned short record_length,
                       unsigned short key1, unsigned short key2, unsigned short key3, void* record, Window* window,
                       unsigned int title);
short rbapi_list_entries(Sequence* list, unsigned short* count, rb_filter* filter, unsigned short database,
                         unsigned short record_length, unsigned short gui_size, rb_convert_fn convert,
                         const char* element_tag, Window* window, unsigned int title);
short rbapi_list_rh_entries(Sequence* list, unsigned short queue_kind, unsigned short* count,
                            rb_filter_rh_queue* filter, unsigned short record_length, unsigned short gui_size,
                            rb_convert_fn convert, const char* element_tag, Window* window, unsigned int title);
// `*array`: one allocation of count x gui_size bytes under `array_tag`
// that the caller frees with co_free_int; null when nothing was listed.
short rbapi_list_entry(void** array, unsigned short* count, rb_filter* filter, unsigned short entry_type,
                       unsigned short record_length, unsigned short gui_size, rb_convert_fn convert,
                       const char* array_tag, Window* window, unsigned int title);
short rbapi_list_dgtgts(Sequence* list, dynamic_target_group* group, unsigned short* count,
                        unsigned short record_length, unsigned short gui_size, rb_convert_fn convert,
                        const char* element_tag, Window* window, unsigned int title);

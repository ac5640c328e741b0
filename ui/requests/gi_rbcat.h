// The request-API wrappers of the server's catalog and of the change-file
// status records: list entries by a name mask, read one in full or short,
// check names against the catalog, catalogue, update, uncatalogue and
// authorize an entry, delete a status record. The catalog's records pass
// unchanged. Every wrapper ends with the parent window and the title of
// the boxes the hand-off may show (the option word of the two writes comes
// after them), and returns the 16-bit code.
#pragma once
#include <cstddef>
#include <cstdint>

#include "mora/co/glob.h"
#include "mora/db/db_catalog.h"
#include "mora/rb/rb_catalog.h"
#include "ui/framework/mrxcvwnd.h"

// The short entry and the name check of the catalog lists are the
// request-block layouts (mora/rb/rb_catalog.h); the short entry is the
// catalog entry's head.
static_assert(offsetof(short_cat_entry, subtree) == offsetof(cat_entry, subtree) &&
              offsetof(short_cat_entry, description) == offsetof(cat_entry, description));

// One selected catalog entry handed to a request dialog: the dotted
// global name and the short entry.
struct GI_CATALOG_ENTRY {
  char name[256];
  short_cat_entry entry;
};
static_assert(sizeof(GI_CATALOG_ENTRY) == 420 && offsetof(GI_CATALOG_ENTRY, entry) == 256);

// A change-file status record of the short list: its key (target and
// change file), the status byte, and the change file's subtree token,
// which the status history fills.
struct cm_status_int {
  char target[64];
  dc_glob glob;
  uint8_t status;
  uint8_t subtree;
  uint8_t reserved[2];
};

// What a catalog list shows: a class code (192 for every entry) and a
// dotted global-name mask.
struct GI_CATALOG_INFO {
  uint32_t type;
  char mask[65];
  uint8_t reserved[3];
};
static_assert(sizeof(GI_CATALOG_INFO) == 72);
inline constexpr uint32_t GI_CAT_TYPE_ALL = 192;

inline constexpr uint16_t GI_CAT_ENTRIES_A_READ = 179;
inline constexpr uint16_t GI_VC_NAMES_A_BLOCK = 370;

// `*array`: count short entries in task memory ("rb_list_cat") that the
// caller frees with co_free_int, or null when the count is 0. A null mask
// or one without a name lists every entry.
short rbapi_list_cat(dc_glob* mask, char* target, short view, short_cat_entry** array, unsigned short* count,
                     Window* window, unsigned int title);
// The catalog entries that `filter` selects (its object type, none for
// 192; its mask, every name when empty), at most `limit` of them: `*array`
// as rbapi_list_cat gives it, `*count` the entries in it, `*total` the
// entries that match. A transport failure in the middle of the list reads
// it again from its start, three times at most; then RB_XPORT_FAIL.
short rbapi_list_cat_n(GI_CATALOG_INFO* filter, short_cat_entry** array, unsigned short limit, unsigned short* count,
                       unsigned short* total, Window* parent, unsigned int title);
// The entry is written only on success.
short rbapi_read_cat(dc_glob* name, cat_entry* out, Window* window, unsigned int title);
short rbapi_read_short_cat(dc_glob* name, short_cat_entry* out, Window* window, unsigned int title);
// 0 when the name matches an entry; the entry is not written.
short rbapi_match_cat(dc_glob name, cat_entry* entry, Window* window, unsigned int title);
// Without a list handle every name gets 2 and nothing is sent. Blocks of
// at most 370 names; the first failing one ends the call, the names of it
// and the later ones keep their results.
short rbapi_view_cat(void* list_handle, unsigned short view, unsigned short count, rb_vc_glob* names,
                     Window* window, unsigned int title);
short rbapi_write_cat(cat_entry* entry, Window* window, unsigned int title, short option);
short rbapi_update_cat(cat_entry* entry, Window* window, unsigned int title, short option);
short rbapi_uncat(dc_glob* name, unsigned short delete_file, Window* window, unsigned int title);
short rbapi_update_auth(dc_glob* name, char* target, unsigned short flag, Window* window, unsigned int title);
short rbapi_del_cm_status(cm_status_int* key, Window* window, unsigned int title);

// 1 for the change-file types the GUI's change-file windows handle
// (UNIXGEN 0, VantixINSTP 1, GEN 11), else 0.
int gi_check_cftype(uint16_t type);

// The GUI's own file-system index, 0 whatever the configuration says: the
// plan and change-file windows take their file-system dependent texts (a
// catalog entry's local names) by it, so they always take the first. It has
// a name of its own: the base library's co_get_filesys returns the
// configured FILE SYSTEM, and a GUI function of that name would take over
// the libraries' calls to theirs in one process.
uint16_t gi_get_filesys(void* ctx);

// The catalog functions of the API server: what its modules share (the view
// test, the catalog lists, the path of a stored file, CM status marks).
// Their blocks are laid out in mora/rb/rb_catalog.h.
//
// Catalog list control block CAT_LCB (24 bytes) in front of 4-byte list
// entries CAT_LIST_ENTRY (table index, mark: 1 included, 3 gone, change
// counter). An asynchronous list's anchor is an ASYNCLCB: the first 16
// bytes of a CAT_LCB, then the name of the list's shared area.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "mora/co/glob.h"
#include "mora/co/memory.h"
#include "mora/co/task.h"
#include "mora/db/db_catalog.h"
#include "mora/db/kvxdb.h"
#include "mora/rb/rb_catalog.h"
#include "mora/rh/rh_int.h"

// CM status byte.
inline constexpr uint8_t CMS_AUTH_TARGET = 0x10;
inline constexpr uint8_t CMS_ERROR = 0x20;
inline constexpr uint8_t CMS_BACK_LEVEL = 0x40;
inline constexpr uint8_t CMS_AUTH_SERVER = 0x80;

// Anchor kinds of the session's handle table for what these functions keep.
inline constexpr uint16_t RBH_ANCHOR_CAT_LIST = 0x10;   // a synchronous catalog list (RB_LCBLC)
inline constexpr uint16_t RBH_ANCHOR_ASYNC_LIST = 0x11; // an asynchronous one (ASYNCLCB)
inline constexpr uint16_t RBH_ANCHOR_FCB = 0x12;        // a file transfer (RB_FCB)

// ---- the catalog list ------------------------------------------------------------------
struct CAT_LCB {
  uint32_t header_size;  // from this block to its first list entry
  uint16_t entry_len;    // 4
  uint16_t size;         // room, in entries
  uint16_t count;        // entries the catalog service matched
  uint16_t position;     // scan position
  uint16_t flags;        // LCB_ASYNC, LCB_COMPLETE, LCB_END
  uint16_t slot;         // asynchronous list: the session's slot 0-3
  int16_t rc;            // of the last build
  uint16_t view;
  uint16_t total;        // entries left after filtering
  uint16_t reserved;
};
static_assert(sizeof(CAT_LCB) == 24 && offsetof(CAT_LCB, flags) == 12 && offsetof(CAT_LCB, total) == 20);
inline constexpr uint16_t LCB_ASYNC = 1;
inline constexpr uint16_t LCB_COMPLETE = 2;
inline constexpr uint16_t LCB_END = 4;

// A list entry: the catalog element (table index, change counter) with the
// mark in place of the element's name difference.
struct CAT_LIST_ENTRY {
  uint16_t index;
  uint8_t mark;
  uint8_t version;
};
static_assert(sizeof(CAT_LIST_ENTRY) == sizeof(CAT_CNTL) && offsetof(CAT_LIST_ENTRY, version) == 3);
inline constexpr uint8_t LIST_INCLUDED = 1;
inline constexpr uint8_t LIST_GONE = 3;

inline constexpr size_t ASYNC_NAME_LEN = 24;
struct ASYNCLCB {
  uint32_t header_size;  // 40
  uint16_t entry_len;    // 0
  uint16_t size;         // 0
  uint16_t count;
  uint16_t position;
  uint16_t flags;        // the current list's status flags after each read
  uint16_t slot;
  char name[ASYNC_NAME_LEN];  // the list area "R<handle><slot>"
};
static_assert(sizeof(ASYNCLCB) == 40 && offsetof(ASYNCLCB, name) == 16);

inline CAT_LIST_ENTRY* lcb_entries(CAT_LCB* lcb) {
  return reinterpret_cast<CAT_LIST_ENTRY*>(reinterpret_cast<uint8_t*>(lcb) + lcb->header_size);
}

// ---- handlers ----------------------------------------------------------------------------
uint16_t rb_cat(CO_CTX ctx, void* block);
uint16_t rb_uncat(CO_CTX ctx, void* block);
uint16_t rb_query_uncat(CO_CTX ctx, void* block);
uint16_t rb_check_cat(CO_CTX ctx, void* block);
uint16_t rb_match_cat(CO_CTX ctx, void* block);
uint16_t rb_get_cat_loc(CO_CTX ctx, void* block);
uint16_t rb_view_cat(CO_CTX ctx, void* block);
uint16_t rb_list_cat(CO_CTX ctx, void* block);
uint16_t rb_put_to_srv(CO_CTX ctx, void* block);
uint16_t rb_get_from_srv(CO_CTX ctx, void* block);
uint16_t rb_del_from_srv(CO_CTX ctx, void* block);
// 0 when the entry named in the block may leave the catalog; the block's
// global name becomes the matched entry's exact name.
uint16_t check_uncat(CO_CTX ctx, void* block);

// ---- views -------------------------------------------------------------------------------
// A group (static-group layout) with the target-table index of each member.
class ViewGroup {
 public:
  explicit ViewGroup(CO_CTX ctx) : ctx_(ctx) {}
  // Reads the group or target `name` (empty: every target) and indexes its
  // members: 0, RB_RC_NO_MEMORY (KVXRB102E) or the group's code.
  uint16_t load(const std::string& name);
  const void* group() const { return group_ ? group_->get() : nullptr; }
  const int32_t* indexes() const { return indexes_ ? indexes_->get<int32_t>() : nullptr; }

 private:
  CO_CTX ctx_;
  std::optional<co::TaskMemory> group_;
  std::optional<co::TaskMemory> indexes_;
};

inline constexpr uint16_t VIEW_SHOWN = 1;
inline constexpr uint16_t VIEW_HIDDEN = 2;
inline constexpr uint16_t VIEW_NO_MEMBER = 0;
inline constexpr uint16_t VIEW_STORED = 3;

// One target's status byte (list[index]) against a view: 1 or 2.
uint16_t test_status(CO_CTX ctx, std::span<const uint8_t> list, uint16_t view, int32_t index);
// One catalog list entry over the group's targets: 1 shown, 2 not, 0 no
// member in the target table, 3 (uncatalog view) stored file in the way, or
// a return code.
uint16_t get_status(CO_CTX ctx, const ViewGroup& group, const CAT_LIST_ENTRY* entry, uint16_t view,
                    uint16_t override_flag);
// May the entry leave the catalog: 1, 2 (a target's status), 3 (stored
// file) or a return code.
uint16_t view_uncat(CO_CTX ctx, const ViewGroup& group, const CAT_LIST_ENTRY* entry);

// ---- catalog lists -------------------------------------------------------------------------
// Builds the list of the block's filter into `lcb` (its size and view set):
// 0, RB_RC_NO_LIST or the failing code; the block's num_entries is 0 after a
// failure.
uint16_t list_cat(CO_CTX ctx, rh::Block& b, CAT_LCB* lcb);
// The list of a list anchor, held for reading: an asynchronous list's
// semaphore stays taken and its area attached until the view is destroyed.
class ListView {
 public:
  explicit ListView(CO_CTX ctx) : ctx_(ctx) {}
  ~ListView();
  ListView(const ListView&) = delete;
  ListView& operator=(const ListView&) = delete;
  // 0, RB_RC_BAD_ANCHOR, or the code of the list's last build.
  uint16_t open(uint32_t anchor);
  CAT_LCB* lcb() const { return lcb_; }
  ASYNCLCB* async() const { return async_; }

 private:
  CO_CTX ctx_;
  CAT_LCB* lcb_ = nullptr;
  ASYNCLCB* async_ = nullptr;
  void* area_ = nullptr;
  bool held_ = false;
};

// ---- asynchronous lists (list_task.cpp) ------------------------------------------------------
// The list that readers use in the list area of an asynchronous list.
CAT_LCB* list_area_current(void* area);
// Starts the list task of an asynchronous first call; the block's anchor
// holds the new ASYNCLCB also after a failure.
uint16_t list_start(CO_CTX ctx, void* block);
// Tells the list's task to stop, waits (a few seconds at most) until the task
// has let go of the list area, and releases the session's slot.
void list_end_async(CO_CTX ctx, ASYNCLCB* async);
// The session's list semaphore, opened on first use.
uint16_t list_sema4(CO_CTX ctx, CO_SEM_REC** sem);
// Ends every asynchronous list of the session (its end).
void rbh_end_lists(CO_CTX ctx);

namespace rh {

// Task memory of one call, freed with the scope.
using TaskBuf = co::TaskMemory;

// The dotted form of a global name.
std::string dotted(CO_CTX ctx, const dc_glob& name);
// The session's data access keys cover every bit of `dak`.
bool owns_dak(CO_CTX ctx, uint32_t dak);
// The number of targets the configuration allows.
uint32_t max_targets(CO_CTX ctx);
// The database's control area.
const DBR_CNTL& db_control(CO_CTX ctx);
// A global name (76 bytes) or a catalog entry of the block.
dc_glob glob_at(const Block& b, size_t offset);
bool entry_at(const Block& b, size_t offset, cat_entry* entry);
bool put_bytes(Block& b, size_t offset, const void* data, size_t length);
// What a walk over catalog list entries needs of one entry: its name, its
// data access key and its kind (the token index of REF/UPD/FIX, 255 a data
// file), read from the catalog table slot of its CF number: 0, DBE_NOT_FOUND
// for a number beyond the table, or the attach's code.
struct CatInfo {
  dc_glob glob{};
  uint32_t dak = 0;
  uint8_t subtree = 0;
};
uint16_t cat_info(CO_CTX ctx, uint16_t cf_num, CatInfo& out);
// The first bytes (up to 164) of the catalog entry of a list entry.
uint16_t short_entry(CO_CTX ctx, const CAT_LIST_ENTRY* entry, cat_entry* out);
// Writes the CM status record of the session's target for the file with
// `set` as its state byte (a default record), or with `add` added to the
// state byte of the record it has (the default record when none): 0 or the
// database code.
uint16_t cms_set(CO_CTX ctx, const dc_glob& name, uint8_t subtree, uint8_t set);
uint16_t cms_add(CO_CTX ctx, const dc_glob& name, uint8_t subtree, uint8_t add);
// The catalog entry's local file name for this file system (the first one
// when that one is empty) into `name` (256 bytes, terminated).
void entry_local_name(CO_CTX ctx, const cat_entry& entry, char* name);
// The path of a stored file: the local name given, or the catalog entry's
// local name for this file system, with its tokens substituted for the
// session's target; it must lie inside the server's file area. 0 with the
// path (256 bytes), CO_RC_FILE_NOT_FOUND when no name is given and the entry
// names no stored file, RB_RC_NOT_ALLOWED for a path outside, or the code of
// the match or the substitution.
uint16_t stored_path(CO_CTX ctx, const std::string& local_name, const dc_glob& name, const cat_entry* entry,
                     char* path);

}  // namespace rh

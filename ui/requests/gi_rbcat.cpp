// The catalog and change-file status wrappers (see gi_rbcat.h).
#include "ui/requests/gi_rbcat.h"

#include <algorithm>
#include <cstring>

#include "mora/rb/rb_answer.h"
#include "mora/co/bytes.h"
#include "mora/co/memory.h"
#include "mora/co/trace.h"
#include "mora/rb/rb_lists.h"
#include "ui/requests/gi_rbblock.h"
#include "ui/framework/gi_tws.h"

namespace bytes = co::bytes;
using gi_rb::kFirst;
using gi_rb::kLast;
using gi_rb::kNext;

namespace {

// 'LC' (the server's layout): 28 name  104 offset from it  106 target
// 170 view  172 entries wanted, then given  174 entry length  184 total
// 196 entries.
constexpr size_t kLcName = 28, kLcIndex = 104, kLcTarget = 106, kLcView = 170, kLcCount = 172, kLcEntryLen = 174,
                 kLcTotal = 184;
constexpr uint32_t kLcListLength = 29552, kLcOneLength = 2660;
constexpr uint16_t kReadView = 192;
constexpr uint16_t kEndOfCatalog = 0x2007;
// Restarts of a selection list after transport failures in its middle.
constexpr int kListRestarts = 3;
constexpr size_t kVcHandle = RB_OFF_ANCHOR, kVcView = 28, kVcCount = 30;
constexpr uint8_t kNoListHandleResult = 2;
constexpr size_t kAcOption = 28, kAcMode = 30, kAcEntry = 32, kAcToken = 2496;
constexpr size_t kDcName = 28, kDcMode = 104;
constexpr size_t kQcName = 28;
constexpr uint32_t kUaLength = 172;
constexpr size_t kUaName = 28, kUaTarget = 104, kUaFlag = 168;
constexpr uint32_t kRbcatDeLength = 264;
constexpr size_t kRbcatDeDatabase = 32, kRbcatDeKey = 34, kDeTarget = 36, kDeGlob = 112;
constexpr uint16_t kDbCmStatus = 10;

uint16_t one_block(uint8_t* b, Window* window, unsigned title) { return gi_rb::send(b, window, title); }

// One 'LC' block for exactly one entry of `length` bytes, copied out on 0.
short read_one(const char* fn, dc_glob* name, void* out, uint16_t length, Window* window, unsigned title) {
  gi_rb::Trace trace(fn);
  uint8_t b[kLcOneLength];
  gi_rb::begin(b, RB_LIST_CAT, kLcOneLength, kFirst | kLast);
  std::memcpy(b + kLcName, name, sizeof *name);
  bytes::store16le(b + kLcView, kReadView);
  bytes::store16le(b + kLcCount, 1);
  bytes::store16le(b + kLcEntryLen, length);
  const uint16_t rc = one_block(b, window, title);
  if (rc == 0) std::memcpy(out, b + RB_LIST_CAT_HEAD, length);
  return trace.ret(static_cast<int16_t>(rc));
}

short write_entry(const char* fn, cat_entry* entry, uint16_t mode, short option, Window* window, unsigned title) {
  gi_rb::Trace trace(fn);
  uint8_t b[RB_CAT_LEN];
  gi_rb::begin(b, RB_CAT, RB_CAT_LEN, 0);
  bytes::store16le(b + kAcOption, static_cast<uint16_t>(option));
  bytes::store16le(b + kAcMode, mode);
  std::memcpy(b + kAcEntry, entry, sizeof *entry);
  bytes::store16le(b + kAcToken, 1);
  return trace.ret(static_cast<int16_t>(one_block(b, window, title)));
}

bool succeeded(uint16_t rc) { return rc == 0 || rc == kEndOfCatalog; }

}  // namespace

namespace {

// What one walk over an 'LC' list asks: the first block's selection, how
// many entries to keep at most and how often a transport failure in the
// middle starts the list again from its first page.
struct ListWalk {
  const dc_glob* mask;  // null or without a name: every entry
  const char* target;   // null: none
  uint16_t view;
  uint32_t object_types;  // 0: every type
  uint16_t limit;
  int restarts;
};

void list_first_block(uint8_t* b, const ListWalk& walk) {
  gi_rb::begin(b, RB_LIST_CAT, kLcListLength, kFirst);
  if (walk.mask != nullptr && walk.mask->text[0] != '\0') {
    std::memcpy(b + kLcName, walk.mask, sizeof *walk.mask);
  } else {
    dc_glob all{};
    co_dot_to_glob(tws, &all, "*");
    std::memcpy(b + kLcName, &all, sizeof all);
  }
  if (walk.target != nullptr) std::memcpy(b + kLcTarget, walk.target, strnlen(walk.target, 63));
  bytes::store16le(b + kLcView, walk.view);
  bytes::store32le(b + RB_LC_CLASS, walk.object_types);
  bytes::store16le(b + kLcCount, GI_CAT_ENTRIES_A_READ);
  bytes::store16le(b + kLcEntryLen, sizeof(short_cat_entry));
}

// The list walked page by page into `*array` (task memory "rb_list_cat",
// null when nothing is kept): `*count` the entries kept, `*total` the
// entries that match. Every count is read within the block received. Each
// page goes on from the last entry received with offset 1: the server's
// own position, which the answer carries as the next offset, is a signed
// 16-bit field that wraps past 32,767 entries. An empty page ends the list
// early (entries dropped on the server since it counted); `*total` is then
// what the list held. A transport failure on a later page reads the list
// again from its start, `walk.restarts` times at most, then ends it with
// the transport code: a flapping server must not hold the GUI's one thread.
uint16_t list_walk(const char* fn, const ListWalk& walk, short_cat_entry** array, unsigned short* count,
                   unsigned short* total, Window* window, unsigned title) {
  *array = nullptr;
  *count = 0;
  *total = 0;
  gi_rb::LargeBlock block("rb_list_cat", kLcListLength);
  uint8_t* b = block.get();
  if (b == nullptr) {
    co_trc2(tws, 3, 0, fn, "no memory for RB_LIST_CAT");
    return static_cast<uint16_t>(gi_rb::kNoMemory);
  }
  const auto drop = [&] {
    if (*array != nullptr) co_free_int(tws, *array, fn);
    *array = nullptr;
  };
  for (int round = 0;; ++round) {
    if (*array != nullptr) co_trc2(tws, 3, 0, fn, "freeing memory after xport failure in RB_LIST_CAT command");
    drop();
    list_first_block(b, walk);
    uint16_t rc = one_block(b, window, title);
    if (!succeeded(rc)) return rc;
    const uint16_t matching = bytes::load16le(b + kLcTotal);
    const uint16_t wanted = std::min(matching, walk.limit);
    if (wanted == 0) {
      *total = matching;
      return 0;
    }
    *array = static_cast<short_cat_entry*>(co_malloc(tws, uint32_t{wanted} * sizeof(short_cat_entry), CO_TSKMEM,
                                                     "rb_list_cat"));
    if (*array == nullptr) {
      co_trc2(tws, 3, 0, fn, "no memory for SHORT_CAT_ENTRY array");
      return static_cast<uint16_t>(gi_rb::kNoMemory);
    }
    uint32_t offset = 0;
    bool ended_early = false;
    for (;;) {
      RbEntries given;
      if (!rb_entries({b, kLcListLength}, kLcCount, RB_LIST_CAT_HEAD, sizeof(short_cat_entry), given)) {
        drop();
        return static_cast<uint16_t>(gi_rb::corrupt(fn, "more entries than the block holds"));
      }
      const uint32_t take = std::min<uint32_t>(static_cast<uint32_t>(given.count), wanted - offset);
      std::memcpy(*array + offset, given.first, take * sizeof(short_cat_entry));
      offset += take;
      if (offset >= wanted) break;
      if (take == 0) {
        ended_early = true;
        break;
      }
      std::memcpy(b + kLcName, &(*array)[offset - 1].glob, sizeof(dc_glob));
      bytes::store16le(b + kLcIndex, 1);
      gi_rb::set_mode(b, kNext);
      bytes::store16le(b + kLcCount, GI_CAT_ENTRIES_A_READ);
      co_trc2(tws, 3, 0, fn, "reading more from API");
      rc = one_block(b, window, title);
      if (rc == RB_XPORT_FAIL) break;
      if (!succeeded(rc)) {
        drop();
        return rc;
      }
    }
    if (rc != RB_XPORT_FAIL) {
      *count = static_cast<unsigned short>(offset);
      *total = ended_early ? *count : matching;
      if (*count == 0) drop();
      return 0;
    }
    if (round == walk.restarts) {
      drop();
      return RB_XPORT_FAIL;
    }
    co_trc2(tws, 3, 0, fn, "restarting RB_LIST_CAT after rb xport error");
  }
}

}  // namespace

short rbapi_list_cat(dc_glob* mask, char* target, short view, short_cat_entry** array, unsigned short* count,
                     Window* window, unsigned int title) {
  constexpr const char* kFn = "rbapi_list_cat";
  gi_rb::Trace trace(kFn);
  // The whole list; a transport failure in its middle reads it once more.
  const ListWalk walk{mask, target, static_cast<uint16_t>(view), 0, 0xFFFF, 1};
  unsigned short total = 0;
  const uint16_t rc = list_walk(kFn, walk, array, count, &total, window, title);
  if (rc == static_cast<uint16_t>(gi_rb::kNoMemory)) return trace.quit(gi_rb::kNoMemory);
  return trace.ret(static_cast<int16_t>(rc));
}

short rbapi_list_cat_n(GI_CATALOG_INFO* filter, short_cat_entry** array, unsigned short limit, unsigned short* count,
                       unsigned short* total, Window* parent, unsigned int title) {
  constexpr const char* kFn = "rbapi_list_cat_n";
  gi_rb::Trace trace(kFn);
  *array = nullptr;
  *count = 0;
  *total = 0;
  dc_glob mask{};
  if (filter->mask[0] != '\0') {
    char dotted[sizeof filter->mask + 1] = {};
    std::memcpy(dotted, filter->mask, sizeof filter->mask);
    if (const uint16_t rc = co_dot_to_glob(tws, &mask, dotted); rc != 0) return trace.ret(static_cast<int16_t>(rc));
  }
  const uint32_t types = filter->type == GI_CAT_TYPE_ALL ? 0 : filter->type;
  const ListWalk walk{&mask, nullptr, kReadView, types, limit, kListRestarts};
  const uint16_t rc = list_walk(kFn, walk, array, count, total, parent, title);
  if (rc == static_cast<uint16_t>(gi_rb::kNoMemory)) return trace.quit(gi_rb::kNoMemory);
  return trace.ret(static_cast<int16_t>(rc));
}

short rbapi_read_cat(dc_glob* name, cat_entry* out, Window* window, unsigned int title) {
  return read_one("rbapi_read_cat", name, out, sizeof *out, window, title);
}

short rbapi_read_short_cat(dc_glob* name, short_cat_entry* out, Window* window, unsigned int title) {
  constexpr const char* kFn = "rbapi_read_short_cat";
  const short rc = read_one(kFn, name, out, sizeof *out, window, title);
  if (rc == 0)
    co_trc2(tws, 3, 0, kFn, "name '%.65s' class %u subtree %u attributes %hu %hu description '%.62s'",
            out->glob.text, out->obj_type, out->subtree, out->attributes[0], out->attributes[1], out->description);
  return rc;
}

short rbapi_match_cat(dc_glob name, cat_entry*, Window* window, unsigned int title) {
  gi_rb::Trace trace("rbapi_match_cat");
  uint8_t b[RB_MATCH_CAT_LEN];
  gi_rb::begin(b, RB_MATCH_CAT, RB_MATCH_CAT_LEN, 0);
  std::memcpy(b + kQcName, &name, sizeof name);
  return trace.ret(static_cast<int16_t>(one_block(b, window, title)));
}

short rbapi_view_cat(void* list_handle, unsigned short view, unsigned short count, rb_vc_glob* names,
                     Window* window, unsigned int title) {
  constexpr const char* kFn = "rbapi_view_cat";
  gi_rb::Trace trace(kFn);
  if (list_handle == nullptr) {
    co_trc2(tws, 3, 0, kFn, "No list handle - all entries invalid");
    for (unsigned short i = 0; i < count; ++i) names[i].result = kNoListHandleResult;
    return trace.ret(0);
  }
  gi_rb::LargeBlock block("verify");
  uint8_t* b = block.get();
  if (b == nullptr) {
    co_trc2(tws, 3, 0, kFn, "No memory for RB_VIEW_CAT");
    return trace.quit(gi_rb::kNoMemory);
  }
  for (unsigned short first = 0; first < count;) {
    const uint16_t n = static_cast<uint16_t>(std::min<unsigned>(count - first, GI_VC_NAMES_A_BLOCK));
    const uint32_t length = RB_VIEW_CAT_HEAD + uint32_t{RB_VC_GLOB_LEN} * n;
    gi_rb::begin(b, RB_VIEW_CAT, length, 0);
    std::memcpy(b + kVcHandle, list_handle, 4);
    bytes::store16le(b + kVcView, view);
    bytes::store16le(b + kVcCount, n);
    std::memcpy(b + RB_VIEW_CAT_HEAD, names + first, size_t{n} * RB_VC_GLOB_LEN);
    co_trc2(tws, 3, 0, kFn, "issuing RB_VIEW_CAT with %d files", n);
    const uint16_t rc = one_block(b, window, title);
    if (rc != 0) {
      co_trc2(tws, 3, 0, kFn, "Bad return from RB_VIEW_CAT : %d", rc);
      return trace.ret(static_cast<int16_t>(rc));
    }
    for (uint16_t i = 0; i < n; ++i)
      names[first + i].result =
          static_cast<int16_t>(bytes::load16le(b + RB_VIEW_CAT_HEAD + size_t{RB_VC_GLOB_LEN} * i + sizeof(dc_glob)));
    first = static_cast<unsigned short>(first + n);
  }
  return trace.ret(0);
}

short rbapi_write_cat(cat_entry* entry, Window* window, unsigned int title, short option) {
  return write_entry("rbapi_write_cat", entry, 0, option, window, title);
}

short rbapi_update_cat(cat_entry* entry, Window* window, unsigned int title, short option) {
  co_trc2(tws, 3, 0, "rbapi_update_cat", "dak in rbapi_ update = %d", static_cast<int>(entry->dak_mask));
  return write_entry("rbapi_update_cat", entry, 2, option, window, title);
}

short rbapi_uncat(dc_glob* name, unsigned short delete_file, Window* window, unsigned int title) {
  gi_rb::Trace trace("rbapi_uncat");
  uint8_t b[RB_UNCAT_LEN];
  gi_rb::begin(b, RB_UNCAT, RB_UNCAT_LEN, 0);
  std::memcpy(b + kDcName, name, sizeof *name);
  bytes::store16le(b + kDcMode, delete_file);
  return trace.ret(static_cast<int16_t>(one_block(b, window, title)));
}

short rbapi_update_auth(dc_glob* name, char* target, unsigned short flag, Window* window, unsigned int title) {
  gi_rb::Trace trace("rbapi_update_auth");
  uint8_t b[kUaLength];
  gi_rb::begin(b, RB_UPDATE_AUTH, kUaLength, 0);
  std::memcpy(b + kUaName, name, sizeof *name);
  std::memcpy(b + kUaTarget, target, strnlen(target, 63));
  bytes::store16le(b + kUaFlag, flag);
  return trace.ret(static_cast<int16_t>(one_block(b, window, title)));
}

short rbapi_del_cm_status(cm_status_int* key, Window* window, unsigned int title) {
  gi_rb::Trace trace("rbapi_del_cm_status");
  uint8_t b[kRbcatDeLength];
  gi_rb::begin(b, RB_DELETE_ENTRY, kRbcatDeLength, 0);
  bytes::store16le(b + kRbcatDeDatabase, kDbCmStatus);
  bytes::store16le(b + kRbcatDeKey, 2);
  std::memcpy(b + kDeTarget, key->target, strnlen(key->target, 63));
  std::memcpy(b + kDeGlob, &key->glob, sizeof key->glob);
  return trace.ret(static_cast<int16_t>(one_block(b, window, title)));
}

uint16_t gi_get_filesys(void*) {
  gi_rb::Trace trace("gi_get_filesys");
  return 0;
}

int gi_check_cftype(uint16_t type) {
  static constexpr uint16_t kTypes[] = {0, 1, 11};
  for (uint16_t t : kTypes)
    if (t == type) return 1;
  return 0;
}

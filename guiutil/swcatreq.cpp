// The catalog requests of the server connection (swsrvcon.h):
//
//   'LC' 29,552 bytes: 28 glob filter, 106 name[64], 170 view, 172 entries
//        wanted (179) / in this block, 174 entry length (164), 184 total,
//        188 class code, 196 the entries
//   'VC' 29,696 bytes: 16 list handle, 28 view, 30 names in the block,
//        96 up to 370 names of 80 bytes (result at 76)
//   'QC' 2,572 bytes: 28 glob          'DC' 108 bytes: 28 glob, 104 mode
//   'LE' 29,696 bytes: 28 filter[4252], 4282 records wanted / in this
//        block, 4284 type, 4286 record length, 4288 total, 4290 records
#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "guiutil/swsrvcon.h"
#include "mora/rb/rb_answer.h"
#include "mora/cc/cc_rbsend.h"
#include "mora/co/bytes.h"
#include "mora/co/glob.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/gui.h"
#include "mora/co/trace.h"
#include "mora/rb/rb_lists.h"

using co::bytes::load16le;
using co::bytes::store16le;
using co::bytes::store32le;

namespace {

constexpr uint16_t kListCatLen = 29552, kLargeLen = 0x7400;
constexpr uint16_t kCatPerBlock = 179, kVcPerBlock = 370;
constexpr uint16_t kLeRoom = 25406;
constexpr size_t kVcHandle = 16, kVcView = 28, kVcCount = 30;
constexpr uint16_t kMoreData = 0x2007;
constexpr uint16_t kSmallList = 0x2013, kSmallListToo = 0x5007;
// The asserts tie the block sizes to the structures. For RB_LIST_CAT, 196 + 179 * 164 = 29552; for
// RB_VIEW_CAT, 96 + 370 * 80 = 29696; for RB_LIST_ENTRY, 4290 + 25406 = 29696. A change to an
// entry's size needs a new count here.
static_assert(RB_LIST_CAT_HEAD + kCatPerBlock * sizeof(short_cat_entry) == kListCatLen);
static_assert(RB_VIEW_CAT_HEAD + kVcPerBlock * sizeof(rb_vc_glob) <= kLargeLen);
static_assert(RB_LE_RECORDS + kLeRoom == kLargeLen);

// The text goes in as an argument of "%s", so a percent sign in it is not taken as a format.
void trace(const char* function, const char* text) {
  if (co_trc_test(sw_task_context, 0, SW_TRC_COMPONENT) != 0)
    co_trc2(sw_task_context, 0, SW_TRC_COMPONENT, function, "%s", text);
}

// Task memory freed on every way out unless handed over.
class TaskMemory {
 public:
  // A failed allocation leaves a null pointer and throws nothing, so get() has to be tested before
  // use. The tag is kept as a pointer for the later free and must outlive the object.
  TaskMemory(CO_CTX ctx, size_t size, const char* tag)
      : ctx_(ctx), tag_(tag), p_(static_cast<uint8_t*>(co_malloc(ctx, static_cast<uint32_t>(size), CO_TSKMEM, tag))) {}
  ~TaskMemory() { reset(); }
  // A copy would free the same memory twice.
  TaskMemory(const TaskMemory&) = delete;
  TaskMemory& operator=(const TaskMemory&) = delete;
  uint8_t* get() const { return p_; }
  // After this the destructor frees nothing: the receiver owns the memory.
  uint8_t* release() { return std::exchange(p_, nullptr); }
  void reset() {
    if (p_ != nullptr) co_free_int(ctx_, p_, tag_);
    p_ = nullptr;
  }

 private:
  CO_CTX ctx_;
  const char* tag_;
  uint8_t* p_;
};


}  // namespace

// Starts a fresh request under the current session. The later blocks of a list do not come through
// here; they reuse the block with its flags changed to MODE_NEXT.
void SwServerConnection::beginBlock(uint8_t* block, uint16_t code, uint16_t length, uint16_t mode) const {
  cc_rb_init(block, code, length, tws().session);
  store16le(block + RB_OFF_LIST_FLAGS, mode);
}

uint16_t SwServerConnection::rbapi_list_cat(const dc_glob* glob, const char* name, uint16_t view,
                                            short_cat_entry** entries, uint16_t* count, corbel::Window* owner, int flag,
                                            uint32_t class_code) {
  // The hold lasts until the method returns, so it spans all the blocks of one list and a restart.
  // On success the caller owns the array; on an error or an empty list it gets null and a count of
  // 0.
  const auto hold = holdRequests();
  *entries = nullptr;
  *count = 0;
  TaskMemory block(taskContext_, kListCatLen, "rb_list_cat");
  if (block.get() == nullptr) {
    trace("rbapi_list_cat", "no memory for RB_LIST_CAT");
    return SW_RC_NO_MEMORY;
  }
  uint8_t* b = block.get();
  std::unique_ptr<TaskMemory> array;
  bool restarted = false;
  // One turn of this loop is one attempt at the whole list, and the inner loop takes the blocks of
  // that attempt. There are at most two attempts.
  for (;;) {
    if (array != nullptr) trace("rbapi_list_cat", "freeing memory after xport failure in RB_LIST_CAT command");
    array.reset();
    beginBlock(b, RB_LIST_CAT, kListCatLen, MODE_FIRST);
    dc_glob filter{};
    // A null or empty filter lists everything, through the pattern "*".
    if (glob != nullptr && glob->text[0] != '\0') {
      filter = *glob;
    } else {
      co_dot_to_glob(taskContext_, &filter, "*");
    }
    std::memcpy(b + RB_LC_GLOB, &filter, sizeof filter);
    // A name of 64 characters or more fills the field with no terminator.
    if (name != nullptr) std::memcpy(b + RB_LC_GROUP, name, strnlen(name, 64));
    store16le(b + RB_LC_VIEW, view);
    // The field works both ways: it carries the entries wanted to the server and the entries in
    // the block back. It is therefore set again before each further request.
    store16le(b + RB_LC_NUM, kCatPerBlock);
    store16le(b + RB_LC_ENTRY_LEN, sizeof(short_cat_entry));
    store32le(b + RB_LC_CLASS, class_code);
    uint16_t rc = submitRequest(b, owner, flag);
    // kMoreData is a good answer with more to come. A transport failure on this first request is
    // returned as it is; the restart below covers later blocks.
    if (rc != 0 && rc != kMoreData) return rc;
    const uint16_t total = load16le(b + RB_LC_TOTAL);
    if (total == 0) return 0;
    // The total in the first answer fixes the array's size for the whole attempt, so later blocks
    // are checked against it.
    array = std::make_unique<TaskMemory>(taskContext_, size_t{total} * sizeof(short_cat_entry), "rb_list_cat");
    if (array->get() == nullptr) {
      trace("rbapi_list_cat", "no memory for SHORT_CAT_ENTRY array");
      return SW_RC_NO_MEMORY;
    }
    size_t position = 0;
    bool again = false;
    for (;;) {
      RbEntries entries;
      const bool fits = rb_entries({b, RB_LIST_CAT_HEAD + size_t{kCatPerBlock} * sizeof(short_cat_entry)}, RB_LC_NUM,
                                   RB_LIST_CAT_HEAD, sizeof(short_cat_entry), entries);
      const size_t in_block = entries.count;
      // Two limits guard the copy: the block's own room and what is left of the array. With a
      // total of 200 and 179 entries read, a second block may bring at most 21.
      if (!fits || position + in_block > total)
        return sw_corrupt_answer(taskContext_, "RB_LIST_CAT", "more entries than its block or its total");
      std::memcpy(array->get() + position * sizeof(short_cat_entry), entries.first,
                  in_block * sizeof(short_cat_entry));
      position += in_block;
      // An empty block ends the list even short of the total, as asking again might go on without
      // end. The count returned is what was read, not what was announced.
      if (position >= total || in_block == 0) break;
      // The next block starts after the last entry read: the server's
      // position in the answer is a signed 16-bit offset, which ends the
      // list after 32,767 entries.
      const auto* lastRead = reinterpret_cast<const short_cat_entry*>(array->get()) + (position - 1);
      std::memcpy(b + RB_LC_GLOB, &lastRead->glob, sizeof lastRead->glob);
      store16le(b + RB_LC_INDEX, 1);
      // The name, view and class code are not written again; they stay in the block from the first
      // request.
      store16le(b + RB_OFF_LIST_FLAGS, MODE_NEXT);
      store16le(b + RB_LC_NUM, kCatPerBlock);
      rc = submitRequest(b, owner, flag);
      // A lost transport in mid-list means starting over from the first block, once. restarted is
      // not cleared, so a second failure falls through to the return below.
      if (rc == RB_XPORT_FAIL && !restarted) {
        trace("rbapi_list_cat", "restarting RB_LIST_CAT after rb xport error");
        restarted = again = true;
        break;
      }
      if (rc != 0 && rc != kMoreData) return rc;
    }
    // The break above left the inner loop alone; this goes back to drop the partial array and
    // begin the list anew.
    if (again) continue;
    *count = static_cast<uint16_t>(position);
    *entries = reinterpret_cast<short_cat_entry*>(array->release());
    return 0;
  }
}

// Writes a result into the caller's own entries, a block at a time. If a block fails, the entries
// of earlier blocks have their results and the rest are unchanged.
uint16_t SwServerConnection::rbapi_view_cat(const void* list_handle, uint16_t view, uint16_t count, rb_vc_glob* globs,
                                            corbel::Window* owner, int flag) {
  if (list_handle == nullptr) {
    trace("rbapi_view_cat", "No list handle - all entries invalid");
    // Without a handle nothing is sent and the call still returns 0, so the caller has to look at
    // the result in the entries.
    for (uint16_t i = 0; i < count; ++i) globs[i].result = 2;
    return 0;
  }
  TaskMemory block(taskContext_, kLargeLen, "verify");
  if (block.get() == nullptr) {
    trace("rbapi_view_cat", "No memory for RB_VIEW_CAT");
    return SW_RC_NO_MEMORY;
  }
  uint8_t* b = block.get();
  for (uint16_t first = 0; first < count; first = static_cast<uint16_t>(first + kVcPerBlock)) {
    // The last block takes what remains: 800 names go as 370, 370 and 60.
    const uint16_t n = std::min<uint16_t>(kVcPerBlock, static_cast<uint16_t>(count - first));
    beginBlock(b, RB_VIEW_CAT, kLargeLen, 0);
    // The handle is passed by its four bytes, so list_handle must point to at least that many.
    std::memcpy(b + kVcHandle, list_handle, 4);
    store16le(b + kVcView, view);
    store16le(b + kVcCount, n);
    std::memcpy(b + RB_VIEW_CAT_HEAD, globs + first, n * sizeof(rb_vc_glob));
    if (co_trc_test(taskContext_, 0, SW_TRC_COMPONENT) != 0)
      co_trc2(taskContext_, 0, SW_TRC_COMPONENT, "rbapi_view_cat", "issuing RB_VIEW_CAT with %d files", n);
    const uint16_t rc = submitRequest(b, owner, flag);
    if (rc != 0) {
      if (co_trc_test(taskContext_, 0, SW_TRC_COMPONENT) != 0)
        co_trc2(taskContext_, 0, SW_TRC_COMPONENT, "rbapi_view_cat", "Bad return from RB_VIEW_CAT : %d", rc);
      return rc;
    }
    // The result alone is copied back. For the second name of a block it lies at 96 + 80 + 76 =
    // 252.
    for (uint16_t i = 0; i < n; ++i)
      globs[first + i].result = static_cast<int16_t>(load16le(b + RB_VIEW_CAT_HEAD + i * sizeof(rb_vc_glob) + 76));
  }
  return 0;
}

uint16_t SwServerConnection::rbapi_match_cat(dc_glob glob, corbel::Window* owner, int flag) {
  TaskMemory block(taskContext_, RB_MATCH_CAT_LEN, "rb_match_cat");
  if (block.get() == nullptr) return SW_RC_NO_MEMORY;
  beginBlock(block.get(), RB_MATCH_CAT, RB_MATCH_CAT_LEN, 0);
  std::memcpy(block.get() + 28, &glob, sizeof glob);
  return submitRequest(block.get(), owner, flag);
}

// The block is small enough for the stack, so there is no out-of-memory return as in the other
// requests. The glob must not be null.
uint16_t SwServerConnection::rbapi_uncat(const dc_glob* glob, uint16_t mode, corbel::Window* owner, int flag) {
  uint8_t block[RB_UNCAT_LEN];
  beginBlock(block, RB_UNCAT, RB_UNCAT_LEN, 0);
  std::memcpy(block + 28, glob, sizeof *glob);
  store16le(block + 104, mode);
  return submitRequest(block, owner, flag);
}

uint16_t SwServerConnection::rbapi_list_entry(void** records, uint16_t* count, const void* filter, uint16_t type,
                                              uint16_t block_record_len, uint16_t out_record_len, const char* tag,
                                              corbel::Window* owner, int flag) {
  const auto hold = holdRequests();
  *records = nullptr;
  *count = 0;
  // Keeps the division below from dividing by zero and makes sure at least one record fits in a
  // block.
  if (block_record_len == 0 || block_record_len > kLeRoom) return RB_RC_INTERNAL;
  TaskMemory block(taskContext_, kLargeLen, "rb_list_ent");
  if (block.get() == nullptr) {
    trace("rbapi_list_entry", "Malloc for list block failed");
    return SW_RC_NO_MEMORY;
  }
  uint8_t* b = block.get();
  // Records of 100 bytes give 25406 / 100 = 254 to a block.
  const uint16_t per_block = static_cast<uint16_t>(kLeRoom / block_record_len);
  // The caller's record may differ in length from the server's. With 120 bytes sent and 200
  // wanted, 120 are copied and the last 80 stay zero; with 200 sent and 120 wanted, the tail is
  // dropped.
  const size_t keep = std::min(block_record_len, out_record_len);
  std::unique_ptr<TaskMemory> array;
  bool restarted = false;
  for (;;) {
    if (array != nullptr) trace("rbapi_list_entry", "freeing memory after xport failure in RB_LIST_ENTRY command");
    array.reset();
    // Cleared on each attempt, because a restart throws the earlier answer away.
    bool small = false;
    beginBlock(b, RB_LIST_ENTRY, kLargeLen, MODE_FIRST);
    // The whole filter field is copied, so the caller's filter must be as long as the field even
    // if it is mostly empty.
    std::memcpy(b + RB_LE_FILTER, filter, RB_LE_INDEX - RB_LE_FILTER);
    store16le(b + RB_LE_COUNT, per_block);
    store16le(b + RB_LE_TYPE, type);
    store16le(b + RB_LE_RECLEN, block_record_len);
    uint16_t rc = submitRequest(b, owner, flag);
    // Both small-list codes count as success here and are remembered for the return value.
    if (rc == kSmallList || rc == kSmallListToo) small = true, rc = 0;
    if (rc != 0 && rc != RB_NO_MORE) {
      trace("rbapi_list_entry", "list entry failed");
      return rc;
    }
    const uint16_t total = load16le(b + RB_LE_TOTAL);
    // With a total of 0 there is no array, the copy loop does not run and the caller gets null
    // records.
    if (total != 0) {
      array = std::make_unique<TaskMemory>(taskContext_, size_t{total} * out_record_len, tag);
      if (array->get() == nullptr) {
        if (co_trc_test(taskContext_, 0, SW_TRC_COMPONENT) != 0)
          co_trc2(taskContext_, 0, SW_TRC_COMPONENT, "rbapi_list_entry", "Malloc for array, name = %s failed", tag);
        return SW_RC_NO_MEMORY;
      }
      std::memset(array->get(), 0, size_t{total} * out_record_len);
    }
    size_t copied = 0;
    bool again = false;
    store16le(b + RB_OFF_LIST_FLAGS, MODE_NEXT);
    // A turn stores the block already received and then asks for the next. Any other return code
    // ends the loop and is returned after it.
    while (copied < total && (rc == 0 || rc == RB_NO_MORE)) {
      RbEntries records;
      const bool fits = rb_entries({b, RB_LE_RECORDS + size_t{per_block} * block_record_len}, RB_LE_COUNT,
                                   RB_LE_RECORDS, block_record_len, records);
      const size_t in_block = records.count;
      if (!fits || copied + in_block > total)
        return sw_corrupt_answer(taskContext_, "RB_LIST_ENTRY", "more records than its block or its total");
      for (size_t i = 0; i < in_block; ++i)
        std::memcpy(array->get() + (copied + i) * out_record_len, records.at(i), keep);
      copied += in_block;
      // Tested after the copy, since the block that comes with RB_NO_MORE still holds records.
      if (rc == RB_NO_MORE || in_block == 0) break;
      if (copied >= total) break;
      store16le(b + RB_LE_COUNT, per_block);
      rc = submitRequest(b, owner, flag);
      if (rc == kSmallList || rc == kSmallListToo) small = true, rc = 0;
      if (rc == RB_XPORT_FAIL && !restarted) {
        trace("rbapi_list_entry", "restarting RB_LIST_ENTRY after rb xport error");
        restarted = again = true;
        break;
      }
    }
    if (again) continue;
    // Here the caller's pointer is still null, and the records read so far are freed with the
    // array.
    if (rc != 0 && rc != RB_NO_MORE) return rc;
    *count = static_cast<uint16_t>(copied);
    *records = array != nullptr ? array->release() : nullptr;
    // This nonzero return comes with valid records and count, so a caller must not treat it as a
    // failure or it would leak the array.
    if (small) {
      trace("rbapi_list_entry", "Returning SMALL LIST");
      return kSmallList;
    }
    return 0;
  }
}

// The window-settings file and NameSuggest (gi_cfg.h).
#include "ui/common/gi_cfg.h"

#include <algorithm>
#include <cstring>

#include "mora/co/bytes.h"
#include "mora/co/file.h"
#include "mora/co/log.h"
#include "mora/co/mbs.h"
#include "mora/co/memory.h"
#include "mora/co/msg/gui.h"
#include "mora/co/sema4.h"
#include "ui/framework/gi_tws.h"
#include "ui/framework/mrxcvbas.h"

using mrxcv::ResString;

namespace {

// Stores numbered records in one settings file and keeps lists of recent names in such records.
// The public calls share tws->cfg_file and the index at tws->settings_index, and do their file
// work under a CfgLock. A start loads the index; a read finds its record through that memory copy,
// while a write first reloads it from disk, then overwrites the record in place or appends it.
// NameSuggest reads its record when built and writes it back when destroyed, so a start must come
// first for its names to be found.
void trace(uint16_t level, const char* where, const char* text) { co_trc2(tws, level, TRC_GI, where, "%s", text); }

// The settings mutex for the length of a scope (none before start-up opened
// it: a process of one window then has the file to itself).
class CfgLock {
 public:
  CfgLock() : sem_(tws->config_sema4) {
    if (sem_ == nullptr) return;
    bool abandoned = false;
    // Remembers whether the request succeeded, so that the destructor releases the mutex only when
    // this object got it.
    held_ = co_req_sema4_ex(tws, sem_, CO_SEM_WAIT_FOREVER, &abandoned) == 0;
    // A holder killed half-way leaves at most a record that no index names.
    if (abandoned) trace(3, "gi_cfg", "settings mutex abandoned by its holder");
  }
  ~CfgLock() {
    if (held_) co_clear_sema4(tws, sem_);
  }
  // A copy would release the same mutex a second time.
  CfgLock(const CfgLock&) = delete;
  CfgLock& operator=(const CfgLock&) = delete;

 private:
  CO_SEM_REC* sem_;
  bool held_ = false;
};

// An open settings file, flushed and closed when it goes.
class CfgFile {
 public:
  CfgFile() = default;
  ~CfgFile() {
    // -1 means that no file was opened. The early returns of the functions below rely on this
    // destructor to flush and close.
    if (h_ >= 0) co_close_sync(tws, h_);
  }
  CfgFile(const CfgFile&) = delete;
  CfgFile& operator=(const CfgFile&) = delete;
  bool open(uint32_t flags) { return co_open(tws, tws->cfg_file, flags, &h_) == 0; }
  // The callers pass origin 0 for the start of the file and 2 for its end. A negative position
  // counts as a failure even when co_lseek returns 0, and `position` is set in either case.
  bool seek(int32_t offset, uint16_t origin, int32_t* position = nullptr) {
    int32_t at = -1;
    const bool ok = co_lseek(tws, h_, offset, origin, &at) == 0 && at >= 0;
    if (position != nullptr) *position = at;
    return ok;
  }
  uint16_t write(const void* data, uint16_t length) { return co_write(tws, h_, data, length); }
  // `length` goes in as the room in `data` and comes back as the number of bytes read.
  bool read(void* data, uint16_t* length) { return co_read(tws, h_, data, length) == 0; }
  uint16_t flush() { return co_fsync(tws, h_); }

 private:
  int32_t h_ = -1;
};

void decode_index(const uint8_t* bytes, size_t n_bytes, gi_cfg_index* index) {
  // Only whole entries are taken: with 20 bytes, entries 0 and 1 are decoded and the last 4 bytes
  // ignored. The spare 101st entry is never filled from the file.
  for (size_t i = 0; i < GI_CFG_ENTRIES && (i + 1) * 8 <= n_bytes; ++i) {
    const uint8_t* e = bytes + i * 8;
    index->entry[i] = {co::bytes::load16le(e), co::bytes::load16le(e + 2), co::bytes::load32le(e + 4)};
  }
}

void encode_index(const gi_cfg_index& index, uint8_t* bytes) {
  // The spare entry stays in memory. A full index therefore has no end mark on disk, and a search
  // must stop by count.
  for (size_t i = 0; i < GI_CFG_ENTRIES; ++i) {
    uint8_t* e = bytes + i * 8;
    co::bytes::store16le(e, index.entry[i].id);
    co::bytes::store16le(e + 2, index.entry[i].reserved);
    co::bytes::store32le(e + 4, index.entry[i].offset);
  }
}

// Steps 3 to 6 of a start, under the mutex: the file opened or created, a
// new one given its empty index, the index read into memory.
uint16_t load_index(gi_cfg_index* index) {
  CfgFile file;
  if (!file.open(CO_O_RDWR | CO_O_CREAT)) {
    trace(4, "gi_cfg_start", "Could not open configuration file");
    return GI_CFG_RC_OPEN;
  }
  int32_t size = 0;
  if (!file.seek(0, 2, &size)) {
    trace(4, "gi_cfg_start", "Could not seek end");
    return GI_CFG_RC_READ;
  }
  uint8_t bytes[GI_CFG_INDEX_LEN] = {};
  if (size == 0) {
    trace(4, "gi_cfg_start", "Creating new configuration file");
    co_log2(tws, KVXGI021I, nullptr, CO_MSG_LOG, nullptr, "%s", tws->cfg_file);
    // Marking entry 0 is enough for an empty index, because find_entry stops at the first mark and
    // never looks at the zeros behind it.
    co::bytes::store16le(bytes, GI_CFG_FREE);
    if (uint16_t rc = file.write(bytes, sizeof bytes); rc != 0) return rc;
  }
  uint16_t n = sizeof bytes;
  // The position is at the end of the file after the size query or the creation, so it must go
  // back to 0. A new file is read back the same way as an old one.
  if (!file.seek(0, 0) || !file.read(bytes, &n)) {
    trace(4, "gi_cfg_start", "Could not read index");
    return GI_CFG_RC_READ;
  }
  // A file shorter than its index leaves the entries not read as they were.
  decode_index(bytes, n, index);
  return 0;
}

// The start's work, under the mutex the caller holds.
uint16_t start_locked(const char* name) {
  if (tws->settings_index == nullptr) {
    trace(3, "gi_cfg_start", "first read of index - create memory");
    // `name` counts only while no index is in memory. Null or empty keeps the path already set,
    // which is how gi_cfg_write reloads with "".
    if (name != nullptr && *name != '\0') {
      std::strncpy(tws->cfg_file, name, sizeof tws->cfg_file - 1);
    }
    if (tws->cfg_file[0] == '\0') return GI_CFG_RC_OPEN;
    tws->settings_index = static_cast<gi_cfg_index*>(co_malloc(tws, sizeof(gi_cfg_index), CO_TSKMEM, "gi_cfg"));
    if (tws->settings_index == nullptr) {
      trace(4, "gi_cfg_start", "Could not allocate memory");
      return GI_CFG_RC_MEMORY;
    }
  }
  const uint16_t rc = load_index(tws->settings_index);
  if (rc != 0) {
    // Dropping the index makes later reads answer GI_CFG_RC_OPEN instead of using a half-loaded
    // one. The path stays, so a later start or write can try again.
    co_free_int(tws, tws->settings_index, "gi_cfg_start");
    tws->settings_index = nullptr;
  }
  return rc;
}

// Where record `id` is: its entry, a free entry (`is_new`), or none when
// all 100 entries hold other ids.
GI_CFG_ENTRY* find_entry(gi_cfg_index& index, uint16_t id, bool* is_new) {
  for (int i = 0; i < GI_CFG_ENTRIES; ++i) {
    GI_CFG_ENTRY& e = index.entry[i];
    *is_new = e.id == GI_CFG_FREE;
    // The mark is tested before the id, so used entries must stand without gaps: a record behind a
    // free entry would not be found.
    if (*is_new) return &e;
    if (e.id == id) {
      co_trc2(tws, 3, TRC_GI, "gi_cfg", "Index for window :%d", i);
      return &e;
    }
  }
  *is_new = false;
  return nullptr;
}

// Whether `length` bytes fit the entry's room: up to the next entry's
// offset, without limit for the last used entry.
bool fits_room(const gi_cfg_index& index, const GI_CFG_ENTRY* e, uint32_t length) {
  const ptrdiff_t i = e - index.entry;
  if (i + 1 >= GI_CFG_ENTRIES) return true;
  const GI_CFG_ENTRY& next = index.entry[i + 1];
  // With this record at 800 and the next at 1140, 340 bytes fit and 341 do not. The sum is taken
  // in 64 bits so that a large offset cannot wrap round and seem to fit.
  return next.id == GI_CFG_FREE || uint64_t{next.offset} >= uint64_t{e->offset} + length;
}

void trace_entry(const char* where, uint16_t id, const GI_CFG_ENTRY* e) {
  co_trc2(tws, 3, TRC_GI, where, "Window ID %d", id);
  co_trc2(tws, 3, TRC_GI, where, "Index offset %lu", static_cast<unsigned long>(e->offset));
}

uint16_t failed_write(const char* where, const char* what, uint16_t rc, uint16_t code) {
  co_trc2(tws, 4, TRC_GI, where, "%s, rc = %04x", what, rc);
  return code;
}

// Appends the record behind everything there is, its spare bytes behind
// it, and only then the index that names it (invariant 1).
uint16_t append_record(CfgFile& file, gi_cfg_index& index, GI_CFG_ENTRY* e, const void* buffer, uint16_t length,
                       uint16_t id) {
  // The end of the file becomes the record's offset. In a new file that is 800, right behind the
  // index; a record of 300 bytes with its 40 spare ones puts the following record at 1140.
  int32_t end = 0;
  if (!file.seek(0, 2, &end)) {
    trace(4, "gi_cfg_write", "Failed to seek end");
    return GI_CFG_RC_READ;
  }
  *e = {id, 0, static_cast<uint32_t>(end)};
  (e + 1)->id = GI_CFG_FREE;  // the spare 101st entry takes the mark after entry 100
  trace_entry("gi_cfg_write", id, e);
  if (uint16_t rc = file.write(buffer, length); rc != 0)
    return failed_write("gi_cfg_write", "Failed to write data", rc, GI_CFG_RC_WRITE);
  co_trc2(tws, 2, TRC_GI, "gi_cfg_write", "about to write out %d, spare bytes", static_cast<int>(GI_CFG_SPARE_LEN));
  // The flush forces the data out before the index is written; without it the index could reach
  // the disk first and name a record that is not there.
  if (uint16_t rc = file.flush(); rc != 0) return failed_write("gi_cfg_write", "Failed to flush", rc, GI_CFG_RC_WRITE);
  const uint8_t spare[GI_CFG_SPARE_LEN] = {};
  if (uint16_t rc = file.write(spare, sizeof spare); rc != 0)
    return failed_write("gi_cfg_write", "Failed to write clear", rc, GI_CFG_RC_WRITE);
  if (uint16_t rc = file.flush(); rc != 0) return failed_write("gi_cfg_write", "Failed to flush", rc, GI_CFG_RC_WRITE);
  if (!file.seek(0, 0)) return failed_write("gi_cfg_write", "Failed to seek index", 0, GI_CFG_RC_READ);
  uint8_t bytes[GI_CFG_INDEX_LEN];
  // The whole index is rewritten, which stores the new entry and the moved end mark together. Its
  // own flush comes when the caller's CfgFile closes.
  encode_index(index, bytes);
  if (uint16_t rc = file.write(bytes, sizeof bytes); rc != 0)
    return failed_write("gi_cfg_write", "Failed to write index", rc, GI_CFG_RC_WRITE);
  return 0;
}

// The bytes of `text`'s leading whole characters that fit in `limit` bytes.
size_t whole_chars(const std::string& text, size_t limit) {
  const char* start = text.c_str();
  const char* p = start;
  while (*p != '\0') {
    const char* next = co_next_char(tws, p);
    // A character that would cross the limit is left out whole: with limit 4, three single-byte
    // characters and a two-byte one give 3, not 4.
    if (static_cast<size_t>(next - start) > limit) break;
    p = next;
  }
  return static_cast<size_t>(p - start);
}

}  // namespace

short gi_cfg_start(const char* name) {
  UI_TRACE("gi_cfg_start");
  CfgLock lock;
  return static_cast<short>(ui_trc_.ret(start_locked(name)));
}

short gi_cfg_read(void* buffer, unsigned short length, short id) {
  UI_TRACE("gi_cfg_read");
  CfgLock lock;
  // The index is not reloaded here, so a record that another process has appended since the last
  // load is not found.
  gi_cfg_index* index = tws->settings_index;
  if (index == nullptr) return static_cast<short>(ui_trc_.ret(GI_CFG_RC_OPEN));
  bool is_new = false;
  // A negative id is turned away before the cast, since -1 would become 0xFFFF, the end mark.
  const GI_CFG_ENTRY* e = id < 0 ? nullptr : find_entry(*index, static_cast<uint16_t>(id), &is_new);
  if (e == nullptr || is_new) {
    trace(4, "gi_cfg_read", "Invalid window ID");
    return static_cast<short>(ui_trc_.ret(GI_CFG_RC_NO_ID));
  }
  trace_entry("gi_cfg_read", static_cast<uint16_t>(id), e);
  // The index holds no record lengths, so this only keeps the read from running into the next
  // record. A length beyond what was stored can still pass and return the spare zeros as well.
  if (!fits_room(*index, e, length)) {
    trace(4, "gi_cfg_read", "Invalid data length");
    return static_cast<short>(ui_trc_.ret(GI_CFG_RC_LENGTH));
  }
  CfgFile file;
  if (!file.open(CO_O_RDONLY)) {
    trace(4, "gi_cfg_read", "Could not open");
    return static_cast<short>(ui_trc_.ret(GI_CFG_RC_OPEN));
  }
  if (!file.seek(static_cast<int32_t>(e->offset), 0)) {
    trace(4, "gi_cfg_read", "Could not seek");
    return static_cast<short>(ui_trc_.ret(GI_CFG_RC_READ));
  }
  co_trc2(tws, 3, TRC_GI, "gi_cfg_read", "Length of record %d", length);
  uint16_t n = length;
  // Reading fewer bytes than asked for, as at the end of the file, is still a success; the caller
  // is not told the count.
  if (!file.read(buffer, &n)) {
    trace(4, "gi_cfg_read", "Could not read");
    return static_cast<short>(ui_trc_.ret(GI_CFG_RC_READ));
  }
  co_trc2(tws, 3, TRC_GI, "gi_cfg_read", "Length of record read %d", n);
  return static_cast<short>(ui_trc_.ret(0));
}

short gi_cfg_write(const void* buffer, unsigned short length, short id) {
  UI_TRACE("gi_cfg_write");
  // Without a file the caller must learn that nothing was stored.
  if (tws->cfg_file[0] == '\0') return static_cast<short>(ui_trc_.ret(GI_CFG_RC_OPEN));
  // An id of 0xFFFF would be read as the index's end mark.
  if (id < 0) return static_cast<short>(ui_trc_.ret(GI_CFG_RC_NO_ID));
  // The mutex before the reload, held until the new index is written, so
  // that no other process claims the free entry in between.
  CfgLock lock;
  // The reload brings in entries that other processes have added and replaces whatever the memory
  // copy held, so the search below works on what is on disk.
  if (uint16_t rc = start_locked(""); rc != 0) return static_cast<short>(ui_trc_.ret(rc));
  gi_cfg_index& index = *tws->settings_index;
  bool is_new = false;
  GI_CFG_ENTRY* e = find_entry(index, static_cast<uint16_t>(id), &is_new);
  if (e == nullptr) {
    trace(4, "gi_cfg_write", "Index full");
    return static_cast<short>(ui_trc_.ret(GI_CFG_RC_FULL));
  }
  // Declared after the lock, so it is destroyed first: the data is flushed and the file closed
  // while the mutex is still held.
  CfgFile file;
  if (!file.open(CO_O_RDWR)) {
    trace(4, "gi_cfg_write", "Failed to open");
    return static_cast<short>(ui_trc_.ret(GI_CFG_RC_OPEN));
  }
  if (is_new) return static_cast<short>(ui_trc_.ret(append_record(file, index, e, buffer, length, id)));
  trace_entry("gi_cfg_write", static_cast<uint16_t>(id), e);
  if (!fits_room(index, e, length)) {
    trace(4, "gi_cfg_write", "Record bad length");
    return static_cast<short>(ui_trc_.ret(GI_CFG_RC_LENGTH));
  }
  if (!file.seek(static_cast<int32_t>(e->offset), 0)) {
    trace(4, "gi_cfg_write", "Failed to seek record");
    return static_cast<short>(ui_trc_.ret(GI_CFG_RC_READ));
  }
  // The offset does not change, so the index needs no rewrite. A shorter record leaves the old
  // tail bytes behind it in the file.
  if (uint16_t rc = file.write(buffer, length); rc != 0)
    return static_cast<short>(ui_trc_.ret(failed_write("gi_cfg_write", "Failed to write data", rc, GI_CFG_RC_WRITE)));
  trace(2, "gi_cfg_write", "closing files");
  return static_cast<short>(ui_trc_.ret(0));
}

NameSuggest::NameSuggest(int maximum, int slot_length, int record_id)
    : record_id_(record_id), slot_length_(std::max(slot_length, 1)), maximum_(std::max(maximum, 0)) {
  UI_TRACE("NameSuggest constructor");
  // Zero-filled, so that slots a short read does not reach count as empty and end the list. The
  // product must fit the 16-bit length that gi_cfg_read takes.
  std::vector<char> record(static_cast<size_t>(maximum_) * static_cast<size_t>(slot_length_), '\0');
  if (record.empty() ||
      gi_cfg_read(record.data(), static_cast<unsigned short>(record.size()), static_cast<short>(record_id_)) != 0)
    return;
  for (int i = 0; i < maximum_; ++i) {
    const char* slot = record.data() + static_cast<size_t>(i) * static_cast<size_t>(slot_length_);
    // Bounded by the slot, so that a name filling it without a terminator does not run on into the
    // next one.
    const size_t len = strnlen(slot, static_cast<size_t>(slot_length_));
    if (len == 0) break;
    names_.emplace_back(slot, len);
  }
}

void NameSuggest::AddString(const char* name) {
  UI_TRACE("NameSuggest::AddString");
  auto found = std::find(names_.begin(), names_.end(), name);
  if (found != names_.end()) {
    // A swap, not a shift: adding C to A, B, C gives C, B, A.
    std::iter_swap(names_.begin(), found);
    return;
  }
  // With no slots the list is empty and also "full", and pop_back on an empty vector is undefined.
  if (maximum_ == 0) return;
  if (static_cast<int>(names_.size()) == maximum_) names_.pop_back();
  names_.insert(names_.begin(), name);
}

NameSuggest::~NameSuggest() {
  UI_TRACE("NameSuggest destructor");
  // The full record is written each time, so zeros overwrite the slots of names no longer in the
  // list.
  std::vector<char> record(static_cast<size_t>(maximum_) * static_cast<size_t>(slot_length_), '\0');
  for (size_t i = 0; i < names_.size(); ++i) {
    // One byte less than the slot, so that each stored name keeps a terminating zero; a longer
    // name is cut at a character boundary.
    const size_t n = whole_chars(names_[i], static_cast<size_t>(slot_length_ - 1));
    std::memcpy(record.data() + i * static_cast<size_t>(slot_length_), names_[i].data(), n);
  }
  // A destructor cannot return the failure, so it goes to the log, with a text looked up by the
  // record id.
  if (gi_cfg_write(record.data(), static_cast<unsigned short>(record.size()), static_cast<short>(record_id_)) != 0) {
    const ResString what(static_cast<unsigned>(record_id_), 1023);
    co_log2(tws, KVXGI013E, nullptr, CO_MSG_LOG, nullptr, "%s", what.Addr());
  }
}
